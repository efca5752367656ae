/*
 * Checks the editor's header menus (zoom, scale, theme, logo tint) and the start-up defaults that
 * decide which items carry a bullet. Most tests build a menu without showing it, flatten it with
 * walk into rows, and compare ids, ticks, bullets and enabled flags. Choices are made by calling
 * the menu's result handler with an item id, after which the processor, the editor and the
 * notifications counted by a HostSpy are compared. The last test opens real menu windows and takes
 * snapshots, so it is skipped without a display.
 */
#include "ui/editor/EditorTestSupport.h"

#include "processor/SettingsFiles.h"
#include "ui/foundation/ThemePalette.h"

#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <typeinfo>

using editortest::EditorEnvironment;
using editortest::HostSpy;

namespace
{
// The start-up marker travels in an item's shortcut text, which walk compares with this string.
// fromUTF8 is needed because the plain char constructor of juce::String expects ASCII.
const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");

// Holds copies of the item's values, so the rows can still be read after the temporary menu they
// came from has gone.
struct MenuRow
{
    int id = 0;
    juce::String text;
    bool enabled = false, ticked = false, bulleted = false, header = false, separator = false;
};

// Flattens the top level of a menu in display order. The iterator does not enter submenus by
// default, so items of a submenu would not appear in the rows.
std::vector<MenuRow> walk (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.shortcutKeyDescription == bullet,
                          item.isSectionHeader, item.isSeparator });
    }
    return rows;
}

// Returns a pointer into rows, so the vector must outlive it and stay unchanged; nullptr means no
// such item. The tests dereference the result directly, so they must ask for ids that the menu
// contains.
const MenuRow* findRow (const std::vector<MenuRow>& rows, int id)
{
    for (const auto& r : rows)
        if (r.id == id && ! r.header && ! r.separator)
            return &r;
    return nullptr;
}

// Keeps menu order, so a comparison with a list checks the order as well as the contents. Rows
// with id 0 are left out, but a rule or pad with an id of its own, such as 9001 or 9002, is kept.
std::vector<int> ids (const std::vector<MenuRow>& rows, bool withTicks = false)
{
    std::vector<int> out;
    for (const auto& r : rows)
        if (r.id != 0 && (! withTicks || r.ticked))
            out.push_back (r.id);
    return out;
}

// An empty list still gives a valid tree without properties, which differs from a
// default-constructed juce::ValueTree, the tests' way of saying there are no defaults at all.
juce::ValueTree startupTree (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("KESTALStartup");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

std::unique_ptr<MasteringChainEditor> makeEditor (MasteringChainProcessor& processor)
{
    return std::make_unique<MasteringChainEditor> (processor);
}
} // namespace

TEST (StartupDefaults, ReadersFallBackToTheBuiltInTable)
{
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    // (key, built-in value; void for any other key)
    const std::pair<const char*, juce::var> builtIn[] = { { "uiThemeId", 5 }, { "outputKMode", 1 }, { "uiZoomScale", 1.0 }, { "kestalTint", 0 }, { "fftViewSet", {} } };
    for (const auto& [key, value] : builtIn)
    {
        // equalsWithSameType compares the type too: an int 1 for uiZoomScale would fail against
        // the double 1.0. The void entry checks that an unlisted key yields no value.
        EXPECT_TRUE (readStartupDefault (processor, key).equalsWithSameType (value)) << key;
    }
    EXPECT_EQ (readStartupViewState (processor, 21, 7), 7) << "no tree";

    // This tree leaves out outputKMode and uiViewState, so the checks below cover a tree that
    // exists but lacks the key, as opposed to the missing tree above.
    processor.startupDefaults = startupTree ({ { "uiThemeId", 3 }, { "uiZoomScale", 1.5 } });
    EXPECT_EQ ((int) readStartupDefault (processor, "uiThemeId"), 3);
    EXPECT_DOUBLE_EQ ((double) readStartupDefault (processor, "uiZoomScale"), 1.5);
    EXPECT_EQ ((int) readStartupDefault (processor, "outputKMode"), 1) << "a missing key takes the built-in value";
    EXPECT_EQ (readStartupViewState (processor, 0, 7), 7) << "no uiViewState property";

    // The two spaces after abc make an empty entry at index 3, which moves 9 to index 4. An entry
    // that is present is read as a number as far as it goes: 12x gives 12, abc and the empty one
    // give 0. The fallback is for an index outside the list, here 5 and -1.
    processor.startupDefaults.setProperty ("uiViewState", "5 12x abc  9", nullptr);
    // (index, fallback, expected)
    const int viewCases[][3] = { { 0, -1, 5 }, { 1, -1, 12 }, { 2, -1, 0 }, { 3, -1, 0 }, { 4, -1, 9 }, { 5, -1, -1 }, { -1, 4, 4 } };
    for (const auto& c : viewCases)
        EXPECT_EQ (readStartupViewState (processor, c[0], c[1]), c[2]) << "index " << c[0];
}

