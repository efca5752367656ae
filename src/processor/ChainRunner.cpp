// The four reorderable units in chain order, with the order hand-over fade, the per-unit wrapper
// (run-on, input trim, input meters, clip check), the compressor's activity and HQ switch, and the
// DE-DYN mid/side coding.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float onThreshold = 0.5f;
constexpr int runOnBlocks = 16;

constexpr size_t noSlot = ~(size_t) 0;
constexpr size_t powerSlots[4] = { blockSlot ("eq_power"), blockSlot ("comp_power"), blockSlot ("sat_power"),
                                   blockSlot ("de_power") };
constexpr size_t trimSlots[4] = { blockSlot ("eq_intrim"), blockSlot ("comp_intrim"), noSlot, blockSlot ("de_intrim") };

float decibelsToGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f);
}

float peakToDb (float peak) noexcept
{
    return peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}

// Raises the stored peak to db; never lowers it.
void raisePeak (std::atomic<float>& stored, float db) noexcept
{
    float current = stored.load();
    while (db > current && ! stored.compare_exchange_weak (current, db))
    {
    }
}

// Sum of squares of every channel, each channel summed in sample order and the channels added in
// order; two channels run in the same loop so their sums do not wait on each other.
double blockEnergy (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0;
    double sum = 0.0;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    int ch = 0;
    for (; ch + 2 <= channels; ch += 2)
    {
        const float* x = buffer.getReadPointer (ch);
        const float* y = buffer.getReadPointer (ch + 1);
        double sx = 0.0, sy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            sx += (double) x[i] * (double) x[i];
            sy += (double) y[i] * (double) y[i];
        }
        sum += sx;
        sum += sy;
    }
    for (; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += (double) x[i] * (double) x[i];
        sum += s;
    }
    return sum;
}

using Vec8 = float __attribute__ ((vector_size (32)));
using Int8 = int __attribute__ ((vector_size (32)));

struct PeakScan
{
    float peak = 0.0f;     // largest magnitude, NaN ignored
    bool nearFull = false; // a sample at 0.9995 or above in magnitude, or not finite
};

// Peak of one channel in vector lanes. Only a block with nearFull set can hold what the clip check
// looks for; the others need no sample-by-sample scan.
__attribute__ ((always_inline)) inline PeakScan peakScanBody (const float* x, int n) noexcept
{
    const Int8 noSign { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const float limit = 0.9995f;
    const Vec8 limits { limit, limit, limit, limit, limit, limit, limit, limit };
    Vec8 m {};
    Int8 near {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Vec8 v;
        std::memcpy (&v, x + i, sizeof (v));
        const Vec8 a = (Vec8) ((Int8) v & noSign);
        m = a > m ? a : m;
        near |= ~(a < limits);
    }
    PeakScan scan;
    for (int k = 0; k < 8; ++k)
    {
        scan.peak = m[k] > scan.peak ? m[k] : scan.peak;
        scan.nearFull = scan.nearFull || near[k] != 0;
    }
    for (; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        scan.peak = a > scan.peak ? a : scan.peak;
        scan.nearFull = scan.nearFull || ! (a < limit);
    }
    return scan;
}

PeakScan peakScanPlain (const float* x, int n) noexcept
{
    return peakScanBody (x, n);
}

KESTAL_TARGET_AVX2 PeakScan peakScanAvx2 (const float* x, int n) noexcept
{
    return peakScanBody (x, n);
}

PeakScan peakScan (const float* x, int n) noexcept
{
    return cpuHasAvx2() ? peakScanAvx2 (x, n) : peakScanPlain (x, n);
}

// Linear fade across the block: out (1 -> 0, last sample 0) or in (0 -> 1, first sample 0).
void applyBlockFade (juce::AudioBuffer<float>& buffer, bool fadeOut) noexcept
{
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;
    const float last = (float) (n - 1);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        if (n == 1)
        {
            x[0] *= fadeOut ? 0.0f : 1.0f;
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            const float t = (float) i / last;
            x[i] *= fadeOut ? 1.0f - t : t;
        }
    }
}

