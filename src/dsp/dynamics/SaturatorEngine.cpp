/*
 * Turns each audio block into a clean copy plus an added part (shaped signal minus input), so the
 * added part can be filtered, ducked and faded alone before the two are summed. process cuts a
 * block into pieces, to follow a moving drive or fit the prepared size, and passes them in order
 * to processPiece, which runs all stages. Filters, delay lines, glides, envelopes and fades carry
 * over from piece to piece. While the unit is faded out, runIdle returns the input at the same
 * latency and keeps the delay lines fed. prepare must have run first; until then blocks pass
 * through unchanged.
 */
#include "dsp/dynamics/SaturatorEngine.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoOverPi = 2.0f / pi;

// Environment switches, read once per process.
bool boundOld() noexcept
{
    static const bool set = std::getenv ("KESTAL_SATBOUND_OLD") != nullptr;
    return set;
}

// Returns -1 when the variable is absent. Text that atof cannot parse gives 0, and boundWidth
// accepts only values above 0, so both cases leave the computed width in force.
float kneeWidthOverride() noexcept
{
    static const float value = [] {
        const char* v = std::getenv ("KESTAL_SATKNEE_W");
        return v != nullptr ? (float) std::atof (v) : -1.0f;
    }();
    return value;
}

bool harmonicsOld() noexcept
{
    static const bool set = std::getenv ("KESTAL_SATOLD") != nullptr;
    return set;
}

// Polynomial constants a2..a5 per model; models 5 and 6 are combinations and have none of their own.
struct PolyConstants
{
    // Weights of the second to fifth powers of the driven sample; the linear term has a fixed
    // weight of 1 in polynomialApply.
    float a2, a3, a4, a5;
};

// Indexed directly by model number, so a caller must stay within 0 to 8. The zero rows keep models
// 7 and 8 at their own index.
constexpr PolyConstants polyConstants[9] = {
    { 0.0077f, 0.049f, 0.016f, 0.024f },   // 0 Tape
    { 0.022f, 0.035f, 0.04f, 0.02f },      // 1 Tube
    { 0.033f, 0.021f, 0.032f, 0.01f },     // 2 Triode
    { 0.0077f, 0.056f, 0.02f, 0.03f },     // 3 Pentode
    { 0.0242f, 0.028f, 0.024f, 0.006f },   // 4 Transformer
    { 0.0f, 0.0f, 0.0f, 0.0f },            // 5 (Tube + Transformer)
    { 0.0f, 0.0f, 0.0f, 0.0f },            // 6 (Tape + Transformer)
    { 0.0198f, 0.021f, 0.016f, 0.004f },   // 7 Body
    { 0.0264f, 0.01575f, 0.012f, 0.003f }, // 8 Warmth
};

// Models 5 and 6 are left out because they run as two stages built from other rows, and models
// from 9 up use closed formulas in shape.
bool isPolynomialModel (int model) noexcept
{
    return (model >= 0 && model <= 4) || model == 7 || model == 8;
}

// One polynomial stage: u = k x, the fifth-order polynomial, the soft bound towards 1.4, then / k.
// The constants of one polynomial stage for a drive k and softness, and the stage itself.
struct PolynomialCurve
{
    // T is the level where the soft bound starts and W the room above it. Together they make 1.4,
    // the limit the stage approaches before the division by k.
    float k = 1.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f, c5 = 0.0f, W = 0.3f, T = 1.1f;
};

// Does the per-block part of a stage, so that polynomialApply is left with per-sample arithmetic
// only. The model must have a row in polynomialConstants' numbering, and k must not be zero
// because polynomialApply divides by it.
PolynomialCurve polynomialCurve (int model, float k, float softness) noexcept
{
    const auto& c = polyConstants[model];
    // Softness lowers all four weights and the fourth and fifth more strongly. At softness 1, L is
    // 0.7 and K is 0.5, so the Tube row's a2 goes from 0.022 to 0.0154 and its a4 from 0.04 to
    // 0.014.
    const float L = 1.0f - 0.3f * softness;
    const float K = 1.0f - 0.5f * softness;
    PolynomialCurve q;
    q.k = k;
    q.c2 = c.a2 * L;
    q.c3 = c.a3 * L;
    q.c4 = c.a4 * L * K;
    q.c5 = c.a5 * L * K;
    // With the computed width, a drive of k = 0.65 gives W = 0.3 and T = 1.1, while k = 3.5 gives
    // W = 1.05 and T = 0.35. Harder drive therefore meets the bound earlier and more gradually.
    q.W = SaturatorEngine::boundWidth (k);
    q.T = 1.4f - q.W;
    return q;
}

inline float polynomialApply (const PolynomialCurve& q, float x) noexcept
{
    const float c2 = q.c2, c3 = q.c3, c4 = q.c4, c5 = q.c5;
    const float u = q.k * x;
    const float u2 = u * u;
    float p = u + c2 * u2 + c3 * u2 * u + c4 * u2 * u2 + c5 * u2 * u2 * u;
    const float W = q.W;
    const float T = q.T;
    const float ap = std::abs (p);
    if (ap > T)
    {
        // At ap = T the tanh is 0 and its slope is 1, so the bounded part joins the polynomial
        // without a step or a kink. Its magnitude cannot pass T + W.
        const float bounded = T + W * std::tanh ((ap - T) / W);
        p = p < 0.0f ? -bounded : bounded;
    }
    // Dividing by k takes the drive's linear gain out again, so quiet samples leave at about their
    // input level and drive changes mainly the curvature. The bound shrinks with it: at k = 2 the
    // stage stays within 0.7.
    return p / q.k;
}

// Rebuilds the constants for each sample. The block path in processPiece builds them once and
// calls polynomialApply directly with the same result.
float polynomialStage (int model, float x, float k, float softness) noexcept
{
    return polynomialApply (polynomialCurve (model, k, softness), x);
}

// The output bound of the shaping step: magnitude stays below 1.3.
inline float outputBound (float y) noexcept
{
    // The factor 4 is the inverse of 0.25, which gives slope 1 at the join at 1.05. An input of
    // 1.3 becomes 1.05 + 0.25 tanh(1), about 1.24.
    const float ay = std::abs (y);
    if (ay <= 1.05f)
        return y;
    const float bounded = 1.05f + 0.25f * std::tanh (4.0f * (ay - 1.05f));
    return y < 0.0f ? -bounded : bounded;
}

// A run of the polynomial models' shaping over a block, several samples at once. The arithmetic of
// each sample is that of polynomialApply, the even/odd term and outputBound without their tanh
// branches; a sample that reaches one of those branches is flagged and redone by the caller through
// the per-sample path, so every result is the one the per-sample path gives.
struct PolynomialRun
{
    // second is read only by the two-stage variants, for models 5 and 6.
    PolynomialCurve first, second;
    float outputScale = 1.0f;
    float evenOddCoef = 0.0f; // 2 |setting| x even amount, or 4 x setting x odd amount
    float mix = 1.0f;
};

// Also the size of the stack arrays in processPiece's shapeBlock, so a larger value costs stack on
// the audio thread.
constexpr int polynomialRunLength = 256;

