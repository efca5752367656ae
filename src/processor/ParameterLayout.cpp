#include "processor/ParameterLayout.h"
#include "processor/MasteringChainProcessor.h"

// Placeholder: the full table replaces this.
juce::AudioProcessorValueTreeState::ParameterLayout MasteringChainProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    for (int b = 0; b < 5; ++b)
    {
        params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eq_wgt" + juce::String (b), 0 },
                                                                       "EQ Weight " + juce::String (b),
                                                                       juce::NormalisableRange<float> (-100.0f, 100.0f, 1.0f), 0.0f));
        params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "eq_wmode" + juce::String (b), 0 },
                                                                        "EQ Weight Mode " + juce::String (b),
                                                                        juce::StringArray { "LR", "MS" }, 0));
    }
    return { params.begin(), params.end() };
}
