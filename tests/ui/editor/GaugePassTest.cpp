/*
 * Drives an editor's gauge service tick by tick under a clock and display list that the tests set,
 * and checks what each pass leaves in the gauges. A timer pass (runGaugePass) measures layout,
 * collects overlays and attaches or detaches GPU presenters; the pre-pass (gaugePrePass) moves
 * published meter values into the gauges as the display refresh does. A visible change advances a
 * gauge's generation, so many checks compare generations before and after. PassFixture adds one
 * gauge of the test's own to the service; the last two tests use a running worker and a window.
 */
#include "ui/editor/EditorTestSupport.h"

#include "support/EditorFixture.h"

#include "TestSupport.h"

#include "processor/DebugLog.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MetalRenderer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

using editortest::EditorEnvironment;
using kestal::test::haveDisplay;
using kestal::test::logLinesWith;
using kestal::test::setChainParam;

namespace
{
// User area and total area are the same, so the measured scale does not depend on which of them a
// pass reads.
juce::Displays::Display makeDisplay (juce::Rectangle<int> area, double scale)
{
    juce::Displays::Display d {};
    d.totalArea = area;
    d.userArea = area;
    d.scale = scale;
    d.isMain = false;
    return d;
}

// An editor plus a holder component of the test's own with one gauge in it, registered with the
// editor's gauge service (and taken out again before the editor goes).
struct PassFixture
{
    PassFixture()
    {
        holder.setBounds (0, 0, 400, 300);
        gauge.setBounds (10, 10, 100, 20);
        holder.addAndMakeVisible (gauge);
        editor = std::make_unique<MasteringChainEditor> (processor);
        // The service keeps a plain pointer, so the gauge has to outlive its entry; the destructor
        // erases it before the editor is reset.
        editor->gaugeService.gauges.push_back (&gauge);
        // Cleared last, so that the log holds only lines from the passes that follow.
        DebugLogRing::instance().clear();
    }

    ~PassFixture()
    {
        auto& gauges = editor->gaugeService.gauges;
        gauges.erase (std::remove (gauges.begin(), gauges.end(), &gauge), gauges.end());
        editor.reset();
    }

    // One timer tick on the calling thread. The clock moves first, so the pass sees the new time;
    // a step of 0 runs at the time the test has set by hand.
    void pass (bool gpu = false, double stepMs = 16.0)
    {
        env.now += stepMs;
        editor->runGaugePass (gpu);
    }

    struct Layout
    {
        int lw, lh, pw, ph;
        float scale;
    };
    // The five values are copied under one lock, so they belong to the same measurement.
    Layout layout()
    {
        const juce::SpinLock::ScopedLockType sl (gauge.layoutLock);
        return { gauge.logicalWidth, gauge.logicalHeight, gauge.pixelWidth, gauge.pixelHeight, gauge.renderScale };
    }

    // The environment is declared first, so it is in place when the editor is built and still
    // there when the editor goes.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    juce::Component holder;
    PanelBarGauge gauge;
    std::unique_ptr<MasteringChainEditor> editor;
};
} // namespace

//==================================================================================================
// Layout.

