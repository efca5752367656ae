// Snap-group files (save, load, delete) and the start-up defaults writers.
#include "ui/editor/EditorTestSupport.h"
#include "ui/presets/PresetTestSupport.h"

#include "TestSupport.h"

#include "diagnostics/ClickRepair.h"
#include "processor/SettingsFiles.h"
#include "processor/SnapshotSlots.h"
#include "processor/UndoHistory.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"
#include "ui/presets/SnapGroupFiles.h"
#include "ui/presets/StartupDefaults.h"

using editortest::EditorEnvironment;

namespace
{
// A slot's content.
struct SlotView
{
    juce::MemoryBlock block;
    bool hasData = false;
    juce::String name;
    bool pristine = false;
};

// Members are built from top to bottom and destroyed in reverse, so the editor, which is made from
// the processor, is gone before the processor is. Keep that order when adding members.
struct Fixture
{
    CleanDocuments clean;
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
    // The reference points into the editor, so it is good only while the editor lives.
    PresetStore& store() { return editor->presetContext; }

    // Gives the undo history one entry, the sound as it is at the start, and points the index at
    // it. Tests that step back therefore have a first state to land on. History and slots are both
    // touched under slotLock here.
    Fixture()
    {
        const juce::ScopedLock sl (processor.slotLock);
        processor.undoHistory.push_back ({ processor.captureSoundState(), 0, false, "", {} });
        processor.historyIndex = 0;
    }

    // The sound with the compressor threshold at v, as a slot's state block.
    juce::MemoryBlock blockWithThreshold (float v)
    {
        // The live threshold is changed only for the capture and put back before returning, so
        // calling this leaves the processor's sound as it was. The rest of the captured state is
        // whatever the processor holds at that moment, so two blocks match byte for byte only if
        // nothing else changed between the calls.
        const float before = plain (processor, "comp_thresh");
        setPlain (processor, "comp_thresh", v);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*processor.captureSoundState().createXml(), block);
        setPlain (processor, "comp_thresh", before);
        return block;
    }

    // Writes the slot straight into the processor, past the editor, so the preset caption and slot
    // buttons are not refreshed. The slot must be 0 to 3, as the index is not checked.
    void setSlot (int slot, const juce::MemoryBlock& block, const juce::String& name, bool pristine)
    {
        const juce::ScopedLock sl (processor.slotLock);
        if (block.isEmpty()) // JUCE copies even an empty block with memcpy
            processor.snapshotSlots[(size_t) slot].stateBlock.reset();
        else
            processor.snapshotSlots[(size_t) slot].stateBlock = block;
        // The flag is derived from the block, so a slot set here never claims data it does not
        // have. An empty block is the way to clear a slot.
        processor.snapshotSlots[(size_t) slot].hasData = ! block.isEmpty();
        processor.slotPreset[(size_t) slot] = name;
        processor.slotPristine[(size_t) slot] = pristine;
    }

    // Copies all four slots under one lock, so the result is a consistent picture that later
    // changes to the processor do not alter. Tests take one before an action and compare it with
    // one taken after.
    std::array<SlotView, 4> slots()
    {
        std::array<SlotView, 4> out;
        const juce::ScopedLock sl (processor.slotLock);
        for (size_t i = 0; i < 4; ++i)
            out[i] = { processor.snapshotSlots[i].stateBlock, processor.snapshotSlots[i].hasData, processor.slotPreset[i],
                       processor.slotPristine[i] };
        return out;
    }
};

// Equal bytes; JUCE compares even empty blocks with memcmp.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || a == b);
}

// Uses EXPECT checks, not ASSERT, so one run reports the differences of all four slots, and the
// trace names the slot.
void expectSameSlots (const std::array<SlotView, 4>& a, const std::array<SlotView, 4>& b)
{
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE ("slot " + juce::String ((int) i));
        EXPECT_TRUE (sameBytes (a[i].block, b[i].block));
        EXPECT_EQ (a[i].hasData, b[i].hasData);
        EXPECT_EQ (a[i].name, b[i].name);
        EXPECT_EQ (a[i].pristine, b[i].pristine);
    }
}

// A group file's SLOT element.
juce::String slotXml (const juce::String& index, const juce::String& preset, const juce::String& pristine, const juce::String& data,
                      const char* tag = "SLOT")
{
    // An empty index or empty data leaves that attribute out altogether, while preset and pristine
    // are written even when empty. The values go in unescaped, so a name with a quote or an angle
    // bracket would break the document.
    juce::String s = "<" + juce::String (tag);
    if (index.isNotEmpty())
        s << " index=\"" << index << "\"";
    s << " preset=\"" << preset << "\" pristine=\"" << pristine << "\"";
    if (data.isNotEmpty())
        s << " data=\"" << data << "\"";
    return s + "/>";
}

