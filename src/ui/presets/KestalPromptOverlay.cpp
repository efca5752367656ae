/*
 * Puts modal prompts on top of the editor and hands the answer back through the message queue.
 * showPrompt builds the overlay and wraps the caller's action; finish then posts the result, and
 * the wrapper removes the overlay before it runs that action. kestalDialog and showErrorDialog are
 * prompts without a text field built on the same path. Layout and painting both wrap the message
 * through messageLines, so the panel height and the drawn rows agree. Component work here belongs
 * on the message thread, which kestalDialog checks for itself.
 */
#include "ui/presets/KestalPromptOverlay.h"

#include "ui/editor/MasteringChainEditor.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <cstdio>
#include <string>

// Plain global without a lock: showErrorDialog writes it on the message thread, so reads belong
// there too.
juce::String lastErrorText;

namespace
{
// The text column is this width less 32 on both sides, 376; resized, paint and messageLines each
// rely on that margin.
constexpr int panelWidth = 440;
// Row pitch of the message, used for the panel height and for the drawn rows; both must keep using
// the same value.
constexpr int lineHeight = 15;

// The theme mapping comes first and the alpha is replaced afterwards, so the result has exactly
// the alpha given: 0x38 is 56 of 255, about 22 %.
juce::Colour themedWithAlpha (juce::uint32 design, juce::uint8 alpha)
{
    return themedColour (juce::Colour (design)).withAlpha (alpha);
}

bool hasNoModifiers (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
}
} // namespace

//==================================================================================================

juce::String FileNameFilter::filterNewText (juce::TextEditor&, const juce::String& newInput)
{
    juce::String kept;
    // The result can't be longer than the input, so one reservation covers all the appends below.
    kept.preallocateBytes (newInput.getNumBytesAsUTF8());
    for (auto p = newInput.getCharPointer(); ! p.isEmpty();)
    {
        // Reads whole Unicode characters, so accented or Japanese names pass through intact.
        const auto c = p.getAndAdvance();
        // Tabs and line breaks from pasted text go here. Dropped characters leave no gap: "a:b"
        // becomes "ab", whereas sanitiseFileName would give "a-b".
        if (c < 32)
            continue;
        switch (c)
        {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                continue;
            default:
                kept += juce::String::charToString (c);
        }
    }
    return kept;
}

//==================================================================================================

KestalPromptOverlay::KestalPromptOverlay (const juce::String& t, const juce::String& m, bool withTextField,
                                          const juce::String& initialText, const juce::String& okText,
                                          const juce::String& cancelText)
    : title (t), message (m), hasTextField (withTextField), hasCancel (cancelText.isNotEmpty()),
      okButton (okText, 0), cancelButton (cancelText, 2)
{
    // The overlay and its children both take clicks, which keeps the editor underneath out of
    // reach while the prompt is open.
    setInterceptsMouseClicks (true, true);
    // Without focus of its own, a prompt with no text field would never get Escape or Return in
    // keyPressed.
    setWantsKeyboardFocus (true);

    // The text field is a member in every prompt but is set up and shown just here, so other code
    // must test hasTextField before using it.
    if (hasTextField)
    {
        textField.setFont (monoFont (false, 14.0f));
        textField.setJustification (juce::Justification::centredLeft);
        const auto light = themedColour (juce::Colour (0xfff3f3f2));
        textField.setColour (juce::TextEditor::backgroundColourId, themedColour (juce::Colour (0xff14171d)));
        textField.setColour (juce::TextEditor::outlineColourId, themedWithAlpha (0xfff3f3f2, 0x47));
        textField.setColour (juce::TextEditor::focusedOutlineColourId, themedWithAlpha (0xfff3f3f2, 0x99));
        textField.setColour (juce::TextEditor::textColourId, light);
        textField.setColour (juce::TextEditor::highlightedTextColourId, light);
        textField.setColour (juce::TextEditor::highlightColourId, themedWithAlpha (0xfff3f3f2, 0x38));
        textField.setColour (juce::CaretComponent::caretColourId, light);
        textField.setIndents (10, textField.getTopIndent());
        // The true passes ownership: the text field deletes the filter.
        textField.setInputFilter (new FileNameFilter(), true);
        // The proposed name is selected as soon as showPrompt gives the field focus, so typing
        // replaces it.
        textField.setSelectAllWhenFocused (true);
        textField.setText (initialText, juce::dontSendNotification);
        // A focused text editor consumes Return and Escape itself, so keyPressed on the overlay
        // would not see them.
        textField.onReturnKey = [this] { finish (1); };
        textField.onEscapeKey = [this] { finish (0); };
        addAndMakeVisible (textField);
    }

    okButton.onClick = [this] { finish (1); };
    cancelButton.onClick = [this] { finish (0); };
    addAndMakeVisible (okButton);
    // Without a cancel text the button never joins the component tree, but Escape still ends the
    // prompt with 0.
    if (hasCancel)
        addAndMakeVisible (cancelButton);
}

