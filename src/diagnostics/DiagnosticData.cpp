/*
 * Builds the plain-text diagnostic report of one editor, its processor and the process-wide logs.
 * buildDiagnosticData lets four section writers append to one string in a fixed order: header,
 * audio, user interface, then the analyser and event logs. Each callback set in ReportSources
 * replaces a live source such as the clock, the displays or the analyser text; an empty one falls
 * back to the real source. The formatting and path helpers at the end depend on no editor and can
 * be called alone.
 */
#include "diagnostics/DiagnosticData.h"

#include "diagnostics/BuildStamp.h"
#include "diagnostics/BundleInfo.h"
#include "diagnostics/ClickRepair.h"
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"
#include "ui/foundation/ThemePalette.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <typeinfo>
#include <utility>
#include <vector>

namespace
{
// Each figure is loaded on its own without ordering, so numbers on one line may stem from slightly
// different moments. That is enough for a report, but no logic should rely on two of them
// agreeing.
constexpr auto relaxed = std::memory_order_relaxed;

juce::String fixed1 (double v) { return juce::String (v, 1); }
juce::String fixed2 (double v) { return juce::String (v, 2); }

// "%H:%M:%S" of a wall-clock time in local time; "-" when the time is 0 or less.
juce::String clockOrDash (juce::int64 wallMs)
{
    return wallMs > 0 ? juce::Time (wallMs).formatted ("%H:%M:%S") : juce::String ("-");
}

// Hour without a leading zero, two-digit minutes and seconds (9:05:07).
juce::String shortClock (juce::int64 wallMs)
{
    return juce::Time (wallMs).toString (false, true, true, true);
}

// Names of the processor's busy operations by code (bit 1 << code in the busy flags).
const char* const busyOperationNames[] = { "none",          "latency report", "state save",     "state load",  "prepareToPlay",
                                           "editor create", "editor destroy", "settings apply", "knob gesture" };

juce::String busyOperationName (int code)
{
    // The range test also keeps the index inside the nine-entry table, so an unknown code prints
    // "none".
    return code >= 1 && code <= 8 ? juce::String (busyOperationNames[code]) : juce::String ("none");
}

// Several operations can be busy at once, so the set bits are joined in code order. Flags of 18
// (bits 1 and 4) give "latency report + prepareToPlay"; bits outside 1 to 8 add no name.
juce::String busyOperationsText (int32_t flags)
{
    if (flags == 0)
        return "none";
    juce::StringArray names;
    for (int code = 1; code <= 8; ++code)
        if ((flags & (1 << code)) != 0)
            names.add (busyOperationNames[code]);
    return names.joinIntoString (" + ");
}

// Codes 1, 2 and 6 match the ClickEventType constants. A code without a name stays readable as a
// number, for example "type 25".
juce::String eventTypeName (int64_t type)
{
    switch (type)
    {
        case 1: return "leftMouseDown";
        case 2: return "leftMouseUp";
        case 5: return "mouseMoved";
        case 6: return "leftMouseDragged";
        case 10: return "keyDown";
        case 11: return "keyUp";
        case 22: return "scrollWheel";
        default: return "type " + juce::String (type);
    }
}

// Gives the dynamic type, since Component is polymorphic. The spelling depends on the compiler and
// may be mangled, so compare it only with names made the same way.
juce::String typeNameOf (const juce::Component& c) { return juce::String (typeid (c).name()); }

// The integer value of a parameter (truncated toward zero); 1 for an id the tree does not hold.
int engineValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    if (auto* raw = state.getRawParameterValue (id))
        return (int) raw->load (relaxed);
    return 1;
}

void appendLine (juce::String& out, const juce::String& line) { out << line << "\n"; }

