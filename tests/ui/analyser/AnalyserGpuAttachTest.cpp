// The analyser's GPU layer in a window: attach and detach with the hand-over of the last picture,
// worker mode on and off, the fall-backs, the bounded waits for the worker's frame boundary, the
// hand-off record and the window watcher. These need a peer: they run under a virtual display.

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace kestal::test;

namespace
{
constexpr double twoPi = 6.283185307179586;

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && std::getenv ("DISPLAY")[0] != 0
           && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// How a rig starts: with the renderer device off, or on (by default with the debug log emptied after).
enum class RigStart
{
    deviceOff,
    deviceOn,
    deviceOnKeepingTheLog
};

// The renderer device switched on (or off) for one rig.
struct Device
{
    explicit Device (RigStart start)
    {
        MetalRenderer::setDeviceAvailable (start != RigStart::deviceOff);
        if (start == RigStart::deviceOn)
            DebugLogRing::instance().clear();
    }
    ~Device() { MetalRenderer::setDeviceAvailable (false); }
};

struct GpuRig;

// The software renderer with optional scripted results; the message thread's off-screen renders and
// releases cost the set time on the rig's clock.
struct ScriptedRenderer : public MetalRenderer
{
    explicit ScriptedRenderer (GpuRig& r) : rig (r) {}

    // The next scripted result, or -1 for the real renderer's.
    int nextResult (std::deque<int>& script)
    {
        const std::lock_guard<std::mutex> lock (scriptMutex);
        if (! script.empty())
        {
            const int r = script.front();
            script.pop_front();
            return r;
        }
        return afterScript;
    }
    size_t remaining (std::deque<int>& which)
    {
        const std::lock_guard<std::mutex> lock (scriptMutex);
        return which.size();
    }
    void script (std::deque<int>& which, std::initializer_list<int> results, int after)
    {
        const std::lock_guard<std::mutex> lock (scriptMutex);
        which.insert (which.end(), results);
        afterScript = after;
    }

    int renderNative (const gfx::TraceMeshes& m, const juce::Image& under, const juce::Image& over, int w, int h,
                      const juce::Image& chrome, int stamp) override
    {
        ++nativeCalls;
        const int r = nextResult (nativeScript);
        if (r < 0)
            return MetalRenderer::renderNative (m, under, over, w, h, chrome, stamp);
        if (r == 2)
            setLastError ("device lost");
        return r;
    }
    int presentImage (const juce::Image& image) override
    {
        ++presentCalls;
        const int r = nextResult (presentScript);
        if (r < 0)
            return MetalRenderer::presentImage (image);
        if (r == 2)
            setLastError ("drawable timed out");
        return r;
    }
    bool renderOffscreen (const gfx::TraceMeshes& m, const juce::Image& under, const juce::Image& over, int w, int h,
                          juce::Image& out) override;
    void detach() override;

    GpuRig& rig;
    std::mutex scriptMutex;
    std::deque<int> nativeScript, presentScript;
    int afterScript = -1;
    std::atomic<int> nativeCalls { 0 }, presentCalls { 0 }, offscreenCalls { 0 }, offscreenOnMessageThread { 0 };
    std::atomic<int> releases { 0 };
};

// An analyser filling a window of its own, with a clock that runs in real time plus what the waits for
// the frame boundary add (each pause is 1 ms of this clock and no sleep).
struct GpuRig
{
    explicit GpuRig (RigStart start, bool realRenderer = false) : device (start)
    {
        display = haveDisplay();
        if (display)
            installQuietXErrorHandler(); // once JUCE has opened the display
        proctest::prepare (processor, 48000.0, 512);
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->clockMs = [this] { return juce::Time::getMillisecondCounterHiRes() + offsetMs.load(); };
        analyser->frameBoundaryPause = [this]
        {
            if (! virtualPause)
                return juce::Thread::sleep (1); // the worker runs in real time
            ++pauses;
            offsetMs.store (offsetMs.load() + 1.0);
        };
        analyser->pointerOverForTesting = [] { return true; }; // every frame is wanted
        analyser->hoverForWorker = true;
        if (! realRenderer)
            analyser->rendererFactory = [this]
            {
                auto r = std::make_unique<ScriptedRenderer> (*this);
                scripted = r.get();
                return r;
            };
        analyser->setBounds (0, 0, 900, 320);
        window.setBounds (60, 60, 900, 320);
        window.setOpaque (true);
        window.addAndMakeVisible (*analyser);
    }

