#include "dsp/output/WideProcessor.h"
#include "support/AllocationProbe.h"
#include "support/SwitchResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <complex>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
        {
            ASSERT_NEAR (out.l[i], 0.0f, 1e-5f) << i;
        }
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
    // The amount glides to 0 over 20 ms (960 samples): the decay is counted from there.
    for (int block = 0; block < 4; ++block)
    {
        b.clear();
        w->process (b);
    }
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

// A band change only posts the settings from the block; the designer (the message thread's timer in the
// plug-in, called directly here) designs the kernels, and the next partition boundary takes them over.
TEST (WideProcess, KernelDesignIsPostedByTheBlockAndTakenOverAtTheNextPartition)
{
    auto w = makeWide (256, [] (WideProcessor& e) { e.amount = 1.0f; });
    EXPECT_FALSE (w->firDirty);
    EXPECT_TRUE (isUnitImpulseAtCentre (kernelOf (w->wingSync)));
    EXPECT_FALSE (w->designPostedKernels()) << "nothing posted since prepare";
    const auto designs = w->firRebuildCount;

    w->wingLoCutHz = 1000.0f;
    w->firDirty = true;
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    w->process (b);
    EXPECT_FALSE (w->firDirty);
    EXPECT_EQ (w->firRebuildCount, designs) << "the block designs nothing";
    EXPECT_FALSE (w->wingSync.kernelStaged());

    ASSERT_TRUE (w->designPostedKernels());
    EXPECT_EQ (w->firRebuildCount, designs + 1);
    EXPECT_TRUE (w->wingSync.kernelStaged() && w->monoSync.kernelStaged() && w->wingMonoSync.kernelStaged());
    EXPECT_FALSE (w->designPostedKernels()) << "one design per post";

    b.clear();
    w->process (b);
    EXPECT_FALSE (w->wingSync.kernelStaged() || w->monoSync.kernelStaged() || w->wingMonoSync.kernelStaged())
        << "the block took over all three, wanted or not";
    EXPECT_LT (responseAt (kernelOf (w->wingSync), 100.0), 0.02);
}

