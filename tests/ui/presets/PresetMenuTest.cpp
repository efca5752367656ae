// The preset menu: its model against the id table, the fold headers, the loads with their slot and
// undo bookkeeping, reset, the file choosers, the pickers and the snap-group items.
#include "ui/editor/EditorTestSupport.h"
#include "ui/presets/PresetTestSupport.h"

#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"

#include "diagnostics/ClickRepair.h"
#include "processor/SettingsFiles.h"
#include "processor/SnapshotSlots.h"
#include "processor/UndoHistory.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/presets/PresetMenu.h"
#include "ui/presets/SnapGroupFiles.h"

#include <cstring>
#include <tuple>
#include <typeinfo>

using editortest::EditorEnvironment;
using editortest::HostSpy;

namespace
{
// Plain fields are copied out of the item, but subMenu and custom point into the menu that was
// walked. Keep that menu alive for as long as those two are used.
struct MenuRow
{
    int id = 0;
    juce::String text;
    bool enabled = false, ticked = false, header = false, separator = false;
    const juce::PopupMenu* subMenu = nullptr;
    juce::PopupMenu::CustomComponent* custom = nullptr;
    juce::Colour colour;
};

// The rows of one menu level, in order.
std::vector<MenuRow> walk (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    // The iterator does not go into submenus by default, so a submenu shows up as one row and has
    // to be walked on its own.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader, item.isSeparator,
                          item.subMenu.get(), item.customComponent.get(), item.colour });
    }
    return rows;
}

// Returns a pointer into the given rows, or null when the level has no such id; the folding tests
// use null as proof that an item is hidden. Separators are passed over so that their id cannot
// match. Submenu rows carry id 0, so a search for 0 finds the first of them.
const MenuRow* findRow (const std::vector<MenuRow>& rows, int id)
{
    for (const auto& r : rows)
        if (r.id == id && ! r.separator)
            return &r;
    return nullptr;
}

// Matches the visible text of a row that opens a submenu. The result belongs to the menu and not
// to the rows, so it stays valid after a temporary row list is gone, provided the menu itself
// still lives.
const juce::PopupMenu* subMenuNamed (const std::vector<MenuRow>& rows, const juce::String& text)
{
    for (const auto& r : rows)
        if (r.subMenu != nullptr && r.text == text)
            return r.subMenu;
    return nullptr;
}

// The item ids of a level, separators as -1 and section headers as -2.
std::vector<int> layout (const std::vector<MenuRow>& rows)
{
    std::vector<int> out;
    // Separators are tested first, then headers, and their own ids are dropped. Submenu rows keep
    // their id 0, which is why expected layouts contain zeros.
    for (const auto& r : rows)
        out.push_back (r.separator ? -1 : r.header ? -2 : r.id);
    return out;
}

// Covers the one level it is given. Ticks inside a submenu would need a separate walk.
std::vector<int> tickedIds (const std::vector<MenuRow>& rows)
{
    std::vector<int> out;
    for (const auto& r : rows)
        if (r.ticked)
            out.push_back (r.id);
    return out;
}

// Both ends are included: range (300, 307) gives eight ids.
std::vector<int> range (int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back (i);
    return out;
}

std::vector<int> concat (std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

const char* const failedLoadMessage =
    "The file could not be read.\n\nIt may have been moved or renamed, it may have been saved by a newer version\n"
    "of KESTAL, or it may not be available on this computer right now - files kept\n"
    "in a syncing folder are sometimes not downloaded.\n\nSAVE LOG in the settings screen records what was seen, if you need it.";

// An editor whose menus, file choosers and folder reveals are recorded instead of shown. A test
// plays the user by calling the recorded callback with an id or a file. One fixture may live at a
// time, because the hooks it installs are shared by the whole program.
struct Fixture
{
    // A menu handed to the desktop.
    struct Shown
    {
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        // Called with the chosen item id, or with 0 for a menu closed without a choice.
        std::function<void (int)> callback;
    };
    // A file chooser that was opened.
    struct Chooser
    {
        juce::String title;
        juce::File folder;
        juce::String patterns;
        // An empty file stands for a chooser that was cancelled.
        std::function<void (const juce::File&)> callback;
    };

    CleanDocuments clean;
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::vector<Shown> shown;
    std::vector<Chooser> choosers;
    std::vector<juce::File> revealed;
    // Held by pointer so a test can close the editor, or build a new one, while the processor
    // lives on.
    std::unique_ptr<MasteringChainEditor> editor;

    Fixture()
    {
        // The hooks are installed before the editor exists, so nothing it opens can reach the real
        // desktop. They capture this fixture's address, and the destructor has to take them out
        // again.
        auto& hooks = presetMenuHooks();
        hooks.showMenu = [this] (const juce::PopupMenu& m, const juce::PopupMenu::Options& o, std::function<void (int)> cb) {
            shown.push_back ({ m, o, std::move (cb) });
        };
        hooks.chooseFile = [this] (const juce::String& t, const juce::File& f, const juce::String& p,
                                   std::function<void (const juce::File&)> cb) { choosers.push_back ({ t, f, p, std::move (cb) }); };
        hooks.revealFolder = [this] (const juce::File& f) { revealed.push_back (f); };

        // Emptied before the editor is built, so that the editor starts without saved start-up
        // defaults.
        processor.startupDefaults = {};
        editor = std::make_unique<MasteringChainEditor> (processor);
        const juce::ScopedLock sl (processor.slotLock);
        // The tests compare history sizes and read the entry at historyIndex, so at least one
        // entry must exist. A history that already has entries is left alone.
        if (processor.undoHistory.empty())
        {
            processor.undoHistory.push_back ({ processor.captureSoundState(), 0, false, "", {} });
            processor.historyIndex = 0;
        }
    }

    ~Fixture()
    {
        // The order counts: the editor goes first, then the hooks that point into this object, and
        // the queue is drained last, while the processor still exists for messages already posted.
        editor.reset();
        presetMenuHooks() = {};
        drainMessages();
    }

    MasteringChainEditor& e() { return *editor; }
    PresetStore& store() { return editor->presetContext; }

    // Built anew on each call from the folders and the state of that moment. The rows of a walk
    // point into it, so keep the model in a local variable when they are needed later.
    PresetMenuModel model() { return buildPresetMenu (*editor); }
    void choose (int id)
    {
        // The id is looked up in lists read just now. A test about a menu that has gone stale must
        // keep its own model and call handlePresetMenuResult itself.
        const auto m = model();
        handlePresetMenuResult (*editor, id, m.userPresets, m.factoryPresets);
    }

    // Answers the open prompt (OK or Cancel) and runs its posted callback.
    void answer (bool ok, const juce::String& text = {})
    {
        // A failed assertion here leaves this helper but not the calling test, which carries on
        // with its next line.
        ASSERT_NE (editor->promptOverlay, nullptr);
        // Empty text means "leave the field as it is". To send an empty answer, a test has to
        // clear the text field itself.
        if (text.isNotEmpty())
            editor->promptOverlay->textField.setText (text);
        (ok ? editor->promptOverlay->okButton : editor->promptOverlay->cancelButton).onClick();
        drainMessages();
    }

    // Takes the full file name, so a test can write either .kestalpreset or .xml files.
    void writePreset (const juce::String& fileName, float compThresh)
    {
        writeText (getPresetsFolder().getChildFile (fileName), presetText (compThresh));
    }

    void setSlot (int slot, const juce::String& name, bool pristine)
    {
        // Writes the label and its flag only. The slot's sound and hasData stay as they were, so a
        // named slot may still be empty.
        const juce::ScopedLock sl (processor.slotLock);
        processor.slotPreset[(size_t) slot] = name;
        processor.slotPristine[(size_t) slot] = pristine;
    }

    // A copy of one slot, taken under the lock, so that a test can compare the slot before and
    // after an action.
    struct SlotView
    {
        juce::MemoryBlock block;
        bool hasData = false;
        juce::String name;
        bool pristine = false;
        bool operator== (const SlotView& o) const
        {
            // Sizes are compared before the bytes, so memcmp does not read past the shorter block,
            // and an empty block skips memcmp because its data pointer may be null.
            return hasData == o.hasData && name == o.name && pristine == o.pristine && block.getSize() == o.block.getSize()
                   && (block.isEmpty() || std::memcmp (block.getData(), o.block.getData(), block.getSize()) == 0);
        }
    };
    SlotView slot (int i)
    {
        const juce::ScopedLock sl (processor.slotLock);
        const auto& s = processor.snapshotSlots[(size_t) i];
        SlotView v;
        if (! s.stateBlock.isEmpty())
            v.block = s.stateBlock;
        v.hasData = s.hasData;
        v.name = processor.slotPreset[(size_t) i];
        v.pristine = processor.slotPristine[(size_t) i];
        return v;
    }
    // The compressor threshold held in a slot's sound.
    float slotThreshold (int i)
    {
        const auto view = slot (i);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (view.block.getData(), (int) view.block.getSize());
        // A value far below the thresholds used in these tests, so a slot without readable sound
        // fails the comparison instead of matching by chance.
        if (xml == nullptr)
            return -1000.0f;
        for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == "comp_thresh")
                return (float) p->getDoubleAttribute ("value");
        return -1000.0f;
    }
    size_t historySize()
    {
        const juce::ScopedLock sl (processor.slotLock);
        return processor.undoHistory.size();
    }
    // Counts the whole history and not just the current entry, so a load that recorded itself
    // twice gives 2.
    int entriesLabelled (const juce::String& label)
    {
        const juce::ScopedLock sl (processor.slotLock);
        int n = 0;
        for (const auto& entry : processor.undoHistory)
            n += entry.label == label ? 1 : 0;
        return n;
    }
    bool pendingLabelClear()
    {
        const juce::ScopedLock sl (processor.slotLock);
        // True when no preset load is waiting to be recorded. A flag or label left behind could
        // attach itself to a later, unrelated undo entry.
        return ! processor.pendingPresetLoad && processor.pendingLabel.isEmpty();
    }
};

