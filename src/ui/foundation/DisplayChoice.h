#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Which display holds the most of a screen area when two hold as much.
enum class OnEqualAreas
{
    first,
    last
};

// The display that holds the most of a screen area, the first or the last of those that hold as much.
// Null for an empty list, and with `overlapNeeded` when no display holds any of the area.
inline const juce::Displays::Display* displayHoldingMost (const juce::Array<juce::Displays::Display>& displays,
                                                          juce::Rectangle<int> area, OnEqualAreas onEqual = OnEqualAreas::last,
                                                          bool overlapNeeded = false)
{
    const juce::Displays::Display* chosen = nullptr;
    long long best = overlapNeeded ? 0 : -1;
    for (const auto& d : displays)
    {
        const auto overlap = d.totalArea.getIntersection (area);
        const long long held = (long long) overlap.getWidth() * overlap.getHeight();
        if (overlapNeeded && held == 0)
            continue;
        if (onEqual == OnEqualAreas::last ? held >= best : held > best)
        {
            best = held;
            chosen = &d;
        }
    }
    return chosen;
}

// The main display, or the first of the list when none is marked main. The list must not be empty.
inline const juce::Displays::Display& mainOrFirstDisplay (const juce::Array<juce::Displays::Display>& displays)
{
    for (const auto& d : displays)
        if (d.isMain)
            return d;
    return displays.getReference (0);
}
