/*
 * Turns a slider into a level gauge that either paint() or a gauge worker can draw. Level readings
 * enter through updatePeakHold, which keeps the falling level and the peak marker in atomics and
 * asks for a redraw; slider changes enter through captureGaugeState, which copies them into
 * atomics and advances the generation. renderGauge reads the copies while the gauge is active and
 * the live slider otherwise. The signed read-out has a layout step that only computes cells and a
 * drawing step that fills them, so its geometry needs no graphics context.
 */
#include "ui/panels/InputTrimStrip.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
constexpr juce::uint32 lampRed = 0xffff2d32;

juce::Colour withAlphaByte (juce::Colour c, juce::uint8 alpha) { return c.withAlpha (alpha); }
} // namespace

InputTrimStrip::InputTrimStrip()
{
    owner = this;
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // A press must not make the trim jump to the pointer. Dragging is relative instead, at the
    // rate that resized() sets.
    setSliderSnapsToMousePosition (false);
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

InputTrimStrip::~InputTrimStrip() = default;

void InputTrimStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    // Synchronous, so listeners have heard of the zero before this returns.
    setValue (0.0, juce::sendNotificationSync);
}

void InputTrimStrip::paint (juce::Graphics& g)
{
    // renderGauge runs here only when paintCachedImage reports that it has not drawn.
    if (! paintCachedImage (g))
        renderGauge (g, getLocalBounds());
}

void InputTrimStrip::resized()
{
    juce::Slider::resized();
    // The sensitivity is the drag distance in pixels for the full range: a strip 126 px high has a
    // 96 px track, so 96 px of drag cover it. At 30 px or less the track length is 0, and the
    // lower limit of 1 keeps the distance positive.
    setMouseDragSensitivity (std::max (1, trackLength (getHeight())));
}

void InputTrimStrip::valueChanged()
{
    captureGaugeState();
}

bool InputTrimStrip::updateGauge()
{
    // Reading and clearing are one atomic step, so a request that arrives just after it stays set
    // for the next call.
    return needsRender.exchange (false);
}

void InputTrimStrip::captureGaugeState()
{
    const double value = getValue();
    const float proportion = (float) valueToProportionOfLength (value);
    const bool enabled = isEnabled(); // false also when a parent is disabled

    // Without this comparison every call would advance the generation, even when the thumb and the
    // read-out look the same.
    if (value != capturedValue.load() || proportion != capturedProportion.load() || enabled != capturedEnabled.load())
    {
        capturedValue.store (value);
        capturedProportion.store (proportion);
        capturedEnabled.store (enabled);
        // Advanced after the three stores, so that whoever reacts to the new generation finds the
        // new values in place.
        ++generation;
    }
}

void InputTrimStrip::setClipLamp (bool lit)
{
    // exchange stores the new state and returns the old one, so setting the same state again costs
    // no redraw.
    if (clipLamp.exchange (lit, std::memory_order_relaxed) == lit)
        return;
    if (active.load())
        ++generation;
    else
        repaint();
}