// The sixteen factory menu names in list order, from the resource file names of the factory table.
const char* const factoryNames[] = { "01 Partial Origin",      "02 Partial Instant Clarity", "03 Partial Air Sheen",
                                     "04 Partial De-Harsh",    "05 Partial Warm Body",       "06 Partial Tight Bass",
                                     "07 Partial Sub Anchor",  "08 Partial Master Polish",   "09 Clean Master",
                                     "10 Warm Tape",           "11 Bright Pop",              "12 Gentle Glue",
                                     "13 Deep and Wide",       "14 Vocal Focus",             "15 Loud Club",
                                     "16 Voice Podcast" };
} // namespace

//==================================================================================================
// The menu model.

TEST (PresetMenu, ModelAgainstTheIdTableWithEmptyFolders)
{
    Fixture f;
    const auto m = f.model();
    const auto rows = walk (m.menu);

    // No user files: no USER header, and the separator before "Save as Preset..." is still there.
    EXPECT_EQ (layout (rows), concat ({ { 200, -1, 401 }, range (300, 307), { 402 }, range (308, 315),
                                        { -1, 1, 2, 3, -1, 0, 9001, 0, 9002 } }));
    // A factory preset's id is 300 plus its position in this list. Positions 0 to 7 sit under
    // header 401 and 8 to 15 under header 402, so the order of the table decides the group.
    ASSERT_EQ (m.factoryPresets.size(), 16);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (m.factoryPresets[i], juce::String (factoryNames[i]));
        EXPECT_EQ (findRow (rows, 300 + i)->text, juce::String (factoryNames[i]));
    }
    EXPECT_TRUE (m.userPresets.isEmpty());

    // (id, text, enabled)
    const std::tuple<int, const char*, bool> items[] = { { 200, "Default", true }, { 1, "Save as Preset...", true },
                                                         { 2, "Open Preset File...", true }, { 3, "Delete Preset...", false } };
    // Delete is greyed because there is nothing to delete in an empty presets folder.
    for (const auto& [id, text, enabled] : items)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (findRow (rows, id)->text, text);
        EXPECT_EQ (findRow (rows, id)->enabled, enabled);
    }
    for (const auto& [id, title] : { std::pair { 401, "FACTORY - PARTIAL EQ" }, std::pair { 402, "FACTORY - STANDARD EQ" } })
    {
        // A fold header is a custom component inside an ordinary menu row; the cast gives null if
        // the row holds something else.
        auto* header = dynamic_cast<PresetFoldHeader*> (findRow (rows, id)->custom);
        ASSERT_NE (header, nullptr) << id;
        EXPECT_EQ (header->title, title);
        EXPECT_TRUE (header->expanded);
        EXPECT_TRUE (header->isTriggeredAutomatically()) << "a header closes the menu like an item";
    }

    const auto* groups = subMenuNamed (rows, "SNAP GROUPS - A/B/C/D");
    ASSERT_NE (groups, nullptr);
    const auto groupRows = walk (*groups);
    // With no groups the submenu starts directly at item 6. The separator comes in together with
    // the group items.
    EXPECT_EQ (layout (groupRows), (std::vector<int> { 6, 10, 8, 9101, 7, 9002 }));
    EXPECT_EQ (findRow (groupRows, 6)->text, "Save as Group...");
    EXPECT_EQ (findRow (groupRows, 10)->text, "Open Group File...");
    EXPECT_EQ (findRow (groupRows, 8)->text, "Delete Group...");
    EXPECT_FALSE (findRow (groupRows, 8)->enabled) << "no groups";
    EXPECT_EQ (findRow (groupRows, 7)->text, "Open KESTAL Folder");
    // The colour is fixed when the menu is built, so the model has to be built again under each
    // theme and compared with the colour that same theme gives.
    for (const int theme : { 0, 3, 5 })
    {
        kestal::test::ScopedTheme scoped (theme);
        // The model is a temporary and is gone after this line. From here on, read the copied
        // fields of these rows, such as the colour, and not their submenu or custom pointers.
        const auto again = walk (*subMenuNamed (walk (f.model().menu), "SNAP GROUPS - A/B/C/D"));
        EXPECT_EQ (findRow (again, 7)->colour, themedColour (juce::Colour (0xff8fa8c8u))) << "theme " << theme;
    }

    const auto* startup = subMenuNamed (rows, "START-UP DEFAULTS");
    ASSERT_NE (startup, nullptr);
    const auto startupRows = walk (*startup);
    EXPECT_EQ (layout (startupRows), (std::vector<int> { 4, 5, 9002 }));
    EXPECT_EQ (findRow (startupRows, 4)->text, "Save current view as default");
    EXPECT_EQ (findRow (startupRows, 5)->text, "Clear saved default");
}

TEST (PresetMenu, TicksFollowTheCurrentNameExactly)
{
    Fixture f;
    f.writePreset ("Night.kestalpreset", -20.0f);
    // (current preset name, ticked ids)
    const std::pair<const char*, std::vector<int>> cases[] = {
        { "Default", { 200 } },   { "default", {} },           { "Default ", {} },         { "03 Partial Air Sheen", { 302 } },
        { "03 partial air sheen", {} }, { "16 Voice Podcast", { 315 } }, { "Night", { 100 } }, { "", {} },
    };
    for (const auto& [name, ticked] : cases)
    {
        SCOPED_TRACE (name);
        // The match is exact, in case and in spaces: "default" and "Default " tick nothing, and
        // neither does an empty name. "03 Partial Air Sheen" is at position 2 and so ticks 302,
        // while Night is the one user file and ticks 100.
        f.store().currentPresetName = name;
        EXPECT_EQ (tickedIds (walk (f.model().menu)), ticked);
    }
}

