// The diagnostic data: layout, labels, number formats and list rules, read back from the text.
#include "diagnostics/DiagnosticData.h"

#include "diagnostics/ClickRepair.h"
#include "processor/DebugLog.h"
#include "support/OutputCapture.h"
#include "processor/MainQueueProbe.h"
#include "ui/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

using editortest::EditorEnvironment;

namespace
{
// 2026-07-01 12:00:00 UTC.
constexpr juce::int64 fixedWallMs = 1782907200000;

// A processor and its editor with fixed report sources: the clock, the zone, the millisecond counter,
// the analyser text and a small stand-in for the plug-in's binary.
struct ReportFixture
{
    // The display size is set before the editor is built, so the editor opens on a known screen.
    // The source functions capture `this` and are read at each build; a test can change `counter`
    // or `analyserText` afterwards and the next report uses the new value.
    ReportFixture()
    {
        env.useDisplay (1920, 1080);
        editor = std::make_unique<MasteringChainEditor> (processor);
        binary.getFile().replaceWithText ("binary stand-in\n");
        sources.wallClockMs = [] { return fixedWallMs; };
        sources.zoneOffsetSeconds = [] (juce::int64) { return 0; };
        sources.millisecondCounter = [this] { return counter; };
        sources.analyserText = [this] { return analyserText; };
        sources.executableFile = [this] { return binary.getFile(); };
        DebugLogRing::instance().clear();

        // The click counters are the process's: start each report from none, as in a fresh process.
        auto& clicks = clickDiagnostics();
        // `exchange (0)` reads and clears each counter in one step. The order is down, up,
        // repaired, ghosts, and the destructor relies on the same indices.
        saved = { clicks.processDown.exchange (0), clicks.processUp.exchange (0), clicks.repaired.exchange (0),
                  clicks.ghosts.exchange (0) };
        savedReceivers = clicks.windowReceiverLog;
        clicks.windowReceiverLog.clear();
        // The same for the failed-load record.
        savedFileEvents = fileEventLog;
        fileEventLog.clear();
    }

    // Puts back the process-wide state for the tests that follow. The body runs before the members
    // are destroyed, so the editor still exists at this point.
    ~ReportFixture()
    {
        auto& clicks = clickDiagnostics();
        clicks.processDown = saved[0];
        clicks.processUp = saved[1];
        clicks.repaired = saved[2];
        clicks.ghosts = saved[3];
        clicks.windowReceiverLog = savedReceivers;
        fileEventLog = savedFileEvents;
    }

    // Builds a new report on each call. `lineStarting` and `linesUnder` go through here too, so
    // every check sees the values of that moment.
    juce::String build() { return buildDiagnosticData (*editor, sources); }
    juce::StringArray lines() { return juce::StringArray::fromLines (build()); }

    // The one line that starts with the prefix (fails when there is not exactly one).
    juce::String lineStarting (const juce::String& prefix)
    {
        juce::StringArray found;
        for (const auto& l : lines())
            if (l.startsWith (prefix))
                found.add (l);
        // Not fatal: the test goes on with the first match or an empty string, and the message
        // carries the whole report.
        EXPECT_EQ (found.size(), 1) << prefix << "\n" << build();
        return found.isEmpty() ? juce::String() : found[0];
    }

    // The lines after the one equal to `heading`, up to the next line that does not start with `indent`.
    juce::StringArray linesUnder (const juce::String& heading, const juce::String& indent)
    {
        // The heading has to equal the whole line, not just its start. If it is missing, `at` is
        // -1 and the loop condition keeps the result empty.
        const auto all = lines();
        juce::StringArray out;
        const int at = all.indexOf (heading);
        EXPECT_GE (at, 0) << heading;
        for (int i = at + 1; at >= 0 && i < all.size() && all[i].startsWith (indent); ++i)
            out.add (all[i]);
        return out;
    }

