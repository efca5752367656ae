#pragma once

#include <vector>

// Real-input FFT of 2^order points (order 2..13), for block convolution and spectral analysis on the audio thread.
// Same data layout and scaling as juce::dsp::FFT's real-only transforms, as far as a convolver
// uses them:
//   forward: data[0..N) real samples in; bins 0..N/2 out as interleaved (re, im) in data[0..N+2).
//   inverse: bins 0..N/2 interleaved in data[0..N+2) (the imaginary parts of bins 0 and N/2 are
//            ignored); data[0..N) real samples out, scaled by 1/N.
// Computed as a half-size complex FFT (radix 2, split real and imaginary arrays, precomputed
// twiddles) and a split step. Allocates nothing after construction; const, so one instance may
// serve several threads.
class RealFft
{
public:
    explicit RealFft (int order);

    int getSize() const noexcept { return size; }

    void forward (float* data) const noexcept;
    void inverse (float* data) const noexcept;

private:
    void complexTransform (float* re, float* im) const noexcept;

    int order = 0, size = 0, half = 0;
    std::vector<int> bitReverse;      // half entries
    std::vector<float> twiddleRe;     // per stage of span s (2, 4, .., half): s/2 entries, stages one after another
    std::vector<float> twiddleIm;
    std::vector<float> splitRe, splitIm; // e^(-2 pi i k / size), k in 0..half
};