TEST (PresetMenu, UserAndGroupItemsFromTheFolders)
{
    Fixture f;
    // Written out of order and with one .xml file, to show that the list is sorted without regard
    // to case and covers both extensions. A user file called Default shares its name with item
    // 200.
    for (const char* file : { "Zed.kestalpreset", "Default.kestalpreset", "alpha.xml", "Mid.kestalpreset" })
        f.writePreset (file, -20.0f);
    for (const char* group : { "G2.kestalgroup", "G1.kestalgroup" })
        writeText (getSnapGroupsFolder().getChildFile (group), "<KESTALSnapGroup version=\"1\" active=\"0\"/>");

    // One model serves both the layout checks and the load at the end, so the id chosen there
    // refers to the list it was built from.
    const auto m = f.model();
    const auto rows = walk (m.menu);
    EXPECT_EQ (m.userPresets, juce::StringArray ({ "alpha", "Default", "Mid", "Zed" }));
    // "Default" is not listed but keeps its position: Mid is 102, not 101.
    EXPECT_EQ (layout (rows), concat ({ { 200, -1, 401 }, range (300, 307), { 402 }, range (308, 315),
                                        { -1, 403, 100, 102, 103, -1, 1, 2, 3, -1, 0, 9001, 0, 9002 } }));
    EXPECT_EQ (findRow (rows, 100)->text, "alpha");
    EXPECT_EQ (findRow (rows, 102)->text, "Mid");
    EXPECT_EQ (findRow (rows, 103)->text, "Zed");
    EXPECT_TRUE (findRow (rows, 3)->enabled);
    auto* user = dynamic_cast<PresetFoldHeader*> (findRow (rows, 403)->custom);
    ASSERT_NE (user, nullptr);
    EXPECT_EQ (user->title, "USER");

    const auto groupRows = walk (*subMenuNamed (rows, "SNAP GROUPS - A/B/C/D"));
    // Group ids start at 500 and follow the sorted folder listing, so G1 comes first although G2
    // was written first.
    EXPECT_EQ (layout (groupRows), (std::vector<int> { 500, 501, -1, 6, 10, 8, 9101, 7, 9002 }));
    EXPECT_EQ (findRow (groupRows, 500)->text, "G1");
    EXPECT_EQ (findRow (groupRows, 501)->text, "G2");
    EXPECT_TRUE (findRow (groupRows, 8)->enabled);

    // The user item loads by the menu's own list: choosing Mid loads Mid.
    handlePresetMenuResult (f.e(), 102, m.userPresets, m.factoryPresets);
    EXPECT_EQ (f.store().currentPresetName, "Mid");
}

TEST (PresetMenu, ClearSavedDefaultIsGreyedUntilTheFileExists)
{
    Fixture f;
    // Builds the whole menu again on each call, because the item's state is decided at build time.
    // The flag is copied out before the temporary menu is gone.
    const auto clearEnabled = [&f] {
        return findRow (walk (*subMenuNamed (walk (f.model().menu), "START-UP DEFAULTS")), 5)->enabled;
    };
    EXPECT_FALSE (clearEnabled());
    getStartupDefaultsFile().createDirectory(); // a folder of that name is not the file
    EXPECT_FALSE (clearEnabled());
    // The folder must be removed again, as it occupies the path where the next step saves the
    // file.
    getStartupDefaultsFile().deleteRecursively();

    f.choose (PresetMenuId::saveStartupDefaults);
    EXPECT_TRUE (getStartupDefaultsFile().existsAsFile());
    EXPECT_TRUE (clearEnabled());

    f.choose (PresetMenuId::clearStartupDefaults);
    EXPECT_FALSE (getStartupDefaultsFile().exists());
    // Clearing empties the defaults held in memory as well as deleting the file.
    EXPECT_FALSE (f.processor.startupDefaults.isValid());
    EXPECT_FALSE (clearEnabled());
}

TEST (PresetMenu, MoreThanAHundredUserFilesKeepTheirIdRange)
{
    Fixture f;
    // Makes 101 files, P000 to P100. The zero padding makes text order equal to number order, so a
    // file's position in the list is its number.
    for (int i = 0; i <= 100; ++i)
        f.writePreset ("P" + juce::String (i).paddedLeft ('0', 3) + ".kestalpreset", (float) -i * 0.1f);

    const auto m = f.model();
    // The list keeps all 101 names, while the menu offers the first hundred. P100 would need id
    // 200, which belongs to "Default" and would start a reset.
    ASSERT_EQ (m.userPresets.size(), 101);
    int userItems = 0;
    for (const auto& r : walk (m.menu))
    {
        // Picks out the rows named P and three digits; "Partial" in the factory names does not
        // match because those names begin with a number.
        if (r.text.startsWith ("P") && r.text.length() == 4)
        {
            ++userItems;
            EXPECT_TRUE (r.id >= 100 && r.id <= 199) << r.text << " has id " << r.id;
        }
        EXPECT_FALSE (r.id == 200 && r.text != "Default");
    }
    EXPECT_EQ (userItems, 100);

    // The last listed file loads; ids above the hundredth position load nothing.
    handlePresetMenuResult (f.e(), 199, m.userPresets, m.factoryPresets);
    // Id 199 is position 99, the last one with an id in the user range.
    EXPECT_EQ (f.store().currentPresetName, "P099");
    handlePresetMenuResult (f.e(), 201, m.userPresets, m.factoryPresets);
    // 201 is past the user range, so it must neither load a file nor open a prompt.
    EXPECT_EQ (f.store().currentPresetName, "P099");
    EXPECT_EQ (f.editor->promptOverlay, nullptr);
}

//==================================================================================================
// Folding.

