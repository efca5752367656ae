/*
 * Tests the settings dialog, first alone and then inside the real editor, and the EQ THREADS
 * setting behind one of its rows. The dialog reaches its surroundings only through a set of
 * callbacks, so the first tests fill these from a fake owner with plain values, and a spy takes
 * the place of the file chooser. The editor tests build a real processor and editor and follow
 * clicks through to the analyser, the processor, the log and files on disk. Clicks and dialog
 * closes are delivered by the message queue, so tests pump it before they check results. Tests
 * that change the EQ THREADS file save and restore it, because it is shared by the whole test run.
 */
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"
#include "support/MouseEvents.h"

#include "processor/DebugLog.h"
#include "processor/SettingsFiles.h"
#include "ui/editor/EditorSettingsHooks.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/presets/SettingsDialog.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using editortest::EditorEnvironment;

namespace
{
using kestal::test::mouseDownAt;

// Hooks over plain values, recording what the dialog asks for. `set*` store what the owner would read back.
struct FakeOwner
{
    // Engine values do not follow the order of the chips on screen: 0 is AUTO, 1 GPU, 2 CPU and 3
    // GPU+CPU. Priority 0 is RESOLUTION and 1 FRAME RATE; EQ mode 0 is AUTO, 1 ON and 2 OFF.
    int engine = 0, priority = 0, eqMode = 0;
    juce::String engineStatus = "GPU (Metal)";
    juce::String eqStatus = "ON (AUTO)";
    juce::String report;
    // Every value passed to a setter, in call order, so a test can see a second or missing call
    // that the stored value alone would hide.
    std::vector<int> engineSets, prioritySets, eqSets;
    // Counted because the report may only be built after a file has been chosen, never when the
    // button is clicked or the chooser is cancelled.
    int reportCalls = 0;

