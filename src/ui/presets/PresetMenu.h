#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MasteringChainEditor;

// The preset read-out's menu: reset to defaults, the factory presets in two foldable groups, the user
// presets in a foldable group, saving, opening and deleting preset files, the snap-group and start-up
// submenus. Everything here runs on the message thread.

// Item ids of the preset menu and its delete pickers.
struct PresetMenuId
{
    static constexpr int savePreset = 1;
    static constexpr int openPresetFile = 2;
    static constexpr int deletePreset = 3;
    static constexpr int saveStartupDefaults = 4;
    static constexpr int clearStartupDefaults = 5;
    static constexpr int saveGroup = 6;
    static constexpr int openKestalFolder = 7;
    static constexpr int deleteGroup = 8;
    static constexpr int openGroupFile = 10;
    static constexpr int userPresetBase = 100;     // + position in the user list (positions 0-99)
    static constexpr int resetToDefault = 200;     // "Default"
    static constexpr int factoryPresetBase = 300;  // + position in the sorted factory list
    static constexpr int partialHeader = 401;
    static constexpr int standardHeader = 402;
    static constexpr int userHeader = 403;
    static constexpr int snapGroupBase = 500;      // + position in the group list
    static constexpr int mainRule = 9001;
    static constexpr int bottomPad = 9002;
    static constexpr int groupRule = 9101;
    static constexpr int pickerCancel = 100000;    // the pickers list names as 1 + position
};

// The user presets the menu can tell apart: ids 100 + position stop short of "Default" (200).
constexpr int presetMenuMaxUserItems = 100;

// The view-state entry that holds which menu groups are folded: bit 0 PARTIAL, bit 1 STANDARD, bit 2 USER.
constexpr int presetFoldMaskEntry = 18;

// A group title in the menu with a triangle that points right while the group is folded and down while
// it is open. Clicking it closes the menu like an ordinary item.
class PresetFoldHeader : public juce::PopupMenu::CustomComponent
{
public:
    PresetFoldHeader (const juce::String& title, bool expanded);

    void paint (juce::Graphics&) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    juce::String title;
    bool expanded = true;
};

// The factory preset names as the menu lists them: the embedded presets' file names without
// ".kestalpreset" (or ".xml"; others are left out), sorted ignoring case.
juce::StringArray presetMenuFactoryNames();

// The menu as it stands now, with the two name lists its items were numbered from.
struct PresetMenuModel
{
    juce::PopupMenu menu;
    juce::StringArray userPresets;
    juce::StringArray factoryPresets;
};

PresetMenuModel buildPresetMenu (MasteringChainEditor& editor);

// A delete picker: the header, one item per name (1 + position; "Default" left out when asked), "Cancel".
juce::PopupMenu buildDeletePicker (const juce::String& header, const juce::StringArray& names, bool skipDefault);

// Performs a menu choice, with the lists the menu was built from. 0 and decoration ids do nothing.
void handlePresetMenuResult (MasteringChainEditor& editor, int id, const juce::StringArray& userPresets,
                             const juce::StringArray& factoryPresets);

// The menu's result callback: it holds the editor by a safe pointer and does nothing once it is gone.
std::function<void (int)> presetMenuResultCallback (MasteringChainEditor& editor, juce::StringArray userPresets,
                                                   juce::StringArray factoryPresets);

// How the menu reaches the desktop; an empty function means the real thing. Tests replace them.
struct PresetMenuHooks
{
    // Shows a menu asynchronously (default: PopupMenu::showMenuAsync).
    std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>)> showMenu;
    // Lets the user pick one existing file to open (default: an asynchronous juce::FileChooser); the
    // callback gets the chosen file, or an empty File when none was chosen.
    std::function<void (const juce::String& title, const juce::File& folder, const juce::String& patterns,
                        std::function<void (const juce::File&)>)> chooseFile;
    // Shows a folder in the system's file viewer (default: the shell-free opener,
    // kestal::platform::openWithDefaultApplication).
    std::function<void (const juce::File&)> revealFolder;
};

PresetMenuHooks& presetMenuHooks();
