/*
 * Builds the preset menu and carries out whatever is picked from it. Item ids encode positions in
 * the name lists, so showPresetMenu passes the lists that numbered the menu on to
 * handlePresetMenuResult, which turns the id back into a name or an action. Menus, prompts and
 * file choosers answer later, so their callbacks hold the editor weakly and test it first. Loading
 * a listed preset sets a pending label, loads the sound, then commits it to the active slot. The
 * functions in presetMenuHooks, when set, stand in for the menu, the chooser and the folder
 * opener.
 */
#include "ui/presets/PresetMenu.h"

#include "diagnostics/FileEventLog.h"
#include "platform/DefaultApplication.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "processor/SnapshotSlots.h"
#include "processor/SessionState.h"
#include "processor/UntrustedFile.h"
#include "ui/editor/MasteringChainEditor.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/presets/FactoryPresets.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"
#include "ui/presets/SnapGroupFiles.h"
#include "ui/presets/StartupDefaults.h"

#include <climits>

namespace
{
using SafeEditor = juce::Component::SafePointer<MasteringChainEditor>;

const char* const failedLoadTitle = "Could not load preset";
const char* const failedLoadMessage =
    "The file could not be read.\n\nIt may have been moved or renamed, it may have been saved by a newer version\n"
    "of KESTAL, or it may not be available on this computer right now - files kept\n"
    "in a syncing folder are sometimes not downloaded.\n\nSAVE LOG in the settings screen records what was seen, if you need it.";

// The same wording as loadUserPreset stores, so both ways of loading report this failure alike.
const char* const unreadableDetail = "unreadable (present but the bytes could not be fetched)";

void showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback)
{
    // The hook takes over the callback too and has to call it with the picked id. JUCE reports 0
    // when the menu is dismissed.
    if (const auto& hook = presetMenuHooks().showMenu)
        hook (menu, options, std::move (callback));
    else
        menu.showMenuAsync (options, std::move (callback));
}

void chooseFile (const juce::String& title, const juce::File& folder, const juce::String& patterns,
                 std::function<void (const juce::File&)> onChosen)
{
    if (const auto& hook = presetMenuHooks().chooseFile)
    {
        hook (title, folder, patterns, std::move (onChosen));
        return;
    }

    // The chooser keeps itself alive through its own callback; the last reference goes on a later
    // message, after JUCE has finished with it.
    auto chooser = std::make_shared<juce::FileChooser> (title, folder, patterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [chooser, onChosen] (const juce::FileChooser& fc) {
                              // A cancelled chooser gives an empty File, which is passed on as it
                              // is; receivers must test that the file exists.
                              onChosen (fc.getResult());
                              juce::MessageManager::callAsync ([keep = chooser] {});
                          });
}

void revealFolder (const juce::File& folder)
{
    // Through the shell-free opener: the path is handed over as one argument, never read by a shell.
    if (const auto& hook = presetMenuHooks().revealFolder)
        hook (folder);
    else
        kestal::platform::openWithDefaultApplication (folder);
}

// Places the delete pickers at the preset button, in one column and at least as wide as the
// button.
juce::PopupMenu::Options pickerOptions (MasteringChainEditor& editor)
{
    return juce::PopupMenu::Options()
        .withTargetComponent (&editor.presetButton)
        .withMaximumNumColumns (1)
        .withMinimumWidth (editor.presetButton.getWidth());
}

void addFoldHeader (juce::PopupMenu& menu, int id, const juce::String& title, bool expanded)
{
    juce::PopupMenu::Item item;
    item.itemID = id;
    item.text = title;
    // The item holds the component by reference count, so nothing here has to delete it.
    item.customComponent = new PresetFoldHeader (title, expanded);
    menu.addItem (std::move (item));
}

// The load bookkeeping after a preset's sound is in: the active slot takes the sound and the name, and
// one undo step carries the name.
void commitLoadedPreset (MasteringChainEditor& editor, const juce::String& name)
{
    auto& processor = editor.processor;
    // The slot takes the sound first and the name after it, and the display is refreshed once both
    // are in place.
    captureSlot (processor, editor.activeSlot);
    processor.commitSlotPreset (editor.activeSlot, name);
    editor.refreshSnapshotSlots();
    editor.refreshPresetCaption();
}

