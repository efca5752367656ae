/*
 * Drives the editor's periodic display refresh by hand and checks what it carries from the
 * processor to the meters, panels, clip lamps and log. Most tests follow one path: store values in
 * the processor's published fields, overwrite what the meters show, advance the fake clock with a
 * refresh, then read the editor's fields directly. Order matters, because a refresh consumes
 * published peaks and clip flags, while RMS and loudness values stay until they are overwritten.
 * The last test runs the refresh against a second thread that keeps rewriting the loudness
 * history.
 */
#include "ui/editor/EditorTestSupport.h"

#include "support/EditorFixture.h"

#include "processor/DebugLog.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

#include <atomic>
#include <cmath>
#include <thread>

using editortest::EditorEnvironment;
using kestal::test::ChainEditorFixture;
using kestal::test::logLinesWith;
using kestal::test::setChainParam;

namespace
{
// One editor on its own processor, refreshed on the test's clock every 20 ms.
struct RefreshFixture : ChainEditorFixture
{
    // The order is input left, input right, output left, output right. The expected-value arrays,
    // the StallTable columns and the editor's own peak arrays use the same order, so index 3 is
    // the right output everywhere below.
    std::array<MeterComponent*, 4> meters() { return { &editor.meterInL, &editor.meterInR, &editor.meterOutL, &editor.meterOutR }; }

    // Forget what the meters show, so the next refresh's feed can be read back directly.
    void blankMeters()
    {
        for (auto* m : meters())
        {
            // -500 lies below both the published levels and the -100 floor, so a value left over
            // from here is unmistakable. It also has to be low because a peak bar does not drop at
            // once when a lower peak arrives: without blanking, an old, higher reading could hide
            // the new feed.
            m->peakDb = m->peakHoldDb = m->rmsDb = m->rmsHoldDb = -500.0f;
        }
    }

    // RMS values stay in place after a refresh, so one call serves a whole test. Publishing the
    // same numbers again would not count as movement for the stall check.
    void publishRms (float inL, float inR, float outL, float outR)
    {
        auto& l = processor.meterLevels;
        l.inRmsL = inL;
        l.inRmsR = inR;
        l.outRmsL = outL;
        l.outRmsR = outR;
    }

    // A refresh takes these peaks and leaves -1000 behind, so a test that needs a fresh peak on a
    // later refresh has to call this again first.
    void publishPeaks (float inL, float inR, float outL, float outR)
    {
        auto& l = processor.meterLevels;
        l.inPeakL = inL;
        l.inPeakR = inR;
        l.outPeakL = outL;
        l.outPeakR = outR;
    }
};
} // namespace

//==================================================================================================
// Level meters.

TEST (DisplayRefresh, PeaksAreTakenOnceAndTheLastRealPeakKeepsFeedingTheMeter)
{
    RefreshFixture f;
    f.publishRms (-20.0f, -21.0f, -22.0f, -23.0f);
    f.publishPeaks (-6.0f, -7.0f, -8.0f, -9.0f);
    f.blankMeters();
    f.refresh();

    const float expectedPeaks[4] = { -6.0f, -7.0f, -8.0f, -9.0f };
    const float expectedRms[4] = { -20.0f, -21.0f, -22.0f, -23.0f };
    const auto& l = f.processor.meterLevels;
    // The marker value tells the next refresh that no new peak has arrived. If the published peak
    // stayed in place, the same peak would look new on every refresh and could relight a clip lamp
    // that had just been cleared.
    for (const auto* field : { &l.inPeakL, &l.inPeakR, &l.outPeakL, &l.outPeakR })
        EXPECT_EQ (field->load(), -1000.0f) << "a taken peak reads -1000";
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto& m = *f.meters()[i];
        EXPECT_FLOAT_EQ (m.peakDb, expectedPeaks[i]);
        EXPECT_FLOAT_EQ (m.peakHoldDb, expectedPeaks[i]);
        EXPECT_EQ (m.peakHoldTicks, 40.5f);
        EXPECT_EQ (m.peakFallSpeed, 0.25f);
        EXPECT_FLOAT_EQ (m.rmsDb, expectedRms[i]);
        EXPECT_FLOAT_EQ (m.rmsHoldDb, expectedRms[i]);
        // The pre-pass state receives the same taken peaks, since the published fields now hold
        // -1000 and could not supply them a second time.
        EXPECT_FLOAT_EQ (f.editor.prePassState.peaks[i], expectedPeaks[i]) << "handed to the gauge pre-pass";
    }

    // No block in between: the last real peak still feeds the meters.
    f.blankMeters();
    // The published fields still read -1000 here, so the values can come only from the editor's
    // stored copy of the last taken peaks. Blanking first is what makes this visible; otherwise
    // the meters would simply still show the earlier feed.
    f.refresh();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (f.meters()[i]->peakDb, expectedPeaks[i]) << i;

    // A lower peak does not lower what the meter shows, a higher one raises it and the hold.
    f.publishPeaks (-30.0f, -30.0f, -3.0f, -30.0f);
    // The meters stand at -6 and -8 on the two left channels. Feeding -30 to the input leaves it
    // at -6, while feeding -3 to the output lifts bar and hold to -3. The stored peak still
    // becomes -30, so the memory follows the audio even when the bar does not.
    f.refresh();
    EXPECT_FLOAT_EQ (f.editor.meterInL.peakDb, -6.0f);
    EXPECT_FLOAT_EQ (f.editor.meterOutL.peakDb, -3.0f);
    EXPECT_FLOAT_EQ (f.editor.meterOutL.peakHoldDb, -3.0f);
    EXPECT_FLOAT_EQ (f.editor.lastTakenPeaks[0], -30.0f);

    // While the gauge worker draws, the refresh leaves the meters and the published peaks alone.
    f.editor.gaugeService.enabled = true;
    // These peaks are higher than anything shown so far, so a refresh that wrongly fed the meters
    // would change them visibly. Reading -1 afterwards shows that the peak was not taken either
    // and is still there for the worker.
    f.publishPeaks (-1.0f, -1.0f, -1.0f, -1.0f);
    f.blankMeters();
    f.refresh();
    EXPECT_EQ (f.processor.meterLevels.inPeakL.load(), -1.0f);
    EXPECT_EQ (f.editor.meterInL.peakDb, -500.0f);
    f.editor.gaugeService.enabled = false;
}

