// Limiter core stages: detection, gain envelope, peak window, contact clip, governor, latency.
#include "dsp/output/LimiterCoreTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>

#include "support/AllocationProbe.h"

using namespace limtest;

namespace
{
// Largest band level over the last 'tail' samples of a mono sine fed straight into the detector.
float steadyBandLevel (double freq, bool withIsp, float amp, int n = 48000, int tail = 4800)
{
    LimiterCore core;
    core.prepare (spec (48000.0, 64, 1));
    float level = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = (float) (amp * std::sin (twoPi * freq * i / 48000.0));
        const float isp[3] = { std::abs (x), std::abs (x), 0.0f };
        const auto d = core.detectSample (x, 0.0f, 1, withIsp ? isp : nullptr);
        ++core.sampleCount;
        if (i >= n - tail)
            level = std::max (level, d.bandLevel[0]);
    }
    return level;
}
} // namespace

// The band level counts a low tone at 62 % and mids fully; inter-sample data adds the detect floor
// (0.76, raised by the low-frequency guard, which a lone 50 Hz tone drives to 1).
TEST (LimiterCoreDetection, BandLevels)
{
    EXPECT_NEAR (steadyBandLevel (50.0, false, 0.5f), 0.62f * 0.5f, 0.01f * 0.5f);
    EXPECT_NEAR (steadyBandLevel (1000.0, false, 0.5f), 0.5f, 0.01f * 0.5f);
    EXPECT_NEAR (steadyBandLevel (1000.0, true, 0.5f), 0.5f, 0.01f * 0.5f);
    EXPECT_NEAR (steadyBandLevel (50.0, true, 0.5f), 0.5f, 0.01f * 0.5f);

    // Before the guard has risen, the floor alone applies: at the first crest of a 50 Hz tone the
    // band level is 0.76 x the magnitude or a little above.
    LimiterCore core;
    core.prepare (spec (48000.0, 64, 1));
    float atCrest = 0.0f;
    for (int i = 0; i <= 240; ++i)
    {
        const float x = (float) (0.5 * std::sin (twoPi * 50.0 * i / 48000.0));
        const float isp[3] = { std::abs (x), std::abs (x), 0.0f };
        atCrest = core.detectSample (x, 0.0f, 1, isp).bandLevel[0];
        ++core.sampleCount;
    }
    EXPECT_GE (atCrest, 0.76f * 0.5f - 1.0e-4f);
    EXPECT_LT (atCrest, 0.9f * 0.5f);
}

// An inter-sample overshoot counts 80 %: a sample peak of 1.0 with a true peak of 1.122 reads 1.098.
TEST (LimiterCoreDetection, InterSampleDiscount)
{
    LimiterCore core;
    core.prepare (spec (48000.0, 64, 2));
    const float isp[3] = { 1.122f, 1.122f, 0.5f };
    auto d = core.detectSample (1.0f, 0.4f, 2, isp);
    EXPECT_NEAR (d.linkedPeak, 1.0f + 0.8f * 0.122f, 1.0e-5f);
    EXPECT_FALSE (d.bandPath);
    EXPECT_EQ (d.bandLevel[0], d.bandLevel[1]);

    // Without inter-sample data the linked peak is the larger sample magnitude.
    d = core.detectSample (1.0f, -1.3f, 2, nullptr);
    EXPECT_FLOAT_EQ (d.linkedPeak, 1.3f);

    // Partly linked: each channel has its own band level and detectors.
    core.link = 0.5f;
    core.effectiveLink = 0.4f;
    d = core.detectSample (0.9f, 0.05f, 2, nullptr);
    EXPECT_TRUE (d.bandPath);
    EXPECT_NE (d.bandLevel[0], d.bandLevel[1]);
}

