#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The built-in table that turns tip keys into the hover texts of the tips line.
struct TipKeyEntry
{
    const char* key;
    const char* text; // UTF-8
};

constexpr int numTipKeys = 161;
extern const std::array<TipKeyEntry, numTipKeys> tipKeyTable;

// The text of the first entry whose key equals `key` exactly (case-sensitive); empty when none.
juce::String lookupTipText (const juce::String& key);
