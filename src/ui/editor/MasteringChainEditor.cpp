/*
 * Builds, lays out, zooms, themes and tears down the plugin's editor window. The constructor ties
 * each control to a processor parameter, a shared flag or a member function, and starts the timers
 * last. Controls sit in one content component laid out in fixed design coordinates; a resize
 * changes only the scale transform on it, so zoom is the editor's width divided by the design
 * width. Zoom, theme, logo tint, snapshot slots and listen flags live in the processor and outlast
 * the editor, so the constructor reads them back and the destructor switches the listen flags off.
 * Sizes set through the guarded paths raise sizingInProgress, which stops resized() from storing
 * them as the user's zoom.
 */
#include "ui/editor/MasteringChainEditor.h"
#include "ui/editor/EditorPaint.h"
#include "ui/editor/UndoHistoryState.h"

#include "diagnostics/ClickRepair.h"
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "processor/SnapshotSlots.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/DisplayChoice.h"
#include "ui/presets/PresetFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Rounds halves away from zero.
int roundAway (double v)
{
    // 87.5 becomes 88 and -2.5 becomes -3, whatever the current floating-point rounding mode.
    // Window sizes and the zoom caption go through here, so equal zooms give equal pixels.
    return (int) std::lround (v);
}

using namespace editorpaint;

// The shared default look-and-feel: made by the first editor and never deleted, so that windows
// outside an editor (menus, alert windows) keep the program's look.
MasteringLookAndFeel* sharedDefaultLookAndFeel = nullptr;
} // namespace

// Hands out one process-wide set of replaceable sources for time, displays and mouse state. The
// constructor takes its functions from here, and an entry left empty falls back to the real JUCE
// call, so replacements must be in place before an editor is made.
MasteringChainEditor::Environment& MasteringChainEditor::environmentForNewEditors()
{
    static Environment environment;
    return environment;
}

//==================================================================================================
// Nested classes.

MasteringChainEditor::EditorContent::EditorContent (MasteringChainEditor& e) : editor (&e)
{
    // The container lets clicks between its controls fall through to whatever lies behind it,
    // while its children still receive theirs.
    setInterceptsMouseClicks (false, true);
}


void MasteringChainEditor::EditorContent::resized()
{
    // Runs only when the content's own size changes. resized() gives it the same design size each
    // time, so after the first layout a window resize changes the transform and does not come
    // through here.
    editor->layoutHeader();
}

MasteringChainEditor::InputBlocker::InputBlocker()
{
    // Swallows clicks itself and passes none to children, so while visible it shields the controls
    // it covers.
    setInterceptsMouseClicks (true, false);
    setAlwaysOnTop (true);
}

MasteringChainEditor::InputBlocker::~InputBlocker()
{
    stopTimer();
}

// Shows the shield during offline rendering and while the host records. The offline case is tested
// first and returns, so the recording flag cannot hide the shield during a render. When the render
// ends without recording, the next tick finds recording false but the shield visible, and hides
// it.
void MasteringChainEditor::InputBlocker::timerCallback()
{
    if (processor == nullptr)
        return;

    if (processor->isNonRealtime())
    {
        if (! isVisible())
            setVisible (true);
        // Repeated on each tick of a render, so that a component raised since the last tick does
        // not stay above the shield. The argument false leaves keyboard focus where it is.
        toFront (false);
        return;
    }

    const bool recording = processor->hostRecording.load();
    if (recording != isVisible())
    {
        setVisible (recording);
        if (recording)
            toFront (false);
    }
}


void MasteringChainEditor::UnshrinkTimer::timerCallback()
{
    // Fires once per start, because unshrink() stops this timer as its first step.
    editor->unshrink();
}

//==================================================================================================
// Construction.

