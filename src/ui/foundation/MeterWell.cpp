/*
 * Paints the parts of a bar meter in theme colours and works out the boxes around it, keeping no
 * state, so the paint order is up to the caller.
 */
#include "ui/foundation/MeterWell.h"

#include "ui/foundation/ThemePalette.h"

#include <algorithm>

void paintMeterWell (juce::Graphics& g, juce::Rectangle<float> well)
{
    g.setColour (themedColour (juce::Colour (0xff07080b)));
    g.fillRoundedRectangle (well, 2.0f);
}

void paintMeterWellOutline (juce::Graphics& g, juce::Rectangle<float> well)
{
    g.setColour (currentPalette().slot (slotOutline).withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (well, 2.0f, 0.7f);
}

void paintReductionFill (juce::Graphics& g, float x, float top, float width, float length)
{
    // Negated so that a NaN length paints nothing either.
    if (! (length > 0.5f))
        return;
    const auto c = themedColour (juce::Colour (0xfff3f3f2));
    // The gradient is stretched to the current length, so even a short fill reaches its strongest
    // alpha at the lower end.
    g.setGradientFill (juce::ColourGradient (c.withAlpha ((juce::uint8) 0x14), x, top, c.withAlpha ((juce::uint8) 0xf5), x, top + length, false));
    g.fillRoundedRectangle (x, top, width, length, 2.0f);
}

juce::Rectangle<float> meterValueBox (float x, float width, float top, float block, float boxWidth)
{
    // With top 100 and block 11 the box starts at 100 - 4 = 96.
    return { x + width / 2.0f - boxWidth / 2.0f, top + (block - 19.0f) / 2.0f, boxWidth, 19.0f };
}

void paintMeterCaption (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> strip)
{
    g.setColour (currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0x8c));
    g.setFont (font);
    g.drawText (text, strip, juce::Justification::centred, false);
}

juce::Rectangle<float> meterGaugeInner (juce::Rectangle<int> bounds)
{
    // Bounds narrower than 6 px give a width of 0, not a negative one.
    return juce::Rectangle<int> (bounds.getX() + 3, bounds.getY() + 3, std::max (bounds.getWidth() - 6, 0), std::max (bounds.getHeight() - 6, 0))
        .toFloat();
}
