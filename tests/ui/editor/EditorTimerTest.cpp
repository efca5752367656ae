/*
 * Runs the editor's timer callback by hand, under a clock and queries that the tests control, and
 * checks what a single tick changes: log lines, the compressor listen state, queued button
 * buffering, GPU gating, the mirrored tips and the gauge worker. A test sets state on the editor
 * or its processor, moves the clock where time matters, calls the callback and reads the state
 * back, so no running timer is involved. The log ring, the halo queue, the theme index, the device
 * flag and the environment variables outlive a single editor, so tests clear or set them around
 * their checks. The last two tests need a real window and skip without a display.
 */
#include "ui/editor/EditorTestSupport.h"

#include "support/EditorFixture.h"

#include "TestSupport.h"

#include "processor/DebugLog.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MetalRenderer.h"
#include "ui/foundation/ThemePalette.h"

#include <cstdlib>

using editortest::EditorEnvironment;
using kestal::test::haveDisplay;
using kestal::test::logLinesWith;

namespace
{
// An editor whose mouse and modal-component queries are the test's.
struct TimerFixture
{
    TimerFixture()
    {
        // The queries go in before the editor is constructed, so that it starts out with them.
        // They capture this and read the fields at call time: a test can change mouseDown or
        // modalCount later and the next tick sees it, but the fixture must stay at its address.
        auto& e = MasteringChainEditor::environmentForNewEditors();
        e.mouseButtonDown = [this] { return mouseDown; };
        e.modalComponentCount = [this] { return modalCount; };
        editor = std::make_unique<MasteringChainEditor> (processor);
    }

    // Moves the clock first, so that the callback already sees the new time. The default step
    // keeps a few ticks far below the one-minute log interval.
    void tick (double stepMs = 16.0)
    {
        env.now += stepMs;
        editor->timerCallback();
    }

    // Declaration order matters: env exists before the constructor body builds the editor, and the
    // editor, declared last, is destroyed before the processor it was given and the fields its
    // queries read.
    EditorEnvironment env;
    bool mouseDown = false;
    int modalCount = 0;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
};
} // namespace

