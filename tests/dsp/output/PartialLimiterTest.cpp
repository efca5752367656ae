// SMOOTH limiter: latency against the impulse delay, the resonance cut and its decay, the ceiling on hard
// material, helper thread on and off.
#include "dsp/output/LimiterCoreTestUtil.h"
#include "dsp/output/PartialLimiter.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace limtest;

namespace
{
// Five partials 100 Hz apart (350..750 Hz); the 550 Hz one stands 5 dB above the others. Scaled so that the
// signal's peak is `peak`. Period 960 samples at 48 kHz.
std::vector<float> resonantChord (int n, double rate, double peak)
{
    const double freqs[] = { 350.0, 450.0, 550.0, 650.0, 750.0 };
    const double phases[] = { 0.3, 1.9, 0.7, 2.6, 4.1 };
    std::vector<double> x ((size_t) n, 0.0);
    double maxAbs = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double s = 0.0;
        for (int k = 0; k < 5; ++k)
            s += (k == 2 ? std::pow (10.0, 5.0 / 20.0) : 1.0) * std::sin (twoPi * freqs[k] * i / rate + phases[k]);
        x[(size_t) i] = s;
        maxAbs = std::max (maxAbs, std::abs (s));
    }
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (x[(size_t) i] * peak / maxAbs);
    return v;
}

// Amplitude of the component at `freq` over [from, from + len), len a whole number of its periods.
double amplitudeAt (const std::vector<float>& x, int from, int len, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < len; ++i)
    {
        const double ph = twoPi * freq * (from + i) / rate;
        re += x[(size_t) (from + i)] * std::cos (ph);
        im += x[(size_t) (from + i)] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / len;
}

double dB (double v) { return 20.0 * std::log10 (v); }

// A limiter whose own ceiling sits 6 dB below the core's, so the partial stage is driven fully while the
// core (ceiling 0 dBFS) leaves the signal alone.
void prepareDriven (PartialLimiter& pl, double rate, int block, int bandMode)
{
    pl.prepare (spec (rate, block));
    pl.setParameters (0.0f, 0.0f, 0.0f, 60.0f, true);
    pl.ceilingGain = 0.25f;
    pl.bandMode = bandMode;
}
} // namespace

// The output is delayed by exactly the reported latency, engaged or not (the partial stage keeps its delay
// while the limiter is disengaged, so re-engaging never replays old audio).
TEST (PartialLimiter, ImpulseDelayEqualsReportedLatency)
{
    struct Case { double rate; int block; bool engaged; };
    const Case cases[] = { { 48000.0, 512, true }, { 48000.0, 1, true }, { 48000.0, 1000, false }, { 44100.0, 64, true },
                           { 96000.0, 333, true }, { 96000.0, 512, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + " block " + std::to_string (c.block) + " engaged "
                      + std::to_string (c.engaged));
        PartialLimiter pl;
        pl.prepare (spec (c.rate, c.block));
        pl.setParameters (0.0f, 0.0f, 0.0f, 60.0f, c.engaged);
        const int latency = pl.getLatencySamples();
        if (c.rate == 48000.0)
        {
            EXPECT_EQ (latency, 2033);
        }

        const int at = (int) (0.1 * c.rate); // after the core's engage fade has settled
        std::vector<float> left ((size_t) (at + latency + 2000), 0.0f), right (left.size(), 0.0f);
        left[(size_t) at] = 0.5f;
        const auto out = run (pl, { left, right }, c.block);
        const auto peakAt = (int) (std::max_element (out[0].begin(), out[0].end(), [] (float a, float b)
                                                     { return std::abs (a) < std::abs (b); })
                                   - out[0].begin());
        EXPECT_EQ (peakAt, at + latency);
        EXPECT_NEAR (out[0][(size_t) peakAt], 0.5f, 0.03f);
        EXPECT_LT (peakAbs (out[1]), 0.01f);
    }
}

