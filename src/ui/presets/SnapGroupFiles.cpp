/*
 * Turns the four snapshot slots into an XML file and back. Saving copies the filled slots out of
 * the processor under slotLock and writes them as base64 in SLOT elements. Loading first parks a
 * copy of the old slots in pendingSlotRecords for undo, then reads and checks the file, fills or
 * clears the slots, recalls the active one and pushes an undo step. That order matters: the copy
 * has to be taken before a slot is overwritten, and a file that fails to read has to take the
 * parked records away again.
 */
#include "ui/presets/SnapGroupFiles.h"

#include "diagnostics/FileEventLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/SessionState.h"
#include "processor/SnapshotSlots.h"
#include "processor/UndoHistory.h"
#include "ui/editor/MasteringChainEditor.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"

#include <algorithm>
#include <array>
#include <climits>

namespace
{
const char* const groupExtension = ".kestalgroup";

const char* const failedSaveTitle = "Could not save Snap Group";
const char* const failedSaveMessage = "The file could not be written. Check that the\nSnap Groups folder exists and is not read-only.";
const char* const failedLoadTitle = "Could not load Snap Group";
const char* const failedLoadMessage =
    "The file could not be read.\n\nIt may have been moved or renamed, it may have been saved by a newer version\n"
    "of KESTAL, or it may not be available on this computer right now - files kept\n"
    "in a syncing folder are sometimes not downloaded.\n\nSAVE LOG in the settings screen records what was seen, if you need it.";

// The group file's XML, or null with store.lastLoadError saying why.
std::unique_ptr<juce::XmlElement> readGroupXml (PresetStore& store, const juce::File& file)
{
    // A folder at this path also counts as "not found", since existsAsFile is true for files only.
    if (! file.existsAsFile())
    {
        store.lastLoadError = "not found";
        return {};
    }

    juce::MemoryBlock bytes;
    // A reader supplied by presetFileReader takes the place of the normal one; the size limit is
    // handed only to readUntrustedFile.
    const auto& reader = presetFileReader();
    const auto read = reader ? reader (file, bytes) : readUntrustedFile (file, bytes, snapGroupFileMaxBytes);
    // The file can vanish between the check above and the read, so the same answer is given here.
    // Other read failures fall through with xml still null and end as "unreadable or not XML".
    if (read == UntrustedRead::missing)
    {
        store.lastLoadError = "not found";
        return {};
    }

    // A group is two levels deep: the state blocks travel as base64 text inside it.
    std::unique_ptr<juce::XmlElement> xml;
    if (read == UntrustedRead::ok && ! bytes.isEmpty())
        xml = parseUntrustedXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), maxStateXmlDepth);
    if (xml == nullptr)
    {
        store.lastLoadError = "unreadable or not XML";
        return {};
    }

    // The root name comes from the file and ends up in the event log, so it passes through
    // cleanNameFromFile before it joins the message.
    if (! xml->getTagName().equalsIgnoreCase ("KESTALSnapGroup"))
    {
        store.lastLoadError = "wrong kind of file (root <" + cleanNameFromFile (xml->getTagName()) + ">)";
        return {};
    }
    return xml;
}

// The state block a SLOT carries: decoded only when its count is honest, and kept only when it holds
// a sound tree (a block the recall would refuse is no slot content).
bool decodeSlotBlock (const juce::XmlElement& slot, juce::MemoryBlock& block)
{
    if (! decodeBase64Checked (slot.getStringAttribute ("data"), block) || block.isEmpty())
        return false;
    // The parser takes an int; without the clamp, a size above INT_MAX would not survive the cast.
    const auto xml = parseStateBlockXml (block.getData(), (int) std::min (block.getSize(), (size_t) INT_MAX));
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("State");
}
} // namespace

