/*
 * Handles the mouse for a button with a second, shift-click action, paints the shared controls,
 * and offers a few drawing and set-up helpers. The painters look their colours up at each paint,
 * either as a design colour passed through T or as a numbered palette slot, and keep none between
 * paints. The bypass button's three mouse handlers share two flags: the press decides how the drag
 * and the release after it are treated. State such as bypassLit, position or total sits in plain
 * public fields, so writing one does not repaint the widget; whoever writes it must ask for the
 * repaint.
 */
#include "ui/foundation/SharedWidgets.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }
juce::Colour slot (int n) { return currentPalette().slot (n); }
// Replaces the colour's alpha, whatever it was, instead of scaling it. The clamp comes before the
// cast because a plain cast would wrap: 300 would turn into 44, not 255.
juce::Colour alphaByte (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, a)); }

// Each channel moved towards white: 255 - (255 - v) * k, truncated; alpha kept.
juce::Colour liftTowardsWhite (juce::Colour c, double k)
{
    // With k = 0.9090909, 200 becomes 255 - 55 * k = 205; 255 stays 255.
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - (double) v) * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// Each channel scaled: v * k, truncated; alpha kept.
juce::Colour scaleChannels (juce::Colour c, double k)
{
    // Truncation can cost one step: 220 * 0.9090909 is 199.999998 and gives 199.
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) ((double) v * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// JUCE's isEnabled() already answers false when a parent is disabled, so no walk up the parents is
// needed.
bool enabledWithParents (const juce::Component& c) { return c.isEnabled(); }
} // namespace

//==============================================================================
void BypassButton::mouseDown (const juce::MouseEvent& e)
{
    // A mark left from before this press must not eat the click that starts now; only a mark set
    // between this press and its release counts.
    swallowNextClick = false;
    if (e.mods.isShiftDown() && shiftClick)
    {
        // The base class is not told of this press, so the button neither looks pressed nor
        // clicks. The flag makes the drag and the release skip the base class as well, even if
        // shift is let go meanwhile.
        shiftClickInProgress = true;
        return;
    }
    shiftClickInProgress = false;
    juce::TextButton::mouseDown (e);
}

void BypassButton::mouseDrag (const juce::MouseEvent& e)
{
    // The base class would update the over/down state for a press it never received.
    if (shiftClickInProgress)
        return;
    juce::TextButton::mouseDrag (e);
}

void BypassButton::mouseUp (const juce::MouseEvent& e)
{
    // Tested before the shift-click, so a marked release cancels either kind of click.
    if (swallowNextClick)
    {
        swallowNextClick = false;
        shiftClickInProgress = false;
        // The base class saw the press but does not get this release, so the pressed look has to
        // be reset by hand.
        if (getState() != buttonNormal)
            setState (buttonNormal); // repaints and notifies listeners of the state change
        return;
    }
    if (shiftClickInProgress)
    {
        shiftClickInProgress = false;
        const auto p = e.getPosition();
        // As with a normal click, a release outside the button cancels the action. shiftClick is
        // tested again because it may have been emptied since the press, and calling an empty
        // std::function throws.
        if (p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight() && shiftClick)
            shiftClick();
        return;
    }
    juce::TextButton::mouseUp (e);
}

void BypassButton::paintButton (juce::Graphics& g, bool mouseOver, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto font = uiFont (false, 8.5f);
    // Either flag lights the plate, so it can be lit while the toggle state is off. The lit look
    // ignores the mouse.
    if (bypassLit || getToggleState())
    {
        const auto m = T (0xFFA31A13);
        drawSoftShadow (g, m, bounds, 3.0f);
        g.setColour (m);
        g.fillRoundedRectangle (bounds, 3.0f);
        drawHaloText (g, "BYPASS", { 0, 0 }, { getWidth(), getHeight() }, font, m, slot (0));
        return;
    }
    g.setColour (alphaByte (slot (1), mouseOver ? 0xE6 : 0x73));
    g.fillRoundedRectangle (bounds, 3.0f);
    // fitTextToBox may shrink the font it is given, so it gets a copy. A null result means there
    // is nothing to draw, and the plate stays without a caption.
    auto f = font;
    juce::AffineTransform placement;
    if (const auto* layout = fitTextToBox ("BYPASS", { 0, 0 }, { getWidth(), getHeight() }, f, placement))
    {
        g.setColour (T (0xFF8A94A0));
        layout->glyphs.draw (g, placement);
    }
}

