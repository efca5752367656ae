// K-weighting, the UNITY meter and the program loudness read-out.
#include "processor/LoudnessRecords.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

namespace
{
// K-weights stereo blocks, sums the squared output over 100 ms sub-blocks and turns these into
// loudness figures. KWeightedMeter and LoudnessReadout both feed accumulateInRuns, which calls
// back at each full sub-block; the callback stores the mean and zeroes sum and count. The meter
// averages the last 4 and 30 sub-blocks, while the read-out also fills histograms for gating and a
// history graph. Call prepare before process whenever the rate changes, because the coefficients
// and the sub-block length both follow from it. Rates are raised to at least 8000, and a
// non-finite rate becomes 48000.
double measurementRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) ? std::max (sampleRate, 8000.0) : 48000.0;
}

using Vec2 = double __attribute__ ((vector_size (16)));

// KWeighting::run for both channels at once, left in lane 0 and right in lane 1: each lane does the
// same operations in the same order as the one-channel form. Adds yl * yl + yr * yr to sum for each
// of the n samples.
__attribute__ ((always_inline)) inline void kWeightRunBody (KWeighting& f, const float* left, const float* right, int32_t n,
                                                          double& sum) noexcept
{
    const auto both = [] (double v) { return Vec2 { v, v }; };
    const Vec2 sb0 = both (f.shelf.b0), sb1 = both (f.shelf.b1), sb2 = both (f.shelf.b2);
    const Vec2 sa1 = both (f.shelf.a1), sa2 = both (f.shelf.a2);
    const Vec2 hb0 = both (f.highPass.b0), hb1 = both (f.highPass.b1), hb2 = both (f.highPass.b2);
    const Vec2 ha1 = both (f.highPass.a1), ha2 = both (f.highPass.a2);
    // The states stay in locals during the loop and are written back after it, so the next run
    // continues where this one ended.
    Vec2 s1a { f.s1[0][0], f.s1[0][1] }, s2a { f.s2[0][0], f.s2[0][1] };
    Vec2 s1b { f.s1[1][0], f.s1[1][1] }, s2b { f.s2[1][0], f.s2[1][1] };
    double acc = sum;
    for (int32_t i = 0; i < n; ++i)
    {
        const Vec2 x { (double) left[i], (double) right[i] };
        const Vec2 y1 = sb0 * x + s1a;
        // The order matters: s1a needs the s2a of the previous sample, so s2a is updated last. The
        // second stage follows the same pattern.
        s1a = sb1 * x - sa1 * y1 + s2a;
        s2a = sb2 * x - sa2 * y1;
        const Vec2 y2 = hb0 * y1 + s1b;
        s1b = hb1 * y1 - ha1 * y2 + s2b;
        s2b = hb2 * y1 - ha2 * y2;
        const Vec2 sq = y2 * y2;
        acc += sq[0] + sq[1];
    }
    sum = acc;
    f.s1[0][0] = s1a[0];
    f.s1[0][1] = s1a[1];
    f.s2[0][0] = s2a[0];
    f.s2[0][1] = s2a[1];
    f.s1[1][0] = s1b[0];
    f.s1[1][1] = s1b[1];
    f.s2[1][0] = s2b[0];
    f.s2[1][1] = s2b[1];
}

void kWeightRunPlain (KWeighting& f, const float* left, const float* right, int32_t n, double& sum) noexcept
{
    kWeightRunBody (f, left, right, n, sum);
}

// The body is inlined here and compiled for AVX2, so this may run only after cpuHasAvx2 has
// returned true.
KESTAL_TARGET_AVX2 void kWeightRunAvx2 (KWeighting& f, const float* left, const float* right, int32_t n, double& sum) noexcept
{
    kWeightRunBody (f, left, right, n, sum);
}

// KWeighting::accumulate in runs that end at the sub-block boundaries: the same results.
template <typename OnSubBlock>
void accumulateInRuns (KWeighting& f, const float* left, const float* right, int32_t n, int32_t subBlockLength, double& sum,
                       int32_t& count, OnSubBlock&& onSubBlock) noexcept
{
    // A single channel counts as two equal ones, so it reads about 3 dB higher than it would
    // alone.
    if (right == nullptr)
        right = left;
    const bool avx2 = cpuHasAvx2();
    for (int32_t done = 0; done < n;)
    {
        // Ends the run at the sub-block boundary: with a length of 4800, a count of 4700 and a
        // block of 512, the runs are 100 and 412 samples. The minimum of 1 keeps the loop moving
        // even if the count has already reached the length.
        const int32_t run = std::min (n - done, std::max (1, subBlockLength - count));
        if (avx2)
            kWeightRunAvx2 (f, left + done, right + done, run, sum);
        else
            kWeightRunPlain (f, left + done, right + done, run, sum);
        done += run;
        count += run;
        // The callback has to zero the count; otherwise each later run would be one sample long
        // and call back again.
        if (count >= subBlockLength)
            onSubBlock();
    }
}
} // namespace

