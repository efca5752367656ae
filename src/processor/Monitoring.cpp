// Monitoring: the monitor fold, the listen path, master power, and dim and polarity.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include <new>

namespace
{
constexpr float onThreshold = 0.5f;
constexpr float foldAmountCoef = 0.0015f;
constexpr float foldSwitchCoef = 0.004f;
constexpr float monitorCoef = 0.0015f;
constexpr float dimGain = 0.1258925f; // -18 dB
constexpr double listenFadeSeconds = 0.008;
constexpr double masterFadeSeconds = 0.015;
constexpr int listenRingMinimum = 8192;
// More than the longest delay the units downstream of an auditioned unit can add up to at any rate and
// setting (each unit's latency is bounded by a few thousand samples).
constexpr int listenRingHeadroom = 16384;
constexpr int maxListenChannels = 16;

// The folded pair of (l, r) for a monitor mode; mode 0 is the MONO fold that a fade-out ends on.
inline void foldPair (int mode, float l, float r, float& a, float& b) noexcept
{
    switch (mode)
    {
        case MasteringChainProcessor::MonitorLeft:     a = l; b = l; break;
        case MasteringChainProcessor::MonitorRight:    a = r; b = r; break;
        case MasteringChainProcessor::MonitorSide:     a = b = 0.5f * (l - r); break;
        case MasteringChainProcessor::MonitorLeftPos:  a = l; b = 0.0f; break;
        case MasteringChainProcessor::MonitorRightPos: a = 0.0f; b = r; break;
        case MasteringChainProcessor::MonitorSwap:     a = r; b = l; break;
        case MasteringChainProcessor::MonitorSidePm:   a = 0.5f * (l - r); b = -a; break;
        default:                                       a = b = 0.5f * (l + r); break;
    }
}
} // namespace

//==================================================================================================
// Monitor fold

void MasteringChainProcessor::applyMonitorFold (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 2)
        return;

    const bool realtimeListening = ! isNonRealtime() && ! hostRecording.load (std::memory_order_relaxed);
    int requested = 0;
    if ((monPrintExport.load (std::memory_order_relaxed) || realtimeListening) && ! monSectionOff.load (std::memory_order_relaxed))
        requested = juce::jlimit (0, 8, (int) blockValues[blockSlot ("mono_monitor")]->load());

    int mode = foldMode.load (std::memory_order_relaxed);
    float targetAmount = 1.0f, targetSwitch = 1.0f;

    if (requested != mode && requested != 0 && mode != 0)
    {
        // Between two folds: dip the folded signal, swap below 0.02.
        if (foldSwitchGain < 0.02f)
        {
            mode = requested;
            foldMode.store (mode);
        }
        targetSwitch = 0.0f;
    }
    else
    {
        // Switching the fold on or off: the mode changes once the amount is below 0.02. Until then the
        // old fold fades out, so a fold being switched off keeps falling instead of holding at full.
        if (requested != mode && foldAmount < 0.02f)
        {
            mode = requested;
            foldMode.store (mode);
        }
        if (mode == 0 || requested != mode)
            targetAmount = 0.0f;
        if (mode == 0 && requested == 0 && foldAmount <= 0.0001f)
        {
            foldSwitchGain = 1.0f;
            return;
        }
    }

    const int n = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    float amount = foldAmount, switchGain = foldSwitchGain;
    for (int i = 0; i < n; ++i)
    {
        amount += foldAmountCoef * (targetAmount - amount);
        switchGain += foldSwitchCoef * (targetSwitch - switchGain);
        float a, b;
        foldPair (mode, left[i], right[i], a, b);
        left[i] += amount * (switchGain * a - left[i]);
        right[i] += amount * (switchGain * b - right[i]);
    }
    foldAmount = amount;
    foldSwitchGain = switchGain;
}

//==================================================================================================
// Listen path

void MasteringChainProcessor::allocateListenRing (juce::AudioBuffer<float>& ring, int channels, int samples)
{
    ring.setSize (channels, samples);
}

bool MasteringChainProcessor::growListenRing (int channels, int samples) noexcept
{
    try
    {
        listenRingAllocator (listenDelay, channels, samples);
        if (listenDelay.getNumChannels() == channels && listenDelay.getNumSamples() == samples)
            return true;
    }
    catch (const std::bad_alloc&)
    {
    }
    // A failed resize leaves nothing usable behind.
    listenDelay = juce::AudioBuffer<float> {};
    return false;
}

