#pragma once

#include "dsp/eq/PartialLive.h"

// Merging the two partial lists a PartialLive pair publishes (channel 0 as list A, channel 1 as list B)
// into one list, for the SMOOTH limiter and the analyser. Never blocks the writer.

// True when a list-B partial at fB lies within 0.35 semitone of a result partial at f
// (frequencies below 1 Hz count as 1 Hz).
bool partialsWithinMergeDistance (float fB, float f) noexcept;

// Merges the entries of `other` in order into `result`: the first result entry within 0.35 semitone
// decides (the entry with the larger |gain| stays there); an unmatched entry is appended while the
// result holds fewer than 64 entries.
void mergePartialList (PartialList& result, const PartialList& other) noexcept;

// Reads list A into `result` (count 0 when it cannot be read consistently) and merges list B into it
// when list B can be read. True when either list was read.
bool readMergedPartialLists (const PartialLive& pair, PartialList& result) noexcept;
