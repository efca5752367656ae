#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Whether a component shows on the screen, as juce::Component::isShowing() answers it, but asking
// the window system whether the window is minimised at most once per interval. That question is a
// round trip to the display server; asked at every refresh tick it was a steady cost of an editor
// at rest. The visibility of the component and its parents is read at every call.
class ShowingCache
{
public:
    bool isShowing (const juce::Component& component, double nowMs);

    // Forgets the window state: the next call asks the window system again.
    void invalidate() noexcept { answered = false; }

    static constexpr double pollIntervalMs = 250.0;

    // Counts the window-system queries.
    int windowQueries = 0;

    // Whether the window of a top-level component is minimised; tests replace the window system's
    // answer (and then need no window).
    std::function<bool (const juce::Component& top)> minimisedQuery;

private:
    bool answered = false;
    juce::uint32 peerId = 0;
    double polledMs = 0.0;
    bool minimised = false;
};