// The undo entry recorded for a load carries the preset's name and counts as pristine.
void setPendingLabel (MasteringChainProcessor& processor, const juce::String& name)
{
    // Flag and name change under one lock, so code holding it sees both or neither. This has to
    // run before the load, because the undo entry is recorded for the load itself.
    const juce::ScopedLock sl (processor.slotLock);
    processor.pendingPresetLoad = true;
    processor.pendingLabel = name;
}

// Undoes setPendingLabel after a failed load; otherwise the name would stay pending with no sound
// to belong to.
void clearPendingLabel (MasteringChainProcessor& processor)
{
    const juce::ScopedLock sl (processor.slotLock);
    processor.pendingPresetLoad = false;
    processor.pendingLabel = {};
}

void loadFactoryFromMenu (MasteringChainEditor& editor, const juce::String& name)
{
    // loadFactoryPreset returns no result, so there is no failure branch as there is for user
    // presets.
    setPendingLabel (editor.processor, name);
    loadFactoryPreset (editor.presetContext, name);
    commitLoadedPreset (editor, name);
}

void loadUserFromMenu (MasteringChainEditor& editor, const juce::String& name)
{
    auto& store = editor.presetContext;
    setPendingLabel (editor.processor, name);
    if (loadUserPreset (store, name))
    {
        commitLoadedPreset (editor, name);
        return;
    }

    // Cleared before the dialog goes up. The dialog text is general; the exact reason from
    // lastLoadError goes to the event log.
    clearPendingLabel (editor.processor);
    logFileEvent ("preset load FAILED", fileInFolder (getPresetsFolder(), name, ".kestalpreset"), store.lastLoadError);
    showErrorDialog (editor, failedLoadTitle, failedLoadMessage);
}

void resetToDefaults (MasteringChainEditor& editor)
{
    editor.kestalDialog ("Reset to Default", "This will reset ALL parameters.\nAre you sure?", "YES", "Cancel",
                         [self = SafeEditor (&editor)] {
                             if (self == nullptr)
                                 return;
                             auto& processor = self->processor;
                             for (auto* p : processor.getParameters())
                                 if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                                     ranged->setValueNotifyingHost (ranged->getDefaultValue());

                             const int slot = self->activeSlot;
                             if (slot >= 0 && slot <= 3)
                             {
                                 // Once the parameters are reset, the slot no longer matches the
                                 // preset it was named after, so it loses its label and pristine
                                 // mark.
                                 const juce::ScopedLock sl (processor.slotLock);
                                 processor.slotPreset[(size_t) slot] = {};
                                 processor.slotPristine[(size_t) slot] = false;
                             }
                             self->refreshSnapshotSlots();
                             self->refreshPresetCaption();
                         });
}

// Asks for a name under `title`, proposing `proposed`; a confirmed, non-empty name goes to `save` on
// the editor, if it is still there.
void askNameThenSave (MasteringChainEditor& editor, const juce::String& title, const juce::String& message, const juce::String& proposed,
                      void (MasteringChainEditor::*save) (const juce::String&))
{
    // The prompt trims the text, so an entry of spaces arrives empty and saves nothing. The member
    // pointer lets presets and snap groups share this step.
    editor.showPrompt (title, message, true, proposed, "Save", "Cancel", [self = SafeEditor (&editor), save] (int result, juce::String text) {
        if (result == 1 && text.isNotEmpty() && self != nullptr)
            (self->*save) (text);
    });
}

void savePreset (MasteringChainEditor& editor)
{
    // "Default" names the reset item, and the menu lists no preset of that name: it is never proposed.
    const auto& current = editor.presetContext.currentPresetName;
    askNameThenSave (editor, "Save Preset", "Enter a name for this preset:", current == "Default" ? juce::String() : current,
                     &MasteringChainEditor::onSavePresetNamed);
}

