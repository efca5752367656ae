// Full screen: the window's layout, entering and the ways out. The window cases need a display and
// run under a virtual one (ui_window_tests).
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"

#include "ui/foundation/FoundationTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <functional>

using editortest::EditorEnvironment;

namespace
{
// The full-screen windows on the desktop.
int fullScreenWindowsOnDesktop()
{
    // Counts the windows of all editors in the process, not just one editor's, so a window left
    // behind by an earlier case shows up in a later count.
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<MasteringChainEditor::FullScreenWindow*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}

// The same point and time serve as the current position and the mouse-down, and the dragged flag
// is false, so a handler sees a still click rather than a drag. The component is both the event's
// target and its origin, so pos is in that component's coordinates.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(), 1.0f, 0, 0, 0, 0, &c, &c, now,
                             pos, now, clicks, false);
}

void pumpMessages (int ms = 50)
{
    kestal::test::pumpMessages (ms);
}

// Whether windows can be shown; loads the display connection before the quiet error handler goes in.
bool haveDisplay()
{
    // DISPLAY is tested first, and the short circuit keeps JUCE's desktop from being asked for its
    // displays when the variable is not set.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    kestal::test::installQuietXErrorHandler();
    return true;
}

// An editor on the desktop, as a host shows it, with a known display.
struct WindowFixture
{
    WindowFixture()
    {
        // The display has to be in place before the editor exists and before any test enters full
        // screen, because the expected window bounds come from it.
        env.useDisplay (2560, 1415);
        editor = std::make_unique<MasteringChainEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pumpMessages();
    }
    ~WindowFixture()
    {
        // ClosingTheEditorInFullScreen resets the editor itself, so the pointer may already be
        // null here. Otherwise the editor leaves the desktop while it is still whole, then goes
        // before the members it depends on.
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    // The order of the members matters: they are built downwards and destroyed upwards, so the
    // environment and the processor outlive the editor constructed on them.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
};
} // namespace

// The expected scale is the smaller of (width - 248) / 1320 and height / 832, times the GUI size,
// where 248 is two margins of 124. For 2560 x 1415 that is min (1.7515, 1.7007), so the height
// decides. For 1920 x 1055 it is min (1.2667, 1.2680) x 0.5 = 0.6333, so the width decides.
TEST (FullScreen, WindowLayout)
{
    struct Case
    {
        int width, height;
        double guiScale;
        // The scale from design size to screen, with the GUI size already in it.
        double s;
        double contentWidth, contentHeight;
    };
    const Case cases[] = {
        { 2560, 1415, 1.0, 1.7007, 2245, 1415 },
        { 1920, 1055, 0.5, 0.6333, 836, 527 },
        { 1000, 2000, 1.0, 752.0 / 1320.0, 752, 474 }, // width-bound: the margins are exactly 124
        { 1920, 1080, 0.1, 0.3 * 1672.0 / 1320.0, 501.6, 316.16 },           // GUI size limited to 0.3
        { 1920, 1080, 3.0, 1672.0 / 1320.0, 1672, 832.0 * 1672.0 / 1320.0 }, // and to 1.0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height << " at " << c.guiScale);
        juce::Component content, exit;
        MasteringChainEditor::FullScreenWindow window;
        window.content = &content;
        window.exitButton = &exit;
        window.designWidth = 1320;
        window.designHeight = 832;
        window.guiScale = c.guiScale;
        // Setting the size comes last because it is what triggers the layout: the content, the
        // button, the design size and the GUI size must already be in place when resized() runs.
        window.setSize (c.width, c.height);

        // The content keeps its design size in its own coordinates. All scaling and centring is in
        // the transform, so the bounds alone say nothing about where it appears.
        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1320, 832));
        const auto shown = juce::Rectangle<float> (0, 0, 1320, 832).transformedBy (content.getTransform());
        // The table gives some scales to four decimals, such as 1.7007 for 1415 / 832 = 1.70072,
        // hence this tolerance. The 0.6 below likewise covers sizes given in whole pixels.
        EXPECT_NEAR (shown.getWidth() / 1320.0, c.s, 5e-5);
        EXPECT_NEAR (shown.getWidth(), c.contentWidth, 0.6);
        EXPECT_NEAR (shown.getHeight(), c.contentHeight, 0.6);
        EXPECT_NEAR (shown.getX(), (c.width - shown.getWidth()) / 2.0, 1e-3) << "centred";
        EXPECT_NEAR (shown.getY(), (c.height - shown.getHeight()) / 2.0, 1e-3);
        EXPECT_GE (shown.getX(), 124.0f - 1e-3f) << "black margin on the left";
        EXPECT_GE (c.width - shown.getRight(), 124.0f - 1e-3f);
        // The button sits 10 px from the top and right edges and takes up 116 px of the right
        // margin. With a margin of at least 124 px, 8 px or more stay free between it and the
        // content.
        EXPECT_EQ (exit.getBounds(), juce::Rectangle<int> (c.width - 116, 10, 106, 36));
    }
    // 2560 x 1415 at 100 %: margins of about 157 px.
    juce::Component content;
    MasteringChainEditor::FullScreenWindow window;
    window.content = &content;
    window.designWidth = 1320;
    window.designHeight = 832;
    window.setSize (2560, 1415);
    // The content is 2245 px wide here, so (2560 - 2245) / 2 = 157.5. The GUI size is not set,
    // which also pins the window's default to 100 %.
    EXPECT_NEAR (juce::Rectangle<float> (0, 0, 1320, 832).transformedBy (content.getTransform()).getX(), 157.5, 0.6);
}

