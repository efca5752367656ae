// The analyser's transform of one ring frame, as each tick runs it for every new frame (about 2.5
// per tick at 48 kHz): the analyser's own, and the plain juce::dsp::FFT way it replaced (window-weighted
// mean removal, window, frequency-only transform, levels), at both resolutions.
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/FFTMeterComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// One frame of the ring's full length: a sine of amplitude 0.3 over weak noise. The seed is fixed,
// so both benchmarks transform the same samples.
std::vector<float> programmeFrame()
{
    std::vector<float> frame ((size_t) AnalyserRing::ringLength);
    std::mt19937 rng (77u);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    for (size_t j = 0; j < frame.size(); ++j)
        frame[j] = 0.3f * (float) std::sin (0.0371 * (double) j) + noise (rng);
    return frame;
}

void BM_AnalyserFrameTransform (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    auto analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
    analyser->activeResolution = (int) state.range (0);
    const auto frame = programmeFrame();
    std::vector<float> out ((size_t) FFTMeterComponent::spectrumBins, -120.0f);
    for (auto _ : state)
    {
        // Copied in afresh on each pass, so every transform starts from the same input whatever
        // the last one left in fftWork. The copy is part of the measured time.
        std::copy (frame.begin(), frame.end(), analyser->fftWork.begin());
        analyser->analyseBlock (out.data(), true);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_AnalyserFrameTransform)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_AnalyserFrameTransformJuceFft (benchmark::State& state)
{
    // Argument 1 gives 16384 points, 0 gives 8192.
    const int order = state.range (0) == 1 ? 14 : 13;
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) n, juce::dsp::WindowingFunction<float>::blackmanHarris);
    // Multiplying ones by the table reads out the window's coefficients, which the weighted mean
    // and the level scaling need.
    std::vector<float> w ((size_t) n, 1.0f);
    window.multiplyWithWindowingTable (w.data(), (size_t) n);
    double sum = 0.0;
    for (float c : w)
        sum += c;
    // A sine of amplitude A centred on a bin has magnitude A * sum / 2, so dividing by this gives
    // back A: full scale reads 0 dB.
    const auto norm = (float) (sum * 0.5);
    const auto frame = programmeFrame();
    // The in-place transform needs room for 2n floats, though only n go in.
    std::vector<float> work (2 * (size_t) n), out ((size_t) FFTMeterComponent::spectrumBins, -120.0f);
    for (auto _ : state)
    {
        std::copy (frame.end() - n, frame.end(), work.begin());
        std::fill (work.begin() + n, work.end(), 0.0f);
        double weighted = 0.0;
        for (int j = 0; j < n; ++j)
            weighted += (double) work[(size_t) j] * (double) w[(size_t) j];
        // With the window-weighted mean removed, the windowed samples sum to zero, so an offset
        // does not leak into the lowest bins.
        const auto mean = (float) (weighted / sum);
        for (int j = 0; j < n; ++j)
            work[(size_t) j] -= mean;
        window.multiplyWithWindowingTable (work.data(), (size_t) n);
        fft.performFrequencyOnlyForwardTransform (work.data(), false);
        // Bin 0 is skipped and keeps its initial -120 dB.
        for (int k = 1; k < n / 2; ++k)
        {
            const float v = work[(size_t) k] / norm;
            // The test keeps zero away from log10; 0.1 gives -20 dB.
            out[(size_t) k] = v > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (v)) : -120.0f;
        }
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_AnalyserFrameTransformJuceFft)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
