// The real-time scheduling layer: SCHED_FIFO when the system grants it, no change when it refuses.
#include "platform/RealtimeThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <iostream>
#include <thread>

TEST (RealtimeThread, PolicyGrantedOrLeftUnchanged)
{
    bool granted = false;
    int policyBefore = -1, policyAfter = -1, priorityAfter = -1;

    // A policy belongs to its thread, so asking on a short-lived worker keeps a granted SCHED_FIFO
    // off the test runner's thread.
    std::thread worker ([&] {
        sched_param param {};
        pthread_getschedparam (pthread_self(), &policyBefore, &param);
        granted = kestal::platform::requestRealtimePolicy ({ 10.0, 2.0, 5.0 });
        pthread_getschedparam (pthread_self(), &policyAfter, &param);
        priorityAfter = param.sched_priority;
    });
    // The worker writes the captured locals without locks; they may be read only after this join.
    worker.join();

    std::cout << "[          ] SCHED_FIFO " << (granted ? "granted" : "refused") << std::endl;
    // Whether the request is granted depends on the machine's limits, so either outcome can pass,
    // each with its own checks.
    if (granted)
    {
        EXPECT_EQ (policyAfter, SCHED_FIFO);
        EXPECT_GE (priorityAfter, sched_get_priority_min (SCHED_FIFO));
        EXPECT_LE (priorityAfter, kestal::platform::realtimeFifoPriority());
    }
    else
    {
        EXPECT_EQ (policyAfter, policyBefore);
    }
}

TEST (RealtimeThread, NoPolicyForAnEmptyPeriod)
{
    // Starts as true so that the expected false can come only from the call.
    bool granted = true;
    std::thread worker ([&] { granted = kestal::platform::requestRealtimePolicy ({ 0.0, 0.0, 0.0 }); });
    worker.join();
    EXPECT_FALSE (granted);
}

TEST (RealtimeThread, MonotonicClockNeverGoesBack)
{
    double last = kestal::platform::monotonicMs();
    for (int i = 0; i < 1000; ++i)
    {
        const double now = kestal::platform::monotonicMs();
        // Equal readings are allowed, since two calls can fall within one clock step.
        ASSERT_GE (now, last);
        last = now;
    }
}
