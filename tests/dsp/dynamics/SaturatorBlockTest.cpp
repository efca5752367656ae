// The SAT block: oversampler latency, alignment of the dry path, bypass and MIX 0, the tilt shelf,
// the dry/wet law, the idle meters, filter designs and steady-state allocation.
#include "dsp/dynamics/SaturatorEngine.h"
#include "DspTestHelpers.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>

#include <malloc.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

long long heapInUse()
{
    const auto info = ::mallinfo2();
    return (long long) info.uordblks + (long long) info.hblkhd;
}

std::unique_ptr<SaturatorEngine> makeEngine (int osChoice, double rate = kRate)
{
    auto e = std::make_unique<SaturatorEngine>();
    SaturatorEngine::chooseOversampling (osChoice, rate, e->oversamplingExponent, e->oversamplingFir);
    e->bandLowHz = 5.0f; // band and output filters off
    e->bandHighHz = 48000.0f;
    e->postLowHz = 5.0f;
    e->postHighHz = 48000.0f;
    e->prepare ({ rate, (juce::uint32) kBlock, 2 });
    return e;
}

// Runs `input` (mono, copied to both channels) through the engine block by block; returns channel 0.
std::vector<float> run (SaturatorEngine& e, const std::vector<float>& input)
{
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, kBlock);
    for (size_t start = 0; start + kBlock <= input.size(); start += kBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, input.data() + start, kBlock);
        e.process (b);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
    }
    return out;
}

// Phase delay (samples) at frequency f of the response `h` to an impulse at index 0.
double phaseDelay (const std::vector<float>& h, double f, double rate)
{
    const auto H = dyntest::dtft (h, f, rate);
    double phase = std::arg (H);
    const double w = 2.0 * M_PI * f / rate;
    return -phase / w;
}
} // namespace

