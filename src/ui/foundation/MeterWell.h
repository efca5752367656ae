#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The bar meters of the unit panels and the trim strip: a dark well, the fill the caller paints into
// it, the outline over the fill, and a value read-out with its caption beside the well.

// The well's plate; paint it before the fill.
void paintMeterWell (juce::Graphics&, juce::Rectangle<float> well);

// The well's outline; paint it after the fill.
void paintMeterWellOutline (juce::Graphics&, juce::Rectangle<float> well);

// Gain reduction hanging from `top`, `length` pixels down: white, fading in towards the reduction's end.
// Nothing is painted under half a pixel.
void paintReductionFill (juce::Graphics&, float x, float top, float width, float length);

// The 19 px value box of a meter `width` wide at `x`: `boxWidth` wide, centred on the meter, and
// centred in the `block` pixels below `top` (it overhangs them when the block is shorter).
juce::Rectangle<float> meterValueBox (float x, float width, float top, float block, float boxWidth);

// A meter's caption ("GR", "IN", ...) centred in its strip, in the dim caption colour.
void paintMeterCaption (juce::Graphics&, const juce::String& text, const juce::Font& font, juce::Rectangle<float> strip);

// What a meter's gauge paints into: its bounds less a 3 px margin.
juce::Rectangle<float> meterGaugeInner (juce::Rectangle<int> bounds);
