#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstring>

// The raw values of a view's own few parameters, found by name once: a view that reads the same
// switches at every tick compares a few short ids instead of searching the parameter tree. Ids
// outside the set are still found in the tree. Read-only after construction, so any thread may use it.
template <size_t N>
class ParameterPointers
{
public:
    ParameterPointers (juce::AudioProcessorValueTreeState& state, const std::array<const char*, N>& ids) : tree (state)
    {
        for (size_t i = 0; i < N; ++i)
            slots[i] = { ids[i], state.getRawParameterValue (ids[i]) };
    }

    // The parameter's raw value, or nullptr when the tree has no such parameter.
    const std::atomic<float>* find (const char* id) const
    {
        for (const auto& s : slots)
            if (s.id == id || std::strcmp (s.id, id) == 0)
                return s.value;
        return tree.getRawParameterValue (id);
    }

    float value (const char* id, float fallback) const
    {
        const auto* v = find (id);
        return v != nullptr ? v->load() : fallback;
    }

private:
    struct Slot
    {
        const char* id = "";
        const std::atomic<float>* value = nullptr;
    };
    juce::AudioProcessorValueTreeState& tree;
    std::array<Slot, N> slots {};
};
