// The per-block frame: timing, floating-point mode, splitting of over-long blocks, the host
// transport log, the fixed order of the stages and the WIDE stage.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include <sys/time.h>

namespace
{
constexpr float onThreshold = 0.5f;

// Records the render time when the call ends, by whatever path.
struct RenderTimeGuard
{
    MasteringChainProcessor& processor;
    double startMs;
    double blockDurationMs;
    ~RenderTimeGuard() { processor.recordRenderTime (startMs, blockDurationMs); }
};

thread_local MasteringChainProcessor::DeliverySchedule threadDeliverySchedule;
thread_local int chunkCallDepth = 0;

// While WIDE is out of the chain (powered off) or idle (bypassed), its engine keeps taking the stage's
// input as it would in the chain: the partial widener analyses it, the convolvers record it (without
// computing output) and the FIR path's delay holds it (with the dry delay too while powered off). So WIDE
// comes back with the state it would have had running all along and takes over with its real output,
// not from emptied convolvers. Only the SyncConvolvers can record without computing: with JUCE's
// convolution the engine restarts instead. The fold's level followers keep their levels (they only set
// a gain); ELLIPTIC's low-passes, which hold signal, restart from rest (restWideSignalFilters).
bool wideFedWhileOut (const WideProcessor& w) noexcept { return w.useSyncConvolver; }

void feedWideWhileOut (WideProcessor& w, const juce::AudioBuffer<float>& buffer, int n, bool feedDryDelay)
{
    auto& scratch = w.dryCopy;
    if (! wideFedWhileOut (w) || buffer.getNumChannels() < 2 || scratch.getNumChannels() < 2 || n < 1 || n > (int) w.maxBlockSize)
        return;
    scratch.setSize (scratch.getNumChannels(), n, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        scratch.copyFrom (ch, 0, buffer, ch, 0, n);
    float* left = scratch.getWritePointer (0);
    float* right = scratch.getWritePointer (1);
    if (feedDryDelay)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                w.dryDelay[(size_t) ch].pushSample (0, buffer.getSample (ch, i));
                w.dryDelay[(size_t) ch].popSample (0);
            }

    // What the engine takes in, in its order: the widener first unless the route is reversed.
    if (! w.routeReverse)
        w.processPartialWiden (left, right, n);
    w.sideMidBuffer.setSize (2, n, false, false, true);
    w.monoBandBuffer.setSize (2, n, false, false, true);
    w.wingMonoBuffer.setSize (1, n, false, false, true);
    float* side = w.sideMidBuffer.getWritePointer (0);
    float* mid = w.sideMidBuffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        side[i] = (left[i] - right[i]) * 0.5f;
        mid[i] = (left[i] + right[i]) * 0.5f;
    }
    w.monoBandBuffer.copyFrom (0, 0, side, n);
    w.monoBandBuffer.copyFrom (1, 0, mid, n);
    w.wingMonoBuffer.copyFrom (0, 0, side, n);
    w.wingSync.processInPlace (w.sideMidBuffer.getArrayOfWritePointers(), n, false);
    w.monoSync.processInPlace (w.monoBandBuffer.getArrayOfWritePointers(), n, false);
    w.wingMonoSync.processInPlace (w.wingMonoBuffer.getArrayOfWritePointers(), n, false);
    w.firDelay[0].processChannel (0, left, left, n);
    w.firDelay[1].processChannel (0, right, right, n);
    // Reversed, the widener works on the engine's output: here the delayed input stands for it.
    if (w.routeReverse)
        w.processPartialWiden (left, right, n);
}

void restWideSignalFilters (WideProcessor& w) noexcept
{
    w.ellipticLowpass = w.ellipticListenLowpass = 0.0f;
}
} // namespace

int64_t MasteringChainProcessor::wallClockMs()
{
    timeval tv {};
    gettimeofday (&tv, nullptr);
    return (int64_t) tv.tv_sec * 1000 + (int64_t) tv.tv_usec / 1000;
}

void MasteringChainProcessor::recordRenderTime (double startMs, double blockDurationMs)
{
    const double elapsed = renderClockMs() - startMs;
    if (elapsed > renderTiming.renderWorstMs.load (std::memory_order_relaxed))
        renderTiming.renderWorstMs.store (elapsed, std::memory_order_relaxed);
    if (blockDurationMs > 0.0 && elapsed > blockDurationMs)
    {
        renderTiming.overBudgetCount.fetch_add (1);
        renderTiming.lastOverBudgetWallMs.store (wallClockMs(), std::memory_order_relaxed);
    }
}

