#pragma once

#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace outtest
{
using proctest::setParam;
using proctest::prepare;

// Every unit and the DC cut off, so the output equals the input apart from what the output stage adds.
inline void powerOffUnits (MasteringChainProcessor& p)
{
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power", "dc_cut" })
        setParam (p, id, 0.0f);
}

// Runs a stereo signal through the processor block by block; returns the output.
inline std::vector<std::vector<float>> render (MasteringChainProcessor& p, const std::vector<std::vector<float>>& in, int block,
                                               std::vector<float>* truePeakPerBlock = nullptr)
{
    const int channels = (int) in.size();
    const int total = (int) in[0].size();
    std::vector<std::vector<float>> out (in.size(), std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, in[(size_t) ch].data() + start, n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + start);
        if (truePeakPerBlock != nullptr)
            truePeakPerBlock->push_back (p.publishedTruePeakDb.load());
    }
    return out;
}

inline std::vector<std::vector<float>> sine (int channels, int samples, double freq, double rate, double amplitude, double phase = 0.0)
{
    std::vector<std::vector<float>> s ((size_t) channels, std::vector<float> ((size_t) samples));
    for (int i = 0; i < samples; ++i)
    {
        const float v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate + phase));
        for (auto& ch : s)
            ch[(size_t) i] = v;
    }
    return s;
}
} // namespace outtest
