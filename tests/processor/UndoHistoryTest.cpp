/*
 * Checks the text form of the undo history from both sides. What encodeUndoHistory writes is taken
 * apart by a separate base64 decoder, zlib and a small byte reader, so an error shared by the
 * encoder and decodeUndoHistory cannot cancel out. In the other direction, payloads are written
 * field by field, packed by encodeRaw and given to decodeUndoHistory, which allows counts, indices
 * and cuts that don't match the content. The output index starts at -1 in these tests, so a decode
 * that restores nothing can be told from one that restores entry 0.
 */
#include "processor/UndoHistory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace
{
// JUCE's base64 variant, decoded independently: "count.chars"; character i carries bits 6i..6i+5 of
// the data, counted from the least significant bit of byte 0.
std::vector<uint8_t> decodeJuceBase64 (const std::string& text)
{
    // The position of a character is its six-bit value. The dot stands for 0 and can appear in the
    // data as well, so only the first dot in the text separates the count.
    const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    const auto count = (size_t) std::stoul (text.substr (0, dot));
    std::vector<uint8_t> out (count, 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i, bit += 6)
    {
        const auto v = alphabet.find (text[i]);
        // The last character can carry more bits than the data has, and those are dropped. Two
        // bytes are 16 bits but need three characters, which hold 18.
        for (int b = 0; b < 6; ++b)
            if ((v >> b) & 1)
                if ((bit + (size_t) b) / 8 < count)
                    out[(bit + (size_t) b) / 8] |= (uint8_t) (1u << ((bit + (size_t) b) % 8));
    }
    return out;
}

std::vector<uint8_t> inflateZlib (const std::vector<uint8_t>& in)
{
    // One megabyte is the most a payload may inflate to here; uncompress fails on anything larger.
    // It also replaces size with the real length, to which the buffer is then cut.
    std::vector<uint8_t> out (1 << 20);
    uLongf size = (uLongf) out.size();
    EXPECT_EQ (uncompress (out.data(), &size, in.data(), (uLong) in.size()), Z_OK);
    out.resize (size);
    return out;
}

// Walks the payload front to back, each read moving pos past what it took. It keeps a reference,
// so the vector must outlive it, and at() throws on a read past the end instead of returning stray
// bytes.
struct Reader
{
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    int32_t int32()
    {
        // Least significant byte first, gathered unsigned so that the shift by 24 cannot overflow
        // a signed value. Four bytes of 0xFF come out as -1.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t) bytes.at (pos++) << (8 * i);
        return (int32_t) v;
    }
    uint8_t byte() { return bytes.at (pos++); }
    std::string string()
    {
        std::string s;
        while (bytes.at (pos) != 0)
            s += (char) bytes[pos++];
        ++pos;
        return s;
    }
};

// The smallest tree with a property and a child that still resembles a sound state; wgt tells the
// entries of one history apart.
juce::ValueTree soundTree (float wgt)
{
    juce::ValueTree t ("State");
    t.setProperty ("chainOrder0", 1, nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "eq_wgt0", nullptr);
    param.setProperty ("value", wgt, nullptr);
    t.appendChild (param, nullptr);
    return t;
}

juce::String encodeRaw (const juce::MemoryBlock& payload, bool compress = true)
{
    juce::MemoryOutputStream out;
    if (compress)
    {
        juce::GZIPCompressorOutputStream zip (out, 6);
        zip.write (payload.getData(), payload.getSize());
        // Flushing ends the zlib stream, so it has to come after the last write and before the
        // bytes in out are read.
        zip.flush();
    }
    return out.getMemoryBlock().toBase64Encoding();
}
} // namespace

