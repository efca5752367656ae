/*
 * Turns design colours into those of the active theme and holds the palettes that currentPalette()
 * returns. themedColour() is the way in: it greys near-whites, returns early for Vivid and Mono,
 * then looks for an exact match in a sorted table and otherwise applies the theme's own rule. The
 * Ink, Minimal and Patina rules share one remap in OKLab with different arguments. Threads share
 * only the atomic theme index and constant tables; the memoised shifts keep their caches per
 * thread, so no locks are needed.
 */
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr ThemePalette makePalette (std::array<juce::uint32, numPaletteSlots> slots)
{
    ThemePalette p;
    p.slots = slots;
    p.subtlePopupLift = false;
    return p;
}
} // namespace

// Rows follow ThemeId and the values in a row follow PaletteSlot. A row with too few values still
// compiles: std::array fills the rest with 0, which is transparent black.
const std::array<ThemePalette, numThemes> themePalettes {
    // Vivid
    makePalette ({ 0xFF030304, 0xFF07080B, 0xFF0C0E13, 0xFF2A2D36, 0xFFF8B500, 0xFF6E8CA8, 0xFFC2793C, 0xFF4E9A8E,
                   0xFFD05A6E, 0xFFF8B500, 0xFF6E8CA8, 0xFFF8B500, 0xFFD05A6E, 0xFFF3F3F2, 0xFF5E626B }),
    // Mono
    makePalette ({ 0xFF000000, 0xFF090909, 0xFF151515, 0xFF505050, 0xFFE8E8E8, 0xFFCFCFCF, 0xFFD8D8D8, 0xFFC8C8C8,
                   0xFFF0F0F0, 0xFFF2F2F2, 0xFFB8B8B8, 0xFFD8D8D8, 0xFFFFFFFF, 0xFFF6F6F6, 0xFFA8A8A8 }),
    // Duo
    makePalette ({ 0xFF030304, 0xFF07080B, 0xFF0C0E13, 0xFF2A2D36, 0xFF74AEE6, 0xFF4C8ED8, 0xFFE8862E, 0xFF74AEE6,
                   0xFFE8862E, 0xFFE8862E, 0xFF4C8ED8, 0xFFE8862E, 0xFFE8862E, 0xFFF3F3F2, 0xFF5E626B }),
    // Ink
    makePalette ({ 0xFF040403, 0xFF0A0908, 0xFF12100E, 0xFF2C2A26, 0xFFD8C24A, 0xFF888888, 0xFFB46764, 0xFF37B2B4,
                   0xFFC86A6A, 0xFF00B7FB, 0xFF37B2B4, 0xFFB46764, 0xFFD46F6B, 0xFFF3F3F2, 0xFF625F5A }),
    // Minimal
    makePalette ({ 0xFF030304, 0xFF08080A, 0xFF0E0E11, 0xFF2A2A2E, 0xFFB3B55E, 0xFF7B7B7B, 0xFF8F8F8F, 0xFF36A8A2,
                   0xFFC46A5C, 0xFF36A8A2, 0xFF7B7B7B, 0xFF8F8F8F, 0xFF3B81B8, 0xFFF3F3F2, 0xFF5F5F63 }),
    // Patina
    makePalette ({ 0xFF050403, 0xFF0B0A08, 0xFF11100C, 0xFF2C2820, 0xFFD7C074, 0xFF7C87C7, 0xFFC3826D, 0xFF75D1D3,
                   0xFFC3826D, 0xFF75D1D3, 0xFF75D1D3, 0xFFC3826D, 0xFF3F6A4F, 0xFFF2F0EA, 0xFF6A645A }),
};

const std::array<const char*, numThemes> themeNames { "Vivid", "Mono", "Duo", "Ink", "Minimal", "Patina" };

// Relaxed access is enough, as the index guards no other data: the palettes and tables it selects
// are constant.
std::atomic<int> currentThemeIndex { 0 };

const ThemePalette& currentPalette() noexcept
{
    const auto t = currentThemeIndex.load (std::memory_order_relaxed);
    return themePalettes[(size_t) ((t >= 0 && t < numThemes) ? t : 0)];
}

