#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/DialogButtons.h"

#include <functional>

// Title and message of the last error dialog; empty until one was shown.
extern juce::String lastErrorText;

// A modal prompt drawn inside the editor: a dimmed backdrop and a centred panel with a title, a
// message, an optional text field, OK and an optional Cancel.
class KestalPromptOverlay : public juce::Component
{
public:
    KestalPromptOverlay (const juce::String& title, const juce::String& message, bool hasTextField,
                         const juce::String& initialText, const juce::String& okText, const juce::String& cancelText);
    ~KestalPromptOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Ends the prompt with 1 (OK) or 0 (Cancel).
    void finish (int result);

    std::function<void (int, juce::String)> callback;
    juce::String title;
    juce::String message;
    bool hasTextField = false;
    bool hasCancel = false;
    bool finished = false;
    juce::TextEditor textField;
    DlgButton okButton;
    DlgButton cancelButton;
    juce::Rectangle<int> panelBounds;
};
