/*
 * Transforms real signals to spectra and back by treating neighbouring sample pairs as complex
 * numbers, so the butterflies run on half as many points. The constructor fills the permutation
 * and twiddle tables, which the transforms afterwards only read. Forward scatters the pairs into
 * bit-reversed order, runs the butterflies, then separates the mixed spectrum into bins; inverse
 * undoes the separation first and reuses the same butterflies through conjugation. Both work in
 * place on the caller's array, with scratch on the stack.
 */
#include "dsp/RealFft.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxOrder = 13;
// Length of the stack scratch arrays in forward and inverse. The constructor's clamp to maxOrder
// is what keeps half within it, so raising maxOrder also raises stack use: now two arrays of 4096
// floats, 32 KiB per call.
constexpr int maxHalf = 1 << (maxOrder - 1);
} // namespace

// An order outside 2..13 is clamped silently: 15 gives 8192 points, so buffers must be sized from
// getSize. The initialisers rely on order, size and half being declared in that sequence.
RealFft::RealFft (int newOrder)
    : order (std::clamp (newOrder, 2, maxOrder)), size (1 << order), half (size / 2)
{
    bitReverse.resize ((size_t) half);
    const int bits = order - 1;
    for (int i = 0; i < half; ++i)
    {
        // Mirrors the low order - 1 bits of i. With order 4 there are 3 bits, so 3 (011) maps to 6
        // (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReverse[(size_t) i] = r;
    }

    const double pi = 3.14159265358979323846;
    for (int span = 2; span <= half; span *= 2)
        for (int j = 0; j < span / 2; ++j)
        {
            const double phase = -2.0 * pi * j / span;
            twiddleRe.push_back ((float) std::cos (phase));
            twiddleIm.push_back ((float) std::sin (phase));
        }

    // Runs to half inclusive because forward also reads the factor of the last bin, which is -1.
    for (int k = 0; k <= half; ++k)
    {
        const double phase = -2.0 * pi * k / size;
        splitRe.push_back ((float) std::cos (phase));
        splitIm.push_back ((float) std::sin (phase));
    }
}

namespace
{
// In-place forward transform (e^-i) of n points held in bit-reversed order; twiddles per span of
// 2, 4, .., n one after another.
__attribute__ ((always_inline)) inline void radix2Body (float* re, float* im, int n, const float* twiddleRe,
                                                        const float* twiddleIm) noexcept
{

    // Spans 2 and 4 have trivial twiddles (1, -i).
    for (int g = 0; g < n; g += 2)
    {
        const float ar = re[g], ai = im[g], br = re[g + 1], bi = im[g + 1];
        re[g] = ar + br;
        im[g] = ai + bi;
        re[g + 1] = ar - br;
        im[g + 1] = ai - bi;
    }
    if (n >= 4)
    {
        for (int g = 0; g < n; g += 4)
        {
            float ar = re[g], ai = im[g], br = re[g + 2], bi = im[g + 2];
            re[g] = ar + br;
            im[g] = ai + bi;
            re[g + 2] = ar - br;
            im[g + 2] = ai - bi;
            // Second pair: twiddle -i, so t = (bi, -br).
            ar = re[g + 1];
            ai = im[g + 1];
            br = re[g + 3];
            bi = im[g + 3];
            re[g + 1] = ar + bi;
            im[g + 1] = ai - br;
            re[g + 3] = ar - bi;
            im[g + 3] = ai + br;
        }
    }

    // Span s starts at entry s/2 - 1, hence 3 for span 8. For n of 2 or 4 the loop below never
    // runs.
    size_t twiddleOffset = 1 + 2; // the tables of spans 2 and 4
    for (int span = 8; span <= n; span *= 2)
    {
        const int h = span / 2;
        const float* __restrict wr = twiddleRe + twiddleOffset;
        const float* __restrict wi = twiddleIm + twiddleOffset;
        for (int g = 0; g < n; g += span)
        {
            float* __restrict ar = re + g;
            float* __restrict ai = im + g;
            float* __restrict br = re + g + h;
            float* __restrict bi = im + g + h;
            for (int j = 0; j < h; ++j)
            {
                const float tr = br[j] * wr[j] - bi[j] * wi[j];
                const float ti = br[j] * wi[j] + bi[j] * wr[j];
                const float xr = ar[j], xi = ai[j];
                ar[j] = xr + tr;
                ai[j] = xi + ti;
                br[j] = xr - tr;
                bi[j] = xi - ti;
            }
        }
        twiddleOffset += (size_t) h;
    }
}

void radix2Plain (float* re, float* im, int n, const float* wr, const float* wi) noexcept
{
    radix2Body (re, im, n, wr, wi);
}

KESTAL_TARGET_AVX2 void radix2Avx2 (float* re, float* im, int n, const float* wr, const float* wi) noexcept
{
    radix2Body (re, im, n, wr, wi);
}
} // namespace

