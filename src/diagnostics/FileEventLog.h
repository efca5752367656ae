#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The record of failed preset and snap-group loads, kept in fileEventLog (at most 40 lines, oldest
// first) for the support report. Message thread only.

// Appends "HH:MM:SS  event  name="file.ext"  exists=y|n  bytes=N" and, when the detail is not empty,
// two blanks and the detail. The file is looked at now: exists=y only for an existing entry that is
// not a directory; bytes is its size's low 32 bits as a signed number, 0 when it does not exist.
void logFileEvent (const juce::String& event, const juce::File& file, const juce::String& detail);

// Where logFileEvent takes the wall-clock time (ms since 1970) from; empty means the system clock.
std::function<juce::int64()>& fileEventClock();

// The most lines fileEventLog keeps.
constexpr int fileEventLogCapacity = 40;
