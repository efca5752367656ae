/*
 * Drives the processor's self-diagnosis by hand and reads the results straight from its fields:
 * the shared log ring, the editor's opening timeline, and the probe that measures how late the
 * message thread runs queued tasks. Time mostly comes from a manual clock or from times passed to
 * the probe, so expected lags are plain differences; two tests use the real clock. A probe writes
 * through a shared box of pointers into the processor, which therefore has to outlive the tasks
 * that use them. A lag that grows too long becomes a record in a ring of eight, opened first and
 * given its duration when it closes.
 */
#include "processor/DebugLog.h"
#include "processor/MainQueueProbe.h"
#include "processor/MasteringChainProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kestal::test::ManualClock;

namespace
{
// A probe's shared box that writes its lag figures into the processor's.
std::shared_ptr<MainQueueProbe::Box> probeBoxFor (MasteringChainProcessor& p)
{
    // The box is shared with queued tasks but holds plain pointers into p, so p must live until
    // those tasks have run or the box is marked dead.
    auto box = std::make_shared<MainQueueProbe::Box>();
    box->worstLagMs = &p.mainQueueWorstLagMs;
    box->lastLagMs = &p.mainQueueLastLagMs;
    box->probeCount = &p.mainQueueProbeCount;
    return box;
}
} // namespace

TEST (DebugLogRing, KeepsNewest400LinesWithTimePrefix)
{
    // The ring is one instance for the whole process. It is emptied before and after the test,
    // since leftover lines would shift the indices and counts.
    auto& ring = DebugLogRing::instance();
    ring.clear();
    for (int i = 1; i <= 401; ++i)
        appendDebugLog ("line " + juce::String (i));

    const auto lines = ring.snapshot();
    ASSERT_EQ (lines.size(), 400);
    EXPECT_TRUE (lines[0].endsWith (" line 2")) << lines[0];
    EXPECT_TRUE (lines[399].endsWith (" line 401"));

    // "HH:MM:SS " then the text, no further separator.
    const auto& first = lines[0];
    ASSERT_GE (first.length(), 9);
    for (int i : { 0, 1, 3, 4, 6, 7 })
        EXPECT_TRUE (juce::CharacterFunctions::isDigit (first[i])) << first;
    EXPECT_EQ (first[2], ':');
    EXPECT_EQ (first[5], ':');
    // Index 8 is the blank after the seconds. Starting the comparison there also proves that no
    // second separator follows it.
    EXPECT_EQ (first.substring (8), " line 2");

    const auto all = ring.readAll();
    EXPECT_TRUE (all.endsWith ("line 401\n"));
    EXPECT_EQ (juce::StringArray::fromLines (all.trimEnd()).size(), 400);
    ring.clear();
}

TEST (DebugLogRing, ConcurrentAppendsLoseAndTearNothing)
{
    auto& ring = DebugLogRing::instance();
    ring.clear();
    constexpr int threads = 4, perThread = 90; // 360 lines: under the cap, so every line must survive
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t]
        {
            for (int i = 0; i < perThread; ++i)
                appendDebugLog ("writer " + juce::String (t) + " item " + juce::String (i) + " end");
        });
    for (auto& w : workers)
        w.join();

    const auto lines = ring.snapshot();
    ASSERT_EQ (lines.size(), threads * perThread);
    // One counter per writer. Each line must carry its writer's next number; with at most 90 lines
    // per writer and 360 in total, a lost or doubled line cannot go unnoticed.
    std::vector<int> nextItem (threads, 0);
    for (const auto& line : lines)
    {
        // Drops the nine characters of "HH:MM:SS ". Two lines mixed together would then give a
        // token count other than five or a wrong first or last word.
        const auto text = line.substring (9);
        auto tokens = juce::StringArray::fromTokens (text, " ", "");
        ASSERT_EQ (tokens.size(), 5) << line;
        ASSERT_EQ (tokens[0], "writer");
        ASSERT_EQ (tokens[4], "end");
        const int t = tokens[1].getIntValue();
        EXPECT_EQ (tokens[3].getIntValue(), nextItem[(size_t) t]++) << "lines of one writer stay in order";
    }
    ring.clear();
}

