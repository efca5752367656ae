#include "EqTestHelpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace eqtest;

namespace
{
constexpr double sr = 48000;
constexpr int block = 4096;

// Runs `reps` blocks of a tone through the minimum-phase path and returns the last block's complex
// gain per channel (relative to the input tone of channel c).
struct ToneResult
{
    std::array<std::complex<double>, 2> gain;
    int latency = 0;
};

ToneResult runTone (EqEngine& e, double f, std::array<double, 2> amps, int channels = 2, int reps = 3)
{
    ToneResult r;
    juce::AudioBuffer<float> buf (channels, block);
    for (int rep = 0; rep < reps; ++rep)
    {
        for (int c = 0; c < channels; ++c)
            fillSine (buf, c, f, sr, amps[(size_t) c], rep * (long) block);
        r.latency = e.processMinimumPhase (buf);
    }
    const long offset = (reps - 1) * (long) block;
    for (int c = 0; c < channels; ++c)
    {
        // Gain against a unit reference tone of the same phase.
        const auto ref = std::complex<double> (1.0, 0.0);
        r.gain[(size_t) c] = tone (buf.getReadPointer (c), block, f, sr, offset) / ref;
    }
    return r;
}

void setBands (EqEngine& e, std::initializer_list<std::pair<int, EqBandSettings>> list, int model = EqModel::natural)
{
    for (auto& b : e.bands)
        b.enabled = false;
    for (const auto& [i, b] : list)
        e.bands[(size_t) i] = b;
    e.model = model;
    e.designBands (sr);
}
} // namespace

TEST (EqFilterStages, TiltLevelGainInSingleSectionStage)
{
    struct Case { float gain; float q; float w; double expect0; double expect1; };
    const Case cases[] = {
        { 6, 0.1f, 0, -9, -9 },   { 6, 3.82f, 0, -3, -3 },   { 6, 10, 0, -3, -3 },      { 6, 5, 0, -3, -3 },
        { -4, 0.1f, 0, 6, 6 },    { 6, 0.1f, 0.5f, -4.5, -9 }, { 6, 0.1f, -1.0f, -9, 0 },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, 64, 2);
        setBands (e, { { 1, { 1000, c.gain, c.q, true, EqBandShape::tl } } });
        e.weights[1] = c.w;
        juce::AudioBuffer<double> buf (2, 64);
        for (int i = 0; i < 64; ++i)
        {
            buf.setSample (0, i, 0.25);
            buf.setSample (1, i, -0.5);
        }
        e.processBandsDouble (buf);
        EXPECT_NEAR (dB (buf.getSample (0, 63) / 0.25), c.expect0, 1e-6) << "q " << c.q << " w " << c.w;
        EXPECT_NEAR (dB (buf.getSample (1, 63) / -0.5), c.expect1, 1e-6) << "q " << c.q << " w " << c.w;
    }
}