// The stored value is a percentage that is limited to 50..100 when read: 30, 0 and -7 give 50, and
// 250 gives 100. 51 stays 51, so values between are not rounded to a step. The window's own lower
// limit is a different one, 0.3, as WindowLayout shows.
TEST (FullScreen, StoredGuiSize)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    const int table[][2] = { { 100, 100 }, { 30, 50 }, { 50, 50 }, { 51, 51 }, { 80, 80 }, { 250, 100 }, { 0, 50 }, { -7, 50 } };
    for (const auto& [stored, read] : table)
    {
        // The value is written after the editor was built, so fullScreenGuiSize() has to read the
        // processor's state at each call instead of a copy taken at construction.
        processor.uiViewState[15] = stored;
        EXPECT_EQ (editor.fullScreenGuiSize(), read) << stored;
    }
}

TEST (FullScreen, DisplayChoice)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    EXPECT_EQ (editor.fullScreenArea(), juce::Rectangle<int> (0, 0, 1920, 1080)) << "without displays";

    juce::Displays::Display main {}, other {};
    main.totalArea = { 0, 0, 1920, 1080 };
    main.userArea = { 0, 25, 1920, 1055 };
    main.isMain = true;
    other.totalArea = { 1920, 0, 2560, 1440 };
    other.userArea = { 1920, 25, 2560, 1415 };
    // The main display is second in the list on purpose: a choice that simply took the first entry
    // would fail the checks below.
    env.displays = { other, main };
    editor.setTopLeftPosition (0, 0);
    EXPECT_EQ (editor.fullScreenArea(), main.userArea) << "the editor overlaps the main display most";
    // The top left corner is still on the main display, but only 420 px of the editor's width
    // (1920 - 1500) are. The larger overlap decides, not the corner.
    editor.setTopLeftPosition (1500, 0);
    EXPECT_EQ (editor.fullScreenArea(), other.userArea);
    editor.setTopLeftPosition (9000, 9000);
    EXPECT_EQ (editor.fullScreenArea(), main.userArea) << "on no display: the main one";
}

