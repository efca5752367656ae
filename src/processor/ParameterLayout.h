#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Value-text pairs shared by the float parameters that show frequencies, percentages, dry/wet and
// signed percentages. Values are in plain units; the text-to-value functions never reject text.
juce::String frequencyToText (float value, int maximumLength);
float frequencyFromText (const juce::String& text);
juce::String percentToText (float value, int maximumLength);
float percentFromText (const juce::String& text);
juce::String dryWetToText (float value, int maximumLength);
float dryWetFromText (const juce::String& text);
juce::String signedPercentToText (float value, int maximumLength);
float signedPercentFromText (const juce::String& text);

// The LIMITER modes by lim_mode choice index: the names (also the parameter's choice list), the
// internal names that a developer build shows beside them (none), and the mode menu's descriptions.
struct LimiterModeNames
{
    static constexpr int count = 5;
    static const std::array<const char*, count> names;
    static const std::array<const char*, count> internalNames;
    static const std::array<const char*, count> descriptions;
};
