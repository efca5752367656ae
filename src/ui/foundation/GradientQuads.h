#pragma once

#include "ui/foundation/MetalRenderer.h"

#include <vector>

// Rectangles as fill triangles for the presenter's geometry: two triangles of six vertices,
// (x0, y0) (x1, y0) (x0, y1) and (x1, y0) (x1, y1) (x0, y1). Coordinates and colours are appended as
// given: no clipping (the plot scissor does that) and straight alpha (the presenter premultiplies).
namespace gfx
{
// A vertex colour: red, green, blue and alpha as floats 0..1, straight alpha.
struct Rgba
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// The RGB of a colour with its own alpha given as a float (not rounded to a byte).
inline Rgba rgba (juce::Colour c, float alpha) noexcept
{
    return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), alpha };
}

// The RGB and alpha of a colour.
inline Rgba rgba (juce::Colour c) noexcept
{
    return rgba (c, c.getFloatAlpha());
}

namespace detail
{
    inline void appendQuad (std::vector<FillVtx>& list, float x0, float y0, float x1, float y1, Rgba topLeft, Rgba topRight,
                            Rgba bottomLeft, Rgba bottomRight)
    {
        const auto v = [] (float x, float y, Rgba c) { return FillVtx { x, y, c.r, c.g, c.b, c.a }; };
        list.push_back (v (x0, y0, topLeft));
        list.push_back (v (x1, y0, topRight));
        list.push_back (v (x0, y1, bottomLeft));
        list.push_back (v (x1, y0, topRight));
        list.push_back (v (x1, y1, bottomRight));
        list.push_back (v (x0, y1, bottomLeft));
    }
} // namespace detail

// A horizontal gradient: the vertices at x0 carry colour0, those at x1 colour1.
inline void appendHGradientQuad (std::vector<FillVtx>& list, float y0, float y1, float x0, Rgba colour0, float x1, Rgba colour1)
{
    detail::appendQuad (list, x0, y0, x1, y1, colour0, colour1, colour0, colour1);
}

// A vertical gradient: the vertices at y0 carry colour0, those at y1 colour1.
inline void appendVGradientQuad (std::vector<FillVtx>& list, float x0, float x1, float y0, Rgba colour0, float y1, Rgba colour1)
{
    detail::appendQuad (list, x0, y0, x1, y1, colour0, colour0, colour1, colour1);
}
} // namespace gfx