TEST (PresetMenu, FoldHeadersFlipTheirBitAndReopenTheMenu)
{
    struct Case
    {
        int header, bit;
        // The ids that must disappear while the group is folded. The last row names the two user
        // files written below, A and B.
        std::vector<int> hidden;
    };
    const Case cases[] = { { 401, 1, range (300, 307) }, { 402, 2, range (308, 315) }, { 403, 4, { 100, 101 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.header);
        Fixture f;
        f.writePreset ("A.kestalpreset", -20.0f);
        f.writePreset ("B.kestalpreset", -21.0f);
        f.processor.uiViewState[18] = 8; // a bit the menu does not use stays as it is

        f.choose (c.header);
        // With 8 already set the results are 9, 10 and 12 for the three headers, so the toggle
        // changes its own bit and keeps the others.
        EXPECT_EQ (f.processor.uiViewState[18].load(), 8 | c.bit);
        ASSERT_EQ (f.shown.size(), 1u) << "the menu opens again at once";
        EXPECT_EQ (f.shown[0].options.getTargetComponent(), &f.e().presetButton);
        EXPECT_EQ (f.shown[0].options.getMaximumNumColumns(), 1);
        // The rows point into the recorded copy of the menu, which is held by the fixture's list.
        const auto rows = walk (f.shown[0].menu);
        for (const int id : c.hidden)
            EXPECT_EQ (findRow (rows, id), nullptr) << id;
        auto* header = dynamic_cast<PresetFoldHeader*> (findRow (rows, c.header)->custom);
        ASSERT_NE (header, nullptr);
        // The header itself stays in the menu when its group is folded, since it is the way to
        // open the group again.
        EXPECT_FALSE (header->expanded);
        int items = 0;
        for (const auto& r : rows)
            items += ((r.id >= 100 && r.id < 200) || (r.id >= 300 && r.id < 400)) ? 1 : 0;
        // Two user files and sixteen factory presets make 18. Folding a factory group leaves 10,
        // and folding the user group leaves 16.
        EXPECT_EQ (items, 18 - (int) c.hidden.size()) << "the other groups stay open";

        // Choosing the header of the reopened menu unfolds it again.
        f.shown[0].callback (c.header);
        // The second choice of the same header flips the bit back, and the menu opens a second
        // time.
        EXPECT_EQ (f.processor.uiViewState[18].load(), 8);
        ASSERT_EQ (f.shown.size(), 2u);
        for (const int id : c.hidden)
            EXPECT_NE (findRow (walk (f.shown[1].menu), id), nullptr) << id;
    }
}

TEST (PresetMenu, FoldStateSurvivesTheEditorAndTheSession)
{
    // Declared outside the block, so the saved session outlives the first fixture. That one must
    // be gone before the second installs its hooks.
    juce::MemoryBlock session;
    {
        Fixture f;
        f.choose (401);
        // Closed explicitly first: a plain assignment would build the new editor while the old one
        // was still attached to the processor.
        f.editor.reset();
        f.editor = std::make_unique<MasteringChainEditor> (f.processor);
        EXPECT_EQ (findRow (walk (f.model().menu), 300), nullptr) << "folded in a new editor";
        EXPECT_NE (findRow (walk (f.model().menu), 308), nullptr);
        f.processor.getStateInformation (session);
    }

    Fixture restored;
    EXPECT_NE (findRow (walk (restored.model().menu), 300), nullptr);
    // The session is restored with no editor open, and the editor is built afterwards, as it would
    // be on reopening a session.
    restored.editor.reset();
    restored.processor.setStateInformation (session.getData(), (int) session.getSize());
    drainMessages();
    restored.editor = std::make_unique<MasteringChainEditor> (restored.processor);
    // Bit 1 alone came back, so the partial EQ group is folded and the other two are open.
    EXPECT_EQ (restored.processor.uiViewState[18].load(), 1);
    const auto m = restored.model(); // the rows point into its menu
    const auto rows = walk (m.menu);
    EXPECT_EQ (findRow (rows, 300), nullptr);
    EXPECT_FALSE (dynamic_cast<PresetFoldHeader*> (findRow (rows, 401)->custom)->expanded);
}

TEST (PresetMenu, FoldHeaderPaintAndIdealSize)
{
    // Must be declared before the scope object that makes it the default, so that the default is
    // put back before the look-and-feel is destroyed.
    MasteringLookAndFeel lf;
    kestal::test::ScopedDefaultLookAndFeel scopedLf (lf);
    const auto background = juce::Colours::black;

    // (expanded, highlighted)
    for (const bool expanded : { false, true })
        for (const bool highlighted : { false, true })
        {
            SCOPED_TRACE (juce::String (expanded ? "expanded" : "folded") + (highlighted ? " highlighted" : ""));
            PresetFoldHeader header ("USER", expanded);
            header.setHighlighted (highlighted);
            header.setSize (200, 20);
            juce::Image image (juce::Image::ARGB, 200, 20, true);
            {
                // The inner block ends the drawing before the pixels are read.
                juce::Graphics g (image);
                g.fillAll (background);
                header.paintEntireComponent (g, false);
            }
            kestal::test::writeSnapshot (image, juce::String ("preset_fold_header_") + (expanded ? "open" : "folded")
                                                    + (highlighted ? "_lit" : ""));

            // h = 10. Folded: (10.02, 6.4) (10.02, 13.6) (15.24, 10); open: (8.4, 8.02) (15.6, 8.02) (12, 13.24).
            // Pixel (11, 9) lies wholly inside both; (14, 8) almost wholly inside the open one only, (10, 7)
            // inside the folded one only.
            const auto full = themedColour (juce::Colour (0xff9fb4d8u)).withAlpha ((juce::uint8) (highlighted ? 0xff : 0xcc));
            // A header that is not highlighted is drawn with alpha 0xcc, which is 204 of 255, so
            // over black about 80 percent of each colour channel remains.
            const auto expected = background.overlaidWith (full);
            // Two steps of leeway in each channel allow for rounding when the colour is blended.
            const auto near = [] (juce::Colour a, juce::Colour b) {
                return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
                       && std::abs (a.getBlue() - b.getBlue()) <= 2;
            };
            // These limits are loose because (14, 8) and (10, 7) lie close to a triangle's edge
            // and may be smoothed. The exact colour is checked at (11, 9), which both shapes
            // cover.
            const auto lit = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() > 0.8f * expected.getBrightness(); };
            const auto dark = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() < 0.1f * expected.getBrightness(); };
            EXPECT_TRUE (near (image.getPixelAt (11, 9), expected)) << image.getPixelAt (11, 9).toDisplayString (true);
            EXPECT_TRUE (expanded ? lit (14, 8) : dark (14, 8));
            EXPECT_TRUE (expanded ? dark (10, 7) : lit (10, 7));
            EXPECT_EQ (image.getPixelAt (5, 10), background) << "nothing left of the triangle";
            // The title starts at x 24 in the same colour.
            EXPECT_GT (kestal::test::countPixelsNot (image, background, { 24, 0, 176, 20 }), 20);
            // The strip from x 17 to 23 lies between the triangle, which ends before x 16, and the
            // title. Paint here would mean that one of them had grown or moved.
            EXPECT_EQ (kestal::test::countPixelsNot (image, background, { 17, 0, 7, 20 }), 0);
        }

    PresetFoldHeader header ("USER", true);
    int w = 0, h = 0, itemW = 0, itemH = 0;
    header.getIdealSize (w, h);
    lf.getIdealPopupMenuItemSize ("X", false, 0, itemW, itemH);
    EXPECT_EQ (w, 200);
    // The height follows the look-and-feel's own item height but does not go below 16; the width
    // is a fixed 200.
    EXPECT_EQ (h, std::max (16, itemH));
    EXPECT_GE (h, 16);
}

//==================================================================================================
// Loads.

TEST (PresetMenu, FactoryLoadIntoSlotB)
{
    Fixture f;
    const juce::String name ("03 Partial Air Sheen");
    f.e().switchSnapshot (1);
    ASSERT_EQ (f.e().activeSlot, 1);
    // UNITY and the monitor dim are switched on because a preset must leave them alone. The
    // threshold is moved to -30 so that the preset has something to overwrite.
    setPlain (f.processor, "match_en", 1.0f);
    setPlain (f.processor, "mon_dim", 1.0f);
    setPlain (f.processor, "comp_thresh", -30.0f);
    // The neighbouring slots get different names and flags, so that a load which touched the wrong
    // slot is noticed.
    f.setSlot (0, "Mine", true);
    f.setSlot (2, "Other", false);
    // Holds slots 0, 2 and 3 in that order, so before[1] belongs to slot 2 and before[2] to slot
    // 3. Slot 1 is the one meant to change.
    const Fixture::SlotView before[] = { f.slot (0), f.slot (2), f.slot (3) };
    // Counted after the switch to slot B, so that an entry made by the switch is not taken for one
    // made by the load.
    const auto entriesBefore = f.historySize();

    const auto m = f.model();
    const int position = m.factoryPresets.indexOf (name);
    ASSERT_EQ (position, 2);
    handlePresetMenuResult (f.e(), 300 + position, m.userPresets, m.factoryPresets);

    EXPECT_EQ (f.e().presetButton.getButtonText(), name) << "no \" *\"";
    EXPECT_EQ (tickedIds (walk (f.model().menu)), (std::vector<int> { 302 }));
    EXPECT_EQ (f.entriesLabelled (name), 1);
    // Exactly one new entry: the load and the capture into the slot together count as a single
    // undo step.
    EXPECT_EQ (f.historySize(), entriesBefore + 1);
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        // historyIndex must already point at the new entry, since that is the one carrying the
        // label and the pristine flag.
        const auto& current = f.processor.undoHistory[(size_t) f.processor.historyIndex];
        EXPECT_EQ (current.label, name);
        EXPECT_TRUE (current.pristine);
        EXPECT_EQ (current.activeSlot, 1);
    }
    EXPECT_TRUE (f.pendingLabelClear());
    EXPECT_EQ (f.slot (1).name, name);
    EXPECT_TRUE (f.slot (1).pristine);
    EXPECT_TRUE (f.slot (0) == before[0]);
    EXPECT_TRUE (f.slot (2) == before[1]);
    EXPECT_TRUE (f.slot (3) == before[2]);
    EXPECT_EQ (f.e().activeSlot, 1);
    // The editor and the processor each keep the active slot number, and the load must leave the
    // two in agreement.
    EXPECT_EQ (f.processor.activeSnapshot.load(), 1);
    EXPECT_EQ (f.store().currentPresetName, name);

    // The sound is the preset's: every value of the shipped file (less the ones a preset never sets)
    // is in the parameters and in slot B. The factory table: NEUTRAL, -17 dB, 1.3:1; WIDE 0.2; -1 dB.
    EXPECT_NEAR (plain (f.processor, "comp_thresh"), -17.0f, 1e-4f);
    EXPECT_NEAR (plain (f.processor, "comp_ratio"), 1.3f, 1e-4f);
    EXPECT_NEAR (plain (f.processor, "wide_amt"), 0.2f, 1e-4f);
    EXPECT_NEAR (plain (f.processor, "lim_ceil"), -1.0f, 1e-4f);
    // Slot B was captured after the preset was applied; captured earlier, it would still hold -30.
    EXPECT_NEAR (f.slotThreshold (1), -17.0f, 1e-4f);
    const auto file = juce::File (KESTAL_TEST_SOURCE_DIR).getChildFile ("resources/presets").getChildFile (name + ".kestalpreset");
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    int compared = 0;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = p->getStringAttribute ("id");
        // These are left out because a preset load does not set them, so the file's values need
        // not match the parameters.
        if (id == "match_en" || id == "unity_render" || id == "mon_dim" || id == "mon_pol" || id.endsWith ("_listen"))
            continue;
        // A stored WIDE partial mode of 0 is read with no partial depth (older sessions).
        if (id == "wide_partial_add")
            continue;
        const double v = p->getDoubleAttribute ("value");
        // The tolerance grows with the value: 1e-4 for values up to 1, but 0.8 for a value of
        // 8000, where a float's own steps are larger.
        EXPECT_NEAR (plain (f.processor, id.toRawUTF8()), v, 1e-4 * std::max (1.0, std::abs (v))) << id;
        ++compared;
    }
    // Guards the loop above: if the file held no PARAM entries, or the skip list grew too wide,
    // there would be no comparison to fail.
    EXPECT_GT (compared, 180);
    EXPECT_EQ (plain (f.processor, "match_en"), 1.0f) << "a preset never sets UNITY";
    EXPECT_EQ (plain (f.processor, "mon_dim"), 1.0f) << "nor the monitor dim";
}

