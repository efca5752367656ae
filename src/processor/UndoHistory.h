#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

// A slot's content before an undo step overwrote it.
struct UndoSlotRecord
{
    int32_t slot = 0;
    juce::MemoryBlock block;
    juce::String name;
    bool pristine = false;
};

// One step of the undo history.
struct UndoEntry
{
    juce::ValueTree tree;
    int activeSlot = 0;
    bool pristine = false;
    juce::String label;
    std::vector<UndoSlotRecord> slots;
};

namespace UndoHistoryStream
{
constexpr int maxEntries = 999;
constexpr int maxSavedEntries = 300;
constexpr int maxSlotRecords = 4;
constexpr int32_t maxBlockBytes = 16777215;
} // namespace UndoHistoryStream

// The saved form of the history: JUCE's base64 text of a zlib stream holding the entries.
juce::String encodeUndoHistory (const std::vector<UndoEntry>& entries, int index);

// Appends the entries the text holds to history and sets historyIndex (which the caller has set to
// -1 on an emptied history). Damaged text keeps the entries read completely before the damage.
void decodeUndoHistory (const juce::String& text, int activeSnapshot, std::vector<UndoEntry>& history,
                        int& historyIndex);

// JUCE's base64 form ("count.chars"), decoded only when the text carries at least the bytes its count
// claims; false (and an empty block) otherwise, so a damaged count never sizes an allocation.
bool decodeBase64Checked (const juce::String& text, juce::MemoryBlock& out);

// Reads one value tree in JUCE's binary form, refusing counts the data cannot back and nesting deeper
// than a sound tree ever goes; an invalid tree when the data is damaged or runs out.
juce::ValueTree readValueTreeChecked (juce::InputStream& input);
