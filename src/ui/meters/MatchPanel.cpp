#include "ui/meters/MatchPanel.h"

MatchPanel::MatchPanel()
{
    ldnsButton.setClickingTogglesState (true);
    ldnsButton.setToggleState (true, juce::dontSendNotification);
    ldnsButton.getProperties().set ("tightText", true);
    ldnsButton.setTooltip ("Loudness display on/off (measurement keeps running)");
    targetButton.setTooltip ("Loudness target - the I read-out colors against it");
    applyButton.getProperties().set ("forceLit", true);
    applyButton.setTooltip ("Apply target: write the measured delta to the chosen LUFS target into the limiter IN TRIM "
                            "(one shot - the measurement restarts)");
}

MatchPanel::~MatchPanel()
{
    stopTimer();
}

void MatchPanel::mouseDoubleClick (const juce::MouseEvent&) {}
void MatchPanel::paint (juce::Graphics&) {}
void MatchPanel::resized() {}

juce::String MatchPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void MatchPanel::timerCallback() {}

void MatchPanel::setLoudnessEnabled (bool enabled)
{
    loudnessEnabled = enabled;
    ldnsButton.setToggleState (enabled, juce::dontSendNotification);
}
