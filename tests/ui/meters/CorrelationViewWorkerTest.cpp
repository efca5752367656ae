#include "ui/meters/CorrelationViewTestSupport.h"

#include "processor/DebugLog.h"
#include "support/EditorFixture.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace kestal::test::imageview;

namespace
{
using kestal::test::haveDisplay;
using kestal::test::logLinesWith;

double msSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

// A renderer whose attach and present results follow scripts (success after their end).
struct ScriptedRenderer : public MetalRenderer
{
    bool attach (juce::Component& c) override
    {
        ++attachCalls;
        const bool ok = attachNext < attachScript.size() ? attachScript[attachNext++] : true;
        if (! ok)
        {
            setLastError ("no layer");
            return false;
        }
        return MetalRenderer::attach (c);
    }
    int presentImage (const juce::Image& image) override
    {
        ++presentCalls;
        lastPresented = image.createCopy();
        const int r = presentNext < presentScript.size() ? presentScript[presentNext++] : 0;
        if (r == 2)
            setLastError ("drawable timed out");
        return r;
    }
    std::vector<bool> attachScript;
    size_t attachNext = 0;
    std::vector<int> presentScript;
    size_t presentNext = 0;
    int attachCalls = 0, presentCalls = 0;
    juce::Image lastPresented;
};

juce::Image shownHandoff (CorrelationView& v)
{
    const juce::SpinLock::ScopedLockType sl (v.handoffLock);
    return v.handoffImage;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    const juce::Image::BitmapData da (const_cast<juce::Image&> (a), juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (const_cast<juce::Image&> (b), juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

// Share of pixels that are not near-black: a drawn picture has frames, chips and text.
double litShare (const juce::Image& image)
{
    int lit = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.15f)
                ++lit;
    return (double) lit / (double) ((image.getWidth() / 2) * (image.getHeight() / 2));
}

juce::Image paintOf (CorrelationView& v)
{
    juce::Image image (juce::Image::ARGB, v.getWidth(), v.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    v.paint (g);
    return image;
}

void writePng (const juce::Image& image, const char* name)
{
    const auto file = juce::File (KESTAL_TEST_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
    std::printf ("wrote %s\n", file.getFullPathName().toRawUTF8());
}

// Live signals for the picture: a wide pad and a centred tone, different before and after WIDE.
void publishLiveSignals (TestView& t, int frame)
{
    std::vector<float> l (8192), r (8192), lo (8192), ro (8192);
    const double rate = 48000.0;
    for (int i = 0; i < 8192; ++i)
    {
        const double n = (double) (i + frame * 2048);
        const double c = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * n / rate);
        const double a = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * n / rate);
        const double b = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * n / rate + 1.9);
        const double hi = 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * n / rate);
        lo[(size_t) i] = (float) (c + 0.6 * a + hi);
        ro[(size_t) i] = (float) (c + 0.6 * b);
        l[(size_t) i] = (float) (c + a + hi);
        r[(size_t) i] = (float) (c + b - 0.5 * hi);
    }
    TestView::publish (t.processor.snapshotBeforeWide, lo, ro);
    TestView::publish (t.processor.snapshotAfterWide, l, r);
}

// A view whose worker runs on a fake clock, one pass at a time: each wait between passes advances
// the clock by the wait (plus a scripted stall) and parks the thread until the test lets it go on.
struct SteppedWorker
{
    explicit SteppedWorker (CorrelationView& view) : v (view)
    {
        v.clockMs = [this] { return now.load(); };
        v.workerWait = [this] (int ms) {
            waits.push_back (ms);
            passesAtWait.push_back (v.workerPasses.load());
            now.store (now.load() + ms + stallNext.exchange (0.0));
            parked.signal();
            while (! go.wait (5))
                if (v.worker->threadShouldExit())
                    return;
        };
    }

    // The thread parks on this object's events: it ends before they go.
    ~SteppedWorker()
    {
        if (viewAlive && v.worker != nullptr)
            v.worker->stopAndWait();
    }
    bool viewAlive = true; // cleared by a test that destroys the view first

    // Lets the parked worker run until its next wait.
    void step()
    {
        go.signal();
        ASSERT_TRUE (parked.wait (20000)) << "the worker did not come back";
    }
    void waitForFirstPark() { ASSERT_TRUE (parked.wait (20000)) << "the worker did not start"; }

