// The Standalone's audio settings list the device types of JUCE's AudioDeviceManager, built from the same
// library as this programme. On Linux a machine runs ALSA, JACK or PipeWire's JACK layer: both types must
// be offered. JUCE loads libjack when it scans, so the JACK type is listed whether or not a server runs
// (or the library is installed); with no server it simply has no devices.
#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

TEST (StandaloneDeviceTypes, JackIsOfferedBesideAlsa)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    std::cout << "[ info     ] audio device types: " << names.joinIntoString (", ") << std::endl;

    EXPECT_TRUE (names.contains ("ALSA"));
    EXPECT_TRUE (names.contains ("JACK"));
}
