/*
 * Draws soft shadows and halo captions, and keeps the costly parts, blurred masks and laid-out
 * glyphs, in two caches. A caption goes from drawHaloText to fitTextToBox, which takes a layout
 * from getCachedGlyphLayout, shrinks the font if needed and works out where to draw. The shadow
 * cache is guarded by a mutex; the glyph cache has no lock, so the text functions that use it
 * belong on one thread. A full cache is emptied as a whole, which ends the life of glyph layouts
 * handed out earlier.
 */
#include "ui/foundation/TextHelpers.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace
{
//==============================================================================
struct ShadowKey
{
    // Radius and sub-pixel offset count in eighths of a pixel, so boxes at different places share
    // masks when their size and rounded offset agree.
    int maskWidth, maskHeight, radiusEighths, xEighths, yEighths;

    bool operator< (const ShadowKey& o) const
    {
        // Compares field by field in this order, the strict ordering std::map needs. A new field
        // has to go into both lists, or masks that differ in it would be taken for equal.
        return std::tie (maskWidth, maskHeight, radiusEighths, xEighths, yEighths)
             < std::tie (o.maskWidth, o.maskHeight, o.radiusEighths, o.xEighths, o.yEighths);
    }
};

// The caches live in objects that JUCE deletes at shutdown: they hold images and fonts, which must
// not outlive JUCE's graphics machinery.
class ShadowCache : public juce::DeletedAtShutdown
{
public:
    // Clears the singleton's pointer, so a later getInstance() cannot return the deleted object.
    ~ShadowCache() override { clearSingletonInstance(); }

    std::mutex lock;
    // The first image is the tight blur (radius 5), the second the wide one (radius 11).
    std::map<ShadowKey, std::pair<juce::Image, juce::Image>> masks;

    JUCE_DECLARE_SINGLETON (ShadowCache, false)
};
JUCE_IMPLEMENT_SINGLETON (ShadowCache)

class GlyphCache : public juce::DeletedAtShutdown
{
public:
    ~GlyphCache() override { clearSingletonInstance(); }

    // Keyed by the hash from layoutKey; the text itself is not stored beside it.
    std::unordered_map<juce::uint64, CachedGlyphLayout> layouts;

    struct CapHeight
    {
        const juce::Typeface* typeface = nullptr;
        // Holds the typeface so that its address cannot be reused by another one while this record
        // is compared by address.
        juce::Typeface::Ptr keepAlive;
        float height = 0.0f, capHeight = 0.0f;
    };
    std::array<CapHeight, 10> capHeights;
    // Counts the filled records, 0 to 10; those from this index on are not read.
    int capHeightCount = 0;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (GlyphCache)
};
JUCE_IMPLEMENT_SINGLETON (GlyphCache)

constexpr int maxShadowEntries = 257;
// Tested with > before an insertion, so the cache can reach 4001 layouts before it is emptied.
constexpr size_t maxGlyphEntries = 4000;

int roundHalfAway (float v) { return (int) std::lround (v); }

// Mixes typeface, height and text by xor and multiply; overflow just wraps, as the arithmetic is
// unsigned. The height goes in by its bits, so the smallest difference gives another key. The text
// hash depends on the order of characters: "AB" gives 65 * 101 + 66 = 6631, "BA" 6731.
juce::uint64 layoutKey (const juce::Font& font, const juce::String& text)
{
    constexpr juce::uint64 prime = 0x100000001B3ull;
    const auto typefaceAddress = (juce::uint64) (juce::pointer_sized_uint) font.getTypefacePtr().get();
    const float height = font.getHeight();
    juce::uint32 heightBits = 0;
    std::memcpy (&heightBits, &height, sizeof (heightBits));

    juce::uint64 textHash = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        textHash = textHash * 101 + (juce::uint64) p.getAndAdvance();

    juce::uint64 k = (typefaceAddress ^ 0x14650FB0739D0383ull) * prime;
    k = (k ^ (juce::uint64) heightBits) * prime;
    k = (k ^ textHash) * prime;
    return k;
}
} // namespace

