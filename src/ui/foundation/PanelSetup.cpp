#include "ui/foundation/PanelSetup.h"

#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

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