// Checks when the refresh decides that audio has stopped and drops the meters to their floor. A
// new peak or a changed RMS value on any one of the four channels counts as activity; a stall
// needs all eight values to stay still for more than 300 ms.
TEST (DisplayRefresh, StallTable)
{
    // Each case publishes, before every 20 ms refresh over one second, new peaks on some channels and
    // changed RMS values on some channels (indices in, L, in R, out L, out R).
    struct Case
    {
        const char* name;
        std::array<bool, 4> newPeaks;
        std::array<bool, 4> rmsMoves;
        bool floored;
    };
    // Just the first row may floor. The other rows each keep a different part of the input alive:
    // the right-only rows catch a check that watches left channels alone, and the last two catch
    // one that watches RMS and ignores arriving peaks.
    const Case cases[] = {
        { "no block, nothing moves", { false, false, false, false }, { false, false, false, false }, true },
        { "right-only material", { false, true, false, true }, { false, true, false, true }, false },
        { "right-only RMS, no peaks", { false, false, false, false }, { false, false, false, true }, false },
        { "input RMS only", { false, false, false, false }, { true, false, false, false }, false },
        { "steady left level, peaks", { true, true, true, true }, { false, false, false, false }, false },
        { "one input peak, RMS frozen", { true, false, false, false }, { false, false, false, false }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RefreshFixture f;
        f.publishRms (-20.0f, -20.0f, -20.0f, -20.0f);
        f.publishPeaks (-6.0f, -6.0f, -6.0f, -6.0f);
        // This starts the stall time from a known moment. Without it, step 1 below would itself be
        // the first sight of the levels, and the elapsed time computed from the step number would
        // be one refresh too long.
        f.refresh(); // first sight of the levels: activity

        auto& l = f.processor.meterLevels;
        const std::array<std::atomic<float>*, 4> rmsFields { &l.inRmsL, &l.inRmsR, &l.outRmsL, &l.outRmsR };
        const std::array<std::atomic<float>*, 4> peakFields { &l.inPeakL, &l.inPeakR, &l.outPeakL, &l.outPeakR };
        bool flooredAtSomePoint = false;
        for (int step = 1; step <= 50; ++step)
        {
            // Adding 0.01 dB per step makes every stored value differ from the one before: step 1
            // stores -6.01 and -20.01, step 50 stores -6.50 and -20.50. A constant RMS would count
            // as frozen even if it were stored each time.
            for (size_t i = 0; i < 4; ++i)
            {
                if (c.newPeaks[i])
                    peakFields[i]->store (-6.0f - 0.01f * (float) step);
                if (c.rmsMoves[i])
                    rmsFields[i]->store (-20.0f - 0.01f * (float) step);
            }
            f.editor.meterOutL.rmsDb = 7.0f; // a feed overwrites it, a floor sets -100
            f.refresh();
            // The 7.0 planted before the refresh separates the outcomes: a feed gives about -20, a
            // floor gives exactly -100, and a refresh that did nothing would leave 7.
            const bool floored = f.editor.meterOutL.rmsDb == -100.0f;
            if (floored)
            {
                // At 20 ms per step, step 15 is exactly 300 ms and is still too early, so the
                // first step that may floor is 16, at 320 ms.
                EXPECT_GT (step * 20.0, 300.0) << "floored after only " << step * 20 << " ms";
                // RMS goes straight to -100 on all four meters, including the inputs. The peaks
                // and their holds are only required not to fall below -100, because they need not
                // reach the floor on the same refresh.
                for (auto* m : f.meters())
                {
                    EXPECT_EQ (m->rmsDb, -100.0f);
                    EXPECT_GE (m->peakDb, -100.0f);
                    EXPECT_GE (m->peakHoldDb, -100.0f);
                }
            }
            // Collected over the whole second instead of read at the end, so a single wrong floor
            // in the middle of a run fails the rows that expect none.
            flooredAtSomePoint = flooredAtSomePoint || floored;
        }
        EXPECT_EQ (flooredAtSomePoint, c.floored);
        if (c.floored)
        {
            // Audio back: the next block feeds the meters again.
            l.outPeakL = -4.0f;
            // One new peak on one channel is enough to end the stall. The RMS fields still hold
            // the -20 stored at the start, so the meter returning to -20 shows that the RMS feed
            // resumed without any RMS change. The -1000 shows that the new peak was taken.
            f.refresh();
            EXPECT_FLOAT_EQ (f.editor.meterOutL.rmsDb, -20.0f);
            EXPECT_EQ (l.outPeakL.load(), -1000.0f);
        }
    }
}

// Covers the case that RMS values alone cannot decide: a steady tone gives a bit-identical RMS
// block after block, which looks just like a stopped host. The peaks published by finishing blocks
// have to keep the meters alive.
TEST (DisplayRefresh, SteadyToneThroughTheProcessorNeverFloorsTheMeters)
{
    // A 1 kHz tone at 48 kHz in 480-sample blocks: after a few seconds the output RMS of the left
    // channel stops changing, while blocks keep finishing.
    RefreshFixture f;
    for (const char* unit : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        setChainParam (f.processor, unit, 0.0f); // the chain passes the tone unchanged
    f.processor.setRateAndBufferSizeDetails (48000.0, 480);
    f.processor.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    // Every block holds exactly ten periods, so every block is the same.
    for (int i = 0; i < 480; ++i)
    {
        // One period is 48 samples, so 480 samples hold whole periods and the block joins itself
        // without a step. The RMS of a 0.5 sine is about -9 dB, far above the -40 dB limit checked
        // below.
        const float v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    juce::AudioBuffer<float> block (2, 480);
    // A start value no real level can equal, so the first block registers as a change and sets the
    // time from which the freeze is measured.
    float lastOutRms = 1.0e9f;
    double frozenSinceMs = 0.0;
    for (int n = 0; n < 500; ++n)
    {
        // The processor works in place, so each round needs a fresh copy. Reusing the output as
        // input would let any change made by the chain build up over the 500 blocks.
        block.makeCopyOf (buffer, true);
        f.processor.processBlock (block, midi);
        // 480 samples at 48 kHz last 10 ms, so the clock moves by exactly one block per refresh
        // and block count and display time stay in step.
        f.refresh (10.0);
        const float outRms = f.processor.meterLevels.outRmsL.load();
        // The comparison is exact on purpose: the stall check is put at risk only when the value
        // does not move at all, and a tolerance would report a freeze too early.
        if (outRms != lastOutRms)
        {
            lastOutRms = outRms;
            frozenSinceMs = f.env.now;
        }
        // The first 51 blocks, about half a second, are left out so that the RMS can build up from
        // silence before the level is checked.
        if (n > 50)
        {
            ASSERT_GT (f.editor.meterOutL.rmsDb, -40.0f) << "block " << n;
        }
    }
    std::printf ("output RMS L unchanged for the last %.0f ms\n", f.env.now - frozenSinceMs);
    // Keeps the test from passing for the wrong reason. If the RMS had kept drifting, it would
    // have counted as activity by itself and the loop above would have proved nothing about peaks.
    EXPECT_GT (f.env.now - frozenSinceMs, 300.0) << "the left RMS froze long enough to matter";
}

// Switching master power off fades the displayed levels to -100 over 25 refreshes, 500 ms at 20 ms
// each. Switching it on restores them in 5 refreshes, 100 ms. The checks one refresh before each
// end pin both lengths.
TEST (DisplayRefresh, MasterPowerFade)
{
    RefreshFixture f;
    f.publishRms (-20.0f, -20.0f, -20.0f, -20.0f);
    f.processor.loudness.shortTermLufs = -14.0f;

    // New peaks are needed on every refresh because the RMS values stand still for the whole test.
    // Without them the stall check would floor the meters after 300 ms, and -100 would no longer
    // show that the fade had ended.
    const auto refreshWithPeaks = [&f] {
        f.publishPeaks (-6.0f, -6.0f, -6.0f, -6.0f);
        f.blankMeters();
        f.refresh();
    };

    setChainParam (f.processor, "master_power", 0.0f);
    for (int i = 0; i < 24; ++i)
        refreshWithPeaks();
    EXPECT_GT (f.editor.meterOutL.rmsDb, -99.0f) << "not yet silent after 24 refreshes";
    refreshWithPeaks();
    for (auto* m : f.meters())
    {
        EXPECT_NEAR (m->peakDb, -100.0f, 0.001f);
        EXPECT_NEAR (m->rmsDb, -100.0f, 0.001f);
    }
    EXPECT_NEAR (f.editor.limiterPanel.shortTermNowLufs, -100.0f, 0.001f);
    // Ten more refreshes after the end of the fade check that it stops at exactly 1 and does not
    // keep growing, which would delay the return when power comes back.
    for (int i = 0; i < 10; ++i)
        refreshWithPeaks();
    EXPECT_EQ (f.editor.powerFade, 1.0f);

    setChainParam (f.processor, "master_power", 1.0f);
    for (int i = 0; i < 4; ++i)
        refreshWithPeaks();
    EXPECT_LT (f.editor.meterOutL.rmsDb, -25.0f) << "not yet restored after 4 refreshes";
    refreshWithPeaks();
    for (auto* m : f.meters())
    {
        EXPECT_NEAR (m->peakDb, -6.0f, 0.001f);
        EXPECT_NEAR (m->rmsDb, -20.0f, 0.001f);
    }
    EXPECT_NEAR (f.editor.limiterPanel.shortTermNowLufs, -14.0f, 0.001f);
}

// With outputScale at 5 the output meters show loudness in place of sample levels: short-term in
// the peak bar and momentary in the RMS bar. The input meters show loudness in the RMS bar but
// keep their sample peaks.
TEST (DisplayRefresh, LufsScaleFeedsLoudnessAndLatchesOnShortTerm)
{
    RefreshFixture f;
    f.editor.outputScale = 5;
    f.publishRms (-20.0f, -21.0f, -22.0f, -23.0f);
    f.processor.inputLoudnessMeter.slidingMs = 0.01;
    f.processor.loudness.shortTermLufs = -12.0f;
    f.processor.loudness.momentaryNowLufs = -11.0f;
    f.publishPeaks (-6.0f, -7.0f, -3.0f, -4.0f);
    f.blankMeters();
    f.refresh();

    // The mean square of 0.01 is turned into LUFS with the BS.1770 offset: 10 * log10 (0.01) is
    // -20, minus 0.691 gives -20.691. Both input meters show this one value, although different
    // RMS levels were published for left and right.
    const float inputLoudness = (float) (10.0 * std::log10 (0.01) - 0.691);
    EXPECT_NEAR (f.editor.meterInL.rmsDb, inputLoudness, 1e-4f);
    EXPECT_NEAR (f.editor.meterInR.rmsDb, inputLoudness, 1e-4f);
    EXPECT_FLOAT_EQ (f.editor.meterInL.peakDb, -6.0f) << "the input meters keep their peaks";
    EXPECT_FLOAT_EQ (f.editor.meterInR.peakDb, -7.0f);
    // Short-term and momentary differ by 1 so that swapped bars would show. The output peaks of -3
    // and -4 must not appear here, even though they were published.
    for (auto* m : { &f.editor.meterOutL, &f.editor.meterOutR })
    {
        EXPECT_FLOAT_EQ (m->peakDb, -12.0f);
        EXPECT_FLOAT_EQ (m->rmsDb, -11.0f);
        EXPECT_FALSE (m->clipLatched.load());
    }

    // Latch table on the LUFS scale: (output peak L, output peak R, short-term) -> lamps and their peaks.
    struct Case
    {
        float peakL, peakR, shortTerm;
        bool latchedL, latchedR;
        float clipL, clipR;
    };
    // A lamp compares the larger of its own channel's sample peak and the shared short-term value.
    // In the last row the left lamp takes max (0.5, 0.8) and the right takes max (-1.0, 0.8), so
    // both keep 0.8.
    const Case cases[] = {
        { -1.0f, -1.0f, 0.05f, false, false, 0, 0 },   // +0.05 is not over
        { -1.0f, -1.0f, 0.3f, true, true, 0.3f, 0.3f }, // short-term over: both lamps
        { 1.0f, -1.0f, -12.0f, true, false, 1.0f, 0 },  // the real output peak still latches
        { 0.5f, -1.0f, 0.8f, true, true, 0.8f, 0.8f },  // the larger of the two is kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.peakL << " " << c.peakR << " " << c.shortTerm);
        for (auto* m : f.meters())
        {
            // Latches survive from one refresh to the next, so each row has to start dark. The
            // clip peak is reset as well, otherwise the 1.0 left by the third row could stand
            // above the 0.8 expected in the fourth.
            m->clipLatched = false;
            m->clipPeakDb = -100.0f;
        }
        f.processor.loudness.shortTermLufs = c.shortTerm;
        f.publishPeaks (-6.0f, -6.0f, c.peakL, c.peakR);
        f.refresh();
        EXPECT_EQ (f.editor.meterOutL.clipLatched.load(), c.latchedL);
        EXPECT_EQ (f.editor.meterOutR.clipLatched.load(), c.latchedR);
        // The clip peak has a meaning only for a lit lamp. The zeros in the table's unlit columns
        // are fillers and are not compared.
        if (c.latchedL)
        {
            EXPECT_FLOAT_EQ (f.editor.meterOutL.clipPeakDb.load(), c.clipL);
        }
        if (c.latchedR)
        {
            EXPECT_FLOAT_EQ (f.editor.meterOutR.clipPeakDb.load(), c.clipR);
        }
        EXPECT_FALSE (f.editor.meterInL.clipLatched.load()) << "input meters have no clip lamp";
    }
}

//==================================================================================================
// Output clip lamps and their log lines.

TEST (DisplayRefresh, ClipLampLogLinesOncePerLatchAndPrepareClears)
{
    RefreshFixture f;
    // The log ring is shared by the whole process, so lines from earlier tests have to go before
    // lines can be counted.
    DebugLogRing::instance().clear();
    f.publishRms (-20.0f, -20.0f, -20.0f, -20.0f);
    // These values reach the display only through the log text: 3 overs with a worst of 0.7,
    // limiter reduction -1.25 and fold mode 2. Setting them apart from the latched peak of 0.5
    // shows which number comes from where.
    f.processor.meterLevels.overCount = 3;
    f.processor.meterLevels.overMax = 0.7f;
    f.processor.publishedGainReduction.grLimiter = -1.25f;
    f.processor.foldMode = 2;
    f.refresh();

    f.publishPeaks (-6.0f, -6.0f, 0.5f, -1.0f);
    f.refresh();
    EXPECT_TRUE (f.editor.meterOutL.clipLatched.load());
    EXPECT_FALSE (f.editor.meterOutR.clipLatched.load());
    auto lines = logLinesWith ("OUT clip lamp");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], "OUT clip lamp L: latched 0.50 dBFS, audio-worst 0.70 (3 overs) (limGR -1.25 dB, lim on, monMode 2)");

    // Latched again, higher, without a clear: the lamp's peak rises and no new line.
    for (int i = 0; i < 5; ++i)
    {
        // The peak has to be published before each refresh to count as a new over. Five overs in a
        // row raise the lamp's peak to 0.9 but add no line, because a line is written when a dark
        // lamp lights.
        f.publishPeaks (-6.0f, -6.0f, 0.9f, -1.0f);
        f.refresh();
    }
    EXPECT_FLOAT_EQ (f.editor.meterOutL.clipPeakDb.load(), 0.9f);
    EXPECT_EQ (logLinesWith ("OUT clip lamp").size(), 1);

    // The right lamp, with the limiter bypassed.
    setChainParam (f.processor, "lim_bypass", 1.0f);
    // The left peak stays below zero so only the right lamp can light. The 1.234 is stored in full
    // and shortened to 1.23 in the text.
    f.publishPeaks (-6.0f, -6.0f, -1.0f, 1.234f);
    f.refresh();
    lines = logLinesWith ("OUT clip lamp R");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], "OUT clip lamp R: latched 1.23 dBFS, audio-worst 0.70 (3 overs) (limGR -1.25 dB, lim BYPASS, monMode 2)");
    EXPECT_EQ (f.editor.formatLimiterStatus(), " (limGR -1.25 dB, lim BYPASS, monMode 2)");

    // A new full preparation clears both lamps and re-arms the lines.
    f.processor.prepareCount += 1;
    // The left meter starts unmarked and inactive, the right one active, so the flags read after
    // the refresh show which of the two ways each meter was updated.
    f.editor.meterOutL.gaugeDirty = false;
    f.editor.meterOutR.active = true; // drawn by the gauge worker: marked, not repainted
    const int generationBefore = f.editor.meterOutR.generation.load();
    f.refresh();
    EXPECT_FALSE (f.editor.meterOutL.clipLatched.load());
    EXPECT_FALSE (f.editor.meterOutR.clipLatched.load());
    EXPECT_FALSE (f.editor.meterOutL.gaugeDirty.load());
    EXPECT_TRUE (f.editor.meterOutR.gaugeDirty.load());
    EXPECT_GT (f.editor.meterOutR.generation.load(), generationBefore);
    f.editor.meterOutR.active = false;

    // The last real peaks (+0.9 and +1.23) keep feeding the meters, but only a new over lights a lamp.
    for (int i = 0; i < 5; ++i)
        f.refresh();
    // Index 3 still holds 1.234, which is over, yet the lamp stays dark. Latching therefore has to
    // look at peaks taken in this refresh and not at the stored ones; otherwise a cleared lamp
    // would light again with no audio.
    EXPECT_FALSE (f.editor.meterOutL.clipLatched.load());
    EXPECT_FALSE (f.editor.meterOutR.clipLatched.load());
    EXPECT_FLOAT_EQ (f.editor.lastTakenPeaks[3], 1.234f);
    EXPECT_EQ (logLinesWith ("OUT clip lamp").size(), 2);

    f.publishPeaks (-6.0f, -6.0f, 0.6f, -1.0f);
    f.refresh();
    // The left lamp adds its second line because the preparation armed it again. The right one
    // stays at one line, as its new peak of -1 is not over.
    EXPECT_EQ (logLinesWith ("OUT clip lamp L").size(), 2);
    EXPECT_EQ (logLinesWith ("OUT clip lamp R").size(), 1);
}

