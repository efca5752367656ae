#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The colour of each EQ band, LOW to HIGH (bands 0 to 4): the EQ panel's band controls and the
// analyser's band nodes share it.
inline constexpr std::array<juce::uint32, 5> EqBandColours { 0xff7752ff, 0xff06cae7, 0xff6ccc56, 0xffdabd02, 0xfff064b1 };

inline juce::Colour eqBandColour (int band)
{
    return juce::Colour (EqBandColours[(size_t) juce::jlimit (0, 4, band)]);
}
