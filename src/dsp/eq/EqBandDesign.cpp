/*
 * Turns EQ band and cut settings into filter coefficients and reads their magnitude back. A band
 * goes one of two ways by shape: designEqBandSection gives a biquad for the single shapes, while
 * designEqCascade fills section lists for the cascaded ones and leaves the counts at zero
 * otherwise. Band and shelf biquads come with their own a0, so a caller has to divide by it before
 * filtering. A TL cascade also needs the level factor of eqTiltCentring beside it. No state is
 * kept between calls.
 */
#include "dsp/eq/EqBandDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double pi = 3.14159265358979323846;

double designFrequency (double frequency, double rate) noexcept
{
    return frequency < 10.0 ? 10.0 : std::min (0.49 * rate, frequency);
}

// At -100 dB and below the gain is exactly zero, so callers floor it before taking a square root
// or a reciprocal.
double linearGain (double gainDb) noexcept
{
    return gainDb > -100.0 ? std::pow (10.0, gainDb / 20.0) : 0.0;
}

// High shelf (RBJ form) in T, unnormalised.
template <typename T>
EqSection<T> highShelf (T A, T cosw, T C) noexcept
{
    EqSection<T> s;
    s.order = 2;
    s.c = { A * ((A + 1) + (A - 1) * cosw + C),
            T (-2) * A * ((A - 1) + (A + 1) * cosw),
            A * ((A + 1) + (A - 1) * cosw - C),
            (A + 1) - (A - 1) * cosw + C,
            T (2) * ((A - 1) - (A + 1) * cosw),
            (A + 1) - (A - 1) * cosw - C };
    return s;
}

template <typename T>
EqSection<T> lowShelf (T A, T cosw, T C) noexcept
{
    EqSection<T> s;
    s.order = 2;
    s.c = { A * ((A + 1) - (A - 1) * cosw + C),
            T (2) * A * ((A - 1) - (A + 1) * cosw),
            A * ((A + 1) - (A - 1) * cosw - C),
            (A + 1) + (A - 1) * cosw + C,
            T (-2) * ((A - 1) + (A + 1) * cosw),
            (A + 1) + (A - 1) * cosw - C };
    return s;
}

// Shelf section with linear gain g at frequency edge, quality Q, for rate R, evaluated in T.
template <typename T>
EqSection<T> shelfSection (bool high, double g, double edge, double Q, double R) noexcept
{
    const T w0 = T (2.0 * pi * std::max (2.0, edge) / R);
    // The RBJ shelf reaches A squared on its plateau, so A is the root of the wanted gain. The
    // floor keeps A above zero when g is zero.
    const T A = std::sqrt (std::max (T (1e-15), T (g)));
    const T C = std::sqrt (A) * std::sin (w0) / T (Q);
    const T cosw = std::cos (w0);
    return high ? highShelf<T> (A, cosw, C) : lowShelf<T> (A, cosw, C);
}

template <typename T>
std::complex<double> evalPoly (const T* coeffs, int count, std::complex<double> z1) noexcept
{
    std::complex<double> sum = 0.0, factor = 1.0;
    for (int i = 0; i < count; ++i)
    {
        sum += static_cast<double> (coeffs[i]) * factor;
        factor *= z1;
    }
    return sum;
}
} // namespace

template <typename T>
template <typename Out>
void EqSection<T>::normalised (std::array<Out, 6>& out, int& numValues) const noexcept
{
    // a0 sits right after the n numerator values: order 2 skips index 3 and writes five values,
    // order 1 skips index 2 and writes three. Entries of out past numValues are left alone, and a
    // zero a0 gives zeros instead of infinities.
    const int n = order + 1;
    const T a0 = c[(size_t) n];
    const T inv = a0 != T() ? T (1) / a0 : T();
    int k = 0;
    for (int i = 0; i < 2 * n; ++i)
        if (i != n)
            out[(size_t) k++] = static_cast<Out> (c[(size_t) i] * inv);
    numValues = k;
}

template struct EqSection<float>;
template struct EqSection<double>;
template void EqSection<float>::normalised<float> (std::array<float, 6>&, int&) const noexcept;
template void EqSection<float>::normalised<double> (std::array<double, 6>&, int&) const noexcept;
template void EqSection<double>::normalised<double> (std::array<double, 6>&, int&) const noexcept;
template void EqSection<double>::normalised<float> (std::array<float, 6>&, int&) const noexcept;

