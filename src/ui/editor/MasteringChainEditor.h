#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MasteringChainProcessor;

// The plug-in's editor window.
class MasteringChainEditor : public juce::AudioProcessorEditor
{
public:
    explicit MasteringChainEditor (MasteringChainProcessor&);
    ~MasteringChainEditor() override;

    void paint (juce::Graphics&) override;

    MasteringChainProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringChainEditor)
};