    CorrelationView& v;
    std::atomic<double> now { 10000.0 };
    std::atomic<double> stallNext { 0.0 };
    std::vector<int> waits, passesAtWait; // written by the parked worker only
    juce::WaitableEvent parked, go;
};

// A view on the desktop with a fixed display table.
struct WindowView
{
    WindowView()
    {
        kestal::test::installQuietXErrorHandler();
        t.view.displaySource = [] { return std::vector<CorrelationView::DisplayArea> { { { 0, 0, 4000, 3000 }, 1.0 } }; };
        t.view.setTopLeftPosition (40, 40);
    }
    void show()
    {
        t.view.addToDesktop (0);
        t.view.setVisible (true);
    }
    TestView t;
};
} // namespace

//==================================================================================================
// Render scale.

TEST (CorrelationViewScale, ScreenRatioTimesTheDisplayHoldingMostOfTheView)
{
    using D = CorrelationView::DisplayArea;
    struct Case
    {
        const char* what;
        juce::Rectangle<int> screen;
        int width;
        std::vector<D> displays;
        float expected;
    };
    const std::vector<D> twoSideBySide { { { 0, 0, 1000, 800 }, 1.0 }, { { 1000, 0, 1000, 800 }, 2.0 } };
    const Case cases[] = {
        { "one display at 1", { 10, 10, 600, 200 }, 600, { { { 0, 0, 1920, 1080 }, 1.0 } }, 1.0f },
        { "one display at 2", { 10, 10, 600, 200 }, 600, { { { 0, 0, 1920, 1080 }, 2.0 } }, 2.0f },
        { "mostly on the left", { 600, 0, 600, 200 }, 600, twoSideBySide, 1.0f },
        { "mostly on the right", { 800, 0, 600, 200 }, 600, twoSideBySide, 2.0f },
        { "equal halves: the later display", { 700, 0, 600, 200 }, 600, twoSideBySide, 2.0f },
        { "equal halves, order swapped", { 700, 0, 600, 200 }, 600, { twoSideBySide[1], twoSideBySide[0] }, 1.0f },
        { "zoomed on screen 1.5 x 2", { 0, 0, 900, 300 }, 600, { { { 0, 0, 1920, 1080 }, 2.0 } }, 3.0f },
        { "above 4 is 4", { 0, 0, 1200, 300 }, 600, { { { 0, 0, 1920, 1080 }, 3.0 } }, 4.0f },
        { "below 0.5 is 0.5", { 0, 0, 100, 300 }, 600, { { { 0, 0, 1920, 1080 }, 1.0 } }, 0.5f },
        { "width 0: ratio 1", { 0, 0, 0, 0 }, 0, { { { 0, 0, 1920, 1080 }, 2.0 } }, 2.0f },
        { "off every display: the later one", { 5000, 0, 600, 200 }, 600, twoSideBySide, 2.0f },
        { "no displays", { 0, 0, 600, 200 }, 600, {}, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (CorrelationView::computeRenderScale (c.screen, c.width, c.displays), c.expected) << c.what;
}

TEST (CorrelationViewScale, EvaluatedOnASizeChangeAtOnceElseEveryThirtiethCall)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    double displayScale = 1.0;
    v.displaySource = [&] { return std::vector<CorrelationView::DisplayArea> { { { -10000, -10000, 20000, 20000 }, displayScale } }; };

    // Nothing is rendered or handed off before the first evaluation.
    v.workerActive = true;
    v.needsRender = true;
    v.runWorkerPass();
    EXPECT_EQ (v.lastRenderScale, 0.0f);
    EXPECT_FALSE (v.renderTarget.isValid());
    EXPECT_FALSE (shownHandoff (v).isValid());
    v.workerActive = false;

    v.setSize (501, 200);
    v.updateRenderTarget(); // the size differs from the last checked one: at once
    EXPECT_EQ (v.renderWidthPx, 501);
    EXPECT_EQ (v.renderHeightPx, 200);
    EXPECT_FLOAT_EQ (v.renderScale, 1.0f);

    // The display's scale changes: picked up at the 30th call, not before.
    displayScale = 1.5;
    v.needsFullRender = false;
    for (int call = 1; call <= 30; ++call)
    {
        v.updateRenderTarget();
        if (call < 30)
        {
            ASSERT_EQ (v.renderWidthPx, 501) << call;
        }
    }
    EXPECT_EQ (v.renderWidthPx, 752); // round (501 x 1.5)
    EXPECT_EQ (v.renderHeightPx, 300);
    EXPECT_FLOAT_EQ (v.renderScale, 1.5f);
    EXPECT_TRUE (v.needsFullRender.load()) << "a new pixel size forces a full render";

    // A size change is seen at the next call, however recent the last evaluation.
    v.updateRenderTarget();
    v.setSize (3, 2);
    v.needsFullRender = false;
    v.updateRenderTarget();
    EXPECT_EQ (v.renderWidthPx, 8) << "never below 8";
    EXPECT_EQ (v.renderHeightPx, 8);
    EXPECT_TRUE (v.needsFullRender.load());

    // A new scale at the same pixel size forces nothing.
    displayScale = 2.0;
    v.needsFullRender = false;
    for (int call = 0; call < 30; ++call)
        v.updateRenderTarget();
    EXPECT_FLOAT_EQ (v.renderScale, 2.0f);
    EXPECT_EQ (v.renderWidthPx, 8);
    EXPECT_FALSE (v.needsFullRender.load());

    // Headless, the view has no peer: it paints on the message thread, with no worker.
    EXPECT_FALSE (v.workerActive.load());
    EXPECT_EQ (v.worker, nullptr);
}

//==================================================================================================
// Presentation and hand-off, one pass at a time on this thread.

namespace
{
struct PassRig
{
    PassRig()
    {
        v.clockMs = [this] { return now; };
        v.displaySource = [] { return std::vector<CorrelationView::DisplayArea> { { { -10000, -10000, 20000, 20000 }, 2.0 } }; };
        v.setSize (600, 240);
        v.updateRenderTarget();
        v.workerActive = true;
    }
    ~PassRig()
    {
        v.workerActive = false;
        const juce::ScopedLock pl (v.presenterLock);
        v.renderer.reset();
        v.gpuAttached = false;
    }
    ScriptedRenderer& useGpu (std::vector<int> script)
    {
        auto r = std::make_unique<ScriptedRenderer>();
        r->presentScript = std::move (script);
        auto& ref = *r;
        const juce::ScopedLock pl (v.presenterLock);
        v.renderer = std::move (r);
        v.gpuAttached = true;
        v.presentFailures = 0;
        return ref;
    }
    // One pass 16 ms after the last, with a render requested.
    void pass (bool request = true)
    {
        now += 16.0;
        if (request)
            v.needsRender = true;
        v.runWorkerPass();
    }
    TestView t;
    CorrelationView& v = t.view;
    double now = 5000.0;
};
} // namespace

TEST (CorrelationViewPresent, ErrorsBusyAndTheFourthErrorInARow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        const char* what;
        std::vector<int> script;
        bool attachedAfter;
        int gaveUpAtPass; // -1: never
    };
    const Case cases[] = {
        { "three errors then a success keep the GPU", { 2, 2, 2, 0, 2, 2, 2, 0 }, true, -1 },
        { "four errors in a row give up at the fourth", { 2, 2, 2, 2, 0, 0 }, false, 3 },
        { "a success in between starts the count again", { 2, 2, 0, 2, 2, 2, 0, 2, 2 }, true, -1 },
        { "busy never counts", { 1, 1, 1, 1, 1, 1, 1, 1 }, true, -1 },
        { "busy between errors is no success either", { 2, 1, 2, 1, 2, 1, 2, 0 }, false, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DebugLogRing::instance().clear();
        PassRig rig;
        auto& v = rig.v;
        auto& r = rig.useGpu (c.script);
        int gaveUpAt = -1;
        for (int p = 0; p < (int) c.script.size(); ++p)
        {
            v.cancelPendingUpdate();
            const auto before = shownHandoff (v);
            rig.pass();
            if (gaveUpAt < 0 && ! v.gpuAttached.load())
            {
                gaveUpAt = p;
                // That frame goes to paint, with a repaint.
                const auto handed = shownHandoff (v);
                EXPECT_TRUE (handed.isValid());
                EXPECT_FALSE (handed == before);
                EXPECT_TRUE (samePixels (handed, r.lastPresented));
                EXPECT_TRUE (v.isUpdatePending());
                EXPECT_TRUE (v.detachRequested.load());
            }
        }
        EXPECT_EQ (gaveUpAt, c.gaveUpAtPass);
        EXPECT_EQ (v.gpuAttached.load(), c.attachedAfter);
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU -> CPU").size(), c.attachedAfter ? 0 : 1);
        if (! c.attachedAfter)
        {
            EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU -> CPU")[0], "IMAGE VIEW GPU -> CPU (present failures)");
            EXPECT_EQ (r.presentCalls, c.gaveUpAtPass + 1) << "nothing presented after giving up";
            // The message thread takes the layer down.
            v.handleAsyncUpdate();
            EXPECT_FALSE (v.detachRequested.load());
        }
        const int successes = (int) std::count (c.script.begin(), c.script.begin() + (c.gaveUpAtPass < 0 ? (long) c.script.size() : c.gaveUpAtPass + 1), 0);
        EXPECT_EQ (v.presentedFrames.load(), successes);
    }
}

TEST (CorrelationViewPresent, CpuCopyEvery160msWhilePresentingWithoutARepaint)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PassRig rig;
    auto& v = rig.v;
    auto& r = rig.useGpu ({});
    rig.pass(); // the first presented frame: no hand-off happened for 5000 ms
    v.cancelPendingUpdate();

    std::vector<double> handoffTimes;
    auto last = shownHandoff (v);
    for (int p = 0; p < 100; ++p)
    {
        rig.pass();
        const auto shown = shownHandoff (v);
        if (! (shown == last))
        {
            handoffTimes.push_back (rig.now);
            EXPECT_TRUE (samePixels (shown, r.lastPresented));
            last = shown;
        }
        ASSERT_FALSE (v.isUpdatePending()) << "a refresh while presenting does not repaint";
    }
    EXPECT_EQ (r.presentCalls, 101);
    ASSERT_GE (handoffTimes.size(), 8u);
    for (size_t i = 1; i < handoffTimes.size(); ++i)
    {
        const double gap = handoffTimes[i] - handoffTimes[i - 1];
        EXPECT_GT (gap, 160.0) << i;
        EXPECT_LE (gap, 176.0) << i;
    }

    // A pass that nothing requested presents and hands off nothing. The maps hold nothing, so the
    // pull asks for renders only until the display has settled.
    for (int p = 0; p < 5; ++p)
        rig.pass (false);
    const int calls = r.presentCalls;
    const auto shown = shownHandoff (v);
    for (int p = 0; p < 20; ++p)
        rig.pass (false);
    EXPECT_EQ (r.presentCalls, calls);
    EXPECT_TRUE (shownHandoff (v) == shown);
}

