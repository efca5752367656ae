#include "dsp/output/WideProcessor.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> l, r;
};

std::unique_ptr<WideProcessor> makeWide (int block, std::function<void (WideProcessor&)> setup = {})
{
    auto w = std::make_unique<WideProcessor>();
    // A disabled band, as the engine push writes it.
    w->wingLoCutHz = w->monoLoCutHz = 5.0f;
    w->wingHiCutHz = w->monoHiCutHz = 48000.0f;
    if (setup)
        setup (*w);
    w->wideFirMode = 1;
    w->prepare ({ rate, (juce::uint32) block, 2 });
    return w;
}

// Runs the signal through process in blocks of `block` samples (the last one may be shorter).
Stereo run (WideProcessor& w, const Stereo& in, int block)
{
    Stereo out = in;
    juce::AudioBuffer<float> b (2, block);
    for (size_t pos = 0; pos < in.l.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.l.size() - pos);
        b.setSize (2, n, false, false, true);
        b.copyFrom (0, 0, in.l.data() + pos, n);
        b.copyFrom (1, 0, in.r.data() + pos, n);
        w.process (b);
        std::copy (b.getReadPointer (0), b.getReadPointer (0) + n, out.l.begin() + (long) pos);
        std::copy (b.getReadPointer (1), b.getReadPointer (1) + n, out.r.begin() + (long) pos);
    }
    return out;
}

Stereo sines (size_t length, double hz, float gainL, float gainR)
{
    Stereo s { std::vector<float> (length), std::vector<float> (length) };
    for (size_t i = 0; i < length; ++i)
    {
        const auto v = (float) std::sin (2.0 * pi * hz * (double) i / rate);
        s.l[i] = gainL * v;
        s.r[i] = gainR * v;
    }
    return s;
}

// Complex amplitude of the component at hz over [from, from + count).
std::complex<double> toneAt (const std::vector<float>& x, double hz, size_t from, size_t count)
{
    std::complex<double> acc;
    for (size_t i = from; i < from + count; ++i)
        acc += (double) x[i] * std::polar (1.0, -2.0 * pi * hz * (double) i / rate);
    return acc * (2.0 / (double) count);
}