// The template arguments settle stage count and even/odd kind at compile time, leaving a loop
// without calls to tanh that the compiler can vectorise. Forced inlining lets the body be built
// with the instruction set of whichever wrapper contains it. Returns nonzero when at least one
// sample needs to be redone.
template <bool twoStage, int evenOddKind> // evenOddKind: 0 off, 1 even (square), 2 odd (cube)
__attribute__ ((always_inline)) inline int polynomialRunBody (const PolynomialRun& r, const float* in, float* out,
                                                              int* flags, int n) noexcept
{
    int any = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        const auto& q = r.first;
        const float u = q.k * x;
        const float u2 = u * u;
        const float p = u + q.c2 * u2 + q.c3 * u2 * u + q.c4 * u2 * u2 + q.c5 * u2 * u2 * u;
        // The test must match the branch condition in polynomialApply. A flagged sample continues
        // with an unbounded value, which does no harm because the caller recomputes it from the
        // input.
        int f = std::abs (p) > q.T ? 1 : 0;
        float y = p / q.k;
        if constexpr (twoStage)
        {
            const auto& q2 = r.second;
            const float v = q2.k * y;
            const float v2 = v * v;
            const float p2 = v + q2.c2 * v2 + q2.c3 * v2 * v + q2.c4 * v2 * v2 + q2.c5 * v2 * v2 * v;
            // The flag is combined and not replaced, since a sample that passed the first stage's
            // bound has a wrong input here even if this stage looks in range.
            f |= std::abs (p2) > q2.T ? 1 : 0;
            y = p2 / q2.k;
        }
        y *= r.outputScale;
        if constexpr (evenOddKind != 0)
        {
            const float cl = x < -1.0f ? -1.0f : (1.0f < x ? 1.0f : x);
            if constexpr (evenOddKind == 1)
                y += r.evenOddCoef * cl * cl;
            else
                y += r.evenOddCoef * cl * cl * cl;
        }
        // Written as "not at most 1.05" so that a NaN is flagged too and takes the same route as
        // in outputBound.
        f |= std::abs (y) <= 1.05f ? 0 : 1;
        // Stores the added part, not the shaped signal. The caller's redo line has to apply the
        // same subtraction and mix.
        out[i] = (y - x) * r.mix;
        flags[i] = f;
        any |= f;
    }
    return any;
}

template <bool twoStage, int evenOddKind>
int polynomialRunPlain (const PolynomialRun& r, const float* in, float* out, int* flags, int n) noexcept
{
    return polynomialRunBody<twoStage, evenOddKind> (r, in, out, flags, n);
}

// May run only on a processor with AVX2; polynomialRunFor makes that check before handing out its
// address.
template <bool twoStage, int evenOddKind>
KESTAL_TARGET_AVX2 int polynomialRunAvx2 (const PolynomialRun& r, const float* in, float* out, int* flags, int n) noexcept
{
    return polynomialRunBody<twoStage, evenOddKind> (r, in, out, flags, n);
}

using PolynomialRunFunction = int (*) (const PolynomialRun&, const float*, float*, int*, int) noexcept;

template <bool twoStage, int evenOddKind>
PolynomialRunFunction polynomialRunFor() noexcept
{
    return cpuHasAvx2() ? &polynomialRunAvx2<twoStage, evenOddKind> : &polynomialRunPlain<twoStage, evenOddKind>;
}

// Turns the run-time choices into one of six compiled variants, once per piece. Kind values other
// than 0 and 1 select the odd variant.
PolynomialRunFunction choosePolynomialRun (bool twoStage, int evenOddKind) noexcept
{
    if (twoStage)
        return evenOddKind == 0 ? polynomialRunFor<true, 0>() : (evenOddKind == 1 ? polynomialRunFor<true, 1>() : polynomialRunFor<true, 2>());
    return evenOddKind == 0 ? polynomialRunFor<false, 0>() : (evenOddKind == 1 ? polynomialRunFor<false, 1>() : polynomialRunFor<false, 2>());
}

// Per-model SAG constants: depth A, transient B, attack and release in ms.
struct SagConstants
{
    // depth lowers the drive as the slow envelope rises, and transient raises it while the fast
    // envelope is ahead of the slow one.
    float depth, transient, attackMs, releaseMs;
};

// One row per model, in model number order. A row left out would be filled with zeros, which means
// no sag and the shortest envelope times.
constexpr SagConstants sagConstants[SaturatorEngine::numModels] = {
    { 0.35f, 0.55f, 25.0f, 380.0f }, { 0.55f, 0.15f, 8.0f, 260.0f },  { 0.5f, 0.18f, 10.0f, 300.0f },
    { 0.6f, 0.1f, 6.0f, 220.0f },    { 0.4f, 0.3f, 15.0f, 200.0f },   { 0.55f, 0.25f, 10.0f, 300.0f },
    { 0.4f, 0.45f, 30.0f, 420.0f },  { 0.45f, 0.2f, 10.0f, 220.0f },  { 0.5f, 0.1f, 12.0f, 300.0f },
    { 0.35f, 0.0f, 20.0f, 150.0f },  { 0.3f, 0.0f, 15.0f, 120.0f },   { 0.4f, 0.25f, 5.0f, 180.0f },
    { 0.5f, 0.0f, 6.0f, 100.0f },    { 0.45f, 0.15f, 6.0f, 200.0f },  { 0.45f, 0.1f, 8.0f, 240.0f },
};

// Moves a fixed share of the remaining distance per call, with separate shares for rising and
// falling.
float smoothTowards (float old, float x, float kUp, float kDown) noexcept
{
    return old + (x - old) * (x > old ? kUp : kDown);
}
} // namespace

//==================================================================================================
// Transfer models

float SaturatorEngine::effectiveDrive (float d) noexcept
{
    // The squared term and its slope are both 0 at d = 6, so the curve bends upwards there without
    // a jump. Drive 1 gives 0.65, drive 6 gives 1.525 and drive 10 gives 2.225 + 1.28 = 3.505.
    float k = 0.65f + 0.175f * (d - 1.0f);
    if (d > 6.0f)
        k += 0.08f * (d - 6.0f) * (d - 6.0f);
    return k;
}

// The old-bound switch takes priority over the width override, and both over the formula.
float SaturatorEngine::boundWidth (float k) noexcept
{
    if (boundOld())
        return 0.3f;
    if (kneeWidthOverride() > 0.0f)
        return kneeWidthOverride();
    // Widens from 0.3 at k up to 1.44 to 1.05 at k from 3.5, about where effectiveDrive ends at
    // drive 10. Halfway, k = 2.47 gives 0.375 + 0.3 = 0.675.
    return juce::jlimit (0.0f, 1.0f, (k - 1.44f) / 2.06f) * 0.75f + 0.3f;
}

// Pure curve for one sample, with m the model, d the drive and s the softness. Models from 9 up do
// not all return 1 for an input of 1; processPiece evens that out with outputScale.
float SaturatorEngine::shape (int m, float x, float d, float s) noexcept
{
    if (isPolynomialModel (m))
        return polynomialStage (m, x, effectiveDrive (d), s);

    switch (m)
    {
        case 5:
        case 6:
        {
            // The user's drive reaches only the first stage. The second always runs the
            // Transformer row at 0.65, the value effectiveDrive gives for drive 1.
            const float first = polynomialStage (m == 5 ? 1 : 0, x, effectiveDrive (d), s);
            return polynomialStage (4, first, 0.65f, s);
        }
        case 9:
        {
            const float v = x * d;
            return std::tanh (v) * (1.0f - s) + twoOverPi * std::atan (v) * s;
        }
        case 10:
        {
            const float v = x * d;
            // The hard-limited signal is scaled down as drive rises: at d = 10 it levels off at
            // 1/7. The softer curve blended in below reaches 1 at x = 1 for ordinary drives; the
            // 0.01 floor only guards the division near d = 0.
            const float h = juce::jlimit (-1.0f, 1.0f, v) / std::max (1.0f, 0.7f * d);
            if (s > 0.001f)
                return h + (std::tanh (v) / std::max (std::tanh (d), 0.01f) - h) * s;
            return h;
        }
        case 11:
        {
            const float v = x * d;
            const float c = juce::jlimit (-1.6f, 1.6f, v);
            // The cubic peaks at c = 1 and falls again up to the limit at 1.6, where it is 1.6 -
            // 4.096 / 3 = 0.23467. Dividing by that makes the curve settle at 1 for larger input
            // instead of jumping.
            const float q = (c - c * c * c / 3.0f) / 0.2346666f;
            return q + (std::tanh (v) / std::max (std::tanh (d), 0.01f) - q) * s;
        }
        case 12:
        {
            const float v = x * d;
            // asin of sin is a triangle wave, so a rising input folds back and forth between -1
            // and 1. Softness moves the first fold outwards: at s = 0 the factor is 0.8 and the
            // fold lies at v = 1.25, at s = 1 it is 0.45 and about 2.22.
            const float f = twoOverPi * std::asin (std::sin (((1.0f - s) * 0.35f + 0.45f) * v * pi * 0.5f));
            // The tanh and fold weights add up to 1 for each softness, from 0.25 and 0.75 at s = 0
            // to 0.6 and 0.4 at s = 1.
            return (0.25f + 0.35f * s) * std::tanh (0.75f * v) / std::max (std::tanh (0.75f * d), 0.01f) + (0.75f - 0.35f * s) * f;
        }
        case 13:
        {
            const float v = x * d;
            // Mostly linear with some tanh, scaled by the linear part's gain. At d = 10 and x = 1
            // this is about 7.48 / 7.2, slightly over 1, which is why the result is limited below.
            const float q = (0.72f * v + 0.28f * std::tanh (1.4f * v)) / std::max (0.72f * d, 1.0f);
            return juce::jlimit (-1.0f, 1.0f, q + (twoOverPi * std::atan (v) - q) * s * 0.6f);
        }
        case 14:
        {
            const float v = x * d;
            const float t = std::tanh (0.5f * v) / std::max (std::tanh (0.5f * d), 0.01f);
            return t + (twoOverPi * std::atan (0.5f * v) - t) * s;
        }
        default:
            return x;
    }
}

