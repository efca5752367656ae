#pragma once

// The click in a switch: how much of an output is neither of two steady renders nor any smooth
// cross-fade between them.
//
// A switch from setting A to setting B during playback is clean when its output y is, everywhere, a
// slowly varying mix of the render with A throughout and the render with B throughout:
//     y(t) ~ a(t)·A(t) + b(t)·B(t).
// Per short window (16 samples, half-overlapping so a step on a window edge is never missed) y is
// fitted by least squares with a and b quadratic in time (six basis signals: A, tA, t²A, B, tB, t²B);
// what the fit cannot explain is the click. Gain ramps, equal-power or linear cross-fades and a
// designed power valley all fit; a jump, an emptied path entering or a burst does not.
//
// Header only and free of the project's types, so any test can take it as it is.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace switchresidual
{
struct Residual
{
    double peak = 0.0;       // largest absolute residual sample in any window
    std::size_t where = 0;   // first sample of the window that held it
    double db() const noexcept { return peak > 0.0 ? 20.0 * std::log10 (peak) : -400.0; }
};

// The residual of one window of n samples (n at most 64): y fitted with the six basis signals, by
// modified Gram-Schmidt (twice, for accuracy) that drops a basis signal lying (nearly) in the span of
// those before it, so identical or silent renders need no special case.
inline double windowResidual (const float* y, const float* a, const float* b, std::size_t n)
{
    constexpr std::size_t maxN = 64;
    constexpr int basisCount = 6;
    n = std::min (n, maxN);
    double q[basisCount][maxN];
    int kept = 0;
    double r[maxN];
    double yNorm = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        r[i] = y[i];
        yNorm += r[i] * r[i];
    }
    if (yNorm == 0.0)
        return 0.0;

    const double mid = 0.5 * (double) (n - 1), scale = mid > 0.0 ? 1.0 / mid : 1.0;
    for (int k = 0; k < basisCount; ++k)
    {
        const float* s = k < 3 ? a : b;
        const int power = k % 3;
        double* v = q[kept];
        double norm0 = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = ((double) i - mid) * scale;
            v[i] = (double) s[i] * (power == 0 ? 1.0 : power == 1 ? t : t * t);
            norm0 += v[i] * v[i];
        }
        if (norm0 == 0.0)
            continue;
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 0; j < kept; ++j)
            {
                double d = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    d += q[j][i] * v[i];
                for (std::size_t i = 0; i < n; ++i)
                    v[i] -= d * q[j][i];
            }
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            norm += v[i] * v[i];
        if (norm <= 1.0e-20 * norm0)
            continue; // already in the span
        const double inv = 1.0 / std::sqrt (norm);
        for (std::size_t i = 0; i < n; ++i)
            v[i] *= inv;
        ++kept;
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int j = 0; j < kept; ++j)
        {
            double d = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                d += q[j][i] * r[i];
            for (std::size_t i = 0; i < n; ++i)
                r[i] -= d * q[j][i];
        }
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (r[i]));
    return peak;
}

// The worst window residual of y against the steady renders a and b over samples [from, to), windows
// of `window` samples every window / 2.
inline Residual measure (const std::vector<float>& y, const std::vector<float>& a, const std::vector<float>& b,
                         std::size_t from = 0, std::size_t to = (std::size_t) -1, std::size_t window = 16)
{
    Residual res;
    to = std::min ({ to, y.size(), a.size(), b.size() });
    const std::size_t hop = std::max<std::size_t> (1, window / 2);
    for (std::size_t w = from; w + window <= to; w += hop)
    {
        const double p = windowResidual (y.data() + w, a.data() + w, b.data() + w, window);
        if (p > res.peak)
        {
            res.peak = p;
            res.where = w;
        }
    }
    return res;
}

// Largest absolute sample of x over [from, to).
inline double peakOf (const std::vector<float>& x, std::size_t from = 0, std::size_t to = (std::size_t) -1)
{
    double p = 0.0;
    to = std::min (to, x.size());
    for (std::size_t i = from; i < to; ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}
} // namespace switchresidual
