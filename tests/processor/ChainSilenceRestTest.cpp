// Digital silence through the whole default chain, from a fresh start and after programme: every stage
// settles on exact +0, so the limiter reaches its rest path within a bounded time and the output is +0
// from then on, sample for sample, in every limiter mode, on one and on two channels.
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
    int limMode;             // lim_mode: 0 "-", 1 STANDARD (the default), 2 PRESSURE, 3 SMOOTH, 4 CLEAN
    double programmeSeconds; // programme before the silence (0: silence from the start)
    int channels;
    double restSeconds;      // rest (SMOOTH, whose engine is not the limiter core: +0 output) within this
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
    if (param.channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (p->setBusesLayout (mono));
    }
    proctest::setParam (*p, "lim_mode", (float) param.limMode);
    proctest::prepare (*p, rate, block);
    const bool smooth = param.limMode == 3;

    const int channels = param.channels;
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    juce::Random random (seed);

    // Programme: noise over a loud 55 Hz tone, which the limiter reduces and whose low share moves the
    // detector's slowest followers.
    const int programmeBlocks = (int) (param.programmeSeconds * rate / block);
    for (int b = 0; b < programmeBlocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const double t = (b * block + i) / rate;
                buffer.setSample (ch, i, (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t))
                                             + 0.3f * (2.0f * random.nextFloat() - 1.0f));
            }
        p->processBlock (buffer, midi);
    }

    // Rest must come within the case's bound; then 10 s more of silence stay +0 at the output.
    const int restBound = (int) (param.restSeconds * rate / block);
    const int afterRest = (int) (10.0 * rate / block);
    int restBlock = -1;
    int nonZeroAfterRest = 0;
    for (int b = 0; b < restBound + afterRest && (restBlock < 0 ? b < restBound : b < restBlock + afterRest); ++b)
    {
        buffer.clear();
        buffer.setNotClear();
        for (int ch = 0; ch < channels; ++ch)
            std::memset (buffer.getWritePointer (ch), 0, sizeof (float) * (size_t) block);
        p->processBlock (buffer, midi);
        bool outputZero = true;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
                outputZero = outputZero && isPositiveZero (buffer.getSample (ch, i));
        if (restBlock >= 0)
            nonZeroAfterRest += outputZero ? 0 : 1;
        if (restBlock < 0 && (smooth ? outputZero : p->limiter.isAtRest()))
            restBlock = b;
    }
    std::printf ("%s: %s after %.2f s of silence\n", param.name, smooth ? "output +0" : "limiter at rest",
                 (restBlock + 1) * block / rate);
    ASSERT_GE (restBlock, 0) << "the limiter never reached its rest over digital silence";
    EXPECT_EQ (nonZeroAfterRest, 0) << "blocks not +0 after rest";
    if (! smooth)
        EXPECT_TRUE (p->limiter.isAtRest());
}

// After programme the DC cut's 3 Hz tail takes about 4.5 s to fall below the smallest float; the limiter
// rests about a second after its input is +0.
INSTANTIATE_TEST_SUITE_P (DefaultChain, ChainSilenceRest,
                          ::testing::Values (RestCase { "FreshStandard", 1, 0.0, 2, 20.0 },
                                             RestCase { "AfterProgrammeStandard", 1, 3.0, 2, 8.0 },
                                             RestCase { "AfterProgrammePressure", 2, 3.0, 2, 8.0 },
                                             RestCase { "AfterProgrammeSmooth", 3, 3.0, 2, 8.0 },
                                             RestCase { "AfterProgrammeClean", 4, 3.0, 2, 8.0 },
                                             RestCase { "AfterProgrammeNoMode", 0, 3.0, 2, 8.0 },
                                             RestCase { "MonoAfterProgrammeStandard", 1, 3.0, 1, 8.0 },
                                             RestCase { "MonoAfterProgrammePressure", 2, 3.0, 1, 8.0 },
                                             RestCase { "MonoAfterProgrammeSmooth", 3, 3.0, 1, 8.0 },
                                             RestCase { "MonoAfterProgrammeClean", 4, 3.0, 1, 8.0 }),
                          [] (const ::testing::TestParamInfo<RestCase>& info) { return std::string (info.param.name); });
} // namespace