// Gives the x squared and x cubed weights of a stage after its division by k: a2 (k x)^2 / k
// leaves one factor of k, the cubic two. For the Tube row with L = 1 and k = 2 that is 0.044 and
// 0.14. The bound and the higher powers are not included.
void SaturatorEngine::modelHarmonicCoefficients (const float& L, int m, float& second, float& third, float d) noexcept
{
    if (! isPolynomialModel (m))
    {
        second = 0.0f;
        third = 0.0f;
        return;
    }
    const float k = effectiveDrive (d);
    second = L * polyConstants[m].a2 * k;
    third = L * polyConstants[m].a3 * k * k;
}

// Sets how strong the even and odd terms are for a given curve, so the even/odd control scales
// with the harmonics the model makes itself. Models without polynomial weights keep the fallback.
void SaturatorEngine::estimateHarmonics (int m, float& evenAmount, float& oddAmount, float d, float s, float fallback) noexcept
{
    evenAmount = fallback;
    oddAmount = fallback;
    if (m > 8 || m < 0 || harmonicsOld())
        return;

    const float L = 1.0f - 0.3f * s;
    float h2 = 0.0f, h3 = 0.0f;
    if (m == 5 || m == 6)
    {
        modelHarmonicCoefficients (L, m == 5 ? 1 : 0, h2, h3, d);
        // 0.0242 and 0.028 repeat a2 and a3 of the Transformer row, and 0.65 its fixed drive in
        // shape. A change to either place has to be made here as well.
        const float hx = 0.0242f * L * 0.65f;
        // Third-order weight of one polynomial fed into another: the first stage's cubic, the
        // second's cubic, and twice the product of both squares. It must be computed before h2 is
        // overwritten, because it needs the first stage's value alone.
        h3 = 2.0f * h2 * hx + 0.028f * L * 0.65f * 0.65f + h3;
        h2 = h2 + hx;
    }
    else
    {
        modelHarmonicCoefficients (L, m, h2, h3, d);
    }

    const float h = 3.0f * (0.125f * h2 + 0.03125f * h3);
    evenAmount = 4.0f * h;
    // The odd amount fades out at high drive. Up to an effective drive of 2.3 it is 8h, twice the
    // even amount; at 2.9 it is 4h, and from 3.5 it is 0.
    const float z = (effectiveDrive (d) - 2.3f) / 1.2f;
    const float w = z < 0.0f ? 1.0f : 1.0f - std::min (z, 1.0f);
    oddAmount = w * 8.0f * h;
}

// The even (negative setting) or odd harmonic added after the curve while the setting is away from 0.
static inline float evenOddTerm (const SaturatorShaperContext& c, float x) noexcept
{
    // Limiting to 1 keeps the square and cube from growing on hot input. With evenOdd = -0.5,
    // evenAmount = 0.1 and x = 0.5 the even term is 0.025. It is never negative and so shifts the
    // mean, which the DC blocker at the end of processPiece deals with. polynomialRunBody repeats
    // this arithmetic and must stay equal to it.
    const float cl = juce::jlimit (-1.0f, 1.0f, x);
    if (c.evenOdd < 0.0f)
        return 2.0f * std::abs (c.evenOdd) * c.evenAmount * cl * cl;
    return 4.0f * c.evenOdd * c.oddAmount * cl * cl * cl;
}

// Shapes one sample with the context of the current piece. In clip mode it also counts samples in
// the context, which processPiece turns into the clip meter, so it must run exactly once per
// sample there.
float SaturatorEngine::shapeStateful (SaturatorShaperContext& c, float x) noexcept
{
    if (c.clipMode)
    {
        // Works in units of the ceiling, so knee and bound keep their meaning when the ceiling
        // drops; the result is scaled back on return.
        const float u = x / c.ceiling;
        ++c.sampleCount;
        if (std::abs (u) > c.clipKnee)
            ++c.overCount;

        const float t = juce::jlimit (0.05f, 1.0f, c.clipKnee);
        const float au = std::abs (u);
        float y = u;
        if (au > t)
        {
            // Rises from the knee t towards 1 with slope 1 at the join. With t = 1 the first
            // factor is 0 and the result is a plain clip at 1; the 1e-4 floor keeps the division
            // defined in that case.
            const float shaped = t + (1.0f - t) * std::tanh ((au - t) / std::max (1.0f - t, 1.0e-4f));
            y = u < 0.0f ? -shaped : shaped;
        }

        if (c.evenOddOn)
        {
            const float cl = juce::jlimit (-1.0f, 1.0f, u);
            // For a full-scale cosine, 2c^2 - 1 is exactly the second harmonic and 4c^3 - 3c the
            // third. The first form is -1 at silence, a constant offset that is left to the DC
            // blocker.
            if (c.evenOdd < 0.0f)
                y += std::abs (c.evenOdd) * c.clipHarmonicAmount * (2.0f * cl * cl - 1.0f);
            else
                y += c.evenOdd * c.clipHarmonicAmount * (4.0f * cl * cl * cl - 3.0f * cl);
        }
        return outputBound (y) * c.ceiling;
    }

    float y = shape (c.engine.model, x, c.shapeDrive, c.engine.softness) * c.outputScale;
    if (c.evenOddOn)
        y += evenOddTerm (c, x);
    return outputBound (y);
}

// The exponent is the power of two of the oversampling factor, and fir picks the filter type.
// Exponent 0 means no oversampling.
void SaturatorEngine::chooseOversampling (int choice, double hostRate, int& exponent, bool& fir) noexcept
{
    switch (choice)
    {
        // Lowers the factor as the host rate rises to keep the inner rate alike: 44100 Hz runs at
        // 8x or 352800 Hz, 96000 Hz at 4x and 192000 Hz at 2x, both 384000 Hz.
        case 0: exponent = hostRate <= 50000.0 ? 3 : (hostRate <= 100000.0 ? 2 : 1); fir = true; break;
        case 1: exponent = 0; fir = true; break;
        case 2: exponent = 2; fir = true; break;
        case 3: exponent = 3; fir = true; break;
        case 4: exponent = 2; fir = false; break;
        default: exponent = 3; fir = false; break;
    }
}

//==================================================================================================
// Preparation

SaturatorEngine::SaturatorEngine()
{
    // A 2x FIR oversampler exists from the start, as the host has not prepared yet.
    prepareOversampling ({ 44100.0, 512, 2 });
}

