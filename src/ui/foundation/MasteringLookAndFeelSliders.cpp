// Slider, knob, label and corner-resizer drawing of the look-and-feel.
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/TextHelpers.h"

#include <cmath>

namespace
{
namespace S = SliderStyleProperties;

juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }
juce::Colour slot (int n) { return currentPalette().slot (n); }

// A disabled slider gets one fixed grey whatever its own fill colour is, so callers need no
// separate disabled case for the value part.
juce::Colour valueColour (juce::Slider& s)
{
    return s.isEnabled() ? themedColour (s.findColour (juce::Slider::rotarySliderFillColourId)) : T (0xFF565B66);
}

juce::Colour thumbColour (juce::Slider& s)
{
    if (! s.isEnabled())
        return valueColour (s);
    const auto c = s.findColour (juce::Slider::rotarySliderFillColourId);
    // A nearly transparent fill colour, under 5% alpha, would make the thumb vanish, so a palette
    // colour stands in. The test looks at the slider's raw colour, before theming.
    return c.getFloatAlpha() < 0.05f ? slot (13) : themedColour (c);
}

// Angle 0 points straight up and grows clockwise, as rotary slider angles do in JUCE: with r 10,
// an angle of pi / 2 gives the point 10 to the right of the centre. The minus sign is there
// because y grows downwards.
juce::Point<float> onCircle (juce::Point<float> c, float r, float a) { return { c.x + r * std::sin (a), c.y - r * std::cos (a) }; }

