#include "ui/meters/MeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/EditorTestSupport.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

using kestal::test::countPixelsNot;
using kestal::test::ScopedTheme;
using kestal::test::writeSnapshot;

namespace
{
// The pacer's clock in these tests.
std::atomic<double> fakeNowMs { 0.0 }; // the gauge thread reads it too
double fakeClock() { return fakeNowMs; }

// One gauge step a design tick (1/60 s) after the last.
bool stepAt60Hz (MeterComponent& m)
{
    fakeNowMs += 1000.0 / 60.0;
    return m.updateGauge();
}

// The four roles the editor gives its meters.
enum class Role
{
    inputLeft,
    inputRight,
    outputLeft,
    outputRight
};

bool isOutput (Role r) { return r == Role::outputLeft || r == Role::outputRight; }
bool isRight (Role r) { return r == Role::inputRight || r == Role::outputRight; }
int heightOf (Role r) { return isOutput (r) ? 748 : 738; }

void configure (MeterComponent& m, Role r)
{
    m.hasScaleStrip = true;
    m.isInputMeter = ! isOutput (r);
    m.hasClipLamp = isOutput (r);
    m.darkLampFace = isOutput (r);
    m.channelIndex = isRight (r) ? 1 : 0;
    m.scaleAtRight = isRight (r);
    m.setSize (31, heightOf (r));
}

// A meter as the editor sets it up, with the pacer on the test clock.
struct TestMeter
{
    explicit TestMeter (Role r = Role::outputLeft) : role (r)
    {
        configure (meter, r);
        meter.stopTimer();
        meter.pacer.clock = &fakeClock;
    }

    // Runs enough ticks for the floor to reach the zoomed floor; the levels written stay.
    void settle()
    {
        const float peak = meter.peakDb;
        for (int i = 0; i < 60; ++i)
            meter.updateGauge();
        meter.peakDb = peak;
        ASSERT_EQ (meter.shownFloorDb, meter.zoomedFloorDb());
    }

    juce::Image render (float scale = 1.0f)
    {
        const int w = 31, h = heightOf (role);
        juce::Image image (juce::Image::ARGB, (int) std::ceil (w * scale), (int) std::ceil (h * scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        meter.renderGauge (g, { 0, 0, w, h });
        return image;
    }

    juce::MouseEvent at (juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                         int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0, 0, 0, 0, &meter, &meter, now,
                                 pos, now, clicks, false);
    }

    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods)
    {
        meter.mouseDown (at (from, mods));
        meter.mouseDrag (at (to, mods));
        meter.mouseUp (at (to, mods));
    }

    Role role;
    MeterComponent meter { MeterComponent::Type::level };
};

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

// Geometry of the main bar of a meter as the picture lays it out: strip 13 px, lamp 10 px on the
// output meters (6 without the dark face), side strip 5 px, the track 1 px inside the bar area.
struct BarGeometry
{
    float trackTop, trackHeight, bottom, fullH, barLeft, barRight, stripX;
    int segs;

    float yOf (float fraction) const { return bottom - fraction * fullH; }
};

BarGeometry geometryOf (Role r)
{
    const float h = (float) heightOf (r);
    const float lamp = isOutput (r) ? 10.0f : 0.0f;
    BarGeometry b {};
    b.trackTop = lamp + 1.0f;
    b.trackHeight = h - lamp - 2.0f;
    b.bottom = b.trackTop + b.trackHeight - 1.0f;
    b.segs = (int) ((b.trackHeight - 2.0f) / 3.0f);
    b.fullH = 3.0f * (float) b.segs;
    b.barLeft = isRight (r) ? 0.0f : 18.0f;
    b.barRight = b.barLeft + 13.0f;
    b.stripX = isRight (r) ? 18.0f : 0.0f;
    return b;
}

float brightness (juce::Colour c) { return (float) std::max ({ c.getRed(), c.getGreen(), c.getBlue() }); }

// The first row from the top of the track, in the middle column of the main bar, where the bar is lit.
int barTopRow (const juce::Image& image, const BarGeometry& b)
{
    const int x = (int) ((b.barLeft + b.barRight) * 0.5f);
    for (int y = (int) b.trackTop + 1; y < (int) b.bottom; ++y)
        if (brightness (image.getPixelAt (x, y)) > 60.0f)
            return y;
    return -1;
}

// RMS in dBFS of a 1 kHz sine at 48 kHz with the given peak, summed over one second (whole periods).
double sineRmsDb (double peakDb)
{
    const double a = std::pow (10.0, peakDb / 20.0);
    double sum = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const double v = a * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0);
        sum += v * v;
    }
    return 10.0 * std::log10 (sum / 48000.0);
}
} // namespace

//==================================================================================================
// Ticks.

TEST (MeterTick, HoldsFallAfterFortyOneTicksWithGrowingSpeed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestMeter t;
    auto& m = t.meter;
    m.peakDb = -10.0f;
    m.peakHoldDb = m.rmsHoldDb = -6.0f;
    m.peakHoldTicks = m.rmsHoldTicks = 40.5f;
    m.peakFallSpeed = m.rmsFallSpeed = 0.25f;

    for (int i = 1; i <= 41; ++i)
    {
        stepAt60Hz (m);
        ASSERT_EQ (m.peakHoldDb, -6.0f) << "tick " << i;
        ASSERT_EQ (m.rmsHoldDb, -6.0f) << "tick " << i;
        ASSERT_FLOAT_EQ (m.peakDb, -10.0f - 0.5f * (float) i) << "tick " << i;
    }

    // Falls of 0.335, 0.42, ... dB per tick, never more than 3.2.
    double expectedHold = -6.0, speed = 0.25;
    for (int i = 0; i < 60; ++i)
    {
        speed = std::min (speed + 0.085, 3.2);
        expectedHold -= speed;
        stepAt60Hz (m);
        ASSERT_NEAR (m.peakHoldDb, expectedHold, 1.0e-3) << "fall tick " << i;
        ASSERT_NEAR (m.rmsHoldDb, expectedHold, 1.0e-3) << "fall tick " << i;
    }
    EXPECT_FLOAT_EQ (m.peakFallSpeed, 3.2f);
}

