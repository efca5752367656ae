/*
 * Saves and restores the processor through the binary block a host would keep, and checks both the
 * bytes and the members that come back. The helpers turn processors into blocks, XML text into
 * blocks and blocks back into XML, so a test can either round-trip a live processor or hand it a
 * state it could not have saved itself. The usual path is to fill one processor, save it, restore
 * into a second and compare. Tests share no processor, but the debug log ring is a single instance
 * and is cleared by the test that reads it. Key lists, counts and defaults are written out as
 * literals, so a new parameter or key means edits in several tests.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/PlainParameters.h"
#include "processor/DebugLog.h"
#include "FreshStateGolden.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

namespace
{
juce::MemoryBlock save (MasteringChainProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void restore (MasteringChainProcessor& p, const juce::MemoryBlock& b)
{
    // The size goes over as an int, hence the cast; an empty block arrives as size 0.
    p.setStateInformation (b.getData(), (int) b.getSize());
}

// Text that does not parse gives an empty block, so a typing slip in a test's XML shows up later
// as a restore that did nothing, not as a failure here.
juce::MemoryBlock blockOf (const juce::String& xmlText)
{
    juce::MemoryBlock b;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, b);
    return b;
}

// The result is null if the block lacks JUCE's header or its text does not parse. Callers that
// dereference it at once rely on the block having just been saved.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& b)
{
    return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
}

// JUCE's binary XML wrapper: "VC2!", the text length (32-bit little-endian), the text, a zero byte.
juce::MemoryBlock wrapped (const char* text)
{
    juce::MemoryBlock b;
    // strlen leaves the terminator out, so the length field covers the text alone and the finished
    // block is nine bytes longer: four of magic, four of length and the closing zero.
    const auto length = (uint32_t) std::strlen (text);
    b.append ("VC2!", 4);
    // Split by shifts so that the result does not depend on the machine's byte order: a length of
    // 300 (0x012C) gives 2C 01 00 00.
    const uint8_t le[4] = { (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    b.append (le, 4);
    b.append (text, length);
    b.append ("", 1);
    return b;
}
} // namespace

// The comparison covers the whole wrapper, so attribute order, number formatting and text length
// all count. The second half saves again from a restored processor: a value that changed on its
// way through parsing would alter the bytes.
TEST (SessionState, FreshBlockMatchesGoldenAndRoundTripsByteForByte)
{
    MasteringChainProcessor p;
    const auto block = save (p);

    // Setting the environment variable to any text prints the current state for copying into the
    // golden header; the comparison still runs. The + 8 skips the magic and length bytes, so only
    // the XML is printed.
    if (juce::SystemStats::getEnvironmentVariable ("KESTAL_WRITE_GOLDEN", {}).isNotEmpty())
        std::printf ("%s\n", block.toString().toRawUTF8() + 8);

    EXPECT_TRUE (block == wrapped (freshStateGolden)) << "fresh state block: "
                                                      << juce::String (block.toString().toRawUTF8() + 8);

    MasteringChainProcessor q;
    restore (q, block);
    EXPECT_TRUE (save (q) == block);
}

// JUCE's XML keeps attributes in the order they were added, so the order of writing is part of the
// format. The list also shows what a fresh processor leaves out: it has no snapshot keys and no
// undoHist.
TEST (SessionState, FreshBlockRootKeys)
{
    MasteringChainProcessor p;
    const auto xml = xmlOf (save (p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "State");

    const juce::StringArray expectedOrder { "chainOrder0", "chainOrder1", "chainOrder2", "chainOrder3", "activeSnapshot",
                                            "outputKMode", "monPrintExport", "monSectionOff", "uiZoomScale", "uiThemeId",
                                            "uiViewState", "kestalTint", "slotPreset0", "slotPristine0", "slotPreset1",
                                            "slotPristine1", "slotPreset2", "slotPristine2", "slotPreset3", "slotPristine3" };
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));
    EXPECT_EQ (names.joinIntoString (","), expectedOrder.joinIntoString (","));

    // Values are compared as text, so 1.0 must not turn into 1. uiViewState packs 27 integers into
    // one attribute, separated by spaces; the 100 is entry 15.
    const std::pair<const char*, const char*> values[] = {
        { "chainOrder0", "1" }, { "chainOrder1", "2" }, { "chainOrder2", "0" }, { "chainOrder3", "3" },
        { "activeSnapshot", "0" }, { "outputKMode", "1" }, { "monPrintExport", "0" }, { "monSectionOff", "0" },
        { "uiZoomScale", "1.0" }, { "uiThemeId", "5" },
        { "uiViewState", "2 0 0 2 -1 1 0 0 1 1 1 0 0 1 0 100 0 1 0 1 1 0 0 2 3 0 1" }, { "kestalTint", "0" },
        { "slotPreset0", "" }, { "slotPristine0", "0" }, { "slotPreset3", "" }, { "slotPristine3", "0" },
    };
    for (const auto& [key, value] : values)
        EXPECT_EQ (xml->getStringAttribute (key), value) << key;

    // The children are one PARAM per saved parameter. The two listen parameters must not be among
    // them, and the 197 does not count them; the next test reaches the same number by skipping
    // those two ids.
    int params = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_NE (child->getStringAttribute ("id"), "eq_listen");
        EXPECT_NE (child->getStringAttribute ("id"), "de_listen");
        ++params;
    }
    EXPECT_EQ (params, 197);
}

// Moves each saved parameter off its default, so that one skipped by the restore would show its
// default in q. The expected value is read back after the set, because a parameter may snap the
// request to a legal step.
TEST (SessionState, EverySavedParameterSurvivesRoundTripAtNonDefault)
{
    MasteringChainProcessor p;
    std::map<juce::String, float> expected;
    for (auto* raw : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (raw);
        ASSERT_NE (param, nullptr);
        const auto id = param->getParameterID();
        if (id == "eq_listen" || id == "de_listen")
            continue;

        const float def = param->getDefaultValue();
        // Takes the normalised end away from the default: 0.3 goes to 1, while 0.5 or more goes to
        // 0. The target therefore cannot equal the default, even for a two-state parameter.
        float target = def < 0.5f ? 1.0f : 0.0f;
        // The comparison is on the plain value, below 0.5 meaning mode 0. A restore in mode 0 also
        // forces wide_partial_add to 0, as OldPartialModeRule shows, so another value expected for
        // that parameter could not survive.
        if (id == "wide_ss_mode" && param->convertFrom0to1 (target) < 0.5f)
            target = 1.0f; // 0 is rewritten by the old partial-mode rule
        param->setValueNotifyingHost (target);
        expected[id] = param->convertFrom0to1 (param->getValue());
        EXPECT_NE (param->getValue(), def) << id;
    }
    EXPECT_EQ (expected.size(), 197u);

    const auto block = save (p);
    MasteringChainProcessor q;
    restore (q, block);
    for (const auto& [id, value] : expected)
    {
        auto* param = q.apvts.getParameter (id);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getValue()), value) << id;
    }
    // Stricter than the loop above, which allows a few units of float rounding: the second save
    // must give the same bytes.
    EXPECT_TRUE (save (q) == block);
}

TEST (SessionState, SessionKeysRoundTripAndAbsentKeysFollowTheirRules)
{
    MasteringChainProcessor p;
    // The values from here on differ from the fresh ones where a lost key has to show, and lie
    // inside the ranges pinned by the clamp test, so the restore has no reason to alter them.
    p.activeSnapshot.store (2);
    p.outputKMode = 4;
    p.monPrintExport = true;
    p.monSectionOff = true;
    p.uiZoomScale = 1.5;
    p.uiThemeId = 3;
    p.kestalTint = 2;
    // Each entry gets its own number, so a swapped or shifted entry would fail as well as a lost
    // one.
    for (int i = 0; i < 27; ++i)
        p.uiViewState[(size_t) i] = 100 + i;
    p.slotPreset = { "A name", "", "C name", "D" };
    p.slotPristine = { true, false, true, false };
    // The slot holds plain text and not a state, so this also shows that a restore hands slot
    // bytes back without having to understand them. The bytes and hasData are set together because
    // the two have to agree.
    p.snapshotSlots[1].stateBlock.append ("slot B bytes", 12);
    p.snapshotSlots[1].hasData = true;
    p.chainOrder = { 3, 2, 1, 0 };
    const auto block = save (p);

    MasteringChainProcessor q;
    restore (q, block);
    EXPECT_EQ (q.activeSnapshot.load(), 2);
    EXPECT_EQ (q.outputKMode.load(), 4);
    EXPECT_TRUE (q.monPrintExport.load());
    EXPECT_TRUE (q.monSectionOff.load());
    EXPECT_DOUBLE_EQ (q.uiZoomScale.load(), 1.5);
    EXPECT_EQ (q.uiThemeId.load(), 3);
    EXPECT_EQ (q.kestalTint.load(), 2);
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ (q.uiViewState[(size_t) i].load(), 100 + i);
    EXPECT_EQ (q.slotPreset, p.slotPreset);
    EXPECT_EQ (q.slotPristine, p.slotPristine);
    EXPECT_TRUE (q.snapshotSlots[1].hasData);
    EXPECT_TRUE (q.snapshotSlots[1].stateBlock == p.snapshotSlots[1].stateBlock);
    EXPECT_FALSE (q.snapshotSlots[0].hasData);
    EXPECT_EQ (q.chainOrder, (std::array<int, 4> { 3, 2, 1, 0 }));
    EXPECT_EQ (q.stateRestoreCount.load(), 1);
    EXPECT_TRUE (save (q) == block);

    // A block without snapshot keys leaves the slots; without name keys it empties the names.
    auto xml = xmlOf (block);
    xml->removeAttribute ("snapshot1");
    xml->removeAttribute ("slotPreset0");
    xml->removeAttribute ("slotPristine0");
    juce::MemoryBlock reduced;
    juce::AudioProcessor::copyXmlToBinary (*xml, reduced);
    MasteringChainProcessor r;
    // The slot starts with bytes of its own, so being left alone can be told from being emptied.
    r.snapshotSlots[1].stateBlock.append ("kept", 4);
    r.snapshotSlots[1].hasData = true;
    restore (r, reduced);
    EXPECT_EQ (r.snapshotSlots[1].stateBlock.toString(), "kept");
    EXPECT_EQ (r.slotPreset[0], "");
    EXPECT_FALSE (r.slotPristine[0]);
    // The name whose key stayed in the block is still restored: a missing key affects its own slot
    // and no other.
    EXPECT_EQ (r.slotPreset[2], "C name");
}

TEST (SessionState, ClampsAndViewStateTokens)
{
    struct Case
    {
        const char* attributes;
        double zoom;
        int theme, active, kmode, tint;
    };
    // The rows pin these ranges: zoom 0.8 to 2.0, theme 0 to 5, active snapshot 0 to 3, K mode 0
    // to 5, tint 0 to 2. Each of the first two rows sends activeSnapshot past the opposite end
    // from the other values, so -2 becomes 0 and 9 becomes 3. A zoom of nan ends at 1.0 and not at
    // either limit.
    const Case cases[] = {
        { R"(uiZoomScale="5.0" uiThemeId="9" activeSnapshot="-2" outputKMode="7" kestalTint="3")", 2.0, 5, 0, 5, 2 },
        { R"(uiZoomScale="0.5" uiThemeId="-1" activeSnapshot="9" outputKMode="-4" kestalTint="-1")", 0.8, 0, 3, 0, 0 },
        { R"(uiZoomScale="nan" uiThemeId="2" activeSnapshot="1" outputKMode="2" kestalTint="1")", 1.0, 2, 1, 2, 1 },
    };
    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        restore (p, blockOf (juce::String ("<State ") + c.attributes + "/>"));
        EXPECT_DOUBLE_EQ (p.uiZoomScale.load(), c.zoom) << c.attributes;
        EXPECT_EQ (p.uiThemeId.load(), c.theme) << c.attributes;
        EXPECT_EQ (p.activeSnapshot.load(), c.active) << c.attributes;
        EXPECT_EQ (p.outputKMode.load(), c.kmode) << c.attributes;
        EXPECT_EQ (p.kestalTint.load(), c.tint) << c.attributes;
    }

    // Three tokens reach entries 0 to 2 and the rest keep what the processor held, here the
    // defaults 2 and 100. The unreadable x9 must leave entry 2 at 0.
    MasteringChainProcessor three;
    restore (three, blockOf (R"(<State uiViewState="7 8 x9"/>)"));
    EXPECT_EQ (three.uiViewState[0].load(), 7);
    EXPECT_EQ (three.uiViewState[1].load(), 8);
    EXPECT_EQ (three.uiViewState[2].load(), 0);
    EXPECT_EQ (three.uiViewState[3].load(), 2); // kept
    EXPECT_EQ (three.uiViewState[15].load(), 100);

    // Thirty tokens for 27 entries: the last three must be dropped and not written past the array.
    juce::StringArray thirty;
    for (int i = 0; i < 30; ++i)
        thirty.add (juce::String (i + 1));
    MasteringChainProcessor many;
    restore (many, blockOf ("<State uiViewState=\"" + thirty.joinIntoString (" ") + "\"/>"));
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ (many.uiViewState[(size_t) i].load(), i + 1);
}

// A lower-case root is accepted. A root of another name is refused as a whole, so neither its
// attribute nor its PARAM gets in.
TEST (SessionState, RootMatchedIgnoringCaseOtherRootsIgnored)
{
    MasteringChainProcessor p;
    restore (p, blockOf (R"(<state><PARAM id="eq_wgt0" value="-40"/></state>)"));
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), -40.0f);
    EXPECT_EQ (p.stateGeneration.load(), 1);

    restore (p, blockOf (R"(<Other outputKMode="3"><PARAM id="eq_wgt0" value="10"/></Other>)"));
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), -40.0f);
    EXPECT_EQ (p.outputKMode.load(), 1);
    // Both calls raise stateGeneration, accepted or not, while stateRestoreCount counts only the
    // accepted one.
    EXPECT_EQ (p.stateGeneration.load(), 2);
    EXPECT_EQ (p.stateRestoreCount.load(), 1);
}

// With wide_ss_mode 0 the mode stays 0 and wide_partial_add is forced from 0.7 to 0; with mode 2
// the 0.7 is kept. The trees go straight to applyStateTree, so the binary wrapper plays no part.
TEST (SessionState, OldPartialModeRule)
{
    MasteringChainProcessor p;
    p.applyStateTree (juce::ValueTree::fromXml (
        R"(<State><PARAM id="wide_ss_mode" value="0"/><PARAM id="wide_partial_add" value="0.7"/></State>)"));
    EXPECT_FLOAT_EQ (plain (p, "wide_ss_mode"), 0.0f) << "PARTIAL OFF reads back as PARTIAL OFF";
    EXPECT_FLOAT_EQ (plain (p, "wide_partial_add"), 0.0f);
    // Saved and read again, it stays PARTIAL OFF.
    MasteringChainProcessor r;
    r.applyStateTree (p.captureSoundState());
    EXPECT_FLOAT_EQ (plain (r, "wide_ss_mode"), 0.0f);
    EXPECT_FLOAT_EQ (plain (r, "wide_partial_add"), 0.0f);

    MasteringChainProcessor q;
    q.applyStateTree (juce::ValueTree::fromXml (
        R"(<State><PARAM id="wide_ss_mode" value="2"/><PARAM id="wide_partial_add" value="0.7"/></State>)"));
    EXPECT_FLOAT_EQ (plain (q, "wide_ss_mode"), 2.0f);
    EXPECT_NEAR (plain (q, "wide_partial_add"), 0.7f, 1e-6f);
}

TEST (SessionState, ChainOrderKeysAndNonPermutationsKeepTheOrder)
{
    struct Case
    {
        const char* attributes;
        std::array<int, 4> expected;
    };
    // A missing key keeps that position's current entry, and the completed order is then judged as
    // a whole. Starting from { 1, 2, 0, 3 }, chainOrder0=2 with chainOrder2=1 makes { 2, 2, 1, 3
    // }, which is refused; chainOrder0=0 with chainOrder2=1 makes { 0, 2, 1, 3 }, which is taken.
    // An index outside 0 to 3 leaves the order unchanged.
    const Case cases[] = {
        { R"(chainOrder0="3" chainOrder1="2" chainOrder2="1" chainOrder3="0")", { 3, 2, 1, 0 } },
        { R"(chainOrder0="2" chainOrder2="1")", { 1, 2, 0, 3 } }, // a duplicate: kept as it was
        { R"(chainOrder0="0" chainOrder2="1")", { 0, 2, 1, 3 } },
        { R"(chainOrder0="7" chainOrder1="2" chainOrder2="0" chainOrder3="3")", { 1, 2, 0, 3 } },
        { R"(chainOrder0="1" chainOrder1="1" chainOrder2="1" chainOrder3="1")", { 1, 2, 0, 3 } },
        { R"(chainOrder0="-1" chainOrder1="2" chainOrder2="0" chainOrder3="3")", { 1, 2, 0, 3 } },
    };
    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        restore (p, blockOf (juce::String ("<State ") + c.attributes + "/>"));
        EXPECT_EQ (p.chainOrder, c.expected) << c.attributes;
    }
}

// Works in three stages: fixed bad blocks checked against invariants, blocks that must be refused
// without any change, and random byte damage to a block with a history.
TEST (SessionState, DamagedOrHostileBlocksLeaveASaneProcessor)
{
    MasteringChainProcessor good;
    // The good state differs from a fresh one in a parameter, a name, a slot and the order, so a
    // bad block that wiped one of them would show in the text comparison further down.
    setPlain (good, "eq_wgt1", -33.0f);
    good.slotPreset[2] = "Keep";
    good.snapshotSlots[2].stateBlock.append ("ok", 2);
    good.snapshotSlots[2].hasData = true;
    good.chainOrder = { 3, 1, 2, 0 };
    const auto goodBlock = save (good);
    const auto goodText = xmlOf (goodBlock)->toString();

    // None of the 200000 tags is closed. A parser that recursed once per level without a limit
    // would run out of stack.
    std::string nested;
    for (int i = 0; i < 200000; ++i)
        nested += "<a>";
    juce::MemoryBlock deep;
    deep.append ("VC2!", 4);
    const auto nestedText = "<State>" + nested;
    // The length matches the text, so it is the nesting and not the header that makes this block
    // bad.
    const auto len = (uint32_t) nestedText.size();
    deep.append (&len, 4);
    deep.append (nestedText.data(), nestedText.size());

    juce::MemoryBlock truncatedHeader;
    truncatedHeader.append ("VC2!", 4);
    // The largest positive signed 32-bit length, with only six bytes of text behind it; a reader
    // that believed it would run far past the block.
    const uint32_t hugeLen = 0x7fffffff;
    truncatedHeader.append (&hugeLen, 4);
    truncatedHeader.append ("<State", 6);

    // Cutting the good block in half keeps the magic but leaves a length larger than the remaining
    // text; nine bytes leave the header and one character. In the snapshot and history rows a byte
    // count stands before the dot and encoded text after it. Sixteen characters of six bits hold
    // exactly 12 bytes, so in "12.ABCDEFGHIJKLMNOP" the count fits and only the content is bad.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", {} },
        { "garbage", juce::MemoryBlock ("not a state block at all", 24) },
        { "cut in half", juce::MemoryBlock (goodBlock.getData(), goodBlock.getSize() / 2) },
        { "cut after header", juce::MemoryBlock (goodBlock.getData(), 9) },
        { "header claims more text than there is", truncatedHeader },
        { "nested 200000 deep", deep },
        { "foreign root", blockOf ("<PLUGIN><PARAM id=\"eq_wgt0\" value=\"1\"/></PLUGIN>") },
        { "hostile snapshot count", blockOf (R"(<State snapshot0="99999999999.AB" snapshot1="-5.AAAA" snapshot2="4000000000.x"/>)") },
        { "snapshot without dot", blockOf (R"(<State snapshot0="AAAA"/>)") },
        { "hostile history count", blockOf (R"(<State undoHist="2147483647.A"/>)") },
        { "history of garbage", blockOf (R"(<State undoHist="12.ABCDEFGHIJKLMNOP"/>)") },
        { "non-numeric values", blockOf (R"(<State uiZoomScale="x" activeSnapshot="y"><PARAM id="eq_wgt0" value="nan"/><PARAM value="3"/><PARAM id="nope" value="1"/><OTHER id="eq_wgt0" value="5"/></State>)") },
        { "chain order out of range", blockOf (R"(<State chainOrder0="99" chainOrder1="-99"/>)") },
    };

    for (const auto& [name, bytes] : cases)
    {
        MasteringChainProcessor p;
        restore (p, goodBlock);
        restore (p, bytes);
        SCOPED_TRACE (name);
        // The processor still saves, and its order is still a permutation.
        auto order = p.chainOrder;
        // Sorting a copy turns any permutation into 0, 1, 2, 3; a duplicate or a stray index would
        // leave something else.
        std::sort (order.begin(), order.end());
        EXPECT_EQ (order, (std::array<int, 4> { 0, 1, 2, 3 }));
        const auto after = save (p);
        EXPECT_GT (after.getSize(), 100u);
        // In each slot the flag and the bytes must agree, even after a snapshot key with a
        // nonsense count.
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ (p.snapshotSlots[(size_t) s].hasData, ! p.snapshotSlots[(size_t) s].stateBlock.isEmpty());
        EXPECT_LE (p.undoHistory.size(), 999u);
        // One row sends nan as this parameter's value; it must not come out as the parameter's
        // value.
        EXPECT_TRUE (std::isfinite (plain (p, "eq_wgt0")));
    }

    // A rejected block changes nothing at all.
    for (const auto* name : { "empty", "garbage", "cut in half", "nested 200000 deep", "foreign root" })
    {
        // Finds the named bytes in the table above, then compares the whole saved text, slots and
        // order included. Rows with a readable State root are not in this list, since accepting
        // one empties the names whose keys are absent.
        for (const auto& [n, bytes] : cases)
            if (juce::String (n) == name)
            {
                MasteringChainProcessor p;
                restore (p, goodBlock);
                restore (p, bytes);
                EXPECT_EQ (xmlOf (save (p))->toString(), goodText) << name;
            }
    }

    // Random damage to a real block with a history: never a crash, never more than the block holds.
    {
        MasteringChainProcessor h;
        UndoEntry e;
        e.tree = h.captureSoundState();
        e.label = "Step";
        // The entry carries a tree, a label and a slot record, so damage can land in each kind of
        // field.
        e.slots.push_back ({ 1, juce::MemoryBlock ("abc", 3), "B", true });
        h.undoHistory = { e, e, e };
        h.historyIndex = 1;
        const auto withHistory = save (h);
        // The seed is fixed and printed so that a failing round can be repeated. The generator's
        // raw output is used, which the standard defines exactly, unlike that of its
        // distributions.
        const auto seed = 20261216u;
        std::printf ("damage seed %u\n", seed);
        std::mt19937 rng (seed);
        for (int round = 0; round < 40; ++round)
        {
            auto damaged = withHistory;
            auto* bytes = static_cast<uint8_t*> (damaged.getData());
            // The index runs from 8 to size - 2, sparing the header, so that the text still
            // reaches the parser, and the closing zero byte. The XOR value is 1 to 255, never 0,
            // so each hit changes its byte.
            for (int k = 0; k < 8; ++k)
                bytes[8 + rng() % (damaged.getSize() - 9)] ^= (uint8_t) (1 + rng() % 255);
            MasteringChainProcessor p;
            restore (p, damaged);
            // Damage may lose entries, but must not yield more than the three that were saved.
            EXPECT_LE (p.undoHistory.size(), 3u);
        }
    }
}

TEST (SessionState, HistorySavesTheNewest300WithTheShiftedIndex)
{
    struct Case
    {
        int entries, index, savedFirstLabel, savedCount, savedIndex;
    };
    // At most 300 entries are saved, the newest ones. Of 450 the first 150 go, so index 420
    // becomes 420 - 150 = 270, while index 100 would become -50 and is held at 0. Short histories
    // keep their count and index.
    const Case cases[] = { { 450, 420, 150, 300, 270 }, { 450, 100, 150, 300, 0 }, { 1, 0, 0, 1, 0 }, { 5, 3, 0, 5, 3 } };
    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        const auto tree = p.captureSoundState();
        // The label is the entry's original position, so the first and last labels show which end
        // was cut. Copies of a ValueTree share their data, which keeps 450 entries cheap.
        for (int i = 0; i < c.entries; ++i)
            p.undoHistory.push_back ({ tree, 0, false, juce::String (i), {} });
        p.historyIndex = c.index;

        MasteringChainProcessor q;
        restore (q, save (p));
        // Must stop the test on failure, since front and back are undefined on an empty vector.
        ASSERT_EQ ((int) q.undoHistory.size(), c.savedCount);
        EXPECT_EQ (q.undoHistory.front().label, juce::String (c.savedFirstLabel));
        EXPECT_EQ (q.undoHistory.back().label, juce::String (c.entries - 1));
        EXPECT_EQ (q.historyIndex, c.savedIndex);
    }

    // Without entries the key is left out altogether, not written with an empty value.
    MasteringChainProcessor empty;
    EXPECT_FALSE (xmlOf (save (empty))->hasAttribute ("undoHist"));
}

TEST (SessionState, SaveStatisticsAndDebugLine)
{
    MasteringChainProcessor p;
    // The ring outlives single tests; without clearing, lines from earlier saves could satisfy the
    // checks below.
    DebugLogRing::instance().clear();
    save (p);
    save (p);
    EXPECT_EQ (p.stateSaveStats.saveCount.load(), 2);
    // The thread running the tests counts as the message thread, and no editor is open, so both
    // saves land here and none in editorOpenSaves.
    EXPECT_EQ (p.stateSaveStats.messageThreadSaves.load(), 2);
    EXPECT_EQ (p.stateSaveStats.editorOpenSaves.load(), 0);
    EXPECT_GT (p.stateSaveStats.worstSaveBytes.load(), 0);
    const auto log = DebugLogRing::instance().readAll();
    EXPECT_TRUE (log.contains ("state saved #1 (message thread) ")) << log;
    EXPECT_TRUE (log.contains ("state saved #2 (message thread) ")) << log;

    // A save from another thread raises the total to 3 but leaves the message-thread count at 2.
    // The join comes before the checks, so the counters and the log line are complete when read.
    std::thread background ([&] { save (p); });
    background.join();
    EXPECT_EQ (p.stateSaveStats.saveCount.load(), 3);
    EXPECT_EQ (p.stateSaveStats.messageThreadSaves.load(), 2);
    EXPECT_TRUE (DebugLogRing::instance().readAll().contains ("state saved #3 (background) "));
}

TEST (SessionState, RestoreLeavesTheEnginePushToTheNextBlock)
{
    MasteringChainProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    const int latencyBefore = p.getLatencySamples();
    MasteringChainProcessor src;
    setPlain (src, "eq_wgt0", 25.0f);
    // The parameter value is visible as soon as the restore returns, but no audio block has run,
    // so the latency must still be the one read before. A depth of 0 shows that the restore closed
    // each level it opened.
    restore (p, save (src));
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 25.0f);
    EXPECT_EQ (p.getLatencySamples(), latencyBefore);
    EXPECT_EQ (p.applyingStateDepth.load(), 0);
    EXPECT_TRUE (p.historyDirty.load());
}

TEST (SessionState, APendingOrderIsSaved)
{
    MasteringChainProcessor p;
    {
        // The order is written under the lock and the flag raised afterwards, so whoever sees the
        // flag finds all four entries in place. No audio block takes the order over here, which is
        // why chainOrder still holds the default at the end.
        const juce::ScopedLock sl (p.chainOrderLock);
        p.chainOrderHandoff.pendingOrder = { 3, 0, 2, 1 };
    }
    p.chainOrderHandoff.orderChanged.store (true);
    const auto xml = xmlOf (save (p));
    EXPECT_EQ (xml->getStringAttribute ("chainOrder0"), "3");
    EXPECT_EQ (xml->getStringAttribute ("chainOrder1"), "0");
    EXPECT_EQ (xml->getStringAttribute ("chainOrder2"), "2");
    EXPECT_EQ (xml->getStringAttribute ("chainOrder3"), "1");
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 1, 2, 0, 3 }));
}

// The loudness run mode lives in the saved view state (entry 25): a restored session measures in its
// own mode. After the host has played and stopped, a FREE RUN session keeps measuring, a PAUSE ON
// STOP one does not; RESET ON PLAY pauses too.
TEST (SessionState, RestoredSessionMeasuresLoudnessInItsRunMode)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    for (const int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        MasteringChainProcessor saved;
        // The loudness mode has no root key of its own, so only entry 25 carries it across; the
        // restored processor has to set measureMode from that entry.
        saved.uiViewState[25].store (mode); // what the loudness panel stores
        saved.loudness.measureMode.store (mode);
        const auto state = save (saved);

        MasteringChainProcessor p;
        for (auto* id : { "eq_power", "comp_power", "sat_power", "de_power", "lim_power" })
            setPlain (p, id, 0.0f);
        restore (p, state);
        EXPECT_EQ (p.loudness.measureMode.load(), mode);
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);

        juce::AudioBuffer<float> b (2, block);
        juce::MidiBuffer midi;
        int64_t position = 0;
        const auto run = [&] (double seconds)
        {
            // Blocks of 480 samples at 48000 Hz last 10 ms, so 0.5 seconds makes 50 calls and 1.0
            // second makes 100.
            for (int k = 0; k < (int) (seconds * rate / block); ++k)
            {
                // The buffer is refilled for each call because processBlock writes its output into
                // it. The running position keeps the 1 kHz tone continuous across blocks and
                // across both runs.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        b.setSample (ch, i, 0.1f * (float) std::sin (2.0 * 3.14159265358979 * 1000.0 * (double) (position + i) / rate));
                position += block;
                p.processBlock (b, midi);
            }
        };
        // The host played, then stopped; the programme goes on (a monitoring input, say).
        p.hostHasPlayed.store (true);
        p.hostPlaying.store (true);
        run (0.5);
        p.hostPlaying.store (false);
        // Both counters are read after the stop flag is set but before another block runs, so the
        // second run is measured from a fixed point.
        const int historyAtStop = p.loudness.historyCount.load();
        const auto filledAtStop = p.loudness.subBlockRingFilled;
        run (1.0);
        if (mode == 1)
        {
            // The sum is compared so that growth in either counter is enough; a fill level stops
            // rising once its ring is full.
            EXPECT_GT (p.loudness.subBlockRingFilled + p.loudness.historyCount.load(), filledAtStop + historyAtStop)
                << "FREE RUN measures while stopped";
        }
        else
        {
            // In modes 0 and 2 each counter is checked separately, so growth in one cannot be
            // hidden by a drop in the other.
            EXPECT_EQ (p.loudness.subBlockRingFilled, filledAtStop) << "paused while stopped";
            EXPECT_EQ (p.loudness.historyCount.load(), historyAtStop);
        }
    }
}
