#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// The WIDE unit's engine: side-adding width, MONO FADE, PARTIAL WIDER and MONO SAFE.
class WideProcessor
{
public:
    static constexpr int syncConvolverLatency = 1152;
    static constexpr int convolutionLatency = 1024;
    static constexpr int maxDelay = 2304;

    WideProcessor();
    WideProcessor (const WideProcessor&) = delete;
    WideProcessor& operator= (const WideProcessor&) = delete;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);

    // The partial widener's pass over left and right (in place).
    void processPartialWiden (float* left, float* right, int numSamples);

    // MONO SAFE in place: scales the side down whenever its energy exceeds the mid energy.
    void applyMonoSafe (float* left, float* right, int numSamples);

    // Clears every filter, convolver and partial-analysis state; publishes zero activity.
    void resetProcessingState();

    // The FIR path's latency while the band FIR runs, else 0.
    int firLatency() const noexcept;

    double sampleRate = 48000.0;
    bool engaged = true;
    float wetMix = 1.0f;
    bool idle = false;
    int wideFirMode = 0;
    bool useSyncConvolver = true;
    bool routeReverse = false;

    bool monoSafeEnabled = false;
    float monoSafeSideGain = 1.0f;
    float monoSafeFallCoef = 0.004f;
    float monoSafeRiseCoef = 0.0004f;

    // Band audition, copied from the editor's request by the engine push.
    bool auditionOn = false;
    bool auditionBand1 = false;
    bool auditionBand2 = false;

    std::atomic<float> activityLevel { 0.0f };

    using Delay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    std::array<Delay, 2> dryDelay { Delay (maxDelay), Delay (maxDelay) };
    std::array<Delay, 2> firDelay { Delay (maxDelay), Delay (maxDelay) };

    juce::AudioBuffer<float> dryCopy;
    juce::AudioBuffer<float> auditionBuffer;
};
