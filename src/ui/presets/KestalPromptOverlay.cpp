#include "ui/presets/KestalPromptOverlay.h"

juce::String lastErrorText;

KestalPromptOverlay::KestalPromptOverlay (const juce::String& t, const juce::String& m, bool withTextField,
                                          const juce::String& initialText, const juce::String& okText,
                                          const juce::String& cancelText)
    : title (t), message (m), hasTextField (withTextField), hasCancel (cancelText.isNotEmpty()),
      okButton (okText, 0), cancelButton (cancelText, 2)
{
    textField.setText (initialText, juce::dontSendNotification);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
}

KestalPromptOverlay::~KestalPromptOverlay() = default;

void KestalPromptOverlay::mouseDown (const juce::MouseEvent&) {}
void KestalPromptOverlay::paint (juce::Graphics&) {}
bool KestalPromptOverlay::keyPressed (const juce::KeyPress&) { return false; }
void KestalPromptOverlay::resized() {}

void KestalPromptOverlay::finish (int)
{
}
