#include "ui/editor/EditorTestSupport.h"

#include "support/EditorFixture.h"

#include "ui/foundation/FoundationTestSupport.h"

#include <cmath>

using editortest::EditorEnvironment;
using kestal::test::ChainEditorFixture;
using kestal::test::setChainParam;

namespace
{
struct PanelFixture : ChainEditorFixture
{
    ChainSection& tabOf (int unit)
    {
        for (auto& tab : editor.chainSections)
            if (tab->unit == unit)
                return *tab;
        throw std::runtime_error ("no tab");
    }
};

// The alpha a component keeps for a requested one (stored as 8-bit transparency).
float storedAlpha (float alpha)
{
    return 1.0f - (float) (255 - juce::roundToInt (alpha * 255.0f)) / 255.0f;
}
} // namespace

//==================================================================================================
// GrPeakHold.

TEST (GrPeakHold, DeepeningHoldsForOneSecondThenReturnsAt24DbPerSecond)
{
    // Updates every 62.5 ms (exact in binary, so the hold ends on an update): -2 dB, then -6 dB,
    // then back to -2 dB; later -1, a deeper -3 and 0.
    struct Checkpoint
    {
        int update;    // index of the update, at 1000 + 62.5 x index ms
        float heldDb;
    };
    const auto reductionAt = [] (int i) {
        if (i == 0)
            return -2.0f;
        if (i == 1)
            return -6.0f;
        if (i < 22)
            return -2.0f;
        if (i == 22)
            return -1.0f;
        if (i == 23)
            return -3.0f;
        return 0.0f;
    };
    const Checkpoint checkpoints[] = {
        { 0, -2.0f },  // first update: no elapsed time
        { 1, -6.0f },  // deeper: taken at once
        { 2, -6.0f },  // recovering: held
        { 10, -6.0f },
        { 17, -6.0f }, // 1 s after the -6: the hold just ran out
        { 18, -4.5f }, // 62.5 ms at 24 dB/s
        { 19, -3.0f },
        { 20, -2.0f }, // never above the current reduction
        { 21, -2.0f }, // equal to the held value: held again
        { 22, -2.0f },
        { 23, -3.0f }, // deeper again: a new hold
        { 24, -3.0f },
        { 39, -3.0f },
        { 40, -1.5f },
        { 41, 0.0f },
    };
    GrPeakHold hold;
    size_t next = 0;
    for (int i = 0; i <= 41; ++i)
    {
        hold.update (reductionAt (i), 1000.0 + 62.5 * i);
        if (next < std::size (checkpoints) && checkpoints[next].update == i)
        {
            EXPECT_NEAR (hold.heldDb, checkpoints[next].heldDb, 1.0e-4f) << "update " << i;
            ++next;
        }
    }
    EXPECT_EQ (next, std::size (checkpoints));
}

TEST (GrPeakHold, ARefreshGapCountsAsAtMostOneFifthOfASecond)
{
    GrPeakHold hold;
    hold.update (-6.0f, 1000.0);
    hold.update (-2.0f, 2000.0); // 1 s gap: 0.2 s of hold used
    EXPECT_FLOAT_EQ (hold.heldDb, -6.0f);
    EXPECT_NEAR (hold.holdSeconds, 0.8f, 1.0e-6f);

    GrPeakHold rising;
    rising.update (-10.0f, 1000.0);
    for (int i = 1; i <= 16; ++i)
        rising.update (0.0f, 1000.0 + 62.5 * i);
    EXPECT_FLOAT_EQ (rising.heldDb, -10.0f);
    rising.update (0.0f, 1000.0 + 62.5 * 16 + 1000.0); // 1 s gap: 0.2 s at 24 dB/s
    EXPECT_NEAR (rising.heldDb, -10.0f + 4.8f, 1.0e-4f);
}

//==================================================================================================
// Repaint areas.