void MasteringChainProcessor::runDeliveryCheck (DeliverySchedule& d, double now)
{
    auto& t = renderTiming;
    const double budget = t.blockBudgetMs.load (std::memory_order_relaxed);

    if (budget > 0.0 && d.lastCallMs > 0.0 && now - d.lastCallMs > 1000.0)
        t.idleGapCount.fetch_add (1);

    const double threshold = juce::jmax (30.0, 4.0 * budget);
    const auto reanchor = [&]
    {
        d.anchorMs = now;
        d.lastMs = now;
        d.audioMs = budget;
    };

    if (budget <= 0.0 || d.lastMs <= 0.0 || now - d.lastMs > 1000.0)
    {
        reanchor();
    }
    else
    {
        const double floor = -juce::jmax (100.0, 8.0 * budget);
        double drift = now - d.anchorMs - d.audioMs;
        if (drift < floor)
        {
            d.anchorMs += floor - drift;
            drift = floor;
        }
        d.driftMs = drift;

        if (drift > threshold)
        {
            reanchor();
            t.lateCount.fetch_add (1);
            if (d.driftMs > t.lateWorstMs.load (std::memory_order_relaxed))
                t.lateWorstMs.store (d.driftMs, std::memory_order_relaxed);
            t.lastLateWallMs.store (wallClockMs(), std::memory_order_relaxed);
        }
        else
        {
            d.lastMs = now;
            d.audioMs += budget;
        }
    }

    t.lateThresholdMs.store (threshold, std::memory_order_relaxed);
    d.lastCallMs = now;
}

void MasteringChainProcessor::runTransportStep()
{
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            hostRecording.store (position->getIsRecording(), std::memory_order_relaxed);
            const bool playing = position->getIsPlaying();
            hostPlaying.store (playing, std::memory_order_relaxed);
            if (playing)
                hostHasPlayed.store (true, std::memory_order_relaxed);
        }
    }

    const auto code = (uint8_t) ((isNonRealtime() ? 4 : 0) | (hostRecording.load (std::memory_order_relaxed) ? 2 : 0)
                                 | (hostPlaying.load (std::memory_order_relaxed) ? 1 : 0));
    const auto previous = transportLog.transportCode.exchange (code);
    if (code != previous)
    {
        const int n = transportLog.writeCount.fetch_add (1);
        transportLog.entries[(size_t) (n & 7)].store ((uint64_t) code | ((uint64_t) previous << 8)
                                                          | ((uint64_t) juce::Time::getMillisecondCounter() << 16),
                                                      std::memory_order_relaxed);
    }
}

void MasteringChainProcessor::blockStartParameterPush()
{
    if (valleyDefersPush())
        return;
    const juce::ScopedTryLock tryLock (paramSyncLock);
    if (tryLock.isLocked())
        syncEngineParameters();
}

void MasteringChainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const double sampleRate = getSampleRate();
    const double now = renderClockMs();
    const double blockBudgetMs = sampleRate > 0.0 ? numSamples * 1000.0 / sampleRate : 0.0;
    renderTiming.blockBudgetMs.store (blockBudgetMs, std::memory_order_relaxed);
    const RenderTimeGuard timing { *this, now, blockBudgetMs };

    if (chunkCallDepth == 0)
        runDeliveryCheck (deliveryScheduleOverride != nullptr ? *deliveryScheduleOverride : threadDeliverySchedule, now);

    const juce::ScopedNoDenormals noDenormals;

    // A host may call before prepareToPlay: nothing is sized yet, so the input passes untouched.
    if (! preparedSpec.prepared)
        return;

    // An empty block carries no audio: it must not move any engine, meter or fade either.
    if (numSamples <= 0)
        return;

    // Blocks longer than the prepared size run as chunks of that size.
    if (preparedSpec.preparedBlockSize > 0 && numSamples > preparedSpec.preparedBlockSize)
    {
        const int channels = juce::jmin (buffer.getNumChannels(), 16);
        juce::MidiBuffer noMidi;
        ++chunkCallDepth;
        for (int start = 0; start < numSamples;)
        {
            const int prepared = juce::jmax (1, preparedSpec.preparedBlockSize);
            const int length = juce::jmin (numSamples - start, prepared);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, start, length);
            try
            {
                processBlock (chunk, noMidi);
            }
            catch (...)
            {
                --chunkCallDepth;
                throw;
            }
            start += length;
        }
        --chunkCallDepth;
        return;
    }

    // Released and not prepared again: nothing of the audio before the release is played.
    if (renderStateClearArmed.load (std::memory_order_relaxed))
        reset();

    // Non-finite input samples become 0 before any stage (dry history, DC cut, meters) reads the block.
    scrubNonFiniteInput (buffer);

    runTransportStep();
    ++blockCounter;

    scheduleValleys (numSamples);
    blockStartParameterPush();

    writeDryHistory (buffer);
    testMasterPower (buffer);
    applyDcCut (buffer);
    meterInputLoudness (buffer);
    trackInputActivity (buffer);
    applyInputGain (buffer);
    meterInputLevels (buffer);
    feedPreChainAnalyser (buffer);

    runChainUnits (buffer);

    takeSnapshotBeforeWide (buffer);
    runWideStage (buffer);
    takeSnapshotAfterWide (buffer);

    runLimiterStage (buffer);
    applyDither (buffer);
    if (monPrintExport.load (std::memory_order_relaxed))
        applyMonitorFold (buffer);
    measureTruePeak (buffer);
    computeOutputSafetyGain (buffer);
    meterOutputLoudnessAndUnity (buffer);
    applyOutputGain (buffer);
    publishGainReductions();
    meterOutputLevels (buffer);
    updateProgramLoudness (buffer);
    feedPostChainAnalyser (buffer);
    if (! monPrintExport.load (std::memory_order_relaxed))
        applyMonitorFold (buffer);
    runListenPath (buffer);
    applyMasterPower (buffer);
    applyMonitoring (buffer);
    applyValleyGain (buffer);

    // The last guard: a non-finite sample here means a fault inside the chain.
    guardNonFiniteOutput (buffer);
}

