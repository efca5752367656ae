#pragma once

#include <juce_graphics/juce_graphics.h>

// Caption and glow helpers with process-wide caches: soft plate shadows, single-line glyph layouts,
// fitted captions, halo captions and pill widths.

// Draws a soft shadow around the rounded rectangle; the caller draws the plate afterwards. Any thread.
void drawSoftShadow (juce::Graphics&, juce::Colour colour, juce::Rectangle<float> box, float cornerRadius);

// Number of mask pairs in the shadow cache (it holds at most 257).
int shadowMaskCacheSize();

struct CachedGlyphLayout
{
    juce::GlyphArrangement glyphs; // the text on one line at the origin
    float width = 0.0f;
};

// The layout of the text in the font, from the process-wide cache. Valid until the cache is next
// emptied: use it at once. Message thread.
const CachedGlyphLayout& getCachedGlyphLayout (const juce::Font&, const juce::String& text);

// Number of layouts in the glyph layout cache (emptied when a miss finds more than 4000).
int glyphLayoutCacheSize();

// Fits a one-line caption into the box (shrinking the font, never below 6.5) and returns its layout
// with the placement that centres it; null for an empty text, a box below 1 px or an unmeasurable font.
const CachedGlyphLayout* fitTextToBox (const juce::String& text, juce::Point<int> origin, juce::Point<int> size,
                                       juce::Font& font, juce::AffineTransform& placement);

// The fitted caption with a one-pixel halo around it.
void drawHaloText (juce::Graphics&, const juce::String& text, juce::Point<int> origin, juce::Point<int> size,
                   juce::Font font, juce::Colour haloColour, juce::Colour textColour);

// Width of a pill button that holds the widest of the labels (count at least 1).
int measurePillWidth (const char* const* labels, int count);