// Band edges and slopes moved during playback, the design running between blocks as the timer runs it:
// up to the block that holds the swap the output is the old band's steady render; over the swap it is a
// smooth cross-fade of the two steady renders (the click residual of the switching table, at most
// -50 dBFS); once the loudness compensation has settled it equals a WIDE prepared with the new band fed
// the same input. No block allocates, the swap's included.
TEST (WideProcess, BandMoveDuringPlaybackCrossFadesToTheNewBandsRender)
{
    constexpr unsigned seed = 5120u;
    std::cout << "[ seed     ] WideProcess band move seed " << seed << std::endl;
    const size_t length = 48000;
    Stereo in = sines (length, 110.0, 0.5f, 0.3f);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    for (size_t i = 0; i < length; ++i)
    {
        in.l[i] += noise (rng);
        in.r[i] += noise (rng);
    }
    const auto common = [] (WideProcessor& e)
    {
        e.amount = 1.5f;
        e.monoAmount = 0.5f;
        e.partialModeRaw = 0;
        e.partialWiden.mode = 0;
    };
    const auto oldBand = [&] (WideProcessor& e)
    {
        common (e);
        e.wingLoCutHz = 300.0f;
        e.wingHiCutHz = 6000.0f;
        e.wingSlopeDbPerOct = 12;
        e.monoLoCutHz = 5.0f;
        e.monoHiCutHz = 200.0f;
        e.monoSlopeDbPerOct = 12;
    };
    const auto newBand = [&] (WideProcessor& e)
    {
        common (e);
        e.wingLoCutHz = 90.0f;
        e.wingHiCutHz = 9000.0f;
        e.wingSlopeDbPerOct = 24;
        e.monoLoCutHz = 5.0f;
        e.monoHiCutHz = 400.0f;
        e.monoSlopeDbPerOct = 18;
    };

    for (const int block : { 64, 512 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        auto oldWide = makeWide (block, oldBand);
        auto newWide = makeWide (block, newBand);
        const auto before = run (*oldWide, in, block);
        const auto after = run (*newWide, in, block);

        auto live = makeWide (block, oldBand);
        Stereo out = in;
        juce::AudioBuffer<float> b (2, block);
        size_t allocations = 0;
        size_t moved = 0;
        for (size_t pos = 0; pos + (size_t) block <= length; pos += (size_t) block)
        {
            if (moved == 0 && pos >= 12000)
            {
                newBand (*live);
                live->firDirty = true;
            }
            b.copyFrom (0, 0, in.l.data() + pos, block);
            b.copyFrom (1, 0, in.r.data() + pos, block);
            {
                kestal::test::AllocationProbe probe;
                live->process (b);
                allocations += probe.count();
            }
            std::copy (b.getReadPointer (0), b.getReadPointer (0) + block, out.l.begin() + (long) pos);
            std::copy (b.getReadPointer (1), b.getReadPointer (1) + block, out.r.begin() + (long) pos);
            if (moved == 0 && pos >= 12000)
            {
                ASSERT_TRUE (live->designPostedKernels());
                moved = pos + (size_t) block;
            }
        }
        EXPECT_EQ (allocations, 0u);
        ASSERT_GT (moved, 0u);

        // The swap's partition starts at the first partition boundary after the design; the loudness
        // compensation moves per block, from the block that holds it.
        const size_t fadeStart = (moved / 128 + 1) * 128;
        const size_t swapBlock = fadeStart - fadeStart % (size_t) block;
        const size_t settled = moved + 24000;
        const size_t end = length - length % (size_t) block;
        double beforeErr = 0.0, afterErr = 0.0, difference = 0.0, residualDb = -400.0;
        for (const auto& [o, x, y] : { std::tie (out.l, before.l, after.l), std::tie (out.r, before.r, after.r) })
        {
            for (size_t t = 0; t < end; ++t)
            {
                const double v = o[t], oldV = x[t], newV = y[t];
                if (t < swapBlock)
                    beforeErr = std::max (beforeErr, std::abs (v - oldV));
                else if (t >= settled)
                    afterErr = std::max (afterErr, std::abs (v - newV));
                difference = std::max (difference, std::abs (oldV - newV));
            }
            residualDb = std::max (residualDb, switchresidual::measure (o, x, y, swapBlock > 4096 ? swapBlock - 4096 : 0, end).db());
        }
        std::cout << "[ figures  ] block " << block << ": swap at " << fadeStart << ", residual " << residualDb
                  << " dBFS, settled error " << afterErr << ", steady renders differ by " << difference << std::endl;
        EXPECT_LT (beforeErr, 1.0e-5);
        EXPECT_LT (afterErr, 1.0e-4);
        EXPECT_LE (residualDb, -50.0) << "a click over the swap";
        EXPECT_GT (difference, 0.01) << "the two bands must sound different for the test to mean anything";
    }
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

TEST (WideProcess, LoudnessCompensationMatchesTheEnergyWithinSixDb)
{
    // Pure or mixed 1 kHz input; both bands disabled, so the analytic output energy is known. The settled
    // compensation is sqrt(Ein / Eout) limited to 0.5..2.
    struct Case
    {
        const char* what;
        float gainL, gainR, amount, monoAmount;
        double sideFactor, midFactor; // what the side and mid become before compensation
    };
    const Case cases[] = {
        { "side doubled: exactly -6 dB", 0.5f, -0.5f, 1.0f, 0.0f, 2.0, 1.0 },
        { "side tripled: -9.5 dB wanted, -6 dB given", 0.5f, -0.5f, 2.0f, 0.0f, 3.0, 0.0 },
        { "side halved by the fold: exactly +6 dB", 0.5f, -0.5f, 0.0f, 0.25f, 0.5, 1.0 },
        { "side quartered: +12 dB wanted, +6 dB given", 0.5f, -0.5f, 0.0f, 0.5625f, 0.25, 1.0 },
        { "mixed input widened", 1.0f, 0.5f, 1.0f, 0.0f, 2.0, 1.0 },
        { "mixed input folded", 1.0f, 0.2f, 0.0f, 1.0f, 0.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto w = makeWide (512, [&] (WideProcessor& e) { e.amount = c.amount; e.monoAmount = c.monoAmount; });
        const auto out = run (*w, sines (24000, 1000.0, c.gainL, c.gainR), 512);
        const double mid = 0.5 * (c.gainL + c.gainR), side = 0.5 * (c.gainL - c.gainR);
        const double inEnergy = mid * mid + side * side;
        const double outEnergy = std::pow (mid * c.midFactor, 2) + std::pow (side * c.sideFactor, 2);
        const double gain = std::clamp (std::sqrt (inEnergy / outEnergy), 0.5, 2.0);
        EXPECT_NEAR (w->loudnessCompGain, gain, 1e-3 * gain);
        EXPECT_NEAR (std::abs (toneAt (sideOf (out), 1000.0, 12000, 12000)), side * c.sideFactor * gain, 2e-3);
        EXPECT_NEAR (std::abs (toneAt (midOf (out), 1000.0, 12000, 12000)), mid * c.midFactor * gain, 2e-3);
    }
}

//==================================================================================================
// The JUCE convolution path (KESTAL_SYNCCONV=0 in the processor): 1024 samples of latency, the same
// kernels, no partition delay.

namespace
{
std::unique_ptr<WideProcessor> makeJuceWide (int block, std::function<void (WideProcessor&)> setup = {})
{
    return makeWide (block, [setup] (WideProcessor& e)
    {
        e.useSyncConvolver = false;
        if (setup)
            setup (e);
    });
}

Stereo noiseWithSide (size_t length, unsigned seed)
{
    std::cout << "[ seed     ] " << seed << std::endl;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.4f, 0.4f);
    Stereo s { std::vector<float> (length), std::vector<float> (length) };
    for (size_t i = 0; i < length; ++i)
    {
        const float common = dist (rng);
        s.l[i] = common + dist (rng);
        s.r[i] = common - 0.5f * dist (rng);
    }
    return s;
}
} // namespace

TEST (WideJuceConvolution, WarmedUpKernelsAndLatency)
{
    auto w = makeJuceWide (256, [] (WideProcessor& e) { e.amount = 1.0f; e.wingLoCutHz = 500.0f; });
    EXPECT_EQ (w->firLatency(), 1024);
    // The warm-up at preparation waited for the designed kernels, not the identity a fresh JUCE
    // convolution starts with.
    EXPECT_EQ (w->wingConvolution.getCurrentIRSize(), WideProcessor::kernelLength);
    EXPECT_EQ (w->monoConvolution.getCurrentIRSize(), WideProcessor::kernelLength);
    EXPECT_EQ (w->wingMonoConvolution.getCurrentIRSize(), WideProcessor::kernelLength);

    // Neutral settings: the input delayed by 1024.
    auto neutral = makeJuceWide (256);
    const auto in = noiseWithSide (8192, 30401);
    const auto out = run (*neutral, in, 256);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        ASSERT_NEAR (out.l[i], i >= 1024 ? in.l[i - 1024] : 0.0f, 1e-5f) << i;
        ASSERT_NEAR (out.r[i], i >= 1024 ? in.r[i - 1024] : 0.0f, 1e-5f) << i;
    }
}

TEST (WideJuceConvolution, WingListenIsTheNaiveConvolutionOfTheSide)
{
    // With the wing listen the output is (add, -add), add = amount x (wing kernel * side), uncompensated.
    auto w = makeJuceWide (256, [] (WideProcessor& e)
    {
        e.amount = 0.8f; e.wingLoCutHz = 700.0f; e.wingHiCutHz = 5000.0f; e.wingSlopeDbPerOct = 36;
        e.auditionOn = true; e.auditionBand1 = true;
    });
    auto reference = makeWide (256, [] (WideProcessor& e) { e.wingLoCutHz = 700.0f; e.wingHiCutHz = 5000.0f; e.wingSlopeDbPerOct = 36; });
    const auto kernel = kernelOf (reference->wingSync);
    const auto in = noiseWithSide (6144, 30402);
    const auto side = sideOf (in);
    const auto out = run (*w, in, 256);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        double acc = 0.0;
        for (size_t t = 0; t < kernel.size() && t <= i; ++t)
            acc += (double) kernel[t] * side[i - t];
        ASSERT_NEAR (out.l[i], 0.8 * acc, 2e-5) << i;
        ASSERT_EQ (out.r[i], -out.l[i]) << i;
    }
}

