#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/ThreadedGauge.h"

#include <atomic>
#include <climits>

// A unit's input trim: a vertical slider whose face is a stereo input-level gauge with peak-hold
// markers, a clip lamp and a signed read-out. The owning panel binds it to the unit's trim parameter.
class InputTrimStrip : public juce::Slider, public kestal::ThreadedGauge
{
public:
    InputTrimStrip();
    ~InputTrimStrip() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void valueChanged() override;

    bool updateGauge() override;
    void captureGaugeState() override;
    void renderGauge (juce::Graphics&, juce::Rectangle<int> bounds) override;

    // Message thread, once per display refresh: the unit's input levels (dB).
    void updatePeakHold (float levelLeftDb, float levelRightDb);

    juce::int32 drawnPixels[4] { INT_MIN, INT_MIN, INT_MIN, INT_MIN };
    float displayLevelDb[2] { -100.0f, -100.0f };
    float peakHoldDb[2] { -100.0f, -100.0f };
    float holdFallRate[2] { 0.0f, 0.0f };
    float holdSecondsLeft[2] { 0.0f, 0.0f };
    double lastUpdateMs = 0.0;
    bool clipLamp = false; // written by the editor; the writer advances the generation or repaints
    std::atomic<bool> needsRender { false };
    std::atomic<double> capturedValue { 0.0 };
    std::atomic<float> capturedProportion { 0.0f };
    std::atomic<bool> capturedEnabled { true };
};

// A signed dB read-out with fixed digit cells, drawn in the colour already set on the context.
void drawSignedValueReadout (juce::Graphics&, const juce::Font&, bool showPlus, float value, juce::Rectangle<float> area);