// FIR oversamplers: the impulse delay equals the reported latency; IIR: the low-frequency phase delay does.
TEST (SaturatorBlock, OversamplerLatencyIsTheMeasuredDelay)
{
    for (const auto& [choice, rate] : { std::pair { 2, kRate }, { 3, kRate }, { 0, kRate }, { 0, 192000.0 }, { 4, kRate }, { 5, kRate } })
    {
        auto e = makeEngine (choice, rate);
        ASSERT_NE (e->oversampler, nullptr);
        const int latency = e->oversamplingLatency;
        std::printf ("sat_os %d: factor %d, %s, latency %d\n", choice, 1 << e->oversamplingExponent, e->oversamplingFir ? "FIR" : "IIR", latency);

        juce::AudioBuffer<float> b (2, kBlock);
        std::vector<float> h;
        for (int block = 0; block < 20; ++block)
        {
            b.clear();
            if (block == 0)
                b.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> blk (b);
            e->oversampler->processSamplesUp (blk);
            e->oversampler->processSamplesDown (blk);
            h.insert (h.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
        }
        if (e->oversamplingFir)
        {
            const auto peak = std::max_element (h.begin(), h.end(), [] (float a, float c) { return std::abs (a) < std::abs (c); });
            EXPECT_EQ ((int) std::distance (h.begin(), peak), latency) << choice;
            EXPECT_NEAR (phaseDelay (h, 200.0, rate), latency, 0.05) << choice;
        }
        else
        {
            EXPECT_NEAR (phaseDelay (h, 100.0, rate), latency, 0.5) << choice;
        }
    }
}

TEST (SaturatorBlock, FirLatencies)
{
    const std::pair<int, int> exponentLatency[] = { { 1, 31 }, { 2, 38 }, { 3, 41 } };
    for (const auto& [exponent, latency] : exponentLatency)
    {
        SaturatorEngine e;
        e.oversamplingExponent = exponent;
        e.oversamplingFir = true;
        e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
        EXPECT_EQ (e.oversamplingLatency, latency) << exponent;
    }
}

TEST (SaturatorBlock, OversamplingOffHasNoOversampler)
{
    auto e = makeEngine (1);
    EXPECT_EQ (e->oversampler, nullptr);
    EXPECT_EQ (e->oversamplingLatency, 0);

    // FIR x8 -> IIR x8 keeps the exponent and rebuilds with the other filters.
    auto f = makeEngine (3);
    const int firLatency = f->oversamplingLatency;
    SaturatorEngine::chooseOversampling (5, kRate, f->oversamplingExponent, f->oversamplingFir);
    f->oversamplingDirty = true;
    f->prepareOversampling (f->spec);
    EXPECT_FALSE (f->oversamplingDirty);
    EXPECT_EQ (f->oversamplingExponent, 3);
    EXPECT_NE (f->oversamplingLatency, firLatency);
}

// MIX 0 (after its 10 ms fade) and bypass both give the input delayed by the reported latency.
TEST (SaturatorBlock, MixZeroAndBypassGiveTheDelayedInput)
{
    const unsigned seed = 31337;
    std::printf ("random seed %u\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-0.9f, 0.9f);
    std::vector<float> input (40 * kBlock);
    for (auto& v : input)
        v = u (rng);

    for (const bool bypass : { false, true })
        for (const int choice : { 0, 2, 4, 1 })
        {
            auto e = makeEngine (choice);
            e->drive = 8.0f;
            e->model = 3;
            e->mix = bypass ? 0.8f : 0.0f;
            e->active = ! bypass;
            const int L = e->oversamplingLatency;
            const auto out = run (*e, input);
            for (size_t n = 2 * kBlock; n < out.size(); ++n)
                ASSERT_EQ (out[n], input[n - (size_t) L]) << "bypass " << bypass << " os " << choice << " n " << n;
        }
}

// The active path keeps the clean signal aligned with the oversampled added part: with DRY/WET 0
// the output is the clean input delayed by the latency.
TEST (SaturatorBlock, DryWetLaw)
{
    std::vector<float> input (20 * kBlock);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) n / kRate);

    auto dry = makeEngine (2);
    dry->mix = 1.0f;
    dry->drive = 6.0f;
    dry->dryWet = 0.0f;
    dry->makeupGain = 0.5f;
    dry->inputGain = 2.0f;
    const int L = dry->oversamplingLatency;
    const auto out = run (*dry, input);
    for (size_t n = 2 * kBlock; n < out.size(); ++n)
        ASSERT_NEAR (out[n], input[n - (size_t) L], 1e-6f); // x 2 input gain, x 0.5 makeup

    // DRY/WET 1: twice the added part alone; DRY/WET 0.5: clean plus the added part.
    auto wetOnly = makeEngine (2);
    auto both = makeEngine (2);
    for (auto* e : { wetOnly.get(), both.get() })
    {
        e->mix = 1.0f;
        e->drive = 6.0f;
    }
    wetOnly->dryWet = 1.0f;
    both->dryWet = 0.5f;
    const auto w = run (*wetOnly, input);
    const auto m = run (*both, input);
    for (size_t n = 2 * kBlock; n < w.size(); ++n)
        ASSERT_NEAR (m[n], input[n - (size_t) L] + 0.5f * w[n], 1e-5f);
}

