/*
 * Checks the editor's four-tab chain strip, its bypass solo and its substitute for lost mouse
 * clicks by calling the editor directly and reading its members and the processor's parameters. A
 * reorder travels from the strip into the processor's pending order; no audio runs here, so a test
 * that needs the order applied does the audio thread's part itself. The solo writes six bypass
 * parameters, and a later tick compares them with what it wrote. The click tests feed in a mouse
 * position and press times, then pump the message queue, because the substituted click arrives
 * asynchronously. Every test works on a fresh StripFixture, so no order, solo or counter carries
 * over.
 */
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"

#include "processor/DebugLog.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <cstdlib>
#include <typeinfo>

using editortest::EditorEnvironment;

namespace
{
// Indexed by unit number, not by tab position: 0 to 3 are the units of the strip in the order of
// EQ, COMP, SAT and DEDYN below, 4 is WIDE and 5 the limiter. The bool arrays in these tests use
// the same index.
constexpr const char* bypassIds[6] = { "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass", "wide_bypass", "lim_bypass" };

// Reads the parameter's current value in its own range. The id must exist, since the looked-up
// pointer is used unchecked.
float raw (MasteringChainProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

void setBool (MasteringChainProcessor& p, const char* id, bool on)
{
    // The setter takes a normalised value, so a switch is set with the two ends of 0 to 1. The
    // host and listeners are told, as with a change by automation.
    p.apvts.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// Collects the six switches into one array, so that a whole pattern can be compared in a single
// expectation; above 0.5 counts as bypassed.
std::array<bool, 6> bypasses (MasteringChainProcessor& p)
{
    std::array<bool, 6> b {};
    for (size_t k = 0; k < 6; ++k)
        b[k] = raw (p, bypassIds[k]) > 0.5f;
    return b;
}

// Writes all six, including those that already hold the wanted value, so the result does not
// depend on the pattern before.
void setBypasses (MasteringChainProcessor& p, const std::array<bool, 6>& b)
{
    for (size_t k = 0; k < 6; ++k)
        setBool (p, bypassIds[k], b[k]);
}

// Log lines since the last clear, without their time prefix.
juce::StringArray logLines()
{
    juce::StringArray lines;
    // Cuts up to and including the first space; a line without any space would become empty.
    for (const auto& line : DebugLogRing::instance().snapshot())
        lines.add (line.fromFirstOccurrenceOf (" ", false, false));
    return lines;
}

// Keeps the matching lines in log order, so a test can compare an exact sequence of messages while
// unrelated lines come and go. The match is case sensitive.
juce::StringArray logLinesWith (const juce::String& part)
{
    juce::StringArray found;
    for (const auto& line : logLines())
        if (line.contains (part))
            found.add (line);
    return found;
}

// An editor on its own processor, with a mouse position the test chooses. The mouse callback
// captures this, so the fixture has to stay where it was built.
struct StripFixture
{
    StripFixture()
    {
        // Set before the editor is made, because this is the environment that new editors start
        // with.
        MasteringChainEditor::environmentForNewEditors().mousePosition = [this] { return mouse; };
        editor = std::make_unique<MasteringChainEditor> (processor);
        // Drops what was logged while the processor and editor were built, so the tests see only
        // lines they caused.
        DebugLogRing::instance().clear();
    }

    // The unit shown at each position from left to right; an empty position gives -1 and so fails
    // the comparison instead of crashing.
    std::array<int, 4> stripUnits() const
    {
        std::array<int, 4> units {};
        for (size_t p = 0; p < 4; ++p)
            units[p] = editor->chainSections[p] != nullptr ? (int) editor->chainSections[p]->unit : -1;
        return units;
    }

    // Solo highlights by unit number, so the result stays comparable when tabs are reordered. Tabs
    // fill 0 to 3; WIDE and the limiter sit outside the strip and are read from their panels. All
    // four tabs must exist.
    std::array<bool, 6> highlights() const
    {
        std::array<bool, 6> h {};
        for (const auto& tab : editor->chainSections)
            h[(size_t) tab->unit] = tab->bypassButton.soloHighlight;
        h[4] = editor->widePanel.bypassButton.soloHighlight;
        h[5] = editor->limiterPanel.bypassButton.soloHighlight;
        return h;
    }

    // Moves the test clock on and runs one display update by hand, so no timer or message loop is
    // needed.
    void refresh()
    {
        env.now += 20.0;
        editor->updateDisplays();
    }

    // The order of these members matters: they are destroyed from the bottom up, so the editor
    // goes before the processor it was built on, and the environment goes last.
    EditorEnvironment env;
    // In screen coordinates; the window test sets it from a button's screen bounds.
    juce::Point<float> mouse;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
};

// Unit numbers, not positions: in the default order position 0 shows unit 1, COMP.
constexpr int EQ = 0, COMP = 1, SAT = 2, DEDYN = 3;
} // namespace

//==================================================================================================
// Strip and reorder.

TEST (ChainStrip, DefaultOrderBuildsFourTabsHostingTheirPanels)
{
    StripFixture f;
    auto& e = *f.editor;
    EXPECT_EQ (f.stripUnits(), (std::array<int, 4> { COMP, SAT, EQ, DEDYN }));

    // The tabs touch without a gap: 74 + 293 = 367, 367 + 293 = 660, 660 + 293 = 953.
    const int xs[] = { 74, 367, 660, 953 };
    for (size_t p = 0; p < 4; ++p)
    {
        auto& tab = *e.chainSections[p];
        EXPECT_EQ (tab.getBounds(), juce::Rectangle<int> (xs[p], 377, 293, 290)) << p;
        EXPECT_EQ (tab.slot, (int) p);
        EXPECT_EQ (tab.getParentComponent(), &e.content);
        EXPECT_TRUE (tab.isVisible());
        // Panels belong to the editor and are looked up by unit; a tab only hosts one as its
        // child, which is why a panel can move to another tab.
        EXPECT_EQ (tab.panel, e.unitPanels[(size_t) tab.unit]);
        EXPECT_EQ (tab.panel->getParentComponent(), &tab);
        EXPECT_EQ (tab.bypassButton.getProperties()[kestal::tips::tipKeyProperty].toString(), "UNIT.BYPASS");
    }

    // A rebuild lays the tabs out in the same places.
    e.rebuildChainStrip();
    for (size_t p = 0; p < 4; ++p)
        EXPECT_EQ (e.chainSections[p]->getBounds(), juce::Rectangle<int> (xs[p], 377, 293, 290)) << p;

    auto strip = e.content.createComponentSnapshot (e.chainArea, true, 1.0f);
    kestal::test::writeSnapshot (strip, "chain_strip_default");
}

// Runs each list of drops on a fresh editor and compares the strip, the pending order, the order
// in force and the undo request.
TEST (ChainStrip, ReorderTable)
{
    using Order = std::array<int, 4>;
    const Order start { COMP, SAT, EQ, DEDYN };
    struct Case
    {
        const char* name;
        // Pairs of strip positions, from and to, applied one after another with no audio thread in
        // between.
        std::vector<std::pair<int, int>> drops;
        Order shown;    // the strip and the effective order afterwards
        bool pending;   // an order is waiting for the audio thread
        bool requested; // an undo sample was requested
    };
    // A drop swaps two positions. For the double swap, 0 and 3 give DEDYN, SAT, EQ, COMP, then 1
    // and 2 give DEDYN, EQ, SAT, COMP. Had the second started from the order in force, COMP, EQ,
    // SAT, DEDYN would come out and the first drop would be lost.
    const Case cases[] = {
        { "swap 0 and 3", { { 0, 3 } }, { DEDYN, SAT, EQ, COMP }, true, true },
        { "swap 3 and 0", { { 3, 0 } }, { DEDYN, SAT, EQ, COMP }, true, true },
        { "drop on itself", { { 1, 1 } }, start, false, false },
        { "outside the strip", { { -1, 2 }, { 0, 4 }, { 4, 0 } }, start, false, false },
        // The second drop starts from the pending order, not from the order in force.
        { "second swap before the audio thread", { { 0, 3 }, { 1, 2 } }, { DEDYN, EQ, SAT, COMP }, true, true },
        // Back to the order in force while the first is pending: written anyway, so the strip and
        // the audio end at the order the user left.
        { "swap back while pending", { { 0, 3 }, { 0, 3 } }, start, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StripFixture f;
        auto& p = f.processor;
        // Cleared after the editor is built, so a set flag at the end can only come from the
        // drops.
        p.historyDirty.store (false);
        const auto* firstTab = f.editor->chainSections[0].get();

        for (const auto& [from, to] : c.drops)
            f.editor->reorderChain (from, to);

        EXPECT_EQ (f.stripUnits(), c.shown);
        // The effective order is the pending one while a change waits, otherwise the order in
        // force.
        EXPECT_EQ (p.effectiveChainOrder(), c.shown);
        EXPECT_EQ (p.chainOrderHandoff.orderChanged.load(), c.pending);
        if (c.pending)
        {
            EXPECT_EQ (p.chainOrderHandoff.pendingOrder, c.shown);
        }
        EXPECT_EQ (p.chainOrder, start) << "the audio thread applies the order";
        EXPECT_EQ (p.historyDirty.load(), c.requested);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (f.editor->shownChainOrder[i], c.shown[i]);
        if (! c.requested)
        {
            // A rebuild creates new tabs, so the same address means the strip was left alone.
            EXPECT_EQ (f.editor->chainSections[0].get(), firstTab) << "no rebuild";
        }

        // The next refresh keeps what the strip shows.
        f.refresh();
        EXPECT_EQ (f.stripUnits(), c.shown);
    }
}

TEST (ChainStrip, AppliedOrderStaysAndAnOrderChangedElsewhereRebuildsTheStrip)
{
    StripFixture f;
    auto& p = f.processor;
    f.editor->reorderChain (0, 3);

    // The audio thread takes the order.
    {
        // Stands in for the audio thread: takes the pending order under the lock and clears the
        // flag. From here the effective order comes from chainOrder, which holds the same units,
        // so the strip must not change.
        const juce::ScopedLock sl (p.chainOrderLock);
        p.chainOrder = p.chainOrderHandoff.pendingOrder;
        p.chainOrderHandoff.orderChanged.store (false);
    }
    f.refresh();
    EXPECT_EQ (f.stripUnits(), (std::array<int, 4> { DEDYN, SAT, EQ, COMP }));

    // A preset or a state restore changed the order: the strip follows at the next refresh.
    auto* before = f.editor->chainSections[0].get();
    {
        const juce::ScopedLock sl (p.chainOrderLock);
        // Written straight into the order in force with nothing pending, so only the refresh can
        // find the difference from the shown order.
        p.chainOrder = { EQ, COMP, SAT, DEDYN };
    }
    f.refresh();
    EXPECT_EQ (f.stripUnits(), (std::array<int, 4> { EQ, COMP, SAT, DEDYN }));
    EXPECT_NE (f.editor->chainSections[0].get(), before);
    EXPECT_EQ (f.editor->chainSections[1]->getBounds(), juce::Rectangle<int> (367, 377, 293, 290));
    // The panel outlives the old tab and is now a child of the new one.
    EXPECT_EQ (f.editor->eqPanel.getParentComponent(), f.editor->chainSections[0].get());
}

// The tab that handles the drop is deleted by the reorder it asks for: under AddressSanitizer this
// shows any use of it afterwards.
TEST (ChainStrip, DropThroughTheTabReordersAfterTheDropHandlerReturned)
{
    StripFixture f;
    auto& e = *f.editor;
    auto* source = e.chainSections[0].get();
    auto* target = e.chainSections[3].get();
    // Turns null when the tab is deleted, which a plain pointer could not show.
    juce::Component::SafePointer<ChainSection> watchTarget (target);

    // The description carries the dragged tab's position, 0; the target adds its own slot, 3.
    const juce::DragAndDropTarget::SourceDetails details (juce::var (0), source, { 10, 10 });
    ASSERT_TRUE (target->isInterestedInDragSource (details));
    target->itemDragEnter (details);
    target->itemDropped (details);
    // Still valid to read here: the reorder is only posted to the message queue, and nothing has
    // pumped it yet.
    EXPECT_FALSE (target->dragOver);

    ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return f.processor.chainOrderHandoff.orderChanged.load(); }, 2000));
    EXPECT_EQ (watchTarget.getComponent(), nullptr) << "the old tabs are gone";
    EXPECT_EQ (f.stripUnits(), (std::array<int, 4> { DEDYN, SAT, EQ, COMP }));
    EXPECT_EQ (f.processor.chainOrderHandoff.pendingOrder, (std::array<int, 4> { DEDYN, SAT, EQ, COMP }));

