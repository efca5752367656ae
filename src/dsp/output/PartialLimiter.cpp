/*
 * Limits a block in two stages: it first cuts partials that stand out from their neighbours, more
 * strongly the further the level is over the ceiling, then passes the result to the limiter core.
 * In process, the level envelope yields a drive, findResonances lists the candidates,
 * placeResonances assigns them to slots and updateNodes turns the slots into smoothed cuts for
 * partialLive. These steps hand data on through member arrays, so their order matters. prepare has
 * to run first, and setParameters supplies the gains and the engaged state. The second channel may
 * be handed to a helper while the caller processes the first.
 */
#include "dsp/output/PartialLimiter.h"

#include "processor/PartialListMerge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Levels of -100 dB and below become exactly 0, not a tiny gain; -6 dB gives about 0.501.
float dbToGainOrZero (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
} // namespace

// Read once per process. In process, 1 skips the core and 2 forces the drive to zero so that no
// new cuts form; other values run the full chain.
int PartialLimiter::plimStage()
{
    static const int value = []
    {
        const char* text = std::getenv ("KESTAL_PLIM_STAGE");
        return text != nullptr ? std::atoi (text) : 0;
    }();
    return value;
}

// When the variable exists, the partial stage receives left and right directly instead of mid and
// side.
bool PartialLimiter::smoothLr()
{
    static const bool value = std::getenv ("KESTAL_SMOOTH_LR") != nullptr;
    return value;
}

float PartialLimiter::readSmoothMsMix()
{
    static const float value = []
    {
        const char* text = std::getenv ("KESTAL_SMOOTH_MSMIX");
        if (text == nullptr)
            return 0.5f;
        const double v = std::atof (text);
        // The finite test comes first because std::clamp would let a NaN through.
        return std::isfinite (v) ? (float) std::clamp (v, 0.0, 1.0) : 0.5f;
    }();
    return value;
}

// process negates this depth, so a positive value lowers the level and a negative one raises it.
float PartialLimiter::smoothAnchorDb()
{
    static const float value = []
    {
        const char* text = std::getenv ("KESTAL_SMOOTH_ANCH");
        if (text == nullptr)
            return 0.55f;
        const double v = std::atof (text);
        // A non-finite depth would silence the output; keep the range a level trim can sensibly have.
        return std::isfinite (v) ? (float) std::clamp (v, -24.0, 24.0) : 0.55f;
    }();
    return value;
}

PartialLimiter::PartialLimiter()
{
    std::copy (std::begin (defaultBandEdges), std::end (defaultBandEdges), bandEdges);
    // The geometric mean puts the node in the middle of its band on a log scale: edges of 100 and
    // 400 Hz give 200 Hz.
    for (int u = 0; u < numNodes; ++u)
        nodeFrequency[u] = std::sqrt (bandEdges[u] * bandEdges[u + 1]);
}

void PartialLimiter::prepare (const juce::dsp::ProcessSpec& spec, kestal::ParHelper* helper, bool helperEnabled)
{
    sampleRate = (float) spec.sampleRate;
    // The debug switches are looked up here, on the preparing thread: the block process only reads them.
    grDebug = std::getenv ("KESTAL_GRDBG") != nullptr;
    (void) plimStage();
    (void) smoothLr();
    (void) readSmoothMsMix();
    (void) smoothAnchorDb();
    const int maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    partialLive.prepare (spec.sampleRate, N, maxBlock);
    partialLive.perNodeCap = 8;

    // The core's fixed STANDARD configuration. Set before its preparation, so that the preparation builds the
    // inter-sample oversampler at the right factor and no rebuild is left for the audio thread.
    const bool timeConstantsChange = core.mode != 1 || core.releaseMs != 60.0f || core.impact != 0.0f;
    core.mode = 1;
    // Replaces a release time set earlier. setParameters compares against this field, so its next
    // call with another value puts that value back.
    core.releaseMs = 60.0f;
    core.impact = 0.0f;
    core.impactAmount = 0.5f;
    core.ispFactorExp = 3;
    core.link = 1.0f;
    core.stereoRelease = 0.5f;
    core.inputGain = 1.0f;
    core.crossFadeInputMoves = false; // its input gain never moves: the engine applies its own
    core.engaged = enabled; // as last pushed: a bypassed limiter is not heard after preparation
    core.prepare (spec);
    if (timeConstantsChange && core.prepared)
        core.updateTimeConstants();

    // One-pole coefficient for 50 ms, about 0.000417 at 48 kHz. The floor on the rate avoids a
    // division by zero.
    envelopeRelease = 1.0f - std::exp (-1.0f / (0.05f * std::max (sampleRate, 1.0f)));
    levelEnvelope = 0.0f;
    std::copy (std::begin (defaultBandEdges), std::end (defaultBandEdges), bandEdges);
    for (int u = 0; u < numNodes; ++u)
    {
        nodeAmount[u] = 0.0f;
        nodeFrequency[u] = std::sqrt (bandEdges[u] * bandEdges[u + 1]);
        partialLive.nodes[(size_t) u] = PartialNode { false, nodeFrequency[u], 0.0f, 1.0f, false };
    }
    partialLive.reset();
    // Bypassed, the engine only delays: its output starts with the input, not with a fade.
    partialLive.startRamp = enabled;
    // Starting at the current target means the first block needs no gain ramp, unless the engaged
    // state changes before it.
    appliedInputGain = enabled ? inputGain : 1.0f;
    inputGainEngaged = enabled;
    helperClient.prepare (helper, helperEnabled);
}

