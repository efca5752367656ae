#include "platform/RealtimeThread.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace kestal::platform
{
double monotonicMs() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

int realtimeFifoPriority() noexcept
{
    // Below the priorities audio servers give their own callback threads (JACK and PipeWire use
    // 80 and up by default), above everything that is not real-time.
    const int lo = sched_get_priority_min (SCHED_FIFO);
    const int hi = sched_get_priority_max (SCHED_FIFO);
    return std::clamp (70, lo, hi);
}

bool requestRealtimePolicy (const RealtimeConstraint& constraint) noexcept
{
    // Linux has no time-constraint class with SCHED_FIFO: the period only decides whether a request
    // makes sense at all; the thread then simply runs ahead of every normal thread.
    if (! (constraint.periodMs > 0.0))
        return false;

    const pthread_t self = pthread_self();
    sched_param param {};
    param.sched_priority = realtimeFifoPriority();

    if (pthread_setschedparam (self, SCHED_FIFO, &param) == 0)
        return true;

    // Without privileges the rtprio limit may still allow a lower priority.
    rlimit limit {};
    if (getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && (int) limit.rlim_cur > 0 && (int) limit.rlim_cur < param.sched_priority)
    {
        param.sched_priority = std::max ((int) limit.rlim_cur, sched_get_priority_min (SCHED_FIFO));
        if (pthread_setschedparam (self, SCHED_FIFO, &param) == 0)
            return true;
    }

    return false;
}

void disableDenormals() noexcept
{
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);
}

void spinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile ("yield" ::: "memory");
#else
    std::atomic_signal_fence (std::memory_order_seq_cst);
#endif
}

void yieldProcessor() noexcept
{
    sched_yield();
}
} // namespace kestal::platform
