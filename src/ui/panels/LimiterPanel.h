#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/foundation/VSyncPacer.h"
#include "ui/panels/LimiterKnobs.h"

#include <array>
#include <functional>
#include <memory>

// The LIMITER panel with the monitor row and the gain-reduction and loudness history. The editor holds
// it by value and adds it itself.
class LimiterPanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    explicit LimiterPanel (juce::AudioProcessorValueTreeState&);
    ~LimiterPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void timerCallback() override;

    // With "lim_power" off: the loudness-only history and the other two mode buttons disabled;
    // otherwise the remembered mode.
    void syncHistoryModeButtons();
    // The history range back to -24 dB and the time zoom to x1.
    void resetHistoryZoom();
    // A click on history-mode button m (0 GR, 1 LUFS, 2 BOTH): the user's choice, kept for when the
    // limiter is powered again.
    void selectHistoryMode (int m);
    // The range and time-zoom buttons: next step of their cycles.
    void nextHistoryRange();
    void nextHistoryZoom();

    // lim_mode's combo changed (menu, host, preset or state restore): caption, enablement and the
    // CLEAN save / force / restore of ST LINK, ST REL and IMPACT.
    void onModeChanged();

    // Menus: each is built by a function and shown asynchronously over its button; its result
    // handler holds a weak reference to the panel and passes on results above 0 while the panel exists.
    juce::PopupMenu buildModeMenu() const;
    void handleModeMenuResult (int id);
    std::function<void (int)> modeMenuHandler();
    void showModeMenu();
    juce::PopupMenu buildQualityMenu() const;
    void handleQualityMenuResult (int id);
    std::function<void (int)> qualityMenuHandler();
    void showQualityMenu();
    juce::PopupMenu buildDitherTypeMenu() const;
    void handleDitherTypeMenuResult (int id);
    std::function<void (int)> ditherTypeMenuHandler();
    void showDitherTypeMenu();
    // PLAY (playback true) or EXP: the quality half.
    juce::PopupMenu buildArmMenu (bool playback) const;
    void handleArmMenuResult (bool playback, int id);
    std::function<void (int)> armMenuHandler (bool playback);
    void showArmMenu (juce::TextButton& target, bool playback);

    // The monitor row: a selector click (its mono_monitor value), DIM and polarity clicks, each in one
    // gesture; nothing without the parameter.
    void monitorClicked (int value);
    void dimClicked();
    void polarityClicked();
    // Copies the processor's MONITOR PRINT and MONITOR BYPASS flags and shows them on the row.
    void refreshPrintArm();
    // "monitorDead" and click-through for one monitor-row button while the section is off.
    void refreshMonitorDead (juce::Button&);

    // lim_quality's combined index (3 x realtime half + render half) from qualityCombo's id.
    int combinedQualityIndex() const;

    // Whether KESTAL_DEVMODES was set when first asked (read once per process).
    static bool developerModesShown();

    static constexpr int numMonitorButtons = 9;
    // The monitor row's captions, left to right, and their mono_monitor values.
    static const std::array<juce::String, numMonitorButtons>& monitorCaptions();
    static constexpr std::array<int, numMonitorButtons> monitorValues { 0, 7, 1, 4, 8, 2, 5, 3, 6 };

    juce::AudioProcessorValueTreeState& apvts;

    juce::Slider inTrimKnob, ceilingKnob, releaseKnob;
    juce::Label inTrimLabel, ceilingLabel, releaseLabel;
    BipolarKnob impactKnob;
    juce::Label impactLabel;
    StereoLinkKnob stLinkKnob, stRelKnob;
    juce::Label stLinkLabel, stRelLabel;
    juce::ComboBox modeCombo;
    juce::TextButton modeButton;
    juce::Label modeLabel;
    juce::ComboBox qualityCombo, playQualityCombo, renderQualityCombo, ispCombo;
    juce::TextButton qualityButton;
    juce::Label qualityLabel;
    juce::TextButton playArmButton, exportArmButton;
    juce::Label playArmLabel, exportArmLabel;
    // Unit bypass; its Shift-click callback is installed by the editor.
    BypassButton bypassButton;
    juce::TextButton historyResetButton, historyRangeButton, historyZoomButton;
    int historyZoomIndex = 0;
    std::array<juce::TextButton, numMonitorButtons> monitorButtons;
    juce::TextButton dimButton, polarityButton;
    std::unique_ptr<juce::ParameterAttachment> dimAttachment;
    juce::RangedAudioParameter* dimParam = nullptr;
    std::unique_ptr<juce::ParameterAttachment> polarityAttachment;
    juce::RangedAudioParameter* polarityParam = nullptr;
    std::unique_ptr<juce::ParameterAttachment> monitorAttachment;
    juce::RangedAudioParameter* monitorParam = nullptr;
    juce::ComboBox bitDepthCombo;
    juce::TextButton bitDepthButton;
    juce::Label bitDepthLabel;
    juce::TextButton ditherButton;
    juce::ComboBox ditherTypeCombo;
    juce::TextButton ditherTypeButton;
    juce::Label ditherTypeLabel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> inTrimAttachment, ceilingAttachment, releaseAttachment, impactAttachment, stLinkAttachment,
        stRelAttachment;
    std::unique_ptr<ComboBoxAttachment> modeAttachment, ispAttachment, qualityAttachment, playQualityAttachment,
        renderQualityAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    std::unique_ptr<ComboBoxAttachment> bitDepthAttachment;
    std::unique_ptr<ButtonAttachment> ditherAttachment;
    std::unique_ptr<ComboBoxAttachment> ditherTypeAttachment;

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
    VSyncPacer vsyncPacer;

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

    // Last copies of the processor's monitor-print and monitor-bypass flags.
    bool monitorPrintShown = false;
    bool monitorSectionOff = false;

    // The gain-reduction history ring, one entry per accepted tick.
    std::array<float, 300> grHistory {};
    int grHistoryWriteIndex = 0;

    // Monotonic clock (ms) of the refresh pacing; replaceable for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

private:
    void setupKnob (juce::Slider&, juce::Label&, const juce::String& caption, juce::uint32 fill);
    void setupArmButton (juce::TextButton&, juce::Label&, const juce::String& caption, const juce::String& tooltip, bool playback);
    void setButtonTextIfChanged (juce::TextButton&, const juce::String&);
    void updateArmCaptions();
    void updateBitDepthCaption();
    void updateDitherTypeCaption();
    void setHistoryModeToggles();
    // Moves a parameter to a normalised value in one gesture, when it is more than 0.0001 away.
    static void moveInOneGesture (juce::RangedAudioParameter*, float normalised);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterPanel)
};
