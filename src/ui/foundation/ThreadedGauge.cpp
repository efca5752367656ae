/*
 * Draws gauges on one worker thread and brings the finished pictures to the screen, through a GPU
 * presenter or the message thread's normal painting. Each pass of run() calls renderPass(), which
 * updates the gauges and redraws those that need it, then presentPass(), which presents or hands
 * over the new pictures; paintCachedImage() draws the last one handed over. Layout changes reach
 * the worker as a raised generation. When nothing changes, the loop rests until an idle redraw is
 * due or wake() is called.
 */
#include "ui/foundation/ThreadedGauge.h"

#include "processor/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestal
{
namespace
{
// Two pictures of the same size and format with the same pixels.
bool samePicture (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t) da.width * (size_t) da.pixelStride;
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}
} // namespace

ThreadedGauge::~ThreadedGauge()
{
    // Comes first so that no queued repaint can call into a gauge being destroyed.
    cancelPendingUpdate();
    const juce::ScopedLock sl (presenterLock);
    if ((presenter != nullptr && presenter->isAttached()) || gpuActive)
        ++generation;
    if (presenter != nullptr && presenter->isAttached())
        presenter->detach();
    gpuActive = false;
    presenter.reset();
}

void ThreadedGauge::handleAsyncUpdate()
{
    if (owner != nullptr)
        owner->repaint();
}

bool ThreadedGauge::paintCachedImage (juce::Graphics& g)
{
    if (! active.load())
        return false;
    juce::Image image;
    float scale = 1.0f;
    {
        // Copying a juce::Image copies a reference to the pixels, so the lock is brief and the
        // drawing happens outside it.
        const juce::SpinLock::ScopedLockType sl (handOffLock);
        image = shownImage;
        scale = shownImageScale;
    }
    if (image.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
    }
    else
    {
        g.fillAll (juce::Colour (0xFF000000));
    }
    return true;
}

void ThreadedGauge::detachPresenter()
{
    bool changed = false;
    {
        const juce::ScopedLock sl (presenterLock);
        if (presenter != nullptr && presenter->isAttached())
        {
            presenter->detach();
            changed = true;
        }
        changed = changed || gpuActive;
        gpuActive = false;
    }
    if (changed)
    {
        // Forces a redraw even if the gauge is idle, because renderGauge() composes the picture
        // differently once gpuActive is off: the overlays are left out.
        ++generation;
        if (owner != nullptr)
            owner->repaint();
    }
}

void ThreadedGauge::setLayout (int logicalW, int logicalH, int pixelW, int pixelH, float scale)
{
    bool changed = false;
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        changed = logicalWidth != logicalW || logicalHeight != logicalH || pixelWidth != pixelW || pixelHeight != pixelH
               || renderScale != scale;
        logicalWidth = logicalW;
        logicalHeight = logicalH;
        pixelWidth = pixelW;
        pixelHeight = pixelH;
        renderScale = scale;
    }
    // Raised after the layout is stored, while renderGauge() reads the generation before the
    // layout. A change between its two reads therefore costs one extra redraw and is not lost.
    if (changed)
        ++generation;
}

//==============================================================================
GaugeService::GaugeService() : juce::Thread ("KESTAL gauges") {}

GaugeService::~GaugeService() { stop(); }

void GaugeService::switchOn()
{
    if (stopped || enabled.load())
        return;
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::high);
    for (auto* g : gauges)
    {
        ++g->generation;
        g->active = true;
    }
    enabled = true;
    notify();
}

void GaugeService::switchOff()
{
    if (! enabled.load())
        return;
    // Cleared before the lock is taken, so a renderPass() that gets the lock afterwards sees it
    // and returns without drawing.
    enabled = false;
    {
        const juce::ScopedLock sl (renderLock); // waits for a pass in progress
    }
    for (auto* g : gauges)
    {
        g->active = false;
        if (g->owner != nullptr)
            g->owner->repaint();
    }
}

void GaugeService::stop()
{
    if (stopped)
        return;
    stopped = true;
    switchOff();
    signalThreadShouldExit();
    notify();
    // No time limit: a gauge thread stopped by force mid-pass would leave its pictures half written.
    stopThread (-1);
    // Only after the thread has ended, so no pass can be using a presenter.
    for (auto* g : gauges)
        g->detachPresenter();
}