// A file picked by the user: a snap group goes to the group loader; anything else is read as a preset,
// through the same guarded reader as the listed files, and loaded without any slot bookkeeping.
void openPickedFile (MasteringChainEditor& editor, const juce::File& file)
{
    // Also ends a cancelled chooser, which delivers an empty File.
    if (! file.existsAsFile())
        return;

    auto& store = editor.presetContext;
    juce::MemoryBlock bytes;
    const auto& reader = presetFileReader();
    // Whether this is a group or a preset is known after parsing, so the read uses the snap-group
    // limit and the preset limit is applied further down.
    const auto read = reader ? reader (file, bytes) : readUntrustedFile (file, bytes, snapGroupFileMaxBytes);

    if (read == UntrustedRead::ok && ! bytes.isEmpty())
    {
        // Gives null for bytes that aren't XML, such as a preset in binary form; those go on to
        // the preset branch.
        const auto root = parseUntrustedXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), maxStateXmlDepth);
        // The root tag decides, not the extension, so a group stored as ".xml" is recognised.
        if (root != nullptr && root->getTagName().equalsIgnoreCase ("KESTALSnapGroup"))
        {
            loadSnapGroupFile (editor, file);
            return;
        }
    }

    // The outcome is kept in lastLoadError; unlike a load from the menu, a failure here opens no
    // dialog.
    switch (read)
    {
        case UntrustedRead::ok:
            // Enforces the default limit for presets before the processor sees any bytes, since
            // the read above was allowed the group limit.
            if ((juce::int64) bytes.getSize() > untrustedFileDefaultMaxBytes)
                store.lastLoadError = "too large";
            else if (bytes.isEmpty()
                     || ! editor.processor.loadPresetData (bytes.getData(), (int) juce::jmin (bytes.getSize(), (size_t) INT_MAX)))
                store.lastLoadError = "not a preset"; // nothing was applied: the current name stays
            else
            {
                store.lastLoadError = {};
                // The current name comes from the cleaned file name, because a picked file need
                // not be in the preset list.
                store.currentPresetName = cleanNameFromFile (file.getFileNameWithoutExtension());
            }
            break;
        case UntrustedRead::missing: store.lastLoadError = "not found"; break;
        case UntrustedRead::tooLarge: store.lastLoadError = "too large"; break;
        case UntrustedRead::declaresDtd: store.lastLoadError = "not a preset"; break;
        case UntrustedRead::notRegular:
        case UntrustedRead::unreadable: store.lastLoadError = unreadableDetail; break;
    }
    editor.refreshPresetCaption();
}

void openPresetFile (MasteringChainEditor& editor)
{
    // The folder is a starting point: the user may pick a file from elsewhere. The editor is
    // tested because it may have closed while the chooser was open.
    chooseFile ("Open Preset File", getPresetsFolder(), "*.kestalpreset;*.xml", [self = SafeEditor (&editor)] (const juce::File& file) {
        if (self != nullptr)
            openPickedFile (*self, file);
    });
}

void openGroupFile (MasteringChainEditor& editor)
{
    chooseFile ("Open Group File", getSnapGroupsFolder(), "*.kestalgroup;*.xml", [self = SafeEditor (&editor)] (const juce::File& file) {
        // The existence test drops the empty File of a cancelled chooser.
        if (self != nullptr && file.existsAsFile())
            loadSnapGroupFile (*self, file);
    });
}

juce::String deletionMessage (const juce::String& name)
{
    return "\"" + name + "\" will be deleted from disk.\nThis cannot be undone.";
}

// Lists `names` under `header`; the one picked is deleted by `remove` once the user confirms.
void pickThenDelete (MasteringChainEditor& editor, const juce::String& header, const juce::StringArray& names, bool skipDefault,
                     const juce::String& confirmTitle, std::function<void (MasteringChainEditor&, const juce::String&)> remove)
{
    // The callback keeps its own copy of the list, so an id still means the same name if the
    // folder changes while the menu is open.
    showMenu (buildDeletePicker (header, names, skipDefault), pickerOptions (editor),
              [self = SafeEditor (&editor), names, confirmTitle, remove] (int result) {
                  // A dismissed menu gives 0, and an id beyond the list has no name. Item ids
                  // start at 1, so result 3 means names[2].
                  if (self == nullptr || result < 1 || result > names.size())
                      return;
                  const auto name = names[result - 1];
                  // A second wait for the user, hence the second test of the editor before
                  // anything is removed.
                  askToConfirm (
                      *self, confirmTitle, deletionMessage (name),
                      [self, name, remove] {
                          if (self != nullptr)
                              remove (*self, name);
                      },
                      "Delete");
              });
}

