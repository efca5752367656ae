/*
 * Checks the push that copies parameter values into the engines: what each engine field holds
 * afterwards, which changes request a rebuild, and when the push runs. Most tests prepare a
 * processor, set parameters, call syncEngineParameters and read the engine fields directly,
 * without audio. Values that must be in force during preparation are set before it. The later
 * tests go through processBlock, which pushes at its start unless another thread holds the
 * parameter lock; restoring a state or loading a preset merely stores values for that push.
 * Latency changes take a second step: the push leaves a pending value and the message thread's
 * timer callback reports it.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using proctest::setParam;
using proctest::prepare;

float dB (float gain) { return 20.0f * std::log10 (gain); }
} // namespace

//==================================================================================================
// Every parameter the block code reads through blockValues is the parameter of that id.
TEST (EngineSync, BlockValuesAreTheNamedParameters)
{
    MasteringChainProcessor p;
    for (size_t i = 0; i < std::size (blockValueIds); ++i)
    {
        const auto id = juce::String (std::string (blockValueIds[i]));
        ASSERT_NE (p.apvts.getRawParameterValue (id), nullptr) << id;
        // Compares addresses, not values: two parameters with equal defaults would pass a value
        // comparison even if the order of blockValues and blockValueIds differed.
        EXPECT_EQ (p.blockValues[i], p.apvts.getRawParameterValue (id)) << id;
        // A doubled id would pass the address test twice, so the ids are also compared with one
        // another.
        for (size_t k = 0; k < i; ++k)
            EXPECT_NE (blockValueIds[k], blockValueIds[i]) << id;
    }
}

// What each unit's engine holds after a push.
TEST (EngineSync, EqFields)
{
    MasteringChainProcessor p;
    // Preparation comes first, so the change flags checked below are raised by this push against
    // the prepared engine.
    prepare (p, 48000.0, 256);

    setParam (p, "eq_power", 1.0f);
    setParam (p, "eq_bypass", 1.0f);
    setParam (p, "eq_model", 11.0f); // PARTIAL F
    setParam (p, "eq_hq", 1.0f);
    setParam (p, "eq_listen", 1.0f);
    setParam (p, "eq_scale", 1.0f); // 1/2
    setParam (p, "eq_en0", 1.0f);
    setParam (p, "eq_gain0", 12.0f);
    setParam (p, "eq_freq0", 500.0f);
    setParam (p, "eq_pamt0", 60.0f);
    setParam (p, "eq_pwid0", 3.0f);
    setParam (p, "eq_en1", 1.0f);
    setParam (p, "eq_freq1", 5000.0f);
    setParam (p, "eq_pamt1", -80.0f);
    setParam (p, "eq_en2", 1.0f);
    setParam (p, "eq_pamt2", 1.0f); // x 1/2 = 0.5: below the 0.01 activity floor? no: |0.5| > 0.01
    setParam (p, "eq_wgt0", 40.0f);
    setParam (p, "locut_en", 1.0f);
    setParam (p, "locut_slope", 6.0f);
    setParam (p, "locut_freq", 30.0f);
    setParam (p, "hicut_slope", 7.0f);
    p.syncEngineParameters();

    const auto& eq = p.eqEngine;
    // Power is on here, but BYPASS alone is enough to make the unit inactive.
    EXPECT_FALSE (eq.active);
    EXPECT_EQ (eq.requestedModel, 11);
    EXPECT_TRUE (eq.modelChanged);
    EXPECT_TRUE (eq.hqRequested);
    EXPECT_TRUE (eq.hqChanged);
    EXPECT_TRUE (eq.listenEnabled);
    EXPECT_FLOAT_EQ (eq.pendingBands[0].gain, 6.0f); // 12 dB at scale 1/2
    EXPECT_FLOAT_EQ (eq.pendingBands[0].frequency, 500.0f);
    EXPECT_FLOAT_EQ (eq.bandWeight[0].load(), 0.4f);
    // The slope parameters are indices into a list, not decibels: 6 stands for 96 and, for the
    // high cut below, 7 for 128.
    EXPECT_EQ (eq.loCut.slope, 96);
    EXPECT_TRUE (eq.loCut.enabled);
    EXPECT_FLOAT_EQ (eq.loCut.frequency, 30.0f);
    EXPECT_EQ (eq.hiCut.slope, 128);

    // Partial nodes: amount x scale x 0.01; PARTIAL F splits at 800 Hz between the 4096 and 1024
    // instances, the 2048 instance keeps the plain flag.
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& n0 = eq.partialLive[i].nodes[0];
        const auto& n1 = eq.partialLive[i].nodes[1];
        // 60 x 1/2 x 0.01 = 0.3, and for the second node -80 x 1/2 x 0.01 = -0.4. The width is not
        // scaled.
        EXPECT_FLOAT_EQ (n0.amount, 0.3f);
        EXPECT_FLOAT_EQ (n0.width, 3.0f);
        EXPECT_FLOAT_EQ (n1.amount, -0.4f);
        EXPECT_FALSE (n0.harmonicLink);
        // Node 0 at 500 Hz lies below the split and is off in the last instance; node 1 at 5000 Hz
        // lies above it and is off in the first. The middle instance runs both.
        EXPECT_EQ (n0.enabled, i != 2) << i;
        EXPECT_EQ (n1.enabled, i != 0) << i;
        // No band works on mid/side: every band's weight goes to the channel weights.
        EXPECT_FLOAT_EQ (eq.partialLive[i].channelWeights[0][0], 0.6f);
        // A positive weight turns down the first channel and leaves the second at full: +40 gives
        // 1 - 0.4 = 0.6 and 1. A negative one does the opposite, as band 1 shows below.
        EXPECT_FLOAT_EQ (eq.partialLive[i].channelWeights[1][0], 1.0f);
    }
    // Read in the middle instance, where the frequency split does not interfere, so the result
    // depends on the node's own switch and amount.
    EXPECT_TRUE (eq.partialLive[1].nodes[2].enabled);

    // A linked model sets the harmonic link; a band on mid/side with a weight makes every band without
    // the M/S bit take no weight.
    setParam (p, "eq_model", 12.0f);
    setParam (p, "eq_wmode1", 1.0f);
    setParam (p, "eq_wgt1", -50.0f);
    // The live band is switched on by hand, since no block runs in this test.
    p.eqEngine.bands[1].enabled = true;
    p.syncEngineParameters();
    EXPECT_TRUE (eq.partialLive[0].nodes[0].harmonicLink);
    // Bit n of the mask belongs to band n, so band 1 shows up as 2.
    EXPECT_EQ (eq.bandMsMask.load() & 2u, 2u);
    EXPECT_FLOAT_EQ (eq.partialLive[2].channelWeights[0][0], 1.0f);
    EXPECT_FLOAT_EQ (eq.partialLive[2].channelWeights[1][0], 1.0f);
    EXPECT_FLOAT_EQ (eq.partialLive[2].channelWeights[0][1], 1.0f);
    // Band 1's weight of -50 lowers the second channel to 1 - 0.5. Band 0 still has its +40, yet
    // both its channels are back at 1 because it lacks the mid/side bit.
    EXPECT_FLOAT_EQ (eq.partialLive[2].channelWeights[1][1], 0.5f);
    setParam (p, "eq_wmode1", 0.0f);
    p.syncEngineParameters();
    EXPECT_EQ (eq.bandMsMask.load() & 2u, 0u);
}

TEST (EngineSync, EqAuditionTargets)
{
    MasteringChainProcessor p;
    // The bands and cuts are set before preparation, so they are already in force when the first
    // target is pushed.
    setParam (p, "eq_en1", 1.0f);
    setParam (p, "eq_freq1", 2500.0f);
    setParam (p, "eq_type1", 7.0f); // TL
    setParam (p, "eq_en2", 0.0f);
    setParam (p, "locut_en", 1.0f);
    setParam (p, "locut_freq", 40.0f);
    setParam (p, "hicut_en", 0.0f);
    prepare (p, 48000.0, 256);
    auto& eq = p.eqEngine;

    struct Case
    {
        int target;
        bool call;
        bool wide, onCut;
        float frequency;
    };
    // The order of the rows matters: the last two expect the 40 Hz that the row for target -2 left
    // behind as the last cut frequency.
    const Case cases[] = {
        { 1, true, true, false, 2500.0f },          // an enabled band
        { 2, false, false, false, 0.0f },           // a disabled band: no call
        { -2, true, false, true, 40.0f },           // the enabled low cut
        { 7, false, false, false, 0.0f },           // above 4: no call
        { -3, true, false, true, 40.0f },           // disabled high cut: the last cut frequency
        { -1, true, false, true, 40.0f },           // nothing auditioned: the last cut frequency
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        // -1 is no possible frequency and listenWide starts out opposite to the expected value, so
        // a call to the engine cannot be missed or mistaken for an old result.
        eq.listenTargetFrequency = -1.0f;
        eq.listenWide = ! c.wide;
        p.eqAuditionTarget.store (c.target);
        p.syncEngineParameters();
        // The target number is taken over even in the rows where no frequency is passed on, so
        // listenFocus alone does not prove a call.
        EXPECT_EQ (eq.listenFocus, c.target);
        if (c.call)
        {
            EXPECT_FLOAT_EQ (eq.listenTargetFrequency, c.frequency);
            EXPECT_EQ (eq.listenWide, c.wide);
            EXPECT_EQ (eq.listenOnCut, c.onCut);
        }
        else
            EXPECT_FLOAT_EQ (eq.listenTargetFrequency, -1.0f);

        // An unchanged target makes no call.
        eq.listenTargetFrequency = -1.0f;
        // The same target again: the frequency keeps its marker, so the call depends on the target
        // having changed.
        p.syncEngineParameters();
        EXPECT_FLOAT_EQ (eq.listenTargetFrequency, -1.0f);
    }
}

TEST (EngineSync, CompressorFields)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    auto& c = p.compressor;

    setParam (p, "comp_power", 1.0f);
    setParam (p, "comp_bypass", 0.0f);
    setParam (p, "comp_band_en", 0.0f);
    setParam (p, "comp_key_en", 0.0f);
    setParam (p, "comp_band_slope", 2.0f); // S7: 24
    setParam (p, "comp_key_slope", 6.0f);  // S8: 96
    setParam (p, "comp_lr_link", 3.0f);
    setParam (p, "comp_makeup", 6.0f);
    setParam (p, "comp_detect", 50.0f);
    setParam (p, "comp_hq", 1.0f);
    setParam (p, "comp_solo", 1.0f);
    p.compAuditionFlag.store (true);
    p.compAuditionMode.store (5);
    p.syncEngineParameters();

    EXPECT_TRUE (c.active);
    // With the band switch off the edges open to 5 Hz and 48 kHz. The key filter's open low edge
    // is 20 Hz instead, so the two must not share one default.
    EXPECT_FLOAT_EQ (c.bandLowHz, 5.0f);
    EXPECT_FLOAT_EQ (c.bandHighHz, 48000.0f);
    EXPECT_FLOAT_EQ (c.keyHighPassHz, 20.0f);
    EXPECT_FLOAT_EQ (c.keyLowPassHz, 48000.0f);
    EXPECT_EQ (c.bandSlopeDb, 24);
    EXPECT_EQ (c.keySlopeDb, 96);
    // Choice 3 of the link list becomes 0.75, whereas the detect value above is a percentage: 50
    // becomes 0.5.
    EXPECT_FLOAT_EQ (c.stereoLink, 0.75f);
    EXPECT_NEAR (dB (c.makeupGain), 6.0f, 1e-4f);
    EXPECT_FLOAT_EQ (c.detect, 0.5f);
    EXPECT_TRUE (c.hqRequested);
    EXPECT_TRUE (c.hqChangePending);
    // The audition mode was stored as 5, yet the engine holds 2: the number is not passed through
    // as it stands.
    EXPECT_EQ (c.listenMode, 2);
    EXPECT_TRUE (c.listen);

    setParam (p, "comp_band_en", 1.0f);
    setParam (p, "comp_lc", 120.0f);
    setParam (p, "comp_hc", 9000.0f);
    setParam (p, "comp_key_en", 1.0f);
    setParam (p, "comp_key", 80.0f);
    p.compAuditionFlag.store (false);
    p.syncEngineParameters();
    EXPECT_NEAR (c.bandLowHz, 120.0f, 0.01f);
    EXPECT_NEAR (c.bandHighHz, 9000.0f, 0.5f);
    EXPECT_NEAR (c.keyHighPassHz, 80.0f, 0.01f);
    // comp_solo is still 1 here. Listening ends with the audition flag, so the flag decides and
    // not the parameter.
    EXPECT_FALSE (c.listen);
}

TEST (EngineSync, SaturatorOversamplingAndFields)
{
    struct Case
    {
        double rate;
        int choice;
        int exponent;
        bool fir;
    };
    // Choice 0 picks the factor from the sample rate so that the inner rate is 384 kHz each time:
    // 48 x 8, 96 x 4 and 192 x 2. The other choices fix the exponent, and choices 4 and 5 do
    // without the FIR.
    const Case cases[] = {
        { 48000.0, 0, 3, true }, { 96000.0, 0, 2, true }, { 192000.0, 0, 1, true }, { 48000.0, 1, 0, true },
        { 48000.0, 2, 2, true }, { 48000.0, 3, 3, true }, { 48000.0, 4, 2, false }, { 48000.0, 5, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, choice " << c.choice);
        MasteringChainProcessor p;
        // Set before preparation, which is what puts the oversampling into effect here; no push
        // follows in this loop.
        setParam (p, "sat_os", (float) c.choice);
        prepare (p, c.rate, 256);
        EXPECT_EQ (p.saturator.oversamplingExponent, c.exponent);
        EXPECT_EQ (p.saturator.oversamplingFir, c.fir);
    }

    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    auto& s = p.saturator;
    setParam (p, "sat_outgain", 0.0f);
    setParam (p, "sat_band_en", 0.0f);
    setParam (p, "sat_post_en", 1.0f);
    setParam (p, "sat_post_lo", 100.0f);
    setParam (p, "sat_post_hi", 8000.0f);
    setParam (p, "sat_slope", 7.0f);
    setParam (p, "sat_tilt", 50.0f);
    setParam (p, "sat_input", -6.0f);
    setParam (p, "sat_mode", 3.0f);
    p.satAuditionFlag.store (true);
    p.syncEngineParameters();
    // An output gain of 0 lands in the middle of the dry/wet range, so 0.5 is the neutral setting
    // and not 0.
    EXPECT_FLOAT_EQ (s.dryWet, 0.5f);
    EXPECT_FLOAT_EQ (s.bandLowHz, 5.0f);
    EXPECT_FLOAT_EQ (s.bandHighHz, 48000.0f);
    EXPECT_NEAR (s.postLowHz, 100.0f, 0.5f);
    EXPECT_NEAR (s.postHighHz, 8000.0f, 0.5f);
    // Index 7 of the slope list, as with the EQ cuts: 128.
    EXPECT_EQ (s.bandSlopeDb, 128);
    EXPECT_FLOAT_EQ (s.tilt, 0.5f);
    EXPECT_NEAR (dB (s.inputGain), -6.0f, 1e-4f);
    EXPECT_TRUE (s.listen);
    EXPECT_EQ (s.pendingModel, 3);
    EXPECT_TRUE (s.modelChangePending);
    // The model-change flag is worked out again on every push.
    s.model = 3;
    p.syncEngineParameters();
    EXPECT_FALSE (s.modelChangePending);
}

TEST (EngineSync, DeDynReductionAndDetectorCoefficients)
{
    // de_reduction: 0 -> 96 dB floor; 0.005 -> 23.76 dB; 1 -> no reduction.
    for (auto [reduction, depth] : { std::pair { 0.0f, 96.0f }, { 0.005f, 23.76f }, { 0.5f, 6.0f }, { 1.0f, 0.0f } })
    {
        // A fresh processor per value, with both bands set before preparation, so that no floor
        // from the previous row remains.
        MasteringChainProcessor p;
        setParam (p, "de_reduction", reduction);
        setParam (p, "de2_reduction", reduction);
        prepare (p, 48000.0, 256);
        // The expected depths fit 24 x (1 - r)^2 dB: 0.5 gives 24 x 0.25 = 6 and 0.005 gives 24 x
        // 0.990025 = 23.76. By that curve 0 would give 24, but it is a case of its own with 96 dB.
        // grFloor is a gain of at most 1, hence the minus sign.
        EXPECT_NEAR (-dB (p.deBand1.grFloor), depth, 1e-3f) << reduction;
        EXPECT_NEAR (-dB (p.deBand2.grFloor), depth, 1e-3f) << reduction;
    }

    // Detector time constants from the transient and the centre frequency's period.
    struct Case
    {
        float freq, transient;
        double attackMs, releaseMs;
    };
    // In the first three rows the attack is 0.6 of a period: 0.6, 6 and 30 ms for periods of 1, 10
    // and 50 ms. In the last two rows the period is so short that the transient setting decides,
    // with the power terms interpolating between fixed times.
    const Case cases[] = {
        { 1000.0f, 0.5f, 0.6, 40.0 },            // period 1 ms: attack 0.6 ms floor, release 40 ms
        { 100.0f, 1.0f, 6.0, 35.0 },             // period 10 ms: both floors
        { 10.0f, 0.0f, 30.0, 200.0 },            // below 20 Hz the period is 50 ms
        { 30000.0f, 0.25f, 2.0 * std::pow (0.158, 0.5), 200.0 * std::pow (0.2, 0.5) },
        { 20000.0f, 0.75f, 0.316 * std::pow (0.0632911325, 0.5), 40.0 * std::pow (0.1, 0.5) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.freq << " Hz, transient " << c.transient);
        MasteringChainProcessor p;
        setParam (p, "de_hq", 0.0f);
        prepare (p, 48000.0, 256);
        setParam (p, "de_freq", c.freq);
        setParam (p, "de_transient", c.transient);
        p.syncEngineParameters();
        // The coefficients belong to the rate at which the band really runs, so that rate is read
        // back from the band instead of assuming 48 kHz.
        const double rate = p.deBand1.processRate;
        // A one-pole smoother with time constant t has the coefficient exp(-1 / (t x rate)). At 48
        // kHz, 40 ms are 1920 samples, giving about 0.99948, which is why the tolerance has to be
        // this small.
        EXPECT_NEAR (p.deBand1.attackCoef, std::exp (-1.0 / (c.attackMs * 0.001 * rate)), 1e-5);
        EXPECT_NEAR (p.deBand1.releaseCoef, std::exp (-1.0 / (c.releaseMs * 0.001 * rate)), 1e-5);
    }
}

TEST (EngineSync, DeDynActivityListenAndPhase)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    setParam (p, "de_power", 1.0f);
    setParam (p, "de_bypass", 0.0f);
    setParam (p, "de_en", 1.0f);
    setParam (p, "de2_en", 0.0f);
    setParam (p, "de_listen", 1.0f);
    setParam (p, "de_mode", 12.0f);
    p.deAuditionBand.store (1);
    // Cleared first, so that the flag checked below can come only from the change of de_phase.
    p.deBand1.phaseChangePending = false;
    setParam (p, "de_phase", 2.0f);
    p.syncEngineParameters();
    EXPECT_TRUE (p.deBand1.enabled);
    EXPECT_FALSE (p.deBand2.enabled);
    EXPECT_FALSE (p.deBand1.listen);
    // The audition index counts from 0, so 1 means the second band. It listens although it is
    // disabled, and the first does not although de_listen is on.
    EXPECT_TRUE (p.deBand2.listen);
    EXPECT_EQ (p.deBand1.phase, 2);
    EXPECT_TRUE (p.deBand1.phaseChangePending);
    // A requested mode of 12 reaches the band as 8.
    EXPECT_EQ (p.deBand1.requestedMode, 8);

    p.deAuditionBand.store (0);
    setParam (p, "de_bypass", 1.0f);
    p.syncEngineParameters();
    EXPECT_FALSE (p.deBand1.enabled);
    // BYPASS stops the band's processing but not its listening, so the two fields have to be
    // derived separately.
    EXPECT_TRUE (p.deBand1.listen);
    EXPECT_FALSE (p.deBand2.listen);
}

TEST (EngineSync, LimiterQualitySplitAndClean)
{
    struct Case
    {
        int quality, os;
        bool offline;
        int expectedExp;
    };
    // The quality index is 3 x real-time choice + offline choice, counting NORM, HQ and MAX from
    // 0, so 5 = 3 x 1 + 2 is HQ|MAX. HQ means exponent 3 and MAX 4. The oversampling choice sets a
    // lower bound, so the larger of the two wins; choice 5 also ends at 4.
    const Case cases[] = {
        { 5, 0, false, 3 }, // HQ|MAX, Off: HQ in real time
        { 5, 0, true, 4 },  // ... MAX when rendering offline
        { 0, 4, false, 4 }, // NORM|NORM, x16: MAX both ways
        { 0, 4, true, 4 },
        { 1, 3, false, 3 }, // NORM|HQ, x8: HQ from the oversampling floor
        { 1, 3, true, 3 },
        { 6, 0, true, 4 },  // MAX|NORM offline: render NORM means the same as real time
        { 3, 5, false, 4 },
        { 0, 2, false, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "quality " << c.quality << ", os " << c.os << (c.offline ? ", offline" : ""));
        MasteringChainProcessor p;
        // The offline flag must be set before prepare, as it selects which half of the quality
        // pair counts.
        p.setNonRealtime (c.offline);
        setParam (p, "lim_quality", (float) c.quality);
        setParam (p, "lim_os", (float) c.os);
        prepare (p, 48000.0, 256);
        EXPECT_EQ (p.limiter.ispFactorExp, c.expectedExp);
    }

    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    setParam (p, "lim_link", 0.3f);
    setParam (p, "lim_st_rel", 0.2f);
    setParam (p, "lim_mode", 4.0f); // CLEAN
    setParam (p, "lim_ceil", -1.0f);
    setParam (p, "lim_ingain", 3.0f);
    setParam (p, "lim_transient", 0.5f);
    setParam (p, "lim_release", 200.0f);
    p.syncEngineParameters();
    EXPECT_EQ (p.limiter.mode, 4);
    // Mode 4 forces both link values to 1 and ignores the 0.3 and 0.2 set above.
    EXPECT_FLOAT_EQ (p.limiter.link, 1.0f);
    EXPECT_FLOAT_EQ (p.limiter.stereoRelease, 1.0f);
    EXPECT_FLOAT_EQ (p.limiter.ceilingDb, -1.0f);
    EXPECT_NEAR (dB (p.limiter.ceilingGain), -1.0f, 1e-4f);
    EXPECT_NEAR (dB (p.limiter.inputGain), 3.0f, 1e-4f);
    EXPECT_FLOAT_EQ (p.limiter.impact, 0.5f);
    // The transient setting runs from -1 to 1 and is mapped to 0 to 1: (0.5 + 1) / 2 = 0.75.
    EXPECT_FLOAT_EQ (p.limiter.impactAmount, 0.75f);
    EXPECT_FLOAT_EQ (p.limiter.releaseMs, 200.0f);
    // The SMOOTH engine's inner core follows ceiling and release only.
    EXPECT_FLOAT_EQ (p.partialLimiter.core.ceilingDb, -1.0f);
    // These values arrive while mode 4 is selected, so the inner core is kept up to date even when
    // another mode is chosen.
    EXPECT_FLOAT_EQ (p.partialLimiter.core.releaseMs, 200.0f);

    setParam (p, "lim_mode", 2.0f);
    p.syncEngineParameters();
    // Leaving mode 4 brings back 0.3 and 0.2 with no new setParam: the override touches the engine
    // and not the parameters.
    EXPECT_NEAR (p.limiter.link, 0.3f, 1e-3f);
    EXPECT_NEAR (p.limiter.stereoRelease, 0.2f, 1e-3f);

    setParam (p, "lim_power", 1.0f);
    setParam (p, "lim_bypass", 1.0f);
    p.syncEngineParameters();
    // Power on is not enough; BYPASS has to be off as well. Both limiter engines follow the same
    // condition.
    EXPECT_FALSE (p.limiter.engaged);
    EXPECT_FALSE (p.partialLimiter.core.engaged);
}

TEST (EngineSync, WideFields)
{
    // Each row sets some WIDE parameters on a fresh processor and checks what the engine holds after a push.
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> set;
        float amount, monoAmount, depth;
        int partialMode, widenerMode, analyser, monoFadeMode;
        float wingLo, wingHi, monoLo, monoHi;
        int wingSlope, monoSlope;
    };
    // A row gives the expected amounts first, then the modes and the analyser, then the band edges
    // and slopes. Fields a row does not set must keep their defaults, so every row checks that
    // nothing else moved.
    const Case cases[] = {
        { "defaults: bands off, PARTIAL W S1 at depth 0", {},
          0.0f, 0.0f, 0.0f, 1, 1, 0, 0, 5.0f, 48000.0f, 5.0f, 48000.0f, 12, 12 },
        { "amounts, bands and slopes",
          { { "wide_amt", 1.5f }, { "wide_mono", 0.4f }, { "wide_partial_add", 0.7f }, { "wide_ss_mode", 3.0f },
            { "wide_mf_mode", 2.0f }, { "wide_locut", 200.0f }, { "wide_hicut", 9000.0f }, { "wide_slope", 7.0f },
            { "wide_mono_locut", 30.0f }, { "wide_mono_hicut", 250.0f }, { "wide_mono_slope", 0.0f } },
          1.5f, 0.4f, 0.7f, 3, 3, 2, 2, 200.0f, 9000.0f, 30.0f, 250.0f, 128, 6 },
        { "band switches off: 5 Hz to 48 kHz whatever the edges say",
          { { "wide_locut", 200.0f }, { "wide_hicut", 9000.0f }, { "wide_band_en", 0.0f }, { "wide_mono_locut", 30.0f },
            { "wide_mono_band_en", 0.0f }, { "wide_slope", 3.0f }, { "wide_mono_slope", 5.0f } },
          0.0f, 0.0f, 0.0f, 1, 1, 0, 0, 5.0f, 48000.0f, 5.0f, 48000.0f, 24, 48 },
        { "amount switch off: no WING-SHARE and no partial depth",
          { { "wide_amt", 2.0f }, { "wide_partial_add", 1.0f }, { "wide_amt_en", 0.0f }, { "wide_mono", 1.0f } },
          0.0f, 1.0f, 0.0f, 1, 1, 0, 0, 5.0f, 48000.0f, 5.0f, 48000.0f, 12, 12 },
        { "mono switch off", { { "wide_mono", 0.8f }, { "wide_mono_en", 0.0f }, { "wide_mf_mode", 3.0f } },
          0.0f, 0.0f, 0.0f, 1, 1, 0, 3, 5.0f, 48000.0f, 5.0f, 48000.0f, 12, 12 },
        { "split mode keeps the analyser of the last single mode",
          { { "wide_ss_mode", 5.0f }, { "wide_partial_add", 0.25f } },
          0.0f, 0.0f, 0.25f, 5, 5, 0, 0, 5.0f, 48000.0f, 5.0f, 48000.0f, 12, 12 },
        { "PARTIAL OFF", { { "wide_ss_mode", 0.0f }, { "wide_partial_add", 0.5f } },
          0.0f, 0.0f, 0.5f, 0, 0, 0, 0, 5.0f, 48000.0f, 5.0f, 48000.0f, 12, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        // Prepared first, so the values set below can reach the engine only through the explicit
        // push.
        prepare (p, 48000.0, 256);
        for (const auto& [id, value] : c.set)
            setParam (p, id, value);
        p.syncEngineParameters();

        const auto& w = p.wide;
        EXPECT_NEAR (w.amount, c.amount, 1e-6f);
        EXPECT_NEAR (w.monoAmount, c.monoAmount, 1e-6f);
        EXPECT_NEAR (w.partialWiden.depth, c.depth, 1e-6f);
        EXPECT_EQ (w.partialModeRaw, c.partialMode);
        EXPECT_EQ (w.partialWiden.mode, c.widenerMode);
        // The engine is new in each row, so in the split and OFF rows this is the starting
        // analyser 0; the loop further down covers a choice carried over from an earlier mode.
        EXPECT_EQ (w.partialWiden.analyserIndex, c.analyser);
        EXPECT_EQ (w.monoFadeMode, c.monoFadeMode);
        EXPECT_NEAR (w.wingLoCutHz, c.wingLo, c.wingLo * 1e-4f);
        EXPECT_NEAR (w.wingHiCutHz, c.wingHi, c.wingHi * 1e-4f);
        EXPECT_NEAR (w.monoLoCutHz, c.monoLo, c.monoLo * 1e-4f);
        EXPECT_NEAR (w.monoHiCutHz, c.monoHi, c.monoHi * 1e-4f);
        // WIDE has its own slope list: index 3 is 24 dB here, while the compressor's band slope
        // reaches 24 at index 2. An index must not be carried from one unit to another.
        EXPECT_EQ (w.wingSlopeDbPerOct, c.wingSlope);
        EXPECT_EQ (w.monoSlopeDbPerOct, c.monoSlope);
        // The widener follows the wing band.
        EXPECT_EQ (w.partialWiden.bandLoHz, w.wingLoCutHz);
        EXPECT_EQ (w.partialWiden.bandHiHz, w.wingHiCutHz);
        EXPECT_EQ (w.wideFirMode, 1);
    }

    // Modes 1-3 choose the analyser; 4 and 5 leave the one chosen last.
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    // One processor runs through all the steps in this order. Mode m from 1 to 3 selects analyser
    // m - 1; 4, 5 and also 0 keep what the step before left, so another order would need other
    // expected values.
    for (auto [mode, analyser] : { std::pair { 2, 1 }, { 4, 1 }, { 3, 2 }, { 5, 2 }, { 0, 2 }, { 1, 0 } })
    {
        setParam (p, "wide_ss_mode", (float) mode);
        p.syncEngineParameters();
        EXPECT_EQ (p.wide.partialWiden.analyserIndex, analyser) << "mode " << mode;
    }
}

TEST (EngineSync, WideSwitchesAuditionAndDither)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    setParam (p, "wide_power", 1.0f);
    setParam (p, "wide_bypass", 0.0f);
    setParam (p, "wide_route", 1.0f);
    setParam (p, "wide_safe", 1.0f);
    setParam (p, "lim_dither_en", 1.0f);
    setParam (p, "lim_bitdepth", 1.0f);
    setParam (p, "lim_dither_type", 2.0f);
    // The auditions are atomics next to the parameters, not parameters themselves, but they reach
    // the engine with the same push.
    p.wideAudition.auditionOn.store (true);
    p.wideAudition.auditionBand2.store (true);
    p.syncEngineParameters();
    EXPECT_TRUE (p.wide.engaged);
    EXPECT_TRUE (p.wide.routeReverse);
    EXPECT_TRUE (p.wide.monoSafeEnabled);
    EXPECT_TRUE (p.wide.auditionOn);
    EXPECT_FALSE (p.wide.auditionBand1);
    EXPECT_TRUE (p.wide.auditionBand2);
    EXPECT_EQ (p.wide.wideFirMode, 1);
    EXPECT_TRUE (p.ditherEnabled);
    // The bit depth is a choice, not a number of bits: 1 means 16 and 0, tested below, means 24.
    EXPECT_EQ (p.ditherBits, 16);
    EXPECT_EQ (p.ditherType, 2);

    setParam (p, "wide_bypass", 1.0f);
    setParam (p, "lim_bitdepth", 0.0f);
    p.wideAudition.auditionOn.store (false);
    p.syncEngineParameters();
    EXPECT_FALSE (p.wide.engaged);
    EXPECT_FALSE (p.wide.auditionOn);
    EXPECT_EQ (p.ditherBits, 24);

    // A WIDE engine that lost its FIR mode gets it back with a kernel rebuild.
    p.wide.wideFirMode = 0;
    // The flag is lowered along with the mode, so that seeing it raised afterwards proves that
    // this push asked for the rebuild.
    p.wide.firDirty = false;
    p.syncEngineParameters();
    EXPECT_EQ (p.wide.wideFirMode, 1);
    EXPECT_TRUE (p.wide.firDirty);
}

TEST (EngineSync, SmoothEngineFields)
{
    struct Case
    {
        float ceilingDb, inputDb, transient, releaseMs;
        bool power, bypass;
        float ceilingGain, inputGain, impact;
        bool engaged;
    };
    // The gains are 10^(dB/20), so -1 dB is 0.891 and 6 dB is 1.995. Impact is (transient + 1) /
    // 2, so 0.4 becomes 0.7. The last two rows switch the engine off once through BYPASS and once
    // through power.
    const Case cases[] = {
        { -1.0f, 6.0f, 0.0f, 60.0f, true, false, 0.891250938f, 1.995262315f, 0.5f, true },
        { -12.0f, -24.0f, -1.0f, 5.0f, true, false, 0.251188643f, 0.063095734f, 0.0f, true },
        { 0.0f, 0.0f, 1.0f, 500.0f, true, true, 1.0f, 1.0f, 1.0f, false },
        { -0.3f, 0.0f, 0.4f, 120.0f, false, false, 0.966050879f, 1.0f, 0.7f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ceiling " << c.ceilingDb << ", input " << c.inputDb << ", impact " << c.transient);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 256);
        setParam (p, "lim_mode", 3.0f);
        setParam (p, "lim_ceil", c.ceilingDb);
        setParam (p, "lim_ingain", c.inputDb);
        setParam (p, "lim_transient", c.transient);
        setParam (p, "lim_release", c.releaseMs);
        setParam (p, "lim_power", c.power ? 1.0f : 0.0f);
        setParam (p, "lim_bypass", c.bypass ? 1.0f : 0.0f);
        p.syncEngineParameters();

        const auto& s = p.partialLimiter;
        EXPECT_NEAR (s.ceilingGain, c.ceilingGain, 1e-5f);
        EXPECT_NEAR (s.inputGain, c.inputGain, 1e-5f);
        EXPECT_NEAR (s.impactAmount, c.impact, 1e-6f);
        EXPECT_EQ (s.enabled, c.engaged);
        // The outer engine and its inner core carry separate switches, and both must follow the
        // same condition.
        EXPECT_EQ (s.core.engaged, c.engaged);
        EXPECT_NEAR (s.core.ceilingDb, c.ceilingDb, 1e-6f);
        EXPECT_NEAR (s.core.ceilingGain, c.ceilingGain, 1e-5f);
        EXPECT_NEAR (s.core.releaseMs, c.releaseMs, 1e-4f);
        // The inner core's fixed configuration does not follow the limiter's parameters.
        EXPECT_EQ (s.core.mode, 1);
        EXPECT_EQ (s.core.impact, 0.0f);
        EXPECT_EQ (s.core.ispFactorExp, 3);
        EXPECT_EQ (s.core.link, 1.0f);
        EXPECT_EQ (s.core.stereoRelease, 0.5f);
        // The input gain belongs to the outer engine, checked above. The core stays at 1, so that
        // the gain counts once.
        EXPECT_EQ (s.core.inputGain, 1.0f);
    }
}

// The SMOOTH engine's "lim" client takes the EQ's helper thread and decision at preparation.
TEST (EngineSync, SmoothHelperClientSharesTheEqHelper)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    // Compares addresses: the client points at the helper that is a member of the EQ engine, so no
    // second helper is involved.
    EXPECT_EQ (p.partialLimiter.helperClient.helper, &p.eqEngine.helper);
    // Tests that both decisions agree, not what they are, so it holds with the helper on or off.
    EXPECT_EQ (p.partialLimiter.helperClient.enabled.load(), p.eqEngine.helperClient.enabled.load());
}

//==================================================================================================
// Change tests, locking and the latency report.

TEST (EngineSync, UnchangedPushRaisesNoRebuild)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    // This first push settles whatever preparation left open. What shows after the next one is
    // then due to that push alone.
    p.syncEngineParameters();

    // Clear every flag and mark the derived values, so that a rebuild would show.
    auto& s = p.saturator;
    s.oversamplingDirty = s.bandDirty = s.postDirty = s.tiltDirty = false;
    p.deBand1.designPending = p.deBand2.designPending = false;
    p.deBand1.phaseChangePending = p.deBand2.phaseChangePending = false;
    p.limiter.ispRebuildPending = false;
    p.compressor.hqChangePending = false;
    p.eqEngine.modelChanged = p.eqEngine.hqChanged = false;
    // The negative values here are markers that the update methods would overwrite: no
    // coefficient, section count or band edge is -1 in normal use.
    p.compressor.attackCoef = -1.0f;   // updateMode recomputes it
    p.compressor.bandSections = -1;    // updateBandFilters recomputes it
    p.compressor.keySections = -1;     // updateKeyFilters recomputes it
    p.limiter.kRelease = -1.0f;        // updateTimeConstants recomputes it
    p.partialLimiter.core.kRelease = -1.0f;
    p.wide.firDirty = p.wide.bandFiltersDirty = false;
    p.wide.partialWiden.bandLoHz = -1.0f; // copied only when a wing edge changes
    // No marker is used for this one, because the push works it out each time. Keeping the old
    // value allows a test that the result is the same.
    const float attack1 = p.deBand1.attackCoef;

    p.syncEngineParameters();

    EXPECT_FALSE (s.oversamplingDirty);
    EXPECT_FALSE (s.bandDirty);
    EXPECT_FALSE (s.postDirty);
    EXPECT_FALSE (s.tiltDirty);
    EXPECT_FALSE (p.deBand1.designPending);
    EXPECT_FALSE (p.deBand2.designPending);
    EXPECT_FALSE (p.deBand1.phaseChangePending);
    EXPECT_FALSE (p.limiter.ispRebuildPending);
    EXPECT_FALSE (p.compressor.hqChangePending);
    EXPECT_FALSE (p.eqEngine.modelChanged);
    EXPECT_FALSE (p.eqEngine.hqChanged);
    EXPECT_EQ (p.compressor.attackCoef, -1.0f);
    EXPECT_EQ (p.compressor.bandSections, -1);
    EXPECT_EQ (p.compressor.keySections, -1);
    EXPECT_EQ (p.limiter.kRelease, -1.0f);
    EXPECT_EQ (p.partialLimiter.core.kRelease, -1.0f);
    EXPECT_FALSE (p.wide.firDirty);
    EXPECT_FALSE (p.wide.bandFiltersDirty);
    EXPECT_EQ (p.wide.partialWiden.bandLoHz, -1.0f);
    // The detector coefficients are worked out again, to the same values.
    EXPECT_EQ (p.deBand1.attackCoef, attack1);

    // Every WIDE edge and slope is compared exactly: any change raises both rebuild flags, and a wing
    // edge also moves the widener's band.
    const std::pair<const char*, float> wideChanges[] = {
        { "wide_locut", 120.0f }, { "wide_hicut", 12000.0f }, { "wide_slope", 4.0f }, { "wide_mono_locut", 40.0f },
        { "wide_mono_hicut", 300.0f }, { "wide_mono_slope", 2.0f }, { "wide_band_en", 0.0f }, { "wide_mono_band_en", 0.0f },
    };
    // The changes add up on one processor, and the order matters. The band switches come last:
    // opening a band counts as a change because earlier rows moved its edges, for example from 120
    // Hz back to 5 Hz.
    for (const auto& [id, value] : wideChanges)
    {
        SCOPED_TRACE (id);
        // Flags and marker are reset for each row, otherwise the rebuild of the previous row would
        // pass for this one's.
        p.wide.firDirty = p.wide.bandFiltersDirty = false;
        p.wide.partialWiden.bandLoHz = -1.0f;
        setParam (p, id, value);
        p.syncEngineParameters();
        EXPECT_TRUE (p.wide.firDirty);
        EXPECT_TRUE (p.wide.bandFiltersDirty);
        // The ids are plain char pointers, so comparing them directly would compare addresses;
        // string_view compares the text. The wing band's switch counts as an edge, since turning
        // it off moves both edges.
        const bool wingEdge = std::string_view (id) == "wide_locut" || std::string_view (id) == "wide_hicut"
                           || std::string_view (id) == "wide_band_en";
        // A slope or mono change has to leave the marker at -1, which shows that the widener's
        // band is copied for wing edges alone.
        EXPECT_EQ (p.wide.partialWiden.bandLoHz, wingEdge ? p.wide.wingLoCutHz : -1.0f);
        p.wide.firDirty = false;
        p.syncEngineParameters();
        EXPECT_FALSE (p.wide.firDirty) << "an unchanged push after the change";
    }
    // Amounts, modes and switches are plain values: they never rebuild the kernels.
    for (const auto& [id, value] : { std::pair { "wide_amt", 1.2f }, { "wide_mono", 0.5f }, { "wide_mf_mode", 3.0f },
                                     { "wide_ss_mode", 4.0f }, { "wide_partial_add", 0.3f }, { "wide_route", 1.0f },
                                     { "wide_safe", 1.0f }, { "wide_bypass", 1.0f } })
    {
        setParam (p, id, value);
        p.syncEngineParameters();
        // The flag was lowered at the end of the loop above and is not lowered again here, so one
        // raised by an earlier entry would show in the entries after it.
        EXPECT_FALSE (p.wide.firDirty) << id;
    }

    // A change that is within tolerance raises nothing either; one beyond it does.
    setParam (p, "comp_chara", p.compressor.chara + 0.00005f);
    p.syncEngineParameters();
    // The marker has been in place since before the WIDE changes. It still stands, so neither they
    // nor a step of 0.00005 made the compressor recompute.
    EXPECT_EQ (p.compressor.attackCoef, -1.0f);
    setParam (p, "comp_attack", p.compressor.attackMs + 5.0f);
    p.syncEngineParameters();
    EXPECT_NE (p.compressor.attackCoef, -1.0f);
    setParam (p, "lim_release", p.limiter.releaseMs + 10.0f);
    p.syncEngineParameters();
    EXPECT_NE (p.limiter.kRelease, -1.0f);
    // One release change has to reach both limiter engines, each with its own coefficient.
    EXPECT_NE (p.partialLimiter.core.kRelease, -1.0f);
}

TEST (EngineSync, HeldLockMakesTheBlockSkipThePush)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);

    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // The lock is taken on a second thread because a JUCE critical section can be entered again by
    // the thread that owns it; held on the test's own thread, it would not stop the push.
    std::thread holder ([&] {
        const juce::ScopedLock lock (p.paramSyncLock);
        std::unique_lock<std::mutex> l (m);
        held = true;
        cv.notify_all();
        // Waiting gives up m but not paramSyncLock, which stays held until release is set.
        cv.wait (l, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> l (m);
        // Without this wait the block could run before the holder has the lock, and the push would
        // go through.
        cv.wait (l, [&] { return held; });
    }

    const float before = p.limiter.ceilingDb;
    setParam (p, "lim_ceil", -3.0f);
    buffer.clear();
    p.processBlock (buffer, midi); // returns without waiting for the lock
    // Reaching this line is part of the test: release is set further down, so a block that waited
    // for the lock would hang here.
    EXPECT_EQ (p.limiter.ceilingDb, before);
    // A second value while the lock is held. The later check for -4 shows that skipped pushes are
    // not queued: the next push reads the parameters as they are then.
    setParam (p, "lim_ceil", -4.0f);
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.limiter.ceilingDb, before);

    {
        std::lock_guard<std::mutex> l (m);
        release = true;
    }
    cv.notify_all();
    // Once the holder has ended, the lock is surely free for the next block.
    holder.join();

    // The next block applies the newest value.
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.limiter.ceilingDb, -4.0f);
}

TEST (EngineSync, OneAsynchronousReportPerLatencyChange)
{
    MasteringChainProcessor p;
    // WIDE is on before preparation, so that its latency is part of the total and switching it off
    // has an effect to report.
    setParam (p, "wide_power", 1.0f);
    prepare (p, 48000.0, 256);
    // Delivers what preparation may have left pending, so that the figures taken next are a
    // settled starting point.
    p.audioEventReporter.timerCallback();
    const int wideLatency = p.wide.firLatency();
    ASSERT_GT (wideLatency, 0);
    const int reported = p.getLatencySamples();
    const int posted = p.latencyReportsPosted.load();

    // Unchanged: nothing handed over.
    p.syncEngineParameters();
    EXPECT_EQ (p.latencyReportsPosted.load(), posted);

    // WIDE off: one report, however many pushes run before the message thread's poll delivers it. The
    // push only leaves the value pending: it posts nothing to the message queue.
    setParam (p, "wide_power", 0.0f);
    p.syncEngineParameters();
    p.syncEngineParameters();
    p.syncEngineParameters();
    // The second and third push find the new latency already pending. Comparing with the reported
    // latency instead would count one more report per push until the poll.
    EXPECT_EQ (p.latencyReportsPosted.load(), posted + 1);
    EXPECT_EQ (p.pendingLatency.load(), reported - wideLatency);
    // The push runs on the audio thread, so it must not trigger the asynchronous updater; the
    // timer callback collects the value.
    EXPECT_FALSE (p.isUpdatePending());
    EXPECT_EQ (p.getLatencySamples(), reported); // reported only by the message thread
    p.audioEventReporter.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), reported - wideLatency);
    p.syncEngineParameters();
    // After delivery the pending and the reported value agree, and a further push adds nothing.
    EXPECT_EQ (p.latencyReportsPosted.load(), posted + 1);

    // And back: one more.
    setParam (p, "wide_power", 1.0f);
    p.syncEngineParameters();
    p.syncEngineParameters();
    EXPECT_EQ (p.latencyReportsPosted.load(), posted + 2);
    EXPECT_FALSE (p.isUpdatePending());
    p.audioEventReporter.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), reported);
}

// State restore does not push from the message thread: the values wait for the next block-start push.
TEST (EngineSync, StateRestoreLeavesThePushToTheNextBlock)
{
    // The source needs no preparation: the state is made from parameter values and not from the
    // engines.
    MasteringChainProcessor source;
    setParam (source, "lim_ceil", -2.5f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    const float before = p.limiter.ceilingDb;
    p.setStateInformation (state.getData(), (int) state.getSize());
    // The restored parameter already differs from the engine at this point. A push from here would
    // change engine fields on the message thread.
    EXPECT_EQ (p.limiter.ceilingDb, before);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // Silence is enough, since the push belongs to the start of the block and not to the signal.
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.limiter.ceilingDb, -2.5f);
}

// Loading a preset only stores the values as well; the engines take them at the next block.
TEST (EngineSync, PresetLoadLeavesThePushToTheNextBlock)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    const float ceilingBefore = p.limiter.ceilingDb;
    const float wingBefore = p.wide.wingLoCutHz;
    // Lowered first, so that a rebuild requested by the load itself would show before the block
    // runs.
    p.wide.firDirty = false;

    const juce::String text = R"(<State><PARAM id="lim_ceil" value="-4"/><PARAM id="wide_locut" value="250"/>)"
                              R"(<PARAM id="wide_amt" value="1.5"/></State>)";
    // The size is passed in UTF-8 bytes, matching the raw pointer, and not as a number of
    // characters.
    ASSERT_TRUE (p.loadPresetData (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    EXPECT_EQ (p.limiter.ceilingDb, ceilingBefore);
    EXPECT_EQ (p.wide.wingLoCutHz, wingBefore);
    EXPECT_EQ (p.wide.amount, 0.0f);
    // The load changes wide_locut, which would raise this flag in a push, so its staying down
    // confirms that none took place.
    EXPECT_FALSE (p.wide.firDirty);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.limiter.ceilingDb, -4.0f);
    EXPECT_NEAR (p.wide.wingLoCutHz, 250.0f, 0.05f);
    EXPECT_NEAR (p.wide.amount, 1.5f, 1e-3f);
    // The push inside the block raises the flag for the new 250 Hz edge, and the same block takes
    // it down again when it hands the design over. It is false before and after the block for
    // different reasons, which is why the posted design is checked as well.
    EXPECT_FALSE (p.wide.firDirty) << "the block posted the kernels' design";
    EXPECT_TRUE (p.wide.designPostedKernels()) << "the new band is left for the designer";
}