TEST (UndoHistoryStream, OneEntryDecodesIndependentlyToTheByteLayout)
{
    UndoEntry e { soundTree (12.0f), 2, true, "Warm", {} };
    const auto text = encodeUndoHistory ({ e }, 0);

    const auto compressed = decodeJuceBase64 (text.toStdString());
    ASSERT_GE (compressed.size(), 2u);
    // These two bytes open a zlib stream made with the default compression level.
    EXPECT_EQ (compressed[0], 0x78);
    EXPECT_EQ (compressed[1], 0x9C);
    const auto payload = inflateZlib (compressed);

    Reader r { payload };
    // The header is four integers: -1 marks the current form, then follow the version, the number
    // of entries and the index. The older form starts with its count, so -1 cannot be mistaken for
    // one.
    EXPECT_EQ (r.int32(), -1);
    EXPECT_EQ (r.int32(), 2);
    EXPECT_EQ (r.int32(), 1);
    EXPECT_EQ (r.int32(), 0);
    juce::MemoryOutputStream treeBytes;
    e.tree.writeToStream (treeBytes);
    const auto* tb = static_cast<const uint8_t*> (treeBytes.getData());
    // The length is checked first because memcmp would otherwise read past a payload that is too
    // short.
    ASSERT_LE (r.pos + treeBytes.getDataSize(), payload.size());
    EXPECT_EQ (std::memcmp (payload.data() + r.pos, tb, treeBytes.getDataSize()), 0);
    r.pos += treeBytes.getDataSize();
    // After the tree come the active slot, the pristine flag as one byte, the label with its
    // closing zero and the number of slot records.
    EXPECT_EQ (r.int32(), 2);
    EXPECT_EQ (r.byte(), 1);
    EXPECT_EQ (r.string(), "Warm");
    EXPECT_EQ (r.int32(), 0);
    // Nothing may follow the last entry.
    EXPECT_EQ (r.pos, payload.size());

    std::vector<UndoEntry> back;
    int index = -1;
    decodeUndoHistory (text, 0, back, index);
    ASSERT_EQ (back.size(), 1u);
    EXPECT_TRUE (back[0].tree.isEquivalentTo (e.tree));
    EXPECT_EQ (back[0].activeSlot, 2);
    EXPECT_TRUE (back[0].pristine);
    EXPECT_EQ (back[0].label, "Warm");
    EXPECT_EQ (index, 0);
}

TEST (UndoHistoryStream, SlotRecordsRoundTripAndStayWithinTheReadersLimits)
{
    UndoEntry e { soundTree (1.0f), 1, false, {}, {} };
    e.slots.push_back ({ 0, juce::MemoryBlock ("old A", 5), "A", true });
    e.slots.push_back ({ 2, juce::MemoryBlock(), "", false });
    e.slots.push_back ({ 0, juce::MemoryBlock ("newer A", 7), "A2", false }); // the last for slot 0 wins
    e.slots.push_back ({ 1, juce::MemoryBlock ("B", 1), "B", false });
    e.slots.push_back ({ 3, juce::MemoryBlock ("D", 1), "D", true });
    UndoEntry second { soundTree (2.0f), 0, false, "after", {} };

    std::vector<UndoEntry> back;
    int index = -1;
    decodeUndoHistory (encodeUndoHistory ({ e, second }, 1), 0, back, index);
    ASSERT_EQ (back.size(), 2u);
    // Of several records for one slot the last survives, at its own place in the order: slots 0,
    // 2, 0, 1, 3 become 2, 0, 1, 3. That leaves at most one record for each of the four slots. The
    // empty block of slot 2 is kept as a record.
    ASSERT_EQ (back[0].slots.size(), 4u);
    EXPECT_EQ (back[0].slots[0].slot, 2);
    EXPECT_TRUE (back[0].slots[0].block.isEmpty());
    EXPECT_EQ (back[0].slots[1].slot, 0);
    EXPECT_EQ (back[0].slots[1].block.toString(), "newer A");
    EXPECT_EQ (back[0].slots[1].name, "A2");
    EXPECT_EQ (back[0].slots[3].slot, 3);
    EXPECT_TRUE (back[0].slots[3].pristine);
    EXPECT_EQ (back[1].label, "after");
    EXPECT_EQ (index, 1);
}