TEST (WideJuceConvolution, MatchesTheSyncConvolverPath128SamplesEarlier)
{
    // Blocks of one partition (128): each JUCE-path block sees what the SyncConvolver path sees one block
    // later, so the per-block loudness compensation lines up too.
    struct Case
    {
        const char* what;
        std::function<void (WideProcessor&)> setup;
    };
    const Case cases[] = {
        { "WING-SHARE over a band", [] (WideProcessor& e) { e.amount = 1.0f; e.wingLoCutHz = 500.0f; e.wingHiCutHz = 4000.0f; e.wingSlopeDbPerOct = 24; } },
        { "WING-SHARE 150 % with MONO FADE", [] (WideProcessor& e) { e.amount = 1.5f; e.monoAmount = 0.7f; e.monoHiCutHz = 300.0f; e.wingLoCutHz = 200.0f; } },
        { "DYNAMIC", [] (WideProcessor& e) { e.amount = 0.5f; e.monoAmount = 1.0f; e.monoFadeMode = 1; e.monoLoCutHz = 100.0f; e.monoHiCutHz = 2000.0f; } },
        { "ELLIPTIC, reverse route", [] (WideProcessor& e) { e.amount = 1.0f; e.monoAmount = 0.8f; e.monoFadeMode = 2; e.routeReverse = true; } },
        { "TRANS, full trade", [] (WideProcessor& e) { e.amount = 2.0f; e.monoAmount = 0.5f; e.monoFadeMode = 3; e.wingHiCutHz = 9000.0f; } },
        { "mono band listen", [] (WideProcessor& e) { e.monoAmount = 0.4f; e.monoLoCutHz = 300.0f; e.auditionOn = true; e.auditionBand2 = true; } },
    };
    const auto in = noiseWithSide (16384, 30403);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto juceWide = makeJuceWide (128, c.setup);
        auto syncWide = makeWide (128, c.setup);
        const auto a = run (*juceWide, in, 128);
        const auto b = run (*syncWide, in, 128);
        // Before the signal arrives the FFT convolution gives rounding noise (~1e-8) where the SyncConvolver
        // gives exact zeros; against the 1e-12 energy floor that nudges the compensation for a few blocks.
        // From 64 blocks on that has died away.
        float worst = 0.0f;
        for (size_t i = 8192; i + 128 < in.l.size(); ++i)
            worst = std::max ({ worst, std::abs (a.l[i] - b.l[i + 128]), std::abs (a.r[i] - b.r[i + 128]) });
        EXPECT_LT (worst, 2e-5f);
    }
}

