// The analyser's frame loop: v-blank and timer pacing, the frame gate, the spectrum and analyser
// threads, painting with its tier governor, the chrome layer and the engine choice's AUTO retries.
// The engine choice itself and the texts that report it are in FFTMeterEngineText.cpp.

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/DebugLog.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// 60 frames a second, about 16.67 ms each. nextWorkerDeadline adds this to the previous deadline.
constexpr double workerFrameMs = 1000.0 / 60.0;
// Longest smoothed v-blank interval at which the timer leaves the ticks to the v-blank. 60 Hz
// (16.67 ms) passes; 50 Hz (20 ms) does not, so there the timer goes on ticking too.
constexpr double vblankDrivesIntervalMs = 18.000000000000004;
// A last v-blank older than this, two periods at 60 Hz, counts as stopped, and the timer ticks
// again.
constexpr double vblankFreshMs = 33.333333333333336;
constexpr double stageFactor = 0.2; // smoothing of the picture's stage costs

// The width is the high 32 bits and the height the low 32. Packed into one value, both are read in
// a single load and cannot come from two different layouts.
int sizeWidth (juce::uint64 size) noexcept { return (int) (juce::uint32) (size >> 32); }

// The first and one past the last row of area holding a pixel that is not fully transparent.
juce::Range<int> rowsWithContent (juce::Image& picture, juce::Rectangle<int> area)
{
    area = area.getIntersection (picture.getBounds());
    // Another pixel format cannot be scanned as 32-bit words, so the whole area is reported as
    // content; an empty area comes back as an empty range.
    if (area.isEmpty() || picture.getFormat() != juce::Image::ARGB)
        return { area.getY(), area.getBottom() };
    const juce::Image::BitmapData data (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    const auto rowEmpty = [&data, width = area.getWidth()] (int y)
    {
        // OR-ing the row together leaves zero only if every pixel in it is zero.
        juce::uint32 any = 0;
        const auto* line = reinterpret_cast<const juce::uint32*> (data.getLinePointer (y));
        for (int x = 0; x < width; ++x)
            any |= line[x];
        return any == 0;
    };
    // Both are relative to the area. With the area starting at y 10, five rows high and pixels in
    // its rows 2 and 3, top ends at 2 and bottom at 4, giving 12 to 14. If nothing is drawn, top
    // runs to the bottom and the range is empty.
    int top = 0, bottom = area.getHeight();
    while (top < bottom && rowEmpty (top))
        ++top;
    while (bottom > top && rowEmpty (bottom - 1))
        --bottom;
    return { area.getY() + top, area.getY() + bottom };
}
int sizeHeight (juce::uint64 size) noexcept { return (int) (juce::uint32) (size & 0xffffffffu); }

// Counts one event into a rate over windows of at least one second.
void countRate (int& count, double& windowStartMs, float& rate, double nowMs) noexcept
{
    // A negative count marks a window that has not begun. The first event only sets its start, so
    // the count is of intervals, not of events.
    if (count < 0)
    {
        windowStartMs = nowMs;
        count = 0;
        return;
    }
    ++count;
    const double elapsed = nowMs - windowStartMs;
    if (elapsed >= 1000.0)
    {
        // Divides by the time that really passed: 60 events in 1200 ms give 50 per second. The
        // event that closes a window also starts the next one.
        rate = (float) (count * 1000.0 / elapsed);
        windowStartMs = nowMs;
        count = 0;
    }
}
// Smooths the time since start (ms) into a stage cost; returns now.
double timeStage (std::atomic<double>& cost, double startMs) noexcept
{
    // Handing the returned time to the next call as its start joins the stages without a gap
    // between them.
    const double now = juce::Time::getMillisecondCounterHiRes();
    AnalyserStatistics::smooth (cost, now - startMs, stageFactor);
    return now;
}
} // namespace

//==================================================================================================
// Switches

bool FFTMeterComponent::coverGateDisabled()
{
    // The environment is read once, at the first call; changing the variable later has no effect
    // in this process.
    static const bool disabled = std::getenv ("KESTAL_NOCOVERGATE") != nullptr;
    return disabled;
}

bool FFTMeterComponent::nativePathSwitchedOff()
{
    static const bool off = []
    {
        const char* v = std::getenv ("KESTAL_GPU_NATIVE");
        // Only the exact text "0" switches the path off; an unset variable or another value leaves
        // it on.
        return v != nullptr && std::strcmp (v, "0") == 0;
    }();
    return off;
}

//==================================================================================================
// Pacing and the frame gate

bool FFTMeterComponent::frameWanted (const FrameGate& gate)
{
    // Visible traces ask for frames while there is activity, for 300 ms after the last new
    // spectrum so that they can settle, and for as long as a hover hold or the max hold mode
    // lasts.
    const bool traces = gate.tracesShown
                        && (gate.activity > 0.05 || gate.sinceNewsMs < 300.0 || gate.hoverHold || gate.traceMode == traceMaxHold);
    // A curve fade or a change asks for a frame even with the traces hidden. A fade within 0.0001
    // of either end counts as finished, so it does not keep the loop running.
    return traces || (gate.curveFade > 0.0001f && gate.curveFade < 0.9999f) || gate.changed;
}

