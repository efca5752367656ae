#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The About card: the maker's lockup, the product word, the version line and the calligraphy picture.
class AboutComponent : public juce::Component
{
public:
    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Image inkImage; // invalid while the picture is not prepared

    static constexpr int cardWidth = 440;
    static constexpr int cardHeight = 470;
    static constexpr int inkWidth = 340;
    static constexpr int inkHeight = 382;

    // Alpha of the ink for a pixel whose brightest channel is v (0-255): dark strokes opaque, v of
    // 204 and above transparent.
    static juce::uint8 inkAlpha (int v);
    // The picture as ink: rescaled to 340 x 382, every pixel colour (18, 18, 20) with the alpha of its
    // brightest channel. Invalid for an invalid picture.
    static juce::Image makeInkImage (const juce::Image& picture);
    // The embedded calligraphy picture, decoded through JUCE's image cache.
    static juce::Image loadCalligraphy();
};

// The dimmed overlay over the whole editor that holds the About card; a click outside the card closes it.
class AboutOverlay : public juce::Component
{
public:
    AboutOverlay();
    ~AboutOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onClose; // asks the editor to delete the overlay
    AboutComponent content;
};

// Draws the text letter by letter with the extra space `tracking` between letters (none after the last),
// placed in the area by the justification flags.
void drawTrackedText (juce::Graphics&, const juce::Font&, const juce::String& text, juce::Colour,
                      int justificationFlags, juce::Rectangle<float> area, float tracking);
