#include "ui/foundation/VSyncPacer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using kestal::test::ManualClock;

namespace
{
struct PacerFixture
{
    PacerFixture()
    {
        ManualClock::nowMs = 1000.0;
        pacer.clock = &ManualClock::read;
        pacer.callback = [this] { vblankTicks += pacer.admitTick (ManualClock::nowMs) ? 1 : 0; };
    }
    void vblankAt (double t)
    {
        ManualClock::nowMs = t;
        pacer.onVBlank();
    }
    bool timerTickAt (double t)
    {
        ManualClock::nowMs = t;
        return pacer.admitTick (t);
    }
    VSyncPacer pacer;
    int vblankTicks = 0;
};
} // namespace

TEST (VSyncPacer, AdmissionTable)
{
    // Fresh pacer: the interval is unknown, only the 12.5 ms spacing applies.
    {
        PacerFixture f;
        struct Step
        {
            double t;
            bool admitted;
        };
        for (const auto& s : { Step { 1000.0, true }, Step { 1010.0, false }, Step { 1012.49, false }, Step { 1012.5, true },
                               Step { 1030.0, true } })
            EXPECT_EQ (f.timerTickAt (s.t), s.admitted) << s.t;
    }

    // 60 Hz v-blanks: the interval converges to 16.7 ms, then timer ticks run only when no v-blank
    // came for 33.33 ms.
    {
        PacerFixture f;
        double t = 1000.0;
        int steps = 0;
        for (; steps < 200 && f.pacer.intervalMs > 18.000000000000004; ++steps)
            f.vblankAt (t += 1000.0 / 60.0);
        EXPECT_GE (steps, 72); // a quarter of the way per v-blank from 1e9
        EXPECT_LE (steps, 73);
        for (int i = 0; i < 60; ++i)
            f.vblankAt (t += 1000.0 / 60.0);
        EXPECT_NEAR (f.pacer.intervalMs, 1000.0 / 60.0, 0.01);
        EXPECT_GT (f.vblankTicks, 100);

        EXPECT_FALSE (f.timerTickAt (t + 20.0));                 // v-blank 20 ms ago
        EXPECT_FALSE (f.timerTickAt (t + 33.3));                 // still within 33.33 ms
        EXPECT_TRUE (f.timerTickAt (t + 33.333333333333336));   // v-blanks stopped: the timer takes over
        EXPECT_FALSE (f.timerTickAt (t + 40.0));                 // 12.5 ms spacing
        EXPECT_TRUE (f.timerTickAt (t + 50.0));
    }

    // 30 Hz: the interval stays above 18 ms, so timer ticks are refused only by the spacing.
    {
        PacerFixture f;
        double t = 1000.0;
        for (int i = 0; i < 300; ++i)
            f.vblankAt (t += 1000.0 / 30.0);
        EXPECT_NEAR (f.pacer.intervalMs, 1000.0 / 30.0, 0.01);
        EXPECT_TRUE (f.timerTickAt (t + 13.0));
        EXPECT_FALSE (f.timerTickAt (t + 20.0));
    }

    // A v-blank 600 ms after the previous one leaves the interval alone; the first one only records
    // its time.
    {
        PacerFixture f;
        f.vblankAt (2000.0);
        EXPECT_EQ (f.pacer.intervalMs, 1000000000.0);
        f.vblankAt (2020.0);
        const double interval = f.pacer.intervalMs;
        f.vblankAt (2620.0);
        EXPECT_EQ (f.pacer.intervalMs, interval);
        EXPECT_EQ (f.pacer.lastVBlankMs, 2620.0);
    }

    // Two v-blanks 10 ms apart: the second tick is refused by the spacing.
    {
        PacerFixture f;
        f.vblankAt (5000.0);
        f.vblankAt (5010.0);
        EXPECT_EQ (f.vblankTicks, 1);
    }
}

TEST (VSyncPacer, AttachReplacesAndDetachDropsTheCallback)
{
    juce::Component view;
    VSyncPacer pacer;
    int first = 0, second = 0;
    pacer.attach (&view, [&first] { ++first; });
    pacer.intervalMs = 16.0;
    pacer.attach (&view, [&second] { ++second; });
    EXPECT_EQ (pacer.intervalMs, 16.0); // re-attaching keeps the measurement
    pacer.onVBlank();
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, 1);
    EXPECT_FALSE (pacer.inCallback);
    pacer.detach();
    EXPECT_EQ (pacer.attachment, nullptr);
    EXPECT_FALSE ((bool) pacer.callback);
}

// The owner's timer only watches while the v-blank drives, and fills in at its own rate again as
// soon as one of its ticks finds the v-blanks stopped.
TEST (VSyncPacer, FillInTimerWatchesSlowlyWhileTheVBlankDrives)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Owner : juce::Timer
    {
        void timerCallback() override {}
    } owner;
    juce::Component view;
    PacerFixture f;
    f.pacer.attach (&view, f.pacer.callback, &owner);
    owner.startTimer (33);

    struct Step
    {
        char event; // 'v' v-blank, 't' timer tick
        double t;
        bool admitted;
        int interval;
    };
    double t = 1000.0;
    EXPECT_TRUE (f.timerTickAt (t)) << "no v-blank yet";
    EXPECT_EQ (owner.getTimerInterval(), 33);
    while (f.pacer.intervalMs > 18.000000000000004)
        f.vblankAt (t += 1000.0 / 60.0);
    const Step steps[] = {
        { 't', t + 5.0, false, VSyncPacer::watchIntervalMs },  // the v-blank drives: the timer slows
        { 'v', t + 16.7, true, VSyncPacer::watchIntervalMs },  // v-blanks leave it alone
        { 't', t + 40.0, false, VSyncPacer::watchIntervalMs },
        { 't', t + 51.0, true, 33 },                            // 33.3 ms without a v-blank: back at 33 ms
        { 't', t + 84.0, true, 33 },
        { 'v', t + 90.0, false, 33 },                           // the spacing refuses the tick
        { 't', t + 97.0, true, 33 },                            // after the gap the interval is too long to drive
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (::testing::Message() << s.event << " at " << s.t);
        if (s.event == 'v')
        {
            const int before = f.vblankTicks;
            f.vblankAt (s.t);
            EXPECT_EQ (f.vblankTicks - before, s.admitted ? 1 : 0);
        }
        else
        {
            EXPECT_EQ (f.timerTickAt (s.t), s.admitted);
        }
        EXPECT_EQ (owner.getTimerInterval(), s.interval);
    }

    // A stopped timer stays stopped; detaching hands a slowed timer its own rate back.
    f.pacer.detach();
    EXPECT_EQ (owner.getTimerInterval(), 33);
    owner.stopTimer();
    VSyncPacer idle;
    idle.clock = &ManualClock::read;
    idle.intervalMs = 16.0;
    idle.lastVBlankMs = ManualClock::nowMs;
    idle.attach (&view, [] {}, &owner);
    EXPECT_FALSE (idle.admitTick (ManualClock::nowMs + 1.0));
    EXPECT_FALSE (owner.isTimerRunning());
}
