// Output stage: dither, true peak, safety and output gain, the limiter engine switch and the
// energy-ratio meters, measured on audio through the processor.
#include "processor/OutputStageTestUtil.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <set>

#if KESTAL_HAVE_EBUR128
 #include <ebur128.h>
#endif

using namespace outtest;

namespace
{
// Drives the processor with synthetic signals and compares its audio, published peaks or internal
// state with values worked out by hand. Most tests follow one path: construct a processor, set
// parameters by id, prepare it, render blocks, then check. The safety-gain, energy-ratio and
// engine-switch tests also call single stage methods or read internal fields, because block output
// alone would not expose those values. The dither spectrum test relies on the averaged power
// estimate below and on a model scaled in the same way. The tests share no processor, so each one
// starts from a fresh state.
constexpr double pi = juce::MathConstants<double>::pi;

// Converts an amplitude ratio, not a power: 0.5 gives about -6.02. Powers in this file use 10 *
// log10 directly.
double dB (double v) { return 20.0 * std::log10 (v); }

// Welch estimate (Hann, 50 % overlap) of the power spectrum of x, unnormalised, bins 0..N/2.
std::vector<double> welch (const std::vector<double>& x, int N)
{
    // A real signal of N samples has N / 2 + 1 distinct bins, DC and Nyquist included.
    std::vector<double> psd ((size_t) N / 2 + 1, 0.0);
    std::vector<double> window ((size_t) N);
    // Dividing by N rather than N - 1 makes the window periodic, so copies shifted by N / 2 add up
    // to a constant and the samples away from the ends get equal weight.
    for (int i = 0; i < N; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / N);
    // The FFT takes the exponent, so N has to be a power of two: 1024 gives order 10.
    const int order = (int) std::lround (std::log2 (N));
    juce::dsp::FFT fft (order);
    // The in-place transform needs a buffer of twice the FFT size, although only the first N
    // floats carry input.
    std::vector<float> data ((size_t) 2 * N);
    // Only full segments are used; a tail shorter than N is dropped. With 262144 samples and N =
    // 1024 this gives 262144 / 512 - 1 = 511 segments.
    for (size_t start = 0; start + (size_t) N <= x.size(); start += (size_t) N / 2)
    {
        // The previous pass left its magnitudes in this buffer, so it is cleared before the next
        // segment goes in.
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < N; ++i)
            data[(size_t) i] = (float) (x[start + (size_t) i] * window[(size_t) i]);
        // The transform leaves magnitudes, which the loop below squares to get power. The flag
        // limits the work to the non-negative frequencies, the only ones read.
        fft.performFrequencyOnlyForwardTransform (data.data(), true);
        for (size_t k = 0; k < psd.size(); ++k)
            psd[k] += (double) data[k] * (double) data[k];
    }
    // This is a plain sum over the segments. A caller that wants absolute levels has to account
    // for the segment count and the window's power.
    return psd;
}

// One dither setting with the error model expected of it. The taps are the c_j of the feedback
// filter, the first one acting on the error one sample back. With differencedNoise set the taps
// are ignored and the differenced-dither formula is used.
struct DitherCase
{
    const char* name;
    int type;
    std::vector<double> taps;
    bool differencedNoise;
};
} // namespace

// Triangular dither spans one step either side of zero, so rounding silence can only give -1, 0 or
// +1 step. The set comparison works both ways: any other value fails, and so does a missing one,
// which a dither of too small an amplitude would cause.
TEST (OutputStageDither, TpdfOnSilenceGivesOnlyMinusZeroPlusOneStep)
{
    MasteringChainProcessor p;
    powerOffUnits (p);
    setParam (p, "lim_dither_en", 1.0f);
    setParam (p, "lim_dither_type", 0.0f);
    setParam (p, "lim_bitdepth", 1.0f); // 16
    prepare (p, 48000.0, 512);

    const std::vector<std::vector<float>> silence (2, std::vector<float> (48000, 0.0f));
    const auto out = render (p, silence, 512);
    // One 16-bit step. It is a power of two, so its multiples are exact in float and can be
    // compared without a tolerance.
    const float q = 1.0f / 32768.0f;
    std::set<float> values;
    for (const auto& ch : out)
        values.insert (ch.begin(), ch.end());
    EXPECT_EQ (values, (std::set<float> { -q, 0.0f, q }));

    // Switched off, the samples pass untouched.
    setParam (p, "lim_dither_en", 0.0f);
    const auto in = sine (2, 4096, 997.0, 48000.0, 0.3);
    // Exact equality: with dither off, not even rounding to the bit depth may remain.
    EXPECT_EQ (render (p, in, 512), in);
}

