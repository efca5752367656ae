/*
 * Turns preset names into files, and moves sounds between those files and the processor. Listed
 * names are used unchanged, while names typed for saving pass through sanitiseFileName; both then
 * go through fileInFolder, which keeps the path inside its folder. A save runs from
 * onSavePresetNamed through saveAskingToReplace, possibly waiting for an answer, to
 * writePresetFile. Slot labels and undo entries are shared with the processor, so they change
 * under slotLock, and the editor is refreshed after the lock is released.
 */
#include "ui/presets/PresetFiles.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"
#include "ui/presets/KestalPromptOverlay.h"

#include <climits>

namespace
{
const char* const presetExtension = ".kestalpreset";
const char* const groupExtension = ".kestalgroup";

juce::File kestalDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ZEVO Audio")
        .getChildFile ("KESTAL");
}

// Stems of the files in the folder matching the wildcard, sorted ignoring case.
juce::StringArray listStems (const juce::File& folder, const juce::String& wildcard, bool unique)
{
    juce::StringArray names;
    // A folder that doesn't exist yet is a normal case and gives an empty list.
    if (! folder.isDirectory())
        return names;
    // The false keeps the search out of subfolders.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, wildcard))
    {
        const auto stem = f.getFileNameWithoutExtension();
        // "Mix.kestalgroup" and "Mix.xml" share the stem "Mix", which is then kept once. The
        // comparison is exact, so "Mix" and "mix" remain two names.
        if (unique && names.contains (stem))
            continue;
        names.add (stem);
    }
    // Menu ids are built from positions in this list, so its order must not change between
    // numbering and lookup.
    names.sort (true);
    return names;
}

// Windows reserves these names in any letter case. The whole name is compared: "com1" matches,
// "COM10" and "Icon" don't.
bool isReservedDeviceName (const juce::String& s)
{
    for (const char* reserved : { "CON", "PRN", "AUX", "NUL" })
        if (s.equalsIgnoreCase (reserved))
            return true;
    for (const char* prefix : { "COM", "LPT" })
        for (int digit = 1; digit <= 9; ++digit)
            if (s.equalsIgnoreCase (juce::String (prefix) + juce::String (digit)))
                return true;
    return false;
}

const char* const failedSaveTitle = "Could not save preset";
const char* const failedSaveMessage = "The file could not be written. Check that the\nPresets folder exists and is not read-only.";
const char* const reservedPresetName = "Default";
const char* const reservedNameMessage = "\"Default\" is the name of the reset item in the preset menu.\n"
                                        "Please choose another name for this preset.";
} // namespace

juce::File getPresetsFolder()
{
    return kestalDocumentsFolder().getChildFile ("Presets");
}

juce::File getSnapGroupsFolder()
{
    auto folder = kestalDocumentsFolder().getChildFile ("Snap Groups");
    // Tested first, so an existing folder costs no creation attempt.
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::String sanitiseFileName (const juce::String& name)
{
    juce::String out;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // One "-" per replaced character, so "a/b:c" becomes "a-b-c".
        const bool replaced = c < 32 || juce::String ("\\/:*?\"<>|").containsChar (c);
        out += replaced ? juce::String ("-") : juce::String::charToString (c);
    }
    out = out.trim();
    // Trimming again after each dot uncovers dots hidden behind spaces: "Mix. ." becomes "Mix."
    // and then "Mix". A name of dots alone ends up empty, which callers must handle.
    while (out.endsWithChar ('.'))
        out = out.dropLastCharacters (1).trim();
    // Comes last because trimming can create a reserved name: "con." is "con" by now and becomes
    // "con_".
    if (isReservedDeviceName (out))
        out << "_";
    return out;
}

juce::File fileInFolder (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    const auto fileName = stem + extension;
    // An empty folder path, as from an invalid File, is refused too; otherwise the join below
    // would start at the root.
    if (folder.getFullPathName().isEmpty() || fileName.isEmpty() || fileName.containsChar ('/')
        || fileName == "." || fileName == "..")
        return {};
    // Joined by hand: getChildFile would read a leading "~" as the home folder.
    const juce::File child (folder.getFullPathName().trimCharactersAtEnd ("/") + "/" + fileName);
    // Takes the built path apart again to confirm it. On Windows a backslash in the stem also
    // separates folders, so the parent would no longer be the given folder.
    if (child.getParentDirectory() != folder || child.getFileName() != fileName)
        return {};
    return child;
}

