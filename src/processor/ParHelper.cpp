/*
 * Hands one job at a time from the audio thread to a helper thread, with the caller as fallback
 * when the helper is slow. The client's submit fills in the job fields, moves jobState to posted
 * and wakes the helper. Helper and caller then compete for the job by a compare-exchange out of
 * posted, so just one of them gets it. The client's wait either takes the job back and runs it or
 * waits for done, then returns the state to idle for the next block. A job is accepted only after
 * start has launched the thread and run has set ready, and wait may follow only a submit that
 * returned true.
 */
#include "processor/ParHelper.h"

#include "platform/RealtimeThread.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int32_t stateValue (kestal::ParHelperJobState s) noexcept { return static_cast<int32_t> (s); }

constexpr int32_t idleState = stateValue (kestal::ParHelperJobState::idle);
constexpr int32_t postedState = stateValue (kestal::ParHelperJobState::posted);
constexpr int32_t doneState = stateValue (kestal::ParHelperJobState::done);
constexpr int32_t stolenState = stateValue (kestal::ParHelperJobState::stolen);
constexpr int32_t runningState = stateValue (kestal::ParHelperJobState::running);

// Unclaimed looks before the caller takes a posted job back, and looks before it starts yielding
// while the helper runs the job.
constexpr int stealAfterLooks = 999;
// The count carries over from the posted phase, so looks spent before the helper's claim bring the
// first yield forward.
constexpr int yieldAfterLooks = 3998;

double systemClock() { return kestal::platform::monotonicMs(); }

bool systemPolicy (double periodMs, double computationMs, double constraintMs)
{
    return kestal::platform::requestRealtimePolicy ({ periodMs, computationMs, constraintMs });
}
} // namespace

int parHelperEnvInt (const char* variable, int fallback) noexcept
{
    const char* value = std::getenv (variable);
    if (value == nullptr)
        return fallback;
    // Base 10 and no error check: "12ms" gives 12, while "on" gives 0, the same as an explicit
    // zero.
    return static_cast<int> (std::strtol (value, nullptr, 10));
}