void appendHeader (juce::String& out, MasteringChainEditor& editor, const ReportSources& sources)
{
    auto& p = editor.processor;
    const auto wallMs = sources.wallClockMs ? sources.wallClockMs() : juce::Time::currentTimeMillis();
    // The offset is worked out for the very instant being printed, so daylight saving matches that
    // time and not some other moment.
    const int zone = sources.zoneOffsetSeconds ? sources.zoneOffsetSeconds (wallMs) : localZoneOffsetSeconds (wallMs);

    appendLine (out, "=== KESTAL DIAGNOSTIC DATA ===");
    appendLine (out, diagnosticGeneratedLine (wallMs, zone));
    appendLine (out, juce::String ("Build          : ") + buildDateText() + " " + buildTimeText());
    appendLine (out, diagnosticBinaryLine (sources.executableFile ? sources.executableFile()
                                                                  : juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
    appendLine (out, "Engines        : comp " + juce::String (engineValue (p.apvts, "eng_comp")) + "  sat "
                         + juce::String (engineValue (p.apvts, "eng_sat")) + "  eq " + juce::String (engineValue (p.apvts, "eng_eq"))
                         + "  de " + juce::String (engineValue (p.apvts, "eng_de")) + "  wide "
                         + juce::String (engineValue (p.apvts, "eng_wide")) + "  lim " + juce::String (engineValue (p.apvts, "eng_lim")));

    // The full path is needed for the version lookup and the installed-application check below;
    // only the printed copy goes through maskHostPath. Keep any new output of this path masked as
    // well.
    const auto hostPath = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    auto hostVersion = bundleVersionForPath (hostPath);
    if (hostVersion.isEmpty())
        hostVersion = "unknown";
    appendLine (out, "Host           : " + juce::String (juce::PluginHostType().getHostDescription()) + "  ("
                         + maskHostPath (hostPath) + ")  version " + hostVersion);
    for (const auto& line : installedApplicationLines (hostPath, defaultInstalledApplicationPaths()))
        appendLine (out, line);

    appendLine (out, "OS             : " + juce::SystemStats::getOperatingSystemName() + "  "
                         + juce::SystemStats::getDeviceDescription());
    appendLine (out, "CPU            : " + processorBrandText() + "  x" + juce::String (juce::SystemStats::getNumCpus()) + "  RAM "
                         + juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + " MB");
    appendLine (out, "Editor         : " + juce::String (editor.getWidth()) + "x" + juce::String (editor.getHeight()) + "  zoom "
                         + fixed2 (p.uiZoomScale.load (relaxed)) + "  skin " + juce::String (currentThemeIndex.load (relaxed))
                         + (editor.fullScreenActive ? "  FULLSCREEN" : ""));

    // The display list is taken once, so the count and the entries in the loop come from the same
    // state.
    const auto displays = sources.displays ? sources.displays() : editor.displayList();
    for (int i = 0; i < displays.size(); ++i)
    {
        const auto& d = displays.getReference (i);
        appendLine (out, "Display " + juce::String (i) + "      : " + juce::String (d.totalArea.getWidth()) + "x"
                             + juce::String (d.totalArea.getHeight()) + "  scale " + fixed1 (d.scale) + (d.isMain ? "  (main)" : ""));
    }
}

void appendAudio (juce::String& out, MasteringChainEditor& editor, const ReportSources& sources)
{
    auto& p = editor.processor;
    const auto& t = p.renderTiming;

    appendLine (out, "");
    appendLine (out, "--- Audio ---");
    appendLine (out, "Format         : SR " + formatGeneralNumber (p.getSampleRate()) + " Hz, block " + juce::String (p.getBlockSize())
                         + ", latency " + juce::String (p.getLatencySamples()) + " samples");
    appendLine (out, "Process time   : worst " + fixed2 (t.renderWorstMs.load (relaxed)) + " ms of " + fixed2 (t.blockBudgetMs.load (relaxed))
                         + " ms budget, over budget " + juce::String (t.overBudgetCount.load (relaxed)) + " x (last "
                         + clockOrDash (t.lastOverBudgetWallMs.load (relaxed)) + ")");
    appendLine (out, "Delivery lag   : " + juce::String (t.lateCount.load (relaxed)) + " x audio arrived more than "
                         + formatGeneralNumber (t.lateThresholdMs.load (relaxed)) + " ms behind real time (worst "
                         + fixed1 (t.lateWorstMs.load (relaxed)) + " ms, last " + clockOrDash (t.lastLateWallMs.load (relaxed)) + "), "
                         + juce::String (t.idleGapCount.load (relaxed)) + " idle periods over 1 s");
    appendLine (out, "EQ helper      : " + juce::String (p.eqEngine.helper.stolenCount.load (relaxed))
                         + " jobs taken back by the audio thread");
    appendLine (out, "Output overs   : " + juce::String (p.meterLevels.overCount.load (relaxed)) + " since load, worst "
                         + fixed2 (p.meterLevels.overMax.load (relaxed)) + " dBFS");
    appendLine (out, "Transport      : " + MasteringChainProcessor::formatTransportLog (p.transportLog.transportCode.load (relaxed))
                         + "  (offline/record/play as reported by the host)");

    // The newest transitions of the ring of eight, oldest first.
    const int n = p.transportLog.writeCount.load (relaxed);
    // This must be the same millisecond counter that stamps the transport entries, because the
    // ages below are differences between the two.
    const auto counter = sources.millisecondCounter ? sources.millisecondCounter() : juce::Time::getMillisecondCounter();
    bool headed = false;
    // The write count keeps growing while the slot is its remainder by eight. With 11 writes k
    // runs from 3 to 10 and visits slots 3 to 7, then 0 to 2, which is oldest first. With fewer
    // than eight writes the walk starts at 0.
    for (int k = std::max (n - 8, 0); k < n; ++k)
    {
        const uint64_t entry = p.transportLog.entries[(size_t) (k % 8)].load (relaxed);
        // Zero marks a slot with nothing to show. The heading waits for the first usable entry, so
        // it never stands above an empty list.
        if (entry == 0)
            continue;
        if (! headed)
        {
            appendLine (out, "  transitions (recent):");
            headed = true;
        }
        // An entry packs three values: the millisecond stamp from bit 16 up, the earlier transport
        // code in bits 8 to 15 and the new code in bits 0 to 7. The narrowing casts below cut out
        // each part, so a change of layout must be made in the writer too.
        const auto stamp = (juce::uint32) (entry >> 16);
        // Unsigned 32-bit subtraction stays right when the counter wraps. A stamp of 0xFFFFFF00
        // and a counter of 0x00000100 differ by 0x200, which is 512 ms and prints as 0.5 s.
        const double ageSeconds = (double) (juce::uint32) (counter - stamp) * 0.001;
        appendLine (out, "  " + fixed1 (ageSeconds) + " s ago  " + MasteringChainProcessor::formatTransportLog ((uint8_t) (entry >> 8))
                             + " -> " + MasteringChainProcessor::formatTransportLog ((uint8_t) entry));
    }
}

void appendRepaintRanking (juce::String& out, MasteringChainEditor& editor)
{
    appendLine (out, "Repainted components (top 12, share of paints):");

    // Pairs of child index and paint count. The index must travel with the count, because sorting
    // destroys the position that identifies the child.
    std::vector<std::pair<int, juce::uint32>> pairs;
    for (size_t i = 0; i < editor.childPaintCounts.size(); ++i)
        if (editor.childPaintCounts[i] > 0)
            pairs.emplace_back ((int) i, editor.childPaintCounts[i]);
    // Highest count first. Children with equal counts may come out in either order.
    std::sort (pairs.begin(), pairs.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });

    // At least 1, so a report made before the first paint does not divide by zero. A child counted
    // 45 times in 180 paints shows 25.0 %; each row is measured against the same total, so the
    // rows need not add up to 100.
    const double paints = (double) std::max (editor.contentPaintCount, 1);
    for (size_t i = 0; i < pairs.size() && i < 12; ++i)
    {
        auto* child = editor.content.getChildComponent (pairs[i].first);
        if (child == nullptr)
            continue; // gone since it was counted: still one of the twelve
        // An unnamed component is listed by its type, so the row can still be traced to something.
        auto name = child->getName();
        if (name.isEmpty())
            name = typeNameOf (*child);
        const auto b = child->getBounds();
        appendLine (out, "    " + fixed1 (pairs[i].second * 100.0 / paints).paddedLeft (' ', 5) + " %  " + name.paddedRight (' ', 26)
                             + juce::String (b.getWidth()) + "x" + juce::String (b.getHeight()) + " @ " + juce::String (b.getX()) + ","
                             + juce::String (b.getY()));
    }
}

// Lists the newest stalls from a ring of eight, oldest first. Numbers are those since the count
// began: with n = 10, k runs from 2 to 9 and the rows read #3 to #10, taken from slots 2 to 7,
// then 0 and 1.
void appendStalls (juce::String& out, MasteringChainProcessor& p)
{
    const int n = p.stallCount.load (relaxed);
    appendLine (out, "Stalls over 2 s: " + juce::String (n) + (n >= 9 ? "  (last 8 shown)" : ""));

    const int shown = std::min (n, 8);
    for (int k = n - shown; k < n; ++k)
    {
        const auto& s = p.stallRing[(size_t) (k % 8)];
        // These three values are loaded once into locals, because each is tested and then printed,
        // and another thread could change it in between. A negative duration means the stall has
        // not ended.
        const double durationMs = s.durationMs.load (relaxed);
        const int dispatchDepth = s.dispatchDepth.load (relaxed);
        const double sinceMs = s.sinceBusyMs.load (relaxed);

        juce::String line ("   #");
        line << (k + 1) << "  " << (durationMs < 0.0 ? juce::String ("ongoing") : fixed1 (durationMs / 1000.0) + " s") << "  at "
             << shortClock (s.startWallMs.load (relaxed)) << "  during: " << busyOperationsText (s.busyFlags.load (relaxed));
        // The event type is shown only if a dispatch was in progress; at depth 0 it would merely
        // name some earlier event.
        if (dispatchDepth > 0)
            line << " + event dispatch(" << eventTypeName (s.eventType.load (relaxed)) << ")";
        line << "  last finished: " << busyOperationName (s.lastBusyOp.load (relaxed));
        // A negative value means there is no time to give, so the bracket is left out.
        if (sinceMs >= 0.0)
            line << " (" << fixed1 (sinceMs / 1000.0) << " s before)";
        appendLine (out, line);
    }
}

void appendClicks (juce::String& out, MasteringChainEditor& editor)
{
    auto& clicks = clickDiagnostics();
    const auto processDown = clicks.processDown.load (relaxed);
    // The editor's count is signed. It is clamped to 0 before the cast, since a negative number
    // would turn into a huge unsigned one and suppress the note below.
    const auto viewDown = (juce::uint64) std::max (editor.mouseDownCount, 0);

    appendLine (out, "Clicks         : process down " + juce::String (processDown) + " up " + juce::String (clicks.processUp.load (relaxed))
                         + ", view down " + juce::String (editor.mouseDownCount) + " up " + juce::String (editor.mouseUpCount)
                         + ", repaired " + juce::String (clicks.repaired.load (relaxed)) + ", ghosts "
                         + juce::String (clicks.ghosts.load (relaxed)) + ", substitutes " + juce::String (editor.substituteClickCount)
                         + " / no target " + juce::String (editor.unmatchedClickCount));
    for (const auto& entry : editor.unmatchedClickLog)
        appendLine (out, "    no target: " + entry);
    // Both counts are unsigned, so the comparison also guards the subtraction against wrapping.
    // Equal counts print no note.
    if (processDown > viewDown)
        appendLine (out, "  note: " + juce::String (processDown - viewDown) + " clicks reached the process but not the view");

    if (! clicks.windowReceiverLog.empty())
    {
        appendLine (out, "  window receivers (recent):");
        for (const auto& entry : clicks.windowReceiverLog)
            appendLine (out, "    " + juce::String (entry));
    }

    const int c = editor.clickLogCount;
    // Without recorded clicks there is no target table; the caller's closing blank line is still
    // written.
    if (c <= 0)
        return;
    const int capacity = (int) editor.clickLog.size();
    // An empty log array gives shown = 0, so neither loop below runs and the remainder by capacity
    // is never taken with 0.
    const int shown = std::min (c, capacity);
    // The hit text may carry a component name in quotes after its type, which is cut off before
    // comparing. A receiver "Knob" matches a hit of "Knob "Gain"", while a receiver "Panel" does
    // not.
    const auto mismatched = [] (const MasteringChainEditor::ClickRecord& r) {
        return r.receiverType != r.hitType.upToFirstOccurrenceOf (" \"", false, false);
    };

    // Counted in a pass of its own, because the summary line comes before the rows.
    int mismatches = 0;
    for (int k = c - shown; k < c; ++k)
        if (mismatched (editor.clickLog[(size_t) (k % capacity)]))
            ++mismatches;

    appendLine (out, "Click targets  : " + juce::String (shown) + " recent, " + juce::String (mismatches) + " mismatched"
                         + (mismatches == 0 ? "  (all reached the intended component)" : "  (receiver differs from the component at that point)"));
    for (int k = c - shown; k < c; ++k)
    {
        const auto& r = editor.clickLog[(size_t) (k % capacity)];
        appendLine (out, juce::String ("  ") + (mismatched (r) ? "!! " : "   ") + "(" + juce::String (r.x) + "," + juce::String (r.y)
                             + ")  received by: " + r.receiverType + "   at that point: " + r.hitType);
    }
}

void appendUserInterface (juce::String& out, MasteringChainEditor& editor)
{
    auto& p = editor.processor;
    auto& e = editor;

    appendLine (out, "");
    appendLine (out, "--- User interface ---");
    appendLine (out, "Repaint        : " + fixed1 (e.paintsPerSecond) + " /s, subtree " + fixed2 (e.paintMsAverage) + " ms (worst "
                         + fixed1 (e.paintMsWorst) + "), area " + fixed1 (e.repaintCoverage) + " % of window");
    // The backdrop cache is never rebuilt: the count stays 0.
    appendLine (out, "Backdrop cache : 0 rebuilds / " + juce::String (e.contentPaintCount) + " paints");

    const auto& gauges = e.gaugeService.gauges;
    int attached = 0;
    // Empty entries are skipped here but still count in gauges.size(), the total printed after the
    // slash.
    for (const auto* g : gauges)
        if (g != nullptr && g->gpuActive.load (relaxed))
            ++attached;
    // The failure note is read from meterInL and the frame counts from meterOutL, so these figures
    // describe one meter each and are not sums over the gauges.
    appendLine (out, "Gauges         : " + juce::String (e.gaugeService.enabled.load (relaxed) ? "own thread" : "message thread")
                         + ", GPU layers " + juce::String (attached) + "/" + juce::String ((int) gauges.size()) + " now, peak "
                         + juce::String (e.gaugeService.peakGpuLayers)
                         + (e.meterInL.gpuFailed.load (relaxed) ? " (GPU failed -> CPU)" : "") + ", frames "
                         + juce::String (e.meterOutL.framesPresented.load (relaxed)) + " presented / "
                         + juce::String (e.meterOutL.framesDrawn.load (relaxed)) + " drawn");
    appendLine (out, "Last clip      : " + e.lastPaintClip.toString() + "  window " + juce::String (e.content.getWidth()) + "x"
                         + juce::String (e.content.getHeight()) + "  bounding box " + fixed1 (e.clipAreaShare) + " %");
    appendRepaintRanking (out, e);
    appendLine (out, "Touched        : fft " + juce::String (e.touchedAnalyser) + "  corr " + juce::String (e.touchedImageView) + "  match "
                         + juce::String (e.touchedMatchPanel) + "  panels " + juce::String (e.touchedPanels) + "  (of "
                         + juce::String (e.contentPaintCount) + " repaints)");

    const auto& save = p.stateSaveStats;
    appendLine (out, "Session save   : " + juce::String (save.saveCount.load (relaxed)) + " x (message thread "
                         + juce::String (save.messageThreadSaves.load (relaxed)) + ", editor open "
                         + juce::String (save.editorOpenSaves.load (relaxed)) + "), worst " + fixed1 (save.worstSaveMs.load (relaxed))
                         + " ms, last " + fixed1 (save.lastSaveMs.load (relaxed)) + " ms");
    // The parts of the worst save, so a slow one can be traced to a stage. Bytes are divided as
    // integers: 2047 prints as 1 KB.
    appendLine (out, "  worst breakdown: tree " + fixed1 (save.worstSaveTreeMs.load (relaxed)) + " / snapshot "
                         + fixed1 (save.worstSaveSlotsMs.load (relaxed)) + " / history " + fixed1 (save.worstSaveHistoryMs.load (relaxed))
                         + " / xml " + fixed1 (save.worstSaveXmlMs.load (relaxed)) + " ms, "
                         + juce::String (save.worstSaveBytes.load (relaxed) / 1024) + " KB, "
                         + juce::String (save.worstSaveSteps.load (relaxed)) + " undo steps");
    appendLine (out, "Main-queue lag : worst " + fixed1 (p.mainQueueWorstLagMs.load (relaxed)) + " ms, last "
                         + fixed1 (p.mainQueueLastLagMs.load (relaxed)) + " ms (" + juce::String (p.mainQueueProbeCount.load (relaxed))
                         + " probes)");
    appendLine (out, "UI tick gap    : worst " + fixed1 (p.displayGapWorstMs.load (relaxed)) + " ms");
    appendStalls (out, p);
    appendLine (out, "Editor close   : worst " + fixed1 (p.editorCloseWorstMs.load (relaxed)) + " ms, last "
                         + fixed1 (p.editorCloseLastMs.load (relaxed)) + " ms");

    const auto& h = p.gpuHandoffStats;
    appendLine (out, "  GPU hand-off : worst " + fixed1 (h.worstHandoffMs.load (relaxed)) + " ms, last " + fixed1 (h.lastHandoffMs.load (relaxed))
                         + " ms  (lock wait worst " + fixed1 (h.worstLockWaitMs.load (relaxed)) + " / last "
                         + fixed1 (h.lastLockWaitMs.load (relaxed)) + ", gpu wait worst " + fixed1 (h.worstGpuWaitMs.load (relaxed))
                         + " / last " + fixed1 (h.lastGpuWaitMs.load (relaxed)) + ", barrier gave up "
                         + juce::String (p.GpuHandoffGaveUpCount.load (relaxed)) + " x)");
    appendLine (out, "  GPU detach   : worst " + fixed1 (h.worstDetachMs.load (relaxed)) + " ms, last " + fixed1 (h.lastDetachMs.load (relaxed))
                         + " ms, attach " + juce::String (h.attachCount.load (relaxed)) + " / detach "
                         + juce::String (h.detachCount.load (relaxed)));
    appendLine (out, "Editor build   : worst " + fixed1 (p.editorBuildWorstMs.load (relaxed)) + " ms, last "
                         + fixed1 (p.editorBuildLastMs.load (relaxed)) + " ms (" + juce::String (p.editorBuildCount.load (relaxed)) + " x)");
    // Comes last in this section because its length varies with the click logs.
    appendClicks (out, e);
    appendLine (out, "");
}

void appendTail (juce::String& out, MasteringChainEditor& editor, const ReportSources& sources)
{
    appendLine (out, "");
    appendLine (out, "--- Analyser ---");
    // Added as it stands, without a line break of its own, so the supplied text has to end its
    // last line itself.
    out << (sources.analyserText ? sources.analyserText() : editor.analyser.getDiagnosticsText());

    // The whole section, heading included, is left out when no file event was logged.
    if (! fileEventLog.isEmpty())
    {
        appendLine (out, "");
        appendLine (out, "--- File events (most recent last) ---");
        for (const auto& entry : fileEventLog)
            appendLine (out, "  " + entry);
    }

    // Copied under the ring's lock, appended after it is released.
    const auto events = DebugLogRing::instance().snapshot();
    appendLine (out, "");
    appendLine (out, "--- Events (most recent last) ---");
    for (const auto& line : events)
        appendLine (out, line);

    appendLine (out, "=== END OF DATA ===");
}
} // namespace

