// The EQ helper thread: job hand-off, take-back, statistics lines, start and stop.
#include "processor/ParHelper.h"
#include "platform/RealtimeThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using kestal::ParHelper;

constexpr double boundMs = 10000.0; // generous bound for any wait on another thread

// Sets (or removes) an environment variable for one scope.
class EnvGuard
{
public:
    // The name is kept as a pointer, so the string has to outlive the guard; the tests pass
    // literals.
    EnvGuard (const char* variableName, const char* value) : name (variableName)
    {
        // The old value is copied because the pointer from getenv may not survive the setenv that
        // follows.
        if (const char* old = std::getenv (name))
            previous = old;
        // A null value means the variable is to be absent, which differs from being set to an
        // empty text.
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    // Restores the old state, removing the variable if it was absent before. Guards in one scope
    // unwind in reverse order, so nested ones restore correctly.
    ~EnvGuard()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    // Left empty if the variable did not exist.
    std::optional<std::string> previous;
};

// Polls until the predicate holds or the time is up. The predicate is tested before the deadline,
// so a condition that already holds succeeds even with a timeout of 0.
template <typename Predicate>
bool waitUntil (Predicate predicate, double timeoutMs = boundMs)
{
    const double deadline = kestal::platform::monotonicMs() + timeoutMs;
    while (! predicate())
    {
        if (kestal::platform::monotonicMs() > deadline)
            return false;
        // Gives up the time slice, so that the awaited thread can progress even on a machine with
        // few cores.
        std::this_thread::yield();
    }
    return true;
}

// A one-shot gate another thread waits at (bounded).
struct Gate
{
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;

    // The gate stays open for good: threads that arrive later pass at once, so it does not matter
    // whether release or pass comes first.
    void release()
    {
        std::lock_guard<std::mutex> lock (mutex);
        open = true;
        condition.notify_all();
    }
    bool pass (double timeoutMs = boundMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate covers both a spurious wake-up and a release that came before the wait.
        // Returns false if the time ran out with the gate still closed.
        return condition.wait_for (lock, std::chrono::duration<double, std::milli> (timeoutMs), [this] { return open; });
    }
};

// Claim hook with a gate as its context. The result is dropped, so after the bound the helper
// carries on and a failed test can still stop it.
void holdAtGate (void* gate) { static_cast<Gate*> (gate)->pass(); }

// Test clock advanced only by the jobs.
std::atomic<double> fakeNowMs { 0.0 };
// A plain function, because the helper takes its clock as a function pointer; this is why the time
// lives in a global.
double fakeClock() { return fakeNowMs.load(); }

// Stands in for a system that denies real-time scheduling.
bool refusePolicy (double, double, double) { return false; }

// -1 marks a value that has not been asked for yet. Atomic, because the helper thread writes and
// the test thread reads.
std::atomic<double> grantedPeriodMs { -1.0 }, grantedComputationMs { -1.0 }, grantedConstraintMs { -1.0 };
// Grants the request and records its arguments for the test to check.
bool grantPolicy (double period, double computation, double constraint)
{
    grantedPeriodMs = period;
    grantedComputationMs = computation;
    grantedConstraintMs = constraint;
    return true;
}

// The policy function has no context argument, so its gate is passed through this global. It has
// to be set before the helper starts.
Gate* policyGate = nullptr;
// Keeps the helper inside its start-up, before it is ready, until the test opens the gate. Then it
// refuses, and the helper goes on at normal priority.
bool policyHeldAtGate (double, double, double)
{
    policyGate->pass();
    return false;
}

// Jobs that count where and how often they ran.
struct JobBoard
{
    // The size is fixed here because a vector of atomics cannot grow: its elements cannot be
    // moved.
    explicit JobBoard (int jobs) : runs (static_cast<size_t> (jobs)) {}

    std::vector<std::atomic<int>> runs;
    int current = 0; // written before submit, read by whoever runs the job
    // The thread that builds the board counts as the caller, so a board has to be built on the
    // thread that submits and waits.
    std::thread::id callerThread = std::this_thread::get_id();
    std::atomic<int> onHelper { 0 }, onCaller { 0 };
    // How far a job moves the fake clock, by the side that runs it. At 0 the clock stands still.
    double callerAdvanceMs = 0.0, helperAdvanceMs = 0.0;

    std::mutex mutex;
    std::condition_variable finished;

