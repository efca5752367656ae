#pragma once

#include "dsp/GainGlide.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/dynamics/ButterworthCascade.h"
#include "dsp/eq/TransientDetector.h"
#include "dsp/SampleDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class SaturatorEngine;

// The stored index of sat_mode.
enum class SaturatorModel : int
{
    tape = 0,
    tube = 1,
    triode = 2,
    pentode = 3,
    transformer = 4,
    tubeTransformer = 5,
    tapeTransformer = 6,
    body = 7,
    warmth = 8,
    softClip = 9,
    hardClip = 10,
    crisp = 11,
    fold = 12,
    enhance = 13,
    air = 14
};

// Per-block inputs of the shaping step, set up once per block; only the two counters change per sample.
struct SaturatorShaperContext
{
    bool clipMode = false;               // SoftClip or HardClip
    const SaturatorEngine& engine;       // source of model and softness
    float shapeDrive = 1.0f;             // drive handed to shape()
    float outputScale = 1.0f;            // curve normaliser of models 9..14
    bool evenOddOn = false;
    float evenOdd = 0.0f;
    float evenAmount = 0.0f, oddAmount = 0.0f;
    float ceiling = 1.0f;                // clip models: level compensation
    float clipKnee = 1.0f;               // clip models: normalised knee
    float clipHarmonicAmount = 0.0f;
    int64_t sampleCount = 0, overCount = 0;
};

// The render path's name for the same record.
using SaturatorShapeContext = SaturatorShaperContext;

// Display values of the SAT unit, written on the audio thread by exchange, read by the editor.
struct SaturatorMeters
{
    std::atomic<float> harmonicAmount { 0.0f };
    std::atomic<float> dryLevel { 0.0f };
    std::atomic<float> wetLevel { 0.0f };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> peakChangeDb { 0.0f };
    std::atomic<float> clipFraction { 0.0f };
    std::atomic<int> blockCount { 0 };
};

// The SAT unit's engine: transfer models, oversampling, band and output filters and the block that
// turns the input into clean signal plus a shaped, filtered "added" part.
class SaturatorEngine
{
public:
    static constexpr int numModels = 15;
    static constexpr int maxAlignDelay = 4096;

    SaturatorEngine();
    SaturatorEngine (const SaturatorEngine&) = delete;
    SaturatorEngine& operator= (const SaturatorEngine&) = delete;

    //==============================================================================================
    // Transfer models (pure; safe on any thread).

    static float shape (int model, float x, float drive, float softness) noexcept;
    static void estimateHarmonics (int model, float& evenAmount, float& oddAmount, float drive, float softness, float fallback) noexcept;
    static void modelHarmonicCoefficients (const float& softnessFactor, int model, float& second, float& third, float drive) noexcept;
    static float shapeStateful (SaturatorShaperContext& context, float x) noexcept;

    // Effective drive k of the polynomial models and of the harmonic estimate.
    static float effectiveDrive (float drive) noexcept;
    // Soft bound width W of the polynomial models for an effective drive k.
    static float boundWidth (float k) noexcept;

    // sat_os choice -> factor exponent and filter kind (0 Auto, 1 Off, 2 FIR x4, 3 FIR x8, 4 IIR x4, 5 IIR x8).
    static void chooseOversampling (int choice, double hostRate, int& exponent, bool& fir) noexcept;

    //==============================================================================================
    // Preparation.

    // Host preparation: stores the spec and rate, rebuilds the oversampler, prepares the cascades and
    // designs them, sizes the work buffers and delay lines and clears the running state.
    void prepare (const juce::dsp::ProcessSpec& newSpec);

    // Selects the oversampler for oversamplingExponent and oversamplingFir (none for exponent 0), clears
    // its state and sets oversamplingLatency. Every variant is built when the spec's channel count or
    // block size differs from the last build; with the prepared spec this allocates nothing, so a
    // change of choice while audio runs is taken here on the audio thread.
    void prepareOversampling (const juce::dsp::ProcessSpec& specToUse);

