#pragma once

#include "dsp/eq/PartialLive.h"
#include "dsp/output/LimiterCore.h"
#include "processor/ParHelper.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

// The SMOOTH limiter: while the signal is driven over the ceiling it looks for partials that stand out
// from their octave neighbourhood (resonances) and cuts them gently by partial resynthesis, so that less
// broadband reduction is needed; with IMPACT above neutral it then lowers the level slightly in step with
// the limiter's recent activity (the anchor); finally its own limiter core runs in a fixed STANDARD
// configuration. The partial stage works on mid and side by default; its channel 1 runs on the EQ helper
// thread when that thread takes the job.
//
// Caller contract: prepare (spec, helper, helperEnabled) on the preparing thread; before every block write
// the parameter fields (or call setParameters) and bandMode; process (buffer) on the audio thread; read
// core.grDb. The output is delayed by getLatencySamples(), also while the engine is disengaged.
class PartialLimiter
{
public:
    static constexpr int analysisSize = 2048;
    static constexpr int numNodes = PartialLive::numNodes;
    static constexpr int numTrackingNodes = 5;
    static constexpr int maxResonances = PartialList::capacity;

    // Band limits in Hz of the twenty fixed bands.
    static constexpr float defaultBandEdges[numNodes + 1] = {
        59.9999924f, 96.5489273f, 155.361603f, 249.999969f, 353.553345f, 499.999939f, 707.106689f,
        999.999878f, 1259.92053f, 1587.40112f, 1999.99976f, 2519.84106f, 3174.80225f, 3999.99951f,
        5029.73438f, 6324.5542f, 7952.70312f, 9999.99805f, 12164.4062f, 14797.2715f, 18000.0f
    };

    PartialLimiter();
    PartialLimiter (const PartialLimiter&) = delete;
    PartialLimiter& operator= (const PartialLimiter&) = delete;

    // Prepares the partial stage and the inner core, sets the core's fixed configuration and binds the
    // "lim" helper client to `helper` (none: every block runs serially) with the EQ's helper decision.
    void prepare (const juce::dsp::ProcessSpec& spec, kestal::ParHelper* helper = nullptr, bool helperEnabled = false);

    // Processes the block in place (audio thread).
    void process (juce::AudioBuffer<float>& buffer);

    // Clears the partial stage's stream state and the level envelope; node state, activity and core are kept.
    void reset();

    // Everything back to where prepare leaves it (the core cleared for its spec, the nodes and the
    // activity cleared), without allocating.
    void resetState();

    // The helper's job body: channel 1 of the partial stage.
    static void helperJob (void* engine);

    // N/2 + N/4 of the analysis plus the inner core's latency.
    int getLatencySamples() const noexcept;

    // What the parameter push writes: ceiling (dB), input gain (dB), IMPACT (-1..1), release (ms) and the
    // limiter's engaged state. Values of -100 dB or less give a gain of 0.
    void setParameters (float ceilingDb, float inputGainDb, float transient, float releaseMs, bool engagedState) noexcept;

    //==============================================================================================
    ParHelperClient helperClient { "lim" };
    float* jobSamples = nullptr;
    int32_t jobLength = 0;

    PartialLive partialLive;
    LimiterCore core;

    int N = analysisSize;
    float sampleRate = 48000.0f;
    float ceilingGain = 1.0f;
    float inputGain = 1.0f;
    float impactAmount = 0.5f;
    float smoothedActivity = 0.0f;
    double grDebugSum = 0.0;
    int64_t grDebugBlocks = 0;
    bool grDebug = false; // KESTAL_GRDBG, looked up by prepare (never by the block process)
    bool enabled = true;
    // The input gain in force: inputGain while engaged, 1 while disengaged (the bypassed engine passes
    // its input at its own level); a change of the engaged state ramps it across one block.
    float appliedInputGain = 1.0f;
    bool inputGainEngaged = true;
    float levelEnvelope = 0.0f;
    float envelopeRelease = 0.0f;
    int32_t bandMode = 0; // 1: twenty fixed bands (limiter mode "-"); otherwise five tracking nodes
    float bandEdges[numNodes + 1] {};
    float nodeAmount[numNodes] {};
    float nodeFrequency[numNodes] {};

    // Environment switches, each read once per process.
    static int plimStage();      // KESTAL_PLIM_STAGE
    static bool smoothLr();      // KESTAL_SMOOTH_LR
    static float readSmoothMsMix(); // KESTAL_SMOOTH_MSMIX
    static float smoothAnchorDb();  // KESTAL_SMOOTH_ANCH

private:
    struct Resonance
    {
        float frequency = 0.0f;
        float excessDb = 0.0f;
        float level = 0.0f;
        float score = 0.0f;
    };

    // Scratch of one block (audio thread only).
    PartialList mergedList;
    Resonance resonances[maxResonances];
    int resonanceOrder[maxResonances] {};
    float log2Frequency[maxResonances] {};
    float slotFrequency[numNodes] {};
    float slotExcess[numNodes] {};
    bool slotUsed[numNodes] {};

    int findResonances (float drive) noexcept;
    int placeResonances (int count) noexcept;
    void updateNodes (float drive) noexcept;
};
