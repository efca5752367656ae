// The LIMITER panel's popup menus (mode, quality, dither type, the PLAY and EXPORT arms) and its monitor row.
#include "ui/panels/LimiterPanel.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/InputTrimStrip.h"
#include "ui/panels/LimiterPanelHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace limiterpanel;

namespace
{
// Builds the panel's popup menus and carries out what is picked in them. Each menu has a builder
// that reads the current state, a show method that opens it without blocking, and a handler that
// passes the picked id on if the panel still exists. Mode, quality and dither picks go through
// their combo boxes, while the print switches and the monitor row write to processor flags and
// parameters. The PLAY and EXPORT menus each edit one half of the combined quality index.
const char* const qualityTexts[] = { "x1 realtime / x1 render", "x1 realtime / x2 render", "x1 realtime / x4 render",
                                     "x2 realtime / x1 render", "x2 realtime / x2 render", "x2 realtime / x4 render",
                                     "x4 realtime / x1 render", "x4 realtime / x2 render", "x4 realtime / x4 render" };

// Both arm tables are indexed like halfLabels, so the order of their entries has to match it.
const char* const playArmDescriptions[] = { "x4 ISP detection - lightest CPU while mixing",
                                            "x8 ISP detection - true-peak limiting during playback",
                                            "x16 ISP detection - highest playback quality, most CPU" };
const char* const exportArmDescriptions[] = { "same as PLAY - render exactly as NORM playback",
                                              "x8 ISP detection printed into the bounce",
                                              "x16 ISP detection - cleanest inter-sample peaks in the final master" };

// The parameter's current plain value, rounded half away from zero.
int plainIndex (const juce::RangedAudioParameter& param) { return roundHalfAway (param.convertFrom0to1 (param.getValue())); }

// The begin and end calls let the host record the change as one complete edit. The value is the
// normalised 0 to 1 one, so callers holding a plain value convert it first.
void writeInOneGesture (juce::RangedAudioParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Menus

juce::PopupMenu LimiterPanel::buildModeMenu() const
{
    juce::PopupMenu menu;
    // Item ids are the mode index plus one, because a popup menu returns 0 when it is dismissed.
    // The loop starts at index 1, so the first mode is not offered, and nothing is ticked while it
    // is selected.
    const int current = modeCombo.getSelectedId();
    for (int index = 1; index < LimiterModeNames::count; ++index)
    {
        if (index == 4)
            menu.addSeparator();
        auto text = juce::String (LimiterModeNames::names[(size_t) index]) + juce::String::fromUTF8 ("  \xe2\x80\x94  MODE: ")
                  + LimiterModeNames::descriptions[(size_t) index];
        const juce::String internal (LimiterModeNames::internalNames[(size_t) index]);
        // The internal name is added just for developers, and for modes that have one.
        if (developerModesShown() && internal.isNotEmpty())
            text << "   (" << internal << ")";
        menu.addItem (index + 1, text, true, current == index + 1);
    }
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleModeMenuResult (int id)
{
    // Accepts the whole id range of the combo, including id 1, which the menu leaves out.
    // Listeners are told later, from the message loop.
    if (id >= 1 && id <= LimiterModeNames::count)
        modeCombo.setSelectedId (id, juce::sendNotificationAsync);
}

// The menu stays open after showModeMenu has returned, and the panel may be deleted in the
// meantime. The SafePointer then reads null and the pick is dropped, as is id 0 for a dismissed
// menu.
std::function<void (int)> LimiterPanel::modeMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleModeMenuResult (id);
    };
}

void LimiterPanel::showModeMenu()
{
    // Built anew each time it opens, so the tick matches the current selection.
    buildModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modeButton), modeMenuHandler());
}

juce::PopupMenu LimiterPanel::buildQualityMenu() const
{
    juce::PopupMenu menu;
    const int current = qualityCombo.getSelectedId();
    // Row i stands for PLAY half i / 3 and EXPORT half i % 3; qualityLabels and qualityTexts both
    // follow this order.
    for (int i = 0; i < 9; ++i)
        menu.addItem (i + 1, juce::String (qualityLabels[i]) + "\t" + qualityTexts[i], true, current == i + 1);
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleQualityMenuResult (int id)
{
    if (id >= 1 && id <= 9)
        qualityCombo.setSelectedId (id, juce::sendNotificationAsync);
}

std::function<void (int)> LimiterPanel::qualityMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleQualityMenuResult (id);
    };
}

