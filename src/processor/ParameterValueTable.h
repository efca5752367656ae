#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Parameter id -> raw value, filled once at construction and read-only after that (so any thread may
// look up). An open-addressing hash table with room for twice the parameter count: a lookup hashes the
// id once and mostly compares one key, where a search tree compares the id against eight.
class ParameterValueTable
{
public:
    static constexpr size_t capacity = 512; // a power of two, at least twice the parameter count

    // False when the table is full (the id is then not stored).
    bool insert (std::string id, std::atomic<float>* value)
    {
        for (size_t i = hashOf (id) & (capacity - 1), probes = 0; probes < capacity; i = (i + 1) & (capacity - 1), ++probes)
        {
            auto& slot = slots[i];
            if (slot.value == nullptr)
            {
                slot.key = std::move (id);
                slot.value = value;
                return true;
            }
            if (slot.key == id)
            {
                slot.value = value;
                return true;
            }
        }
        return false;
    }

    std::atomic<float>* find (std::string_view id) const noexcept
    {
        for (size_t i = hashOf (id) & (capacity - 1), probes = 0; probes < capacity; i = (i + 1) & (capacity - 1), ++probes)
        {
            const auto& slot = slots[i];
            if (slot.value == nullptr)
                return nullptr;
            if (slot.key == id)
                return slot.value;
        }
        return nullptr;
    }

private:
    static uint32_t hashOf (std::string_view id) noexcept
    {
        uint32_t h = 2166136261u; // FNV-1a
        for (const char c : id)
            h = (h ^ (uint8_t) c) * 16777619u;
        return h ^ (h >> 15);
    }

    struct Slot
    {
        std::string key;
        std::atomic<float>* value = nullptr;
    };
    std::array<Slot, capacity> slots {};
};
