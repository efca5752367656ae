#include "ui/foundation/ThreadedGauge.h"

#include "TestSupport.h"
#include "processor/DebugLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

using namespace kestal;

namespace
{
// A gauge that records when it was rendered, in the service's clock.
struct FakeGauge : public ThreadedGauge
{
    explicit FakeGauge (const double* clockSource) : now (clockSource)
    {
        owner = &view;
        view.setSize (40, 20);
        setLayout (40, 20, 40, 20, 1.0f);
    }
    ~FakeGauge() override { cancelPendingUpdate(); }

    bool updateGauge() override
    {
        ++updates;
        return alwaysDirty;
    }
    void renderGauge (juce::Graphics& g, juce::Rectangle<int> bounds) override
    {
        if (recordTimes)
            renderTimes.push_back (*now);
        g.setColour (juce::Colours::orange);
        g.fillRect (bounds);
    }

    const double* now;
    bool recordTimes = true;
    juce::Component view;
    bool alwaysDirty = true;
    int updates = 0;
    std::vector<double> renderTimes;
};

// A presenter that answers with scripted statuses (then 0).
struct ScriptedRenderer : public MetalRenderer
{
    explicit ScriptedRenderer (std::vector<int> s) : script (std::move (s)) {}
    int presentImage (const juce::Image&) override
    {
        ++calls;
        return next < script.size() ? script[next++] : 0;
    }
    std::vector<int> script;
    size_t next = 0;
    int calls = 0;
};

// Runs the worker on a fake clock: every wait advances the clock instead of sleeping, until the
// given number of passes has run.
struct FakeTimeService
{
    explicit FakeTimeService (int passesWanted) : wanted (passesWanted)
    {
        service.clock = [this] { return fakeNow; };
        service.waitFor = [this] (int ms) {
            if (passes < wanted)
            {
                fakeNow += ms;
                if (++passes == wanted)
                    done.signal();
            }
            else
            {
                service.wait (ms); // real wait until stopped
            }
        };
    }
    double fakeNow = 5000.0;
    int passes = 0;
    const int wanted;
    juce::WaitableEvent done;
    GaugeService service;
};
} // namespace

TEST (GaugeService, DeadlineLoopPacesAt60Hz)
{
    FakeTimeService f (120);
    FakeGauge gauge (&f.fakeNow);
    f.service.gauges.push_back (&gauge);
    EXPECT_EQ (f.service.getThreadName(), "KESTAL gauges");
    f.service.switchOn();
    ASSERT_TRUE (f.done.wait (5000));
    f.service.stop();
    EXPECT_TRUE (DebugLogRing::instance().readAll().contains ("gauge worker thread id "));

    // The passes on the fake clock (after them the clock stands still until the stop).
    ASSERT_GE (gauge.renderTimes.size(), 120u);
    const double t0 = gauge.renderTimes.front();
    for (size_t i = 0; i < 120; ++i)
        EXPECT_NEAR (gauge.renderTimes[i] - t0, (double) i * GaugeService::framePeriodMs, 1.0) << i;
    EXPECT_FALSE (gauge.active.load());
}

TEST (GaugeService, IdleGaugeIsReRenderedEvery250ms)
{
    FakeTimeService f (200);
    FakeGauge gauge (&f.fakeNow);
    gauge.alwaysDirty = false;
    f.service.gauges.push_back (&gauge);
    f.service.switchOn();
    ASSERT_TRUE (f.done.wait (5000));
    f.service.stop();

    ASSERT_GE (gauge.renderTimes.size(), 5u);
    EXPECT_GT (gauge.updates, 150);
    for (size_t i = 1; i < gauge.renderTimes.size(); ++i)
    {
        const double gap = gauge.renderTimes[i] - gauge.renderTimes[i - 1];
        EXPECT_GE (gap, 250.0) << i;
        EXPECT_LT (gap, 250.0 + GaugeService::framePeriodMs + 1.0) << i;
    }
}

// The periodic picture of a gauge at rest is drawn but not handed over when it shows nothing new:
// the message thread gets no repaint. A change is handed over at once.
TEST (GaugeService, IdlePictureEqualToTheShownOneIsNotHandedOver)
{
    double now = 1000.0;
    FakeGauge gauge (&now);
    gauge.active = true;
    GaugeService service;
    service.gauges.push_back (&gauge);
    service.enabled = true; // driven pass by pass on this thread
    const auto shown = [&gauge] {
        const juce::SpinLock::ScopedLockType sl (gauge.handOffLock);
        return gauge.shownImage;
    };
    const auto pass = [&] {
        service.renderPass (now);
        service.presentPass (now);
        now += 16.0;
    };

    pass();
    const auto first = shown();
    ASSERT_TRUE (first.isValid());
    gauge.alwaysDirty = false;
    for (int i = 0; i < 125; ++i) // two seconds
        pass();
    EXPECT_GE (gauge.renderTimes.size(), 8u) << "still drawn every 250 ms";
    EXPECT_TRUE (shown() == first) << "but the same picture is not handed over";

    gauge.alwaysDirty = true;
    pass();
    EXPECT_FALSE (shown() == first) << "a change is";
    service.enabled = false;
}

