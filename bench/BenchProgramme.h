#pragma once

// The benchmarks' stereo programme: pink-ish noise over a 55 Hz sine, about -14 dBFS RMS, from a
// fixed seed, so that every run processes the same samples.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

inline juce::AudioBuffer<float> makeBenchProgramme (double rate, int seconds)
{
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (1234u);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        float b0 = 0, b1 = 0, b2 = 0;
        auto* out = b.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
        {
            const float w = noise (rng);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            const float pink = (b0 + b1 + b2 + w * 0.1848f) * 0.05f;
            const float sine = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate);
            out[i] = pink + sine;
        }
    }
    return b;
}
