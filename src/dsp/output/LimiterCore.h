#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/GainGlide.h"
#include "dsp/HalfBandOversampler.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The output limiter of the chain: a lookahead brick-wall limiter with a band-aware detector,
// inter-sample peak detection on an oversampled copy, a two-stage gain envelope with
// program-dependent release, a peak-window stage, a 2x oversampled soft-clip contact stage and a
// final true-peak governor.
//
// Caller contract:
//   1. prepare (spec) before the first block and after every change of rate or maximum block size.
//   2. Write the parameter record below; after a change of releaseMs, mode or impact call
//      updateTimeConstants(); after a change of ispFactorExp set ispRebuildPending.
//   3. process (buffer) once per block (longer blocks are split internally).
//   4. Read grDb. The output is delayed by getLatencySamples()
//      (= lookaheadSamples + os2xLatency + governorDelay while prepared, 0 otherwise).
//
// Modes (the limiter mode index): 0 "-", 1 STANDARD, 2 PRESSURE, 3 SMOOTH, 4 CLEAN.
class LimiterCore
{
public:
    LimiterCore();
    ~LimiterCore();

    LimiterCore (const LimiterCore&) = delete;
    LimiterCore& operator= (const LimiterCore&) = delete;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void updateTimeConstants();
    void prepareOversampling (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);

    // Back to the state a preparation leaves for the prepared spec: empty lookahead, delay lines and
    // oversamplers, detectors and gain envelopes at rest. Sizes, tables and coefficients are kept. It
    // allocates nothing and reads no environment, so it may run on the audio thread; an unprepared
    // core stays as it is.
    void clearState() noexcept;

    // lookaheadSamples + os2xLatency + governorDelay while prepared; 0 for an unprepared core
    // (which passes audio through untouched).
    int getLatencySamples() const noexcept;

    // Share of an inter-sample overshoot the detector counts (0..1, 0.8 unless KESTAL_ISPDISC says
    // otherwise). Read once per process.
    static float ispDiscount();

    struct ClipCurve
    {
        float knee = 1.0f;      // identity up to here
        float width = 1.0e-6f;  // curve width above the knee
        float ceiling = 1.0f;   // asymptote of the exponential curve
        bool expCurve = true;   // true: exponential approach to ceiling; false: tanh toward knee + width
    };

    // Anti-aliased (first-order antiderivative) soft clip of x, xPrev being the previous input of
    // the same channel. 'curve' is evaluated directly, 'antiCurve' through its antiderivative.
    static float softClipAdaa (const ClipCurve& curve, const ClipCurve& antiCurve, float x, float xPrev) noexcept;
    static float clipCurveValue (const ClipCurve& curve, float x) noexcept;
    static float clipCurveAntiderivative (const ClipCurve& curve, float absX) noexcept;

    //==============================================================================================
    // Parameter record (written by the caller).
    int mode = 0;
    float inputGain = 1.0f;
    float ceilingDb = -0.3f;
    float ceilingGain = 0.96605f;
    // The input gain and ceiling in use, gliding to the record's; a moving ceiling is limited in short
    // pieces, each at the ceiling of its end.
    GainGlide inputGlide, ceilingGlide;
    // A large move of the input gain (a typed value, a jump of automation) does not glide: the levels in
    // between would shape the peaks as no steady setting does. A spare core takes the new gain from rest
    // beside this one, which plays on at the old gain; once the spare has taken the new level through
    // its look-ahead the two are cross-faded, and the spare's state becomes this one's. Smaller moves
    // glide. prepare makes the spare when crossFadeInputMoves is set.
    bool crossFadeInputMoves = true;
    std::unique_ptr<LimiterCore> spare;
    juce::AudioBuffer<float> spareBuffer;
    int inputMovePosition = -1; // samples since the move began; -1: none
    int inputMoveWait = 0, inputMoveFade = 0;
    float inputMoveFrom = 1.0f;
    float releaseMs = 60.0f;
    float link = 1.0f;
    float stereoRelease = 0.5f;
    float impact = 0.0f;
    float impactAmount = 0.5f;
    int ispFactorExp = 0;
    bool ispRebuildPending = false;
    bool engaged = true;
    // Digital silence at rest skips the stages (see process); off, every block runs them.
    bool skipAtRest = true;
    bool isAtRest() const noexcept { return atRest; }

    // Rate, sizes and lifecycle flags.
    float sampleRate = 44100.0f;
    int lookaheadSamples = 0;
    int longDelaySamples = 0;
    int peakWindowLen = 0;
    int spanLength = 256;
    int spanCompDelay = 0;
    int os2xLatency = 0;
    int governorBase = 8;
    int governorDelay = 0;
    bool governorEnabled = true;
    bool prepared = false;
    juce::dsp::ProcessSpec preparedSpec { 0.0, 0, 0 };

