// Limiter core: the run-wise detection and the sliding window maxima against the sample-by-sample
// detector and a plain maximum over each window.
#include "dsp/output/LimiterCoreTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using namespace limtest;

namespace
{
struct Signal
{
    std::vector<float> x[2], isp[3];
};

// Noise in level steps with sine bursts at 60 Hz and 5 kHz; the inter-sample peaks a little above
// the sample peaks, as an oversampler reports them.
Signal makeSignal (unsigned seed, int n)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    Signal s;
    for (auto& v : s.x)
        v.resize ((size_t) n);
    for (auto& v : s.isp)
        v.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float level = (i / 700) % 3 == 0 ? 0.05f : ((i / 700) % 3 == 1 ? 0.6f : 1.4f);
        const float burst = (i / 1100) % 2 == 0 ? (float) std::sin (twoPi * 60.0 * i / 48000.0)
                                                : 0.5f * (float) std::sin (twoPi * 5000.0 * i / 48000.0);
        s.x[0][(size_t) i] = level * (0.5f * u (rng) + burst);
        s.x[1][(size_t) i] = level * (0.3f * u (rng) - 0.7f * burst);
        s.isp[1][(size_t) i] = std::abs (s.x[0][(size_t) i]) * (1.0f + 0.1f * std::abs (u (rng)));
        s.isp[2][(size_t) i] = std::abs (s.x[1][(size_t) i]) * (1.0f + 0.1f * std::abs (u (rng)));
        s.isp[0][(size_t) i] = std::max (s.isp[1][(size_t) i], s.isp[2][(size_t) i]);
    }
    return s;
}

bool sameBits (const void* a, const void* b, size_t bytes) { return std::memcmp (a, b, bytes) == 0; }

void expectSameDetection (const LimiterCore::Detection& a, const LimiterCore::Detection& b, int i)
{
    EXPECT_EQ (a.bandPath, b.bandPath) << i;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (a.bandLevel[ch], b.bandLevel[ch]) << i;
        EXPECT_EQ (a.channelPeak[ch], b.channelPeak[ch]) << i;
        EXPECT_EQ (a.hiLevel[ch], b.hiLevel[ch]) << i;
        EXPECT_EQ (a.smoothLevel[ch], b.smoothLevel[ch]) << i;
    }
    EXPECT_EQ (a.linkedBandLevel, b.linkedBandLevel) << i;
    EXPECT_EQ (a.linkedPeak, b.linkedPeak) << i;
    EXPECT_EQ (a.hiLevelMono, b.hiLevelMono) << i;
    EXPECT_EQ (a.smoothLevelMono, b.smoothLevelMono) << i;
}
} // namespace

