#include "ui/panels/LimiterPanel.h"

const std::array<juce::String, LimiterPanel::numMonitorButtons>& LimiterPanel::monitorCaptions()
{
    static const std::array<juce::String, numMonitorButtons> captions {
        juce::String ("STEREO"), juce::String ("SWAP"), juce::String ("MONO"), juce::String ("SIDE"),
        juce::String::fromUTF8 ("SIDE\xc2\xb1"), juce::String ("L"), juce::String::fromUTF8 ("L\xc2\xb1"),
        juce::String ("R"), juce::String::fromUTF8 ("R\xc2\xb1")
    };
    return captions;
}

LimiterPanel::LimiterPanel (juce::AudioProcessorValueTreeState& state) : apvts (&state)
{
    loudnessHistory.fill (-100.0f);

    for (int i = 0; i < numMonitorButtons; ++i)
        monitorButtons[(size_t) i].setButtonText (monitorCaptions()[(size_t) i]);

    const char* modeCaptions[] = { "GR", "LUFS", "BOTH" };
    for (size_t i = 0; i < historyModeButtons.size(); ++i)
        historyModeButtons[i].setButtonText (modeCaptions[i]);
}

LimiterPanel::~LimiterPanel() = default;

void LimiterPanel::paint (juce::Graphics&) {}
void LimiterPanel::resized() {}

juce::String LimiterPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void LimiterPanel::syncHistoryModeButtons() {}
void LimiterPanel::resetHistoryZoom()
{
    historyRangeDb = -24.0f;
    historyZoom = 1.0f;
}
