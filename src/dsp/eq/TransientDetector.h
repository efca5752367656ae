#pragma once

#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Onset strength (0..1) from the positive spectral flux of a 1024-point Hann-windowed spectrum, hop 256.
// Instant attack, release by a quarter of the gap per step.
class TransientDetector
{
public:
    static constexpr int fftOrderValue = 10;
    static constexpr int size = 1 << fftOrderValue; // 1024
    static constexpr int hop = 256;

    TransientDetector() = default;
    TransientDetector (const TransientDetector&) = delete;
    TransientDetector& operator= (const TransientDetector&) = delete;

    // Stores the rate, builds the transform and window, sizes the arrays and clears the detector.
    void prepare (double sampleRate);

    // Appends samples and runs one detection step for every 1024 buffered samples.
    void process (const float* samples, int numSamples);

    // Clears the stream state (spectrum memory, buffered input, average flux and the strength).
    void reset() noexcept;

    double sampleRate = 44100.0;
    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    std::vector<float> previousMagnitude;
    std::vector<float> currentMagnitude;
    float meanFlux = 0.0f;
    std::vector<float> inputFifo;
    std::vector<float> fftBuffer;
    int fifoFill = 0;
    float onsetStrength = 0.0f;

private:
    void step();
};
