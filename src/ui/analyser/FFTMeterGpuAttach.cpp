// The analyser's way to the screen: whether the GPU layer is attached, the hand-over of the last
// picture in both directions, worker mode on and off, and the watcher that keeps the layer on the
// component. Message thread only; the worker is met through the frame lock, never waited on for long.

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
int sizeWidth (juce::uint64 size) noexcept { return (int) (juce::uint32) (size >> 32); }
int sizeHeight (juce::uint64 size) noexcept { return (int) (juce::uint32) (size & 0xffffffffu); }

constexpr double attachWaitMs = 150.0;
constexpr double handOffWaitMs = 250.0;
} // namespace

//==================================================================================================
// Frame boundary

bool FFTMeterComponent::tryEnterFrameLock (double limitMs)
{
    const double start = clockMs();
    // The count bounds the loop should the clock stand still.
    for (int tries = 0;; ++tries)
    {
        if (analyserFrameLock.tryEnter())
            return true;
        if (clockMs() - start >= limitMs || tries > (int) limitMs * 20)
            return false;
        frameBoundaryPause();
    }
}

void FFTMeterComponent::readBackLastFrame()
{
    if (renderer == nullptr || ! underLayerImage.isValid() || ! overLayerImage.isValid())
        return;
    const int W = underLayerImage.getWidth(), H = underLayerImage.getHeight();
    if (overLayerImage.getWidth() != W || overLayerImage.getHeight() != H)
        return;

    // Only a frame of the size the component has now.
    const float s = std::max (0.5f, backingScale.load());
    const auto size = layoutSize.load();
    if (W != std::max (8, (int) std::ceil ((float) sizeWidth (size) * s))
        || H != std::max (8, (int) std::ceil ((float) sizeHeight (size) * s)))
        return;

    juce::Image picture;
    if (renderer->renderOffscreen (traceMeshes, underLayerImage, overLayerImage, W, H, picture) && picture.isValid())
    {
        const juce::SpinLock::ScopedLockType sl (backingLock);
        backingImage = picture;
        backingImageScale = s;
    }
}

//==================================================================================================
// The decision

void FFTMeterComponent::updateGpuAttachment()
{
    if (metalWatcher == nullptr)
        metalWatcher = std::make_unique<MetalWatcher> (*this);

    const int choice = engineChoice.load();
    const bool cpuChosen = choice == 2 || (choice == 0 && autoFellBack.load());
    const bool gpuWanted = ! cpuChosen && MetalRenderer::isSupported() && isShowing() && getPeer() != nullptr;
    const bool keptDetached = gpuWanted && (overlayOpen.load() || ! MetalRenderer::isSupported());

    if (gpuWanted && ! keptDetached)
    {
        if (! rendererAttached.load())
            attachGpuLayer();
        startWorkerMode();
        return;
    }

    if (rendererAttached.load())
        detachGpuLayer();

    if (gpuWanted)
    {
        // Frames go on without the layer, read back off-screen or drawn on the CPU.
        startWorkerMode();
        return;
    }

    // The CPU is wanted: the message thread takes the frames back, whether or not a layer was attached.
    if (workerMode.load())
        handFramesBack();
}

//==================================================================================================
// Attach