namespace kestal
{
ParHelper::ParHelper()
    : juce::Thread ("KESTAL eq helper"),
      clock (&systemClock),
      policyRequest (&systemPolicy)
{
}

ParHelper::~ParHelper()
{
    // The thread has to end here, because run still uses the mutex, the condition and the job
    // fields that are destroyed next.
    if (isThreadRunning())
        stop();
}

void ParHelper::setClock (Clock newClock) noexcept
{
    jassert (! isThreadRunning());
    // Null brings back the system clock, so now() can call the pointer without a check.
    clock = newClock != nullptr ? newClock : &systemClock;
}

void ParHelper::setPolicyRequest (PolicyRequest newRequest) noexcept
{
    jassert (! isThreadRunning());
    policyRequest = newRequest != nullptr ? newRequest : &systemPolicy;
}

void ParHelper::setClaimHook (ClaimHook hook, void* context) noexcept
{
    jassert (! isThreadRunning());
    claimHook = hook;
    claimHookContext = context;
}

void ParHelper::start (int blockSize, double sampleRate)
{
    // 512 samples at 48000 Hz give 10.67 ms; a zero or negative size or rate falls back to 5 ms.
    // The value is read once, when run begins.
    blockPeriodMs.store (blockSize > 0 && sampleRate > 0.0 ? blockSize * 1000.0 / sampleRate : 5.0);

    const int steal = parHelperEnvInt ("KESTAL_EQPAR_STEALTEST", -1);
    // Only a variable that is present changes the flag; without it, a value set by other means
    // stays.
    if (std::getenv ("KESTAL_EQPAR_STEALTEST") != nullptr)
        stealTest.store (steal != 0);

    if (isThreadRunning())
        return;

    // An earlier run leaves ready true. Cleared before the launch, it keeps submit from posting to
    // a thread that has not finished its set-up.
    ready.store (false);

    // A job still marked as claimed while no helper runs can never finish: release it. A posted or done
    // job still belongs to the audio thread's wait, which takes it back or finishes it.
    int32_t abandoned = runningState;
    jobState.compare_exchange_strong (abandoned, idleState);

    startThread (juce::Thread::Priority::highest);
}

void ParHelper::raiseWakeFlag()
{
    // Setting the flag under the mutex keeps it from falling between the helper's test of the flag
    // and its sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock (wakeMutex);
    wakeFlag.store (true);
    wakeCondition.notify_all();
}

int ParHelper::formatForceKilledLine (char* buffer, size_t size, int stateBefore, int stateNow,
                                      bool wasReady, int stolen)
{
    return std::snprintf (buffer, size, "[parhelper] stop: FORCE-KILLED  state before=%d now=%d ready=%d stolen=%d\n",
                          stateBefore, stateNow, wasReady ? 1 : 0, stolen);
}

bool ParHelper::stop()
{
    if (! isThreadRunning())
        return true;

    const int32_t stateBefore = jobState.load();
    // The exit request goes before the wake-up: a helper woken first could use up the flag, see no
    // request and go back to sleep.
    signalThreadShouldExit();
    raiseWakeFlag();

    if (waitForThreadToExit (stopWaitMs))
        return true;

    char line[160];
    // States are printed as numbers: before=1 now=4 means that the helper claimed a posted job
    // during the first wait.
    formatForceKilledLine (line, sizeof (line), stateBefore, jobState.load(), ready.load(), stolenCount.load());
    std::fputs (line, stderr);
    std::fflush (stderr);
    lateStops.fetch_add (1);

    // A starved helper (a loaded machine) or a long job: it sees the exit request at its next wake-up
    // or when the job returns. Cancelling it instead would unwind it through the condition wait and
    // abort the host.
    waitForThreadToExit (-1);
    return false;
}

void ParHelper::run()
{
    const double periodMs = blockPeriodMs.load();
    // For a 10 ms block this asks for 2 ms of computation within a 5 ms constraint. A refusal is
    // only recorded for the statistics line; the helper works on without the policy.
    policyOk.store (policyRequest (periodMs, 0.2 * periodMs, 0.5 * periodMs));
    platform::disableDenormals();
    // Comes last, and pairs with the acquire load in submit: whoever sees ready also sees the
    // set-up above as complete.
    ready.store (true, std::memory_order_release);

    while (! threadShouldExit())
    {
        {
            std::unique_lock<std::mutex> lock (wakeMutex);
            // The flag is tested before sleeping, so a post that arrived while the last job was
            // still running is not missed, and a spurious wake-up does not get through.
            wakeCondition.wait (lock, [this] { return wakeFlag.load(); });
            wakeFlag.store (false);
        }

        if (threadShouldExit())
            break;

        if (claimHook != nullptr)
            claimHook (claimHookContext);

        int32_t expected = postedState;
        // Competes with the caller's change from posted to stolen. The acquire side makes the job
        // fields written before the post visible here.
        if (! jobState.compare_exchange_strong (expected, runningState, std::memory_order_acq_rel))
            continue; // nothing posted, or the audio thread took it back

        const double claimMs = clock();
        wakeLatencyMs = claimMs - postTimeMs;
        const Callback job = callback;
        void* const jobData = userData;
        job (jobData);
        helperWorkMs = clock() - claimMs;
        // The release makes the job's results and both timings visible to wait, which loads the
        // state with acquire.
        jobState.store (doneState, std::memory_order_release);
    }
}
} // namespace kestal

//==============================================================================
void ParHelperClient::prepare (kestal::ParHelper* newHelper, bool shouldBeEnabled) noexcept
{
    helper = newHelper;
    enabled.store (shouldBeEnabled, std::memory_order_relaxed);
    clearStatistics();
}

void ParHelperClient::clearStatistics() noexcept
{
    splitCount = 0;
    serialCount = 0;
    stolenJobs = 0;
    ownWork = {};
    helperWork = {};
    waitTime = {};
    wakeLatency = {};
}

void ParHelperClient::countBlock() noexcept
{
    // Serial blocks count too, so a report falls due after 2000 blocks even if none was split.
    if (splitCount + serialCount >= reportInterval)
        logStats();
}

