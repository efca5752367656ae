#pragma once

// The smoothing state of one gain-reduction display: the held reduction drawn beside the live one,
// the hold time left and the time of the last update. Owned by the panel that draws the display;
// every field starts at zero, so the first update sees no elapsed time.
struct GrPeakHold
{
    float heldDb = 0.0f;       // held reduction, dB (at most 0)
    float holdSeconds = 0.0f;  // hold time left, s
    double lastUpdateMs = 0.0; // monotonic time of the last update, ms; 0 before the first
};
