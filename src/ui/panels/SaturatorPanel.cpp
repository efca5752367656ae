#include "ui/panels/SaturatorPanel.h"

SaturatorPanel::SaturatorPanel (juce::AudioProcessorValueTreeState& state) : apvts (&state)
{
    soloButton.setClickingTogglesState (true);
    if (auto* mode = state.getRawParameterValue ("sat_mode"))
    {
        const int m = (int) mode->load();
        clipMode = (m == 9 || m == 10);
    }
    if (state.getParameter ("sat_input") != nullptr)
        trimAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "sat_input", trimStrip);
}

SaturatorPanel::~SaturatorPanel() = default;

void SaturatorPanel::paint (juce::Graphics&) {}
void SaturatorPanel::resized() {}

juce::String SaturatorPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void SaturatorPanel::startDragListen() {}
void SaturatorPanel::endDragListen() {}
