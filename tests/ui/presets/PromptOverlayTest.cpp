/*
 * Checks the prompt overlay's layout, text filtering, keys, answers and lifetime, and how the
 * editor shows and removes it. Layout and filtering tests build an overlay directly; the others
 * open one through the editor. There an answer takes two steps: a button or key handler only posts
 * a task, and drainMessages() then runs it, which removes the overlay and calls the callback.
 * Tests must therefore drain before they look for an answer, and must not touch an answered
 * overlay after that. The off-thread dialog is tested in a child process, so that its printed
 * output can be read.
 */
#include "ui/editor/EditorTestSupport.h"
#include "ui/presets/PresetTestSupport.h"

#include "TestSupport.h"
#include "support/MouseEvents.h"

#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/Fonts.h"
#include "ui/presets/KestalPromptOverlay.h"

#include <cstdlib>
#include <thread>
#include <vector>

using editortest::EditorEnvironment;

namespace
{
struct Answer
{
    // 1 for the first button or Return, 0 for the cancel button or Escape.
    int result;
    juce::String text;
};

// An editor with a record of every prompt answer.
struct PromptFixture
{
    // Declaration order matters here: members are destroyed in reverse, so the editor goes first,
    // then the processor it refers to, and the environment last.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
    std::vector<Answer> answers;
    // Whether the editor still held a prompt while each answer's callback ran.
    std::vector<bool> overlayPresentInCallback;

    // The callback holds a plain pointer to this fixture, so the fixture must stay where it is and
    // outlive every drain that could run it. Both vectors grow together, so index i in one belongs
    // to index i in the other.
    std::function<void (int, juce::String)> recorder()
    {
        return [this] (int r, juce::String t) {
            // The editor can already be gone in NoCallbackAfterTheEditorClosed, so it is tested
            // before its prompt is read.
            overlayPresentInCallback.push_back (editor != nullptr && editor->promptOverlay != nullptr);
            answers.push_back ({ r, t });
        };
    }

    // The returned reference dies with the overlay: it is valid until an answer is drained,
    // another prompt replaces this one, or the editor is reset.
    KestalPromptOverlay& open (bool field, const juce::String& cancel = "Cancel", const juce::String& initial = {})
    {
        editor->showPrompt ("Title", "Message", field, initial, "OK", cancel, recorder());
        return *editor->promptOverlay;
    }
};

using kestal::test::mouseDownAt;
} // namespace

//==================================================================================================
// Layout.

