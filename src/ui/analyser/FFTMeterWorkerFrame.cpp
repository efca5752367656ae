// The worker's frame: the render-scale governor, then either the native path (trace meshes between a
// cached under layer and an over layer, drawn by the renderer or read back off-screen) or the CPU
// image path (the whole frame drawn here, presented or handed to paint).

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/DebugLog.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// The width sits in the high 32 bits and the height in the low 32, so one load of the packed value
// gives a matching pair: 0x0000032000000190 is 800 by 400.
int sizeWidth (juce::uint64 size) noexcept { return (int) (juce::uint32) (size >> 32); }
int sizeHeight (juce::uint64 size) noexcept { return (int) (juce::uint32) (size & 0xffffffffu); }

// Rounds up, so the picture covers a partly filled last pixel: 333 at scale 1.5 is 499.5 and
// becomes 500. The floor of 8 keeps the image size valid while the layout is still zero or tiny.
int pixels (int logical, float scale) noexcept { return std::max (8, (int) std::ceil ((float) logical * scale)); }

// A cleared ARGB picture of the size, reusing the old one when it fits.
void prepareLayer (juce::Image& image, int width, int height)
{
    // The clear matters as much as the reuse: layers are drawn with transparency, so the previous
    // frame would show through pixels that this frame leaves untouched.
    if (image.isValid() && image.getWidth() == width && image.getHeight() == height)
        image.clear (image.getBounds());
    else
        image = juce::Image (juce::Image::ARGB, width, height, true);
}

// Moves the value towards the sample by the given share and returns the result: from 16 with
// sample 26 and factor 0.1 it goes to 17. The load and the store are separate steps, so each value
// must have one updating thread.
double ema (std::atomic<double>& value, double sample, double factor)
{
    const double next = value.load (std::memory_order_relaxed) + (sample - value.load (std::memory_order_relaxed)) * factor;
    value.store (next, std::memory_order_relaxed);
    return next;
}
} // namespace

//==================================================================================================
// Renderer and switches

void FFTMeterComponent::ensureRenderer()
{
    // The factory runs with the lock held, so a caller of nativePathPossible sees either no
    // renderer or a finished one. Without a factory, or when it returns null, the pointer stays
    // null and a later call tries again.
    const juce::ScopedLock sl (rendererLock);
    if (renderer == nullptr && rendererFactory)
        renderer = rendererFactory();
}

float FFTMeterComponent::forcedRenderScale()
{
    // The variable is read once, on the first call; changing it later in the process has no
    // effect. Zero stands for "not forced".
    static const float forced = []
    {
        const char* v = std::getenv ("KESTAL_FORCE_DYNSCALE");
        if (v == nullptr)
            return 0.0f;
        // Text that is not a number parses as zero and so counts as not forced, just as negative
        // and non-finite values do.
        const float f = juce::String (v).trim().getFloatValue();
        return std::isfinite (f) && f > 0.0f ? f : 0.0f;
    }();
    return forced;
}

bool FFTMeterComponent::nativePathPossible()
{
    // The lock is taken only after these cheap tests pass. Engine choice 3 rules the native path
    // out, and so does nativeAllowed once composeNativeFrame has cleared it after repeated errors.
    if (! nativeAllowed.load() || nativePathSwitchedOff() || engineChoice.load() == 3)
        return false;
    // The answer holds only until the lock is released, which is why the frame code tests the
    // pointer again under its own lock.
    const juce::ScopedLock sl (rendererLock);
    return renderer != nullptr;
}

void FFTMeterComponent::WorkerFrameStats::countPresent (double nowMs)
{
    count (presentWindow, presentsPerSecond, nowMs);
}

void FFTMeterComponent::WorkerFrameStats::countSkip (double nowMs)
{
    count (skipWindow, skipsPerSecond, nowMs);
}

void FFTMeterComponent::WorkerFrameStats::countUnderRender (double nowMs)
{
    count (underWindow, underRendersPerSecond, nowMs);
}

void FFTMeterComponent::WorkerFrameStats::count (RateWindow& w, std::atomic<float>& rate, double nowMs)
{
    // A negative event count marks a window that has not begun; the first event opens it and is
    // itself counted.
    if (w.events < 0)
    {
        w.startMs = nowMs;
        w.events = 0;
    }
    ++w.events;
    const double elapsed = nowMs - w.startMs;
    // The rate divides by the time that really passed, so a window closed late is still right: 31
    // events in 1033 ms give about 30 per second. Windows close only when an event arrives, so the
    // last rate stays in place if events stop.
    if (elapsed >= 1000.0)
    {
        rate.store ((float) (w.events * 1000.0 / elapsed), std::memory_order_relaxed);
        w.startMs = nowMs;
        w.events = 0;
    }
}

