#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/MetalRenderer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestal
{
// A snapshot of a component drawn above a gauge, composited by the worker on the GPU path.
struct GaugeOverlay
{
    juce::Image image;
    juce::int32 x = 0, y = 0; // relative to the gauge, logical pixels
    float scale = 1.0f;       // device pixels per logical pixel of the snapshot
};

struct GaugeOverlayCacheEntry
{
    juce::Component* component = nullptr;
    juce::uint64 stateHash = 0;
    juce::Image snapshot;
    juce::int32 x = 0, y = 0;
    float scale = 1.0f;
};

// A display whose picture is rendered on the gauge thread. The embedding component sets owner to
// itself and paints with paintCachedImage while the worker draws it.
class ThreadedGauge : public juce::AsyncUpdater
{
public:
    ThreadedGauge() = default;
    ~ThreadedGauge() override;

    void handleAsyncUpdate() override;
    // Gauge thread: takes flags set by other threads before updateGauge.
    virtual void consumePendingFlags() {}
    // Gauge thread: advances the gauge by one pass; true when a new picture is needed.
    virtual bool updateGauge() = 0;
    // Gauge thread: draws the gauge; the context is scaled by renderScale.
    virtual void renderGauge (juce::Graphics&, juce::Rectangle<int> bounds) = 0;
    // Message thread: captures the owner's state for the next pass.
    virtual void captureGaugeState() {}

    // Message thread: draws the worker's latest picture; false when the worker does not draw this gauge.
    bool paintCachedImage (juce::Graphics&);
    // Message thread: leaves the GPU path.
    void detachPresenter();
    // Message thread: stores the layout, advancing the generation when it changed.
    void setLayout (int logicalW, int logicalH, int pixelW, int pixelH, float scale);

    juce::Component* owner = nullptr;
    std::atomic<bool> active { false };
    std::atomic<juce::int32> generation { 0 };
    juce::int32 renderedGeneration = -1;

    juce::SpinLock layoutLock;
    juce::int32 logicalWidth = 0, logicalHeight = 0, pixelWidth = 0, pixelHeight = 0;
    float renderScale = 1.0f;

    std::function<bool()> gpuAllowed;
    std::function<void (juce::Graphics&, juce::Rectangle<int>)> paintBackdrop;

    // Layout cache of the editor timer's gauge pass.
    juce::int32 cachedWidth = 0, cachedHeight = 0;
    juce::Rectangle<int> cachedScreenBounds;
    juce::int32 layoutTick = 0;

    juce::Component* overlayHashTarget = nullptr;
    std::function<long long()> overlayStateHash;
    std::vector<GaugeOverlayCacheEntry> overlayCache;
    juce::SpinLock overlayLock;
    std::vector<GaugeOverlay> overlays;

    juce::Image workerImage;
    float workerImageScale = 1.0f;
    bool imageReady = false;
    double lastRenderMs = 0.0;
    juce::int32 renderedPixelWidth = 0, renderedPixelHeight = 0; // size of the last render
    double lastHandOffMs = 0.0;

    juce::SpinLock handOffLock;
    juce::Image shownImage;
    float shownImageScale = 1.0f;

    juce::CriticalSection presenterLock;
    std::unique_ptr<MetalRenderer> presenter;
    std::atomic<bool> gpuActive { false };
    std::atomic<bool> gpuFailed { false };
    // Pictures the gauge service rendered, and those it presented through the GPU (never reset).
    std::atomic<juce::int32> framesDrawn { 0 };
    std::atomic<juce::int32> framesPresented { 0 };
    juce::int32 presentErrorCount = 0;
    bool attachLogged = false;
    juce::ComponentPeer* lastPeer = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ThreadedGauge)
};

// The gauge thread of one editor: renders every registered gauge at about 60 Hz and presents or hands
// over the pictures.
class GaugeService : public juce::Thread
{
public:
    GaugeService();
    ~GaugeService() override;

    void run() override;

    // Message thread: starts drawing every gauge on the worker (starting the thread when needed).
    void switchOn();
    // Message thread: gauges go back to painting on the message thread.
    void switchOff();
    // Ends the worker for good; harmless when repeated.
    void stop();

    // One render pass and one present pass, as the loop runs them (gauge thread or tests).
    void renderPass (double nowMs);
    void presentPass (double nowMs);
    // After a pass: whether the loop rests now. It rests once the inputs have stayed settled and no
    // gauge has needed a new picture for restAfterMs.
    bool updateRest (double nowMs);
    // While resting: when the next pass is due, the time at which every gauge's idle re-render is
    // due (one pass re-renders them together), at most idleRenderMs away.
    double restWakeMs (double nowMs);
    // Any thread: ends a rest at once (the editor's timer calls it when what a gauge shows may have
    // changed); does nothing while the loop runs at its frame rate.
    void wake();

    std::function<void()> prePass;
    // Gauge thread, after the pre-pass: true when nothing the pre-pass feeds the gauges is moving (no
    // signal, no fade, no lamp counting down, the published values as on the pass before). Empty: never.
    std::function<bool()> inputsSettled;
    std::vector<ThreadedGauge*> gauges;
    juce::CriticalSection renderLock;
    std::atomic<bool> enabled { false };
    juce::int32 peakGpuLayers = 0;
    juce::ComponentPeer* lastPeer = nullptr;
    bool stopped = false;

    // Monotonic clock (ms) and the loop's wait; replaceable for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::function<void (int ms)> waitFor = [this] (int ms) { wait (ms); };

    static constexpr double framePeriodMs = 16.666666666666668;
    static constexpr double idleRenderMs = 250.0;
    static constexpr double handOffPeriodMs = 160.0;
    // Longer than every hold a gauge keeps before it falls (1 s at most), so that a rest never begins
    // while a held value still waits to fall.
    static constexpr double restAfterMs = 2000.0;

    std::atomic<bool> resting { false };
    // Passes run since the thread started (the loop's, for tests).
    std::atomic<juce::int32> passCount { 0 };

private:
    // Returns true when the gauge needed a new picture (a change, a new generation or size).
    bool renderGauge (ThreadedGauge&, double nowMs);
    void presentGauge (ThreadedGauge&, double nowMs);
    static void handOver (ThreadedGauge&, double nowMs, bool withRepaint);

    bool passChanged = false;    // the last pass drew a needed picture or left one to present
    double quietSinceMs = -1.0;  // start of the current run of quiet passes (negative: none)
};
} // namespace kestal

// A small gauge whose hooks are callbacks of the owning panel; it lets clicks through.
class PanelBarGauge : public juce::Component, public kestal::ThreadedGauge
{
public:
    PanelBarGauge();
    ~PanelBarGauge() override;

    std::function<bool()> onUpdate;
    std::function<void (juce::Graphics&, juce::Rectangle<int>)> onRender;
    std::function<void()> onCapture;

    void paint (juce::Graphics&) override;
    bool updateGauge() override;
    void renderGauge (juce::Graphics&, juce::Rectangle<int>) override;
    void captureGaugeState() override;
};
