#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "platform/DefaultApplication.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/ChainSection.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/ShowingCache.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/meters/CorrelationView.h"
#include "ui/meters/MatchButton.h"
#include "ui/meters/MatchPanel.h"
#include "ui/meters/MeterComponent.h"
#include "ui/panels/CompressorPanel.h"
#include "ui/panels/DeEsserPanel.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/LimiterPanel.h"
#include "ui/panels/SaturatorPanel.h"
#include "ui/panels/WidePanel.h"
#include "ui/presets/AboutOverlay.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"
#include "ui/presets/SettingsDialog.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class MasteringChainProcessor;

// True when the environment variable is set and its leading text reads as the integer 0 (text without
// a leading integer, the empty text included); false when unset or non-zero.
bool isEnvSwitchOff (const char* name);

// The part of a panel repainted after a display value in `area` changed: the enclosing integer
// rectangle grown by 3 px on every side, clipped to the panel.
juce::Rectangle<int> unitPanelRepaintArea (juce::Rectangle<float> area, juce::Rectangle<int> panelBounds);

// The plug-in's editor window. Every view and header control lives in one content component drawn
// in the design size 1320 x 832 and scaled to the editor's size.
class MasteringChainEditor : public juce::AudioProcessorEditor, public juce::DragAndDropContainer, public juce::Timer
{
public:
    static constexpr int designWidth = 1320;
    static constexpr int designHeight = 832;
    static constexpr int minWidth = 1056, minHeight = 665;
    static constexpr int maxWidth = 2640, maxHeight = 1664;
    static constexpr double aspectRatio = 1320.0 / 832.0;
    static constexpr double minZoom = 0.8, maxZoom = 2.0;
    // The display refresh runs at most once per this many milliseconds, from the timer or the v-blank.
    static constexpr double refreshIntervalMs = 12.5;

    // The component under the mouse and the mouse position on the screen.
    struct MouseHover
    {
        juce::Component* component = nullptr;
        juce::Point<float> screenPosition;
    };

    // Where each editor takes its time and its display list from; empty functions mean the host
    // machine's (the high-resolution millisecond counter and JUCE's display list). Tests replace
    // them before constructing an editor.
    struct Environment
    {
        std::function<double()> clock;
        std::function<juce::Array<juce::Displays::Display>()> displays;
        std::function<bool()> mouseButtonDown;    // left, right or middle button held
        std::function<int()> modalComponentCount; // modal components active
        std::function<MouseHover()> mouseHover;   // the component under the main mouse source
        std::function<juce::Point<float>()> mousePosition; // the mouse on the screen
    };
    static Environment& environmentForNewEditors();

    explicit MasteringChainEditor (MasteringChainProcessor&);
    ~MasteringChainEditor() override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    // While full screen the host window keeps the keyboard focus, with the editor as its focused
    // component: Escape arriving here leaves full screen as it does in the full-screen window.
    bool keyPressed (const juce::KeyPress&) override;

    //==============================================================================================
    // Nested classes.

    // The editor's single full-size child.
    class EditorContent : public juce::Component
    {
    public:
        explicit EditorContent (MasteringChainEditor& e);
        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;
        MasteringChainEditor* editor;
    };

    // Swallows the mouse over the whole editor while the host renders offline or records.
    class InputBlocker : public juce::Component, public juce::Timer
    {
    public:
        InputBlocker();
        ~InputBlocker() override;
        void mouseDown (const juce::MouseEvent&) override {}
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
        void paint (juce::Graphics&) override {}
        void timerCallback() override;
        MasteringChainProcessor* processor = nullptr;
    };

    // One mouse-down seen by the click spy.
    struct ClickRecord
    {
        int x = 0, y = 0;
        juce::String receiverType;
        juce::String hitType;
    };

    class ClickSpy : public juce::MouseListener
    {
    public:
        explicit ClickSpy (MasteringChainEditor& e) : editor (&e) {}
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        MasteringChainEditor* editor;
    };

    // A snapshot slot button (A to D).
    class SlotButton : public juce::TextButton
    {
    public:
        // The text button, and a thin bar along the bottom while the slot holds a preset as loaded.
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        bool pristineMark = false; // mirrors the slot's pristine flag
    };

    class FsRefrontTimer : public juce::Timer
    {
    public:
        explicit FsRefrontTimer (MasteringChainEditor& e) : editor (&e) {}
        void timerCallback() override;
        MasteringChainEditor* editor;
        int refrontTicksLeft = 0;
    };