bool FFTMeterComponent::pointerOverAnalyser()
{
    if (pointerOverForTesting)
        return pointerOverForTesting();
    // True makes the check include the child components, so hovering over a button on the analyser
    // counts as well.
    return isMouseOverOrDragging (true);
}

bool FFTMeterComponent::analyserShown()
{
    if (shownForTesting)
        return shownForTesting();
    // A component without a peer counts as shown, so frames are still made when it is not in a
    // window.
    return getPeer() == nullptr || showing.isShowing (*this, clockMs());
}

// Stores whether the traces can rest and returns whether the analyser is in sight. The two differ
// when FFT is off: the analyser may be visible, so its curve still needs frames, while the traces
// are idle.
bool FFTMeterComponent::updateTracesIdle()
{
    const bool visible = analyserShown() && (coverGateDisabled() || ! covered.load (std::memory_order_relaxed));
    tracesIdle.store (! visible || ! fftOn.load (std::memory_order_relaxed), std::memory_order_relaxed);
    return visible;
}

void FFTMeterComponent::handleVBlank()
{
    FpsProbe::record ("vblank", 0.0);
    // At 120 Hz the v-blanks come 8.3 ms apart: with the GPU attached each one passes the 7 ms
    // test below, while on the CPU the 12.5 ms test lets every second one through.
    const double now = clockMs();
    countRate (vblankWindowCount, vblankWindowStartMs, vblankRate, now);
    AnalyserStatistics::set (stats.vblanksPerSecond, vblankRate);

    // The pacer has smoothed the interval and stored the v-blank's time already. A tick needs 7 ms
    // since the last one while the GPU presents, else 12.5 ms.
    if (now - tickTimeMs.load (std::memory_order_relaxed) < (rendererAttached.load (std::memory_order_relaxed) ? 7.0 : 12.5))
        return;
    vblankPacer.lastTickMs = now;
    onVBlank();
}

void FFTMeterComponent::timerCallback()
{
    const auto plot = plotArea;
    // 60 px in from the plot's right edge and 46 px wide, which leaves 14 px free beside it. The
    // button is moved only when its bounds differ, so a steady layout costs nothing here.
    const juce::Rectangle<int> resetPill (plot.getRight() - 60, 34, 46, 14);
    if (! plot.isEmpty() && resetButton.getBounds() != resetPill)
        resetButton.setBounds (resetPill);

    {
        // The lock covers both the check and the call, so the renderer cannot be replaced in
        // between by code that takes the same lock. This runs on each timer call, whether or not a
        // tick follows.
        const juce::ScopedLock sl (rendererLock);
        if (rendererAttached.load() && renderer != nullptr)
            renderer->updateFrame (*this);
    }

    const double now = clockMs();
    countRate (timerWindowCount, timerWindowStartMs, timerTicksPerSecond, now);
    AnalyserStatistics::set (stats.timerTicksPerSecond, timerTicksPerSecond);

    // While the v-blank drives, the timer only watches for it to stop, at a slow rate.
    const bool vblankDrives = ! rendererAttached.load (std::memory_order_relaxed) && vblankPacer.intervalMs <= vblankDrivesIntervalMs
                              && now - vblankPacer.lastVBlankMs < vblankFreshMs;
    const int interval = vblankDrives ? VSyncPacer::watchIntervalMs : 16;
    // startTimer begins the countdown anew, so it is called only when the interval has to change.
    if (getTimerInterval() != interval)
        startTimer (interval);

    // The same spacings as in handleVBlank, measured from the same tick time. When the timer and
    // the v-blank are both running, this keeps them from ticking twice for one frame.
    double spacing = 12.5;
    if (rendererAttached.load (std::memory_order_relaxed))
        spacing = 7.0;
    else if (vblankDrives)
        return; // the v-blank drives

    if (now - tickTimeMs.load (std::memory_order_relaxed) >= spacing)
        onVBlank();
}

