/*
 * Drives the undo history, the snapshot slots and preset loading through the processor's own
 * fields and methods, without playing audio. A test puts a processor into a known state, calls the
 * method in question, then compares parameters, slot names, flags and history entries. The undo
 * tests call seed before they expect a step, because pushUndoState records nothing into an empty
 * history. Where a state is restored, the live one is changed first, so that a restore without
 * effect would show. Slots count from 0 to 3, and indices outside that range are tried as well.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/PlainParameters.h"
#include "processor/SnapshotSlots.h"

#include <gtest/gtest.h>

namespace
{
// The editor's sampler seeds the history with the current state.
void seed (MasteringChainProcessor& p)
{
    // The values are the sound tree, the active slot, the pristine flag, the label and the slot
    // records. undoActiveSlot is read at this moment, so a test that needs another slot has to set
    // it before calling seed.
    p.undoHistory.push_back ({ p.captureSoundState(), p.undoActiveSlot, false, {}, {} });
    p.historyIndex = 0;
}

juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock b;
    // The text must be well-formed XML: parseXML returns null otherwise, and its result is
    // dereferenced here.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), b);
    return b;
}
} // namespace

TEST (UndoHistory, RecordingSteps)
{
    MasteringChainProcessor p;
    setPlain (p, "eq_wgt0", 10.0f);
    p.pushUndoState();
    EXPECT_TRUE (p.undoHistory.empty());
    EXPECT_EQ (p.historyIndex, -1);

    seed (p);
    // Each state differs from the one before it, so each push records: i = 199 gives 100 and 0, i
    // = 200 gives -99 and 1. The seed and 1000 steps would make 1001 entries; the history stops at
    // 999, so two have dropped out and the index ends at 998.
    for (int i = 1; i <= 1000; ++i)
    {
        setPlain (p, "eq_wgt0", (float) (i % 200) - 99.0f);
        setPlain (p, "eq_wgt1", (float) (i / 200));
        p.pushUndoState();
    }
    EXPECT_EQ (p.undoHistory.size(), 999u);
    EXPECT_EQ (p.historyIndex, 998);

    // An unchanged state keeps the redo tail and clears the candidate.
    p.stepHistory (-1);
    p.stepHistory (-1);
    EXPECT_EQ (p.historyIndex, 996);
    p.undoCandidate = p.captureSoundState();
    p.undoCandidateHits = 2;
    p.pushUndoState();
    // From position 996 a recorded step would replace entries 997 and 998 and leave 998 in all, so
    // a size of 999 shows that nothing was written.
    EXPECT_EQ (p.undoHistory.size(), 999u);
    EXPECT_FALSE (p.undoCandidate.isValid());
    EXPECT_EQ (p.undoCandidateHits, 0);
}

TEST (UndoHistory, UndoAfterAnUnrecordedChangeAndRedoBack)
{
    MasteringChainProcessor p;
    setPlain (p, "eq_wgt0", 5.0f);
    seed (p);
    setPlain (p, "eq_wgt0", 40.0f); // not recorded

    // Stepping back first records the live value 40 as entry 1 and then moves to entry 0. Without
    // that extra entry the redo below would have nothing to return to.
    p.stepHistory (-1);
    EXPECT_EQ (p.undoHistory.size(), 2u);
    EXPECT_EQ (p.historyIndex, 0);
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 5.0f);

    p.stepHistory (+1);
    EXPECT_EQ (p.historyIndex, 1);
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 40.0f);

    p.stepHistory (+1); // at the newest: nothing
    EXPECT_EQ (p.historyIndex, 1);
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 40.0f);
}

TEST (UndoHistory, UndoToAStepOfAnotherSlotSwitchesAndQueuesSlotWrites)
{
    MasteringChainProcessor p;
    p.undoActiveSlot = 1;
    p.slotPreset[1] = "B preset";
    seed (p);
    // seed leaves the label empty and the flag off, so both are filled in by hand for the undo
    // below to restore.
    p.undoHistory[0].label = "B preset";
    p.undoHistory[0].pristine = true;

    p.undoActiveSlot = 0;
    // A pending record holds what a slot contained before the step. The next push moves it into
    // the new entry and empties the pending list.
    p.pendingSlotRecords.push_back ({ 2, juce::MemoryBlock ("old C", 5), "C", true });
    setPlain (p, "eq_wgt0", 30.0f);
    p.pushUndoState();
    ASSERT_EQ (p.undoHistory.size(), 2u);
    EXPECT_EQ (p.undoHistory[1].activeSlot, 0);
    EXPECT_EQ (p.undoHistory[1].slots.size(), 1u);
    EXPECT_TRUE (p.pendingSlotRecords.empty());

    // The undo draws on both entries: slot 1, its name and its flag come from entry 0, the one
    // arrived at, while the write for slot 2 comes from entry 1, the one being undone. Entry 0 has
    // no slot records of its own.
    p.stepHistory (-1);
    EXPECT_EQ (p.undoActiveSlot, 1);
    EXPECT_EQ (p.pendingSlotSwitch, 1);
    EXPECT_EQ (p.slotPreset[1], "B preset");
    EXPECT_TRUE (p.slotPristine[1]);
    ASSERT_EQ (p.pendingSlotWrites.size(), 1u);
    EXPECT_EQ (p.pendingSlotWrites[0].slot, 2);
    EXPECT_EQ (p.pendingSlotWrites[0].block.toString(), "old C");
}

TEST (UndoHistory, EntriesLabelsAndPristineFlags)
{
    MasteringChainProcessor p;
    p.undoActiveSlot = 2;
    p.slotPreset[2] = "Glue";
    p.slotPristine[2] = true;
    seed (p);

    // An ordinary edit keeps the name and turns the pristine flag off.
    setPlain (p, "eq_wgt0", 12.0f);
    p.pushUndoState();
    EXPECT_EQ (p.slotPreset[2], "Glue");
    EXPECT_FALSE (p.slotPristine[2]);
    EXPECT_EQ (p.undoHistory.back().label, "Glue");

    // A preset load labels the step and marks it pristine.
    p.pendingPresetLoad = true;
    p.pendingLabel = "Air";
    setPlain (p, "eq_wgt0", 13.0f);
    p.pushUndoState();
    EXPECT_EQ (p.undoHistory.back().label, "Air");
    EXPECT_TRUE (p.undoHistory.back().pristine);
    EXPECT_FALSE (p.pendingPresetLoad);
    EXPECT_TRUE (p.pendingLabel.isEmpty());

    setPlain (p, "eq_wgt0", 14.0f);
    // The edit to 14 has not been pushed when the commit runs. Afterwards the entry at
    // historyIndex must carry both the new slot and the new name.
    p.commitSlotPreset (3, "Deep");
    EXPECT_EQ (p.slotPreset[3], "Deep");
    EXPECT_TRUE (p.slotPristine[3]);
    EXPECT_EQ (p.undoHistory[(size_t) p.historyIndex].label, "Deep");
    EXPECT_EQ (p.undoHistory[(size_t) p.historyIndex].activeSlot, 3);
    // Slot 4 is one past the last; the call only has to return without touching anything.
    p.commitSlotPreset (4, "ignored");

    struct Case
    {
        int slot;
        const char* name;
        bool pristine;
        // The flag expected after the call. A slot without a name cannot be pristine, so an empty
        // name with pristine set to true still stores false.
        bool stored;
    };
    for (const auto& c : { Case { 1, "", true, false }, Case { 1, "X", true, true }, Case { 1, "X", false, false } })
    {
        p.setSlotPreset (c.slot, c.name, c.pristine);
        EXPECT_EQ (p.slotPreset[1], c.name);
        EXPECT_EQ (p.slotPristine[1], c.stored);
    }
    p.setSlotPreset (-1, "no", true);
    p.setSlotPreset (4, "no", true);
}

TEST (SnapshotSlots, CaptureAndRecall)
{
    MasteringChainProcessor p;
    p.slotPreset[2] = "Named";
    p.slotPristine[2] = true;
    setPlain (p, "eq_wgt0", 22.0f);
    p.chainOrder = { 0, 1, 2, 3 };
    captureSlot (p, 2);
    EXPECT_TRUE (p.snapshotSlots[2].hasData);
    EXPECT_EQ (p.slotPreset[2], "Named");
    EXPECT_TRUE (p.slotPristine[2]);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (p.snapshotSlots[2].stateBlock.getData(),
                                                              (int) p.snapshotSlots[2].stateBlock.getSize());
    ASSERT_NE (xml, nullptr);
    // The block of a slot holds the sound, chain order included, but not the names of the slots.
    EXPECT_FALSE (xml->hasAttribute ("slotPreset0"));
    EXPECT_EQ (xml->getStringAttribute ("chainOrder0"), "0");
    captureSlot (p, 4);
    captureSlot (p, -1);

    setPlain (p, "eq_wgt0", -7.0f);
    p.chainOrder = { 3, 2, 1, 0 };
    juce::String readout = "before";
    // Later checks count from this value, so they don't depend on how often the generation moved
    // during setup.
    const int generation = p.stateGeneration.load();

    recallSlot (p, readout, 1); // empty slot
    EXPECT_EQ (readout, "before");
    EXPECT_EQ (p.stateGeneration.load(), generation);

    recallSlot (p, readout, 2);
    EXPECT_EQ (readout, "Snap C");
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 22.0f);
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);

    // A slot holding a tree of another type changes no parameter, yet the generation moves on.
    p.snapshotSlots[3].stateBlock = binaryOf (R"(<Other><PARAM id="eq_wgt0" value="50"/></Other>)");
    // The block is assigned directly instead of through captureSlot, so the flag has to be set
    // too, or the slot would count as empty.
    p.snapshotSlots[3].hasData = true;
    readout = "kept";
    recallSlot (p, readout, 3);
    EXPECT_EQ (readout, "kept");
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 22.0f);
    EXPECT_EQ (p.stateGeneration.load(), generation + 2);

    // The root tag is matched ignoring case.
    p.snapshotSlots[3].stateBlock = binaryOf (R"(<STATE><PARAM id="eq_wgt0" value="50"/></STATE>)");
    EXPECT_TRUE (p.recallSnapshot (3));
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt0"), 50.0f);
    EXPECT_FALSE (p.recallSnapshot (7));
}

TEST (PresetLoad, ResetsAbsentParametersExceptTheKeptOnes)
{
    MasteringChainProcessor p;
    const char* changed[] = { "eq_freq0", "eq_wgt1", "mon_dim", "mon_pol", "match_en", "unity_render", "gon_zoom", "gon_speed" };
    for (const auto* id : changed)
    {
        auto* param = p.apvts.getParameter (id);
        // Moves each parameter to the end of its range away from its default: a normalised default
        // of 0 becomes 1, one of 0.5 becomes 0. A reset is therefore visible for every one of
        // them.
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    }
    std::map<juce::String, float> before;
    for (const auto* id : changed)
        before[id] = plain (p, id);

    // mon_dim is listed although its value must be ignored, and gon_speed is listed while gon_zoom
    // is not, which covers both outcomes for the gon_ parameters.
    const juce::String text = R"(<State chainOrder0="3" chainOrder1="2" chainOrder2="1" chainOrder3="0">)"
                              R"(<PARAM id="eq_wgt1" value="-20"/><PARAM id="mon_dim" value="0"/><PARAM id="gon_speed" value="0"/></State>)";
    const int generation = p.stateGeneration.load();
    EXPECT_TRUE (p.loadPresetData (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);

    const auto defaultOf = [&] (const char* id) {
        auto* param = p.apvts.getParameter (id);
        return param->convertFrom0to1 (param->getDefaultValue());
    };
    EXPECT_FLOAT_EQ (plain (p, "eq_freq0"), defaultOf ("eq_freq0")); // absent: reset
    EXPECT_FLOAT_EQ (plain (p, "eq_wgt1"), -20.0f);                  // present: applied
    for (const auto* kept : { "mon_dim", "mon_pol", "match_en", "unity_render", "gon_zoom" })
        EXPECT_FLOAT_EQ (plain (p, kept), before[kept]) << kept;     // never changed / absent gon_
    EXPECT_FLOAT_EQ (plain (p, "gon_speed"), 0.0f);                  // a gon_ value present is applied
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 3, 2, 1, 0 }));

    // The same XML in JUCE's binary wrapper gives the same result.
    MasteringChainProcessor a, b;
    const auto block = binaryOf (text);
    EXPECT_TRUE (a.loadPresetData (block.getData(), (int) block.getSize()));
    // A length of -1 is accepted for text that ends in a null character.
    EXPECT_TRUE (b.loadPresetData (text.toRawUTF8(), -1));
    juce::MemoryBlock sa, sb;
    a.getStateInformation (sa);
    // Comparing the complete saved states also catches a difference in a parameter that the test
    // does not name.
    b.getStateInformation (sb);
    EXPECT_TRUE (sa == sb);

    // Rejected content changes no parameter and reports false.
    for (const auto* bad : { R"(<Other><PARAM id="eq_wgt1" value="9"/></Other>)", "not xml", "" })
    {
        // A new processor for each text keeps one case from hiding a change made by another.
        MasteringChainProcessor q;
        setPlain (q, "eq_freq0", 500.0f);
        EXPECT_FALSE (q.loadPresetData (bad, (int) std::strlen (bad))) << bad;
        EXPECT_FLOAT_EQ (plain (q, "eq_freq0"), 500.0f) << bad;
    }
    EXPECT_FALSE (p.loadPresetData (nullptr, 100));
}