    // The callbacks capture this object's address, so the owner must outlive the dialog and must
    // not be moved while they are in use. The tests therefore declare the owner before the dialog.
    SettingsDialog::Hooks hooks()
    {
        // All members are filled here, which makes every row and button of the dialog appear;
        // tests that need less start from an empty Hooks instead.
        SettingsDialog::Hooks h;
        h.getAnalyserEngine = [this] { return engine; };
        h.setAnalyserEngine = [this] (int v) { engineSets.push_back (v); engine = v; };
        h.getAnalyserEngineStatus = [this] { return engineStatus; };
        h.getDisplayPriority = [this] { return priority; };
        h.setDisplayPriority = [this] (int v) { prioritySets.push_back (v); priority = v; };
        h.buildSupportReport = [this] { ++reportCalls; return report; };
        h.getEqThreadsMode = [this] { return eqMode; };
        h.setEqThreadsMode = [this] (int v) { eqSets.push_back (v); eqMode = v; };
        h.getEqThreadsStatus = [this] { return eqStatus; };
        // Reports success and leaves the error text alone; the failure path has a test of its own
        // with a different callback.
        h.openUserManual = [] (juce::String&) { return true; };
        return h;
    }
};

// Clicks a button the way a user does (through the button's own click handling) and runs the queue.
void click (juce::Button& b)
{
    // JUCE's triggerClick only posts a message, so the button's onClick has not run when it
    // returns. Without the pumping that follows, callers would check the state from before the
    // click.
    b.triggerClick();
    kestal::test::pumpMessages (20);
}

// Goes by each child's own visible flag, not by whether it is showing on a desktop, so it also
// works for a dialog that has no window. The order is JUCE's child order, back to front.
std::vector<juce::Component*> shownChildren (SettingsDialog& d)
{
    std::vector<juce::Component*> shown;
    for (auto* c : d.getChildren())
        if (c->isVisible())
            shown.push_back (c);
    return shown;
}

// Keeps eqthreads.txt of the test home as it was: other tests' processors read it at construction.
struct EqThreadsFileGuard
{
    // The members below are initialised before this body runs, so the path is already known here.
    // Declare the guard ahead of any processor: the old bytes are then saved before the processor
    // exists and put back after it is gone.
    EqThreadsFileGuard()
    {
        existed = file.existsAsFile();
        if (existed)
            file.loadFileAsData (bytes);
    }
    ~EqThreadsFileGuard()
    {
        // Recursive because a test may have left a folder at this path, which has to go before the
        // old file can be written back. If there was no file at the start, the path is left empty.
        file.deleteRecursively();
        if (existed)
            file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    // Looked up once, so that saving and restoring use the same path.
    juce::File file = getEqThreadsFile();
    bool existed = false;
    juce::MemoryBlock bytes;
};

// Takes the bytes as they are stored, so CR LF line ends stay visible to the comparison.
juce::String readBytes (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return juce::String::fromUTF8 ((const char*) mb.getData(), (int) mb.getSize());
}
} // namespace

//==================================================================================================
// Layout and widgets.

TEST (SettingsDialog, LayoutTableWithEveryHook)
{
    // Dialog 1320 x 832: cx 660, cy 416; S = 72, so the panel is 500 x 254 from (410, 289) and the
    // separator at 361; rows: engine 379, its status 405, priority 425, EQ 455, its status 481;
    // buttons at panel bottom (543) - 42.
    FakeOwner owner;
    // The hooks decide which widgets exist, so the full set is needed for every row to take up its
    // place in the layout.
    SettingsDialog d (owner.hooks());
    d.setBounds (0, 0, 1320, 832);

    // Each entry pairs the actual rectangle with the expected one. The values are copied when the
    // map is built, so this has to come after setBounds. Chips start at 538, 6 past the end of the
    // 90 wide labels (442 + 90 = 532), and are 8 apart: 538 + 56 + 8 = 602. The wider GPU+CPU chip
    // moves the next one to 666 + 74 + 8 = 748. The message line fills the gap between the two
    // buttons with 10 on either side: 442 + 96 + 10 = 548 and 548 + 224 + 10 = 782.
    const std::map<juce::String, std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> table = {
        { "panel", { d.panelBounds, { 410, 289, 500, 254 } } },
        { "CLOSE", { d.closeButton.getBounds(), { 830, 301, 64, 26 } } },
        { "separator", { d.separatorArea, { 442, 361, 436, 1 } } },
        { "engine AUTO", { d.engineAutoChip.getBounds(), { 538, 379, 56, 22 } } },
        { "engine GPU", { d.engineGpuChip.getBounds(), { 602, 379, 56, 22 } } },
        { "engine GPU+CPU", { d.engineGpuCpuChip.getBounds(), { 666, 379, 74, 22 } } },
        { "engine CPU", { d.engineCpuChip.getBounds(), { 748, 379, 56, 22 } } },
        { "engine status", { d.engineStatusArea, { 442, 405, 436, 14 } } },
        { "RESOLUTION", { d.resolutionChip.getBounds(), { 538, 425, 96, 22 } } },
        { "FRAME RATE", { d.frameRateChip.getBounds(), { 642, 425, 96, 22 } } },
        { "EQ AUTO", { d.eqAutoChip.getBounds(), { 538, 455, 56, 22 } } },
        { "EQ ON", { d.eqOnChip.getBounds(), { 602, 455, 56, 22 } } },
        { "EQ OFF", { d.eqOffChip.getBounds(), { 666, 455, 56, 22 } } },
        { "EQ status", { d.eqStatusArea, { 442, 481, 436, 14 } } },
        { "SAVE LOG", { d.saveLogButton.getBounds(), { 442, 501, 96, 24 } } },
        { "MANUAL", { d.manualButton.getBounds(), { 782, 501, 96, 24 } } },
        { "FFT RENDER label", { d.engineLabelArea, { 442, 379, 90, 22 } } },
        { "PRIORITY label", { d.priorityLabelArea, { 442, 425, 90, 22 } } },
        { "EQ THREADS label", { d.eqLabelArea, { 442, 455, 90, 22 } } },
        { "message line", { d.messageArea, { 548, 501, 224, 24 } } },
    };
    for (const auto& [name, rects] : table)
        EXPECT_EQ (rects.first, rects.second) << name;

    // The title row (panel top + 26 to + 56) and CLOSE lie above the separator.
    EXPECT_LT (d.panelBounds.getY() + 56, d.separatorArea.getY());
    EXPECT_LT (d.closeButton.getBottom(), d.separatorArea.getY());
    // The EQ status line ends above the buttons.
    EXPECT_LE (d.eqStatusArea.getBottom(), d.saveLogButton.getY());
}

TEST (SettingsDialog, WidgetsOnlyForPresentHooks)
{
    struct Case
    {
        const char* name;
        // Gets an empty Hooks and copies in only the callbacks under test, so all the others stay
        // empty std::function objects.
        std::function<void (SettingsDialog::Hooks&)> keep; // clears all other hooks' effect
        std::vector<const char*> shown;
    };
    FakeOwner owner;
    const auto full = owner.hooks();
    // A row depends on its setter, not on its getter: getters alone leave just CLOSE. The engine
    // setter alone also brings up the two priority chips, even though no priority setter is given.
    const Case cases[] = {
        { "no hooks", [] (SettingsDialog::Hooks&) {}, { "CLOSE" } },
        { "engine setter", [&] (SettingsDialog::Hooks& h) { h.setAnalyserEngine = full.setAnalyserEngine; },
          { "AUTO", "GPU", "GPU+CPU", "CPU", "RESOLUTION", "FRAME RATE", "CLOSE" } },
        { "report", [&] (SettingsDialog::Hooks& h) { h.buildSupportReport = full.buildSupportReport; }, { "SAVE LOG", "CLOSE" } },
        { "manual", [&] (SettingsDialog::Hooks& h) { h.openUserManual = full.openUserManual; }, { "MANUAL", "CLOSE" } },
        { "EQ setter", [&] (SettingsDialog::Hooks& h) { h.setEqThreadsMode = full.setEqThreadsMode; }, { "AUTO", "ON", "OFF", "CLOSE" } },
        { "getters only",
          [&] (SettingsDialog::Hooks& h) {
              h.getAnalyserEngine = full.getAnalyserEngine;
              h.getEqThreadsMode = full.getEqThreadsMode;
              h.getDisplayPriority = full.getDisplayPriority;
          },
          { "CLOSE" } },
    };
    for (const auto& c : cases)
    {
        SettingsDialog::Hooks h;
        c.keep (h);
        SettingsDialog d (h);
        d.setBounds (0, 0, 1320, 832);
        // Every visible child has to be a button here, since the cast below yields null for
        // anything else. A new visible child of another type would need this loop changed.
        juce::StringArray texts;
        for (auto* child : shownChildren (d))
            texts.add (dynamic_cast<juce::Button*> (child)->getButtonText());
        juce::StringArray expected;
        for (auto* t : c.shown)
            expected.add (t);
        // Both lists are sorted because only the set of widgets matters, not the order in which
        // the dialog adds them. Duplicates still count, so a second AUTO chip would be noticed.
        texts.sort (false);
        expected.sort (false);
        EXPECT_EQ (texts.joinIntoString ("|"), expected.joinIntoString ("|")) << c.name;
    }
}

TEST (SettingsDialog, InitialTogglesFollowTheOwner)
{
    struct Case
    {
        int engine, priority, eqMode;
        const char* engineLit; // the only lit engine chip
        const char* priorityLit;
        const char* eqLit;
    };
    // The four cases cover all engine values, with 3 ahead of 2 as on screen. Value 3 must light
    // GPU+CPU, the third chip, and value 2 CPU, the fourth, so using a chip's position as its
    // value would fail.
    const Case cases[] = {
        { 0, 0, 0, "AUTO", "RESOLUTION", "AUTO" }, { 1, 1, 1, "GPU", "FRAME RATE", "ON" },
        { 3, 0, 2, "GPU+CPU", "RESOLUTION", "OFF" }, { 2, 1, 0, "CPU", "FRAME RATE", "AUTO" },
    };
    for (const auto& c : cases)
    {
        // The values are set before the dialog is built, since it is the state right after
        // construction that is checked; no timer tick or click comes in between.
        FakeOwner owner;
        owner.engine = c.engine;
        owner.priority = c.priority;
        owner.eqMode = c.eqMode;
        SettingsDialog d (owner.hooks());
        // Joins the captions of all lit chips, so one comparison proves both which chip is lit and
        // that no other is. Two lit chips would give something like "AUTO|GPU", none an empty
        // string.
        const auto lit = [] (std::initializer_list<juce::Button*> chips) {
            juce::StringArray on;
            for (auto* b : chips)
                if (b->getToggleState())
                    on.add (b->getButtonText());
            return on.joinIntoString ("|");
        };
        EXPECT_EQ (lit ({ &d.engineAutoChip, &d.engineGpuChip, &d.engineGpuCpuChip, &d.engineCpuChip }), c.engineLit) << c.engine;
        EXPECT_EQ (lit ({ &d.resolutionChip, &d.frameRateChip }), c.priorityLit);
        EXPECT_EQ (lit ({ &d.eqAutoChip, &d.eqOnChip, &d.eqOffChip }), c.eqLit);
    }

    // Without getters every row starts at its first choice.
    SettingsDialog::Hooks setters;
    // The setters do nothing and are there only so that the rows exist; with no getter to ask, the
    // dialog has to fall back to value 0.
    setters.setAnalyserEngine = [] (int) {};
    setters.setEqThreadsMode = [] (int) {};
    SettingsDialog d (setters);
    EXPECT_TRUE (d.engineAutoChip.getToggleState());
    EXPECT_TRUE (d.resolutionChip.getToggleState());
    EXPECT_TRUE (d.eqAutoChip.getToggleState());
}

TEST (SettingsDialog, ChipsSetTheOwnerAndShowWhatItReadsBack)
{
    FakeOwner owner;
    SettingsDialog d (owner.hooks());
    d.setBounds (0, 0, 1320, 832);

    click (d.engineGpuCpuChip);
    // Exactly one call is expected. The next click compares the whole list again, so a repeated
    // call would show up there as well.
    EXPECT_EQ (owner.engineSets, std::vector<int> ({ 3 }));
    EXPECT_TRUE (d.engineGpuCpuChip.getToggleState()) << "the third chip carries value 3";
    EXPECT_FALSE (d.engineCpuChip.getToggleState());
    EXPECT_FALSE (d.engineAutoChip.getToggleState());

    click (d.engineCpuChip);
    EXPECT_EQ (owner.engineSets, std::vector<int> ({ 3, 2 }));
    EXPECT_TRUE (d.engineCpuChip.getToggleState());
    EXPECT_FALSE (d.engineGpuCpuChip.getToggleState());

    // The owner may refuse: the chips show what it reads back, not what was clicked.
    d.hooks.setAnalyserEngine = [&owner] (int v) { owner.engineSets.push_back (v); };
    // The replaced setter records the request but leaves the owner at 2, so CPU must stay lit.
    // This also shows that the dialog looks up its hooks at click time, since the setter was
    // swapped after construction.
    click (d.engineGpuChip);
    EXPECT_TRUE (d.engineCpuChip.getToggleState());
    EXPECT_FALSE (d.engineGpuChip.getToggleState()) << "a click does not toggle a chip by itself";

    click (d.frameRateChip);
    EXPECT_EQ (owner.prioritySets, std::vector<int> ({ 1 }));
    EXPECT_TRUE (d.frameRateChip.getToggleState());
    EXPECT_FALSE (d.resolutionChip.getToggleState());

    // The owner starts at 0, so OFF comes first and every click is a real change: 0 to 2, 2 to 1,
    // 1 to 0. Starting with AUTO would pass even if the click did nothing.
    for (auto [chip, value] : { std::pair<EngineChip*, int> { &d.eqOffChip, 2 }, { &d.eqOnChip, 1 }, { &d.eqAutoChip, 0 } })
    {
        click (*chip);
        EXPECT_EQ (owner.eqSets.back(), value);
        EXPECT_TRUE (chip->getToggleState());
        // The toggle states add up to 1 only when exactly one chip of the row is lit.
        EXPECT_EQ ((int) d.eqAutoChip.getToggleState() + (int) d.eqOnChip.getToggleState() + (int) d.eqOffChip.getToggleState(), 1);
    }
}

TEST (SettingsDialog, EngineStatusFollowsWithinOneTimerPeriod)
{
    FakeOwner owner;
    SettingsDialog d (owner.hooks());
    // The timer already runs after construction, without the dialog being shown or given bounds.
    EXPECT_TRUE (d.isTimerRunning());
    EXPECT_EQ (d.getTimerInterval(), 250);

    // JUCE delivers timer callbacks through the message queue, and nothing has been pumped yet, so
    // the real timer cannot have filled the text. The direct timerCallback calls below keep these
    // steps independent of timing.
    EXPECT_EQ (d.engineStatusText, "") << "nothing seen before the first tick";
    d.timerCallback();
    EXPECT_EQ (d.engineStatusText, "GPU (Metal)");

    // The analyser falls back by itself: the next tick (at most 250 ms later) shows it.
    owner.engineStatus = "CPU (GPU failed)";
    d.timerCallback();
    EXPECT_EQ (d.engineStatusText, "CPU (GPU failed)");
    // The engine line is made from the text stored at the last tick, unlike the EQ line, which
    // asks its hook on every call.
    EXPECT_EQ (d.engineStatusLine(), "ACTIVE: CPU (GPU failed)");

    // Through the real timer as well (a generous bound: only a hang fails).
    owner.engineStatus = "GPU+CPU";
    // Here the queue is pumped instead of calling the callback, which proves that the running
    // timer really reaches it.
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return d.engineStatusText == "GPU+CPU"; }, 5000));
}