TEST (DisplayRefresh, TwoEditorsKeepTheirOwnLamps)
{
    EditorEnvironment env;
    DebugLogRing::instance().clear();
    MasteringChainProcessor p1, p2;
    // The counts differ on purpose. If the last seen count were shared between editors, the
    // alternating refreshes would see 3, 7, 3, 7, take each as a new preparation and clear the
    // lamps every time.
    p1.prepareCount = 3;
    p2.prepareCount = 7;
    MasteringChainEditor e1 (p1), e2 (p2);

    for (int i = 0; i < 20; ++i)
    {
        // Each editor takes the peaks of its own processor, so both are published again in every
        // round.
        for (auto* p : { &p1, &p2 })
        {
            p->meterLevels.outPeakL = 0.4f;
            p->meterLevels.outPeakR = 0.2f;
        }
        // Two advances of 10 ms per round give each editor its usual 20 ms between refreshes.
        env.now += 10.0;
        e1.updateDisplays();
        env.now += 10.0;
        e2.updateDisplays();
        for (auto* e : { &e1, &e2 })
        {
            ASSERT_TRUE (e->meterOutL.clipLatched.load()) << "refresh " << i;
            ASSERT_TRUE (e->meterOutR.clipLatched.load()) << "refresh " << i;
        }
    }
    EXPECT_EQ (logLinesWith ("OUT clip lamp L").size(), 2) << "one line per editor";
    EXPECT_EQ (logLinesWith ("OUT clip lamp R").size(), 2);

    // Only the editor of the processor that prepared again clears its lamps.
    p2.prepareCount += 1;
    env.now += 10.0;
    e1.updateDisplays();
    env.now += 10.0;
    e2.updateDisplays();
    EXPECT_TRUE (e1.meterOutL.clipLatched.load());
    EXPECT_FALSE (e2.meterOutL.clipLatched.load());
}