TEST (PromptOverlay, LayoutTable)
{
    // Overlay 1320 x 832: cx 660, cy 416. Panel 440 x (15 n + 48 with a field + 128), centred; the
    // field at panel top + 72 + 15 n, the button row there or 48 lower with a field.
    struct Case
    {
        const char* message;
        bool field;
        const char* cancel;
        int lines;
        juce::Rectangle<int> panel, textField, ok, cancelButton; // empty: not shown
    };
    // First row: three lines give a height of 15 * 3 + 128 = 173, and half of that, rounded down,
    // puts the top at 416 - 86 = 330. The buttons sit at 330 + 72 + 45 = 447. With a field the
    // height is 221, the top 416 - 110 = 306, the field at 423 and the buttons at 471. The later
    // rows fix the line count: an empty message is one line, CR LF is one break, a lone CR is also
    // a break, and a trailing break opens one more line.
    const Case cases[] = {
        { "one\ntwo\nthree", false, "Cancel", 3, { 440, 330, 440, 173 }, {}, { 728, 447, 120, 30 }, { 608, 447, 110, 30 } },
        { "one\ntwo\nthree", true, "Cancel", 3, { 440, 306, 440, 221 }, { 472, 423, 376, 32 }, { 728, 471, 120, 30 },
          { 608, 471, 110, 30 } },
        { "", false, "", 1, { 440, 345, 440, 143 }, {}, { 728, 432, 120, 30 }, {} },
        { "", true, "Cancel", 1, { 440, 321, 440, 191 }, { 472, 408, 376, 32 }, { 728, 456, 120, 30 }, { 608, 456, 110, 30 } },
        { "a\r\nb", false, "", 2, { 440, 337, 440, 158 }, {}, { 728, 439, 120, 30 }, {} },
        { "a\rb\n", false, "", 3, { 440, 330, 440, 173 }, {}, { 728, 447, 120, 30 }, {} },
        { "trailing\n", false, "", 2, { 440, 337, 440, 158 }, {}, { 728, 439, 120, 30 }, {} },
        { "\n\n", false, "", 3, { 440, 330, 440, 173 }, {}, { 728, 447, 120, 30 }, {} },
    };
    for (const auto& c : cases)
    {
        // Line breaks are spelled out so that the failing row can be told apart in a one-line
        // trace.
        SCOPED_TRACE (juce::String (c.message).replace ("\n", "\\n").replace ("\r", "\\r") + (c.field ? " field" : ""));
        KestalPromptOverlay overlay ("Title", c.message, c.field, "x", "OK", c.cancel);
        overlay.setBounds (0, 0, 1320, 832);
        EXPECT_EQ (KestalPromptOverlay::countMessageLines (c.message), c.lines);
        EXPECT_EQ (overlay.panelBounds, c.panel);
        EXPECT_EQ (overlay.okButton.getBounds(), c.ok);
        EXPECT_TRUE (overlay.okButton.isVisible());
        EXPECT_EQ (overlay.okButton.getParentComponent(), &overlay);
        // The field and the cancel button are members whether or not they are used, so being shown
        // is judged by having the overlay as parent.
        EXPECT_EQ (overlay.textField.getParentComponent() == &overlay, c.field);
        if (c.field)
        {
            EXPECT_EQ (overlay.textField.getBounds(), c.textField);
        }
        EXPECT_EQ (overlay.cancelButton.getParentComponent() == &overlay, ! c.cancelButton.isEmpty());
        if (! c.cancelButton.isEmpty())
        {
            EXPECT_EQ (overlay.cancelButton.getBounds(), c.cancelButton);
        }
        // The row ends 26 above the panel's bottom.
        EXPECT_EQ (c.ok.getBottom() + 26, c.panel.getBottom());
    }
}

//==================================================================================================
// Answers.

// Long lines wrap at whole words inside the panel's text width, and the panel grows with the
// wrapped lines: the last line ends above the button row.
TEST (PromptOverlay, WrappedMessageGrowsThePanel)
{
    const juce::String longMessage =
        "The file could not be read.\n\nIt may have been moved or renamed, it may have been saved by a newer version\n"
        "of KESTAL, or it may not be available on this computer right now - files kept\n"
        "in a syncing folder are sometimes not downloaded.\n\nSAVE LOG in the settings screen records what was seen, if you need it.";
    // Must be the font the overlay wraps with, or the width check below measures something else.
    const auto font = monoFont (false, 11.5f);
    struct Case
    {
        juce::String message;
        // A lower bound only, because the exact number of wrapped lines depends on the font's
        // metrics.
        int minLines;
    };
    const Case cases[] = {
        { longMessage, 10 },                                  // seven own lines, four of them too wide
        { juce::String::repeatedString ("x", 150), 3 },       // one word wider than the line
        { "short", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.substring (0, 30));
        KestalPromptOverlay overlay ("Could not load preset", c.message, false, {}, "OK", {});
        overlay.setBounds (0, 0, 1320, 832);
        const auto lines = overlay.messageLines();
        EXPECT_GE (lines.size(), c.minLines);
        // Wrapping may drop the spaces at a break, so both sides are compared without spaces, and
        // the message also without its line breaks. What remains must match exactly: no character
        // lost, repeated or moved.
        EXPECT_EQ (lines.joinIntoString ("").removeCharacters (" "), c.message.removeCharacters (" \n"));
        // 376 is the panel's 440 less a margin of 32 on either side, the same width as the text
        // field in the layout table.
        for (const auto& line : lines)
            EXPECT_LE (font.getStringWidthFloat (line), 376.0f) << line;
        EXPECT_EQ (overlay.panelBounds.getHeight(), 15 * lines.size() + 128);
        // The text starts 56 below the panel's top and the button row 72 + 15 n below it when
        // there is no field, so 16 pixels remain between them however many lines there are.
        const int messageBottom = overlay.panelBounds.getY() + 56 + 15 * lines.size();
        EXPECT_LE (messageBottom, overlay.okButton.getY());
        EXPECT_LE (overlay.okButton.getBottom(), overlay.panelBounds.getBottom());
    }
}