    static void run (void* data)
    {
        auto& board = *static_cast<JobBoard*> (data);
        const bool onCallerThread = std::this_thread::get_id() == board.callerThread;
        // The clock and the side counters change before the run count does, so a thread that sees
        // the run counted also sees its time and its side.
        fakeNowMs = fakeNowMs.load() + (onCallerThread ? board.callerAdvanceMs : board.helperAdvanceMs);
        (onCallerThread ? board.onCaller : board.onHelper).fetch_add (1);

        // Counting under the lock means a waiter cannot check the count, miss this notification
        // and then sleep until its timeout.
        std::lock_guard<std::mutex> lock (board.mutex);
        board.runs[static_cast<size_t> (board.current)].fetch_add (1);
        board.finished.notify_all();
    }

    // Returns once the job has run at least once, or false after the bound. A repeated run is not
    // noticed here; expectEachRanOnce finds it.
    bool waitForRun (int job)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return finished.wait_for (lock, std::chrono::duration<double, std::milli> (boundMs),
                                  [&] { return runs[static_cast<size_t> (job)].load() > 0; });
    }

    // A count of 0 is a lost job and 2 a repeated one. Call it only after the last wait has
    // returned, or a job may still be under way.
    void expectEachRanOnce (int upTo)
    {
        for (int i = 0; i < upTo; ++i)
            EXPECT_EQ (runs[static_cast<size_t> (i)].load(), 1) << "job " << i;
    }
};

// One audio-thread block: submit, own share, wait; or both channels serially.
bool runBlock (ParHelperClient& client, JobBoard& board, int job, double ownMs = 0.0)
{
    // Has to come before submit, because the helper may start the job as soon as it is posted.
    board.current = job;
    // A refused submit means nothing was posted, so the caller has to run the job itself. The
    // return value tells the two paths apart: true for split, false for serial.
    if (! client.submit (&JobBoard::run, &board))
    {
        JobBoard::run (&board);
        return false;
    }
    // Returns once the job is done, by either side, so the board can be reused for the next block.
    // ownMs is the time of the caller's own share and goes into the ch0 figures.
    client.wait (ownMs);
    return true;
}

// start returns before the helper can take jobs, so tests that expect a split have to wait here. A
// failed ASSERT leaves only this function, not the calling test.
void startAndAwaitReady (ParHelper& helper, int blockSize = 512, double rate = 48000.0)
{
    helper.start (blockSize, rate);
    ASSERT_TRUE (waitUntil ([&] { return helper.ready.load(); })) << "helper never became ready";
}

// Formats the current figures without resetting them. The line has no newline; logStats adds it.
std::string statsLine (const ParHelperClient& client)
{
    char line[512];
    client.formatStats (line, sizeof (line));
    return line;
}

// Started again, the helper runs one job of each of three blocks and stops.
void expectStartsAndRunsAgain (ParHelper& helper, ParHelperClient& client)
{
    startAndAwaitReady (helper);
    JobBoard board (3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (runBlock (client, board, i));
    board.expectEachRanOnce (3);
    EXPECT_TRUE (helper.stop());
}
} // namespace

TEST (ParHelper, ConstructedIdleAndNotRunning)
{
    ParHelper helper;
    EXPECT_EQ (helper.getThreadName(), juce::String ("KESTAL eq helper"));
    EXPECT_FALSE (helper.isThreadRunning());
    // State 0 means that no job is posted or running.
    EXPECT_EQ (helper.jobState.load(), 0);
    // The value in use until start works out the real block period.
    EXPECT_DOUBLE_EQ (helper.blockPeriodMs.load(), 5.0);
    EXPECT_FALSE (helper.ready.load());
    EXPECT_FALSE (helper.stealTest.load());
    EXPECT_TRUE (helper.stop()); // never ran: returns at once
}