// A weighted band moves its effect between the channels (L/R) or between mid and side.
TEST (EqFilterStages, WeightedSingleSectionBand)
{
    struct Case { const char* what; bool ms; float w; std::array<double, 2> in; int channels; std::array<double, 2> expectDb; };
    const Case cases[] = {
        { "L/R +1", false, 1.0f, { 0.5, 0.5 }, 2, { 0, 6 } },       { "L/R -1", false, -1.0f, { 0.5, 0.5 }, 2, { 6, 0 } },
        { "L/R +0.5", false, 0.5f, { 0.5, 0.3 }, 2, { 3, 6 } },     { "L/R 0.0001", false, 0.0001f, { 0.5, 0.3 }, 2, { 6, 6 } },
        { "M/S +1 mid", true, 1.0f, { 0.5, 0.5 }, 2, { 0, 0 } },    { "M/S +1 side", true, 1.0f, { 0.5, -0.5 }, 2, { 6, 6 } },
        { "M/S -1 mid", true, -1.0f, { 0.5, 0.5 }, 2, { 6, 6 } },   { "M/S -1 side", true, -1.0f, { 0.5, -0.5 }, 2, { 0, 0 } },
        { "mono never weighted", false, 1.0f, { 0.5, 0 }, 1, { 6, 0 } },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, block, 2);
        e.bandMsApplied[0] = c.ms;
        e.weights[0] = c.w;
        setBands (e, { { 0, { 1000, 6, 1, true, EqBandShape::pk } } });
        const auto r = runTone (e, 1000, c.in, c.channels);
        EXPECT_EQ (r.latency, 0);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR (dB (std::abs (r.gain[(size_t) ch]) / std::abs (c.in[(size_t) ch])), c.expectDb[(size_t) ch], 0.01) << c.what << " channel " << ch;
    }

    // Weight +1 on L/R leaves channel 0 exactly as it came in.
    EqEngine e;
    prepareEngine (e, sr, 256, 2);
    e.weights[0] = 1.0f;
    setBands (e, { { 0, { 1000, 6, 1, true, EqBandShape::pk } } });
    const auto in = noise (256, 5);
    juce::AudioBuffer<float> buf (2, 256);
    buf.copyFrom (0, 0, in.data(), 256);
    buf.copyFrom (1, 0, in.data(), 256);
    e.processMinimumPhase (buf);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buf.getSample (0, i), in[(size_t) i], 1e-6f);
}

// The 4x round trip delays by the oversampler's fractional latency (59.5 samples) and is flat; the
// block latency and the reported latency are it truncated.
// The single-section stage against a plain transposed direct form II run, bit for bit, with
// sections that pass signal unchanged (b0 = 1, b1 = a1, b2 = a2) and ones that do not, from zero
// states of either sign and from a ringing state, over inputs with signed zeros, infinities, NaNs and
// extremes in every position, at several block lengths.
TEST (EqFilterStages, SingleSectionStageMatchesPlainRunBitForBit)
{
    using Coeffs = EqEngine::SectionCoeffs;
    const Coeffs sections[] = {
        { 1.0, -1.9, 0.95, -1.9, 0.95 }, { 1.0, 1.2, -0.3, 1.2, -0.3 }, { 1.0, 0.0, 0.0, -0.0, 0.0 },
        { 1.0, 0.0, -0.0, 0.0, 0.0 },    { 1.0000001, -1.9, 0.95, -1.9, 0.95 }, { 1.0e300, 0.0, 0.0, 0.0, 0.0 },
    };
    // A second band at 0 dB after the one under test sees what the first one left.
    const Coeffs following { 1.0, -1.5, 0.6, -1.5, 0.6 };
    const std::array<double, 2> states[] = { { 0.0, 0.0 }, { -0.0, -0.0 }, { -0.0, 0.0 }, { 1.0e-3, 0.0 } };
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = { 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), (double) FLT_MAX,
                                -(double) FLT_MAX, 1.4e-45, -1.4e-45, 1.0e308, -1.0e308 };
    const int lengths[] = { 1, 2, 7, 64 };
    const unsigned seed = 20261217;
    std::printf ("seed %u\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);

    auto plainRun = [] (const Coeffs& c, double* s, double* x, int n)
    {
        double s1 = s[0], s2 = s[1];
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double y = c[0] * in + s1;
            s1 = c[1] * in - c[3] * y + s2;
            s2 = c[2] * in - c[4] * y;
            x[i] = y;
        }
        for (double* v : { &s1, &s2 })
            if (std::abs (*v) < 1e-30)
                *v = 0.0;
        s[0] = s1;
        s[1] = s2;
    };
    auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; };

    EqEngine e;
    prepareEngine (e, sr, 64, 2);
    setBands (e, { { 2, { 1000, 0.0f, 0.7f, true, EqBandShape::pk } }, { 3, { 4000, 0.0f, 0.7f, true, EqBandShape::pk } } });
    for (const auto& c : sections)
        for (const auto& st : states)
            for (int n : lengths)
                for (int special = -1; special < (int) std::size (specials); ++special)
                    for (int at : { 0, n / 2, n - 1 })
                    {
                        if (special < 0 && at != 0)
                            continue;
                        juce::AudioBuffer<double> buf (2, n);
                        std::vector<double> ref[2];
                        std::array<double, 2> refState[2], refFollowing[2];
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            for (int i = 0; i < n; ++i)
                            {
                                double v = dist (rng);
                                v = v == 0.0 ? 0.5 : v;
                                buf.setSample (ch, i, v);
                            }
                            if (special >= 0 && ch == 1)
                                buf.setSample (ch, at, specials[special]);
                            ref[ch].assign (buf.getReadPointer (ch), buf.getReadPointer (ch) + n);
                            refState[ch] = st;
                            plainRun (c, refState[ch].data(), ref[ch].data(), n);
                            refFollowing[ch] = { 0.0, 0.0 };
                            plainRun (following, refFollowing[ch].data(), ref[ch].data(), n);
                            e.bandState[2][(size_t) (2 * ch)] = st[0];
                            e.bandState[2][(size_t) (2 * ch + 1)] = st[1];
                            e.bandState[3][(size_t) (2 * ch)] = 0.0;
                            e.bandState[3][(size_t) (2 * ch + 1)] = 0.0;
                        }
                        e.bandCoeffs[2] = c;
                        e.bandCoeffs[3] = following;
                        e.processBandsDouble (buf);
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            for (int i = 0; i < n; ++i)
                                ASSERT_TRUE (sameBits (buf.getSample (ch, i), ref[ch][(size_t) i]))
                                    << "b1 " << c[1] << " state " << st[0] << " n " << n << " special " << special
                                    << " at " << at << " ch " << ch << " i " << i;
                            ASSERT_TRUE (sameBits (e.bandState[2][(size_t) (2 * ch)], refState[ch][0]));
                            ASSERT_TRUE (sameBits (e.bandState[2][(size_t) (2 * ch + 1)], refState[ch][1]));
                            ASSERT_TRUE (sameBits (e.bandState[3][(size_t) (2 * ch)], refFollowing[ch][0]));
                            ASSERT_TRUE (sameBits (e.bandState[3][(size_t) (2 * ch + 1)], refFollowing[ch][1]));
                        }
                    }
}

