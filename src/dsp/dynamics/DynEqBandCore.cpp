/*
 * Runs one band's dynamics on a block in place. runCore extracts the band signal, follows its
 * power sample by sample to get a gain, then applies that gain by subtraction, by recombining a
 * band split or through shelf filters; SP ADAPT goes to processAdaptive instead, which drives a
 * bank of bells from its own detectors. The steps share the scratch channels of coreWork, so what
 * a channel holds depends on how far the block has come. Envelopes, gains, filter states and the
 * linear-phase history carry over between blocks, so blocks must arrive in order. Besides the
 * audio, a block leaves its reduction in grDb and, while listening, a signal in deltaBuffer, which
 * is valid only if deltaReady is set.
 */
#include "dsp/dynamics/DynEqBand.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// A DE-DYN band's core: band signal, detection, gain computer and output paths.

namespace
{
constexpr float pi = 3.14159265358979f;

// The linear-phase band filter: out[i] = the sum over the taps k whose coefficient is not 0, in rising k, of
// work[i + k] * kernel[k], started at +0 (each output sample as adding one tap after another over the whole
// block gives it). Thirty-two outputs at a time are kept in registers while the taps go by. Built once for
// plain SSE2 and once for AVX2; both give the same bits.
__attribute__ ((always_inline)) inline void convolveTaps (float* out, const float* work, const float* kernel, int taps,
                                                          int n) noexcept
{
    using Float8 = float __attribute__ ((vector_size (32)));
    constexpr int width = 32;
    int i = 0;
    // work must hold n + taps - 1 samples, because the last output reads up to work[n - 1 + taps -
    // 1]. out must not overlap work, since later outputs still read the samples there.
    for (; i + width <= n; i += width)
    {
        Float8 a0 {}, a1 {}, a2 {}, a3 {};
        for (int k = 0; k < taps; ++k)
        {
            // Skipped taps are part of the result's definition: the remainder loop below skips the
            // same ones, so an output does not depend on which loop made it.
            const float h = kernel[k];
            if (h == 0.0f)
                continue;
            const float* w = work + i + k;
            Float8 x0, x1, x2, x3;
            // memcpy loads eight floats from an address with no alignment guarantee; w moves by
            // one float per tap, so most loads cannot be aligned.
            std::memcpy (&x0, w, sizeof (Float8));
            std::memcpy (&x1, w + 8, sizeof (Float8));
            std::memcpy (&x2, w + 16, sizeof (Float8));
            std::memcpy (&x3, w + 24, sizeof (Float8));
            a0 += x0 * h;
            a1 += x1 * h;
            a2 += x2 * h;
            a3 += x3 * h;
        }
        std::memcpy (out + i, &a0, sizeof (Float8));
        std::memcpy (out + i + 8, &a1, sizeof (Float8));
        std::memcpy (out + i + 16, &a2, sizeof (Float8));
        std::memcpy (out + i + 24, &a3, sizeof (Float8));
    }
    // Outputs that do not fill a group of 32. With n = 70 the loop above makes 0 to 63 and this
    // one 64 to 69, adding the taps in the same order.
    for (; i < n; ++i)
    {
        float a = 0.0f;
        for (int k = 0; k < taps; ++k)
            if (kernel[k] != 0.0f)
                a += work[i + k] * kernel[k];
        out[i] = a;
    }
}

// The forced inlining compiles the shared body for the file's base instruction set here, and for
// AVX2 in the variant below.
void convolveTapsPlain (float* out, const float* work, const float* kernel, int taps, int n) noexcept
{
    convolveTaps (out, work, kernel, taps, n);
}

#if KESTAL_AVX2_DISPATCH
// May be called only after cpuHasAvx2() has said yes: on a CPU without AVX2 its instructions are
// illegal.
KESTAL_TARGET_AVX2 void convolveTapsAvx2 (float* out, const float* work, const float* kernel, int taps, int n) noexcept
{
    convolveTaps (out, work, kernel, taps, n);
}
#endif

// The detector's constants for a block, and one detector step: envelope, level against the threshold
// and gain smoothing (the arithmetic of DynEqBand::detectorStep, kept in registers by the loops).
struct DetectorConstants
{
    // attack and release are one-pole coefficients and the Rest values are 1 minus them. skipBelow
    // is a power, threshold is in dB and floorGain is a linear gain. slope is 1 / ratio - 1, so 0
    // at ratio 1 and -0.75 at ratio 4.
    float attack, release, attackRest, releaseRest, skipBelow, threshold, slope, floorGain;
    float unityNext = 1.0f; // the gain after a step from 1 towards a target of 1 (set by withUnityStep)
};

// Fills in what a step from a gain of 1 towards a target of 1 gives, by that step's own arithmetic.
inline DetectorConstants withUnityStep (DetectorConstants k) noexcept
{
    volatile float one = 1.0f; // the step's operations at run time, not folded differently at compile time
    const float g1 = one, target = one;
    // Uses the release pair because detectStep counts a gain equal to its target as releasing.
    // After rounding the sum need not be exactly 1, so it is computed instead of assumed.
    float g = k.release * g1 + k.releaseRest * target;
    if (g < k.floorGain) g = k.floorGain;
    if (g > 1.0f) g = 1.0f;
    k.unityNext = g;
    return k;
}

// p and env are powers (squared amplitude), g is a linear gain. Both are smoothed in turn: first
// the envelope follows the power, then the gain follows the target derived from the envelope, so
// attack and release act twice.
inline void detectStep (const DetectorConstants& k, float p, float& env, float& g) noexcept
{
    const bool rising = p > env;
    const float envCoef = rising ? k.attack : k.release;
    const float envRest = rising ? k.attackRest : k.releaseRest;
    env = envCoef * env + envRest * p;

    float target = 1.0f;
    // runCore sets skipBelow about 0.01 dB under the threshold: at -20 dB it is 0.01 * 0.9977 =
    // 0.009977. For a threshold under -100 dB it is 0, because the level is floored at -100 dB and
    // so exceeds such a threshold even in silence.
    if (env >= k.skipBelow) // below it the level cannot be above the threshold: no logarithm
    {
        const float level = std::max (10.0f * std::log10 (std::max (env, 1e-30f)), -100.0f);
        if (level > k.threshold)
        {
            // Example: threshold -20 dB, ratio 4, level -12 dB. The excess of 8 dB times -0.75
            // gives d = -6 dB, a target gain of about 0.5.
            const float d = k.slope * (level - k.threshold);
            target = d > -100.0f ? std::pow (10.0f, d * 0.05f) : 0.0f;
        }
    }

    // At rest (gain and target 1) the step's result is known: the loop does not wait for it.
    if (g == 1.0f && target == 1.0f)
    {
        g = k.unityNext;
        return;
    }

    // The directions are those of the gain: falling towards a lower target is attack, rising back
    // is release.
    const bool releasing = g <= target;
    const float gainCoef = releasing ? k.release : k.attack;
    const float gainRest = releasing ? k.releaseRest : k.attackRest;
    g = gainCoef * g + gainRest * target;

    // The floor limits the smoothed gain, not the target. A target below the floor still pulls the
    // gain down at its full pace until it stops at the floor.
    if (g < k.floorGain) g = k.floorGain;
    if (g > 1.0f) g = 1.0f;
}

// Detection, effective gain and records of a block (step 3./4. of the core) for one channel layout.
struct DetectionBlock
{
    // On entry band holds the band signal, on return the same signal after the gain. record
    // receives what the output stage needs. blockMin, displayMin and displaySum are running
    // results, so the caller must start them at 1, 1 and 0.
    float* band[2];
    float* record[2];
    int n;
    float wt[2];
    float invChannels;
    float blockMin[2];
    float displayMin;
    double displaySum;
};

// unlinked needs two channels, as its detector loop reads both bands whatever stereo says; runCore
// pairs the flags accordingly. With crossoverPath, record receives the gain itself, otherwise the
// part of the band to take away.
template <bool unlinked, bool stereo, bool crossoverPath>
void runDetection (const DetectorConstants& k, DetectionBlock& b, float* env, float* gain) noexcept
{
    constexpr int numChannels = stereo ? 2 : 1;
    // When linked, env and gain point to one float each, so index 1 may be read only in the
    // unlinked case. The local copies let the loop run without writing through the pointers.
    float e[2] = { env[0], stereo && unlinked ? env[1] : 0.0f };
    float gs[2] = { gain[0], stereo && unlinked ? gain[1] : 0.0f };
    float blockMin[2] = { b.blockMin[0], b.blockMin[1] };
    float displayMin = b.displayMin;
    double displaySum = b.displaySum;
    const float wt[2] = { b.wt[0], b.wt[1] };
    const float invChannels = b.invChannels;

    for (int i = 0; i < b.n; ++i)
    {
        float g[2];
        if constexpr (unlinked)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float x = b.band[c][i];
                detectStep (k, x * x, e[c], gs[c]);
                g[c] = gs[c];
            }
        }
        else
        {
            float p = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                p += b.band[c][i] * b.band[c][i];
            // Linked channels share the mean of their powers: samples 0.5 and 0 give 0.25 / 2 =
            // 0.125, about -9 dB, and one gain for both.
            detectStep (k, p * invChannels, e[0], gs[0]);
            g[0] = g[1] = gs[0];
        }

