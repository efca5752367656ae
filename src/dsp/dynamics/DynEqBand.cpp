#include "dsp/dynamics/DynEqBand.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = 3.14159265358979f;

// Butterworth damping 2 cos(pi/4) of the detector and band-edge stages.
constexpr float c2 = 1.41422713f;

// While a band is out (off, or its unit out of the chain): its linear-phase history and, with HQ, its
// oversampler keep taking the input, so the band comes back with its real output. `follow` takes
// samples into the history; `work` gives two channels of scratch for the oversampler's copy.
template <typename Follow>
void feedBandWhileOut (bool hqActive, HalfBandOversampler* oversampler, juce::AudioBuffer<float>& work, int maxBlockSize,
                       const float* const* input, int numChannels, int n, Follow&& follow) noexcept
{
    if (! hqActive)
    {
        follow (input, numChannels, n); // a buffer marked clear holds zeros
        return;
    }
    // With HQ the history holds the oversampled input: the oversampler runs on a copy (its output is
    // not used), so neither it nor the history is empty when the band comes back.
    if (oversampler == nullptr || numChannels <= 0 || n <= 0 || n > maxBlockSize || work.getNumChannels() < 6
        || work.getNumSamples() < n)
        return;
    float* copy[2] = { work.getWritePointer (4), work.getWritePointer (5) };
    for (int c = 0; c < 2; ++c)
    {
        const float* from = input[std::min (c, numChannels - 1)];
        std::copy (from, from + n, copy[c]);
    }
    juce::dsp::AudioBlock<float> block (copy, 2, (size_t) n);
    auto up = oversampler->processSamplesUp (block);
    const float* upCh[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
    follow (upCh, 2, (int) up.getNumSamples());
    oversampler->processSamplesDown (block);
}

void setSecondOrder (DynEqBand::Coefficients& c, float b0, float b1, float b2, float a1, float a2) noexcept
{
    // Assigning a six-value array reuses the object's storage (no allocation once constructed).
    c = std::array<float, 6> { b0, b1, b2, 1.0f, a1, a2 };
}

struct Biquad
{
    float b0, b1, b2, a1, a2;
};

Biquad lp2 (float f, float d, float rate) noexcept
{
    const float K = 1.0f / std::tan (pi * f / rate);
    const float n = 1.0f / (1.0f + d * K + K * K);
    return { n, 2.0f * n, n, 2.0f * n * (1.0f - K * K), n * (1.0f - d * K + K * K) };
}

Biquad hp2 (float f, float d, float rate) noexcept
{
    const float t = std::tan (pi * f / rate);
    const float n = 1.0f / (1.0f + d * t + t * t);
    return { n, -2.0f * n, n, 2.0f * n * (t * t - 1.0f), n * (t * t - d * t + 1.0f) };
}

Biquad bp2 (float f, float g, float rate) noexcept
{
    const float K = 1.0f / std::tan (pi * f / rate);
    const float n = 1.0f / (1.0f + g * K + K * K);
    return { g * K * n, 0.0f, -g * K * n, 2.0f * n * (1.0f - K * K), n * (1.0f - g * K + K * K) };
}

// First-order sections are kept in second-order form (b2 = a2 = 0) so that a filter never changes
// its order, which would make JUCE reallocate its state on the audio thread.
Biquad lp1 (float f, float rate) noexcept
{
    const float t = std::tan (pi * f / rate);
    return { t / (1.0f + t), t / (1.0f + t), 0.0f, (t - 1.0f) / (1.0f + t), 0.0f };
}

Biquad hp1 (float f, float rate) noexcept
{
    const float t = std::tan (pi * f / rate);
    return { 1.0f / (1.0f + t), -1.0f / (1.0f + t), 0.0f, (t - 1.0f) / (1.0f + t), 0.0f };
}

void assign (DynEqBand::Coefficients& c, const Biquad& q) noexcept
{
    setSecondOrder (c, q.b0, q.b1, q.b2, q.a1, q.a2);
}

void assign (DynEqBand::Duplicator& d, const Biquad& q) noexcept
{
    assign (*d.state, q);
}

// Q of the detector band-pass for a bandwidth in octaves (constant-peak band-pass, g = 1/Q).
float detectorQ (float bandwidthOct, int mode, int activePhase) noexcept
{
    const float b = std::max (bandwidthOct, 0.1f);
    float x = 0.3466f * b;
    if ((mode == DynEqModeHiShelf || mode == DynEqModeLoShelf) && b < 0.7f)
        x = 0.24262f;
    float q = juce::jlimit (0.5f, 8.0f, 1.0f / (2.0f * std::sinh (x)));
    if (activePhase == DynEqPhaseMin)
        q = std::min (1.4f * q, 12.0f);
    return q;
}

int crossoverOrder (int mode) noexcept
{
    switch (mode)
    {
        case DynEqModePeak24:  return 2;
        case DynEqModePeak48:  return 4;
        case DynEqModePeak96:  return 8;
        case DynEqModePeak12:  return 1;
        case DynEqModePeak128: return 11;
        default:               return 0;
    }
}

// The detector's constants for a block, and one detector step: envelope, level against the threshold
// and gain smoothing (the arithmetic of DynEqBand::detectorStep, kept in registers by the loops).
struct DetectorConstants
{
    float attack, release, attackRest, releaseRest, skipBelow, threshold, slope, floorGain;
    float unityNext = 1.0f; // the gain after a step from 1 towards a target of 1 (set by withUnityStep)
};

// Fills in what a step from a gain of 1 towards a target of 1 gives, by that step's own arithmetic.
inline DetectorConstants withUnityStep (DetectorConstants k) noexcept
{
    volatile float one = 1.0f; // the step's operations at run time, not folded differently at compile time
    const float g1 = one, target = one;
    float g = k.release * g1 + k.releaseRest * target;
    if (g < k.floorGain) g = k.floorGain;
    if (g > 1.0f) g = 1.0f;
    k.unityNext = g;
    return k;
}

inline void detectStep (const DetectorConstants& k, float p, float& env, float& g) noexcept
{
    const bool rising = p > env;
    const float envCoef = rising ? k.attack : k.release;
    const float envRest = rising ? k.attackRest : k.releaseRest;
    env = envCoef * env + envRest * p;

    float target = 1.0f;
    if (env >= k.skipBelow) // below it the level cannot be above the threshold: no logarithm
    {
        const float level = std::max (10.0f * std::log10 (std::max (env, 1e-30f)), -100.0f);
        if (level > k.threshold)
        {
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

    const bool releasing = g <= target;
    const float gainCoef = releasing ? k.release : k.attack;
    const float gainRest = releasing ? k.releaseRest : k.attackRest;
    g = gainCoef * g + gainRest * target;

    if (g < k.floorGain) g = k.floorGain;
    if (g > 1.0f) g = 1.0f;
}

// Detection, effective gain and records of a block (step 3./4. of the core) for one channel layout.
struct DetectionBlock
{
    float* band[2];
    float* record[2];
    int n;
    float wt[2];
    float invChannels;
    float blockMin[2];
    float displayMin;
    double displaySum;
};

template <bool unlinked, bool stereo, bool crossoverPath>
void runDetection (const DetectorConstants& k, DetectionBlock& b, float* env, float* gain) noexcept
{
    constexpr int numChannels = stereo ? 2 : 1;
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
            detectStep (k, p * invChannels, e[0], gs[0]);
            g[0] = g[1] = gs[0];
        }

        float geff[2] = { 1.0f, 1.0f };
        for (int c = 0; c < numChannels; ++c)
        {
            const float ge = 1.0f - (1.0f - g[c]) * wt[c];
            geff[c] = ge;
            blockMin[c] = std::min (blockMin[c], ge);
            const float xb = b.band[c][i];
            b.record[c][i] = crossoverPath ? ge : (1.0f - ge) * xb;
            b.band[c][i] = xb * ge;
        }

        const float gmin = stereo ? std::min (geff[0], geff[1]) : geff[0];
        // A gain of 1 adds +0 (a sum that starts at +0 and only takes negative terms is never -0).
        if (gmin != 1.0f)
            displaySum += gmin > 0.0f ? std::max (20.0f * std::log10 (gmin), -100.0f) : -100.0f;
        displayMin = std::min (displayMin, gmin);
    }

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

int edgeSectionCount (int mode) noexcept
{
    switch (mode)
    {
        case DynEqModePeak24:  return 2;
        case DynEqModePeak48:  return 4;
        case DynEqModePeak96:  return 8;
        case DynEqModePeak12:  return 1;
        case DynEqModePeak128: return 8;
        default:               return 0;
    }
}
} // namespace

DynEqBand::DynEqBand()
{
    // Every duplicator owns its coefficient object, all zero (silence) until designed.
    auto zeroDuplicator = [] (Duplicator& d) { d.state = new Coefficients(); };
    for (auto& d : detLowpass) zeroDuplicator (d);
    zeroDuplicator (detBandpass);
    for (auto& d : shelfStages) zeroDuplicator (d);
    for (auto& d : bandHighpass) zeroDuplicator (d);
    for (auto& d : bandLowpass) zeroDuplicator (d);
    for (auto& d : bankDetect) zeroDuplicator (d);
    for (auto& d : bankBell) zeroDuplicator (d);

    // Plain filters start as second-order identity sections with their own coefficient objects, so
    // later designs only replace values and the state array never needs to be resized.
    auto identity = [] (Filter& f)
    {
        f.coefficients = new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        f.reset();
    };
    for (auto& slot : crossover)
        for (auto& set : slot)
            for (auto& cascade : set)
                for (auto& f : cascade)
                    identity (f);
    for (auto& slot : shelfFilters)
        for (auto& f : slot)
            identity (f);
    for (auto& section : bankBellFilters)
        for (auto& f : section)
            identity (f);

    dryDelay.setMaximumDelayInSamples (maxDryDelay);
}

void DynEqBand::updateDetectorCoefficients() noexcept
{
    if (! (processRate > 0.0f))
        return;

    const float t = juce::jlimit (0.0f, 1.0f, transient);
    float attackMs, releaseMs;
    if (t <= 0.5f)
    {
        const float u = 2.0f * t;
        attackMs = 2.0f * std::pow (0.158f, u);
        releaseMs = 200.0f * std::pow (0.2f, u);
    }
    else
    {
        const float u = 2.0f * (t - 0.5f);
        attackMs = 0.316f * std::pow (0.0632911325f, u);
        releaseMs = 40.0f * std::pow (0.1f, u);
    }

    const float periodMs = freqHz < 20.0f ? 50.0f : 1000.0f / std::min (freqHz, 18000.0f);
    attackMs = std::max (attackMs, 0.6f * periodMs);
    releaseMs = std::max (releaseMs, 3.5f * periodMs);

    attackCoef = std::exp (-1.0f / (attackMs * 0.001f * processRate));
    releaseCoef = std::exp (-1.0f / (releaseMs * 0.001f * processRate));
}

int DynEqBand::getLatencySamples() const noexcept
{
    int latency = 0;
    if (hqActive && oversampler != nullptr)
        latency = (int) oversampler->getLatencyInSamples();
    if (activePhase == DynEqPhaseLin && isPeakType (mode))
        latency += hqActive ? linCentre / 2 : linCentre;
    return latency;
}

void DynEqBand::resetDetectorStates() noexcept
{
    detLowpassState = {};
    detBandpassState = {};
}

void DynEqBand::runDetectorFilters (const float* const* io, float* const* low, float* const* band, int numChannels, int n,
                                    bool withBandpass) noexcept
{
    // Lanes 0 and 1 carry the first low-pass section on the two channels, lanes 2 and 3 the band-pass
    // (zero coefficients while it is not wanted); the second low-pass section follows in lanes 0 and 1.
    // Each lane does the library filter's arithmetic in its order (transposed direct form II) and the
    // states are flushed like the library's after the block, so every channel gets what it would give.
    using Lanes = float __attribute__ ((vector_size (16)));
    const float* lpA = detLowpass[0].state->getRawCoefficients();
    const float* lpB = detLowpass[1].state->getRawCoefficients();
    const float* bp = detBandpass.state->getRawCoefficients();
    const float bw = withBandpass ? 1.0f : 0.0f;
    const auto coefficient = [&] (int k) {
        return Lanes { lpA[k], lpA[k], bp[k] * bw, bp[k] * bw };
    };
    const Lanes a0 = coefficient (0), a1 = coefficient (1), a2 = coefficient (2), a3 = coefficient (3), a4 = coefficient (4);
    const Lanes b0 { lpB[0], lpB[0], 0.0f, 0.0f }, b1 { lpB[1], lpB[1], 0.0f, 0.0f }, b2 { lpB[2], lpB[2], 0.0f, 0.0f },
                b3 { lpB[3], lpB[3], 0.0f, 0.0f }, b4 { lpB[4], lpB[4], 0.0f, 0.0f };

    const auto& la = detLowpassState[0];
    const auto& lb = detLowpassState[1];
    const auto& bs = detBandpassState;
    Lanes sA1 { la[0][0], la[1][0], bs[0][0], bs[1][0] }, sA2 { la[0][1], la[1][1], bs[0][1], bs[1][1] };
    Lanes sB1 { lb[0][0], lb[1][0], 0.0f, 0.0f }, sB2 { lb[0][1], lb[1][1], 0.0f, 0.0f };

    const bool stereo = numChannels >= 2;
    const float* in0 = io[0];
    const float* in1 = io[stereo ? 1 : 0];
    float* low0 = low[0];
    float* low1 = low[stereo ? 1 : 0];
    float* band0 = band[0];
    float* band1 = band[stereo ? 1 : 0];
    for (int i = 0; i < n; ++i)
    {
        const float x0 = in0[i], x1 = in1[i];
        const Lanes x { x0, x1, x0, x1 };
        const Lanes y = (x * a0) + sA1;
        sA1 = (x * a1) - (y * a3) + sA2;
        sA2 = (x * a2) - (y * a4);
        const Lanes z = (y * b0) + sB1;
        sB1 = (y * b1) - (z * b3) + sB2;
        sB2 = (y * b2) - (z * b4);
        // With one channel the second lanes (a channel that does not exist) are written first, to the same
        // place, and overwritten.
        low1[i] = z[1];
        low0[i] = z[0];
        if (withBandpass)
        {
            band1[i] = y[3];
            band0[i] = y[2];
        }
    }

    const auto flush = [] (float v) { return (v < -1.0e-8f || v > 1.0e-8f) ? v : 0.0f; };
    for (int c = 0; c < numChannels && c < 2; ++c)
    {
        detLowpassState[0][(size_t) c] = { flush (sA1[c]), flush (sA2[c]) };
        detLowpassState[1][(size_t) c] = { flush (sB1[c]), flush (sB2[c]) };
        if (withBandpass)
            detBandpassState[(size_t) c] = { flush (sA1[2 + c]), flush (sA2[2 + c]) };
    }
    // Not run for this shape: cleared, so a later shape that uses it starts from rest rather than from
    // what it held when it last ran.
    if (! withBandpass)
        detBandpassState = {};
}

void DynEqBand::resetDuplicators() noexcept
{
    resetDetectorStates();
    for (auto& d : detLowpass) d.reset();
    detBandpass.reset();
    for (auto& d : shelfStages) d.reset();
    for (auto& d : bandHighpass) d.reset();
    for (auto& d : bandLowpass) d.reset();
    for (auto& d : bankDetect) d.reset();
    for (auto& d : bankBell) d.reset();
}

void DynEqBand::resetCrossover() noexcept
{
    for (auto& slot : crossover)
        for (auto& set : slot)
            for (auto& cascade : set)
                for (auto& f : cascade)
                    f.reset();
}

void DynEqBand::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& slot : shelfFilters)
        for (auto& f : slot)
            f.reset();
    for (auto& section : bankBellFilters)
        for (auto& f : section)
            f.reset();
    for (auto& e : bankEnv) e = { 0.0f, 0.0f };
    for (auto& g : bankGainCh) g = { 0.0f, 0.0f };
    bankEnvLinked.fill (0.0f);
    for (auto& g : bankGainDb)
        g.store (0.0f, std::memory_order_relaxed);
    channelEnv = { 0.0f, 0.0f };
    channelGain = { 1.0f, 1.0f };
    bankRunOnLeft = 0;

    baseSampleRate = (float) spec.sampleRate;
    maxBlockSize = (int) spec.maximumBlockSize;

    activePhase = phase;
    hqActive = hq && baseSampleRate < 88200.0f;
    processRate = baseSampleRate * (hqActive ? 2.0f : 1.0f);

    // The band processes at most two channels (left/right or mid/side); every per-channel filter
    // exists for both even when the host prepares a mono spec.
    preparedChannels = 2;
    const juce::dsp::ProcessSpec filterSpec { (double) processRate, (juce::uint32) (2 * maxBlockSize),
                                              (juce::uint32) preparedChannels };
    for (auto& d : detLowpass) d.prepare (filterSpec);
    detBandpass.prepare (filterSpec);
    resetDetectorStates();
    for (auto& d : shelfStages) d.prepare (filterSpec);
    for (int k = 0; k < 8; ++k)
    {
        bandHighpass[(size_t) k].prepare (filterSpec);
        bandLowpass[(size_t) k].prepare (filterSpec);
    }
    resetCrossover();
    for (auto& d : bankDetect) d.prepare (filterSpec);
    for (auto& d : bankBell) d.prepare (filterSpec);

    using OS = juce::dsp::Oversampling<float>;
    oversampler = std::make_unique<HalfBandOversampler> (2, 1, OS::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) std::max (maxBlockSize, 1));
    listenOversampler = std::make_unique<HalfBandOversampler> (2, 1, OS::filterHalfBandFIREquiripple, true, true);
    listenOversampler->initProcessing ((size_t) std::max (maxBlockSize, 1));

    for (auto& h : linHistory)
        h.assign ((size_t) linCentre * 2, 0.0f);
    linWork.assign ((size_t) (2 * maxBlockSize + 2 * linCentre), 0.0f);

    designLinearPhaseKernel();

    dryDelay.prepare ({ (double) baseSampleRate, (juce::uint32) std::max (maxBlockSize, 1), 2 });
    dryDelay.setMaximumDelayInSamples (maxDryDelay);
    dryDelay.reset();

    if (dryCopy.getNumChannels() != 2 || dryCopy.getNumSamples() != maxBlockSize)
        dryCopy.setSize (2, maxBlockSize);

    // Working memory of the core: six channels at twice the block (HQ), and the listen signal.
    coreWork.setSize (6, std::max (2 * maxBlockSize, 1));
    deltaBuffer.setSize (2, std::max (2 * maxBlockSize, 1));
    deltaBuffer.clear();

    enableFade = enabled ? 1.0f : 0.0f;

    if (processRate > 0.0f)
        updateDetectorCoefficients();

    linkedEnv = 0.0f;
    linkedGain = 1.0f;
    changeStage = 0;
    phaseChangePending = false;
    if (requestedMode >= 0)
        mode = requestedMode;
    modeChangePending = false;

    designFilters();
    designAdaptiveBank();
}

