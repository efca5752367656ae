/*
 * Builds the still part of the analyser picture as cached images, so that an unchanged frame costs
 * an image draw instead of lines and text. drawGridLayer hashes the inputs of each layer, has
 * renderBackdrop or renderFrequencyLayer redraw what changed, then shows the two layers separately
 * or as one merged picture. It runs on the worker as well as the message thread, so it works from
 * published values and copies the tip text under a lock. Images, keys and build counters carry
 * over between calls, so anything new that a render method depends on must also enter its key.
 */
#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

// The analyser's grid, scales, tips line and zoom read-out, and the backdrop and frequency layers.

namespace
{
// The order of the values counts, because the running hash is multiplied before the next value is
// mixed in. From 0, hashing 1 then 2 gives 1000001, while 2 then 1 gives 2000007.
juce::uint64 hashStep (juce::uint64 h, juce::uint64 v) noexcept { return (h * 1000003u) ^ v; }
juce::uint64 hashFloat (juce::uint64 h, float v) noexcept
{
    // The raw bits are hashed, so even the smallest change of a float alters the value mixed in. A
    // cast to an integer would hide changes after the decimal point.
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return hashStep (h, bits);
}

// renderBackdrop counts through this table and the next as one list, so its index 14 is -96.
// Labels are made by a cast to int, so a fractional level would be shown cut.
constexpr float gridLevels[] = { 18, 12, 6, 0, -6, -12, -18, -24, -30, -36, -48, -60, -72, -84 };
// The N FLOOR window reaches down to -150: its lines go on in 12 dB steps.
constexpr float noiseFloorGridLevels[] = { -96, -108, -120, -132, -144 };
// Lines only: the labels come from labelCandidates, and neither list has to contain the other's
// values.
constexpr float gridFrequencies[] = { 5,    10,   20,   30,   50,   80,    100,   150,   200,   300,   500,  800,
                                      1000, 2000, 3000, 5000, 8000, 10000, 16000, 20000, 30000, 40000, 48000 };
const char* const helpItems[] = { "drag = zoom", "R-drag = box zoom", "\xe2\x86\x95 volume", "\xe2\x86\x94 freq",
                                  "side & bottom gauges = slide", "node = EQ", "wheel = Q", "shift+wheel = W" };

struct LabelCandidate
{
    float hz;
    // Tier 0 gets the bright colour. Tiers 1 to 3 are drawn alike and differ only in how late they
    // are placed.
    int tier;
};
// The order of the list is its priority: renderFrequencyLayer places labels first come, first
// served, so an early value pushes out a later one nearby. Sorted by frequency, 90 would be placed
// before 100 and could displace it.
const std::vector<LabelCandidate>& labelCandidates()
{
    // The language guarantees a single initialisation, even if the worker and the message thread
    // arrive here together.
    static const std::vector<LabelCandidate> list = []
    {
        std::vector<LabelCandidate> out;
        const std::vector<std::vector<float>> tiers = {
            { 100, 1000, 10000, 20, 40, 80, 160, 320, 200, 500, 2000, 4000, 8000, 20000 },
            { 10, 5, 50, 5000, 40000 },
            { 30, 60, 150, 300, 400, 800, 1500, 3000, 16000, 30000, 48000 },
            { 6,    7,    8,    9,    12,   14,   16,   18,   22,    25,    28,    35,    45,    55,    63,    70,    90,    110,
              125,  140,  180,  225,  250,  280,  315,  355,  450,   560,   630,   710,   900,   1200,  1600,  1800,  2200,  2500,
              2800, 3500, 4500, 5600, 6300, 7100, 9000, 11000, 12500, 14000, 18000, 22000, 25000, 28000, 35000, 45000 }
        };
        // The bound must match the number of rows above; a fifth row would be ignored without a
        // change here.
        for (int t = 0; t < 4; ++t)
            for (float f : tiers[(size_t) t])
                out.push_back ({ f, t });
        return out;
    }();
    return list;
}
} // namespace

