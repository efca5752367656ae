/*
 * Fills a path with a repeating picture by walking JUCE's edge table and blending picture rows
 * straight into the target's pixels. fillPathWithPicture first rejects formats and placements it
 * cannot reproduce, then clips the path into an edge table and lets that table drive a
 * TiledPictureFill. The table sets a row through setEdgeTableYPos before it sends pixels or runs
 * for that row. Fully covered runs go through blendRun, several pixels at a time where SSE2 is
 * present, and partly covered ones are blended pixel by pixel.
 */
#include "ui/analyser/PictureAreaFill.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace analyser
{
namespace
{
// dest[i].blend (src[i]) for count pixels: the same sums four pixels at a time. Each of a pixel's
// bytes becomes (dest * (256 - source alpha)) >> 8 plus the source's byte, held at 255.
void blendRun (juce::PixelARGB* dest, const juce::PixelARGB* src, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // The shuffle below takes alpha from lane 3, which is right only for this byte order; another
    // layout stops the build.
    static_assert (sizeof (juce::PixelARGB) == 4 && juce::PixelARGB::indexA == 3, "alpha in each pixel's top byte");
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16 (256);
    // Works on two pixels widened to 16 bits per channel. The largest product, 255 * 256 = 65280,
    // still fits an unsigned lane, and the logical shift treats it as unsigned. With dest 200,
    // source byte 100 and source alpha 128 the result is (200 * 128 >> 8) + 100 = 200.
    const auto half = [&] (__m128i s, __m128i d)
    {
        // Each pixel's alpha (lane 3 of its four) into all four lanes.
        const __m128i a = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (s, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        return _mm_add_epi16 (s, _mm_srli_epi16 (_mm_mullo_epi16 (d, _mm_sub_epi16 (full, a)), 8));
    };
    for (; i + 4 <= count; i += 4)
    {
        // Unaligned loads, because a run may begin at any pixel of a row.
        const __m128i s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        const __m128i d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
        const __m128i lo = half (_mm_unpacklo_epi8 (s, zero), _mm_unpacklo_epi8 (d, zero));
        const __m128i hi = half (_mm_unpackhi_epi8 (s, zero), _mm_unpackhi_epi8 (d, zero));
        // A sum can reach 510; packing with unsigned saturation holds it at 255.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_packus_epi16 (lo, hi));
    }
#endif
    // Takes the last pixels of the run, up to three after the SSE2 loop, or the whole run without
    // SSE2.
    for (; i < count; ++i)
        dest[i].blend (src[i]);
}

// The renderer's tiled ARGB-on-ARGB picture fill, blend for blend, with the picture's column
// stepped along each run instead of divided out at every pixel.
struct TiledPictureFill
{
    // Both offsets end up between minus the picture's size and -1, so x - xOffset is positive for
    // any x from 0 up and the remainder needs no sign handling. With x = 5 and width 256 the
    // offset is -251: pixel 5 reads column 0 and pixel 4 reads column 255. Adding one to alpha
    // makes 255 an exact factor of 256.
    TiledPictureFill (const juce::Image::BitmapData& dest, const juce::Image::BitmapData& src, int alpha, int x, int y)
        : destData (dest), srcData (src), extraAlpha (alpha + 1),
          xOffset (juce::negativeAwareModulo (x, src.width) - src.width),
          yOffset (juce::negativeAwareModulo (y, src.height) - src.height)
    {
    }

    // The handlers below read both row pointers, so this must run first for each row.
    void setEdgeTableYPos (int y) noexcept
    {
        linePixels = reinterpret_cast<juce::PixelARGB*> (destData.getLinePointer (y));
        sourceLine = reinterpret_cast<const juce::PixelARGB*> (srcData.getLinePointer ((y - yOffset) % srcData.height));
    }

    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept
    {
        alphaLevel = (alphaLevel * extraAlpha) >> 8;
        linePixels[x].blend (sourceLine[(x - xOffset) % srcData.width], (juce::uint32) alphaLevel);
    }

    void handleEdgeTablePixelFull (int x) const noexcept
    {
        linePixels[x].blend (sourceLine[(x - xOffset) % srcData.width], (juce::uint32) extraAlpha);
    }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        // At full opacity a level of 255 stays 255 (255 * 256 >> 8). Levels of 0xfe and above
        // count as fully covered.
        alphaLevel = (alphaLevel * extraAlpha) >> 8;
        if (alphaLevel < 0xfe)
            run (x, width, [alphaLevel] (juce::PixelARGB& d, const juce::PixelARGB& s) { d.blend (s, (juce::uint32) alphaLevel); });
        else
            runFull (x, width);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        if (extraAlpha < 0xfe)
            run (x, width, [a = extraAlpha] (juce::PixelARGB& d, const juce::PixelARGB& s) { d.blend (s, (juce::uint32) a); });
        else
            runFull (x, width);
    }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            handleEdgeTableLine (x, width, alphaLevel);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            handleEdgeTableLineFull (x, width);
        }
    }

private:
    // At least one pixel, as the renderer's loop does.
    template <typename Blend>
    void run (int x, int width, Blend blend) const noexcept
    {
        auto* dest = linePixels + x;
        const int columns = srcData.width;
        // The one division of the run; after it the column is stepped and wrapped by hand.
        int column = (x - xOffset) % columns;
        do
        {
            blend (*dest++, sourceLine[column]);
            if (++column == columns)
                column = 0;
        } while (--width > 0);
    }

    // A fully covered run: the picture's row in pieces that do not wrap.
    void runFull (int x, int width) const noexcept
    {
        auto* dest = linePixels + x;
        const int columns = srcData.width;
        int column = (x - xOffset) % columns;
        // Keeps the same minimum of one pixel as run.
        width = std::max (width, 1);
        while (width > 0)
        {
            // Cuts the run at the picture's right edge: 300 pixels from column 200 of a 256-wide
            // picture become pieces of 56 and 244.
            const int n = std::min (width, columns - column);
            blendRun (dest, sourceLine + column, n);
            dest += n;
            width -= n;
            column = 0;
        }
    }

    // Held by reference, so both bitmap views must outlive the fill.
    const juce::Image::BitmapData& destData;
    const juce::Image::BitmapData& srcData;
    const int extraAlpha, xOffset, yOffset;
    juce::PixelARGB* linePixels = nullptr;
    const juce::PixelARGB* sourceLine = nullptr;
};
} // namespace