// The same meter holds and falls for the same time at any tick rate: the figures above are those of
// the 60 Hz design tick, applied on elapsed time.
TEST (MeterTick, HoldAndFallTakeTheSameTimeAtAnyTickRate)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Timing
    {
        double holdEndsMs = -1.0, holdAtMinus60Ms = -1.0, peakAtMinus60Ms = -1.0;
    };
    const auto measure = [] (double rateHz) {
        TestMeter t;
        auto& m = t.meter;
        fakeNowMs = 5000.0;
        m.updateGauge();
        m.peakDb = -10.0f;
        m.peakHoldDb = -6.0f;
        m.peakHoldTicks = 40.5f;
        m.peakFallSpeed = 0.25f;
        Timing r;
        const double start = fakeNowMs;
        for (int i = 0; i < 2000 && (r.holdAtMinus60Ms < 0.0 || r.peakAtMinus60Ms < 0.0); ++i)
        {
            fakeNowMs += 1000.0 / rateHz;
            m.updateGauge();
            const double t = fakeNowMs - start;
            if (r.holdEndsMs < 0.0 && m.peakHoldDb < -6.0f)
                r.holdEndsMs = t;
            if (r.holdAtMinus60Ms < 0.0 && m.peakHoldDb <= -60.0f)
                r.holdAtMinus60Ms = t;
            if (r.peakAtMinus60Ms < 0.0 && m.peakDb <= -60.0f)
                r.peakAtMinus60Ms = t;
        }
        return r;
    };

    // At the design rate: held for 41 ticks, the bar's peak falls 0.5 dB per tick (50 dB in 100 ticks).
    const Timing design = measure (60.0);
    EXPECT_NEAR (design.holdEndsMs, 42 * 1000.0 / 60.0, 1000.0 / 60.0 + 0.5);
    EXPECT_NEAR (design.peakAtMinus60Ms, 100 * 1000.0 / 60.0, 1000.0 / 60.0 + 0.5);
    for (const double rate : { 50.0, 100.0, 144.0 })
    {
        const Timing r = measure (rate);
        const double tick = 1000.0 / rate;
        std::printf ("%.0f Hz: hold ends %.1f ms, hold at -60 dB %.1f ms, peak at -60 dB %.1f ms (60 Hz: %.1f, %.1f, %.1f)\n", rate,
                     r.holdEndsMs, r.holdAtMinus60Ms, r.peakAtMinus60Ms, design.holdEndsMs, design.holdAtMinus60Ms, design.peakAtMinus60Ms);
        // Each time is seen at the first tick past it: within one tick of either rate.
        const double slack = tick + 1000.0 / 60.0;
        EXPECT_NEAR (r.holdEndsMs, design.holdEndsMs, slack) << rate << " Hz";
        EXPECT_NEAR (r.holdAtMinus60Ms, design.holdAtMinus60Ms, slack) << rate << " Hz";
        EXPECT_NEAR (r.peakAtMinus60Ms, design.peakAtMinus60Ms, slack) << rate << " Hz";
    }
}

TEST (MeterTick, FloorEasesByThreeTenthsAndSnapsWithinFiveHundredths)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestMeter t;
    auto& m = t.meter;
    m.scaleIndex = 0;
    m.zoom = 2.0f; // floor -120
    ASSERT_EQ (m.shownFloorDb, -60.0f);

    double shown = -60.0;
    int ticks = 0;
    while (shown != -120.0 && ticks < 100)
    {
        shown += (-120.0 - shown) * 0.3;
        if (std::abs (-120.0 - shown) < 0.05)
            shown = -120.0;
        stepAt60Hz (m);
        ++ticks;
        ASSERT_NEAR (m.shownFloorDb, shown, 1.0e-3) << "tick " << ticks;
    }
    EXPECT_EQ (m.shownFloorDb, -120.0f);
    std::printf ("floor reached -120 after %d ticks\n", ticks);

    // The change checksum: with the holds held and the peak's fall made up each tick nothing is new;
    // a lamp or the refresh's dirty flag is.
    m.peakHoldTicks = m.rmsHoldTicks = 1000.0f;
    m.peakDb = -100.0f;
    stepAt60Hz (m);
    m.peakDb += 0.5f;
    EXPECT_FALSE (stepAt60Hz (m));
    m.peakDb += 0.5f;
    m.clipLatched = true;
    EXPECT_TRUE (stepAt60Hz (m));
    m.peakDb += 0.5f;
    EXPECT_FALSE (stepAt60Hz (m));
    m.peakDb += 0.5f;
    m.gaugeDirty = true;
    EXPECT_TRUE (stepAt60Hz (m)) << "the refresh's dirty flag";
    EXPECT_FALSE (m.gaugeDirty.load());
}

//==================================================================================================
// Zoom.