TEST (CorrelationViewPresent, HandoffNeverRewritesAPictureThatPaintStillHolds)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PassRig rig; // no GPU: every render is handed to paint
    auto& v = rig.v;

    rig.pass();
    // paint took its copy of hand-off n and is still drawing it.
    const auto held = shownHandoff (v);
    ASSERT_TRUE (held.isValid());
    const auto heldPixels = held.createCopy();

    // Hand-offs n + 1 and n + 2 with other pictures.
    v.sectionOn[0] = false;
    v.needsFullRender = true;
    rig.pass();
    v.sectionOn[0] = true;
    v.sectionOn[1] = false;
    v.needsFullRender = true;
    rig.pass();
    const auto latest = shownHandoff (v);
    EXPECT_FALSE (samePixels (latest, heldPixels)) << "the pictures differ, so a rewrite would show";
    EXPECT_TRUE (samePixels (held, heldPixels)) << "the image paint holds was rewritten under it";
    EXPECT_FALSE (latest == held);

    // Once nothing else holds a slot's image, it is reused.
    const juce::Image::BitmapData slotBits (v.handoffImages[(size_t) v.handoffIndex], juce::Image::BitmapData::readOnly);
    const auto* slotPixels = slotBits.data;
    v.sectionOn[1] = true;
    v.needsFullRender = true;
    rig.pass();
    const auto reused = shownHandoff (v);
    const juce::Image::BitmapData reusedBits (const_cast<juce::Image&> (reused), juce::Image::BitmapData::readOnly);
    EXPECT_EQ (reusedBits.data, slotPixels);
}

