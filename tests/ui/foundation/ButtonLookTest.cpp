/*
 * Draws buttons through MasteringLookAndFeel into off-screen images filled with opaque black and
 * judges the result by single pixels. The helpers work out the expected colours: a base colour is
 * themed, brightened, darkened or given an alpha, then flattened onto black before it is compared.
 * The variant table drives one test over all themes, while the tests after it cover outlines,
 * captions and toggle buttons. Painting a lit button also appends to the shared
 * pendingHaloBuffering queue, so the tests that paint backgrounds finish by draining it, and the
 * last test checks the queue itself.
 */
#include "FoundationTestSupport.h"

#include "TestSupport.h"

#include <cmath>
#include <functional>

using namespace kestal::test;
namespace P = ButtonStyleProperties;

namespace
{
// Runs a base colour through themedColour, so the result belongs to the theme active at the time
// of the call. Call it only while the intended ScopedTheme is alive.
juce::Colour T (juce::uint32 c) { return themedColour (juce::Colour (c)); }
// Takes alpha as 0 to 255. The cast selects the 8-bit overload of withAlpha; a plain int would be
// ambiguous between that one and the float overload, where 1.0 means opaque.
juce::Colour alpha (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) a); }
juce::Colour brighter (juce::Colour c, double x)
{
    // Shrinks each channel's distance to 255 by 1 + x and truncates. For v = 22 and x = 0.22 that
    // is 255 - 233 / 1.22 = 64.02, giving 64. Alpha passes through unchanged.
    const auto ch = [x] (int v) { return (juce::uint8) (255.0 - (255.0 - v) / (1.0 + x)); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}
juce::Colour darker (juce::Colour c, double x)
{
    // Divides the channel by 1 + x and truncates: 201 with x = 0.18 gives 170.3, stored as 170.
    const auto ch = [x] (int v) { return (juce::uint8) (v / (1.0 + x)); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// The colour a plate of colour c leaves on opaque black.
juce::Colour overBlack (juce::Colour c)
{
    // Over black only the plate's own share remains, v * alpha / 255, rounded to nearest. A
    // channel of 22 at alpha 0xD9 (217) becomes 18.7, so 19. The result is opaque because the
    // image behind the plate is.
    const auto ch = [&c] (int v) { return (juce::uint8) std::lround (v * c.getAlpha() / 255.0); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), (juce::uint8) 255);
}

// Compares red, green and blue only; a difference in alpha goes unnoticed. The checks are
// non-fatal, so one bad colour can report up to three channels, each labelled with what.
void expectNear (juce::Colour got, juce::Colour want, int tolerance, const std::string& what)
{
    EXPECT_NEAR (got.getRed(), want.getRed(), tolerance) << what;
    EXPECT_NEAR (got.getGreen(), want.getGreen(), tolerance) << what;
    EXPECT_NEAR (got.getBlue(), want.getBlue(), tolerance) << what;
}

// One button state together with the plate it must produce.
struct Variant
{
    const char* name;
    // Properties to set to true on the button. The pointers refer to namespace-level identifiers,
    // so they stay valid however often the table is copied.
    std::vector<const juce::Identifier*> flags;
    // on and enabled are set on the button itself, whereas highlighted and down are handed to the
    // draw call as arguments.
    bool on, enabled, highlighted, down;
    // A function rather than a stored colour, so that T is evaluated under the active theme and
    // rows can read slots of that theme's palette.
    std::function<juce::Colour (const ThemePalette&)> plate; // expected plate colour with alpha
};

// Several rows combine flags to fix which one wins: tipsPill on ignores dogEar's plate, tipsPill
// off ignores radio's, and noBg leaves no plate even when tipsPill is on. A new flag that changes
// the plate needs a row here, along with rows for the flags it can meet.
std::vector<Variant> variants()
{
    // Builds the expectation for the standard plate at alpha a. The inner lambda captures a by
    // value because it outlives this call.
    const auto std16 = [] (int a) { return [a] (const ThemePalette&) { return alpha (T (0xFF16191F), a); }; };
    // Disabled rows scale the alpha by 0.4 and round: 0xD9 (217) gives 86.8, so 87, and 0x59 (89)
    // gives 35.6, so 36. The 102 of the lit plate is 255 * 0.4.
    return {
        { "standard", {}, false, true, false, false, std16 (0xD9) },
        { "standard highlighted", {}, false, true, true, false, std16 (0xF2) },
        { "standard pressed", {}, false, true, false, true,
          [] (const ThemePalette&) { return brighter (alpha (T (0xFF16191F), 255), 0.22); } },
        { "standard disabled", {}, false, false, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFF16191F), (int) std::lround (0xD9 * 0.4)); } },
        { "lit", {}, true, true, false, false, [] (const ThemePalette&) { return T (0xFFC9C4A9); } },
        { "lit pressed", {}, true, true, false, true, [] (const ThemePalette&) { return darker (T (0xFFC9C4A9), 0.18); } },
        { "lit disabled", {}, true, false, false, false, [] (const ThemePalette&) { return alpha (T (0xFFC9C4A9), 102); } },
        { "forceLit", { &P::forceLit }, false, true, false, false, [] (const ThemePalette&) { return T (0xFFC9C4A9); } },
        { "noUline on", { &P::noUline }, true, true, false, false, std16 (0xD9) },
        { "dogEar on", { &P::dogEar }, true, true, false, false, [] (const ThemePalette&) { return alpha (T (0xFF24272D), 0xD9); } },
        { "dogEar highlighted", { &P::dogEar }, false, true, true, false,
          [] (const ThemePalette&) { return alpha (brighter (T (0xFF24272D), 0.18), 0xEB); } },
        { "meterGlass", { &P::meterGlass }, false, true, false, false, [] (const ThemePalette& p) { return alpha (p.slot (2), 66); } },
        { "gold cycle", { &P::cycleButton, &P::monitorCycle, &P::monitorGold }, false, true, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFFE6D98C), 0xEB); } },
        { "gold cycle disabled", { &P::cycleButton, &P::monitorCycle, &P::monitorGold }, false, false, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFFE6D98C), (int) std::lround (0x59 * 0.4)); } },
        { "radio off", { &P::radio }, false, true, false, false, [] (const ThemePalette& p) { return alpha (p.slot (2), 0x73); } },
        { "radio on highlighted", { &P::radio }, true, true, true, false, [] (const ThemePalette& p) { return alpha (p.slot (2), 0xD9); } },
        { "yellowPlate on", { &P::yellowPlate }, true, true, false, false, [] (const ThemePalette& p) { return alpha (p.slot (2), 0x73); } },
        { "yellowPlate inverted", { &P::yellowPlate, &P::yellowInvert }, true, true, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFFE6D98C), 0xEB); } },
        { "yellowPlate inverted printArm", { &P::yellowPlate, &P::yellowInvert, &P::printArm }, true, true, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFFF4F4F6), 0xEB); } },
        { "yellowPlate inverted dead", { &P::yellowPlate, &P::yellowInvert, &P::monitorDead }, true, false, false, false,
          [] (const ThemePalette&) { return alpha (T (0xFF5F6670), 0x59); } },
        { "tipsPill on", { &P::tipsPill, &P::dogEar }, true, true, false, false, [] (const ThemePalette&) { return T (0xFFE6D98C); } },
        { "tipsPill off", { &P::tipsPill, &P::radio }, false, true, false, false, std16 (0xD9) },
        { "noBg", { &P::noBg, &P::tipsPill }, true, true, false, false, [] (const ThemePalette&) { return juce::Colour (0x00000000); } },
    };
}
} // namespace