    ~GpuRig()
    {
        analyser.reset();
        window.removeFromDesktop();
        second.removeFromDesktop();
    }

    void show()
    {
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // Some programme in both rings, then the window shown.
    void feedAndShow()
    {
        feedAudio();
        show();
    }

    // Feeds both rings a stretch of a few tones, so frames have something to show.
    void feedAudio (int blocks = 32)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            for (int j = 0; j < 512; ++j, ++t)
            {
                double v = 0.0;
                for (const auto& tone : { std::pair { 60.0, 0.35 }, std::pair { 440.0, 0.2 }, std::pair { 2500.0, 0.08 },
                                          std::pair { 9000.0, 0.03 } })
                    v += tone.second * std::sin (twoPi * tone.first * (double) t / 48000.0);
                buffer.setSample (0, j, (float) v);
                buffer.setSample (1, j, (float) (0.5 * v));
            }
            processor.feedAnalyserRing (buffer, 0);
            processor.feedAnalyserRing (buffer, 1);
        }
    }

    juce::Image backing()
    {
        const juce::SpinLock::ScopedLockType sl (analyser->backingLock);
        return analyser->backingImage;
    }

    bool attached() const { return analyser->rendererAttached.load() && analyser->workerMode.load(); }
    bool messageThreadMode() const { return ! analyser->rendererAttached.load() && ! analyser->workerMode.load(); }

    Device device; // first made, last gone
    juce::ScopedJuceInitialiser_GUI gui;
    bool display = false;
    MasteringLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLook { lookAndFeel };
    MasteringChainProcessor processor;
    juce::Component window, second;
    std::unique_ptr<FFTMeterComponent> analyser;
    ScriptedRenderer* scripted = nullptr;
    std::atomic<double> offsetMs { 0.0 };
    int pauses = 0;
    bool virtualPause = false; // set while a test thread holds the frame lock
    juce::int64 t = 0;
    double offscreenCostMs = 0.0, releaseCostMs = 0.0; // charged on the message thread
};

bool ScriptedRenderer::renderOffscreen (const gfx::TraceMeshes& m, const juce::Image& under, const juce::Image& over, int w,
                                        int h, juce::Image& out)
{
    ++offscreenCalls;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        ++offscreenOnMessageThread;
        rig.offsetMs.store (rig.offsetMs.load() + rig.offscreenCostMs);
    }
    return MetalRenderer::renderOffscreen (m, under, over, w, h, out);
}

void ScriptedRenderer::detach()
{
    if (isAttached())
    {
        ++releases;
        rig.offsetMs.store (rig.offsetMs.load() + rig.releaseCostMs);
    }
    MetalRenderer::detach();
}

int countLines (const juce::String& text)
{
    int n = 0;
    for (const auto& line : DebugLogRing::instance().snapshot())
        n += line.contains (text) ? 1 : 0;
    return n;
}

juce::String lineWith (const juce::String& text)
{
    for (const auto& line : DebugLogRing::instance().snapshot())
        if (line.contains (text))
            return line.fromFirstOccurrenceOf (text, true, false);
    return {};
}

// Holds the analyser's frame lock on another thread, as a worker stuck in a long frame does.
struct FrameLockHolder
{
    explicit FrameLockHolder (FFTMeterComponent& a)
        : thread ([this, &a]
          {
              const juce::ScopedLock frame (a.analyserFrameLock);
              locked.signal();
              release.wait (60000);
          })
    {
        locked.wait (60000);
    }
    ~FrameLockHolder()
    {
        release.signal();
        thread.join();
    }

