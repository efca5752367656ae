#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Connects a view to its display's v-blank, measures the frame interval and decides which of the
// view's refresh ticks (from its timer or from the v-blank) run. Message thread only.
class VSyncPacer
{
public:
    VSyncPacer() = default;
    ~VSyncPacer()
    {
        fillInTimer = nullptr; // the owner's timer may be going too
        detach();
    }

    // Runs the callback at every v-blank of the component's window (the measured interval is kept).
    // The owner's own timer, when given, is its fill-in timer: while the v-blank drives, admitTick
    // slows it to a watch rate (its ticks would all be refused), and puts its interval back at the
    // first tick that finds the v-blanks stopped.
    void attach (juce::Component* component, std::function<void()> newCallback, juce::Timer* ownTimer = nullptr);
    // No v-blank reaches the owner afterwards.
    void detach();

    // Whether the tick at the given time runs; owners call it first in their timer callback.
    bool admitTick (double nowMs);

    // One v-blank: measures the interval and runs the callback.
    void onVBlank();

    std::function<void()> callback;
    std::unique_ptr<juce::VBlankAttachment> attachment;
    double lastVBlankMs = -1000000000.0;
    double lastTickMs = -1000000000.0;
    double intervalMs = 1000000000.0;
    bool inCallback = false;

    // The monotonic millisecond clock of the v-blank step.
    double (*clock)() = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // The fill-in timer and the interval it runs at while it fills in.
    juce::Timer* fillInTimer = nullptr;
    int fillInIntervalMs = 0;
    static constexpr int watchIntervalMs = 100;

    JUCE_DECLARE_NON_COPYABLE (VSyncPacer)
};
