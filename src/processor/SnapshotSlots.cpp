// The A/B/C/D snapshot slots, the undo history's recording steps, and preset loading.
#include "processor/SnapshotSlots.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SessionState.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
bool isValidSlot (int slot) { return slot >= 0 && slot <= 3; }

// Candidate and hit count are cleared together, so a count never outlives the state it was counted
// for. The callers here hold slotLock.
void clearCandidate (MasteringChainProcessor& p)
{
    p.undoCandidate = {};
    p.undoCandidateHits = 0;
}

// Parameters that a preset leaves alone: loadPresetData neither resets them when they are absent
// nor applies them when they are present.
const char* const presetKeptIds[] = { "match_en", "unity_render", "mon_dim", "mon_pol" };
// Parameters that a preset may set: an entry in the file is applied, but a missing one keeps the
// current value instead of going to the default.
const char* const presetOptionalIds[] = { "gon_persist", "gon_speed", "gon_type", "gon_zoom" };

// The number a preset entry's text holds, read alike in every locale: surrounding blanks, an optional
// sign, digits with an optional point and exponent. Nothing for any other text, for "nan" and "inf",
// and for a value beyond the range of a double.
std::optional<double> presetEntryNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    const char* begin = trimmed.c_str();
    const char* const end = begin + trimmed.size();
    // std::from_chars takes no leading plus, so it is skipped here. In "+-5" the plus stays and
    // makes the parse fail; otherwise the text would pass as -5.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double value = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, value, std::chars_format::general);
    // The whole text must be used up, so "1.5 dB" is refused, and "1e999" fails with an
    // out-of-range error.
    if (error != std::errc() || stop != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Preset entries as the sound takes them: a number beyond its parameter's range is clamped (old files
// may hold one), and an entry without a number takes the parameter's default, so that a file gives
// the same sound whatever was set before it.
void settlePresetEntries (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        // A ValueTree is a handle to shared data, so setting a property on this child changes the
        // caller's tree.
        auto child = tree.getChild (i);
        if (! child.hasType ("PARAM"))
            continue;
        auto* param = apvts.getParameter (child["id"].toString());
        if (param == nullptr)
            continue;
        const auto& range = param->getNormalisableRange();
        // Three outcomes: no number takes the default, a number outside the range is clamped (20
        // in a range of -12 to 12 becomes 12), and a number inside it keeps its original text.
        const auto number = child.hasProperty ("value") ? presetEntryNumber (child["value"].toString()) : std::nullopt;
        if (! number)
            child.setProperty ("value", (double) param->convertFrom0to1 (param->getDefaultValue()), nullptr);
        else if (*number < range.start || *number > range.end)
            child.setProperty ("value", std::clamp (*number, (double) range.start, (double) range.end), nullptr);
    }
}
} // namespace

// Appends an entry as the newest and makes it current. Entries after the current one are dropped
// first, since they can no longer be redone: with 5 entries and index 2, entries 3 and 4 go, the
// new one lands at 3, and the index becomes 3. The callers here hold slotLock.
void MasteringChainProcessor::recordEntry (UndoEntry entry)
{
    auto& h = undoHistory;
    if (historyIndex + 1 < (int) h.size())
        h.erase (h.begin() + std::max (0, historyIndex + 1), h.end());
    h.push_back (std::move (entry));
    // Drops the oldest entries until at most maxEntries remain. The index is set after this,
    // because each removal shifts the positions.
    while ((int) h.size() >= UndoHistoryStream::maxEntries + 1)
        h.erase (h.begin());
    historyIndex = (int) h.size() - 1;
}

// Builds an entry from the state and the pending fields and uses those fields up, so it must run
// once per recorded entry, under slotLock.
UndoEntry MasteringChainProcessor::makeUndoEntry (const juce::ValueTree& state)
{
    UndoEntry e;
    e.tree = state;
    e.activeSlot = undoActiveSlot;
    const auto a = (size_t) std::clamp (undoActiveSlot, 0, 3);

    // A preset load brings its own name and counts as pristine. Any other change keeps the slot's
    // name but loses the pristine mark unless keepSlotPristine was set beforehand.
    if (pendingPresetLoad)
    {
        e.pristine = true;
        e.label = pendingLabel;
    }
    else
    {
        e.pristine = keepSlotPristine ? slotPristine[a] : false;
        e.label = slotPreset[a];
    }

    e.slots = std::move (pendingSlotRecords);
    pendingSlotRecords.clear();

    // Writes the result back to the slot, so that its name and mark agree with the newest history
    // entry.
    slotPreset[a] = e.label;
    slotPristine[a] = e.pristine;
    pendingPresetLoad = false;
    keepSlotPristine = false;
    pendingLabel = {};
    return e;
}

