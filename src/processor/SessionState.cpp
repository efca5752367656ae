// The session state block: what the host keeps of an instance, and the sound-tree operations that the
// snapshot slots, the undo history and the presets share.
#include "processor/MasteringChainProcessor.h"

#include "processor/DebugLog.h"
#include "processor/SessionState.h"
#include "processor/SettingsFiles.h"
#include "processor/UntrustedFile.h"
#include "ui/editor/MasteringChainEditor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Properties that getStateInformation adds on top of the sound. captureSoundState strips them, so
// a snapshot or undo step never carries other snapshots or the history inside it. A new session
// property belongs in this list too.
const char* const sessionKeys[] = { "snapshot0",     "snapshot1",     "snapshot2",     "snapshot3",      "undoHist",
                                    "slotPreset0",   "slotPreset1",   "slotPreset2",   "slotPreset3",    "slotPristine0",
                                    "slotPristine1", "slotPristine2", "slotPristine3", "activeSnapshot", "outputKMode",
                                    "monPrintExport", "monSectionOff", "uiZoomScale",  "kestalTint",     "uiThemeId",
                                    "uiViewState" };

juce::Identifier indexedKey (const char* stem, int i) { return juce::String (stem) + juce::String (i); }

// The range test comes first because each entry is then used as an index. 2 0 3 1 passes; 0 1 1 3
// fails at the second 1. Four distinct values within 0 to 3 leave none missing.
bool isChainPermutation (const std::array<int, 4>& order)
{
    std::array<bool, 4> seen {};
    for (const int u : order)
    {
        if (u < 0 || u > 3 || seen[(size_t) u])
            return false;
        seen[(size_t) u] = true;
    }
    return true;
}

bool timingLogWanted()
{
    // The file is looked for once, on the first save in the process; creating or deleting it later
    // changes nothing until the process restarts.
    static const bool wanted = juce::File ("/tmp/kestal_save_on").exists();
    return wanted;
}
} // namespace

// Ties the literal 27 in the signatures here and in the header to the processor's own array size,
// so changing one without the other fails to compile.
static_assert (MasteringChainProcessor::uiViewStateSize == 27);

juce::String viewStateText (const std::array<std::atomic<int>, 27>& view)
{
    juce::StringArray parts;
    // Each integer is read atomically on its own. A change made during the loop may appear beside
    // older values of its neighbours.
    for (const auto& v : view)
        parts.add (juce::String (v.load (std::memory_order_relaxed)));
    return parts.joinIntoString (" ");
}

std::unique_ptr<juce::XmlElement> parseStateBlockXml (const void* data, int sizeInBytes)
{
    // The header takes eight bytes, four of magic number and four of length, so a block of eight
    // bytes or fewer holds no text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356) // "VC2!"
        return {};
    // A stored length above the int range turns negative in the cast and is refused along with
    // zero.
    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (textLength <= 0)
        return {};
    // The stored length is trusted only as far as the data reaches: a 108-byte block that claims
    // 500 bytes of text yields 100. A shorter claim leaves the trailing bytes unread.
    const auto available = (size_t) std::min (sizeInBytes - 8, textLength);
    return parseStateXmlText (bytes + 8, available);
}

std::unique_ptr<juce::XmlElement> parseStateXmlText (const char* text, size_t length)
{
    // A sound tree is two levels deep; our writers never declare a document type.
    return parseUntrustedXml (text, length, maxStateXmlDepth);
}

//==================================================================================================
juce::ValueTree MasteringChainProcessor::captureSoundState()
{
    // copyState returns an independent copy, so the removals and additions below do not touch the
    // live parameter tree.
    auto t = apvts.copyState();
    for (const auto* key : sessionKeys)
        t.removeProperty (key, nullptr);

    // These two parameters are left out of snapshots, history and sessions alike, and applying
    // such a tree leaves their current settings alone. The children are walked from the end so
    // that a removal does not shift those still to be visited.
    for (const auto* id : { "eq_listen", "de_listen" })
        for (int i = t.getNumChildren(); --i >= 0;)
            if (t.getChild (i)["id"].toString() == id)
                t.removeChild (i, nullptr);

    const auto order = effectiveChainOrder();
    for (int i = 0; i < 4; ++i)
        t.setProperty (indexedKey ("chainOrder", i), order[(size_t) i], nullptr);
    return t;
}