// DC at twice the ceiling settles the envelope at the detection headroom over the level: +3 dB
// (1.4125 / 2) in the limiting modes, +1 dB (1.122 / 2) in CLEAN; the output stays under the ceiling.
TEST (LimiterCoreEnvelope, DcAtTwiceCeiling)
{
    struct Row { int mode; float gain; };
    for (const auto row : { Row { 1, 1.4125375f / 2.0f }, Row { 2, 1.4125375f / 2.0f }, Row { 0, 1.4125375f / 2.0f },
                            Row { 4, 1.1220185f / 2.0f } })
    {
        SCOPED_TRACE (row.mode);
        LimiterCore core;
        core.mode = row.mode;
        core.ispFactorExp = 2;
        core.prepare (spec (48000.0, 256));
        const float level = 2.0f * core.ceilingGain;
        const std::vector<float> dc (24000, level);
        const auto out = run (core, { dc, dc }, 256);
        EXPECT_NEAR (core.gainB[0], row.gain, 0.002f);
        EXPECT_NEAR (core.gainB[1], row.gain, 0.002f);
        EXPECT_LE (peakAbs (out[0]), core.ceilingGain);
        EXPECT_NEAR (core.grDb, 20.0f * std::log10 (row.gain), 0.05f);
    }
}

// The release starts at a quarter of the release time (15 ms for 60 ms) and slides to the full
// release once the target has held still for 60 ms x the release ratio.
TEST (LimiterCoreEnvelope, ProgramDependentRelease)
{
    const double rate = 48000.0;
    LimiterCore core;
    core.releaseMs = 60.0f;
    core.prepare (spec (rate, 1, 1));
    // A loud burst, then silence; processed sample by sample to follow the first smoother.
    const int burst = 4800;
    juce::AudioBuffer<float> buf (1, 1);
    float prev = 1.0f;
    int releaseStart = -1;
    std::vector<float> a;
    for (int i = 0; i < 20000; ++i)
    {
        buf.setSample (0, 0, i < burst ? (float) (2.0 * std::sin (twoPi * 1000.0 * i / rate)) : 0.0f);
        core.process (buf);
        if (releaseStart < 0 && i > burst && core.gainA[0] > prev + 1.0e-4f)
        {
            releaseStart = i;
            core.releaseHold[0] = 0; // measure the release from a fresh fall of the target
        }
        prev = core.gainA[0];
        a.push_back (prev);
    }
    ASSERT_GT (releaseStart, burst);
    auto poleAt = [&] (int i) { return (1.0f - a[(size_t) i + 1]) / (1.0f - a[(size_t) i]); };
    const float quarter = std::exp (-1.0f / (0.015f * (float) rate));
    const float full = std::exp (-1.0f / (0.060f * (float) rate));
    EXPECT_NEAR (poleAt (releaseStart + 1), quarter, 2.0e-5f);
    // Half-way through the hold: half-way between the two.
    EXPECT_NEAR (poleAt (releaseStart + 1440), 0.5f * (quarter + full), 2.0e-5f);
    EXPECT_NEAR (poleAt (releaseStart + 2900), full, 2.0e-5f);
    EXPECT_NEAR (poleAt (releaseStart + 5000), full, 2.0e-5f);
}