TEST (MeterZoom, FloorsDragAndBoxAndDoubleClick)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // Zoomed floors.
    struct FloorCase
    {
        int scale;
        float zoom;
        float floor;
    };
    for (const auto& c : { FloorCase { 0, 3.0f, -120.0f }, FloorCase { 0, 0.15f, -12.0f }, FloorCase { 5, 1.0f, -36.0f },
                           FloorCase { 1, 1.0f, -60.0f }, FloorCase { 2, 1.0f, -56.0f }, FloorCase { 3, 1.0f, -50.0f },
                           FloorCase { 4, 1.0f, -48.0f }, FloorCase { 2, 0.5f, -28.0f } })
    {
        TestMeter t;
        t.meter.scaleIndex = c.scale;
        t.meter.zoom = c.zoom;
        EXPECT_FLOAT_EQ (t.meter.zoomedFloorDb(), c.floor) << c.scale << " x" << c.zoom;
    }

    // Dragging: 100 px down widens by e^0.6, limited to 0.15..3, or handed to the callback.
    struct DragCase
    {
        float startZoom, dy, expected;
        bool callback;
    };
    for (const auto& c : { DragCase { 1.0f, 100.0f, std::exp (0.6f), false }, DragCase { 1.0f, -100.0f, std::exp (-0.6f), false },
                           DragCase { 2.0f, 100.0f, 3.0f, false }, DragCase { 0.2f, -100.0f, 0.15f, false },
                           DragCase { 1.0f, 100.0f, std::exp (0.6f), true } })
    {
        TestMeter t;
        t.meter.zoom = c.startZoom;
        float reported = -1.0f;
        if (c.callback)
            t.meter.onZoomChanged = [&] (float z) { reported = z; };
        const int generation = t.meter.generation.load();
        t.drag ({ 20.0f, 300.0f }, { 20.0f, 300.0f + c.dy }, leftButton);
        if (c.callback)
        {
            EXPECT_NEAR (reported, c.expected, 1.0e-4);
            EXPECT_EQ (t.meter.zoom.load(), c.startZoom) << "the callback decides";
        }
        else
        {
            EXPECT_NEAR (t.meter.zoom.load(), c.expected, 1.0e-4) << c.startZoom << " " << c.dy;
            EXPECT_GT (t.meter.generation.load(), generation);
        }
    }

    // Box zoom on RMS at zoom 1: a box ending halfway down the track gives 0.5.
    {
        TestMeter t;
        t.settle();
        t.render();
        const float top = t.meter.barTop.load(), bottom = t.meter.barBottom.load();
        const auto geo = geometryOf (t.role);
        EXPECT_EQ (top, geo.trackTop);
        EXPECT_EQ (bottom, geo.trackTop + geo.trackHeight);
        const float half = top + (bottom - top) * 0.5f;

        t.meter.mouseDown (t.at ({ 20.0f, top + 20.0f }, rightButton));
        t.meter.mouseDrag (t.at ({ 25.0f, half }, rightButton));
        {
            const juce::SpinLock::ScopedLockType sl (t.meter.boxLock);
            EXPECT_TRUE (t.meter.boxVisible);
            EXPECT_EQ (t.meter.boxRect, juce::Rectangle<float> (20.0f, top + 20.0f, 5.0f, half - top - 20.0f));
        }
        t.meter.mouseUp (t.at ({ 25.0f, half }, rightButton));
        EXPECT_NEAR (t.meter.zoom.load(), 0.5f, 1.0e-5);
        const juce::SpinLock::ScopedLockType sl (t.meter.boxLock);
        EXPECT_FALSE (t.meter.boxVisible);
        EXPECT_TRUE (t.meter.boxRect.isEmpty());
    }

    // Boxes that only remove the rubber band: under 8 px high, or never more than 5 px from the start.
    struct BoxCase
    {
        const char* name;
        juce::Point<float> to;
        bool bandShown;
    };
    for (const auto& c : { BoxCase { "flat", { 28.0f, 407.0f }, true }, BoxCase { "small", { 23.0f, 403.0f }, false } })
    {
        TestMeter t;
        t.settle();
        t.render();
        t.meter.mouseDown (t.at ({ 20.0f, 400.0f }, rightButton));
        t.meter.mouseDrag (t.at (c.to, rightButton));
        {
            const juce::SpinLock::ScopedLockType sl (t.meter.boxLock);
            EXPECT_EQ (t.meter.boxVisible, c.bandShown) << c.name;
        }
        t.meter.mouseUp (t.at (c.to, rightButton));
        EXPECT_EQ (t.meter.zoom.load(), 1.0f) << c.name;
        EXPECT_FALSE (t.meter.boxActive);
        const juce::SpinLock::ScopedLockType sl (t.meter.boxLock);
        EXPECT_FALSE (t.meter.boxVisible) << c.name;
    }

    // Double-click: both holds to -100, then the callback, or zoom 1.
    for (bool withCallback : { false, true })
    {
        TestMeter t;
        t.meter.zoom = 2.0f;
        t.meter.peakHoldDb = t.meter.rmsHoldDb = -3.0f;
        int calls = 0;
        if (withCallback)
            t.meter.onDoubleClick = [&] {
                ++calls;
                EXPECT_EQ (t.meter.peakHoldDb, -100.0f) << "holds reset first";
            };
        t.meter.mouseDoubleClick (t.at ({ 20.0f, 300.0f }, leftButton, 2));
        EXPECT_EQ (t.meter.peakHoldDb, -100.0f);
        EXPECT_EQ (t.meter.rmsHoldDb, -100.0f);
        EXPECT_EQ (calls, withCallback ? 1 : 0);
        EXPECT_EQ (t.meter.zoom.load(), withCallback ? 2.0f : 1.0f);
    }
}

TEST (MeterMouse, LampClickAndGaugeRequests)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // A left click anywhere on an output meter with a lit lamp puts it out and starts no drag.
    for (bool gaugeActive : { false, true })
    {
        TestMeter t (Role::outputRight);
        t.meter.active = gaugeActive;
        t.meter.clipLatched = true;
        t.meter.clipPeakDb = 1.5f;
        const int generation = t.meter.generation.load();
        t.drag ({ 10.0f, 500.0f }, { 10.0f, 700.0f }, leftButton);
        EXPECT_FALSE (t.meter.clipLatched.load());
        EXPECT_EQ (t.meter.zoom.load(), 1.0f) << "no drag";
        EXPECT_EQ (t.meter.clipClearPending.load(), gaugeActive);
        if (gaugeActive)
        {
            EXPECT_GT (t.meter.generation.load(), generation);
        }

        // The next press drags again.
        t.drag ({ 10.0f, 500.0f }, { 10.0f, 600.0f }, leftButton);
        EXPECT_NEAR (t.meter.zoom.load(), std::exp (0.6f), 1.0e-4);
    }

    // An input meter has no lamp: a click on it drags even with the flag set.
    {
        TestMeter t (Role::inputLeft);
        t.meter.clipLatched = true;
        t.drag ({ 20.0f, 300.0f }, { 20.0f, 400.0f }, leftButton);
        EXPECT_NEAR (t.meter.zoom.load(), std::exp (0.6f), 1.0e-4);
    }

    // With the gauge active the mouse never touches the holds: it posts requests the gauge thread takes.
    {
        TestMeter t;
        t.meter.active = true;
        t.meter.peakHoldDb = -4.0f;
        t.meter.rmsHoldDb = -9.0f;
        t.meter.mouseDoubleClick (t.at ({ 20.0f, 300.0f }, leftButton, 2));
        EXPECT_EQ (t.meter.peakHoldDb, -4.0f);
        EXPECT_EQ (t.meter.rmsHoldDb, -9.0f);
        EXPECT_TRUE (t.meter.resetHoldsPending.load());
        EXPECT_EQ (t.meter.zoom.load(), 1.0f);

        t.meter.clipClearPending = true;
        t.meter.clipLatched = true; // latched again by the refresh before the gauge thread ran
        t.meter.consumePendingFlags();
        EXPECT_EQ (t.meter.peakHoldDb, -100.0f);
        EXPECT_EQ (t.meter.rmsHoldDb, -100.0f);
        EXPECT_FALSE (t.meter.clipLatched.load());
        EXPECT_FALSE (t.meter.resetHoldsPending.load());
        EXPECT_FALSE (t.meter.clipClearPending.load());
    }

    // The wheel goes to the callback when there is one.
    {
        TestMeter t (Role::inputLeft);
        int wheels = 0;
        t.meter.onWheel = [&] (const juce::MouseEvent&, const juce::MouseWheelDetails&) { ++wheels; };
        t.meter.mouseWheelMove (t.at ({ 20.0f, 300.0f }), juce::MouseWheelDetails { 0.0f, 0.5f, false, false, false });
        EXPECT_EQ (wheels, 1);
    }
}

