// The frame-time probe. Its switch is decided once per process, so every case runs in a process of its
// own (one ctest entry each); the main test run leaves these out.
#include "ui/editor/FpsProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The probe's time in milliseconds. It is atomic because record() reads it on whichever thread
// calls, and the thread test advances it from a worker.
std::atomic<double> fakeNow { 1000.0 };
double fakeClock()
{
    return fakeNow.load();
}

// A fresh folder for the marker and the report, and the probe pointed at it with the fake clock.
struct ProbeFolder
{
    explicit ProbeFolder (bool marker)
    {
        // The process id keeps cases that run side by side in separate processes out of each
        // other's folder. Ids come round again, so leftovers are deleted first.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kestal_fps_test_" + juce::String ((int) ::getpid()));
        folder.deleteRecursively();
        folder.createDirectory();
        if (marker)
            folder.getChildFile ("kestal_fps_on").replaceWithText ("");
        // The first record() decides the switch, so the marker, the folder and the clock have to
        // be in place before a test calls it.
        FpsProbe::setFolder (folder);
        FpsProbe::setClock (&fakeClock);
    }
    ~ProbeFolder() { folder.deleteRecursively(); }

    juce::File report() const { return folder.getChildFile ("kestal_fps.log"); }
    // The final newline is trimmed first; otherwise the array would end in an empty entry and the
    // size checks would be one too high.
    juce::StringArray lines() const { return juce::StringArray::fromLines (report().loadFileAsString().trimEnd()); }

    juce::File folder;
};
} // namespace

