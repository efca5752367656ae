#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using proctest::setParam;

constexpr double rate = 48000.0;
constexpr int block = 512;

// Constants of the valley at 48 kHz: 3 ms fade, 12 ms margin, 18 ms hold.
constexpr int fade48k = 144;
constexpr int margin48k = 576;
constexpr int hold48k = 864;

void prepare (MasteringChainProcessor& p, int blockSize = block)
{
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
}

// A chain whose only latency is WIDE's and the limiter's; the DC cut is off so the input is untouched.
void wideAndLimiterOnly (MasteringChainProcessor& p)
{
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "dc_cut" })
        setParam (p, id, 0.0f);
    setParam (p, "wide_power", 1.0f);
    setParam (p, "lim_power", 1.0f);
}

// A quiet 1 kHz sine (no limiting), block number k of the stream.
juce::AudioBuffer<float> sineBlock (int k)
{
    juce::AudioBuffer<float> b (2, block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            b.setSample (ch, i, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (k * block + i) / rate + 0.1 + 0.3 * ch));
    return b;
}

// Runs the same stream through a processor that sees a change at block changeBlock and through an
// untouched twin; returns the changed processor's left output with the twin's, from the change block on.
struct TwinRun
{
    std::vector<float> changed, reference;
};

template <typename Change>
TwinRun runTwins (MasteringChainProcessor& a, MasteringChainProcessor& b, int changeBlock, int blocksAfter, Change&& change)
{
    TwinRun run;
    juce::MidiBuffer midi;
    for (int k = 0; k < changeBlock + blocksAfter; ++k)
    {
        if (k == changeBlock)
            change (a);
        auto bufA = sineBlock (k);
        auto bufB = sineBlock (k);
        a.processBlock (bufA, midi);
        b.processBlock (bufB, midi);
        if (k >= changeBlock)
            for (int i = 0; i < block; ++i)
            {
                run.changed.push_back (bufA.getSample (0, i));
                run.reference.push_back (bufB.getSample (0, i));
            }
    }
    return run;
}

struct ZeroSpan
{
    int first = -1, last = -1;
};

// The longest run of exact zeros.
ZeroSpan findZeroSpan (const std::vector<float>& x)
{
    ZeroSpan span;
    for (int i = 0; i < (int) x.size();)
    {
        int j = i;
        while (j < (int) x.size() && x[(size_t) j] == 0.0f)
            ++j;
        if (j > i && j - i > span.last - span.first + 1)
            span = { i, j - 1 };
        i = j + 1;
    }
    return span;
}

bool valleyIdle (const MasteringChainProcessor& p)
{
    const auto& v = p.valleyState;
    return v.phase == 0 && v.wait == -1 && v.gain == 1.0f;
}

struct ScopedValleyLog
{
    ScopedValleyLog() { setenv ("KESTAL_VALLEY_LOG", "1", 1); }
    ~ScopedValleyLog() { unsetenv ("KESTAL_VALLEY_LOG"); }
};
} // namespace

TEST (PowerValleys, ScheduleFollowsTheDownstreamLatencyAt48k)
{
    struct Case
    {
        int downstream;
        int wait;
        bool deferred;
    };
    // From the 3 ms fade + 12 ms margin rule: a change at least 15 ms (720 samples) away is pushed at once.
    const Case cases[] = {
        { 2048, 1328, false },
        { 720, 0, false },
        { 719, 0, true },
        { 0, 0, true },
    };

    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        prepare (p);
        p.scheduleValley (c.downstream);
        EXPECT_EQ (p.valleyState.wait, c.wait) << "downstream " << c.downstream;
        EXPECT_EQ (p.valleyState.pushDeferred, c.deferred) << "downstream " << c.downstream;
        EXPECT_EQ (p.valleyState.hold, hold48k);
        EXPECT_EQ (p.valleyDefersPush(), c.deferred);
    }

    char line[128];
    MasteringChainProcessor::formatValleyLog (line, sizeof (line), 1328, 2048, 1200);
    EXPECT_STREQ (line, "[VALLEY] scheduled +1328 smp (downstream 2048) @block 1200\n");
}