TEST (ParHelper, SerialCountsAreExactWhenTheHelperCannotTakeJobs)
{
    EnvGuard noLog ("KESTAL_EQPAR_LOG", nullptr);
    // Fewer blocks than one report interval, so the counters are not reset before they are read.
    constexpr int blocks = 137;

    enum class Setup { disabled, noHelper, notStarted, notReady, stopped };
    for (const auto setup : { Setup::disabled, Setup::noHelper, Setup::notStarted, Setup::notReady, Setup::stopped })
    {
        SCOPED_TRACE (static_cast<int> (setup));
        ParHelper helper;
        Gate gate;
        // Points the global at this round's gate before any start, since the helper may ask for
        // its policy as soon as it runs.
        policyGate = &gate;
        helper.setPolicyRequest (&policyHeldAtGate);

        ParHelperClient client ("eq");
        // The disabled case gets a helper that is ready but a switch that is off; the noHelper
        // case gets the switch on but nothing to hand jobs to. Each of the two conditions has to
        // force serial work by itself.
        client.prepare (setup == Setup::noHelper ? nullptr : &helper, setup != Setup::disabled);

        if (setup == Setup::disabled || setup == Setup::stopped)
        {
            // These two cases need a helper that really becomes ready, so the gate is opened
            // before the start.
            gate.release();
            startAndAwaitReady (helper);
        }
        if (setup == Setup::notReady)
            helper.start (512, 48000.0); // held inside the policy request, before it is ready
        if (setup == Setup::stopped)
        {
            ASSERT_TRUE (helper.stop());
        }

        JobBoard board (blocks);
        int split = 0;
        for (int i = 0; i < blocks; ++i)
            split += runBlock (client, board, i) ? 1 : 0;

        EXPECT_EQ (split, 0);
        EXPECT_EQ (client.serialCount, blocks);
        EXPECT_EQ (client.splitCount, 0);
        EXPECT_EQ (board.onHelper.load(), 0);
        board.expectEachRanOnce (blocks);

        // In the notReady case the helper is still held at the gate and could not end before this.
        // The stop has to follow in the same round because the gate is destroyed before the
        // helper.
        gate.release();
        EXPECT_TRUE (helper.stop());
    }
}

TEST (ParHelper, StealTestSplitsExactlyBetweenCallerAndHelper)
{
    // The caller takes back every job still posted; jobs the helper has claimed stay with it. The
    // claim hook holds the helper for the first three jobs, which are therefore all taken back; the
    // next two are claimed by the helper before the caller waits.
    EnvGuard steal ("KESTAL_EQPAR_STEALTEST", "1");
    // logStats prints only with the log switched on.
    EnvGuard log ("KESTAL_EQPAR_LOG", "1");

    ParHelper helper;
    Gate claimGate;
    // With time moved only by the jobs, the statistics come out exactly and can be compared as
    // text.
    helper.setClock (&fakeClock);
    helper.setPolicyRequest (&refusePolicy);
    helper.setClaimHook (&holdAtGate, &claimGate);
    fakeNowMs = 100.0;

    ParHelperClient client ("eq");
    client.prepare (&helper, true);
    startAndAwaitReady (helper);
    ASSERT_TRUE (helper.stealTest.load());

    constexpr int stolenPhase = 3, helperPhase = 2, total = stolenPhase + helperPhase;
    JobBoard board (total);
    // The two sides advance the clock by different amounts, so the figures show which side ran a
    // job.
    board.callerAdvanceMs = 1.5;
    board.helperAdvanceMs = 2.0;

    // The helper wakes for the first job and stays in the claim hook while these three are posted
    // and taken back.
    for (int i = 0; i < stolenPhase; ++i)
    {
        board.current = i;
        ASSERT_TRUE (client.submit (&JobBoard::run, &board));
        client.wait (0.25);
        EXPECT_TRUE (helper.stolenFlag);
        // A job taken back leaves the state idle, so the next submit is accepted although the
        // helper is still held.
        EXPECT_EQ (helper.jobState.load(), 0);
    }

    // The helper leaves the hook with nothing posted, so it must not run any of the jobs already
    // taken back.
    claimGate.release();

    for (int i = stolenPhase; i < total; ++i)
    {
        board.current = i;
        ASSERT_TRUE (client.submit (&JobBoard::run, &board));
        // Without this the caller could reach wait before the helper has claimed the job, and with
        // the steal test on it would take the job back.
        ASSERT_TRUE (board.waitForRun (i)); // the caller's own share outlasts the helper's
        client.wait (0.25);
        EXPECT_FALSE (helper.stolenFlag);
    }

    board.expectEachRanOnce (total);
    EXPECT_EQ (board.onCaller.load(), stolenPhase);
    EXPECT_EQ (board.onHelper.load(), helperPhase);
    EXPECT_EQ (client.splitCount, total);
    EXPECT_EQ (client.stolenJobs, stolenPhase);
    // Each split job ended on exactly one side, so the two counts add up to the total.
    EXPECT_EQ (client.stolenJobs + board.onHelper.load(), client.splitCount);
    EXPECT_EQ (helper.stolenCount.load(), stolenPhase);

    // Taken-back jobs add the helper figures of its last own job (none yet for the first three):
    // helper work (0 + 0 + 0 + 2 + 2) / 5, wait (1.5 * 3 + 0 + 0) / 5, wake latency 0.
    EXPECT_EQ (statsLine (client),
               "eqpar[eq]: blocks 5 split 5 serial 0 stolen 3 | ch0 avg 0.250 max 0.25"
               " | helper work avg 0.800 max 2.00 | wait avg 0.900 max 1.50 | wake avg 0.000 max 0.00"
               " | prio NG mmcss - (ms)");

    const auto expectedLine = statsLine (client) + "\n";
    // The captured text has to be one line and nothing else, hence the comparison of the whole
    // output.
    testing::internal::CaptureStderr();
    client.logStats();
    EXPECT_EQ (testing::internal::GetCapturedStderr(), expectedLine);
    // Logging restarts the client's figures. The helper's own stolenCount was read before this.
    EXPECT_EQ (client.splitCount, 0);
    EXPECT_EQ (client.stolenJobs, 0);

    EXPECT_TRUE (helper.stop());
}

