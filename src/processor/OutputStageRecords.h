#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The energy change of one unit in 25 ms windows: energy after the unit against energy before it,
// over the newest 100 ms, less the unit's own gain (or, with longTermReference, less the record's
// own long-term ratio). Fed once per block through MasteringChainProcessor::pushLimiterEnergyRatio.
struct EnergyRatioMeter
{
    static constexpr int ringSize = 120;

    std::atomic<float> publishedDb { 0.0f };
    std::array<double, ringSize> preRing {};
    std::array<double, ringSize> postRing {};
    double preSum = 0.0;
    double postSum = 0.0;
    int32_t sumCount = 0;
    int32_t windowLength = 64;
    int32_t windowWriteIndex = 0;
    int32_t filledWindows = 0;
    bool longTermReference = false;

    // Clears the record for a new rate: window of max(64, int(0.025 sr)) samples, nothing collected.
    void prepare (double sampleRate, bool useLongTermReference) noexcept;
};

// Index of an energy-ratio record in the processor's array.
enum EnergyRatioInstance : int
{
    EnergyRatioComp = 0,
    EnergyRatioSat = 1,
    EnergyRatioDeBand1 = 2,
    EnergyRatioDeBand2 = 3,
    EnergyRatioLimiter = 4
};
