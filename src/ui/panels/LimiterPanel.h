#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/ParameterPointers.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/foundation/VSyncPacer.h"
#include "ui/panels/LimiterKnobs.h"

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>

// The LIMITER panel with the monitor row and the gain-reduction and loudness history. The editor holds
// it by value and adds it itself.
class LimiterPanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    explicit LimiterPanel (juce::AudioProcessorValueTreeState&);
    ~LimiterPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void timerCallback() override;

    // The GR bar: the well, the bar on the history's GR scale, the held value and its caption. Also
    // called on the gauge thread by grBar's render hook, with the values captured for it.
    static void paintReadout (juce::Graphics&, juce::Rectangle<float> box, float grNow, float grHeld, float rangeDb,
                              float scaleHeight, float textWidth);
    // The GR and loudness history graph drawn into the area (historyArea).
    void paintHistory (juce::Graphics&, juce::Rectangle<float> area);

    // What the history graph shows with the current display values (everything paintHistory draws
    // besides the traces themselves).
    struct HistoryPlan
    {
        bool showGr = false, showLoudness = false;
        std::array<float, 20> gridDb {}; // GR grid lines, dB (or, without GR, the loudness lines' labels)
        int numGrid = 0;
        int grSamples = 0;              // newest GR samples across the width
        bool grMarker = false;          // current-GR line and text
        int loudnessPoints = 0;         // loudness entries drawn (0: no trace, no read-outs)
        juce::String shortTermText, integratedText, maxLine, spanText, zoomText, unityText;
    };
    HistoryPlan planHistory() const;

    // The history's texts.
    static juce::String loudnessValueText (float lufs);
    static juce::String maxLineText (float maxMomentary, float maxShortTerm, float plr);
    static juce::String spanText (int historyMode, int count, double stepSec, float zoom);
    static juce::String zoomText (float zoom, float rangeDb);
    static juce::String unityText (float gainDb);
    // Loudness entry i of n on the smoothed path (spikes of more than 3 dB keep their value).
    static float smoothedLoudness (const float* values, int n, int i);
    // The history ring's index of point i of the n newest samples.
    static int grHistoryIndex (int writeIndex, int i, int n);
    // Panel background of the theme (before themedColour).
    static juce::uint32 panelBlack (int theme);
    // Whether the history (panel coordinates) spans the height y: the monitor row's rule, and the
    // editor's section rule that continues it, then end at the history's left edge.
    static bool historySpansY (juce::Rectangle<float> history, int y);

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
    // The switches and settings every tick reads.
    ParameterPointers<6> tickValues { apvts, { "lim_power", "lim_bypass", "lim_mode", "lim_dither_en", "lim_link", "lim_st_rel" } };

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

    // Gauge-side values: written only by the editor's gauge pre-pass and read by grBar's update and
    // render hooks (relaxed atomics: the thread that runs the gauge passes is not always the same).
    // The message thread's refresh writes only grNowDb and grHeldDb, which paint uses.
    std::atomic<float> gaugeGrNowDb { 0.0f };
    std::atomic<float> gaugeGrHeldDb { 0.0f };
    std::atomic<bool> gaugeGrChanged { false };
    GrPeakHold gaugeGrHold;

    // Layout (resized).
    juce::Rectangle<int> headerArea;
    juce::Rectangle<float> powerLedArea;
    juce::Rectangle<int> monitorRowArea;
    std::array<float, 2> dividerX { -1.0f, -1.0f };
    juce::Rectangle<float> readoutArea;
    float readoutSpareWidth = 0.0f;

    // The bar's values as captured for the gauge thread (capture hook, message thread; stored by
    // exchange). The range starts at the history's default, so a render before the first capture
    // never divides by zero.
    std::atomic<float> grBarRangeDb { -24.0f };
    std::atomic<float> grBarScaleHeight { 0.0f };
    std::atomic<float> grBarTextWidth { 0.0f };
    // readoutArea relative to grBar, guarded by grBarLock (taken by exchange, released by storing 0).
    juce::Rectangle<float> grBarReadoutArea;
    std::atomic<juce::int32> grBarLock { 0 };

    // History zoom by the mouse.
    bool zoomDragActive = false;
    juce::Point<float> zoomDragStart;
    std::pair<float, float> zoomDragSaved { -24.0f, 1.0f }; // historyRangeDb, historyZoom at the press
    bool zoomBoxActive = false;
    bool zoomBoxMoved = false;
    juce::Point<float> zoomBoxStart;
    juce::Rectangle<float> zoomBoxRect;

    // Tick and repaint policy.
    double lastTickMs = -1.0e9;
    juce::uint64 repaintSignature = 0;
    bool repaintSignatureValid = false;
    // What the last accepted tick repainted: the whole panel, or the history and (while the gauge
    // thread does not draw the bar) the bar's box.
    struct TickRepaint
    {
        bool whole = false;
        juce::Rectangle<int> history, readout;
    };
    TickRepaint lastTickRepaint;
    // What the history and the readout showed when last repainted.
    juce::uint64 historyPictureSignature() const;
    juce::uint64 shownHistorySignature = 0, shownReadoutSignature = 0, shownSpanSignature = 0;
    juce::Rectangle<float> spanTextArea() const; // the history's span clock above RESET
    juce::uint64 spanSignature() const;          // the span clock's text, hashed
    mutable juce::uint64 historyMotion = 0;
    // The history's texts with the values they were made from: a tick makes again only a text whose
    // values changed.
    struct HistoryTexts
    {
        float shortTerm = std::numeric_limits<float>::quiet_NaN(), integrated = shortTerm, maxMomentary = shortTerm,
              maxShortTerm = shortTerm, plr = shortTerm, spanZoom = shortTerm, zoom = shortTerm, rangeDb = shortTerm,
              unityGain = shortTerm;
        int spanMode = -1, spanCount = -1;
        double spanStep = -1.0;
        juce::String shortTermText, integratedText, maxLine, spanText, zoomText, unityText;
        juce::uint64 spanHash = 0;
    };
    mutable HistoryTexts historyTexts;

    // Smoothed position of the newest loudness entry and the time of its last update (ms, 0 before).
    float loudnessScrollPos = 0.0f;
    double loudnessScrollTimeMs = 0.0;

    // Age of the IN TRIM flash (s); shown while below 0.3.
    float inTrimFlashTime = 1.0e9f;
    // Set while the panel renders a snapshot of itself; the bar may then use the GPU whatever
    // "lim_power" says.
    bool snapshotInProgress = false;

    // Geometry read by the editor's content, in panel coordinates: the y of the panel's own rule (the
    // monitor row's top edge) and the history (empty until laid out).
    juce::int32 sectionRuleY = 0;
    juce::Rectangle<float> historyArea;

    // Last copies of the processor's monitor-print and monitor-bypass flags.
    bool monitorPrintShown = false;
    bool monitorSectionOff = false;

    // The gain-reduction history ring, one entry per accepted tick.
    std::array<float, 300> grHistory {};
    int grHistoryWriteIndex = 0;
    // Clock time of the newest history sample (ms, negative before the first) and the deepest reading
    // since then.
    double grHistoryClockMs = -1.0;
    float grHistoryPendingDb = 0.0f;
    static constexpr double grHistoryStepMs = 1000.0 / 30.0;

private:
    void setupKnob (juce::Slider&, juce::Label&, const juce::String& caption, juce::uint32 fill);
    void setupArmButton (juce::TextButton&, juce::Label&, const juce::String& caption, const juce::String& tooltip, bool playback);
    void setButtonTextIfChanged (juce::TextButton&, const juce::String&);
    void updateArmCaptions();
    void updateBitDepthCaption();
    void updateDitherTypeCaption();
    void setHistoryModeToggles();
    void installBarHooks();
    bool limiterPowered() const;
    bool limiterBypassed() const;
    float rawValue (const char* id, float fallback) const;
    // Moves a parameter to a normalised value in one gesture, when it is more than 0.0001 away.
    static void moveInOneGesture (juce::RangedAudioParameter*, float normalised);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterPanel)
};