// The 650 Hz tilt shelf against its closed form: tilt > 0 is (s + g) / (s + 1), tilt < 0 is
// (g s + 1) / (s + 1), with s the prewarped frequency over the corner and g = 10^(-18 |tilt| / 20).
// Measured on a small (linear) added part of Air, with and without the tilt.
TEST (SaturatorBlock, TiltMatchesItsClosedForm)
{
    const int length = 20 * kBlock; // 9600 samples: 50, 650 and 5000 Hz fit whole cycles into the last 9600 - 1920
    auto measure = [&] (float tilt, double f) {
        auto e = makeEngine (1); // no oversampling: the added part is exactly linear in time
        e->model = 14;
        e->drive = 1.0f;
        e->softness = 0.0f;
        e->mix = 1.0f;
        e->dryWet = 1.0f; // output = 2 x added part
        e->tilt = tilt;
        std::vector<float> input ((size_t) length);
        for (int n = 0; n < length; ++n)
            input[(size_t) n] = 1e-3f * (float) std::sin (2.0 * M_PI * f * n / kRate);
        const auto out = run (*e, input);
        const int from = 4 * kBlock;
        std::vector<float> tail (out.begin() + from, out.end());
        return dyntest::dtft (tail, f, kRate);
    };

    const double K = std::tan (M_PI * 650.0 / kRate);
    for (const float tilt : { 1.0f, 0.5f, -0.5f, -1.0f })
        for (const double f : { 50.0, 650.0, 5000.0 })
        {
            const double g = std::pow (10.0, -18.0 * std::abs (tilt) / 20.0);
            const double s = std::tan (M_PI * f / kRate) / K;
            const double expected = tilt > 0 ? std::sqrt ((s * s + g * g) / (s * s + 1.0)) : std::sqrt ((g * g * s * s + 1.0) / (s * s + 1.0));
            const double measured = std::abs (measure (tilt, f)) / std::abs (measure (0.0f, f));
            EXPECT_NEAR (20.0 * std::log10 (measured), 20.0 * std::log10 (expected), 0.05) << "tilt " << tilt << " f " << f;
        }
}

// The idle step zeroes the five level meters; the clip fraction keeps its value.
TEST (SaturatorBlock, IdleZeroesTheFiveMeters)
{
    auto e = makeEngine (2);
    e->model = 10; // HardClip: the clip fraction is counted
    e->drive = 10.0f;
    e->mix = 1.0f;
    std::vector<float> input (10 * kBlock);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.9f * (float) std::sin (2.0 * M_PI * 300.0 * (double) n / kRate);
    run (*e, input);
    EXPECT_GT (e->meters.dryLevel.load(), 0.0f);
    EXPECT_GT (e->meters.inputLevel.load(), 0.0f);
    EXPECT_GT (e->meters.harmonicAmount.load(), 0.0f);
    EXPECT_GT (e->meters.clipFraction.load(), 0.0f);

    const int countBefore = e->meters.blockCount.load();
    e->active = false;
    run (*e, input); // the first block fades out, the rest are idle
    const float clip = e->meters.clipFraction.load();
    EXPECT_GT (clip, 0.0f);
    run (*e, input);
    EXPECT_EQ (e->meters.harmonicAmount.load(), 0.0f);
    EXPECT_EQ (e->meters.dryLevel.load(), 0.0f);
    EXPECT_EQ (e->meters.wetLevel.load(), 0.0f);
    EXPECT_EQ (e->meters.inputLevel.load(), 0.0f);
    EXPECT_EQ (e->meters.peakChangeDb.load(), 0.0f);
    EXPECT_EQ (e->meters.clipFraction.load(), clip);
    EXPECT_EQ (e->meters.blockCount.load(), countBefore + 20);
    EXPECT_TRUE (e->idleResetDone);
    EXPECT_EQ (e->sagDrive, -1.0f);
}

TEST (SaturatorBlock, FilterDesigns)
{
    auto e = makeEngine (1);
    // Band off: designs at 20 Hz and 0.49 x rate, neither is run.
    EXPECT_EQ (e->bandHighPassSections, 1);
    EXPECT_EQ (e->bandLowPassSections, 1);

    e->bandSlopeDb = 6;
    e->updateBandFilters();
    EXPECT_EQ (e->bandHighPassSections, 1);
    // First order, held as a second-order set with b2 = a2 = 0.
    EXPECT_EQ (e->bandHighPass.sections[0].state->getRawCoefficients()[2], 0.0f);
    EXPECT_EQ (e->bandHighPass.sections[0].state->getRawCoefficients()[4], 0.0f);
    e->bandSlopeDb = 128;
    e->updateBandFilters();
    EXPECT_EQ (e->bandHighPassSections, 11);
    EXPECT_EQ (e->bandLowPassSections, 11);
    EXPECT_FALSE (e->bandDirty);

    e->sampleRate = 0.0;
    e->bandSlopeDb = 12;
    e->bandDirty = true;
    e->updateBandFilters();
    EXPECT_EQ (e->bandHighPassSections, 11);
    EXPECT_TRUE (e->bandDirty);
}

