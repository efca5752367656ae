/*
 * Paints one chain-strip tab and turns mouse input on it into callbacks for its owner. The layout
 * pass sets the lamp and button rectangles that painting, tip lookup, cursor choice and the press
 * and drag tests all read, so they follow the current size. A press is sorted on mouse-down into
 * lamp click or possible drag, and the release or a long enough move decides the outcome. A drag
 * carries the source slot as an integer, which the target tab checks and then hands to the reorder
 * callback with its own slot.
 */
#include "ui/foundation/ChainSection.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
const char* unitCaption (int unit)
{
    switch (unit)
    {
        case 0: return "EQ";
        case 1: return "COMP";
        case 2: return "SAT";
        case 3: return "DE-DYN";
        default: return "";
    }
}

juce::Colour panelBackground()
{
    switch (currentThemeIndex.load (std::memory_order_relaxed))
    {
        case themeInk: return themedColour (juce::Colour (0xFF0A0908));
        case themeMinimal: return themedColour (juce::Colour (0xFF08080A));
        case themePatina: return themedColour (juce::Colour (0xFF0B0A08));
        default: return themedColour (juce::Colour (0xFF07080B));
    }
}

// Same colours with no saturation (luma kept), alpha kept.
void desaturate (juce::Image& image)
{
    juce::Image::BitmapData bits (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
        {
            const auto c = bits.getPixelColour (x, y);
            bits.setPixelColour (x, y, c.withSaturation (0.0f));
        }
}
} // namespace

ChainSection::ChainSection (int slotIndex, int unitIndex, juce::Component* hostedPanel)
    : slot (slotIndex), unit (unitIndex), panel (hostedPanel)
{
    // The panel may be null. As a child component it is not owned by the tab and must outlive it,
    // because the destructor still dereferences the pointer.
    if (panel != nullptr)
        addAndMakeVisible (panel);
    // The callbacks are looked up at click time, so the owner can assign them after construction;
    // an empty one is skipped.
    bypassButton.onClick = [this] {
        if (onBypassClick)
            onBypassClick (unit);
    };
    bypassButton.shiftClick = [this] {
        if (onBypassShiftClick)
            onBypassShiftClick (unit);
    };
    addAndMakeVisible (bypassButton);
    setTipKey (bypassButton, "UNIT.BYPASS");
}

ChainSection::~ChainSection()
{
    // A panel that has since been added to another parent is left there; only one still in this
    // tab is detached.
    if (panel != nullptr && panel->getParentComponent() == this)
        removeChildComponent (panel);
}

void ChainSection::resized()
{
    // At full strip height t is 25 and t / 2 is 12, so the lamp covers y 9 to 15 and the button y
    // 5 to 20, ending 6 px from the right edge. The max calls keep a very small tab from giving
    // its panel a negative size.
    const int t = std::min (getHeight(), stripHeight);
    ledBounds = { 11.0f, (float) (t / 2 - 3), 6.0f, 6.0f };
    bypassButton.setBounds (getWidth() - 68, t / 2 - 7, 62, 15);
    if (panel != nullptr)
        panel->setBounds (2, t + 2, std::max (getWidth() - 4, 0), std::max (getHeight() - t - 4, 0));
}

void ChainSection::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const int t = std::min (getHeight(), stripHeight);
    const auto& palette = currentPalette();
    const auto accent = unitAccentColour (unit);

    g.fillAll (panelBackground());
    if (dragOver)
        g.fillAll (accent.withAlpha ((juce::uint8) 0x1A));

    g.setColour (active ? palette.slot (1) : palette.slot (1).withAlpha ((juce::uint8) 0x8C));
    g.fillRect (0.0f, 0.0f, W, (float) t);

    // With a 25-px strip the grip is 11 px high. Its 29 slanted strokes at 3.4 px spacing span
    // 95.2 px, and starting 47.6 px left of the middle centres them.
    const float grip = std::min (11.0f, 0.7f * (float) (t - 8));
    const float w = 0.22f * grip, c = (float) (t / 2);
    g.setColour (themedColour (juce::Colour (0xFF8A8E96)).withAlpha ((juce::uint8) 0x4C));
    for (int i = 0; i <= 28; ++i)
    {
        const float x = W / 2.0f - 47.6f + 3.4f * (float) i;
        g.drawLine (x - w, c + grip / 2.0f, x + w, c - grip / 2.0f, 1.0f);
    }

    g.setFont (uiFont (false, 13.0f));
    g.setColour (powered ? palette.slot (13).withAlpha ((juce::uint8) 0xB8) : palette.slot (14).withAlpha ((juce::uint8) 0x80));
    g.drawText (unitCaption (unit),
                juce::Rectangle<float> (ledBounds.getRight() + 8.0f, ledBounds.getCentreY() - (float) (t / 2) + 1.0f,
                                        (float) ((int) W - 16), (float) t),
                juce::Justification::centredLeft, true);

    g.setColour (palette.slot (3).withAlpha ((juce::uint8) 0xB2));
    g.fillRect (0.0f, 0.0f, W, 1.0f);
    g.fillRect (W - 1.0f, 0.0f, 1.0f, H);

    drawStatusLed (g, powered, ledBounds);
}

