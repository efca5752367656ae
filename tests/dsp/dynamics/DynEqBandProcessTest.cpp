#include "dsp/dynamics/DynEqBand.h"
#include "dsp/dynamics/DynEqTestUtil.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <random>

using namespace dynEqTest;

namespace
{
// Runs process() over a whole signal in blocks of the given sizes (cycled); calls hook(blockIndex)
// before each block.
void runProcess (DynEqBand& band, juce::AudioBuffer<float>& signal, const std::vector<int>& blockSizes,
                 const std::function<void (int)>& hook = {})
{
    int pos = 0, index = 0;
    while (pos < signal.getNumSamples())
    {
        const int n = std::min (blockSizes[(size_t) index % blockSizes.size()], signal.getNumSamples() - pos);
        if (hook)
            hook (index);
        float* channels[2] = { signal.getWritePointer (0) + pos,
                               signal.getWritePointer (signal.getNumChannels() > 1 ? 1 : 0) + pos };
        juce::AudioBuffer<float> view (channels, signal.getNumChannels(), n);
        band.process (view);
        pos += n;
        ++index;
    }
}

juce::AudioBuffer<float> noise (int channels, int length, unsigned seed, float sigma)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, sigma);
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

int peakIndex (const float* x, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

struct LatencyCase
{
    double rate;
    int mode;
    int phase;
    bool hq;
    bool oversampled;
    int linExtra;
};

const LatencyCase latencyCases[] = {
    { 48000.0, DynEqModePeak, DynEqPhaseNat, false, false, 0 },
    { 48000.0, DynEqModePeak, DynEqPhaseLin, false, false, 256 },
    { 48000.0, DynEqModePeak48, DynEqPhaseLin, false, false, 256 },
    { 48000.0, DynEqModeHiShelf, DynEqPhaseLin, false, false, 0 },     // shelves have no LIN path
    { 48000.0, DynEqModeSpAdapt, DynEqPhaseLin, false, false, 0 },
    { 48000.0, DynEqModePeak, DynEqPhaseNat, true, true, 0 },
    { 48000.0, DynEqModePeak24, DynEqPhaseLin, true, true, 128 },
    { 44100.0, DynEqModePeak, DynEqPhaseMin, true, true, 0 },
    { 96000.0, DynEqModePeak, DynEqPhaseLin, true, false, 256 },      // HQ is inert at 96 kHz
};

int oversamplerLatency (double rate)
{
    using OS = juce::dsp::Oversampling<float>;
    OS os (2, 1, OS::filterHalfBandFIREquiripple, true, true);
    os.initProcessing (512);
    juce::ignoreUnused (rate);
    return (int) os.getLatencyInSamples();
}
} // namespace

// ---- latency and the off path -------------------------------------------------------------------

TEST (DynEqBandProcess, OffPassesTheInputDelayedByTheReportedLatency)
{
    for (const auto& c : latencyCases)
    {
        DynEqBand band;
        band.mode = c.mode;
        band.phase = c.phase;
        band.hq = c.hq;
        band.enabled = false;
        band.prepare (spec (c.rate, 256));
        const int expected = (c.oversampled ? oversamplerLatency (c.rate) : 0) + c.linExtra;
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " mode " << c.mode << " phase " << c.phase << " hq " << c.hq);
        EXPECT_EQ (band.getLatencySamples(), expected);

        const auto in = noise (2, 4000, 7u, 0.5f);
        auto out = in;
        runProcess (band, out, { 256, 77, 1 });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4000; ++i)
                ASSERT_EQ (out.getSample (ch, i), i < expected ? 0.0f : in.getSample (ch, i - expected))
                    << "seed 7, channel " << ch << " sample " << i;
        EXPECT_FALSE (band.deltaReady);
    }
}

