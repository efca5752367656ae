#pragma once

// What the LIMITER panel's source files share: palette access, the quality captions and the history's
// loudness scale.

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/ThemePalette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace limiterpanel
{
inline juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

inline int roundHalfAway (double v) { return (int) std::round (v); }

inline const char* const halfLabels[] = { "NORM", "HQ", "MAX" };

inline const char* const qualityLabels[] = { "NORM|NORM", "NORM|HQ", "NORM|MAX", "HQ|NORM", "HQ|HQ",
                                             "HQ|MAX",    "MAX|NORM", "MAX|HQ", "MAX|MAX" };

inline MasteringChainProcessor* chainProcessorOf (juce::AudioProcessorValueTreeState& state)
{
    return dynamic_cast<MasteringChainProcessor*> (&state.processor);
}

inline juce::Colour slotAlpha (int slot, int alpha) { return paletteSlot (slot).withAlpha ((juce::uint8) alpha); }

inline juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// Loudness to y: 0 LUFS at the top, -36 LUFS and below at the bottom.
inline float loudnessY (float lufs, float top, float height)
{
    const float r = lufs < -36.0f ? 1.0f : lufs > 0.0f ? 0.0f : lufs / -36.0f;
    return top + r * height;
}

inline constexpr int historyLength = 300;
} // namespace limiterpanel