// The expected values fit a reading of the leading decimal integer, where a set variable is off if
// that number is zero. So "12abc" counts as 12 and stays on, while "abc" and "0x10" both give 0
// and are off. An unset variable is not off, but an empty one is.
TEST (EditorTimer, EnvSwitchOffTable)
{
    struct Case
    {
        const char* value; // null: unset
        bool off;
    };
    const Case cases[] = { { nullptr, false }, { "0", true }, { "", true }, { "abc", true }, { "1", false },
                           { "12abc", false }, { " 0", true }, { "-3", false }, { "00", true }, { "0x10", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(unset)");
        // Null needs its own branch because setenv takes a real string, and because unset and
        // empty have different results. The final argument 1 overwrites the value left by the
        // previous row.
        if (c.value == nullptr)
            ::unsetenv ("KESTAL_TEST_ENV_SWITCH");
        else
            ::setenv ("KESTAL_TEST_ENV_SWITCH", c.value, 1);
        EXPECT_EQ (isEnvSwitchOff ("KESTAL_TEST_ENV_SWITCH"), c.off);
    }
    ::unsetenv ("KESTAL_TEST_ENV_SWITCH");
}

TEST (EditorTimer, MinuteLinesForLateAndOverBudgetBlocks)
{
    TimerFixture f;
    // The checks below count every matching line in the ring, so lines from earlier tests must go
    // first.
    DebugLogRing::instance().clear();
    auto& timing = f.processor.renderTiming;
    // The steps carry absolute times, so the loop sets the clock itself and doesn't use tick().
    f.env.now = 0.0;

    // (time of the tick, late count, worst lateness, over-budget count, worst block) -> lines.
    struct Step
    {
        double t;
        int late;
        double lateWorst;
        int over;
        double renderWorst;
        // Null means that this step must add no line of this kind.
        const char* lateLine;
        const char* overLine;
    };
    // The counts are running totals, and a line reports the growth since the last report. The late
    // count reaches 8 at 61000 but is reported only at 120000, as 8 - 5 = +3. The over-budget
    // count goes from 2 to 9 across a quiet minute and gives +7. Lateness is printed with one
    // decimal (41.26 as 41.3), block time with two (12.3456 as 12.35).
    const Step steps[] = {
        { 59000.0, 5, 30.0, 2, 11.0, nullptr, nullptr }, // not yet a minute
        { 60000.0, 5, 30.04, 2, 12.3456, "audio arrived late: +5 in the last minute (total 5, worst 30.0 ms behind real time)",
          "audio over budget: +2 in the last minute (total 2, worst 12.35 ms)" },
        { 61000.0, 8, 41.26, 2, 12.3456, nullptr, nullptr }, // moved, but within the minute
        { 119999.0, 8, 41.26, 2, 12.3456, nullptr, nullptr },
        { 120000.0, 8, 41.26, 2, 12.3456, "audio arrived late: +3 in the last minute (total 8, worst 41.3 ms behind real time)", nullptr },
        { 180000.0, 8, 41.26, 2, 12.3456, nullptr, nullptr }, // a quiet minute
        { 240500.0, 8, 41.26, 9, 20.0, nullptr, "audio over budget: +7 in the last minute (total 9, worst 20.00 ms)" },
    };
    int lateLines = 0, overLines = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.t);
        timing.lateCount = s.late;
        timing.lateWorstMs = s.lateWorst;
        timing.overBudgetCount = s.over;
        timing.renderWorstMs = s.renderWorst;
        f.env.now = s.t;
        f.editor->timerCallback();
        // The ring isn't cleared between steps, so the expected sizes add up. A step that expects
        // nothing therefore still fails if a line appears.
        lateLines += s.lateLine != nullptr ? 1 : 0;
        overLines += s.overLine != nullptr ? 1 : 0;
        const auto late = logLinesWith ("audio arrived late");
        const auto over = logLinesWith ("audio over budget");
        // These stop the test on a wrong count, because the indexing below relies on it: the
        // newest line is at the expected count minus one.
        ASSERT_EQ (late.size(), lateLines);
        ASSERT_EQ (over.size(), overLines);
        if (s.lateLine != nullptr)
        {
            EXPECT_EQ (late[lateLines - 1], s.lateLine);
        }
        if (s.overLine != nullptr)
        {
            EXPECT_EQ (over[overLines - 1], s.overLine);
        }
    }
}

// Guards against minute timing or last reported counts being shared between editors. Each must
// report the growth of its own processor, even when both tick almost together.
TEST (EditorTimer, TwoEditorsLogTheirOwnProcessorsEveryMinute)
{
    EditorEnvironment env;
    env.now = 0.0;
    DebugLogRing::instance().clear();
    MasteringChainProcessor p1, p2;
    MasteringChainEditor e1 (p1), e2 (p2);

    // Minute by minute, each processor's late count grows by its own step.
    for (int minute = 1; minute <= 3; ++minute)
    {
        // These are totals, so growth per minute is a constant 2 for the first processor and 10
        // for the second.
        p1.renderTiming.lateCount = 2 * minute;
        p2.renderTiming.lateCount = 10 * minute;
        env.now = 60000.0 * minute;
        e1.timerCallback();
        // The second editor ticks 5 ms after the first, at 60005, 120005 and 180005, exactly a
        // minute apart. If the two shared one minute timer, its tick would come too early and log
        // nothing.
        env.now += 5.0;
        e2.timerCallback();
    }
    const auto lines = logLinesWith ("audio arrived late");
    ASSERT_EQ (lines.size(), 6);
    for (int minute = 1; minute <= 3; ++minute)
    {
        // Lines alternate between the editors, so minute 2 is at indexes 2 and 3, with totals 4
        // and 20. The comma closes the number, so that a total of 2 can't match one of 20. The
        // worst value after it isn't compared, as this test doesn't set it.
        EXPECT_TRUE (lines[2 * (minute - 1)].startsWith ("audio arrived late: +2 in the last minute (total " + juce::String (2 * minute) + ","))
            << lines[2 * (minute - 1)];
        EXPECT_TRUE (lines[2 * (minute - 1) + 1].startsWith ("audio arrived late: +10 in the last minute (total " + juce::String (10 * minute) + ","))
            << lines[2 * (minute - 1) + 1];
    }
}