juce::String FFTMeterComponent::frequencyLabelText (float hz)
{
    // Below 1000 the fraction is cut. From there on whole thousands lose their decimal: 2000 gives
    // "2k" and 12500 gives "12.5k".
    if (hz < 1000.0f)
        return juce::String ((int) hz);
    const float k = hz / 1000.0f;
    return (k == std::floor (k) ? juce::String ((int) k) : juce::String (k, 1)) + "k";
}

// Adds items while the whole line still fits, measured in the font passed in, and stops at the
// first that does not. The early items therefore survive longest as the space narrows, and the
// result is empty if even the first is too wide.
juce::String FFTMeterComponent::helpLineText (const juce::Font& font, float maxWidth)
{
    juce::String line;
    for (const char* item : helpItems)
    {
        const auto candidate = line.isEmpty() ? juce::String::fromUTF8 (item) : line + juce::String::fromUTF8 ("  \xc2\xb7  ") + juce::String::fromUTF8 (item);
        if (font.getStringWidthFloat (candidate) > maxWidth)
            break;
        line = candidate;
    }
    return line;
}

std::array<juce::String, 2> FFTMeterComponent::zoomReadoutLines() const
{
    // The lower limits keep the quotient and the logarithm defined for an empty or reversed range.
    // Such a range gives a logarithm of about 0.0001, fails the test below and reads X1.0.
    const float low = std::max (fMin.load(), 1.0f);
    const float j = std::log (std::max (fMax.load() / low, 1.0001f));
    // The X zoom is inverse to the width of the view on a log scale. 20 to 20000 Hz has a log
    // width of 6.908 and reads X1.2; half that width reads X2.5.
    const float zx = j > 0.001f ? 8.476371f / j : 1.0f;
    const float zy = 1.0f / std::max (dbSpan.load(), 0.01f);
    const auto window = levelWindow();
    // The casts cut toward zero, so a top of -0.4 becomes 0 and reads "+0".
    const int top = (int) window.top;
    const int bottom = (int) (window.top - window.span);
    return { "X" + juce::String (zx, 1) + "  Y" + juce::String (zy, 1),
             (top >= 0 ? "+" : "") + juce::String (top) + " / " + juce::String (bottom) + " dBFS" };
}

void FFTMeterComponent::drawCentredText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                         juce::Rectangle<int> area)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, area, juce::Justification::centred, false);
}

void FFTMeterComponent::drawZoomReadout (juce::Graphics& g)
{
    // Under the RESET pill, placed from the published layout (the worker draws this too).
    const juce::Rectangle<int> pill ((int) plotBounds().getRight() - 60, 34, 46, 14);
    const int cx = pill.getCentreX();
    const int by = pill.getBottom();
    const auto lines = zoomReadoutLines();
    const auto text = currentPalette().slot (slotText);
    drawCentredText (g, lines[0], monoFont (true, 12.5f), text.withAlpha ((juce::uint8) 0x61), { cx - 45, by + 8, 90, 15 });
    drawCentredText (g, lines[1], uiFont (false, 8.5f), text.withAlpha ((juce::uint8) 0x6b), { cx - 45, by + 26, 90, 11 });
}

