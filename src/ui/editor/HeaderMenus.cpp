// Header menus and themes: the zoom menu (windowed and full screen), the output meter SCALE menu, the
// skin chooser's start-up mark, theme application and the logo tint.

#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ValueHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int fullScreenZoomItemId = 999;
// Each percentage doubles as its menu item id, which is why the handler can turn a result straight
// into a zoom.
constexpr int zoomPercents[] = { 80, 100, 120, 150, 180, 200 };
// Ids are 1000 plus the percentage, which keeps them apart from the windowed percentages and from
// the full-screen item's 999.
constexpr int fullScreenSizeIds[] = { 1100, 1090, 1080, 1070, 1060, 1050 };
const char* const scaleCaptions[] = { "PEAK", "RMS", "K-20", "K-14", "K-12", "LUFS" };

// UiViewState entries used by these menus.
constexpr size_t fullScreenGuiSizeEntry = 15;
constexpr size_t targetLineEntry = 20;
constexpr size_t mainMetersHiddenEntry = 21;
constexpr size_t sideMetersHiddenEntry = 22;

// Flips between 0 and 1, with any non-zero value counting as on. The exchange loop makes the flip
// one atomic step, so a store from elsewhere in between is seen and toggled rather than
// overwritten.
void toggleEntry (std::atomic<int>& entry)
{
    int seen = entry.load();
    while (! entry.compare_exchange_weak (seen, seen != 0 ? 0 : 1))
    {
    }
}

} // namespace

//==================================================================================================
// Zoom menu.

juce::PopupMenu MasteringChainEditor::buildZoomMenu()
{
    juce::PopupMenu menu;
    if (fullScreenActive)
    {
        // Stored values are limited to 50..100 for display: 0 ticks 50 %, 130 ticks 100 %. A value
        // between the offered steps, such as 75, ticks no size.
        const int g = std::min (processor.uiViewState[fullScreenGuiSizeEntry].load(), 100);
        const int shown = g >= 51 ? g : 50;
        menu.addSectionHeader ("Full-screen GUI size");
        for (const int id : fullScreenSizeIds)
            menu.addItem (id, juce::String (id - 1000) + " %", true, shown == id - 1000);
        menu.addSeparator();
        menu.addItem (fullScreenZoomItemId, "FULL SCREEN", true, true);
        addBottomPad (menu);
        return menu;
    }

    // The tick follows the real window width, not a stored zoom. A difference below 3 still
    // matches, so a window at 118 % ticks 120 while one at 117 % ticks nothing.
    const int current = (int) std::lround (getWidth() / (double) designWidth * 100.0);
    // Stays 0 when no start-up default is stored, which leaves every item without the start-up
    // mark.
    int startup = 0;
    if (const auto sd = readStartupDefault (processor, "uiZoomScale"); ! sd.isVoid())
        startup = (int) std::lround (100.0 * (double) sd);

    for (const int p : zoomPercents)
    {
        juce::PopupMenu::Item item;
        addBulletMenuItem (item, p, juce::String (p) + " %", true, std::abs (p - current) < 3, startup > 0 && std::abs (p - startup) < 3);
        menu.addItem (item);
    }
    menu.addSeparator();
    menu.addItem (fullScreenZoomItemId, "FULL SCREEN", true, fullScreenActive);
    addBottomPad (menu);
    return menu;
}

// The menu answers asynchronously, when the editor may already be gone, hence the safe pointer.
// The kind of menu is captured when it opens, because the two handlers read the ids differently
// and full screen may have changed by the time an item is picked.
std::function<void (int)> MasteringChainEditor::zoomMenuHandler (bool fullScreenMenu)
{
    return [safe = juce::Component::SafePointer<MasteringChainEditor> (this), fullScreenMenu] (int result) {
        if (safe == nullptr)
            return;
        if (fullScreenMenu)
            safe->handleFullScreenZoomResult (result);
        else
            safe->handleWindowedZoomResult (result);
    };
}

void MasteringChainEditor::showZoomMenu()
{
    const bool fullScreenMenu = fullScreenActive;
    buildZoomMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&zoomButton), zoomMenuHandler (fullScreenMenu));
}