namespace
{
//==============================================================================
// Exact-match table: design colours (opaque) that the table themes map to fixed colours.
constexpr std::int64_t rule = -1; // not in that theme's table: the theme's rule applies
constexpr std::int64_t kept = -2; // returned unchanged

// Cells hold RRGGBB without alpha. They are signed 64-bit so that the negative markers can't equal
// a colour. Vivid and Mono need no column because themedColour() returns before the lookup for
// them.
struct ExactEntry
{
    juce::uint32 key;
    std::int64_t duo, ink, minimal, patina;
};

// Sorted by key for the binary search.
constexpr ExactEntry exactTable[] {
    { 0xFF06CAE7, 0x4694B4, 0x458EB4, 0x3B81B8, 0x5DA9D6 },
    { 0xFF07080B, rule, rule, rule, 0x050504 },
    { 0xFF0D7DB5, rule, 0x456B85, rule, 0x767BB8 },
    { 0xFF14161C, rule, rule, rule, 0x14110F },
    { 0xFF14CE96, rule, 0x5D947B, rule, 0x6FA98A },
    { 0xFF1AA8C8, rule, rule, 0x68A1B3, rule },
    { 0xFF1CB8BA, rule, 0x498687, rule, 0x6DBCB9 },
    { 0xFF1EA39C, rule, 0x3A7773, rule, 0x29706D },
    { 0xFF202228, rule, rule, rule, 0x1E1B18 },
    { 0xFF22B8B0, rule, rule, rule, 0x3B908A },
    { 0xFF3AC878, rule, 0x51976A, rule, rule },
    { 0xFF4565E8, rule, rule, 0x64739B, 0x4A5C8B },
    { 0xFF49B6F0, rule, 0x558DAE, rule, rule },
    { 0xFF5CEBFF, rule, rule, 0xA2E1EB, rule },
    { 0xFF6CCC56, 0xB0A696, 0x65A07A, 0x36A8A2, 0x9CD1AF },
    { 0xFF6E8CA8, rule, 0x888888, rule, 0x8A8377 },
    { 0xFF6EDBA4, rule, 0x71AB8B, rule, 0x47928D },
    { 0xFF7752FF, 0x386CA0, 0x766491, 0x5D589F, 0x9181BE },
    { 0xFF8C9AA8, rule, 0x747474, rule, 0x9A9384 },
    { 0xFF9AD119, rule, rule, rule, 0x869C61 },
    { 0xFFB01A87, rule, 0x854F70, rule, 0xB07E9E },
    { 0xFFB71D16, rule, kept, kept, kept },
    { 0xFFBA4F4F, rule, 0x7C504E, rule, 0xB77C5F },
    { 0xFFBDB995, rule, 0x95937F, rule, rule },
    { 0xFFC6D42B, rule, 0x979E66, rule, 0xC0B77A },
    { 0xFFC84FC8, rule, rule, rule, 0xA6729B },
    { 0xFFC9C4A9, rule, 0xC1BCA1, rule, rule },
    { 0xFFD6281F, rule, 0x8D3229, kept, 0x934C41 },
    { 0xFFD87830, rule, 0x99623E, rule, 0xAF7B4F },
    { 0xFFDABD02, 0xEFB694, 0xA58C50, 0xB3B55E, 0xA69D65 },
    { 0xFFDD3B2A, rule, 0x893E33, kept, 0xA4564B },
    { 0xFFE0402E, rule, kept, kept, kept },
    { 0xFFE0DC55, rule, 0xB5B36D, rule, 0xA7975A },
    { 0xFFE6CE34, rule, 0xB2A662, rule, 0xCDB670 },
    { 0xFFE6D98C, rule, 0xB9B287, rule, rule },
    { 0xFFEE2255, rule, kept, kept, kept },
    { 0xFFF064B1, 0xFFD7CB, 0x955C58, 0xD9B88A, 0xD0939E },
    { 0xFFFF2266, rule, rule, 0xB27E84, rule },
    { 0xFFFFA630, rule, rule, rule, 0xD7AB66 },
};

constexpr bool tableIsSorted()
{
    for (size_t i = 1; i < std::size (exactTable); ++i)
        if (exactTable[i - 1].key >= exactTable[i].key)
            return false;
    return true;
}
static_assert (tableIsSorted(), "the exact-match table must be sorted by key");

const ExactEntry* findExact (juce::uint32 opaqueKey) noexcept
{
    const auto* begin = std::begin (exactTable);
    const auto* end = std::end (exactTable);
    // lower_bound gives the first key not below the one sought, so a miss lands on a neighbour or
    // the end and needs the test that follows: 0xFF07080C stops at 0xFF0D7DB5 and yields null.
    const auto* it = std::lower_bound (begin, end, opaqueKey,
                                       [] (const ExactEntry& e, juce::uint32 k) { return e.key < k; });
    return (it != end && it->key == opaqueKey) ? it : nullptr;
}

//==============================================================================
struct Hsb
{
    float h = 0.0f, s = 0.0f, v = 0.0f; // h in [0, 1), s and v in [0, 1]
    int maxChannel = 0;
};

// The brightest channel picks the base sixth of the colour circle (0, 2 or 4) and the other two
// give the offset. For 0x6E8CA8, the channels 110, 140 and 168 give s = 58 / 168 = 0.345 and h =
// (4 - 30 / 58) / 6 = 0.58. Black and greys return early, before a division by zero.
Hsb toHsb (juce::uint8 r, juce::uint8 g, juce::uint8 b) noexcept
{
    const int mx = std::max ({ (int) r, (int) g, (int) b });
    const int mn = std::min ({ (int) r, (int) g, (int) b });
    Hsb out;
    out.maxChannel = mx;
    out.v = (float) mx / 255.0f;
    if (mx == 0)
        return out;
    const int delta = mx - mn;
    out.s = (float) delta / (float) mx;
    if (delta == 0)
        return out;

    float h;
    if (mx == r)
        h = (float) (g - b) / (float) delta;
    else if (mx == g)
        h = 2.0f + (float) (b - r) / (float) delta;
    else
        h = 4.0f + (float) (r - g) / (float) delta;
    h /= 6.0f;
    // Negative when red leads and blue exceeds green: (255, 0, 128) gives -0.084, which wraps to
    // 0.916.
    if (h < 0.0f)
        h += 1.0f;
    if (h >= 1.0f)
        h -= 1.0f;
    out.h = h;
    return out;
}

juce::uint8 toByte (float unit) noexcept
{
    return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (unit * 255.0f));
}