// The monotonic deque always yields the minimum of the lifted targets over the window, compared
// here with a brute-force scan, while the window length changes with IMPACT in PRESSURE.
TEST (LimiterCoreEnvelope, LongMinimumMatchesBruteForce)
{
    const unsigned seed = 1234567u;
    std::printf ("[ seed %u ]\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> level (0.2f, 4.0f);
    std::uniform_real_distribution<float> imp (-1.0f, 1.0f);

    LimiterCore core;
    core.mode = 2;
    core.ispFactorExp = 2;
    core.prepare (spec (48000.0, 64));
    juce::AudioBuffer<float> buf (2, 64);
    int checked = 0;
    for (int b = 0; b < 400; ++b)
    {
        const float amp = level (rng);
        for (int i = 0; i < 64; ++i)
        {
            buf.setSample (0, i, amp * std::sin (0.05f * (float) (b * 64 + i)));
            buf.setSample (1, i, amp * 0.7f * std::sin (0.031f * (float) (b * 64 + i)));
        }
        if (b % 50 == 0)
        {
            core.impact = imp (rng);
            core.impactAmount = (core.impact + 1.0f) * 0.5f;
        }
        core.process (buf);

        const int window = std::max (core.lookaheadSamples, (int) ((20.0f * core.impactAmount + 14.0f) * 0.001f * core.sampleRate));
        if (b < 20 || (b % 50) == 0)
            continue; // the window settles one block after a change
        for (int ch = 0; ch < 2; ++ch)
        {
            float brute = 2.0f;
            for (int k = 0; k < window; ++k)
                brute = std::min (brute, core.longRing[ch][(core.sampleCount - 1 - k) & LimiterCore::longRingMask]);
            const float viaDeque = core.longRing[ch][core.longDeque[ch][core.longDequeHead[ch] & LimiterCore::longRingMask]
                                                     & LimiterCore::longRingMask];
            ASSERT_EQ (viaDeque, brute) << "block " << b << " channel " << ch;
            ++checked;
        }
    }
    EXPECT_GT (checked, 500);
}

// A peak at twice the window threshold, seen at unity gain, asks for a dip of one half at its own
// position and a half-Gaussian exp(-0.5 (2.5 d)^2) of that at relative distance d.
TEST (LimiterCorePeakWindow, GaussianDip)
{
    LimiterCore core;
    core.prepare (spec (44100.0));
    const int N = core.peakWindowLen;
    ASSERT_EQ (N, 39);
    const int E = 29;
    const float T = 0.5f;
    float ring[LimiterCore::ringSize] {};
    for (int i = 0; i < LimiterCore::ringSize; ++i)
        ring[i] = 0.3f * T;
    const int64_t peakAt = 1000;
    ring[peakAt] = 2.0f * T;

    EXPECT_NEAR (core.windowPass (ring, peakAt, E, 1.0f, T), 0.5f, 1.0e-6f);
    for (int k : { 1, 5, 10, 20, 29 })
    {
        const int j = k * N / E;
        const double d = (double) j / N;
        const double expected = 0.5 * std::exp (-0.5 * (2.5 * d) * (2.5 * d));
        EXPECT_NEAR (core.windowPass (ring, peakAt - k, E, 1.0f, T), expected, 1.0e-5) << k;
        EXPECT_NEAR (core.windowPass (ring, peakAt + k, E, 1.0f, T), expected, 1.0e-5) << k;
    }
    // Out of reach of the window, and below the threshold at this gain: no dip.
    EXPECT_EQ (core.windowPass (ring, peakAt + E + 1, E, 1.0f, T), 0.0f);
    EXPECT_EQ (core.windowPass (ring, peakAt, E, 0.49f, T), 0.0f);

    // A flat run above the threshold: every sample is a peak (ties count).
    for (int i = 1500; i < 1510; ++i)
        ring[i] = 1.5f * T;
    EXPECT_NEAR (core.windowPass (ring, 1505, E, 1.0f, T), 1.0f - 1.0f / 1.5f, 1.0e-6f);
}

// First-order antiderivative anti-aliasing: the result is the mean of the curve between the two
// inputs (checked against numeric integration); equal inputs evaluate the curve itself.
TEST (LimiterCoreContact, SoftClipAdaa)
{
    LimiterCore::ClipCurve curve;
    curve.knee = 0.9f;
    curve.ceiling = 0.999f;
    curve.width = curve.ceiling - curve.knee;
    EXPECT_NEAR (LimiterCore::softClipAdaa (curve, curve, 0.5f, 0.3f), 0.4f, 1.0e-6f);

    // Far above the ceiling, repeated: approaches 0.999 x ceiling.
    EXPECT_NEAR (LimiterCore::softClipAdaa (curve, curve, 3.0f, 3.0f), 0.999f, 1.0e-5f);
    EXPECT_NEAR (LimiterCore::softClipAdaa (curve, curve, -3.0f, -3.0f), -0.999f, 1.0e-5f);

    for (bool expCurve : { true, false })
    {
        LimiterCore::ClipCurve c = curve;
        c.expCurve = expCurve;
        const float pairs[][2] = { { 0.95f, 0.5f }, { 1.4f, 0.8f }, { -1.2f, 1.1f }, { 0.91f, 1.3f }, { -0.2f, -1.5f } };
        for (const auto& pr : pairs)
        {
            const double x = pr[0], xp = pr[1];
            double sum = 0.0;
            const int steps = 20000;
            for (int k = 0; k < steps; ++k)
                sum += LimiterCore::clipCurveValue (c, (float) (xp + (x - xp) * (k + 0.5) / steps));
            EXPECT_NEAR (LimiterCore::softClipAdaa (c, c, (float) x, (float) xp), sum / steps, 2.0e-5)
                << expCurve << " " << x << " " << xp;
        }
    }
}

// The governor brings a constant 1.2 x its limit (0.9716 x ceiling) to the limit: gain 1/1.2
// (after the step's interpolation overshoot at the onset has been released).
// Below the limit it is a pure 64-sample delay.
TEST (LimiterCoreGovernor, ConstantAndQuietInput)
{
    LimiterCore core;
    core.ceilingDb = 0.0f;
    core.prepare (spec (48000.0, 128));
    ASSERT_EQ (core.governorDelay, 64);
    const float L = 0.9716f * core.ceilingGain;
    juce::AudioBuffer<float> buf (2, 128);
    for (int b = 0; b < 16; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buf.getWritePointer (ch), 1.2f * L, 128);
        core.governorStage (buf, 2, 128);
    }
    EXPECT_NEAR (core.governorGain, 1.0f / 1.2f, 1.0e-4f);
    EXPECT_NEAR (buf.getSample (0, 127), L, 1.0e-4f);

    LimiterCore quiet;
    quiet.prepare (spec (48000.0, 128));
    const auto tone = sine (1024, 1000.0, 48000.0, 0.8 * 0.9716 * quiet.ceilingGain);
    std::vector<float> out;
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> one (1, 128);
        one.copyFrom (0, 0, tone.data() + b * 128, 128);
        quiet.governorStage (one, 1, 128);
        out.insert (out.end(), one.getReadPointer (0), one.getReadPointer (0) + 128);
    }
    EXPECT_EQ (quiet.governorGain, 1.0f);
    for (int i = 64; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], tone[(size_t) (i - 64)]);
}

