// Power valleys: short fades to silence around changes that alter a unit's structure or latency.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::scheduleValleys (int) {}

bool MasteringChainProcessor::valleyDefersPush() const { return false; }

void MasteringChainProcessor::applyValleyGain (juce::AudioBuffer<float>&) {}

