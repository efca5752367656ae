#pragma once

#include <juce_core/juce_core.h>

// <documents>/ZEVO Audio/KESTAL/Presets. Builds the path only; creates nothing.
juce::File getPresetsFolder();
