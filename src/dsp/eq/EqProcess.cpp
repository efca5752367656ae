// EqEngine block process: parameter adoption, transitions, idle path, dry alignment and crossfades.

#include "dsp/eq/EqEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
inline float fadePosition (int i, int n) noexcept
{
    return n < 2 ? 1.0f : (float) i / (float) (n - 1);
}
} // namespace

void EqEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int C = std::min (buffer.getNumChannels(), dryCopy.getNumChannels());
    blockLength = n;
    if (n <= 0 || n > dryCopy.getNumSamples())
        return; // never more than prepared for

    applySetterChanges();
    adoptParameters (n);
    firstBlock = false;

    for (int c = 0; c < C; ++c)
        dryCopy.copyFrom (c, 0, buffer, c, 0, n);

    if (! active && wetGain <= 0.0001f)
    {
        runIdlePath (buffer, C, n);
        return;
    }

    // Coming back from the idle path: the paths restart from cleared states, so the aligned dry copy
    // keeps playing until they have taken in enough new input to be heard, then the wet crossfade rises.
    if (idleResetDone)
    {
        refilling = true;
        refillRemaining = refillLength();
    }
    idleResetDone = false;
    if (transitionPhase == 0 && (hqChanged || modelChanged || structureChangePending))
        transitionPhase = 1;

    if (listenEnabled)
        captureListenSource (buffer);

    processCuts (buffer);

    int latency = 0;
    if (model <= EqModel::anEdge)
        latency = processMinimumPhase (buffer);
    else if (model == EqModel::linear)
        latency = processLinear (buffer);
    else
        latency = processPartial (buffer);

    alignDry (latency, C, n);

    if (listenEnabled)
    {
        processListen (buffer);
    }
    else
    {
        listenReady = false;
        listenValid = false;
    }

    // Transition fade.
    if (transitionPhase != 0)
    {
        const bool fadeOut = transitionPhase == 1;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float t = fadePosition (i, n);
                x[i] *= fadeOut ? 1.0f - t : t;
            }
        }

        if (fadeOut)
        {
            if (hqChanged)
            {
                hqActive = hqRequested;
                hqChanged = false;
            }
            if (structureChangePending)
            {
                structureChangePending = false;
                structureApplyNow = true;
            }
            if (modelChanged)
            {
                modelChanged = false;
                if (requestedModel != model && requestedModel >= 0 && requestedModel < EqModel::count)
                {
                    storeWhole (model, requestedModel);
                    switch (model)
                    {
                        case EqModel::partialS1: case EqModel::partialS1L: partialLive[0].reset(); break;
                        case EqModel::partialS2: case EqModel::partialS2L: partialLive[1].reset(); break;
                        case EqModel::partialS3: case EqModel::partialS3L: partialLive[2].reset(); break;
                        case EqModel::partialF: case EqModel::partialFL: partialLive[0].reset(); partialLive[2].reset(); break;
                        default: break;
                    }
                    bandsPending = true;
                    kernelDirty = true;
                    kernelLive = false;
                    designBands (spec.sampleRate);
                    armModelRamp (getLatencySamples());
                }
            }
            // The 4x stage: kept running when it runs on, cleared when it stops (never frozen and reused),
            // and when it starts it is fed this block's input at the end of the block, so it enters with
            // the audio rather than with the zeros of an emptied delay.
            bool anyCascade = false;
            for (const auto& b : bands)
                anyCascade = anyCascade || (b.enabled && EqBandShape::isCascade (b.shape));
            const bool stagedBefore = model <= EqModel::anEdge && latency > 0;
            const bool stagedAfter = model <= EqModel::anEdge && (hqActive || anyCascade);
            if (oversamplerReady && stagedBefore != stagedAfter)
                oversampler.reset();
            oversamplerPrefill = oversamplerReady && stagedAfter && ! stagedBefore;
            driveLastInput = {};
            driveLastAnti = {};
            transitionPhase = 2;
        }
        else
        {
            transitionPhase = 0;
        }
    }

    // Model ramp: silent start (PARTIAL models) and smoothstep fade-in after a model change.
    if (modelRampArmed)
    {
        modelRampArmed = false;
    }
    else if (modelRampPos < modelRampLength)
    {
        const float span = (float) std::max (1, modelRampLength - modelRampMute);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float t = std::clamp ((float) (modelRampPos + i - modelRampMute) / span, 0.0f, 1.0f);
                x[i] *= t * t * (3.0f - 2.0f * t);
            }
        }
        modelRampPos += n;
        if (modelRampPos >= modelRampLength)
        {
            modelRampPos = 0;
            modelRampLength = 0;
            modelRampMute = 0;
        }
    }

    // Power / bypass crossfade against the aligned dry copy (held at the dry side while refilling).
    const float g0 = wetGain;
    const float target = active && ! refilling ? 1.0f : 0.0f;
    const bool prefill = oversamplerPrefill;
    oversamplerPrefill = false;
    if (refilling)
    {
        refillRemaining -= n;
        if (refillRemaining <= 0 && transitionPhase == 0 && modelRampLength == 0)
            refilling = false;
    }
    const float step = (float) n / (float) std::max (1.0, 0.01 * spec.sampleRate);
    float g1 = g0;
    if (target > g0)
        g1 = std::min (target, g0 + step);
    else if (target < g0)
        g1 = std::max (target, g0 - step);
    g1 = std::clamp (g1, 0.0f, 1.0f);
    wetGain = g1;
    if (std::abs (g1 - 1.0f) > 0.0001f || std::abs (g0 - 1.0f) > 0.0001f)
    {
        for (int c = 0; c < C; ++c)
        {
            float* x = buffer.getWritePointer (c);
            const float* dry = dryCopy.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float g = g0 + (g1 - g0) * fadePosition (i, n);
                x[i] = dry[i] + g * (x[i] - dry[i]);
            }
        }
    }

    // The starting 4x stage takes in this block's input (the dry copy, not delayed while the stage did
    // not run, and not needed any more).
    if (prefill)
    {
        const int channels = std::min ({ C, 2, dryCopy.getNumChannels() });
        if (channels > 0 && n <= dryCopy.getNumSamples())
        {
            juce::dsp::AudioBlock<float> whole (dryCopy.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
            for (int start = 0; start < n; start += oversamplingChunk)
            {
                auto chunk = whole.getSubBlock ((size_t) start, (size_t) std::min (oversamplingChunk, n - start));
                oversampler.processSamplesUp (chunk);
                oversampler.processSamplesDown (chunk);
            }
        }
    }
}