//==================================================================================================
// Paint.

TEST (CorrelationViewPaint, ThreePathsAndProfilingLines)
{
    juce::ScopedJuceInitialiser_GUI gui;
    DebugLogRing::instance().clear();
    PassRig rig;
    auto& v = rig.v;
    publishLiveSignals (rig.t, 0);

    // Worker active, nothing handed off yet, no GPU: paint renders the picture itself.
    const auto direct = paintOf (v);
    EXPECT_GT (litShare (direct), 0.02);

    // A hand-off: paint blits it, scaled back to logical units (the render scale is 2).
    for (int k = 0; k < 3; ++k)
    {
        publishLiveSignals (rig.t, k + 1);
        rig.pass();
    }
    const auto handed = shownHandoff (v);
    ASSERT_EQ (handed.getWidth(), 1200);
    const auto blit = paintOf (v);
    writePng (blit, "corr_view_handoff_paint.png");
    writePng (handed, "corr_view_handoff_image.png");
    juce::Image reference (juce::Image::ARGB, 600, 240, true, juce::SoftwareImageType());
    {
        juce::Graphics g (reference);
        g.fillAll (themedColour (juce::Colour (0xff000000)));
        g.drawImageTransformed (handed, juce::AffineTransform::scale (0.5f));
    }
    EXPECT_TRUE (samePixels (blit, reference));
    EXPECT_GT (litShare (blit), 0.02);

    // The scripted GPU path receives the same picture.
    {
        auto& r = rig.useGpu ({});
        publishLiveSignals (rig.t, 9);
        rig.pass();
        ASSERT_TRUE (r.lastPresented.isValid());
        EXPECT_EQ (r.lastPresented.getWidth(), 1200);
        EXPECT_GT (litShare (r.lastPresented), 0.02);
        writePng (r.lastPresented, "corr_view_gpu_present.png");
        const juce::ScopedLock pl (v.presenterLock);
        v.renderer.reset();
        v.gpuAttached = false;
    }

    // GPU attached with nothing handed off: only the backdrop.
    {
        const juce::SpinLock::ScopedLockType sl (v.handoffLock);
        v.handoffImage = {};
    }
    v.gpuAttached = true;
    EXPECT_LT (litShare (paintOf (v)), 0.001);
    v.gpuAttached = false;

    // Worker off: the picture is drawn on the message thread.
    v.workerActive = false;
    EXPECT_GT (litShare (paintOf (v)), 0.02);

    const bool profiling = std::getenv ("KESTAL_IMGPROF") != nullptr;
    for (int k = 0; k < 4; ++k)
        paintOf (v);
    const auto lines = logLinesWith ("corr paint #");
    if (! profiling)
    {
        EXPECT_TRUE (lines.isEmpty());
        return;
    }
    ASSERT_EQ (lines.size(), 6) << lines.joinIntoString ("\n");
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (lines[k], "corr paint #" + juce::String (k + 1) + " clip=0 0 600 240 comp=0 0 600 240");
    juce::Image part (juce::Image::ARGB, 600, 240, true, juce::SoftwareImageType());
    {
        v.paintCount = 0;
        juce::Graphics g (part);
        g.reduceClipRegion (10, 20, 30, 40);
        v.paint (g);
    }
    EXPECT_EQ (logLinesWith ("corr paint #").size(), 7);
    EXPECT_EQ (logLinesWith ("corr paint #")[6], "corr paint #1 clip=10 20 30 40 comp=0 0 600 240");
}

