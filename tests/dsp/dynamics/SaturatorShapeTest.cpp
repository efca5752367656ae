// Saturator transfer models: the shape table, bounds, the harmonic content of the polynomial models
// against their Chebyshev expansion, the harmonic estimate and the shaping step.
#include "dsp/dynamics/SaturatorEngine.h"
#include "DspTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Polynomial constants a2..a5 of models 0..4, 7, 8.
struct Poly
{
    int model;
    double a2, a3, a4, a5;
};
const Poly polyTable[] = {
    { 0, 0.0077, 0.049, 0.016, 0.024 },  { 1, 0.022, 0.035, 0.04, 0.02 },     { 2, 0.033, 0.021, 0.032, 0.01 },
    { 3, 0.0077, 0.056, 0.02, 0.03 },    { 4, 0.0242, 0.028, 0.024, 0.006 },  { 7, 0.0198, 0.021, 0.016, 0.004 },
    { 8, 0.0264, 0.01575, 0.012, 0.003 },
};

double effectiveDrive (double d)
{
    return 0.65 + 0.175 * (d - 1.0) + (d > 6.0 ? 0.08 * (d - 6.0) * (d - 6.0) : 0.0);
}
} // namespace

TEST (SaturatorShape, DriveAndWidthRules)
{
    EXPECT_NEAR (SaturatorEngine::effectiveDrive (1.0f), 0.65f, 1e-6f);
    EXPECT_NEAR (SaturatorEngine::effectiveDrive (6.0f), 1.525f, 1e-6f);
    EXPECT_NEAR (SaturatorEngine::effectiveDrive (10.0f), 3.505f, 1e-5f);
    EXPECT_NEAR (SaturatorEngine::boundWidth (SaturatorEngine::effectiveDrive (1.0f)), 0.3f, 1e-6f);
    EXPECT_NEAR (SaturatorEngine::boundWidth (SaturatorEngine::effectiveDrive (10.0f)), 1.05f, 1e-5f);
    EXPECT_NEAR (SaturatorEngine::boundWidth (2.47f), 0.3f + 0.75f * 0.5f, 1e-5f);
}

TEST (SaturatorShape, TapeValueAndSpecialCurves)
{
    EXPECT_NEAR (SaturatorEngine::shape (0, 0.5f, 1.0f, 0.5f), 0.50352f, 1e-4f);

    for (int model = 0; model < 15; ++model)
        EXPECT_EQ (SaturatorEngine::shape (model, 0.0f, 4.0f, 0.3f), 0.0f) << model;

    for (const float x : { -0.8f, -0.1f, 0.2f, 0.9f })
    {
        EXPECT_NEAR (SaturatorEngine::shape (9, x, 3.0f, 1.0f), 2.0 / M_PI * std::atan (3.0 * x), 1e-6);
        EXPECT_NEAR (SaturatorEngine::shape (9, x, 3.0f, 0.0f), std::tanh (3.0 * x), 1e-6);
        EXPECT_NEAR (SaturatorEngine::shape (10, x, 2.0f, 0.0f), std::clamp (2.0 * x, -1.0, 1.0) / 1.4, 1e-6);
        EXPECT_EQ (SaturatorEngine::shape (15, x, 2.0f, 0.5f), x);
        EXPECT_EQ (SaturatorEngine::shape (-1, x, 2.0f, 0.5f), x);
    }

    // Crisp peaks near 2.84 at v = 1 and folds back to 1 at v = 1.6.
    EXPECT_NEAR (SaturatorEngine::shape (11, 1.0f, 1.0f, 0.0f), (1.0 - 1.0 / 3.0) / 0.2346666, 1e-4);
    EXPECT_NEAR (SaturatorEngine::shape (11, 1.6f, 1.0f, 0.0f), 1.0, 1e-4);
}