TEST (OutputStageDither, ErrorSpectrumFollowsTheShapingFilter)
{
    // A -40 dBFS sine at 16 bits; the spectrum of (output - input) per octave band against the
    // error-feedback response |1 - sum c_j e^{-iw(j+1)}|^2 times the white error of TPDF
    // dither plus rounding (q^2/6 + q^2/12). For HI-PASS the dither itself is differenced:
    // rounding q^2/12 plus q^2/6 |1 - e^{-iw}|^2.
    const std::vector<DitherCase> cases {
        { "SHAPED", 2, { 1.0, -0.5 }, false },
        { "Optical", 3, { 1.6, -1.0, 0.3 }, false },
        { "HEAVY", 4, { 2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847 }, false },
        { "HI-PASS", 1, {}, true },
    };
    const double rate = 48000.0;
    // 2^18 samples are about 5.5 s, enough to average 511 segments. With N = 1024 a bin is 46.875
    // Hz wide.
    const int total = 1 << 18, N = 1024;
    const double q = 1.0 / 32768.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MasteringChainProcessor p;
        powerOffUnits (p);
        setParam (p, "lim_dither_en", 1.0f);
        setParam (p, "lim_dither_type", (float) c.type);
        setParam (p, "lim_bitdepth", 1.0f);
        prepare (p, rate, 512);

        // An amplitude of 0.01 is about 328 steps of q, so the tone crosses many quantiser levels
        // and the error behaves like noise.
        const auto in = sine (2, total, 1000.0, rate, 0.01);
        const auto out = render (p, in, 512);
        // Only the left channel is analysed. The subtraction is done in double, so it adds no
        // rounding of its own to an error of about one step.
        std::vector<double> error ((size_t) total);
        for (size_t i = 0; i < error.size(); ++i)
            error[i] = (double) out[0][i] - (double) in[0][i];
        const auto psd = welch (error, N);

        // Expected power per bin: sigma^2 |H|^2 with the same window gain as the estimate.
        double windowPower = 0.0;
        // White noise of variance sigma^2 has an expected bin power of sigma^2 times the sum of
        // the squared window, which is 3N / 8 = 384 here.
        for (int i = 0; i < N; ++i)
            windowPower += std::pow (0.5 - 0.5 * std::cos (2.0 * pi * i / N), 2.0);
        // Matches the number of segments the estimate sums, so both sides can be compared without
        // normalising either.
        const double segments = (double) (total / (N / 2) - 1);
        std::vector<double> model (psd.size());
        for (size_t k = 0; k < psd.size(); ++k)
        {
            const double w = 2.0 * pi * (double) k / N;
            if (c.differencedNoise)
            {
                // std::norm is the squared magnitude: 0 at DC and 4 at Nyquist. The model
                // therefore rises from q^2 / 12 to q^2 * (1/12 + 4/6) = 0.75 q^2.
                const double h = std::norm (1.0 - std::polar (1.0, -w));
                model[k] = q * q / 12.0 + q * q / 6.0 * h;
            }
            else
            {
                std::complex<double> h = 1.0;
                // For the taps 1.0 and -0.5, h is 1 - 1 + 0.5 = 0.5 at DC and 1 + 1 + 0.5 = 2.5 at
                // Nyquist, so noise power moves from 0.25 to 6.25 times the white level.
                for (size_t j = 0; j < c.taps.size(); ++j)
                    h -= c.taps[j] * std::polar (1.0, -w * (double) (j + 1));
                // q^2 / 4 is the sum of the dither part q^2 / 6 and the rounding part q^2 / 12.
                model[k] = q * q / 4.0 * std::norm (h);
            }
            model[k] *= windowPower * segments;
        }

        // Octave bands from 187.5 Hz to Nyquist.
        for (int lo = 4; lo < N / 2; lo *= 2)
        {
            double measured = 0.0, expected = 0.0;
            for (int k = lo; k < 2 * lo; ++k)
            {
                measured += psd[(size_t) k];
                expected += model[(size_t) k];
            }
            EXPECT_NEAR (10.0 * std::log10 (measured / expected), 0.0, 1.0)
                << "band " << lo * rate / N << " .. " << 2 * lo * rate / N << " Hz";
        }
    }
}