void SaturatorEngine::prepareOversampling (const juce::dsp::ProcessSpec& s)
{
    const int channels = juce::jmax (1, (int) s.numChannels);
    const int block = juce::jmax (1, (int) s.maximumBlockSize);

    // Every choice sat_os can make is built once per channel count and block size, so a change of
    // choice while audio runs only picks another one.
    if (channels != oversamplerChannels || block != oversamplerBlockSize)
    {
        // oversampler points into this table without owning the object, so a rebuild leaves it
        // stale until the selection further down sets it again.
        for (int fir = 0; fir < 2; ++fir)
            for (int e = 1; e <= 3; ++e)
            {
                const auto type = fir != 0 ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                           : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;
                auto os = std::make_unique<HalfBandOversampler> ((size_t) channels, (size_t) e, type, fir == 0, true);
                os->initProcessing ((size_t) block);
                os->reset();
                oversamplerVariants[(size_t) fir][(size_t) (e - 1)] = std::move (os);
            }
        oversamplerChannels = channels;
        oversamplerBlockSize = block;
    }

    if (oversamplingExponent <= 0)
    {
        // A null pointer together with zero latency is how the other methods recognise that
        // shaping runs at the host rate.
        oversampler = nullptr;
        oversamplingLatency = 0;
        oversamplingDirty = false;
        return;
    }

    oversampler = oversamplerVariants[oversamplingFir ? 1u : 0u][(size_t) (juce::jlimit (1, 3, oversamplingExponent) - 1)].get();
    // The chosen variant may hold filter history from when it was last in use, which would
    // otherwise sound at the switch.
    oversampler->reset();
    oversamplingLatency = (int) oversampler->getLatencyInSamples();
    oversamplingDirty = false;
}

void SaturatorEngine::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    // The environment switches are looked up here, on the preparing thread, not by the first block.
    (void) boundOld();
    (void) kneeWidthOverride();
    (void) harmonicsOld();
    // The tilt coefficients depend on the sample rate, so they are recalculated before their next
    // use.
    tiltDirty = true;
    tiltX1.fill (0.0f);
    tiltY1.fill (0.0f);
    sagEnvelope.fill (0.0f);
    // Drive values start at 1, so a negative one marks "no value yet": the next block with sag
    // starts on its target instead of gliding to it. driveInUse below works the same way.
    sagDrive = -1.0f;
    punchGain = 1.0f;
    transientDetector.prepare (newSpec.sampleRate);
    for (auto* glide : { &inputGlide, &mixGlide, &dryWetGlide, &makeupGlide })
        glide->prepare (newSpec.sampleRate);
    driveInUse = -1.0f;
    spec = newSpec;
    sampleRate = newSpec.sampleRate;
    prepared = true;
    prepareOversampling (spec);

    for (auto* cascade : { &bandHighPass, &bandLowPass, &postHighPass, &postLowPass })
        cascade->prepare (spec);
    bandDirty = true;
    updateBandFilters();
    postDirty = true;
    updatePostFilters();

    const int channels = juce::jmax (1, (int) spec.numChannels);
    const int block = juce::jmax (1, (int) spec.maximumBlockSize);
    // Allocates the working buffers at full size here. processPiece resizes them with reallocation
    // avoided, so pieces within the prepared size need no memory on the audio thread.
    for (auto* b : { &inputCopy, &dryCopy, &wetBuffer, &listenBuffer })
        b->setSize (channels, block, false, true, true);

    const juce::dsp::ProcessSpec delaySpec { spec.sampleRate, (juce::uint32) block, (juce::uint32) channels };
    dryDelay.prepare (delaySpec);
    idleDelay.prepare (delaySpec);
    // -1 matches no latency, so the next block that uses a delay line clears it and sets its
    // length.
    dryDelaySamples = idleDelaySamples = -1;

    dcX1.fill (0.0f);
    dcY1.fill (0.0f);
    listenValid = false;

    // The model asked for before preparation is in force from the first block, and a unit that is off
    // or bypassed (or mixed out) is not heard after preparation.
    if (modelChangePending)
        model = pendingModel;
    modelChangePending = false;
    modelFade = 1.0f;
    wetFade = active && mix > 0.001f ? 1.0f : 0.0f;
    idleResetDone = false;
}

namespace
{
// Cut-off limits of the saturator's cascades: at least 20 Hz, at most 0.49 x rate.
float limitCorner (float hz, float sr) noexcept
{
    // At 44100 Hz the upper limit is 21609 Hz, so a 30000 Hz setting is designed at that corner.
    return hz < 20.0f ? 20.0f : std::min (hz, 0.49f * sr);
}
} // namespace

void SaturatorEngine::updateBandFilters()
{
    const float sr = (float) sampleRate;
    // Written so that a NaN rate returns as well. The dirty flag then stays set and the design is
    // tried again later.
    if (! (sr > 0.0f))
        return;
    const int order = ButterworthCascade::orderFromSlope (bandSlopeDb);
    bandHighPassSections = bandHighPass.design (true, limitCorner (bandLowHz, sr), sr, order);
    bandLowPassSections = bandLowPass.design (false, limitCorner (bandHighHz, sr), sr, order);
    bandDirty = false;
}

void SaturatorEngine::updatePostFilters()
{
    const float sr = (float) sampleRate;
    if (! (sr > 0.0f))
        return;
    const int order = ButterworthCascade::orderFromSlope (postSlopeDb);
    postHighPassSections = postHighPass.design (true, limitCorner (postLowHz, sr), sr, order);
    postLowPassSections = postLowPass.design (false, limitCorner (postHighHz, sr), sr, order);
    postDirty = false;
}

// Clears signal memory but keeps designs, settings and the on/off and model fades. The two
// alignment delay lines are left alone on purpose: runIdle calls this while they carry live audio.
void SaturatorEngine::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();
    for (auto* cascade : { &bandHighPass, &bandLowPass, &postHighPass, &postLowPass })
        cascade->reset();
    tiltX1.fill (0.0f);
    tiltY1.fill (0.0f);
    dcX1.fill (0.0f);
    dcY1.fill (0.0f);
    sagEnvelope.fill (0.0f);
    sagDrive = -1.0f;
    punchGain = 1.0f;
    for (auto* glide : { &inputGlide, &mixGlide, &dryWetGlide, &makeupGlide })
        glide->primed = false;
    driveInUse = -1.0f;
    transientDetector.reset();
}

void SaturatorEngine::updateTilt() noexcept
{
    // Full tilt gives g = 10^(-18/20), about 0.126, or -18 dB. Positive tilt sets the gain at 0 Hz
    // to g and leaves the top at 1; negative tilt does the reverse, so the filter only ever cuts.
    const float g = std::pow (10.0f, -18.0f * std::abs (tilt) / 20.0f);
    const float K = std::tan (2042.0353f / (float) sampleRate);
    const float norm = 1.0f / (1.0f + K);
    if (tilt > 0.0f)
    {
        tiltB0 = (K * g + 1.0f) * norm;
        tiltB1 = (K * g - 1.0f) * norm;
    }
    else
    {
        tiltB0 = (K + g) * norm;
        tiltB1 = (K - g) * norm;
    }
    tiltA1 = (K - 1.0f) * norm;
    tiltDirty = false;
}

//==================================================================================================
// Block

void SaturatorEngine::applyCascade (ButterworthCascade& cascade, int sections, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // JUCE's block filter zeroes state values of magnitude 1e-8 or less after every block.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    cascade.process (juce::dsp::ProcessContextReplacing<float> (block), sections);
}

