#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace kestal::test
{
// What a component's own paint draws (its children left out), in a transparent picture of its size.
inline juce::Image paintedImage (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

// Pixels of an area whose brightest channel is above the threshold: ink on a dark background.
inline int brightPixels (const juce::Image& image, juce::Rectangle<int> area, int threshold = 60)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > threshold ? 1 : 0;
        }
    return n;
}
} // namespace kestal::test
