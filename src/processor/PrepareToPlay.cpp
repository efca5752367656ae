// Preparation of every engine and buffer of the render path, and the latency sum.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const ScopedBusy busy (*this, busyPrepare);

    auto& ps = preparedSpec;
    ps.prepared = true;
    ps.preparedSampleRate = sampleRate;
    ps.preparedInputs = getTotalNumInputChannels();
    ps.preparedOutputs = getTotalNumOutputChannels();
    ps.preparedBlockSize = samplesPerBlock;
    prepareCount.fetch_add (1);

    const auto channels = (juce::uint32) juce::jmax (1, ps.preparedInputs, ps.preparedOutputs);
    processSpec = { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), channels };

    deBand1.prepare (processSpec);
    deBand2.prepare (processSpec);
    wide.wideFirMode = 1;
    wide.prepare (processSpec);
    limiter.prepare (processSpec);
    partialLimiter.prepare (processSpec);
    prepareLoudness (sampleRate);
    prepareOutputStage (processSpec);

    setLatencySamples (computeTotalLatency());
    syncEngineParameters();
}

int MasteringChainProcessor::computeTotalLatency()
{
    const auto on = [this] (const char* id) { return cachedRawValue (id)->load() > 0.5f; };
    int total = 0;
    if (on ("wide_power"))
        total += wide.firLatency();
    return total;
}

