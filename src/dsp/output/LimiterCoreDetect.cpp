// The output limiter's detector: inter-sample peaks of the block, the per-sample detection and its
// run form with the split filters in vector lanes.
#include "dsp/output/LimiterCoreInternals.h"

namespace
{
// The largest magnitude of each group of `factor` consecutive samples (NaN ignored, 0 for a group
// of NaN), in vector lanes: each lane keeps its own running maximum from 0, the lanes are then
// combined, all with the comparison the sample-by-sample form uses.
__attribute__ ((always_inline)) inline void groupPeaksBody (const float* u, int groups, int factor, float* peaks) noexcept
{
    // Clearing the top bit of each float gives its magnitude without a call or a branch.
    const Int8 noSign { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    // The order of the comparison matters: a NaN in v compares false and keeps m, as std::max (p,
    // ...) does in the scalar loop. Turned round, one NaN would replace the maximum.
    const auto vmax = [] (Vec8 v, Vec8 m) { return v > m ? v : m; };
    // Only whole multiples of eight fit the lanes. With a factor of 16, lane 0 sees samples 0 and
    // 8, lane 1 sees 1 and 9, and the eight lane maxima are reduced to one at the end. Factors
    // such as 2 or 4 take the scalar loop.
    if (factor >= 8 && factor % 8 == 0)
    {
        for (int i = 0; i < groups; ++i)
        {
            const float* g = u + (size_t) i * (size_t) factor;
            Vec8 m {};
            for (int k = 0; k < factor; k += 8)
                m = vmax ((Vec8) ((Int8) *reinterpret_cast<const Vec8Unaligned*> (g + k) & noSign), m);
            float p = 0.0f;
            for (int k = 0; k < 8; ++k)
                p = m[k] > p ? m[k] : p;
            peaks[i] = p;
        }
        return;
    }
    for (int i = 0; i < groups; ++i)
    {
        float p = 0.0f;
        for (int k = i * factor; k < (i + 1) * factor; ++k)
            p = std::max (p, std::abs (u[k]));
        peaks[i] = p;
    }
}
} // namespace

//==================================================================================================
// Inter-sample peaks of the block, measured on an oversampled copy (never brought back down).
void LimiterCore::detectIsp (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    // Set first, so that the early return leaves the block marked as having no inter-sample peaks.
    s.ispAvailable = false;
    if (ispOversampler == nullptr || ispFactorExp <= 0)
        return;

    // A cleared block is still sent through the oversampler as zeros, so its filters keep running
    // and the tail of the last block is measured.
    const bool clear = buffer.hasBeenCleared();
    for (int ch = 0; ch < channelCount; ++ch)
    {
        if (clear)
            ispBuffer.clear (ch, 0, blockSize);
        else
            ispBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);
    }

    juce::dsp::AudioBlock<float> block (ispBuffer);
    auto sub = block.getSubsetChannelBlock (0, (size_t) channelCount).getSubBlock (0, (size_t) blockSize);
    const auto up = ispOversampler->processSamplesUp (sub);
    // Taken from the lengths actually returned and not from ispFactorExp, so the grouping follows
    // what the oversampler delivered. blockSize must be above 0 here.
    const int factor = (int) (up.getNumSamples() / (size_t) blockSize);
    const int upLen = (int) up.getNumSamples();

    const float* u0 = up.getChannelPointer (0);
    const float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;
    // The group form needs exactly factor samples for each input sample: 64 input samples at a
    // factor of 4 need 256. Other lengths go to the loop further down, which stops each group at
    // the end of the data.
    if (factor >= 1 && (size_t) upLen == (size_t) factor * (size_t) blockSize)
    {
        const auto groupPeaks = LaneLoop<groupPeaksBody>::form();
        groupPeaks (u0, blockSize, factor, ispPeakL.data());
        if (u1 != nullptr)
        {
            groupPeaks (u1, blockSize, factor, ispPeakR.data());
            for (int i = 0; i < blockSize; ++i)
                ispPeak[(size_t) i] = std::max (ispPeakL[(size_t) i], ispPeakR[(size_t) i]);
        }
        else
        {
            // In mono the linked peak is the left peak, and ispPeakR is not written.
            for (int i = 0; i < blockSize; ++i)
                ispPeak[(size_t) i] = std::max (ispPeakL[(size_t) i], 0.0f);
        }
        s.ispAvailable = true;
        return;
    }
    for (int i = 0; i < blockSize; ++i)
    {
        const int from = i * factor;
        const int to = std::min (from + factor, upLen);
        float pl = 0.0f, pr = 0.0f;
        for (int k = from; k < to; ++k)
            pl = std::max (pl, std::abs (u0[k]));
        ispPeakL[(size_t) i] = pl;
        if (u1 != nullptr)
        {
            for (int k = from; k < to; ++k)
                pr = std::max (pr, std::abs (u1[k]));
            ispPeakR[(size_t) i] = pr;
        }
        ispPeak[(size_t) i] = std::max (pl, pr);
    }
    s.ispAvailable = true;
}