//==================================================================================================
// KESTAL_WIDE_CONVDIFF: runs in the plain suite (switch absent) and again in its own process with the
// switch set (see tests/CMakeLists.txt).

TEST (WideConvDiff, ComparesTheJuceWingPathOnlyWhenTheSwitchIsSet)
{
    const bool set = std::getenv ("KESTAL_WIDE_CONVDIFF") != nullptr;
    EXPECT_EQ (WideProcessor::convDiffSwitch(), set);

    const auto setup = [] (WideProcessor& e) { e.amount = 1.0f; e.wingLoCutHz = 500.0f; e.wingHiCutHz = 4000.0f; };
    auto w = makeWide (128, setup);
    auto juceReference = makeJuceWide (128, setup);
    const auto in = noiseWithSide (128 * 200, 30404);
    juce::AudioBuffer<float> b (2, 128), r (2, 128);
    std::vector<float> outL, refL;

    testing::internal::CaptureStderr();
    int blocks = 0;
    int blocksAfterLoad = -1;
    // Run until the JUCE side of the comparison has its kernel (loaded in the background), then through two
    // more full reports, the last of which covers only blocks after the load and its crossfade.
    while (blocks < 100000 && (blocksAfterLoad < 0 || blocksAfterLoad < 40 + 2 * WideProcessor::convDiffReportBlocks))
    {
        const size_t pos = (size_t) (blocks % 200) * 128;
        b.copyFrom (0, 0, in.l.data() + pos, 128);
        b.copyFrom (1, 0, in.r.data() + pos, 128);
        r.makeCopyOf (b, true);
        w->process (b);
        juceReference->process (r);
        outL.insert (outL.end(), b.getReadPointer (0), b.getReadPointer (0) + 128);
        refL.insert (refL.end(), r.getReadPointer (0), r.getReadPointer (0) + 128);
        ++blocks;
        if (blocksAfterLoad >= 0)
            ++blocksAfterLoad;
        else if (! set && blocks >= 2 * WideProcessor::convDiffReportBlocks)
            break;
        else if (set && w->wingConvolution.getCurrentIRSize() == WideProcessor::kernelLength)
            blocksAfterLoad = 0;
        else if (set)
            std::this_thread::yield(); // let the JUCE loader thread install the kernel
    }
    const std::string err = testing::internal::GetCapturedStderr();

    // The comparison only reads: the output is the same as that of the JUCE path, 128 samples later.
    for (size_t i = 0; i + 128 < outL.size(); ++i)
        ASSERT_NEAR (outL[i + 128], refL[i], 2e-5f) << i;

    if (! set)
    {
        EXPECT_EQ (err.find ("wide convdiff"), std::string::npos);
        EXPECT_LT (w->wingConvolution.getCurrentIRSize(), WideProcessor::kernelLength) << "no kernel for the JUCE path";
        return;
    }

    ASSERT_GE (blocksAfterLoad, 0) << "the JUCE convolution never took the kernel";
    std::vector<std::pair<double, double>> reports;
    for (size_t at = err.find ("wide convdiff: "); at != std::string::npos; at = err.find ("wide convdiff: ", at + 1))
    {
        double diff = -1.0, peak = -1.0;
        ASSERT_EQ (std::sscanf (err.c_str() + at, "wide convdiff: max|sync - juce(128)| = %lf  max|juce| = %lf", &diff, &peak), 2)
            << err.substr (at, 80);
        reports.emplace_back (diff, peak);
    }
    EXPECT_EQ ((int) reports.size(), blocks / WideProcessor::convDiffReportBlocks);
    ASSERT_FALSE (reports.empty());
    // The last report: both paths agree, on a signal of real size.
    EXPECT_LT (reports.back().first, 5e-5);
    EXPECT_GT (reports.back().second, 0.05);
    EXPECT_NE (err.find ("wide convdiff: max|sync - juce(128)| = " + juce::String (reports.back().first, 6).toStdString()
                         + "  max|juce| = " + juce::String (reports.back().second, 4).toStdString() + "\n"),
               std::string::npos)
        << err;
}