// Each row plays all its steps before the queue is drained once. Rows with two steps thus send the
// second one while the first answer is still waiting, and the first must win: "Cancel then OK"
// gives a single answer with result 0.
TEST (PromptOverlay, KeysAndClicksTable)
{
    enum Step
    {
        okClick,
        cancelClick,
        escapeOnOverlay,
        returnOnOverlay,
        shiftReturnOnOverlay,
        returnInField,
        escapeInField,
        backdropClick
    };
    struct Case
    {
        const char* name;
        bool field;
        std::vector<Step> steps;
        int answers; // 0 or 1
        // Result and text are compared only when one answer is expected; in the rows with 0
        // answers they are fillers.
        int result;
        const char* text;
    };
    const Case cases[] = {
        { "OK twice", false, { okClick, okClick }, 1, 1, "" },
        { "OK then Escape", false, { okClick, escapeOnOverlay }, 1, 1, "" },
        { "Cancel then OK", false, { cancelClick, okClick }, 1, 0, "" },
        { "Return in the field", true, { returnInField }, 1, 1, "My Master" },
        { "Escape in the field", true, { escapeInField }, 1, 0, "My Master" },
        { "OK with a field", true, { okClick }, 1, 1, "My Master" },
        { "Return without a field", false, { returnOnOverlay }, 1, 1, "" },
        { "Escape without a field", false, { escapeOnOverlay }, 1, 0, "" },
        { "Escape on the overlay with a field", true, { escapeOnOverlay }, 1, 0, "My Master" },
        { "Return on the overlay belongs to the field", true, { returnOnOverlay }, 0, 0, "" },
        { "Shift Return is not an answer", false, { shiftReturnOnOverlay }, 0, 0, "" },
        { "A click on the dimmed area", false, { backdropClick, backdropClick }, 0, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PromptFixture f;
        // The padded initial text is passed in every row. With a field it comes back trimmed as
        // "My Master", on Escape too; without a field the answer's text is empty although an
        // initial text was given.
        auto& overlay = f.open (c.field, "Cancel", "  My Master \t");
        for (auto step : c.steps)
        {
            switch (step)
            {
                // Calling onClick directly runs the handler at once, whereas triggerClick() would
                // post a message and the checks after the switch would come too early. The handler
                // must stay set after the first answer, since calling an empty std::function
                // throws.
                case okClick: overlay.okButton.onClick(); break;
                case cancelClick: overlay.cancelButton.onClick(); break;
                // True means the key was consumed, so it does not travel on to the overlay's
                // parents.
                case escapeOnOverlay: EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); break;
                case returnOnOverlay:
                    // With a field the overlay must refuse Return and leave it unanswered; the
                    // field handles that key itself, as the returnInField step shows.
                    EXPECT_EQ (overlay.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)), ! c.field);
                    break;
                case shiftReturnOnOverlay:
                    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
                    break;
                case returnInField: overlay.textField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); break;
                case escapeInField: overlay.textField.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); break;
                case backdropClick:
                    // The point (5, 5) lies far outside the panel, so only a backdrop spanning the
                    // whole content can be hit there.
                    EXPECT_EQ (f.editor->content.getComponentAt (5, 5), &overlay) << "the backdrop takes the click";
                    overlay.mouseDown (mouseDownAt (overlay, { 5.0f, 5.0f }));
                    break;
            }
            // Never inside the handler: the overlay stays, inert, until the posted answer runs.
            EXPECT_TRUE (f.answers.empty());
            EXPECT_EQ (f.editor->promptOverlay.get(), &overlay);
        }
        drainMessages();
        // An assertion rather than an expectation, because the lines below index the first answer.
        ASSERT_EQ ((int) f.answers.size(), c.answers);
        if (c.answers == 1)
        {
            EXPECT_EQ (f.answers[0].result, c.result);
            EXPECT_EQ (f.answers[0].text, juce::String (c.text));
            EXPECT_FALSE (f.overlayPresentInCallback[0]) << "the overlay is gone when the callback runs";
            EXPECT_EQ (f.editor->promptOverlay, nullptr);
        }
        else
        {
            EXPECT_NE (f.editor->promptOverlay, nullptr) << "still open";
        }
    }
}

