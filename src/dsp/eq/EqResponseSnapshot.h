#pragma once

#include "dsp/eq/EqTypes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

class EqEngine;

// A value copy of the EQ settings that evaluates the EQ's magnitude response at any frequency without
// touching the running filters. The analyser draws its curves with it; the LINEAR kernel builder
// samples it.
struct EqResponseSnapshot
{
    bool active = false;
    int32_t model = 0;
    EqCutSettings loCut {};
    EqCutSettings hiCut {};
    std::array<int32_t, 2> cutSectionCount {};
    std::array<bool, 2> cutFirstOrderUsed {};
    std::array<EqBandSettings, 5> bands {};
    std::array<float, 5> weights {};
    std::array<bool, 5> midSide {};

    // Fills every field from the engine (each field is read whole; the engine may be running).
    void capture (const EqEngine& engine);

    // Linear magnitude at frequency f. mode: -1 (or above 5) whole EQ with weights ignored; 0 the part
    // common to both channels; 1 M; 2 L; 3 R; 4 S; 5 average view.
    double magnitudeAt (float frequency, double sampleRate, bool includeCuts, int mode) const noexcept;

    // The same, with the threshold above which a band counts as weighted given explicitly.
    double magnitudeAt (float frequency, double sampleRate, bool includeCuts, int mode, float weightedAbove) const noexcept;

    // Appends the sections of a cascaded shape designed at sampleRate.
    static void designBandCascade (double sampleRate, const EqBandSettings& band,
                                   std::vector<juce::dsp::IIR::Coefficients<double>::Ptr>& sections);

    // Whether the mode rule keeps band b, and the factor its gain is scaled by.
    bool bandGainFactor (int band, int mode, float weightedAbove, double& factor) const noexcept;
};
