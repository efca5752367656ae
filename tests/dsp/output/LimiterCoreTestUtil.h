#pragma once

#include "dsp/output/LimiterCore.h"

#include <cmath>
#include <functional>
#include <vector>

namespace limtest
{
constexpr double twoPi = 6.283185307179586;

inline juce::dsp::ProcessSpec spec (double rate, int block = 512, int channels = 2)
{
    return { rate, (juce::uint32) block, (juce::uint32) channels };
}

// Runs 'in' (one vector per channel) through the core in blocks of 'block' samples and returns the output.
inline std::vector<std::vector<float>> run (LimiterCore& core, const std::vector<std::vector<float>>& in, int block,
                                            const std::function<void (int blockIndex)>& beforeBlock = {})
{
    const int channels = (int) in.size();
    const int n = (int) in[0].size();
    std::vector<std::vector<float>> out (in);
    juce::AudioBuffer<float> buf (channels, block);
    int bi = 0;
    for (int start = 0; start < n; start += block, ++bi)
    {
        const int len = std::min (block, n - start);
        buf.setSize (channels, len, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buf.copyFrom (ch, 0, in[ch].data() + start, len);
        if (beforeBlock)
            beforeBlock (bi);
        core.process (buf);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buf.getReadPointer (ch), buf.getReadPointer (ch) + len, out[ch].begin() + start);
    }
    return out;
}

inline std::vector<float> sine (int n, double freq, double rate, double amp, double phase = 0.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amp * std::sin (twoPi * freq * i / rate + phase));
    return v;
}

inline float peakAbs (const std::vector<float>& v, int from = 0)
{
    float p = 0.0f;
    for (size_t i = (size_t) from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace limtest
