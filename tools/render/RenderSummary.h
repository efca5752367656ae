#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What one render reports. Add figures here; the text and JSON forms print every field.
struct RenderSummary
{
    std::string inputPath;
    std::string outputPath;
    double sampleRate = 0.0;
    int inputChannels = 0;
    int blockSize = 0;              // the prepared maximum block size
    std::optional<int64_t> varyBlocksSeed;
    bool offline = false;
    bool latencyTrimmed = false;
    int latencySamples = 0;         // reported after prepareToPlay
    int latencySamplesAtEnd = 0;    // reported after the last block
    int64_t blocks = 0;             // processBlock calls
    int64_t frames = 0;             // frames written
    int64_t framesProcessed = 0;    // frames given to processBlock (frames + trimmed latency)
    double cpuSeconds = 0.0;        // process CPU time of the block processing (processBlock and the
                                    // meter read-outs after each block)

    // What the processor published for its meters (empty = not measurable, e.g. nothing rendered,
    // the file too short for the measurement, or silence). Reductions are positive dB.
    std::optional<double> outIntegratedLufs;   // program loudness at the end of the file
    std::optional<double> outLraLu;            // loudness range at the end of the file
    std::optional<double> outMaxMomentaryLufs; // largest momentary loudness published
    std::optional<double> outMaxShortTermLufs; // largest short-term loudness published
    std::optional<double> outTruePeakDbtp;     // largest true peak published
    std::optional<double> compGrMaxDb;         // compressor's largest gain reduction
    std::optional<double> limiterGrMaxDb;      // running limiter's largest gain reduction

    double audioSeconds() const { return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0; }
    // Audio seconds per CPU second; empty when the CPU time is too small to measure.
    std::optional<double> realtimeFactor() const;

    std::string toText() const;
    std::string toJson() const; // one line
};