void FFTMeterComponent::drawGridLayer (juce::Graphics& g)
{
    // The images are sized in physical pixels to stay sharp on a scaled display, while the render
    // methods keep drawing in logical units through a transform. A width of 801 at scale 1.25
    // needs 1001.25 pixels and gets 1002.
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The layout as last published: this runs on the worker too while the message thread may resize.
    const auto size = layoutSize.load();
    // Two values are packed into one 64-bit word, the first in the high half, so a single load
    // cannot pair an old width with a new height.
    const int w = (int) (juce::uint32) (size >> 32);
    const int h = (int) (juce::uint32) (size & 0xffffffffu);
    const auto span = tipsLineSpan.load();
    const juce::Rectangle<int> tipsArea ((int) (juce::uint32) (span >> 32), 4, (int) (juce::uint32) (span & 0xffffffffu), 17);
    const int pw = std::max (1, (int) std::ceil ((float) w * scale));
    const int ph = std::max (1, (int) std::ceil ((float) h * scale));
    const auto plot = plotBounds();
    const auto window = levelWindow();
    const int theme = currentThemeIndex.load();

    // Backdrop: background, level grid and labels, tips line.
    juce::uint64 key = 0;
    // These are the inputs of renderBackdrop. The tip text is represented by its hash, and of the
    // range index only the value 3 matters, since that adds the deep grid lines.
    key = hashFloat (key, plot.getX());
    key = hashFloat (key, plot.getY());
    key = hashFloat (key, plot.getWidth());
    key = hashFloat (key, plot.getHeight());
    key = hashFloat (key, window.top);
    key = hashFloat (key, window.top - window.span);
    key = hashFloat (key, scale);
    key = hashStep (key, (juce::uint64) theme);
    key = hashStep (key, (juce::uint64) w);
    key = hashStep (key, (juce::uint64) h);
    key = hashStep (key, (juce::uint64) (juce::uint32) tipsArea.getX());
    key = hashStep (key, (juce::uint64) (juce::uint32) tipsArea.getWidth());
    key = hashStep (key, tipTextHash.load (std::memory_order_relaxed));
    key = hashStep (key, tipsVisible.load() ? 1u : 0u);
    key = hashStep (key, rangeIndex.load() == 3 ? 1u : 0u);
    if (key != backdropKey || ! backdropImage.isValid() || backdropImage.getWidth() != pw || backdropImage.getHeight() != ph)
    {
        backdropKey = key;
        backdropImage = juce::Image (juce::Image::ARGB, pw, ph, true);
        juce::Graphics bg (backdropImage);
        bg.addTransform (juce::AffineTransform::scale (scale));
        renderBackdrop (bg, plot, window);
        // Kept for the merged picture below, which is RGB and has no alpha channel to hold a
        // translucent background.
        backdropOpaque = themedColour (juce::Colour (0xff000000)).isOpaque();
        ++backdropBuilds;
    }

    // Frequency layer.
    const float lo = std::max (fMin.load(), 4.5f);
    const float hi = std::min (fMax.load(), 48000.0f);
    juce::uint64 geometry = 0;
    geometry = hashFloat (geometry, plot.getX());
    geometry = hashFloat (geometry, plot.getY());
    geometry = hashFloat (geometry, plot.getWidth());
    geometry = hashFloat (geometry, plot.getHeight());
    geometry = hashStep (geometry, (juce::uint64) theme);
    // The Nyquist mark belongs to this layer, so a new sample rate has to force a redraw.
    geometry = hashFloat (geometry, (float) processor.getSampleRate());
    geometry = hashStep (geometry, (juce::uint64) w);
    geometry = hashStep (geometry, (juce::uint64) h);
    geometry = hashFloat (geometry, scale);
    // The frequency range is left out of geometry on purpose of the test below: equal geometry
    // with a different full key means that only the range moved, by a pan or a zoom.
    const auto full = hashFloat (hashFloat (geometry, fMin.load()), fMax.load());

    float shift = 0.0f;
    const bool sameSize = freqLayerImage.isValid() && freqLayerImage.getWidth() == pw && freqLayerImage.getHeight() == ph;
    if (! (full == freqLayerKey && sameSize))
    {
        bool reuse = false;
        if (geometry == freqLayerGeometryKey && sameSize && freqLayerRange[0] > 0.0f)
        {
            // Where the built range's ends sit in the new view, unclamped: a pan moves both by the
            // same distance, one of them beyond the plot.
            const float viewLo = std::log (std::max (fMin.load (std::memory_order_relaxed), 1.0f));
            const float viewHi = std::log (std::min (fMax.load (std::memory_order_relaxed), 48000.0f));
            const float pxPerLog = plot.getWidth() / std::max (viewHi - viewLo, 1.0e-6f);
            const float a = (std::log (freqLayerRange[0]) - viewLo) * pxPerLog;
            const float b = (std::log (freqLayerRange[1]) - viewLo) * pxPerLog - plot.getWidth();
            // Equal offsets at both ends mean a pan, unequal ones a zoom, which needs a redraw.
            // With 20 to 20000 Hz built on a 1000 px plot, a view of 20.2 to 20200 Hz gives a and
            // b of about -1.44, so the picture is reused 1.44 px further left. From 12 px on it is
            // rebuilt.
            if (std::abs (a - b) < 0.75f && std::abs (a) > 0.01f && std::abs (a) < 12.0f)
            {
                reuse = true;
                shift = (a + b) / 2.0f;
            }
        }
        if (! reuse)
        {
            // Keys and range are updated only on a rebuild. While a picture is being reused they
            // still describe the range it was built for, so each shift is measured from there and
            // rounding errors do not add up over a long pan.
            freqLayerKey = full;
            freqLayerGeometryKey = geometry;
            freqLayerBuildMs = clockMs();
            freqLayerRange[0] = lo;
            freqLayerRange[1] = hi;
            // The layer is transparent between its lines and labels, so the old drawing must be
            // wiped before the image is used again.
            if (sameSize)
                freqLayerImage.clear (freqLayerImage.getBounds());
            else
                freqLayerImage = juce::Image (juce::Image::ARGB, pw, ph, true);
            juce::Graphics fg (freqLayerImage);
            fg.addTransform (juce::AffineTransform::scale (scale));
            renderFrequencyLayer (fg, plot, lo, hi);
            ++freqLayerBuilds;
        }
    }

    freqLayerShift = shift;

    // In place and on whole pixels (an integral scale) the two layers are drawn by one copy of an opaque
    // picture holding the frequency layer blended over the backdrop: the same pixels, blended once.
    if (shift == 0.0f && backdropOpaque && std::abs (scale - std::round (scale)) < 1.0e-4f)
    {
        // The build counters show whether either layer was redrawn since the merge, without
        // comparing keys again.
        if (! gridImage.isValid() || gridImage.getWidth() != pw || gridImage.getHeight() != ph
            || gridImageBackdrop != backdropBuilds || gridImageFreqLayer != freqLayerBuilds)
        {
            if (! gridImage.isValid() || gridImage.getWidth() != pw || gridImage.getHeight() != ph)
                gridImage = juce::Image (juce::Image::RGB, pw, ph, false);
            // The image needs no clearing, because the opaque backdrop goes in first and covers
            // it. The frequency layer has to follow, or it would be hidden.
            juce::Graphics cg (gridImage);
            cg.drawImageAt (backdropImage, 0, 0);
            cg.drawImageAt (freqLayerImage, 0, 0);
            gridImageBackdrop = backdropBuilds;
            gridImageFreqLayer = freqLayerBuilds;
        }
        g.drawImageTransformed (gridImage, juce::AffineTransform::scale (1.0f / scale));
        return;
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.drawImageTransformed (backdropImage, juce::AffineTransform::scale (1.0f / scale));
    // Set after the backdrop is drawn, so that only the shifted layer is cut, 16 px right of the
    // plot. The saved state lifts the clip again on return.
    if (shift != 0.0f)
        g.reduceClipRegion (0, 0, (int) std::ceil (plot.getRight() + 16.0f), h);
    // The translation comes after the scaling and is therefore in logical units, the same units in
    // which shift was worked out.
    g.drawImageTransformed (freqLayerImage, juce::AffineTransform::scale (1.0f / scale).translated (shift, 0.0f));
}

void FFTMeterComponent::renderBackdrop (juce::Graphics& g, juce::Rectangle<float> plot, const LevelWindow& window)
{
    g.fillAll (themedColour (juce::Colour (0xff000000)));

    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float bottom = window.top - window.span;
    g.setFont (uiFont (false, 10.0f));
    const bool noiseFloor = rangeIndex.load() == 3;
    for (size_t i = 0; i < std::size (gridLevels) + (noiseFloor ? std::size (noiseFloorGridLevels) : 0); ++i)
    {
        const float level = i < std::size (gridLevels) ? gridLevels[i] : noiseFloorGridLevels[i - std::size (gridLevels)];
        // Levels up to 1 dB outside the window are kept, and the clamp below pins them to the
        // plot's edge.
        if (level < bottom - 1.0f || level > window.top + 1.0f)
            continue;
        // With a top of 6, a span of 60 and a height of 600, the -12 line falls 18 / 60 * 600 =
        // 180 px below the plot's top. The cast puts it on a whole logical pixel, and a zero span
        // puts it at the top instead of dividing by zero.
        const int y = (int) (y0 + juce::jlimit (0.0f, h, window.span != 0.0f ? (window.top - level) / window.span * h : 0.0f));
        const auto lineColour = level == 0.0f ? themedColour (juce::Colour (0xff80a080)).withAlpha ((juce::uint8) 0x8c)
                                : (level == -12.0f || level == -24.0f) ? themedColour (juce::Colour (0xff383e48)).withAlpha ((juce::uint8) 0x73)
                                                                       : themedColour (juce::Colour (0xff383e48)).withAlpha ((juce::uint8) 0x40);
        if (w > 0.0f)
        {
            g.setColour (lineColour);
            g.fillRect (x0, (float) y, w, 1.0f);
        }
        const auto text = level == 0.0f ? juce::String ("0") : juce::String ((int) level);
        g.setColour (level == 0.0f ? themedColour (juce::Colour (0xff88b888)).withAlpha ((juce::uint8) 0xb2)
                                   : themedColour (juce::Colour (0xff5a6570)).withAlpha ((juce::uint8) 0xcc));
        g.drawText (text, juce::Rectangle<int> ((int) x0 - 27, y - 8, 24, 14), juce::Justification::centredRight, false);
        g.drawText (text, juce::Rectangle<int> ((int) (x0 + w) + 3, y - 8, 24, 14), juce::Justification::centredLeft, false);
    }

    // Tips line: the hovered control's tip, or the help line (where the layout last put it).
    const auto span = tipsLineSpan.load();
    const juce::Rectangle<int> tipsArea ((int) (juce::uint32) (span >> 32), 4, (int) (juce::uint32) (span & 0xffffffffu), 17);
    juce::String tip;
    if (tipsVisible.load())
    {
        // The lock covers just the copy, so measuring and drawing the text do not hold up a thread
        // that wants to change it.
        const juce::SpinLock::ScopedLockType sl (tipLock);
        tip = tipText;
    }
    const auto font = uiFont (true, 11.0f);
    g.setFont (font);
    if (tip.isNotEmpty())
    {
        g.setColour (currentPalette().slot (slotText).withAlpha ((juce::uint8) 0xd1));
        g.drawFittedText (tip, tipsArea, juce::Justification::centred, 1, 0.7f); // a long tip narrows rather than cut short
    }
    else
    {
        g.setColour (currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0xb2));
        g.drawText (helpLineText (font, (float) tipsArea.getWidth() - 6.0f), tipsArea, juce::Justification::centred, false);
    }
}