TEST (ParHelper, UnclaimedJobIsTakenBackAfterTheSpinLimit)
{
    // Without the steal test the caller only takes a job back once it has looked 1000 times; with
    // the helper held before its claim, that is every job.
    EnvGuard steal ("KESTAL_EQPAR_STEALTEST", "0");
    ParHelper helper;
    Gate claimGate;
    // The helper stops before its claim, so each posted job stays available to the caller.
    helper.setClaimHook (&holdAtGate, &claimGate);
    ParHelperClient client ("lim");
    client.prepare (&helper, true);
    startAndAwaitReady (helper);
    ASSERT_FALSE (helper.stealTest.load());

    constexpr int jobs = 8;
    JobBoard board (jobs);
    for (int i = 0; i < jobs; ++i)
        EXPECT_TRUE (runBlock (client, board, i));

    // Lets the helper out of the hook, so that the stop below does not have to wait for the gate's
    // own timeout.
    claimGate.release();
    board.expectEachRanOnce (jobs);
    EXPECT_EQ (board.onCaller.load(), jobs);
    EXPECT_EQ (client.stolenJobs, jobs);
    EXPECT_TRUE (helper.stop());
    // The helper came out of the hook after its jobs were gone and left the state idle.
    EXPECT_EQ (helper.jobState.load(), 0);
}

TEST (ParHelper, EveryJobRunsExactlyOnceWhicheverSideRunsIt)
{
    EnvGuard noLog ("KESTAL_EQPAR_LOG", nullptr);
    for (const char* stealTest : { "0", "1" })
    {
        SCOPED_TRACE (stealTest);
        EnvGuard steal ("KESTAL_EQPAR_STEALTEST", stealTest);
        ParHelper helper;
        ParHelperClient client ("eq");
        client.prepare (&helper, true);
        startAndAwaitReady (helper);

        constexpr int jobs = 2500; // crosses one report, which restarts the statistics
        JobBoard board (jobs);
        int split = 0;
        for (int i = 0; i < jobs; ++i)
            split += runBlock (client, board, i) ? 1 : 0;

        // The helper was ready throughout, so no submit may be refused.
        EXPECT_EQ (split, jobs);
        board.expectEachRanOnce (jobs);
        EXPECT_EQ (board.onCaller.load() + board.onHelper.load(), jobs);
        // The helper's count runs over all jobs, while the client's stolenJobs restarts with the
        // report and would miss the first 2000.
        EXPECT_EQ (helper.stolenCount.load(), board.onCaller.load());
        // 2500 - 2000 = 500: the report restarts the figures even when the log is off.
        EXPECT_EQ (client.splitCount, jobs - ParHelperClient::reportInterval);
        EXPECT_EQ (client.serialCount, 0);
        EXPECT_TRUE (helper.stop());
    }
}

