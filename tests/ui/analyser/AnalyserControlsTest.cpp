/*
 * Tests the analyser's controls: its child components, menus, setting handlers, tips switch,
 * v-blank pacing and header layout. Each test builds an AnalyserRig, which owns a processor and an
 * analyser, supplies the analyser's time and counts its settings callbacks. No menu is opened: the
 * build functions' menus are flattened by rowsOf() and compared as rows, and a choice is made by
 * passing an item id to the matching handler. Button clicks are imitated by calling onClick
 * directly. The tests then read the analyser's members to see what changed, and settingsChanges to
 * see whether the change was reported for storing.
 */
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// The analyser's menus put this in an item's shortcut text to mark the start-up default; rowsOf()
// looks for exactly this string.
const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");

// The v-blank pacer's clock (a plain function) reads this.
double pacerNowMs = 0.0;

// The member order matters: JUCE is initialised before the processor and the analyser are built,
// and the analyser, which is given the processor, is destroyed before it. The analyser sits behind
// a pointer so that a test can delete it early and still read the counter.
struct AnalyserRig
{
    AnalyserRig()
    {
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        // Both callbacks are set after construction, so settingsChanges starts at 0 whatever the
        // constructor does. They capture the rig's address, so the rig must stay where it is.
        analyser->clockMs = [this] { return nowMs; };
        analyser->onSettingsChanged = [this] { ++settingsChanges; };
    }

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
    double nowMs = 10000.0;
    int settingsChanges = 0;
};

// One menu entry reduced to what the tests compare. "ticked" marks the current setting and
// "bulleted" the start-up default, and the two can fall on different rows.
struct MenuRow
{
    int id;
    juce::String text;
    bool header, ticked, enabled, bulleted;
};

// Flattens the top level of a menu, headers and separators included, so an index into the result
// is a position in the menu and not an item id. Separators all get id -1 and the text "---",
// whatever the menu stored for them.
std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.push_back ({ -1, "---", false, false, false, false });
        else
            out.push_back ({ item.itemID, item.text, item.isSectionHeader, item.isTicked, item.isEnabled,
                             item.shortcutKeyDescription == bullet });
    }
    return out;
}

// Compares the selectable items (id, text, ticked, enabled, bullet) and the headers' texts in order;
// separators appear as "---". The menu's own pad and rule items (ids 9001, 9002) are kept.
void expectRows (const std::vector<MenuRow>& actual, const std::vector<MenuRow>& expected)
{
    // A size mismatch leaves this function before the loop can index past the shorter list; the
    // calling test carries on.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "row " << i << " " << expected[i].text);
        EXPECT_EQ (actual[i].text, expected[i].text);
        EXPECT_EQ (actual[i].header, expected[i].header);
        // For headers, separators and the 9001/9002 items only text, header flag and id count, so
        // the ticked, enabled and bulleted values that header(), separator() and pad() fill in are
        // not compared.
        if (expected[i].header || expected[i].id < 0 || expected[i].id >= 9001)
        {
            EXPECT_EQ (actual[i].id, expected[i].id);
            continue;
        }
        EXPECT_EQ (actual[i].id, expected[i].id);
        EXPECT_EQ (actual[i].ticked, expected[i].ticked);
        EXPECT_EQ (actual[i].enabled, expected[i].enabled);
        EXPECT_EQ (actual[i].bulleted, expected[i].bulleted);
    }
}

MenuRow header (const char* text) { return { 0, text, true, false, true, false }; }
MenuRow separator() { return { -1, "---", false, false, false, false }; }
// The defaults describe a plain selectable row, so an expected list spells out flags only where a
// row differs. The argument order is ticked, bulleted, enabled, which is not the order of
// MenuRow's fields.
MenuRow item (int id, const char* text, bool ticked = false, bool bulleted = false, bool enabled = true)
{
    return { id, text, false, ticked, enabled, bulleted };
}
MenuRow pad (int id) { return { id, {}, false, false, false, false }; }
} // namespace

