#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/foundation/SharedWidgets.h"
#include "ui/panels/WideAmountKnob.h"

#include <functional>
#include <memory>

// The WIDE unit panel: WING-SHARE, MONO FADE and PARTIAL WIDER. The editor holds it by value and adds
// it itself.
class WidePanel : public juce::Component, public juce::Timer
{
public:
    explicit WidePanel (juce::AudioProcessorValueTreeState&);
    ~WidePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Installed by the editor: the view button's state after each click (true = image view), and the
    // SOLO audition while a control is dragged.
    std::function<void (bool)> onViewToggle;
    std::function<void (bool active, bool wingShare, bool monoFade)> onSoloAudition;

    juce::AudioProcessorValueTreeState& apvts;

    BypassButton bypassButton;
    WideAmountKnob amountKnob;
    juce::TextButton soloButton { "SOLO" };
    juce::TextButton viewButton;
    bool soloDragActive = false;
    juce::Rectangle<int> headerArea;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WidePanel)
};