    // Published and per-block values.
    float grDb = 0.0f;
    // The block's total gain reduction (0 or negative dB): the deepest reduction of the output against
    // the input level of the same instant, so every stage counts (envelope, peak window, contact
    // stage, governor). grDb stays the envelope's block mean, which the SMOOTH engine steers by.
    float grTotalDb = 0.0f;
    float effectiveLink = 1.0f;
    float clipAllowance = 1.26f;
    float engageGain = 1.0f;
    float fadeStart = 0.0f;

    // Rings and counters.
    static constexpr int ringSize = 2048;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int longRingSize = 8192;
    static constexpr int longRingMask = longRingSize - 1;
    static constexpr int contactRingSize = 64;
    static constexpr int governorRingSize = 256;

    float lookaheadRing[4][ringSize] {};
    int lookaheadWritePos = 0;
    int64_t sampleCount = 0;
    float channelPeakRing[2][ringSize] {};
    float channelIspRing[2][ringSize] {};
    float peakRing[ringSize] {};
    float rawPeakRing[ringSize] {};
    float gainRing[2][ringSize] {};
    int64_t gainDeque[2][ringSize] {};
    int64_t gainDequeHead[2] {};
    int64_t gainDequeTail[2] {};
    float longRing[2][longRingSize] {};
    int64_t longDeque[2][longRingSize] {};
    int64_t longDequeHead[2] {};
    int64_t longDequeTail[2] {};
    float releaseRing[2][ringSize] {};
    float spanRing[3][2][ringSize] {};
    int spanPos[3] {};
    double spanSum[3][2] {};
    float contactDelayRing[2][contactRingSize] {};
    int contactDelayPos = 0;
    std::vector<float> grInputLevel; // per-sample input level (louder channel), a power-of-two ring
    int grInputPos = 0;
    float governorRing[2][governorRingSize] {};
    float governorPeakRing[governorRingSize] {};
    float engageRing[governorRingSize] {};
    uint64_t governorPos = 0;
    float governorGain = 1.0f;

    // Detector and gain state.
    float lowMonoLp[2] {};
    float lowEnv = 0.0f, fullEnv = 0.0f;
    float lowGuard = 0.0f;
    float peakFast = 0.0f, avg4 = 0.0f, riseSm = 0.0f;
    float bandRatio[2] {};
    float openEnv = 0.0f;
    float gainA[2] { 1.0f, 1.0f };
    float gainB[2] { 1.0f, 1.0f };
    int releaseHold[2] {};
    float boxFastGain[2] { 1.0f, 1.0f };
    float gainSmooth[8] {};   // [2ch] and [2ch + 1]: the two applied-gain smoothers of channel ch; [4..7] the low-split twins
    float satResidueLp[2] {};
    float clipPrev[2] {};
    float pressureSat = 1.0f;
    float imageDepthState[5] { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    float outSmoothA[2] {}, outSmoothB[2] {};
    float phaseRotState[4][2] {};
    float satHpcState[2] {};  // second residue one-pole of the KESTAL_STDSAT_HPC variant
    float lcrState[5] {};     // input LL, RR, LR and input / output level averages of the KESTAL_IMAG_LCR variant

    // Filters, tables and coefficients.
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1[2] {}, z2[2] {};

        inline float run (float x, int slot) noexcept
        {
            const float y = b0 * x + z1[slot];
            z1[slot] = b1 * x - a1 * y + z2[slot];
            z2[slot] = b2 * x - a2 * y;
            return y;
        }
    };
    Biquad splitSection[2][10];
    float phaseRotCoef = 0.0f;
    float peakWindow[512] {};
    float peakGauss[512] {};
    float ispTaps[32][48] {};
    float ispTapsT[48][32] {};
    float coefLp130 = 0.0f, coef60ms = 0.0f, k250ms[2] {}, k1_2ms = 0.0f, k10ms = 0.0f, k4ms = 0.0f,
          c4ms = 0.0f, coefLp700 = 0.0f, coefLp300 = 0.0f, cRelQuarter = 0.0f, cRelFull = 0.0f,
          releaseRatio = 1.0f, governorCoef = 0.0f;
    float kRelease = 0.0f, c25ms = 0.0f, coefLp160 = 0.0f;
    float bandRatioK = 0.0f; // step of the detector's band-share followers (3 ms), set with the rate

