#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The display that holds the most of a screen area; on equal areas (none at all included) the later
// one in the list. Null for an empty list.
inline const juce::Displays::Display* displayHoldingMost (const juce::Array<juce::Displays::Display>& displays,
                                                          juce::Rectangle<int> area)
{
    const juce::Displays::Display* chosen = nullptr;
    long long best = -1;
    for (const auto& d : displays)
    {
        const auto overlap = d.totalArea.getIntersection (area);
        const long long held = (long long) overlap.getWidth() * overlap.getHeight();
        if (held >= best)
        {
            best = held;
            chosen = &d;
        }
    }
    return chosen;
}
