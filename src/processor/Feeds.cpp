// Analyser rings and stereo snapshots for the analyser and the image view.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::feedPreChainAnalyser (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::takeSnapshotBeforeWide (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::takeSnapshotAfterWide (juce::AudioBuffer<float>&) {}

void MasteringChainProcessor::feedPostChainAnalyser (juce::AudioBuffer<float>&) {}