TEST (HeaderMenus, ZoomMenuTicksBulletsAndBottomPad)
{
    // Declared first so that it is destroyed last, after the editor and the processor.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    auto editor = makeEditor (processor);

    // (width, ticked item or 0 for none)
    const int widths[][2] = { { 1188, 0 }, { 1320, 100 }, { 1584, 120 }, { 1590, 120 }, { 2640, 200 } };
    // Widths are relative to 1320 at 100 %: 1188 is 90 % and matches no item, 1584 is exactly 120
    // %, and 1590 is about 120.5 %, close enough to keep the 120 tick.
    for (const auto& [width, ticked] : widths)
    {
        SCOPED_TRACE (width);
        editor->setSize (width, (int) std::lround (width / MasteringChainEditor::aspectRatio));
        // Stops here if the editor did not take the requested width, since the expected tick is
        // worked out from it.
        ASSERT_EQ (editor->getWidth(), width);
        const auto rows = walk (editor->buildZoomMenu());
        EXPECT_EQ (ids (rows), (std::vector<int> { 80, 100, 120, 150, 180, 200, 999, 9002 }));
        EXPECT_EQ (ids (rows, true), ticked == 0 ? std::vector<int>() : std::vector<int> { ticked });
        EXPECT_EQ (findRow (rows, 120)->text, "120 %");
        EXPECT_EQ (findRow (rows, 999)->text, "FULL SCREEN");
        EXPECT_TRUE (rows.back().id == 9002);
    }

    // The bullet: the start-up zoom, or 100 % without start-up defaults.
    // (start-up zoom or 0 for no defaults, bulleted item)
    const std::pair<double, int> startup[] = { { 0.0, 100 }, { 1.5, 150 }, { 1.19, 120 }, { 0.9, 0 } };
    // The start-up zoom is matched to an item with some tolerance: 1.19 marks 120, while 0.9 lies
    // midway between 80 and 100 and marks nothing.
    for (const auto& [zoom, bulleted] : startup)
    {
        SCOPED_TRACE (zoom);
        // A zoom of 0 stands for an invalid tree, not for a stored zoom of 0, so that row
        // exercises the built-in 1.0.
        processor.startupDefaults = zoom > 0.0 ? startupTree ({ { "uiZoomScale", zoom } }) : juce::ValueTree();
        std::vector<int> marked;
        for (const auto& r : walk (editor->buildZoomMenu()))
            if (r.bulleted)
                marked.push_back (r.id);
        EXPECT_EQ (marked, bulleted == 0 ? std::vector<int>() : std::vector<int> { bulleted });
    }
}

