/*
 * Renders the correlation view on its own thread at up to 60 passes per second and brings the
 * result to the screen through a GPU layer or, failing that, through paint. updateRenderTarget
 * chooses the path from visibility, window peer and switches, and starts or idles the worker. A
 * pass renders into renderTarget under renderLock, presents it under presenterLock and hands a
 * copy to paint under handoffLock. While the worker is inactive, paint renders directly under the
 * same renderLock, so the two never render at once. Message-thread code requests work through the
 * flags needsRender and needsFullRender.
 */
#include "ui/meters/CorrelationView.h"

#include "processor/DebugLog.h"
#include "processor/ParHelper.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr double passPeriodMs = 1000.0 / 60.0;
constexpr double handoffRefreshMs = 160.0;
// Stored in presentFailures after a failed attach. Later calls still retry, but the marker stops
// them from logging the same failure again.
constexpr int attachFailureMarker = 99;

juce::String rectangleText (juce::Rectangle<int> r)
{
    return juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
           + juce::String (r.getHeight());
}

// Copies the area both images share, row by row because their line strides may differ. The byte
// count comes from the source's pixel size, so both images need the same pixel format.
void copyRows (const juce::Image& from, juce::Image& to)
{
    const int w = std::min (from.getWidth(), to.getWidth()), h = std::min (from.getHeight(), to.getHeight());
    const juce::Image::BitmapData src (const_cast<juce::Image&> (from), 0, 0, w, h, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (to, 0, 0, w, h, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) w * (size_t) src.pixelStride);
}
} // namespace

//==================================================================================================
// Switches.

bool CorrelationView::workerSwitchedOff()
{
    // The environment is read once, so a change while the program runs has no effect.
    static const bool off = parHelperEnvInt ("KESTAL_CORRWORKER", 1) == 0;
    return off;
}

bool CorrelationView::gpuSwitchedOff()
{
    static const bool off = parHelperEnvInt ("KESTAL_IMGMETAL", 1) == 0;
    return off;
}

//==================================================================================================
// Worker thread.

CorrelationView::CorrWorker::CorrWorker (CorrelationView& v) : juce::Thread ("KESTAL image view"), view (v) {}

CorrelationView::CorrWorker::~CorrWorker() { stopAndWait(); }

void CorrelationView::CorrWorker::stopAndWait()
{
    if (! isThreadRunning())
        return;
    // The exit flag is set before the wake-up, so the woken thread finds it and leaves its loop.
    signalThreadShouldExit();
    notify();
    // The thread ends at its next wake-up; cancelling it inside a wait would take the process down.
    if (! waitForThreadToExit (2000))
        waitForThreadToExit (-1);
}

void CorrelationView::CorrWorker::run()
{
    double deadline = 0.0;
    while (! threadShouldExit())
    {
        // While inactive the thread stays alive and looks again every 50 ms, or sooner when
        // startWorker notifies it. Clearing the deadline gives the next active phase a fresh
        // schedule.
        if (! view.workerActive.load())
        {
            view.waitBetweenPasses (50);
            deadline = 0.0;
            continue;
        }

        // Taken before the pass, so render time counts towards the period: a 6 ms pass leaves a
        // wait of about 11 ms.
        const double now = view.clockMs();
        view.runWorkerPass();
        if (threadShouldExit())
            break;

        // 60 passes per second; after a stall of more than 50 ms the schedule starts again from now.
        if (deadline <= 0.0 || deadline < now - 50.0)
            deadline = now;
        // The deadline advances by the exact period and only the wait is rounded, so rounding
        // errors do not add up. A 20 ms pass leaves a negative wait, and the next pass follows at
        // once to catch up.
        deadline += passPeriodMs;
        const int waitMs = (int) std::lround (deadline - view.clockMs());
        if (waitMs > 0)
            view.waitBetweenPasses (waitMs);
    }
}

void CorrelationView::waitBetweenPasses (int ms)
{
    // A supplied wait function replaces the thread's own wait; notify then cannot cut the pause
    // short unless that function reacts to it.
    if (workerWait)
        workerWait (ms);
    else
        worker->wait (ms);
}

//==================================================================================================
// Movement watcher.

CorrelationView::ImgWatcher::ImgWatcher (CorrelationView& v) : juce::ComponentMovementWatcher (&v), view (v) {}

