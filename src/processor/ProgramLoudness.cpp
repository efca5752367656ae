// K-weighted loudness of input and output, UNITY and the program loudness read-out.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include <cmath>

namespace
{
// Switches arrive as floats. The test on match_en is strict, so exactly 0.5 is off, while
// unity_render and master_power count as on at exactly 0.5.
constexpr float onThreshold = 0.5f;

// Zero, negative and NaN gains return the -100 dB floor without reaching the logarithm; a gain of
// 0.5 gives about -6.02 dB.
float gainToDb (float g)
{
    return g > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (g)) : -100.0f;
}

float blockMagnitude (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (buffer.hasBeenCleared() || n <= 0 || buffer.getNumChannels() <= 0)
        return 0.0f;
    float peak = buffer.getMagnitude (0, 0, n);
    if (buffer.getNumChannels() > 1)
        peak = juce::jmax (peak, buffer.getMagnitude (1, 0, n));
    return peak;
}

// A mono buffer stands in for both sides, so the meters are always fed two pointers. Callers check
// for at least one channel first.
const float* rightOrLeft (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : buffer.getReadPointer (0);
}
} // namespace

void MasteringChainProcessor::prepareLoudness (double sampleRate)
{
    inputLoudnessMeter.prepare (sampleRate);
    outputLoudnessMeter.prepare (sampleRate);
    loudness.prepare (sampleRate);
    loudnessResetRequested.store (false);
}

void MasteringChainProcessor::resetProgramLoudness()
{
    // The audio thread owns the accumulators: it carries the reset out at its next loudness step.
    loudnessResetRequested.store (true);
    loudness.clearPublished();
}

void MasteringChainProcessor::meterInputLoudness (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() > 0 && n > 0)
        inputLoudnessMeter.process (buffer.getReadPointer (0), rightOrLeft (buffer), n);
    // Peak hold that loses 15 % per block, so its fall time depends on the block size. After a
    // full-scale peak, silence takes 57 blocks to bring it under the 1e-4 activity limit used for
    // UNITY.
    unityInputPeak = juce::jmax (unityInputPeak * 0.85f, blockMagnitude (buffer));
}

void MasteringChainProcessor::meterOutputLoudnessAndUnity (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    // In real time match_en alone decides; an offline render needs unity_render as well.
    unityOn = blockValues[blockSlot ("match_en")]->load() > onThreshold
              && (! isNonRealtime() || blockValues[blockSlot ("unity_render")]->load() >= onThreshold);

    if (buffer.getNumChannels() > 0 && n > 0)
        outputLoudnessMeter.process (buffer.getReadPointer (0), rightOrLeft (buffer), n);

    const float current = gainToDb (unityGain);
    // Switched on, the default target is the present gain, so UNITY holds still whenever the
    // conditions below fail. Switched off, it glides back to 0 dB, four times faster.
    float target = unityOn ? current : 0.0f;
    const float rate = unityOn ? 3.0f : 12.0f;

    outputActivityPeak = juce::jmax (outputActivityPeak * 0.85f, blockMagnitude (buffer));

    if (unityOn && unityInputPeak > 1.0e-4f && outputActivityPeak > 1.0e-4f && inputLoudnessMeter.meterCoverage >= 1.0
        && outputLoudnessMeter.meterCoverage >= 1.0)
    {
        const double lin = loudnessOfMeanSquare (inputLoudnessMeter.shortTermMs);
        const double lout = loudnessOfMeanSquare (outputLoudnessMeter.shortTermMs);
        // Input at -20 and output at -14 give a target of -6 dB.
        if (lin > -60.0 && lout > -60.0)
            target = (float) juce::jlimit (-24.0, 24.0, lin - lout);
    }

    // The rate is in dB per second: 3 dB/s over 512 samples at 48 kHz allows a step of 0.032 dB.
    const float step = (float) (rate * n / juce::jmax (getSampleRate(), 1.0));
    const float next = current + juce::jlimit (-step, step, target - current);
    unityGain = next > -100.0f ? std::pow (10.0f, next / 20.0f) : 0.0f;

    float ceiling = 1.0f;
    if (limiterActive)
    {
        const float ceilDb = blockValues[blockSlot ("lim_ceil")]->load();
        ceiling = ceilDb <= -100.0f ? 0.0f : std::pow (10.0f, ceilDb / 20.0f);
    }
    // The peak cap acts at once, outside the slew limit. With a ceiling of 1, a safety gain of 1
    // and a block peak of 2, the gain cannot exceed 0.5.
    if (unityOn && blockPeak > 1.0e-6f)
        unityGain = juce::jmin (unityGain, ceiling / (outputSafetyGain * blockPeak));

    unityGain = juce::jmax (unityGain, 0.05f);
    publishedUnityDb.exchange (gainToDb (unityGain));
}

void MasteringChainProcessor::updateProgramLoudness (juce::AudioBuffer<float>& buffer)
{
    auto& r = loudness;
    // The exchange consumes the request exactly once, and it comes before the power check so that
    // a reset also works with the chain switched off.
    if (loudnessResetRequested.exchange (false))
        r.reset();

    if (blockValues[blockSlot ("master_power")]->load() < onThreshold)
        return;

    const int mode = r.measureMode.load();
    const bool playing = hostPlaying.load (std::memory_order_relaxed);
    // Mode 1 and offline renders measure regardless of the transport, as does a host that has
    // never reported playing; otherwise measurement waits while stopped.
    const bool gated = mode != 1 && ! isNonRealtime() && hostHasPlayed.load (std::memory_order_relaxed);
    if (gated)
    {
        // Mode 2 starts afresh on the change from stopped to playing, not on every playing block.
        if (mode == 2 && playing && ! r.lastPlaying)
            r.reset();
        r.lastPlaying = playing;
        if (! playing)
            return;
    }

    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() > 0 && n > 0)
        r.process (buffer.getReadPointer (0), rightOrLeft (buffer), n);
    else
        r.process (nullptr, nullptr, 0);
}
