/*
 * Drives the processor through the calls a host and its message thread make, and checks what comes
 * out at the edge: bus layouts, gesture brackets, reported latency and parameter changes. The busy
 * bookkeeping is shared state between gestures, state loads and latency reports: busyFlags holds
 * one bit per running operation, and lastBusyOp and lastBusyEndMs record the one that ended last.
 * A fixture with a hand-set clock makes those times exact. The EQ tests follow a parameter from
 * its id into the engine's atomics and pending flags, which they clear first so that a raised flag
 * can come only from the change under test.
 */
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using kestal::test::ManualClock;

namespace
{
// GoogleTest builds a new fixture for each test, so every test starts with a fresh processor, but
// the clock value is static and outlives it.
struct ClockedProcessor : public ::testing::Test
{
    void SetUp() override
    {
        // Reset here because an earlier test leaves its last time behind.
        ManualClock::nowMs = 1000.0;
        processor.clockMs = &ManualClock::read;
    }

    MasteringChainProcessor processor;
};

// Adds exactly one bus each way, even for a disabled set, because JUCE turns down a layout whose
// bus count differs from the processor's before asking about its channels.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ProcessorHostBoundary, HostAnswers)
{
    MasteringChainProcessor p;
    EXPECT_EQ (p.getName(), "KESTAL");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorHostBoundary, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using S = juce::AudioChannelSet;
    struct Case { S in, out; bool ok; const char* what; };
    const Case cases[] = {
        { S::mono(), S::mono(), true, "mono/mono" },
        { S::stereo(), S::stereo(), true, "stereo/stereo" },
        { S::mono(), S::stereo(), false, "mono in, stereo out" },
        { S::stereo(), S::mono(), false, "stereo in, mono out" },
        { S::create5point1(), S::create5point1(), false, "5.1/5.1" },
        { S::disabled(), S::stereo(), false, "no input" },
        { S::disabled(), S::disabled(), false, "nothing" },
    };
    MasteringChainProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.ok) << c.what;
}

// The first start raises the bit and stamps the time, and the last end clears it. With starts at
// 1500 and 1600 and ends at 1700 and 1800, the busy period runs from 1500 to 1800 whatever order
// the parameters end in.
TEST_F (ClockedProcessor, OverlappingGesturesKeepBusyBitUntilLastEnds)
{
    ManualClock::nowMs = 1500.0;
    processor.parameterGestureChanged (0, true);
    EXPECT_EQ (processor.busyFlags.load(), 0x100u);
    EXPECT_EQ (processor.busySinceMs.load(), 1500.0);

    ManualClock::nowMs = 1600.0;
    processor.parameterGestureChanged (3, true);
    EXPECT_EQ (processor.openGestureCount.load(), 2);
    EXPECT_EQ (processor.busySinceMs.load(), 1500.0) << "second start must not move the busy-since time";

    ManualClock::nowMs = 1700.0;
    processor.parameterGestureChanged (0, false);
    EXPECT_EQ (processor.busyFlags.load(), 0x100u);
    EXPECT_EQ (processor.openGestureCount.load(), 1);

    ManualClock::nowMs = 1800.0;
    processor.parameterGestureChanged (3, false);
    EXPECT_EQ (processor.busyFlags.load(), 0u);
    EXPECT_EQ (processor.openGestureCount.load(), 0);
    // The operation is stored as its bit number: 0x100 is 1 << 8, hence 8.
    EXPECT_EQ (processor.lastBusyOp.load(), 8);
    EXPECT_EQ (processor.lastBusyEndMs.load(), 1800.0);
}

// An end with no start still records operation 8 as finished, but the count stops at zero. At -1
// the next start would bring it only to 0, and a running gesture would look closed.
TEST_F (ClockedProcessor, GestureEndWithoutStartLeavesCountAtZero)
{
    processor.parameterGestureChanged (0, false);
    EXPECT_EQ (processor.openGestureCount.load(), 0);
    EXPECT_EQ (processor.busyFlags.load(), 0u);
    EXPECT_EQ (processor.lastBusyOp.load(), 8);

    processor.parameterGestureChanged (0, true);
    EXPECT_EQ (processor.openGestureCount.load(), 1) << "an unmatched end must not leave a debt";
}

// The busy-since time belongs to the whole stretch in which some bit is set, not to a single
// operation. The state load sets 0x008 at 2000 and the gesture adds 0x100 at 2100, giving 0x108
// with the time still at 2000.
TEST_F (ClockedProcessor, BusySinceIsKeptWhenAnotherBitIsAlreadySet)
{
    ManualClock::nowMs = 2000.0;
    processor.enterBusy (MasteringChainProcessor::busyStateLoad);
    ManualClock::nowMs = 2100.0;
    processor.parameterGestureChanged (0, true);
    EXPECT_EQ (processor.busyFlags.load(), 0x108u);
    EXPECT_EQ (processor.busySinceMs.load(), 2000.0);
    processor.leaveBusy (MasteringChainProcessor::busyStateLoad);
    // Leaving one operation clears its own bit alone, so the gesture stays marked until its own
    // end below.
    EXPECT_EQ (processor.busyFlags.load(), 0x100u);
    EXPECT_EQ (processor.lastBusyOp.load(), 3);
    processor.parameterGestureChanged (0, false);
}

