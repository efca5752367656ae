/*
 * Drives `repairClickEvent`, `formatReceiverLine` and `trackedSendEvent` with a fake window and a
 * fake event source, so the click rules can be checked without a window system. An event goes in
 * with a location, the fakes answer the questions about pointer, views and event creation, and the
 * tests compare the returned event, the counter differences, the hook calls and the receiver log.
 * The counters, the hook, the log and the dispatch globals belong to the process; the fixture
 * therefore saves and restores all but the counters, which are read as differences. The last test
 * swaps in its own forwarding function to look at the dispatch depth from inside a dispatch.
 */
#include "diagnostics/ClickRepair.h"
#include "diagnostics/EventDispatch.h"
#include "processor/MainQueueProbe.h"
#include "processor/MasteringChainProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A window at (100, 200) on screen whose content view fills 1320 x 832 and has a superview 10 points
// to the right; the plug-in view fills the content view unless a case changes it.
struct FakeWindow : ClickWindow
{
    ClickPoint origin { 100.0, 200.0 };
    bool content = true;
    ClickRect contentBounds { 0.0, 0.0, 1320.0, 832.0 };
    ClickPoint superviewOffset { 10.0, 0.0 }; // hit-test space = window - offset
    ClickRect viewArea { 10.0, 0.0, 1320.0, 832.0 }; // where the view is hit, in hit-test space
    ClickViewHit view { "JUCE_Fake", { 0.0, 0.0, 1320.0, 832.0 }, "FakeSuper" };
    // Mutable because `hitTest` is const but has to record every point it is asked about.
    mutable std::vector<ClickPoint> hitQueries;

    ClickPoint screenToWindow (ClickPoint s) const override { return { s.x - origin.x, s.y - origin.y }; }
    bool hasContentView() const override { return content; }
    ClickRect contentBoundsInWindow() const override { return contentBounds; }
    // Adds the offset: the window point (10, 20) becomes (20, 20). The window's left edge is
    // therefore at x = 10 here, which is where the default `viewArea` begins.
    ClickPoint windowToHitTestSpace (ClickPoint w) const override { return { w.x + superviewOffset.x, w.y + superviewOffset.y }; }
    std::optional<ClickViewHit> hitTest (ClickPoint p) const override
    {
        hitQueries.push_back (p);
        if (viewArea.contains (p))
            return view;
        return std::nullopt;
    }
};

struct FakeSource : ClickEventSource
{
    ClickPoint mouse { 110.0, 220.0 }; // (10, 20) in the window
    bool factoryFails = false;
    int factoryCalls = 0;

    ClickPoint mouseLocation() const override { return mouse; }
    // Copies the given event and changes nothing but the location, so a test can expect the other
    // fields to come back as they went in. An empty result stands for a system that could not
    // create the event.
    std::optional<ClickEvent> makeMouseEvent (const ClickEvent& like, ClickPoint location) override
    {
        ++factoryCalls;
        if (factoryFails)
            return std::nullopt;
        auto made = like;
        made.location = location;
        return made;
    }
};

struct Counts
{
    // The braced values in the tests rely on this order: { 1, 0, 0, 1 } means one repair and one
    // process up.
    uint64_t repaired, ghosts, down, up;
    bool operator== (const Counts& o) const { return repaired == o.repaired && ghosts == o.ghosts && down == o.down && up == o.up; }
};

Counts counts()
{
    auto& d = clickDiagnostics();
    return { d.repaired.load(), d.ghosts.load(), d.processDown.load(), d.processUp.load() };
}

Counts operator- (const Counts& a, const Counts& b)
{
    return { a.repaired - b.repaired, a.ghosts - b.ghosts, a.down - b.down, a.up - b.up };
}

// GoogleTest uses this operator to print both sides when an `EXPECT_EQ` on counts fails.
std::ostream& operator<< (std::ostream& s, const Counts& c)
{
    return s << "{repaired " << c.repaired << ", ghosts " << c.ghosts << ", down " << c.down << ", up " << c.up << "}";
}