juce::File resolveNamedFile (const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    const auto preferred = fileInFolder (folder, name, extension);
    // The current extension wins when both forms exist. An invalid File doesn't exist as a file,
    // so a refused name falls through to the same refusal below.
    if (preferred.existsAsFile())
        return preferred;
    return fileInFolder (folder, name, ".xml");
}

juce::File resolveSnapGroupFile (const juce::String& name)
{
    return resolveNamedFile (getSnapGroupsFolder(), name, groupExtension);
}

juce::StringArray listUserPresets()
{
    return listStems (getPresetsFolder(), "*.kestalpreset;*.xml", false);
}

juce::StringArray listSnapGroups()
{
    return listStems (getSnapGroupsFolder(), "*.kestalgroup;*.xml", true);
}

// Returns the one shared function by reference: assigning to the result replaces the reader for
// later loads. It is created at first use, so start-up order doesn't matter.
std::function<UntrustedRead (const juce::File&, juce::MemoryBlock&)>& presetFileReader()
{
    static std::function<UntrustedRead (const juce::File&, juce::MemoryBlock&)> reader;
    return reader;
}

bool loadUserPreset (PresetStore& store, const juce::String& name)
{
    const auto file = resolveNamedFile (getPresetsFolder(), name, presetExtension);
    // Also catches the invalid File of a name that would leave the folder.
    if (! file.existsAsFile())
    {
        store.lastLoadError = "not found";
        return false;
    }

    juce::MemoryBlock bytes;
    const auto& reader = presetFileReader();
    const auto read = reader ? reader (file, bytes) : readUntrustedFile (file, bytes);
    // Every result but ok returns before the processor is touched, so the sound and the current
    // name stay as they were.
    switch (read)
    {
        case UntrustedRead::ok: break;
        case UntrustedRead::missing: store.lastLoadError = "not found"; return false;
        case UntrustedRead::tooLarge: store.lastLoadError = "too large"; return false;
        case UntrustedRead::declaresDtd: store.lastLoadError = "not a preset"; return false;
        case UntrustedRead::notRegular:
        case UntrustedRead::unreadable:
            store.lastLoadError = "unreadable (present but the bytes could not be fetched)";
            return false;
    }

    // Content the processor refuses changes nothing and is not a loaded preset.
    if (store.processor == nullptr || bytes.isEmpty()
        || ! store.processor->loadPresetData (bytes.getData(), (int) juce::jmin (bytes.getSize(), (size_t) INT_MAX)))
    {
        store.lastLoadError = "not a preset";
        return false;
    }

    // The store changes last, after the processor has accepted the bytes. Slots and undo labels
    // are left to the caller.
    store.lastLoadError = {};
    store.currentPresetName = name;
    return true;
}

bool writePresetBytes (const juce::File& file, const juce::XmlElement* xml, const juce::MemoryBlock& fallbackBlock)
{
    // The XML form has priority; the block is used when no XML could be made from it.
    if (xml != nullptr)
        return xml->writeTo (file);
    // JUCE deletes the target for an empty block: that is no save.
    return ! fallbackBlock.isEmpty() && file.replaceWithData (fallbackBlock.getData(), fallbackBlock.getSize());
}