// An empty active leaves the attribute out, which is a different case from an index that is out of
// range. The root tag can be changed to build files of another kind or with other letter case.
juce::String groupXml (const juce::String& active, const juce::String& slots, const char* root = "KESTALSnapGroup")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + juce::String (root) + " version=\"1\""
           + (active.isNotEmpty() ? " active=\"" + active + "\"" : juce::String()) + ">" + slots + "</" + root + ">";
}

// Takes the name as it stands on disk and does not clean it: the group "Mix: v1" has to be asked
// for as "Mix- v1".
juce::File groupFile (const juce::String& stem) { return getSnapGroupsFolder().getChildFile (stem + ".kestalgroup"); }

// The item id of the theme list that carries the start-up bullet (0 when none does).
int bulletedTheme (MasteringChainEditor& e)
{
    // The bullet is recognised by an item's shortcut text being filled in. Item ids are one above
    // the theme ids, so theme 2 shows up here as 3. If several items had the text, the last would
    // be returned.
    int id = 0;
    if (auto* root = e.skinCombo.getRootMenu())
        for (juce::PopupMenu::MenuItemIterator it (*root); it.next();)
            if (it.getItem().shortcutKeyDescription.isNotEmpty())
                id = it.getItem().itemID;
    return id;
}

// Both texts are compared in full, line break included, so a change of wording in the dialog has
// to be made here too.
const char* const saveFailedTitle = "Could not save Snap Group";
const char* const saveFailedMessage = "The file could not be written. Check that the\nSnap Groups folder exists and is not read-only.";
} // namespace

//==================================================================================================
// Saving.

TEST (SnapGroupFiles, SaveWritesTheFilledSlotsAndChangesNothing)
{
    Fixture f;
    auto& e = *f.editor;
    const auto a = f.blockWithThreshold (-5.0f), c = f.blockWithThreshold (-15.0f);
    f.setSlot (0, a, "Warm", true);
    f.setSlot (1, {}, "", false);
    f.setSlot (2, c, "", false);
    f.setSlot (3, {}, "", false);
    // The active slot is kept twice, in the processor and in the editor. Both are set to 2 so that
    // they agree and the file is bound to say active="2".
    f.processor.activeSnapshot = 2;
    e.activeSlot = 2;
    f.store().currentPresetName = "Snap C";
    e.refreshPresetCaption();
    const auto slotsBefore = f.slots();
    const auto captionBefore = e.presetButton.getButtonText();

    // The colon may not reach the file name: it is replaced by a hyphen, so the group lands in
    // "Mix- v1.kestalgroup".
    e.onSaveSnapGroupNamed ("Mix: v1");
    drainMessages();
    EXPECT_EQ (e.promptOverlay, nullptr);

    const auto file = groupFile ("Mix- v1");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // With every CR LF pair taken out, no line feed may be left, which proves that all line ends
    // in the file are CR LF and not just the first.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KESTALSnapGroup");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("active"), "2");
    ASSERT_EQ (xml->getNumChildElements(), 2);

    struct Expected
    {
        const char* index;
        const char* preset;
        const char* pristine;
        const juce::MemoryBlock* block;
    };
    // Only slots 0 and 2 hold data, so the file has two elements in slot order, each carrying its
    // own index. A slot without a name still gets an empty preset attribute, and the flag is
    // written as 1 or 0.
    const Expected expected[] = { { "0", "Warm", "1", &a }, { "2", "", "0", &c } };
    for (int i = 0; i < 2; ++i)
    {
        const auto* slot = xml->getChildElement (i);
        EXPECT_EQ (slot->getTagName(), "SLOT");
        ASSERT_EQ (slot->getNumAttributes(), 4);
        const juce::StringArray order { "index", "preset", "pristine", "data" };
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (slot->getAttributeName (k), order[k]);
        EXPECT_EQ (slot->getStringAttribute ("index"), expected[i].index);
        EXPECT_EQ (slot->getStringAttribute ("preset"), expected[i].preset);
        EXPECT_EQ (slot->getStringAttribute ("pristine"), expected[i].pristine);
        // The decoded data must equal the bytes put into the slot, for the active slot 2 as well
        // as for slot 0.
        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (slot->getStringAttribute ("data")));
        EXPECT_TRUE (sameBytes (decoded, *expected[i].block));
    }

    expectSameSlots (f.slots(), slotsBefore);
    EXPECT_EQ (f.store().currentPresetName, "Snap C");
    EXPECT_EQ (e.presetButton.getButtonText(), captionBefore);
    EXPECT_EQ (e.activeSlot, 2);
}

