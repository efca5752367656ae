#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The analyser's figures for its diagnostics text. The tick, drawing, worker and attachment code store
// them where they measure them, on whichever thread that is; the text reads them on the message
// thread. Every figure is a relaxed atomic: a text may mix neighbouring frames, never a torn value.
struct AnalyserStatistics
{
    using Ms = std::atomic<double>;
    using Rate = std::atomic<float>;
    using Count = std::atomic<int>;

    static void set (Ms& figure, double value) noexcept { figure.store (value, std::memory_order_relaxed); }
    static void set (Rate& figure, float value) noexcept { figure.store (value, std::memory_order_relaxed); }
    static void set (Count& figure, int value) noexcept { figure.store (value, std::memory_order_relaxed); }
    static double get (const Ms& figure) noexcept { return figure.load (std::memory_order_relaxed); }
    static float get (const Rate& figure) noexcept { return figure.load (std::memory_order_relaxed); }
    static int get (const Count& figure) noexcept { return figure.load (std::memory_order_relaxed); }
    // new = old + factor x (sample - old); one writer per figure at a time.
    static void smooth (Ms& figure, double sample, double factor) noexcept
    {
        const double old = get (figure);
        set (figure, old + (sample - old) * factor);
    }

    // Events per second over windows of at least a second; the counter belongs to one thread.
    struct RateWindow
    {
        int events = -1; // -1 until the first event opens the window
        double startMs = 0.0;
        void count (Rate& rate, double nowMs) noexcept;
    };

    // Paint governor: its smoothed paint time, the tier and its changes (time of the last change on the
    // analyser's clock, 0 for none).
    Ms paintEmaMs { 0.0 }, paintEmaWorstMs { 0.0 }, lastTierChangeMs { 0.0 };
    Count paintTier { 0 }, tierChanges { 0 }, worstTier { 0 };

    // Ticks per second and where they come from: v-blanks, the fallback timer and the worker's frames.
    Rate ticksPerSecond { 0.0f }, vblanksPerSecond { 0.0f }, timerTicksPerSecond { 0.0f }, pumpedTicksPerSecond { 0.0f };
    RateWindow pumpedWindow; // the worker's

    // Smoothed costs (ms) of the stages of a picture.
    Ms prepMs { 0.0 }, chromeMs { 0.0 }, accumMs { 0.0 }, bandsMs { 0.0 }, eqMs { 0.0 }, miscMs { 0.0 }, readoutMs { 0.0 };

    // The EQ curve: rebuilds, smoothed costs, the glow blits (made and skipped as empty, whether the last
    // one was skipped), the glow's box, its strips with their summed area and the weight-curve mask.
    Rate eqRebuildsPerSecond { 0.0f };
    Ms eqRebuildMs { 0.0 }, eqFrameMs { 0.0 }, eqStrokeMs { 0.0 }, eqBlitMs { 0.0 };
    std::atomic<juce::int64> glowBlits { 0 }, glowBlitsSkipped { 0 };
    Count lastGlowSkipped { 0 };
    Count glowBoxWidth { 0 }, glowBoxHeight { 0 }, glowStrips { 0 }, routeMask { 0 };
    std::atomic<juce::int64> glowStripArea { 0 };

    // Smoothed costs (ms) of the PARTIAL view's parts.
    Ms hazeMs { 0.0 }, cutMs { 0.0 }, stringsMs { 0.0 }, tailsMs { 0.0 };
};

inline void AnalyserStatistics::RateWindow::count (Rate& rate, double nowMs) noexcept
{
    if (events < 0)
    {
        events = 0;
        startMs = nowMs;
        return;
    }
    ++events;
    const double elapsed = nowMs - startMs;
    if (elapsed >= 1000.0)
    {
        set (rate, (float) (events * 1000.0 / elapsed));
        events = 0;
        startMs = nowMs;
    }
}