void MasteringChainProcessor::prepareMonitoring (double, int blockSize)
{
    // Room for the prepared block so the per-block sizing does not allocate.
    const int channels = juce::jlimit (2, maxListenChannels, juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    const int n = juce::jmax (16, blockSize);
    if (listenBuffer.getNumChannels() < channels || listenBuffer.getNumSamples() < n)
        listenBuffer.setSize (channels, n, true, true, true);

    // The audition's alignment ring, sized here for the prepared block and the longest downstream delay,
    // so that an audition switched on while audio runs (a host may automate it from its audio thread)
    // finds it ready. The block only grows it for a block longer than prepared; a failure here leaves it
    // to that path.
    const int ringLength = juce::jmax (listenRingMinimum, n + listenRingHeadroom + 8);
    if (listenDelay.getNumSamples() < ringLength || listenDelay.getNumChannels() < channels)
    {
        if (growListenRing (channels, ringLength))
            listenDelay.clear();
        listenDelayWritePos = 0;
    }
}

void MasteringChainProcessor::mixListenSignal (const ListenContext& context, const juce::AudioBuffer<float>& source, bool sum)
{
    if (source.getNumSamples() != context.n)
        return;
    const int channels = juce::jmin (context.channels, source.getNumChannels(), listenBuffer.getNumChannels());
    for (int i = 0; i < channels; ++i)
    {
        // The buffer's own copy and add follow the clear flags: a clear source zeroes (copy) or adds
        // nothing, an add into a clear buffer copies.
        if (sum)
            listenBuffer.addFrom (i, 0, source, i, 0, context.n);
        else
            listenBuffer.copyFrom (i, 0, source, i, 0, context.n);
    }
}

int32_t MasteringChainProcessor::sumDownstreamLatency (const DownstreamLatencyContext& context)
{
    int32_t total = context.wideLatency + context.limiterLatency;
    bool after = false;
    for (const int unit : context.order)
    {
        if (after && unit >= 0 && unit < 4)
            total += context.unitLatencies[(size_t) unit];
        if (unit == ChainUnitEq)
            after = true;
    }
    return total;
}

std::array<int, 6> MasteringChainProcessor::listenUnitLatencies()
{
    std::array<int, 6> latency {};
    if (blockValues[blockSlot ("eq_power")]->load() > onThreshold)
        latency[0] = eqEngine.getLatencySamples();
    if (blockValues[blockSlot ("comp_power")]->load() > onThreshold && compressor.hqActive && compressor.oversampler != nullptr)
        latency[1] = (int) compressor.oversampler->getLatencyInSamples();
    if (blockValues[blockSlot ("sat_power")]->load() > onThreshold)
        latency[2] = saturator.oversamplingLatency;
    if (blockValues[blockSlot ("de_power")]->load() > onThreshold)
        latency[3] = deBand1.getLatencySamples() + deBand2.getLatencySamples();
    if (blockValues[blockSlot ("wide_power")]->load() > onThreshold)
        latency[4] = wide.firLatency();
    if (blockValues[blockSlot ("lim_power")]->load() > onThreshold)
        latency[5] = (int) blockValues[blockSlot ("lim_mode")]->load() == 3 ? partialLimiter.getLatencySamples() : limiter.getLatencySamples();
    return latency;
}

void MasteringChainProcessor::runListenPath (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), maxListenChannels);

    // Which unit is listening, in priority order.
    enum { none = -1 };
    int listeningUnit = none;
    const juce::AudioBuffer<float>* first = nullptr;
    const juce::AudioBuffer<float>* second = nullptr;

    const bool de1 = deBand1.listen && deBand1.deltaReady;
    const bool de2 = deBand2.listen && deBand2.deltaReady;
    if (de1)
    {
        listeningUnit = ChainUnitDeDyn;
        first = &deBand1.deltaBuffer;
        if (de2)
            second = &deBand2.deltaBuffer;
    }
    else if (de2)
    {
        listeningUnit = ChainUnitDeDyn;
        first = &deBand2.deltaBuffer;
    }
    else if (compressor.listen && blockValues[blockSlot ("comp_power")]->load() > onThreshold && compressor.listenValid)
    {
        listeningUnit = ChainUnitComp;
        first = &compressor.listenBuffer;
    }
    else if (saturator.listen && saturator.listenValid)
    {
        listeningUnit = ChainUnitSat;
        first = &saturator.listenBuffer;
    }
    else if (eqEngine.listenEnabled && blockValues[blockSlot ("eq_power")]->load() > onThreshold && eqEngine.listenValid)
    {
        listeningUnit = ChainUnitEq;
        first = &eqEngine.listenOutput;
    }

    // A ready flag means "filled in this block". A unit that is not called in a block would leave its
    // flag from an earlier block behind, so the flags are taken here and an old buffer is never played
    // twice.
    deBand1.deltaReady = false;
    deBand2.deltaReady = false;
    compressor.listenValid = false;
    saturator.listenValid = false;
    eqEngine.listenValid = false;

    const bool listening = listeningUnit != none;
    if (! listening && listenGain <= 0.0001f && ! listenDelayActive)
        return;

    // Sized to the block; prepareMonitoring reserved the prepared size, so this allocates only for
    // blocks or channel counts beyond it.
    listenBuffer.setSize (juce::jmax (1, channels), n, false, false, true);

    const ListenContext context { n, channels, this };
    if (first != nullptr)
        mixListenSignal (context, *first, false);
    if (second != nullptr)
        mixListenSignal (context, *second, true);

    // Downstream latency of the listening unit.
    int downstream = 0;
    if (listening)
    {
        const auto latency = listenUnitLatencies();
        DownstreamLatencyContext d;
        d.wideLatency = latency[4];
        d.limiterLatency = latency[5];
        d.order = chainOrder;
        {
            // The pending order while a change waits; the audio thread only tries the lock.
            const juce::ScopedTryLock tryLock (chainOrderLock);
            if (tryLock.isLocked() && chainOrderHandoff.orderChanged.load())
                d.order = chainOrderHandoff.pendingOrder;
        }
        for (int u = 0; u < 4; ++u)
            d.unitLatencies[(size_t) u] = latency[(size_t) u];
        if (listeningUnit == ChainUnitEq)
        {
            downstream = sumDownstreamLatency (d);
        }
        else
        {
            downstream = d.wideLatency + d.limiterLatency;
            bool after = false;
            for (const int unit : d.order)
            {
                if (after && unit >= 0 && unit < 4)
                    downstream += d.unitLatencies[(size_t) unit];
                if (unit == listeningUnit)
                    after = true;
            }
        }
    }

    // Alignment ring.
    if (downstream > 0 || listenDelayActive)
    {
        bool ringReady = true;
        const int need = juce::jmax (n + downstream, -7) + 8;
        if (listenDelay.getNumSamples() < need || listenDelay.getNumChannels() < channels)
        {
            const int length = juce::jmax (need, listenRingMinimum);
            if (listenDelay.getNumSamples() != length || listenDelay.getNumChannels() != channels)
                ringReady = growListenRing (channels, length);
            if (ringReady)
            {
                listenDelay.clear();
                listenDelayWritePos = 0;
            }
        }

        if (ringReady)
        {
            const int length = listenDelay.getNumSamples();
            const int start = (int) (listenDelayWritePos % length);
            int readStart = (int) ((listenDelayWritePos - downstream) % length);
            if (readStart < 0)
                readStart += length;
            for (int i = 0; i < channels; ++i)
            {
                float* ring = listenDelay.getWritePointer (i);
                float* signal = listenBuffer.getWritePointer (i);
                int p = start, q = readStart;
                for (int j = 0; j < n; ++j)
                {
                    ring[p] = signal[j];
                    signal[j] = ring[q];
                    if (++p == length)
                        p = 0;
                    if (++q == length)
                        q = 0;
                }
            }
            listenDelayWritePos += n;
            listenDelayActive = listening;
        }
        else
        {
            // No ring this block: the listen signal is silent, and the next block that needs the ring
            // tries to grow it again.
            listenBuffer.clear();
            listenDelayActive = false;
        }
    }

    // Crossfade between the program and the listen signal.
    const float target = listening ? 1.0f : 0.0f;
    if (! listening && listenGain <= 0.0001f)
        return;
    const double sr = getSampleRate();
    const float step = (float) (1.0 / juce::jmax (listenFadeSeconds * sr, 1.0));
    float g = listenGain;
    for (int i = 0; i < channels; ++i)
    {
        g = listenGain;
        float* out = buffer.getWritePointer (i);
        const float* signal = listenBuffer.getReadPointer (i);
        for (int j = 0; j < n; ++j)
        {
            g += juce::jlimit (-step, step, target - g);
            out[j] += g * (juce::jlimit (-1.0f, 1.0f, signal[j]) - out[j]);
        }
    }
    listenGain = g;
}

