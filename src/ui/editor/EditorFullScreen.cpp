// Full screen: the content moves into a borderless, always-on-top window over the display's user
// area; the editor left in the host window shrinks to a banner that leaves full screen when clicked.
#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/DisplayChoice.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MetalRenderer.h"

#include <algorithm>

//==================================================================================================
// The full-screen window.

void MasteringChainEditor::FullScreenWindow::mouseDoubleClick (const juce::MouseEvent&)
{
    // Leaving deletes this window: run a copy of the callback.
    if (auto exit = onExit)
        exit();
}

void MasteringChainEditor::FullScreenWindow::paint (juce::Graphics& g)
{
    // enterFullScreen declares the window opaque, so this fill has to cover all of it, including
    // the margins around the content.
    g.fillAll (juce::Colour (0xff000000));
}

bool MasteringChainEditor::FullScreenWindow::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain Escape leaves full screen. With a modifier held it is reported as unused, like
    // any other key.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown())
    {
        // The exit deletes this window, so the callback is copied first and no member may be
        // touched after the call.
        if (auto exit = onExit)
            exit();
        return true;
    }
    return false;
}

bool MasteringChainEditor::keyPressed (const juce::KeyPress& key)
{
    // The window itself refuses keyboard focus, so keys arrive at the editor and are passed on
    // from here.
    if (fullScreenActive && fullScreenWindow != nullptr)
        return fullScreenWindow->keyPressed (key);
    return false;
}

void MasteringChainEditor::FullScreenWindow::resized()
{
    if (content != nullptr)
    {
        // The 248 px kept free leave at least 124 on each side, and the exit button, which reaches
        // 116 px in from the right, fits there.
        const double availableWidth = getWidth() - 248.0, availableHeight = getHeight();
        // The tighter direction decides. A 1320 by 832 design in a 1920 by 1080 window gives 1672
        // / 1320 = 1.267 against 1080 / 832 = 1.298, so s is 1.267 at full size and the left
        // margin is 124. At guiScale 0.5 the content is half as large and still centred.
        const double s = std::clamp (guiScale, 0.3, 1.0) * std::min (availableWidth / designWidth, availableHeight / designHeight);
        content->setTransform (juce::AffineTransform::scale ((float) s)
                                   .translated ((float) ((getWidth() - designWidth * s) * 0.5),
                                                (float) ((getHeight() - designHeight * s) * 0.5)));
        // The bounds stay at the design size and only the transform scales, so the content's own
        // layout does not depend on the display.
        content->setBounds (0, 0, designWidth, designHeight);
    }
    if (exitButton != nullptr)
        exitButton->setBounds (getWidth() - 116, 10, 106, 36);
}

void MasteringChainEditor::FsRefrontTimer::timerCallback()
{
    if (editor->fullScreenActive && editor->fullScreenWindow != nullptr)
    {
        // false raises the window without giving it the focus; the next call decides where the
        // focus goes.
        editor->fullScreenWindow->toFront (false);
        editor->returnFullScreenFocus();
    }
    // The count is compared before it is lowered: starting from 3, the third tick finds 1 and
    // stops the timer, about 750 ms after entry.
    if (refrontTicksLeft-- <= 1)
        stopTimer();
}

void MasteringChainEditor::FsFocusReturner::mouseUp (const juce::MouseEvent&)
{
    // The listener is registered for the window's nested children too, so a click on any control
    // hands the keyboard back.
    editor->returnFullScreenFocus();
}

//==================================================================================================
// Entering and leaving.

int MasteringChainEditor::fullScreenGuiSize() const
{
    // Values above 100 become 100 and anything below 51 becomes 50, so a stored 0 gives 50 while
    // 72 stays 72.
    const int stored = std::min (processor.uiViewState[15].load(), 100);
    return stored < 51 ? 50 : stored;
}

juce::Rectangle<int> MasteringChainEditor::fullScreenArea() const
{
    const auto displays = displayList();
    // Without any display to ask, a plain 1920 by 1080 area is assumed.
    if (displays.isEmpty())
        return { 0, 0, 1920, 1080 };

    // The first of the displays that hold the most of the editor; without any, the main one.
    const auto* chosen = displayHoldingMost (displays, getScreenBounds(), OnEqualAreas::first, true);
    if (chosen == nullptr)
        chosen = &mainOrFirstDisplay (displays);
    return chosen->userArea;
}

