#include "ui/foundation/ThreadedGauge.h"

#include "TestSupport.h"
#include "processor/DebugLog.h"

#include <gtest/gtest.h>

#include <cmath>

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
        renderTimes.push_back (*now);
        g.setColour (juce::Colours::orange);
        g.fillRect (bounds);
    }

    const double* now;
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