//==================================================================================================
// The worker loop on a fake clock.

TEST (CorrelationViewWorkerLoop, SixtyPassesPerSecondAndNoBurstAfterAStall)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    SteppedWorker s (v);
    v.workerActive = true; // as a shown view with a peer would have it
    v.worker = std::make_unique<CorrelationView::CorrWorker> (v);
    v.worker->startThread();
    s.waitForFirstPark();

    // One simulated second: 60 passes, one per wait.
    const double start = s.now.load();
    while (s.now.load() < start + 1000.0)
        s.step();
    const size_t n = s.waits.size();
    std::printf ("%zu waits in a simulated second\n", n);
    EXPECT_GE (n, 60u);
    EXPECT_LE (n, 61u);
    for (size_t i = 1; i < n; ++i)
    {
        EXPECT_EQ (s.passesAtWait[i] - s.passesAtWait[i - 1], 1) << i;
        EXPECT_TRUE (s.waits[i] == 16 || s.waits[i] == 17) << s.waits[i];
    }

    // Stalls: up to 50 ms the schedule catches up at once; beyond, it starts again from now.
    struct Stall
    {
        double ms;
        int burst; // passes without a wait after the stall
    };
    for (const auto& stall : { Stall { 40.0, 3 }, Stall { 120.0, 1 }, Stall { 500.0, 1 } })
    {
        for (int k = 0; k < 5; ++k)
            s.step();
        s.stallNext = stall.ms;
        s.step(); // the stall happens in this wait
        const int passesBefore = s.passesAtWait.back();
        s.step();
        EXPECT_EQ (s.passesAtWait.back() - passesBefore, stall.burst) << stall.ms << " ms";
        const int passesThen = s.passesAtWait.back();
        for (int k = 0; k < 10; ++k)
            s.step();
        EXPECT_EQ (s.passesAtWait.back() - passesThen, 10) << stall.ms << " ms: paced again";
    }

    // Switched off: waits of 50 ms, no passes.
    v.workerActive = false;
    s.step();
    const int passes = v.workerPasses.load();
    for (int k = 0; k < 5; ++k)
        s.step();
    EXPECT_EQ (v.workerPasses.load(), passes);
    EXPECT_EQ (s.waits.back(), 50);

    const auto t0 = std::chrono::steady_clock::now();
    v.worker->stopAndWait();
    EXPECT_LT (msSince (t0), 2000.0);
    v.worker.reset();
}

