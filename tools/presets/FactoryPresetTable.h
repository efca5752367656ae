#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <vector>

class MasteringChainProcessor;

// The sixteen factory presets as the generator writes them into resources/presets.
namespace factorypresets
{
struct File
{
    juce::String fileName; // "01 Partial Origin.kestalpreset" ...
    juce::String text;     // the single-line XML text
};

// A value outside its parameter's range, a choice text missing from its list, or an unknown id.
struct Refused : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The text of one value: a number in the parameter's own units on its steps, or the index of a choice
// text in the parameter's list. Throws Refused for a number outside the range or off the steps, a
// number for a choice, or a text the list does not hold.
juce::String numberValueText (juce::RangedAudioParameter& parameter, double number);
juce::String choiceValueText (juce::RangedAudioParameter& parameter, const juce::String& text);

// Builds every preset from the processor's parameter layout: its defaults, then each preset's
// values. Throws Refused on the first value the layout does not accept.
std::vector<File> build (MasteringChainProcessor& layoutSource);

// The ids that follow the alphabetical run, in their fixed order.
const juce::StringArray& trailingIds();
} // namespace factorypresets
