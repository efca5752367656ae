#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Design colours of the EQ's band weights on the analyser, in channel order M, L, R, S (the response
// variants 1 to 4): the glows that fan out from the curve, and the letters on the nodes and in the node
// label. Always passed through themedColour before use.
inline constexpr std::array<juce::uint32, 4> EqWeightCurveColours { 0xff17c99b, 0xff2e8fff, 0xffff5c7e, 0xffa05cf0 };
inline constexpr std::array<juce::uint32, 4> EqWeightMarkColours { 0xff5fe0c0, 0xff5fb8ff, 0xffff8fa8, 0xffc79ef2 };

// The entry of a table for a response variant (1 M, 2 L, 3 R, 4 S).
inline juce::uint32 eqWeightColourFor (const std::array<juce::uint32, 4>& table, int variant)
{
    return table[(size_t) juce::jlimit (1, 4, variant) - 1];
}
