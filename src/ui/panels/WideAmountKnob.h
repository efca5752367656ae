#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The WING-SHARE amount knob of the WIDE panel; values above 1 are the over-range part.
class WideAmountKnob : public juce::Slider
{
public:
    WideAmountKnob();
    ~WideAmountKnob() override;

    void paint (juce::Graphics&) override;
    void valueChanged() override;

    // The live width amount the processor reports, 0 to 1; written by the editor.
    float liveAmount = 0.0f;
};
