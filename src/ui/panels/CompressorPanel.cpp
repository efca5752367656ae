#include "ui/panels/CompressorPanel.h"

CompressorPanel::CompressorPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    soloButton.setClickingTogglesState (true);
    if (apvts.getParameter ("comp_intrim") != nullptr)
        trimAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "comp_intrim", trimStrip);
}

CompressorPanel::~CompressorPanel() = default;

void CompressorPanel::paint (juce::Graphics&) {}
void CompressorPanel::resized() {}

juce::String CompressorPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}