    // A drop posted for an editor that closed before the queue ran does nothing.
    auto* tab = e.chainSections[1].get();
    // Asks for a swap of positions 2 and 1. The editor is destroyed before the queue runs; had the
    // swap still happened, the pending order would read DEDYN, EQ, SAT, COMP.
    tab->itemDropped (juce::DragAndDropTarget::SourceDetails (juce::var (2), e.chainSections[2].get(), {}));
    f.editor.reset();
    kestal::test::pumpMessages (20);
    EXPECT_EQ (f.processor.chainOrderHandoff.pendingOrder, (std::array<int, 4> { DEDYN, SAT, EQ, COMP }));
}

TEST (ChainStrip, TabBypassAndPowerClicksToggleTheirUnit)
{
    StripFixture f;
    auto& p = f.processor;
    for (auto& tab : f.editor->chainSections)
    {
        const int u = tab->unit;
        const char* bypass = bypassIds[u];
        // Only the four units of the strip have an entry here, so the index must be a tab's unit.
        const char* power = std::array<const char*, 4> { "eq_power", "comp_power", "sat_power", "de_power" }[(size_t) u];
        SCOPED_TRACE (bypass);
        EXPECT_EQ (raw (p, bypass), 0.0f);
        tab->onBypassClick (u);
        EXPECT_EQ (raw (p, bypass), 1.0f);
        tab->onBypassClick (u);
        EXPECT_EQ (raw (p, bypass), 0.0f);
        EXPECT_EQ (raw (p, power), 1.0f);
        tab->onPowerClick (u);
        EXPECT_EQ (raw (p, power), 0.0f);
        tab->onPowerClick (u);
        EXPECT_EQ (raw (p, power), 1.0f);
    }

    // Units outside the strip change nothing.
    auto& tab = *f.editor->chainSections[0];
    // 4 and 5 are valid in bypassIds but are no strip units, so a tab's callbacks must ignore them
    // as they do -1.
    for (int u : { -1, 4, 5 })
    {
        tab.onBypassClick (u);
        tab.onPowerClick (u);
    }
    for (const char* id : bypassIds)
        EXPECT_EQ (raw (p, id), 0.0f) << id;
}