MasteringChainEditor::MasteringChainEditor (MasteringChainProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      analyser (p, p.apvts),
      eqPanel (p.apvts),
      compPanel (p.apvts),
      satPanel (p.apvts),
      deEsserPanel (p.apvts),
      widePanel (p.apvts),
      limiterPanel (p.apvts),
      imageView (p, p.apvts)
{
    // Each source is copied into the editor here, with the real JUCE call used where the
    // environment gives none. The rest of the constructor relies on them: effectiveZoom() below
    // already asks displayList for the screens.
    const auto& environment = environmentForNewEditors();
    clock = environment.clock ? environment.clock : [] { return juce::Time::getMillisecondCounterHiRes(); };
    displayList = environment.displays ? environment.displays
                                       : [] { return juce::Desktop::getInstance().getDisplays().displays; };
    mouseButtonDown = environment.mouseButtonDown
                          ? environment.mouseButtonDown
                          : [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown(); };
    modalComponentCount = environment.modalComponentCount
                              ? environment.modalComponentCount
                              : [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); };
    mouseHover = environment.mouseHover ? environment.mouseHover : [] {
        // The position is a round trip to the display server: asked only while the pointer is over
        // one of the process's windows (the component under it is known without one).
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        auto* under = source.getComponentUnderMouse();
        return MouseHover { under, under != nullptr ? source.getScreenPosition() : juce::Point<float>() };
    };
    mouseScreenPosition = environment.mousePosition
                              ? environment.mousePosition
                              : [] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); };

    presetContext.processor = &processor;
    {
        const auto presets = getPresetsFolder();
        if (! presets.isDirectory())
            presets.createDirectory(); // a failure leaves the folder missing; presets are then not found
    }

    corrButton.setName ("image");
    corrButton.setClickingTogglesState (true);
    matchButton.setClickingTogglesState (true);

    // Look-and-feel and the editor pointer.
    setLookAndFeel (&lookAndFeel);
    // The newest editor takes this pointer over. The destructor clears it only if it still points
    // to the editor being closed.
    currentEditor = this;
    if (sharedDefaultLookAndFeel == nullptr)
        sharedDefaultLookAndFeel = new MasteringLookAndFeel();
    // The default is the shared object and not the lookAndFeel member, because the member dies
    // with this editor while menus and alert windows may still use the default.
    juce::LookAndFeel::setDefaultLookAndFeel (sharedDefaultLookAndFeel);

    // Window limits.
    setResizable (true, true);
    // The limits come before the ratio because they also make sure a constrainer exists. The fixed
    // ratio is what lets resized() work out the zoom from the width alone.
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (aspectRatio);

    addAndMakeVisible (content);

    exitButton.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
    // Only the colour on the line above depends on the theme; applyTheme() sets it again when the
    // theme changes.
    exitButton.getProperties().set (ButtonStyleProperties::bigCaption, true);
    exitButton.onClick = [this] { exitFullScreen(); };
    addChildComponent (exitButton);

    // Initial size.
    {
        // The first setSize() runs resized() at once, which installs the click hooks and makes the
        // first layout. The flag is raised around it so that this size is not taken for a zoom
        // chosen by the user. Its old value is restored rather than cleared, so an enclosing
        // guarded resize would stay guarded.
        const double z = effectiveZoom();
        const bool saved = sizingInProgress;
        sizingInProgress = true;
        setSize (roundAway (designWidth * z), roundAway (designHeight * z));
        sizingInProgress = saved;
    }

    // One check, 400 ms after construction, of whether the window still has a usable width; see
    // unshrink().
    unshrinkTimer.startTimer (400);
    seenStateRestoreCount = processor.stateRestoreCount.load();

    // Meter roles.
    for (auto* m : { &meterInL, &meterInR })
    {
        m->isInputMeter = true;
        m->hasScaleStrip = true;
        m->darkLampFace = false;
        m->onWheel = [this] (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) { forwardMeterWheel (e, w); };
    }
    for (auto* m : { &meterOutL, &meterOutR })
    {
        m->hasClipLamp = true;
        m->hasScaleStrip = true;
    }
    for (auto* m : { &meterInL, &meterOutL })
    {
        m->channelIndex = 0;
        m->scaleAtRight = false;
    }
    for (auto* m : { &meterInR, &meterOutR })
    {
        m->channelIndex = 1;
        m->scaleAtRight = true;
    }

    for (auto* m : { &meterInL, &meterInR, &meterOutL, &meterOutR })
        content.addAndMakeVisible (*m);
    // Both meters of a pair report to the same function, so zooming either one moves its partner
    // too. The first argument picks the pair: true for input, false for output.
    for (auto* m : { &meterInL, &meterInR })
    {
        m->onZoomChanged = [this] (float z) { setMeterPairZoom (true, z); };
        m->onDoubleClick = [this] { setMeterPairZoom (true, 1.0f); };
    }
    for (auto* m : { &meterOutL, &meterOutR })
        m->onZoomChanged = [this] (float z) { setMeterPairZoom (false, z); };

    // Gauges.
    for (auto* m : { &meterInL, &meterInR, &meterOutL, &meterOutR })
        gaugeService.gauges.push_back (m);
    for (auto* m : { &meterInL, &meterInR })
    {
        // The input fader is laid out on top of both input meters, so each meter is given the
        // fader and a hash of its state to notice when what covers it has changed.
        m->overlayHashTarget = &inputFader;
        m->overlayStateHash = [this] { return inputFaderStateHash(); };
    }
    for (auto* strip : { &eqPanel.trimStrip, &compPanel.trimStrip, &satPanel.trimStrip, &deEsserPanel.trimStrip })
    {
        gaugeService.gauges.push_back (strip);
        strip->gpuAllowed = makeGaugeGpuPredicate (*strip);
    }
    gaugeService.gauges.push_back (&compPanel.grGauge);
    compPanel.grGauge.gpuAllowed = makeGaugeGpuPredicate (compPanel.grGauge);
    gaugeService.gauges.push_back (&limiterPanel.grBar);
    limiterPanel.grBar.gpuAllowed = [this] { return limiterGaugeGpuAllowed(); };
    gaugeService.gauges.push_back (&satPanel.meterGauge);
    satPanel.meterGauge.gpuAllowed = makeGaugeGpuPredicate (satPanel.meterGauge);

    // These hooks reach back into the editor: the service runs the pre-pass through the first and
    // reads its result, prePassState.settled, through the second.
    gaugeService.prePass = [this] { gaugePrePass(); };
    gaugeService.inputsSettled = [this] { return prePassState.settled; };

    // Tips line: shown unless tips.txt beside the settings says "off".
    analyser.setTipsVisible (! kestal::tips::fileHidesTips (getEqThreadsFile().getSiblingFile ("tips.txt")));
    analyser.onTipsToggled = [this] (bool on) { setTipsVisible (on); };
    widePanel.bypassButton.shiftClick = [this] { toggleBypassSolo (4); };
    limiterPanel.bypassButton.shiftClick = [this] { toggleBypassSolo (5); };
    imageView.onTipsPillClicked = [this] { toggleTipsFromImageView(); };

    assignTipKeys();

    // Meter RESET buttons.
    for (auto* m : { &meterOutL, &meterOutR })
        m->onDoubleClick = [this] { setMeterPairZoom (false, 1.0f); };
    inputMeterReset.onClick = [this] { setMeterPairZoom (true, 1.0f); };
    // This button also restarts the loudness measurement. A double click on an output meter, set
    // just above, only returns the zoom to 1.
    outputMeterReset.onClick = [this] {
        setMeterPairZoom (false, 1.0f);
        resetLoudnessMeasurement();
    };
    for (auto* b : { &inputMeterReset, &outputMeterReset })
    {
        b->getProperties().remove (ButtonStyleProperties::noBg);
        b->getProperties().set (ButtonStyleProperties::meterGlass, true);
        b->getProperties().set (ButtonStyleProperties::brightGlyph, true);
        content.addAndMakeVisible (*b);
    }

    // Meter zoom read-outs and buttons.
    for (auto* l : { &inputZoomReadout, &outputZoomReadout })
    {
        l->setJustificationType (juce::Justification::centred);
        l->setFont (juce::Font (10.0f, juce::Font::bold));
        l->setColour (juce::Label::textColourId, paletteSlot (slotText));
        l->setInterceptsMouseClicks (false, false);
        content.addAndMakeVisible (*l);
    }
    // The two factors are reciprocals, 0.8 x 1.25 = 1, so one step in and one step out cancel. A
    // change to one needs the matching change to the other.
    inputZoomIn.onClick = [this] { stepMeterPairZoom (true, 0.8f); };
    inputZoomOut.onClick = [this] { stepMeterPairZoom (true, 1.25f); };
    outputZoomIn.onClick = [this] { stepMeterPairZoom (false, 0.8f); };
    outputZoomOut.onClick = [this] { stepMeterPairZoom (false, 1.25f); };
    for (auto* b : { &inputZoomIn, &inputZoomOut, &outputZoomIn, &outputZoomOut })
    {
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        b->getProperties().set (ButtonStyleProperties::brightGlyph, true);
        content.addAndMakeVisible (*b);
    }

    addMeterCaption (inputCaption, "INPUT");
    addMeterCaption (outputCaption, "OUTPUT");

    // Input fader.
    inputFader.setSliderStyle (juce::Slider::LinearVertical);
    inputFader.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    inputFader.setColour (juce::Slider::rotarySliderFillColourId, themedColour (juce::Colour (0xff00ccee)));
    inputFader.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    // The value popup appears while dragging, not on hover, and is made a child of this editor
    // instead of a separate desktop window.
    inputFader.setPopupDisplayEnabled (true, false, this, 2000);

    inputFaderReadout.setText ("0.0", juce::dontSendNotification);
    inputFaderReadout.setJustificationType (juce::Justification::centred);
    inputFaderReadout.setFont (juce::Font (8.0f, juce::Font::bold));
    inputFaderReadout.setColour (juce::Label::textColourId, themedColour (juce::Colour (0xff00ccee)).withAlpha ((juce::uint8) 0xd8));

    // The attachment keeps the slider and the parameter in step in both directions. It must be
    // destroyed before the slider and the parameter tree it refers to.
    inputFaderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, "in_gain", inputFader);
    inputFader.onValueChange = [this] { updateInputFaderReadout(); };
    content.addAndMakeVisible (inputFader);
    content.addAndMakeVisible (inputFaderReadout);

    dcCutButton.setClickingTogglesState (true);
    dcCutButton.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (0xff00ccee)).withAlpha ((juce::uint8) 0x37));
    dcCutAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "dc_cut", dcCutButton);
    content.addAndMakeVisible (dcCutButton);

    // Band memories and the analyser's, SAT panel's and image view's callbacks.
    eqPanel.gainMemory = processor.eqGainMemory;
    eqPanel.partialAmountMemory = processor.eqPartialAmountMemory;
    analyser.onEqDragListen = [this] (int code) { eqNodeListen (code); };
    analyser.onEqDragListenEnd = [this] { endEqNodeListen(); };
    analyser.onDeDragListen = [this] (bool on, int band) { deHandleListen (on, band); };
    analyser.onCompDragListen = [this] (bool on, int filter) { compHandleListen (on, filter); };
    analyser.onSatDragListen = [this] (bool on) { satHandleListen (on); };
    analyser.onWideDragListen = [this] (bool on, bool wingBand) { wideHandleListen (on, wingBand); };
    // One handler serves both the SAT panel and the analyser's own drags. The flag is set before
    // the repaint request, so the next paint sees the new value; relaxed order is enough because
    // no other data is published with it.
    const auto highlightAnalyser = [this] (bool on) {
        analyser.emphasisOverlay.store (on, std::memory_order_relaxed);
        analyser.repaint();
    };
    satPanel.onEmphasisDrag = highlightAnalyser;
    analyser.onDragHighlight = highlightAnalyser;
    imageView.onBandHandleDrag = [this] (bool on, bool wingBand) { wideHandleListen (on, wingBand); };

    content.addAndMakeVisible (analyser);
    content.addAndMakeVisible (widePanel);
    content.addAndMakeVisible (limiterPanel);
    content.addAndMakeVisible (matchPanel);
    matchPanel.onResetMeasurement = [this] { resetLoudnessMeasurement(); };
    matchPanel.onApplyTarget = [this] (float deltaDb) { applyLoudnessTarget (deltaDb); };

    // Stored view state and its write-back callbacks.
    applyStoredViewState();
    limiterPanel.onHistoryModeChanged = [this] { storeHistoryMode(); };
    matchPanel.onLoudnessEnabledChanged = [this] (bool on) { loudnessDisplaySwitched (on); };
    matchPanel.onSettingsChanged = [this] { storeLoudnessPanelSettings(); };
    analyser.onSettingsChanged = [this] { storeAnalyserSettings(); };
    analyser.getStartupViewDefault = [this] (int index, int fallback) { return readStartupViewState (index, fallback); };
    analyser.loadViewState = [this] (FFTMeterComponent::ViewState& view) { return loadStoredAnalyserView (view); };
    analyser.onSaveViewState = [this] (const FFTMeterComponent::ViewState& view) { saveViewAsStartupDefault (view); };
    analyser.onClearViewState = [this] { clearViewStartupDefault(); };
    applyStartupAnalyserView();
    imageView.onViewOptionsChanged = [this] { storeImageViewSettings(); };

    // Added hidden, and in the same rectangle as the analyser; setImageViewShown() is reached from
    // the wide panel's toggle and from the image button.
    content.addChildComponent (imageView);
    widePanel.onViewToggle = [this] (bool on) { setImageViewShown (on); };
    // The band flags are masked with the active flag, so switching off clears the lot: active
    // false with wingShare true stores false three times. No band choice is left behind for the
    // next audition.
    widePanel.onSoloAudition = [this] (bool active, bool wingShare, bool monoFade) {
        processor.wideAudition.auditionOn.store (active);
        processor.wideAudition.auditionBand1.store (active && wingShare);
        processor.wideAudition.auditionBand2.store (active && monoFade);
    };
    corrButton.onClick = [this] { setImageViewShown (corrButton.getToggleState()); };
    content.addAndMakeVisible (corrButton);

    // Chain strip.
    unitPanels = { &eqPanel, &compPanel, &satPanel, &deEsserPanel };
    buildChainSections();

    // The panels' listen callbacks.
    satPanel.onListenChanged = [this] (bool on) { processor.satAuditionFlag.store (on); };
    deEsserPanel.onListenBand = [this] (int band) { processor.deAuditionBand.store (band); };
    eqPanel.listenCallback = [this] (int code) { processor.eqAuditionTarget.store (code); };
    // When listening starts, the filter is stored before the flag, so a thread that sees the flag
    // on also finds the new filter. Reversing the two could let one audio block use the previous
    // filter.
    compPanel.onListen = [this] (bool on, int filter) {
        processor.compAuditionMode.store (on ? filter : 0);
        processor.compAuditionFlag.store (on);
    };

    // A listen left on by an earlier editor is switched off.
    switchOffListenParameters();

    powerButton.setTooltip (juce::String::fromUTF8 ("Master power \xe2\x80\x94 turns the whole plugin on / off"));
    powerButton.setClickingTogglesState (true);
    powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "master_power", powerButton);
    // The attachment above changes the parameter; this handler only redraws the editor for the new
    // power state.
    powerButton.onClick = [this] { repaint(); };

    // Starts hidden. The processor pointer is set before the timer starts, and the callback then
    // decides about ten times a second whether the shield is needed.
    addChildComponent (inputBlocker);
    inputBlocker.processor = &processor;
    inputBlocker.startTimer (100);

    content.addAndMakeVisible (powerButton);
    matchButton.setTooltip ("Unity gain - A/B at the input's perceived loudness (K-weighted)");
    matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "match_en", matchButton);
    content.addAndMakeVisible (matchButton);

    refreshPresetCaption();
    presetButton.onClick = [this] { showPresetMenu(); };
    content.addAndMakeVisible (presetButton);

    // Snapshot slots.
    bool slotAEmpty = false;
    {
        const juce::ScopedLock sl (processor.slotLock);
        slotAEmpty = ! processor.snapshotSlots[0].hasData;
    }
    if (slotAEmpty)
        captureSlot (processor, 0);
    {
        const juce::ScopedLock sl (processor.slotLock);
        // The stored number is clamped to 0..3 because it selects one of four buttons. The undo
        // history's idea of the active slot is set under the same lock, so the two agree when the
        // editor opens.
        activeSlot = std::clamp (processor.activeSnapshot.load(), 0, 3);
        processor.undoActiveSlot = activeSlot;
    }

    const char* slotLetters[] = { "A", "B", "C", "D" };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = slotButtons[(size_t) i];
        if (b.getButtonText() != slotLetters[i])
        {
            b.setButtonText (slotLetters[i]);
            b.repaint();
        }
        // A click must not flip the lit state by itself: clicking the active slot would otherwise
        // turn it dark. The state is set from activeSlot, here without a notification.
        b.setClickingTogglesState (false);
        b.getProperties().set (ButtonStyleProperties::noUline, true);
        b.setToggleState (i == activeSlot, juce::dontSendNotification);
        b.onClick = [this, i] { switchSnapshot (i); };
        content.addAndMakeVisible (b);
    }

    copyButton.setClickingTogglesState (true);
    copyButton.onClick = [this] {
        copyArmed = copyButton.getToggleState();
        repaint();
    };
    content.addAndMakeVisible (copyButton);
    allResetButton.onClick = [this] { allDisplayReset(); };
    allResetButton.setTooltip ("Reset all display scales (FFT, comp, limiter, IN/OUT meters)");
    content.addAndMakeVisible (allResetButton);

    // Undo and redo.
    undoButton.onClick = [this] { stepUndoHistory (-1); };
    redoButton.onClick = [this] { stepUndoHistory (1); };
    {
        // The two enabled states and the counter come from a single reading of the history, so
        // they cannot disagree with each other.
        const auto history = UndoHistoryState::read (processor);
        undoButton.setEnabled (history.canUndo());
        redoButton.setEnabled (history.canRedo());
        content.addAndMakeVisible (undoButton);
        content.addAndMakeVisible (redoButton);
        content.addAndMakeVisible (historyCount);
        history.showIn (historyCount);
    }

    {
        // Remembers the order on show, so that a later change of the processor's chain order can
        // be told from the one already displayed.
        const auto order = processor.effectiveChainOrder();
        for (size_t i = 0; i < 4; ++i)
            shownChainOrder[i] = order[i];
    }

    if (zoomButton.getButtonText() != "100 %")
    {
        zoomButton.setButtonText ("100 %");
        zoomButton.repaint();
    }
    zoomButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    zoomButton.onClick = [this] { showZoomMenu(); };
    content.addAndMakeVisible (zoomButton);

    // Theme chooser: item id = theme + 1.
    skinCombo.addItem ("Vivid", themeVivid + 1);
    skinCombo.addItem ("Patina", themePatina + 1);
    skinCombo.addItem ("Ink", themeInk + 1);
    skinCombo.addItem ("Minimal", themeMinimal + 1);
    skinCombo.addItem ("Duo", themeDuo + 1);
    skinCombo.addItem ("Mono", themeMono + 1);
    markStartupTheme();
    // A stored theme outside the table is clamped before it is used as an index. The selection is
    // made silently and before onChange is set, so opening the editor does not count as the user
    // choosing a theme.
    const int theme = std::clamp (processor.uiThemeId.load(), 0, numThemes - 1);
    skinCombo.setSelectedId (theme + 1, juce::dontSendNotification);
    skinCombo.onChange = [this] { onSkinChosen(); };
    // Passing false keeps the processor's stored theme untouched; the value came from there.
    applyTheme (theme, false);
    skinCombo.setColour (juce::ComboBox::backgroundColourId, paletteSlot (slotControlPlate));
    skinCombo.setColour (juce::ComboBox::textColourId, paletteSlot (slotText));
    skinCombo.setColour (juce::ComboBox::outlineColourId, paletteSlot (slotOutline));
    content.addAndMakeVisible (skinCombo);

    // Output meter scale.
    outputScale = std::clamp (processor.outputKMode.load(), 0, 5);
    refreshScaleCaption();
    for (auto* m : { &meterOutL, &meterOutR, &meterInL, &meterInR })
    {
        m->scaleIndex = outputScale.load();
        if (! m->active.load())
            m->repaint();
    }
    scaleButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    scaleButton.onClick = [this] { showKModeMenu(); };
    content.addAndMakeVisible (scaleButton);

    // Logo buttons: invisible faces over the logo.
    for (auto* b : { &aboutButton, &logoButton })
    {
        b->getProperties().set (ButtonStyleProperties::noBg, true);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
    aboutButton.onClick = [this] { showAboutBox(); };
    content.addAndMakeVisible (aboutButton);
    // Taking the processor's value now means applyZoom() finds no difference at the end of
    // construction and asks for no extra logo repaint.
    logoTint = std::clamp (processor.kestalTint.load(), 0, 2);
    logoButton.onClick = [this] { cycleLogoTint(); };
    content.addAndMakeVisible (logoButton);

    settingsButton.setButtonText ("SETTINGS");
    settingsButton.onClick = [this] { showSettingsDialog(); };
    content.addAndMakeVisible (settingsButton);

    // The first layout ran inside setSize() near the top, before the chain sections were built.
    // The content's size has not changed since, so nothing else would trigger a second pass, and
    // the sections would stay without bounds.
    layoutHeader();

    // Finishing passes over the component tree.
    bufferControlsToImages();
    limiterPanel.isStateBeingApplied = [this] { return isApplyingState(); };
    armSliderFineDrag();

    // While this count is 1 or more, resized() stores no zoom. Sizes the host imposes just after
    // opening therefore do not replace the user's saved zoom.
    zoomSettleCountdown = 12;
    applyZoom();

    // Both periodic sources start last, since their callbacks use controls, callbacks and state
    // set up throughout the constructor.
    startTimer (editorTickMs);
    vblank = juce::VBlankAttachment (this, [this] { vblankRefresh(); });
}

