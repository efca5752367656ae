// The shared Butterworth cascade: order rule, design equal to JUCE's high-order method, and the measured
// magnitude of the running cascade against the bilinear Butterworth response.
#include "dsp/dynamics/ButterworthCascade.h"
#include "DspTestHelpers.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <string>

namespace
{
std::vector<float> impulseResponse (ButterworthCascade& cascade, int active, int length)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[0] = 1.0f;
    float* channels[] = { x.data() };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) length);
    cascade.process (juce::dsp::ProcessContextReplacing<float> (block), active);
    return x;
}

// Magnitude (dB) of the cascade's single-precision coefficients, evaluated in double precision.
double coefficientMagnitudeDb (const ButterworthCascade& cascade, int active, double f, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    double db = 0.0;
    for (int i = 0; i < active; ++i)
    {
        const auto& c = *cascade.sections[(size_t) i].state;
        const auto* k = c.getRawCoefficients();
        std::complex<double> num, den;
        if (c.getFilterOrder() == 1)
        {
            num = (double) k[0] + (double) k[1] * z1;
            den = 1.0 + (double) k[2] * z1;
        }
        else
        {
            num = (double) k[0] + (double) k[1] * z1 + (double) k[2] * z1 * z1;
            den = 1.0 + (double) k[3] * z1 + (double) k[4] * z1 * z1;
        }
        db += 20.0 * std::log10 (std::abs (num / den));
    }
    return db;
}
} // namespace

TEST (ButterworthCascade, OrderFromSlope)
{
    const int slopes[] = { 6, 12, 18, 24, 36, 48, 96, 128 };
    const int orders[] = { 1, 2, 3, 4, 6, 8, 16, 21 };
    for (size_t i = 0; i < std::size (slopes); ++i)
        EXPECT_EQ (ButterworthCascade::orderFromSlope (slopes[i]), orders[i]) << slopes[i];
    EXPECT_EQ (ButterworthCascade::orderFromSlope (200.0), 22);
    EXPECT_EQ (ButterworthCascade::orderFromSlope (0.0), 1);
    EXPECT_EQ (ButterworthCascade::orderFromSlope (-12.0), 1);
}

TEST (ButterworthCascade, UndesignedSectionOutputsSilence)
{
    ButterworthCascade cascade;
    cascade.prepare ({ 48000.0, 64, 1 });
    const auto y = impulseResponse (cascade, 1, 64);
    for (float v : y)
        EXPECT_EQ (v, 0.0f);
}

// A first-order section is held as a second-order set with b2 = a2 = 0, so sections never change order.
static bool holdsFirstOrder (const ButterworthCascade::Section& s)
{
    const auto* c = s.state->getRawCoefficients();
    return s.state->getFilterOrder() == 2 && c[2] == 0.0f && c[4] == 0.0f;
}

TEST (ButterworthCascade, SectionCountsAndShapes)
{
    ButterworthCascade cascade;
    cascade.prepare ({ 48000.0, 64, 2 });
    EXPECT_EQ (cascade.design (false, 1000.0f, 48000.0, 1), 1);
    EXPECT_TRUE (holdsFirstOrder (cascade.sections[0]));

    EXPECT_EQ (cascade.design (true, 1000.0f, 48000.0, 22), 11);
    for (auto& s : cascade.sections)
        EXPECT_FALSE (holdsFirstOrder (s));

    // Order 21 after 22 reuses the sections: the first turns first-order.
    EXPECT_EQ (cascade.design (true, 1000.0f, 48000.0, 21), 11);
    EXPECT_TRUE (holdsFirstOrder (cascade.sections[0]));
    for (size_t i = 1; i < 11; ++i)
        EXPECT_FALSE (holdsFirstOrder (cascade.sections[i]));

    EXPECT_EQ (cascade.design (false, 0.0f, 48000.0, 4), 0);
    EXPECT_EQ (cascade.design (false, 1000.0f, 0.0, 4), 0);
}