//==================================================================================================

juce::String buildDiagnosticData (MasteringChainEditor& editor) { return buildDiagnosticData (editor, {}); }

// Call this on the message thread: plain editor fields, the click receiver log and the file event
// log are read without a lock. The sections share one string, so their order here is their order
// in the report.
juce::String buildDiagnosticData (MasteringChainEditor& editor, const ReportSources& sources)
{
    juce::String out;
    // Reserves room up front so that the many small appends seldom need to move the text; longer
    // reports still grow.
    out.preallocateBytes (16384);
    appendHeader (out, editor, sources);
    appendAudio (out, editor, sources);
    appendUserInterface (out, editor);
    appendTail (out, editor, sources);
    return out;
}

// Finds the offset by reading the UTC calendar fields as if they were local time. In a zone two
// hours ahead, 12:00 UTC read as local is the instant 10:00 UTC, and the difference is +7200.
// Zones behind UTC come out negative, and a failed conversion gives 0.
int localZoneOffsetSeconds (juce::int64 wallClockMs)
{
    const std::time_t t = (std::time_t) (wallClockMs / 1000);
    std::tm utc {};
    if (gmtime_r (&t, &utc) == nullptr)
        return 0;
    // Lets mktime decide whether daylight saving applies to that date; gmtime_r leaves the field
    // at 0, which would force standard time.
    utc.tm_isdst = -1;
    const std::time_t asLocal = std::mktime (&utc);
    if (asLocal == (std::time_t) -1)
        return 0;
    return (int) (t - asLocal);
}