// The polynomial models approach 1.4 (before the division by k) and never exceed it.
TEST (SaturatorShape, CurvesStayBounded)
{
    for (int model = 0; model <= 8; ++model)
        for (const float drive : { 1.0f, 3.0f, 6.0f, 8.0f, 10.0f })
            for (const float soft : { 0.0f, 0.5f, 1.0f })
            {
                const float k = model == 5 || model == 6 ? 0.65f : SaturatorEngine::effectiveDrive (drive);
                float biggest = 0.0f;
                for (float x = -20.0f; x <= 20.0f; x += 0.01f)
                    biggest = std::max (biggest, std::abs (SaturatorEngine::shape (model, x, drive, soft)));
                EXPECT_LE (biggest * k, 1.4f + 1e-5f) << "model " << model << " drive " << drive;
                if (model != 5 && model != 6) // the second stage of a combination sees a bounded input
                {
                    EXPECT_GT (biggest * k, 1.3f) << "model " << model << " drive " << drive;
                }
            }

    // The shaping step keeps every output within 1.3 in magnitude (1.3 itself only by float rounding of
    // tanh), whatever EVEN/ODD.
    SaturatorEngine engine;
    for (int model = 0; model < 15; ++model)
        for (const float evenOdd : { -1.0f, 0.0f, 1.0f })
        {
            engine.model = model;
            engine.softness = 0.3f;
            SaturatorShaperContext ctx { model == 9 || model == 10, engine };
            ctx.shapeDrive = model == 9 ? 3.0f : (model == 10 ? 1.0f : 10.0f);
            ctx.outputScale = model >= 9 ? 1.0f / std::max (std::abs (SaturatorEngine::shape (model, 1.0f, ctx.shapeDrive, 0.3f)), 0.05f) : 1.0f;
            ctx.evenOddOn = evenOdd != 0.0f;
            ctx.evenOdd = evenOdd;
            ctx.clipHarmonicAmount = 0.55f;
            SaturatorEngine::estimateHarmonics (model, ctx.evenAmount, ctx.oddAmount, ctx.shapeDrive, 0.3f, 0.55f);
            ctx.clipKnee = 0.9f;
            for (float x = -10.0f; x <= 10.0f; x += 0.01f)
                ASSERT_LE (std::abs (SaturatorEngine::shapeStateful (ctx, x)), 1.3f) << "model " << model << " x " << x;
        }
}

// H2..H5 of a sine through the plain-polynomial region, measured at the oversampled rate, against the
// Chebyshev expansion of the polynomial: x^2 -> 1/2 (1 + cos 2t), x^3 -> 1/4 (3 cos t + cos 3t),
// x^4 -> 1/8 (3 + 4 cos 2t + cos 4t), x^5 -> 1/16 (10 cos t + 5 cos 3t + cos 5t).
TEST (SaturatorShape, PolynomialHarmonicsMatchTheChebyshevExpansion)
{
    const double rate = 48000.0 * 8.0, f0 = 1000.0;
    const int length = 3840; // ten cycles: every harmonic sits on a bin
    SaturatorEngine engine;
    for (const auto& poly : polyTable)
        for (const float drive : { 1.0f, 3.0f, 6.0f })
            for (const float soft : { 0.0f, 0.5f })
            {
                SCOPED_TRACE ("model " + std::to_string (poly.model) + " drive " + std::to_string (drive) + " soft " + std::to_string (soft));
                engine.model = poly.model;
                engine.softness = soft;
                SaturatorShaperContext ctx { false, engine };
                ctx.shapeDrive = drive;

                const double k = effectiveDrive (drive);
                const double A = std::min (0.9, 0.9 / k); // u = k x stays within 0.9: |p| < 1.4 - W
                const double L = 1.0 - 0.3 * soft, K = 1.0 - 0.5 * soft;
                const double c2 = poly.a2 * L * k, c3 = poly.a3 * L * k * k, c4 = poly.a4 * L * K * k * k * k,
                             c5 = poly.a5 * L * K * k * k * k * k; // coefficients of x^n after the division by k
                const double W = SaturatorEngine::boundWidth ((float) k);
                double pMax = 0.0;
                for (double u = -k * A; u <= k * A; u += 0.001)
                {
                    const double cc2 = poly.a2 * L, cc3 = poly.a3 * L, cc4 = poly.a4 * L * K, cc5 = poly.a5 * L * K;
                    pMax = std::max (pMax, std::abs (u + cc2 * u * u + cc3 * u * u * u + cc4 * std::pow (u, 4) + cc5 * std::pow (u, 5)));
                }
                ASSERT_LE (pMax, 1.4 - W);

                std::vector<float> y ((size_t) length);
                for (int n = 0; n < length; ++n)
                    y[(size_t) n] = SaturatorEngine::shapeStateful (ctx, (float) (A * std::cos (2.0 * M_PI * f0 * n / rate)));

                const double expected[6] = { 0.0, 0.0,
                                             c2 * A * A / 2.0 + c4 * std::pow (A, 4) / 2.0,
                                             c3 * std::pow (A, 3) / 4.0 + c5 * std::pow (A, 5) * 5.0 / 16.0,
                                             c4 * std::pow (A, 4) / 8.0,
                                             c5 * std::pow (A, 5) / 16.0 };
                for (int h = 2; h <= 5; ++h)
                {
                    const double measured = dyntest::toneAmplitude (y.data(), length, f0 * h, rate);
                    EXPECT_NEAR (20.0 * std::log10 (measured), 20.0 * std::log10 (expected[h]), 0.1) << "H" << h;
                }
            }
}