KestalPromptOverlay::~KestalPromptOverlay() = default;

// Swallows every click on the backdrop: the prompt stays open.
void KestalPromptOverlay::mouseDown (const juce::MouseEvent&) {}

void KestalPromptOverlay::finish (int result)
{
    if (finished)
        return;
    // Set before anything is posted, so a second click or key press arriving ahead of the task
    // finds the prompt already ended.
    finished = true;

    // Read now, because the overlay may be gone when the task runs. Trimming makes a name of
    // spaces empty, which callers can treat as no name.
    const auto text = hasTextField ? textField.getText().trim() : juce::String();
    // The task owns a copy and doesn't capture this. The callback destroys the overlay and its
    // callback member, so calling the member directly would destroy the function while it runs.
    auto task = callback;
    juce::MessageManager::callAsync ([task, result, text] {
        if (task)
            task (result, text);
    });
}

bool KestalPromptOverlay::keyPressed (const juce::KeyPress& key)
{
    // Returning false passes the key on, so combinations such as Shift+Return stay unanswered
    // here.
    if (! hasNoModifiers (key))
        return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        finish (0);
        return true;
    }
    // With a text field, Return is left to the field's own handler.
    if (key.getKeyCode() == juce::KeyPress::returnKey && ! hasTextField)
    {
        finish (1);
        return true;
    }
    return false;
}

int KestalPromptOverlay::countMessageLines (const juce::String& text)
{
    // Starts at one because breaks are counted, not lines: "a\r\nb\n" has two breaks and gives 3,
    // and an empty text gives 1. Wrapping plays no part here.
    int lines = 1;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\r')
        {
            // Peeking is fine at the end of the text, where the terminating zero is read.
            if (*p == '\n')
                ++p;
            ++lines;
        }
        else if (c == '\n')
        {
            ++lines;
        }
    }
    return lines;
}

juce::StringArray KestalPromptOverlay::wrapMessage (const juce::String& text, const juce::Font& font, float width)
{
    // First pass: split at the message's own breaks. The second pass wraps each piece by measured
    // width.
    juce::StringArray hardLines;
    juce::String line;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\r' || c == '\n')
        {
            if (c == '\r' && *p == '\n')
                ++p;
            hardLines.add (line);
            line.clear();
        }
        else
        {
            line += juce::String::charToString (c);
        }
    }
    // Added even when empty, so the result has at least one line and a trailing break gives a
    // blank one.
    hardLines.add (line);

    juce::StringArray lines;
    for (const auto& hard : hardLines)
    {
        juce::String current;
        // An empty piece yields no words; the loop is skipped and the add after it keeps the blank
        // row.
        const auto words = juce::StringArray::fromTokens (hard, " ", {});
        for (auto word : words)
        {
            const auto joined = current.isEmpty() ? word : current + " " + word;
            // The first word of a row is taken whatever its width; the loop below then cuts it if
            // needed.
            if (current.isEmpty() || font.getStringWidthFloat (joined) <= width)
            {
                current = joined;
            }
            else
            {
                lines.add (current);
                current = word;
            }
            // A word wider than the whole line is broken where it reaches the edge.
            while (current.length() > 1 && font.getStringWidthFloat (current) > width)
            {
                // At least one character leaves on each round, so the loop ends even if a single
                // character is wider than the row. If four characters fit, "abcdefghij" gives
                // "abcd" and "efgh", and "ij" stays open for the next word.
                int fit = current.length() - 1;
                while (fit > 1 && font.getStringWidthFloat (current.substring (0, fit)) > width)
                    --fit;
                lines.add (current.substring (0, fit));
                current = current.substring (fit);
            }
        }
        lines.add (current);
    }
    return lines;
}

