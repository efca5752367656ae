#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/foundation/MetalRenderer.h"

#include <atomic>
#include <functional>
#include <memory>

class MasteringChainProcessor;

// The spectrum analyser view: traces of the processor's analyser rings with the EQ curve and the
// units' bands drawn over them, its own control row and the tips line.
class FFTMeterComponent : public juce::Component,
                          public juce::Timer,
                          public juce::Slider::Listener,
                          public juce::AsyncUpdater
{
public:
    FFTMeterComponent (MasteringChainProcessor&, juce::AudioProcessorValueTreeState&);
    ~FFTMeterComponent() override;

    // The visible range as stored in the start-up defaults.
    struct ViewState
    {
        float fMin = 10.0f;
        float fMax = 48000.0f;
        float dbOffset = 0.0f;
        float dbSpan = 1.0f;
        juce::int32 rangeIndex = 0;
    };

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider*) override;
    void handleAsyncUpdate() override;

    // Shows or hides the tips line; the TIPS button follows.
    void setTipsVisible (bool visible);
    void setTraceMode (int mode);
    void setEngineChoice (int choice);
    void setDisplayPriority (int priority);
    void setTiltIndex (int index);
    // Trace commands as flags; 0x10 is a resolution change.
    void applyTraceCommands (int flags);
    // Loads the stored view (defaults when there is none), limits it and applies it.
    void restoreViewState();
    // Re-decides the GPU path; suspended while an overlay is open.
    void updateGpuAttachment();

    MasteringChainProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;

    // Callbacks installed by the editor (empty ones are skipped).
    std::function<void (bool)> onTipsToggled;
    std::function<void (int code)> onEqDragListen;
    std::function<void()> onEqDragListenEnd;
    std::function<void (bool on, int band)> onDeDragListen;
    std::function<void (bool on, int filter)> onCompDragListen;
    std::function<void (bool on)> onSatDragListen;
    std::function<void()> onSettingsChanged;
    std::function<int (int index, int fallback)> getStartupViewDefault;
    std::function<bool (ViewState&)> loadViewState;
    std::function<void (const ViewState&)> onSaveViewState;
    std::function<void()> onClearViewState;

    // Written or read by the editor.
    bool overlayOpen = false;
    bool imageViewShown = false;
    juce::int32 engineChoice = 0; // AnalyserEngineChoice; 2 = CPU
    juce::int32 displayPriority = 0;
    bool covered = false;         // the image view covers the analyser, which then does not draw
    bool satHighlight = false;
    std::atomic<juce::int32> highResRequest { 0 };
    std::atomic<bool> workerOwnsFrame { false };
    std::atomic<juce::int32> pendingTraceCommands { 0 };

    // Settings of the control row.
    juce::int32 traceMode = 0;
    juce::int32 resolution = 0; // 1 = high
    juce::int32 speed = 1;      // 0 SLOW .. 3 MAX
    juce::int32 readoutSize = 1; // -1 off, 0 .. 3
    juce::int32 tiltIndex = 0;
    float tiltDbPerOct = 0.0f;
    bool fftOn = true;

    // The visible range.
    float fMin = 10.0f;
    float fMax = 48000.0f;
    float dbOffset = 0.0f;
    float dbSpan = 1.0f;
    juce::int32 rangeIndex = 0;

    juce::TextButton fftOnButton { "FFT ON" };
    juce::TextButton speedButton { "NORMAL" };
    juce::TextButton readoutButton { "Large" };
    juce::Rectangle<int> plotArea;

    // Tips line: text and hash are written under tipLock by the editor and read by the drawing.
    std::atomic<bool> tipsVisible { true };
    juce::String tipText;
    juce::uint64 tipTextHash = 0;
    juce::SpinLock tipLock;
    juce::Rectangle<int> tipsLineArea;
    juce::TextButton tipsButton { "TIPS" };

    // GPU presentation.
    juce::CriticalSection rendererLock;
    bool rendererAttached = false;
    std::unique_ptr<MetalRenderer> renderer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTMeterComponent)
};