    // Members are destroyed in reverse order: the editor goes before the processor it refers to,
    // and the environment goes last.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
    juce::TemporaryFile binary;
    ReportSources sources;
    juce::uint32 counter = 100000;
    juce::String analyserText;
    std::array<uint64_t, 4> saved {};
    decltype (clickDiagnostics().windowReceiverLog) savedReceivers;
    juce::StringArray savedFileEvents;
};

// Local "%H:%M:%S" and the short clock (hour without leading zero) of a wall time, from the C library.
std::pair<juce::String, juce::String> localClockTexts (juce::int64 wallMs)
{
    // Whole seconds only, the milliseconds are dropped. At five past nine and seven seconds the
    // two texts are "09:05:07" and "9:05:07".
    const std::time_t t = (std::time_t) (wallMs / 1000);
    std::tm local {};
    localtime_r (&t, &local);
    char full[16], shortText[16];
    std::snprintf (full, sizeof (full), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    std::snprintf (shortText, sizeof (shortText), "%d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return { full, shortText };
}

// Runs a command and returns its standard output.
juce::String runCommand (const juce::StringArray& command)
{
    // Reads until the child closes its output, then waits up to 60 seconds for its end. A command
    // that cannot start gives an empty string, which the callers' checks report as a failure.
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return {};
    const auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return out;
}
} // namespace

//==================================================================================================
// Header.

TEST (DiagnosticData, ZoneTexts)
{
    struct Case
    {
        int offset;
        const char* text;
    };
    // Offsets are in seconds: 19800 is 5 x 3600 + 30 x 60, so +05:30, and -12600 gives -03:30 with
    // the sign in front of both parts. Zero prints "Z" instead of "+00:00".
    const Case cases[] { { 0, "Z" }, { 3600, "+01:00" }, { 19800, "+05:30" }, { -12600, "-03:30" }, { -36000, "-10:00" },
                         { 45900, "+12:45" } };
    for (const auto& c : cases)
        EXPECT_EQ (formatZoneOffset (c.offset), c.text) << c.offset;

    ReportFixture f;
    // Returns a useless offset for any other time, so the line matches only if the report asks for
    // the zone at the moment it prints.
    f.sources.zoneOffsetSeconds = [] (juce::int64 wallMs) { return wallMs == fixedWallMs ? 19800 : -1; };
    const auto line = f.lineStarting ("Generated      : ");
    EXPECT_TRUE (line.endsWith (" (UTC+05:30)")) << line;
    EXPECT_EQ (line, "Generated      : " + juce::Time (fixedWallMs).formatted ("%Y-%m-%d %H:%M:%S") + " (UTC+05:30)");
}

// The child run of GeneratedLineFollowsTheProcessZone: the report with the system's zone.
TEST (DiagnosticDataZoneChild, PrintGeneratedLine)
{
    // In a normal run of all tests this one skips itself; the variable is set only by the parent
    // test below.
    if (std::getenv ("KESTAL_TEST_ZONE_CHILD") == nullptr)
        GTEST_SKIP() << "runs as the child of DiagnosticData.GeneratedLineFollowsTheProcessZone";
    ReportFixture f;
    f.sources.zoneOffsetSeconds = nullptr;
    // The markers let the parent find the line among GoogleTest's own output, and the closing ">"
    // makes sure nothing follows it.
    std::printf ("LINE<%s>\n", f.lineStarting ("Generated").toRawUTF8());
    std::fflush (stdout);
}

// Starts the test programme again for each zone. The child reads TZ from its environment at start,
// so time zone data already loaded in this process has no influence.
TEST (DiagnosticData, GeneratedLineFollowsTheProcessZone)
{
    if (std::getenv ("KESTAL_TEST_ZONE_CHILD") != nullptr)
        GTEST_SKIP() << "the child run";
    struct Case
    {
        const char* zone;
        const char* line;
    };
    // The same instant in both rows: 12:00 in UTC is 17:30 at +05:30. In UTC the "Z" follows the
    // fixed "UTC" text, hence "UTCZ".
    const Case cases[] { { "UTC", "Generated      : 2026-07-01 12:00:00 (UTCZ)" },
                         { "Asia/Kolkata", "Generated      : 2026-07-01 17:30:00 (UTC+05:30)" } };

    const char* previous = std::getenv ("TZ");
    // Copied, because the pointer from `getenv` may no longer be valid once `setenv` has changed
    // the variable.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv ("KESTAL_TEST_ZONE_CHILD", "1", 1);
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    for (const auto& c : cases)
    {
        ::setenv ("TZ", c.zone, 1);
        const auto out = runCommand ({ exe, "--gtest_filter=DiagnosticDataZoneChild.*" });
        EXPECT_TRUE (out.contains (juce::String ("LINE<") + c.line + ">")) << c.zone << "\n" << out;
    }
    ::unsetenv ("KESTAL_TEST_ZONE_CHILD");
    // A variable that was not set is removed again rather than left empty, since the two are
    // different settings to the C library.
    if (previous != nullptr)
        ::setenv ("TZ", saved.c_str(), 1);
    else
        ::unsetenv ("TZ");
    // Makes the C library in this process read the restored zone.
    tzset();
}

TEST (DiagnosticData, BinaryLineMatchesSha256sum)
{
    // The default source is the running binary: the test programme here.
    ReportFixture f;
    f.sources.executableFile = nullptr;
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto sum = runCommand ({ "sha256sum", exe.getFullPathName() });
    // The tool prints 64 hex digits first, of which the report shows 16. A shorter output means
    // the tool did not run, and the comparison below would then say nothing useful.
    ASSERT_GE (sum.length(), 64) << "sha256sum gave: " << sum;
    struct stat info {};
    ASSERT_EQ (::stat (exe.getFullPathName().toRawUTF8(), &info), 0);
    // The size is divided as an integer, so a partial KB is dropped. The programme's name is
    // written out here and has to follow the build target's name.
    EXPECT_EQ (f.lineStarting ("Binary"), "Binary         : " + sum.substring (0, 16) + "  (kestal_tests, "
                                               + juce::String ((juce::int64) info.st_size / 1024) + " KB)");

    // A file that cannot be read and one that does not exist.
    const auto folder = juce::File::createTempFile ("diagbin");
    ASSERT_TRUE (folder.createDirectory());
    const auto locked = folder.getChildFile ("locked.so");
    ASSERT_TRUE (locked.replaceWithData (std::string (5000, 'x').data(), 5000));
    ::chmod (locked.getFullPathName().toRawUTF8(), 0);
    // Permission bits do not stop root, so the check on an unreadable file applies only when the
    // access really fails.
    if (::access (locked.getFullPathName().toRawUTF8(), R_OK) != 0) // root reads anything
    {
        // The size is still known although the content cannot be read: 5000 / 1024 gives 4 KB.
        EXPECT_EQ (diagnosticBinaryLine (locked), "Binary         : unavailable  (locked.so, 4 KB)");
    }
    EXPECT_EQ (diagnosticBinaryLine (folder.getChildFile ("gone.so")), "Binary         : unavailable  (gone.so, 0 KB)");
    // An empty `File` has no name, so nothing stands before the comma, and the line is built
    // without failing.
    EXPECT_EQ (diagnosticBinaryLine (juce::File()), "Binary         : unavailable  (, 0 KB)");
    folder.deleteRecursively();
}

TEST (DiagnosticData, MaskHostPath)
{
    struct Case
    {
        const char* path;
        const char* masked;
    };
    // The segment after "Users" and a slash or backslash is replaced up to the next separator or
    // the end. An empty segment stays as it is, and the search goes on behind it, so a second
    // "Users" in the same path is masked too.
    const Case cases[] {
        { "/Users/someone/Music/Host.app", "/Users/***/Music/Host.app" },
        { "/Users//x", "/Users//x" },
        { "/Users/", "/Users/" },
        { "/Users/someone", "/Users/***" },
        { "/Users/a", "/Users/***" },
        { "/Volumes/Users/someone/x", "/Volumes/Users/***/x" },
        { "/Users/some one/x", "/Users/***/x" },      // a blank does not end a segment here
        { "/Users/someone\\x", "/Users/***\\x" },
        { "C:\\Users\\someone\\x", "C:\\Users\\***\\x" },
        { "C:\\Users\\\\x", "C:\\Users\\\\x" },
        { "/users/someone/x", "/users/someone/x" },   // exact letter case
        { "/home/someone/x", "/home/someone/x" },     // no rule for /home/ here
        { "/Users/one/Users/two/x", "/Users/***/Users/***/x" },
        { "/Users//Users/someone/x", "/Users//Users/***/x" }, // the pattern right after an empty segment
        { "/Users/\xc3\xa9l\xc3\xa8ve/x", "/Users/***/x" },
    };
    // "/nohome" occurs in none of the paths, so these rows test the segment rule alone.
    for (const auto& c : cases)
        EXPECT_EQ (maskHostPath (juce::String::fromUTF8 (c.path), "/nohome"), juce::String::fromUTF8 (c.masked)) << c.path;

    // The home folder first, then the segments of what is left.
    EXPECT_EQ (maskHostPath ("/Users/someone/Apps/Host", "/Users/someone"), "~/Apps/Host");
    // The home folder is replaced as plain text at the start, without asking for a separator after
    // it: "/Users/someone" is taken out of "/Users/someoneelse" and leaves "~else".
    EXPECT_EQ (maskHostPath ("/Users/someoneelse/Host", "/Users/someone"), "~else/Host");
    // An empty home folder replaces nothing, and the segment rule still applies.
    EXPECT_EQ (maskHostPath ("/opt/Users/x/Host", ""), "/opt/Users/***/Host");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    ASSERT_TRUE (home.isNotEmpty());
    EXPECT_EQ (maskHostPath (home + "/Music/Host"), "~/Music/Host");
}

TEST (DiagnosticData, InstalledApplicationsOnlyForAnOutOfProcessHost)
{
    const auto root = juce::File::createTempFile ("diagapps");
    // Creates an application folder with an optional Info.plist and returns its path. The entries
    // go into a minimal plist, so each bundle can have just the version keys its case needs.
    const auto bundle = [&root] (const char* name, const juce::String& plistEntries) {
        const auto app = root.getChildFile (name);
        EXPECT_TRUE (app.getChildFile ("Contents").createDirectory());
        if (plistEntries.isNotEmpty())
            app.getChildFile ("Contents/Info.plist")
                .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + plistEntries
                                  + "</dict>\n</plist>\n");
        return app.getFullPathName();
    };
    // Two of the four appear in the output. The missing application and the one without a version
    // key are left out without a line, and the order of the list is kept.
    const juce::StringArray apps { bundle ("Logic Pro.app", "<key>CFBundleShortVersionString</key><string>10.8.1</string>\n"
                                                            "<key>CFBundleVersion</key><string>6003</string>\n"),
                                   root.getChildFile ("MainStage.app").getFullPathName(), // missing
                                   bundle ("GarageBand.app", "<key>CFBundleName</key><string>GarageBand</string>\n"), // no version
                                   bundle ("Final Cut Pro.app", "<key>CFBundleShortVersionString</key><string>11.0</string>\n") };
    // The build number stands in brackets only when the bundle has a CFBundleVersion; the last
    // application has none.
    const juce::StringArray expected { "  Logic Pro installed: 10.8.1 (6003)  (on disk; may differ from the running version)",
                                       "  Final Cut Pro installed: 11.0  (on disk; may differ from the running version)" };

    struct Case
    {
        const char* hostPath;
        bool outOfProcess;
    };
    // The second path shows that ".xpc" alone is enough. The last two show that letter case
    // counts: neither ".XPC" nor "auhostingservice" makes an out-of-process host.
    const Case cases[] {
        { "/System/Library/Frameworks/AudioToolbox.framework/XPCServices/AUHostingService.xpc/Contents/MacOS/AUHostingService", true },
        { "/Applications/Host.app/Contents/XPCServices/Render.xpc", true },
        { "/Applications/Host.app/Contents/MacOS/Host", false },
        { "/Applications/Host.app/Contents/XPCServices/Render.XPC", false },
        { "/opt/auhostingservice/host", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (installedApplicationLines (c.hostPath, apps), c.outOfProcess ? expected : juce::StringArray()) << c.hostPath;

    // The report itself: the test programme is no out-of-process host, so the Host line is followed by
    // the OS line.
    ReportFixture f;
    const auto all = f.lines();
    const int host = all.indexOf (f.lineStarting ("Host           : "));
    // Stops the test before `host + 1` is used as an index with a heading that was not found.
    ASSERT_GE (host, 0);
    EXPECT_TRUE (all[host + 1].startsWith ("OS             : ")) << all[host + 1];
    root.deleteRecursively();
}

//==================================================================================================
// A report right after the editor opened: every section in order, empty lists where they belong.

TEST (DiagnosticData, RightAfterOpening)
{
    ReportFixture f;
    juce::Displays::Display side, main;
    // The main display is listed second and lies to the right, so the numbering must follow the
    // list and "(main)" must follow the flag, not the position.
    side.totalArea = { 0, 0, 1920, 1104 };
    side.scale = 1.0;
    side.isMain = false;
    main.totalArea = { 1920, 0, 2560, 1440 };
    main.scale = 2.0;
    main.isMain = true;
    // Captures the two displays by reference, so reports may be built only while this test's
    // locals exist.
    f.sources.displays = [&] { return juce::Array<juce::Displays::Display> { side, main }; };

    const auto text = f.build();
    if (std::getenv ("KESTAL_TEST_PRINT_REPORT") != nullptr)
        std::printf ("%s", text.toRawUTF8());
    EXPECT_TRUE (text.endsWith ("\n=== END OF DATA ===\n"));
    EXPECT_FALSE (text.containsChar ('\r'));
    const auto lines = juce::StringArray::fromLines (text);

    // Each labelled line once, in this order.
    const char* const order[] = { "=== KESTAL DIAGNOSTIC DATA ===", "Generated      : ", "Build          : ", "Binary         : ",
                                  "Engines        : ", "Host           : ", "OS             : ", "CPU            : ",
                                  "Editor         : ", "Display 0      : ", "Display 1      : ", "--- Audio ---", "Format         : ",
                                  "Process time   : ", "Delivery lag   : ", "EQ helper      : ", "Output overs   : ",
                                  "Transport      : ", "--- User interface ---", "Repaint        : ", "Backdrop cache : ",
                                  "Gauges         : ", "Last clip      : ", "Repainted components (top 12, share of paints):",
                                  "Touched        : ", "Session save   : ", "  worst breakdown: ", "Main-queue lag : ",
                                  "UI tick gap    : ", "Stalls over 2 s: ", "Editor close   : ", "  GPU hand-off : ",
                                  "  GPU detach   : ", "Editor build   : ", "Clicks         : ", "--- Analyser ---",
                                  "--- Events (most recent last) ---", "=== END OF DATA ===" };
    int previous = -1;
    for (const auto* prefix : order)
    {
        // Scans the whole report for each prefix, so a second match is reported even when it comes
        // much later. `at` keeps the last match.
        int at = -1;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith (prefix))
            {
                EXPECT_EQ (at, -1) << "twice: " << prefix;
                at = i;
            }
        // Compares with the line of the prefix before; a missing prefix leaves -1 and fails here
        // as well.
        EXPECT_GT (at, previous) << prefix << "\n" << text;
        // A missing prefix must not lower the bound, or the lines after it would be checked
        // against -1 instead of their real predecessor.
        previous = std::max (previous, at);
    }

    // Lines whose whole text is fixed here.
    EXPECT_EQ (lines[0], "=== KESTAL DIAGNOSTIC DATA ===");
    EXPECT_EQ (f.lineStarting ("Engines"), "Engines        : comp 1  sat 1  eq 1  de 1  wide 1  lim 1");
    EXPECT_EQ (f.lineStarting ("Editor         : "), "Editor         : " + juce::String (f.editor->getWidth()) + "x"
                                                         + juce::String (f.editor->getHeight()) + "  zoom "
                                                         + juce::String (f.processor.uiZoomScale.load(), 2) + "  skin "
                                                         + juce::String (currentThemeIndex.load()));
    EXPECT_EQ (f.lineStarting ("Display 0"), "Display 0      : 1920x1104  scale 1.0");
    EXPECT_EQ (f.lineStarting ("Display 1"), "Display 1      : 2560x1440  scale 2.0  (main)");
    // `prepareToPlay` has not run, so rate and block size are still 0. The latency is taken from
    // the processor, since its value is not the subject here.
    EXPECT_EQ (f.lineStarting ("Format"), "Format         : SR 0 Hz, block 0, latency " + juce::String (f.processor.getLatencySamples()) + " samples");
    EXPECT_EQ (f.lineStarting ("Process time"), "Process time   : worst 0.00 ms of 0.00 ms budget, over budget 0 x (last -)");
    EXPECT_EQ (f.lineStarting ("Delivery lag"),
               "Delivery lag   : 0 x audio arrived more than 0 ms behind real time (worst 0.0 ms, last -), 0 idle periods over 1 s");
    EXPECT_EQ (f.lineStarting ("EQ helper"), "EQ helper      : 0 jobs taken back by the audio thread");
    EXPECT_EQ (f.lineStarting ("Output overs"), "Output overs   : 0 since load, worst -100.00 dBFS");
    EXPECT_EQ (f.lineStarting ("Transport"), "Transport      : (not seen)  (offline/record/play as reported by the host)");
    EXPECT_FALSE (text.contains ("transitions (recent)"));
    EXPECT_EQ (f.lineStarting ("Backdrop cache"), "Backdrop cache : 0 rebuilds / 0 paints");
    EXPECT_EQ (f.lineStarting ("Touched"), "Touched        : fft 0  corr 0  match 0  panels 0  (of 0 repaints)");
    const int ranking = lines.indexOf ("Repainted components (top 12, share of paints):");
    // With no paint counted the heading stands alone, and the next section follows directly.
    EXPECT_TRUE (lines[ranking + 1].startsWith ("Touched        : ")) << "no entries before any paint";
    EXPECT_EQ (f.lineStarting ("Stalls"), "Stalls over 2 s: 0");
    EXPECT_EQ (f.lineStarting ("Session save"), "Session save   : 0 x (message thread 0, editor open 0), worst 0.0 ms, last 0.0 ms");
    EXPECT_EQ (f.lineStarting ("  worst breakdown"),
               "  worst breakdown: tree 0.0 / snapshot 0.0 / history 0.0 / xml 0.0 ms, 0 KB, 0 undo steps");
    EXPECT_EQ (f.lineStarting ("Editor close"), "Editor close   : worst 0.0 ms, last 0.0 ms");
    EXPECT_EQ (f.lineStarting ("  GPU hand-off"), "  GPU hand-off : worst 0.0 ms, last 0.0 ms  (lock wait worst 0.0 / last 0.0, "
                                                  "gpu wait worst 0.0 / last 0.0, barrier gave up 0 x)");
    EXPECT_EQ (f.lineStarting ("  GPU detach"), "  GPU detach   : worst 0.0 ms, last 0.0 ms, attach 0 / detach 0");
    EXPECT_EQ (f.lineStarting ("Editor build"), "Editor build   : worst 0.0 ms, last 0.0 ms (0 x)") << "built directly, not by the host";
    // The total comes from the editor's own list, so adding a gauge does not break this line.
    EXPECT_EQ (f.lineStarting ("Gauges"), "Gauges         : message thread, GPU layers 0/" + juce::String ((int) f.editor->gaugeService.gauges.size())
                                              + " now, peak 0, frames 0 presented / 0 drawn");
    EXPECT_FALSE (text.contains ("Click targets")) << "no mouse-down yet";
    EXPECT_FALSE (text.contains ("--- File events"));
    // The day may start with a blank, as in "Jul  1 2026", because the compiler's date text pads a
    // single digit that way.
    EXPECT_TRUE (std::regex_match (f.lineStarting ("Build").toStdString(),
                                   std::regex ("Build          : [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ (f.lineStarting ("Host"), "Host           : Unknown  ("
                                            + maskHostPath (juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName())
                                            + ")  version unknown");
    EXPECT_EQ (f.lineStarting ("CPU"), "CPU            : " + processorBrandText() + "  x" + juce::String (juce::SystemStats::getNumCpus())
                                           + "  RAM " + juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + " MB");
    EXPECT_LE ((int) processorBrandText().toStdString().size(), 63);

    // The section ends: an empty line after the click lines, another before the analyser heading; the
    // events heading with an empty ring right before the end.
    const int analyser = lines.indexOf ("--- Analyser ---");
    // The analyser text is empty in this test, so the two blank lines here and the tail below are
    // pure layout.
    EXPECT_EQ (lines[analyser - 1], "");
    EXPECT_EQ (lines[analyser - 2], "");
    EXPECT_TRUE (lines[analyser - 3].startsWith ("Clicks         : ")) << lines[analyser - 4] << "\n" << lines[analyser - 3];
    EXPECT_TRUE (text.endsWith ("--- Analyser ---\n\n--- Events (most recent last) ---\n=== END OF DATA ===\n")) << text;

    // The gauges' frame counts: the left output meter's pictures drawn by the gauge service.
    auto& meter = f.editor->meterOutL;
    meter.setLayout (20, 200, 20, 200, 1.0f);
    auto& service = f.editor->gaugeService;
    service.enabled = true; // passes driven here, on this thread
    // The passes are 300 ms apart, more than the 250 ms after which an unchanged gauge is drawn
    // again, so each of the three draws the meter.
    for (double now : { 1000.0, 1300.0, 1600.0 })
        service.renderPass (now);
    // Switched off before the count is read, so `drawn` and the report below speak of the same
    // number.
    service.enabled = false;
    const int drawn = meter.framesDrawn.load();
    EXPECT_GE (drawn, 3) << "an unchanged gauge is drawn again after 250 ms";
    // The sum over all gauges equals this one meter's count, so no other gauge was drawn in these
    // passes. Nothing was presented, as no GPU layer is attached.
    EXPECT_TRUE (f.lineStarting ("Gauges").endsWith (", frames 0 presented / " + juce::String (drawn) + " drawn"));
}

TEST (DiagnosticData, AudioAndTimingFigures)
{
    ReportFixture f;
    auto& p = f.processor;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    // Comes before the figures are written, so whatever the preparation sets cannot overwrite
    // them.
    p.prepareToPlay (44100.0, 512);
    auto& t = p.renderTiming;
    t.renderWorstMs = 3.456;
    // The length of one block: 512 / 44100 s is 11.60998 ms, printed as 11.61.
    t.blockBudgetMs = 11.609977324263038;
    t.overBudgetCount = 2;
    // 3723000 ms is 1 h 2 min 3 s, so hours, minutes and seconds all differ and a mix-up between
    // them would show. The line prints local time, hence the expected text from `localClockTexts`.
    const juce::int64 overAt = fixedWallMs + 3723000;
    t.lastOverBudgetWallMs = overAt;
    t.lateCount = 5;
    // Four times the block length above. It is printed with six significant digits as 46.4399,
    // unlike the fixed decimals of the worst value beside it.
    t.lateThresholdMs = 46.43990929705215;
    t.lateWorstMs = 55.27;
    // `lastLateWallMs` style times are not set here, so the expected delivery line keeps "last -"
    // although its count is 5.
    t.idleGapCount = 3;
    p.eqEngine.helper.stolenCount = 7;
    p.meterLevels.overCount = 4;
    p.meterLevels.overMax = 1.234f;

    EXPECT_EQ (f.lineStarting ("Format"), "Format         : SR 44100 Hz, block 512, latency " + juce::String (p.getLatencySamples()) + " samples");
    EXPECT_EQ (f.lineStarting ("Process time"),
               "Process time   : worst 3.46 ms of 11.61 ms budget, over budget 2 x (last " + localClockTexts (overAt).first + ")");
    EXPECT_EQ (f.lineStarting ("Delivery lag"), "Delivery lag   : 5 x audio arrived more than 46.4399 ms behind real time (worst 55.3 ms, last -), "
                                                "3 idle periods over 1 s");
    EXPECT_EQ (f.lineStarting ("EQ helper"), "EQ helper      : 7 jobs taken back by the audio thread");
    EXPECT_EQ (f.lineStarting ("Output overs"), "Output overs   : 4 since load, worst 1.23 dBFS");

    struct General
    {
        double value;
        const char* text;
    };
    // Six significant digits without trailing zeros: 42.666666666 becomes 42.6667, while 88200.5
    // needs exactly six and stays whole.
    for (const auto& g : { General { 44100.0, "44100" }, General { 48000.0, "48000" }, General { 42.666666666, "42.6667" },
                           General { 30.0, "30" }, General { 0.0, "0" }, General { 88200.5, "88200.5" }, General { 1.5, "1.5" } })
        EXPECT_EQ (formatGeneralNumber (g.value), g.text) << g.value;

    // Save, lag, tick gap, close, GPU hand-off and build figures.
    auto& s = p.stateSaveStats;
    // Every figure gets a different value, so two fields swapped in the report cannot cancel out.
    // Several sit close to a rounding step: 5.06 prints as 5.1 and 9.96 as 10.0.
    s.saveCount = 6;
    s.messageThreadSaves = 2;
    s.editorOpenSaves = 1;
    s.worstSaveMs = 12.34;
    s.lastSaveMs = 5.06;
    s.worstSaveTreeMs = 1.04;
    s.worstSaveSlotsMs = 2.0;
    s.worstSaveHistoryMs = 3.33;
    s.worstSaveXmlMs = 4.44;
    // 5000 / 1024 is 4.88 and prints as 4 KB, because the fraction is dropped, not rounded.
    s.worstSaveBytes = 5000;
    s.worstSaveSteps = 17;
    p.mainQueueWorstLagMs = 2600.04;
    p.mainQueueLastLagMs = 12.36;
    p.mainQueueProbeCount = 40;
    p.displayGapWorstMs = 250.0;
    p.editorCloseWorstMs = 140.06;
    p.editorCloseLastMs = 90.0;
    auto& h = p.gpuHandoffStats;
    h.worstHandoffMs = 251.0;
    h.lastHandoffMs = 3.0;
    h.worstLockWaitMs = 250.4;
    h.lastLockWaitMs = 1.0;
    h.worstGpuWaitMs = 9.96;
    h.lastGpuWaitMs = 0.5;
    h.worstDetachMs = 2.22;
    h.lastDetachMs = 1.11;
    h.attachCount = 3;
    h.detachCount = 2;
    p.GpuHandoffGaveUpCount = 1;
    p.editorBuildWorstMs = 420.0;
    p.editorBuildLastMs = 380.26;
    p.editorBuildCount = 2;

    EXPECT_EQ (f.lineStarting ("Session save"), "Session save   : 6 x (message thread 2, editor open 1), worst 12.3 ms, last 5.1 ms");
    EXPECT_EQ (f.lineStarting ("  worst breakdown"),
               "  worst breakdown: tree 1.0 / snapshot 2.0 / history 3.3 / xml 4.4 ms, 4 KB, 17 undo steps");
    EXPECT_EQ (f.lineStarting ("Main-queue lag"), "Main-queue lag : worst 2600.0 ms, last 12.4 ms (40 probes)");
    EXPECT_EQ (f.lineStarting ("UI tick gap"), "UI tick gap    : worst 250.0 ms");
    EXPECT_EQ (f.lineStarting ("Editor close"), "Editor close   : worst 140.1 ms, last 90.0 ms");
    EXPECT_EQ (f.lineStarting ("  GPU hand-off"), "  GPU hand-off : worst 251.0 ms, last 3.0 ms  (lock wait worst 250.4 / last 1.0, "
                                                  "gpu wait worst 10.0 / last 0.5, barrier gave up 1 x)");
    EXPECT_EQ (f.lineStarting ("  GPU detach"), "  GPU detach   : worst 2.2 ms, last 1.1 ms, attach 3 / detach 2");
    EXPECT_EQ (f.lineStarting ("Editor build"), "Editor build   : worst 420.0 ms, last 380.3 ms (2 x)");
}

TEST (DiagnosticData, TransportTransitions)
{
    ReportFixture f;
    auto& log = f.processor.transportLog;
    // Entry: new code | previous << 8 | millisecond counter << 16.
    const auto entry = [] (int code, int previous, juce::uint32 stamp) {
        // Each part is widened to 64 bits before the shift. A 32-bit stamp moved up by 16 would
        // otherwise lose its upper half.
        return (uint64_t) code | ((uint64_t) previous << 8) | ((uint64_t) stamp << 16);
    };
    f.counter = 100000;
    log.transportCode = 1;
    // 0xFF as the previous code means that no state was seen before. Its age is 100000 - 40000 ms,
    // hence "60.0 s ago".
    log.entries[0] = entry (0, 0xFF, 40000);
    log.entries[1] = entry (1, 0, 90000);
    log.entries[2] = entry (3, 1, 99900);
    log.writeCount = 3;

    EXPECT_EQ (f.lineStarting ("Transport"), "Transport      : rt/-/PLAY  (offline/record/play as reported by the host)");
    const auto under = f.linesUnder ("  transitions (recent):", "  ");
    // The codes read as bits: 1 is PLAY, 2 is REC and 4 is OFF, so 3 gives "rt/REC/PLAY". The
    // entries print oldest first.
    EXPECT_EQ (under, (juce::StringArray { "  60.0 s ago  (not seen) -> rt/-/-", "  10.0 s ago  rt/-/- -> rt/-/PLAY",
                                           "  0.1 s ago  rt/-/PLAY -> rt/REC/PLAY" }));

    // Ten transitions: the newest eight, oldest first, across the ring's wrap; a zero slot is left out;
    // the counter wrapped past 2^32 since the stamps.
    f.counter = 500;
    // Entries 8 and 9 overwrite slots 0 and 1. The newest stamp is 0xFFFFFFFF; with the counter at
    // 500 the unsigned difference is 501 ms, and each older entry adds 1000.
    for (int k = 0; k < 10; ++k)
        log.entries[(size_t) (k % 8)] = entry (k % 2 == 0 ? 4 : 5, k % 2 == 0 ? 5 : 4, 0xFFFFFFFFu - (juce::uint32) (9 - k) * 1000u);
    // The entry after the gap still prints its left side correctly, since each entry carries its
    // own previous code and does not look at its neighbour.
    log.entries[4] = 0; // k = 4
    log.writeCount = 10;
    juce::StringArray expected;
    // Of ten entries the ring still holds 2 to 9. Entry 9 gives 0.501 s, printed as 0.5, and entry
    // 2 gives 7.501 s, printed as 7.5.
    for (int k = 2; k < 10; ++k)
        if (k != 4)
            expected.add ("  " + juce::String ((501 + (9 - k) * 1000) * 0.001, 1) + " s ago  " + (k % 2 == 0 ? "OFF/-/PLAY -> OFF/-/-" : "OFF/-/- -> OFF/-/PLAY"));
    EXPECT_EQ (f.linesUnder ("  transitions (recent):", "  "), expected);

    // Only zero entries: no heading.
    for (auto& e : log.entries)
        e = 0;
    // `writeCount` is still 10 here, so the heading depends on what there is to print and not on
    // the count.
    EXPECT_FALSE (f.build().contains ("transitions (recent)"));
}

TEST (DiagnosticData, StallLines)
{
    ReportFixture f;
    auto& p = f.processor;
    const juce::int64 startAt = fixedWallMs + 9 * 3600000 + 5 * 60000 + 7000;

    // Twenty stalls: the note, then the eight newest, #13 to #20.
    for (int k = 0; k < 20; ++k)
    {
        // Stalls 16 to 19 end up in slots 0 to 3 and 12 to 15 in slots 4 to 7. The report has to
        // start in the middle of the ring to print them in order.
        auto& s = p.stallRing[(size_t) (k % 8)];
        s.startWallMs = startAt + k * 1000;
        s.durationMs = 2000.0 + k * 100.0;
        s.busyFlags = 0;
        s.lastBusyOp = 0;
        s.sinceBusyMs = -1.0;
        s.dispatchDepth = 0;
        // -1 stands for no event yet; -1 in `sinceBusyMs` likewise means that there is no time to
        // print.
        s.eventType = -1;
    }
    p.stallCount = 20;
    EXPECT_EQ (f.lineStarting ("Stalls"), "Stalls over 2 s: 20  (last 8 shown)");
    auto lines = f.linesUnder ("Stalls over 2 s: 20  (last 8 shown)", "   #");
    ASSERT_EQ (lines.size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        // Index 12 is stall number 13, with 2000 + 1200 ms, so its line starts "#13  3.2 s".
        const int k = 12 + i;
        EXPECT_EQ (lines[i], "   #" + juce::String (k + 1) + "  " + juce::String ((2000.0 + k * 100.0) / 1000.0, 1) + " s  at "
                                 + localClockTexts (startAt + k * 1000).second + "  during: none  last finished: none");
    }

    // Eight: no note, #1 to #8; the records' fields as the rules print them.
    struct Case
    {
        // A negative duration marks a stall that has not ended, printed as "ongoing".
        double durationMs;
        int32_t flags;
        int32_t lastOp;
        // Zero is a real time and prints "(0.0 s before)"; a negative value leaves the bracket
        // out.
        double sinceMs;
        // The event type is printed only when the depth is above 0: the third row has type 22 but
        // depth 0 and shows no dispatch.
        int32_t depth;
        int64_t eventType;
        const char* middle; // from the duration to the end, without the start time
    };
    // Operation n and flag bit n share a label: operation 2 and flag 0x4 are both "state save".
    // Labels print in the order of the bits, whatever the order in the row. Bits 0x1 and 0x200
    // have no label, yet they count as set, so "none" does not appear either. An operation without
    // a label, such as 9, reads "none", and an unknown event type prints its number.
    const Case cases[] {
        { -1.0, 0, 0, -1.0, 0, -1, "ongoing  at |  during: none  last finished: none" },
        { 2500.0, 0x4, 2, 0.0, 0, -1, "2.5 s  at |  during: state save  last finished: state save (0.0 s before)" },
        { 3049.0, 0x4 | 0x100 | 0x10, 8, 1500.0, 0, 22, "3.0 s  at |  during: state save + prepareToPlay + knob gesture  last finished: knob gesture (1.5 s before)" },
        { 2000.0, 0x1 | 0x200, 9, -0.5, 1, 22, "2.0 s  at |  during:  + event dispatch(scrollWheel)  last finished: none" },
        { 2000.0, 0x2 | 0x40 | 0x80, 6, 12345.0, 2, 1, "2.0 s  at |  during: latency report + editor destroy + settings apply + event dispatch(leftMouseDown)  last finished: editor destroy (12.3 s before)" },
        { 2000.0, 0x8 | 0x20, 5, -1.0, 1, 99, "2.0 s  at |  during: state load + editor create + event dispatch(type 99)  last finished: editor create" },
        { 2000.0, 0, 1, -1.0, 0, 10, "2.0 s  at |  during: none  last finished: latency report" },
        { 2000.0, 0, 4, -1.0, 3, 11, "2.0 s  at |  during: none + event dispatch(keyUp)  last finished: prepareToPlay" },
    };
    for (int k = 0; k < 8; ++k)
    {
        const auto& c = cases[k];
        auto& s = p.stallRing[(size_t) k];
        s.startWallMs = startAt;
        s.durationMs = c.durationMs;
        s.busyFlags = c.flags;
        s.lastBusyOp = c.lastOp;
        s.sinceBusyMs = c.sinceMs;
        s.dispatchDepth = c.depth;
        s.eventType = c.eventType;
    }
    // With exactly eight stalls nothing has been overwritten, so slot k holds number k + 1.
    p.stallCount = 8;
    EXPECT_EQ (f.lineStarting ("Stalls"), "Stalls over 2 s: 8");
    lines = f.linesUnder ("Stalls over 2 s: 8", "   #");
    ASSERT_EQ (lines.size(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (lines[k], "   #" + juce::String (k + 1) + "  "
                                 + juce::String (cases[k].middle).replace ("|", localClockTexts (startAt).second));

    // Nine: the note appears.
    p.stallCount = 9;
    // Only the count changes, the ring stays as it was: the note follows from the count being
    // above eight.
    EXPECT_EQ (f.lineStarting ("Stalls"), "Stalls over 2 s: 9  (last 8 shown)");
}

TEST (DiagnosticData, ClickLines)
{
    ReportFixture f;
    auto& e = *f.editor;
    auto& clicks = clickDiagnostics();
    const auto savedDown = clicks.processDown.load(), savedUp = clicks.processUp.load();
    const auto savedRepaired = clicks.repaired.load(), savedGhosts = clicks.ghosts.load();
    const auto savedReceivers = clicks.windowReceiverLog;

    // The figures are chosen so that the process saw two downs more than the view, 5 against 3,
    // which is what the note at the end reports.
    clicks.processDown = 5;
    clicks.processUp = 4;
    clicks.repaired = 1;
    clicks.ghosts = 2;
    clicks.windowReceiverLog.clear();
    e.mouseDownCount = 3;
    e.mouseUpCount = 3;
    e.substituteClickCount = 1;
    e.unmatchedClickCount = 2;
    e.unmatchedClickLog = { "(10,20) N4juce9ComponentE", "(30,40) (none)" };
    EXPECT_EQ (f.lineStarting ("Clicks"),
               "Clicks         : process down 5 up 4, view down 3 up 3, repaired 1, ghosts 2, substitutes 1 / no target 2");
    EXPECT_EQ (f.linesUnder (f.lineStarting ("Clicks"), "  "),
               (juce::StringArray { "    no target: (10,20) N4juce9ComponentE", "    no target: (30,40) (none)",
                                    "  note: 2 clicks reached the process but not the view" }));

    // Equal counts: no note; the window receivers when there are some.
    clicks.processDown = 3;
    // The ups still differ, 4 against 3, and no note appears: it compares the downs only.
    clicks.windowReceiverLog = { "receiver one", "receiver two" };
    e.unmatchedClickLog.clear();
    EXPECT_EQ (f.linesUnder (f.lineStarting ("Clicks"), "  "),
               (juce::StringArray { "  window receivers (recent):", "    receiver one", "    receiver two" }));

    // Fifteen mouse-downs through the editor's click spy: the 6th to the 15th, mismatches marked. Odd
    // presses reach the content over the COPY button, so the receiver differs from the component there.
    const juce::String buttonType (typeid (juce::TextButton).name());
    const juce::String contentType (typeid (MasteringChainEditor::EditorContent).name());
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 15; ++i)
    {
        juce::Component& target = i % 2 == 0 ? (juce::Component&) e.copyButton : (juce::Component&) e.content;
        // The position is relative to the component that receives the press. For the content the
        // button's origin is added, so both kinds of press land on the same spots of the button.
        const auto at = i % 2 == 0 ? juce::Point<float> ((float) (2 + i), 3.0f)
                                   : e.copyButton.getBounds().getPosition().toFloat() + juce::Point<float> ((float) (2 + i), 3.0f);
        // Calls the spy directly with a hand-made event. The first component is the one that
        // received the press, which is what the spy compares with the component found at the
        // point.
        e.clickSpy.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &target,
                                                &target, now, at, now, 1, false));
    }
    // Presses 5 to 14 are kept, and the odd ones among them, 5, 7, 9, 11 and 13, are the five
    // mismatches.
    EXPECT_EQ (f.lineStarting ("Click targets"),
               "Click targets  : 10 recent, 5 mismatched  (receiver differs from the component at that point)");
    const auto records = f.linesUnder (f.lineStarting ("Click targets"), "  ");
    ASSERT_EQ (records.size(), 10);
    const auto origin = e.copyButton.getBounds().getPosition();
    for (int i = 5; i < 15; ++i)
    {
        const bool mismatch = i % 2 == 1;
        // The records hold editor coordinates, so the expected point is converted from the
        // content's space.
        const auto point = e.getLocalPoint (&e.content, origin + juce::Point<int> (2 + i, 3));
        EXPECT_EQ (records[i - 5], juce::String (mismatch ? "  !! (" : "     (") + juce::String (point.x) + "," + juce::String (point.y)
                                       + ")  received by: " + (mismatch ? contentType : buttonType) + "   at that point: " + buttonType
                                       + " \"COPY\"")
            << i;
    }

    // All matching: the other verdict.
    for (int i = 0; i < 10; ++i)
        e.clickSpy.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 3.0f, 3.0f },
                                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                                                &e.copyButton, &e.copyButton, now, { 3.0f, 3.0f }, now, 1, false));
    // Ten new presses push out all the earlier records, mismatches included, and with none left
    // the text in brackets changes.
    EXPECT_EQ (f.lineStarting ("Click targets"), "Click targets  : 10 recent, 0 mismatched  (all reached the intended component)");

    // Undoes this test's own values; the fixture's destructor then puts back what was there before
    // the test.
    clicks.processDown = savedDown;
    clicks.processUp = savedUp;
    clicks.repaired = savedRepaired;
    clicks.ghosts = savedGhosts;
    clicks.windowReceiverLog = savedReceivers;
}

TEST (DiagnosticData, RepaintedComponentsRanking)
{
    ReportFixture f;
    auto& e = *f.editor;
    auto& content = e.content;
    const int children = content.getNumChildComponents();
    ASSERT_GE (children, 14);

    e.contentPaintCount = 200;
    // The extra slot lies past the last child, as when a component was removed after its paints
    // had been counted.
    e.childPaintCounts.assign ((size_t) children + 1, 0); // one more than there are children: gone since
    for (int i = 0; i < 13; ++i)
        e.childPaintCounts[(size_t) i] = (juce::uint32) (10 + i * 10); // 10 .. 130
    e.childPaintCounts[(size_t) children] = 1000; // ranked first, prints nothing, counts as one of 12

    const auto lines = f.linesUnder ("Repainted components (top 12, share of paints):", "    ");
    // The ranking takes its twelve before it looks for the components. The missing one uses up the
    // first place, the counts 130 to 30 take the other eleven, and 20 and 10 fall out.
    ASSERT_EQ (lines.size(), 11) << "twelve ranked, the first of them gone";
    for (int r = 0; r < 11; ++r)
    {
        const int index = 12 - r; // counts 130 down to 30
        auto* child = content.getChildComponent (index);
        auto name = child->getName().isNotEmpty() ? child->getName() : juce::String (typeid (*child).name());
        const auto b = child->getBounds();
        // Share of the content's paints: index 12 has 130 of 200, so 65.0 %.
        const double share = (10 + index * 10) * 100.0 / 200.0;
        char shareText[16];
        std::snprintf (shareText, sizeof (shareText), "%5.1f", share);
        EXPECT_EQ (lines[r], "    " + juce::String (shareText) + " %  " + name.paddedRight (' ', 26) + juce::String (b.getWidth()) + "x"
                                 + juce::String (b.getHeight()) + " @ " + juce::String (b.getX()) + "," + juce::String (b.getY()))
            << r;
    }

    // A child without a name shows its type name; no paints at all divide by 1.
    auto& unnamed = *content.getChildComponent (0);
    const auto savedName = unnamed.getName();
    unnamed.setName ({});
    e.childPaintCounts.assign ((size_t) children, 0);
    e.childPaintCounts[0] = 3;
    // With a divisor of 1 in place of 0, three paints give 300 %, so the line stays finite.
    e.contentPaintCount = 0;
    const auto one = f.linesUnder ("Repainted components (top 12, share of paints):", "    ");
    // The other children have a count of 0 and are not listed, although twelve places are free.
    ASSERT_EQ (one.size(), 1);
    EXPECT_TRUE (one[0].startsWith ("    300.0 %  " + juce::String (typeid (unnamed).name()))) << one[0];
    // The heading and ranking read live components, so the name goes back to what the editor gave
    // it.
    unnamed.setName (savedName);
}

TEST (DiagnosticData, TailSections)
{
    ReportFixture f;
    f.analyserText = "Analyser line 1\nAnalyser line 2\n";
    const auto savedFileEvents = fileEventLog;
    fileEventLog = { "12:00:01  preset load failed  name=\"a.kestalpreset\"  exists=n  bytes=0", "12:00:02  second" };
    appendDebugLog ("first event");
    appendDebugLog ("second event");
    // The ring adds a time to each entry, so the expected text is taken from the ring instead of
    // being written by hand.
    const auto events = DebugLogRing::instance().snapshot();

    const auto text = f.build();
    // The file events are indented by two blanks and the ring's events are not. The file section
    // appears only when it has entries; in a fresh report it is left out with its heading.
    const auto expectedTail = juce::String ("\n\n--- Analyser ---\nAnalyser line 1\nAnalyser line 2\n\n--- File events (most recent last) ---\n"
                                            "  12:00:01  preset load failed  name=\"a.kestalpreset\"  exists=n  bytes=0\n  12:00:02  second\n\n"
                                            "--- Events (most recent last) ---\n")
                            + events[0] + "\n" + events[1] + "\n=== END OF DATA ===\n";
    EXPECT_TRUE (text.endsWith (expectedTail)) << text.fromLastOccurrenceOf ("Clicks", true, false);
    EXPECT_TRUE (events[0].endsWith (" first event"));
    fileEventLog = savedFileEvents;
    DebugLogRing::instance().clear();
}

// Building the report logs nothing and prints nothing, with every source the system's own.
TEST (DiagnosticData, WritesNothing)
{
    ReportFixture f;
    // One entry in the ring beforehand makes the later comparison notice a cleared ring as well as
    // an added line.
    appendDebugLog ("before the report");
    const auto ringBefore = DebugLogRing::instance().snapshot();

    const auto capture = juce::File::createTempFile ("diagout");
    kestal::test::StdOutputCapture output (capture);
    ASSERT_GE (output.sink, 0);
    // No sources are passed, so the system's own clock, zone and binary are read, which the
    // fixture otherwise replaces.
    const auto text = buildDiagnosticData (*f.editor);
    // Output is restored before the first check, so a failure message reaches the console and not
    // the capture file.
    output.restore();

    EXPECT_TRUE (text.endsWith ("=== END OF DATA ===\n"));
    EXPECT_EQ (capture.getSize(), 0) << capture.loadFileAsString();
    EXPECT_EQ (DebugLogRing::instance().snapshot(), ringBefore);
    capture.deleteFile();
    DebugLogRing::instance().clear();
}

//==================================================================================================
// The report built on the message thread while audio runs, the host saves the session on a thread of
// its own and the stall probe records stalls: every counter it reads is written by one of them.

TEST (DiagnosticDataThreads, ReportWhileAudioSavesAndStallsRun)
{
    // The fixture's processor is shared by four threads from here on. Checks up to the joins must
    // not be fatal: leaving the function with a running `std::thread` ends the whole programme.
    ReportFixture f;
    auto& p = f.processor;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, saves { 0 }, stalls { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The fixed seed gives the same samples in each run. The range of -1.2 to 1.2 goes past
        // full scale, so the over counters are written too.
        juce::Random random (4711);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 2.4f - 1.2f); // overs too
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });
    std::thread saver ([&] {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            // Each save goes into a new block that belongs to this thread; what it shares with the
            // others is the processor and its statistics.
            p.getStateInformation (block);
            saves.fetch_add (1);
        }
    });
    auto box = std::make_shared<MainQueueProbe::Box>();
    box->worstLagMs = &p.mainQueueWorstLagMs;
    box->lastLagMs = &p.mainQueueLastLagMs;
    box->probeCount = &p.mainQueueProbeCount;
    MainQueueProbe probe ("KESTAL mq probe", box, &p); // driven by hand, not started
    std::thread prober ([&] {
        double now = 10000.0;
        while (! stop.load())
        {
            // Opens and closes a stall by hand on a made-up clock: it began 2500 ms before `now`
            // and ends 100 ms after, so each lasts 2600 ms.
            probe.openStall (now, now - 2500.0);
            probe.closeStall (now + 100.0);
            now += 1000.0;
            // Counted after the close, so when the thread has ended the number equals the stalls
            // recorded in full.
            stalls.fetch_add (1);
        }
    });

    std::printf ("[ seed     ] DiagnosticDataThreads audio seed 4711\n");
    const double deadline = juce::Time::getMillisecondCounterHiRes() + 15000.0; // catches a hang only
    int reports = 0;
    // Runs until each thread has done a minimum of work and 50 reports were built, so the overlap
    // does not depend on the machine's speed. At the deadline the loop gives up and the minimum
    // checks below fail.
    while ((reports < 50 || blocks.load() < 20 || saves.load() < 3 || stalls.load() < 20)
           && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const auto text = f.build();
        EXPECT_TRUE (text.endsWith ("=== END OF DATA ===\n"));
        ++reports;
    }
    // All three threads are joined before the final report, so the exact comparisons below read
    // counters that no longer change.
    stop = true;
    audio.join();
    saver.join();
    prober.join();
    // Cleared while the processor still exists, since the box holds raw pointers to its counters.
    box->alive = false;

    EXPECT_GE (blocks.load(), 20);
    EXPECT_GE (saves.load(), 3);
    EXPECT_GE (stalls.load(), 20);
    const auto text = f.build();
    // The processor is new in this test, so its own save count has to match the thread's exactly;
    // a lost update would show here.
    EXPECT_TRUE (text.contains ("Session save   : " + juce::String (saves.load()) + " x")) << text;
    EXPECT_TRUE (text.contains ("Stalls over 2 s: " + juce::String (stalls.load()) + "  (last 8 shown)"));
    // The newest stall carries the total as its number, and 2600 ms prints as 2.6 s.
    EXPECT_TRUE (text.contains ("#" + juce::String (stalls.load()) + "  2.6 s  at "));
    DebugLogRing::instance().clear();
}