// Every factory preset, loaded from the menu: the WIDE partial-mode button reads the mode the file
// stores, PARTIAL OFF included, and so does an editor on a session saved and restored after it.
TEST (PresetMenu, FactoryLoadsShowTheStoredWidePartialMode)
{
    Fixture f;
    const auto m = f.model();
    ASSERT_EQ (m.factoryPresets.size(), 16);
    int off = 0;
    for (int i = 0; i < m.factoryPresets.size(); ++i)
    {
        const auto name = m.factoryPresets[i];
        SCOPED_TRACE (name);
        const auto xml = juce::parseXML (juce::File (KESTAL_TEST_SOURCE_DIR).getChildFile ("resources/presets").getChildFile (name + ".kestalpreset"));
        ASSERT_NE (xml, nullptr);
        // Stays at -1 if the file has no such entry, which the range check below then reports
        // before the number is used as an index.
        int stored = -1;
        for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == "wide_ss_mode")
                stored = p->getIntAttribute ("value", -1);
        // These two bounds must hold before the value indexes WideSsModeNames.
        ASSERT_GE (stored, 0);
        ASSERT_LE (stored, 5);
        off += stored == 0 ? 1 : 0;

        // Leave S2 behind first, so that a mode that stays put is not mistaken for one read.
        setPlain (f.processor, "wide_ss_mode", 2.0f);
        // All sixteen loads run through one editor in turn, so a button that was not refreshed
        // would still show the mode of an earlier state.
        handlePresetMenuResult (f.e(), 300 + i, m.userPresets, m.factoryPresets);
        // The parameter and the button are checked separately, because a right value can sit
        // behind an old caption.
        EXPECT_EQ ((int) plain (f.processor, "wide_ss_mode"), stored);
        EXPECT_EQ (f.e().widePanel.ssModeButton.getButtonText(), WideSsModeNames[(size_t) stored]);

        juce::MemoryBlock session;
        f.processor.getStateInformation (session);
        // A second processor stands in for the reopened session. It is declared before its editor,
        // so the editor is destroyed first.
        MasteringChainProcessor restored;
        restored.setStateInformation (session.getData(), (int) session.getSize());
        MasteringChainEditor reopened (restored);
        EXPECT_EQ (reopened.widePanel.ssModeButton.getButtonText(), WideSsModeNames[(size_t) stored]) << "after a session reload";
    }
    EXPECT_EQ (off, 10) << "ten factory presets store PARTIAL OFF";
}

TEST (PresetMenu, UserPresetLoadNamesTheSlot)
{
    Fixture f;
    f.writePreset ("Warm.kestalpreset", -21.0f);
    // The one user file gets the first user id.
    f.choose (100);
    EXPECT_NEAR (plain (f.processor, "comp_thresh"), -21.0f, 1e-4f);
    // The slot holds the loaded sound too, so a later return to slot A brings back the preset and
    // not what was there before.
    EXPECT_NEAR (f.slotThreshold (0), -21.0f, 1e-4f);
    EXPECT_EQ (f.slot (0).name, "Warm");
    EXPECT_TRUE (f.slot (0).pristine);
    EXPECT_EQ (f.e().presetButton.getButtonText(), "Warm");
    EXPECT_EQ (f.entriesLabelled ("Warm"), 1);
    EXPECT_TRUE (f.pendingLabelClear());
    EXPECT_TRUE (fileEventLog.isEmpty());
    EXPECT_EQ (f.e().promptOverlay, nullptr);
}

TEST (PresetMenu, UserPresetDeletedBehindTheMenusBack)
{
    Fixture f;
    f.writePreset ("Gone.kestalpreset", -21.0f);
    f.setSlot (0, "Keep", true);
    // setSlot changes the processor's data only, so the button is refreshed by hand to show "Keep"
    // before the failed load.
    f.e().refreshPresetCaption();
    const float threshold = plain (f.processor, "comp_thresh");
    const auto slotBefore = f.slot (0);
    const auto entriesBefore = f.historySize();

    // Taken before the file is deleted, so the menu still offers a preset that no longer exists.
    const auto m = f.model();
    ASSERT_TRUE (getPresetsFolder().getChildFile ("Gone.kestalpreset").deleteFile());
    handlePresetMenuResult (f.e(), 100, m.userPresets, m.factoryPresets);

    ASSERT_EQ (fileEventLog.size(), 1);
    EXPECT_TRUE (fileEventLog[0].contains ("preset load FAILED")) << fileEventLog[0];
    // The log names the file with its extension, not just the menu name.
    EXPECT_TRUE (fileEventLog[0].contains ("name=\"Gone.kestalpreset\"")) << fileEventLog[0];
    EXPECT_TRUE (fileEventLog[0].endsWith ("not found")) << fileEventLog[0];
    ASSERT_NE (f.e().promptOverlay, nullptr);
    EXPECT_EQ (f.e().promptOverlay->title, "Could not load preset");
    EXPECT_EQ (f.e().promptOverlay->message, failedLoadMessage);
    EXPECT_EQ (f.e().promptOverlay->okButton.getButtonText(), "OK");
    EXPECT_FALSE (f.e().promptOverlay->hasCancel);
    EXPECT_EQ (f.store().lastLoadError, "not found");
    EXPECT_TRUE (f.slot (0) == slotBefore) << "no capture, no name change";
    // The caption still shows the old slot name, so a failed load does not announce the preset it
    // could not read.
    EXPECT_EQ (f.e().presetButton.getButtonText(), "Keep");
    EXPECT_TRUE (f.pendingLabelClear());
    EXPECT_EQ (f.historySize(), entriesBefore);
    EXPECT_EQ (plain (f.processor, "comp_thresh"), threshold);
    f.answer (true);
}

TEST (PresetMenu, ResetAsksFirstThenSetsEveryParameterToItsDefault)
{
    Fixture f;
    // Parameters of every kind, the image-view, UNITY and monitor ones included.
    const std::pair<const char*, float> changes[] = { { "comp_thresh", -30.0f }, { "eq_gain0", 6.0f }, { "gon_zoom", 4.0f },
                                                      { "match_en", 1.0f },      { "mon_dim", 1.0f },   { "lim_ingain", 5.0f } };
    for (const auto& [id, v] : changes)
        setPlain (f.processor, id, v);
    f.setSlot (0, "Mine", true);
    f.e().refreshPresetCaption();
    f.store().currentPresetName = "Mine";

    // "Default" opens a question instead of loading at once, and nothing may change until it is
    // answered.
    f.choose (200);
    ASSERT_NE (f.e().promptOverlay, nullptr);
    EXPECT_EQ (f.e().promptOverlay->title, "Reset to Default");
    EXPECT_EQ (f.e().promptOverlay->message, "This will reset ALL parameters.\nAre you sure?");
    EXPECT_EQ (f.e().promptOverlay->okButton.getButtonText(), "YES");
    EXPECT_EQ (f.e().promptOverlay->cancelButton.getButtonText(), "Cancel");
    f.answer (false);
    for (const auto& [id, v] : changes)
        EXPECT_NEAR (plain (f.processor, id), v, 1e-4f) << "Cancel changes nothing: " << id;
    EXPECT_EQ (f.slot (0).name, "Mine");
    EXPECT_EQ (f.e().presetButton.getButtonText(), "Mine");

    // The listener is attached after the cancelled attempt, so its counts come from the real reset
    // alone.
    HostSpy spy;
    f.processor.addListener (&spy);
    f.choose (200);
    f.answer (true);
    // Removed as soon as the reset is done, because the spy is declared after the fixture and
    // would be destroyed before the processor that points to it.
    f.processor.removeListener (&spy);

    const auto& parameters = f.processor.getParameters();
    ASSERT_EQ (parameters.size(), 199);
    for (auto* p : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        EXPECT_NEAR (ranged->getValue(), ranged->getDefaultValue(), 1e-6f) << ranged->getParameterID();
        // Asked of all 199 parameters, including those already at their default, so the reset may
        // not skip the ones whose value does not change.
        EXPECT_GE (spy.changesOf (p), 1) << "host told: " << ranged->getParameterID();
    }
    EXPECT_EQ (f.slot (0).name, "");
    EXPECT_FALSE (f.slot (0).pristine);
    // With the slot's name cleared, the caption falls back to the letter of the active slot.
    EXPECT_EQ (f.e().presetButton.getButtonText(), "< Snap A >");
    EXPECT_EQ (f.store().currentPresetName, "Mine") << "the name is not touched";
}