std::vector<float> midOf (const Stereo& s)
{
    std::vector<float> m (s.l.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = (s.l[i] + s.r[i]) * 0.5f;
    return m;
}

std::vector<float> sideOf (const Stereo& s)
{
    std::vector<float> m (s.l.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = (s.l[i] - s.r[i]) * 0.5f;
    return m;
}

// The kernel loaded in a SyncConvolver, read back as its impulse response (the convolver adds 128 samples).
std::vector<float> kernelOf (SyncConvolver& c)
{
    const int length = SyncConvolver::kernelLength + c.getLatencySamples();
    std::vector<float> a ((size_t) length, 0.0f), b ((size_t) length, 0.0f);
    a[0] = 1.0f;
    b[0] = 1.0f;
    c.reset();
    if (c.numChannels == 2)
    {
        float* chans[] = { a.data(), b.data() };
        c.processInPlace (chans, length);
    }
    else
    {
        float* chans[] = { a.data() };
        c.processInPlace (chans, length);
    }
    c.reset();
    return { a.begin() + c.getLatencySamples(), a.end() };
}

double responseAt (const std::vector<float>& k, double hz)
{
    std::complex<double> acc;
    for (size_t t = 0; t < k.size(); ++t)
        acc += (double) k[t] * std::polar (1.0, -2.0 * pi * hz * (double) t / rate);
    return std::abs (acc);
}

double dB (double x) { return 20.0 * std::log10 (x); }

bool isUnitImpulseAtCentre (const std::vector<float>& k)
{
    for (size_t t = 0; t < k.size(); ++t)
        if (std::abs (k[t] - (t == (size_t) WideProcessor::kernelCentre ? 1.0f : 0.0f)) > 1e-5f)
            return false;
    return true;
}
} // namespace

TEST (WideKernels, SlopeOrdersFollowTheButterworthRule)
{
    const int table[][2] = { { 6, 1 }, { 12, 2 }, { 18, 3 }, { 24, 4 }, { 36, 6 }, { 48, 8 }, { 96, 16 }, { 128, 21 } };
    for (const auto& row : table)
        EXPECT_EQ (WideProcessor::orderForSlope (row[0]), row[1]) << row[0] << " dB/oct";
}

TEST (WideKernels, DisabledBandIsAUnitImpulseAndEdgeThresholdsHold)
{
    struct Case { float lo, hi; bool unit; const char* what; };
    const Case cases[] = {
        { 5.0f, 48000.0f, true, "disabled band" },
        { 20.0f, 48000.0f, true, "20 Hz is no low edge" },
        { 21.0f, 48000.0f, false, "21 Hz is a low edge" },
        { 5.0f, 47989.0f, false, "47989 Hz is a high edge" },
    };
    for (const auto& c : cases)
    {
        auto w = makeWide (256, [&] (WideProcessor& e) { e.wingLoCutHz = c.lo; e.wingHiCutHz = c.hi; });
        EXPECT_EQ (isUnitImpulseAtCentre (kernelOf (w->wingSync)), c.unit) << c.what;
        EXPECT_TRUE (isUnitImpulseAtCentre (kernelOf (w->monoSync))) << c.what;
    }
}

TEST (WideKernels, KernelsMatchTheAnalyticBandInThePassBandAndExactlyAtThePeak)
{
    struct Case { float lo, hi; int slope; };
    const Case cases[] = { { 500.0f, 4000.0f, 24 }, { 200.0f, 47000.0f, 12 }, { 5.0f, 2000.0f, 48 }, { 100.0f, 8000.0f, 128 } };
    for (const auto& c : cases)
    {
        auto w = makeWide (256, [&] (WideProcessor& e)
        {
            e.wingLoCutHz = c.lo; e.wingHiCutHz = c.hi; e.wingSlopeDbPerOct = c.slope;
            e.monoLoCutHz = 1000.0f; e.monoHiCutHz = 10000.0f; e.monoSlopeDbPerOct = 18;
        });
        const int order = WideProcessor::orderForSlope (c.slope);
        const auto wingK = kernelOf (w->wingSync);
        const auto monoK = kernelOf (w->monoSync);
        const auto wingMonoK = kernelOf (w->wingMonoSync);

        const auto analyticWing = [&] (double f)
        {
            double h = 1.0;
            if (c.lo > 20.5f) { const double x = std::pow (f / c.lo, order); h *= x / std::sqrt (1 + x * x); }
            if (c.hi < 47990.0f) { const double y = std::pow (f / c.hi, order); h /= std::sqrt (1 + y * y); }
            return h;
        };
        const auto analyticMono = [] (double f)
        {
            const double x = std::pow (f / 1000.0, 3), y = std::pow (f / 10000.0, 3);
            return x / std::sqrt (1 + x * x) / std::sqrt (1 + y * y);
        };

        // Pass band at least an octave from every active edge.
        const double from = c.lo > 20.5f ? 2.0 * c.lo : 40.0;
        const double to = std::min (c.hi < 47990.0f ? 0.5 * c.hi : 20000.0, 20000.0);
        for (double f = from; f <= to; f *= 1.25)
        {
            EXPECT_NEAR (dB (responseAt (wingK, f)), dB (analyticWing (f)), 0.2) << c.lo << ".." << c.hi << " at " << f;
            if (f >= 2000.0 && f <= 5000.0)
            {
                EXPECT_NEAR (dB (responseAt (monoK, f)), dB (analyticMono (f)), 0.2) << f;
                EXPECT_NEAR (dB (responseAt (wingMonoK, f)), dB (analyticWing (f) * analyticMono (f)), 0.2) << f;
            }
        }

        // Exact at the peak of the designed response (searched on the design grid).
        double peak = 0.0, peakHz = 1000.0;
        for (int i = 0; i <= 1024; ++i)
        {
            const double f = i * rate / 2048.0;
            const double m = WideProcessor::bandMagnitude (f, c.lo, c.hi, order);
            if (m > peak) { peak = m; peakHz = std::max (1.0, f); }
        }
        EXPECT_NEAR (responseAt (wingK, peakHz), peak, 2e-5 * peak) << c.lo << ".." << c.hi;
    }
}

TEST (WideKernels, AResponseThatNeverRisesGivesASilentKernel)
{
    auto w = makeWide (256, [] (WideProcessor& e) { e.wingLoCutHz = 20000.0f; e.wingHiCutHz = 50.0f; e.wingSlopeDbPerOct = 128; });
    for (float v : kernelOf (w->wingSync))
        ASSERT_EQ (v, 0.0f);
    for (float v : kernelOf (w->wingMonoSync))
        ASSERT_EQ (v, 0.0f);
}

TEST (WideProcess, NeutralSettingsDelayTheInputByTheFirLatency)
{
    const unsigned seed = 30301;
    std::cout << "[ seed     ] " << seed << std::endl;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.8f, 0.8f);
    Stereo in { std::vector<float> (12000), std::vector<float> (12000) };
    for (size_t i = 0; i < in.l.size(); ++i) { in.l[i] = dist (rng); in.r[i] = dist (rng); }

    for (int mode = 0; mode < 4; ++mode)
        for (int block : { 1, 64, 300, 512 })
        {
            auto w = makeWide (512, [&] (WideProcessor& e) { e.monoFadeMode = mode; e.wingLoCutHz = 300.0f; e.monoHiCutHz = 2000.0f; });
            ASSERT_EQ (w->firLatency(), 1152);
            const auto out = run (*w, in, block);
            for (size_t i = 0; i < in.l.size(); ++i)
            {
                const float eL = i >= 1152 ? in.l[i - 1152] : 0.0f, eR = i >= 1152 ? in.r[i - 1152] : 0.0f;
                ASSERT_NEAR (out.l[i], eL, 1e-6f) << "mode " << mode << " block " << block << " at " << i;
                ASSERT_NEAR (out.r[i], eR, 1e-6f) << "mode " << mode << " block " << block << " at " << i;
            }
            EXPECT_EQ (w->loudnessCompGain, 1.0f);
        }
}