std::array<double, 6> designEqBandSection (const EqBandSettings& band, int32_t model, double sr) noexcept
{
    const double fc = designFrequency ((double) band.frequency, sr);
    const double w0 = 2.0 * pi * std::max (2.0, fc) / sr;

    if (EqBandShape::isCascade (band.shape))
    {
        // Numerator and denominator are equal, so the section passes the signal unchanged whatever
        // the band's settings.
        const double w = 2.0 * pi * 1000.0 / sr;
        const double s = std::sin (w) / 1.4142;
        const double c = -2.0 * std::cos (w);
        return { 1.0 + s, c, 1.0 - s, 1.0 + s, c, 1.0 - s };
    }

    const double gain = (double) band.gain;
    const double L = linearGain (gain);
    const double A = std::sqrt (std::max (1e-15, L));
    const double m = model == EqModel::anSoft ? 0.92 : (model == EqModel::anEdge ? 1.1 : 1.0);
    const bool shapeQ = ! (model == EqModel::digital || model == EqModel::linear);
    const double q = (double) band.q;
    const double cosw = std::cos (w0);
    const double sinw = std::sin (w0);

    if (band.shape == EqBandShape::hs || band.shape == EqBandShape::ls)
    {
        // Shelf Q grows with boost and cut alike: at 10 dB, with q and m at 1, it is 1.8 before
        // the clamp.
        double Q = shapeQ ? m * (1.0 + 0.08 * std::abs (gain)) * q : q;
        Q = std::clamp (Q, 0.25, 4.0);
        const double C = std::sqrt (A) * sinw / Q;
        const auto s = band.shape == EqBandShape::ls ? lowShelf<double> (A, cosw, C) : highShelf<double> (A, cosw, C);
        return s.c;
    }

    // PK, and any unknown shape code.
    double Q = q;
    // A cut starts from a lower factor than a boost, so it is broader: with m and q at 1, +18 dB
    // gives 1.08 and -18 dB gives 0.90.
    if (shapeQ)
        Q = gain >= 0.0 ? m * q * (1.0 + 0.08 * gain / 18.0) : m * q * (0.85 + 0.05 * std::abs (gain) / 18.0);
    // d is 2Q held to 0.3..28, which keeps the division below finite for a q of zero.
    const double d = Q < 0.15 ? 0.3 : 2.0 * std::min (14.0, Q);
    const double a = sinw / d;
    return { 1.0 + a * A, -2.0 * cosw, 1.0 - a * A, 1.0 + a / A, -2.0 * cosw, 1.0 - a / A };
}

juce::dsp::IIR::Coefficients<double>::Ptr designEqBand (const EqBandSettings& band, int32_t model, double sampleRate)
{
    const auto c = designEqBandSection (band, model, sampleRate);
    return new juce::dsp::IIR::Coefficients<double> (c[0], c[1], c[2], c[3], c[4], c[5]);
}

double eqTiltSpan (double q) noexcept
{
    const double t = std::clamp ((q - 0.1) / 9.9, 0.0, 1.0);
    return 30.0 * std::pow (0.05333333333333334, t);
}

double eqTiltCentring (double gainDb, double q) noexcept
{
    // Up to 10 octaves the total rise equals the gain; a wider span scales it up. Gain 12 at q 0.1
    // rises 36 dB in total, so the factor is 10^-0.9, or -18 dB, half the rise.
    const double total = gainDb * std::max (1.0, eqTiltSpan (q) / 10.0);
    if (-total / 2.0 <= -100.0)
        return 0.0;
    return std::pow (10.0, -total / 40.0);
}

