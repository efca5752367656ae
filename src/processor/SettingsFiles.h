#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

class MasteringChainProcessor;

// The two files that fix behaviour for every new instance: eqthreads.txt (EQ helper thread policy,
// in the settings folder) and startup-defaults.xml (view and monitor settings, in the documents folder).

// EqThreadsMode values.
enum EqThreadsModeValue : int
{
    eqThreadsAuto = 0,
    eqThreadsOn = 1,
    eqThreadsOff = 2
};

// The options whose default settings file decides the settings folder (the file itself is never used).
juce::PropertiesFile::Options settingsFileOptions();

// <settings folder>/eqthreads.txt. Builds the path only.
juce::File getEqThreadsFile();

// <documents>/ZEVO Audio/KESTAL/startup-defaults.xml. Builds the path only.
juce::File getStartupDefaultsFile();

// Mode of an eqthreads.txt: "on" 1, "off" 2 (whole content, trimmed, any case), anything else 0.
// Nothing when there is no readable file there (missing, a folder, or over 64 bytes).
std::optional<int> readEqThreadsModeFile (const juce::File& file);

// Reads getEqThreadsFile() into `mode` (atomic store); leaves it alone when there is no readable file.
void readEqThreadsMode (std::atomic<int>& mode);

// What the start-up defaults may change in a processor.
struct StartupDefaultsTargets
{
    static constexpr int uiViewStateSize = 27;

    std::atomic<int>& uiThemeId;
    std::atomic<int>& kestalTint;
    std::atomic<double>& uiZoomScale;
    std::atomic<int>& outputKMode;
    std::atomic<bool>& monPrintExport;
    std::atomic<bool>& monSectionOff;
    std::array<std::atomic<int>, uiViewStateSize>& uiViewState;
    // Looks up a parameter by id (null when there is none).
    std::function<juce::RangedAudioParameter* (const juce::String&)> findParameter;
    juce::ValueTree& startupDefaults;
};

// Reads a start-up defaults document and applies it. Returns false (changing nothing) when the file is
// missing, a folder, larger than 64 KiB, declares a DOCTYPE or ENTITY, is not well-formed XML, or its
// root is not KESTALStartup.
bool applyStartupDefaultsFile (const juce::File& file, StartupDefaultsTargets& targets);

// applyStartupDefaultsFile with getStartupDefaultsFile().
void applyStartupDefaults (StartupDefaultsTargets& targets);

// The root type of the start-up defaults.
inline constexpr const char* startupDefaultsType = "KESTALStartup";

// The keys of the saved analyser view, in the order they are written.
inline constexpr const char* startupAnalyserViewKeys[] = { "fftViewSet",   "fftViewFMin",   "fftViewFMax",
                                                           "fftViewDbOff", "fftViewDbSpan", "fftViewRange" };

// Writes a start-up defaults tree to the file as XML text: the standard declaration, attributes
// wrapped after 60 characters, CR LF line breaks. False when it could not be written.
bool writeStartupDefaultsFile (const juce::ValueTree& tree, const juce::File& file);

// Splits a uiViewState text at every single space and stores the C-library integer value of each of
// the first 27 tokens into the leading entries; the rest keep their values.
void applyUiViewStateText (const juce::String& text, std::array<std::atomic<int>, StartupDefaultsTargets::uiViewStateSize>& entries);

// The saved analyser view of the start-up defaults. `ViewState` has fMin, fMax, dbOffset, dbSpan
// (floats) and rangeIndex (int). False, leaving the record alone, when the defaults are invalid or hold
// no saved view (fftViewSet absent or 0); absent fields take 10, 48000, 0, 1 and 0. Not limited here.
template <typename ViewState>
bool loadFftViewDefaults (const juce::ValueTree& startupDefaults, ViewState& view)
{
    if (! startupDefaults.isValid())
        return false;

    if ((int) startupDefaults.getProperty ("fftViewSet", 0) == 0)
        return false;

    view.fMin = (float) (double) startupDefaults.getProperty ("fftViewFMin", 10.0);
    view.fMax = (float) (double) startupDefaults.getProperty ("fftViewFMax", 48000.0);
    view.dbOffset = (float) (double) startupDefaults.getProperty ("fftViewDbOff", 0.0);
    view.dbSpan = (float) (double) startupDefaults.getProperty ("fftViewDbSpan", 1.0);
    view.rangeIndex = (int) startupDefaults.getProperty ("fftViewRange", 0);
    return true;
}

// The limits of an analyser view taken from outside (the start-up defaults, a reset): dbOffset
// -140..40 dB; fMin 1..47999 Hz and fMax fMin + 1..48000 Hz; dbSpan 0.05..1; rangeIndex 0..3. A view
// with a field that is not finite is no view: false, and the record is left alone (the caller takes
// the default view).
template <typename ViewState>
bool limitFftView (ViewState& view)
{
    if (! std::isfinite (view.fMin) || ! std::isfinite (view.fMax) || ! std::isfinite (view.dbOffset)
        || ! std::isfinite (view.dbSpan))
        return false;

    view.fMin = juce::jlimit (1.0f, 47999.0f, view.fMin);
    view.fMax = juce::jlimit (view.fMin + 1.0f, 48000.0f, view.fMax);
    view.dbOffset = juce::jlimit (-140.0f, 40.0f, view.dbOffset);
    view.dbSpan = juce::jlimit (0.05f, 1.0f, view.dbSpan);
    view.rangeIndex = juce::jlimit (0, 3, (int) view.rangeIndex);
    return true;
}

// A start-up default of the processor: the property `key` of its start-up defaults tree when the tree
// exists and has it, else the built-in value ("uiThemeId" 5, "outputKMode" 1, "uiZoomScale" 1.0,
// "kestalTint" 0; void for any other key).
juce::var readStartupDefault (const MasteringChainProcessor& processor, const juce::String& key);

// Entry `index` of the start-up defaults' "uiViewState" text (split at single spaces; the leading
// digits of the token, 0 without any), or `fallback` when the tree, the property or the token is
// missing.
int readStartupViewState (const MasteringChainProcessor& processor, int index, int fallback);