void FFTMeterComponent::onVBlank()
{
    const double now = clockMs();

    // AUTO: a fall-back to the CPU gets up to three GPU retries, each later than the one before.
    if (engineChoice.load() == 0 && autoFellBack.load() && gpuRetryCount <= 2 && gpuRetryAtMs.load() > 0.0
        && now >= gpuRetryAtMs.load())
    {
        ++gpuRetryCount;
        // Each retry makes the next wait four times as long: after a first wait of b come 4b and
        // 16b.
        gpuRetryBackoffMs.store (gpuRetryBackoffMs.load() * 4.0);
        // Zero means that no retry is planned. The condition above stays false until
        // runAutoGovernor falls back again and sets a new time.
        gpuRetryAtMs.store (0.0);
        autoFellBack.store (false);
        // The retried GPU path starts with a full allowance of slow frames; a count left at its
        // limit would send it back to the CPU at the first slow one.
        slowFrameCount.store (0);
        appendDebugLog ("analyser AUTO retrying GPU (attempt " + juce::String (gpuRetryCount) + "/3)");
        updateGpuAttachment();
    }

    // Runs before the branch because the worker's frame reads the idle flag stored here as well.
    const bool visible = updateTracesIdle();

    if (workerMode.load())
    {
        // The worker owns the frames: keep the layer geometry, the scale and the chrome current.
        updateBackingScale();
        // The pointer state belongs to the message thread, so it is read here and passed to the
        // worker through an atomic.
        hoverForWorker.store (pointerOverAnalyser(), std::memory_order_relaxed);
        {
            // A try-lock, so the message thread does not stall while the renderer is in use. An
            // update missed here is made up on a later tick.
            const juce::ScopedTryLock tl (rendererLock);
            if (tl.isLocked() && rendererAttached.load() && renderer != nullptr)
                renderer->updateFrame (*this);
        }
        renderChromeLayer();
        return;
    }

    // The frames are this thread's, but a worker that outlived a hand-back may still be inside its
    // last frame: skip the tick until it is out, never waiting for it.
    const juce::ScopedTryLock frame (analyserFrameLock);
    if (! frame.isLocked())
        return;

    const auto tick = analyserTick();
    const auto sig = curveSignature();
    // Traces going out of sight (FFT OFF) or coming back take one frame to clear or redraw them.
    const bool idle = tracesIdle.load (std::memory_order_relaxed);
    const bool idleChanged = idle != lastTracesIdle;
    lastTracesIdle = idle;
    // Until a first signature has been stored there is nothing to compare with, so the first tick
    // counts as a change.
    const bool changed = pointerOverAnalyser() || ! lastSignatureValid || sig != lastSignature || idleChanged;
    const double tickMs = tickTimeMs.load (std::memory_order_relaxed);
    if (tick.wetNews || tick.dryNews)
        lastNewsMs.store (tickMs, std::memory_order_relaxed);

    FrameGate gate;
    gate.activity = tick.activity;
    // Uses the tick's own time, the one just stored for news, so fresh news gives exactly zero
    // here.
    gate.sinceNewsMs = tickMs - lastNewsMs.load (std::memory_order_relaxed);
    gate.curveFade = curveFade;
    gate.hoverHold = hoverHold.load();
    gate.traceMode = traceMode.load (std::memory_order_relaxed);
    gate.changed = changed;
    gate.tracesShown = ! tracesIdle.load (std::memory_order_relaxed);
    ++vblankTickCount;

    // Visibility is tested separately because a change or a running curve fade satisfies the gate
    // even while the analyser is hidden.
    if (frameWanted (gate) && visible)
    {
        startSpectrumWorker();
        // The order matters: spectra first, then the pending flag, then the wake-up. A worker that
        // wakes then finds the flag set, and the spectra behind it are already the new ones.
        handOffSpectra();
        ++frameHandOffs;
        spectrumWorker->pending.store (true);
        spectrumWorker->notify();
        // The traces show once their picture is rendered (handleAsyncUpdate); what this thread draws
        // over them is repainted now.
        if (changed || (gate.curveFade > 0.0001f && gate.curveFade < 0.9999f))
            repaint();
    }

    lastSignature = sig;
    lastSignatureValid = true;
}

void FFTMeterComponent::handOffSpectra()
{
    // Hold replaces the wet spectrum with the frozen one, once there is a valid one; the dry and
    // max hold spectra are passed on live.
    const bool frozen = traceMode.load (std::memory_order_relaxed) == traceHold && frozenValid.load();
    const auto& wet = frozen ? frozenSpectrum : wetSpectrum;
    // Held for the copies only. renderSpectrumImage copies the data out again under this lock, so
    // the drawing does not read arrays that are being refilled.
    const juce::SpinLock::ScopedLockType sl (handOffLock);
    std::copy (wet.begin(), wet.end(), pendingWet.begin());
    std::copy (drySpectrum.begin(), drySpectrum.end(), pendingDry.begin());
    std::copy (maxHoldSpectrum.begin(), maxHoldSpectrum.end(), pendingMaxHold.begin());
    pendingMaxHoldValid = maxHoldValid.load (std::memory_order_relaxed);
    pendingHoverHold = hoverHold.load();
}

//==================================================================================================
// Backing scale