// The whole tree is built in memory before the disk is touched, so each early false leaves an
// existing group file as it was.
bool writeSnapGroupFile (PresetStore& store, const juce::String& name)
{
    if (name.isEmpty() || store.processor == nullptr)
        return false;
    const auto stem = sanitiseFileName (name);
    if (stem.isEmpty())
        return false;
    auto& processor = *store.processor;

    juce::XmlElement root ("KESTALSnapGroup");
    root.setAttribute ("version", "1");
    root.setAttribute ("active", juce::String (processor.activeSnapshot.load()));

    for (int slot = 0; slot < 4; ++slot)
    {
        // Copying under slotLock lets the slower base64 encoding below run without holding it.
        juce::MemoryBlock block;
        {
            const juce::ScopedLock sl (processor.slotLock);
            const auto& stored = processor.snapshotSlots[(size_t) slot].stateBlock;
            if (! stored.isEmpty()) // JUCE copies even an empty block with memcpy
                block = stored;
        }
        // An empty slot gets no element, which is why each SLOT carries its index: with slots 0
        // and 2 filled, the file has two elements, and a load clears slots 1 and 3.
        if (block.isEmpty())
            continue;

        juce::String preset;
        {
            const juce::ScopedLock sl (processor.slotLock);
            preset = processor.slotPreset[(size_t) slot];
        }
        bool pristine = false;
        {
            const juce::ScopedLock sl (processor.slotLock);
            pristine = processor.slotPristine[(size_t) slot];
        }

        auto* child = root.createNewChildElement ("SLOT");
        child->setAttribute ("index", juce::String (slot));
        child->setAttribute ("preset", preset);
        child->setAttribute ("pristine", pristine ? "1" : "0");
        child->setAttribute ("data", block.toBase64Encoding());
    }

    if (root.getNumChildElements() == 0)
        return false;

    const auto file = fileInFolder (getSnapGroupsFolder(), stem, groupExtension);
    if (file.getFullPathName().isEmpty())
        return false;
    return root.writeTo (file);
}

void MasteringChainEditor::onSaveSnapGroupNamed (const juce::String& name)
{
    // The lambda captures nothing and gets the editor as an argument, so it can outlive this call
    // without holding a reference of its own.
    const auto save = [] (MasteringChainEditor& editor, const juce::String& groupName) {
        if (! writeSnapGroupFile (editor.presetContext, groupName))
            showErrorDialog (editor, failedSaveTitle, failedSaveMessage);
    };
    saveAskingToReplace (*this, getSnapGroupsFolder(), name, groupExtension, "Replace Snap Group?", "group", save);
}