// At a quarter of the sample rate and 45 degrees each sample lands at 0.7071 of the crest. The
// samples reach only 0.354 (-9 dBFS) while the waveform reaches 0.5 (-6 dBFS), so a meter that
// looks at samples alone would fail by 3 dB.
TEST (OutputStageTruePeak, QuarterRateSineAt45DegreesReadsMinusSix)
{
    const double rate = 48000.0;
    MasteringChainProcessor p;
    powerOffUnits (p);
    prepare (p, rate, 512);

    // The fade is 480 samples long.
    const int total = 24000, fade = (int) (0.01 * rate);
    auto in = sine (2, total, rate / 4.0, rate, 0.5, pi / 4.0);
    for (int i = 0; i < total; ++i)
    {
        // The gain is 0 on the first and last sample and 1 in between. A hard start or end would
        // make the interpolated signal overshoot, and that overshoot would become the largest
        // reading.
        const double g = std::min ({ 1.0, (double) i / fade, (double) (total - 1 - i) / fade });
        for (auto& ch : in)
            ch[(size_t) i] *= (float) g;
    }
    std::vector<float> published;
    render (p, in, 512, &published);
    const float largest = *std::max_element (published.begin(), published.end());
    EXPECT_LE (largest, -6.0f + 0.2f);
    EXPECT_GE (largest, -6.0f - 0.4f);
}