void InputTrimStrip::updatePeakHold (float levelLeftDb, float levelRightDb)
{
    const double now = clock();
    double dtSeconds = 0.0;
    // The first call has no earlier time to measure from and uses a step of 0. Later steps are
    // capped at 0.1 s: after a long stall the level falls by at most 30 * 0.1 = 3 dB at once. The
    // lower limit covers a clock that steps back.
    if (lastUpdateMs != 0.0)
        dtSeconds = juce::jlimit (0.0, maxStepSeconds, (now - lastUpdateMs) / 1000.0);
    lastUpdateMs = now;
    const float dt = (float) dtSeconds;

    const float input[2] { levelLeftDb, levelRightDb };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = input[ch];

        float level = displayLevelDb[ch].load (std::memory_order_relaxed);
        // Rises at once and falls linearly, but never below the input: from -10 dB with an input
        // of -40 dB, a step of 0.1 s gives -13 dB.
        level = x > level ? x : std::max (level - levelFallDbPerSecond * dt, x);
        displayLevelDb[ch].store (level, std::memory_order_relaxed);

        float marker = peakHoldDb[ch].load (std::memory_order_relaxed);
        if (x > marker)
        {
            // A new peak restarts the hold and also resets the fall rate, so each fall starts
            // slowly again.
            marker = x;
            holdSecondsLeft[ch] = holdTimeSeconds;
            holdFallRate[ch] = holdFallStartDbPerSecond;
        }
        else
        {
            holdSecondsLeft[ch] -= dt;
            if (holdSecondsLeft[ch] <= 0.0f)
            {
                // Once the hold has run out, the fall speeds up from 15 dB/s towards 192 dB/s,
                // which it reaches after about 0.58 s. The marker may drop below the input for one
                // step; the next call then sees a higher input and lifts it back with a fresh
                // hold.
                holdFallRate[ch] = std::min (holdFallRate[ch] + holdFallAccelDbPerSecond2 * dt, holdFallMaxDbPerSecond);
                marker -= holdFallRate[ch] * dt;
            }
        }
        peakHoldDb[ch].store (marker, std::memory_order_relaxed);
    }

    const bool gaugeActive = active.load();
    int height = 0;
    if (gaugeActive)
    {
        // The component's own height belongs to the message thread, so while the gauge is active
        // the height comes from logicalHeight, copied under its lock.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        height = logicalHeight;
    }
    else
    {
        height = getHeight();
    }
    const float scale = (float) (height < 2 ? 1 : height) / 96.0f;

    const float values[4] { displayLevelDb[0].load (std::memory_order_relaxed), displayLevelDb[1].load (std::memory_order_relaxed),
                            peakHoldDb[0].load (std::memory_order_relaxed), peakHoldDb[1].load (std::memory_order_relaxed) };
    bool moved = false;
    // The loop does not stop at the first difference, because all four stored positions must be
    // current for the next comparison. They start at INT_MIN, so the first call asks for a redraw.
    for (int i = 0; i < 4; ++i)
    {
        // With a height of 126 the scale is 1.3125 px per dB: -10.0 dB rounds to -13 and -10.3 dB
        // to -14, which counts as a move.
        const auto px = (juce::int32) std::lround (values[i] * scale);
        if (px != drawnPixels[i])
        {
            drawnPixels[i] = px;
            moved = true;
        }
    }
    if (! moved)
        return;
    if (gaugeActive)
        needsRender.store (true);
    else
        repaint();
}

