#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kestal
{
// Job hand-off states of the helper.
enum class ParHelperJobState : int32_t
{
    idle = 0,    // nothing posted
    posted = 1,  // posted by the audio thread, not yet claimed
    done = 2,    // run by the helper
    stolen = 3,  // claimed back and run by the audio thread
    running = 4  // claimed by the helper, running there
};

// The real-time worker "KESTAL eq helper": runs channel 1 of a block while the audio thread works on
// channel 0. One job at a time; a job runs exactly once, on the helper or (taken back) on the caller.
class ParHelper : public juce::Thread
{
public:
    using Callback = void (*) (void* userData);
    using Clock = double (*)();
    using PolicyRequest = bool (*) (double periodMs, double computationMs, double constraintMs);
    using ClaimHook = void (*) (void* context);

    static constexpr int stopTimeoutMs = 2000;

    ParHelper();
    ~ParHelper() override;

    // Starts the thread for the given block period (when not running). Message thread.
    void start (int blockSize, double sampleRate);

    // Asks the thread to end and waits up to stopWaitMs (2000 ms); when it did not end in time, writes
    // the FORCE-KILLED line on standard error, counts a late stop and returns false. The thread is not
    // killed: a thread cancelled inside a wait or a job takes the whole process down, and this one
    // ends at its next wake-up, so the stop keeps waiting for it. When stop returns, the thread has
    // ended. Message thread.
    bool stop();

    void run() override;

    double now() const noexcept { return clock(); }
    static int formatForceKilledLine (char* buffer, size_t size, int stateBefore, int stateNow,
                                      bool wasReady, int stolen);

    // Replaceable services; set only while the thread is not running.
    void setClock (Clock newClock) noexcept;
    void setPolicyRequest (PolicyRequest newRequest) noexcept;
    // Called on the helper thread after every wake-up, just before it tries to claim a job.
    void setClaimHook (ClaimHook hook, void* context) noexcept;

    // The stop's first wait (tests shorten it) and the stops that outlasted it.
    int stopWaitMs = stopTimeoutMs;
    std::atomic<int> lateStops { 0 };

    std::atomic<double> blockPeriodMs { 5.0 };
    std::atomic<int32_t> jobState { 0 };
    std::atomic<bool> ready { false };
    std::atomic<bool> policyOk { false };
    std::atomic<bool> stealTest { false };

    // Written by the posting thread before the job state becomes posted.
    Callback callback = nullptr;
    void* userData = nullptr;
    double postTimeMs = 0.0;

    // Of the last job the helper ran; written before the job state becomes done.
    double wakeLatencyMs = 0.0;
    double helperWorkMs = 0.0;

    // Audio thread only.
    double lastWaitMs = 0.0;
    bool stolenFlag = false;
    std::atomic<int32_t> stolenCount { 0 };

    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    std::atomic<bool> wakeFlag { false };

private:
    void raiseWakeFlag();

    Clock clock;
    PolicyRequest policyRequest;
    ClaimHook claimHook = nullptr;
    void* claimHookContext = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ParHelper)
};
} // namespace kestal

// Sum and maximum of one timing figure since the last report.
struct ParHelperTiming
{
    double sum = 0.0;
    double max = 0.0;

    void add (double ms) noexcept
    {
        sum += ms;
        if (ms > max)
            max = ms;
    }
};

// One user's hand-off record for the helper ("eq" for the EQ, "lim" for the SMOOTH limiter). Used
// only on the audio thread once prepared.
class ParHelperClient
{
public:
    static constexpr int reportInterval = 2000;

    explicit ParHelperClient (const char* clientName) noexcept : name (clientName) {}

    // Binds the client to a helper (or none) and clears its statistics.
    void prepare (kestal::ParHelper* newHelper, bool shouldBeEnabled) noexcept;
    void clearStatistics() noexcept;

    // Posts a job to the helper; false (a serial block) when the helper cannot take it, in which case
    // the caller runs both channels itself.
    bool submit (kestal::ParHelper::Callback jobCallback, void* jobUserData) noexcept;

    // After a successful submit and the caller's own share: returns once the job has run completely.
    void wait (double ownWorkMs) noexcept;

    // Writes the statistics line (when KESTAL_EQPAR_LOG is a non-zero integer) and clears the statistics.
    void logStats() noexcept;
    int formatStats (char* buffer, size_t size) const noexcept;

    kestal::ParHelper* helper = nullptr;
    // The helper is in use: set by prepare and by the settings dialog while the audio thread reads it.
    std::atomic<bool> enabled { false };
    const char* name;

    int32_t splitCount = 0;
    int32_t serialCount = 0;
    int32_t stolenJobs = 0;

    ParHelperTiming ownWork;
    ParHelperTiming helperWork;
    ParHelperTiming waitTime;
    ParHelperTiming wakeLatency;

private:
    void countBlock() noexcept;
};

// Integer value of an environment variable the way the helper reads its switches: absent -> fallback,
// otherwise its leading integer (0 when it has none).
int parHelperEnvInt (const char* variable, int fallback) noexcept;
