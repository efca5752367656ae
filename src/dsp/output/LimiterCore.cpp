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

// One-pole pole and step for a time constant t seconds at rate sr.
inline float poleFor (double t, double sr) { return (float) std::exp (-1.0 / (t * sr)); }
inline float stepFor (double t, double sr) { return 1.0f - poleFor (t, sr); }
inline float lowpassStepFor (double f, double sr) { return (float) (1.0 - std::exp (-2.0 * pi * f / sr)); }

// The program-dependent release's hold counter stops counting here.
constexpr int maxReleaseHold = 16777216;

// The lift follower's fall step per sample (the sample loop and the rest path take it from here).
inline float openFallStepFor (const LimiterSwitches& sw, float sr) noexcept
{
    const float openFallC = sw.lopenDecaySet ? std::exp (-1.0f / (sw.lopenDecayMs * 0.001f * sr))
                                             : std::exp (-1.0f / (0.4f * sr));
    return 1.0f - openFallC;
}

// Rest on digital silence: the words of the carried state (see packRestState). Words 0 and 1 are the
// release hold counters; the next four are the slow followers that fall on through silence long after
// everything else has settled (the lift follower, the low-frequency guard and its two level followers,
// in that order); every later word stands still at rest.
constexpr int restFollowers = 4;
constexpr int restFixedWord = 2 + restFollowers;

// What the stages do to the slow followers over 'samples' samples of digital silence, the same
// arithmetic step for step: each falls by its own one-pole step (the lift follower 'openPerSample'
// times a sample), the low-level follower toward lowLevel, the others toward 0. Only the followers
// marked as falling move. Stops early once none of them changes any more.
void fallThroughSilence (float* x, const bool* falling, int samples, int openPerSample, float openStep, float guardStep,
                         float envPole, float lowLevel) noexcept
{
    float e = x[0], g = x[1], lo = x[2], full = x[3];
    const float silent = 0.0f;
    for (int i = 0; i < samples; ++i)
    {
        const float before[restFollowers] { e, g, lo, full };
        if (falling[0])
            for (int k = 0; k < openPerSample; ++k)
            {
                const float d = silent - e;
                e = e + d * openStep;
            }
        if (falling[1])
            g += (silent - g) * guardStep;
        if (falling[2])
            lo = lowLevel > lo ? lowLevel : lo * envPole + (1.0f - envPole) * lowLevel;
        if (falling[3])
            full = silent > full ? silent : full * envPole + (1.0f - envPole) * silent;
        const float after[restFollowers] { e, g, lo, full };
        if (std::memcmp (before, after, sizeof (before)) == 0)
            break;
    }
    x[0] = e;
    x[1] = g;
    x[2] = lo;
    x[3] = full;
}

// fallThroughSilence with a core's steps (x: the followers in the order of the rest words).
void fallThroughSilenceOf (const LimiterCore& core, float* x, const bool* falling, int samples, int numChannels) noexcept
{
    const auto& sw = limiterSwitches();
    const int openPerSample = sw.ledOpenOld && std::min (numChannels, 2) == 2 ? 2 : 1;
    fallThroughSilence (x, falling, samples, openPerSample, openFallStepFor (sw, core.sampleRate), core.k250ms[0],
                        core.coef60ms, std::abs (core.lowMonoLp[1]));
}

// A core's own slow followers over 'samples' samples of digital silence.
void fallSilentFollowers (LimiterCore& core, const bool* falling, int samples, int numChannels) noexcept
{
    float x[restFollowers] { core.openEnv, core.lowGuard, core.lowEnv, core.fullEnv };
    fallThroughSilenceOf (core, x, falling, samples, numChannels);
    core.openEnv = x[0];
    core.lowGuard = x[1];
    core.lowEnv = x[2];
    core.fullEnv = x[3];
}

inline float clamp01 (float v) noexcept { return std::min (1.0f, std::max (0.0f, v)); }

// The governor's interpolator: tap t (0..47) of phase m (1..31 of 32), a Blackman-Harris windowed sinc.
float governorTap (int m, int t) noexcept
{
    const double x = (double) (t - 23) - (double) m / 32.0;
    const double s = std::sin (pi * x) / (pi * x);
    const double v = 0.35875 - 0.48829 * std::cos (2.0 * pi * t / 47.0) + 0.14128 * std::cos (4.0 * pi * t / 47.0)
                     - 0.01168 * std::cos (6.0 * pi * t / 47.0);
    return (float) (s * v);
}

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

// Process-wide state of the "[GATE]" debug line.
struct GateDump
{
    double accumulatedSamples = 0.0;
    double gateSum = 0.0;
    int blocks = 0;
    float gainFloor = 1.0f;
    double sinceEngage = 1.0e9;
    float lastEngage = 1.0f;
};

GateDump& gateDump()
{
    static GateDump g;
    return g;
}

void designSection (LimiterCore::Biquad& s, bool highPass, double f, double sr)
{
    const double w = 2.0 * pi * f / sr;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 1.41421356;
    const double a0 = 1.0 + alpha;
    if (highPass)
    {
        s.b0 = (float) ((1.0 + cw) / (2.0 * a0));
        s.b1 = (float) (-(1.0 + cw) / a0);
    }
    else
    {
        s.b0 = (float) ((1.0 - cw) / (2.0 * a0));
        s.b1 = (float) ((1.0 - cw) / a0);
    }
    s.b2 = s.b0;
    s.a1 = (float) (-2.0 * cw / a0);
    s.a2 = (float) ((1.0 - alpha) / a0);
    s.z1[0] = s.z1[1] = s.z2[0] = s.z2[1] = 0.0f;
}

// The governor's inter-sample estimates: for each position, the 31 fractional positions of a
// 48-tap windowed-sinc interpolator around the sample 24 places back, and that sample itself; the
// largest magnitude of them. history holds the 47 samples before the first position, then one
// sample per position. Each phase sums its taps in tap order; two positions run side by side.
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

