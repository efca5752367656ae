/*
 * Hands JUCE's plugin wrapper a new processor, which the wrapper then owns.
 */
#include "processor/MasteringChainProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MasteringChainProcessor();
}