bool loadSnapGroupFile (MasteringChainEditor& editor, const juce::File& file)
{
    auto& processor = editor.processor;
    auto& store = editor.presetContext;

    // The sound and the slots as they are now become the step an undo returns to.
    processor.pushUndoState();
    // Has to come before the copy below, so that the records hold whatever the capture put into
    // the active slot.
    captureSlot (processor, editor.activeSlot);

    // Empty slots get a record as well, so an undo can also bring back emptiness.
    std::vector<UndoSlotRecord> backup;
    for (int slot = 0; slot < 4; ++slot)
    {
        UndoSlotRecord record;
        record.slot = slot;
        const juce::ScopedLock sl (processor.slotLock);
        if (const auto& stored = processor.snapshotSlots[(size_t) slot].stateBlock; ! stored.isEmpty())
            record.block = stored;
        record.name = processor.slotPreset[(size_t) slot];
        record.pristine = processor.slotPristine[(size_t) slot];
        backup.push_back (std::move (record));
    }
    {
        // The records wait here for an undo entry to take them; the end of this function checks
        // whether one did.
        const juce::ScopedLock sl (processor.slotLock);
        processor.pendingSlotRecords = std::move (backup);
    }
    {
        const juce::ScopedLock sl (processor.slotLock);
        processor.keepSlotPristine = true;
    }

    const auto xml = readGroupXml (store, file);
    if (xml == nullptr)
    {
        {
            // Left in place, the records and the flag would reach a later undo entry that has
            // nothing to do with this load.
            const juce::ScopedLock sl (processor.slotLock);
            processor.pendingSlotRecords.clear();
            processor.keepSlotPristine = false;
        }
        // The precise reason goes to the log, while the dialog shows a fixed text.
        logFileEvent ("snap group load FAILED", file, store.lastLoadError);
        showErrorDialog (editor, failedLoadTitle, failedLoadMessage);
        return false;
    }

    store.lastLoadError = {};
    std::array<bool, 4> loaded {};
    for (auto* child : xml->getChildIterator())
    {
        // Without the attribute check, a missing index would read as 0 and overwrite the first
        // slot.
        if (! child->getTagName().equalsIgnoreCase ("SLOT") || ! child->hasAttribute ("index"))
            continue;
        const int index = child->getIntAttribute ("index");
        if (index < 0 || index > 3)
            continue;
        juce::MemoryBlock block;
        // Decoding fills a local block first, so a bad SLOT is skipped before its slot is touched.
        // It then counts as not loaded and the slot is cleared below. When two usable elements
        // share an index, the later one wins.
        if (! decodeSlotBlock (*child, block))
            continue;

        {
            const juce::ScopedLock sl (processor.slotLock);
            auto& s = processor.snapshotSlots[(size_t) index];
            s.stateBlock = std::move (block);
            s.hasData = true;
        }
        processor.setSlotPreset (index, cleanNameFromFile (child->getStringAttribute ("preset")),
                                 child->getIntAttribute ("pristine") != 0);
        loaded[(size_t) index] = true;
    }

    // Slots the file did not fill are emptied, so no sound from before the load mixes with the
    // group.
    for (size_t slot = 0; slot < 4; ++slot)
    {
        if (loaded[slot])
            continue;
        const juce::ScopedLock sl (processor.slotLock);
        processor.snapshotSlots[slot].stateBlock.reset();
        processor.snapshotSlots[slot].hasData = false;
        processor.slotPreset[slot] = {};
        processor.slotPristine[slot] = false;
    }

    // An out-of-range number is pulled in (7 becomes 3, -2 becomes 0). If that slot was not
    // loaded, the first loaded one is taken: with only slots 2 and 3 filled and active 0, slot 2
    // is recalled.
    int active = std::clamp (xml->getIntAttribute ("active", 0), 0, 3);
    if (! loaded[(size_t) active])
        for (int slot = 0; slot < 4; ++slot)
            if (loaded[(size_t) slot])
            {
                active = slot;
                break;
            }

    processor.recallSnapshot (active);
    processor.activeSnapshot.store (active);
    {
        const juce::ScopedLock sl (processor.slotLock);
        store.currentPresetName = processor.slotPreset[(size_t) active];
    }

    // The editor's index, activeSnapshot and undoActiveSlot all name the same slot before the push
    // below.
    editor.activeSlot = active;
    processor.activeSnapshot.store (active);
    {
        const juce::ScopedLock sl (processor.slotLock);
        processor.undoActiveSlot = active;
    }

    processor.pushUndoState();
    {
        // No entry was recorded (the sound did not change): the current entry takes the slots from
        // before the load, so one undo step still brings them back.
        const juce::ScopedLock sl (processor.slotLock);
        if (! processor.pendingSlotRecords.empty())
        {
            // The index is checked because it may point at no entry, in which case the records are
            // dropped. The clear is needed either way, as a moved-from vector is not guaranteed to
            // be empty.
            const int index = processor.historyIndex;
            if (index >= 0 && index < (int) processor.undoHistory.size())
                processor.undoHistory[(size_t) index].slots = std::move (processor.pendingSlotRecords);
            processor.pendingSlotRecords.clear();
            processor.keepSlotPristine = false;
        }
    }

    for (int slot = 0; slot < 4; ++slot)
    {
        auto& button = editor.slotButtons[(size_t) slot];
        // No notification is sent, so updating the look does not reach the button's listeners as
        // if it were a click.
        button.setToggleState (slot == active, juce::dontSendNotification);
        button.repaint();
    }
    editor.refreshSnapshotSlots();
    editor.refreshPresetCaption();
    editor.repaint();
    return true;
}

void deleteSnapGroup (const juce::String& name)
{
    // An empty path means the name led to no group file, and nothing is deleted.
    const auto file = resolveSnapGroupFile (name);
    if (file.getFullPathName().isNotEmpty())
        file.deleteFile();
}