//==================================================================================================
// Bypass solo.

TEST (BypassSolo, SoloTable)
{
    using Bypasses = std::array<bool, 6>;
    const Bypasses none {};
    const Bypasses eqOff { true, false, false, false, false, false };

    struct Case
    {
        const char* name;
        Bypasses initial;
        std::vector<int> shiftClicks;
        Bypasses after;
        int soloUnit; // -1 none
        std::vector<juce::String> log;
    };
    // A solo bypasses every unit but its own. In the third case SAT saves the pattern with EQ
    // bypassed, COMP takes the solo over without saving again, and the second COMP click restores
    // that first pattern, not the one SAT's solo had set.
    const Case cases[] = {
        { "SAT with all active", none, { SAT }, { true, true, false, true, true, true }, SAT, { "Bypass solo on: SAT" } },
        { "LIMITER", none, { 5 }, { true, true, true, true, true, false }, 5, { "Bypass solo on: LIMITER" } },
        { "SAT, COMP, COMP restores the values from before SAT", eqOff, { SAT, COMP, COMP }, eqOff, -1,
          { "Bypass solo on: SAT", "Bypass solo on: COMP", "Bypass solo off (COMP, restored)" } },
        { "SAT twice", none, { SAT, SAT }, none, -1, { "Bypass solo on: SAT", "Bypass solo off (SAT, restored)" } },
        { "WIDE then DE-DYN", eqOff, { 4, DEDYN }, { true, true, true, false, true, true }, DEDYN,
          { "Bypass solo on: WIDE", "Bypass solo on: DE-DYN" } },
        { "unit 6 does nothing", eqOff, { 6 }, eqOff, -1, {} },
        { "unit -1 does nothing", eqOff, { -1 }, eqOff, -1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StripFixture f;
        // Must come before the clicks, since the first one saves these values for the restore.
        setBypasses (f.processor, c.initial);
        for (int u : c.shiftClicks)
            f.editor->toggleBypassSolo (u);

        EXPECT_EQ (bypasses (f.processor), c.after);
        EXPECT_EQ (f.editor->bypassSoloActive, c.soloUnit >= 0);
        EXPECT_EQ (f.editor->soloUnit, c.soloUnit);
        Bypasses lit {};
        if (c.soloUnit >= 0)
            lit[(size_t) c.soloUnit] = true;
        EXPECT_EQ (f.highlights(), lit);
        // Compares the whole list, so an extra message fails as well as a missing one; the cases
        // with unit 6 and -1 expect none.
        EXPECT_EQ (logLinesWith ("Bypass solo"), juce::StringArray (c.log.data(), (int) c.log.size()));

        // A tick with nothing changed keeps the solo.
        f.editor->timerCallback();
        EXPECT_EQ (f.editor->soloUnit, c.soloUnit);
    }
}

TEST (BypassSolo, ShiftClickOnATabButtonStartsTheSolo)
{
    StripFixture f;
    auto& satTab = *f.editor->chainSections[1];
    ASSERT_EQ (satTab.unit, SAT);
    satTab.onBypassShiftClick (SAT);
    EXPECT_EQ (f.editor->soloUnit, SAT);
    // WIDE and the limiter have no tab, so their own buttons must reach the same solo, which moves
    // on without being ended first.
    f.editor->widePanel.bypassButton.shiftClick();
    EXPECT_EQ (f.editor->soloUnit, 4);
    f.editor->limiterPanel.bypassButton.shiftClick();
    EXPECT_EQ (f.editor->soloUnit, 5);
    EXPECT_EQ (bypasses (f.processor), (std::array<bool, 6> { true, true, true, true, true, false }));
}

TEST (BypassSolo, AStateRestoreStartsANewSoloFromTheRestoredValues)
{
    StripFixture f;
    auto& p = f.processor;

    // The session to restore has WIDE bypassed.
    setBool (p, "wide_bypass", true);
    juce::MemoryBlock restored;
    p.getStateInformation (restored);
    setBool (p, "wide_bypass", false);
    // Makes the values before the solo differ from the session in both WIDE and the limiter, so
    // restoring the wrong set would show.
    setBool (p, "lim_bypass", true);

    f.editor->toggleBypassSolo (SAT);
    ASSERT_EQ (f.editor->soloUnit, SAT);
    EXPECT_TRUE (f.editor->soloSavedBypass[5]);

    p.setStateInformation (restored.getData(), (int) restored.getSize());
    ASSERT_EQ (bypasses (p), (std::array<bool, 6> { false, false, false, false, true, false }));
    DebugLogRing::instance().clear();

    // Before any tick: the Shift-click sees the new state and starts over.
    f.editor->toggleBypassSolo (SAT);
    EXPECT_EQ (f.editor->soloUnit, SAT);
    EXPECT_EQ (logLinesWith ("Bypass solo"), juce::StringArray ("Bypass solo on: SAT"));
    f.editor->toggleBypassSolo (SAT);
    // The values saved by the first solo would have given the limiter bypassed and WIDE active.
    EXPECT_EQ (bypasses (p), (std::array<bool, 6> { false, false, false, false, true, false })) << "the restored values";

    // A restore during a solo ends it at the next tick and leaves the values alone.
    f.editor->toggleBypassSolo (COMP);
    p.setStateInformation (restored.getData(), (int) restored.getSize());
    // Exactly the pattern COMP's solo had set, so comparing values finds no difference; the solo
    // has to end because a state was loaded.
    setBypasses (p, { true, false, true, true, true, true }); // by chance the same pattern
    DebugLogRing::instance().clear();
    f.editor->timerCallback();
    EXPECT_FALSE (f.editor->bypassSoloActive);
    EXPECT_EQ (logLinesWith ("Bypass solo"), juce::StringArray ("Bypass solo ended (changed by hand or state loaded)"));
    EXPECT_EQ (bypasses (p), (std::array<bool, 6> { true, false, true, true, true, true }));
}

TEST (BypassSolo, AnAutomatedBypassEndsTheSoloAtTheNextTickUnrestored)
{
    // Tries every unit: for SAT the soloed unit itself becomes bypassed, for the other five a
    // bypassed one becomes active.
    for (int changed = 0; changed < 6; ++changed)
    {
        SCOPED_TRACE (bypassIds[changed]);
        StripFixture f;
        auto& p = f.processor;
        f.editor->toggleBypassSolo (SAT);
        auto during = bypasses (p);
        during[(size_t) changed] = ! during[(size_t) changed];
        setBool (p, bypassIds[changed], during[(size_t) changed]);
        DebugLogRing::instance().clear();

        f.editor->timerCallback();
        EXPECT_FALSE (f.editor->bypassSoloActive);
        EXPECT_EQ (f.editor->soloUnit, -1);
        // The change made from outside wins: nothing goes back to the all-active pattern from
        // before the solo.
        EXPECT_EQ (bypasses (p), during);
        EXPECT_EQ (f.highlights(), (std::array<bool, 6> {}));
        EXPECT_EQ (logLinesWith ("Bypass solo"), juce::StringArray ("Bypass solo ended (changed by hand or state loaded)"));
    }
}

TEST (BypassSolo, EndBypassSoloRestoresAndLogsTheReason)
{
    StripFixture f;
    auto& p = f.processor;
    setBypasses (p, { false, true, false, false, false, false });
    f.editor->endBypassSolo ("BYPASS clicked");
    EXPECT_TRUE (logLinesWith ("Bypass solo").isEmpty()) << "no solo, nothing happens";

    f.editor->toggleBypassSolo (DEDYN);
    f.editor->toggleBypassSolo (EQ);
    f.editor->endBypassSolo ("SAT touched");
    // The solo moved from DE-DYN to EQ, yet the values from before the first one return, with only
    // COMP bypassed.
    EXPECT_EQ (bypasses (p), (std::array<bool, 6> { false, true, false, false, false, false }));
    EXPECT_FALSE (f.editor->bypassSoloActive);
    EXPECT_EQ (f.highlights(), (std::array<bool, 6> {}));
    EXPECT_EQ (logLinesWith ("Bypass solo ended"), juce::StringArray ("Bypass solo ended: SAT touched (restored)"));
}

TEST (BypassSolo, HighlightsFollowARebuiltStrip)
{
    StripFixture f;
    f.editor->toggleBypassSolo (EQ);
    f.editor->reorderChain (0, 2); // EQ moves to the first tab; the tabs are new
    f.editor->timerCallback();
    EXPECT_EQ (f.editor->chainSections[0]->unit, EQ);
    // The swap gives EQ, SAT, COMP, DEDYN; the light belongs to the unit and must show on the
    // button of its new tab.
    EXPECT_EQ (f.highlights(), (std::array<bool, 6> { true, false, false, false, false, false }));
}

//==================================================================================================
// Click substitute.

TEST (ClickSubstitute, ACheckWithoutARealPressClicksTheButtonOnce)
{
    StripFixture f;
    auto& e = *f.editor;
    juce::TextButton button ("probe");
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    struct Case
    {
        const char* name;
        bool pressSeen;       // the click spy saw a press on this button
        double pressAgoMs;    // how long before the substitute's time
        bool clicked;
    };
    // A press on the same button suppresses the substitute while it is less than 250 ms old: 249
    // still does, 250 no longer.
    const Case cases[] = {
        { "no press seen", false, 0.0, true },
        { "a real press 100 ms before", true, 100.0, false },
        { "a real press 249 ms before", true, 249.0, false },
        { "a press 250 ms before is too old", true, 250.0, true },
        { "a press 1 s before", true, 1000.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The time is passed in, so the ages are exact and the test need not wait.
        const double t = 50000.0;
        e.lastClickTarget = c.pressSeen ? &button : nullptr;
        e.lastClickMs = t - c.pressAgoMs;
        clicks = 0;
        // The counter runs on over the cases, as they share one editor, so only its growth is
        // compared.
        const int before = e.substituteClickCount;

        e.checkSubstituteClick (button, t);
        if (c.clicked)
        {
            EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return clicks == 1; }, 2000));
        }
        // Pumps on after the expected click, so that a second one, or one that should not have
        // been posted, would be counted.
        kestal::test::pumpMessages (30);
        EXPECT_EQ (clicks, c.clicked ? 1 : 0);
        EXPECT_EQ (e.substituteClickCount, before + (c.clicked ? 1 : 0));
    }

    // A press seen on another button does not count for this one.
    juce::TextButton other;
    e.lastClickTarget = &other;
    e.lastClickMs = 50000.0;
    clicks = 0;
    e.checkSubstituteClick (button, 50000.0);
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return clicks == 1; }, 2000));
}

