#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MasteringChainEditor;

// The diagnostic data of the support report: a plain text about the build, the host, the system, how
// the audio thread kept up with real time, how the user interface behaved, the analyser's own figures,
// the file-event log and the debug-log ring. Built on the message thread on request; it only reads
// (atomic fields with relaxed loads, the debug-log ring under its lock) and writes nothing anywhere:
// the text goes to its caller, which seals it.

// Where the diagnostic data and the support report take what changes from run to run. An empty
// function stands for the system's own source, given after each field.
struct ReportSources
{
    // Wall-clock milliseconds since 1970 (juce::Time::currentTimeMillis).
    std::function<juce::int64()> wallClockMs;
    // The local zone's offset from UTC in seconds at a wall-clock time (localZoneOffsetSeconds).
    std::function<int (juce::int64 wallClockMs)> zoneOffsetSeconds;
    // The 32-bit millisecond counter the transport log stamps its entries with
    // (juce::Time::getMillisecondCounter).
    std::function<juce::uint32()> millisecondCounter;
    // The displays (the editor's display list).
    std::function<juce::Array<juce::Displays::Display>()> displays;
    // The analyser's diagnostics text (the editor's analyser).
    std::function<juce::String()> analyserText;
    // The plug-in's own binary (juce::File::currentExecutableFile).
    std::function<juce::File()> executableFile;
    // Turns the diagnostic text into the support report's sealed block (sealDiagnosticText).
    std::function<juce::String (const juce::String& text)> seal;
};

// The diagnostic data of the editor, its processor and the process-wide logs.
juce::String buildDiagnosticData (MasteringChainEditor& editor);
juce::String buildDiagnosticData (MasteringChainEditor& editor, const ReportSources& sources);

//==================================================================================================
// Pieces of the text, for the reports and their tests.

// Local zone minus UTC in seconds at the given time: the time broken down as UTC, read back as local
// time with daylight saving left to the system (gmtime_r, then mktime with tm_isdst -1).
int localZoneOffsetSeconds (juce::int64 wallClockMs);

// "Z" for 0, else "%+03d:%02d" of the whole hours (truncated toward zero) and the minutes of the
// absolute offset: 19800 gives "+05:30", -12600 "-03:30".
juce::String formatZoneOffset (int offsetSeconds);

// "Generated      : " + local "%Y-%m-%d %H:%M:%S" + " (UTC" + zone + ")".
juce::String diagnosticGeneratedLine (juce::int64 wallClockMs, int zoneOffsetSeconds);

// "Binary         : " + the first 16 hexadecimal digits of the file's SHA-256 ("unavailable" when it
// cannot be opened) + "  (" + file name + ", " + size in whole KB + " KB)".
juce::String diagnosticBinaryLine (const juce::File& executable);

// The host path with the home folder as "~" and every non-empty segment after "/Users/" and after
// "\Users\" as "***" (a segment ends at "/" or "\"). The first form reads the user's home folder.
juce::String maskHostPath (const juce::String& path);
juce::String maskHostPath (const juce::String& path, const juce::String& homePath);

// The lines "  <name> installed: <version>  (on disk; may differ from the running version)" for
// the applications that exist and have a version, in the given order; none unless the host path
// contains "AUHostingService" or ends with ".xpc" (an out-of-process host).
juce::StringArray installedApplicationLines (const juce::String& hostPath, const juce::StringArray& applicationPaths);

// The applications line 7 looks for.
juce::StringArray defaultInstalledApplicationPaths();

// The processor's brand text, at most 63 UTF-8 bytes (cut at a whole character); empty when unknown.
juce::String processorBrandText();

// A double with at most six significant digits and no trailing zeros ("%g"): 44100, 42.6667.
juce::String formatGeneralNumber (double value);