//==================================================================================================
// Detection of one input sample: lookahead-independent levels, ring writes at sampleCount and the
// detector states (band shares, low-frequency guard, transient measure).
LimiterCore::Detection LimiterCore::detectSample (float x0, float x1, int channelCount, const float* isp) noexcept
{
    // sampleCount is only read: moving it on is left to the caller, and a second call before that
    // would overwrite the same ring entries while the filters advance twice.
    return detectSampleAt (x0, x1, channelCount, isp, sampleCount);
}

// One sample through the splits, the rings and the followers, in that order. isp is null or points
// to three values: linked, left and right peak. The filters and followers carry state, so samples
// must come in order and once each. detectRun repeats this arithmetic in lanes; a change to one
// has to be made in the other, or the results depend on which was called.
LimiterCore::Detection LimiterCore::detectSampleAt (float x0, float x1, int channelCount, const float* isp, int64_t position) noexcept
{
    Detection det;
    const bool stereo = channelCount == 2;
    const bool smoothMode = mode == 3;
    const auto& sw = limiterSwitches();
    const float discount = sw.ispDiscount;
    float lowWeight = sw.wlo;
    float highWeight = 1.0f;
    // Tilts the band weights around an impactAmount of 0.5, where both factors are 1. At 1 the low
    // weight is multiplied by 0.4 and the high weight is 1.6; at 0 they are 1.8 and 0.5.
    if (sw.imagKdet && mode == 0)
    {
        const float u = impactAmount - 0.5f;
        lowWeight *= 1.0f + 2.0f * u * (u > 0.0f ? -0.6f : -0.8f);
        highWeight = 1.0f + 2.0f * u * (u > 0.0f ? 0.6f : 0.5f);
    }
    const float ratioK = bandRatioK;
    const float x[2] = { x0, stereo ? x1 : x0 };
    const float ax[2] = { std::abs (x[0]), std::abs (x[1]) };
    const int idx = (int) (position & ringMask);
    // Separate channel splits matter only for stereo that is not fully linked. Otherwise both
    // channels use the mono levels and the second set of filters stands still.
    const bool bandPath = stereo && link < 0.999f && ! sw.stLinkOff;
    const float lk = bandPath ? effectiveLink : link;
    det.bandPath = bandPath;

    // The least share of the peak that the band level may fall to: 0.76, rising towards 1 with
    // low-frequency content. lowGuard is updated further down, so this is its value after the
    // previous sample.
    const float detectFloor = std::max (0.76f, lowGuard);
    float* channelPeak = det.channelPeak;
    float* bandLevel = det.bandLevel;
    float* hiLevel = det.hiLevel;
    float* smoothLevel = det.smoothLevel;
    channelPeak[0] = ax[0];
    channelPeak[1] = ax[1];

    const float m = stereo ? (x[0] + x[1]) * 0.5f : x[0];
    {
        // The mono split runs on the band path too, since the band ratios and the mono levels of
        // the result come from it. Each band is two biquads in series, and mid and high are split
        // from hi, so hi has to be computed first.
        auto* sec = splitSection[0];
        if (smoothMode)
            det.smoothLevelMono = std::abs (sec[9].run (sec[8].run (m, 0), 0));
        const float low = sec[1].run (sec[0].run (m, 0), 0);
        const float hi = sec[3].run (sec[2].run (m, 0), 0);
        const float mid = sec[5].run (sec[4].run (hi, 0), 0);
        const float high = sec[7].run (sec[6].run (hi, 0), 0);
        const float aLow = std::abs (low), aHi = std::abs (hi), aMid = std::abs (mid), aHigh = std::abs (high);
        // The share of low against hi, smoothed: levels of 0.3 and 0.1 pull the ratio towards
        // 0.75. The small constant makes silence give 0 instead of 0 / 0.
        bandRatio[0] += ratioK * (aLow / (aLow + aHi + 1.0e-9f) - bandRatio[0]);
        bandRatio[1] += ratioK * (aHigh / (aHigh + aMid + 1.0e-9f) - bandRatio[1]);
        // The strongest weighted band counts, but never less than 0.44 of the unsplit signal's
        // level.
        const float b = std::max ({ aMid, 0.44f * std::abs (m), lowWeight * aLow, highWeight * std::max (aHi, aHigh) });
        bandLevel[0] = bandLevel[1] = b;
        det.hiLevelMono = aHi;
        hiLevel[0] = hiLevel[1] = aHi;
        smoothLevel[0] = smoothLevel[1] = det.smoothLevelMono;
    }
    if (bandPath)
    {
        // A set of its own, with one state slot per channel, so the channel signals do not disturb
        // the mono filters.
        auto* sec = splitSection[1];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float xc = x[ch];
            const float low = sec[1].run (sec[0].run (xc, ch), ch);
            const float hi = sec[3].run (sec[2].run (xc, ch), ch);
            const float mid = sec[5].run (sec[4].run (hi, ch), ch);
            const float high = sec[7].run (sec[6].run (hi, ch), ch);
            bandLevel[ch] = std::max ({ std::abs (mid), 0.44f * ax[ch], lowWeight * std::abs (low),
                                        highWeight * std::max (std::abs (hi), std::abs (high)) });
            hiLevel[ch] = std::abs (hi);
            if (smoothMode)
                smoothLevel[ch] = std::abs (sec[9].run (sec[8].run (xc, ch), ch));
        }
    }
    det.linkedBandLevel = stereo ? std::max (bandLevel[0], bandLevel[1]) : bandLevel[0];
    const float g = stereo ? std::max (ax[0], ax[1]) : ax[0];

    if (isp != nullptr)
    {
        const float p = isp[0];
        // Only the part above the sample peak is discounted: g = 0.8, p = 1.0 and a discount of
        // 0.5 give 0.9. rawPeakRing below keeps the full value.
        const float a = (g < p && discount < 1.0f) ? g + discount * (p - g) : p;
        rawPeakRing[idx] = std::max (p, g);
        for (int ch = 0; ch < channelCount && ch < 2; ++ch)
        {
            const float own = isp[1 + ch];
            // The link acts twice: on how far the channel's own peak moves to the linked one, and
            // on how far the result leaves the sample peak. At 0 this is ax, at 1 it is a; at 0.5
            // with ax 0.4, own 0.6 and a 1.0 it is 0.4 + 0.5 * (0.8 - 0.4) = 0.6.
            const float c = sw.stLinkOld ? a : ax[ch] + lk * (own + lk * (a - own) - ax[ch]);
            channelIspRing[ch][idx] = std::max (own, ax[ch]);
            channelPeak[ch] = std::max (c, ax[ch]);
            bandLevel[ch] = std::max (detectFloor * c, bandLevel[ch]);
        }
        det.linkedBandLevel = std::max (detectFloor * a, det.linkedBandLevel);
        det.linkedPeak = std::max (a, g);
    }
    else
    {
        rawPeakRing[idx] = g;
        // Keep the per-channel inter-sample history current with the sample peaks, so that no
        // stale values from an earlier oversampler setting reach the residual pass.
        for (int ch = 0; ch < channelCount && ch < 2; ++ch)
            channelIspRing[ch][idx] = ax[ch];
        det.linkedPeak = g;
    }
    peakRing[idx] = det.linkedPeak;
    for (int ch = 0; ch < channelCount && ch < 2; ++ch)
        channelPeakRing[ch][idx] = channelPeak[ch];

    // Low-frequency guard.
    {
        const float a = stereo ? (x[0] + x[1]) * 0.5f : x[0];
        // Two one-pole low-passes in series; the second must read the first one's new value.
        lowMonoLp[0] += (a - lowMonoLp[0]) * coefLp130;
        lowMonoLp[1] += (lowMonoLp[0] - lowMonoLp[1]) * coefLp130;
        const float s2 = std::abs (lowMonoLp[1]);
        const float aa = std::abs (a);
        // Both envelopes jump up at once and fall with the same coefficient, so their quotient
        // compares like with like while the signal decays.
        lowEnv = s2 > lowEnv ? s2 : lowEnv * coef60ms + (1.0f - coef60ms) * s2;
        fullEnv = aa > fullEnv ? aa : fullEnv * coef60ms + (1.0f - coef60ms) * aa;
        const float lowShare = lowEnv / (fullEnv + 1.0e-6f);
        // Nothing happens until the low end makes up half of the level; from three quarters on the
        // target is 1. A share of 0.6 gives 0.4.
        const float target = clamp01 ((lowShare - 0.5f) * 4.0f);
        lowGuard += (target - lowGuard) * (target > lowGuard ? k250ms[1] : k250ms[0]);
    }

    // Transient measure.
    const float lp = det.linkedPeak;
    // peakFast jumps to a new peak and then falls back, while avg4 follows in both directions; the
    // gap between them is the transient.
    peakFast = lp > peakFast ? lp : peakFast + (lp - peakFast) * k1_2ms;
    avg4 += (lp - avg4) * k4ms;
    {
        // The gap is measured against half the average: peakFast 0.5 over avg4 0.4 gives about
        // 0.5, and a peak one and a half times the average comes close to 1. The added constant
        // keeps silence at 0. contactStage reads riseSm to place its knee.
        const float rr = clamp01 ((peakFast - avg4) / (0.5f * avg4 + 1.0e-4f));
        riseSm = rr > riseSm ? rr : riseSm + (rr - riseSm) * k10ms;
    }
    return det;
}

