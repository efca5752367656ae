// The editor's callbacks: meter zoom, the input fader read-out, the image-view switch, ALL D RESET, the
// program loudness reset, the tips switch, the stored analyser view, the view-state mirrors, the
// loudness target and the drag-listen bridges.
#include "EditorTestSupport.h"

#include "processor/DebugLog.h"
#include "processor/SettingsFiles.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using editortest::EditorEnvironment;

namespace
{
// Records the areas repainted on a component (its cached image is told about every repaint).
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // JUCE tells the cached image about a repaint before it passes it on, and returning true lets
    // it continue to the window. Whole and partial repaints come in through different functions,
    // so both raise the same count.
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
    int count = 0;
};

struct Fixture
{
    // Members are destroyed in reverse order, so the editor goes before the processor it refers
    // to, and the environment outlives both. Reordering these three lines would break that.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor { processor };

    // The input pair sits at 0 and 1 and the output pair at 2 and 3. Tests below rely on this when
    // they use i < 2 to tell the pairs apart.
    std::array<MeterComponent*, 4> meters() { return { &editor.meterInL, &editor.meterInR, &editor.meterOutL, &editor.meterOutR }; }

    // Reads the parameter in its own units, such as dB, not in the 0 to 1 range the host sees. The
    // id must exist, since the returned pointer is used without a check.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    // Goes through the host-facing setter, so attachments and listeners see the change as they
    // would from automation. The value is converted to 0 to 1 first, and a parameter with steps
    // may snap it.
    void setPlain (const char* id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};

// Counts value changes and gestures of one parameter.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Listening starts with construction and ends with destruction, so the log has to be declared
    // after the fixture that owns the parameter and counts nothing that happened before it.
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int changes = 0, begins = 0, ends = 0;
};

// Each event a millisecond after the previous one (the slider drops a wheel event repeating a time).
juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> pos)
{
    // Static, so the time keeps rising across tests as well as within one. Starting again from the
    // same value could repeat a time already used.
    static juce::int64 ms = 1000000;
    const juce::Time now (++ms);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(), 1.0f, 0, 0, 0, 0, &c, &c,
                             now, pos, now, 0, false);
}

// Sits next to the EQ threads file, so a test that removes the parent folder removes both files'
// home and can check that the folder is made again.
juce::File tipsFile() { return getEqThreadsFile().getSiblingFile ("tips.txt"); }

juce::String lastLogLine()
{
    const auto lines = DebugLogRing::instance().snapshot();
    return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
}

// A tone long enough for every loudness value, history point and maximum to be set.
void measureTone (MasteringChainProcessor& p, double seconds)
{
    const int block = 512;
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    // Whole blocks only, rounded down: 4 s gives 375 blocks, and 0.011 s is 528 samples, which
    // gives exactly one. Callers use 0.011 when they need a single block; 0.010 would give 480
    // samples and no block at all.
    const int blocks = (int) (seconds * 48000.0 / block);
    for (int k = 0; k < blocks; ++k)
    {
        for (int i = 0; i < block; ++i)
        {
            const float s = 0.25f * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0;
            b.setSample (0, i, s);
            b.setSample (1, i, s);
        }
        p.processBlock (b, midi);
    }
}

// Every value the program loudness reset clears, at its reset value.
void expectLoudnessCleared (const LoudnessReadout& r)
{
    EXPECT_EQ (r.momentaryLufs.load(), -100.0f);
    EXPECT_EQ (r.shortTermLufs.load(), -100.0f);
    EXPECT_EQ (r.integratedLufs.load(), -100.0f);
    EXPECT_EQ (r.loudnessRangeLu.load(), 0.0f);
    EXPECT_EQ (r.momentaryNowLufs.load(), -100.0f);
    EXPECT_EQ (r.momentaryMaxLufs.load(), -100.0f);
    EXPECT_EQ (r.shortTermMaxLufs.load(), -100.0f);
    // From here on some fields are plain numbers owned by the audio side and not atomics. Call
    // this function only while no other thread is processing audio.
    EXPECT_EQ (r.subSum, 0.0);
    EXPECT_EQ (r.subCount, 0);
    EXPECT_EQ (r.subBlockRingFilled, 0);
    EXPECT_EQ (r.subBlockRingIndex, 0);
    EXPECT_EQ (r.gateCountdown, 0);
    EXPECT_EQ (r.momentaryEnergySum, 0.0);
    EXPECT_EQ (r.momentaryCount, 0);
    EXPECT_EQ (r.shortTermEnergySum, 0.0);
    EXPECT_EQ (r.shortTermCount, 0);
    double histogramSum = 0.0;
    // Energies and counts cannot be negative, so one sum of zero proves that every bin of the
    // three histograms is empty.
    for (int k = 0; k < LoudnessReadout::numBins; ++k)
        histogramSum += r.momentaryHistEnergy[(size_t) k] + r.momentaryHistCount[(size_t) k] + r.shortTermHistCount[(size_t) k];
    EXPECT_EQ (histogramSum, 0.0);
    EXPECT_EQ (r.historyCount.load(), 0);
    EXPECT_EQ (r.historyStep.load(), 3);
    EXPECT_EQ (r.historyAcc, 0.0);
    EXPECT_EQ (r.historyAccCount, 0);
    // An even sequence number means the history rewrite has been finished. An odd one would make
    // every later refresh show an empty history.
    EXPECT_EQ (r.historySeq.load() % 2, 0);
}
} // namespace