juce::StringArray KestalPromptOverlay::messageLines() const
{
    // Font and width must match those in paint, or rows would be cut off or wrapped too early.
    return wrapMessage (message, monoFont (false, 11.5f), (float) (panelWidth - 64));
}

void KestalPromptOverlay::resized()
{
    const int n = messageLines().size();
    const int body = lineHeight * n + (hasTextField ? 48 : 0);
    // The 128 is 26 above, title 22, gap 8, gap 16, buttons 30 and 26 below. Two message lines
    // with a text field give 30 + 48 + 128 = 206.
    const int panelHeight = body + 128;
    const int cx = getWidth() / 2;
    const int cy = getHeight() / 2;
    panelBounds = { cx - panelWidth / 2, cy - panelHeight / 2, panelWidth, panelHeight };

    // A height never reaches below the panel.
    const auto capped = [this] (int y, int h) { return juce::jmax (0, juce::jmin (h, panelBounds.getBottom() - y)); };

    // Title 22, gap 8, message, gap 16.
    int y = panelBounds.getY() + 26 + (lineHeight * n + 46);
    // For that 206 panel the field starts 102 below the top and the buttons at 150; they end at
    // 180, leaving the 26 below. The field's left edge, cx - 188, is 32 inside the panel.
    if (hasTextField)
    {
        textField.setBounds (cx - 188, y, 376, capped (y, 32));
        y += 32 + 16;
    }
    // Ends at cx + 188, flush with the text field. Cancel ends at cx + 58, 10 to the left of this
    // button.
    okButton.setBounds (cx + 68, y, 120, capped (y, 30));
    if (hasCancel)
        cancelButton.setBounds (cx - 52, y, 110, capped (y, 30));
}

void KestalPromptOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));

    const auto panel = panelBounds.toFloat();
    g.setColour (juce::Colour (0xff1a1d24));
    g.fillRoundedRectangle (panel, 9.0f);

    // The outline is inset by half a pixel; the zero limits keep its size from going negative
    // while the panel is still empty.
    g.setColour (themedWithAlpha (0xfff3f3f2, 0x38));
    g.drawRoundedRectangle (juce::Rectangle<float> (panel.getX() + 0.5f, panel.getY() + 0.5f,
                                                    juce::jmax (0.0f, panel.getWidth() - 1.0f),
                                                    juce::jmax (0.0f, panel.getHeight() - 1.0f)),
                            9.0f, 1.2f);

    const int x = panelBounds.getX() + 32;
    const int w = panelBounds.getWidth() - 64;

    g.setColour (themedColour (juce::Colour (0xfff3f3f2)));
    g.setFont (uiFont (true, 16.0f));
    g.drawText (title, x, panelBounds.getY() + 26, w, 22, juce::Justification::centredLeft, false);

    g.setColour (themedWithAlpha (0xfff3f3f2, 0xd1));
    g.setFont (monoFont (false, 11.5f));
    // Wrapped again on each paint. Row i starts at 56 + 15 * i, where 56 is the 26 margin, the 22
    // title and the gap of 8.
    const auto lines = messageLines();
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], x, panelBounds.getY() + 56 + i * lineHeight, w, lineHeight, juce::Justification::centredLeft, false);
}