void strokeArc (juce::Graphics& g, juce::Point<float> c, float r, float from, float to, float width)
{
    juce::Path p;
    // Sorting the two angles lets callers pass them in either order, which the bipolar arc needs
    // when its value lies left of the middle.
    p.addCentredArc (c.x, c.y, r, r, 0.0f, std::min (from, to), std::max (from, to), true);
    // Butt ends stop exactly at the given angles, so neighbouring segments meet without bulging
    // over each other.
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void horizontalTrack (juce::Graphics& g, float x, float cy, float width)
{
    g.setColour (T (0xFF151820));
    // The bar is 1.8 high and centred on cy; the value fills in drawLinearSlider repeat these
    // offsets and must move with them.
    g.fillRoundedRectangle (x, cy - 0.9f, width, 1.8f, 1.5f);
    g.setColour (slot (3).withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (x, cy - 0.9f, width, 1.8f, 1.5f, 0.6f);
}

void roundThumb (juce::Graphics& g, juce::Colour c, float x, float y)
{
    g.setColour (c);
    g.fillEllipse (x - 4.0f, y - 4.0f, 8.0f, 8.0f);
}
} // namespace

// Positions arrive as pixel coordinates, not values. The single-value styles read pos, while the
// two- and three-value styles read minPos and maxPos. Each case paints track, then fill, then
// thumbs, so that the thumbs stay on top.
void MasteringLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float pos, float minPos,
                                             float maxPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float x = (float) xi, y = (float) yi, width = (float) wi, height = (float) hi;
    const float cy = y + height * 0.5f, cx = x + width * 0.5f;
    const auto V = valueColour (slider);

    switch (style)
    {
        case juce::Slider::LinearHorizontal:
        {
            horizontalTrack (g, x, cy, width);
            // Forces full opacity, so the value part shows even when the slider's fill colour is
            // translucent.
            g.setColour (V.withAlpha ((juce::uint8) 0xFF));
            // With a non-zero cutSide the fill marks a pass band instead of running up to the
            // thumb. The limits are fractions of the width: 0.2 and 0.7 on a track 100 wide fill
            // from 20 to 70. An empty or reversed band draws nothing.
            if ((int) styleNumber (slider, S::cutSide) != 0)
            {
                const float lo = (float) styleNumber (slider, S::passLo, 0.0), hi = (float) styleNumber (slider, S::passHi, 1.0);
                if (hi > lo)
                    g.fillRoundedRectangle (x + lo * width, cy - 0.9f, (hi - lo) * width, 1.8f, 1.5f);
            }
            else if (pos - x > 0.0f)
            {
                g.fillRoundedRectangle (x, cy - 0.9f, pos - x, 1.8f, 1.5f);
            }
            roundThumb (g, thumbColour (slider), pos, cy);
            break;
        }
        case juce::Slider::LinearVertical:
        {
            // A transparent background colour acts as a switch: it selects the thin fader with the
            // direction triangle instead of the framed track with a ribbed handle.
            if (slider.findColour (juce::Slider::backgroundColourId).isTransparent())
            {
                g.setColour (T (0xFFF3F3F2).withAlpha ((juce::uint8) 0x2E));
                g.fillRoundedRectangle (cx - 1.2f, y, 2.4f, height, 1.0f);
                const float k = width - 6.0f;
                // A dark shape slightly larger than the handle is laid down first, leaving a rim
                // around it. This literal is one of the few that does not go through the theme.
                g.setColour (juce::Colour (0x66000000));
                g.fillRoundedRectangle (cx - k / 2.0f - 1.0f, pos - 2.75f, k + 2.0f, 5.5f, 2.2f);
                g.setColour (T (0xFFF3F3F2).withAlpha ((juce::uint8) 0xF5));
                g.fillRoundedRectangle (cx - k / 2.0f, pos - 2.25f, k, 4.5f, 2.0f);
                // Close to zero there is no direction to show, so the triangle is left out.
                if (std::abs (slider.getValue()) >= 0.05)
                {
                    const bool positive = slider.getValue() > 0.0;
                    // The triangle trails the handle and points at it. With pos 50, a positive
                    // value puts the tip at 57.25 and the base at 69.25, below the handle; a
                    // negative one puts them at 42.75 and 30.75, above it.
                    const float apex = positive ? pos + 7.25f : pos - 7.25f;
                    const float base = positive ? pos + 19.25f : pos - 19.25f;
                    juce::Path tri;
                    tri.addTriangle (cx, apex, cx - 10.5f, base, cx + 10.5f, base);
                    g.setColour (T (0xFFF3F3F2).withAlpha ((juce::uint8) 0x99));
                    g.fillPath (tri);
                    g.setColour (slot (3).withAlpha ((juce::uint8) 0x8C));
                    g.strokePath (tri, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
            }
            else
            {
                g.setColour (T (0xFF151820));
                g.fillRoundedRectangle (cx - 1.75f, y, 3.5f, height, 1.5f);
                g.setColour (slot (3).withAlpha ((juce::uint8) 0x8C));
                g.drawRoundedRectangle (cx - 1.75f, y, 3.5f, height, 1.5f, 0.6f);
                // The fill runs from the handle down to the bottom: pos 30 on a track from 0 to
                // 100 gives a height of 70. The test avoids an empty or negative height.
                if (y + height - pos > 0.0f)
                {
                    g.setColour (V.withAlpha ((juce::uint8) 0xBF));
                    g.fillRoundedRectangle (cx - 1.75f, pos, 3.5f, y + height - pos, 1.5f);
                }
                g.setColour (T (0xFF141820));
                g.fillRoundedRectangle (cx - 9.0f, pos - 4.0f, 18.0f, 8.0f, 2.0f);
                g.setColour (slot (3));
                g.drawRoundedRectangle (cx - 9.0f, pos - 4.0f, 18.0f, 8.0f, 2.0f, 0.8f);
                g.setColour (slot (14));
                for (const float dy : { -2.2f, 0.0f, 2.2f })
                    g.fillRect (cx - 4.0f, pos + dy, 8.0f, 0.7f);
            }
            break;
        }
        case juce::Slider::TwoValueHorizontal:
        {
            horizontalTrack (g, x, cy, width);
            // Guards against a zero or negative width when the thumbs meet; both thumbs are still
            // drawn, one over the other.
            if (maxPos > minPos)
            {
                g.setColour (V.withAlpha ((juce::uint8) 0xFF));
                g.fillRoundedRectangle (minPos, cy - 0.9f, maxPos - minPos, 1.8f, 1.5f);
            }
            roundThumb (g, thumbColour (slider), minPos, cy);
            roundThumb (g, thumbColour (slider), maxPos, cy);
            break;
        }
        case juce::Slider::ThreeValueHorizontal:
        {
            // A range bar: the span between the outer thumbs, which grabs the middle value.
            const auto c = slider.findColour (juce::Slider::thumbColourId);
            // The colour is taken directly from thumbColourId, without valueColour or thumbColour,
            // so the disabled grey and the transparent fallback do not apply to this style.
            horizontalTrack (g, x, cy, width);
            if (maxPos > minPos)
            {
                g.setColour (c.withMultipliedAlpha (0.45f));
                g.fillRoundedRectangle (minPos, cy - 1.5f, maxPos - minPos, 3.0f, 1.5f);
            }
            roundThumb (g, c, minPos, cy);
            roundThumb (g, c, maxPos, cy);
            break;
        }
        case juce::Slider::TwoValueVertical:
        {
            g.setColour (T (0xFF151820));
            g.fillRoundedRectangle (cx - 0.9f, y, 1.8f, height, 1.5f);
            g.setColour (slot (3).withAlpha ((juce::uint8) 0x99));
            g.drawRoundedRectangle (cx - 0.9f, y, 1.8f, height, 1.5f, 0.6f);
            // The comparison is reversed from the horizontal case because y grows downwards: the
            // minimum at 80 and the maximum at 20 give a fill from 20 with a height of 60.
            if (minPos > maxPos)
            {
                g.setColour (V.withAlpha ((juce::uint8) 0xFF));
                g.fillRoundedRectangle (cx - 0.9f, maxPos, 1.8f, minPos - maxPos, 1.5f);
            }
            roundThumb (g, thumbColour (slider), cx, minPos);
            roundThumb (g, thumbColour (slider), cx, maxPos);
            break;
        }
        // Other styles reach this point and paint nothing.
        default:
            break;
    }
}

void MasteringLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                             float start, float end, juce::Slider& slider)
{
    const juce::Point<float> c ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    // The 2.5 inset leaves room for the end dot, whose radius is 2.1. A knob 46 wide gets r 20.5,
    // so the dot reaches 22.6 of the 23 available.
    const float r = (float) std::min (width, height) * 0.5f - 2.5f;
    const float a = start + proportion * (end - start);
    const float mid = start + (end - start) * 0.5f;
    const float s = (float) styleNumber (slider, S::gaugeScale, 1.0);
    // a is the angle of the real value and v the same angle drawn towards the middle by the gauge
    // scale. From -2.4 to 2.4 at proportion 0.75, a is 1.2; a scale of 0.5 makes v 0.6, and a
    // scale of 1 leaves v equal to a.
    const float v = mid + s * (a - mid);
    const bool enabled = slider.isEnabled();
    const auto V = valueColour (slider).withAlpha ((juce::uint8) 0xFF);

    const auto track = [&] {
        g.setColour (enabled ? T (0xFF3A3E48).withAlpha ((juce::uint8) 0xD9) : T (0xFF23262D));
        strokeArc (g, c, r, start, end, 1.2f);
    };
    const auto dot = [&] (float angle) {
        const auto p = onCircle (c, r, angle);
        g.setColour (V);
        g.fillEllipse (p.x - 2.1f, p.y - 2.1f, 4.2f, 4.2f);
    };
    const auto knobArc = [&] (float to) {
        track();
        // Angles closer than 0.012 radians, about a quarter of a pixel at r 20.5, are treated as
        // equal, so no sliver of an arc is stroked.
        if (std::abs (to - start) > 0.012f)
        {
            g.setColour (V);
            const float step = (to - start) / 22.0f;
            for (int i = 0; i < 22; ++i)
                strokeArc (g, c, r, start + step * (float) i, start + step * (float) (i + 1), 1.9f);
        }
        dot (to);
    };
    // Fills the stretch between the scaled and the real angle in a faded colour, showing how much
    // the scale takes away.
    const auto dimArc = [&] {
        if (std::abs (a - v) > 0.012f)
        {
            g.setColour (V.interpolatedWith (slot (14), 0.55f).withAlpha ((juce::uint8) 0x80));
            strokeArc (g, c, r, v, a, 1.9f);
        }
    };

    if (! styleFlag (slider, S::bipolarArc))
    {
        // The 0.999 limit absorbs rounding in a scale meant to be 1. In this one-sided form the
        // dot sits at the scaled angle, while the bipolar form below keeps it at the real one.
        if (s < 0.999f && enabled)
        {
            knobArc (v);
            dimArc();
        }
        else
        {
            knobArc (a);
        }
    }
    else
    {
        track();
        // The bipolar arc grows from the middle towards either side; at the middle only track and
        // dot remain.
        if (std::abs (v - mid) > 0.012f)
        {
            if (styleFlag (slider, S::weightArcGrad))
            {
                const auto from = onCircle (c, r, mid), to = onCircle (c, r, v);
                // The gradient runs along the straight line between the arc's two ends, faint at
                // the middle and full at the value, and does not follow the curve.
                g.setGradientFill (juce::ColourGradient (V.withAlpha ((juce::uint8) 0x38), from, V, to, false));
            }
            else
            {
                g.setColour (V);
            }
            strokeArc (g, c, r, mid, v, 1.9f);
        }
        if (s < 0.999f)
            dimArc();
        dot (a);
    }

    const auto label = styleText (slider, S::centerLabel);
    if (label.isNotEmpty())
    {
        g.setColour (T (0xFF8A8E94).withAlpha ((juce::uint8) (enabled ? 0xF5 : 0x7A)));
        const bool big = styleFlag (slider, S::bigCenterLabel), small = styleFlag (slider, S::smallCenterLabel);
        // The big flag wins when both are set. At r 40 the sizes are 22, 16 and 16.8 for big,
        // small and normal; at r 20.5 all three fall to their minimums of 12, 8.5 and 10.
        auto font = uiFont (true, big ? std::max (0.55f * r, 12.0f) : small ? std::max (0.40f * r, 8.5f) : std::max (0.42f * r, 10.0f));
        if (big)
        {
            juce::AffineTransform placement;
            const int side = juce::roundToInt (2.0f * r);
            // The big label is fitted into the square around the gauge circle, and the call fills
            // in placement. A null result draws no label.
            if (const auto* layout = fitTextToBox (label, { juce::roundToInt (c.x - r), juce::roundToInt (c.y - r) },
                                                   { side, side }, font, placement))
                layout->glyphs.draw (g, placement);
        }
        else
        {
            const float h = font.getHeight();
            g.setFont (font);
            // The box is 1.3 font heights tall and centred on the knob; text wider than the circle
            // is cut without dots.
            g.drawText (label, juce::Rectangle<float> (c.x - r, c.y - 0.65f * h, 2.0f * r, 1.3f * h),
                        juce::Justification::centred, false);
        }
    }
}

juce::String MasteringLookAndFeel::hzEditText (double value)
{
    // Rounds to whole hertz with halves going away from zero, so 999.5 becomes 1000 and the text
    // "1,000Hz". The sign is held back until the end so that it does not count as a digit when
    // grouping.
    const long long n = std::llround (value);
    auto digits = juce::String (n < 0 ? -n : n);
    juce::String grouped;
    for (int i = 0; i < digits.length(); ++i)
    {
        // A comma goes in wherever the digits still to come are a multiple of three: in 12345 that
        // happens at i = 2 and gives "12,345". The i > 0 test prevents a leading comma, as in
        // 123456.
        if (i > 0 && (digits.length() - i) % 3 == 0)
            grouped << ",";
        grouped << digits[i];
    }
    return (n < 0 ? "-" : "") + grouped + "Hz";
}

void MasteringLookAndFeel::HzEditLabel::editorShown (juce::TextEditor* editor)
{
    juce::Label::editorShown (editor);
    auto* slider = dynamic_cast<juce::Slider*> (getParentComponent());
    // The label has to be a direct child of the slider. In any other case, or without the hzEdit
    // flag, the editor keeps the text the base class gave it.
    if (editor == nullptr || slider == nullptr || ! styleFlag (*slider, S::hzEdit))
        return;
    // Replaces the shortened display text with the full value. Passing false suppresses the change
    // message, so opening the editor does not count as an edit, and selecting everything lets the
    // first key replace it.
    editor->setText (hzEditText (slider->getValue()), false);
    editor->selectAll();
}

// The slider that asks for the box takes ownership of the returned label. Colours are copied from
// the slider as they are at this moment.
juce::Label* MasteringLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = new HzEditLabel();
    label->setJustificationType (juce::Justification::centred);
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    // A value wider than its box is squeezed rather than cut to "6....": a frequency such as
    // "6.00 kHz" needs about 0.68 of its width in a 46 px knob box.
    label->setMinimumHorizontalScale (0.55f);
    // In the bar styles the text lies over the bar itself, so the label's background is clear and
    // the editor's only partly opaque, keeping the bar visible behind them.
    const bool bar = slider.getSliderStyle() == juce::Slider::LinearBar || slider.getSliderStyle() == juce::Slider::LinearBarVertical;
    label->setColour (juce::Label::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    label->setColour (juce::Label::backgroundColourId,
                      bar ? juce::Colours::transparentBlack : slider.findColour (juce::Slider::textBoxBackgroundColourId));
    label->setColour (juce::Label::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    // The TextEditor colours are set on the label because it hands its own colour settings to the
    // editor it opens.
    label->setColour (juce::TextEditor::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    label->setColour (juce::TextEditor::backgroundColourId,
                      slider.findColour (juce::Slider::textBoxBackgroundColourId).withAlpha ((juce::uint8) (bar ? 0xB2 : 0xFF)));
    label->setColour (juce::TextEditor::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    label->setColour (juce::TextEditor::highlightColourId, slider.findColour (juce::Slider::textBoxHighlightColourId));
    return label;
}

void MasteringLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // While editing, the text editor shows the content, and painting the label too would put the
    // old text behind it.
    if (label.isBeingEdited())
        return;
    const auto font = getLabelFont (label);
    auto colour = themedColour (label.findColour (juce::Label::textColourId));
    if (! label.isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::roundToInt (colour.getAlpha() / 2.0));
    g.setColour (colour);
    g.setFont (font);
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // Allows as many lines as fit whole, so a height of 40 with a font of 15 gives 2; the minimum
    // of 1 keeps text in very low labels.
    const int lines = std::max (1, (int) ((float) area.getHeight() / font.getHeight()));
    g.drawFittedText (label.getText(), area, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
}

void MasteringLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const float W = (float) w, H = (float) h;
    // Each factor gives one diagonal from the bottom edge to the right edge, from the full
    // diagonal at 0 to a short stroke in the corner at 0.9. In a 16 by 16 area, 0.6 runs from
    // (9.6, 17) to (17, 9.6).
    for (const float f : { 0.0f, 0.3f, 0.6f, 0.9f })
    {
        g.setColour (T (0xFF14171F).withAlpha ((juce::uint8) 0xD9));
        g.drawLine (W * f, H + 1.0f, W + 1.0f, H * f, 1.0f);
        g.setColour (T (0xFFB9BEC6).withAlpha ((juce::uint8) 0xD9));
        // The light line repeats the dark one a pixel further towards the corner, which gives the
        // grip its engraved look; the order matters where they overlap.
        g.drawLine (W * f + 1.0f, H + 1.0f, W + 1.0f, H * f + 1.0f, 1.0f);
    }
}

juce::NormalisableRange<double> MasteringLookAndFeel::logFreqRange (double start, double end)
{
    // The two functions are inverses, mapping a 0 to 1 proportion to a frequency and back, so
    // equal travel multiplies the frequency by an equal ratio. From 20 to 20000, 0.5 gives about
    // 632 and 200 maps back to one third. Both ends must be above zero and differ, since the
    // formulas divide by the start and by the logarithm of their ratio.
    return juce::NormalisableRange<double> (
        start, end,
        [] (double s, double e, double p) { return s * std::pow (e / s, p); },
        [] (double s, double e, double v) { return std::log (v / s) / std::log (e / s); });
}