void FFTMeterComponent::attachGpuLayer()
{
    ensureRenderer();
    bool attached = false;
    juce::String error;
    {
        const juce::ScopedLock sl (rendererLock);
        if (renderer != nullptr)
        {
            attached = renderer->attach (*this);
            if (! attached)
                error = renderer->lastError();
        }
    }

    if (! attached)
    {
        setLastGpuError ("Metal attach failed: " + error);
        appendDebugLog ("analyser " + getLastGpuError());
        return;
    }

    rendererAttached.store (true);
    presentErrorCount.store (0);
    setLastGpuError ({});
    underLayerResetRequested.store (true);
    auto& stats = processor.gpuHandoffStats;

    // First picture: the last layered frame at once, so the new layer does not start empty.
    if (tryEnterFrameLock (attachWaitMs))
    {
        {
            const juce::ScopedLock sl (rendererLock);
            const bool layers = underLayerImage.isValid() && overLayerImage.isValid()
                                && underLayerImage.getWidth() == overLayerImage.getWidth();
            if (layers && renderer != nullptr)
            {
                const bool chrome = gpuChromeCopy.isValid() && gpuChromeCopy.getWidth() == underLayerImage.getWidth()
                                    && gpuChromeCopy.getHeight() == underLayerImage.getHeight();
                renderer->renderNative (traceMeshes, underLayerImage, overLayerImage, underLayerImage.getWidth(),
                                        underLayerImage.getHeight(), chrome ? gpuChromeCopy : juce::Image(), gpuChromeGeneration);
            }
        }
        analyserFrameLock.exit();
    }
    else
    {
        stats.busyCount.fetch_add (1, std::memory_order_relaxed);
        appendDebugLog ("GPU attach: frame boundary busy -> first frame from worker");
    }

    // The same picture for paint, shown while the layer is coming up.
    if (tryEnterFrameLock (attachWaitMs))
    {
        {
            const juce::ScopedLock sl (rendererLock);
            readBackLastFrame();
        }
        analyserFrameLock.exit();
    }
    else
    {
        stats.busyCount.fetch_add (1, std::memory_order_relaxed);
        appendDebugLog ("GPU attach: frame boundary busy -> backing kept");
    }

    repaint();
    stats.attachCount.fetch_add (1, std::memory_order_relaxed);
    appendDebugLog ("analyser GPU attached (" + MetalRenderer::deviceName() + ")");
    overlaySnapshot = {};
    updateBackingScale();
    lastChromeRenderMs = -1.0e9;
    renderChromeLayer();
    lastWorkerSignature.store (0);
    governorHoldOff.store (10);
}

//==================================================================================================
// Worker mode

void FFTMeterComponent::startWorkerMode()
{
    if (workerMode.load())
        return;
    updateBackingScale();
    // The native frames need a renderer even while the layer is kept detached.
    if (MetalRenderer::isSupported())
        ensureRenderer();
    startAnalyserWorker();
    if (! analyserWorker->isThreadRunning())
        analyserWorker->startThread (juce::Thread::Priority::high);
    lastWorkerSignature.store (0);
    workerMode.store (true);
    analyserWorker->notify();
}

void FFTMeterComponent::handFramesBack()
{
    workerMode.store (false);
    if (tryEnterFrameLock (handOffWaitMs))
    {
        analyserFrameLock.exit();
    }
    else
    {
        // Go on regardless: the message thread's own frames wait for the frame lock themselves.
        processor.gpuHandoffStats.busyCount.fetch_add (1, std::memory_order_relaxed);
        processor.GpuHandoffGaveUpCount.fetch_add (1, std::memory_order_relaxed);
        appendDebugLog ("analysis hand-back: frame boundary busy -> continued");
    }
    {
        const juce::SpinLock::ScopedLockType sl (backingLock);
        backingImage = {};
    }
    repaint();
}

//==================================================================================================
// Detach