// Pins the child order, the look and the start values of a fresh analyser. The order is part of
// what is tested: entry i of the table is checked against child i, so adding or moving a child
// means changing the table and the count of 18.
TEST (AnalyserControls, ConstructionBuildsTheChildrenInOrderWithTheirSettings)
{
    AnalyserRig rig;
    auto& a = *rig.analyser;
    namespace style = ButtonStyleProperties;

    struct Child
    {
        const char* text; // button text, label text, or "" for a slider
        // A style flag that must be set on the button; null leaves the properties unchecked.
        const juce::Identifier* property;
        bool visible;
        bool toggled;
        // Read for labels only; buttons and sliders leave it at 0.
        float labelFontHeight = 0.0f;
    };
    const Child expected[] = {
        { "ALL", &style::radio, true, true },     { "DRY", &style::radio, true, false },
        { "WET", &style::radio, true, false },    { "HOLD", &style::radio, true, false },
        { "MAX H", &style::radio, true, false },  { "", nullptr, false, false },
        { "FLAT", &style::dogEar, true, false },  { "TILT", nullptr, true, false, 9.5f },
        { "Large", &style::dogEar, true, false }, { "READOUT", nullptr, true, false, 9.5f },
        { "FFT ON", &style::noHalo, true, true }, { "NORMAL", &style::dogEar, true, false },
        { "FOCUS", nullptr, true, false, 9.0f },  { "", nullptr, true, false },
        { "-120", &style::cycleButton, true, false }, { "ZOOM", nullptr, true, false, 9.0f },
        { "RESET", nullptr, true, false },        { "TIPS", &style::tipsPill, true, true },
    };
    ASSERT_EQ (a.getNumChildComponents(), 18);
    for (int i = 0; i < 18; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (testing::Message() << "child " << i << " " << e.text);
        auto* child = a.getChildComponent (i);
        EXPECT_EQ (child->isVisible(), e.visible);
        // The type of each child is found by casting: text button first, then label, and whatever
        // remains must be a slider with an empty text in the table.
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_EQ (b->getButtonText(), e.text);
            EXPECT_EQ (b->getToggleState(), e.toggled);
            if (e.property != nullptr)
            {
                EXPECT_TRUE ((bool) b->getProperties()[*e.property]);
            }
        }
        else if (auto* l = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (l->getText(), e.text);
            EXPECT_EQ (l->findColour (juce::Label::textColourId).getARGB(), 0xff8a8e96u);
            EXPECT_EQ (l->getJustificationType().getFlags(), juce::Justification::centredRight);
            // Compared with a font from uiFont() rather than with the number itself, so the check
            // holds if that function adjusts the height it is given.
            EXPECT_EQ (l->getFont().getHeight(), uiFont (true, e.labelFontHeight).getHeight());
            EXPECT_EQ (l->getFont().getTypefaceStyle(), uiFont (true, e.labelFontHeight).getTypefaceStyle());
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::Slider*> (child), nullptr);
            EXPECT_EQ (juce::String (e.text), "");
        }
    }
    // The two sliders have no text to tell them apart, so their places are checked by address.
    EXPECT_EQ (a.getChildComponent (5), &a.offsetMirrorSlider);
    EXPECT_EQ (a.getChildComponent (13), &a.zoomSlider);
    EXPECT_TRUE (a.fftOnButton.getClickingTogglesState());
    EXPECT_TRUE (a.tipsButton.getClickingTogglesState());
    EXPECT_TRUE (a.floorButton.getTooltip().startsWith ("Vertical range (display floor): -120 / -72 / -36 dBFS, or N FLOOR"));
    EXPECT_EQ (a.traceButtons[0].findColour (juce::TextButton::textColourOffId), currentPalette().slot (slotText));
    EXPECT_EQ (a.resetButton.findColour (juce::TextButton::buttonColourId).getAlpha(), 0x29);

    // Settings at their start values.
    EXPECT_EQ (a.traceMode.load(), 0);
    EXPECT_TRUE (a.fftOn.load());
    EXPECT_EQ (a.activeResolution.load(), 0);
    EXPECT_EQ (a.speed.load(), 1);
    EXPECT_EQ (a.tiltDbPerOct.load(), 0.0f);
    EXPECT_EQ (a.readoutSize.load(), 1);
    EXPECT_TRUE (a.tipsVisible.load());
    EXPECT_EQ (a.tipTextHash.load(), 0u);
    EXPECT_EQ (a.fMin, 10.0f);
    EXPECT_EQ (a.fMax, 48000.0f);
    EXPECT_EQ (a.dbOffset, 0.0f);
    EXPECT_EQ (a.dbSpan, 1.0f);
    EXPECT_EQ (a.rangeIndex, 0);
    EXPECT_EQ (a.engineChoice, 0);
    EXPECT_EQ (a.displayPriority, 0);
    EXPECT_TRUE (a.isOpaque());
    EXPECT_TRUE (a.isTimerRunning());
    EXPECT_EQ (a.getTimerInterval(), 16);
    // One expression for seven callbacks: a single one that is set makes it true and fails the
    // check.
    EXPECT_FALSE (a.onTipsToggled || a.onSaveViewState || a.onClearViewState || a.loadViewState || a.getStartupViewDefault
                  || a.onWideDragListen || a.onDragHighlight);

    // The hidden offset mirror and the zoom slider.
    EXPECT_FALSE (a.offsetMirrorSlider.isVisible());
    EXPECT_EQ (a.offsetMirrorSlider.getMinimum(), -30.0);
    EXPECT_EQ (a.offsetMirrorSlider.getMaximum(), 30.0);
    EXPECT_EQ (a.offsetMirrorSlider.getInterval(), 0.5);
    EXPECT_EQ (a.offsetMirrorSlider.getValue(), 0.0);
    EXPECT_EQ (a.zoomSlider.getSliderStyle(), juce::Slider::ThreeValueHorizontal);
    EXPECT_EQ (a.zoomSlider.getInterval(), 0.001);
    EXPECT_EQ (a.zoomSlider.getMinValue(), 0.0);
    EXPECT_EQ (a.zoomSlider.getMaxValue(), 1.0);
    EXPECT_EQ (a.zoomSlider.getValue(), 0.5);
}

