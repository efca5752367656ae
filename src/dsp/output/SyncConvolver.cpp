#include "dsp/output/SyncConvolver.h"

#include <algorithm>
#include <cstring>

// Interleaved (re, im) pairs of the first 'bins' bins -> all real parts, then all imaginary parts
// from the middle of the spectrum buffer on.
void SyncConvolver::splitSpectrum (float* spectrum, int bins) noexcept
{
    float re[spectrumSize / 2], im[spectrumSize / 2];
    for (int k = 0; k < bins; ++k)
    {
        re[k] = spectrum[2 * k];
        im[k] = spectrum[2 * k + 1];
    }
    std::fill (spectrum, spectrum + spectrumSize, 0.0f);
    std::copy (re, re + bins, spectrum);
    std::copy (im, im + bins, spectrum + spectrumSize / 2);
}

void SyncConvolver::prepare (int channelCount)
{
    partitionSize = 128;
    fftSize = 256;
    fftOrder = 8;
    fft = std::make_unique<RealFft> (fftOrder);
    numChannels = std::max (1, channelCount);

    inputWindows.assign ((size_t) numChannels, std::vector<float> ((size_t) fftSize, 0.0f));
    inputBlocks.assign ((size_t) numChannels, std::vector<float> ((size_t) partitionSize, 0.0f));
    outputBlocks.assign ((size_t) numChannels, std::vector<float> ((size_t) partitionSize, 0.0f));
    fadeBlocks.assign ((size_t) numChannels, std::vector<float> ((size_t) partitionSize, 0.0f));
    stagedKernel.store (0, std::memory_order_release);
    ifftBuffer.assign (spectrumSize, 0.0f);
    accumulator.assign (spectrumSize, 0.0f);

    numPartitions = 0;
    fillPosition = 0;
    fdlIndex = 0;
    outputPending = false;

    // Storage for the (fixed-length) kernel and its delay line is made here, so that loading a kernel on the
    // audio thread allocates nothing. No kernel is in force until loadKernel.
    const auto n = (size_t) partitionsFor();
    kernelSpectra.assign (n * spectrumSize, 0.0f);
    spareSpectra.assign (n * spectrumSize, 0.0f);
    fdl.assign ((size_t) numChannels, std::vector<float> (n * spectrumSize, 0.0f));
    slotIsWindow.assign (n, 0);
    windowSlots = 0;
}

void SyncConvolver::transformSlot (float* slot) const noexcept
{
    fft->forward (slot);
    // The spectra are kept with their real parts first and imaginary parts after (one run each), so that
    // the multiply-accumulate runs over plain arrays.
    splitSpectrum (slot, fftSize / 2 + 1);
}

void SyncConvolver::transformWaitingWindows() noexcept
{
    if (windowSlots == 0)
        return;
    for (int j = 0; j < numPartitions; ++j)
    {
        if (slotIsWindow[(size_t) j] == 0)
            continue;
        for (int c = 0; c < numChannels; ++c)
            transformSlot (fdl[(size_t) c].data() + (size_t) j * spectrumSize);
        slotIsWindow[(size_t) j] = 0;
    }
    windowSlots = 0;
}

void SyncConvolver::clearWaitingWindows() noexcept
{
    std::fill (slotIsWindow.begin(), slotIsWindow.end(), (uint8_t) 0);
    windowSlots = 0;
}

void SyncConvolver::transformIntoSpare (const float* kernel, int partitions) noexcept
{
    for (int j = 0; j < partitions; ++j)
    {
        float* spectrum = spareSpectra.data() + (size_t) j * spectrumSize;
        std::fill (spectrum, spectrum + spectrumSize, 0.0f);
        const int first = j * partitionSize;
        const int taps = std::min (partitionSize, kernelLength - first);
        if (taps > 0)
            std::memcpy (spectrum, kernel + first, sizeof (float) * (size_t) taps);
        fft->forward (spectrum);
        splitSpectrum (spectrum, fftSize / 2 + 1);
    }
}

void SyncConvolver::loadKernel (const float* kernel)
{
    if (fft == nullptr || kernel == nullptr)
        return;

    // The partition in flight keeps the kernel that was in force at its boundary (or cross-fades to a
    // staged one, which this load then replaces).
    if (outputPending)
        computeOutputBlocks();
    stagedKernel.store (0, std::memory_order_release);

    const int n = partitionsFor();
    transformIntoSpare (kernel, n);

    if (n != numPartitions)
    {
        // First load after prepare (the kernel length never changes): the delay line starts empty, since a
        // convolver without a kernel records no history.
        for (auto& channel : fdl)
            std::fill (channel.begin(), channel.end(), 0.0f);
        clearWaitingWindows();
        fdlIndex = 0;
        numPartitions = n;
    }

    kernelSpectra.swap (spareSpectra);
}

bool SyncConvolver::stageKernel (const float* kernel)
{
    // A convolver without a kernel yet takes its first one through loadKernel.
    if (fft == nullptr || kernel == nullptr || numPartitions == 0)
        return false;
    if (stagedKernel.load (std::memory_order_acquire) != 0)
        return false;

    const int n = partitionsFor();
    transformIntoSpare (kernel, n);
    stagedKernel.store (1, std::memory_order_release);
    return true;
}

void SyncConvolver::takeStagedKernel() noexcept
{
    kernelSpectra.swap (spareSpectra);
    ++stagedSwaps;
    stagedKernel.store (0, std::memory_order_release);
}