TEST_F (ClockedProcessor, LatencyReport)
{
    // The ring is one instance for the whole test process, so lines from earlier tests must go
    // before the size checks mean anything.
    DebugLogRing::instance().clear();

    // Nothing pending: nothing happens.
    processor.handleAsyncUpdate();
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.lastBusyOp.load(), 0);

    // Pending equal to the reported latency: no log line, busy flags untouched.
    processor.pendingLatency.store (0);
    processor.handleAsyncUpdate();
    EXPECT_EQ (DebugLogRing::instance().snapshot().size(), 0);
    EXPECT_EQ (processor.lastBusyOp.load(), 0);
    EXPECT_EQ (processor.lastBusyEndMs.load(), 0.0);

    // A new value is reported, logged, and stays pending.
    ManualClock::nowMs = 3000.0;
    processor.pendingLatency.store (2048);
    processor.handleAsyncUpdate();
    EXPECT_EQ (processor.getLatencySamples(), 2048);
    // Because the value stays, a further update finds it equal to the reported latency and takes
    // the quiet path checked above.
    EXPECT_EQ (processor.pendingLatency.load(), 2048);
    EXPECT_EQ (processor.lastBusyOp.load(), 1);
    EXPECT_EQ (processor.lastBusyEndMs.load(), 3000.0);
    // The busy bit is entered and left within the one call, so its only traces afterwards are the
    // last operation and the end time.
    EXPECT_EQ (processor.busyFlags.load(), 0u);
    const auto lines = DebugLogRing::instance().snapshot();
    // Must be an ASSERT, since the next line reads the first entry and an empty snapshot has none.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith (" latency reported: 2048 samples (was 0)")) << lines[0];
}

// A latency the audio thread leaves pending reaches the host through the processor's own message-thread
// timer, with nothing posted: the message loop alone delivers it.
TEST_F (ClockedProcessor, LatencyReportArrivesThroughTheMessageThreadPoll)
{
    ASSERT_TRUE (processor.audioEventReporter.isTimerRunning());
    EXPECT_LE (processor.audioEventReporter.getTimerInterval(), 50) << "a host hears of a change within 50 ms";
    processor.pendingLatency.store (64);
    // Shows that storing the value triggers no async update, so the delivery awaited next can be
    // credited to the timer.
    EXPECT_FALSE (processor.isUpdatePending());
    ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return processor.getLatencySamples() == 64; }, 2000));
}

TEST (ProcessorHostBoundary, EqWeightAndModeReachTheEngine)
{
    MasteringChainProcessor p;
    auto& eq = p.eqEngine;
    auto* wgt2 = p.apvts.getParameter ("eq_wgt2");
    auto* wmode2 = p.apvts.getParameter ("eq_wmode2");
    ASSERT_NE (wgt2, nullptr);
    ASSERT_NE (wmode2, nullptr);

    eq.bandRedesignPending = false;
    eq.bandUpdatePending = false;
    p.historyDirty = false;

    // The parameter runs in percent and the engine in fractions, so -100 arrives as -1. The
    // host-side setter takes a 0 to 1 value, hence the conversion.
    wgt2->setValueNotifyingHost (wgt2->convertTo0to1 (-100.0f));
    EXPECT_FLOAT_EQ (eq.bandWeight[2].load(), -1.0f);
    EXPECT_TRUE (eq.bandRedesignPending.load());
    EXPECT_TRUE (eq.bandUpdatePending.load());
    EXPECT_TRUE (p.historyDirty.load());

    eq.bandRedesignPending = false;
    eq.bandUpdatePending = false;
    wmode2->setValueNotifyingHost (wmode2->convertTo0to1 (1.0f)); // MS
    // One bit per band: band 2 in mid/side gives 1 << 2, which is 4.
    EXPECT_EQ (eq.bandMsMask.load(), 1u << 2);
    EXPECT_TRUE (eq.bandRedesignPending.load()) << "engine still codes band 2 as left/right";
    EXPECT_TRUE (eq.bandUpdatePending.load());

    // Once the engine has applied mid/side and the weight is unchanged, nothing new is raised.
    eq.bandMsApplied[2] = true;
    eq.bandRedesignPending = false;
    eq.bandUpdatePending = false;
    // The listener is called directly because the parameter already holds 1. Requested and applied
    // mode now agree, so a repeated value costs no redesign.
    p.parameterChanged ("eq_wmode2", 1.0f);
    EXPECT_FALSE (eq.bandRedesignPending.load());

    wmode2->setValueNotifyingHost (0.0f);
    EXPECT_EQ (eq.bandMsMask.load(), 0u);
    // The applied flag is still true while the mask bit is now clear, and that mismatch asks for
    // the redesign.
    EXPECT_TRUE (eq.bandRedesignPending.load());
}

TEST (ProcessorHostBoundary, OtherIdsOnlyMarkHistoryDirty)
{
    MasteringChainProcessor p;
    auto& eq = p.eqEngine;
    eq.bandRedesignPending = false;
    eq.bandUpdatePending = false;

    // The first two ids carry a known prefix with a band number outside 0 to 4, which must not
    // reach a mask shift or a band slot. The other two are ordinary parameters that this path does
    // not forward to the engine.
    for (const char* id : { "eq_wmode7", "eq_wgt-1", "eq_gain0", "comp_thresh" })
    {
        // Cleared on each round, otherwise the first id would make the check pass for the rest.
        p.historyDirty = false;
        p.parameterChanged (id, 1.0f);
        EXPECT_TRUE (p.historyDirty.load()) << id;
        EXPECT_EQ (eq.bandMsMask.load(), 0u) << id;
        EXPECT_FALSE (eq.bandRedesignPending.load()) << id;
        EXPECT_FALSE (eq.bandUpdatePending.load()) << id;
    }
}