void BypassButton::paintOverChildren (juce::Graphics& g)
{
    if (! soloHighlight)
        return;
    // The 1.5 px stroke is centred on its path, so an inset of 0.75 px puts its outer edge exactly
    // on the component's edge. The size stops at 0 for a button narrower than the stroke.
    g.setColour (T (0xFFC9C4A9));
    g.drawRoundedRectangle ({ 0.75f, 0.75f, std::max ((float) getWidth() - 1.5f, 0.0f),
                              std::max ((float) getHeight() - 1.5f, 0.0f) },
                            3.0f, 1.5f);
}

//==============================================================================
void CurvedArrowButton::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const float Wp = (float) std::max (getWidth() - 2, 0), Hp = (float) std::max (getHeight() - 2, 0);
    const juce::Rectangle<float> r (1.0f, 1.0f, Wp, Hp);
    const bool enabled = enabledWithParents (*this);

    g.setColour (alphaByte (slot (2), enabled && mouseOver ? 0xF2 : 0xCC));
    g.fillRoundedRectangle (r, 3.5f);
    if (enabled && pressed)
    {
        g.setColour (alphaByte (T (0xFF00CCEE), 0x38));
        g.fillRoundedRectangle (r, 3.5f);
    }
    g.setColour (alphaByte (slot (3), enabled ? 0xB2 : 0x66));
    g.drawRoundedRectangle (r, 3.5f, 0.8f);

    // The arrow is drawn around the origin and reaches about 1 unit to each side, so one scale and
    // one shift place it in a button of any size.
    juce::Path arrow;
    arrow.startNewSubPath (0.0163f, -0.4947f);
    arrow.lineTo (0.0141f, -0.4947f);
    arrow.lineTo (0.0141f, -0.8883f);
    arrow.cubicTo (0.0141f, -0.9287f, -0.0313f, -0.9524f, -0.0644f, -0.9294f);
    arrow.lineTo (-0.9785f, -0.2944f);
    arrow.cubicTo (-1.0071f, -0.2745f, -1.0071f, -0.2322f, -0.9785f, -0.2123f);
    arrow.lineTo (-0.0644f, 0.4226f);
    arrow.cubicTo (-0.0313f, 0.4457f, 0.0141f, 0.4219f, 0.0141f, 0.3816f);
    arrow.lineTo (0.0141f, 0.0041f);
    arrow.cubicTo (0.3815f, 0.0045f, 0.527f, 0.0425f, 0.6215f, 0.2381f);
    arrow.cubicTo (0.708f, 0.4172f, 0.6388f, 0.6365f, 0.2912f, 0.9067f);
    arrow.cubicTo (0.2757f, 0.9187f, 0.2881f, 0.9432f, 0.3069f, 0.9376f);
    arrow.cubicTo (0.5485f, 0.8648f, 1.0f, 0.683f, 1.0f, 0.248f);
    arrow.cubicTo (1.0f, -0.2429f, 0.6187f, -0.4946f, 0.0163f, -0.4946f);
    arrow.closeSubPath();

    // In a 30 x 22 button Wp is 28 and Hp 20, so s is 6.72: the arrow is about 13 px wide and
    // centred on (15, 11). A negative x scale flips it for the mirrored button without moving its
    // centre.
    const float s = 0.336f * std::min (Wp, Hp);
    arrow.applyTransform (juce::AffineTransform::scale (mirrored ? -s : s, s).translated (1.0f + Wp / 2.0f, 1.0f + Hp / 2.0f));
    if (! enabled)
        g.setColour (alphaByte (slot (14), 0x42));
    else
        g.setColour (alphaByte (slot (13), mouseOver ? 0xFA : 0xD9));
    g.fillPath (arrow);
}

