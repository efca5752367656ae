#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/editor/Tips.h"
#include "ui/foundation/SharedWidgets.h"

#include <functional>

// One tab of the chain strip: a 25-px title strip with power lamp, caption, grip and BYPASS above
// the unit's panel. Tabs are dragged by their strip and dropped on another tab to reorder the chain.
class ChainSection : public juce::Component, public juce::DragAndDropTarget, public kestal::tips::TipProvider
{
public:
    ChainSection (int slot, int unit, juce::Component* panel);
    ~ChainSection() override;

    std::function<void (int from, int to)> onReorder;
    std::function<void (int unit)> onBypassClick;
    std::function<void (int unit)> onBypassShiftClick;
    std::function<void (int unit)> onPowerClick;

    juce::int32 slot = 0;
    juce::int32 unit = 0;
    bool active = true;
    bool powered = true;
    bool snapshotting = false;
    bool ledPressed = false;
    bool dragOver = false;
    bool dragging = false;
    juce::Component* panel = nullptr;
    BypassButton bypassButton;
    juce::Rectangle<float> ledBounds;

    static constexpr int stripHeight = 25;

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    juce::String getTipKeyAt (juce::Point<int>) override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // Whether a drag from the press position to the current one (event y) starts a tab drag.
    bool dragStartsAt (juce::Point<float> down, juce::Point<float> now, int y) const;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChainSection)
};