void FFTMeterComponent::renderFrequencyLayer (juce::Graphics& g, juce::Rectangle<float> plot, float lo, float hi)
{
    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const auto gridColour = themedColour (juce::Colour (0xff353c46));
    for (const float f : gridFrequencies)
    {
        // Lines up to 5% outside the range are still drawn, which leaves something at the edges
        // when a pan shifts this picture. The negated test also rejects a height that is not a
        // number.
        if (f < lo * 0.95f || f > hi * 1.05f || ! (h > 0.0f))
            continue;
        g.setColour (gridColour.withAlpha ((juce::uint8) (f > hi * 0.97f && f < 39000.0f ? 0x1f : 0x66)));
        g.fillRect ((float) (int) (x0 + frequencyToX (f, w)), y0, 1.0f, h);
    }

    // Holds the labels accepted in this pass, against which each later candidate is measured.
    placedLabels.clear();
    const float lowEdge = std::max (fMin.load(), 1.0f);
    for (const auto& candidate : labelCandidates())
    {
        const float f = candidate.hz;
        if (f > hi * 1.05f)
            continue;
        float x, fade;
        // A candidate below the range is not dropped: it may stand in the margin left of the plot,
        // its position continued along the same log scale.
        const bool margin = f < lo;
        if (! margin)
        {
            x = x0 + frequencyToX (f, w);
            fade = 1.0f;
        }
        else
        {
            x = x0 + (std::log (f) - std::log (lowEdge)) / (std::log (hi) - std::log (lowEdge)) * w;
            if (! (x >= 5.0f))
                continue;
            // Margin labels fade toward the component's left edge: at x = 12 the factor is 0.5 *
            // 0.75 + 0.25 = 0.625, and from x = 20 it is 1.
            fade = juce::jlimit (0.0f, 1.0f, (x - 4.0f) / 16.0f) * 0.75f + 0.25f;
        }
        const bool major = candidate.tier == 0 && (f == 100.0f || f == 1000.0f || f == 10000.0f);
        const auto text = frequencyLabelText (f);
        // The width is estimated from the character count, with a wider step for the larger bold
        // type, so no font has to be measured here.
        const float halfWidth = ((float) text.length() * (major ? 7.5f : 5.8f) + 2.0f) / 2.0f;
        const float pad = margin ? 1.0f : 4.0f;
        float r = 10.0f;
        // r is the smallest distance to a placed label, relative to the room both need; 1 means
        // they just clear each other. "100" and "80" have half widths of 12.25 and 6.8, so with
        // the padding of 4 they need 23.05 px. At 20 px apart r is 0.87, and the later one is
        // drawn at about 53% strength.
        for (const auto& placed : placedLabels)
            r = std::min (r, std::abs (x - placed.x) / std::max (1.0f, placed.halfWidth + halfWidth + pad));
        if (r < 0.72f)
            continue;
        const float a = fade * juce::jlimit (0.0f, 1.0f, (r - 0.72f) / 0.28f);
        // A label too faint to see is skipped before it is recorded, so it cannot block a later
        // candidate.
        if (a < 0.02f)
            continue;
        placedLabels.push_back ({ x, halfWidth, f });

        const bool dimmed = f > hi * 0.97f && f < 39000.0f;
        int base;
        juce::Colour colour;
        if (candidate.tier == 0)
        {
            colour = themedColour (juce::Colour (0xffced0d3));
            base = dimmed ? 0x66 : (major ? 0xf2 : 0xd9);
        }
        else
        {
            colour = themedColour (juce::Colour (0xff4a5560));
            base = dimmed ? 0x4c : 0xb2;
        }
        g.setColour (colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (a * (float) base))));
        g.setFont (major ? uiFont (true, 12.5f) : uiFont (false, 10.0f));
        g.drawText (text, juce::Rectangle<int> ((int) x - 18, (int) (y0 + h) + 3, 36, 14), juce::Justification::centred, false);
    }

    // Above the Nyquist frequency.
    const auto nyquist = (float) nyquistHz();
    // Without a Nyquist frequency clearly inside the range there is nothing to shade, and the flag
    // is reset so that it matches the picture just drawn.
    if (nyquist < hi * 0.999f && nyquist > lo)
    {
        const float x = x0 + frequencyToX (nyquist, w);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (x, y0, x0 + w - x, h);
        const auto markColour = themedColour (juce::Colour (0xff5a6570)).withAlpha ((juce::uint8) 0x8c);
        g.setColour (markColour);
        const float dashes[] = { 3.0f, 3.0f };
        g.drawDashedLine (juce::Line<float> (x, y0, x, y0 + h), dashes, 2, 1.0f);
        g.setFont (uiFont (false, 9.0f));
        g.drawText ("fs/2", juce::Rectangle<int> ((int) x + 3, (int) y0 + 2, 30, 12), juce::Justification::centredLeft, false);
        nyquistShaded = true;
    }
    else
        nyquistShaded = false;
}