//==============================================================================
void HistoryCountView::paint (juce::Graphics& g)
{
    const float Wp = (float) std::max (getWidth() - 2, 0), Hp = (float) std::max (getHeight() - 2, 0);
    const juce::Rectangle<float> r (1.0f, 1.0f, Wp, Hp);
    const float tw = std::max (Wp - 4.0f, 0.0f), th = std::max (Hp - 2.0f, 0.0f);

    g.setColour (alphaByte (T (0xFF000000), 0x80));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (alphaByte (slot (3), 0x66));
    g.drawRoundedRectangle (r, 3.0f, 0.7f);

    // Returning here also guarantees total >= 1 below, which gives jlimit a valid range.
    if (total < 1)
    {
        g.setColour (alphaByte (slot (14), 0x8C));
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.drawText ("--", juce::Rectangle<float> (3.0f, 2.0f, tw, th), juce::Justification::centred, false);
        return;
    }
    // A position outside the history is shown as the nearest end: 7 of 5 reads 5, and -1 reads 0.
    const int shown = juce::jlimit (0, (int) total, (int) position);
    g.setColour (slot (13));
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    // The two numbers share the inner height: in a view 24 px high th is 20, so the position sits
    // at the bottom of 2..12 and the total at the top of 12..22, meeting in the middle.
    g.drawText (juce::String (shown), juce::Rectangle<float> (3.0f, 2.0f, tw, th / 2.0f),
                juce::Justification::centredBottom, false);
    g.setColour (alphaByte (slot (13), 0xCC));
    g.setFont (juce::Font (9.0f, juce::Font::plain));
    g.drawText (juce::String (total), juce::Rectangle<float> (3.0f, 2.0f + th / 2.0f, tw, th - th / 2.0f),
                juce::Justification::centredTop, false);
}