// The largest magnitude of each group of `factor` consecutive samples (NaN ignored, 0 for a group
// of NaN), in vector lanes: each lane keeps its own running maximum from 0, the lanes are then
// combined, all with the comparison the sample-by-sample form uses.
__attribute__ ((always_inline)) inline void groupPeaksBody (const float* u, int groups, int factor, float* peaks) noexcept
{
    const Int8 noSign { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const auto vmax = [] (Vec8 v, Vec8 m) { return v > m ? v : m; };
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

float ringRangeMax (const float* ring, int64_t first, int count, int size = LimiterCore::ringSize) noexcept
{
    const auto contiguousMax = LaneLoop<contiguousMaxBody>::form();
    const int start = (int) (first & (size - 1));
    const int head = std::min (count, size - start);
    float m = contiguousMax (ring + start, head);
    if (count > head)
        m = std::max (m, contiguousMax (ring, count - head));
    return m;
}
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

LimiterCore::LimiterCore()
{
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
    bandRatioK = 1.0f - std::exp (-1.0f / (0.003f * sampleRate));
}

LimiterCore::~LimiterCore() = default;

int LimiterCore::getLatencySamples() const noexcept
{
    return prepared ? lookaheadSamples + os2xLatency + governorDelay : 0;
}

float LimiterCore::ispDiscount()
{
    return limiterSwitches().ispDiscount;
}

//==================================================================================================
void LimiterCore::prepare (const juce::dsp::ProcessSpec& spec)
{
    atRest = false;
    restStableSamples = 0;
    if (! (spec.sampleRate > 0.0) || ! std::isfinite (spec.sampleRate))
    {
        // Nothing sensible can be designed for this rate: stay (or become) a pass-through.
        prepared = false;
        lookaheadSamples = 0;
        os2xLatency = 0;
        governorDelay = 0;
        grDb = 0.0f;
        return;
    }

    const double sr = spec.sampleRate;
    const auto& sw = limiterSwitches();
    const int maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    const int numChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    // The core works on at most two channels; its oversamplers and work buffer always hold both.
    const int workChannels = std::max (2, numChannels);

    // 1.
    std::fill (&contactDelayRing[0][0], &contactDelayRing[0][0] + 2 * contactRingSize, 0.0f);
    contactDelayPos = 0;
    clipPrev[0] = clipPrev[1] = 0.0f;
    satResidueLp[0] = satResidueLp[1] = 0.0f;
    outSmoothA[0] = outSmoothA[1] = outSmoothB[0] = outSmoothB[1] = 0.0f;
    std::fill (std::begin (gainSmooth), std::end (gainSmooth), 1.0f);
    satHpcState[0] = satHpcState[1] = 0.0f;
    std::fill (std::begin (lcrState), std::end (lcrState), 0.0f);

    // 2.-4.
    coefLp700 = lowpassStepFor (700.0, sr);
    if (sw.span5 > 0.0)
        spanLength = std::max ((int) (sw.span5 * 0.001 * sr / 3.0), 8);
    else
        spanLength = std::max ((int) (0.008 * sr / 3.0), 32);
    spanLength = std::min (spanLength, 2047);
    coefLp300 = (float) (1.0 - std::exp (-2.0 * pi * 300.0 / std::max (sr, 8000.0)));

    // 5.-6. Peak window (half length) and its shapes. The window never reaches beyond the lookahead.
    {
        const int lookahead = std::max (1, std::min (2047, (int) (0.008 * (float) sr)));
        double len = sw.pkWinMs * 0.0005 * sr;
        if (! std::isfinite (len)) len = 8.0;
        len = std::min (511.0, std::max (8.0, len));
        peakWindowLen = std::max (8, std::min (511, (int) len));
        peakWindowLen = std::max (1, std::min (peakWindowLen, lookahead - 1));
    }
    std::fill (std::begin (peakWindow), std::end (peakWindow), 0.0f);
    std::fill (std::begin (peakGauss), std::end (peakGauss), 0.0f);
    for (int i = 0; i <= peakWindowLen; ++i)
    {
        const double x = (double) i / (double) peakWindowLen;
        peakWindow[i] = sw.pkShape == 1 ? (float) std::exp (-0.5 * (2.5 * x) * (2.5 * x))
                                          : (float) (0.5 + 0.5 * std::cos (pi * x));
        peakGauss[i] = (float) std::exp (-0.5 * (1.6 * x) * (1.6 * x));
    }

    // 7. The detector rings start from silence.
    std::fill (std::begin (peakRing), std::end (peakRing), 0.0f);
    std::fill (std::begin (rawPeakRing), std::end (rawPeakRing), 0.0f);
    std::fill (&channelPeakRing[0][0], &channelPeakRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&channelIspRing[0][0], &channelIspRing[0][0] + 2 * ringSize, 0.0f);
    {
        const double t = std::tan (2.0 * pi * 100.0 / sr);
        phaseRotCoef = (float) ((t - 1.0) / (t + 1.0));
        std::fill (&phaseRotState[0][0], &phaseRotState[0][0] + 8, 0.0f);
    }

    // 8.
    spanCompDelay = 0;
    if (sw.span5 > 0.0)
    {
        const int n = (int) (0.008 * sr) - 3 * spanLength;
        spanCompDelay = n < -1 ? 0 : std::min (n, 2046) + 1;
    }

    // 9.
    std::fill (&releaseRing[0][0], &releaseRing[0][0] + 2 * ringSize, 1.0f);
    for (int st = 0; st < 3; ++st)
    {
        spanPos[st] = 0;
        spanSum[st][0] = spanSum[st][1] = (double) spanLength;
        std::fill (&spanRing[st][0][0], &spanRing[st][0][0] + 2 * ringSize, 1.0f);
    }
    boxFastGain[0] = boxFastGain[1] = 1.0f;

    // 10.-11.
    c4ms = poleFor (0.004, sr);
    for (auto& set : splitSection)
    {
        for (int k = 0; k < 10; ++k)
        {
            const bool hp = (k == 2 || k == 3 || k == 6 || k == 7);
            const double f = k < 4 ? 160.0 : 3200.0;
            designSection (set[k], hp, f, sr);
        }
    }

    // 12.
    if (workBuffer.getNumChannels() != workChannels || workBuffer.getNumSamples() != maxBlock)
        workBuffer.setSize (workChannels, maxBlock, false, false, true);

    // 13. The contact stage's 2x oversampler.
    //     Built once per channel count and block size: a preparation with the same ones (the switch back
    //     from SMOOTH runs on the audio thread) only clears it.
    if (os2x == nullptr || os2xChannels != workChannels || os2xBlockSize != maxBlock)
    {
        os2xChannels = workChannels;
        os2xBlockSize = maxBlock;
        os2x = std::make_unique<HalfBandOversampler> ((size_t) workChannels, 1,
                                                      juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                      true, false);
        os2x->initProcessing ((size_t) maxBlock);
    }
    os2x->reset();
    const int os2xCeil = (int) std::ceil (os2x->getLatencyInSamples());

    // 14.-17. Governor.
    const bool noGovernor = limiterSwitches().noGovernor;
    governorEnabled = ! noGovernor;

    for (int m = 0; m < 32; ++m)
        for (int t = 0; t < 48; ++t)
            ispTaps[m][t] = ispTapsT[t][m] = 0.0f;
    for (int m = 1; m < 32; ++m)
        for (int t = 0; t < 48; ++t)
            ispTaps[m][t] = ispTapsT[t][m] = governorTap (m, t);

    governorDelay = noGovernor ? 0 : governorBase + 56;
    governorCoef = stepFor (0.002, sr);
    governorGain = 1.0f;
    governorPos = 0;
    std::fill (&governorRing[0][0], &governorRing[0][0] + 2 * governorRingSize, 0.0f);
    std::fill (std::begin (governorPeakRing), std::end (governorPeakRing), 0.0f);
    std::fill (std::begin (engageRing), std::end (engageRing), engaged ? 1.0f : 0.0f);

    // 18.-20.
    os2xLatency = std::min (std::max (os2xCeil, 0), 63);
    sampleRate = (float) sr;
    bandRatioK = 1.0f - std::exp (-1.0f / (0.003f * sampleRate));
    lookaheadSamples = std::max (1, std::min (2047, (int) (0.008 * sampleRate)));
    std::fill (&lookaheadRing[0][0], &lookaheadRing[0][0] + 4 * ringSize, 0.0f);
    lookaheadWritePos = 0;

    // 21.-24.
    preparedSpec = spec;
    prepared = true;
    prepareOversampling (spec);
    if (ispBuffer.getNumChannels() != workChannels || ispBuffer.getNumSamples() != maxBlock)
        ispBuffer.setSize (workChannels, maxBlock, false, false, true);
    if (dryBuffer.getNumChannels() != workChannels || dryBuffer.getNumSamples() != maxBlock)
        dryBuffer.setSize (workChannels, maxBlock, false, false, true);
    ispPeak.assign ((size_t) maxBlock, 0.0f);
    detected.resize ((size_t) maxBlock);
    for (auto* v : { &windowScratch, &windowPrefix, &windowSuffix })
        v->assign ((size_t) maxBlock + 2 * ringSize, 0.0f);
    for (auto* v : { &peakWindowMax, &residualWindowMax, &channelWindowMax[0], &channelWindowMax[1],
                     &channelResidualMax[0], &channelResidualMax[1] })
        v->assign ((size_t) maxBlock, 0.0f);
    ispPeakL.assign ((size_t) maxBlock, 0.0f);
    ispPeakR.assign ((size_t) maxBlock, 0.0f);
    {
        // Input levels from one latency back to the end of the longest block.
        const int span = lookaheadSamples + os2xLatency + governorDelay + maxBlock + 1;
        grInputLevel.assign ((size_t) juce::nextPowerOfTwo (span), 0.0f);
        grInputPos = 0;
        grTotalDb = 0.0f;
    }

    // 25.-26. Sliding minima and detectors: a core that has seen silence for a long time.
    for (int ch = 0; ch < 2; ++ch)
    {
        gainDequeHead[ch] = gainDequeTail[ch] = 0;
        longDequeHead[ch] = longDequeTail[ch] = 0;
        std::fill (std::begin (gainRing[ch]), std::end (gainRing[ch]), 1.0f);
        std::fill (std::begin (longRing[ch]), std::end (longRing[ch]), 1.0f);
        gainA[ch] = gainB[ch] = 1.0f;
        releaseHold[ch] = 1048576;
    }
    sampleCount = 0;
    peakFast = avg4 = riseSm = 0.0f;
    lowMonoLp[0] = lowMonoLp[1] = 0.0f;
    lowEnv = fullEnv = lowGuard = 0.0f;

    // 27.-29.
    engageGain = engaged ? 1.0f : 0.0f;
    fadeStart = engageGain;
    std::fill (std::begin (engageRing), std::end (engageRing), engageGain);
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
    inputGlide.prepare (spec.sampleRate);
    ceilingGlide.prepare (spec.sampleRate);
    updateTimeConstants();

    // The spare for large input gain moves, prepared alike (it has no spare of its own). The cross-fade
    // starts 40 ms after the new level has passed the spare's look-ahead and lasts 100 ms: the spare's
    // slower detector states are still settling then (a 20 ms fade right after the look-ahead left
    // about -47 dBFS of a 12 dB move that no mix of the two steady outputs explains; this about -55).
    inputMovePosition = -1;
    if (crossFadeInputMoves)
    {
        if (spare == nullptr)
        {
            spare = std::make_unique<LimiterCore>();
            spare->crossFadeInputMoves = false;
        }
        spare->mode = mode;
        spare->engaged = engaged;
        spare->releaseMs = releaseMs;
        spare->ispFactorExp = ispFactorExp;
        spare->prepare (spec);
        spareBuffer.setSize (workChannels, maxBlock, false, false, true);
        inputMoveWait = getLatencySamples() + (int) std::lround (0.040 * sr);
        inputMoveFade = std::max (1, (int) std::lround (0.100 * sr));
    }
}

void LimiterCore::clearState() noexcept
{
    if (! prepared)
        return;
    inputMovePosition = -1;
    atRest = false;
    restStableSamples = 0;

    std::fill (&contactDelayRing[0][0], &contactDelayRing[0][0] + 2 * contactRingSize, 0.0f);
    contactDelayPos = 0;
    clipPrev[0] = clipPrev[1] = 0.0f;
    satResidueLp[0] = satResidueLp[1] = 0.0f;
    outSmoothA[0] = outSmoothA[1] = outSmoothB[0] = outSmoothB[1] = 0.0f;
    std::fill (std::begin (gainSmooth), std::end (gainSmooth), 1.0f);
    satHpcState[0] = satHpcState[1] = 0.0f;
    std::fill (std::begin (lcrState), std::end (lcrState), 0.0f);

    std::fill (std::begin (peakRing), std::end (peakRing), 0.0f);
    std::fill (std::begin (rawPeakRing), std::end (rawPeakRing), 0.0f);
    std::fill (&channelPeakRing[0][0], &channelPeakRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&channelIspRing[0][0], &channelIspRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&phaseRotState[0][0], &phaseRotState[0][0] + 8, 0.0f);

    std::fill (&releaseRing[0][0], &releaseRing[0][0] + 2 * ringSize, 1.0f);
    for (int st = 0; st < 3; ++st)
    {
        spanPos[st] = 0;
        spanSum[st][0] = spanSum[st][1] = (double) spanLength;
        std::fill (&spanRing[st][0][0], &spanRing[st][0][0] + 2 * ringSize, 1.0f);
    }
    boxFastGain[0] = boxFastGain[1] = 1.0f;

    for (auto& set : splitSection)
        for (auto& section : set)
            section.z1[0] = section.z1[1] = section.z2[0] = section.z2[1] = 0.0f;

    if (os2x != nullptr)
        os2x->reset();
    if (ispOversampler != nullptr)
        ispOversampler->reset();
    std::fill (ispPeak.begin(), ispPeak.end(), 0.0f);
    std::fill (ispPeakL.begin(), ispPeakL.end(), 0.0f);
    std::fill (ispPeakR.begin(), ispPeakR.end(), 0.0f);
    std::fill (grInputLevel.begin(), grInputLevel.end(), 0.0f);
    grTotalDb = 0.0f;

    governorGain = 1.0f;
    governorPos = 0;
    std::fill (&governorRing[0][0], &governorRing[0][0] + 2 * governorRingSize, 0.0f);
    std::fill (std::begin (governorPeakRing), std::end (governorPeakRing), 0.0f);

    std::fill (&lookaheadRing[0][0], &lookaheadRing[0][0] + 4 * ringSize, 0.0f);
    lookaheadWritePos = 0;

    for (int ch = 0; ch < 2; ++ch)
    {
        gainDequeHead[ch] = gainDequeTail[ch] = 0;
        longDequeHead[ch] = longDequeTail[ch] = 0;
        std::fill (std::begin (gainRing[ch]), std::end (gainRing[ch]), 1.0f);
        std::fill (std::begin (longRing[ch]), std::end (longRing[ch]), 1.0f);
        gainA[ch] = gainB[ch] = 1.0f;
        releaseHold[ch] = 1048576;
    }
    sampleCount = 0;
    peakFast = avg4 = riseSm = 0.0f;
    lowMonoLp[0] = lowMonoLp[1] = 0.0f;
    lowEnv = fullEnv = lowGuard = 0.0f;
    bandRatio[0] = bandRatio[1] = 0.0f;
    openEnv = 0.0f;
    const float restingDepth[5] { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    std::copy (std::begin (restingDepth), std::end (restingDepth), std::begin (imageDepthState));
    grDb = 0.0f;

    engageGain = engaged ? 1.0f : 0.0f;
    fadeStart = engageGain;
    std::fill (std::begin (engageRing), std::end (engageRing), engageGain);
}

void LimiterCore::updateTimeConstants()
{
    if (! (sampleRate > 0.0f))
        return;

    const double sr = sampleRate;
    const double rel = releaseMs;
    const double r = rel / 1000.0;

    coefLp130 = lowpassStepFor (130.0, sr);
    coef60ms = poleFor (0.060, sr);
    k250ms[0] = stepFor (0.25, sr);
    k250ms[1] = stepFor (0.015, sr);
    k1_2ms = stepFor (0.0012, sr);
    k10ms = stepFor (0.010, sr);
    k4ms = stepFor (0.004, sr);
    cRelQuarter = poleFor (std::max (0.25 * r, 0.015), sr);
    cRelFull = poleFor (std::max (r, 0.020), sr);
    releaseRatio = (float) std::min (8.0, std::max (0.25, r / 0.06));
    {
        const int n = (int) (0.034 * sr);
        longDelaySamples = lookaheadSamples > n ? lookaheadSamples : std::min (n, 2047);
    }
    kRelease = stepFor (std::max (rel, 10.0) * 0.001, sr);
    c25ms = poleFor (0.025, sr);
    coefLp160 = lowpassStepFor (160.0, sr);
}

void LimiterCore::prepareOversampling (const juce::dsp::ProcessSpec& spec)
{
    const int channels = std::max (2, (int) spec.numChannels);
    const int block = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);

    // Every factor the quality setting can ask for is built once per channel count and block size, so
    // a change of setting while audio runs only selects another one.
    if (channels != oversamplerChannels || block != oversamplerBlockSize)
    {
        for (int e = 1; e <= maxIspFactorExp; ++e)
        {
            auto os = std::make_unique<HalfBandOversampler> ((size_t) channels, (size_t) e,
                                                             juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                             true, false);
            os->initProcessing ((size_t) block);
            ispVariants[(size_t) (e - 1)] = std::move (os);
        }
        oversamplerChannels = channels;
        oversamplerBlockSize = block;
    }

    if (ispFactorExp > 0)
    {
        ispOversampler = ispVariants[(size_t) (std::min (ispFactorExp, maxIspFactorExp) - 1)].get();
        ispOversampler->reset();
    }
    else
    {
        ispOversampler = nullptr;
    }
    ispRebuildPending = false;
}

//==================================================================================================
void LimiterCore::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (! prepared || numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        grDb = 0.0f;
        grTotalDb = 0.0f;
        return;
    }

    juce::ScopedNoDenormals noDenormals;
    // A move of the input gain by more than this ratio (1 dB) is cross-faded from a spare core.
    constexpr float crossFadedMove = 1.12201845f;
    const bool spareFits = spare != nullptr && buffer.getNumChannels() <= spareBuffer.getNumChannels();
    if (spareFits && inputMovePosition < 0 && inputGlide.primed)
    {
        const float from = inputGlide.target;
        if (from > 0.0f && inputGain > 0.0f && (inputGain > from * crossFadedMove || inputGain * crossFadedMove < from))
        {
            auto& s = *spare;
            s.mode = mode;
            s.ceilingDb = ceilingDb;
            s.releaseMs = releaseMs;
            s.ispFactorExp = ispFactorExp;
            s.prepareOversampling (s.preparedSpec);
            s.updateTimeConstants();
            s.engaged = engaged;
            s.clearState();
            s.inputGlide.snap (inputGain);
            s.ceilingGlide = ceilingGlide;
            inputMoveFrom = from;
            inputMovePosition = 0;
        }
    }
    if (spareFits && inputMovePosition >= 0)
    {
        const int preparedBlock = (int) std::max<juce::uint32> (preparedSpec.maximumBlockSize, 1);
        for (int start = 0; start < numSamples; start += preparedBlock)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           std::min (preparedBlock, numSamples - start));
            if (inputMovePosition >= 0)
                processInputMove (view);
            else
                processSteady (view);
        }
        return;
    }

    // Digital silence at rest (see noteSilentBlock): the stages would change nothing but the ring
    // positions, and the output is +0.
    const int numChannels = buffer.getNumChannels();
    bool silent = buffer.hasBeenCleared();
    if (! silent)
    {
        uint32_t bits = 0;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                uint32_t b;
                std::memcpy (&b, x + i, sizeof (b));
                bits |= b;
            }
        }
        silent = bits == 0;
    }
    if (silent && atRest && inputMovePosition < 0 && skipAtRest)
    {
        uint32_t now[restWords];
        packRestState (now);
        if (std::memcmp (now + restFixedWord, restSnapshot + restFixedWord, sizeof (now) - restFixedWord * sizeof (uint32_t)) == 0)
        {
            // A release hold that counted through the silent blocks before rest counts on, and the slow
            // followers that fell through them fall on.
            for (int ch = 0; ch < 2; ++ch)
                if (restSnapshot[ch] != 0)
                    releaseHold[ch] = (int) std::min<int64_t> ((int64_t) releaseHold[ch] + numSamples, maxReleaseHold);
            bool falling[restFollowers] {};
            bool anyFalling = false;
            for (int k = 0; k < restFollowers; ++k)
                anyFalling |= falling[k] = restSnapshot[2 + k] != 0;
            if (anyFalling)
                fallSilentFollowers (*this, falling, numSamples, numChannels);
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), numSamples);
            return;
        }
    }
    atRest = false;
    processSteady (buffer);
    if (silent && inputMovePosition < 0)
        noteSilentBlock (buffer);
    else
        restStableSamples = 0;
}

