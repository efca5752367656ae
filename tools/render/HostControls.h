#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

class MasteringChainProcessor;

// What a host does to a processor before it renders: restore a state block, load a preset, set
// parameters by id. Every function throws RenderError on bad input and leaves the processor as
// it was when the input is rejected before anything was applied.

// Gives the file's bytes to setStateInformation. The file must hold a state block this processor
// writes (JUCE's binary XML wrapper around the "State" tree); anything else is refused, because the
// processor would ignore it silently and the render would go on with the defaults.
void restoreStateFile (MasteringChainProcessor& processor, const juce::File& file);

// Applies a preset file: XML text (or JUCE binary XML) with the root "State" and PARAM children with
// the properties id and value, values in the parameters' own units.
void applyPresetFile (MasteringChainProcessor& processor, const juce::File& file);

// Sets one parameter by id from text: plain units for a float parameter, an index for a choice,
// 0 or 1 for a switch, a whole number for an int parameter. Throws a usage error for an unknown id
// or a value the parameter cannot take. Returns the value the parameter holds afterwards, in its
// own units.
float setParameterFromText (juce::AudioProcessor& processor, const std::string& id, const std::string& valueText);

// Writes getStateInformation to a file (through a temporary file).
void saveStateFile (juce::AudioProcessor& processor, const juce::File& file);