TEST (SaturatorShape, HarmonicEstimate)
{
    float even = 0.0f, odd = 0.0f;
    SaturatorEngine::estimateHarmonics (9, even, odd, 3.0f, 0.5f, 0.123f);
    EXPECT_EQ (even, 0.123f);
    EXPECT_EQ (odd, 0.123f);

    // Tape at drive 1, softness 0: h2 = a2 k, h3 = a3 k^2; h = 3 (h2/8 + h3/32).
    SaturatorEngine::estimateHarmonics (0, even, odd, 1.0f, 0.0f, 0.5f);
    const double k = 0.65, h = 3.0 * (0.125 * 0.0077 * k + 0.03125 * 0.049 * k * k);
    EXPECT_NEAR (even, 4.0 * h, 1e-7);
    EXPECT_NEAR (odd, 8.0 * h, 1e-7);

    // The odd amount fades out between k = 2.3 and 3.5.
    SaturatorEngine::estimateHarmonics (0, even, odd, 10.0f, 0.0f, 0.5f);
    EXPECT_NEAR (odd, 0.0f, 1e-4f);
    EXPECT_GT (even, 0.0f);

    // Tube+Xfmr: Tube's coefficients plus the transformer stage at k = 0.65.
    SaturatorEngine::estimateHarmonics (5, even, odd, 1.0f, 0.0f, 0.5f);
    const double t2 = 0.022 * k, t3 = 0.035 * k * k, hx = 0.0242 * 0.65;
    const double h2 = t2 + hx, h3 = 2.0 * t2 * hx + 0.028 * 0.65 * 0.65 + t3;
    EXPECT_NEAR (even, 4.0 * 3.0 * (0.125 * h2 + 0.03125 * h3), 1e-7);
}

TEST (SaturatorShape, ClipPath)
{
    SaturatorEngine engine;
    engine.model = 10;
    SaturatorShaperContext ctx { true, engine };
    ctx.ceiling = 0.5f;
    ctx.clipKnee = 0.02f; // a caller error: the knee is raised to 0.05
    const float y = SaturatorEngine::shapeStateful (ctx, 0.02f);       // u = 0.04 < 0.05: unchanged
    EXPECT_NEAR (y, 0.02f, 1e-7f);
    const float z = SaturatorEngine::shapeStateful (ctx, 0.5f);        // u = 1
    EXPECT_NEAR (z, 0.5f * (0.05f + 0.95f * std::tanh (0.95f / 0.95f)), 1e-6f);
    EXPECT_EQ (ctx.sampleCount, 2);
    EXPECT_EQ (ctx.overCount, 2);
}

TEST (SaturatorShape, OversamplingChoice)
{
    const std::tuple<int, double, int, bool> cases[] = {
        { 0, 44100.0, 3, true }, { 0, 48000.0, 3, true }, { 0, 88200.0, 2, true }, { 0, 96000.0, 2, true },
        { 0, 176400.0, 1, true }, { 0, 192000.0, 1, true }, { 1, 48000.0, 0, true }, { 2, 48000.0, 2, true },
        { 3, 48000.0, 3, true }, { 4, 48000.0, 2, false }, { 5, 48000.0, 3, false }, { 9, 48000.0, 3, false },
    };
    for (const auto& [choice, rate, exponent, fir] : cases)
    {
        int e = -1;
        bool f = false;
        SaturatorEngine::chooseOversampling (choice, rate, e, f);
        EXPECT_EQ (e, exponent) << choice << " " << rate;
        EXPECT_EQ (f, fir) << choice << " " << rate;
    }
}
