// EqEngine preparation, setters and the latency rule.

#include "dsp/eq/EqEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Designs come first and state clearing after them, then the latency, then the LINEAR kernel,
// because each step reads what the earlier ones settled. Buffers are sized here for the largest
// block, so this allocates and must not overlap with processing.
void EqEngine::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    spec = newSpec;
    const double sr = spec.sampleRate;
    const int block = (int) spec.maximumBlockSize;
    const int channels = (int) spec.numChannels;

    // The model and HQ asked for before preparation are in force from the first block: there is no
    // earlier sound to fade from, and the latency reported at preparation is theirs.
    if (modelChanged && requestedModel >= 0 && requestedModel < EqModel::count)
        storeWhole (model, requestedModel);
    // Dropped even when the requested model was out of range; in that case the current model stays
    // in force.
    modelChanged = false;
    hqActive = hqRequested;
    hqChanged = false;
    transitionPhase = 0;
    structureChangePending = false;
    structureApplyNow = false;
    // A unit that is off or bypassed is not heard after preparation.
    wetGain = active ? 1.0f : 0.0f;
    idleResetDone = false;

    modelRampLength = 0;
    modelRampPos = 0;
    modelRampMute = 0;
    modelRampArmed = false;
    preparedSampleRate.store (sr, std::memory_order_relaxed);
    preparedBlockSize.store (block, std::memory_order_relaxed);

    // Helper decision: the environment switch wins over the setting.
    bool helperOn = true;
    const int32_t mode = eqThreadsMode.load (std::memory_order_relaxed);
    if (std::getenv ("KESTAL_EQPAR") != nullptr)
    {
        helperOn = parHelperEnvInt ("KESTAL_EQPAR", 0) != 0;
        helperDecision.store ("env", std::memory_order_relaxed);
    }
    else if (mode == 2)
    {
        helperOn = false;
        helperDecision.store ("setting OFF", std::memory_order_relaxed);
    }
    else
    {
        // Every mode other than 2 leaves the helper on. Modes 0 and 1 differ only in the text
        // reported.
        helperDecision.store (mode == 1 ? "setting ON" : "auto: ON", std::memory_order_relaxed);
    }
    helperClient.prepare (&helper, helperOn);

    if (helperOn)
        helper.start (block, sr);
    else if (helper.isThreadRunning())
        helper.stop();

    if (parHelperEnvInt ("KESTAL_EQPAR_LOG", 0) != 0)
        std::fprintf (stderr, "eqpar: prepare %s sr=%.0f block=%d\n", helperOn ? "ON" : "OFF", sr, block);

    for (auto& row : cutSections)
        for (auto& section : row)
            section.prepare (channels);
    for (auto& section : cutFirstOrder)
        section.prepare (channels);
    for (auto& f : listenFilter)
    {
        f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        f.prepare (spec);
    }
    listenBuffer.setSize (channels, block);

    listenTargetFrequency = listenFrequency;
    listenWide = false;
    listenOnCut = false;
    if (! listenReady && sr > 0.0)
        tuneListenSections (listenFrequency, false);
    // A retune asked for before preparation is dropped, since the target has just been set back to
    // the frequency in use.
    listenRetunePending = false;

    cutsPrepared = true;
    oversampler.reset();
    // Sized for 64-sample chunks, not for the host block, so the 4x stage has to be fed in pieces
    // of at most that length.
    oversampler.initProcessing ((size_t) oversamplingChunk);
    oversamplerReady = true;
    firstBlock = true;

    for (auto& cascade : cascadeBank)
        for (auto& band : cascade)
            for (auto& section : band)
                section.prepare (channels);

    for (size_t i = 0; i < partialLive.size(); ++i)
        partialLive[i].prepare (sr, partialSizes[i], block);

    fusionTaps = designFusionTaps (sr);
    // The difference between the longest and the shortest PARTIAL latency: (2048 + 1024) - (256 +
    // 512) = 2304 samples with the current sizes. The floor of 1 below keeps the ring from being
    // empty if the sizes are ever made equal.
    int alignLength = (partialSizes[0] / 2 + partialSizes[0] / 4) - (partialSizes[2] / 4 + partialSizes[2] / 2);
    if (alignLength < 2)
        alignLength = 1;
    for (size_t c = 0; c < 2; ++c)
    {
        fusionHistory[c].assign ((size_t) fusionHistoryLength, 0.0f);
        fusionDelay[c].assign ((size_t) fusionGroupDelay, 0.0f);
        fusionAlign[c].assign ((size_t) alignLength, 0.0f);
        fusionScratch[c].clear();
        // Only capacity is reserved: one block plus the 510 samples of history, so the vector can
        // grow to that length later without allocating.
        fusionScratch[c].reserve ((size_t) (std::max (1, block) + fusionHistoryLength));
        fusionAccumulator[c].assign ((size_t) std::max (1, block), 0.0);
        // Holds one chunk at the 4x rate, 64 * 4 = 256 samples.
        variantScratch[c].assign ((size_t) (oversamplingChunk * 4), 0.0f);
    }
    fusionDelayPos = {};
    fusionAlignPos = {};
    fusionLow.setSize (2, std::max (1, block));
    fusionHigh.setSize (2, std::max (1, block));

    // The latest requested settings come into force without a glide. With bandLive cleared, the
    // next setBand call for each band is accepted even if its values are unchanged, and asks for a
    // design.
    bands = pendingBands;
    bandLive = {};
    bandDesignRequested = false;

    designBands (sr);
    // Has to follow designBands: a JUCE IIR filter sizes its state from the order of its
    // coefficients when it is reset, so resetting now spares the audio thread that allocation.
    for (auto& cascade : cascadeBank)
        for (auto& band : cascade)
            for (auto& section : band)
                section.reset();
    for (int b = 0; b < numBands; ++b)
    {
        bandState[(size_t) b].fill (0.0);
        resetBandFilters (b);
    }
    variantPrimed = {};

    // Cut designs for this rate, from cleared states.
    cutWasEnabled = {};
    // With cutWasEnabled all false, applyCut treats each enabled cut as just turned on and resets
    // its sections. The pending flags are cleared because this design already covers them.
    for (int i = 0; i < 2; ++i)
    {
        cutChangePending[(size_t) i] = false;
        applyCut (i);
    }
    driveLastInput = {};
    driveLastAnti = {};

    linearKernel.assign ((size_t) kernelSize, 0.0f);
    previousKernel.assign ((size_t) kernelSize, 0.0f);
    kernelSpectrum.assign ((size_t) kernelSize, {});
    kernelTime.assign ((size_t) kernelSize, {});
    kernelWork.assign ((size_t) kernelSize, 0.0f);
    for (auto& h : linearHistory)
        h.assign ((size_t) linearTail, 0.0f);
    // Room for the 2048 samples of history followed by a full block in one contiguous run.
    linearScratch.assign ((size_t) (block + linearTail), 0.0f);
    linearScratch2.assign ((size_t) (block + linearTail), 0.0f);
    for (auto& o : linearOut)
        o.assign ((size_t) std::max (1, block), 0.0f);
    listenSource.setSize (channels, block);
    listenOutput.setSize (channels, block);
    dryCopy.setSize (channels, block);
    doubleBuffer.setSize (std::max (1, channels), std::max (1, block));

    dryDelay.prepare (spec);
    // Read only now, because the result depends on the model, the HQ state and the bands adopted
    // above. The longest fixed latency, FUSION with 3327 samples, fits below the limit of 4094.
    const int latency = getLatencySamples();
    dryDelay.setDelay ((float) (latency < 0 ? 0 : std::min (latency, maxDryDelay - 2)));

    dryDelaySamples = -1;
    kernelDirty = true;
    rebuildLinearKernel();
    // Copied straight over, so the kernel in use starts as the current response and not as the
    // zeros assigned above.
    if (! newKernel.empty())
        linearKernel = newKernel;
    kernelLive = false;
}