// The designer on its own thread while the audio thread moves the band edge every block (the plug-in's
// timer and audio threads): every block stays finite, and once both stop, one last design and block leave
// the kernel of the last posted band in force.
TEST (WideProcessThreads, DesignerThreadAndBandMovesRunTogether)
{
    auto w = makeWide (128, [] (WideProcessor& e) { e.amount = 1.5f; });
    std::atomic<bool> stop { false };
    std::atomic<int> designs { 0 };
    std::thread designer ([&] {
        while (! stop.load())
        {
            if (w->designPostedKernels())
                designs.fetch_add (1);
            std::this_thread::yield();
        }
    });
    juce::AudioBuffer<float> b (2, 128);
    bool finite = true;
    // At least 400 blocks, and on until the designer has had its turn a few times.
    for (int block = 0; block < 400 || (designs.load() < 3 && block < 1000000); ++block)
    {
        w->wingLoCutHz = 100.0f + 5.0f * (float) (block % 50);
        w->firDirty = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                b.setSample (ch, i, 0.3f * (float) std::sin (0.05 * (block * 128 + i) + ch));
        w->process (b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                finite = finite && std::isfinite (b.getSample (ch, i));
    }
    stop = true;
    designer.join();
    EXPECT_TRUE (finite);
    EXPECT_GE (designs.load(), 3);

    w->wingLoCutHz = 1000.0f;
    w->firDirty = true;
    b.clear();
    w->process (b); // takes over a set still staged, posts the last band
    w->designPostedKernels();
    b.clear();
    w->process (b);
    EXPECT_LT (responseAt (kernelOf (w->wingSync), 100.0), 0.02);
    EXPECT_GT (responseAt (kernelOf (w->wingSync), 5000.0), 0.9);
}