TEST (PromptOverlay, TypedAndPastedTextLosesFileNameCharacters)
{
    struct Case
    {
        const char* input;
        const char* kept;
    };
    // The filter works on characters, not on whole names: ".." passes, and so does \x7f, which is
    // not below the space. "Mix: two?" loses its colon and question mark and keeps the space
    // between. The last literal is split before "de" because a hex escape would otherwise take
    // those two letters as further digits.
    const Case cases[] = {
        { "a\\b/c:d*e?f\"g<h>i|j", "abcdefghij" },
        { "Mix: two?", "Mix two" },
        { "tab\there\x01\x1f end", "tabhere end" },
        { "line\r\nbreak", "linebreak" },
        { "..", ".." },
        { "Final (v2) - 100% & more_+=[]{}'!@#$^~`,;\x7f", "Final (v2) - 100% & more_+=[]{}'!@#$^~`,;\x7f" },
        { "\xc3\x9cnic\xc3\xb6" "de \xe6\x97\xa5\xe6\x9c\xac", "\xc3\x9cnic\xc3\xb6" "de \xe6\x97\xa5\xe6\x9c\xac" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        KestalPromptOverlay overlay ("Save Preset", "Enter a name for this preset:", true, "", "Save", "Cancel");
        overlay.textField.insertTextAtCaret (juce::String::fromUTF8 (c.input)); // what a paste does
        EXPECT_EQ (overlay.textField.getText(), juce::String::fromUTF8 (c.kept));

        // Typed one key at a time.
        KestalPromptOverlay typed ("Save Preset", "", true, "", "Save", "Cancel");
        const auto input = juce::String::fromUTF8 (c.input);
        // Walks by code point rather than by byte, so a character of several UTF-8 bytes is typed
        // as one key press.
        for (auto p = input.getCharPointer(); ! p.isEmpty();)
        {
            const auto ch = p.getAndAdvance();
            // Skipping these still leads to the same expected text, since the filter removes them
            // from pasted text anyway.
            if (ch >= ' ') // control keys do not type text
                typed.textField.keyPressed (juce::KeyPress ((int) ch, 0, ch));
        }
        EXPECT_EQ (typed.textField.getText(), juce::String::fromUTF8 (c.kept));
    }

    // The initial text is shown as given (it is not typed).
    KestalPromptOverlay overlay ("Save Preset", "", true, "A/B", "Save", "Cancel");
    EXPECT_EQ (overlay.textField.getText(), "A/B");
}

//==================================================================================================
// Order of callbacks and replacement.

TEST (PromptOverlay, PromptOpenedFromACallbackShows)
{
    PromptFixture f;
    KestalPromptOverlay* second = nullptr;
    f.editor->showPrompt ("First", "", false, {}, "OK", "Cancel", [&] (int r, juce::String) {
        EXPECT_EQ (r, 1);
        // The editor must let go of the first overlay before it calls back. If it cleared its
        // pointer afterwards, it would delete the second prompt opened on the next line.
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
        f.editor->showPrompt ("Second", "", true, "x", "Save", "Cancel", f.recorder());
        second = f.editor->promptOverlay.get();
    });
    f.editor->promptOverlay->okButton.onClick();
    drainMessages();

    ASSERT_NE (second, nullptr);
    EXPECT_EQ (f.editor->promptOverlay.get(), second);
    EXPECT_EQ (second->title, "Second");
    EXPECT_EQ (second->getParentComponent(), &f.editor->content);
    EXPECT_TRUE (second->isVisible());
    EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (0, 0, 1320, 832));
    // JUCE paints children in order, so the last child is the one in front.
    EXPECT_EQ (f.editor->content.getChildComponent (f.editor->content.getNumChildComponents() - 1), second) << "in front";
    EXPECT_TRUE (f.answers.empty());

    second->okButton.onClick();
    drainMessages();
    ASSERT_EQ (f.answers.size(), 1u);
    EXPECT_EQ (f.answers[0].text, "x");
}

