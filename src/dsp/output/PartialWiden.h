#pragma once

#include "dsp/eq/PartialAnalyzer.h"

#include <atomic>
#include <cstdint>
#include <vector>

// One widened partial as listed for the stereo image view.
struct PartialWidenEntry
{
    float frequencyHz = 0.0f;
    float amplitude = 0.0f; // the analyser's amplitude
    float polarity = 1.0f;  // +1 or -1
};

struct PartialWidenList
{
    static constexpr int capacity = 40;
    static constexpr int maxFilled = 20;

    int32_t count = 0;
    PartialWidenEntry entries[capacity] {};
};

// One oscillator of the widener.
struct PartialWidenSlot
{
    int32_t key = -1; // analyser index + 4 * partial id (wrapping); -1 when never used
    double phase = 0.0;
    float freqSmooth = 0.0f;
    float ampSmooth = 0.0f;
    float freqTarget = 0.0f;
    float ampTarget = 0.0f;
    float fade = 0.0f;
    float polarity = 1.0f;
    bool active = false;
    bool seen = false;
};

// PARTIAL WIDER: tracks the partials of the mono sum, resynthesises those inside the wing band with a
// polarity of +1 or -1 each and adds the sum as side signal (left += s, right -= s). Runs on the audio thread;
// the list of widened partials is published under a sequence counter for the stereo image view.
class PartialWiden
{
public:
    static constexpr int numSlots = 64;
    static constexpr int numAnalysers = 3;
    static constexpr int partialsPerAnalyser = 40;
    static constexpr float splitHz = 800.0f;
    static constexpr int synthRun = 256; // samples per oscillator pass

    PartialWiden() = default;
    PartialWiden (const PartialWiden&) = delete;
    PartialWiden& operator= (const PartialWiden&) = delete;

    void prepare (double sampleRate, int maxBlockSize);

    // Clears the analyser streams and the slots and sets the engagement to 0; the published list is kept.
    void reset();

    // Analyses the mono sum and adds the widening to the block in place.
    void process (float* left, float* right, int numSamples);

    // Reads the published list by the sequence protocol (up to `attempts` tries). On failure the output's
    // count is 0 and false is returned. Never blocks the writer.
    bool readDisplayPartials (PartialWidenList& out, int attempts = 4) const noexcept;

    // The frame handler of analyser `index` (installed as its frame callback by prepare).
    void handleFrame (int index, const PartialAnalyzer::Frame& frame);

    PartialWidenList listLow;
    PartialWidenList listHigh;
    float fundamentalHz = 0.0f;
    float fundamentalPolarity = 1.0f;
    double sampleRate = 96000.0;
    double radiansPerSampleHz = 0.0;
    float fadeStep = 0.0f;
    float smoothCoef = 0.0f;
    float engageCoef = 0.0f;
    int32_t mode = 0;
    int32_t analyserIndex = 0;
    float depth = 0.5f;
    float engagement = 0.0f;
    float bandLoHz = 0.0f;
    float bandHiHz = 1e9f;
    PartialAnalyzer analysers[numAnalysers];
    // The analysers fed by the last pass. One that was not fed holds audio from before its pause: it
    // starts again from silence when the mode gives it audio again.
    bool analyserFed[numAnalysers] {};
    PartialWidenSlot slots[numSlots];
    std::vector<float> monoScratch;
    std::atomic<int32_t> displaySeq { 0 };
    int32_t displayCount = 0;
    PartialWidenEntry displayPartials[PartialWidenList::capacity] {};

    // Slot key of a partial: analyser index + 4 * id in wrapping 32-bit arithmetic (ids keep growing in long
    // sessions; the key only needs to be equal for equal inputs).
    static int32_t slotKey (int analyser, int32_t id) noexcept
    {
        return (int32_t) ((uint32_t) analyser + 4u * (uint32_t) id);
    }

    static int analyserOfKey (int32_t key) noexcept { return (int) ((uint32_t) key & 3u); }

private:
    void clearAnalyser (PartialAnalyzer& a) noexcept;
    float polarityOf (const PartialTrack& p) const noexcept;
    void publish() noexcept;
};