namespace
{
// a < b ? x : y as a lane select: a comparison of signal values that goes either way from one
// sample to the next then costs no mispredicted branch.
__attribute__ ((always_inline)) inline float selectLess (float a, float b, float x, float y) noexcept
{
    // Both results are computed before the choice, so neither may rely on the test to be valid. A
    // NaN on either side of the comparison selects y.
    const Lanes4 r = Lanes4 { a } < Lanes4 { b } ? Lanes4 { x } : Lanes4 { y };
    return r[0];
}

// Four biquads (or fewer, the rest passing their input through) run side by side, each lane doing
// exactly LimiterCore::Biquad::run.
struct BiquadLanes
{
    // With b0 = 1 and the rest 0, an unused lane hands its input through.
    Lanes4 b0 { 1.0f, 1.0f, 1.0f, 1.0f }, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};

    // From here until put, the lanes hold the filter's live state and the Biquad's own copy is out
    // of date. Running the Biquad in between would be lost when put overwrites it.
    void set (int lane, const LimiterCore::Biquad& q, int slot) noexcept
    {
        b0[lane] = q.b0;
        b1[lane] = q.b1;
        b2[lane] = q.b2;
        a1[lane] = q.a1;
        a2[lane] = q.a2;
        z1[lane] = q.z1[slot];
        z2[lane] = q.z2[slot];
    }

