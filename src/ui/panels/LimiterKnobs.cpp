/*
 * Draws two rotary knobs from one shared geometry: a helper fits a circle into the slider above
 * its text box, and both paint methods add arcs and dots on it with angles measured clockwise from
 * the top.
 */
#include "ui/panels/LimiterKnobs.h"

#include "ui/foundation/ThemePalette.h"
#include "ui/panels/WideAmountKnob.h"

#include <cmath>

namespace
{
// 135 degrees in radians, the distance from twelve o'clock to either end of the travel.
constexpr float sweep = 2.3561945f;

struct Geometry
{
    float cx = 0.0f, cy = 0.0f, r = 0.0f;
};

// Returns false when the radius would be under 4 px, and the callers then draw nothing. A 54 by 70
// slider with a 16 px box below leaves 54 by 54 and a radius of 24.5.
bool geometry (const juce::Slider& s, Geometry& k)
{
    const float w = (float) s.getWidth();
    float h = (float) s.getHeight();
    if (s.getTextBoxPosition() == juce::Slider::TextBoxBelow)
        h -= std::min ((float) s.getTextBoxHeight(), h);
    k.cx = w / 2.0f;
    k.cy = h / 2.0f;
    // The inset of 2.5 px leaves room for the largest dot, whose radius is 2.1 px, and for half
    // the arc's stroke.
    k.r = std::min (w, h) / 2.0f - 2.5f;
    return k.r >= 4.0f;
}

void arc (juce::Graphics& g, const Geometry& k, float from, float to)
{
    juce::Path p;
    p.addCentredArc (k.cx, k.cy, k.r, k.r, 0.0f, from, to, true);
    g.strokePath (p, juce::PathStrokeType (1.9f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void dot (juce::Graphics& g, const Geometry& k, float angle, float diameter)
{
    // Angle 0 is at the top and grows clockwise, hence sine for x and minus cosine for y.
    g.fillEllipse (k.cx + k.r * std::sin (angle) - diameter / 2.0f, k.cy - k.r * std::cos (angle) - diameter / 2.0f, diameter, diameter);
}
} // namespace

void BipolarKnob::paint (juce::Graphics& g)
{
    Geometry k;
    if (! geometry (*this, k))
        return;
    const bool enabled = isEnabled();
    drawKnobTrack (g, enabled, k.cx, k.cy, k.r);
    auto c = themedColour (findColour (juce::Slider::rotarySliderFillColourId));
    c = enabled ? c.withAlpha ((juce::uint8) 0xff) : c.withSaturation (0.2f).withBrightness (0.4f).withAlpha ((juce::uint8) 0x66);
    const float p = (float) valueToProportionOfLength (getValue());
    // The factor is twice the sweep: a proportion of 0.75 gives 1.178 rad, 67.5 degrees right of
    // the top.
    const float a = p * 4.712389f - sweep;
    g.setColour (c);
    // Within 0.0075 of the centre the arc is left out and the dot alone marks the position.
    if (std::min (std::abs (p - 0.5f) * 2.0f, 1.0f) > 0.015f)
        arc (g, k, 0.0f, a);
    dot (g, k, a, 4.2f);
}

void StereoLinkKnob::paint (juce::Graphics& g)
{
    Geometry k;
    if (! geometry (*this, k))
        return;
    const bool enabled = isEnabled();
    drawKnobTrack (g, enabled, k.cx, k.cy, k.r);
    const auto grey = themedColour (juce::Colour (0xff8c9aa8));
    const auto alpha = (juce::uint8) (enabled ? 0xff : 0x66);
    const float p = (float) valueToProportionOfLength (getValue());
    // Gives a visible arc a length of at least 6 % of the sweep, about 8 degrees.
    const float gp = std::max (p, 0.06f);
    // Mirroring comes from the sign of the sweep. At 0.5 the dots sit at -67.5 and +67.5 degrees;
    // at 1 both reach the top, where the right one, drawn last, covers the left.
    for (const auto& [s, colour] : { std::pair<float, juce::uint32> { -sweep, leftColour }, std::pair<float, juce::uint32> { sweep, rightColour } })
    {
        g.setColour (themedColour (juce::Colour (colour)).interpolatedWith (grey, displayValue).withAlpha (alpha));
        if (p >= 0.05f)
            arc (g, k, s, (1.0f - gp) * s);
        dot (g, k, (1.0f - p) * s, 4.0f);
    }
}