TEST (FpsProbeProcess, MarkerMissingAtTheFirstCall)
{
    ProbeFolder f (false);
    fakeNow = 1000.0;
    FpsProbe::record ("editor tick", 0.0);
    f.folder.getChildFile ("kestal_fps_on").replaceWithText (""); // too late: decided at the first call
    // The clock runs on to 39000 ms, 38 s after the first call, where an enabled probe would long
    // have written its report.
    for (double t = 2000.0; t < 40000.0; t += 1000.0)
    {
        fakeNow = t;
        FpsProbe::record ("editor tick", 1.0);
    }
    EXPECT_FALSE (f.report().exists());
    EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (FpsProbeProcess, MarkerThatIsAFolder)
{
    ProbeFolder f (false);
    // The name exists, but as a directory: only a plain file switches the probe on.
    f.folder.getChildFile ("kestal_fps_on").createDirectory();
    for (double t = 1000.0; t < 40000.0; t += 1000.0)
    {
        fakeNow = t;
        FpsProbe::record ("editor tick", 1.0);
    }
    EXPECT_FALSE (f.report().exists());
}

TEST (FpsProbeProcess, OneReportOnlyAfterFifteenSeconds)
{
    ProbeFolder f (true);
    fakeNow = 5000.0;
    FpsProbe::record ("editor tick", 0.0);
    fakeNow = 20000.0; // exactly 15 s: not yet
    FpsProbe::record ("editor tick", 0.0);
    EXPECT_FALSE (f.report().exists());

    // The limit is strict: 20000 - 5000 = 15000 ms writes nothing, 15000.5 ms does.
    fakeNow = 20000.5;
    FpsProbe::record ("editor tick", 0.0);
    ASSERT_TRUE (f.report().existsAsFile());
    EXPECT_EQ (f.lines()[0], "KESTAL fps probe, 15.0 s");
    // Three calls in 15.0005 s print as 0.2 /s. The durations were all 0, so the average column is
    // left out.
    EXPECT_EQ (f.lines()[1], "  editor tick         0.2 /s");

    // However long the process runs, no second report.
    f.report().deleteFile();
    for (double t = 21000.0; t < 100000.0; t += 5000.0)
    {
        fakeNow = t;
        FpsProbe::record ("editor tick", 2.0);
    }
    EXPECT_FALSE (f.report().exists());
    EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

TEST (FpsProbeProcess, ReportFormat)
{
    ProbeFolder f (true);
    fakeNow = 1000.0;
    for (int i = 0; i < 4; ++i)
        FpsProbe::record ("editor tick", 0.0);
    FpsProbe::record ("LIM paint", 2.0);
    FpsProbe::record ("LIM paint", 3.5);
    FpsProbe::record ("LIM paint", 2.75);
    FpsProbe::record ("analyser paint", 0.126);
    fakeNow = 17000.0; // 16 s after the first call; this call counts too
    FpsProbe::record ("editor tick", 0.0);

    // The rates are 5 / 16 = 0.31, 3 / 16 = 0.19 and 1 / 16 = 0.06, rounded to one decimal. The
    // LIM paint average is (2.0 + 3.5 + 2.75) / 3 = 2.75 ms. Lines follow the order of first
    // recording.
    const auto text = f.report().loadFileAsString();
    EXPECT_EQ (text, "KESTAL fps probe, 16.0 s\n"
                     "  editor tick         0.3 /s\n"
                     "  LIM paint           0.2 /s   avg 2.75 ms\n"
                     "  analyser paint      0.1 /s   avg 0.13 ms\n");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (f.report().loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_EQ (bytes[0], 'K') << "no byte-order mark";
}

TEST (FpsProbeProcess, EqualTextsAtTwoPointersShareASlot)
{
    ProbeFolder f (true);
    // Two arrays rather than two literals, because equal literals may share one address and the
    // test would then prove nothing.
    static char first[] = "spec render";
    static char second[] = "spec render";
    ASSERT_NE ((const void*) first, (const void*) second);
    fakeNow = 1000.0;
    FpsProbe::record (first, 1.0);
    FpsProbe::record (second, 3.0);
    FpsProbe::record (second, 2.0);
    FpsProbe::record (first, 2.0);
    fakeNow = 19000.0;
    FpsProbe::record ("vblank", 0.0);
    EXPECT_EQ (f.lines(), juce::StringArray ({ "KESTAL fps probe, 18.0 s", "  spec render         0.2 /s   avg 2.00 ms",
                                               "  vblank              0.1 /s" }));
}

TEST (FpsProbeProcess, NinthLabelIsNotCounted)
{
    ProbeFolder f (true);
    const char* const labels[] = { "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "ninth" };
    fakeNow = 1000.0;
    for (const char* label : labels)
        FpsProbe::record (label, 1.0);
    fakeNow = 11000.0;
    FpsProbe::record ("ninth", 1.0);
    FpsProbe::record ("a1", 0.0);
    // A label without a slot still drives the clock check: this call writes the report although it
    // is not counted itself.
    fakeNow = 19000.0;
    FpsProbe::record ("ninth", 1.0);
    const auto lines = f.lines();
    // The header and eight slots. For a1, two calls in 18 s give 0.1 /s, and durations of 1.0 and
    // 0.0 average 0.50 ms.
    ASSERT_EQ (lines.size(), 9) << f.report().loadFileAsString();
    EXPECT_EQ (lines[1], "  a1                  0.1 /s   avg 0.50 ms");
    EXPECT_EQ (lines[8], "  a8                  0.1 /s   avg 1.00 ms");
    EXPECT_FALSE (f.report().loadFileAsString().contains ("ninth"));
}

TEST (FpsProbeProcess, LabelOfTwentyCharactersIsPrintedWhole)
{
    ProbeFolder f (true);
    fakeNow = 1000.0;
    FpsProbe::record ("twenty characters ok", 0.0);
    FpsProbe::record ("nineteen characters", 0.0);
    FpsProbe::record ("twenty-one characters", 4.0);
    fakeNow = 11000.0;
    FpsProbe::record ("twenty characters ok", 0.0);
    fakeNow = 19000.0;
    FpsProbe::record ("nineteen characters", 0.0);
    // The label column is padded to twenty characters, so nineteen leave one space before the rate
    // and twenty leave none; a longer label pushes the rate right instead of being cut.
    EXPECT_EQ (f.lines(), juce::StringArray ({ "KESTAL fps probe, 18.0 s", "  twenty characters ok0.1 /s",
                                               "  nineteen characters 0.1 /s", "  twenty-one characters0.1 /s   avg 4.00 ms" }));
}

TEST (FpsProbeProcess, UnwritableFolderGivesNoReportAndNoError)
{
    ProbeFolder f (true);
    fakeNow = 1000.0;
    // This call turns the probe on while the folder still exists, so the failure below lies in
    // writing the report, not in finding the marker.
    FpsProbe::record ("editor tick", 0.0);
    // The folder is gone and a plain file holds its name: nothing can be written inside it.
    f.folder.deleteRecursively();
    ASSERT_TRUE (f.folder.replaceWithText ("not a folder"));
    testing::internal::CaptureStderr();
    fakeNow = 20000.0;
    FpsProbe::record ("editor tick", 0.0);
    FpsProbe::record ("editor tick", 0.0);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (f.folder.existsAsFile());
    EXPECT_EQ (f.folder.loadFileAsString(), "not a folder");
    f.folder.deleteFile();
}

// Several threads recording at once (also run under ThreadSanitizer): one label per slot, one report.
TEST (FpsProbeProcess, ThreadsRecordingAtOnce)
{
    ProbeFolder f (true);
    fakeNow = 1000.0;
    constexpr int numThreads = 6, callsPerThread = 4000;
    static char copies[numThreads][16];
    const char* const shared[] = { "editor tick", "LIM paint", "vblank", "POS heat", "spec render", "spec skip", "nat mesh",
                                   "nat under", "nat over", "analyser tick" };
    std::atomic<int> started { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
    {
        std::strcpy (copies[t], "editor tick"); // the same text at another pointer
        threads.emplace_back ([t, &shared, &started] {
            // Each thread spins here until all six have arrived, so that they compete for the
            // slots from their first calls.
            ++started;
            while (started.load() < numThreads)
                std::this_thread::yield();
            for (int i = 0; i < callsPerThread; ++i)
            {
                // A third of the calls use the thread's own copy; the rest cycle through ten
                // labels, two more than there are slots.
                FpsProbe::record (i % 3 == 0 ? copies[t] : shared[(size_t) ((i + t) % 10)], (i % 2) * 1.0);
                // Only thread 0 writes the clock, so a load and a store lose no step: 4000 / 100 =
                // 40 steps of 500 ms.
                if (t == 0 && i % 100 == 0)
                    fakeNow = fakeNow.load() + 500.0; // 20 s pass during the run
            }
        });
    }
    for (auto& th : threads)
        th.join();

    const auto lines = f.lines();
    ASSERT_GE (lines.size(), 2) << "one report";
    EXPECT_TRUE (lines[0].startsWith ("KESTAL fps probe, "));
    EXPECT_LE (lines.size(), 9);
    juce::StringArray labels;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto label = lines[i].substring (2, 22).trimEnd();
        EXPECT_FALSE (labels.contains (label)) << "one slot per label: " << label;
        labels.add (label);
    }
    // Each thread's first call (i = 0) records this text, so it takes a slot before any other
    // label can.
    EXPECT_TRUE (labels.contains ("editor tick"));
    EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "marker and one report";
}