TEST (MeterPacing, TimerTicksAtMostEvery12_5MsAndNeverWhileTheVBlankDrives)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestMeter t;
    auto& m = t.meter;
    // Each admitted tick lowers the peak (by the time since the last one): counted by the calls below.
    int count = 0;
    const auto ticks = [&] { return count; };
    const auto timer = [&] {
        const float before = m.peakDb;
        m.timerCallback();
        count += m.peakDb != before ? 1 : 0;
    };
    const auto vblank = [&] {
        const float before = m.peakDb;
        m.pacer.onVBlank();
        count += m.peakDb != before ? 1 : 0;
    };
    m.peakDb = 1000.0f;

    // Timer alone: calls every 5 ms over one second tick only 12.5 ms or more apart.
    fakeNowMs = 10000.0;
    double lastTick = -1.0e9;
    int expected = 0;
    for (int i = 0; i < 200; ++i)
    {
        fakeNowMs += 5.0;
        timer();
        if (fakeNowMs - lastTick >= 12.5)
        {
            lastTick = fakeNowMs;
            ++expected;
        }
    }
    EXPECT_EQ (ticks(), expected);
    EXPECT_EQ (expected, 67);
    EXPECT_EQ (m.getTimerInterval(), 16) << "restarted at 16 ms";

    // 60 Hz v-blanks drive the meter once the smoothed interval (from 1e9) is under 18 ms: then the
    // timer's own calls between them never tick.
    for (int frame = 0; frame < 100; ++frame)
    {
        fakeNowMs += 1000.0 / 60.0;
        vblank();
    }
    m.peakDb = 1000.0f;
    count = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        fakeNowMs += 1000.0 / 60.0;
        vblank();
        for (double dt : { 3.0, 9.0, 15.0 })
        {
            const double saved = fakeNowMs;
            fakeNowMs += dt;
            timer();
            fakeNowMs = saved;
        }
    }
    EXPECT_LE (m.pacer.intervalMs, 18.000000000000004);
    EXPECT_EQ (ticks(), 60) << "one tick per v-blank, none from the timer";
    EXPECT_EQ (m.getTimerInterval(), VSyncPacer::watchIntervalMs) << "the timer only watches";

    // The v-blanks stop: the timer takes over after 33.3 ms.
    m.peakDb = 1000.0f;
    count = 0;
    const double lastVBlank = fakeNowMs;
    for (int i = 0; i < 20; ++i)
    {
        fakeNowMs += 16.0;
        timer();
    }
    EXPECT_EQ (ticks(), (int) ((fakeNowMs - (lastVBlank + 33.333333333333336)) / 16.0) + 1);
    EXPECT_EQ (m.getTimerInterval(), 16) << "back at its own rate";

    // A slow display (40 Hz) does not drive the meter: v-blanks and timer calls tick, never closer than 12.5 ms.
    {
        double lastTickAt = -1.0e9;
        int tickCount = 0;
        for (int i = 0; i < 400; ++i)
        {
            fakeNowMs += 5.0;
            const float before = m.peakDb;
            if (i % 5 == 0)
                m.pacer.onVBlank();
            else
                m.timerCallback();
            if (m.peakDb != before)
            {
                ASSERT_GE (fakeNowMs - lastTickAt, 12.5) << "call " << i;
                lastTickAt = fakeNowMs;
                ++tickCount;
            }
        }
        EXPECT_GT (m.pacer.intervalMs, 18.0);
        EXPECT_GE (tickCount, 100) << "more ticks than v-blanks";
    }

    // An active gauge is advanced by the gauge thread: the tick only keeps the pacing.
    m.active = true;
    m.peakDb = 1000.0f;
    fakeNowMs += 100.0;
    m.timerCallback();
    EXPECT_EQ (m.peakDb, 1000.0f);
    EXPECT_EQ (m.pacer.lastTickMs, fakeNowMs);
    m.active = false;
}

//==================================================================================================
// Picture.

