#include "ui/analyser/PictureAreaFill.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
// A spectrum-like area: a jagged line across the plot, closed down to its bottom edge.
juce::Path areaPath (juce::Rectangle<float> plot, std::mt19937& rng, float overshoot)
{
    std::uniform_real_distribution<float> level (-0.1f, 1.05f);
    juce::Path p;
    const float x0 = plot.getX() - overshoot, x1 = plot.getRight() + overshoot;
    p.startNewSubPath (x0, plot.getY() + level (rng) * plot.getHeight());
    for (float x = x0; x <= x1; x += 1.7f)
        p.lineTo (x, plot.getY() + level (rng) * plot.getHeight());
    p.lineTo (x1, plot.getBottom() + overshoot);
    p.lineTo (x0, plot.getBottom() + overshoot);
    p.closeSubPath();
    return p;
}

// A picture of noise (so that a pixel taken from the wrong column or row shows), translucent.
juce::Image noisePicture (int w, int h, std::mt19937& rng)
{
    juce::Image im (juce::Image::ARGB, w, h, true);
    std::uniform_int_distribution<int> byte (0, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.setPixelAt (x, y, juce::Colour ((juce::uint8) byte (rng), (juce::uint8) byte (rng), (juce::uint8) byte (rng), (juce::uint8) byte (rng)));
    return im;
}

// The target starts with translucent content of its own: the fill blends over it.
juce::Image startingTarget (int w, int h, std::mt19937& rng)
{
    juce::Image im (juce::Image::ARGB, w, h, true);
    juce::Graphics g (im);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x7f4565e8), 0.0f, 0.0f, juce::Colour (0x10be2a78), (float) w,
                                             (float) h, false));
    g.fillRect (im.getBounds().reduced (3));
    std::uniform_int_distribution<int> byte (0, 255);
    for (int i = 0; i < 200; ++i)
        im.setPixelAt (byte (rng) % w, byte (rng) % h, juce::Colour ((juce::uint32) byte (rng) * 0x01010101u));
    return im;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB() ? 1 : 0;
    return n;
}
} // namespace

// Every pixel as the renderer's own tiled picture fill through a Graphics leaves it, for the
// spectrum's placements (the picture at the plot's origin, at the picture's scale) and for pictures
// that repeat across the area; placements off whole pixels are left to the Graphics.
TEST (PictureAreaFill, MatchesTheRenderersTiledPictureFillPixelForPixel)
{
    struct Case
    {
        const char* name;
        float scale;
        juce::Rectangle<float> plot;
        int pictureW, pictureH; // 0: the plot's size at the scale
        float overshoot;        // how far the area reaches beyond the plot
        bool placed;            // whether the picture lands on whole pixels
    };
    const Case cases[] = {
        { "scale 1, the plot's picture", 1.0f, { 28.0f, 26.0f, 300.0f, 120.0f }, 0, 0, 0.0f, true },
        { "scale 1, area beyond the plot", 1.0f, { 28.0f, 26.0f, 300.0f, 120.0f }, 0, 0, 9.0f, true },
        { "scale 1, small repeating picture", 1.0f, { 28.0f, 26.0f, 300.0f, 120.0f }, 37, 23, 4.0f, true },
        { "scale 2", 2.0f, { 28.0f, 26.0f, 160.0f, 90.0f }, 0, 0, 0.0f, true },
        { "scale 1.5", 1.5f, { 28.0f, 26.0f, 160.0f, 90.0f }, 0, 0, 3.0f, true },
        { "scale 0.5", 0.5f, { 28.0f, 26.0f, 300.0f, 120.0f }, 0, 0, 0.0f, true },
        { "scale 1.25, origin off whole pixels", 1.25f, { 28.0f, 26.0f, 160.0f, 90.0f }, 0, 0, 0.0f, false },
        { "scale 1, plot off whole pixels", 1.0f, { 28.5f, 26.0f, 160.0f, 90.0f }, 0, 0, 0.0f, false },
    };
    const unsigned seed = 4417u;
    std::printf ("[ seed     ] picture area fill seed %u\n", seed);
    std::mt19937 rng (seed);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int W = (int) std::ceil ((c.plot.getRight() + 28.0f) * c.scale);
        const int H = (int) std::ceil ((c.plot.getBottom() + 22.0f) * c.scale);
        const int pw = c.pictureW > 0 ? c.pictureW : (int) std::ceil (c.plot.getWidth() * c.scale);
        const int ph = c.pictureH > 0 ? c.pictureH : (int) std::ceil (c.plot.getHeight() * c.scale);
        const auto picture = noisePicture (pw, ph, rng);
        const auto path = areaPath (c.plot, rng, c.overshoot);
        const auto placement = juce::AffineTransform::scale (1.0f / c.scale).translated (c.plot.getX(), c.plot.getY());
        const auto start = startingTarget (W, H, rng);

        auto expected = start.createCopy();
        {
            juce::Graphics g (expected);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            g.reduceClipRegion (c.plot.getSmallestIntegerContainer());
            g.setFillType (juce::FillType (picture, placement));
            g.fillPath (path);
        }

        auto filled = start.createCopy();
        const bool drawn = analyser::fillPathWithPicture (filled, c.scale, c.plot.getSmallestIntegerContainer(), path, picture, placement);
        EXPECT_EQ (drawn, c.placed);
        if (drawn)
        {
            EXPECT_GT (differingPixels (start, expected), 100); // the fill reached the target
            EXPECT_EQ (differingPixels (filled, expected), 0);
        }
        else
        {
            EXPECT_EQ (differingPixels (filled, start), 0); // nothing drawn
        }
    }
}
