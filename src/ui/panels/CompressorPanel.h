#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/panels/InputTrimStrip.h"

#include <functional>
#include <memory>

// The COMP unit panel. The editor holds it by value; the chain strip places it in its tab.
class CompressorPanel : public juce::Component, public kestal::tips::TipProvider
{
public:
    explicit CompressorPanel (juce::AudioProcessorValueTreeState&);
    ~CompressorPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // Installed by the editor: a listen drag starts (true, filter) or ends (false, 0).
    std::function<void (bool on, int filter)> onListen;
    bool dragListenActive = false;

    juce::AudioProcessorValueTreeState& apvts;

    juce::TextButton soloButton { "SOLO" };
    InputTrimStrip trimStrip;
    PanelBarGauge grGauge;

    // Display values written by the editor's refresh.
    GrPeakHold grHold;
    float grNowDb = 0.0f;
    float grHeldDb = 0.0f;
    float curveInputDb = -100.0f;
    float flexLiveAmount = 0.0f;
    float effectiveKneeDb = 0.0f;
    juce::Rectangle<int> graphArea;
    juce::Rectangle<int> grMeterArea;
    bool grMeterHidden = false;

    // The transfer graph's view (a double-click on the graph resets it to 1, 1, 0, 0).
    float viewZoomX = 1.0f, viewZoomY = 1.0f, viewOffsetXDb = 0.0f, viewOffsetYDb = 0.0f;

    // Gauge-side values, written by the editor's gauge pre-pass on the gauge thread.
    float gaugeGrNowDb = 0.0f;
    float gaugeGrHeldDb = 0.0f;
    bool gaugeGrChanged = false;
    GrPeakHold gaugeGrHold;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorPanel)
};
