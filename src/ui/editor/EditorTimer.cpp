// The editor's 16 ms timer: keeps the editor's surroundings in order, then runs the display refresh.

#include "ui/editor/MasteringChainEditor.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/MetalRenderer.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>
#include <cstdlib>

// An unset variable is not "off". "0" and "off" both switch off, the latter because it has no
// digits; "1" or any other nonzero integer does not.
bool isEnvSwitchOff (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr)
        return false;
    // The leading integer of the text; no digits at all read as 0.
    return std::strtol (value, nullptr, 10) == 0;
}

namespace
{
// Read once per process, at the first tick that needs them.
bool gaugeWorkerSwitchedOff()
{
    // The static keeps the first answer, so changing the environment later has no effect in a
    // running process.
    static const bool off = isEnvSwitchOff ("KESTAL_GAUGEWORKER");
    return off;
}

bool gaugeMetalSwitchedOff()
{
    static const bool off = isEnvSwitchOff ("KESTAL_GAUGEMETAL");
    return off;
}
} // namespace

// One tick, entered from the timer or with tickFromVBlank set. The order matters: the GPU gate
// comes before the gauge pass that uses its result, and the hover text is resolved before it is
// mirrored on the image view.
void MasteringChainEditor::timerCallback()
{
    const double tickStartMs = clock();
    lastEditorTickMs = tickStartMs;
    // At 60 Hz the interval is about 16.7 ms, so with a v-blank seen in the last 33.3 ms the timer
    // drops to its watch rate. At 50 Hz the 20 ms interval exceeds the limit and the timer keeps
    // the editor rate. startTimer is called only for a different interval, as each call restarts
    // the countdown.
    if (! tickFromVBlank && isTimerRunning())
    {
        // The timer only watches while the v-blanks drive; it ticks at its own rate again once
        // they stop.
        const bool vblanksDrive = vblankIntervalMs <= 18.000000000000004 && tickStartMs - lastVBlankMs < 33.333333333333336;
        const int interval = vblanksDrive ? watchTickMs : editorTickMs;
        if (getTimerInterval() != interval)
            startTimer (interval);
    }

    checkBypassSolo();
    logAudioTiming (clock());

    if (fullScreenActive)
        returnFullScreenFocus();

    dismissMenusAfterWindowMove();
    FpsProbe::record ("editor tick", 0.0);

    // A compressor drag listen ends once no mouse button is held.
    if (compPanel.dragListenActive && ! mouseButtonDown())
    {
        compPanel.dragListenActive = false;
        if (compPanel.onListen)
            compPanel.onListen (false, 0);
    }

    drainPendingHaloBuffering();

    const bool gpuAllowedForEditor = gateGpuPaths();
    const auto tip = runHoverResolution();
    if (imageView.isVisible())
        mirrorTipsOnImageView (tip);

    // switchGaugeWorker reads the first gauge without a check, so the list must not be empty here.
    if (! gaugeService.stopped && ! gaugeService.gauges.empty())
    {
        switchGaugeWorker();
        // Computed after switchGaugeWorker, which may just have turned the service on or off.
        gaugeGpuFlag = gaugeService.enabled.load() && ! gaugeMetalSwitchedOff() && gpuAllowedForEditor
                       && MetalRenderer::isSupported();
        runGaugePass (gaugeGpuFlag);
    }

    // The clock is read again, so the time spent in the tick so far counts towards the refresh
    // interval.
    if (clock() - lastDisplayUpdateMs >= refreshIntervalMs)
        updateDisplays();
}

// Logs at most once a minute, and only counters that have moved. With 9 late blocks at the last
// check and 12 now, the line says +3 and total 12.
void MasteringChainEditor::logAudioTiming (double nowMs)
{
    if (nowMs - lastTimingLogMs < 60000.0)
        return;

    const auto& timing = processor.renderTiming;
    // Each counter is read once, and the same copy is logged and stored as the new baseline. A
    // count that arrives in between is therefore reported next time.
    const int late = timing.lateCount.load();
    const int over = timing.overBudgetCount.load();
    if (late != lastLateCount)
        appendDebugLog ("audio arrived late: +" + juce::String (late - lastLateCount) + " in the last minute (total "
                        + juce::String (late) + ", worst " + juce::String (timing.lateWorstMs.load (std::memory_order_relaxed), 1)
                        + " ms behind real time)");
    if (over != lastOverBudgetCount)
        appendDebugLog ("audio over budget: +" + juce::String (over - lastOverBudgetCount) + " in the last minute (total "
                        + juce::String (over) + ", worst "
                        + juce::String (timing.renderWorstMs.load (std::memory_order_relaxed), 2) + " ms)");
    lastLateCount = late;
    lastOverBudgetCount = over;
    lastTimingLogMs = nowMs;
}

void MasteringChainEditor::dismissMenusAfterWindowMove()
{
    // The top-left corner on the screen, through every parent's position and transform.
    const auto position = localPointToGlobal (juce::Point<int>());
    // Stands for "no position yet", so leaving that value does not count as a window move.
    const juce::Point<int> none { -999999, -999999 };
    if (position != lastScreenPosition && lastScreenPosition != none && modalComponentCount() > 0)
        juce::PopupMenu::dismissAllActiveMenus();
    lastScreenPosition = position;
}

