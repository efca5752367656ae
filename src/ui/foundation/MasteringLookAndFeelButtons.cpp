// Button drawing of the look-and-feel: plates, captions, toggles and the halo bookkeeping.
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/TextHelpers.h"

#include <cmath>

namespace
{
namespace P = ButtonStyleProperties;

// Literal design colours go through themedColour before use, whereas ownSlot() reads the palette
// of this look-and-feel instance.
juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }

// Clamped before the cast, because a byte would wrap: 300 would become 44.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha)); }

// Multiplies the alpha byte, rounded and capped at 255.
juce::Colour mulAlpha (juce::Colour c, double k)
{
    // For example, 0xD9 (217) times 0.4 gives 87, while 217 times 1.9 gives 412 and ends at 255.
    return withAlphaByte (c, (int) std::lround ((double) c.getAlpha() * k));
}

juce::Rectangle<float> plateRect (const juce::Component& c)
{
    // Inset by half a pixel on each side: a 100 x 30 button gives a plate from 0.5 to 99.5 across
    // and 0.5 to 29.5 down. The max keeps an empty component from producing a negative size.
    return { 0.5f, 0.5f, (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0) };
}

void drawLayout (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Font font, juce::Colour c)
{
    juce::AffineTransform placement;
    // No layout means nothing is drawn. The transform handed to fitTextToBox must also be used for
    // drawing, or the glyphs miss the box.
    if (const auto* layout = fitTextToBox (text, box.getPosition(), { box.getWidth(), box.getHeight() }, font, placement))
    {
        g.setColour (c);
        layout->glyphs.draw (g, placement);
    }
}
} // namespace

std::vector<HaloBufferingEntry> pendingHaloBuffering;

void unclipForHalo (juce::Button& button, bool on)
{
    auto& props = button.getProperties();
    if (! styleFlag (button, P::unclipSet))
    {
        props.set (P::unclipSet, true);
        button.setPaintingIsUnclipped (true);
    }

    // This runs during painting, and a change below queues another repaint. Returning when the
    // state is unchanged keeps painting from triggering itself without end.
    if (styleFlag (button, P::haloOn) == on)
        return;

    props.set (P::haloOn, on);
    // The buffering flag is the opposite of the halo state, since an image buffer has the button's
    // size and would cut the halo off. The change is queued rather than made here, in the middle
    // of a paint.
    pendingHaloBuffering.push_back ({ juce::Component::SafePointer<juce::Button> (&button), ! on });

    if (auto* parent = button.getParentComponent())
    {
        // The bounds are in the parent's coordinates and grow by 34 pixels on each side: a button
        // at (100, 50) of 80 x 24 gives the area (66, 16) of 148 x 92.
        const auto b = button.getBounds();
        const juce::Rectangle<int> area (b.getX() - 34, b.getY() - 34, std::max (0, b.getWidth() + 68),
                                         std::max (0, b.getHeight() + 68));
        // Posted to run after the current paint. The parent may be deleted before then, so it is
        // held by a SafePointer, and the area is captured by value.
        juce::MessageManager::callAsync ([safeParent = juce::Component::SafePointer<juce::Component> (parent), area] {
            if (auto* p = safeParent.getComponent())
            {
                const auto clipped = area.getIntersection (p->getLocalBounds());
                if (! clipped.isEmpty())
                    p->repaint (clipped);
            }
        });
    }
}

void drainPendingHaloBuffering()
{
    // The list is taken over before the loop, so a change queued while entries are applied waits
    // for the next call instead of disturbing the iteration. The clear() is needed because a
    // moved-from vector has no guaranteed content.
    const auto entries = std::move (pendingHaloBuffering);
    pendingHaloBuffering.clear();
    for (const auto& entry : entries)
    {
        // A button deleted since it was queued gives null and is skipped.
        if (auto* b = entry.button.getComponent())
        {
            b->setBufferedToImage (entry.buffered);
            b->repaint();
        }
    }
}

//==============================================================================
void MasteringLookAndFeel::dogEarFold (juce::Graphics& g, int width, int height)
{
    // drawButtonBackground passes the component size less one. For 99 x 29 the fold has its corner
    // at (97.5, 27.5) and legs of 8 pixels, and the crease runs along its long side.
    const float W = (float) width, H = (float) height;
    if (! g.getClipBounds().isEmpty())
    {
        juce::Path fold;
        fold.addTriangle (W - 1.5f, H - 9.5f, W - 1.5f, H - 1.5f, W - 9.5f, H - 1.5f);
        g.setColour (withAlphaByte (T (0xFFAEB4BE), 0x6B));
        g.fillPath (fold);
    }
    g.setColour (withAlphaByte (currentPalette().slot (0), 0xA6));
    g.drawLine (W - 9.5f, H - 1.5f, W - 1.5f, H - 9.5f, 0.8f);
}