TEST (PowerValleys, WatchedChangeFadesHoldsAndReturnsAroundItsArrival)
{
    ScopedValleyLog env; // looked up when the processors are prepared
    MasteringChainProcessor a, b;
    wideAndLimiterOnly (a);
    wideAndLimiterOnly (b);
    prepare (a);
    prepare (b);

    // With the EQ off, its bypass switch changes nothing audible: only the valley tells the twins apart.
    // The change reaches the output after WIDE and the limiter, i.e. after the whole reported latency.
    const int downstream = a.getLatencySamples();
    ASSERT_GE (downstream, fade48k + margin48k) << "the case needs a downstream path of at least 15 ms";
    std::cout << "[ info     ] downstream latency " << downstream << std::endl;

    constexpr int changeBlock = 20;
    const int blocksAfter = (downstream + 3000) / block;
    std::string log;
    TwinRun run;
    {
        testing::internal::CaptureStderr();
        run = runTwins (a, b, changeBlock, blocksAfter, [] (auto& p) { setParam (p, "eq_bypass", 1.0f); });
        log = testing::internal::GetCapturedStderr();
    }

    EXPECT_EQ (log, "[VALLEY] scheduled +" + std::to_string (downstream - fade48k - margin48k) + " smp (downstream "
                        + std::to_string (downstream) + ") @block " + std::to_string (changeBlock + 1) + "\n");

    // The output is silent from 12 ms before the change arrives until 6 ms after it.
    const auto zeros = findZeroSpan (run.changed);
    const int silentFrom = downstream - margin48k;
    const int silentTo = downstream + hold48k - margin48k;
    EXPECT_NEAR (zeros.first, silentFrom, 1);
    EXPECT_NEAR (zeros.last, silentTo, 1);

    // Before the fade-out and after the fade-in the output is the twin's, sample for sample.
    const int fadeOutStart = silentFrom - fade48k;
    const int fadeInEnd = silentTo + fade48k + 1;
    for (int i = 0; i < fadeOutStart - 1; ++i)
        ASSERT_EQ (run.changed[(size_t) i], run.reference[(size_t) i]) << "sample " << i << " before the valley";
    for (int i = fadeInEnd + 1; i < (int) run.changed.size(); ++i)
        ASSERT_EQ (run.changed[(size_t) i], run.reference[(size_t) i]) << "sample " << i << " after the valley";

    // Both fades are 3 ms linear ramps: the gain (output over the twin's) moves by 1/144 per sample.
    const auto gainAt = [&] (int i) { return run.changed[(size_t) i] / run.reference[(size_t) i]; };
    for (int i = fadeOutStart + 1; i < silentFrom - 1; ++i)
    {
        if (std::abs (run.reference[(size_t) i]) > 0.05f)
        {
            EXPECT_NEAR (gainAt (i), (float) (silentFrom - i) / fade48k, 1.5f / fade48k) << "fade-out sample " << i;
        }
    }
    for (int i = silentTo + 1; i < fadeInEnd; ++i)
    {
        if (std::abs (run.reference[(size_t) i]) > 0.05f)
        {
            EXPECT_NEAR (gainAt (i), (float) (i - silentTo) / fade48k, 1.5f / fade48k) << "fade-in sample " << i;
        }
    }

    EXPECT_TRUE (valleyIdle (a));
}

TEST (PowerValleys, ShortDownstreamFadesAtOnceAndPushesAfterTheHold)
{
    // Switching the limiter off: nothing is downstream of it, so the fade starts with the block and the
    // engines only hear of the change when the output is silent.
    MasteringChainProcessor a, b;
    wideAndLimiterOnly (a);
    wideAndLimiterOnly (b);
    prepare (a);
    prepare (b);

    constexpr int changeBlock = 20;
    juce::MidiBuffer midi;
    std::vector<float> out, ref;
    std::vector<int> reportsAfterBlock;
    for (int k = 0; k < changeBlock + 6; ++k)
    {
        if (k == changeBlock)
            setParam (a, "lim_power", 0.0f);
        auto bufA = sineBlock (k);
        auto bufB = sineBlock (k);
        a.processBlock (bufA, midi);
        b.processBlock (bufB, midi);
        if (k >= changeBlock)
        {
            reportsAfterBlock.push_back (a.latencyReportsPosted.load());
            for (int i = 0; i < block; ++i)
            {
                out.push_back (bufA.getSample (0, i));
                ref.push_back (bufB.getSample (0, i));
            }
        }
    }

    // The latency change is reported by the push, which waits for the end of the hold (sample 1007 of
    // the change: 143 samples of fade, 864 of hold), in the second block.
    const int reportsBefore = reportsAfterBlock[0];
    EXPECT_EQ (reportsAfterBlock[1], reportsBefore + 1) << "pushed once the hold is over";

    EXPECT_NEAR (out[0] / ref[0], 1.0f - 1.0f / fade48k, 1e-4f) << "the fade starts with the first sample";
    const auto zeros = findZeroSpan (out);
    EXPECT_NEAR (zeros.first, fade48k, 1);
    EXPECT_NEAR (zeros.last - zeros.first + 1, hold48k, 2);
    EXPECT_TRUE (valleyIdle (a));
}

