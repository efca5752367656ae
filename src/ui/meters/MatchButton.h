#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The header's UNITY switch; while UNITY is on it shows the gain offset the match applies. The
// component property "printArm" shows that UNITY is printed into renders.
class MatchButton : public juce::Button, public juce::Timer
{
public:
    MatchButton();
    ~MatchButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
    void timerCallback() override;

    // The pill's opacity (0..255) at a time of the millisecond clock: a 2 s pulse between 66 % and 85 %.
    static int pulseAlpha (double nowMs);

    static constexpr int pillWidthMax = 54;

    std::function<void (const juce::MouseEvent&)> onSecondaryClick;
    float unityGainDb = 0.0f; // written by the refresh
    bool lastOnState = false;

    // The high-resolution millisecond clock of the pulse.
    double (*clock)() = [] { return juce::Time::getMillisecondCounterHiRes(); };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchButton)
};