// The sections match JUCE's high-order Butterworth design value for value (normalised to a0 = 1, a
// first-order set widened with b2 = a2 = 0), for both directions and every order; and a redesign of a
// prepared cascade, also one that turns sections between first and second order, allocates nothing.
TEST (ButterworthCascade, SectionsMatchJuceDesignAndRedesignAllocatesNothing)
{
    ButterworthCascade cascade;
    cascade.prepare ({ 44100.0, 64, 2 });
    for (bool highPass : { false, true })
        for (float cutoff : { 37.0f, 1000.0f, 15000.0f })
            for (int order = 1; order <= ButterworthCascade::maxOrder; ++order)
            {
                std::size_t allocations = 0;
                int count = 0;
                {
                    kestal::test::AllocationProbe probe;
                    count = cascade.design (highPass, cutoff, 44100.0, order);
                    allocations = probe.count();
                }
                EXPECT_EQ (allocations, 0u) << order;

                auto list = highPass ? juce::dsp::FilterDesign<float>::designIIRHighpassHighOrderButterworthMethod (cutoff, 44100.0, order)
                                     : juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (cutoff, 44100.0, order);
                ASSERT_EQ (count, std::min (list.size(), ButterworthCascade::maxSections));
                for (int i = 0; i < count; ++i)
                {
                    const auto& ref = *list.getObjectPointerUnchecked (i);
                    const auto* r = ref.getRawCoefficients();
                    const auto* c = cascade.sections[(size_t) i].state->getRawCoefficients();
                    const std::array<float, 5> expected = ref.getFilterOrder() == 1 ? std::array<float, 5> { r[0], r[1], 0.0f, r[2], 0.0f }
                                                                                      : std::array<float, 5> { r[0], r[1], r[2], r[3], r[4] };
                    for (int k = 0; k < 5; ++k)
                        EXPECT_EQ (c[k], expected[(size_t) k]) << (highPass ? "HP " : "LP ") << cutoff << " order " << order << " section " << i;
                }
            }
}

// Cascades of order 1 to 22 against the bilinear Butterworth magnitude (0.01 dB) for cut-offs of
// 500 Hz and above; below, against the magnitude of the single-precision coefficients the design yields.
TEST (ButterworthCascade, MagnitudeMatchesBilinearButterworth)
{
    const double rate = 48000.0;
    const float highCutoffs[] = { 500.0f, 1000.0f, 3000.0f, 9000.0f, 16000.0f };
    const float lowCutoffs[] = { 40.0f, 250.0f };
    const double probes[] = { 0.5, 0.7, 0.85, 1.0, 1.15, 1.4, 2.0 };

    for (int order = 1; order <= 22; ++order)
        for (const bool highPass : { false, true })
        {
            for (const float fc : highCutoffs)
            {
                ButterworthCascade cascade;
                cascade.prepare ({ rate, 8192, 1 });
                const int active = cascade.design (highPass, fc, rate, order);
                ASSERT_EQ (active, (order + 1) / 2);
                const auto h = impulseResponse (cascade, active, 8192);
                for (const double p : probes)
                {
                    const double f = fc * p;
                    if (f >= 0.49 * rate)
                        continue;
                    const double expected = dyntest::butterworthDb (highPass, f, fc, rate, order);
                    if (expected < -20.0) // deeper, the impulse measures the filter's rounding
                        continue;
                    EXPECT_NEAR (dyntest::magnitudeDb (h, f, rate), expected, 0.01)
                        << (highPass ? "HP" : "LP") << " order " << order << " fc " << fc << " f " << f;
                }
            }
            for (const float fc : lowCutoffs)
            {
                // Low corners: a steady sine per probe (an impulse would mostly measure the filter's
                // own rounding), against the magnitude of the designed single-precision coefficients.
                ButterworthCascade cascade;
                cascade.prepare ({ rate, 4096, 1 });
                const int active = cascade.design (highPass, fc, rate, order);
                for (const double p : { 0.7, 1.0, 1.4 })
                {
                    const double f = fc * p;
                    const double expected = coefficientMagnitudeDb (cascade, active, f, rate);
                    if (expected < -30.0)
                        continue;
                    cascade.reset();
                    const int settle = 48000, measure = 48000;
                    std::vector<float> x ((size_t) (settle + measure));
                    for (size_t n = 0; n < x.size(); ++n)
                        x[n] = (float) std::sin (2.0 * M_PI * f * (double) n / rate);
                    float* channels[] = { x.data() };
                    juce::dsp::AudioBlock<float> block (channels, 1, x.size());
                    cascade.process (juce::dsp::ProcessContextReplacing<float> (block), active);
                    const double amplitude = dyntest::toneAmplitude (x.data() + settle, measure, f, rate);
                    EXPECT_NEAR (20.0 * std::log10 (amplitude), expected, 0.01)
                        << (highPass ? "HP" : "LP") << " order " << order << " fc " << fc << " f " << f;
                }
            }
        }
}