//==================================================================================================
// Files chosen by the user.

TEST (PresetMenu, OpenPresetFileTable)
{
    struct Case
    {
        // Mostly a label for the trace, but the text "binary form" also selects how the file is
        // written below. Change both together.
        const char* what;
        const char* fileName;
        juce::String content;
        bool loads;
        const char* error;
    };
    // A text that declares an entity pointing at a local file.
    const juce::String entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE State [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n"
                                + presetText (-23.0f).fromFirstOccurrenceOf ("?>", false, false);
    // The filler comes to 1126400 bytes, above 1 MiB, and sits in a comment after the root
    // element. The XML stays well formed, so size is the one thing wrong with it.
    juce::String padded = presetText (-23.0f) + "\n<!--" + juce::String::repeatedString ("x", 1100 * 1024) + "-->";
    const Case cases[] = {
        { "preset", "Night.kestalpreset", presetText (-23.0f), true, "" },
        { "xml preset", "Night.xml", presetText (-23.0f), true, "" },
        { "binary form", "Bin.kestalpreset", {}, true, "" },
        { "entity", "Evil.kestalpreset", entity, false, "not a preset" },
        { "other root", "Other.xml", presetText (-23.0f, "Other"), false, "not a preset" },
        { "not xml", "Junk.xml", "hello", false, "not a preset" },
        { "empty", "Empty.xml", {}, false, "not a preset" },
        { "too large", "Big.kestalpreset", padded, false, "too large" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        const auto file = getPresetsFolder().getChildFile (c.fileName);
        if (juce::String (c.what) == "binary form")
        {
            // Writes the same state in JUCE's binary form under the preset extension. The file
            // must be recognised by its content, not by its name.
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (presetText (-23.0f)), block);
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
        }
        else if (c.content.isEmpty())
        {
            // The empty file really has to exist: a missing one is ignored without an error, and
            // the row expects "not a preset".
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.create().wasOk());
        }
        else
            writeText (file, c.content);

        f.setSlot (0, "Mine", true);
        f.store().currentPresetName = "Before";
        // A leftover error, so that a successful load must clear it and a refused one must replace
        // it.
        f.store().lastLoadError = "stale";
        const auto slotBefore = f.slot (0);
        const auto entriesBefore = f.historySize();
        const float thresholdBefore = plain (f.processor, "comp_thresh");

        f.choose (2);
        ASSERT_EQ (f.choosers.size(), 1u);
        EXPECT_EQ (f.choosers[0].title, "Open Preset File");
        EXPECT_EQ (f.choosers[0].folder, getPresetsFolder());
        EXPECT_EQ (f.choosers[0].patterns, "*.kestalpreset;*.xml");
        // Plays the user choosing the file. Opening the chooser alone has loaded nothing so far.
        f.choosers[0].callback (file);

        if (c.loads)
            EXPECT_NEAR (plain (f.processor, "comp_thresh"), -23.0f, 1e-4f);
        else
            EXPECT_EQ (plain (f.processor, "comp_thresh"), thresholdBefore) << "nothing applied";
        // The name comes from the file name without its extension, so Night.xml gives "Night".
        EXPECT_EQ (f.store().currentPresetName, c.loads ? file.getFileNameWithoutExtension() : juce::String ("Before"));
        EXPECT_EQ (f.store().lastLoadError, c.error);
        // Silent: no pending label, no capture, no slot name, no file event, no dialog, no undo entry.
        EXPECT_TRUE (f.pendingLabelClear());
        // Holds for files that load as well, in contrast to a preset picked from the menu list,
        // which names and captures the active slot.
        EXPECT_TRUE (f.slot (0) == slotBefore);
        EXPECT_TRUE (fileEventLog.isEmpty());
        EXPECT_EQ (f.e().promptOverlay, nullptr);
        EXPECT_EQ (f.historySize(), entriesBefore);
    }
}

TEST (PresetMenu, OpenPresetFileUnreadableVanishedOrNotChosen)
{
    Fixture f;
    const auto file = getPresetsFolder().getChildFile ("Night.kestalpreset");
    writeText (file, presetText (-23.0f));
    f.store().currentPresetName = "Before";

    // (reader result, error)
    const std::pair<UntrustedRead, const char*> reads[] = { { UntrustedRead::unreadable, "unreadable (present but the bytes could not be fetched)" },
                                                            { UntrustedRead::notRegular, "unreadable (present but the bytes could not be fetched)" },
                                                            { UntrustedRead::missing, "not found" } };
    for (const auto& [read, error] : reads)
    {
        // The value is copied into the lambda under a new name because C++17 does not allow a
        // structured binding to be captured directly.
        presetFileReader() = [read = read] (const juce::File&, juce::MemoryBlock&) { return read; };
        f.choose (2);
        // The chooser list grows with each round, so the newest entry is the one to answer.
        f.choosers.back().callback (file);
        EXPECT_EQ (f.store().lastLoadError, error);
        EXPECT_EQ (f.store().currentPresetName, "Before");
        EXPECT_EQ (f.e().promptOverlay, nullptr);
    }
    // The reader is shared by the whole program and must go back to null, or the steps below would
    // keep getting the last faked result.
    presetFileReader() = nullptr;

    // Nothing chosen, or a file that is gone by then: nothing at all.
    f.store().lastLoadError = "stale";
    f.choose (2);
    f.choosers.back().callback ({});
    f.choose (2);
    f.choosers.back().callback (getPresetsFolder().getChildFile ("Missing.kestalpreset"));
    f.choose (2);
    // The presets folder itself exists but is not a file, so it is ignored like a cancelled
    // choice, and the stale error stays.
    f.choosers.back().callback (getPresetsFolder());
    EXPECT_EQ (f.store().lastLoadError, "stale");
    EXPECT_EQ (f.store().currentPresetName, "Before");

    // The editor closed while the chooser was open.
    f.choose (2);
    auto callback = f.choosers.back().callback;
    // The callback now refers to an editor that is gone. The processor is still there, so the
    // threshold can show that nothing was loaded.
    f.editor.reset();
    callback (file);
    EXPECT_NE (plain (f.processor, "comp_thresh"), -23.0f);
}