// Constructing the editor has to install every callback. The tests below call these hooks
// directly, and calling an empty std::function throws, so this table names the missing one where
// the others would merely stop.
TEST (EditorCallbacks, EveryRowHasItsCallbackAfterConstruction)
{
    Fixture f;
    auto& e = f.editor;
    struct Row
    {
        const char* code;
        bool installed;
    };
    std::vector<Row> rows {
        { "H0", (bool) e.exitButton.onClick },
        { "H1", (bool) e.inputFader.onValueChange },
        { "H2", (bool) e.corrButton.onClick },
        { "H3", (bool) e.powerButton.onClick },
        { "H4", (bool) e.presetButton.onClick },
        { "H6", (bool) e.copyButton.onClick },
        { "H7", (bool) e.allResetButton.onClick },
        { "H8", (bool) e.undoButton.onClick },
        { "H9", (bool) e.redoButton.onClick },
        { "H10", (bool) e.zoomButton.onClick },
        { "H11", (bool) e.skinCombo.onChange },
        { "H12", (bool) e.scaleButton.onClick },
        { "H13", (bool) e.aboutButton.onClick },
        { "H14", (bool) e.logoButton.onClick },
        { "H15", (bool) e.settingsButton.onClick },
        { "M6", (bool) e.inputMeterReset.onClick },
        { "M7", (bool) e.outputMeterReset.onClick },
        { "M8", (bool) e.inputZoomIn.onClick },
        { "M9", (bool) e.inputZoomOut.onClick },
        { "M10", (bool) e.outputZoomIn.onClick },
        { "M11", (bool) e.outputZoomOut.onClick },
        { "G2 COMP bar", (bool) e.compPanel.grGauge.gpuAllowed },
        { "G2 SAT bar", (bool) e.satPanel.meterGauge.gpuAllowed },
        { "G3", (bool) e.limiterPanel.grBar.gpuAllowed },
        { "G4", (bool) e.gaugeService.prePass },
        { "A1", (bool) e.analyser.onTipsToggled },
        { "A2", (bool) e.analyser.onEqDragListen },
        { "A3", (bool) e.analyser.onEqDragListenEnd },
        { "A4", (bool) e.analyser.onDeDragListen },
        { "A5", (bool) e.analyser.onCompDragListen },
        { "A6", (bool) e.analyser.onSatDragListen },
        { "analyser WIDE handle", (bool) e.analyser.onWideDragListen },
        { "analyser highlight", (bool) e.analyser.onDragHighlight },
        { "A8", (bool) e.analyser.onSettingsChanged },
        { "A9", (bool) e.analyser.getStartupViewDefault },
        { "A10", (bool) e.analyser.loadViewState },
        { "A11", (bool) e.analyser.onSaveViewState },
        { "A12", (bool) e.analyser.onClearViewState },
        { "V1", (bool) e.imageView.onTipsPillClicked },
        { "V2", (bool) e.imageView.onBandHandleDrag },
        { "V3", (bool) e.imageView.onViewOptionsChanged },
        { "P1", (bool) e.matchPanel.onResetMeasurement },
        { "P2", (bool) e.matchPanel.onApplyTarget },
        { "P3", (bool) e.matchPanel.onLoudnessEnabledChanged },
        { "P4", (bool) e.matchPanel.onSettingsChanged },
        { "E1", (bool) e.eqPanel.listenCallback },
        { "C1", (bool) e.compPanel.onListen },
        { "S1", (bool) e.satPanel.onEmphasisDrag },
        { "S2", (bool) e.satPanel.onListenChanged },
        { "D1", (bool) e.deEsserPanel.onListenBand },
        { "W1", (bool) e.widePanel.bypassButton.shiftClick },
        { "W2", (bool) e.widePanel.onViewToggle },
        { "W3", (bool) e.widePanel.onSoloAudition },
        { "L1", (bool) e.limiterPanel.bypassButton.shiftClick },
        { "L2", (bool) e.limiterPanel.onHistoryModeChanged },
        { "L3", (bool) e.limiterPanel.isStateBeingApplied },
    };
    for (int i = 0; i < 4; ++i)
        rows.push_back ({ "H5", (bool) e.slotButtons[(size_t) i].onClick });
    for (auto* m : { &e.meterInL, &e.meterInR })
    {
        rows.push_back ({ "M1", (bool) m->onWheel });
        rows.push_back ({ "M2", (bool) m->onZoomChanged });
        rows.push_back ({ "M3", (bool) m->onDoubleClick });
        // The hash callback alone is not enough: the overlay must also point at the input fader,
        // the component whose state it describes.
        rows.push_back ({ "G1", (bool) m->overlayStateHash && m->overlayHashTarget == &e.inputFader });
    }
    for (auto* m : { &e.meterOutL, &e.meterOutR })
    {
        rows.push_back ({ "M4", (bool) m->onZoomChanged });
        rows.push_back ({ "M5", (bool) m->onDoubleClick });
    }
    for (auto* strip : { &e.eqPanel.trimStrip, &e.compPanel.trimStrip, &e.satPanel.trimStrip, &e.deEsserPanel.trimStrip })
        rows.push_back ({ "G2 trim strip", (bool) strip->gpuAllowed });

    // EXPECT instead of ASSERT, so one run lists every missing callback by its code.
    for (const auto& r : rows)
        EXPECT_TRUE (r.installed) << r.code;
}