    void updateBandFilters();
    void updatePostFilters();

    // The idle reset: oversampler, filter, tilt, DC and sag states, punch gain and transient key.
    void reset() noexcept;

    //==============================================================================================
    // The SAT block, in place. Fills energyBefore / energyAfter for the caller's energy meter.
    void process (juce::AudioBuffer<float>& block);

    // While the unit is out of the chain: its alignment delays take the block (nothing else runs), so
    // when it comes back they hold the audio just before, not silence or the moment it went out.
    void followInputWhileOff (const juce::AudioBuffer<float>& block) noexcept;

    //==============================================================================================
    // Settings (written by the parameter push).

    float drive = 1.0f;
    float mix = 0.3f;
    float softness = 0.5f;
    float tilt = 0.0f;
    float punch = 0.0f;
    float sag = 0.0f;
    int model = 0;
    int pendingModel = 0;
    bool modelChangePending = false;
    float modelFade = 1.0f;
    bool active = true;
    int oversamplingExponent = 1;
    bool oversamplingFir = true;
    bool oversamplingDirty = false;
    float bandLowHz = 20.0f, bandHighHz = 22000.0f;
    int bandSlopeDb = 12;
    bool bandDirty = true;
    float postLowHz = 5.0f, postHighHz = 48000.0f;
    int postSlopeDb = 12;
    bool postDirty = true;
    float dryWet = 0.5f;
    float inputGain = 1.0f;
    float makeupGain = 1.0f;
    // The values in use, gliding to the settings above; the drive in use steps there within the block.
    GainGlide inputGlide, mixGlide, dryWetGlide, makeupGlide;
    float driveInUse = -1.0f; // below 1: none yet
    float evenOdd = 0.0f;
    bool listen = false;

    //==============================================================================================
    // Preparation and oversampling.

    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    double sampleRate = 44100.0;
    bool prepared = false;
    HalfBandOversampler* oversampler = nullptr; // the selected variant, or none
    std::array<std::array<std::unique_ptr<HalfBandOversampler>, 3>, 2> oversamplerVariants; // [IIR, FIR][x2, x4, x8]
    int oversamplerChannels = 0, oversamplerBlockSize = 0;
    int oversamplingLatency = 0;

    //==============================================================================================
    // Filters.

    ButterworthCascade bandHighPass, bandLowPass;
    int bandHighPassSections = 1, bandLowPassSections = 1;
    ButterworthCascade postHighPass, postLowPass;
    int postHighPassSections = 1, postLowPassSections = 1;

    //==============================================================================================
    // Block state.

    bool tiltDirty = true;
    float tiltB0 = 1.0f, tiltB1 = 0.0f, tiltA1 = 0.0f;
    std::array<float, 2> tiltX1 {}, tiltY1 {};
    std::array<float, 2> dcX1 {}, dcY1 {};
    std::array<float, 2> sagEnvelope {}; // fast, slow
    float sagDrive = -1.0f;
    float punchGain = 1.0f;
    TransientDetector transientDetector; // onset strength of the clean input: the PUNCH key
    bool idleResetDone = false;
    juce::AudioBuffer<float> inputCopy, dryCopy, wetBuffer, listenBuffer;
    bool listenValid = false;
    SampleDelay<juce::dsp::DelayLineInterpolationTypes::None> dryDelay { maxAlignDelay }, idleDelay { maxAlignDelay };
    int dryDelaySamples = -1, idleDelaySamples = -1;
    float wetFade = 1.0f;
    double energyBefore = 0.0, energyAfter = 0.0;

    SaturatorMeters meters;

    // Designs the 650 Hz tilt shelf for the current tilt and rate.
    void updateTilt() noexcept;

private:
    static constexpr int maxPieceChannels = 16;
    static constexpr int drivePiece = 64; // the piece a moving drive steps by
    void processPiece (juce::AudioBuffer<float>& block);
    void runIdle (juce::AudioBuffer<float>& block, int numChannels, int numSamples);
    static void applyCascade (ButterworthCascade& cascade, int sections, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
};