// The band filters limit the added part: with a band of 1-2 kHz the added harmonics of a 300 Hz tone
// below the band are removed.
TEST (SaturatorBlock, BandFiltersShapeTheAddedPart)
{
    auto e = makeEngine (2);
    e->model = 3;
    e->drive = 8.0f;
    e->mix = 1.0f;
    e->dryWet = 1.0f; // added part only
    e->bandLowHz = 1000.0f;
    e->bandHighHz = 2000.0f;
    e->bandSlopeDb = 48;
    e->bandDirty = true;
    std::vector<float> input (40 * kBlock);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.8f * (float) std::sin (2.0 * M_PI * 300.0 * (double) n / kRate);
    const auto out = run (*e, input);
    std::vector<float> tail (out.end() - 9600, out.end());
    const double h2 = std::abs (dyntest::dtft (tail, 600.0, kRate)), h5 = std::abs (dyntest::dtft (tail, 1500.0, kRate)),
                 h1 = std::abs (dyntest::dtft (tail, 300.0, kRate));
    EXPECT_GT (h5, 30.0 * h2);
    EXPECT_GT (h5, 30.0 * h1);
}

TEST (SaturatorBlock, OutputStaysFiniteAndAllocationFree)
{
    for (int model = 0; model < 15; ++model)
    {
        auto e = makeEngine (model % 6);
        e->model = model;
        e->drive = 10.0f;
        e->mix = 1.0f;
        e->sag = 1.0f;
        e->tilt = model % 2 == 0 ? 0.7f : -0.7f;
        e->evenOdd = model % 3 == 0 ? -0.8f : 0.8f;
        e->bandLowHz = 100.0f;
        e->bandHighHz = 9000.0f;
        e->bandSlopeDb = 96;
        e->bandDirty = true;
        e->postLowHz = 60.0f;
        e->postHighHz = 12000.0f;
        e->postSlopeDb = 24;
        e->postDirty = true;
        e->listen = true;
        juce::AudioBuffer<float> b (2, kBlock);
        std::mt19937 rng ((unsigned) model);
        std::normal_distribution<float> noise (0.0f, 2.0f);
        auto fill = [&] {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < kBlock; ++n)
                    b.setSample (ch, n, noise (rng));
        };
        for (int block = 0; block < 3; ++block)
        {
            fill();
            e->process (b);
        }
        const auto heapBefore = heapInUse();
        std::size_t newCalls = 0;
        {
            kestal::test::AllocationProbe probe;
            for (int block = 0; block < 10; ++block)
            {
                fill();
                e->process (b);
                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < kBlock; ++n)
                        ASSERT_TRUE (std::isfinite (b.getSample (ch, n))) << "model " << model;
            }
            newCalls = probe.count();
        }
        EXPECT_EQ (newCalls, 0u) << "model " << model;
        EXPECT_EQ (heapInUse(), heapBefore) << "model " << model;
        EXPECT_TRUE (e->listenValid);
    }
}