//==================================================================================================
// Master power

void MasteringChainProcessor::applyMasterPower (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (dryHistory.getNumSamples() == dryHistoryLength && dryHistory.getNumChannels() >= 2 && n > 0 && channels > 0
        && (masterOff || masterFadeGain > 0.0001f))
    {
        const float target = masterOff ? 1.0f : 0.0f;
        const float step = (float) (1.0 / juce::jmax (masterFadeSeconds * getSampleRate(), 1.0));
        const int delay = juce::jlimit (0, juce::jmax (0, dryHistoryLength - n - 1), reportedLatency.load (std::memory_order_relaxed));
        // A block longer than the history: only its newest samples are still held.
        const int firstHeld = juce::jmax (0, n - dryHistoryLength);
        constexpr int mask = dryHistoryLength - 1;

        const int crossfaded = juce::jmin (channels, 2);
        float* out[2] = { buffer.getWritePointer (0), crossfaded > 1 ? buffer.getWritePointer (1) : nullptr };
        const float* dry[2] = { dryHistory.getReadPointer (0), dryHistory.getReadPointer (1) };
        float g = masterFadeGain;
        for (int j = 0; j < n; ++j)
        {
            g += juce::jlimit (-step, step, target - g);
            if (j < firstHeld)
                continue;
            const int index = (int) (((int64_t) dryHistoryWritePos - n - delay + j) & mask);
            for (int ch = 0; ch < crossfaded; ++ch)
                out[ch][j] += g * (dry[ch][index] - out[ch][j]);
        }
        masterFadeGain = g;
    }

    if (masterOff || masterFadeGain > 0.01f)
    {
        meterLevels.holdAtSilence();
        inMeanSquareL = inMeanSquareR = 0.0;
        outMeanSquareL = outMeanSquareR = 0.0;
        publishedGainReduction.clearAll();
        unitInputMeters.clearAll();
        publishedTruePeakDb.exchange (-100.0f);
    }
}

