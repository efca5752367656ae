// Digital silence through the whole default chain from a fresh start: every stage settles on exact +0,
// so the limiter reaches its rest path within a bounded time and the output is +0 from then on, sample
// for sample.
#include "processor/OutputStageTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
struct RestCase
{
    const char* name;
    int limMode;           // lim_mode: 1 STANDARD (the default), 2 PRESSURE, 4 CLEAN
    double programmeSeconds; // noise before the silence (0: silence from the start)
};

bool isPositiveZero (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits == 0u;
}

class ChainSilenceRest : public ::testing::TestWithParam<RestCase>
{
};

TEST_P (ChainSilenceRest, LimiterReachesRestAndOutputStaysPositiveZero)
{
    const auto param = GetParam();
    const double rate = 48000.0;
    const int block = 512;
    const std::int64_t seed = 0x51e7ce;
    std::printf ("seed %lld\n", (long long) seed);
    SCOPED_TRACE (std::string (param.name) + ", seed " + std::to_string (seed));

    auto p = std::make_unique<MasteringChainProcessor>();
    proctest::setParam (*p, "lim_mode", (float) param.limMode);
    proctest::prepare (*p, rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (seed);

    const int programmeBlocks = (int) (param.programmeSeconds * rate / block);
    for (int b = 0; b < programmeBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
        p->processBlock (buffer, midi);
    }

    // Rest must come within 20 s of silence; then 10 s more of silence stay +0 at the output.
    const int restBound = (int) (20.0 * rate / block);
    const int afterRest = (int) (10.0 * rate / block);
    int restBlock = -1;
    int nonZeroAfterRest = 0;
    for (int b = 0; b < restBound + afterRest && (restBlock < 0 ? b < restBound : b < restBlock + afterRest); ++b)
    {
        buffer.clear();
        buffer.setNotClear();
        for (int ch = 0; ch < 2; ++ch)
            std::memset (buffer.getWritePointer (ch), 0, sizeof (float) * (size_t) block);
        p->processBlock (buffer, midi);
        if (restBlock >= 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    nonZeroAfterRest += isPositiveZero (buffer.getSample (ch, i)) ? 0 : 1;
        if (restBlock < 0 && p->limiter.isAtRest())
            restBlock = b;
    }
    std::printf ("%s: limiter at rest after %.2f s of silence\n", param.name, restBlock * block / rate);
    ASSERT_GE (restBlock, 0) << "the limiter never reached its rest over digital silence";
    EXPECT_EQ (nonZeroAfterRest, 0);
    EXPECT_TRUE (p->limiter.isAtRest());
}

INSTANTIATE_TEST_SUITE_P (DefaultChain, ChainSilenceRest,
                          ::testing::Values (RestCase { "FreshStandard", 1, 0.0 }),
                          [] (const ::testing::TestParamInfo<RestCase>& info) { return std::string (info.param.name); });
} // namespace