TEST (SaturatorBlock, ModelChangeCrossfades)
{
    auto e = makeEngine (1);
    e->model = 0;
    e->mix = 1.0f;
    e->dryWet = 1.0f;
    e->drive = 8.0f;
    std::vector<float> input (6 * kBlock);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.8f * (float) std::sin (2.0 * M_PI * 200.0 * (double) n / kRate);
    run (*e, input);
    e->pendingModel = 3;
    e->modelChangePending = true;
    // 8 ms = 384 samples: one block of 480 fades the added part out and switches the model.
    juce::AudioBuffer<float> b (2, kBlock);
    for (int ch = 0; ch < 2; ++ch)
        b.copyFrom (ch, 0, input.data(), kBlock);
    e->process (b);
    EXPECT_EQ (e->model, 3);
    EXPECT_FALSE (e->modelChangePending);
    EXPECT_NEAR (b.getSample (0, kBlock - 1), 0.0f, 1e-6f); // faded to silence at the end of the block
    EXPECT_EQ (e->modelFade, 0.0f);
    e->process (b);
    EXPECT_EQ (e->modelFade, 1.0f);
}

// PUNCH ducks the added part on an onset of the clean signal and leaves it alone on a steady tone.
TEST (SaturatorBlock, PunchDucksTheAddedPartOnOnsets)
{
    auto measure = [] (float punch) {
        auto e = makeEngine (1);
        e->model = 3;
        e->drive = 8.0f;
        e->mix = 1.0f;
        e->dryWet = 1.0f; // added part only
        e->punch = punch;
        std::vector<float> input (24 * kBlock, 0.0f);
        for (size_t n = 12 * kBlock; n < input.size(); ++n) // silence, then a loud tone
            input[n] = 0.8f * (float) std::sin (2.0 * M_PI * 200.0 * (double) n / kRate);
        return run (*e, input);
    };
    const auto plain = measure (0.0f);
    const auto ducked = measure (1.0f);
    auto energy = [] (const std::vector<float>& v, size_t from, size_t to) {
        double s = 0.0;
        for (size_t n = from; n < to; ++n)
            s += (double) v[n] * v[n];
        return s;
    };
    // Just after the onset the added part is ducked hard; once the tone is steady it is back.
    EXPECT_LT (energy (ducked, 14 * kBlock, 15 * kBlock), 0.5 * energy (plain, 14 * kBlock, 15 * kBlock));
    EXPECT_NEAR (energy (ducked, 22 * kBlock, 24 * kBlock) / energy (plain, 22 * kBlock, 24 * kBlock), 1.0, 0.05);
}

// The polynomial models shape a whole block at once; every sample, including those driven into the
// curve's tanh bounds, must come out as the sample-by-sample curve gives it (bit for bit). Without
// oversampling and at DRY/WET 0.5 the output is (curve (x) - x) x MIX + x.
TEST (SaturatorBlock, PolynomialModelsMatchTheSampleBySampleCurve)
{
    const unsigned seed = 4242;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> level (-3.0f, 3.0f);
    std::vector<float> input (8 * kBlock);
    for (auto& x : input)
        x = level (rng);

    for (int model : { 0, 1, 2, 3, 4, 5, 6, 7, 8 })
        for (float drive : { 1.0f, 4.0f, 10.0f })
        {
            SCOPED_TRACE ("model " + std::to_string (model) + ", drive " + std::to_string (drive));
            auto e = makeEngine (1);
            e->model = model;
            e->drive = drive;
            e->mix = 0.7f;
            e->softness = 0.35f;
            e->prepare ({ kRate, (juce::uint32) kBlock, 2 });
            const auto out = run (*e, input);

            SaturatorShaperContext ctx { false, *e };
            ctx.shapeDrive = drive;
            int bounded = 0;
            for (size_t n = 2 * kBlock; n < out.size(); ++n)
            {
                const float x = input[n];
                const float curve = SaturatorEngine::shapeStateful (ctx, x);
                const float expected = (curve - x) * 0.7f * 1.0f + x * 1.0f;
                ASSERT_EQ (expected, out[n]) << "sample " << n << ", input " << x;
                bounded += std::abs (curve) < 0.5f * std::abs (x) ? 1 : 0; // only the tanh bounds flatten this much
            }
            if (drive == 10.0f)
            {
                EXPECT_GT (bounded, 0); // the run reached the curve's bounds
            }
        }
}
