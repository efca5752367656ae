#include "ui/meters/MeterComponent.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// The meter's clock in this test: one gauge step a design tick (1/60 s) after the last.
double restNowMs = 0.0;
double restClock() { return restNowMs; }
} // namespace

// A level meter fed silence stops changing once its levels have fallen out of every scale: its
// gauge then reports nothing new and nothing is repainted.
TEST (MeterRest, SilenceStopsTheChangesOnceTheLevelsRest)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        const char* name;
        float silencePeak, silenceRms;
        float zoom;
    };
    // 2: the lowest floor a scale shows. Digital silence through the chain publishes -100 dB, under
    // every floor at the default zoom.
    const Case cases[] = { { "peaks of digital silence", -1000.0f, -1000.0f, 2.0f },
                           { "floored readings", -150.0f, -200.0f, 2.0f },
                           { "the chain's silence at the default zoom", -100.0f, -100.0f, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterComponent m (MeterComponent::Type::level);
        m.stopTimer();
        m.pacer.clock = &restClock;
        m.setSize (31, 748);
        m.zoom = c.zoom;

        // Music, then silence as the refresh feeds it: the levels only fall, the holds take a
        // reading above them again, and the ticks come 15 or 18.3 ms apart as a real timer's do.
        m.peakDb = m.peakHoldDb = m.rmsHoldDb = -3.0f;
        m.rmsDb = -6.0f;
        m.peakHoldTicks = m.rmsHoldTicks = 40.5f;
        m.peakFallSpeed = m.rmsFallSpeed = 0.25f;
        int lastChange = 0;
        for (int tick = 1; tick <= 2000; ++tick)
        {
            m.peakDb = std::max (m.peakDb, c.silencePeak);
            if (c.silencePeak > m.peakHoldDb)
            {
                m.peakHoldDb = c.silencePeak;
                m.peakHoldTicks = 40.5f;
                m.peakFallSpeed = 0.25f;
            }
            m.rmsDb = std::max (c.silenceRms, -150.0f);
            restNowMs += tick % 2 == 0 ? 15.0 : 1000.0 / 30.0 - 15.0;
            if (m.updateGauge())
                lastChange = tick;
        }
        EXPECT_GT (lastChange, 100) << "the levels fell for a while";
        EXPECT_LT (lastChange, 1000) << "and then rest";
        EXPECT_LE (m.peakDb, m.shownFloorDb);
        EXPECT_LE (m.peakHoldDb, m.shownFloorDb - 3.01f);
        EXPECT_LE (m.rmsHoldDb, m.shownFloorDb - 3.01f);

        // A new level is news again.
        m.peakDb = -20.0f;
        restNowMs += 1000.0 / 60.0;
        EXPECT_TRUE (m.updateGauge());
    }
}

// The meter asks for a new picture only when a drawn edge or marker moves by a whole pixel: a steady
// programme (the refresh feeding the same readings after every fall) asks for none, a change within
// a pixel asks for none, and a change of a few pixels is drawn at the next tick.
TEST (MeterRest, RepaintsOnlyForAVisibleStep)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Repaints : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return ++count > 0; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
        void releaseResources() override {}
        int count = 0;
    };

    MeterComponent m (MeterComponent::Type::level);
    m.stopTimer();
    m.pacer.clock = &restClock;
    m.setVisible (true);
    // 242 px, no lamp: a 240 px track holding 79 segments, so 237 px for the 60 dB of the RMS scale
    // (3.95 px a dB: -20 dB at 158 px), and a 240 px side strip (4 px a dB: -30 dB at 120 px, -29.5
    // at 122). The peak falls half a dB a tick, so a peak fed at -29.5 shows its column at -30 and its
    // hold at -29.5. 0.05 dB either way moves an edge by 0.2 px; half a dB by 2 px.
    m.setSize (31, 242);
    auto* spy = new Repaints();
    m.setCachedComponentImage (spy);

    // The refresh's feed, for a programme whose peaks keep reaching the holds (so they never fall).
    const auto feed = [&m] (float peak, float rms) {
        m.peakDb = std::max (m.peakDb, peak);
        m.peakHoldDb = std::max (m.peakHoldDb, peak);
        m.peakHoldTicks = 40.5f;
        m.peakFallSpeed = 0.25f;
        m.rmsDb = rms;
        m.rmsHoldDb = std::max (m.rmsHoldDb, rms);
        m.rmsHoldTicks = 40.5f;
        m.rmsFallSpeed = 0.25f;
    };
    const auto tick = [&m] {
        restNowMs += 1000.0 / 60.0;
        m.timerCallback();
    };

    // A steady programme: the holds stay fed, the picture settles and then asks for nothing.
    for (int i = 0; i < 10; ++i)
    {
        feed (-29.5f, -20.0f);
        tick();
    }
    spy->count = 0;
    for (int i = 0; i < 120; ++i)
    {
        feed (-29.5f, -20.0f);
        tick();
    }
    EXPECT_EQ (spy->count, 0) << "steady readings";

    // Readings that wander within a pixel: nothing to draw.
    const float within[][2] = { { -29.45f, -19.95f }, { -29.55f, -20.05f }, { -29.48f, -19.97f }, { -29.52f, -20.02f } };
    for (const auto& level : within)
    {
        feed (level[0], level[1]);
        tick();
    }
    EXPECT_EQ (spy->count, 0) << "changes within a pixel";

    // Half a dB is 2 px: drawn at the next tick, for the bar and for the side strip alone.
    feed (-29.5f, -19.5f);
    tick();
    EXPECT_EQ (spy->count, 1) << "the RMS bar rose";
    spy->count = 0;
    feed (-29.0f, -19.5f);
    tick();
    EXPECT_EQ (spy->count, 1) << "the peak column and its hold rose";
    m.setCachedComponentImage (nullptr);
}