void InputTrimStrip::renderGauge (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;

    const auto& palette = currentPalette();
    const float x = (float) bounds.getX(), y = (float) bounds.getY();
    const float w = (float) bounds.getWidth(), h = (float) bounds.getHeight();
    const float trackH = (float) trackLength (bounds.getHeight());
    const float capH = h - trackH;

    // The thumb follows the captured state on the worker and the live slider otherwise.
    const bool onWorker = active.load();
    // Slider methods are kept off the worker: it sees only the value, proportion and enabled state
    // that captureGaugeState stored.
    const double value = onWorker ? capturedValue.load() : getValue();
    const float proportion = onWorker ? capturedProportion.load() : (float) valueToProportionOfLength (getValue());
    const bool enabled = onWorker ? capturedEnabled.load() : isEnabled();
    const auto thumbColour = withAlphaByte (enabled ? themedColour (juce::Colour (0xfff3f3f2)) : palette.slot (slotDimText), 0xf2);

    if (trackH > 0.0f)
    {
        // Plate.
        paintMeterWell (g, { x, y, w, trackH });
        paintMeterWellOutline (g, { x, y, w, trackH });

        // Clip lamp.
        const float lampW = std::max (w - 2.0f, 0.0f);
        if (clipLamp.load (std::memory_order_relaxed))
        {
            // The glow goes under the lamp so that the lamp keeps its exact colour.
            g.setColour (juce::Colour (0x59ff2d32));
            g.fillRoundedRectangle (x, y - 1.0f, lampW + 2.0f, 5.0f, 1.5f);
            g.setColour (juce::Colour (lampRed));
            g.fillRoundedRectangle (x + 1.0f, y + 0.5f, lampW, 2.0f, 1.2f);
        }
        else
        {
            g.setColour (juce::Colour (0x29ff2d32));
            g.fillRoundedRectangle (x + 1.0f, y + 0.5f, lampW, 2.0f, 1.2f);
        }

        // Level bars.
        const float top = y + 1.0f;
        const float span = trackH - 2.0f;
        const float bottom = top + span;
        // The widths add up to the plate: 1 px margin, a bar, a 2 px gap, a bar, 1 px margin.
        const float barW = (w - 4.0f) / 2.0f;
        const float barX[2] { x + 1.0f, x + 1.0f + barW + 2.0f };
        // Maps -60..0 dB onto bottom..top and clamps beyond: -15 dB gives 0.75, a quarter of the
        // span below the top.
        const auto ypos = [&] (float db) { return top + span * (1.0f - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f)); };

        const float levels[2] { displayLevelDb[0].load (std::memory_order_relaxed), displayLevelDb[1].load (std::memory_order_relaxed) };
        const float markers[2] { peakHoldDb[0].load (std::memory_order_relaxed), peakHoldDb[1].load (std::memory_order_relaxed) };

        if (barW > 0.0f && span > 0.0f)
        {
            const auto base = themedColour (themedColour (juce::Colour (0xffbdb995)));
            // Both bars share one gradient. It starts at the top of the louder bar, but no higher
            // than the middle of the track, so anything above the middle has the strongest tint.
            const float g0 = std::max (top + span / 2.0f, std::min (ypos (levels[0]), ypos (levels[1])));
            juce::ColourGradient gradient (withAlphaByte (base, 0xbd), x + 1.0f, g0, withAlphaByte (base, 0x42), x + 1.0f, g0 + span, false);
            gradient.addColour (0.45, withAlphaByte (base, 0x70));
            g.setGradientFill (gradient);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float yl = ypos (levels[ch]);
                // Skips slivers under 0.8 px, so a level at or near -60 dB leaves no line at the
                // bottom.
                if (bottom - yl > 0.8f)
                    g.fillRect (juce::Rectangle<float> (barX[ch], yl, barW, bottom - yl));
            }

            g.setColour (withAlphaByte (themedColour (juce::Colour (0xfff3f3f2)), 0xd9));
            for (int ch = 0; ch < 2; ++ch)
            {
                // Markers at the bottom end of the scale are not drawn, or silence would show as a
                // line there.
                if (markers[ch] > -59.5f)
                {
                    const float ym = juce::jlimit (top, bottom, ypos (markers[ch]));
                    g.fillRect (juce::Rectangle<float> (barX[ch], ym - 0.6f, barW, 1.2f));
                }
            }
        }

        // Thumb with its shadow.
        const float thumbY = y + trackH - proportion * trackH;
        // The shadow is 4 px high and the thumb 3.2 px, both centred on thumbY, so 0.4 px of
        // shadow shows above and below.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        g.fillRoundedRectangle (x - 1.0f, thumbY - 2.0f, w + 2.0f, 4.0f, 1.5f);
        g.setColour (thumbColour);
        g.fillRoundedRectangle (x - 1.0f, thumbY - 1.6f, w + 2.0f, 3.2f, 1.5f);

        // The arrow sits on the zero side of the thumb and points at it.
        if (enabled && std::abs (value) >= 0.05)
        {
            // A width of 20 gives a half base of 7 px and an arrow 8.05 px high. For a positive
            // value dir is 1 and the arrow hangs below the thumb with its tip up.
            const float cx = x + w / 2.0f;
            const float hb = (w - 2.0f) / 2.0f - 2.0f;
            const float dir = value > 0.0 ? 1.0f : -1.0f;
            const float apexY = thumbY + dir * 3.2f;
            const float baseY = apexY + dir * 1.15f * hb;
            juce::Path arrow;
            arrow.addTriangle (cx, apexY, cx - hb, baseY, cx + hb, baseY);
            g.fillPath (arrow);
        }
    }

    // Read-out and caption.
    const float readoutH = std::min (capH, 19.0f);
    g.setColour (thumbColour);
    // The same 0.05 threshold hides the arrow, so the arrow is absent whenever the read-out is
    // forced to zero.
    const float shown = std::abs (value) < 0.05 ? 0.0f : (float) value;
    drawSignedValueReadout (g, monoFont (true, 9.0f), true, shown, { x, y + h - capH, w, readoutH });

    paintMeterCaption (g, "IN", monoFont (true, 7.5f), juce::Rectangle<float> (x, y + h - capH + readoutH, w, capH - readoutH));
}

