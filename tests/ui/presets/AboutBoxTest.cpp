/*
 * Tests the about box in layers: turning a picture into ink, the overlay alone, the overlay inside
 * an editor, and last a real full-screen window. A press outside the card only posts the close, so
 * the tests pump the message queue before they look at the result, while a direct showAboutBox
 * call opens or closes at once. The card is 440 x 470 throughout, so its expected bounds follow
 * from the parent's size alone.
 */
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"
#include "support/MouseEvents.h"

#include <cstdlib>

#include "ui/foundation/FoundationTestSupport.h"
#include "ui/presets/AboutOverlay.h"

using editortest::EditorEnvironment;

namespace
{
using kestal::test::mouseDownAt;

// Members are destroyed from bottom to top, so the editor goes before the processor it refers to
// and the environment outlasts both; keep this order. The editor is in a unique_ptr so that a test
// can destroy it early.
struct AboutEditor
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
};
} // namespace

//==================================================================================================
// The ink.

TEST (AboutInk, AlphaByBrightestChannel)
{
    // From the conversion rule: a = ((1 - v/255) - 0.2) / 0.8 * 1.35 within 0..1, times 255, rounded.
    struct Case { int v; int alpha; };
    // Worked through for 102: 1 - 102/255 = 0.6, less 0.2 is 0.4, over 0.8 is 0.5, times 1.35 is
    // 0.675, which is 172 of 255. For 51 the result is 1.0125 and is cut to 1; from 204 up it is
    // zero or negative and becomes 0.
    const Case cases[] = { { 0, 255 }, { 51, 255 }, { 102, 172 }, { 153, 86 }, { 204, 0 }, { 230, 0 }, { 255, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ ((int) AboutComponent::inkAlpha (c.v), c.alpha) << c.v;
}

TEST (AboutInk, PictureBecomesInkOfOneColour)
{
    // Four bands of one brightest channel each, in colours whose other channels are darker.
    juce::Image picture (juce::Image::RGB, 340, 382, false);
    // The brightest channels are 0, 102, 204 and 255. An average of the channels would fail: the
    // third band averages about 101, yet its green alone must make it transparent.
    const juce::Colour bands[] = { juce::Colour (0, 0, 0), juce::Colour (102, 40, 7), juce::Colour (10, 204, 90),
                                   juce::Colour (255, 255, 255) };
    const int alphas[] = { 255, 172, 0, 0 };
    for (int y = 0; y < 382; ++y)
        for (int x = 0; x < 340; ++x)
            picture.setPixelAt (x, y, bands[x / 85]);

    const auto ink = AboutComponent::makeInkImage (picture);
    ASSERT_TRUE (ink.isValid());
    EXPECT_EQ (ink.getWidth(), 340);
    EXPECT_EQ (ink.getHeight(), 382);
    EXPECT_TRUE (ink.hasAlphaChannel());
    for (int band = 0; band < 4; ++band)
    {
        const auto c = ink.getPixelAt (band * 85 + 42, 191);
        EXPECT_EQ ((int) c.getAlpha(), alphas[band]) << band;
        if (c.getAlpha() == 255)
            EXPECT_EQ (c.getARGB(), 0xff121214u) << "colour (18, 18, 20)";
        else if (c.getAlpha() > 0)
        {
            // Partly transparent pixels are stored premultiplied, so the colour loses a little
            // when read back: at alpha 172, red 18 is stored as about 12 and comes back as 17 or
            // 18.
            EXPECT_NEAR (c.getRed(), 18, 1);
            EXPECT_NEAR (c.getGreen(), 18, 1);
            EXPECT_NEAR (c.getBlue(), 20, 1);
        }
    }

    // Another size is rescaled to 340 x 382; an invalid picture gives no ink.
    juce::Image big (juce::Image::RGB, 680, 764, true);
    const auto scaled = AboutComponent::makeInkImage (big);
    EXPECT_EQ (scaled.getBounds(), juce::Rectangle<int> (0, 0, 340, 382));
    EXPECT_EQ ((int) scaled.getPixelAt (170, 191).getAlpha(), 255) << "black stays opaque after rescaling";
    EXPECT_FALSE (AboutComponent::makeInkImage ({}).isValid());
}

TEST (AboutInk, EmbeddedPictureIsInkOnWhite)
{
    const auto picture = AboutComponent::loadCalligraphy();
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 340);
    EXPECT_EQ (picture.getHeight(), 382);
    EXPECT_EQ (picture.getPixelAt (2, 2).getARGB(), 0xffffffffu) << "white ground";

    const auto ink = AboutComponent::makeInkImage (picture);
    int opaque = 0, clear = 0;
    for (int y = 0; y < ink.getHeight(); ++y)
        for (int x = 0; x < ink.getWidth(); ++x)
        {
            const int a = ink.getPixelAt (x, y).getAlpha();
            opaque += a == 255 ? 1 : 0;
            clear += a == 0 ? 1 : 0;
        }
    // Of 129880 pixels, more than 6494 must be fully opaque and more than 64940 fully clear. Soft
    // edges count for neither, so the limits are loose.
    const int total = ink.getWidth() * ink.getHeight();
    EXPECT_GT (opaque, total / 20) << "strokes";
    EXPECT_GT (clear, total / 2) << "transparent ground";
    // The same picture from the cache at the next opening.
    EXPECT_EQ (AboutComponent::loadCalligraphy().getPixelData(), picture.getPixelData());
}

//==================================================================================================
// The overlay.

TEST (AboutOverlayLayout, CardCentredAtHalfSizeMinusHalfCard)
{
    struct Case { int w, h; juce::Rectangle<int> card; };
    const Case cases[] = {
        { 1320, 832, { 440, 181, 440, 470 } }, { 1056, 665, { 308, 97, 440, 470 } },
        { 2640, 1664, { 1100, 597, 440, 470 } }, { 1001, 701, { 280, 115, 440, 470 } },
        { 400, 300, { -20, -85, 440, 470 } },
    };
    for (const auto& c : cases)
    {
        // The origin is half the parent size, rounded down, less 220 and 235: 1001 x 701 gives 500
        // - 220 = 280 and 350 - 235 = 115. A parent smaller than the card gives a negative origin,
        // since the card is neither shrunk nor pushed inside.
        AboutOverlay overlay;
        overlay.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (overlay.content.getBounds(), c.card) << c.w << " x " << c.h;
    }
}

TEST (AboutOverlayLayout, PressOnTheCardDoesNothingOutsideCloses)
{
    AboutOverlay overlay;
    overlay.setBounds (0, 0, 1320, 832);
    int closes = 0;
    overlay.onClose = [&closes] { ++closes; };

    const juce::Point<float> presses[] = { { 441.0f, 182.0f }, { 660.0f, 416.0f }, { 879.0f, 650.0f } };
    for (auto p : presses)
        overlay.mouseDown (mouseDownAt (overlay, p));
    // A press that reaches the overlay from the card itself.
    overlay.mouseDown (mouseDownAt (overlay.content, { 10.0f, 10.0f }).getEventRelativeTo (&overlay));
    // Pumped before counting, since a wrongly posted close would otherwise arrive too late to be
    // noticed. The forwarded press at 10, 10 on the card is 450, 191 in overlay coordinates.
    kestal::test::pumpMessages (20);
    EXPECT_EQ (closes, 0);

    // One pixel left of the card, which starts at 440. The handler must return before the close
    // runs, because in the editor closing destroys the very overlay that is handling the press.
    overlay.mouseDown (mouseDownAt (overlay, { 439.0f, 416.0f }));
    EXPECT_EQ (closes, 0) << "posted, not run inside the handler";
    kestal::test::pumpMessages (20);
    EXPECT_EQ (closes, 1);
}

TEST (AboutBoxEditor, TwoPressesToggleAndTheDimmedAreaCloses)
{
    AboutEditor f;
    auto& e = *f.editor;
    e.setSize (1320, 832);

    // triggerClick posts the click rather than running it, so the overlay exists only after the
    // pump.
    e.aboutButton.triggerClick();
    kestal::test::pumpMessages (20);
    ASSERT_NE (e.aboutOverlay, nullptr);
    auto* overlay = e.aboutOverlay.get();
    EXPECT_EQ (overlay->getParentComponent(), &e) << "the editor itself, not its content";
    EXPECT_EQ (overlay->getBounds(), e.getLocalBounds());
    // In front of every child but the always-on-top input blocker.
    for (auto* child : e.getChildren())
        if (child != overlay && ! child->isAlwaysOnTop())
            EXPECT_LT (e.getIndexOfChildComponent (child), e.getIndexOfChildComponent (overlay));
    EXPECT_TRUE (overlay->content.inkImage.isValid());
    EXPECT_EQ (overlay->content.getBounds(), juce::Rectangle<int> (440, 181, 440, 470));

    e.aboutButton.triggerClick();
    kestal::test::pumpMessages (20);
    EXPECT_EQ (e.aboutOverlay, nullptr);

    e.showAboutBox();
    overlay = e.aboutOverlay.get();
    overlay->mouseDown (mouseDownAt (*overlay, { 660.0f, 416.0f }));
    kestal::test::pumpMessages (20);
    EXPECT_EQ (e.aboutOverlay.get(), overlay) << "a press on the card";
    overlay->mouseDown (mouseDownAt (*overlay, { 20.0f, 20.0f }));
    EXPECT_EQ (e.aboutOverlay.get(), overlay);
    kestal::test::pumpMessages (20);
    EXPECT_EQ (e.aboutOverlay, nullptr);

    // A resized editor gives the overlay its whole area again.
    e.showAboutBox();
    // The overlay is already open, so the resize itself must lay it out again. The card moves to
    // 792 - 220 = 572 and 499 - 235 = 264.
    e.setSize (1584, 998);
    EXPECT_EQ (e.aboutOverlay->getBounds(), juce::Rectangle<int> (0, 0, 1584, 998));
    EXPECT_EQ (e.aboutOverlay->content.getBounds(), juce::Rectangle<int> (572, 264, 440, 470));
}

// A close can still be queued when the overlay that posted it, or the whole editor, is gone. It
// must then touch neither a newer overlay nor the destroyed editor.
TEST (AboutBoxEditor, PostedCloseLeavesAReplacementAndAClosedEditorAlone)
{
    {
        AboutEditor f;
        auto& e = *f.editor;
        e.showAboutBox();
        e.aboutOverlay->mouseDown (mouseDownAt (*e.aboutOverlay, { 1.0f, 1.0f })); // posted
        e.showAboutBox();                                                        // closed at once
        e.showAboutBox();                                                        // and opened again
        auto* second = e.aboutOverlay.get();
        kestal::test::pumpMessages (20);
        EXPECT_EQ (e.aboutOverlay.get(), second);
    }
    {
        AboutEditor f;
        f.editor->showAboutBox();
        f.editor->aboutOverlay->mouseDown (mouseDownAt (*f.editor->aboutOverlay, { 1.0f, 1.0f }));
        // The editor takes its overlay with it while the close is still queued. Getting through
        // the pump without a crash is the whole check, so nothing is compared afterwards.
        f.editor.reset();
        kestal::test::pumpMessages (20);
        SUCCEED();
    }
}

TEST (AboutBoxEditor, InFullScreenTheOverlayCoversTheFullScreenWindow)
{
    AboutEditor f;
    auto& e = *f.editor;
    // The full-screen state without a desktop window: the parent choice is what is tested here.
    e.fullScreenWindow = std::make_unique<MasteringChainEditor::FullScreenWindow>();
    // The window sits 24 pixels down, yet the overlay starts at 0, 0, because its bounds are
    // relative to its parent. The card follows from 1280 - 220 and 707 - 235.
    e.fullScreenWindow->setBounds (0, 24, 2560, 1415);
    e.fullScreenActive = true;
    e.showAboutBox();
    ASSERT_NE (e.aboutOverlay, nullptr);
    EXPECT_EQ (e.aboutOverlay->getParentComponent(), e.fullScreenWindow.get());
    EXPECT_EQ (e.aboutOverlay->getBounds(), juce::Rectangle<int> (0, 0, 2560, 1415));
    EXPECT_EQ (e.aboutOverlay->content.getBounds(), juce::Rectangle<int> (1060, 472, 440, 470));
    // Taken apart from the inside out: the overlay is a child of the window, and the flag is
    // cleared before the window goes.
    e.aboutOverlay.reset();
    e.fullScreenActive = false;
    e.fullScreenWindow.reset();
}

TEST (AboutBoxEditor, SnapshotPicture)
{
    AboutEditor f;
    auto& e = *f.editor;
    e.setSize (1320, 832);
    e.showAboutBox();
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    kestal::test::writeSnapshot (image, "about_box");

    const auto card = e.aboutOverlay->content.getBounds();
    // The card's light ground, its border and the dimmed area around it.
    EXPECT_EQ (image.getPixelAt (card.getX() + 30, card.getBottom() - 20).getARGB(), 0xfff5f4f1u);
    const auto dimmed = image.getPixelAt (5, 5);
    EXPECT_LT (dimmed.getBrightness(), 0.45f);
    // The shadow shows below the card (8 px) and at its sides (4 px).
    const auto below = image.getPixelAt (card.getCentreX(), card.getBottom() + 4);
    // The card ends at y 651, so the samples lie at 655, within the 8 pixels of shadow, and at
    // 663, beyond them.
    const auto farBelow = image.getPixelAt (card.getCentreX(), card.getBottom() + 12);
    EXPECT_LT (below.getBrightness(), farBelow.getBrightness() + 1e-6f);

    // Ink in the picture box, and the product word in red in the lockup.
    int inkPixels = 0, redPixels = 0;
    // The ink colour has a brightness of about 0.08, far below the limit of 0.3, while the card's
    // ground is at about 0.96.
    for (int y = card.getY() + 150; y < card.getY() + 339; ++y)
        for (int x = card.getX() + 136; x < card.getX() + 304; ++x)
            inkPixels += image.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
    for (int y = card.getY() + 20; y < card.getY() + 72; ++y)
        for (int x = card.getX(); x < card.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // High red with low green picks out the red word: the light ground fails on green, and
            // dark text fails on red.
            redPixels += c.getRed() > 140 && c.getGreen() < 90 ? 1 : 0;
        }
    EXPECT_GT (inkPixels, 500);
    EXPECT_GT (redPixels, 200);

    // The card alone, too.
    kestal::test::writeSnapshot (e.aboutOverlay->content.createComponentSnapshot ({ 0, 0, 440, 470 }, true, 2.0f), "about_card");
}

//==================================================================================================
// In a real full-screen window (needs a display; ui_window_tests).

TEST (AboutBoxWindow, OpenedInFullScreenCoversTheFullScreenWindow)
{
    // The variable is tested first, so JUCE is not asked for its displays when there is no X
    // server to connect to.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();

    EditorEnvironment env;
    env.useDisplay (2560, 1415);
    MasteringChainProcessor processor;
    auto editor = std::make_unique<MasteringChainEditor> (processor);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    kestal::test::pumpMessages (50);

    editor->enterFullScreen();
    kestal::test::pumpMessages (50);
    ASSERT_NE (editor->fullScreenWindow, nullptr);
    auto& window = *editor->fullScreenWindow;

    editor->showAboutBox();
    ASSERT_NE (editor->aboutOverlay, nullptr);
    EXPECT_EQ (editor->aboutOverlay->getParentComponent(), &window) << "not the banner left in the host window";
    EXPECT_EQ (editor->aboutOverlay->getBounds(), window.getLocalBounds());
    // Worked out from the size the window really has, not from the 2560 x 1415 set above.
    EXPECT_EQ (editor->aboutOverlay->content.getBounds(),
               juce::Rectangle<int> (window.getWidth() / 2 - 220, window.getHeight() / 2 - 235, 440, 470));
    EXPECT_EQ (window.getChildren().getLast(), editor->aboutOverlay.get()) << "over the content and the EXIT button";

    // Leaving full screen closes it; the next opening goes into the editor again.
    editor->exitFullScreen();
    kestal::test::pumpMessages (50);
    EXPECT_EQ (editor->aboutOverlay, nullptr);
    editor->showAboutBox();
    EXPECT_EQ (editor->aboutOverlay->getParentComponent(), editor.get());

    editor->aboutOverlay.reset();
    editor->removeFromDesktop();
    editor.reset();
}