//==================================================================================================
// Shutdown.

MasteringChainEditor::~MasteringChainEditor()
{
    // Must come first: the service holds raw pointers to gauges that die with this editor. The
    // clock is read afterwards, so the close time recorded below does not include this stop.
    gaugeService.stop();
    const double t0 = clock();

    // The hooks are installed by the first resized(), so the flag tells whether there is anything
    // to remove.
    if (clickHooksInstalled)
    {
        removeMouseListener (&clickSpy);
        removeClickHooks (this);
    }

    processor.stopMainQueueProbe();

    // Full screen is left while the content and the exit button still exist, and before the shared
    // content pointer is cleared.
    if (fullScreenActive)
        exitFullScreen();

    // Another editor's pointers stay theirs.
    if (fullScreenContent == &content)
        fullScreenContent = nullptr;
    if (currentEditor == this)
        currentEditor = nullptr;

    stopTimer();

    // Open dialogs go before the views their hooks reach.
    settingsDialog.reset();
    aboutOverlay.reset();

    // These flags belong to the processor and would outlive the window, leaving a soloed band or
    // filter in the sound with no control open to end it. The comp flag goes off before its mode
    // is reset, the mirror of the order used when listening starts.
    processor.satAuditionFlag.store (false);
    processor.wideAudition.auditionOn.store (false);
    processor.wideAudition.auditionBand1.store (false);
    processor.wideAudition.auditionBand2.store (false);
    processor.compAuditionFlag.store (false);
    processor.compAuditionMode.store (0);

    switchOffListenParameters();

    // The lookAndFeel member is about to be destroyed, and JUCE requires that no component still
    // refers to it by then.
    setLookAndFeel (nullptr);

    const double dt = clock() - t0;
    // The last and the worst close times are kept in the processor, so they can be compared across
    // editors. Only a close slower than 100 ms is written to the log, with the GPU figures that
    // may explain it.
    processor.editorCloseLastMs.store (dt);
    if (dt > processor.editorCloseWorstMs.load())
        processor.editorCloseWorstMs.store (dt);
    if (dt > 100.0)
        appendDebugLog ("editor close took " + juce::String (dt, 1) + " ms (GPU hand-off "
                        + juce::String (processor.gpuHandoffStats.lastHandoffMs.load (std::memory_order_relaxed), 1)
                        + " / GPU release "
                        + juce::String (processor.gpuHandoffStats.lastDetachMs.load (std::memory_order_relaxed), 1)
                        + " / attaches "
                        + juce::String (processor.gpuHandoffStats.attachCount.load (std::memory_order_relaxed)) + ")");
}