juce::String FFTMeterComponent::getLastGpuError() const
{
    // The string is copied out under the lock, so the caller's text cannot change while the worker
    // stores a new error.
    const juce::SpinLock::ScopedLockType sl (gpuErrorLock);
    return lastGpuError;
}

void FFTMeterComponent::setLastGpuError (const juce::String& text)
{
    const juce::SpinLock::ScopedLockType sl (gpuErrorLock);
    lastGpuError = text;
}

//==================================================================================================
// The frame

void FFTMeterComponent::composeAndPresentWorkerFrame()
{
    // Count and frame interval.
    ++compositionCount;
    const double start = clockMs();
    // Measured from start to start, so it includes waiting as well as drawing.
    const double interval = start - previousComposeStartMs;
    previousComposeStartMs = start;
    // Gaps of 40 ms or more are left out of the average, as are all frames during a hold-off, so a
    // pause does not read as a slow frame rate.
    if (governorHoldOff.load() == 0 && interval >= 0.0 && interval < 40.0)
        ema (frameIntervalEmaMs, interval, 0.1);
    framesSinceScaleChange.fetch_add (1, std::memory_order_relaxed);

    // Decided once per frame, so the governor and the path chosen below agree even if the renderer
    // goes away in between.
    const bool native = nativePathPossible();
    // Has to come before composing: composeImageFrame sizes its pictures from the scale stored
    // here.
    updateRenderScale (! native);
    handOffSpectra();

    if (native)
        composeNativeFrame (start);
    else
        composeImageFrame (start);
}

// Switches between full and half scale. The two thresholds lie apart, above 20 ms to drop and
// below 17.5 ms to recover, and a minimum number of frames must pass between changes, so the scale
// does not flip back and forth near one limit.
void FFTMeterComponent::updateRenderScale (bool cpuImagePath)
{
    float scale = renderScale.load();
    // The native path, and any display priority other than 1, go straight back to full scale
    // without waiting for the frame count.
    if (! cpuImagePath || displayPriority != 1)
    {
        scale = 1.0f;
    }
    else
    {
        const double interval = frameIntervalEmaMs.load (std::memory_order_relaxed);
        const int frames = framesSinceScaleChange.load (std::memory_order_relaxed);
        // At an average of 22 ms the 91 frames amount to about two seconds at the current scale
        // before it may drop.
        if (interval > 20.0 && scale > 0.51f && frames >= 91)
        {
            scale = 0.5f;
            framesSinceScaleChange.store (0, std::memory_order_relaxed);
            // The old average was measured at the old scale. Restarting it at 16.6 keeps it from
            // driving the next decision.
            frameIntervalEmaMs.store (16.6, std::memory_order_relaxed);
            // Recovery also asks for a short compose time, since doubling both sides means four
            // times the pixels, and it waits for twice as many frames as the drop.
            appendDebugLog ("analyser render scale -> 0.50 (FRAME RATE priority)");
        }
        else if (interval <= 20.0 && composeEmaMs.load() < 7.5 && interval < 17.5 && scale < 0.99f && frames >= 181)
        {
            scale = 1.0f;
            framesSinceScaleChange.store (0, std::memory_order_relaxed);
            frameIntervalEmaMs.store (16.6, std::memory_order_relaxed);
            appendDebugLog ("analyser render scale -> 1.00 (recovered)");
        }
    }

    // Applied last, so it overrides the governor on either path: a forced 0.1 becomes 0.25 and a
    // forced 3 becomes 1.
    if (const float forced = forcedRenderScale(); forced > 0.0f)
        scale = juce::jlimit (0.25f, 1.0f, forced);

    renderScale.store (scale);
    // In device pixels per logical unit: half scale on a backing scale of 2 gives 1.
    spectrumRenderScale.store (scale * std::max (0.5f, backingScale.load()));
}

//==================================================================================================
// Native path

