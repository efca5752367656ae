/*
 * Checks the small shared widgets and dialog buttons without a window: mouse handlers are called
 * directly with made-up events, and painting goes into images whose pixels are compared. The
 * current theme and the default look and feel are global state, so scoped objects switch them and
 * must outlive the painting that depends on them. Clicks made with triggerClick arrive through the
 * message queue, so those tests pump messages before they look at the result. The last test lays
 * out a sheet of widgets in every theme and writes it as a snapshot.
 */
#include "FoundationTestSupport.h"
#include "ui/foundation/DialogButtons.h"
#include "ui/foundation/SharedWidgets.h"

#include "TestSupport.h"

using namespace kestal::test;

namespace
{
// The component is both the event's target and its originator, and pos serves as the current and
// the mouse-down position. The event therefore describes a single click with no drag distance.
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, pos, now, 1,
                             false);
}

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys shiftLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

struct BypassFixture
{
    // The size matters because releases are judged against it: x = 60 is the first column outside.
    // onClick captures this, so a fixture must stay where it was built. shiftClick is left unset,
    // and tests that want it install their own handler.
    BypassFixture()
    {
        button.setSize (60, 20);
        button.setVisible (true);
        button.onClick = [this] { ++clicks; };
    }
    // Calling the handlers directly makes each step synchronous, so counters and flags can be
    // checked right after it.
    void press (juce::ModifierKeys mods, juce::Point<float> at = { 10, 10 }) { button.mouseDown (mouseEvent (button, at, mods)); }
    void release (juce::ModifierKeys mods, juce::Point<float> at = { 10, 10 }) { button.mouseUp (mouseEvent (button, at, mods)); }

    BypassButton button;
    int clicks = 0, shiftClicks = 0;
};

