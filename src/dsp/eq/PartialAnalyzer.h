#pragma once

#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One spectral peak of an analysis frame.
struct SpectralPeak
{
    float frequency = 0.0f; // Hz
    float amplitude = 0.0f; // peak amplitude of the sinusoid, linear full scale
    float phase = 0.0f;     // radians
};

// One tracked partial of a frame. The partial is amplitude * cos (2 pi frequency (t - frameTime) / rate + phase).
struct PartialTrack
{
    int32_t id = 0;
    float frequency = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;
    int32_t age = 0;          // frames the partial has been matched
    int32_t missedFrames = 0; // 0 or 1
};

// Short-time Fourier analysis of a mono stream into tracked sinusoidal partials: Hann window of N samples,
// hop N/4, zero-padded 2N-point transform, masking of weak neighbours, a per-octave quota, re-estimation of
// every peak at its exact frequency, leakage correction between peaks and a frame-to-frame tracker.
// Every finished frame goes to frameCallback, synchronously from process().
class PartialAnalyzer
{
public:
    struct Frame
    {
        int64_t time = 0; // input sample index of the centre of the analysis window
        std::vector<PartialTrack> partials;
    };

    PartialAnalyzer() = default;
    PartialAnalyzer (const PartialAnalyzer&) = delete;
    PartialAnalyzer& operator= (const PartialAnalyzer&) = delete;

    // Configures the analyser, builds the transform and window, sizes every buffer and resets the stream.
    // frameCallback and holdAnalysis are left as they are.
    void prepare (int frameSize, int maxPartials, double sampleRate);

    // Appends the samples; runs one analysis (or hold) step each time N samples are buffered.
    void process (const float* samples, int numSamples);

    // The window kernel of the leakage correction (a distance in bins of the N-point window).
    static double windowKernel (double x) noexcept;

    std::function<void (const Frame&)> frameCallback;

    double sampleRate = 44100.0;
    int32_t frameSize = 0;
    int32_t hopSize = 0;
    int32_t fftSize = 0;
    int32_t fftOrder = 0;
    int32_t maxPartials = 0;

    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    float windowSum = 0.0f;

    std::vector<float> inputFifo;
    int32_t fifoFill = 0;
    int64_t samplesPushed = 0;

    std::vector<float> fftBuffer;
    std::vector<float> windowedFrame;
    std::vector<float> magnitude;

    bool symmetricKernelVerified = false;

    std::vector<SpectralPeak> peaks;
    std::vector<PartialTrack> tracks;

    bool holdAnalysis = false;

    // Identity of the next new partial. Unsigned so that it wraps instead of overflowing in long sessions
    // (identities may then repeat after 2^32 births, which no reader can notice).
    uint32_t nextTrackId = 0;

    Frame currentFrame;

private:
    void runStep (int64_t frameTime);
    void holdStep();
    void analysisStep();
    void findPeaks();
    void maskPeaks();
    void applyOctaveQuota();
    void reestimatePeaks();
    void correctLeakage();
    void trackPeaks();

    static bool verifySymmetricKernel() noexcept;

    // Scratch of the analysis step, sized in prepare. It belongs to the instance, and an instance is used by
    // one thread at a time, so analysers running at once on different threads never share it.
    struct Candidate
    {
        float cost;
        int32_t track;
        int32_t peak;
    };

    std::vector<SpectralPeak> peakScratch;
    std::vector<int32_t> cellHead;     // masking grid: first accepted peak registered in each cell
    std::vector<int32_t> cellNext;     // next accepted peak in the same cell
    std::vector<uint8_t> peakFlags;    // selection flags of the quota and the tracker
    std::vector<uint8_t> trackFlags;
    std::vector<Candidate> candidates;
    std::vector<PartialTrack> nextTracks;
    std::vector<double> kernelSame;
    std::vector<double> kernelImage;
    std::vector<double> kernelRow; // one row of the leakage matrices at a time: 5 x maxPartials
    std::vector<std::complex<double>> measured;
    std::vector<std::complex<double>> corrected;
};
