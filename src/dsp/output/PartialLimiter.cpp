#include "dsp/output/PartialLimiter.h"

void PartialLimiter::prepare (const juce::dsp::ProcessSpec& spec)
{
    rate = (float) spec.sampleRate;
    core.prepare (spec);
}

void PartialLimiter::process (juce::AudioBuffer<float>& buffer)
{
    core.process (buffer);
}

void PartialLimiter::reset() {}

int PartialLimiter::getLatencySamples() const noexcept
{
    return N / 2 + N / 4 + core.getLatencySamples();
}
