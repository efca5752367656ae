// Program loudness against the EBU Tech 3341 / 3342 reference figures, and UNITY.
#include "processor/OutputStageTestUtil.h"

#include <cmath>
#include <random>
#include <vector>

#if KESTAL_HAVE_EBUR128
 #include <ebur128.h>
#endif

using namespace outtest;

namespace
{
constexpr double rate = 48000.0;
// At 48 kHz this is 100 ms, so each processBlock call completes exactly one sub-block: 4 calls
// fill the 400 ms momentary window and 30 the 3 s short-term one. The index checks below rely on
// that.
constexpr int block = 4800; // one loudness sub-block

struct Segment
{
    double seconds;
    // With the same sine on both channels, the peak level in dBFS is also the loudness in LUFS:
    // each channel's mean square lies 3 dB under its peak and summing the two gives the 3 dB back.
    // That is why the expected figures can be read straight off the segment levels.
    double dbfs; // peak level of the 1 kHz sine on both channels
};

std::vector<std::vector<float>> sineSegments (const std::vector<Segment>& segments)
{
    // The length is summed with the same per-segment rounding as the fill loop, so i ends exactly
    // at total. For example, 1.34 s and 1.66 s give 64320 + 79680 = 144000 samples, which is 30
    // blocks.
    int total = 0;
    for (const auto& s : segments)
        total += (int) std::lround (s.seconds * rate);
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) total));
    int i = 0;
    for (const auto& s : segments)
    {
        const double a = std::pow (10.0, s.dbfs / 20.0);
        // The phase comes from the running index i, not from k, so it carries on across a level
        // change.
        for (int k = 0, n = (int) std::lround (s.seconds * rate); k < n; ++k, ++i)
            out[0][(size_t) i] = out[1][(size_t) i] = (float) (a * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    }
    return out;
}

struct Readings
{
    float integrated, range, momentaryMax, shortTermMax;
    std::vector<float> momentary, shortTerm; // after every block
};

// Every figure is compared with the level of the input itself, so the units are switched off
// before preparing.
Readings measure (const std::vector<std::vector<float>>& in)
{
    MasteringChainProcessor p;
    powerOffUnits (p);
    prepare (p, rate, block);
    Readings r {};
    kestal::test::renderInBlocks (p, in, block, [&] {
        r.momentary.push_back (p.loudness.momentaryLufs.load());
        r.shortTerm.push_back (p.loudness.shortTermLufs.load());
    });
    // Let the last gated update fall due.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    buffer.clear();
    // These five silent blocks are not pushed into the per-block vectors, so checks that walk
    // momentary and shortTerm see the signal only.
    for (int k = 0; k < 5; ++k)
        p.processBlock (buffer, midi);
    r.integrated = p.loudness.integratedLufs.load();
    r.range = p.loudness.loudnessRangeLu.load();
    r.momentaryMax = p.loudness.momentaryMaxLufs.load();
    r.shortTermMax = p.loudness.shortTermMaxLufs.load();
    return r;
}
} // namespace