// Each plus press multiplies the zoom by 0.8 and each minus press by 1.25, so one undoes the
// other. The result is held between 0.15 and 3.0, and the other pair must not move.
TEST (EditorCallbacks, MeterZoomButtonsStepBothMetersOfTheirPairWithinTheLimits)
{
    struct Case
    {
        const char* name;
        bool inputPair, zoomIn;
        int presses;
        float expected;
    };
    const Case cases[] = {
        { "input + x12", true, true, 12, 0.15f },  // 0.8^12 = 0.069: limited
        { "input - x5", true, false, 5, 3.0f },    // 1.25^5 = 3.05: limited
        { "input + x3", true, true, 3, 0.512f },
        { "output + x12", false, true, 12, 0.15f },
        { "output - x5", false, false, 5, 3.0f },
        { "output - x2", false, false, 2, 1.5625f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        auto& e = f.editor;
        auto& button = c.inputPair ? (c.zoomIn ? e.inputZoomIn : e.inputZoomOut) : (c.zoomIn ? e.outputZoomIn : e.outputZoomOut);
        // Generations are compared as differences, because construction may already have raised
        // them.
        std::array<juce::int32, 4> generations {};
        for (size_t i = 0; i < 4; ++i)
            generations[i] = f.meters()[i]->generation.load();

        for (int k = 0; k < c.presses; ++k)
            button.onClick();

        for (size_t i = 0; i < 4; ++i)
        {
            const bool inPair = (i < 2) == c.inputPair;
            EXPECT_NEAR (f.meters()[i]->zoom.load(), inPair ? c.expected : 1.0f, 1.0e-5f) << i;
            // Every press raises the generation once, even after the limit is reached. With twelve
            // plus presses the ninth would give 0.8^9 = 0.134 and is held at 0.15, yet the count
            // still reaches 12.
            EXPECT_EQ (f.meters()[i]->generation.load() - generations[i], inPair ? c.presses : 0) << i;
        }
    }
}

TEST (EditorCallbacks, MeterZoomPublicationAndResets)
{
    Fixture f;
    auto& e = f.editor;

    // A meter drawn by the gauge thread gets a new generation only; the other one is repainted too.
    auto* left = new RepaintRecorder(); // owned by the meter
    auto* right = new RepaintRecorder();
    e.meterInL.setCachedComponentImage (left);
    e.meterInR.setCachedComponentImage (right);
    // Attaching the images may itself cause repaints, so counting starts here.
    left->count = right->count = 0;
    e.meterInL.active = true;
    const int genL = e.meterInL.generation.load(), genR = e.meterInR.generation.load();
    // The call is made on the right meter, but both must take the zoom. The left one is marked
    // active, so its new generation is its only notice, while the right one also has to be
    // repainted by the message thread.
    e.meterInR.onZoomChanged (2.0f);
    EXPECT_FLOAT_EQ (e.meterInL.zoom.load(), 2.0f);
    EXPECT_FLOAT_EQ (e.meterInR.zoom.load(), 2.0f);
    EXPECT_EQ (e.meterInL.generation.load(), genL + 1);
    EXPECT_EQ (e.meterInR.generation.load(), genR + 1);
    EXPECT_EQ (left->count, 0);
    EXPECT_EQ (right->count, 1);
    e.meterInL.active = false;

    struct Case
    {
        const char* name;
        std::function<void()> act;
        bool inputPair;
        float expected;
    };
    const std::vector<Case> cases {
        { "input zoom 0.01", [&] { e.meterInL.onZoomChanged (0.01f); }, true, 0.15f },
        { "input zoom 9", [&] { e.meterInR.onZoomChanged (9.0f); }, true, 3.0f },
        { "input double-click", [&] { e.meterInR.onDoubleClick(); }, true, 1.0f },
        { "input RESET", [&] { e.inputMeterReset.onClick(); }, true, 1.0f },
        { "output zoom 0.5", [&] { e.meterOutR.onZoomChanged (0.5f); }, false, 0.5f },
        { "output double-click", [&] { e.meterOutL.onDoubleClick(); }, false, 1.0f },
        { "output RESET", [&] { e.outputMeterReset.onClick(); }, false, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 2.5 lies inside the limits and equals none of the expected results, so an untouched pair
        // and a changed pair cannot be confused.
        for (auto* m : f.meters())
            m->zoom = 2.5f;
        c.act();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (f.meters()[i]->zoom.load(), ((i < 2) == c.inputPair) ? c.expected : 2.5f) << i;
    }

    // The meters own the recorders, so passing null deletes them. The two raw pointers must not be
    // used after this.
    e.meterInL.setCachedComponentImage (nullptr);
    e.meterInR.setCachedComponentImage (nullptr);
}

TEST (EditorCallbacks, WheelOverAnInputMeterMovesTheInputGain)
{
    Fixture f;
    auto& e = f.editor;
    ASSERT_FLOAT_EQ (f.plain ("in_gain"), 0.0f);
    // Both input meters pass the wheel to the one input fader, so the gain raised over the right
    // meter can be lowered over the left. The test checks direction alone, as the size of a wheel
    // step is up to the slider.
    e.meterInR.onWheel (mouseOn (e.meterInR, { 10.0f, 300.0f }), juce::MouseWheelDetails { 0.0f, 0.5f, false, false, false });
    EXPECT_GT (f.plain ("in_gain"), 0.0f);
    const float up = f.plain ("in_gain");
    e.meterInL.onWheel (mouseOn (e.meterInL, { 10.0f, 300.0f }), juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false });
    EXPECT_LT (f.plain ("in_gain"), up);
}

TEST (EditorCallbacks, InputFaderReadout)
{
    Fixture f;
    auto& e = f.editor;
    // Free of the parameter's 0.05 dB steps, so values near zero reach the read-out unrounded.
    e.inputFaderAttachment.reset();
    // An interval of 0 switches the slider's own snapping off. With it on, 0.02 would become 0.0
    // before the read-out saw it.
    e.inputFader.setRange (-18.0, 18.0, 0.0);

    struct Case
    {
        double value;
        const char* text;
    };
    // The sign is decided after rounding: -0.02 would otherwise print as -0.0 and 0.02 as +0.0.
    // Rounding works in both directions, with 12.34 giving +12.3 and -17.96 giving -18.0.
    const Case cases[] = {
        { -0.02, "0.0" }, { 0.02, "0.0" }, { 1.0e-15, "0.0" }, { -1.0e-15, "0.0" },
        { 2.0, "+2.0" }, { -3.0, "-3.0" }, { 12.34, "+12.3" }, { -17.96, "-18.0" },
    };
    for (const auto& c : cases)
    {
        // A slider sends no notification when the value does not change, so it is first moved 5
        // away in silence. The largest start value is 12.34 + 5 = 17.34, still inside the range,
        // so it is not cut off.
        e.inputFader.setValue (c.value + 5.0, juce::dontSendNotification);
        e.inputFader.setValue (c.value, juce::sendNotificationSync);
        EXPECT_EQ (e.inputFaderReadout.getText(), juce::String (c.text)) << c.value;
    }
}

// Two buttons control one state. Whichever is used, the analyser cover, the image view, both
// toggle states and the stored entry 6 must agree afterwards, and asking for the state already
// shown must change nothing.
TEST (EditorCallbacks, ImageViewSwitchFromTheHeaderAndTheWidePanel)
{
    Fixture f;
    auto& e = f.editor;
    struct Case
    {
        const char* name;
        bool fromHeader;
        bool shown;
    };
    const Case cases[] = {
        { "H2 on", true, true }, { "H2 off", true, false }, { "W2 on", false, true }, { "H2 off after W2", true, false },
        { "W2 off again", false, false }, { "W2 on", false, true }, { "W2 off", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A real click flips the toggle before onClick runs, so the header path sets the state
        // silently first. The panel's hook receives the wanted state as its argument instead.
        if (c.fromHeader)
        {
            e.corrButton.setToggleState (c.shown, juce::dontSendNotification);
            e.corrButton.onClick();
        }
        else
        {
            e.widePanel.onViewToggle (c.shown);
        }
        EXPECT_EQ (e.analyser.covered, c.shown);
        EXPECT_EQ (e.imageView.isVisible(), c.shown);
        EXPECT_EQ (e.corrButton.getToggleState(), c.shown);
        EXPECT_EQ (e.widePanel.viewButton.getToggleState(), c.shown);
        EXPECT_EQ (f.processor.uiViewState[6].load(), c.shown ? 1 : 0);
    }
}

TEST (EditorCallbacks, AllDisplayResetRestoresEveryDisplayScaleAndHold)
{
    Fixture f;
    auto& e = f.editor;

    // Everything moved away from its default.
    e.analyser.fMin = 200.0f;
    e.analyser.fMax = 9000.0f;
    e.analyser.dbOffset = -12.0f;
    e.analyser.dbSpan = 0.4f;
    e.analyser.rangeIndex = 2;
    e.compPanel.viewZoomX = 3.0f;
    e.compPanel.viewZoomY = 0.5f;
    e.compPanel.viewOffsetXDb = 6.0f;
    e.compPanel.viewOffsetYDb = -4.0f;
    e.limiterPanel.historyZoom = 4.0f;
    e.limiterPanel.historyRangeDb = -6.0f;
    e.deEsserPanel.displayView = { 300.0f, 9000.0f, 3.0f, 9.0f };
    // Holds get recognisable levels and the pending flag starts false, so the values read
    // afterwards can only come from the reset.
    for (auto* m : f.meters())
    {
        m->zoom = 0.4f;
        m->peakHoldDb = -3.0f;
        m->rmsHoldDb = -9.0f;
        m->resetHoldsPending = false;
    }
    e.meterOutR.active = true; // drawn by the gauge thread
    const int activeGeneration = e.meterOutR.generation.load();
    e.matchPanel.truePeakMaxDb = 0.7f;
    e.matchPanel.totalGrMaxDb = 5.0f;
    // Kept to show that a display reset does not switch the image view or its stored entry.
    const int imageViewEntry = f.processor.uiViewState[6].load();

    e.allResetButton.onClick();

    // No start-up view is stored here, so the analyser returns to its built-in range of 10 Hz to
    // 48 kHz. The next test covers the stored case.
    EXPECT_FLOAT_EQ (e.analyser.fMin.load(), 10.0f);
    EXPECT_FLOAT_EQ (e.analyser.fMax.load(), 48000.0f);
    EXPECT_FLOAT_EQ (e.analyser.dbOffset.load(), 0.0f);
    EXPECT_FLOAT_EQ (e.analyser.dbSpan.load(), 1.0f);
    EXPECT_EQ (e.analyser.rangeIndex.load(), 0);
    EXPECT_FLOAT_EQ (e.compPanel.viewZoomX, 1.0f);
    EXPECT_FLOAT_EQ (e.compPanel.viewZoomY, 1.0f);
    EXPECT_FLOAT_EQ (e.compPanel.viewOffsetXDb, 0.0f);
    EXPECT_FLOAT_EQ (e.compPanel.viewOffsetYDb, 0.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.historyZoom, 1.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.historyRangeDb, -24.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.displayView.minHz, 20.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.displayView.maxHz, 40000.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.displayView.topDb, 0.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.displayView.bottomDb, 18.0f);
    for (auto* m : f.meters())
        EXPECT_FLOAT_EQ (m->zoom.load(), 1.0f);
    for (auto* m : { &e.meterInL, &e.meterInR, &e.meterOutL })
    {
        EXPECT_FLOAT_EQ (m->peakHoldDb, -100.0f);
        EXPECT_FLOAT_EQ (m->rmsHoldDb, -100.0f);
        EXPECT_FALSE (m->resetHoldsPending.load());
    }
    // The gauge thread clears the active meter's holds: asked for, and a zoom and a hold generation.
    EXPECT_TRUE (e.meterOutR.resetHoldsPending.load());
    // The hold still reads -3 because the message thread must not write it while the gauge thread
    // draws the meter. It leaves a request instead.
    EXPECT_FLOAT_EQ (e.meterOutR.peakHoldDb, -3.0f);
    EXPECT_EQ (e.meterOutR.generation.load(), activeGeneration + 2);
    EXPECT_FLOAT_EQ (e.matchPanel.truePeakMaxDb, -100.0f);
    EXPECT_FLOAT_EQ (e.matchPanel.totalGrMaxDb, 0.0f);
    EXPECT_EQ (f.processor.uiViewState[6].load(), imageViewEntry);
    e.meterOutR.active = false;
}

TEST (EditorCallbacks, AllDisplayResetReturnsTheAnalyserToTheStoredStartupView)
{
    // Has to happen before the fixture is built, so that the processor cannot start with a view
    // stored by an earlier run.
    getStartupDefaultsFile().deleteFile();
    Fixture f;
    auto& e = f.editor;
    FFTMeterComponent::ViewState stored;
    stored.fMin = 40.0f;
    stored.fMax = 16000.0f;
    stored.dbOffset = -6.0f;
    stored.dbSpan = 0.5f;
    stored.rangeIndex = 3;
    e.analyser.onSaveViewState (stored);
    // Just two values are moved by hand. The other three were never set to the stored view, since
    // saving writes the file and the tree, so the reset has to supply all five.
    e.analyser.fMin = 1000.0f;
    e.analyser.rangeIndex = 0;

    e.allResetButton.onClick();
    EXPECT_FLOAT_EQ (e.analyser.fMin.load(), 40.0f);
    EXPECT_FLOAT_EQ (e.analyser.fMax.load(), 16000.0f);
    EXPECT_FLOAT_EQ (e.analyser.dbOffset.load(), -6.0f);
    EXPECT_FLOAT_EQ (e.analyser.dbSpan.load(), 0.5f);
    EXPECT_EQ (e.analyser.rangeIndex.load(), 3);
    // Removed again because a stored view would change what ALL D RESET gives in the tests that
    // expect the built-in one.
    getStartupDefaultsFile().deleteFile();
}

// The reset works in two steps. The callback sets the published read-outs to their empty values at
// once, and the audio thread clears its own sums, histograms and history at its next block, which
// avoids two threads writing them.
TEST (EditorCallbacks, ProgramLoudnessResetFromOutputResetAndLoudnessPanel)
{
    struct Case
    {
        const char* name;
        bool outputReset; // M7, else P1
    };
    for (const auto& c : { Case { "M7", true }, Case { "P1", false } })
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        f.processor.prepareToPlay (48000.0, 512);
        // Four seconds cover the 3 s short-term window with room to spare, and the assertions
        // below confirm that there is something to clear. Otherwise -100 could simply mean that
        // nothing had been measured.
        measureTone (f.processor, 4.0);
        const auto& r = f.processor.loudness;
        ASSERT_GT (r.shortTermLufs.load(), -30.0f);
        ASSERT_GT (r.integratedLufs.load(), -30.0f);
        ASSERT_GT (r.historyCount.load(), 0);
        f.editor.meterOutL.zoom = 2.0f;
        f.editor.meterOutR.zoom = 2.0f;

        // The host has played and stopped: the measurement is paused.
        f.processor.hostHasPlayed = true;
        // Played once and now stopped pauses the measurement. This is the hard case, because a
        // reset handled inside the measuring code alone would wait until playback resumed.
        f.processor.hostPlaying = false;
        const int seq = r.historySeq.load();

        if (c.outputReset)
            f.editor.outputMeterReset.onClick();
        else
            f.editor.matchPanel.onResetMeasurement();

        // The read-outs show the reset at once ...
        EXPECT_EQ (r.momentaryNowLufs.load(), -100.0f);
        EXPECT_EQ (r.shortTermLufs.load(), -100.0f);
        EXPECT_EQ (r.integratedLufs.load(), -100.0f);
        EXPECT_EQ (r.momentaryMaxLufs.load(), -100.0f);
        EXPECT_EQ (r.shortTermMaxLufs.load(), -100.0f);
        EXPECT_EQ (r.loudnessRangeLu.load(), 0.0f);
        // Only the output RESET button touches the zoom; the panel's reset leaves the 2.0 in
        // place.
        EXPECT_FLOAT_EQ (f.editor.meterOutL.zoom.load(), c.outputReset ? 1.0f : 2.0f);
        EXPECT_FLOAT_EQ (f.editor.meterOutR.zoom.load(), c.outputReset ? 1.0f : 2.0f);

        // ... and the audio thread clears the rest at its next block, measuring or not.
        measureTone (f.processor, 0.011);
        expectLoudnessCleared (r);
        // One rewrite raises the sequence twice, to odd when it starts and to even when it ends. A
        // difference of exactly 2 shows that the history was cleared once, not on every following
        // block.
        EXPECT_EQ (r.historySeq.load(), seq + 2);
    }
}

// Fires resets from the message thread while another thread processes noise, so that overlaps
// between the request and the clearing get exercised. The checks themselves come after the thread
// has ended.
TEST (EditorCallbacksThreads, LoudnessResetWhileAudioRuns)
{
    Fixture f;
    f.processor.prepareToPlay (48000.0, 512);
    // A fixed seed, printed so that a failing run can be repeated with the same noise. The thread
    // timing still varies.
    const unsigned seed = 20261217;
    std::printf ("seed %u\n", seed);

    f.processor.hostHasPlayed = true; // measured while playing, paused while stopped
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        juce::AudioBuffer<float> b (2, 480);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (ch, i, noise (random));
            // The transport starts and stops now and then.
            f.processor.hostPlaying.store ((blocks.load() / 50) % 2 == 0);
            f.processor.processBlock (b, midi);
            blocks.fetch_add (1);
        }
    });

    int resets = 0;
    while (blocks.load() < 1500)
    {
        if (resets % 2 == 0)
            f.editor.outputMeterReset.onClick();
        else
            f.editor.matchPanel.onResetMeasurement();
        ++resets;
        for (int k = 0; k < 3; ++k)
        {
            // Three refreshes after each reset make the display read the history and loudness
            // values while the audio thread may be clearing them.
            f.env.now += 20.0;
            f.editor.updateDisplays();
        }
        std::this_thread::yield();
    }
    stop = true;
    // The join has to come before the last part: measureTone calls processBlock from this thread,
    // and expectLoudnessCleared reads plain fields the audio thread was writing.
    audio.join();
    std::printf ("%d resets over %d blocks\n", resets, blocks.load());
    // Guards against a run where the audio thread finished before enough resets could overlap with
    // it.
    EXPECT_GT (resets, 10);

    // A last reset with the host stopped after playing: one block leaves every value reset.
    f.processor.hostHasPlayed = true;
    f.processor.hostPlaying = false;
    f.editor.matchPanel.onResetMeasurement();
    measureTone (f.processor, 0.011);
    expectLoudnessCleared (f.processor.loudness);
}