// Clip scan of one channel: a non-finite sample, or five equal samples at full scale.
bool channelClips (const float* x, int n) noexcept
{
    if (! peakScan (x, n).nearFull)
        return false;
    float previous = 0.0f;
    int run = 0;
    for (int i = 0; i < n; ++i)
    {
        const float v = x[i];
        if (! std::isfinite (v))
            return true;
        if (std::abs (v) >= 0.9995f && std::abs (v - previous) < 0.000001f)
        {
            if (++run >= 4)
                return true;
        }
        else
        {
            run = 0;
        }
        previous = v;
    }
    return false;
}

// Peak and clip scan of one channel in one pass (non-finite samples do not enter the peak).
float channelPeakAndClipScalar (const float* x, int n, bool& clipped) noexcept
{
    float peak = 0.0f;
    float previous = 0.0f;
    int run = 0;
    bool clip = false;
    for (int i = 0; i < n; ++i)
    {
        const float v = x[i];
        const float a = std::abs (v);
        if (a > peak)
            peak = a;
        if (clip)
            continue;
        if (! std::isfinite (v))
        {
            clip = true;
            continue;
        }
        if (a >= 0.9995f && std::abs (v - previous) < 0.000001f)
        {
            if (++run >= 4)
                clip = true;
        }
        else
        {
            run = 0;
        }
        previous = v;
    }
    clipped = clipped || clip;
    return peak;
}

// The same, with the sample-by-sample clip scan only for a block that comes near full scale.
float channelPeakAndClip (const float* x, int n, bool& clipped) noexcept
{
    const auto scan = peakScan (x, n);
    return scan.nearFull ? channelPeakAndClipScalar (x, n, clipped) : scan.peak;
}

// Feeds a unit's energy-ratio meter (instance 1 COMP, 2 SAT, 3 and 4 the DE-DYN bands).
void feedEnergyRatio (MasteringChainProcessor& p, int instance, int n, double before, double after, float offsetDb) noexcept
{
    p.pushLimiterEnergyRatio (p.energyRatioMeters[(size_t) (instance - 1)], n, before, after, offsetDb);
}

// The EQ's HQ and band switches and shapes, taken over at a block start that reaches the output in the
// power valley's silence: at once, without the engine's own fade-out and fade-in blocks (the parameter
// push, which the valley may hold back, then finds them done). A 4x stage that starts fills there, one
// that stops is cleared.
void takeEqChangesInSilence (MasteringChainProcessor& p, EqEngine& eq, const std::array<BandParameterPointers, 5>& bands) noexcept
{
    if (eq.transitionPhase != 0)
        return; // a transition under way finishes on its own
    const bool hq = p.blockValues[blockSlot ("eq_hq")]->load (std::memory_order_relaxed) > onThreshold;
    const float scale = 1.0f / (float) (1 << std::clamp ((int) p.blockValues[blockSlot ("eq_scale")]->load (std::memory_order_relaxed), 0, 2));
    bool structure = false;
    for (int b = 0; b < EqEngine::numBands; ++b)
    {
        const auto& ptr = bands[(size_t) b];
        if (ptr.en == nullptr || ptr.type == nullptr || ptr.freq == nullptr || ptr.gain == nullptr || ptr.q == nullptr)
            return;
        const bool enabled = ptr.en->load (std::memory_order_relaxed) > onThreshold;
        const int shape = (int) ptr.type->load (std::memory_order_relaxed);
        const auto& live = eq.bands[(size_t) b];
        structure = structure || live.enabled != enabled || live.shape != shape;
        eq.setBand (b, enabled, shape, ptr.freq->load (std::memory_order_relaxed), ptr.gain->load (std::memory_order_relaxed) * scale,
                    ptr.q->load (std::memory_order_relaxed));
    }
    if (hq == eq.hqActive && ! structure)
        return;

    const bool stagedBefore = eq.model <= EqModel::anEdge && eq.getLatencySamples() > 0;
    eq.hqRequested = hq;
    eq.hqActive = hq;
    eq.hqChanged = false;
    eq.structureChangePending = false;
    eq.structureApplyNow = structure; // the block's adoption takes band switches and shapes at once
    bool anyCascade = false;
    for (const auto& b : eq.pendingBands)
        anyCascade = anyCascade || (b.enabled && EqBandShape::isCascade (b.shape));
    const bool stagedAfter = eq.model <= EqModel::anEdge && (hq || anyCascade);
    if (eq.oversamplerReady && stagedBefore != stagedAfter)
        eq.oversampler.reset();
    eq.oversamplerPrefill = false;
    eq.driveLastInput = {};
    eq.driveLastAnti = {};
}

