#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The EQ unit's engine. The processor owns one as a value member; the fields below are the ones the
// processor's parameter hook writes directly (mid/side mask and band weights).
class EqEngine
{
public:
    static constexpr int numBands = 5;

    EqEngine() = default;
    EqEngine (const EqEngine&) = delete;
    EqEngine& operator= (const EqEngine&) = delete;

    // Bit n set: band n works on mid/side instead of left/right. Written with atomic OR / AND.
    std::atomic<uint32_t> bandMsMask { 0 };

    // Weight of each band in -1 .. 1 (the band's weight percentage / 100).
    std::array<std::atomic<float>, numBands> bandWeight {};

    // The coding (true = mid/side) the engine has applied to each band; written when it redesigns.
    std::array<std::atomic<bool>, numBands> bandMsApplied {};

    // Raised when a band's coding or weight changed; the engine redesigns at its next block and clears them.
    std::atomic<bool> bandRedesignPending { false };
    std::atomic<bool> bandUpdatePending { false };
};