#if KESTAL_HAVE_EBUR128
TEST (OutputStageTruePeak, BandLimitedNoiseAgreesWithLibebur128)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        // The seed is fixed per rate and traced, so a failure can be repeated.
        const unsigned seed = 20261216u + (unsigned) rate;
        SCOPED_TRACE (testing::Message() << "rate " << rate << " seed " << seed);
        std::mt19937 rng (seed);
        std::normal_distribution<double> gauss (0.0, 1.0);

        // White noise through four low-pass biquads at fs / 4 (the 4x IIR measurement's working band).
        const int total = (int) rate * 2;
        std::vector<double> x ((size_t) total);
        for (auto& v : x)
            v = gauss (rng);
        for (int stage = 0; stage < 4; ++stage)
        {
            // A cutoff at a quarter of the rate gives cos (w0) = 0 and alpha = 0.7071. After
            // division by a0 = 1.7071, b0 is 0.293, b1 is 0.586, a1 is 0 and a2 is 0.172, which
            // keeps the gain at DC at 1.
            const double w0 = 2.0 * pi * 0.25, alpha = std::sin (w0) / (2.0 * 0.7071);
            const double a0 = 1.0 + alpha;
            const double b0 = (1.0 - std::cos (w0)) / 2.0 / a0, b1 = (1.0 - std::cos (w0)) / a0, b2 = b0;
            const double a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
            double s1 = 0.0, s2 = 0.0;
            for (auto& v : x)
            {
                const double y = b0 * v + s1;
                // s1 takes the old s2, so it has to be updated before s2 is overwritten.
                s1 = b1 * v - a1 * y + s2;
                s2 = b2 * v - a2 * y;
                v = y;
            }
        }
        double peak = 0.0;
        for (auto v : x)
            peak = std::max (peak, std::abs (v));
        std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) total));
        for (int i = 0; i < total; ++i)
        {
            // Scaling by the measured peak puts the left channel at exactly 0.5. The right one is
            // the same noise reversed in time at 0.4, so the channels differ and mixing them up
            // would show.
            in[0][(size_t) i] = (float) (0.5 * x[(size_t) i] / peak);
            in[1][(size_t) i] = (float) (0.4 * x[(size_t) (total - 1 - i)] / peak);
        }

        MasteringChainProcessor p;
        powerOffUnits (p);
        setParam (p, "lim_bypass", 1.0f);
        prepare (p, rate, 512);
        std::vector<float> published;
        render (p, in, 512, &published);
        // The published value is already in dB, so the largest block value can be compared
        // directly.
        const float ours = *std::max_element (published.begin(), published.end());

        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        std::vector<float> interleaved ((size_t) total * 2);
        for (int i = 0; i < total; ++i)
        {
            // The library takes interleaved frames, and its count below is in frames, not in
            // single samples.
            interleaved[(size_t) (2 * i)] = in[0][(size_t) i];
            interleaved[(size_t) (2 * i + 1)] = in[1][(size_t) i];
        }
        ebur128_add_frames_float (st, interleaved.data(), (size_t) total);
        double tp0 = 0.0, tp1 = 0.0;
        ebur128_true_peak (st, 0, &tp0);
        ebur128_true_peak (st, 1, &tp1);
        ebur128_destroy (&st);

        // The library reports each channel's peak as a linear amplitude, hence the larger of the
        // two is converted here.
        EXPECT_NEAR (ours, dB (std::max (tp0, tp1)), 0.3);
        // Independent check: 32x windowed-sinc interpolation around every sample above 0.35.
        double ref = 0.0;
        for (const auto& ch : in)
            for (int i = 64; i < total - 64; ++i)
                if (std::abs (ch[(size_t) i]) > 0.35f)
                    for (int f = -16; f < 16; ++f)
                    {
                        // Covers i - 0.5 up to i + 15/32 in steps of 1/32 sample. At f = 0 the sum
                        // comes back to the sample itself.
                        const double t = i + f / 32.0;
                        double acc = 0.0;
                        for (int j = i - 63; j <= i + 63; ++j)
                        {
                            const double d = t - j;
                            // The limit of sin (x) / x at zero is 1; dividing there would give
                            // NaN.
                            const double sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
                            // The Hann taper would reach zero at a distance of 64. The largest
                            // distance used is 63.5, so the kernel ends almost smoothly.
                            const double w = 0.5 + 0.5 * std::cos (pi * d / 64.0);
                            acc += ch[(size_t) j] * sinc * w;
                        }
                        ref = std::max (ref, std::abs (acc));
                    }
        EXPECT_NEAR (ours, dB (ref), 0.3);
    }
}
#endif

TEST (OutputStageTruePeak, PublishedValueFallsAt12Point2DbPerSecond)
{
    const double rate = 48000.0;
    MasteringChainProcessor p;
    powerOffUnits (p);
    prepare (p, rate, 512);
    // Ten blocks of tone followed by thirty of silence.
    auto in = sine (2, 512 * 40, 1000.0, rate, 0.5);
    std::fill (in[0].begin() + 512 * 10, in[0].end(), 0.0f);
    std::fill (in[1].begin() + 512 * 10, in[1].end(), 0.0f);
    std::vector<float> published;
    render (p, in, 512, &published);
    // Block 10 is the first silent one and can still hold the tail of the tone in the
    // interpolation filter, so the first drop measured is from block 10 to 11. Each drop is 12.2 *
    // 512 / 48000 = 0.130 dB.
    for (size_t b = 11; b < published.size(); ++b)
        EXPECT_NEAR (published[b - 1] - published[b], 12.2 * 512 / rate, 1.0e-3) << "block " << b;
}