        float geff[2] = { 1.0f, 1.0f };
        for (int c = 0; c < numChannels; ++c)
        {
            // The channel weight scales the reduction, not the gain: g = 0.5 with a weight of 0.5
            // gives 0.75, and a weight of 0 leaves the channel at 1.
            const float ge = 1.0f - (1.0f - g[c]) * wt[c];
            geff[c] = ge;
            blockMin[c] = std::min (blockMin[c], ge);
            const float xb = b.band[c][i];
            // xb was read before band is overwritten on the next line; the removed part must come
            // from the signal before the gain.
            b.record[c][i] = crossoverPath ? ge : (1.0f - ge) * xb;
            b.band[c][i] = xb * ge;
        }

        // The displayed reduction follows the more reduced channel, after the weights.
        const float gmin = stereo ? std::min (geff[0], geff[1]) : geff[0];
        // A gain of 1 adds +0 (a sum that starts at +0 and only takes negative terms is never -0).
        if (gmin != 1.0f)
            displaySum += gmin > 0.0f ? std::max (20.0f * std::log10 (gmin), -100.0f) : -100.0f;
        displayMin = std::min (displayMin, gmin);
    }

    // The state goes back for the next block; the second entry exists only in the unlinked case.
    env[0] = e[0];
    gain[0] = gs[0];
    if constexpr (stereo && unlinked)
    {
        env[1] = e[1];
        gain[1] = gs[1];
    }
    b.blockMin[0] = blockMin[0];
    b.blockMin[1] = blockMin[1];
    b.displayMin = displayMin;
    b.displaySum = displaySum;
}
} // namespace

