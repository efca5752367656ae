#include "dsp/dynamics/ButterworthCascade.h"

#include <cmath>

ButterworthCascade::ButterworthCascade()
{
    for (auto& section : sections)
        section.state = new juce::dsp::IIR::Coefficients<float> (0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

int ButterworthCascade::orderFromSlope (double slopeDbPerOctave) noexcept
{
    if (! std::isfinite (slopeDbPerOctave))
        return 1;
    const auto order = std::lround (slopeDbPerOctave / 6.0);
    return (int) juce::jlimit (1L, (long) maxOrder, order);
}

void ButterworthCascade::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& section : sections)
        section.prepare (spec);
}

void ButterworthCascade::reset() noexcept
{
    for (auto& section : sections)
        section.reset();
}

int ButterworthCascade::design (bool highPass, float cutoffHz, double sampleRate, int order)
{
    const auto rate = (double) (float) sampleRate;
    if (! (rate > 0.0) || ! (cutoffHz > 0.0f) || cutoffHz > rate * 0.5 || order < 1)
        return 0;

    order = juce::jmin (order, maxOrder);
    auto list = highPass ? juce::dsp::FilterDesign<float>::designIIRHighpassHighOrderButterworthMethod (cutoffHz, rate, order)
                         : juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (cutoffHz, rate, order);

    const int count = juce::jmin (list.size(), maxSections);
    for (int i = 0; i < count; ++i)
    {
        // Copy the normalised values into the section's existing coefficient object (no new object;
        // its storage already holds a second-order set, so this does not allocate).
        const auto& designed = *list.getObjectPointerUnchecked (i);
        const auto* c = designed.getRawCoefficients();
        auto& target = *sections[(size_t) i].state;
        if (designed.getFilterOrder() == 1)
            target = std::array<float, 4> { c[0], c[1], 1.0f, c[2] };
        else
            target = std::array<float, 6> { c[0], c[1], c[2], 1.0f, c[3], c[4] };
    }
    return count;
}

void ButterworthCascade::process (const juce::dsp::ProcessContextReplacing<float>& context, int numActive) noexcept
{
    numActive = juce::jlimit (0, maxSections, numActive);
    for (int i = 0; i < numActive; ++i)
        sections[(size_t) i].process (context);
}
