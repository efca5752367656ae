#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Oversampling by 2, 4, 8 or 16 with cascaded half-band stages, sample for sample the same as
// juce::dsp::Oversampling<float> built with the same arguments (same filter designs, same
// arithmetic in the same order, same latency and integer-latency delay), but written for speed:
// the linear-phase FIR stages run as block convolutions over a contiguous history, with the
// accumulation order of each output sample unchanged and the loop over output samples left to
// the vectoriser; the allpass IIR stages run both channels of a pair in one pass.
//
// Same use as juce::dsp::Oversampling: initProcessing (maximum block), reset, then per block
// processSamplesUp (block) -> oversampled block, work on it, processSamplesDown (block).
class HalfBandOversampler
{
public:
    using FilterType = juce::dsp::Oversampling<float>::FilterType;

    // factorExp 0..4 (factor 1..16); a factor of 1 copies.
    HalfBandOversampler (size_t numChannels, size_t factorExp, FilterType type,
                         bool isMaximumQuality = true, bool useIntegerLatency = false);
    ~HalfBandOversampler();

    HalfBandOversampler (const HalfBandOversampler&) = delete;
    HalfBandOversampler& operator= (const HalfBandOversampler&) = delete;

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    // True when every filter state and history holds +0 (what reset leaves): zero input then gives
    // zero output and leaves the state as it is.
    bool stateIsZero() const noexcept;

    float getLatencyInSamples() const noexcept;
    size_t getOversamplingFactor() const noexcept { return factorOversampling; }

    const size_t numChannels;

    struct Stage;

private:
    std::vector<std::unique_ptr<Stage>> stages;
    size_t factorOversampling = 1;
    bool isReady = false, shouldUseIntegerLatency = false;
    float uncompensatedLatency = 0.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
    float fractionalDelay = 0.0f;
};