//==================================================================================================
// Zoom read-outs, trim strips, loudness read-outs.

TEST (DisplayRefresh, MeterZoomReadoutsAndButtonColours)
{
    RefreshFixture f;
    const auto dim = currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0x29);
    const auto green = themedColour (juce::Colour (0xff00ee88)).withAlpha ((juce::uint8) 0x8c);
    const auto orange = themedColour (juce::Colour (0xffee7722)).withAlpha ((juce::uint8) 0x8c);

    struct Case
    {
        float zoom;
        const char* text;
        bool plusLit, minusLit;
    };
    // The text is the reciprocal of the zoom: 0.15 gives 6.67, shown as x6.7, and 0.005 would give
    // 200 but is held at x100. The lamps judge the zoom itself, so 1.03 lights minus although its
    // text still rounds to x1.0, while 0.99 lights neither.
    const Case cases[] = {
        { 0.1f, "x10", true, false }, { 2.0f, "x0.5", false, true }, { 1.0f, "x1.0", false, false },
        { 0.15f, "x6.7", true, false }, { 0.99f, "x1.0", false, false }, { 1.03f, "x1.0", false, true },
        { 0.005f, "x100", true, false }, { 0.1005f, "x10", true, false }, { 3.0f, "x0.3", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zoom);
        f.editor.meterInL.zoom = c.zoom;
        f.editor.meterOutL.zoom = 1.0f;
        f.refresh();
        EXPECT_EQ (f.editor.inputZoomReadout.getText(), juce::String (c.text));
        EXPECT_EQ (f.editor.inputZoomIn.findColour (juce::TextButton::buttonColourId), c.plusLit ? green : dim);
        EXPECT_EQ (f.editor.inputZoomOut.findColour (juce::TextButton::buttonColourId), c.minusLit ? orange : dim);
        EXPECT_EQ (f.editor.outputZoomReadout.getText(), "x1.0");
        EXPECT_EQ (f.editor.outputZoomIn.findColour (juce::TextButton::buttonColourId), dim);

        // The output side reads its own meter.
        f.editor.meterInL.zoom = 1.0f;
        f.editor.meterOutL.zoom = c.zoom;
        f.refresh();
        EXPECT_EQ (f.editor.outputZoomReadout.getText(), juce::String (c.text));
        EXPECT_EQ (f.editor.outputZoomIn.findColour (juce::TextButton::buttonColourId), c.plusLit ? green : dim);
        EXPECT_EQ (f.editor.outputZoomOut.findColour (juce::TextButton::buttonColourId), c.minusLit ? orange : dim);
    }
}

