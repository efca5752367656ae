#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/dynamics/CompressorEngine.h"
#include "dsp/dynamics/DynEqBand.h"
#include "dsp/dynamics/SaturatorEngine.h"
#include "dsp/eq/EqEngine.h"
#include "dsp/output/LimiterCore.h"
#include "dsp/output/PartialLimiter.h"
#include "dsp/output/WideProcessor.h"
#include "processor/LoudnessRecords.h"
#include "processor/DisplayFeeds.h"
#include "processor/MainQueueProbe.h"
#include "processor/OutputStageRecords.h"
#include "processor/ParameterValueTable.h"
#include "processor/UndoHistory.h"
#include "dsp/SampleDelay.h"
#include "dsp/GainGlide.h"

#include <array>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Index of a reorderable unit.
enum ChainUnit : int
{
    ChainUnitEq = 0,
    ChainUnitComp = 1,
    ChainUnitSat = 2,
    ChainUnitDeDyn = 3
};

// Raw value pointers of one EQ band's parameters, in the order the engine push reads them.
struct BandParameterPointers
{
    std::atomic<float>* wgt = nullptr;
    std::atomic<float>* wmode = nullptr;
    std::atomic<float>* freq = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* q = nullptr;
    std::atomic<float>* en = nullptr;
    std::atomic<float>* type = nullptr;
    std::atomic<float>* pamt = nullptr;
    std::atomic<float>* pwid = nullptr;
};

