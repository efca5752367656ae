/*
 * Folds two partial lists into one by a linear search on pitch distance, after reading each
 * channel with a limited number of attempts; one failed read still leaves the other list usable.
 */
#include "processor/PartialListMerge.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double mergeSemitones = 0.35;
constexpr int readAttempts = 4;

int clampedCount (int32_t count) noexcept { return std::clamp<int32_t> (count, 0, PartialList::capacity); }
} // namespace

bool partialsWithinMergeDistance (float fB, float f) noexcept
{
    const double ratio = std::max ((double) fB, 1.0) / std::max ((double) f, 1.0);
    // The distance is in semitones, so it scales with pitch: 1000 and 1020 Hz are 0.343 apart and
    // match, 1000 and 1021 Hz are 0.36 apart and do not.
    return std::abs (12.0 * std::log2 (ratio)) < mergeSemitones;
}

void mergePartialList (PartialList& result, const PartialList& other) noexcept
{
    // Both counts bound array indexing below, so they are clamped first.
    result.count = clampedCount (result.count);
    const int otherCount = clampedCount (other.count);

    for (int i = 0; i < otherCount; ++i)
    {
        const auto& entry = other.entries[i];
        bool matched = false;

        for (int j = 0; j < result.count; ++j)
        {
            auto& existing = result.entries[j];
            if (partialsWithinMergeDistance (entry.frequency, existing.frequency))
            {
                // The whole entry is replaced, so later entries compare against the new frequency;
                // equal gains keep the existing one.
                if (std::abs (entry.gain) > std::abs (existing.gain))
                    existing = entry;
                matched = true;
                break;
            }
        }

        // Appended entries join the search, so close neighbours within the other list merge too.
        if (! matched && result.count < PartialList::capacity)
            result.entries[result.count++] = entry;
    }
}

bool readMergedPartialLists (const PartialLive& pair, PartialList& result) noexcept
{
    const bool readA = pair.readPartialList (0, result, readAttempts);
    if (! readA)
        result.count = 0;

    PartialList listB;
    const bool readB = pair.readPartialList (1, listB, readAttempts);
    if (readB)
        mergePartialList (result, listB);

    return readA || readB;
}