    class FsFocusReturner : public juce::MouseListener
    {
    public:
        explicit FsFocusReturner (MasteringChainEditor& e) : editor (&e) {}
        void mouseUp (const juce::MouseEvent&) override;
        MasteringChainEditor* editor;
    };

    // One shot, 400 ms after construction: repairs a host that shrank or enlarged the window.
    class UnshrinkTimer : public juce::Timer
    {
    public:
        explicit UnshrinkTimer (MasteringChainEditor& e) : editor (&e) {}
        void timerCallback() override;
        MasteringChainEditor* editor;
    };

    // The borderless window that shows the content in full screen.
    class FullScreenWindow : public juce::Component, public juce::DragAndDropContainer
    {
    public:
        FullScreenWindow() = default;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void resized() override;

        juce::Component* content = nullptr;
        juce::Component* exitButton = nullptr;
        int designWidth = 100, designHeight = 100;
        double guiScale = 1.0;
        std::function<void()> onExit;
    };

    // Decides whether audio has stopped for the level meters: stalled once, for more than 300 ms, no
    // block finished and none of the four published RMS values changed.
    struct LevelStallWatch
    {
        static constexpr double stallMs = 300.0;
        std::array<float, 4> lastRms { 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f };
        double lastActivityMs = 0.0;

        // blockFinished: a peak is waiting to be taken. True when the meters should only be floored.
        bool isStalled (bool blockFinished, const std::array<float, 4>& rms, double nowMs) noexcept;
    };

    // The gauge pre-pass's own copies of the refresh state.
    struct GaugePrePassState
    {
        float fade = 0.0f;
        LevelStallWatch stallWatch;
        std::array<float, 4> peaks { -100.0f, -100.0f, -100.0f, -100.0f };
        std::array<float, 8> trimLevels { -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f };
        std::array<juce::int32, 4> clipCountdowns {};
        // The inputs the pre-pass reads without taking them, as on its last pass, and whether that
        // pass found everything settled (the gauge thread may then rest).
        std::array<double, 12> lastInputs {};
        bool settled = false;
    };
    // The RMS levels, the loudness figures of the LUFS scale, the two gain reductions, master power,
    // the meter scale and the stall flag, read without taking anything (either thread).
    std::array<double, 12> peekGaugeInputs() const;
    // A block with signal (or a clip) published since the pre-pass last took the peaks.
    bool gaugeSignalWaiting() const;
    // What the timer's last gauge pass saw, to wake a resting gauge thread on a change.
    struct GaugeTickState
    {
        juce::int64 generations = 0;
        std::array<double, 12> inputs {};
        bool news = false;
    };

    //==============================================================================================
    // Layout and zoom.

    // The largest zoom at which the design fits the editor's display (0.6 to 2.0; 2.0 without displays).
    double getDisplayFitScale() const;
    // The stored zoom limited to 0.8 to 2.0 and to the display fit.
    double effectiveZoom() const;
    // Brings size, zoom read-out, theme and logo tint in line with the processor's stored values.
    void applyZoom();
    // Places every child of the content in design coordinates.
    void layoutHeader();

    // The display refresh and its v-blank entry.
    void updateDisplays();
    void vblankRefresh();

    // Steps of the display refresh.
    void refreshHeaderHistory();
    // Feeds the four level meters from the published levels (or only floors them while audio has
    // stopped). Touches only members the gauge thread may write, and repaints only meters whose gauge
    // is not active, so the gauge pre-pass can run it with its own copies.
    void feedLevelMeters (float fade, std::array<float, 4>& takenPeaks, LevelStallWatch& watch, double nowMs);
    void refreshOutputClipLamps();
    void refreshMeterZoomReadouts();
    void refreshInputTrimStrips();
    void refreshLoudnessReadouts();
    void copyLoudnessHistory();
    // " (limGR ... dB, lim on|BYPASS, monMode n)": the limiter's state for the clip-lamp log lines.
    juce::String formatLimiterStatus() const;

    // Steps of the timer tick.
    // One line each for late and over-budget blocks of the last minute, when their counts moved.
    void logAudioTiming (double nowMs);
    // A moved window closes popup menus that a modal component keeps open.
    void dismissMenusAfterWindowMove();
    // Takes the analyser and the image view off the GPU while dialogs or modal windows cover them;
    // returns whether the GPU is allowed for the editor's gauges.
    bool gateGpuPaths();
    // The image view, shown over the analyser, draws the TIPS pill and the tip line itself.
    void mirrorTipsOnImageView (const juce::String& tip);
    // Starts the gauge worker once the input meter shows in a window; stops it otherwise.
    void switchGaugeWorker();