TEST (SnapGroupFiles, FailedSavesShowTheDialog)
{
    struct Case
    {
        const char* name;
        bool slotsFilled;
        const char* blocker; // a folder holding a file where the group file would go
    };
    // There are three reasons to fail: no slot holds data, the name leaves nothing usable as a
    // file name ("..." and the empty name), or the target path is taken by a folder. With
    // slotsFilled true the slots stay as the new processor has them.
    const Case cases[] = {
        { "Empty slots", false, nullptr }, { "...", true, nullptr }, { "", true, nullptr }, { "Blocked", true, "Blocked.kestalgroup" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        if (! c.slotsFilled)
            for (int i = 0; i < 4; ++i)
                f.setSlot (i, {}, "", false);
        if (c.blocker != nullptr)
            writeText (getSnapGroupsFolder().getChildFile (c.blocker).getChildFile ("inside.txt"), "x");
        // Counted after the blocking folder is made, so that folder is part of the number and only
        // something added by the save could change it.
        const auto before = getSnapGroupsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories);

        f.editor->onSaveSnapGroupNamed (c.name);
        // Has to be an ASSERT, as the next lines follow the pointer.
        ASSERT_NE (f.editor->promptOverlay, nullptr);
        EXPECT_EQ (f.editor->promptOverlay->title, saveFailedTitle);
        EXPECT_EQ (f.editor->promptOverlay->message, saveFailedMessage);
        EXPECT_EQ (getSnapGroupsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), before) << "nothing written";
    }
}

TEST (SnapGroupFiles, ATakenNameAsksBeforeReplacing)
{
    Fixture f;
    auto& e = *f.editor;
    writeText (groupFile ("Taken"), "marker");
    // This file carries the uncleaned name and the .xml ending. No "Raw-1.kestalgroup" exists yet,
    // so the question asked for "Raw:1" can only come from this file: the check for a taken name
    // covers both forms.
    writeText (getSnapGroupsFolder().getChildFile ("Raw:1.xml"), "marker");

    struct Case
    {
        const char* name;
        const char* file;
        bool replace;
    };
    // The cases share one fixture and their order matters. The first cancels and must leave
    // "marker" in the file, which the second then replaces.
    for (const auto& c : { Case { "Taken", "Taken.kestalgroup", false }, Case { "Taken", "Taken.kestalgroup", true },
                           Case { "Raw:1", "Raw-1.kestalgroup", true } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.replace ? " replaced" : " kept"));
        e.onSaveSnapGroupNamed (c.name);
        ASSERT_NE (e.promptOverlay, nullptr);
        EXPECT_EQ (e.promptOverlay->title, "Replace Snap Group?");
        // The question shows the name as it was typed, "Raw:1", and not the cleaned file name.
        EXPECT_EQ (e.promptOverlay->message,
                   "A group called \"" + juce::String (c.name) + "\" already exists.\nReplacing it cannot be undone.");
        EXPECT_EQ (e.promptOverlay->okButton.getButtonText(), "Replace");
        (c.replace ? e.promptOverlay->okButton : e.promptOverlay->cancelButton).onClick();
        drainMessages();
        const auto target = getSnapGroupsFolder().getChildFile (c.file);
        if (c.replace)
            EXPECT_TRUE (target.loadFileAsString().contains ("KESTALSnapGroup"));
        else
            EXPECT_EQ (target.loadFileAsString(), "marker");
    }
}

//==================================================================================================
// Loading.

