/*
 * Turns a file event into one text line and appends it to the shared fileEventLog, which stays
 * within its cap by losing lines from the front.
 */
#include "diagnostics/FileEventLog.h"

#include "diagnostics/ClickRepair.h"

// The static is built on the first call; assigning through the returned reference changes the
// clock for later events.
std::function<juce::int64()>& fileEventClock()
{
    static std::function<juce::int64()> clock;
    return clock;
}

void logFileEvent (const juce::String& event, const juce::File& file, const juce::String& detail)
{
    const auto& clock = fileEventClock();
    const juce::Time now (clock ? clock() : juce::Time::currentTimeMillis());

    // A FIFO or device answers these from its directory entry without being opened.
    const bool exists = file.existsAsFile();
    const juce::int64 size = exists ? file.getSize() : 0;
    // 3221225472 bytes (3 GiB) is logged as -1073741824.
    const auto low32 = (juce::int32) (juce::uint32) ((juce::uint64) size & 0xffffffffu);

    juce::String line;
    line << now.formatted ("%H:%M:%S") << "  " << event << "  name=\"" << file.getFileName() << "\"  exists="
         << (exists ? "y" : "n") << "  bytes=" << juce::String (low32);
    if (detail.isNotEmpty())
        line << "  " << detail;

    fileEventLog.add (line);
    while (fileEventLog.size() > fileEventLogCapacity)
        fileEventLog.remove (0);
}