TEST (WideProcess, AnImpulseComesOutAtTheReportedLatency)
{
    auto w = makeWide (128, [] (WideProcessor& e) { e.amount = 1.0f; });
    Stereo in { std::vector<float> (4096, 0.0f), std::vector<float> (4096, 0.0f) };
    in.l[100] = 1.0f;
    const auto out = run (*w, in, 128);
    size_t at = 0;
    for (size_t i = 0; i < out.l.size(); ++i)
        if (std::abs (out.l[i]) > std::abs (out.l[at]))
            at = i;
    EXPECT_EQ ((int) at - 100, w->firLatency());
    for (size_t i = 0; i < out.l.size(); ++i)
        if (i != at)
            ASSERT_NEAR (out.l[i], 0.0f, 1e-5f) << i;
}

TEST (WideProcess, WingShareWidensTheBandByTheAnalyticMidSideRatio)
{
    // L = sin, R = 0.5 sin: mid 0.75, side 0.25. With WING-SHARE amount a over a band K the side becomes
    // S (1 + a K(f)) and the mid stays; the loudness compensation scales both alike.
    struct Case { double hz; float amount; };
    const Case cases[] = { { 2000.0, 1.0f }, { 1500.0, 0.5f }, { 250.0, 1.0f }, { 16000.0, 1.0f }, { 6000.0, 0.75f } };
    for (const auto& c : cases)
    {
        auto w = makeWide (512, [&] (WideProcessor& e) { e.amount = c.amount; e.wingLoCutHz = 1000.0f; e.wingHiCutHz = 4000.0f; e.wingSlopeDbPerOct = 24; });
        const auto out = run (*w, sines (24000, c.hz, 1.0f, 0.5f), 512);
        const auto mid = toneAt (midOf (out), c.hz, 12000, 12000);
        const auto side = toneAt (sideOf (out), c.hz, 12000, 12000);
        const double k = WideProcessor::bandMagnitude (c.hz, 1000.0, 4000.0, 4);
        const double expected = (1.0 + c.amount * k) / 3.0;
        EXPECT_NEAR (dB (std::abs (side) / std::abs (mid)), dB (expected), 0.2) << c.hz << " Hz";
        EXPECT_LT (std::abs (std::arg (side / mid)), 1e-3) << "linear phase: side and mid stay in phase";
        // Energy match: the output carries the input's energy.
        const double inPower = 2.0 * (0.75 * 0.75 + 0.25 * 0.25);
        const double outPower = 2.0 * (std::norm (mid) + std::norm (side));
        EXPECT_NEAR (dB (outPower / inPower) / 2.0, 0.0, 0.05) << c.hz << " Hz";
    }
}

