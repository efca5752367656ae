// The editor's side of the settings-and-support dialog: the EQ helper setting, its status and the
// user manual.

#include "ui/editor/EditorSettingsHooks.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"

void applyEqThreadsMode (MasteringChainProcessor& processor, int mode)
{
    // Clamped because the mode indexes the three text tables below; a 5 is treated as 2.
    const int m = juce::jlimit (0, 2, mode);
    processor.eqThreadsMode.store (m);

    // The file is for the next processor to start; when it cannot be written the mode still applies here.
    const auto file = getEqThreadsFile();
    // The folder may not exist yet, and the write would then fail.
    file.getParentDirectory().createDirectory();
    static const char* const fileTexts[] = { "auto\n", "on\n", "off\n" };
    // The two false arguments give UTF-8 without a byte order mark. The last one turns the table's
    // newline into a carriage return and line feed.
    file.replaceWithText (fileTexts[m], false, false, "\r\n");

    auto& eq = processor.eqEngine;
    const bool inUse = m != eqThreadsOff;
    static const char* const decisions[] = { "auto: ON", "setting ON", "setting OFF" };
    eq.eqThreadsMode.store (m, std::memory_order_relaxed);
    eq.helperClient.enabled.store (inUse, std::memory_order_relaxed);
    // The table holds string literals, so the stored pointer stays valid for as long as the
    // program runs.
    eq.helperDecision.store (decisions[m], std::memory_order_relaxed);

    if (inUse)
    {
        const double sampleRate = eq.preparedSampleRate.load (std::memory_order_relaxed);
        const int blockSize = eq.preparedBlockSize.load (std::memory_order_relaxed);
        // Before the engine is prepared the rate or block size is zero. The helper is then not
        // started here; only the mode and the enabled flag are set.
        if (sampleRate > 0.0 && blockSize > 0)
            eq.helper.start (blockSize, sampleRate);
    }
    else if (eq.helper.isThreadRunning())
    {
        eq.helper.stop();
    }

    // The limiter's client copies the engine's flag, so both use the helper or neither does.
    processor.partialLimiter.helperClient.enabled.store (eq.helperClient.enabled.load (std::memory_order_relaxed),
                                                         std::memory_order_relaxed);

    static const char* const names[] = { "AUTO", "ON", "OFF" };
    appendDebugLog (juce::String ("EQ THREADS -> ") + names[m] + " (helper "
                    + (eq.helperClient.enabled.load (std::memory_order_relaxed) ? "on" : "off") + ")");
}

juce::String eqThreadsStatusText (const MasteringChainProcessor& processor)
{
    // Reports the flag in force rather than the chosen mode; the mode only adds the suffix, as in
    // "ON (AUTO)".
    juce::String status = processor.eqEngine.helperClient.enabled.load (std::memory_order_relaxed) ? "ON" : "OFF";
    if (processor.eqThreadsMode.load() == eqThreadsAuto)
        status << " (AUTO)";
    return status;
}

void MasteringChainEditor::setEqThreadsMode (int mode)
{
    applyEqThreadsMode (processor, mode);
}

juce::String MasteringChainEditor::getEqThreadsStatus() const
{
    return eqThreadsStatusText (processor);
}

// The manual goes with the binary that holds this code: the plug-in's or the Standalone's.
juce::Array<juce::File> MasteringChainEditor::userManualCandidates()
{
    return userManualPlaces (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::Array<juce::File> userManualPlaces (const juce::File& binary)
{
    const juce::String name ("KESTAL User Manual.html");
    const auto folder = binary.getParentDirectory();
    // The order is the search order: beside the binary, then in a Resources folder next to the
    // binary's folder, then under the user's documents. For a binary in Contents/MacOS the second
    // place is Contents/Resources.
    return { folder.getChildFile (name),
             folder.getSiblingFile ("Resources").getChildFile (name),
             juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                 .getChildFile ("ZEVO Audio")
                 .getChildFile ("KESTAL")
                 .getChildFile ("Documentation")
                 .getChildFile (name) };
}

bool MasteringChainEditor::openUserManual (juce::String& error)
{
    // userManualLocations, when set, replaces the standard places entirely.
    const auto candidates = userManualLocations ? userManualLocations() : userManualCandidates();
    // A file that exists but cannot be opened does not end the search; the next place is tried.
    // With no openDocument set, no file is opened and the call fails.
    for (const auto& file : candidates)
        if (file.existsAsFile() && openDocument && openDocument (file))
        {
            appendDebugLog ("manual opened");
            return true;
        }

    appendDebugLog ("manual not found");
    // The error text is written only on failure; after a success the caller's string is unchanged.
    error = "Manual not found - reinstall KESTAL with Documents.";
    return false;
}
