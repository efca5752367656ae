// The inlined delay line against the library's DelayLine: the same output bit for bit through delay
// changes, resets, unpaired pushes and pops, and block calls.
#include "dsp/SampleDelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <random>

namespace
{
// With specials, one sample in six is a signed zero, an infinity, a NaN, a subnormal or a huge value,
// whose arithmetic in the linear read-out (inf - inf, 0 x inf, -0 + 0) must come out the same too.
template <typename Interpolation>
void compareWithLibrary (unsigned seed, bool specials = false)
{
    // Everything random in a run comes from this one generator: the line length, the channel
    // count, the operations and the samples. The seed alone therefore repeats a failing run.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    SCOPED_TRACE ("seed " + std::to_string (seed) + (specials ? " with special values" : ""));
    constexpr float special[] = { 0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), 1.0e-40f, -3.0e38f, 3.0e38f };
    const auto sample = [&] (std::mt19937& r)
    {
        // The first draw happens only with specials on, and the second picks one of the eight
        // values.
        if (specials && r() % 6 == 0)
            return special[r() % std::size (special)];
        return uniform (r);
    };

    // Short lines make blocks longer than the line minus the delay, long ones the opposite.
    const int maxDelay = 1 + (int) (rng() % (seed % 3 == 0 ? 3000u : 300u));
    const int channels = 1 + (int) (rng() % 2);
    juce::dsp::DelayLine<float, Interpolation> reference (maxDelay);
    SampleDelay<Interpolation> delay (maxDelay);
    const juce::dsp::ProcessSpec spec { 48000.0, 512, (juce::uint32) channels };
    reference.prepare (spec);
    delay.prepare (spec);

    // Only the linear type reads between samples, so only it is given fractional delays.
    const bool fractional = std::is_same_v<Interpolation, juce::dsp::DelayLineInterpolationTypes::Linear>;
    juce::AudioBuffer<float> a (channels, 512), b (channels, 512), c (channels, 512);

    for (int step = 0; step < 400; ++step)
    {
        // Operations 4 to 6 process a block and 7 to 9 run single samples. Operation 1 resets in
        // one case out of eight and otherwise falls through to the block branch, so resets stay
        // rare and the lines have time to fill.
        const auto op = rng() % 10;
        if (op == 0)
        {
            // The range includes both ends, so a delay of 0 and the full maxDelay both occur.
            float d = (float) (rng() % (unsigned) (maxDelay + 1));
            // The cap keeps the delay within the line: with a maxDelay of 10, 4 becomes 4.37 but
            // 10 stays 10.
            if (fractional && rng() % 2 == 0)
                d = std::min ((float) maxDelay, d + 0.37f);
            reference.setDelay (d);
            delay.setDelay (d);
        }
        else if (op == 1 && rng() % 8 == 0)
        {
            reference.reset();
            delay.reset();
        }
        else if (op == 2)
        {
            // Only one channel is pushed, so with two channels their positions can drift apart.
            // Later blocks have to cope with that.
            const int ch = (int) (rng() % (unsigned) channels);
            const float x = sample (rng);
            reference.pushSample (ch, x); // a push without a pop
            delay.pushSample (ch, x);
        }
        else if (op == 3)
        {
            const int ch = (int) (rng() % (unsigned) channels);
            const float r = reference.popSample (ch);
            const float o = delay.popSample (ch);
            // Compared as bytes because popped values can be NaN, which is never equal to itself,
            // and because the sign of a zero has to match.
            ASSERT_EQ (0, std::memcmp (&r, &o, sizeof (float))) << "step " << step;
        }
        else if (op < 7)
        {
            // At most 512 samples, the block size both lines were prepared for.
            const int len = 1 + (int) (rng() % 512);
            a.setSize (channels, len, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < len; ++i)
                    a.setSample (ch, i, sample (rng));
            // The copy must be taken before the reference runs, since that overwrites its input in
            // a.
            b.makeCopyOf (a, true);
            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            reference.process (juce::dsp::ProcessContextReplacing<float> (blockA));
            if (rng() % 2 == 0)
            {
                delay.process (juce::dsp::ProcessContextReplacing<float> (blockB));
            }
            else
            {
                // Separate input and output blocks.
                c.makeCopyOf (b, true);
                // Here c holds the input and b receives the output, while the reference still
                // works in place. Both ways of calling the delay must give the same samples.
                juce::dsp::AudioBlock<const float> input (c.getArrayOfReadPointers(), (size_t) channels, (size_t) len);
                delay.process (juce::dsp::ProcessContextNonReplacing<float> (input, blockB));
            }
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ (0, std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) len)) << "step " << step;
        }
        else
        {
            // Pushes and pops one sample at a time, channel by channel, as a per-sample loop
            // would. The pop follows its push, so a delay of 0 returns the sample just written.
            for (int i = 0; i < 64; ++i)
                for (int ch = 0; ch < channels; ++ch)
                {
                    const float x = sample (rng);
                    reference.pushSample (ch, x);
                    delay.pushSample (ch, x);
                    const float r = reference.popSample (ch);
                    const float o = delay.popSample (ch);
                    ASSERT_EQ (0, std::memcmp (&r, &o, sizeof (float))) << "step " << step;
                }
        }
    }
}
} // namespace

TEST (SampleDelay, MatchesTheLibraryDelayLineBitForBit)
{
    // The two types use separate seeds, 1 to 20 and 101 to 120, so they do not share a random
    // sequence. A failed assertion leaves only the helper, so the remaining seeds still run and
    // the trace names each one that fails.
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        compareWithLibrary<juce::dsp::DelayLineInterpolationTypes::None> (seed);
        compareWithLibrary<juce::dsp::DelayLineInterpolationTypes::Linear> (seed + 100);
    }
    for (unsigned seed = 201; seed <= 206; ++seed)
    {
        // The runs with special values have seeds of their own, 201 to 206 here and 301 to 306 for
        // the linear type.
        compareWithLibrary<juce::dsp::DelayLineInterpolationTypes::None> (seed, true);
        compareWithLibrary<juce::dsp::DelayLineInterpolationTypes::Linear> (seed + 100, true);
    }
}
