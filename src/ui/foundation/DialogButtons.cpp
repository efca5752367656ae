/*
 * Paints three kinds of dialog control: plated or outlined buttons, toggle chips and underlined
 * links. Each paint call derives its colours afresh from the hover, press and toggle state JUCE
 * passes in or holds, so no look is stored between paints. The helpers at the top supply the plate
 * rectangle and the darker and lighter plate shades. Buttons and links scale their caption with
 * their height, within fixed limits.
 */
#include "ui/foundation/DialogButtons.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
// The half-pixel inset puts the edges on pixel centres: a 100 by 30 component gives a 99 by 29
// plate at (0.5, 0.5).
juce::Rectangle<float> plateRect (const juce::Component& c)
{
    return { 0.5f, 0.5f, (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0) };
}

// Darkens by scaling each channel and truncating, with alpha kept: 183 times 0.877193 gives 160.
// The factor must stay within 0 to 1 for the result to fit a byte.
juce::Colour channelsTimes (juce::Colour c, double k)
{
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) ((double) v * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// Shrinks each channel's distance to 255 by the factor k, so a smaller k is brighter and 1 changes
// nothing: 183 with 0.9090909 becomes 189.
juce::Colour towardsWhite (juce::Colour c, double k)
{
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - (double) v) * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}
} // namespace

DlgButton::DlgButton (const juce::String& text, int s) : juce::TextButton (text), style (s)
{
    setButtonText (text);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

float DlgButton::captionHeight (int buttonHeight)
{
    // A 32-px button gets 12.16; heights up to 30 stay at 11.5 and from 37 up at 14.
    return juce::jlimit (11.5f, 14.0f, 0.38f * (float) buttonHeight);
}

void DlgButton::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const auto r = plateRect (*this);
    // Stays empty for style 2 and for unlisted styles, which then get no fill and no plate
    // shading.
    std::optional<juce::Colour> plate;
    juce::Colour text (0xDBF3F3F2);
    switch (style)
    {
        case 0: plate = themedColour (juce::Colour (0xFFE8E2D2)); text = juce::Colour (0xFF14171D); break;
        case 1: plate = juce::Colour (0xFFB71D16); text = juce::Colour (0xFFF3F3F2); break;
        case 2: text = juce::Colour (0xFFF3F3F2); break;
        default: break;
    }

    // Pressed takes precedence over hover. The caption's alpha drops to 90 percent, for example
    // from 219 to 197, even when there is no plate.
    if (pressed)
    {
        text = text.withAlpha ((juce::uint8) std::min (255L, std::lround (text.getAlpha() * 0.9)));
        if (plate)
            plate = channelsTimes (*plate, 0.877193);
    }
    else if (mouseOver && plate)
    {
        plate = towardsWhite (*plate, 0.9090909);
    }

    if (plate)
    {
        g.setColour (*plate);
        g.fillRoundedRectangle (r, 4.0f);
    }
    if (style == 2)
    {
        // The outline follows hover alone, so pressing a style 2 button changes only its caption.
        g.setColour (juce::Colour (mouseOver ? 0xD9F3F3F2 : 0x8CF3F3F2));
        g.drawRoundedRectangle (r, 4.0f, 1.2f);
    }

    g.setColour (text);
    g.setFont (uiFont (true, captionHeight (getHeight())));
    g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 0.85f);
}

//==============================================================================
EngineChip::EngineChip (const juce::String& text) : juce::Button (text)
{
    setButtonText (text);
    // A click does not flip the chip; its owner sets the toggle state, which paintButton reads for
    // the outline and caption.
    setClickingTogglesState (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void EngineChip::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const auto& palette = currentPalette();
    auto plate = palette.slot (2);
    if (pressed)
        plate = channelsTimes (plate, 0.89285713);
    g.setColour (plate.withAlpha ((juce::uint8) (mouseOver ? 0xD9 : 0x73)));
    g.fillRoundedRectangle (plateRect (*this), 3.0f);

    const bool on = getToggleState();
    if (on)
    {
        g.setColour (themedColour (juce::Colour (0xFFCED0D3)));
        // The outline is inset 1.1 px on every side: at width 60 it runs from 1.1 to 58.9.
        g.drawRoundedRectangle ({ 1.1f, 1.1f, std::max ((float) getWidth() - 1.0f - 1.2f, 0.0f),
                                  std::max ((float) getHeight() - 1.0f - 1.2f, 0.0f) },
                                3.0f, 1.0f);
    }
    // The on state outranks hover for the caption, while the plate's alpha above depends on hover
    // only.
    g.setColour (palette.slot (13).withAlpha ((juce::uint8) (on ? 0xF2 : mouseOver ? 0xE6 : 0xA6)));
    g.setFont (uiFont (true, 10.5f));
    g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 0.8f);
}

//==============================================================================
DlgLink::DlgLink (const juce::String& t, const juce::String& u) : juce::Button (t), text (t), url (u)
{
    setButtonText (t);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

float DlgLink::captionHeight (int linkHeight)
{
    // A 20-px link gets 12; heights up to 17 stay at 10.5 and from 21 up at 12.5.
    return juce::jlimit (10.5f, 12.5f, 0.6f * (float) linkHeight);
}

void DlgLink::clicked()
{
    // Without a handler or with an empty address the click does nothing.
    if (openUrl && url.isNotEmpty())
        openUrl (juce::URL (url));
}

void DlgLink::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const auto font = uiFont (true, captionHeight (getHeight()));
    const auto colour = juce::Colour (0xFFF3F3F2).withAlpha ((juce::uint8) ((mouseOver || pressed) ? 255 : 158));
    g.setColour (colour);
    g.setFont (font);
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.9f);

    const float W = (float) getWidth(), H = (float) getHeight();
    // The underline is as wide as the caption but never wider than the link: a 60-px caption in a
    // 100-px link is underlined from x 20 to 80.
    const float tw = std::min (font.getStringWidthFloat (text), W);
    g.fillRect ((W - tw) / 2.0f, H / 2.0f + 0.52f * font.getHeight(), tw, 1.0f);
}