// How the compressor's block relates to the unit dropping out of the chain or coming back.
enum class UnitEdge
{
    none,
    resuming, // first block after the unit was out of the chain
    leaving   // last run-on block: the next block skips the unit
};

// Linear crossfade from `from` (first sample) to the buffer's own signal (last sample), or the other
// way round, over the block.
void crossfadeWith (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, int channels, int n,
                    bool towardOther) noexcept
{
    const float last = (float) (n - 1);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        const float* o = other.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float t = n < 2 ? 1.0f : (float) i / last;
            const float w = towardOther ? t : 1.0f - t;
            out[i] += (o[i] - out[i]) * w;
        }
    }
}

// True when a switch made at the start of this block reaches the output (`offset` samples on) inside the
// power valley's silence: as the valley reckons it, or, once its gain is down to zero, anywhere in the
// hold that is left (the block's first sample included).
bool switchLandsInValleySilence (const MasteringChainProcessor& p, int offset) noexcept
{
    const auto& v = p.valleyState;
    return p.valleySilentAt (offset) || (v.phase == 1 && v.gain <= 0.0f && offset >= 0 && offset < v.hold);
}

// Feeds the oversampler that is about to run with input that precedes the block, so it starts with the
// audio rather than with the zeros of its emptied delay; `input` is overwritten.
void feedCompressorOversampler (CompressorEngine& c, juce::AudioBuffer<float>& input, int channels, int n) noexcept
{
    const int chans = std::min ({ channels, 2, input.getNumChannels() });
    if (! c.hqActive || c.oversampler == nullptr || n <= 0 || n > c.maxBlockSize || n > input.getNumSamples() || chans <= 0)
        return;
    juce::dsp::AudioBlock<float> block (input.getArrayOfWritePointers(), (size_t) chans, (size_t) n);
    c.oversampler->processSamplesUp (block);
    c.oversampler->processSamplesDown (block);
}