//==============================================================================
void drawSoftShadow (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> box, float cornerRadius)
{
    if (currentThemeIndex.load (std::memory_order_relaxed) == themeVivid)
        colour = colour.withMultipliedSaturation (1.8f);

    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    // floor keeps the fraction within 0..1 for negative positions too. For x = 10.25 and w = 40,
    // fx is 0.25, xEighths 2 and maskWidth 41 + 32 = 73: 16 px on each side, room for the wider
    // blur.
    const float fx = x - std::floor (x), fy = y - std::floor (y);
    const ShadowKey key { (int) std::ceil (fx + w) + 32, (int) std::ceil (fy + h) + 32, roundHalfAway (8.0f * cornerRadius),
                          roundHalfAway (8.0f * fx), roundHalfAway (8.0f * fy) };
    if (key.maskWidth <= 0 || key.maskHeight <= 0)
        return;

    juce::Image small, wide;
    {
        auto* cache = ShadowCache::getInstance();
        const std::lock_guard<std::mutex> guard (cache->lock);
        auto it = cache->masks.find (key);
        if (it == cache->masks.end())
        {
            if ((int) cache->masks.size() >= maxShadowEntries)
                cache->masks.clear();

            juce::Path path;
            path.addRoundedRectangle (16.0f + (float) key.xEighths / 8.0f, 16.0f + (float) key.yEighths / 8.0f,
                                      w, h, cornerRadius);
            // The mask holds coverage alone, drawn in white; the shadow's colour comes in when it
            // is drawn, so one mask serves every colour and theme.
            const auto makeMask = [&] (int radius) {
                juce::Image mask (juce::Image::SingleChannel, key.maskWidth, key.maskHeight, true,
                                  juce::SoftwareImageType());
                juce::Graphics mg (mask);
                juce::DropShadow (juce::Colours::white, radius, {}).drawForPath (mg, path);
                return mask;
            };
            it = cache->masks.emplace (key, std::make_pair (makeMask (5), makeMask (11))).first;
        }
        // The images are reference-counted, so these copies stay valid after the lock is released,
        // even if another call empties the cache.
        small = it->second.first;
        wide = it->second.second;
    }

    // Only the part of the masks near the clip is handed to the renderer, which would otherwise clip
    // every row over the masks' full width. The part keeps a margin of whole mask pixels around the
    // clip, so that the scaled picture samples the same neighbours and its own edges fall outside the
    // clip: what lands inside the clip is unchanged.
    const int px = (int) std::floor (x) - 16, py = (int) std::floor (y) - 16;
    constexpr int margin = 4;
    // From here on areas are in mask coordinates; adding px and py leads back to the drawing's.
    // Both masks have the same size, so one intersection serves both.
    const auto part = g.getClipBounds().expanded (margin).translated (-px, -py).getIntersection (small.getBounds());
    if (part.isEmpty())
        return;

    const auto drawPart = [&] (juce::Rectangle<int> area) {
        const auto s = area == small.getBounds() ? small : small.getClippedImage (area);
        const auto l = area == wide.getBounds() ? wide : wide.getClippedImage (area);
        g.setColour (colour.withAlpha ((juce::uint8) 0x80));
        // The last argument makes JUCE use the image as a stencil for the current colour.
        g.drawImageAt (s, px + area.getX(), py + area.getY(), true);
        g.setColour (colour.withAlpha ((juce::uint8) 0x2E));
        g.drawImageAt (l, px + area.getX(), py + area.getY(), true);
    };

    // Unscaled, the renderer works each pixel out alone, so a clip of pieces far apart (a box's
    // border with its inside cut out) is drawn in bands of rows, each by the runs of mask columns
    // that the clip touches. Scaled, its sampling of a row depends on the clip's whole span: there
    // the part is drawn whole.
    constexpr int columnWidth = 32, bandHeight = 16;
    if (part.getWidth() <= 2 * columnWidth || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawPart (part);
        return;
    }
    for (int y0 = part.getY(); y0 < part.getBottom(); y0 += bandHeight)
    {
        const int rows = std::min (bandHeight, part.getBottom() - y0);
        // Tests one column of the current band, cut off at the part's right edge.
        const auto touched = [&] (int x0) {
            return g.clipRegionIntersects ({ px + x0, py + y0, std::min (columnWidth, part.getRight() - x0), rows });
        };
        for (int x0 = part.getX(); x0 < part.getRight();)
        {
            if (! touched (x0))
            {
                x0 += columnWidth;
                continue;
            }
            // Joins neighbouring touched columns into one draw. In a part 100 px wide whose clip
            // touches the columns at 32 and 64 only, one piece from 32 to 96 is drawn. Pieces must
            // not overlap: the shadow is translucent and would be darker where it is drawn twice.
            int x1 = x0 + columnWidth;
            while (x1 < part.getRight() && touched (x1))
                x1 += columnWidth;
            x1 = std::min (x1, part.getRight());
            drawPart ({ x0, y0, x1 - x0, rows });
            x0 = x1;
        }
    }
}

int shadowMaskCacheSize()
{
    auto* cache = ShadowCache::getInstance();
    const std::lock_guard<std::mutex> guard (cache->lock);
    // Counts entries, each a pair of masks.
    return (int) cache->masks.size();
}

//==============================================================================
const CachedGlyphLayout& getCachedGlyphLayout (const juce::Font& font, const juce::String& text)
{
    // The reference stays valid while other layouts are added, since unordered_map does not move
    // its elements, but not past a call that empties the cache. Use it before asking for many
    // more.
    auto& layouts = GlyphCache::getInstance()->layouts;
    const auto key = layoutKey (font, text);
    if (auto it = layouts.find (key); it != layouts.end())
        return it->second;

    if (layouts.size() > maxGlyphEntries)
        layouts.clear();

    CachedGlyphLayout layout;
    // Laid out at the origin, so one layout can be drawn anywhere through a transform. The width
    // below includes white space.
    layout.glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    layout.width = layout.glyphs.getBoundingBox (0, -1, true).getWidth();
    return layouts.emplace (key, std::move (layout)).first->second;
}