void deletePreset (MasteringChainEditor& editor)
{
    // Reads the folder afresh and offers the full list, without the limit on user items in the
    // main menu. "Default" is skipped because that name belongs to the reset item.
    pickThenDelete (editor, "SELECT PRESET TO DELETE", listUserPresets(), true, "Delete preset?", deleteUserPreset);
}

void saveGroup (MasteringChainEditor& editor)
{
    // The sound and the active slot are kept first, whatever the prompt's answer.
    editor.processor.pushUndoState();
    captureSlot (editor.processor, editor.activeSlot);
    askNameThenSave (editor, "Save Snap Group", "Name for this A/B/C/D group:", {}, &MasteringChainEditor::onSaveSnapGroupNamed);
}

void deleteGroup (MasteringChainEditor& editor)
{
    // The lambda fits deleteSnapGroup, which needs no editor, to the common signature.
    pickThenDelete (editor, "SELECT GROUP TO DELETE", listSnapGroups(), false, "Delete Snap Group?",
                    [] (MasteringChainEditor&, const juce::String& name) { deleteSnapGroup (name); });
}
} // namespace

//==================================================================================================
PresetFoldHeader::PresetFoldHeader (const juce::String& t, bool e) : juce::PopupMenu::CustomComponent (true), title (t), expanded (e) {}

// Draws the fold state as a triangle, pointing down when the section is open and right when it is
// folded. The colour is opaque under the mouse and at 0xcc, 80 %, otherwise.
void PresetFoldHeader::paint (juce::Graphics& g)
{
    const auto colour = themedColour (juce::Colour (0xff9fb4d8u)).withAlpha ((juce::uint8) (isItemHighlighted() ? 0xff : 0xcc));
    g.setColour (colour);

    // Vertical middle of the row; the triangles are placed around it, so they stay centred at any
    // row height.
    const float h = (float) getHeight() * 0.5f;
    juce::Path triangle;
    if (expanded)
        triangle.addTriangle (8.4f, h - 1.98f, 15.6f, h - 1.98f, 12.0f, h + 3.24f);
    else
        triangle.addTriangle (10.02f, h - 3.6f, 10.02f, h + 3.6f, 15.24f, h);
    g.fillPath (triangle);

    g.setFont (uiFont (false, 10.5f));
    // Starts at 24 to clear the triangle, whose tip reaches 15.6, and stops 2 short of the right
    // edge.
    g.drawText (title, juce::Rectangle<int> (24, 0, getWidth() - 26, getHeight()), juce::Justification::centredLeft, false);
}

void PresetFoldHeader::getIdealSize (int& idealWidth, int& idealHeight)
{
    int itemWidth = 0, itemHeight = 0;
    // Measures a sample item to give the header the height of ordinary rows, but no less than 16.
    getLookAndFeel().getIdealPopupMenuItemSize ("X", false, 0, itemWidth, itemHeight);
    idealWidth = 200;
    idealHeight = juce::jmax (16, itemHeight);
}

//==================================================================================================
juce::StringArray presetMenuFactoryNames()
{
    // The names come out sorted, not in resource order, so positions in this list don't match
    // those of factoryPresetNames.
    juce::StringArray names;
    for (const auto& resource : factoryPresetResources())
    {
        const auto& file = resource.originalFileName;
        // ".kestalpreset" has 13 characters and ".xml" has 4. A resource with another ending gets
        // no menu entry.
        if (file.endsWithIgnoreCase (".kestalpreset"))
            names.add (file.dropLastCharacters (13));
        else if (file.endsWithIgnoreCase (".xml"))
            names.add (file.dropLastCharacters (4));
    }
    names.sort (true);
    return names;
}

