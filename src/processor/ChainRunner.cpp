// The four reorderable units in chain order, with the order hand-over fade.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::runChainUnits (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedLock sl (chainOrderLock);
    for (const int unit : chainOrder)
        processChainUnit (unit, buffer);
}

void MasteringChainProcessor::processChainUnit (int, juce::AudioBuffer<float>&) {}