void DynEqBand::designFilters()
{
    const float R = processRate;
    if (! (R > 0.0f))
        return;

    // Detector filters.
    const float fd = freqHz < 20.0f ? 20.0f : std::min (freqHz, 0.45f * R);
    const auto lp = lp2 (fd, c2, R);
    assign (detLowpass[0], lp);
    assign (detLowpass[1], lp);
    const float q = detectorQ (bandwidthOct, mode, activePhase);
    assign (detBandpass, bp2 (fd, 1.0f / q, R));

    const int order = crossoverOrder (mode);
    if (order > 0)
    {
        // Band edges.
        const float h = std::max (bandwidthOct, 0.1f) * 0.5f;
        float fl = freqHz * std::pow (2.0f, -h);
        fl = fl < 20.0f ? 20.0f : std::min (fl, 0.49f * R);
        float fh = freqHz * std::pow (2.0f, h);
        fh = fh < fl + 1.0f ? fl + 1.0f : std::min (fh, 0.49f * R);
        fh = std::min (fh, 0.49f * R);

        bandSectionCount = edgeSectionCount (mode);
        const auto hpEdge = hp2 (fl, c2, R);
        const auto lpEdge = lp2 (fh, c2, R);
        for (int k = 0; k < bandSectionCount; ++k)
        {
            assign (bandHighpass[(size_t) k], hpEdge);
            assign (bandLowpass[(size_t) k], lpEdge);
        }

        // Crossover: Linkwitz-Riley sets made of two identical Butterworth cascades.
        bandOdd = (order % 2) != 0;
        bandPairs = order / 2 + (bandOdd ? 1 : 0);

        auto writeSection = [this] (int l, const Biquad* sets)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int set = 0; set < 6; ++set)
                    for (int cascade = 0; cascade < 2; ++cascade)
                        assign (*crossover[ch][set][cascade][l].coefficients, sets[set]);
        };

        if (order >= 2)
        {
            for (int l = 0; l < std::max (order / 2, 1); ++l)
            {
                const float theta = bandOdd ? (float) (l + 1) * pi / (float) order
                                            : (float) (2 * l + 1) * pi / (float) (2 * order);
                const float d = 2.0f * std::cos (theta);
                const Biquad sets[6] = { lp2 (fl, d, R), hp2 (fl, d, R), lp2 (fh, d, R),
                                         hp2 (fh, d, R), lp2 (fh, d, R), hp2 (fh, d, R) };
                writeSection (l, sets);
            }
        }
        if (bandOdd)
        {
            const Biquad sets[6] = { lp1 (fl, R), hp1 (fl, R), lp1 (fh, R),
                                     hp1 (fh, R), lp1 (fh, R), hp1 (fh, R) };
            writeSection (order / 2, sets);
        }
    }
    else
    {
        bandSectionCount = 0;
    }

    designAdaptiveBank();

    if (activePhase == DynEqPhaseLin && isPeakType (mode))
        designLinearPhaseKernel();

    designPending = false;
}