//==================================================================================================
// The editor's prompt operations.

void MasteringChainEditor::showPrompt (const juce::String& title, const juce::String& message, bool hasTextField,
                                       const juce::String& initialText, const juce::String& okText,
                                       const juce::String& cancelText, std::function<void (int, juce::String)> onDone)
{
    // A replaced prompt goes without its callback.
    promptOverlay.reset();

    auto overlay = std::make_unique<KestalPromptOverlay> (title, message, hasTextField, initialText, okText, cancelText);

    // The wrapper acts only while its own overlay is the editor's current prompt: a prompt that was
    // replaced between its OK and this task neither closes its successor nor calls back.
    juce::Component::SafePointer<MasteringChainEditor> editorRef (this);
    // Weak references: neither the editor nor the overlay is kept alive by a waiting answer.
    juce::Component::SafePointer<KestalPromptOverlay> overlayRef (overlay.get());
    overlay->callback = [editorRef, overlayRef, onDone] (int result, juce::String text) {
        auto* editor = editorRef.getComponent();
        if (editor == nullptr)
            return;
        auto* own = overlayRef.getComponent();
        if (own == nullptr || editor->promptOverlay.get() != own)
            return;
        // Must come before onDone, which may open another prompt, as the replace question after a
        // typed name does. Resetting afterwards would close that new prompt.
        editor->promptOverlay.reset();
        if (onDone)
            onDone (result, text);
    };

    overlay->setVisible (true);
    content.addChildComponent (*overlay);
    // Covers the whole design area, in the coordinates of the content component.
    overlay->setBounds (0, 0, designWidth, designHeight);
    overlay->toFront (false);

    // The editor owns the overlay from here on; content merely has it as a child.
    promptOverlay = std::move (overlay);

    // Focus is taken in a later message. The task looks up the current prompt again, so if this
    // one was replaced meanwhile, its successor gets the focus.
    juce::MessageManager::callAsync ([editorRef] {
        auto* editor = editorRef.getComponent();
        if (editor == nullptr || editor->promptOverlay == nullptr)
            return;
        auto& prompt = *editor->promptOverlay;
        if (prompt.hasTextField)
            prompt.textField.grabKeyboardFocus();
        else
            prompt.grabKeyboardFocus();
    });
}

void MasteringChainEditor::kestalDialog (const juce::String& title, const juce::String& message,
                                         const juce::String& okText, const juce::String& cancelText,
                                         std::function<void()> onOk)
{
    // Off the message thread nothing may touch the component tree: say so and show nothing.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        const std::string line = std::string ("kestalDialog: メッセージスレッド外のため窓を出しません: ")
                                 + title.toStdString() + " / " + message.toStdString() + "\n";
        std::fwrite (line.data(), 1, line.size(), stderr);
        std::fflush (stderr);
        // The caller's onOk is dropped as well, so an action waiting for confirmation doesn't
        // happen.
        return;
    }

    // Returns at once, before the user answers. Cancel and Escape both arrive as 0 and run
    // nothing.
    showPrompt (title, message, false, {}, okText, cancelText, [onOk] (int result, juce::String) {
        if (result == 1 && onOk)
            onOk();
    });
}

void showErrorDialog (MasteringChainEditor& editor, const juce::String& title, const juce::String& message)
{
    // Another thread gets no dialog (kestalDialog says why) and leaves the shared record alone.
    if (juce::MessageManager::existsAndIsCurrentThread())
        lastErrorText = title + ": " + message;
    // The empty cancel text leaves OK as the single button, and the empty action is allowed
    // because kestalDialog tests it.
    editor.kestalDialog (title, message, "OK", {}, {});
}