void MasteringChainEditor::handleWindowedZoomResult (int result)
{
    if (result == fullScreenZoomItemId)
    {
        if (fullScreenActive)
            exitFullScreen();
        else
            enterFullScreen();
        return;
    }

    // A dismissed menu returns 0 and must not leave full screen. A size picked while full screen
    // is active leaves it before the window is resized.
    if (result > 0 && fullScreenActive)
        exitFullScreen();

    if (result < 80 || result > 200)
        return;

    const double z = std::clamp (result / 100.0, minZoom, maxZoom);
    zoomSettleCountdown = 0;
    zoomTracking = true;
    // The zoom is cut to what the display can hold, and the cut value is what gets stored: picking
    // 150 where 1.3 fits stores 1.3 and sizes the window to 1.3 times the design size.
    const double fitted = std::min (getDisplayFitScale(), z);
    storeTrackedZoom (fitted);
    setSizeKeepingPosition ((int) std::lround (designWidth * fitted), (int) std::lround (designHeight * fitted));
}

void MasteringChainEditor::handleFullScreenZoomResult (int result)
{
    if (result == fullScreenZoomItemId)
    {
        exitFullScreen();
        return;
    }

    // Also drops the 0 of a dismissed menu.
    if (result < 1050 || result > 1100)
        return;

    const int pct = std::clamp (result, 1050, 1100) - 1000;
    // Stored whether or not the full-screen window exists. Picking 1080 stores 80, sets a GUI
    // scale of 0.8 and captions the button "FULL 80"; 100 reads plain "FULL".
    processor.uiViewState[fullScreenGuiSizeEntry].exchange (pct);
    if (fullScreenWindow != nullptr)
    {
        fullScreenWindow->guiScale = pct / 100.0;
        fullScreenWindow->resized();
        fullScreenWindow->repaint();
    }

    const auto caption = pct == 100 ? juce::String ("FULL") : "FULL " + juce::String (pct);
    if (zoomButton.getButtonText() != caption)
    {
        zoomButton.setButtonText (caption);
        zoomButton.repaint();
    }
}

//==================================================================================================
// Output meter SCALE menu.

juce::PopupMenu MasteringChainEditor::buildKModeMenu()
{
    // Item ids 1 to 6 are the scale index plus one, 8 and 9 toggle the hidden meters, and 20 and
    // 21 set the target line. handleKModeResult relies on the same numbers, so both must change
    // together.
    const bool mainOff = processor.uiViewState[mainMetersHiddenEntry].load() != 0;
    const bool sideOff = processor.uiViewState[sideMetersHiddenEntry].load() != 0;
    const auto sd = readStartupDefault (processor, "outputKMode");

    juce::PopupMenu menu;
    menu.addSectionHeader ("SCALE");
    for (int id = 1; id <= 6; ++id)
    {
        juce::PopupMenu::Item item;
        addBulletMenuItem (item, id, scaleCaptions[id - 1], ! mainOff, outputScale == id - 1, ! sd.isVoid() && (int) sd == id - 1);
        menu.addItem (item);
    }
    addDoubleRule (menu, 9001);

    menu.addSectionHeader ("HIDE");
    {
        juce::PopupMenu::Item item;
        // The 21 here and the 22 below are view state entries, not item ids; the menu's own item
        // 21 is the target line's OFF.
        addBulletMenuItem (item, 8, "MAIN OFF", true, mainOff, readStartupViewState (21, 0) != 0);
        menu.addItem (item);
        addBulletMenuItem (item, 9, "SIDE OFF", true, sideOff, readStartupViewState (22, 0) != 0);
        menu.addItem (item);
    }

    menu.addSeparator();
    menu.addSectionHeader ("TARGET LINE");
    {
        // The PEAK scale and hidden main meters both disable the target line. OFF is then ticked
        // whatever is stored, but the stored choice is untouched: with 1 stored, going from PEAK
        // back to RMS ticks ON again.
        const bool lineEnabled = outputScale != 0 && ! mainOff;
        const bool onTicked = processor.uiViewState[targetLineEntry].load() != 0 && lineEnabled;
        const int startupLine = readStartupViewState (20, 1);
        juce::PopupMenu::Item item;
        addBulletMenuItem (item, 20, "ON", lineEnabled, onTicked, startupLine != 0);
        menu.addItem (item);
        addBulletMenuItem (item, 21, "OFF", lineEnabled, ! onTicked, startupLine == 0);
        menu.addItem (item);
    }
    addBottomPad (menu);
    return menu;
}