int LimiterCore::packRestState (uint32_t* out) const noexcept
{
    int n = 0;
    const auto put = [&] (const auto& value)
    {
        static_assert (sizeof (value) % sizeof (uint32_t) == 0);
        constexpr int words = (int) (sizeof (value) / sizeof (uint32_t));
        if (n + words <= restWords)
            std::memcpy (out + n, &value, sizeof (value));
        n += words;
    };
    // The release hold counters first (words 0 and 1): they count on through silence (see noteSilentBlock).
    static_assert (sizeof (releaseHold) == 2 * sizeof (uint32_t));
    put (releaseHold);
    // The slow followers next (words 2 to 5): they fall on through silence (see fallThroughSilence).
    put (openEnv); put (lowGuard); put (lowEnv); put (fullEnv);
    static_assert (restFixedWord == 6);
    // Parameters, time constants and glides.
    put (mode); put (inputGain); put (ceilingDb); put (ceilingGain); put (releaseMs); put (link);
    put (stereoRelease); put (impact); put (impactAmount); put (ispFactorExp); put ((int) ispRebuildPending);
    put ((int) engaged); put ((int) governorEnabled); put (sampleRate); put (lookaheadSamples); put (longDelaySamples);
    put (kRelease); put (cRelFull); put (cRelQuarter);
    for (const auto* g : { &inputGlide, &ceilingGlide })
    {
        put (g->current); put (g->target); put (g->step); put (g->left); put ((int) g->primed);
    }
    // Published values and the carried detector, gain and filter states.
    put (grDb); put (grTotalDb); put (effectiveLink); put (clipAllowance); put (engageGain); put (fadeStart);
    put (governorGain); put (lowMonoLp); put (peakFast); put (avg4);
    put (riseSm); put (bandRatio); put (gainA); put (gainB); put (boxFastGain);
    put (gainSmooth); put (satResidueLp); put (clipPrev); put (pressureSat); put (imageDepthState); put (outSmoothA);
    put (outSmoothB); put (phaseRotState); put (satHpcState); put (lcrState); put (spanSum);
    for (const auto& set : splitSection)
        for (const auto& section : set)
        {
            put (section.z1); put (section.z2);
        }
    // The sliding-minimum queues, relative to the sample count.
    for (int ch = 0; ch < 2; ++ch)
    {
        const int64_t longCount = longDequeTail[ch] - longDequeHead[ch];
        const int64_t gainCount = gainDequeTail[ch] - gainDequeHead[ch];
        put (longCount); put (gainCount);
        put (longCount > 0 ? sampleCount - longDeque[ch][longDequeHead[ch] & longRingMask] : (int64_t) 0);
        put (longCount > 0 ? sampleCount - longDeque[ch][(longDequeTail[ch] - 1) & longRingMask] : (int64_t) 0);
        put (gainCount > 0 ? sampleCount - gainDeque[ch][gainDequeHead[ch] & ringMask] : (int64_t) 0);
        put (gainCount > 0 ? sampleCount - gainDeque[ch][(gainDequeTail[ch] - 1) & ringMask] : (int64_t) 0);
    }
    jassert (n <= restWords);
    for (int i = n; i < restWords; ++i)
        out[i] = 0;
    return n;
}

bool LimiterCore::restRingsUniform() const noexcept
{
    const auto uniform = [] (const float* ring, int size)
    {
        uint32_t first, diff = 0;
        std::memcpy (&first, ring, sizeof (first));
        for (int i = 1; i < size; ++i)
        {
            uint32_t b;
            std::memcpy (&b, ring + i, sizeof (b));
            diff |= b ^ first;
        }
        return diff == 0;
    };
    bool ok = true;
    for (int ch = 0; ch < 4; ++ch)
        ok = ok && uniform (lookaheadRing[ch], ringSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        ok = ok && uniform (channelPeakRing[ch], ringSize) && uniform (channelIspRing[ch], ringSize)
             && uniform (gainRing[ch], ringSize) && uniform (longRing[ch], longRingSize)
             && uniform (releaseRing[ch], ringSize) && uniform (contactDelayRing[ch], contactRingSize)
             && uniform (governorRing[ch], governorRingSize);
        for (int st = 0; st < 3; ++st)
            ok = ok && uniform (spanRing[st][ch], std::max (1, spanLength)); // the slots in use
    }
    ok = ok && uniform (peakRing, ringSize) && uniform (rawPeakRing, ringSize)
         && uniform (governorPeakRing, governorRingSize) && uniform (engageRing, governorRingSize);
    if (! grInputLevel.empty())
        ok = ok && uniform (grInputLevel.data(), (int) grInputLevel.size());
    ok = ok && (os2x == nullptr || os2x->stateIsZero()) && (ispOversampler == nullptr || ispOversampler->stateIsZero());
    return ok;
}

// After a silent block that ran the stages: the block counts toward rest when it left every carried
// value as the silent block before it did. Rest begins once that has held for longer than any ring
// reaches back, the rings each hold one value, the oversamplers are empty and the output is +0.
void LimiterCore::noteSilentBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto& sw = limiterSwitches();
    uint32_t now[restWords];
    const int words = packRestState (now);
    if (words > restWords || sw.gateDump || sw.nanDbg)
    {
        restStableSamples = 0;
        return;
    }
    // Words 0 and 1 are the release hold counters: each stood still or counted once per sample (up to
    // its limit) through the block. The slow followers each stood still or fell as silence makes them
    // fall; everything else is unchanged.
    const int n = buffer.getNumSamples();
    bool same = std::memcmp (now + restFixedWord, restSnapshot + restFixedWord, sizeof (now) - restFixedWord * sizeof (uint32_t)) == 0;
    bool counting[2] {};
    for (int ch = 0; ch < 2; ++ch)
    {
        const int64_t before = (int32_t) restSnapshot[ch], after = (int32_t) now[ch];
        counting[ch] = after != before;
        same = same && (after == before || (before > 0 && after == std::min<int64_t> (before + n, maxReleaseHold)));
    }
    bool falling[restFollowers] {};
    if (same)
    {
        float expected[restFollowers];
        std::memcpy (expected, restSnapshot + 2, sizeof (expected));
        const bool all[restFollowers] { true, true, true, true };
        fallThroughSilenceOf (*this, expected, all, n, buffer.getNumChannels());
        for (int k = 0; k < restFollowers; ++k)
        {
            falling[k] = now[2 + k] != restSnapshot[2 + k];
            uint32_t e;
            std::memcpy (&e, expected + k, sizeof (e));
            same = same && (! falling[k] || now[2 + k] == e);
        }
    }
    std::memcpy (restSnapshot, now, sizeof (now));
    if (! same)
    {
        restStableSamples = 0;
        return;
    }
    restStableSamples += n;
    if (restStableSamples < restSettleSamples)
        return;
    uint32_t bits = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* y = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            uint32_t b;
            std::memcpy (&b, y + i, sizeof (b));
            bits |= b;
        }
    }
    atRest = bits == 0 && restRingsUniform();
    if (atRest)
    {
        for (int ch = 0; ch < 2; ++ch)
            restSnapshot[ch] = counting[ch] ? 1u : 0u; // whether the hold counts on at rest
        for (int k = 0; k < restFollowers; ++k)
            restSnapshot[2 + k] = falling[k] ? 1u : 0u; // whether the follower falls on at rest
    }
}

// One piece (at most the prepared block) of a cross-faded input gain move: this core at the gain it had
// before the move, the spare at the record's, mixed.
void LimiterCore::processInputMove (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    auto& s = *spare;
    juce::AudioBuffer<float> incoming (spareBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (buffer.hasBeenCleared())
            incoming.clear (ch, 0, numSamples);
        else
            incoming.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }

    // The spare follows the record (a newer input gain glides in it, as in any core).
    if (s.releaseMs != releaseMs)
    {
        s.releaseMs = releaseMs;
        s.updateTimeConstants();
    }
    if (ispRebuildPending || s.ispFactorExp != ispFactorExp)
    {
        s.ispFactorExp = ispFactorExp;
        s.ispRebuildPending = true;
    }
    s.mode = mode;
    s.inputGain = inputGain;
    s.ceilingDb = ceilingDb;
    s.ceilingGain = ceilingGain;
    s.link = link;
    s.stereoRelease = stereoRelease;
    s.impact = impact;
    s.impactAmount = impactAmount;
    s.engaged = engaged;

    const float target = inputGain;
    inputGain = inputMoveFrom;
    processSteady (buffer);
    inputGain = target;
    s.processSteady (incoming);

    const int position = inputMovePosition;
    const auto weightAt = [this] (int p) {
        return std::min (1.0f, std::max (0.0f, (float) (p - inputMoveWait) / (float) inputMoveFade));
    };
    if (position + numSamples > inputMoveWait)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = buffer.getWritePointer (ch);
            const float* in = incoming.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                out[i] += (in[i] - out[i]) * weightAt (position + i + 1);
        }
    const float w = weightAt (position + numSamples);
    grDb += (s.grDb - grDb) * w;
    grTotalDb += (s.grTotalDb - grTotalDb) * w;
    inputMovePosition = position + numSamples;
    if (inputMovePosition >= inputMoveWait + inputMoveFade)
    {
        // The spare now plays alone: its state becomes this core's.
        swapState (s);
        inputMovePosition = -1;
    }
}

void LimiterCore::processSteady (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const float ceilingTarget = ceilingGain;
    ceilingGlide.setTarget (ceilingTarget);
    const bool ceilingMoves = ceilingGlide.moving();
    const int preparedBlock = (int) std::max<juce::uint32> (preparedSpec.maximumBlockSize, 1);
    // A moving ceiling is limited in pieces of 4 samples: every stage reads the ceiling once per piece,
    // and the step from one piece to the next must stay far below a click (16-sample pieces left
    // about -45 dBFS on a 12 dB move).
    constexpr int movingCeilingPiece = 4;
    const int maxBlock = ceilingMoves ? std::min (movingCeilingPiece, preparedBlock) : preparedBlock;
    if (numSamples <= maxBlock && ! ceilingMoves)
    {
        processChunk (buffer);
        return;
    }

    // A block longer than prepared is limited in prepared-size pieces; grDb is their mean.
    double grSum = 0.0;
    float grDeepest = 0.0f;
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        if (ceilingMoves)
        {
            for (int i = 0; i < n; ++i)
                ceilingGain = ceilingGlide.next();
        }
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processChunk (view);
        grSum += (double) grDb * n;
        grDeepest = std::min (grDeepest, grTotalDb);
    }
    ceilingGain = ceilingTarget;
    grDb = (float) (grSum / numSamples);
    grTotalDb = grDeepest;
}

void LimiterCore::computeBlockShape (BlockShape& s) const noexcept
{
    s.modeIndex = std::min (4, std::max (0, mode));
    const int m = s.modeIndex;
    const float amount = impactAmount;
    s.impactPos = std::max (0.0f, std::min (1.0f, impact));
    s.impactNeg = std::max (0.0f, std::min (1.0f, -impact));

    // 1. Attack.
    static constexpr float attackImpact[5] = { 0.06f, 0.14f, 0.04f, 0.14f, 0.10f };
    s.envAttackMs = 5.8f;
    if (s.impactPos > 1.0e-4f || s.impactNeg > 1.0e-4f)
        s.envAttackMs = std::min (9.5f, std::max (3.2f, 5.8f * (1.0f + attackImpact[m] * s.impactPos + 0.1f * s.impactNeg)));
    s.envAttackCoef = std::exp (-1.0f / (s.envAttackMs * 0.001f * sampleRate));

    // 2.
    s.shapeW0 = 1.0f + 0.01f * s.impactPos;
    s.stereoReleaseMix = 0.6f * stereoRelease;
    s.cleanMode = m == 4;
    s.standardShape = m == 1;

    // 4. Saturation shaping (STANDARD).
    s.satAmount = s.satLinear = s.satCubic = s.satQuintic = 0.0f;
    if (m == 1)
    {
        s.satAmount = amount < 0.5f ? 0.2f + 0.4f * (0.5f - amount) : 0.2f;
        s.satLinear = std::max (0.0f, 0.6f * (0.5f - amount));
        s.satCubic = amount <= 0.5f ? 0.5f * amount : 0.25f + 0.2f * (amount - 0.5f);
        s.satQuintic = 0.3f * std::max (0.0f, 2.0f * (amount - 0.5f));
    }
    s.satAsymFloor = 0.85f - 0.7f * amount;

    // 5. Peak window width and image depth.
    if (m == 4)
        s.peakWindowScale = 1.45f;
    else if (m == 1)
        s.peakWindowScale = 1.388f + 2.424f * std::max (0.0f, 0.5f - amount);
    else
        s.peakWindowScale = 1.35f;
    s.effectiveWindow = std::min (peakWindowLen, std::max (8, (int) ((float) peakWindowLen * s.peakWindowScale / 1.8f)));
    s.imageDepth = m == 0 ? amount : 0.0f;

    // 6. SMOOTH, and the band-extension reduction.
    const auto& sw = limiterSwitches();
    s.smoothLiftDb = 0.0f;
    s.smoothDuckGain = 1.0f;
    if (m == 3)
    {
        s.smoothLiftDb = sw.bextDb > 0.0f ? sw.bextDb : 5.0f * std::max (0.0f, 2.0f * (amount - 0.5f));
        if (amount < 0.5f)
            s.smoothDuckGain = std::pow (10.0f, -4.0f * 2.0f * (0.5f - amount) / 20.0f);
    }
    else if (sw.bextDb > 0.0f && sw.bgate == 0)
    {
        s.smoothLiftDb = sw.bextDb;
    }

    // 7. Long minimum window, kept within its ring.
    {
        const float t = m == 2 ? 20.0f * amount + 14.0f : sw.winEffMs;
        s.longWindowSamples = std::max (lookaheadSamples, (int) (t * 0.001f * sampleRate));
        if (sw.span5 > 0.0)
            s.longWindowSamples = std::max (8, 3 * spanLength);
        s.longWindowSamples = std::min (s.longWindowSamples, sw.limOldWin ? ringSize - 1 : longRingSize - 1);
    }
}

