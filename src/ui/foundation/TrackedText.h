#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

// The width of a word measured one code point at a time, with `spacing` after every letter but the last
// (what a word drawn letter by letter with that tracking covers).
inline float trackedWidth (const juce::Font& font, const juce::String& word, float spacing)
{
    float w = 0.0f;
    int letters = 0;
    for (auto p = word.getCharPointer(); ! p.isEmpty();)
    {
        w += font.getStringWidthFloat (juce::String::charToString (p.getAndAdvance()));
        ++letters;
    }
    return w + spacing * (float) std::max (0, letters - 1);
}