// Setter flags and cutWasEnabled are left alone, so a request raised before the reset is still
// carried out at the next block start.
void EqEngine::resetState()
{
    oversampler.reset();
    for (auto& row : cutSections)
        for (auto& section : row)
            section.reset();
    for (auto& section : cutFirstOrder)
        section.reset();
    for (auto& f : listenFilter)
        f.reset();
    for (auto& cascade : cascadeBank)
        for (auto& band : cascade)
            for (auto& section : band)
                section.reset();
    for (int b = 0; b < numBands; ++b)
    {
        bandState[(size_t) b].fill (0.0);
        resetBandFilters (b);
    }
    variantPrimed = {};
    driveLastInput = {};
    driveLastAnti = {};
    // Filled in place, not reassigned, so lengths stay as prepare set them. The double
    // accumulators need their own loop because of their type.
    for (auto* set : { &linearHistory, &linearOut, &fusionHistory, &fusionDelay, &fusionAlign })
        for (auto& v : *set)
            std::fill (v.begin(), v.end(), 0.0f);
    for (auto& v : fusionAccumulator)
        std::fill (v.begin(), v.end(), 0.0);
    fusionDelayPos = {};
    fusionAlignPos = {};
    for (auto& live : partialLive)
        live.reset();
    dryDelay.reset();
    modelRampLength = 0;
    modelRampPos = 0;
    modelRampMute = 0;
    modelRampArmed = false;
    firstBlock = true;
}