void ChainSection::paintOverChildren (juce::Graphics& g)
{
    // Taking the snapshot paints this component again, including this method. The snapshotting
    // flag makes that inner call return at once; without it the painting would recurse endlessly.
    if (powered || snapshotting)
        return;
    const int h = std::max (getHeight() - stripHeight, 0);
    if (getWidth() < 1 || h < 1)
        return;
    snapshotting = true;
    // Only the area below the strip is captured, so an unpowered unit's panel turns grey while its
    // title strip keeps its colours.
    auto image = createComponentSnapshot ({ 0, stripHeight, getWidth(), h }, true, 1.0f);
    snapshotting = false;
    desaturate (image);
    g.drawImage (image, juce::Rectangle<float> (0.0f, (float) stripHeight, (float) getWidth(), (float) h));
}

juce::String ChainSection::getTipKeyAt (juce::Point<int> p)
{
    // The lamp lies inside the strip, so it has to be tested before the general strip check. The
    // bypass button carries its own tip key.
    if (ledBounds.expanded (4.0f).contains (p.toFloat()))
        return "UNIT.POWER";
    if (p.y < stripHeight)
        return "UNIT.TAB";
    return {};
}

void ChainSection::mouseMove (const juce::MouseEvent& e)
{
    // The dragging hand shows only on the part of the strip that can be grabbed: left of the
    // button and off the lamp.
    const bool normal = e.y > stripHeight || e.x >= bypassButton.getX() - 2 || ledBounds.expanded (2.0f).contains (e.position);
    setMouseCursor (normal ? juce::MouseCursor::NormalCursor : juce::MouseCursor::DraggingHandCursor);
}

void ChainSection::mouseExit (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::NormalCursor); }

void ChainSection::mouseDown (const juce::MouseEvent& e)
{
    if (e.y <= stripHeight)
    {
        // Remembers that the press began on the lamp; mouseUp needs this as well as a release
        // there before it reports a power click.
        ledPressed = ledBounds.expanded (3.0f).contains (e.position);
        dragging = false;
    }
}

void ChainSection::mouseDrag (const juce::MouseEvent& e)
{
    // One press starts at most one drag; later moves are ignored until the flag is cleared.
    if (dragging)
        return;
    if (dragStartsAt (e.mouseDownPosition, e.position, e.y))
    {
        if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        {
            dragging = true;
            // The slot number is the drag description that isInterestedInDragSource and
            // itemDropped read back, so it must stay an int. The empty image lets JUCE draw the
            // dragged tab itself.
            container->startDragging (juce::var ((int) slot), this, juce::ScaledImage(), true);
        }
    }
}

bool ChainSection::dragStartsAt (juce::Point<float> d, juce::Point<float> now, int y) const
{
    // The rounded distance must reach 6 px: from (100, 10), a move to (103, 14) is 5 px and does
    // nothing, while (104, 14) is 5.66 px, rounds to 6 and starts a drag. The limit of 31 applies
    // to the current y, 6 px below the strip, whereas the button and lamp are checked against the
    // press position.
    return y <= 31 && juce::roundToInt (d.getDistanceFrom (now)) > 5 && d.x < (float) (bypassButton.getX() - 2)
        && ! ledBounds.expanded (3.0f).contains (d);
}

void ChainSection::mouseUp (const juce::MouseEvent& e)
{
    if (ledPressed && ! dragging && ledBounds.expanded (3.0f).contains (e.position) && onPowerClick)
        onPowerClick (unit);
    ledPressed = false;
    dragging = false;
    repaint();
}

bool ChainSection::isInterestedInDragSource (const SourceDetails& details)
{
    // Only tabs under the same drag container (the same editor): drags may cross windows, and a
    // tab of another plug-in instance would reorder this instance's chain.
    auto* source = dynamic_cast<ChainSection*> (details.sourceComponent.get());
    // The cast gives null for a source that is not a tab or no longer exists.
    if (source == nullptr || source == this)
        return false;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr || juce::DragAndDropContainer::findParentDragContainerFor (source) != container)
        return false;
    return details.description.isInt() && (int) details.description != slot;
}

void ChainSection::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void ChainSection::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void ChainSection::itemDropped (const SourceDetails& details)
{
    // JUCE may not call itemDragExit after a drop, so the highlight is cleared here too.
    dragOver = false;
    repaint();
    // Dropping the tab of slot 0 on slot 2 calls onReorder (0, 2).
    if (onReorder)
        onReorder ((int) details.description, slot);
}