TEST (MeterPicture, FreshEmptyHiddenAndLamp)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    const auto black = juce::Colours::black;

    // A fresh meter: track, empty side strip, scale and "RMS"; no bar, peak column, hold marker or glow.
    TestMeter fresh (Role::outputLeft);
    auto image = fresh.render();
    const auto geo = geometryOf (fresh.role);
    const juce::Rectangle<int> barInside ((int) geo.barLeft + 2, (int) geo.trackTop + 2, 9, (int) geo.trackHeight - 16);
    EXPECT_EQ (countPixelsNot (image, black, barInside), 0) << "no bar or glow";
    EXPECT_EQ (countPixelsNot (image, black, { 13, (int) geo.trackTop, 4, (int) geo.trackHeight }), 0) << "empty side strip (the track outline reaches x 17)";
    EXPECT_GT (countPixelsNot (image, black, { 0, (int) geo.trackTop, 13, (int) geo.trackHeight }), 200) << "scale";
    EXPECT_GT (countPixelsNot (image, black, { (int) geo.barLeft + 1, (int) geo.bottom - 9, 11, 8 }), 5) << "\"RMS\"";
    EXPECT_GT (countPixelsNot (image, black, { 18, (int) geo.trackTop, 13, 2 }), 5) << "track outline";

    // A level at the floor draws no bar; just above it does.
    {
        TestMeter t;
        t.settle();
        t.meter.rmsDb = -60.0f;
        t.meter.updateGauge();
        EXPECT_EQ (countPixelsNot (t.render(), black, barInside), 0);
        t.meter.rmsDb = -50.0f;
        t.meter.updateGauge();
        EXPECT_GT (countPixelsNot (t.render(), black, barInside), 50);
    }

    // Both parts hidden: solid black, whatever the meter holds.
    {
        TestMeter t;
        t.meter.rmsDb = t.meter.peakDb = -6.0f;
        t.meter.updateGauge();
        t.meter.clipLatched = true;
        t.meter.mainBarHidden = true;
        t.meter.sideBarHidden = true;
        t.meter.mouseDown (t.at ({ 20.0f, 100.0f }, rightButton));
        t.meter.mouseDrag (t.at ({ 28.0f, 300.0f }, rightButton));
        EXPECT_EQ (countPixelsNot (t.render(), black), 0);
    }

    // The lit lamp is the same red in every theme; the dark face is themed.
    for (int th = 0; th < numThemes; ++th)
    {
        ScopedTheme scoped (th);
        TestMeter t (Role::outputRight);
        t.meter.clipLatched = true;
        EXPECT_EQ (t.render().getPixelAt (9, 5).getARGB(), 0xffff2d32u) << "theme " << th;
        t.meter.clipLatched = false;
        EXPECT_NE (t.render().getPixelAt (9, 5).getARGB(), 0xffff2d32u) << "theme " << th;
    }

    // An input meter's 6 px lamp space stays black when unlit.
    {
        TestMeter t (Role::inputLeft);
        t.meter.hasClipLamp = true;
        EXPECT_EQ (countPixelsNot (t.render(), black, { 13, 0, 18, 6 }), 0);
    }
}

// On the gauge thread the meter copies in a picture of what does not move with the levels (ground,
// lamp, wells) drawn once per layout: every meter, in every state and theme, at scales 1 and 2, comes
// out pixel for pixel as when everything is drawn afresh, also on the picture after a change of state.
TEST (MeterPicture, StillLayerCopiedInMatchesDrawingItAfresh)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b) {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return false;
        return true;
    };
    struct State
    {
        const char* name;
        float peak, rms;
        bool lamp, mainHidden, sideHidden, target;
        int scale;
    };
    const State states[] = { { "levels", -6.0f, -12.0f, false, false, false, false, 1 },
                             { "lamp lit, PEAK", -0.5f, -3.0f, true, false, false, false, 0 },
                             { "K-14 with target", -10.0f, -18.0f, false, false, false, true, 3 },
                             { "main bar hidden", -6.0f, -12.0f, true, true, false, false, 1 },
                             { "side strip hidden", -6.0f, -12.0f, false, false, true, false, 5 },
                             { "both hidden", -6.0f, -12.0f, true, true, true, false, 1 },
                             { "silence", -100.0f, -100.0f, false, false, false, false, 1 } };
    for (int th = 0; th < numThemes; th += 2)
    {
        ScopedTheme theme (th);
        for (auto role : { Role::inputLeft, Role::inputRight, Role::outputLeft, Role::outputRight })
        {
            // As the gauge thread draws them (the copy is used there only).
            TestMeter cached (role), drawn (role);
            cached.meter.active = drawn.meter.active = true;
            drawn.meter.stillLayerCached = false;
            for (const auto& st : states)
            {
                for (auto* t : { &cached, &drawn })
                {
                    auto& m = t->meter;
                    m.scaleIndex = st.scale;
                    m.peakDb = m.peakHoldDb = st.peak;
                    m.rmsDb = m.rmsHoldDb = st.rms;
                    m.peakHoldTicks = m.rmsHoldTicks = 40.5f;
                    m.clipLatched = st.lamp;
                    m.mainBarHidden = st.mainHidden;
                    m.sideBarHidden = st.sideHidden;
                    m.targetLineOn = st.target;
                    m.targetLufs = -14.0f;
                    t->settle();
                }
                for (float scale : { 1.0f, 2.0f })
                    EXPECT_TRUE (samePixels (cached.render (scale), drawn.render (scale)))
                        << "theme " << th << ", role " << (int) role << ", " << st.name << ", scale " << scale;
            }
        }
    }
}

TEST (MeterPicture, PaintShowsOnlyTheGaugeThreadsPictureWhileTheGaugeIsActive)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    TestMeter t;
    t.meter.rmsDb = -10.0f;
    t.meter.updateGauge();

    // Active without a picture yet: black, and the meter's own drawing state is left to the gauge thread.
    t.meter.active = true;
    juce::Image image (juce::Image::ARGB, 31, 748, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        t.meter.paint (g);
    }
    EXPECT_EQ (countPixelsNot (image, juce::Colours::black), 0);
    EXPECT_FALSE (t.meter.labelImage.isValid());
    EXPECT_EQ (t.meter.barBottom.load(), 0.0f);

    // Active with a picture: that picture.
    juce::Image handed (juce::Image::ARGB, 31, 748, true, juce::SoftwareImageType());
    handed.clear (handed.getBounds(), juce::Colour (0xff123456));
    {
        const juce::SpinLock::ScopedLockType sl (t.meter.handOffLock);
        t.meter.shownImage = handed;
        t.meter.shownImageScale = 1.0f;
    }
    {
        juce::Graphics g (image);
        t.meter.paint (g);
    }
    EXPECT_EQ (countPixelsNot (image, juce::Colour (0xff123456)), 0);

    // Inactive: the meter draws itself.
    t.meter.active = false;
    {
        juce::Graphics g (image);
        t.meter.paint (g);
    }
    EXPECT_TRUE (t.meter.labelImage.isValid());
    EXPECT_GT (t.meter.barBottom.load(), 700.0f);
    EXPECT_GT (countPixelsNot (image, juce::Colours::black), 1000);
}

