#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestal::test
{
// Runs the message loop of the calling (message) thread for about the given time.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Runs the message loop until the predicate holds, for at most the given time (a loaded machine can
// take far longer than usual to run the callbacks); whether the predicate held in the end.
template <typename Predicate>
bool pumpMessagesUntil (Predicate&& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// A manual clock for code that reads an injectable millisecond clock.
struct ManualClock
{
    static inline double nowMs = 1000.0;
    static double read() { return nowMs; }
};
} // namespace kestal::test