void PartialLimiter::setParameters (float ceilingDb, float inputGainDb, float transient, float releaseMs,
                                    bool engagedState) noexcept
{
    ceilingGain = dbToGainOrZero (ceilingDb);
    inputGain = dbToGainOrZero (inputGainDb);
    // Maps -1..1 to 0..1, so a neutral transient of 0 lands on 0.5, the point where the curves in
    // updateNodes change over.
    impactAmount = std::clamp ((transient + 1.0f) * 0.5f, 0.0f, 1.0f);
    enabled = engagedState;
    core.engaged = engagedState;
    core.ceilingDb = ceilingDb;
    core.ceilingGain = dbToGainOrZero (ceilingDb);
    // The time constants are recomputed only when the release really changes; before preparation
    // the value is just stored.
    if (core.releaseMs != releaseMs)
    {
        core.releaseMs = releaseMs;
        if (core.prepared)
            core.updateTimeConstants();
    }
}

// Clears the core, the envelope, the activity and the nodes. The applied input gain is kept, so a
// pending engage ramp still starts from the right value.
void PartialLimiter::resetState()
{
    core.clearState();
    levelEnvelope = 0.0f;
    smoothedActivity = 0.0f;
    for (int u = 0; u < numNodes; ++u)
    {
        nodeAmount[u] = 0.0f;
        nodeFrequency[u] = std::sqrt (bandEdges[u] * bandEdges[u + 1]);
        partialLive.nodes[(size_t) u] = PartialNode { false, nodeFrequency[u], 0.0f, 1.0f, false };
    }
    partialLive.reset();
    partialLive.startRamp = enabled;
}

// Lighter than resetState: nodeAmount, smoothedActivity and the core keep their state, so the next
// updateNodes continues from the present cuts.
void PartialLimiter::reset()
{
    partialLive.reset();
    levelEnvelope = 0.0f;
}

// Processes channel 1 from jobSamples and jobLength, which process fills in before submitting. The
// buffer must stay untouched by the caller until the wait returns.
void PartialLimiter::helperJob (void* engine)
{
    auto& self = *static_cast<PartialLimiter*> (engine);
    self.partialLive.process (1, self.jobSamples, self.jobLength);
}

int PartialLimiter::getLatencySamples() const noexcept
{
    // The partial stage contributes N/2 + N/4 samples, for example 1536 if N were 2048. The sum
    // does not look at the engaged state, which is why process keeps that stage running in bypass.
    return N / 2 + N / 4 + core.getLatencySamples();
}

//==================================================================================================