TEST (UnitPanelRefresh, RepaintAreaTable)
{
    const juce::Rectangle<int> panel (0, 0, 289, 261);
    struct Case
    {
        juce::Rectangle<float> area;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { { 10.0f, 20.0f, 30.0f, 40.0f }, { 7, 17, 36, 46 } },
        { { 10.5f, 20.25f, 30.0f, 40.0f }, { 7, 17, 37, 47 } }, // enclosing integers: 10..41, 20..61
        { { 1.0f, 1.0f, 5.0f, 5.0f }, { 0, 0, 9, 9 } },          // clipped at the panel's corner
        { { 280.0f, 250.0f, 20.0f, 20.0f }, { 277, 247, 12, 14 } },
        { { 300.0f, 300.0f, 5.0f, 5.0f }, {} },                  // outside: nothing
    };
    for (const auto& c : cases)
    {
        const auto r = unitPanelRepaintArea (c.area, panel);
        if (c.expected.isEmpty())
            EXPECT_TRUE (r.isEmpty()) << c.area.toString();
        else
            EXPECT_EQ (r, c.expected) << c.area.toString();
    }
}

//==================================================================================================
// Chain strip looks.

TEST (UnitPanelRefresh, PanelAlphaFollowsPowerAndBypass)
{
    struct Case
    {
        bool powered, bypassed;
        float alpha;
    };
    const Case cases[] = { { false, false, 0.47f }, { true, true, 0.47f }, { false, true, 0.47f }, { true, false, 1.0f } };
    const char* powerIds[4] = { "eq_power", "comp_power", "sat_power", "de_power" };
    const char* bypassIds[4] = { "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass" };

    PanelFixture f;
    f.refresh();
    for (int u = 0; u < 4; ++u)
        EXPECT_FLOAT_EQ (f.editor.unitPanels[(size_t) u]->getAlpha(), 1.0f);

    for (const auto& c : cases)
    {
        for (int u = 0; u < 4; ++u)
        {
            setChainParam (f.processor, powerIds[u], c.powered ? 1.0f : 0.0f);
            setChainParam (f.processor, bypassIds[u], c.bypassed ? 1.0f : 0.0f);
        }
        f.refresh();
        for (int u = 0; u < 4; ++u)
        {
            SCOPED_TRACE (juce::String (bypassIds[u]) + (c.powered ? " powered" : " off") + (c.bypassed ? " bypassed" : ""));
            auto& tab = f.tabOf (u);
            EXPECT_FLOAT_EQ (f.editor.unitPanels[(size_t) u]->getAlpha(), storedAlpha (c.alpha));
            EXPECT_EQ (tab.powered, c.powered);
            EXPECT_EQ (tab.active, ! c.bypassed);
            EXPECT_EQ (tab.bypassButton.bypassLit, c.bypassed);
        }
    }

    // A rebuilt strip takes the looks over at the next refresh.
    setChainParam (f.processor, "sat_bypass", 1.0f);
    setChainParam (f.processor, "eq_power", 0.0f);
    f.editor.reorderChain (0, 1);
    f.refresh();
    EXPECT_TRUE (f.tabOf (2).bypassButton.bypassLit);
    EXPECT_FALSE (f.tabOf (0).powered);
    EXPECT_FLOAT_EQ (f.editor.satPanel.getAlpha(), storedAlpha (0.47f));
    EXPECT_FLOAT_EQ (f.editor.eqPanel.getAlpha(), storedAlpha (0.47f));
    EXPECT_FLOAT_EQ (f.editor.compPanel.getAlpha(), 1.0f);

    auto strip = f.editor.content.createComponentSnapshot (f.editor.chainArea, true, 1.0f);
    kestal::test::writeSnapshot (strip, "chain_strip_eq_off_sat_bypassed");
}

//==================================================================================================
// Gain reductions and the power fade.