juce::String formatZoneOffset (int offsetSeconds)
{
    if (offsetSeconds == 0)
        return "Z";
    char text[32];
    // The hours carry the sign and the minutes are taken from the absolute value, so the sign
    // appears once. 19800 gives "+05:30" and -12600 gives "-03:30".
    std::snprintf (text, sizeof (text), "%+03d:%02d", offsetSeconds / 3600, (std::abs (offsetSeconds) / 60) % 60);
    return text;
}

// The date and time are formatted in the machine's local zone. The offset is only a label, so
// passing another one changes the bracket and does not shift the clock.
juce::String diagnosticGeneratedLine (juce::int64 wallClockMs, int zoneOffsetSeconds)
{
    return "Generated      : " + juce::Time (wallClockMs).formatted ("%Y-%m-%d %H:%M:%S") + " (UTC" + formatZoneOffset (zoneOffsetSeconds)
         + ")";
}

juce::String diagnosticBinaryLine (const juce::File& executable)
{
    // Stays in place when the path is empty or the file cannot be opened, so the line keeps its
    // shape.
    juce::String digest ("unavailable");
    if (executable.getFullPathName().isNotEmpty())
    {
        // The whole file is read for the SHA-256 on each call, which costs time with a large
        // binary. The first 16 hex digits, 64 bits, are kept: enough to tell builds apart in a
        // report.
        juce::FileInputStream in (executable);
        if (in.openedOk())
            digest = juce::SHA256 (in).toHexString().removeCharacters (" ").substring (0, 16);
    }
    const juce::int64 sizeKb = executable.getFullPathName().isNotEmpty() ? executable.getSize() / 1024 : 0;
    return "Binary         : " + digest + "  (" + executable.getFileName() + ", " + juce::String (sizeKb) + " KB)";
}