void LimiterCore::processChunk (juce::AudioBuffer<float>& buffer)
{
    // 1.
    const int channelCount = std::min (buffer.getNumChannels(), 2);
    const int blockSize = buffer.getNumSamples();
    const bool inputClear = buffer.hasBeenCleared();
    if (inputClear)
    {
        // A buffer flagged clear need not hold zeros: make it silence before any stage reads it.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), blockSize);
    }

    // 2. Link remap.
    if (link < 0.999f)
    {
        static constexpr float px[5] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
        static constexpr float py[5] = { 0.0f, 0.265f, 0.40f, 0.67f, 1.0f };
        const float l = std::max (0.0f, link);
        int seg = 1;
        while (seg < 4 && px[seg] < l)
            ++seg;
        effectiveLink = py[seg - 1] + (py[seg] - py[seg - 1]) * (l - px[seg - 1]) / (px[seg] - px[seg - 1]);
    }
    else
    {
        effectiveLink = link;
    }

    // 3. Dry copy.
    for (int ch = 0; ch < channelCount; ++ch)
    {
        if (inputClear)
            dryBuffer.clear (ch, 0, blockSize);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);
    }

    BlockShape shape;
    computeBlockShape (shape);

    const auto& sw = limiterSwitches();

    // 4. Image width (mode 0, stereo).
    if (shape.modeIndex == 0 && channelCount == 2 && ! sw.imagLcr && ! sw.imagDepth)
    {
        const float u = impactAmount - 0.5f;
        if (u != 0.0f && ! inputClear)
        {
            const float s = std::pow (10.0f, u * (u >= 0.0f ? 4.0f : 3.0f) / 20.0f);
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            for (int i = 0; i < blockSize; ++i)
            {
                const float mid = (l[i] + r[i]) * 0.5f;
                const float side = s * (l[i] - r[i]) * 0.5f;
                l[i] = mid + side;
                r[i] = mid - side;
            }
        }
    }

    // 5. Oversampler rebuild.
    if (ispRebuildPending && prepared)
        prepareOversampling (preparedSpec);

    // 6. Input gain (every channel).
    applyGainStage (inputGlide, inputGain, buffer, 1.0e-6f);

    // 7. Phase rotation and inflation.
    if (sw.phRot > 0 && ! buffer.hasBeenCleared())
    {
        const float a = phaseRotCoef;
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            for (int sec = 0; sec < sw.phRot; ++sec)
            {
                float st = phaseRotState[sec][ch];
                for (int i = 0; i < blockSize; ++i)
                {
                    const float v = x[i] - a * st;
                    x[i] = a * v + st;
                    st = v;
                }
                phaseRotState[sec][ch] = st;
            }
        }
    }
    if (sw.infl > 1.0e-4f && ! buffer.hasBeenCleared())
    {
        const float a = sw.infl;
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = std::max (-1.2f, std::min (1.2f, x[i]));
                x[i] = (1.0f + 0.5f * a) * v - 0.5f * a * v * v * v;
            }
        }
    }

    recordInputLevel (buffer, channelCount, blockSize);

    // 8. Inter-sample peaks of the block.
    detectIsp (buffer, channelCount, blockSize, shape);

    // 9. (block shape, computed above) and the block's engage start.
    {
        const float amount = impactAmount;
        float c = 0.26f;
        if (shape.modeIndex == 2)
            c = std::min (0.7f, std::max (0.0f, (amount - 0.5f) * 0.44f + 0.44f));
        else if (shape.modeIndex == 1)
            c = std::min (0.58f, std::max (0.0f, (amount - 0.5f) * 0.64f + 0.26f));
        clipAllowance = std::pow (std::pow (10.0f, (0.6f + 2.2f * c) / 20.0f), limiterSwitches().allowScale);
    }
    fadeStart = engageGain;

    // 10.
    sampleLoop (buffer, channelCount, blockSize, shape);

    // 11. Contact stage.
    if (sw.nanDbg)
        reportNonFinite (buffer, channelCount, blockSize, true);
    if (os2x != nullptr && ! sw.noClip)
        contactStage (buffer, channelCount, blockSize, shape);
    else
        plainKnee (buffer, channelCount, blockSize);
    if (sw.nanDbg)
        reportNonFinite (buffer, channelCount, blockSize, false);

    // 12. Gain reduction of the block.
    grDb = (engageGain > 1.0e-4f && blockSize > 0) ? (float) (shape.grSum / blockSize) : 0.0f;

    // 13. True-peak governor.
    if (governorEnabled)
        governorStage (buffer, channelCount, blockSize);
    grTotalDb = totalReductionDb (buffer, channelCount, blockSize);

    if (sw.gateDump)
        gateDumpBlock (blockSize);
}

void LimiterCore::recordInputLevel (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const int size = (int) grInputLevel.size();
    if (size == 0)
        return;
    const int mask = size - 1;
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getReadPointer (channelCount > 1 ? 1 : 0);
    // In at most two contiguous runs of the ring.
    for (int done = 0, pos = grInputPos & mask; done < blockSize; pos = 0)
    {
        const int len = std::min (blockSize - done, size - pos);
        float* dst = grInputLevel.data() + pos;
        for (int i = 0; i < len; ++i)
            dst[i] = std::max (std::abs (l[done + i]), std::abs (r[done + i]));
        done += len;
    }
}

float LimiterCore::totalReductionDb (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const int size = (int) grInputLevel.size();
    if (size == 0)
        return 0.0f;
    const int mask = size - 1;
    const int start = grInputPos - getLatencySamples();
    grInputPos = (grInputPos + blockSize) & mask;
    if (! (engageGain > 1.0e-4f) || blockSize <= 0)
        return 0.0f;

    // Peak of the output against the peak of the input it came from, over the block.
    float inPeak = 0.0f;
    for (int done = 0, pos = start & mask; done < blockSize; pos = 0)
    {
        const int len = std::min (blockSize - done, size - pos);
        inPeak = std::max (inPeak, juce::FloatVectorOperations::findMaximum (grInputLevel.data() + pos, len));
        done += len;
    }
    float outPeak = 0.0f;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), blockSize);
        outPeak = std::max ({ outPeak, -range.getStart(), range.getEnd() });
    }
    // Material well under the ceiling is never reduced. The 2x contact stage also delays the signal by
    // a fraction of a sample, which alone moves the sample peaks of bright material by up to about
    // half a dB: a smaller difference counts only while the envelope reduces.
    float reduction = 0.0f;
    if (inPeak > 0.5f * ceilingGain && std::isfinite (inPeak) && std::isfinite (outPeak))
    {
        const float ratioDb = outPeak > 0.0f ? std::max (-100.0f, std::min (0.0f, 20.0f * std::log10 (outPeak / inPeak))) : -100.0f;
        if (ratioDb < -0.5f || grDb < 0.0f)
            reduction = ratioDb;
    }
    // The envelope may hold reduction over a quiet stretch; that counts too.
    return std::min (reduction, grDb);
}

void LimiterCore::reportNonFinite (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, bool beforeContact) const
{
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < blockSize; ++i)
        {
            if (! std::isfinite (x[i]))
            {
                if (beforeContact)
                {
                    std::cout << "[NANDBG] PRE-CONTACT nonfinite  mode=" << mode << " byp=" << engageGain
                              << " q=" << (os2x != nullptr ? 1 : 0) << std::endl;
                    return; // once per block
                }
                std::cout << "[NANDBG] POST-CONTACT nonfinite at i=" << i << " mode=" << mode << " byp=" << engageGain
                          << " fadeStart=" << fadeStart << std::endl;
                break;
            }
        }
    }
}

void LimiterCore::gateDumpBlock (int blockSize)
{
    auto& g = gateDump();
    const double dt = (double) blockSize / sampleRate;
    if (g.lastEngage <= 0.1f && engageGain > 0.1f)
        g.sinceEngage = 0.0;
    g.lastEngage = engageGain;
    const float target = std::min (gainB[0], gainB[1]);
    if (target > g.gainFloor)
        g.gainFloor = target;
    else
    {
        const double tau = g.sinceEngage < 0.6 ? 0.06 : 1.2;
        g.gainFloor += (target - g.gainFloor) * (float) (1.0 - std::exp (-dt / tau));
    }
    g.sinceEngage += dt;
    g.accumulatedSamples += blockSize;
    g.blocks += 1;
    if (g.accumulatedSamples >= 0.5 * sampleRate)
    {
        const double gate = g.blocks > 0 ? g.gateSum / g.blocks : 0.0;
        const juce::String line = "[GATE] t=" + juce::String ((double) sampleCount / sampleRate, 1)
                                  + " gate=" + juce::String (gate, 2) + " pc=" + juce::String (0.0, 2)
                                  + " hi=" + juce::String (0.0, 3) + " sd=" + juce::String (1.0 - g.gainFloor, 2)
                                  + " lo=" + juce::String (0.0, 2) + " md=" + juce::String (0.0, 2);
        std::cout << line.toStdString() << std::endl;
        g.accumulatedSamples = 0.0;
        g.gateSum = 0.0;
        g.blocks = 0;
    }
}


//==================================================================================================
// Inter-sample peaks of the block, measured on an oversampled copy (never brought back down).
void LimiterCore::detectIsp (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    s.ispAvailable = false;
    if (ispOversampler == nullptr || ispFactorExp <= 0)
        return;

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
    const int factor = (int) (up.getNumSamples() / (size_t) blockSize);
    const int upLen = (int) up.getNumSamples();

    const float* u0 = up.getChannelPointer (0);
    const float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;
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
    return detectSampleAt (x0, x1, channelCount, isp, sampleCount);
}

