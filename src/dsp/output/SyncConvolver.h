#pragma once

#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Uniformly partitioned overlap-save FFT convolution of one or more channels with one 2048-tap kernel:
// partitions of 128 samples, a 256-point real transform, a frequency-domain delay line of past input spectra
// and one multiply-accumulate per kernel partition. Exactly 128 samples of latency. A kernel can be replaced
// between blocks; the input history is kept, so the new kernel takes over at the next partition boundary.
class SyncConvolver
{
public:
    static constexpr int kernelLength = 2048;

    SyncConvolver() = default;
    SyncConvolver (const SyncConvolver&) = delete;
    SyncConvolver& operator= (const SyncConvolver&) = delete;

    // Sizes everything for the channel count (at least 1) and drops any kernel: the output is silence until
    // loadKernel.
    void prepare (int numChannels);

    // Replaces the kernel (kernelLength taps). Needs prepare first; allocates nothing.
    void loadKernel (const float* kernel);

    // Builds the spectra of a replacement kernel on a thread other than the audio thread and leaves them
    // staged; the block process takes them over at its next partition boundary, cross-fading over that
    // partition from the output of the kernel in force to the output of the new one (both from the same
    // input history). Returns false, doing nothing, while an earlier staged kernel has not been taken over
    // yet, or before prepare. Allocates nothing. One staging thread at a time.
    bool stageKernel (const float* kernel);

    // A staged kernel waits for the next partition boundary.
    bool kernelStaged() const noexcept { return stagedKernel.load (std::memory_order_acquire) != 0; }

    // Convolves the collected input partition of every channel and fills outputBlocks (with computeOutput
    // false it only records the partition's input window, whose spectrum is taken once output is computed
    // again, and marks the output as not computed).
    void processBlock (bool computeOutput = true);

    // Replaces the first numChannels channels of the block by their convolution, delayed by 128 samples.
    // With wanted false the input history is still recorded (each partition's window waits in its slot of the
    // delay line, transformed only when output is wanted again) but no output is computed and the channels
    // are filled with zeros; when output is wanted again, the waiting windows are transformed and the
    // partition in flight is computed first, so the output is the same as if it had been computed all along.
    void processInPlace (float* const* channels, int numSamples, bool wanted = true);

    // Clears the signal history and keeps the kernel.
    void reset();

    int getLatencySamples() const noexcept { return partitionSize; }

    int32_t partitionSize = 128;
    int32_t fftSize = 256;
    int32_t fftOrder = 8;
    int32_t numChannels = 1;
    int32_t numPartitions = 0;
    int32_t fillPosition = 0;
    int32_t fdlIndex = 0;

    std::unique_ptr<RealFft> fft;
    std::vector<std::vector<float>> inputWindows; // per channel: the last two input partitions, older first
    std::vector<std::vector<float>> inputBlocks;  // per channel: the partition being collected
    std::vector<std::vector<float>> outputBlocks; // per channel: the partition being played out
    std::vector<float> kernelSpectra;             // numPartitions spectra of spectrumSize floats, one after another
    std::vector<std::vector<float>> fdl;          // per channel: numPartitions input spectra, a ring
    std::vector<uint8_t> slotIsWindow;            // per ring slot: it still holds the input window, not its spectrum
    int32_t windowSlots = 0;                      // how many slots do
    std::vector<float> ifftBuffer;
    std::vector<float> accumulator;
    bool outputPending = false; // outputBlocks does not hold the partition in flight yet
    std::vector<std::vector<float>> fadeBlocks; // per channel: the new kernel's output of a cross-faded partition
    uint32_t stagedSwaps = 0;                   // staged kernels taken over so far (audio thread)

private:
    // Fills outputBlocks from the newest recorded spectrum and the kernel in force; takes over a staged
    // kernel, cross-fading over the partition.
    void computeOutputBlocks();

    // Convolves the newest recorded spectrum of every channel with the given kernel spectra into blocks.
    void convolveInto (const float* spectra, std::vector<std::vector<float>>& blocks) noexcept;

    // Swaps a staged kernel in (no output of the partition in flight is heard yet).
    void takeStagedKernel() noexcept;

    // Turns the windows still waiting in the delay line into their spectra.
    void transformWaitingWindows() noexcept;

    // Forward transform of one slot's window, in place, kept as split real and imaginary runs.
    void transformSlot (float* slot) const noexcept;
    void clearWaitingWindows() noexcept;
    // The kernel's partitions transformed into spareSpectra (the first `partitions` spectra).
    void transformIntoSpare (const float* kernel, int partitions) noexcept;

    static constexpr int spectrumSize = 512;

    static void splitSpectrum (float* spectrum, int bins) noexcept;
    int partitionsFor() const noexcept { return std::max (1, (partitionSize + kernelLength - 1) / partitionSize); }

    std::vector<float> spareSpectra; // where loadKernel and stageKernel build the next kernel before swapping it in
    // 1 while spareSpectra holds a staged kernel: set (release) by the staging thread, which writes
    // spareSpectra only while it is 0; cleared (release) by the audio thread after the swap.
    std::atomic<int> stagedKernel { 0 };
};