void LimiterPanel::showQualityMenu()
{
    buildQualityMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&qualityButton), qualityMenuHandler());
}

// Copies the entries and their ids from the combo box, so a change to its list shows up here
// without further work.
juce::PopupMenu LimiterPanel::buildDitherTypeMenu() const
{
    juce::PopupMenu menu;
    const int current = ditherTypeCombo.getSelectedId();
    for (int i = 0; i < ditherTypeCombo.getNumItems(); ++i)
    {
        const int id = ditherTypeCombo.getItemId (i);
        menu.addItem (id, ditherTypeCombo.getItemText (i), true, id == current);
    }
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleDitherTypeMenuResult (int id)
{
    // This range check relies on the combo's ids running from 1 to the number of items.
    if (id > 0 && id <= ditherTypeCombo.getNumItems())
        ditherTypeCombo.setSelectedId (id, juce::sendNotificationAsync);
}

std::function<void (int)> LimiterPanel::ditherTypeMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleDitherTypeMenuResult (id);
    };
}

void LimiterPanel::showDitherTypeMenu()
{
    buildDitherTypeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&ditherTypeButton), ditherTypeMenuHandler());
}

// Offers the three levels for one half of the quality. Index 5, "HQ|MAX", splits into PLAY 1 and
// EXPORT 2, so HQ is ticked in one menu and MAX in the other. The EXPORT menu also carries the
// print switches under ids 4 to 8, clear of the level ids 1 to 3.
juce::PopupMenu LimiterPanel::buildArmMenu (bool playback) const
{
    juce::PopupMenu menu;
    const int q = combinedQualityIndex();
    const int half = playback ? q / 3 : q % 3;
    const auto* descriptions = playback ? playArmDescriptions : exportArmDescriptions;
    for (int i = 0; i < 3; ++i)
        menu.addItem (i + 1, juce::String (halfLabels[i]) + "  -  " + descriptions[i], true, i == half);
    if (! playback)
    {
        // The print switches: read when the menu opens.
        const auto* processor = chainProcessorOf (apvts);
        // Without a processor of the expected type both flags read as off.
        const bool print = processor != nullptr && processor->monPrintExport.load();
        const bool sectionOff = processor != nullptr && processor->monSectionOff.load();
        const auto* unity = apvts.getParameter ("unity_render");
        // getValue is normalised, so the switch counts as on above one half.
        const bool unityPrint = unity != nullptr && unity->getValue() > 0.5f;
        addDoubleRule (menu, 9001);
        menu.addSectionHeader ("MONITOR PRINT");
        // Items 4 and 5 are two states of one flag, so exactly one of them is ticked.
        menu.addItem (4,
                      "ON  -  CAUTION: the monitor selection (MONO / SIDE / L / R...) prints into the bounce. The monitor row lights "
                      "WHITE while armed",
                      true, print);
        menu.addItem (5, "OFF  -  bounces are always full STEREO, whatever the monitor row shows (safe default)", true, ! print);
        menu.addSeparator();
        menu.addItem (6, "MONITOR BYPASS  -  selector / DIM / phase go gray and inert; audio passes untouched", true, sectionOff);
        menu.addSeparator();
        menu.addSectionHeader ("UNITY PRINT");
        menu.addItem (7, "ON  -  CAUTION: the UNITY gain prints into the bounce, so the export leaves at the INPUT's loudness", true,
                      unityPrint);
        menu.addItem (8, "OFF  -  UNITY is a listening aid only; bounces are unaffected (safe default)", true, ! unityPrint);
    }
    addBottomPad (menu);
    return menu;
}

