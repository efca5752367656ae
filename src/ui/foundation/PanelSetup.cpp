#include "ui/foundation/PanelSetup.h"

#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ValueHelpers.h"

#include <algorithm>
#include <vector>

void setupCaptionedKnob (juce::Component& panel, juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::Colour fill,
                         int boxWidth, int boxHeight, const juce::Font& captionFont)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, boxWidth, boxHeight);
    knob.setColour (juce::Slider::rotarySliderFillColourId, fill);
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (captionFont);
    panel.addAndMakeVisible (knob);
    panel.addAndMakeVisible (label);
}

void setupFrequencyRangeSlider (juce::Component& panel, juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour fill)
{
    slider.setSliderStyle (style);
    slider.setNormalisableRange (MasteringLookAndFeel::logFreqRange (5.0, 48000.0));
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setSliderSnapsToMousePosition (false);
    slider.setColour (juce::Slider::rotarySliderFillColourId, fill);
    slider.setMinAndMaxValues (5.0, 48000.0, juce::dontSendNotification);
    panel.addAndMakeVisible (slider);
}

void enableWhileOn (juce::Button& toggle, std::initializer_list<juce::Component*> controls)
{
    toggle.onStateChange = [&toggle, list = std::vector<juce::Component*> (controls)] {
        const bool on = toggle.getToggleState();
        for (auto* c : list)
            c->setEnabled (on);
    };
    toggle.onStateChange();
}

void chooseFromMenu (juce::RangedAudioParameter* param, int itemId)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    if (choice == nullptr || itemId <= 0 || itemId > choice->choices.size())
        return;
    choice->beginChangeGesture();
    choice->setValueNotifyingHost (choice->convertTo0to1 ((float) (itemId - 1)));
    choice->endChangeGesture();
}

bool showRangeOfEdges (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    if (guard)
        return false;
    guard = true;
    const double lo = low.getValue(), hi = high.getValue();
    range.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    readout.setText (formatFrequencyShort (lo) + " - " + formatFrequencyShort (hi), juce::dontSendNotification);
    guard = false;
    return true;
}

void editEdgeFromReadout (FixedHyphenValueLabel& readout, juce::Slider& low, juce::Slider& high)
{
    const double f = parseFrequencyText (readout.getText());
    if (readout.clickedRightHalf != 0)
        high.setValue (std::max (f, low.getValue()), juce::sendNotificationSync);
    else
        low.setValue (std::min (f, high.getValue()), juce::sendNotificationSync);
}

juce::uint32 unitPanelFaceDesign (int theme)
{
    switch (theme)
    {
        case themeInk: return 0xff0a0908;
        case themeMinimal: return 0xff08080a;
        case themePatina: return 0xff0b0a08;
        default: return 0xff07080b;
    }
}

juce::Colour unitPanelFaceColour() { return themedColour (juce::Colour (unitPanelFaceDesign (currentThemeIndex.load()))); }