int glyphLayoutCacheSize() { return (int) GlyphCache::getInstance()->layouts.size(); }

// Returns null, leaving placement untouched, for an empty box, an empty text or a font whose "H"
// has no outline. The font is changed for the caller when the text had to shrink.
const CachedGlyphLayout* fitTextToBox (const juce::String& text, juce::Point<int> origin, juce::Point<int> size,
                                       juce::Font& font, juce::AffineTransform& placement)
{
    if (size.x < 1 || size.y < 1 || text.isEmpty())
        return nullptr;

    const auto* layout = &getCachedGlyphLayout (font, text);
    if (layout->width > (float) size.x && layout->width > 0.0f)
    {
        // Text 80 px wide in a box of 60 goes from height 10 to 7.5. The height stops at 6.5, and
        // text still too wide then sticks out equally on both sides. The layout is fetched anew,
        // because its width belongs to the new height.
        font = font.withHeight (std::max (6.5f, font.getHeight() * (float) size.x / layout->width));
        layout = &getCachedGlyphLayout (font, text);
    }

    auto* cache = GlyphCache::getInstance();
    const auto* face = font.getTypefacePtr().get();
    float capHeight = 0.0f;
    for (int i = 0; i < cache->capHeightCount; ++i)
    {
        const auto& record = cache->capHeights[(size_t) i];
        if (record.typeface == face && std::abs (record.height - font.getHeight()) <= 0.01f && record.capHeight > 0.0f)
        {
            capHeight = record.capHeight;
            break;
        }
    }
    if (capHeight <= 0.0f)
    {
        // The "H" stands flat on the baseline, so its outline's height is the cap height. A height
        // of 0 is not recorded.
        juce::GlyphArrangement probe;
        probe.addLineOfText (font, "H", 0.0f, 0.0f);
        juce::Path outline;
        probe.createPath (outline);
        capHeight = outline.getBounds().getHeight();
        if (capHeight <= 0.0f)
            return nullptr;
        // Once ten records exist, the last one is overwritten and the first nine stay.
        auto& record = cache->capHeights[(size_t) std::min (cache->capHeightCount, 9)];
        record = { face, font.getTypefacePtr(), font.getHeight(), capHeight };
        cache->capHeightCount = std::min (cache->capHeightCount + 1, 10);
    }

    // Centres the capitals, not the whole line: in a box 20 px high with a cap height of 6 the
    // baseline is at 13 and capitals fill 7..13. Captions with descenders therefore keep the same
    // baseline.
    placement = juce::AffineTransform::translation ((float) origin.x + (float) size.x / 2.0f - layout->width / 2.0f,
                                                     (float) origin.y + (float) size.y / 2.0f + capHeight / 2.0f);
    return layout;
}

void drawHaloText (juce::Graphics& g, const juce::String& text, juce::Point<int> origin, juce::Point<int> size,
                   juce::Font font, juce::Colour haloColour, juce::Colour textColour)
{
    juce::AffineTransform placement;
    const auto* layout = fitTextToBox (text, origin, size, font, placement);
    if (layout == nullptr)
        return;

    auto c = haloColour;
    double keep = 0.89285713;
    if (currentThemeIndex.load (std::memory_order_relaxed) == themeVivid)
    {
        c = c.withMultipliedSaturation (1.4f);
        keep = 0.8333333;
    }
    // Moves a channel towards white, further in the vivid theme: 143 becomes 255 - 112 *
    // 0.89285713 = 155. The halo colour's own alpha is dropped for 0x38.
    const auto lift = [keep] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - (double) v) * keep); };
    const juce::Colour halo (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), (juce::uint8) 0x38);

    g.setColour (halo);
    // Four faint copies, each 1 px off, form the halo; the text must come last to lie on top.
    for (const auto offset : { juce::Point<float> (0, -1), juce::Point<float> (0, 1), juce::Point<float> (-1, 0),
                               juce::Point<float> (1, 0) })
        layout->glyphs.draw (g, placement.translated (offset));
    g.setColour (textColour);
    layout->glyphs.draw (g, placement);
}

// Gives one width that holds the widest label: 40.2 px gives 41 + 14 = 55. Null and empty labels
// are skipped, so a list of nothing else gives 14. The glyph cache is not used here.
int measurePillWidth (const char* const* labels, int count)
{
    jassert (count >= 1);
    const auto font = uiFont (false, 9.5f);
    float widest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        if (labels[i] == nullptr || labels[i][0] == 0)
            continue;
        juce::GlyphArrangement ga;
        ga.addLineOfText (font, juce::String::fromUTF8 (labels[i]), 0.0f, 0.0f);
        widest = std::max (widest, ga.getBoundingBox (0, -1, true).getWidth());
    }
    return (int) std::ceil (widest) + 14;
}
