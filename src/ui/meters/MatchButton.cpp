#include "ui/meters/MatchButton.h"

MatchButton::MatchButton() : juce::Button ("unity") {}

MatchButton::~MatchButton()
{
    stopTimer();
}

void MatchButton::paintButton (juce::Graphics&, bool, bool) {}
void MatchButton::timerCallback() {}