// Reads each parameter's plain value and sends a change only if it is on, so opening or closing an
// editor with listening already off causes no host notification. The 0 sent is in the normalised
// 0..1 range and means the parameter's lowest value. An id that is not found is skipped.
void MasteringChainEditor::switchOffListenParameters()
{
    for (const char* id : { "eq_listen", "de_listen" })
    {
        auto* param = processor.apvts.getParameter (id);
        auto* value = processor.apvts.getRawParameterValue (id);
        if (param != nullptr && value != nullptr && value->load() > 0.5f)
            param->setValueNotifyingHost (0.0f);
    }
}

//==================================================================================================
// Painting, mouse and timer.

void MasteringChainEditor::mouseUp (const juce::MouseEvent&)
{
    // In full screen, a click that reaches the editor itself leaves that mode; outside it, the
    // click does nothing here.
    if (fullScreenActive)
        exitFullScreen();
}

// Measures the display's refresh interval and decides which work this refresh carries. The average
// moves a quarter of the way to each new gap: after a steady 16.7 ms, one gap of 33.4 ms raises it
// to about 20.9 ms. Gaps of 500 ms or more, such as after the window was hidden, are left out so
// they do not distort it.
void MasteringChainEditor::vblankRefresh()
{
    const double now = clock();
    const double dt = now - lastVBlankMs;
    if (dt > 0.0 && dt < 500.0)
        vblankIntervalMs += (dt - vblankIntervalMs) * 0.25;
    lastVBlankMs = now;

    // A display of about 55.6 Hz or faster runs the editor's tick (the refresh among its steps).
    if (vblankIntervalMs <= 18.000000000000004 && now - lastEditorTickMs >= (double) editorTickMs)
    {
        // Lets timerCallback() tell this call from one made by the timer; it is cleared again as
        // soon as the call returns.
        tickFromVBlank = true;
        timerCallback();
        tickFromVBlank = false;
        return;
    }
    if (now - lastDisplayUpdateMs >= refreshIntervalMs)
        updateDisplays();
}