int PartialLimiter::findResonances (float drive) noexcept
{
    mergedList.count = 0;
    const bool read = readMergedPartialLists (partialLive, mergedList);
    const int count = std::clamp (mergedList.count, 0, (int) PartialList::capacity);
    // With no drive each cut would come out as zero, so the search over pairs is skipped.
    if (! read || count <= 0 || drive <= 1.0e-4f)
        return 0;

    const auto* e = mergedList.entries;
    // Logarithms are taken once per entry, since the loop below compares each candidate with the
    // whole list.
    for (int j = 0; j < count; ++j)
        log2Frequency[j] = std::log2 (std::max (e[j].frequency, 1.0f));

    int found = 0;
    for (int i = 0; i < count; ++i)
    {
        // Written as a negated condition so that a NaN frequency or level is rejected too.
        if (! (e[i].frequency >= 60.0f && e[i].level > 1.0e-6f))
            continue;
        double sum = 0.0;
        int neighbours = 0;
        // Neighbours lie within one octave either way: for 440 Hz, from 220 to 880 Hz. The partial
        // itself is left out so it cannot raise its own reference.
        for (int j = 0; j < count; ++j)
            if (j != i && e[j].frequency > 20.0f && std::abs (log2Frequency[j] - log2Frequency[i]) <= 1.0f)
            {
                sum += (double) e[j].level;
                ++neighbours;
            }
        if (neighbours < 2)
            continue;
        const float mean = (float) (sum / neighbours);
        // A level of 0.4 against a mean of 0.1 is about 12 dB of excess. The score multiplies
        // excess by level, so of two equal peaks in decibels the louder one ranks higher.
        const float excessDb = 20.0f * std::log10 (std::max (e[i].level / std::max (mean, 1.0e-6f), 1.0e-6f));
        if (excessDb > -100.0f && excessDb > 3.0f)
            resonances[found++] = { e[i].frequency, excessDb, e[i].level, e[i].level * excessDb };
    }
    return found;
}

// Rebuilds the slots from nothing for each call. Mode 1 gives each band its highest-scoring
// resonance; otherwise the nodes follow resonances from block to block and slots are handed out by
// score.
int PartialLimiter::placeResonances (int count) noexcept
{
    std::fill (std::begin (slotUsed), std::end (slotUsed), false);
    std::fill (std::begin (slotFrequency), std::end (slotFrequency), 0.0f);
    std::fill (std::begin (slotExcess), std::end (slotExcess), 0.0f);

    if (bandMode == 1)
    {
        float best[numNodes] {};
        for (int r = 0; r < count; ++r)
        {
            const auto& res = resonances[r];
            // The bands include their lower edge and exclude the upper one, so a frequency on a
            // shared edge belongs to one band only.
            for (int u = 0; u < numNodes; ++u)
                if (res.frequency >= bandEdges[u] && res.frequency < bandEdges[u + 1])
                {
                    // The strict comparison lets the earlier entry win a tie.
                    if (res.score > 0.0f && res.score > best[u])
                    {
                        best[u] = res.score;
                        slotUsed[u] = true;
                        slotFrequency[u] = res.frequency;
                        slotExcess[u] = res.excessDb;
                    }
                    break;
                }
        }
        return numNodes;
    }

    // Highest score first; equal scores keep list order.
    for (int r = 0; r < count; ++r)
    {
        int k = r;
        while (k > 0 && resonances[resonanceOrder[k - 1]].score < resonances[r].score)
        {
            resonanceOrder[k] = resonanceOrder[k - 1];
            --k;
        }
        resonanceOrder[k] = r;
    }

    // Indexed by rank in resonanceOrder, not by position in resonances; both passes below count
    // the same way.
    bool placed[maxResonances] {};
    // A resonance stays with the node that already follows it.
    for (int k = 0; k < count; ++k)
    {
        const auto& res = resonances[resonanceOrder[k]];
        // Half a semitone either way counts as the same partial: a node at 440 Hz accepts roughly
        // 427.5 to 452.9 Hz. A slot already taken by a stronger resonance is skipped.
        for (int u = 0; u < numTrackingNodes; ++u)
            if (! slotUsed[u] && nodeFrequency[u] > 20.0f
                && std::abs (12.0f * std::log2 (res.frequency / nodeFrequency[u])) < 0.5f)
            {
                slotUsed[u] = true;
                slotFrequency[u] = res.frequency;
                slotExcess[u] = res.excessDb;
                placed[k] = true;
                break;
            }
    }
    for (int k = 0; k < count; ++k)
    {
        if (placed[k])
            continue;
        const auto& res = resonances[resonanceOrder[k]];
        // A new resonance may only take a node whose cut has nearly faded, because moving a node
        // in mid-cut would shift an audible cut to another frequency. With no such node the
        // resonance goes without a slot in this block.
        for (int u = 0; u < numTrackingNodes; ++u)
            if (! slotUsed[u] && std::abs (nodeAmount[u]) < 0.1f)
            {
                slotUsed[u] = true;
                slotFrequency[u] = res.frequency;
                slotExcess[u] = res.excessDb;
                break;
            }
    }
    return numTrackingNodes;
}

