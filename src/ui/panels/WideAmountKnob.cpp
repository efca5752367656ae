/*
 * Draws the WIDE controls as plain vector shapes: two rotary knobs and a toggle button. Both knob
 * painters take centre and radius from knobGeometry, stop when there is too little room, lay down
 * the shared track and then show their value as arcs and 4 px dots on the same circle. Value and
 * enabled state are read afresh in each paint; the amount knob also notes which live amount it has
 * just shown.
 */
#include "ui/panels/WideAmountKnob.h"

#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
constexpr float A = WideAmountKnob::arcLimit;

juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }

struct KnobGeometry
{
    float cx = 0.0f, cy = 0.0f, r = 0.0f;
    bool drawable = false;
};

KnobGeometry knobGeometry (const juce::Slider& s)
{
    const float w = (float) s.getWidth();
    float h = (float) s.getHeight();
    // A text box below takes its height off first, so the circle is centred in the rest: 54 x 70
    // with a 16 px box gives cx = cy = 27 and r = 24.5.
    if (s.getTextBoxPosition() == juce::Slider::TextBoxBelow)
        h -= std::min ((float) s.getTextBoxHeight(), h);
    KnobGeometry k;
    k.cx = w / 2.0f;
    k.cy = h / 2.0f;
    // The 2.5 px margin leaves room for the dots, which reach 2 px beyond the radius.
    k.r = std::min (w, h) / 2.0f - 2.5f;
    k.drawable = k.r >= 4.0f;
    return k;
}

void strokeArc (juce::Graphics& g, const KnobGeometry& k, float from, float to, float width)
{
    juce::Path arc;
    arc.addCentredArc (k.cx, k.cy, k.r, k.r, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void dotAt (juce::Graphics& g, const KnobGeometry& k, float angle)
{
    // Angle 0 is the top and y grows downwards, hence sine for x and minus cosine for y.
    g.fillEllipse (k.cx + k.r * std::sin (angle) - 2.0f, k.cy - k.r * std::cos (angle) - 2.0f, 4.0f, 4.0f);
}
} // namespace

void drawKnobTrack (juce::Graphics& g, bool enabled, float cx, float cy, float r)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, -A, A, true);
    g.setColour (T (0xff3a3e48).withAlpha ((juce::uint8) (enabled ? 0xd9 : 0x59)));
    g.strokePath (arc, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

WideAmountKnob::WideAmountKnob() = default;
WideAmountKnob::~WideAmountKnob() = default;

void WideAmountKnob::valueChanged()
{
    // The limit sits a hair above 1 so that rounding noise at exactly 1 stays normal; paint uses
    // the same limit.
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (getValue() > 1.0001 ? 0xffff2a2a : 0xffe5e7ea));
}

void WideAmountKnob::paint (juce::Graphics& g)
{
    // Noted before the early return, so the amount counts as shown even when the knob is too small
    // to draw.
    paintedLiveAmount = liveAmount;
    const auto k = knobGeometry (*this);
    if (! k.drawable)
        return;
    const bool enabled = isEnabled();
    drawKnobTrack (g, enabled, k.cx, k.cy, k.r);
    const float v = (float) getValue();

    if (v > 1.0001f)
    {
        // Over-range arcs start at both track ends and shrink towards them: 1.25 gives o = 0.25
        // and arcs from A down to 0.25 A, while 2 leaves just the two end dots.
        const float o = juce::jlimit (0.0f, 1.0f, v - 1.0f);
        const auto c = T (0xffb01a87).interpolatedWith (T (0xffc24038), o).withAlpha ((juce::uint8) (enabled ? 0xff : 0x66));
        g.setColour (c);
        for (float x : { -A, A })
        {
            if (std::abs (x - x * o) > 0.0f)
                strokeArc (g, k, x, x * o, 2.1f);
            dotAt (g, k, x * o);
        }
        return;
    }

    const float base = juce::jlimit (0.0f, 1.0f, v);
    // The live amount adds at most 0.75 to the set value, and the sum stops at 1: 0.2 set with 0.4
    // live gives 0.5. A disabled knob ignores it.
    const float o = enabled ? std::min (base + 0.75f * juce::jlimit (0.0f, 1.0f, liveAmount), 1.0f) : std::min (base, 1.0f);
    const auto colour = enabled ? T (0xffb01a87) : currentPalette().slot (slotDimText).withAlpha (0.4f);
    g.setColour (colour);
    if (o > 0.01f)
    {
        strokeArc (g, k, -A * o, 0.0f, 1.9f);
        strokeArc (g, k, 0.0f, A * o, 1.9f);
    }
    g.fillEllipse (k.cx - 2.0f, k.cy - k.r - 2.0f, 4.0f, 4.0f);
}