bool MasteringChainEditor::isApplyingState() const
{
    // The processor keeps a depth and not a yes/no flag, so nested state changes count as one
    // until the outermost has finished.
    return processor.applyingStateDepth.load() > 0;
}

//==================================================================================================
// Layout and zoom.

double MasteringChainEditor::getDisplayFitScale() const
{
    const auto displays = displayList();
    if (displays.isEmpty())
        return 2.0;

    const juce::Displays::Display* chosen = nullptr;
    // Screen bounds mean something only once the editor has a native window. Before that, as
    // during construction, the main or first display is used.
    if (getPeer() != nullptr)
        chosen = displayHoldingMost (displays, getScreenBounds(), OnEqualAreas::last, true);
    if (chosen == nullptr)
        chosen = &mainOrFirstDisplay (displays);

    const auto user = chosen->userArea;
    // The margins leave room around the editor: a user area of 1920 by 1040 counts as 1880 by 928.
    // Dividing by the design size gives two ratios, and the smaller one wins so that both
    // directions fit.
    const double fit = std::min ((user.getWidth() - 40) / (double) designWidth, (user.getHeight() - 112) / (double) designHeight);
    return std::clamp (fit, 0.6, 2.0);
}

double MasteringChainEditor::effectiveZoom() const
{
    // The stored zoom is first brought into the allowed range, then capped by the screen. The cap
    // comes last, so it wins even over minZoom, and the stored value is left as it was for use on
    // a larger screen.
    return std::min (std::clamp (processor.uiZoomScale.load(), minZoom, maxZoom), getDisplayFitScale());
}

