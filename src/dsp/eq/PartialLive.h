#pragma once

#include "dsp/eq/PartialAnalyzer.h"
#include "dsp/eq/TransientDetector.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// One gain node of a PartialLive, written by the owner between blocks.
struct PartialNode
{
    bool enabled = false;
    float frequency = 1000.0f; // Hz
    float amount = 0.0f;       // linear gain offset: -1 removes a partial, 0 leaves it, positive raises it
    float width = 2.0f;        // half-width of the node's reach in semitones
    bool harmonicLink = false; // also act on harmonics 2 to 8 of the node's main partial
};

// One published partial.
struct PartialListEntry
{
    float frequency = 0.0f; // Hz
    float level = 0.0f;     // linear amplitude of the partial
    float gain = 0.0f;      // gain offset applied to the partial at this frame, -1..1.5
};

// One channel's published partials. The published copies inside PartialLive are written under a sequence
// counter, their fields stored and loaded as atomics (std::atomic_ref, release stores and acquire loads) so that
// a reader on another thread is well defined. A reader's own copy is plain data.
struct PartialList
{
    static constexpr int capacity = 64;

    int32_t count = 0;
    PartialListEntry entries[capacity] {};
};

static_assert (sizeof (PartialList) == 4 + 64 * 12, "PartialList is 772 bytes");

// A candidate of the node mapping.
struct PartialNodeCandidate
{
    int32_t partialIndex = 0;
    float amplitude = 0.0f;
    float weight = 0.0f;
    float score = 0.0f;
};

// Per-channel state of a PartialLive.
struct PartialLiveChannel
{
    PartialAnalyzer analyzer;
    TransientDetector transient;
    std::vector<PartialTrack> previousPartials;
    std::vector<float> previousGains;
    std::vector<float> gains;
    std::vector<PartialNodeCandidate> nodeScratch;
    int64_t previousFrameTime = -1;
    bool hasPreviousFrame = false;
    std::vector<float> synthRing;
    std::vector<float> inputRing;
    int64_t writePosition = 0;
    int64_t holdUntil = 0;

    std::vector<uint8_t> continued; // scratch: partials of the frame that continue a previous one

    // One term of a segment's resynthesis: factor(k) * cos (theta + omega k + alpha k^2 + beta k^3), k = 1..T,
    // with factor a fade out (kind 0: a0 (1 - k/T)), a fade in (kind 1: a0 k/T) or the product of the
    // interpolated amplitude and gain (kind 2).
    struct SynthTerm
    {
        double theta, omega, alpha, beta, delta;
        double a0, a1, g0, g1;
        int kind;
    };
    std::vector<SynthTerm> synthTerms; // scratch of one segment, capacity reserved in prepare
};

// Applies a gain to individual partials of a two-channel signal: tracks the partials of each channel,
// turns the owner's gain nodes into one gain offset per partial, resynthesises the gain-weighted partials
// between consecutive analysis frames and adds that sum to the input delayed by 3N/4. After every frame the
// channel's partials are published as a PartialList under a sequence counter.
//
// process() of channel 0 and channel 1 may run at the same time on two threads; each touches only its own
// channel state, list and counter.
class PartialLive
{
public:
    static constexpr int numNodes = 20;
    static constexpr int chunkSize = 256;
    static constexpr int startRampLength = 384;
    // The output's first startRampLength samples after a reset fade in. Off, the output is the delayed
    // input (and what the nodes add) from the first sample.
    bool startRamp = true;

    PartialLive();
    PartialLive (const PartialLive&) = delete;
    PartialLive& operator= (const PartialLive&) = delete;

    // Configures both channels for the rate, analysis size N and maximum block size, then resets.
    void prepare (double sampleRate, int frameSize, int maxBlockSize);

    // Clears the stream state of both channels and publishes two empty lists. Nodes, weights and
    // perNodeCap are kept.
    void reset();

    // Processes one channel (0 or 1) in place; does nothing for other channels or before prepare.
    void process (int channel, float* samples, int numSamples);

    // N/2 + N/4 samples.
    int getLatencySamples() const noexcept { return frameSize / 2 + frameSize / 4; }

    // Reads one channel's published list by the sequence protocol: up to `attempts` tries, each valid when the
    // counter was even before the copy and unchanged after it. Never blocks the writer. On failure the
    // output's count is 0 and false is returned.
    bool readPartialList (int channel, PartialList& out, int attempts = 4) const noexcept;

    // Turns the nodes into one gain offset per partial (index-aligned with `partials`, each in -1..1.5).
    // `weights` is the channel's row of node weights, or null for a factor of 1.
    static void mapNodesToPartials (const PartialNode* nodes, int perNodeCap,
                                    const std::vector<PartialTrack>& partials, std::vector<float>& gains,
                                    const float* weights, std::vector<PartialNodeCandidate>& scratch);

    double sampleRate = 44100.0;
    int32_t frameSize = 2048;
    int32_t ringSize = 0;
    int32_t ringMask = 0;
    int32_t prepared = 0;

    std::atomic<int32_t> listSequence[2] { 0, 0 };
    PartialList partialList[2] {};

    std::array<PartialNode, numNodes> nodes {};
    int32_t perNodeCap = 8;
    float channelWeights[2][numNodes];

    PartialLiveChannel channels[2];

private:
    void processBlock (int channel, float* samples, int numSamples);
    void handleFrame (int channel, const PartialAnalyzer::Frame& frame);
    void synthesiseSegment (PartialLiveChannel& ch, const std::vector<PartialTrack>& partials, int64_t frameTime);
    void renderTerms (PartialLiveChannel& ch, int64_t base, int T) noexcept;
    void publish (int channel, const std::vector<PartialTrack>& partials, const std::vector<float>& gains) noexcept;

    int maxBlockSize = 0;
};