// One detector step outside the block loops, with the constants built from the members. It takes
// levelSkipBelow as it stands, which runCore recomputes from thresholdDb before its own detection,
// so after a threshold change the value must be refreshed before this is relied on.
void DynEqBand::detectorStep (float p, float& env, float& g) const noexcept
{
    const DetectorConstants k = withUnityStep ({ attackCoef, releaseCoef, 1.0f - attackCoef, 1.0f - releaseCoef,
                                                 levelSkipBelow, thresholdDb, 1.0f / std::max (ratio, 1.0f) - 1.0f,
                                                 std::max (grFloor, 0.0f) });
    detectStep (k, p, env, g);
}

// Runs the core alone: the dry delay, on/off crossfade and oversampling of processChunk are not
// applied, so the block must already be at processRate.
void DynEqBand::processCore (juce::AudioBuffer<float>& block)
{
    const int numChannels = std::min (block.getNumChannels(), 2);
    const int n = block.getNumSamples();
    runCore (block, numChannels, n);
}

// Expects at most two channels and a block no longer than coreWork; a longer or empty one is left
// untouched. With HQ, processChunk passes the oversampled block, so n is then counted at the
// doubled rate.
void DynEqBand::runCore (juce::AudioBuffer<float>& block, int numChannels, int n)
{
    // process sets this for the pieces of a moving frequency, so the filters must be redesigned
    // before anything below uses them.
    if (designPending)
        designFilters();

    // Cleared ahead of the early returns, so a listen signal from an earlier block is not offered
    // for this one.
    deltaReady = false;

    if (numChannels <= 0 || n <= 0 || n > coreWork.getNumSamples())
        return;

    const bool linPeak = activePhase == DynEqPhaseLin && isPeakType (mode);
    float* io[2] = { block.getWritePointer (0), block.getWritePointer (numChannels > 1 ? 1 : 0) };
    // Must come before io is processed in place, as the history holds input. The linear-phase path
    // shifts the history itself further down; doing it here too would enter the block twice.
    if (! linPeak)
        followLinHistory (io, numChannels, n);

    if (mode == DynEqModeSpAdapt)
    {
        // The bank has its own envelopes and output stage and uses the same coreWork channels, so
        // nothing below may run after it.
        processAdaptive (block, numChannels, n);
        return;
    }

    const bool crossoverPath = ! linPeak && (mode == DynEqModePeak12 || mode == DynEqModePeak24 || mode == DynEqModePeak48
                                             || mode == DynEqModePeak96 || mode == DynEqModePeak128);

    // Layout of coreWork for the rest of the block: 0 and 1 the band signal, 2 and 3 the
    // detector's low output, 4 and 5 the record of the detection.
    float* band[2] = { coreWork.getWritePointer (0), coreWork.getWritePointer (1) };
    float* low[2] = { coreWork.getWritePointer (2), coreWork.getWritePointer (3) };
    float* record[2] = { coreWork.getWritePointer (4), coreWork.getWritePointer (5) };

    auto runFilter = [n, numChannels] (Duplicator& d, float* const* channels)
    {
        // The JUCE filters flush state values of magnitude 1e-8 or less after every block.
        juce::dsp::AudioBlock<float> b (channels, (size_t) numChannels, (size_t) n);
        d.process (juce::dsp::ProcessContextReplacing<float> (b));
    };

    // 1. Band signal.
    if (linPeak)
    {
        float* work = linWork.data();
        const float* kernel = linKernel.data();
#if KESTAL_AVX2_DISPATCH
        const auto convolve = cpuHasAvx2() ? convolveTapsAvx2 : convolveTapsPlain;
#else
        const auto convolve = convolveTapsPlain;
#endif
        for (int c = 0; c < numChannels; ++c)
        {
            auto& history = linHistory[(size_t) c];
            // work becomes the 2 * linCentre held input samples followed by this block, so the
            // filter runs across the block boundary without a gap.
            std::copy (history.begin(), history.end(), work);
            std::copy (io[c], io[c] + n, work + 2 * linCentre);

            convolve (band[c], work, kernel, linTaps, n);

            // The dry signal is read linCentre samples into work, which delays it by linCentre. It
            // then lines up with the band signal when the record is subtracted from it.
            std::copy (work + linCentre, work + linCentre + n, io[c]);
            // Keeps the newest 2 * linCentre samples, also when the block is shorter than that.
            // With linCentre = 100 and n = 64, work holds 264 samples and 64 to 263 become the new
            // history.
            std::copy (work + n, work + n + 2 * linCentre, history.begin());
        }
    }
    else
    {
        // Where the band signal comes from: PEAK and the high shelf take it straight from the
        // detector filters, the low shelf takes their low output, and the other shapes filter a
        // copy of the input below.
        const bool bandpassPath = mode == DynEqModePeak || mode == DynEqModeHiShelf;
        runDetectorFilters (io, low, band, numChannels, n, bandpassPath);

        if (mode == DynEqModeLoShelf)
        {
            for (int c = 0; c < numChannels; ++c)
                std::copy (low[c], low[c] + n, band[c]);
        }
        else if (! bandpassPath)
        {
            // A copy, because io is still needed unfiltered by the output stage.
            for (int c = 0; c < numChannels; ++c)
                std::copy (io[c], io[c] + n, band[c]);
            {
                for (int k = 0; k < bandSectionCount; ++k)
                    runFilter (bandHighpass[(size_t) k], band);
                for (int k = 0; k < bandSectionCount; ++k)
                    runFilter (bandLowpass[(size_t) k], band);
            }
        }
    }

    // 2. Weights.
    const float w = weight;
    // A weight above 0 spares channel 0, one below 0 spares channel 1: 0.25 gives { 0.75, 1 } and
    // -1 gives { 1, 0 }.
    const float wt[2] = { w > 0.0f ? 1.0f - w : 1.0f, w < 0.0f ? 1.0f + w : 1.0f };

    // 3./4. Detection, effective gain and records. An envelope 0.01 dB or more below the threshold's
    // power cannot have a level (10 log10, floored at -100 dB) above the threshold; the margin is far
    // wider than the float rounding of the logarithm.
    levelSkipBelow = thresholdDb >= -100.0f ? (float) (std::pow (10.0, (double) thresholdDb / 10.0) * 0.9977) : 0.0f;
    const bool unlinked = ! stereoLink && numChannels >= 2;
    const DetectorConstants k = withUnityStep ({ attackCoef, releaseCoef, 1.0f - attackCoef, 1.0f - releaseCoef,
                                                 levelSkipBelow, thresholdDb, 1.0f / std::max (ratio, 1.0f) - 1.0f,
                                                 std::max (grFloor, 0.0f) });
    DetectionBlock detection { { band[0], band[1] }, { record[0], record[1] }, n, { wt[0], wt[1] },
                               1.0f / (float) std::max (numChannels, 1), { 1.0f, 1.0f }, 1.0f, 0.0 };
    // Linked and per-channel detection have separate states; a block advances only the one chosen
    // here.
    float* env = unlinked ? channelEnv.data() : &linkedEnv;
    float* gain = unlinked ? channelGain.data() : &linkedGain;
    if (unlinked)
        crossoverPath ? runDetection<true, true, true> (k, detection, env, gain)
                      : runDetection<true, true, false> (k, detection, env, gain);
    else if (numChannels >= 2)
        crossoverPath ? runDetection<false, true, true> (k, detection, env, gain)
                      : runDetection<false, true, false> (k, detection, env, gain);
    else
        crossoverPath ? runDetection<false, false, true> (k, detection, env, gain)
                      : runDetection<false, false, false> (k, detection, env, gain);
    const float* blockMin = detection.blockMin;
    const float displayMin = detection.displayMin;
    const double displaySum = detection.displaySum;

    // 5. Output stage.
    if (isShelfType (mode))
    {
        // Shelves do not use the per-sample gain: the filters are set once per block from its
        // lowest gain.
        processShelf (block, numChannels, n, blockMin, displayMin);
    }
    else if (crossoverPath)
    {
        // The sign that turns the second output of a split when bandOdd is set. It hides the
        // detector constants of the same name inside this branch.
        const float k = bandOdd ? -1.0f : 1.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const float x = io[c][i];
                // The input splits into a and b, and b splits again into mid and high. Only mid
                // takes the gain. a also passes through two filters, summed with the same sign k
                // as mid and high. The filters keep state, so the six calls must run exactly once
                // per sample and channel.
                const float a = filterSample (c, 0, x);
                const float b = k * filterSample (c, 1, x);
                const float mid = filterSample (c, 2, b);
                const float high = k * filterSample (c, 3, b);
                const float e = filterSample (c, 4, a);
                const float f = filterSample (c, 5, a);
                io[c][i] = mid * record[c][i] + e + k * f + high;
            }
            // Flushes tiny state values once per block, so decaying filters do not linger in
            // denormals.
            for (auto& set : crossover[c])
                for (auto& cascade : set)
                    for (int l = 0; l < bandPairs; ++l)
                        cascade[l].snapToZero();
        }
    }
    else
    {
        // Output = input - (1 - gain) * band: at gain 1 the input passes unchanged, at 0.5 half of
        // the band signal is taken out.
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::subtract (io[c], record[c], n);
    }

    // 6. Listen signal: the band signal after the effective gain.
    if (listen)
    {
        // band already carries the gain from runDetection. enterShape passes deltaBuffer itself as
        // the block and turns listen off for that time, or this would resize and overwrite the
        // block being worked on.
        deltaBuffer.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            deltaBuffer.copyFrom (c, 0, band[c], n);
        deltaReady = true;
    }

    // 7. Published reduction: peak types the block mean, shelves the deepest.
    if (isShelfType (mode))
        grDb.store (std::max (20.0f * std::log10 (std::max (displayMin, 1e-4f)), -100.0f), std::memory_order_relaxed);
    else
        grDb.store ((float) (displaySum / (double) n), std::memory_order_relaxed);
}