TEST (FullScreenWindow, EnteringMovesTheContentIntoABorderlessWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    WindowFixture f;
    auto& e = *f.editor;
    e.setSize (1200, 756);
    // An overlay is opened first so that the check further down can show that entering closes it.
    e.aboutOverlay = std::make_unique<AboutOverlay>();
    e.addAndMakeVisible (*e.aboutOverlay);

    e.enterFullScreen();
    pumpMessages();

    ASSERT_NE (e.fullScreenWindow, nullptr);
    auto& window = *e.fullScreenWindow;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getStyleFlags(), 0) << "no title bar, no border, not in the task list";
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (0, 24, 2560, 1415)) << "the display's user area";
    EXPECT_EQ (e.content.getParentComponent(), &window);
    EXPECT_EQ (e.exitButton.getParentComponent(), &window);
    EXPECT_TRUE (e.exitButton.isVisible());
    // This pointer is shared by all editors, so it has to name the content of the editor that
    // entered last. TwoEditorsInFullScreen covers what happens when there are two.
    EXPECT_EQ (fullScreenContent, &e.content);
    EXPECT_EQ (e.aboutOverlay, nullptr) << "the About overlay closes";
    // While its content is away, the editor itself shrinks to a small banner in the host's window.
    EXPECT_EQ (e.getWidth(), 460);
    EXPECT_EQ (e.getHeight(), 96);
    EXPECT_EQ (e.zoomButton.getButtonText(), "FULL");
    EXPECT_TRUE (e.fsRefrontTimer.isTimerRunning());
    EXPECT_EQ (e.fsRefrontTimer.getTimerInterval(), 250);

    // The banner and the window as they look.
    const auto banner = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    kestal::test::writeSnapshot (banner, "fullscreen_banner");
    EXPECT_EQ (banner.getPixelAt (3, 3).getARGB(), 0xff000000u);
    EXPECT_GT (kestal::test::countPixelsNot (banner, juce::Colours::black), 100) << "the banner's text";
    // The picture is taken at half size, so its pixel (20, 350) is the window's (40, 700): halfway
    // down and well inside the left margin of at least 124 px.
    const auto picture = window.createComponentSnapshot (window.getLocalBounds(), true, 0.5f);
    kestal::test::writeSnapshot (picture, "fullscreen_window");
    EXPECT_EQ (picture.getPixelAt (20, 350).getARGB(), 0xff000000u) << "black margin";

    // The GUI-size items resize within full screen.
    e.handleFullScreenZoomResult (1080);
    EXPECT_TRUE (e.fullScreenActive);
    EXPECT_DOUBLE_EQ (window.guiScale, 0.8);
    EXPECT_EQ (e.zoomButton.getButtonText(), "FULL 80");
    e.handleFullScreenZoomResult (1100);
    EXPECT_EQ (e.zoomButton.getButtonText(), "FULL");

    // The refronting timer runs out after three ticks.
    for (int i = 0; i < 3; ++i)
        e.fsRefrontTimer.timerCallback();
    // The ticks were made by calling the callback directly, so the test does not have to wait out
    // three intervals of 250 ms.
    EXPECT_FALSE (e.fsRefrontTimer.isTimerRunning());
    e.exitFullScreen();
}

TEST (FullScreenWindow, EveryWayOutRestoresTheWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    struct Case
    {
        const char* name;
        std::function<void (MasteringChainEditor&)> act;
        // False for input that must leave full screen alone, which guards against a handler that
        // reacts too broadly.
        bool leaves;
    };
    // Escape counts only without modifiers. The double-click lands in the black margin, the
    // release at (100, 40) lies within the 460 x 96 banner, and 999 is the menu result that
    // leaves, in contrast to the 1000-plus size results.
    const std::vector<Case> cases {
        { "Escape", [] (MasteringChainEditor& e) { e.fullScreenWindow->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, true },
        { "Shift+Escape",
          [] (MasteringChainEditor& e) {
              e.fullScreenWindow->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0));
          },
          false },
        { "Ctrl+Escape",
          [] (MasteringChainEditor& e) {
              e.fullScreenWindow->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0));
          },
          false },
        { "another key", [] (MasteringChainEditor& e) { e.fullScreenWindow->keyPressed (juce::KeyPress ('q')); }, false },
        { "margin double-click", [] (MasteringChainEditor& e) { e.fullScreenWindow->mouseDoubleClick (mouseAt (*e.fullScreenWindow, { 20, 20 }, 2)); }, true },
        { "EXIT", [] (MasteringChainEditor& e) { e.exitButton.onClick(); }, true },
        { "release on the banner", [] (MasteringChainEditor& e) { e.mouseUp (mouseAt (e, { 100, 40 })); }, true },
        { "FULL SCREEN item", [] (MasteringChainEditor& e) { e.handleFullScreenZoomResult (999); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WindowFixture f;
        auto& e = *f.editor;
        editortest::settle (e, f.env); // the editor stores the zoom the host gives it from here on
        {
            // A size no zoom step gives.
            const bool saved = e.sizingInProgress;
            e.sizingInProgress = true;
            e.setSize (1111, 700);
            e.sizingInProgress = saved;
        }
        // Read after the set-up has settled, so a difference at the end can only come from
        // entering or leaving.
        const auto zoomBefore = f.processor.uiZoomScale.load();
        e.enterFullScreen();
        ASSERT_TRUE (e.fullScreenActive);

        c.act (e);
        // Pumping lets a way out that finishes through a posted message complete before the state
        // is checked.
        pumpMessages();

        EXPECT_EQ (e.fullScreenActive, ! c.leaves);
        if (! c.leaves)
        {
            // Input that does not leave must keep exactly one window open. Leaving by hand
            // afterwards lets these cases run through the same restoration checks as the others.
            EXPECT_EQ (fullScreenWindowsOnDesktop(), 1);
            e.exitFullScreen();
        }
        EXPECT_EQ (e.getWidth(), 1111);
        EXPECT_EQ (e.getHeight(), 700);
        auto* constrainer = e.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        // The limits are 0.8 and 2 times the design size: 1320 x 0.8 = 1056, 832 x 0.8 = 665.6 cut
        // to 665, and 2640 x 1664. The banner is smaller than this minimum and has another shape,
        // so the limits must be back in force after leaving.
        EXPECT_EQ (constrainer->getMinimumWidth(), 1056);
        EXPECT_EQ (constrainer->getMinimumHeight(), 665);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2640);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1664);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1320.0 / 832.0);
        EXPECT_EQ (fullScreenContent, nullptr);
        EXPECT_EQ (e.fullScreenWindow, nullptr);
        EXPECT_EQ (fullScreenWindowsOnDesktop(), 0);
        EXPECT_EQ (e.content.getParentComponent(), &e);
        EXPECT_EQ (e.exitButton.getParentComponent(), &e);
        EXPECT_FALSE (e.exitButton.isVisible());
        // The scale follows the width: 1111 / 1320 = 0.8417. The height would give 700 / 832 =
        // 0.8413, which is outside the tolerance.
        EXPECT_NEAR (e.content.getTransform().mat00, 1111.0f / 1320.0f, 1e-6f) << "scaled back into the editor";
        // The editor shrinks to 460 px and grows back on the way; neither resize may be taken for
        // a zoom the user chose.
        EXPECT_EQ (f.processor.uiZoomScale.load(), zoomBefore) << "no zoom stored on the way";
    }
}