TEST (ClickSubstitute, DuringASoloABypassButtonEndsItWithoutAClick)
{
    StripFixture f;
    auto& e = *f.editor;
    auto& p = f.processor;
    // Gives the restore something to show: the limiter must come back bypassed.
    setBool (p, "lim_bypass", true);
    e.toggleBypassSolo (COMP);
    DebugLogRing::instance().clear();

    BypassButton bypass;
    int clicks = 0;
    bypass.onClick = [&clicks] { ++clicks; };
    e.checkSubstituteClick (bypass, 1000.0);
    kestal::test::pumpMessages (30);

    EXPECT_EQ (clicks, 0);
    // Ending the solo counts as a substitute, although the button's own click never runs. A click
    // on top would toggle a bypass that was just restored.
    EXPECT_EQ (e.substituteClickCount, 1);
    EXPECT_FALSE (e.bypassSoloActive);
    EXPECT_EQ (bypasses (p), (std::array<bool, 6> { false, false, false, false, false, true }));
    // The first bracket is part of the reason passed on, the second is added because the values
    // were restored.
    EXPECT_EQ (logLinesWith ("Bypass solo"), juce::StringArray ("Bypass solo ended: BYPASS clicked (substitute) (restored)"));

    // Without a solo the same button is clicked.
    e.checkSubstituteClick (bypass, 1000.0);
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return clicks == 1; }, 2000));
}