float FFTMeterComponent::computeBackingScale (juce::Rectangle<int> screenBounds, int componentWidth,
                                              const std::vector<DisplayArea>& displays)
{
    double s = 2.0;
    // Starting below zero lets a display with no overlap be accepted. A window outside all
    // displays therefore gets the scale of the last one in the list, and an empty list leaves 2.0.
    juce::int64 bestArea = -1;
    for (const auto& d : displays)
    {
        const auto overlap = d.area.getIntersection (screenBounds);
        const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();
        if (area >= bestArea) // on equal areas the later display
        {
            bestArea = area;
            s = d.scale;
        }
    }
    // Takes in any scaling between the component and the screen: a 600 wide component covering
    // 1200 on a display of scale 2 gives 2 * 2 = 4. A width of zero counts as unscaled.
    const double ratio = componentWidth != 0 ? (double) screenBounds.getWidth() / (double) componentWidth : 1.0;
    return (float) std::max (0.5, ratio * s);
}

void FFTMeterComponent::updateBackingScale()
{
    std::vector<DisplayArea> displays;
    if (displaySource)
        displays = displaySource();
    else
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            displays.push_back ({ d.totalArea, d.scale });
    backingScale.store (computeBackingScale (getScreenBounds(), getWidth(), displays));
}

//==================================================================================================
// Threads

FFTMeterComponent::AnalyserWorker::AnalyserWorker (FFTMeterComponent& o) : juce::Thread ("KESTAL analyser"), owner (o) {}

void FFTMeterComponent::AnalyserWorker::run()
{
    while (! threadShouldExit())
    {
        const int waitMs = runOnce();
        if (threadShouldExit())
            break;
        // A notify ends this wait early, so switching the mode on need not wait out the idle
        // pause.
        wait (waitMs);
    }
}

int FFTMeterComponent::AnalyserWorker::runOnce()
{
    if (! owner.workerMode.load())
    {
        // Dropping the deadline makes the pace start afresh when the mode comes back, instead of
        // continuing from an old time.
        hasDeadline = false;
        return 50;
    }

    const double t0 = owner.clockMs();
    {
        // The mode is checked again under the lock because it may have been switched off while
        // this thread waited. Whoever clears the mode and then gets the lock can rely on no
        // further worker frame starting.
        const juce::ScopedLock frame (owner.analyserFrameLock);
        if (owner.workerMode.load())
            owner.runWorkerFrame (owner.clockMs());
    }

    deadlineMs = nextWorkerDeadline (deadlineMs, hasDeadline, t0);
    hasDeadline = true;
    return workerWaitMs (deadlineMs, owner.clockMs());
}

// Steps from the previous deadline, not from the frame's start, so small delays do not add up.
// With a deadline of 1000, a frame begun at 1010 gives 1016.67. One begun at 1060 is over 50 ms
// late and gives 1076.67, so a long stall is dropped rather than caught up in a burst.
double FFTMeterComponent::nextWorkerDeadline (double previousDeadlineMs, bool hasPrevious, double frameBeginMs)
{
    const double base = (! hasPrevious || previousDeadlineMs < frameBeginMs - 50.0) ? frameBeginMs : previousDeadlineMs;
    return base + workerFrameMs;
}

// Rounds down so as not to oversleep: 5.8 ms left gives 5. A deadline already past gives 1,
// because a negative wait would mean waiting without a limit; the upper bound is one second.
int FFTMeterComponent::workerWaitMs (double deadlineMs, double nowMs)
{
    const double gap = std::floor (deadlineMs - nowMs);
    return gap < 1.0 ? 1 : (int) std::min (gap, 1000.0);
}

// The caller holds analyserFrameLock. The tick runs before the gate, so the analyser's state moves
// on even when no picture is made.
void FFTMeterComponent::runWorkerFrame (double frameStart)
{
    // The exchange takes all waiting commands and clears them in one step, so one posted meanwhile
    // is kept for the next frame.
    if (const int commands = pendingTraceCommands.exchange (0); commands != 0)
        applyTraceCommands (commands);

    stats.pumpedWindow.count (stats.pumpedTicksPerSecond, frameStart);
    const auto tick = analyserTick();
    const auto sig = curveSignature();
    const bool idle = tracesIdle.load (std::memory_order_relaxed);
    const bool idleChanged = idle != lastWorkerTracesIdle;
    lastWorkerTracesIdle = idle;
    const bool changed = hoverForWorker.load (std::memory_order_relaxed) || sig != lastWorkerSignature || idleChanged;
    if (tick.wetNews || tick.dryNews)
        lastNewsMs.store (frameStart, std::memory_order_relaxed);

    FrameGate gate;
    gate.activity = tick.activity;
    gate.sinceNewsMs = frameStart - lastNewsMs.load (std::memory_order_relaxed);
    gate.curveFade = curveFade;
    gate.hoverHold = hoverHold.load();
    gate.traceMode = traceMode.load (std::memory_order_relaxed);
    gate.changed = changed;
    gate.tracesShown = ! tracesIdle.load (std::memory_order_relaxed);
    if (! frameWanted (gate) || (covered.load (std::memory_order_relaxed) && ! coverGateDisabled()))
        return;

    // Stored only when a frame goes ahead: a curve change seen while the analyser is covered still
    // differs from this value once it is uncovered.
    lastWorkerSignature = sig;
    // Zeroed first so that a positive value afterwards must come from this frame. If none is
    // reported, the time since the frame began is used instead.
    composeMs.store (0.0);
    composeAndPresentWorkerFrame();
    const double composed = composeMs.load();
    const double frameMs = composed > 0.0 ? composed : clockMs() - frameStart;
    runAutoGovernor (frameMs, frameStart);
}