TEST (SnapGroupFiles, LoadTable)
{
    struct Case
    {
        const char* name;
        const char* active;
        std::vector<juce::String> slots; // SLOT elements; "$k" in data is the block for threshold slot k
        const char* root;
        // The active slot is the named one if it holds data, otherwise the lowest filled one. File
        // order does not count: with slot 3 listed before slot 1 and an empty slot 0 named, 1 is
        // expected. An index above the range is limited first, so 9 becomes 3 and wins although
        // slot 0 is filled too.
        int expectedActive;
        std::array<float, 4> thresholds; // expected content per slot; 0 = empty
        std::array<const char*, 4> names;
    };
    // Blocks: -10 / -20 / -30 / -40 dB thresholds.
    const std::vector<Case> cases {
        { "active names an empty slot", "3",
          { slotXml ("1", "Bee", "1", "$1"), slotXml ("3", "", "0", ""), slotXml ("2", "", "0", "") }, "KESTALSnapGroup", 1,
          { 0, -20, 0, 0 }, { "", "Bee", "", "" } },
        { "B and D, active empty", "0", { slotXml ("3", "Dee", "0", "$3"), slotXml ("1", "Bee", "0", "$1") }, "KESTALSnapGroup", 1,
          { 0, -20, 0, -40 }, { "", "Bee", "", "Dee" } },
        { "indices outside, no index, no data", "2",
          { slotXml ("7", "Seven", "0", "$0"), slotXml ("-1", "Minus", "0", "$0"), slotXml ("", "None", "0", "$0"),
            slotXml ("0", "NoData", "0", ""), slotXml ("2", "Cee", "1", "$2") },
          "KESTALSnapGroup", 2, { 0, 0, -30, 0 }, { "", "", "Cee", "" } },
        { "a later SLOT wins", "0", { slotXml ("0", "First", "1", "$0"), slotXml ("0", "Second", "0", "$3") }, "KESTALSnapGroup", 0,
          { -40, 0, 0, 0 }, { "Second", "", "", "" } },
        { "lower-case tags", "1", { slotXml ("1", "Low", "1", "$1", "slot") }, "kestalsnapgroup", 1, { 0, -20, 0, 0 },
          { "", "Low", "", "" } },
        { "no active attribute", "", { slotXml ("0", "Aa", "1", "$0"), slotXml ("2", "Cc", "1", "$2") }, "KESTALSnapGroup", 0,
          { -10, 0, -30, 0 }, { "Aa", "", "Cc", "" } },
        { "active out of range", "9", { slotXml ("3", "Dd", "1", "$3"), slotXml ("0", "Aa", "1", "$0") }, "KESTALSnapGroup", 3,
          { -10, 0, 0, -40 }, { "Aa", "", "", "Dd" } },
        { "a pristine flag without a name", "0", { slotXml ("0", "", "1", "$0") }, "KESTALSnapGroup", 0, { -10, 0, 0, 0 },
          { "", "", "", "" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        std::array<juce::MemoryBlock, 4> blocks;
        // Slot k stands for -10 * (k + 1) dB, so "$0" is -10 and "$3" is -40. A threshold of 0 is
        // free to mean empty because no block uses it.
        for (int k = 0; k < 4; ++k)
            blocks[(size_t) k] = f.blockWithThreshold (-10.0f * (float) (k + 1));
        juce::String slots;
        // Each element is copied, as the table is const and the placeholders are replaced in the
        // copy. JUCE's base64 text has no dollar sign, so data already put in cannot be hit by a
        // later replacement.
        for (auto s : c.slots)
        {
            for (int k = 0; k < 4; ++k)
                s = s.replace ("$" + juce::String (k), blocks[(size_t) k].toBase64Encoding());
            slots << s;
        }
        const auto file = groupFile ("Group");
        writeText (file, groupXml (c.active, slots, c.root));
        lastErrorText = {};

        // Elements that are skipped, such as those with index 7 or without data, do not make the
        // load fail: it still returns true and shows no dialog.
        EXPECT_TRUE (loadSnapGroupFile (*f.editor, file));
        EXPECT_EQ (f.editor->promptOverlay, nullptr);
        EXPECT_EQ (f.store().lastLoadError, "");
        const auto slotsNow = f.slots();
        for (size_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE ("slot " + juce::String ((int) i));
            const bool filled = c.thresholds[i] != 0.0f;
            EXPECT_EQ (slotsNow[i].hasData, filled);
            // Finds the block from its threshold: -30 gives 3 after the division, and 3 - 1 is
            // index 2. Rounding keeps a tiny float error from picking the wrong block.
            if (filled)
                EXPECT_TRUE (sameBytes (slotsNow[i].block, blocks[(size_t) std::lround (-c.thresholds[i] / 10.0f) - 1]));
            else
                EXPECT_TRUE (slotsNow[i].block.isEmpty());
            EXPECT_EQ (slotsNow[i].name, c.names[i]);
        }
        // Three places hold the active slot: the editor, the processor and the undo code. A load
        // has to move all of them, and it also has to make that slot's sound the live one and its
        // name the current preset name.
        EXPECT_EQ (f.editor->activeSlot, c.expectedActive);
        EXPECT_EQ (f.processor.activeSnapshot.load(), c.expectedActive);
        EXPECT_EQ (f.processor.undoActiveSlot, c.expectedActive);
        EXPECT_FLOAT_EQ (plain (f.processor, "comp_thresh"), c.thresholds[(size_t) c.expectedActive]);
        EXPECT_EQ (f.store().currentPresetName, c.names[(size_t) c.expectedActive]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (f.editor->slotButtons[(size_t) i].getToggleState(), i == c.expectedActive);
    }
}

TEST (SnapGroupFiles, OneUndoStepBringsBackTheSlotsAndTheSound)
{
    // The two passes differ in whether the load adds a history entry. At -24 dB it does, and one
    // step back leads to -12. With the block already playing it does not, and the same step leads
    // to the first entry.
    for (const bool soundChanges : { true, false })
    {
        SCOPED_TRACE (soundChanges ? "the load changes the sound" : "the group's sound is the current one");
        Fixture f;
        auto& e = *f.editor;
        auto& p = f.processor;
        const float firstThreshold = plain (p, "comp_thresh"); // the sound of the history's first entry
        setPlain (p, "comp_thresh", -12.0f);
        const auto a = f.blockWithThreshold (-12.0f), b = f.blockWithThreshold (-6.0f), d = f.blockWithThreshold (-3.0f);
        f.setSlot (0, a, "Alpha", true);
        f.setSlot (1, {}, "", false);
        f.setSlot (2, b, "Gamma", false);
        f.setSlot (3, d, "Delta", true);
        // Records the -12 dB sound as the current entry, after the one made by the fixture.
        // Without it the second pass would have no earlier entry to step back to.
        p.pushUndoState();
        const auto before = f.slots();

        const auto loadedBlock = soundChanges ? f.blockWithThreshold (-24.0f) : a;
        writeText (groupFile ("OnlyB"), groupXml ("1", slotXml ("1", "Bravo", "1", loadedBlock.toBase64Encoding())));
        ASSERT_TRUE (loadSnapGroupFile (e, groupFile ("OnlyB")));
        const auto after = f.slots();
        EXPECT_FALSE (after[0].hasData);
        EXPECT_TRUE (after[1].hasData);
        EXPECT_FALSE (after[2].hasData);
        EXPECT_FALSE (after[3].hasData);
        EXPECT_EQ (after[1].name, "Bravo");
        EXPECT_TRUE (after[1].pristine);
        EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), soundChanges ? -24.0f : -12.0f);
        {
            // Both members must be back at rest once the load returns, so that nothing meant for
            // this load is left for a later one. The failed loads below are held to the same rule.
            const juce::ScopedLock sl (p.slotLock);
            EXPECT_TRUE (p.pendingSlotRecords.empty());
            EXPECT_FALSE (p.keepSlotPristine);
        }

        // Without a new entry the slots travel with the current one: the step back from it restores
        // them together with the sound of the entry before.
        e.undoButton.onClick();
        const float restored = soundChanges ? -12.0f : firstThreshold;
        EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), restored);
        auto expected = before;
        // Only the bytes of slot 0 are swapped. Its name "Alpha" and its flag must come back as
        // they were, and slots 1 to 3 must match in full. In the second pass the bytes do differ,
        // as the live sound is then that of the first entry.
        expected[0].block = f.blockWithThreshold (restored); // the active slot holds the current sound
        expectSameSlots (f.slots(), expected);
    }
}

