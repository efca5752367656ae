#pragma once

#include "dsp/GainGlide.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/HalfBandOversampler.h"
#include "dsp/SampleDelay.h"

#include <array>
#include <atomic>
#include <memory>

class CompressorEngine;

// The stored index of comp_mode.
enum class CompressorMode : int
{
    vca = 0,
    bus = 1,
    opto = 2,
    diode = 3,
    fet = 4,
    neutral = 5,
    pwm = 6,
    variMu = 7
};

// The 33 per-mode voicing values. Never stored in the engine: every user computes a fresh copy.
struct CompressorVoicing
{
    float attackScale = 1.0f;
    float releaseScale = 1.0f;
    float peakBlend = 0.25f;
    float feedbackLimit = 0.0f;
    float keyLowCut = 0.35f;
    float keyHighBoost = 0.0f;
    float kneeOffsetDb = 0.0f;
    float ratioGrowth = 0.0f;
    float slowReleaseScale = 4.0f;
    float releaseDepthSlowdown = 0.6f;
    float releaseLowSlowdown = 1.0f;
    float saturation = 0.0f;
    float asymmetry = 0.4f;
    float hfSoftening = 0.0f;
    float lowSaturation = 0.0f;
    float clipHarmonics = 0.5f;
    float harmonic2 = 0.0f;
    float harmonic3 = 0.0f;
    float harmonic4 = 0.0f;
    float harmonic5 = 0.0f;
    float harmonicTilt = 0.5f;
    float develLowBoost = 0.0f;
    float develHighCut = 0.0f;
    float fastShare = 0.5f;
    float memoryRelease = 0.0f;
    float attackSmoothing = 0.0f;
    float attackSlewBlend = 0.0f;
    float overshootSpeedup = 0.0f;
    float punchHold = 0.0f;
    float releaseSlewBlend = 0.0f;
    float rateDrive = 0.0f;
    float develFloor = 0.0f;
    float keyLowCut2 = 0.2f;
};

// Fills the voicing from the engine's mode, CHARA and knee. No side effects; safe to call from the
// editor (a torn read only affects its drawing).
void computeCompressorVoicing (CompressorVoicing& voicing, const CompressorEngine& engine) noexcept;

// The same from the values themselves (mode index, CHARA 0..1, knee dB): for readers on other threads,
// which take them from the parameters rather than from the engine's fields.
void computeCompressorVoicing (CompressorVoicing& voicing, int mode, float chara, float kneeDb) noexcept;

// The mode's knee factor: 1, except VARI-MU, whose knee widens as the threshold goes down.
float compressorKneeFactor (int mode, float thresholdDb) noexcept;

// The effective knee in dB: clamp(factor x (kneeDb + kneeOffsetDb), 0, 60).
float compressorEffectiveKneeDb (const CompressorVoicing& voicing, const CompressorEngine& engine) noexcept;

// The COMP unit's engine: band split, key filters, detector, gain computer and output stage, run per
// sample. A value member of the processor; the parameter push writes the setting fields between blocks.
class CompressorEngine
{
public:
    static constexpr int numChannelSlots = 2;
    static constexpr int numCrossovers = 6;
    static constexpr int maxBandSections = 5;
    static constexpr int maxKeySections = 11;
    static constexpr int numDevelSplits = 5;
    static constexpr int numDevelBands = 6;

    using Filter = juce::dsp::IIR::Filter<float>;
    using ChannelValues = std::array<float, numChannelSlots>;

    CompressorEngine();
    CompressorEngine (const CompressorEngine&) = delete;
    CompressorEngine& operator= (const CompressorEngine&) = delete;

    //==============================================================================================
    // Preparation and reset.

    // Host preparation: stores the host rate and block size, takes over hqRequested, sets sampleRate,
    // rebuilds the oversamplers, redesigns everything for the running rate and resets all state.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Full state reset: detector, gain, character and audition states to their reset values, every
    // band and key filter state zeroed, the oversamplers reset.
    void reset() noexcept;

