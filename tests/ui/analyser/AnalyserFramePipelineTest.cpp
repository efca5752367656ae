/*
 * Drives the analyser one tick at a time and checks what each tick leaves behind. Tests write
 * frames straight into the processor's rings, announce the new count, move a hand-held clock and
 * tick; they then compare the per-tick raw spectrum, the smoothed trace, the news flags and the
 * consumed counter with expected values. The order write, announce, tick matters, because the
 * count tells the analyser which slots hold frames. Later tests work on the trace commands, the
 * pointer handlers and the curve signature, which share the same spectra and flags. The last one
 * replaces the hand-written frames with the processor's own feed, running on a second thread.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The processor and its analyser, with the analyser's clock in the test's hand.
struct AnalyserRig
{
    AnalyserRig()
    {
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        // The clock captures this rig and reads nowMs at each call, so the rig must stay where it
        // was built for as long as the analyser lives.
        analyser->clockMs = [this] { return nowMs; };
    }

    // Moves the clock before ticking, so ms is the time the analyser sees since the previous tick;
    // 0 stands for two ticks at the same instant.
    FFTMeterComponent::TickResult tickAfter (double ms)
    {
        nowMs += ms;
        return analyser->analyserTick();
    }

    // Declared first, so JUCE is up before the processor and the component are built and goes down
    // after them. The analyser comes after the processor it refers to and is therefore destroyed
    // before it.
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
    // Gets its value before the constructor's body installs the clock, so the clock cannot read it
    // unset.
    double nowMs = 10000.0;
};

// Writes frame number `number` into its slot (number & 7) of the ring; sample (j) gives sample j,
// oldest first. The counter is left alone.
void writeFrame (AnalyserRing& ring, juce::uint32 number, const std::function<float (int)>& sample)
{
    // Frame 10 goes to slot 10 & 7 = 2, where it overwrites frame 2. The cast makes the product a
    // size_t before it is added to the pointer.
    float* f = ring.frames.data() + (size_t) (number & 7u) * AnalyserRing::ringLength;
    for (int j = 0; j < AnalyserRing::ringLength; ++j)
        f[j] = sample (j);
}

// The count is one more than the newest frame's number: after frame 0 is written, 1 is announced.
// Call it after the samples are in place, since a tick takes frames below the count as complete.
void announce (AnalyserRing& ring, juce::uint32 count) { ring.frameCount.store ((int) count); }

// A full-scale sine centred on bin `bin` of an FFT of `size` points.
std::function<float (int)> sineOnBin (int bin, int size)
{
    // One cycle lasts size / bin samples, so size samples hold exactly bin cycles: bin 64 of 8192
    // repeats every 128 samples. The captures are copies, so the returned function outlives this
    // call.
    return [bin, size] (int j) { return (float) std::sin (twoPi * bin * (double) j / size); };
}

std::function<float (int)> silence()
{
    return [] (int) { return 0.0f; };
}

// Checks the half-open range from..to, starting past DC unless told otherwise. An empty range
// counts as being at the floor.
bool allAtFloor (const std::vector<float>& s, int from = 1, int to = FFTMeterComponent::spectrumBins)
{
    // Exact comparison is intended: an untouched or reset bin holds the floor constant itself, so
    // even a tiny rise above it must fail.
    for (int k = from; k < to; ++k)
        if (s[(size_t) k] != FFTMeterComponent::floorDb)
            return false;
    return true;
}
} // namespace

// Gives each ring one frame and ticks once per case, so the raw spectra show a single analysis
// with no earlier frame mixed in.
TEST (AnalyserFramePipeline, FullScaleSineReadsZeroDbfsAndAnOffsetStaysAtTheFloor)
{
    struct Case
    {
        int resolution;
        int sineBin;    // standard-size bin of the sine
        int readBin;    // the bin it lands on at this resolution
        int lastBin;    // highest bin this resolution writes
    };
    // Doubling the FFT size halves the width of a bin, so the same sine moves to twice the bin
    // number: 1500 at resolution 0 becomes 3000 at resolution 1. The last bin written goes from
    // 4095 to 8191 in the same way.
    const Case cases[] = { { 0, 100, 100, 4095 }, { 0, 1500, 1500, 4095 }, { 1, 100, 200, 8191 }, { 1, 1500, 3000, 8191 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "resolution " << c.resolution << " bin " << c.sineBin);
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.requestedResolution.store (c.resolution);
        // The command takes the size from requestedResolution, so the request has to be stored
        // first.
        a.applyTraceCommands (FFTMeterComponent::commandApplyResolution);
        ASSERT_EQ (a.activeResolution, c.resolution);

        // A sine into WET, an offset of 0.3 alone into DRY.
        writeFrame (rig.processor.postChainRing, 0, sineOnBin (c.sineBin, 8192));
        announce (rig.processor.postChainRing, 1);
        writeFrame (rig.processor.preChainRing, 0, [] (int) { return 0.3f; });
        announce (rig.processor.preChainRing, 1);

        const auto r = rig.tickAfter (16.0);
        EXPECT_TRUE (r.wetNews);
        EXPECT_FALSE (r.dryNews) << "an offset alone moves no trace: no news";
        // Amplitude 1 is 0 dB; the half decibel leaves room for the analysis' own small errors.
        EXPECT_NEAR (a.wetRaw[(size_t) c.readBin], 0.0f, 0.5f);
        // The window keeps the leakage far down a few bins away.
        EXPECT_LT (a.wetRaw[(size_t) c.readBin + 12], -80.0f);
        EXPECT_TRUE (allAtFloor (a.dryRaw)) << "an offset alone reads nothing";
        // Bins beyond this size's half keep their floor.
        EXPECT_TRUE (allAtFloor (a.wetRaw, c.lastBin + 1));
        // allAtFloor starts at bin 1 by default, so DC needs a check of its own.
        EXPECT_EQ (a.wetRaw[0], FFTMeterComponent::floorDb) << "DC is never written";
    }
}

// A first tick brings the analyser to a known counter, then a second tick meets the counter under
// test. The lit bins show which frames that second tick took.
TEST (AnalyserFramePipeline, CatchUpReadsAtMostTheNewestFourFrames)
{
    // Frame number i carries a sine on bin 40 + 8 i, so the bins that light up tell which frames
    // were analysed in the tick.
    const auto binOf = [] (juce::uint32 i) { return 40 + 8 * (int) i; };

    struct Case
    {
        const char* name;
        juce::uint32 consumed; // counter consumed by a first tick
        juce::uint32 end;      // counter at the tick under test (frames below it are written)
        std::set<juce::uint32> read;
    };
    // The expected range ends just below the counter and starts at most four frames earlier:
    // counter 10 gives 6 to 9, counter 5 gives 1 to 4. A counter that went backwards ignores what
    // was consumed before, and with counter 2 the range stops at frame 0.
    const Case cases[] = {
        { "unchanged counter", 3, 3, {} },
        { "two new frames", 4, 6, { 4, 5 } },
        { "four new frames", 0, 4, { 0, 1, 2, 3 } },
        { "five new frames: newest four", 0, 5, { 1, 2, 3, 4 } },
        { "jump of ten frames: newest four", 0, 10, { 6, 7, 8, 9 } },
        { "backwards to 6: newest four", 10, 6, { 2, 3, 4, 5 } },
        { "backwards to 2: frames 0 and 1 only", 10, 2, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AnalyserRig rig;
        auto& a = *rig.analyser;
        auto& ring = rig.processor.postChainRing;

        // With ten frames the ring has already wrapped: frames 8 and 9 replace 0 and 1 in slots 0
        // and 1.
        for (juce::uint32 i = 0; i < c.consumed; ++i)
            writeFrame (ring, i, sineOnBin (binOf (i), 8192));
        announce (ring, c.consumed);
        rig.tickAfter (16.0);
        ASSERT_EQ (a.lastWetFrame, c.consumed);
        // Wipes what the first tick analysed, so a bin that is lit afterwards can only come from
        // the tick under test.
        std::fill (a.wetRaw.begin(), a.wetRaw.end(), FFTMeterComponent::floorDb);

        // Frames written since, each into its slot (a counter that went backwards rewrites from 0).
        const juce::uint32 from = c.end > c.consumed ? c.consumed : 0;
        // When the counter goes from 10 back to 6, slots 0 to 5 are rewritten while slots 6 and 7
        // still hold the old frames 6 and 7. Their bins must stay dark below.
        for (juce::uint32 i = from; i < c.end; ++i)
            writeFrame (ring, i, sineOnBin (binOf (i), 8192));
        announce (ring, c.end);

        const auto r = rig.tickAfter (16.0);
        EXPECT_EQ (r.wetNews, ! c.read.empty());
        EXPECT_FALSE (r.dryNews);
        EXPECT_EQ (a.lastWetFrame, c.end);
        // Goes past the highest frame written, which is 9, so the bins of frames 10 and 11 confirm
        // that nothing lights up without a frame.
        for (juce::uint32 i = 0; i < 12; ++i)
        {
            const float level = a.wetRaw[(size_t) binOf (i)];
            if (c.read.count (i) != 0)
            {
                EXPECT_NEAR (level, 0.0f, 0.5f) << "frame " << i << " merged into the tick's maximum";
            }
            else
            {
                EXPECT_LT (level, -60.0f) << "frame " << i << " not read";
            }
        }
    }
}

// Moves the counter on between the copy of a frame and the decision to use it, as a writer running
// alongside would. A copy whose slot may have been reused meanwhile has to be dropped.
TEST (AnalyserFramePipeline, ACopyIsKeptWhileTheCounterIsAtMostSevenPastItsFrame)
{
    struct Case
    {
        juce::uint32 counterDuringCopy;
        bool kept;
    };
    // Frame 0 in slot 0; the writer reuses slot 0 only for frame 8, i.e. while the counter reads 8.
    const Case cases[] = { { 1, true }, { 7, true }, { 8, false }, { 9, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "counter " << c.counterDuringCopy);
        AnalyserRig rig;
        auto& a = *rig.analyser;
        auto& ring = rig.processor.postChainRing;
        writeFrame (ring, 0, sineOnBin (64, 8192));
        announce (ring, 1);
        // The hook runs once the samples are copied, so the count announced here is the one the
        // analyser finds when it judges the copy. It captures locals by reference and therefore
        // must not be called after this iteration.
        a.onFrameCopied = [&] (juce::uint32 frame)
        {
            EXPECT_EQ (frame, 0u);
            announce (ring, c.counterDuringCopy);
        };

        const auto r = rig.tickAfter (16.0);
        EXPECT_EQ (r.wetNews, c.kept);
        if (c.kept)
        {
            EXPECT_NEAR (a.wetRaw[64], 0.0f, 0.5f);
        }
        else
        {
            // A dropped copy leaves no trace at all, not even a partial spectrum.
            EXPECT_TRUE (allAtFloor (a.wetRaw));
        }
        // Holds for dropped copies too: the frame counts as consumed and the analyser does not go
        // back for it.
        EXPECT_EQ (a.lastWetFrame, 1u) << "the counter read before the copies is the one consumed";
    }
}

// Raises a trace with a steady sine, then feeds silence and measures how far the trace drops in
// each tick.
TEST (AnalyserFramePipeline, TracesFallAtTheSpeedsRateAfterTheSignalStops)
{
    struct Case
    {
        int speed;
        float dropPerTick; // dB per 100 ms tick: exact for SLOW and NORMAL, a minimum for FAST and MAX
        bool exact;
    };
    // A 100 ms tick is a tenth of a second: 20 dB/s gives 2.0 dB at speed 0 and 45 dB/s gives 4.5
    // dB at speed 1. Speeds 2 and 3 fall by at least 30 dB/s, hence 3.0 dB as a lower bound.
    const Case cases[] = { { 0, 2.0f, true }, { 1, 4.5f, true }, { 2, 3.0f, false }, { 3, 3.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "speed " << c.speed);
        AnalyserRig rig;
        auto& a = *rig.analyser;
        auto& ring = rig.processor.postChainRing;
        a.speed = c.speed;

        juce::uint32 frame = 0;
        // Publishes exactly one frame per tick: the samples go in under the current number, then
        // the count is raised past it. Both the level and the elapsed time of each tick are thus
        // known.
        const auto feed = [&] (const std::function<float (int)>& sample)
        {
            writeFrame (ring, frame, sample);
            announce (ring, ++frame);
            return rig.tickAfter (100.0);
        };

        for (int t = 0; t < 10; ++t)
            feed (sineOnBin (64, 8192));
        ASSERT_NEAR (a.wetSpectrum[64], 0.0f, 0.5f) << "the trace has risen to the sine";

        // Silence; FAST and MAX hold the previous analysis for one more frame.
        feed (silence());
        feed (silence());
        // The first level is taken after two silent frames, when no speed is still holding the
        // sine, so each later difference is pure release.
        std::vector<float> levels { a.wetSpectrum[64] };
        for (int t = 0; t < 6; ++t)
        {
            const auto r = feed (silence());
            // Silence is news while it moves the trace, and none once the trace rests at the floor.
            EXPECT_EQ (r.wetNews, levels.back() > FFTMeterComponent::floorDb);
            levels.push_back (a.wetSpectrum[64]);
            // The push has just stored this tick's level at t + 1, so index t is the level the
            // tick started from.
            if (levels[(size_t) t] > FFTMeterComponent::floorDb)
            {
                EXPECT_GT (r.activity, 0.0);
            }
        }
        std::vector<float> drops;
        for (size_t t = 0; t + 1 < levels.size(); ++t)
        {
            const float drop = levels[t] - levels[t + 1];
            drops.push_back (drop);
            if (c.exact)
            {
                EXPECT_NEAR (drop, c.dropPerTick, 1.0e-3f) << "tick " << t;
            }
            else if (levels[t + 1] > FFTMeterComponent::floorDb)
            {
                // A step that lands on the floor is left out, because the floor cuts it short:
                // from 1 dB above, the trace can drop only 1 dB whatever its rate.
                EXPECT_GE (drop, c.dropPerTick - 1.0e-4f) << "tick " << t;
            }
        }
        if (! c.exact)
        {
            EXPECT_GT (drops[0], 10.0f) << "far above the new level the exponential release is faster";
            EXPECT_EQ (a.wetSpectrum[64], FFTMeterComponent::floorDb) << "and never below the floor";
        }
    }
}

// Sets levels directly in both traces and lets them fall without any frames, so the drop in one
// tick measures the time step that the tick used.
TEST (AnalyserFramePipeline, TheTickStepIsClampedToOneTo100Ms)
{
    struct Case
    {
        double pauseMs;
        float drop; // SLOW: 20 dB/s
    };
    // At 20 dB/s a pause of 2000 ms counts as 100 ms and drops 2.0 dB, 50 ms is used as it is and
    // drops 1.0 dB, and 0 ms counts as 1 ms and drops 0.02 dB.
    const Case cases[] = { { 2000.0, 2.0f }, { 100.0, 2.0f }, { 50.0, 1.0f }, { 0.0, 0.02f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pause " << c.pauseMs << " ms");
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.speed = FFTMeterComponent::speedSlow;
        // Gives the next tick a known starting time, so that it sees exactly pauseMs.
        rig.tickAfter (16.0);
        a.wetSpectrum[300] = -20.0f;
        a.drySpectrum[300] = -30.0f;

        const auto r = rig.tickAfter (c.pauseMs);
        EXPECT_FALSE (r.wetNews);
        EXPECT_FALSE (r.dryNews);
        EXPECT_NEAR (a.wetSpectrum[300], -20.0f - c.drop, 1.0e-4f) << "the trace keeps falling without news";
        EXPECT_NEAR (a.drySpectrum[300], -30.0f - c.drop, 1.0e-4f);
    }
}

// Each block builds its own rig and applies command bits directly, except the last, which checks
// that bits are only collected while the worker owns the frames.
TEST (AnalyserFramePipeline, TraceCommands)
{
    // 2 and 4 together: seeded, then cleared.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.wetSpectrum[10] = -40.0f;
        // The order inside the call matters, not the order of the bits: clearing first and seeding
        // second would leave the hold valid with -40 dB in bin 10.
        a.applyTraceCommands (FFTMeterComponent::commandSeedMaxHold | FFTMeterComponent::commandClearMaxHold);
        EXPECT_FALSE (a.maxHoldValid.load());
        EXPECT_TRUE (allAtFloor (a.maxHoldSpectrum, 0));
    }

    // HIGH RES, then back to STANDARD: everything to the floor, and the upper bins stay there.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        auto& wet = rig.processor.postChainRing;
        const unsigned seed = 71u;
        std::printf ("noise seed %u\n", seed);
        std::mt19937 rng (seed);
        // Noise reaches bins across the whole spectrum, so the upper half is filled in HIGH RES; a
        // single sine would leave most of it empty.
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        // Ignores the sample index and draws the next random number. The generator is captured by
        // reference, so the second frame goes on with the sequence instead of repeating the first.
        const auto noiseFrame = [&] (int) { return noise (rng); };

        a.requestedResolution.store (1);
        a.applyTraceCommands (FFTMeterComponent::commandApplyResolution);
        writeFrame (wet, 0, noiseFrame);
        announce (wet, 1);
        rig.tickAfter (16.0);
        // Copies the live trace into the frozen and max-hold spectra, so the later check that all
        // are at the floor has something to clear.
        a.applyTraceCommands (FFTMeterComponent::commandFreeze | FFTMeterComponent::commandSeedMaxHold);
        ASSERT_FALSE (allAtFloor (a.wetRaw, 4096)) << "HIGH RES fills the upper bins";
        ASSERT_FALSE (allAtFloor (a.wetSpectrum, 4096));

        a.requestedResolution.store (0);
        a.applyTraceCommands (FFTMeterComponent::commandApplyResolution);
        EXPECT_EQ (a.activeResolution, 0);
        for (auto* s : { &a.wetSpectrum, &a.wetRaw, &a.drySpectrum, &a.dryRaw, &a.frozenSpectrum, &a.maxHoldSpectrum })
            EXPECT_TRUE (allAtFloor (*s, 0));
        EXPECT_FALSE (a.maxHoldValid.load());

        writeFrame (wet, 1, noiseFrame);
        announce (wet, 2);
        rig.tickAfter (16.0);
        EXPECT_FALSE (allAtFloor (a.wetRaw, 1, 4096));
        EXPECT_TRUE (allAtFloor (a.wetRaw, 4096));
        EXPECT_TRUE (allAtFloor (a.wetSpectrum, 4096));

        // The same size again changes nothing.
        a.wetSpectrum[20] = -33.0f;
        // The request is still 0, equal to the active size, so the marker in bin 20 must survive;
        // a second reset would put it back to the floor.
        a.applyTraceCommands (FFTMeterComponent::commandApplyResolution);
        EXPECT_EQ (a.wetSpectrum[20], -33.0f);
    }

    // 8 leaves the HOLD flag and the previous analyses.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.wetSpectrum[9] = -25.0f;
        a.applyTraceCommands (FFTMeterComponent::commandFreeze | FFTMeterComponent::commandSeedMaxHold);
        ASSERT_EQ (a.frozenSpectrum[9], -25.0f);
        ASSERT_TRUE (a.maxHoldValid.load());
        // Marker values away from the floor, so a reset of the previous analyses would show.
        a.wetPrevRaw[9] = -31.0f;
        a.dryPrevRaw[9] = -32.0f;

        a.applyTraceCommands (FFTMeterComponent::commandResetTraces);
        // The flag and its spectrum part ways here: HOLD stays on while its curve goes to the
        // floor. The max hold loses its flag as well.
        EXPECT_TRUE (a.frozenValid.load());
        EXPECT_EQ (a.frozenSpectrum[9], FFTMeterComponent::floorDb);
        EXPECT_FALSE (a.maxHoldValid.load());
        EXPECT_EQ (a.wetPrevRaw[9], -31.0f);
        EXPECT_EQ (a.dryPrevRaw[9], -32.0f);
    }

    // With the worker owning the frames, message-thread callers only post bits.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.workerMode.store (true);
        a.wetSpectrum[11] = -21.0f;
        const auto mouse = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &a, &a,
                                             juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);

        a.postTraceCommands (FFTMeterComponent::commandResetTraces);
        a.mouseEnter (mouse); // ALL: seed the max hold
        a.mouseExit (mouse);  // ALL: clear it
        a.traceMode = FFTMeterComponent::traceHold;
        a.mouseEnter (mouse); // HOLD: freeze
        // The bits add up by OR: 8 for the reset, 2 and 4 for entering and leaving in ALL, 1 for
        // the freeze in HOLD, 15 together. A later post must not replace an earlier one.
        EXPECT_EQ (a.pendingTraceCommands.load(), 8 | 2 | 4 | 1);
        // The posted reset has not run: applying it would have moved this marker to the floor.
        EXPECT_EQ (a.wetSpectrum[11], -21.0f);
        EXPECT_FALSE (a.maxHoldValid.load());
        EXPECT_FALSE (a.frozenValid.load());
        EXPECT_TRUE (allAtFloor (a.maxHoldSpectrum, 0));
        EXPECT_TRUE (allAtFloor (a.frozenSpectrum, 0));
    }
}

// Sends the pointer in and out once per trace mode and compares the hold flags and curves after
// each step.
TEST (AnalyserFramePipeline, HoverHoldAndHold)
{
    struct Case
    {
        int mode;
        bool holdValidBefore;
        // After the pointer entered:
        bool hoverHold, maxHoldValid, maxHoldKept, frozenValid;
        // After it left:
        bool maxHoldValidAfterExit, frozenValidAfterExit;
    };
    // In ALL, DRY and WET, entering seeds a max hold unless one is already valid, and leaving
    // clears it either way. HOLD freezes the live trace for the length of the hover. MAX HOLD
    // neither starts nor ends a hold by hovering.
    const Case cases[] = {
        { FFTMeterComponent::traceAll, true, true, true, true, false, false, false },
        { FFTMeterComponent::traceAll, false, true, true, false, false, false, false },
        { FFTMeterComponent::traceDry, false, true, true, false, false, false, false },
        { FFTMeterComponent::traceWet, true, true, true, true, false, false, false },
        { FFTMeterComponent::traceHold, false, false, false, false, true, false, false },
        { FFTMeterComponent::traceMaxHold, true, false, true, true, false, true, false },
        { FFTMeterComponent::traceMaxHold, false, false, false, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << (c.holdValidBefore ? " with a max hold" : ""));
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.traceMode = c.mode;
        a.wetSpectrum[7] = -30.0f;
        if (c.holdValidBefore)
        {
            // Lower than the live -30 dB on purpose: if entering seeds again although a hold is
            // valid, the bin reads -30 instead of -50.
            a.maxHoldSpectrum[7] = -50.0f;
            a.maxHoldValid.store (true);
        }
        const auto mouse = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &a, &a,
                                             juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
        // Set by hand, so that the check after the pointer leaves proves the handler switched it
        // off.
        a.hoverReadout.active = true;

        a.mouseEnter (mouse);
        EXPECT_EQ (a.hoverHold.load(), c.hoverHold);
        EXPECT_EQ (a.maxHoldValid.load(), c.maxHoldValid);
        if (c.maxHoldValid)
        {
            EXPECT_EQ (a.maxHoldSpectrum[7], c.maxHoldKept ? -50.0f : -30.0f);
        }
        EXPECT_EQ (a.frozenValid.load(), c.frozenValid);
        if (c.frozenValid)
        {
            EXPECT_EQ (a.frozenSpectrum[7], -30.0f);
        }

        a.mouseExit (mouse);
        EXPECT_FALSE (a.hoverHold.load());
        EXPECT_FALSE (a.hoverReadout.active);
        EXPECT_EQ (a.maxHoldValid.load(), c.maxHoldValidAfterExit);
        EXPECT_EQ (a.frozenValid.load(), c.frozenValidAfterExit);
    }
}

// Joins hover and ticks: the peak trace seeded on entry must follow the live trace up, but not
// down.
TEST (AnalyserFramePipeline, HoverBuildsAPeakTraceThatTheTickKeeps)
{
    AnalyserRig rig;
    auto& a = *rig.analyser;
    auto& ring = rig.processor.postChainRing;
    const auto mouse = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &a, &a,
                                         juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
    // Entered before any frame, so the hold is seeded from a trace without the sine and the peak
    // found later must come from the ticks.
    a.mouseEnter (mouse);
    for (juce::uint32 i = 0; i < 8; ++i)
    {
        // Frames 0 to 3 carry the sine and 4 to 7 silence, which gives the live trace four ticks
        // of 100 ms to rise and four to fall.
        writeFrame (ring, i, i < 4 ? sineOnBin (64, 8192) : silence());
        announce (ring, i + 1);
        rig.tickAfter (100.0);
    }
    EXPECT_LT (a.wetSpectrum[64], -10.0f) << "the live trace has fallen";
    EXPECT_NEAR (a.maxHoldSpectrum[64], 0.0f, 0.5f) << "the peak trace keeps the sine";
    a.mouseExit (mouse);
    EXPECT_TRUE (allAtFloor (a.maxHoldSpectrum, 0));
}

// Changes one input at a time, expects a different signature, then restores the input and expects
// the first signature again. The signature must therefore depend on current values and not on how
// often something changed.
TEST (AnalyserFramePipeline, CurveSignatureFollowsEveryInput)
{
    AnalyserRig rig;
    auto& p = rig.processor;
    auto& a = *rig.analyser;
    proctest::prepare (p, 48000.0, 256);
    a.setSize (600, 300);
    // Taken after prepare and setSize, because the size is itself an input; everything up to the
    // processed blocks is compared with this value.
    const auto base = a.curveSignature();
    EXPECT_EQ (a.curveSignature(), base) << "equal inputs, equal signatures";

    // The parameters the overlay draws.
    const char* ids[] = { "eq_bypass",   "eq_model",    "eq_scale",     "locut_en",  "locut_freq", "hicut_en",    "hicut_freq",
                          "sat_bypass",  "sat_band_en", "sat_locut",    "sat_hicut", "sat_tilt",   "sat_post_en", "sat_post_lo",
                          "sat_post_hi", "comp_bypass", "comp_band_en", "comp_lc",   "comp_hc",    "comp_key_en", "comp_key",
                          "comp_key_hc", "de_bypass",   "de_en",        "de2_en",    "de_freq",    "de2_freq",    "de_bw",
                          "de2_bw",      "de_mode",     "de2_mode",     "eq_power",  "comp_power", "sat_power",   "de_power" };
    for (const char* id : ids)
    {
        SCOPED_TRACE (id);
        auto* param = p.apvts.getParameter (id);
        ASSERT_NE (param, nullptr);
        const float was = param->getValue();
        // Jumps to the far end of the normalised range, 0.3 to 1 or 0.7 to 0, so the value moves
        // by at least half the range and switches flip too.
        param->setValueNotifyingHost (was < 0.5f ? 1.0f : 0.0f);
        EXPECT_NE (a.curveSignature(), base);
        param->setValueNotifyingHost (was);
        EXPECT_EQ (a.curveSignature(), base);
    }

    // The analyser's own inputs.
    const int theme = currentThemeIndex.load();
    struct Input
    {
        const char* name;
        std::function<void()> change, restore;
    };
    // Each restore writes back the value in force when base was taken. If one of those starting
    // values changes in the component, its restore here has to change with it.
    const Input inputs[] = {
        { "tip hash", [&] { a.tipTextHash = 12345; }, [&] { a.tipTextHash = 0; } },
        { "tips visible", [&] { a.tipsVisible = false; }, [&] { a.tipsVisible = true; } },
        { "theme", [&] { currentThemeIndex.store ((theme + 1) % 6); }, [&] { currentThemeIndex.store (theme); } },
        { "fMin", [&] { a.fMin = 20.0f; }, [&] { a.fMin = 10.0f; } },
        { "fMax", [&] { a.fMax = 20000.0f; }, [&] { a.fMax = 48000.0f; } },
        { "span", [&] { a.dbSpan = 0.5f; }, [&] { a.dbSpan = 1.0f; } },
        { "offset slider", [&] { a.offsetMirrorSlider.setValue (6.0, juce::sendNotificationSync); }, [&] { a.offsetMirrorSlider.setValue (0.0, juce::sendNotificationSync); } },
        { "resolution", [&] { a.requestedResolution = 1; a.applyTraceCommands (0x10); },
          [&] { a.requestedResolution = 0; a.applyTraceCommands (0x10); } },
        { "trace mode", [&] { a.traceMode = 2; }, [&] { a.traceMode = 0; } },
        { "width", [&] { a.setSize (601, 300); }, [&] { a.setSize (600, 300); } },
        { "height", [&] { a.setSize (600, 299); }, [&] { a.setSize (600, 300); } },
    };
    for (const auto& in : inputs)
    {
        SCOPED_TRACE (in.name);
        in.change();
        EXPECT_NE (a.curveSignature(), base);
        in.restore();
        EXPECT_EQ (a.curveSignature(), base);
    }

    // The EQ's response, as the engine holds it after the next block.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);
    // Taken anew after a block instead of reusing base, so the band gain is what separates the two
    // signatures compared below.
    const auto settled = a.curveSignature();
    proctest::setParam (p, "eq_gain2", 6.0f);
    buffer.clear();
    // The parameter alone is not enough for this check: the engine takes up the new gain when it
    // processes a block.
    p.processBlock (buffer, midi);
    EXPECT_NE (a.curveSignature(), settled) << "a band gain changes the EQ's response";
}

// Runs the processor's own feed against ticks on the test thread, with no lock in the test itself;
// the atomic done flag and the join are all that orders the two threads here.
TEST (AnalyserFramePipelineThreads, RingsFedOnOneThreadWhileAnotherTicks)
{
    AnalyserRig rig;
    auto& p = rig.processor;
    auto& a = *rig.analyser;
    a.speed = FFTMeterComponent::speedMax;

    // Unprepared, the processor publishes a frame every 1024 samples.
    constexpr int blocks = 600;
    std::atomic<bool> done { false };
    std::thread feeder ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        // Runs on across blocks, so the sine has no phase jump where one block meets the next.
        int64_t t = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int j = 0; j < 512; ++j, ++t)
            {
                // 64 cycles in 8192 samples put the sine on bin 64, the bin checked at the end.
                const auto v = (float) std::sin (twoPi * 64.0 * (double) t / 8192.0);
                buffer.setSample (0, j, v);
                buffer.setSample (1, j, v);
            }
            p.feedAnalyserRing (buffer, 0);
            p.feedAnalyserRing (buffer, 1);
        }
        done.store (true);
    });

    int ticks = 0, wetNews = 0, dryNews = 0;
    // The feeder may finish before this thread has ticked much, so at least ten ticks are made in
    // any case.
    while (! done.load() || ticks < 10)
    {
        const auto r = rig.tickAfter (5.0);
        ++ticks;
        wetNews += r.wetNews ? 1 : 0;
        dryNews += r.dryNews ? 1 : 0;
    }
    feeder.join();
    // Picks up frames published after the loop's last tick. With the feeder joined the counter
    // stands still, so the consumed count can be compared with it exactly.
    const auto last = rig.tickAfter (5.0);
    wetNews += last.wetNews ? 1 : 0;
    dryNews += last.dryNews ? 1 : 0;

    EXPECT_GT (wetNews, 0);
    EXPECT_GT (dryNews, 0);
    EXPECT_EQ (a.lastWetFrame, (juce::uint32) p.postChainRing.frameCount.load());
    // 600 blocks of 512 are 307200 samples, far more than the 8192 of a standard analysis, so the
    // newest frames hold the sine from end to end and read full scale.
    EXPECT_NEAR (a.wetRaw[64], 0.0f, 0.5f);
    EXPECT_NEAR (a.dryRaw[64], 0.0f, 0.5f);
}