void EqEngine::alignDry (int latency, int C, int n) noexcept
{
    const int D = std::clamp (latency, 0, maxDryDelay);
    if (D != dryDelaySamples)
    {
        dryDelay.reset();
        dryDelay.setDelay ((float) D);
        dryDelaySamples = D;
    }
    if (latency <= 0)
        return;
    const int channels = std::min (C, (int) spec.numChannels);
    for (int c = 0; c < channels; ++c)
    {
        float* x = dryCopy.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            dryDelay.pushSample (c, x[i]);
            x[i] = dryDelay.popSample (c);
        }
    }
}

int EqEngine::refillLength() const noexcept
{
    // Input a path needs after a state clear before its output holds only new audio: the whole LINEAR
    // convolution history, the PARTIAL instances' latency plus their analysis start (as the model-change
    // mute counts it), the oversampler's latency for the minimum-phase models.
    const double r = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    if (model == EqModel::linear)
        return linearTail;
    if (model >= EqModel::partialS1)
        return getLatencySamples() + (int) (0.04 * r);
    return getLatencySamples();
}

void EqEngine::followInputWhileOff (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The unit is out of the chain: its dry delay keeps taking the input, so the aligned dry copy holds
    // the latest audio (never audio from before the unit went out) when it comes back; the paths are
    // cleared once and refill on the way back in.
    const int n = buffer.getNumSamples();
    const int C = std::min (buffer.getNumChannels(), dryCopy.getNumChannels());
    if (n <= 0 || n > dryCopy.getNumSamples() || C <= 0)
        return;
    for (int c = 0; c < C; ++c)
        dryCopy.copyFrom (c, 0, buffer, c, 0, n);
    alignDry (getLatencySamples(), C, n);
    listenValid = false;
    listenReady = false;
    wetGain = 0.0f;
    clearIdleState();
}

void EqEngine::runIdlePath (juce::AudioBuffer<float>& buffer, int C, int n)
{
    alignDry (getLatencySamples(), C, n);
    for (int c = 0; c < C; ++c)
        buffer.copyFrom (c, 0, dryCopy, c, 0, n);
    listenValid = false;
    clearIdleState();
}

