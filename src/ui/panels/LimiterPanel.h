#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/ThreadedGauge.h"

#include <array>
#include <functional>
#include <memory>

// The LIMITER panel with the monitor row and the gain-reduction and loudness history. The editor holds
// it by value and adds it itself.
class LimiterPanel : public juce::Component, public kestal::tips::TipProvider
{
public:
    explicit LimiterPanel (juce::AudioProcessorValueTreeState&);
    ~LimiterPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // With "lim_power" off: the loudness-only history and the other two mode buttons disabled;
    // otherwise the remembered mode.
    void syncHistoryModeButtons();
    // The history range back to -24 dB and the time zoom to x1.
    void resetHistoryZoom();

    static constexpr int numMonitorButtons = 9;
    // The monitor row's captions, left to right.
    static const std::array<juce::String, numMonitorButtons>& monitorCaptions();

    // Unit bypass; its Shift-click callback is installed by the editor.
    BypassButton bypassButton;
    std::array<juce::TextButton, numMonitorButtons> monitorButtons;

    bool loudnessEnabled = true;
    // Installed by the editor: after a history-mode click; whether a state tree is being applied.
    std::function<void()> onHistoryModeChanged;
    std::function<bool()> isStateBeingApplied;
    juce::int32 historyMode = 2;      // 0 GR, 1 loudness, 2 both
    juce::int32 historyModeSaved = 2;
    std::array<juce::TextButton, 3> historyModeButtons;
    PanelBarGauge grBar;
    float historyRangeDb = -24.0f;
    float historyZoom = 1.0f;

    // Display values written by the editor's refresh.
    GrPeakHold grHold;
    float grNowDb = 0.0f;
    float grHeldDb = 0.0f;
    std::array<float, 2> outputRmsDb { -100.0f, -100.0f };
    float targetLufs = -100.0f;
    float maxMomentaryLufs = -100.0f;
    float maxShortTermLufs = -100.0f;
    float plrDb = -1.0f;
    bool unityActive = false;
    float unityGainDb = 0.0f;
    std::array<float, 600> loudnessHistory {};
    juce::int32 loudnessHistoryCount = 0;
    float loudnessHistoryStepSec = 0.3f;
    float shortTermNowLufs = -100.0f;
    float integratedLufs = -100.0f;

    // Gauge-side values, written by the editor's gauge pre-pass on the gauge thread.
    float gaugeGrNowDb = 0.0f;
    float gaugeGrHeldDb = 0.0f;
    bool gaugeGrChanged = false;
    GrPeakHold gaugeGrHold;

    // Age of the IN TRIM flash (s); shown while below 0.3.
    float inTrimFlashTime = 1.0e9f;
    // Set while the panel renders a snapshot of itself; the bar may then use the GPU whatever
    // "lim_power" says.
    bool snapshotInProgress = false;

    // Geometry read by the editor's content, in panel coordinates.
    juce::int32 sectionRuleY = 0;
    juce::Rectangle<float> historyArea;

    juce::AudioProcessorValueTreeState* apvts = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterPanel)
};