void FFTMeterComponent::composeNativeFrame (double start)
{
    const auto size = layoutSize.load();
    const int w = sizeWidth (size), h = sizeHeight (size);
    const float s = std::max (0.5f, backingScale.load());
    // Replaces the value updateRenderScale has just stored, because this path draws at the full
    // backing scale even when a render scale is forced.
    spectrumRenderScale.store (s);
    const int W = pixels (w, s), H = pixels (h, s);
    const auto plot = plotForSize (w, h);

    {
        // The spectrum thread may still be finishing a render begun in message-thread mode: the render
        // copies, the column lists and the stroke path are shared with it.
        const juce::ScopedLock render (spectrumRenderMutex);
        {
            // The spin lock covers only the copies. Mesh building works on the render lists
            // afterwards and does not keep the hand-off waiting.
            const juce::SpinLock::ScopedLockType sl (handOffLock);
            std::copy (pendingWet.begin(), pendingWet.end(), renderWet.begin());
            std::copy (pendingDry.begin(), pendingDry.end(), renderDry.begin());
            std::copy (pendingMaxHold.begin(), pendingMaxHold.end(), renderMaxHold.begin());
            renderMaxHoldValid = pendingMaxHoldValid;
            renderHoverHold = pendingHoverHold;
        }

        double t = clockMs();
        // Meshes are built at the same scale s as both layers, so that the traces line up with the
        // grid below and the nodes above.
        buildTraceMeshes (plot, s);
        double now = clockMs();
        FpsProbe::record ("nat mesh", now - t);
        ema (workerStats.meshEmaMs, now - t, 0.05);

        renderUnderLayer (plot, s, W, H);

        t = clockMs();
        // Unlike the under layer, this one is redrawn every frame, as it holds the cursor, drag
        // and zoom readouts.
        prepareLayer (overLayerImage, W, H);
        {
            juce::Graphics g (overLayerImage);
            g.addTransform (juce::AffineTransform::scale (s));
            drawOverLayer (g, plot);
        }
        now = clockMs();
        FpsProbe::record ("nat over", now - t);
        ema (workerStats.overEmaMs, now - t, 0.05);
    }

    // The chrome for the GPU: a new generation of the frame's size only.
    {
        const juce::SpinLock::ScopedLockType sl (chromeLock);
        const int generation = chromeGeneration.load();
        // When the size does not match, the generation is not marked as taken, so the same chrome
        // is tried again on the next frame.
        if (chromeImage.isValid() && chromeImage.getWidth() == W && chromeImage.getHeight() == H
            && generation != gpuChromeGeneration)
        {
            // Copying a juce::Image shares its pixels by reference count, which keeps the work
            // under the spin lock short.
            gpuChromeCopy = chromeImage;
            gpuChromeGeneration = generation;
            ++gpuChromeCopies;
        }
    }
    // Stops before the renderer call, so time spent in presenting is not part of the compose time.
    composeMs.store (clockMs() - start);

    if (rendererAttached.load())
    {
        // The renderer answers 0 for presented and 1 for skipped; 2 comes with an error text. The
        // text is fetched under the same lock as the call so that it belongs to this frame.
        int result = 0;
        juce::String error;
        {
            const juce::ScopedLock sl (rendererLock);
            if (renderer == nullptr)
                return;
            // The kept copy may still have an earlier frame size; the renderer then gets a null
            // image instead of a chrome that does not fit.
            const bool chromeFits = gpuChromeCopy.isValid() && gpuChromeCopy.getWidth() == W && gpuChromeCopy.getHeight() == H;
            result = renderer->renderNative (traceMeshes, underLayerImage, overLayerImage, W, H,
                                             chromeFits ? gpuChromeCopy : juce::Image(), gpuChromeGeneration);
            if (result == 2)
                error = renderer->lastError();
        }
        const double now = clockMs();
        if (result == 1)
        {
            // A skip neither raises nor clears the error count.
            FpsProbe::record ("metal skip", 0.0);
            workerStats.countSkip (now);
        }
        else if (result == 0)
        {
            presentErrorCount.store (0);
            FpsProbe::record ("metal present", now - start);
            workerStats.countPresent (now);
        }
        else if (presentErrorCount.fetch_add (1) + 1 >= 4)
        {
            nativeAllowed.store (false);
            presentErrorCount.store (0);
            appendDebugLog ("analyser NATIVE -> HYBRID fallback: " + error);
        }
        return;
    }

    // The layer is kept detached: the same frame off-screen, read back for paint.
    juce::Image frame;
    bool rendered = false;
    {
        const juce::ScopedLock sl (rendererLock);
        if (renderer != nullptr)
            rendered = renderer->renderOffscreen (traceMeshes, underLayerImage, overLayerImage, W, H, frame);
    }
    if (rendered && frame.isValid())
    {
        {
            // The image and its scale change together under the lock, so a reader holding it never
            // pairs a new picture with an old scale.
            const juce::SpinLock::ScopedLockType sl (backingLock);
            backingImage = frame;
            backingImageScale = s;
        }
        workerStats.countPresent (clockMs());
        triggerAsyncUpdate();
    }
    else
    {
        // Nothing was shown, so the kept under layer is no longer taken as current and its key
        // must be set again by a fresh drawing.
        underLayerKeyValid = false;
    }
}