void KWeighting::design (double sampleRate) noexcept
{
    const double r = measurementRate (sampleRate);

    // Pre-filter: high shelf of about +4 dB above 1.5 kHz.
    {
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        // The tangent prewarps the corner for the bilinear transform, which keeps it at the same
        // frequency at other sample rates.
        const double k = std::tan (5284.078578647624 / r);
        const double q = 0.7071752369554193;
        const double a0 = 1.0 + k / q + k * k;
        // With these coefficients the gain is 1 at DC and vh, about 1.585 or +4 dB, at the Nyquist
        // frequency.
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    // RLB high-pass near 38 Hz.
    {
        const double k = std::tan (119.80611514566837 / r);
        const double q = 0.5003270373253953;
        const double a0 = 1.0 + k / q + k * k;
        // The numerator is not divided by a0, so the gain at the top of the band is a0, about
        // 1.005 at 48 kHz. Its coefficients sum to zero, which removes a constant input.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

void KWeighting::clearState() noexcept
{
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c)
            s1[s][c] = s2[s][c] = 0.0;
}

double loudnessOfMeanSquare (double meanSquare) noexcept
{
    // The floor keeps the logarithm finite on silence, which reads about -120.7. A mean square of
    // 1 gives -0.691.
    return 10.0 * std::log10 (std::max (meanSquare, 1.0e-12)) - 0.691;
}

int32_t loudnessSubBlockLength (double sampleRate) noexcept
{
    // 44100 Hz gives 4410 samples. The result is at least 1, so it can be used as a divisor.
    return (int32_t) std::max (1L, std::lround (0.1 * measurementRate (sampleRate)));
}

//==================================================================================================
void KWeightedMeter::prepare (double sampleRate) noexcept
{
    meterRate = measurementRate (sampleRate);
    filter.design (meterRate);
    subBlockLength = loudnessSubBlockLength (meterRate);
    clear();
}

void KWeightedMeter::clear() noexcept
{
    filter.clearState();
    subSum = 0.0;
    subCount = 0;
    recent4.fill (0.0);
    recent4Index = recent4Filled = 0;
    recent30.fill (0.0);
    recent30Index = recent30Filled = 0;
    slidingMs.store (0.0);
    shortTermMs = 0.0;
    meterCoverage = 0.0;
}

void KWeightedMeter::process (const float* left, const float* right, int32_t n) noexcept
{
    const int32_t L = subBlockLength;

    accumulateInRuns (filter, left, right, n, L, subSum, subCount, [this, L]
    {
        // The powers of both channels are added, not averaged, so the divisor is the sub-block
        // length alone.
        const double m = subSum / L;
        recent4[(size_t) recent4Index] = m;
        recent4Index = (recent4Index + 1) % 4;
        recent4Filled = std::min (recent4Filled + 1, 4);

        recent30[(size_t) recent30Index] = m;
        recent30Index = (recent30Index + 1) % 30;
        recent30Filled = std::min (recent30Filled + 1, 30);
        // Summed afresh each time, so rounding errors do not build up. Until 30 entries exist the
        // mean covers those present, which gives a value from the first sub-block on.
        double sum = 0.0;
        for (int32_t k = 0; k < recent30Filled; ++k)
            sum += recent30[(size_t) k];
        shortTermMs = sum / recent30Filled;

        subSum = 0.0;
        subCount = 0;
    });

    // Share of a 0.4 s window fed since clear(), capped at 1: at 48 kHz a block of 480 samples
    // adds 0.025.
    meterCoverage = std::min (1.0, meterCoverage + n / (0.4 * meterRate));

    double sliding = 0.0;
    // Before four sub-blocks are complete, the plain mean of the finished ones is used, or 0 if
    // there are none.
    if (recent4Filled < 4)
    {
        for (int32_t k = 0; k < recent4Filled; ++k)
            sliding += recent4[(size_t) k];
        sliding = recent4Filled > 0 ? sliding / recent4Filled : 0.0;
    }
    else
    {
        // recent4Index is the oldest entry; the three after it are the newest.
        const double oldest = recent4[(size_t) recent4Index];
        const double newest3 = recent4[(size_t) ((recent4Index + 1) % 4)] + recent4[(size_t) ((recent4Index + 2) % 4)]
                             + recent4[(size_t) ((recent4Index + 3) % 4)];
        // A 400 ms window that moves with every block: the unfinished sub-block replaces an equal
        // share of the oldest. With L = 4800 and subCount = 1200 the weights are 14400 + 1200 +
        // 3600 = 19200, exactly 4 L.
        sliding = (L * newest3 + subSum + (L - subCount) * oldest) / (4.0 * L);
    }
    slidingMs.store (sliding);
}

//==================================================================================================
int LoudnessReadout::binOf (double loudness) noexcept
{
    // Positive infinity goes to the top bin; negative infinity and NaN go to bin 0.
    if (! std::isfinite (loudness))
        return loudness > 0.0 ? numBins - 1 : 0;
    // Clamped before rounding so that lround cannot overflow. -23.04 scales to 469.6 and lands in
    // bin 470.
    const double scaled = std::clamp ((loudness + 70.0) * 10.0, -1.0, (double) numBins);
    return (int) std::clamp (std::lround (scaled), 0L, (long) (numBins - 1));
}

void LoudnessReadout::prepare (double sampleRate) noexcept
{
    filter.design (sampleRate);
    subBlockLength = loudnessSubBlockLength (sampleRate);
    reset();
}

// The histograms and energy sums stay, so the gated values return at the next update unless
// reset() runs as well.
void LoudnessReadout::clearPublished() noexcept
{
    momentaryLufs.exchange (-100.0f);
    shortTermLufs.exchange (-100.0f);
    integratedLufs.exchange (-100.0f);
    momentaryNowLufs.exchange (-100.0f);
    momentaryMaxLufs.exchange (-100.0f);
    shortTermMaxLufs.exchange (-100.0f);
    loudnessRangeLu.exchange (0.0f);
}

void LoudnessReadout::reset() noexcept
{
    filter.clearState();
    subSum = 0.0;
    subCount = 0;
    subBlockRingIndex = 0;
    subBlockRingFilled = 0;
    gateCountdown = 0;
    subBlockRing.fill (0.0);
    momentaryHistEnergy.fill (0.0);
    momentaryHistCount.fill (0);
    shortTermHistCount.fill (0);
    momentaryEnergySum = 0.0;
    momentaryCount = 0;
    shortTermEnergySum = 0.0;
    shortTermCount = 0;
    clearPublished();

    // The sequence number is odd while the history changes and even again afterwards. A reader
    // that sees an odd number, or a different one after copying, has to copy again.
    historySeq.fetch_add (1);
    historyCount.store (0);
    // A new history starts with one point for every three sub-blocks, or 300 ms.
    historyStep.store (3);
    historyAcc = 0.0;
    historyAccCount = 0;
    historySeq.fetch_add (1);
}

void LoudnessReadout::process (const float* left, const float* right, int32_t n) noexcept
{
    const int32_t L = subBlockLength;
    accumulateInRuns (filter, left, right, n, L, subSum, subCount, [this] { completeSubBlock(); });

    // Until four sub-blocks exist there is no full window, so the last momentary value, -100 after
    // a reset, is passed on.
    if (subBlockRingFilled < 4)
    {
        momentaryNowLufs.exchange (momentaryLufs.load());
    }
    else
    {
        // at (1) is the newest finished sub-block, because the index already points at the next
        // slot. Adding 60 keeps the operand positive: index 0 and back 4 give slot 26.
        const auto at = [this] (int back) { return subBlockRing[(size_t) ((subBlockRingIndex - back + 60) % 30)]; };
        const double newest3 = at (1) + at (2) + at (3);
        const double e = (L * newest3 + subSum + (L - subCount) * at (4)) / (4.0 * L);
        momentaryNowLufs.exchange ((float) loudnessOfMeanSquare (e));
    }
}

void LoudnessReadout::completeSubBlock() noexcept
{
    const double m = subSum / subBlockLength;
    subSum = 0.0;
    subCount = 0;
    subBlockRing[(size_t) subBlockRingIndex] = m;
    subBlockRingIndex = (subBlockRingIndex + 1) % 30;
    subBlockRingFilled = std::min (subBlockRingFilled + 1, 30);

    const auto at = [this] (int back) { return subBlockRing[(size_t) ((subBlockRingIndex - back + 60) % 30)]; };

    if (subBlockRingFilled >= 4)
    {
        // A 400 ms window evaluated every 100 ms, so neighbouring windows share three of their
        // four sub-blocks.
        const double e = (at (1) + at (2) + at (3) + at (4)) / 4.0;
        const double lv = loudnessOfMeanSquare (e);
        momentaryLufs.exchange ((float) lv);
        momentaryMaxLufs.exchange (std::max (momentaryMaxLufs.load(), (float) lv));
        // Absolute gate: quieter windows enter neither the histogram nor the sums, so silence does
        // not pull the integrated value down.
        if (lv > -70.0)
        {
            const int bin = binOf (lv);
            // The true energy is kept per bin, so the 0.1 LU bin width affects only where the gate
            // cuts, not the mean of what passes it.
            momentaryHistEnergy[(size_t) bin] += e;
            momentaryHistCount[(size_t) bin] += 1;
            momentaryEnergySum += e;
            momentaryCount += 1;
        }
    }

    // The short-term value needs a full 3 s. All 30 slots are then in use, so their order does not
    // matter.
    if (subBlockRingFilled >= 30)
    {
        double sum = 0.0;
        for (double v : subBlockRing)
            sum += v;
        const double e = sum / 30.0;
        const double lv = loudnessOfMeanSquare (e);
        shortTermLufs.exchange ((float) lv);
        shortTermMaxLufs.exchange (std::max (shortTermMaxLufs.load(), (float) lv));
        if (lv > -70.0)
        {
            shortTermHistCount[(size_t) binOf (lv)] += 1;
            shortTermEnergySum += e;
            shortTermCount += 1;
        }

        // Quiet passages enter the graph as -70, which keeps its time axis continuous.
        historyAcc += lv > -70.0 ? lv : -70.0;
        historyAccCount += 1;
        const int32_t step = historyStep.load();
        if (historyAccCount >= step)
        {
            const int32_t count = historyCount.load();
            if (count < historySize)
            {
                // The point is stored before the count is raised, so a reader that sees the new
                // count also finds the point written.
                shortTermHistory[(size_t) count].store ((float) (historyAcc / historyAccCount), std::memory_order_relaxed);
                historyCount.store (count + 1);
                historyAcc = 0.0;
                historyAccCount = 0;
            }
            else
            {
                // The array is full, so neighbouring points are averaged in pairs: 600 become 300
                // and the step doubles, first from 3 to 6. Working upwards in place is possible
                // because slot k is written only after it has been read. The pending sum is kept
                // and completes the next, longer point.
                historySeq.fetch_add (1);
                for (size_t k = 0; k < historySize / 2; ++k)
                    shortTermHistory[k].store (0.5f * (shortTermHistory[2 * k].load (std::memory_order_relaxed)
                                                       + shortTermHistory[2 * k + 1].load (std::memory_order_relaxed)),
                                               std::memory_order_relaxed);
                historyCount.store (historySize / 2);
                historyStep.store (step * 2);
                historySeq.fetch_add (1);
            }
        }
    }

    // True on every fifth sub-block, so the histogram scans run once per 500 ms.
    if (gateCountdown++ >= 4)
    {
        gateCountdown = 0;
        updateGatedValues();
    }
}

void LoudnessReadout::updateGatedValues() noexcept
{
    if (momentaryCount > 0)
    {
        // Relative gate, 10 LU below the mean of the windows that passed the absolute gate. A mean
        // of -20 puts the gate at -30, bin 400, and that bin is included.
        const int g = binOf (loudnessOfMeanSquare (momentaryEnergySum / momentaryCount) - 10.0);
        double s = 0.0;
        int64_t count = 0;
        for (int k = g; k < numBins; ++k)
        {
            s += momentaryHistEnergy[(size_t) k];
            count += momentaryHistCount[(size_t) k];
        }
        if (count > 0)
            integratedLufs.exchange ((float) loudnessOfMeanSquare (s / (double) count));
    }

    if (shortTermCount > 0)
    {
        // The range uses a wider relative gate of 20 LU and short-term counts; it needs no
        // energies per bin because only percentiles are taken.
        const int g = binOf (loudnessOfMeanSquare (shortTermEnergySum / shortTermCount) - 20.0);
        int64_t total = 0;
        for (int k = g; k < numBins; ++k)
            total += shortTermHistCount[(size_t) k];
        if (total > 0)
        {
            const auto percentileBin = [&] (double fraction)
            {
                // Returns the first bin at which the running count reaches the wanted share: with
                // 200 gated values, the 0.10 share is reached at the 20th from below.
                const double target = fraction * (double) total;
                int64_t running = 0;
                for (int k = g; k < numBins; ++k)
                {
                    running += shortTermHistCount[(size_t) k];
                    if ((double) running >= target)
                        return k;
                }
                return numBins - 1;
            };
            // Converts the bin back to loudness, so bin 470 gives -23.0. The range therefore moves
            // in steps of 0.1 LU.
            const double high = -70.0 + 0.1 * percentileBin (0.95);
            const double low = -70.0 + 0.1 * percentileBin (0.10);
            loudnessRangeLu.exchange ((float) (high - low));
        }
    }
}
