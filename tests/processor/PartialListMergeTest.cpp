// Merging the two channels' published partial lists, and reading them under their sequence counters.
#include "processor/PartialListMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace
{
// The published list layout: count, then 64 entries of frequency, level and applied gain.
struct ListEntry
{
    float frequency;
    float level;
    float gain;
};
struct List
{
    int32_t count;
    ListEntry entries[64];
};
static_assert (sizeof (List) == 4 + 64 * 12);

List makeList (std::initializer_list<ListEntry> entries)
{
    List list {};
    for (const auto& e : entries)
        list.entries[list.count++] = e;
    return list;
}

// Counter whose successive readings are scripted; after the script it repeats its last value.
struct ScriptedSequence
{
    std::vector<int32_t> readings;
    mutable size_t next = 0;

    int32_t load (std::memory_order) const
    {
        const auto value = readings[std::min (next, readings.size() - 1)];
        ++next;
        return value;
    }
};

struct ScriptedPair
{
    ScriptedSequence listSequence[2];
    List partialList[2];
};

void expectEntries (const List& list, const std::vector<ListEntry>& expected)
{
    ASSERT_EQ (list.count, (int32_t) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (list.entries[i].frequency, expected[i].frequency);
        EXPECT_FLOAT_EQ (list.entries[i].level, expected[i].level);
        EXPECT_FLOAT_EQ (list.entries[i].gain, expected[i].gain);
    }
}

// f raised by the given number of semitones.
float semitonesAbove (float f, double semis) { return (float) (f * std::pow (2.0, semis / 12.0)); }
} // namespace