TEST (DynEqBandProcess, IdleImpulseDelayEqualsTheReportedLatency)
{
    for (const auto& c : latencyCases)
    {
        // A mono block (the unit on a mono bus) takes the same path on its one channel.
        {
            DynEqBand mono;
            mono.mode = c.mode;
            mono.phase = c.phase;
            mono.hq = c.hq;
            mono.thresholdDb = 0.0f;
            mono.prepare (spec (c.rate, 256, 1));
            juce::AudioBuffer<float> sig (1, 4096);
            sig.clear();
            sig.setSample (0, 1000, 0.01f);
            runProcess (mono, sig, { 256 });
            EXPECT_EQ (peakIndex (sig.getReadPointer (0), 4096) - 1000, mono.getLatencySamples());
        }

        DynEqBand band;
        band.mode = c.mode;
        band.phase = c.phase;
        band.hq = c.hq;
        band.thresholdDb = 0.0f;
        band.prepare (spec (c.rate, 256));
        juce::AudioBuffer<float> sig (2, 4096);
        sig.clear();
        sig.setSample (0, 1000, 0.01f);
        sig.setSample (1, 1000, 0.01f);
        runProcess (band, sig, { 256 });
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " mode " << c.mode << " phase " << c.phase << " hq " << c.hq);
        const int latency = band.getLatencySamples();
        EXPECT_EQ (peakIndex (sig.getReadPointer (0), 4096) - 1000, latency);
        EXPECT_EQ (peakIndex (sig.getReadPointer (1), 4096) - 1000, latency);
        if (! c.oversampled && c.mode == DynEqModePeak)
        {
            EXPECT_EQ (sig.getSample (0, 1000 + latency), 0.01f) << "an idle PEAK returns its input exactly";
        }
    }
}

TEST (DynEqBandProcess, SwitchingOffFadesOver12msThenClearsTheStateOnce)
{
    const double rate = 48000.0;
    const int block = 48;
    for (int phase : { (int) DynEqPhaseNat, (int) DynEqPhaseLin })
    {
        DynEqBand band;
        band.mode = DynEqModePeak;
        band.phase = phase;
        band.thresholdDb = -30.0f;
        band.ratio = 10.0f;
        band.prepare (spec (rate, block));

        const int onLength = 9600, total = 9600 + 2400;
        juce::AudioBuffer<float> in (2, total);
        double ph = 0.0;
        fillSine (in, 0, total, 7000.0, rate, 0.5f, ph);
        auto out = in;
        const int latency = band.getLatencySamples();
        runProcess (band, out, { block }, [&] (int index) { if (index * block == onLength) band.enabled = false; });

        SCOPED_TRACE (testing::Message() << "phase " << phase);
        // Before the switch the tone is reduced; 12 ms (576 samples) after it the output is the
        // delayed input; halfway the fade is halfway.
        auto reductionAt = [&] (int i)
        {
            return (double) std::abs (out.getSample (0, i) - in.getSample (0, i - latency));
        };
        double before = 0.0, middle = 0.0, after = 0.0;
        for (int i = 0; i < 96; ++i)
        {
            before = std::max (before, reductionAt (onLength - 96 + i));
            middle = std::max (middle, reductionAt (onLength + 288 - 48 + i));
        }
        for (int i = onLength + 576; i < total; ++i)
            after = std::max (after, reductionAt (i));
        EXPECT_GT (before, 0.2);
        EXPECT_GT (middle, 0.25 * before);
        EXPECT_LT (middle, 0.75 * before);
        EXPECT_LT (after, 1e-4);
        EXPECT_LT (band.enableFade, 1e-4f);

        // The state was cleared once when the band went off...
        EXPECT_TRUE (band.resetDone);
        EXPECT_EQ (band.linkedGain, 1.0f);
        EXPECT_EQ (band.linkedEnv, 0.0f);
        EXPECT_EQ (band.grDb.load(), 0.0f);
        // ...and is not touched again while it stays off.
        band.linkedEnv = 0.25f;
        juce::AudioBuffer<float> more (2, block);
        more.clear();
        band.process (more);
        EXPECT_EQ (band.linkedEnv, 0.25f);

        // Switching on again fades in over 12 ms from a detector at rest.
        band.enabled = true;
        band.process (more);
        EXPECT_FALSE (band.resetDone);
        EXPECT_NEAR (band.enableFade, (float) block / 576.0f, 1e-6f);
    }
}