void processCompressorUnit (MasteringChainProcessor& p, juce::AudioBuffer<float>& buffer, UnitEdge edge)
{
    auto& c = p.compressor;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const double energyIn = blockEnergy (buffer);

    // HQ asked for while the power valley is silent where this block reaches the output: the rate
    // changes at the block start, with no fades of its own, and the oversampler coming in first takes
    // the previous block's input (still in the dry copy). The parameter push then finds it done.
    const bool hqWanted = p.blockValues[blockSlot ("comp_hq")]->load() > onThreshold;
    if (hqWanted != c.hqActive && c.hqPhase == 0 && edge == UnitEdge::none && p.valleyPending()
        && switchLandsInValleySilence (p, p.valleyDownstreamLatency (ChainUnitComp)))
    {
        const int previous = c.dryCopy.getNumSamples();
        c.hqRequested = hqWanted;
        c.applyHqChange();
        feedCompressorOversampler (c, c.dryCopy, std::min (channels, c.dryCopy.getNumChannels()), previous);
    }

    // The unit's input, kept for the edges of its run in the chain, and the same input delayed by the
    // unit's latency: the dry signal of the activity fade and the idle output. The delay runs whether
    // the compressor is active or idle, so the unit's delay never depends on BYPASS and a fade always
    // blends aligned signals.
    c.dryCopy.setSize (channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
    {
        if (buffer.hasBeenCleared())
            c.dryCopy.clear (ch, 0, n);
        else
            c.dryCopy.copyFrom (ch, 0, buffer, ch, 0, n);
    }
    const bool delayed = c.getLatencySamples() > 0;
    c.alignedDry.setSize (channels, n, false, false, true);
    c.alignDry (c.dryCopy, channels, n);

    // An HQ change waits for a valley while one is under way (Valleys.cpp schedules one for it); the
    // fades below only take a change that no valley can (the unit's parts driven on their own).
    if (c.hqChangePending && c.hqPhase == 0 && ! p.valleyPending() && p.valleyState.phase == 0)
        c.hqPhase = 1;

    if (! c.active && c.enableFade <= 0.0001f)
    {
        // Idle: the audio passes unprocessed, delayed by the unit's latency; the engine is reset once.
        c.listenValid = false;
        c.grDb = 0.0f;
        c.meterDb.exchange (-100.0f);
        if (! c.idleResetDone)
        {
            c.reset();
            c.idleResetDone = true;
        }
        if (delayed)
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, c.alignedDry, ch, 0, n);
        // The 2x path keeps taking the input, so the unit's return starts with it rather than with the
        // zeros of an emptied oversampler (the input copy is not needed again unless at an edge).
        if (edge == UnitEdge::none)
            feedCompressorOversampler (c, c.dryCopy, channels, n);
    }
    else
    {
        c.idleResetDone = false;

        // The engine runs the 2x path itself while HQ is current (also while listening).
        c.processHostBlock (buffer);

        const float target = c.active ? 1.0f : 0.0f;
        const float step = (float) n / std::max (c.sampleRate * 0.01f, 1.0f);
        const float previous = c.enableFade;
        float next = previous < target ? std::min (target, previous + step) : std::max (target, previous - step);
        next = juce::jlimit (0.0f, 1.0f, next);
        c.enableFade = next;

        if (std::abs (next - 1.0f) > 0.0001f || std::abs (previous - 1.0f) > 0.0001f)
        {
            const float last = (float) (n - 1);
            for (int ch = 0; ch < channels; ++ch)
            {
                float* out = buffer.getWritePointer (ch);
                const float* dry = c.alignedDry.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    const float t = n < 2 ? 1.0f : (float) i / last;
                    out[i] = dry[i] + (out[i] - dry[i]) * (previous + (next - previous) * t);
                }
            }
            buffer.setNotClear();
        }
    }

    // HQ switch: the unit's whole output (processed and dry alike) fades to silence, the delay changes
    // there, and the next block fades in at the new rate; also while the unit is bypassed, so the
    // reported latency always follows the setting.
    if (c.hqPhase != 0)
    {
        applyBlockFade (buffer, c.hqPhase == 1);
        buffer.setNotClear();
        if (c.hqPhase == 1)
        {
            c.applyHqChange();
            if (edge == UnitEdge::none)
                feedCompressorOversampler (c, c.dryCopy, channels, n);
            c.hqPhase = 2;
        }
        else
        {
            c.hqPhase = 0;
        }
    }

    // A delaying unit entering or leaving the chain crossfades with its undelayed input, so the jump
    // in delay is never heard as a click.
    if (delayed && edge != UnitEdge::none)
    {
        crossfadeWith (buffer, c.dryCopy, channels, n, edge == UnitEdge::leaving);
        buffer.setNotClear();
    }

    const double energyOut = blockEnergy (buffer);
    feedEnergyRatio (p, 1, n, energyIn, energyOut, p.blockValues[blockSlot ("comp_makeup")]->load());
}
} // namespace

//==================================================================================================
void MasteringChainProcessor::UnitInputMeters::clearAll() noexcept
{
    for (int u = 0; u < 4; ++u)
    {
        unitInPeakLeftDb[(size_t) u].exchange (-100.0f);
        unitInPeakRightDb[(size_t) u].exchange (-100.0f);
        unitClip[(size_t) u].exchange (false);
    }
}

void MasteringChainProcessor::PublishedGainReduction::clearAll() noexcept
{
    grComp.exchange (0.0f);
    grDe1.exchange (0.0f);
    grLimiter.exchange (0.0f);
    grDe2.exchange (0.0f);
}

std::array<int, 4> MasteringChainProcessor::effectiveChainOrder() const
{
    const juce::ScopedLock sl (chainOrderLock);
    return chainOrderHandoff.orderChanged.load() ? chainOrderHandoff.pendingOrder : chainOrder;
}

bool MasteringChainProcessor::detectClip (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (channelClips (buffer.getReadPointer (ch), n))
            return true;
    return false;
}

//==================================================================================================
void MasteringChainProcessor::runChainUnits (juce::AudioBuffer<float>& buffer)
{
    auto& h = chainOrderHandoff;

    // A request is looked at only while no swap runs.
    if (h.swapState == 0 && h.orderChanged.load())
        h.swapState = 1;

    {
        const juce::ScopedLock sl (chainOrderLock);
        for (const int unit : chainOrder)
            processChainUnit (unit, buffer);
    }

    if (h.swapState == 0)
        return;

    applyBlockFade (buffer, h.swapState == 1);

    if (h.swapState == 1)
    {
        const juce::ScopedLock sl (chainOrderLock);
        chainOrder = h.pendingOrder;
        h.orderChanged.store (false);
        h.swapState = 2;
    }
    else
    {
        h.swapState = 0;
    }
}