// Index 0 is -4.5 dB/oct and each step adds 1.5, so index 4 gives -4.5 + 4 * 1.5 = +1.5. Indices
// outside 0 to 7 are held to the ends: -1 acts as 0 and 8 as 7. Zero tilt is shown as FLAT instead
// of a number.
TEST (AnalyserControls, TiltIndexTable)
{
    struct Case
    {
        int index;
        float tilt;
        const char* text;
    };
    const Case cases[] = { { -1, -4.5f, "-4.5" }, { 0, -4.5f, "-4.5" }, { 2, -1.5f, "-1.5" }, { 3, 0.0f, "FLAT" },
                           { 4, 1.5f, "+1.5" },   { 7, 6.0f, "+6.0" },  { 8, 6.0f, "+6.0" } };
    AnalyserRig rig;
    auto& a = *rig.analyser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        a.setTiltIndex (c.index);
        EXPECT_EQ (a.tiltDbPerOct.load(), c.tilt);
        EXPECT_EQ (a.tiltButton.getButtonText(), c.text);
    }
    EXPECT_EQ (rig.settingsChanges, 0) << "the setter alone stores nothing";
}

// With no start-up default and no saved view supplied, the bullets fall on the built-in defaults.
// These are also the current values of a fresh analyser, so tick and bullet share a row.
TEST (AnalyserControls, MenuModelsWithoutCallbacks)
{
    AnalyserRig rig;
    auto& a = *rig.analyser;

    // Item ids are the tilt index plus one, which keeps 0 free for a dismissed menu: FLAT is index
    // 3 and id 4.
    expectRows (rowsOf (a.buildTiltMenu()),
                { header ("Darker  (-)"), item (1, "-4.5 dB/oct"), item (2, "-3.0 dB/oct"), item (3, "-1.5 dB/oct"), separator(),
                  item (4, "FLAT  (0 dB/oct)", true, true), separator(), header ("Brighter  (+)"), item (5, "+1.5 dB/oct"),
                  item (6, "+3.0 dB/oct"), item (7, "+4.5 dB/oct"), item (8, "+6.0 dB/oct"), pad (9002) });

    // The ids run two above the stored size: Large is size 1 and id 3, while OFF, id 1, is stored
    // as -1.
    expectRows (rowsOf (a.buildReadoutMenu()),
                { item (1, "OFF"), separator(), header ("SIZE"), item (2, "Medium"), item (3, "Large", true, true),
                  item (4, "X-Large"), item (5, "XX-Large"), pad (9002) });

    const auto speedRows = rowsOf (a.buildFftSpeedMenu());
    // One handler serves all three groups, so their ids must not overlap: 1 to 4 for speed, 10 and
    // 11 for resolution, 20 and 21 for the view. Without a saved view DEFAULT has the bullet and
    // is disabled, as there is nothing to clear.
    expectRows (speedRows, { header ("SPEED"), item (1, "SLOW"), item (2, "NORMAL", true, true), item (3, "FAST"), item (4, "MAX"),
                             separator(), header ("RESOLUTION"), item (10, "STANDARD", true, true), item (11, "HIGH RES"),
                             pad (9001), header ("STARTUP VIEW"), item (20, "SAVE"), item (21, "DEFAULT", false, true, false),
                             pad (9002) });
}

