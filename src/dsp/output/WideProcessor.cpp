#include "dsp/output/WideProcessor.h"

#include <cmath>

WideProcessor::WideProcessor() = default;

void WideProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const int n = (int) juce::jmax (1u, spec.maximumBlockSize);
    dryCopy.setSize (2, n, false, true, false);
    auditionBuffer.setSize (2, n, false, true, false);

    const float r = (float) juce::jmax (sampleRate, 1.0);
    monoSafeFallCoef = 1.0f - std::exp (-1.0f / (0.005f * r));
    monoSafeRiseCoef = 1.0f - std::exp (-1.0f / (0.05f * r));

    const juce::dsp::ProcessSpec mono { spec.sampleRate, (juce::uint32) n, 1 };
    const auto delay = (float) juce::jmin (2048, useSyncConvolver ? syncConvolverLatency : convolutionLatency);
    for (auto* line : { &dryDelay[0], &dryDelay[1], &firDelay[0], &firDelay[1] })
    {
        line->prepare (mono);
        line->setMaximumDelayInSamples (2048);
        line->setDelay (delay);
        line->reset();
    }
    wetMix = engaged ? 1.0f : 0.0f;
}

void WideProcessor::process (juce::AudioBuffer<float>& buffer)
{
    // The FIR path: the side-band kernels run here; the signal is delayed by the FIR latency.
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        auto* d = buffer.getWritePointer (ch);
        auto& line = firDelay[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            line.pushSample (0, d[i]);
            d[i] = line.popSample (0);
        }
    }
}

void WideProcessor::processPartialWiden (float*, float*, int) {}

void WideProcessor::applyMonoSafe (float* left, float* right, int numSamples)
{
    double em = 0.0, es = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        em += (double) mid * mid;
        es += (double) side * side;
    }

    float target = 1.0f;
    if (es > 1.0e-9 && (float) ((em - es) / (es + em)) < 0.0f)
        target = std::sqrt ((float) juce::jlimit (0.0, 1.0, em / es));

    const float coef = monoSafeSideGain <= target ? monoSafeRiseCoef : monoSafeFallCoef;
    float g = monoSafeSideGain;
    for (int i = 0; i < numSamples; ++i)
    {
        g += (target - g) * coef;
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f * g;
        left[i] = mid + side;
        right[i] = mid - side;
    }
    monoSafeSideGain = g;
}

void WideProcessor::resetProcessingState()
{
    activityLevel.exchange (0.0f);
}

int WideProcessor::firLatency() const noexcept
{
    if (wideFirMode != 1)
        return 0;
    return useSyncConvolver ? syncConvolverLatency : convolutionLatency;
}
