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
