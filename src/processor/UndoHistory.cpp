// The undo history's saved form: JUCE's base64 text of a zlib stream (level 6) holding a header
// (-1, version 2, count, index) and the entries, oldest first. The older form without a header
// (count, index, trees) is still read.
#include "processor/UndoHistory.h"
#include "processor/UntrustedFile.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace
{
// The older form starts with its entry count, which must be at least 1, so a first value of -1
// cannot be mistaken for one.
constexpr int formatMarker = -1;
constexpr int formatVersion = 2;
// Bounds the recursion for nested trees and, counted separately, for nested arrays, so that
// damaged data cannot exhaust the stack.
constexpr int maxTreeDepth = 32;

// Bytes read in pieces, so a damaged count costs at most what the stream really holds.
void readUpTo (juce::InputStream& input, juce::MemoryBlock& out, int64_t count)
{
    out.reset();
    char buffer[4096];
    juce::MemoryOutputStream collected (out, false);
    while (count > 0)
    {
        const int want = (int) std::min<int64_t> (count, (int64_t) sizeof (buffer));
        const int got = input.read (buffer, want);
        if (got <= 0)
            break;
        collected.write (buffer, (size_t) got);
        count -= got;
    }
    // The stream may grow the block beyond what was written; flushing trims it, so callers can
    // compare its size with the count they asked for.
    collected.flush();
}

// JUCE's compressed int, with the same results for good data; damaged data gives nullopt.
std::optional<int> readCompressedIntChecked (juce::InputStream& input)
{
    uint8_t sizeByte = 0;
    if (input.read (&sizeByte, 1) != 1)
        return std::nullopt;
    if (sizeByte == 0)
        return 0;
    // The low seven bits give the number of value bytes and the top bit the sign. The bytes 02 2C
    // 01 read as 300, and 82 2C 01 as -300.
    const int numBytes = sizeByte & 0x7f;
    if (numBytes > 4)
        return std::nullopt;
    char bytes[4] = {};
    if (input.read (bytes, numBytes) != numBytes)
        return std::nullopt;
    const auto num = (int) juce::ByteOrder::littleEndianInt (bytes);
    return (sizeByte >> 7) != 0 ? -num : num;
}

// Reads one var in JUCE's stream layout: a compressed size, a marker byte, then the payload.
// nullopt means that the data is damaged, while a void var is a valid value.
std::optional<juce::var> readVarChecked (juce::InputStream& input, int depth)
{
    const auto numBytes = readCompressedIntChecked (input);
    if (! numBytes || *numBytes < 0)
        return std::nullopt;
    if (*numBytes == 0)
        return juce::var();

    uint8_t marker = 0;
    if (input.read (&marker, 1) != 1)
        return std::nullopt;
    // The stored size includes the marker byte that has just been read.
    const int payload = *numBytes - 1;

    switch (marker)
    {
        case 1: if (payload < 4) return std::nullopt; return juce::var (input.readInt());
        case 2: return juce::var (true);
        case 3: return juce::var (false);
        case 4: if (payload < 8) return std::nullopt; return juce::var (input.readDouble());
        case 6: if (payload < 8) return std::nullopt; return juce::var (input.readInt64());
        case 5:
        case 8:
        {
            juce::MemoryBlock bytes;
            readUpTo (input, bytes, payload);
            // Fewer bytes than announced means that the stream ended early, so the value is
            // refused rather than shortened.
            if ((int) bytes.getSize() != payload)
                return std::nullopt;
            if (marker == 8)
                return juce::var (bytes);
            return juce::var (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                                      (int) juce::jmin (bytes.getSize(), (size_t) INT_MAX)));
        }
        case 7:
        {
            if (depth >= maxTreeDepth)
                return std::nullopt;
            const auto count = readCompressedIntChecked (input);
            // Every element takes at least one byte of the payload.
            if (! count || *count < 0 || *count > payload)
                return std::nullopt;
            juce::Array<juce::var> elements;
            for (int i = 0; i < *count; ++i)
            {
                auto element = readVarChecked (input, depth + 1);
                if (! element)
                    return std::nullopt;
                elements.add (*element);
            }
            return juce::var (elements);
        }
        default:
            // An unknown marker is no error: its payload is skipped so that the next item starts
            // at the right place, and the value becomes void.
            input.skipNextBytes (payload);
            return juce::var();
    }
}

