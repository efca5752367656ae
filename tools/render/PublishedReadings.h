#pragma once

#include <cstdint>
#include <optional>

class MasteringChainProcessor;
struct RenderSummary;

// Follows what the processor publishes for its meters while a file renders: the largest gain
// reductions, true peak and momentary / short-term loudness over all blocks, and the program
// loudness read-out at the end of the file. Read on the thread that calls processBlock, after
// each call.
class PublishedReadings
{
public:
    // After every processBlock call.
    void observeBlock (const MasteringChainProcessor&);
    // After the last block: the end-of-file read-outs, then every figure into the summary.
    void finish (const MasteringChainProcessor&, RenderSummary&) const;

    // The readings' floor: the processor publishes -100 dB for "nothing measured yet" (and for
    // silence, which has no level to report).
    static constexpr double floorDb = -100.0;
    // Short-term loudness at or below the absolute gate does not enter the loudness range.
    static constexpr double absoluteGateLufs = -70.0;

private:
    int64_t blocks = 0;
    double compGrMaxDb = 0.0;     // positive dB
    double limiterGrMaxDb = 0.0;  // positive dB
    double truePeakMaxDb = floorDb;
    double momentaryMaxLufs = floorDb;
    double shortTermMaxLufs = floorDb;
};
