// The fast oversampler must give the library oversampler's output bit for bit: every engine's sound
// (and the limiter's recorded renders) rests on that.
#include "dsp/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
using OS = juce::dsp::Oversampling<float>;

// One configuration, given to both constructors alike. factorExp is the power of two of the
// factor: 0 means no oversampling and 4 means 16x.
struct Case
{
    OS::FilterType type;
    size_t factorExp;
    bool maxQuality;
    bool integerLatency;
    int channels;
};

// Compares bytes, not values: 0.0f and -0.0f count as different, and NaNs with the same bits count
// as equal. The == operator would decide both the other way round. n is in samples and both arrays
// must hold that many.
bool sameBits (const float* a, const float* b, size_t n)
{
    return std::memcmp (a, b, n * sizeof (float)) == 0;
}

// Runs the same programme through both oversamplers: up, a nonlinear change of the oversampled
// signal, down; random block sizes up to the prepared maximum, and a reset half-way.
void compare (const Case& c, unsigned seed)
{
    constexpr int maxBlock = 300;
    OS reference ((size_t) c.channels, c.factorExp, c.type, c.maxQuality, c.integerLatency);
    HalfBandOversampler fast ((size_t) c.channels, c.factorExp, c.type, c.maxQuality, c.integerLatency);
    reference.initProcessing (maxBlock);
    fast.initProcessing (maxBlock);
    // A fatal assertion in this function only returns from it, so the caller has to look for the
    // failure itself.
    ASSERT_EQ (reference.getLatencyInSamples(), fast.getLatencyInSamples());
    ASSERT_EQ (reference.getOversamplingFactor(), fast.getOversamplingFactor());

    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> sizes (1, maxBlock);
    std::normal_distribution<float> noise (0.0f, 0.4f);
    juce::AudioBuffer<float> a (c.channels, maxBlock), b (c.channels, maxBlock);

    for (int block = 0; block < 40; ++block)
    {
        // By block 25 both filters hold signal in their states. The 15 blocks after the reset
        // match only if the fast version clears everything that the library clears.
        if (block == 25)
        {
            reference.reset();
            fast.reset();
        }
        // Blocks 3, 10, 17, 24, 31 and 38 have the full 300 samples, so the prepared maximum is
        // reached whatever the random sizes are.
        const int n = block % 7 == 3 ? maxBlock : sizes (rng);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Noise with some exact zeros and very small values among it.
                float v = noise (rng);
                // Index 0 meets this condition, so each block starts with an exact zero; the next
                // ones are at 53 and 106. The branch below scales the samples at 61, 122 and so
                // on.
                if (i % 53 == 0)
                    v = 0.0f;
                else if (i % 61 == 0)
                    v *= 1.0e-9f;
                // Both buffers get the same value, since each oversampler later writes its result
                // over its own input.
                a.setSample (ch, i, v);
                b.setSample (ch, i, v);
            }

        juce::dsp::AudioBlock<float> blockA (a), blockB (b);
        // The buffers stay at the maximum size and only the first n samples are processed; what
        // lies behind them is left from earlier blocks.
        auto subA = blockA.getSubBlock (0, (size_t) n);
        auto subB = blockB.getSubBlock (0, (size_t) n);
        auto upA = reference.processSamplesUp (subA);
        auto upB = fast.processSamplesUp (subB);
        ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
        {
            ASSERT_TRUE (sameBits (upA.getChannelPointer ((size_t) ch), upB.getChannelPointer ((size_t) ch), upA.getNumSamples()))
                << "up, block " << block << " channel " << ch;
            for (size_t i = 0; i < upA.getNumSamples(); ++i)
            {
                const float v = upA.getSample (ch, (int) i);
                // The shaped value is computed once from the reference and written to both. The
                // two downsamplers thus start from identical input, and a mismatch after them
                // comes from the way down. The cubic turns 1.0 into 0.8 and 0.5 into 0.475.
                const float shaped = v - 0.2f * v * v * v;
                upA.setSample (ch, (int) i, shaped);
                upB.setSample (ch, (int) i, shaped);
            }
        }
        // Writes back into the original sub-blocks, at the original rate, so n samples per channel
        // are compared below.
        reference.processSamplesDown (subA);
        fast.processSamplesDown (subB);
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_TRUE (sameBits (subA.getChannelPointer ((size_t) ch), subB.getChannelPointer ((size_t) ch), (size_t) n))
                << "down, block " << block << " channel " << ch;
    }
}
} // namespace

