#include "dsp/dynamics/DynEqBand.h"

#include <algorithm>
#include <cmath>

// A DE-DYN band's block process: dry alignment, on/off crossfade, phase and HQ changes, 2x processing.

namespace
{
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
} // namespace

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
