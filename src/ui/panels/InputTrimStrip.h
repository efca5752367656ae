#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/ThreadedGauge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <functional>

// A unit's input trim: a vertical slider whose face is a stereo input-level gauge with peak-hold
// markers, a clip lamp and a signed read-out. The owning panel binds it to the unit's trim parameter.
//
// While the gauge thread draws the strip, the display feed (updatePeakHold, setClipLamp) runs on that
// thread and only flags the worker; otherwise everything runs on the message thread and repaints.
class InputTrimStrip : public juce::Slider, public kestal::ThreadedGauge
{
public:
    InputTrimStrip();
    ~InputTrimStrip() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // A drag moves the value by the drawn track's length per full range, so the thumb stays under
    // the pointer.
    void resized() override;
    void valueChanged() override;

    // The length of the drawn track in a strip of the given height: the read-out cap takes the rest.
    static int trackLength (int height) { return height - std::min (height, 30); }

    bool updateGauge() override;
    void captureGaugeState() override;
    void renderGauge (juce::Graphics&, juce::Rectangle<int> bounds) override;

    // Once per display refresh: the unit's input levels (dB). Advances the level and hold ballistics
    // and asks for a redraw when a drawn position moved by a whole pixel.
    void updatePeakHold (float levelLeftDb, float levelRightDb);

    // Lights or darkens the clip lamp; a change advances the generation while the gauge is active,
    // otherwise repaints.
    void setClipLamp (bool lit);

    juce::int32 drawnPixels[4] { INT_MIN, INT_MIN, INT_MIN, INT_MIN }; // level L, R, hold L, R
    std::atomic<float> displayLevelDb[2] { { -100.0f }, { -100.0f } };
    std::atomic<float> peakHoldDb[2] { { -100.0f }, { -100.0f } };
    float holdFallRate[2] { 0.0f, 0.0f };    // dB/s
    float holdSecondsLeft[2] { 0.0f, 0.0f }; // s
    double lastUpdateMs = 0.0;               // 0: never updated
    std::atomic<bool> clipLamp { false };    // change it through setClipLamp
    std::atomic<bool> needsRender { false };
    std::atomic<double> capturedValue { 0.0 };
    std::atomic<float> capturedProportion { 0.0f };
    std::atomic<bool> capturedEnabled { true };

    // Monotonic clock in ms; replaceable for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    static constexpr float holdTimeSeconds = 0.675f;
    static constexpr float levelFallDbPerSecond = 30.0f;
    static constexpr float holdFallStartDbPerSecond = 15.0f;
    static constexpr float holdFallAccelDbPerSecond2 = 306.0f;
    static constexpr float holdFallMaxDbPerSecond = 192.0f;
    static constexpr double maxStepSeconds = 0.1;
};

// What drawSignedValueReadout draws: a sign (a bar for minus, a "+" cell for plus) and text pieces,
// each centred in a fixed cell so that digits keep their places while the value changes.
struct SignedReadoutLayout
{
    enum class Sign
    {
        none,
        plus,
        minus
    };

    struct Piece
    {
        juce::String text;
        juce::Rectangle<float> cell;
    };

    Sign sign = Sign::none;
    juce::Rectangle<float> minusBar;   // filled when sign is minus
    bool fittedRun = false;            // one fitted text run in pieces[0] (non-finite or |v| >= 100)
    std::array<Piece, 5> pieces;       // the "+" cell (when plus), then the digits, point and tenths
    int numPieces = 0;
};

// Pure layout of the read-out; the font decides the cell width (the width of "0").
SignedReadoutLayout layoutSignedValueReadout (const juce::Font&, bool showPlus, float value, juce::Rectangle<float> area);

// A signed dB read-out with fixed digit cells, drawn in the colour already set on the context.
void drawSignedValueReadout (juce::Graphics&, const juce::Font&, bool showPlus, float value, juce::Rectangle<float> area);
