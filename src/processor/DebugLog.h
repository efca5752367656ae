#pragma once

#include <juce_core/juce_core.h>

#include <deque>

// Process-wide log of the most recent lines, each prefixed with the local wall-clock time
// "%H:%M:%S ". Any thread except the audio thread may append (appending formats, allocates and locks).
class DebugLogRing
{
public:
    static constexpr int maxLines = 400;

    static DebugLogRing& instance();

    void append (const juce::String& text);

    // Every line, oldest first, each followed by "\n".
    juce::String readAll() const;
    juce::StringArray snapshot() const;

    // For tests only: forget every line.
    void clear();

private:
    juce::CriticalSection lock;
    std::deque<juce::String> lines;
};

void appendDebugLog (const juce::String& text);