void DynEqBand::designAdaptiveBank()
{
    const float R = processRate;
    if (! (R > 0.0f))
        return;

    const float fc = freqHz < 60.0f ? 60.0f : std::min (freqHz, 0.95f * 0.45f * R);
    const float span = 0.6f + 2.4f * juce::jlimit (0.0f, 1.0f, (bandwidthOct - 0.1f) / 1.4f);
    float lo = fc * std::pow (2.0f, -span * 0.5f);
    lo = lo < 40.0f ? 40.0f : std::min (lo, 0.45f * R);
    float hi = fc * std::pow (2.0f, span * 0.5f);
    hi = hi < 1.05f * lo ? 1.05f * lo : std::min (hi, 0.45f * R);

    const float r = std::pow (hi / lo, 1.0f / 6.0f);
    const float w = std::max (1.6f * span / 6.0f, 0.45f);
    const float q = 1.0f / (2.0f * std::sinh (0.3466f * w));
    const float g = q < 0.5f ? 2.0f : 1.0f / std::min (q, 6.5f);

    for (int k = 0; k < bankSize; ++k)
    {
        const float f = lo * std::pow (r, (float) k);
        bankFreqHz[(size_t) k].store (f, std::memory_order_relaxed);
        assign (bankDetect[(size_t) k], bp2 (f, g, R));
    }
}

