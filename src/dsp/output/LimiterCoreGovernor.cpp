// The output limiter's true-peak governor: its tap bounds, the inter-sample estimates and bounds in
// vector lanes, and the governor stage.
#include "dsp/output/LimiterCoreInternals.h"

namespace
{
// The largest tap magnitude of each tap position over all phases (phase 0 has no taps), made once at
// load time from the same taps: the governor's bound of its estimates.
struct GovernorTapBounds
{
    float bound[48] {};

    GovernorTapBounds() noexcept
    {
        for (int t = 0; t < 48; ++t)
            for (int m = 1; m < 32; ++m)
                bound[t] = std::max (bound[t], std::abs (governorTap (m, t)));
    }
};
const GovernorTapBounds governorTapBounds;

// The governor's inter-sample estimates: for each position, the 31 fractional positions of a
// 48-tap windowed-sinc interpolator around the sample 24 places back, and that sample itself; the
// largest magnitude of them. history holds the 47 samples before the first position, then one
// sample per position. Each phase sums its taps in tap order; two positions run side by side.
__attribute__ ((always_inline)) inline Vec8 absMax (Vec8 a0, Vec8 a1, Vec8 a2, Vec8 a3) noexcept
{
    const Int8 noSign { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const auto mag = [&noSign] (Vec8 v) { return (Vec8) ((Int8) v & noSign); };
    const auto vmax = [] (Vec8 a, Vec8 b) { return a > b ? a : b; };
    return vmax (vmax (mag (a0), mag (a1)), vmax (mag (a2), mag (a3)));
}

// Phase 0 has no taps (its sum is zero), so the maximum over all 32 lanes equals the maximum over
// phases 1..31 together with the sample itself.
__attribute__ ((always_inline)) inline float finishPeak (float centre, Vec8 m) noexcept
{
    float e = std::abs (centre);
    for (int k = 0; k < 8; ++k)
        e = std::max (e, m[k]);
    return e;
}

__attribute__ ((always_inline)) inline void governorPeaksBody (const float* history, const int* positions, int count,
                                                               const float (*tapsT)[32], float* peaks) noexcept
{
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const int k = positions[i], k1 = positions[i + 1];
        const float* h0 = history + k;
        const float* h1 = history + k1;
        Vec8 a0 {}, a1 {}, a2 {}, a3 {}, b0 {}, b1 {}, b2 {}, b3 {};
        for (int t = 0; t < 48; ++t)
        {
            const float x = h0[t], y = h1[t];
            const Vec8 vx { x, x, x, x, x, x, x, x };
            const Vec8 vy { y, y, y, y, y, y, y, y };
            const Vec8 t0 = *reinterpret_cast<const Vec8Unaligned*> (tapsT[t]);
            const Vec8 t1 = *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 8);
            const Vec8 t2 = *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 16);
            const Vec8 t3 = *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 24);
            a0 += vx * t0;
            a1 += vx * t1;
            a2 += vx * t2;
            a3 += vx * t3;
            b0 += vy * t0;
            b1 += vy * t1;
            b2 += vy * t2;
            b3 += vy * t3;
        }
        peaks[k] = finishPeak (h0[23], absMax (a0, a1, a2, a3));
        peaks[k1] = finishPeak (h1[23], absMax (b0, b1, b2, b3));
    }
    for (; i < count; ++i)
    {
        const int k = positions[i];
        const float* h0 = history + k;
        Vec8 a0 {}, a1 {}, a2 {}, a3 {};
        for (int t = 0; t < 48; ++t)
        {
            const float x = h0[t];
            const Vec8 vx { x, x, x, x, x, x, x, x };
            a0 += vx * *reinterpret_cast<const Vec8Unaligned*> (tapsT[t]);
            a1 += vx * *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 8);
            a2 += vx * *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 16);
            a3 += vx * *reinterpret_cast<const Vec8Unaligned*> (tapsT[t] + 24);
        }
        peaks[k] = finishPeak (h0[23], absMax (a0, a1, a2, a3));
    }
}

// The governor's safe bounds: magnitude[k] = |history[k]| for the len + 47 samples, and for each of
// the len positions the sum over the 48 taps of magnitude[k + t] x tapBound[t], added from 0 in tap
// order (eight positions side by side).
__attribute__ ((always_inline)) inline void governorBoundsBody (const float* history, int len, const float* tapBound,
                                                                float* magnitude, float* bound) noexcept
{
    for (int k = 0; k < len + 47; ++k)
        magnitude[k] = std::abs (history[k]);
    int k = 0;
    for (; k + 8 <= len; k += 8)
    {
        Vec8 acc {};
        for (int t = 0; t < 48; ++t)
        {
            const float w = tapBound[t];
            const Vec8 vw { w, w, w, w, w, w, w, w };
            acc += *reinterpret_cast<const Vec8Unaligned*> (magnitude + k + t) * vw;
        }
        *reinterpret_cast<Vec8Unaligned*> (bound + k) = acc;
    }
    for (; k < len; ++k)
    {
        float acc = 0.0f;
        for (int t = 0; t < 48; ++t)
            acc += magnitude[k + t] * tapBound[t];
        bound[k] = acc;
    }
}
} // namespace