TEST (EditorTimer, CompressorListenEndsWithoutAHeldButtonAndHaloQueueDrains)
{
    TimerFixture f;
    auto& comp = f.editor->compPanel;
    std::vector<std::pair<bool, int>> calls;
    comp.onListen = [&calls] (bool on, int filter) { calls.push_back ({ on, filter }); };

    // The flag is set directly, without a mouse gesture, so the tick has only the flag and the
    // button query to go by. Two ticks with the button held must leave the listen running.
    comp.dragListenActive = true;
    f.mouseDown = true;
    f.tick();
    f.tick();
    EXPECT_TRUE (comp.dragListenActive);
    EXPECT_TRUE (calls.empty());
    f.mouseDown = false;
    f.tick();
    EXPECT_FALSE (comp.dragListenActive);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0], std::make_pair (false, 0));
    // The flag is already clear, so another tick with the button up must not report the end again.
    f.tick();
    EXPECT_EQ (calls.size(), 1u) << "ended once";

    // No listen callback: the flag still clears.
    comp.onListen = nullptr;
    // Clearing the flag can't depend on having a callback to notify, or the panel would stay in
    // its listen state.
    comp.dragListenActive = true;
    f.tick();
    EXPECT_FALSE (comp.dragListenActive);

    // Queued halo changes: a deleted button is skipped, the others applied in order.
    juce::TextButton kept;
    // Held by pointer so that it can be destroyed while its queue entry is still waiting.
    auto gone = std::make_unique<juce::TextButton>();
    pendingHaloBuffering.push_back ({ gone.get(), true });
    pendingHaloBuffering.push_back ({ &kept, true });
    pendingHaloBuffering.push_back ({ &kept, false });
    pendingHaloBuffering.push_back ({ &kept, true });
    // The entry now refers to a deleted button. The tick has to notice this and go on to the
    // entries behind it.
    gone.reset();
    f.tick();
    EXPECT_TRUE (pendingHaloBuffering.empty());
    // The entries for this button switch buffering on, off and on again. A cached image at the end
    // shows that the final one was applied; stopping at the one before would leave null.
    EXPECT_NE (kept.getCachedComponentImage(), nullptr) << "the last entry (buffered) wins";
}