PresetMenuModel buildPresetMenu (MasteringChainEditor& editor)
{
    PresetMenuModel model;
    auto& menu = model.menu;
    // Read once, so the whole menu shows one state. A set bit means folded: 1 is partial, 2
    // standard, 4 user. Mask 5 therefore hides the partial and user items and leaves the standard
    // ones open; 0 opens everything.
    const int foldMask = editor.processor.uiViewState[(size_t) presetFoldMaskEntry].load();
    // Both lists go into the model because the ids below are positions in them.
    model.userPresets = listUserPresets();
    model.factoryPresets = presetMenuFactoryNames();
    const auto& current = editor.presetContext.currentPresetName;

    menu.addItem (PresetMenuId::resetToDefault, "Default", true, current == "Default");
    menu.addSeparator();

    const auto& factory = model.factoryPresets;
    if (! factory.isEmpty())
    {
        // Two rounds over the same list: first the names containing "Partial", then the rest.
        for (const bool partial : { true, false })
        {
            // Holds positions in the full list, not within the section. With "A Partial", "B" and
            // "C Partial" the first section gets ids base + 0 and base + 2, so the lookup needs no
            // knowledge of sections.
            juce::Array<int> positions;
            for (int i = 0; i < factory.size(); ++i)
                if (factory[i].contains ("Partial") == partial)
                    positions.add (i);
            // A section without presets gets no header.
            if (positions.isEmpty())
                continue;

            const int bit = partial ? 1 : 2;
            const bool expanded = (foldMask & bit) == 0;
            addFoldHeader (menu, partial ? PresetMenuId::partialHeader : PresetMenuId::standardHeader,
                           partial ? "FACTORY - PARTIAL EQ" : "FACTORY - STANDARD EQ", expanded);
            if (expanded)
                for (const int i : positions)
                    menu.addItem (PresetMenuId::factoryPresetBase + i, factory[i], true, factory[i] == current);
        }
        menu.addSeparator();
    }

    const auto& user = model.userPresets;
    if (! user.isEmpty())
    {
        // A folded section keeps its header, which is what the user clicks to open it again.
        const bool expanded = (foldMask & 4) == 0;
        addFoldHeader (menu, PresetMenuId::userHeader, "USER", expanded);
        if (expanded)
        {
            // Ids 100 + position reach "Default" (200) and the ids after it from position 100 on: only
            // the first hundred files get an item.
            for (int j = 0; j < juce::jmin (user.size(), presetMenuMaxUserItems); ++j)
                if (user[j] != "Default")
                    menu.addItem (PresetMenuId::userPresetBase + j, user[j], true, user[j] == current);
        }
    }

    menu.addSeparator();
    menu.addItem (PresetMenuId::savePreset, "Save as Preset...");
    menu.addItem (PresetMenuId::openPresetFile, "Open Preset File...");
    // Shown but disabled when there is nothing to delete.
    menu.addItem (PresetMenuId::deletePreset, "Delete Preset...", ! user.isEmpty());

    juce::PopupMenu groups;
    const auto groupNames = listSnapGroups();
    // Ids count up from snapGroupBase without an upper end, which is why the result handler must
    // test the position against the list.
    for (int m = 0; m < groupNames.size(); ++m)
        groups.addItem (PresetMenuId::snapGroupBase + m, groupNames[m]);
    if (! groupNames.isEmpty())
        groups.addSeparator();
    groups.addItem (PresetMenuId::saveGroup, "Save as Group...");
    groups.addItem (PresetMenuId::openGroupFile, "Open Group File...");
    groups.addItem (PresetMenuId::deleteGroup, "Delete Group...", ! groupNames.isEmpty());
    addDoubleRule (groups, PresetMenuId::groupRule);
    {
        juce::PopupMenu::Item folder ("Open KESTAL Folder");
        folder.itemID = PresetMenuId::openKestalFolder;
        folder.colour = themedColour (juce::Colour (0xff8fa8c8u));
        groups.addItem (std::move (folder));
    }
    addBottomPad (groups);

    juce::PopupMenu startup;
    startup.addItem (PresetMenuId::saveStartupDefaults, "Save current view as default");
    // Enabled while a saved defaults file exists, as checked each time the menu is built.
    startup.addItem (PresetMenuId::clearStartupDefaults, "Clear saved default", getStartupDefaultsFile().existsAsFile());
    addBottomPad (startup);

    menu.addSeparator();
    // The submenu is passed by value, so it has to be complete here; items added to it later would
    // not appear.
    menu.addSubMenu ("SNAP GROUPS - A/B/C/D", groups);
    addDoubleRule (menu, PresetMenuId::mainRule);
    menu.addSubMenu ("START-UP DEFAULTS", startup);
    addBottomPad (menu);
    return model;
}