TEST (SnapGroupFiles, FailedLoadsChangeNoSlot)
{
    struct Case
    {
        const char* name;
        const char* file;
        // The full error text, which must appear both as the store's last error and at the end of
        // the log line.
        const char* detail;
    };
    const Case cases[] = {
        { "missing", "Missing.kestalgroup", "not found" },
        { "a folder", "Folder.kestalgroup", "not found" },
        { "not XML", "Garbage.kestalgroup", "unreadable or not XML" },
        { "empty", "Empty.kestalgroup", "unreadable or not XML" },
        { "a preset", "Preset.kestalpreset", "wrong kind of file (root <State>)" },
        { "over 8 MiB", "Huge.kestalgroup", "unreadable or not XML" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        auto& p = f.processor;
        auto& e = *f.editor;
        // All the files are made for every case, and only the one named by the case is loaded.
        const auto folder = getSnapGroupsFolder();
        folder.getChildFile ("Folder.kestalgroup").createDirectory();
        writeText (folder.getChildFile ("Garbage.kestalgroup"), "this is not XML <<<");
        writeText (folder.getChildFile ("Empty.kestalgroup"), "");
        writeText (folder.getChildFile ("Preset.kestalpreset"), "<State><PARAM id=\"comp_thresh\" value=\"-9\"/></State>");
        {
            // The text is a valid group padded with spaces to one byte over the limit. With n
            // bytes of XML, max + 1 - n spaces are added, one byte each, so the size is the only
            // reason left for the load to fail.
            auto text = groupXml ("0", slotXml ("0", "Big", "1", f.blockWithThreshold (-9.0f).toBase64Encoding()));
            text << juce::String::repeatedString (" ", (int) snapGroupFileMaxBytes + 1 - text.getNumBytesAsUTF8());
            writeText (folder.getChildFile ("Huge.kestalgroup"), text);
        }

        f.setSlot (1, f.blockWithThreshold (-20.0f), "Bee", true);
        f.setSlot (3, {}, "", false);
        // Moves the live sound without touching slot 0. Finding -7 dB in slot 0 afterwards
        // therefore shows that the active slot was captured even though the load failed.
        setPlain (p, "comp_thresh", -7.0f);
        e.activeSlot = 0;
        // Emptied after the setup so that the single entry expected below is the one written by
        // the load.
        fileEventLog.clear();
        lastErrorText = {};

        EXPECT_FALSE (loadSnapGroupFile (e, folder.getChildFile (c.file)));
        EXPECT_EQ (f.store().lastLoadError, c.detail);
        ASSERT_EQ (fileEventLog.size(), 1);
        EXPECT_TRUE (fileEventLog[0].contains ("snap group load FAILED")) << fileEventLog[0];
        EXPECT_TRUE (fileEventLog[0].endsWith ("  " + juce::String (c.detail))) << fileEventLog[0];
        ASSERT_NE (e.promptOverlay, nullptr);
        EXPECT_EQ (e.promptOverlay->title, "Could not load Snap Group");
        EXPECT_TRUE (e.promptOverlay->message.startsWith ("The file could not be read.\n\nIt may have been moved or renamed"));
        {
            const juce::ScopedLock sl (p.slotLock);
            EXPECT_TRUE (p.pendingSlotRecords.empty());
            EXPECT_FALSE (p.keepSlotPristine);
        }
        // The slots as the capture before the checks left them: the active slot holds the current sound.
        const auto slots = f.slots();
        const auto current = f.blockWithThreshold (-7.0f);
        EXPECT_TRUE (sameBytes (slots[0].block, current));
        EXPECT_TRUE (slots[1].hasData);
        EXPECT_EQ (slots[1].name, "Bee");
        EXPECT_FALSE (slots[3].hasData);
        EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -7.0f);
        EXPECT_EQ (e.activeSlot, 0);
    }
    // The log is not part of the fixture and outlives it, so the failures recorded here are
    // removed before other tests run.
    fileEventLog.clear();
}

