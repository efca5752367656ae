#include "ui/panels/WidePanel.h"

WidePanel::WidePanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    bypassButton.setClickingTogglesState (true);
    soloButton.setClickingTogglesState (true);
    viewButton.setClickingTogglesState (true);

    if (apvts.getParameter ("wide_bypass") != nullptr)
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "wide_bypass", bypassButton);
    if (apvts.getParameter ("wide_amt") != nullptr)
        amountAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "wide_amt", amountKnob);
}

WidePanel::~WidePanel()
{
    stopTimer();
}

void WidePanel::paint (juce::Graphics&) {}
void WidePanel::resized() {}
void WidePanel::timerCallback() {}