TEST (ParHelper, StatisticsLineEvery2000BlocksOnlyWhenLogIsNonZero)
{
    // With no split blocks all averages print as zero, so an empty count must not turn into a
    // division by zero.
    const std::string expectedLine =
        "eqpar[lim]: blocks 2000 split 0 serial 2000 stolen 0 | ch0 avg 0.000 max 0.00"
        " | helper work avg 0.000 max 0.00 | wait avg 0.000 max 0.00 | wake avg 0.000 max 0.00"
        " | prio NG mmcss - (ms)\n";

    struct Case { const char* log; bool prints; };
    // The text is read as a number: 7 and -1 are non-zero and print, while "yes" has no digits,
    // counts as 0 and stays silent.
    for (const auto& c : { Case { nullptr, false }, Case { "0", false }, Case { "1", true },
                           Case { "7", true }, Case { "yes", false }, Case { "-1", true } })
    {
        SCOPED_TRACE (c.log != nullptr ? c.log : "(absent)");
        EnvGuard log ("KESTAL_EQPAR_LOG", c.log);
        ParHelper helper; // setting OFF: never started
        ParHelperClient client ("lim");
        client.prepare (&helper, false);
        JobBoard board (2 * ParHelperClient::reportInterval);

        testing::internal::CaptureStderr();
        // One block short of the interval, to show that the line does not come early. The next
        // block completes it.
        for (int i = 0; i < ParHelperClient::reportInterval - 1; ++i)
            runBlock (client, board, i);
        const auto beforeReport = testing::internal::GetCapturedStderr();
        EXPECT_EQ (beforeReport, "");
        EXPECT_EQ (client.serialCount, ParHelperClient::reportInterval - 1);

        testing::internal::CaptureStderr();
        runBlock (client, board, ParHelperClient::reportInterval - 1);
        const auto report = testing::internal::GetCapturedStderr();
        EXPECT_EQ (report, c.prints ? expectedLine : std::string());
        EXPECT_EQ (client.serialCount, 0); // restarted either way
        EXPECT_EQ (client.splitCount, 0);
    }
}

TEST (ParHelper, PolicyAskedForTheBlockPeriodAndReported)
{
    // Asked with period, 20 % computation and 50 % constraint of the block period.
    struct Case { int block; double rate; double periodMs; };
    // 480 / 48000 is 10 ms and 64 / 32000 is 2 ms. A block size or rate of 0 gives no usable
    // period, so the default of 5 ms stands.
    for (const auto& c : { Case { 480, 48000.0, 10.0 }, Case { 64, 32000.0, 2.0 }, Case { 0, 48000.0, 5.0 },
                           Case { 256, 0.0, 5.0 } })
    {
        ParHelper helper;
        helper.setPolicyRequest (&grantPolicy);
        ParHelperClient client ("eq");
        client.prepare (&helper, true);
        startAndAwaitReady (helper, c.block, c.rate);
        EXPECT_DOUBLE_EQ (helper.blockPeriodMs.load(), c.periodMs);
        // Written on the helper thread before it reports ready, so it can be read after the wait
        // above. The values from the previous case are still there if the request is not made.
        EXPECT_DOUBLE_EQ (grantedPeriodMs.load(), c.periodMs);
        // For a period of 10 ms this is 2 ms of computation within a constraint of 5 ms.
        EXPECT_DOUBLE_EQ (grantedComputationMs.load(), 0.2 * c.periodMs);
        EXPECT_DOUBLE_EQ (grantedConstraintMs.load(), 0.5 * c.periodMs);
        EXPECT_TRUE (helper.policyOk.load());
        EXPECT_NE (statsLine (client).find ("| prio ok mmcss - (ms)"), std::string::npos);
        EXPECT_TRUE (helper.stop());
    }

    ParHelper refused;
    refused.setPolicyRequest (&refusePolicy);
    ParHelperClient client ("eq");
    client.prepare (&refused, true);
    startAndAwaitReady (refused);
    EXPECT_FALSE (refused.policyOk.load());
    EXPECT_NE (statsLine (client).find ("| prio NG mmcss - (ms)"), std::string::npos);
    JobBoard board (1);
    EXPECT_TRUE (runBlock (client, board, 0)); // still works at normal priority
    board.expectEachRanOnce (1);
    EXPECT_TRUE (refused.stop());
}

TEST (ParHelper, SystemPolicyWorksGrantedOrRefused)
{
    // Whatever this machine allows, the helper runs jobs and reports what it got.
    ParHelper helper;
    ParHelperClient client ("eq");
    client.prepare (&helper, true);
    startAndAwaitReady (helper);
    const bool granted = helper.policyOk.load();
    // The outcome depends on the machine, so it is printed rather than asserted. The assertions
    // only require the report to agree with it.
    std::cout << "[          ] real-time policy " << (granted ? "granted" : "refused") << std::endl;
    EXPECT_NE (statsLine (client).find (granted ? "prio ok" : "prio NG"), std::string::npos);

    JobBoard board (50);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE (runBlock (client, board, i));
    board.expectEachRanOnce (50);
    EXPECT_TRUE (helper.stop());
}