// A replaced prompt is dropped without an answer, not even a cancel, so callers cannot count on
// their callback running once for each showPrompt.
TEST (PromptOverlay, ReplacedPromptNeverCallsBack)
{
    struct Case
    {
        const char* name;
        bool answerFirstBeforeReplacing; // OK clicked, its task still waiting
    };
    for (const auto& c : { Case { "replaced while open", false }, Case { "replaced between its OK and the posted task", true } })
    {
        SCOPED_TRACE (c.name);
        PromptFixture f;
        int firstRuns = 0;
        f.editor->showPrompt ("First", "", false, {}, "OK", "Cancel", [&] (int, juce::String) { ++firstRuns; });
        // Turns null when the component is deleted. A raw pointer could not show that, and the
        // second overlay might even be given the same address.
        juce::Component::SafePointer<KestalPromptOverlay> first (f.editor->promptOverlay.get());
        if (c.answerFirstBeforeReplacing)
            first->okButton.onClick();

        // In the second case the first prompt's answer task is in the queue while its overlay is
        // deleted here. When drained, that task must neither run the first callback nor close the
        // second prompt.
        f.editor->showPrompt ("Second", "", false, {}, "OK", "Cancel", f.recorder());
        auto* second = f.editor->promptOverlay.get();
        EXPECT_EQ (first.getComponent(), nullptr) << "the first overlay was deleted at once";
        drainMessages();

        EXPECT_EQ (firstRuns, 0);
        EXPECT_EQ (f.editor->promptOverlay.get(), second) << "the second prompt is still open";
        EXPECT_TRUE (f.answers.empty());

        second->cancelButton.onClick();
        drainMessages();
        EXPECT_EQ (firstRuns, 0);
        ASSERT_EQ (f.answers.size(), 1u);
        EXPECT_EQ (f.answers[0].result, 0);
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
    }
}

TEST (PromptOverlay, NoCallbackAfterTheEditorClosed)
{
    struct Case
    {
        const char* name;
        bool answered;
    };
    for (const auto& c : { Case { "open", false }, Case { "answered, task waiting", true } })
    {
        SCOPED_TRACE (c.name);
        PromptFixture f;
        f.open (true, "Cancel", "name");
        if (c.answered)
            f.editor->promptOverlay->okButton.onClick();
        // Only the editor goes; the fixture and its vectors stay alive, so a late callback would
        // be recorded and fail the check instead of writing to freed memory.
        f.editor.reset(); // the focus task and the answer task are still queued
        drainMessages();
        EXPECT_TRUE (f.answers.empty());
    }
}