TEST (ProcessorDiagnostics, FormatTransportLog)
{
    // The code is a set of bits: 1 is PLAY, 2 is REC and 4 turns "rt" into "OFF", so 7 = 4 + 2 + 1
    // reads "OFF/REC/PLAY". 255 is not read as bits but means that nothing was seen yet.
    const std::pair<int, const char*> cases[] = {
        { 255, "(not seen)" }, { 0, "rt/-/-" }, { 1, "rt/-/PLAY" }, { 3, "rt/REC/PLAY" },
        { 4, "OFF/-/-" }, { 5, "OFF/-/PLAY" }, { 7, "OFF/REC/PLAY" }, { 2, "rt/REC/-" },
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ (MasteringChainProcessor::formatTransportLog ((uint8_t) code), text) << code;
}

TEST (ProcessorDiagnostics, EditorStagesRecordedOnceEach)
{
    MasteringChainProcessor p;
    // The clock has to be in place before createEditor, which takes the start of the timeline from
    // it.
    ManualClock::nowMs = 500.0;
    p.clockMs = &ManualClock::read;

    p.markEditorStage (3); // before any editor: ignored
    EXPECT_EQ (p.editorStageMs[3], -1.0);
    EXPECT_EQ (p.lastEditorStage, -1);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_EQ (p.editorOpenStartMs, 500.0);
        // Stage times count from editorOpenStartMs. Stages 0 and 1 are both reached inside
        // createEditor while the clock stands at 500, hence 0.
        EXPECT_EQ (p.editorStageMs[0], 0.0);
        EXPECT_EQ (p.editorStageMs[1], 0.0);
        EXPECT_EQ (p.editorBuildCount.load(), 1);
        EXPECT_EQ (p.lastBusyOp.load(), 5);

        ManualClock::nowMs = 520.0;
        p.markEditorStage (3);
        ManualClock::nowMs = 540.0;
        p.markEditorStage (3);
        // 520 - 500 = 20. Had the second mark at 540 been taken, this would read 40.
        EXPECT_EQ (p.editorStageMs[3], 20.0) << "only the first time counts";
        EXPECT_EQ (p.lastEditorStage, 3);

        ManualClock::nowMs = 560.0;
        p.markEditorStage (1);
        EXPECT_EQ (p.lastEditorStage, 3) << "a lower stage does not lower the last stage";
        EXPECT_EQ (p.editorStageMs[1], 0.0);

        // A second createEditor resets the timeline and restarts nothing else.
        ManualClock::nowMs = 900.0;
        // The first editor is still open here, so the second one has to find and keep the running
        // probe.
        auto* probeBefore = p.mainQueueProbe.get();
        std::unique_ptr<juce::AudioProcessorEditor> second (p.createEditor());
        EXPECT_EQ (p.mainQueueProbe.get(), probeBefore) << "one probe while one exists";
        EXPECT_EQ (p.editorOpenStartMs, 900.0);
        EXPECT_EQ (p.editorStageMs[3], -1.0);
        EXPECT_EQ (p.lastEditorStage, 2) << "the constructor's first layout counts as resized";
        EXPECT_EQ (p.editorBuildCount.load(), 2);
        second.reset(); // stops the probe
        EXPECT_EQ (p.mainQueueProbe, nullptr);
    }
}

TEST (ProcessorDiagnostics, EditorStartsOneProbeAndItsDeletionStopsIt)
{
    MasteringChainProcessor p;
    // The auditions are set to values other than their idle ones, so that closing the editor
    // visibly resets some and leaves the EQ and DE ones alone.
    p.satAuditionFlag = true;
    p.compAuditionFlag = true;
    p.compAuditionMode = 2;
    p.wideAudition.auditionOn = true;
    p.eqAuditionTarget = 3;
    p.deAuditionBand = 2;

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (p.mainQueueProbe, nullptr);
    EXPECT_TRUE (p.mainQueueProbe->isThreadRunning());
    EXPECT_EQ (p.mainQueueProbe->getThreadName(), "KESTAL mq probe");
    EXPECT_EQ (editor->getWidth(), 1320);
    EXPECT_EQ (editor->getHeight(), 832);

    // The box is fetched beforehand because the probe that holds it is gone after the reset, while
    // its alive flag still has to be read.
    auto box = p.mainQueueProbe->box;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    // A bound that only catches a hang: sanitizer builds on a loaded machine take seconds to close the editor.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 10000.0);
    EXPECT_EQ (p.mainQueueProbe, nullptr);
    EXPECT_FALSE (box->alive.load());

    EXPECT_FALSE (p.satAuditionFlag.load());
    EXPECT_FALSE (p.compAuditionFlag.load());
    EXPECT_EQ (p.compAuditionMode.load(), 0);
    EXPECT_FALSE (p.wideAudition.auditionOn.load());
    EXPECT_EQ (p.eqAuditionTarget.load(), 3) << "EQ audition target is left as it is";
    EXPECT_EQ (p.deAuditionBand.load(), 2);

    // Tasks still queued find the box dead and touch nothing.
    const int count = p.mainQueueProbeCount.load();
    kestal::test::pumpMessages (50);
    EXPECT_EQ (p.mainQueueProbeCount.load(), count);
}