LimiterCore::Detection LimiterCore::detectSampleAt (float x0, float x1, int channelCount, const float* isp, int64_t position) noexcept
{
    Detection det;
    const bool stereo = channelCount == 2;
    const bool smoothMode = mode == 3;
    const auto& sw = limiterSwitches();
    const float discount = sw.ispDiscount;
    float lowWeight = sw.wlo;
    float highWeight = 1.0f;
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
    const bool bandPath = stereo && link < 0.999f && ! sw.stLinkOff;
    const float lk = bandPath ? effectiveLink : link;
    det.bandPath = bandPath;

    const float detectFloor = std::max (0.76f, lowGuard);
    float* channelPeak = det.channelPeak;
    float* bandLevel = det.bandLevel;
    float* hiLevel = det.hiLevel;
    float* smoothLevel = det.smoothLevel;
    channelPeak[0] = ax[0];
    channelPeak[1] = ax[1];

    const float m = stereo ? (x[0] + x[1]) * 0.5f : x[0];
    {
        auto* sec = splitSection[0];
        if (smoothMode)
            det.smoothLevelMono = std::abs (sec[9].run (sec[8].run (m, 0), 0));
        const float low = sec[1].run (sec[0].run (m, 0), 0);
        const float hi = sec[3].run (sec[2].run (m, 0), 0);
        const float mid = sec[5].run (sec[4].run (hi, 0), 0);
        const float high = sec[7].run (sec[6].run (hi, 0), 0);
        const float aLow = std::abs (low), aHi = std::abs (hi), aMid = std::abs (mid), aHigh = std::abs (high);
        bandRatio[0] += ratioK * (aLow / (aLow + aHi + 1.0e-9f) - bandRatio[0]);
        bandRatio[1] += ratioK * (aHigh / (aHigh + aMid + 1.0e-9f) - bandRatio[1]);
        const float b = std::max ({ aMid, 0.44f * std::abs (m), lowWeight * aLow, highWeight * std::max (aHi, aHigh) });
        bandLevel[0] = bandLevel[1] = b;
        det.hiLevelMono = aHi;
        hiLevel[0] = hiLevel[1] = aHi;
        smoothLevel[0] = smoothLevel[1] = det.smoothLevelMono;
    }
    if (bandPath)
    {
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
        const float a = (g < p && discount < 1.0f) ? g + discount * (p - g) : p;
        rawPeakRing[idx] = std::max (p, g);
        for (int ch = 0; ch < channelCount && ch < 2; ++ch)
        {
            const float own = isp[1 + ch];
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
        lowMonoLp[0] += (a - lowMonoLp[0]) * coefLp130;
        lowMonoLp[1] += (lowMonoLp[0] - lowMonoLp[1]) * coefLp130;
        const float s2 = std::abs (lowMonoLp[1]);
        const float aa = std::abs (a);
        lowEnv = s2 > lowEnv ? s2 : lowEnv * coef60ms + (1.0f - coef60ms) * s2;
        fullEnv = aa > fullEnv ? aa : fullEnv * coef60ms + (1.0f - coef60ms) * aa;
        const float lowShare = lowEnv / (fullEnv + 1.0e-6f);
        const float target = clamp01 ((lowShare - 0.5f) * 4.0f);
        lowGuard += (target - lowGuard) * (target > lowGuard ? k250ms[1] : k250ms[0]);
    }

    // Transient measure.
    const float lp = det.linkedPeak;
    peakFast = lp > peakFast ? lp : peakFast + (lp - peakFast) * k1_2ms;
    avg4 += (lp - avg4) * k4ms;
    {
        const float rr = clamp01 ((peakFast - avg4) / (0.5f * avg4 + 1.0e-4f));
        riseSm = rr > riseSm ? rr : riseSm + (rr - riseSm) * k10ms;
    }
    return det;
}

namespace
{
using Lanes4 = float __attribute__ ((vector_size (16)));
using LaneMask = int __attribute__ ((vector_size (16)));

inline Lanes4 laneAbs (Lanes4 v) noexcept { return (Lanes4) ((LaneMask) v & 0x7fffffff); }

// a < b ? x : y as a lane select: a comparison of signal values that goes either way from one
// sample to the next then costs no mispredicted branch.
__attribute__ ((always_inline)) inline float selectLess (float a, float b, float x, float y) noexcept
{
    const Lanes4 r = Lanes4 { a } < Lanes4 { b } ? Lanes4 { x } : Lanes4 { y };
    return r[0];
}

// Four biquads (or fewer, the rest passing their input through) run side by side, each lane doing
// exactly LimiterCore::Biquad::run.
struct BiquadLanes
{
    Lanes4 b0 { 1.0f, 1.0f, 1.0f, 1.0f }, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};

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

    void put (int lane, LimiterCore::Biquad& q, int slot) const noexcept
    {
        q.z1[slot] = z1[lane];
        q.z2[slot] = z2[lane];
    }

    __attribute__ ((always_inline)) inline Lanes4 run (Lanes4 x) noexcept
    {
        const Lanes4 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace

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
    const bool withIsp = isp != nullptr && isp[0] != nullptr;
    const bool stLinkOld = sw.stLinkOld;
    const int ringChannels = std::min (channelCount, 2);

    // The mono split in stages of two (three with the smoothing pair): low and hi from m, then mid
    // and high from hi. The band path's channel splits likewise, both channels in one set of lanes.
    auto* mono = splitSection[0];
    auto* chan = splitSection[1];
    BiquadLanes m1, m2, m3, m4, c1, c2, c3, c4, s1, s2;
    m1.set (0, mono[0], 0); m1.set (1, mono[2], 0); m1.set (2, mono[8], 0);
    m2.set (0, mono[1], 0); m2.set (1, mono[3], 0); m2.set (2, mono[9], 0);
    m3.set (0, mono[4], 0); m3.set (1, mono[6], 0);
    m4.set (0, mono[5], 0); m4.set (1, mono[7], 0);
    if (bandPath)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            c1.set (2 * ch, chan[0], ch); c1.set (2 * ch + 1, chan[2], ch);
            c2.set (2 * ch, chan[1], ch); c2.set (2 * ch + 1, chan[3], ch);
            c3.set (2 * ch, chan[4], ch); c3.set (2 * ch + 1, chan[6], ch);
            c4.set (2 * ch, chan[5], ch); c4.set (2 * ch + 1, chan[7], ch);
            s1.set (ch, chan[8], ch);
            s2.set (ch, chan[9], ch);
        }
    }

    float ratio0 = bandRatio[0], ratio1 = bandRatio[1];
    float lp0 = lowMonoLp[0], lp1 = lowMonoLp[1], lowEnvNow = lowEnv, fullEnvNow = fullEnv, guard = lowGuard;
    float fast = peakFast, average = avg4, rise = riseSm;
    const float kLp130 = coefLp130, k60 = coef60ms, k250Fall = k250ms[0], k250Rise = k250ms[1];
    const float kFast = k1_2ms, kAvg = k4ms, kRise = k10ms;

    // The loop in one version per combination of the paths fixed for the run, so that each keeps
    // only the states it runs (and no tests of the paths) in the loop.
    const auto runSamples = [&] (auto bandC, auto smoothC, auto ispC) __attribute__ ((always_inline))
    {
        constexpr bool kBand = decltype (bandC)::value;
        constexpr bool kSmooth = decltype (smoothC)::value;
        constexpr bool kIsp = decltype (ispC)::value;
        for (int n = 0; n < count; ++n)
        {
            DetectedSample& rec = records[n];
            Detection& det = rec.det;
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
            fast = selectLess (fast, lp, lp, fast + (lp - fast) * kFast);
            average += (lp - average) * kAvg;
            {
                const float rr = clamp01 ((fast - average) / (0.5f * average + 1.0e-4f));
                rise = rr > rise ? rr : rise + (rr - rise) * kRise;
            }

            rec.bandRatio[0] = ratio0;
            rec.bandRatio[1] = ratio1;
            rec.lowGuard = guard;
            rec.riseSm = rise;
        }

    };
    using Yes = std::true_type;
    using No = std::false_type;
    const auto withPaths = [&] (auto bandC)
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
    if (smoothMode)
    {
        m1.put (2, mono[8], 0);
        m2.put (2, mono[9], 0);
    }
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

// The deepest windowed reduction any local peak of 'ring' within +-window of 'centre' asks for.
float LimiterCore::windowPass (const float* ring, int64_t centre, int window, float gain, float threshold) const noexcept
{
    const float rangeMax = gain > 0.0f ? ringRangeMax (ring, centre - window, 2 * window + 1) : 0.0f;
    return windowPassFrom (ring, centre, window, gain, threshold, rangeMax);
}

float LimiterCore::windowPassFrom (const float* ring, int64_t centre, int window, float gain, float threshold,
                                   float rangeMax) const noexcept
{
    float o = 0.0f;
    if (gain > 0.0f && ! (rangeMax * gain > threshold))
        return o;
    const int n = peakWindowLen;
    const int shape = limiterSwitches().pkShape;
    for (int k = -window; k <= window; ++k)
    {
        const int64_t idx = centre + k;
        const float v = ring[idx & ringMask];
        if (v * gain > threshold && v >= ring[(idx - 1) & ringMask] && v >= ring[(idx + 1) & ringMask])
        {
            const int j = std::min (std::abs (k) * n / window, 511);
            // Shape 2 softens the side of each dip before its peak, shape 3 the side after it.
            const bool gauss = (shape == 2 && k > 0) || (shape == 3 && k < 0);
            o = std::max (o, (1.0f - threshold / (v * gain)) * (gauss ? peakGauss[j] : peakWindow[j]));
        }
    }
    return o;
}

void LimiterCore::sampleLoop (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    const auto& sw = limiterSwitches();
    const float sr = sampleRate;
    const int modeIndex = s.modeIndex;
    const bool stereo = channelCount == 2;
    const float amount = impactAmount;
    const float cg = ceilingGain;

    // Per-block constants of the detector, envelope and peak window.
    const float openRiseC = std::exp (-1.0f / (0.005f * sr));
    const float openRiseStep = 1.0f - openRiseC, openFallStep = openFallStepFor (sw, sr);
    const float headroom = sw.baseLiftSet ? sw.baseLift : (s.cleanMode ? 1.1220185f : 1.4125375f);
    const float attackC = modeIndex == 2 ? std::exp (-1.0f / ((2.0f + 16.0f * amount) * 0.001f * sr))
                                         : std::max (c4ms, s.envAttackCoef);
    const float liftWeight = modeIndex == 1 ? std::max (0.0f, 2.0f * amount - 1.0f)
                           : modeIndex == 2 ? 0.9f * amount : 0.0f;
    const float holdScale = 1.0f / (sw.relPhMs * releaseRatio * 0.001f * sr);
    const int longWindow = std::max (1, std::min (s.longWindowSamples, longRingSize - 1));
    const float smoothLiftGain = std::pow (10.0f, -s.smoothLiftDb / 20.0f);
    const bool smoothMode = modeIndex == 3;
    const bool bandExtension = s.smoothLiftDb > 0.0f;
    const float fastK = 1.0f - std::exp (-1.0f / (sw.fastMs * 0.001f * sr));

    const float engageTarget = engaged ? 1.0f : 0.0f;
    const float engageStep = 1.0f / std::max (0.02f * sr, 1.0f);

    const int window = std::max (1, s.effectiveWindow);
    const float windowT = cg * sw.pkWinC;
    const float residualT = windowT * (s.cleanMode ? 0.99195f : 0.99426f);
    const int residualSpan = std::max (1, std::min (std::max (8, window / 8), lookaheadSamples - 1));
    const bool imageSwitch = modeIndex == 0 && stereo && (sw.imagLcr || sw.imagDepth);
    const bool imageBlend = modeIndex == 0 && s.imageDepth > 0.001f && stereo && ! imageSwitch;

    float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (stereo ? 1 : 0) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (stereo ? 1 : 0) };

    // Which window maxima the peak window needs (the band path is fixed for the block).
    const bool blockBandPath = stereo && link < 0.999f && ! sw.stLinkOff;
    const bool channelWindows = imageBlend || (blockBandPath && ! imageSwitch);
    const bool channelResiduals = blockBandPath && ! imageSwitch && ! imageBlend;
    // The longest run whose detector ring writes reach no slot one of its samples still reads.
    const int reach = lookaheadSamples + std::max (window, residualSpan) + 2;
    const int runLength = std::max (1, std::min ((int) detected.size(), ringSize - reach));

    const bool plainSwitches = ! sw.ledOpenOld && sw.liftMode == 1 && ! (sw.span5 > 0.0) && ! sw.wMinCap && ! sw.box
                               && ! sw.relOrg && ! sw.unity5 && ! sw.relScaleSet && ! sw.strelOld && ! sw.pkWinOff
                               && ! sw.exOpen;

    // windowPassFrom, its common case (nothing in the window above the threshold) without the call.
    const auto windowReduction = [this] (const float* ring, int64_t centre, int halfWidth, float gain, float threshold,
                                         float rangeMax)
    {
        if (gain > 0.0f && ! (rangeMax * gain > threshold))
            return 0.0f;
        return windowPassFrom (ring, centre, halfWidth, gain, threshold, rangeMax);
    };

    for (int runStart = 0; runStart < blockSize; runStart += runLength)
    {
        const int runEnd = std::min (blockSize, runStart + runLength);
        const int64_t runFirst = sampleCount;

        // Detection of the run: it depends on the input alone.
        {
            const float* isp[3] = { ispPeak.data() + runStart, ispPeakL.data() + runStart, ispPeakR.data() + runStart };
            detectRun (out[0] + runStart, out[1] + runStart, channelCount, s.ispAvailable ? isp : nullptr,
                       runEnd - runStart, runFirst, detected.data());
        }

        // Window maxima of the run's peak-window centres.
        if (! sw.pkWinOff)
        {
            const int count = runEnd - runStart;
            const int64_t c0 = runFirst - lookaheadSamples;
            slidingRingMax (peakRing, c0 - window, count, window, peakWindowMax.data());
            slidingRingMax (rawPeakRing, c0 - residualSpan, count, residualSpan, residualWindowMax.data());
            for (int ch = 0; ch < 2; ++ch)
            {
                if (channelWindows)
                    slidingRingMax (channelPeakRing[ch], c0 - window, count, window, channelWindowMax[ch].data());
                if (channelResiduals)
                    slidingRingMax (channelIspRing[ch], c0 - residualSpan, count, residualSpan, channelResidualMax[ch].data());
            }
        }

        // The two-stage envelope of each channel in locals for the run: every ring store of the loop
        // would otherwise have the members re-read, and each step wait on a store and a reload.
        float envA[2] = { gainA[0], gainA[1] };
        float envB[2] = { gainB[0], gainB[1] };

        // The sample loop in two versions: one for the environment variants all off (the normal
        // case), without their tests, and one for any of them on.
        const auto runSamples = [&] (auto plainC) __attribute__ ((always_inline))
        {
            constexpr bool kPlain = decltype (plainC)::value;
            for (int i = runStart; i < runEnd; ++i)
            {
                const int j = i - runStart;
                const float x[2] = { out[0][i], out[1][i] };

                // Lookahead write.
                const int w = lookaheadWritePos;
                for (int ch = 0; ch < 2; ++ch)
                {
                    lookaheadRing[ch][w] = x[ch];
                    lookaheadRing[2 + ch][w] = dry[ch][i];
                }
                const int r = (w - lookaheadSamples) & ringMask;

                const DetectedSample& detectedNow = detected[(size_t) j];
                const Detection& det = detectedNow.det;
                const float riseSmNow = detectedNow.riseSm, lowGuardNow = detectedNow.lowGuard;
                const float bandRatioNow[2] = { detectedNow.bandRatio[0], detectedNow.bandRatio[1] };
                const bool bandPath = det.bandPath;
                const float lk = bandPath ? effectiveLink : link;
                const float linkAmt = lk * (1.0f - 0.7f * s.imageDepth);
                const float* channelPeak = det.channelPeak;
                const float* bandLevel = det.bandLevel;
                const float* hiLevel = det.hiLevel;
                const float* smoothLevel = det.smoothLevel;
                const float smoothLevelMono = det.smoothLevelMono;
                const float linkedBandLevel = det.linkedBandLevel;
                const float linkedPeak = det.linkedPeak;

                //------------------------------------------------------------------ gain envelope
                const float prevA[2] = { envA[0], envA[1] };
                const float prevB[2] = { envB[0], envB[1] };
                float channelGain[2] = { 1.0f, 1.0f };
                float h = 1.0f;
                // The transient lift, made only once a channel's target asks for a lift (most samples of
                // programme below the threshold need no pow). pow (0, 0.75) and pow (1, 0.75) are exact:
                // the common resting values need no call.
                float riseLift = 0.0f;
                bool riseLiftMade = false;
                const auto transientLift = [&]
                {
                    if (! riseLiftMade)
                    {
                        const float risePow = riseSmNow == 0.0f ? 0.0f : (riseSmNow == 1.0f ? 1.0f : std::pow (riseSmNow, 0.75f));
                        riseLift = risePow * (1.0f - 0.5f * lowGuardNow * (1.0f - riseSmNow));
                        riseLiftMade = true;
                    }
                    return riseLift;
                };

                for (int ch = 0; ch < channelCount; ++ch)
                {
                    if (ch == 0 || (! kPlain && sw.ledOpenOld))
                    {
                        const float o = clamp01 ((bandRatioNow[1] - sw.lopenTh) / sw.lopenTh) * riseSmNow;
                        const float e = openEnv, d = o - e;
                        const float rising = e + d * openRiseStep, falling = e + d * openFallStep;
                        openEnv = e < o ? rising : falling;
                    }
                    const float liftAmount = (! kPlain && sw.liftMode != 1) ? 1.0f : clamp01 (sw.lopenGain * openEnv) * (1.0f - bandRatioNow[0]);
                    const float T = headroom * cg * (1.0f + sw.envLift * liftAmount);

                    float P = channelPeak[ch] + (linkedPeak - channelPeak[ch]) * lk;
                    if (smoothMode && s.smoothDuckGain < 0.9999f)
                        P = std::max (P * s.smoothDuckGain, bandPath ? smoothLevel[ch] : smoothLevelMono);
                    if (bandExtension)
                        P = std::max (P * smoothLiftGain, bandPath ? hiLevel[ch] : det.hiLevelMono);
                    const float D = bandLevel[ch] + (linkedBandLevel - bandLevel[ch]) * linkAmt;

                    const float dg = (D > 1.0e-9f && D > T) ? T / D : 1.0f;
                    float target = dg;
                    if (P > 1.0e-9f && P > s.shapeW0 * T)
                        target = std::min (target, s.shapeW0 * T / P);

                    float lifted = 1.0f;
                    if (target < 1.0f)
                    {
                        lifted = std::min (1.0f, target * (1.0f + (clipAllowance - 1.0f) * (0.3f + 0.7f * liftWeight) * transientLift()));
                        if (modeIndex == 2 && amount > 0.5f)
                            lifted *= 1.0f - 0.48f * (amount - 0.5f) * riseSmNow * clamp01 (8.0f * (1.0f - target));
                    }
                    if (! kPlain && sw.span5 > 0.0)
                    {
                        // Delay the lifted gain so that the box smoother's centre meets the lookahead.
                        releaseRing[ch][sampleCount & ringMask] = lifted;
                        lifted = releaseRing[ch][(sampleCount - spanCompDelay) & ringMask];
                    }

                    // Sliding minimum over the long window (monotonic deque of sample indexes).
                    longRing[ch][sampleCount & longRingMask] = lifted;
                    {
                        int64_t& head = longDequeHead[ch];
                        int64_t& tail = longDequeTail[ch];
                        int64_t* dq = longDeque[ch];
                        while (tail > head && longRing[ch][dq[(tail - 1) & longRingMask] & longRingMask] >= lifted)
                            --tail;
                        dq[tail & longRingMask] = sampleCount;
                        ++tail;
                        while (dq[head & longRingMask] <= sampleCount - longWindow)
                            ++head;
                    }
                    float mn = longRing[ch][longDeque[ch][longDequeHead[ch] & longRingMask] & longRingMask];

                    if (! kPlain && sw.wMinCap)
                    {
                        // Minimum of the unlifted target over the long delay, blended in by the low guard.
                        const int gw = std::max (1, std::min (longDelaySamples, ringSize - 1));
                        gainRing[ch][sampleCount & ringMask] = target;
                        int64_t& head = gainDequeHead[ch];
                        int64_t& tail = gainDequeTail[ch];
                        int64_t* dq = gainDeque[ch];
                        while (tail > head && gainRing[ch][dq[(tail - 1) & ringMask] & ringMask] >= target)
                            --tail;
                        dq[tail & ringMask] = sampleCount;
                        ++tail;
                        while (dq[head & ringMask] <= sampleCount - gw)
                            ++head;
                        const float gmin = gainRing[ch][dq[head & ringMask] & ringMask];
                        mn += (std::min (mn, gmin) - mn) * std::min (sw.wMinCapAmount, lowGuardNow);
                    }

                    // Program-dependent release.
                    releaseHold[ch] = mn < 0.995f * prevB[ch] ? 0 : std::min (releaseHold[ch] + 1, maxReleaseHold);

                    if (! kPlain && sw.box)
                    {
                        // Fast release into three cascaded box averages of spanLength samples.
                        float& bf = boxFastGain[ch];
                        if (mn < bf)
                            bf = mn;
                        else
                        {
                            const float depth = clamp01 ((1.0f - bf) / sw.fastRange);
                            bf += (mn - bf) * (fastK + (kRelease - fastK) * depth);
                        }
                        float v = bf;
                        for (int st = 0; st < 3; ++st)
                        {
                            float& slot = spanRing[st][ch][spanPos[st]];
                            spanSum[st][ch] += (double) v - (double) slot;
                            slot = v;
                            v = (float) (spanSum[st][ch] / (double) spanLength);
                        }
                        envA[ch] = bf;
                        envB[ch] = v;
                    }
                    else
                    {
                        float f;
                        if (! kPlain && sw.relOrg)
                        {
                            const float sv = clamp01 (4.0f * (1.0f - envB[ch]));
                            f = (3.0f - 2.0f * sv) * sv * sv;
                        }
                        else
                        {
                            f = clamp01 ((float) releaseHold[ch] * holdScale);
                        }
                        float relC = cRelQuarter + (cRelFull - cRelQuarter) * f;
                        if (! kPlain && sw.unity5 && envB[ch] > 0.891f && envB[ch] < 0.991f)
                            relC += (c25ms - relC) * (1.0f - bandRatioNow[0]) * clamp01 ((envB[ch] - 0.891f) / 0.1f);
                        if (! kPlain && sw.relScaleSet)
                            relC = clamp01 (1.0f - (1.0f - relC) * sw.relScale);

                        // Attack and release steps both made and the direction picking one: the same
                        // arithmetic, the comparison off the chain from one sample to the next.
                        const float attackStep = 1.0f - attackC, releaseStep = 1.0f - relC;
                        {
                            const float a = envA[ch], d = mn - a;
                            const float attacked = a + d * attackStep, released = a + d * releaseStep;
                            envA[ch] = mn < a ? attacked : released;
                        }
                        {
                            const float b = envB[ch], d = envA[ch] - b;
                            const float attacked = b + d * attackStep, released = b + d * releaseStep;
                            envB[ch] = envA[ch] < b ? attacked : released;
                        }
                    }
                    channelGain[ch] = envB[ch];
                    h = std::min (h, channelGain[ch]);
                }
                if (! kPlain && sw.box)
                    for (int st = 0; st < 3; ++st)
                        spanPos[st] = (spanPos[st] + 1) % std::max (1, spanLength);

                // Stereo release: a releasing channel is held back by the other.
                if (s.stereoReleaseMix > 1.0e-4f && stereo && (! kPlain && sw.strelOld))
                {
                    const float mB = std::min (envB[0], envB[1]);
                    for (int ch = 0; ch < 2; ++ch)
                        envB[ch] += (mB - envB[ch]) * std::min (s.stereoReleaseMix, 1.0f);
                }
                else if (s.stereoReleaseMix > 1.0e-4f && stereo)
                {
                    const float rate = std::min (480.0f * s.stereoReleaseMix * s.stereoReleaseMix / sr, 1.0f);
                    const float mA = std::min (envA[0], envA[1]);
                    const float mB = std::min (envB[0], envB[1]);
                    if (link >= 0.999f)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            envA[ch] += (mA - envA[ch]) * rate;
                            envB[ch] += (mB - envB[ch]) * rate;
                        }
                    }
                    else
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const float wgt = clamp01 (45.0f * (1.0f - prevB[ch]));
                            if (envA[ch] > prevA[ch])
                                envA[ch] += (mA - envA[ch]) * rate * wgt;
                            if (envB[ch] > prevB[ch])
                                envB[ch] += (mB - envB[ch]) * rate * wgt;
                        }
                    }
                }

                // Engage ramp.
                if (engageGain < engageTarget)
                    engageGain = std::min (engageTarget, engageGain + engageStep);
                else if (engageGain > engageTarget)
                    engageGain = std::max (engageTarget, engageGain - engageStep);
                engageGain = clamp01 (engageGain);

                //------------------------------------------------------------------ peak window
                float peakWindowGain[2] = { 1.0f, 1.0f };
                if (kPlain || ! sw.pkWinOff)
                {
                    const int64_t c = sampleCount - lookaheadSamples;
                    const float gl = std::max (stereo ? std::min (channelGain[0], channelGain[1]) : channelGain[0], 1.0e-6f);
                    float o = windowReduction (peakRing, c, window, gl, windowT, peakWindowMax[(size_t) j]);
                    if (s.standardShape && amount < 0.5f && o > 1.0e-4f)
                    {
                        const float sb = clamp01 ((bandRatioNow[1] - 0.3f) * 2.857143f);
                        const float dd = 2.0f * (0.5f - amount);
                        o = std::min (0.9f, o * (1.0f + 1.5f * dd * dd * sb * sb));
                    }
                    float res = 0.0f;
                    {
                        const float scale = gl * (1.0f - o);
                        if (! (scale > 0.0f) || residualWindowMax[(size_t) j] * scale > residualT)
                        {
                            for (int k = -residualSpan; k <= residualSpan; ++k)
                            {
                                const float den = scale * rawPeakRing[(c + k) & ringMask];
                                if (den > residualT)
                                    res = std::max (res, 1.0f - residualT / den);
                            }
                        }
                    }
                    const float pk = (1.0f - o) * (1.0f - res);

                    if (imageBlend)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const float och = windowReduction (channelPeakRing[ch], c, window, std::max (channelGain[ch], 1.0e-6f), windowT,
                                                              channelWindowMax[ch][(size_t) j]);
                            peakWindowGain[ch] = (1.0f - (o + (och - o) * s.imageDepth)) * (1.0f - res);
                        }
                    }
                    else if (! bandPath || imageSwitch)
                    {
                        peakWindowGain[0] = peakWindowGain[1] = pk;
                    }
                    else
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const float gch = std::max (channelGain[ch], 1.0e-6f);
                            const float och = windowReduction (channelPeakRing[ch], c, window, gch, windowT, channelWindowMax[ch][(size_t) j]);
                            const float q = 1.0f - (och + (o - och) * effectiveLink);
                            float rch = 0.0f;
                            const float scale = gch * q;
                            if (! (scale > 0.0f) || channelResidualMax[ch][(size_t) j] * scale > residualT)
                            {
                                for (int k = -residualSpan; k <= residualSpan; ++k)
                                {
                                    const float den = scale * channelIspRing[ch][(c + k) & ringMask];
                                    if (den > residualT)
                                        rch = std::max (rch, 1.0f - residualT / den);
                                }
                            }
                            const float rr = rch + effectiveLink * std::max (res - rch, 0.0f);
                            peakWindowGain[ch] = q * (1.0f - rr);
                        }
                    }
                }

                //------------------------------------------------------------------ gain application
                float wet[2] = { 0.0f, 0.0f };
                for (int ch = 0; ch < channelCount; ++ch)
                {
                    float& s1 = gainSmooth[2 * ch];
                    float& s2 = gainSmooth[2 * ch + 1];
                    s1 += (channelGain[ch] - s1) * coefLp700;
                    s2 += (s1 - s2) * coefLp700;
                    const float xd = lookaheadRing[ch][r];
                    const float windowGain = (imageSwitch && sw.imagDepth) ? 1.0f : peakWindowGain[ch];
                    if (! kPlain && sw.exOpen)
                    {
                        // The content above 160 Hz gets a gentler gain, smoothed like the main one.
                        outSmoothA[ch] += (xd - outSmoothA[ch]) * coefLp160;
                        outSmoothB[ch] += (outSmoothA[ch] - outSmoothB[ch]) * coefLp160;
                        const float low = outSmoothB[ch];
                        const float gentle = std::min (1.1f * channelGain[ch], std::pow (std::max (channelGain[ch], 1.0e-4f), sw.wExp));
                        float& t1 = gainSmooth[4 + 2 * ch];
                        float& t2 = gainSmooth[5 + 2 * ch];
                        t1 += (gentle - t1) * coefLp700;
                        t2 += (t1 - t2) * coefLp700;
                        wet[ch] = (s2 * low + t2 * (xd - low)) * windowGain;
                    }
                    else
                    {
                        wet[ch] = s2 * xd * windowGain;
                    }
                }

                if (imageSwitch)
                    imagePostProcess (wet, lookaheadRing[0][r], lookaheadRing[1][r], h);

                for (int ch = 0; ch < channelCount; ++ch)
                {
                    const float d = lookaheadRing[2 + ch][r];
                    out[ch][i] = d + (wet[ch] - d) * engageGain;
                }

                s.grSum += h == 1.0f ? 0.0f : (h > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (h)) : -100.0f);
                lookaheadWritePos = (lookaheadWritePos + 1) & ringMask;
                ++sampleCount;
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                gainA[ch] = envA[ch];
                gainB[ch] = envB[ch];
            }
        };
        if (plainSwitches)
            runSamples (std::true_type {});
        else
            runSamples (std::false_type {});
    }
}