// A resonance 5 dB above the mean of its octave neighbours, 6 dB over the ceiling, neutral IMPACT: the node
// that takes it settles at 10^(-2/20) - 1 (a 2 dB cut), and the output carries that partial 2 dB lower.
// Once the level falls under the ceiling, the cut decays by 15 % per block and the partial comes back.
TEST (PartialLimiter, ResonanceCutAndDecayUnderTheCeiling)
{
    const double rate = 48000.0;
    const int block = 1024;
    struct Case { int bandMode; int node; };
    for (const auto c : { Case { 0, 0 }, Case { 1, 5 } })
    {
        SCOPED_TRACE ("bandMode " + std::to_string (c.bandMode));
        PartialLimiter pl;
        prepareDriven (pl, rate, block, c.bandMode);

        // Driven: peak 6 dB over the engine's ceiling, for 2 s.
        const int n = 96 * block;
        const auto loud = resonantChord (n, rate, 0.25 * std::pow (10.0, 6.0 / 20.0));
        const auto out = run (pl, { loud, loud }, block);

        const float expected = std::pow (10.0f, -0.1f) - 1.0f; // -0.206
        EXPECT_NEAR (pl.nodeAmount[c.node], expected, 0.006f);
        EXPECT_NEAR (pl.nodeFrequency[c.node], 550.0f, 1.0f);
        for (int u = 0; u < PartialLimiter::numNodes; ++u)
            if (u != c.node)
            {
                EXPECT_LT (std::abs (pl.nodeAmount[u]), 0.001f) << "node " << u;
            }

        const int from = n - 9600, len = 9600, latency = pl.getLatencySamples();
        for (double f : { 350.0, 450.0, 550.0, 650.0, 750.0 })
        {
            const double change = dB (amplitudeAt (out[0], from, len, f, rate) / amplitudeAt (loud, from - latency, len, f, rate));
            EXPECT_NEAR (change, f == 550.0 ? -2.0 : 0.0, 0.25) << f << " Hz";
        }

        // Under the ceiling: once the level envelope is below it, no cut is placed and the node decays by 15 %
        // per block; the envelope gets there within a few blocks (50 ms release).
        const auto quiet = resonantChord (block * 80, rate, 0.125);
        juce::AudioBuffer<float> buf (2, block);
        int firstUnder = -1;
        std::vector<float> outQuiet;
        for (int b = 0; b < 80; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buf.copyFrom (ch, 0, quiet.data() + b * block, block);
            const float before = pl.nodeAmount[c.node];
            pl.process (buf);
            outQuiet.insert (outQuiet.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
            if (pl.levelEnvelope <= pl.ceilingGain)
            {
                if (firstUnder < 0)
                    firstUnder = b;
                EXPECT_NEAR (pl.nodeAmount[c.node], 0.85f * before, 1.0e-6f) << "block " << b;
            }
        }
        ASSERT_GE (firstUnder, 0);
        EXPECT_LE (firstUnder, 5);
        EXPECT_LT (std::abs (pl.nodeAmount[c.node]), 0.001f);
        const int qFrom = (int) outQuiet.size() - 9600;
        const double back = dB (amplitudeAt (outQuiet, qFrom, len, 550.0, rate) / amplitudeAt (quiet, qFrom - latency, len, 550.0, rate));
        EXPECT_NEAR (back, 0.0, 0.1);
    }
}

// The engine's core holds the ceiling in SMOOTH: sample peak at or under it, true peak within 0.1 dB of it
// by the windowed-sinc reference and libebur128, for IMPACT at -1, 0 and +1.
TEST (PartialLimiter, HoldsCeilingOnHardMaterial)
{
    const double rate = 48000.0;
    const int n = 19200;
    const float ceilingDb = -1.0f;
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    const auto material = makeMaterial (rate, n, ceiling);

    for (const float impact : { -1.0f, 0.0f, 1.0f })
        for (const auto& mat : material)
        {
            SCOPED_TRACE (std::string (mat.name) + " impact " + std::to_string (impact));
            PartialLimiter pl;
            pl.prepare (spec (rate, 512));
            pl.setParameters (ceilingDb, 0.0f, impact, 60.0f, true);
            const auto out = run (pl, mat.signal, 512);

            float samplePeak = 0.0f;
            for (const auto& ch : out)
                samplePeak = std::max (samplePeak, peakAbs (ch));
            EXPECT_LE (samplePeak, ceiling * 1.00001f);

            double tp = 0.0;
            for (const auto& ch : out)
                tp = std::max (tp, referenceTruePeak (ch));
            EXPECT_LE (dB (tp), ceilingDb + 0.1);
#if KESTAL_HAVE_EBUR128
            EXPECT_LE (dB (ebur128TruePeak (out, rate)), ceilingDb + 0.1);
#endif
            for (const auto& ch : out)
                for (float v : ch)
                    ASSERT_TRUE (std::isfinite (v));
            if (mat.name[0] == 'p' || mat.name[0] == 's')
            {
                EXPECT_LT (pl.core.grDb, -0.5f);
            }
        }
}

// Channel 1 on the helper thread gives the same output, bit for bit, as both channels on the caller; the
// steady-state block allocates nothing either way.
TEST (PartialLimiter, HelperOnAndOffGiveIdenticalOutput)
{
    const double rate = 48000.0;
    const int block = 512;
    const unsigned seed = 4711u;
    std::printf ("[ smooth helper seed %u ]\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const int n = 200 * block;
    auto left = resonantChord (n, rate, 0.8);
    auto right = resonantChord (n, rate, 0.6);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] += noise (rng);
        right[(size_t) i] -= noise (rng);
    }

    kestal::ParHelper helper;
    helper.start (block, rate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! helper.ready.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE (helper.ready.load());

    PartialLimiter serial, split;
    serial.prepare (spec (rate, block));
    split.prepare (spec (rate, block), &helper, true);
    for (auto* pl : { &serial, &split })
        pl->setParameters (-3.0f, 0.0f, 0.4f, 60.0f, true);

    const auto a = run (serial, { left, right }, block);
    const auto b = run (split, { left, right }, block);
    EXPECT_GT (split.helperClient.splitCount, 0);
    EXPECT_EQ (serial.helperClient.splitCount, 0);
    EXPECT_TRUE (std::abs (split.nodeAmount[0]) > 0.001f || std::abs (split.nodeAmount[1]) > 0.001f);
    ASSERT_EQ (a.size(), b.size());
    for (size_t ch = 0; ch < a.size(); ++ch)
        EXPECT_EQ (0, std::memcmp (a[ch].data(), b[ch].data(), a[ch].size() * sizeof (float))) << "channel " << ch;

    // Steady-state blocks allocate nothing, serial or split.
    for (auto* pl : { &serial, &split })
    {
        juce::AudioBuffer<float> buf (2, block);
        for (int r = 0; r < 20; ++r)
        {
            for (int ch = 0; ch < 2; ++ch)
                buf.copyFrom (ch, 0, (ch == 0 ? left : right).data() + r * block, block);
            kestal::test::AllocationProbe probe;
            pl->process (buf);
            EXPECT_EQ (probe.count(), 0u);
        }
    }
    EXPECT_TRUE (helper.stop());
}

// The gain-reduction statistics switch (KESTAL_GRDBG) is looked up by the preparation, not by the block:
// set before preparing, the engine prints its line every 2000 blocks; set only after preparing, nothing.
TEST (PartialLimiter, DebugStatisticsSwitchIsReadAtPreparation)
{
    const auto runBlocks = [] (PartialLimiter& pl, int count)
    {
        std::vector<float> left (16 * (size_t) count), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.9f * (float) std::sin (0.05 * (double) i);
        testing::internal::CaptureStderr();
        run (pl, { left, right }, 16);
        return testing::internal::GetCapturedStderr();
    };

    {
        ::setenv ("KESTAL_GRDBG", "1", 1);
        PartialLimiter pl;
        pl.prepare (spec (48000.0, 16));
        ::unsetenv ("KESTAL_GRDBG");
        pl.setParameters (-6.0f, 0.0f, 0.0f, 60.0f, true);
        EXPECT_NE (runBlocks (pl, 2000).find ("GRDBG avgGR "), std::string::npos);
    }
    {
        PartialLimiter pl;
        pl.prepare (spec (48000.0, 16));
        ::setenv ("KESTAL_GRDBG", "1", 1);
        pl.setParameters (-6.0f, 0.0f, 0.0f, 60.0f, true);
        const auto printed = runBlocks (pl, 2000);
        ::unsetenv ("KESTAL_GRDBG");
        EXPECT_EQ (printed, "");
    }
}
