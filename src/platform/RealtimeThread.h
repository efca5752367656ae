#pragma once

// Small scheduling layer for the real-time worker threads: a monotonic clock, the real-time policy
// request, the spin hint and the processor yield.
namespace kestal::platform
{
// Milliseconds of a monotonic clock (arbitrary origin).
double monotonicMs() noexcept;

// The time-constraint figures of one worker period, in milliseconds.
struct RealtimeConstraint
{
    double periodMs = 5.0;
    double computationMs = 1.0;
    double constraintMs = 2.5;
};

// Asks for a real-time policy for the calling thread (SCHED_FIFO). Returns false, leaving the thread's
// scheduling as it was, when the system refuses it (no rtprio / CAP_SYS_NICE). Never prints.
bool requestRealtimePolicy (const RealtimeConstraint& constraint) noexcept;

// The FIFO priority asked for by requestRealtimePolicy.
int realtimeFifoPriority() noexcept;

// Flush-to-zero and denormals-are-zero for the calling thread.
void disableDenormals() noexcept;

// Processor spin hint for busy waits.
void spinPause() noexcept;

// Gives the processor away once (sched_yield).
void yieldProcessor() noexcept;
} // namespace kestal::platform