TEST (OutputStageSafetyGain, CatchesPeaksAboveFullScaleWithTheLimiterActive)
{
    // The stage's own steps on a block whose peak is 1.2 or 4.0 after the limiter.
    struct Case { float peak; float safety; float outPeak; };
    // A peak of 1.2 needs a gain of 0.832, which the safety gain supplies alone. A peak of 4.0
    // would need 0.25, but the gain is expected to stop at 0.5. That leaves 2.0, so the output
    // peak of 0.9989 shows that these steps also limit what the gain cannot cover.
    for (const auto c : { Case { 1.2f, 0.9989f / 1.2f, 0.9989f }, Case { 4.0f, 0.5f, 0.9989f } })
    {
        SCOPED_TRACE (c.peak);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 480);
        // 480 samples are half a period of 50 Hz. The phase puts the crest on sample 240, so the
        // block rises from zero, peaks in the middle and falls back.
        const auto s = sine (2, 480, 50.0, 48000.0, c.peak, pi / 2.0 - 2.0 * pi * 50.0 * 240 / 48000.0);
        juce::AudioBuffer<float> b (2, 480);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, s[(size_t) ch].data(), 480);
        // The order matters: the safety gain is computed from the block just measured, and the
        // gain is applied last so that the measurements see the signal before it.
        p.measureTruePeak (b);
        p.computeOutputSafetyGain (b);
        p.meterOutputLoudnessAndUnity (b);
        p.applyOutputGain (b);
        EXPECT_NEAR (p.outputSafetyGain, c.safety, c.safety * 2.0e-3);
        EXPECT_NEAR (b.getMagnitude (0, 480), c.outPeak, 2.0e-3) << "start and end of the ramp are both limited";

        // Recovery toward unity with 0.53 s time constant on quiet blocks.
        juce::AudioBuffer<float> quiet (2, 480);
        for (int ch = 0; ch < 2; ++ch)
            quiet.copyFrom (ch, 0, s[(size_t) ch].data(), 480, 0.1f / c.peak);
        const float before = p.outputSafetyGain;
        // 100 blocks of 480 samples. The gain is only computed and not applied, so the same quiet
        // block can be measured again unchanged.
        for (int k = 0; k < 100; ++k) // 1 s
        {
            p.measureTruePeak (quiet);
            p.computeOutputSafetyGain (quiet);
        }
        // The distance to unity shrinks by exp (-1 / 0.53) = 0.152 in one second. From 0.5 it
        // falls to about 0.076, a gain of 0.924.
        EXPECT_NEAR (1.0f - p.outputSafetyGain, (1.0f - before) * std::exp (-1.0f / 0.53f), 1.0e-3);
    }
}

// The counterpart of the safety test: with the limiter bypassed an amplitude of 1.5 has to come
// out bit for bit, so no clip or safety gain may act.
TEST (OutputStageSafetyGain, BypassedLimiterWithoutUnityPassesAboveFullScale)
{
    MasteringChainProcessor p;
    powerOffUnits (p);
    setParam (p, "lim_bypass", 1.0f);
    prepare (p, 48000.0, 512);
    const auto in = sine (2, 4096, 100.0, 48000.0, 1.5);
    EXPECT_EQ (render (p, in, 512), in);
}