TEST (EqFilterStages, SectionStageDelayEqualsOversamplerLatency)
{
    EqEngine e;
    prepareEngine (e, sr, block, 2);
    e.hqActive = true;
    // Whole numbers of periods per block, so the tone estimate is exact.
    for (double f : { 26 * sr / block, 85 * sr / block, 256 * sr / block, 768 * sr / block })
    {
        const auto r = runTone (e, f, { 0.5, 0.4 });
        EXPECT_EQ (r.latency, 59);
        const double phase = std::arg (r.gain[0]); // sin-referenced: delay shows as a negative phase
        double delay = -phase / (2 * pi * f / sr);
        while (delay < 59.5 - sr / f / 2)
            delay += sr / f;
        while (delay > 59.5 + sr / f / 2)
            delay -= sr / f;
        EXPECT_NEAR (delay, 59.5, 0.01) << f;
        EXPECT_NEAR (std::abs (r.gain[0]) / 0.5, 1.0, 0.01) << f;
    }
    EXPECT_EQ (e.getLatencySamples(), 59);

    // Without HQ and without cascaded bands nothing is oversampled and nothing is delayed.
    EqEngine plain;
    prepareEngine (plain, sr, 256, 2);
    const auto in = noise (256, 9);
    juce::AudioBuffer<float> buf (2, 256);
    buf.copyFrom (0, 0, in.data(), 256);
    buf.copyFrom (1, 0, in.data(), 256);
    EXPECT_EQ (plain.processMinimumPhase (buf), 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buf.getSample (1, i), in[(size_t) i], 1e-6f);
    EXPECT_EQ (plain.getLatencySamples(), 0);
}

