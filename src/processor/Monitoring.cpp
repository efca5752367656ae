// Monitoring: the monitor fold, dim and polarity, the listen path and master power.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::applyMonitorFold (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::runListenPath (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyMasterPower (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyMonitoring (juce::AudioBuffer<float>&) {}