TEST (UnitPanelRefresh, GainReductionsReachThePanelsAndFadeWithTheMasterPower)
{
    PanelFixture f;
    auto& gr = f.processor.publishedGainReduction;
    gr.grComp = -6.0f;
    gr.grDe1 = -4.0f;
    gr.grDe2 = -3.0f;
    gr.grLimiter = -2.0f;
    f.processor.meterLevels.outRmsL = -18.0f;
    f.processor.meterLevels.outRmsR = -20.0f;
    for (int b = 0; b < 2; ++b)
    {
        auto& band = b == 0 ? f.processor.deBand1 : f.processor.deBand2;
        for (int i = 0; i < DynEqBand::bankSize; ++i)
        {
            band.bankFreqHz[(size_t) i] = 1000.0f * (float) (i + 1) + (float) b;
            band.bankGainDb[(size_t) i] = -(float) (i + 1);
        }
        band.bankNorm = b == 0 ? 0.5f : 2.0f;
    }
    f.refresh();

    auto& e = f.editor;
    EXPECT_FLOAT_EQ (e.compPanel.grNowDb, -6.0f);
    EXPECT_FLOAT_EQ (e.compPanel.grHeldDb, -6.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrNowDb[0], -4.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrNowDb[1], -3.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrHeldDb[1], -3.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.grNowDb, -2.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.grHeldDb, -2.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.outputRmsDb[0], -18.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.outputRmsDb[1], -20.0f);
    for (int b = 0; b < 2; ++b)
    {
        const auto& shape = e.deEsserPanel.bandLiveShape[(size_t) b];
        ASSERT_EQ (shape.count, 7);
        for (int i = 0; i < 7; ++i)
        {
            EXPECT_FLOAT_EQ (shape.freqHz[(size_t) i], 1000.0f * (float) (i + 1) + (float) b);
            EXPECT_FLOAT_EQ (shape.gainDb[(size_t) i], -(float) (i + 1) * (b == 0 ? 0.5f : 2.0f));
        }
    }

    // The reduction recovers: the held values stay for a second.
    gr.grComp = -1.0f;
    gr.grDe1 = 0.0f;
    f.processor.meterLevels.outPeakL = -20.0f; // audio still runs: a block finished meanwhile
    f.refresh (500.0);
    EXPECT_FLOAT_EQ (e.compPanel.grNowDb, -1.0f);
    EXPECT_FLOAT_EQ (e.compPanel.grHeldDb, -6.0f);
    EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrHeldDb[0], -4.0f);

    // Master power off: 25 refreshes to silence; the live shapes go with the last one.
    setChainParam (f.processor, "master_power", 0.0f);
    for (int i = 0; i < 24; ++i)
        f.refresh();
    EXPECT_EQ (e.deEsserPanel.bandLiveShape[0].count, 7);
    f.refresh();
    for (const auto& shape : e.deEsserPanel.bandLiveShape)
        EXPECT_EQ (shape.count, 0);
    for (int i = 0; i < 60; ++i)
        f.refresh();
    EXPECT_FLOAT_EQ (e.compPanel.grNowDb, 0.0f);
    EXPECT_FLOAT_EQ (e.compPanel.grHeldDb, 0.0f);
    for (size_t b = 0; b < 2; ++b)
    {
        EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrNowDb[b], 0.0f);
        EXPECT_FLOAT_EQ (e.deEsserPanel.bandGrHeldDb[b], 0.0f);
    }
    EXPECT_FLOAT_EQ (e.limiterPanel.grNowDb, 0.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.grHeldDb, 0.0f);
    EXPECT_FLOAT_EQ (e.limiterPanel.outputRmsDb[0], -100.0f);
}

//==================================================================================================
// Compressor curve values.

TEST (UnitPanelRefresh, CompressorInputDotAndFlex)
{
    PanelFixture f;
    auto& e = f.editor;
    f.processor.compressor.meterDb = -12.0f;
    f.processor.compressor.flexLive.store (0.4f);
    f.refresh();
    EXPECT_FLOAT_EQ (e.compPanel.curveInputDb, -12.0f);
    EXPECT_FLOAT_EQ (e.compPanel.flexLiveAmount, 0.4f);

    // Moves under 0.15 dB are not taken.
    f.processor.compressor.meterDb = -12.1f;
    f.refresh();
    EXPECT_FLOAT_EQ (e.compPanel.curveInputDb, -12.0f);

    setChainParam (f.processor, "comp_bypass", 1.0f);
    f.refresh();
    EXPECT_FLOAT_EQ (e.compPanel.curveInputDb, -100.0f);
}