TEST (GaugePass, ScaleTable)
{
    struct Case
    {
        const char* name;
        float zoom;                  // the holder's transform
        juce::Point<int> holderAt;   // the holder's position on the screen
        std::vector<std::pair<juce::Rectangle<int>, double>> displays;
        float scale;
    };
    // The expected scale is zoom times display scale, held to 0.5..4: 0.25 x 1.0 rises to 0.5, and
    // 2 x 2.5 = 5 falls to 4. In the last row the gauge covers nothing of either display, a tie at
    // zero that the later one wins as well.
    const Case cases[] = {
        { "zoom 0.5 on scale 1", 0.5f, {}, { { { 0, 0, 2000, 1000 }, 1.0 } }, 0.5f },
        { "zoom 0.25 still 0.5", 0.25f, {}, { { { 0, 0, 2000, 1000 }, 1.0 } }, 0.5f },
        { "zoom 1 on scale 2", 1.0f, {}, { { { 0, 0, 2000, 1000 }, 2.0 } }, 2.0f },
        { "zoom 2 on scale 2.5 is at most 4", 2.0f, {}, { { { 0, 0, 2000, 1000 }, 2.5 } }, 4.0f },
        { "no displays: the zoom", 1.5f, {}, {}, 1.5f },
        // The gauge lies at x 10..110: 60 px on the first display, 40 on the second.
        { "straddling: the display covered more", 1.0f, {}, { { { 0, 0, 70, 1000 }, 1.0 }, { { 70, 0, 500, 1000 }, 2.0 } }, 1.0f },
        { "straddling: a tie goes to the later display", 1.0f, {}, { { { 0, 0, 60, 1000 }, 1.0 }, { { 60, 0, 500, 1000 }, 2.0 } }, 2.0f },
        { "on no display: the last one", 1.0f, { 5000, 5000 }, { { { 0, 0, 60, 100 }, 1.5 }, { { 60, 0, 60, 100 }, 2.0 } }, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PassFixture f;
        f.env.displays.clear();
        for (const auto& [area, scale] : c.displays)
            f.env.displays.add (makeDisplay (area, scale));
        // Scaling comes before the shift, so holderAt stays in unscaled screen pixels.
        f.holder.setTransform (juce::AffineTransform::scale (c.zoom).translated ((float) c.holderAt.x, (float) c.holderAt.y));

        const int before = f.gauge.generation.load();
        f.pass();
        const auto l = f.layout();
        EXPECT_FLOAT_EQ (l.scale, c.scale);
        EXPECT_EQ (l.lw, 100);
        EXPECT_EQ (l.lh, 20);
        // The pixel size is the logical size times the scale, rounded: 100 x 20 at 0.5 is 50 x 10.
        // The logical size does not follow the zoom.
        EXPECT_EQ (l.pw, (int) std::lround (100.0f * c.scale));
        EXPECT_EQ (l.ph, (int) std::lround (20.0f * c.scale));
        EXPECT_NE (f.gauge.generation.load(), before);

        // Nothing moved: the layout and the generation stay.
        const int measured = f.gauge.generation.load();
        f.pass();
        EXPECT_EQ (f.gauge.generation.load(), measured);
    }
}

TEST (GaugePass, AnUnchangedGaugeIsMeasuredAgainEveryThirtiethTick)
{
    PassFixture f;
    f.env.displays = { makeDisplay ({ 0, 0, 2000, 1000 }, 1.0) };
    f.pass();
    ASSERT_FLOAT_EQ (f.layout().scale, 1.0f);

    // The window moved to a scale-2 display without the gauge moving on the screen.
    f.env.displays = { makeDisplay ({ 0, 0, 2000, 1000 }, 2.0) };
    // The gauge's place on the screen is unchanged, so the new display scale goes unnoticed for 29
    // passes. The thirtieth measures anyway: 100 x 20 at scale 2 is 200 x 40, and the generation
    // advances by one.
    for (int tick = 1; tick <= 29; ++tick)
    {
        f.pass();
        ASSERT_FLOAT_EQ (f.layout().scale, 1.0f) << tick;
    }
    const int before = f.gauge.generation.load();
    f.pass();
    EXPECT_FLOAT_EQ (f.layout().scale, 2.0f);
    EXPECT_EQ (f.layout().pw, 200);
    EXPECT_EQ (f.layout().ph, 40);
    EXPECT_EQ (f.gauge.generation.load(), before + 1);

    // A move is measured at once.
    f.env.displays = { makeDisplay ({ 0, 0, 2000, 1000 }, 1.0) };
    f.holder.setTopLeftPosition (1, 0);
    // One pixel of movement is enough; the wait for the thirtieth tick applies only while the
    // gauge stays put.
    f.pass();
    EXPECT_FLOAT_EQ (f.layout().scale, 1.0f);

    // A zero-size gauge gets pixel sizes 1.
    f.gauge.setSize (0, 0);
    f.pass();
    const auto l = f.layout();
    EXPECT_EQ (l.lw, 0);
    // The logical size stays 0 while the pixel sizes are held to at least 1, so a buffer of that
    // size is not empty.
    EXPECT_EQ (l.pw, 1);
    EXPECT_EQ (l.ph, 1);
    EXPECT_FLOAT_EQ (l.scale, 1.0f);
}

//==================================================================================================
// Overlays.

TEST (GaugePass, OverlaysAboveTheGauge)
{
    PassFixture f;
    auto& g = f.gauge;
    juce::TextButton button ("B");
    juce::Component plain;
    PanelBarGauge siblingGauge;
    juce::TextButton below ("under");
    juce::TextButton apart ("apart");
    f.holder.addAndMakeVisible (button);
    f.holder.addAndMakeVisible (plain);
    f.holder.addAndMakeVisible (siblingGauge);
    f.holder.addAndMakeVisible (apart);
    f.holder.addAndMakeVisible (below);
    // Z-order decides: this button shares the gauge's area but is painted before it, so it cannot
    // cover it.
    below.toBehind (&g);
    // The gauge covers x 10..110 and y 10..30. The button at (20, 15) and the plain component at
    // (90, 0) both overlap it, at offsets of (10, 5) and (80, -10) from the gauge's corner; a
    // negative offset is kept, not clipped.
    button.setBounds (20, 15, 30, 20);
    plain.setBounds (90, 0, 40, 15);
    siblingGauge.setBounds (50, 10, 30, 30);
    apart.setBounds (200, 200, 20, 20);
    below.setBounds (10, 10, 50, 20);
    juce::Component hidden;
    f.holder.addChildComponent (hidden);
    hidden.setBounds (10, 10, 20, 20);

    // The clock goes through 10000, 10100 and 10110 in bucket 40 (10000 / 250), 10260 and 10360 in
    // bucket 41, 10610 and 10611 in bucket 42. The last pass therefore stays in its bucket and
    // advances the generation for the removal alone.
    f.env.now = 10000.0; // a 250 ms bucket starts here
    f.pass (false, 0.0);
    {
        const juce::SpinLock::ScopedLockType sl (g.overlayLock);
        ASSERT_EQ (g.overlays.size(), 2u) << "the button and the plain component, not the gauge, the hidden, the distant or the lower one";
        EXPECT_EQ (g.overlays[0].x, 10);
        EXPECT_EQ (g.overlays[0].y, 5);
        EXPECT_EQ (g.overlays[0].image.getWidth(), 30);
        EXPECT_EQ (g.overlays[1].x, 80);
        EXPECT_EQ (g.overlays[1].y, -10);
    }
    ASSERT_EQ (g.overlayCache.size(), 2u);
    EXPECT_EQ (g.overlayCache[0].component, &button);
    EXPECT_EQ (g.overlayCache[1].component, &plain);
    // The first snapshots are kept so that the later passes can show which of them was replaced.
    const auto buttonImage = g.overlayCache[0].snapshot;
    const auto plainImage = g.overlayCache[1].snapshot;

    // Quiet within the bucket: nothing is retaken, nothing advances.
    const int quiet = g.generation.load();
    f.pass (false, 100.0);
    EXPECT_EQ (g.generation.load(), quiet);
    EXPECT_EQ (g.overlayCache[0].snapshot, buttonImage);
    EXPECT_EQ (g.overlayCache[1].snapshot, plainImage);

    // Hovering the button retakes its snapshot only.
    button.setState (juce::Button::buttonOver);
    // A button's hash follows its state, so the hover shows on the next pass without waiting for a
    // new bucket.
    f.pass (false, 10.0);
    EXPECT_EQ (g.generation.load(), quiet + 1);
    EXPECT_NE (g.overlayCache[0].snapshot, buttonImage);
    EXPECT_EQ (g.overlayCache[1].snapshot, plainImage);

    // The plain component changes its hash every 250 ms of the clock.
    const int hovered = g.generation.load();
    f.pass (false, 150.0); // 10260: the next bucket
    EXPECT_EQ (g.generation.load(), hovered + 1);
    EXPECT_NE (g.overlayCache[1].snapshot, plainImage);
    f.pass (false, 100.0);
    EXPECT_EQ (g.generation.load(), hovered + 1);
    f.pass (false, 250.0);
    EXPECT_EQ (g.generation.load(), hovered + 2);

    // A component that stops overlapping leaves the list.
    plain.setVisible (false);
    f.pass (false, 1.0);
    EXPECT_EQ (g.overlayCache.size(), 1u);
    EXPECT_EQ (g.generation.load(), hovered + 3);
}

//==================================================================================================
// GPU path.

TEST (GaugePass, HeadlessAttachFailsOnceAndNeverRetries)
{
    // The device switch is global, so it is put back at the end. The inner block destroys the
    // fixtures before that, while the device still counts as available.
    MetalRenderer::setDeviceAvailable (true);
    {
        PassFixture f;
        // The holder is on no desktop and so has no peer. The attach fails, and gpuFailed keeps
        // the later passes from trying again.
        f.pass (true);
        EXPECT_TRUE (f.gauge.gpuFailed.load());
        EXPECT_FALSE (f.gauge.gpuActive.load());
        // One line per gauge: the editor's eleven and the test's.
        const auto lines = logLinesWith ("Gauge GPU");
        EXPECT_EQ (lines.size(), (int) f.editor->gaugeService.gauges.size());
        for (const auto& line : lines)
            EXPECT_EQ (line, "Gauge GPU attach FAILED -> CPU paint (no peer)");
        for (int i = 0; i < 5; ++i)
            f.pass (true);
        // Counted at this point because the next fixture's constructor clears the log.
        EXPECT_EQ (logLinesWith ("Gauge GPU").size(), lines.size()) << "never retried";

        // Without the GPU flag no gauge even tries.
        PassFixture quiet;
        quiet.pass (false);
        EXPECT_FALSE (quiet.gauge.gpuFailed.load());
        EXPECT_TRUE (quiet.gauge.presenter == nullptr);
    }
    MetalRenderer::setDeviceAvailable (false);
}

TEST (GaugePass, GpuPredicates)
{
    PassFixture f;
    auto& e = *f.editor;

    // G2: a gauge in the tab of an unpowered unit only while the tab snapshots; outside any tab always.
    auto& satTab = *e.chainSections[1];
    // The strip used below belongs to unit 2; the check stops the test if the order of the
    // sections changes and index 1 holds another unit.
    ASSERT_EQ (satTab.unit, 2);
    const auto inTab = e.makeGaugeGpuPredicate (e.satPanel.trimStrip);
    const auto outside = e.makeGaugeGpuPredicate (f.gauge);
    struct Case
    {
        bool powered, snapshotting, allowed;
    };
    // The answer is powered or snapshotting: of the four combinations only the one with neither is
    // refused. The fixture's gauge sits in a plain holder, outside any tab, and is allowed in
    // each.
    for (const auto& c : { Case { true, false, true }, Case { false, false, false }, Case { false, true, true }, Case { true, true, true } })
    {
        satTab.powered = c.powered;
        satTab.snapshotting = c.snapshotting;
        EXPECT_EQ (inTab(), c.allowed) << c.powered << c.snapshotting;
        EXPECT_TRUE (outside());
        // The predicate installed on the strip itself has to agree with the freshly made one.
        EXPECT_EQ (e.satPanel.trimStrip.gpuAllowed(), c.allowed);
    }
    satTab.snapshotting = false;

    // G3: while the LIMITER panel snapshots, else lim_power.
    for (float power : { 1.0f, 0.0f })
        for (bool snapshot : { false, true })
        {
            // No pass or refresh runs between this change and the check, so the predicate has to
            // read the parameter at the moment it is asked.
            setChainParam (f.processor, "lim_power", power);
            e.limiterPanel.snapshotInProgress = snapshot;
            EXPECT_EQ (e.limiterPanel.grBar.gpuAllowed(), snapshot || power > 0.5f) << power << snapshot;
        }
    e.limiterPanel.snapshotInProgress = false;
}

TEST (GaugePass, InputFaderOverlayHashChangesWithEveryVisibleState)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor e (processor);
    bool over = false, down = false;
    // The two hooks replace the mouse queries, so hover and press can be set without a window or a
    // pointer.
    e.pointerOverOrDragging = [&over] (juce::Component&) { return over; };
    e.pointerButtonDown = [&down] (juce::Component&) { return down; };
    ASSERT_EQ (e.meterInL.overlayHashTarget, &e.inputFader);

    std::vector<long long> seen;
    const auto expectNew = [&] (const char* what) {
        // Each hash is compared with all earlier ones, not just the last, so two different states
        // sharing a hash are caught. The meter has to pass on the fader's own hash, since that is
        // how it learns that the overlay above it looks different.
        const auto h = e.meterInL.overlayStateHash();
        EXPECT_EQ (h, e.inputFaderStateHash()) << what;
        for (auto old : seen)
            EXPECT_NE (h, old) << what;
        seen.push_back (h);
    };
    expectNew ("start");
    EXPECT_EQ (e.inputFaderStateHash(), seen.back()) << "the same state, the same hash";

    for (double v : { 0.1, 0.2, -0.1, 3.0 })
    {
        // Set without notification, so that the fader's value changes and no listener reacts.
        // Steps as small as 0.1 and a change of sign have to show in the hash.
        e.inputFader.setValue (v, juce::dontSendNotification);
        expectNew ("value step");
    }
    over = true;
    expectNew ("pointer enters");
    down = true;
    expectNew ("button down");
    down = false;
    over = false;
    e.inputFader.setValue (0.0, juce::dontSendNotification);
    // Value 0 and no pointer again: the hash depends on the state alone, not on the way it was
    // reached.
    EXPECT_EQ (e.inputFaderStateHash(), seen.front()) << "pointer left: back to the first state";
    e.inputFader.setEnabled (false);
    expectNew ("disabled");
    // Enabled again first, so that alpha is the only difference from the first state.
    e.inputFader.setEnabled (true);
    e.inputFader.setAlpha (0.5f);
    expectNew ("alpha");
}

