#pragma once

#include "ui/foundation/MetalRenderer.h"

// Geometry of a spectrum trace for the renderer: a polyline (x and y lists of equal length, in the
// pixels the caller chose) turned into gradient fill triangles down to a baseline and into capsule
// strokes. The builders append; they never scale or clear.
namespace gfx
{
// Six vertices per segment down to baselineY. The colour at a height y runs from topColour at
// gradientTopY to bottomColour at gradientBottomY (held beyond both); with gradientBottomY not below
// gradientTopY every vertex takes topColour. Nothing for fewer than two points.
void appendTraceFill (TraceMeshes& meshes, const float* x, const float* y, int count, float baselineY, float gradientTopY,
                      float gradientBottomY, juce::Colour topColour, juce::Colour bottomColour);

// One capsule per segment of the given half width; segments of (almost) no length are left out.
void appendTraceStrokes (TraceMeshes& meshes, const float* x, const float* y, int count, float halfWidth, juce::Colour colour);
} // namespace gfx
