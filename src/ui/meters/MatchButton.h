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

    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
    void timerCallback() override;

    std::function<void (const juce::MouseEvent&)> onSecondaryClick;
    float unityGainDb = 0.0f; // written by the refresh
    bool lastOnState = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchButton)
};
