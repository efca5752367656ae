// Analyser rings and stereo snapshots for the analyser and the image view. The audio thread writes
// them without waiting for anyone; the display workers only copy.
#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr int ringMask = AnalyserRing::ringLength - 1;
constexpr int snapshotMask = StereoSnapshot::length - 1;

// Stores length samples with release order, in ascending order. Atomic stores are never merged
// into vector stores, so the loop is unrolled by hand to keep its own overhead small.
inline void publishSamples (const float* src, int length, float* dest) noexcept
{
    constexpr auto order = std::memory_order_release;
    int j = 0;
    for (; j + 8 <= length; j += 8)
    {
        const float* s = src + j;
        float* d = dest + j;
        std::atomic_ref<float> (d[0]).store (s[0], order);
        std::atomic_ref<float> (d[1]).store (s[1], order);
        std::atomic_ref<float> (d[2]).store (s[2], order);
        std::atomic_ref<float> (d[3]).store (s[3], order);
        std::atomic_ref<float> (d[4]).store (s[4], order);
        std::atomic_ref<float> (d[5]).store (s[5], order);
        std::atomic_ref<float> (d[6]).store (s[6], order);
        std::atomic_ref<float> (d[7]).store (s[7], order);
    }
    for (; j < length; ++j)
        std::atomic_ref<float> (dest[j]).store (src[j], order);
}

// Writes count samples into the ring, publishing a frame every hop samples. fill (dest, offset, run)
// produces samples offset .. offset + run - 1 of the feed into dest.
template <typename Fill>
void feedRing (AnalyserRing& ring, int count, int hop, Fill&& fill)
{
    float* samples = ring.samples.data();
    for (int done = 0; done < count;)
    {
        const int untilFrame = juce::jmax (1, hop - ring.hopCounter);
        const int run = juce::jmin (count - done, untilFrame, AnalyserRing::ringLength - ring.writeIndex);
        fill (samples + ring.writeIndex, done, run);
        // The quiet run continues through a quiet run of samples, else restarts after its last loud one.
        int quietTail = 0;
        while (quietTail < run && std::abs (samples[ring.writeIndex + run - 1 - quietTail]) < AnalyserRing::quietPeak)
            ++quietTail;
        ring.quietRun = quietTail == run ? std::min (ring.quietRun + run, AnalyserRing::ringLength) : quietTail;
        ring.writeIndex = (ring.writeIndex + run) & ringMask;
        ring.hopCounter += run;
        done += run;

        if (ring.hopCounter >= hop)
        {
            ring.hopCounter = 0;
            // The counter counts in unsigned arithmetic: it wraps instead of overflowing.
            const auto published = (uint32_t) ring.frameCount.load (std::memory_order_relaxed);
            float* frame = ring.frames.data() + (size_t) (published & (AnalyserRing::frameSlots - 1)) * AnalyserRing::ringLength;
            // Readers copy a slot while this thread may be rewriting it: each sample is stored with
            // release order, so a reader whose copy saw a new sample then finds the counter that
            // announced the reuse of the slot, and drops its copy.
            const int older = AnalyserRing::ringLength - ring.writeIndex;
            publishSamples (samples + ring.writeIndex, older, frame);
            publishSamples (samples, ring.writeIndex, frame + older);
            if (ring.quietRun < AnalyserRing::ringLength)
                ring.loudFrames.store (ring.loudFrames.load (std::memory_order_relaxed) + 1u, std::memory_order_release);
            ring.frameCount.store ((int) (published + 1u), std::memory_order_release);
        }
    }
}

// Appends n samples to the snapshot's rings; fill (destL, destR, offset, run) produces them. Once
// period samples have gathered, the rings are published oldest first (unless publish is false).
template <typename Fill>
void writeSnapshot (StereoSnapshot& s, int n, int period, bool publish, Fill&& fill)
{
    for (int done = 0; done < n;)
    {
        const int run = juce::jmin (n - done, StereoSnapshot::length - s.ringWritePos);
        fill (s.ringL.data() + s.ringWritePos, s.ringR.data() + s.ringWritePos, done, run);
        s.ringWritePos = (s.ringWritePos + run) & snapshotMask;
        done += run;
    }
    s.sampleCounter = (int) juce::jmin<int64_t> ((int64_t) s.sampleCounter + n, std::numeric_limits<int>::max());

    if (s.sampleCounter < period)
        return;
    s.sampleCounter = 0;
    if (! publish)
        return;

    // The published pair is written with release stores between the two counter increments, so a
    // reader whose acquire loads see any newer sample also sees the first increment and drops its copy.
    // Left and right are stored in two passes each (the older part of the ring, then the newer);
    // the reader's check covers the whole pair whatever the order of the stores between the increments.
    const int pos = s.ringWritePos;
    const int older = StereoSnapshot::length - pos;
    s.sequence.fetch_add (1);
    publishSamples (s.ringL.data() + pos, older, s.left.data());
    publishSamples (s.ringL.data(), pos, s.left.data() + older);
    publishSamples (s.ringR.data() + pos, older, s.right.data());
    publishSamples (s.ringR.data(), pos, s.right.data() + older);
    s.sequence.fetch_add (1);
}
} // namespace