// Makes the current settings differ from the start-up defaults, so that a tick and a bullet on the
// wrong row can be told apart. The second half feeds saved views into the menu and checks the text
// of SAVE.
TEST (AnalyserControls, MenuModelsFollowTheSettingsAndTheSavedDefaults)
{
    AnalyserRig rig;
    auto& a = *rig.analyser;

    // Start-up defaults: tilt index 0, readout OFF (stored as 0), speed MAX, HIGH RES.
    a.getStartupViewDefault = [] (int index, int fallback)
    {
        // The 3 returned for 17 puts the bullet on MAX, id 4, and the 1 returned for 12 puts it on
        // HIGH RES, id 11. Indices not listed keep the analyser's own fallback.
        switch (index)
        {
            case 24: return 0;
            case 23: return 0;
            case 17: return 3;
            case 12: return 1;
            default: return fallback;
        }
    };
    // Sets the current values: tilt index 6 is +4.5 dB/oct, readout id 4 is X-Large and speed id 1
    // is SLOW.
    a.setTiltIndex (6);
    a.handleReadoutMenuResult (4);
    a.handleFftSpeedMenuResult (1);

    const auto tilt = rowsOf (a.buildTiltMenu());
    EXPECT_TRUE (tilt[1].bulleted && ! tilt[1].ticked) << "item 1 carries the saved default";
    // Row 10 holds id 7 because two headers and two separators come before it and rows count from
    // 0.
    EXPECT_TRUE (tilt[10].ticked && ! tilt[10].bulleted) << "item 7 is the current tilt";
    EXPECT_FALSE (tilt[4].ticked || tilt[4].bulleted);

    const auto readout = rowsOf (a.buildReadoutMenu());
    EXPECT_TRUE (readout[0].bulleted && ! readout[0].ticked);
    EXPECT_TRUE (readout[5].ticked) << "X-Large";
    EXPECT_EQ (a.readoutButton.getButtonText(), "X-Large");

    const auto speed = rowsOf (a.buildFftSpeedMenu());
    EXPECT_TRUE (speed[1].ticked && ! speed[1].bulleted) << "SLOW is current";
    EXPECT_TRUE (speed[4].bulleted) << "MAX is the default";
    EXPECT_TRUE (speed[8].bulleted && ! speed[8].ticked) << "HIGH RES is the default";

    // Saved views: the level window as text, bulleted, and DEFAULT enabled.
    struct Case
    {
        FFTMeterComponent::ViewState view;
        const char* text;
    };
    // The text is the visible level window. For offset -6.5, span 0.5 and range 1 (+12 to -72, 84
    // dB), the top is 12 - 6.5 = 5.5 and the bottom 5.5 - 42 = -36.5; the fractions are dropped
    // toward zero, giving +5 / -36. In the last row range 9 is held to 3 (-60 to -150) and the
    // offset of 500 to 40, so the window becomes -20 / -110. A non-finite offset discards the
    // whole view, its range index included.
    const Case cases[] = {
        { { 10.0f, 48000.0f, 0.0f, 1.0f, 2 }, "SAVE    +12 / -36 dBFS" },
        { { 10.0f, 48000.0f, 0.0f, 1.0f, 3 }, "SAVE    -60 / -150 dBFS" },
        { { 10.0f, 48000.0f, 0.0f, 1.0f, 0 }, "SAVE    +12 / -120 dBFS" },
        { { 10.0f, 48000.0f, -6.5f, 0.5f, 1 }, "SAVE    +5 / -36 dBFS" },
        // A stored view that cannot be used shows the default window it restores to.
        { { 10.0f, 48000.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 2 }, "SAVE    +12 / -120 dBFS" },
        { { 10.0f, 48000.0f, std::numeric_limits<float>::infinity(), 1.0f, 0 }, "SAVE    +12 / -120 dBFS" },
        { { 10.0f, 48000.0f, 500.0f, 1.0f, 9 }, "SAVE    -20 / -110 dBFS" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Returning true tells the analyser that a view is stored, which moves the bullet from
        // DEFAULT to SAVE and enables DEFAULT.
        a.loadViewState = [&c] (FFTMeterComponent::ViewState& v)
        {
            v = c.view;
            return true;
        };
        const auto rows = rowsOf (a.buildFftSpeedMenu());
        // Stops the test before rows 11 and 12 are read from a list that may be shorter.
        ASSERT_EQ (rows.size(), 14u);
        EXPECT_EQ (rows[11].id, 20);
        EXPECT_EQ (rows[11].text, c.text);
        EXPECT_TRUE (rows[11].bulleted);
        EXPECT_FALSE (rows[11].ticked);
        EXPECT_EQ (rows[12].id, 21);
        EXPECT_TRUE (rows[12].enabled);
        EXPECT_FALSE (rows[12].bulleted);
    }
}

// Runs each action on a rig of its own, so a count of 1 means that this action reported the change
// exactly once, neither missing it nor repeating it.
TEST (AnalyserControls, HandlersStoreTheirSettingOnce)
{
    struct Case
    {
        const char* name;
        // Both functions take the analyser as an argument instead of capturing one, because the
        // rig is made later, inside the loop.
        std::function<void (FFTMeterComponent&)> act;
        std::function<bool (FFTMeterComponent&)> applied;
    };
    // The toggle is flipped by hand before the FFT button's onClick, as a real click would do,
    // since dontSendNotification keeps the callback from running by itself. Menu ids are turned
    // into stored values: speed 3 becomes 2, readout 5 becomes 3, and tilt 5 becomes index 4,
    // which is +1.5 dB/oct.
    const Case cases[] = {
        { "trace mode", [] (auto& a) { a.traceButtons[2].onClick(); }, [] (auto& a) { return a.traceMode.load() == 2 && a.traceButtons[2].getToggleState() && ! a.traceButtons[0].getToggleState(); } },
        { "FFT off", [] (auto& a) { a.fftOnButton.setToggleState (false, juce::dontSendNotification); a.fftOnButton.onClick(); },
          [] (auto& a) { return ! a.fftOn.load() && a.fftOnButton.getButtonText() == "FFT OFF"; } },
        { "speed", [] (auto& a) { a.handleFftSpeedMenuResult (3); }, [] (auto& a) { return a.speed.load() == 2 && a.speedButton.getButtonText() == "FAST"; } },
        { "readout OFF", [] (auto& a) { a.handleReadoutMenuResult (1); }, [] (auto& a) { return a.readoutSize.load() == -1 && a.readoutButton.getButtonText() == "OFF"; } },
        { "readout size", [] (auto& a) { a.handleReadoutMenuResult (5); }, [] (auto& a) { return a.readoutSize.load() == 3 && a.readoutButton.getButtonText() == "XX-Large"; } },
        { "tilt", [] (auto& a) { a.handleTiltMenuResult (5); }, [] (auto& a) { return a.tiltDbPerOct.load() == 1.5f; } },
        { "resolution", [] (auto& a) { a.handleFftSpeedMenuResult (11); }, [] (auto& a) { return a.activeResolution.load() == 1 && a.requestedResolution.load() == 1; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AnalyserRig rig;
        c.act (*rig.analyser);
        EXPECT_TRUE (c.applied (*rig.analyser));
        EXPECT_EQ (rig.settingsChanges, 1);
    }
}

// Covers the ids of the speed menu that do more than store a number. Each block has its own rig,
// so counts and spectra start afresh.
TEST (AnalyserControls, ResolutionSaveAndDefaultItems)
{
    // The active resolution: nothing at all.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        // A level put in by hand serves as a marker: it survives if the traces are left alone and
        // becomes floorDb if they are reset.
        a.wetSpectrum[5] = -20.0f;
        a.handleFftSpeedMenuResult (10);
        EXPECT_EQ (rig.settingsChanges, 0);
        EXPECT_EQ (a.wetSpectrum[5], -20.0f);
    }
    // The other one, applied at once with a reset of the traces.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.wetSpectrum[5] = -20.0f;
        a.handleFftSpeedMenuResult (11);
        EXPECT_EQ (a.activeResolution.load(), 1);
        EXPECT_EQ (a.wetSpectrum[5], FFTMeterComponent::floorDb);
        // Without worker mode the reset has already happened inside the call, so no command may be
        // left waiting.
        EXPECT_EQ (a.pendingTraceCommands.load(), 0);
    }
    // In worker mode only posted.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.workerMode = true;
        a.wetSpectrum[5] = -20.0f;
        a.handleFftSpeedMenuResult (11);
        // The handler leaves the active resolution and the traces as they are and records only the
        // request and a command bit. The choice is still reported for storing at once.
        EXPECT_EQ (a.activeResolution.load(), 0);
        EXPECT_EQ (a.requestedResolution.load(), 1);
        EXPECT_EQ (a.pendingTraceCommands.load(), 0x10);
        EXPECT_EQ (a.wetSpectrum[5], -20.0f);
        EXPECT_EQ (rig.settingsChanges, 1);
    }
    // SAVE hands over the view without storing settings; DEFAULT clears it.
    {
        AnalyserRig rig;
        auto& a = *rig.analyser;
        FFTMeterComponent::ViewState saved {};
        int saves = 0, clears = 0;
        a.onSaveViewState = [&] (const FFTMeterComponent::ViewState& v) { saved = v; ++saves; };
        a.onClearViewState = [&] { ++clears; };
        // Five different values, so a field that is left out or swapped on its way to the callback
        // shows up.
        a.fMin = 20.0f;
        a.fMax = 16000.0f;
        a.dbOffset = -6.0f;
        a.dbSpan = 0.5f;
        a.rangeIndex = 2;
        a.handleFftSpeedMenuResult (20);
        EXPECT_EQ (saves, 1);
        EXPECT_EQ (saved.fMin, 20.0f);
        EXPECT_EQ (saved.fMax, 16000.0f);
        EXPECT_EQ (saved.dbOffset, -6.0f);
        EXPECT_EQ (saved.dbSpan, 0.5f);
        EXPECT_EQ (saved.rangeIndex, 2);
        a.handleFftSpeedMenuResult (21);
        EXPECT_EQ (clears, 1);
        // The view has its own pair of callbacks; neither item may also trigger onSettingsChanged.
        EXPECT_EQ (rig.settingsChanges, 0);
    }
}