TEST (SettingsDialog, StatusLinesTexts)
{
    FakeOwner owner;
    owner.eqStatus = "OFF";
    SettingsDialog d (owner.hooks());
    // No tick is needed between changing the owner and reading the line, because the EQ status is
    // fetched each time the line is built.
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE: OFF - if the audio drops out, try ON or OFF");
    owner.eqStatus = "ON (AUTO)";
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE: ON (AUTO) - if the audio drops out, try ON or OFF");
    // Without the status callback the text in the middle is empty, which leaves two spaces in a
    // row; the hint after it stays.
    d.hooks.getEqThreadsStatus = nullptr;
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE:  - if the audio drops out, try ON or OFF");
}

//==================================================================================================
// SAVE LOG.

namespace
{
// Takes the place of the asynchronous file chooser. It keeps the request for inspection and the
// completion callback for later, so the test plays the user: calling pending with a file means
// chosen, with an empty File cancelled.
struct ChooserSpy
{
    int launches = 0;
    SettingsDialog::SaveChooserRequest request;
    std::function<void (const juce::File&)> pending;

    // The returned function holds this object's address, so the spy must still be alive whenever
    // the dialog launches a chooser.
    SettingsDialog::SaveChooserLauncher launcher()
    {
        return [this] (const SettingsDialog::SaveChooserRequest& r, std::function<void (const juce::File&)> done) {
            ++launches;
            request = r;
            pending = std::move (done);
        };
    }
};
} // namespace

TEST (SettingsDialog, SaveLogAsksForTheDefaultFileOnTheDesktop)
{
    FakeOwner owner;
    SettingsDialog d (owner.hooks());
    ChooserSpy spy;
    d.launchSaveChooser = spy.launcher();
    // 2026-03-04 05:06:07 local time.
    d.currentTime = [] { return juce::Time (2026, 2, 4, 5, 6, 7, 0, true); };

    click (d.saveLogButton);
    // Must stop the test on failure, since the checks below read a request that only a launch
    // fills in.
    ASSERT_EQ (spy.launches, 1);
    EXPECT_EQ (spy.request.title, "Save KESTAL diagnostic log");
    EXPECT_EQ (spy.request.pattern, "*.txt");
    // JUCE counts months from 0, so month 2 in the fixed time above is March and appears as 03 in
    // the name. The fixed clock is what makes an exact name possible.
    EXPECT_EQ (spy.request.initialFile,
               juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("KESTAL_log_20260304-050607.txt"));
    EXPECT_EQ (spy.request.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting);
    EXPECT_EQ (owner.reportCalls, 0) << "the report is built only once a file is chosen";

    // Names of other moments.
    struct Case { juce::Time t; const char* name; };
    // Both ends of the month range: 11 gives 12, and 0 gives 01 with its leading zero. The 999
    // milliseconds must be dropped, not rounded up, or the second would become 59 and not 58.
    const Case names[] = { { juce::Time (1999, 11, 31, 23, 59, 58, 999, true), "KESTAL_log_19991231-235958.txt" },
                           { juce::Time (2030, 0, 1, 0, 0, 0, 0, true), "KESTAL_log_20300101-000000.txt" } };
    for (const auto& c : names)
        EXPECT_EQ (SettingsDialog::defaultLogFileName (c.t), c.name);
}

