/*
 * Turns a polyline into vertices for the renderer, appending to lists that the caller owns and
 * clears. appendTraceFill writes two triangles per segment with a colour worked out from each
 * vertex's height, and appendTraceStrokes writes one record per segment. Neither depends on the
 * other having run.
 */
#include "ui/analyser/TraceMeshBuilders.h"

#include <algorithm>

namespace gfx
{
namespace
{
struct Rgba
{
    float r, g, b, a;
};

Rgba straight (juce::Colour c) noexcept
{
    return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha() };
}
} // namespace

void appendTraceFill (TraceMeshes& meshes, const float* x, const float* y, int count, float baselineY, float gradientTopY,
                      float gradientBottomY, juce::Colour topColour, juce::Colour bottomColour)
{
    // Also keeps the reserve below from turning a negative count into a huge size.
    if (count <= 1)
        return;

    const Rgba top = straight (topColour);
    const Rgba bottom = straight (bottomColour);
    const bool graded = gradientBottomY > gradientTopY;
    const float span = graded ? gradientBottomY - gradientTopY : 1.0f;
    const auto vertex = [&] (float vx, float vy) {
        if (! graded)
            return FillVtx { vx, vy, top.r, top.g, top.b, top.a };
        // With the gradient from 100 to 300, a vertex at 150 gets t = 0.25, a quarter of the way
        // to the bottom colour.
        const float t = std::clamp ((vy - gradientTopY) / span, 0.0f, 1.0f);
        return FillVtx { vx, vy, top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                         top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t };
    };

    auto& out = meshes.fillsUnder;
    out.reserve (out.size() + (size_t) (count - 1) * 6);
    for (int i = 0; i + 1 < count; ++i)
    {
        const FillVtx a = vertex (x[i], y[i]);
        const FillVtx aBase = vertex (x[i], baselineY);
        const FillVtx b = vertex (x[i + 1], y[i + 1]);
        const FillVtx bBase = vertex (x[i + 1], baselineY);
        // The two triangles share the diagonal from aBase to b, so together they cover the strip
        // without a gap.
        out.push_back (a);
        out.push_back (aBase);
        out.push_back (b);
        out.push_back (b);
        out.push_back (aBase);
        out.push_back (bBase);
    }
}

void appendTraceStrokes (TraceMeshes& meshes, const float* x, const float* y, int count, float halfWidth, juce::Colour colour)
{
    if (count <= 1)
        return;

    const Rgba c = straight (colour);
    auto& out = meshes.strokes;
    out.reserve (out.size() + (size_t) (count - 1));
    for (int i = 0; i + 1 < count; ++i)
    {
        const float dx = x[i + 1] - x[i];
        const float dy = y[i + 1] - y[i];
        // Compares the squared length, so the limit is 0.001. The next segment still starts at its
        // own point, which leaves a gap no longer than that.
        if (dx * dx + dy * dy < 0.000001f)
            continue;
        out.push_back ({ x[i], y[i], x[i + 1], y[i + 1], halfWidth, c.r, c.g, c.b, c.a, 0.0f });
    }
}
} // namespace gfx
