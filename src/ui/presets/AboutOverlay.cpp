#include "ui/presets/AboutOverlay.h"

#include <algorithm>

AboutComponent::AboutComponent() = default;
AboutComponent::~AboutComponent() = default;

void AboutComponent::paint (juce::Graphics&) {}
void AboutComponent::resized() {}

AboutOverlay::AboutOverlay() = default;
AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::mouseDown (const juce::MouseEvent&) {}
void AboutOverlay::paint (juce::Graphics&) {}
void AboutOverlay::resized() {}

void drawTrackedText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Colour colour,
                      int justificationFlags, juce::Rectangle<float> area, float tracking)
{
    // Each letter is measured alone; the tracking goes between letters, not after the last.
    float total = 0.0f;
    int letters = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        total += font.getStringWidthFloat (juce::String::charToString (p.getAndAdvance()));
        ++letters;
    }
    total += tracking * (float) std::max (0, letters - 1);

    float x = area.getX();
    if ((justificationFlags & juce::Justification::horizontallyCentred) != 0)
        x = area.getX() + (area.getWidth() - total) / 2.0f;
    else if ((justificationFlags & juce::Justification::right) != 0)
        x = area.getRight() - total;

    const float baseline = area.getY() + (area.getHeight() - font.getHeight()) / 2.0f - 0.4f + font.getAscent();

    juce::GlyphArrangement glyphs;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto letter = juce::String::charToString (p.getAndAdvance());
        glyphs.addLineOfText (font, letter, x, baseline);
        x += font.getStringWidthFloat (letter) + tracking;
    }
    g.setColour (colour);
    glyphs.draw (g);
}