bool StereoSnapshot::copyPublished (float* destLeft, float* destRight) const noexcept
{
    const int32_t before = sequence.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    for (size_t i = 0; i < (size_t) length; ++i)
    {
        destLeft[i] = std::atomic_ref<const float> (left[i]).load (std::memory_order_acquire);
        destRight[i] = std::atomic_ref<const float> (right[i]).load (std::memory_order_acquire);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    return sequence.load (std::memory_order_relaxed) == before;
}

int MasteringChainProcessor::analyserHop (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return 1024;
    return (int) juce::jlimit (256L, 2048L, std::lround (sampleRate / 100.0));
}

int MasteringChainProcessor::snapshotPeriod (double sampleRate) noexcept
{
    if (sampleRate <= 50000.0)
        return 1024;
    return sampleRate <= 100000.0 ? 2048 : 4096;
}

void MasteringChainProcessor::prepareFeeds (double sampleRate, int blockSize)
{
    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) juce::jmax (1, blockSize), 1 };
    for (auto& line : snapshotDelay)
        line.prepare (mono);
}

void MasteringChainProcessor::feedAnalyserRing (const juce::AudioBuffer<float>& buffer, int which)
{
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    auto& ring = which == 1 ? preChainRing : postChainRing;
    const int channels = buffer.getNumChannels();
    const bool silent = masterOff || channels <= 0;
    const auto divisor = (float) juce::jmax (1, channels);

    feedRing (ring, n, analyserHop (getSampleRate()), [&] (float* dest, int offset, int run)
    {
        if (silent)
        {
            std::fill_n (dest, run, 0.0f);
            return;
        }
        std::copy_n (buffer.getReadPointer (0, offset), run, dest);
        for (int ch = 1; ch < channels; ++ch)
        {
            const float* src = buffer.getReadPointer (ch, offset);
            for (int j = 0; j < run; ++j)
                dest[j] += src[j];
        }
        if (channels > 1)
            for (int j = 0; j < run; ++j)
                dest[j] /= divisor;
    });
}

void MasteringChainProcessor::feedPreChainAnalyser (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const auto& in = inputLevelRing;
    constexpr int capacity = InputLevelRing::length;
    if (n <= 0 || (int) in.left.size() != capacity || (int) in.right.size() != capacity)
        return;

    // The input ring already holds this block. Read it back delayed by the reported latency so that the
    // pre-chain picture lines up with the output. A block at least as long as the ring only has its
    // newest samples there, and of those the newest capacity - 1 are fed undelayed.
    const int fed = juce::jmin (n, capacity - 1);
    const int delay = juce::jlimit (0, juce::jmax (0, capacity - n - 1), reportedLatency.load (std::memory_order_relaxed));
    const int start = (int) ((((int64_t) in.writeIndex - fed - delay) % capacity + capacity) % capacity);

    feedRing (preChainRing, fed, analyserHop (getSampleRate()), [&] (float* dest, int offset, int run)
    {
        if (masterOff)
        {
            std::fill_n (dest, run, 0.0f);
            return;
        }
        int pos = (start + offset) % capacity;
        for (int done = 0; done < run;)
        {
            const int piece = juce::jmin (run - done, capacity - pos);
            const float* l = in.left.data() + pos;
            const float* r = in.right.data() + pos;
            float* d = dest + done;
            for (int j = 0; j < piece; ++j)
                d[j] = (l[j] + r[j]) / 2.0f;
            done += piece;
            pos = 0;
        }
    });
}

void MasteringChainProcessor::takeSnapshotBeforeWide (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0 || ! preparedSpec.prepared)
        return;

    // Lines up with WIDE's output, whether or not WIDE runs.
    const auto delay = (float) juce::jmin (wide.firLatency(), snapshotMaxDelay);
    for (auto& line : snapshotDelay)
        line.setDelay (delay);

    const float* srcL = buffer.getReadPointer (0);
    const float* srcR = buffer.getReadPointer (channels >= 2 ? 1 : 0);
    writeSnapshot (snapshotBeforeWide, n, snapshotPeriod (getSampleRate()), ! masterOff,
                   [&] (float* l, float* r, int offset, int run)
                   {
                       snapshotDelay[0].processChannel (0, srcL + offset, l, run);
                       snapshotDelay[1].processChannel (0, srcR + offset, r, run);
                   });
}

void MasteringChainProcessor::takeSnapshotAfterWide (juce::AudioBuffer<float>& buffer)
{
    // While a WIDE band is auditioned the block carries the band; the picture shows WIDE's processed
    // output, which the engine keeps aside. Only a block that WIDE processed has it.
    const auto& w = wide;
    const bool auditionActive = w.auditionOn && (w.auditionBand1 || w.auditionBand2);
    const bool wideProcessed = wideRunOn > 0 && ! w.idle && buffer.getNumChannels() >= 2;
    const auto& source = auditionActive && wideProcessed && w.auditionBuffer.getNumChannels() >= 2 ? w.auditionBuffer : buffer;

    const int n = source.getNumSamples();
    const int channels = source.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    const float* srcL = source.getReadPointer (0);
    const float* srcR = source.getReadPointer (channels >= 2 ? 1 : 0);
    writeSnapshot (snapshotAfterWide, n, snapshotPeriod (getSampleRate()), ! masterOff,
                   [&] (float* l, float* r, int offset, int run)
                   {
                       std::copy_n (srcL + offset, run, l);
                       std::copy_n (srcR + offset, run, r);
                   });
}

void MasteringChainProcessor::feedPostChainAnalyser (juce::AudioBuffer<float>& buffer)
{
    feedAnalyserRing (buffer, 0);
}