TEST (UndoHistoryStream, OlderFormCountsClampsAndCuts)
{
    const auto trees = [] (juce::MemoryOutputStream& s, int n) {
        for (int i = 0; i < n; ++i)
            soundTree ((float) i).writeToStream (s);
    };

    // Older form: count 3, index 5, three trees.
    {
        juce::MemoryOutputStream s;
        s.writeInt (3);
        s.writeInt (5);
        trees (s, 3);
        std::vector<UndoEntry> back;
        int index = -1;
        // Entries of the older form are bare trees, so each takes its slot from the second
        // argument, here 2, and has no label, flag or records. The stored index 5 is lowered to 2,
        // the last of three entries.
        decodeUndoHistory (encodeRaw (s.getMemoryBlock()), 2, back, index);
        ASSERT_EQ (back.size(), 3u);
        for (const auto& e : back)
        {
            EXPECT_EQ (e.activeSlot, 2);
            EXPECT_FALSE (e.pristine);
            EXPECT_TRUE (e.label.isEmpty());
            EXPECT_TRUE (e.slots.empty());
        }
        EXPECT_EQ (index, 2);
    }

    // Current form with a version other than 2, stored slots 7 and -5, count and cut cases.
    const auto current = [&] (int version, int count, int index, int present, std::vector<int> slots) {
        juce::MemoryOutputStream s;
        s.writeInt (-1);
        s.writeInt (version);
        s.writeInt (count);
        s.writeInt (index);
        // present is separate from count, so that a payload can promise more or fewer entries than
        // it holds.
        for (int i = 0; i < present; ++i)
        {
            soundTree ((float) i).writeToStream (s);
            s.writeInt (slots.empty() ? 0 : slots[(size_t) i % slots.size()]);
            s.writeBool (false);
            s.writeString ("e" + juce::String (i));
            s.writeInt (0);
        }
        return s.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock payload;
        size_t entries;
        int index;
    };
    // A count of 0 or 1000 is refused outright, even with three complete entries present, whereas
    // 999 is accepted and yields the ten that are there. The index is then fitted to the entries
    // restored: 6 becomes 2 when only three were read, and -4 becomes 0.
    const Case cases[] = {
        { "version 7 reads like 2", current (7, 2, 1, 2, {}), 2, 1 },
        { "count 1000 restores nothing", current (2, 1000, 0, 3, {}), 0, -1 },
        { "count 0 restores nothing", current (2, 0, 0, 3, {}), 0, -1 },
        { "count 999 with 10 present", current (2, 999, 4, 10, {}), 10, 4 },
        { "cut after the third entry", current (2, 8, 6, 3, {}), 3, 2 },
        { "negative index", current (2, 2, -4, 2, {}), 2, 0 },
    };
    for (const auto& c : cases)
    {
        std::vector<UndoEntry> back;
        int index = -1;
        decodeUndoHistory (encodeRaw (c.payload), 0, back, index);
        EXPECT_EQ (back.size(), c.entries) << c.name;
        EXPECT_EQ (index, c.index) << c.name;
    }

    std::vector<UndoEntry> back;
    int index = -1;
    decodeUndoHistory (encodeRaw (current (2, 2, 0, 2, { 7, -5 })), 0, back, index);
    ASSERT_EQ (back.size(), 2u);
    // Stored slots are limited to the range -1 to 3, so 7 becomes 3 and -5 becomes -1.
    EXPECT_EQ (back[0].activeSlot, 3);
    EXPECT_EQ (back[1].activeSlot, -1);

    // A real stream cut at an entry boundary keeps the entries before the cut.
    {
        std::vector<UndoEntry> entries;
        for (int i = 0; i < 5; ++i)
            entries.push_back ({ soundTree ((float) i), 0, false, juce::String (i), {} });
        const auto full = inflateZlib (decodeJuceBase64 (encodeUndoHistory (entries, 4).toStdString()));
        // Find the end of the third entry by decoding the layout.
        Reader r { full };
        // Skips the header, four integers of four bytes each.
        r.pos = 16;
        for (int i = 0; i < 3; ++i)
        {
            juce::MemoryOutputStream tb;
            entries[(size_t) i].tree.writeToStream (tb);
            r.pos += tb.getDataSize();
            r.int32();
            r.byte();
            r.string();
            // This is the number of slot records. It is zero for these entries, so the next tree
            // follows at once.
            r.int32();
        }
        juce::MemoryBlock cut (full.data(), r.pos);
        std::vector<UndoEntry> kept;
        int keptIndex = -1;
        // The header still promises five entries and index 4; three are left, so the index falls
        // to 2.
        decodeUndoHistory (encodeRaw (cut), 0, kept, keptIndex);
        ASSERT_EQ (kept.size(), 3u);
        EXPECT_EQ (kept[2].label, "2");
        EXPECT_EQ (keptIndex, 2);
    }
}