// In LIN phase a peak shape delays the band by 256 samples and the shelves do not: a request that moves
// the delay is faded like a phase change (one block out in the old shape, one block in the new), and
// coming back to the peak shape after silence replays nothing from before.
TEST (DynEqBandProcess, ShapeChangeThatMovesTheDelayIsFadedAndReplaysNothing)
{
    const double rate = 48000.0;
    const int block = 64;
    for (const int other : { (int) DynEqModeHiShelf, (int) DynEqModeLoShelf, (int) DynEqModeSpAdapt })
    {
        SCOPED_TRACE (testing::Message() << "PEAK and mode " << other);
        DynEqBand band;
        band.mode = DynEqModePeak;
        band.phase = DynEqPhaseLin;
        band.thresholdDb = 0.0f; // no reduction: the band passes its input at its delay
        band.prepare (spec (rate, block));
        ASSERT_EQ (band.getLatencySamples(), 256);

        // Noise for 9600 samples, then silence; the shape changes at block 75 and back at block 225.
        const int total = 19200, changeBlock = 75, backBlock = 225;
        auto in = noise (2, total, 11, 0.1f);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (in.getWritePointer (c) + 9600, total - 9600);
        auto out = in;
        runProcess (band, out, { block }, [&] (int index) {
            if (index == changeBlock)
                band.requestedMode = other;
            if (index == backBlock)
                band.requestedMode = DynEqModePeak;
        });

        const int a = changeBlock * block, b = a + block;
        float worst = 0.0f;
        for (int i = 512; i < a + 2 * block + 512; ++i)
        {
            const float r = (float) ((i - a) % block) / (float) (block - 1);
            float expected;
            if (i < a)
                expected = in.getSample (0, i - 256);                   // PEAK, delayed
            else if (i < b)
                expected = (1.0f - r) * in.getSample (0, i - 256);      // fade-out block, still PEAK
            else if (i < b + block)
                expected = r * in.getSample (0, i);                     // fade-in block, new shape
            else
                expected = in.getSample (0, i);
            worst = std::max (worst, std::abs (out.getSample (0, i) - expected));
        }
        if (other != DynEqModeSpAdapt) // (the adaptive bank is not an exact pass at rest)
        {
            EXPECT_LT (worst, 2.0e-3f);
        }

        // The output at the block where the fade-out starts is still the old, delayed signal.
        EXPECT_NEAR (out.getSample (0, a), in.getSample (0, a - 256), 1.0e-3f);

        // Nothing of the noise after the silence has run through, in particular not at the way back.
        float tail = 0.0f;
        for (int i = 9600 + 4800; i < total; ++i)
            tail = std::max ({ tail, std::abs (out.getSample (0, i)), std::abs (out.getSample (1, i)) });
        EXPECT_LT (tail, 1.0e-6f);
        EXPECT_EQ (band.getLatencySamples(), 256);
    }
}

// A band switched off and on again in LIN phase: the linear-phase history follows the input while off,
// so the band comes back with neither old audio nor a hole.
TEST (DynEqBandProcess, LinearPhaseBandComesBackWithoutOldAudioOrHole)
{
    const double rate = 48000.0;
    const int block = 64;
    DynEqBand band;
    band.mode = DynEqModePeak;
    band.phase = DynEqPhaseLin;
    band.thresholdDb = 0.0f;
    band.prepare (spec (rate, block));
    const int total = 24000;
    auto in = noise (2, total, 5, 0.1f);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clear (in.getWritePointer (c) + 4800, 9600); // silence 4800 .. 14400
    auto out = in;
    runProcess (band, out, { block }, [&] (int index) { band.enabled = ! (index >= 50 && index < 250); });
    // Passing at rest, on or off, the band's output is its input delayed by 256 samples throughout.
    float worst = 0.0f;
    for (int i = 256; i < total; ++i)
        worst = std::max (worst, std::abs (out.getSample (0, i) - in.getSample (0, i - 256)));
    EXPECT_LT (worst, 1.0e-5f);
}

