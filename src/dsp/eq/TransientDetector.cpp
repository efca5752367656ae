/*
 * Turns a stream of samples into one onset strength. process collects input in a FIFO; each time
 * it is full, step compares the new magnitude spectrum with the previous one and sets the rise
 * against its own running average, so the result follows relative change rather than level.
 * prepare has to run first because it creates the transform; until then process returns at once.
 */
#include "dsp/eq/TransientDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TransientDetector::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    if (fft == nullptr)
        fft = std::make_unique<RealFft> (fftOrderValue);

    window.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / (float) size);

    previousMagnitude.assign ((size_t) (size / 2 + 1), 0.0f);
    currentMagnitude.assign ((size_t) (size / 2 + 1), 0.0f);
    inputFifo.assign ((size_t) size, 0.0f);
    fftBuffer.assign ((size_t) (2 * size), 0.0f);
    reset();
}

void TransientDetector::reset() noexcept
{
    std::fill (previousMagnitude.begin(), previousMagnitude.end(), 0.0f);
    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    meanFlux = 0.0f;
    fifoFill = 0;
    onsetStrength = 0.0f;
}

void TransientDetector::process (const float* samples, int numSamples)
{
    if (numSamples < 1 || samples == nullptr || fft == nullptr)
        return;

    int position = 0;
    while (position < numSamples)
    {
        const int take = std::min (size - fifoFill, numSamples - position);
        std::memcpy (inputFifo.data() + fifoFill, samples + position, sizeof (float) * (size_t) take);
        fifoFill += take;
        position += take;

        if (fifoFill >= size)
        {
            step();
            // Keeps the newest 768 samples, so after the first 1024 a step follows every 256.
            std::memmove (inputFifo.data(), inputFifo.data() + hop, sizeof (float) * (size_t) (size - hop));
            fifoFill = size - hop;
        }
    }
}

void TransientDetector::step()
{
    float* buffer = fftBuffer.data();
    for (int i = 0; i < size; ++i)
        buffer[i] = inputFifo[(size_t) i] * window[(size_t) i];
    fft->forward (buffer);

    float flux = 0.0f;
    float* current = currentMagnitude.data();
    const float* previous = previousMagnitude.data();
    for (int k = 1; k <= size / 2; ++k)
    {
        const float re = buffer[2 * k];
        const float im = buffer[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        current[k] = m;
        // Falling bins count as 0, so a decay adds nothing to the flux.
        flux += std::max (m - previous[k], 0.0f);
    }
    std::swap (previousMagnitude, currentMagnitude);

    meanFlux = 0.95f * meanFlux + 0.05f * flux;
    // The average already contains this flux: starting from an average M, full strength needs a
    // flux of 4.75 M, where the ratio is 4 and (4 - 1.6) / 2.4 = 1.
    const float e = std::clamp ((flux / std::max (meanFlux, 1e-6f) - 1.6f) / 2.4f, 0.0f, 1.0f);
    onsetStrength = e > onsetStrength ? e : 0.75f * onsetStrength + 0.25f * e;
}