// Checks which conditions take the analyser, the image view and the gauges off the GPU, each
// judged separately.
TEST (EditorTimer, GpuGatingTable)
{
    MetalRenderer::setDeviceAvailable (true);
    TimerFixture f;
    auto& e = *f.editor;

    enum Cover
    {
        none,
        about,
        settings,
        prompt,
        modalInFullScreen,
        modalWindowed,
        imageViewShown,
        engineCpu
    };
    struct Case
    {
        Cover cover;
        bool analyserSuspended, imageViewSuspended, gpuForGauges;
    };
    // The plain rows between the covers check that each suspension is lifted again. A modal
    // component counts only in full screen; in a window it changes nothing. Showing the image view
    // suspends the analyser alone, and the CPU engine row takes the gauges off the GPU without
    // suspending either view.
    const Case cases[] = {
        { none, false, false, true },          { about, true, true, false },    { none, false, false, true },
        { settings, true, true, false },       { none, false, false, true },    { prompt, true, true, false },
        { none, false, false, true },          { modalInFullScreen, true, true, false }, { modalWindowed, false, false, true },
        { imageViewShown, true, false, true }, { engineCpu, false, false, false }, { none, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.cover);
        // The image view presents through its renderer until a cover takes it off.
        {
            // The renderer is swapped under presenterLock, here and in the clean-up at the end of
            // the loop. The braces release the lock before the gating runs.
            const juce::ScopedLock sl (e.imageView.presenterLock);
            e.imageView.renderer = std::make_unique<MetalRenderer>();
            e.imageView.gpuAttached = true;
        }
        if (c.cover == about)
            e.aboutOverlay = std::make_unique<AboutOverlay>();
        if (c.cover == settings)
            e.settingsDialog = std::make_unique<SettingsDialog> (SettingsDialog::Hooks {});
        if (c.cover == prompt)
            e.promptOverlay = std::make_unique<KestalPromptOverlay> ("T", "M", false, "", "OK", "");
        e.fullScreenActive = c.cover == modalInFullScreen;
        f.modalCount = (c.cover == modalInFullScreen || c.cover == modalWindowed) ? 1 : 0;
        e.imageView.setVisible (c.cover == imageViewShown);
        e.analyser.engineChoice = c.cover == engineCpu ? 2 : 0;

        // Read before the gating overwrites it. It still holds the previous row's result, because
        // the clean-up below removes the covers without gating again.
        const bool wasSuspended = e.imageView.gpuSuppressed;
        // Called directly rather than through a tick, because the return value is the decision for
        // the gauges. The decisions for the two views are left in their own flags.
        EXPECT_EQ (e.gateGpuPaths(), c.gpuForGauges);
        EXPECT_EQ (e.analyser.overlayOpen, c.analyserSuspended);
        EXPECT_EQ (e.imageView.gpuSuppressed, c.imageViewSuspended);
        EXPECT_EQ (e.analyser.imageViewShown, c.cover == imageViewShown);
        // The attached flag is expected to drop only on the change from running to suspended. The
        // about row follows a plain row, so wasSuspended is false, the gating sets it to true and
        // the flag must be cleared. In rows without that change it must survive.
        if (c.imageViewSuspended && ! wasSuspended)
        {
            EXPECT_FALSE (e.imageView.gpuAttached.load()) << "presented flag cleared";
        }
        else
        {
            EXPECT_TRUE (e.imageView.gpuAttached.load()) << "left alone";
        }

        e.aboutOverlay.reset();
        e.settingsDialog.reset();
        e.promptOverlay.reset();
        e.fullScreenActive = false;
        f.modalCount = 0;
        {
            const juce::ScopedLock sl (e.imageView.presenterLock);
            e.imageView.renderer.reset();
        }
    }
    e.imageView.setVisible (false);
    // The device flag is static, so it would carry over into later tests.
    MetalRenderer::setDeviceAvailable (false);
}