void FFTMeterComponent::renderUnderLayer (juce::Rectangle<float> plot, float s, int W, int H)
{
    // Exchange takes the request and clears it in one step, so a request arriving later is kept
    // for the next frame.
    if (underLayerResetRequested.exchange (false))
    {
        underLayerKeyValid = false;
        underLayerReuses = 0;
    }
    const double now = clockMs();
    // Folds the curves' signature, the size and the scale into one value. The scale counts in
    // steps of 1/512, so 1.5 contributes 768.
    const juce::uint64 key = curveSignature() ^ (((juce::uint64) (juce::uint32) W << 32) | (juce::uint64) (juce::uint32) H)
                             ^ (juce::uint64) (juce::int64) (int) (512.0f * s);
    const bool fits = underLayerImage.isValid() && underLayerImage.getWidth() == W && underLayerImage.getHeight() == H;
    // After 29 reuses the 30th frame asks for a redraw, so a change the key does not cover cannot
    // stay unseen for long.
    bool render = ! fits || ! underLayerKeyValid || key != underLayerKey || underLayerReuses >= 29;
    // A slow layer is drawn at most every 33 ms; one of the wrong size is never kept.
    if (render && fits && workerStats.underEmaMs.load (std::memory_order_relaxed) > 8.0 && now - underLayerRenderedMs < 33.0)
        render = false;

    if (! render)
    {
        // The stored key is left alone, so a redraw that was put off is asked for again on the
        // next frame.
        ++underLayerReuses;
        return;
    }

    prepareLayer (underLayerImage, W, H);
    {
        juce::Graphics g (underLayerImage);
        g.addTransform (juce::AffineTransform::scale (s));
        drawUnderLayer (g, plot);
    }
    // This is the key computed before drawing. If the curves change during the drawing, the next
    // key differs and the layer is drawn again.
    underLayerKey = key;
    underLayerKeyValid = true;
    underLayerReuses = 0;
    underLayerRenderedMs = now;
    ++underLayerRenders;
    const double done = clockMs();
    FpsProbe::record ("nat under", done - now);
    ema (workerStats.underEmaMs, done - now, 0.2);
    workerStats.countUnderRender (done);
}

void FFTMeterComponent::drawUnderLayer (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Drawn back to front: the grid first, then the filters and the route strip over it.
    drawGridLayer (g);
    drawCompSidechainFilters (g, true, plot);
    drawRouteStrip (g, plot);
}

void FFTMeterComponent::drawOverLayer (juce::Graphics& g, juce::Rectangle<float> plot)
{
    drawAccumLayer (g, plot);
    drawSaturatorBands (g, true, plot);
    drawCompKeyFilter (g, true, plot);
    drawEqCurve (g, plot);
    drawEqNodes (g, plot);
    drawCursorReadout (g, plot);
    drawCutDragReadout (g, plot);
    drawNodeLabel (g, plot);

    // The box is copied into one rectangle first, so the emptiness test, the fill and the outline
    // all use the same values.
    const juce::Rectangle<float> box (boxZoom.x.load(), boxZoom.y.load(), boxZoom.w.load(), boxZoom.h.load());
    if (boxZoom.active.load() && boxZoom.moved.load() && ! box.isEmpty())
    {
        const auto text = currentPalette().slot (slotText);
        g.setColour (text.withAlpha ((juce::uint8) 0x14));
        g.fillRect (box);
        g.setColour (text.withAlpha ((juce::uint8) 0xd9));
        g.drawRect (box, 1.0f);
    }
    drawZoomReadout (g);
}

//==================================================================================================
// CPU image path

