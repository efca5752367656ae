#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MasteringChainProcessor;

// The plug-in's editor window.
class MasteringChainEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 1320;
    static constexpr int designHeight = 832;

    explicit MasteringChainEditor (MasteringChainProcessor&);
    ~MasteringChainEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Moves the processor's published data into the views.
    void updateDisplays();

    MasteringChainProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringChainEditor)
};