TEST (CorrelationViewThreads, DestructionEndsTheWorkerWithin2000ms)
{
    juce::ScopedJuceInitialiser_GUI gui;
    for (const bool active : { true, false })
    {
        auto t = std::make_unique<TestView>();
        auto& v = t->view;
        v.displaySource = [] { return std::vector<CorrelationView::DisplayArea> { { { -10000, -10000, 20000, 20000 }, 1.0 } }; };
        v.updateRenderTarget();
        v.workerActive = active;
        v.worker = std::make_unique<CorrelationView::CorrWorker> (v);
        v.worker->startThread();
        EXPECT_EQ (v.worker->getThreadName(), "KESTAL image view");
        while (active && v.workerPasses.load() < 3)
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); // a bound on a hang is the test's timeout
        const auto t0 = std::chrono::steady_clock::now();
        t.reset();
        EXPECT_LT (msSince (t0), 2000.0) << active;
    }
}

//==================================================================================================
// In a window: the view has a peer, so it wants its worker.

TEST (CorrelationViewWindow, AttachLogsFallbackAfterFourErrorsAndAttachAgain)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    if (CorrelationView::workerSwitchedOff() || CorrelationView::gpuSwitchedOff())
        GTEST_SKIP() << "the environment switches the worker or the GPU off";
    MetalRenderer::setDeviceAvailable (true);
    DebugLogRing::instance().clear();
    {
        WindowView w;
        auto& v = w.t.view;
        SteppedWorker s (v);
        ScriptedRenderer* r = nullptr;
        int made = 0;
        v.rendererFactory = [&] {
            ++made;
            auto p = std::make_unique<ScriptedRenderer>();
            p->attachScript = { false, false, true, false, true };
            r = p.get();
            return p;
        };
        const auto attachedLine = juce::String ("IMAGE VIEW GPU attached (") + MetalRenderer::deviceName() + ")";
        EXPECT_EQ (attachedLine, "IMAGE VIEW GPU attached (KESTAL software renderer)");

        w.show();
        v.updateRenderTarget(); // the attach fails: the worker hands off
        s.waitForFirstPark();
        EXPECT_TRUE (v.workerActive.load());
        EXPECT_FALSE (v.gpuAttached.load());
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU"), juce::StringArray ("IMAGE VIEW GPU attach FAILED -> CPU paint"));
        EXPECT_TRUE (shownHandoff (v).isValid());

        v.updateRenderTarget(); // fails again: the same episode, no line
        EXPECT_EQ (r->attachCalls, 2);
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU").size(), 1);
        v.updateRenderTarget(); // attached
        EXPECT_TRUE (v.gpuAttached.load());
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU attached"), juce::StringArray (attachedLine));

        // Four errors in a row: one line, and that frame goes to paint.
        r->presentScript = { 2, 2, 2, 2 };
        for (int k = 0; k < 4; ++k)
        {
            v.needsRender = true;
            s.step();
        }
        EXPECT_FALSE (v.gpuAttached.load());
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU -> CPU"), juce::StringArray ("IMAGE VIEW GPU -> CPU (present failures)"));
        EXPECT_TRUE (samePixels (shownHandoff (v), r->lastPresented));
        EXPECT_TRUE (v.isUpdatePending());
        v.handleAsyncUpdate(); // the message thread takes the layer down
        EXPECT_FALSE (r->isAttached());

        // The next tick attaches again (the renderer is kept): a failure is a new episode, then success.
        v.updateRenderTarget();
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU attach FAILED").size(), 2);
        v.updateRenderTarget();
        EXPECT_TRUE (v.gpuAttached.load());
        EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU attached").size(), 2);
        EXPECT_EQ (made, 1);
        EXPECT_EQ (r->attachCalls, 5);

        const int presented = v.presentedFrames.load();
        v.needsRender = true;
        s.step();
        EXPECT_EQ (v.presentedFrames.load(), presented + 1);
    }
    MetalRenderer::setDeviceAvailable (false);
}