TEST (SnapGroupFiles, SlotDataThatIsNoSoundIsSkipped)
{
    // Counts that the text cannot back, text that is not base64, and blocks that hold no sound tree.
    juce::MemoryBlock notAState;
    // A block in the right binary form whose root is not a sound state, so decoding works and only
    // the check of the content can refuse it.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Foo"), notAState);
    // JUCE's binary XML wrapper around a text.
    const auto wrapped = [] (const juce::String& text) {
        juce::MemoryBlock block;
        // The stream writes straight into the block. The flush before the return trims the block
        // to the bytes written; until then it may be larger.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356); // "VC2!"
        // The count includes the closing zero byte. For "<State/>" that is 8 + 1 = 9, in a block
        // of 4 + 4 + 9 = 17 bytes.
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
        out.flush();
        return block;
    };
    // Here and in the next block the root is the right one and the XML is well formed, so the
    // refusal must come from the document type in the first and from the 100 nested levels in the
    // second.
    const auto withDtd = wrapped ("<!DOCTYPE State [<!ENTITY a \"x\">]><State/>");
    const auto tooDeep = wrapped ("<State>" + juce::String::repeatedString ("<a>", 100) + juce::String::repeatedString ("</a>", 100) + "</State>");
    // JUCE's text form is a byte count, a dot and the data. "12.AAAA" promises 12 bytes, but four
    // characters of 6 bits make only 3.
    const juce::String datas[] = {
        "-1.A", "2000000000.x", "5.", "abc", "12.AAAA", "0.", notAState.toBase64Encoding(), withDtd.toBase64Encoding(),
        tooDeep.toBase64Encoding(),
    };
    for (const auto& data : datas)
    {
        SCOPED_TRACE (data.substring (0, 40));
        Fixture f;
        const auto good = f.blockWithThreshold (-30.0f);
        // The bad slot is also the one named active. Skipping it must leave the good slot loaded
        // and move the active slot to 2.
        writeText (groupFile ("Bad"), groupXml ("0", slotXml ("0", "Bad", "1", data) + slotXml ("2", "Good", "0", good.toBase64Encoding())));
        EXPECT_TRUE (loadSnapGroupFile (*f.editor, groupFile ("Bad")));
        const auto slots = f.slots();
        EXPECT_FALSE (slots[0].hasData);
        // The name goes with the data: a skipped element may not leave "Bad" on an empty slot.
        EXPECT_EQ (slots[0].name, "");
        EXPECT_TRUE (sameBytes (slots[2].block, good));
        EXPECT_EQ (f.editor->activeSlot, 2);
        EXPECT_FLOAT_EQ (plain (f.processor, "comp_thresh"), -30.0f);
    }
}