TEST (ClickSubstitute, UnmatchedClicksAreCountedAndTheFirstTwelveLogged)
{
    StripFixture f;
    auto& e = *f.editor;
    // The points below rest on this size: x = 1320 and y = 832 are already outside.
    ASSERT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1320, 832));

    // Outside the editor: nothing at all.
    for (auto point : { juce::Point<float> (-1.0f, 5.0f), juce::Point<float> (5.0f, -0.6f), juce::Point<float> (1320.0f, 5.0f),
                        juce::Point<float> (5.0f, 832.2f) })
    {
        f.mouse = point;
        e.clickSubstitute();
    }
    EXPECT_EQ (e.unmatchedClickCount, 0);
    EXPECT_TRUE (e.unmatchedClickLog.isEmpty());

    // An invisible editor holds nothing under the mouse.
    f.mouse = { 20.4f, 49.6f };
    e.clickSubstitute();
    // The position is logged rounded, 20.4 to 20 and 49.6 to 50.
    EXPECT_EQ (e.unmatchedClickLog[0], "(20,50) (none)");

    // Visible but not in a window: the DC CUT button under the mouse is not showing, so no button is usable.
    e.setVisible (true);
    e.unmatchedClickLog.clear();
    e.unmatchedClickCount = 0;
    for (int i = 0; i < 14; ++i)
        e.clickSubstitute();
    // The counter goes on past the twelve lines the log keeps.
    EXPECT_EQ (e.unmatchedClickCount, 14);
    ASSERT_EQ (e.unmatchedClickLog.size(), 12);
    // Type names differ between compilers, so the expected text is built from typeid too.
    EXPECT_EQ (e.unmatchedClickLog[0], "(20,50) " + juce::String (typeid (juce::TextButton).name()));
    EXPECT_EQ (e.substituteClickCount, 0);
}

