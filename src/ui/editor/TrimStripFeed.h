#pragma once

// The feed of the four units' input trim strips, run by the display refresh on the message thread and
// by the gauge pre-pass on the gauge thread, each with its own copies of the levels and lamp counts.

#include "processor/MasteringChainProcessor.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <atomic>

namespace trimstripfeed
{
// A level blended toward silence by the master-power fade.
inline float blendToSilence (float value, float fade) noexcept
{
    return value + (-100.0f - value) * fade;
}

// Takes the input peaks the units published since the last pass into `levels` (left 0-3, right 4-7;
// -100 while `stalled` says the audio stopped, so the strips fall), shows them on the strips through the
// power fade, and lights each clip lamp for `clipLampPasses` passes after the unit's last clipped block.
inline void feedTrimStrips (MasteringChainProcessor::UnitInputMeters& unitMeters,
                            const std::array<InputTrimStrip*, 4>& strips, std::array<float, 8>& levels,
                            std::array<juce::int32, 4>& clipCountdowns, const std::atomic<bool>& stalled,
                            float fade, juce::int32 clipLampPasses)
{
    for (size_t u = 0; u < 4; ++u)
    {
        const float left = unitMeters.unitInPeakLeftDb[u].exchange (-1000.0f);
        const float right = unitMeters.unitInPeakRightDb[u].exchange (-1000.0f);
        if (left > -999.0f)
            levels[u] = left;
        if (right > -999.0f)
            levels[u + 4] = right;
        if (stalled.load (std::memory_order_relaxed))
            levels[u] = levels[u + 4] = -100.0f; // audio stopped: the strips fall
        strips[u]->updatePeakHold (blendToSilence (levels[u], fade), blendToSilence (levels[u + 4], fade));
    }

    for (size_t u = 0; u < 4; ++u)
    {
        if (unitMeters.unitClip[u].exchange (false))
            clipCountdowns[u] = clipLampPasses;
        else if (clipCountdowns[u] > 0)
            --clipCountdowns[u];
    }
    for (size_t u = 0; u < 4; ++u)
        strips[u]->setClipLamp (clipCountdowns[u] > 0);
}
} // namespace trimstripfeed