bool ParHelperClient::submit (kestal::ParHelper::Callback jobCallback, void* jobUserData) noexcept
{
    if (! enabled.load (std::memory_order_relaxed) || helper == nullptr || ! helper->isThreadRunning()
        || ! helper->ready.load (std::memory_order_acquire))
    {
        ++serialCount;
        countBlock();
        return false;
    }

    helper->callback = jobCallback;
    helper->userData = jobUserData;
    helper->postTimeMs = helper->now();
    // Posted must come after the job fields, which the helper reads once it has claimed, and
    // before the wake flag, or the helper could wake, find nothing and sleep again.
    helper->jobState.store (postedState, std::memory_order_release);

    std::lock_guard<std::mutex> lock (helper->wakeMutex);
    helper->wakeFlag.store (true);
    helper->wakeCondition.notify_all();
    return true;
}

void ParHelperClient::wait (double ownWorkMs) noexcept
{
    // No null check: the submit that returned true has already established that there is a helper.
    auto& h = *helper;
    const double t0 = h.now();
    h.stolenFlag = false;
    const bool stealAtOnce = h.stealTest.load (std::memory_order_relaxed);
    int spins = 0;

    for (;;)
    {
        const int32_t state = h.jobState.load (std::memory_order_acquire);

        if (state == postedState)
        {
            // The count passes 999 after 1000 pauses, and the next look tries to take the job
            // back. In steal-test mode the first look that finds it posted does so.
            if (stealAtOnce || spins > stealAfterLooks)
            {
                int32_t expected = postedState;
                if (h.jobState.compare_exchange_strong (expected, stolenState, std::memory_order_acq_rel))
                {
                    h.callback (h.userData);
                    h.stolenFlag = true;
                    h.stolenCount.fetch_add (1, std::memory_order_relaxed);
                    break;
                }
                // The helper claimed the job between the load and the exchange, so the state is
                // read afresh.
                continue;
            }

            ++spins;
            kestal::platform::spinPause();
        }
        else if (state == doneState)
        {
            break;
        }
        else if (state == runningState)
        {
            if (spins <= yieldAfterLooks)
                kestal::platform::spinPause();
            else
                kestal::platform::yieldProcessor();
            ++spins;
        }
        else
        {
            // Released after the helper was killed: nothing left to wait for.
            break;
        }
    }

    h.lastWaitMs = h.now() - t0;
    h.jobState.store (idleState, std::memory_order_release);

    ++splitCount;
    if (h.stolenFlag)
        ++stolenJobs;
    ownWork.add (ownWorkMs);
    helperWork.add (h.helperWorkMs);
    waitTime.add (h.lastWaitMs);
    wakeLatency.add (h.wakeLatencyMs);

    countBlock();
}

int ParHelperClient::formatStats (char* buffer, size_t size) const noexcept
{
    // Timings are added only in wait, so averages divide by split blocks alone; 1 stands in when
    // there were none, to avoid dividing by zero.
    const double div = static_cast<double> (splitCount > 1 ? splitCount : 1);
    const bool prioOk = helper != nullptr && helper->policyOk.load();

    return std::snprintf (buffer, size,
                          "eqpar[%s]: blocks %d split %d serial %d stolen %d"
                          " | ch0 avg %.3f max %.2f | helper work avg %.3f max %.2f"
                          " | wait avg %.3f max %.2f | wake avg %.3f max %.2f | prio %s mmcss - (ms)",
                          name, splitCount + serialCount, splitCount, serialCount, stolenJobs,
                          ownWork.sum / div, ownWork.max, helperWork.sum / div, helperWork.max,
                          waitTime.sum / div, waitTime.max, wakeLatency.sum / div, wakeLatency.max,
                          prioOk ? "ok" : "NG");
}

void ParHelperClient::logStats() noexcept
{
    if (parHelperEnvInt ("KESTAL_EQPAR_LOG", 0) != 0)
    {
        char line[512];
        formatStats (line, sizeof (line));
        std::fprintf (stderr, "%s\n", line);
        std::fflush (stderr);
    }

    // Runs whether or not the line was printed; otherwise countBlock would call for a report on
    // every later block.
    clearStatistics();
}
