/*
 * Lists the presets embedded in the binary, derives their menu names and loads one by that name.
 * Names are computed by the same function for listing and for lookup, so a listed name can be
 * passed back unchanged.
 */
#include "ui/presets/FactoryPresets.h"

#include "processor/MasteringChainProcessor.h"

#include "PresetData.h"

std::vector<FactoryPresetResource> factoryPresetResources()
{
    std::vector<FactoryPresetResource> list;
    for (int i = 0; i < PresetData::namedResourceListSize; ++i)
    {
        // The data pointer refers to the embedded bytes, which are neither copied nor owned by the
        // list.
        const char* resource = PresetData::namedResourceList[i];
        const char* original = PresetData::getNamedResourceOriginalFilename (resource);
        int size = 0;
        const char* data = PresetData::getNamedResource (resource, size);
        list.push_back ({ original != nullptr ? juce::String::fromUTF8 (original) : juce::String(), data, size });
    }
    return list;
}

juce::String factoryPresetMenuName (const juce::String& originalFileName)
{
    // The long extension has 13 characters with its dot; anything else loses four, as in
    // "Warm.xml" to "Warm".
    if (originalFileName.endsWithIgnoreCase (".kestalpreset"))
        return originalFileName.dropLastCharacters (13);
    return originalFileName.dropLastCharacters (4);
}

juce::StringArray factoryPresetNames()
{
    juce::StringArray names;
    for (const auto& r : factoryPresetResources())
        names.add (factoryPresetMenuName (r.originalFileName));
    return names;
}

void loadFactoryPreset (PresetStore& store, const juce::String& name)
{
    if (store.processor == nullptr)
        return;
    for (const auto& r : factoryPresetResources())
    {
        // The first usable match wins, and without one the store stays unchanged.
        if (r.originalFileName.isEmpty() || factoryPresetMenuName (r.originalFileName) != name)
            continue;
        if (r.data == nullptr || r.size <= 0)
            continue;
        store.processor->loadPresetData (r.data, r.size);
        store.currentPresetName = name;
        return;
    }
}