void FFTMeterComponent::runAutoGovernor (double frameMs, double frameStart)
{
    // While a hold-off is running, each frame only counts it down and enters neither the average
    // nor the slow count.
    if (const int holdOff = governorHoldOff.load(); holdOff > 0)
    {
        governorHoldOff.store (holdOff - 1);
        return;
    }

    // Capping the frame at 40 ms limits a single stall to moving the average by at most 4 ms. The
    // average goes into the log text; the fall-back below judges the uncapped frame time.
    composeEmaMs.store (composeEmaMs.load() + (std::min (40.0, frameMs) - composeEmaMs.load()) * 0.1);
    if (engineChoice.load() != 0 || autoFellBack.load() || ! rendererAttached.load())
        return;

    const bool native = nativeAllowed.load() && ! nativePathSwitchedOff();
    // The limit is a run of consecutive slow frames, as one at or below the threshold resets the
    // count. The native path gets 240 frames over 30 ms, at least 7.2 s of frame time; the other
    // gets 90 over 25 ms, at least 2.25 s.
    const int limit = native ? 240 : 90;
    const double threshold = native ? 30.0 : 25.0;
    if (frameMs <= threshold)
    {
        slowFrameCount.store (0);
        return;
    }
    // fetch_add returns the count before this frame, hence the added one.
    if (slowFrameCount.fetch_add (1) + 1 < limit)
        return;

    autoFellBack.store (true);
    // Plans the retry that onVBlank picks up once this time has come, as long as retries remain.
    gpuRetryAtMs.store (frameStart + gpuRetryBackoffMs.load());
    appendDebugLog ("analyser AUTO -> CPU (compose " + juce::String (composeEmaMs.load(), 1)
                    + " ms on this display - GPU pipeline too slow)");
    // The attachment is changed on the message thread. The callback holds a weak pointer, so a
    // component deleted before it runs is simply skipped.
    auto safe = weakSelf;
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* self = safe.getComponent())
            self->updateGpuAttachment();
    });
}

FFTMeterComponent::SpectrumWorker::SpectrumWorker (FFTMeterComponent& o) : juce::Thread ("KESTAL spectrum render"), owner (o) {}

void FFTMeterComponent::SpectrumWorker::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        // Clearing the flag before rendering merges several requests into one render, while a
        // request that arrives during the render leads to another pass.
        while (pending.exchange (false) && ! threadShouldExit())
            owner.renderSpectrumImage();
    }
}

void FFTMeterComponent::startSpectrumWorker()
{
    if (spectrumWorker != nullptr)
        return;
    spectrumWorker = std::make_unique<SpectrumWorker> (*this);
    spectrumWorker->startThread (juce::Thread::Priority::high);
}

void FFTMeterComponent::startAnalyserWorker()
{
    if (analyserWorker != nullptr)
        return;
    analyserWorker = std::make_unique<AnalyserWorker> (*this);
    analyserWorker->startThread (juce::Thread::Priority::high);
}

void FFTMeterComponent::setWorkerModeForTesting (bool on)
{
    if (on)
    {
        // With a renderer device the frames are made as while the GPU layer is kept detached.
        if (MetalRenderer::isSupported())
            ensureRenderer();
        workerMode.store (true);
        startAnalyserWorker();
        analyserWorker->notify();
        return;
    }

    // The mode is cleared before the lock is tried. Once the lock is obtained here the worker is
    // outside its frame, and its second check of the mode keeps it from starting another.
    workerMode.store (false);
    // Wait for the frame boundary (bounded): the message thread owns the frames again afterwards.
    for (int i = 0; i < 250; ++i)
    {
        const juce::ScopedTryLock tl (analyserFrameLock);
        if (tl.isLocked())
            return;
        juce::Thread::sleep (1);
    }
    // Reached after 250 tries with 1 ms sleeps. Going on is possible because onVBlank and paint
    // try the same lock and skip their work while the worker still holds it.
    appendDebugLog ("analyser worker off: frame boundary busy -> continued");
}

// Margins of 28 left and right, 26 above and 22 below: 400 x 300 gives a plot of 344 x 252. Sizes
// too small for the margins end at zero, not below. It works from the size passed in, so the
// render thread need not read the component's bounds.
juce::Rectangle<float> FFTMeterComponent::plotForSize (int width, int height)
{
    return { 28.0f, 26.0f, (float) std::max (0, std::max (0, width - 28) - 28), (float) std::max (0, std::max (0, height - 26) - 22) };
}

