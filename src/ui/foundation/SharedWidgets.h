#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Small widgets shared by the editor and the unit panels.

// A unit's BYPASS button. Shift-click runs shiftClick instead of a click; a click that the editor's
// click spy marked between press and release is swallowed.
class BypassButton : public juce::TextButton
{
public:
    BypassButton() = default;

    bool bypassLit = false;
    std::function<void()> shiftClick;
    bool soloHighlight = false;
    bool swallowNextClick = false;
    bool shiftClickInProgress = false;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
    void paintOverChildren (juce::Graphics&) override;
};

// The header's undo (and, mirrored, redo) arrow.
class CurvedArrowButton : public juce::Button
{
public:
    explicit CurvedArrowButton (bool isMirrored = false) : juce::Button ({}), mirrored (isMirrored) {}

    bool mirrored = false;

    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};

// The undo history read-out: position over total, or "--" without history.
class HistoryCountView : public juce::Component
{
public:
    juce::int32 position = 0;
    juce::int32 total = 0;

    void paint (juce::Graphics&) override;
};

// The master power switch.
class PowerButton : public juce::Button
{
public:
    PowerButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};

// The analyser / image view switch.
class CorrButton : public juce::Button
{
public:
    CorrButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};

// The input fader drawn over the meters: it takes clicks only near its thumb.
class OverlayFader : public juce::Slider
{
public:
    using juce::Slider::Slider;
    bool hitTest (int x, int y) override;
};

// A unit's accent: 0 EQ, 1 COMP, 2 SAT, 3 DE-DYN; anything else the dim text colour.
juce::Colour unitAccentColour (int unit);

// A round status lamp in the rectangle (its width gives the size).
void drawStatusLed (juce::Graphics&, bool on, juce::Rectangle<float> r);

// Makes the button a dog-eared plate with the click handler, and adds it to the parent.
void addDogEarButton (juce::Component& parent, juce::Button& button, std::function<void()> onClick);
