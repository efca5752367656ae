#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/eq/EqEngine.h"
#include "processor/MainQueueProbe.h"

#include <array>
#include <atomic>
#include <memory>

// The plug-in's processor: one per plug-in instance.
class MasteringChainProcessor : public juce::AudioProcessor,
                                public juce::AsyncUpdater,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::AudioProcessorParameter::Listener
{
public:
    MasteringChainProcessor();
    ~MasteringChainProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================================
    // Busy sections: what the processor is doing on the message thread, for the stall probe.
    enum BusyKind
    {
        busyLatencyReport = 1,
        busyStateSave = 2,
        busyStateLoad = 3,
        busyPrepare = 4,
        busyEditorCreate = 5,
        busyGesture = 8
    };

    void enterBusy (int kind);
    void leaveBusy (int kind);

    struct ScopedBusy
    {
        ScopedBusy (MasteringChainProcessor& p, int k) : owner (p), kind (k) { owner.enterBusy (kind); }
        ~ScopedBusy() { owner.leaveBusy (kind); }
        ScopedBusy (const ScopedBusy&) = delete;
        ScopedBusy& operator= (const ScopedBusy&) = delete;
        MasteringChainProcessor& owner;
        const int kind;
    };

    std::atomic<uint32_t> busyFlags { 0 };
    std::atomic<int> lastBusyOp { 0 };
    std::atomic<double> busySinceMs { 0.0 };
    std::atomic<double> lastBusyEndMs { 0.0 };

    std::atomic<int> openGestureCount { 0 };
    std::atomic<int> pendingLatency { -1 };

    double editorBuildLastMs = 0.0;
    double editorBuildWorstMs = 0.0;
    std::atomic<int> editorBuildCount { 0 };
    double editorOpenStartMs = 0.0;

    // Set by every parameter change; the undo history samples it.
    std::atomic<bool> historyDirty { true };

    //==============================================================================================
    // Editor start-up timeline.
    enum EditorStartStage
    {
        stageCreateEditor = 0,
        stageConstructed = 1,
        stageResized = 2,
        stageFirstPaint = 3,
        stageFirstTick = 4
    };

    void markEditorStage (int stage);
    std::array<double, 5> editorStageMs { -1.0, -1.0, -1.0, -1.0, -1.0 };
    int lastEditorStage = -1;

    // Main-queue probe: exists while an editor is open.
    std::unique_ptr<MainQueueProbe> mainQueueProbe;
    void stopMainQueueProbe();
    double mainQueueWorstLagMs = 0.0;
    double mainQueueLastLagMs = 0.0;
    std::atomic<int> mainQueueProbeCount { 0 };
    std::atomic<int> stallCount { 0 };
    std::array<MainQueueStall, 8> stallRing {};

    // Text of one transport code: "(not seen)" for 255, else e.g. "rt/REC/PLAY" or "OFF/-/PLAY".
    static juce::String formatTransportLog (uint8_t code);

    //==============================================================================================
    // Audition mirrors written by the editor's panels; the engine push turns them into listen flags.
    std::atomic<int> eqAuditionTarget { -1 };
    std::atomic<int> deAuditionBand { 0 };
    std::atomic<bool> satAuditionFlag { false };
    std::atomic<bool> compAuditionFlag { false };
    std::atomic<int> compAuditionMode { 0 };
    struct WideAuditionFlags
    {
        std::atomic<bool> auditionOn { false };
        std::atomic<bool> auditionBand1 { false };
        std::atomic<bool> auditionBand2 { false };
    } wideAudition;

    // Diagnostic clock in milliseconds (the high-resolution counter); tests may replace it.
    using ClockFn = double (*)();
    static double defaultClockMs();
    ClockFn clockMs = &defaultClockMs;

    //==============================================================================================
    juce::AudioProcessorValueTreeState apvts;

    EqEngine eqEngine;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringChainProcessor)
};
