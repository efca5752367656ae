#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

// A delay line with the behaviour and arithmetic of juce::dsp::DelayLine<float, None or Linear> (same
// buffer length, same read and write positions, same interpolation), with push and pop inlined and the
// position wrap done by a comparison instead of a division. Delay changes, resets and unpaired pushes
// or pops therefore give exactly what the library class gives. Storage is allocated in prepare and
// setMaximumDelayInSamples only.
template <typename InterpolationType>
class SampleDelay
{
    static_assert (std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::None>
                       || std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::Linear>,
                   "only plain and linear read-out");

public:
    SampleDelay() : SampleDelay (0) {}
    explicit SampleDelay (int maximumDelayInSamples) { setMaximumDelayInSamples (maximumDelayInSamples); }

    void setDelay (float newDelayInSamples)
    {
        delay = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), newDelayInSamples);
        delayInt = static_cast<int> (std::floor (delay));
        delayFrac = delay - (float) delayInt;
    }

    float getDelay() const { return delay; }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        jassert (spec.numChannels > 0);
        numChannels = (int) spec.numChannels;
        buffer.assign ((size_t) numChannels * (size_t) totalSize, 0.0f);
        writePos.assign ((size_t) numChannels, 0);
        readPos.assign ((size_t) numChannels, 0);
        reset();
    }

    void setMaximumDelayInSamples (int maxDelayInSamples)
    {
        jassert (maxDelayInSamples >= 0);
        totalSize = std::max (4, maxDelayInSamples + 1);
        buffer.assign ((size_t) numChannels * (size_t) totalSize, 0.0f);
        reset();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    void reset() noexcept
    {
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    }

    void pushSample (int channel, float sample) noexcept
    {
        auto& w = writePos[(size_t) channel];
        buffer[(size_t) (channel * totalSize + w)] = sample;
        w = (w == 0 ? totalSize : w) - 1;
    }

    // Reads at the current delay (no per-call delay argument).
    float popSample (int channel) noexcept
    {
        auto& r = readPos[(size_t) channel];
        const float* line = buffer.data() + (size_t) channel * (size_t) totalSize;
        float result;
        if constexpr (std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::None>)
        {
            int index = r + delayInt;
            if (index >= totalSize)
                index -= totalSize;
            result = line[index];
        }
        else
        {
            int index1 = r + delayInt;
            int index2 = index1 + 1;
            if (index2 >= totalSize)
            {
                if (index1 >= totalSize)
                    index1 -= totalSize;
                index2 -= totalSize;
            }
            const float value1 = line[index1];
            const float value2 = line[index2];
            result = value1 + delayFrac * (value2 - value1);
        }
        r = (r == 0 ? totalSize : r) - 1;
        return result;
    }

    // Push then pop every sample of every channel, as the library's block call does.
    template <typename ProcessContext>
    void process (const ProcessContext& context) noexcept
    {
        const auto& inputBlock = context.getInputBlock();
        auto& outputBlock = context.getOutputBlock();
        const auto channels = outputBlock.getNumChannels();
        const auto numSamples = outputBlock.getNumSamples();

        if (context.isBypassed)
        {
            outputBlock.copyFrom (inputBlock);
            return;
        }

        for (size_t channel = 0; channel < channels; ++channel)
        {
            const auto* in = inputBlock.getChannelPointer (channel);
            auto* out = outputBlock.getChannelPointer (channel);
            if (copyBlock ((int) channel, in, out, (int) numSamples))
                continue;
            for (size_t i = 0; i < numSamples; ++i)
            {
                pushSample ((int) channel, in[i]);
                out[i] = popSample ((int) channel);
            }
        }
    }

    // numSamples push-pop pairs of one channel, in to out (which may be the same array).
    void processChannel (int channel, const float* in, float* out, int numSamples) noexcept
    {
        if (copyBlock (channel, in, out, numSamples))
            return;
        for (int i = 0; i < numSamples; ++i)
        {
            pushSample (channel, in[i]);
            out[i] = popSample (channel);
        }
    }

private:
    // The block form of numSamples push-pop pairs: the line holds the newest sample at the write
    // position and older ones above it, so the pop after the push of input sample j reads the line at
    // write position + delay - j (and the linear read-out the sample above it too), which no later
    // push of this block reaches while numSamples <= length - delay (length - delay - 1 for the
    // linear read-out). With a whole-sample delay output sample j is then input sample j - delay, or
    // for j < delay the line's older sample; the linear read-out takes every output from the line
    // after the pushes, with the per-sample arithmetic. Returns false (nothing done) where that does
    // not hold or the channel's push and pop positions differ.
    bool copyBlock (int channel, const float* in, float* out, int numSamples) noexcept
    {
        constexpr bool linear = std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::Linear>;
        const int w0 = writePos[(size_t) channel];
        const int d = delayInt;
        if (w0 != readPos[(size_t) channel] || numSamples > totalSize - d - (linear ? 1 : 0) || numSamples <= 0)
            return false;

        float* line = buffer.data() + (size_t) channel * (size_t) totalSize;
        const int n = numSamples;

        // 1. Into the line, newest lowest: in[j] at w0 - j, wrapping below 0 to the top.
        const int firstRun = std::min (n, w0 + 1);
        for (int j = 0; j < firstRun; ++j)
            line[w0 - j] = in[j];
        for (int j = firstRun; j < n; ++j)
            line[w0 - j + totalSize] = in[j];

        if constexpr (linear)
        {
            // 2. Every output from the line: value1 at index1 = write position + delay - j (wrapped)
            // and value2 at the index above it, which is 0 where index1 is the top of the line.
            const float frac = delayFrac;
            int index1 = w0 + d;
            if (index1 >= totalSize)
                index1 -= totalSize;
            for (int j = 0; j < n;)
            {
                if (index1 == totalSize - 1)
                {
                    const float value1 = line[index1], value2 = line[0];
                    out[j++] = value1 + frac * (value2 - value1);
                    index1 = totalSize - 2;
                    continue;
                }
                // index1 runs down to 0 and index2 = index1 + 1 stays inside the line.
                const int run = std::min (n - j, index1 + 1);
                const float* v1 = line + index1;
                float* o = out + j;
                for (int k = 0; k < run; ++k)
                {
                    const float value1 = v1[-k], value2 = v1[1 - k];
                    o[k] = value1 + frac * (value2 - value1);
                }
                j += run;
                index1 = totalSize - 1;
            }
        }
        else
        {
            // 2. The part of the output taken from this block's input (in and out may be the same).
            if (n > d)
                std::memmove (out + d, in, sizeof (float) * (size_t) (n - d));

            // 3. The part taken from earlier blocks.
            const int older = std::min (d, n);
            for (int j = 0; j < older; ++j)
            {
                int index = w0 + d - j;
                if (index >= totalSize)
                    index -= totalSize;
                out[j] = line[index];
            }
        }

        int w = (w0 - n) % totalSize;
        if (w < 0)
            w += totalSize;
        writePos[(size_t) channel] = readPos[(size_t) channel] = w;
        return true;
    }

    std::vector<float> buffer;
    std::vector<int> writePos, readPos;
    int numChannels = 0;
    int totalSize = 4;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
};