void LimiterCore::slidingRingMax (const float* ring, int64_t first, int count, int halfWidth, float* maxima, int size) noexcept
{
    // Running maxima forward and backward within segments of the window's length: a window then
    // covers the end of one segment and the start of the next (van Herk / Gil-Werman). The ring's
    // size is a power of two no larger than ringSize.
    const int K = 2 * halfWidth + 1;
    const int N = count + K - 1;
    float* lin = windowScratch.data();
    float* pre = windowPrefix.data();
    float* suf = windowSuffix.data();
    const int start = (int) (first & (size - 1));
    const int head = std::min (N, size - start);
    std::copy (ring + start, ring + start + head, lin);
    std::copy (ring, ring + (N - head), lin + head);

    constexpr float lowest = -std::numeric_limits<float>::infinity();
    const auto vmax = [] (float v, float m) { return v > m ? v : m; }; // NaN ignored
    for (int s0 = 0; s0 < N; s0 += K)
    {
        const int s1 = std::min (N, s0 + K);
        float g = lowest;
        for (int t = s0; t < s1; ++t)
            pre[t] = g = vmax (lin[t], g);
        float h = lowest;
        for (int t = s1 - 1; t >= s0; --t)
            suf[t] = h = vmax (lin[t], h);
    }
    for (int t = 0; t < count; ++t)
        maxima[t] = vmax (suf[t], pre[t + K - 1]);
}