namespace
{
// The environment variable is tested first, so the desktop is not asked for its displays without
// one.
bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

TEST (ChainStripWindow, ClickSubstituteClicksTheButtonUnderTheMouse)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();
    StripFixture f;
    auto& e = *f.editor;
    // A component counts as showing only inside a window, and the substitute accepts only buttons
    // that are showing.
    e.addToDesktop (0);
    e.setVisible (true);

    auto& copy = e.copyButton;
    ASSERT_TRUE (copy.isShowing());
    f.mouse = copy.getScreenBounds().getCentre().toFloat();
    ASSERT_FALSE (e.copyArmed);

    e.clickSubstitute();
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return e.copyArmed; }, 2000));
    // Leaves time for a second posted click to run before the state is checked again.
    kestal::test::pumpMessages (50);
    EXPECT_TRUE (e.copyArmed) << "clicked once";
    EXPECT_EQ (e.substituteClickCount, 1);
    EXPECT_EQ (e.unmatchedClickCount, 0);

    // The click spy saw the real press: nothing more.
    e.lastClickTarget = &copy;
    // Taken from the editor's own clock, so the press has an age near 0 and lies well within the
    // 250 ms.
    e.lastClickMs = e.nowMs();
    e.clickSubstitute();
    kestal::test::pumpMessages (50);
    EXPECT_TRUE (e.copyArmed);
    EXPECT_EQ (e.substituteClickCount, 1);

    // A disabled button is not usable.
    e.lastClickTarget = nullptr;
    // With the recorded press cleared, only the disabled state can keep the click away; it is
    // counted as unmatched instead.
    copy.setEnabled (false);
    e.clickSubstitute();
    kestal::test::pumpMessages (50);
    EXPECT_EQ (e.substituteClickCount, 1);
    EXPECT_EQ (e.unmatchedClickCount, 1);
    copy.setEnabled (true);

    // During a solo a tab's BYPASS ends it.
    e.toggleBypassSolo (SAT);
    // The first tab is COMP, which SAT's solo has bypassed; a real click here besides ending the
    // solo would leave a pattern other than all active.
    auto& tabBypass = e.chainSections[0]->bypassButton;
    f.mouse = tabBypass.getScreenBounds().getCentre().toFloat();
    e.clickSubstitute();
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return ! e.bypassSoloActive; }, 2000));
    EXPECT_EQ (bypasses (f.processor), (std::array<bool, 6> {}));
    EXPECT_EQ (e.substituteClickCount, 2);
    // Takes the window down while the editor is still whole, before the fixture destroys it.
    e.removeFromDesktop();
}
