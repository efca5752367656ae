#pragma once

#include "diagnostics/DiagnosticData.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MasteringChainEditor;

// The support report that SAVE LOG writes: a readable header about the product, host, system, display
// and audio settings (passed through anonymiseSupportText), then the diagnostic data sealed for the
// maker's support, never in the clear. Every line ends with "\n". Message thread; nothing is logged.
juce::String buildSupportReport (MasteringChainEditor& editor);
juce::String buildSupportReport (MasteringChainEditor& editor, const ReportSources& sources);

// Masks the segment after every "/Users/", "\Users\" and "/home/" (up to a blank, "/", "\" or a line
// feed) as "***", and replaces every e-mail-like run (word characters, an at sign, word characters
// with a ".") by "[email]"; letters are letters as Unicode classifies them. Before that the user's own
// home folder becomes "~" wherever it stands, whatever its path, and after it the user's name becomes
// "***" wherever it stands as a word of its own. Works on characters, not bytes. The first form takes
// this process's user (home folder and account name).
juce::String anonymiseSupportText (const juce::String& text);
juce::String anonymiseSupportText (const juce::String& text, const juce::StringArray& homeFolders,
                                   const juce::StringArray& userNames);

//==================================================================================================
// Pieces of the header, for the report and its tests.

// The host's name: JUCE's description of the host, or, when that is empty or holds "unknown" in any
// letter case, the name without extension of the host's executable.
juce::String supportHostName (const juce::String& hostDescription, const juce::File& hostExecutable);

// The operating system name with a leading "Mac OSX" written "macOS".
juce::String supportSystemName (const juce::String& operatingSystemName);

// A value rounded to the nearest whole number, halves to even.
juce::int64 roundHalfToEven (double value);

// Width + "x" + height of the total area of the last display marked main; "?" when none is.
juce::String mainDisplaySizeText (const juce::Array<juce::Displays::Display>& displays);