TEST (SettingsDialog, SaveLogCancelledWritesAndShowsNothing)
{
    FakeOwner owner;
    owner.report = "report\n";
    SettingsDialog d (owner.hooks());
    ChooserSpy spy;
    d.launchSaveChooser = spy.launcher();
    // Called directly, not through the button, so there is no queue to pump: the launcher has
    // already stored the callback when this returns.
    d.saveLog();
    ASSERT_TRUE (spy.pending);
    // An empty File is what JUCE's chooser hands back when the user cancels.
    spy.pending (juce::File());
    EXPECT_EQ (owner.reportCalls, 0);
    EXPECT_EQ (d.statusMessage, "");
}

TEST (SettingsDialog, SaveLogWritesUtf8WithCrLfAndNamesTheFile)
{
    // Only the unused name is taken from TemporaryFile; a folder is then made under it. The folder
    // must be removed recursively at the end, since the plain delete in TemporaryFile's destructor
    // cannot remove one that still has contents.
    juce::TemporaryFile tmpDir;
    const auto dir = tmpDir.getFile();
    ASSERT_TRUE (dir.createDirectory());

    FakeOwner owner;
    // Plain "\n" line ends, a last line without one, text beyond ASCII and a blank line.
    owner.report = juce::String::fromUTF8 ("KESTAL support report\nCPU: Caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\n\nlast");
    SettingsDialog d (owner.hooks());
    ChooserSpy spy;
    d.launchSaveChooser = spy.launcher();

    const auto target = dir.getChildFile ("my log.txt");
    // The target already exists, so the save has to replace it; text added to the old content
    // would fail the byte comparison.
    target.replaceWithText ("older and longer content that must go entirely\n");
    d.saveLog();
    spy.pending (target);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const std::string expected = "KESTAL support report\r\nCPU: Caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\r\n\r\nlast";
    // Built with an explicit size, so the whole file is compared, including a byte-order mark at
    // the front or anything extra at the end. The last line had no line end in the report and must
    // not gain one, while the blank line becomes a CR LF of its own.
    EXPECT_EQ (std::string ((const char*) bytes.getData(), bytes.getSize()), expected) << "UTF-8, no byte-order mark, CR LF";
    EXPECT_EQ (d.statusMessage, "Log saved: my log.txt") << "the name only, not the path";
    EXPECT_EQ (owner.reportCalls, 1);
    dir.deleteRecursively();
}

TEST (SettingsDialog, SaveLogIntoAnUnwritablePlaceSaysSo)
{
    FakeOwner owner;
    owner.report = "x\n";
    SettingsDialog d (owner.hooks());
    ChooserSpy spy;
    d.launchSaveChooser = spy.launcher();

    juce::TemporaryFile tmpDir;
    const auto dir = tmpDir.getFile();
    ASSERT_TRUE (dir.createDirectory());
    // The parent folder does not exist, which makes the write fail without depending on file
    // permissions or on the user who runs the tests.
    const auto target = dir.getChildFile ("missing folder").getChildFile ("log.txt");
    // An earlier success text is put in first, to prove that a failed save replaces it and does
    // not leave the user believing the log was saved.
    d.statusMessage = "Log saved: earlier.txt";
    d.saveLog();
    spy.pending (target);
    EXPECT_EQ (d.statusMessage, "Log save FAILED (folder not writable?)");
    EXPECT_FALSE (target.exists());
    // Folders are counted too, so this also proves that the save did not create the missing parent
    // folder.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "no temporary file left";
    dir.deleteRecursively();
}

TEST (SettingsDialog, ManualFailureShowsTheMessage)
{
    FakeOwner owner;
    auto hooks = owner.hooks();
    bool ok = false;
    // Captures the flag by reference, so the same dialog can be made to fail on the first click
    // and succeed on the second.
    hooks.openUserManual = [&ok] (juce::String& error) {
        if (! ok)
            error = "Manual not found - reinstall KESTAL with Documents.";
        return ok;
    };
    SettingsDialog d (hooks);
    d.setBounds (0, 0, 1320, 832);
    click (d.manualButton);
    EXPECT_EQ (d.statusMessage, "Manual not found - reinstall KESTAL with Documents.");
    // A marker text: if success cleared the line or wrote its own message, the check below would
    // see it.
    d.statusMessage = "earlier";
    ok = true;
    click (d.manualButton);
    EXPECT_EQ (d.statusMessage, "earlier") << "success changes nothing on screen";
}

//==================================================================================================
// The editor's dialog: opening, closing, hooks.

namespace
{
// The member order matters. The environment is set up before the processor exists and taken down
// last, and the editor is destroyed before the processor it refers to.
struct DialogEditor
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
};
} // namespace

TEST (SettingsDialogEditor, HeaderButtonOpensAndCloses)
{
    DialogEditor f;
    auto& e = *f.editor;
    ASSERT_EQ (e.settingsDialog, nullptr);

    click (e.settingsButton);
    ASSERT_NE (e.settingsDialog, nullptr);
    auto& d = *e.settingsDialog;
    EXPECT_EQ (d.getParentComponent(), &e.content);
    EXPECT_EQ (d.getBounds(), juce::Rectangle<int> (0, 0, 1320, 832));
    EXPECT_TRUE (d.isVisible());
    EXPECT_EQ (e.content.getChildren().getLast(), &d) << "in front";
    EXPECT_TRUE (d.isTimerRunning());
    // Twelve is four engine chips, two priority chips, three EQ chips, SAVE LOG, MANUAL and CLOSE.
    // A callback the editor forgot to fill would lower the count.
    EXPECT_EQ (shownChildren (d).size(), 12u) << "the editor fills every hook";

    // The header button works as a toggle and destroys the dialog at once, so the reference d must
    // not be used after this click.
    click (e.settingsButton);
    EXPECT_EQ (e.settingsDialog, nullptr);
    click (e.settingsButton);
    EXPECT_NE (e.settingsDialog, nullptr);
}

TEST (SettingsDialogEditor, SaveLogWritesTheSupportReport)
{
    DialogEditor f;
    auto& e = *f.editor;
    click (e.settingsButton);
    ASSERT_NE (e.settingsDialog, nullptr);
    auto& d = *e.settingsDialog;
    ChooserSpy spy;
    // Has to be in place before SAVE LOG is clicked, so that the request goes to the spy. The
    // report itself comes from the editor's real callback here.
    d.launchSaveChooser = spy.launcher();

    juce::TemporaryFile tmpDir;
    const auto dir = tmpDir.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto target = dir.getChildFile ("support.txt");
    click (d.saveLogButton);
    ASSERT_TRUE (spy.pending);
    spy.pending (target);

    const auto text = target.loadFileAsString();
    EXPECT_EQ (d.statusMessage, "Log saved: support.txt");
    // On failure the message shows only the first 200 characters, which is enough to recognise
    // what was written.
    EXPECT_TRUE (text.startsWith ("=== KESTAL SUPPORT REPORT")) << text.substring (0, 200);
    EXPECT_TRUE (text.endsWith ("=== END ===\r\n")) << "CR LF line ends through to the last line";
    EXPECT_FALSE (text.contains ("=== KESTAL DIAGNOSTIC DATA ===")) << "the diagnostic data is never in the clear";
    dir.deleteRecursively();
}