// JUCE reports a dismissed menu as result 0, and an asynchronous menu can outlive the component
// that opened it. The handler made by menuResultHandler() must do nothing in both cases.
TEST (AnalyserControls, MenuResultsOfZeroOrAfterDeletionDoNothing)
{
    AnalyserRig rig;
    auto handler = rig.analyser->menuResultHandler (&FFTMeterComponent::handleFftSpeedMenuResult);
    handler (0);
    EXPECT_EQ (rig.analyser->speed.load(), 1);
    EXPECT_EQ (rig.settingsChanges, 0);
    // Shows that the handler does work with a real id, so the silence for 0 above is not that of a
    // dead handler.
    handler (1);
    EXPECT_EQ (rig.analyser->speed.load(), 0);
    EXPECT_EQ (rig.settingsChanges, 1);

    auto tilt = rig.analyser->menuResultHandler (&FFTMeterComponent::handleTiltMenuResult);
    // Only the analyser goes; the counter its callback used lives in the rig and can still be read
    // below.
    rig.analyser.reset();
    handler (3);
    tilt (1);
    EXPECT_EQ (rig.settingsChanges, 1);
}

// Runs the five trace modes with and without worker mode. Every call must clear the hover hold,
// light exactly one button and report one change, even for mode 0, which is already active in a
// new analyser.
TEST (AnalyserControls, TraceModeSeedsTheMaxHoldAndClearsTheHoverHold)
{
    for (int mode = 0; mode < 5; ++mode)
    {
        for (bool worker : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << (worker ? " worker" : ""));
            AnalyserRig rig;
            auto& a = *rig.analyser;
            a.workerMode = worker;
            a.hoverHold = true;
            a.wetSpectrum[12] = -18.0f;
            a.setTraceMode (mode);
            EXPECT_FALSE (a.hoverHold.load());
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ (a.traceButtons[i].getToggleState(), i == mode);
            // Mode 4 is MAX H. Without a worker the maximum starts at once from the wet spectrum,
            // so bin 12 reads -18. With one, command 2 is posted and the hold stays invalid, at
            // floorDb.
            const bool seeded = mode == 4 && ! worker;
            EXPECT_EQ (a.maxHoldValid.load(), seeded);
            EXPECT_EQ (a.maxHoldSpectrum[12], seeded ? -18.0f : FFTMeterComponent::floorDb);
            EXPECT_EQ (a.pendingTraceCommands.load(), mode == 4 && worker ? 2 : 0);
            EXPECT_EQ (rig.settingsChanges, 1);
        }
    }
}