TEST (SnapGroupFiles, DeletingAGroupTouchesNoSlot)
{
    Fixture f;
    f.setSlot (1, f.blockWithThreshold (-20.0f), "Bee", true);
    writeText (groupFile ("Old"), "x");
    writeText (getSnapGroupsFolder().getChildFile ("Legacy.xml"), "x");
    writeText (groupFile ("Keep"), "x");
    const auto before = f.slots();

    // A group can be deleted by its name in either file form, .kestalgroup or .xml. A name with a
    // path in it must not end up at the group "Keep", and a name without a file does nothing.
    deleteSnapGroup ("Old");
    deleteSnapGroup ("Legacy");
    deleteSnapGroup ("../Keep");
    deleteSnapGroup ("Nothing");
    EXPECT_FALSE (groupFile ("Old").exists());
    EXPECT_FALSE (getSnapGroupsFolder().getChildFile ("Legacy.xml").exists());
    EXPECT_TRUE (groupFile ("Keep").existsAsFile());
    expectSameSlots (f.slots(), before);
}

//==================================================================================================
// Start-up defaults: the menu's save and clear with the analyser view's save and clear.

TEST (StartupDefaultsWriters, MenuSaveWritesTheKeysInOrderAndANewProcessorStartsWithThem)
{
    Fixture f;
    auto& p = f.processor;
    auto& e = *f.editor;
    const auto file = getStartupDefaultsFile();
    p.uiThemeId = 2;
    p.kestalTint = 1;
    p.uiZoomScale = 1.25;
    p.outputKMode = 3;
    p.monPrintExport = true;
    p.monSectionOff = false;
    // Gives 27 values that show their place: entry 4 is -1 so that a negative number is covered,
    // and entry 26 is 26 % 5 = 1. Both are checked again in the new processor.
    for (int i = 0; i < 27; ++i)
        p.uiViewState[(size_t) i] = i == 4 ? -1 : i % 5;
    setPlain (p, "gon_zoom", 2.0f);
    setPlain (p, "gon_persist", 2.0f);

    saveStartupDefaults (e);
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KESTALStartup");
    EXPECT_EQ (xml->getNumChildElements(), 0);
    // The order of the keys is part of what is tested. The whole view state is a single attribute
    // with its numbers separated by spaces.
    const juce::StringArray keys { "uiThemeId", "kestalTint", "uiZoomScale", "outputKMode", "monPrintExport", "monSectionOff",
                                   "uiViewState", "gon_persist", "gon_speed", "gon_type", "gon_zoom" };
    ASSERT_EQ (xml->getNumAttributes(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), keys[i]);
    EXPECT_EQ (xml->getStringAttribute ("uiThemeId"), "2");
    EXPECT_EQ (xml->getStringAttribute ("uiZoomScale"), "1.25");
    EXPECT_EQ (xml->getStringAttribute ("monPrintExport"), "1");
    EXPECT_EQ (xml->getStringAttribute ("monSectionOff"), "0");
    EXPECT_EQ (xml->getStringAttribute ("uiViewState"), "0 1 2 3 -1 0 1 2 3 4 0 1 2 3 4 0 1 2 3 4 0 1 2 3 4 0 1");
    EXPECT_NEAR (xml->getDoubleAttribute ("gon_zoom"), 2.0, 1.0e-5);
    EXPECT_EQ (xml->getStringAttribute ("gon_persist"), "2.0");
    EXPECT_TRUE (p.startupDefaults.isValid());
    EXPECT_EQ (bulletedTheme (e), 3) << "the theme list marks the saved theme";

    // A processor made now starts with the saved values.
    MasteringChainProcessor next;
    // No editor and no load call is involved: constructing the processor is enough to read the
    // file.
    EXPECT_EQ (next.uiThemeId.load(), 2);
    EXPECT_EQ (next.kestalTint.load(), 1);
    EXPECT_DOUBLE_EQ (next.uiZoomScale.load(), 1.25);
    EXPECT_EQ (next.outputKMode.load(), 3);
    EXPECT_TRUE (next.monPrintExport.load());
    EXPECT_EQ (next.uiViewState[4].load(), -1);
    EXPECT_EQ (next.uiViewState[26].load(), 1);
    EXPECT_FLOAT_EQ (plain (next, "gon_zoom"), 2.0f);
    EXPECT_FLOAT_EQ (plain (next, "gon_persist"), 2.0f);

    // Out-of-range values in the file are limited at start-up.
    writeText (file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KESTALStartup uiThemeId=\"9\" uiZoomScale=\"0.2\"/>\n");
    MasteringChainProcessor limited;
    // Theme 9 is cut to 5, the highest, and zoom 0.2 is raised to 0.5. The other keys are missing
    // from this file, which is allowed.
    EXPECT_EQ (limited.uiThemeId.load(), 5);
    EXPECT_DOUBLE_EQ (limited.uiZoomScale.load(), 0.5);
}

