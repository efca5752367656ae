#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <functional>
#include <memory>

// The DE-DYN unit panel (two dynamic bands). The editor holds it by value; the chain strip places it
// in its tab.
class DeEsserPanel : public juce::Component, public kestal::tips::TipProvider
{
public:
    explicit DeEsserPanel (juce::AudioProcessorValueTreeState&);
    ~DeEsserPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // With SOLO armed and no listen running: listens to the band's sign (-1, 0 or 1).
    void startDragListen (int band);

    // A band's live curve as the display draws it: a count (7 or 0), section centres (Hz) and gains (dB).
    struct LiveShape
    {
        juce::int32 count = 0;
        std::array<float, 7> freqHz {};
        std::array<float, 7> gainDb {};
    };

    // The band display's range; RESET and a double-click bring back 20 Hz .. 40000 Hz, 0 .. 18 dB.
    struct DisplayView
    {
        float minHz = 20.0f, maxHz = 40000.0f, topDb = 0.0f, bottomDb = 18.0f;
    };

    // Installed by the editor: the auditioned band, -1 when an audition ends.
    std::function<void (int band)> onListenBand;

    juce::TextButton soloButton { "SOLO" };
    InputTrimStrip trimStrip;
    bool dragListenActive = false;
    juce::int32 listenBand = -1;

    // Display values written by the editor's refresh.
    std::array<GrPeakHold, 2> bandGrHold {};
    std::array<float, 2> bandGrNowDb { 0.0f, 0.0f };
    std::array<float, 2> bandGrHeldDb { 0.0f, 0.0f };
    std::array<LiveShape, 2> bandLiveShape {};
    // The display rectangle and the four meter rectangles.
    std::array<juce::Rectangle<int>, 5> meterAreas {};
    DisplayView displayView;

    juce::AudioProcessorValueTreeState* apvts = nullptr;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeEsserPanel)
};