TEST (SettingsDialogEditor, ClosePressesActOnceThePostedCallRuns)
{
    DialogEditor f;
    auto& e = *f.editor;

    // A press inside the panel between widgets does nothing.
    e.showSettingsDialog();
    // A raw pointer kept to tell whether the same dialog is still open. It may only be
    // dereferenced while the editor still owns that dialog.
    auto* d = e.settingsDialog.get();
    // The point lies inside the panel, which spans 410 to 910 across and 289 to 543 down, but
    // above the separator at 361 and clear of CLOSE, which ends at 327.
    d->mouseDown (mouseDownAt (*d, { 660.0f, 345.0f }));
    kestal::test::pumpMessages (20);
    // Stops the test if the dialog has gone, since d is used again in the next step.
    ASSERT_EQ (e.settingsDialog.get(), d);

    // A press on the dimmed area: closed after the posted call has run.
    d->mouseDown (mouseDownAt (*d, { 100.0f, 100.0f }));
    // The press at (100, 100) is outside the panel, but the dialog must survive until its own
    // mouseDown has returned: destroying it there would leave the handler running in a deleted
    // object. That is why the close is posted.
    EXPECT_EQ (e.settingsDialog.get(), d) << "not inside its own handler";
    kestal::test::pumpMessages (20);
    EXPECT_EQ (e.settingsDialog, nullptr);

    // CLOSE.
    e.showSettingsDialog();
    d = e.settingsDialog.get();
    // Runs the handler directly, without the queue that a triggered click needs, so the state just
    // after it can be seen before the posted close runs.
    d->closeButton.onClick();
    EXPECT_EQ (e.settingsDialog.get(), d);
    kestal::test::pumpMessages (20);
    EXPECT_EQ (e.settingsDialog, nullptr);
}

TEST (SettingsDialogEditor, PostedCloseLeavesAReplacementAndAClosedEditorAlone)
{
    {
        DialogEditor f;
        auto& e = *f.editor;
        e.showSettingsDialog();
        // The order of these three calls is the point of the test: a close is waiting in the queue
        // for the first dialog while that dialog is already replaced. The posted call therefore
        // has to check which dialog it was meant for, not just close whichever one is open.
        e.settingsDialog->closeButton.onClick(); // posted
        e.showSettingsDialog();                  // header button: closed at once
        e.showSettingsDialog();                  // and opened again
        auto* second = e.settingsDialog.get();
        kestal::test::pumpMessages (20);
        EXPECT_EQ (e.settingsDialog.get(), second) << "the first dialog's close does not close the second";
    }
    {
        DialogEditor f;
        f.editor->showSettingsDialog();
        f.editor->settingsDialog->mouseDown (mouseDownAt (*f.editor->settingsDialog, { 5.0f, 5.0f })); // posted
        // The editor goes while the close is still queued, so the posted call must notice this and
        // touch neither the editor nor the dialog. The test passes if the pumping below returns
        // without a crash.
        f.editor.reset();
        kestal::test::pumpMessages (20); // the posted close finds no editor
        SUCCEED();
    }
}

TEST (SettingsDialogEditor, EngineAndPriorityReachTheAnalyser)
{
    DialogEditor f;
    auto& e = *f.editor;
    e.showSettingsDialog();
    auto& d = *e.settingsDialog;

    click (d.engineGpuCpuChip);
    // Checks the value at its final destination: the third chip must arrive as 3, not as its
    // position in the row.
    EXPECT_EQ (e.analyser.engineChoice.load(), 3);
    EXPECT_TRUE (d.engineGpuCpuChip.getToggleState());
    EXPECT_FALSE (d.engineCpuChip.getToggleState());

    click (d.frameRateChip);
    EXPECT_EQ (e.analyser.displayPriority, 1);
    EXPECT_TRUE (d.frameRateChip.getToggleState());
    EXPECT_EQ (d.hooks.getAnalyserEngineStatus(), e.analyser.getEngineStatusText());
}

TEST (SettingsDialogEditor, ManualOpensTheDocumentsCopyFirst)
{
    DialogEditor f;
    auto& e = *f.editor;
    juce::TemporaryFile tmpDir;
    const auto dir = tmpDir.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto docs = dir.getChildFile ("docs").getChildFile ("KESTAL User Manual.html");
    const auto shared = dir.getChildFile ("shared").getChildFile ("KESTAL User Manual.html");
    const auto folderNamedLikeIt = dir.getChildFile ("folder").getChildFile ("KESTAL User Manual.html");
    // A folder that bears the manual's own name is placed first in the search list. A check for
    // mere existence would stop at it, so the search must accept only real files.
    ASSERT_TRUE (folderNamedLikeIt.createDirectory());

    std::vector<juce::File> opened;
    bool opens = true;
    // Records each file the editor tries and answers as the test wishes, so nothing is opened on
    // the machine that runs the tests.
    e.openDocument = [&] (const juce::File& file) {
        opened.push_back (file);
        return opens;
    };

    struct Case
    {
        const char* name;
        bool docsExists, sharedExists, opens;
        std::vector<juce::File> expectedTried;
        bool result;
        const char* logLine;
    };
    // The list of tried files shows the search order. With both present only the first is opened;
    // if opening fails, the search goes on to the next. When neither opens, the user gets the same
    // message as when no manual exists.
    const Case cases[] = {
        { "both", true, true, true, { docs }, true, "manual opened" },
        { "shared only", false, true, true, { shared }, true, "manual opened" },
        { "none", false, false, true, {}, false, "manual not found" },
        { "neither opens", true, true, false, { docs, shared }, false, "manual not found" },
    };
    for (const auto& c : cases)
    {
        // Cleared for every case, so that files from the previous one cannot satisfy the search.
        docs.deleteFile();
        shared.deleteFile();
        if (c.docsExists)
        {
            // JUCE's create also makes the missing parent folders, so the docs and shared folders
            // need no step of their own.
            ASSERT_TRUE (docs.create());
        }
        if (c.sharedExists)
        {
            ASSERT_TRUE (shared.create());
        }
        e.userManualLocations = [&] { return juce::Array<juce::File> { folderNamedLikeIt, docs, shared }; };
        opens = c.opens;
        opened.clear();
        // Emptied so that exactly one line, the one from this call, is expected below.
        DebugLogRing::instance().clear();

        juce::String error;
        EXPECT_EQ (e.openUserManual (error), c.result) << c.name;
        EXPECT_EQ (opened, c.expectedTried) << c.name << ": a folder is never handed over";
        EXPECT_EQ (error, c.result ? "" : "Manual not found - reinstall KESTAL with Documents.") << c.name;
        const auto log = DebugLogRing::instance().snapshot();
        ASSERT_EQ (log.size(), 1) << c.name;
        // Only the end of the line is compared, from the space before the message on, so whatever
        // the log puts in front does not matter.
        EXPECT_TRUE (log[0].endsWith (" " + juce::String (c.logLine))) << log[0];
    }

    // Through the dialog: the message line shows the failure.
    docs.deleteFile();
    shared.deleteFile();
    e.showSettingsDialog();
    click (e.settingsDialog->manualButton);
    EXPECT_EQ (e.settingsDialog->statusMessage, "Manual not found - reinstall KESTAL with Documents.");
    dir.deleteRecursively();
}

