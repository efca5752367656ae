/*
 * Paints a BipolarKnob and a StereoLinkKnob into pictures and judges them by the pixels found at
 * given angles on the dial's ring. The usual step sets a value, draws, adds the picture to a
 * contact sheet and samples it. The steps share both knobs, so their order matters: the disabled
 * checks rely on the link value left at 0.8 earlier. The sheet is written out at the end.
 */
#include "support/Pictures.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/LimiterKnobs.h"

#include <cmath>

using namespace kestal::test;

namespace
{
// Three quarters of pi, or 135 degrees: angles are in radians from the top, negative to the left,
// and the test gives them as fractions of this.
constexpr float sweep = 2.3561945f;

// A knob as the panel shows it: 46 x 54 with a 13 px text box below, so the dial is 46 x 41:
// centre (23, 20.5), radius 18.
void setUp (juce::Slider& k, double lo, double hi)
{
    k.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 46, 13);
    k.setRange (lo, hi);
    k.setSize (46, 54);
}

juce::Image draw (juce::Slider& k) { return paintedImage (k); }

// The most saturated pixel within a pixel of the point at angle a on the dial.
juce::Colour at (const juce::Image& img, float a)
{
    // Picture y grows downwards, hence the minus before the cosine. At a = sweep the point is (23
    // + 12.73, 20.5 + 12.73), which rounds to (36, 33).
    const int x = juce::roundToInt (23.0f + 18.0f * std::sin (a)), y = juce::roundToInt (20.5f - 18.0f * std::cos (a));
    juce::Colour best = img.getPixelAt (x, y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = img.getPixelAt (x + dx, y + dy);
            // Saturation times alpha keeps a faint tinted edge from beating a solid mark. While
            // the best pixel is nearly grey, higher alpha wins instead, so grey tracks and arcs
            // are found too.
            if (c.getSaturation() * c.getFloatAlpha() > best.getSaturation() * best.getFloatAlpha()
                || (best.getSaturation() < 0.05f && c.getAlpha() > best.getAlpha()))
                best = c;
        }
    return best;
}

// Both limits matter: an opaque grey track fails on saturation, a faint tinted edge on alpha.
bool coloured (juce::Colour c) { return c.getAlpha() > 0x80 && c.getSaturation() > 0.3f; }
} // namespace