// The fields take fixed values that are not zero, so a field lost while an event is copied shows
// up in the comparisons.
ClickEvent event (int64_t type, ClickWindow* window, ClickPoint at)
{
    ClickEvent e;
    e.type = type;
    e.window = window;
    e.location = at;
    e.modifierFlags = 0x100;
    e.timestamp = 12.5;
    e.windowNumber = 42;
    e.eventNumber = 7;
    e.clickCount = 1;
    e.pressure = 1.0f;
    return e;
}

// Keeps the process-wide click state as it was around each test: the hook, the receiver log and the
// dispatch globals (the counters only grow, so the tests read differences).
struct ClickRepairModel : ::testing::Test
{
    // The globals are saved before any of them is replaced. `before` is read last and is the base
    // for the differences, also for the ones the hook records.
    void SetUp() override
    {
        savedHook = repairedClickHook;
        savedLog = clickDiagnostics().windowReceiverLog;
        savedPrevious = clickDiagnostics().previousSendEvent;
        savedType = lastDispatchedEventType.load();
        clickDiagnostics().windowReceiverLog.clear();
        repairedClickHook = [this]
        {
            // Runs before the event is returned: the ghost is counted, the process down not yet.
            hookCalls.push_back (counts() - before);
        };
        before = counts();
    }

    void TearDown() override
    {
        repairedClickHook = savedHook;
        clickDiagnostics().windowReceiverLog = savedLog;
        clickDiagnostics().previousSendEvent = savedPrevious;
        lastDispatchedEventType.store (savedType);
        // Each dispatch has to take back its own increment, so a depth other than zero here means
        // one entered without leaving.
        EXPECT_EQ (eventDispatchDepth.load(), 0);
    }

    // Copies the deque into a vector, oldest line first, so it compares directly with a braced
    // list of expected lines.
    std::vector<std::string> log() const
    {
        const auto& l = clickDiagnostics().windowReceiverLog;
        return { l.begin(), l.end() };
    }

    FakeWindow window;
    FakeSource source;
    Counts before {};
    std::vector<Counts> hookCalls;

    std::function<void()> savedHook;
    std::deque<std::string> savedLog;
    SendEventImplementation savedPrevious = nullptr;
    int64_t savedType = -1;
};
} // namespace