TEST (SettingsDialogEditor, ManualPlacesInOrder)
{
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                          .getChildFile ("ZEVO Audio/KESTAL/Documentation/KESTAL User Manual.html");
    struct Case
    {
        const char* format;
        const char* binary;
        std::vector<const char*> places; // before the documents folder
    };
    // One rule yields both places for every format: first beside the binary, then in a Resources
    // folder next to the binary's own folder. For the VST3 path, Contents/x86_64-linux leads to
    // Contents/Resources; for /opt/kestal/KESTAL the same step gives /opt/Resources.
    const Case cases[] = {
        { "VST3", "/p/KESTAL.vst3/Contents/x86_64-linux/KESTAL.so",
          { "/p/KESTAL.vst3/Contents/x86_64-linux/KESTAL User Manual.html", "/p/KESTAL.vst3/Contents/Resources/KESTAL User Manual.html" } },
        { "LV2", "/p/KESTAL.lv2/libKESTAL.so", { "/p/KESTAL.lv2/KESTAL User Manual.html", "/p/Resources/KESTAL User Manual.html" } },
        { "Standalone", "/opt/kestal/KESTAL", { "/opt/kestal/KESTAL User Manual.html", "/opt/Resources/KESTAL User Manual.html" } },
    };
    for (const auto& c : cases)
    {
        const auto places = userManualPlaces (juce::File (c.binary));
        // One more than the listed places, for the documents folder at the end. The size must be
        // right before the loop uses the indices.
        ASSERT_EQ (places.size(), (int) c.places.size() + 1) << c.format;
        for (size_t i = 0; i < c.places.size(); ++i)
            EXPECT_EQ (places[(int) i].getFullPathName(), c.places[i]) << c.format;
        EXPECT_EQ (places.getLast(), docs) << c.format << ": the documents folder comes last";
    }

    // Without a binary named: the one that holds this code (here the test programme).
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    // On Linux /proc/self/exe is a link to the running programme, so its target is the binary that
    // holds this code in the test build.
    EXPECT_EQ (MasteringChainEditor::userManualCandidates().getFirst(), self.getSiblingFile ("KESTAL User Manual.html"));
}

// The manual the build puts into each format's folder is the one MANUAL opens when that format's binary
// runs, with every picture it shows beside it, and it covers the units, views, menus and files. The ctest
// entry user_manual_shipped names the build's artefact folder.
TEST (SettingsDialogEditor, ShippedManualOpensFromEachFormatsFolder)
{
    const auto artefacts = juce::SystemStats::getEnvironmentVariable ("KESTAL_TEST_ARTEFACTS", {});
    // Skips the test instead of failing it, so a test run without a plug-in build stays usable.
    if (artefacts.isEmpty())
        GTEST_SKIP() << "no plug-in build named (KESTAL_TEST_ARTEFACTS)";
    const juce::File root (artefacts);

    DialogEditor f;
    auto& e = *f.editor;
    std::vector<juce::File> opened;
    e.openDocument = [&] (const juce::File& file) {
        opened.push_back (file);
        return true;
    };

    struct Format
    {
        const char* name;
        const char* binary;
        const char* manual;
    };
    // The VST3 manual sits in Resources, the second place searched, while the other two sit beside
    // their binary. Together the formats exercise both places with the files the build really
    // made.
    const Format formats[] = {
        { "VST3", "VST3/KESTAL.vst3/Contents/x86_64-linux/KESTAL.so", "VST3/KESTAL.vst3/Contents/Resources/KESTAL User Manual.html" },
        { "LV2", "LV2/KESTAL.lv2/libKESTAL.so", "LV2/KESTAL.lv2/KESTAL User Manual.html" },
        { "Standalone", "Standalone/KESTAL", "Standalone/KESTAL User Manual.html" },
    };
    for (const auto& format : formats)
    {
        const auto binary = root.getChildFile (format.binary);
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        // Captures the binary by value because the function is stored in the editor and must not
        // depend on a variable that ends with this pass of the loop.
        e.userManualLocations = [binary] { return userManualPlaces (binary); };
        opened.clear();
        juce::String error;
        EXPECT_TRUE (e.openUserManual (error)) << format.name << ": " << error;
        EXPECT_EQ (opened, std::vector<juce::File> { root.getChildFile (format.manual) }) << format.name;

        // Every picture the page shows is there, a PNG.
        const auto manual = root.getChildFile (format.manual);
        const auto page = manual.loadFileAsString();
        int pictures = 0;
        // Steps through the page from one src attribute to the next. Searching again from at + 1
        // makes sure the loop moves on and ends with -1 when none is left.
        for (int at = page.indexOf ("src=\""); at >= 0; at = page.indexOf (at + 1, "src=\""))
        {
            // The 5 skips the characters src=" so that the text starts at the file name; it then
            // runs up to the closing quote, which is left out.
            const auto src = page.substring (at + 5).upToFirstOccurrenceOf ("\"", false, false);
            // Names in the page are URL-escaped, so a space written as %20 must be turned back
            // before the name can match a file on disk. The path is taken relative to the folder
            // of the manual.
            const auto picture = manual.getParentDirectory().getChildFile (juce::URL::removeEscapeChars (src));
            juce::MemoryBlock bytes;
            // The size is tested before the bytes are compared, so memcmp never reads past a short
            // or empty file. The four bytes are the start of the PNG signature.
            EXPECT_TRUE (picture.loadFileAsData (bytes) && bytes.getSize() > 8
                         && std::memcmp (bytes.getData(), "\x89PNG", 4) == 0)
                << format.name << ": " << src;
            ++pictures;
        }
        // Without a lower limit, a page with no pictures would pass, as the loop above would have
        // nothing to check.
        EXPECT_GE (pictures, 4) << format.name;
    }

    // What the page must explain: every unit, view, menu and file the user meets.
    const auto page = root.getChildFile (formats[0].manual).loadFileAsString();
    // The comparison is case-sensitive, so a caption must appear in the manual exactly as it is
    // spelled here. Only the VST3 copy is searched for these words.
    const char* const topics[] = {
        // units and their shared controls
        "EQ", "COMP", "SAT", "DE-DYN", "WIDE", "LIMITER", "BYPASS", "SOLO", "HQ", "DC CUT", "UNITY", "DITHER",
        "MONO SAFE", "WING-SHARE", "MONO FADE", "PARTIAL WIDER", "MONITOR PRINT", "MONITOR BYPASS", "UNITY PRINT",
        // views
        "ALL D RESET", "IMAGE VIEW", "FFT VIEW", "POSITION / FREQ", "WIDTH", "GONIOMETER", "CORR", "TRUE PEAK",
        "TOTAL GR", "LATENCY", "APPLY TARGET", "HOLD", "MAX H", "FOCUS", "READOUT", "TILT", "TIPS",
        // menus
        "SCALE", "MAIN OFF", "TARGET LINE", "FULL SCREEN", "Skin", "About", "Undo", "PEAK", "RMS", "K-20", "K-14",
        "K-12", "LUFS", "PAUSE ON STOP", "FREE RUN", "RESET ON PLAY", "Save as Preset...", "Open Preset File...",
        "Delete Preset...", "SNAP GROUPS - A/B/C/D", "Save as Group...", "Open Group File...", "Delete Group...",
        "Open KESTAL Folder", "START-UP DEFAULTS", "Save current view as default", "Clear saved default",
        "FFT RENDER", "PRIORITY", "EQ THREADS", "SAVE LOG", "MANUAL",
        // files
        ".kestalpreset", ".kestalgroup", "startup-defaults.xml", "eqthreads.txt", "tips.txt", "KESTAL_log_",
        "Presets", "Snap Groups", "KESTAL User Manual.html",
    };
    for (const auto* topic : topics)
        EXPECT_TRUE (page.contains (topic)) << topic;
}