TEST (FullScreenWindow, ClosingTheEditorInFullScreen)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    WindowFixture f;
    f.editor->enterFullScreen();
    ASSERT_EQ (fullScreenWindowsOnDesktop(), 1);
    // The editor is taken off the desktop and destroyed without exitFullScreen(), so its own
    // teardown has to remove the full-screen window and clear the shared pointer, which would
    // otherwise point to a destroyed component.
    f.editor->removeFromDesktop();
    f.editor.reset();
    EXPECT_EQ (fullScreenContent, nullptr);
    EXPECT_EQ (fullScreenWindowsOnDesktop(), 0);
}

TEST (FullScreenWindow, TwoEditorsInFullScreen)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    WindowFixture first, second;
    first.editor->enterFullScreen();
    second.editor->enterFullScreen();
    EXPECT_EQ (fullScreenContent, &second.editor->content);

    // The first editor no longer owns the shared pointer, so leaving may clear it only if it still
    // names that editor's own content.
    first.editor->exitFullScreen();
    EXPECT_EQ (fullScreenContent, &second.editor->content) << "the other editor's menus keep their parent";
    EXPECT_EQ (fullScreenWindowsOnDesktop(), 1);

    second.editor->exitFullScreen();
    EXPECT_EQ (fullScreenContent, nullptr);
}