// Cascaded shapes run at 4x and follow the cookbook shelf stack they are built from.
TEST (EqFilterStages, CascadedBandsMeasuredAgainstShelfStacks)
{
    // HS48 at 2 kHz, +6 dB, q 0.7071: four high shelves of 1.5 dB with Butterworth-distributed Q.
    auto stack = [] (double f)
    {
        double m = 1;
        for (int k = 0; k < 4; ++k)
        {
            const double Qk = 1.0 / (2 * std::cos ((2 * k + 1) * pi / 16));
            const auto c = Cookbook::shelf (true, 2000, Qk, 1.5, 4 * sr);
            m *= biquadMag (c[0], c[1], c[2], 1, c[3], c[4], f, 4 * sr);
        }
        return m;
    };
    for (float w : { 0.0f, 1.0f })
    {
        EqEngine e;
        prepareEngine (e, sr, block, 2);
        e.weights[3] = w;
        setBands (e, { { 3, { 2000, 6, 0.7071f, true, EqBandShape::hs48 } } });
        EXPECT_EQ (e.getLatencySamples(), 59);
        for (double f : { 300.0, 2000.0, 8000.0 })
        {
            const auto r = runTone (e, f, { 0.3, 0.3 });
            EXPECT_EQ (r.latency, 59);
            const double want = stack (f);
            EXPECT_NEAR (dB (std::abs (r.gain[1]) / 0.3), dB (want), 0.05) << "f " << f << " w " << w;
            EXPECT_NEAR (dB (std::abs (r.gain[0]) / 0.3), w == 0.0f ? dB (want) : 0.0, 0.05) << "f " << f << " w " << w;
        }
    }
}

//==================================================================================================

namespace
{
struct Voicing { double k, beta, mu; };

double shaper (double x, const Voicing& v)
{
    return (std::tanh (v.k * (x + v.beta)) - std::tanh (v.k * v.beta)) / v.k;
}

double anti (double x, const Voicing& v)
{
    return std::log (std::cosh (v.k * (x + v.beta))) / (v.k * v.k) - std::tanh (v.k * v.beta) * x / v.k;
}
} // namespace

TEST (EqAnalogDrive, VoicingConstantsAndShaper)
{
    struct Case { int model; std::vector<std::pair<float, bool>> gains; Voicing v; };
    const Case cases[] = {
        { EqModel::anSoft, {}, { 1.1, 0.0121, 0.025 } },
        { EqModel::anEdge, { { 0, true }, { 12, false } }, { 1.8, 0.02475, 0.05 } },
        { EqModel::anSoft, { { 18, true }, { 6, true } }, { 1.9, 0.022, 0.115 } },
        { EqModel::anEdge, { { 18, true }, { 9, true } }, { 3.2, 0.045, 0.21 } },
        // A single -18 dB cut: B = 7.2, c = 0.3.
        { EqModel::anSoft, { { -18, true } }, { 0.8 * 0.3 + 1.1, (0.55 + 0.45 * 0.3) * 0.022, 0.09 * 0.3 + 0.025 } },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        e.model = c.model;
        for (auto& b : e.bands)
            b.enabled = false;
        for (size_t i = 0; i < c.gains.size(); ++i)
            e.bands[i] = { 1000, c.gains[i].first, 1, c.gains[i].second, 0 };

        // Constant input: from the second sample on the midpoint branch gives x + mu (y(x) - x).
        juce::AudioBuffer<float> buf (2, 32);
        for (int i = 0; i < 32; ++i)
        {
            buf.setSample (0, i, 0.6f);
            buf.setSample (1, i, -0.3f);
        }
        e.applyAnalogDrive (buf);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = ch == 0 ? 0.6 : -0.3;
            EXPECT_NEAR (buf.getSample (ch, 10), x + c.v.mu * (shaper (x, c.v) - x), 2e-6) << "model " << c.model << " ch " << ch;
            // The first sample is shaped against the zeroed memory through the antiderivative.
            const double first = (anti (x, c.v) - anti (0.0, c.v)) / x;
            EXPECT_NEAR (buf.getSample (ch, 0), x + c.v.mu * (first - x), 2e-5);
        }
    }

    // A tiny first sample after the memory was cleared is shaped like any other (against x0 = 0 and
    // F(0)), without a spike; small steps keep their precision.
    for (int model : { EqModel::anSoft, EqModel::anEdge })
    {
        const Voicing v = model == EqModel::anSoft ? Voicing { 1.1, 0.0121, 0.025 } : Voicing { 1.8, 0.02475, 0.05 };
        EqEngine e;
        e.model = model;
        for (auto& b : e.bands)
            b.enabled = false;
        juce::AudioBuffer<float> buf (1, 4);
        for (int i = 0; i < 4; ++i)
            buf.setSample (0, i, 2e-5f * (float) (i + 1));
        e.applyAnalogDrive (buf);
        double x0 = 0;
        for (int i = 0; i < 4; ++i)
        {
            const double x = (double) (2e-5f * (float) (i + 1));
            const double Y = (anti (x, v) - anti (x0, v)) / (x - x0);
            EXPECT_NEAR (buf.getSample (0, i), x + v.mu * (Y - x), 3e-7) << "model " << model << " sample " << i;
            x0 = x;
        }
    }
}

