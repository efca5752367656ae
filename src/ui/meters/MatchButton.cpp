#include "ui/meters/MatchButton.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::Colour paletteColour (int slot, juce::uint8 alpha) { return currentPalette().slot (slot).withAlpha (alpha); }

// 255 - (255 - c) / factor per channel, truncated.
juce::Colour lifted (juce::Colour c, float factor)
{
    const auto up = [factor] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / factor); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

// c / factor per channel, truncated.
juce::Colour lowered (juce::Colour c, float factor)
{
    const auto down = [factor] (juce::uint8 v) { return (juce::uint8) ((float) v / factor); };
    return juce::Colour (down (c.getRed()), down (c.getGreen()), down (c.getBlue()), c.getAlpha());
}
} // namespace

MatchButton::MatchButton() : juce::Button ("unity")
{
    // The lit pill's glow reaches past the button's edges; state changes repaint the parent 30 px around.
    setPaintingIsUnclipped (true);
}

MatchButton::~MatchButton()
{
    stopTimer();
}

bool MatchButton::hitTest (int x, int) { return x >= getWidth() - pillWidthMax; }

void MatchButton::mouseDown (const juce::MouseEvent& e)
{
    // A popup-menu click (the right button, or the control key held) never toggles UNITY.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (onSecondaryClick)
            onSecondaryClick (e);
        return;
    }
    juce::Button::mouseDown (e);
}

int MatchButton::pulseAlpha (double nowMs)
{
    const double s = std::sin (nowMs * juce::MathConstants<double>::pi / 1000.0);
    const double a = (s * 0.5 + 0.5) * 0.19 + 0.66;
    return (int) std::lround (a * 255.0);
}

void MatchButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    if (on != lastOnState)
    {
        lastOnState = on;
        if (auto* parent = getParentComponent())
        {
            const auto area = getBounds().expanded (30).getIntersection (parent->getLocalBounds());
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (parent), area] {
                if (auto* p = safe.getComponent())
                    p->repaint (area);
            });
        }
    }

    const int w = getWidth(), h = getHeight();
    const int p = std::min (std::max (w, 0), pillWidthMax);
    const juce::Rectangle<float> pill ((float) (w - p + 2), 2.0f, (float) std::max (0, p - 4), (float) std::max (0, h - 4));
    const auto pillBox = pill.toNearestInt();
    const auto font = uiFont (false, std::min (0.55f * pill.getHeight(), 10.5f));
    const bool printArm = styleFlag (*this, ButtonStyleProperties::printArm);

    if (on)
    {
        const auto text = (unityGainDb >= 0.0f ? "+" : "") + juce::String (unityGainDb, 1) + " dB";
        g.setFont (monoFont (true, 9.5f));
        g.setColour (paletteColour (slotText, 0xe6));
        g.drawText (text, juce::Rectangle<int> (0, 2, std::max (0, w - p - 6), std::max (0, h - 4)), juce::Justification::centredRight, false);

        if (! isTimerRunning())
            startTimer (50);

        const auto base = printArm ? juce::Colour (0xFFF4F4F6) : themedColour (juce::Colour (0xffe6d98c));
        auto fill = base.withAlpha ((juce::uint8) 0xff);
        if (down)
            fill = lowered (fill, 1.12f);
        else if (highlighted)
            fill = lifted (fill, 1.06f);
        fill = fill.withAlpha ((juce::uint8) pulseAlpha (clock()));

        drawSoftShadow (g, base, pill, 4.0f);
        g.setColour (fill);
        g.fillRoundedRectangle (pill, 4.0f);
        drawHaloText (g, "UNITY", pillBox.getPosition(), { pillBox.getWidth(), pillBox.getHeight() }, font, base,
                      currentPalette().slot (slotWindowBackground));
        if (printArm)
        {
            g.setColour (currentPalette().slot (slotWindowBackground));
            g.fillEllipse (pill.getX() + 2.9f, 4.9f, 2.2f, 2.2f);
        }
        return;
    }

    if (isTimerRunning())
        stopTimer();

    auto plate = currentPalette().slot (slotControlPlate);
    if (down)
        plate = lowered (plate, 1.1f);
    else if (highlighted)
        plate = lifted (plate, 1.06f);
    g.setColour (plate.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (pill, 4.0f);

    g.setColour (paletteColour (slotOutline, 0xa6));
    g.drawRoundedRectangle ({ pill.getX() + 0.6f, 2.6f, std::max (0.0f, pill.getWidth() - 1.2f), std::max (0.0f, pill.getHeight() - 1.2f) },
                            4.0f, 1.0f);

    auto fitted = font;
    juce::AffineTransform placement;
    if (const auto* layout = fitTextToBox ("UNITY", pillBox.getPosition(), { pillBox.getWidth(), pillBox.getHeight() }, fitted, placement))
    {
        g.setColour (paletteColour (slotDimText, 0xd9));
        layout->glyphs.draw (g, placement);
    }
}

void MatchButton::timerCallback()
{
    const int w = getWidth();
    if (w <= pillWidthMax + 6)
        repaint();
    else
        repaint (w - (pillWidthMax + 6), 0, pillWidthMax + 6, getHeight());
}
