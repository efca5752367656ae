#pragma once

#include "dsp/output/LimiterCore.h"

#include <juce_dsp/juce_dsp.h>

// The SMOOTH limiter: cuts resonant partials before its own limiter core.
class PartialLimiter
{
public:
    static constexpr int analysisSize = 2048;

    PartialLimiter() = default;
    PartialLimiter (const PartialLimiter&) = delete;
    PartialLimiter& operator= (const PartialLimiter&) = delete;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);
    void reset();

    // N/2 + N/4 of the analysis plus the inner core's latency.
    int getLatencySamples() const noexcept;

    float rate = 48000.0f;
    int N = analysisSize;
    bool modeZero = false;
    LimiterCore core;
};
