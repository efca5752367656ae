#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/panels/InputTrimStrip.h"

#include <functional>
#include <memory>

// The SAT unit panel. The editor holds it by value; the chain strip places it in its tab.
class SaturatorPanel : public juce::Component, public kestal::tips::TipProvider
{
public:
    explicit SaturatorPanel (juce::AudioProcessorValueTreeState&);
    ~SaturatorPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // With SOLO armed and no listen running: starts the band listen. Ends a running one.
    void startDragListen();
    void endDragListen();

    // Installed by the editor: the analyser highlight while the emphasis is dragged, and the band listen.
    std::function<void (bool)> onEmphasisDrag;
    std::function<void (bool)> onListenChanged;

    // Display values written by the editor's refresh.
    float reductionHeldDb = 0.0f;
    GrPeakHold reductionHold;
    float driveLevel = 0.0f;
    float clipAmount = 0.0f;
    float thdAmount = 0.0f;
    float reductionDb = 0.0f;

    juce::Slider driveKnob;
    juce::TextButton soloButton { "SOLO" };
    bool listening = false;
    InputTrimStrip trimStrip;
    PanelBarGauge meterGauge;
    bool clipMode = false; // the model is SoftClip or HardClip

    juce::AudioProcessorValueTreeState* apvts = nullptr;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatorPanel)
};