//==================================================================================================
// EQ THREADS.

namespace
{
// Gives the processor a stereo layout, a rate and a block size, as a host would. The EQ helper
// thread needs such a preparation before it can start.
void prepareProcessor (MasteringChainProcessor& p)
{
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
}
} // namespace

TEST (EqThreadsSetting, EachChoiceWritesTheFileAndSwitchesTheHelper)
{
    EqThreadsFileGuard guard;
    MasteringChainProcessor p;
    prepareProcessor (p);
    auto& eq = p.eqEngine;
    ASSERT_TRUE (eq.helper.isThreadRunning()) << "AUTO starts the helper at preparation";

    struct Case
    {
        int mode;
        const char* fileBytes;
        int readBack; // what the start-up reader makes of the file
        bool inUse;
        const char* decision;
        const char* logLine;
        const char* status;
    };
    // The cases run in this order on one processor, so the helper is stopped and started again
    // several times, not just once. Out-of-range modes go to the nearest valid one: 7 is written
    // and applied as 2, -3 as 0.
    const Case cases[] = {
        { 2, "off\r\n", 2, false, "setting OFF", "EQ THREADS -> OFF (helper off)", "OFF" },
        { 1, "on\r\n", 1, true, "setting ON", "EQ THREADS -> ON (helper on)", "ON" },
        { 2, "off\r\n", 2, false, "setting OFF", "EQ THREADS -> OFF (helper off)", "OFF" },
        { 0, "auto\r\n", 0, true, "auto: ON", "EQ THREADS -> AUTO (helper on)", "ON (AUTO)" },
        { 7, "off\r\n", 2, false, "setting OFF", "EQ THREADS -> OFF (helper off)", "OFF" }, // clamped
        { -3, "auto\r\n", 0, true, "auto: ON", "EQ THREADS -> AUTO (helper on)", "ON (AUTO)" },
    };
    for (const auto& c : cases)
    {
        // Each switch must leave exactly one log line, so lines from the preparation or the
        // previous case have to go first.
        DebugLogRing::instance().clear();
        applyEqThreadsMode (p, c.mode);
        const auto file = getEqThreadsFile();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << c.mode;
        EXPECT_EQ (std::string ((const char*) bytes.getData(), bytes.getSize()), c.fileBytes) << c.mode;
        // An unreadable file becomes -1, which no case expects, so it cannot pass for a valid
        // mode.
        EXPECT_EQ (readEqThreadsModeFile (file).value_or (-1), c.readBack);
        // The mode is held by the processor and again by its EQ engine; both copies must agree
        // with the file, or the status text and the audio side could differ.
        EXPECT_EQ (p.eqThreadsMode.load(), c.readBack);
        EXPECT_EQ (eq.eqThreadsMode.load(), c.readBack);
        EXPECT_EQ (eq.helperClient.enabled.load(), c.inUse) << c.mode;
        // The partial limiter has a helper client of its own, which must be switched together with
        // the EQ's.
        EXPECT_EQ (p.partialLimiter.helperClient.enabled.load(), c.inUse) << c.mode;
        EXPECT_STREQ (eq.helperDecision.load(), c.decision);
        EXPECT_EQ (eq.helper.isThreadRunning(), c.inUse) << c.mode;
        const auto log = DebugLogRing::instance().snapshot();
        ASSERT_EQ (log.size(), 1);
        // Drops everything up to the first space, which is the log's own prefix, and compares the
        // rest in full.
        EXPECT_EQ (log[0].fromFirstOccurrenceOf (" ", false, false), c.logLine);
        EXPECT_EQ (eqThreadsStatusText (p), c.status);
    }

    // The period follows the last preparation.
    p.prepareToPlay (44100.0, 256);
    applyEqThreadsMode (p, 1);
    // 256 samples at 44100 Hz last about 5.80 ms, against about 10.67 ms for the 512 at 48000 Hz
    // used before. A period left over from the first preparation would fail here.
    EXPECT_NEAR (eq.helper.blockPeriodMs.load(), 256 * 1000.0 / 44100.0, 1e-9);
    applyEqThreadsMode (p, 2);
}

TEST (EqThreadsSetting, UnpreparedProcessorStartsNoHelper)
{
    EqThreadsFileGuard guard;
    MasteringChainProcessor p;
    applyEqThreadsMode (p, 1);
    // The choice and the thread are separate: ON is remembered in the client at once, while the
    // thread waits for a preparation.
    EXPECT_TRUE (p.eqEngine.helperClient.enabled.load());
    EXPECT_FALSE (p.eqEngine.helper.isThreadRunning()) << "no rate and block size to run for";
    applyEqThreadsMode (p, 0);
}

TEST (EqThreadsSetting, UnwritableFileStillAppliesTheMode)
{
    EqThreadsFileGuard guard;
    MasteringChainProcessor p;
    prepareProcessor (p);
    const auto file = getEqThreadsFile();
    // Removes whatever is at the path, file or folder, so that a folder can be made there.
    file.deleteRecursively();
    // A folder where the file should be, not empty, so that nothing can take its place.
    ASSERT_TRUE (file.getChildFile ("keep").create());
    applyEqThreadsMode (p, 2);
    EXPECT_EQ (p.eqThreadsMode.load(), 2);
    // The prepared processor had its helper running, so this proves that the mode took effect
    // although the file could not be written.
    EXPECT_FALSE (p.eqEngine.helper.isThreadRunning());
    EXPECT_TRUE (file.isDirectory());
    // The folder has to go before the next call, or that call would meet the same failed write.
    file.deleteRecursively();
    applyEqThreadsMode (p, 0);
}