// Tells the analyser and the image view when to leave the GPU, acting only when their state
// changes, and returns whether the gauges may use it. Modal components count only in full screen.
// A visible image view suspends the analyser but does not bar the gauges.
bool MasteringChainEditor::gateGpuPaths()
{
    const bool dialogOpen = aboutOverlay != nullptr || settingsDialog != nullptr || promptOverlay != nullptr;
    const bool modalOpen = fullScreenActive && modalComponentCount() > 0;
    const bool imageViewVisible = imageView.isVisible();

    // The analyser leaves the GPU while anything covers it.
    const bool analyserSuspended = dialogOpen || imageViewVisible || modalOpen;
    if (analyserSuspended != analyser.overlayOpen)
    {
        analyser.overlayOpen = analyserSuspended;
        analyser.updateGpuAttachment();
    }

    if (imageViewVisible != analyser.imageViewShown)
    {
        analyser.imageViewShown = imageViewVisible;
        if (! imageViewVisible)
            analyser.repaint();
    }

    // The image view leaves the GPU under a dialog or a modal window.
    const bool imageViewSuspended = dialogOpen || modalOpen;
    if (imageViewSuspended != imageView.gpuSuppressed)
    {
        imageView.gpuSuppressed = imageViewSuspended;
        if (imageViewSuspended)
        {
            bool wasPresented = false;
            {
                // The renderer is detached and the attached flag cleared under one lock, so no
                // holder of that lock sees one without the other. The exchange tells whether the
                // view was on the GPU; only then is it repainted, after the lock is released.
                const juce::ScopedLock sl (imageView.presenterLock);
                if (imageView.renderer != nullptr)
                    imageView.renderer->detach();
                wasPresented = imageView.gpuAttached.exchange (false);
            }
            if (wasPresented)
                imageView.repaint();
        }
    }

    return ! dialogOpen && ! modalOpen && analyser.engineChoice != 2;
}

// Copies the analyser's tips button, tip line area and text to the image view, and asks for a full
// render only when something differs.
void MasteringChainEditor::mirrorTipsOnImageView (const juce::String& tip)
{
    auto& button = analyser.tipsButton;
    const float s = imageView.renderScale > 0.0f ? imageView.renderScale : 2.0f;
    const auto bounds = button.getBounds();

    // The button is rendered to an image again only when this key changes. It mixes toggle state,
    // theme, scale and bounds; a scale of 2.0, for example, enters as 200 shifted up by 16 bits.
    const auto key = ((juce::uint64) (button.getToggleState() ? 1 : 0) << 40)
                     ^ ((juce::uint64) (juce::uint32) currentThemeIndex.load() << 32)
                     ^ ((juce::uint64) (juce::uint32) juce::roundToInt (100.0f * s) << 16)
                     ^ (juce::uint64) (juce::int64) (2 * bounds.getX()) ^ ((juce::uint64) (juce::int64) bounds.getWidth() << 12)
                     ^ ((juce::uint64) (juce::int64) bounds.getHeight() << 24);
    if (key != tipsPillSnapshotKey || ! tipsPillSnapshot.isValid())
    {
        tipsPillSnapshotKey = key;
        tipsPillSnapshot = button.createComponentSnapshot (button.getLocalBounds(), true, s);
    }

    bool pillChanged = false;
    {
        // The spin lock covers only comparisons and assignments. Drawing the snapshot and
        // requesting the render stay outside, as a waiting thread would spin meanwhile. Two images
        // are equal only if they share their pixel data, so a new snapshot counts as a change.
        const juce::SpinLock::ScopedLockType sl (imageView.layoutLock);
        if (imageView.tipLineArea != analyser.tipsLineArea || imageView.tipsPillArea != bounds
            || imageView.tipsPillImage != tipsPillSnapshot)
        {
            imageView.tipLineArea = analyser.tipsLineArea;
            imageView.tipsPillArea = bounds;
            imageView.tipsPillImage = tipsPillSnapshot;
            pillChanged = true;
        }
    }
    if (pillChanged)
        imageView.requestFullRender();

    const auto mirrored = analyser.tipsVisible.load() ? tip : juce::String();
    bool textChanged = false;
    {
        const juce::SpinLock::ScopedLockType sl (imageView.layoutLock);
        if (imageView.tipText != mirrored)
        {
            imageView.tipText = mirrored;
            textChanged = true;
        }
    }
    if (textChanged)
        imageView.requestFullRender();
}

// Keeps the gauge worker on only while the meters are showing in a window and the environment does
// not switch it off. The gauge list must not be empty.
void MasteringChainEditor::switchGaugeWorker()
{
    auto* firstOwner = gaugeService.gauges.front()->owner;
    auto* peer = firstOwner != nullptr ? firstOwner->getPeer() : nullptr;

    // Another window: the presenters belong to the old one.
    if (peer != gaugeService.lastPeer)
    {
        // The worker is switched off before the presenters are detached. If the new window
        // qualifies, the last branch switches it on again within the same call.
        if (gaugeService.enabled.load())
            gaugeService.switchOff();
        for (auto* g : gaugeService.gauges)
            g->detachPresenter();
        gaugeService.lastPeer = peer;
    }

    if (gaugeWorkerSwitchedOff() || ! metersShowing.isShowing (meterInL, clock()) || peer == nullptr)
    {
        if (gaugeService.enabled.load())
            gaugeService.switchOff();
    }
    else if (! gaugeService.enabled.load())
    {
        gaugeService.switchOn();
    }
}