juce::PopupMenu buildDeletePicker (const juce::String& header, const juce::StringArray& names, bool skipDefault)
{
    juce::PopupMenu picker;
    picker.addSectionHeader (header);
    picker.addSeparator();
    // Ids start at 1 because JUCE uses 0 for a dismissed menu. Skipping "Default" leaves a gap in
    // the ids, so 1 + i still leads back to names[i].
    for (int i = 0; i < names.size(); ++i)
        if (! (skipDefault && names[i] == "Default"))
            picker.addItem (1 + i, names[i]);
    picker.addSeparator();
    picker.addItem (PresetMenuId::pickerCancel, "Cancel");
    addBottomPad (picker);
    return picker;
}

std::function<void (int)> presetMenuResultCallback (MasteringChainEditor& editor, juce::StringArray userPresets,
                                                   juce::StringArray factoryPresets)
{
    // The lists are held as copies: the menu answers after showPresetMenu has returned and its
    // model is gone.
    return [self = SafeEditor (&editor), userPresets, factoryPresets] (int id) {
        if (self != nullptr)
            handlePresetMenuResult (*self, id, userPresets, factoryPresets);
    };
}

void MasteringChainEditor::showPresetMenu()
{
    // Built anew each time it opens, so files added or removed since then show up.
    auto model = buildPresetMenu (*this);
    showMenu (model.menu,
              juce::PopupMenu::Options().withTargetComponent (&presetButton).withMaximumNumColumns (1),
              presetMenuResultCallback (*this, std::move (model.userPresets), std::move (model.factoryPresets)));
}

void handlePresetMenuResult (MasteringChainEditor& editor, int id, const juce::StringArray& userPresets,
                             const juce::StringArray& factoryPresets)
{
    // The order of the tests matters. The snap-group branch has no upper end, so the header ids
    // and the start-up items are taken out before it; "Default", 200, lies inside the user range
    // of 100 to 299 and is tested ahead of it. An id that meets no test does nothing.
    if (id == PresetMenuId::clearStartupDefaults)
        clearStartupDefaults (editor);
    else if (id == PresetMenuId::saveStartupDefaults)
        saveStartupDefaults (editor);
    else if (id >= PresetMenuId::partialHeader && id <= 404)
    {
        // The processor reads the view state while it saves the session: one atomic flip.
        editor.processor.uiViewState[(size_t) presetFoldMaskEntry].fetch_xor (1 << (id - PresetMenuId::partialHeader));
        // Picking an item closes the menu, so it is opened again with the section folded or
        // unfolded.
        editor.showPresetMenu();
    }
    else if (id >= PresetMenuId::snapGroupBase)
    {
        // The folder is listed again here, so the position is tested against the list as it is
        // now.
        const auto groups = listSnapGroups();
        const int m = id - PresetMenuId::snapGroupBase;
        if (m < groups.size())
            loadSnapGroupFile (editor, resolveSnapGroupFile (groups[m]));
    }
    else if (id == PresetMenuId::saveGroup)
        saveGroup (editor);
    else if (id == PresetMenuId::openKestalFolder)
        revealFolder (getSnapGroupsFolder().getParentDirectory());
    else if (id == PresetMenuId::deleteGroup)
        deleteGroup (editor);
    else if (id == PresetMenuId::openGroupFile)
        openGroupFile (editor);
    else if (id >= PresetMenuId::factoryPresetBase && id <= 499)
    {
        // Position in the sorted list that built the menu; the test ignores ids with no preset
        // behind them.
        const int n = id - PresetMenuId::factoryPresetBase;
        if (n < factoryPresets.size())
            loadFactoryFromMenu (editor, factoryPresets[n]);
    }
    else if (id == PresetMenuId::resetToDefault)
        resetToDefaults (editor);
    else if (id >= PresetMenuId::userPresetBase && id <= 299)
    {
        // Only the first hundred positions have items.
        const int j = id - PresetMenuId::userPresetBase;
        if (j < presetMenuMaxUserItems && j < userPresets.size())
            loadUserFromMenu (editor, userPresets[j]);
    }
    else if (id == PresetMenuId::deletePreset)
        deletePreset (editor);
    else if (id == PresetMenuId::openPresetFile)
        openPresetFile (editor);
    else if (id == PresetMenuId::savePreset)
        savePreset (editor);
}

// One shared set for the whole program, returned by reference so that callers can fill it in. An
// empty hook leaves the built-in behaviour in place.
PresetMenuHooks& presetMenuHooks()
{
    static PresetMenuHooks hooks;
    return hooks;
}