juce::String maskHostPath (const juce::String& path)
{
    return maskHostPath (path, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
}

// Hides user names in a path in two steps: a leading home folder becomes "~", then the folder name
// after each users pattern becomes "***". The home folder is a parameter, so the result does not
// depend on the machine's account.
juce::String maskHostPath (const juce::String& path, const juce::String& homePath)
{
    auto masked = path;
    // With home "/Users/name", the path "/Users/name/Apps/Host.app" becomes "~/Apps/Host.app". An
    // empty home is excluded because each string starts with it.
    if (homePath.isNotEmpty() && masked.startsWith (homePath))
        masked = "~" + masked.substring (homePath.length());

    for (const juce::String pattern : { "/Users/", "\\Users\\" })
    {
        int from = 0;
        for (;;)
        {
            const int at = masked.indexOf (from, pattern);
            if (at < 0)
                break;
            const int start = at + pattern.length();
            int end = start;
            // The name ends at either kind of separator or at the end of the text, so a path that
            // stops right after the name is masked too.
            while (end < masked.length() && masked[end] != '/' && masked[end] != '\\')
                ++end;
            // After an empty segment the search goes on right there, so that a pattern that follows
            // at once ("/Users//Users/name") is still found.
            if (end > start)
            {
                masked = masked.replaceSection (start, end - start, "***");
                from = start + 3;
            }
            else
            {
                from = start;
            }
        }
    }
    return masked;
}

juce::StringArray installedApplicationLines (const juce::String& hostPath, const juce::StringArray& applicationPaths)
{
    juce::StringArray lines;
    // For a hosting service the host version is that of the service bundle, not of the application
    // the user works in. Only then are the installed applications listed; other hosts get no
    // lines.
    if (! hostPath.contains ("AUHostingService") && ! hostPath.endsWith (".xpc"))
        return lines;
    for (const auto& path : applicationPaths)
    {
        const juce::File app (path);
        if (! app.exists())
            continue;
        // An application without a readable version is left out, so no line ends up with a blank
        // version.
        const auto version = bundleVersionForPath (path);
        if (version.isNotEmpty())
            lines.add ("  " + app.getFileNameWithoutExtension() + " installed: " + version
                       + "  (on disk; may differ from the running version)");
    }
    return lines;
}

juce::StringArray defaultInstalledApplicationPaths()
{
    // The order here is the order of the lines in the report; paths that do not exist are skipped
    // by installedApplicationLines.
    return { "/Applications/Logic Pro.app", "/Applications/MainStage.app", "/Applications/GarageBand.app",
             "/Applications/Final Cut Pro.app" };
}

juce::String processorBrandText()
{
    const auto model = juce::SystemStats::getCpuModel();
    const auto bytes = model.toStdString();
    if (bytes.size() <= 63)
        return model;
    // Cut at 63 bytes, then back to the start of a whole UTF-8 character.
    size_t cut = 63;
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character fills bytes 62 to
    // 64, byte 63 is a continuation, so cut drops to 62 and the whole character is left out.
    // Reading bytes[63] is in range because the text has at least 64 bytes here.
    while (cut > 0 && (((unsigned char) bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return juce::String::fromUTF8 (bytes.data(), (int) cut);
}

juce::String formatGeneralNumber (double value)
{
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 44100 prints as "44100", 2.50 as
    // "2.5" and 1000000 as "1e+06".
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}
