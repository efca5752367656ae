/*
 * Turns a cut-off, a rate and an order into normalised first- and second-order sections and runs
 * them in series over a block. designSections does the arithmetic into plain arrays; design copies
 * the result into the cascade's own section objects, while assignSection does the same for a
 * single filter owned by the caller. Both clear a filter's state just when it switches between
 * first and second order, so a moving cut-off does not interrupt the sound. prepare comes before
 * process, and the count that design returns has to be handed to process.
 */
#include "dsp/dynamics/ButterworthCascade.h"

#include <cmath>

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// Normalises a designed set to a0 = 1 the way juce::dsp::IIR::Coefficients does (one reciprocal, then
// products), so the values match a design made through that class.
ButterworthCascade::SectionValues normalised (const std::array<float, 6>& v) noexcept
{
    // A zero a0 gives a reciprocal of 0, so the numerator becomes zero and the section outputs
    // silence instead of infinities.
    const float a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, v[2] * a0Inv, 1.0f, v[4] * a0Inv, v[5] * a0Inv };
}

// The four values are b0, b1, a0, a1, so a0 sits at index 2 here but at index 3 in the six-value
// overload. The zeros written for b2 and a2 are what holdsFirstOrder looks for.
ButterworthCascade::SectionValues normalised (const std::array<float, 4>& v) noexcept
{
    const float a0Inv = v[2] != 0.0f ? 1.0f / v[2] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, 0.0f, 1.0f, v[3] * a0Inv, 0.0f };
}

bool holdsFirstOrder (const juce::dsp::IIR::Coefficients<float>& c) noexcept
{
    // JUCE stores b0, b1, b2, a1, a2 and drops a0, so raw[2] is b2 and raw[4] is a2. A
    // pass-through set counts as first order too.
    const auto* raw = c.getRawCoefficients();
    return c.getFilterOrder() != 2 || (raw[2] == 0.0f && raw[4] == 0.0f);
}
} // namespace

ButterworthCascade::ButterworthCascade()
{
    for (auto& section : sections)
        section.state = new juce::dsp::IIR::Coefficients<float> (0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

int ButterworthCascade::orderFromSlope (double slopeDbPerOctave) noexcept
{
    // lround has no defined result for NaN or infinity, so these are caught before it and take the
    // gentlest slope.
    if (! std::isfinite (slopeDbPerOctave))
        return 1;
    // Halves round away from zero: a slope of 15 gives lround (2.5) = 3, and 200 gives 33, which
    // is limited to 22.
    const auto order = std::lround (slopeDbPerOctave / 6.0);
    return (int) juce::jlimit (1L, (long) maxOrder, order);
}

int ButterworthCascade::designSections (bool highPass, float cutoffHz, double sampleRate, int order,
                                        SectionValues* out, bool* firstOrder, int maxCount) noexcept
{
    int count = 0;
    const auto add = [&] (const SectionValues& v, bool first)
    {
        if (count < maxCount)
        {
            out[count] = v;
            firstOrder[count] = first;
            ++count;
        }
    };

    const double pi = juce::MathConstants<double>::pi;
    if (order % 2 == 1)
    {
        add (normalised (highPass ? ArrayCoefficients::makeFirstOrderHighPass (sampleRate, cutoffHz)
                                  : ArrayCoefficients::makeFirstOrderLowPass (sampleRate, cutoffHz)),
             true);
        for (int i = 0; i < order / 2; ++i)
        {
            // Order 5 gives Q values of 0.618 and 1.618 beside its first-order section.
            const auto q = static_cast<float> (1.0 / (2.0 * std::cos ((i + 1.0) * pi / order)));
            add (normalised (highPass ? ArrayCoefficients::makeHighPass (sampleRate, cutoffHz, q)
                                      : ArrayCoefficients::makeLowPass (sampleRate, cutoffHz, q)),
                 false);
        }
    }
    else
    {
        for (int i = 0; i < order / 2; ++i)
        {
            // Order 4 gives Q values of 0.541 and 1.307.
            const auto q = static_cast<float> (1.0 / (2.0 * std::cos ((2.0 * i + 1.0) * pi / (order * 2.0))));
            add (normalised (highPass ? ArrayCoefficients::makeHighPass (sampleRate, cutoffHz, q)
                                      : ArrayCoefficients::makeLowPass (sampleRate, cutoffHz, q)),
                 false);
        }
    }
    return count;
}

void ButterworthCascade::assignSection (juce::dsp::IIR::Filter<float>& filter, const SectionValues& values, bool firstOrder) noexcept
{
    auto& target = *filter.coefficients;
    // The old kind has to be read before the new values overwrite it.
    const bool wasFirstOrder = holdsFirstOrder (target);
    target = values;
    if (wasFirstOrder != firstOrder)
        filter.reset();
}

void ButterworthCascade::makeSecondOrderPassThrough (juce::dsp::IIR::Filter<float>& filter)
{
    *filter.coefficients = passThrough();
    filter.reset();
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

int ButterworthCascade::design (bool highPass, float cutoffHz, double sampleRate, int order) noexcept
{
    const auto rate = (double) (float) sampleRate;
    // The negated comparisons also turn away NaN. Returning 0 leaves the sections untouched, and
    // process with a count of 0 leaves the audio as it is.
    if (! (rate > 0.0) || ! (cutoffHz > 0.0f) || cutoffHz > rate * 0.5 || order < 1)
        return 0;

    std::array<SectionValues, maxSections> values;
    std::array<bool, maxSections> firstOrder {};
    const int count = designSections (highPass, cutoffHz, rate, juce::jmin (order, maxOrder), values.data(), firstOrder.data(), maxSections);
    for (int i = 0; i < count; ++i)
    {
        auto& section = sections[(size_t) i];
        *section.state = values[(size_t) i];
        // A section that turns between first and second order starts from a cleared state, as a
        // filter whose order changes does.
        if (firstOrder[(size_t) i] != sectionIsFirstOrder[(size_t) i])
            section.reset();
        sectionIsFirstOrder[(size_t) i] = firstOrder[(size_t) i];
    }
    return count;
}

void ButterworthCascade::process (const juce::dsp::ProcessContextReplacing<float>& context, int numActive) noexcept
{
    numActive = juce::jlimit (0, maxSections, numActive);
    for (int i = 0; i < numActive; ++i)
        sections[(size_t) i].process (context);
}