// Applies a sound tree on top of the current state: parameters the tree does not mention keep
// their values, and ids without a matching parameter are ignored. An invalid tree changes nothing.
void MasteringChainProcessor::applyStateTree (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    // A counter rather than a flag, so that overlapping calls do not end each other's applying
    // state. The guard lowers it on every way out, including an exception.
    applyingStateDepth.fetch_add (1);
    struct DepthGuard
    {
        std::atomic<int32_t>& depth;
        ~DepthGuard() { depth.fetch_sub (1); }
    } guard { applyingStateDepth };

    // A stored "PARTIAL OFF" (0) reads back as PARTIAL OFF with no partial depth: sessions from
    // before the partial WIDE modes stored 0 with a depth that meant nothing, and OFF adds no
    // partials at any depth, so they sound as they did.
    bool oldPartialMode = false;
    // This needs a pass of its own because wide_partial_add may come before wide_ss_mode among the
    // children. A mode without a stored value counts as 1, which is not the old case.
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].toString() == "wide_ss_mode")
            if ((child.hasProperty ("value") ? (double) child["value"] : 1.0) < 0.5)
                oldPartialMode = true;

    for (const auto& child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;
        const auto id = child["id"].toString();
        if (id.isEmpty())
            continue;
        auto* param = apvts.getParameter (id);
        if (param == nullptr)
            continue;

        // A child without a value gets the parameter's present value, converted back from the
        // normalised range, so setting it below changes nothing.
        double value = child.hasProperty ("value") ? (double) child["value"]
                                                   : (double) param->convertFrom0to1 (param->getValue());
        if (oldPartialMode && id == "wide_partial_add")
            value = 0.0;
        // The test is made on the float, since that is what the parameter receives: 1e300 is
        // finite as a double but not as a float.
        if (! std::isfinite ((float) value))
            continue; // a damaged value keeps the current one
        param->setValueNotifyingHost (param->convertTo0to1 ((float) value));
    }

    {
        const juce::ScopedLock lock (chainOrderLock);
        // The keys are merged into a copy and judged as a whole, because a tree may hold only some
        // of them. With a current order of 0 1 2 3 and only chainOrder0 stored as 1, the result 1
        // 1 2 3 is refused and the member stays untouched.
        auto order = chainOrder;
        for (int i = 0; i < 4; ++i)
            if (const auto key = indexedKey ("chainOrder", i); tree.hasProperty (key))
                order[(size_t) i] = (int) tree[key];
        if (isChainPermutation (order))
            chainOrder = order;
        else
            appendDebugLog ("state chain order " + juce::String (order[0]) + " " + juce::String (order[1]) + " "
                            + juce::String (order[2]) + " " + juce::String (order[3])
                            + " is not an order of the four units; kept the current order");
        // Set even when the order was refused, as the parameters above may have changed.
        historyDirty.store (true);
    }
}