    juce::WaitableEvent locked, release;
    std::thread thread;
};

constexpr int generousMs = 60000; // bounds a hang only
} // namespace

//==================================================================================================

TEST (AnalyserGpuWindow, WithoutTheDeviceEveryChoiceStaysOnTheMessageThread)
{
    GpuRig rig (RigStart::deviceOff);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    rig.show();
    auto& a = *rig.analyser;
    ASSERT_TRUE (a.isShowing());

    for (int choice : { 0, 1, 3, 2, 0 })
        for (bool overlay : { false, true, false })
        {
            SCOPED_TRACE (testing::Message() << "choice " << choice << " overlay " << overlay);
            a.overlayOpen = overlay;
            a.setEngineChoice (choice);
            a.updateGpuAttachment();
            EXPECT_TRUE (rig.messageThreadMode());
            EXPECT_EQ (a.analyserWorker, nullptr);
            EXPECT_EQ (a.renderer, nullptr);
        }
    rig.window.setVisible (false);
    rig.window.setVisible (true);
    EXPECT_TRUE (rig.messageThreadMode());
    EXPECT_EQ (rig.processor.gpuHandoffStats.attachCount.load(), 0);
    EXPECT_TRUE (a.getLastGpuError().isEmpty());
}

TEST (AnalyserGpuWindow, AttachShowsFramesAndCpuReadsTheLastOneBackAndHandsThemBack)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    auto& stats = rig.processor.gpuHandoffStats;
    rig.feedAndShow();

    // AUTO with the device: attached, the worker owns the frames, the governor holds off.
    ASSERT_TRUE (rig.attached());
    ASSERT_NE (rig.scripted, nullptr);
    EXPECT_EQ (countLines ("analyser GPU attached (KESTAL software renderer)"), 1);
    EXPECT_EQ (stats.attachCount.load(), 1);
    EXPECT_EQ (stats.detachCount.load(), 0);
    ASSERT_NE (a.analyserWorker, nullptr);
    EXPECT_TRUE (a.analyserWorker->isThreadRunning());
    EXPECT_EQ (rig.scripted->hostView()->getParentComponent(), &rig.window);
    EXPECT_EQ (rig.scripted->hostView()->getBounds(), a.getBounds());

    // The worker's native frames reach the layer's view on the message thread.
    auto* view = rig.scripted->hostView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (2); return view->paintedFrames() >= 4; }, generousMs));
    EXPECT_GT (rig.scripted->nativeCalls.load(), 0);
    EXPECT_EQ (rig.scripted->presentCalls.load(), 0) << "the native path";
    const auto shown = view->shownFrame();
    ASSERT_TRUE (shown.isValid());
    writeSnapshot (shown, "analyser_gpu_attached_frame");
    // The frame has the grid and traces over the background, and the chrome's buttons on top.
    const auto background = themedColour (juce::Colour (0xff000000));
    EXPECT_GT (countPixelsNot (shown, background, { 60, 40, 700, 200 }), 5000);
    EXPECT_EQ (shown.getWidth(), (int) std::ceil (900 * std::max (0.5f, a.backingScale.load())));

    // CPU: the last frame read back for paint, the layer released, the frames handed back.
    rig.offscreenCostMs = 4.0;
    rig.releaseCostMs = 3.0;
    const int readBacks = rig.scripted->offscreenOnMessageThread.load();
    a.setEngineChoice (2);
    EXPECT_EQ (countLines ("analyser GPU layer detached (CPU selected)"), 1);
    EXPECT_EQ (rig.scripted->offscreenOnMessageThread.load(), readBacks + 1) << "the last frame read back";
    EXPECT_EQ (rig.scripted->releases.load(), 1);
    EXPECT_TRUE (rig.messageThreadMode());
    EXPECT_EQ (rig.scripted->hostView(), nullptr);
    EXPECT_FALSE (rig.backing().isValid()) << "released with the hand-back";
    EXPECT_EQ (stats.detachCount.load(), 1);
    // The record: GPU wait and release as charged, the lock taken at once, the hand-off their sum.
    EXPECT_GE (stats.lastGpuWaitMs.load(), 4.0);
    EXPECT_LT (stats.lastGpuWaitMs.load(), 4.0 + 250.0);
    EXPECT_GE (stats.lastDetachMs.load(), 3.0);
    EXPECT_LT (stats.lastDetachMs.load(), 3.0 + 250.0);
    EXPECT_GE (stats.lastHandoffMs.load(), stats.lastLockWaitMs.load() + stats.lastGpuWaitMs.load() - 0.001);
    EXPECT_EQ (stats.worstDetachMs.load(), stats.lastDetachMs.load());
    // The worker's frame runs in real time here: the line follows the figures.
    const bool firstSlow = stats.lastHandoffMs.load() + stats.lastDetachMs.load() > 100.0;
    EXPECT_EQ (countLines ("GPU hand-off slow #1: "), firstSlow ? 1 : 0);
    EXPECT_EQ (rig.processor.GpuHandoffGaveUpCount.load(), 0);
    EXPECT_TRUE (a.gpuSessionSummary.startsWith ("compose ")) << a.gpuSessionSummary;
    EXPECT_TRUE (a.gpuSessionSummary.contains (" ms, present ") && a.gpuSessionSummary.contains (" /s, stages mesh ")
                 && a.gpuSessionSummary.contains (" up/s) / over ") && a.gpuSessionSummary.endsWith (" ms"))
        << a.gpuSessionSummary;

    // The message thread ticks again.
    const int ticks = a.vblankTickCount;
    a.onVBlank();
    EXPECT_EQ (a.vblankTickCount, ticks + 1);

    // Back to AUTO: attached again. A slow release is logged with the hand-off's figures.
    a.setEngineChoice (0);
    ASSERT_TRUE (rig.attached());
    EXPECT_EQ (stats.attachCount.load(), 2);
    rig.releaseCostMs = 120.0;
    a.setEngineChoice (2);
    EXPECT_EQ (stats.detachCount.load(), 2);
    EXPECT_GE (stats.lastDetachMs.load(), 120.0);
    EXPECT_EQ (stats.worstDetachMs.load(), stats.lastDetachMs.load()) << "a larger last replaces the worst";
    const auto slow = lineWith ("GPU hand-off slow #2: ");
    EXPECT_TRUE (slow.startsWith ("GPU hand-off slow #2: ")) << slow;
    EXPECT_TRUE (slow.contains (" ms (lock wait ") && slow.contains (" / GPU wait ") && slow.contains (") / release ")
                 && slow.endsWith (" ms"))
        << slow;
    EXPECT_GE (slow.fromLastOccurrenceOf (") / release ", false, false).getDoubleValue(), 120.0) << slow;
    rig.releaseCostMs = 0.0;
    a.setEngineChoice (0);
    EXPECT_LE (stats.worstDetachMs.load(), stats.worstDetachMs.load());
    EXPECT_GE (stats.worstDetachMs.load(), 120.0) << "a smaller last leaves the worst";
}