TEST_F (ClickRepairModel, MonitorTable)
{
    using namespace ClickEventType;
    struct Case
    {
        const char* name;
        int64_t type;
        // False passes a null window. The event is then returned unchanged and no receiver line is
        // written, but its down or up still counts.
        bool withWindow;
        ClickPoint at;
        std::function<void (FakeWindow&, FakeSource&)> setUp;
        ClickPoint expectedAt; // location of the returned event
        Counts expectedCounts;
        int expectedHookCalls;
        std::vector<std::string> expectedLog;
    };
    const ClickPoint ghost { -1.0, -1.0 };
    const ClickPoint pointer { 10.0, 20.0 };
    const auto none = [] (FakeWindow&, FakeSource&) {};
    // Only a location of exactly (-1,-1) is a candidate for repair, and the pointer must lie over
    // a plug-in view inside the content. A mouse x of 1420 gives window x = 1320, which already
    // counts as outside a content width of 1320. Ghosts, the hook and the log belong to downs
    // only: a repaired up counts as { 1, 0, 0, 1 }. When the factory fails, the ghost is still
    // counted and the hook still runs, but nothing counts as repaired.
    const std::vector<Case> cases {
        { "down at (-1,-1) over a plug-in view", leftMouseDown, true, ghost, none, pointer, { 1, 1, 1, 0 }, 1,
          { "repaired (10,20)win -> JUCE_Fake [0,0 1320x832] < FakeSuper" } },
        { "up at (-1,-1) over a plug-in view", leftMouseUp, true, ghost, none, pointer, { 1, 0, 0, 1 }, 0, {} },
        { "dragged at (-1,-1) over a plug-in view", leftMouseDragged, true, ghost, none, pointer, { 1, 0, 0, 0 }, 0, {} },
        { "pointer outside the content view", leftMouseDown, true, ghost,
          [] (FakeWindow&, FakeSource& s) { s.mouse = { 100.0 + 1320.0, 220.0 }; }, ghost, { 0, 0, 1, 0 }, 0,
          { "(-1,-1)win -> (nil) [0,0 0x0] < -" } },
        { "pointer left of the content view", leftMouseDown, true, ghost,
          [] (FakeWindow&, FakeSource& s) { s.mouse = { 99.5, 220.0 }; }, ghost, { 0, 0, 1, 0 }, 0,
          { "(-1,-1)win -> (nil) [0,0 0x0] < -" } },
        { "view that is not the plug-in's", leftMouseDown, true, ghost,
          [] (FakeWindow& w, FakeSource&) { w.view.className = "NSView"; }, ghost, { 0, 0, 1, 0 }, 0,
          { "(-1,-1)win -> (nil) [0,0 0x0] < -" } },
        { "no view under the pointer", leftMouseDown, true, ghost,
          [] (FakeWindow& w, FakeSource&) { w.viewArea = { 500.0, 500.0, 10.0, 10.0 }; }, ghost, { 0, 0, 1, 0 }, 0,
          { "(-1,-1)win -> (nil) [0,0 0x0] < -" } },
        { "failed event factory", leftMouseDown, true, ghost,
          [] (FakeWindow&, FakeSource& s) { s.factoryFails = true; }, ghost, { 0, 1, 1, 0 }, 1,
          { "(-1,-1)win -> (nil) [0,0 0x0] < -" } },
        { "no content view", leftMouseDown, true, ghost,
          [] (FakeWindow& w, FakeSource&) { w.content = false; }, ghost, { 0, 0, 1, 0 }, 0, {} },
        { "no window", leftMouseDown, false, ghost, none, ghost, { 0, 0, 1, 0 }, 0, {} },
        { "no window, up", leftMouseUp, false, ghost, none, ghost, { 0, 0, 0, 1 }, 0, {} },
        { "down at a real location", leftMouseDown, true, { 30.7, 40.2 }, none, { 30.7, 40.2 }, { 0, 0, 1, 0 }, 0,
          { "(30,40)win -> JUCE_Fake [0,0 1320x832] < FakeSuper" } },
        { "down at (-1, 0)", leftMouseDown, true, { -1.0, 0.0 }, none, { -1.0, 0.0 }, { 0, 0, 1, 0 }, 0,
          { "(-1,0)win -> (nil) [0,0 0x0] < -" } },
        { "up at (0, -1)", leftMouseUp, true, { 0.0, -1.0 }, none, { 0.0, -1.0 }, { 0, 0, 0, 1 }, 0, {} },
        { "dragged at (-1.5, -1)", leftMouseDragged, true, { -1.5, -1.0 }, none, { -1.5, -1.0 }, { 0, 0, 0, 0 }, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both fakes start afresh for each row, so one row's `setUp` cannot leak into the next.
        // The base counts are read after that, just before the call.
        window = FakeWindow {};
        source = FakeSource {};
        c.setUp (window, source);
        clickDiagnostics().windowReceiverLog.clear();
        hookCalls.clear();
        before = counts();

        const auto in = event (c.type, c.withWindow ? &window : nullptr, c.at);
        const auto out = repairClickEvent (in, source);

        EXPECT_EQ (out.location.x, c.expectedAt.x);
        EXPECT_EQ (out.location.y, c.expectedAt.y);
        EXPECT_EQ (out.type, in.type);
        EXPECT_EQ (out.window, in.window);
        EXPECT_EQ (out.modifierFlags, in.modifierFlags);
        EXPECT_EQ (out.timestamp, in.timestamp);
        EXPECT_EQ (out.eventNumber, in.eventNumber);
        EXPECT_EQ (out.clickCount, in.clickCount);
        EXPECT_EQ (counts() - before, c.expectedCounts);
        ASSERT_EQ ((int) hookCalls.size(), c.expectedHookCalls);
        // At the time of the hook the repair is already decided and counted, so the expected value
        // takes `repaired` from the row: 1 after a success, 0 after a failed factory. Down is
        // still 0.
        for (const auto& atCall : hookCalls)
            EXPECT_EQ (atCall, (Counts { c.expectedCounts.repaired, 1, 0, 0 })) << "the hook runs before the process down counts";
        EXPECT_EQ (log(), c.expectedLog);
    }
}

TEST_F (ClickRepairModel, RepairHitTestsInTheSuperviewsCoordinates)
{
    // The pointer at (10, 20) in the window is (20, 20) in the hit-test space: a view there only.
    window.viewArea = { 15.0, 15.0, 10.0, 10.0 };
    // The area covers 15 to 25 on both axes. The unconverted window point has x = 10 and would
    // miss it, so a repair proves that the conversion took place.
    window.view = { "JUCE_Fake", { 15.0, 15.0, 10.0, 10.0 }, "" };
    const auto out = repairClickEvent (event (ClickEventType::leftMouseDown, &window, { -1.0, -1.0 }), source);
    EXPECT_EQ (out.location.x, 10.0);
    EXPECT_EQ (out.location.y, 20.0);
    // `front()` on an empty vector is undefined, hence the assert. The first query is the one that
    // decides the repair.
    ASSERT_FALSE (window.hitQueries.empty());
    EXPECT_EQ (window.hitQueries.front().x, 20.0);
    EXPECT_EQ (window.hitQueries.front().y, 20.0);
    EXPECT_EQ (log(), std::vector<std::string> { "repaired (10,20)win -> JUCE_Fake [15,15 10x10] < -" });
}

TEST_F (ClickRepairModel, ReceiverLogKeepsTheNewestTwelve)
{
    // The downs have x = 0 to 12. The thirteenth pushes out the line for x = 0, so line i holds x
    // = i + 1.
    for (int i = 0; i < 13; ++i)
        repairClickEvent (event (ClickEventType::leftMouseDown, &window, { (double) i, 5.0 }), source);

    const auto lines = log();
    ASSERT_EQ (lines.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (lines[(size_t) i], formatReceiverLine (false, { (double) (i + 1), 5.0 }, window.view));
    EXPECT_EQ (lines.back(), "(12,5)win -> JUCE_Fake [0,0 1320x832] < FakeSuper");
    // The limit of twelve applies to the log alone; the process counter keeps all thirteen downs.
    EXPECT_EQ ((counts() - before).down, 13u);
}

TEST (ClickReceiverLine, Format)
{
    struct Case
    {
        bool repaired;
        ClickPoint at;
        // An empty optional prints as "(nil)" with a zero rectangle and "-". A hit with an empty
        // superview name also gets the "-".
        std::optional<ClickViewHit> hit;
        const char* expected;
    };
    const Case cases[] = {
        { false, { 10.0, 20.0 }, ClickViewHit { "JUCE_Fake", { 0.0, 0.0, 1320.0, 832.0 }, "FakeSuper" },
          "(10,20)win -> JUCE_Fake [0,0 1320x832] < FakeSuper" },
        { true, { 10.0, 20.0 }, ClickViewHit { "JUCE_Fake", { 0.0, 0.0, 1320.0, 832.0 }, "FakeSuper" },
          "repaired (10,20)win -> JUCE_Fake [0,0 1320x832] < FakeSuper" },
        { false, { -1.0, -1.0 }, std::nullopt, "(-1,-1)win -> (nil) [0,0 0x0] < -" },
        { false, { 3.0, 4.0 }, ClickViewHit { "JUCEView", { 1.0, 2.0, 30.0, 40.0 }, "" }, "(3,4)win -> JUCEView [1,2 30x40] < -" },
        // Truncation toward zero.
        { false, { 10.9, -0.5 }, ClickViewHit { "V", { 1.9, -2.7, 99.99, 0.5 }, "S" }, "(10,0)win -> V [1,-2 99x0] < S" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatReceiverLine (c.repaired, c.at, c.hit), c.expected);

    // A class name longer than the line buffer is cut to 511 bytes.
    const auto line = formatReceiverLine (false, { 1.0, 1.0 }, ClickViewHit { std::string (600, 'J'), {}, "S" });
    EXPECT_EQ (line.size(), 511u);
    // `rfind` with position 0 can match only at the start, so this is a prefix check. The cut
    // takes the rectangle and the superview from the end and leaves the location whole.
    EXPECT_EQ (line.rfind ("(1,1)win -> JJJ", 0), 0u);
}

namespace
{
// Stands in for the previous send-event function. That is a plain function pointer and can carry
// no object, so everything it sees goes into static members, which the test resets or overwrites
// itself.
struct DispatchProbe
{
    static inline int calls = 0;
    static inline int depthInside = -1;
    static inline int64_t typeInside = 0;
    static inline void* receiver = nullptr;
    static inline const void* selector = nullptr;
    static inline MainQueueProbe* probe = nullptr;

    // Copies the dispatch globals while the call is still running, since the depth is back at its
    // old value once `trackedSendEvent` returns.
    static void forward (void* r, const void* s, const ClickEvent& e)
    {
        ++calls;
        depthInside = eventDispatchDepth.load();
        typeInside = lastDispatchedEventType.load();
        receiver = r;
        selector = s;
        (void) e;
        if (probe != nullptr)
            probe->openStall (10000.0, 7000.0); // the message thread stalls inside this dispatch
    }
};

double fixedClockMs() { return 10000.0; }
} // namespace

TEST_F (ClickRepairModel, TrackedSendEventCountsTheDispatchInProgress)
{
    // Only the address matters: it must arrive unchanged in the forwarding function.
    int receiver = 0;
    const char* selector = "sendEvent:";

    // Without a previous implementation nothing is forwarded; the type is still recorded.
    clickDiagnostics().previousSendEvent = nullptr;
    DispatchProbe::calls = 0;
    trackedSendEvent (&receiver, selector, event (ClickEventType::leftMouseUp, nullptr, {}));
    EXPECT_EQ (DispatchProbe::calls, 0);
    EXPECT_EQ (eventDispatchDepth.load(), 0);
    EXPECT_EQ (lastDispatchedEventType.load(), ClickEventType::leftMouseUp);

    // Forwarded: depth 1 inside, 0 after, the same receiver and selector; a stall opened meanwhile
    // records depth 1 and the event's type.
    MasteringChainProcessor processor;
    processor.clockMs = &fixedClockMs;
    // The box holds raw pointers into the processor. The processor is declared first and so is
    // destroyed after the box and the probe.
    auto box = std::make_shared<MainQueueProbe::Box>();
    box->worstLagMs = &processor.mainQueueWorstLagMs;
    box->lastLagMs = &processor.mainQueueLastLagMs;
    box->probeCount = &processor.mainQueueProbeCount;
    MainQueueProbe probe ("KESTAL mq probe", box, &processor);
    DispatchProbe::probe = &probe;
    clickDiagnostics().previousSendEvent = &DispatchProbe::forward;

    trackedSendEvent (&receiver, selector, event (ClickEventType::leftMouseDown, nullptr, {}));
    // Cleared at once, so that the nested dispatch below opens no second stall and no pointer to
    // the local probe stays behind.
    DispatchProbe::probe = nullptr;

    EXPECT_EQ (DispatchProbe::calls, 1);
    EXPECT_EQ (DispatchProbe::depthInside, 1);
    EXPECT_EQ (DispatchProbe::typeInside, ClickEventType::leftMouseDown);
    EXPECT_EQ (DispatchProbe::receiver, &receiver);
    EXPECT_EQ (DispatchProbe::selector, selector);
    EXPECT_EQ (eventDispatchDepth.load(), 0);
    EXPECT_EQ (lastDispatchedEventType.load(), ClickEventType::leftMouseDown);
    ASSERT_EQ (processor.stallCount.load(), 1);
    EXPECT_EQ (processor.stallRing[0].dispatchDepth.load(), 1);
    EXPECT_EQ (processor.stallRing[0].eventType.load(), ClickEventType::leftMouseDown);

    // A dispatch inside a dispatch: depth 2 in the inner one.
    struct Nested
    {
        // Puts `forward` in its own place before dispatching again. Without that the inner call
        // would reach `outer` once more and never end.
        static void outer (void* r, const void* s, const ClickEvent&)
        {
            clickDiagnostics().previousSendEvent = &DispatchProbe::forward;
            trackedSendEvent (r, s, event (ClickEventType::leftMouseDragged, nullptr, {}));
        }
    };
    clickDiagnostics().previousSendEvent = &Nested::outer;
    trackedSendEvent (&receiver, selector, event (ClickEventType::leftMouseUp, nullptr, {}));
    EXPECT_EQ (DispatchProbe::depthInside, 2);
    EXPECT_EQ (eventDispatchDepth.load(), 0);
    // The outer event was a leftMouseUp and the inner one a leftMouseDragged. The type is not put
    // back when the inner dispatch returns, unlike the depth.
    EXPECT_EQ (lastDispatchedEventType.load(), ClickEventType::leftMouseDragged) << "the type of the last event passed in";
}
