#include "processor/DebugLog.h"

DebugLogRing& DebugLogRing::instance()
{
    static DebugLogRing ring;
    return ring;
}

void DebugLogRing::append (const juce::String& text)
{
    const auto line = juce::Time::getCurrentTime().formatted ("%H:%M:%S ") + text;
    const std::lock_guard<std::mutex> lock (mutex);
    lines.add (line);
    if (lines.size() > maxLines)
        lines.removeRange (0, lines.size() - maxLines);
}

juce::StringArray DebugLogRing::snapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lines;
}

void DebugLogRing::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    lines.clear();
}

void appendDebugLog (const juce::String& text)
{
    DebugLogRing::instance().append (text);
}