//==================================================================================================
// Dim and polarity

void MasteringChainProcessor::applyMonitoring (juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    if (isNonRealtime() || channels <= 0)
        return;

    float dimTarget = 1.0f, polarityTargetL = 1.0f, polarityTargetR = 1.0f;
    if (! hostRecording.load (std::memory_order_relaxed) && ! monSectionOff.load (std::memory_order_relaxed))
    {
        dimTarget = blockValues[blockSlot ("mon_dim")]->load() > onThreshold ? dimGain : 1.0f;
        const int polarity = (int) blockValues[blockSlot ("mon_pol")]->load();
        polarityTargetL = (polarity == 1 || polarity == 3) ? -1.0f : 1.0f;
        polarityTargetR = (polarity == 2 || polarity == 3) ? -1.0f : 1.0f;
    }

    const auto settled = [] (float v) { return std::abs (v - 1.0f) <= 0.0001f; };
    if (settled (monitorDim) && settled (monitorPolarityL) && settled (monitorPolarityR)
        && dimTarget == 1.0f && polarityTargetL == 1.0f && polarityTargetR == 1.0f)
    {
        monitorDim = monitorPolarityL = monitorPolarityR = 1.0f;
        return;
    }

    const int n = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = channels >= 2 ? buffer.getWritePointer (1) : nullptr;
    float dim = monitorDim, polL = monitorPolarityL, polR = monitorPolarityR;
    for (int i = 0; i < n; ++i)
    {
        dim += monitorCoef * (dimTarget - dim);
        polL += monitorCoef * (polarityTargetL - polL);
        polR += monitorCoef * (polarityTargetR - polR);
        left[i] *= dim * polL;
        if (right != nullptr)
            right[i] *= dim * polR;
    }
    monitorDim = dim;
    monitorPolarityL = polL;
    monitorPolarityR = polR;
}
