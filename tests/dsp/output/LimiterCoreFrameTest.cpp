// Limiter core: state, preparation, time constants and the block frame.
#include "dsp/output/LimiterCoreTestUtil.h"

#include <gtest/gtest.h>

using namespace limtest;

namespace
{
float pole (double t, double sr) { return (float) std::exp (-1.0 / (t * sr)); }
} // namespace

TEST (LimiterCoreState, FreshCoreDefaults)
{
    LimiterCore core;
    EXPECT_EQ (core.grDb, 0.0f);
    EXPECT_NEAR (core.ceilingGain, 0.96605f, 1.0e-5f);
    EXPECT_EQ (core.os2x, nullptr);
    EXPECT_EQ (core.ispOversampler, nullptr);
    EXPECT_FALSE (core.prepared);
    EXPECT_EQ (core.getLatencySamples(), 0);
    EXPECT_EQ (core.splitSection[1][9].b0, 1.0f);
    EXPECT_EQ (core.splitSection[1][9].a1, 0.0f);
}

// Sizes per rate: lookahead 8 ms, box span 8 ms / 3, half peak window 0.9 ms, long delay 34 ms.
TEST (LimiterCoreState, RateTable)
{
    struct Row { double rate; int lookahead, span, window, longDelay; };
    const Row rows[] = {
        { 8000.0, 64, 32, 8, 272 },
        { 44100.0, 352, 117, 39, 1499 },
        { 48000.0, 384, 128, 43, 1632 },
        { 192000.0, 1536, 512, 172, 2047 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        LimiterCore core;
        core.prepare (spec (row.rate));
        EXPECT_TRUE (core.prepared);
        EXPECT_EQ (core.lookaheadSamples, row.lookahead);
        EXPECT_EQ (core.spanLength, row.span);
        EXPECT_EQ (core.peakWindowLen, row.window);
        EXPECT_EQ (core.longDelaySamples, row.longDelay);
        EXPECT_EQ (core.governorDelay, 64);
        EXPECT_FLOAT_EQ (core.coefLp300, (float) (1.0 - std::exp (-2.0 * 3.141592653589793 * 300.0 / std::max (row.rate, 8000.0))));
        // The peak window falls from 1 at its centre to exp(-3.125) at its edge.
        EXPECT_FLOAT_EQ (core.peakWindow[0], 1.0f);
        EXPECT_NEAR (core.peakWindow[core.peakWindowLen], std::exp (-3.125f), 1.0e-6f);
        EXPECT_EQ (core.getLatencySamples(), core.lookaheadSamples + core.os2xLatency + core.governorDelay);
    }
}

TEST (LimiterCoreState, LatencyAt48kIs497)
{
    LimiterCore core;
    core.prepare (spec (48000.0));
    EXPECT_EQ (core.os2xLatency, 49);
    EXPECT_EQ (core.getLatencySamples(), 497);
}

TEST (LimiterCoreState, ReleaseTimeConstants)
{
    struct Row { float releaseMs; double quarter, full; float ratio; };
    const Row rows[] = {
        { 60.0f, 0.015, 0.060, 1.0f },
        { 5.0f, 0.015, 0.020, 0.25f },   // both floors hold
        { 500.0f, 0.125, 0.5, 8.0f },    // ratio capped at 8
        { 240.0f, 0.060, 0.240, 4.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.releaseMs);
        LimiterCore core;
        core.prepare (spec (48000.0));
        core.releaseMs = row.releaseMs;
        core.updateTimeConstants();
        EXPECT_NEAR (core.cRelQuarter, pole (row.quarter, 48000.0), 1.0e-7f);
        EXPECT_NEAR (core.cRelFull, pole (row.full, 48000.0), 1.0e-7f);
        EXPECT_FLOAT_EQ (core.releaseRatio, row.ratio);
    }
}

TEST (LimiterCoreState, CeilingGainFromDb)
{
    struct Row { float db, gain; };
    for (const auto row : { Row { -12.0f, 0.251189f }, Row { -0.3f, 0.96605f }, Row { -100.0f, 0.0f }, Row { -140.0f, 0.0f } })
    {
        LimiterCore core;
        core.ceilingDb = row.db;
        core.prepare (spec (48000.0));
        EXPECT_NEAR (core.ceilingGain, row.gain, 1.0e-5f) << row.db;
    }
}

TEST (LimiterCoreState, InterSampleOversamplerFollowsFactor)
{
    LimiterCore core;
    core.ispFactorExp = 2;
    core.prepare (spec (48000.0, 64));
    ASSERT_NE (core.ispOversampler, nullptr);
    EXPECT_EQ (core.ispOversampler->getOversamplingFactor(), 4u);

    // The quality change reaches the core as a new exponent; the next block rebuilds first.
    core.ispFactorExp = 4;
    core.ispRebuildPending = true;
    juce::AudioBuffer<float> buf (2, 64);
    buf.clear();
    core.process (buf);
    EXPECT_FALSE (core.ispRebuildPending);
    ASSERT_NE (core.ispOversampler, nullptr);
    EXPECT_EQ (core.ispOversampler->getOversamplingFactor(), 16u);

    core.ispFactorExp = 0;
    core.ispRebuildPending = true;
    core.process (buf);
    EXPECT_FALSE (core.ispRebuildPending);
    EXPECT_EQ (core.ispOversampler, nullptr);
}

// A rate of 0 or below (or not a number) designs nothing: the core stays unprepared, passes audio
// through untouched and reports no latency.
TEST (LimiterCoreState, NonPositiveRateLeavesCoreUnprepared)
{
    for (double rate : { 0.0, -48000.0, std::nan ("") })
    {
        SCOPED_TRACE (rate);
        LimiterCore core;
        core.prepare (spec (48000.0));
        ASSERT_TRUE (core.prepared);
        core.prepare (spec (rate));
        EXPECT_FALSE (core.prepared);
        EXPECT_EQ (core.getLatencySamples(), 0);
        EXPECT_TRUE (std::isfinite (core.cRelFull));

        const auto in = sine (300, 1000.0, 48000.0, 3.0);
        core.inputGain = 2.0f;
        const auto out = run (core, { in, in }, 128);
        EXPECT_EQ (out[0], in);
        EXPECT_EQ (out[1], in);
        EXPECT_EQ (core.grDb, 0.0f);
    }
}

TEST (LimiterCoreFrame, LinkRemap)
{
    struct Row { float link, expected; };
    const Row rows[] = { { 0.0f, 0.0f }, { 0.25f, 0.265f }, { 0.5f, 0.40f }, { 0.75f, 0.67f },
                         { 0.9f, 0.868f }, { 0.999f, 0.999f }, { 1.0f, 1.0f }, { 0.125f, 0.1325f } };
    LimiterCore core;
    core.prepare (spec (48000.0, 32));
    juce::AudioBuffer<float> buf (2, 32);
    for (const auto row : rows)
    {
        buf.clear();
        core.link = row.link;
        core.process (buf);
        EXPECT_NEAR (core.effectiveLink, row.expected, 1.0e-5f) << row.link;
    }
}

// Mode 0 widens (IMPACT > 0) or narrows (IMPACT < 0) the side signal before limiting: +2 dB at
// IMPACT +1, -1.5 dB at IMPACT -1. Measured on a quiet 200 Hz tone, well below the ceiling.
TEST (LimiterCoreFrame, ImageWidthInModeZero)
{
    struct Row { float impact; double sideDb; };
    for (const auto row : { Row { 1.0f, 2.0 }, Row { -1.0f, -1.5 }, Row { 0.0f, 0.0 } })
    {
        SCOPED_TRACE (row.impact);
        LimiterCore core;
        core.mode = 0;
        core.impact = row.impact;
        core.impactAmount = (row.impact + 1.0f) * 0.5f;
        core.prepare (spec (48000.0, 256));
        const int n = 48000 / 4;
        const auto tone = sine (n, 200.0, 48000.0, 0.1);
        const std::vector<float> silence ((size_t) n, 0.0f);
        const auto out = run (core, { tone, silence }, 256);
        double mid = 0.0, side = 0.0;
        for (int i = n / 2; i < n; ++i)
        {
            mid += std::pow (0.5 * (out[0][(size_t) i] + out[1][(size_t) i]), 2.0);
            side += std::pow (0.5 * (out[0][(size_t) i] - out[1][(size_t) i]), 2.0);
        }
        EXPECT_NEAR (10.0 * std::log10 (side / mid), row.sideDb, 0.02);
    }

    // One channel: nothing to widen; the output is the delayed input.
    LimiterCore mono;
    mono.mode = 0;
    mono.impact = 1.0f;
    mono.impactAmount = 1.0f;
    mono.prepare (spec (48000.0, 256, 1));
    const int lat = mono.getLatencySamples();
    const auto tone = sine (8000, 200.0, 48000.0, 0.1);
    const auto out = run (mono, { tone }, 256);
    double err = 0.0;
    for (int i = 4000; i < 8000; ++i)
        err = std::max (err, (double) std::abs (out[0][(size_t) i] - tone[(size_t) (i - lat)]));
    EXPECT_LT (err, 1.0e-3);
}

// With engage off the output fades to the input delayed by the core's latency over 20 ms, and
// is then exactly that delayed dry input (taken before the input gain), with no gain reduction.
TEST (LimiterCoreFrame, EngageOffFadesToDelayedDry)
{
    const double rate = 48000.0;
    LimiterCore core;
    core.inputGain = 2.0f;
    core.prepare (spec (rate, 120));
    const int lat = core.getLatencySamples();
    const int n = (int) rate / 5;
    const auto l = sine (n, 997.0, rate, 1.5);
    const auto r = sine (n, 331.0, rate, 1.2, 0.3);
    std::vector<float> engageAt;
    const auto out = run (core, { l, r }, 120, [&] (int bi) {
        engageAt.push_back (core.engageGain);
        if (bi == 10)
            core.engaged = false;
    });
    // 120-sample blocks: 20 ms = 960 samples = 8 blocks after the switch.
    EXPECT_EQ (engageAt[10], 1.0f);
    EXPECT_NEAR (engageAt[14], 0.5f, 1.0e-3f);
    EXPECT_GT (engageAt[17], 0.0f);
    EXPECT_EQ (engageAt[19], 0.0f);
    EXPECT_EQ (core.grDb, 0.0f);

    const int settled = 19 * 120 + lat + 200;
    for (int i = settled; i < n; ++i)
    {
        ASSERT_EQ (out[0][(size_t) i], l[(size_t) (i - lat)]) << i;
        ASSERT_EQ (out[1][(size_t) i], r[(size_t) (i - lat)]) << i;
    }
}

TEST (LimiterCoreFrame, PreparedDisengagedStartsDry)
{
    LimiterCore core;
    core.engaged = false;
    core.prepare (spec (44100.0, 64));
    EXPECT_EQ (core.engageGain, 0.0f);
    const int lat = core.getLatencySamples();
    const auto in = sine (2000, 5000.0, 44100.0, 4.0);
    const auto out = run (core, { in, in }, 64);
    for (int i = lat; i < 2000; ++i)
        ASSERT_EQ (out[0][(size_t) i], in[(size_t) (i - lat)]);
}

TEST (LimiterCoreFrame, EmptyAndExtraChannels)
{
    LimiterCore core;
    core.inputGain = 0.5f;
    core.prepare (spec (48000.0, 64, 3));

    juce::AudioBuffer<float> empty (2, 0);
    core.process (empty);
    EXPECT_EQ (core.grDb, 0.0f);

    // A third channel receives the input gain only, without delay.
    juce::AudioBuffer<float> buf (3, 64);
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 3; ++ch)
            buf.setSample (ch, i, 0.01f * (float) (i + 1));
    core.process (buf);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (buf.getSample (2, i), 0.005f * (float) (i + 1));

    // Input gain 0 silences the limited channels once the gain has glided down (20 ms) and the
    // delay has passed it on.
    core.inputGain = 0.0f;
    std::vector<float> ones (4000, 0.3f);
    const auto out = run (core, { ones, ones }, 64);
    EXPECT_EQ (peakAbs (out[0], 960 + core.getLatencySamples() + 64), 0.0f);
}