TEST (LimiterKnobs, BipolarAndStereoLinkPictures)
{
    ScopedTheme theme (0);
    // Four columns by two rows at double size, room for eight pictures; seven are kept.
    juce::Image sheet (juce::Image::ARGB, 46 * 4 * 2, 54 * 2 * 2, true);
    juce::Graphics sheetG (sheet);
    sheetG.fillAll (juce::Colour (0xff07080b));
    sheetG.addTransform (juce::AffineTransform::scale (2.0f));
    int cell = 0;
    const auto keep = [&] (const juce::Image& img) {
        // Cell 5 lands in column 1, row 1, at (46, 54) before the doubling.
        sheetG.drawImageAt (img, (cell % 4) * 46, (cell / 4) * 54);
        ++cell;
    };

    // IMPACT at 0: the track and the top dot only; at -1 an arc from the top to -135 degrees.
    BipolarKnob impact;
    setUp (impact, -1.0, 1.0);
    impact.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffe6ce34));
    impact.setValue (0.0);
    auto img = draw (impact);
    keep (img);
    EXPECT_TRUE (coloured (at (img, 0.0f)));
    for (float a : { -0.6f * sweep, -0.2f * sweep, 0.2f * sweep, 0.6f * sweep })
        EXPECT_FALSE (coloured (at (img, a))) << a;
    impact.setValue (-1.0);
    img = draw (impact);
    keep (img);
    for (float a : { -0.95f * sweep, -0.5f * sweep, -0.1f * sweep })
        EXPECT_TRUE (coloured (at (img, a))) << a;
    EXPECT_FALSE (coloured (at (img, 0.5f * sweep)));

    // ST LINK at p 0.02: both dots near the bottom ends, no arcs; at displayValue 1 both arcs grey.
    StereoLinkKnob link;
    setUp (link, 0.0, 1.0);
    link.setValue (0.02);
    img = draw (link);
    keep (img);
    EXPECT_TRUE (coloured (at (img, -0.98f * sweep)));
    EXPECT_TRUE (coloured (at (img, 0.98f * sweep)));
    for (float a : { -0.7f * sweep, -0.3f * sweep, 0.3f * sweep, 0.7f * sweep })
        EXPECT_FALSE (coloured (at (img, a))) << a;
    link.setValue (0.8);
    img = draw (link);
    keep (img);
    EXPECT_TRUE (coloured (at (img, -0.5f * sweep))) << "left arc";
    EXPECT_TRUE (coloured (at (img, 0.5f * sweep))) << "right arc";
    EXPECT_GT (at (img, -0.5f * sweep).getBlue(), at (img, -0.5f * sweep).getRed()) << "cyan on the left";
    EXPECT_GT (at (img, 0.5f * sweep).getRed(), at (img, 0.5f * sweep).getGreen()) << "pink on the right";
    // The slider's value stays at 0.8, so the arcs still reach the sampled angles and only their
    // colour changes.
    link.displayValue = 1.0f;
    img = draw (link);
    keep (img);
    const auto grey = themedColour (juce::Colour (0xff8c9aa8));
    for (float a : { -0.5f * sweep, 0.5f * sweep })
    {
        const auto c = at (img, a);
        EXPECT_GT (c.getAlpha(), 0xc0) << a;
        EXPECT_NEAR (c.getSaturation(), grey.getSaturation(), 0.08f) << a;
        EXPECT_NEAR (c.getRed(), grey.getRed(), 30) << a;
    }
    link.displayValue = 0.0f;

    // Disabled: the track at 0x59, the value marks at 0x66.
    juce::Component parent;
    // A component counts as disabled when its parent is, so one call on the parent switches both
    // knobs.
    parent.addAndMakeVisible (impact);
    parent.addAndMakeVisible (link);
    impact.setValue (-1.0);
    // Baselines must be read before disabling. With the value at -1 the arc fills the left half,
    // leaving bare track at 0.6 of the sweep.
    const auto enabledTrack = at (draw (impact), 0.6f * sweep).getAlpha();
    const auto enabledArc = at (draw (link), -0.5f * sweep).getAlpha();
    parent.setEnabled (false);
    img = draw (impact);
    keep (img);
    EXPECT_LT (at (img, 0.6f * sweep).getAlpha(), enabledTrack);
    EXPECT_NEAR ((int) at (img, 0.6f * sweep).getAlpha(), 0x59, 0x18);
    const auto dimArc = at (img, -0.5f * sweep);
    EXPECT_LT (dimArc.getAlpha(), 0xb0);
    // The fill colour set above has saturation (230 - 52) / 230 = 0.77, so a result between 0.08
    // and 0.32 means greyed, not merely faded.
    EXPECT_NEAR (dimArc.getSaturation(), 0.2f, 0.12f);
    img = draw (link);
    keep (img);
    EXPECT_LT (at (img, -0.5f * sweep).getAlpha(), enabledArc);
    EXPECT_LT (at (img, -0.5f * sweep).getAlpha(), 0xb0);
    // Away from the disabled parent the knobs count as enabled again for the size check.
    parent.removeAllChildren();

    // A 12 px knob draws nothing; 13 px does.
    for (juce::Slider* k : { (juce::Slider*) &impact, (juce::Slider*) &link })
    {
        // Without a text box the dial gets the whole height.
        k->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        k->setSize (12, 12);
        EXPECT_EQ (countPixelsNot (draw (*k), juce::Colours::transparentBlack), 0);
        k->setSize (13, 13);
        EXPECT_GT (countPixelsNot (draw (*k), juce::Colours::transparentBlack), 0);
    }
    writeSnapshot (sheet, "limiter_knobs");
}
