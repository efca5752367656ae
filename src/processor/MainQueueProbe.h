#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

class MasteringChainProcessor;

// One detected wait of the message thread of 2000 ms or more. Written by the probe thread and read by
// the message thread's diagnostic data, so every field is a relaxed atomic: a reader may see a record
// half updated, never a torn value.
struct MainQueueStall
{
    std::atomic<int64_t> startWallMs { 0 };
    std::atomic<double> durationMs { 0.0 }; // -1 while it lasts
    std::atomic<int32_t> busyFlags { 0 };
    std::atomic<int32_t> lastBusyOp { 0 };
    std::atomic<double> sinceBusyMs { 0.0 };
    std::atomic<int32_t> dispatchDepth { 0 };
    std::atomic<int64_t> eventType { -1 };
};

// Thread "KESTAL mq probe": while an editor is open, posts a small task to the message thread every
// 500 ms and records a stall whenever a posted task waits 2000 ms or more.
class MainQueueProbe : public juce::Thread
{
public:
    static constexpr double stallThresholdMs = 2000.0;
    static constexpr int cycleMs = 500;

    // Shared between the probe and every task it posts, so a task that runs after the probe is gone
    // still finds valid memory.
    struct Box
    {
        std::atomic<bool> alive { true };
        std::atomic<double>* worstLagMs = nullptr;
        std::atomic<double>* lastLagMs = nullptr;
        std::atomic<int>* probeCount = nullptr;
        std::atomic<double> pendingSinceMs { 0.0 };
    };

    MainQueueProbe (const juce::String& threadName, std::shared_ptr<Box> box, MasteringChainProcessor* owner);
    ~MainQueueProbe() override;

    void run() override;

    // One probe cycle at the given time, without waiting (the thread body calls this twice a second).
    void runCycle (double nowMs);

    // Opens a stall whose oldest unanswered task was posted at postedAtMs; closes the open one.
    void openStall (double nowMs, double postedAtMs);
    void closeStall (double nowMs);

    // Clears alive, stops the thread (waiting at most 1000 ms).
    void shutDown();

    std::shared_ptr<Box> box;
    MasteringChainProcessor* processor = nullptr;
    bool stallOpen = false;
    double stallPostedAtMs = 0.0;
    int stallIndex = -1;
};