TEST (FullScreenWindow, FocusGoesBackToTheHostWindowAtMouseRelease)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    struct Case
    {
        const char* name;
        bool textFieldFocused;
        // The number of modal components the editor is told about from just before the release.
        int modal;
        bool returned;
    };
    const Case cases[] = {
        { "a control", false, 0, true },
        { "while a text field has focus", true, 0, false },
        { "while a modal component is active", false, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WindowFixture f;
        int modal = 0;
        // The count is replaced by one the test controls. It reads the variable at each call, so
        // it can stay 0 while entering and change just before the release.
        f.editor->modalComponentCount = [&modal] { return modal; };
        auto& e = *f.editor;
        juce::TextEditor field;
        field.setBounds (200, 200, 100, 20);
        // The field goes into the content, so it moves into the full-screen window with it and can
        // take the focus there.
        e.content.addAndMakeVisible (field);

        e.enterFullScreen();
        auto& window = *e.fullScreenWindow;
        window.toFront (true);
        // Focus changes arrive from the window system with a delay, so they are waited for.
        // Without this starting point, the cases where focus must stay would prove nothing.
        ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return window.getPeer()->isFocused(); }, 2000))
            << "the full-screen window took the focus";
        if (c.textFieldFocused)
        {
            field.grabKeyboardFocus();
            pumpMessages();
        }
        modal = c.modal;

        // A release on a control inside the window reaches the focus returner.
        e.fsFocusReturner.mouseUp (mouseAt (e.presetButton, { 5, 5 }));
        // Where focus should return, the wait ends as soon as it does, within 2 s. Where it should
        // stay, the condition is not expected to come true, so the full 200 ms pass to give a
        // wrong return time to show.
        kestal::test::pumpMessagesUntil ([&] { return e.getPeer()->isFocused(); }, c.returned ? 2000 : 200);
        EXPECT_EQ (e.getPeer()->isFocused(), c.returned);
        EXPECT_EQ (window.getPeer()->isFocused(), ! c.returned);
        // The pretended modal component is gone before leaving, so it cannot influence the exit.
        modal = 0;
        e.exitFullScreen();
        e.content.removeChildComponent (&field);
    }
}

// The editor inside a host's window, which keeps the keyboard focus while full screen. Keys go in as
// the system sends them: to the focused window's peer, which hands them to its focused component.
// Escape leaves full screen; other keys still reach the host.
TEST (FullScreenWindow, EscapeSentToTheFocusedWindowLeaves)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    // Stands in for the host: it records each key that reaches it and reports it as used.
    struct HostWindow : juce::Component
    {
        bool keyPressed (const juce::KeyPress& key) override
        {
            keys.add (key);
            return true;
        }
        juce::Array<juce::KeyPress> keys;
    };
    struct Case
    {
        const char* name;
        juce::KeyPress key;
        bool leaves;
    };
    const Case cases[] = {
        { "Escape", juce::KeyPress (juce::KeyPress::escapeKey), true },
        { "Shift+Escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { "another key", juce::KeyPress ('q'), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorEnvironment env;
        env.useDisplay (2560, 1415);
        MasteringChainProcessor processor;
        HostWindow host;
        // Declared after the processor and the host, so that even when an assertion ends the test
        // early the editor is destroyed before both.
        auto editor = std::make_unique<MasteringChainEditor> (processor);
        // Without this the host could not hold the keyboard focus, and the waits and key presses
        // below depend on it.
        host.setWantsKeyboardFocus (true);
        host.setBounds (40, 40, editor->getWidth(), editor->getHeight());
        host.addAndMakeVisible (*editor);
        host.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        host.setVisible (true);
        host.toFront (true);
        pumpMessages();

        editor->enterFullScreen();
        ASSERT_NE (editor->fullScreenWindow, nullptr);
        // The full-screen window takes the focus first, so that returnFullScreenFocus() has a real
        // change to make.
        editor->fullScreenWindow->toFront (true);
        ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return editor->fullScreenWindow->getPeer()->isFocused(); }, 2000));
        editor->returnFullScreenFocus();
        ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return host.getPeer()->isFocused(); }, 2000))
            << "the focus went back to the host window";

        // The peer is looked up by focus rather than taken from the host directly, so the key goes
        // where the system would send it. The assertion then confirms that this is the host's
        // window.
        juce::ComponentPeer* focusedPeer = nullptr;
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i); peer->isFocused())
                focusedPeer = peer;
        ASSERT_EQ (focusedPeer, host.getPeer());
        focusedPeer->handleKeyPress (c.key);
        pumpMessages();

        EXPECT_EQ (editor->fullScreenActive, ! c.leaves);
        // The host accepts any key it is given, so an empty list after Escape shows that the
        // editor took the key first. Shift+Escape and q must arrive exactly once.
        EXPECT_EQ (host.keys.size(), c.leaves ? 0 : 1) << "a key the editor does not use goes on to the host";
        EXPECT_EQ (fullScreenWindowsOnDesktop(), c.leaves ? 0 : 1);
        if (editor->fullScreenActive)
            editor->exitFullScreen();
        // The editor goes while its parent window still exists; the host leaves the desktop after
        // it.
        editor.reset();
        host.removeFromDesktop();
    }
}
