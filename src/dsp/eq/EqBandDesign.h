#pragma once

#include "dsp/eq/EqTypes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// Filter designs of the EQ: the single second-order band section (PK, HS, LS), the cascaded shapes
// (PK12..PK96 shelf pairs, TL first-order tilt, HS24..LS48 shelf stacks) and the lo/hi cut sections.
// Everything here is allocation-free except designEqBand, which returns a new coefficient object.

// One filter section before normalisation: { b0, b1, b2, a0, a1, a2 } for a second-order section,
// { b0, b1, a0, a1 } (rest unused) for a first-order one.
template <typename T>
struct EqSection
{
    std::array<T, 6> c {};
    int order = 2;

    // The normalised form in the layout of juce::dsp::IIR::Coefficients (a0 divided out).
    template <typename Out>
    void normalised (std::array<Out, 6>& out, int& numValues) const noexcept;
};

// A cascaded shape: up to 12 sections in the first cascade, up to 12 in the second.
template <typename T>
struct EqCascadeDesign
{
    int count = 0;
    int count2 = 0;
    std::array<EqSection<T>, 12> first {};
    std::array<EqSection<T>, 12> second {};
};

// Unnormalised single second-order band section (b0, b1, b2, a0, a1, a2). Cascaded shapes (3-11) give
// a section with unit response.
std::array<double, 6> designEqBandSection (const EqBandSettings& band, int32_t model, double sampleRate) noexcept;

// The same section as a new coefficient object (which divides by a0).
juce::dsp::IIR::Coefficients<double>::Ptr designEqBand (const EqBandSettings& band, int32_t model, double sampleRate);

// Octave span of a TL band for its q: 30 octaves at q 0.1 down to 1.6 octaves at q 10.
double eqTiltSpan (double q) noexcept;

// Linear level factor that centres a TL band's tilt on 0 dB (10^(-gain * max(1, span / 10) / 40)).
double eqTiltCentring (double gainDb, double q) noexcept;

// Sections of a cascaded shape (3-11) with the given gain in dB, designed at cascadeRate (four times
// the sample rate). Shelf stacks and shelf pairs are evaluated in T; the tilt sections in double.
// Leaves count and count2 at 0 for the single shapes.
template <typename T>
void designEqCascade (const EqBandSettings& band, double gainDb, double cascadeRate, EqCascadeDesign<T>& out) noexcept;

// Lo/hi cut: matched second-order section (Q 0.7071) and first-order section, both with a0 = 1.
std::array<double, 6> designCutSection (bool lowCut, double frequency, double sampleRate) noexcept;
std::array<double, 4> designCutFirstOrder (bool lowCut, double frequency, double sampleRate) noexcept;

// Second-order section count and first-order use for a slope in dB per octave.
void eqCutLayoutForSlope (int slope, int& sections, bool& firstOrder) noexcept;

// Magnitude of an unnormalised section at frequency f for the given rate (evaluated at z = e^jw, in
// double, the same sum as juce::dsp::IIR::Coefficients::getMagnitudeForFrequency).
template <typename T>
double eqSectionMagnitude (const EqSection<T>& section, double frequency, double rate) noexcept;

double eqBiquadMagnitude (const std::array<double, 6>& unnormalised, double frequency, double rate) noexcept;
