#include "ui/panels/EQPanel.h"

EQPanel::EQPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    if (apvts.getParameter ("eq_intrim") != nullptr)
        trimAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "eq_intrim", trimStrip);
}

EQPanel::~EQPanel()
{
    stopTimer();
}

void EQPanel::paint (juce::Graphics&) {}
void EQPanel::paintOverChildren (juce::Graphics&) {}
void EQPanel::resized() {}
void EQPanel::timerCallback() {}