// An impulse below the ceiling leaves the core exactly the reported latency later, unchanged in
// height: lookahead + the 2x contact stage + the governor delay (497 samples at 48 kHz).
TEST (LimiterCoreLatency, ImpulseDelayEqualsReportedLatency)
{
    struct Row { double rate; int channels; int block; };
    for (const auto row : { Row { 48000.0, 2, 512 }, Row { 44100.0, 2, 100 }, Row { 96000.0, 1, 480 }, Row { 48000.0, 2, 1 } })
    {
        SCOPED_TRACE (row.rate);
        LimiterCore core;
        core.mode = 1;
        core.ispFactorExp = 3;
        core.prepare (spec (row.rate, row.block, row.channels));
        const int latency = core.getLatencySamples();
        if (row.rate == 48000.0)
        {
            EXPECT_EQ (latency, 497);
        }
        const int n = 4096, at = 1000;
        std::vector<std::vector<float>> in ((size_t) row.channels, std::vector<float> ((size_t) n, 0.0f));
        for (auto& ch : in)
            ch[(size_t) at] = 0.25f;
        const auto out = run (core, in, row.block);
        for (const auto& ch : out)
        {
            const auto peakIt = std::max_element (ch.begin(), ch.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ ((int) (peakIt - ch.begin()), at + latency);
            EXPECT_NEAR (*peakIt, 0.25f, 0.0075f); // the 2x stage's half-band filters trim the very top
        }
        EXPECT_EQ (core.grDb, 0.0f);
    }
}

// A zero ceiling (the control at its floor) mutes the output; nothing turns non-finite.
TEST (LimiterCoreContact, ZeroCeilingStaysFinite)
{
    LimiterCore core;
    core.ceilingDb = -120.0f;
    core.ispFactorExp = 2;
    core.prepare (spec (48000.0, 256));
    EXPECT_EQ (core.ceilingGain, 0.0f);
    const auto tone = sine (4096, 440.0, 48000.0, 0.9);
    const auto out = run (core, { tone, tone }, 256);
    for (const auto& ch : out)
        for (float v : ch)
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_LE (peakAbs (out[0], 1024), 1.0e-6f);
}

// Steady-state processing allocates nothing, in every mode and with parameter changes between
// blocks (other than the quality setting, whose rebuild is allowed to allocate).
TEST (LimiterCoreRealtime, NoAllocationInSteadyState)
{
    for (int channels : { 1, 2 })
    {
        LimiterCore core;
        core.ispFactorExp = 3;
        core.prepare (spec (48000.0, 256, channels));
        juce::AudioBuffer<float> buf (channels, 256);
        auto fill = [&buf] (int b)
        {
            for (int ch = 0; ch < buf.getNumChannels(); ++ch)
                for (int i = 0; i < buf.getNumSamples(); ++i)
                    buf.setSample (ch, i, 2.5f * std::sin (0.031f * (float) (b * 256 + i) + (float) ch));
        };
        fill (0);
        core.process (buf);
        // The buffer's first grow after a shrink reallocates (its constructor sizes the block a little
        // smaller than setSize does): take that outside the probe.
        buf.setSize (channels, 100, false, false, true);
        buf.setSize (channels, 256, false, false, true);

        kestal::test::AllocationProbe probe;
        for (int b = 1; b < 60; ++b)
        {
            core.mode = b % 5;
            core.impact = (float) ((b % 7) - 3) / 3.0f;
            core.impactAmount = (core.impact + 1.0f) * 0.5f;
            core.link = (b % 3) * 0.5f;
            core.releaseMs = 20.0f + (float) b;
            core.updateTimeConstants();
            core.engaged = (b % 20) < 15;
            fill (b);
            buf.setSize (channels, b % 4 == 0 ? 100 : 256, false, false, true);
            core.process (buf);
            buf.setSize (channels, 256, false, false, true);
        }
        EXPECT_EQ (probe.count(), 0u) << channels << " channel(s)";
    }
}

// PRESSURE's attack follows IMPACT: 2 ms at IMPACT -1, 18 ms at IMPACT +1 (measured as the per-sample
// pole of the first smoother while the long minimum holds still).
TEST (LimiterCoreEnvelope, PressureAttackFollowsImpact)
{
    struct Row { float impact; double ms; };
    for (const auto row : { Row { -1.0f, 2.0 }, Row { 1.0f, 18.0 } })
    {
        SCOPED_TRACE (row.impact);
        LimiterCore core;
        core.mode = 2;
        core.impact = row.impact;
        core.impactAmount = (row.impact + 1.0f) * 0.5f;
        core.prepare (spec (48000.0, 1, 1));
        juce::AudioBuffer<float> buf (1, 1);
        const double expected = std::exp (-1.0 / (row.ms * 0.001 * 48000.0));
        int measured = 0;
        for (int i = 0; i < 3000; ++i)
        {
            buf.setSample (0, 0, i < 100 ? 0.0f : 3.0f);
            const float before = core.gainA[0];
            core.process (buf);
            const float m = core.longRing[0][core.longDeque[0][core.longDequeHead[0] & LimiterCore::longRingMask] & LimiterCore::longRingMask];
            const float prevM = core.longRing[0][(core.sampleCount - 2) & LimiterCore::longRingMask];
            if (i > 100 && m == prevM && before - m > 0.02f && m < before)
            {
                EXPECT_NEAR ((core.gainA[0] - m) / (before - m), expected, 2.0e-4);
                ++measured;
            }
        }
        EXPECT_GT (measured, 10);
    }
}

// Stereo release: with 0 the channels release independently; with 1 a releasing channel is held
// toward the other while that one stays reduced.
TEST (LimiterCoreEnvelope, StereoReleaseHoldsTheReleasingChannel)
{
    float released[2] = {};
    int k = 0;
    for (float stereoRelease : { 0.0f, 1.0f })
    {
        LimiterCore core;
        core.link = 0.0f;
        core.stereoRelease = stereoRelease;
        core.prepare (spec (48000.0, 64, 2));
        const int n = 48000;
        const auto loudL = sine (n, 200.0, 48000.0, 3.0);
        const auto loudR = sine (n, 300.0, 48000.0, 3.0);
        std::vector<float> l (loudL), r (loudR);
        for (int i = n / 4; i < n; ++i)
            l[(size_t) i] = 0.0f; // left stops: it releases, right stays reduced
        run (core, { l, r }, 64);
        released[k++] = core.gainB[0];
        EXPECT_LT (core.gainB[1], 0.6f);
    }
    EXPECT_GT (released[0], 0.99f);
    EXPECT_LT (released[1], released[0] - 0.05f);
}

// A full-scale impulse with the ceiling at 0 dB: the governor holds it at 0.9716, having started
// its dip before the impulse leaves the delay.
TEST (LimiterCoreGovernor, FullScaleImpulse)
{
    LimiterCore core;
    core.ceilingDb = 0.0f;
    core.prepare (spec (48000.0, 512, 1));
    juce::AudioBuffer<float> buf (1, 512);
    buf.clear();
    buf.setSample (0, 200, 1.0f);
    core.governorStage (buf, 1, 512);
    EXPECT_NEAR (buf.getSample (0, 264), 0.9716f, 0.003f);
    for (int i = 0; i < 512; ++i)
    {
        if (i != 264)
        {
            ASSERT_EQ (buf.getSample (0, i), 0.0f) << i;
        }
    }
}