// ---- phase and HQ changes -----------------------------------------------------------------------

TEST (DynEqBandProcess, PhaseChangeFadesOutAndInOverTwoBlocksAndMovesTheLatency)
{
    const double rate = 48000.0;
    const int block = 512;
    DynEqBand band;
    band.mode = DynEqModePeak;
    band.thresholdDb = 0.0f;
    band.prepare (spec (rate, block));

    const auto in = noise (2, block * 6, 21u, 0.01f);
    auto out = in;
    runProcess (band, out, { block }, [&] (int index)
    {
        if (index == 2)
        {
            band.phase = DynEqPhaseLin;
            band.phaseChangePending = true;
        }
    });
    EXPECT_EQ (band.getLatencySamples(), 256);
    EXPECT_EQ (band.activePhase, (int) DynEqPhaseLin);
    EXPECT_FALSE (band.phaseChangePending);
    EXPECT_EQ (band.changeStage, 0);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < block; ++i)
        {
            const float r = (float) i / (float) (block - 1);
            const int a = 2 * block + i, b = 3 * block + i, c = 4 * block + i;
            // Block 2: the old (idle NAT, exact) path faded to silence.
            ASSERT_NEAR (out.getSample (ch, a), in.getSample (ch, a) * (1.0f - r), 1e-7f) << i;
            // Block 3: the new path (LIN, 256 samples) faded in. It continues from the input it was
            // given while the old path ran, so it holds no hole of zeros.
            ASSERT_NEAR (out.getSample (ch, b), in.getSample (ch, b - 256) * r, 1e-7f) << i;
            // Block 4 on: the input delayed by the new latency.
            ASSERT_EQ (out.getSample (ch, c), in.getSample (ch, c - 256)) << i;
        }
    }
}

// A phase change that keeps the shape keeps the band's reduction: the new path fades in already
// reduced, as a band in that phase from the start (the reference) is, not from no reduction.
TEST (DynEqBandProcess, PhaseChangeCarriesTheBandReductionOver)
{
    const double rate = 48000.0;
    const int block = 512, changeBlock = 8;
    const int total = block * 12;
    juce::AudioBuffer<float> in (2, total);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            in.setSample (c, i, 0.3f * (float) std::sin (2.0 * pi * 1000.0 * i / rate + 0.5 * c));

    const auto render = [&] (int firstPhase, bool change)
    {
        DynEqBand band;
        band.mode = DynEqModePeak;
        band.phase = firstPhase;
        band.freqHz = 1000.0f;
        band.thresholdDb = -40.0f;
        band.transient = 0.0f; // slowest attack: a restarted detector would be heard for longest
        band.prepare (spec (rate, block));
        auto out = in;
        runProcess (band, out, { block }, [&] (int index)
        {
            if (change && index == changeBlock)
            {
                band.phase = DynEqPhaseLin;
                band.phaseChangePending = true;
            }
        });
        return out;
    };
    const auto switched = render (DynEqPhaseNat, true);
    const auto reference = render (DynEqPhaseLin, false);
    const auto unreduced = in;

    // The fade-in block: the switched band against the reference faded in, relative to the reduction
    // itself (the reference against its own input, delayed).
    double worst = 0.0, reduction = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
        {
            const int k = (changeBlock + 1) * block + i;
            const float r = (float) i / (float) (block - 1);
            worst = std::max (worst, (double) std::abs (switched.getSample (c, k) - r * reference.getSample (c, k)));
            reduction = std::max (reduction, (double) std::abs (reference.getSample (c, k) - unreduced.getSample (c, k - 256)));
        }
    ASSERT_GT (reduction, 0.1);
    EXPECT_LT (worst, 0.05 * reduction) << "reduction " << reduction;
}