void FFTMeterComponent::composeImageFrame (double start)
{
    const bool attached = rendererAttached.load();
    if (attached)
    {
        const juce::ScopedLock waitOut (rendererLock); // a renderer call in progress ends first
    }

    const auto size = layoutSize.load();
    const int w = sizeWidth (size), h = sizeHeight (size);
    const float full = std::max (0.5f, backingScale.load());
    // Combines the governor's scale with the display's: 0.5 on a backing scale of 2 draws at 1
    // pixel per logical unit.
    const float scale = renderScale.load() * full;
    const bool coarse = renderScale.load() < 0.99f;
    const int W = pixels (w, scale), H = pixels (h, scale);
    if (! composedImage.isValid() || composedImage.getWidth() != W || composedImage.getHeight() != H)
        composedImage = juce::Image (juce::Image::ARGB, W, H, true);

    // The spectrum layer, at the composition scale.
    renderSpectrumImage();

    double t = clockMs();
    {
        juce::Graphics g (composedImage);
        g.addTransform (juce::AffineTransform::scale (scale));
        drawGridLayer (g);
    }
    double now = clockMs();
    FpsProbe::record ("cmp backdrop", now - t);
    AnalyserStatistics::smooth (stats.prepMs, now - t, 0.2);

    // Below full scale the frame leaves at full scale: the coarse backdrop is scaled up under the
    // overlays, so their lines and texts stay sharp while the spectrum is coarse.
    juce::Image* frame = &composedImage;
    float frameScale = scale;
    if (coarse)
    {
        const int FW = pixels (w, full), FH = pixels (h, full);
        prepareLayer (overlayImage, FW, FH);
        juce::Graphics g (overlayImage);
        // The factors come from the real pixel sizes, since each was rounded up on its own. At
        // width 803 and full scale 1.5, W is 603 and FW is 1205; a plain factor of 2 would
        // overshoot the right edge.
        g.drawImageTransformed (composedImage, juce::AffineTransform::scale ((float) FW / (float) W, (float) FH / (float) H));
        // From here on the pointer says which member image is the frame, so the chrome, presenting
        // and the final move work the same for both cases.
        frame = &overlayImage;
        frameScale = full;
    }

    {
        juce::Graphics g (*frame);
        g.addTransform (juce::AffineTransform::scale (frameScale));
        t = clockMs();
        drawUnitOverlays (g);
        now = clockMs();
        FpsProbe::record ("cmp dynamic", now - t);

        t = now;
        drawZoomReadout (g);
        now = clockMs();
        FpsProbe::record ("cmp readout", now - t);
        AnalyserStatistics::smooth (stats.readoutMs, now - t, 0.2);
    }

    if (attached)
    {
        // Only an attached layer gets the chrome drawn into its frame. It goes last, over
        // everything else, and is stretched if its size differs.
        t = clockMs();
        juce::Graphics g (*frame);
        const juce::SpinLock::ScopedLockType sl (chromeLock);
        if (chromeImage.isValid())
            g.drawImageTransformed (chromeImage, juce::AffineTransform::scale ((float) frame->getWidth() / (float) chromeImage.getWidth(),
                                                                               (float) frame->getHeight() / (float) chromeImage.getHeight()));
        const double chromeMs = clockMs() - t;
        FpsProbe::record ("chrome comp", chromeMs);
        AnalyserStatistics::smooth (stats.chromeMs, chromeMs, 0.2);
    }
    composeMs.store (clockMs() - start);

    if (attached)
    {
        int result = 0;
        juce::String error;
        {
            const juce::ScopedLock sl (rendererLock);
            if (renderer == nullptr)
                return;
            result = renderer->presentImage (*frame);
            if (result == 2)
                error = renderer->lastError();
        }
        now = clockMs();
        if (result == 1)
        {
            FpsProbe::record ("metal skip", 0.0);
            workerStats.countSkip (now);
        }
        else if (result == 0)
        {
            presentErrorCount.store (0);
            FpsProbe::record ("metal present", now - start);
            workerStats.countPresent (now);
        }
        else if (presentErrorCount.fetch_add (1) + 1 >= 4)
        {
            presentErrorCount.store (0);
            setLastGpuError ("Metal disabled after errors: " + error);
            appendDebugLog ("analyser " + getLastGpuError());
            // A local copy of the weak pointer travels with the message, because the component may
            // be deleted before the message runs.
            auto safe = weakSelf;
            juce::MessageManager::callAsync ([safe]
            {
                if (auto* self = safe.getComponent())
                {
                    // The choice is 2 only while updateGpuAttachment runs and then goes to 0. Both
                    // happen on the message thread.
                    self->engineChoice.store (2);
                    self->updateGpuAttachment();
                    self->engineChoice.store (0);
                }
            });
        }
        return;
    }

    // No layer: paint shows the frame; the next frame draws into a new picture.
    {
        const juce::SpinLock::ScopedLockType sl (backingLock);
        // The picture is handed over without copying pixels. At coarse scale this is the overlay
        // image, and composedImage stays for the next frame.
        backingImage = std::move (*frame);
        *frame = juce::Image();
        backingImageScale = frameScale;
    }
    now = clockMs();
    FpsProbe::record ("metal present", now - start);
    workerStats.countPresent (now);
    triggerAsyncUpdate();
}
