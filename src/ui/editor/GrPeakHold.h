#pragma once

#include <algorithm>

// The smoothing state of one gain-reduction display: the held reduction drawn beside the live one,
// the hold time left and the time of the last update. Owned by the panel that draws the display;
// every field starts at zero, so the first update sees no elapsed time.
struct GrPeakHold
{
    float heldDb = 0.0f;       // held reduction, dB (at most 0)
    float holdSeconds = 0.0f;  // hold time left, s
    double lastUpdateMs = 0.0; // monotonic time of the last update, ms; 0 before the first

    static constexpr float holdTimeSeconds = 1.0f;
    static constexpr float returnDbPerSecond = 24.0f;
    static constexpr float longestStepSeconds = 0.2f; // a stalled refresh counts as no more than this

    // A new reduction x (dB, at most 0) at time nowMs: a deeper value is taken at once and held for
    // 1 s, then the held value returns toward 0 at 24 dB/s, never above the current reduction.
    void update (float x, double nowMs) noexcept
    {
        const double dt = lastUpdateMs > 0.0 ? (nowMs - lastUpdateMs) / 1000.0 : 0.0;
        lastUpdateMs = nowMs;

        if (x <= heldDb)
        {
            heldDb = x;
            holdSeconds = holdTimeSeconds;
            return;
        }

        const float d = std::clamp ((float) dt, 0.0f, longestStepSeconds);
        if (holdSeconds > 0.0f)
            holdSeconds -= d;
        else
            heldDb = std::min (heldDb + returnDbPerSecond * d, 0.0f);

        if (heldDb > x)
            heldDb = x;
    }
};
