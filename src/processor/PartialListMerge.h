#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Reading and merging the two partial lists a PartialLive pair publishes (channel 0 as list A,
// channel 1 as list B), for the SMOOTH limiter and the analyser. Readers never block the writer:
// a list is copied while its sequence counter is even and kept when the counter did not move.
namespace partial_merge
{
constexpr int maxEntries = 64;
constexpr int readAttempts = 4;
constexpr double mergeSemitones = 0.35;

// True when a list-B partial at fB lies within 0.35 semitone of a result partial at f.
inline bool withinMergeDistance (float fB, float f) noexcept
{
    const double ratio = std::max ((double) fB, 1.0) / std::max ((double) f, 1.0);
    return std::abs (12.0 * std::log2 (ratio)) < mergeSemitones;
}

inline int clampedCount (int32_t count) noexcept { return std::clamp<int32_t> (count, 0, maxEntries); }

// Copies `source` into `copy` under the sequence protocol, at most four attempts.
template <typename Sequence, typename List>
bool readConsistent (const Sequence& sequence, const List& source, List& copy) noexcept
{
    static_assert (std::is_trivially_copyable_v<List>);

    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;

        std::memcpy (&copy, &source, sizeof (List));
        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) == before)
        {
            copy.count = clampedCount (copy.count);
            return true;
        }
    }

    return false;
}

// Merges the entries of `other` in order into `result`: the first result entry within 0.35 semitone
// decides (the entry with the larger |gain| stays there); unmatched entries are appended while there
// is room for them.
template <typename List>
void mergeInto (List& result, const List& other) noexcept
{
    result.count = clampedCount (result.count);
    const int otherCount = clampedCount (other.count);

    for (int i = 0; i < otherCount; ++i)
    {
        const auto& entry = other.entries[i];
        bool matched = false;

        for (int j = 0; j < result.count; ++j)
        {
            auto& existing = result.entries[j];
            if (withinMergeDistance (entry.frequency, existing.frequency))
            {
                if (std::abs (entry.gain) > std::abs (existing.gain))
                    existing = entry;
                matched = true;
                break;
            }
        }

        if (! matched && result.count < maxEntries)
            result.entries[result.count++] = entry;
    }
}

// Reads list A into `result` (count 0 when it cannot be read) and merges list B into it when list B
// can be read. `Pair` has `listSequence[2]` and `partialList[2]`. True when either list was read.
template <typename Pair, typename List>
bool readMerged (const Pair& pair, List& result) noexcept
{
    const bool readA = readConsistent (pair.listSequence[0], pair.partialList[0], result);
    if (! readA)
        result.count = 0;

    List listB {};
    const bool readB = readConsistent (pair.listSequence[1], pair.partialList[1], listB);
    if (readB)
        mergeInto (result, listB);

    return readA || readB;
}
} // namespace partial_merge