// True also covers the cases where nothing needed drawing, so the caller falls back only on false.
bool fillPathWithPicture (juce::Image& target, float scale, juce::Rectangle<int> clip, const juce::Path& path,
                          const juce::Image& picture, const juce::AffineTransform& placement)
{
    if (! target.isValid() || ! picture.isValid() || target.getFormat() != juce::Image::ARGB
        || picture.getFormat() != juce::Image::ARGB)
        return false;

    // The context's transform: a scale of exactly one stays a plain offset of zero.
    const bool plain = scale == 1.0f;
    const auto transform = plain ? juce::AffineTransform() : juce::AffineTransform::scale (scale);

    // Where the picture lands: only whole-pixel placements are the untransformed blit.
    const auto t = plain ? placement : placement.followedBy (transform);
    const float tolerance = 0.002f;
    if (! (std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
           && std::abs (t.mat11 - 1.0f) < tolerance))
        return false;
    // In 1/256 of a pixel. The mask lets through only fractions below 32/256 above a whole pixel:
    // 10.1 gives 2585, a fraction of 25, and rounds to 10, while 10.5 and 10.95 are refused.
    int tx = (int) (t.getTranslationX() * 256.0f);
    int ty = (int) (t.getTranslationY() * 256.0f);
    if (((tx | ty) & 224) != 0)
        return false;
    tx = (tx + 128) >> 8;
    ty = (ty + 128) >> 8;

    // The clip in device pixels, as the context reduces it.
    const auto device = (plain ? clip : clip.transformedBy (transform)).getIntersection (target.getBounds());
    if (device.isEmpty() || path.isEmpty())
        return true;
    // A cheap bounds test that spares building the edge table for a path outside the clip.
    if (! path.getBoundsTransformed (transform).getSmallestIntegerContainer().intersects (device))
        return true;

    juce::EdgeTable table (device, path, transform);
    // Removes whatever part of the table's bounds lies outside the clip, so the row pointers are
    // never used beyond the target.
    juce::RectangleList<int> outside (table.getMaximumBounds());
    if (outside.subtract (juce::RectangleList<int> (device)))
        for (auto& r : outside)
            table.excludeRectangle (r);
    if (table.isEmpty())
        return true;

    // Opened for reading too, because blending needs the pixels already there.
    const juce::Image::BitmapData destData (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData (picture, juce::Image::BitmapData::readOnly);
    TiledPictureFill fill (destData, srcData, 255, tx, ty);
    table.iterate (fill);
    return true;
}
} // namespace analyser