TEST (MeterPicture, TargetLineAndScaleNames)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    const auto black = juce::Colours::black;

    // LUFS target -14 at zoom 1 (floor -36): dashed at bottom - 22/36 x H, "TGT" in the strip.
    TestMeter t (Role::outputLeft);
    t.meter.scaleIndex = 5;
    t.settle();
    const auto plain = t.render();
    t.meter.targetLineOn = true;
    t.meter.targetLufs = -14.0f;
    const auto withLine = t.render();
    const auto geo = geometryOf (t.role);
    const float y = geo.yOf (22.0f / 36.0f);
    const int row = (int) std::floor (y - 0.5f + 0.5f); // the 1 px line covers y - 0.5 .. y + 0.5
    std::printf ("target line at y = %.3f\n", y);
    // Dashes every 2.5 px from the bar's left edge: x = 23 is drawn, x = 24 is a gap.
    const auto dash = withLine.getPixelAt ((int) geo.barLeft + 5, row);
    EXPECT_GT (dash.getBlue(), 100) << "dash";
    EXPECT_GT (dash.getBlue(), dash.getRed() + 40);
    EXPECT_EQ (withLine.getPixelAt ((int) geo.barLeft + 6, row), plain.getPixelAt ((int) geo.barLeft + 6, row)) << "gap";
    // Dashes start at 18, 20.5, 23, 25.5, 28 and 30.5: 19, 22, 24, 27 and 29 are gaps.
    for (int x : { 19, 22, 24, 27, 29 })
        EXPECT_EQ (withLine.getPixelAt (x, row), plain.getPixelAt (x, row)) << "gap at " << x;
    for (int x : { 18, 20, 21, 23, 25, 26, 28, 30 })
        EXPECT_GT (withLine.getPixelAt (x, row).getBlue(), plain.getPixelAt (x, row).getBlue() + 30) << "dash at " << x;
    // Nothing else moved: only the line's rows and the strip's "TGT" rows differ.
    for (int yy = 0; yy < withLine.getHeight(); ++yy)
        for (int x = 0; x < 31; ++x)
        {
            if (withLine.getPixelAt (x, yy) != plain.getPixelAt (x, yy))
            {
                ASSERT_LE (std::abs ((float) yy - y), 5.0f) << x << "," << yy;
            }
        }
    EXPECT_GT (countPixelsNot (withLine, black, { 0, (int) y - 4, 13, 8 }) - countPixelsNot (plain, black, { 0, (int) y - 4, 13, 8 }), 4)
        << "TGT";

    // No line on PEAK, when hidden, when off, below -90 or outside the track.
    struct NoLine
    {
        const char* name;
        int scale;
        float target;
        bool mainHidden;
    };
    for (const auto& c : { NoLine { "PEAK", 0, -14.0f, false }, NoLine { "main hidden", 5, -14.0f, true },
                           NoLine { "no target", 5, -100.0f, false }, NoLine { "above the top", 1, 0.5f, false } })
    {
        TestMeter m (Role::outputLeft);
        m.meter.scaleIndex = c.scale;
        m.meter.mainBarHidden = c.mainHidden;
        m.settle();
        const auto before = m.render();
        m.meter.targetLineOn = true;
        m.meter.targetLufs = c.target;
        const auto after = m.render();
        bool same = true;
        for (int yy = 0; yy < after.getHeight() && same; ++yy)
            for (int x = 0; x < 31 && same; ++x)
                same = after.getPixelAt (x, yy) == before.getPixelAt (x, yy);
        EXPECT_TRUE (same) << c.name;
    }

    // The scale name sits at the bottom of the track, on every scale but PEAK.
    for (int scale = 0; scale < 6; ++scale)
    {
        TestMeter m (Role::outputLeft);
        m.meter.scaleIndex = scale;
        m.settle();
        const int lit = countPixelsNot (m.render(), black, { (int) geo.barLeft + 1, (int) geo.bottom - 9, 11, 9 });
        if (scale == 0)
        {
            EXPECT_EQ (lit, 0);
        }
        else
        {
            EXPECT_GT (lit, 5) << scale;
        }
    }
}

TEST (MeterPicture, ScaleTicksNumbersAndMajors)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // K-20 at zoom 1: floor -56, step 6, numbered 20, 14, 8 ... -34; only 0 dBFS is major.
    {
        const auto ticks = MeterComponent::scaleTicks (-56.0f, 2);
        ASSERT_EQ (ticks.size(), 10u);
        const char* texts[] = { "20", "14", "8", "2", "-4", "-10", "-16", "-22", "-28", "-34" };
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            EXPECT_FLOAT_EQ (ticks[i].valueDb, -6.0f * (float) i);
            EXPECT_EQ (ticks[i].text, texts[i]);
            EXPECT_EQ (ticks[i].major, i == 0) << i;
        }
    }

    // Floor -20 (step 2) on K-20: the -20 dBFS tick reads "0"; it and the -16 tick are major.
    {
        const auto ticks = MeterComponent::scaleTicks (-20.0f, 2);
        ASSERT_EQ (ticks.size(), 11u);
        for (const auto& tick : ticks)
        {
            const int v = (int) std::lround (tick.valueDb);
            EXPECT_EQ (tick.text, juce::String (v + 20));
            EXPECT_EQ (tick.major, v == 0 || v == -20 || v == -16) << v;
        }
        EXPECT_EQ (ticks[10].text, "0");
    }

    // Steps by range, PEAK/RMS numbers as levels, LUFS majors only at 0 and +4.
    struct StepCase
    {
        float floor;
        int scale;
        size_t count;
        const char* last;
    };
    for (const auto& c : { StepCase { -60.0f, 1, 11, "-60" }, StepCase { -36.0f, 5, 13, "-36" }, StepCase { -40.0f, 0, 14, "-39" },
                           StepCase { -41.0f, 0, 7, "-36" }, StepCase { -12.0f, 0, 7, "-12" }, StepCase { -48.0f, 4, 9, "-36" },
                           StepCase { -50.0f, 3, 9, "-34" } })
    {
        const auto ticks = MeterComponent::scaleTicks (c.floor, c.scale);
        ASSERT_EQ (ticks.size(), c.count) << c.floor << " " << c.scale;
        EXPECT_EQ (ticks.back().text, c.last) << c.floor << " " << c.scale;
    }

    // In the picture the major tick is brighter than its neighbours (K-20, zoom 1).
    ScopedTheme theme (0);
    TestMeter t (Role::outputLeft);
    t.meter.scaleIndex = 2;
    t.settle();
    const auto image = t.render (2.0f);
    const auto geo = geometryOf (t.role);
    const auto tickBrightness = [&] (float v) {
        const float y = geo.yOf ((v + 56.0f) / 56.0f);
        float best = 0.0f;
        for (int yy = (int) std::floor (y * 2.0f) - 1; yy <= (int) std::floor (y * 2.0f) + 2; ++yy)
            best = std::max (best, brightness (image.getPixelAt (2 * 11, yy)));
        return best;
    };
    EXPECT_GT (tickBrightness (0.0f), tickBrightness (-6.0f) + 20.0f);
    EXPECT_NEAR (tickBrightness (-6.0f), tickBrightness (-30.0f), 8.0f);
    EXPECT_GT (tickBrightness (-30.0f), 40.0f) << "minor ticks are drawn too";

    // A number wider than its 9 px box ("-28" at -48 dBFS) is narrowed, not cut to "-2".
    {
        const auto font = monoFont (false, 8.5f);
        juce::GlyphArrangement line;
        line.addLineOfText (font, "-28", 0.0f, 0.0f);
        const float width = line.getBoundingBox (0, -1, false).getWidth();
        std::printf ("\"-28\" is %.2f px wide in the scale font\n", width);
        ASSERT_GT (width, 9.0f) << "the case needs a number wider than its box";

        const float y = geo.yOf (8.0f / 56.0f);
        const juce::Rectangle<int> box (0, (int) (y - 8.0f), 9, 14);
        juce::Image cut (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (cut);
            g.fillAll (juce::Colours::black);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            g.setFont (font);
            g.setColour (currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0x8c));
            g.drawText ("-28", box, juce::Justification::centredRight, false);
        }
        const auto area = box.withWidth (9) * 2;
        int differing = 0, ink = 0;
        for (int yy = area.getY(); yy < area.getBottom(); ++yy)
            for (int xx = area.getX(); xx < area.getRight(); ++xx)
            {
                differing += image.getPixelAt (xx, yy) != cut.getPixelAt (xx, yy) ? 1 : 0;
                ink += brightness (image.getPixelAt (xx, yy)) > 30.0f ? 1 : 0;
            }
        EXPECT_GT (ink, 20);
        EXPECT_GT (differing, 20) << "the number is drawn whole, not as the cut text";
    }
}