SignedReadoutLayout layoutSignedValueReadout (const juce::Font& font, bool showPlus, float v, juce::Rectangle<float> area)
{
    SignedReadoutLayout out;
    const float a = std::abs (v);

    // Anything that does not fit the cells (and a value that is not a number) is one fitted run.
    if (! std::isfinite (a) || a >= 100.0f)
    {
        out.fittedRun = true;
        out.pieces[0] = { juce::String (v, 1), area.toNearestInt().toFloat() };
        out.numPieces = 1;
        return out;
    }

    // Every digit cell has the width of "0", so the digits do not shift as the value changes.
    const float cw = font.getStringWidthFloat ("0");
    const int t = (int) std::lround (a * 10.0f); // tenths, at most 1000

    // The sign depends on the rounded tenths: -0.04 gives t = 0 and is laid out as 0.0 without a
    // sign.
    if (v < 0.0f && t > 0)
        out.sign = SignedReadoutLayout::Sign::minus;
    else if (showPlus && v >= 0.0f && t > 0)
        out.sign = SignedReadoutLayout::Sign::plus;

    const float signSlot = out.sign != SignedReadoutLayout::Sign::none ? 0.8f * cw : 0.0f;
    const float tensSlot = t >= 100 ? cw : 0.0f;
    // The sign slot is 0.8 and the point 0.4 of a cell. For -12.3 the group is 0.8 + 1 + 1 + 0.4 +
    // 1 = 4.2 cells wide, and it is centred as a whole.
    const float groupW = signSlot + tensSlot + cw + 0.4f * cw + cw;
    const float x0 = area.getX() + area.getWidth() / 2.0f - groupW / 2.0f;
    const float top = area.getY(), cellH = area.getHeight();

    // At most five pieces are added (plus, tens, units, point, tenths), which is exactly the size
    // of the array.
    const auto add = [&] (juce::String text, float cellX) {
        out.pieces[(size_t) out.numPieces++] = { std::move (text), { cellX, top, cw, cellH } };
    };

    if (out.sign == SignedReadoutLayout::Sign::minus)
    {
        // At least 1 px thick, so that the bar does not fade at small sizes: a font height of 9
        // would give only 0.81.
        const float thickness = std::max (1.0f, 0.09f * font.getHeight());
        const float centreY = area.getY() + area.getHeight() / 2.0f + 0.02f * font.getHeight();
        out.minusBar = { x0 + 0.05f * cw, centreY - thickness / 2.0f, 0.45f * cw, thickness };
    }
    else if (out.sign == SignedReadoutLayout::Sign::plus)
    {
        add ("+", x0 + signSlot / 2.0f - cw / 2.0f);
    }

    const int whole = t / 10;
    float pen = x0 + signSlot;
    if (t >= 100)
    {
        add (juce::String (whole / 10), pen);
        pen += cw;
    }
    add (juce::String (whole % 10), pen);
    pen += cw;
    // The point's cell is a full digit wide but centred on its 0.4 slot, so it overlaps its
    // neighbours; only the slot advances the pen.
    add (".", pen + 0.2f * cw - cw / 2.0f);
    add (juce::String (t % 10), pen + 0.4f * cw);
    return out;
}

void drawSignedValueReadout (juce::Graphics& g, const juce::Font& font, bool showPlus, float value, juce::Rectangle<float> area)
{
    g.setFont (font);
    const auto layout = layoutSignedValueReadout (font, showPlus, value, area);
    if (layout.fittedRun)
    {
        g.drawFittedText (layout.pieces[0].text, layout.pieces[0].cell.toNearestInt(), juce::Justification::centred, 1, 0.7f);
        return;
    }
    if (layout.sign == SignedReadoutLayout::Sign::minus)
        g.fillRect (layout.minusBar);
    // The last argument turns the ellipsis off, so a glyph slightly wider than its cell is not
    // replaced by dots.
    for (int i = 0; i < layout.numPieces; ++i)
        g.drawText (layout.pieces[(size_t) i].text, layout.pieces[(size_t) i].cell, juce::Justification::centred, false);
}