// A click and the setter lead to the same state, but only the click calls onTipsToggled. Otherwise
// an owner that answers the callback by calling the setter would be called again.
TEST (AnalyserControls, TipsButtonAndSetter)
{
    AnalyserRig rig;
    auto& a = *rig.analyser;
    std::vector<bool> toggled;
    a.onTipsToggled = [&] (bool on) { toggled.push_back (on); };
    // An arbitrary non-zero mark, so that any change to the hash, and its exact return, can be
    // seen.
    a.tipTextHash = 777;

    // Flips the toggle state first and then calls onClick, which is the order of a real click; the
    // handler can then read the new state from the button.
    const auto click = [&]
    {
        a.tipsButton.setToggleState (! a.tipsButton.getToggleState(), juce::dontSendNotification);
        a.tipsButton.onClick();
    };
    click();
    EXPECT_FALSE (a.tipsVisible.load());
    EXPECT_NE (a.tipTextHash.load(), 777u);
    click();
    EXPECT_TRUE (a.tipsVisible.load());
    EXPECT_EQ (a.tipTextHash.load(), 777u) << "two toggles restore the hash";
    EXPECT_EQ (toggled, (std::vector<bool> { false, true }));

    // Both halves matter: repeating the present state must not disturb the hash, while a real
    // change alters it and moves the button along.
    a.setTipsVisible (true);
    EXPECT_EQ (a.tipTextHash.load(), 777u) << "the current state changes nothing";
    a.setTipsVisible (false);
    EXPECT_FALSE (a.tipsButton.getToggleState());
    EXPECT_NE (a.tipTextHash.load(), 777u);
    EXPECT_EQ (toggled.size(), 2u) << "the setter does not call back";
}

