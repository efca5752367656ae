#pragma once

#include "ui/editor/MasteringChainEditor.h"

// The EQ helper setting as the settings dialog changes it (message thread): stores the mode (clamped
// to 0 AUTO, 1 ON, 2 OFF) in the processor and in eqthreads.txt, sets the EQ engine's mode, helper use
// and decision label, starts the helper for the last prepared rate and block size or stops it, hands
// the helper use to the SMOOTH limiter and logs "EQ THREADS -> <mode> (helper on|off)".
void applyEqThreadsMode (MasteringChainProcessor& processor, int mode);

// "ON" or "OFF" by whether the EQ helper is in use, followed by " (AUTO)" in the automatic mode.
juce::String eqThreadsStatusText (const MasteringChainProcessor& processor);

// The places of the user manual for the given binary (the plug-in's or the Standalone's), in the order
// they are tried: the binary's own folder (the LV2 bundle, the Standalone's folder), the Resources folder
// beside it (VST3: Contents/x86_64-linux and Contents/Resources), then the documents folder.
juce::Array<juce::File> userManualPlaces (const juce::File& binary);