void GaugeService::run()
{
    appendDebugLog ("gauge worker thread id " + juce::String ((juce::int64) (juce::pointer_sized_int) getCurrentThreadId()));
    double deadline = 0.0;
    while (! threadShouldExit())
    {
        if (! enabled.load())
        {
            resting = false;
            quietSinceMs = -1.0;
            waitFor (50);
            deadline = 0.0;
            continue;
        }
        const double now = clock();
        renderPass (now);
        presentPass (now);
        passCount.fetch_add (1, std::memory_order_relaxed);
        const bool rest = updateRest (now);

        // A loop more than 50 ms late restarts its schedule instead of running the missed frames
        // in a burst: with a deadline of 1000, a pass at 1030 still catches up and one at 1060
        // starts afresh.
        if (deadline <= 0.0 || deadline < now - 50.0)
            deadline = now;
        deadline += framePeriodMs;
        // At rest the next pass is the idle re-render (not before it is due), unless wake() comes first.
        const double remaining = rest ? std::ceil (std::max (deadline, restWakeMs (now)) - clock()) : std::floor (deadline - clock());
        if (remaining >= 1.0)
            waitFor ((int) remaining);
    }
}

bool GaugeService::updateRest (double now)
{
    // Without an inputsSettled callback the service does not rest. quietSinceMs is -1 while
    // anything changes and otherwise marks the start of the quiet spell, which must last
    // restAfterMs.
    const bool settled = inputsSettled && inputsSettled();
    if (passChanged || ! settled || ! enabled.load())
        quietSinceMs = -1.0;
    else if (quietSinceMs < 0.0)
        quietSinceMs = now;
    const bool rest = quietSinceMs >= 0.0 && now - quietSinceMs >= restAfterMs;
    resting = rest;
    return rest;
}

double GaugeService::restWakeMs (double now)
{
    double due = -1.0;
    for (auto* g : gauges)
    {
        const juce::SpinLock::ScopedLockType sl (g->layoutLock);
        if (g->logicalWidth < 1 || g->logicalHeight < 1 || g->pixelWidth < 2 || g->pixelHeight < 2)
            continue; // never drawn
        // Takes the latest due time so that one wake serves all gauges. With idleRenderMs at 250
        // and now at 1150, gauges drawn at 1000 and 1100 are both redrawn at 1350 rather than at
        // 1250 and 1350.
        due = std::max (due, g->lastRenderMs + idleRenderMs);
    }
    return due < 0.0 ? now + idleRenderMs : std::min (due, now + idleRenderMs);
}

void GaugeService::wake()
{
    // Outside rest the loop keeps its own frame timing, so frequent calls don't trigger extra
    // passes.
    if (resting.load())
        notify();
}

void GaugeService::renderPass (double now)
{
    const juce::ScopedLock sl (renderLock);
    if (! enabled.load())
        return;
    if (prePass)
        prePass();
    passChanged = false;
    // renderGauge() stands on the left of ||, so it runs for each gauge; the other way round, the
    // first change would skip the rest.
    for (auto* g : gauges)
        passChanged = renderGauge (*g, now) || passChanged;
}

void GaugeService::presentPass (double now)
{
    for (auto* g : gauges)
    {
        presentGauge (*g, now);
        // A picture the GPU was too busy to take is offered again on the next pass.
        passChanged = passChanged || g->imageReady;
    }
}

