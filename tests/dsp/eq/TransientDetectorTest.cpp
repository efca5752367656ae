#include "dsp/eq/TransientDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> tone (int length, double frequency = 1000.0, double rate = 48000.0, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) length);
    for (int n = 0; n < length; ++n)
        out[(size_t) n] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * frequency * n / rate);
    return out;
}

// Feeds a signal one hop at a time and records the strength after every hop.
std::vector<float> strengthPerHop (TransientDetector& d, const std::vector<float>& signal)
{
    std::vector<float> out;
    for (size_t pos = 0; pos + TransientDetector::hop <= signal.size(); pos += TransientDetector::hop)
    {
        d.process (signal.data() + pos, TransientDetector::hop);
        out.push_back (d.onsetStrength);
    }
    return out;
}
} // namespace

TEST (TransientDetector, SilenceGivesNoOnsetAndLetsStrengthDecay)
{
    TransientDetector d;
    d.prepare (48000.0);
    const std::vector<float> silence (4096, 0.0f);
    for (const float s : strengthPerHop (d, silence))
        EXPECT_EQ (s, 0.0f);

    // A strength left from before decays by 0.75 per step in silence.
    d.onsetStrength = 0.8f;
    const auto decay = strengthPerHop (d, silence);
    float expected = 0.8f;
    for (const float s : decay)
    {
        expected *= 0.75f;
        EXPECT_FLOAT_EQ (s, expected);
    }
    EXPECT_EQ (d.meanFlux, 0.0f);
}

TEST (TransientDetector, StepFromSilenceToToneThenDecay)
{
    TransientDetector d;
    d.prepare (44100.0);

    // Silence, then a loud steady tone starting on a hop boundary.
    std::vector<float> signal (2048, 0.0f);
    const auto t = tone (8192, 1000.0, 44100.0);
    signal.insert (signal.end(), t.begin(), t.end());
    const auto strength = strengthPerHop (d, signal);

    // After hop i (0-based) the window holds samples 256 (i + 1) - 1024 .. 256 (i + 1) - 1: hop 7 is the last
    // all-silent window, hop 8 the first to contain the tone, hop 11 the first to hold only tone.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (strength[(size_t) i], 0.0f) << "hop " << i;
    const size_t onset = 8;
    EXPECT_EQ (strength[onset], 1.0f);

    // While the window fills with tone the flux stays high; once the window holds only the steady tone the flux
    // falls far below its average and the strength decays by 0.75 per step.
    const size_t steady = onset + 3;
    for (size_t i = steady + 1; i < strength.size(); ++i)
        EXPECT_NEAR (strength[i], 0.75f * strength[i - 1], 1e-6f) << "hop " << i;
    EXPECT_LT (strength.back(), 0.01f);
}

TEST (TransientDetector, FirstStepOnSignalIsFullStrength)
{
    TransientDetector d;
    d.prepare (48000.0);
    const auto t = tone (1023, 3000.0, 48000.0, 0.01f);
    d.process (t.data(), (int) t.size());
    EXPECT_EQ (d.onsetStrength, 0.0f) << "fewer than 1024 samples: no step yet";
    const float one = 0.01f;
    d.process (&one, 1);
    EXPECT_EQ (d.onsetStrength, 1.0f); // flux / (0.05 flux) = 20
    EXPECT_GT (d.meanFlux, 0.0f);

    d.process (t.data(), 0);
    d.process (t.data(), -3);
    EXPECT_EQ (d.fifoFill, 768);
}

TEST (TransientDetector, ClickInSteadyToneIsAnOnset)
{
    TransientDetector d;
    d.prepare (48000.0);
    auto signal = tone (48000, 220.0);
    for (int i = 0; i < 64; ++i)
        signal[(size_t) (30000 + i)] += (i % 2 == 0 ? 0.9f : -0.9f);
    const auto strength = strengthPerHop (d, signal);
    // Long before the click the strength has decayed; the click lifts it above the hold threshold 0.35.
    EXPECT_LT (strength[100], 0.01f);
    float peak = 0.0f;
    for (size_t i = 110; i < 125; ++i)
        peak = std::max (peak, strength[i]);
    EXPECT_GT (peak, 0.35f);
}