TEST (UnitPanelRefresh, CompressorKneeTable)
{
    struct Case
    {
        int mode;
        float thresholdDb, kneeDb, chara;
        float factor; // of the voiced knee; 0: expect the 60 dB limit
    };
    const Case cases[] = {
        { 7, -40.0f, 6.0f, 0.5f, 2.2f },  { 7, -60.0f, 6.0f, 0.5f, 2.2f }, { 7, 0.0f, 6.0f, 0.5f, 0.75f },
        { 7, 12.0f, 6.0f, 0.5f, 0.75f },  { 7, -20.0f, 6.0f, 1.0f, 1.475f }, { 0, -40.0f, 6.0f, 0.5f, 1.0f },
        { 1, 0.0f, 12.0f, 0.0f, 1.0f },   { 4, -30.0f, 20.0f, 1.0f, 1.0f }, { 5, -18.0f, 6.0f, 0.5f, 1.0f },
        { 7, -40.0f, 48.0f, 1.0f, 0.0f }, { 0, -18.0f, 48.0f, 1.0f, 0.0f } };

    PanelFixture f;
    for (const auto& c : cases)
    {
        setChainParam (f.processor, "comp_mode", (float) c.mode);
        setChainParam (f.processor, "comp_thresh", c.thresholdDb);
        setChainParam (f.processor, "comp_knee", c.kneeDb);
        setChainParam (f.processor, "comp_chara", c.chara);
        f.refresh();

        // The voiced knee as the engine computes it for the same settings.
        CompressorEngine engine;
        engine.mode = c.mode;
        engine.thresholdDb = c.thresholdDb;
        engine.kneeDb = c.kneeDb;
        engine.chara = c.chara;
        CompressorVoicing voicing;
        computeCompressorVoicing (voicing, engine);
        const float voiced = c.kneeDb + voicing.kneeOffsetDb;
        const float expected = c.factor == 0.0f ? 60.0f : std::min (voiced * c.factor, 60.0f);
        if (c.factor == 0.0f)
        {
            ASSERT_GT (voiced * compressorKneeFactor (c.mode, c.thresholdDb), 60.0f);
        }
        EXPECT_NEAR (f.editor.compPanel.effectiveKneeDb, expected, 1.0e-4f) << "mode " << c.mode << " thresh " << c.thresholdDb;
        EXPECT_NEAR (f.editor.compPanel.effectiveKneeDb, compressorEffectiveKneeDb (voicing, engine), 1.0e-4f);
    }
}

// With no signal, a KNEE, MODE or (VARI-MU) THRESH change repaints the panel at once, before the
// refresh has the new knee: the refresh then repaints the graph, so the next paint draws the new knee,
// and a refresh with nothing changed repaints nothing.
TEST (UnitPanelRefresh, CompressorGraphRepaintsWhenTheKneeItDrawsChanges)
{
    struct GraphRepaints : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            all = true;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& r) override
        {
            areas.add (r);
            return true;
        }
        void releaseResources() override {}
        bool covers (juce::Rectangle<int> graph) const { return all || areas.getBounds().contains (graph); }
        void clear()
        {
            all = false;
            areas.clear();
        }
        bool all = false;
        juce::RectangleList<int> areas;
    };

    struct Change
    {
        const char* id;
        float value;
    };
    // Settings in order; VARI-MU is mode 7, whose knee follows the threshold.
    const Change changes[] = {
        { "comp_knee", 12.0f }, { "comp_knee", 3.0f },  { "comp_knee", 24.0f }, { "comp_mode", 7.0f },
        { "comp_thresh", -40.0f }, { "comp_thresh", -10.0f }, { "comp_thresh", 6.0f }, { "comp_knee", 0.0f },
        { "comp_knee", 9.0f }, { "comp_mode", 0.0f }, { "comp_mode", 4.0f }, { "comp_mode", 7.0f },
        { "comp_thresh", -60.0f }, { "comp_mode", 1.0f },
    };

    PanelFixture f;
    auto& panel = f.editor.compPanel;
    panel.setVisible (true);
    auto* spy = new GraphRepaints();
    panel.setCachedComponentImage (spy);
    f.refresh();
    f.refresh();
    int changedKnees = 0;
    for (const auto& c : changes)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        const float before = panel.effectiveKneeDb;
        setChainParam (f.processor, c.id, c.value);
        spy->clear(); // whatever the change itself repainted drew the knee as it was
        f.refresh();

        // The knee the engine would use for these settings.
        CompressorEngine engine;
        engine.mode = (int) f.processor.apvts.getRawParameterValue ("comp_mode")->load();
        engine.thresholdDb = f.processor.apvts.getRawParameterValue ("comp_thresh")->load();
        engine.kneeDb = f.processor.apvts.getRawParameterValue ("comp_knee")->load();
        engine.chara = f.processor.apvts.getRawParameterValue ("comp_chara")->load();
        CompressorVoicing voicing;
        computeCompressorVoicing (voicing, engine);
        const float knee = compressorEffectiveKneeDb (voicing, engine);
        EXPECT_NEAR (panel.effectiveKnee(), knee, 1.0e-4f);
        if (knee != before)
        {
            ++changedKnees;
            EXPECT_TRUE (spy->covers (panel.graphArea)) << "knee " << before << " -> " << knee << " not redrawn";
        }

        spy->clear();
        f.refresh();
        EXPECT_FALSE (spy->covers (panel.graphArea)) << "nothing changed";
    }
    EXPECT_GE (changedKnees, 10);
    panel.setCachedComponentImage (nullptr);
}