// Outputs the input from inputCopy, which the caller must have filled, delayed by the oversampling
// latency. Turning the unit on or off therefore does not shift the timing.
void SaturatorEngine::runIdle (juce::AudioBuffer<float>& block, int numChannels, int numSamples)
{
    for (auto* m : { &meters.harmonicAmount, &meters.dryLevel, &meters.wetLevel, &meters.inputLevel, &meters.peakChangeDb })
        m->exchange (0.0f);

    // A changed length clears the line first, so audio stored for the old latency is not played at
    // the new one.
    const int latency = juce::jlimit (0, maxAlignDelay, oversamplingLatency);
    if (latency != idleDelaySamples)
    {
        idleDelay.reset();
        idleDelay.setDelay ((float) latency);
        idleDelaySamples = latency;
    }
    // The clean path's delay keeps taking the input at the input gain, as while the unit is off, so a
    // mix raised from 0 wakes the unit with its clean signal continuing the audio.
    const int cleanLatency = oversamplingExponent != 0 && oversampler != nullptr
                                 ? juce::jlimit (0, maxAlignDelay, (int) std::lround (oversampler->getLatencyInSamples()))
                                 : 0;
    if (cleanLatency != dryDelaySamples)
    {
        dryDelay.reset();
        dryDelay.setDelay ((float) cleanLatency);
        dryDelaySamples = cleanLatency;
    }
    // Skipped while a new oversampler is pending, since its latency may differ and the line would
    // be cleared anyway.
    if (cleanLatency > 0 && ! oversamplingDirty)
    {
        const float gain = std::abs (inputGain - 1.0f) > 1.0e-4f ? inputGain : 1.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = inputCopy.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                dryDelay.pushSample (ch, x[i] * gain);
                // The popped sample is dropped. Popping is still needed to keep the read position
                // in step with the writes.
                dryDelay.popSample (ch);
            }
        }
    }
    if (latency > 0 && numChannels > 0)
    {
        juce::dsp::AudioBlock<float> dry (inputCopy.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
        idleDelay.process (juce::dsp::ProcessContextReplacing<float> (dry));
    }
    for (int ch = 0; ch < numChannels; ++ch)
        block.copyFrom (ch, 0, inputCopy, ch, 0, numSamples);

    if (! idleResetDone)
    {
        // Runs once per idle stretch; processPiece clears the flag as soon as it shapes again.
        reset();
        idleResetDone = true;
    }
}

void SaturatorEngine::process (juce::AudioBuffer<float>& block)
{
    juce::ScopedNoDenormals noDenormals;

    const int maxBlock = (int) spec.maximumBlockSize;
    if (! prepared || maxBlock <= 0)
    {
        // Nothing is sized before the host prepares: pass the block through.
        energyBefore = energyAfter = 0.0;
        return;
    }

    // A moved drive reaches its new value in steps of a short piece each (the shaping curve is made
    // once per piece), so a long block does not step it all at once.
    // Blocks up to drivePiece long take the new drive at once; longer ones step it in 16-sample pieces
    // (64-sample steps of a 1 -> 10 move left about -47 dBFS at 512-sample blocks), each step at most
    // the whole range over 20 ms, so a large move continues into the next blocks (1 -> 10 stepped
    // within one 128-sample block left about -44 dBFS).
    constexpr int movingDrivePiece = 16;
    const float driveTarget = drive;
    // A drive is stepped only if an earlier block left a valid one, the target differs and the
    // block is long enough. Otherwise the new value applies at once.
    const bool driveMoves = driveInUse >= 1.0f && driveTarget != driveInUse && block.getNumSamples() > drivePiece;
    const int pieceLength = driveMoves ? std::min (maxBlock, movingDrivePiece) : maxBlock;
    if (block.getNumSamples() <= pieceLength)
    {
        processPiece (block);
        driveInUse = driveTarget;
        return;
    }
    // 9 is the whole drive range from 1 to 10. At 48000 Hz, 20 ms is 960 samples, so a 16-sample
    // piece may move the drive by at most 0.15.
    const float largestDriveStep = 9.0f * (float) pieceLength / (float) std::max (1.0, 0.02 * sampleRate);

    // Longer blocks than prepared run in pieces of the prepared size.
    std::array<float*, maxPieceChannels> channels {};
    const int numChannels = std::min (block.getNumChannels(), maxPieceChannels);
    double before = 0.0, after = 0.0;
    const float driveFrom = driveInUse;
    const int total = block.getNumSamples();
    float driveBefore = driveFrom;
    for (int start = 0; start < total; start += pieceLength)
    {
        const int len = std::min (pieceLength, total - start);
        if (driveMoves)
        {
            // The last piece aims at the target itself, free of rounding error. For 1 to 10 over
            // 512 samples at 48000 Hz the first plan is 1.28, the limit makes it 1.15, and after
            // 32 pieces the drive is at 5.8; the next block continues from there.
            const float planned = start + len >= total ? driveTarget : driveFrom + (driveTarget - driveFrom) * (float) (start + len) / (float) total;
            drive = std::clamp (planned, driveBefore - largestDriveStep, driveBefore + largestDriveStep);
            driveBefore = drive;
        }
        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch] = block.getWritePointer (ch, start);
        // Wraps pointers into the caller's block, so each piece is processed in place and nothing
        // has to be copied back.
        juce::AudioBuffer<float> piece (channels.data(), numChannels, len);
        processPiece (piece);
        before += energyBefore;
        after += energyAfter;
    }
    // The loop used the drive member to pass each step to processPiece. It must hold the user's
    // setting again afterwards, while driveInUse remembers how far the steps got.
    drive = driveTarget;
    driveInUse = driveMoves ? driveBefore : driveTarget;
    energyBefore = before;
    energyAfter = after;
}

// Keeps both delay lines filled with recent input during blocks in which process is not run, so
// the first processed block does not begin with old audio. The block itself is only read.
void SaturatorEngine::followInputWhileOff (const juce::AudioBuffer<float>& block) noexcept
{
    const int numChannels = std::min (block.getNumChannels(), (int) spec.numChannels);
    const int numSamples = block.getNumSamples();
    // With an oversampler change pending, the latency is about to be set anew, so feeding the
    // lines at the old length would be wasted.
    if (! prepared || oversamplingDirty || numChannels <= 0 || numSamples <= 0)
        return;

    // The delays the next block will run at: the idle one as runIdle sets it, the clean one as the
    // active path does; one that differs is cleared and set here, as those paths do at any change.
    const int idleLatency = juce::jlimit (0, maxAlignDelay, oversamplingLatency);
    const int cleanLatency = oversamplingExponent != 0 && oversampler != nullptr
                                 ? juce::jlimit (0, maxAlignDelay, (int) std::lround (oversampler->getLatencyInSamples()))
                                 : 0;
    if (idleLatency != idleDelaySamples)
    {
        idleDelay.reset();
        idleDelay.setDelay ((float) idleLatency);
        idleDelaySamples = idleLatency;
    }
    if (cleanLatency != dryDelaySamples)
    {
        dryDelay.reset();
        dryDelay.setDelay ((float) cleanLatency);
        dryDelaySamples = cleanLatency;
    }
    const bool feedIdle = idleLatency > 0;
    const bool feedClean = cleanLatency > 0;
    const float gain = std::abs (inputGain - 1.0f) > 1.0e-4f ? inputGain : 1.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = block.getReadPointer (ch); // a buffer marked clear holds zeros
        for (int i = 0; i < numSamples; ++i)
        {
            if (feedIdle)
            {
                idleDelay.pushSample (ch, x[i]);
                idleDelay.popSample (ch);
            }
            if (feedClean)
            {
                // The clean line takes the signal after input gain and the idle line before it,
                // matching dryCopy and inputCopy in processPiece.
                dryDelay.pushSample (ch, x[i] * gain);
                dryDelay.popSample (ch);
            }
        }
    }
}