// A block longer than the prepared maximum is limited in prepared-size pieces: the result equals
// feeding those pieces one by one.
TEST (LimiterCoreFrame, OversizedBlockIsSplit)
{
    const double rate = 48000.0;
    const auto l = sine (4096, 997.0, rate, 2.0);
    const auto r = sine (4096, 61.0, rate, 1.0);
    LimiterCore a, b;
    a.prepare (spec (rate, 256));
    b.prepare (spec (rate, 256));
    const auto outA = run (a, { l, r }, 1024);
    const auto outB = run (b, { l, r }, 256);
    EXPECT_EQ (outA, outB);
}

TEST (LimiterCoreFrame, ClearedCorePlaysAsAFreshlyPreparedOne)
{
    // A core that has limited loud material, then is cleared, must give sample for sample what a core
    // prepared just now gives: nothing of the old material in its lookahead, oversamplers or envelopes.
    const double rate = 48000.0;
    const unsigned seed = 4311u;
    std::printf ("pink noise seed %u\n", seed);
    const auto loudL = pinkNoise (24000, 4.0, seed), loudR = pinkNoise (24000, 3.0, seed + 1);
    const auto l = sine (6000, 997.0, rate, 1.5), r = sine (6000, 3001.0, rate, 1.2);
    for (const int mode : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        LimiterCore used, fresh;
        for (auto* core : { &used, &fresh })
        {
            core->mode = mode;
            core->ispFactorExp = 2;
            core->prepare (spec (rate, 128));
        }
        run (used, { loudL, loudR }, 128);
        used.clearState();
        EXPECT_EQ (used.grDb, 0.0f);
        EXPECT_EQ (run (used, { l, r }, 128), run (fresh, { l, r }, 128));
    }
}

