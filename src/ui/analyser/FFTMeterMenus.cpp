/*
 * Turns button clicks and menu choices into the settings the analyser reads, and keeps the button
 * captions in step. A menu is built afresh each time it is shown, with ticks for the current
 * setting and bullets for the startup default. It then runs asynchronously, and menuResultHandler
 * passes the chosen id to the matching handle method. Build and handle methods must therefore
 * agree on the offset between a menu id and the index it stands for.
 */
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/analyser/FFTMeterRanges.h"

#include "processor/SettingsFiles.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ValueHelpers.h"

#include <cmath>

// The analyser's header controls, settings and menus: trace mode, tilt, tips, FFT ON, and the tilt,
// read-out and FFT speed menus.

namespace
{
// Header controls and menus.
const char* const speedTexts[] = { "SLOW", "NORMAL", "FAST", "MAX" };
// Indexed by readoutSize from 0 to 3; a size of -1 means OFF and must not reach this table.
const char* const readoutTexts[] = { "Medium", "Large", "X-Large", "XX-Large" };
// Mixed into the tip hash by XOR, so a second toggle takes the first one out again.
constexpr juce::uint64 tipsToggleStamp = 0x5bd1e995;

void addMenuItem (juce::PopupMenu& menu, int id, const juce::String& text, bool enabled, bool ticked, bool bullet)
{
    juce::PopupMenu::Item item;
    addBulletMenuItem (item, id, text, enabled, ticked, bullet);
    menu.addItem (std::move (item));
}

// "-4.5 dB/oct", "+1.5 dB/oct".
juce::String tiltText (float dbPerOct, bool withUnit)
{
    auto text = juce::String (dbPerOct, 1);
    if (dbPerOct > 0.0f)
        text = "+" + text;
    return withUnit ? text + " dB/oct" : text;
}
} // namespace

void FFTMeterComponent::setTraceMode (int mode)
{
    // Clamped first, so a mode out of range still selects one of the five buttons.
    mode = juce::jlimit (0, 4, mode);
    traceMode.store (mode, std::memory_order_relaxed);
    for (int i = 0; i < 5; ++i)
        traceButtons[i].setToggleState (i == mode, juce::dontSendNotification);

    // Posted after the new mode is stored, and also when max hold was already selected, so
    // choosing it again seeds it again.
    if (mode == traceMaxHold)
        postTraceCommands (commandSeedMaxHold);
    hoverHold.store (false);
    repaint();
    if (onSettingsChanged)
        onSettingsChanged();
}

// Does not call onSettingsChanged; handleTiltMenuResult does that for a choice made in the menu. A
// caller elsewhere has to report the change itself if it should count as one.
void FFTMeterComponent::setTiltIndex (int index)
{
    index = juce::jlimit (0, 7, index);
    const float tilt = tiltTable[index];
    tiltDbPerOct.store (tilt, std::memory_order_relaxed);

    // A tilt below 0.05 in size would be shown as "0.0" or "-0.0", so it gets a word instead.
    const auto text = std::abs (tilt) < 0.05f ? juce::String ("FLAT") : tiltText (tilt, false);
    if (tiltButton.getButtonText() != text)
        tiltButton.setButtonText (text);
    repaint();
}

void FFTMeterComponent::setTipsVisible (bool visible)
{
    // Both must agree before the call is skipped. After a click the button already has the new
    // state while the flag still has the old one, so testing the button alone would lose the
    // click.
    if (tipsVisible.load() == visible && tipsButton.getToggleState() == visible)
        return;

    tipsVisible.store (visible);
    tipsButton.setToggleState (visible, juce::dontSendNotification);
    {
        // The drawing reads text and hash together under the lock.
        const juce::SpinLock::ScopedLockType sl (tipLock);
        tipTextHash.fetch_xor (tipsToggleStamp, std::memory_order_relaxed);
    }

    const auto area = tipsLineArea.getIntersection (getLocalBounds());
    if (! area.isEmpty())
        repaint (area);
}