TEST (EditorCallbacks, TipsSwitchWritesTipsFileAndLogs)
{
    // Removing the whole folder makes the first toggle create it, which is what the first row's
    // name refers to.
    tipsFile().getParentDirectory().deleteRecursively();
    Fixture f;
    auto& e = f.editor;

    struct Case
    {
        const char* name;
        std::function<void()> act;
        const char* content;
        const char* log;
    };
    const std::vector<Case> cases {
        { "A1 off (folder made)", [&] { e.analyser.onTipsToggled (false); }, "off\r\n", "TIPS off" },
        { "A1 on", [&] { e.analyser.onTipsToggled (true); }, "on\r\n", "TIPS on" },
        { "V1 flips on to off", [&] { e.imageView.onTipsPillClicked(); }, "off\r\n", "TIPS off" },
        { "V1 flips off to on", [&] { e.imageView.onTipsPillClicked(); }, "on\r\n", "TIPS on" },
    };
    // The image view's pill flips the current state, so that state has to be known. The two direct
    // calls end on, and the two flips then give off and on.
    e.analyser.setTipsVisible (true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.act();
        juce::MemoryBlock bytes;
        // Loaded as raw bytes so that the CR LF ending is compared as written, without any
        // line-ending conversion.
        ASSERT_TRUE (tipsFile().loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), juce::String (c.content));
        EXPECT_TRUE (lastLogLine().endsWith (c.log)) << lastLogLine();
    }
    EXPECT_TRUE (e.analyser.tipsVisible.load());

    // A folder in the file's place: nothing written, no error, the line still logged.
    tipsFile().deleteFile();
    // A folder with the file's name makes writing impossible without touching permissions. The
    // switch must still work and log its line, since the file only remembers the choice.
    ASSERT_TRUE (tipsFile().createDirectory());
    e.analyser.onTipsToggled (false);
    EXPECT_TRUE (tipsFile().isDirectory());
    EXPECT_TRUE (lastLogLine().endsWith ("TIPS off"));
    tipsFile().deleteRecursively();
}