// A large move of the input gain: the core plays on exactly as at the old gain until the spare, which
// took the new gain from rest at the move, has the new level through its look-ahead; then the two are
// cross-faded, and afterwards the core plays sample for sample as a core started at the move with the
// new gain (so every state of the spare became the core's). A small move glides without a spare.
TEST (LimiterCoreFrame, LargeInputGainMoveCrossFadesFromACoreStartedAtTheMove)
{
    const double rate = 48000.0;
    const int block = 128, moveBlock = 40, n = 48000;
    const auto l = sine (n, 110.0, rate, 0.5), r = sine (n, 331.0, rate, 0.4, 0.3);
    struct Row
    {
        float from, to;
        bool crossFaded;
    };
    for (const Row row : { Row { 1.0f, 4.0f, true }, Row { 4.0f, 1.0f, true }, Row { 1.0f, 1.05f, false } })
    {
        SCOPED_TRACE (std::to_string (row.from) + " -> " + std::to_string (row.to));
        LimiterCore moving, old, fromRest;
        moving.inputGain = old.inputGain = row.from;
        fromRest.inputGain = row.to;
        for (auto* core : { &moving, &old, &fromRest })
            core->prepare (spec (rate, block));
        int deepestPosition = -1;
        const auto out = run (moving, { l, r }, block, [&] (int bi) {
            deepestPosition = std::max (deepestPosition, moving.inputMovePosition);
            if (bi == moveBlock)
                moving.inputGain = row.to;
        });
        if (! row.crossFaded)
        {
            EXPECT_EQ (deepestPosition, -1);
            continue;
        }
        const auto before = run (old, { l, r }, block);
        const int at = moveBlock * block;
        const auto after = run (fromRest, { std::vector<float> (l.begin() + at, l.end()), std::vector<float> (r.begin() + at, r.end()) }, block);
        const int wait = moving.inputMoveWait, fade = moving.inputMoveFade;
        ASSERT_GT (wait, moving.getLatencySamples());
        ASSERT_GT (fade, 0);
        const int swapped = at + (wait + fade + block - 1) / block * block;
        ASSERT_LT (swapped, n);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < at + wait; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], before[(size_t) ch][(size_t) i]) << ch << " " << i;
            for (int i = at + wait; i < swapped; ++i)
            {
                const float w = std::min (1.0f, (float) (i + 1 - at - wait) / (float) fade);
                const float a = before[(size_t) ch][(size_t) i], b = after[(size_t) ch][(size_t) (i - at)];
                ASSERT_NEAR (out[(size_t) ch][(size_t) i], a + (b - a) * w, 1.0e-6f) << ch << " " << i;
            }
            for (int i = swapped; i < n; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], after[(size_t) ch][(size_t) (i - at)]) << ch << " " << i;
        }
        EXPECT_EQ (moving.inputMovePosition, -1);
        EXPECT_EQ (moving.grDb, fromRest.grDb);
    }
}