    // Whether the processor is applying a state tree.
    bool isApplyingState() const;

    // The chain strip: the tabs deleted and built again from the effective order, laid out in chainArea.
    void rebuildChainStrip();
    // A tab dropped on another: swaps the two strip positions and hands the new order to the processor.
    void reorderChain (int from, int to);
    // Ends a bypass solo and restores the bypass values saved when it began.
    void endBypassSolo (const juce::String& reason);
    // The click substitute's posted check of a button found at time clickMs.
    void checkSubstituteClick (juce::Button& button, double clickMs);

    // Steps of the display refresh for the chain strip and the unit panels.
    void refreshChainStrip();
    void refreshCompressorPanel();
    void refreshDeEsserPanel();
    void refreshLimiterPanel();
    void refreshWidePanel();

    // Current monotonic time (ms) from the editor's clock.
    double nowMs() const { return clock(); }

    //==============================================================================================
    // Prompts drawn inside the editor (message thread).

    // Opens a prompt over the editor, replacing an open one (whose callback then never runs). The
    // callback runs later through the message queue, after the prompt has closed, with 1 (OK or
    // Return) or 0 (Cancel or Escape) and the trimmed text of the field (empty without one).
    void showPrompt (const juce::String& title, const juce::String& message, bool hasTextField,
                     const juce::String& initialText, const juce::String& okText, const juce::String& cancelText,
                     std::function<void (int, juce::String)> callback);
    // A question or notice without a text field: onOk runs only when the user confirms. Called off
    // the message thread it shows nothing and writes one line to standard error.
    void kestalDialog (const juce::String& title, const juce::String& message, const juce::String& okText,
                       const juce::String& cancelText, std::function<void()> onOk);
    // Saves the current sound as a user preset under the typed name, asking first when a preset of
    // that name exists.
    void onSavePresetNamed (const juce::String& name);
    // Saves the four slots as a snap group under the typed name, asking first when a group of that
    // name exists; "Could not save Snap Group" when nothing could be written.
    void onSaveSnapGroupNamed (const juce::String& name);

    //==============================================================================================
    // Completed elsewhere: they do nothing yet, and the constructor calls them in their final order.
    void addMeterCaption (juce::Label&, const juce::String& text);
    void sampleUndoHistory();
    void checkBypassSolo();
    // The hovered control's tip text, handed to the analyser's tips line (empty while it is off).
    juce::String runHoverResolution();
    // The text for a tip key after its context variants; empty when the table has none.
    juce::String resolveTipText (const juce::String& key) const;
    // The resolver the timer's hover resolution uses.
    std::function<juce::String (const juce::String&)> resolveTipForTimer = [this] (const juce::String& key) { return resolveTipText (key); };
    // How many times the hover resolution repainted the tips line (a changed text).
    juce::int32 tipRepaintCount = 0;
    void runGaugePass (bool gpuForGauges);
    // The gauge pass for one gauge: layout, overlays, window and GPU path.
    void measureGaugeLayout (kestal::ThreadedGauge&);
    void refreshGaugeOverlays (kestal::ThreadedGauge&);
    void refreshGaugePresenter (kestal::ThreadedGauge&, bool gpuForGauges);
    void refreshUnitPanels();
    void refreshSaturatorMeters();
    void applyTheme (int theme, bool persist);
    void markStartupTheme();
    void refreshScaleCaption();
    void refreshPresetCaption();
    void refreshSnapshotSlots();
    // Writes back the slot contents and the active slot that an undo or redo handed over.
    void applyPendingSlotWrites();
    // Each slot button lit when it is the active slot.
    void showActiveSlot();
    void buildChainSections();
    void assignTipKeys();
    // The tip key of a monitor button by its exact caption; "MONITOR.SELECT" for any other caption.
    static juce::String monitorTipKey (const juce::String& caption);
    void applyStoredViewState();
    void applyStartupAnalyserView();
    // Buttons, sliders and labels that paint clipped and have no cached image paint into one.
    void bufferControlsToImages();
    // Every slider: Shift-drag moves finely. Returns the number of sliders so set.
    int armSliderFineDrag();
    // The header logo and its caption (content coordinates).
    void paintLogo (juce::Graphics&) const;
    // The rule joining the WIDE panel's header to the LIMITER history (content coordinates; empty
    // when there is none): panel bounds, the WIDE header's top, the limiter's history area and its
    // own rule y in panel coordinates.
    static juce::Rectangle<int> sectionRuleArea (juce::Rectangle<int> wide, int wideHeaderTop, bool wideVisible,
                                                 juce::Rectangle<int> limiter, juce::Rectangle<float> history,
                                                 int limiterRuleY, bool limiterVisible);
    void enterFullScreen();
    void exitFullScreen();
    // Hands keyboard focus back to the host window while the full-screen window holds it.
    void returnFullScreenFocus();
    // The stored full-screen GUI size in percent: at most 100, and 50 below 51.
    int fullScreenGuiSize() const;
    // The user area of the display the editor is on (most overlap, else the main one); without
    // displays (0, 0, 1920, 1080).
    juce::Rectangle<int> fullScreenArea() const;
    void showZoomMenu();
    void showKModeMenu();
    // The zoom menu for the current mode (window sizes, or the GUI sizes while in full screen) and
    // the result handlers; a handler does nothing once the editor is gone.
    juce::PopupMenu buildZoomMenu();
    std::function<void (int)> zoomMenuHandler (bool fullScreenMenu);
    void handleWindowedZoomResult (int result);
    void handleFullScreenZoomResult (int result);
    // The output meter SCALE / HIDE / TARGET LINE menu and its result handler.
    juce::PopupMenu buildKModeMenu();
    std::function<void (int)> kModeMenuHandler();
    void handleKModeResult (int result);
    void showPresetMenu();
    // Opens the About box, or closes an open one.
    void showAboutBox();
    // Opens the settings-and-support dialog, or closes an open one.
    void showSettingsDialog();
    // The dialog's onClose: deletes the open dialog.
    void closeSettingsDialog();