TEST (ButtonLook, PlateColourOfEveryVariantInEveryTheme)
{
    MasteringLookAndFeel lf;
    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scope (theme);
        // The index goes in before applyThemePalette, which takes no argument. Together with
        // ScopedTheme this puts the drawing code and the expected colours on the same theme.
        lf.themeIndex = theme;
        lf.applyThemePalette();
        const auto& palette = themePalettes[(size_t) theme];

        for (const auto& v : variants())
        {
            // A new button for each row keeps the flags of one variant from leaking into the next.
            juce::TextButton button ("CAPTION");
            button.setSize (80, 24);
            for (const auto* key : v.flags)
                button.getProperties().set (*key, true);
            button.setToggleState (v.on, juce::dontSendNotification);
            button.setEnabled (v.enabled);

            juce::Image image (juce::Image::ARGB, 80, 24, true);
            {
                // The inner block ends the Graphics before the pixel is read back.
                juce::Graphics g (image);
                g.fillAll (juce::Colours::black);
                // The colour argument is left at its default, transparent black, so the expected
                // plate has to come from the theme, the flags and the state.
                lf.drawButtonBackground (g, button, {}, v.highlighted, v.down);
            }
            const auto what = std::string (themeNames[(size_t) theme]) + " / " + v.name;
            // Samples the middle column, three rows below the top edge. Only the background was
            // drawn, so no caption can cover the pixel. A tolerance of 2 absorbs the rounding of
            // blending and theming.
            expectNear (image.getPixelAt (40, 3), overBlack (v.plate (palette)), 2, what);
        }
    }
    // The buttons are already destroyed here; the drain skips entries whose button is gone and
    // leaves the queue empty for the next test.
    drainPendingHaloBuffering();
}