// Applies the reduction as a cascade of shelf filters whose gains multiply to the block's gain; a
// narrower bandwidth gives more stages. Coefficients change once per block while the filter states
// run on.
void DynEqBand::processShelf (juce::AudioBuffer<float>& block, int numChannels, int n,
                              const float* blockMin, float displayMin)
{
    const float bw = bandwidthOct;
    const float rate = processRate;
    // Example: a bandwidth of 1 gives 0.55 * 0.7 = 0.385; narrow bands stop at 0.55 * 1.5 = 0.825
    // and wide ones at 0.3.
    const float q = std::max (0.3f, 0.55f * std::min (0.7f / std::max (bw, 0.3f), 1.5f));
    const float fs = freqHz < 20.0f ? 20.0f : std::min (0.45f * rate, freqHz);

    // The divisor is ln 7, the logarithm of 0.7 / 0.1, so x runs from 1 at a bandwidth of 0.7 to 8
    // at 0.1.
    const float x = bw >= 0.7f ? 1.0f
                               : 1.0f + 7.0f * juce::jlimit (0.0f, 1.0f, std::log (0.7f / std::max (bw, 0.1f)) / 1.9459101f);
    // The small offset keeps rounding just above a whole number from adding a stage. Bandwidth
    // 0.35 gives x = 3.49 and so 4 stages: three with exponent 0.286 and a last one with 0.141,
    // together 1, so the full gain is kept.
    const int stages = std::min ((int) std::ceil (x - 0.0001f), 8);
    const float e = 1.0f / x;
    const float lastExponent = 1.0f - (float) (stages - 1) * e;

    const bool lowShelf = mode == DynEqModeLoShelf;
    const float w0 = 2.0f * pi * std::max (fs, 2.0f) / rate;
    const float cosW = std::cos (w0), sinW = std::sin (w0);

    auto design = [&] (Coefficients& c, float sg)
    {
        // A is the square root of the linear gain, as in the Audio EQ Cookbook shelves. The floor
        // keeps it above 0 when the gain is 0.
        const float A = std::sqrt (std::max (sg, 1e-15f));
        const float beta = std::sqrt (A) * sinW / q;
        float b0, b1, b2, a0, a1, a2;
        if (lowShelf)
        {
            b0 = A * ((A + 1.0f) - (A - 1.0f) * cosW + beta);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cosW);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * cosW - beta);
            a0 = (A + 1.0f) + (A - 1.0f) * cosW + beta;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cosW);
            a2 = (A + 1.0f) + (A - 1.0f) * cosW - beta;
        }
        else
        {
            b0 = A * ((A + 1.0f) + (A - 1.0f) * cosW + beta);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * cosW - beta);
            a0 = (A + 1.0f) - (A - 1.0f) * cosW + beta;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosW);
            a2 = (A + 1.0f) - (A - 1.0f) * cosW - beta;
        }
        // Written into the coefficient object the filter already uses; JUCE divides by a0 on
        // assignment.
        c = std::array<float, 6> { b0, b1, b2, a0, a1, a2 };
    };
    auto exponent = [&] (int j) { return j < stages - 1 ? e : lastExponent; };

    // A weight gives the channels different gains even when their detection is linked, so they
    // then need filters of their own.
    const bool perChannel = numChannels >= 2 && (! stereoLink || std::abs (weight) > 0.001f);
    if (perChannel)
    {
        for (int s = 0; s < 2; ++s)
        {
            // Stages no longer used are cleared, so they do not return later with old audio in
            // their state.
            for (int j = stages; j < shelfFilterCount[(size_t) s]; ++j)
                shelfFilters[s][j].reset();
            shelfFilterCount[(size_t) s] = stages;

            // Limits the cut of a channel to 0.001, which is -60 dB.
            const float g = std::max (0.001f, blockMin[s]);
            float* data = block.getWritePointer (s);
            for (int j = 0; j < stages; ++j)
            {
                auto& f = shelfFilters[s][j];
                design (*f.coefficients, std::pow (g, exponent (j)));
                juce::dsp::AudioBlock<float> b (&data, 1, (size_t) n);
                f.process (juce::dsp::ProcessContextReplacing<float> (b));
            }
        }
    }
    else
    {
        for (int j = stages; j < shelfStageCount; ++j)
            shelfStages[(size_t) j].reset();
        shelfStageCount = stages;

        // Both channels have practically the same gain here, so the lower one serves for both. A
        // gain of 0 is caught by the floor in design.
        const float g = displayMin;
        float* channels[2] = { block.getWritePointer (0), block.getWritePointer (numChannels > 1 ? 1 : 0) };
        juce::dsp::AudioBlock<float> b (channels, (size_t) numChannels, (size_t) n);
        for (int j = 0; j < stages; ++j)
        {
            design (*shelfStages[(size_t) j].state, std::pow (g, exponent (j)));
            shelfStages[(size_t) j].process (juce::dsp::ProcessContextReplacing<float> (b));
        }
    }
}