void RealFft::complexTransform (float* re, float* im) const noexcept
{
    if (cpuHasAvx2())
        radix2Avx2 (re, im, half, twiddleRe.data(), twiddleIm.data());
    else
        radix2Plain (re, im, half, twiddleRe.data(), twiddleIm.data());
}

void RealFft::forward (float* data) const noexcept
{
    // The samples are all copied out before any bin is written, which lets data serve as both
    // input and output.
    alignas (32) float re[maxHalf];
    alignas (32) float im[maxHalf];
    const int n = half;
    for (int i = 0; i < n; ++i)
    {
        const int r = bitReverse[(size_t) i];
        re[r] = data[2 * i];
        im[r] = data[2 * i + 1];
    }
    complexTransform (re, im);

    for (int k = 0; k <= n; ++k)
    {
        // The half-size spectrum is periodic, so index n means entry 0. For samples 1, 2, 3, 4
        // entry 0 is 4 + 6i, giving bin 0 = 10 and bin 2 = -2.
        const int a = k == n ? 0 : k;
        const int b = k == 0 ? 0 : n - k;
        const float Ar = re[a], Ai = im[a];
        const float Br = re[b], Bi = -im[b];
        const float Er = 0.5f * (Ar + Br), Ei = 0.5f * (Ai + Bi);
        const float Or = 0.5f * (Ai - Bi), Oi = -0.5f * (Ar - Br);
        const float wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        data[2 * k] = Er + (wr * Or - wi * Oi);
        data[2 * k + 1] = Ei + (wr * Oi + wi * Or);
    }
}

void RealFft::inverse (float* data) const noexcept
{
    alignas (32) float re[maxHalf];
    alignas (32) float im[maxHalf];
    const int n = half;
    for (int k = 0; k < n; ++k)
    {
        const float Xr = data[2 * k], Xi = k == 0 ? 0.0f : data[2 * k + 1];
        const int m = n - k;
        const float Yr = data[2 * m], Yi = m == n ? 0.0f : -data[2 * m + 1]; // conj (X[n - k])
        const float Er = 0.5f * (Xr + Yr), Ei = 0.5f * (Xi + Yi);
        const float Dr = 0.5f * (Xr - Yr), Di = 0.5f * (Xi - Yi);
        // O = D x conj (W^k)
        const float wr = splitRe[(size_t) k], wi = -splitIm[(size_t) k];
        const float Or = Dr * wr - Di * wi, Oi = Dr * wi + Di * wr;
        // Z = E + i O, conjugated for the forward transform.
        const int r = bitReverse[(size_t) k];
        re[r] = Er - Oi;
        im[r] = -(Ei + Or);
    }
    complexTransform (re, im);

    // Divides by half, not size, because the 0.5 factors above already supply the other 2.
    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
    {
        data[2 * i] = re[i] * scale;
        data[2 * i + 1] = -im[i] * scale;
    }
}