// Ids 4 to 8 act as print switches only when they come from the EXPORT menu; from PLAY they fail
// the range check below. Ids 1 to 3 replace one half of the quality and keep the other.
void LimiterPanel::handleArmMenuResult (bool playback, int id)
{
    if (! playback && id >= 4 && id <= 8)
    {
        auto* processor = chainProcessorOf (apvts);
        if (id == 4 || id == 5)
        {
            if (processor != nullptr)
                processor->monPrintExport.store (id == 4);
        }
        else if (id == 6)
        {
            if (processor != nullptr)
            {
                // Switching the section off leaves the row on STEREO, DIM OFF and polarity OFF.
                if (! processor->monSectionOff.load())
                    for (auto* param : { monitorParam, dimParam, polarityParam })
                        if (param != nullptr)
                            writeInOneGesture (*param, param->convertTo0to1 (0.0f));
                // The flag is flipped after the reset above, which has to test its old value.
                // Picking the item again switches the section back on but does not bring back the
                // earlier monitor settings.
                processor->monSectionOff.store (! processor->monSectionOff.load());
            }
        }
        else if (auto* unity = apvts.getParameter ("unity_render"))
        {
            unity->setValueNotifyingHost (id == 7 ? 1.0f : 0.0f);
        }
        // The buttons hold copies of these flags, so they are updated straight after the change.
        refreshPrintArm();
        return;
    }
    if (id < 1 || id > 3)
        return;
    const int q = combinedQualityIndex();
    const int p = q / 3, r = q % 3;
    // Ids are the combined index plus one. From "HQ|MAX" (p = 1, r = 2), MAX in the PLAY menu
    // gives 3 * 2 + 2 + 1 = 9, "MAX|MAX"; NORM in the EXPORT menu gives 3 * 1 + 1 = 4, "HQ|NORM".
    const int newId = playback ? 3 * (id - 1) + r + 1 : 3 * p + id;
    // Notifies at once, so the combo's listeners have run by the time this returns.
    qualityCombo.setSelectedId (newId, juce::sendNotificationSync);
}

std::function<void (int)> LimiterPanel::armMenuHandler (bool playback)
{
    // The arm is captured along with the panel, because the id alone does not tell which of the
    // two menus it came from.
    return [safe = juce::Component::SafePointer<LimiterPanel> (this), playback] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleArmMenuResult (playback, id);
    };
}

void LimiterPanel::showArmMenu (juce::TextButton& target, bool playback)
{
    buildArmMenu (playback).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), armMenuHandler (playback));
}

// ---------------------------------------------------------------------------------------------
// Monitor row

void LimiterPanel::monitorClicked (int value)
{
    if (monitorParam == nullptr)
        return;
    const int c = plainIndex (*monitorParam);
    // Clicking the active selection again goes back to 0: with 2 active, a click on 2 gives 0 and
    // a click on 3 gives 3. A click on 0 stays at 0.
    const int next = (value == c && value > 0) ? 0 : value;
    writeInOneGesture (*monitorParam, monitorParam->convertTo0to1 ((float) next));
}

void LimiterPanel::dimClicked()
{
    if (dimParam == nullptr)
        return;
    writeInOneGesture (*dimParam, dimParam->getValue() > 0.5f ? 0.0f : 1.0f);
}

void LimiterPanel::polarityClicked()
{
    if (polarityParam == nullptr)
        return;
    const int c = plainIndex (*polarityParam);
    // Steps through four states, 0 to 3, and from 3 back to 0.
    writeInOneGesture (*polarityParam, polarityParam->convertTo0to1 ((float) ((c + 1) % 4)));
}

// Copies the processor's two monitor flags into the panel and its buttons. Call it after changing
// either flag, or the row keeps showing the old state. With no matching processor both count as
// off.
void LimiterPanel::refreshPrintArm()
{
    const auto* processor = chainProcessorOf (apvts);
    monitorPrintShown = processor != nullptr && processor->monPrintExport.load();
    monitorSectionOff = processor != nullptr && processor->monSectionOff.load();
    for (auto& b : monitorButtons)
    {
        // The print colour applies to the monitor buttons alone; DIM and polarity just take the
        // dead state. The repaint in refreshMonitorDead covers this property too.
        b.getProperties().set (ButtonStyleProperties::printArm, monitorPrintShown);
        refreshMonitorDead (b);
    }
    refreshMonitorDead (dimButton);
    refreshMonitorDead (polarityButton);
}

// Sets the look and the behaviour together: the property tells the drawing code that the button is
// dead, and turning off mouse interception for it and its children keeps clicks from reaching it.
// It relies on monitorSectionOff being current, so refreshPrintArm sets that first.
void LimiterPanel::refreshMonitorDead (juce::Button& button)
{
    button.getProperties().set (ButtonStyleProperties::monitorDead, monitorSectionOff);
    button.setInterceptsMouseClicks (! monitorSectionOff, ! monitorSectionOff);
    button.repaint();
}