TEST (EditorTimer, TipsPillMirroredOnlyWhenItsKeyChanges)
{
    TimerFixture f;
    auto& e = *f.editor;
    editortest::settle (e, f.env); // the settle period re-applies the stored theme
    auto& button = e.analyser.tipsButton;
    button.setBounds (1100, 4, 40, 14);
    e.analyser.tipsLineArea = { 80, 320, 900, 14 };
    // Fixes the expected snapshot width: 40 * 1.5 = 60 pixels.
    e.imageView.renderScale = 1.5f;

    // Hidden image view: nothing is mirrored.
    e.imageView.needsFullRender = false;
    f.tick();
    EXPECT_FALSE (e.tipsPillSnapshot.isValid());
    EXPECT_FALSE (e.imageView.needsFullRender.load());

    // The first tick with the view visible has no earlier snapshot to reuse, so it must take one
    // and hand over the image, both areas and a render request.
    e.imageView.setVisible (true);
    f.tick();
    ASSERT_TRUE (e.tipsPillSnapshot.isValid());
    EXPECT_EQ (e.tipsPillSnapshot.getWidth(), 60) << "40 px at scale 1.5";
    EXPECT_EQ (e.imageView.tipsPillImage, e.tipsPillSnapshot);
    EXPECT_EQ (e.imageView.tipsPillArea, button.getBounds());
    EXPECT_EQ (e.imageView.tipLineArea, e.analyser.tipsLineArea);
    EXPECT_TRUE (e.imageView.needsFullRender.load());

    // (change, retaken): the snapshot follows toggle, theme, scale and the button's bounds only.
    struct Change
    {
        const char* name;
        std::function<void()> apply;
        bool retaken;
    };
    const int theme = currentThemeIndex.load();
    // The changes add up from row to row, so order matters. A scale of 0 is treated as 2, which is
    // what the row before it set, so the key stays the same and nothing is retaken. Moved to
    // another place, that row would expect the wrong result.
    const Change changes[] = {
        { "nothing", [] {}, false },
        { "toggle", [&] { button.setToggleState (! button.getToggleState(), juce::dontSendNotification); }, true },
        { "theme", [&] { currentThemeIndex.store ((theme + 1) % numThemes); }, true },
        { "scale", [&] { e.imageView.renderScale = 2.0f; }, true },
        { "scale not positive (2)", [&] { e.imageView.renderScale = 0.0f; }, false },
        { "position", [&] { button.setTopLeftPosition (1090, 4); }, true },
        { "height", [&] { button.setSize (40, 16); }, true },
        { "tips line only", [&] { e.analyser.tipsLineArea = { 80, 318, 900, 16 }; }, false },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        // Image comparison in JUCE tests for the same pixel data object, not for equal pixels, so
        // a retake shows even if it looks identical. Keeping this copy also keeps the old data
        // alive, so a new image can't reuse its address.
        const auto before = e.tipsPillSnapshot;
        e.imageView.needsFullRender = false;
        c.apply();
        f.tick();
        EXPECT_EQ (e.tipsPillSnapshot != before, c.retaken);
        // A moved tips line needs a new render although the pill snapshot is reused, so the render
        // request is wider than the retake.
        EXPECT_EQ (e.imageView.needsFullRender.load(), c.retaken || juce::String (c.name) == "tips line only");
        EXPECT_EQ (e.imageView.tipsPillImage, e.tipsPillSnapshot);
        EXPECT_EQ (e.imageView.tipLineArea, e.analyser.tipsLineArea);
    }
    currentThemeIndex.store (theme);

    // The tip text: mirrored while tips are on, empty while they are off, unchanged text marks nothing.
    e.imageView.needsFullRender = false;
    // Called directly to control the text. The render flag is cleared before the first two calls,
    // so a true value afterwards comes from the call itself.
    e.mirrorTipsOnImageView ("GAIN - band gain");
    EXPECT_EQ (e.imageView.tipText, juce::String ("GAIN - band gain"));
    EXPECT_TRUE (e.imageView.needsFullRender.load());
    e.imageView.needsFullRender = false;
    e.mirrorTipsOnImageView ("GAIN - band gain");
    EXPECT_FALSE (e.imageView.needsFullRender.load());
    // The same text is passed again, but with tips off the mirrored text becomes empty. That is a
    // change, so it must request a render, which wipes the old tip.
    e.analyser.tipsVisible = false;
    e.mirrorTipsOnImageView ("GAIN - band gain");
    EXPECT_TRUE (e.imageView.tipText.isEmpty());
    EXPECT_TRUE (e.imageView.needsFullRender.load());
    e.imageView.setVisible (false);
}

