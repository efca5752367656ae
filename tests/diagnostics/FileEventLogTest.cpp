/*
 * Checks the text that logFileEvent adds to the shared fileEventLog: the exact line, how a large
 * size prints, and how many lines are kept. The log and its clock outlive a single test, so each
 * test pins the clock with a ScopedFileEventClock and clears the log before counting its lines.
 * The first two tests use real files in a scratch folder that goes away with the test; the last
 * needs no file.
 */
#include "diagnostics/ClickRepair.h"
#include "diagnostics/FileEventLog.h"

#include <gtest/gtest.h>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A fixed wall-clock time for every line, restored afterwards.
struct ScopedFileEventClock
{
    explicit ScopedFileEventClock (juce::int64 ms) { fileEventClock() = [ms] { return ms; }; }
    // Leaves the clock empty and does not bring back an earlier function, so two of these must not
    // be nested.
    ~ScopedFileEventClock() { fileEventClock() = nullptr; }
};

// "%H:%M:%S" of the local time, through the C library.
std::string localClockText (juce::int64 ms)
{
    const std::time_t t = (std::time_t) (ms / 1000);
    std::tm parts {};
    ::localtime_r (&t, &parts);
    char text[16] {};
    std::strftime (text, sizeof (text), "%H:%M:%S", &parts);
    return text;
}

struct ScratchFolder
{
    ScratchFolder() { dir.createDirectory(); }
    ~ScratchFolder() { dir.deleteRecursively(); }
    // Picks a name not yet in use, so the recursive delete removes only what the test made.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestal-file-events", "");
};

juce::File fileWith (const juce::File& dir, const juce::String& name, size_t bytes)
{
    auto f = dir.getChildFile (name);
    if (bytes == 0)
    {
        f.create(); // replaceWithData would delete it
        return f;
    }
    juce::MemoryBlock data (bytes, true);
    f.replaceWithData (data.getData(), data.getSize());
    return f;
}
} // namespace

TEST (FileEventLog, LinesByteForByte)
{
    const juce::int64 ms = 1781234567890; // a fixed moment
    ScopedFileEventClock clock (ms);
    const auto time = localClockText (ms);
    ScratchFolder scratch;
    const auto& dir = scratch.dir;
    dir.getChildFile ("folder.kestalpreset").createDirectory();
    const auto fifo = dir.getChildFile ("pipe.kestalpreset");
    // Opening a FIFO to read blocks until a writer appears, and none does here, so a log that
    // opened the file would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        juce::File file;
        const char* event;
        const char* detail;
        const char* expected; // after the time
    };
    // A missing path and a directory both give exists=n and bytes=0. An empty detail also drops
    // the two spaces before it, and quotes inside a name or detail are printed unescaped.
    const Case cases[] = {
        { "present file", fileWith (dir, "x.kestalpreset", 1234), "preset load FAILED", "not a preset",
          "  preset load FAILED  name=\"x.kestalpreset\"  exists=y  bytes=1234  not a preset" },
        { "missing file", dir.getChildFile ("gone.kestalpreset"), "preset load FAILED", "not found",
          "  preset load FAILED  name=\"gone.kestalpreset\"  exists=n  bytes=0  not found" },
        { "a directory", dir.getChildFile ("folder.kestalpreset"), "snap group load FAILED", "unreadable",
          "  snap group load FAILED  name=\"folder.kestalpreset\"  exists=n  bytes=0  unreadable" },
        { "empty detail", fileWith (dir, "empty.kestalgroup", 0), "snap group load FAILED", "",
          "  snap group load FAILED  name=\"empty.kestalgroup\"  exists=y  bytes=0" },
        { "quote in the name", fileWith (dir, "my \"best\" one.xml", 7), "preset load FAILED", "a \"quoted\" reason",
          "  preset load FAILED  name=\"my \"best\" one.xml\"  exists=y  bytes=7  a \"quoted\" reason" },
        { "a FIFO is looked at, never opened", fifo, "preset load FAILED", "x",
          "  preset load FAILED  name=\"pipe.kestalpreset\"  exists=y  bytes=0  x" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fileEventLog.clear();
        logFileEvent (c.event, c.file, c.detail);
        ASSERT_EQ (fileEventLog.size(), 1);
        EXPECT_EQ (fileEventLog[0].toStdString(), time + c.expected);
    }
    fileEventLog.clear();
}

TEST (FileEventLog, SizePrintedAsTheLow32BitsSigned)
{
    ScopedFileEventClock clock (0);
    ScratchFolder scratch;
    struct Case
    {
        juce::int64 size;
        const char* printed;
    };
    // 2^32 + 5 keeps only 5 in its low 32 bits; 2^31 + 1 is 0x80000001 there, which reads as
    // -2147483647 when signed. 0x7fffffff is the largest size that prints unchanged.
    const Case cases[] = { { (juce::int64 (1) << 32) + 5, "bytes=5" },
                           { (juce::int64 (1) << 31) + 1, "bytes=-2147483647" },
                           { (juce::int64 (1) << 32), "bytes=0" },
                           { 0x7fffffff, "bytes=2147483647" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const auto f = scratch.dir.getChildFile ("sparse.kestalpreset");
        f.create();
        // Extending with truncate stores no data where sparse files are supported, so a 4 GiB size
        // costs little disk. A refusal skips the rest of the test, remaining cases included.
        if (::truncate (f.getFullPathName().toRawUTF8(), (off_t) c.size) != 0)
            GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
        fileEventLog.clear();
        logFileEvent ("preset load FAILED", f, {});
        ASSERT_EQ (fileEventLog.size(), 1);
        EXPECT_TRUE (fileEventLog[0].endsWith (juce::String ("  exists=y  ") + c.printed)) << fileEventLog[0];
        f.deleteFile();
    }
    fileEventLog.clear();
}

TEST (FileEventLog, KeepsTheNewest40)
{
    ScopedFileEventClock clock (0);
    fileEventLog.clear();
    const auto missing = juce::File ("/nonexistent-kestal-folder/x.kestalpreset");
    for (int i = 1; i <= 41; ++i)
    {
        logFileEvent ("preset load FAILED", missing, "line " + juce::String (i));
        EXPECT_EQ (fileEventLog.size(), juce::jmin (i, 40));
    }
    EXPECT_TRUE (fileEventLog[0].endsWith ("  line 2"));
    EXPECT_TRUE (fileEventLog[39].endsWith ("  line 41"));
    fileEventLog.clear();
}
