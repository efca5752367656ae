// Input stage: dry history, master-power test, DC cut, input gain and input levels.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::writeDryHistory (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::testMasterPower (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyDcCut (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::trackInputActivity (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::applyInputGain (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::meterInputLevels (juce::AudioBuffer<float>&) {}