    // Only the state goes back, as the coefficients are not changed by run.
    void put (int lane, LimiterCore::Biquad& q, int slot) const noexcept
    {
        q.z1[slot] = z1[lane];
        q.z2[slot] = z2[lane];
    }

    __attribute__ ((always_inline)) inline Lanes4 run (Lanes4 x) noexcept
    {
        const Lanes4 y = b0 * x + z1;
        // z1 needs the old z2, so it has to be updated first; swapped, the filter would lose one
        // sample of its delay.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace

// Takes the filters and followers into locals, runs count samples, writes the rings from position
// first on and stores the states back at the end. isp is null or holds three arrays: linked, left
// and right. The members end at the last sample's values, so each record carries its own copy of
// the ratios, the guard and riseSm.
void LimiterCore::detectRun (const float* in0, const float* in1, int channelCount, const float* const* isp, int count,
                             int64_t first, DetectedSample* records) noexcept
{
    const bool stereo = channelCount == 2;
    const bool smoothMode = mode == 3;
    const auto& sw = limiterSwitches();
    const float discount = sw.ispDiscount;
    const bool discounted = discount < 1.0f;
    float lowWeight = sw.wlo;
    float highWeight = 1.0f;
    if (sw.imagKdet && mode == 0)
    {
        const float u = impactAmount - 0.5f;
        lowWeight *= 1.0f + 2.0f * u * (u > 0.0f ? -0.6f : -0.8f);
        highWeight = 1.0f + 2.0f * u * (u > 0.0f ? 0.6f : 0.5f);
    }
    const float ratioK = bandRatioK;
    const bool bandPath = stereo && link < 0.999f && ! sw.stLinkOff;
    const float lk = bandPath ? effectiveLink : link;
    // A null first array also means there are no inter-sample peaks, and the sample peaks are
    // used.
    const bool withIsp = isp != nullptr && isp[0] != nullptr;
    const bool stLinkOld = sw.stLinkOld;
    const int ringChannels = std::min (channelCount, 2);

    // The mono split in stages of two (three with the smoothing pair): low and hi from m, then mid
    // and high from hi. The band path's channel splits likewise, both channels in one set of lanes.
    auto* mono = splitSection[0];
    auto* chan = splitSection[1];
    BiquadLanes m1, m2, m3, m4, c1, c2, c3, c4, s1, s2;
    // In m1 and m2 lane 0 is the low band, lane 1 hi and lane 2 the smoothing filter; in m3 and m4
    // lanes 0 and 1 are mid and high. The order has to match the reads in the loop and the put
    // calls at the end.
    m1.set (0, mono[0], 0); m1.set (1, mono[2], 0); m1.set (2, mono[8], 0);
    m2.set (0, mono[1], 0); m2.set (1, mono[3], 0); m2.set (2, mono[9], 0);
    m3.set (0, mono[4], 0); m3.set (1, mono[6], 0);
    m4.set (0, mono[5], 0); m4.set (1, mono[7], 0);
    if (bandPath)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // Channel ch owns lanes 2 * ch and 2 * ch + 1, so the left channel sits in lanes 0 and
            // 1 and the right in 2 and 3.
            c1.set (2 * ch, chan[0], ch); c1.set (2 * ch + 1, chan[2], ch);
            c2.set (2 * ch, chan[1], ch); c2.set (2 * ch + 1, chan[3], ch);
            c3.set (2 * ch, chan[4], ch); c3.set (2 * ch + 1, chan[6], ch);
            c4.set (2 * ch, chan[5], ch); c4.set (2 * ch + 1, chan[7], ch);
            s1.set (ch, chan[8], ch);
            s2.set (ch, chan[9], ch);
        }
    }

