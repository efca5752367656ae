#pragma once

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/SharedWidgets.h"

// Where the undo history stands, read in one go under the slot lock, and what the header's undo,
// redo and count show for it.
struct UndoHistoryState
{
    int index = -1;
    int size = 0;
    bool candidate = false;

    static UndoHistoryState read (MasteringChainProcessor& processor)
    {
        UndoHistoryState state;
        const juce::ScopedLock sl (processor.slotLock);
        state.index = processor.historyIndex;
        state.size = (int) processor.undoHistory.size();
        state.candidate = processor.undoCandidate.isValid();
        return state;
    }

    bool canUndo() const { return index > 0 || candidate; }
    bool canRedo() const { return index >= 0 && index + 1 < size; }
    int position() const { return candidate ? size + 1 : index + 1; }
    int total() const { return candidate ? size + 1 : size; }

    // Shows the position over the total in the header's count, repainting it only when either changed.
    void showIn (HistoryCountView& count) const
    {
        const int p = position();
        const int t = total();
        if (count.position != p || count.total != t)
        {
            count.position = p;
            count.total = t;
            count.repaint();
        }
    }
};