    // Owned objects and buffers.
    std::unique_ptr<HalfBandOversampler> os2x;
    static constexpr int maxIspFactorExp = 4;
    HalfBandOversampler* ispOversampler = nullptr; // the selected one of ispVariants, or none
    std::array<std::unique_ptr<HalfBandOversampler>, maxIspFactorExp> ispVariants; // x2 .. x16
    int oversamplerChannels = 0, oversamplerBlockSize = 0; // what ispVariants are built for
    int os2xChannels = 0, os2xBlockSize = 0;                // what os2x is built for
    juce::AudioBuffer<float> workBuffer;
    juce::AudioBuffer<float> ispBuffer;
    juce::AudioBuffer<float> dryBuffer;
    std::vector<float> ispPeak, ispPeakL, ispPeakR;

    // Per-sample detector output (band levels, peaks) for the gain envelope and the peak window.
    struct Detection
    {
        bool bandPath = false;
        float bandLevel[2] {};
        float linkedBandLevel = 0.0f;
        float channelPeak[2] {};
        float linkedPeak = 0.0f;
        float hiLevelMono = 0.0f, hiLevel[2] {};
        float smoothLevelMono = 0.0f, smoothLevel[2] {};
    };

    // Stages, callable on their own (the block process runs them in order).
    // detectSample: isp = { both channels, channel 0, channel 1 } inter-sample peaks of the sample,
    // or nullptr without inter-sample data. Writes the rings at sampleCount (does not advance it).
    Detection detectSample (float x0, float x1, int channelCount, const float* isp) noexcept;
    float windowPass (const float* ring, int64_t centre, int window, float gain, float threshold) const noexcept;
    void governorStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept;
    void recordInputLevel (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept;
    float totalReductionDb (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept;

    // The sample loop runs in runs of samples: each run's detection (which depends only on the input)
    // first, for every sample of the run, then the window maxima over the detector rings, then the
    // gain envelope sample by sample. A run is short enough that no ring slot a sample of the run
    // reads is rewritten by a later sample of the same run.
    struct DetectedSample
    {
        Detection det;
        float bandRatio[2] {};
        float lowGuard = 0.0f, riseSm = 0.0f;
    };
    // detectSample for 'count' samples at positions first, first + 1, ... into 'records' (with the
    // detector states after each sample): the same arithmetic, the split filters of each stage side by
    // side in vector lanes and the states in registers for the run. isp: { both, first, second }
    // channel peak arrays, or nullptrs.
    void detectRun (const float* in0, const float* in1, int channelCount, const float* const* isp, int count,
                    int64_t first, DetectedSample* records) noexcept;
    // maxima[j] = largest value of ring positions first + j .. first + j + 2 * halfWidth (NaN ignored),
    // for j in 0..count-1.
    // 'count' is at most the prepared block size; 'halfWidth' at most 511.
    void slidingRingMax (const float* ring, int64_t first, int count, int halfWidth, float* maxima, int size = ringSize) noexcept;

    // Exchanges every state, setting, size and owned object with another core (the spare and the move
    // in progress stay); allocates nothing.
    void swapState (LimiterCore& other) noexcept;

private:
    // Per-run records and window maxima of the sample loop, sized by prepare.
    std::vector<DetectedSample> detected;
    std::vector<float> windowScratch, windowPrefix, windowSuffix;
    std::vector<float> peakWindowMax, residualWindowMax, channelWindowMax[2], channelResidualMax[2];

    // detectSample for the sample at ring position 'position'.
    Detection detectSampleAt (float x0, float x1, int channelCount, const float* isp, int64_t position) noexcept;
    // windowPass with the largest value of the window's ring range already known.
    float windowPassFrom (const float* ring, int64_t centre, int window, float gain, float threshold, float rangeMax) const noexcept;

    void reportNonFinite (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, bool beforeContact) const;
    void gateDumpBlock (int blockSize);
    void imagePostProcess (float* wet, float inL, float inR, float envelopeGain) noexcept;
    struct BlockShape;
    void processSteady (juce::AudioBuffer<float>& buffer);
    void processInputMove (juce::AudioBuffer<float>& buffer);
    void processChunk (juce::AudioBuffer<float>& buffer);
    void computeBlockShape (BlockShape& s) const noexcept;
    void detectIsp (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s);
    void sampleLoop (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s);
    void contactStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, const BlockShape& s);
    void plainKnee (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept;

    // Rest on digital silence: once a silent block leaves every carried value as the silent block before
    // it did, for long enough that each ring holds one value throughout and the oversamplers are empty,
    // a further silent block would change nothing but the ring positions, so it is written as the rest
    // output without running the stages (the positions stand still, which no stage can tell from a shift).
    static constexpr int restWords = 256;
    static constexpr int64_t restSettleSamples = 4 * longRingSize;
    uint32_t restSnapshot[restWords] {};
    int64_t restStableSamples = 0;
    bool atRest = false;
    int packRestState (uint32_t* out) const noexcept;
    bool restRingsUniform() const noexcept;
    void noteSilentBlock (const juce::AudioBuffer<float>& buffer) noexcept;
};