TEST (DynEqBandProcess, HqChangesAddTheOversamplerAndHalfTheLinDelay)
{
    const double rate = 48000.0;
    const int block = 256;
    const int os = oversamplerLatency (rate);
    struct Step { int phase; bool hq; int latency; };
    const Step steps[] = { { DynEqPhaseNat, true, os }, { DynEqPhaseLin, true, os + 128 },
                           { DynEqPhaseLin, false, 256 }, { DynEqPhaseNat, false, 0 } };

    DynEqBand band;
    band.mode = DynEqModePeak;
    band.thresholdDb = 0.0f;
    band.prepare (spec (rate, block));
    for (const auto& s : steps)
    {
        band.phase = s.phase;
        band.hq = s.hq;
        band.phaseChangePending = true;
        juce::AudioBuffer<float> sig (2, block * 16);
        sig.clear();
        runProcess (band, sig, { block }, [&] (int index)
        {
            if (index == 1)
            {
                EXPECT_EQ (band.changeStage, 2) << "the change is applied after one block";
            }
        });
        EXPECT_EQ (band.getLatencySamples(), s.latency);
        EXPECT_EQ (band.hqActive, s.hq);
        EXPECT_FLOAT_EQ (band.processRate, s.hq ? 96000.0f : 48000.0f);

        // Impulse delay == reported latency.
        sig.clear();
        sig.setSample (0, 1500, 0.01f);
        sig.setSample (1, 1500, 0.01f);
        runProcess (band, sig, { block });
        EXPECT_EQ (peakIndex (sig.getReadPointer (0), sig.getNumSamples()) - 1500, s.latency)
            << "phase " << s.phase << " hq " << s.hq;
    }
}