TEST (AnalyserGpuWindow, OverlayAndHidingTakeTheLayerOff)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    rig.feedAndShow();
    ASSERT_TRUE (rig.attached());

    // An overlay opens: the layer comes off, the worker goes on with frames read back off-screen.
    a.overlayOpen = true;
    a.updateGpuAttachment();
    EXPECT_EQ (countLines ("analyser GPU layer detached (overlay open)"), 1);
    EXPECT_FALSE (a.rendererAttached.load());
    EXPECT_TRUE (a.workerMode.load());
    // The diagnostics text keeps the GPU figures from before the overlay.
    EXPECT_TRUE (a.overlaySnapshot.startsWith ("compose ")) << a.overlaySnapshot;
    EXPECT_EQ (a.overlaySnapshot, a.gpuSessionSummary);
    EXPECT_TRUE (a.getDiagnosticsText().contains ("before this overlay : compose ")) << a.getDiagnosticsText();
    const int workerReadBacks = rig.scripted->offscreenCalls.load() - rig.scripted->offscreenOnMessageThread.load();
    const juce::ImagePixelData* last = nullptr;
    int fresh = 0;
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        rig.feedAudio (1);
        const auto b = rig.backing();
        if (b.isValid() && b.getPixelData() != last)
        {
            last = b.getPixelData();
            ++fresh;
        }
        return fresh >= 4;
    }, generousMs));
    EXPECT_GT (rig.scripted->offscreenCalls.load() - rig.scripted->offscreenOnMessageThread.load(), workerReadBacks);
    const auto snapshot = a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
    EXPECT_GT (countPixelsNot (snapshot, themedColour (juce::Colour (0xff000000)), { 60, 60, 700, 200 }), 1000)
        << "paint shows the read-back frame";

    // It closes: attached again, and the snapshot is gone.
    a.overlayOpen = false;
    a.updateGpuAttachment();
    EXPECT_TRUE (rig.attached());
    EXPECT_EQ (countLines ("analyser GPU attached ("), 2);
    EXPECT_TRUE (a.overlaySnapshot.isEmpty());

    // Hidden: the layer comes off and the message thread owns the frames; shown: attached again.
    a.setVisible (false);
    EXPECT_EQ (countLines ("analyser GPU layer detached (hidden)"), 1);
    EXPECT_TRUE (rig.messageThreadMode());
    a.setVisible (true);
    EXPECT_TRUE (rig.attached());
    EXPECT_EQ (rig.processor.gpuHandoffStats.attachCount.load(), 3);
    EXPECT_EQ (rig.processor.gpuHandoffStats.detachCount.load(), 2);

    // A move keeps the layer over the component.
    rig.window.setSize (1000, 360);
    a.setBounds (40, 20, 900, 320);
    EXPECT_EQ (rig.scripted->hostView()->getBounds(), juce::Rectangle<int> (40, 20, 900, 320));
}

