// Writes the sixteen factory presets into a folder (resources/presets in the source tree):
//     kestal-preset-generator <folder>
// Run by hand after changing the table; the files it writes are committed.
#include "FactoryPresetTable.h"

#include "processor/MasteringChainProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestal-preset-generator <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "kestal-preset-generator: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    try
    {
        MasteringChainProcessor processor;
        for (const auto& preset : factorypresets::build (processor))
        {
            const auto file = folder.getChildFile (preset.fileName);
            if (! file.replaceWithText (preset.text, false, false, nullptr))
            {
                std::cerr << "kestal-preset-generator: cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
        }
    }
    catch (const factorypresets::Refused& e)
    {
        std::cerr << "kestal-preset-generator: refused: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