// Resizes under the sizingInProgress guard so that the result is not stored as a user zoom. If a
// screen caps a stored 1.5 to 1.2, storing the 1.2 would lose the user's choice.
void MasteringChainEditor::setSizeKeepingPosition (int w, int h)
{
    if (w == getWidth() && h == getHeight())
        return;
    const bool saved = sizingInProgress;
    sizingInProgress = true;
    setBounds (getX(), getY(), w, h);
    sizingInProgress = saved;
}

void MasteringChainEditor::setZoomCaption (double zoom)
{
    // Shows whole percent, so 0.875 reads "88 %". The button is touched only when the text
    // differs, which avoids repaints during resizes too small to show.
    const auto caption = juce::String (roundAway (zoom * 100.0)) + " %";
    if (zoomButton.getButtonText() != caption)
    {
        zoomButton.setButtonText (caption);
        zoomButton.repaint();
    }
}

// Brings the window in line with the processor's stored view state: size and caption, then theme,
// then logo tint. Each part acts only on a difference, so repeated calls are cheap.
void MasteringChainEditor::applyZoom()
{
    const double z = effectiveZoom();
    setSizeKeepingPosition (roundAway (designWidth * z), roundAway (designHeight * z));
    setZoomCaption (z);

    const int theme = std::clamp (processor.uiThemeId.load(), 0, numThemes - 1);
    // The selection is changed silently, because onSkinChosen() is meant for a choice made in the
    // box and not for one read back from the processor.
    if (skinCombo.getSelectedId() != theme + 1)
        skinCombo.setSelectedId (theme + 1, juce::dontSendNotification);
    if (theme != lookAndFeel.themeIndex || theme != currentThemeIndex.load())
        applyTheme (theme, false);

    const int tint = std::clamp (processor.kestalTint.load(), 0, 2);
    if (tint != logoTint)
    {
        logoTint = tint;
        // Only the logo is redrawn. The area is rounded outwards and widened by 4 units to take in
        // soft edges, then cut to the content's bounds.
        content.repaint (logoArea.getSmallestIntegerContainer().expanded (4).getIntersection (content.getLocalBounds()));
    }
}