    // The middle step of an HQ switch: takes over hqRequested, sets sampleRate for it, resets the
    // oversamplers (the detector and gain states carry over), redesigns every coefficient for the new
    // rate and clears hqChangePending.
    void applyHqChange();

    // The delay of the unit's output in samples: the 2x oversampler's while HQ is current, else 0.
    int getLatencySamples() const noexcept;

    // Copies channels of `source` into `alignedDry`, delayed by getLatencySamples() (channels 0 and 1,
    // the ones the oversampler delays; further channels as they are), so that the dry signal lines up
    // with the processed one. The delay line is cleared by prepare, applyHqChange and clearDryDelay,
    // never by the idle reset: a bypassed unit keeps passing the delayed signal.
    void alignDry (const juce::AudioBuffer<float>& source, int numChannels, int numSamples) noexcept;
    void clearDryDelay() noexcept;

    //==============================================================================================
    // Block processing.

    // Compresses channels 0 and 1 of the block in place at sampleRate (further channels untouched);
    // publishes grDb and meterDb and, while listen is set, fills listenBuffer.
    void process (juce::AudioBuffer<float>& buffer);

    // Runs a host-rate block: while hqActive, the first two channels go through the 2x oversampler
    // (also while auditioning: the audition signal is brought down to the host rate by a matching
    // oversampler, so listenBuffer then holds host-rate samples); otherwise the same as process().
    void processHostBlock (juce::AudioBuffer<float>& buffer);

    //==============================================================================================
    // Coefficient updates (between blocks; each returns at once while sampleRate is 0 or below).

    void updateMode();
    void updateBandFilters();
    void updateKeyFilters();

    //==============================================================================================
    // Per-sample filters.

    // One sample of crossover `crossover` (0..5) on `channel`: both cascades of its active sections.
    float filterBandSample (int channel, int crossover, float sample) noexcept;

    // The three-way split of one channel sample into low, band and high.
    void splitBandSample (int channel, float x, float& low, float& band, float& high) noexcept;

    // The detector's key high-pass and low-pass on one channel sample.
    float applyKeyFilters (int channel, float sample) noexcept;

    // True when the compressed band is narrower than the full range (the detector and the gain then
    // work on the band only).
    bool isBandActive() const noexcept { return bandLowHz > 25.0f || bandHighHz < 19000.0f; }

    //==============================================================================================
    // Parameter record (written by the parameter push).

    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float kneeDb = 6.0f;
    float makeupGain = 1.0f;
    float mix = 1.0f;
    GainGlide makeupGlide, mixGlide; // the makeup gain and mix in use, gliding to the record's
    float stereoLink = 1.0f;
    float flexFlow = 0.0f;
    float chara = 0.5f;
    float devel = 0.0f;
    int mode = 0;
    float rangeDb = 24.0f;
    float detect = 0.0f;
    float bandLowHz = 20.0f;
    float bandHighHz = 20000.0f;
    int bandSlopeDb = 6;
    float keyHighPassHz = 20.0f;
    float keyLowPassHz = 40000.0f;
    int keySlopeDb = 24;
    bool active = true;
    bool listen = false;
    int listenMode = 0;
    bool hqRequested = false;

    //==============================================================================================
    // Rates, oversampling and switch state.

    float baseSampleRate = 44100.0f;
    int maxBlockSize = 512;
    bool hqActive = false;
    bool hqChangePending = false;
    int hqPhase = 0;
    std::unique_ptr<HalfBandOversampler> oversampler;
    std::unique_ptr<HalfBandOversampler> listenOversampler; // brings the 2x audition down
    float sampleRate = 44100.0f;

    //==============================================================================================
    // Coefficients.