TEST (DisplayRefresh, InputTrimStripsLevelsAndClipLamps)
{
    RefreshFixture f;
    auto& unitMeters = f.processor.unitInputMeters;
    // The strip order matches the unit index in the processor's arrays, so unitClip[1] belongs to
    // strips[1].
    const std::array<InputTrimStrip*, 4> strips { &f.editor.eqPanel.trimStrip, &f.editor.compPanel.trimStrip,
                                                  &f.editor.satPanel.trimStrip, &f.editor.deEsserPanel.trimStrip };

    unitMeters.unitInPeakLeftDb[2] = -12.0f;
    unitMeters.unitInPeakRightDb[2] = -15.0f;
    f.refresh();
    EXPECT_EQ (unitMeters.unitInPeakLeftDb[2].load(), -1000.0f);
    // Levels for both sides share one array of eight: left sides at 0 to 3, right sides at 4 to 7.
    // Unit 2 therefore appears at 2 and at 2 + 4 = 6.
    EXPECT_EQ (f.editor.lastTakenTrimLevels[2], -12.0f);
    EXPECT_EQ (f.editor.lastTakenTrimLevels[6], -15.0f);
    EXPECT_EQ (f.editor.prePassState.trimLevels[6], -15.0f);
    EXPECT_FLOAT_EQ (strips[2]->displayLevelDb[0].load(), -12.0f);
    EXPECT_FLOAT_EQ (strips[2]->displayLevelDb[1].load(), -15.0f);
    f.refresh();
    EXPECT_EQ (f.editor.lastTakenTrimLevels[2], -12.0f) << "kept while no block finished";

    // One clip on the COMP input: lit for 36 refreshes, dark at the 37th.
    unitMeters.unitClip[1] = true;
    for (int r = 1; r <= 37; ++r)
    {
        f.refresh();
        EXPECT_EQ (strips[1]->clipLamp.load(), r <= 36) << "refresh " << r;
        EXPECT_FALSE (strips[0]->clipLamp.load());
        // The refresh that sees the clip sets the countdown to 36 and lights the lamp. It then
        // falls by one per refresh, reaching 1 at the 36th and 0 at the 37th. At 20 ms each the
        // lamp is lit for 720 ms.
        if (r == 1)
        {
            EXPECT_EQ (f.editor.prePassState.clipCountdowns[1], 36);
        }
    }
    EXPECT_FALSE (unitMeters.unitClip[1].load());

    // A clip in the middle restarts the count.
    unitMeters.unitClip[3] = true;
    for (int r = 0; r < 20; ++r)
        f.refresh();
    unitMeters.unitClip[3] = true;
    // After 20 refreshes the first countdown has 17 left and would go dark on the 17th pass of
    // this loop. Staying lit for all 36 shows that the second clip set the full count again.
    for (int r = 1; r <= 36; ++r)
    {
        f.refresh();
        EXPECT_TRUE (strips[3]->clipLamp.load()) << r;
    }
    f.refresh();
    EXPECT_FALSE (strips[3]->clipLamp.load());
}