TEST (AnalyserGpuWindow, RendererErrorsFallBackStepByStep)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    rig.feedAndShow();
    ASSERT_TRUE (rig.attached());
    auto& r = *rig.scripted;

    // NATIVE: three errors, a success, an error, a busy frame and two errors keep it; the script ends
    // in busy frames, which count no error.
    r.script (r.nativeScript, { 2, 2, 2, 0, 2, 1, 2, 2 }, 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return r.remaining (r.nativeScript) == 0; }, generousMs));
    const int consumed = r.nativeCalls.load();
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return r.nativeCalls.load() >= consumed + 2; }, generousMs));
    EXPECT_TRUE (a.nativeAllowed.load());
    EXPECT_EQ (a.presentErrorCount.load(), 3);
    EXPECT_EQ (countLines ("analyser NATIVE -> HYBRID fallback"), 0);

    // The fourth consecutive error: HYBRID, presented as images.
    r.script (r.nativeScript, { 2 }, 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return ! a.nativeAllowed.load(); }, generousMs));
    EXPECT_EQ (countLines ("analyser NATIVE -> HYBRID fallback: device lost"), 1);
    const int nativeAfter = r.nativeCalls.load();
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return r.presentCalls.load() >= 2; }, generousMs));
    EXPECT_EQ (r.nativeCalls.load(), nativeAfter);
    EXPECT_TRUE (rig.attached());

    // GPU chosen, four image errors: detached as CPU selected, frames back on the message thread, the
    // choice AUTO again.
    a.setEngineChoice (1);
    a.nativeAllowed = false;
    r.script (r.presentScript, { 2, 2, 2, 2 }, 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return ! a.rendererAttached.load(); }, generousMs));
    EXPECT_EQ (a.getLastGpuError(), "Metal disabled after errors: drawable timed out");
    EXPECT_EQ (countLines ("analyser Metal disabled after errors: drawable timed out"), 1);
    EXPECT_EQ (countLines ("analyser GPU layer detached (CPU selected)"), 1);
    EXPECT_TRUE (rig.messageThreadMode());
    EXPECT_EQ (a.engineChoice.load(), 0);

    // AUTO: the next decision attaches again.
    a.updateGpuAttachment();
    EXPECT_TRUE (rig.attached());
    EXPECT_TRUE (a.getLastGpuError().isEmpty());
}

