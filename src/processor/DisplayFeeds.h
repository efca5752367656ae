#pragma once

// Records through which the audio thread hands audio to the spectrum analyser and the stereo image view.
// Only the audio thread writes them; the display workers only copy.

#include <atomic>
#include <cstdint>
#include <vector>

// A mono ring of the most recent samples with the last eight frames published from it. The newest
// frame is frames[(frameCount - 1) & 7]; a frame is complete before frameCount announces it, and a
// slot is overwritten only after seven newer frames, so a reader that copies a frame and then finds
// frameCount moved on by at most 7 holds an intact frame.
struct AnalyserRing
{
    static constexpr int ringLength = 16384;
    static constexpr int frameSlots = 8;

    std::vector<float> samples = std::vector<float> ((size_t) ringLength, 0.0f);
    int writeIndex = 0;
    int hopCounter = 0;
    std::vector<float> frames = std::vector<float> ((size_t) ringLength * frameSlots, 0.0f);
    std::atomic<int> frameCount { 0 };

    // Samples at or above this magnitude make a frame loud; a frame of quieter samples only shows the
    // display's floor. loudFrames counts the loud frames published (it moves before frameCount), so a
    // reader that finds it unchanged since its last look knows every frame announced since was quiet.
    static constexpr float quietPeak = 2.0e-7f;
    int quietRun = 0; // writer only: samples since the last loud one
    std::atomic<uint32_t> loudFrames { 0 };

    // Frame slot k (0..7), oldest sample first.
    const float* frame (int slot) const noexcept { return frames.data() + (size_t) (slot & (frameSlots - 1)) * ringLength; }
};

// Two channels of the most recent samples, published as a copy under a sequence counter that is odd
// while a publication is being written.
struct StereoSnapshot
{
    static constexpr int length = 8192;

    std::vector<float> ringL = std::vector<float> ((size_t) length, 0.0f);
    std::vector<float> ringR = std::vector<float> ((size_t) length, 0.0f);
    std::vector<float> left = std::vector<float> ((size_t) length, 0.0f);
    std::vector<float> right = std::vector<float> ((size_t) length, 0.0f);
    std::atomic<int32_t> sequence { 0 };
    int ringWritePos = 0;
    int sampleCounter = 0;

    // Reader side: copies the published pair (length samples each, oldest first) and returns true
    // when no publication overlapped the copy.
    bool copyPublished (float* destLeft, float* destRight) const noexcept;
};