// Runs one piece through all stages and must not get more samples than prepared. block changes
// meaning on the way: first the input with gain, then the added part, then the finished mix.
// dryCopy holds the clean signal after input gain and inputCopy the untouched input.
void SaturatorEngine::processPiece (juce::AudioBuffer<float>& block)
{

    const int numSamples = block.getNumSamples();
    const int numChannels = std::min (block.getNumChannels(), juce::jmax (1, (int) spec.numChannels));
    const float sr = (float) sampleRate;

    // 1-2. Energy before, block count, input copy.
    energyBefore = 0.0;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* x = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            energyBefore += (double) x[i] * (double) x[i];
    }
    meters.blockCount.fetch_add (1);
    listenValid = false;

    for (auto* b : { &inputCopy, &dryCopy, &wetBuffer })
        b->setSize (numChannels, numSamples, false, false, true);
    for (int ch = 0; ch < numChannels; ++ch)
        inputCopy.copyFrom (ch, 0, block, ch, 0, numSamples);

    // Needed at each exit, so that energyAfter belongs to the same piece as energyBefore.
    auto finish = [this, &block, numSamples] {
        energyAfter = 0.0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const float* x = block.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                energyAfter += (double) x[i] * (double) x[i];
        }
    };

    // 3-4. Activity and idle state.
    const float target = (active && mix > 0.001f) ? 1.0f : 0.0f;
    // A unit just switched off keeps running the full path until wetFade has reached zero, which
    // gives the fade in step 25 time to finish.
    if (numSamples <= 0 || numChannels <= 0 || (target == 0.0f && wetFade <= 1.0e-4f))
    {
        runIdle (block, numChannels, numSamples);
        finish();
        return;
    }
    idleResetDone = false;

    // 5. Pending designs and oversampler.
    if (bandDirty)
        updateBandFilters();
    // The spec is the prepared one, so this normally just picks a variant that already exists and
    // allocates nothing.
    if (oversamplingDirty && prepared)
        prepareOversampling (spec);

    // 6-7. Input gain, clean copy.
    applyGainStage (inputGlide, inputGain, block, 1.0e-4f);
    for (int ch = 0; ch < numChannels; ++ch)
        dryCopy.copyFrom (ch, 0, block, ch, 0, numSamples);

    // 8. Drive with sag.
    const int currentModel = juce::jlimit (0, numModels - 1, model);
    const float raw = drive;
    float effective = raw;
    if (sag > 1.0e-4f)
    {
        const float* clean = dryCopy.getReadPointer (0);
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
            sum += std::abs (clean[i]);
        // Mean absolute level of channel 0 alone; it steers the drive of all channels, so the
        // channels stay matched.
        const float m = (float) (sum / numSamples);
        const auto& sc = sagConstants[currentModel];
        auto follow = [&] (float& env, float ms) {
            const float tau = std::max (ms * 0.001f, 1.0e-4f);
            // Derived from the piece length, so the envelope moves at the same speed in time
            // whether the pieces are short or long.
            const float coefficient = std::exp (-(float) numSamples / (sr * tau));
            env += (m - env) * (1.0f - coefficient);
        };
        // Two followers of the same level. For Tape the fast one has 25 ms attack and 133 ms
        // release, the slow one 150 ms and 380 ms, so fast minus slow is positive on an onset and
        // turns negative in the decay.
        follow (sagEnvelope[0], m > sagEnvelope[0] ? sc.attackMs : 0.35f * sc.releaseMs);
        follow (sagEnvelope[1], m > sagEnvelope[1] ? 6.0f * sc.attackMs : sc.releaseMs);
        const float fast = sagEnvelope[0], slow = sagEnvelope[1];
        // Tape with sag 1, drive 5 and both envelopes at 0.18 gives 5 x (1 - 0.35 x 0.5) = 4.125.
        // If the fast one leads by 0.2 or more, the full transient share of 0.55 is added and the
        // target is 6.875.
        const float sagTarget = juce::jlimit (1.0f, 10.0f, raw * (1.0f - sc.depth * sag * slow / (0.18f + slow)
                                                                  + sc.transient * sag * juce::jlimit (0.0f, 1.0f, 5.0f * (fast - slow))));
        if (sagDrive < 0.0f)
            sagDrive = sagTarget;
        // Covers 30 percent of the distance per piece to soften jumps between pieces.
        sagDrive += (sagTarget - sagDrive) * 0.3f;
        effective = sagDrive;
    }
    else
    {
        sagDrive = -1.0f;
    }

    // 9-11. Per-block shaping context.
    SaturatorShaperContext ctx { false, *this };
    const bool softClipModel = currentModel == (int) SaturatorModel::softClip;
    ctx.clipMode = softClipModel || currentModel == (int) SaturatorModel::hardClip;
    if (ctx.clipMode)
    {
        // In the clip models, drive lowers the ceiling instead of raising the gain. Drive 1 is 0
        // dB, drive 4 is -4 dB or 0.63, and drive 10 is -12 dB or 0.25. The ceiling follows the
        // raw setting, not the sagged one.
        const float compensationDb = raw < 1.0f ? 0.0f : -(std::min (raw, 10.0f) - 1.0f) * 4.0f / 3.0f;
        ctx.ceiling = std::pow (10.0f, compensationDb * 0.05f);
        effective = softClipModel ? 3.0f : 1.0f;
    }
    ctx.shapeDrive = effective;
    // For models from 9 up, an input of 1 is brought to magnitude 1. Model 10 at drive 10 and
    // softness 0 yields 1/7 and gets a scale of 7; the 0.05 floor limits the scale to 20.
    ctx.outputScale = currentModel >= 9 ? 1.0f / std::max (std::abs (shape (currentModel, 1.0f, effective, softness)), 0.05f) : 1.0f;
    // Runs from 0.2475 at drive 1 to 0.55 at drive 10. It scales the clip models' harmonics and is
    // also the fallback passed to estimateHarmonics.
    ctx.clipHarmonicAmount = (juce::jlimit (0.0f, 1.0f, (effective - 1.0f) / 9.0f) * 0.55f + 0.45f) * 0.55f;
    estimateHarmonics (currentModel, ctx.evenAmount, ctx.oddAmount, effective, softness, ctx.clipHarmonicAmount);
    // Softness 0 puts the knee at 1, a plain clip. Softness 1 lowers it to 0.25 for soft clip and
    // 0.65 for hard clip.
    ctx.clipKnee = 1.0f + juce::jlimit (0.0f, 1.0f, softness) * (softClipModel ? -0.75f : -0.35f);
    ctx.evenOddOn = std::abs (evenOdd) > 1.0e-4f;
    ctx.evenOdd = evenOdd;

    // 12. Shaping: the added part (shaped - input) x mix, in place, oversampled when an oversampler exists.
    // A moving mix is applied after shaping, sample by sample (at the oversampled rate when oversampling).
    mixGlide.setTarget (mix);
    const bool mixGliding = mixGlide.moving();
    // While the mix glides, shaping runs at full mix and the glide is multiplied in afterwards;
    // using both would apply the mix twice.
    const float shapeMix = mixGliding ? 1.0f : mix;
    double sumIn = 0.0, sumWet = 0.0;
    // The polynomial models (and the two-stage ones built from them) get their curve constants once
    // per block; the per-sample arithmetic is that of shapeStateful.
    const int shapeModel = currentModel;
    const bool twoStage = shapeModel == 5 || shapeModel == 6;
    const bool preparedCurve = ! ctx.clipMode && (isPolynomialModel (shapeModel) || twoStage);
    PolynomialCurve firstCurve, secondCurve;
    if (preparedCurve)
    {
        const float k = effectiveDrive (ctx.shapeDrive);
        firstCurve = polynomialCurve (twoStage ? (shapeModel == 5 ? 1 : 0) : shapeModel, k, ctx.engine.softness);
        if (twoStage)
            secondCurve = polynomialCurve (4, 0.65f, ctx.engine.softness);
    }
    const auto shapeSample = [&] (float x) noexcept
    {
        // shapeStateful reads the model member as it stands, whereas the prepared curves belong to
        // the clamped number. They stand in for it only when both agree.
        if (! preparedCurve || shapeModel != ctx.engine.model)
            return shapeStateful (ctx, x);
        float y = polynomialApply (firstCurve, x);
        if (twoStage)
            y = polynomialApply (secondCurve, y);
        y *= ctx.outputScale;
        if (ctx.evenOddOn)
            y += evenOddTerm (ctx, x);
        return outputBound (y);
    };

    // The polynomial models run several samples at once; the rest sample by sample.
    const bool runShaping = preparedCurve && shapeModel == ctx.engine.model;
    PolynomialRun run;
    PolynomialRunFunction runFunction = nullptr;
    if (runShaping)
    {
        run.first = firstCurve;
        run.second = secondCurve;
        run.outputScale = ctx.outputScale;
        run.mix = shapeMix;
        int evenOddKind = 0;
        if (ctx.evenOddOn)
        {
            evenOddKind = ctx.evenOdd < 0.0f ? 1 : 2;
            // The same factors as in evenOddTerm, multiplied out once because they do not change
            // within the piece.
            run.evenOddCoef = ctx.evenOdd < 0.0f ? 2.0f * std::abs (ctx.evenOdd) * ctx.evenAmount : 4.0f * ctx.evenOdd * ctx.oddAmount;
        }
        runFunction = choosePolynomialRun (twoStage, evenOddKind);
    }

    auto shapeBlock = [&] (juce::dsp::AudioBlock<float> b) {
        const int len = (int) b.getNumSamples();
        for (int ch = 0; ch < (int) b.getNumChannels(); ++ch)
        {
            float* x = b.getChannelPointer ((size_t) ch);
            if (runFunction != nullptr)
            {
                float in[polynomialRunLength];
                int flags[polynomialRunLength];
                for (int start = 0; start < len; start += polynomialRunLength)
                {
                    const int n = std::min (polynomialRunLength, len - start);
                    float* out = x + start;
                    // The run overwrites x in place, but redoing flagged samples and summing the
                    // input level both need the original values.
                    std::copy (out, out + n, in);
                    if (runFunction (run, in, out, flags, n) != 0)
                        for (int i = 0; i < n; ++i)
                            if (flags[i] != 0)
                                out[i] = (shapeSample (in[i]) - in[i]) * shapeMix;
                    // The sums cover channel 0 only and may be at the oversampled rate. That does
                    // not matter, as the harmonic meter uses just their ratio.
                    if (ch == 0)
                    {
                        // Local copies keep the two running sums in registers; same adds, same order.
                        double runIn = sumIn, runWet = sumWet;
                        for (int i = 0; i < n; ++i)
                        {
                            runIn += std::abs (in[i]);
                            runWet += std::abs (out[i]);
                        }
                        sumIn = runIn;
                        sumWet = runWet;
                    }
                }
                continue;
            }
            // Path for the closed-formula and clip models, with the same result layout as the run
            // above: x ends up holding the added part.
            double runIn = sumIn, runWet = sumWet;
            for (int i = 0; i < len; ++i)
            {
                const float in = x[i];
                const float wet = (shapeSample (in) - in) * shapeMix;
                x[i] = wet;
                if (ch == 0)
                {
                    runIn += std::abs (in);
                    runWet += std::abs (wet);
                }
            }
            sumIn = runIn;
            sumWet = runWet;
        }
    };

    juce::dsp::AudioBlock<float> hostBlock (block.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    const bool oversampling = oversamplingExponent != 0 && oversampler != nullptr;
    if (oversampling)
    {
        // The oversampler is built for the prepared channel count, so the view is narrowed to the
        // channels this piece really has.
        auto up = oversampler->processSamplesUp (hostBlock).getSubsetChannelBlock (0, (size_t) numChannels);
        shapeBlock (up);
        if (mixGliding)
        {
            // A moving mix scales the added part before the way down, as a steady one does: the down
            // filter then never holds samples of another scaling when the glide starts or ends.
            const int factor = (int) up.getNumSamples() / std::max (1, numSamples);
            constexpr int chunk = 64;
            float gains[chunk];
            for (int done = 0; done < numSamples; done += chunk)
            {
                const int run = std::min (chunk, numSamples - done);
                // Filled once per chunk, outside the channel loop, so the glide advances one step
                // per host sample and all channels get the same gains.
                mixGlide.fill (gains, run);
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    float* x = up.getChannelPointer ((size_t) ch) + (size_t) done * (size_t) factor;
                    // Each gain is held for all oversampled samples of one host sample: at 8x,
                    // indices 0 to 7 use gains[0].
                    for (int i = 0; i < run * factor; ++i)
                        x[i] *= gains[i / factor];
                }
            }
        }
        oversampler->processSamplesDown (hostBlock);
    }
    else
    {
        shapeBlock (hostBlock);
    }

    // 13. Latency alignment of the clean and the unit's dry signal.
    if (oversampling)
    {
        // The oversampling filters delay the added part by L samples. Clean signal and unit input
        // are delayed equally, as summing them unaligned would cancel some frequencies.
        const int L = juce::jlimit (0, maxAlignDelay, (int) std::lround (oversampler->getLatencyInSamples()));
        if (L != dryDelaySamples)
        {
            dryDelay.reset();
            dryDelay.setDelay ((float) L);
            dryDelaySamples = L;
        }
        if (L != idleDelaySamples)
        {
            idleDelay.reset();
            idleDelay.setDelay ((float) L);
            idleDelaySamples = L;
        }
        if (L > 0)
        {
            juce::dsp::AudioBlock<float> clean (dryCopy.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
            dryDelay.process (juce::dsp::ProcessContextReplacing<float> (clean));
            juce::dsp::AudioBlock<float> dry (inputCopy.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
            idleDelay.process (juce::dsp::ProcessContextReplacing<float> (dry));
        }
    }
    else if (idleDelaySamples != 0)
    {
        idleDelay.reset();
        idleDelay.setDelay (0.0f);
        idleDelaySamples = 0;
    }

    if (mixGliding && ! oversampling)
        applyGlide (mixGlide, block.getArrayOfWritePointers(), numChannels, numSamples);

    // 14. Tilt of the added part.
    if (std::abs (tilt) > 0.001f)
    {
        if (tiltDirty)
            updateTilt();
        // Filter state is kept for two channels, which is why the loop stops there.
        for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
        {
            float* x = block.getWritePointer (ch);
            float x1 = tiltX1[(size_t) ch], y1 = tiltY1[(size_t) ch];
            for (int i = 0; i < numSamples; ++i)
            {
                const float y = tiltB0 * x[i] + tiltB1 * x1 - tiltA1 * y1;
                x1 = x[i];
                y1 = y;
                x[i] = y;
            }
            tiltX1[(size_t) ch] = x1;
            tiltY1[(size_t) ch] = y1;
        }
    }

    // 15. Added part into the wet buffer; channel-0 peaks and clean energy.
    float peakMix = 0.0f, peakClean = 0.0f;
    double sumClean = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        wetBuffer.copyFrom (ch, 0, block, ch, 0, numSamples);
    {
        const float* wet = wetBuffer.getReadPointer (0);
        const float* clean = dryCopy.getReadPointer (0);
        for (int i = 0; i < numSamples; ++i)
        {
            // Measured after the tilt but before band filters, fades and punch, so the peak meter
            // reflects the shaping and not the later stages.
            peakMix = std::max (peakMix, std::abs (wet[i] + clean[i]));
            peakClean = std::max (peakClean, std::abs (clean[i]));
            sumClean += (double) clean[i] * clean[i];
        }
    }

    // 16-17. Band and output filters on the added part.
    const float lowPassLimit = 0.49f * sr - 1.0f;
    if (bandLowHz > 22.0f)
        applyCascade (bandHighPass, bandHighPassSections, wetBuffer, numChannels, numSamples);
    if (lowPassLimit > bandHighHz)
        applyCascade (bandLowPass, bandLowPassSections, wetBuffer, numChannels, numSamples);
    if (postDirty)
        updatePostFilters();
    const bool postHigh = postLowHz > 22.0f, postLow = lowPassLimit > postHighHz;
    if (postHigh)
        applyCascade (postHighPass, postHighPassSections, wetBuffer, numChannels, numSamples);
    if (postLow)
        applyCascade (postLowPass, postLowPassSections, wetBuffer, numChannels, numSamples);
    if (! postHigh && ! postLow)
    {
        // With both filters out of use their memory is cleared, so switching one on later does not
        // replay old samples.
        postHighPass.reset();
        postLowPass.reset();
    }

    // 18. Model crossfade (8 ms each way).
    {
        // At 48000 Hz the fade lasts 384 samples, so a 128-sample piece moves it by a third. Only
        // the added part fades; the clean signal continues through a model change.
        const float step = (float) numSamples / std::max (sr * 0.008f, 1.0f);
        const float old = modelFade;
        if (modelChangePending)
            modelFade = std::max (0.0f, modelFade - step);
        else if (modelFade < 1.0f)
            modelFade = std::min (1.0f, modelFade + step);
        // old is tested as well as the pending flag, so the piece in which the fade returns to 1
        // still gets its ramp.
        if (modelChangePending || old < 1.0f)
            wetBuffer.applyGainRamp (0, numSamples, old, modelFade);
        if (modelChangePending && modelFade <= 1.0e-4f)
        {
            // The swap waits until the old model is silent. currentModel was read earlier, so the
            // new model is first heard in the next piece, where the fade-in starts.
            model = pendingModel;
            modelChangePending = false;
        }
    }

    // 19. Punch: duck the added part on onsets of the clean signal.
    if (punch > 1.0e-4f)
    {
        transientDetector.process (dryCopy.getReadPointer (0), numSamples);
        // An onset strength of 0.4 or more ducks by the full punch amount. Strength 0.2 with punch
        // 0.5 gives a gain of 0.75, reached by a ramp from the last piece's gain.
        const float gain = 1.0f - juce::jlimit (0.0f, 1.0f, 2.5f * transientDetector.onsetStrength) * punch;
        wetBuffer.applyGainRamp (0, numSamples, punchGain, gain);
        punchGain = gain;
    }
    else
    {
        punchGain = 1.0f;
    }

    // 20. Audition capture.
    if (listen)
    {
        listenBuffer.setSize (numChannels, numSamples, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            listenBuffer.copyFrom (ch, 0, wetBuffer, ch, 0, numSamples);
            // 2 x makeup is the gain the added part has at the fully wet end of the mix below.
            listenBuffer.applyGain (ch, 0, numSamples, 2.0f * makeupGain);
        }
        listenValid = true;
    }

    // 21. Dry/wet mix.
    const float wetGain = 2.0f * dryWet;
    const float dryGain = juce::jlimit (0.0f, 1.0f, 2.0f - 2.0f * dryWet);
    double sumDry2 = 0.0, sumWet2 = 0.0;
    dryWetGlide.setTarget (dryWet);
    const bool dryWetGliding = dryWetGlide.moving();
    for (int done = 0; dryWetGliding && done < numSamples; done += 64)
    {
        // A moving balance: both gains sample by sample.
        const int len = std::min (64, numSamples - done);
        float wetGains[64], dryGains[64];
        for (int i = 0; i < len; ++i)
        {
            // Drawn once per sample and stored, so all channels share the same gains and the glide
            // does not advance per channel.
            const float v = dryWetGlide.next();
            wetGains[i] = 2.0f * v;
            dryGains[i] = juce::jlimit (0.0f, 1.0f, 2.0f - 2.0f * v);
        }
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = block.getWritePointer (ch, done);
            const float* wet = wetBuffer.getReadPointer (ch, done);
            const float* clean = dryCopy.getReadPointer (ch, done);
            for (int i = 0; i < len; ++i)
            {
                const float d = clean[i] * dryGains[i], w = wet[i] * wetGains[i];
                out[i] = w + d;
                if (ch == 0)
                {
                    sumDry2 += (double) d * d;
                    sumWet2 += (double) w * w;
                }
            }
        }
    }
    for (int ch = 0; ch < numChannels && ! dryWetGliding; ++ch)
    {
        float* out = block.getWritePointer (ch);
        const float* wet = wetBuffer.getReadPointer (ch);
        const float* clean = dryCopy.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float d = clean[i] * dryGain, w = wet[i] * wetGain;
            out[i] = w + d;
            if (ch == 0)
            {
                sumDry2 += (double) d * d;
                sumWet2 += (double) w * w;
            }
        }
    }

    // 22. Meters.
    auto rms = [numSamples] (double sum) { return std::min (1.0f, (float) std::sqrt (sum / std::max (numSamples, 1))); };
    auto publish = [] (std::atomic<float>& meter, float x, float kUp, float kDown) {
        meter.exchange (smoothTowards (meter.load(), x, kUp, kDown));
    };
    publish (meters.dryLevel, rms (sumDry2), 0.5f, 0.15f);
    publish (meters.wetLevel, rms (sumWet2), 0.5f, 0.15f);
    publish (meters.inputLevel, rms (sumClean), 0.5f, 0.15f);
    {
        // Shows reductions only: a peak halved by shaping reads about -6 dB, a raised one 0. The
        // floors keep silence out of the division and the logarithm.
        const float change = (peakMix > 1.0e-5f && peakClean > 1.0e-5f)
                               ? juce::jlimit (-24.0f, 0.0f, 20.0f * std::log10 (peakMix / peakClean))
                               : 0.0f;
        const float old = meters.peakChangeDb.load();
        meters.peakChangeDb.exchange (old + (change - old) * (change < old ? 0.5f : 0.12f));
    }
    {
        // The counters include all shaped channels, at the oversampled rate when oversampling. For
        // models that do not clip, the target is 0 and the meter decays.
        const float fraction = ctx.clipMode && ctx.sampleCount > 0 ? (float) ((double) ctx.overCount / (double) ctx.sampleCount) : 0.0f;
        publish (meters.clipFraction, fraction, 0.5f, 0.12f);
    }

    // 23. Makeup.
    applyGainStage (makeupGlide, makeupGain, block, 1.0e-4f);

    // 24. DC blocker while EVEN/ODD injects even harmonics.
    if (std::abs (evenOdd) > 1.0e-4f)
        for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
        {
            float* x = block.getWritePointer (ch);
            float x1 = dcX1[(size_t) ch], y1 = dcY1[(size_t) ch];
            for (int i = 0; i < numSamples; ++i)
            {
                // First-order high pass: a constant input cancels in the difference and the 0.999
                // feedback lets the rest die away. The corner is about 7.6 Hz at 48000 Hz.
                const float y = (x[i] - x1) + 0.999f * y1;
                x1 = x[i];
                y1 = y;
                x[i] = y;
            }
            dcX1[(size_t) ch] = x1;
            dcY1[(size_t) ch] = y1;
        }

    // 25. On/off fade against the (aligned) unit input.
    {
        const float step = (float) numSamples / std::max (sr * 0.01f, 1.0f);
        const float old = wetFade;
        // Moves linearly by at most one step per piece, so a full fade takes 10 ms, and stops
        // exactly on the target.
        wetFade = juce::jlimit (0.0f, 1.0f, target > old ? std::min (target, old + step) : std::max (target, old - step));
        // Both ends are compared with 1, so the piece in which the fade arrives or leaves is still
        // ramped; a steady full fade skips the loop.
        if (std::abs (wetFade - 1.0f) > 1.0e-4f || std::abs (old - 1.0f) > 1.0e-4f)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* out = block.getWritePointer (ch);
                const float* dry = inputCopy.getReadPointer (ch);
                for (int i = 0; i < numSamples; ++i)
                {
                    // Runs from 0 to 1 over the piece. A single sample takes the end value, which
                    // also avoids dividing by zero.
                    const float t = numSamples < 2 ? 1.0f : (float) i / (float) (numSamples - 1);
                    out[i] = dry[i] + (out[i] - dry[i]) * (old + (wetFade - old) * t);
                }
            }
    }

    // 26. Harmonic amount.
    {
        // An added part averaging a third of the input level already reads 1. The lower limit on
        // sumIn makes silence read 0 instead of dividing by almost nothing.
        const float amount = sumIn > 1.0e-6 ? juce::jlimit (0.0f, 1.0f, (float) (3.0 * sumWet / sumIn)) : 0.0f;
        publish (meters.harmonicAmount, amount, 0.22f, 0.08f);
    }

    finish();
}
