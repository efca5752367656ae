// Power valleys: short fades to silence around changes that alter a unit's structure or latency. The
// output fades out, holds at zero and fades back in around the moment the change reaches the output.
#include "processor/MasteringChainProcessor.h"
#include "dsp/eq/EqTypes.h"
#include "processor/BlockValueIds.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// Timing in milliseconds (kept integral so that, e.g., 18 ms at 48 kHz is exactly 864 samples).
constexpr double fadeMs = 3.0;
constexpr double marginMs = 12.0;
constexpr double holdMs = 18.0;
constexpr float settledGain = 0.9999f;
constexpr int unitWide = 4;
constexpr int unitLimiter = 5;

} // namespace

const std::array<MasteringChainProcessor::ValleyWatchEntry, MasteringChainProcessor::valleyWatchCount>
    MasteringChainProcessor::ValleyWatchList { {
        { "eq_power", ChainUnitEq },
        { "eq_bypass", ChainUnitEq },
        { "locut_en", ChainUnitEq },
        { "locut_slope", ChainUnitEq },
        { "comp_band_en", ChainUnitComp },
        { "comp_band_slope", ChainUnitComp },
        { "sat_power", ChainUnitSat },
        { "sat_os", ChainUnitSat },
        { "de_mode", ChainUnitDeDyn },
        { "de2_mode", ChainUnitDeDyn },
        { "de_phase", ChainUnitDeDyn },
        { "de2_phase", ChainUnitDeDyn },
        { "de_hq", ChainUnitDeDyn },
        { "de2_hq", ChainUnitDeDyn },
        { "wide_power", unitWide },
        { "lim_power", unitLimiter },
    } };

int MasteringChainProcessor::formatValleyLog (char* dest, size_t size, int wait, int downstream, int64_t block) noexcept
{
    const int length = std::snprintf (dest, size, "[VALLEY] scheduled +%d smp (downstream %d) @block %" PRId64 "\n",
                                      wait, downstream, block);
    return juce::jlimit (0, size > 0 ? (int) size - 1 : 0, length);
}

int MasteringChainProcessor::valleyLeadSamples()
{
    const double rate = juce::jmax (getSampleRate(), 1.0);
    return (int) (rate * fadeMs / 1000.0) + (int) (rate * marginMs / 1000.0);
}

int MasteringChainProcessor::unitResumeSamples (int unit)
{
    const int lead = valleyLeadSamples();
    int latency = 0;
    if (unit == unitWide)
        latency = wide.firLatency();
    else if (unit == unitLimiter)
        latency = limiterTakeOverSamples ((int) cachedRawValue ("lim_mode")->load() == 3);
    return juce::jmax (latency, lead);
}

int MasteringChainProcessor::valleyDownstreamLatency (int unit)
{
    // WIDE and the limiter coming back into the chain take over the output only once their delay is
    // filled with new audio (their stages count the same samples): the valley is centred on that.
    const auto returning = [this] (const char* powerId, int runOn)
    { return runOn <= 0 && cachedRawValue (powerId)->load() > 0.5f; };

    if (unit == unitLimiter)
    {
        // Within the lead (and when it is switched off, when it leaves after the lead) the limiter's
        // change lands in the hold of a valley that fades at once, as for any change with nothing
        // downstream.
        const int resume = returning ("lim_power", unitRunOn[(size_t) unitLimiter]) ? unitResumeSamples (unitLimiter) : 0;
        return resume > valleyLeadSamples() ? resume : 0;
    }

    // EQ, COMP, SAT, DE-DYN, WIDE, limiter; each 0 while its unit is unpowered.
    const auto latency = listenUnitLatencies();
    if (unit == unitWide)
        return latency[unitLimiter] + (returning ("wide_power", wideRunOn) ? unitResumeSamples (unitWide) : 0);

    int total = latency[unitWide] + latency[unitLimiter];

    // The order the change will run in: a waiting new order counts. The audio thread only tries the
    // lock; the editor holds it just long enough to write the pending order.
    auto order = chainOrder;
    {
        const juce::ScopedTryLock tryLock (chainOrderLock);
        if (tryLock.isLocked() && chainOrderHandoff.orderChanged.load())
            order = chainOrderHandoff.pendingOrder;
    }

    bool after = false;
    for (const int u : order)
    {
        if (u < 0 || u > 3)
            continue;
        if (after)
            total += latency[(size_t) u];
        if (u == unit)
            after = true;
    }
    return total;
}

bool MasteringChainProcessor::valleyPending() const noexcept
{
    const auto& v = valleyState;
    return v.phase == 1 || (v.phase == 0 && v.wait >= 0);
}