void MasteringChainProcessor::processChainUnit (int unit, juce::AudioBuffer<float>& buffer)
{
    if (unit < 0 || unit > 3)
        return;

    const auto u = (size_t) unit;
    auto& meters = unitInputMeters;

    // 1. Power and run-on.
    UnitEdge edge = UnitEdge::none;
    // EQ and DE-DYN have no edge cross-fade: while they delay the audio, their entry and their leaving
    // (the delay appearing or going) wait for the power valley's silence.
    const bool jumpsAtEdges = (unit == ChainUnitEq && eqEngine.getLatencySamples() > 0)
                              || (unit == ChainUnitDeDyn && deBand1.getLatencySamples() + deBand2.getLatencySamples() > 0);
    const int blockLength = buffer.getNumSamples();
    if (blockValues[powerSlots[u]]->load() > onThreshold)
    {
        if (unitRunOn[u] == 0 && jumpsAtEdges && unitJumpWaitsForValley (unit, 0))
        {
            // Still out of the chain, its delay lines following the input, until the valley is silent.
            meters.unitInPeakLeftDb[u].exchange (-100.0f);
            meters.unitInPeakRightDb[u].exchange (-100.0f);
            followInputWhileOff (unit, buffer);
            return;
        }
        if (unitRunOn[u] == 0)
            edge = UnitEdge::resuming;
        // Back from out of the chain: the saturator's oversampler and filters still hold the audio of
        // the moment it went out; they restart from silence (its added part fades in from zero). Its
        // alignment delays followed the input while it was out, so its output continues the audio.
        if (unitRunOn[u] == 0 && unit == ChainUnitSat)
            saturator.reset();
        unitRunOn[u] = runOnBlocks;
    }
    else if (unitRunOn[u] > 0)
    {
        // The saturator takes its power-off (and the fade of its added part) only when the parameter
        // push reaches it, which a power valley holds back: it stays in the chain until it is idle, so
        // it never leaves (and comes back) half-way through that fade.
        const bool satBusy = unit == ChainUnitSat && (saturator.active || saturator.wetFade > 1.0e-4f);
        if (jumpsAtEdges && valleyPending())
        {
            // Leaves after this block once the next one starts in the valley's silence; not before.
            if (! unitJumpWaitsForValley (unit, blockLength))
                unitRunOn[u] = 1;
            else if (unitRunOn[u] == 1)
                unitRunOn[u] = 2;
        }
        if (! (satBusy && unitRunOn[u] == 1) && --unitRunOn[u] == 0)
            edge = UnitEdge::leaving;
    }
    else
    {
        meters.unitInPeakLeftDb[u].exchange (-100.0f);
        meters.unitInPeakRightDb[u].exchange (-100.0f);
        followInputWhileOff (unit, buffer);
        return;
    }

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // 2. Input trim (SAT applies its input gain inside its block).
    if (trimSlots[u] != noSlot)
    {
        const float gain = decibelsToGain (blockValues[trimSlots[u]]->load());
        applyGainStage (unitTrimGlides[u], gain, buffer, 0.0005f);
    }

    // 3./4. Input peaks and clip check.
    float peakLeft = 0.0f, peakRight = 0.0f;
    bool clipped = false;
    if (! buffer.hasBeenCleared())
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const float peak = channelPeakAndClip (buffer.getReadPointer (ch), n, clipped);
            if (ch == 0)
                peakLeft = peak;
            else if (ch == 1)
                peakRight = peak;
        }
    }
    if (unit == ChainUnitSat)
    {
        const float satGain = decibelsToGain (blockValues[blockSlot ("sat_input")]->load());
        peakLeft *= satGain;
        peakRight *= satGain;
    }
    raisePeak (meters.unitInPeakLeftDb[u], peakToDb (peakLeft));
    raisePeak (meters.unitInPeakRightDb[u], peakToDb (peakRight));
    if (clipped)
        meters.unitClip[u].exchange (true);

    // 5. The unit itself.
    switch (unit)
    {
        case ChainUnitEq:
            // HQ and band changes that start or stop the 4x stage wait for the power valley and are made
            // at the first block start that reaches the output in its silence, without fades of their own.
            if (edge == UnitEdge::none && valleyPending() && valleySilentAt (valleyDownstreamLatency (ChainUnitEq)))
                takeEqChangesInSilence (*this, eqEngine, bandParameterPointers);
            eqEngine.process (buffer);
            break;

        case ChainUnitComp:
            processCompressorUnit (*this, buffer, edge);
            break;

        case ChainUnitSat:
        {
            // An oversampling change moves the unit's delay and starts an emptied oversampler: it is
            // taken at the start of a block that reaches the output inside the power valley's silence
            // and held back until then (the valley is scheduled for it).
            int heldExponent = -1;
            bool heldFir = true;
            if (edge == UnitEdge::none && valleyPending())
            {
                auto& s = saturator;
                if (switchLandsInValleySilence (*this, valleyDownstreamLatency (ChainUnitSat)))
                {
                    int exponent = 0;
                    bool fir = true;
                    SaturatorEngine::chooseOversampling (juce::jlimit (0, 5, (int) blockValues[blockSlot ("sat_os")]->load()),
                                                         getSampleRate(), exponent, fir);
                    if (s.prepared && (s.oversamplingDirty || exponent != s.oversamplingExponent || fir != s.oversamplingFir))
                    {
                        s.oversamplingExponent = exponent;
                        s.oversamplingFir = fir;
                        s.prepareOversampling (s.spec);
                    }
                }
                else if (s.oversamplingDirty)
                {
                    // Runs on with the oversampler in use until then.
                    heldExponent = s.oversamplingExponent;
                    heldFir = s.oversamplingFir;
                    s.oversamplingExponent = 0;
                    for (size_t f = 0; f < 2; ++f)
                        for (size_t e = 0; e < 3; ++e)
                            if (s.oversampler != nullptr && s.oversamplerVariants[f][e].get() == s.oversampler)
                            {
                                s.oversamplingExponent = (int) e + 1;
                                s.oversamplingFir = f != 0;
                            }
                    s.oversamplingDirty = false;
                }
            }
            // Entering or leaving the chain, the unit's delay appears or goes: its output is cross-faded
            // with its undelayed input over the block (the last samples of a block longer than
            // prepared when leaving, the first ones when entering), so the jump is never a click.
            const int fade = std::min (n, satEdgeInput.getNumSamples());
            const int fadeStart = edge == UnitEdge::leaving ? n - fade : 0;
            const bool crossfade = edge != UnitEdge::none && saturator.oversamplingLatency > 0 && fade > 0
                                   && channels <= satEdgeInput.getNumChannels();
            if (crossfade)
                for (int ch = 0; ch < channels; ++ch)
                {
                    if (buffer.hasBeenCleared())
                        satEdgeInput.clear (ch, 0, fade);
                    else
                        satEdgeInput.copyFrom (ch, 0, buffer, ch, fadeStart, fade);
                }
            saturator.process (buffer);
            if (heldExponent >= 0)
            {
                saturator.oversamplingExponent = heldExponent;
                saturator.oversamplingFir = heldFir;
                saturator.oversamplingDirty = true;
            }
            if (crossfade)
            {
                juce::AudioBuffer<float> tail (buffer.getArrayOfWritePointers(), channels, fadeStart, fade);
                crossfadeWith (tail, satEdgeInput, channels, fade, edge == UnitEdge::leaving);
                buffer.setNotClear();
            }
            feedEnergyRatio (*this, 2, n, saturator.energyBefore, saturator.energyAfter, 0.0f);
            if (detectClip (buffer))
                meters.unitClip[u].exchange (true);
            break;
        }

        case ChainUnitDeDyn:
        {
            // Phase, HQ and shape changes made where the power valley is silent at the output: at the
            // block start, without the bands' own fades.
            if (edge == UnitEdge::none && valleyPending() && valleySilentAt (valleyDownstreamLatency (ChainUnitDeDyn)))
            {
                const auto takeOver = [this] (DynEqBand& band, size_t phaseSlot, size_t hqSlot, size_t modeSlot)
                {
                    const int phase = juce::jlimit (0, 2, (int) blockValues[phaseSlot]->load());
                    const bool hq = blockValues[hqSlot]->load() > onThreshold;
                    const int mode = juce::jlimit (0, 8, (int) blockValues[modeSlot]->load());
                    if (phase != band.activePhase || (hq && band.baseSampleRate < 88200.0f) != band.hqActive || mode != band.mode)
                        band.applyChangeInSilence (phase, hq, mode);
                };
                takeOver (deBand1, blockSlot ("de_phase"), blockSlot ("de_hq"), blockSlot ("de_mode"));
                takeOver (deBand2, blockSlot ("de2_phase"), blockSlot ("de2_hq"), blockSlot ("de2_mode"));
            }
            const double energyIn = blockEnergy (buffer);
            processDeBand (buffer, n, deBand1, "de_wmode");
            const double energyMid = blockEnergy (buffer);
            feedEnergyRatio (*this, 3, n, energyIn, energyMid, 0.0f);
            processDeBand (buffer, n, deBand2, "de2_wmode");
            const double energyOut = blockEnergy (buffer);
            feedEnergyRatio (*this, 4, n, energyMid, energyOut, 0.0f);
            break;
        }

        default:
            break;
    }
}