TEST (CorrelationViewWindow, HidingPeerChangeCoverAndDestruction)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    if (CorrelationView::workerSwitchedOff() || CorrelationView::gpuSwitchedOff())
        GTEST_SKIP() << "the environment switches the worker or the GPU off";
    MetalRenderer::setDeviceAvailable (true);
    DebugLogRing::instance().clear();
    auto w = std::make_unique<WindowView>();
    auto& v = w->t.view;
    SteppedWorker s (v);

    w->show();
    v.updateRenderTarget();
    s.waitForFirstPark();
    ASSERT_NE (v.worker, nullptr);
    EXPECT_EQ (v.worker->getThreadName(), "KESTAL image view");
    EXPECT_TRUE (v.gpuAttached.load());
    EXPECT_TRUE (v.renderer->isAttached());
    EXPECT_EQ (v.presentedFrames.load(), 1);

    // While the worker runs, the tick leaves the pulls to it.
    publishLiveSignals (w->t, 1);
    const auto seq = v.lastSeqCurrent;
    v.vsyncPacer.lastTickMs = -1.0e9;
    v.timerCallback();
    EXPECT_EQ (v.lastSeqCurrent, seq);
    EXPECT_TRUE (v.workerActive.load());

    // Hidden: the watcher stops the rendering and detaches at once; the thread waits in 50 ms steps.
    v.setVisible (false);
    EXPECT_FALSE (v.workerActive.load());
    EXPECT_FALSE (v.gpuAttached.load());
    EXPECT_FALSE (v.renderer->isAttached());
    const int passes = v.workerPasses.load();
    for (int k = 0; k < 4; ++k)
        s.step();
    EXPECT_EQ (v.workerPasses.load(), passes);
    EXPECT_EQ (s.waits.back(), 50);
    EXPECT_TRUE (v.worker->isThreadRunning());

    // Shown again: rendering and the GPU again.
    v.setVisible (true);
    EXPECT_TRUE (v.workerActive.load());
    EXPECT_TRUE (v.gpuAttached.load());
    s.step();
    EXPECT_EQ (v.workerPasses.load(), passes + 1);
    EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU attached").size(), 2);

    // A new peer: detached from the old one, attached to the new one.
    v.removeFromDesktop();
    v.updateRenderTarget(); // the tick notices the lost peer
    EXPECT_EQ (v.lastPeer, nullptr);
    EXPECT_FALSE (v.gpuAttached.load());
    EXPECT_FALSE (v.workerActive.load());
    v.addToDesktop (0);
    v.updateRenderTarget();
    ASSERT_NE (v.getPeer(), nullptr);
    EXPECT_EQ (v.lastPeer, v.getPeer());
    EXPECT_TRUE (v.gpuAttached.load());
    EXPECT_TRUE (v.workerActive.load());
    ASSERT_NE (v.renderer->hostView(), nullptr);
    EXPECT_EQ (v.renderer->hostView()->getParentComponent(), &v.getPeer()->getComponent());
    s.step();

    // Covered by a dialog: the worker hands off with repaints; uncovered: attached at the next tick.
    v.gpuSuppressed = true;
    v.updateRenderTarget();
    EXPECT_FALSE (v.gpuAttached.load());
    EXPECT_TRUE (v.workerActive.load());
    v.cancelPendingUpdate();
    const auto before = shownHandoff (v);
    v.needsRender = true;
    s.step();
    EXPECT_FALSE (shownHandoff (v) == before);
    EXPECT_TRUE (v.isUpdatePending());
    v.gpuSuppressed = false;
    v.updateRenderTarget();
    EXPECT_TRUE (v.gpuAttached.load());

    // Destruction ends the parked thread well within 2000 ms.
    const auto t0 = std::chrono::steady_clock::now();
    w.reset();
    s.viewAlive = false;
    EXPECT_LT (msSince (t0), 2000.0);
    MetalRenderer::setDeviceAvailable (false);
}

