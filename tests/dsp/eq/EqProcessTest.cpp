#include "EqTestHelpers.h"

#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

using namespace eqtest;

namespace
{
constexpr double sr = 48000;

std::vector<float> runStream (EqEngine& e, const std::vector<float>& x, int block, int channels = 2)
{
    std::vector<float> y;
    juce::AudioBuffer<float> buf (channels, block);
    for (size_t pos = 0; pos + (size_t) block <= x.size(); pos += (size_t) block)
    {
        for (int c = 0; c < channels; ++c)
            buf.copyFrom (c, 0, x.data() + pos, block);
        e.process (buf);
        y.insert (y.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
    }
    return y;
}

// Delay of a stream against its input, from the phase of a tone with whole periods per block.
double toneDelay (EqEngine& e, double expected)
{
    const int block = 4096;
    const double f = 85 * sr / block;
    std::vector<float> x ((size_t) block * 4);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.05 * std::sin (2 * pi * f * (double) i / sr));
    const auto y = runStream (e, x, block);
    const auto g = tone (y.data() + 3 * block, block, f, sr, 3L * block);
    double delay = -std::arg (g) / (2 * pi * f / sr);
    while (delay < expected - sr / f / 2)
        delay += sr / f;
    while (delay > expected + sr / f / 2)
        delay -= sr / f;
    return delay;
}
} // namespace

// Every model: the measured delay equals the reported latency (the 4x stage's extra half sample aside).
TEST (EqProcess, MeasuredDelayEqualsReportedLatencyForEveryModel)
{
    struct Case { int model; bool hq; int reported; double measured; };
    const Case cases[] = {
        { 0, false, 0, 0 },     { 1, false, 0, 0 },     { 2, false, 0, 0 },     { 3, false, 0, 0 },
        { 0, true, 59, 59.5 },  { 1, true, 59, 59.5 },  { 2, true, 59, 59.5 },  { 3, true, 59, 59.5 },
        { 4, false, 1024, 1024 }, { 5, false, 3072, 3072 }, { 6, false, 1536, 1536 }, { 7, false, 768, 768 },
        { 8, false, 3072, 3072 }, { 9, false, 1536, 1536 }, { 10, false, 768, 768 }, { 11, false, 3327, 3327 },
        { 12, false, 3327, 3327 },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, 4096, 2);
        e.model = c.model;
        e.hqActive = c.hq;
        EXPECT_EQ (e.getLatencySamples(), c.reported) << "model " << c.model;
        if (c.model >= EqModel::partialS1)
        {
            // Impulse well after the partial instances' start ramp.
            std::vector<float> x (4096 * 3, 0.0f);
            x[1000] = 0.5f;
            const auto y = runStream (e, x, 4096);
            int peak = 0;
            for (int i = 0; i < (int) y.size(); ++i)
                if (std::abs (y[(size_t) i]) > std::abs (y[(size_t) peak]))
                    peak = i;
            EXPECT_EQ (peak - 1000, c.reported) << "model " << c.model;
        }
        else
        {
            // (the first-order antiderivative drive of AN SOFT / AN EDGE adds mu / 2 of a sample)
            EXPECT_NEAR (toneDelay (e, c.measured), c.measured, 0.03) << "model " << c.model << " hq " << c.hq;
        }
    }
}