// The minimum gap depends on the renderer: 12.5 ms without one attached and 7 ms with one, and a
// gap of exactly that length already ticks. The table tries both sides of each limit, and the loop
// after it plays a steady 120 Hz display.
TEST (AnalyserControls, VBlanksTickOnlyAfterTheMinimumGap)
{
    struct Case
    {
        bool gpu;
        double gapMs;
        bool ticks;
    };
    const Case cases[] = { { false, 5.0, false }, { false, 12.4, false }, { false, 12.5, true }, { false, 30.0, true },
                           { true, 6.9, false },  { true, 7.0, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.gpu ? "GPU " : "CPU ") << c.gapMs << " ms");
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.rendererAttached = c.gpu;
        // The first v-blank has no earlier tick to keep a distance from. It sets the reference
        // from which the gap under test is measured.
        a.vblankPacer.onVBlank();
        ASSERT_EQ (a.tickTimeMs, rig.nowMs) << "the first v-blank ticks";
        const double first = a.tickTimeMs;

        rig.nowMs += c.gapMs;
        a.vblankPacer.onVBlank();
        EXPECT_EQ (a.tickTimeMs, c.ticks ? rig.nowMs : first);
    }

    // A 120 Hz display for two seconds: every v-blank counts toward the rate; the CPU path ticks at
    // every other one (8.3 ms < 12.5 ms), the GPU path at each (8.3 ms >= 7 ms).
    for (bool gpu : { false, true })
    {
        SCOPED_TRACE (gpu ? "GPU" : "CPU");
        AnalyserRig rig;
        auto& a = *rig.analyser;
        a.rendererAttached = gpu;
        // The pacer has a clock of its own, a plain function that cannot capture the rig, so it
        // goes through this variable. It is set anew on each pass because the one before left it
        // two seconds on.
        pacerNowMs = rig.nowMs;
        a.vblankPacer.clock = [] { return pacerNowMs; };
        int ticks = 0;
        double lastTick = a.tickTimeMs;
        for (int i = 0; i < 240; ++i)
        {
            a.vblankPacer.onVBlank();
            // A tick is recognised by its new time stamp. This works because the time moves on
            // after every v-blank, so no two ticks can carry the same one.
            if (a.tickTimeMs != lastTick)
                ++ticks;
            lastTick = a.tickTimeMs;
            rig.nowMs += 1000.0 / 120.0;
            pacerNowMs = rig.nowMs;
        }
        EXPECT_NEAR (a.vblankRate, 120.0f, 0.5f);
        EXPECT_NEAR (a.vblankPacer.intervalMs, 1000.0 / 120.0, 0.01);
        // Without the GPU, v-blanks 0, 2, 4 up to 238 tick, as two intervals make 16.7 ms; that is
        // 120 of the 240.
        EXPECT_EQ (ticks, gpu ? 240 : 120);
    }
}