TEST (EditorCallbacks, AnalyserViewSavedAndClearedAsStartupDefault)
{
    const auto file = getStartupDefaultsFile();
    // Done before the fixture is built, so the processor starts without defaults, which the
    // assertion below confirms, and the first save has to create the folder.
    file.getParentDirectory().deleteRecursively();
    Fixture f;
    auto& e = f.editor;
    ASSERT_FALSE (f.processor.startupDefaults.isValid());

    FFTMeterComponent::ViewState none;
    // A negative frequency no real view would hold. If loading failed but still filled in the
    // struct, this value would be lost.
    none.fMin = -1.0f;
    EXPECT_FALSE (e.analyser.loadViewState (none));
    EXPECT_FLOAT_EQ (none.fMin, -1.0f); // left alone

    // Clearing without start-up defaults writes nothing.
    e.analyser.onClearViewState();
    EXPECT_FALSE (file.exists());

    FFTMeterComponent::ViewState view;
    // Every value differs from its default and is exact in binary, so a swapped key or a value
    // lost in the text form shows up clearly.
    view.fMin = 31.5f;
    view.fMax = 12500.0f;
    view.dbOffset = -7.25f;
    view.dbSpan = 0.625f;
    view.rangeIndex = 2;
    e.analyser.onSaveViewState (view);

    // Folder and file made; only the six view keys, in their order; CR LF and wrapped lines.
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Removing the CR LF pairs first means any line feed still found was written alone.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line break is CR LF";
    EXPECT_GT (juce::StringArray::fromLines (text).size(), 3) << "attributes wrap at 60 columns";
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KESTALStartup");
    const juce::StringArray keys { "fftViewSet", "fftViewFMin", "fftViewFMax", "fftViewDbOff", "fftViewDbSpan", "fftViewRange" };
    // Count and order are both checked, so an extra key fails the test as well as a missing one.
    ASSERT_EQ (xml->getNumAttributes(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), keys[i]);
    EXPECT_EQ (xml->getNumChildElements(), 0);

    // Read back from the file and from the processor's tree.
    for (const auto& tree : { juce::ValueTree::fromXml (*xml), f.processor.startupDefaults })
    {
        // A tree read from XML holds its properties as text, while the live tree may hold numbers.
        // Loading has to give the same view from both.
        FFTMeterComponent::ViewState back;
        ASSERT_TRUE (loadFftViewDefaults (tree, back));
        EXPECT_FLOAT_EQ (back.fMin, 31.5f);
        EXPECT_FLOAT_EQ (back.fMax, 12500.0f);
        EXPECT_FLOAT_EQ (back.dbOffset, -7.25f);
        EXPECT_FLOAT_EQ (back.dbSpan, 0.625f);
        EXPECT_EQ (back.rangeIndex, 2);
    }
    FFTMeterComponent::ViewState loaded;
    ASSERT_TRUE (e.analyser.loadViewState (loaded));
    EXPECT_FLOAT_EQ (loaded.fMax, 12500.0f);

    // Other start-up keys survive a save and a clear.
    f.processor.startupDefaults.setProperty ("uiThemeId", 2, nullptr);
    view.fMin = 50.0f;
    e.analyser.onSaveViewState (view);
    // The save rewrites the whole file, so a foreign key stays only if it is taken over from the
    // processor's tree. The new 50 Hz shows that the view keys were replaced, not kept from the
    // first save.
    auto saved = juce::parseXML (file);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("uiThemeId"), 2);
    EXPECT_DOUBLE_EQ (saved->getDoubleAttribute ("fftViewFMin"), 50.0);

    e.analyser.fMin = 50.0f;
    e.analyser.onClearViewState();
    auto cleared = juce::parseXML (file);
    ASSERT_NE (cleared, nullptr);
    // With the six view keys gone, the theme id is the single attribute left.
    EXPECT_EQ (cleared->getNumAttributes(), 1);
    EXPECT_EQ (cleared->getIntAttribute ("uiThemeId"), 2);
    EXPECT_FALSE (f.processor.startupDefaults.hasProperty ("fftViewSet"));
    EXPECT_EQ ((int) f.processor.startupDefaults.getProperty ("uiThemeId"), 2);
    EXPECT_FALSE (e.analyser.loadViewState (none));
    // Clearing also moves the analyser at once: 50 Hz becomes the built-in 10 Hz, without waiting
    // for the next start.
    EXPECT_FLOAT_EQ (e.analyser.fMin.load(), 10.0f); // the analyser's own default view
    file.getParentDirectory().deleteRecursively();
}