TEST (HeaderMenus, ZoomChoiceStoresSizesAndIsGuarded)
{
    // One menu choice on a given display, with the zoom, the editor size and the number of host
    // notifications expected afterwards.
    struct Case
    {
        int displayW, displayH, choice;
        double storedZoom;
        int width, height, notifications;
    };
    // A 2560 x 1440 display fits every size up to 1.596; 1920 x 1080 only up to 1.1635.
    const Case cases[] = {
        { 2560, 1440, 120, 1.2, 1584, 998, 1 },
        { 2560, 1440, 80, 0.8, 1056, 666, 1 },
        { 2560, 1440, 100, 1.0, 1320, 832, 0 },        // unchanged: no notification
        { 1920, 1080, 150, 968.0 / 832.0, 1536, 968, 1 }, // capped by the display
        { 2560, 1440, 0, 1.0, 1320, 832, 0 },          // dismissed
        { 2560, 1440, 9002, 1.0, 1320, 832, 0 },       // the bottom pad
    };
    // Sizes follow from 1320 x 832 at 100 %: 120 % gives 1584 and 998.4, rounded to 998. On the
    // 1080-line display 150 % is cut to a height of 968, so the zoom is 968 / 832 = 1.1635 and the
    // width 1535.8, rounded to 1536.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.choice);
        EditorEnvironment env;
        // The display is set before the editor is made, so the editor never sees another one.
        env.useDisplay (c.displayW, c.displayH);
        MasteringChainProcessor processor;
        auto editor = makeEditor (processor);
        ASSERT_EQ (editor->getWidth(), 1320);
        HostSpy spy;
        // Added after the editor is built, so that only notifications caused by the choice are
        // counted, and removed before the spy goes out of scope.
        processor.addListener (&spy);
        editor->zoomMenuHandler (false) (c.choice);
        processor.removeListener (&spy);
        EXPECT_NEAR (processor.uiZoomScale.load(), c.storedZoom, 0.002);
        EXPECT_EQ (spy.stateChanges, c.notifications);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // Only the size items are held to this; a dismissed menu (0) and the pad (9002) are not
        // sizes. Choosing 100 counts even though the size stays the same.
        if (c.choice >= 80 && c.choice <= 200)
        {
            EXPECT_TRUE (editor->zoomTracking);
            EXPECT_EQ (editor->zoomSettleCountdown, 0);
        }
    }

    // A result that arrives after the editor was deleted does nothing.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    auto editor = makeEditor (processor);
    // The handlers are taken while the editor lives and called after it is deleted, as happens
    // when a menu closes late. They must therefore notice that the editor has gone before using
    // it.
    auto windowed = editor->zoomMenuHandler (false);
    auto fullScreen = editor->zoomMenuHandler (true);
    auto scale = editor->kModeMenuHandler();
    const int guiSize = processor.uiViewState[15].load();
    editor.reset();
    HostSpy spy;
    processor.addListener (&spy);
    // With a live editor these three would store a zoom of 1.5, a GUI size of 80 and scale index
    // 5, so the unchanged values below show that each handler stopped early.
    windowed (150);
    fullScreen (1080);
    scale (6);
    processor.removeListener (&spy);
    EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 1.0);
    EXPECT_EQ (processor.uiViewState[15].load(), guiSize);
    EXPECT_EQ (processor.outputKMode.load(), 1);
    EXPECT_EQ (spy.stateChanges, 0);
}

TEST (HeaderMenus, FullScreenGuiSizeMenu)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    auto editor = makeEditor (processor);
    // Sets the flag alone, without going through the real switch to full screen; it is enough to
    // make buildZoomMenu return the GUI size menu. It is cleared again before the editor is
    // destroyed.
    editor->fullScreenActive = true;

    // (stored GUI size, ticked item or 0 for none)
    const int stored[][2] = { { 100, 1100 }, { 250, 1100 }, { 80, 1080 }, { 75, 0 }, { 51, 0 }, { 50, 1050 }, { 30, 1050 }, { 0, 1050 } };
    // Item ids are 1000 plus the percentage. Stored sizes are held to 50 to 100 for the tick, so
    // 250 ticks 1100 and both 30 and 0 tick 1050, whereas 75 and 51 are in range but have no item
    // of their own.
    for (const auto& [size, ticked] : stored)
    {
        SCOPED_TRACE (size);
        processor.uiViewState[15] = size;
        const auto rows = walk (editor->buildZoomMenu());
        ASSERT_FALSE (rows.empty());
        EXPECT_TRUE (rows.front().header);
        EXPECT_EQ (rows.front().text, "Full-screen GUI size");
        EXPECT_EQ (ids (rows), (std::vector<int> { 1100, 1090, 1080, 1070, 1060, 1050, 999, 9002 }));
        std::vector<int> expectedTicks;
        if (ticked != 0)
            expectedTicks.push_back (ticked);
        // Added last because the FULL SCREEN item follows the sizes in the menu and ids keeps that
        // order.
        expectedTicks.push_back (999);
        EXPECT_EQ (ids (rows, true), expectedTicks);
        EXPECT_EQ (findRow (rows, 1070)->text, "70 %");
        for (const auto& r : rows)
            EXPECT_FALSE (r.bulleted);
    }

    // (choice, stored size, caption); the host hears nothing of it.
    HostSpy spy;
    processor.addListener (&spy);
    const std::tuple<int, int, const char*> choices[] = { { 1080, 80, "FULL 80" }, { 1100, 100, "FULL" }, { 1050, 50, "FULL 50" }, { 0, 50, "FULL 50" }, { 1049, 50, "FULL 50" } };
    // The rows run in sequence on one processor: 0 and 1049 are not sizes, so they keep the 50
    // stored by the row before them. At 100 the caption drops the number.
    for (const auto& [choice, size, caption] : choices)
    {
        SCOPED_TRACE (choice);
        editor->zoomMenuHandler (true) (choice);
        EXPECT_EQ (processor.uiViewState[15].load(), size);
        EXPECT_EQ (editor->zoomButton.getButtonText(), caption);
    }
    processor.removeListener (&spy);
    EXPECT_EQ (spy.stateChanges, 0);
    EXPECT_TRUE (spy.parameterChanges.empty());
    editor->fullScreenActive = false;
}