void MasteringChainEditor::storeTrackedZoom (double zoom)
{
    const double z = std::clamp (zoom, minZoom, maxZoom);
    // Differences under 0.0001 are ignored, so rounding noise does not mark the project as
    // changed. A real change is reported as non-parameter state, because zoom is saved with the
    // plugin but is not a parameter.
    if (std::abs (processor.uiZoomScale.load() - z) >= 0.0001)
    {
        processor.uiZoomScale.store (z);
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    }
}

void MasteringChainEditor::resized()
{
    // Done ahead of the full-screen return below, so the shield covers the whole editor in either
    // mode.
    inputBlocker.setBounds (getLocalBounds());
    inputBlocker.toFront (false);

    if (! clickHooksInstalled)
    {
        clickHooksInstalled = true;
        addMouseListener (&clickSpy, true);
        installClickHooks (this, [this] { clickSubstitute(); });
    }

    processor.markEditorStage (MasteringChainProcessor::stageResized);

    // In full screen the editor's own width says nothing about the zoom, so the content's bounds,
    // transform and stored zoom are left alone.
    if (fullScreenActive)
        return;

    const double zoom = getWidth() / (double) designWidth;
    // Three conditions must hold before a width counts as the user's zoom: tracking is on, the
    // resize did not come from a guarded call, and the settling count after opening has run out.
    if (zoomTracking && ! sizingInProgress && zoomSettleCountdown < 1)
        storeTrackedZoom (zoom);

    // The content keeps its design size whatever the window measures; the transform does the
    // scaling. Positions in layoutHeader() are therefore design units, not screen pixels.
    content.setBounds (0, 0, designWidth, designHeight);
    content.setTransform (juce::AffineTransform::scale ((float) zoom));

    setZoomCaption (zoom);

    if (aboutOverlay != nullptr)
        aboutOverlay->setBounds (getLocalBounds());
}

// Corrects an editor that ended up too narrow or too wide for its screen. Widths from 1048 up to
// the screen's fitting width plus 8 pixels are accepted; outside that range the editor goes back
// to its effective zoom at the same position.
void MasteringChainEditor::unshrink()
{
    unshrinkTimer.stopTimer();
    if (fullScreenActive)
        return;

    const int w = getWidth();
    if (w >= 1048 && w <= roundAway (designWidth * getDisplayFitScale()) + 8)
        return;

    const double z = effectiveZoom();
    setBounds (getX(), getY(), roundAway (designWidth * z), roundAway (designHeight * z));
}

// Works out the header's text-dependent widths from the logo and caption fonts, so layoutHeader()
// can place the buttons after the lettering whatever width the fonts give.
MasteringChainEditor::HeaderMetrics MasteringChainEditor::measureHeader()
{
    HeaderMetrics m;
    const float S = 18.02f;

    const auto maker = logoFont (S);
    const auto sub = logoFont (0.45f * S);
    // The two lines of this block are stacked, so its width is that of the wider one.
    m.blockW = std::max (trackedWidth (maker, "ZEVO", 0.22f * S), trackedWidth (sub, "AUDIO", 0.34f * 0.45f * S));

    const auto product = logoFont (2.0f * S);
    m.productW = trackedWidth (product, "KESTAL", 0.17f * product.getHeight());

    // The factors come to 0.2652 of the product font's height: 36.04 gives a caption of about
    // 9.56. layoutHeader() hands the same height to the SETTINGS button so the captions match.
    m.captionHeight = 1.02f * 0.5f * 0.52f * product.getHeight();
    m.procW = uiFont (true, m.captionHeight).getStringWidthFloat ("PROCESSOR");

    m.L = (int) std::trunc (m.blockW + 48.0f + m.productW + 12.0f + (m.procW + 4.0f) + 12.0f);
    // D is the room from the end of the logo to x = 995, where the reset-all button starts.
    m.D = 995 - m.L;
    // The preset button takes what the other controls leave, between 140 and 190, and half of any
    // remaining room moves the group right. With D = 660 it is 152 wide and U = L + 211; with D =
    // 800 it is 190 wide, 102 units are left over, and U = L + 262.
    m.presetW = m.D >= 648 ? std::min (m.D - 508, 190) : 140;
    m.U = m.L + 211 + std::max (0, (m.D - m.presetW - 508) / 2);
    return m;
}