void FFTMeterComponent::fftOnClicked()
{
    const bool on = fftOnButton.getToggleState();
    fftOn.store (on, std::memory_order_relaxed);
    fftOnButton.setButtonText (on ? "FFT ON" : "FFT OFF");
    repaint();
    if (auto* parent = getParentComponent())
    {
        // This component's own repaint stops at its bounds, so the parent is asked to redraw the
        // button's surroundings, 14 px on each side, converted to its coordinates and clipped to
        // its area.
        const auto halo = parent->getLocalArea (this, fftOnButton.getBounds().expanded (14)).getIntersection (parent->getLocalBounds());
        if (! halo.isEmpty())
            parent->repaint (halo);
    }
    if (onSettingsChanged)
        onSettingsChanged();
}

void FFTMeterComponent::tipsClicked()
{
    const bool on = tipsButton.getToggleState();
    setTipsVisible (on);
    if (onTipsToggled)
        onTipsToggled (on);
}

std::function<void (int)> FFTMeterComponent::menuResultHandler (void (FFTMeterComponent::*handler) (int))
{
    // The menu closes long after this call returns, and the component may be gone by then. The
    // pointer then yields null and the result is dropped, as is 0, which means that nothing was
    // chosen.
    juce::Component::SafePointer<FFTMeterComponent> safe (this);
    return [safe, handler] (int result)
    {
        if (auto* self = safe.getComponent(); self != nullptr && result != 0)
            (self->*handler) (result);
    };
}