TEST (PromptOverlay, DialogsAndErrorNotice)
{
    // kestalDialog: no text field; onOk only for the first button.
    struct Case
    {
        const char* name;
        bool ok;
        bool onOkRuns;
    };
    for (const auto& c : { Case { "confirmed", true, true }, Case { "cancelled", false, false } })
    {
        SCOPED_TRACE (c.name);
        PromptFixture f;
        int runs = 0;
        f.editor->kestalDialog ("Reset to Default", "This will reset ALL parameters.\nAre you sure?", "YES", "Cancel",
                                [&] { ++runs; });
        auto& overlay = *f.editor->promptOverlay;
        EXPECT_FALSE (overlay.hasTextField);
        EXPECT_EQ (overlay.textField.getParentComponent(), nullptr);
        EXPECT_EQ (overlay.okButton.getButtonText(), "YES");
        EXPECT_EQ (overlay.cancelButton.getButtonText(), "Cancel");
        (c.ok ? overlay.okButton : overlay.cancelButton).onClick();
        drainMessages();
        // A cancelled dialog closes silently: onOk takes no result, so the caller is not told.
        EXPECT_EQ (runs, c.onOkRuns ? 1 : 0);
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
    }

    // An empty onOk is allowed.
    {
        PromptFixture f;
        // The empty function must be tested before use, since calling it would throw. The empty
        // cancel label leaves a single button.
        f.editor->kestalDialog ("T", "M", "OK", "", {});
        f.editor->promptOverlay->okButton.onClick();
        drainMessages();
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
    }

    // The error notice: one button "OK"; Escape closes it like the button; its text is recorded.
    for (const bool escape : { false, true })
    {
        SCOPED_TRACE (escape ? "Escape" : "OK");
        PromptFixture f;
        // Cleared in each round, so the text found below comes from this notice and not from the
        // one before.
        lastErrorText = {};
        showErrorDialog (*f.editor, "Could not save preset", "The file could not be written.");
        auto& overlay = *f.editor->promptOverlay;
        EXPECT_EQ (overlay.okButton.getButtonText(), "OK");
        EXPECT_FALSE (overlay.hasCancel);
        EXPECT_EQ (overlay.cancelButton.getParentComponent(), nullptr);
        // Counts children only: the unused cancel button still exists as a member but has no
        // parent.
        int buttons = 0;
        for (auto* child : overlay.getChildren())
            buttons += dynamic_cast<juce::Button*> (child) != nullptr ? 1 : 0;
        EXPECT_EQ (buttons, 1);
        EXPECT_TRUE (lastErrorText.contains ("Could not save preset"));
        EXPECT_TRUE (lastErrorText.contains ("The file could not be written."));
        if (escape)
            overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            overlay.okButton.onClick();
        drainMessages();
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
    }
    lastErrorText = {}; // process-wide: other tests expect it as at load
}

TEST (PromptOverlay, EditorCountsAnOpenPromptAsCovered)
{
    PromptFixture f;
    auto& e = *f.editor;
    // The flags are read only after gateGpuPaths() has been called, so the test calls it by hand
    // after every change of the prompt.
    e.gateGpuPaths();
    EXPECT_FALSE (e.analyser.overlayOpen);

    f.open (false);
    e.gateGpuPaths();
    EXPECT_TRUE (e.analyser.overlayOpen);
    EXPECT_TRUE (e.imageView.gpuSuppressed);

    // The click only posts the answer, so the overlay still covers the editor until the drain
    // below.
    e.promptOverlay->okButton.onClick();
    e.gateGpuPaths();
    EXPECT_TRUE (e.analyser.overlayOpen) << "answered but not yet closed: still covered";
    drainMessages();
    e.gateGpuPaths();
    EXPECT_FALSE (e.analyser.overlayOpen);
    EXPECT_FALSE (e.imageView.gpuSuppressed);
}

//==================================================================================================
// Off the message thread.