// detectRun gives, sample for sample and bit for bit, what detectSample gives: the detection, the
// detector states after each sample, the rings and the split filters' states, whatever the runs'
// lengths, with and without inter-sample data, on the mono and the band path, in SMOOTH and on one
// channel.
TEST (LimiterCoreDetection, RunMatchesSampleBySample)
{
    struct Row { int channels; int mode; float link; float effectiveLink; bool withIsp; };
    const Row rows[] = {
        { 2, 1, 1.0f, 1.0f, true },   // default: linked, inter-sample data
        { 2, 3, 0.5f, 0.4f, true },   // SMOOTH on the band path
        { 2, 0, 0.3f, 0.3f, false },  // band path without inter-sample data
        { 2, 3, 1.0f, 1.0f, false },  // SMOOTH, linked
        { 1, 2, 1.0f, 1.0f, true },   // one channel
    };
    const unsigned seed = 4601;
    std::printf ("[ seed ] %u\n", seed);
    const int n = 5000;
    const Signal sig = makeSignal (seed, n);
    const int runLengths[] = { 1, 7, 300, 512, 64, 3, 511, 100 };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "channels " << row.channels << " mode " << row.mode << " link " << row.link
                                         << " isp " << row.withIsp);
        LimiterCore ref, run;
        for (auto* core : { &ref, &run })
        {
            core->prepare (spec (48000.0, 512, row.channels));
            core->mode = row.mode;
            core->link = row.link;
            core->effectiveLink = row.effectiveLink;
            core->updateTimeConstants();
        }

        std::vector<LimiterCore::DetectedSample> expected ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const float isp[3] = { sig.isp[0][(size_t) i], sig.isp[1][(size_t) i], sig.isp[2][(size_t) i] };
            auto& e = expected[(size_t) i];
            e.det = ref.detectSample (sig.x[0][(size_t) i], sig.x[1][(size_t) i], row.channels, row.withIsp ? isp : nullptr);
            e.bandRatio[0] = ref.bandRatio[0];
            e.bandRatio[1] = ref.bandRatio[1];
            e.lowGuard = ref.lowGuard;
            e.riseSm = ref.riseSm;
            ++ref.sampleCount;
        }

        std::vector<LimiterCore::DetectedSample> got (512);
        int start = 0;
        for (int r = 0; start < n; ++r)
        {
            const int count = std::min (runLengths[r % 8], n - start);
            const float* isp[3] = { sig.isp[0].data() + start, sig.isp[1].data() + start, sig.isp[2].data() + start };
            run.detectRun (sig.x[0].data() + start, sig.x[1].data() + start, row.channels, row.withIsp ? isp : nullptr,
                           count, run.sampleCount, got.data());
            for (int k = 0; k < count; ++k)
            {
                const auto& e = expected[(size_t) (start + k)];
                const auto& g = got[(size_t) k];
                expectSameDetection (e.det, g.det, start + k);
                EXPECT_EQ (e.bandRatio[0], g.bandRatio[0]) << start + k;
                EXPECT_EQ (e.bandRatio[1], g.bandRatio[1]) << start + k;
                EXPECT_EQ (e.lowGuard, g.lowGuard) << start + k;
                EXPECT_EQ (e.riseSm, g.riseSm) << start + k;
            }
            run.sampleCount += count;
            start += count;
            if (testing::Test::HasFailure())
                return;
        }

        EXPECT_TRUE (sameBits (ref.peakRing, run.peakRing, sizeof (ref.peakRing)));
        EXPECT_TRUE (sameBits (ref.rawPeakRing, run.rawPeakRing, sizeof (ref.rawPeakRing)));
        EXPECT_TRUE (sameBits (ref.channelPeakRing, run.channelPeakRing, sizeof (ref.channelPeakRing)));
        EXPECT_TRUE (sameBits (ref.channelIspRing, run.channelIspRing, sizeof (ref.channelIspRing)));
        for (int set = 0; set < 2; ++set)
            for (int k = 0; k < 10; ++k)
                for (int slot = 0; slot < 2; ++slot)
                {
                    EXPECT_EQ (ref.splitSection[set][k].z1[slot], run.splitSection[set][k].z1[slot]) << set << " " << k;
                    EXPECT_EQ (ref.splitSection[set][k].z2[slot], run.splitSection[set][k].z2[slot]) << set << " " << k;
                }
        EXPECT_EQ (ref.lowMonoLp[0], run.lowMonoLp[0]);
        EXPECT_EQ (ref.lowMonoLp[1], run.lowMonoLp[1]);
        EXPECT_EQ (ref.lowEnv, run.lowEnv);
        EXPECT_EQ (ref.fullEnv, run.fullEnv);
        EXPECT_EQ (ref.peakFast, run.peakFast);
        EXPECT_EQ (ref.avg4, run.avg4);
    }
}

