#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// A steep Butterworth high-pass or low-pass as a series of up to 11 first- or second-order JUCE sections.
// Each section is a ProcessorDuplicator (one filter per channel sharing one coefficient object). The
// cascade keeps no count of active sections: its owner stores the count that design() returns.
//
// Designs run on the audio thread when a setting moves, so nothing here allocates after prepare: the
// section values are computed into fixed arrays and copied into coefficient objects that always hold a
// second-order set (a first-order section is a second-order set with b2 = a2 = 0, which filters
// identically), so a filter never changes order and never resizes its state.
struct ButterworthCascade
{
    static constexpr int maxSections = 11;
    static constexpr int maxOrder = 22;

    // One section normalised to a0 = 1: b0, b1, b2, 1, a1, a2.
    using SectionValues = std::array<float, 6>;

    // The sections of a Butterworth high-pass or low-pass of `order` at `cutoffHz` (a first-order section
    // first for an odd order, then the second-order sections by rising pole angle), written to out[0 ..
    // min(sections, maxCount) - 1]; firstOrder[i] tells which is first order. Returns that count. The
    // caller checks rate, cut-off and order. Allocates nothing.
    static int designSections (bool highPass, float cutoffHz, double sampleRate, int order,
                               SectionValues* out, bool* firstOrder, int maxCount) noexcept;

    // Copies a section into a filter's coefficient object (which must already hold a second-order set)
    // and clears the filter's state when the section changes between first and second order. Allocates
    // nothing.
    static void assignSection (juce::dsp::IIR::Filter<float>& filter, const SectionValues& values, bool firstOrder) noexcept;

    // A second-order pass-through set, and the same set given to a filter with its state cleared (for
    // preparation: afterwards the filter keeps second order).
    static SectionValues passThrough() noexcept { return { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }; }
    static void makeSecondOrderPassThrough (juce::dsp::IIR::Filter<float>& filter);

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

    // Designs one direction (see designSections) into the existing coefficient objects. The caller
    // limits the cut-off. Returns the number of active sections (0 when the rate, cut-off or order is
    // unusable). Allocates nothing.
    int design (bool highPass, float cutoffHz, double sampleRate, int order) noexcept;

    // Runs sections 0 .. numActive - 1 in order over the whole block.
    void process (const juce::dsp::ProcessContextReplacing<float>& context, int numActive) noexcept;

    std::array<Section, maxSections> sections;
    std::array<bool, maxSections> sectionIsFirstOrder {};
};