//==================================================================================================

void EqEngine::setBand (int band, bool enabled, int shape, float frequency, float gain, float q)
{
    if (band < 0 || band >= numBands)
        return;
    const auto b = (size_t) band;
    const auto pending = pendingBands[b];

    // Compared with the last stored request, not with the bands in force. A dropped value is not
    // stored, so a slow drift still gets through: from 1000 Hz, 1000.4 is ignored and 1000.6 is
    // accepted.
    if (bandLive[b] && pending.enabled == enabled && pending.shape == shape
        && std::abs (frequency - pending.frequency) <= 0.5f && std::abs (gain - pending.gain) <= 0.001f
        && std::abs (q - pending.q) <= 0.001f)
        return;

    // The audition follows a band when its frequency or shape moves, not when only gain or Q does.
    // It must run before the store below only in the sense that `pending` is the copy of the old
    // values.
    if (enabled && (std::abs (frequency - pending.frequency) > 0.5f || shape != pending.shape))
        setListenTarget (shape == EqBandShape::tl, false, frequency);

    const EqBandSettings settings { frequency, gain, q, enabled, shape };
    storeBand (pendingBands[b], settings);

    // A live band keeps its settings in force here; the new ones wait in pendingBands until a
    // block adopts them.
    if (bandLive[b])
    {
        bandsPending = true;
        return;
    }

    // First setting since prepare: in force at once, designed at the start of the next block.
    storeBand (bands[b], settings);
    bandLive[b] = true;
    bandDesignRequested = true;
}

void EqEngine::setCut (bool isLow, int slope, bool enabled, float frequency)
{
    // Calls before the first prepare are ignored and nothing is remembered, so the caller has to
    // set the cuts again afterwards.
    if (! cutsPrepared)
        return;

    auto& cut = isLow ? loCut : hiCut;
    // `altered` catches any frequency move, `changed` only one above 0.5 Hz. Going from 100 to
    // 100.3 Hz redesigns the cut filter but does not mark the LINEAR kernel for a rebuild.
    const bool changed = enabled != cut.enabled || std::abs (frequency - cut.frequency) > 0.5f || slope != cut.slope;
    const bool altered = changed || frequency != cut.frequency;

    // The threshold is 0.05 % of the frequency, 0.5 Hz at 1000 Hz, with a floor of 0.005 Hz that
    // takes over below 10 Hz.
    if (enabled && std::abs (frequency - cut.frequency) > std::max (0.0005f * frequency, 0.005f))
    {
        lastCutFrequency = frequency;
        // Focus -1 follows either cut, -2 only the low cut and -3 only the high cut; other values
        // leave the audition target alone.
        if (listenFocus == -1 || (listenFocus == -2 && isLow) || (listenFocus == -3 && ! isLow))
            setListenTarget (false, true, frequency);
    }

    storeWhole (cut.frequency, frequency);
    storeWhole (cut.slope, slope);
    storeWhole (cut.enabled, enabled);
    if (changed)
        kernelDirty = true;
    // Raised after the fields are stored; the release pairs with the exchange in
    // applySetterChanges, so whoever sees the flag also sees the new values.
    if (altered)
        cutChangePending[isLow ? 0u : 1u].store (true, std::memory_order_release);
}

void EqEngine::setListenTarget (bool wide, bool onCut, float frequency)
{
    // There is a single target, so of several calls between two blocks the last one wins.
    listenTargetFrequency = frequency;
    listenWide = wide;
    listenOnCut = onCut;
    listenRetunePending.store (true, std::memory_order_release);
}

void EqEngine::applySetterChanges()
{
    // The exchange reads and clears the flag in one step before the work starts, so a request
    // arriving during the design is kept for the next block.
    if (bandDesignRequested.exchange (false, std::memory_order_acq_rel))
        designBands (spec.sampleRate);

    for (int i = 0; i < 2; ++i)
        if (cutChangePending[(size_t) i].exchange (false, std::memory_order_acq_rel))
            applyCut (i);

    // The request is used up even when listenReady holds back the tuning; the target fields still
    // keep the wanted values.
    if (listenRetunePending.exchange (false, std::memory_order_acq_rel))
        if (! listenReady && spec.sampleRate > 0.0)
            tuneListenSections (listenTargetFrequency, listenWide);
}