MonoFadeKnob::MonoFadeKnob() = default;
MonoFadeKnob::~MonoFadeKnob() = default;

void MonoFadeKnob::paint (juce::Graphics& g)
{
    const auto k = knobGeometry (*this);
    if (! k.drawable)
        return;
    const bool enabled = isEnabled();
    drawKnobTrack (g, enabled, k.cx, k.cy, k.r);
    // The proportion follows the slider's own range and skew. At 0.25 the arc covers 0.75 A on
    // each side; above 0.995 it collapses to the top dot.
    const float p = (float) valueToProportionOfLength (getValue());
    g.setColour (enabled ? T (0xff0d7db5) : currentPalette().slot (slotDimText).withAlpha (0.4f));
    if (p > 0.995f)
    {
        g.fillEllipse (k.cx - 2.0f, k.cy - k.r - 2.0f, 4.0f, 4.0f);
        return;
    }
    const float a = 1.0f - p;
    const float from = -A * a, to = A * a;
    if (to > from)
    {
        strokeArc (g, k, from, to, 1.9f);
        dotAt (g, k, from);
        dotAt (g, k, to);
    }
}

RouteButton::RouteButton() : juce::Button ("route")
{
    setClickingTogglesState (true);
}

RouteButton::~RouteButton() = default;

void RouteButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float iw = (float) std::max (getWidth() - 2, 0), ih = (float) std::max (getHeight() - 2, 0);

    auto plate = currentPalette().slot (slotControlPlate);
    const auto channel = [&] (juce::uint8 c) -> juce::uint8 {
        if (down)
            return (juce::uint8) ((double) c * 0.89285713);
        // Hover moves each channel towards white, so 100 becomes 108; pressing wins over hover and
        // darkens 100 to 89.
        if (highlighted)
            return (juce::uint8) (255.0 - (255.0 - (double) c) * 0.9433963);
        return c;
    };
    plate = juce::Colour (channel (plate.getRed()), channel (plate.getGreen()), channel (plate.getBlue()), (juce::uint8) 0xe6);
    g.setColour (plate);
    g.fillRoundedRectangle (1.0f, 1.0f, iw, ih, 3.0f);

    const float cy = ih / 2.0f + 1.0f, q = ih / 4.0f;
    g.setColour (T (0xffb8bec8).withAlpha ((juce::uint8) (isEnabled() ? 0x61 : 0x29)));
    g.drawLine (4.5f, cy - q, 4.5f, cy + q, 1.05f);
    g.drawLine (iw - 2.5f, cy - q, iw - 2.5f, cy + q, 1.05f);

    const float x0 = 0.3f * iw + 1.0f, y0 = 0.26f * ih + 1.0f;
    const float aw = std::max (0.4f * iw, 0.0f), ah = std::max (0.48f * ih, 0.0f);
    const bool on = getToggleState();
    // Swapping base and tip mirrors the arrow within the same box.
    const float baseX = on ? x0 + aw : x0, tipX = on ? x0 : x0 + aw;
    juce::Path arrow;
    arrow.addTriangle (baseX, y0, baseX, y0 + ah, tipX, y0 + ah / 2.0f);
    g.setColour (T (0xfff3f3f2));
    g.fillPath (arrow);
}