TEST (AnalyserGpuWindow, AttachFailureKeepsWorkerFramesWithoutTheLayer)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    struct FailingRenderer : public MetalRenderer
    {
        bool attach (juce::Component&) override
        {
            setLastError ("no CAMetalLayer");
            return false;
        }
    };
    rig.analyser->rendererFactory = [] { return std::make_unique<FailingRenderer>(); };
    rig.show();
    auto& a = *rig.analyser;
    EXPECT_EQ (a.getLastGpuError(), "Metal attach failed: no CAMetalLayer");
    EXPECT_EQ (countLines ("analyser Metal attach failed: no CAMetalLayer"), 1);
    EXPECT_FALSE (a.rendererAttached.load());
    EXPECT_TRUE (a.workerMode.load()) << "frames go on without the layer";
    EXPECT_EQ (rig.processor.gpuHandoffStats.attachCount.load(), 0);
}

TEST (AnalyserGpuWindow, BusyFrameBoundaryBoundsEveryWait)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    auto& stats = rig.processor.gpuHandoffStats;
    rig.feedAndShow();
    ASSERT_TRUE (rig.attached());
    // Some layered frames first, so there is a last picture to hand over.
    ASSERT_TRUE (pumpMessagesUntil ([&] { rig.feedAudio (1); return rig.scripted->hostView()->paintedFrames() >= 2; }, generousMs));

    FrameLockHolder holder (a);
    rig.virtualPause = true;

    // Detach: gives up after 250 ms and keeps the last frame.
    double t0 = rig.offsetMs.load();
    a.overlayOpen = true;
    a.updateGpuAttachment();
    const double detachWait = rig.offsetMs.load() - t0;
    EXPECT_GE (detachWait, 250.0);
    EXPECT_LE (detachWait, 251.0);
    const auto kept = lineWith ("GPU hand-off: frame boundary busy ");
    EXPECT_TRUE (kept.endsWith (" ms -> kept last frame")) << kept;
    const double logged = kept.fromFirstOccurrenceOf ("busy ", false, false).upToFirstOccurrenceOf (" ms", false, false).getDoubleValue();
    EXPECT_GE (logged, 250.0);
    EXPECT_LT (logged, 400.0);
    EXPECT_EQ (stats.lastLockWaitMs.load(), stats.worstLockWaitMs.load());
    EXPECT_GE (stats.lastLockWaitMs.load(), 250.0);
    EXPECT_EQ (stats.lastGpuWaitMs.load(), 0.0) << "no read-back without the lock";
    EXPECT_EQ (rig.processor.GpuHandoffGaveUpCount.load(), 1);
    EXPECT_EQ (stats.busyCount.load(), 1);
    EXPECT_EQ (countLines ("analyser GPU layer detached (overlay open)"), 1);
    EXPECT_EQ (countLines ("GPU hand-off slow #1: "), 1) << "over 100 ms";

    // Attach: each of its two waits gives up after 150 ms.
    t0 = rig.offsetMs.load();
    a.overlayOpen = false;
    a.updateGpuAttachment();
    const double attachWait = rig.offsetMs.load() - t0;
    EXPECT_GE (attachWait, 300.0);
    EXPECT_LE (attachWait, 302.0);
    EXPECT_EQ (countLines ("GPU attach: frame boundary busy -> first frame from worker"), 1);
    EXPECT_EQ (countLines ("GPU attach: frame boundary busy -> backing kept"), 1);
    EXPECT_TRUE (rig.attached());
    EXPECT_EQ (stats.busyCount.load(), 3);
    EXPECT_EQ (rig.processor.GpuHandoffGaveUpCount.load(), 1) << "the attach's waits are not hand-offs";

    // A window change: the layer still comes off and goes onto the new window, one give-up.
    const int releases = rig.scripted->releases.load();
    rig.second.setBounds (200, 120, 900, 320);
    rig.second.addToDesktop (0);
    rig.second.setVisible (true);
    rig.second.addAndMakeVisible (a);
    EXPECT_EQ (countLines ("GPU peer change: frame boundary busy -> continued"), 1);
    EXPECT_EQ (rig.processor.GpuHandoffGaveUpCount.load(), 2);
    EXPECT_GT (rig.scripted->releases.load(), releases);
    EXPECT_TRUE (rig.attached());
    ASSERT_NE (rig.scripted->hostView(), nullptr);
    EXPECT_EQ (rig.scripted->hostView()->getParentComponent(), &rig.second);
    EXPECT_EQ (stats.attachCount.load(), 3);

    // CPU while the worker is stuck: the detach and the hand-back each give up and go on.
    a.setEngineChoice (2);
    EXPECT_EQ (countLines ("analysis hand-back: frame boundary busy -> continued"), 1);
    EXPECT_EQ (rig.processor.GpuHandoffGaveUpCount.load(), 4);
    EXPECT_TRUE (rig.messageThreadMode());

    // The message thread owns the frames now, but never ticks or draws while the worker is inside one.
    const int ticks = a.vblankTickCount;
    a.onVBlank();
    EXPECT_EQ (a.vblankTickCount, ticks) << "skipped while the frame lock is busy";
    const auto busy = a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (countPixelsNot (busy, themedColour (juce::Colour (0xff000000)), { 60, 60, 700, 200 }), 0);

    holder.release.signal();
    rig.virtualPause = false;
    holder.thread.join();
    holder.thread = std::thread ([] {});
    // The worker, let go, leaves its frame at once; then ticks and paints go on.
    EXPECT_TRUE (pumpMessagesUntil ([&] { a.onVBlank(); return a.vblankTickCount > ticks; }, generousMs));
    EXPECT_TRUE (pumpMessagesUntil ([&]
    {
        const auto free = a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
        return countPixelsNot (free, themedColour (juce::Colour (0xff000000)), { 60, 60, 700, 200 }) > 1000;
    }, generousMs));
}