juce::Image snapshot (juce::Component& c)
{
    // An image needs at least one pixel each way, so an empty component still gives a 1 by 1
    // picture. The opaque black fill makes unpainted pixels read as 0xFF000000, which the tests
    // below rely on.
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (BypassButton, ShiftClickAndSwallowedClickSequences)
{
    {
        BypassFixture f; // plain click
        f.press (leftButton);
        f.release (leftButton);
        EXPECT_EQ (f.clicks, 1);
    }
    {
        BypassFixture f; // Shift without a handler: an ordinary click
        f.press (shiftLeft);
        EXPECT_FALSE (f.button.shiftClickInProgress);
        f.release (shiftLeft);
        EXPECT_EQ (f.clicks, 1);
    }
    {
        BypassFixture f; // Shift-click runs the handler and no click
        // The handler must be in place before the press, because that is when the button decides
        // whether a Shift-click starts.
        f.button.shiftClick = [&f] { ++f.shiftClicks; };
        f.press (shiftLeft);
        EXPECT_TRUE (f.button.shiftClickInProgress);
        EXPECT_EQ (f.button.getState(), juce::Button::buttonNormal); // the press never reached the button
        // A drag in the middle of a Shift-click must neither cancel it nor reach the ordinary
        // button logic.
        f.button.mouseDrag (mouseEvent (f.button, { 12, 10 }, shiftLeft));
        f.release (shiftLeft);
        EXPECT_EQ (f.shiftClicks, 1);
        EXPECT_EQ (f.clicks, 0);
        EXPECT_FALSE (f.button.shiftClickInProgress);
    }
    {
        BypassFixture f; // Shift-press released outside: nothing
        f.button.shiftClick = [&f] { ++f.shiftClicks; };
        f.press (shiftLeft);
        // Two ways to be just outside the 60 by 20 button: x = 60 is one past the last column, and
        // y = -1 is one above the top row.
        f.release (shiftLeft, { 60, 10 });
        f.press (shiftLeft);
        f.release (shiftLeft, { 10, -1 });
        EXPECT_EQ (f.shiftClicks, 0);
        EXPECT_EQ (f.clicks, 0);
    }
    {
        BypassFixture f; // the click spy marks the click between press and release: swallowed
        int stateChanges = 0;
        f.button.onStateChange = [&stateChanges] { ++stateChanges; };
        f.press (leftButton);
        EXPECT_EQ (f.button.getState(), juce::Button::buttonDown);
        // The mark has to be set after the press, since a press clears it.
        f.button.swallowNextClick = true;
        // Restarting the count leaves just the release: going from down to normal must still
        // report one state change although the click is swallowed.
        stateChanges = 0;
        f.release (leftButton);
        EXPECT_EQ (f.clicks, 0);
        EXPECT_FALSE (f.button.swallowNextClick);
        EXPECT_EQ (f.button.getState(), juce::Button::buttonNormal);
        EXPECT_EQ (stateChanges, 1);

        // The next press clears a stale mark.
        f.button.swallowNextClick = true;
        f.press (leftButton);
        EXPECT_FALSE (f.button.swallowNextClick);
        f.release (leftButton);
        EXPECT_EQ (f.clicks, 1);
    }
}

TEST (OverlayFader, TakesClicksWithinTwelvePixelsOfItsThumb)
{
    OverlayFader fader (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    fader.setRange (0.0, 1.0);
    fader.setValue (0.5, juce::dontSendNotification);
    fader.setSize (200, 20);
    // The hit zone follows the thumb, so the probes are measured from its position and not from
    // the middle of the fader.
    const int thumb = juce::roundToInt (fader.getPositionOfValue (0.5));
    EXPECT_TRUE (fader.hitTest (thumb, 5));
    // Only x decides: y = 500 and y = -3 lie far outside the 20 px height and still hit.
    EXPECT_TRUE (fader.hitTest (thumb + 12, 500));
    EXPECT_TRUE (fader.hitTest (thumb - 12, -3));
    EXPECT_FALSE (fader.hitTest (thumb + 14, 5));
    EXPECT_FALSE (fader.hitTest (thumb - 14, 5));

    // With no width nothing is hit, not even x = 0.
    fader.setSize (0, 20);
    EXPECT_FALSE (fader.hitTest (0, 5));
}

TEST (HistoryCountView, ShowsDashesOrTheClampedPosition)
{
    MasteringLookAndFeel lf;
    // Declaration order matters: the view goes first, then the default is restored, and only then
    // is the look and feel destroyed.
    ScopedDefaultLookAndFeel installed (lf);
    HistoryCountView view;
    view.setSize (40, 30);
    const auto shown = [&view] (int position, int total) {
        view.position = position;
        view.total = total;
        return snapshot (view);
    };

    // With a total of 0 the position is ignored, so 3 and -4 give the same picture.
    const auto dashes = shown (3, 0);
    EXPECT_TRUE (sameImage (dashes, shown (-4, 0)));
    // Text is drawn in the middle area.
    EXPECT_GT (countPixelsNot (dashes, dashes.getPixelAt (20, 2), { 8, 10, 24, 10 }), 3);

    EXPECT_TRUE (sameImage (shown (7, 5), shown (5, 5)));
    EXPECT_TRUE (sameImage (shown (-2, 5), shown (0, 5)));
    // These two guard the equalities above, which a view that ignored its position would also
    // pass.
    EXPECT_FALSE (sameImage (shown (4, 5), shown (5, 5)));
    EXPECT_FALSE (sameImage (shown (5, 5), dashes));
    writeSnapshot (shown (7, 5), "widget_history_count_5_of_5");
}

TEST (SmallWidgets, AccentColoursLampAndDogEarSetUp)
{
    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scope (theme);
        // The expected colours go through themedColour as well, so the same four base colours hold
        // in each theme. Indices outside 0 to 3 fall back to palette slot 14.
        EXPECT_EQ (unitAccentColour (0), themedColour (juce::Colour (0xFFA87424)));
        EXPECT_EQ (unitAccentColour (1), themedColour (juce::Colour (0xFF1CB8BA)));
        EXPECT_EQ (unitAccentColour (2), themedColour (juce::Colour (0xFFBA4F4F)));
        EXPECT_EQ (unitAccentColour (3), themedColour (juce::Colour (0xFF14B080)));
        for (int other : { -1, 4, 5 })
            EXPECT_EQ (unitAccentColour (other), themePalettes[(size_t) theme].slot (14));
    }

    // The lamp's core takes the on or off colour.
    ScopedTheme vivid (themeVivid);
    for (const bool on : { true, false })
    {
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        {
            // The inner block ends the Graphics before the pixels are read.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            drawStatusLed (g, on, { 5.0f, 5.0f, 10.0f, 10.0f });
        }
        const auto core = image.getPixelAt (10, 10);
        const auto lamp = themedColour (juce::Colour (on ? 0xFFF3F3F2 : 0xFFE0402E));
        // The core is drawn at alpha 0xF5 over the well and the glow.
        EXPECT_NEAR (core.getRed(), lamp.getRed() * 245 / 255, 4);
        // 0xF5 is 245, so over black a channel of 224 comes out near 215. The tolerance of 4 takes
        // in what the well and glow add.
        EXPECT_NEAR (core.getGreen(), lamp.getGreen() * 245 / 255, 4);
        EXPECT_EQ (argbAt (image, 0, 0), 0xFF000000u);
    }

    juce::Component parent;
    juce::TextButton button ("HOLD");
    int clicks = 0;
    addDogEarButton (parent, button, [&clicks] { ++clicks; });
    EXPECT_TRUE (styleFlag (button, ButtonStyleProperties::dogEar));
    EXPECT_EQ (button.getParentComponent(), &parent);
    EXPECT_TRUE (button.isVisible());
    // triggerClick only posts the click, so the handler runs while messages are pumped.
    button.triggerClick();
    pumpMessagesUntil ([&clicks] { return clicks == 1; }, 1000);
    EXPECT_EQ (clicks, 1);
}

TEST (DialogButtons, FontSizesStylesAndLink)
{
    // The height is 0.38 of the button's, held between 11.5 and 14: 20 gives 7.6 and is raised, 50
    // gives 19 and is lowered, 34 gives 12.92 and stays.
    EXPECT_FLOAT_EQ (DlgButton::captionHeight (20), 11.5f);
    EXPECT_FLOAT_EQ (DlgButton::captionHeight (50), 14.0f);
    EXPECT_FLOAT_EQ (DlgButton::captionHeight (34), 0.38f * 34.0f);
    EXPECT_FLOAT_EQ (DlgLink::captionHeight (10), 10.5f);
    EXPECT_FLOAT_EQ (DlgLink::captionHeight (30), 12.5f);

    // Plate colours of the styles.
    ScopedTheme vivid (themeVivid);
    struct Case
    {
        int style;
        juce::uint32 plate; // 0: no plate (background stays black)
    };
    for (const auto& c : { Case { 0, 0xFFE8E2D2 }, Case { 1, 0xFFB71D16 }, Case { 2, 0 }, Case { 3, 0 } })
    {
        DlgButton b ("OK", c.style);
        b.setSize (80, 26);
        EXPECT_EQ (b.getButtonText(), "OK");
        EXPECT_EQ (b.getName(), "OK");
        const auto image = snapshot (b);
        // The probe sits near the top left corner, away from the centred caption, so it sees the
        // plate or the bare background.
        const auto probe = image.getPixelAt (6, 4);
        if (c.plate != 0)
            EXPECT_EQ (probe.getARGB(), c.plate) << c.style;
        else
            EXPECT_EQ (probe.getARGB(), 0xFF000000u) << c.style;
    }
    // Style 3 draws only its text.
    {
        DlgButton b ("MMMM", 3);
        b.setSize (80, 26);
        const auto image = snapshot (b);
        // The top three rows must stay black, which rules out a frame along the upper edge.
        EXPECT_EQ (countPixelsNot (image, juce::Colours::black, { 0, 0, 80, 3 }), 0);
        EXPECT_GT (countPixelsNot (image, juce::Colours::black), 20);
    }

    // A link wider than its button underlines exactly the button's width; a click opens the address.
    DlgLink link ("A VERY LONG LINK TEXT THAT DOES NOT FIT", "https://example.invalid/manual");
    juce::String opened;
    // Replacing openUrl keeps the test from starting a browser and records the address instead.
    link.openUrl = [&opened] (const juce::URL& u) { opened = u.toString (false); };
    link.setSize (60, 18);
    const auto image = snapshot (link);
    const float fh = DlgLink::captionHeight (18);
    // The underline lies 0.52 of the text height below the middle of the 18 px button. With
    // heights of 10.5 to 12.5 that is 14.46 to 15.5, so row 14 or 15.
    const int row = (int) std::floor (9.0f + 0.52f * fh);
    // The line may straddle two pixel rows, so either one being lit counts.
    const auto lit = [&image] (int x, int y) {
        return image.getPixelAt (x, y).getBrightness() > 0.05f || image.getPixelAt (x, y + 1).getBrightness() > 0.05f;
    };
    EXPECT_TRUE (lit (0, row));
    EXPECT_TRUE (lit (59, row));
    link.triggerClick();
    pumpMessagesUntil ([&opened] { return opened.isNotEmpty(); }, 1000);
    EXPECT_EQ (opened, "https://example.invalid/manual");

    EngineChip chip ("CPU");
    chip.setSize (60, 20);
    chip.triggerClick();
    // The posted click must be delivered first, or the check would pass without testing anything.
    // A click alone does not toggle the chip.
    pumpMessages (10);
    EXPECT_FALSE (chip.getToggleState());
}

// Every widget in every theme, for a reader.
TEST (WidgetSnapshots, EveryWidgetInEveryTheme)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    namespace P = ButtonStyleProperties;

    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scope (theme);
        // The look and feel keeps its own theme index, so it is set along with the scope, and the
        // palette is applied before anything is painted.
        lf.themeIndex = theme;
        lf.applyThemePalette();

        juce::Component sheet;
        sheet.setSize (640, 260);
        juce::OwnedArray<juce::Component> parts;
        int x = 10, y = 10;
        // Takes ownership of the widget and places it left to right, starting a new row when it
        // would pass x = 630. Text buttons advance by 86, so the seventh ends at 602 and the
        // eighth would end at 688 and moves to x = 10, y = 46. The row step of 36 clears the
        // tallest widget, which is 30.
        const auto place = [&] (juce::Component* c, int w, int h) {
            parts.add (c);
            if (x + w > 630)
            {
                x = 10;
                y += 36;
            }
            c->setBounds (x, y, w, h);
            sheet.addAndMakeVisible (c);
            x += w + 10;
        };
        // Each flag is set to true as a property on the button, and plain buttons pass an empty
        // list.
        const auto textButton = [&] (const char* caption, std::initializer_list<const juce::Identifier*> flags, bool on,
                                     bool enabled = true) {
            auto* b = new juce::TextButton (caption);
            for (const auto* f : flags)
                b->getProperties().set (*f, true);
            b->setToggleState (on, juce::dontSendNotification);
            b->setEnabled (enabled);
            place (b, 76, 22);
        };
        textButton ("STANDARD", {}, false);
        textButton ("LIT", {}, true);
        textButton ("DISABLED", {}, true, false);
        textButton ("DOG EAR", { &P::dogEar }, true);
        textButton ("METER", { &P::meterGlass }, false);
        textButton ("CYCLE", { &P::cycleButton }, false);
        textButton ("GOLD", { &P::cycleButton, &P::monitorCycle, &P::monitorGold }, false);
        textButton ("RADIO", { &P::radio }, true);
        textButton ("MONITOR", { &P::yellowPlate }, true);
        textButton ("INVERT", { &P::yellowPlate, &P::yellowInvert }, true);
        textButton ("PRINT", { &P::yellowPlate, &P::printArm }, true);
        textButton ("TIPS", { &P::tipsPill }, true);
        textButton ("TIPS", { &P::tipsPill }, false);
        textButton ("NO BG", { &P::noBg }, false);
        textButton ("DIM", { &P::dimCaption }, false);

        auto* toggle = new juce::ToggleButton ("BYPASS");
        toggle->setToggleState (true, juce::dontSendNotification);
        place (toggle, 70, 22);
        auto* bypass = new BypassButton();
        bypass->bypassLit = true;
        place (bypass, 56, 20);
        auto* bypassOff = new BypassButton();
        bypassOff->soloHighlight = true;
        place (bypassOff, 56, 20);
        place (new CurvedArrowButton (false), 28, 24);
        place (new CurvedArrowButton (true), 28, 24);
        auto* history = new HistoryCountView();
        history->position = 12;
        history->total = 40;
        place (history, 34, 30);
        auto* power = new PowerButton();
        power->setToggleState (true, juce::dontSendNotification);
        place (power, 26, 26);
        place (new PowerButton(), 26, 26);
        auto* corr = new CorrButton();
        place (corr, 90, 22);
        place (new DlgButton ("CANCEL", 0), 80, 26);
        place (new DlgButton ("DELETE", 1), 80, 26);
        place (new DlgButton ("OUTLINE", 2), 80, 26);
        auto* chip = new EngineChip ("GPU");
        chip->setToggleState (true, juce::dontSendNotification);
        place (chip, 60, 20);
        place (new DlgLink ("User manual", "https://example.invalid"), 90, 18);
        auto* fader = new OverlayFader (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        place (fader, 120, 20);

        juce::Image image (juce::Image::ARGB, 640, 260, true);
        {
            juce::Graphics g (image);
            // Slot 0 is the background here and also the colour the count below compares against,
            // so the two must stay the same.
            g.fillAll (themePalettes[(size_t) theme].slot (0));
            sheet.paintEntireComponent (g, false);
            // The lamps are drawn by a function and are not components, so they go straight onto
            // the image after the sheet: lit at x = 560, unlit at x = 580.
            for (int i = 0; i < 2; ++i)
                drawStatusLed (g, i == 0, { 560.0f + 20.0f * (float) i, 230.0f, 10.0f, 10.0f });
        }
        EXPECT_GT (countPixelsNot (image, themePalettes[(size_t) theme].slot (0)), 5000);
        writeSnapshot (image, juce::String ("widgets_") + themeNames[(size_t) theme]);
        // Detaches the widgets before parts deletes them at the end of the pass.
        sheet.removeAllChildren();
    }
    drainPendingHaloBuffering();
}
