/*
 * Drives the engine's setters and its prepare call, then reads the engine's fields to pin down
 * when a change takes effect. A setter records a request, and applySetterChanges, called here as
 * the block start would, turns it into coefficients, section counts and audition tuning, so the
 * checks sit on both sides of that call. The cuts are also run on real audio through processCuts,
 * once for their frequency response and once for what their state leaves behind. The prepare tests
 * then cover the helper thread decision, buffer sizes and the latency reported per model.
 */
#include "EqTestHelpers.h"

#include <gtest/gtest.h>

using namespace eqtest;

TEST (EqEngineSetters, BandToleranceFirstDesignAndListenFollow)
{
    EqEngine e;
    prepareEngine (e, 48000, 512, 2);
    const EqBandSettings first { 1000, 6, 1, true, EqBandShape::pk };

    // The first setting since prepare is in force at once and designed at the next block start, even
    // when it equals the pending record.
    e.bandCoeffs[0] = { 0, 0, 0, 0, 0 };
    // The pending record already holds the same values, so a plain comparison would find no
    // change. Only the rule for the first setting since prepare can let this call through.
    e.pendingBands[0] = first;
    e.setBand (0, true, EqBandShape::pk, 1000, 6, 1);
    EXPECT_EQ (e.bands[0], first);
    EXPECT_TRUE (e.bandLive[0]);
    EXPECT_EQ (e.bandCoeffs[0][0], 0.0); // nothing designed by the setter itself
    e.applySetterChanges();
    EXPECT_NEAR (dB (coeffMag (e.bandCoeffs[0], 1000, 48000)), 6.0, 1e-9);

    struct Case { const char* what; EqBandSettings next; bool taken; };
    // The rows bracket the tolerances: a frequency step counts somewhere between 0.4 and 0.6 Hz, a
    // gain or q step between 0.0009 and 0.002. Shape and enabled count on any difference. The
    // trailing 0 is the pk shape, so rows that leave it alone differ from the first setting in one
    // field.
    const Case cases[] = {
        { "frequency +0.4 Hz", { 1000.4f, 6, 1, true, 0 }, false },  { "frequency +0.6 Hz", { 1000.6f, 6, 1, true, 0 }, true },
        { "frequency -0.6 Hz", { 999.4f, 6, 1, true, 0 }, true },    { "gain +0.0009", { 1000, 6.0009f, 1, true, 0 }, false },
        { "gain +0.002", { 1000, 6.002f, 1, true, 0 }, true },       { "q +0.0009", { 1000, 6, 1.0009f, true, 0 }, false },
        { "q -0.002", { 1000, 6, 0.998f, true, 0 }, true },          { "shape", { 1000, 6, 1, true, EqBandShape::hs }, true },
        { "enabled", { 1000, 6, 1, false, 0 }, true },
    };
    for (const auto& c : cases)
    {
        // Each row starts from the same record with the flag down, so a raised flag can only come
        // from the setter call below.
        e.pendingBands[0] = first;
        e.bandsPending = false;
        e.setBand (0, c.next.enabled, c.next.shape, c.next.frequency, c.next.gain, c.next.q);
        EXPECT_EQ (e.pendingBands[0], c.taken ? c.next : first) << c.what;
        EXPECT_EQ (e.bandsPending.load(), c.taken) << c.what;
        EXPECT_EQ (e.bands[0], first) << c.what << ": the process glides, the setter does not";
    }

    // The audition follows a band whose frequency moves; a TL band is auditioned wide.
    e.setBand (1, true, EqBandShape::tl, 3000, 3, 1);
    EXPECT_EQ (e.listenTargetFrequency, 3000.0f);
    EXPECT_TRUE (e.listenWide);
    EXPECT_FALSE (e.listenOnCut);
    // The 0.3 Hz step is inside the frequency tolerance, so the audition stays at 3000 although
    // the gain change from 3 to 5 is large enough to count.
    e.setBand (1, true, EqBandShape::tl, 3000.3f, 5, 1); // gain only: no retarget
    EXPECT_EQ (e.listenTargetFrequency, 3000.0f);
    e.setBand (2, false, EqBandShape::pk, 8000, 3, 1); // disabled: no retarget
    EXPECT_EQ (e.listenTargetFrequency, 3000.0f);
}