    // The settings dialog's hooks that act on the processor (message thread).
    // EQ THREADS: stores the mode (0 AUTO, 1 ON, 2 OFF) in eqthreads.txt and applies it to the running
    // EQ helper at once.
    void setEqThreadsMode (int mode);
    // "ON" or "OFF" by whether the EQ helper is in use, with " (AUTO)" in the automatic mode.
    juce::String getEqThreadsStatus() const;
    // Opens the first user manual found in its default application; on failure `error` holds the text
    // to show.
    bool openUserManual (juce::String& error);
    // The places of the user manual, in the order they are tried.
    static juce::Array<juce::File> userManualCandidates();
    void cycleLogoTint();
    void onSkinChosen();
    void switchSnapshot (int slot);
    void stepUndoHistory (int direction);
    void allDisplayReset();
    void toggleBypassSolo (int unit);
    void clickSubstitute();
    void setTipsVisible (bool on);
    void toggleTipsFromImageView();
    void setImageViewShown (bool shown);
    void resetLoudnessMeasurement();
    void applyLoudnessTarget (float deltaDb);
    void loudnessDisplaySwitched (bool on);
    void storeHistoryMode();
    void storeLoudnessPanelSettings();
    void storeAnalyserSettings();
    // Index 0..7 of the first tilt of the analyser's table within 0.05 dB/oct of `tiltDbPerOct`; 3 (flat) when none is.
    static int tiltIndexOf (float tiltDbPerOct);
    void storeImageViewSettings();
    int readStartupViewState (int index, int fallback);
    // The analyser view stored in the start-up defaults, copied whole into `view` when there is one.
    bool loadStoredAnalyserView (FFTMeterComponent::ViewState& view);
    void saveViewAsStartupDefault (const FFTMeterComponent::ViewState&);
    void clearViewStartupDefault();
    void eqNodeListen (int code);
    void endEqNodeListen();
    void deHandleListen (bool on, int band);
    void compHandleListen (bool on, int filter);
    void satHandleListen (bool on);
    void wideHandleListen (bool on, bool wingBand);
    void forwardMeterWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    long long inputFaderStateHash();
    std::function<bool()> makeGaugeGpuPredicate (juce::Component& gaugeComponent);
    bool limiterGaugeGpuAllowed();
    void gaugePrePass();

    // Meter zoom of the input (true) or output pair: limited to 0.15 to 3 and published to both meters.
    void setMeterPairZoom (bool inputPair, float zoom);
    void stepMeterPairZoom (bool inputPair, float factor);
    void updateInputFaderReadout();

