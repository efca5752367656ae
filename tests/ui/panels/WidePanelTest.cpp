/*
 * Exercises a WidePanel at 320 x 165 px, and two knob classes and a RouteButton on their own,
 * through layout, parameters, pictures, menus and mouse actions. Most tests build a fresh Fixture,
 * change a parameter with setParam or poke a control, then read the other side back with raw, a
 * ParamLog or a painted image. Attached controls are checked straight after a parameter change.
 * Slope captions, dimming and enabled states are checked after f.tick(), so a new check on those
 * needs a tick first. Picture tests pick a theme before they build or paint anything, because
 * their colour limits depend on it.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/EditorFixture.h"
#include "TestSupport.h"
#include "support/Pictures.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/PanelTestSupport.h"
#include "ui/panels/WidePanel.h"

#include <cmath>

using namespace kestal::test;

namespace
{
using Fixture = ClockedPanelFixture<WidePanel, 320, 165>;
} // namespace

TEST (WidePanelLayout, BoundsAtTheEditorSizeAndAtZero)
{
    Fixture f;
    auto& p = f.panel;
    // The lamp's centre is (17, 15), which the click, tip and picture tests further down rely on;
    // moving the lamp means changing their coordinates too.
    EXPECT_EQ (p.powerLedBounds, juce::Rectangle<float> (14, 12, 6, 6));
    EXPECT_EQ (p.footerArea, juce::Rectangle<int> (3, 140, 314, 22));
    struct Case
    {
        juce::Component* c;
        juce::Rectangle<int> r;
    };
    // The two empty rectangles are deliberate: the single cut sliders take no space in the layout,
    // yet they still carry the parameter attachments that the next test reads.
    const Case cases[] = {
        { &p.bypassButton, { 249, 8, 62, 15 } },    { &p.soloButton, { 140, 29, 40, 13 } },  { &p.routeButton, { 135, 56, 50, 14 } },
        { &p.partialKnob, { 137, 83, 46, 41 } },    { &p.viewButton, { 118, 144, 84, 16 } }, { &p.monoSafeButton, { 237, 146, 78, 13 } },
        { &p.wingLoCut, {} },                       { &p.monoHiCut, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.c->getBounds(), c.r) << c.c->getName() << " " << c.c->getBounds().toString();
    // Derived rows: yA 43, yB 61, yK 120, band displays 51 high.
    EXPECT_EQ (p.wingBandRange.getY(), 56);
    // The column stacks without overlap: the high label starts at 43, the display covers 56 to
    // 106, and the low label starts at 108, one pixel below the display's end at 107.
    EXPECT_EQ (p.wingBandRange.getHeight(), 51);
    // withX (0) drops the x position from the comparison, so only the row, width and height are
    // pinned here.
    EXPECT_EQ (p.monoBandRange.getBounds().withX (0), juce::Rectangle<int> (0, 56, 14, 51));
    EXPECT_EQ (p.wingHiLabel.getY(), 43);
    EXPECT_EQ (p.wingLoLabel.getY(), 108);
    EXPECT_EQ (p.amountKnob.getY(), 49);
    EXPECT_EQ (p.ssModeButton.getY(), 121);
    EXPECT_EQ (p.wingLoLabel.getJustificationType(), juce::Justification::centred);

    // 0 x 0: zero rows, the header height 0, band displays 24 high; no negative size anywhere.
    p.setSize (0, 0);
    EXPECT_EQ (p.powerLedBounds, juce::Rectangle<float> (14, 0, 6, 6));
    // The 3 px inset survives as a position while the size stops at zero. At full size the same
    // inset gives 320 - 6 = 314 wide and a bottom edge at 140 + 22 = 162, 3 px above the panel's
    // end.
    EXPECT_EQ (p.footerArea, juce::Rectangle<int> (3, 3, 0, 0));
    EXPECT_EQ (p.wingBandRange.getHeight(), 24);
    EXPECT_EQ (p.soloButton.getY(), 4);
    for (int w : { 0, 20, 100 })
        for (int h : { 0, 30, 60 })
        {
            // setSize runs resized() before it returns when the size changes, so the children can
            // be measured at once. The mixed sizes, such as 0 x 60, catch a row that subtracts
            // margins from a width or height it doesn't have.
            p.setSize (w, h);
            for (auto* child : p.getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << w << "x" << h;
                EXPECT_GE (child->getHeight(), 0) << w << "x" << h;
            }
            EXPECT_GE (p.footerArea.getWidth(), 0);
            EXPECT_GE (p.footerArea.getHeight(), 0);
        }
}

TEST (WidePanelControls, AttachmentsFollowTheirParameters)
{
    Fixture f;
    auto& p = f.panel;
    // Pairs a parameter ID with the slider that must follow it and a test value in the parameter's
    // own units, not normalised to 0..1.
    struct SliderCase
    {
        const char* id;
        juce::Slider* control;
        float value;
    };
    const SliderCase sliders[] = {
        { "wide_amt", &p.amountKnob, 1.4f },        { "wide_mono", &p.monoFadeKnob, 0.3f },      { "wide_partial_add", &p.partialKnob, 0.6f },
        { "wide_locut", &p.wingLoCut, 80.0f },      { "wide_hicut", &p.wingHiCut, 9000.0f },    { "wide_mono_locut", &p.monoLoCut, 150.0f },
        { "wide_mono_hicut", &p.monoHiCut, 700.0f },
    };
    for (const auto& c : sliders)
    {
        setParam (f.processor, c.id, c.value);
        // The tolerance is relative, 0.1 % of the value: 0.08 for the 80 cut but 9 for the 9000
        // one, since a fixed margin would be too tight for one or too loose for the other.
        EXPECT_NEAR (c.control->getValue(), c.value, c.value * 1.0e-3) << c.id;
    }
    // The two-handled band display must follow the same parameters as the single cut sliders, here
    // the 9000 high cut and the 150 mono low cut set in the loop above.
    EXPECT_NEAR (p.wingBandRange.getMaxValue(), 9000.0, 1.0);
    EXPECT_NEAR (p.monoBandRange.getMinValue(), 150.0, 0.2);
    const std::pair<const char*, juce::Button*> buttons[] {
        { "wide_bypass", &p.bypassButton }, { "wide_amt_en", &p.wingShareButton }, { "wide_mono_en", &p.monoFadeButton },
        { "wide_route", &p.routeButton },   { "wide_band_en", &p.wingBandButton },  { "wide_mono_band_en", &p.monoBandButton },
        { "wide_solo", &p.soloButton },     { "wide_safe", &p.monoSafeButton },
    };
    // Going on, off and on again makes the button change in both directions whatever the
    // parameter's default, and leaves all of these switches on for the checks that follow.
    for (const auto& [id, button] : buttons)
        for (float v : { 1.0f, 0.0f, 1.0f })
        {
            setParam (f.processor, id, v);
            EXPECT_EQ (button->getToggleState(), v > 0.5f) << id;
        }
    // The mode captions are read without a tick, so they have to change during the parameter
    // change itself; the slope captions below wait for one.
    setParam (f.processor, "wide_ss_mode", 3.0f);
    EXPECT_EQ (p.ssModeButton.getButtonText(), "PARTIAL W S3");
    setParam (f.processor, "wide_mf_mode", 1.0f);
    EXPECT_EQ (p.mfModeButton.getButtonText(), "DYNAMIC");
    EXPECT_EQ (p.mfModeIndex, 1);
    // And the other way: a control moves its parameter.
    p.monoFadeKnob.setValue (0.8, juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "wide_mono"), 0.8f, 1.0e-4f);
    // The loop above left the route on, so this is a real change. A JUCE button sends no
    // notification when its toggle state stays the same, and the parameter would then not move.
    p.routeButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (raw (f.processor, "wide_route"), 0.0f);

    // The slope captions follow at the next tick.
    setParam (f.processor, "wide_mono_slope", 6.0f);
    f.tick();
    // Slope values are indices, so 6 selects the seventh slope. The wing caption stays at 12dB,
    // which shows that the two slope parameters don't share a caption.
    EXPECT_EQ (p.monoSlopeButton.getButtonText(), "96dB");
    EXPECT_EQ (p.wingSlopeButton.getButtonText(), "12dB");
}

// Clicks and tips use different margins around the lamp, whose box is x 14..20, y 12..18. A click
// counts up to 3 px outside, while the tip key reaches 4 px.
TEST (WidePanelControls, PowerLampAndTipKey)
{
    Fixture f;
    ParamLog log (f.processor.apvts, { "wide_power" });
    const auto lamp = f.panel.powerLedBounds;
    // 14 - 3 = 11 lies exactly on the click margin and must count. The next click, at (22.9,
    // 20.9), tries the opposite corner, and the third, at x = 10.5, falls outside and must leave
    // the parameter alone.
    f.panel.mouseDown (mouseOn (f.panel, { lamp.getX() - 3.0f, lamp.getCentreY() }));
    EXPECT_EQ (raw (f.processor, "wide_power"), 0.0f);
    f.panel.mouseDown (mouseOn (f.panel, { lamp.getRight() + 2.9f, lamp.getBottom() + 2.9f }));
    EXPECT_EQ (raw (f.processor, "wide_power"), 1.0f);
    f.panel.mouseDown (mouseOn (f.panel, { lamp.getX() - 3.5f, lamp.getCentreY() }));
    EXPECT_EQ (raw (f.processor, "wide_power"), 1.0f) << "more than 3 px outside";
    // Two entries for three clicks: the outside click writes nothing, and the accepted ones set
    // the value without begin and end events around it.
    EXPECT_EQ (log.events, (std::vector<juce::String> { "value wide_power", "value wide_power" })) << "no gesture";

    struct Tip
    {
        juce::Point<int> p;
        const char* key;
    };
    // The tip box is x 10..24, y 8..22 with the far edges excluded, so (10, 15) and (23, 8) hit
    // while (9, 15) and (17, 23) miss. The point (150, 80) is plain panel with no key.
    const Tip tips[] = { { { 10, 15 }, "UNIT.POWER" }, { { 23, 8 }, "UNIT.POWER" }, { { 9, 15 }, "" }, { { 17, 23 }, "" }, { { 150, 80 }, "" } };
    for (const auto& t : tips)
        EXPECT_EQ (f.panel.getTipKeyAt (t.p), juce::String (t.key)) << t.p.toString();
}

namespace
{
// 135 degrees in radians. Angles count from the top, so the track runs from -arcA to +arcA, 270
// degrees in all, and the tests name points as fractions of it.
constexpr float arcA = 2.3561945f;

// The knob at its panel size (54 x 70, text box 56 x 16 below): centre (27, 27), radius 24.5.
template <typename Knob>
void setUpKnob (Knob& k, double max)
{
    k.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
    // No interval is given, so the slider doesn't snap and a value as close to 1 as 1.0002
    // survives.
    k.setRange (0.0, max);
    // With the 16 px text box taken off, 70 leaves a 54 x 54 square for the dial, which gives the
    // centre and radius that arcPixel has built in. A different size here would make arcPixel look
    // in the wrong place.
    k.setSize (54, 70);
}

juce::Image knobImage (juce::Slider& k) { return paintedImage (k); }

// The most saturated pixel within a pixel of the arc point at angle a (0 at the top, clockwise).
juce::Colour arcPixel (const juce::Image& img, float a, float r = 24.5f)
{
    // Sine gives x and minus cosine gives y because the angle starts at the top and y grows
    // downwards. For a = 0.5 arcA, 67.5 degrees, the point is 27 + 22.6 and 27 - 9.4, so pixel
    // (50, 18).
    const int x = juce::roundToInt (27.0f + r * std::sin (a)), y = juce::roundToInt (27.0f - r * std::cos (a));
    juce::Colour best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = img.getPixelAt (x + dx, y + dy);
            // Weighting saturation by alpha keeps a faint antialiased edge from beating the solid
            // stroke. Pure greys score 0 and never replace the transparent start value, so a grey
            // neighbourhood comes back as transparent black.
            if (c.getSaturation() * c.getFloatAlpha() > best.getSaturation() * best.getFloatAlpha())
                best = c;
        }
    return best;
}

// The limits separate the arc from the over-range colour: a red such as 0xffff2a2a has a blue of
// 42, under the 80 required here, and is accepted by reddish instead.
bool magenta (juce::Colour c) { return c.getAlpha() > 0x80 && c.getRed() > 120 && c.getBlue() > 80 && c.getGreen() < 80; }
bool blue (juce::Colour c) { return c.getAlpha() > 0x80 && c.getBlue() > 120 && c.getRed() < 60; }
bool reddish (juce::Colour c) { return c.getAlpha() > 0x80 && c.getRed() > 150 && c.getBlue() < 110 && c.getGreen() < 110; }
// Looser than magenta and blue, with half their alpha limit and no fixed hue, so a failed coloured
// check rules out both of them.
bool coloured (juce::Colour c) { return c.getAlpha() > 0x40 && c.getSaturation() > 0.3f; }
} // namespace

// The two knobs run in opposite senses. AMOUNT grows its arc from the top up to 1.0 and then
// shrinks two arms towards the ends up to 2.0, while MONO FADE starts with the whole track and
// shrinks to the top. The points are taken on both sides because the pictures are symmetrical.
TEST (WideKnobs, AmountMonoFadeAndRoutePictures)
{
    ScopedTheme theme (0);
    WideAmountKnob amount;
    setUpKnob (amount, 2.0);

    // 1.0: the full arc, read-out in the normal colour.
    amount.setValue (1.0);
    auto img = knobImage (amount);
    for (float a : { -0.95f * arcA, -0.5f * arcA, 0.5f * arcA, 0.95f * arcA })
        EXPECT_TRUE (magenta (arcPixel (img, a))) << a;
    EXPECT_EQ (amount.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffe5e7ea));

    // 1.0002: the over-range arms from both ends almost to the top, read-out red.
    amount.setValue (1.0002);
    img = knobImage (amount);
    EXPECT_EQ (amount.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffff2a2a));
    for (float a : { -0.9f * arcA, -0.3f * arcA, 0.3f * arcA, 0.9f * arcA })
        EXPECT_TRUE (magenta (arcPixel (img, a))) << a;

    // 2.0: zero-length arms, only their end dots (fully blended to the over-range red).
    amount.setValue (2.0);
    img = knobImage (amount);
    for (float a : { -0.5f * arcA, 0.0f, 0.5f * arcA })
        EXPECT_FALSE (coloured (arcPixel (img, a))) << a;
    EXPECT_TRUE (reddish (arcPixel (img, -arcA)));
    EXPECT_TRUE (reddish (arcPixel (img, arcA)));

    // 0 with liveAmount 0.5: arcs of +/-0.375 A around the top.
    amount.setValue (0.0);
    amount.liveAmount = 0.5f;
    img = knobImage (amount);
    EXPECT_TRUE (magenta (arcPixel (img, 0.3f * arcA)));
    EXPECT_TRUE (magenta (arcPixel (img, -0.3f * arcA)));
    // The arc ends at 0.375 A, and 0.46 A lies about 4.9 px further along the 24.5 px radius. That
    // leaves room for soft edges and for the one pixel that arcPixel searches around its point.
    EXPECT_FALSE (coloured (arcPixel (img, 0.46f * arcA)));
    EXPECT_FALSE (coloured (arcPixel (img, -0.46f * arcA)));
    // liveAmount 1 with 0.5 is capped at the full track.
    amount.setValue (0.5);
    amount.liveAmount = 1.0f;
    EXPECT_TRUE (magenta (arcPixel (knobImage (amount), 0.97f * arcA)));

    // Disabled: liveAmount ignored, the arc and the dot in dim text at 0x66, the track at 0x59.
    juce::Component parent;
    parent.addAndMakeVisible (amount);
    amount.setValue (0.0);
    amount.liveAmount = 0.5f;
    // 0.8 A is well past the 0.375 A end of the live arc, so this samples the bare track.
    const auto enabledTrack = arcPixel (knobImage (amount), 0.8f * arcA);
    // Disabling the parent is enough, because a JUCE component counts as disabled when one of its
    // parents is. The knob's own flag stays set, so taking it out of the parent later enables it
    // again for the size checks.
    parent.setEnabled (false);
    img = knobImage (amount);
    EXPECT_FALSE (coloured (arcPixel (img, 0.3f * arcA))) << "liveAmount ignored";
    const auto track = img.getPixelAt (juce::roundToInt (27.0f + 24.5f * std::sin (0.8f * arcA)), juce::roundToInt (27.0f - 24.5f * std::cos (0.8f * arcA)));
    EXPECT_LT (track.getAlpha(), enabledTrack.getAlpha());
    // Where a dot at 0x66 fully covers a track at 0x59, the combined alpha is 1 - 0.6 x 0.65,
    // about 0.61 or 155, which sits between the limits of 96 and 192.
    EXPECT_LT (img.getPixelAt (27, 2).getAlpha(), 0xc0) << "the top dot at 0x66 over the dim track";
    EXPECT_GT (img.getPixelAt (27, 2).getAlpha(), 0x60);
    amount.setValue (0.5);
    const auto dimArc = arcPixel (knobImage (amount), 0.3f * arcA);
    const auto dim = currentPalette().slot (slotDimText);
    EXPECT_FALSE (magenta (dimArc));
    // getPixelAt returns unpremultiplied colour, so the low alpha of the disabled arc doesn't
    // darken its red, and it can be compared directly with the palette entry.
    EXPECT_NEAR (dimArc.getRed(), dim.getRed(), 40);
    parent.removeChildComponent (&amount);

    // MONO FADE: at 0 the whole track with dots at both ends; at its maximum only the top dot.
    MonoFadeKnob mono;
    setUpKnob (mono, 1.0);
    mono.setValue (0.0);
    img = knobImage (mono);
    for (float a : { -arcA, -0.5f * arcA, 0.0f, 0.5f * arcA, arcA })
        EXPECT_TRUE (blue (arcPixel (img, a))) << a;
    mono.setValue (1.0);
    img = knobImage (mono);
    EXPECT_TRUE (blue (arcPixel (img, 0.0f)));
    for (float a : { -0.9f * arcA, -0.3f * arcA, 0.3f * arcA, 0.9f * arcA })
        EXPECT_FALSE (coloured (arcPixel (img, a))) << a;

    // r < 4: nothing at all.
    for (juce::Slider* k : { (juce::Slider*) &amount, (juce::Slider*) &mono })
    {
        // Without a text box the whole component is the dial, and the radius is half the shorter
        // side less 2.5. A width of 12 gives 3.5 and draws nothing; 13 x 13 gives exactly 4 and
        // must draw.
        k->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        k->setSize (12, 40);
        EXPECT_EQ (countPixelsNot (knobImage (*k), juce::Colours::transparentBlack), 0);
        k->setSize (13, 13);
        EXPECT_GT (countPixelsNot (knobImage (*k), juce::Colours::transparentBlack), 0);
    }

    // Route: the arrow's base (its tall side) is on the left when off, on the right when on.
    RouteButton route;
    route.setSize (50, 14);
    // Measures the arrow's height in one column by counting its bright pixels. Transparent pixels
    // have no brightness, so only painted ones count.
    const auto whiteInColumn = [] (const juce::Image& i, int x) {
        int n = 0;
        for (int y = 0; y < i.getHeight(); ++y)
            n += i.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
        return n;
    };
    // Calls paintButton directly on a clear image, so the hover and pressed flags are fixed at
    // false and the toggle state alone decides the picture.
    const auto arrow = [&] {
        juce::Image i (juce::Image::ARGB, 50, 14, true);
        juce::Graphics g (i);
        route.paintButton (g, false, false);
        return i;
    };
    // iw 48: the arrow spans x 15.4 .. 34.6.
    auto off = arrow();
    // Columns 17 and 32 lie just inside the two ends of the arrow, so the one with more bright
    // pixels is on the side of the base.
    EXPECT_GT (whiteInColumn (off, 17), whiteInColumn (off, 32));
    route.setToggleState (true, juce::dontSendNotification);
    auto on = arrow();
    EXPECT_LT (whiteInColumn (on, 17), whiteInColumn (on, 32));
}

TEST (WidePanelLook, PowerOffGreysTheBodyAndBypassVeilsIt)
{
    // Declared before the fixture so that the look is in place when the panel is built and is
    // destroyed after it.
    ThemedLook look (0);
    Fixture f;
    // Returns the number of coloured pixels in rows top to bottom - 1, so 0 means the area is
    // grey. Channel differences of up to 3 are let through as rounding from blending.
    const auto greyBody = [] (const juce::Image& img, int top, int bottom) {
        int colouredPixels = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const auto c = img.getPixelAt (x, y);
                colouredPixels += (std::abs (c.getRed() - c.getGreen()) > 3 || std::abs (c.getGreen() - c.getBlue()) > 3) ? 1 : 0;
            }
        return colouredPixels;
    };
    f.tick();
    auto img = paintWhole (f.panel);
    // The snapshot is painted again at twice the scale; the pixel checks keep to img, where image
    // and panel coordinates are the same.
    writeSnapshot (paintWhole (f.panel, 2.0f), "wide_panel_powered");
    EXPECT_GT (greyBody (img, 29, 139), 50) << "the powered body is in colour";

    setParam (f.processor, "wide_power", 0.0f);
    f.tick();
    img = paintWhole (f.panel);
    writeSnapshot (paintWhole (f.panel, 2.0f), "wide_panel_powered_off");
    // The grey area ends at row 142, just above the 22 rows at the bottom that the footer check
    // below expects to keep their colours.
    EXPECT_EQ (greyBody (img, 28, 165 - 22), 0) << "body grey";
    EXPECT_TRUE (reddish (img.getPixelAt (17, 15))) << "the header keeps its colours (the lamp off)";
    EXPECT_GT (greyBody (img, 143, 165), 0) << "the footer keeps its colours";
    // Every child but bypass, view and MONO SAFE at 0.47.
    for (auto* child : f.panel.getChildren())
    {
        const float want = child == &f.panel.bypassButton ? 1.0f : (child == &f.panel.viewButton || child == &f.panel.monoSafeButton ? 1.0f : 0.47f);
        // JUCE stores a component's alpha in 8 bits, so 0.47 reads back as 120 / 255 = 0.4706 and
        // an exact comparison would fail.
        EXPECT_NEAR (child->getAlpha(), want, 0.005f) << child->getName();
    }

    setParam (f.processor, "wide_power", 1.0f);
    f.tick();
    // The band displays are compared with themselves, which leaves them out of this check: their
    // alpha also depends on the state of their band controls.
    for (auto* child : f.panel.getChildren())
        EXPECT_FLOAT_EQ (child->getAlpha(), child == &f.panel.wingBandRange || child == &f.panel.monoBandRange ? child->getAlpha() : 1.0f);
    const auto face = img.getPixelAt (310, 100);
    EXPECT_EQ (paintWhole (f.panel).getPixelAt (310, 100), WidePanel::faceColour());

    // Power is back on at this point, so the dimming checked below comes from bypass alone.
    setParam (f.processor, "wide_bypass", 1.0f);
    f.tick();
    img = paintWhole (f.panel);
    writeSnapshot (paintWhole (f.panel, 2.0f), "wide_panel_bypassed");
    // Computes the expected colour the way the veil should produce it, the window background at
    // 0x80 over the face. The cast picks the 8-bit overload of withAlpha, not the one taking a
    // float from 0 to 1. The checks allow 2 steps per channel for rounding.
    const auto veiled = WidePanel::faceColour().overlaidWith (currentPalette().slot (slotWindowBackground).withAlpha ((juce::uint8) 0x80));
    const auto got = img.getPixelAt (310, 100);
    EXPECT_NEAR (got.getRed(), veiled.getRed(), 2);
    EXPECT_NEAR (got.getGreen(), veiled.getGreen(), 2);
    EXPECT_NEAR (got.getBlue(), veiled.getBlue(), 2);
    EXPECT_EQ (img.getPixelAt (150, 10), paintWhole (f.panel).getPixelAt (150, 10)) << "header not veiled";
    for (auto* child : f.panel.getChildren())
    {
        const bool full = child == &f.panel.bypassButton || child == &f.panel.viewButton || child == &f.panel.monoSafeButton;
        if (child != &f.panel.wingBandRange && child != &f.panel.monoBandRange)
        {
            EXPECT_NEAR (child->getAlpha(), full ? 1.0f : 0.47f, 0.005f) << child->getName();
        }
    }
    EXPECT_NEAR (f.panel.wingBandRange.getAlpha(), 0.47f, 0.01f);
    juce::ignoreUnused (face);
}

TEST (WidePanelControls, EllipticAndWingShareEnablement)
{
    Fixture f;
    auto& p = f.panel;
    // Both cuts are moved inside the full 5 to 48000 span first, so the display opening up in mode
    // 2, ELLIPTIC, can be told apart from the parameters really changing.
    setParam (f.processor, "wide_mono_locut", 100.0f);
    setParam (f.processor, "wide_mono_hicut", 5000.0f);
    setParam (f.processor, "wide_mf_mode", 2.0f);
    f.tick();
    EXPECT_EQ (p.monoBandRange.getMinValue(), 5.0);
    EXPECT_EQ (p.monoBandRange.getMaxValue(), 48000.0);
    // The casts give the braced list one element type; a range-for can't deduce it from pointers
    // to different classes.
    for (juce::Component* c : { (juce::Component*) &p.monoBandButton, (juce::Component*) &p.monoSlopeButton, (juce::Component*) &p.monoBandRange,
                                (juce::Component*) &p.monoLoLabel, (juce::Component*) &p.monoHiLabel })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    // Only the display opens to the full span. The stored cuts must survive, because mode 3 shows
    // them again below.
    EXPECT_NEAR (raw (f.processor, "wide_mono_locut"), 100.0f, 0.1f);
    EXPECT_NEAR (raw (f.processor, "wide_mono_hicut"), 5000.0f, 1.0f);
    EXPECT_NEAR (p.monoBandRange.getAlpha(), 0.4f, 0.01f);
    setParam (f.processor, "wide_mf_mode", 3.0f);
    f.tick();
    EXPECT_NEAR (p.monoBandRange.getMinValue(), 100.0, 0.1);
    EXPECT_NEAR (p.monoBandRange.getMaxValue(), 5000.0, 1.0);
    EXPECT_TRUE (p.monoBandRange.isEnabled() && p.monoBandButton.isEnabled());

    // WING-SHARE off: its knobs, BAND switch and band controls are disabled, PARTIAL dims.
    const auto partialCaption = [&] {
        juce::Image image (juce::Image::ARGB, 320, 165, true);
        {
            // The inner scope ends the Graphics before the pixels are read, so the drawing is
            // finished by then.
            juce::Graphics g (image);
            p.paint (g);
        }
        const auto k = p.partialKnob.getBounds();
        float brightest = 0.0f;
        for (int y = k.getBottom() - 1; y < k.getBottom() + 10; ++y)
            for (int x = k.getX() - 10; x < k.getRight() + 10; ++x)
                brightest = std::max (brightest, image.getPixelAt (x, y).getBrightness());
        return brightest;
    };
    const float bright = partialCaption();
    setParam (f.processor, "wide_amt_en", 0.0f);
    f.tick();
    for (juce::Component* c : { (juce::Component*) &p.amountKnob, (juce::Component*) &p.partialKnob, (juce::Component*) &p.wingBandButton,
                                (juce::Component*) &p.wingBandRange, (juce::Component*) &p.wingSlopeButton, (juce::Component*) &p.wingLoLabel })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    // WING-SHARE must not reach across to the mono side, so the MONO FADE knob stays usable.
    EXPECT_TRUE (p.monoFadeKnob.isEnabled());
    EXPECT_LT (partialCaption(), bright * 0.6f);
    // BAND off leaves the switch usable but disables the band controls.
    setParam (f.processor, "wide_amt_en", 1.0f);
    setParam (f.processor, "wide_band_en", 0.0f);
    f.tick();
    // The switch has to stay enabled, or the user could not turn the band back on.
    EXPECT_TRUE (p.wingBandButton.isEnabled());
    EXPECT_FALSE (p.wingBandRange.isEnabled() || p.wingSlopeButton.isEnabled() || p.wingHiLabel.isEnabled());
}

TEST (WidePanelControls, TextsAndMenus)
{
    Fixture f;
    auto& p = f.panel;
    EXPECT_EQ (p.amountKnob.getTextFromValue (1.0), "100");
    // The read-out is a rounded percentage, so 1.006 becomes 100.6 and shows 101. Typed text goes
    // the other way, divided by 100 and with a trailing % accepted, while PARTIAL shows and reads
    // its plain value.
    EXPECT_EQ (p.amountKnob.getTextFromValue (1.006), "101");
    EXPECT_EQ (p.monoFadeKnob.getTextFromValue (0.254), "25");
    EXPECT_NEAR (p.amountKnob.getValueFromText ("150"), 1.5, 1.0e-9);
    EXPECT_NEAR (p.monoFadeKnob.getValueFromText ("40 %"), 0.4, 1.0e-9);
    EXPECT_EQ (p.partialKnob.getTextFromValue (0.5), "0.50");
    EXPECT_NEAR (p.partialKnob.getValueFromText ("0.25"), 0.25, 1.0e-9);

    // PARTIAL OFF: caption, five unticked items under the header.
    setParam (f.processor, "wide_ss_mode", 0.0f);
    EXPECT_EQ (p.ssModeButton.getButtonText(), "PARTIAL OFF");
    auto ss = menuRows (p.buildSsModeMenu());
    ASSERT_EQ (ss.size(), 7u);
    EXPECT_TRUE (ss[0].header);
    EXPECT_EQ (ss[0].text, "Partial widening");
    const char* ssTexts[] {
        "PARTIAL W S1   -   per-harmonic spread: tracked partials pan apart, best resolution (slowest response)",
        "PARTIAL W S2   -   2x faster tracking - tighter follow on busy material",
        "PARTIAL W S3   -   fastest response - highs / percussive material",
        "PARTIAL W F   -   dual-rate FUSION: S1 depth below 800Hz + S3 speed above",
        "PARTIAL W F L   -   FUSION + harmonic link: a note's family widens to ONE side",
    };
    for (int i = 1; i <= 5; ++i)
    {
        // The header takes row 0, so row number and item ID agree here, while the text array
        // starts at 0 and needs i - 1.
        EXPECT_EQ (ss[(size_t) i].id, i);
        EXPECT_EQ (ss[(size_t) i].text, ssTexts[i - 1]);
        EXPECT_FALSE (ss[(size_t) i].ticked);
    }
    EXPECT_EQ (ss[6].id, 9002);
    setParam (f.processor, "wide_ss_mode", 4.0f);
    ss = menuRows (p.buildSsModeMenu());
    // In this menu the item ID is the parameter value itself. 0 means OFF and has no item, which
    // is why nothing was ticked above.
    EXPECT_TRUE (ss[4].ticked && ! ss[3].ticked);

    const auto mf = menuRows (p.buildMfModeMenu());
    ASSERT_EQ (mf.size(), 5u);
    const char* mfTexts[] { "MONO FADE  -  static fold to mono", "DYNAMIC  -  fold only when correlation drops",
                            "ELLIPTIC  -  frequency-graded (lows fold more)", "TRANS  -  keep transients stereo, fold the sustain" };
    for (int i = 0; i < 4; ++i)
    {
        // Here the ID is the parameter value plus one, since value 0 is a real mode and a menu
        // result of 0 means that nothing was chosen.
        EXPECT_EQ (mf[(size_t) i].id, i + 1);
        EXPECT_EQ (mf[(size_t) i].text, mfTexts[i]);
        EXPECT_EQ (mf[(size_t) i].ticked, i == 0);
    }
    EXPECT_EQ (mf[4].id, 9002);

    const auto slope = menuRows (p.buildSlopeMenu ("wide_mono_slope"));
    ASSERT_EQ (slope.size(), 9u);
    EXPECT_EQ (slope[0].text, "6 dB/oct");
    EXPECT_EQ (slope[7].text, "128 dB/oct");
    EXPECT_TRUE (slope[1].ticked);
    // An ID that doesn't belong to a slope parameter gives an empty menu, not a list of slopes.
    EXPECT_TRUE (menuRows (p.buildSlopeMenu ("wide_amt")).empty());

    // An index past the list captions the last name.
    p.onSsModeChanged (9.0f);
    EXPECT_EQ (p.ssModeButton.getButtonText(), "PARTIAL W F L");
    p.onMfModeChanged (7.0f);
    EXPECT_EQ (p.mfModeButton.getButtonText(), "TRANS");
    // The stored index is limited as well as the caption, so 7 ends as 3, the last of the four
    // modes.
    EXPECT_EQ (p.mfModeIndex, 3);

    // Dismissing opens no gesture; a result sets the parameter inside one.
    ParamLog log (f.processor.apvts, { "wide_ss_mode", "wide_mf_mode", "wide_slope" });
    // JUCE reports a dismissed menu as 0. That and a negative result must both leave the
    // parameters alone, without even an empty gesture that a host could record.
    p.handleSsModeMenuResult (0);
    p.handleMfModeMenuResult (-1);
    p.handleSlopeMenuResult ("wide_slope", 0);
    EXPECT_TRUE (log.events.empty());
    p.handleSsModeMenuResult (2);
    p.handleMfModeMenuResult (3);
    p.handleSlopeMenuResult ("wide_slope", 5);
    EXPECT_EQ (log.events, (std::vector<juce::String> { "begin wide_ss_mode", "value wide_ss_mode", "end wide_ss_mode", "begin wide_mf_mode",
                                                        "value wide_mf_mode", "end wide_mf_mode", "begin wide_slope", "value wide_slope",
                                                        "end wide_slope" }));
    // The results convert differently: PARTIAL takes its ID unchanged, 2 to 2, while the fold mode
    // and the slope subtract one, 3 to 2 and 5 to 4.
    EXPECT_EQ (raw (f.processor, "wide_ss_mode"), 2.0f);
    EXPECT_EQ (raw (f.processor, "wide_mf_mode"), 2.0f);
    EXPECT_EQ (raw (f.processor, "wide_slope"), 4.0f);
    EXPECT_EQ (p.mfModeButton.getButtonText(), "ELLIPTIC");
}

TEST (WidePanelControls, BandLabelsDragsAndHostJumps)
{
    Fixture f;
    auto& p = f.panel;
    // Typed edges.
    p.wingLoLabel.setText ("2.5k", juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "wide_locut"), 2500.0f, 1.0f);
    EXPECT_NEAR (p.wingBandRange.getMinValue(), 2500.0, 1.0);
    EXPECT_EQ (p.wingLoLabel.getText(), "2.5k");
    p.wingLoLabel.setText ("abc", juce::sendNotificationSync);
    // Text that holds no number ends at 5, the bottom of the band, and the label is rewritten to
    // show the value really in use.
    EXPECT_NEAR (raw (f.processor, "wide_locut"), 5.0f, 0.01f);
    EXPECT_EQ (p.wingLoLabel.getText(), "5");
    setParam (f.processor, "wide_mono_hicut", 1000.0f);
    p.monoLoLabel.setText ("3k", juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "wide_mono_locut"), 1000.0f, 0.5f) << "a low edge above the high one ends equal to it";
    EXPECT_NEAR (p.monoBandRange.getMinValue(), p.monoBandRange.getMaxValue(), 0.5);
    p.monoHiLabel.setText ("200", juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "wide_mono_hicut"), 1000.0f, 0.5f) << "a high edge below the low one ends equal to it";

    // A range drag writes low, then high, once each.
    {
        // The log lives only in this block, so it sees just this drag. A repeated entry would mean
        // that the parameter change had echoed through the display and been written again.
        ParamLog log (f.processor.apvts, { "wide_locut", "wide_hicut" });
        p.wingBandRange.setMinAndMaxValues (300.0, 3000.0, juce::sendNotificationSync);
        EXPECT_EQ (log.events, (std::vector<juce::String> { "value wide_locut", "value wide_hicut" }));
    }
    EXPECT_NEAR (raw (f.processor, "wide_locut"), 300.0f, 0.5f);
    EXPECT_NEAR (raw (f.processor, "wide_hicut"), 3000.0f, 1.0f);
    EXPECT_EQ (p.wingHiLabel.getText(), "3k");

    // A host jump of both cuts past the old high edge.
    setParam (f.processor, "wide_locut", 5.0f);
    setParam (f.processor, "wide_hicut", 100.0f);
    // At this step the low cut, 1000, is above the high one, still 100, because a host sends them
    // one at a time. The display must not hold on to a low edge pushed down to 100 once the 2000
    // arrives.
    setParam (f.processor, "wide_locut", 1000.0f);
    setParam (f.processor, "wide_hicut", 2000.0f);
    EXPECT_NEAR (p.wingBandRange.getMinValue(), 1000.0, 0.5);
    EXPECT_NEAR (p.wingBandRange.getMaxValue(), 2000.0, 0.5);
    f.tick();
    EXPECT_NEAR (p.wingBandRange.getMinValue(), 1000.0, 0.5);
    EXPECT_EQ (p.wingLoLabel.getText(), "1k");
    EXPECT_EQ (p.wingHiLabel.getText(), "2k");
}

TEST (WidePanelControls, SoloAudition)
{
    Fixture f;
    auto& p = f.panel;
    using Call = std::tuple<bool, bool, bool>;
    std::vector<Call> calls;
    // The flags are audition on, wing side and mono side; the end of an audition is reported with
    // all three false.
    p.onSoloAudition = [&] (bool a, bool w, bool m) { calls.push_back ({ a, w, m }); };

    // SOLO off: nothing, start or end.
    setParam (f.processor, "wide_solo", 0.0f);
    // The drag callbacks are called directly, which tests the audition logic without real mouse
    // events.
    p.amountKnob.onDragStart();
    p.amountKnob.onDragEnd();
    EXPECT_TRUE (calls.empty());

    setParam (f.processor, "wide_solo", 1.0f);
    const std::pair<juce::Slider*, Call> starts[] { { &p.amountKnob, { true, true, false } }, { &p.wingBandRange, { true, true, false } },
                                                    { &p.partialKnob, { true, true, false } }, { &p.monoFadeKnob, { true, false, true } },
                                                    { &p.monoBandRange, { true, false, true } } };
    for (const auto& [control, call] : starts)
    {
        calls.clear();
        control->onDragStart();
        // The second start must not replace the side being auditioned or add a call, and the one
        // drag end below must still close the audition.
        p.monoFadeKnob.onDragStart(); // a second drag starts none
        control->onDragEnd();
        EXPECT_EQ (calls, (std::vector<Call> { call, { false, false, false } }));
    }
    // SOLO switched off mid-drag still ends the audition.
    calls.clear();
    p.amountKnob.onDragStart();
    setParam (f.processor, "wide_solo", 0.0f);
    p.amountKnob.onDragEnd();
    // The end must not depend on the SOLO parameter still being on, or the listener would be left
    // in audition.
    EXPECT_EQ (calls, (std::vector<Call> { { true, true, false }, { false, false, false } }));

    // A lost mouse-up ends at the next tick, whether the pacing admits it or not; MONO SAFE shows
    // at 0.4 during an audition.
    setParam (f.processor, "wide_solo", 1.0f);
    setParam (f.processor, "wide_safe", 1.0f);
    for (bool admitted : { true, false })
    {
        calls.clear();
        p.amountKnob.onDragStart();
        f.mouseHeld = true;
        f.tick();
        // While the button is reported as held, a tick must not end the drag; no drag end is sent
        // in this loop, so the release has to be noticed by the timer.
        EXPECT_TRUE (p.soloDragActive);
        // An exact comparison works here because 0.4 is 102 / 255 in the 8 bits JUCE keeps for
        // alpha.
        EXPECT_FLOAT_EQ (p.monoSafeButton.getAlpha(), 0.4f);
        f.mouseHeld = false;
        if (admitted)
            f.tick();
        else
            p.timerCallback();
        EXPECT_FALSE (p.soloDragActive);
        EXPECT_EQ (calls, (std::vector<Call> { { true, true, false }, { false, false, false } }));
        // The drag may end on a tick that the pacing turns away, so one admitted tick is run
        // before the button's alpha is checked.
        f.tick();
        EXPECT_FLOAT_EQ (p.monoSafeButton.getAlpha(), 1.0f);
    }

    // The view switch reports its state.
    std::vector<bool> views;
    p.onViewToggle = [&] (bool on) { views.push_back (on); };
    p.viewButton.setToggleState (true, juce::sendNotificationSync);
    p.viewButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (views, (std::vector<bool> { true, false }));
    EXPECT_EQ (p.viewButton.getName(), "image");
    EXPECT_EQ (p.routeButton.getName(), "route");
    // The bytes are the UTF-8 form of an em dash. fromUTF8 is needed because the plain
    // juce::String constructor expects ASCII.
    EXPECT_TRUE (p.soloButton.getTooltip().contains (juce::String::fromUTF8 ("\xe2\x80\x94")));
    EXPECT_TRUE (p.monoSafeButton.getTooltip().startsWith (juce::String::fromUTF8 ("MONO SAFE \xe2\x80\x94 correlation")));
}