TEST (WideProcess, AboveFullWingShareTheMidIsTradedAndTheCompensationIsCapped)
{
    // amount 2, band disabled, no fold: the mid vanishes and the side is tripled.
    {
        auto w = makeWide (512, [] (WideProcessor& e) { e.amount = 2.0f; });
        const auto out = run (*w, sines (24000, 1000.0, 1.0f, 0.5f), 512);
        const double mid = std::abs (toneAt (midOf (out), 1000.0, 12000, 12000));
        const double side = std::abs (toneAt (sideOf (out), 1000.0, 12000, 12000));
        EXPECT_LT (mid, 1e-4);
        const double c = std::sqrt ((0.75 * 0.75 + 0.25 * 0.25) / (0.75 * 0.75));
        EXPECT_NEAR (side, 0.75 * c, 1e-3);
    }
    // A pure side input would need -9.5 dB: the compensation stops at -6 dB.
    {
        auto w = makeWide (512, [] (WideProcessor& e) { e.amount = 2.0f; });
        const auto out = run (*w, sines (24000, 1000.0, 0.5f, -0.5f), 512);
        EXPECT_NEAR (std::abs (toneAt (sideOf (out), 1000.0, 12000, 12000)), 0.5 * 3.0 * 0.5, 3e-3);
        EXPECT_NEAR (w->loudnessCompGain, 0.5f, 1e-4f);
    }
    // Amount 1, band disabled: side doubled, then lowered so that the energy matches.
    {
        auto w = makeWide (512, [] (WideProcessor& e) { e.amount = 1.0f; });
        const auto out = run (*w, sines (24000, 1000.0, 0.5f, -0.5f), 512);
        EXPECT_NEAR (std::abs (toneAt (sideOf (out), 1000.0, 12000, 12000)), 0.5, 1e-3);
    }
}

TEST (WideProcess, MonoFoldAndReverseRoute)
{
    const auto in = sines (24000, 700.0, 0.9f, -0.2f);
    const auto inMid = midOf (in), inSide = sideOf (in);
    // Normal route, full fold, no WING-SHARE: mono output equal to the delayed mid.
    {
        auto w = makeWide (256, [] (WideProcessor& e) { e.monoAmount = 1.0f; });
        const auto out = run (*w, in, 256);
        for (size_t i = 1152; i < in.l.size(); ++i)
            ASSERT_NEAR (out.l[i], out.r[i], 1e-5f) << i;
        // The mono output is the delayed mid, scaled by the (settled) compensation.
        const auto outTone = toneAt (out.l, 700.0, 16000, 8000);
        const auto midTone = toneAt (inMid, 700.0, 16000 - 1152, 8000) * std::polar (1.0, -2.0 * pi * 700.0 * 1152.0 / rate);
        EXPECT_LT (std::abs (std::arg (outTone / midTone)), 1e-3);
        EXPECT_NEAR (std::abs (outTone) / std::abs (midTone), w->loudnessCompGain, 1e-3);
    }
    // Reverse route, full fold, amount 1: the incoming side is removed and the added side remains.
    {
        auto w = makeWide (256, [] (WideProcessor& e) { e.monoAmount = 1.0f; e.amount = 1.0f; e.routeReverse = true; });
        const auto out = run (*w, in, 256);
        for (size_t i = 1152; i < in.l.size(); ++i)
        {
            ASSERT_NEAR (out.l[i] - out.r[i], 2.0f * inSide[i - 1152], 1e-5f) << i;
            ASSERT_NEAR (out.l[i] + out.r[i], 2.0f * inMid[i - 1152], 1e-5f) << i;
        }
    }
}