    //==============================================================================================
    // Seams: the editor's clock and display list (from environmentForNewEditors at construction).
    std::function<double()> clock;
    std::function<juce::Array<juce::Displays::Display>()> displayList;
    std::function<bool()> mouseButtonDown;
    std::function<int()> modalComponentCount;
    std::function<MouseHover()> mouseHover;
    std::function<juce::Point<float>()> mouseScreenPosition;
    // The pointer over a component (or dragging it) and a button held on it; the input fader's
    // overlay hash asks these.
    std::function<bool (juce::Component&)> pointerOverOrDragging = [] (juce::Component& c) { return c.isMouseOverOrDragging(); };
    std::function<bool (juce::Component&)> pointerButtonDown = [] (juce::Component& c) { return c.isMouseButtonDown(); };
    // Opens a document in the system's default application (true when it was handed over), and the
    // places of the user manual; tests replace them.
    std::function<bool (const juce::File&)> openDocument = [] (const juce::File& f) { return kestal::platform::openWithDefaultApplication (f); };
    std::function<juce::Array<juce::File>()> userManualLocations = [] { return userManualCandidates(); };

    // Members, in the order the destructor relies on.
    bool soloSavedBypass[6] {};
    bool bypassSoloActive = false;
    juce::int32 soloStateGeneration = 0;
    juce::int32 soloUnit = -1;
    juce::Image tipsPillSnapshot;
    juce::uint64 tipsPillSnapshotKey = 0;
    EditorContent content { *this };
    InputBlocker inputBlocker;
    std::array<ClickRecord, 10> clickLog;
    juce::int32 clickLogCount = 0;
    juce::int32 mouseDownCount = 0;
    juce::int32 mouseUpCount = 0;
    juce::Component* lastClickTarget = nullptr;
    double lastClickMs = 0.0;
    juce::int32 substituteClickCount = 0;
    juce::int32 unmatchedClickCount = 0;
    juce::StringArray unmatchedClickLog;
    ClickSpy clickSpy { *this };
    double paintStartMs = 0.0;
    double paintMsAverage = 0.0;
    double paintMsWorst = 0.0;
    double repaintCoverage = 0.0;
    double paintsPerSecond = 0.0;
    int paintsInWindow = 0;
    juce::uint32 rateWindowStartMs = 0;
    int touchedAnalyser = 0, touchedImageView = 0, touchedMatchPanel = 0, touchedPanels = 0;
    int contentPaintCount = 0;
    std::vector<juce::uint32> childPaintCounts;
    juce::Rectangle<int> lastPaintClip;
    double clipAreaShare = -1.0;
    bool clickHooksInstalled = false;
    juce::int32 seenStateRestoreCount = 0;
    bool sizingInProgress = false;
    juce::int32 zoomSettleCountdown = 0;
    bool zoomTracking = false;
    juce::Rectangle<float> logoArea { 12.0f, 14.0f, 132.0f, 36.0f };
    juce::TextButton aboutButton;
    juce::TextButton logoButton;
    juce::int32 logoTint = 0;
    std::unique_ptr<AboutOverlay> aboutOverlay;
    juce::TextButton settingsButton;
    float settingsCaptionHeight = 0.0f;
    std::unique_ptr<SettingsDialog> settingsDialog;
    std::unique_ptr<KestalPromptOverlay> promptOverlay;
    MasteringChainProcessor& processor;
    MasteringLookAndFeel lookAndFeel;
    juce::VBlankAttachment vblank;
    double lastVBlankMs = 0.0;
    // While the v-blanks come at about 55.6 Hz or faster (the smoothed interval) they run the
    // editor's tick; the 16 ms timer then only watches, at a slow rate, for them to stop.
    double vblankIntervalMs = 1.0e9;
    double lastEditorTickMs = -1.0e9;
    bool tickFromVBlank = false;
    static constexpr int editorTickMs = 16;
    static constexpr int watchTickMs = 100;
    double lastDisplayUpdateMs = 0.0;
    PresetStore presetContext;
    FFTMeterComponent analyser;
    EQPanel eqPanel;
    CompressorPanel compPanel;
    SaturatorPanel satPanel;
    DeEsserPanel deEsserPanel;
    WidePanel widePanel;
    LimiterPanel limiterPanel;
    MatchPanel matchPanel;
    juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> sharedReference;
    CorrelationView imageView;
    CorrButton corrButton;
    MatchButton matchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    std::array<std::unique_ptr<ChainSection>, 4> chainSections;
    std::array<juce::Component*, 4> unitPanels {};
    MeterComponent meterInL { MeterComponent::Type::level };
    MeterComponent meterInR { MeterComponent::Type::level };
    MeterComponent meterOutL { MeterComponent::Type::level };
    MeterComponent meterOutR { MeterComponent::Type::level };
    kestal::GaugeService gaugeService;
    ShowingCache metersShowing; // whether the meters the gauge thread draws show
    GaugePrePassState prePassState;
    GaugeTickState gaugeTickState;
    juce::Label inputCaption, outputCaption;
    juce::TextButton inputMeterReset { "RESET" }, outputMeterReset { "RESET" };
    juce::Label inputZoomReadout, outputZoomReadout;
    // The zoom read-outs' texts and the zooms they were made from (input, output pair).
    std::array<float, 2> readoutZooms { -1.0f, -1.0f };
    std::array<juce::String, 2> zoomReadoutTexts;
    juce::TextButton inputZoomIn { "+" }, inputZoomOut { "-" }, outputZoomIn { "+" }, outputZoomOut { "-" };
    OverlayFader inputFader;
    juce::Label inputFaderReadout;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputFaderAttachment;
    juce::TextButton dcCutButton { "DC CUT" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> dcCutAttachment;
    CurvedArrowButton undoButton { false };
    CurvedArrowButton redoButton { true };
    HistoryCountView historyCount;
    juce::TextButton zoomButton { "100 %" };
    PowerButton powerButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    juce::TextButton presetButton;
    std::array<SlotButton, 4> slotButtons;
    juce::TextButton copyButton { "COPY" };
    juce::TextButton allResetButton { "ALL D RESET" };
    juce::int32 activeSlot = 0;
    bool copyArmed = false;
    juce::int32 slotRefreshKey = 0;
    std::array<juce::int32, 4> shownChainOrder { 0, 1, 2, 3 };
    // Saturator activity: the meters' block counter last seen and refreshes since it moved.
    juce::int32 satActivitySeen = 0;
    juce::int32 satIdleRefreshes = 0;
    juce::int32 undoSampleCounter = 0;
    juce::int32 undoCaptureCount = 0; // sound states the undo sampling captured
    // The undo sampling's capture of the sound (the processor's by default).
    std::function<juce::ValueTree()> captureSoundForUndo;
    MasteringLookAndFeel::PaddedComboBox skinCombo;
    juce::TextButton scaleButton;
    std::atomic<juce::int32> outputScale { 1 }; // SCALE menu (message thread), read by the level feed on either thread
    float powerFade = 0.0f;
    std::array<float, 4> lastTakenPeaks { -100.0f, -100.0f, -100.0f, -100.0f };
    std::array<float, 8> lastTakenTrimLevels { -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f, -100.0f };
    juce::Rectangle<int> chainArea;
    juce::Point<int> lastScreenPosition { -999999, -999999 };
    std::array<juce::int32, 4> clipCountdowns {};
    // This editor's own stall watch and output clip-lamp memory (another editor has its own processor).
    LevelStallWatch levelStallWatch;
    // Whether the last level feed (refresh or gauge pre-pass) found audio stopped; the unit strips and
    // gain-reduction views fall by it too.
    std::atomic<bool> levelsStalled { false };
    juce::int32 lastPrepareCountSeen = -1;
    std::array<bool, 2> clipLampLogged {};
    // This editor's own audio-timing log memory: time of the last check and the counts seen then.
    double lastTimingLogMs = 0.0;
    juce::int32 lastLateCount = 0;
    juce::int32 lastOverBudgetCount = 0;
    // Whether the gauges may present through the GPU (decided by the last tick).
    bool gaugeGpuFlag = false;
    FsRefrontTimer fsRefrontTimer { *this };
    FsFocusReturner fsFocusReturner { *this };
    UnshrinkTimer unshrinkTimer { *this };
    bool fullScreenActive = false;
    double fullScreenExitTime = 0.0;
    juce::int32 fullScreenExitCount = 0;
    struct WindowSize
    {
        int width = 0, height = 0;
    } savedWindowedSize;
    std::unique_ptr<FullScreenWindow> fullScreenWindow;
    juce::TextButton exitButton { "EXIT" };

    // The header positions that depend on the logo's measured width.
    struct HeaderMetrics
    {
        float blockW = 0, productW = 0, procW = 0, captionHeight = 0;
        int L = 0, D = 0, presetW = 0, U = 0;
    };
    static HeaderMetrics measureHeader();

private:
    void setSizeKeepingPosition (int w, int h);
    void setZoomCaption (double zoom);
    void storeTrackedZoom (double zoom);
    void switchOffListenParameters();
    void unshrink();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringChainEditor)
};