void MasteringChainProcessor::followInputWhileOff (int unit, const juce::AudioBuffer<float>& buffer) noexcept
{
    // A unit out of the chain keeps its delay lines fed (a few copies per sample), so switching it on
    // again replays nothing from before it went out.
    switch (unit)
    {
        case ChainUnitEq:
            eqEngine.followInputWhileOff (buffer);
            break;
        case ChainUnitComp:
        {
            // Out of the chain nothing is heard: an HQ change is taken at once. While HQ runs, its
            // oversampler and the dry delay keep taking the input, so the unit comes back with it.
            auto& c = compressor;
            if ((blockValues[blockSlot ("comp_hq")]->load() > onThreshold) != c.hqActive && c.hqPhase == 0)
            {
                c.hqRequested = ! c.hqActive;
                c.applyHqChange();
            }
            const int n = buffer.getNumSamples();
            const int channels = juce::jmin (buffer.getNumChannels(), 2);
            if (! c.hqActive || n <= 0 || n > c.maxBlockSize || channels <= 0)
                break;
            c.dryCopy.setSize (channels, n, false, false, true);
            c.alignedDry.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                c.dryCopy.copyFrom (ch, 0, buffer, ch, 0, n);
            c.alignDry (c.dryCopy, channels, n);
            feedCompressorOversampler (c, c.dryCopy, channels, n);
            break;
        }
        case ChainUnitSat:
            saturator.followInputWhileOff (buffer);
            break;
        case ChainUnitDeDyn:
            deBand1.followInputWhileOff (buffer);
            deBand2.followInputWhileOff (buffer);
            break;
        default:
            break;
    }
}