// Measures all sections on the unchanged input, then designs their bells and runs them in series
// over the block. Gains are in dB and move once per call. Besides runCore, processChunk calls it
// on a copy while the bank runs on; it overwrites coreWork, so that call comes before the core's.
void DynEqBand::processAdaptive (juce::AudioBuffer<float>& block, int numChannels, int n)
{
    float* io[2] = { block.getWritePointer (0), block.getWritePointer (numChannels > 1 ? 1 : 0) };
    float* t[2] = { coreWork.getWritePointer (0), coreWork.getWritePointer (1) };
    float* dry[2] = { coreWork.getWritePointer (2), coreWork.getWritePointer (3) };
    float* copy[2] = { coreWork.getWritePointer (4), coreWork.getWritePointer (5) };

    const float inv = 1.0f / std::max (ratio, 1.0f) - 1.0f;
    // The reduction limit in dB; a floor at or near 0 would have no usable logarithm and becomes
    // -96 dB.
    const float maxRedDb = grFloor > 1e-6f ? std::max (20.0f * std::log10 (grFloor), -100.0f) : -96.0f;

    // Bandwidths from 0.1 to 1.5 map to a span of 0.6 to 3.
    const float span = 0.6f + 2.4f * juce::jlimit (0.0f, 1.0f, (bandwidthOct - 0.1f) / 1.4f);
    const float sb = std::max (span / 6.0f * 1.75f, 0.45f);
    // The cookbook's Q from a bandwidth in octaves, 0.3466 being ln 2 / 2. Bandwidth 0.8 gives
    // span 1.8, sb = 0.525 and a Q of about 2.7.
    const float bellQ = juce::jlimit (0.45f, 6.0f, 1.0f / (2.0f * std::sinh (0.3466f * sb)));

    const bool unlinked = ! stereoLink && numChannels >= 2;
    const float invChannels = 1.0f / (float) std::max (numChannels, 1);
    float deepest = 0.0f;

    auto levelOf = [] (float env) { return std::max (10.0f * std::log10 (std::max (env, 1e-30f)), -100.0f); };
    auto sectionGain = [&] (float level)
    {
        // A section acts only from 11.5 dB above the threshold. Threshold -30 dB, ratio 2 and
        // level -10.5 dB give (-22 + 30) * -0.5 = -4 dB.
        float gdB = level - 11.5f > thresholdDb ? (level - 11.5f - thresholdDb) * inv : 0.0f;
        return std::max (gdB, maxRedDb);
    };
    // One step per call: half the way towards a deeper reduction, a quarter of the way back. From
    // 0 towards -8 it goes to -4, then -6; released towards 0 from there it goes to -4.5.
    auto smooth = [] (float G, float m) { return G + (m - G) * (m < G ? 0.5f : 0.25f); };

    for (int k = 0; k < bankSize; ++k)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (io[c], io[c] + n, t[c]);
        {
            juce::dsp::AudioBlock<float> b (t, (size_t) numChannels, (size_t) n);
            bankDetect[(size_t) k].process (juce::dsp::ProcessContextReplacing<float> (b));
        }

        // In dB, so 0 is no reduction; the block's deepest value is the target of the smoothing.
        float blockMin[2] = { 0.0f, 0.0f };
        if (unlinked)
        {
            for (int c = 0; c < 2; ++c)
            {
                float env = bankEnv[(size_t) k][(size_t) c];
                const float* x = t[c];
                for (int i = 0; i < n; ++i)
                {
                    const float p = x[i] * x[i];
                    const float coef = p > env ? attackCoef : releaseCoef;
                    env = coef * env + (1.0f - coef) * p;
                    blockMin[c] = std::min (blockMin[c], sectionGain (levelOf (env)));
                }
                bankEnv[(size_t) k][(size_t) c] = env;
            }
            float lowest = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                auto& G = bankGainCh[(size_t) k][(size_t) c];
                G = smooth (G, blockMin[c]);
                lowest = c == 0 ? G : std::min (lowest, G);
            }
            // The deeper channel stands for the section in the display and in the normaliser.
            bankGainDb[(size_t) k].store (lowest, std::memory_order_relaxed);
        }
        else
        {
            float env = bankEnvLinked[(size_t) k];
            for (int i = 0; i < n; ++i)
            {
                float p = 0.0f;
                for (int c = 0; c < numChannels; ++c)
                    p += t[c][i] * t[c][i];
                p *= invChannels;
                const float coef = p > env ? attackCoef : releaseCoef;
                env = coef * env + (1.0f - coef) * p;
                blockMin[0] = std::min (blockMin[0], sectionGain (levelOf (env)));
            }
            bankEnvLinked[(size_t) k] = env;
            // The published value is also the smoothing state of the linked bank: whoever stores
            // to bankGainDb moves the audio gain, which is why enterShape saves and restores it.
            const float G = smooth (bankGainDb[(size_t) k].load (std::memory_order_relaxed), blockMin[0]);
            bankGainDb[(size_t) k].store (G, std::memory_order_relaxed);
            // Keeps the per-channel gains in step, so unlinking the channels continues from the
            // present reduction.
            bankGainCh[(size_t) k] = { G, G };
        }
        deepest = std::min (deepest, bankGainDb[(size_t) k].load (std::memory_order_relaxed));
    }

    // Normaliser: limits the summed reduction of neighbouring sections.
    float sum = 0.0f;
    for (auto& g : bankGainDb)
        sum += g.load (std::memory_order_relaxed);
    float norm = 1.0f;
    // Acts when the sum is deeper than 2.2 times the deepest section. Three sections at -6 dB sum
    // to -18 against -13.2, so norm = 0.73. With no reduction the 0.01 margin keeps the test
    // false, which also rules out a division by 0.
    if (2.2f * deepest - 0.01f > sum)
        norm = juce::jlimit (0.12f, 1.0f, 2.2f * deepest / sum);
    bankNorm.store (norm, std::memory_order_relaxed);

    // Peaking sections (Audio EQ Cookbook) at each centre with the section gain.
    auto designBell = [&] (Coefficients& c, int k, float G)
    {
        const float gdB = G * norm;
        const float lin = gdB > -100.0f ? std::pow (10.0f, gdB / 20.0f) : 0.0f;
        const float A = std::sqrt (std::max (lin, 1e-15f));
        const float w0 = 2.0f * pi * std::max (bankFreqHz[(size_t) k].load (std::memory_order_relaxed), 2.0f) / processRate;
        const float alpha = std::sin (w0) / (2.0f * bellQ);
        const float cw = std::cos (w0);
        // At 0 dB A is 1 and both halves are equal, so the section passes its input unchanged.
        c = std::array<float, 6> { 1.0f + alpha * A, -2.0f * cw, 1.0f - alpha * A,
                                   1.0f + alpha / A, -2.0f * cw, 1.0f - alpha / A };
    };

    for (int k = 0; k < bankSize; ++k)
    {
        if (unlinked)
            for (int c = 0; c < 2; ++c)
                designBell (*bankBellFilters[k][c].coefficients, k, bankGainCh[(size_t) k][(size_t) c]);
        else
            designBell (*bankBell[(size_t) k].state, k, bankGainDb[(size_t) k].load (std::memory_order_relaxed));
    }

    const bool weighted = std::abs (weight) > 0.001f && numChannels >= 2;
    // The bells work in place on io, so the input for the listen difference and for the weights
    // must be kept before they run.
    if (listen)
        for (int c = 0; c < numChannels; ++c)
            std::copy (io[c], io[c] + n, dry[c]);
    if (weighted)
        for (int c = 0; c < numChannels; ++c)
            std::copy (io[c], io[c] + n, copy[c]);

    if (unlinked)
    {
        for (int c = 0; c < 2; ++c)
        {
            float* data = io[c];
            juce::dsp::AudioBlock<float> b (&data, 1, (size_t) n);
            for (int k = 0; k < bankSize; ++k)
                bankBellFilters[k][c].process (juce::dsp::ProcessContextReplacing<float> (b));
        }
    }
    else
    {
        juce::dsp::AudioBlock<float> b (io, (size_t) numChannels, (size_t) n);
        for (int k = 0; k < bankSize; ++k)
            bankBell[(size_t) k].process (juce::dsp::ProcessContextReplacing<float> (b));
    }

    if (weighted)
    {
        const float w = weight;
        const float wt[2] = { w > 0.0f ? 1.0f - w : 1.0f, w < 0.0f ? 1.0f + w : 1.0f };
        // Blends between the kept input and the bells' output: a weight of 0 returns the input, 1
        // the full reduction.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                io[c][i] = copy[c][i] + (io[c][i] - copy[c][i]) * wt[c];
    }

    // The deepest section after the normaliser, without the channel weights.
    grDb.store (deepest * norm, std::memory_order_relaxed);

    if (listen)
    {
        // The listen signal here is what the bells took out, input minus output, not the band
        // after its gain as in runCore. processChunk and enterShape may pass deltaBuffer as the
        // block, and switch listen off while they do.
        deltaBuffer.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
        {
            auto* d = deltaBuffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                d[i] = dry[c][i] - io[c][i];
        }
        deltaReady = true;
    }
}
