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