TEST (EditorTimer, GaugeWorkerStaysOffWithoutAWindowAndWhenStopped)
{
    TimerFixture f;
    auto& e = *f.editor;
    // Several ticks, to show that the worker doesn't come on later while the editor has no window.
    for (int i = 0; i < 3; ++i)
        f.tick();
    EXPECT_FALSE (e.gaugeService.enabled.load()) << "no window peer";
    EXPECT_EQ (e.gaugeService.lastPeer, nullptr);
    EXPECT_FALSE (e.gaugeGpuFlag);
    for (auto* g : e.gaugeService.gauges)
        EXPECT_FALSE (g->active.load());

    // Stopping is final: the tick that follows must not start the thread again.
    e.gaugeService.stop();
    f.tick();
    EXPECT_FALSE (e.gaugeService.enabled.load());
    EXPECT_FALSE (e.gaugeService.isThreadRunning());
}

//==================================================================================================
// Under a virtual display: the gauge worker follows the editor's window, and a moved window closes
// popup menus. The entries run once per environment switch setting (each in its own process).

namespace
{
// Tells only whether the variable exists, so an empty value counts as set. It also keeps a null
// pointer out of the printf below.
bool envSet (const char* name) { return std::getenv (name) != nullptr; }
} // namespace

TEST (EditorTimerWindow, GaugeWorkerFollowsTheWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();
    // The expectations are built from the switches, so the same body serves every setting. With
    // only the Metal switch off, the worker runs and the gauges are active, but gaugeGpuFlag stays
    // false. With the worker off, all three are off.
    const bool workerOff = isEnvSwitchOff ("KESTAL_GAUGEWORKER");
    const bool metalOff = isEnvSwitchOff ("KESTAL_GAUGEMETAL");
    std::printf ("KESTAL_GAUGEWORKER %s, KESTAL_GAUGEMETAL %s\n", envSet ("KESTAL_GAUGEWORKER") ? std::getenv ("KESTAL_GAUGEWORKER") : "(unset)",
                 envSet ("KESTAL_GAUGEMETAL") ? std::getenv ("KESTAL_GAUGEMETAL") : "(unset)");
    MetalRenderer::setDeviceAvailable (true);
    {
        // The inner scope destroys the editor before the device is reported as unavailable again.
        TimerFixture f;
        auto& e = *f.editor;
        auto& service = e.gaugeService;

        f.tick();
        EXPECT_FALSE (service.enabled.load()) << "not in a window yet";

        e.addToDesktop (0);
        e.setVisible (true);
        f.tick();
        EXPECT_EQ (service.enabled.load(), ! workerOff);
        // The window is tracked even when the worker is switched off, so this has no switch in it.
        EXPECT_EQ (service.lastPeer, e.getPeer());
        for (auto* g : service.gauges)
            EXPECT_EQ (g->active.load(), ! workerOff);
        EXPECT_EQ (e.gaugeGpuFlag, ! workerOff && ! metalOff);
        EXPECT_EQ (service.isThreadRunning(), ! workerOff);

        // A dialog takes the gauges off the GPU, not off the worker.
        e.aboutOverlay = std::make_unique<AboutOverlay>();
        f.tick();
        EXPECT_EQ (service.enabled.load(), ! workerOff);
        EXPECT_FALSE (e.gaugeGpuFlag);
        e.aboutOverlay.reset();
        f.tick();
        EXPECT_EQ (e.gaugeGpuFlag, ! workerOff && ! metalOff);

        // Hidden: off; shown again: on.
        e.setVisible (false);
        // The hidden editor is still on the desktop, so visibility alone must be enough to turn
        // the worker off.
        f.tick();
        EXPECT_FALSE (service.enabled.load());
        for (auto* g : service.gauges)
            EXPECT_FALSE (g->active.load());
        EXPECT_FALSE (e.gaugeGpuFlag);
        e.setVisible (true);
        f.tick();
        EXPECT_EQ (service.enabled.load(), ! workerOff);

        // A new window: every presenter is detached.
        for (auto* g : service.gauges)
            g->gpuActive = true;
        // The gauges were marked as attached by hand, so the next tick has something to detach
        // once the window is gone.
        e.removeFromDesktop();
        f.tick();
        EXPECT_FALSE (service.enabled.load()) << "no peer";
        EXPECT_EQ (service.lastPeer, nullptr);
        for (auto* g : service.gauges)
            EXPECT_FALSE (g->gpuActive.load());
        e.addToDesktop (0);
        e.setVisible (true);
        for (auto* g : service.gauges)
            g->gpuActive = true;
        f.tick();
        EXPECT_EQ (service.lastPeer, e.getPeer());
        EXPECT_EQ (service.enabled.load(), ! workerOff);
        // The gauge pass of the same tick detached the old presenters; eligible gauges attach again.
        for (size_t i = 0; i < service.gauges.size(); ++i)
        {
            auto* g = service.gauges[i];
            SCOPED_TRACE ((juce::String ("gauge ") + juce::String ((int) i) + " " + (g->owner != nullptr ? g->owner->getName() : juce::String())).toStdString());
            if (g->owner != nullptr)
            {
                // A gauge follows the window of its own owner component, and one without an owner
                // has nothing to compare.
                EXPECT_EQ (g->lastPeer, g->owner->getPeer());
            }
            // With the GPU allowed, a gauge may already have attached again within this tick, so
            // either value is valid. Only the disallowed case has a fixed result.
            if (! e.gaugeGpuFlag)
            {
                EXPECT_FALSE (g->gpuActive.load());
            }
        }

        // Stopped for good: nothing runs any more, whatever the window does.
        service.stop();
        e.removeFromDesktop();
        // Taken after the window is gone, so it may point to a destroyed peer and serves for
        // comparison only. An unchanged value shows that a stopped service no longer follows the
        // window, where a running one would have reset it to null.
        auto* peerBefore = service.lastPeer;
        f.tick();
        EXPECT_FALSE (service.enabled.load());
        EXPECT_EQ (service.lastPeer, peerBefore);
        EXPECT_FALSE (service.isThreadRunning());
    }
    MetalRenderer::setDeviceAvailable (false);
}

