#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// The compressor's two channels side by side in the lanes of one SSE register (lane 0 the first channel,
// lane 1 the second, lanes 2 and 3 unused), with lane-wise forms of the scalar helpers the engine uses.
// Each lane gives bit for bit what the scalar form gives for that channel (NaN and signed zeros
// included), so the channels can run together without changing the output.
namespace CompressorLanes
{
using Pair = float __attribute__ ((vector_size (16)));
using PairMask = int __attribute__ ((vector_size (16)));

inline Pair splat (float v) noexcept { return Pair { v, v, v, v }; }
inline Pair load2 (const std::array<float, 2>& values) noexcept { return Pair { values[0], values[1], 0.0f, 0.0f }; }

// Lanes 0 and 1 of a and lanes 0 and 1 of b in one Pair (b's in lanes 2 and 3), and back: lanes 0 and 1
// (or 2 and 3) repeated, so that two channels' values of two quantities share one instruction.
inline Pair lanesOf (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 4, 5); }
inline Pair lowLanes (Pair v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 0, 1); }
inline Pair highLanes (Pair v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 2, 3); }

// maxps (x, y) is x > y ? x : y and minps (x, y) is x < y ? x : y, for NaN and signed zeros too.
inline Pair pmax (Pair a, Pair b) noexcept { return (Pair) _mm_max_ps ((__m128) b, (__m128) a); } // std::max: a < b ? b : a
inline Pair pmin (Pair a, Pair b) noexcept { return (Pair) _mm_min_ps ((__m128) b, (__m128) a); } // std::min: b < a ? b : a

// v < lo ? lo : (v > hi ? hi : v), for lo <= hi.
inline Pair pwithin (Pair v, float lo, float hi) noexcept { return pmin (pmax (v, splat (lo)), splat (hi)); }

inline Pair pabs (Pair v) noexcept { return (Pair) ((PairMask) v & 0x7fffffff); }
inline Pair psqrt (Pair v) noexcept { return (Pair) _mm_sqrt_ps ((__m128) v); }

// Whether any / every one of the first n lanes (n = 1 or 2) is set.
inline bool anyLane (PairMask m, int n) noexcept { return m[0] != 0 || (n > 1 && m[1] != 0); }
inline bool allLanes (PairMask m, int n) noexcept { return m[0] != 0 && (n < 2 || m[1] != 0); }

// tanh of lanes 0 and 1, computed in double precision and rounded once to float: the correctly rounded
// value but for rare ties (never more than 1 ulp from it; libm's tanhf is up to 2 ulp off). Lanes 2 and 3
// come back 0. tanh (x) = expm1 (2|x|) / (expm1 (2|x|) + 2) with the sign of x; 2|x| is limited to 40,
// where tanh is 1 in double. expm1 (t) = 2^k (1 + expm1 (r)) - 1 with t = k ln 2 + r, |r| <= ln 2 / 2,
// expm1 (r) by its Taylor series to r^12 (error below 2e-14 relative).
inline Pair tanhPair (Pair xf) noexcept
{
    const __m128d x = _mm_cvtps_pd ((__m128) xf);
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d sign = _mm_and_pd (x, signBit);
    const __m128d magnitude = _mm_andnot_pd (signBit, x);
    // minpd (40, NaN) is NaN: a NaN goes through.
    const __m128d t = _mm_min_pd (_mm_set1_pd (40.0), _mm_add_pd (magnitude, magnitude));

    // k = round (t / ln 2) in the low bits of kShifted; r = t - k ln 2 (ln 2 in two parts).
    const __m128d shifter = _mm_set1_pd (6755399441055744.0); // 1.5 * 2^52
    const __m128d kShifted = _mm_add_pd (_mm_mul_pd (t, _mm_set1_pd (1.4426950408889634)), shifter);
    const __m128d k = _mm_sub_pd (kShifted, shifter);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (t, _mm_mul_pd (k, _mm_set1_pd (0.6931471805599453))),
                                  _mm_mul_pd (k, _mm_set1_pd (2.3190468138462996e-17)));

    // expm1 (r) / r = sum of r^k / (k + 1)! for k = 0 .. 11, its terms in pairs so that their products
    // overlap instead of waiting for one another.
    auto pair = [r] (double c0, double c1) { return _mm_add_pd (_mm_set1_pd (c0), _mm_mul_pd (_mm_set1_pd (c1), r)); };
    const __m128d r2 = _mm_mul_pd (r, r);
    const __m128d r4 = _mm_mul_pd (r2, r2);
    const __m128d r8 = _mm_mul_pd (r4, r4);
    const __m128d s0 = _mm_add_pd (pair (1.0, 0.5), _mm_mul_pd (pair (1.0 / 6.0, 1.0 / 24.0), r2));
    const __m128d s1 = _mm_add_pd (pair (1.0 / 120.0, 1.0 / 720.0), _mm_mul_pd (pair (1.0 / 5040.0, 1.0 / 40320.0), r2));
    const __m128d s2 = _mm_add_pd (pair (1.0 / 362880.0, 1.0 / 3628800.0), _mm_mul_pd (pair (1.0 / 39916800.0, 1.0 / 479001600.0), r2));
    const __m128d p = _mm_mul_pd (_mm_add_pd (_mm_add_pd (s0, _mm_mul_pd (s1, r4)), _mm_mul_pd (s2, r8)), r); // expm1 (r)

    // 2^k from the exponent bits.
    const __m128i kBits = _mm_sub_epi64 (_mm_castpd_si128 (kShifted), _mm_castpd_si128 (shifter));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (kBits, _mm_set1_epi64x (1023)), 52));
    const __m128d em1 = _mm_add_pd (_mm_mul_pd (scale, p), _mm_sub_pd (scale, _mm_set1_pd (1.0)));
    const __m128d th = _mm_or_pd (_mm_div_pd (em1, _mm_add_pd (em1, _mm_set1_pd (2.0))), sign);
    return (Pair) _mm_cvtpd_ps (th);
}

