#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/DialogButtons.h"

#include <functional>

class MasteringChainEditor;

// Title and message of the last error dialog; empty until one was shown.
extern juce::String lastErrorText;

// Keeps what a file name may hold: drops \ / : * ? " < > | and control characters.
class FileNameFilter : public juce::TextEditor::InputFilter
{
public:
    juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;
};

// A modal prompt drawn inside the editor: a dimmed backdrop and a centred panel with a title, a
// message, an optional text field, OK and an optional Cancel. Clicks on the backdrop are swallowed.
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

    // Ends the prompt with 1 (OK) or 0 (Cancel). Only the first call counts; the callback is posted
    // to the message queue, so it never runs inside the click or key handler that ended the prompt.
    void finish (int result);

    // Lines of a message: breaks are "\n", "\r\n" or "\r", a trailing break adds an empty line; at least 1.
    static int countMessageLines (const juce::String& message);
    // The message as drawn: its own breaks kept, each line wrapped at whole words to `width`.
    static juce::StringArray wrapMessage (const juce::String& message, const juce::Font& font, float width);
    // The message's lines in the panel's font and text width; the panel grows with them.
    juce::StringArray messageLines() const;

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

// A notice with the single button "OK" on the given editor; also records title and message in
// lastErrorText.
void showErrorDialog (MasteringChainEditor& editor, const juce::String& title, const juce::String& message);
