// K-weighted loudness of input and output, UNITY and the program loudness read-out.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::meterInputLoudness (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::meterOutputLoudnessAndUnity (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::updateProgramLoudness (juce::AudioBuffer<float>&) {}

