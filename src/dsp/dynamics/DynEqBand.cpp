/*
 * Turns a band's frequency, bandwidth, shape and phase into filter coefficients and runs the
 * detector's filters over a block. prepare fixes processRate first, since every design depends on
 * it, then sizes filters and buffers, takes over a requested shape and designs last. The small
 * helpers compute normalised sections, and assign writes them into existing coefficient objects,
 * so a redesign changes values but leaves filter states running. runDetectorFilters reads the
 * coefficients designFilters wrote but keeps its own states, which is why resets must clear both
 * those and the library's.
 */
#include "dsp/dynamics/DynEqBand.h"

#include <algorithm>
#include <cmath>

// A DE-DYN band's set-up: construction, latency, the detector filters, prepare, and the design of its
// detector, crossover, band-edge and linear-phase filters. The per-sample core is in DynEqBandCore.cpp,
// the block process in DynEqBandBlockProcess.cpp.

namespace
{
constexpr float pi = 3.14159265358979f;

// Butterworth damping 2 cos(pi/4) of the detector and band-edge stages.
constexpr float c2 = 1.41422713f;

// The 1.0f is a0. The library divides by it and stores five values, b0 b1 b2 a1 a2, the order
// runDetectorFilters indexes.
void setSecondOrder (DynEqBand::Coefficients& c, float b0, float b1, float b2, float a1, float a2) noexcept
{
    // Assigning a six-value array reuses the object's storage (no allocation once constructed).
    c = std::array<float, 6> { b0, b1, b2, 1.0f, a1, a2 };
}

// One section with a0 already divided out; a1 and a2 are subtracted in the recursion, so their
// signs are those of the denominator.
struct Biquad
{
    float b0, b1, b2, a1, a2;
};

// Bilinear low-pass with damping d = 1/Q and gain 1 at DC; f must lie below rate / 2. At f = rate
// / 4, K is 1, so with d = 1.414 n is 0.293, b1 is 0.586, a1 is 0 and a2 is 0.172.
Biquad lp2 (float f, float d, float rate) noexcept
{
    const float K = 1.0f / std::tan (pi * f / rate);
    const float n = 1.0f / (1.0f + d * K + K * K);
    return { n, 2.0f * n, n, 2.0f * n * (1.0f - K * K), n * (1.0f - d * K + K * K) };
}

// High-pass counterpart of lp2, written with t = 1/K: equal f and d give the same a1 and a2, so
// both halves of a split share their poles. Gain is 0 at DC and 1 at half the rate.
Biquad hp2 (float f, float d, float rate) noexcept
{
    const float t = std::tan (pi * f / rate);
    const float n = 1.0f / (1.0f + d * t + t * t);
    return { n, -2.0f * n, n, 2.0f * n * (t * t - 1.0f), n * (t * t - d * t + 1.0f) };
}

// Band-pass with g = 1/Q whose gain is 1 at f whatever the Q, so changing the bandwidth does not
// shift the level measured at the centre.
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

// Has the same pole as lp1, and the two outputs add up to the input exactly: the b0 terms sum to 1
// and the b1 terms to a1.
Biquad hp1 (float f, float rate) noexcept
{
    const float t = std::tan (pi * f / rate);
    return { 1.0f / (1.0f + t), -1.0f / (1.0f + t), 0.0f, (t - 1.0f) / (1.0f + t), 0.0f };
}

void assign (DynEqBand::Coefficients& c, const Biquad& q) noexcept
{
    setSecondOrder (c, q.b0, q.b1, q.b2, q.a1, q.a2);
}

// The state object is shared by the duplicator's per-channel filters, so one write redesigns both
// channels.
void assign (DynEqBand::Duplicator& d, const Biquad& q) noexcept
{
    assign (*d.state, q);
}

// Q of the detector band-pass for a bandwidth in octaves (constant-peak band-pass, g = 1/Q).
float detectorQ (float bandwidthOct, int mode, int activePhase) noexcept
{
    // Q = 1 / (2 sinh (ln 2 / 2 * octaves)): one octave gives x = 0.3466 and Q = 1.41. At the 0.1
    // octave floor the formula gives about 14.4, which the limit below brings down to 8.
    const float b = std::max (bandwidthOct, 0.1f);
    float x = 0.3466f * b;
    // Shelves narrower than 0.7 octave use the x of 0.7 octave (0.3466 * 0.7), which holds their Q
    // at about 2.04 before the phase factor.
    if ((mode == DynEqModeHiShelf || mode == DynEqModeLoShelf) && b < 0.7f)
        x = 0.24262f;
    float q = juce::jlimit (0.5f, 8.0f, 1.0f / (2.0f * std::sinh (x)));
    if (activePhase == DynEqPhaseMin)
        q = std::min (1.4f * q, 12.0f);
    return q;
}

// Butterworth order of one cascade. Two cascades run in series, so the slope is 12 dB per octave
// times this: order 2 gives 24, order 11 gives 132. 0 means the shape has no crossover, which
// includes DynEqModePeak although isPeakType accepts it.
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

// Second-order sections per band edge; the result must not exceed 8, the size of bandHighpass and
// bandLowpass.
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
        // Reset after the coefficients are replaced, because the library sizes the state from the
        // order it finds there.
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

// Each half of transient is a geometric sweep, and the halves meet at 0.5: attack goes 2, 0.316,
// 0.02 ms and release 200, 40, 4 ms for transient 0, 0.5, 1.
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

