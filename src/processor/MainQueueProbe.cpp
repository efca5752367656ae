/*
 * Measures how promptly the message thread answers, by timing small tasks posted to it from a
 * thread of its own. A post time in the shared box marks the oldest unanswered task, and 0 there
 * means the last timed one was answered. Each cycle first judges that mark, opening or closing a
 * stall record in the processor's ring, then posts another task, which publishes its lag and
 * clears the mark.
 */
#include "processor/MainQueueProbe.h"

#include "diagnostics/EventDispatch.h"
#include "processor/MasteringChainProcessor.h"

#include <juce_events/juce_events.h>

MainQueueProbe::MainQueueProbe (const juce::String& threadName, std::shared_ptr<Box> b, MasteringChainProcessor* owner)
    : juce::Thread (threadName), box (std::move (b)), processor (owner)
{
}

MainQueueProbe::~MainQueueProbe()
{
    box.reset();
}

void MainQueueProbe::shutDown()
{
    // Cleared before the thread is stopped, so a task that starts later returns before it touches
    // the processor or its counters.
    if (box != nullptr)
        box->alive.store (false);
    stopThread (1000);
}

void MainQueueProbe::run()
{
    while (! threadShouldExit())
    {
        runCycle (processor->clockMs());
        wait (cycleMs);
    }
}

void MainQueueProbe::runCycle (double now)
{
    auto cycleBox = box;
    if (cycleBox == nullptr)
        return;

    const double p = cycleBox->pendingSinceMs.load (std::memory_order_relaxed);

    if (p > 0.0)
    {
        // A task posted at 10000 and still unanswered at 12000 opens the stall; stallOpen keeps
        // later cycles from recording the same wait again.
        if (! stallOpen && now - p >= stallThresholdMs)
            openStall (now, p);
    }
    else
    {
        if (stallOpen)
            closeStall (now);
        else
            cycleBox->pendingSinceMs.store (now, std::memory_order_relaxed);
    }

    auto* owner = processor;
    juce::MessageManager::callAsync ([cycleBox, postedAt = now, owner]
    {
        if (cycleBox == nullptr || ! cycleBox->alive.load())
            return;

        const double lag = owner->clockMs() - postedAt;
        cycleBox->lastLagMs->store (lag, std::memory_order_relaxed);
        // A plain compare and store is enough, as these tasks run one at a time on the message
        // thread.
        if (lag > cycleBox->worstLagMs->load (std::memory_order_relaxed))
            cycleBox->worstLagMs->store (lag, std::memory_order_relaxed);
        cycleBox->probeCount->fetch_add (1);
        cycleBox->pendingSinceMs.store (0.0, std::memory_order_relaxed);
    });
}

void MainQueueProbe::openStall (double now, double postedAtMs)
{
    auto& p = *processor;
    stallOpen = true;
    stallPostedAtMs = postedAtMs;

    const int k = p.stallCount.fetch_add (1);
    const auto wallMs = juce::Time::currentTimeMillis();
    const auto flags = p.busyFlags.load (std::memory_order_relaxed);
    const auto lastOp = p.lastBusyOp.load (std::memory_order_relaxed);
    const double t2 = p.clockMs();
    // While a section is busy this is its start, otherwise the end of the last one.
    const double stamp = flags != 0 ? p.busySinceMs.load (std::memory_order_relaxed)
                                    : p.lastBusyEndMs.load (std::memory_order_relaxed);

    constexpr auto relaxed = std::memory_order_relaxed;
    // The ring keeps the latest eight stalls; the ninth (k = 8) overwrites slot 0.
    auto& rec = p.stallRing[(size_t) (k % 8)];
    // Dates the record back to the post: detected 2000 ms after it, the start is wallMs - 2000.
    rec.startWallMs.store ((int64_t) ((double) wallMs - (now - postedAtMs)), relaxed);
    rec.durationMs.store (-1.0, relaxed);
    rec.busyFlags.store ((int32_t) flags, relaxed);
    rec.lastBusyOp.store (lastOp, relaxed);
    rec.sinceBusyMs.store (stamp > 0.0 ? t2 - stamp : -1.0, relaxed);
    rec.dispatchDepth.store (eventDispatchDepth.load (relaxed), relaxed);
    rec.eventType.store (lastDispatchedEventType.load (relaxed), relaxed);
    stallIndex = k % 8;
}

void MainQueueProbe::closeStall (double now)
{
    stallOpen = false;
    // The duration runs to the cycle that notices the answer, so posted at 10000, answered at
    // 13200 and noticed at 13500 gives 3500.
    if (stallIndex >= 0 && stallIndex < 8)
        processor->stallRing[(size_t) stallIndex].durationMs.store (now - stallPostedAtMs, std::memory_order_relaxed);
}