void FFTMeterComponent::renderSpectrumImage()
{
    // One render at a time: the render arrays and the back image are shared by all callers.
    const juce::ScopedLock render (spectrumRenderMutex);
    const double t0 = clockMs();

    {
        const juce::SpinLock::ScopedLockType sl (handOffLock);
        std::copy (pendingWet.begin(), pendingWet.end(), renderWet.begin());
        std::copy (pendingDry.begin(), pendingDry.end(), renderDry.begin());
        std::copy (pendingMaxHold.begin(), pendingMaxHold.end(), renderMaxHold.begin());
        renderMaxHoldValid = pendingMaxHoldValid;
        renderHoverHold = pendingHoverHold;
    }

    const float scale = juce::jlimit (0.5f, 8.0f, spectrumRenderScale.load());
    // Read once and used for the whole render, then compared with the current value before the
    // picture is published.
    const auto size = layoutSize.load();
    const int w = sizeWidth (size);
    const int h = sizeHeight (size);
    // Rounded up so that the last partial pixel is covered: 401 wide at scale 1.5 gives 602. At
    // least 8 pixels, so the image is never empty.
    const int pw = std::max (8, (int) std::ceil ((float) w * scale));
    const int ph = std::max (8, (int) std::ceil ((float) h * scale));

    const auto plot = plotForSize (w, h);
    if (plot.getWidth() <= 2.0f || plot.getHeight() <= 2.0f)
    {
        FpsProbe::record ("spec skip", 0.0);
        ++spectrumSkips;
        return;
    }

    // The back image is kept at its size and reused once paint has let go of it; only the plot,
    // where the traces draw, needs clearing.
    const auto drawnArea = (plot * scale).getSmallestIntegerContainer().expanded (2);
    // A picture that paint still holds has more than one reference and must not be drawn over, so
    // a new, cleared one is made. Otherwise, if the stored rows were measured on these very
    // pixels, clearing those rows is enough; if not, the whole drawn area is cleared.
    if (! spectrumBackImage.isValid() || spectrumBackImage.getWidth() != pw || spectrumBackImage.getHeight() != ph
        || spectrumBackImage.getReferenceCount() > 1)
        spectrumBackImage = juce::Image (juce::Image::ARGB, pw, ph, true);
    else if (spectrumBackRows.picture == spectrumBackImage.getPixelData())
        spectrumBackImage.clear ({ 0, spectrumBackRows.rows.getStart(), pw, spectrumBackRows.rows.getLength() }); // the rest is clear
    else
        spectrumBackImage.clear (drawnArea.getIntersection (spectrumBackImage.getBounds()));

    {
        // The inner scope ends the graphics context before the pixels are read back below.
        juce::Graphics g (spectrumBackImage);
        g.addTransform (juce::AffineTransform::scale (scale));
        // Set only around drawSpectrum and cleared before the accumulation layer, so no later code
        // finds a pointer to this image.
        spectrumTarget = &spectrumBackImage;
        spectrumTargetScale = scale;
        drawSpectrum (g, plot);
        spectrumTarget = nullptr;
        drawAccumLayer (g, plot);
    }
    // The rows are stored together with the pixel data they were measured on, which lets a later
    // render tell whether they still belong to its back image.
    spectrumBackRows = { rowsWithContent (spectrumBackImage, drawnArea), spectrumBackImage.getPixelData() };
    if (onSpectrumDrawn)
        onSpectrumDrawn();

    if (layoutSize.load() != size)
    {
        // Drawn for the old size: a fresh render with the new one follows.
        FpsProbe::record ("spec skip", 0.0);
        ++spectrumSkips;
        if (spectrumWorker != nullptr)
        {
            spectrumWorker->pending.store (true);
            spectrumWorker->notify();
        }
        return;
    }

    {
        // Swapping keeps the lock short, and picture, rows and scale change together, so paint
        // cannot combine one picture with the scale of another.
        const juce::SpinLock::ScopedLockType sl (spectrumImageLock);
        std::swap (spectrumFrontImage, spectrumBackImage);
        std::swap (spectrumFrontRows, spectrumBackRows);
        spectrumFrontScale = scale;
    }
    FpsProbe::record ("spec render", clockMs() - t0);
    ++spectrumRenders;
    // Moves the repaint to the message thread; renders that finish before it runs share one
    // update.
    triggerAsyncUpdate();
    if (onSpectrumPublished)
        onSpectrumPublished();
}

void FFTMeterComponent::handleAsyncUpdate()
{
    // A new spectrum picture changes the plot only, and there only the rows where it or a picture
    // painted before it holds anything (elsewhere both are transparent).
    if (rendererAttached.load())
        return;
    const auto area = spectrumRepaintArea();
    if (! area.isEmpty())
        repaint (area);
}