// At rest the loop sleeps: once the pre-pass has reported its inputs settled and no gauge has needed
// a picture for two seconds, the next pass is the idle re-render. Whatever breaks the quiet (a change,
// a new generation, inputs moving) ends the rest on that pass.
TEST (GaugeService, RestsOnlyAfterTwoQuietSecondsAndEndsAtTheFirstChange)
{
    double now = 1000.0;
    FakeGauge gauge (&now);
    gauge.active = true;
    gauge.alwaysDirty = false;
    GaugeService service;
    service.gauges.push_back (&gauge);
    service.enabled = true; // driven pass by pass on this thread
    bool settled = true;
    service.inputsSettled = [&settled] { return settled; };
    const auto pass = [&] {
        service.renderPass (now);
        service.presentPass (now);
        const bool rest = service.updateRest (now);
        now += GaugeService::framePeriodMs;
        return rest;
    };
    // Passes until the loop rests (at most ten seconds' worth).
    const auto passesToRest = [&] {
        for (int i = 1; i <= 600; ++i)
            if (pass())
                return i;
        return -1;
    };

    struct Break
    {
        const char* name;
        std::function<void()> apply;
    };
    const Break breaks[] = {
        { "first start", [] {} },
        { "gauge reports a change", [&] { gauge.alwaysDirty = true; pass(); gauge.alwaysDirty = false; } },
        { "new generation", [&] { ++gauge.generation; } },
        { "inputs moving", [&] { settled = false; pass(); settled = true; } },
        { "new size", [&] { gauge.setLayout (40, 20, 80, 40, 2.0f); } },
    };
    for (const auto& b : breaks)
    {
        SCOPED_TRACE (b.name);
        b.apply();
        EXPECT_FALSE (pass()) << "the change is drawn on the frame clock";
        const int passes = passesToRest();
        // Two seconds of 60 Hz passes after the last one that drew a change.
        EXPECT_GE (passes, 119);
        EXPECT_LE (passes, 123);
        EXPECT_TRUE (service.resting.load());
    }

    // Unsettled inputs keep the frame clock running however quiet the gauges are.
    settled = false;
    EXPECT_EQ (passesToRest(), -1);
    EXPECT_FALSE (service.resting.load());

    // Without a settled-inputs hook the service never rests.
    service.inputsSettled = nullptr;
    EXPECT_EQ (passesToRest(), -1);
    service.enabled = false;
}

// While resting, the next pass comes when every gauge's idle re-render is due, so one pass draws
// them all; wake() ends the wait only while the loop rests.
TEST (GaugeService, RestWaitsForTheIdleRenderOfEveryGaugeAndWakeEndsIt)
{
    double now = 1000.0;
    FakeGauge a (&now), b (&now);
    GaugeService service;
    service.gauges = { &a, &b };
    service.enabled = true;
    a.alwaysDirty = b.alwaysDirty = false;
    service.renderPass (now); // both drawn (first picture)
    now += 100.0;
    b.alwaysDirty = true;
    service.renderPass (now); // b drawn 100 ms later
    b.alwaysDirty = false;
    EXPECT_DOUBLE_EQ (service.restWakeMs (now), 1100.0 + GaugeService::idleRenderMs);

    // At that time both are drawn in one pass.
    const auto drawnA = a.renderTimes.size(), drawnB = b.renderTimes.size();
    service.renderPass (1350.0);
    EXPECT_EQ (a.renderTimes.size(), drawnA + 1);
    EXPECT_EQ (b.renderTimes.size(), drawnB + 1);
    // A gauge that is never drawn (no layout) does not hold the wake-up back.
    FakeGauge hidden (&now);
    hidden.setLayout (0, 0, 0, 0, 1.0f);
    service.gauges.push_back (&hidden);
    EXPECT_DOUBLE_EQ (service.restWakeMs (1350.0), 1350.0 + GaugeService::idleRenderMs);
    service.gauges.pop_back();

    service.resting = false;
    service.wake();
    EXPECT_FALSE (service.wait (0)) << "no wake-up while the frame clock runs";
    service.resting = true;
    service.wake();
    EXPECT_TRUE (service.wait (0));
    service.enabled = false;
}