bool GaugeService::renderGauge (ThreadedGauge& g, double now)
{
    g.consumePendingFlags();
    bool dirty = g.updateGauge();
    const auto gen = g.generation.load();
    if (gen != g.renderedGeneration)
    {
        g.renderedGeneration = gen;
        dirty = true;
    }

    int lw, lh, pw, ph;
    float scale;
    {
        const juce::SpinLock::ScopedLockType sl (g.layoutLock);
        lw = g.logicalWidth;
        lh = g.logicalHeight;
        pw = g.pixelWidth;
        ph = g.pixelHeight;
        scale = g.renderScale;
    }
    if (lw < 1 || lh < 1 || pw < 2 || ph < 2)
        return false;

    // An unchanged gauge keeps its last picture for up to 250 ms, also when that picture has
    // already been handed over to the message thread.
    const bool sameSize = g.renderedPixelWidth == pw && g.renderedPixelHeight == ph;
    if (sameSize && ! dirty && now - g.lastRenderMs < idleRenderMs)
        return false;
    // The buffer is reused only if it was not handed over, since handOver() empties workerImage.
    if (g.workerImage.isValid() && g.workerImage.getWidth() == pw && g.workerImage.getHeight() == ph)
    {
        g.workerImage.clear (g.workerImage.getBounds());
    }
    else
    {
        g.workerImage = juce::Image (juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());
    }

    {
        juce::Graphics gr (g.workerImage);
        gr.addTransform (juce::AffineTransform::scale (scale));
        const juce::Rectangle<int> bounds (0, 0, lw, lh);
        if (g.paintBackdrop)
            g.paintBackdrop (gr, bounds);
        g.renderGauge (gr, bounds);

        if (g.gpuActive)
        {
            std::vector<GaugeOverlay> overlays;
            {
                const juce::SpinLock::ScopedLockType sl (g.overlayLock);
                overlays = g.overlays;
            }
            gr.setOpacity (1.0f);
            for (const auto& o : overlays)
                if (o.image.isValid() && ! gr.getClipBounds().isEmpty())
                    gr.drawImageTransformed (o.image, juce::AffineTransform::scale (1.0f / o.scale)
                                                          .translated ((float) o.x, (float) o.y));
        }
    }
    g.framesDrawn.fetch_add (1, std::memory_order_relaxed);
    g.workerImageScale = scale;
    g.renderedPixelWidth = pw;
    g.renderedPixelHeight = ph;
    g.lastRenderMs = now;
    // The periodic picture of an unchanged gauge is handed over only when it differs from the one
    // shown: a gauge at rest costs the message thread no repaint.
    juce::Image shown;
    float shownScale = 0.0f;
    {
        const juce::SpinLock::ScopedLockType sl (g.handOffLock);
        shown = g.shownImage;
        shownScale = g.shownImageScale;
    }
    // A dirty gauge skips the pixel comparison; it is made just for idle redraws at the same
    // scale.
    g.imageReady = dirty || shownScale != scale || ! samePicture (g.workerImage, shown);
    // A picture that differs from the one shown counts as a change, also an idle one.
    return g.imageReady || ! sameSize;
}

void GaugeService::handOver (ThreadedGauge& g, double now, bool withRepaint)
{
    g.lastHandOffMs = now;
    {
        const juce::SpinLock::ScopedLockType sl (g.handOffLock);
        g.shownImage = g.workerImage;
        g.shownImageScale = g.workerImageScale;
    }
    // Dropping the worker's reference makes the next render allocate a new image; keeping it would
    // let clear() wipe pixels the message thread may be drawing.
    g.workerImage = {};
    if (withRepaint)
        g.triggerAsyncUpdate();
}

void GaugeService::presentGauge (ThreadedGauge& g, double now)
{
    if (! g.imageReady || ! g.workerImage.isValid())
        return;
    g.imageReady = false;

    // Locked by hand so that each path can release it before logging or handing over; a new return
    // in here must call exit() too.
    g.presenterLock.enter();
    if (g.gpuActive && g.presenter != nullptr && ! g.gpuFailed)
    {
        // 1 means the picture was not taken and is offered again, 2 is a failure, and other values
        // count as success.
        const int status = g.presenter->presentImage (g.workerImage);
        if (status == 1)
        {
            g.imageReady = true;
            g.presenterLock.exit();
            return;
        }
        if (status == 2)
        {
            // The post-increment makes the fourth failure without a success in between the one
            // that switches to the CPU path, and this picture goes out that way at once.
            if (g.presentErrorCount++ >= 3)
            {
                g.gpuFailed = true;
                g.presenterLock.exit();
                appendDebugLog ("Gauge GPU -> CPU (present failures)");
                handOver (g, now, true);
                return;
            }
        }
        else
        {
            g.presentErrorCount = 0;
            g.framesPresented.fetch_add (1, std::memory_order_relaxed);
        }
        g.presenterLock.exit();
        // On the GPU path the shared copy is refreshed now and then without a repaint, so that
        // paintCachedImage() has a fairly recent picture if the component is painted.
        if (now - g.lastHandOffMs > handOffPeriodMs)
            handOver (g, now, false);
        return;
    }
    g.presenterLock.exit();
    handOver (g, now, true);
}
} // namespace kestal

//==============================================================================
PanelBarGauge::PanelBarGauge()
{
    owner = this;
    setInterceptsMouseClicks (false, false);
}

PanelBarGauge::~PanelBarGauge() = default;

void PanelBarGauge::paint (juce::Graphics& g) { paintCachedImage (g); }

// Without a callback the gauge reports no change and is redrawn only for a new generation, a new
// size or the idle interval.
bool PanelBarGauge::updateGauge() { return onUpdate ? onUpdate() : false; }

void PanelBarGauge::renderGauge (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // Runs on the worker thread inside the pass that switchOff() waits for, so the callback must
    // not wait for the thread that calls switchOff().
    if (onRender)
        onRender (g, bounds);
}

void PanelBarGauge::captureGaugeState()
{
    if (onCapture)
        onCapture();
}