    // The times are held to at least 0.6 and 3.5 periods of the band's frequency, so the envelope
    // does not follow single cycles. At 100 Hz the period is 10 ms, so attack is at least 6 ms and
    // release 35 ms.
    const float periodMs = freqHz < 20.0f ? 50.0f : 1000.0f / std::min (freqHz, 18000.0f);
    attackMs = std::max (attackMs, 0.6f * periodMs);
    releaseMs = std::max (releaseMs, 3.5f * periodMs);

    // One-pole coefficients for time constants counted in samples at processRate: 0.316 ms at
    // 44100 Hz is 13.9 samples, giving 0.931. They must be recomputed when the rate changes.
    attackCoef = std::exp (-1.0f / (attackMs * 0.001f * processRate));
    releaseCoef = std::exp (-1.0f / (releaseMs * 0.001f * processRate));
}

int DynEqBand::getLatencySamples() const noexcept
{
    int latency = 0;
    // The oversampler exists even with HQ off, so hqActive decides whether its delay counts.
    if (hqActive && oversampler != nullptr)
        latency = (int) oversampler->getLatencyInSamples();
    // The kernel's centre tap lies linCentre samples in at processRate. With HQ that is twice the
    // base rate, so 256 samples count as 128.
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
    // Zeroing the feedback coefficients as well as the feedforward ones keeps the unwanted
    // band-pass lanes from recirculating.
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
        // Both inputs are read before anything is written, so an output may share memory with an
        // input.
        const float x0 = in0[i], x1 = in1[i];
        const Lanes x { x0, x1, x0, x1 };
        const Lanes y = (x * a0) + sA1;
        // sA1 takes the old sA2, so it has to be updated before sA2; the same holds for the second
        // section.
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

    // Values within 1e-8 of zero become 0, so a decaying tail does not linger as slow denormals.
    // NaN fails both comparisons and also becomes 0, so it does not carry into the next block.
    const auto flush = [] (float v) { return (v < -1.0e-8f || v > 1.0e-8f) ? v : 0.0f; };
    // A mono block leaves the second channel's low-pass states as they were.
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

// Covers the duplicators and the separately kept detector states; crossover, shelfFilters and
// bankBellFilters are plain filters and are not touched here.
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

// Allocates, so it must not run alongside process. Every envelope and gain returns to rest: 0 dB
// in the bank, factor 1 in the linked and per-channel gains.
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
    // HQ doubles the rate only below 88.2 kHz: 48 kHz runs at 96 kHz, while a 96 kHz session stays
    // at 96 kHz even with hq set.
    hqActive = hq && baseSampleRate < 88200.0f;
    processRate = baseSampleRate * (hqActive ? 2.0f : 1.0f);

    // The band processes at most two channels (left/right or mid/side); every per-channel filter
    // exists for both even when the host prepares a mono spec.
    preparedChannels = 2;
    // Sized for a doubled block whether or not HQ is active, so an HQ change does not outgrow the
    // filters.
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

    // A 513-tap kernel reaches 512 samples back, which is linCentre * 2. linWork has room for that
    // history followed by a doubled block.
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

    // Starts at its end value, so a freshly prepared band does not fade in or out.
    enableFade = enabled ? 1.0f : 0.0f;

    if (processRate > 0.0f)
        updateDetectorCoefficients();

    linkedEnv = 0.0f;
    linkedGain = 1.0f;
    changeStage = 0;
    phaseChangePending = false;
    // A waiting shape is taken over before designFilters, which reads mode; nothing is sounding
    // yet, so it needs no fade.
    if (requestedMode >= 0)
        mode = requestedMode;
    modeChangePending = false;

    designFilters();
    designAdaptiveBank();
}