juce::Rectangle<int> FFTMeterComponent::spectrumRepaintArea()
{
    const auto area = plotBounds().getSmallestIntegerContainer().getIntersection (getLocalBounds());
    // In worker mode the whole plot is repainted and the record of shown rows is left as it is.
    if (workerMode.load())
        return area;
    juce::Range<int> rows;
    {
        const juce::SpinLock::ScopedLockType sl (spectrumImageLock);
        // If the old picture filled rows 40 to 120 and the new one fills 60 to 90, all of 40 to
        // 120 must be repainted, or remains of the old one would stay. The record is then emptied,
        // and painting fills it again.
        rows = uniteRows (spectrumShownRows, frontPictureRows());
        spectrumShownRows = {};
    }
    return area.getIntersection ({ area.getX(), rows.getStart(), area.getWidth(), rows.getLength() });
}

//==================================================================================================
// Painting

void FFTMeterComponent::paint (juce::Graphics& g)
{
    // Returns whether a backing picture exists. Only the image reference is copied under the lock;
    // the drawing happens outside it, so a thread that publishes a new picture is not held up.
    const auto paintBacking = [this, &g]
    {
        juce::Image picture;
        float scale = 2.0f;
        {
            const juce::SpinLock::ScopedLockType sl (backingLock);
            picture = backingImage;
            scale = backingImageScale;
        }
        if (! picture.isValid())
            return false;
        if (! g.getClipBounds().isEmpty())
            g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / std::max (scale, 0.01f)));
        return true;
    };

    if (rendererAttached.load())
    {
        if (! paintBacking())
            g.fillAll (themedColour (juce::Colour (0xff000000)));
        return;
    }
    // Until the worker has delivered its first picture this falls through, and the frame is
    // painted directly.
    if (workerMode.load() && paintBacking())
        return;
    // The worker draws the same cached pictures in its frames: draw them here only between its frames,
    // never waiting for one to end. That holds after a hand-back too, which the worker may outlast.
    const juce::ScopedTryLock frame (analyserFrameLock);
    if (! frame.isLocked())
    {
        g.fillAll (themedColour (juce::Colour (0xff000000)));
        return;
    }
    paintFrame (g);
}

void FFTMeterComponent::paintFrame (juce::Graphics& g)
{
    const double t0 = clockMs();
    double stage = juce::Time::getMillisecondCounterHiRes();
    drawGridLayer (g);
    stage = timeStage (stats.prepMs, stage);
    drawUnitOverlays (g);
    // drawUnitOverlays records its own stage costs, so the clock restarts here and the readout is
    // charged with its own time only.
    stage = juce::Time::getMillisecondCounterHiRes();
    drawZoomReadout (g);
    timeStage (stats.readoutMs, stage);
    const double now = clockMs();
    const double paintMs = now - t0;
    FpsProbe::record ("analyser paint", paintMs);
    updatePaintGovernor (paintMs, now);
}

void FFTMeterComponent::updatePaintGovernor (double paintMs, double nowMs)
{
    // Each paint moves the average 15 % of the way to its own time: from 10 ms, a 20 ms paint
    // gives 11.5.
    paintEmaMs += (paintMs - paintEmaMs) * 0.15;
    paintEmaPeakMs = std::max (paintEmaPeakMs, paintEmaMs);
    AnalyserStatistics::set (stats.paintEmaMs, paintEmaMs);
    AnalyserStatistics::set (stats.paintEmaWorstMs, paintEmaPeakMs);

    // The limits for going up (13 and 20 ms) lie above those for coming back (6 and 10 ms), so an
    // average near one limit does not make the tier flip to and fro. Tier 1, for example, stays
    // from 6 to 20 ms. A change is one step at a time.
    const int tier = paintTier.load (std::memory_order_relaxed);
    int proposal = -1;
    if (tier == 0 && paintEmaMs > 13.0)
        proposal = 1;
    else if (tier == 1 && paintEmaMs > 20.0)
        proposal = 2;
    else if (tier == 1 && paintEmaMs < 6.0)
        proposal = 0;
    else if (tier == 2 && paintEmaMs < 10.0)
        proposal = 1;

    if (proposal < 0)
    {
        tierProposals = 0;
        return;
    }
    // Twelve proposals in a row are needed; a single paint without one starts the count again.
    if (++tierProposals < 12)
        return;
    // Within 1.5 s of the last change the count is kept, so the change can follow at the first
    // proposal after that time. The very first change need not wait.
    if (tierChanges > 0 && nowMs - lastTierChangeMs <= 1500.0)
        return;

    paintTier.store (proposal, std::memory_order_relaxed);
    tierProposals = 0;
    lastTierChangeMs = nowMs;
    ++tierChanges;
    if (proposal > highestTier)
    {
        highestTier = proposal;
        highestTierMs = nowMs;
    }
    AnalyserStatistics::set (stats.paintTier, proposal);
    AnalyserStatistics::set (stats.tierChanges, tierChanges);
    AnalyserStatistics::set (stats.worstTier, highestTier);
    AnalyserStatistics::set (stats.lastTierChangeMs, nowMs);
}