void FFTMeterComponent::detachGpuLayer()
{
    auto& stats = processor.gpuHandoffStats;
    const double t0 = clockMs();
    double lockWait = 0.0, gpuWait = 0.0;

    if (tryEnterFrameLock (handOffWaitMs))
    {
        {
            const juce::ScopedLock sl (rendererLock);
            lockWait = clockMs() - t0;
            MasteringChainProcessor::GpuHandoffStats::record (stats.lastLockWaitMs, stats.worstLockWaitMs, lockWait);
            const double g0 = clockMs();
            readBackLastFrame();
            gpuWait = clockMs() - g0;
            MasteringChainProcessor::GpuHandoffStats::record (stats.lastGpuWaitMs, stats.worstGpuWaitMs, gpuWait);
        }
        analyserFrameLock.exit();
    }
    else
    {
        lockWait = clockMs() - t0;
        stats.busyCount.fetch_add (1, std::memory_order_relaxed);
        processor.GpuHandoffGaveUpCount.fetch_add (1, std::memory_order_relaxed);
        MasteringChainProcessor::GpuHandoffStats::record (stats.lastLockWaitMs, stats.worstLockWaitMs, lockWait);
        appendDebugLog ("GPU hand-off: frame boundary busy " + juce::String (lockWait, 1) + " ms -> kept last frame");
    }

    const double total = clockMs() - t0;
    MasteringChainProcessor::GpuHandoffStats::record (stats.lastHandoffMs, stats.worstHandoffMs, total);
    const double r0 = clockMs();
    {
        const juce::ScopedLock sl (rendererLock);
        if (renderer != nullptr)
            renderer->detach();
    }
    const double release = clockMs() - r0;
    MasteringChainProcessor::GpuHandoffStats::record (stats.lastDetachMs, stats.worstDetachMs, release);
    const int handOffs = stats.detachCount.fetch_add (1, std::memory_order_relaxed) + 1;
    if (total + release > 100.0)
        appendDebugLog ("GPU hand-off slow #" + juce::String (handOffs) + ": " + juce::String (total, 1) + " ms (lock wait "
                        + juce::String (lockWait, 1) + " / GPU wait " + juce::String (gpuWait, 1) + ") / release "
                        + juce::String (release, 1) + " ms");

    gpuSessionSummary = "compose " + juce::String (composeEmaMs.load(), 1) + " ms, present "
                        + juce::String (workerStats.presentsPerSecond.load(), 1) + " /s, stages mesh "
                        + juce::String (workerStats.meshEmaMs.load(), 2) + " / under " + juce::String (workerStats.underEmaMs.load(), 2)
                        + " (" + juce::String (workerStats.underRendersPerSecond.load(), 1) + " up/s) / over "
                        + juce::String (workerStats.overEmaMs.load(), 2) + " ms";
    // An overlay that pauses the GPU path keeps the figures from before it for the diagnostics text.
    if (overlayOpen.load())
        overlaySnapshot = gpuSessionSummary;

    rendererAttached.store (false);
    lastWorkerSignature.store (0);
    const char* reason = engineChoice.load() == 2 ? "CPU selected" : overlayOpen.load() ? "overlay open" : "hidden";
    appendDebugLog (juce::String ("analyser GPU layer detached (") + reason + ")");
    if (analyserWorker != nullptr)
        analyserWorker->notify();
    repaint();
}

//==================================================================================================
// Window changes

void FFTMeterComponent::handlePeerChange()
{
    // A window change comes as two peer changes (the old window gone, then the new one): only the first
    // finds the worker on and waits for its frame boundary; whoever stopped it before has waited already.
    if (workerMode.exchange (false))
    {
        if (tryEnterFrameLock (handOffWaitMs))
        {
            analyserFrameLock.exit();
        }
        else
        {
            processor.GpuHandoffGaveUpCount.fetch_add (1, std::memory_order_relaxed);
            appendDebugLog ("GPU peer change: frame boundary busy -> continued");
        }
    }
    {
        const juce::ScopedLock sl (rendererLock);
        if (renderer != nullptr)
            renderer->detach();
    }
    rendererAttached.store (false);
    updateGpuAttachment();
}

FFTMeterComponent::MetalWatcher::MetalWatcher (FFTMeterComponent& o) : juce::ComponentMovementWatcher (&o), owner (o) {}

void FFTMeterComponent::MetalWatcher::componentMovedOrResized (bool, bool)
{
    const juce::ScopedLock sl (owner.rendererLock);
    if (owner.rendererAttached.load() && owner.renderer != nullptr)
        owner.renderer->updateFrame (owner);
}

void FFTMeterComponent::MetalWatcher::componentPeerChanged() { owner.handlePeerChange(); }

void FFTMeterComponent::MetalWatcher::componentVisibilityChanged() { owner.updateGpuAttachment(); }