TEST (EqEngineSetters, CutSlopesLayoutAndMeasuredResponse)
{
    EqEngine unprepared;
    // Before prepare the request is dropped: the low cut stays off at 20 Hz instead of moving to
    // 300.
    unprepared.setCut (true, 24, true, 300);
    EXPECT_FALSE (unprepared.loCut.enabled);
    EXPECT_EQ (unprepared.loCut.frequency, 20.0f);

    struct Case { int slope; int sections; bool first; };
    // A second-order section is worth 12 dB per octave and the first-order one 6, so 18 is one
    // section plus the first-order part. Slope 128 does not divide evenly and gets eleven
    // sections, nominally 132.
    const Case cases[] = { { 6, 0, true }, { 12, 1, false }, { 18, 1, true }, { 24, 2, false },
                           { 36, 3, false }, { 48, 4, false }, { 96, 8, false }, { 128, 11, false } };
    const double sr = 48000;
    for (const auto& c : cases)
    {
        for (bool low : { true, false })
        {
            EqEngine e;
            prepareEngine (e, sr, 4096, 2);
            const double fc = low ? 400 : 3000;
            e.setCut (low, c.slope, true, (float) fc);
            const auto i = low ? 0u : 1u;
            EXPECT_EQ (e.cutSectionCount[i], 0) << "applied only at the block start";
            e.applySetterChanges();
            EXPECT_EQ (e.cutSectionCount[i], c.sections) << c.slope;
            EXPECT_EQ (e.cutFirstOrderUsed[i], c.first) << c.slope;
            EXPECT_TRUE (e.kernelDirty);

            // Measured steady-state response against the analog prototype (first-order part exact only
            // at DC and Nyquist, so compare where the cut is above -20 dB and fc is low).
            for (double f : { fc / 2, fc, fc * 2 })
            {
                const double proto = analogCut (low, c.sections, c.first, f, fc);
                // Each section is 3.01 dB down at fc, so slope 96 is compared there at -24.1 dB,
                // while slope 128 at -33.1 dB is skipped.
                if (dB (proto) < -30)
                    continue;
                juce::AudioBuffer<float> buf (2, 4096);
                double measured = 0;
                for (int rep = 0; rep < 3; ++rep)
                {
                    // The offset continues the sine's phase from block to block, so the filter
                    // sees one unbroken tone. Each repetition overwrites the measurement, leaving
                    // the third block, when the start-up transient has had two blocks to die away.
                    fillSine (buf, 0, f, sr, 0.5, rep * 4096L);
                    fillSine (buf, 1, f, sr, 0.5, rep * 4096L);
                    e.processCuts (buf);
                    measured = std::abs (tone (buf.getReadPointer (1), 4096, f, sr, rep * 4096L)) / 0.5;
                }
                EXPECT_NEAR (dB (measured), dB (proto), c.first ? 0.25 : 0.1) << "slope " << c.slope << " f " << f << (low ? " low" : " high");
            }

            e.setCut (low, c.slope, false, (float) fc);
            e.applySetterChanges();
            EXPECT_EQ (e.cutSectionCount[i], 0);
            EXPECT_FALSE (e.cutFirstOrderUsed[i]);
        }
    }
}

