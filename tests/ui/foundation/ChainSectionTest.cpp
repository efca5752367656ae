#include "FoundationTestSupport.h"
#include "ui/foundation/ChainSection.h"

using namespace kestal::test;

namespace
{
struct Strip : public juce::Component, public juce::DragAndDropContainer
{
};

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c, &c, now,
                             downAt, now, 1, false);
}

juce::DragAndDropTarget::SourceDetails dragFrom (juce::Component* source, juce::var description)
{
    return { description, source, { 10, 10 } };
}

// A coloured stand-in for a unit panel.
struct ColourPanel : public juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF20C040)); }
};
} // namespace

TEST (ChainSection, LayoutTipsAndLampClicks)
{
    ColourPanel panel;
    ChainSection tab (1, 2, &panel);
    tab.setSize (300, 200);
    EXPECT_EQ (tab.ledBounds, juce::Rectangle<float> (11, 9, 6, 6));
    EXPECT_EQ (tab.bypassButton.getBounds(), juce::Rectangle<int> (232, 5, 62, 15));
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (2, 27, 296, 171));
    EXPECT_EQ (tab.getTipKeyAt ({ 12, 10 }), "UNIT.POWER");
    EXPECT_EQ (tab.getTipKeyAt ({ 100, 10 }), "UNIT.TAB");
    EXPECT_EQ (tab.getTipKeyAt ({ 100, 100 }), "");
    EXPECT_EQ (tab.bypassButton.getProperties()["tipKey"].toString(), "UNIT.BYPASS");

    // A tab shorter than the strip uses its height.
    tab.setSize (300, 20);
    EXPECT_EQ (tab.ledBounds.getY(), 7.0f);

    tab.setSize (300, 200);
    int powerClicks = 0, bypassClicks = 0;
    tab.onPowerClick = [&] (int unit) { powerClicks += unit == 2 ? 1 : 100; };
    tab.onBypassClick = [&] (int unit) { bypassClicks += unit == 2 ? 1 : 100; };
    tab.mouseDown (mouseAt (tab, { 14, 12 }, { 14, 12 }));
    tab.mouseUp (mouseAt (tab, { 14, 12 }, { 14, 12 }));
    EXPECT_EQ (powerClicks, 1);
    tab.mouseDown (mouseAt (tab, { 14, 12 }, { 14, 12 }));
    tab.mouseUp (mouseAt (tab, { 40, 12 }, { 14, 12 })); // released off the lamp
    EXPECT_EQ (powerClicks, 1);
    tab.bypassButton.onClick();
    EXPECT_EQ (bypassClicks, 1);
}

TEST (ChainSection, DragStartAndDropRules)
{
    Strip strip, otherStrip;
    ChainSection a (0, 0, nullptr), b (1, 1, nullptr), foreign (2, 2, nullptr);
    strip.addAndMakeVisible (a);
    strip.addAndMakeVisible (b);
    otherStrip.addAndMakeVisible (foreign);
    for (auto* t : { &a, &b, &foreign })
        t->setSize (300, 200);

    // Drops: only integer descriptions from another tab of the same strip.
    EXPECT_TRUE (b.isInterestedInDragSource (dragFrom (&a, 0)));
    EXPECT_FALSE (a.isInterestedInDragSource (dragFrom (&a, 0)));       // on itself
    EXPECT_FALSE (b.isInterestedInDragSource (dragFrom (&a, 1)));       // own slot
    EXPECT_FALSE (b.isInterestedInDragSource (dragFrom (&a, "0")));     // not an integer
    EXPECT_FALSE (b.isInterestedInDragSource (dragFrom (&foreign, 2))); // another instance's strip
    EXPECT_FALSE (b.isInterestedInDragSource (dragFrom (nullptr, 0)));

    int from = -1, to = -1;
    b.onReorder = [&] (int f, int t) { from = f; to = t; };
    b.itemDragEnter (dragFrom (&a, 0));
    EXPECT_TRUE (b.dragOver);
    b.itemDropped (dragFrom (&a, 0));
    EXPECT_FALSE (b.dragOver);
    EXPECT_EQ (from, 0);
    EXPECT_EQ (to, 1);

    // Drag start: more than 5 px, left of the BYPASS button, not from the lamp. (A real drag needs a
    // dragging mouse source, so the refused gestures run through the mouse handlers and the accepted
    // one is checked on the rule itself.)
    const auto tryDrag = [&a] (juce::Point<float> down, juce::Point<float> now) {
        a.mouseDown (mouseAt (a, down, down));
        a.mouseDrag (mouseAt (a, now, down));
        const bool started = a.dragging;
        a.mouseUp (mouseAt (a, now, down));
        return started;
    };
    EXPECT_FALSE (tryDrag ({ 100, 12 }, { 104, 15 }));  // 5 px
    EXPECT_FALSE (tryDrag ({ 14, 12 }, { 40, 12 }));    // from the lamp
    EXPECT_FALSE (tryDrag ({ 240, 12 }, { 200, 12 }));  // right of the button's edge
    EXPECT_FALSE (a.dragStartsAt ({ 100, 12 }, { 110, 40 }, 40)); // below the strip
    EXPECT_TRUE (a.dragStartsAt ({ 100, 12 }, { 110, 12 }, 12));
}
