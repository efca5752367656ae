#pragma once

#include <juce_core/juce_core.h>

// Opt-in frame-time probe: drawing and timing paths report a fixed label and a time in milliseconds
// (0 where only the rate counts). Any thread may call it.
//
// It is on for the life of the process when the marker file "kestal_fps_on" exists in the probe's
// folder at the first call. Then it counts the first eight distinct labels and, at the first call
// 15 s after the first one, writes one report "kestal_fps.log" into the same folder.
struct FpsProbe
{
    static void record (const char* label, double ms);

    // Seams, to be set before the first call: the folder of the marker and the report (/tmp unless
    // set) and the clock (milliseconds; JUCE's high-resolution counter unless set).
    static void setFolder (const juce::File& folder);
    static void setClock (double (*clockMs)());

    static constexpr int numSlots = 8;
    static constexpr double reportAfterMs = 15000.0;
};