void MasteringChainProcessor::processDeBand (juce::AudioBuffer<float>& buffer, int numSamples, DynEqBand& band, std::string_view wmodeId)
{
    const auto encode = [] (juce::AudioBuffer<float>& b, int n)
    {
        float* l = b.getWritePointer (0);
        float* r = b.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float mid = (l[i] + r[i]) * 0.5f;
            const float side = (l[i] - r[i]) * 0.5f;
            l[i] = mid;
            r[i] = side;
        }
    };
    const auto decode = [] (juce::AudioBuffer<float>& b, int n)
    {
        float* m = b.getWritePointer (0);
        float* s = b.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float left = m[i] + s[i];
            const float right = m[i] - s[i];
            m[i] = left;
            s[i] = right;
        }
    };

    // The two bands' ids are resolved; any other goes through the id table.
    const auto* wmode = wmodeId == blockValueIds[blockSlot ("de_wmode")]    ? blockValues[blockSlot ("de_wmode")]
                        : wmodeId == blockValueIds[blockSlot ("de2_wmode")] ? blockValues[blockSlot ("de2_wmode")]
                                                                            : cachedRawValue (wmodeId);
    if (buffer.getNumChannels() < 2 || wmode->load() <= onThreshold)
    {
        band.process (buffer);
        return;
    }

    const int n = std::min (numSamples, buffer.getNumSamples());
    encode (buffer, n);
    band.process (buffer);
    decode (buffer, n);

    // The listen path always receives left/right audio.
    if (band.deltaReady && band.deltaBuffer.getNumChannels() >= 2)
        decode (band.deltaBuffer, band.deltaBuffer.getNumSamples());
}