// Reads the layout that ValueTree::writeToStream produces: type, property count, name and value
// pairs, child count, children. An invalid tree signals failure.
juce::ValueTree readTree (juce::InputStream& input, int depth)
{
    if (depth > maxTreeDepth)
        return {};

    // At the end of the stream this gives an empty string, so an inflated child count ends at the
    // first missing child instead of running on.
    const auto type = input.readString();
    if (type.isEmpty())
        return {};

    juce::ValueTree tree (type);
    const auto numProps = readCompressedIntChecked (input);
    if (! numProps || *numProps < 0)
        return {};
    for (int i = 0; i < *numProps; ++i)
    {
        const auto name = input.readString();
        if (name.isEmpty())
            return {};
        auto value = readVarChecked (input, 0);
        if (! value)
            return {};
        tree.setProperty (name, *value, nullptr);
    }

    const auto numChildren = readCompressedIntChecked (input);
    if (! numChildren || *numChildren < 0)
        return {};
    for (int i = 0; i < *numChildren; ++i)
    {
        auto child = readTree (input, depth + 1);
        // One bad child discards the whole tree, because after a failure the position in the
        // stream no longer matches the layout.
        if (! child.isValid())
            return {};
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// Every negative index becomes -1, meaning no slot, and anything above 3 becomes 3.
int clampSlot (int v) { return v < 0 ? -1 : std::min (v, 3); }

// At most one record per slot index (the last written for each), at most four in all.
std::vector<const UndoSlotRecord*> recordsToWrite (const std::vector<UndoSlotRecord>& records)
{
    // Holds pointers into the caller's records, so the result is usable only while that vector is
    // unchanged.
    std::vector<const UndoSlotRecord*> kept;
    for (const auto& r : records)
    {
        // An earlier record for the same clamped slot is removed before the new one is added:
        // slots 0, 1, 0 leave 1 and the second 0.
        kept.erase (std::remove_if (kept.begin(), kept.end(), [&] (auto* k) { return clampSlot (k->slot) == clampSlot (r.slot); }),
                    kept.end());
        kept.push_back (&r);
    }
    // Clamping allows five values, -1 to 3, so one record more than the limit can remain; the
    // earliest is dropped.
    if (kept.size() > (size_t) UndoHistoryStream::maxSlotRecords)
        kept.erase (kept.begin(), kept.end() - UndoHistoryStream::maxSlotRecords);
    return kept;
}
} // namespace

juce::ValueTree readValueTreeChecked (juce::InputStream& input)
{
    return readTree (input, 0);
}

bool decodeBase64Checked (const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return false;

    // JUCE's text form is a decimal byte count, a dot, then the characters. Ten digits are enough
    // for any int, and the comparison with INT_MAX settles the rest.
    const auto countText = text.substring (0, dot);
    if (countText.isEmpty() || countText.length() > 10 || ! countText.containsOnly ("0123456789"))
        return false;
    const auto count = countText.getLargeIntValue();
    if (count > INT_MAX)
        return false;

    // Characters JUCE's decoder takes (it skips any other): 43..122 with a table entry.
    static const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
    int64_t carried = 0;
    for (auto p = text.getCharPointer() + (dot + 1); ! p.isEmpty(); ++p)
        if (alphabet.containsChar (*p))
            ++carried;
    // Each character carries 6 bits, so a count of 3 needs 24 bits, or 4 characters; with 3
    // characters it is refused. JUCE sizes its buffer from the count, so this check keeps a short
    // text from demanding a huge allocation.
    if (count * 8 > carried * 6)
        return false;

    return out.fromBase64Encoding (text);
}

// The order of the writes is the file format: decodeUndoHistory must read the same fields in the
// same order, so a change here needs its counterpart there.
juce::String encodeUndoHistory (const std::vector<UndoEntry>& entries, int index)
{
    juce::MemoryOutputStream compressedBytes;
    {
        juce::GZIPCompressorOutputStream zip (compressedBytes, 6);
        zip.writeInt (formatMarker);
        zip.writeInt (formatVersion);
        zip.writeInt ((int) entries.size());
        zip.writeInt (index);
        for (const auto& e : entries)
        {
            e.tree.writeToStream (zip);
            zip.writeInt (e.activeSlot);
            zip.writeBool (e.pristine);
            zip.writeString (e.label);
            const auto records = recordsToWrite (e.slots);
            zip.writeInt ((int) records.size());
            for (const auto* r : records)
            {
                zip.writeInt (r->slot);
                zip.writeString (r->name);
                zip.writeBool (r->pristine);
                // A block the reader would not take back is written as empty, so the stream stays in step.
                const bool fits = r->block.getSize() <= (size_t) UndoHistoryStream::maxBlockBytes;
                const int size = fits ? (int) r->block.getSize() : 0;
                zip.writeInt (size);
                if (size > 0)
                    zip.write (r->block.getData(), (size_t) size);
            }
        }
        // Flushing finishes the zlib stream, and the scope closes the compressor before its bytes
        // are turned into text.
        zip.flush();
    }
    return compressedBytes.getMemoryBlock().toBase64Encoding();
}

// Appends the decoded entries to the history. If none can be read, both the history and the index
// stay as they were.
void decodeUndoHistory (const juce::String& text, int activeSnapshot, std::vector<UndoEntry>& history,
                        int& historyIndex)
{
    juce::MemoryBlock compressed;
    if (! decodeBase64Checked (text, compressed))
        return;

    // The stream borrows the bytes instead of copying them, so the compressed block must outlive
    // both streams.
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream input (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);

    // Decides the form: -1 announces the header, and any other value is already the older form's
    // count. An old stream starting 3, 2 holds 3 entries with index 2.
    const int first = input.readInt();
    int count = 0;
    int index = 0;
    const bool current = first == formatMarker;
    if (current)
    {
        (void) input.readInt();
        count = input.readInt();
        index = input.readInt();
    }
    else
    {
        count = first;
        index = input.readInt();
    }
    if (count < 1 || count > UndoHistoryStream::maxEntries)
        return;

    const int defaultSlot = std::clamp (activeSnapshot, 0, 3);
    const auto sizeBefore = history.size();
    for (int n = 0; n < count && ! input.isExhausted(); ++n)
    {
        UndoEntry e;
        e.tree = readValueTreeChecked (input);
        // Entries read so far are kept, but reading stops here, since the start of the next entry
        // is unknown.
        if (! e.tree.isValid())
            break;

        if (current)
        {
            e.activeSlot = clampSlot (input.readInt());
            e.pristine = input.readBool();
            e.label = cleanNameFromFile (input.readString());
            const int records = input.readInt();
            // A negative count runs no loop, and a count above the limit is cut to the number of
            // records the writer can produce.
            for (int r = 0; r < std::min (records, UndoHistoryStream::maxSlotRecords); ++r)
            {
                UndoSlotRecord rec;
                rec.slot = clampSlot (input.readInt());
                rec.name = cleanNameFromFile (input.readString());
                rec.pristine = input.readBool();
                const int size = input.readInt();
                if (size >= 1 && size <= UndoHistoryStream::maxBlockBytes)
                    readUpTo (input, rec.block, size); // keeps only the bytes actually there
                e.slots.push_back (std::move (rec));
            }
        }
        else
        {
            // The older form stores no slot, so its entries take the slot that is active now,
            // clamped to 0..3.
            e.activeSlot = defaultSlot;
        }
        history.push_back (std::move (e));
    }

    // The saved index may point past the entries that survived: an index of 9 with 4 entries in
    // the history becomes 3.
    if (history.size() > sizeBefore)
        historyIndex = std::clamp (index, 0, (int) history.size() - 1);
}