//==================================================================================================
void MasteringChainProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const ScopedBusy busy (*this, busyStateSave);
    const double t0 = clockMs();
    // The host may save from a background thread, where the editor must not be touched; the zoom
    // then keeps its last stored value.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    bool editorOpen = false;
    if (onMessageThread)
    {
        if (auto* editor = dynamic_cast<MasteringChainEditor*> (getActiveEditor()))
        {
            editorOpen = true;
            // In full screen the window's size before it stands for the editor's width.
            const int width = (editor->fullScreenActive && editor->savedWindowedSize.width >= 1)
                                  ? editor->savedWindowedSize.width
                                  : editor->getWidth();
            // Zoom is the width relative to designWidth: an editor half as wide again gives 1.5.
            // Differences under 1e-4 are not stored.
            const double z = std::clamp (width / (double) MasteringChainEditor::designWidth, 0.8, 2.0);
            if (std::abs (uiZoomScale.load() - z) >= 1e-4)
                uiZoomScale.store (z);
        }
    }

    const double t1 = clockMs();
    auto tree = captureSoundState();
    const double t2 = clockMs();

    const double t3 = clockMs();
    std::array<juce::String, 4> slotText;
    std::vector<UndoEntry> entries;
    int savedIndex = 0;
    {
        // Slots and history are copied under the lock, so the history can be encoded further down
        // without holding it.
        const juce::ScopedLock lock (slotLock);
        for (size_t i = 0; i < 4; ++i)
            if (snapshotSlots[i].hasData && ! snapshotSlots[i].stateBlock.isEmpty())
                slotText[i] = snapshotSlots[i].stateBlock.toBase64Encoding();

        const int n = (int) undoHistory.size();
        // Only the newest maxSavedEntries steps are saved. The index moves down by the number
        // dropped: with five steps too many, index 12 becomes 7. An index that pointed at a
        // dropped step, or the -1 of an empty history, becomes 0.
        const int skip = n > UndoHistoryStream::maxSavedEntries ? n - UndoHistoryStream::maxSavedEntries : 0;
        entries.assign (undoHistory.begin() + skip, undoHistory.end());
        const int upper = entries.size() < 2 ? 0 : (int) entries.size() - 1;
        savedIndex = std::clamp (historyIndex - skip, 0, upper);
    }
    const double t4 = clockMs();

    // A slot without data writes no property at all.
    for (int i = 0; i < 4; ++i)
        if (slotText[(size_t) i].isNotEmpty())
            tree.setProperty (indexedKey ("snapshot", i), slotText[(size_t) i], nullptr);
    tree.setProperty ("activeSnapshot", activeSnapshot.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("outputKMode", outputKMode.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("monPrintExport", monPrintExport.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("monSectionOff", monSectionOff.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("uiZoomScale", uiZoomScale.load (std::memory_order_relaxed), nullptr);
    // Theme and tint are clamped to the same ranges here as on loading, so an out-of-range value
    // in memory does not reach the session.
    tree.setProperty ("uiThemeId", std::clamp (uiThemeId.load (std::memory_order_relaxed), 0, 5), nullptr);
    tree.setProperty ("uiViewState", viewStateText (uiViewState), nullptr);
    tree.setProperty ("kestalTint", std::clamp (kestalTint.load (std::memory_order_relaxed), 0, 2), nullptr);

    {
        const juce::ScopedLock lock (slotLock);
        for (int i = 0; i < 4; ++i)
        {
            tree.setProperty (indexedKey ("slotPreset", i), slotPreset[(size_t) i], nullptr);
            tree.setProperty (indexedKey ("slotPristine", i), slotPristine[(size_t) i], nullptr);
        }
    }
    const double t5 = clockMs();

    // An empty history is left out; on loading, the missing property simply leaves the cleared
    // history empty.
    if (! entries.empty())
        tree.setProperty ("undoHist", encodeUndoHistory (entries, savedIndex), nullptr);
    const double t6 = clockMs();

    destData.reset();
    // Writes the wrapped form that parseStateBlockXml reads back.
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
    const double t7 = clockMs();
    const double total = t7 - t0;

    auto& stats = stateSaveStats;
    // The counter is raised only further down, hence the + 1 for the number of this save.
    appendDebugLog ("state saved #" + juce::String (stats.saveCount.load() + 1)
                    + (onMessageThread ? " (message thread) " : " (background) ") + juce::String (total, 1) + " ms");

    constexpr auto relaxed = std::memory_order_relaxed;
    stats.lastSaveMs.store (total, relaxed);
    stats.saveCount.fetch_add (1);
    if (onMessageThread)
        stats.messageThreadSaves.fetch_add (1);
    if (editorOpen)
        stats.editorOpenSaves.fetch_add (1);
    // The breakdown is replaced as a set, so the parts, byte count and step count all describe the
    // one slowest save. The parts add up to less than the total, which also covers the editor
    // query and the writing of the properties.
    if (total > stats.worstSaveMs.load (relaxed))
    {
        stats.worstSaveMs.store (total, relaxed);
        stats.worstSaveTreeMs.store (t2 - t1, relaxed);
        stats.worstSaveSlotsMs.store (t4 - t3, relaxed);
        stats.worstSaveHistoryMs.store (t6 - t5, relaxed);
        stats.worstSaveXmlMs.store (t7 - t6, relaxed);
        stats.worstSaveBytes.store ((int32_t) destData.getSize(), relaxed);
        stats.worstSaveSteps.store ((int32_t) entries.size(), relaxed);
    }

    if (timingLogWanted())
    {
        const auto line = juce::Time::getCurrentTime().toString (false, true, true, true)
                        + "  #" + juce::String (stats.saveCount.load())
                        + (onMessageThread ? "  MSG" : "  bg ") + (editorOpen ? "  ED" : "  --")
                        + "  total " + juce::String (total, 2) + "  tree " + juce::String (t2 - t1, 2)
                        + "  snap " + juce::String (t4 - t3, 2) + "  hist " + juce::String (t6 - t5, 2)
                        + "  xml " + juce::String (t7 - t6, 2) + "  " + juce::String ((int64_t) destData.getSize())
                        + " B  " + juce::String ((int) entries.size()) + " steps"
                        + "  | mainQ worst " + juce::String (mainQueueWorstLagMs.load (relaxed), 1) + " last "
                        + juce::String (mainQueueLastLagMs.load (relaxed), 1) + " (" + juce::String (mainQueueProbeCount.load()) + ")"
                        + "  | edBuild " + juce::String (editorBuildWorstMs.load (relaxed), 1) + " ms x"
                        + juce::String (editorBuildCount.load()) + "  uiGap " + juce::String (displayGapWorstMs.load (relaxed), 1)
                        + "\r\n";
        // The stream opens at the end of an existing file, so each save appends one line. If the
        // file cannot be opened, the line is dropped and the save itself is unaffected.
        juce::FileOutputStream out (juce::File ("/tmp/kestal_save.log"), 16384);
        if (out.openedOk())
            out.writeText (line, false, false, nullptr);
    }
}

void MasteringChainProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const ScopedBusy busy (*this, busyStateLoad);
    // Raised before the block is examined, so it counts refused blocks too, unlike
    // stateRestoreCount below.
    stateGeneration.fetch_add (1);

    // A damaged block must never take the session down: whatever was restored before the damage
    // stays restored.
    try
    {
        const auto xml = parseStateBlockXml (data, sizeInBytes);
        // The root tag must be that of this plug-in's own parameter tree; anything else leaves
        // slots, settings and sound as they were.
        if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
            return;
        // Attributes come back as text, so the casts below parse them, and text that is not a
        // number reads as 0.
        const auto tree = juce::ValueTree::fromXml (*xml);

        for (int i = 0; i < 4; ++i)
        {
            const auto key = indexedKey ("snapshot", i);
            if (! tree.hasProperty (key))
                continue;
            // Decoding happens before the lock is taken, so slotLock covers only the exchange of
            // the finished block.
            juce::MemoryBlock block;
            decodeBase64Checked (tree[key].toString(), block);
            const juce::ScopedLock lock (slotLock);
            auto& slot = snapshotSlots[(size_t) i];
            slot.stateBlock = std::move (block);
            slot.hasData = ! slot.stateBlock.isEmpty();
        }

        // There are four slots, so a stored 9 becomes 3. Each setting in this group keeps its
        // current value when its property is missing.
        if (tree.hasProperty ("activeSnapshot"))
            activeSnapshot.store (std::clamp ((int) tree["activeSnapshot"], 0, 3), std::memory_order_relaxed);
        if (tree.hasProperty ("outputKMode"))
            outputKMode.store (std::clamp ((int) tree["outputKMode"], 0, 5), std::memory_order_relaxed);
        if (tree.hasProperty ("monPrintExport"))
            monPrintExport.store ((bool) tree["monPrintExport"], std::memory_order_relaxed);
        if (tree.hasProperty ("monSectionOff"))
            monSectionOff.store ((bool) tree["monSectionOff"], std::memory_order_relaxed);
        if (tree.hasProperty ("uiZoomScale"))
        {
            const double z = tree["uiZoomScale"];
            // NaN would pass through std::clamp unchanged, because every comparison with it is
            // false, so it has to be refused first.
            if (std::isfinite (z))
            {
                const double clamped = std::clamp (z, 0.8, 2.0);
                if (std::abs (uiZoomScale.load() - clamped) >= 1e-4)
                    uiZoomScale.store (clamped, std::memory_order_relaxed);
            }
        }
        if (tree.hasProperty ("uiThemeId"))
            uiThemeId.store (std::clamp ((int) tree["uiThemeId"], 0, 5), std::memory_order_relaxed);
        if (tree.hasProperty ("kestalTint"))
            kestalTint.store (std::clamp ((int) tree["kestalTint"], 0, 2), std::memory_order_relaxed);
        if (tree.hasProperty ("uiViewState"))
        {
            // Must come before the next statement, which reads element 25 of the array filled
            // here.
            applyUiViewStateText (tree["uiViewState"].toString(), uiViewState);
            // The loudness run mode is kept in the view state; the measurement follows it from here,
            // whether or not an editor ever opens.
            loudness.measureMode.exchange (std::clamp (uiViewState[25].load(), 0, 2));
        }

        stateRestoreCount.fetch_add (1);

        {
            // The old steps and the pending candidate go even when the block brings no history, so
            // undo cannot lead back into the sound of the previous session. The index -1 stands
            // for no current step.
            const juce::ScopedLock lock (slotLock);
            undoHistory.clear();
            historyIndex = -1;
            undoCandidate = {};
            undoCandidateHits = 0;
            if (tree.hasProperty ("undoHist"))
                decodeUndoHistory (tree["undoHist"].toString(),
                                   tree.hasProperty ("activeSnapshot") ? (int) tree["activeSnapshot"] : 0, undoHistory,
                                   historyIndex);
        }

        {
            const juce::ScopedLock lock (slotLock);
            for (int i = 0; i < 4; ++i)
            {
                slotPreset[(size_t) i] = cleanNameFromFile (tree[indexedKey ("slotPreset", i)].toString());
                // All four entries are replaced on every restore; a missing slotPristine property
                // reads as false.
                slotPristine[(size_t) i] = (bool) tree[indexedKey ("slotPristine", i)];
            }
        }

        // The values are stored; the next block's engine push takes them to the engines and reports
        // any latency change.
        applyStateTree (tree);
    }
    catch (const std::exception& e)
    {
        // The exception ends here and does not travel on into the host. The handler below does the
        // same for types not derived from std::exception.
        appendDebugLog ("state restore stopped: " + juce::String (e.what()));
    }
    catch (...)
    {
        appendDebugLog ("state restore stopped");
    }
}