TEST (EditorCallbacks, ViewStateMirrors)
{
    Fixture f;
    auto& e = f.editor;
    auto& v = f.processor.uiViewState;
    // Returns the entries in the order asked for, not in index order, so the expected lists can
    // follow the order in which the settings are named.
    const auto entries = [&v] (std::initializer_list<int> indices) {
        std::vector<int> out;
        for (int i : indices)
            out.push_back (v[(size_t) i].load());
        return out;
    };

    // A8: 4, 12, 5, 14, 16, 17, 23, 24.
    struct AnalyserCase
    {
        int trace, resolution;
        bool on;
        int engine, priority, speed, readout;
        float tilt;
        std::vector<int> expected;
    };
    // The read-out size is stored one higher, so -1 becomes 0 and 3 becomes 4. The tilt is stored
    // as an index with a small tolerance: -1.46 still gives 2, while -2.0 and 4.56 match no step
    // and both give 3.
    const AnalyserCase analyserCases[] = {
        { 3, 1, false, 2, 1, 0, -1, 6.0f, { 3, 1, 0, 2, 1, 0, 0, 7 } },
        { 0, 0, true, 0, 0, 3, 3, -2.0f, { 0, 0, 1, 0, 0, 3, 4, 3 } },
        { 4, 0, true, 3, 1, 2, 0, -1.46f, { 4, 0, 1, 3, 1, 2, 1, 2 } },
        { 1, 1, true, 1, 0, 1, 1, 4.56f, { 1, 1, 1, 1, 0, 1, 2, 3 } },
        { 2, 0, false, 0, 0, 1, 2, -4.5f, { 2, 0, 0, 0, 0, 1, 3, 0 } },
    };
    for (const auto& c : analyserCases)
    {
        e.analyser.traceMode = c.trace;
        e.analyser.requestedResolution = c.resolution;
        e.analyser.fftOn = c.on;
        e.analyser.engineChoice = c.engine;
        e.analyser.displayPriority = c.priority;
        e.analyser.speed = c.speed;
        e.analyser.readoutSize = c.readout;
        e.analyser.tiltDbPerOct = c.tilt;
        e.analyser.onSettingsChanged();
        EXPECT_EQ (entries ({ 4, 12, 5, 14, 16, 17, 23, 24 }), c.expected) << c.tilt;
    }

    // V3: 11, 7, 8, 9, 10, 13.
    e.imageView.imageSource = 4;
    e.imageView.dlyMode = 2;
    e.imageView.sectionOn[0] = false;
    e.imageView.sectionOn[1] = true;
    e.imageView.sectionOn[2] = false;
    e.imageView.trailMode = 0;
    e.imageView.onViewOptionsChanged();
    // In order: source 4, delay mode 2, the three section switches 0, 1, 0 and trail mode 0. The
    // mixed switches would reveal two sections stored in each other's place.
    EXPECT_EQ (entries ({ 11, 7, 8, 9, 10, 13 }), (std::vector<int> { 4, 2, 0, 1, 0, 0 }));

    // P4: 1, 2, 3, 25, and the run mode handed to the measurement.
    for (int mode : { 2, 1, 0 })
    {
        // The fields are derived from the mode so that each pass changes several of them. For mode
        // 2 they are true peak 1, GR 0, target 4 - 2 = 2 and run mode 2, giving the entries 1, 0,
        // 2, 2.
        e.matchPanel.truePeakMode = mode == 2 ? 1 : 0;
        e.matchPanel.grMode = mode == 1 ? 1 : 0;
        e.matchPanel.targetIndex = 4 - mode;
        e.matchPanel.measureMode = mode;
        e.matchPanel.onSettingsChanged();
        EXPECT_EQ (entries ({ 1, 2, 3, 25 }), (std::vector<int> { mode == 2 ? 1 : 0, mode == 1 ? 1 : 0, 4 - mode, mode }));
        // The run mode has to reach the measurement as well as the view state, since the stored
        // entry alone does not change how loudness is measured.
        EXPECT_EQ (f.processor.loudness.measureMode.load(), mode);
    }

    // L2: 0.
    for (int mode : { 1, 0, 2 })
    {
        e.limiterPanel.historyMode = mode;
        e.limiterPanel.onHistoryModeChanged();
        EXPECT_EQ (v[0].load(), mode);
    }
}

