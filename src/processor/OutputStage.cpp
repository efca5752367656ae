// Output stage: limiter engines, dither, true peak, safety gain and output metering.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::runLimiterStage (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyDither (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::measureTruePeak (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::computeOutputSafetyGain (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyOutputGain (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::publishGainReductions() {}

void MasteringChainProcessor::meterOutputLevels (juce::AudioBuffer<float>&) {}