TEST (PresetMenu, OpenedFilesThatHoldASnapGroupGoToTheGroupLoader)
{
    // The same group file is opened through the preset item and through the group item. Both have
    // to lead to the group loader.
    for (const int id : { 2, 10 })
    {
        SCOPED_TRACE (id);
        Fixture f;
        // A group with slots A and C, C active.
        setPlain (f.processor, "comp_thresh", -12.0f);
        // Slot A takes -12 and slot C takes -14, so the threshold after loading tells which slot
        // became the sound.
        captureSlot (f.processor, 0);
        setPlain (f.processor, "comp_thresh", -14.0f);
        captureSlot (f.processor, 2);
        f.setSlot (0, "GA", true);
        f.setSlot (2, "GC", true);
        // Saved with the group as its active slot, and so the slot whose sound must be applied on
        // loading.
        f.processor.activeSnapshot = 2;
        ASSERT_TRUE (writeSnapGroupFile (f.store(), "Pair"));
        const auto file = getSnapGroupsFolder().getChildFile ("Pair.kestalgroup");
        ASSERT_TRUE (file.existsAsFile());
        // The active slot, the names and the threshold are all moved away from the saved state, so
        // the values checked below can only come from the file.
        f.processor.activeSnapshot = 0;
        f.setSlot (0, "", false);
        f.setSlot (2, "", false);
        setPlain (f.processor, "comp_thresh", -30.0f);

        f.choose (id);
        ASSERT_EQ (f.choosers.size(), 1u);
        // The chooser of item 2 has its own checks in the table test, so only the group chooser is
        // examined here.
        if (id == 10)
        {
            EXPECT_EQ (f.choosers[0].title, "Open Group File");
            EXPECT_EQ (f.choosers[0].folder, getSnapGroupsFolder());
            EXPECT_EQ (f.choosers[0].patterns, "*.kestalgroup;*.xml");
        }
        f.choosers[0].callback (file);
        EXPECT_EQ (f.e().activeSlot, 2);
        EXPECT_EQ (f.slot (0).name, "GA");
        EXPECT_EQ (f.slot (2).name, "GC");
        EXPECT_NEAR (plain (f.processor, "comp_thresh"), -14.0f, 1e-4f);
        // The store takes the name of the group's active slot, not the group's file name "Pair".
        EXPECT_EQ (f.store().currentPresetName, "GC");
        EXPECT_EQ (f.e().presetButton.getButtonText(), "GC");
    }

    // A preset chosen through "Open Group File..." is refused by the group loader.
    Fixture f;
    const auto preset = getPresetsFolder().getChildFile ("Night.kestalpreset");
    writeText (preset, presetText (-23.0f));
    // Reversed roles: a preset given to the group loader is refused and logged, although the
    // preset item would have sent a group on.
    f.choose (10);
    f.choosers[0].callback (preset);
    ASSERT_EQ (fileEventLog.size(), 1);
    EXPECT_TRUE (fileEventLog[0].contains ("wrong kind of file (root <State>)")) << fileEventLog[0];
    EXPECT_NE (plain (f.processor, "comp_thresh"), -23.0f);
    // Closes the failure message, which answer() also checks was shown.
    f.answer (true);
}

//==================================================================================================
// Prompts, pickers and the snap-group items.

TEST (PresetMenu, SavePresetPrompt)
{
    Fixture f;
    f.store().currentPresetName = "Night Master";
    // (answer OK, typed text or empty to keep, file written)
    const std::tuple<bool, const char*, const char*> cases[] = { { false, "Kept", nullptr }, { true, "", "Night Master" },
                                                                 { true, "Loud One", "Loud One" } };
    for (const auto& [ok, typed, written] : cases)
    {
        SCOPED_TRACE (typed);
        // Emptied for each round, so a saved name cannot meet an existing file and raise the
        // replace question, and the count below covers this round alone.
        getPresetsFolder().deleteRecursively();
        getPresetsFolder().createDirectory();
        f.choose (1);
        ASSERT_NE (f.e().promptOverlay, nullptr);
        EXPECT_EQ (f.e().promptOverlay->title, "Save Preset");
        EXPECT_EQ (f.e().promptOverlay->message, "Enter a name for this preset:");
        EXPECT_TRUE (f.e().promptOverlay->hasTextField);
        // The field is filled with the current preset name, so pressing Save at once stores under
        // that name, as the second row does.
        EXPECT_EQ (f.e().promptOverlay->textField.getText(), f.store().currentPresetName);
        EXPECT_EQ (f.e().promptOverlay->okButton.getButtonText(), "Save");
        EXPECT_EQ (f.e().promptOverlay->cancelButton.getButtonText(), "Cancel");
        f.answer (ok, typed);
        const auto files = getPresetsFolder().findChildFiles (juce::File::findFiles, false);
        if (written == nullptr)
            EXPECT_TRUE (files.isEmpty());
        else
        {
            ASSERT_EQ (files.size(), 1);
            EXPECT_EQ (files[0].getFileName(), juce::String (written) + ".kestalpreset");
            // Saving also labels the active slot, here slot 0.
            EXPECT_EQ (f.slot (0).name, written);
        }
    }

    // An empty answer saves nothing.
    getPresetsFolder().deleteRecursively();
    f.choose (1);
    // Cleared by hand, since answer() takes empty text to mean that the field keeps its content.
    f.e().promptOverlay->textField.setText ({});
    f.answer (true);
    // Holds whether the folder is missing or merely empty; what matters is that no file was made.
    EXPECT_FALSE (getPresetsFolder().exists() && getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles) > 0);
}

TEST (PresetMenu, SaveAsGroupKeepsTheSoundEvenWhenCancelled)
{
    Fixture f;
    f.e().switchSnapshot (1);
    setPlain (f.processor, "comp_thresh", -27.0f);
    // Read after the switch, so the switch's own undo entry is not counted.
    const auto entriesBefore = f.historySize();

    // The undo state and the capture into the active slot both happen before the prompt is
    // answered, because the group file is written from the slots and not from the live parameters.
    f.choose (6);
    EXPECT_EQ (f.historySize(), entriesBefore + 1) << "an undo state first";
    EXPECT_NEAR (f.slotThreshold (1), -27.0f, 1e-4f) << "the active slot holds the current sound";
    ASSERT_NE (f.e().promptOverlay, nullptr);
    EXPECT_EQ (f.e().promptOverlay->title, "Save Snap Group");
    EXPECT_EQ (f.e().promptOverlay->message, "Name for this A/B/C/D group:");
    EXPECT_EQ (f.e().promptOverlay->textField.getText(), "");
    EXPECT_EQ (f.e().promptOverlay->okButton.getButtonText(), "Save");
    EXPECT_EQ (f.e().promptOverlay->cancelButton.getButtonText(), "Cancel");
    f.answer (false);
    // Cancelling gives up the file only; the captured slot and the undo entry stay.
    EXPECT_TRUE (listSnapGroups().isEmpty());

    setPlain (f.processor, "comp_thresh", -25.0f);
    f.choose (6);
    // One further entry for the second attempt, so opening the prompt records once each time.
    EXPECT_EQ (f.historySize(), entriesBefore + 2);
    EXPECT_NEAR (f.slotThreshold (1), -25.0f, 1e-4f);
    f.answer (true, "Set 1");
    EXPECT_EQ (listSnapGroups(), juce::StringArray ({ "Set 1" }));
}

