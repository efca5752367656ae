/*
 * Computes the EQ's magnitude curve from copied settings, so a query needs no filter state. A
 * capture has to come first, since the evaluation reads just the copied fields. It multiplies
 * linear magnitudes: the cuts, then one section per band, then the cascaded shapes, with the same
 * weighting rule deciding in both band passes whether a band counts and how far its gain is
 * scaled. The cascade builder is static and works from the band passed to it, not from the
 * snapshot.
 */
#include "dsp/eq/EqResponseSnapshot.h"

#include "dsp/eq/EqBandDesign.h"
#include "dsp/eq/EqEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
double cutMagnitude (const EqCutSettings& cut, int sections, bool firstOrder, bool low, double f, double sr) noexcept
{
    // An enabled cut that has neither second-order sections nor a first-order one is flat, so it
    // must not change the product.
    if (! cut.enabled || (sections <= 0 && ! firstOrder))
        return 1.0;
    const double fc = cut.frequency < 10.0f ? 10.0 : std::min (0.49 * sr, (double) cut.frequency);
    if (! (f > 0.0 && fc > 0.0))
        return 1.0;
    const double x = f / fc;
    // At the corner x is 1 and D is about 1.414, so each second-order section gives about 0.707
    // (-3 dB) and two give 0.5 (-6 dB). The floor keeps the divisions finite.
    const double D = std::max (1e-30, std::sqrt ((1.0 - x * x) * (1.0 - x * x) + x * x / 0.49999040999999994));
    // With zero sections the power is 1, leaving the first-order factor alone.
    double m = std::pow (low ? x * x / D : 1.0 / D, (double) sections);
    if (firstOrder)
        m *= low ? x / std::sqrt (x * x + 1.0) : 1.0 / std::sqrt (x * x + 1.0);
    return m;
}
} // namespace

void EqResponseSnapshot::capture (const EqEngine& e)
{
    active = readWhole (e.active);
    model = readWhole (e.model);
    loCut = readCut (e.loCut);
    hiCut = readCut (e.hiCut);
    for (size_t i = 0; i < 2; ++i)
    {
        cutSectionCount[i] = readWhole (e.cutSectionCount[i]);
        cutFirstOrderUsed[i] = readWhole (e.cutFirstOrderUsed[i]);
    }
    const auto mask = e.bandMsMask.load (std::memory_order_relaxed);
    for (size_t b = 0; b < 5; ++b)
    {
        // Takes the pending bands, not the smoothed live ones, so the curve shows where the
        // settings are heading while the engine is still gliding.
        bands[b] = readBand (e.pendingBands[b]);
        weights[b] = e.bandWeight[b].load (std::memory_order_relaxed);
        midSide[b] = (mask >> b) & 1u;
    }
}

// An unweighted band passes in every mode with factor 1. The factor scales the gain in dB, not the
// linear magnitude: +6 dB at 0.5 becomes +3 dB.
bool EqResponseSnapshot::bandGainFactor (int b, int mode, float weightedAbove, double& factor) const noexcept
{
    factor = 1.0;
    const double w = (double) weights[(size_t) b];
    const bool weighted = std::abs (w) > (double) weightedAbove;
    if (! weighted || mode < 0 || mode > 5)
        return true;

    const bool ms = midSide[(size_t) b];
    switch (mode)
    {
        case 0: return false;
        case 1: if (! ms) return false; factor = std::min (1.0, 1.0 - w); break;
        // With w = 0.5, L gets 0.5 while R gets 1.5 capped to 1, so a weight reduces one side and
        // never boosts the other.
        case 2: if (ms) return false;   factor = std::min (1.0, 1.0 - w); break;
        case 3: if (ms) return false;   factor = std::min (1.0, 1.0 + w); break;
        case 4: if (! ms) return false; factor = std::min (1.0, 1.0 + w); break;
        case 5: factor = 1.0 - 0.5 * std::abs (w); return true;
        default: return true;
    }
    // A fully weighted-out side (w = 1 in mode 2 gives 0) drops the band.
    return factor > 0.001;
}

double EqResponseSnapshot::magnitudeAt (float frequency, double sampleRate, bool includeCuts, int mode) const noexcept
{
    return magnitudeAt (frequency, sampleRate, includeCuts, mode, 0.001f);
}

double EqResponseSnapshot::magnitudeAt (float frequency, double sr, bool includeCuts, int mode, float weightedAbove) const noexcept
{
    if (! active)
        return 1.0;

    const double f = (double) frequency;
    double m = 1.0;

    if (includeCuts)
    {
        m *= cutMagnitude (loCut, cutSectionCount[0], cutFirstOrderUsed[0], true, f, sr);
        m *= cutMagnitude (hiCut, cutSectionCount[1], cutFirstOrderUsed[1], false, f, sr);
    }

    // Single sections (cascaded shapes give unit response here) and the tilt centring.
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        double factor = 1.0;
        if (! band.enabled || ! bandGainFactor (b, mode, weightedAbove, factor))
            continue;
        auto scaled = band;
        scaled.gain = (float) ((double) band.gain * factor);
        // The first three bands are designed at the base rate, the last two at four times it; the
        // frequency is held just below that rate's Nyquist.
        const double r = b < 3 ? sr : 4.0 * sr;
        m *= eqBiquadMagnitude (designEqBandSection (scaled, model, r), std::min (f, 0.499 * r), r);
        if (band.shape == EqBandShape::tl)
            m *= eqTiltCentring ((double) scaled.gain, (double) band.q);
    }

    // Cascaded shapes at four times the rate.
    const double R = 4.0 * sr;
    const double fr = std::min (f, 0.499 * R);
    EqCascadeDesign<double> cascade;
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        double factor = 1.0;
        if (! band.enabled || ! EqBandShape::isCascade (band.shape) || ! bandGainFactor (b, mode, weightedAbove, factor))
            continue;
        // The float rounding matches the scaled gain used for the tilt centring above.
        designEqCascade ((band), (double) (float) ((double) band.gain * factor), R, cascade);
        for (int k = 0; k < cascade.count; ++k)
            m *= eqSectionMagnitude (cascade.first[(size_t) k], fr, R);
        for (int k = 0; k < cascade.count2; ++k)
            m *= eqSectionMagnitude (cascade.second[(size_t) k], fr, R);
    }
    return m;
}

// Appends without clearing, and uses the band's full gain, ignoring weights and the enabled flag.
void EqResponseSnapshot::designBandCascade (double sampleRate, const EqBandSettings& band,
                                            std::vector<juce::dsp::IIR::Coefficients<double>::Ptr>& sections)
{
    EqCascadeDesign<double> cascade;
    designEqCascade (band, (double) band.gain, sampleRate, cascade);
    auto append = [&sections] (const EqSection<double>& s)
    {
        if (s.order == 1)
            sections.push_back (new juce::dsp::IIR::Coefficients<double> (s.c[0], s.c[1], s.c[2], s.c[3]));
        else
            sections.push_back (new juce::dsp::IIR::Coefficients<double> (s.c[0], s.c[1], s.c[2], s.c[3], s.c[4], s.c[5]));
    };
    // PK12..PK96: lower-edge shelf, then upper-edge shelf, for each k.
    for (int k = 0; k < std::max (cascade.count, cascade.count2); ++k)
    {
        if (k < cascade.count)
            append (cascade.first[(size_t) k]);
        if (k < cascade.count2)
            append (cascade.second[(size_t) k]);
    }
}