//==============================================================================
void PowerButton::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const bool on = getToggleState();
    auto c = on ? T (0xFFE6FBF4) : alphaByte (slot (14), 0x8C);
    // Hover and press are applied one after the other, so a button pressed under the mouse is
    // first lightened and then darkened.
    if (mouseOver)
        c = liftTowardsWhite (c, 0.9090909);
    if (pressed)
        c = scaleChannels (c, 0.9090909);

    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Point<float> centre (W / 2.0f, H / 2.0f);
    const float r = 0.42f * std::min (W, H);

    // A button without area has r = 0, which would leave the gradient with two equal end points.
    if (on && r > 0.0f)
    {
        // The glow is a ring: transparent up to 0.74 of the gradient's radius, strongest at 0.9
        // and transparent again at its edge. As that radius is 1.1 r, the peak lies at 0.99 r,
        // just under the stroke of the arc.
        juce::ColourGradient glow (c.withAlpha ((juce::uint8) 0), centre, c.withAlpha ((juce::uint8) 0),
                                   centre.translated (1.1f * r, 0.0f), true);
        glow.addColour (0.74, c.withAlpha ((juce::uint8) 0));
        glow.addColour (0.9, c.withAlpha ((juce::uint8) 0x42));
        g.setGradientFill (glow);
        g.fillEllipse (centre.x - 1.1f * r, centre.y - 1.1f * r, 2.2f * r, 2.2f * r);
    }

    juce::Path symbol;
    // JUCE measures arc angles clockwise from the top. The arc runs from 0.42 to 2 pi - 0.42,
    // which leaves a gap of 0.84 rad at the top for the upright line.
    symbol.addCentredArc (centre.x, centre.y, r, r, 0.0f, 0.42f, 5.8631854f, true);
    symbol.startNewSubPath (W / 2.0f, H / 2.0f - 1.2f * r);
    symbol.lineTo (W / 2.0f, H / 2.0f - 0.05f * r);
    g.setColour (c);
    // The stroke grows with the symbol but never gets thinner than 2 px: a 20 px button has r =
    // 8.4 and 0.22 r = 1.85, so 2 is used.
    g.strokePath (symbol, juce::PathStrokeType (std::max (2.0f, 0.22f * r), juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
}

//==============================================================================
void CorrButton::paintButton (juce::Graphics& g, bool mouseOver, bool pressed)
{
    const float Wp = (float) std::max (getWidth() - 3, 0), Hp = (float) std::max (getHeight() - 3, 0);
    const juce::Rectangle<float> r (1.5f, 1.5f, Wp, Hp);

    auto plate = slot (2);
    // Here the press replaces the hover tint instead of adding to it, unlike in PowerButton.
    if (pressed)
        plate = scaleChannels (plate, 0.9090909);
    else if (mouseOver)
        plate = liftTowardsWhite (plate, 0.952381);
    g.setColour (alphaByte (plate, 0xE6));
    g.fillRoundedRectangle (r, 3.0f);

    const auto k = alphaByte (T (0xFFE6D98C), enabledWithParents (*this) ? 0x99 : 0x38);
    // c is the plate's vertical centre. The two lines span the middle half of its height, each 3.5
    // px inside a side of the plate.
    const float c = Hp / 2.0f + 1.5f;
    g.setColour (k);
    g.drawLine (5.0f, c - Hp / 4.0f, 5.0f, c + Hp / 4.0f, 1.1f);
    g.drawLine (Wp - 2.0f, c - Hp / 4.0f, Wp - 2.0f, c + Hp / 4.0f, 1.1f);

    g.setColour (alphaByte (k, 0xE6));
    g.setFont (uiFont (false, 10.5f));
    g.drawFittedText (getToggleState() ? "FFT VIEW" : "IMAGE VIEW",
                      { 2, 2, (int) std::lround (Wp), (int) std::lround (Hp) }, juce::Justification::centred, 1, 0.78f);
}

//==============================================================================
bool OverlayFader::hitTest (int x, int)
{
    if (getWidth() < 1)
        return false;
    // The grab zone is 12 px to each side of the thumb at any height: with the thumb at x = 100,
    // 88 to 112 hits. Clicks elsewhere reach what lies behind. JUCE gives the position along the
    // slider's length, which is an x only for a horizontal slider.
    return std::abs ((float) x - getPositionOfValue (getValue())) <= 12.0f;
}

juce::Colour unitAccentColour (int unit)
{
    switch (unit)
    {
        case 0: return T (0xFFA87424);
        case 1: return T (0xFF1CB8BA);
        case 2: return T (0xFFBA4F4F);
        case 3: return T (0xFF14B080);
        default: return slot (14);
    }
}

void drawStatusLed (juce::Graphics& g, bool on, juce::Rectangle<float> r)
{
    // Only the width sets the size; the height just moves the centre. At a width of 8, rho is 4,
    // the dark rim reaches 5 px from the centre and the glow 6 px, so the lamp paints 2 px past
    // its rectangle and needs that room around it.
    const auto C = r.getCentre();
    const float rho = r.getWidth() / 2.0f;
    const auto circle = [&C] (float radius) { return juce::Rectangle<float> (C.x - radius, C.y - radius, 2 * radius, 2 * radius); };

    g.setColour (juce::Colour (0xFF000000).withAlpha ((juce::uint8) 0x59));
    g.fillEllipse (circle (rho + 1.0f));

    const auto L = on ? T (0xFFF3F3F2) : T (0xFFE0402E);
    if (rho > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (L.withAlpha ((juce::uint8) 0x38), C, L.withAlpha ((juce::uint8) 0),
                                                 C.translated (1.5f * rho, 0.0f), true));
        g.fillEllipse (circle (1.5f * rho));
    }
    g.setColour (L.withAlpha ((juce::uint8) 0xF5));
    g.fillEllipse (circle (rho));
    g.setColour (juce::Colour (0xFF000000).withAlpha ((juce::uint8) 0x4C));
    g.drawEllipse (circle (rho), 0.7f);
}

void addDogEarButton (juce::Component& parent, juce::Button& button, std::function<void()> onClick)
{
    // The look-and-feel reads this property when it draws. The handler replaces one set earlier,
    // and the parent does not take ownership: the button stays with its caller.
    button.getProperties().set (ButtonStyleProperties::dogEar, true);
    button.onClick = std::move (onClick);
    button.setVisible (true);
    parent.addAndMakeVisible (button);
}