TEST (ProcessorDiagnostics, StallRingWrapsAfterEightStalls)
{
    MasteringChainProcessor p;
    p.clockMs = &ManualClock::read;
    auto box = probeBoxFor (p);
    MainQueueProbe probe ("KESTAL mq probe", box, &p);

    // Nothing busy, nothing ever was: lastBusyOp 0 and sinceBusyMs -1.
    ManualClock::nowMs = 10000.0;
    // The arguments are the time now and the time since which a task has been waiting. The
    // duration stays -1 while the stall is open and is then counted from the waiting time: 10500 -
    // 7000 = 3500.
    probe.openStall (10000.0, 7000.0);
    EXPECT_EQ (p.stallRing[0].lastBusyOp.load(), 0);
    EXPECT_EQ (p.stallRing[0].sinceBusyMs.load(), -1.0);
    EXPECT_EQ (p.stallRing[0].durationMs.load(), -1.0);
    EXPECT_EQ (p.stallRing[0].busyFlags.load(), 0);
    EXPECT_EQ (p.stallRing[0].dispatchDepth.load(), 0);
    EXPECT_EQ (p.stallRing[0].eventType.load(), -1);
    probe.closeStall (10500.0);
    EXPECT_DOUBLE_EQ (p.stallRing[0].durationMs.load(), 3500.0);

    // Stalls two to nine. k = 1 to 7 fill positions 1 to 7 and k = 8 wraps to position 0. Each
    // lasts 2000 + k + 100 ms, so the duration tells which stall a position holds.
    for (int k = 1; k < 9; ++k)
    {
        ManualClock::nowMs = 20000.0 + k * 10000.0;
        // Busy is entered for the ninth stall alone, at the same clock reading as its opening. The
        // flag 0x4 and the 0 ms at position 0 therefore cannot be left from the first stall.
        if (k == 8)
            p.enterBusy (MasteringChainProcessor::busyStateSave);
        probe.openStall (ManualClock::nowMs, ManualClock::nowMs - 2000.0 - k);
        probe.closeStall (ManualClock::nowMs + 100.0);
    }
    EXPECT_EQ (p.stallCount.load(), 9);
    EXPECT_DOUBLE_EQ (p.stallRing[0].durationMs.load(), 2108.0) << "position 0 holds the ninth stall";
    EXPECT_EQ (p.stallRing[0].busyFlags.load(), 0x4);
    EXPECT_EQ (p.stallRing[0].sinceBusyMs.load(), 0.0);
    EXPECT_DOUBLE_EQ (p.stallRing[1].durationMs.load(), 2101.0);
    p.leaveBusy (MasteringChainProcessor::busyStateSave);
}

TEST (ProcessorDiagnostics, ProbeCycleOpensAndClosesStalls)
{
    MasteringChainProcessor p;
    p.clockMs = &ManualClock::read;
    auto box = probeBoxFor (p);
    MainQueueProbe probe ("KESTAL mq probe", box, &p);

    // The cycles are called directly with chosen times. Messages are not pumped in between, so the
    // first task stays pending and its age grows from 1000.
    probe.runCycle (1000.0); // marks a task pending since 1000
    EXPECT_EQ (box->pendingSinceMs.load(), 1000.0);
    probe.runCycle (2500.0);
    EXPECT_EQ (p.stallCount.load(), 0) << "1500 ms is not a stall";
    probe.runCycle (3000.0);
    // 3000 - 1000 = 2000 ms opens the stall, where 1500 ms did not.
    EXPECT_EQ (p.stallCount.load(), 1);
    EXPECT_TRUE (probe.stallOpen);
    probe.runCycle (3500.0);
    EXPECT_EQ (p.stallCount.load(), 1) << "an open stall is counted once";

    ManualClock::nowMs = 3600.0;
    // The four cycles so far have each queued a task, and all four must run. The oldest gives the
    // worst lag: 3600 - 1000 = 2600.
    ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return p.mainQueueProbeCount.load() == 4; }, 2000));
    EXPECT_EQ (box->pendingSinceMs.load(), 0.0);
    EXPECT_DOUBLE_EQ (p.mainQueueWorstLagMs.load(), 2600.0);
    // Nothing is pending any more, so this cycle closes the stall at its own time: 4000 - 1000 =
    // 3000 ms, not the 2600 ms at which the task ran.
    probe.runCycle (4000.0);
    EXPECT_FALSE (probe.stallOpen);
    EXPECT_DOUBLE_EQ (p.stallRing[0].durationMs.load(), 3000.0);
    // The last cycle queued one more task. The box is marked dead and the queue is drained while p
    // still exists.
    box->alive = false;
    kestal::test::pumpMessages (20);
}

// Real time: the message thread is blocked for 3.2 s during a state load.
TEST (ProcessorDiagnostics, BlockedMessageThreadRecordsOneStall)
{
    MasteringChainProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    // One delivered task proves that the probe is running before the thread is blocked.
    ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return p.mainQueueProbeCount.load() >= 1; }, 3000));

    p.enterBusy (MasteringChainProcessor::busyStateLoad);
    juce::Thread::sleep (3200);
    p.leaveBusy (MasteringChainProcessor::busyStateLoad);

    // The stall is counted when it opens, but its duration turns positive only on closing, so both
    // are waited for.
    ASSERT_TRUE (kestal::test::pumpMessagesUntil ([&] { return p.stallCount.load() == 1 && p.stallRing[0].durationMs.load() > 0.0; }, 15000));
    EXPECT_EQ (p.stallCount.load(), 1);
    EXPECT_GE (p.stallRing[0].durationMs.load(), 2500.0);
    EXPECT_LE (p.stallRing[0].durationMs.load(), 4000.0);
    // Busy was left before the message thread could run tasks again, so the flag must have been
    // recorded when the stall opened.
    EXPECT_EQ (p.stallRing[0].busyFlags.load(), 0x8);
    EXPECT_GE (p.mainQueueWorstLagMs.load(), 2500.0);
    editor.reset();
}