void MasteringLookAndFeel::drawCycleTicks (juce::Button& button, juce::Graphics& g, MasteringLookAndFeel& lf)
{
    if (! styleFlag (button, P::cycleButton))
        return;
    const float wp = (float) std::max (button.getWidth() - 1, 0);
    const float hp = (float) std::max (button.getHeight() - 1, 0);
    // The ticks are centred on the plate and half as tall: at a height of 21, hp is 20, m is 10.5
    // and q is 5, so they run from 5.5 to 15.5. Both stand 3.5 pixels inside the plate's edges.
    const float m = hp * 0.5f + 0.5f, q = hp * 0.25f;
    const bool gold = styleFlag (button, P::monitorCycle) && styleFlag (button, P::monitorGold);
    const bool enabled = button.isEnabled();
    // An enabled gold plate takes dark ticks in slot 0, the colour of its caption. A disabled one
    // uses the same faint grey as other cycle buttons.
    if (gold && enabled)
        g.setColour (withAlphaByte (lf.ownSlot (0), 0xD9));
    else
        g.setColour (withAlphaByte (T (0xFFB8BEC8), enabled ? 0x61 : 0x29));
    g.drawLine (4.0f, m - q, 4.0f, m + q, 1.05f);
    g.drawLine (wp - 3.0f, m - q, wp - 3.0f, m + q, 1.05f);
}

