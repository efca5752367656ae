#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/Tips.h"
#include "ui/foundation/MetalRenderer.h"
#include "ui/foundation/VSyncPacer.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class MasteringChainProcessor;

// The stereo image view: position by frequency, width by frequency and the goniometer, rendered by
// its own worker from the processor's stereo snapshots. It replaces the analyser when switched on.
class CorrelationView : public juce::Component,
                        public juce::Timer,
                        public juce::AsyncUpdater,
                        public kestal::tips::TipProvider
{
public:
    CorrelationView (MasteringChainProcessor&, juce::AudioProcessorValueTreeState&);
    ~CorrelationView() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void handleAsyncUpdate() override;

    // The render worker.
    class CorrWorker : public juce::Thread
    {
    public:
        explicit CorrWorker (CorrelationView&);
        ~CorrWorker() override;
        void run() override;
        CorrelationView& view;
    };

    bool isWorkerRunning() const;

    MasteringChainProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;

    // Callbacks installed by the editor.
    std::function<void()> onTipsPillClicked;
    std::function<void()> onViewOptionsChanged;
    std::function<void (bool active, bool wingBand)> onBandHandleDrag;

    // The editor's tips mirror, under mirrorLock.
    juce::SpinLock mirrorLock;
    juce::Rectangle<int> tipsLineArea;
    juce::Rectangle<int> tipsPillBounds;
    juce::Image tipsPillImage;
    juce::String tipText;
    std::atomic<bool> mirrorRedrawPending { false };
    bool gpuSuppressed = false;

    // Options (written by the editor from the stored view state).
    juce::int32 imageSource = 0; // 0 ALL .. 4 MONO FADE
    juce::int32 trailMode = 1;   // 0 OFF, 1 MED, 2 MAX
    juce::int32 dlyMode = 0;     // 0 OFF, 1 MED, 2 MAX
    std::array<bool, 3> sectionOn { true, true, true };
    std::atomic<bool> needsFullRender { true };
    std::atomic<bool> needsRender { false };

    // GPU presentation.
    juce::CriticalSection presenterLock;
    std::unique_ptr<MetalRenderer> renderer;
    std::atomic<bool> gpuAttached { false };
    float renderScale = 1.0f; // device pixels per logical pixel of the render image
    bool gpuSuspended = false;

    VSyncPacer vsyncPacer;
    std::unique_ptr<CorrWorker> worker;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorrelationView)
};
