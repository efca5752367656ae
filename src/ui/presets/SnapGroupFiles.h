#pragma once

#include <juce_core/juce_core.h>

class MasteringChainEditor;
struct PresetStore;

// Snap groups: all four A/B/C/D slots with their preset names, pristine flags and the active slot in
// one XML file in the Snap Groups folder. Message thread only.

// The largest group file read: four slots of base64 state blocks with room to spare.
constexpr juce::int64 snapGroupFileMaxBytes = 8 * 1024 * 1024;

// Writes the slots that hold a sound as <sanitised name>.kestalgroup. False, writing nothing, for an
// empty name or stem, when no slot holds a sound, or when the file could not be written.
bool writeSnapGroupFile (PresetStore& store, const juce::String& name);

// Loads a group file into the four slots and recalls its active slot, as one undo step that brings
// back the slots and the sound from before the load. A file that cannot be used changes no slot; the
// failure gets a file-event line and the "Could not load Snap Group" dialog. True when loaded.
bool loadSnapGroupFile (MasteringChainEditor& editor, const juce::File& file);

// Deletes the group file of a listed name; no slot changes and a failure is not reported.
void deleteSnapGroup (const juce::String& name);