TEST (HalfBandOversampler, MatchesTheLibraryOversamplerBitForBit)
{
    // Two filter types, five factors, two qualities, two latency modes and three channel counts
    // make 120 cases. One and three channels also cover a channel without a partner.
    std::vector<Case> cases;
    for (auto type : { OS::filterHalfBandFIREquiripple, OS::filterHalfBandPolyphaseIIR })
        for (size_t exp : { 0, 1, 2, 3, 4 })
            for (bool maxQuality : { true, false })
                for (bool integerLatency : { false, true })
                    for (int channels : { 1, 2, 3 })
                        cases.push_back ({ type, exp, maxQuality, integerLatency, channels });

    const unsigned seed = 20261216u;
    std::printf ("[ seed %u ]\n", seed);
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const auto& c = cases[k];
        SCOPED_TRACE (testing::Message() << (c.type == OS::filterHalfBandFIREquiripple ? "FIR" : "IIR") << " x"
                                         << (1 << c.factorExp) << (c.maxQuality ? " max" : " low")
                                         << (c.integerLatency ? " integer" : "") << " channels " << c.channels);
        // Each case has its own noise, which can be repeated from the printed seed and the
        // position of the case: the case at index 2 uses the seed plus 2.
        compare (c, seed + (unsigned) k);
        // Without this the loop would carry on after a mismatch and could bury the first failure
        // under those of later cases.
        if (HasFatalFailure())
            return;
    }
}

// The 4x and 8x allpass designs upsample all stages in one pass per channel pair. Against the
// library, bit for bit, with two pairs, one-sample and short blocks, signed zeros, subnormals,
// extremes and (last) an infinity that turns every later state into NaN.
TEST (HalfBandOversampler, ChainedAllpassUpsamplingMatchesTheLibraryOnEdgeInputs)
{
    struct EdgeCase
    {
        size_t factorExp;
        int channels;
        bool infinity;
    };
    const EdgeCase cases[] = { { 2, 2, false }, { 2, 4, false }, { 3, 2, false }, { 3, 4, false }, { 2, 2, true }, { 3, 4, true } };
    // 1.0e-40f and 1.0e-38f both lie below the smallest normal float, about 1.18e-38. 3.0e38f is
    // close to the largest one, about 3.4e38, so adding two of them overflows to infinity.
    const float specials[] = { 0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0e-38f, 3.0e38f, -3.0e38f, 1.0f, -1.0f };
    const unsigned seed = 20261217u;
    std::printf ("[ seed %u ]\n", seed);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "x" << (1 << c.factorExp) << " channels " << c.channels
                                         << (c.infinity ? " infinity" : ""));
        constexpr int maxBlock = 64;
        OS reference ((size_t) c.channels, c.factorExp, OS::filterHalfBandPolyphaseIIR, true, false);
        HalfBandOversampler fast ((size_t) c.channels, c.factorExp, OS::filterHalfBandPolyphaseIIR, true, false);
        reference.initProcessing (maxBlock);
        fast.initProcessing (maxBlock);
        // The infinity flag is not part of the seed. The two cases with factorExp 2 and 2 channels
        // both start from the seed plus 34 and differ only in the infinities put in later.
        std::mt19937 rng (seed + (unsigned) c.factorExp * 16u + (unsigned) c.channels);
        std::uniform_int_distribution<int> pick (0, (int) std::size (specials) - 1);
        std::normal_distribution<float> noise (0.0f, 0.5f);
        juce::AudioBuffer<float> a (c.channels, maxBlock), b (c.channels, maxBlock);
        for (int block = 0; block < 30; ++block)
        {
            // The first four blocks have 1, 2, 3 and 4 samples. After that every fifth block is
            // full, and the others vary: block 6 gives 1 + 42 % 64 = 43.
            const int n = block < 4 ? block + 1 : (block % 5 == 0 ? maxBlock : 1 + (block * 7) % maxBlock);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // One sample in three is special, and its place moves with the channel and the
                    // block. Within a pair, a special value in one channel therefore sits beside
                    // noise in the other.
                    float v = (i + ch + block) % 3 == 0 ? specials[(size_t) pick (rng)] : noise (rng);
                    // The value replaces a sample that has already been drawn, so the random
                    // sequence is not shifted. Even channels get plus infinity and odd ones minus
                    // infinity, at the start of a full block.
                    if (c.infinity && block == 20 && i == 0)
                        v = ch % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
                    a.setSample (ch, i, v);
                    b.setSample (ch, i, v);
                }
            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            // Only the way up is compared here; no downsampling follows.
            auto upA = reference.processSamplesUp (blockA.getSubBlock (0, (size_t) n));
            auto upB = fast.processSamplesUp (blockB.getSubBlock (0, (size_t) n));
            ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_TRUE (sameBits (upA.getChannelPointer ((size_t) ch), upB.getChannelPointer ((size_t) ch), upA.getNumSamples()))
                    << "block " << block << " channel " << ch;
        }
    }
}