void MasteringChainEditor::enterFullScreen()
{
    // Has to be set before returnFullScreenFocus is called below, which does nothing while it is
    // false.
    fullScreenActive = true;
    aboutOverlay.reset();

    fullScreenWindow = std::make_unique<FullScreenWindow>();
    auto& window = *fullScreenWindow;
    // The window only borrows the content and the button, which stay members of the editor.
    // exitFullScreen detaches them before it deletes the window.
    window.content = &content;
    window.exitButton = &exitButton;
    window.designWidth = designWidth;
    window.designHeight = designHeight;
    window.onExit = [this] { exitFullScreen(); };
    window.setOpaque (true);
    window.setWantsKeyboardFocus (false);
    window.setLookAndFeel (&lookAndFeel);

    content.setVisible (true);
    // Adding the content to the window also takes it out of its former parent.
    window.addAndMakeVisible (content);
    exitButton.setVisible (true);
    window.addAndMakeVisible (exitButton);

    const auto area = fullScreenArea();
    // Set before the bounds, because resized() reads the scale when the window gets its size.
    window.guiScale = fullScreenGuiSize() / 100.0;
    window.setAlwaysOnTop (true);
    fullScreenContent = &content;

    // Creates the native window, without which returnFullScreenFocus finds no peer and gives up.
    window.addToDesktop (0, nullptr);
    window.setBounds (area);
    window.setVisible (true);
    window.toFront (true);
    window.addMouseListener (&fsFocusReturner, true);
    setWantsKeyboardFocus (true);
    returnFullScreenFocus();

    // The banner left in the host window.
    savedWindowedSize = { getWidth(), getHeight() };
    // The aspect ratio and the limits are released before the resize, otherwise they could refuse
    // the 460 by 96 banner. The windowed size has to be stored before that.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (0.0);
    setResizeLimits (200, 80, 16384, 16384);
    setBounds (getX(), getY(), 460, 96);

    const int size = fullScreenGuiSize();
    // A size of 100 reads FULL, one of 72 reads FULL 72.
    const auto caption = size == 100 ? juce::String ("FULL") : "FULL " + juce::String (size);
    if (zoomButton.getButtonText() != caption)
    {
        zoomButton.setButtonText (caption);
        zoomButton.repaint();
    }
    repaint();

    fsRefrontTimer.refrontTicksLeft = 3;
    fsRefrontTimer.startTimer (250);
}

void MasteringChainEditor::exitFullScreen()
{
    fsRefrontTimer.stopTimer();
    aboutOverlay.reset();
    // A call outside full screen ends here, having only stopped the timer and dropped the about
    // overlay.
    if (! fullScreenActive)
        return;

    fullScreenActive = false;
    setWantsKeyboardFocus (false);
    fullScreenExitTime = clock();
    fullScreenExitCount = 0;
    // Another editor's content may be in full screen now: its pointer stays.
    if (fullScreenContent == &content)
        fullScreenContent = nullptr;

    if (fullScreenWindow != nullptr)
    {
        auto& window = *fullScreenWindow;
        // The window gives up the listener, the look and feel and both borrowed children before it
        // is deleted, so it keeps no tie to the editor's members.
        window.removeMouseListener (&fsFocusReturner);
        window.setLookAndFeel (nullptr);
        window.removeChildComponent (&content);
        window.removeChildComponent (&exitButton);
        window.removeFromDesktop();
        fullScreenWindow.reset();
    }

    exitButton.setVisible (false);
    content.setVisible (true);
    addAndMakeVisible (content);
    // Unlike addAndMakeVisible, this leaves the button hidden until full screen is entered again.
    addChildComponent (exitButton);

    {
        // The former value is put back at the end rather than false, so an enclosing sizing pass
        // keeps its flag.
        const bool saved = sizingInProgress;
        sizingInProgress = true;
        setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
        if (auto* constrainer = getConstrainer())
            constrainer->setFixedAspectRatio (aspectRatio);
        // Skipped when no usable size was stored.
        if (savedWindowedSize.width > 0 && savedWindowedSize.height > 0)
            setBounds (getX(), getY(), savedWindowedSize.width, savedWindowedSize.height);
        // Called directly because setBounds triggers it only when the size changes, and the
        // content has to be laid out again in either case.
        resized();
        sizingInProgress = saved;
    }

    // The analyser's GPU layer moved to another native window.
    {
        // The lock covers both the tests on the renderer and its use.
        const juce::ScopedLock lock (analyser.rendererLock);
        if (analyser.renderer != nullptr && analyser.renderer->isAttached())
            analyser.renderer->updateFrame (analyser);
    }
    repaint();
}

void MasteringChainEditor::returnFullScreenFocus()
{
    // The focus stays where it is while a modal component is open or, by the next test, while text
    // is being typed.
    if (! fullScreenActive || modalComponentCount() > 0)
        return;
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return;
    auto* windowPeer = fullScreenWindow != nullptr ? fullScreenWindow->getPeer() : nullptr;
    // Only acts when the full-screen window itself holds the focus, so it is not taken from
    // another application.
    if (windowPeer == nullptr || ! windowPeer->isFocused())
        return;
    if (auto* peer = getPeer())
    {
        peer->grabFocus();
        // The banner takes the keys the host window does not use, Escape among them.
        if (! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
}

//==================================================================================================
// The editor's own painting: only visible where the content does not cover it, and the banner.

void MasteringChainEditor::paint (juce::Graphics& g)
{
    // With several editors open, the one painted last becomes the current one.
    if (currentEditor != this)
        currentEditor = this;
    processor.markEditorStage (MasteringChainProcessor::stageFirstPaint);
    const double start = clock();
    struct Record
    {
        const MasteringChainEditor& editor;
        double start;
        // The destructor records the duration when paint returns, whichever branch ran.
        ~Record() { FpsProbe::record ("editor full paint", editor.clock() - start); }
    } record { *this, start };

    if (fullScreenActive)
    {
        g.fillAll (juce::Colour (0xff000000));
        g.setColour (juce::Colour (0x99f3f3f2));
        g.setFont (uiFont (false, 12.0f));
        g.drawText ("KESTAL IS FULL SCREEN - CLICK TO EXIT", getLocalBounds(), juce::Justification::centred, false);
    }
    else
    {
        const auto base = currentPalette().slot (slotWindowBackground);
        // Darkens each channel to five sevenths and drops the fraction, so 100 becomes 71. The
        // alpha is kept.
        const auto scale = [] (juce::uint8 c) { return (juce::uint8) (int) ((float) c * 0.71428573f); };
        g.fillAll (juce::Colour (scale (base.getRed()), scale (base.getGreen()), scale (base.getBlue()), base.getAlpha()));
    }
}