TEST (EditorCallbacks, LoudnessDisplaySwitchResyncsTheLimiterHistory)
{
    Fixture f;
    auto& e = f.editor;
    auto& lim = e.limiterPanel;
    // The history buttons are checked for their enabled state below, so the limiter itself has to
    // be on for the result to depend on the loudness switch.
    ASSERT_GT (f.plain ("lim_power"), 0.5f);
    // Current and saved mode are both set, so the resync starts from a consistent choice of the
    // loudness view.
    lim.historyMode = lim.historyModeSaved = 2;
    lim.loudnessEnabled = true;
    lim.syncHistoryModeButtons();

    e.matchPanel.onLoudnessEnabledChanged (false);
    EXPECT_EQ (f.processor.uiViewState[19].load(), 0);
    EXPECT_FALSE (lim.loudnessEnabled);
    EXPECT_EQ (lim.historyMode, 0); // loudness history off: GR only
    EXPECT_FALSE (lim.historyModeButtons[2].isEnabled());

    // Same value again: only the entry is written.
    lim.historyMode = 2;
    e.matchPanel.onLoudnessEnabledChanged (false);
    // The mode was put back to 2 by hand while loudness was already off. A resync would have
    // forced it to 0 again, so the 2 shows that a repeated value skips it.
    EXPECT_EQ (lim.historyMode, 2);

    e.matchPanel.onLoudnessEnabledChanged (true);
    EXPECT_EQ (f.processor.uiViewState[19].load(), 1);
    EXPECT_TRUE (lim.loudnessEnabled);
    EXPECT_TRUE (lim.historyModeButtons[2].isEnabled());
}

TEST (EditorCallbacks, ApplyTargetMovesTheLimiterInputTrimInOneGesture)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float start, delta, expected;
        bool applied;
    };
    // The result is held at 24 above and at -6 below, but a trim already under -6 is not pulled
    // up: -20 with -2 stays at -20, and -20 with +3 gives -17. A delta that is not finite is
    // dropped before any gesture starts.
    const Case cases[] = {
        { 0.0f, 30.0f, 24.0f, true },  { 0.0f, -20.0f, -6.0f, true }, { 0.0f, 3.5f, 3.5f, true },
        { -20.0f, -2.0f, -20.0f, true }, { -20.0f, 3.0f, -17.0f, true }, { -24.0f, 30.0f, 6.0f, true },
        { -3.0f, -10.0f, -6.0f, true },  { 5.0f, nan, 5.0f, false },    { 5.0f, inf, 5.0f, false },
        { 5.0f, -inf, 5.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " + " + juce::String (c.delta));
        Fixture f;
        f.setPlain ("lim_ingain", c.start);
        f.editor.limiterPanel.inTrimFlashTime = 5.0f;
        // Created after the start value is set, so that setup does not reach the log, and
        // destroyed before the fixture that owns the parameter.
        GestureLog log (*f.processor.apvts.getParameter ("lim_ingain"));

        f.editor.matchPanel.onApplyTarget (c.delta);

        EXPECT_NEAR (f.plain ("lim_ingain"), c.expected, 1.0e-4f);
        // One gesture is expected even where the value does not move, as with -20 and -2. A host
        // then sees one complete edit, with as many ends as begins.
        EXPECT_EQ (log.begins, c.applied ? 1 : 0);
        EXPECT_EQ (log.ends, c.applied ? 1 : 0);
        // The flash time restarts from 0 only when the target is applied; the 5 set above stays
        // for a rejected delta.
        EXPECT_FLOAT_EQ (f.editor.limiterPanel.inTrimFlashTime, c.applied ? 0.0f : 5.0f);
    }
}

TEST (EditorCallbacks, PanelListenCallbacksWriteTheProcessorsListenFields)
{
    Fixture f;
    auto& e = f.editor;
    auto& p = f.processor;

    // C1.
    e.compPanel.onListen (true, 2);
    EXPECT_EQ (p.compAuditionMode.load(), 2);
    EXPECT_TRUE (p.compAuditionFlag.load());
    e.compPanel.onListen (false, 2);
    // Switching off ignores the filter passed in and stores 0, so no old filter number stays
    // behind the cleared flag.
    EXPECT_EQ (p.compAuditionMode.load(), 0);
    EXPECT_FALSE (p.compAuditionFlag.load());

    // W3.
    struct WideCase
    {
        bool a, b, c;
        bool on, band1, band2;
    };
    // The last case passes both bands with listening off, and all three fields must still be
    // false: the first argument gates the other two.
    for (const auto& w : { WideCase { true, true, false, true, true, false }, WideCase { true, false, true, true, false, true },
                           WideCase { false, true, true, false, false, false } })
    {
        e.widePanel.onSoloAudition (w.a, w.b, w.c);
        EXPECT_EQ (p.wideAudition.auditionOn.load(), w.on);
        EXPECT_EQ (p.wideAudition.auditionBand1.load(), w.band1);
        EXPECT_EQ (p.wideAudition.auditionBand2.load(), w.band2);
    }

    // E1, D1, S2, S1.
    e.eqPanel.listenCallback (-3);
    EXPECT_EQ (p.eqAuditionTarget.load(), -3);
    e.deEsserPanel.onListenBand (1);
    EXPECT_EQ (p.deAuditionBand.load(), 1);
    e.satPanel.onListenChanged (true);
    EXPECT_TRUE (p.satAuditionFlag.load());
    e.satPanel.onListenChanged (false);
    EXPECT_FALSE (p.satAuditionFlag.load());
    e.satPanel.onEmphasisDrag (true);
    EXPECT_TRUE (e.analyser.emphasisOverlay.load());
    e.satPanel.onEmphasisDrag (false);
    EXPECT_FALSE (e.analyser.emphasisOverlay.load());
}

