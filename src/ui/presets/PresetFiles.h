#pragma once

#include <juce_core/juce_core.h>

#include "processor/UntrustedFile.h"

#include <functional>

class MasteringChainEditor;
class MasteringChainProcessor;

// The editor's record for the preset code.
struct PresetStore
{
    juce::String lastLoadError;                 // detail of the last failed load; empty after a good one
    MasteringChainProcessor* processor = nullptr;
    juce::String currentPresetName { "Default" }; // last loaded, saved or recalled
};

// <documents>/ZEVO Audio/KESTAL/Presets. Builds the path only; creates nothing.
juce::File getPresetsFolder();
// <documents>/ZEVO Audio/KESTAL/Snap Groups, created on every call (a failure is ignored).
juce::File getSnapGroupsFolder();

// The file-name stem for a typed name: control characters and \ / : * ? " < > | become "-", white
// space is trimmed, trailing dots are dropped, and a reserved device name gets "_" appended. May be empty.
juce::String sanitiseFileName (const juce::String& name);

// The folder's child stem + extension, or an invalid File when that path would not lie directly in
// the folder (a stem holding a separator or naming "..", or an absolute path): such a file counts as
// absent everywhere. Every preset and snap-group file goes through here.
juce::File fileInFolder (const juce::File& folder, const juce::String& stem, const juce::String& extension);

// name + extension when that exists as a file, else name + ".xml" (existing or not). The name is a
// listed name and is used unchanged; a path outside the folder is invalid (absent).
juce::File resolveNamedFile (const juce::File& folder, const juce::String& name, const juce::String& extension);
juce::File resolveSnapGroupFile (const juce::String& name);

// Names (without extension) of the preset files, ".kestalpreset" and ".xml", sorted ignoring case; a
// name present in both forms is listed twice. A missing folder gives an empty list and is not created.
juce::StringArray listUserPresets();
// Names of the snap-group files, ".kestalgroup" and ".xml", each name once, sorted ignoring case.
juce::StringArray listSnapGroups();

// How preset and group files are read; empty means readUntrustedFile with its default cap.
std::function<UntrustedRead (const juce::File&, juce::MemoryBlock&)>& presetFileReader();

// Reads a user preset by listed name and hands it to the processor. False with lastLoadError "not
// found", "unreadable (present but the bytes could not be fetched)", "too large" or "not a preset";
// true empties lastLoadError and makes the name current.
bool loadUserPreset (PresetStore& store, const juce::String& name);

// Writes a preset file: the XML in JUCE's default text form, or else the binary block; an empty block
// writes nothing and counts as a failure.
bool writePresetBytes (const juce::File& file, const juce::XmlElement* xml, const juce::MemoryBlock& fallbackBlock);

// Writes the current sound as <sanitised name>.kestalpreset; on success names the active slot (and
// the current undo entry) after it, otherwise shows "Could not save preset" and changes nothing.
void writePresetFile (MasteringChainEditor& editor, const juce::String& name);

// A two-button question: the confirm text and "Cancel"; the action runs only on confirm.
void askToConfirm (MasteringChainEditor& editor, const juce::String& title, const juce::String& message,
                   std::function<void()> onConfirm, const juce::String& confirmText);

// Saves under a typed name through `save`; when the folder already holds a file of that name (with
// `extension`, or the older ".xml") the user is asked first, under `replaceTitle`, whether to replace
// "the `kind` called name".
void saveAskingToReplace (MasteringChainEditor& editor, const juce::File& folder, const juce::String& name, const juce::String& extension,
                          const juce::String& replaceTitle, const juce::String& kind,
                          std::function<void (MasteringChainEditor&, const juce::String&)> save);

// Deletes the preset file of a listed name; every slot labelled with the name loses its label, even
// when the file was already gone. A failed deletion is not reported.
void deleteUserPreset (MasteringChainEditor& editor, const juce::String& name);