TEST (PowerValleys, FirstBlockAndUnwatchedParametersMakeNoValley)
{
    ScopedValleyLog env;
    // Every watched value differs from the construction state, yet the first block only records them.
    MasteringChainProcessor a, b;
    for (auto* p : { &a, &b })
    {
        setParam (*p, "lim_power", 0.0f);
        setParam (*p, "sat_os", 3.0f);
        setParam (*p, "de2_mode", 2.0f);
        prepare (*p);
    }
    juce::MidiBuffer midi;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4; ++k)
    {
        if (k == 2)
            setParam (a, "comp_power", 0.0f); // not watched
        auto bufA = sineBlock (k);
        a.processBlock (bufA, midi);
        EXPECT_TRUE (valleyIdle (a)) << "block " << k;
        if (k < 2)
        {
            auto bufB = sineBlock (k);
            b.processBlock (bufB, midi);
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (bufA.getSample (0, i), bufB.getSample (0, i)) << "block " << k << " sample " << i;
        }
    }
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (a.valleyState.armed);
}

TEST (PowerValleys, ChangesInOneBlockMakeOneValleyForTheLongestPath)
{
    ScopedValleyLog env;
    MasteringChainProcessor p;
    wideAndLimiterOnly (p);
    setParam (p, "lim_power", 0.0f);
    prepare (p);
    juce::MidiBuffer midi;
    for (int k = 0; k < 3; ++k)
    {
        auto buf = sineBlock (k);
        p.processBlock (buf, midi);
    }

    // Limiter on (nothing downstream) together with the EQ bypass (WIDE and the now powered limiter
    // downstream): one valley, timed for the EQ's path.
    const int limiterLatency = p.limiter.getLatencySamples();
    const int expectedDownstream = p.wide.firLatency() + limiterLatency;
    testing::internal::CaptureStderr();
    setParam (p, "lim_power", 1.0f);
    setParam (p, "eq_bypass", 1.0f);
    auto buf = sineBlock (3);
    p.processBlock (buf, midi);
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_EQ (log, "[VALLEY] scheduled +" + std::to_string (expectedDownstream - 720) + " smp (downstream "
                        + std::to_string (expectedDownstream) + ") @block " + std::to_string (p.blockCounter) + "\n");
    EXPECT_FALSE (p.valleyState.pushDeferred);

    // A watched change while the valley runs is only recorded.
    for (int k = 4; k < 20; ++k)
    {
        if (p.valleyState.phase == 2)
            break;
        auto b2 = sineBlock (k);
        p.processBlock (b2, midi);
    }
    ASSERT_EQ (p.valleyState.phase, 2) << "the valley reached its fade-in";
    testing::internal::CaptureStderr();
    setParam (p, "locut_en", 1.0f);
    auto b3 = sineBlock (30);
    p.processBlock (b3, midi);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ (p.valleyState.wait, -1);
    EXPECT_EQ (p.valleyState.lastValues[2], 1.0f) << "locut_en recorded";
}

TEST (PowerValleys, DownstreamLatencyFollowsTheEffectiveOrder)
{
    MasteringChainProcessor p;
    prepare (p);
    const auto latency = p.listenUnitLatencies();
    const int total = p.getLatencySamples();
    ASSERT_EQ (latency[0] + latency[1] + latency[2] + latency[3] + latency[4] + latency[5], total);

    EXPECT_EQ (p.valleyDownstreamLatency (5), 0);
    EXPECT_EQ (p.valleyDownstreamLatency (4), latency[5]);
    // Default order COMP, SAT, EQ, DE-DYN: the first unit has everything else downstream.
    EXPECT_EQ (p.valleyDownstreamLatency (ChainUnitComp), total - latency[ChainUnitComp]);
    EXPECT_EQ (p.valleyDownstreamLatency (ChainUnitDeDyn), latency[4] + latency[5]);

    // A waiting new order (DE-DYN first) counts before it is swapped in.
    {
        const juce::ScopedLock sl (p.chainOrderLock);
        p.chainOrderHandoff.pendingOrder = { ChainUnitDeDyn, ChainUnitEq, ChainUnitSat, ChainUnitComp };
        p.chainOrderHandoff.orderChanged = true;
    }
    EXPECT_EQ (p.valleyDownstreamLatency (ChainUnitDeDyn), total - latency[ChainUnitDeDyn]);
    EXPECT_EQ (p.valleyDownstreamLatency (ChainUnitComp), latency[4] + latency[5]);
}

TEST (PowerValleys, ZeroSampleRateMakesAOneSampleValley)
{
    MasteringChainProcessor p;
    p.scheduleValley (0);
    EXPECT_EQ (p.valleyState.wait, 0);
    EXPECT_EQ (p.valleyState.hold, 0);
    EXPECT_FALSE (p.valleyState.pushDeferred) << "0 samples of fade and margin: nothing is too close";

    juce::AudioBuffer<float> b (1, 4);
    for (int i = 0; i < 4; ++i)
        b.setSample (0, i, 1.0f);
    p.applyValleyGain (b);
    EXPECT_EQ (b.getSample (0, 0), 0.0f);
    EXPECT_EQ (b.getSample (0, 1), 1.0f) << "back at full gain with the next sample";
    EXPECT_TRUE (valleyIdle (p));
}
