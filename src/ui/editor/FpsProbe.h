#pragma once

// Opt-in frame-time probe: drawing and timing paths report a fixed label and a time in milliseconds
// (0 where only the rate counts). Any thread may call it.
struct FpsProbe
{
    static void record (const char* label, double ms);
};