TEST (AnalyserGpuWindow, AutoGovernorFallsBackAfterItsHoldOff)
{
    GpuRig rig (RigStart::deviceOn);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    a.covered = true; // the worker makes no frames: the governor sees the injected times only
    rig.show();
    ASSERT_TRUE (rig.attached());

    struct Case
    {
        const char* name;
        bool native;
        int limit;
        double slowMs;
    };
    for (const Case c : { Case { "native possible: 240 frames over 30 ms", true, 240, 30.5 },
                          Case { "HYBRID: 90 frames over 25 ms", false, 90, 25.5 } })
    {
        SCOPED_TRACE (c.name);
        a.nativeAllowed = c.native;
        ASSERT_TRUE (rig.attached());
        EXPECT_EQ (a.governorHoldOff.load(), 10) << "set by the attach";
        const double t = a.clockMs(); // the first retry is due 15 s later
        for (int i = 0; i < 10; ++i)
            a.runAutoGovernor (100.0, t);
        EXPECT_EQ (a.slowFrameCount.load(), 0) << "the hold-off frames count nothing";
        for (int i = 1; i < c.limit; ++i)
            a.runAutoGovernor (c.slowMs, t);
        EXPECT_FALSE (a.autoFellBack.load());
        a.runAutoGovernor (c.slowMs, t);
        EXPECT_TRUE (a.autoFellBack.load());

        // The posted decision hands the frames back to the message thread.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.messageThreadMode(); }, generousMs));
        EXPECT_EQ (a.engineChoice.load(), 0);

        // A new choice of AUTO attaches again.
        a.setEngineChoice (2);
        a.setEngineChoice (0);
    }
    EXPECT_EQ (countLines ("analyser AUTO -> CPU (compose "), 2);
}

//==================================================================================================
// Threads: run under ThreadSanitizer with a virtual display of their own.

