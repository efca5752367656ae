#include "ui/panels/DeEsserPanel.h"

DeEsserPanel::DeEsserPanel (juce::AudioProcessorValueTreeState& state) : apvts (&state)
{
    soloButton.setClickingTogglesState (true);
    if (state.getParameter ("de_intrim") != nullptr)
        trimAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "de_intrim", trimStrip);
}

DeEsserPanel::~DeEsserPanel() = default;

void DeEsserPanel::paint (juce::Graphics&) {}
void DeEsserPanel::resized() {}

juce::String DeEsserPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void DeEsserPanel::startDragListen (int) {}