void PartialLimiter::updateNodes (float drive) noexcept
{
    const float t = impactAmount;
    const float v = 2.0f * (t - 0.5f);
    // The offset is the excess that goes uncut and the limit caps what remains. From t = 0 through
    // 0.5 to 1 the offset goes 4.5, 3, 0.8 dB and the limit 6, 6, 13 dB.
    const float offset = t < 0.5f ? 3.0f + 1.5f * (1.0f - 2.0f * t) : 3.0f - 2.2f * v;
    const float limit = t < 0.5f ? 6.0f : 6.0f + 7.0f * v;

    for (int u = 0; u < numNodes; ++u)
    {
        float target = 0.0f;
        if (slotUsed[u] && slotFrequency[u] > 20.0f)
        {
            const float f = slotFrequency[u];
            const float L = std::log2 (f / 700.0f);
            // Weights the cut by octaves from 700 Hz. At 2800 Hz, two octaves up, t = 1 gives 1.68
            // and t = 0 gives 0.4.
            const float tilt = t > 0.5f ? std::clamp (1.0f + 0.34f * v * std::max (L, 0.0f), 1.0f, 2.2f)
                                        : std::clamp (1.0f + 0.3f * v * L, 0.0f, 2.2f);
            // With t = 0.5 and a drive of 1, an excess of 12 dB leaves 9 dB over the offset,
            // limited to a 6 dB cut.
            const float H = tilt * drive * std::min (slotExcess[u] - offset, limit);
            if (H > 0.0f)
            {
                // The amount is gain minus one: 0 changes nothing, -1 removes the partial, and a 6
                // dB cut is about -0.499.
                target = H >= 100.0f ? -1.0f : std::pow (10.0f, -H / 20.0f) - 1.0f;
                nodeFrequency[u] = f;
            }
        }
        // Moves 15 % of the way per block: a target of -0.499 gives about -0.075 after the first.
        // A node that lost its slot fades out at its last frequency instead of dropping at once.
        nodeAmount[u] += (target - nodeAmount[u]) * 0.15f;

        auto& node = partialLive.nodes[(size_t) u];
        // The amounts keep moving while disengaged, but each node is switched off.
        node.enabled = enabled && std::abs (nodeAmount[u]) > 0.001f;
        node.frequency = nodeFrequency[u] > 20.0f ? nodeFrequency[u] : 1000.0f;
        node.amount = nodeAmount[u];
        node.width = 1.0f;
        node.harmonicLink = false;
    }
}

void PartialLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const int C = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (C <= 0 || n <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    // 1. Input gain, while engaged only: the core's dry path starts here, so a bypassed engine must not
    //    carry the drive into its output. Engaging or disengaging ramps the gain over the block.
    const float gainTarget = enabled ? inputGain : 1.0f;
    if (enabled != inputGainEngaged)
        buffer.applyGainRamp (0, n, appliedInputGain, gainTarget);
    else if (gainTarget != 1.0f)
        buffer.applyGain (gainTarget);
    appliedInputGain = gainTarget;
    inputGainEngaged = enabled;

    // 2.-5. Level over the ceiling and the drive of the cuts.
    float peak = 0.0f;
    // Measured after the input gain, so the drive follows the level that will meet the ceiling.
    for (int ch = 0; ch < C; ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, n));
    // The envelope releases with its 50 ms per-sample constant, applied for the block's n samples.
    const float release = 1.0f - std::pow (1.0f - envelopeRelease, (float) n);
    // Attack is immediate and only the release is smoothed: 512 samples at 48 kHz close about 19 %
    // of the gap.
    levelEnvelope = peak > levelEnvelope ? peak : levelEnvelope + (peak - levelEnvelope) * release;
    // A NaN or infinity would otherwise feed back into the envelope of later blocks.
    if (! std::isfinite (levelEnvelope))
        levelEnvelope = 0.0f;

    const float overDb = std::max (20.0f * std::log10 (std::max (levelEnvelope / std::max (ceilingGain, 1.0e-6f), 1.0e-6f)), -100.0f);
    const float t = impactAmount;
    const float impactScale = t < 0.5f ? 0.55f + 0.9f * 2.0f * t : 1.0f + 0.95f * 2.0f * (t - 0.5f);
    // Reaches full strength at 6 dB over the ceiling; 3 dB over gives half, before the impact
    // scale.
    float drive = std::clamp (overDb / 6.0f, 0.0f, 1.0f) * impactScale;
    if (plimStage() == 2)
        drive = 0.0f;

    // 6.-10. Resonances, their slots and the nodes.
    const int count = findResonances (drive);
    // Clearing the slots when nothing was found keeps the previous block's cuts from being held;
    // updateNodes then fades them out.
    if (count > 0)
        placeResonances (count);
    else
        std::fill (std::begin (slotUsed), std::end (slotUsed), false);
    updateNodes (drive);

    // Covers a limiter disengaged after preparation but before its first block.
    if (! enabled)
        partialLive.startRamp = false;

    // 11. Partial stage. While disengaged it still runs, with every node off, so the engine keeps its delay.
    float* x0 = buffer.getWritePointer (0);
    float* x1 = C >= 2 ? buffer.getWritePointer (1) : nullptr;
    const bool midSide = ! smoothLr() && C == 2;
    if (midSide)
    {
        // Mid counts fully in the channel weights, side only by this factor.
        const float sideWeight = readSmoothMsMix();
        std::fill (std::begin (partialLive.channelWeights[0]), std::end (partialLive.channelWeights[0]), 1.0f);
        std::fill (std::begin (partialLive.channelWeights[1]), std::end (partialLive.channelWeights[1]), sideWeight);
        for (int i = 0; i < n; ++i)
        {
            // The halving belongs here because the way back is a plain sum and difference: 0.8 and
            // 0.2 become 0.5 and 0.3, then return exactly in principle.
            const float l = x0[i], r = x1[i];
            x0[i] = (l + r) * 0.5f;
            x1[i] = (l - r) * 0.5f;
        }
    }

    bool accepted = false;
    if (C >= 2)
    {
        // The job fields must be set before submit, since the helper may start at once.
        jobSamples = x1;
        jobLength = n;
        accepted = helperClient.submit (&PartialLimiter::helperJob, this);
    }
    if (accepted)
    {
        const double t0 = nowMs();
        partialLive.process (0, x0, n);
        // Has to return before the mid/side decoding below, which reads and writes the samples of
        // channel 1.
        helperClient.wait (nowMs() - t0);
    }
    else if (partialLive.prepared != 0)
    {
        partialLive.process (0, x0, n);
        if (C >= 2)
            partialLive.process (1, x1, n);
    }

    if (midSide)
        for (int i = 0; i < n; ++i)
        {
            const float m = x0[i], s = x1[i];
            x0[i] = m + s;
            x1[i] = m - s;
        }

    // 12. Anchor: a slight level drop in step with the core's recent activity.
    const float activity = std::clamp (core.grDb / -0.35f, 0.0f, 1.0f);
    if (grDebug)
    {
        // grDb is negative while reducing, so the printed average is positive. It runs over the
        // blocks counted so far and is printed every 2000.
        grDebugSum -= (double) core.grDb;
        ++grDebugBlocks;
        if (grDebugBlocks % 2000 == 0)
            std::fprintf (stderr, "GRDBG avgGR %.4f act(sm) %.3f\n", grDebugSum / (double) grDebugBlocks,
                          (double) smoothedActivity);
    }
    // A 0.4 s constant scaled to the block length: 480 samples at 48 kHz move it by about 2.5 %.
    smoothedActivity += (activity - smoothedActivity) * (1.0f - std::exp (-(float) n / (0.4f * std::max (sampleRate, 1.0f))));
    if (t > 0.5f)
    {
        // Grows from nothing at t = 0.5 to the full depth at t = 1: the default 0.55 with full
        // activity gives -0.55 dB, a gain of about 0.939.
        const float g = -smoothAnchorDb() * 2.0f * (t - 0.5f) * smoothedActivity;
        buffer.applyGain (dbToGainOrZero (g));
    }

    // 13. The core.
    if (plimStage() != 1)
        core.process (buffer);
}