// Grabbing a handle in a view starts the matching unit's listen, and releasing it ends it, as long
// as that unit's SOLO is on. The units differ in how they treat a second grab, so each is checked
// on its own.
TEST (EditorCallbacks, HandleBridgesStartAndEndTheUnitsListens)
{
    Fixture f;
    auto& e = f.editor;
    auto& p = f.processor;

    // WIDE: a second grab without a release starts nothing more.
    std::vector<std::array<bool, 3>> wideCalls;
    // The wrapper records the call and then runs the saved original, so the processor's fields
    // still change and both the number of calls and their effect can be checked.
    const auto wideOriginal = e.widePanel.onSoloAudition;
    e.widePanel.onSoloAudition = [&] (bool a, bool b, bool c) {
        wideCalls.push_back ({ a, b, c });
        wideOriginal (a, b, c);
    };
    e.imageView.onBandHandleDrag (true, true);
    e.imageView.onBandHandleDrag (true, false);
    ASSERT_EQ (wideCalls.size(), 1u);
    EXPECT_EQ (wideCalls[0], (std::array<bool, 3> { true, true, false }));
    EXPECT_TRUE (p.wideAudition.auditionOn.load());
    EXPECT_TRUE (p.wideAudition.auditionBand1.load());
    e.imageView.onBandHandleDrag (false, false);
    // The second release finds no listen running and adds no call, so a stray release cannot end a
    // listen started elsewhere.
    e.imageView.onBandHandleDrag (false, false);
    ASSERT_EQ (wideCalls.size(), 2u);
    EXPECT_EQ (wideCalls[1], (std::array<bool, 3> { false, false, false }));
    EXPECT_FALSE (p.wideAudition.auditionOn.load());
    f.setPlain ("wide_solo", 0.0f);
    e.imageView.onBandHandleDrag (true, false);
    EXPECT_EQ (wideCalls.size(), 2u) << "SOLO off";

    // The analyser's WIDE hook is the same bridge: once per grab, ended by its release.
    f.setPlain ("wide_solo", 1.0f);
    // Two calls with one result: the first starts the listen on band 2, and the second is ignored
    // although it names the other band, because the handle has not been released.
    e.analyser.callWideDragListen (false);
    e.analyser.callWideDragListen (true);
    ASSERT_EQ (wideCalls.size(), 3u);
    EXPECT_EQ (wideCalls[2], (std::array<bool, 3> { true, false, true }));
    EXPECT_TRUE (p.wideAudition.auditionOn.load());
    EXPECT_TRUE (p.wideAudition.auditionBand2.load());
    e.analyser.onWideDragListen (false, false);
    ASSERT_EQ (wideCalls.size(), 4u);
    EXPECT_FALSE (p.wideAudition.auditionOn.load());
    f.setPlain ("wide_solo", 0.0f);

    // The analyser's highlight hook sets the flag the SAT panel's emphasis drag sets.
    e.analyser.onDragHighlight (true);
    EXPECT_TRUE (e.analyser.emphasisOverlay.load());
    e.analyser.onDragHighlight (false);
    EXPECT_FALSE (e.analyser.emphasisOverlay.load());

    // COMP: each grab with SOLO on hands over its filter, also during a listen.
    std::vector<std::pair<bool, int>> compCalls;
    const auto compOriginal = e.compPanel.onListen;
    e.compPanel.onListen = [&] (bool on, int filter) {
        compCalls.push_back ({ on, filter });
        compOriginal (on, filter);
    };
    e.analyser.onCompDragListen (true, 1);
    // Unlike WIDE, a second grab is passed on. The filter changes from 1 to 2 during the listen,
    // so the user hears the handle now being held.
    e.analyser.onCompDragListen (true, 2);
    ASSERT_EQ (compCalls.size(), 2u);
    EXPECT_EQ (compCalls[1], (std::pair<bool, int> { true, 2 }));
    EXPECT_EQ (p.compAuditionMode.load(), 2);
    EXPECT_TRUE (p.compAuditionFlag.load());
    e.analyser.onCompDragListen (false, 2);
    e.analyser.onCompDragListen (false, 2);
    ASSERT_EQ (compCalls.size(), 3u);
    // The release sends filter 0, not the 2 it was given, and the repeated release adds nothing.
    EXPECT_EQ (compCalls[2], (std::pair<bool, int> { false, 0 }));
    EXPECT_FALSE (p.compAuditionFlag.load());
    EXPECT_EQ (p.compAuditionMode.load(), 0);
    f.setPlain ("comp_solo", 0.0f);
    e.analyser.onCompDragListen (true, 1);
    EXPECT_EQ (compCalls.size(), 3u) << "SOLO off";
    EXPECT_FALSE (e.compPanel.dragListenActive);

    // DE-DYN: the release switches "de_listen" off and both band records to -1.
    e.analyser.onDeDragListen (true, 1);
    EXPECT_GT (f.plain ("de_listen"), 0.5f);
    EXPECT_EQ (p.deAuditionBand.load(), 1);
    EXPECT_EQ (e.deEsserPanel.listenBand, 1);
    // The release passes band 0, but both records must read -1. Keeping the 0 would look like a
    // listen on the first band.
    e.analyser.onDeDragListen (false, 0);
    EXPECT_LT (f.plain ("de_listen"), 0.5f);
    EXPECT_EQ (p.deAuditionBand.load(), -1);
    EXPECT_EQ (e.deEsserPanel.listenBand, -1);
    EXPECT_FALSE (e.deEsserPanel.dragListenActive);

    // EQ: a grab of the LO CUT, its release, and a release with no listen running changes nothing.
    e.analyser.onEqDragListen (-2);
    EXPECT_EQ (p.eqAuditionTarget.load(), -2);
    EXPECT_GT (f.plain ("eq_listen"), 0.5f);
    e.analyser.onEqDragListenEnd();
    // -1 means no target here, while -2 and -3 are real ones, so a test for a negative number
    // would not tell whether a listen is running.
    EXPECT_EQ (p.eqAuditionTarget.load(), -1);
    EXPECT_LT (f.plain ("eq_listen"), 0.5f);
    EXPECT_FALSE (e.eqPanel.dragListening);
    {
        GestureLog log (*p.apvts.getParameter ("eq_listen"));
        // A target of 4 stands for a listen that no drag started. A release must leave it and the
        // parameter alone, or letting go of a handle would switch off a listen the user had turned
        // on by other means.
        p.eqAuditionTarget = 4;
        e.analyser.onEqDragListenEnd();
        EXPECT_EQ (log.changes, 0);
        EXPECT_EQ (p.eqAuditionTarget.load(), 4);
    }
    f.setPlain ("eq_solo", 0.0f);
    e.analyser.onEqDragListen (-3);
    EXPECT_FALSE (e.eqPanel.dragListening) << "SOLO off";

    // SAT.
    e.analyser.onSatDragListen (true);
    EXPECT_TRUE (p.satAuditionFlag.load());
    e.analyser.onSatDragListen (false);
    EXPECT_FALSE (p.satAuditionFlag.load());
}