void SyncConvolver::processBlock (bool computeOutput)
{
    if (numPartitions == 0)
    {
        for (auto& out : outputBlocks)
            std::fill (out.begin(), out.end(), 0.0f);
        outputPending = false;
        return;
    }

    const int i = fdlIndex;
    const int p = partitionSize;

    // While no output is wanted the window waits untransformed in its slot: the transform gives the same
    // spectrum whenever it runs.
    const bool wasWindow = slotIsWindow[(size_t) i] != 0;
    const bool isWindow = ! computeOutput;
    for (int c = 0; c < numChannels; ++c)
    {
        float* window = inputWindows[(size_t) c].data();
        std::memmove (window, window + p, sizeof (float) * (size_t) p);
        std::memcpy (window + p, inputBlocks[(size_t) c].data(), sizeof (float) * (size_t) p);

        float* slot = fdl[(size_t) c].data() + (size_t) i * spectrumSize;
        std::memcpy (slot, window, sizeof (float) * (size_t) fftSize);
        std::fill (slot + fftSize, slot + spectrumSize, 0.0f);
        if (! isWindow)
            transformSlot (slot);
    }
    slotIsWindow[(size_t) i] = isWindow ? 1 : 0;
    windowSlots += (isWindow ? 1 : 0) - (wasWindow ? 1 : 0);

    fdlIndex = (i + 1) % numPartitions;
    outputPending = true;
    if (computeOutput)
        computeOutputBlocks();
    else if (stagedKernel.load (std::memory_order_acquire) != 0)
        takeStagedKernel(); // nothing of this partition is heard: no fade needed
}

void SyncConvolver::computeOutputBlocks()
{
    outputPending = false;
    if (numPartitions == 0)
        return;
    transformWaitingWindows();

    convolveInto (kernelSpectra.data(), outputBlocks);

    if (stagedKernel.load (std::memory_order_acquire) == 0)
        return;

    // A staged kernel: this partition fades from the old kernel's output to the new one's, both computed
    // from the same input history, then the new kernel stays in force.
    convolveInto (spareSpectra.data(), fadeBlocks);
    const int p = partitionSize;
    const float step = 1.0f / (float) p;
    for (int c = 0; c < numChannels; ++c)
    {
        float* __restrict out = outputBlocks[(size_t) c].data();
        const float* __restrict next = fadeBlocks[(size_t) c].data();
        for (int k = 0; k < p; ++k)
        {
            const float w = (float) (k + 1) * step;
            out[k] += w * (next[k] - out[k]);
        }
    }
    takeStagedKernel();
}

void SyncConvolver::convolveInto (const float* spectra, std::vector<std::vector<float>>& blocks) noexcept
{
    const int n = numPartitions;
    const int i = (fdlIndex + n - 1) % n; // the newest spectrum
    const int p = partitionSize;
    const int bins = fftSize / 2 + 1;

    for (int c = 0; c < numChannels; ++c)
    {
        float* accRe = accumulator.data();
        float* accIm = accumulator.data() + spectrumSize / 2;
        std::fill (accumulator.begin(), accumulator.end(), 0.0f);
        for (int j = 0; j < n; ++j)
        {
            const float* x = fdl[(size_t) c].data() + (size_t) ((i + n - j) % n) * spectrumSize;
            const float* h = spectra + (size_t) j * spectrumSize;
            const float* __restrict xr = x;
            const float* __restrict xi = x + spectrumSize / 2;
            const float* __restrict hr = h;
            const float* __restrict hi = h + spectrumSize / 2;
            float* __restrict ar = accRe;
            float* __restrict ai = accIm;
            for (int k = 0; k < bins; ++k)
            {
                const float a = xr[k], b = xi[k];
                const float cr = hr[k], d = hi[k];
                ar[k] += a * cr - b * d;
                ai[k] += a * d + b * cr;
            }
        }

        float* spectrum = ifftBuffer.data();
        for (int k = 0; k < bins; ++k)
        {
            spectrum[2 * k] = accRe[k];
            spectrum[2 * k + 1] = accIm[k];
        }
        fft->inverse (ifftBuffer.data());
        std::memcpy (blocks[(size_t) c].data(), ifftBuffer.data() + p, sizeof (float) * (size_t) p);
    }
}

void SyncConvolver::processInPlace (float* const* channels, int numSamples, bool wanted)
{
    if (channels == nullptr || numSamples <= 0 || fft == nullptr)
        return;

    if (wanted && outputPending)
        computeOutputBlocks();

    int position = fillPosition;
    int done = 0;
    while (done < numSamples)
    {
        const int chunk = std::min (numSamples - done, partitionSize - position);
        for (int c = 0; c < numChannels; ++c)
        {
            float* data = channels[c] + done;
            std::memcpy (inputBlocks[(size_t) c].data() + position, data, sizeof (float) * (size_t) chunk);
            if (wanted)
                std::memcpy (data, outputBlocks[(size_t) c].data() + position, sizeof (float) * (size_t) chunk);
            else
                std::fill (data, data + chunk, 0.0f);
        }
        position += chunk;
        done += chunk;
        if (position >= partitionSize)
        {
            processBlock (wanted);
            position = 0;
        }
    }
    fillPosition = position;
}

void SyncConvolver::reset()
{
    for (auto* set : { &inputWindows, &inputBlocks, &outputBlocks, &fdl })
        for (auto& channel : *set)
            std::fill (channel.begin(), channel.end(), 0.0f);
    clearWaitingWindows();
    fillPosition = 0;
    fdlIndex = 0;
    outputPending = false;
}