TEST (EqEngineSetters, TurningACutOnResetsItsStateMovingKeepsIt)
{
    const uint32_t seed = 77;
    SCOPED_TRACE ("noise seed " + std::to_string (seed));
    const auto input = noise (512, seed);
    // Noise fills the filter memory, then a silent block is processed. Its output can only come
    // from state that survived the change in between, and its peak is returned.
    auto ringAfter = [&] (bool reenable)
    {
        EqEngine e;
        prepareEngine (e, 48000, 512, 2);
        e.setCut (true, 48, true, 200);
        e.applySetterChanges();
        juce::AudioBuffer<float> buf (2, 512);
        for (int c = 0; c < 2; ++c)
            buf.copyFrom (c, 0, input.data(), 512);
        e.processCuts (buf);
        if (reenable)
        {
            // The off setting is applied by itself so that the engine really passes through a
            // disabled cut. The shared call further down applies the switch back on.
            e.setCut (true, 48, false, 200);
            e.applySetterChanges();
            e.setCut (true, 48, true, 200);
        }
        else
        {
            e.setCut (true, 48, true, 260);
        }
        e.applySetterChanges();
        buf.clear();
        e.processCuts (buf);
        return buf.getMagnitude (0, 512);
    };
    // Exact equality is meant: cleared state and silent input leave nothing to ring.
    EXPECT_EQ (ringAfter (true), 0.0f);
    EXPECT_GT (ringAfter (false), 1e-3f);
}

TEST (EqEngineSetters, CutMovesRetargetTheAuditionByFocus)
{
    struct Case { int focus; bool low; bool retarget; };
    // With focus -3 the high cut moves the audition and the low cut does not; with focus 0 the
    // high cut leaves it alone. The last cut frequency is recorded in every row, whether or not
    // the audition follows.
    const Case cases[] = { { -1, true, true }, { -2, true, true }, { -3, true, false }, { -3, false, true }, { 0, false, false } };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, 48000, 512, 2);
        e.listenFocus = c.focus;
        e.listenTargetFrequency = 1000;
        e.setCut (c.low, 12, true, 90);
        EXPECT_EQ (e.lastCutFrequency, 90.0f);
        EXPECT_EQ (e.listenTargetFrequency, c.retarget ? 90.0f : 1000.0f) << c.focus;
        EXPECT_EQ (e.listenOnCut, c.retarget);
    }

    // Before the audition runs, a retarget tunes the band-pass at the block start.
    EqEngine e;
    prepareEngine (e, 48000, 512, 2);
    e.setListenTarget (true, false, 30000);
    EXPECT_EQ (e.listenFrequency, 1000.0f);
    e.applySetterChanges();
    // The requested frequency is kept as given; only the filter's cutoff is limited, here to 23520
    // Hz.
    EXPECT_EQ (e.listenFrequency, 30000.0f);
    EXPECT_EQ (e.listenSections, 1);
    EXPECT_NEAR (e.listenFilter[0].getCutoffFrequency(), 0.49f * 48000, 1e-2); // held at 0.49 x rate
    EXPECT_NEAR (e.listenFilter[0].getResonance(), 0.35f, 1e-6);
    e.setListenTarget (false, true, 5);
    e.applySetterChanges();
    EXPECT_EQ (e.listenSections, 2);
    EXPECT_NEAR (e.listenFilter[1].getCutoffFrequency(), 20.0f, 1e-4);
    EXPECT_NEAR (e.listenFilter[1].getResonance(), 0.85f, 1e-6);
}

TEST (EqEnginePrepare, HelperDecisionTable)
{
    struct Case { const char* env; int mode; bool on; const char* reason; };
    // When the variable is set it overrides the mode, as "1" against mode 2 and "0" against mode 1
    // show. Without it the mode decides, and an unknown mode such as 7 falls back to auto.
    const Case cases[] = {
        { nullptr, 0, true, "auto: ON" }, { nullptr, 1, true, "setting ON" }, { nullptr, 2, false, "setting OFF" },
        { nullptr, 7, true, "auto: ON" }, { "1", 2, true, "env" },            { "0", 1, false, "env" },
        { "", 0, false, "env" },          { "3", 0, true, "env" },
    };
    // One engine serves all rows, so a row that ends with the helper off also proves that prepare
    // stops a thread left running by an earlier row.
    EqEngine e;
    for (const auto& c : cases)
    {
        // The guard has to be in place before prepare, which is where the decision is made.
        EnvGuard env ("KESTAL_EQPAR", c.env);
        e.eqThreadsMode = c.mode;
        e.prepare ({ 48000, 256, 2 });
        EXPECT_EQ (e.helperClient.enabled.load(), c.on) << c.reason;
        EXPECT_STREQ (e.helperDecision.load(), c.reason);
        EXPECT_EQ (e.helperClient.helper, &e.helper);
        EXPECT_STREQ (e.helperClient.name, "eq");
        EXPECT_EQ (e.helper.isThreadRunning(), c.on) << c.reason;
        // The period is checked only while the helper is on: 256 samples at 48 kHz last 5.333 ms.
        EXPECT_NEAR (e.helper.blockPeriodMs.load(), c.on ? 256 * 1000.0 / 48000 : e.helper.blockPeriodMs.load(), 1e-9);
    }
}

