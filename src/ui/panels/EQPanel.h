#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/panels/InputTrimStrip.h"

#include <functional>
#include <memory>

// The EQ unit panel. The editor holds it by value; the chain strip places it in its tab.
class EQPanel : public juce::Component, public juce::Timer
{
public:
    explicit EQPanel (juce::AudioProcessorValueTreeState&);
    ~EQPanel() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Installed by the editor: a band code when a drag listen starts, -1 when it ends.
    std::function<void (int)> listenCallback;
    juce::AudioProcessorValueTreeState& apvts;

    // The processor's band memories of the zero toggle (five floats each); set by the editor.
    float* gainMemory = nullptr;
    float* partialAmountMemory = nullptr;

    bool dragListening = false;

    InputTrimStrip trimStrip;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQPanel)
};