void MasteringChainEditor::layoutHeader()
{
    // applyZoom() also uses this rectangle, to limit the repaint after a tint change.
    logoArea = { 5.0f, 2.5f, 310.0f, 34.0f };
    const auto m = measureHeader();
    const int L = m.L, U = m.U, presetW = m.presetW;

    aboutButton.setBounds (roundEven (logoArea.getX() + 10.0f), roundEven (2.5), roundEven (m.blockW + 8.0f), 34);
    logoButton.setBounds (roundEven (m.blockW + 48.0f), 2, roundEven (m.productW + 6.0f), 34);

    // Fixed header controls first: the computed ones read their places.
    zoomButton.setBounds (1253, 9, 60, 24);
    skinCombo.setBounds (1175, 9, 72, 24);
    redoButton.setBounds (1141, 7, 28, 28);
    historyCount.setBounds (1113, 7, 26, 28);
    undoButton.setBounds (1083, 7, 28, 28);
    allResetButton.setBounds (995, 7, 80, 28);

    powerButton.setBounds (U - 29, 10, 21, 21);
    matchButton.setBounds (U - 139, 9, 102, 24);
    // The settings button fills the gap before the match button, within 62 to 92. With U - L = 211
    // the sum gives 58, so 62 is used and 10 units stay free before the match button; with U - L =
    // 262 it gives 109, cut to 92.
    int settingsW = U - L - 153;
    if (settingsW > 92)
        settingsW = 92;
    else if (settingsW < 63)
        settingsW = 62;
    settingsButton.setBounds (L, 9, settingsW, 24);
    // Fonts seldom change between layouts, so the property is rewritten and the button repainted
    // only when the height moves by more than 0.01.
    if (std::abs (settingsCaptionHeight - m.captionHeight) > 0.01f)
    {
        settingsCaptionHeight = m.captionHeight;
        settingsButton.getProperties().set (ButtonStyleProperties::captionHeight, m.captionHeight);
        settingsButton.repaint();
    }
    presetButton.setBounds (U, 7, presetW, 28);
    for (int i = 0; i < 4; ++i)
        slotButtons[(size_t) i].setBounds (U + presetW + 8 + 31 * i, 7, 28, 28);
    copyButton.setBounds (U + presetW + 132, 7, 52, 28);
    corrButton.setBounds (U + presetW + 192, 7, 92, 28);

    // Input side.
    inputCaption.setBounds (0, 816, 74, 16);
    // The input meters start 10 units lower than the output ones, at 78 against 68, to make room
    // for the fader's read-out; both sides end at 816.
    meterInL.setBounds (6, 78, 31, 738);
    meterInR.setBounds (37, 78, 31, 738);
    inputFaderReadout.setBounds (6, 68, 62, 10);
    // The reset and zoom controls lie inside the meters' area. They show in front because the
    // constructor adds them to the content after the meters, so that order matters.
    inputMeterReset.setBounds (6, 792, 62, 13);
    inputZoomOut.setBounds (6, 774, 16, 14);
    inputZoomIn.setBounds (52, 774, 16, 14);
    inputZoomReadout.setBounds (22, 774, 30, 14);
    inputFader.setBounds (16, 201, 42, 492);
    dcCutButton.setBounds (7, 46, 60, 17);

    // Output side.
    outputCaption.setBounds (1246, 816, 74, 16);
    scaleButton.setBounds (1253, 46, 60, 17);
    meterOutL.setBounds (1252, 68, 31, 748);
    meterOutR.setBounds (1283, 68, 31, 748);
    outputMeterReset.setBounds (1252, 792, 62, 13);
    outputZoomOut.setBounds (1252, 774, 16, 14);
    outputZoomIn.setBounds (1298, 774, 16, 14);
    outputZoomReadout.setBounds (1268, 774, 30, 14);

    // Views.
    analyser.setBounds (74, 42, 1172, 335);
    imageView.setBounds (74, 42, 1172, 335);
    chainArea = { 74, 377, 1172, 290 };
    // Four sections of 293 fill the 1172 units of the chain area exactly. An empty entry is
    // skipped, as in the layout that runs before the sections are built.
    const int slotX[] = { 74, 367, 660, 953 };
    for (size_t i = 0; i < chainSections.size(); ++i)
        if (chainSections[i] != nullptr)
            chainSections[i]->setBounds (slotX[i], 377, 293, 290);
    // The bottom row spans the same 1172 units, as 320 + 746 + 106, so widening one panel means
    // narrowing another.
    widePanel.setBounds (74, 667, 320, 165);
    limiterPanel.setBounds (394, 667, 746, 165);
    matchPanel.setBounds (1140, 667, 106, 165);
}

//==================================================================================================
// Completed elsewhere.

void MasteringChainEditor::applyTheme (int theme, bool persist)
{
    const int t = std::clamp (theme, 0, numThemes - 1);
    lookAndFeel.themeIndex = t;
    currentThemeIndex.store (t);
    lookAndFeel.applyThemePalette();
    if (sharedDefaultLookAndFeel != nullptr)
    {
        sharedDefaultLookAndFeel->themeIndex = t;
        sharedDefaultLookAndFeel->applyThemePalette();
    }
    if (persist)
        processor.uiThemeId.store (t);

    const auto& palette = themePalettes[(size_t) t];
    // A colour set on a component overrides the look-and-feel, so controls coloured this way would
    // keep the old theme. A new control given a palette colour in the constructor needs a line
    // here too.
    skinCombo.setColour (juce::ComboBox::backgroundColourId, palette.slot (slotControlPlate));
    skinCombo.setColour (juce::ComboBox::textColourId, palette.slot (slotText));
    skinCombo.setColour (juce::ComboBox::outlineColourId, palette.slot (slotOutline));
    // Texts given palette colours when they were made take the new theme's.
    exitButton.setColour (juce::TextButton::textColourOffId, palette.slot (slotText));
    for (auto* l : { &inputZoomReadout, &outputZoomReadout })
        l->setColour (juce::Label::textColourId, palette.slot (slotText));
    for (auto* b : { &inputZoomIn, &inputZoomOut, &outputZoomIn, &outputZoomOut })
        b->setColour (juce::TextButton::textColourOffId, palette.slot (slotText));
    for (auto* l : { &inputCaption, &outputCaption })
        l->setColour (juce::Label::textColourId, palette.slot (slotDimText));

    // Every component repaints: some keep pictures of their own that a parent's repaint leaves alone.
    const std::function<void (juce::Component&)> repaintTree = [&repaintTree] (juce::Component& c) {
        c.repaint();
        for (auto* child : c.getChildren())
            repaintTree (*child);
    };
    repaintTree (*this);
    // The content's top-level component can be a different window from the editor, so that tree is
    // walked as well; otherwise parts outside the editor would keep the old colours.
    if (auto* top = content.getTopLevelComponent(); top != nullptr && top != this)
        repaintTree (*top);
}



