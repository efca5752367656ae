#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The LIMITER panel's self-drawn knobs. Both share the knob track of the WIDE knobs; the sweep is
// -135 .. +135 degrees, 0 at twelve o'clock.

// The centre-zero IMPACT knob: an arc from the top towards the value, in the rotary-fill colour.
class BipolarKnob : public juce::Slider
{
public:
    void paint (juce::Graphics&) override;
};

// ST LINK and ST REL: two mirrored arcs, the left and right channel, growing from the bottom ends
// towards the top; they turn grey as displayValue goes to 1.
class StereoLinkKnob : public juce::Slider
{
public:
    void paint (juce::Graphics&) override;

    float displayValue = 0.0f; // the bound parameter's value, written by the panel's tick
    juce::uint32 leftColour = 0xff22d0e0;
    juce::uint32 rightColour = 0xffe0559b;
};
