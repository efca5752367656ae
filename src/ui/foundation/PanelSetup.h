#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Set-up steps the unit panels share.

// A rotary knob with its value box below it and its centred caption; both are added to the panel.
void setupCaptionedKnob (juce::Component& panel, juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::Colour fill,
                         int boxWidth, int boxHeight, const juce::Font& captionFont);

// A two-value frequency range over 5 Hz .. 48 kHz on the log scale, without a text box, spanning the
// whole range until its parameters say otherwise; added to the panel.
void setupFrequencyRangeSlider (juce::Component& panel, juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour fill);

// A parameter attachment made only when the tree holds the parameter, so a panel also builds on a
// tree without it.
template <typename Attachment, typename Control>
void attachIfPresent (juce::AudioProcessorValueTreeState& state, std::unique_ptr<Attachment>& attachment, const juce::String& id, Control& control)
{
    if (state.getParameter (id) != nullptr)
        attachment = std::make_unique<Attachment> (state, id, control);
}

// The unit panels' face: its design colour for a theme, and its colour in the current theme.
juce::uint32 unitPanelFaceDesign (int theme);
juce::Colour unitPanelFaceColour();