TEST (MeterPicture, KScalesAgainstASineOfKnownRms)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);

    struct Case
    {
        int scale;
        double peakDb;
        float fraction; // where the bar top sits: 0 on the K scale
    };
    const Case cases[] = { { 2, -20.0, 36.0f / 56.0f }, { 3, -14.0, 36.0f / 50.0f }, { 4, -12.0, 36.0f / 48.0f } };

    for (const auto& c : cases)
    {
        const double rms = sineRmsDb (c.peakDb);
        std::printf ("1 kHz sine peaking at %.0f dBFS: RMS %.4f dBFS\n", c.peakDb, rms);
        EXPECT_NEAR (rms, c.peakDb - 3.0103, 1.0e-3);
        for (Role role : { Role::inputLeft, Role::outputRight })
        {
            TestMeter t (role);
            t.meter.scaleIndex = c.scale;
            t.meter.rmsDb = (float) rms;
            t.settle();
            const auto geo = geometryOf (role);
            const float y = geo.yOf (c.fraction);
            const int top = barTopRow (t.render(), geo);
            EXPECT_NEAR ((float) top, y, 1.0f) << "scale " << c.scale;
        }
    }

    // On K-12 the bar top meets the tick numbered "0".
    const auto ticks = MeterComponent::scaleTicks (-48.0f, 4);
    ASSERT_EQ (ticks[2].text, "0");
    EXPECT_FLOAT_EQ ((ticks[2].valueDb + 48.0f) / 48.0f, 36.0f / 48.0f);
}