TEST (OutputStageEnergyRatio, PublishesTheChangeBeyondTheGainOverFourWindows)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 512);
    auto& r = p.energyRatioMeters[EnergyRatioComp];
    // 1200 samples are 25 ms at 48 kHz. The pushes below bring 300 samples each, so four of them
    // complete one window.
    ASSERT_EQ (r.windowLength, 1200);

    // A unit that takes 6 dB of energy away with 2 dB of make-up reads -8 dB once 4 windows exist.
    const double pre = 0.1 * 300, post = pre * std::pow (10.0, -0.6);
    int pushes = 0;
    while (r.filledWindows < 3)
    {
        p.pushLimiterEnergyRatio (r, 300, pre, post, 2.0f);
        ++pushes;
        // Also checked after the push that completes the third window: three windows are not yet
        // enough to publish.
        EXPECT_EQ (r.publishedDb.load(), 0.0f);
    }
    EXPECT_EQ (pushes, 12);
    for (int k = 0; k < 4; ++k)
        p.pushLimiterEnergyRatio (r, 300, pre, post, 2.0f);
    EXPECT_NEAR (r.publishedDb.load(), -8.0f, 1.0e-4);

    // Clamped at -24 dB; a silent window publishes 0 and is not stored.
    for (int k = 0; k < 16; ++k)
        p.pushLimiterEnergyRatio (r, 300, pre, pre * 1.0e-4, 0.0f);
    EXPECT_EQ (r.publishedDb.load(), -24.0f);
    const int filled = r.filledWindows;
    for (int k = 0; k < 4; ++k)
        p.pushLimiterEnergyRatio (r, 300, 0.0, 0.0, 0.0f);
    EXPECT_EQ (r.publishedDb.load(), 0.0f);
    EXPECT_EQ (r.filledWindows, filled);

    // The saturator's record compares with its own long-term ratio, from 40 windows on.
    auto& sat = p.energyRatioMeters[EnergyRatioSat];
    ASSERT_TRUE (sat.longTermReference);
    // 39 full windows at a ratio of 2 (+3 dB), one short of what the long-term reference needs.
    for (int k = 0; k < 39 * 4; ++k)
        p.pushLimiterEnergyRatio (sat, 300, pre, pre * 2.0, 0.0f);
    EXPECT_EQ (sat.publishedDb.load(), 0.0f);
    for (int k = 0; k < 4; ++k)
        p.pushLimiterEnergyRatio (sat, 300, pre, pre * 2.0, 0.0f);
    EXPECT_NEAR (sat.publishedDb.load(), 0.0f, 1.0e-4) << "a steady ratio matches its long-term value";
    // A ratio of 8 is +9 dB, 6 dB above the steady +3 dB. The bound of 3 leaves room for a
    // long-term value that moves up meanwhile.
    for (int k = 0; k < 16; ++k)
        p.pushLimiterEnergyRatio (sat, 300, pre, pre * 8.0, 0.0f);
    EXPECT_GT (sat.publishedDb.load(), 3.0f);
}

TEST (OutputStageEngineSwitch, IncomingEngineFillsBesideTheOldOneThenTheyCrossFade)
{
    // Read once per process: ctest runs this test again with KESTAL_NOENGXF set.
    const bool noCrossfade = std::getenv ("KESTAL_NOENGXF") != nullptr;
    const double rate = 48000.0;
    // Both processors get the same input, but only p changes mode. The reference shows what p
    // would have played without the switch.
    MasteringChainProcessor p, reference;
    for (auto* q : { &p, &reference })
    {
        powerOffUnits (*q);
        setParam (*q, "lim_power", 1.0f);
        setParam (*q, "lim_mode", 1.0f); // STANDARD
        prepare (*q, rate, 64);
    }

    // 1 kHz at 48 kHz: the two engines' delays (497 and 2033 samples) differ by 32 whole periods, so a
    // level that dips anywhere in the switch is a gap, not a cancellation.
    const auto signal = sine (2, 48, 1000.0, rate, 0.05);
    // Blocks of one sample let the switch gain be read after each sample.
    juce::AudioBuffer<float> one (2, 1), two (2, 1);
    juce::MidiBuffer midi;
    int position = 0;
    const auto runSamples = [&] (int count, std::vector<float>* gains, std::vector<float>* out, std::vector<float>* ref)
    {
        for (int i = 0; i < count; ++i, ++position)
        {
            // processBlock writes its output over the input, so both buffers are filled again each
            // time.
            for (auto* b : { &one, &two })
            {
                b->setSample (0, 0, signal[0][(size_t) (position % 48)]);
                b->setSample (1, 0, signal[1][(size_t) (position % 48)]);
            }
            p.processBlock (one, midi);
            reference.processBlock (two, midi);
            if (gains != nullptr)
                gains->push_back (p.engineSwitchGain);
            if (out != nullptr)
                out->push_back (one.getSample (0, 0));
            if (ref != nullptr)
                ref->push_back (two.getSample (0, 0));
        }
    };
    // Long enough to fill the delay of either engine before the switch begins.
    runSamples (4000, nullptr, nullptr, nullptr);
    ASSERT_FALSE (p.smoothEngineActive);

    setParam (p, "lim_mode", 3.0f); // SMOOTH
    std::vector<float> gains, out, ref;
    const int smoothLatency = p.partialLimiter.getLatencySamples();
    runSamples (4000, &gains, &out, &ref);

    if (noCrossfade)
    {
        for (float g : gains)
            ASSERT_EQ (g, 1.0f);
        EXPECT_FALSE (p.smoothEngineActive) << "the engine flag is not touched";
        return;
    }

    // The old engine alone is heard while the new one fills: its latency, the partial stage's start
    // ramp and 64 samples, sample for sample what a limiter that stays in STANDARD plays.
    const int hold = smoothLatency + PartialLive::startRampLength + 64;
    for (int i = 0; i < hold; ++i)
    {
        ASSERT_EQ (gains[(size_t) i], 1.0f) << i;
        ASSERT_EQ (out[(size_t) i], ref[(size_t) i]) << i;
    }
    // Then the old engine's share falls by 1 / (0.005 * 48000) per sample; the new engine has it all.
    const double step = 1.0 / (0.005 * rate);
    // 240 samples, or 5 ms.
    const int fade = (int) std::ceil (1.0 / step);
    // The first fading sample is 1 - 1/240 = 0.9958 and the last one checked is 1/240. The 240th
    // step is left out because the gain goes back to 1 when the switch completes.
    for (int i = 0; i < fade - 1; ++i)
        ASSERT_NEAR (gains[(size_t) (hold + i)], 1.0 - (i + 1) * step, 1.0e-4) << i;
    ASSERT_TRUE (p.smoothEngineActive);
    EXPECT_FALSE (p.engineSwitching);
    for (size_t i = (size_t) (hold + fade); i < gains.size(); ++i)
        ASSERT_EQ (gains[i], 1.0f);

    // No gap: every 2 ms (two periods) keeps the tone's peak through the switch.
    for (size_t from = 0; from + 96 <= out.size(); from += 96)
    {
        float peak = 0.0f;
        for (size_t i = from; i < from + 96; ++i)
            peak = std::max (peak, std::abs (out[i]));
        ASSERT_GT (peak, 0.045f) << "window at " << from;
        ASSERT_LT (peak, 0.055f) << "window at " << from;
    }
}