// Run once per setting of the switches (KESTAL_TEST_EXPECT says what the environment asks for).
TEST (CorrelationViewSwitches, PathFollowsTheEnvironment)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    const char* e = std::getenv ("KESTAL_TEST_EXPECT");
    const juce::String expect = e != nullptr ? e : "default";
    std::printf ("expecting %s\n", expect.toRawUTF8());
    MetalRenderer::setDeviceAvailable (true);
    DebugLogRing::instance().clear();
    {
        WindowView w;
        auto& v = w.t.view;
        w.show();
        publishLiveSignals (w.t, 0);
        v.updateRenderTarget();

        if (expect == "worker_off")
        {
            EXPECT_EQ (v.worker, nullptr) << "no KESTAL image view thread";
            EXPECT_FALSE (v.workerActive.load());
            EXPECT_FALSE (v.gpuAttached.load());
            for (int k = 0; k < 3; ++k)
            {
                v.vsyncPacer.lastTickMs = -1.0e9;
                v.timerCallback(); // pulls on the message thread
            }
            EXPECT_EQ (v.worker, nullptr);
            EXPECT_NE (v.lastSeqCurrent, 0) << "the tick pulled";
            EXPECT_GT (litShare (paintOf (v)), 0.02);
        }
        else
        {
            ASSERT_NE (v.worker, nullptr);
            EXPECT_EQ (v.worker->getThreadName(), "KESTAL image view");
            EXPECT_TRUE (v.worker->isThreadRunning());
            EXPECT_TRUE (v.workerActive.load());
            if (expect == "cpu_handoff")
            {
                EXPECT_FALSE (v.gpuAttached.load());
                EXPECT_EQ (v.renderer, nullptr);
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                while (! shownHandoff (v).isValid() && juce::Time::getMillisecondCounterHiRes() - t0 < 20000.0)
                    juce::Thread::sleep (2); // bounds a hang only
                v.worker->stopAndWait(); // keeps the last hand-off still
                const auto handed = shownHandoff (v);
                ASSERT_TRUE (handed.isValid());
                juce::Image reference (juce::Image::ARGB, v.getWidth(), v.getHeight(), true, juce::SoftwareImageType());
                {
                    juce::Graphics g (reference);
                    g.fillAll (themedColour (juce::Colour (0xff000000)));
                    g.drawImageTransformed (handed, juce::AffineTransform::scale (1.0f / v.handoffScale));
                }
                EXPECT_TRUE (samePixels (paintOf (v), reference));
                EXPECT_TRUE (logLinesWith ("IMAGE VIEW GPU").isEmpty());
            }
            else
            {
                EXPECT_TRUE (v.gpuAttached.load());
                EXPECT_EQ (logLinesWith ("IMAGE VIEW GPU attached"), juce::StringArray ("IMAGE VIEW GPU attached (KESTAL software renderer)"));
            }
        }
    }
    MetalRenderer::setDeviceAvailable (false);
}

// Audio runs while the view is shown, hidden, resized and covered, its worker live.
TEST (CorrelationViewWindowThreads, AudioWhileShownHiddenResizedAndCovered)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    MetalRenderer::setDeviceAvailable (true);
    {
        WindowView w;
        auto& v = w.t.view;
        auto& p = w.t.processor;
        p.prepareToPlay (48000.0, 512);

        std::atomic<bool> done { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            long n = 0;
            while (! done.load())
            {
                for (int i = 0; i < 512; ++i, ++n)
                {
                    const double x = 2.0 * juce::MathConstants<double>::pi * (double) n / 48000.0;
                    buffer.setSample (0, i, (float) (0.3 * std::sin (440.0 * x) + 0.1 * std::sin (3000.0 * x)));
                    buffer.setSample (1, i, (float) (0.3 * std::sin (440.0 * x + 0.4)));
                }
                p.processBlock (buffer, midi);
                std::this_thread::yield();
            }
        });

        const auto ticks = [&] (int count) {
            for (int k = 0; k < count; ++k)
            {
                v.timerCallback();
                kestal::test::pumpMessages (8);
            }
        };
        // Each phase lasts until the worker has made a few passes in it (the bound only ends a hang:
        // a pass takes about a second under ThreadSanitizer on a loaded machine).
        const auto passesInPhase = [&] (int wanted) {
            const int start = v.workerPasses.load();
            return kestal::test::pumpMessagesUntil ([&] {
                v.timerCallback();
                return v.workerPasses.load() - start >= wanted;
            }, 120000);
        };

        w.show();
        EXPECT_TRUE (passesInPhase (3)) << "shown";
        v.setVisible (false);
        ticks (5);
        v.setVisible (true);
        EXPECT_TRUE (passesInPhase (3)) << "shown again";
        v.setSize (800, 300);
        EXPECT_TRUE (passesInPhase (3)) << "resized";
        v.gpuSuppressed = true;
        {
            const juce::ScopedLock pl (v.presenterLock);
            if (v.renderer != nullptr)
                v.renderer->detach();
            v.gpuAttached = false;
        }
        EXPECT_TRUE (passesInPhase (3)) << "covered";
        v.gpuSuppressed = false;
        EXPECT_TRUE (passesInPhase (3)) << "uncovered";
        v.setSize (1172, 335);
        ticks (5);
        const auto shot = v.createComponentSnapshot (v.getLocalBounds());
        writePng (shot, "corr_view_window_live.png");
        done = true;
        audio.join();
        EXPECT_GE (v.workerPasses.load(), 15);
        p.releaseResources();
    }
    MetalRenderer::setDeviceAvailable (false);
}
