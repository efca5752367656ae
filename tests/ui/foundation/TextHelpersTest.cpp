#include "FoundationTestSupport.h"
#include "ui/foundation/TextHelpers.h"

#include <cmath>

using namespace kestal::test;

namespace
{
juce::Image canvas (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    return image;
}
} // namespace

TEST (SoftShadow, SubPixelPositionsShareMasksAndTheCacheEmptiesWhenFull)
{
    auto image = canvas (200, 120);
    juce::Graphics g (image);

    // A fresh size that no other test uses.
    const auto draw = [&] (float x, float w) { drawSoftShadow (g, juce::Colours::orange, { x, 37.0f, w, 21.25f }, 3.0f); };

    const int before = shadowMaskCacheSize();
    draw (10.0f, 50.5f);
    const int afterFirst = shadowMaskCacheSize();
    EXPECT_TRUE (afterFirst == before + 1 || afterFirst == 1);
    draw (10.06f, 50.5f); // rounds to the same eighth
    EXPECT_EQ (shadowMaskCacheSize(), afterFirst);
    draw (10.2f, 50.5f);
    EXPECT_EQ (shadowMaskCacheSize(), afterFirst + 1);

    // Fill the cache to its 257 entries with distinct widths, then one more empties it.
    float w = 2.0f;
    while (shadowMaskCacheSize() < 257)
        draw (0.0f, w += 1.0f);
    EXPECT_EQ (shadowMaskCacheSize(), 257);
    draw (0.0f, w + 1.0f);
    EXPECT_EQ (shadowMaskCacheSize(), 1);

    // The shadow is drawn around the box: coloured just outside it, nothing far away.
    auto fresh = canvas (120, 80);
    {
        juce::Graphics g2 (fresh);
        drawSoftShadow (g2, juce::Colours::orange, { 40.0f, 30.0f, 40.0f, 20.0f }, 3.0f);
    }
    EXPECT_NE (argbAt (fresh, 38, 40), 0xFF000000u);
    EXPECT_EQ (argbAt (fresh, 2, 2), 0xFF000000u);
    writeSnapshot (fresh, "text_soft_shadow");
}

TEST (FitTextToBox, CentresAndShrinksCaptions)
{
    auto font = uiFont (false, 20.0f);
    juce::AffineTransform placement;

    EXPECT_EQ (fitTextToBox ("", { 0, 0 }, { 50, 20 }, font, placement), nullptr);
    EXPECT_EQ (fitTextToBox ("AB", { 0, 0 }, { 0, 20 }, font, placement), nullptr);
    EXPECT_EQ (fitTextToBox ("AB", { 0, 0 }, { 20, 0 }, font, placement), nullptr);

    // Fits: keeps the height and centres horizontally by the layout width.
    auto fits = uiFont (false, 10.0f);
    const auto* layout = fitTextToBox ("AB", { 10, 5 }, { 100, 20 }, fits, placement);
    ASSERT_NE (layout, nullptr);
    EXPECT_FLOAT_EQ (fits.getHeight(), 10.0f);
    EXPECT_NEAR (placement.getTranslationX(), 10.0f + 50.0f - layout->width / 2.0f, 1e-4);
    EXPECT_GT (placement.getTranslationY(), 15.0f); // baseline below the box centre
    EXPECT_LT (placement.getTranslationY(), 25.0f);

    // Too wide: shrinks in proportion.
    auto wide = uiFont (false, 20.0f);
    const float fullWidth = getCachedGlyphLayout (wide, "WIDE CAPTION").width;
    layout = fitTextToBox ("WIDE CAPTION", { 0, 0 }, { 60, 20 }, wide, placement);
    ASSERT_NE (layout, nullptr);
    EXPECT_NEAR (wide.getHeight(), 20.0f * 60.0f / fullWidth, 1e-3);

    // Never below 6.5.
    auto tiny = uiFont (false, 20.0f);
    layout = fitTextToBox ("A VERY LONG CAPTION INDEED", { 0, 0 }, { 5, 20 }, tiny, placement);
    ASSERT_NE (layout, nullptr);
    EXPECT_FLOAT_EQ (tiny.getHeight(), 6.5f);

    // The cache hands out one layout per font and text.
    EXPECT_EQ (&getCachedGlyphLayout (fits, "AB"), &getCachedGlyphLayout (uiFont (false, 10.0f), "AB"));
}