TEST (DisplayRefresh, LoudnessReadoutsTargetLinesAndUnity)
{
    RefreshFixture f;
    auto& p = f.processor;
    auto& match = f.editor.matchPanel;
    auto& limiter = f.editor.limiterPanel;

    // Target lines: (index, line switch) -> target on both output meters and the limiter panel.
    struct TargetCase
    {
        int index;
        int lineEntry;
        float target;
    };
    // Indices outside the table are held at its ends: 7 gives the same -23 as index 4, and -2
    // gives the same -100 as index 0. The line switch is independent, so it stays on even where
    // the target is -100.
    const TargetCase targets[] = { { 0, 1, -100.0f }, { 1, 1, -9.0f }, { 2, 0, -14.0f }, { 3, 1, -16.0f },
                                   { 4, 1, -23.0f }, { 7, 0, -23.0f }, { -2, 1, -100.0f } };
    for (const auto& c : targets)
    {
        SCOPED_TRACE (c.index);
        match.targetIndex = c.index;
        p.uiViewState[20] = c.lineEntry;
        const int generation = f.editor.meterOutR.generation.load();
        f.refresh();
        for (auto* m : { &f.editor.meterOutL, &f.editor.meterOutR })
        {
            EXPECT_EQ (m->targetLufs.load(), c.target);
            EXPECT_EQ (m->targetLineOn.load(), c.lineEntry != 0);
        }
        EXPECT_EQ (limiter.targetLufs, c.target);
        EXPECT_GE (f.editor.meterOutR.generation.load(), generation);
    }
    {
        const int generation = f.editor.meterOutL.generation.load();
        f.refresh();
        // A new generation asks for a redraw, so an idle refresh must not raise it or the meters
        // would be redrawn for nothing.
        EXPECT_EQ (f.editor.meterOutL.generation.load(), generation) << "nothing changed, nothing marked";
    }

    // MAIN OFF / SIDE OFF reach all four meters.
    p.uiViewState[21] = 1;
    p.uiViewState[22] = 0;
    f.refresh();
    for (auto* m : f.meters())
    {
        EXPECT_TRUE (m->mainBarHidden.load());
        EXPECT_FALSE (m->sideBarHidden.load());
    }

    // TOTAL GR: only reductions count; the maximum keeps the deepest. The limiter counts with the
    // reduction its own meter reads (its loudness ratio is left out).
    const float published[5] = { -2.0f, 1.5f, -0.5f, 0.0f, -1.0f };
    for (size_t i = 0; i < 5; ++i)
        p.energyRatioMeters[i].publishedDb = published[i];
    p.publishedGainReduction.grLimiter = -3.0f;
    f.refresh();
    // -2.0, -0.5 and the limiter's own -3.0 add up to -5.5. The +1.5 is ignored as a gain, and the
    // fifth entry is left out; counting it would give -6.5.
    EXPECT_FLOAT_EQ (match.totalGrDb, -5.5f);
    EXPECT_FLOAT_EQ (match.totalGrMaxDb, -5.5f);
    for (auto& m : p.energyRatioMeters)
        m.publishedDb = 2.0f;
    p.publishedGainReduction.grLimiter = 0.0f;
    f.refresh();
    EXPECT_FLOAT_EQ (match.totalGrDb, 0.0f);
    EXPECT_FLOAT_EQ (match.totalGrMaxDb, -5.5f);

    // True peak, its maximum, integrated loudness and the peak-to-loudness ratio.
    p.publishedTruePeakDb = -1.5f;
    p.loudness.integratedLufs = -14.0f;
    p.loudness.loudnessRangeLu = 6.5f;
    p.loudness.momentaryMaxLufs = -9.0f;
    p.loudness.shortTermMaxLufs = -11.0f;
    // This refresh has to run while the true peak is still -1.5, because the maximum is gathered
    // by the refresh itself.
    f.refresh();
    p.publishedTruePeakDb = -3.0f;
    f.refresh();
    EXPECT_EQ (match.truePeakDb, -3.0f);
    EXPECT_EQ (match.truePeakMaxDb, -1.5f);
    EXPECT_EQ (match.integratedLufs, -14.0f);
    EXPECT_EQ (match.loudnessRangeLu, 6.5f);
    // The ratio uses the true-peak maximum: -1.5 minus -14 is 12.5. The current peak of -3 would
    // have given 11.
    EXPECT_FLOAT_EQ (limiter.plrDb, 12.5f);
    EXPECT_EQ (limiter.maxMomentaryLufs, -9.0f);
    EXPECT_EQ (limiter.maxShortTermLufs, -11.0f);
    EXPECT_EQ (match.sampleRate, 44100.0) << "not prepared: 44100";
    EXPECT_EQ (match.latencySamples, 0);
    p.loudness.integratedLufs = -95.0f;
    f.refresh();
    // An integrated loudness of -95 is too low to form a ratio, and -1 stands for no value.
    EXPECT_EQ (limiter.plrDb, -1.0f);

    // UNITY: the button's gain and the limiter panel's copy while it is on; print arming.
    p.publishedUnityDb = 2.5f;
    f.refresh();
    EXPECT_EQ (f.editor.matchButton.unityGainDb, 2.5f);
    EXPECT_FALSE (limiter.unityActive);
    setChainParam (p, "match_en", 1.0f);
    f.refresh();
    EXPECT_TRUE (limiter.unityActive);
    EXPECT_EQ (limiter.unityGainDb, 2.5f);
    // The step from 2.5 to 2.53 is 0.03 dB, below the 0.05 dB limit, so the shown gain keeps its
    // old value and the button is spared a redraw.
    p.publishedUnityDb = 2.53f;
    f.refresh();
    EXPECT_EQ (f.editor.matchButton.unityGainDb, 2.5f) << "moves under 0.05 dB are not shown";
    EXPECT_FALSE ((bool) f.editor.matchButton.getProperties()[ButtonStyleProperties::printArm]);
    setChainParam (p, "unity_render", 1.0f);
    f.refresh();
    EXPECT_TRUE ((bool) f.editor.matchButton.getProperties()[ButtonStyleProperties::printArm]);
}