template <typename T>
void designEqCascade (const EqBandSettings& band, double gain, double R, EqCascadeDesign<T>& out) noexcept
{
    out.count = 0;
    out.count2 = 0;
    const int shape = band.shape;
    if (! EqBandShape::isCascade (shape))
        return;

    const double freq = (double) band.frequency;
    const double q = (double) band.q;
    const double limit = 0.49 * R;

    if (shape == EqBandShape::tl)
    {
        const double span = eqTiltSpan (q);
        const double s = gain * std::max (1.0, span / 10.0) / 12.0;
        const double h = s <= -100.0 ? 0.0 : std::pow (10.0, s / 20.0);
        for (int i = 0; i < 12; ++i)
        {
            // The sections sit in the middle of twelve equal octave steps: a span of 12 octaves
            // puts them at -5.5, -4.5 and so on up to +5.5 octaves from the band frequency.
            const double fi = freq * std::pow (2.0, ((i + 0.5) / 12.0 - 0.5) * span);
            const double fp = fi < 1.0 ? 1.0 : std::min (fi, limit);
            const double K = std::tan (pi * fp / R);
            auto& sec = out.first[(size_t) i];
            sec.order = 1;
            // Gain is 1 at DC and h at half the rate, so the twelve sections together change the
            // level by 12 * s dB.
            sec.c = { T ((h + K) / (K + 1.0)), T ((K - h) / (K + 1.0)), T (1), T ((K - 1.0) / (K + 1.0)), T (0), T (0) };
        }
        out.count = 12;
        return;
    }

    if (shape >= EqBandShape::hs24)
    {
        const int count = (shape == EqBandShape::hs24 || shape == EqBandShape::ls24) ? 2 : 4;
        const bool high = shape == EqBandShape::hs24 || shape == EqBandShape::hs48;
        const double c = std::clamp (q / 0.7071, 0.6, 1.6);
        const double L = linearGain (gain);
        // Each section takes an equal share of the dB gain: 24 dB over two sections is 12 dB each.
        const double g = std::pow (L, 1.0 / count);
        double f = std::min (freq, limit);
        if (f < 10.0)
            f = 10.0;
        for (int k = 0; k < count; ++k)
        {
            // Butterworth pole-pair Q values, scaled by c: two sections get 0.541 and 1.307 when c
            // is 1.
            const double Qk = c / (2.0 * std::cos ((2 * k + 1) * pi / (4.0 * count)));
            out.first[(size_t) k] = shelfSection<T> (high, g, f, Qk, R);
        }
        out.count = count;
        return;
    }

    // PK12 .. PK96: n shelf pairs around the band.
    const int n = shape == EqBandShape::pk12 ? 1 : (shape == EqBandShape::pk24 ? 2 : (shape == EqBandShape::pk48 ? 4 : 8));
    // G is the half-width in octaves. A q of 1 at 1000 Hz gives 0.85, with edges near 555 and 1803
    // Hz.
    const double G = std::clamp (0.85 / std::max (q, 0.2), 0.25, 2.5);
    double e1 = freq * std::pow (2.0, -G);
    e1 = e1 < 20.0 ? 20.0 : std::min (e1, limit);
    double e2 = freq * std::pow (2.0, G);
    e2 = e2 < 1.1 * e1 ? 1.1 * e1 : std::min (e2, limit);
    const double L = linearGain (gain);
    const double up = std::pow (L, 1.0 / n);
    const double down = std::pow (1.0 / std::max (L, 1e-5), 1.0 / n);
    for (int k = 0; k < n; ++k)
    {
        const double Qk = 1.0 / (2.0 * std::cos ((2 * k + 1) * pi / (4.0 * n)));
        // The first shelf changes everything above e1 and the second undoes it above e2, which
        // leaves the gain between the edges. 12 dB with n = 2 is two shelves of +6 dB and two of
        // -6 dB.
        out.first[(size_t) k] = shelfSection<T> (true, up, e1, Qk, R);
        out.second[(size_t) k] = shelfSection<T> (true, down, e2, Qk, R);
    }
    out.count = n;
    out.count2 = n;
}

template void designEqCascade<float> (const EqBandSettings&, double, double, EqCascadeDesign<float>&) noexcept;
template void designEqCascade<double> (const EqBandSettings&, double, double, EqCascadeDesign<double>&) noexcept;