TEST (PartialListMerge, MergeRuleTable)
{
    struct Case
    {
        const char* what;
        std::vector<ListEntry> a, b, expected;
    };

    const float justInside = semitonesAbove (1000.0f, 0.349);
    const float justOutside = semitonesAbove (1000.0f, 0.351);

    const std::vector<Case> cases {
        { "440 into 441 (0.039 semitone), louder B wins", { { 441, 0.5f, 0.2f } }, { { 440, 0.4f, 0.6f } }, { { 440, 0.4f, 0.6f } } },
        { "440 into 441, quieter B dropped", { { 441, 0.5f, 0.6f } }, { { 440, 0.4f, 0.2f } }, { { 441, 0.5f, 0.6f } } },
        { "452 and 440 (0.47 semitone) both kept", { { 440, 0.5f, 0.2f } }, { { 452, 0.4f, 0.6f } }, { { 440, 0.5f, 0.2f }, { 452, 0.4f, 0.6f } } },
        { "magnitude of a cut counts", { { 1000, 1, 0.3f } }, { { 1001, 1, -0.6f } }, { { 1001, 1, -0.6f } } },
        { "equal magnitude keeps the result entry", { { 1000, 1, 0.5f } }, { { 1002, 2, -0.5f } }, { { 1000, 1, 0.5f } } },
        { "just inside 0.35 semitone matches", { { 1000, 1, 0 } }, { { justInside, 1, 1 } }, { { justInside, 1, 1 } } },
        { "just outside 0.35 semitone is appended", { { 1000, 1, 0 } }, { { justOutside, 1, 1 } }, { { 1000, 1, 0 }, { justOutside, 1, 1 } } },
        { "first match decides, not the nearest", { { 440, 1, 0.2f }, { 441, 1, 0.9f } }, { { 441, 2, 0.5f } }, { { 441, 2, 0.5f }, { 441, 1, 0.9f } } },
        { "empty A takes B; B entries merge among themselves", {}, { { 440, 1, 0.1f }, { 441, 2, 0.5f }, { 880, 3, 0 } }, { { 441, 2, 0.5f }, { 880, 3, 0 } } },
        { "empty B leaves A", { { 100, 1, 1 }, { 200, 2, 0 } }, {}, { { 100, 1, 1 }, { 200, 2, 0 } } },
        { "frequencies below 1 Hz count as 1 Hz", { { 0, 1, 0.1f } }, { { 0.5f, 2, 0.2f } }, { { 0.5f, 2, 0.2f } } },
        { "B in order: later B entry meets the replaced one", { { 500, 1, 0.1f } }, { { 501, 2, 0.4f }, { 502, 3, 0.3f }, { 503, 4, -0.9f } }, { { 503, 4, -0.9f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        List result {};
        for (const auto& e : c.a)
            result.entries[result.count++] = e;
        List other {};
        for (const auto& e : c.b)
            other.entries[other.count++] = e;

        partial_merge::mergeInto (result, other);
        expectEntries (result, c.expected);
    }
}

TEST (PartialListMerge, FullResultDropsUnmatchedButStillReplaces)
{
    List result {};
    for (int i = 0; i < 64; ++i)
        result.entries[result.count++] = { 20.0f * std::pow (2.0f, (float) i / 8.0f), 1.0f, 0.1f }; // 1.5 semitones apart

    const List other = makeList ({ { 25.0f, 9, 0.9f },                 // between entries 2 and 3: no room
                                   { result.entries[10].frequency * 1.001f, 7, -0.8f } }); // matches entry 10
    partial_merge::mergeInto (result, other);

    ASSERT_EQ (result.count, 64);
    EXPECT_FLOAT_EQ (result.entries[10].gain, -0.8f);
    EXPECT_FLOAT_EQ (result.entries[10].level, 7.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NE (result.entries[i].frequency, 25.0f);
}

TEST (PartialListMerge, ReadsUnderTheSequenceProtocol)
{
    const List a = makeList ({ { 100, 1, 0.1f }, { 441, 1, 0.2f } });
    const List b = makeList ({ { 440, 2, 0.7f }, { 3000, 3, -0.3f } });
    const std::vector<ListEntry> both { { 100, 1, 0.1f }, { 440, 2, 0.7f }, { 3000, 3, -0.3f } };
    const std::vector<ListEntry> onlyA { { 100, 1, 0.1f }, { 441, 1, 0.2f } };
    const std::vector<ListEntry> onlyB { { 440, 2, 0.7f }, { 3000, 3, -0.3f } };

    // Each attempt reads the counter before and (when even) after the copy.
    const std::vector<int32_t> steady { 6, 6 };
    const std::vector<int32_t> writerInside { 7, 7, 7, 7 };
    const std::vector<int32_t> movedThrice { 2, 4, 4, 6, 6, 8, 8, 8 }; // fourth attempt holds
    const std::vector<int32_t> movedFourTimes { 2, 4, 4, 6, 6, 8, 8, 10, 10 };
    const std::vector<int32_t> oddThenSteady { 3, 3, 3, 4, 4 };

    struct Case
    {
        const char* what;
        std::vector<int32_t> seqA, seqB;
        bool read;
        std::vector<ListEntry> expected;
        size_t readingsA, readingsB; // counter readings taken
    };
    const std::vector<Case> cases {
        { "both steady", steady, steady, true, both, 2, 2 },
        { "A torn four times: treated as empty", writerInside, steady, true, onlyB, 4, 2 },
        { "B torn four times: not merged", steady, movedFourTimes, true, onlyA, 2, 8 },
        { "both torn", movedFourTimes, writerInside, false, {}, 8, 4 },
        { "A read at the fourth attempt", movedThrice, steady, true, both, 8, 2 },
        { "B read after the writer left", steady, oddThenSteady, true, both, 2, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScriptedPair pair { { { c.seqA }, { c.seqB } }, { a, b } };
        List result {};
        EXPECT_EQ (partial_merge::readMerged (pair, result), c.read);
        expectEntries (result, c.expected);
        EXPECT_EQ (pair.listSequence[0].next, c.readingsA);
        EXPECT_EQ (pair.listSequence[1].next, c.readingsB);
    }
}

TEST (PartialListMerge, OutOfRangeCountsAreClamped)
{
    List a = makeList ({ { 100, 1, 0.1f } });
    a.count = 1000;
    List b = makeList ({ { 5000, 1, 0.5f } });
    b.count = -3;
    ScriptedPair pair { { { { 0 } }, { { 0 } } }, { a, b } };
    List result {};
    EXPECT_TRUE (partial_merge::readMerged (pair, result));
    EXPECT_EQ (result.count, 64);
}