TEST (SettingsDialogEditor, EqChipsDriveTheProcessorAndTheStatusLine)
{
    // Comes before the editor fixture, so that the file is saved before the processor is created
    // and restored after it is destroyed.
    EqThreadsFileGuard guard;
    DialogEditor f;
    prepareProcessor (f.processor);
    auto& e = *f.editor;
    e.showSettingsDialog();
    auto& d = *e.settingsDialog;

    click (d.eqOffChip);
    EXPECT_EQ (readBytes (getEqThreadsFile()), "off\r\n");
    EXPECT_FALSE (f.processor.eqEngine.helper.isThreadRunning());
    EXPECT_TRUE (d.eqOffChip.getToggleState());
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE: OFF - if the audio drops out, try ON or OFF");

    click (d.eqOnChip);
    EXPECT_EQ (readBytes (getEqThreadsFile()), "on\r\n");
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE: ON - if the audio drops out, try ON or OFF");

    click (d.eqAutoChip);
    EXPECT_TRUE (f.processor.eqEngine.helperClient.enabled.load());
    EXPECT_TRUE (f.processor.eqEngine.helper.isThreadRunning());
    EXPECT_EQ (d.eqStatusLine(), "ACTIVE: ON (AUTO) - if the audio drops out, try ON or OFF");
}

//==================================================================================================
// Pictures.

TEST (SettingsDialogEditor, SnapshotPicture)
{
    DialogEditor f;
    auto& e = *f.editor;
    e.setSize (1320, 832);
    e.showSettingsDialog();
    auto& d = *e.settingsDialog;
    // The engine status line is empty until the first tick, so one is forced to have its text in
    // the picture.
    d.timerCallback();
    d.statusMessage = "Log saved: KESTAL_log_20261217-140000.txt";
    // At scale 1 one image pixel is one unit of the content's coordinates, and the dialog starts
    // at the content's origin, so the panel's bounds can be used directly as pixel positions
    // below.
    const auto image = e.content.createComponentSnapshot (e.content.getLocalBounds(), true, 1.0f);
    kestal::test::writeSnapshot (image, "settings_dialog");

    // The panel is drawn in its own colour over the dimmed editor.
    const auto panelPixel = image.getPixelAt (d.panelBounds.getX() + 20, d.panelBounds.getBottom() - 12);
    // The sampled point (430, 531) is left of SAVE LOG, which starts at 442, and below the
    // buttons, which end at 525, so only the panel's background is there.
    EXPECT_EQ (panelPixel.getARGB(), 0xff1a1d24u);
    // The title is drawn in the accent red near the panel's left edge.
    int reddish = 0;
    // Covers the title row, from 315 up to 345, and starts 36 from the panel's left edge. Counting
    // reddish pixels instead of comparing exact ones keeps the check independent of how the font
    // is smoothed.
    for (int y = d.panelBounds.getY() + 26; y < d.panelBounds.getY() + 56; ++y)
        for (int x = d.panelBounds.getX() + 36; x < d.panelBounds.getX() + 200; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            reddish += c.getRed() > 120 && c.getGreen() < 80 ? 1 : 0;
        }
    // Fifty of the 30 x 164 = 4920 pixels searched is a low limit: it asks for some red text
    // without fixing its shape.
    EXPECT_GT (reddish, 50);
}

//==================================================================================================
// EQ THREADS switched while audio plays.

TEST (EqThreadsSettingThreads, SwitchingWhileAudioPlaysAndPreparesRun)
{
    EqThreadsFileGuard guard;
    MasteringChainProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    // A PARTIAL model, so that the EQ asks the helper for work every block.
    auto* model = p.apvts.getParameter ("eq_model");
    ASSERT_NE (model, nullptr);
    // setValueNotifyingHost expects a value from 0 to 1, so the model's own number 6 has to be
    // converted first.
    model->setValueNotifyingHost (model->convertTo0to1 (6.0f));
    p.prepareToPlay (48000.0, 256);

    // A fixed seed, printed as well, so the noise is the same in each run and a failure can be
    // repeated with the same input.
    const juce::int64 seed = 97531;
    std::printf ("noise seed %lld\n", (long long) seed);
    // Both threads use these two flags at the same time, so they are atomic. The host thread alone
    // writes the block count and the message thread alone sets done.
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    // The thread captures the locals of this test by reference, so it must be joined before any of
    // them is destroyed. Destroying a thread that has not been joined would also end the whole
    // programme, which is why nothing may return early from here to the join.
    std::thread host ([&] {
        juce::Random rng (seed);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (! done.load())
        {
            // Noise between -0.25 and 0.25 is written afresh for every block, because processBlock
            // overwrites the buffer in place.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.25f * (rng.nextFloat() * 2.0f - 1.0f));
            p.processBlock (buffer, midi);
            ++n;
            // Published before a possible new preparation, so the waiting thread counts the block
            // as played. The rate then alternates: block 40 leads to 48000 Hz, block 80 to 44100
            // Hz, block 120 to 48000 Hz again.
            blocks.store (n);
            // The host prepares again now and then, on the same thread that plays.
            if (n % 40 == 0)
                p.prepareToPlay (n % 80 == 0 ? 44100.0 : 48000.0, 256);
        }
    });

    // The message thread switches through every choice while audio plays.
    bool hung = false;
    // The remainder goes 0, 1, 2 and round again, so 45 passes make 15 rounds of AUTO, ON and OFF.
    // A hang ends the loop early, so the thread is still told to stop.
    for (int i = 0; i < 45 && ! hung; ++i)
    {
        applyEqThreadsMode (p, i % 3);
        EXPECT_TRUE (eqThreadsStatusText (p).isNotEmpty());
        // A few blocks between switches (the bound only catches a hang).
        const int seen = blocks.load();
        // A limit of 60 seconds for each switch, far above what three blocks need even on a slow
        // or busy machine.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        // Waiting for three more blocks makes sure that audio really runs under each mode;
        // otherwise all the switches could be over before the host thread had played anything.
        while (blocks.load() < seen + 3 && ! hung)
        {
            hung = juce::Time::getMillisecondCounterHiRes() > end;
            std::this_thread::yield();
        }
    }
    // Must come before the join, since the host loop ends only when it sees this flag.
    done.store (true);
    host.join();
    EXPECT_FALSE (hung) << "audio stopped";
    // Follows from the waits above: 45 switches with at least three blocks each make 135, so a
    // complete run is well past 100.
    EXPECT_GT (blocks.load(), 100);
    applyEqThreadsMode (p, 0);
}
