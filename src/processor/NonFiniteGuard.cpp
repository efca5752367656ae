// Non-finite samples: the input scrub at the start of the frame, the output guard at its end, the reset
// of the render state the guard performs, and the debug-log report of both (message thread).
#include "processor/MasteringChainProcessor.h"

#include "processor/DebugLog.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t exponentMask = 0x7f800000u;

inline uint32_t bitsOf (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

// True when one of the n samples is a NaN or an infinity (all exponent bits set). No early exit, so the
// compiler can run it in vector lanes.
bool anyNonFinite (const float* x, int n) noexcept
{
    uint32_t found = 0;
    for (int i = 0; i < n; ++i)
        found |= (uint32_t) ((bitsOf (x[i]) & exponentMask) == exponentMask);
    return found != 0;
}

int zeroNonFinite (float* x, int n) noexcept
{
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        const bool bad = (bitsOf (x[i]) & exponentMask) == exponentMask;
        count += bad ? 1 : 0;
        x[i] = bad ? 0.0f : x[i];
    }
    return count;
}
} // namespace

bool MasteringChainProcessor::holdsNonFiniteSample (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return false;
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (anyNonFinite (buffer.getReadPointer (ch), n))
            return true;
    return false;
}

int MasteringChainProcessor::zeroNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0;
    const int n = buffer.getNumSamples();
    int count = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (anyNonFinite (buffer.getReadPointer (ch), n))
            count += zeroNonFinite (buffer.getWritePointer (ch), n);
    return count;
}

void MasteringChainProcessor::scrubNonFiniteInput (juce::AudioBuffer<float>& buffer) noexcept
{
    const int count = zeroNonFiniteSamples (buffer);
    if (count > 0)
        nonFinite.inputSamplesZeroed.fetch_add ((uint64_t) count, std::memory_order_relaxed);
}

void MasteringChainProcessor::guardNonFiniteOutput (juce::AudioBuffer<float>& buffer)
{
    if (! holdsNonFiniteSample (buffer))
        return;
    resetRenderState();
    buffer.clear();
    nonFinite.outputResets.fetch_add (1, std::memory_order_relaxed);
}

void MasteringChainProcessor::resetRenderState()
{
    const double rate = processSpec.sampleRate;

    // Input stage and loudness: filters, histories and meter states as a preparation leaves them.
    dcCut.x1.fill (0.0);
    dcCut.y1.fill (0.0);
    dryHistory.clear();
    dryHistoryWritePos = 0;
    std::fill (inputLevelRing.left.begin(), inputLevelRing.left.end(), 0.0f);
    std::fill (inputLevelRing.right.begin(), inputLevelRing.right.end(), 0.0f);
    inputLevelRing.writeIndex = 0;
    inMeanSquareL = inMeanSquareR = outMeanSquareL = outMeanSquareR = 0.0;
    inputActivityPeak = outputActivityPeak = unityInputPeak = 0.0f;
    prepareLoudness (rate);
    unityGain = 1.0f;
    publishedUnityDb.exchange (0.0f);

    // The engines.
    eqEngine.resetState();
    compressor.reset();
    saturator.reset();
    saturator.dryDelay.reset();
    saturator.idleDelay.reset();
    deBand1.reset();
    deBand2.reset();
    wide.resetProcessingState();
    for (auto* lines : { &wide.dryDelay, &wide.firDelay })
        for (auto& line : *lines)
            line.reset();
    wideResumeFill = 0;
    limiter.clearState();
    partialLimiter.resetState();

    // Output side.
    engineSwitchGain = 1.0f;
    engineSwitchHold = 0;
    engineSwitching = false;
    limiterResumeFill = 0;
    limiterLeave = 0;
    for (size_t k = 0; k < energyRatioMeters.size(); ++k)
        energyRatioMeters[k].prepare (rate, k == (size_t) EnergyRatioSat);
    ditherRng = { 0x9E3779B8u, 0x1BDCB3D5u };
    ditherLastNoise = {};
    for (auto& history : ditherError)
        std::fill (std::begin (history), std::end (history), 0.0f);
    if (truePeakOversampler != nullptr)
        truePeakOversampler->reset();
    publishedTruePeakDb.exchange (-100.0f);
    outputSafetyGain = 1.0f;
    lastOutputGain = 1.0f;

    // Listen ring and the snapshot delay.
    listenDelay.clear();
    listenDelayWritePos = 0;
    for (auto& line : snapshotDelay)
        line.reset();

    // What the meters showed came from the bad block.
    meterLevels.holdAtSilence();
    publishedGainReduction.clearAll();
}

void MasteringChainProcessor::reportAudioEvents()
{
    auto& r = nonFinite;
    const double now = clockMs();
    const auto due = [now] (bool logged, double lastMs) { return ! logged || now - lastMs >= 1000.0; };

    const auto zeroed = r.inputSamplesZeroed.load (std::memory_order_relaxed);
    if (zeroed != r.loggedInputSamples && due (r.inputLogged, r.lastInputLogMs))
    {
        appendDebugLog ("non-finite input: " + juce::String ((juce::int64) (zeroed - r.loggedInputSamples))
                        + " samples set to 0 (" + juce::String ((juce::int64) zeroed) + " since start)");
        r.loggedInputSamples = zeroed;
        r.inputLogged = true;
        r.lastInputLogMs = now;
    }

    const auto resets = r.outputResets.load (std::memory_order_relaxed);
    if (resets != r.loggedOutputResets && due (r.outputLogged, r.lastOutputLogMs))
    {
        appendDebugLog ("non-finite output: engines reset and the block silenced ("
                        + juce::String ((juce::int64) (resets - r.loggedOutputResets)) + "x, "
                        + juce::String ((juce::int64) resets) + " since start)");
        r.loggedOutputResets = resets;
        r.outputLogged = true;
        r.lastOutputLogMs = now;
    }
}

void MasteringChainProcessor::AudioEventReporter::timerCallback()
{
    // A latency the audio thread left pending goes to the host from here, on the message thread.
    owner.handleAsyncUpdate();
    owner.reportAudioEvents();
    // WIDE's band kernels for the settings the audio thread posted: designed here, swapped in by the
    // block process.
    owner.wide.designPostedKernels();
}