void writePresetFile (MasteringChainEditor& editor, const juce::String& name)
{
    auto& processor = editor.processor;

    // Run on the spot, so that every way to fail ends in the single error dialog below.
    const auto written = [&]() -> bool {
        const auto stem = sanitiseFileName (name);
        // A name such as ".." sanitises to nothing and counts as a failed save.
        if (name.isEmpty() || stem.isEmpty())
            return false;
        const auto file = fileInFolder (getPresetsFolder(), stem, presetExtension);
        if (file.getFullPathName().isEmpty())
            return false;

        auto tree = processor.captureSoundState();
        // Counts down, because removing child i shifts just the children after it, which have been
        // visited already.
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            const auto id = tree.getChild (i)["id"].toString();
            // Parameters with these four ids are left out of the preset file; nullptr means the
            // removal isn't recorded for undo.
            if (id == "gon_persist" || id == "gon_speed" || id == "gon_type" || id == "gon_zoom")
                tree.removeChild (i, nullptr);
        }

        juce::MemoryBlock block;
        std::unique_ptr<juce::XmlElement> xml;
        // The XML goes through the binary form and is read back from it. If reading back fails,
        // the block is still there as the fallback; if there was no XML to begin with, both are
        // empty and the save fails.
        if (auto treeXml = tree.createXml())
        {
            juce::AudioProcessor::copyXmlToBinary (*treeXml, block);
            xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        }
        return writePresetBytes (file, xml.get(), block);
    }();

    if (! written)
    {
        showErrorDialog (editor, failedSaveTitle, failedSaveMessage);
        return;
    }

    editor.presetContext.currentPresetName = name;
    const int slot = editor.activeSlot;
    // Without a slot from 0 to 3, the current name is all that changes.
    if (slot >= 0 && slot <= 3)
    {
        {
            // The braces end the lock before the refresh calls, so no interface work runs while it
            // is held. The label and its pristine mark change together.
            const juce::ScopedLock sl (processor.slotLock);
            processor.slotPreset[(size_t) slot] = name;
            processor.slotPristine[(size_t) slot] = true;
            const int index = processor.historyIndex;
            // The index may point at no entry, as with an empty history; then the slot alone is
            // labelled.
            if (index >= 0 && index < (int) processor.undoHistory.size())
            {
                auto& entry = processor.undoHistory[(size_t) index];
                entry.label = name;
                entry.pristine = true;
            }
        }
        editor.refreshSnapshotSlots();
        editor.refreshPresetCaption();
    }
}

void askToConfirm (MasteringChainEditor& editor, const juce::String& title, const juce::String& message,
                   std::function<void()> onConfirm, const juce::String& confirmText)
{
    editor.kestalDialog (title, message, confirmText, "Cancel", std::move (onConfirm));
}

void saveAskingToReplace (MasteringChainEditor& editor, const juce::File& folder, const juce::String& name, const juce::String& extension,
                          const juce::String& replaceTitle, const juce::String& kind,
                          std::function<void (MasteringChainEditor&, const juce::String&)> save)
{
    const bool taken = fileInFolder (folder, sanitiseFileName (name), extension).existsAsFile()
                       || fileInFolder (folder, name, ".xml").existsAsFile();
    // A free name is saved before this function returns; a taken one is saved later, or not at all
    // if the user cancels.
    if (! taken)
    {
        save (editor, name);
        return;
    }

    // The editor may close while the question is open, so the answer reaches it through a weak
    // reference. The name and the save function are held as copies.
    juce::Component::SafePointer<MasteringChainEditor> self (&editor);
    askToConfirm (
        editor, replaceTitle, "A " + kind + " called \"" + name + "\" already exists.\nReplacing it cannot be undone.",
        [self, name, save] {
            if (self != nullptr)
                save (*self, name);
        },
        "Replace");
}

void MasteringChainEditor::onSavePresetNamed (const juce::String& name)
{
    // The menu keeps "Default" for the reset item and lists no file of that name: a preset saved
    // under it could be neither loaded nor deleted from the menu.
    if (sanitiseFileName (name) == reservedPresetName)
    {
        showErrorDialog (*this, failedSaveTitle, reservedNameMessage);
        return;
    }

    saveAskingToReplace (*this, getPresetsFolder(), name, presetExtension, "Replace preset?", "preset",
                         [] (MasteringChainEditor& editor, const juce::String& presetName) { writePresetFile (editor, presetName); });
}

void deleteUserPreset (MasteringChainEditor& editor, const juce::String& name)
{
    const auto file = resolveNamedFile (getPresetsFolder(), name, presetExtension);
    if (file.existsAsFile())
    {
        // The current name is reset below whenever the file was found, without waiting for the
        // result of the deletion.
        file.deleteFile();
        if (editor.presetContext.currentPresetName == name)
            editor.presetContext.currentPresetName = "Default";
    }

    auto& processor = editor.processor;
    {
        const juce::ScopedLock sl (processor.slotLock);
        for (size_t slot = 0; slot < 4; ++slot)
        {
            // Every slot is checked, since several can carry the same name. The label and the
            // pristine mark go; the sound in the slot stays.
            if (processor.slotPreset[slot] == name)
            {
                processor.slotPreset[slot] = {};
                processor.slotPristine[slot] = false;
            }
        }
    }
    editor.refreshSnapshotSlots();
    editor.refreshPresetCaption();
}