void DynEqBand::designLinearPhaseKernel()
{
    if (linKernel.size() != (size_t) linTaps)
        linKernel.assign ((size_t) linTaps, 0.0f);

    const double ny = 0.5 * std::max ((double) processRate, 1.0);
    const double h = 0.5 * std::max ((double) bandwidthOct, 0.1);
    double fl = (double) freqHz * std::pow (2.0, -h);
    fl = fl < 10.0 ? 10.0 : std::min (fl, 0.98 * ny);
    double fh = (double) freqHz * std::pow (2.0, h);
    fh = fh < 1.02 * fl ? 1.02 * fl : std::min (fh, 0.99 * ny);

    const double el = fl / ny;
    const double eh = fh / ny;
    const double piD = juce::MathConstants<double>::pi;

    auto sinc = [piD] (double x) { return std::abs (x) < 1e-9 ? 1.0 : std::sin (piD * x) / (piD * x); };

    for (int i = 0; i < linTaps; ++i)
    {
        const double n = (double) (i - linCentre);
        const double hn = eh * sinc (eh * n) - el * sinc (el * n);
        const double w = 0.5 - 0.5 * std::cos (2.0 * piD * (double) i / 512.0);
        linKernel[(size_t) i] = (float) (hn * w);
    }
}

float DynEqBand::filterSample (int slot, int set, float x) noexcept
{
    auto& cascades = crossover[slot][set];
    for (int cascade = 0; cascade < 2; ++cascade)
        for (int l = 0; l < bandPairs; ++l)
            x = cascades[cascade][l].processSample (x);
    return x;
}

// ---------------------------------------------------------------------------------------------------
// Core: band signal, detection, gain computer and output paths.
// ---------------------------------------------------------------------------------------------------

void DynEqBand::detectorStep (float p, float& env, float& g) const noexcept
{
    const DetectorConstants k = withUnityStep ({ attackCoef, releaseCoef, 1.0f - attackCoef, 1.0f - releaseCoef,
                                                 levelSkipBelow, thresholdDb, 1.0f / std::max (ratio, 1.0f) - 1.0f,
                                                 std::max (grFloor, 0.0f) });
    detectStep (k, p, env, g);
}

void DynEqBand::processCore (juce::AudioBuffer<float>& block)
{
    const int numChannels = std::min (block.getNumChannels(), 2);
    const int n = block.getNumSamples();
    runCore (block, numChannels, n);
}

