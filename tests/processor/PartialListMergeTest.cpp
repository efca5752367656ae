// Merging the two channels' published partial lists, and reading them under their sequence counters.
#include "processor/PartialListMerge.h"
#include "dsp/eq/PartialLive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using ListEntry = PartialListEntry;
using List = PartialList;

// Entries fill the array from index 0 and count rises with each one. The room is not checked, so
// the caller must pass no more entries than the list holds.
List makeList (std::initializer_list<ListEntry> entries)
{
    List list {};
    for (const auto& e : entries)
        list.entries[list.count++] = e;
    return list;
}

// Order matters as well as content, since entries are compared index by index. The count is
// checked with an ASSERT because the loop runs to expected.size(). On a mismatch that leaves only
// this helper, and the calling test goes on.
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
    // List b is merged into list a. The expected entries are in result order: a replaced entry
    // keeps its index and an unmatched one goes to the end.
    struct Case
    {
        const char* what;
        std::vector<ListEntry> a, b, expected;
    };

    // These come to about 1020.36 and 1020.48 Hz, one on each side of the 0.35 semitone limit. The
    // gap is far wider than the spacing of floats near 1000.
    const float justInside = semitonesAbove (1000.0f, 0.349);
    const float justOutside = semitonesAbove (1000.0f, 0.351);

    // In the first-match row, 441 with gain 0.5 meets 440 at index 0 before the equal 441 at index
    // 1. As 0.5 beats 0.2 it replaces index 0, and the result holds 441 twice. In the last row 500
    // becomes 501 (0.4 over 0.1), 502 is dropped (0.3 under 0.4) and 503 takes the place (0.9 over
    // 0.4).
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

        mergePartialList (result, other);
        expectEntries (result, c.expected);
    }
}

TEST (PartialListMerge, FullResultDropsUnmatchedButStillReplaces)
{
    List result {};
    for (int i = 0; i < 64; ++i)
        result.entries[result.count++] = { 20.0f * std::pow (2.0f, (float) i / 8.0f), 1.0f, 0.1f }; // 1.5 semitones apart

    // 25 Hz is about 0.86 semitone above entry 2 (23.78 Hz) and 0.64 below entry 3 (25.94 Hz), so
    // it matches neither. It stands first, so the merge has to go on after dropping it. The second
    // entry is 0.02 semitone from entry 10, and its magnitude 0.8 beats 0.1.
    const List other = makeList ({ { 25.0f, 9, 0.9f },                 // between entries 2 and 3: no room
                                   { result.entries[10].frequency * 1.001f, 7, -0.8f } }); // matches entry 10
    mergePartialList (result, other);

    ASSERT_EQ (result.count, 64);
    EXPECT_FLOAT_EQ (result.entries[10].gain, -0.8f);
    EXPECT_FLOAT_EQ (result.entries[10].level, 7.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NE (result.entries[i].frequency, 25.0f);
}

TEST (PartialListMerge, ReadsBothChannelsOfAPair)
{
    const List a = makeList ({ { 100, 1, 0.1f }, { 441, 1, 0.2f } });
    const List b = makeList ({ { 440, 2, 0.7f }, { 3000, 3, -0.3f } });
    // 440 takes the place of 441 at index 1 because 0.7 beats 0.2, and 3000 finds no match and is
    // appended.
    const std::vector<ListEntry> both { { 100, 1, 0.1f }, { 440, 2, 0.7f }, { 3000, 3, -0.3f } };
    const std::vector<ListEntry> onlyA { { 100, 1, 0.1f }, { 441, 1, 0.2f } };
    const std::vector<ListEntry> onlyB { { 440, 2, 0.7f }, { 3000, 3, -0.3f } };

    // An odd counter means the writer is inside: that list cannot be read.
    struct Case
    {
        const char* what;
        int32_t sequenceA, sequenceB;
        bool read;
        std::vector<ListEntry> expected;
    };
    const std::vector<Case> cases {
        { "both readable", 4, 10, true, both },
        { "list A being written: treated as empty", 5, 10, true, onlyB },
        { "list B being written: not merged", 4, 11, true, onlyA },
        { "both being written", 5, 11, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Lists and counters are written straight into an unprepared PartialLive. No analysis
        // runs, so each counter keeps the row's value during the read.
        PartialLive pair;
        pair.partialList[0] = a;
        pair.partialList[1] = b;
        pair.listSequence[0] = c.sequenceA;
        pair.listSequence[1] = c.sequenceB;

        List result {};
        EXPECT_EQ (readMergedPartialLists (pair, result), c.read);
        expectEntries (result, c.expected);
    }
}

TEST (PartialListMerge, OutOfRangeCountsAreClamped)
{
    // Only the first entry is filled in, and the counts are then overwritten with values no real
    // list can have. The merge has to bring 1000 down to 64 before it uses it as an index or a
    // loop bound.
    List result = makeList ({ { 100, 1, 0.1f } });
    result.count = 1000;
    List other = makeList ({ { 5000, 1, 0.5f } });
    other.count = -3;
    mergePartialList (result, other);
    EXPECT_EQ (result.count, 64);
}

TEST (PartialListMerge, ReadsWhileBothChannelsPublish)
{
    // Two channels of one sine analysed on a second thread while this thread keeps reading the
    // merged list; once the writer is done the merged list holds the sine's partial once.
    constexpr double rate = 48000.0, frequency = 1000.0;
    // 120 blocks of 256 samples are 0.64 s of signal at 48 kHz.
    constexpr int block = 256, blocks = 120;
    PartialLive pair;
    pair.prepare (rate, 1024, block);

    std::atomic<bool> writerDone { false };
    std::thread writer ([&] {
        std::vector<float> left (block), right (block);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const double t = (double) (b * block + i) / rate;
                left[(size_t) i] = right[(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * frequency * t));
            }
            pair.process (0, left.data(), block);
            pair.process (1, right.data(), block);
        }
        // Set after the last block of both channels, so the reading loop spans the whole time of
        // writing.
        writerDone = true;
    });

    int reads = 0;
    while (! writerDone.load())
    {
        List result {};
        // A false return is a normal outcome here: both lists were being written at that moment.
        // The loop then tries again.
        if (readMergedPartialLists (pair, result))
        {
            ++reads;
            ASSERT_GE (result.count, 0);
            ASSERT_LE (result.count, 64);
            for (int i = 0; i < result.count; ++i)
                ASSERT_TRUE (std::isfinite (result.entries[i].frequency));
        }
    }
    writer.join();

    // After the join no writer can be inside a list, so this read has to succeed.
    List result {};
    ASSERT_TRUE (readMergedPartialLists (pair, result));
    // Counted with the merge's own limit of 0.35 semitone. Both channels carry the same sine, so 2
    // would mean their partials were not joined and 0 that the sine is missing. The number of
    // reads is only reported, since the writer may finish before the first one.
    int nearSine = 0;
    for (int i = 0; i < result.count; ++i)
        if (std::abs (12.0 * std::log2 (result.entries[i].frequency / frequency)) < 0.35)
            ++nearSine;
    EXPECT_EQ (nearSine, 1) << "reads during writing: " << reads;
}