std::array<double, 6> designCutSection (bool lowCut, double frequency, double sr) noexcept
{
    const double fc = designFrequency (frequency, sr);
    const double w0 = 2.0 * pi * fc / sr;
    // The poles are those of the analogue filter mapped through exp, so they need no prewarped
    // tangent.
    const double a1 = -2.0 * std::exp (-0.70711356243812762 * w0) * std::cos (0.70709999986993366 * w0);
    const double a2 = std::exp (-1.4142271248762552 * w0);

    // A0 and A1 are the squared denominator magnitude at DC and at half the rate, and R is the one
    // at the cut frequency. The numerators below are fitted to these.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double sh = std::sin (w0 / 2.0);
    const double p1 = sh * sh;
    const double p0 = 1.0 - p1;
    const double p2 = 4.0 * p0 * p1;
    const double R = A0 * p0 + A1 * p1 + A2 * p2;

    double b0, b1, b2;
    if (lowCut)
    {
        // A double zero at DC, scaled so that the magnitude at the cut frequency is 0.7071.
        b0 = std::sqrt (std::max (R, 0.0)) * 0.7071 / std::max (4.0 * p1, 1e-12);
        b1 = -2.0 * b0;
        b2 = b0;
    }
    else
    {
        // Unity at DC fixes b0 + b1; B1, the squared numerator at half the rate, is solved for
        // 0.7071 at the cut frequency. The clamp keeps its root real.
        const double B1 = std::max (0.0, (R * 0.7071 * 0.7071 - A0 * p0) / std::max (p1, 1e-12));
        b0 = (std::sqrt (A0) + std::sqrt (B1)) / 2.0;
        b1 = std::sqrt (A0) - b0;
        b2 = 0.0;
    }
    return { b0, b1, b2, 1.0, a1, a2 };
}

std::array<double, 4> designCutFirstOrder (bool lowCut, double frequency, double sr) noexcept
{
    const double fc = designFrequency (frequency, sr);
    const double p = std::exp (-2.0 * pi * fc / sr);
    // l sets the level matched at half the rate to that of an analogue first-order filter. 6000 Hz
    // at 48000 gives l = 4, so a low cut reaches 0.970 there and a high cut 0.243.
    const double l = (sr / 2.0) / fc;
    if (lowCut)
    {
        const double b0 = (1.0 + p) * l / (2.0 * std::sqrt (l * l + 1.0));
        return { b0, -b0, 1.0, -p };
    }
    const double D = (1.0 + p) / std::sqrt (l * l + 1.0);
    return { (1.0 - p + D) / 2.0, (1.0 - p - D) / 2.0, 1.0, -p };
}

void eqCutLayoutForSlope (int slope, int& sections, bool& firstOrder) noexcept
{
    // A slope between two steps takes the lower one: 20 gets the layout of 18, one second-order
    // section plus the first-order one. Below 12 the first-order section stands alone.
    firstOrder = false;
    if (slope >= 128)      sections = 11;
    else if (slope >= 96)  sections = 8;
    else if (slope >= 72)  sections = 6;
    else if (slope >= 64)  { sections = 5; firstOrder = true; }
    else if (slope >= 48)  sections = 4;
    else if (slope >= 36)  sections = 3;
    else if (slope >= 24)  sections = 2;
    else if (slope >= 18)  { sections = 1; firstOrder = true; }
    else if (slope >= 12)  sections = 1;
    else                   { sections = 0; firstOrder = true; }
}

template <typename T>
double eqSectionMagnitude (const EqSection<T>& section, double frequency, double rate) noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / rate);
    const int n = section.order + 1;
    const auto num = evalPoly (section.c.data(), n, z1);
    const auto den = evalPoly (section.c.data() + n, n, z1);
    const double d = std::abs (den);
    // Dividing the two sums cancels any common factor, so raw sections need no normalising. A zero
    // denominator reads as 0, not infinity.
    return d > 0.0 ? std::abs (num) / d : 0.0;
}

template double eqSectionMagnitude<float> (const EqSection<float>&, double, double) noexcept;
template double eqSectionMagnitude<double> (const EqSection<double>&, double, double) noexcept;

double eqBiquadMagnitude (const std::array<double, 6>& c, double frequency, double rate) noexcept
{
    // Normalise as the JUCE coefficient object does, then evaluate the normalised polynomial.
    EqSection<double> s;
    s.order = 2;
    const double inv = c[3] != 0.0 ? 1.0 / c[3] : 0.0;
    s.c = { c[0] * inv, c[1] * inv, c[2] * inv, 1.0, c[4] * inv, c[5] * inv };
    return eqSectionMagnitude (s, frequency, rate);
}