//==================================================================================================
// Pre-pass.

TEST (GaugePrePass, MasterPowerOffBringsTheBarsToZeroAfter25Passes)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor e (processor);
    // With the power on, the first pass takes the published reductions over unfaded.
    processor.publishedGainReduction.grComp = -6.0f;
    processor.publishedGainReduction.grLimiter = -3.0f;
    env.now += 16.0;
    e.gaugePrePass();
    EXPECT_FLOAT_EQ (e.compPanel.gaugeGrNowDb, -6.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.gaugeGrNowDb, -3.0f);
    EXPECT_TRUE (e.compPanel.gaugeGrChanged);
    EXPECT_TRUE (e.limiterPanel.gaugeGrChanged);

    setChainParam (processor, "master_power", 0.0f);
    for (int pass = 1; pass <= 25; ++pass)
    {
        e.compPanel.gaugeGrChanged = false;
        env.now += 16.0;
        // 25 passes of 16 ms make 400 ms, more than the 300 ms without news after which the output
        // meters show silence. A fresh peak before each pass keeps the run from looking stopped.
        processor.meterLevels.outPeakL = -20.0f; // audio runs: a block finished since the last pass
        e.gaugePrePass();
        if (pass < 25)
        {
            // The reduction is still clearly below zero after 24 passes, so a fade that finishes
            // early fails here.
            EXPECT_LT (e.compPanel.gaugeGrNowDb, -0.05f) << pass;
        }
    }
    // The tolerances leave room for rounding over 25 float steps.
    EXPECT_NEAR (e.compPanel.gaugeGrNowDb, 0.0f, 1.0e-5f);
    EXPECT_NEAR (e.limiterPanel.gaugeGrNowDb, 0.0f, 1.0e-5f);
    EXPECT_NEAR (e.prePassState.fade, 1.0f, 1.0e-6f);

    // The display refresh arrives at the same values after as many refreshes.
    EditorEnvironment env2;
    // A second editor with its own processor, so that the fade starts afresh. The refresh keeps
    // its value in grNowDb and the pre-pass in gaugeGrNowDb; equal numbers of steps have to bring
    // both to the same end.
    MasteringChainProcessor processor2;
    MasteringChainEditor e2 (processor2);
    processor2.publishedGainReduction.grComp = -6.0f;
    setChainParam (processor2, "master_power", 0.0f);
    for (int refresh = 0; refresh < 25; ++refresh)
    {
        env2.now += 16.0;
        processor2.meterLevels.outPeakL = -20.0f;
        e2.updateDisplays();
    }
    EXPECT_NEAR (e2.compPanel.grNowDb, e.compPanel.gaugeGrNowDb, 1.0e-5f);
}