TEST (MeterPicture, KScalesThroughTheProcessorAndTheRefresh)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    const double peaks[] = { -20.0, -14.0, -12.0 };
    const int scales[] = { 2, 3, 4 };
    const float fractions[] = { 36.0f / 56.0f, 36.0f / 50.0f, 36.0f / 48.0f };

    for (size_t k = 0; k < 3; ++k)
    {
        editortest::EditorEnvironment env;
        MasteringChainProcessor processor;
        for (const char* unit : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        {
            auto* p = processor.apvts.getParameter (unit);
            ASSERT_NE (p, nullptr) << unit;
            p->setValueNotifyingHost (p->convertTo0to1 (0.0f));
        }
        MasteringChainEditor editor (processor);
        editor.outputScale = scales[k];
        processor.setRateAndBufferSizeDetails (48000.0, 480);
        processor.prepareToPlay (48000.0, 480);

        const double a = std::pow (10.0, peaks[k] / 20.0);
        juce::AudioBuffer<float> block (2, 480);
        juce::MidiBuffer midi;
        for (int n = 0; n < 150; ++n)
        {
            for (int i = 0; i < 480; ++i)
            {
                const float v = (float) (a * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            processor.processBlock (block, midi);
            env.now += 10.0;
            editor.updateDisplays();
        }

        const double rms = sineRmsDb (peaks[k]);
        for (auto* m : { &editor.meterOutL, &editor.meterOutR })
        {
            EXPECT_NEAR (m->rmsDb, rms, 0.05) << "peak " << peaks[k];
            m->scaleIndex = scales[k];
            m->stopTimer();
            for (int i = 0; i < 60; ++i)
                m->updateGauge();
            juce::Image image (juce::Image::ARGB, 31, 748, true, juce::SoftwareImageType());
            {
                juce::Graphics g (image);
                m->renderGauge (g, { 0, 0, 31, 748 });
            }
            const auto geo = geometryOf (m == &editor.meterOutL ? Role::outputLeft : Role::outputRight);
            EXPECT_NEAR ((float) barTopRow (image, geo), geo.yOf (fractions[k]), 1.0f) << "peak " << peaks[k];
        }
        processor.releaseResources();
    }
}

TEST (MeterPicture, SnapshotsOfTheFourMetersOnEveryScale)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kestal::test::installQuietXErrorHandler();
    const Role roles[] = { Role::inputLeft, Role::inputRight, Role::outputLeft, Role::outputRight };
    const char* names[] = { "PEAK", "RMS", "K-20", "K-14", "K-12", "LUFS" };

    for (float scale : { 1.0f, 2.0f })
    {
        const int groupW = 4 * 31 + 3 * 4 + 16;
        juce::Image sheet (juce::Image::ARGB, (int) (6 * groupW * scale), (int) (764 * scale), true, juce::SoftwareImageType());
        {
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (0xff2a2d33));
            for (int s = 0; s < 6; ++s)
            {
                g.setColour (juce::Colours::white);
                g.setFont (uiFont (true, 10.0f * scale));
                g.drawText (names[s], juce::Rectangle<float> ((float) s * groupW * scale, 0.0f, groupW * scale, 14.0f * scale),
                            juce::Justification::centred, false);
                for (int r = 0; r < 4; ++r)
                {
                    TestMeter t (roles[r]);
                    auto& m = t.meter;
                    m.scaleIndex = s;
                    m.peakDb = -4.0f - (float) r;
                    m.rmsDb = s == 5 ? -16.0f : -14.0f - (float) r;
                    t.settle();
                    m.peakHoldDb = -1.5f;
                    m.rmsHoldDb = m.rmsDb + 2.5f;
                    m.updateGauge();
                    m.peakDb = -4.0f - (float) r;
                    if (isOutput (roles[r]))
                    {
                        m.targetLineOn = true;
                        m.targetLufs = -14.0f;
                        m.clipLatched = roles[r] == Role::outputLeft;
                    }
                    const auto image = t.render (scale);
                    g.drawImageAt (image, (int) (((float) s * groupW + 8.0f + (float) r * 35.0f) * scale),
                                   (int) ((isOutput (roles[r]) ? 16.0f : 26.0f) * scale));
                }
            }
        }
        writeSnapshot (sheet, scale == 1.0f ? "meters_all_scales" : "meters_all_scales_2x");
    }

    // The top and the bottom of the K-20 output pair, three times enlarged.
    juce::Image detail (juce::Image::ARGB, 3 * 70, 3 * 320, true, juce::SoftwareImageType());
    {
        juce::Graphics g (detail);
        g.fillAll (juce::Colour (0xff2a2d33));
        for (int r = 0; r < 2; ++r)
        {
            TestMeter t (r == 0 ? Role::outputLeft : Role::outputRight);
            auto& m = t.meter;
            m.scaleIndex = 2;
            m.rmsDb = -17.0f;
            m.peakDb = -9.0f;
            t.settle();
            m.peakHoldDb = -3.0f;
            m.rmsHoldDb = -15.0f;
            m.targetLineOn = true;
            m.targetLufs = -14.0f;
            m.clipLatched = r == 0;
            m.updateGauge();
            m.peakDb = -9.0f;
            const auto image = t.render (3.0f);
            g.drawImageAt (image.getClippedImage ({ 0, 0, 93, 3 * 160 }), 3 * (2 + 36 * r), 0);
            g.drawImageAt (image.getClippedImage ({ 0, 3 * 588, 93, 3 * 160 }), 3 * (2 + 36 * r), 3 * 160);
        }
    }
    writeSnapshot (detail, "meters_k20_detail_3x");
}

//==================================================================================================
// Threads.

TEST (MeterThreads, GaugeServiceRendersWhileTheMouseClicksAndDrags)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestMeter left (Role::outputLeft), right (Role::outputRight);
    for (auto* t : { &left, &right })
        t->meter.setLayout (31, 748, 31, 748, 1.0f);

    kestal::GaugeService service;
    service.gauges = { &left.meter, &right.meter };
    std::atomic<int> passes { 0 };

    // The refresh's share on the gauge thread: levels, holds and lamps, as the editor's pre-pass writes them.
    const unsigned seed = 20261216u;
    std::printf ("level seed %u\n", seed);
    juce::Random random ((juce::int64) seed);
    service.prePass = [&] {
        for (auto* t : { &left, &right })
        {
            auto& m = t->meter;
            const float peak = -30.0f + 33.0f * random.nextFloat();
            const float rms = peak - 6.0f;
            m.peakDb = std::max (m.peakDb, peak);
            if (peak > m.peakHoldDb)
            {
                m.peakHoldDb = peak;
                m.peakHoldTicks = 40.5f;
                m.peakFallSpeed = 0.25f;
            }
            m.rmsDb = rms;
            if (rms > m.rmsHoldDb)
            {
                m.rmsHoldDb = rms;
                m.rmsHoldTicks = 40.5f;
                m.rmsFallSpeed = 0.25f;
            }
            if (peak > 0.05f)
            {
                if (! m.clipLatched.load() || peak > m.clipPeakDb.load())
                    m.clipPeakDb.exchange (peak);
                m.clipLatched.exchange (true);
            }
        }
        ++passes;
    };
    service.switchOn();
    ASSERT_TRUE (left.meter.active.load());

    // The message thread's share: clicks, drags, box zooms, double-clicks, settings and paints.
    juce::Image canvas (juce::Image::ARGB, 31, 748, true, juce::SoftwareImageType());
    int step = 0;
    while (passes.load() < 150)
    {
        auto& t = (step % 2 == 0) ? left : right;
        auto& m = t.meter;
        switch (step % 5)
        {
            case 0: t.drag ({ 20.0f, 300.0f }, { 20.0f, 300.0f + (float) (step % 40) }, leftButton); break;
            case 1:
                m.mouseDown (t.at ({ 20.0f, 100.0f }, rightButton));
                m.mouseDrag (t.at ({ 26.0f, 200.0f + (float) (step % 300) }, rightButton));
                m.mouseUp (t.at ({ 26.0f, 200.0f + (float) (step % 300) }, rightButton));
                break;
            case 2: m.mouseDoubleClick (t.at ({ 20.0f, 300.0f }, leftButton, 2)); break;
            case 3:
                m.scaleIndex = step % 6;
                m.targetLineOn = (step & 8) != 0;
                m.targetLufs = -14.0f;
                m.mainBarHidden = (step % 50) == 3;
                ++m.generation;
                break;
            default:
            {
                fakeNowMs += 20.0;
                m.timerCallback();
                juce::Graphics g (canvas);
                m.paint (g);
                break;
            }
        }
        ++step;
    }
    service.stop();
    std::printf ("%d gauge passes, %d mouse steps\n", passes.load(), step);
    EXPECT_FALSE (left.meter.active.load());
    EXPECT_GT (step, 0);
}