void DynEqBand::runCore (juce::AudioBuffer<float>& block, int numChannels, int n)
{
    if (designPending)
        designFilters();

    deltaReady = false;

    if (numChannels <= 0 || n <= 0 || n > coreWork.getNumSamples())
        return;

    const bool linPeak = activePhase == DynEqPhaseLin && isPeakType (mode);
    float* io[2] = { block.getWritePointer (0), block.getWritePointer (numChannels > 1 ? 1 : 0) };
    if (! linPeak)
        followLinHistory (io, numChannels, n);

    if (mode == DynEqModeSpAdapt)
    {
        processAdaptive (block, numChannels, n);
        return;
    }

    const bool crossoverPath = ! linPeak && (mode == DynEqModePeak12 || mode == DynEqModePeak24 || mode == DynEqModePeak48
                                             || mode == DynEqModePeak96 || mode == DynEqModePeak128);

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
        for (int c = 0; c < numChannels; ++c)
        {
            auto& history = linHistory[(size_t) c];
            std::copy (history.begin(), history.end(), work);
            std::copy (io[c], io[c] + n, work + 2 * linCentre);

            juce::FloatVectorOperations::clear (band[c], n);
            for (int k = 0; k < linTaps; ++k)
                if (kernel[k] != 0.0f)
                    juce::FloatVectorOperations::addWithMultiply (band[c], work + k, kernel[k], n);

            std::copy (work + linCentre, work + linCentre + n, io[c]);
            std::copy (work + n, work + n + 2 * linCentre, history.begin());
        }
    }
    else
    {
        const bool bandpassPath = mode == DynEqModePeak || mode == DynEqModeHiShelf;
        runDetectorFilters (io, low, band, numChannels, n, bandpassPath);

        if (mode == DynEqModeLoShelf)
        {
            for (int c = 0; c < numChannels; ++c)
                std::copy (low[c], low[c] + n, band[c]);
        }
        else if (! bandpassPath)
        {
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
        processShelf (block, numChannels, n, blockMin, displayMin);
    }
    else if (crossoverPath)
    {
        const float k = bandOdd ? -1.0f : 1.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const float x = io[c][i];
                const float a = filterSample (c, 0, x);
                const float b = k * filterSample (c, 1, x);
                const float mid = filterSample (c, 2, b);
                const float high = k * filterSample (c, 3, b);
                const float e = filterSample (c, 4, a);
                const float f = filterSample (c, 5, a);
                io[c][i] = mid * record[c][i] + e + k * f + high;
            }
            for (auto& set : crossover[c])
                for (auto& cascade : set)
                    for (int l = 0; l < bandPairs; ++l)
                        cascade[l].snapToZero();
        }
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::subtract (io[c], record[c], n);
    }

    // 6. Listen signal: the band signal after the effective gain.
    if (listen)
    {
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

void DynEqBand::processShelf (juce::AudioBuffer<float>& block, int numChannels, int n,
                              const float* blockMin, float displayMin)
{
    const float bw = bandwidthOct;
    const float rate = processRate;
    const float q = std::max (0.3f, 0.55f * std::min (0.7f / std::max (bw, 0.3f), 1.5f));
    const float fs = freqHz < 20.0f ? 20.0f : std::min (0.45f * rate, freqHz);

    const float x = bw >= 0.7f ? 1.0f
                               : 1.0f + 7.0f * juce::jlimit (0.0f, 1.0f, std::log (0.7f / std::max (bw, 0.1f)) / 1.9459101f);
    const int stages = std::min ((int) std::ceil (x - 0.0001f), 8);
    const float e = 1.0f / x;
    const float lastExponent = 1.0f - (float) (stages - 1) * e;

    const bool lowShelf = mode == DynEqModeLoShelf;
    const float w0 = 2.0f * pi * std::max (fs, 2.0f) / rate;
    const float cosW = std::cos (w0), sinW = std::sin (w0);

    auto design = [&] (Coefficients& c, float sg)
    {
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
        c = std::array<float, 6> { b0, b1, b2, a0, a1, a2 };
    };
    auto exponent = [&] (int j) { return j < stages - 1 ? e : lastExponent; };

    const bool perChannel = numChannels >= 2 && (! stereoLink || std::abs (weight) > 0.001f);
    if (perChannel)
    {
        for (int s = 0; s < 2; ++s)
        {
            for (int j = stages; j < shelfFilterCount[(size_t) s]; ++j)
                shelfFilters[s][j].reset();
            shelfFilterCount[(size_t) s] = stages;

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

void DynEqBand::processAdaptive (juce::AudioBuffer<float>& block, int numChannels, int n)
{
    float* io[2] = { block.getWritePointer (0), block.getWritePointer (numChannels > 1 ? 1 : 0) };
    float* t[2] = { coreWork.getWritePointer (0), coreWork.getWritePointer (1) };
    float* dry[2] = { coreWork.getWritePointer (2), coreWork.getWritePointer (3) };
    float* copy[2] = { coreWork.getWritePointer (4), coreWork.getWritePointer (5) };

    const float inv = 1.0f / std::max (ratio, 1.0f) - 1.0f;
    const float maxRedDb = grFloor > 1e-6f ? std::max (20.0f * std::log10 (grFloor), -100.0f) : -96.0f;

    const float span = 0.6f + 2.4f * juce::jlimit (0.0f, 1.0f, (bandwidthOct - 0.1f) / 1.4f);
    const float sb = std::max (span / 6.0f * 1.75f, 0.45f);
    const float bellQ = juce::jlimit (0.45f, 6.0f, 1.0f / (2.0f * std::sinh (0.3466f * sb)));

    const bool unlinked = ! stereoLink && numChannels >= 2;
    const float invChannels = 1.0f / (float) std::max (numChannels, 1);
    float deepest = 0.0f;

    auto levelOf = [] (float env) { return std::max (10.0f * std::log10 (std::max (env, 1e-30f)), -100.0f); };
    auto sectionGain = [&] (float level)
    {
        float gdB = level - 11.5f > thresholdDb ? (level - 11.5f - thresholdDb) * inv : 0.0f;
        return std::max (gdB, maxRedDb);
    };
    auto smooth = [] (float G, float m) { return G + (m - G) * (m < G ? 0.5f : 0.25f); };

    for (int k = 0; k < bankSize; ++k)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (io[c], io[c] + n, t[c]);
        {
            juce::dsp::AudioBlock<float> b (t, (size_t) numChannels, (size_t) n);
            bankDetect[(size_t) k].process (juce::dsp::ProcessContextReplacing<float> (b));
        }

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
            const float G = smooth (bankGainDb[(size_t) k].load (std::memory_order_relaxed), blockMin[0]);
            bankGainDb[(size_t) k].store (G, std::memory_order_relaxed);
            bankGainCh[(size_t) k] = { G, G };
        }
        deepest = std::min (deepest, bankGainDb[(size_t) k].load (std::memory_order_relaxed));
    }

    // Normaliser: limits the summed reduction of neighbouring sections.
    float sum = 0.0f;
    for (auto& g : bankGainDb)
        sum += g.load (std::memory_order_relaxed);
    float norm = 1.0f;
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
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                io[c][i] = copy[c][i] + (io[c][i] - copy[c][i]) * wt[c];
    }

    grDb.store (deepest * norm, std::memory_order_relaxed);

    if (listen)
    {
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

// ---------------------------------------------------------------------------------------------------
// Block process: dry alignment, on/off crossfade, phase and HQ changes, 2x processing.
// ---------------------------------------------------------------------------------------------------

void DynEqBand::clearBandState() noexcept
{
    linkedEnv = 0.0f;
    linkedGain = 1.0f;
    channelEnv = { 0.0f, 0.0f };
    channelGain = { 1.0f, 1.0f };
    grDb.store (0.0f, std::memory_order_relaxed);

    resetDuplicators();
    resetCrossover();
    for (auto& slot : shelfFilters)
        for (auto& f : slot)
            f.reset();
    for (auto& section : bankBellFilters)
        for (auto& f : section)
            f.reset();

    bankEnvLinked.fill (0.0f);
    for (auto& g : bankGainDb)
        g.store (0.0f, std::memory_order_relaxed);
    for (auto& e : bankEnv) e = { 0.0f, 0.0f };
    for (auto& g : bankGainCh) g = { 0.0f, 0.0f };
    bankRunOnLeft = 0;

    // What the linear-phase path and the oversamplers hold is audio from before the pause.
    for (auto& h : linHistory)
        std::fill (h.begin(), h.end(), 0.0f);
    if (oversampler != nullptr)
        oversampler->reset();
    if (listenOversampler != nullptr)
        listenOversampler->reset();
}

void DynEqBand::applyChangeInSilence (int newPhase, bool newHq, int newMode) noexcept
{
    if (changeStage != 0 || maxBlockSize <= 0)
        return;
    const bool phaseChange = newPhase != activePhase || (newHq && baseSampleRate < 88200.0f) != hqActive;
    phase = newPhase;
    hq = newHq;
    requestedMode = newMode;
    modeChangePending = newMode != mode;
    if (phaseChange)
        applyPhaseChange (nullptr, 0, 0);
    else if (modeChangePending)
        enterShape (newMode);
    modeChangePending = false;
    phaseChangePending = false;
}

void DynEqBand::applyPhaseChange (const float* const* input, int numChannels, int n) noexcept
{
    // The band's reduction carries over (its level does not depend on the phase or the rate); the new
    // path is run over the input it continues from (this block's input, or with none the history), so
    // it enters with its output.
    const bool newHq = hq && baseSampleRate < 88200.0f;
    const bool rateChange = newHq != hqActive;
    const bool linearBefore = linearDelayFor (mode);
    hqActive = newHq;
    activePhase = phase;
    const int newMode = modeChangePending && requestedMode >= 0 ? requestedMode : mode;
    if (! rateChange && newMode == mode && ! linearBefore && ! linearDelayFor (mode))
    {
        // The same filters at the same rate (the phase only moves the detector's Q): they run on with
        // their state, only redesigned.
        modeChangePending = false;
        designLinearPhaseKernel();
        updateDetectorCoefficients();
        designAdaptiveBank();
        designFilters();
        return;
    }
    modeChangePending = false;
    processRate = baseSampleRate * (hqActive ? 2.0f : 1.0f);
    if (rateChange)
    {
        // The bank's states are at the old rate: a bank still running on after SP ADAPT stops here.
        bankRunOnLeft = 0;
        resetDuplicators();
        if (oversampler != nullptr)
            oversampler->reset();
        if (listenOversampler != nullptr)
            listenOversampler->reset();
        const int length = 2 * linCentre;
        const int work = coreWork.getNumSamples();
        if (input == nullptr)
        {
            // The history at the old rate stands in for the input: kept aside, then brought to the new rate.
            const int m = std::min (length, work);
            for (int c = 0; c < 2; ++c)
                std::copy (linHistory[(size_t) c].end() - m, linHistory[(size_t) c].end(), coreWork.getWritePointer (4 + c));
            for (auto& h : linHistory)
                std::fill (h.begin(), h.end(), 0.0f);
            if (hqActive)
            {
                for (int pos = 0; pos < m; pos += maxBlockSize)
                {
                    const int len = std::min (maxBlockSize, m - pos);
                    float* src[2] = { coreWork.getWritePointer (4) + pos, coreWork.getWritePointer (5) + pos };
                    juce::dsp::AudioBlock<float> block (src, 2, (size_t) len);
                    auto up = oversampler != nullptr ? oversampler->processSamplesUp (block) : block;
                    const float* upCh[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
                    followLinHistory (upCh, 2, (int) up.getNumSamples());
                    float* sinkCh[2] = { coreWork.getWritePointer (0), coreWork.getWritePointer (1) };
                    juce::dsp::AudioBlock<float> sink (sinkCh, 2, (size_t) len);
                    if (oversampler != nullptr)
                        oversampler->processSamplesDown (sink);
                }
            }
            else
            {
                const int half = m / 2;
                for (int c = 0; c < 2; ++c)
                {
                    const float* src = coreWork.getReadPointer (4 + c);
                    float* dst = linHistory[(size_t) c].data() + (length - half);
                    for (int i = 0; i < half; ++i)
                        dst[i] = src[2 * i + 1];
                }
            }
        }
        else
        {
            for (auto& h : linHistory)
                std::fill (h.begin(), h.end(), 0.0f);
            if (hqActive && oversampler != nullptr && n <= maxBlockSize && work >= n && numChannels > 0)
            {
                const float* src[2] = { input[0], input[std::min (1, numChannels - 1)] };
                float* copy[2] = { coreWork.getWritePointer (4), coreWork.getWritePointer (5) };
                for (int c = 0; c < 2; ++c)
                    std::copy (src[c], src[c] + n, copy[c]);
                juce::dsp::AudioBlock<float> block (copy, 2, (size_t) n);
                auto up = oversampler->processSamplesUp (block);
                const float* upCh[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
                followLinHistory (upCh, 2, (int) up.getNumSamples());
                float* sinkCh[2] = { coreWork.getWritePointer (0), coreWork.getWritePointer (1) };
                juce::dsp::AudioBlock<float> sink (sinkCh, 2, (size_t) n);
                oversampler->processSamplesDown (sink);
            }
            else if (! hqActive && numChannels > 0)
            {
                const float* src[2] = { input[0], input[std::min (1, numChannels - 1)] };
                followLinHistory (src, 2, n);
            }
        }
    }
    designLinearPhaseKernel();
    updateDetectorCoefficients();
    designAdaptiveBank();
    enterShape (newMode);
}

void DynEqBand::enterShape (int newMode) noexcept
{
    // The same shape again (a phase or rate change, or the way back in) keeps the band's reduction;
    // another shape measures another band: its detector starts from rest and rises over the held
    // input (its attack is far quicker than its release).
    const bool keepLevels = newMode == mode && ! resetDone;
    // The SP ADAPT bank (detector and bells) runs on for a while after SP ADAPT is left (processChunk):
    // while it does it is neither cleared nor pre-run, and SP ADAPT taken back carries on with it.
    const bool leavingBank = mode == DynEqModeSpAdapt && newMode != DynEqModeSpAdapt;
    const bool bankFollows = ! resetDone && (leavingBank || bankRunOnLeft > 0);
    if (! bankFollows || newMode == DynEqModeSpAdapt)
        bankRunOnLeft = 0;
    else if (leavingBank)
        bankRunOnLeft = (int) (bankRunOnSeconds * baseSampleRate);
    mode = newMode;
    designFilters();

    // Filters of other shapes hold what they last ran on (maybe long ago, with other designs).
    resetCrossover();
    for (auto& d : shelfStages) d.reset();
    for (auto& d : bandHighpass) d.reset();
    for (auto& d : bandLowpass) d.reset();
    if (! bankFollows)
    {
        for (auto& d : bankDetect) d.reset();
        for (auto& d : bankBell) d.reset();
        for (auto& section : bankBellFilters)
            for (auto& f : section)
                f.reset();
    }
    for (auto& slot : shelfFilters)
        for (auto& f : slot)
            f.reset();
    detBandpassState = {};
    if (! keepLevels)
    {
        linkedEnv = 0.0f;
        linkedGain = 1.0f;
        channelEnv = { 0.0f, 0.0f };
        channelGain = { 1.0f, 1.0f };
        if (! bankFollows)
        {
            bankEnvLinked.fill (0.0f);
            for (auto& e : bankEnv) e = { 0.0f, 0.0f };
            for (auto& g : bankGainCh) g = { 0.0f, 0.0f };
        }
    }

    // The linear-phase path keeps no filter state; every other shape runs once over the held input.
    if (activePhase == DynEqPhaseLin && isPeakType (mode))
        return;
    const int length = 2 * linCentre;
    const int chunk = std::min ({ length, coreWork.getNumSamples(), deltaBuffer.getNumSamples() });
    if (chunk <= 0 || (int) linHistory[0].size() != length || (int) linHistory[1].size() != length)
        return;

    // The bank ran on over the input meanwhile: it carries on from where it is.
    if (mode == DynEqModeSpAdapt && bankFollows)
        return;

    const float savedLinkedEnv = linkedEnv, savedLinkedGain = linkedGain;
    const auto savedChannelEnv = channelEnv;
    const auto savedChannelGain = channelGain;
    const auto savedBankEnvLinked = bankEnvLinked;
    const auto savedBankEnv = bankEnv;
    const auto savedBankGainCh = bankGainCh;
    const float savedGr = grDb.load (std::memory_order_relaxed);
    const auto savedLowpassState = detLowpassState;
    std::array<float, bankSize> savedBankGainDb {};
    for (int k = 0; k < bankSize; ++k)
        savedBankGainDb[(size_t) k] = bankGainDb[(size_t) k].load (std::memory_order_relaxed);
    const bool savedListen = listen;
    listen = false;

    // The pre-run works on a copy in the listen buffer (free until the block's core runs). The core
    // feeds what it runs on into the history, shifting it: the oldest samples not yet run are always
    // at its front, and once all have run it holds what it held before.
    for (int pos = 0; pos < length; pos += chunk)
    {
        const int n = std::min (chunk, length - pos);
        deltaBuffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            std::copy (linHistory[(size_t) c].begin(), linHistory[(size_t) c].begin() + n, deltaBuffer.getWritePointer (c));
        runCore (deltaBuffer, preparedChannels, n);
    }
    deltaReady = false;

    listen = savedListen;
    detLowpassState = savedLowpassState;
    if (! keepLevels)
        return;
    linkedEnv = savedLinkedEnv;
    linkedGain = savedLinkedGain;
    channelEnv = savedChannelEnv;
    channelGain = savedChannelGain;
    bankEnvLinked = savedBankEnvLinked;
    bankEnv = savedBankEnv;
    bankGainCh = savedBankGainCh;
    grDb.store (savedGr, std::memory_order_relaxed);
    detLowpassState = savedLowpassState;
    for (int k = 0; k < bankSize; ++k)
        bankGainDb[(size_t) k].store (savedBankGainDb[(size_t) k], std::memory_order_relaxed);
}

void DynEqBand::followLinHistory (const float* const* input, int numChannels, int n) noexcept
{
    const int length = 2 * linCentre;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& h = linHistory[(size_t) c];
        if ((int) h.size() != length || n <= 0)
            continue;
        if (n >= length)
        {
            std::copy (input[c] + n - length, input[c] + n, h.begin());
        }
        else
        {
            std::copy (h.begin() + n, h.end(), h.begin());
            std::copy (input[c], input[c] + n, h.end() - n);
        }
    }
}

void DynEqBand::followInputWhileOff (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (numChannels <= 0 || n <= 0 || maxBlockSize <= 0)
        return;
    const int delay = std::min (maxDryDelay, juce::jlimit (0, 7000, getLatencySamples()));
    dryDelay.setDelay ((float) delay);
    const float* in[2] = { buffer.getReadPointer (0), buffer.getReadPointer (numChannels - 1) };
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            dryDelay.pushSample (c, in[c][i]);
            dryDelay.popSample (c);
        }
    }
    enableFade = 0.0f;
    deltaReady = false;
    if (! resetDone)
    {
        clearBandState();
        resetDone = true;
    }
    feedBandWhileOut (hqActive, oversampler.get(), coreWork, maxBlockSize, in, numChannels, n,
                      [this] (const float* const* x, int channels, int count) { followLinHistory (x, channels, count); });
}

void DynEqBand::reset()
{
    clearBandState();
    freqInUse = 0.0f;
    for (auto& h : linHistory)
        std::fill (h.begin(), h.end(), 0.0f);
    dryDelay.reset();
    if (oversampler != nullptr)
        oversampler->reset();
    if (listenOversampler != nullptr)
        listenOversampler->reset();
    deltaReady = false;
}

void DynEqBand::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int total = buffer.getNumSamples();
    if (maxBlockSize <= 0 || numChannels <= 0)
        return;

    const float freqTarget = freqHz;
    const float freqFrom = freqInUse;
    const bool freqMoves = freqFrom > 0.0f && freqTarget > 0.0f && freqTarget != freqFrom && ! listen
                           && total > freqPiece;
    freqInUse = freqTarget;
    if (total <= maxBlockSize && ! freqMoves)
    {
        processChunk (buffer, numChannels, total);
        return;
    }

    // Longer than prepared: run in pieces of the prepared size. The listen signal would only cover
    // the last piece, so none is offered for such a block. A moving frequency steps along the way
    // (evenly in octaves) one short piece at a time.
    const int pieceLength = freqMoves ? std::min (maxBlockSize, freqPiece) : maxBlockSize;
    const float octaves = freqMoves ? std::log2 (freqTarget / freqFrom) : 0.0f;
    for (int pos = 0; pos < total; pos += pieceLength)
    {
        const int n = std::min (pieceLength, total - pos);
        if (freqMoves)
        {
            freqHz = pos + n >= total ? freqTarget : freqFrom * std::exp2 (octaves * (float) (pos + n) / (float) total);
            designPending = true;
        }
        float* channels[2] = { buffer.getWritePointer (0) + pos, buffer.getWritePointer (numChannels - 1) + pos };
        juce::AudioBuffer<float> piece (channels, numChannels, n);
        processChunk (piece, numChannels, n);
    }
    freqHz = freqTarget;
    deltaReady = false;
}

void DynEqBand::processChunk (juce::AudioBuffer<float>& buffer, int numChannels, int n)
{
    // 0. A requested shape applies at once, unless it moves the band's delay (a peak type against any
    // other shape in LIN phase): that waits, like a phase change, for the fade-out block.
    if (requestedMode >= 0 && requestedMode != mode && ! modeChangePending)
    {
        if (linearDelayFor (requestedMode) == linearDelayFor (mode))
        {
            enterShape (requestedMode);
        }
        else
        {
            modeChangePending = true;
        }
    }

    // 1. Dry delay = the band's latency.
    const int delay = std::min (maxDryDelay, juce::jlimit (0, 7000, getLatencySamples()));
    dryDelay.setDelay ((float) delay);

    // 2. Dry copy.
    dryCopy.setSize (numChannels, n, false, false, true);
    if (buffer.hasBeenCleared())
        dryCopy.clear();
    else
        for (int c = 0; c < numChannels; ++c)
            dryCopy.copyFrom (c, 0, buffer, c, 0, n);

    // 3. Off: the input delayed by the latency; the state is cleared once per off period.
    if (! enabled && enableFade <= 1e-4f)
    {
        const float* dryIn[2] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (numChannels - 1) };
        for (int c = 0; c < numChannels; ++c)
            dryDelay.processChannel (c, dryIn[c], buffer.getWritePointer (c), n);
        deltaReady = false;
        if (! resetDone)
        {
            clearBandState();
            resetDone = true;
        }
        // The linear-phase history (and with HQ the oversampler) keeps following the input, so the band
        // comes back without a hole.
        feedBandWhileOut (hqActive, oversampler.get(), coreWork, maxBlockSize, dryIn, numChannels, n,
                          [this] (const float* const* x, int channels, int count) { followLinHistory (x, channels, count); });
        return;
    }

    // 4. Back from off, the cleared filters first run over the input the history followed meanwhile
    // (at the processing rate), so the band fades in with its real output. A pending phase, HQ or
    // delay-moving shape change starts with a fade-out block.
    if (resetDone && changeStage == 0 && ! phaseChangePending && ! modeChangePending)
        enterShape (mode);
    resetDone = false;
    if ((phaseChangePending || modeChangePending) && changeStage == 0)
        changeStage = 1;

    // For a while after SP ADAPT was left, its bank (detector and bells) runs on a copy of the core's
    // input beside the shape in force; the copy is dropped. (The listen buffer is free until the core
    // runs; the core then publishes its own reduction.)
    const auto followWithBank = [this, numChannels, n] (const float* const* x, int count)
    {
        if (bankRunOnLeft <= 0 || mode == DynEqModeSpAdapt || count > 2 * maxBlockSize)
            return;
        deltaBuffer.setSize (2, count, false, false, true);
        float* copy[2] = { deltaBuffer.getWritePointer (0), deltaBuffer.getWritePointer (1) };
        for (int c = 0; c < numChannels; ++c)
            std::copy (x[c], x[c] + count, copy[c]);
        juce::AudioBuffer<float> block (copy, numChannels, count);
        const bool savedListen = listen;
        listen = false;
        processAdaptive (block, numChannels, count);
        listen = savedListen;
        deltaReady = false;
        bankRunOnLeft = std::max (0, bankRunOnLeft - n);
    };

    // 5. Core, at twice the rate while HQ is active. The listen signal of an oversampled block is
    // brought down with an oversampler of its own, so it lines up with the band's output.
    if (hqActive && oversampler != nullptr && n > 0)
    {
        juce::dsp::AudioBlock<float> block = juce::dsp::AudioBlock<float> (buffer)
                                                 .getSubsetChannelBlock (0, (size_t) numChannels)
                                                 .getSubBlock (0, (size_t) n);
        auto up = oversampler->processSamplesUp (block);
        float* upChannels[2] = { up.getChannelPointer (0), up.getChannelPointer ((size_t) numChannels - 1) };
        juce::AudioBuffer<float> upBuffer (upChannels, numChannels, (int) up.getNumSamples());
        followWithBank (upChannels, (int) up.getNumSamples());
        runCore (upBuffer, numChannels, (int) up.getNumSamples());
        oversampler->processSamplesDown (block);

        if (deltaReady && listenOversampler != nullptr)
        {
            juce::dsp::AudioBlock<float> dryBlock (dryCopy);
            auto listenUp = listenOversampler->processSamplesUp (dryBlock.getSubsetChannelBlock (0, (size_t) numChannels)
                                                                    .getSubBlock (0, (size_t) n));
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::copy (listenUp.getChannelPointer ((size_t) c),
                                                   deltaBuffer.getReadPointer (c), (int) listenUp.getNumSamples());
            deltaBuffer.setSize (numChannels, n, false, false, true);
            juce::dsp::AudioBlock<float> deltaBlock (deltaBuffer);
            listenOversampler->processSamplesDown (deltaBlock);
        }
    }
    else
    {
        float* io[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels - 1) };
        followWithBank (io, n);
        runCore (buffer, numChannels, n);
    }

    // 6. Phase / HQ change: fade out, apply, fade in.
    if (changeStage != 0)
    {
        const bool out = changeStage == 1;
        for (int c = 0; c < numChannels; ++c)
        {
            float* data = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float r = n < 2 ? 1.0f : (float) i / (float) (n - 1);
                data[i] *= out ? 1.0f - r : r;
            }
        }

        if (out && ! phaseChangePending)
        {
            // A shape change alone: the new shape from the next block, its filters run over the held
            // input first.
            modeChangePending = false;
            enterShape (requestedMode >= 0 ? requestedMode : mode);
            changeStage = 2;
        }
        else if (out)
        {
            // The new phase (and rate) continues from this block's input, so it fades in with its real
            // output; the band's reduction carries over.
            const float* in[2] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (numChannels - 1) };
            applyPhaseChange (in, numChannels, n);
            phaseChangePending = false;
            changeStage = 2;
        }
        else
        {
            changeStage = 0;
        }
    }

    // 7. On/off crossfade against the delayed dry signal, 12 ms in steps of a block.
    const float step = (float) n / std::max (0.012f * baseSampleRate, 1.0f);
    const float target = enabled ? std::min (enableFade + step, 1.0f) : std::max (enableFade - step, 0.0f);
    const float start = enableFade;
    for (int c = 0; c < numChannels; ++c)
    {
        // The delayed dry signal of the block, in the core's work space (free again by now).
        float* dry = coreWork.getWritePointer (c);
        dryDelay.processChannel (c, dryCopy.getReadPointer (c), dry, n);
        float* io = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float r = n < 2 ? 1.0f : (float) i / (float) (n - 1);
            const float g = start + (target - start) * r;
            io[i] = io[i] * g + dry[i] * (1.0f - g);
        }
    }
    enableFade = target;
}