TEST (GaugePrePass, ATrimLampStaysLit36Passes)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor e (processor);
    auto& strip = e.compPanel.trimStrip;
    strip.active = true; // as while the worker draws it
    const int before = strip.generation.load();

    // Index 1 is the compressor's unit, so the EQ strip has to stay dark. The flag is raised once:
    // the lamp is lit in passes 1 to 36, which is 576 ms at this step, and dark in pass 37.
    processor.unitInputMeters.unitClip[1] = true;
    for (int pass = 1; pass <= 37; ++pass)
    {
        env.now += 16.0;
        e.gaugePrePass();
        EXPECT_EQ (strip.clipLamp.load(), pass <= 36) << pass;
        EXPECT_FALSE (e.eqPanel.trimStrip.clipLamp.load());
    }
    EXPECT_GE (strip.generation.load(), before + 2) << "lit and dark each advance the generation";
    strip.active = false;
}

// The pre-pass and the display refresh treat one sequence of published values alike.
TEST (GaugePrePass, MetersEndAsTheRefreshLeavesThem)
{
    struct Step
    {
        const char* name;
        double advanceMs;
        std::array<float, 4> peaks; // -1000: none published
        std::array<float, 4> rms;
        std::array<float, 4> trimLeft; // EQ, COMP, SAT, DE-DYN; -1000: none
        bool floored;                  // the output meters show silence
    };
    // The steps run in order on the same editors and carry their state over. No peak arrives from
    // "between blocks" to "nothing for 301 ms", but the right output RMS still moves in the two
    // "right only" steps and counts as news. Silence is timed from the second of them: after 250
    // ms the meters hold, after 250 + 51 = 301 ms they drop to the floor.
    const Step steps[] = {
        { "first block", 16.0, { -12.0f, -13.0f, -6.0f, -7.0f }, { -20.0f, -21.0f, -14.0f, -15.0f }, { -10.0f, -11.0f, -1000.0f, -12.0f }, false },
        { "louder", 16.0, { -3.0f, -4.0f, 0.5f, -1.0f }, { -10.0f, -11.0f, -6.0f, -7.0f }, { -2.0f, -1000.0f, -5.0f, -1000.0f }, false },
        { "between blocks", 16.0, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, { -10.0f, -11.0f, -6.0f, -7.0f }, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, false },
        // Right-only material: the left output level stays, the right one moves; no peaks waiting.
        { "right only", 200.0, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, { -10.0f, -11.0f, -6.0f, -8.0f }, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, false },
        { "right only on", 200.0, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, { -10.0f, -11.0f, -6.0f, -9.0f }, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, false },
        { "nothing for 250 ms", 250.0, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, { -10.0f, -11.0f, -6.0f, -9.0f }, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, false },
        { "nothing for 301 ms", 51.0, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, { -10.0f, -11.0f, -6.0f, -9.0f }, { -1000.0f, -1000.0f, -1000.0f, -1000.0f }, true },
        { "audio again", 16.0, { -9.0f, -9.0f, -9.0f, -9.0f }, { -10.0f, -11.0f, -6.0f, -9.0f }, { -4.0f, -4.0f, -4.0f, -4.0f }, false },
    };

    EditorEnvironment env;
    // One processor for each editor, so that whatever one path reads or takes leaves the other's
    // input untouched.
    MasteringChainProcessor refreshed, prePassed;
    MasteringChainEditor a (refreshed), b (prePassed);
    // The trim strips carry a clock of their own, which has to follow the test's time too, or
    // their holds would not move with the steps.
    for (auto* editor : { &a, &b })
        for (auto* strip : { &editor->eqPanel.trimStrip, &editor->compPanel.trimStrip, &editor->satPanel.trimStrip, &editor->deEsserPanel.trimStrip })
            strip->clock = [&env] { return env.now; };
    const auto publish = [] (MasteringChainProcessor& p, const Step& s) {
        auto& l = p.meterLevels;
        l.inPeakL = s.peaks[0];
        l.inPeakR = s.peaks[1];
        l.outPeakL = s.peaks[2];
        l.outPeakR = s.peaks[3];
        l.inRmsL = s.rms[0];
        l.inRmsR = s.rms[1];
        l.outRmsL = s.rms[2];
        l.outRmsR = s.rms[3];
        for (size_t u = 0; u < 4; ++u)
        {
            p.unitInputMeters.unitInPeakLeftDb[u] = s.trimLeft[u];
            // The right channel lies 1 dB under the left, so swapped channels would show. The
            // -1000 marker is passed on unchanged, because -1001 would no longer be the marker.
            p.unitInputMeters.unitInPeakRightDb[u] = s.trimLeft[u] > -999.0f ? s.trimLeft[u] - 1.0f : -1000.0f;
        }
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        env.now += s.advanceMs;
        publish (refreshed, s);
        publish (prePassed, s);
        // One editor gets only refreshes and the other only pre-passes, so each keeps the history
        // of a single path.
        a.updateDisplays();
        b.gaugePrePass();

        const std::array<MeterComponent*, 4> ma { &a.meterInL, &a.meterInR, &a.meterOutL, &a.meterOutR };
        const std::array<MeterComponent*, 4> mb { &b.meterInL, &b.meterInR, &b.meterOutL, &b.meterOutR };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ (mb[i]->peakDb, ma[i]->peakDb) << i;
            EXPECT_FLOAT_EQ (mb[i]->peakHoldDb, ma[i]->peakHoldDb) << i;
            EXPECT_FLOAT_EQ (mb[i]->rmsDb, ma[i]->rmsDb) << i;
            EXPECT_FLOAT_EQ (mb[i]->rmsHoldDb, ma[i]->rmsHoldDb) << i;
            EXPECT_EQ (mb[i]->clipLatched.load(), ma[i]->clipLatched.load()) << i;
        }
        // The comparison is exact on purpose: the floor is -100, and no step publishes that value.
        EXPECT_EQ (b.meterOutR.rmsDb == -100.0f, s.floored);
        const std::array<InputTrimStrip*, 4> ta { &a.eqPanel.trimStrip, &a.compPanel.trimStrip, &a.satPanel.trimStrip, &a.deEsserPanel.trimStrip };
        const std::array<InputTrimStrip*, 4> tb { &b.eqPanel.trimStrip, &b.compPanel.trimStrip, &b.satPanel.trimStrip, &b.deEsserPanel.trimStrip };
        for (size_t u = 0; u < 4; ++u)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                EXPECT_FLOAT_EQ (tb[u]->displayLevelDb[ch].load(), ta[u]->displayLevelDb[ch].load()) << u;
                EXPECT_FLOAT_EQ (tb[u]->peakHoldDb[ch].load(), ta[u]->peakHoldDb[ch].load()) << u;
            }
    }
    // The peak arrives in the second step, and the latch has to hold through the quieter ones
    // after it.
    EXPECT_TRUE (b.meterOutL.clipLatched.load()) << "the 0.5 dBFS peak";
}