// The sliding maxima equal a plain maximum over every window (NaN ignored), across the ring's wrap,
// for the half widths the peak window and its residual pass use and the longest window.
TEST (LimiterCoreWindow, SlidingMaximaMatchPlainMaxima)
{
    LimiterCore core;
    core.prepare (spec (48000.0, 512, 2));
    const unsigned seed = 4602;
    std::printf ("[ seed ] %u\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (0.0f, 2.0f);
    static float ring[LimiterCore::ringSize];
    for (int i = 0; i < LimiterCore::ringSize; ++i)
        ring[i] = i % 97 == 5 ? std::numeric_limits<float>::quiet_NaN() : u (rng);
    for (int i = 300; i < 340; ++i) // a stretch of NaN longer than the narrow windows
        ring[i] = std::numeric_limits<float>::quiet_NaN();

    struct Row { int halfWidth; int64_t first; int count; };
    const Row rows[] = { { 1, 0, 512 }, { 8, LimiterCore::ringSize - 20, 512 }, { 33, 5 * LimiterCore::ringSize - 100, 300 },
                         { 511, 2 * LimiterCore::ringSize - 700, 512 }, { 8, 290, 1 }, { 0, 310, 40 } };
    std::vector<float> maxima (512);
    for (const auto& row : rows)
    {
        core.slidingRingMax (ring, row.first, row.count, row.halfWidth, maxima.data());
        for (int j = 0; j < row.count; ++j)
        {
            float m = -std::numeric_limits<float>::infinity();
            for (int k = 0; k <= 2 * row.halfWidth; ++k)
            {
                const float v = ring[(row.first + j + k) & LimiterCore::ringMask];
                if (v > m)
                    m = v;
            }
            ASSERT_EQ (maxima[(size_t) j], m) << "half width " << row.halfWidth << " window " << j;
        }
    }
}

// Digital silence at rest skips the stages: the output, the published reduction, the slow followers
// and what follows the silence are bit for bit what running every stage gives, in every mode, at fixed and at varying
// block sizes, on one and two channels, with inter-sample detection, and across a move of the ceiling
// and of the input gain made while at rest. Both silences must reach rest (else nothing is tested).
TEST (LimiterCoreRest, SilenceAtRestMatchesRunningEveryStage)
{
    const unsigned seed = 7193;
    std::printf ("[ seed ] %u\n", seed);
    const double rate = 48000.0;
    const int programme = (int) rate, quiet = (int) (rate * 60.0), lead = (int) (rate * 1.0);
    const int total = lead + programme + quiet + programme / 2 + quiet;
    const Signal loud = makeSignal (seed, programme);
    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) total, 0.0f));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < programme; ++i)
        {
            in[(size_t) ch][(size_t) (lead + i)] = 1.6f * loud.x[ch][(size_t) i];
            if (i < programme / 2)
                in[(size_t) ch][(size_t) (lead + programme + quiet + i)] = 0.9f * loud.x[1 - ch][(size_t) i];
        }
    const int secondQuietStart = lead + programme + quiet + programme / 2;

    // Every silence after programme reaches rest within restBound of its start: the slow followers
    // (the lift follower falls for about 35 s before it flushes to zero) fall on at rest.
    struct Row { int mode; int channels; int ispExp; bool varying; float impactAmount; };
    const Row rows[] = {
        { 1, 2, 2, false, 0.5f }, { 0, 2, 0, false, 0.8f }, { 2, 2, 1, false, 0.3f }, { 3, 2, 2, false, 0.7f },
        { 4, 2, 0, false, 0.5f }, { 1, 2, 2, true, 0.5f },  { 3, 1, 1, true, 0.2f },   { 1, 1, 2, false, 0.5f },
        { 4, 1, 0, true, 0.5f },
    };
    const int restBound = (int) (rate * 3.0);
    const int varyingSizes[] = { 512, 7, 300, 1, 64, 511, 100 };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "mode " << row.mode << " channels " << row.channels << " isp " << row.ispExp
                                         << (row.varying ? " varying blocks" : " 512-sample blocks"));
        std::vector<std::vector<float>> out[2];
        std::vector<float> gr[2], followers[2];
        bool restedInLead = false;
        int firstRestAt = -1, secondRestAt = -1; // samples from the start of the silence to its rest
        for (int run = 0; run < 2; ++run)
        {
            LimiterCore core;
            core.mode = row.mode;
            core.impactAmount = row.impactAmount;
            core.ispFactorExp = row.ispExp;
            core.skipAtRest = run == 1;
            core.prepare (spec (rate, 512, row.channels));
            core.updateTimeConstants();
            out[run].assign ((size_t) row.channels, std::vector<float> ((size_t) total));
            juce::AudioBuffer<float> buf (row.channels, 512);
            for (int start = 0, b = 0; start < total; ++b)
            {
                const int len = std::min (row.varying ? varyingSizes[b % 7] : 512, total - start);
                // Moves made late in the first long silence, once rest has been reached there (the lift
                // follower still falling at rest: it takes about 35 s to flush to zero after loud programme).
                const int moveAt = lead + programme + 3 * quiet / 4;
                if (start >= moveAt && start - len < moveAt)
                {
                    core.ceilingDb = -1.0f;
                    core.ceilingGain = juce::Decibels::decibelsToGain (-1.0f);
                }
                if (start >= moveAt + quiet / 8 && start - len < moveAt + quiet / 8)
                    core.inputGain = 2.0f;
                buf.setSize (row.channels, len, false, false, true);
                for (int ch = 0; ch < row.channels; ++ch)
                    buf.copyFrom (ch, 0, in[(size_t) ch].data() + start, len);
                core.process (buf);
                for (int ch = 0; ch < row.channels; ++ch)
                    std::copy (buf.getReadPointer (ch), buf.getReadPointer (ch) + len, out[run][(size_t) ch].begin() + start);
                gr[run].push_back (core.grDb);
                gr[run].push_back (core.grTotalDb);
                // The slow followers, which fall on at rest.
                for (float v : { core.openEnv, core.lowGuard, core.lowEnv, core.fullEnv })
                    followers[run].push_back (v);
                start += len;
                if (run == 1 && core.isAtRest())
                {
                    restedInLead = restedInLead || start <= lead;
                    if (firstRestAt < 0 && start > lead + programme && start < lead + programme + 3 * quiet / 4)
                        firstRestAt = start - (lead + programme);
                    if (secondRestAt < 0 && start > secondQuietStart)
                        secondRestAt = start - secondQuietStart;
                }
            }
        }
        std::printf ("mode %d channels %d: rest before programme %d, after programme in %.2f s and %.2f s\n", row.mode,
                     row.channels, (int) restedInLead, firstRestAt / rate, secondRestAt / rate);
        EXPECT_TRUE (restedInLead);
        EXPECT_GE (firstRestAt, 0);
        EXPECT_LE (firstRestAt, restBound);
        EXPECT_GE (secondRestAt, 0);
        EXPECT_LE (secondRestAt, restBound);
        for (int ch = 0; ch < row.channels; ++ch)
            EXPECT_TRUE (sameBits (out[0][(size_t) ch].data(), out[1][(size_t) ch].data(), sizeof (float) * (size_t) total))
                << "channel " << ch;
        ASSERT_EQ (gr[0].size(), gr[1].size());
        EXPECT_TRUE (sameBits (gr[0].data(), gr[1].data(), sizeof (float) * gr[0].size()));
        ASSERT_EQ (followers[0].size(), followers[1].size());
        EXPECT_TRUE (sameBits (followers[0].data(), followers[1].data(), sizeof (float) * followers[0].size()));
    }
}