    // Held in locals because the loop writes floats to rings and records, which the compiler would
    // otherwise have to assume might change the members.
    float ratio0 = bandRatio[0], ratio1 = bandRatio[1];
    float lp0 = lowMonoLp[0], lp1 = lowMonoLp[1], lowEnvNow = lowEnv, fullEnvNow = fullEnv, guard = lowGuard;
    float fast = peakFast, average = avg4, rise = riseSm;
    const float kLp130 = coefLp130, k60 = coef60ms, k250Fall = k250ms[0], k250Rise = k250ms[1];
    const float kFast = k1_2ms, kAvg = k4ms, kRise = k10ms;

    // The loop in one version per combination of the paths fixed for the run, so that each keeps
    // only the states it runs (and no tests of the paths) in the loop.
    const auto runSamples = [&] (auto bandC, auto smoothC, auto ispC) __attribute__ ((always_inline))
    {
        // The arguments carry their value in their type, so the flags are compile-time constants
        // and the branches on them drop out.
        constexpr bool kBand = decltype (bandC)::value;
        constexpr bool kSmooth = decltype (smoothC)::value;
        constexpr bool kIsp = decltype (ispC)::value;
        for (int n = 0; n < count; ++n)
        {
            DetectedSample& rec = records[n];
            Detection& det = rec.det;
            // The record may hold an earlier run's values, and without the smoothing pair the
            // smooth levels are not written below, so it is reset first.
            det = Detection {};
            const float x[2] = { in0[n], stereo ? in1[n] : in0[n] };
            const float ax[2] = { std::abs (x[0]), std::abs (x[1]) };
            const int idx = (int) ((first + n) & ringMask);
            det.bandPath = kBand;

            const float detectFloor = std::max (0.76f, guard);
            float* channelPeak = det.channelPeak;
            float* bandLevel = det.bandLevel;
            float* hiLevel = det.hiLevel;
            float* smoothLevel = det.smoothLevel;
            channelPeak[0] = ax[0];
            channelPeak[1] = ax[1];

            const float m = stereo ? (x[0] + x[1]) * 0.5f : x[0];
            {
                // One input feeds all lanes. Lane 2 advances here even without the smoothing pair,
                // and its output is then ignored.
                const Lanes4 first2 = m2.run (m1.run (Lanes4 { m, m, m, m }));
                const float low = first2[0], hi = first2[1];
                if (kSmooth)
                    det.smoothLevelMono = std::abs (first2[2]);
                const Lanes4 second2 = m4.run (m3.run (Lanes4 { hi, hi, 0.0f, 0.0f }));
                const float mid = second2[0], high = second2[1];
                const float aLow = std::abs (low), aHi = std::abs (hi), aMid = std::abs (mid), aHigh = std::abs (high);
                ratio0 += ratioK * (aLow / (aLow + aHi + 1.0e-9f) - ratio0);
                ratio1 += ratioK * (aHigh / (aHigh + aMid + 1.0e-9f) - ratio1);
                const float b = std::max ({ aMid, 0.44f * std::abs (m), lowWeight * aLow, highWeight * std::max (aHi, aHigh) });
                bandLevel[0] = bandLevel[1] = b;
                det.hiLevelMono = aHi;
                hiLevel[0] = hiLevel[1] = aHi;
                smoothLevel[0] = smoothLevel[1] = det.smoothLevelMono;
            }
            if (kBand)
            {
                const Lanes4 lowHi = c2.run (c1.run (Lanes4 { x[0], x[0], x[1], x[1] }));
                // hi of each channel sits in the odd lanes and is doubled, once for mid and once
                // for high.
                const Lanes4 midHigh = c4.run (c3.run (Lanes4 { lowHi[1], lowHi[1], lowHi[3], lowHi[3] }));
                Lanes4 smooth {};
                if (kSmooth)
                    smooth = s2.run (s1.run (Lanes4 { x[0], x[1], 0.0f, 0.0f }));
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float low = lowHi[2 * ch], hi = lowHi[2 * ch + 1];
                    const float mid = midHigh[2 * ch], high = midHigh[2 * ch + 1];
                    bandLevel[ch] = std::max ({ std::abs (mid), 0.44f * ax[ch], lowWeight * std::abs (low),
                                                highWeight * std::max (std::abs (hi), std::abs (high)) });
                    hiLevel[ch] = std::abs (hi);
                    if (kSmooth)
                        smoothLevel[ch] = std::abs (smooth[ch]);
                }
            }
            det.linkedBandLevel = stereo ? std::max (bandLevel[0], bandLevel[1]) : bandLevel[0];
            const float g = stereo ? std::max (ax[0], ax[1]) : ax[0];

            if (kIsp)
            {
                const float p = isp[0][n];
                // The same value as in detectSampleAt; the test on the discount is taken out of
                // the loop, and the one on the signal becomes a lane select.
                const float a = discounted ? selectLess (g, p, g + discount * (p - g), p) : p;
                rawPeakRing[idx] = std::max (p, g);
                for (int ch = 0; ch < ringChannels; ++ch)
                {
                    const float own = isp[1 + ch][n];
                    const float c = stLinkOld ? a : ax[ch] + lk * (own + lk * (a - own) - ax[ch]);
                    channelIspRing[ch][idx] = std::max (own, ax[ch]);
                    channelPeak[ch] = std::max (c, ax[ch]);
                    bandLevel[ch] = std::max (detectFloor * c, bandLevel[ch]);
                }
                det.linkedBandLevel = std::max (detectFloor * a, det.linkedBandLevel);
                det.linkedPeak = std::max (a, g);
            }
            else
            {
                rawPeakRing[idx] = g;
                for (int ch = 0; ch < ringChannels; ++ch)
                    channelIspRing[ch][idx] = ax[ch];
                det.linkedPeak = g;
            }
            peakRing[idx] = det.linkedPeak;
            for (int ch = 0; ch < ringChannels; ++ch)
                channelPeakRing[ch][idx] = channelPeak[ch];

            // Low-frequency guard.
            {
                const float a = m;
                lp0 += (a - lp0) * kLp130;
                lp1 += (lp0 - lp1) * kLp130;
                const float s2v = std::abs (lp1);
                const float aa = std::abs (a);
                lowEnvNow = s2v > lowEnvNow ? s2v : lowEnvNow * k60 + (1.0f - k60) * s2v;
                fullEnvNow = aa > fullEnvNow ? aa : fullEnvNow * k60 + (1.0f - k60) * aa;
                const float lowShare = lowEnvNow / (fullEnvNow + 1.0e-6f);
                const float target = clamp01 ((lowShare - 0.5f) * 4.0f);
                guard += (target - guard) * (target > guard ? k250Rise : k250Fall);
            }

            // Transient measure.
            const float lp = det.linkedPeak;
            // Reads as: if the new peak is higher, take it, otherwise let the old one fall.
            fast = selectLess (fast, lp, lp, fast + (lp - fast) * kFast);
            average += (lp - average) * kAvg;
            {
                const float rr = clamp01 ((fast - average) / (0.5f * average + 1.0e-4f));
                rise = rr > rise ? rr : rise + (rr - rise) * kRise;
            }

            // Written after the updates, so the record shows the states including this sample, as
            // the members would after detectSampleAt.
            rec.bandRatio[0] = ratio0;
            rec.bandRatio[1] = ratio1;
            rec.lowGuard = guard;
            rec.riseSm = rise;
        }

    };
    using Yes = std::true_type;
    using No = std::false_type;
    // Together with the choice of band path this picks one of eight loops. The test is made once
    // per run, as the mode, the link and the presence of peaks do not change within it.
    const auto withPaths = [&] (auto bandC) __attribute__ ((always_inline))
    {
        if (smoothMode)
        {
            if (withIsp)
                runSamples (bandC, Yes {}, Yes {});
            else
                runSamples (bandC, Yes {}, No {});
        }
        else if (withIsp)
            runSamples (bandC, No {}, Yes {});
        else
            runSamples (bandC, No {}, No {});
    };
    if (bandPath)
        withPaths (Yes {});
    else
        withPaths (No {});

    // The next call, of this method or of detectSampleAt, continues from these members.
    bandRatio[0] = ratio0;
    bandRatio[1] = ratio1;
    lowMonoLp[0] = lp0;
    lowMonoLp[1] = lp1;
    lowEnv = lowEnvNow;
    fullEnv = fullEnvNow;
    lowGuard = guard;
    peakFast = fast;
    avg4 = average;
    riseSm = rise;

    m1.put (0, mono[0], 0); m1.put (1, mono[2], 0);
    m2.put (0, mono[1], 0); m2.put (1, mono[3], 0);
    m3.put (0, mono[4], 0); m3.put (1, mono[6], 0);
    m4.put (0, mono[5], 0); m4.put (1, mono[7], 0);
    // The smoothing lanes ran on the input in either case. Outside mode 3 detectSampleAt leaves
    // those two filters alone, so their state is dropped here to keep both forms equal.
    if (smoothMode)
    {
        m1.put (2, mono[8], 0);
        m2.put (2, mono[9], 0);
    }
    // Without the band path the channel lanes were never loaded; writing them back would wipe the
    // filters' states with zeros.
    if (bandPath)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            c1.put (2 * ch, chan[0], ch); c1.put (2 * ch + 1, chan[2], ch);
            c2.put (2 * ch, chan[1], ch); c2.put (2 * ch + 1, chan[3], ch);
            c3.put (2 * ch, chan[4], ch); c3.put (2 * ch + 1, chan[6], ch);
            c4.put (2 * ch, chan[5], ch); c4.put (2 * ch + 1, chan[7], ch);
            if (smoothMode)
            {
                s1.put (ch, chan[8], ch);
                s2.put (ch, chan[9], ch);
            }
        }
    }
}