bool MasteringChainProcessor::valleySilentAt (int offset) const noexcept
{
    const auto& v = valleyState;
    const double rate = juce::jmax (getSampleRate(), 1.0);
    const float step = 1.0f / juce::jmax (1.0f, (float) rate * (float) fadeMs / 1000.0f);
    // The first sample at zero gain; the valley holds there for `hold` more samples.
    int silentFrom = 0;
    if (v.phase == 0 && v.wait >= 0)
        silentFrom = v.wait + (int) std::ceil (v.gain / step) - 1;
    else if (v.phase == 1 && v.gain > 0.0f)
        silentFrom = (int) std::ceil (v.gain / step) - 1;
    else if (v.phase == 1)
        silentFrom = -1; // silent already: the block start itself is inside the hold
    else
        return false;
    // One sample of margin at either end for the rounding of the fade.
    return offset > silentFrom && offset < silentFrom + v.hold;
}

bool MasteringChainProcessor::unitJumpWaitsForValley (int unit, int offset)
{
    return valleyPending() && ! valleySilentAt (offset + valleyDownstreamLatency (unit));
}

void MasteringChainProcessor::scheduleValleys (int numSamples)
{
    auto& v = valleyState;
    if (valleyWatchValues[0] == nullptr)
        for (size_t i = 0; i < ValleyWatchList.size(); ++i)
            valleyWatchValues[i] = cachedRawValue (ValleyWatchList[i].id);

    const bool wasArmed = v.armed;
    int maxDownstream = -1;
    for (size_t i = 0; i < ValleyWatchList.size(); ++i)
    {
        const float value = valleyWatchValues[i]->load (std::memory_order_relaxed);
        if (! wasArmed)
        {
            v.lastValues[i] = value;
            continue;
        }
        if (value == v.lastValues[i]) // a NaN always counts as a change
            continue;
        v.lastValues[i] = value;
        maxDownstream = juce::jmax (maxDownstream, valleyDownstreamLatency (ValleyWatchList[i].unit));
    }
    v.armed = true;

    // Two switches wait for a valley of their own and are made in its silence, one valley after another
    // until they have been: COMP's HQ (its rate and delay change; ChainRunner) while the unit runs in the
    // chain, and WIDE's mono-fade mode (the fold's algorithm changes; the WIDE stage) while WIDE processes.
    // Blocks too long for one to start inside the hold leave them to their own paths.
    const bool blockStartsInHold = numSamples <= (int) (juce::jmax (getSampleRate(), 1.0) * holdMs / 1000.0) * 3 / 4;
    if (wasArmed && blockStartsInHold && v.phase == 0 && v.wait < 0)
    {
        if (unitRunOn[(size_t) ChainUnitComp] > 0 && compressor.hqPhase == 0
            && (blockValues[blockSlot ("comp_hq")]->load (std::memory_order_relaxed) > 0.5f) != compressor.hqActive)
            maxDownstream = juce::jmax (maxDownstream, valleyDownstreamLatency (ChainUnitComp));
        if (wideRunOn > 0 && ! wide.idle
            && juce::jlimit (0, 3, (int) blockValues[blockSlot ("wide_mf_mode")]->load (std::memory_order_relaxed))
                   != wide.published.monoFadeMode.load (std::memory_order_relaxed))
            maxDownstream = juce::jmax (maxDownstream, valleyDownstreamLatency (unitWide));
    }

    // Switches whose need for a valley depends on the state of the moment, read from the units
    // themselves (so nothing is scheduled twice): the EQ's HQ, and its 4x stage started or stopped by a
    // band; DE-DYN's entry or leaving while it delays the audio. A change waits for the units' own
    // take-over in the silence (see ChainRunner), after which the state agrees with the parameters.
    if (wasArmed && ! valleyPending() && v.phase == 0)
    {
        const auto raw = [this] (size_t slot) { return blockValues[slot]->load (std::memory_order_relaxed); };
        const auto eqIn = (size_t) ChainUnitEq, deIn = (size_t) ChainUnitDeDyn;
        if (unitRunOn[eqIn] > 0 && raw (blockSlot ("eq_power")) > 0.5f)
        {
            const bool hq = raw (blockSlot ("eq_hq")) > 0.5f;
            bool change = hq != eqEngine.hqActive;
            if (! change && ! hq && eqEngine.model <= EqModel::anEdge && (int) raw (blockSlot ("eq_model")) <= EqModel::anEdge)
            {
                bool wanted = false;
                for (const auto& band : bandParameterPointers)
                    wanted = wanted || (band.en != nullptr && band.type != nullptr && band.en->load (std::memory_order_relaxed) > 0.5f
                                        && EqBandShape::isCascade ((int) band.type->load (std::memory_order_relaxed)));
                change = wanted != (eqEngine.getLatencySamples() > 0);
            }
            if (change)
                maxDownstream = juce::jmax (maxDownstream, valleyDownstreamLatency (ChainUnitEq));
        }
        // DE-DYN delays the audio now, or will with the settings it comes back with.
        const bool dePower = raw (blockSlot ("de_power")) > 0.5f;
        if (dePower != (unitRunOn[deIn] > 0))
        {
            const auto bandDelays = [&raw] (size_t phase, size_t mode, size_t hq)
            {
                return raw (hq) > 0.5f
                       || ((int) raw (phase) == DynEqPhaseLin && DynEqBand::isPeakType (juce::jlimit (0, 8, (int) raw (mode))));
            };
            if (deBand1.getLatencySamples() + deBand2.getLatencySamples() > 0
                || bandDelays (blockSlot ("de_phase"), blockSlot ("de_mode"), blockSlot ("de_hq"))
                || bandDelays (blockSlot ("de2_phase"), blockSlot ("de2_mode"), blockSlot ("de2_hq")))
                maxDownstream = juce::jmax (maxDownstream, valleyDownstreamLatency (ChainUnitDeDyn));
        }
    }

    // A change during a running valley is only recorded; one while a valley waits replaces its schedule.
    if (wasArmed && maxDownstream >= 0 && v.phase == 0)
        scheduleValley (maxDownstream);
}