void CorrelationView::ImgWatcher::componentMovedOrResized (bool, bool)
{
    {
        // The worker presents through the same renderer, so the frame must not change in the
        // middle of a present.
        const juce::ScopedLock pl (view.presenterLock);
        if (view.gpuAttached.load() && view.renderer != nullptr)
            view.renderer->updateFrame (view);
    }
    // Set before needsRender, because the worker takes needsRender first and then looks for this
    // flag; the other order could yield a partial render after a resize.
    view.needsFullRender = true;
    view.needsRender = true;
}

void CorrelationView::ImgWatcher::componentPeerChanged()
{
    // Order matters: the worker is switched off, a running render is waited out, and only then is
    // the renderer detached. Clearing lastPeer makes updateRenderTarget treat any new peer as
    // changed and build everything up again.
    view.workerActive = false;
    {
        const juce::ScopedLock sl (view.renderLock); // a render in progress ends first
    }
    view.detachRenderer (true);
    view.lastPeer = nullptr;
    view.updateRenderTarget();
}

void CorrelationView::ImgWatcher::componentVisibilityChanged() { view.updateRenderTarget(); }

//==================================================================================================
// Path choice.

float CorrelationView::computeRenderScale (juce::Rectangle<int> screenBounds, int width, const std::vector<DisplayArea>& displays)
{
    // Combines the component's own zoom with the scale of the display it overlaps most: 600 screen
    // units for a width of 400 give 1.5, and on a display with scale 2 the result is 3. A width of
    // zero counts as zoom 1.
    double s = width >= 1 ? (double) screenBounds.getWidth() / (double) width : 1.0;
    double displayScale = 1.0;
    // Starting at -1 lets a display without overlap be chosen too, so an off-screen component
    // still gets a display scale.
    juce::int64 bestArea = -1;
    for (const auto& d : displays)
    {
        const auto overlap = d.area.getIntersection (screenBounds);
        const auto area = (juce::int64) overlap.getWidth() * (juce::int64) overlap.getHeight();
        if (area >= bestArea) // on equal areas the later display
        {
            bestArea = area;
            displayScale = d.scale;
        }
    }
    s *= displayScale;
    if (! std::isfinite (s))
        s = 1.0;
    return (float) std::clamp (s, 0.5, 4.0);
}

void CorrelationView::detachRenderer (bool repaintWhenAttached)
{
    bool wasAttached = false;
    {
        const juce::ScopedLock pl (presenterLock);
        // Checks the renderer as well as the flag, because after repeated present failures the
        // flag is already clear while the native layer is still attached.
        if (! gpuAttached.load() && (renderer == nullptr || ! renderer->isAttached()))
            return;
        if (renderer != nullptr)
            renderer->detach();
        wasAttached = gpuAttached.exchange (false);
    }
    if (wasAttached && repaintWhenAttached)
        repaint();
}

void CorrelationView::evaluateRenderScale()
{
    const juce::Point<int> size { getWidth(), getHeight() };
    // With an unchanged size only every 30th call goes on, which is enough to notice a new display
    // or zoom without querying the displays each time. A changed size is handled at once.
    if (size == lastCheckedSize && ++scaleCheckCounter < 30)
        return;

    std::vector<DisplayArea> displays;
    if (displaySource)
        displays = displaySource();
    else
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            displays.push_back ({ d.totalArea, d.scale });
    const float s = computeRenderScale (getScreenBounds(), size.x, displays);
    // At least 8 pixels, the smallest size runWorkerPass accepts.
    const int w = std::max (8, juce::roundToInt ((double) size.x * s));
    const int h = std::max (8, juce::roundToInt ((double) size.y * s));

    bool newPixelSize = false;
    {
        // The worker reads width, height and scale under the same lock and so gets a matching set.
        const juce::SpinLock::ScopedLockType sl (renderSizeLock);
        scaleCheckCounter = 0;
        lastCheckedSize = size;
        newPixelSize = w != renderWidthPx || h != renderHeightPx;
        renderWidthPx = w;
        renderHeightPx = h;
        renderScale = s;
    }
    if (newPixelSize)
        needsFullRender = true;
}

void CorrelationView::startWorker()
{
    // The flags come first, so the thread's first pass already renders.
    needsFullRender = true;
    needsRender = true;
    workerActive = true;
    if (worker == nullptr)
        worker = std::make_unique<CorrWorker> (*this);
    if (! worker->isThreadRunning())
        worker->startThread (juce::Thread::Priority::high);
    // Cuts short the idle wait of a thread that was already running.
    worker->notify();
}

