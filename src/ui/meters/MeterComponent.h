#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/ThreadedGauge.h"
#include "ui/foundation/VSyncPacer.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// A vertical level meter: one measure on the selected scale, a peak side strip with its hold marker,
// an RMS hold, a scale and, on the output meters, a target line and a clip lamp. The editor writes its
// levels and settings; the gauge thread renders it while the gauge service runs.
class MeterComponent : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::Timer,
                       public kestal::ThreadedGauge
{
public:
    // All meters are built alike; the settings written afterwards tell them apart.
    enum class Type
    {
        level
    };

    explicit MeterComponent (Type);
    ~MeterComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void consumePendingFlags() override;
    bool updateGauge() override;
    void renderGauge (juce::Graphics&, juce::Rectangle<int> bounds) override;

    // Scale tables, indexed by scaleIndex (0 PEAK, 1 RMS, 2 K-20, 3 K-14, 4 K-12, 5 LUFS).
    static constexpr std::array<float, 6> meterTypeFloor { -60.0f, -60.0f, -56.0f, -50.0f, -48.0f, -36.0f };
    static constexpr std::array<float, 6> kReferenceDb { 0.0f, 0.0f, -20.0f, -14.0f, -12.0f, 0.0f };
    static constexpr std::array<const char*, 6> meterScaleLabels { "PK", "RMS", "K20", "K14", "K12", "LUFS" };
    static constexpr juce::uint32 litLampArgb = 0xffff2d32;
    static constexpr int scaleStripWidth = 13;

    // One tick of the scale: its level in dBFS, its number and whether it is drawn bright.
    struct ScaleTick
    {
        float valueDb;
        juce::String text;
        bool major;
    };
    // The ticks from 0 dBFS down to the floor, before those outside the track are skipped.
    static std::vector<ScaleTick> scaleTicks (float floorDb, int scale);

    // The zoomed floor of the current scale and zoom.
    float zoomedFloorDb() const noexcept;
    // The scale index limited to 0..5.
    int currentScale() const noexcept;

    // Roles set by the editor at construction.
    bool isInputMeter = false;
    bool hasClipLamp = false;
    bool hasScaleStrip = false;
    bool darkLampFace = true;     // unlit lamp drawn (10 px lamp instead of 6)
    juce::int32 channelIndex = 0; // 0 left, 1 right: the right meters carry their side strip on the right
    bool scaleAtRight = false;
    std::atomic<juce::int32> scaleIndex { 1 }; // OutputMeterScale 0..5; the SCALE menu sets all four

    std::atomic<float> zoom { 1.0f };
    std::atomic<juce::int32> zoomChangeCount { 0 };

    // Callbacks installed by the editor.
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onWheel;
    std::function<void (float)> onZoomChanged;
    std::function<void()> onDoubleClick;

    // Display values written by the refresh: on the gauge thread while the gauge is active, on the
    // message thread otherwise. Falling levels rest at restingLevelDb, below every scale's floor.
    static constexpr float restingLevelDb = -200.0f;
    float peakDb = -100.0f;
    float rmsDb = -100.0f;
    float shownRmsDb = -100.0f;
    float peakHoldDb = -100.0f;
    float rmsHoldDb = -100.0f;
    float peakHoldTicks = 0.0f;
    float rmsHoldTicks = 0.0f;
    float peakFallSpeed = 0.0f;
    float rmsFallSpeed = 0.0f;
    float shownFloorDb = -60.0f;
    // Signature of what the last picture drew from the levels (drawnSignature).
    juce::uint64 shownSignature = 0;
    // Clock of the last fall and hold step (ms), and the design tick the figures above are given in.
    double lastBallisticsMs = -1.0e9;
    static constexpr double designTickMs = 1000.0 / 60.0;
    static constexpr double maxBallisticsGapMs = 250.0;
    std::atomic<bool> clipLatched { false };
    std::atomic<float> clipPeakDb { -100.0f };
    std::atomic<bool> targetLineOn { false };
    std::atomic<float> targetLufs { -100.0f };
    std::atomic<bool> mainBarHidden { false };
    std::atomic<bool> sideBarHidden { false };
    std::atomic<bool> gaugeDirty { false };

    // Requests to the gauge thread: both holds to -100, and the lamp off.
    std::atomic<bool> resetHoldsPending { false };
    std::atomic<bool> clipClearPending { false };

    // Track edges of the last picture, read by the box zoom.
    std::atomic<float> barTop { 0.0f };
    std::atomic<float> barBottom { 0.0f };

    // Rubber band as the picture draws it.
    juce::SpinLock boxLock;
    bool boxVisible = false;
    juce::Rectangle<float> boxRect;

    // Drag and box zoom in progress (message thread).
    float dragStartY = 0.0f;
    float zoomAtDragStart = 1.0f;
    bool boxActive = false;
    bool boxPastThreshold = false;
    juce::Point<float> boxStart;
    juce::Rectangle<float> boxDraft;

    // Cached picture of the scale ticks and numbers (drawing thread).
    juce::Image labelImage;
    juce::uint64 labelImageKey = 0;
    juce::Rectangle<float> labelImageArea;

    // Cached picture of what does not move with the levels (drawing thread): the ground, the lamp and
    // the wells. Off, every picture draws them afresh (the tests compare the two).
    bool stillLayerCached = true;
    juce::Image stillImage;
    juce::uint64 stillImageKey = 0;

    VSyncPacer pacer;

    // A signature of what the picture draws from the levels at the given height (logical pixels) and
    // pixel scale: the bars' and markers' positions in whole device pixels, the floor, the scale and
    // the lamp. Two states with the same signature draw alike but for sub-pixel edges.
    juce::uint64 drawnSignature (float height, float pixelScale) const noexcept;

private:
    void bumpAndRepaint();
    void applyZoom (float z);

    bool lampPress = false; // the current press cleared the lamp and starts nothing else

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