void MasteringChainProcessor::runWideStage (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    auto& w = wide;

    const auto stopped = [&]
    {
        feedWideWhileOut (w, buffer, n, true);
        if (w.monoSafeEnabled && channels >= 2 && n >= 1)
            w.applyMonoSafe (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        else if (! w.monoSafeEnabled)
            w.monoSafeSideGain = 1.0f;
    };

    if (blockValues[blockSlot ("wide_power")]->load() > onThreshold)
    {
        if (wideRunOn <= 0)
        {
            // Back from out of the chain: WIDE takes over the output once its delay holds only new audio
            // (the power valley is silent then); until that moment the input passes. An engine fed while
            // out holds that audio already; otherwise its delay lines, convolvers and partial analysis
            // restart from silence.
            if (wideFedWhileOut (w))
                restWideSignalFilters (w);
            else
            {
                for (auto* lines : { &w.dryDelay, &w.firDelay })
                    for (auto& line : *lines)
                        line.reset();
                w.resetProcessingState();
            }
            wideResumeFill = unitResumeSamples (4);
        }
        wideRunOn = 16;
    }
    else if (wideRunOn > 0)
    {
        // WIDE leaves (its delay goes) after the block whose successor starts in the valley's silence.
        if (valleyPending())
        {
            if (! unitJumpWaitsForValley (4, n))
                wideRunOn = 1;
            else if (wideRunOn == 1)
                wideRunOn = 2;
        }
        --wideRunOn;
    }
    else
    {
        stopped();
        return;
    }

    if (channels < 2 || n < 1)
        return;

    // A mono-fade mode change swaps the fold's algorithm and restarts its detector: it is taken at the
    // start of a block that reaches the output inside the power valley's silence (the valley is
    // scheduled for it); until then the mode in use runs on.
    int pushedMode = -1;
    if (valleyPending())
    {
        const int wanted = juce::jlimit (0, 3, (int) blockValues[blockSlot ("wide_mf_mode")]->load());
        const int downstream = valleyDownstreamLatency (4);
        const auto& v = valleyState;
        if (valleySilentAt (downstream) || (v.phase == 1 && v.gain <= 0.0f && downstream >= 0 && downstream < v.hold))
        {
            if (wanted == 3 && w.published.monoFadeMode.load (std::memory_order_relaxed) != 3)
            {
                // TRANS follows the side's level with a fast and a slow envelope: entering it, both start
                // at the side's present level, so no onset is seen where there is none.
                const float* l = buffer.getReadPointer (0);
                const float* r = buffer.getReadPointer (1);
                double sum = 0.0;
                for (int i = 0; i < n; ++i)
                    sum += std::abs ((double) l[i] - (double) r[i]);
                w.transientEnvelope[0] = w.transientEnvelope[1] = (float) (0.5 * sum / n);
            }
            w.monoFadeMode = wanted;
        }
        else if (w.monoFadeMode != w.published.monoFadeMode.load (std::memory_order_relaxed))
        {
            pushedMode = w.monoFadeMode;
            w.monoFadeMode = w.published.monoFadeMode.load (std::memory_order_relaxed);
        }
    }
    struct RestorePushedMode
    {
        WideProcessor& wide;
        int mode;
        ~RestorePushedMode()
        {
            if (mode >= 0)
                wide.monoFadeMode = mode;
        }
    } const restorePushedMode { w, pushedMode };

    if (wideResumeFill > 0)
    {
        const int sideChannels = juce::jmin (channels, stageSideBuffer.getNumChannels());
        if (sideChannels >= 2)
        {
            juce::AudioBuffer<float> side (stageSideBuffer.getArrayOfWritePointers(), sideChannels, n);
            for (int ch = 0; ch < sideChannels; ++ch)
                side.copyFrom (ch, 0, buffer, ch, 0, n);
            runWideEngine (side);
            const int passed = juce::jmin (wideResumeFill, n);
            if (passed < n)
                for (int ch = 0; ch < sideChannels; ++ch)
                    buffer.copyFrom (ch, passed, side, ch, passed, n - passed);
            wideResumeFill -= passed;
            return;
        }
        wideResumeFill = 0;
    }

    runWideEngine (buffer);
}

void MasteringChainProcessor::runWideEngine (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    auto& w = wide;

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    const bool auditionActive = w.auditionOn && (w.auditionBand1 || w.auditionBand2);

    const auto monoSafe = [&]
    {
        if (w.monoSafeEnabled && ! auditionActive)
            w.applyMonoSafe (left, right, n);
        else
            w.monoSafeSideGain = 1.0f;
    };

    const bool idleNow = ! w.engaged && w.wetMix <= 0.0001f;
    if (! idleNow)
    {
        w.idle = false;
        w.dryCopy.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            if (buffer.hasBeenCleared())
                w.dryCopy.clear (ch, 0, n);
            else
                w.dryCopy.copyFrom (ch, 0, buffer, ch, 0, n);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = w.dryCopy.getWritePointer (ch);
            w.dryDelay[(size_t) ch].processChannel (0, d, d, n);
        }

        if (! w.routeReverse)
        {
            w.processPartialWiden (left, right, n);
            w.process (buffer);
        }
        else
        {
            w.process (buffer);
            w.processPartialWiden (left, right, n);
        }
        monoSafe();

        const float target = w.engaged ? 1.0f : 0.0f;
        const float step = (float) n / juce::jmax (1.0f, (float) (0.01 * w.sampleRate));
        const float previous = w.wetMix;
        float next = previous < target ? juce::jmin (target, previous + step) : juce::jmax (target, previous - step);
        next = juce::jlimit (0.0f, 1.0f, next);
        w.wetMix = next;

        if (std::abs (previous - 1.0f) > 0.0001f || std::abs (next - 1.0f) > 0.0001f)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* out = buffer.getWritePointer (ch);
                const auto* dry = w.dryCopy.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    const float g = n > 1 ? previous + (next - previous) * (float) i / (float) (n - 1) : next;
                    out[i] = dry[i] + (out[i] - dry[i]) * g;
                }
            }
        }
        return;
    }

    // Idle: the signal passes through the dry delay so WIDE keeps its latency.
    const bool fed = wideFedWhileOut (w);
    if (fed)
        feedWideWhileOut (w, buffer, n, false);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* d = buffer.getWritePointer (ch);
        auto& dryLine = w.dryDelay[(size_t) ch];
        auto& firLine = w.firDelay[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            if (! fed)
            {
                firLine.pushSample (0, d[i]);
                firLine.popSample (0);
            }
            dryLine.pushSample (0, d[i]);
            d[i] = dryLine.popSample (0);
        }
    }
    if (! w.idle)
    {
        if (fed)
            restWideSignalFilters (w);
        else
            w.resetProcessingState();
        w.idle = true;
    }
    monoSafe();
}