TEST (ParHelper, StealTestFollowsTheEnvironmentAtEveryStart)
{
    struct Case { const char* value; bool before; bool expected; };
    // An absent variable leaves the flag as it was. A present one decides it: non-zero numbers
    // switch it on, while 0 and text without digits switch it off.
    for (const auto& c : { Case { nullptr, false, false }, Case { nullptr, true, true }, Case { "1", false, true },
                           Case { "2", false, true }, Case { "0", true, false }, Case { "off", true, false } })
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(absent)");
        EnvGuard steal ("KESTAL_EQPAR_STEALTEST", c.value);
        ParHelper helper;
        // Preset to the opposite of the expected value where the variable is present, so the start
        // has to change it.
        helper.stealTest = c.before;
        helper.start (256, 48000.0);
        // Read without waiting for readiness: start itself has to set the flag before it returns.
        EXPECT_EQ (helper.stealTest.load(), c.expected);
        EXPECT_TRUE (helper.stop());
    }
}

TEST (ParHelper, StopDuringAJobLetsTheJobFinishAndEndsInTime)
{
    EnvGuard steal ("KESTAL_EQPAR_STEALTEST", "0");
    ParHelper helper;
    ParHelperClient client ("eq");
    client.prepare (&helper, true);
    startAndAwaitReady (helper);

    // The job runs until the stop request reaches the helper thread.
    struct LongJob
    {
        ParHelper* helper;
        Gate entered;
        std::atomic<int> runs { 0 };
        std::atomic<bool> sawExitRequest { false };
        static void run (void* data)
        {
            auto& job = *static_cast<LongJob*> (data);
            // Tells the test that the helper has claimed the job. A stop requested earlier could
            // end the helper before it took the job at all.
            job.entered.release();
            const double deadline = kestal::platform::monotonicMs() + boundMs;
            // The wait is the helper's own thread wait, which a stop request can wake before the
            // 50 ms are over. The deadline ends the job even if no request arrives.
            while (! job.helper->threadShouldExit() && kestal::platform::monotonicMs() < deadline)
                job.helper->wait (50);
            job.sawExitRequest = job.helper->threadShouldExit();
            job.runs.fetch_add (1);
        }
    } job;
    job.helper = &helper;

    ASSERT_TRUE (client.submit (&LongJob::run, &job));
    ASSERT_TRUE (job.entered.pass()); // claimed and running on the helper

    testing::internal::CaptureStderr();
    // -1 stands for a stop that has not returned.
    std::atomic<int> stopResult { -1 };
    // The stop runs on a second thread because this one has to stay in client.wait, as an audio
    // thread would while the message thread shuts the helper down.
    std::thread messageThread ([&] { stopResult = helper.stop() ? 1 : 0; });
    client.wait (0.0);
    messageThread.join();
    const auto err = testing::internal::GetCapturedStderr();

    EXPECT_EQ (job.runs.load(), 1);
    EXPECT_TRUE (job.sawExitRequest.load());
    EXPECT_EQ (stopResult.load(), 1);
    // The job ends soon after the request, within the normal stop wait, so no late stop may be
    // reported.
    EXPECT_EQ (err.find ("FORCE-KILLED"), std::string::npos);
    EXPECT_FALSE (helper.isThreadRunning());
    EXPECT_EQ (client.stolenJobs, 0);
    EXPECT_EQ (helper.jobState.load(), 0);

    // And it starts again.
    expectStartsAndRunsAgain (helper, client);
}

