#include "ui/presets/PresetFiles.h"

juce::File getPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ZEVO Audio")
        .getChildFile ("KESTAL")
        .getChildFile ("Presets");
}