void MasteringChainProcessor::scheduleValley (int maxDownstream)
{
    auto& v = valleyState;
    const double rate = juce::jmax (getSampleRate(), 1.0);
    const int fade = (int) (rate * fadeMs / 1000.0);
    const int margin = (int) (rate * marginMs / 1000.0);

    // A short downstream path leaves no time to fade before the change arrives: fade at once and hold
    // the push back until the output is silent.
    v.pushDeferred = maxDownstream < fade + margin;
    v.wait = juce::jmax (0, maxDownstream - (fade + margin));
    v.hold = (int) (rate * holdMs / 1000.0);
    if (! v.pushDeferred)
        snapParameterGlides();

    if (valleyLog)
    {
        char line[128];
        const int length = formatValleyLog (line, sizeof (line), v.wait, maxDownstream, blockCounter);
        std::fwrite (line, 1, (size_t) length, stderr);
        std::fflush (stderr);
    }
}

void MasteringChainProcessor::snapParameterGlides() noexcept
{
    for (auto* glide : { &compressor.makeupGlide, &compressor.mixGlide, &saturator.inputGlide, &saturator.mixGlide,
                         &saturator.dryWetGlide, &saturator.makeupGlide, &limiter.inputGlide, &limiter.ceilingGlide,
                         &wide.amountGlide, &wide.monoGlide })
        glide->primed = false;
    saturator.driveInUse = -1.0f;
    deBand1.freqInUse = deBand2.freqInUse = 0.0f;
}

bool MasteringChainProcessor::valleyDefersPush() const
{
    return valleyState.pushDeferred && valleyState.phase != 2;
}

void MasteringChainProcessor::applyValleyGain (juce::AudioBuffer<float>& buffer)
{
    auto& v = valleyState;
    if (v.phase == 0 && v.wait < 0 && v.gain >= settledGain)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0)
        return;

    const double rate = juce::jmax (getSampleRate(), 1.0);
    const float step = 1.0f / juce::jmax (1.0f, (float) rate * (float) fadeMs / 1000.0f);
    float* const* data = channels > 0 ? buffer.getArrayOfWritePointers() : nullptr;

    for (int i = 0; i < n; ++i)
    {
        if (v.phase == 0 && v.wait > 0 && v.gain >= settledGain)
        {
            // Waiting for the fade-out: nothing to do for these samples.
            const int skip = juce::jmin (v.wait, n - i);
            v.wait -= skip;
            i += skip - 1;
            continue;
        }

        if (v.wait > 0)
            --v.wait;
        else if (v.wait == 0)
        {
            v.wait = -1;
            v.phase = 1;
        }

        if (v.phase == 2)
        {
            v.gain += step;
            if (v.gain >= 1.0f)
            {
                v.gain = 1.0f;
                v.phase = 0;
            }
        }
        else if (v.phase == 1)
        {
            v.gain -= step;
            if (v.gain <= 0.0f)
            {
                v.gain = 0.0f;
                if (v.hold > 0)
                    --v.hold;
                else
                {
                    if (v.pushDeferred)
                    {
                        const juce::ScopedTryLock tryLock (paramSyncLock);
                        if (tryLock.isLocked())
                            syncEngineParameters();
                        snapParameterGlides();
                    }
                    // A busy lock leaves the push to the next block start, which now runs.
                    v.pushDeferred = false;
                    v.phase = 2;
                }
            }
        }

        if (v.gain < settledGain)
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] *= v.gain;
    }
}