void MasteringChainProcessor::pushUndoState()
{
    // Captured before locking, so slotLock is held only for the history bookkeeping.
    const auto state = captureSoundState();
    const juce::ScopedLock lock (slotLock);

    // With no first entry there is nothing to compare with or return to, so recording starts only
    // after the history has been seeded elsewhere.
    if (undoHistory.empty())
        return;

    if (historyIndex >= 0 && historyIndex < (int) undoHistory.size()
        && state.isEquivalentTo (undoHistory[(size_t) historyIndex].tree))
    {
        clearCandidate (*this);
        return;
    }

    recordEntry (makeUndoEntry (state));
    clearCandidate (*this);
}

void MasteringChainProcessor::commitSlotPreset (int slot, const juce::String& name)
{
    if (! isValidSlot (slot))
        return;

    // Pushing first makes the current entry hold the sound as it is now. Without it, the name
    // below would mark the entry from before the latest edit.
    pushUndoState();

    const juce::ScopedLock lock (slotLock);
    slotPreset[(size_t) slot] = name;
    slotPristine[(size_t) slot] = true;
    if (historyIndex >= 0 && historyIndex < (int) undoHistory.size())
    {
        auto& current = undoHistory[(size_t) historyIndex];
        current.label = name;
        current.pristine = true;
        current.activeSlot = slot;
    }
    // Cleared here too, because pushUndoState may have returned without building an entry, and a
    // leftover label would then attach to the next edit.
    pendingPresetLoad = false;
    pendingLabel = {};
}

void MasteringChainProcessor::setSlotPreset (int slot, const juce::String& name, bool pristine)
{
    if (! isValidSlot (slot))
        return;
    const juce::ScopedLock lock (slotLock);
    slotPreset[(size_t) slot] = name;
    // A slot without a name cannot be pristine, whatever the caller asks for.
    slotPristine[(size_t) slot] = pristine && name.isNotEmpty();
}

void MasteringChainProcessor::stepHistory (int step)
{
    const auto state = captureSoundState();
    juce::ValueTree target;
    {
        const juce::ScopedLock lock (slotLock);
        if (undoHistory.empty() || historyIndex < 0)
            return;

        // Unrecorded edits are saved as an entry first, so that redo can bring them back. With 3
        // entries, index 1 and an edited sound, entry 2 is replaced by the edit and an undo goes
        // to entry 1; a redo finds nothing beyond the edit and returns.
        if (historyIndex >= (int) undoHistory.size() || ! state.isEquivalentTo (undoHistory[(size_t) historyIndex].tree))
        {
            UndoEntry plain;
            plain.tree = state;
            plain.activeSlot = undoActiveSlot;
            recordEntry (std::move (plain));
        }
        clearCandidate (*this);

        const int n = historyIndex + step;
        if (n < 0 || n >= (int) undoHistory.size())
            return;

        historyIndex = n;
        target = undoHistory[(size_t) n].tree;

        const auto& entry = undoHistory[(size_t) n];
        const int s = entry.activeSlot;
        if (isValidSlot (s))
        {
            slotPreset[(size_t) s] = entry.label;
            slotPristine[(size_t) s] = entry.pristine;
        }
        // -1 means that no slot switch is wanted, because the entry names no slot or its slot is
        // already active.
        if (s < 0 || s == undoActiveSlot)
            pendingSlotSwitch = -1;
        else
        {
            pendingSlotSwitch = s;
            undoActiveSlot = s;
        }

        // For a single undo, entry n + 1 is the one being left. The slot records stored with it
        // are queued for writing; a redo queues none.
        if (step < 0 && n + 1 < (int) undoHistory.size() && ! undoHistory[(size_t) n + 1].slots.empty())
            pendingSlotWrites = undoHistory[(size_t) n + 1].slots;
    }

    // Applied with slotLock released, so the history may change meanwhile. That is why the entry
    // is checked again afterwards.
    applyStateTree (target);

    const auto applied = captureSoundState();
    const juce::ScopedLock lock (slotLock);
    // ValueTree's == tests for the same underlying object, so only the entry just applied is
    // updated. Storing the sound as captured afterwards keeps small differences made by applying
    // it from looking like an edit at the next comparison.
    if (historyIndex >= 0 && historyIndex < (int) undoHistory.size()
        && undoHistory[(size_t) historyIndex].tree == target)
        undoHistory[(size_t) historyIndex].tree = applied;
}

