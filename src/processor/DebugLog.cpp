/*
 * Keeps a process-wide, bounded list of time-stamped text lines; appending drops the oldest, and
 * readers get copies built under the same lock.
 */
#include "processor/DebugLog.h"

DebugLogRing& DebugLogRing::instance()
{
    static DebugLogRing ring;
    return ring;
}

void DebugLogRing::append (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    lines.push_back (juce::Time::getCurrentTime().formatted ("%H:%M:%S ") + text);
    // Runs after the push, so a full list briefly holds maxLines + 1 entries before one pop
    // restores the limit.
    while (lines.size() > (size_t) maxLines)
        lines.pop_front();
}

juce::String DebugLogRing::readAll() const
{
    const juce::ScopedLock sl (lock);
    juce::String out;
    for (const auto& line : lines)
        out << line << "\n";
    return out;
}

juce::StringArray DebugLogRing::snapshot() const
{
    // Held until the copy is complete, so a concurrent append cannot invalidate the iteration.
    const juce::ScopedLock sl (lock);
    juce::StringArray out;
    for (const auto& line : lines)
        out.add (line);
    return out;
}

void DebugLogRing::clear()
{
    const juce::ScopedLock sl (lock);
    lines.clear();
}

void appendDebugLog (const juce::String& text)
{
    DebugLogRing::instance().append (text);
}