// The pre-pass reports its inputs settled once silence has come alike on two passes; signal, a fade,
// a lit lamp or a moved input unsettle it. The timer's gauge pass wakes a resting worker for each of
// these (and for a new generation) and leaves it asleep while nothing moves.
TEST (GaugePrePass, SettlesInSilenceAndTheTimerWakesARestOnEveryChange)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor e (processor);
    // -100 is a finished block of silence, unlike the -1000 of the previous test, which means no
    // block at all.
    const auto publishSilence = [&processor] {
        auto& l = processor.meterLevels;
        for (auto* f : { &l.inPeakL, &l.inPeakR, &l.outPeakL, &l.outPeakR, &l.inRmsL, &l.inRmsR, &l.outRmsL, &l.outRmsR })
            f->store (-100.0f);
        for (size_t u = 0; u < 4; ++u)
        {
            processor.unitInputMeters.unitInPeakLeftDb[u] = -100.0f;
            processor.unitInputMeters.unitInPeakRightDb[u] = -100.0f;
        }
        processor.publishedGainReduction.grComp = 0.0f;
        processor.publishedGainReduction.grLimiter = 0.0f;
    };
    const auto prePass = [&] {
        env.now += 16.0;
        e.gaugePrePass();
        return e.prePassState.settled;
    };
    // One timer tick with the worker resting: whether it was woken.
    const auto tickWakes = [&] {
        // The service is not switched on here, so the flag is set by hand to make the pass take
        // the worker for resting. wait (0) returns at once, tells whether the pass signalled, and
        // uses the signal up, so one tick's wake does not leak into the next.
        e.gaugeService.resting = true;
        e.runGaugePass (false);
        e.gaugeService.resting = false;
        return e.gaugeService.wait (0);
    };
    // 60 passes outlast the 25-pass fade and the 36-pass lamp, so whatever a change started has
    // run out. The three ticks then use up the wakes that settling itself caused.
    const auto settle = [&] {
        for (int pass = 0; pass < 60; ++pass)
        {
            publishSilence();
            prePass();
        }
        for (int tick = 0; tick < 3; ++tick)
            tickWakes();
    };

    struct Change
    {
        const char* name;
        // Undo is empty where the next settle() overwrites the value with silence; a lit lamp
        // simply runs out.
        std::function<void()> apply, undo;
        // False for a new generation: it calls for drawing, but it is not an input that the
        // pre-pass looks at.
        bool unsettles;
    };
    const Change changes[] = {
        { "output peak", [&] { processor.meterLevels.outPeakL = -30.0f; }, [] {}, true },
        { "input RMS", [&] { processor.meterLevels.inRmsR = -60.0f; }, [] {}, true },
        { "trim peak", [&] { processor.unitInputMeters.unitInPeakLeftDb[2] = -20.0f; }, [] {}, true },
        { "clip", [&] { processor.unitInputMeters.unitClip[0] = true; }, [] {}, true },
        { "compressor reduction", [&] { processor.publishedGainReduction.grComp = -2.0f; }, [] {}, true },
        { "limiter reduction", [&] { processor.publishedGainReduction.grLimiter = -0.5f; }, [] {}, true },
        { "master power off", [&] { setChainParam (processor, "master_power", 0.0f); },
          [&] { setChainParam (processor, "master_power", 1.0f); }, true },
        { "LUFS scale", [&] { e.outputScale = 5; }, [&] { e.outputScale = 1; }, true },
        { "new generation", [&] { ++e.meterOutR.generation; }, [] {}, false },
    };

    settle();
    ASSERT_TRUE (e.prePassState.settled);
    // Thirty ticks are enough to include a repeated layout measurement, which finds nothing new
    // and so must not wake the worker either.
    for (int tick = 0; tick < 30; ++tick)
        ASSERT_FALSE (tickWakes()) << "silence wakes nothing, tick " << tick;

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        c.apply();
        EXPECT_TRUE (tickWakes());
        EXPECT_TRUE (tickWakes()) << "the tick after a change wakes once more";
        // The two ticks must leave the change in place: the pre-pass still has to find it and
        // report itself unsettled.
        EXPECT_EQ (prePass(), ! c.unsettles);
        c.undo();
        settle();
        EXPECT_TRUE (e.prePassState.settled);
        EXPECT_FALSE (tickWakes());
    }
}