TEST (EqAnalogDrive, ScopeSilenceAndMemory)
{
    const auto ramp = noise (128, 31, 0.9f);
    for (int model = 0; model < EqModel::count; ++model)
    {
        EqEngine e;
        e.model = model;
        juce::AudioBuffer<float> buf (3, 128);
        for (int ch = 0; ch < 3; ++ch)
            buf.copyFrom (ch, 0, ramp.data(), 128);
        e.applyAnalogDrive (buf);
        const bool shaped = model == EqModel::anSoft || model == EqModel::anEdge;
        double diff0 = 0, diff2 = 0;
        for (int i = 0; i < 128; ++i)
        {
            diff0 = std::max (diff0, (double) std::abs (buf.getSample (0, i) - ramp[(size_t) i]));
            diff2 = std::max (diff2, (double) std::abs (buf.getSample (2, i) - ramp[(size_t) i]));
        }
        EXPECT_EQ (diff0 > 0, shaped) << "model " << model;
        EXPECT_EQ (diff2, 0.0) << "third channel untouched, model " << model;
    }

    // Silence in, silence out.
    EqEngine e;
    e.model = EqModel::anEdge;
    juce::AudioBuffer<float> silent (2, 64);
    silent.clear();
    e.applyAnalogDrive (silent);
    EXPECT_EQ (silent.getMagnitude (0, 64), 0.0f);

    // A zero-length call only clears a non-finite memory; a mono buffer leaves channel 1's memory.
    e.driveLastInput[0] = std::numeric_limits<float>::quiet_NaN();
    e.driveLastAnti[1] = 0.25f;
    e.driveLastInput[1] = 0.5f;
    juce::AudioBuffer<float> mono (1, 0);
    e.applyAnalogDrive (mono);
    EXPECT_EQ (e.driveLastInput[0], 0.0f);
    EXPECT_EQ (e.driveLastInput[1], 0.5f);

    // Analog drive is applied once at the base rate without HQ (after the bands).
    EqEngine f;
    prepareEngine (f, sr, 64, 2);
    f.model = EqModel::anSoft;
    f.designBands (sr);
    juce::AudioBuffer<float> buf (2, 64);
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buf.setSample (ch, i, 0.6f);
    EXPECT_EQ (f.processMinimumPhase (buf), 0);
    const Voicing v { 1.1, 0.0121, 0.025 };
    EXPECT_NEAR (buf.getSample (0, 20), 0.6 + v.mu * (shaper (0.6, v) - 0.6), 2e-6);
}