void CorrelationView::stopWorkerRendering()
{
    // Cleared before taking renderLock: a pass that gets the lock later sees the flag and returns,
    // so no worker render begins after this function. The thread itself is kept for a restart.
    workerActive = false;
    {
        const juce::ScopedLock sl (renderLock); // a render in progress ends first
    }
    repaint(); // from now on painted on the message thread
}

void CorrelationView::updateRenderTarget()
{
    const bool workerOff = workerSwitchedOff();
    const bool gpuOff = gpuSwitchedOff();

    if (imgWatcher == nullptr)
        imgWatcher = std::make_unique<ImgWatcher> (*this);
    shownForWorker = isVisible();

    auto* peer = getPeer();
    // The GPU layer belongs to the old window, so it has to go before a new one is attached.
    if (peer != lastPeer)
    {
        detachRenderer (true);
        lastPeer = peer;
        needsFullRender = true;
        needsRender = true;
    }

    const bool wantWorker = isShowing() && peer != nullptr && ! workerOff;

    if (wantWorker && ! gpuOff && ! gpuSuppressed && MetalRenderer::isSupported())
    {
        bool attachedNow = false, failedNow = false;
        {
            const juce::ScopedLock pl (presenterLock);
            if (renderer == nullptr && rendererFactory)
                renderer = rendererFactory();
            if (renderer != nullptr && ! gpuAttached.load())
            {
                if (renderer->attach (*this))
                {
                    gpuAttached = true;
                    presentFailures = 0;
                    needsRender = true;
                    needsFullRender = true;
                    attachedNow = true;
                }
                else if (presentFailures != attachFailureMarker)
                {
                    presentFailures = attachFailureMarker;
                    failedNow = true;
                }
            }
            if (gpuAttached.load() && renderer != nullptr)
                renderer->updateFrame (*this);
        }
        // Logged after presenterLock is released, so writing the log does not hold up the worker.
        if (attachedNow)
            appendDebugLog ("IMAGE VIEW GPU attached (" + MetalRenderer::deviceName() + ")");
        if (failedNow)
            appendDebugLog ("IMAGE VIEW GPU attach FAILED -> CPU paint");
    }
    else
    {
        detachRenderer (true);
    }

    // Done before the worker starts, so its first pass has a current pixel size.
    evaluateRenderScale();

    if (wantWorker && ! workerActive.load())
        startWorker();
    else if (! wantWorker && workerActive.load())
        stopWorkerRendering();
}

//==================================================================================================
// One worker pass.

void CorrelationView::runWorkerPass()
{
    workerPasses.fetch_add (1, std::memory_order_relaxed);

    bool attempted = false;
    {
        const juce::ScopedLock sl (renderLock);
        // Checked under renderLock, which is what lets stopWorkerRendering and
        // componentPeerChanged rely on taking that lock once.
        if (! workerActive.load())
            return;
        pullSnapshots();

        // The request is cleared before rendering, so one that arrives during the render is kept
        // for the next pass.
        if (needsRender.exchange (false))
        {
            attempted = true;
            float s = 1.0f;
            int w = 0, h = 0;
            {
                const juce::SpinLock::ScopedLockType size (renderSizeLock);
                s = renderScale;
                w = renderWidthPx;
                h = renderHeightPx;
            }
            if (w < 8 || h < 8)
            {
                // A zero scale marks the pass as having nothing to show, and the test after the
                // lock then ends it. needsFullRender stays set for the first usable size.
                lastRenderScale = 0.0f;
            }
            else
            {
                const double t0 = clockMs();
                lastRenderScale = s;
                bool full = needsFullRender.exchange (false);
                if (! renderTarget.isValid() || renderTarget.getWidth() != w || renderTarget.getHeight() != h)
                {
                    renderTarget = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
                    // A new image is blank, so a partial render would leave everything outside the
                    // live area empty.
                    full = true;
                }
                juce::Rectangle<int> live;
                {
                    const juce::SpinLock::ScopedLockType sl2 (layoutLock);
                    live = liveArea;
                }
                {
                    juce::Graphics g (renderTarget);
                    g.addTransform (juce::AffineTransform::scale (s));
                    // A partial pass redraws only the live area; the other pixels remain from
                    // earlier passes in the same image.
                    if (! full && live.getWidth() > 0 && live.getHeight() > 0)
                        g.reduceClipRegion (live);
                    renderImage (g, ! full);
                }
                // Moving average with 10% for the newest pass: an average of 4 ms and a pass of 6
                // ms give 4.2 ms.
                renderMsAverage += (clockMs() - t0 - renderMsAverage) * 0.1;
            }
        }
    }

    if (! attempted || ! (lastRenderScale > 0.0f) || ! renderTarget.isValid())
        return;

    bool presented = false, gaveUp = false;
    {
        const juce::ScopedLock pl (presenterLock);
        if (gpuAttached.load() && renderer != nullptr)
        {
            switch (renderer->presentImage (renderTarget))
            {
                case 0:
                    presentFailures = 0;
                    presentedFrames.fetch_add (1);
                    presented = true;
                    break;
                case 1: // busy: the frame is dropped, no error
                    presented = true;
                    break;
                default:
                    // The first three failures are tolerated as dropped frames and the fourth
                    // gives up. A successful present resets the count, a busy one does not.
                    if (presentFailures++ >= 3)
                    {
                        // The layer is taken down on the message thread (it is a native view).
                        gpuAttached = false;
                        gaveUp = true;
                    }
                    else
                    {
                        presented = true;
                    }
                    break;
            }
        }
    }
    if (gaveUp)
    {
        appendDebugLog ("IMAGE VIEW GPU -> CPU (present failures)");
        // Set before the trigger, so the message-thread handler finds the request when it runs.
        detachRequested = true;
        triggerAsyncUpdate();
    }

    const double t = clockMs();
    // While the GPU takes the frames, the copy for paint is refreshed only after more than 160 ms;
    // without it, each rendered frame is handed over with a repaint.
    if (! presented || t - lastHandoffMs > handoffRefreshMs)
        handOff (t, ! presented);
}

