/*
 * Helpers that unit panels use to configure knobs, sliders, toggles and menus, and to move values
 * between controls and parameters. Menu ids are the link between building and choosing:
 * buildChoiceMenu numbers items from 1, and chooseFromMenu turns the id back into an index. The
 * frequency helpers keep a pair of edge sliders, a range slider and a text readout in step.
 */
#include "ui/foundation/PanelSetup.h"

#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ThreadedGauge.h"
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
    // Comes after the style and the range, because JUCE expects a style with two thumbs here and
    // limits both values to the range. The thumbs start at the full span.
    slider.setMinAndMaxValues (5.0, 48000.0, juce::dontSendNotification);
    panel.addAndMakeVisible (slider);
}

// Replaces any onStateChange handler already set. The pointers are copied into a vector because
// the initializer list's storage ends with the call; the controls themselves must live as long as
// the handler can run.
void enableWhileOn (juce::Button& toggle, std::initializer_list<juce::Component*> controls)
{
    toggle.onStateChange = [&toggle, list = std::vector<juce::Component*> (controls)] {
        const bool on = toggle.getToggleState();
        for (auto* c : list)
            c->setEnabled (on);
    };
    // Run once now so that the controls match the toggle from the start.
    toggle.onStateChange();
}

void chooseFromMenu (juce::RangedAudioParameter* param, int itemId)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    // JUCE reports 0 for a dismissed menu. Of five choices, id 3 is index 2 and is sent as 2 / 4 =
    // 0.5, inside a gesture so that the host sees one complete edit.
    if (choice == nullptr || itemId <= 0 || itemId > choice->choices.size())
        return;
    choice->beginChangeGesture();
    choice->setValueNotifyingHost (choice->convertTo0to1 ((float) (itemId - 1)));
    choice->endChangeGesture();
}

bool showRangeOfEdges (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    // The caller owns the flag; while it is set, a nested call changes nothing and returns false.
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
    // The edges cannot cross: with low at 200 and high at 1000, typing 100 into the right half
    // sets high to 200, and 5000 into the left half sets low to 1000.
    const double f = parseFrequencyText (readout.getText());
    if (readout.clickedRightHalf != 0)
        high.setValue (std::max (f, low.getValue()), juce::sendNotificationSync);
    else
        low.setValue (std::min (f, high.getValue()), juce::sendNotificationSync);
}

// Gives the colour before theming, which unitPanelFaceColour then passes through themedColour. An
// unlisted theme index gets the default.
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

juce::PopupMenu buildSectionedMenu (std::initializer_list<MenuSection> sections, int currentId, const std::function<juce::String (int id)>& textFor)
{
    juce::PopupMenu menu;
    bool first = true;
    for (const auto& section : sections)
    {
        if (! first)
            menu.addSeparator();
        first = false;
        menu.addSectionHeader (section.header);
        for (int id : section.ids)
            menu.addItem (id, textFor (id), true, id == currentId);
    }
    addBottomPad (menu);
    return menu;
}

juce::PopupMenu buildChoiceMenu (juce::RangedAudioParameter* param, const std::function<juce::String (int index)>& suffixFor)
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    if (choice == nullptr)
        return menu;
    const int current = choice->getIndex();
    // Ids start at 1 because JUCE keeps 0 for a dismissed menu.
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i] + suffixFor (i), true, i == current);
    addBottomPad (menu);
    return menu;
}

juce::String slopeCaption (juce::RangedAudioParameter* param, float value)
{
    // For a choice parameter the value is an index, limited to the list: with choices 12 and 24,
    // both 1 and 5 read "24dB". Otherwise the value itself is shown, cut to a whole number.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param); choice != nullptr && ! choice->choices.isEmpty())
        return choice->choices[juce::jlimit (0, choice->choices.size() - 1, (int) value)] + "dB";
    return juce::String ((int) value) + "dB";
}

void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

// Drops the four callbacks; call it before anything they refer to is destroyed while the gauge
// lives on.
void clearGaugeHooks (PanelBarGauge& gauge)
{
    gauge.onUpdate = nullptr;
    gauge.onRender = nullptr;
    gauge.onCapture = nullptr;
    gauge.paintBackdrop = nullptr;
}