bool MasteringChainProcessor::recallSnapshot (int slot)
{
    juce::MemoryBlock block;
    {
        const juce::ScopedLock lock (slotLock);
        if (! isValidSlot (slot) || ! snapshotSlots[(size_t) slot].hasData)
            return false;
    }

    stateGeneration.fetch_add (1);
    {
        const juce::ScopedLock lock (slotLock);
        // Copied under the lock because captureSlot resets and refills this block under the same
        // lock; parsing then works on the copy.
        block = snapshotSlots[(size_t) slot].stateBlock;
    }

    const auto xml = parseStateBlockXml (block.getData(), (int) std::min (block.getSize(), (size_t) INT_MAX));
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return false;

    applyStateTree (juce::ValueTree::fromXml (*xml));
    return true;
}

bool MasteringChainProcessor::loadPresetData (const void* data, int sizeInBytes)
{
    stateGeneration.fetch_add (1);

    // The binary state block is tried first, then the same bytes as plain XML text. A negative
    // size means that the text ends at its first NUL.
    auto xml = parseStateBlockXml (data, sizeInBytes);
    if (xml == nullptr && data != nullptr && sizeInBytes != 0)
    {
        const auto* text = static_cast<const char*> (data);
        const size_t length = sizeInBytes < 0 ? std::strlen (text) : (size_t) sizeInBytes;
        if (length > 0 && text[0] != 0)
            xml = parseStateXmlText (text, length);
    }
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return false;

    juce::StringArray presentIds;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        presentIds.add (child->getStringAttribute ("id"));

    // Parameters missing from the file go to their defaults, apart from the two lists above. This
    // runs only after the root tag has been accepted, so a refused file resets nothing.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (presentIds.contains (id))
            continue;
        const auto listed = [&] (const auto& ids) {
            return std::any_of (std::begin (ids), std::end (ids), [&] (const char* k) { return id == k; });
        };
        if (listed (presetKeptIds) || listed (presetOptionalIds))
            continue;
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }

    auto tree = juce::ValueTree::fromXml (*xml);
    // Runs backwards so that removing a child does not shift the ones still to be visited.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i)["id"].toString();
        if (std::any_of (std::begin (presetKeptIds), std::end (presetKeptIds), [&] (const char* k) { return id == k; }))
            tree.removeChild (i, nullptr);
    }
    settlePresetEntries (tree, apvts);

    // The values are stored; the next block's engine push takes them to the engines.
    applyStateTree (tree);
    return true;
}

//==================================================================================================
void captureSlot (MasteringChainProcessor& processor, int slot)
{
    if (slot < 0 || slot > 3)
        return;

    const auto tree = processor.captureSoundState();
    std::unique_ptr<juce::XmlElement> xml;
    if (tree.isValid())
        xml = tree.createXml();

    const juce::ScopedLock lock (processor.slotLock);
    auto& s = processor.snapshotSlots[(size_t) slot];
    // Emptied first, so that an invalid capture leaves an empty slot with hasData false instead of
    // the previous sound.
    s.stateBlock.reset();
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, s.stateBlock);
    s.hasData = ! s.stateBlock.isEmpty();
}

void recallSlot (MasteringChainProcessor& processor, juce::String& presetReadout, int slot)
{
    // recallSnapshot refuses indices outside 0 to 3, so the letter lookup stays within "ABCD";
    // slot 2 reads "Snap C".
    if (processor.recallSnapshot (slot))
        presetReadout = "Snap " + juce::String::charToString (juce::String ("ABCD")[slot]);
}