// Mode 0 image variants, after both channels of one sample have their limited value.
void LimiterCore::imagePostProcess (float* wet, float inL, float inR, float envelopeGain) noexcept
{
    const auto& sw = limiterSwitches();
    const float u = impactAmount - 0.5f;
    if (sw.imagDepth)
    {
        // Transient-driven depth gain: fast against slow output level, eased off by held reduction.
        float* st = imageDepthState;
        const float level = std::max (std::abs (wet[0]), std::abs (wet[1]));
        st[0] += 0.0042f * (level - st[0]);
        st[1] += 0.00011f * (level - st[1]);
        st[2] = std::max (1.0f - envelopeGain, st[2] * 0.99991f);
        const float drive = clamp01 (st[0] / (st[1] + 1.0e-9f) - 1.0f) * (1.0f - clamp01 (st[2]));
        const float maxDb = impact > 0.0f ? 4.5f * impact : 6.0f * impact;
        st[3] = std::pow (10.0f, maxDb * drive / 20.0f);
        st[4] += 0.0042f * (st[3] - st[4]);
        wet[0] *= st[4];
        wet[1] *= st[4];
    }
    if (sw.imagLcr)
    {
        // Side around a correlation-weighted mid, scaled by the output / input level ratio.
        float* st = lcrState;
        constexpr float k = 0.0014f;
        st[0] += k * (inL * inL - st[0]);
        st[1] += k * (inR * inR - st[1]);
        st[2] += k * (inL * inR - st[2]);
        st[3] += k * (inL * inL + inR * inR - st[3]);
        st[4] += k * (wet[0] * wet[0] + wet[1] * wet[1] - st[4]);
        const float corr = std::max (-1.0f, std::min (1.0f, st[2] / std::sqrt (st[0] * st[1] + 1.0e-20f)));
        const float ratio = std::sqrt (st[4] / (st[3] + 1.0e-20f));
        const float expo = u > 0.0f ? -1.6f * u : -3.0f * u;
        const float scale = std::max (0.25f, std::min (2.5f, std::pow (std::max (ratio, 1.0e-6f), expo)));
        const float mid = std::max (corr, 0.0f) * 0.5f * (wet[0] + wet[1]);
        wet[0] = mid + (wet[0] - mid) * scale;
        wet[1] = mid + (wet[1] - mid) * scale;
    }
}

//==================================================================================================
float LimiterCore::clipCurveValue (const ClipCurve& c, float x) noexcept
{
    const float ax = std::abs (x);
    if (ax <= c.knee)
        return x;
    const float u = ax - c.knee;
    const float y = c.expCurve ? c.ceiling - c.width * std::exp (-u / c.width)
                               : c.knee + c.width * std::tanh (u / c.width);
    return std::copysign (y, x);
}

float LimiterCore::clipCurveAntiderivative (const ClipCurve& c, float absX) noexcept
{
    const double ax = absX;
    const double knee = c.knee, width = c.width;
    if (ax <= knee)
        return (float) (ax * ax * 0.5);
    const double u = ax - knee;
    if (c.expCurve)
        return (float) (knee * knee * 0.5 + (double) c.ceiling * u + width * width * (std::exp (-u / width) - 1.0));
    return (float) (knee * knee * 0.5 + knee * u
                    + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531));
}

float LimiterCore::softClipAdaa (const ClipCurve& curve, const ClipCurve& antiCurve, float x, float xPrev) noexcept
{
    if (limiterSwitches().noAdaa5)
        return clipCurveValue (curve, x);
    const float dx = x - xPrev;
    if (std::abs (dx) > 1.0e-4f)
    {
        // Evaluated in double: the difference of two antiderivatives cancels heavily.
        auto F = [&antiCurve] (double a) -> double
        {
            const double knee = antiCurve.knee, width = antiCurve.width;
            if (a <= knee)
                return a * a * 0.5;
            const double u = a - knee;
            if (antiCurve.expCurve)
                return knee * knee * 0.5 + (double) antiCurve.ceiling * u + width * width * (std::exp (-u / width) - 1.0);
            return knee * knee * 0.5 + knee * u + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531);
        };
        return (float) ((F (std::abs ((double) x)) - F (std::abs ((double) xPrev))) / ((double) x - (double) xPrev));
    }
    return clipCurveValue (curve, (x + xPrev) * 0.5f);
}