// The loop on a fake clock: at rest about four passes a second instead of sixty, the idle pictures
// still drawn every 250 ms.
TEST (GaugeService, LoopAtRestRunsFourPassesASecond)
{
    FakeTimeService f (400);
    FakeGauge gauge (&f.fakeNow);
    gauge.alwaysDirty = false;
    f.service.gauges.push_back (&gauge);
    f.service.inputsSettled = [] { return true; };
    f.service.switchOn();
    ASSERT_TRUE (f.done.wait (5000));
    f.service.stop();

    // About 120 passes to rest (2 s), then 280 passes of 250 ms: about 72 s of clock.
    EXPECT_GT (f.fakeNow - 5000.0, 60000.0);
    ASSERT_GE (gauge.renderTimes.size(), 200u);
    for (size_t i = 1; i < gauge.renderTimes.size(); ++i)
    {
        const double gap = gauge.renderTimes[i] - gauge.renderTimes[i - 1];
        EXPECT_GE (gap, 250.0) << i;
        EXPECT_LT (gap, 250.0 + GaugeService::framePeriodMs + 1.0) << i;
    }
}

// The real loop: once resting it sleeps in one long wait, which wake() from another thread ends at once.
// The frame waits run on a fake clock (a wait advances it); a longer wait really waits, stretched to
// 20 s, so only the wake-up can end it in time.
TEST (GaugeServiceThreads, WakeFromAnotherThreadEndsTheRestAtOnce)
{
    std::atomic<double> now { 1000.0 };
    FakeGauge gauge (nullptr);
    gauge.recordTimes = false;
    gauge.alwaysDirty = false;
    GaugeService service;
    service.gauges.push_back (&gauge);
    service.inputsSettled = [] { return true; };
    service.clock = [&now] { return now.load(); };
    std::atomic<int> longWaits { 0 }, longWaitsWoken { 0 };
    juce::WaitableEvent waiting;
    service.waitFor = [&] (int ms) {
        if (ms <= (int) GaugeService::framePeriodMs + 1)
        {
            now = now.load() + ms;
            service.wait (0);
            return;
        }
        ++longWaits;
        waiting.signal();
        if (service.wait (20000))
            ++longWaitsWoken;
    };
    service.switchOn();

    ASSERT_TRUE (waiting.wait (10000)) << "the loop came to rest";
    EXPECT_TRUE (service.resting.load());
    const int passesBefore = service.passCount.load();
    service.wake();
    ASSERT_TRUE (waiting.wait (10000)) << "and, woken, ran a pass and came to rest again";
    EXPECT_GT (service.passCount.load(), passesBefore);
    EXPECT_EQ (longWaitsWoken.load(), 1);
    EXPECT_EQ (longWaits.load(), 2);
    service.stop();
}

TEST (GaugeService, PresentFailuresFallBackToTheCpuForGood)
{
    struct Case
    {
        std::vector<int> script;
        bool failedAfter;
        int presentCalls;
    };
    const Case cases[] {
        { { 2, 2, 2, 2 }, true, 4 },             // four errors in a row
        { { 2, 2, 2, 1, 1, 2 }, true, 6 },       // busy in between does not count, nor reset
        { { 2, 2, 2, 0, 2, 2, 2, 0 }, false, 8 }, // a success resets the count
        { { 1, 1, 1, 1, 1, 1, 1, 1 }, false, 8 }, // busy is never an error
    };
    for (const auto& c : cases)
    {
        double now = 1000.0;
        FakeGauge gauge (&now);
        auto renderer = std::make_unique<ScriptedRenderer> (c.script);
        auto* scripted = renderer.get();
        gauge.presenter = std::move (renderer);
        gauge.gpuActive = true;
        gauge.active = true;

        GaugeService service;
        service.gauges.push_back (&gauge);
        service.enabled = true; // driven pass by pass on this thread
        for (int pass = 0; pass < 12; ++pass, now += 16.0)
        {
            service.renderPass (now);
            service.presentPass (now);
        }
        service.enabled = false;
        EXPECT_EQ (gauge.gpuFailed.load(), c.failedAfter);
        EXPECT_EQ (scripted->calls, c.failedAfter ? c.presentCalls : 12);
        // Whatever happened, the message thread has a picture to paint.
        juce::Image shown;
        {
            const juce::SpinLock::ScopedLockType sl (gauge.handOffLock);
            shown = gauge.shownImage;
        }
        EXPECT_TRUE (shown.isValid());
        gauge.presenter.reset();
        gauge.gpuActive = false;
    }
}