TEST (HaloText, DrawsCaptionWithHaloAndNothingForEmptyText)
{
    auto image = canvas (80, 24);
    {
        juce::Graphics g (image);
        drawHaloText (g, "", { 0, 0 }, { 80, 24 }, uiFont (false, 12.0f), juce::Colours::yellow, juce::Colours::white);
    }
    EXPECT_EQ (countPixelsNot (image, juce::Colours::black), 0);

    {
        juce::Graphics g (image);
        drawHaloText (g, "HALO", { 0, 0 }, { 80, 24 }, uiFont (false, 12.0f), juce::Colours::yellow,
                      juce::Colours::white);
    }
    EXPECT_GT (countPixelsNot (image, juce::Colours::black), 30);
    writeSnapshot (image, "text_halo");
}

TEST (MeasurePillWidth, WidestLabelPlusPadding)
{
    const char* labels[] { "A", "WIDE" };
    const float wideWidth = getCachedGlyphLayout (uiFont (false, 9.5f), "WIDE").width;
    EXPECT_EQ (measurePillWidth (labels, 2), (int) std::ceil (wideWidth) + 14);
    EXPECT_GT (wideWidth, uiFont (false, 9.5f).getStringWidthFloat ("A"));

    const char* empty[] { nullptr, "" };
    EXPECT_EQ (measurePillWidth (empty, 2), 14);
}

namespace
{
// The glow as drawn from its two whole masks: a rounded box inset 16 px (plus the box's fraction of a
// pixel) in a mask 32 px larger, blurred with radii 5 and 11, filled at alpha 0x80 and 0x2E.
void drawGlowFromWholeMasks (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> box, float radius)
{
    const float fx = box.getX() - std::floor (box.getX()), fy = box.getY() - std::floor (box.getY());
    const int mw = (int) std::ceil (fx + box.getWidth()) + 32, mh = (int) std::ceil (fy + box.getHeight()) + 32;
    juce::Path path;
    path.addRoundedRectangle (16.0f + (float) std::lround (8.0f * fx) / 8.0f, 16.0f + (float) std::lround (8.0f * fy) / 8.0f,
                              box.getWidth(), box.getHeight(), radius);
    const auto mask = [&] (int blur) {
        juce::Image m (juce::Image::SingleChannel, mw, mh, true, juce::SoftwareImageType());
        juce::Graphics mg (m);
        juce::DropShadow (juce::Colours::white, blur, {}).drawForPath (mg, path);
        return m;
    };
    const int px = (int) std::floor (box.getX()) - 16, py = (int) std::floor (box.getY()) - 16;
    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    g.drawImageAt (mask (5), px, py, true);
    g.setColour (colour.withAlpha ((juce::uint8) 0x2E));
    g.drawImageAt (mask (11), px, py, true);
}
} // namespace