juce::PopupMenu FFTMeterComponent::buildTiltMenu()
{
    // The number after the key is the fallback, used here too when no callback is set. Index 3 is
    // the FLAT entry, which has id 4.
    const int savedDefault = getStartupViewDefault ? getStartupViewDefault (24, 3) : 3;
    const float tilt = tiltDbPerOct.load (std::memory_order_relaxed);
    const auto item = [&] (juce::PopupMenu& menu, int id, const juce::String& text)
    {
        // The tick goes by the tilt value with a tolerance, since no index is stored, while the
        // bullet compares indices.
        addMenuItem (menu, id, text, true, std::abs (tilt - tiltTable[id - 1]) < 0.05f, id - 1 == savedDefault);
    };

    juce::PopupMenu menu;
    menu.addSectionHeader ("Darker  (-)");
    for (int id = 1; id <= 3; ++id)
        item (menu, id, tiltText (tiltTable[id - 1], true));
    menu.addSeparator();
    item (menu, 4, "FLAT  (0 dB/oct)");
    menu.addSeparator();
    menu.addSectionHeader ("Brighter  (+)");
    for (int id = 5; id <= 8; ++id)
        item (menu, id, tiltText (tiltTable[id - 1], true));
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleTiltMenuResult (int result)
{
    if (result < 1 || result > 8)
        return;
    setTiltIndex (result - 1);
    if (onSettingsChanged)
        onSettingsChanged();
}

juce::PopupMenu FFTMeterComponent::buildReadoutMenu()
{
    // The saved value is one higher than readoutSize: 0 becomes -1 for OFF, and the fallback 2
    // becomes 1, "Large", which has id 3.
    const int savedDefault = getStartupViewDefault ? getStartupViewDefault (23, 2) - 1 : 1;
    const int size = readoutSize.load (std::memory_order_relaxed);

    juce::PopupMenu menu;
    addMenuItem (menu, 1, "OFF", true, size < 0, savedDefault < 0);
    menu.addSeparator();
    menu.addSectionHeader ("SIZE");
    for (int id = 2; id <= 5; ++id)
        addMenuItem (menu, id, readoutTexts[id - 2], true, size == id - 2, savedDefault == id - 2);
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleReadoutMenuResult (int result)
{
    if (result < 1 || result > 5)
        return;
    readoutSize.store (result - 2, std::memory_order_relaxed);
    readoutButton.setButtonText (result == 1 ? juce::String ("OFF") : juce::String (readoutTexts[result - 2]));
    repaint();
    if (onSettingsChanged)
        onSettingsChanged();
}

juce::PopupMenu FFTMeterComponent::buildFftSpeedMenu()
{
    const int speedDefault = getStartupViewDefault ? getStartupViewDefault (17, 1) : 1;
    const int resolutionDefault = getStartupViewDefault ? getStartupViewDefault (12, 0) : 0;
    const int currentSpeed = speed.load (std::memory_order_relaxed);
    // Reads the active resolution, not the requested one, so the tick stays on the old entry until
    // the change has been applied.
    const int currentResolution = activeResolution.load (std::memory_order_relaxed);

    juce::PopupMenu menu;
    menu.addSectionHeader ("SPEED");
    for (int id = 1; id <= 4; ++id)
        addMenuItem (menu, id, speedTexts[id - 1], true, currentSpeed == id - 1, speedDefault == id - 1);
    menu.addSeparator();
    menu.addSectionHeader ("RESOLUTION");
    addMenuItem (menu, 10, "STANDARD", true, currentResolution == 0, resolutionDefault == 0);
    addMenuItem (menu, 11, "HIGH RES", true, currentResolution == 1, resolutionDefault == 1);

    ViewState saved;
    const bool hasSaved = loadViewState && loadViewState (saved);
    // The text shows the level window the view restores to (a view that cannot be used restores the
    // default one).
    if (hasSaved && ! limitFftView (saved))
        saved = ViewState();
    // The id 9001 matches no branch in handleFftSpeedMenuResult.
    addDoubleRule (menu, 9001);
    menu.addSectionHeader ("STARTUP VIEW");
    juce::String saveText ("SAVE");
    if (hasSaved)
    {
        const auto& v = saved;
        // dbSpan is a fraction of the range's height. For a range from 0 to -90 with an offset of
        // -6 and a span of 0.5, the top is -6 and the bottom -6 - 45 = -51.
        const float top = v.dbOffset + rangeTopDb[v.rangeIndex];
        const float bottom = top - (rangeTopDb[v.rangeIndex] - rangeFloorDb[v.rangeIndex]) * v.dbSpan;
        saveText = "SAVE    " + juce::String (top >= 0.0f ? "+" : "") + juce::String ((int) top) + " / " + juce::String ((int) bottom) + " dBFS";
    }
    addMenuItem (menu, 20, saveText, true, false, hasSaved);
    addMenuItem (menu, 21, "DEFAULT", hasSaved, false, ! hasSaved);
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleFftSpeedMenuResult (int result)
{
    if (result == 21)
    {
        if (onClearViewState)
            onClearViewState();
        return;
    }
    if (result == 20)
    {
        // The values must follow the order of ViewState's fields, as they are matched by position.
        if (onSaveViewState)
            onSaveViewState ({ fMin.load(), fMax.load(), dbOffset.load(), dbSpan.load(), rangeIndex.load() });
        return;
    }
    if (result == 10 || result == 11)
    {
        const int wanted = result - 10;
        if (wanted == activeResolution.load (std::memory_order_relaxed))
            return;
        // The wanted value is stored before the command is posted, so that it is in place when the
        // command is acted on.
        requestedResolution.store (wanted);
        postTraceCommands (commandApplyResolution);
        if (onSettingsChanged)
            onSettingsChanged();
        repaint();
        return;
    }
    if (result >= 1 && result <= 4)
    {
        speed.store (result - 1, std::memory_order_relaxed);
        speedButton.setButtonText (speedTexts[result - 1]);
        if (onSettingsChanged)
            onSettingsChanged();
    }
}

void FFTMeterComponent::showTiltMenu()
{
    buildTiltMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&tiltButton),
                                   menuResultHandler (&FFTMeterComponent::handleTiltMenuResult));
}

void FFTMeterComponent::showReadoutMenu()
{
    buildReadoutMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&readoutButton),
                                      menuResultHandler (&FFTMeterComponent::handleReadoutMenuResult));
}

void FFTMeterComponent::showFftSpeedMenu()
{
    buildFftSpeedMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&speedButton),
                                       menuResultHandler (&FFTMeterComponent::handleFftSpeedMenuResult));
}
