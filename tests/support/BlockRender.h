#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

namespace kestal::test
{
// Runs a signal (one vector a channel) through the processor in blocks of `block` samples, the last one
// shorter, as a host would; `afterBlock()` runs after each block, to read what the processor published.
// Returns the output.
template <typename AfterBlock>
std::vector<std::vector<float>> renderInBlocks (juce::AudioProcessor& p, const std::vector<std::vector<float>>& in, int block,
                                                AfterBlock&& afterBlock)
{
    const int channels = (int) in.size();
    const int total = (int) in[0].size();
    std::vector<std::vector<float>> out (in.size(), std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, in[(size_t) ch].data() + start, n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + start);
        afterBlock();
    }
    return out;
}

inline std::vector<std::vector<float>> renderInBlocks (juce::AudioProcessor& p, const std::vector<std::vector<float>>& in, int block)
{
    return renderInBlocks (p, in, block, [] {});
}
} // namespace kestal::test