TEST (HeaderMenus, ScaleMenuCaptionsAndStates)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    auto editor = makeEditor (processor);
    auto handle = editor->kModeMenuHandler();
    auto& e = *editor;
    std::array<MeterComponent*, 4> meters { &e.meterInL, &e.meterInR, &e.meterOutL, &e.meterOutR };

    // Builds a new menu on each call, so the rows show the state at that moment.
    const auto scaleRows = [&] { return walk (e.buildKModeMenu()); };
    {
        const auto rows = scaleRows();
        // 9001 is the rule between the scales and the HIDE items. It has a non-zero id, so it
        // shows up here although it is not a choice.
        EXPECT_EQ (ids (rows), (std::vector<int> { 1, 2, 3, 4, 5, 6, 9001, 8, 9, 20, 21, 9002 }));
        const char* captions[] = { "PEAK", "RMS", "K-20", "K-14", "K-12", "LUFS" };
        for (int id = 1; id <= 6; ++id)
            EXPECT_EQ (findRow (rows, id)->text, captions[id - 1]);
        // Without start-up defaults: RMS carries the bullet, and the target line's ON.
        std::vector<int> marked;
        for (const auto& r : rows)
            if (r.bulleted)
                marked.push_back (r.id);
        // The built-in outputKMode of 1 is item 2, as items are numbered one above the scale
        // index. Without a saved view state the target line counts as on, hence item 20.
        EXPECT_EQ (marked, (std::vector<int> { 2, 20 }));
        std::vector<juce::String> headers;
        for (const auto& r : rows)
            if (r.header)
                headers.push_back (r.text);
        EXPECT_EQ (headers, (std::vector<juce::String> { "SCALE", "HIDE", "TARGET LINE" }));
    }

    // LUFS: the editor, the processor and the four meters take it; each meter re-renders.
    std::array<int, 4> generations {};
    // Taken before the choice, so that the +1 below proves exactly one new generation per meter.
    for (size_t i = 0; i < 4; ++i)
        generations[i] = meters[i]->generation.load();
    handle (6);
    EXPECT_EQ (e.outputScale.load(), 5);
    EXPECT_EQ (processor.outputKMode.load(), 5);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (meters[i]->scaleIndex, 5);
        EXPECT_EQ (meters[i]->generation.load(), generations[i] + 1);
    }
    EXPECT_EQ (e.scaleButton.getButtonText(), "LUFS");

    // What the button and a newly built menu must show after a choice. onTicked stands for both
    // target line items, as OFF must be ticked exactly when ON is not.
    struct Step
    {
        int choice;
        const char* caption;
        bool scaleItemsEnabled, lineItemsEnabled, onTicked;
    };
    processor.uiViewState[20] = 1;
    const Step steps[] = {
        { 4, "K-14", true, true, true },      // K-14
        { 8, "SIDE", false, false, false },   // MAIN OFF
        { 9, "OFF", false, false, false },    // SIDE OFF as well
        { 8, "K-14", true, true, true },      // MAIN back on: SIDE OFF alone keeps the scale caption
        { 9, "K-14", true, true, true },      // SIDE back on
        { 21, "K-14", true, true, false },    // target line off
        { 20, "K-14", true, true, true },     // and on again
        { 1, "PEAK", true, false, false },    // PEAK: no target line, OFF ticked
        { 2, "RMS", true, true, true },
        { 0, "RMS", true, true, true },       // dismissed
        { 9001, "RMS", true, true, true },    // the rule
    };
    // The order of the steps matters, since each starts from the state the last one left. Items 8
    // and 9 toggle, so the second 8 brings MAIN back while SIDE is still off.
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.choice);
        handle (s.choice);
        EXPECT_EQ (e.scaleButton.getButtonText(), s.caption);
        const auto rows = scaleRows();
        for (int id = 1; id <= 6; ++id)
            EXPECT_EQ (findRow (rows, id)->enabled, s.scaleItemsEnabled);
        EXPECT_EQ (findRow (rows, 20)->enabled, s.lineItemsEnabled);
        EXPECT_EQ (findRow (rows, 21)->enabled, s.lineItemsEnabled);
        EXPECT_EQ (findRow (rows, 20)->ticked, s.onTicked);
        EXPECT_EQ (findRow (rows, 21)->ticked, ! s.onTicked);
        // The HIDE ticks come straight from view state entries 21 and 22, and both items stay
        // enabled even with everything hidden, so that the meters can be brought back.
        EXPECT_EQ (findRow (rows, 8)->ticked, processor.uiViewState[21].load() != 0);
        EXPECT_EQ (findRow (rows, 9)->ticked, processor.uiViewState[22].load() != 0);
        EXPECT_TRUE (findRow (rows, 8)->enabled && findRow (rows, 9)->enabled);
    }
    // PEAK showed OFF as ticked without overwriting the stored choice, which is why the step to
    // RMS brought ON back.
    EXPECT_EQ (processor.uiViewState[20].load(), 1);

    // Start-up bullets from the saved defaults: K-12, MAIN OFF and the target line off.
    juce::StringArray view;
    // Entry 21 is MAIN OFF and gives the bullet on item 8. Entry 20 is 0, so the target line's OFF
    // (21) is marked, and entry 22 is 0, so item 9 is not. outputKMode 4 marks item 5.
    for (int i = 0; i < 27; ++i)
        view.add (i == 21 ? "1" : "0");
    processor.startupDefaults = startupTree ({ { "outputKMode", 4 }, { "uiViewState", view.joinIntoString (" ") } });
    std::vector<int> marked;
    for (const auto& r : scaleRows())
        if (r.bulleted)
            marked.push_back (r.id);
    EXPECT_EQ (marked, (std::vector<int> { 5, 8, 21 }));
}