//==================================================================================================
// Threads: the worker draws while a thread publishes and the message thread ticks.

TEST (GaugePassThreads, TicksWhileTheWorkerRunsAndAudioPublishes)
{
    // The seed is fixed, so the published values follow the same sequence in each run and only the
    // interleaving of the threads varies.
    const unsigned seed = 5151u;
    std::printf ("GaugePassThreads seed %u\n", seed);

    // A clock every thread may read.
    std::atomic<double> nowMs { 1000.0 };
    // These settings are global and the clock refers to the local nowMs, so they are reset at the
    // end of the test. The inner block destroys the editor before that.
    auto& environment = MasteringChainEditor::environmentForNewEditors();
    environment.clock = [&nowMs] { return nowMs.load(); };
    environment.displays = [] { return juce::Array<juce::Displays::Display>(); };

    {
        MasteringChainProcessor processor;
        MasteringChainEditor e (processor);
        // From here on the worker draws beside the message thread and the audio thread.
        e.gaugeService.switchOn();
        ASSERT_TRUE (e.gaugeService.enabled.load());

        std::atomic<bool> done { false };
        std::thread audio ([&processor, &done, seed] {
            std::mt19937 rng (seed);
            std::uniform_real_distribution<float> level (-60.0f, 0.0f);
            while (! done.load())
            {
                // The fields are written one by one with no lock around the group, so a reader can
                // meet values of two blocks mixed.
                auto& l = processor.meterLevels;
                l.inPeakL = level (rng);
                l.inPeakR = level (rng);
                l.outPeakL = level (rng);
                l.outPeakR = level (rng);
                l.outRmsL = level (rng);
                l.outRmsR = level (rng);
                processor.publishedGainReduction.grComp = -level (rng) * 0.1f;
                processor.publishedGainReduction.grLimiter = -level (rng) * 0.05f;
                for (size_t u = 0; u < 4; ++u)
                {
                    processor.unitInputMeters.unitInPeakLeftDb[u] = level (rng);
                    // True about once in 60 draws, since the level is spread evenly over 60 dB.
                    processor.unitInputMeters.unitClip[u] = level (rng) > -1.0f;
                }
                ++processor.saturator.meters.blockCount;
                std::this_thread::yield();
            }
        });

        // The tick's parts that run while the worker draws (the switch itself needs a window).
        for (int tick = 0; tick < 300; ++tick)
        {
            // Only this thread writes the clock, so a load and a store lose no step; 300 ticks
            // make 4.8 s.
            nowMs = nowMs.load() + 16.0;
            e.runGaugePass (false);
            e.updateDisplays();
        }
        // The audio thread writes to the processor and the worker draws the editor's gauges, so
        // both have to end before the block destroys those objects.
        done = true;
        audio.join();
        e.gaugeService.stop();
    }
    MasteringChainEditor::environmentForNewEditors() = {};
    // With null, JUCE falls back to its built-in look, so the next test starts without whatever
    // was set here.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==================================================================================================
// In a window: the software device attaches.

TEST (GaugePassWindow, EligibleGaugesAttachOnceAndDetachUnderHalfAlpha)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();
    MetalRenderer::setDeviceAvailable (true);
    {
        PassFixture f;
        auto& g = f.gauge;
        // Only the holder gets a window. The editor's own gauges stay without a peer, so just the
        // test's gauge can attach.
        f.holder.addToDesktop (0);
        f.holder.setVisible (true);

        f.pass (true);
        EXPECT_TRUE (g.gpuActive.load());
        EXPECT_FALSE (g.gpuFailed.load());
        EXPECT_EQ (g.lastPeer, f.holder.getPeer());
        // This filter does not match the failure line, which reads "attach FAILED", so the
        // editor's gauges add nothing to the count.
        EXPECT_EQ (logLinesWith ("Gauge GPU attached"), juce::StringArray ("Gauge GPU attached (KESTAL software renderer)"));
        EXPECT_GE (f.editor->gaugeService.peakGpuLayers, 1);
        f.pass (true);
        EXPECT_EQ (logLinesWith ("Gauge GPU attached").size(), 1);

        // Under a half-transparent parent: detached at the next tick, never presented.
        f.holder.setAlpha (0.5f);
        f.pass (true);
        EXPECT_FALSE (g.gpuActive.load());
        {
            const juce::ScopedLock sl (g.presenterLock);
            // The presenter object stays and is only detached.
            EXPECT_FALSE (g.presenter->isAttached());
        }
        const int peak = f.editor->gaugeService.peakGpuLayers;
        EXPECT_GE (peak, 1) << "only grows";
        f.holder.setAlpha (1.0f);
        // A detach for alpha is no failure: unlike the missing peer in the headless test, it lets
        // the next pass attach again.
        f.pass (true);
        EXPECT_TRUE (g.gpuActive.load());
        EXPECT_EQ (logLinesWith ("Gauge GPU attached").size(), 1) << "logged once per gauge";

        // A new window: the presenter is detached and the gauge attaches again on the same tick.
        const int before = g.generation.load();
        // Leaving and rejoining the desktop gives the holder a new peer. The gauge's lastPeer
        // still names the old one, and the pass has to bring it up to date.
        f.holder.removeFromDesktop();
        f.holder.addToDesktop (0);
        f.pass (true);
        EXPECT_EQ (g.lastPeer, f.holder.getPeer());
        EXPECT_GT (g.generation.load(), before);
        EXPECT_TRUE (g.gpuActive.load());
        // Attaching again in the new window replaces the old layer and is not counted on top of
        // it, so the peak stays.
        EXPECT_EQ (f.editor->gaugeService.peakGpuLayers, peak);

        // Dropping the GPU flag has to release a gauge that is already attached, not only stop new
        // attaches.
        f.pass (false);
        EXPECT_FALSE (g.gpuActive.load());
        f.holder.removeFromDesktop();
    }
    MetalRenderer::setDeviceAvailable (false);
}