//==================================================================================================
// Loudness history.

TEST (DisplayRefresh, LoudnessHistoryCopy)
{
    RefreshFixture f;
    auto& loudness = f.processor.loudness;
    auto& limiter = f.editor.limiterPanel;

    for (int i = 0; i < 5; ++i)
        loudness.shortTermHistory[(size_t) i] = -20.0f + (float) i;
    loudness.historyCount = 5;
    loudness.historyStep = 6;
    loudness.shortTermLufs = -17.0f;
    loudness.integratedLufs = -18.0f;
    f.refresh();
    ASSERT_EQ (limiter.loudnessHistoryCount, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (limiter.loudnessHistory[(size_t) i], -20.0f + (float) i);
    // The step is published in tenths of a second, so 6 becomes 0.6 s between points.
    EXPECT_FLOAT_EQ (limiter.loudnessHistoryStepSec, 0.6f);
    EXPECT_EQ (limiter.shortTermNowLufs, -17.0f);
    EXPECT_EQ (limiter.integratedLufs, -18.0f);

    // The writer is in the middle of a rewrite during all eight attempts.
    loudness.historySeq = 1;
    f.refresh();
    // An odd sequence number means a rewrite is under way. After its attempts are used up, the
    // refresh shows an empty history with the default step of 0.3 s and keeps none of the points
    // copied in between, which could mix old and new ones.
    EXPECT_EQ (limiter.loudnessHistoryCount, 0);
    EXPECT_FLOAT_EQ (limiter.loudnessHistoryStepSec, 0.3f);

    // Counts out of range.
    loudness.historySeq = 2;
    loudness.historyCount = 900;
    loudness.historyStep = 3;
    f.refresh();
    // The count is held to 0 to 600 before it is used as a length, so 900 cannot make the copy run
    // past the array and -4 gives an empty history.
    EXPECT_EQ (limiter.loudnessHistoryCount, 600);
    loudness.historyCount = -4;
    f.refresh();
    EXPECT_EQ (limiter.loudnessHistoryCount, 0);
    EXPECT_FLOAT_EQ (limiter.loudnessHistoryStepSec, 0.3f);
}

// Runs the history copy against a writer that compacts and rewinds the history all the time. Every
// refresh has to end with a usable count, a step that belongs to a real state, and finite points.
TEST (DisplayRefreshThreads, HistoryCompactedWhileTheRefreshCopiesIt)
{
    RefreshFixture f;
    auto& loudness = f.processor.loudness;
    loudness.prepare (48000.0);
    loudness.historyStep = 1;
    // Starting two points short of 600 makes the history fill up and compact after a few blocks,
    // so collisions are frequent.
    loudness.historyCount = 598;

    std::atomic<bool> done { false };
    std::atomic<int> compactions { 0 };
    std::thread writer ([&] {
        // 4800 samples are 100 ms at 48 kHz, the time of one history point while the step is 1.
        std::vector<float> block (4800);
        double phase = 0.0;
        for (int b = 0; b < 1500; ++b)
        {
            for (auto& s : block)
            {
                s = 0.3f * (float) std::sin (phase);
                phase += 0.13;
            }
            loudness.process (block.data(), block.data(), (int32_t) block.size());
            if (loudness.historyStep.load() > 1)
            {
                // Compacted: rewind close to the end again, the way a reset rewrites the history.
                compactions.fetch_add (1);
                // The sequence goes odd before count and step change and even after, so a reader
                // that overlaps the two stores can tell and try again. Without the pair it could
                // combine a count of 598 with the step of the compacted history.
                loudness.historySeq.fetch_add (1);
                loudness.historyCount.store (598);
                loudness.historyStep.store (1);
                loudness.historySeq.fetch_add (1);
            }
        }
        done = true;
    });

    int refreshes = 0;
    while (! done.load())
    {
        f.refresh();
        ++refreshes;
        const auto& limiter = f.editor.limiterPanel;
        ASSERT_GE (limiter.loudnessHistoryCount, 0);
        ASSERT_LE (limiter.loudnessHistoryCount, 600);
        const float step = limiter.loudnessHistoryStepSec;
        // 0.1 and 0.2 are the steps before and after a compaction, and 0.3 is the fallback when no
        // clean copy was possible. Anything else would be a torn read.
        ASSERT_TRUE (std::abs (step - 0.1f) < 1e-6f || std::abs (step - 0.2f) < 1e-6f || std::abs (step - 0.3f) < 1e-6f) << step;
        for (int i = 0; i < limiter.loudnessHistoryCount; ++i)
            ASSERT_TRUE (std::isfinite (limiter.loudnessHistory[(size_t) i]));
    }
    writer.join();
    std::printf ("%d refreshes, %d compactions\n", refreshes, compactions.load());
    // Makes sure the run really exercised the overlap; with few compactions the checks above would
    // pass without testing it.
    EXPECT_GT (compactions.load(), 100);
}
