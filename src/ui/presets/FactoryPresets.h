#pragma once

#include "ui/presets/PresetFiles.h"

#include <vector>

// One embedded factory preset: its original file name and its bytes.
struct FactoryPresetResource
{
    juce::String originalFileName;
    const char* data = nullptr;
    int size = 0;
};

// The embedded factory presets in resource order.
std::vector<FactoryPresetResource> factoryPresetResources();

// The menu name of a factory preset from its original file name: without ".kestalpreset" (any letter
// case), or else without its last four characters.
juce::String factoryPresetMenuName (const juce::String& originalFileName);

// The menu names of the embedded factory presets, in resource order.
juce::StringArray factoryPresetNames();

// Loads the first embedded factory preset whose menu name equals the name and makes the name current;
// an unknown name changes nothing.
void loadFactoryPreset (PresetStore& store, const juce::String& name);
