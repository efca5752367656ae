#include "diagnostics/ClickRepair.h"
#include "diagnostics/EventDispatch.h"
#include "ui/editor/EditorTestSupport.h"

#include "ui/foundation/FoundationTestSupport.h"

#include <cstdlib>

namespace
{
// Counts the mouse-downs and ups that reach a component tree.
struct ClickCounter : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent&) override { ++downs; }
    void mouseUp (const juce::MouseEvent&) override { ++ups; }
    int downs = 0, ups = 0;
};

// A left click at a point of the editor, through its window's peer as the window system delivers it;
// each click a second after the one before, so none pairs with it.
void clickAt (MasteringChainEditor& editor, juce::Point<int> local)
{
    static juce::uint32 time = juce::Time::getMillisecondCounter();
    time += 1000;
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto position = local.toFloat();
    using Mods = juce::ModifierKeys;
    const auto send = [&] (Mods mods, juce::uint32 t) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    };
    send (Mods(), time);                              // arrive
    send (Mods (Mods::leftButtonModifier), time + 10); // press
    send (Mods(), time + 30);                         // release
}
} // namespace

// Two editors in windows on a (virtual) display: the hooks' bookkeeping follows them, and real clicks
// leave the repair counters, the receiver log and the dispatch tracking untouched, since this platform
// has no event dispatch or monitor to hook.
TEST (ClickRepairWindow, TwoEditorsShareTheMonitorAndClicksCountNothing)
{
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();

    auto& d = clickDiagnostics();
    ASSERT_EQ (d.userCount(), 0);
    ASSERT_EQ (d.monitorHandle, nullptr);
    const bool swappedBefore = d.sendEventSwapped;
    const int attemptsBefore = d.sendEventSwapAttempts;
    const auto logBefore = d.windowReceiverLog;
    const uint64_t before[] = { d.repaired.load(), d.ghosts.load(), d.processDown.load(), d.processUp.load() };
    const int64_t typeBefore = lastDispatchedEventType.load();

    editortest::EditorEnvironment env;
    env.useDisplay (3000, 2000);
    MasteringChainProcessor p1, p2;

    auto first = std::make_unique<MasteringChainEditor> (p1);
    first->addToDesktop (0);
    first->setVisible (true);
    EXPECT_TRUE (d.sendEventSwapped);
    EXPECT_EQ (d.sendEventSwapAttempts, swappedBefore ? attemptsBefore : 1) << "the replacement is attempted once per process";
    EXPECT_EQ (d.previousSendEvent, nullptr);
    ASSERT_NE (d.monitorHandle, nullptr) << "the first editor creates the monitor token";
    const auto* token = d.monitorHandle.get();
    EXPECT_EQ (d.userCount(), 1);

    const juce::Point<int> points[] = { { 60, 60 }, { 300, 200 }, { 600, 450 } };
    ClickCounter counter1;
    first->addMouseListener (&counter1, true);
    for (const auto at : points)
        clickAt (*first, at);

    auto second = std::make_unique<MasteringChainEditor> (p2);
    second->addToDesktop (0);
    second->setVisible (true);
    EXPECT_EQ (d.sendEventSwapAttempts, swappedBefore ? attemptsBefore : 1);
    EXPECT_EQ (d.monitorHandle.get(), token) << "the second editor shares it";
    EXPECT_EQ (d.userCount(), 2);
    ASSERT_TRUE ((bool) repairedClickHook);

    // Clicks on both editors reach them (each while it is the front window), and count nothing.
    ClickCounter counter2;
    second->addMouseListener (&counter2, true);
    for (const auto at : points)
        clickAt (*second, at);
    EXPECT_EQ (counter1.downs, 3);
    EXPECT_EQ (counter1.ups, 3);
    EXPECT_EQ (counter2.downs, 3);
    EXPECT_EQ (counter2.ups, 3);
    first->removeMouseListener (&counter1);
    second->removeMouseListener (&counter2);

    // In a process that runs only the window tests these are all 0 and the type -1.
    EXPECT_EQ (d.repaired.load(), before[0]);
    EXPECT_EQ (d.ghosts.load(), before[1]);
    EXPECT_EQ (d.processDown.load(), before[2]);
    EXPECT_EQ (d.processUp.load(), before[3]);
    EXPECT_EQ (d.windowReceiverLog, logBefore);
    EXPECT_EQ (eventDispatchDepth.load(), 0);
    EXPECT_EQ (lastDispatchedEventType.load(), typeBefore);

    // Closing one keeps the token; closing the other removes it. The replacement flag stays.
    first->removeFromDesktop();
    first.reset();
    EXPECT_EQ (d.monitorHandle.get(), token);
    EXPECT_EQ (d.userCount(), 1);
    EXPECT_TRUE ((bool) repairedClickHook);

    second->removeFromDesktop();
    second.reset();
    EXPECT_EQ (d.monitorHandle, nullptr);
    EXPECT_EQ (d.userCount(), 0);
    EXPECT_FALSE ((bool) repairedClickHook);
    EXPECT_TRUE (d.sendEventSwapped);
}