// 10^y of lanes 0 and 1, computed in double precision and rounded once to float: the correctly rounded
// value but for rare ties (never more than 1 ulp from it). Lanes 2 and 3 come back undefined. 10^y =
// 2^k 2^r with y log2 (10) = k + r, |r| <= 1/2, 2^r by its Taylor series in r ln 2 to the 11th power
// (error below 1e-14 relative), evaluated in pairs so the terms' products overlap. |y| above 30 and NaN
// go to powf.
inline Pair pow10Pair (Pair yf, int n) noexcept
{
    const __m128d t = _mm_mul_pd (_mm_cvtps_pd ((__m128) yf), _mm_set1_pd (3.321928094887362));
    const __m128d shifter = _mm_set1_pd (6755399441055744.0); // 1.5 * 2^52
    const __m128d kShifted = _mm_add_pd (t, shifter);
    const __m128d r = _mm_sub_pd (t, _mm_sub_pd (kShifted, shifter));

    auto pair = [r] (double c0, double c1) { return _mm_add_pd (_mm_set1_pd (c0), _mm_mul_pd (_mm_set1_pd (c1), r)); };
    const __m128d r2 = _mm_mul_pd (r, r);
    const __m128d r4 = _mm_mul_pd (r2, r2);
    const __m128d r8 = _mm_mul_pd (r4, r4);
    const __m128d s0 = _mm_add_pd (pair (1.0, 0.6931471805599453), _mm_mul_pd (pair (0.24022650695910072, 0.05550410866482158), r2));
    const __m128d s1 = _mm_add_pd (pair (0.009618129107628477, 0.0013333558146428443),
                                   _mm_mul_pd (pair (0.0001540353039338161, 1.5252733804059841e-05), r2));
    const __m128d s2 = _mm_add_pd (pair (1.321548679014431e-06, 1.01780860092397e-07),
                                   _mm_mul_pd (pair (7.054911620801123e-09, 4.4455382718708116e-10), r2));
    const __m128d p = _mm_add_pd (_mm_add_pd (s0, _mm_mul_pd (s1, r4)), _mm_mul_pd (s2, r8));

    // 2^k from the exponent bits.
    const __m128i kBits = _mm_sub_epi64 (_mm_castpd_si128 (kShifted), _mm_castpd_si128 (shifter));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (kBits, _mm_set1_epi64x (1023)), 52));
    Pair result = (Pair) _mm_cvtpd_ps (_mm_mul_pd (scale, p));

    const PairMask outside = ! (pabs (yf) <= 30.0f);
    if (anyLane (outside, n)) [[unlikely]]
        for (int ch = 0; ch < n; ++ch)
            if (outside[ch])
                result[ch] = std::pow (10.0f, yf[ch]);
    return result;
}

// log10 of a float, the same value as the C library's log10f, without its wrapper's cost: the exponent
// is split off, logf is taken of the mantissa (scaled to [1, 2), or to [0.5, 1) below 1), and the
// parts are put together in float with log10 (2) in two parts. Anything but a positive normal
// finite number goes to log10f itself.
inline float log10Float (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    if (bits - 0x00800000u >= 0x7f800000u - 0x00800000u)
        return std::log10 (x);
    const int exponent = (int) (bits >> 23) - 127;
    const int below = (int) ((std::uint32_t) exponent >> 31);
    const std::uint32_t mantissaBits = (bits & 0x007fffffu) | ((std::uint32_t) (0x7f - below) << 23);
    float mantissa;
    std::memcpy (&mantissa, &mantissaBits, sizeof (mantissa));
    const float y = (float) (exponent + below);
    const float z = y * 7.9034151668e-07f + 4.3429449201e-01f * std::log (mantissa);
    return z + y * 3.0102920532e-01f;
}
} // namespace CompressorLanes