// The input dot moves with the programme; the rest of the graph does not. A move the screen cannot
// show (within a device pixel) repaints nothing, a visible move repaints the dot's old and new
// columns only, and a steady reading repaints nothing.
TEST (UnitPanelRefresh, CompressorGraphRepaintsOnlyWhereTheDotMoved)
{
    using Repaints = kestal::test::RepaintAreas;

    PanelFixture f;
    auto& panel = f.editor.compPanel;
    panel.setVisible (true);
    ASSERT_GT (panel.graphArea.getWidth(), 40);
    {
        // The dot's place follows the curve the graph last drew.
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paint (g);
    }
    auto* spy = new Repaints();
    panel.setCachedComponentImage (spy);
    f.processor.publishedGainReduction.grComp = 0.0f;

    // Below the threshold the dot sits on the unity line: x and y follow the input dB linearly. Find
    // an input whose dot stays inside the same device pixels (and the same line column) when it
    // rises by 0.16 dB, a move the refresh takes (it ignores moves under 0.15 dB).
    const auto v = panel.viewWindow();
    const float step = 0.16f;
    const auto inside = [] (float a, float b) {
        return std::floor (a) == std::floor (b) && std::lround (a) == std::lround (b);
    };
    float start = 0.0f;
    bool found = false;
    for (float in = v.thresholdDb - 20.0f; in < v.thresholdDb - 6.0f && ! found; in += 0.01f)
    {
        found = inside (v.px (in), v.px (in + step)) && inside (v.py (in + v.makeupDb), v.py (in + step + v.makeupDb));
        start = in;
    }
    ASSERT_TRUE (found);

    // Audio keeps running: a block finishes before every refresh.
    const auto refresh = [&f] {
        f.processor.meterLevels.outPeakL = -20.0f;
        f.refresh();
    };
    f.processor.compressor.meterDb = start;
    refresh();
    refresh();
    spy->areas.clear();
    for (int i = 0; i < 30; ++i)
        refresh();
    EXPECT_TRUE (spy->areas.isEmpty()) << "a steady reading";

    f.processor.compressor.meterDb = start + step;
    refresh();
    EXPECT_FLOAT_EQ (panel.curveInputDb, start + step);
    EXPECT_TRUE (spy->areas.isEmpty()) << "a move within a pixel";

    // 10 dB to the right: the old and the new dot's columns, nothing else of the graph.
    const float oldX = v.px (start + step), newX = v.px (start + step + 10.0f);
    ASSERT_GT (newX - oldX, 12.0f);
    f.processor.compressor.meterDb = start + step + 10.0f;
    refresh();
    ASSERT_FALSE (spy->areas.isEmpty()) << "a visible move";
    EXPECT_TRUE (spy->areas.containsPoint (juce::Point<float> (oldX, (float) panel.graphArea.getCentreY()).toInt()));
    EXPECT_TRUE (spy->areas.containsPoint (juce::Point<float> (newX, (float) panel.graphArea.getCentreY()).toInt()));
    for (const auto& r : spy->areas)
        EXPECT_LE (r.getWidth(), 12) << r.toString();
    EXPECT_FALSE (spy->areas.intersects (panel.graphArea.withWidth (4)));
    EXPECT_FALSE (spy->areas.intersects (panel.graphArea.withTrimmedLeft (panel.graphArea.getWidth() - 4)));
    panel.setCachedComponentImage (nullptr);
}

