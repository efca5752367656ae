#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The design colour of each DE-DYN band (D1, D2): the DE-DYN panel's band controls and display and the
// analyser's DE-DYN overlay share it.
inline constexpr std::array<juce::uint32, 2> DeDynBandColour { 0xff14ce96, 0xffc6d42b };

inline juce::Colour deDynBandColour (int band)
{
    return juce::Colour (DeDynBandColour[(size_t) juce::jlimit (0, 1, band)]);
}
