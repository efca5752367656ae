// Snapshot slots in the header (A to D, COPY, the preset read-out, undo and redo) and the sampling
// that turns settled sound changes into undo steps.

#include "ui/editor/MasteringChainEditor.h"
#include "ui/editor/UndoHistoryState.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SnapshotSlots.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>

namespace
{
const char* const slotLetters[] = { "A", "B", "C", "D" };
}

// The ordinary button is painted first so the pristine mark lies on top of it. The mark is a bar
// 1.4 px high in the slot's own colour, inset 4 px at each side. Its top sits 2.6 px above the
// lower edge, which leaves 1.2 px free beneath it.
void MasteringChainEditor::SlotButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    juce::TextButton::paintButton (g, highlighted, down);
    if (! pristineMark)
        return;
    g.setColour (currentPalette().slot (slotText).withAlpha ((juce::uint8) 0xEB));
    g.fillRect (juce::Rectangle<float> (4.0f, (float) getHeight() - 2.6f, (float) getWidth() - 8.0f, 1.4f));
}

// Brings the marks in line with the processor's pristine flags. The lock covers just the read of
// one flag, and a button is repainted only when its mark changes, so repeated calls cost little.
void MasteringChainEditor::refreshSnapshotSlots()
{
    for (size_t k = 0; k < 4; ++k)
    {
        bool pristine = false;
        {
            const juce::ScopedLock sl (processor.slotLock);
            pristine = processor.slotPristine[k];
        }
        auto& b = slotButtons[k];
        if (b.pristineMark != pristine)
        {
            b.pristineMark = pristine;
            b.repaint();
        }
    }
}

// A named slot shows its preset name, with " *" appended once the slot is no longer pristine. A
// slot without a name shows its letter and sets the dimCaption property on the button.
void MasteringChainEditor::refreshPresetCaption()
{
    juce::String name;
    if (activeSlot >= 0 && activeSlot <= 3)
    {
        const juce::ScopedLock sl (processor.slotLock);
        name = processor.slotPreset[(size_t) activeSlot];
    }

    juce::String caption;
    if (name.isNotEmpty())
    {
        bool pristine = false;
        {
            const juce::ScopedLock sl (processor.slotLock);
            pristine = processor.slotPristine[(size_t) activeSlot];
        }
        caption = pristine ? name : name + " *";
        presetButton.getProperties().set ("dimCaption", false);
    }
    else
    {
        // The letter is counted up from 'A': slot 2 gives "< Snap C >".
        caption = "< Snap " + juce::String::charToString ((juce::juce_wchar) ('A' + activeSlot)) + " >";
        presetButton.getProperties().set ("dimCaption", true);
    }

    if (presetButton.getButtonText() != caption)
        presetButton.setButtonText (caption);
}

// The toggle states are set without notification, so showing the active slot cannot act like a
// click on it.
void MasteringChainEditor::showActiveSlot()
{
    for (int i = 0; i < 4; ++i)
        slotButtons[(size_t) i].setToggleState (i == activeSlot, juce::dontSendNotification);
}

// Handles a click on a slot in one of two ways. With COPY armed, the current sound is written into
// the target, which then becomes the active slot. Otherwise the outgoing slot is stored and the
// target is recalled, or filled with defaults if it holds nothing. Targets outside 0 to 3 are
// ignored.
void MasteringChainEditor::switchSnapshot (int target)
{
    if (target < 0 || target > 3)
        return;

    // Tested before the same-slot check below, so an armed COPY is carried out and disarmed even
    // when the active slot itself is clicked.
    if (copyArmed)
    {
        processor.pushUndoState();
        captureSlot (processor, activeSlot);

        // The target's old block is taken before the capture further down replaces it. Together
        // with the old name and pristine flag it forms the one pending record, which describes the
        // target as it was before the copy.
        juce::MemoryBlock oldBlock;
        {
            const juce::ScopedLock sl (processor.slotLock);
            oldBlock = processor.snapshotSlots[(size_t) target].stateBlock;
        }
        {
            const juce::ScopedLock sl (processor.slotLock);
            processor.pendingSlotRecords.clear();
            UndoSlotRecord record;
            record.slot = target;
            record.block = std::move (oldBlock);
            record.name = processor.slotPreset[(size_t) target];
            record.pristine = processor.slotPristine[(size_t) target];
            processor.pendingSlotRecords.push_back (std::move (record));
        }
        {
            // Without a name the target shows the "< Snap" caption, since the copied sound is not
            // the preset the slot held before.
            const juce::ScopedLock sl (processor.slotLock);
            processor.slotPreset[(size_t) target] = {};
            processor.slotPristine[(size_t) target] = false;
        }
        captureSlot (processor, target);

        copyArmed = false;
        copyButton.setToggleState (false, juce::dontSendNotification);

        activeSlot = target;
        processor.activeSnapshot.store (target);
        {
            const juce::ScopedLock sl (processor.slotLock);
            processor.undoActiveSlot = target;
        }
        recallSlot (processor, presetContext.currentPresetName, target);

        showActiveSlot();
        slotButtons[(size_t) target].pristineMark = false;
        refreshSnapshotSlots();
        refreshPresetCaption();
        repaint();
        return;
    }

    if (target == activeSlot)
        return;

    processor.pushUndoState();
    // Must run while activeSlot still names the outgoing slot. After the assignment below, the
    // same call would write the old sound into the target.
    captureSlot (processor, activeSlot);

    activeSlot = target;
    processor.activeSnapshot.store (target);
    {
        // sampleUndoHistory reads this copy of the active slot under the same lock when it creates
        // the first history entry.
        const juce::ScopedLock sl (processor.slotLock);
        processor.undoActiveSlot = target;
    }

    bool hasData = false;
    {
        // A short copy of one flag; the slot store is only ever changed on this thread.
        const juce::ScopedLock sl (processor.slotLock);
        hasData = processor.snapshotSlots[(size_t) target].hasData;
    }
    if (hasData)
    {
        {
            const juce::ScopedLock sl (processor.slotLock);
            processor.keepSlotPristine = true;
        }
        recallSlot (processor, presetContext.currentPresetName, target);
    }
    else
    {
        // An empty slot starts from the parameter defaults, sent through the host so that it sees
        // each change, and the result is then captured into the slot.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());
        captureSlot (processor, target);
    }

    showActiveSlot();
    refreshPresetCaption();
}