TEST (HeaderMenus, ThemesAndLogoTint)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    auto editor = makeEditor (processor);
    auto& e = *editor;

    // Joins the names of all marked items, so a bullet left behind on an earlier theme would show
    // up as a second name and fail the comparison.
    const auto bulleted = [&e] {
        juce::StringArray names;
        for (juce::PopupMenu::MenuItemIterator it (*e.skinCombo.getRootMenu()); it.next();)
            if (it.getItem().shortcutKeyDescription == bullet)
                names.add (it.getItem().text);
        return names.joinIntoString (",");
    };
    EXPECT_EQ (bulleted(), "Patina") << "the built-in start-up theme";
    processor.startupDefaults = startupTree ({ { "uiThemeId", themeInk } });
    // The chooser keeps its items, unlike the zoom and scale menus, which are built anew, so a
    // change of the defaults needs this call before the bullet moves.
    e.markStartupTheme();
    EXPECT_EQ (bulleted(), "Ink");

    // Choosing a theme applies and stores it, and recolours the chooser.
    // (item id, theme)
    const std::pair<int, int> chosen[] = { { themeDuo + 1, themeDuo }, { themeVivid + 1, themeVivid }, { themeMono + 1, themeMono } };
    for (const auto& [id, theme] : chosen)
    {
        SCOPED_TRACE (theme);
        // Item ids are the theme index plus one, since a juce::ComboBox uses id 0 for no
        // selection. The synchronous notification makes the change handler run before the checks
        // below.
        e.skinCombo.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (processor.uiThemeId.load(), theme);
        EXPECT_EQ (e.lookAndFeel.themeIndex, theme);
        EXPECT_EQ (currentThemeIndex.load(), theme);
        const auto& palette = themePalettes[(size_t) theme];
        EXPECT_EQ (e.skinCombo.findColour (juce::ComboBox::backgroundColourId), palette.slot (slotControlPlate));
        EXPECT_EQ (e.skinCombo.findColour (juce::ComboBox::textColourId), palette.slot (slotText));
        EXPECT_EQ (e.skinCombo.findColour (juce::ComboBox::outlineColourId), palette.slot (slotOutline));
    }

    // After a restore with an out-of-range theme, applyZoom applies theme 5 and leaves the stored value.
    processor.uiThemeId = 9;
    e.applyZoom();
    EXPECT_EQ (e.lookAndFeel.themeIndex, themePatina);
    EXPECT_EQ (currentThemeIndex.load(), (int) themePatina);
    EXPECT_EQ (e.skinCombo.getSelectedId(), themePatina + 1);
    EXPECT_EQ (processor.uiThemeId.load(), 9);

    // Three logo clicks go round the three tints, each one announced to the host.
    processor.kestalTint = 1;
    // The editor and the processor each hold a tint, so both start at 1; the clicks then give 2, 0
    // and 1, wrapping after 2.
    e.logoTint = 1;
    HostSpy spy;
    processor.addListener (&spy);
    const int tints[] = { 2, 0, 1 };
    for (int i = 0; i < 3; ++i)
    {
        e.logoButton.onClick();
        EXPECT_EQ (e.logoTint, tints[i]);
        EXPECT_EQ (processor.kestalTint.load(), tints[i]);
        // The spy is not reset between clicks, so the count rises by one each time.
        EXPECT_EQ (spy.stateChanges, i + 1);
    }
    processor.removeListener (&spy);
    // The theme index is global and outlives this test, so it is left at the built-in theme for
    // the tests that follow.
    currentThemeIndex.store (themePatina);
}