// Checks the header's positions at one fixed size and then renders the component to a picture
// file.
TEST (AnalyserControls, SnapshotOfTheHeaderRow)
{
    AnalyserRig rig;
    MasteringLookAndFeel lookAndFeel;
    kestal::test::ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);
    auto& a = *rig.analyser;
    // The rig was built before the look-and-feel was installed, so the analyser has to be told of
    // the change before it is laid out and painted.
    a.sendLookAndFeelChange();
    a.setBounds (0, 0, 1172, 335);

    // Header row as laid out for the editor's analyser (plot right edge R = 1144).
    EXPECT_EQ (a.floorButton.getBounds(), juce::Rectangle<int> (1088, 4, 56, 17));
    EXPECT_EQ (a.zoomLabel.getBounds(), juce::Rectangle<int> (1048, 4, 36, 17));
    EXPECT_EQ (a.fftOnButton.getBounds(), juce::Rectangle<int> (28, 4, 54, 17));
    EXPECT_EQ (a.traceButtons[4].getBounds(), juce::Rectangle<int> (244, 4, 50, 17));
    EXPECT_EQ (a.focusLabel.getBounds(), juce::Rectangle<int> (310, 4, 30, 17));
    EXPECT_EQ (a.resetButton.getBounds(), juce::Rectangle<int> (1084, 34, 46, 14));
    EXPECT_EQ (a.zoomSlider.getBounds(), juce::Rectangle<int> (28, 327, 1116, 8)) << "under the frequency labels";
    EXPECT_EQ (a.tipsLineArea.getY(), 4);
    // The tips line takes the space after the speed button, so its start follows that button's
    // width instead of a fixed number.
    EXPECT_EQ (a.tipsLineArea.getX(), a.speedButton.getRight() + 10);

    const auto image = a.createComponentSnapshot (a.getLocalBounds(), true, 2.0f);
    kestal::test::writeSnapshot (image, "analyser_header");
    // The picture is twice the component's size, so 1172 becomes 2344 pixels across, and the top
    // 50 pixel rows cover the header controls, which end at y = 21, or 42 in the picture.
    EXPECT_GT (kestal::test::countPixelsNot (image, juce::Colours::transparentBlack, { 0, 0, 2344, 50 }), 1000);
}