TEST (WideProcess, EllipticFoldsLowSideFrequenciesMore)
{
    for (double hz : { 100.0, 5000.0 })
    {
        auto w = makeWide (512, [] (WideProcessor& e) { e.monoAmount = 1.0f; e.monoFadeMode = 2; });
        const auto out = run (*w, sines (24000, hz, 1.0f, 0.5f), 512);
        const auto ratio = std::abs (toneAt (sideOf (out), hz, 12000, 12000) / toneAt (midOf (out), hz, 12000, 12000)) * 3.0;
        // Side gain 1 - s (1 - ec) / (1 - ec z^-1), a one-pole low-pass at 500 Hz taken off the side.
        const double ec = std::exp (-2.0 * pi * 500.0 / rate);
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / rate);
        const double expected = std::abs (1.0 - (1.0 - ec) / (1.0 - ec * z1));
        EXPECT_NEAR (dB (ratio), dB (expected), 0.05) << hz;
        if (hz < 200.0)
            EXPECT_LT (dB (ratio), -12.0);
        else
            EXPECT_GT (dB (ratio), -0.5);
    }
}

TEST (WideProcess, TransientFoldLeavesOnsetsWideAndFoldsTheSustain)
{
    auto w = makeWide (256, [] (WideProcessor& e) { e.monoAmount = 0.25f; e.monoFadeMode = 3; });
    // 200 ms of silence, then a sustained side tone.
    Stereo in { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) };
    for (size_t i = 9600; i < in.l.size(); ++i)
    {
        const auto v = 0.4f * (float) std::sin (2.0 * pi * 1000.0 * (double) i / rate);
        in.l[i] = v;
        in.r[i] = -v;
    }
    const auto out = run (*w, in, 256);
    const auto side = sideOf (out);
    // Sustain: the side is folded by s = 0.5 (the compensation is capped at 2 for a pure side).
    const double sustain = std::abs (toneAt (side, 1000.0, 40000, 4800));
    EXPECT_NEAR (sustain / w->loudnessCompGain, 0.4 * 0.5, 0.4 * 0.5 * 0.03);
    // Onset: the first millisecond after the burst reaches the output is not folded.
    const size_t onset = 9600 + 1152;
    EXPECT_GT (std::abs (side[onset + 20]), 0.9 * 0.4 * std::abs (std::sin (2.0 * pi * 1000.0 * (9600 + 20) / rate)));
}

TEST (WideProcess, DynamicFoldEngagesOnWideSignalsOnly)
{
    for (bool wide : { false, true })
    {
        auto w = makeWide (256, [] (WideProcessor& e) { e.monoAmount = 1.0f; e.monoFadeMode = 1; });
        const auto out = run (*w, sines (24000, 1000.0, 0.5f, wide ? -0.5f : 0.5f), 256);
        if (wide)
        {
            EXPECT_GT (w->dynamicFadeValue, 0.99f);
            EXPECT_LT (std::abs (toneAt (sideOf (out), 1000.0, 20000, 4000)), 1e-3);
        }
        else
            EXPECT_EQ (w->dynamicFadeValue, 0.0f);
    }
    auto w = makeWide (256, [] (WideProcessor& e) { e.monoAmount = 1.0f; e.monoFadeMode = 0; });
    run (*w, sines (4800, 1000.0, 0.5f, -0.5f), 256);
    EXPECT_EQ (w->dynamicFadeValue, 0.0f);
}

TEST (WideProcess, WingListenReplacesTheOutputAndSkipsTheCompensation)
{
    auto w = makeWide (256, [] (WideProcessor& e)
    {
        e.amount = 1.0f; e.wingLoCutHz = 1000.0f; e.wingHiCutHz = 4000.0f;
        e.auditionOn = true; e.auditionBand1 = true;
    });
    w->loudnessCompGain = 0.8f;
    const auto out = run (*w, sines (8192, 2000.0, 0.5f, -0.5f), 256);
    EXPECT_EQ (w->loudnessCompGain, 0.8f);
    for (size_t i = 0; i < out.l.size(); ++i)
        ASSERT_EQ (out.l[i], -out.r[i]) << i;
    const double k = WideProcessor::bandMagnitude (2000.0, 1000.0, 4000.0, 2);
    EXPECT_NEAR (std::abs (toneAt (out.l, 2000.0, 4096, 4096)), 0.5 * k, 0.5 * k * 0.03);
    // The processed block is kept: side 0.5 (1 + k) before compensation.
    const auto* kept = w->auditionBuffer.getReadPointer (0);
    float peak = 0.0f;
    for (int i = 0; i < w->auditionBuffer.getNumSamples(); ++i)
        peak = std::max (peak, std::abs (kept[i]));
    EXPECT_NEAR (peak, 0.5 * (1 + k), 0.02);
}