//==================================================================================================
void LimiterCore::contactStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, const BlockShape& s)
{
    // A copy: the loop's stores to float rings could otherwise alias the switches and have them re-read.
    const LimiterSwitches sw = limiterSwitches();
    const float cg = ceilingGain;
    const float amount = impactAmount;
    const int modeIndex = s.modeIndex;

    // 1. Copy of the block.
    for (int ch = 0; ch < channelCount; ++ch)
        workBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);

    // 2.-3. Pressure amount and drive.
    pressureSat = modeIndex == 2 ? (amount < 0.5f ? 0.1f + 0.24f * amount : 0.22f + 0.92f * (amount - 0.5f)) : 1.0f;
    if (sw.driveGain != 1.0f)
        for (int ch = 0; ch < channelCount; ++ch)
            workBuffer.applyGain (ch, 0, blockSize, sw.driveGain);
    if (modeIndex == 2 && amount > 0.5f)
    {
        const float v = 2.0f * (amount - 0.5f);
        const float db = v * 0.95f * (1.0f - 0.3f * v * v);
        for (int ch = 0; ch < channelCount; ++ch)
            workBuffer.applyGain (ch, 0, blockSize, std::pow (10.0f, db / 20.0f));
    }

    // 4. Up to twice the rate.
    juce::dsp::AudioBlock<float> block (workBuffer);
    auto sub = block.getSubsetChannelBlock (0, (size_t) channelCount).getSubBlock (0, (size_t) blockSize);
    auto up = os2x->processSamplesUp (sub);
    const int upLen = (int) up.getNumSamples();
    float* u0 = up.getChannelPointer (0);
    float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;
    if (sw.nanDbg)
        for (int j = 0; j < upLen; ++j)
            if (! std::isfinite (u0[j]))
            {
                std::cout << "[NANDBG] after UP j=" << j << " mode=" << mode << std::endl;
                break;
            }

    // 5. Clip curve.
    ClipCurve curve;
    curve.knee = (sw.kneeV5 + (0.995f - sw.kneeV5) * clamp01 (1.0f - riseSm)) * cg;
    curve.ceiling = sw.asym * cg;
    curve.width = std::max (curve.ceiling - curve.knee, 1.0e-6f);
    curve.expCurve = sw.expCurve;
    const float lk = clamp01 (link);

    const bool density = (! s.cleanMode || sw.cleanDens) && sw.dens5 > 1.0e-4f;
    const float densA = 0.62f * cg, densB = 0.38f * cg;
    const float densAmount = (sw.densTr + (1.0f - sw.densTr) * riseSm) * sw.dens5;
    // On while any of the block is heard: the fade from fadeStart may end inside the block.
    const bool clipOn = std::max (engageGain, fadeStart) > 1.0e-4f;
    const float clipMix = (1.0f - 0.7f * riseSm) * lk;
    const float clipThreshold = 0.995f * curve.knee;

    const bool pressure = modeIndex == 2 && pressureSat > 1.0e-4f;
    const bool residueVariant = sw.stdSat > 0.0f && (modeIndex == 1 || modeIndex == 4);
    const bool standardSat = residueVariant || (s.standardShape && s.satAmount > 1.0e-4f);
    const float residueLpc = sw.stdSatLpc >= 0.0f ? sw.stdSatLpc : coefLp300;
    float kPos = 0.0f, kNeg = 0.0f, satS = 0.0f;
    if (pressure)
    {
        satS = pressureSat;
        const float kb = (sw.wildKnee >= 0.0f ? sw.wildKnee : 0.9f - 0.08f * std::max (0.0f, 2.0f * (amount - 0.5f))) * cg;
        const float u = std::max (0.0f, (satS - 0.35f) / 0.65f);
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    else if (standardSat)
    {
        satS = residueVariant ? sw.stdSat : s.satAmount;
        const float kb = (sw.wildKnee >= 0.0f ? sw.wildKnee : 0.85f) * cg;
        const float u = std::max ({ (satS - 0.35f) / 0.65f, s.satAsymFloor, sw.stdSatAsym, 0.0f });
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    auto kneeClip = [cg] (float x, float kp)
    {
        const float ax = std::abs (x);
        if (ax <= kp)
            return x;
        const float wd = std::max (cg - kp, 1.0e-6f);
        return std::copysign (kp + wd * std::tanh ((ax - kp) / wd), x);
    };

    // The saturation's settings and residue state in locals for the loop.
    const Lanes4 kPosLanes { kPos, kPos, kPos, kPos }, kNegLanes { kNeg, kNeg, kNeg, kNeg };
    const Lanes4 oneLanes { 1.0f, 1.0f, 1.0f, 1.0f };
    const float satQuintic = s.satQuintic, satCubic = s.satCubic, satLinear = s.satLinear;
    const bool evenShaped = sw.stdSatEvn >= 0.0f;
    const bool residueHighPass = sw.stdSatHpc > 0.0f;
    Lanes4 residueLp { satResidueLp[0], satResidueLp[1], 0.0f, 0.0f };
    Lanes4 hpcLanes { satHpcState[0], satHpcState[1], 0.0f, 0.0f };

    for (int j = 0; j < upLen && ! sw.noBand; ++j)
    {
        float v[2] = { u0[j], u1 != nullptr ? u1[j] : u0[j] };

        if (density)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float a = std::abs (v[ch]);
                if (a > densA)
                    v[ch] += (std::copysign (densA + densB * std::tanh ((a - densA) / densB), v[ch]) - v[ch]) * densAmount;
            }
        }

        {
            const float inL = v[0], inR = v[1];
            if (clipOn && std::max ({ std::abs (inL), std::abs (inR), std::abs (clipPrev[0]), std::abs (clipPrev[1]) }) > clipThreshold)
            {
                const float p = std::max (std::abs (inL), std::abs (inR));
                const float ratio = p > 1.0e-9f ? clipCurveValue (curve, p) / p : 1.0f;
                const float yL = softClipAdaa (curve, curve, inL, clipPrev[0]);
                const float yR = softClipAdaa (curve, curve, inR, clipPrev[1]);
                v[0] = yL + clipMix * (ratio * inL - yL);
                v[1] = yR + clipMix * (ratio * inR - yR);
            }
            clipPrev[0] = inL;
            clipPrev[1] = inR;
        }

        if (pressure)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float kp = v[ch] >= 0.0f ? kPos : kNeg;
                if (std::abs (v[ch]) > kp)
                    v[ch] += (kneeClip (v[ch], kp) - v[ch]) * satS;
            }
        }
        else if (standardSat)
        {
            // The two channels side by side in vector lanes (lanes 2 and 3 idle), each lane doing the
            // arithmetic of its channel alone; the knee's tanh only for a channel past its knee.
            const Lanes4 xv { v[0], v[1], 0.0f, 0.0f };
            const Lanes4 kp = xv >= 0.0f ? kPosLanes : kNegLanes;
            const LaneMask inside = laneAbs (xv) <= kp;
            Lanes4 clipped = xv;
            if (! (inside[0] && inside[1]))
                for (int ch = 0; ch < 2; ++ch)
                    if (! inside[ch])
                        clipped[ch] = kneeClip (xv[ch], kp[ch]);
            const Lanes4 e = clipped - xv;
            residueLp += (e - residueLp) * residueLpc;
            // Below about 6e-37 a step of the residue's low-pass is less than the smallest normal float, so
            // the residue would stop falling and hold the output a hair below or above +0 through silence
            // for ever; under 1e-30 (far below what any sample that is not 0 can show) it is 0.
            residueLp = laneAbs (residueLp) < 1.0e-30f ? Lanes4 {} : residueLp;
            Lanes4 shaped {};
            if (evenShaped)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float a = cg > 0.0f ? std::max (-1.0f, std::min (1.0f, xv[ch] / cg)) : 0.0f;
                    shaped[ch] = sw.stdSatEvn * e[ch] * std::pow (a, (float) sw.stdSatEvp);
                }
            }
            else if (! residueVariant)
            {
                // std::max (-1, std::min (1, x / cg)), NaN giving 1 as there.
                const Lanes4 r = xv / cg;
                const Lanes4 upper = r < 1.0f ? r : oneLanes;
                const Lanes4 a = cg > 0.0f ? (upper > -1.0f ? upper : -oneLanes) : Lanes4 {};
                const Lanes4 a2 = a * a;
                shaped = e * (satQuintic * a2 * a2 * a + satCubic * a2 * a + satLinear * a);
            }
            Lanes4 y = xv + satS * residueLp + shaped;
            if (residueHighPass)
            {
                hpcLanes += (residueLp - hpcLanes) * sw.stdSatHpc;
                y -= satS * hpcLanes;
            }
            v[0] = y[0];
            v[1] = y[1];
        }

        u0[j] = v[0];
        if (u1 != nullptr)
            u1[j] = v[1];
    }
    // A residue state the block did not run (another mode's saturation law) is cleared, not frozen:
    // kept, it would come back with the mode holding audio from before.
    for (int ch = 0; ch < 2; ++ch)
    {
        satResidueLp[ch] = standardSat ? residueLp[ch] : 0.0f;
        satHpcState[ch] = standardSat ? hpcLanes[ch] : 0.0f;
    }

    if (sw.nanDbg)
        for (int j = 0; j < upLen; ++j)
            if (! std::isfinite (u0[j]))
            {
                std::cout << "[NANDBG] after BANDLOOP j=" << j << " mode=" << mode << " ceil=" << ceilingGain
                          << " impact=" << impactAmount << " riseSm=" << riseSm << " mbg=" << lowGuard
                          << " bE=0/0/0 aB00=" << clipPrev[0] << std::endl;
                break;
            }

    // 7. Back to the base rate.
    os2x->processSamplesDown (sub);

    // 8. Final knee and the crossfade against the equally delayed unclipped signal.
    const float step = (engageGain - fadeStart) / (float) blockSize;
    const float kneeW = 0.012f * cg;
    float* o[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    const float* c[2] = { workBuffer.getReadPointer (0), workBuffer.getReadPointer (channelCount > 1 ? 1 : 0) };
    for (int j = 0; j < blockSize; ++j)
    {
        const int q = (contactDelayPos + j) & (contactRingSize - 1);
        const int rd = (q - os2xLatency) & (contactRingSize - 1);
        float cv[2] = { c[0][j], c[1][j] };
        const float P = channelCount > 1 ? std::max (std::abs (cv[0]), std::abs (cv[1])) : std::abs (cv[0]);
        if (P > cg)
        {
            const float gk = (cg + kneeW * (1.0f - std::exp (-(P - cg) / kneeW))) / P;
            cv[0] *= gk;
            cv[1] *= gk;
        }
        const float fade = clamp01 (fadeStart + (float) j * step);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            const float uv = contactDelayRing[ch][rd];
            contactDelayRing[ch][q] = o[ch][j];
            o[ch][j] = uv + (cv[ch] - uv) * fade;
        }
    }
    contactDelayPos = (contactDelayPos + blockSize) & (contactRingSize - 1);
}

void LimiterCore::plainKnee (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const float cg = ceilingGain;
    const float w = 0.012f * cg;
    const bool knee = engageGain > 1.0e-4f;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        float* o = buffer.getWritePointer (ch);
        for (int i = 0; i < blockSize; ++i)
        {
            const float a = std::abs (o[i]);
            if (knee && a > cg)
                o[i] = std::copysign (cg + w * (1.0f - std::exp (-(a - cg) / w)), o[i]);
            // The block still passes the contact stage's delay, so the latency stays as reported.
            const int q = (contactDelayPos + i) & (contactRingSize - 1);
            const float delayed = contactDelayRing[ch][(q - os2xLatency) & (contactRingSize - 1)];
            contactDelayRing[ch][q] = o[i];
            o[i] = delayed;
        }
    }
    contactDelayPos = (contactDelayPos + blockSize) & (contactRingSize - 1);
}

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

//==================================================================================================
void LimiterCore::swapState (LimiterCore& other) noexcept
{
    using std::swap;
    atRest = other.atRest = false;
    restStableSamples = other.restStableSamples = 0;
    // Parameter record.
    swap (mode, other.mode);
    swap (inputGain, other.inputGain);
    swap (ceilingDb, other.ceilingDb);
    swap (ceilingGain, other.ceilingGain);
    swap (inputGlide, other.inputGlide);
    swap (ceilingGlide, other.ceilingGlide);
    swap (releaseMs, other.releaseMs);
    swap (link, other.link);
    swap (stereoRelease, other.stereoRelease);
    swap (impact, other.impact);
    swap (impactAmount, other.impactAmount);
    swap (ispFactorExp, other.ispFactorExp);
    swap (ispRebuildPending, other.ispRebuildPending);
    swap (engaged, other.engaged);

    // Rate, sizes and lifecycle flags.
    swap (sampleRate, other.sampleRate);
    swap (lookaheadSamples, other.lookaheadSamples);
    swap (longDelaySamples, other.longDelaySamples);
    swap (peakWindowLen, other.peakWindowLen);
    swap (spanLength, other.spanLength);
    swap (spanCompDelay, other.spanCompDelay);
    swap (os2xLatency, other.os2xLatency);
    swap (governorBase, other.governorBase);
    swap (governorDelay, other.governorDelay);
    swap (governorEnabled, other.governorEnabled);
    swap (prepared, other.prepared);
    swap (preparedSpec, other.preparedSpec);

    // Published and per-block values.
    swap (grDb, other.grDb);
    swap (grTotalDb, other.grTotalDb);
    swap (effectiveLink, other.effectiveLink);
    swap (clipAllowance, other.clipAllowance);
    swap (engageGain, other.engageGain);
    swap (fadeStart, other.fadeStart);

    // Rings and counters.
    swap (lookaheadRing, other.lookaheadRing);
    swap (lookaheadWritePos, other.lookaheadWritePos);
    swap (sampleCount, other.sampleCount);
    swap (channelPeakRing, other.channelPeakRing);
    swap (channelIspRing, other.channelIspRing);
    swap (peakRing, other.peakRing);
    swap (rawPeakRing, other.rawPeakRing);
    swap (gainRing, other.gainRing);
    swap (gainDeque, other.gainDeque);
    swap (gainDequeHead, other.gainDequeHead);
    swap (gainDequeTail, other.gainDequeTail);
    swap (longRing, other.longRing);
    swap (longDeque, other.longDeque);
    swap (longDequeHead, other.longDequeHead);
    swap (longDequeTail, other.longDequeTail);
    swap (releaseRing, other.releaseRing);
    swap (spanRing, other.spanRing);
    swap (spanPos, other.spanPos);
    swap (spanSum, other.spanSum);
    swap (contactDelayRing, other.contactDelayRing);
    swap (contactDelayPos, other.contactDelayPos);
    swap (grInputLevel, other.grInputLevel);
    swap (grInputPos, other.grInputPos);
    swap (governorRing, other.governorRing);
    swap (governorPeakRing, other.governorPeakRing);
    swap (engageRing, other.engageRing);
    swap (governorPos, other.governorPos);
    swap (governorGain, other.governorGain);

    // Detector and gain state.
    swap (lowMonoLp, other.lowMonoLp);
    swap (lowEnv, other.lowEnv);
    swap (fullEnv, other.fullEnv);
    swap (lowGuard, other.lowGuard);
    swap (peakFast, other.peakFast);
    swap (avg4, other.avg4);
    swap (riseSm, other.riseSm);
    swap (bandRatio, other.bandRatio);
    swap (openEnv, other.openEnv);
    swap (gainA, other.gainA);
    swap (gainB, other.gainB);
    swap (releaseHold, other.releaseHold);
    swap (boxFastGain, other.boxFastGain);
    swap (gainSmooth, other.gainSmooth);
    swap (satResidueLp, other.satResidueLp);
    swap (clipPrev, other.clipPrev);
    swap (pressureSat, other.pressureSat);
    swap (imageDepthState, other.imageDepthState);
    swap (outSmoothA, other.outSmoothA);
    swap (outSmoothB, other.outSmoothB);
    swap (phaseRotState, other.phaseRotState);
    swap (satHpcState, other.satHpcState);
    swap (lcrState, other.lcrState);

    // Filters, tables and coefficients.
    swap (splitSection, other.splitSection);
    swap (phaseRotCoef, other.phaseRotCoef);
    swap (peakWindow, other.peakWindow);
    swap (peakGauss, other.peakGauss);
    swap (ispTaps, other.ispTaps);
    swap (ispTapsT, other.ispTapsT);
    swap (coefLp130, other.coefLp130);
    swap (coef60ms, other.coef60ms);
    swap (k250ms, other.k250ms);
    swap (k1_2ms, other.k1_2ms);
    swap (k10ms, other.k10ms);
    swap (k4ms, other.k4ms);
    swap (c4ms, other.c4ms);
    swap (coefLp700, other.coefLp700);
    swap (coefLp300, other.coefLp300);
    swap (cRelQuarter, other.cRelQuarter);
    swap (cRelFull, other.cRelFull);
    swap (releaseRatio, other.releaseRatio);
    swap (governorCoef, other.governorCoef);
    swap (kRelease, other.kRelease);
    swap (c25ms, other.c25ms);
    swap (coefLp160, other.coefLp160);
    swap (bandRatioK, other.bandRatioK);

    // Owned objects and buffers (moved, not copied).
    swap (os2x, other.os2x);
    swap (ispOversampler, other.ispOversampler);
    swap (ispVariants, other.ispVariants);
    swap (oversamplerChannels, other.oversamplerChannels);
    swap (oversamplerBlockSize, other.oversamplerBlockSize);
    swap (os2xChannels, other.os2xChannels);
    swap (os2xBlockSize, other.os2xBlockSize);
    swap (workBuffer, other.workBuffer);
    swap (ispBuffer, other.ispBuffer);
    swap (dryBuffer, other.dryBuffer);
    swap (ispPeak, other.ispPeak);
    swap (ispPeakL, other.ispPeakL);
    swap (ispPeakR, other.ispPeakR);
    swap (detected, other.detected);
    swap (windowScratch, other.windowScratch);
    swap (windowPrefix, other.windowPrefix);
    swap (windowSuffix, other.windowSuffix);
    swap (peakWindowMax, other.peakWindowMax);
    swap (residualWindowMax, other.residualWindowMax);
    swap (channelWindowMax, other.channelWindowMax);
    swap (channelResidualMax, other.channelResidualMax);
}
