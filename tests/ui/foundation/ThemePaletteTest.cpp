/*
 * Checks how design colours turn into theme colours, and which colours a look and feel takes from
 * each palette. Expected values come from HSB and OKLab arithmetic written out here, so most
 * results are judged without calling the mapping under test. The rows of exactRows drive several
 * tests: the vivid theme must hand the keys back, Mono must grey them, and the four table themes
 * must give the stored cell or fall back to their own rule. Colour lookups mostly go through
 * themed(), which holds a theme for a single call. The palette test instead sets the theme on the
 * look and feel itself.
 */
#include "FoundationTestSupport.h"

#include <cmath>

using kestal::test::ScopedTheme;

namespace
{
juce::uint32 themed (int theme, juce::uint32 argb)
{
    // The scope object has to outlive the lookup below, because themedColour takes no theme
    // argument.
    ScopedTheme scope (theme);
    return themedColour (juce::Colour (argb)).getARGB();
}

// Independent HSB helpers for the expectations.
void hsb (juce::uint32 rgb, double& h, double& s, double& v)
{
    // The masks drop the alpha byte, so callers may pass a full ARGB value. Results are fractions
    // from 0 to 1, hue included.
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const int mx = std::max ({ r, g, b }), mn = std::min ({ r, g, b });
    v = mx / 255.0;
    // Black has no brightest channel to divide by, so its saturation is set to 0.
    s = mx == 0 ? 0.0 : (mx - mn) / (double) mx;
    h = 0.0;
    // Greys leave here with hue 0, which also avoids dividing by a zero channel spread.
    if (mx == mn)
        return;
    const double d = mx - mn;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = 2.0 + (b - r) / d;
    else
        h = 4.0 + (r - g) / d;
    // The sextant position (0 to 6) becomes a fraction of the circle. Reds that lean to blue are
    // negative here: 0xF020A0 gives -128 / 208 / 6 = -0.103 and wraps to 0.897.
    h /= 6.0;
    if (h < 0)
        h += 1.0;
}

// Inverse of hsb(), with the alpha byte supplied separately. The integer part of h * 6 picks the
// sextant and the fraction f blends between its two edges.
juce::uint32 fromHsb (double h, double s, double v, juce::uint32 alpha)
{
    const double i = std::floor (h * 6.0), f = h * 6.0 - i;
    const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    double r, g, b;
    // The modulo lets a hue of exactly 1.0 land in sextant 0 and come out red, like hue 0.
    switch (((int) i) % 6)
    {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
    // Rounds to nearest after clamping, so a channel cannot spill into its neighbour when the
    // bytes are packed.
    const auto byte = [] (double x) { return (juce::uint32) std::lround (std::clamp (x, 0.0, 1.0) * 255.0); };
    return (alpha << 24) | (byte (r) << 16) | (byte (g) << 8) | byte (b);
}

// Scales brightness by 1.28 with hue and saturation fixed, so the channels grow in proportion
// until the brightest reaches 255. For 0x050504, 5 * 1.28 = 6.4 and 4 * 1.28 = 5.12, which gives
// 0x060605.
juce::uint32 expectedPatinaLift (juce::uint32 table, juce::uint32 alpha)
{
    double h, s, v;
    hsb (table, h, s, v);
    return fromHsb (h, s, std::min (1.0, 1.28 * v), alpha);
}

// Duo folds the whole hue circle onto two hues, keeps brightness and alpha, and raises saturation
// by 5 percent, capped at 1.
juce::uint32 expectedDuoRule (juce::uint32 argb)
{
    double h, s, v;
    hsb (argb & 0xFFFFFF, h, s, v);
    // Black and weakly saturated colours pass through untouched; forcing a hue on them would tint
    // the greys.
    if (v == 0.0 || s < 0.14)
        return argb;
    // The warm band wraps around red, hence the "or". 0xF020A0 at 0.897 counts as warm, while
    // 0x44AA22 at 0.292 lies just past the lower limit and turns cool.
    const double hue = (h < 0.25 || h > 0.861) ? 0.078 : 0.59;
    return fromHsb (hue, std::min (1.0, s * 1.05), v, argb >> 24);
}

// Independent OKLab forward transform.
struct Lab
{
    double L, a, b;
};

// Undoes the sRGB transfer curve, mixes the linear channels into three cone responses, takes cube
// roots and mixes again into lightness L and the colour axes a and b. The tests use hypot (a, b)
// as chroma.
Lab toOklab (juce::uint32 rgb)
{
    const auto lin = [] (int c) {
        const double x = c / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    const double r = lin ((rgb >> 16) & 0xFF), g = lin ((rgb >> 8) & 0xFF), b = lin (rgb & 0xFF);
    const double l = std::cbrt (0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt (0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt (0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return { 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
             1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
             0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s };
}

// Markers for cells without a stored colour: "rule" means the theme's general formula applies,
// "kept" that the input comes back unchanged. Being negative, they cannot collide with a 24-bit
// RGB value, which is why the cells are signed.
constexpr long rule = -1, kept = -2;

struct TableRow
{
    // Opaque ARGB. The table test replaces the alpha byte before use, since a match must depend on
    // RGB alone.
    juce::uint32 key;
    // Either 0xRRGGBB without alpha or one of the two markers. The patina cell is stored before
    // its brightness lift, so it is not the final colour.
    long duo, ink, minimal, patina;
};

// The exact-match table as published for the themes.
const TableRow exactRows[] {
    { 0xFF06CAE7, 0x4694B4, 0x458EB4, 0x3B81B8, 0x5DA9D6 }, { 0xFF07080B, rule, rule, rule, 0x050504 },
    { 0xFF0D7DB5, rule, 0x456B85, rule, 0x767BB8 },         { 0xFF14161C, rule, rule, rule, 0x14110F },
    { 0xFF14CE96, rule, 0x5D947B, rule, 0x6FA98A },         { 0xFF1AA8C8, rule, rule, 0x68A1B3, rule },
    { 0xFF1CB8BA, rule, 0x498687, rule, 0x6DBCB9 },         { 0xFF1EA39C, rule, 0x3A7773, rule, 0x29706D },
    { 0xFF202228, rule, rule, rule, 0x1E1B18 },             { 0xFF22B8B0, rule, rule, rule, 0x3B908A },
    { 0xFF3AC878, rule, 0x51976A, rule, rule },             { 0xFF4565E8, rule, rule, 0x64739B, 0x4A5C8B },
    { 0xFF49B6F0, rule, 0x558DAE, rule, rule },             { 0xFF5CEBFF, rule, rule, 0xA2E1EB, rule },
    { 0xFF6CCC56, 0xB0A696, 0x65A07A, 0x36A8A2, 0x9CD1AF }, { 0xFF6E8CA8, rule, 0x888888, rule, 0x8A8377 },
    { 0xFF6EDBA4, rule, 0x71AB8B, rule, 0x47928D },         { 0xFF7752FF, 0x386CA0, 0x766491, 0x5D589F, 0x9181BE },
    { 0xFF8C9AA8, rule, 0x747474, rule, 0x9A9384 },         { 0xFF9AD119, rule, rule, rule, 0x869C61 },
    { 0xFFB01A87, rule, 0x854F70, rule, 0xB07E9E },         { 0xFFB71D16, rule, kept, kept, kept },
    { 0xFFBA4F4F, rule, 0x7C504E, rule, 0xB77C5F },         { 0xFFBDB995, rule, 0x95937F, rule, rule },
    { 0xFFC6D42B, rule, 0x979E66, rule, 0xC0B77A },         { 0xFFC84FC8, rule, rule, rule, 0xA6729B },
    { 0xFFC9C4A9, rule, 0xC1BCA1, rule, rule },             { 0xFFD6281F, rule, 0x8D3229, kept, 0x934C41 },
    { 0xFFD87830, rule, 0x99623E, rule, 0xAF7B4F },         { 0xFFDABD02, 0xEFB694, 0xA58C50, 0xB3B55E, 0xA69D65 },
    { 0xFFDD3B2A, rule, 0x893E33, kept, 0xA4564B },         { 0xFFE0402E, rule, kept, kept, kept },
    { 0xFFE0DC55, rule, 0xB5B36D, rule, 0xA7975A },         { 0xFFE6CE34, rule, 0xB2A662, rule, 0xCDB670 },
    { 0xFFE6D98C, rule, 0xB9B287, rule, rule },             { 0xFFEE2255, rule, kept, kept, kept },
    { 0xFFF064B1, 0xFFD7CB, 0x955C58, 0xD9B88A, 0xD0939E }, { 0xFFFF2266, rule, rule, 0xB27E84, rule },
    { 0xFFFFA630, rule, rule, rule, 0xD7AB66 },
};
} // namespace

// Pins the edges of the near-white rule. All channels at 0xEE are still replaced by 0xBA, while a
// single channel of 0xED is enough to escape. Opaque 0xF4F4F6 is exempt, but the same RGB at alpha
// 0x80 is replaced and keeps its alpha.
TEST (ThemedColour, NearWhiteRuleInEveryTheme)
{
    struct Case
    {
        juce::uint32 in, out;
    };
    const Case vivid[] { { 0xFFFFFFFF, 0xFFBABABA }, { 0xFFF4F4F6, 0xFFF4F4F6 }, { 0x80F4F4F6, 0x80BABABA },
                         { 0xFFEEEEEE, 0xFFBABABA }, { 0xFFEDFFFF, 0xFFEDFFFF } };
    for (const auto& c : vivid)
        EXPECT_EQ (themed (themeVivid, c.in), c.out) << std::hex << c.in;

    // The near-white rule runs before every theme's own mapping: pure white reaches Mono as 0xBA.
    EXPECT_EQ (themed (themeMono, 0xFFFFFFFF), 0xFFA8A8A8u);
    // Starts after Mono, the one theme that changes the replacement grey again. 0xBABABA has no
    // saturation, so the remaining themes let it through.
    for (int theme = themeDuo; theme < numThemes; ++theme)
        EXPECT_EQ (themed (theme, 0xFFFFFFFF), 0xFFBABABAu) << theme;
}

TEST (ThemedColour, VividAndOutOfRangeThemesKeepDesignColours)
{
    // Index 0 is the vivid theme; the others lie outside the six palettes and must behave like it
    // instead of failing. No key in the table is near white, so that rule does not interfere.
    for (const int theme : { 0, 6, -1, 42 })
        for (const auto& row : exactRows)
            EXPECT_EQ (themed (theme, row.key), row.key) << theme << " " << std::hex << row.key;
}

// Mono looks only at the brightest channel: grey = 255 * 0.94 * (max / 255) ^ 1.12. For 0xF8B500
// the maximum is 248, which gives 232.3 and so 0xE8; black stays black and alpha is kept.
TEST (ThemedColour, MonoTurnsEveryColourGrey)
{
    EXPECT_EQ (themed (themeMono, 0xFFF8B500), 0xFFE8E8E8u);
    EXPECT_EQ (themed (themeMono, 0xFF000000), 0xFF000000u);
    EXPECT_EQ (themed (themeMono, 0x40F8B500), 0x40E8E8E8u);
    for (const auto& row : exactRows)
    {
        const int v = std::max ({ (row.key >> 16) & 0xFF, (row.key >> 8) & 0xFF, row.key & 0xFF });
        const auto grey = (juce::uint32) std::lround (255.0 * 0.94 * std::pow (v / 255.0, 1.12));
        EXPECT_EQ (themed (themeMono, row.key), 0xFF000000u | (grey << 16) | (grey << 8) | grey) << std::hex << row.key;
    }
}

// Runs every row through the four table themes at two alphas, which shows that the match ignores
// alpha and that the result carries it over.
TEST (ThemedColour, ExactTableForEveryTableTheme)
{
    for (const auto& row : exactRows)
    {
        for (const juce::uint32 alpha : { 0xFFu, 0x80u })
        {
            const auto in = (row.key & 0xFFFFFF) | (alpha << 24);
            const struct
            {
                int theme;
                long cell;
            } cells[] { { themeDuo, row.duo }, { themeInk, row.ink }, { themeMinimal, row.minimal }, { themePatina, row.patina } };

            // A cell is read in one of four ways: unchanged input, the theme's rule, a lifted
            // Patina value, or the stored RGB under the input's alpha. The markers must be tested
            // first, because casting them to unsigned would yield a bogus colour.
            for (const auto& cell : cells)
            {
                const auto got = themed (cell.theme, in);
                SCOPED_TRACE (testing::Message() << "theme " << cell.theme << " colour " << std::hex << in);
                if (cell.cell == kept)
                    EXPECT_EQ (got, in);
                else if (cell.cell == rule)
                {
                    juce::uint32 byRule = 0;
                    // Duo is compared with the formula written out above. The other three call the
                    // shift functions directly, so these cells prove that the lookup falls through
                    // to the right one; OklabShiftRules checks what those functions compute.
                    switch (cell.theme)
                    {
                        case themeDuo: byRule = expectedDuoRule (in); break;
                        case themeInk: byRule = inkShift (juce::Colour (in)).getARGB(); break;
                        case themeMinimal: byRule = minimalShift (juce::Colour (in)).getARGB(); break;
                        default: byRule = patinaShift (juce::Colour (in)).getARGB(); break;
                    }
                    EXPECT_EQ (got, byRule);
                }
                else if (cell.theme == themePatina)
                    EXPECT_EQ (got, expectedPatinaLift ((juce::uint32) cell.cell, alpha));
                else
                    EXPECT_EQ (got, (alpha << 24) | (juce::uint32) cell.cell);
            }
        }
    }
}

TEST (ThemedColour, DuoRuleEdges)
{
    // A table hit in Duo: the stored RGB is returned with the input's alpha.
    EXPECT_EQ (themed (themeDuo, 0x8006CAE7), 0x804694B4u);
    EXPECT_EQ (themed (themeDuo, 0xFF808080), 0xFF808080u);
    EXPECT_EQ (themed (themeDuo, 0xFFC8AEAE), 0xFFC8AEAEu); // S = 26 / 200 = 0.13
    EXPECT_EQ (themed (themeDuo, 0xFF000000), 0xFF000000u);
    // Warm and cool colours go to the two hues.
    for (const juce::uint32 c : { 0xFFFF0000u, 0xFF20C040u, 0xFF3050F0u, 0xFFF020A0u, 0x7F44AA22u })
        EXPECT_EQ (themed (themeDuo, c), expectedDuoRule (c)) << std::hex << c;
}

TEST (ThemedColour, PatinaTableColoursAreLifted)
{
    // 0x050504 lifted by 1.28 in brightness, not returned as stored.
    EXPECT_EQ (themed (themePatina, 0xFF07080B), 0xFF060605u);
    // The second argument is an opacity from 0 to 1; values above 1 must saturate at 255 instead
    // of wrapping.
    EXPECT_EQ (patinaLift (juce::Colour (0xFF5DA9D6), 0.0f).getAlpha(), 0);
    EXPECT_EQ (patinaLift (juce::Colour (0xFF5DA9D6), 2.0f).getAlpha(), 255);
}

// Checks the shift functions by their effect in OKLab rather than by exact colours. The tolerances
// leave room for rounding to 8-bit channels.
TEST (ThemedColour, OklabShiftRules)
{
    // Low saturation passes unchanged in the OKLab themes.
    for (int theme : { themeInk, themeMinimal, themePatina })
        EXPECT_EQ (themed (theme, 0xFF80807C), 0xFF80807Cu) << theme; // S = 0.03

    // Minimal: light saturated colours lose all chroma.
    for (const juce::uint32 c : { 0xFFFF8000u, 0xFF30C0F0u, 0xFFA0E040u })
    {
        const auto out = juce::Colour (themed (themeMinimal, c));
        EXPECT_NEAR (out.getRed(), out.getGreen(), 1) << std::hex << c;
        EXPECT_NEAR (out.getGreen(), out.getBlue(), 1) << std::hex << c;
        const auto in = toOklab (c), o = toOklab (out.getARGB());
        // Lightness is pulled towards 0.6 by 15 percent, so an L of 0.80 would come out as 0.77.
        EXPECT_NEAR (o.L, (in.L - 0.6) * 0.85 + 0.6, 0.01);
    }
    // Minimal keeps dark colours.
    EXPECT_EQ (themed (themeMinimal, 0xFF401010), 0xFF401010u);

    // Ink: light colours darker by 0.12 in L with chroma capped at 0.094; dark colours keep L and
    // get at most 0.02 L + 0.004 chroma.
    for (const juce::uint32 c : { 0xFFFF8000u, 0xFF30C0F0u, 0xFF9060E0u })
    {
        const auto in = toOklab (c), o = toOklab (themed (themeInk, c));
        // The clamp keeps darkened colours from falling below L 0.30, however close to that they
        // start.
        EXPECT_NEAR (o.L, std::clamp (in.L - 0.12, 0.30, 0.92), 0.01) << std::hex << c;
        EXPECT_LE (std::hypot (o.a, o.b), 0.094 + 0.01) << std::hex << c;
    }
    for (const juce::uint32 c : { 0xFF401010u, 0xFF103050u })
    {
        const auto in = toOklab (c), o = toOklab (themed (themeInk, c));
        EXPECT_NEAR (o.L, in.L, 0.01) << std::hex << c;
        // The cap shrinks with lightness: at L = 0.25 it is 0.02 * 0.25 + 0.004 = 0.009,
        // practically grey. The extra 0.01 is tolerance.
        EXPECT_LE (std::hypot (o.a, o.b), 0.02 * in.L + 0.004 + 0.01) << std::hex << c;
    }

    // Patina: cool near-greys come out warm (R >= G >= B).
    for (const juce::uint32 c : { 0xFFA0A4AEu, 0xFF74777Eu })
    {
        const auto out = juce::Colour (themed (themePatina, c));
        EXPECT_GE (out.getRed(), out.getGreen()) << std::hex << c;
        EXPECT_GE (out.getGreen(), out.getBlue()) << std::hex << c;
    }

    // The memo returns the same result on repeated calls, alpha kept.
    EXPECT_EQ (inkShift (juce::Colour (0x80FF8000)).getARGB(), inkShift (juce::Colour (0x80FF8000)).getARGB());
    EXPECT_EQ (inkShift (juce::Colour (0x80FF8000)).getAlpha(), 0x80);
}

// Looks up an Ink colour on a second thread and expects the value the test thread computes for
// itself.
TEST (ThemedColour, MemoIsPerThread)
{
    juce::uint32 onWorker = 0;
    std::thread worker ([&] {
        ScopedTheme scope (themeInk);
        onWorker = themedColour (juce::Colour (0xFF30C0F0)).getARGB();
    });
    // Joining first makes the plain variable readable here, and keeps the captured reference valid
    // while the worker runs.
    worker.join();
    EXPECT_EQ (onWorker, inkShift (juce::Colour (0xFF30C0F0)).getARGB());
}

// Applies the six palettes in turn to one look and feel and compares 23 colour ids with values
// derived from a few slots. Since the object is reused, an id that is not rewritten would still
// show the previous theme's colour.
TEST (ThemePalettes, ApplyThemePaletteWritesTheColourTable)
{
    struct Expected
    {
        // The number in each name is the palette slot it holds.
        juce::uint32 s0, s1, s2, s3, s9, s13, s14;
    };
    // Slots 0, 1, 2, 3, 9, 13 and 14 of the six published palettes.
    const Expected palettes[] {
        { 0xFF030304, 0xFF07080B, 0xFF0C0E13, 0xFF2A2D36, 0xFFF8B500, 0xFFF3F3F2, 0xFF5E626B },
        { 0xFF000000, 0xFF090909, 0xFF151515, 0xFF505050, 0xFFF2F2F2, 0xFFF6F6F6, 0xFFA8A8A8 },
        { 0xFF030304, 0xFF07080B, 0xFF0C0E13, 0xFF2A2D36, 0xFFE8862E, 0xFFF3F3F2, 0xFF5E626B },
        { 0xFF040403, 0xFF0A0908, 0xFF12100E, 0xFF2C2A26, 0xFF00B7FB, 0xFFF3F3F2, 0xFF625F5A },
        { 0xFF030304, 0xFF08080A, 0xFF0E0E11, 0xFF2A2A2E, 0xFF36A8A2, 0xFFF3F3F2, 0xFF5F5F63 },
        { 0xFF050403, 0xFF0B0A08, 0xFF11100C, 0xFF2C2820, 0xFF75D1D3, 0xFFF2F0EA, 0xFF6A645A },
    };
    const auto withAlpha = [] (juce::uint32 c, juce::uint32 a) { return (c & 0xFFFFFF) | (a << 24); };
    const auto brighter = [] (juce::uint32 c, double x) {
        // Same arithmetic as juce::Colour::brighter: the distance to 255 is divided by 1 + x and
        // the result truncated. Rounding here would put some channels off by one.
        const auto ch = [&] (int shift) { return (juce::uint32) (255.0 - (255.0 - ((c >> shift) & 0xFF)) / (1.0 + x)); };
        return (c & 0xFF000000) | (ch (16) << 16) | (ch (8) << 8) | ch (0);
    };

    MasteringLookAndFeel lf;
    EXPECT_EQ (currentThemeIndex.load(), 0);
    // A new look already carries palette 0. Slot 1 is 0x07080B, and brightening it by 0.1 gives
    // 255 - 248 / 1.1 = 29.5, cut to 0x1D for red.
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xFF1D1E21u);

    for (int theme = 0; theme < numThemes; ++theme)
    {
        SCOPED_TRACE (themeNames[(size_t) theme]);
        // Set the index before the call: applyThemePalette takes no argument and picks the palette
        // from this member.
        lf.themeIndex = theme;
        lf.applyThemePalette();
        const auto& p = palettes[theme];
        const std::pair<int, juce::uint32> ids[] {
            { juce::ResizableWindow::backgroundColourId, p.s0 },
            { juce::Slider::thumbColourId, p.s9 },
            { juce::Slider::rotarySliderFillColourId, p.s9 },
            { juce::Slider::trackColourId, p.s3 },
            { juce::Slider::textBoxOutlineColourId, 0 },
            { juce::Slider::textBoxBackgroundColourId, 0 },
            { juce::Slider::textBoxTextColourId, p.s13 },
            { juce::Label::textColourId, withAlpha (p.s13, 0xE6) },
            { juce::TextButton::buttonColourId, p.s2 },
            { juce::TextButton::buttonOnColourId, withAlpha (p.s9, 0x38) },
            { juce::TextButton::textColourOffId, p.s14 },
            { juce::TextButton::textColourOnId, p.s9 },
            { juce::ComboBox::backgroundColourId, p.s2 },
            { juce::ComboBox::textColourId, p.s13 },
            { juce::ComboBox::arrowColourId, brighter (p.s14, 0.3) },
            { juce::ComboBox::outlineColourId, p.s3 },
            { juce::PopupMenu::backgroundColourId, brighter (p.s1, 0.1) },
            { juce::PopupMenu::textColourId, p.s13 },
            { juce::PopupMenu::highlightedBackgroundColourId, withAlpha (p.s9, 0x38) },
            { juce::PopupMenu::highlightedTextColourId, p.s13 },
            { juce::PopupMenu::headerTextColourId, p.s13 },
            { juce::ToggleButton::tickColourId, p.s9 },
            { juce::ToggleButton::tickDisabledColourId, withAlpha (p.s14, 0x66) },
        };
        ASSERT_EQ (std::size (ids), 23u);
        for (const auto& [id, argb] : ids)
            EXPECT_EQ (lf.findColour (id).getARGB(), argb) << "colour id 0x" << std::hex << id;
        EXPECT_FALSE (themePalettes[(size_t) theme].subtlePopupLift);
    }
    // The palette of a theme change does not alter the global index by itself.
    EXPECT_EQ (currentThemeIndex.load(), 0);
}