// Every picture the service renders counts as drawn; only those the GPU presenter took (status 0)
// count as presented: busy and error answers do not.
TEST (GaugeService, FramesDrawnAndPresentedCounts)
{
    double now = 1000.0;
    FakeGauge gauge (&now);
    auto renderer = std::make_unique<ScriptedRenderer> (std::vector<int> { 0, 1, 0, 2, 0, 0 });
    auto* scripted = renderer.get();
    gauge.presenter = std::move (renderer);
    gauge.gpuActive = true;
    gauge.active = true;

    GaugeService service;
    service.gauges.push_back (&gauge);
    service.enabled = true; // driven pass by pass on this thread
    for (int pass = 0; pass < 8; ++pass, now += 16.0)
    {
        service.renderPass (now);
        service.presentPass (now);
    }
    service.enabled = false;

    EXPECT_EQ (gauge.framesDrawn.load(), (int) gauge.renderTimes.size());
    EXPECT_EQ (gauge.framesDrawn.load(), 8);
    EXPECT_EQ (scripted->calls, 8);
    EXPECT_EQ (gauge.framesPresented.load(), 6) << "two of the eight answers were busy and error";

    // Back on the CPU path: drawn moves on, presented stays.
    gauge.gpuActive = false;
    service.enabled = true;
    for (int pass = 0; pass < 3; ++pass, now += 16.0)
    {
        service.renderPass (now);
        service.presentPass (now);
    }
    service.enabled = false;
    EXPECT_EQ (gauge.framesDrawn.load(), 11);
    EXPECT_EQ (gauge.framesPresented.load(), 6);
    gauge.presenter.reset();
}

TEST (GaugeService, CachedPictureAndSwitchingOff)
{
    double now = 0.0;
    FakeGauge gauge (&now);
    juce::Image target (juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g (target);
        EXPECT_FALSE (gauge.paintCachedImage (g)); // inactive: owner paints itself
    }
    gauge.active = true;
    {
        juce::Graphics g (target);
        EXPECT_TRUE (gauge.paintCachedImage (g)); // nothing handed over yet: opaque black
    }
    EXPECT_EQ (target.getPixelAt (20, 10).getARGB(), 0xFF000000u);

    // A 2x picture covers the logical bounds.
    juce::Image picture (juce::Image::ARGB, 80, 40, true);
    picture.clear (picture.getBounds(), juce::Colours::red);
    {
        const juce::SpinLock::ScopedLockType sl (gauge.handOffLock);
        gauge.shownImage = picture;
        gauge.shownImageScale = 2.0f;
    }
    juce::Image big (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (big);
        gauge.paintCachedImage (g);
    }
    EXPECT_EQ (big.getPixelAt (38, 18).getARGB(), 0xFFFF0000u);
    EXPECT_EQ (big.getPixelAt (45, 25).getARGB(), 0x00000000u);

    // A degenerate layout is not drawn.
    GaugeService service;
    service.gauges.push_back (&gauge);
    service.enabled = true;
    gauge.setLayout (40, 20, 1, 20, 1.0f);
    const auto before = gauge.renderTimes.size();
    service.renderPass (10.0);
    EXPECT_EQ (gauge.renderTimes.size(), before);
    service.enabled = false;

    // Stop twice is harmless and leaves the gauges to the message thread.
    service.switchOn();
    EXPECT_TRUE (gauge.active.load());
    service.stop();
    service.stop();
    EXPECT_FALSE (gauge.active.load());
    EXPECT_FALSE (service.isThreadRunning());
    service.switchOn(); // a stopped service stays stopped
    EXPECT_FALSE (service.isThreadRunning());
}

TEST (PanelBarGauge, HooksAndClickThrough)
{
    PanelBarGauge bar;
    EXPECT_EQ (bar.owner, &bar);
    EXPECT_FALSE (bar.updateGauge());
    int captures = 0;
    bar.onUpdate = [] { return true; };
    bar.onCapture = [&captures] { ++captures; };
    bool rendered = false;
    bar.onRender = [&rendered] (juce::Graphics&, juce::Rectangle<int>) { rendered = true; };
    EXPECT_TRUE (bar.updateGauge());
    bar.captureGaugeState();
    EXPECT_EQ (captures, 1);
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);
    bar.renderGauge (g, { 0, 0, 10, 10 });
    EXPECT_TRUE (rendered);
    bool allowsClicks = true, allowsChildClicks = true;
    bar.getInterceptsMouseClicks (allowsClicks, allowsChildClicks);
    EXPECT_FALSE (allowsClicks);
    EXPECT_FALSE (allowsChildClicks);
}
