#pragma once

// A gain (or mix) that follows its control with a short straight-line glide instead of stepping at a
// block edge. A new target starts a glide of a fixed length from the value in use, so a target that moves
// again mid-glide continues from where the glide is. At rest the value is exactly the target, and the
// callers keep their steady code path for it.

#include <algorithm>
#include <cmath>

struct GainGlide
{
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    int left = 0;
    int length = 960;
    bool primed = false; // false until the first target: that one is taken as it is

    void prepare (double sampleRate, double seconds = 0.02) noexcept
    {
        length = std::max (1, (int) std::lround (sampleRate * seconds));
        primed = false;
        left = 0;
    }

    // The value taken at once (prepare, reset, a recall inside a valley's silence).
    void snap (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        left = 0;
        primed = true;
    }

    void setTarget (float value) noexcept
    {
        if (! primed)
        {
            snap (value);
            return;
        }
        if (value == target)
            return;
        target = value;
        left = length;
        step = (target - current) / (float) length;
    }

    bool moving() const noexcept { return left > 0; }

    float next() noexcept
    {
        if (left > 0)
        {
            current = --left == 0 ? target : current + step;
        }
        return current;
    }

    // Fills out[0 .. n) with the next n values.
    void fill (float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = next();
    }
};

// Multiplies n samples of each channel by the glide's next n values.
inline void applyGlide (GainGlide& glide, float* const* channels, int numChannels, int n) noexcept
{
    constexpr int chunk = 64;
    float gains[chunk];
    for (int done = 0; done < n; done += chunk)
    {
        const int run = std::min (chunk, n - done);
        glide.fill (gains, run);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* x = channels[ch] + done;
            for (int i = 0; i < run; ++i)
                x[i] *= gains[i];
        }
    }
}

// A buffer's gain stage: steady, the one gain over the block (none within the tolerance of unity);
// moving, the glide sample by sample.
template <typename Buffer>
void applyGainStage (GainGlide& glide, float gain, Buffer& buffer, float unityTolerance) noexcept
{
    glide.setTarget (gain);
    const int n = buffer.getNumSamples();
    if (! glide.moving())
    {
        if (std::abs (gain - 1.0f) > unityTolerance)
            buffer.applyGain (gain);
        return;
    }
    if (buffer.hasBeenCleared())
    {
        for (int i = 0; i < n; ++i)
            glide.next();
        return;
    }
    applyGlide (glide, buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
}