// No theme is set here, so most checks compare a pixel with another pixel of the same button
// instead of with a fixed colour.
TEST (ButtonLook, OutlinesTicksFoldAndDot)
{
    MasteringLookAndFeel lf;
    // Paints the background only, neither highlighted nor pressed, so differences between two
    // images come from the button's properties and toggle state.
    const auto paint = [&lf] (juce::TextButton& b) {
        juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lf.drawButtonBackground (g, b, {}, false, false);
        return image;
    };

    // Radio on: a light outline one pixel in; off: none.
    juce::TextButton radio ("R");
    radio.setSize (60, 20);
    radio.getProperties().set (P::radio, true);
    const auto offImage = paint (radio);
    radio.setToggleState (true, juce::dontSendNotification);
    const auto onImage = paint (radio);
    // Both images show the same button, and the off one has to be painted before the toggle.
    // Brightness runs from 0 to 1, so the outline must add more than a fifth of the full range.
    EXPECT_GT (onImage.getPixelAt (30, 1).getBrightness(), offImage.getPixelAt (30, 1).getBrightness() + 0.2f);

    // Cycle ticks at x = 4 and x = w' - 3 around the middle.
    juce::TextButton cycle ("C");
    cycle.setSize (60, 20);
    cycle.getProperties().set (P::cycleButton, true);
    const auto cycleImage = paint (cycle);
    // Each tick is compared with the plate 6 px further in on the same row. For the right tick, w'
    // is 59 on this 60 px button, which puts it at x = 56.
    EXPECT_GT (cycleImage.getPixelAt (4, 10).getBrightness(), cycleImage.getPixelAt (10, 10).getBrightness() + 0.05f);
    EXPECT_GT (cycleImage.getPixelAt (56, 10).getBrightness(), cycleImage.getPixelAt (50, 10).getBrightness() + 0.05f);

    // Dog-ear fold in the bottom-right corner; square top-left corner.
    juce::TextButton ear ("E");
    ear.setSize (60, 20);
    ear.getProperties().set (P::dogEar, true);
    const auto earImage = paint (ear);
    // The fold is sampled 4 px from the right edge and 3 px from the bottom, and must stand out
    // from the plate's interior at (40, 10).
    EXPECT_GT (earImage.getPixelAt (56, 17).getBrightness(), earImage.getPixelAt (40, 10).getBrightness() + 0.1f);
    // With a square corner, (1, 1) already carries the plate colour; a rounded one would let the
    // black behind it show through.
    EXPECT_NEAR (earImage.getPixelAt (1, 1).getRed(), earImage.getPixelAt (30, 3).getRed(), 2);

    // The print-arm dot.
    juce::TextButton arm ("A");
    arm.setSize (60, 20);
    arm.getProperties().set (P::yellowPlate, true);
    arm.getProperties().set (P::printArm, true);
    arm.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (paint (arm).getPixelAt (4, 4).getBrightness(), 0.5f);

    // A button 1 px wide or high draws an empty plate without failing.
    juce::TextButton thin ("T");
    thin.setSize (1, 20);
    paint (thin);
    drainPendingHaloBuffering();
}