TEST (SoftShadow, PaintUnderASmallClipMatchesTheWholeMasksUnderTheSameClip)
{
    // A box at fractional user coordinates; the clips are device rectangles, as a repaint hands them
    // over, some with the box's inside cut out as the plot's glow does.
    ScopedTheme theme (themeMono);
    const juce::Rectangle<float> box { 23.4f, 17.6f, 120.3f, 70.2f };
    const juce::Colour colour (0xffc9c4a9);

    struct ClipCase
    {
        const char* name;
        juce::Rectangle<float> userArea; // scaled to device pixels and rounded out
        bool cutBoxInside;
        bool touchesGlow;
    };
    const ClipCase cases[] {
        { "two columns on the box's left edge", { 22.4f, 0.0f, 2.0f, 130.0f }, false, true },
        { "two columns on the box's right edge", { 142.7f, 0.0f, 2.0f, 130.0f }, false, true },
        { "a corner block", { 10.0f, 5.0f, 20.0f, 18.0f }, false, true },
        { "rows across the top, beyond both ends of the masks", { 0.0f, 8.0f, 220.0f, 3.0f }, false, true },
        { "the masks' top-left end", { 0.0f, 0.0f, 9.0f, 4.0f }, false, false },
        { "the masks' bottom-right end", { 160.0f, 100.0f, 60.0f, 30.0f }, false, false },
        { "one pixel inside the glow", { 30.0f, 12.0f, 1.0f, 1.0f }, false, true },
        { "the whole box with its inside cut out", { 0.0f, 0.0f, 220.0f, 130.0f }, true, true },
        { "a band over the box with its inside cut out", { 50.0f, 0.0f, 40.0f, 130.0f }, true, true },
        { "rows through the box with its inside cut out: its two border columns", { 0.0f, 40.0f, 220.0f, 20.0f }, true, true },
        { "far from the glow", { 190.0f, 110.0f, 20.0f, 10.0f }, false, false },
    };

    for (const float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
    {
        const auto toDevice = juce::AffineTransform::scale (scale);
        const int w = (int) std::ceil (220.0f * scale), h = (int) std::ceil (130.0f * scale);
        const auto inside = box.reduced (1.0f).transformedBy (toDevice).getSmallestIntegerContainer();
        const auto paint = [&] (juce::Rectangle<int> deviceClip, bool cutBoxInside, bool wholeMasks) {
            auto image = canvas (w, h);
            juce::Graphics g (image);
            g.reduceClipRegion (deviceClip);
            if (cutBoxInside)
                g.excludeClipRegion (inside);
            g.addTransform (toDevice);
            if (wholeMasks)
                drawGlowFromWholeMasks (g, colour, box, 3.0f);
            else
                drawSoftShadow (g, colour, box, 3.0f);
            return image;
        };

        const auto full = paint ({ 0, 0, w, h }, false, false);
        const auto fullFromWholeMasks = paint ({ 0, 0, w, h }, false, true);
        EXPECT_GT (countPixelsNot (full, juce::Colours::black), 1000);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at scale " + juce::String (scale));
            const auto deviceClip = c.userArea.transformedBy (toDevice).getSmallestIntegerContainer().getIntersection ({ 0, 0, w, h });
            const auto clipped = paint (deviceClip, c.cutBoxInside, false);
            const auto reference = paint (deviceClip, c.cutBoxInside, true);

            int differences = 0, fromFullPaint = 0, drawn = 0, outside = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const bool inClip = deviceClip.contains (x, y) && ! (c.cutBoxInside && inside.contains (x, y));
                    const auto pixel = argbAt (clipped, x, y);
                    differences += pixel != argbAt (reference, x, y) ? 1 : 0;
                    fromFullPaint += inClip && pixel != argbAt (full, x, y) ? 1 : 0;
                    drawn += inClip && argbAt (full, x, y) != 0xFF000000u ? 1 : 0;
                    outside += ! inClip && pixel != 0xFF000000u ? 1 : 0;
                }
            EXPECT_EQ (differences, 0);
            EXPECT_EQ (outside, 0);
            if (c.touchesGlow)
                EXPECT_GT (drawn, 0);
            else
                EXPECT_EQ (countPixelsNot (clipped, juce::Colours::black), 0);
            // At 1:1 a rectangular band repaints exactly the same area of a full paint. Scaled, with a
            // cut-out or a one-pixel clip the renderer's own rounding of the masks' levels depends on
            // the clip's shape by one step in the last bit, whole masks or not: there the reference is
            // the whole masks under the same clip, above.
            if (scale == 1.0f && ! c.cutBoxInside && deviceClip.getWidth() > 1)
                EXPECT_EQ (fromFullPaint, 0);
        }
        EXPECT_EQ (countPixelsNot (full, juce::Colours::black), countPixelsNot (fullFromWholeMasks, juce::Colours::black));
        int fullDifferences = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                fullDifferences += argbAt (full, x, y) != argbAt (fullFromWholeMasks, x, y) ? 1 : 0;
        EXPECT_EQ (fullDifferences, 0) << "scale " << scale;
    }
}