TEST (DynEqBandProcess, HqAt96kHzIsInert)
{
    const double rate = 96000.0;
    juce::AudioBuffer<float> results[2];
    for (bool hq : { false, true })
    {
        DynEqBand band;
        band.mode = DynEqModePeak48;
        band.hq = hq;
        band.thresholdDb = -30.0f;
        band.prepare (spec (rate, 512));
        EXPECT_FALSE (band.hqActive);
        EXPECT_EQ (band.getLatencySamples(), 0);
        auto sig = noise (2, 8192, 5u, 0.2f);
        double ph = 0.0;
        fillSine (sig, 0, 8192, 7000.0, rate, 0.5f, ph, true);
        runProcess (band, sig, { 512, 100 });
        EXPECT_LT (band.grDb.load(), -1.0f);
        results[hq ? 1 : 0] = sig;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            ASSERT_EQ (results[0].getSample (c, i), results[1].getSample (c, i)) << "seed 5, sample " << i;
}

// ---- de-essing ----------------------------------------------------------------------------------

TEST (DynEqBandProcess, DeEssesSteadySibilanceAndLeavesTheRestAlone)
{
    // A 7 kHz tone in 300 ms bursts at threshold + 12 dB (peak level) over a steady tone two octaves
    // below the band; PEAK NAT at 7 kHz, one octave, default transient.
    struct Case { float threshold; float ratio; float floorDb; double expectedDb; };
    const Case cases[] = {
        { -20.0f, 4.0f, -96.0f, 9.0 },
        { -30.0f, 2.0f, -96.0f, 6.0 },
        { -15.0f, 10.0f, -96.0f, 10.8 },
        { -20.0f, 20.0f, -6.0f, 6.0 },       // capped by the maximum reduction
    };
    const double rate = 48000.0, f0 = 7000.0;
    const int burst = 14400, gap = 24000, period = burst + gap, total = period * 3;
    for (const auto& c : cases)
    {
        for (double lowF : { 1750.0, 500.0 })
        {
            DynEqBand band;
            band.mode = DynEqModePeak;
            band.freqHz = (float) f0;
            band.thresholdDb = c.threshold;
            band.ratio = c.ratio;
            band.grFloor = std::pow (10.0f, c.floorDb / 20.0f);
            band.prepare (spec (rate, 480));

            const float sibilance = std::pow (10.0f, (c.threshold + 12.0f) / 20.0f);
            const float lowAmp = 0.1f;
            juce::AudioBuffer<float> in (2, total);
            double phLow = 0.0, phHigh = 0.0;
            fillSine (in, 0, total, lowF, rate, lowAmp, phLow);
            for (int p = 0; p < 3; ++p)
                fillSine (in, p * period + gap, burst, f0, rate, sibilance, phHigh, true);
            auto out = in;
            runProcess (band, out, { 480 });

            SCOPED_TRACE (testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio
                                             << " floor " << c.floorDb << " low " << lowF);
            const int win = 4800;
            const int inBurst = 2 * period + gap + burst - win;      // last 100 ms of the last burst
            const int outside = 2 * period + gap - win;              // last 100 ms before it
            auto amp = [&] (const juce::AudioBuffer<float>& b, int start, double f)
            {
                return toneAmplitude (b.getReadPointer (0) + start, win, f, rate);
            };
            const double sibilanceDb = 20.0 * std::log10 (amp (out, inBurst, f0) / amp (in, inBurst, f0));
            EXPECT_NEAR (sibilanceDb, -c.expectedDb, 0.35);
            EXPECT_NEAR (20.0 * std::log10 (amp (out, inBurst, lowF) / amp (in, inBurst, lowF)), 0.0, 0.2);
            EXPECT_NEAR (20.0 * std::log10 (amp (out, outside, lowF) / amp (in, outside, lowF)), 0.0, 0.2);
            double maxDiff = 0.0;
            for (int i = outside; i < outside + win; ++i)
                maxDiff = std::max (maxDiff, (double) std::abs (out.getSample (0, i) - in.getSample (0, i)));
            EXPECT_LT (20.0 * std::log10 (1.0 + maxDiff / lowAmp), 0.2) << "outside the bursts";
        }
    }
}

// ---- audition -----------------------------------------------------------------------------------

TEST (DynEqBandProcess, ListenSignalWithHqIsAtTheBaseRateAndAlignedWithTheOutput)
{
    const double rate = 48000.0, f0 = 7000.0;
    const int block = 480, blocks = 40;
    for (bool hq : { false, true })
    {
        DynEqBand band;
        band.mode = DynEqModePeak;
        band.freqHz = (float) f0;
        band.thresholdDb = 0.0f;
        band.hq = hq;
        band.listen = true;
        band.prepare (spec (rate, block));

        juce::AudioBuffer<float> sig (2, block * blocks), listened (2, block * blocks);
        double ph = 0.0;
        fillSine (sig, 0, sig.getNumSamples(), f0, rate, 0.1f, ph);
        runProcess (band, sig, { block }, [&] (int index)
        {
            if (index > 0)
            {
                ASSERT_TRUE (band.deltaReady);
                ASSERT_EQ (band.deltaBuffer.getNumSamples(), block);
                ASSERT_EQ (band.deltaBuffer.getNumChannels(), 2);
                for (int c = 0; c < 2; ++c)
                    listened.copyFrom (c, (index - 1) * block, band.deltaBuffer, c, 0, block);
            }
        });
        // An idle band at its own frequency: the band signal is the tone itself, in time with the output.
        SCOPED_TRACE (testing::Message() << "hq " << hq);
        const int start = block * 20, n = block * 18;
        EXPECT_NEAR (20.0 * std::log10 (toneAmplitude (listened.getReadPointer (0) + start, n, f0, rate) / 0.1), 0.0, 0.1);
        double maxDiff = 0.0;
        for (int i = start; i < start + n; ++i)
            maxDiff = std::max (maxDiff, (double) std::abs (listened.getSample (0, i) - sig.getSample (0, i)));
        EXPECT_LT (maxDiff, 0.005);
    }
}

// ---- real-time safety ---------------------------------------------------------------------------

TEST (DynEqBandProcess, SteadyStateProcessDoesNotAllocate)
{
    const auto input = noise (2, 512, 77u, 0.3f);
    for (int mode = 0; mode <= 8; ++mode)
    {
        for (int phase = 0; phase <= 2; ++phase)
        {
            for (bool hq : { false, true })
            {
                for (bool link : { true, false })
                {
                    DynEqBand band;
                    band.mode = mode;
                    band.phase = phase;
                    band.hq = hq;
                    band.stereoLink = link;
                    band.listen = link;
                    band.weight = link ? 0.0f : 0.5f;
                    band.thresholdDb = -40.0f;
                    band.prepare (spec (48000.0, 512));
                    juce::AudioBuffer<float> buf (2, 512);
                    buf.makeCopyOf (input);
                    band.process (buf);

                    kestal::test::AllocationProbe probe;
                    for (int b = 0; b < 4; ++b)
                    {
                        buf.makeCopyOf (input, true);
                        if (b == 1)
                        {
                            band.freqHz = 3000.0f;
                            band.bandwidthOct = 0.3f;
                            band.designPending = true;
                        }
                        band.process (buf);
                    }
                    EXPECT_EQ (probe.count(), 0u) << "mode " << mode << " phase " << phase << " hq " << hq << " link " << link;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 512; ++i)
                            ASSERT_TRUE (std::isfinite (buf.getSample (c, i)));
                }
            }
        }
    }
}