TEST (EqProcess, BypassPassesInputDelayedAndClearsStatesOnce)
{
    for (int model : { EqModel::natural, EqModel::linear, EqModel::partialS3, EqModel::partialF })
    {
        EqEngine e;
        prepareEngine (e, sr, 512, 2);
        e.model = model;
        e.pendingBands[0] = { 1000, 9, 1, true, EqBandShape::pk };
        e.bandsPending = true;
        const int L = e.getLatencySamples();
        const auto x = noise (512 * 24, 21, 0.3f);
        juce::AudioBuffer<float> buf (2, 512);
        std::vector<float> y;
        for (int b = 0; b < 24; ++b)
        {
            if (b == 8)
                e.active = false;
            if (b == 10)
            {
                EXPECT_TRUE (e.idleResetDone);
                e.bandState[0][0] = 0.5; // must stay: the clear ran once
            }
            buf.copyFrom (0, 0, x.data() + b * 512, 512);
            buf.copyFrom (1, 0, x.data() + b * 512, 512);
            e.process (buf);
            y.insert (y.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        EXPECT_EQ (e.bandState[0][0], 0.5);
        EXPECT_FALSE (e.listenValid);
        // From the first idle block on (once the 10 ms fade is over) the output is the input delayed by L.
        const int from = 10 * 512 + std::max (L, 0);
        for (int i = from; i < 24 * 512; ++i)
            ASSERT_NEAR (y[(size_t) i], x[(size_t) (i - L)], 1e-6f) << "model " << model << " i " << i;
        for (auto& h : e.linearHistory)
            for (float v : h)
                ASSERT_EQ (v, 0.0f);
    }
}

// Coming back from bypass, and from being out of the chain: the output is the input delayed by the
// latency throughout (flat bands: the dry and the refilled paths are the same signal), so nothing from
// before the pause plays and no hole opens while the paths refill.
TEST (EqProcess, ReactivationPlaysTheDelayedInputWithoutOldAudioOrGap)
{
    struct Case { int model; bool hq; bool outOfChain; };
    const Case cases[] = {
        { EqModel::natural, false, false }, { EqModel::linear, false, false }, { EqModel::partialS1, false, false },
        { EqModel::partialS3L, false, false }, { EqModel::partialF, false, false }, { EqModel::partialFL, false, false },
        { EqModel::linear, false, true }, { EqModel::partialF, false, true },
    };
    for (const auto& c : cases)
    {
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << "model " << c.model << (c.outOfChain ? " out of the chain" : " bypassed")
                                             << ", block " << block);
            EqEngine e;
            prepareEngine (e, sr, 512, 2);
            e.model = c.model;
            e.hqActive = c.hq;
            const int L = e.getLatencySamples();
            // Old audio (noise) for 1 s, off at 0.5 s, 1 s of silence, then new audio (another noise).
            const int total = (int) sr * 4;
            auto x = noise ((size_t) total, 7, 0.3f);
            std::fill (x.begin() + (int) sr, x.begin() + 2 * (int) sr, 0.0f);
            juce::AudioBuffer<float> buf (2, block);
            std::vector<float> y;
            std::vector<bool> outside; // the unit was out of the chain: the chain passes the input as it is
            for (int pos = 0; pos + block <= total; pos += block)
            {
                if (pos >= (int) sr / 2)
                    e.active = pos >= (int) (2.5 * sr); // back on half a second into the new audio
                buf.copyFrom (0, 0, x.data() + pos, block);
                buf.copyFrom (1, 0, x.data() + pos, block);
                const bool out = c.outOfChain && ! e.active && pos >= (int) sr / 2 + 16 * block;
                if (out)
                    e.followInputWhileOff (buf); // its run-on over, the unit is not processed
                else
                    e.process (buf);
                y.insert (y.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
                outside.insert (outside.end(), (size_t) block, out);
            }
            // From the start of the new audio on: the input delayed by L (PARTIAL resynthesis without
            // nodes adds nothing), or undelayed while the unit was out of the chain.
            const float tolerance = 2.0e-4f;
            float worst = 0.0f;
            for (int i = 2 * (int) sr; i < (int) y.size(); ++i)
                worst = std::max (worst, std::abs (y[(size_t) i] - x[(size_t) (outside[(size_t) i] ? i : i - L)]));
            EXPECT_LT (worst, tolerance);
        }
    }
}

TEST (EqProcess, ModelChangeMutesAndFadesIn)
{
    struct Case { int to; int silent; int fade; };
    const Case cases[] = { { EqModel::partialS1, 3072 + 1920, 3072 }, { EqModel::natural, 0, 2880 } };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, 512, 2);
        e.model = c.to == EqModel::natural ? EqModel::digital : EqModel::natural;
        juce::AudioBuffer<float> buf (2, 512);
        std::vector<float> y;
        int fadeInStart = -1;
        for (int b = 0; b < 40; ++b)
        {
            if (b == 4)
            {
                e.requestedModel = c.to;
                e.modelChanged = true;
            }
            const int phaseBefore = e.transitionPhase;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buf.setSample (ch, i, 0.5f);
            e.process (buf);
            if (phaseBefore == 2)
                fadeInStart = b * 512;
            y.insert (y.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        ASSERT_EQ (fadeInStart, 5 * 512);
        EXPECT_EQ (e.model, c.to);
        for (int i = 0; i < c.silent; ++i)
            ASSERT_EQ (y[(size_t) (fadeInStart + i)], 0.0f) << i;
        // Then a smoothstep over the fade length (the fade-in block's own ramp multiplies the first block).
        for (int j = 0; j < c.fade; j += 97)
        {
            const int i = fadeInStart + c.silent + j;
            const float x = (float) j / (float) c.fade;
            float want = 0.5f * x * x * (3 - 2 * x);
            if (i < fadeInStart + 512)
                want *= (float) (i - fadeInStart) / 511.0f;
            ASSERT_NEAR (y[(size_t) i], want, 2e-3f) << "to " << c.to << " j " << j;
        }
        EXPECT_NEAR (y[(size_t) (fadeInStart + c.silent + c.fade + 10)], 0.5f, 2e-3f);
    }
}

TEST (EqProcess, GlidesEndExactlyAtTargetAndStructureChangesUseTransitions)
{
    EqEngine e;
    prepareEngine (e, sr, 256, 2);
    e.setBand (0, true, EqBandShape::pk, 100, 6, 1);
    juce::AudioBuffer<float> buf (2, 256);
    buf.clear();
    e.process (buf);
    EXPECT_EQ (e.bands[0].frequency, 100.0f);

    // Frequency only: a glide, no transition, ending exactly on the target.
    e.setBand (0, true, EqBandShape::pk, 20, 6, 1);
    for (int b = 0; b < 200 && e.bands[0].frequency != 20.0f; ++b)
    {
        e.process (buf);
        EXPECT_EQ (e.transitionPhase, 0);
    }
    EXPECT_EQ (e.bands[0].frequency, 20.0f);
    const auto want = designEqBandSection (e.bands[0], e.model, sr);
    EXPECT_NEAR (coeffMag (e.bandCoeffs[0], 20, sr), eqBiquadMagnitude (want, 20, sr), 1e-12);
    EXPECT_NEAR (dB (coeffMag (e.bandCoeffs[0], 20, sr)), 6.0, 1e-9);

    // A shape change under NATURAL: one block fading out, then one fading in with the new shape.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buf.setSample (ch, i, 0.25f);
    e.process (buf);
    e.setBand (0, true, EqBandShape::pk24, 20, 6, 1);
    e.process (buf);
    EXPECT_EQ (e.bands[0].shape, EqBandShape::pk) << "kept until the fade-out block ends";
    EXPECT_EQ (e.transitionPhase, 2);
    EXPECT_NEAR (buf.getSample (0, 255), 0.0f, 1e-7f);
    e.process (buf);
    EXPECT_EQ (e.bands[0].shape, EqBandShape::pk24);
    EXPECT_EQ (e.transitionPhase, 0);
    EXPECT_EQ (e.getLatencySamples(), 59);
}

TEST (EqProcess, NoAllocationInSteadyState)
{
    struct Case { int model; bool hq; float weight; };
    const Case cases[] = { { EqModel::natural, false, 0 }, { EqModel::anEdge, true, 0.5f }, { EqModel::linear, false, 0 },
                           { EqModel::linear, false, 0.5f }, { EqModel::partialS2, false, 0 }, { EqModel::partialF, false, 0.5f } };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, 512, 2);
        e.model = c.model;
        e.hqActive = c.hq;
        e.listenEnabled = true;
        e.setBand (0, true, EqBandShape::pk, 1000, 6, 1);
        e.setBand (3, true, EqBandShape::pk24, 3000, -4, 1);
        e.setCut (true, 24, true, 40);
        e.bandWeight[3] = c.weight;
        e.bandMsMask = 8;
        const auto x = noise (512 * 10, 8, 0.2f);
        juce::AudioBuffer<float> buf (2, 512);
        auto block = [&] (int b)
        {
            buf.copyFrom (0, 0, x.data() + b * 512, 512);
            buf.copyFrom (1, 0, x.data() + b * 512, 512);
            e.process (buf);
        };
        for (int b = 0; b < 6; ++b)
            block (b);
        kestal::test::AllocationProbe probe;
        for (int b = 6; b < 10; ++b)
            block (b);
        EXPECT_EQ (probe.count(), 0u) << "model " << c.model;
    }
}