TEST (AnalyserGpuWindowThreads, AttachDetachAndPeerChangesWithAudioRunning)
{
    GpuRig rig (RigStart::deviceOnKeepingTheLog, true);
    if (! rig.display)
        GTEST_SKIP() << "no display";
    auto& a = *rig.analyser;
    a.clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    a.frameBoundaryPause = [] { juce::Thread::sleep (1); };
    // Small windows: what is raced here is attaching, detaching and moving the layer, not the pixels, and
    // every pixel the software renderer touches is a checked access under ThreadSanitizer.
    rig.window.setBounds (60, 60, 450, 160);
    a.setBounds (0, 0, 450, 160);
    rig.second.setBounds (200, 120, 450, 160);
    rig.second.addToDesktop (0);
    rig.second.setVisible (true);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::int64 t = 0;
        while (! stop.load())
        {
            for (int j = 0; j < 512; ++j, ++t)
            {
                const float v = 0.3f * (float) std::sin (twoPi * 440.0 * (double) t / 48000.0);
                buffer.setSample (0, j, v);
                buffer.setSample (1, j, 0.5f * v);
            }
            rig.processor.processBlock (buffer, midi);
        }
    });
    rig.show();

    const unsigned seed = 20261217u;
    std::printf ("GPU attach cycles seed %u\n", seed);
    std::mt19937 random (seed);
    for (int cycle = 0; cycle < 24; ++cycle)
    {
        switch (random() % 6)
        {
            case 0: a.overlayOpen = ! a.overlayOpen.load(); a.updateGpuAttachment(); break;
            case 1: a.setEngineChoice ((int) (random() % 4)); break;
            case 2: (a.getParentComponent() == &rig.window ? rig.second : rig.window).addAndMakeVisible (a); break;
            case 3: a.setVisible (! a.isVisible()); break;
            case 4: a.setTraceMode ((int) (random() % 5)); break;
            default: a.setBounds (0, 0, 350 + (int) (random() % 100), 150); break;
        }
        // A few frames of the new state, painted and ticked on this thread.
        const auto until = juce::Time::getMillisecondCounterHiRes() + 60.0;
        pumpMessagesUntil ([&]
        {
            a.onVBlank();
            a.repaint();
            return juce::Time::getMillisecondCounterHiRes() > until;
        }, generousMs);
    }
    a.setVisible (true);
    a.overlayOpen = false;
    a.setEngineChoice (0);
    EXPECT_TRUE (rig.attached());
    stop.store (true);
    audio.join();
    EXPECT_GT (rig.processor.gpuHandoffStats.attachCount.load(), 0);
}

// The worker draws with the size the layout published while the message thread resizes the component.
TEST (AnalyserWorkerLayoutThreads, ResizedWhileTheWorkerComposes)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    proctest::prepare (processor, 48000.0, 512);
    FFTMeterComponent a (processor, processor.apvts);
    a.pointerOverForTesting = [] { return true; }; // every frame is wanted
    a.hoverForWorker = true;
    a.setSize (600, 240);
    a.setWorkerModeForTesting (true);

    const unsigned seed = 20261218u;
    std::printf ("resize seed %u\n", seed);
    std::mt19937 random (seed);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 120000.0; // bounds a hang only
    const juce::ImagePixelData* last = nullptr;
    int frames = 0;
    while (frames < 20 && juce::Time::getMillisecondCounterHiRes() < until)
    {
        a.setSize (400 + (int) (random() % 400), 160 + (int) (random() % 160));
        a.onVBlank();
        const juce::SpinLock::ScopedLockType sl (a.backingLock);
        if (a.backingImage.isValid() && a.backingImage.getPixelData() != last)
        {
            last = a.backingImage.getPixelData();
            ++frames;
        }
    }
    a.setWorkerModeForTesting (false);
    EXPECT_EQ (frames, 20);
    EXPECT_EQ (a.plotBounds(), FFTMeterComponent::plotForSize (a.getWidth(), a.getHeight())) << "the plot of the last layout";
}
