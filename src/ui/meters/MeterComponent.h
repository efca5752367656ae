#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/ThreadedGauge.h"

#include <atomic>
#include <functional>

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

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void consumePendingFlags() override;
    bool updateGauge() override;
    void renderGauge (juce::Graphics&, juce::Rectangle<int> bounds) override;

    // Roles set by the editor at construction.
    bool isInputMeter = false;
    bool hasClipLamp = false;
    bool hasScaleStrip = false;
    bool darkLampFace = true;
    juce::int32 channelIndex = 0; // 0 left, 1 right
    bool scaleAtRight = false;
    juce::int32 scaleIndex = 1;   // OutputMeterScale 0..5; the SCALE menu sets all four

    std::atomic<float> zoom { 1.0f };
    std::atomic<juce::int32> zoomChangeCount { 0 };

    // Callbacks installed by the editor.
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onWheel;
    std::function<void (float)> onZoomChanged;
    std::function<void()> onDoubleClick;

    // Display values written by the refresh.
    float peakDb = -100.0f;
    float rmsDb = -100.0f;
    float peakHoldDb = -100.0f;
    float rmsHoldDb = -100.0f;
    float peakHoldTicks = 0.0f;
    float rmsHoldTicks = 0.0f;
    float peakFallSpeed = 0.0f;
    float rmsFallSpeed = 0.0f;
    bool showsClips = false;
    std::atomic<bool> clipLatched { false };
    std::atomic<float> clipPeakDb { -100.0f };
    std::atomic<bool> targetLineOn { false };
    std::atomic<float> targetLufs { -100.0f };
    std::atomic<bool> mainBarHidden { false };
    std::atomic<bool> sideBarHidden { false };
    std::atomic<bool> gaugeDirty { false };

    // The gauge thread consumes it by setting both holds to -100.
    std::atomic<bool> resetHoldsPending { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