// SP ADAPT left for another shape and taken back soon after (an engineer comparing shapes): its bank
// (detector and bells) has run on over the input meanwhile, so from the switch back on (at the output,
// after the band's latency) the output is, sample for sample, the one of a band that never left SP ADAPT. (A bank taken back from rest comes
// back with too little cut: the tone peaks about 1 dB over.)
TEST (DynEqBandProcess, SpAdaptTakenBackSoonCarriesOnAsIfNeverLeft)
{
    const double rate = 48000.0;
    const int total = (int) (1.4 * rate), leaveAt = (int) (0.5 * rate), backAt = (int) (0.95 * rate);
    juce::AudioBuffer<float> in (2, total);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            in.setSample (c, i, 0.5f * (float) std::sin (2.0 * pi * 110.0 * i / rate + 0.6 * c));

    struct Case
    {
        const char* name;
        bool link;
        float weight;
        bool hq;
        int block;
    };
    for (const auto& k : { Case { "linked", true, 0.0f, false, 64 }, Case { "linked", true, 0.0f, false, 512 },
                           Case { "unlinked", false, 0.0f, false, 64 }, Case { "weighted", true, 0.5f, false, 256 },
                           Case { "HQ", true, 0.0f, true, 128 } })
    {
        SCOPED_TRACE (testing::Message() << k.name << ", block " << k.block);
        const int leave = leaveAt / k.block * k.block, back = backAt / k.block * k.block;
        int latency = 0;
        const auto render = [&] (bool leaves)
        {
            DynEqBand band;
            band.mode = DynEqModeSpAdapt;
            band.freqHz = 200.0f;
            band.thresholdDb = -30.0f;
            band.stereoLink = k.link;
            band.weight = k.weight;
            band.hq = k.hq;
            band.prepare (spec (rate, k.block));
            latency = band.getLatencySamples();
            auto out = in;
            runProcess (band, out, { k.block }, [&] (int index)
            {
                if (leaves && index * k.block == leave)
                    band.requestedMode = DynEqModeLoShelf;
                if (leaves && index * k.block == back)
                    band.requestedMode = DynEqModeSpAdapt;
            });
            return out;
        };
        const auto stayed = render (false);
        const auto left = render (true);

        double cut = 0.0, shelfDiff = 0.0, backDiff = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            for (int i = leave + latency; i < back + latency; ++i)
                shelfDiff = std::max (shelfDiff, (double) std::abs (left.getSample (c, i) - stayed.getSample (c, i)));
            for (int i = back + latency; i < total; ++i)
            {
                backDiff = std::max (backDiff, (double) std::abs (left.getSample (c, i) - stayed.getSample (c, i)));
                cut = std::max (cut, (double) std::abs (in.getSample (c, i) - stayed.getSample (c, i)));
            }
        }
        ASSERT_GT (cut, 0.05) << "the bank cuts the tone";
        ASSERT_GT (shelfDiff, 0.01) << "LO SHELF sounds otherwise meanwhile";
        EXPECT_LE (backDiff, 1.0e-6 * cut);
    }
}