void FFTMeterComponent::drawUnitOverlays (juce::Graphics& g)
{
    const auto plot = plotBounds();

    // Under the spectrum.
    double stage = juce::Time::getMillisecondCounterHiRes();
    drawDeEsserBands (g, plot);
    drawCompSidechainFilters (g, false, plot);
    drawRouteStrip (g, plot);
    double bandsMs = juce::Time::getMillisecondCounterHiRes() - stage;
    // Moves the start to the end of the band drawing without a second clock reading, so the
    // picture stage begins exactly there.
    stage += bandsMs;

    // The next spectrum render matches this display.
    spectrumRenderScale.exchange (g.getInternalContext().getPhysicalPixelScaleFactor());

    juce::Image picture;
    float scale = 1.0f;
    juce::Range<int> rows;
    {
        const juce::SpinLock::ScopedLockType sl (spectrumImageLock);
        // Holding this reference is what makes a render started meanwhile take a new image instead
        // of clearing the one being drawn.
        picture = spectrumFrontImage;
        scale = spectrumFrontScale;
        rows = frontPictureRows();
        if (picture.isValid())
            spectrumShownRows = uniteRows (spectrumShownRows, rows);
    }
    if (picture.isValid() && ! g.getClipBounds().isEmpty() && ! rows.isEmpty())
    {
        juce::Graphics::ScopedSaveState saved (g);
        // Outside its rows of content the picture is transparent. (The worker thread paints here
        // too: the clip's own columns, not the component's width, which the message thread sets.)
        const auto clip = g.getClipBounds();
        g.reduceClipRegion (clip.getX(), rows.getStart(), clip.getWidth(), rows.getLength());
        g.setColour (juce::Colours::black);
        // Images are drawn with the context's current opacity, so it is set to full here whatever
        // was drawn before.
        g.setOpacity (1.0f);
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / std::max (scale, 0.01f)));
    }
    stage = timeStage (stats.accumMs, stage);

    // Over it.
    drawSaturatorBands (g, false, plot);
    drawCompKeyFilter (g, false, plot);
    // Adds the bands drawn over the spectrum to those drawn under it, so both parts enter the
    // average as one cost.
    bandsMs += juce::Time::getMillisecondCounterHiRes() - stage;
    AnalyserStatistics::smooth (stats.bandsMs, bandsMs, stageFactor);
    stage = juce::Time::getMillisecondCounterHiRes();
    drawEqCurve (g, plot);
    drawEqNodes (g, plot);
    stage = timeStage (stats.eqMs, stage);
    drawCursorReadout (g, plot);
    drawCutDragReadout (g, plot);
    drawNodeLabel (g, plot);

    // The box zoom's rectangle once the drag has moved.
    const juce::Rectangle<float> box (boxZoom.x.load(), boxZoom.y.load(), boxZoom.w.load(), boxZoom.h.load());
    if (boxZoom.moved.load() && box.getWidth() > 0.0f && box.getHeight() > 0.0f)
    {
        const auto text = currentPalette().slot (slotText);
        g.setColour (text.withAlpha ((juce::uint8) 0x14));
        // The fill is nearly transparent (20 of 255, about 8 %) so the curve shows through; the
        // outline is at 217 of 255, about 85 %.
        g.fillRect (box);
        g.setColour (text.withAlpha ((juce::uint8) 0xd9));
        g.drawRect (box, 1.0f);
    }
    timeStage (stats.miscMs, stage);
}

void FFTMeterComponent::renderChromeLayer()
{
    const double now = clockMs();
    // At most about 30 renders a second with the pointer over the analyser, where the controls may
    // react to it, and 4 a second otherwise.
    if (now - lastChromeRenderMs < (pointerOverAnalyser() ? 33.0 : 250.0))
        return;
    lastChromeRenderMs = now;

    const float s = std::max (0.5f, backingScale.load());
    juce::Image picture (juce::Image::ARGB, std::max (8, (int) std::ceil ((float) getWidth() * s)),
                         std::max (8, (int) std::ceil ((float) getHeight() * s)), true);
    {
        juce::Graphics g (picture);
        g.addTransform (juce::AffineTransform::scale (s));
        if (fftOn.load (std::memory_order_relaxed) && fftOnButton.isVisible())
            drawSoftShadow (g, juce::Colour (0xffc9c4a9), fftOnButton.getBounds().toFloat(), 3.0f);
        for (auto* child : getChildren())
        {
            if (! child->isVisible() || child->getBounds().isEmpty())
                continue;
            // Restores the origin after each child; without it the offsets would add up from one
            // child to the next.
            juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (child->getPosition());
            child->paintEntireComponent (g, true);
        }
    }

    {
        // The picture is finished before the lock is taken, so only the reference and its scale
        // are exchanged under it.
        const juce::SpinLock::ScopedLockType sl (chromeLock);
        chromeImage = picture;
        chromeScale = s;
    }
    // Raised after the picture is stored, so a reader that sees the new number also finds the new
    // picture.
    ++chromeGeneration;
}
