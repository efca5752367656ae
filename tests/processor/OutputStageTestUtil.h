#pragma once

#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/BlockRender.h"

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
    return kestal::test::renderInBlocks (p, in, block, [&] {
        if (truePeakPerBlock != nullptr)
            truePeakPerBlock->push_back (p.publishedTruePeakDb.load());
    });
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