// Changes coefficients only, never filter states. With no valid rate it returns early and
// designPending stays set, so the design is still due.
void DynEqBand::designFilters()
{
    const float R = processRate;
    if (! (R > 0.0f))
        return;

    // Detector filters.
    const float fd = freqHz < 20.0f ? 20.0f : std::min (freqHz, 0.45f * R);
    // Two equal Butterworth sections in series: each is 3 dB down at fd, together 6 dB.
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
        // The edges lie half the bandwidth either side of the centre: 1000 Hz and one octave give
        // 707 and 1414 Hz.
        float fl = freqHz * std::pow (2.0f, -h);
        fl = fl < 20.0f ? 20.0f : std::min (fl, 0.49f * R);
        float fh = freqHz * std::pow (2.0f, h);
        fh = fh < fl + 1.0f ? fl + 1.0f : std::min (fh, 0.49f * R);
        // Needed when fl already sits at 0.49 R: fl + 1 would then pass the limit that keeps tan
        // finite and positive.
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
        // Counts the first-order section too: order 11 gives 5 + 1 = 6, the most crossover has
        // room for, and order 1 gives 0 + 1.
        bandPairs = order / 2 + (bandOdd ? 1 : 0);

        // Both cascades get the same section, which squares the Butterworth response. Sets 4 and 5
        // repeat the design of 2 and 3 but hold their own states, so they can filter a different
        // signal.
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
                // Pole angles of a Butterworth filter, one pole pair per section. Order 4 gives
                // pi/8 and 3 pi/8, hence d = 1.848 and 0.765; order 11 gives pi/11 to 5 pi/11, its
                // real pole being left to the first-order section.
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
        // bandPairs and bandOdd keep the values of the last crossover shape, so they do not tell
        // whether the current shape has one.
        bandSectionCount = 0;
    }

    designAdaptiveBank();

    if (activePhase == DynEqPhaseLin && isPeakType (mode))
        designLinearPhaseKernel();

    designPending = false;
}

// Spreads seven band-passes evenly in octaves around the centre and designs the detectors only,
// not the bells. For 7000 Hz and one octave at 44100 Hz, span is 2.14 octaves, lo about 3331 Hz
// and hi about 14711 Hz.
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

    // Six steps join seven centres. Each filter is 1.6 steps wide, at least 0.45 octave, so
    // neighbours overlap: in that example steps of 0.357 octave and a width of 0.571.
    const float r = std::pow (hi / lo, 1.0f / 6.0f);
    const float w = std::max (1.6f * span / 6.0f, 0.45f);
    const float q = 1.0f / (2.0f * std::sinh (0.3466f * w));
    const float g = q < 0.5f ? 2.0f : 1.0f / std::min (q, 6.5f);

    for (int k = 0; k < bankSize; ++k)
    {
        const float f = lo * std::pow (r, (float) k);
        // The editor reads these while audio runs; each value stands alone, so relaxed order is
        // enough.
        bankFreqHz[(size_t) k].store (f, std::memory_order_relaxed);
        assign (bankDetect[(size_t) k], bp2 (f, g, R));
    }
}

// Windowed-sinc band-pass: the low-pass at fh minus the one at fl. The taps are symmetric about
// linCentre, which gives constant delay, and their number is fixed, so the vector is allocated
// only once.
void DynEqBand::designLinearPhaseKernel()
{
    if (linKernel.size() != (size_t) linTaps)
        linKernel.assign ((size_t) linTaps, 0.0f);

    const double ny = 0.5 * std::max ((double) processRate, 1.0);
    const double h = 0.5 * std::max ((double) bandwidthOct, 0.1);
    double fl = (double) freqHz * std::pow (2.0, -h);
    fl = fl < 10.0 ? 10.0 : std::min (fl, 0.98 * ny);
    double fh = (double) freqHz * std::pow (2.0, h);
    // The lower bound needs no further cap: with fl at 0.98 ny it gives 0.9996 ny, still below
    // half the rate.
    fh = fh < 1.02 * fl ? 1.02 * fl : std::min (fh, 0.99 * ny);

    const double el = fl / ny;
    const double eh = fh / ny;
    const double piD = juce::MathConstants<double>::pi;

    // The branch supplies the limit 1 at the centre tap, where the quotient would be 0 / 0.
    auto sinc = [piD] (double x) { return std::abs (x) < 1e-9 ? 1.0 : std::sin (piD * x) / (piD * x); };

    for (int i = 0; i < linTaps; ++i)
    {
        const double n = (double) (i - linCentre);
        const double hn = eh * sinc (eh * n) - el * sinc (el * n);
        // Hann window over 512 = linTaps - 1 intervals: 0 at both ends and 1 at tap 256.
        const double w = 0.5 - 0.5 * std::cos (2.0 * piD * (double) i / 512.0);
        linKernel[(size_t) i] = (float) (hn * w);
    }
}

// The states live in the chosen slot and set, so each pair must be fed one continuous signal, once
// per sample. With bandPairs at 0 the sample comes back unchanged.
float DynEqBand::filterSample (int slot, int set, float x) noexcept
{
    auto& cascades = crossover[slot][set];
    for (int cascade = 0; cascade < 2; ++cascade)
        for (int l = 0; l < bandPairs; ++l)
            x = cascades[cascade][l].processSample (x);
    return x;
}