// The style flags are tested in order of precedence and the first match decides: no background,
// tips pill, radio, yellow plate, then the standard plate. The special styles return early, so
// only the standard plate changes the halo state. The colour argument is ignored.
void MasteringLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool highlighted, bool down)
{
    const auto R = plateRect (button);
    const int wp = std::max (button.getWidth() - 1, 0), hp = std::max (button.getHeight() - 1, 0);
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();
    const auto flag = [&button] (const juce::Identifier& k) { return styleFlag (button, k); };

    if (flag (P::noBg))
        return;

    if (flag (P::tipsPill))
    {
        juce::Colour c;
        if (on)
        {
            c = T (0xFFE6D98C);
            if (down)
                c = c.darker (0.12f);
            else if (highlighted)
                c = c.brighter (0.05f);
        }
        else
        {
            c = withAlphaByte (T (0xFF16191F), highlighted ? 0xF2 : 0xD9);
            if (down)
                c = c.brighter (0.06f);
        }
        g.setColour (c);
        g.fillRoundedRectangle (R, (float) hp * 0.5f);
        return;
    }

    // Shared by the radio and yellow plates. The disabled factor comes last and scales whichever
    // alpha hover chose: 0x73 (115) becomes 46.
    const auto quietPlate = [&] {
        auto c = withAlphaByte (ownSlot (2), highlighted ? 0xD9 : 0x73);
        if (down)
            c = c.darker (0.12f);
        if (! enabled)
            c = mulAlpha (c, 0.4);
        return c;
    };

    if (flag (P::radio))
    {
        g.setColour (quietPlate());
        g.fillRoundedRectangle (R, 3.0f);
        if (on)
        {
            g.setColour (T (0xFFCED0D3));
            // The one-pixel stroke is centred 1.1 in from the component's edge and so covers 0.6
            // to 1.6, just inside the plate that starts at 0.5.
            g.drawRoundedRectangle ({ 1.1f, 1.1f, std::max ((float) wp - 1.2f, 0.0f), std::max ((float) hp - 1.2f, 0.0f) },
                                    3.0f, 1.0f);
        }
        drawCycleTicks (button, g, *this);
        return;
    }

    if (flag (P::yellowPlate))
    {
        // The dead state outranks armed and neutral. drawButtonText picks its caption colour in
        // the same order, so the two must change together.
        const auto A = flag (P::monitorDead) ? T (0xFF5F6670)
                     : (flag (P::printArm) || flag (P::monitorNeutral)) ? T (0xFFF4F4F6)
                                                                       : T (0xFFE6D98C);
        // Inverted buttons fill the plate with the accent instead of outlining it; drawButtonText
        // then switches the caption to slot 0 to stand out on it.
        if (on && flag (P::yellowInvert))
        {
            auto c = withAlphaByte (A, enabled ? 0xEB : 0x59);
            if (down)
                c = c.darker (0.1f);
            g.setColour (c);
            g.fillRoundedRectangle (R, 3.0f);
            return;
        }
        g.setColour (quietPlate());
        g.fillRoundedRectangle (R, 3.0f);
        if (! on)
            return;
        g.setColour (withAlphaByte (A, enabled ? 0xFF : 0x66));
        g.drawRoundedRectangle ({ 1.2f, 1.2f, std::max ((float) wp - 1.4f, 0.0f), std::max ((float) hp - 1.4f, 0.0f) },
                                3.0f, 1.0f);
        // The dot marks an armed button only while A is the armed white, so the dead and neutral
        // states, which may be set as well, suppress it.
        if (flag (P::printArm) && ! flag (P::monitorDead) && ! flag (P::monitorNeutral) && enabled)
        {
            g.setColour (A.withAlpha ((juce::uint8) 0xFF));
            g.fillEllipse (3.4f, 3.4f, 2.2f, 2.2f);
        }
        return;
    }

    // The standard plate.
    const bool lit = (on || flag (P::forceLit)) && ! flag (P::noUline) && ! flag (P::dogEar);
    const bool gold = flag (P::cycleButton) && flag (P::monitorCycle) && flag (P::monitorGold);

    const auto accent = flag (P::bandLit) ? button.findColour (juce::TextButton::textColourOnId).withAlpha ((juce::uint8) 0xFF)
                                          : T (0xFFC9C4A9);
    // The first match wins, so gold outranks lit. A gold plate can still count as lit, and its
    // halo is then drawn in the accent colour rather than in F.
    juce::Colour F;
    if (gold)
        F = withAlphaByte (flag (P::monitorDead) ? T (0xFF5F6670) : T (0xFFE6D98C), enabled ? 0xEB : 0x59);
    else if (lit)
        F = accent;
    else if (flag (P::dogEar))
        F = withAlphaByte (highlighted ? T (0xFF24272D).brighter (0.18f) : T (0xFF24272D), highlighted ? 0xEB : 0xD9);
    else if (flag (P::meterGlass))
        F = withAlphaByte (ownSlot (2), highlighted ? (int) std::lround (255 * 0.5) : (int) std::lround (255 * 0.26));
    else
        F = withAlphaByte (T (0xFF16191F), highlighted ? 0xF2 : 0xD9);

    // A pressed lit plate darkens, while an unlit one becomes more opaque and brighter: the
    // resting meterGlass alpha of 66 rises to 125.
    if (down)
        F = lit ? F.darker (0.18f) : mulAlpha (F, 1.9).brighter (0.22f);
    if (! enabled)
        F = mulAlpha (F, 0.4);

    if (lit)
    {
        const bool halo = enabled && ! flag (P::noHalo);
        // The halo state is updated before the shadow is drawn, and the shadow before the plate,
        // so the plate covers its inner part. Disabling a lit button also turns the halo off.
        unclipForHalo (button, halo);
        if (halo)
            drawSoftShadow (g, accent, R, 3.0f);
    }
    else
    {
        unclipForHalo (button, false);
    }

    g.setColour (F);
    if (flag (P::dogEar))
    {
        // Dog-eared plates have square corners, and the fold is left out when the button is
        // disabled.
        g.fillRect (R);
        if (enabled)
            dogEarFold (g, wp, hp);
    }
    else
    {
        g.fillRoundedRectangle (R, 3.0f);
    }
    drawCycleTicks (button, g, *this);
}

void MasteringLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const auto font = getTextButtonFont (button, h);
    g.setFont (font);
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();
    const auto flag = [&button] (const juce::Identifier& k) { return styleFlag (button, k); };
    const auto text = button.getButtonText();

    if (flag (P::tipsPill))
    {
        drawLayout (g, text, { 0, 0, w, h }, font, on ? ownSlot (0) : T (0xFFE6D98C));
        return;
    }

    const bool yellowOn = flag (P::yellowPlate) && on;
    const bool inverted = yellowOn && flag (P::yellowInvert);
    // The counterpart of lit in drawButtonBackground. It also excludes radio and yellow plates,
    // because those return there before reaching the standard plate and never get the accent fill.
    const bool notLit = ! ((on || flag (P::forceLit)) && ! flag (P::radio) && ! flag (P::yellowPlate)
                           && ! flag (P::noUline) && ! flag (P::dogEar));
    const bool cycle = flag (P::cycleButton);

    // The order matters because several flags can be set at once: an inverted or gold plate needs
    // the dark slot 0 caption whatever else applies. The last branch is the lit standard plate,
    // which is dark on accent too.
    juce::Colour C;
    if (inverted)
        C = ownSlot (0);
    else if (cycle && flag (P::monitorCycle) && flag (P::monitorGold))
        C = ownSlot (0);
    else if (yellowOn)
        C = flag (P::monitorDead) ? T (0xFF5F6670)
          : (flag (P::monitorNeutral) || flag (P::printArm)) ? T (0xFFF4F4F6) : T (0xFFE6D98C);
    else if (cycle && flag (P::monitorCycle))
        C = flag (P::monitorDead) ? T (0xFF5F6670) : T (0xFF8A94A0);
    else if (cycle)
        C = juce::Colour (0xFFF3F3F2);
    else if (flag (P::dogEar))
        C = T (0xFFF3F3F2);
    else if (notLit)
        C = flag (P::brightGlyph) ? T (0xFFE8EBEF) : on ? T (0xFFE5E7EA) : T (0xFF8A94A0);
    else
        C = ownSlot (0);

    // Dimming mixes in 45 % of the menu background. It comes before the disabled step, so a button
    // that is both dimmed and disabled gets both effects.
    if (flag (P::dimCaption))
        C = C.interpolatedWith (findColour (juce::PopupMenu::backgroundColourId), 0.45f);
    if (! enabled)
        C = mulAlpha (C, 0.5);

    const int pad = flag (P::tightText) ? 2 : flag (P::dogEar) ? 4 : 6;
    const int fold = flag (P::dogEar) ? 4 : 0;
    if (w - 2 * pad <= 0)
        return;
    // At a width of 60 a plain button has pad 6, so bw is 48 and bx is 6; a dog-eared one has pad
    // 4 and fold 4, so bw is 48 and bx is 4, which leaves the fold free. Below 9 pixels the box is
    // fixed at 8: a plain width of 16 leaves 4, so bw is 8 and bx is 4.
    const int bw = (w - 2 * pad - fold >= 9) ? w - 2 * pad - fold : 8;
    const int bx = (w - fold - bw) / 2;

    // The glow colour is chosen by the same bandLit test as the plate's accent, so caption and
    // plate glow alike.
    if (! notLit && enabled)
        drawHaloText (g, text, { bx, 0 }, { bw, h }, font,
                      flag (P::bandLit) ? button.findColour (juce::TextButton::textColourOnId).withAlpha ((juce::uint8) 0xFF)
                                        : T (0xFFC9C4A9),
                      C);
    else
        drawLayout (g, text, { bx, 0, bw, h }, font, C);
}

void MasteringLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto R = plateRect (button);
    const int wp = std::max (button.getWidth() - 1, 0), hp = std::max (button.getHeight() - 1, 0);
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();
    // The exact caption "BYPASS" selects the red accent; changing or translating that text would
    // bring back the standard one.
    const auto A = button.getButtonText() == "BYPASS" ? T (0xFFD05A6E) : T (0xFFC9C4A9);

    juce::Colour plate;
    if (on)
    {
        // A disabled toggle that is on keeps its full accent plate but loses the halo. Hover and
        // press change only the off state.
        unclipForHalo (button, enabled);
        if (enabled)
            drawSoftShadow (g, A, R, 3.0f);
        plate = A;
    }
    else
    {
        unclipForHalo (button, false);
        plate = T (0xFF16191F);
        if (down)
            plate = plate.brighter (0.06f);
        // The alpha is set after brightening and replaces the old value, so pressing changes the
        // colour but not the opacity.
        plate = withAlphaByte (plate, highlighted ? 0xF2 : 0xD9);
    }
    g.setColour (plate);
    g.fillRoundedRectangle (R, 3.0f);

    // The text height follows the plate up to a cap: hp 14 gives 7.7, and from hp 20 upwards it
    // stays at 10.5.
    const auto font = uiFont (false, std::min (0.55f * (float) hp, 10.5f));
    const auto text = button.getButtonText();
    if (on && enabled)
        drawHaloText (g, text, { 0, 0 }, { wp, hp }, font, A, ownSlot (0));
    else
        drawLayout (g, text, { 0, 0, wp, hp }, font, on ? ownSlot (0) : T (0xFF8A94A0));
}