void CorrelationView::handOff (double now, bool withRepaint)
{
    lastHandoffMs = now;
    const int w = renderTarget.getWidth(), h = renderTarget.getHeight();
    auto& slot = handoffImages[(size_t) handoffIndex];
    // paint draws a copy it took under handoffLock after letting go of the lock: an image that anyone
    // besides this slot still holds is left alone, and the slot gets a new one.
    if (! slot.isValid() || slot.getWidth() != w || slot.getHeight() != h || slot.getReferenceCount() > 1)
        slot = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    copyRows (renderTarget, slot);
    {
        // The pixel copy is finished by now; the lock covers only the swap of the image reference
        // and its matching scale, so paint is barely delayed.
        const juce::SpinLock::ScopedLockType sl (handoffLock);
        handoffImage = slot;
        handoffScale = lastRenderScale;
    }
    // The two slots alternate, so the next copy does not go into the image just published.
    handoffIndex ^= 1;
    // Once the worker is off, stopWorkerRendering has asked for its own repaint, so none is
    // requested here.
    if (withRepaint && workerActive.load())
        triggerAsyncUpdate();
}

//==================================================================================================
// Painting.

void CorrelationView::paint (juce::Graphics& g)
{
    const int count = ++paintCount;
    if (count <= 6 && std::getenv ("KESTAL_IMGPROF") != nullptr)
        appendDebugLog ("corr paint #" + juce::String (count) + " clip=" + rectangleText (g.getClipBounds())
                        + " comp=" + rectangleText (getLocalBounds()));

    const double t0 = clockMs();
    if (! workerActive.load())
    {
        const juce::ScopedLock sl (renderLock);
        renderImage (g, false);
    }
    else
    {
        g.fillAll (themedColour (juce::Colour (0xff000000)));
        juce::Image image;
        float scale = 1.0f;
        {
            const juce::SpinLock::ScopedLockType sl (handoffLock);
            image = handoffImage;
            scale = handoffScale;
        }
        if (image.isValid())
        {
            // The image is in physical pixels, so it is scaled back: 600 pixels at scale 1.5 cover
            // 400 units.
            if (! g.getClipBounds().isEmpty() && scale > 0.0f)
                g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
        }
        else if (! gpuAttached.load())
        {
            const juce::ScopedLock sl (renderLock); // never alongside a worker render
            renderImage (g, false);
        }
    }
    paintMsTotal += clockMs() - t0;
}

void CorrelationView::handleAsyncUpdate()
{
    if (detachRequested.exchange (false))
    {
        const juce::ScopedLock pl (presenterLock);
        // If the renderer was attached again before this message arrived, the new attachment is
        // left in place.
        if (! gpuAttached.load() && renderer != nullptr)
            renderer->detach();
    }
    repaint();
}
