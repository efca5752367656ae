/*
 * Gathers call counts and summed times per label in a fixed table of atomic slots, then turns them
 * into one text report. Every call enters through record(), which settles once whether the probe
 * is on, fixes the start time, finds or claims the label's slot and adds to it. The call that
 * first finds the time span exceeded writes the report itself, on its own thread. Counting takes
 * no lock; the spin lock guards just the folder, which is read for the marker and again for the
 * report.
 */
#include "ui/editor/FpsProbe.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
// A slot belongs to a label once the pointer is set, and nothing here releases it. The pointer is
// kept, not the text, so a label must outlive the probe's use of it; string literals do.
struct Slot
{
    std::atomic<const char*> label { nullptr };
    std::atomic<juce::int32> count { 0 };
    std::atomic<double> sum { 0.0 };
};

double hiResNow()
{
    return juce::Time::getMillisecondCounterHiRes();
}

struct ProbeState
{
    std::once_flag enableOnce;
    std::atomic<int> switchState { 0 }; // 0 not decided yet, 1 off, 2 on
    std::atomic<double> startMs { 0.0 };
    std::atomic<bool> reportWritten { false };
    Slot slots[FpsProbe::numSlots];
    std::atomic<double (*)()> clock { &hiResNow };
    juce::SpinLock folderLock;
    juce::File folder { "/tmp" };
};

ProbeState& state()
{
    static ProbeState s;
    return s;
}

juce::File probeFolder()
{
    auto& s = state();
    const juce::SpinLock::ScopedLockType lock (s.folderLock);
    return s.folder;
}

// The slot of this label: its own, one with an equal text, or a free one claimed for it. Null when
// eight other labels hold every slot.
Slot* slotFor (const char* label)
{
    for (auto& slot : state().slots)
    {
        const char* held = slot.label.load (std::memory_order_acquire);
        if (held == nullptr)
        {
            // A failed exchange writes the winner's label into `held`, so the comparison below can
            // still match when two threads bring the same new label at once.
            if (slot.label.compare_exchange_strong (held, label, std::memory_order_acq_rel))
                return &slot;
            // Another caller claimed it meanwhile: `held` is now its label.
        }
        if (held == label || std::strcmp (held, label) == 0)
            return &slot;
    }
    return nullptr;
}

void addTo (std::atomic<double>& sum, double ms)
{
    double old = sum.load (std::memory_order_relaxed);
    // A failed exchange reloads `old`, so each retry adds to the latest sum and no thread's time
    // is lost.
    while (! sum.compare_exchange_weak (old, old + ms, std::memory_order_relaxed))
    {
    }
}

void writeReport (double elapsedMs)
{
    auto& s = state();
    const double seconds = elapsedMs / 1000.0;
    juce::String text ("KESTAL fps probe, " + juce::String (seconds, 1) + " s\n");
    for (auto& slot : s.slots)
    {
        const char* label = slot.label.load (std::memory_order_acquire);
        if (label == nullptr)
            continue;
        const int count = slot.count.load();
        const double sum = slot.sum.load();
        juce::String line ("  ");
        line << juce::String::fromUTF8 (label).paddedRight (' ', 20);
        // For example, 900 calls in 15 s print 60.0 /s, and a sum of 1800 ms adds an average of
        // 2.00 ms. A label with a zero sum shows its rate alone.
        line << juce::String (seconds > 0.0 ? count / seconds : 0.0, 1) << " /s";
        if (sum > 0.0)
            line << "   avg " << juce::String (sum / std::max (count, 1), 2) << " ms";
        text << line << "\n";
    }

    // Written beside the report and moved into place: a reader never sees half a report. A folder
    // that cannot be written leaves no report and no message.
    const auto folder = probeFolder();
    const auto target = folder.getChildFile ("kestal_fps.log");
    const auto temporary = folder.getNonexistentChildFile (".kestal_fps", ".tmp", false);
    target.deleteFile();
    bool written = false;
    {
        juce::FileOutputStream out (temporary);
        if (out.openedOk())
        {
            // JUCE opens an existing file at its end, so the position is reset and any old content
            // cut off.
            out.setPosition (0);
            out.truncate();
            written = out.writeText (text, false, false, nullptr);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if (! written || ! temporary.moveFileTo (target))
        temporary.deleteFile();
}
} // namespace

void FpsProbe::setFolder (const juce::File& folder)
{
    auto& s = state();
    const juce::SpinLock::ScopedLockType lock (s.folderLock);
    s.folder = folder;
}

void FpsProbe::setClock (double (*clockMs)())
{
    state().clock.store (clockMs != nullptr ? clockMs : &hiResNow);
}

void FpsProbe::record (const char* label, double ms)
{
    auto& s = state();
    int on = s.switchState.load (std::memory_order_acquire);
    if (on == 0)
    {
        // Decided once per process: a marker made or removed later changes nothing.
        std::call_once (s.enableOnce, [&s] {
            s.switchState.store (probeFolder().getChildFile ("kestal_fps_on").existsAsFile() ? 2 : 1, std::memory_order_release);
        });
        on = s.switchState.load (std::memory_order_acquire);
    }
    if (on != 2 || label == nullptr)
        return;

    const auto clock = s.clock.load();
    const double now = clock();
    double start = s.startMs.load();
    // Threads racing on the first call agree on one start: a loser's exchange loads the winner's
    // time into `start`.
    if (start <= 0.0 && s.startMs.compare_exchange_strong (start, now))
        start = now;

    if (auto* slot = slotFor (label))
    {
        slot->count.fetch_add (1, std::memory_order_relaxed);
        addTo (slot->sum, ms);
    }

    // With a start at 1000 ms, a call at 16000 does not report yet, but one at 16001 does. The
    // plain load keeps later calls cheap, and the exchange lets a single thread through.
    if (now - start > reportAfterMs && ! s.reportWritten.load() && ! s.reportWritten.exchange (true))
        writeReport (clock() - start);
}