TEST (EqEnginePrepare, BuffersKernelAndLatencyPerModel)
{
    EqEngine e;
    prepareEngine (e, 48000, 512, 2);
    EXPECT_TRUE (e.cutsPrepared);
    EXPECT_TRUE (e.oversamplerReady);
    EXPECT_TRUE (e.firstBlock);
    EXPECT_FALSE (e.kernelLive);
    EXPECT_FALSE (e.kernelDirty);
    EXPECT_EQ (e.preparedBlockSize.load(), 512);
    EXPECT_EQ (e.fusionAlign[0].size(), 2304u);
    EXPECT_EQ (e.fusionTaps.size(), 511u);
    ASSERT_EQ (e.linearKernel.size(), 2048u);
    // A flat response gives a kernel with its unit peak at the centre, index 1024 of 2048, which
    // equals the latency expected for model 4 below.
    EXPECT_NEAR (e.linearKernel[1024], 1.0f, 1e-5f); // default bands are flat
    EXPECT_EQ (e.oversampler.getLatencyInSamples(), 59.5f);
    // The three partial instances run with N = 4096, 2048 and 1024 at every rate.
    EXPECT_EQ (e.partialLive[0].getLatencySamples(), 3072);
    // The latency is three quarters of N: 3072, 1536 and 768.
    EXPECT_EQ (e.partialLive[1].getLatencySamples(), 1536);
    EXPECT_EQ (e.partialLive[2].getLatencySamples(), 768);
    EqEngine slow;
    prepareEngine (slow, 22050, 128, 1);
    EXPECT_EQ (slow.partialLive[0].getLatencySamples(), 3072);
    EXPECT_EQ (slow.partialLive[2].getLatencySamples(), 768);

    struct Case { int model; bool hq; int shape; int latency; };
    // In models 0 to 3, HQ or a cascaded shape brings in the oversampler's 59.5 samples, reported
    // as 59. The later models report a fixed figure, so HQ and pk24 add nothing to model 4. The
    // 3327 of models 11 and 12 equals 3072 plus 255, the centre of the 511 fusion taps.
    const Case cases[] = {
        { 0, false, EqBandShape::pk, 0 },    { 1, false, EqBandShape::hs, 0 },   { 2, true, EqBandShape::pk, 59 },
        { 3, false, EqBandShape::pk24, 59 }, { 0, false, EqBandShape::tl, 59 },  { 4, true, EqBandShape::pk24, 1024 },
        { 5, false, 0, 3072 }, { 8, false, 0, 3072 }, { 6, false, 0, 1536 }, { 9, false, 0, 1536 },
        { 7, false, 0, 768 },  { 10, false, 0, 768 }, { 11, false, 0, 3327 }, { 12, true, 0, 3327 },
    };
    for (const auto& c : cases)
    {
        // The fields are changed without another prepare, so the latency has to follow from the
        // current settings at the time of the call.
        e.model = c.model;
        e.hqActive = c.hq;
        e.bands[2].shape = c.shape;
        EXPECT_EQ (e.getLatencySamples(), c.latency) << "model " << c.model;
    }
    // A disabled cascade band adds nothing.
    e.model = 0;
    e.hqActive = false;
    e.bands[2].enabled = false;
    EXPECT_EQ (e.getLatencySamples(), 0);
}
