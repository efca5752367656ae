#pragma once

#include <juce_core/juce_core.h>

// Process-wide log of the most recent lines, each prefixed with the wall-clock time "%H:%M:%S ".
// Any thread except the audio thread may append.
class DebugLogRing
{
public:
    static constexpr int maxLines = 400;

    static DebugLogRing& instance();

    void append (const juce::String& text);
    juce::StringArray snapshot() const;
    void clear();

private:
    mutable std::mutex mutex;
    juce::StringArray lines;
};

void appendDebugLog (const juce::String& text);
