#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// A steep Butterworth high-pass or low-pass as a series of up to 11 first- or second-order JUCE sections.
// Each section is a ProcessorDuplicator (one filter per channel sharing one coefficient object). The
// cascade keeps no count of active sections: its owner stores the count that design() returns.
struct ButterworthCascade
{
    static constexpr int maxSections = 11;
    static constexpr int maxOrder = 22;

    using Section = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    // Every section gets its own coefficient object holding an all-zero second-order set, so an
    // undesigned section outputs silence.
    ButterworthCascade();

    // Butterworth order for a slope in dB per octave: lround(slope / 6), limited to 1 .. 22.
    static int orderFromSlope (double slopeDbPerOctave) noexcept;

    // Prepares every section for the spec (one filter per channel).
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Clears every section's filter state.
    void reset() noexcept;

    // Designs one direction with JUCE's high-order Butterworth method and copies the first
    // min(list size, 11) sections into the existing coefficient objects. The caller limits the
    // cut-off. Returns the number of active sections (0 when the rate, cut-off or order is unusable).
    int design (bool highPass, float cutoffHz, double sampleRate, int order);

    // Runs sections 0 .. numActive - 1 in order over the whole block.
    void process (const juce::dsp::ProcessContextReplacing<float>& context, int numActive) noexcept;

    std::array<Section, maxSections> sections;
};
