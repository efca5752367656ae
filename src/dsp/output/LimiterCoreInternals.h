// Shared by the files of the output limiter (LimiterCore*.cpp): constants, small helpers, the lane
// loop template and its vector types, the ring maximum and the per-block shape.
#pragma once

#include "dsp/output/LimiterCore.h"
#include "dsp/output/LimiterSwitches.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The program-dependent release's hold counter stops counting here.
constexpr int maxReleaseHold = 16777216;

// The lift follower's fall step per sample (the sample loop and the rest path take it from here).
inline float openFallStepFor (const LimiterSwitches& sw, float sr) noexcept
{
    const float openFallC = sw.lopenDecaySet ? std::exp (-1.0f / (sw.lopenDecayMs * 0.001f * sr))
                                             : std::exp (-1.0f / (0.4f * sr));
    return 1.0f - openFallC;
}

inline float clamp01 (float v) noexcept { return std::min (1.0f, std::max (0.0f, v)); }

// The governor's interpolator: tap t (0..47) of phase m (1..31 of 32), a Blackman-Harris windowed sinc.
inline float governorTap (int m, int t) noexcept
{
    const double x = (double) (t - 23) - (double) m / 32.0;
    const double s = std::sin (pi * x) / (pi * x);
    const double v = 0.35875 - 0.48829 * std::cos (2.0 * pi * t / 47.0) + 0.14128 * std::cos (4.0 * pi * t / 47.0)
                     - 0.01168 * std::cos (6.0 * pi * t / 47.0);
    return (float) (s * v);
}

// The wide vector helpers are always inlined, so no vector value crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

// Each lane loop below is written once, as an always-inlined body; LaneLoop compiles it twice, plain
// and for AVX2, and form() is the one this processor runs.
template <auto body>
struct LaneLoop;

template <typename R, typename... A, R (*body) (A...) noexcept>
struct LaneLoop<body>
{
    static R plain (A... a) noexcept { return body (a...); }
    KESTAL_TARGET_AVX2 static R avx2 (A... a) noexcept { return body (a...); }
    static auto form() noexcept { return cpuHasAvx2() ? &avx2 : &plain; }
};

using Vec8 = float __attribute__ ((vector_size (32)));
using Vec8Unaligned = float __attribute__ ((vector_size (32), aligned (4)));
using Int8 = int __attribute__ ((vector_size (32)));

// Largest value of ring[(first + i) & ringMask] for i in 0..count-1 (count >= 1), NaN ignored.
// Multiplying by a positive gain keeps the order of values, so "largest x gain > threshold" is false
// exactly when no single value passes: the window passes use it to skip windows with nothing to do.
__attribute__ ((always_inline)) inline float contiguousMaxBody (const float* x, int n) noexcept
{
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    const Vec8 start { lowest, lowest, lowest, lowest, lowest, lowest, lowest, lowest };
    Vec8 m0 = start, m1 = start, m2 = start, m3 = start;
    const auto vmax = [] (Vec8 v, Vec8 m) { return v > m ? v : m; };
    const auto at = [x] (int i) { return *reinterpret_cast<const Vec8Unaligned*> (x + i); };
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        m0 = vmax (at (i), m0);
        m1 = vmax (at (i + 8), m1);
        m2 = vmax (at (i + 16), m2);
        m3 = vmax (at (i + 24), m3);
    }
    for (; i + 8 <= n; i += 8)
        m0 = vmax (at (i), m0);
    // The last few values: one more run of eight ending at n (a value seen twice changes no maximum).
    if (i < n && n >= 8)
    {
        m1 = vmax (at (n - 8), m1);
        i = n;
    }
    m0 = vmax (m1, m0);
    m2 = vmax (m3, m2);
    m0 = vmax (m2, m0);
    float m = lowest;
    for (int k = 0; k < 8; ++k)
        m = m0[k] > m ? m0[k] : m;
    for (; i < n; ++i)
        m = x[i] > m ? x[i] : m;
    return m;
}

inline float ringRangeMax (const float* ring, int64_t first, int count, int size = LimiterCore::ringSize) noexcept
{
    const auto contiguousMax = LaneLoop<contiguousMaxBody>::form();
    const int start = (int) (first & (size - 1));
    const int head = std::min (count, size - start);
    float m = contiguousMax (ring + start, head);
    if (count > head)
        m = std::max (m, contiguousMax (ring, count - head));
    return m;
}

using Lanes4 = float __attribute__ ((vector_size (16)));
using LaneMask = int __attribute__ ((vector_size (16)));

inline Lanes4 laneAbs (Lanes4 v) noexcept { return (Lanes4) ((LaneMask) v & 0x7fffffff); }
} // namespace

// Values derived once per block from the mode and IMPACT.
struct LimiterCore::BlockShape
{
    int modeIndex = 0;
    float impactPos = 0.0f, impactNeg = 0.0f;
    float shapeW0 = 1.0f;
    float envAttackMs = 5.8f;
    float envAttackCoef = 0.0f;
    float stereoReleaseMix = 0.0f;
    bool cleanMode = false;
    bool standardShape = false;
    float peakWindowScale = 1.35f;
    int effectiveWindow = 8;
    float imageDepth = 0.0f;
    float smoothDuckGain = 1.0f, smoothLiftDb = 0.0f;
    float satAmount = 0.0f, satLinear = 0.0f, satCubic = 0.0f, satQuintic = 0.0f, satAsymFloor = 0.0f;
    int longWindowSamples = 0;
    bool ispAvailable = false;
    double grSum = 0.0;
};
