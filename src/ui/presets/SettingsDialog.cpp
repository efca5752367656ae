#include "ui/presets/SettingsDialog.h"

SettingsDialog::SettingsDialog (Hooks h) : hooks (std::move (h)) {}

SettingsDialog::~SettingsDialog()
{
    stopTimer();
}

void SettingsDialog::mouseDown (const juce::MouseEvent&) {}
void SettingsDialog::paint (juce::Graphics&) {}
void SettingsDialog::resized() {}
void SettingsDialog::timerCallback() {}