//==================================================================================================
// True-peak governor: 32-phase interpolated peak estimate, 40 samples of look-ahead through a
// 64-sample delay, fast attack and 2 ms release toward 0.9716 x ceiling.
void LimiterCore::governorStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    constexpr int mask = governorRingSize - 1;
    const int n = blockSize;
    const int D = governorDelay;
    const int B = governorBase;
    const auto& sw = limiterSwitches();
    const float limit = sw.govMargin * ceilingGain;

    float* o[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    const auto peaksOf = LaneLoop<governorPeaksBody>::form();
    const auto boundsOf = LaneLoop<governorBoundsBody>::form();

    // The estimates depend on the input alone, so they are made for a run of samples at a time from
    // a straight copy of the history (the 47 samples before the run are still in the ring).
    constexpr int run = 128;
    alignas (32) float history[run + 47];
    alignas (32) float magnitude[run + 47];
    alignas (32) float bound[run];
    alignas (32) float channelPeaks[run];
    alignas (32) float peaks[run];
    int exact[run];

    // Only an estimate above the limit can set the gain: the look-ahead maximum acts only when it is
    // above the limit, and then it is the largest exact estimate. So where a safe upper bound of the
    // estimate (the sample itself, and the sum of |sample| x the largest tap magnitude of any phase,
    // with a margin far above the float rounding of the 48-term sums) stays at or below the limit,
    // that bound is kept in place of the estimate and the interpolation is skipped.
    const float* tapBound = governorTapBounds.bound;

    // The look-ahead window of position p covers the estimates of p - D - B up to p - 24, the one
    // just written. Within a run no estimate a window reads is overwritten by a later one while the
    // run and the window fit in the ring together, so the run's estimates are written first and the
    // window maxima taken in one sliding pass (the maximum of the same values, NaN ignored).
    const int windowLength = 2 * B + 33;
    const bool slidingWindows = run + windowLength - 1 <= governorRingSize && D == B + 56
                                && windowScratch.size() >= (size_t) (run + windowLength - 1);
    alignas (32) float windowMax[run];
    const bool fadeWithEngage = ! sw.govFadeOff;
    const float releaseCoef = governorCoef;
    float gain = governorGain;

    for (int j0 = 0; j0 < n; j0 += run)
    {
        const int len = std::min (run, n - j0);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            const int p0 = (int) (governorPos & (uint64_t) mask);
            for (int t = 0; t < 47; ++t)
                history[t] = governorRing[ch][(p0 - 47 + t) & mask];
            std::copy (o[ch] + j0, o[ch] + j0 + len, history + 47);

            boundsOf (history, len, tapBound, magnitude, bound);
            int numExact = 0;
            for (int k = 0; k < len; ++k)
            {
                const float b = std::max (magnitude[k + 23], bound[k] * 1.0001f);
                if (b <= limit)
                    channelPeaks[k] = b;
                else
                    exact[numExact++] = k;
            }
            peaksOf (history, exact, numExact, ispTapsT, channelPeaks);
            for (int k = 0; k < len; ++k)
                peaks[k] = ch == 0 ? std::max (0.0f, channelPeaks[k]) : std::max (peaks[k], channelPeaks[k]);
        }

        if (slidingWindows)
        {
            for (int k = 0; k < len; ++k)
                governorPeakRing[((int) (governorPos & (uint64_t) mask) + k - 24) & mask] = peaks[k];
            slidingRingMax (governorPeakRing, (int64_t) (governorPos & (uint64_t) mask) - D - B, len, B + 16, windowMax,
                            governorRingSize);
        }

        for (int j = j0; j < j0 + len; ++j)
        {
            const int p = (int) (governorPos & (uint64_t) mask);
            for (int ch = 0; ch < channelCount; ++ch)
                governorRing[ch][p] = o[ch][j];
            engageRing[p] = n == 1 ? engageGain : fadeStart + (float) (j + 1) / (float) n * (engageGain - fadeStart);

            // 2. True-peak estimate of position p - 24.
            if (! slidingWindows)
                governorPeakRing[(p - 24) & mask] = peaks[j - j0];

            // 3.-5. Look-ahead maximum, target and smoothing.
            const float M = std::max (0.0f, slidingWindows ? windowMax[j - j0]
                                                           : ringRangeMax (governorPeakRing, p - D - B, windowLength, governorRingSize));
            const float tg = M > limit ? limit / M : 1.0f;
            // Both steps side by side and the direction picks one: the same arithmetic, with the
            // comparison off the gain's chain from one sample to the next.
            {
                const float d = tg - gain;
                const float attacked = gain + d * 0.1175f;
                const float released = gain + d * releaseCoef;
                gain = gain > tg ? attacked : released;
            }

            // 6.-7. Applied gain, faded with the engage ramp.
            const int rd = (p - D) & mask;
            const float eg = engageRing[rd];
            const float a = (eg < 1.0f && fadeWithEngage) ? 1.0f + (gain - 1.0f) * eg : gain;
            for (int ch = 0; ch < channelCount; ++ch)
                o[ch][j] = governorRing[ch][rd] * a;
            ++governorPos;
        }
    }
    governorGain = gain;
}