TEST (OutputStageEngineSwitch, SmoothFadingOutIntoModeZeroWatchesFixedBands)
{
    // While SMOOTH fades out into mode "-" it runs on the twenty fixed bands; fading out into any
    // other mode (and running as itself) it tracks its nodes.
    if (std::getenv ("KESTAL_NOENGXF") != nullptr)
        GTEST_SKIP() << "no engine crossfade in this process";

    struct Case { float target; int expectedBandMode; };
    for (const auto c : { Case { 0.0f, 1 }, Case { 1.0f, 0 }, Case { 2.0f, 0 } })
    {
        MasteringChainProcessor p;
        powerOffUnits (p);
        setParam (p, "lim_power", 1.0f);
        setParam (p, "lim_mode", 3.0f);
        prepare (p, 48000.0, 16);
        // Repeating these 16 samples gives no continuous tone, which is harmless here: the test
        // reads the engine's state, not its sound.
        const auto signal = sine (2, 16, 1000.0, 48000.0, 0.5);
        juce::AudioBuffer<float> block (2, 16);
        juce::MidiBuffer midi;
        const auto run = [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal[(size_t) ch].data(), 16);
            p.processBlock (block, midi);
        };
        // 3200 samples, so the engine is past its own latency before the mode changes.
        for (int i = 0; i < 200; ++i)
            run();
        ASSERT_TRUE (p.smoothEngineActive);
        EXPECT_EQ (p.partialLimiter.bandMode, 0);

        setParam (p, "lim_mode", c.target);
        // One block is 16 samples, against a fade of roughly 86, so the old engine is still
        // running when its band mode is read.
        run(); // the fade-out runs SMOOTH for about 1.8 ms
        ASSERT_TRUE (p.smoothEngineActive) << "still fading out";
        EXPECT_EQ (p.partialLimiter.bandMode, c.expectedBandMode) << "target mode " << c.target;
    }
}