TEST (HeaderMenusWindow, OpenZoomAndScaleMenus)
{
    // Comes before anything that opens a window. The DISPLAY variable belongs to X11, so the test
    // is also skipped wherever that variable is not set.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();

    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.startupDefaults = {};
    auto editor = makeEditor (processor);
    // The editor gets a window of its own, without style flags, so that the menus open from a
    // component that is really on screen.
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    // JUCE's menu window class is not public, so it is recognised by its type name. A substring
    // match copes with compilers that return a mangled name.
    const auto findMenuWindow = [&editor]() -> juce::Component* {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i);
                c != editor.get() && c->isShowing() && juce::String (typeid (*c).name()).contains ("MenuWindow"))
                return c;
        return nullptr;
    };
    // Waits up to 3 s for a menu window that can be drawn, saves its picture, then closes it.
    const auto shoot = [&] (const char* name) {
        juce::Image shot;
        kestal::test::pumpMessagesUntil ([&] {
            if (auto* menuWindow = findMenuWindow())
                shot = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds());
            return shot.isValid();
        }, 3000);
        EXPECT_TRUE (shot.isValid()) << name;
        if (shot.isValid())
        {
            kestal::test::writeSnapshot (shot, name);
            // Takes one pixel near the left edge at mid-height as the background; more than 200
            // pixels that differ from it show that the menu was not drawn blank.
            EXPECT_GT (kestal::test::countPixelsNot (shot, shot.getPixelAt (2, shot.getHeight() / 2)), 200) << name;
        }
        // Runs even if no picture was made. findMenuWindow returns the first match, so a menu
        // still open would be photographed in place of the next one, which is why the modal count
        // must also reach zero.
        juce::PopupMenu::dismissAllActiveMenus();
        kestal::test::pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000);
    };

    editor->showZoomMenu();
    shoot ("header_zoom_menu");
    editor->handleKModeResult (4); // K-14
    editor->showKModeMenu();
    shoot ("header_scale_menu");
    editor->handleKModeResult (8); // MAIN OFF: the scale and target line items grey out
    editor->showKModeMenu();
    shoot ("header_scale_menu_main_off");
    editor->fullScreenActive = true;
    // A stored size of 80 puts the tick on item 1080 in the picture.
    processor.uiViewState[15] = 80;
    editor->showZoomMenu();
    shoot ("header_zoom_menu_full_screen");
    editor->fullScreenActive = false;
    EXPECT_EQ (processor.uiZoomScale.load(), 1.0) << "a dismissed menu changes nothing";
    // Takes the window down while the editor is still whole, before the locals are destroyed.
    editor->removeFromDesktop();
}