TEST (UndoHistoryStream, DamagedTextsAndCounts)
{
    struct Case
    {
        const char* name;
        juce::String text;
    };
    const Case cases[] = {
        { "no dot", "ABCDEF" },
        { "empty", "" },
        { "count beyond the text", "2000000000.ABCD" },
        { "negative count", "-3.ABCD" },
        { "not zlib", juce::MemoryBlock ("plain bytes here", 16).toBase64Encoding() },
        { "empty stream", encodeRaw ({}) },
    };
    for (const auto& c : cases)
    {
        std::vector<UndoEntry> back;
        int index = -1;
        decodeUndoHistory (c.text, 0, back, index);
        EXPECT_TRUE (back.empty()) << c.name;
        EXPECT_EQ (index, -1) << c.name;
    }

    juce::MemoryBlock out;
    // Nine bytes need twelve characters and only two are present, so the text is refused and the
    // output stays empty.
    EXPECT_FALSE (decodeBase64Checked ("9.AB", out));
    EXPECT_TRUE (out.isEmpty());
    EXPECT_TRUE (decodeBase64Checked (juce::MemoryBlock ("xyz", 3).toBase64Encoding(), out));
    EXPECT_EQ (out.toString(), "xyz");

    // A hostile tree: a child count of two billion with no children present.
    juce::MemoryOutputStream s;
    // A tree is written as its type name, the number of properties and the number of children. The
    // reader has to stop when the input ends, whatever the count says, and return an invalid tree
    // rather than a partial one.
    s.writeString ("State");
    s.writeCompressedInt (0);
    s.writeCompressedInt (2000000000);
    juce::MemoryInputStream in (s.getData(), s.getDataSize(), false);
    EXPECT_FALSE (readValueTreeChecked (in).isValid());

    // A slot record whose byte count promises more than the stream holds keeps what is there.
    juce::MemoryOutputStream p;
    p.writeInt (-1);
    p.writeInt (2);
    p.writeInt (1);
    p.writeInt (0);
    soundTree (0.0f).writeToStream (p);
    p.writeInt (0);
    p.writeBool (false);
    p.writeString ("");
    p.writeInt (1);
    // A slot record consists of the slot, the name, the pristine flag, the byte count and the
    // bytes themselves. Here 16000000 bytes are announced and seven follow, and the record is
    // restored with those seven.
    p.writeInt (2);
    p.writeString ("C");
    p.writeBool (true);
    p.writeInt (16000000);
    p.write ("partial", 7);
    std::vector<UndoEntry> back;
    int index = -1;
    decodeUndoHistory (encodeRaw (p.getMemoryBlock()), 0, back, index);
    ASSERT_EQ (back.size(), 1u);
    ASSERT_EQ (back[0].slots.size(), 1u);
    EXPECT_EQ (back[0].slots[0].block.toString(), "partial");
}