TEST (PromptOverlay, DialogOffTheMessageThreadShowsNothing)
{
    // The variable marks the child run; this guard keeps a child from starting another child.
    if (std::getenv ("KESTAL_TEST_PROMPT_CHILD") != nullptr)
        GTEST_SKIP() << "the child run";

    ::setenv ("KESTAL_TEST_PROMPT_CHILD", "1", 1);
    juce::ChildProcess child;
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The filter names the suite PromptOverlayChild, which leaves out this test. By default JUCE's
    // ChildProcess captures both standard output and standard error.
    ASSERT_TRUE (child.start (juce::StringArray { exe, "--gtest_filter=PromptOverlayChild.*" }));
    // Reads until the child closes its output, and comes before the wait so that a full pipe
    // cannot stall the child. The 60 seconds then limit only the wait for its exit.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    ::unsetenv ("KESTAL_TEST_PROMPT_CHILD");

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // The printed line holds the function's name, a fixed notice, then title and message joined by
    // " / ", with the message's own line break kept.
    const auto expected = juce::String::fromUTF8 ("kestalDialog: \xe3\x83\xa1\xe3\x83\x83\xe3\x82\xbb\xe3\x83\xbc\xe3\x82\xb8"
                                                  "\xe3\x82\xb9\xe3\x83\xac\xe3\x83\x83\xe3\x83\x89\xe5\xa4\x96\xe3\x81\xae"
                                                  "\xe3\x81\x9f\xe3\x82\x81\xe7\xaa\x93\xe3\x82\x92\xe5\x87\xba\xe3\x81\x97"
                                                  "\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93: Replace preset? / A preset called \"x\"\n"
                                                  "already exists.\n");
    EXPECT_TRUE (output.contains (expected)) << output;
    // The exit code is also 0 when the child test skips itself, but a skipped test is not counted
    // as passed, so this line proves that it ran.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

TEST (PromptOverlayChild, OffThreadDialog)
{
    // In an ordinary run of all tests this one skips, and does its work only when the parent test
    // has set the variable.
    if (std::getenv ("KESTAL_TEST_PROMPT_CHILD") == nullptr)
        GTEST_SKIP() << "runs as the child of PromptOverlay.DialogOffTheMessageThreadShowsNothing";

    PromptFixture f;
    // Atomic because a wrongly run callback could come from either thread.
    std::atomic<int> runs { 0 };
    std::thread other ([&] {
        f.editor->kestalDialog ("Replace preset?", "A preset called \"x\"\nalready exists.", "Replace", "Cancel",
                                [&] { runs.fetch_add (1); });
    });
    // Joining first keeps the two threads from using the editor at once, and puts anything the
    // other thread posted into the queue before it is drained.
    other.join();
    drainMessages();
    EXPECT_EQ (f.editor->promptOverlay, nullptr);
    EXPECT_EQ (runs.load(), 0);
}

//==================================================================================================
// Pictures.

TEST (PromptOverlay, SnapshotsOfANamePromptAndAQuestion)
{
    struct Case
    {
        const char* file;
        const char* title;
        const char* message;
        bool field;
        const char* initial;
        const char* ok;
        const char* cancel;
    };
    const Case cases[] = {
        { "prompt_name", "Save Preset", "Enter a name for this preset:", true, "My Master", "Save", "Cancel" },
        { "prompt_question", "Replace preset?", "A preset called \"My Master\" already exists.\nReplacing it cannot be undone.",
          false, "", "Replace", "Cancel" },
        { "prompt_error", "Could not save preset",
          "The file could not be written. Check that the\nPresets folder exists and is not read-only.", false, "", "OK", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        PromptFixture f;
        // The callback may be empty because these prompts are never answered; they close with the
        // editor.
        f.editor->showPrompt (c.title, c.message, c.field, c.initial, c.ok, c.cancel, {});
        auto& overlay = *f.editor->promptOverlay;
        // Drawn at scale 1, so that the overlay's coordinates can be used directly as pixel
        // positions below.
        const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds(), true, 1.0f);
        kestal::test::writeSnapshot (image, c.file);

        // The backdrop dims the editor; the panel is its fixed dark plate; the OK plate is light.
        const auto panel = overlay.panelBounds;
        // This point is left of the 32 pixel margin and below the button row, which ends 26 above
        // the bottom, so nothing but the plate is drawn there.
        EXPECT_EQ (image.getPixelAt (panel.getX() + 20, panel.getBottom() - 8).getARGB(), 0xff1a1d24u);
        const auto okCentre = overlay.okButton.getBounds().getCentre();
        // 50 left of the centre of a button 120 wide is 10 inside its edge, away from the centred
        // label.
        EXPECT_GT (image.getPixelAt (okCentre.x - 50, okCentre.y).getBrightness(), 0.7f);
        // Title text drew inside the title line.
        EXPECT_GT (kestal::test::countPixelsNot (image, juce::Colour (0xff1a1d24),
                                                 { panel.getX() + 32, panel.getY() + 26, 200, 22 }),
                   20);
        // Runs what opening the prompt has queued while the editor still exists, rather than
        // leaving it for the next row.
        drainMessages();
    }
}