void EqEngine::clearIdleState() noexcept
{
    if (idleResetDone)
        return;
    for (auto& live : partialLive)
        live.reset();
    for (auto& s : bandState)
        s.fill (0.0);
    for (auto& cascade : cascadeBank)
        for (auto& band : cascade)
            for (auto& section : band)
                section.reset();
    for (auto& row : cutSections)
        for (auto& section : row)
            section.reset();
    for (auto& section : cutFirstOrder)
        section.reset();
    driveLastInput = {};
    driveLastAnti = {};
    for (auto& h : linearHistory)
        std::fill (h.begin(), h.end(), 0.0f);
    // The FUSION crossover and alignment rings hold audio from before the pause too.
    for (auto* rings : { &fusionHistory, &fusionDelay, &fusionAlign })
        for (auto& ring : *rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
    if (oversamplerReady)
        oversampler.reset();
    refilling = false;
    refillRemaining = 0;
    idleResetDone = true;
}

void EqEngine::adoptParameters (int n)
{
    const auto mask = bandMsMask.load (std::memory_order_acquire);
    auto msBit = [mask] (int b) { return ((mask >> b) & 1u) != 0; };

    bool same = ! bandsPending.load() && ! weightsChanged.load();
    for (int b = 0; same && b < numBands; ++b)
    {
        const auto bi = (size_t) b;
        same = bands[bi] == pendingBands[bi] && bandMidSide[bi].load() == msBit (b) && weights[bi] == bandWeight[bi].load();
    }
    if (same)
        return;

    const double sr = spec.sampleRate;
    const float k = sr > 0.0 ? (float) (1.0 - std::exp (-(double) n / (0.035 * sr))) : 0.3f;

    auto structureDiffers = [&] (int b)
    {
        const auto& live = bands[(size_t) b];
        const auto& pend = pendingBands[(size_t) b];
        return live.enabled != pend.enabled || live.shape != pend.shape || bandMidSide[(size_t) b].load() != msBit (b);
    };
    bool anyStructure = false;
    for (int b = 0; b < numBands; ++b)
        anyStructure = anyStructure || structureDiffers (b);

    const bool transitionMode = anyStructure && model <= EqModel::anEdge && ! firstBlock && ! structureApplyNow;
    if (transitionMode)
        structureChangePending = true;
    else
        structureApplyNow = false;

    bool changed = false;
    for (int b = 0; b < numBands; ++b)
    {
        const auto bi = (size_t) b;
        const EqBandSettings live = bands[bi];
        const EqBandSettings pend = pendingBands[bi];
        const bool structural = structureDiffers (b);

        const float f = live.frequency + (pend.frequency - live.frequency) * k;
        const float g = live.gain + (pend.gain - live.gain) * k;
        const float q = live.q + (pend.q - live.q) * k;
        EqBandSettings next;
        bool bandChanged;
        if (std::abs (f - live.frequency) < 1.0f && std::abs (g - live.gain) < 0.001f && std::abs (q - live.q) < 0.001f)
        {
            next = pend;
            bandChanged = ! (next == live);
        }
        else
        {
            next = { f, g, q, pend.enabled, pend.shape };
            bandChanged = true;
        }

        if (transitionMode)
        {
            next.enabled = live.enabled;
            next.shape = live.shape;
            bandChanged = ! (next == live);
        }
        else if (structural)
        {
            bandChanged = true;
            const bool wasCascade = live.enabled && EqBandShape::isCascade (live.shape);
            if (pend.enabled && EqBandShape::isCascade (pend.shape) && ! wasCascade)
            {
                for (auto& cascade : cascadeBank)
                    for (auto& section : cascade[bi])
                        section.reset();
                resetBandFilters (b);
            }
            if (bandMidSide[bi].load() != msBit (b))
            {
                bandMidSide[bi] = msBit (b);
                bandState[bi].fill (0.0);
                resetBandFilters (b);
            }
        }
        storeBand (bands[bi], next);
        changed = changed || bandChanged;
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto bi = (size_t) b;
        const float req = bandWeight[bi].load();
        const float w = weights[bi];
        const float stepped = w + (req - w) * k;
        if (std::abs (stepped - w) >= 0.001f)
        {
            weights[bi] = stepped;
            changed = true;
        }
        else if (w != req)
        {
            weights[bi] = req;
            changed = true;
        }
    }

    if (weightsChanged.exchange (false))
        designBands (sr);
    else if (changed)
        designBands (sr);
    else
        bandsPending = false;
}