// The plug-in's processor: one per plug-in instance.
// The synchronous-convolver switch from the text of KESTAL_SYNCCONV (null: the variable is absent):
// absent gives true; otherwise the C library's decimal reading of the text, true when not 0.
bool readSyncConvFlagFrom (const char* text) noexcept;
// readSyncConvFlagFrom with the process environment.
bool readSyncConvFlag();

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
    // Clears every delay line, history and envelope of the render path (nothing of the audio before it
    // is heard afterwards); allocates nothing.
    void reset() override;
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
    // Parameter lookup. Ids of the parameter table never give null.
    std::atomic<float>* cachedRawValue (std::string_view id) const;
    std::atomic<float>* cachedRawValue (const char* idBytes, size_t length) const { return cachedRawValue (std::string_view (idBytes, length)); }
    struct BandContext
    {
        const MasteringChainProcessor* processor;
        int band;
    };
    static std::atomic<float>* findBandParameterValue (const BandContext& context, const char* prefix);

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

    // Diagnostic clock in milliseconds (the high-resolution counter); tests may replace it.
    using ClockFn = double (*)();
    static double defaultClockMs();
    ClockFn clockMs = &defaultClockMs;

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
    void stopMainQueueProbe();

    // Text of one transport code: "(not seen)" for 255, else e.g. "rt/REC/PLAY" or "OFF/-/PLAY".
    static juce::String formatTransportLog (uint8_t code);

    //==============================================================================================
    // Render path. processBlock runs these stages in order; each is defined with the records it owns.

    // Render timing (ProcessBlock.cpp). Written by the audio thread, read by the editor and the
    // diagnostic data: every field is atomic (relaxed).
    struct RenderTimingStats
    {
        std::atomic<double> renderWorstMs { 0.0 };
        std::atomic<double> blockBudgetMs { 0.0 };
        std::atomic<int32_t> overBudgetCount { 0 };
        std::atomic<int32_t> idleGapCount { 0 };
        std::atomic<int64_t> lastOverBudgetWallMs { 0 };
        std::atomic<int32_t> lateCount { 0 };
        std::atomic<double> lateWorstMs { 0.0 };
        std::atomic<double> lateThresholdMs { 0.0 };
        std::atomic<int64_t> lastLateWallMs { 0 };
    };

    // Per audio thread: how far host callbacks fall behind the audio they deliver.
    struct DeliverySchedule
    {
        double lastCallMs = 0.0;
        double anchorMs = 0.0;
        double audioMs = 0.0;
        double lastMs = 0.0;
        double driftMs = 0.0;
    };

    // Written by the audio thread, read by the diagnostic data.
    struct TransportStateLog
    {
        std::atomic<uint8_t> transportCode { 0xFF };
        std::array<std::atomic<uint64_t>, 8> entries {};
        std::atomic<int32_t> writeCount { 0 };
    };

    // Runs at the end of every processBlock call, however it ends.
    void recordRenderTime (double startMs, double blockDurationMs);
    void runDeliveryCheck (DeliverySchedule& schedule, double nowMs);
    void runTransportStep();
    static int64_t wallClockMs();

    // Monotonic render clock in milliseconds; tests may replace it.
    ClockFn renderClockMs = &defaultClockMs;
    // The schedule of the calling thread; tests may point it elsewhere.
    DeliverySchedule* deliveryScheduleOverride = nullptr;

    // Steps of the frame, defined by their own stages.
    void scheduleValleys (int numSamples);                 // Valleys.cpp
    bool valleyDefersPush() const;                         // Valleys.cpp
    void blockStartParameterPush();                        // ProcessBlock.cpp
    void writeDryHistory (juce::AudioBuffer<float>&);      // InputStage.cpp
    void testMasterPower (juce::AudioBuffer<float>&);      // InputStage.cpp
    void applyDcCut (juce::AudioBuffer<float>&);           // InputStage.cpp
    void meterInputLoudness (juce::AudioBuffer<float>&);   // ProgramLoudness.cpp
    void trackInputActivity (juce::AudioBuffer<float>&);   // InputStage.cpp
    void applyInputGain (juce::AudioBuffer<float>&);       // InputStage.cpp
    void meterInputLevels (juce::AudioBuffer<float>&);     // InputStage.cpp
    void feedPreChainAnalyser (juce::AudioBuffer<float>&); // Feeds.cpp
    void runChainUnits (juce::AudioBuffer<float>&);        // ChainRunner.cpp
    void processChainUnit (int unit, juce::AudioBuffer<float>&); // ChainRunner.cpp
    void takeSnapshotBeforeWide (juce::AudioBuffer<float>&);     // Feeds.cpp
    void runWideStage (juce::AudioBuffer<float>&);         // ProcessBlock.cpp
    void takeSnapshotAfterWide (juce::AudioBuffer<float>&);      // Feeds.cpp
    void runLimiterStage (juce::AudioBuffer<float>&);      // OutputStage.cpp
    void applyDither (juce::AudioBuffer<float>&);          // OutputStage.cpp
    void applyMonitorFold (juce::AudioBuffer<float>&);     // Monitoring.cpp
    void measureTruePeak (juce::AudioBuffer<float>&);      // OutputStage.cpp
    void computeOutputSafetyGain (juce::AudioBuffer<float>&);    // OutputStage.cpp
    void meterOutputLoudnessAndUnity (juce::AudioBuffer<float>&); // ProgramLoudness.cpp
    void applyOutputGain (juce::AudioBuffer<float>&);      // OutputStage.cpp
    void publishGainReductions();                          // OutputStage.cpp
    void meterOutputLevels (juce::AudioBuffer<float>&);    // OutputStage.cpp
    void updateProgramLoudness (juce::AudioBuffer<float>&);      // ProgramLoudness.cpp
    void feedPostChainAnalyser (juce::AudioBuffer<float>&);      // Feeds.cpp
    void runListenPath (juce::AudioBuffer<float>&);        // Monitoring.cpp
    void applyMasterPower (juce::AudioBuffer<float>&);     // Monitoring.cpp
    void applyMonitoring (juce::AudioBuffer<float>&);      // Monitoring.cpp
    void applyValleyGain (juce::AudioBuffer<float>&);      // Valleys.cpp

    // Pushes every parameter into the engines (EngineSync.cpp).
    void syncEngineParameters();
    // Sum of the latencies of the powered units (PrepareToPlay.cpp).
    int computeTotalLatency();
    void reportLatency (int samples);

    //==============================================================================================
    // Members, in construction order.

    // Held while a plug-in wrapper tears the processor down on a thread other than the plug-in's message
    // thread (see the destructor); declared first so that it is released after the parameter tree is gone.
    std::optional<juce::MessageManagerLock> teardownLock;

    // The active A/B/C/D slot: written on the message thread, read by a host's save on its own thread.
    std::atomic<int> activeSnapshot { 0 };

    juce::AudioProcessorValueTreeState apvts;

    // Engines. The EQ is declared before the SMOOTH limiter, whose helper client uses the EQ's helper
    // thread, so it outlives it.
    EqEngine eqEngine;
    CompressorEngine compressor;
    SaturatorEngine saturator;
    DynEqBand deBand1;
    DynEqBand deBand2;
    WideProcessor wide;
    LimiterCore limiter;
    PartialLimiter partialLimiter;

    std::atomic<int> eqThreadsMode { 0 }; // 0 AUTO, 1 ON, 2 OFF

    // Busy flags, stall records, the pending latency report and gestures.
    std::atomic<uint32_t> busyFlags { 0 };
    std::atomic<int> lastBusyOp { 0 };
    std::atomic<double> busySinceMs { 0.0 };
    std::atomic<double> lastBusyEndMs { 0.0 };
    std::atomic<int> stallCount { 0 };
    std::atomic<int> pendingLatency { -1 };
    // The latency last reported to the host, readable from the audio thread (JUCE's own copy is a plain
    // int written on the message thread). Set only through reportLatency().
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> openGestureCount { 0 };
    std::array<MainQueueStall, 8> stallRing {};

    // Written on the message thread; the save-timing log reads them on the host's save thread.
    std::atomic<double> editorBuildLastMs { 0.0 };
    std::atomic<double> editorBuildWorstMs { 0.0 };
    std::atomic<int> editorBuildCount { 0 };
    std::atomic<double> mainQueueWorstLagMs { 0.0 };
    std::atomic<double> mainQueueLastLagMs { 0.0 };
    std::atomic<int> mainQueueProbeCount { 0 };

    std::array<double, 5> editorStageMs { -1.0, -1.0, -1.0, -1.0, -1.0 };
    int lastEditorStage = -1;
    double editorOpenStartMs = 0.0;

    std::unique_ptr<MainQueueProbe> mainQueueProbe;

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

    std::atomic<int> outputKMode { 1 }; // RMS
    std::atomic<bool> monPrintExport { false };
    std::atomic<bool> monSectionOff { false };
    std::atomic<bool> hostRecording { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostHasPlayed { false };

    std::atomic<double> uiZoomScale { 1.0 };
    std::atomic<int> uiThemeId { 5 }; // Patina
    juce::ValueTree startupDefaults;
    std::atomic<int> stateGeneration { 0 };
    std::atomic<int> prepareCount { 0 };
    std::atomic<int> kestalTint { 0 };

    static constexpr int uiViewStateSize = 27;
    std::array<std::atomic<int>, uiViewStateSize> uiViewState {};
    std::atomic<int> stateRestoreCount { 0 };

    std::array<int, 4> chainOrder { ChainUnitComp, ChainUnitSat, ChainUnitEq, ChainUnitDeDyn };
    juce::CriticalSection chainOrderLock;
    juce::CriticalSection paramSyncLock;

    // Set by every parameter change; the undo history samples it.
    std::atomic<bool> historyDirty { true };

    std::map<std::string, std::atomic<float>*, std::less<>> rawValueCache;
    ParameterValueTable rawValueTable; // the same pairs as rawValueCache, for the fast look-up
    // Raw values the per-block code reads, in the order of blockValueIds (BlockValueIds.h), resolved
    // once in the constructor: blockValues[blockSlot ("id")].
    std::array<std::atomic<float>*, 192> blockValues {};
    std::array<BandParameterPointers, 5> bandParameterPointers {};

    juce::CriticalSection slotLock;

    // --- session state, slots and undo (SessionState.cpp, SnapshotSlots.cpp, UndoHistory.cpp)
    struct SnapshotSlot
    {
        juce::MemoryBlock stateBlock;
        bool hasData = false;
    };

    // Written by whichever thread the host saves the state on, read by the diagnostic data: every
    // field is atomic (relaxed), so a reader may pair values of two neighbouring saves.
    struct StateSaveStats
    {
        std::atomic<int32_t> saveCount { 0 };
        std::atomic<int32_t> messageThreadSaves { 0 };
        std::atomic<int32_t> editorOpenSaves { 0 };
        std::atomic<double> lastSaveMs { 0.0 };
        std::atomic<double> worstSaveMs { 0.0 };
        std::atomic<double> worstSaveTreeMs { 0.0 };
        std::atomic<double> worstSaveSlotsMs { 0.0 };
        std::atomic<double> worstSaveHistoryMs { 0.0 };
        std::atomic<double> worstSaveXmlMs { 0.0 };
        std::atomic<int32_t> worstSaveBytes { 0 };
        std::atomic<int32_t> worstSaveSteps { 0 };
    };

    // The sound alone: parameter values and chain order, without the session keys.
    juce::ValueTree captureSoundState();
    // Puts a sound tree back into the parameters and the chain order; an invalid tree does nothing.
    void applyStateTree (const juce::ValueTree& tree);

    UndoEntry makeUndoEntry (const juce::ValueTree& state);
    // Appends an entry the way every recording does: drops the redo tail, appends, keeps at most
    // 999 (the oldest go) and points the index at the new entry. Call with slotLock held.
    void recordEntry (UndoEntry entry);
    void pushUndoState();
    void commitSlotPreset (int slot, const juce::String& name);
    void setSlotPreset (int slot, const juce::String& name, bool pristine);
    void stepHistory (int step);
    bool recallSnapshot (int slot);
    // Loads preset text (binary XML or XML text); true when a "State" tree was applied.
    bool loadPresetData (const void* data, int sizeInBytes);

    std::array<SnapshotSlot, 4> snapshotSlots {};
    std::array<juce::String, 4> slotPreset {};
    std::array<bool, 4> slotPristine {};
    int undoActiveSlot = 0;
    std::vector<UndoEntry> undoHistory;
    int historyIndex = -1;
    juce::ValueTree undoCandidate;
    int undoCandidateHits = 0;
    bool pendingPresetLoad = false;
    juce::String pendingLabel;
    bool keepSlotPristine = false;
    std::vector<UndoSlotRecord> pendingSlotRecords;
    std::vector<UndoSlotRecord> pendingSlotWrites;
    int pendingSlotSwitch = -1;

    std::atomic<int32_t> applyingStateDepth { 0 };
    StateSaveStats stateSaveStats;
    std::atomic<double> displayGapWorstMs { 0.0 }; // written by the editor, read by the save-timing log

    // Editor close times (ms), written by the editor's destructor.
    std::atomic<double> editorCloseLastMs { 0.0 };
    std::atomic<double> editorCloseWorstMs { 0.0 };
    // The analyser's GPU attach and hand-off record: written by the analyser on the message thread,
    // read by the editor's close log and the diagnostic data. Zero at construction, never reset.
    struct GpuHandoffStats
    {
        std::atomic<double> lastHandoffMs { 0.0 }, worstHandoffMs { 0.0 };
        std::atomic<double> lastLockWaitMs { 0.0 }, worstLockWaitMs { 0.0 };
        std::atomic<double> lastGpuWaitMs { 0.0 }, worstGpuWaitMs { 0.0 };
        std::atomic<double> lastDetachMs { 0.0 }, worstDetachMs { 0.0 };
        std::atomic<int32_t> attachCount { 0 }, detachCount { 0 }, busyCount { 0 };

        // Stores a new last value; a larger one also replaces the worst.
        static void record (std::atomic<double>& last, std::atomic<double>& worst, double ms) noexcept
        {
            last.exchange (ms, std::memory_order_relaxed);
            double w = worst.load (std::memory_order_relaxed);
            while (ms > w && ! worst.compare_exchange_weak (w, ms, std::memory_order_relaxed)) {}
        }
    };
    GpuHandoffStats gpuHandoffStats;
    // Each wait for the analyser's frame boundary that gave up after 250 ms.
    std::atomic<int32_t> GpuHandoffGaveUpCount { 0 };

    // The EQ panel's band memories of its zero toggle (last non-zero gain and partial amount per band).
    // Message thread only; they outlive the editor.
    float eqGainMemory[5] {};
    float eqPartialAmountMemory[5] {};

    // --- prepare (PrepareToPlay.cpp)
    struct PreparedSpec
    {
        bool prepared = false;
        double preparedSampleRate = 0.0;
        int32_t preparedBlockSize = 0;
        int32_t preparedInputs = 0;
        int32_t preparedOutputs = 0;
    } preparedSpec;
    juce::dsp::ProcessSpec processSpec { 48000.0, 512, 2 };

    // Once-per-process switches: KESTAL_NOPREPSKIP (set at all: every preparation runs in full) and
    // the synchronous-convolver switch (KESTAL_SYNCCONV).
    static bool noPrepSkipSwitch();
    static bool syncConvolverSwitch();

    // Test seam: runs in the middle of a full preparation (after the EQ), so a test can make it fail.
    std::function<void()> prepareFaultHook;

    // --- engine push (EngineSync.cpp)
    // WIDE's band edges and slopes from the parameters; a change raises the engine's rebuild flags and
    // moves the widener's band. True when anything changed. (The push and the preparation use it.)
    bool syncWideBandSettings();
    // Test seam: counts pushes that left a changed latency pending for the message thread's report.
    std::atomic<int> latencyReportsPosted { 0 };

    // --- block frame (ProcessBlock.cpp)
    RenderTimingStats renderTiming;
    TransportStateLog transportLog;
    int64_t blockCounter = 0;
    int wideRunOn = 0;
    // WIDE back in the chain: samples until it takes over the output (as the limiter's resume fill).
    int32_t wideResumeFill = 0;
    // The WIDE engine on one block (active or idle path), after the run-on test.
    void runWideEngine (juce::AudioBuffer<float>&);

    // --- chain units (ChainRunner.cpp)

    // The editor's request for a new order, taken by the audio thread with a two-block fade.
    struct ChainOrderHandoff
    {
        std::array<int, 4> pendingOrder {};     // guarded by chainOrderLock
        std::atomic<bool> orderChanged { false }; // set by the editor after writing pendingOrder
        int swapState = 0;                      // audio thread only: 0 idle, 1 fading out, 2 fading in
    } chainOrderHandoff;

    // pendingOrder while a change waits, else chainOrder. Every reader except the unit loop uses this.
    std::array<int, 4> effectiveChainOrder() const;

    // Blocks each unit keeps running after its power goes off: ChainUnit 0-3, 4 WIDE, 5 limiter.
    // (The block frame counts WIDE in its own wideRunOn.)
    std::array<int, 6> unitRunOn {};

    // The saturator's input on a block where it enters or leaves the chain (sized at preparation): its
    // output is cross-faded with it there, as the unit's delay appears or goes.
    juce::AudioBuffer<float> satEdgeInput;

    // Input peaks and clip flags of the four reorderable units, indexed by ChainUnit.
    struct UnitInputMeters
    {
        std::array<std::atomic<float>, 4> unitInPeakLeftDb { -100.0f, -100.0f, -100.0f, -100.0f };
        std::array<std::atomic<float>, 4> unitInPeakRightDb { -100.0f, -100.0f, -100.0f, -100.0f };
        std::array<std::atomic<bool>, 4> unitClip { false, false, false, false };

        // Every peak to -100 and every clip flag to false (master power off).
        void clearAll() noexcept;
    } unitInputMeters;

    // Gain reductions published once per block for the editor and the analyser (dB, 0 = none).
    struct PublishedGainReduction
    {
        std::atomic<float> grComp { 0.0f };
        std::atomic<float> grDe1 { 0.0f };
        std::atomic<float> grLimiter { 0.0f };
        std::atomic<float> grDe2 { 0.0f };

        void clearAll() noexcept;
    } publishedGainReduction;

    // A reorderable unit that is out of the chain (power off, run-on over) keeps following its input.
    void followInputWhileOff (int unit, const juce::AudioBuffer<float>& buffer) noexcept;

    // One DE-DYN band on the block, mid/side coded when the band's switch (de_wmode / de2_wmode) is on.
    void processDeBand (juce::AudioBuffer<float>& buffer, int numSamples, DynEqBand& band, std::string_view wmodeId);

    // True when the block holds a non-finite sample or five equal samples at full scale.
    static bool detectClip (const juce::AudioBuffer<float>& buffer) noexcept;

    // --- input stage (InputStage.cpp)
    // Levels handed to the editor's meters, in dBFS (-100 is silence). Peaks are running maxima that a
    // reader takes by exchanging them with -1000; the RMS fields are overwritten every block.
    struct PublishedMeterLevels
    {
        std::atomic<float> inPeakL { -100.0f }, inPeakR { -100.0f };
        std::atomic<float> outPeakL { -100.0f }, outPeakR { -100.0f };
        std::atomic<int32_t> overCount { 0 };
        std::atomic<float> overMax { -100.0f };
        std::atomic<float> inRmsL { -100.0f }, inRmsR { -100.0f };
        std::atomic<float> outRmsL { -100.0f }, outRmsR { -100.0f };

        // Raises a stored peak to value (compare-and-swap while the stored value is lower).
        static void raisePeak (std::atomic<float>& field, float value) noexcept;
        // Takes a peak for display: a result at or below -999 means no block finished since the last take.
        static float takePeak (std::atomic<float>& field) noexcept { return field.exchange (-1000.0f); }
        // Sets the four peaks and the four RMS fields to -100.
        void holdAtSilence() noexcept;
    } meterLevels;

    // dB(v) = max(-100, 20 log10 v) for v > 0, else -100.
    static float levelDb (double v) noexcept;

    // Peak and mean square of channels 0 and 1 of a block (channel 0 twice for one channel).
    struct BlockLevels
    {
        float peakL = 0.0f, peakR = 0.0f;
        double meanSquareL = 0.0, meanSquareR = 0.0;
    };
    static BlockLevels measureBlockLevels (const juce::AudioBuffer<float>&) noexcept;
    // One block of the 150 ms rise / 600 ms fall ballistics of the mean-square states; publishes the
    // RMS fields by exchange.
    void followRmsBallistics (const BlockLevels&, int numSamples, double& stateL, double& stateR,
                              std::atomic<float>& rmsL, std::atomic<float>& rmsR) noexcept;
    // Output levels and overs of the output block (called by the output stage).
    void publishOutputLevels (const juce::AudioBuffer<float>&) noexcept;
    // Sizes the history and the ring and resets the DC cut for the sample rate (called by prepareToPlay).
    void prepareInputStage (double sampleRate, int blockSize);

    static constexpr int dryHistoryLength = 65536;
    juce::AudioBuffer<float> dryHistory;
    int dryHistoryWritePos = 0;
    bool masterOff = false;

    struct DcCutState
    {
        static constexpr int maxChannels = 8;
        double c1 = 1.0, c2 = 1.0;
        std::array<double, maxChannels> x1 {}, y1 {};
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix { 1.0f };
    } dcCut;

    // The input gain and the EQ, COMP and DE-DYN input trims, each gliding to a new value.
    GainGlide inputGainGlide;
    std::array<GainGlide, 4> unitTrimGlides;

    float inputActivityPeak = 0.0f;

    struct InputLevelRing
    {
        static constexpr int length = 131072;
        std::vector<float> left, right;
        int writeIndex = 0;
    } inputLevelRing;

    double levelSampleRate = 0.0;
    double inMeanSquareL = 0.0, inMeanSquareR = 0.0;
    double outMeanSquareL = 0.0, outMeanSquareR = 0.0;

    // --- output stage (OutputStage.cpp)
    // Limiter engine selection and its switch crossfade. While a switch runs, the incoming engine
    // processes a copy of the block beside the outgoing one: engineSwitchHold counts the samples until
    // its delay line holds only audio it was given, then engineSwitchGain (the outgoing engine's share)
    // falls to 0 and the incoming engine takes over.
    bool smoothEngineActive = false;
    float engineSwitchGain = 1.0f;
    int32_t engineSwitchHold = 0;
    bool engineSwitching = false;
    // A limiter back in the chain runs on a copy of its input (the output passes the input, as while it
    // was out) until its delay holds only new audio; the samples until it takes over the output. The
    // power valley is placed around that moment.
    int32_t limiterResumeFill = 0;
    // A limiter switched off leaves the output (and the chain its delay) inside the power valley's
    // hold rather than at the end of its run-on: the samples until then, 0 when no leave is pending.
    int32_t limiterLeave = 0;
    // The incoming engine's or the filling unit's copy of the block (WIDE and the limiter), sized at
    // preparation.
    juce::AudioBuffer<float> stageSideBuffer;
    // COMP, SAT, DE-DYN band 1, DE-DYN band 2, limiter (EnergyRatioInstance).
    std::array<EnergyRatioMeter, 5> energyRatioMeters;
    // Dither.
    bool ditherEnabled = false;
    int32_t ditherType = 0;
    int32_t ditherBits = 24;
    int32_t ditherChannels = 2;
    std::array<uint32_t, 2> ditherRng { 0x9E3779B8u, 0x1BDCB3D5u };
    std::array<float, 2> ditherLastNoise {};
    float ditherError[2][9] {};
    // True peak and output gain.
    std::unique_ptr<HalfBandOversampler> truePeakOversampler;
    juce::AudioBuffer<float> truePeakWork;
    float outputSafetyGain = 1.0f;
    float lastOutputGain = 1.0f;
    std::atomic<float> publishedTruePeakDb { -100.0f };
    // Values of the current block handed from one output step to the next.
    float blockPeak = 0.0f;
    bool limiterActive = false;
    float blockStartGain = 1.0f;
    float blockEndGain = 1.0f;

    void pushLimiterEnergyRatio (EnergyRatioMeter& record, int32_t n, double preEnergy, double postEnergy, float gainDb);
    void runMainLimiter (juce::AudioBuffer<float>&);
    // Samples a limiter engine restarted from silence needs before its output is complete: its latency
    // (and for SMOOTH the partial stage's start ramp).
    int limiterTakeOverSamples (bool smooth) const noexcept;
    // Part of a full preparation: engine flag, energy records, dither, true-peak oversampler, gains.
    void prepareOutputStage (const juce::dsp::ProcessSpec& spec);
    // Part of the engine push: the dither settings.
    void syncDitherSettings();

    // --- loudness and UNITY (ProgramLoudness.cpp)
    KWeightedMeter inputLoudnessMeter;
    KWeightedMeter outputLoudnessMeter;
    LoudnessReadout loudness;
    float unityGain = 1.0f;
    float outputActivityPeak = 0.0f;
    std::atomic<float> publishedUnityDb { 0.0f };
    bool unityOn = false;
    float unityInputPeak = 0.0f; // decaying input peak before the input gain
    // A reset asked for by the editor, carried out by the audio thread at its next loudness step.
    std::atomic<bool> loudnessResetRequested { false };

    // Asks for a reset of the program loudness (any thread); the shown values clear at once.
    void resetProgramLoudness();
    // Part of a full preparation: K-weighting for the rate, both meters and the read-out cleared.
    void prepareLoudness (double sampleRate);

    // --- monitoring, listen and master power (Monitoring.cpp)
    enum MonitorMode
    {
        MonitorOff = 0,
        MonitorMono = 1,
        MonitorLeft = 2,
        MonitorRight = 3,
        MonitorSide = 4,
        MonitorLeftPos = 5,
        MonitorRightPos = 6,
        MonitorSwap = 7,
        MonitorSidePm = 8
    };

    std::atomic<int32_t> foldMode { 0 };
    float foldAmount = 0.0f;
    float foldSwitchGain = 1.0f;

    // Listen path.
    struct ListenContext
    {
        int n = 0;
        int channels = 0;
        MasteringChainProcessor* processor = nullptr;
    };
    void mixListenSignal (const ListenContext&, const juce::AudioBuffer<float>& source, bool sum);
    struct DownstreamLatencyContext
    {
        int wideLatency = 0;
        int limiterLatency = 0;
        std::array<int, 4> order {};
        std::array<int, 4> unitLatencies {};
    };
    // Latency of WIDE, the limiter and the units after the EQ in the order.
    static int32_t sumDownstreamLatency (const DownstreamLatencyContext&);
    // Latency terms of the powered units (EQ, COMP, SAT, DE-DYN, WIDE, limiter), 0 while unpowered.
    std::array<int, 6> listenUnitLatencies();
    // Reserves the listen buffer for the prepared block (called by prepareToPlay).
    void prepareMonitoring (double sampleRate, int blockSize);

    juce::AudioBuffer<float> listenBuffer;
    juce::AudioBuffer<float> listenDelay;
    int64_t listenDelayWritePos = 0;
    bool listenDelayActive = false;
    float listenGain = 0.0f;
    // Resizes the listen ring (reallocating, content undefined); throws std::bad_alloc when the memory
    // cannot be had. Tests may replace it.
    using ListenRingAllocator = void (*) (juce::AudioBuffer<float>& ring, int channels, int samples);
    static void allocateListenRing (juce::AudioBuffer<float>& ring, int channels, int samples);
    ListenRingAllocator listenRingAllocator = &allocateListenRing;
    // Grows listenDelay through the allocator; false (and an empty ring) when that failed.
    bool growListenRing (int channels, int samples) noexcept;

    float masterFadeGain = 0.0f;

    float monitorDim = 1.0f;
    float monitorPolarityL = 1.0f;
    float monitorPolarityR = 1.0f;

    // --- valleys (Valleys.cpp)
    // A watched parameter and the unit whose signal it changes (ChainUnit 0-3, 4 WIDE, 5 limiter).
    struct ValleyWatchEntry
    {
        const char* id;
        int unit;
    };
    static constexpr int valleyWatchCount = 16;
    static const std::array<ValleyWatchEntry, valleyWatchCount> ValleyWatchList;

    // Audio thread only. Idle: phase 0, wait -1, gain 1.
    struct ValleyState
    {
        std::array<float, valleyWatchCount> lastValues {};
        bool armed = false;
        int phase = 0;        // 0 idle, 1 fading out and holding at zero, 2 fading in
        float gain = 1.0f;
        int wait = -1;        // samples until the fade-out starts; -1 when nothing is scheduled
        int hold = 0;         // samples still to hold at zero
        bool pushDeferred = false;
    } valleyState;

    // KESTAL_VALLEY_LOG: each scheduled valley writes a line to stderr. Looked up by prepareToPlay.
    bool valleyLog = false;

    // Raw values of the watched parameters, looked up at the first watch.
    std::array<std::atomic<float>*, valleyWatchCount> valleyWatchValues {};

    // Latency between a watched unit's output and the processor's output, with the current settings.
    int valleyDownstreamLatency (int unit);
    // Samples from WIDE's or the limiter's return into the chain until it takes over the output: its
    // latency, and at least the valley's fade and margin so that the change lands inside the hold.
    int unitResumeSamples (int unit);
    // The valley's fade and margin: how long before the change a valley starts to fade.
    int valleyLeadSamples();
    // True while a valley is scheduled or fading out or holding (one that will be silent, or is).
    bool valleyPending() const noexcept;
    // True when the valley's gain will be 0 at the output sample `offset` samples from the start of the
    // current block (as the valley stands at the block start, with nothing new scheduled meanwhile).
    bool valleySilentAt (int offset) const noexcept;
    // A delaying unit leaves or enters the chain (its delay goes or comes) only where the valley is
    // silent: true when a valley is under way and the jump, made at `offset` samples into the block,
    // would not land in its silence yet.
    bool unitJumpWaitsForValley (int unit, int offset);
    // Schedules a valley for a change whose effect reaches the output maxDownstream samples from now.
    void scheduleValley (int maxDownstream);
    // The engines' gains and moving settings take their next values at once (a push the valley hides).
    void snapParameterGlides() noexcept;
    // The KESTAL_VALLEY_LOG line (with its newline) into dest; returns its length.
    static int formatValleyLog (char* dest, size_t size, int wait, int downstream, int64_t block) noexcept;

    // --- analyser and image-view feeds (Feeds.cpp)
    AnalyserRing preChainRing;  // "DRY": the input, delayed by the reported latency
    AnalyserRing postChainRing; // "WET": the output after the program loudness stage
    StereoSnapshot snapshotBeforeWide;
    StereoSnapshot snapshotAfterWide;

    // The before-WIDE snapshot runs through these so that it lines up with WIDE's output.
    static constexpr int snapshotMaxDelay = 16384;
    using SnapshotDelay = SampleDelay<juce::dsp::DelayLineInterpolationTypes::Linear>;
    std::array<SnapshotDelay, 2> snapshotDelay { SnapshotDelay (snapshotMaxDelay), SnapshotDelay (snapshotMaxDelay) };

    // Feeds the mean of all channels of the buffer: which = 1 the pre-chain ring, 0 the post-chain ring.
    void feedAnalyserRing (const juce::AudioBuffer<float>& buffer, int which);
    // Samples between analyser frames, and between snapshot publications, at a sample rate.
    static int analyserHop (double sampleRate) noexcept;
    static int snapshotPeriod (double sampleRate) noexcept;
    // Prepares the snapshot delay lines (called by prepareToPlay).
    void prepareFeeds (double sampleRate, int blockSize);

    // --- non-finite samples (NonFiniteGuard.cpp)
    // A non-finite input sample (NaN or an infinity, from a host, a damaged file or an upstream plug-in)
    // becomes 0 before any stage reads the block. One that still reaches the output (a fault inside the
    // chain) resets every engine's and stage's state as a preparation does, and that block goes out silent.
    // The audio thread only counts; the message thread turns the counts into debug-log lines.
    struct NonFiniteRecords
    {
        std::atomic<uint64_t> inputSamplesZeroed { 0 }; // added to by the audio thread
        std::atomic<uint32_t> outputResets { 0 };       // added to by the audio thread
        // Message thread only: what the log has told so far and when.
        uint64_t loggedInputSamples = 0;
        uint32_t loggedOutputResets = 0;
        bool inputLogged = false;
        bool outputLogged = false;
        double lastInputLogMs = 0.0;
        double lastOutputLogMs = 0.0;
    } nonFinite;

    // True when a channel of the block holds a NaN or an infinity.
    static bool holdsNonFiniteSample (const juce::AudioBuffer<float>&) noexcept;
    // Sets every NaN and infinity of the block to 0; returns how many there were.
    static int zeroNonFiniteSamples (juce::AudioBuffer<float>&) noexcept;
    // The first step of the frame: the block's non-finite samples become 0 and are counted.
    void scrubNonFiniteInput (juce::AudioBuffer<float>&) noexcept;
    // The last step of the frame: a block with a non-finite sample resets the render state and is cleared.
    void guardNonFiniteOutput (juce::AudioBuffer<float>&);
    // Every engine's and stage's processing state back to where a preparation leaves it, without
    // allocating (buffers keep their sizes); settings, fades and run-on counters are kept.
    void resetRenderState();
    // Set by releaseResources: the next preparation (or, without one, the next block) clears the render
    // state, so a host's stop and restart never plays what the chain held before.
    std::atomic<bool> renderStateClearArmed { false };
    // Writes the debug-log lines for what the audio thread counted since the last line of each kind; a
    // kind is logged at most once a second (clockMs). Message thread; the reporter's timer calls it.
    void reportAudioEvents();

    struct AudioEventReporter : public juce::Timer
    {
        explicit AudioEventReporter (MasteringChainProcessor& p) : owner (p) {}
        void timerCallback() override;
        MasteringChainProcessor& owner;
    } audioEventReporter { *this };

private:
    void registerParameterListeners();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringChainProcessor)
};