    float attackCoef = 0.0f, releaseCoef = 0.0f, slowReleaseCoef = 0.0f;
    float bandLowPole = 0.0f, bandHighPole = 0.0f;
    float detectCoef = 1.0f;
    float attackSlewStep = 1.0f, releaseSlewStep = 1.0f;
    float peakAttackPole = 0.0f;
    float levelReleasePole = 0.0f;

    // One-pole coefficients by time constant.
    float coef5ms = 1.0f, coef15ms = 1.0f, coef20ms = 1.0f, coef50ms = 1.0f;
    float coefFlexFast = 1.0f;    // 1.5 ms
    float coefFlexSlow = 1.0f;    // 120 ms
    float coefAttackTarget = 1.0f; // 12 ms
    float coefMemoryRise = 1.0f;  // 1.2 s
    float coefMemoryFall = 1.0f;  // 4 s
    std::array<float, numDevelBands> develSmoothCoef {}; // 110, 80, 35, 14, 6, 4 ms

    // One-pole coefficients by corner frequency.
    float coef95Hz = 1.0f, coef1800Hz = 1.0f, coef140Hz = 1.0f, coef11000Hz = 1.0f;
    float coef8Hz = 1.0f, coef900Hz = 1.0f, coef160Hz = 1.0f, coef6000Hz = 1.0f;
    std::array<float, numDevelSplits> develSplitCoef {}; // 55, 170, 850, 3200, 9500 Hz

    float listenGateAttack = 1.0f, listenGateRelease = 1.0f;

    //==============================================================================================
    // Filter sets.

    int bandSections = 0;
    bool bandOddOrder = false;
    // [channel][crossover][cascade][section]
    std::array<std::array<std::array<std::array<Filter, maxBandSections>, 2>, numCrossovers>, numChannelSlots> bandFilters;

    int keySections = 2;
    std::array<std::array<Filter, maxKeySections>, numChannelSlots> keyHighPass;
    std::array<std::array<Filter, maxKeySections>, numChannelSlots> keyLowPass;

    //==============================================================================================
    // Detector and gain state (per channel slot unless noted).

    ChannelValues detectState {}, rmsState {}, peakEnv {};
    ChannelValues gain { 1.0f, 1.0f }, prevGain { 1.0f, 1.0f };
    ChannelValues grFast {}, grSlow {}, grHold {};
    ChannelValues attackTarget {};
    ChannelValues programMemory {};
    ChannelValues flexFast {}, flexSlow {};
    ChannelValues feedbackGain { 1.0f, 1.0f };
    ChannelValues keyLowState {}, keyLowState2 {}, keyHighState {};
    float lfLevel = 0.0f, keyLevel = 0.0f; // shared by the channels
    ChannelValues splitLow {}, splitBand {};
    std::array<std::array<float, numDevelSplits>, numChannelSlots> develSplit {};
    std::array<std::array<float, numDevelBands>, numChannelSlots> develGain {};
    ChannelValues adaaPrev {}, charEnv {}, dcBlock {}, hfSoft {}, lowSat {}, harmTilt {};
    ChannelValues toneLow {}, toneHigh {}, rateEnv {}, charAmount {};
    ChannelValues listenGate {};

    //==============================================================================================
    // Outputs.

    float grDb = 0.0f;
    std::atomic<float> meterDb { -100.0f };
    std::atomic<float> flexLive { 0.0f }; // written per block, read by the editor
    bool listenValid = false;
    juce::AudioBuffer<float> listenBuffer;

    //==============================================================================================
    // Used by the unit chain only.

    float enableFade = 1.0f;
    bool idleResetDone = false;
    juce::AudioBuffer<float> dryCopy;
    // The unit's input delayed by its latency (alignDry), sized at preparation.
    juce::AudioBuffer<float> alignedDry;
    static constexpr int maxDryDelay = 256;
    SampleDelay<juce::dsp::DelayLineInterpolationTypes::None> dryDelay { maxDryDelay };

private:
    void resetState() noexcept;
    juce::AudioBuffer<float> hostListenBuffer;
    void updateListenGateCoefficients() noexcept;
};