juce::Colour fromHsb (float h, float s, float v, juce::uint8 alpha) noexcept
{
    h = h - std::floor (h);
    s = juce::jlimit (0.0f, 1.0f, s);
    v = juce::jlimit (0.0f, 1.0f, v);
    if (s <= 0.0f)
        return juce::Colour (toByte (v), toByte (v), toByte (v), alpha);

    const float h6 = h * 6.0f;
    // A tiny negative hue can round up to exactly 1 in the wrap above; the clamp then gives sector
    // 5 with f = 1, the same red as hue 0.
    const int sector = juce::jlimit (0, 5, (int) std::floor (h6));
    const float f = h6 - (float) sector;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    float r = v, g = t, b = p;
    switch (sector)
    {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
    return juce::Colour (toByte (r), toByte (g), toByte (b), alpha);
}

//==============================================================================
juce::Colour duoRule (juce::Colour c) noexcept
{
    // Nearly grey colours pass unchanged; others keep their brightness and move to one of two
    // hues, orange (0.078) or blue (0.59). 0x6E8CA8 has h = 0.58 and s = 0.345, so it takes the
    // blue with s = 0.3625 and becomes (107, 135, 168).
    const auto hsb = toHsb (c.getRed(), c.getGreen(), c.getBlue());
    if (hsb.maxChannel == 0 || hsb.s < 0.14f)
        return c;
    const float hue = (hsb.h < 0.25f || hsb.h > 0.861f) ? 0.078f : 0.59f;
    return fromHsb (hue, std::min (1.0f, hsb.s * 1.05f), hsb.v, c.getAlpha());
}

// Only the brightest channel counts, so pure red and pure blue give the same grey. The power curve
// darkens mid tones and 0.94 limits the top: 128 becomes 111 and 255 becomes 240.
juce::Colour monoGrey (juce::Colour c) noexcept
{
    const int v = std::max ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
    int grey = 0;
    if (v > 0)
        grey = juce::jlimit (0, 255, (int) std::lround (255.0 * 0.94 * std::pow ((double) v / 255.0, 1.12)));
    return juce::Colour ((juce::uint8) grey, (juce::uint8) grey, (juce::uint8) grey, c.getAlpha());
}

// Greys that fail this test keep their exact value in themedColour(): (100, 100, 95) has a spread
// of 5% and fails, (100, 100, 90) passes.
bool isSaturatedEnough (juce::Colour c) noexcept
{
    const int mx = std::max ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
    if (mx == 0)
        return false;
    const int mn = std::min ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
    // S < 0.06 <=> (mx - mn) < 0.06 * mx
    return (float) (mx - mn) / (float) mx >= 0.06f;
}

//==============================================================================
// OKLab
double srgbToLinear (double x) noexcept
{
    return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
}

double linearToSrgb (double x) noexcept
{
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow (x, 1.0 / 2.4) - 0.055;
}

void labToLinear (double L, double a, double b, double& r, double& g, double& bl) noexcept
{
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    r = +4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

//==============================================================================
struct ShiftCache
{
    struct Entry
    {
        juce::uint32 input = 0, result = 0;
        // Needed because input 0 is a real colour, transparent black, and would otherwise match an
        // empty slot.
        bool valid = false;
    };
    std::array<Entry, 512> entries {};
};

// Compute must depend on the colour alone, because the ARGB value is the whole cache key. Each
// colour has one slot, and a collision overwrites it.
template <typename Compute>
juce::Colour memoised (ShiftCache& cache, juce::Colour c, Compute&& compute) noexcept
{
    const juce::uint32 argb = c.getARGB();
    // The top 9 bits of the 32-bit product give 0 to 511, one for each entry; change the shift
    // together with the array size.
    const auto slot = (size_t) ((juce::uint32) (argb * 0x9E3779B1u) >> 23);
    auto& e = cache.entries[slot];
    if (e.valid && e.input == argb)
        return juce::Colour (e.result);
    const auto result = compute (c);
    e.input = argb;
    e.result = result.getARGB();
    e.valid = true;
    return result;
}
} // namespace

// Splits on lightness. Above 0.45, L moves and chroma is scaled and capped; at or below it, L
// stays and, if H is 0 or more, a faint tint of hue H replaces the colour's own hue. The result is
// then pulled into the sRGB gamut.
juce::Colour oklabRemap (juce::Colour c, float P, float K, float M, float Cmax, float H, float D) noexcept
{
    const double r = srgbToLinear (c.getRed() / 255.0);
    const double g = srgbToLinear (c.getGreen() / 255.0);
    const double b = srgbToLinear (c.getBlue() / 255.0);

    const double l = std::cbrt (0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt (0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt (0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);

    double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;

    if (L > 0.45)
    {
        // A D other than zero replaces the scaling about P instead of adding to it. With D =
        // -0.12, L goes from 0.80 to 0.68; with D = 0, P = 0.6 and K = 0.85 it goes to 0.77.
        if (std::abs (D) > 1e-6f)
            L = juce::jlimit (0.30, 0.92, L + (double) D);
        else
            L = (L - P) * K + P;

        A *= M;
        B *= M;
        const double C = std::sqrt (A * A + B * B);
        if (C > Cmax)
        {
            const double scale = C > 0.0 ? (double) Cmax / C : 0.0;
            A *= scale;
            B *= scale;
        }
    }
    else if (H >= 0.0f)
    {
        const double C = std::sqrt (A * A + B * B);
        // Capping at the old chroma keeps neutral greys neutral; at L = 0.3 the tint's chroma is
        // at most 0.01.
        const double c2 = std::min (0.02 * L + 0.004, C);
        const double rad = (double) H * juce::MathConstants<double>::pi / 180.0;
        A = c2 * std::cos (rad);
        B = c2 * std::sin (rad);
    }

    double lr = 0.0, lg = 0.0, lb = 0.0;
    // Lowers chroma by 6% a round at constant lightness and hue until the three channels fit
    // within a tolerance of 0.002. If 40 conversions are not enough, encode clamps the last one.
    for (int conversion = 1; conversion <= 40; ++conversion)
    {
        labToLinear (L, A, B, lr, lg, lb);
        const auto inside = [] (double x) { return x >= -0.002 && x <= 1.002; };
        if (inside (lr) && inside (lg) && inside (lb))
            break;
        A *= 0.94;
        B *= 0.94;
    }

    const auto encode = [] (double x) {
        const double e = juce::jlimit (0.0, 1.0, linearToSrgb (juce::jlimit (0.0, 1.0, x)));
        return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (e * 255.0));
    };
    return juce::Colour (encode (lr), encode (lg), encode (lb), c.getAlpha());
}

juce::Colour inkShift (juce::Colour c) noexcept
{
    // Each shift function has its own cache: with a shared one, a colour stored for one theme
    // would be returned for another. thread_local keeps painting threads from racing on the
    // entries.
    thread_local ShiftCache cache;
    return memoised (cache, c, [] (juce::Colour x) { return oklabRemap (x, 0.72f, 0.75f, 0.6f, 0.094f, 70.0f, -0.12f); });
}

juce::Colour minimalShift (juce::Colour c) noexcept
{
    thread_local ShiftCache cache;
    // A chroma cap of 0 turns colours with L above 0.45 into neutral greys, and the negative H
    // leaves darker ones with their own hue.
    return memoised (cache, c, [] (juce::Colour x) { return oklabRemap (x, 0.6f, 0.85f, 1.0f, 0.0f, -1.0f, 0.0f); });
}

juce::Colour patinaShift (juce::Colour c) noexcept
{
    thread_local ShiftCache cache;
    return memoised (cache, c, [] (juce::Colour x) {
        auto r = oklabRemap (x, 0.6f, 0.85f, 1.0f, 0.1f, 45.0f, 0.0f);
        const auto hsb = toHsb (r.getRed(), r.getGreen(), r.getBlue());
        // Faint blues and violets left by the remap become warm greys of the same brightness, with
        // red above green above blue: a brightest channel of 200 at s = 0.1 gives (200, 192, 180).
        if (hsb.maxChannel > 0 && hsb.s > 0.0f && hsb.s < 0.12f && hsb.h > 0.5f && hsb.h < 0.86f)
        {
            const double v = (double) hsb.maxChannel;
            const double s = (double) hsb.s;
            r = juce::Colour ((juce::uint8) std::lround (v), (juce::uint8) std::lround (v * (1.0 - 0.4 * s)),
                              (juce::uint8) std::lround (v * (1.0 - s)), r.getAlpha());
        }
        return r;
    });
}

juce::Colour patinaLift (juce::Colour t, float alpha) noexcept
{
    const auto hsb = toHsb (t.getRed(), t.getGreen(), t.getBlue());
    const juce::uint8 a = alpha <= 0.0f ? 0 : (alpha >= 1.0f ? 255 : (juce::uint8) std::lround (alpha * 255.0f));
    // Hue and saturation stay, so the channels rise in proportion until the cap: a maximum of 112
    // becomes 143, while 214 would pass 255 and stops there.
    const float v = std::min (1.0f, 1.28f * (float) hsb.maxChannel / 255.0f);
    return fromHsb (hsb.h, hsb.s, v, a);
}

// The near-white step comes before the theme test, so it holds in Vivid too, and later steps see
// the grey 0xBA instead. Its one exception compares alpha as well: a translucent 0xF4F4F6 is
// greyed.
juce::Colour themedColour (juce::Colour c) noexcept
{
    // Near-white: everything at 238 or above turns into a soft grey, except the one opaque paper white.
    if (c.getARGB() != 0xFFF4F4F6u && c.getRed() >= 238 && c.getGreen() >= 238 && c.getBlue() >= 238)
        c = juce::Colour ((juce::uint8) 0xBA, (juce::uint8) 0xBA, (juce::uint8) 0xBA, c.getAlpha());

    const int theme = currentThemeIndex.load (std::memory_order_relaxed);
    if (theme <= themeVivid || theme >= numThemes)
        return c;
    if (theme == themeMono)
        return monoGrey (c);

    // Forcing the alpha to opaque lets translucent colours find their entry; the input's alpha
    // goes back on the result. In Duo, 0x806CCC56 matches 0xFF6CCC56 and becomes 0x80B0A696.
    if (const auto* e = findExact (c.getARGB() | 0xFF000000u))
    {
        const std::int64_t cell = theme == themeDuo ? e->duo : theme == themeInk ? e->ink
                                : theme == themeMinimal ? e->minimal : e->patina;
        if (cell == kept)
            return c;
        if (cell != rule)
        {
            const juce::Colour table ((juce::uint32) cell | 0xFF000000u);
            if (theme == themePatina)
                return patinaLift (table, (float) c.getAlpha() / 255.0f);
            return table.withAlpha (c.getAlpha());
        }
    }

    switch (theme)
    {
        case themeDuo: return duoRule (c);
        case themeInk: return isSaturatedEnough (c) ? inkShift (c) : c;
        case themeMinimal: return isSaturatedEnough (c) ? minimalShift (c) : c;
        default: return isSaturatedEnough (c) ? patinaShift (c) : c;
    }
}