TEST (WideProcess, ActivityRisesAtOnceAndDecaysPerBlock)
{
    auto w = makeWide (256, [] (WideProcessor& e) { e.amount = 1.0f; });
    const auto in = sines (256 * 12, 1000.0, 0.3f, -0.3f);
    run (*w, in, 256);
    EXPECT_NEAR (w->activityLevel.load(), 0.3f, 2e-3f);
    w->amount = 0.0f;
    juce::AudioBuffer<float> b (2, 256);
    float expected = w->activityLevel.load();
    for (int block = 0; block < 5; ++block)
    {
        b.clear();
        w->process (b);
        expected *= 0.85f;
        EXPECT_NEAR (w->activityLevel.load(), expected, 1e-6f);
    }
    w->amount = 2.0f;
    run (*w, sines (256 * 12, 1000.0, 1.0f, -1.0f), 256);
    EXPECT_EQ (w->activityLevel.load(), 1.0f);
}

TEST (WideProcess, AfterTheIdleResetProcessingFadesInOver4096Samples)
{
    auto w = makeWide (64, [] (WideProcessor& e) { e.amount = 1.0f; e.monoAmount = 1.0f; });
    run (*w, sines (4096, 1000.0, 0.5f, -0.5f), 64);
    w->activityLevel = 0.7f;
    w->resetProcessingState();
    EXPECT_EQ (w->fadeInRamp, 0.0f);
    EXPECT_EQ (w->loudnessCompGain, 1.0f);
    EXPECT_EQ (w->activityLevel.load(), 0.0f);

    juce::AudioBuffer<float> b (2, 1);
    b.setSample (0, 0, 0.25f);
    b.setSample (1, 0, -0.25f);
    w->process (b);
    EXPECT_FLOAT_EQ (w->fadeInRamp, 1.0f / 4096.0f);
    b.setSize (2, 64);
    for (int i = 1; i < 4096; i += 64)
    {
        b.clear();
        w->process (b);
    }
    EXPECT_EQ (w->fadeInRamp, 1.0f);
}

TEST (WideProcess, KernelRebuildRunsAtTheStartOfTheNextBlockOnly)
{
    auto w = makeWide (256, [] (WideProcessor& e) { e.amount = 1.0f; });
    EXPECT_FALSE (w->firDirty);
    EXPECT_TRUE (isUnitImpulseAtCentre (kernelOf (w->wingSync)));
    w->wingLoCutHz = 1000.0f;
    w->firDirty = true;
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    w->process (b);
    EXPECT_FALSE (w->firDirty);
    const auto k = kernelOf (w->wingSync);
    EXPECT_LT (responseAt (k, 100.0), 0.02);
}

TEST (WideProcess, SteadyStateProcessDoesNotAllocate)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        auto w = makeWide (256, [&] (WideProcessor& e)
        {
            e.amount = 1.5f; e.monoAmount = 0.6f; e.monoFadeMode = mode; e.wingLoCutHz = 200.0f; e.monoHiCutHz = 300.0f;
            e.auditionOn = mode == 2; e.auditionBand2 = mode == 2;
        });
        auto in = sines (256, 440.0, 0.7f, 0.1f);
        juce::AudioBuffer<float> b (2, 256);
        b.copyFrom (0, 0, in.l.data(), 256);
        b.copyFrom (1, 0, in.r.data(), 256);
        w->process (b);
        kestal::test::AllocationProbe probe;
        for (int i = 0; i < 8; ++i)
        {
            b.setSize (2, 256 - 30 * i, false, false, true);
            w->process (b);
        }
        w->resetProcessingState();
        w->process (b);
        EXPECT_EQ (probe.count(), 0u) << "mode " << mode;
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (0, i)));
    }
}
