#pragma once

#include <juce_graphics/juce_graphics.h>

// The spectrum's area fills: a path filled with a kept gradient picture, written straight into the
// target image. The software renderer fills a path from a picture as a repeating tile, finding the
// picture's column with a division for every pixel; this walks the same edge table with the same
// blends and steps through the picture's row instead, so the pixels are the renderer's own.
namespace analyser
{
// Fills `path` into `target` as
//     juce::Graphics g (target);
//     g.addTransform (juce::AffineTransform::scale (scale));
//     g.reduceClipRegion (clip);
//     g.setFillType (juce::FillType (picture, placement));
//     g.fillPath (path);
// would (both images ARGB, full opacity, the default resampling quality). Returns false, drawing
// nothing, where the renderer would not place the picture on whole pixels (a fractional origin, a
// placement that changes the picture's size): the caller then draws through a Graphics.
bool fillPathWithPicture (juce::Image& target, float scale, juce::Rectangle<int> clip, const juce::Path& path,
                          const juce::Image& picture, const juce::AffineTransform& placement);
} // namespace analyser
