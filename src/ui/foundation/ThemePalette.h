#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstdint>

// Colour themes: the six palettes written into the look-and-feel's colour table, and the mapping of
// every design colour into the active theme.

// Theme index: 0 Vivid, 1 Mono, 2 Duo, 3 Ink, 4 Minimal, 5 Patina.
using ThemeIndex = int;

enum ThemeId : ThemeIndex
{
    themeVivid = 0,
    themeMono = 1,
    themeDuo = 2,
    themeInk = 3,
    themeMinimal = 4,
    themePatina = 5,
    numThemes = 6
};

// What reads each palette slot.
enum PaletteSlot : int
{
    slotWindowBackground = 0,
    slotPopupMenuBase = 1,
    slotControlPlate = 2,
    slotOutline = 3,
    slotAccent = 9,
    slotText = 13,
    slotDimText = 14,
    numPaletteSlots = 15
};

struct ThemePalette
{
    std::array<juce::uint32, numPaletteSlots> slots {};
    bool subtlePopupLift = false;

    juce::Colour slot (int index) const noexcept { return juce::Colour (slots[(size_t) index]); }
};

// The six palettes, indexed by theme.
extern const std::array<ThemePalette, numThemes> themePalettes;

// Names shown for each theme, indexed by theme.
extern const std::array<const char*, numThemes> themeNames;

// The active theme. Written on the message thread only, read by painting code on every thread.
extern std::atomic<int> currentThemeIndex;

// The palette of the active theme (Vivid's for an index outside 0 to 5).
const ThemePalette& currentPalette() noexcept;

// Maps a design colour into the active theme. Any thread.
juce::Colour themedColour (juce::Colour designColour) noexcept;

// Lightness and chroma remap in OKLab; keeps the input's alpha.
juce::Colour oklabRemap (juce::Colour c, float pivot, float factor, float chromaMultiplier, float chromaCap,
                         float darkHueDegrees, float lightnessOffset) noexcept;

// The per-theme OKLab shifts, memoised per calling thread.
juce::Colour inkShift (juce::Colour c) noexcept;
juce::Colour minimalShift (juce::Colour c) noexcept;
juce::Colour patinaShift (juce::Colour c) noexcept;

// Brightens a Patina table colour by 1.28 in HSB brightness and applies the alpha (0 to 1).
juce::Colour patinaLift (juce::Colour tableColour, float alpha) noexcept;