TEST (EqProcess, SingleSampleBlocksAndBandScaleThroughProcess)
{
    // n = 1: a fade-out block outputs silence, a fade-in block passes its sample.
    EqEngine e;
    prepareEngine (e, sr, 64, 2);
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 0.5f);
    one.setSample (1, 0, 0.5f);
    e.process (one);
    e.hqRequested = true;
    e.hqChanged = true;
    one.setSample (0, 0, 0.5f);
    e.process (one);
    EXPECT_EQ (one.getSample (0, 0), 0.0f);
    EXPECT_TRUE (e.hqActive);

    // A +6 dB PK at 1 kHz in NATURAL raises a 1 kHz tone by 6 dB.
    EqEngine f;
    prepareEngine (f, sr, 4800, 2);
    f.setBand (0, true, EqBandShape::pk, 1000, 6, 1);
    for (int b = 1; b < 5; ++b)
        f.setBand (b, false, EqBandShape::pk, 1000, 0, 1);
    juce::AudioBuffer<float> buf (2, 4800);
    double gain = 0;
    for (int rep = 0; rep < 4; ++rep)
    {
        fillSine (buf, 0, 1000, sr, 0.25, rep * 4800L);
        fillSine (buf, 1, 1000, sr, 0.25, rep * 4800L);
        f.process (buf);
        gain = std::abs (tone (buf.getReadPointer (0), 4800, 1000, sr, rep * 4800L)) / 0.25;
    }
    EXPECT_NEAR (dB (gain), 6.0, 0.01);
}