// A negative direction steps back; zero or above steps forward. The slot writes left by the step
// are applied before the buttons are updated from the history.
void MasteringChainEditor::stepUndoHistory (int direction)
{
    processor.stepHistory (direction < 0 ? -1 : 1);
    applyPendingSlotWrites();

    const auto history = UndoHistoryState::read (processor);
    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());
}

void MasteringChainEditor::applyPendingSlotWrites()
{
    std::vector<UndoSlotRecord> writes;
    {
        // The list is moved out under the lock and worked through afterwards, with the lock taken
        // again for each record. The clear is needed because a moved-from vector has no guaranteed
        // content.
        const juce::ScopedLock sl (processor.slotLock);
        writes = std::move (processor.pendingSlotWrites);
        processor.pendingSlotWrites.clear();
    }

    for (auto& record : writes)
    {
        if (record.slot < 0)
            continue;
        if (record.slot <= 3)
        {
            const juce::ScopedLock sl (processor.slotLock);
            auto& s = processor.snapshotSlots[(size_t) record.slot];
            if (record.block.isEmpty()) // JUCE copies even an empty block with memcpy
                s.stateBlock.reset();
            else
                s.stateBlock = record.block;
            // Restoring an empty block makes the slot empty again, so the next switch to it takes
            // the defaults path in switchSnapshot.
            s.hasData = ! s.stateBlock.isEmpty();
        }
        processor.setSlotPreset (record.slot, record.name, record.pristine);
    }

    int requested = -1;
    {
        const juce::ScopedLock sl (processor.slotLock);
        requested = processor.pendingSlotSwitch;
    }
    if (requested >= 0 && requested <= 3 && requested != activeSlot)
    {
        activeSlot = requested;
        processor.activeSnapshot.store (requested);
        showActiveSlot();
    }

    // Runs after activeSlot has followed the requested switch, so the current sound is captured
    // into the slot that is now active.
    captureSlot (processor, activeSlot);
    {
        const juce::ScopedLock sl (processor.slotLock);
        processor.pendingSlotSwitch = -1;
    }
    refreshSnapshotSlots();
    refreshPresetCaption();
}

void MasteringChainEditor::sampleUndoHistory()
{
    // Five calls return here and the sixth goes on, so the history is sampled on every sixth call.
    if (undoSampleCounter++ < 5)
        return;
    undoSampleCounter = 0;

    auto& p = processor;
    {
        const juce::ScopedLock sl (p.slotLock);
        // The exchange consumes the dirty flag. A waiting candidate keeps the sampling going
        // without new changes, because it still has to be confirmed, and an empty history does so
        // until it has its first entry.
        const bool dirty = p.historyDirty.exchange (false);
        if (! dirty && ! p.undoCandidate.isValid() && ! p.undoHistory.empty())
            return;
    }

    // The capture copies the whole parameter tree: outside the lock.
    ++undoCaptureCount;
    const auto captured = captureSoundForUndo ? captureSoundForUndo() : p.captureSoundState();

    const juce::ScopedLock sl (p.slotLock);
    if (! captured.isValid())
    {
        // Nothing to compare: no candidate, and the next sample tries again.
        p.undoCandidate = {};
        p.undoCandidateHits = 0;
        // The flag was consumed above, so it is set again; otherwise the change would go unnoticed
        // until the next one.
        p.historyDirty.store (true);
        return;
    }

    auto& history = p.undoHistory;
    if (history.empty())
    {
        UndoEntry first;
        first.tree = captured;
        first.activeSlot = p.undoActiveSlot;
        history.push_back (std::move (first));
        p.historyIndex = 0;
        return;
    }

    const int index = p.historyIndex;
    if (index >= 0 && index < (int) history.size())
    {
        const auto& current = history[(size_t) index].tree;
        // The first comparison is a cheap test for the same tree object, the second compares
        // content. A match drops the candidate, so a change that is taken back before it is
        // confirmed leaves no undo step.
        if (captured == current || captured.isEquivalentTo (current))
        {
            p.undoCandidate = {};
            p.undoCandidateHits = 0;
            return;
        }
    }

    // A different sound: the redo branch goes now, before the change is confirmed.
    if (index + 1 < (int) history.size())
        history.erase (history.begin() + std::max (0, index + 1), history.end());

    if (p.undoCandidate.isValid() && (captured == p.undoCandidate || captured.isEquivalentTo (p.undoCandidate)))
    {
        // The first sighting stores the candidate with 0 hits. The next two equal samples raise
        // the count to 1 and 2 and return; the third records it. A knob still moving gives a
        // different sample each time and restarts the count, so a drag ends up as one step.
        if (p.undoCandidateHits++ < 2)
            return;
        p.recordEntry (p.makeUndoEntry (p.undoCandidate));
        p.undoCandidate = {};
        p.undoCandidateHits = 0;
        return;
    }

    p.undoCandidate = captured;
    p.undoCandidateHits = 0;
}
