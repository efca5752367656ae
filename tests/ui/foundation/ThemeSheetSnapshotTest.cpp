/*
 * Draws one 420 by 200 picture per theme with its palette slots, a row of themed design colours,
 * sample text in three fonts, and the shadow and halo helpers. Each picture is saved under the
 * theme's name for someone to look at. The only automatic check is that the title line left
 * visible pixels.
 */
#include "FoundationTestSupport.h"
#include "ui/foundation/TextHelpers.h"

using namespace kestal::test;

// One picture per theme: the palette slots, themed design colours, the three type families and the
// shadow and halo helpers, written to the build folder for a reader.
TEST (ThemeSheetSnapshot, EveryThemeRendersItsSheet)
{
    const juce::uint32 designColours[] { 0xFF06CAE7, 0xFF14CE96, 0xFF4565E8, 0xFF6CCC56, 0xFF7752FF, 0xFFB01A87,
                                         0xFFD6281F, 0xFFD87830, 0xFFDABD02, 0xFFE6D98C, 0xFFF064B1, 0xFFFFA630,
                                         0xFFC9C4A9, 0xFF8A94A0, 0xFFFFFFFF, 0xFF16191F };
    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scope (theme);
        const auto& p = themePalettes[(size_t) theme];
        juce::Image image (juce::Image::ARGB, 420, 200, true);
        {
            // The inner block ends the Graphics object before the pixels are counted and the image
            // is saved.
            juce::Graphics g (image);
            g.fillAll (p.slot (slotWindowBackground));
            for (int s = 0; s < numPaletteSlots; ++s)
            {
                // Slots already belong to the theme and are drawn as they are, whereas the design
                // colours below must pass through themedColour.
                g.setColour (p.slot (s));
                // Swatches are 26 pixels apart, so 15 of them end at 10 + 14 * 26 + 22 = 396; a
                // sixteenth would reach 422 and be cut off at the right edge.
                g.fillRect (10 + s * 26, 10, 22, 22);
            }
            for (int i = 0; i < (int) std::size (designColours); ++i)
            {
                g.setColour (themedColour (juce::Colour (designColours[i])));
                g.fillRect (10 + i * 24, 40, 20, 20);
            }
            g.setColour (p.slot (slotText));
            g.setFont (uiFont (true, 16.0f));
            g.drawText (juce::String (themeNames[(size_t) theme]) + " - Oxanium SemiBold", 10, 66, 400, 20,
                        juce::Justification::left);
            g.setFont (monoFont (false, 11.5f));
            g.drawText ("-14.2 LUFS  +0.5 dB  1,000Hz  Sometype Mono", 10, 88, 400, 16, juce::Justification::left);
            g.setFont (logoFont (20.0f));
            g.setColour (themedColour (juce::Colour (0xFFC9C4A9)));
            g.drawText ("KESTAL", 10, 108, 200, 26, juce::Justification::left);

            const juce::Rectangle<float> plate (230.0f, 150.0f, 80.0f, 22.0f);
            // The shadow goes first so that the plate, filled next on the same rectangle, covers
            // its middle.
            drawSoftShadow (g, themedColour (juce::Colour (0xFFC9C4A9)), plate, 3.0f);
            g.setColour (themedColour (juce::Colour (0xFFC9C4A9)));
            g.fillRoundedRectangle (plate, 3.0f);
            drawHaloText (g, "LIT PLATE", { 230, 150 }, { 80, 22 }, uiFont (false, 9.5f),
                          themedColour (juce::Colour (0xFFC9C4A9)), p.slot (slotWindowBackground));
            drawHaloText (g, "HALO TEXT", { 10, 150 }, { 120, 22 }, uiFont (false, 12.0f),
                          themedColour (juce::Colour (0xFFE6D98C)), themedColour (juce::Colour (0xFFE6D98C)));
        }
        // Looks only at the first 200 pixels of the title line, where anything that is not
        // background must be text.
        EXPECT_GT (countPixelsNot (image, p.slot (slotWindowBackground), { 10, 66, 200, 20 }), 30);
        writeSnapshot (image, juce::String ("theme_sheet_") + themeNames[(size_t) theme]);
    }
}