//==================================================================================================
// WIDE and SAT.

// The live-width arc shows whenever the width it shows is in use: without a PARTIAL WIDER mode, or
// with one that adds nothing (depth 0, or the amount switched off, as the shipped defaults are).
TEST (UnitPanelRefresh, WideLiveArcShowsUnlessAPartialWiderModeAddsWidth)
{
    struct Case
    {
        int mode;
        float depth;
        bool amountOn;
        bool arc;
    };
    const Case cases[] = {
        { 0, 0.0f, true, true },  { 0, 0.5f, true, true },  { 1, 0.0f, true, true },  { 3, 0.0f, true, true },
        { 5, 0.0f, true, true },  { 1, 0.5f, true, false }, { 2, 0.001f, true, false }, { 4, 1.0f, true, false },
        { 5, 0.5f, true, false }, { 1, 0.5f, false, true },
    };
    PanelFixture f;
    EXPECT_EQ (f.processor.apvts.getRawParameterValue ("wide_ss_mode")->load(), 1.0f) << "the default is PARTIAL W S1";
    EXPECT_EQ (f.processor.apvts.getRawParameterValue ("wide_partial_add")->load(), 0.0f) << "at depth 0";
    f.processor.wide.activityLevel = 0.6f;
    f.refresh();
    EXPECT_FLOAT_EQ (f.editor.widePanel.amountKnob.liveAmount, 0.6f) << "the defaults show the arc";
    for (const auto& c : cases)
    {
        setChainParam (f.processor, "wide_ss_mode", (float) c.mode);
        setChainParam (f.processor, "wide_partial_add", c.depth);
        setChainParam (f.processor, "wide_amt_en", c.amountOn ? 1.0f : 0.0f);
        f.refresh();
        EXPECT_FLOAT_EQ (f.editor.widePanel.amountKnob.liveAmount, c.arc ? 0.6f : 0.0f)
            << "mode " << c.mode << " depth " << c.depth << " amount " << (c.amountOn ? "on" : "off");
    }
    setChainParam (f.processor, "wide_ss_mode", 0.0f);
    f.processor.wide.activityLevel = 1.7f;
    f.refresh();
    EXPECT_FLOAT_EQ (f.editor.widePanel.amountKnob.liveAmount, 1.0f);
}

TEST (UnitPanelRefresh, SaturatorReadsInactiveFromTheTenthRefreshWithoutABlock)
{
    PanelFixture f;
    auto& meters = f.processor.saturator.meters;
    auto& panel = f.editor.satPanel;
    meters.inputLevel = 0.7f;
    meters.clipFraction = 1.5f;
    meters.peakChangeDb = -3.0f;
    meters.harmonicAmount = 0.25f;
    meters.blockCount = 5;

    // One refresh sees the block; nine more without one still read active; the tenth does not.
    f.refresh();
    for (int i = 1; i <= 10; ++i)
    {
        f.refresh();
        const bool active = i < 10;
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (panel.driveLevel, active ? 0.7f : 0.0f);
        EXPECT_FLOAT_EQ (panel.clipAmount, active ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ (panel.reductionDb, active ? -3.0f : 0.0f);
        EXPECT_FLOAT_EQ (panel.thdAmount, active ? 0.25f : 0.0f);
    }
    EXPECT_FLOAT_EQ (panel.reductionHeldDb, -3.0f) << "the held reduction returns after its hold";

    // Inactive: the held reduction returns to 0 after 1 s plus 24 dB/s.
    for (int i = 0; i < 60; ++i)
        f.refresh();
    EXPECT_FLOAT_EQ (panel.reductionHeldDb, 0.0f);

    // A new block: active again; master power off: inactive at once.
    meters.blockCount = 6;
    f.refresh();
    EXPECT_FLOAT_EQ (panel.driveLevel, 0.7f);
    EXPECT_FLOAT_EQ (panel.reductionHeldDb, -3.0f);
    setChainParam (f.processor, "master_power", 0.0f);
    meters.blockCount = 7;
    f.refresh();
    EXPECT_FLOAT_EQ (panel.driveLevel, 0.0f);
    EXPECT_FLOAT_EQ (panel.reductionDb, 0.0f);
}
