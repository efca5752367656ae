#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The WIDE panel's own controls: the WING-SHARE amount knob, the MONO FADE knob and the route
// button. Angles run clockwise from 12 o'clock; every knob arc lies within -A .. +A.

// The common knob track: the arc from -A to +A around (cx, cy) with radius r.
void drawKnobTrack (juce::Graphics&, bool enabled, float cx, float cy, float r);

// The WING-SHARE amount knob; values above 1 are the over-range part.
class WideAmountKnob : public juce::Slider
{
public:
    WideAmountKnob();
    ~WideAmountKnob() override;

    void paint (juce::Graphics&) override;
    void valueChanged() override;

    // The live width amount the processor reports, 0 to 1; written by the editor. The knob is
    // repainted for it once it moved by liveRepaintStep from the amount the last paint showed.
    float liveAmount = 0.0f;
    float paintedLiveAmount = 0.0f;
    static constexpr float liveRepaintStep = 0.004f;

    static constexpr float arcLimit = 2.3561945f; // A: three eighths of a turn
};

// The MONO FADE amount knob: its arc closes toward the top as the fold grows.
class MonoFadeKnob : public juce::Slider
{
public:
    MonoFadeKnob();
    ~MonoFadeKnob() override;

    void paint (juce::Graphics&) override;
};

// The processing-order switch, drawn as an arrow between two ticks: right when off, left when on.
class RouteButton : public juce::Button
{
public:
    RouteButton();
    ~RouteButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