void EqEngine::applyCut (int index)
{
    const auto i = (size_t) index;
    const auto& cut = index == 0 ? loCut : hiCut;
    const bool enabled = cut.enabled;
    int count = 0;
    bool firstOrder = false;
    eqCutLayoutForSlope (cut.slope, count, firstOrder);

    // Taken before the counts are overwritten, to tell new sections from running ones: going from
    // 2 to 4 sections resets sections 2 and 3 while 0 and 1 keep their state.
    const int oldCount = cutSectionCount[i];
    const bool oldFirst = cutFirstOrderUsed[i];

    // Turning a cut off only sets its counts to zero. Coefficients and states stay as they are,
    // and the states are cleared when it is turned on again.
    if (! enabled)
    {
        storeWhole (cutSectionCount[i], 0);
        storeWhole (cutFirstOrderUsed[i], false);
        cutWasEnabled[i] = false;
        return;
    }

    const bool wasEnabled = cutWasEnabled[i];
    cutWasEnabled[i] = true;
    const double sr = spec.sampleRate;
    // Written as a negation so that a NaN rate is rejected too. The section counts then stay as
    // they were.
    if (! (sr > 0.0))
        return;

    // Keeps the cutoff below half the sample rate: at 48 kHz the upper limit is 23520 Hz.
    const double f = std::clamp ((double) cut.frequency, 10.0, 0.49 * sr);
    const auto section = designCutSection (index == 0, f, sr);
    const auto first = designCutFirstOrder (index == 0, f, sr);
    // Every section gets the same coefficients, so steepness comes from their number. The count
    // from the slope layout must not exceed maxCutSections.
    for (int s = 0; s < count; ++s)
    {
        auto& slot = cutSections[i][(size_t) s];
        *slot.state = section;
        // A cut just turned on starts from cleared states, and so does a section newly taken into use
        // (its state belongs to whatever it filtered last); a moving cut keeps its states.
        if (! wasEnabled || s >= oldCount)
            slot.reset();
    }
    // Held as a second-order set (b2 = a2 = 0): the section keeps its order, so nothing is allocated.
    *cutFirstOrder[i].state = std::array<double, 6> { first[0], first[1], 0.0, first[2], first[3], 0.0 };
    if (firstOrder && (! wasEnabled || ! oldFirst))
        cutFirstOrder[i].reset();

    // Stored last, once the sections they cover hold their new coefficients and cleared states.
    storeWhole (cutSectionCount[i], count);
    storeWhole (cutFirstOrderUsed[i], firstOrder);
}

void EqEngine::tuneListenSections (float frequency, bool wide)
{
    const double sr = spec.sampleRate;
    // Keeps the frequency as asked for, while the filters get the clamped one.
    listenFrequency = frequency;
    const float f = (float) std::clamp ((double) frequency, 20.0, 0.49 * sr);
    listenFilter[0].setCutoffFrequency (f);
    listenFilter[0].setResonance (wide ? 0.35f : 0.85f);
    listenFilter[1].setCutoffFrequency (f);
    listenFilter[1].setResonance (0.85f);
    // Wide listening uses one section with low resonance, narrow listening two sharper ones. The
    // second is tuned in both cases.
    listenSections = wide ? 1 : 2;
}

//==================================================================================================

int EqEngine::getLatencySamples() const noexcept
{
    // Gives 3072, 1536 and 768 samples for the three sizes.
    auto partialLatency = [] (int n) { return n / 2 + n / 4; };
    switch (model)
    {
        case EqModel::linear: return kernelSize / 2;
        case EqModel::partialS1: case EqModel::partialS1L: return partialLatency (partialSizes[0]);
        // (the instances' own latency, N/2 + N/4, for the fixed sizes they are prepared with)
        case EqModel::partialS2: case EqModel::partialS2L: return partialLatency (partialSizes[1]);
        case EqModel::partialS3: case EqModel::partialS3L: return partialLatency (partialSizes[2]);
        case EqModel::partialF: case EqModel::partialFL: return partialLatency (partialSizes[0]) + fusionGroupDelay;
        default: break;
    }

    // The remaining models are delayed only by the 4x stage, which HQ or a single enabled cascaded
    // band brings in. Switching such a band on or off therefore changes the reported latency.
    bool sectionStage = hqActive;
    for (const auto& b : bands)
        sectionStage = sectionStage || (b.enabled && EqBandShape::isCascade (b.shape));
    if (sectionStage && oversamplerReady)
        return (int) oversampler.getLatencyInSamples();
    return 0;
}