TEST (EditorTimerWindow, WindowMoveClosesAnOpenPopupMenu)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    editor.addToDesktop (0);
    editor.setTopLeftPosition (40, 40);
    editor.setVisible (true);
    // Lets the editor note its starting position before a menu opens, so that the first placement
    // isn't taken for a move later.
    editor.timerCallback();

    auto* modal = juce::ModalComponentManager::getInstance();
    int results = 0;
    const auto openMenu = [&] {
        juce::PopupMenu menu;
        menu.addItem (1, "one");
        menu.addItem (2, "two");
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editor.zoomButton),
                            [&results] (int) { ++results; });
        // A failed ASSERT inside a lambda leaves only the lambda, and the test itself goes on.
        ASSERT_EQ (modal->getNumModalComponents(), 1);
    };

    // A move with no modal component open closes nothing (the query says none).
    openMenu();
    // The real menu is open, but the query denies it. This shows that the tick relies on the query
    // before closing anything.
    editor.modalComponentCount = [] { return 0; };
    editor.setTopLeftPosition (60, 50);
    editor.timerCallback();
    EXPECT_EQ (modal->getNumModalComponents(), 1);

    // A tick without a move leaves the menu open; a move closes it.
    editor.modalComponentCount = [modal] { return modal->getNumModalComponents(); };
    // The earlier move to (60, 50) was noted even though nothing was closed. Now that the query
    // tells the truth, this tick sees no new move and must leave the menu alone.
    editor.timerCallback();
    EXPECT_EQ (modal->getNumModalComponents(), 1);
    editor.setTopLeftPosition (90, 70);
    editor.timerCallback();
    EXPECT_EQ (modal->getNumModalComponents(), 0);
    // The position is kept in screen coordinates, so it is compared with the editor's origin
    // converted to the screen.
    EXPECT_EQ (editor.lastScreenPosition, editor.localPointToGlobal (juce::Point<int>()));

    // Let the menu's callback run before the editor goes.
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&results] { return results == 1; }, 2000));
    editor.removeFromDesktop();
}