TEST (ProgramLoudness, EbuTech3341IntegratedCases)
{
    struct Case { const char* name; std::vector<Segment> segments; double expected; };
    // Case 3 needs the relative gate: ungated it would average about -24.2, but the -36 parts lie
    // more than 10 LU below that and drop out, leaving -23. In case 4 the -72 parts already fall
    // under the absolute gate of -70 LUFS. Case 5 loses nothing to the gates: 40 s at -26 and 20.1
    // s at -20 average to -23.
    const std::vector<Case> cases {
        { "1: -23 dBFS 20 s", { { 20.0, -23.0 } }, -23.0 },
        { "2: -33 dBFS 20 s", { { 20.0, -33.0 } }, -33.0 },
        { "3: -36/-23/-36", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        { "4: -72/-36/-23/-36/-72", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0 },
        { "5: -26/-20/-26", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = measure (sineSegments (c.segments));
        EXPECT_NEAR (r.integrated, c.expected, 0.1);
    }

    // Case 1 also reads -23 momentary and short-term.
    const auto r = measure (sineSegments ({ { 20.0, -23.0 } }));
    EXPECT_NEAR (r.momentaryMax, -23.0, 0.1);
    EXPECT_NEAR (r.shortTermMax, -23.0, 0.1);
    // Indices are zero-based: [2] is the reading after the third sub-block, [3] after the fourth.
    // Until its window is full a reading must stay at exactly -100, not show the average of a
    // partial window.
    EXPECT_EQ (r.momentary[2], -100.0f) << "momentary needs 4 sub-blocks";
    EXPECT_NEAR (r.momentary[3], -23.0, 0.1);
    EXPECT_EQ (r.shortTerm[28], -100.0f) << "short-term needs 30 sub-blocks";
    EXPECT_NEAR (r.shortTerm[29], -23.0, 0.1);
}

TEST (ProgramLoudness, EbuTech3341ShortTermAndMomentaryCases)
{
    // Case 9: 1.34 s at -20 and 1.66 s at -30 dBFS, repeated: every 3 s window reads -23.
    std::vector<Segment> shortTermCase;
    // The pattern lasts as long as the window, so wherever the window starts it holds the same
    // mix: (1.34 * 0.01 + 1.66 * 0.001) / 3 = 0.00502, or -22.99 dB.
    for (int k = 0; k < 5; ++k)
        shortTermCase.insert (shortTermCase.end(), { { 1.34, -20.0 }, { 1.66, -30.0 } });
    const auto s = measure (sineSegments (shortTermCase));
    for (size_t b = 29; b < s.shortTerm.size(); ++b)
        EXPECT_NEAR (s.shortTerm[b], -23.0, 0.1) << "sub-block " << b;

    // Case 12: 0.18 s at -20 and 0.22 s at -30 dBFS, repeated: every 400 ms window reads -23.
    std::vector<Segment> momentaryCase;
    // The same idea at 400 ms, but 0.18 s is not a whole number of sub-blocks, so some sub-blocks
    // hold both levels. The mean is 0.00505, or -22.97 dB.
    for (int k = 0; k < 25; ++k)
        momentaryCase.insert (momentaryCase.end(), { { 0.18, -20.0 }, { 0.22, -30.0 } });
    const auto m = measure (sineSegments (momentaryCase));
    for (size_t b = 3; b < m.momentary.size(); ++b)
        EXPECT_NEAR (m.momentary[b], -23.0, 0.1) << "sub-block " << b;
}

TEST (ProgramLoudness, EbuTech3342LoudnessRangeCases)
{
    struct Case { const char* name; std::vector<Segment> segments; double expected; };
    // Loudness range has a relative gate 20 LU below the mean. In case 4 the mean is about -26.7,
    // so the -50 parts drop out and the range runs from -35 to -20. In case 3 the mean is near
    // -23, so -40 stays in and counts.
    const std::vector<Case> cases {
        { "1: -20/-30", { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 },
        { "2: -20/-15", { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0 },
        { "3: -40/-20", { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0 },
        { "4: -50/-35/-20/-35/-50", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = sineSegments (c.segments);
        const auto r = measure (in);
        EXPECT_NEAR (r.range, c.expected, 0.1);
#if KESTAL_HAVE_EBUR128
        // The library measures the same input directly, without the processor or its silent tail.
        // If it disagrees too, suspect the signal or the expected figure before the meter.
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_LRA);
        std::vector<float> interleaved (in[0].size() * 2);
        for (size_t i = 0; i < in[0].size(); ++i)
        {
            interleaved[2 * i] = in[0][i];
            interleaved[2 * i + 1] = in[1][i];
        }
        // The frame count is per channel, half the size of the interleaved vector.
        ebur128_add_frames_float (st, interleaved.data(), in[0].size());
        double lra = 0.0;
        ebur128_loudness_range (st, &lra);
        ebur128_destroy (&st);
        EXPECT_NEAR (lra, c.expected, 0.1) << "libebur128";
#endif
    }
}

// The meters filter whole runs between sub-block boundaries with both channels side by side; the
// state they reach must be the sample-by-sample one of KWeighting::accumulate, for any block length,
// a sub-block boundary anywhere in a block, and one channel (right null).
TEST (ProgramLoudness, MetersFilterExactlyLikeTheSampleBySampleForm)
{
    constexpr unsigned seed = 46017u;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    // With up to 40 samples per block, a sub-block length of 1 or 7 can put several boundaries in
    // one block, while 64 and 4800 make sub-blocks span many blocks.
    std::uniform_int_distribution<int> blockLength (1, 40);
    std::uniform_int_distribution<int> pick (0, 19);

    for (const bool mono : { false, true })
        for (const int32_t subBlock : { 1, 7, 64, 4800 })
        {
            KWeightedMeter meter;
            meter.prepare (44100.0);
            // Set after prepare, so the test's length is the one in force for both meters.
            meter.subBlockLength = subBlock;
            LoudnessReadout readout;
            readout.prepare (44100.0);
            readout.subBlockLength = subBlock;

            // Copied before any sample is processed, so the reference has the same coefficients
            // and starting state as the meter.
            KWeighting reference = meter.filter;
            double sum = 0.0;
            int32_t count = 0;
            std::vector<double> means;

            for (int block = 0; block < 200; ++block)
            {
                const int n = blockLength (rng);
                std::vector<float> left ((size_t) n), right ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    // One draw serves both channels, so a negative zero, a zero or a denormal
                    // lands in one channel while the other gets an ordinary sample.
                    const int k = pick (rng);
                    left[(size_t) i] = k == 0 ? -0.0f : k == 1 ? 1.0e-40f : level (rng);
                    right[(size_t) i] = k == 2 ? 0.0f : k == 3 ? -3.0e-39f : level (rng);
                }
                const float* r = mono ? nullptr : right.data();
                // sum and count outlive the call, so a sub-block can straddle blocks. With length
                // 7 and two blocks of 5, the callback fires after the second sample of the second
                // block and count ends at 3.
                reference.accumulate (left.data(), r, n, subBlock, sum, count, [&]
                {
                    means.push_back (sum / subBlock);
                    sum = 0.0;
                    count = 0;
                });
                meter.process (left.data(), r, n);
                readout.process (left.data(), r, n);

                const auto where = "mono " + std::to_string (mono) + " sub-block " + std::to_string (subBlock) + " block "
                                 + std::to_string (block) + " seed " + std::to_string (seed);
                for (const auto* k : { &meter.filter, &readout.filter })
                    for (int s = 0; s < 2; ++s)
                        for (int c = 0; c < 2; ++c)
                        {
                            // Compared exactly, with no tolerance: a change in the order of the
                            // arithmetic that alters the rounding fails here.
                            ASSERT_EQ (k->s1[s][c], reference.s1[s][c]) << where;
                            ASSERT_EQ (k->s2[s][c], reference.s2[s][c]) << where;
                        }
                ASSERT_EQ (meter.subSum, sum) << where;
                ASSERT_EQ (meter.subCount, count) << where;
                ASSERT_EQ (readout.subSum, sum) << where;
                ASSERT_EQ (readout.subCount, count) << where;
                // 200 blocks average about 4100 samples in total, so at length 4800 there may be
                // no finished sub-block to compare.
                if (! means.empty())
                {
                    // The index names the slot to be written next, so the newest mean sits one
                    // behind it, wrapping round: index 0 gives slot 3 here and slot 29 in the ring
                    // of 30.
                    ASSERT_EQ (meter.recent4[(size_t) ((meter.recent4Index + 3) % 4)], means.back()) << where;
                    ASSERT_EQ (readout.subBlockRing[(size_t) ((readout.subBlockRingIndex + 29) % 30)], means.back()) << where;
                }
            }
        }
}

TEST (ProgramLoudness, ResetAskedWhileTheHostIsStoppedTakesEffect)
{
    MasteringChainProcessor p;
    powerOffUnits (p);
    prepare (p, rate, block);
    const auto in = sineSegments ({ { 1.0, -20.0 } });
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) in[0].size(); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, in[(size_t) ch].data() + start, block);
        p.processBlock (b, midi);
    }
    // Without a real reading first, the -100 checks below would prove nothing.
    ASSERT_GT (p.loudness.momentaryLufs.load(), -30.0f);

    // PAUSE ON STOP after the host has played and stopped: the step is skipped, the reset is not.
    p.hostHasPlayed.store (true);
    p.hostPlaying.store (false);
    p.resetProgramLoudness();
    EXPECT_EQ (p.loudness.momentaryLufs.load(), -100.0f) << "shown values clear at once";
    p.processBlock (b, midi);
    // The block just passed is a full sub-block, so metering it after the reset would have left a
    // count of 1. Zero shows that the reset ran and the step did not.
    EXPECT_EQ (p.loudness.subBlockRingFilled, 0);
    EXPECT_EQ (p.loudness.historyCount.load(), 0);
    EXPECT_EQ (p.loudness.momentaryLufs.load(), -100.0f);
}

TEST (Unity, SlewsThreeDbPerSecondStopsAt24AndRespectsTheCeiling)
{
    // The stage steps on blocks whose output is louder than their input by a fixed gain.
    struct Case { double outputGainDb; double seconds; double expectedDb; };
    // Each 0.1 s block moves the gain 0.3 dB, starting with the fourth. 24 blocks give 21 steps,
    // 6.3 dB, which stops at the 6 dB needed; 14 give 11 steps, 3.3 dB; 90 give 87 steps, 26.1 dB,
    // held at 24.
    for (const auto c : { Case { 6.0, 2.4, -6.0 }, Case { 6.0, 1.4, -3.3 }, Case { 30.0, 9.0, -24.0 } })
    {
        SCOPED_TRACE (c.outputGainDb);
        MasteringChainProcessor p;
        setParam (p, "match_en", 1.0f);
        setParam (p, "lim_power", 0.0f);
        prepare (p, rate, block);
        // One block holds 100 whole cycles, so feeding it repeatedly makes a seamless tone. At
        // 0.01, even 30 dB of gain peaks at only about 0.32.
        const auto in = sine (2, block, 1000.0, rate, 0.01);
        const float g = (float) std::pow (10.0, c.outputGainDb / 20.0);
        juce::AudioBuffer<float> a (2, block), o (2, block);
        const int blocks = (int) std::lround (c.seconds * rate / block);
        for (int k = 0; k < blocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                a.copyFrom (ch, 0, in[(size_t) ch].data(), block);
                o.copyFrom (ch, 0, in[(size_t) ch].data(), block, g);
            }
            p.meterInputLoudness (a);
            p.measureTruePeak (o);
            p.computeOutputSafetyGain (o);
            p.meterOutputLoudnessAndUnity (o);
        }
        // Valid from the block that completes 400 ms (the 4th) on, then 3 dB per second of audio.
        EXPECT_NEAR (p.publishedUnityDb.load(), c.expectedDb, 0.05);
    }

    // Ceiling -1 dB with the limiter active, safety gain 1 and a block peak of 0.9: cut to 0.990.
    MasteringChainProcessor p;
    setParam (p, "match_en", 1.0f);
    setParam (p, "lim_ceil", -1.0f);
    prepare (p, rate, block);
    const auto loud = sine (2, block, 50.0, rate, 0.9); // starts at 0: no step for the true-peak filters
    juce::AudioBuffer<float> o (2, block);
    for (int ch = 0; ch < 2; ++ch)
        o.copyFrom (ch, 0, loud[(size_t) ch].data(), block);
    p.measureTruePeak (o);
    p.computeOutputSafetyGain (o);
    p.meterOutputLoudnessAndUnity (o);
    // -1 dB is 0.8913, and 0.8913 / 0.9 = 0.990. The cut is complete after one block, not slewed
    // at 3 dB per second.
    EXPECT_NEAR (p.unityGain, std::pow (10.0, -1.0 / 20.0) / 0.9, 2.0e-3);

    // Switched off, the gain returns toward 0 dB at 12 dB/s; it never falls below 0.05.
    setParam (p, "match_en", 0.0f);
    // 0.05 is -26.02 dB; ten blocks at 1.2 dB each bring it to -14.02 dB.
    p.unityGain = 0.05f;
    juce::AudioBuffer<float> quiet (2, block);
    quiet.clear();
    for (int k = 0; k < 10; ++k) // 1 s
        p.meterOutputLoudnessAndUnity (quiet);
    EXPECT_NEAR (p.publishedUnityDb.load(), 20.0 * std::log10 (0.05) + 12.0, 0.01);
}