std::function<void (int)> MasteringChainEditor::kModeMenuHandler()
{
    return [safe = juce::Component::SafePointer<MasteringChainEditor> (this)] (int result) {
        if (safe != nullptr)
            safe->handleKModeResult (result);
    };
}

void MasteringChainEditor::showKModeMenu()
{
    buildKModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&scaleButton), kModeMenuHandler());
}

// Sorts the result by id range. A dismissed menu's 0 matches no range and changes nothing.
void MasteringChainEditor::handleKModeResult (int result)
{
    if (result == 8 || result == 9)
    {
        toggleEntry (processor.uiViewState[result == 8 ? mainMetersHiddenEntry : sideMetersHiddenEntry]);
        refreshScaleCaption();
        return;
    }

    if (result == 20 || result == 21)
    {
        // The button caption does not depend on the target line, so it needs no refresh here.
        processor.uiViewState[targetLineEntry].store (result == 20 ? 1 : 0);
        return;
    }

    if (result < 1 || result > 6)
        return;

    const int s = result - 1;
    outputScale = s;
    processor.outputKMode.store (s);
    for (auto* m : { &meterInL, &meterInR, &meterOutL, &meterOutR })
    {
        // The scale is set before the generation advances, so that whoever reacts to the new
        // generation finds the new scale. An active meter is redrawn through that generation,
        // which the gauge pass also takes as a reason to wake the gauge thread; an inactive one
        // needs an ordinary repaint.
        m->scaleIndex = s;
        m->generation.fetch_add (1);
        if (! m->active.load())
            m->repaint();
    }
    refreshScaleCaption();
}

void MasteringChainEditor::refreshScaleCaption()
{
    const bool mainOff = processor.uiViewState[mainMetersHiddenEntry].load() != 0;
    const bool sideOff = processor.uiViewState[sideMetersHiddenEntry].load() != 0;
    // Hidden main meters take precedence over the scale name: both hidden read "OFF", main alone
    // hidden reads "SIDE". Hidden side meters alone leave the scale name showing. The clamp keeps
    // the index inside the caption table.
    const juce::String caption = mainOff && sideOff ? "OFF" : mainOff ? "SIDE" : scaleCaptions[std::clamp (outputScale.load(), 0, 5)];
    if (scaleButton.getButtonText() != caption)
    {
        scaleButton.setButtonText (caption);
        scaleButton.repaint();
    }
}

int MasteringChainEditor::readStartupViewState (int index, int fallback)
{
    // The leading :: is needed: without it the name finds this member, which takes no processor.
    return ::readStartupViewState (processor, index, fallback);
}

//==================================================================================================
// Themes and the logo tint.

void MasteringChainEditor::markStartupTheme()
{
    // The mark sits in the items' shortcut column. Every other item's text is cleared on the way,
    // so a mark from an earlier default disappears.
    const auto sd = readStartupDefault (processor, "uiThemeId");
    auto* root = skinCombo.getRootMenu();
    if (root == nullptr)
        return;
    for (juce::PopupMenu::MenuItemIterator it (*root); it.next();)
    {
        auto& item = it.getItem();
        item.shortcutKeyDescription = ! sd.isVoid() && item.itemID == (int) sd + 1 ? juce::String::fromUTF8 ("\xe2\x80\xa2") : juce::String();
    }
}

void MasteringChainEditor::onSkinChosen()
{
    // Combo item ids start at 1, since JUCE uses 0 for no selection, while themes count from 0.
    applyTheme (skinCombo.getSelectedId() - 1, true);
}

void MasteringChainEditor::cycleLogoTint()
{
    // Cycles 0, 1, 2 and back to 0.
    logoTint = (logoTint + 1) % 3;
    processor.kestalTint.store (logoTint);
    // The tint is not a parameter, so the host is told separately that the plug-in's state has
    // changed.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    // Repaints just the logo with a 4 pixel margin, clipped to the content.
    content.repaint (logoArea.getSmallestIntegerContainer().expanded (4).getIntersection (content.getLocalBounds()));
}
