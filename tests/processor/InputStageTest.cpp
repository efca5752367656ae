/*
 * Runs the processor's DC cut, input gain, activity, dry history, master power and level meter
 * steps directly on small buffers, then compares the results with formulas, reference loops or a
 * second processor worked out here. The steps write into the buffer they are given, so a test that
 * needs the input afterwards copies it first. State such as filter memory, glides, ring positions
 * and stored peaks carries from one call to the next, which is why block order and running sample
 * counts matter. For the DC cut, a parameter set before prepare is in force from the first sample,
 * while one set after prepare starts a blend. No processor is shared between tests.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace
{
using proctest::setParam;
using proctest::prepare;

// Repeatable noise: the same arguments give the same samples, so a failure can be replayed from
// the traced seed. Channels are filled one after the other from a single generator, so they differ
// from each other.
juce::AudioBuffer<float> noiseBlock (int channels, int samples, unsigned seed, float gain = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-gain, gain);
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, dist (rng));
    return b;
}

juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}
} // namespace

//==================================================================================================
// DC cut

TEST (InputStageDcCut, OffSincePrepareIsBitExact)
{
    MasteringChainProcessor p;
    // The switch must be off before prepare. Turned off afterwards, it would start a blend from
    // the filtered signal and the first blocks would not be bit-exact.
    setParam (p, "dc_cut", 0.0f);
    prepare (p, 48000.0, 256);
    const unsigned seed = 1234;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    for (int block = 0; block < 8; ++block)
    {
        auto b = noiseBlock (2, 256, seed + (unsigned) block);
        juce::AudioBuffer<float> original (b);
        p.applyDcCut (b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (b.getSample (ch, i), original.getSample (ch, i)) << "block " << block << " ch " << ch << " i " << i;
    }
}

TEST (InputStageDcCut, OffsetDecaysAsTheAnalyticHighPass)
{
    // A step of 0.5 into a first-order 3 Hz high-pass (bilinear transform): the output decays as
    // 0.5 c1 c2^n with c1 = 1/(1+k), c2 = (1-k)/(1+k), k = tan(3 pi / sr), which is 0.5 exp(-2 pi 3 t)
    // to within the warping of the transform.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        MasteringChainProcessor p;
        // Set before prepare so that the filter is fully on at sample 0. With a blend running, the
        // first 15 ms would mix in the unfiltered step and miss the formula.
        setParam (p, "dc_cut", 1.0f);
        prepare (p, rate, 512);
        // At 48 kHz k is about 0.000196, giving c1 of about 0.99980 and c2 of about 0.99961, so
        // the first output sample is about 0.4999.
        const double k = std::tan (3.0 * juce::MathConstants<double>::pi / rate);
        const double c1 = 1.0 / (1.0 + k), c2 = (1.0 - k) / (1.0 + k);

        // Counts samples across blocks, not within one. The formula then holds only if the filter
        // keeps its memory between calls.
        int64_t index = 0;
        // The added block carries the run past one second: at 48 kHz 48000 / 512 truncates to 93,
        // and 94 blocks make 48128 samples.
        for (int block = 0; block < (int) (rate / 512) + 1; ++block)
        {
            auto b = constantBlock (2, 512, 0.5f);
            p.applyDcCut (b);
            for (int i = 0; i < 512; ++i, ++index)
            {
                const double expected = 0.5 * c1 * std::pow (c2, (double) index);
                const double analog = 0.5 * std::exp (-2.0 * juce::MathConstants<double>::pi * 3.0 * (double) index / rate);
                // The tight bound is against the discrete filter itself; the looser one below is
                // against the analog curve, which the bilinear transform only approximates.
                ASSERT_NEAR (b.getSample (0, i), expected, 1.0e-6) << "sample " << index;
                ASSERT_NEAR (b.getSample (1, i), expected, 1.0e-6) << "sample " << index;
                ASSERT_NEAR (b.getSample (0, i), analog, 2.0e-3) << "sample " << index;
            }
        }
        // After one second the offset is down by exp(-6 pi) (about -164 dB).
        auto b = constantBlock (2, 512, 0.5f);
        p.applyDcCut (b);
        // By now the formula gives about 0.5 * 6.5e-9, or 3e-9. The bound of 1e-6 leaves room for
        // float rounding in the filter.
        EXPECT_LT (std::abs (b.getSample (0, 511)), 1.0e-6f);
    }
}

TEST (InputStageDcCut, SwitchingBlendsOverFifteenMilliseconds)
{
    // The ramp is 15 ms in whole samples, rounded down: 48000 * 0.015 = 720, and 44100 * 0.015 =
    // 661.5 becomes 661.
    struct Case { double rate; int rampSamples; };
    for (const auto c : { Case { 48000.0, 720 }, Case { 44100.0, 661 } })
    {
        SCOPED_TRACE (c.rate);
        for (const bool switchOn : { true, false })
        {
            SCOPED_TRACE (switchOn ? "switching on" : "switching off");
            MasteringChainProcessor p;
            // Prepare in the opposite state, then flip the parameter before the first block, so
            // that the blend begins exactly at sample 0 and index can serve as the ramp position.
            setParam (p, "dc_cut", switchOn ? 0.0f : 1.0f);
            prepare (p, c.rate, 64);
            setParam (p, "dc_cut", switchOn ? 1.0f : 0.0f);

            // Feed an offset; the mix at sample j is recovered from out = x + (y - x) mix, with y the
            // independent filter output.
            const double k = std::tan (3.0 * juce::MathConstants<double>::pi / c.rate);
            const double c1 = 1.0 / (1.0 + k), c2 = (1.0 - k) / (1.0 + k);
            // The reference filter starts with empty memory in both directions, so its first
            // output is c1 and each later one is the previous output times c2, because the input
            // no longer changes.
            double x1 = 0.0, y1 = 0.0;
            int index = 0;
            // 16 blocks of 64 are 1024 samples, longer than either ramp, so the settled state
            // after the blend is checked too.
            for (int block = 0; block < 16; ++block)
            {
                auto b = constantBlock (1, 64, 1.0f);
                p.applyDcCut (b);
                for (int i = 0; i < 64; ++i, ++index)
                {
                    const double x = 1.0;
                    const double y = c1 * (x - x1) + c2 * y1;
                    x1 = x;
                    y1 = y;
                    // The first sample already carries one step: at 48 kHz the ramp is 1/720 at
                    // index 0, 0.5 at index 359 and 1 from index 719 on. Starting at 0 instead
                    // would shift the whole blend by a sample.
                    const double ramp = juce::jmin (1.0, (index + 1) / (double) c.rampSamples);
                    const double mix = switchOn ? ramp : 1.0 - ramp;
                    ASSERT_NEAR (b.getSample (0, i), x + (y - x) * mix, 1.0e-5) << "sample " << index;
                }
            }
        }
    }
}

// Two channels take their own path: it must give what a three-channel block gives on those two,
// through on, off and the blends between, for any block length.
TEST (InputStageDcCut, StereoMatchesTheManyChannelForm)
{
    const unsigned seed = 4601;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 rng (seed);
    // Random lengths let a 720-sample blend start, stop and cross block borders at irregular
    // places. The longest, 700, stays within the 1024 samples given to prepare.
    std::uniform_int_distribution<int> length (1, 700);
    MasteringChainProcessor stereo, three;
    for (auto* p : { &stereo, &three })
    {
        setParam (*p, "dc_cut", 1.0f);
        prepare (*p, 48000.0, 1024);
    }
    for (int block = 0; block < 60; ++block)
    {
        // Blocks 3, 10, 17 and so on switch. Seven is odd, so their parity alternates and each one
        // really changes the state: off at 3, on at 10, off at 17. Both processors must switch
        // before the same block.
        if (block % 7 == 3)
            for (auto* p : { &stereo, &three })
                setParam (*p, "dc_cut", block % 2 == 0 ? 1.0f : 0.0f);
        const int n = length (rng);
        auto b3 = noiseBlock (3, n, seed + (unsigned) block);
        // Negative zero and a subnormal value are the inputs where two arithmetic paths can differ
        // in bits while looking equal in ordinary comparisons.
        b3.setSample (0, 0, -0.0f);
        b3.setSample (1, n - 1, 1.0e-41f);
        juce::AudioBuffer<float> b2 (2, n);
        // The copy is taken before either call, since both calls overwrite their buffer.
        for (int ch = 0; ch < 2; ++ch)
            b2.copyFrom (ch, 0, b3, ch, 0, n);
        stereo.applyDcCut (b2);
        three.applyDcCut (b3);
        // Compared as bit patterns because == treats -0.0f and 0.0f as equal and would hide a lost
        // sign.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (std::bit_cast<uint32_t> (b2.getSample (ch, i)), std::bit_cast<uint32_t> (b3.getSample (ch, i)))
                    << "block " << block << " ch " << ch << " i " << i;
    }
}

TEST (InputStageDcCut, ChannelsBeyondTheEighthPassUnfiltered)
{
    MasteringChainProcessor p;
    setParam (p, "dc_cut", 1.0f);
    prepare (p, 48000.0, 128);
    auto b = constantBlock (10, 128, 0.25f);
    p.applyDcCut (b);
    // Index 7 is the eighth channel and the last one filtered. By sample 127 its 0.25 has decayed
    // to about 0.238, while the channels at 8 and 9 must keep exactly 0.25.
    EXPECT_LT (b.getSample (7, 127), 0.25f);
    EXPECT_EQ (b.getSample (8, 127), 0.25f);
    EXPECT_EQ (b.getSample (9, 0), 0.25f);
}

//==================================================================================================
// Gain, activity, dry history, master power

TEST (InputStageGain, UnityIsUntouchedAndSixDbMultiplies)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    auto b = noiseBlock (2, 64, 77);
    const juce::AudioBuffer<float> original (b);

    // 0 dB must leave the samples exactly as they were, hence the comparison without tolerance.
    setParam (p, "in_gain", 0.0f);
    p.applyInputGain (b);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (b.getSample (0, i), original.getSample (0, i));

    // A new value glides there over 20 ms (960 samples, 15 blocks), starting from the value in use.
    setParam (p, "in_gain", 6.0f);
    p.applyInputGain (b);
    // 6 dB is a factor of about 1.9953, so the glide covers 0.9953 in 960 steps. The first sample
    // has already taken one of them, for a gain of about 1.00104.
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_NEAR (b.getSample (ch, 0), original.getSample (ch, 0) * (1.0f + 0.9953f / 960.0f), 1.0e-6f);
    // With the block above, these 14 complete the 960 samples. The buffer is refilled each time
    // because the gain works in place and would otherwise multiply onto its own output.
    for (int block = 1; block < 15; ++block)
    {
        b.makeCopyOf (original);
        p.applyInputGain (b);
    }
    b.makeCopyOf (original);
    p.applyInputGain (b);
    // This sixteenth block is the first entirely at the target. The tolerance scales with the
    // sample, since 1.9953 is itself rounded, and the small constant covers samples near zero.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (b.getSample (ch, i), original.getSample (ch, i) * 1.9953f, 1.0e-4f * std::abs (original.getSample (ch, i)) + 1.0e-7f);
}

TEST (InputStageActivity, DecaysByPointEightFiveAndTakesTheLargerChannel)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 32);
    auto loud = constantBlock (2, 32, 0.0f);
    // A negative sample on the right channel only: the peak has to use absolute values and look at
    // both channels to reach 0.8.
    loud.setSample (1, 5, -0.8f);
    p.trackInputActivity (loud);
    EXPECT_FLOAT_EQ (p.inputActivityPeak, 0.8f);

    auto quiet = constantBlock (2, 32, 0.1f);
    p.trackInputActivity (quiet);
    // The decayed peak, 0.68, is still above the new block's 0.1, so it stands. A block louder
    // than the decayed value would replace it.
    EXPECT_FLOAT_EQ (p.inputActivityPeak, 0.8f * 0.85f);

    // A block without samples counts as silence: the decay is per call, not per sample, and brings
    // the peak to 0.578.
    juce::AudioBuffer<float> empty (2, 0);
    p.trackInputActivity (empty);
    EXPECT_FLOAT_EQ (p.inputActivityPeak, 0.8f * 0.85f * 0.85f);
}

TEST (InputStageDryHistory, HoldsTheRawInputAndWraps)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 4096);
    ASSERT_EQ (p.dryHistory.getNumSamples(), 65536);
    int64_t written = 0;
    // 17 blocks of 4000 wrap the history once; a mono block feeds both history channels.
    for (int block = 0; block < 17; ++block)
    {
        const int channels = block == 16 ? 1 : 2;
        juce::AudioBuffer<float> b (channels, 4000);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 4000; ++i)
                b.setSample (ch, i, (float) ((written + i) % 100000) * (ch == 0 ? 1.0f : -1.0f));
        p.writeDryHistory (b);
        written += 4000;
    }
    // 68000 samples were written, so the position is 68000 - 65536 = 2464, which is also where the
    // oldest sample still held lies.
    EXPECT_EQ (p.dryHistoryWritePos, (int) (written % 65536));
    // Steps back from the newest sample through the retained span. The odd stride lands on varied
    // offsets within the 4000-sample blocks and on both sides of the wrap.
    for (int64_t back = 1; back <= 65536; back += 997)
    {
        const int64_t sample = written - back;
        const int pos = (int) (sample % 65536);
        // Samples from 64000 on came from the mono block, so the right history holds the positive
        // left values there instead of negated ones.
        const bool fromMonoBlock = sample >= 16 * 4000;
        EXPECT_EQ (p.dryHistory.getSample (0, pos), (float) (sample % 100000)) << sample;
        EXPECT_EQ (p.dryHistory.getSample (1, pos), (float) (sample % 100000) * (fromMonoBlock ? 1.0f : -1.0f)) << sample;
    }
}

TEST (InputStageMasterPower, FollowsTheParameter)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 32);
    juce::AudioBuffer<float> b (2, 32);
    p.testMasterPower (b);
    // The flag is the inverse of the parameter: power is on after prepare, and a value of 0 sets
    // masterOff.
    EXPECT_FALSE (p.masterOff);
    setParam (p, "master_power", 0.0f);
    p.testMasterPower (b);
    EXPECT_TRUE (p.masterOff);
}

//==================================================================================================
// Levels

TEST (InputStageLevels, PeaksAreTakenByExchangeAndAnyBlockRestoresThem)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 512);
    auto& m = p.meterLevels;
    EXPECT_EQ (m.inPeakL.load(), -100.0f);

    // The period is 64 samples, so a crest falls exactly on sample 16 and the left peak is 1.0, or
    // 0 dB. Half of that on the right is -6.02 dB.
    juce::AudioBuffer<float> sine (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        const float v = (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 64.0);
        sine.setSample (0, i, v);
        sine.setSample (1, i, 0.5f * v);
    }
    p.meterInputLevels (sine);
    EXPECT_NEAR (MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakL), 0.0f, 1.0e-4f);
    EXPECT_NEAR (MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakR), -6.0206f, 1.0e-3f);
    // Taking a peak leaves -1000 behind, below the -100 floor that blocks publish, so a reader can
    // tell that nothing was metered since its last take.
    EXPECT_EQ (MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakL), -1000.0f) << "no block in between";

    // A quieter block after a louder one keeps the running maximum until it is taken.
    p.meterInputLevels (sine);
    auto quiet (sine);
    quiet.applyGain (0.1f);
    p.meterInputLevels (quiet);
    EXPECT_NEAR (MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakL), 0.0f, 1.0e-4f);

    // Silent, cleared and empty blocks all bring a taken peak back to at least -100.
    juce::AudioBuffer<float> silent (2, 512);
    silent.clear();
    juce::AudioBuffer<float> empty (2, 0);
    // This buffer has no channel 0 to read, yet the call must still restore both peaks.
    juce::AudioBuffer<float> none (0, 0);
    for (auto* b : { &silent, &empty, &none })
    {
        // Both peaks are taken first, so they stand at -1000 and only the following call can lift
        // them to -100.
        MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakL);
        MasteringChainProcessor::PublishedMeterLevels::takePeak (m.inPeakR);
        p.meterInputLevels (*b);
        EXPECT_GE (m.inPeakL.load(), -100.0f);
        EXPECT_GE (m.inPeakR.load(), -100.0f);
    }
}

// The block levels are AudioBuffer's own peak and RMS measurements, both channels taken in one pass.
TEST (InputStageLevels, BlockLevelsEqualTheBufferMeasurements)
{
    const unsigned seed = 4602;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    for (const int channels : { 1, 2, 3 })
        for (int n = 1; n <= 40; ++n)
        {
            auto b = noiseBlock (channels, n, seed + (unsigned) n, 0.8f);
            b.setSample (0, 0, -0.0f);
            b.setSample (channels - 1, n - 1, 2.0e-39f);
            // The noise pass must come first, because clear() wipes it. The second pass covers a
            // buffer that JUCE has marked as cleared, for which its own measurements return zero
            // without reading samples.
            for (const bool cleared : { false, true })
            {
                if (cleared)
                    b.clear();
                const auto levels = MasteringChainProcessor::measureBlockLevels (b);
                // Mono reads channel 0 for both sides, and a third channel is ignored.
                const int right = channels >= 2 ? 1 : 0;
                // getRMSLevel returns a float, which is widened before squaring. Exact equality
                // therefore needs the mean square to pass through that rounded root; a mean kept
                // in double throughout could differ in the last digits.
                const double rmsL = b.getRMSLevel (0, 0, n), rmsR = b.getRMSLevel (right, 0, n);
                const auto where = "channels " + std::to_string (channels) + " n " + std::to_string (n) + " cleared "
                                 + std::to_string (cleared);
                EXPECT_EQ (levels.peakL, b.getMagnitude (0, 0, n)) << where;
                EXPECT_EQ (levels.peakR, b.getMagnitude (right, 0, n)) << where;
                EXPECT_EQ (levels.meanSquareL, rmsL * rmsL) << where;
                EXPECT_EQ (levels.meanSquareR, rmsR * rmsR) << where;
            }
        }
}

TEST (InputStageLevels, MonoInputReadsTheSameOnBothSides)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    auto b = noiseBlock (1, 256, 4242, 0.7f);
    p.meterInputLevels (b);
    auto& m = p.meterLevels;
    EXPECT_EQ (m.inPeakL.load(), m.inPeakR.load());
    EXPECT_EQ (m.inRmsL.load(), m.inRmsR.load());
    // Rules out both sides matching merely because they rest at the floor.
    EXPECT_GT (m.inRmsL.load(), -100.0f);
    EXPECT_EQ (p.inMeanSquareL, p.inMeanSquareR);

    // The ring receives channel 0 on both sides.
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (p.inputLevelRing.left[(size_t) i], b.getSample (0, i));
        ASSERT_EQ (p.inputLevelRing.right[(size_t) i], b.getSample (0, i));
    }
    EXPECT_EQ (p.inputLevelRing.writeIndex, 256);
}

TEST (InputStageLevels, BallisticsRiseIn150msAndFallIn600ms)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        for (int n : { 64, 512 })
        {
            SCOPED_TRACE (n);
            MasteringChainProcessor p;
            prepare (p, rate, n);
            // The starting mean square is read, not assumed to be zero, because it shifts the
            // whole rising curve.
            const double startMs = p.inMeanSquareL;
            auto loud = constantBlock (2, n, 0.5f); // mean square 0.25
            // Rising from startMs toward 0.25 follows 0.25 - (0.25 - start) exp(-t / 150 ms).
            for (int block = 1; block <= 40; ++block)
            {
                p.meterInputLevels (loud);
                // At 48 kHz the constant is 7200 samples, so a 512-sample block leaves exp(-512 /
                // 7200), about 0.931, of the distance to 0.25. Testing 64 as well shows that the
                // speed follows time, not the number of blocks.
                const double expected = 0.25 - (0.25 - startMs) * std::exp (-(double) block * n / (0.15 * rate));
                ASSERT_NEAR (p.inMeanSquareL, expected, 1.0e-9) << "block " << block;
                ASSERT_NEAR (p.meterLevels.inRmsL.load(), 10.0 * std::log10 (expected), 1.0e-3) << "block " << block;
            }
            // The fall starts from the level actually reached, which can be well short of 0.25:
            // forty 64-sample blocks at 48 kHz cover only about 30 percent of the rise.
            const double top = p.inMeanSquareL;
            juce::AudioBuffer<float> silent (2, n);
            silent.clear();
            for (int block = 1; block <= 40; ++block)
            {
                p.meterInputLevels (silent);
                ASSERT_NEAR (p.inMeanSquareL, top * std::exp (-(double) block * n / (0.6 * rate)), 1.0e-9) << "block " << block;
            }
        }
    }
    // The Part's own figure: one silent 512-sample block at 48 kHz keeps about 0.982 of the mean square.
    EXPECT_NEAR (std::exp (-512.0 / 28800.0), 0.982, 1.0e-3);
}

TEST (InputStageLevels, EmptyBlockLeavesTheMeanSquareAndZeroRateJumps)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    auto loud = constantBlock (2, 64, 0.5f);
    p.meterInputLevels (loud);
    const double before = p.inMeanSquareL;
    juce::AudioBuffer<float> empty (2, 0);
    p.meterInputLevels (empty);
    // Zero samples means zero elapsed time, so the smoothed value must not move at all, not even
    // toward silence.
    EXPECT_EQ (p.inMeanSquareL, before);

    // Without a sample rate there is no time constant to compute, so the smoothed value takes the
    // block's own mean square, 0.5 * 0.5 = 0.25.
    p.levelSampleRate = 0.0;
    p.meterInputLevels (loud);
    EXPECT_DOUBLE_EQ (p.inMeanSquareL, 0.25);
}

TEST (InputStageLevels, OutputOversCountPerBlockWhileThePeakStandsAbove)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    auto& m = p.meterLevels;
    const float over = std::pow (10.0f, 0.3f / 20.0f); // +0.3 dBFS
    auto b = constantBlock (2, 64, 0.0f);
    // One sample of about 1.035 on the right only: it counts as a single over, and the left peak
    // stays at the floor.
    b.setSample (1, 10, over);

    p.publishOutputLevels (b);
    EXPECT_EQ (m.overCount.load(), 1);
    EXPECT_NEAR (m.overMax.load(), 0.3f, 1.0e-4f);
    EXPECT_NEAR (m.outPeakR.load(), 0.3f, 1.0e-4f);
    EXPECT_EQ (m.outPeakL.load(), -100.0f);

    // A silent block still counts while no reader has taken the stored peak.
    juce::AudioBuffer<float> silent (2, 64);
    silent.clear();
    p.publishOutputLevels (silent);
    EXPECT_EQ (m.overCount.load(), 2);
    // Once the peak is taken, the stored value no longer stands above the limit, so the next
    // silent block adds nothing.
    MasteringChainProcessor::PublishedMeterLevels::takePeak (m.outPeakR);
    p.publishOutputLevels (silent);
    EXPECT_EQ (m.overCount.load(), 2);

    // +0.05 dBFS itself is not an over; a level just below full scale neither.
    auto edge = constantBlock (2, 64, std::pow (10.0f, 0.04f / 20.0f));
    // Both peaks are taken so that the count depends on this block alone. Its level is +0.04 dBFS,
    // an amplitude of about 1.0046, which is under the +0.05 limit.
    MasteringChainProcessor::PublishedMeterLevels::takePeak (m.outPeakL);
    MasteringChainProcessor::PublishedMeterLevels::takePeak (m.outPeakR);
    p.publishOutputLevels (edge);
    EXPECT_EQ (m.overCount.load(), 2);
    // The largest over survives both the taking of the peaks and a block that is not an over.
    EXPECT_NEAR (m.overMax.load(), 0.3f, 1.0e-4f);
    EXPECT_GT (m.outRmsL.load(), -100.0f);
}

TEST (OutputLevels, ProcessBlockPublishesTheOutputPeak)
{
    MasteringChainProcessor p;
    // JUCE's prepareToPlay does not itself update what getSampleRate() and getBlockSize() return,
    // so they are set first.
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    // Empties the stored peak, so whatever is read at the end was published by processBlock.
    p.meterLevels.outPeakL.exchange (-1000.0f);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    // The phase runs on through k * 512 + i, so the sine has no jumps between blocks. The buffer
    // is refilled each time because processBlock replaces it with the output.
    for (int k = 0; k < 8; ++k)
    {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, 0.25f * (float) std::sin (0.05 * (k * 512 + i)));
        p.processBlock (b, midi);
    }
    const float peak = p.meterLevels.outPeakL.exchange (-1000.0f);
    // The input peak is about -12 dBFS. The wide limits only establish that signal reached the
    // output meter at a plausible level, not what gain the chain applies.
    EXPECT_GT (peak, -40.0f) << "the output meter saw the processed signal";
    EXPECT_LT (peak, 0.5f);
}