TEST (ButtonLook, CaptionColoursAndBoxes)
{
    MasteringLookAndFeel lf;
    ScopedTheme scope (themeVivid);
    // Draws the text alone on black, without a plate, so every pixel that is not black belongs to
    // the caption.
    const auto caption = [&lf] (juce::TextButton& b) {
        juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lf.drawButtonText (g, b, false, false);
        return image;
    };
    // Antialiased edges blend towards black, so the brightest pixel comes closest to the true text
    // colour. An image without text returns opaque black.
    const auto brightest = [] (const juce::Image& im) {
        juce::Colour best (0xFF000000);
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                if (im.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = im.getPixelAt (x, y);
        return best;
    };

    juce::TextButton plain ("MMMM");
    plain.setSize (80, 24);
    // bigCaption raises the font from 9.5 to 15 px, which makes the strokes of the Ms wide enough
    // to cover whole pixels.
    plain.getProperties().set (P::bigCaption, true);
    // Unlit caption: 0xFF8A94A0, pixels inside the strokes reach it.
    expectNear (brightest (caption (plain)), T (0xFF8A94A0), 12, "unlit caption");

    // A dog-eared button that is on keeps the unlit plate and a greyed 0xF3F3F2 caption.
    plain.getProperties().set (P::dogEar, true);
    // The button from the previous check is reused, so bigCaption is still set.
    plain.setToggleState (true, juce::dontSendNotification);
    expectNear (brightest (caption (plain)), T (0xFFF3F3F2), 12, "dog-ear caption");
    // Pins the greying itself: in this theme 0xF3 becomes 0xBA, a drop of 57. That is far beyond
    // the tolerance of 12, so the themed caption here and the unthemed cycle caption below cannot
    // be mistaken for each other.
    EXPECT_EQ (T (0xFFF3F3F2).getARGB(), 0xFFBABABAu);

    // Cycle caption is the exact light text, not themed.
    juce::TextButton cyc ("MMMM");
    cyc.setSize (80, 24);
    cyc.getProperties().set (P::bigCaption, true);
    cyc.getProperties().set (P::cycleButton, true);
    expectNear (brightest (caption (cyc)), juce::Colour (0xFFF3F3F2), 12, "cycle caption");

    // No caption when the button is narrower than twice the padding.
    juce::TextButton narrow ("X");
    narrow.setSize (12, 24);
    EXPECT_EQ (countPixelsNot (caption (narrow), juce::Colours::black), 0);
    // The same 12 px button does show its caption once tightText is set.
    narrow.getProperties().set (P::tightText, true);
    EXPECT_GT (countPixelsNot (caption (narrow), juce::Colours::black), 0);
}

TEST (ButtonLook, ToggleButtonAccentAndPlate)
{
    MasteringLookAndFeel lf;
    ScopedTheme scope (themeVivid);
    const auto paint = [&lf] (juce::ToggleButton& b) {
        juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lf.drawToggleButton (g, b, false, false);
        return image;
    };
    // The two captions differ only in case, which shows that the accent depends on the exact text
    // BYPASS.
    juce::ToggleButton bypass ("BYPASS"), other ("Bypass");
    for (auto* b : { &bypass, &other })
    {
        b->setSize (70, 22);
        b->setToggleState (true, juce::dontSendNotification);
    }
    expectNear (paint (bypass).getPixelAt (35, 2), T (0xFFD05A6E), 2, "BYPASS accent");
    expectNear (paint (other).getPixelAt (35, 2), T (0xFFC9C4A9), 2, "other accent");
    other.setToggleState (false, juce::dontSendNotification);
    // Switched off, the toggle falls back to the same plate as the standard row of the variant
    // table.
    expectNear (paint (other).getPixelAt (35, 2), overBlack (alpha (T (0xFF16191F), 0xD9)), 2, "off plate");
    drainPendingHaloBuffering();
}

TEST (HaloBuffering, ChangesAreQueuedInOrderAndDrainedByTheTimer)
{
    // The queue is shared by all buttons, and the exact sizes checked below hold only if it starts
    // empty.
    drainPendingHaloBuffering();
    MasteringLookAndFeel lf;
    juce::Component parent;
    parent.setSize (200, 100);
    juce::TextButton button ("LIT");
    button.setBounds (50, 30, 60, 20);
    parent.addAndMakeVisible (button);
    button.setLookAndFeel (&lf);

    // Painting a lit button unclips it once and asks for its halo.
    button.setToggleState (true, juce::dontSendNotification);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (image);
        parent.paintEntireComponent (g, false);
    }
    EXPECT_TRUE (styleFlag (button, P::unclipSet));
    EXPECT_TRUE (button.isPaintingUnclipped());
    // Fatal on purpose, since the next line indexes the first entry.
    ASSERT_EQ (pendingHaloBuffering.size(), 1u);
    // buffered is the inverse of the halo state: halo on asks for an unbuffered button.
    EXPECT_FALSE (pendingHaloBuffering[0].buffered);

    // The same state again changes nothing; off and on twice appends four entries in order.
    unclipForHalo (button, true);
    // Four changes on top of the entry left by painting make five. The repeated call above adds
    // none, because the button was already on.
    for (const bool on : { false, true, false, true })
        unclipForHalo (button, on);
    ASSERT_EQ (pendingHaloBuffering.size(), 5u);
    const bool expected[] { false, true, false, true, false };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (pendingHaloBuffering[i].buffered, expected[i]) << i;
    // Appends a sixth entry, with buffered true, which is the one that must decide the outcome.
    unclipForHalo (button, false);

    drainPendingHaloBuffering();
    EXPECT_TRUE (pendingHaloBuffering.empty());
    // Also proves the order of the drain: applied backwards, the entry from painting would come
    // last and leave no cached image.
    EXPECT_NE (button.getCachedComponentImage(), nullptr); // last state: halo off, buffered

    // An entry whose button is gone is skipped.
    {
        // The button dies at the end of this block while its entry is still queued. Nothing is
        // asserted afterwards; the check is that the drain gets past the entry.
        juce::TextButton temporary ("T");
        unclipForHalo (temporary, true);
    }
    drainPendingHaloBuffering();
    pumpMessages (20); // the queued repaints run against a live parent
    button.setLookAndFeel (nullptr);
}