TEST (PresetMenu, DeletePickers)
{
    struct Case
    {
        int menuId;
        const char* header;
        const char* question;
        std::vector<int> items; // picker ids between the separators
    };
    // Picker ids are positions plus one, as 0 means closed without a choice. Alpha is 1 and Zed is
    // 3. For presets, Default is not offered but still uses up number 2; for groups it is listed
    // like the others.
    const Case cases[] = { { 3, "SELECT PRESET TO DELETE", "Delete preset?", { 1, 3 } },
                           { 8, "SELECT GROUP TO DELETE", "Delete Snap Group?", { 1, 2, 3 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.header);
        Fixture f;
        const bool presets = c.menuId == 3;
        const auto folder = presets ? getPresetsFolder() : getSnapGroupsFolder();
        const juce::String ext = presets ? ".kestalpreset" : ".kestalgroup";
        // The same three names are used in both folders, so the difference between the two rows
        // comes from the picker alone.
        for (const char* name : { "Alpha", "Default", "Zed" })
            writeText (folder.getChildFile (name + ext), presets ? presetText (-20.0f) : "<KESTALSnapGroup/>");

        // Cancel, then each listed name in turn; the list is read again for every picker.
        f.choose (c.menuId);
        ASSERT_EQ (f.shown.size(), 1u);
        // A reference into the recorded list, valid because no further menu is opened in this
        // round.
        const auto& picker = f.shown.back();
        EXPECT_EQ (picker.options.getTargetComponent(), &f.e().presetButton);
        EXPECT_EQ (picker.options.getMaximumNumColumns(), 1);
        EXPECT_EQ (picker.options.getMinimumWidth(), f.e().presetButton.getWidth());
        const auto rows = walk (picker.menu);
        EXPECT_EQ (layout (rows), concat ({ { -2, -1 }, c.items, { -1, 100000, 9002 } }));
        EXPECT_EQ (rows[0].text, c.header);
        EXPECT_EQ (findRow (rows, 1)->text, "Alpha");
        EXPECT_EQ (findRow (rows, 3)->text, "Zed");
        EXPECT_EQ (findRow (rows, 100000)->text, "Cancel");

        picker.callback (100000);
        // Neither the Cancel item nor a closed picker may bring up the question.
        picker.callback (0);
        EXPECT_EQ (f.e().promptOverlay, nullptr);

        // Choosing a name only asks. The file goes when the question is answered with Delete.
        picker.callback (3);
        ASSERT_NE (f.e().promptOverlay, nullptr);
        EXPECT_EQ (f.e().promptOverlay->title, c.question);
        EXPECT_EQ (f.e().promptOverlay->message, "\"Zed\" will be deleted from disk.\nThis cannot be undone.");
        EXPECT_EQ (f.e().promptOverlay->okButton.getButtonText(), "Delete");
        EXPECT_EQ (f.e().promptOverlay->cancelButton.getButtonText(), "Cancel");
        f.answer (false);
        EXPECT_TRUE (folder.getChildFile ("Zed" + ext).existsAsFile()) << "Cancel keeps the file";
        // The same callback is used again after Cancel, so an answer does not use the picker up.
        picker.callback (3);
        f.answer (true);
        EXPECT_FALSE (folder.getChildFile ("Zed" + ext).exists());
        EXPECT_TRUE (folder.getChildFile ("Alpha" + ext).existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("Default" + ext).existsAsFile());

        if (! presets)
        {
            // The id still refers to the list the picker was built from, so 2 is Default even
            // after Zed has been deleted.
            picker.callback (2); // "Default" is an ordinary group
            f.answer (true);
            EXPECT_FALSE (folder.getChildFile ("Default" + ext).exists());
        }
    }

    // With no user presets the picker still opens from a stale menu and lists nothing.
    Fixture f;
    // The menu greys this item when there are no presets, but the id can still arrive, and the
    // result is an empty picker with a single separator.
    f.choose (3);
    EXPECT_EQ (layout (walk (f.shown.back().menu)), (std::vector<int> { -2, -1, 100000, 9002 }));
}

TEST (PresetMenu, SnapGroupItemsReadTheFolderAgainAndTheFolderIsRevealed)
{
    Fixture f;
    setPlain (f.processor, "comp_thresh", -11.0f);
    // The two groups differ in both sound and name: G1 holds -11 and "One", G2 holds -13 and
    // "Two".
    captureSlot (f.processor, 0);
    f.setSlot (0, "One", true);
    ASSERT_TRUE (writeSnapGroupFile (f.store(), "G1"));
    setPlain (f.processor, "comp_thresh", -13.0f);
    captureSlot (f.processor, 0);
    f.setSlot (0, "Two", true);
    ASSERT_TRUE (writeSnapGroupFile (f.store(), "G2"));
    setPlain (f.processor, "comp_thresh", -30.0f);

    const auto m = f.model();
    // 501 is position 1 in the sorted listing, so G2 is loaded.
    handlePresetMenuResult (f.e(), 501, m.userPresets, m.factoryPresets);
    EXPECT_NEAR (plain (f.processor, "comp_thresh"), -13.0f, 1e-4f);
    EXPECT_EQ (f.slot (0).name, "Two");

    // G1 removed behind the menu's back: 501 now names no group, 500 is G2.
    ASSERT_TRUE (getSnapGroupsFolder().getChildFile ("G1.kestalgroup").deleteFile());
    setPlain (f.processor, "comp_thresh", -30.0f);
    // The group list is read from the folder when the id is handled, not kept in the model. With
    // one group left, position 1 is out of range and nothing happens, not even a prompt.
    handlePresetMenuResult (f.e(), 501, m.userPresets, m.factoryPresets);
    EXPECT_EQ (plain (f.processor, "comp_thresh"), -30.0f);
    EXPECT_EQ (f.e().promptOverlay, nullptr);
    handlePresetMenuResult (f.e(), 500, m.userPresets, m.factoryPresets);
    // The same id that stood for G1 when the menu was built now loads G2.
    EXPECT_NEAR (plain (f.processor, "comp_thresh"), -13.0f, 1e-4f);

    getSnapGroupsFolder().deleteRecursively();
    f.choose (7);
    ASSERT_EQ (f.revealed.size(), 1u);
    // The parent folder is revealed, yet the groups folder deleted above exists again, so the item
    // also creates it.
    EXPECT_EQ (f.revealed[0], kestalFolder());
    EXPECT_TRUE (getSnapGroupsFolder().isDirectory());
}

TEST (PresetMenu, OtherIdsAndAClosedEditorDoNothing)
{
    Fixture f;
    f.writePreset ("Warm.kestalpreset", -21.0f);
    setPlain (f.processor, "comp_thresh", -30.0f);
    const auto entriesBefore = f.historySize();
    // Ids from the gaps around the ranges in use, such as 99 just below the user presets and 299
    // just below the factory ones, along with the informational rows, the picker's Cancel, 0 for a
    // closed menu and a negative value.
    for (const int id : { 0, 9, 11, 99, 250, 299, 404, 9001, 9002, 9101, 100000, -1 })
    {
        SCOPED_TRACE (id);
        f.choose (id);
        EXPECT_EQ (f.e().promptOverlay, nullptr);
        EXPECT_TRUE (f.choosers.empty());
        EXPECT_TRUE (f.revealed.empty());
        EXPECT_EQ (plain (f.processor, "comp_thresh"), -30.0f);
    }
    EXPECT_EQ (f.historySize(), entriesBefore);
    f.shown.clear(); // 404 folds nothing the menu shows, but reopens it
    // Set to a known value, because the last check in this test expects it to be 0 after the
    // callbacks have run.
    f.processor.uiViewState[18] = 0;

    // The menu's callback and a picker's callback outlive the editor and then do nothing.
    f.e().showPresetMenu();
    f.choose (3);
    ASSERT_EQ (f.shown.size(), 2u);
    // Copies of both callbacks, the first from the menu and the second from the delete picker,
    // since shown holds them in the order they were opened.
    const auto menuCallback = f.shown[0].callback;
    const auto pickerCallback = f.shown[1].callback;
    f.editor.reset();
    // One id for each kind of action: user and factory load, reset, fold, save, open, delete,
    // group save, reveal and saving the start-up defaults. The checks below look for the trace
    // each would leave.
    for (const int id : { 100, 200, 302, 401, 1, 2, 3, 6, 7, 4 })
        menuCallback (id);
    // On a live editor this would ask about deleting Warm, the file checked at the end.
    pickerCallback (1);
    EXPECT_EQ (plain (f.processor, "comp_thresh"), -30.0f);
    EXPECT_EQ (f.processor.uiViewState[18].load(), 0);
    EXPECT_TRUE (f.choosers.empty());
    EXPECT_TRUE (f.revealed.empty());
    EXPECT_FALSE (getStartupDefaultsFile().exists());
    EXPECT_TRUE (getPresetsFolder().getChildFile ("Warm.kestalpreset").existsAsFile());
    drainMessages();
}

//==================================================================================================
// The open menu on a virtual display.

TEST (PresetMenuWindow, OpenMenuSnapshot)
{
    // This test opens a real menu window, so it is skipped where there is no display to put it on.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();

    // The shared fixture is not used because its hooks would catch the menu. Here the menu has to
    // open for real.
    CleanDocuments clean;
    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    for (const char* name : { "Night Master", "Vinyl Cut" })
        writeText (getPresetsFolder().getChildFile (juce::String (name) + ".kestalpreset"), presetText (-20.0f));
    processor.uiViewState[18] = 2; // STANDARD folded
    // Built after the files and the fold state are in place, and held by pointer so that it can be
    // closed before the processor goes.
    auto editor = std::make_unique<MasteringChainEditor> (processor);
    editor->presetContext.currentPresetName = "03 Partial Air Sheen";
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    editor->showPresetMenu();
    const auto shot = kestal::test::snapshotOpenMenu (*editor);
    ASSERT_TRUE (shot.isValid());
    kestal::test::writeSnapshot (shot, "preset_menu");
    // The pixel near the left edge at half height is taken as the background. More than 500 pixels
    // that differ from it show that items were really drawn and the picture is not blank.
    EXPECT_GT (kestal::test::countPixelsNot (shot, shot.getPixelAt (2, shot.getHeight() / 2)), 500);
    EXPECT_GE (shot.getWidth(), 200) << "the fold headers ask for 200 px";
    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissing is finished through messages, so the queue is run until no modal component is
    // left. The editor must not be destroyed while its menu is still closing.
    kestal::test::pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000);
    EXPECT_EQ (processor.uiViewState[18].load(), 2) << "a dismissed menu changes nothing";
    editor->removeFromDesktop();
    // The editor goes before the final drain, so messages still in the queue must cope with its
    // absence.
    editor.reset();
    drainMessages();
}