TEST (StartupDefaultsWriters, TheFourWritersTogether)
{
    Fixture f;
    auto& p = f.processor;
    auto& e = *f.editor;
    const auto file = getStartupDefaultsFile();
    const juce::StringArray viewKeys { "fftViewSet", "fftViewFMin", "fftViewFMax", "fftViewDbOff", "fftViewDbSpan", "fftViewRange" };
    // Reads the file anew on each call. A missing or unreadable file gives an empty list.
    const auto attributes = [&file] {
        juce::StringArray names;
        if (auto xml = juce::parseXML (file))
            for (int i = 0; i < xml->getNumAttributes(); ++i)
                names.add (xml->getAttributeName (i));
        return names;
    };
    FFTMeterComponent::ViewState view;
    view.fMin = 30.0f;
    view.fMax = 15000.0f;

    // Clearing the analyser view without defaults writes nothing.
    e.analyser.onClearViewState();
    EXPECT_FALSE (file.exists());

    // The analyser save, then the menu save: the view keys follow the general ones.
    e.analyser.onSaveViewState (view);
    EXPECT_EQ (attributes(), viewKeys);
    saveStartupDefaults (e);
    auto names = attributes();
    // 11 general keys plus 6 view keys. Dropping the first 11 must leave exactly the view keys in
    // their own order.
    ASSERT_EQ (names.size(), 17);
    names.removeRange (0, 11);
    EXPECT_EQ (names, viewKeys);
    FFTMeterComponent::ViewState back;
    // The view is read from the processor's copy in memory, so the menu save has to keep the view
    // keys there as well as in the file.
    ASSERT_TRUE (loadFftViewDefaults (p.startupDefaults, back));
    EXPECT_FLOAT_EQ (back.fMax, 15000.0f);

    // A later analyser save overwrites the view keys in place.
    view.fMax = 9000.0f;
    e.analyser.onSaveViewState (view);
    EXPECT_EQ (attributes().size(), 17);
    EXPECT_DOUBLE_EQ (juce::parseXML (file)->getDoubleAttribute ("fftViewFMax"), 9000.0);

    // After the analyser clear the menu save writes no view keys.
    e.analyser.onClearViewState();
    // 17 - 6 = 11: the general defaults survive, so the file stays.
    EXPECT_EQ (attributes().size(), 11);
    saveStartupDefaults (e);
    // The clear must also have removed the view keys from the copy in memory, or this save would
    // bring them back.
    EXPECT_EQ (attributes().size(), 11);

    // The menu clear deletes the file and forgets every default.
    e.analyser.onSaveViewState (view);
    p.uiThemeId = 1;
    saveStartupDefaults (e);
    EXPECT_EQ (bulletedTheme (e), 2);
    clearStartupDefaults (e);
    // File and memory are cleared together. The bullet then moves to item 6, which is theme 5.
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (p.startupDefaults.isValid());
    EXPECT_EQ (bulletedTheme (e), 6) << "the built-in theme";
    // With the defaults gone, clearing the view again must not create a new file.
    e.analyser.onClearViewState();
    EXPECT_FALSE (file.exists());
}