// A stop that outlasts its wait (a starved helper on a loaded machine, or a long job) reports the
// FORCE-KILLED line but does not cancel the thread: cancelling it inside its wait or job aborts the
// process. The stop returns once the helper has ended, with the job run exactly once.
TEST (ParHelper, StopThatOutlastsItsWaitReportsAndWaitsForTheHelperToEnd)
{
    EnvGuard steal ("KESTAL_EQPAR_STEALTEST", "0");
    ParHelper helper;
    // One millisecond, so that the first wait runs out while the job is held.
    helper.stopWaitMs = 1;
    ParHelperClient client ("eq");
    client.prepare (&helper, true);
    startAndAwaitReady (helper);

    struct HeldJob
    {
        // The first gate reports that the job is running; the second keeps it running until the
        // test has seen the late stop.
        Gate entered, finish;
        std::atomic<int> runs { 0 };
        static void run (void* data)
        {
            auto& job = *static_cast<HeldJob*> (data);
            job.entered.release();
            job.finish.pass();
            job.runs.fetch_add (1);
        }
    } job;

    ASSERT_TRUE (client.submit (&HeldJob::run, &job));
    ASSERT_TRUE (job.entered.pass());

    testing::internal::CaptureStderr();
    std::atomic<int> stopResult { -1 };
    std::atomic<bool> threadEndedAtReturn { false };
    std::atomic<int> runsAtReturn { -1 };
    std::thread messageThread ([&] {
        // The results are taken on the stopping thread as soon as stop returns. Read after the
        // join they would not show whether the helper had ended by then.
        const bool ended = helper.stop();
        runsAtReturn = job.runs.load();
        threadEndedAtReturn = ! helper.isThreadRunning();
        // Stored last, so once it is no longer -1 the other two values are valid.
        stopResult = ended ? 1 : 0;
    });
    // The first wait runs out while the job is held; only then is the job let go.
    ASSERT_TRUE (waitUntil ([&] { return helper.lateStops.load() == 1; }));
    EXPECT_EQ (stopResult.load(), -1) << "the stop returned while the helper still ran";
    // Has to come before client.wait, which would otherwise wait for a job that is itself waiting
    // for this gate.
    job.finish.release();
    client.wait (0.0);
    messageThread.join();
    const auto err = testing::internal::GetCapturedStderr();

    // The stop returns false for having run over its time, although the thread has ended by then.
    EXPECT_EQ (stopResult.load(), 0);
    EXPECT_TRUE (threadEndedAtReturn.load());
    EXPECT_EQ (runsAtReturn.load(), 1);
    EXPECT_EQ (job.runs.load(), 1);
    // The job was still on the helper when the stop began, and the line shows that state as 4.
    EXPECT_NE (err.find ("[parhelper] stop: FORCE-KILLED  state before=4"), std::string::npos) << err;
    EXPECT_EQ (client.stolenJobs, 0);

    // The helper starts again and runs jobs as before.
    helper.stopWaitMs = ParHelper::stopTimeoutMs;
    expectStartsAndRunsAgain (helper, client);
}

TEST (ParHelper, StopAndStartWhileBlocksRunNeverLosesOrRepeatsAJob)
{
    EnvGuard noLog ("KESTAL_EQPAR_LOG", nullptr);
    ParHelper helper;
    ParHelperClient client ("eq");
    client.prepare (&helper, true);
    // Readiness is not awaited: blocks may begin serially and change to split at any point, which
    // is the mix under test.
    helper.start (128, 48000.0);

    // The board cannot grow, so maxJobs is both its size and the upper limit of the loop.
    constexpr int cycles = 40, maxJobs = 200000;
    std::atomic<bool> togglerDone { false };
    std::thread messageThread ([&] {
        for (int i = 0; i < cycles; ++i)
        {
            // The result is ignored: a stop that runs late on a loaded machine is acceptable here,
            // a lost or repeated job is not.
            helper.stop();
            helper.start (128, 48000.0);
        }
        togglerDone = true;
    });

    JobBoard board (maxJobs);
    int jobs = 0;
    // Runs for as long as the other thread keeps toggling, and for at least 200 jobs in case it
    // finishes early.
    while ((! togglerDone.load() || jobs < 200) && jobs < maxJobs)
        runBlock (client, board, jobs++);
    messageThread.join();

    // Only the jobs handed out are checked; the rest of the board was not used.
    board.expectEachRanOnce (jobs);
    EXPECT_EQ (helper.jobState.load(), 0);
    EXPECT_TRUE (helper.stop());
}

TEST (ParHelper, ForceKilledLineFormat)
{
    char line[160];
    // The arguments are the state before the stop, the state now, the ready flag, printed as 1 or
    // 0, and the count of stolen jobs. The text ends with its own newline.
    ParHelper::formatForceKilledLine (line, sizeof (line), 4, 4, true, 12);
    EXPECT_STREQ (line, "[parhelper] stop: FORCE-KILLED  state before=4 now=4 ready=1 stolen=12\n");
}
