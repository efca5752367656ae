/*
 * Draws two frequency charts, a ridge showing the position of each frequency row and a heat image
 * of width, and then lays the band limits over both. The charts share one logarithmic axis with 5
 * Hz at the bottom and 48 kHz at the top, so analysis rows, bars and band edges line up. Each
 * section stores its plot rectangle while drawing and the overlay reads both, so the overlay has
 * to come last. The position chart carries smoothing and trail state from draw to draw, which ties
 * its motion to the redraw rate; the width image is refilled completely each time.
 */
#include "ui/meters/CorrelationView.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>

// The contents of the position and width sections and the WIDE band overlay.

namespace
{
juce::Colour design (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// The axis spans a ratio of 9600, from 5 Hz to 48000 Hz. This constant has to match the 5 and 9600
// in rowFrequency, or the curves and the rows drift apart.
constexpr float lnOf9600 = 9.16951138f; // ln 9600

// Rows of the analysis stand for 5 * 9600^(r / 287) Hz.
double rowFrequency (int row) { return 5.0 * std::pow (9600.0, (double) row / 287.0); }

// Expects u already clamped to 0..1; outside that range the cubic leaves 0..1 again.
float smoothstep (float u) { return u * u * (3.0f - 2.0f * u); }

// The ordered-dither matrix of the width image, by image row and column.
constexpr int ditherMatrix[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
} // namespace

// Tone curve for the width image, x^0.7 sampled in steps of 1/256, so an input of 0.5 (index 128)
// gives about 0.616. The table has 257 entries because a full-scale input maps to index 256. It is
// built once, on first use, and language rules make that initialisation thread-safe.
const std::array<float, 257>& CorrelationView::widthGammaTable()
{
    static const std::array<float, 257> table = [] {
        std::array<float, 257> t {};
        for (int k = 0; k < 256; ++k)
            t[(size_t) k] = (float) std::pow ((double) k / 256.0, 0.7);
        t[256] = 1.0f;
        return t;
    }();
    return table;
}

// Equal frequency ratios get equal heights: 5 Hz lands on the bottom edge, 48000 Hz on the top
// edge and about 490 Hz halfway. The result is not clamped and hz must be above zero for the
// logarithm, so callers limit the value first.
float CorrelationView::frequencyY (juce::Rectangle<float> plot, float hz)
{
    return plot.getBottom() - plot.getHeight() * std::log (hz / 5.0f) / lnOf9600;
}

juce::String CorrelationView::balanceText (float balance)
{
    // Rounding comes before the centre test, so 0.004 becomes 0 and reads "C" rather than "R0",
    // while -0.237 reads "L24".
    const long n = std::lround (std::abs (balance) * 100.0f);
    if (n == 0)
        return "C";
    return juce::String (balance < 0.0f ? "L" : "R") + juce::String ((int) n);
}

juce::String CorrelationView::widthText (float width) { return juce::String ((int) std::lround (width * 100.0f)) + "%"; }

//==================================================================================================
// POSITION / FREQ.

void CorrelationView::drawPositionSection (juce::Graphics& g, juce::Rectangle<float> section)
{
    drawSectionReadout (g, section.getRight(), section.getY(), balanceText (balanceReadout));

    const auto plot = sectionPlotArea (section);
    // Kept for drawBandOverlay, which works out the horizontal extent of the bands from both
    // plots.
    positionPlotArea = plot;
    const float x = plot.getX(), w = plot.getWidth(), h = plot.getHeight(), bottom = plot.getBottom();
    drawFrequencyGrid (g, plot.getPosition(), { w, h });
    drawPositionGuides (g, plot, 0x12, 0x38);

    // Row inputs by source.
    const int source = imageSource.load();
    const auto current = mapColours[0];
    std::array<float, mapRows> pos {}, weight {}, strength {};
    std::array<juce::Colour, mapRows> colours;
    // Row set 1 belongs to the original signal and set 0 to the current one; the wing share and
    // mono fade views also use set 0 and filter it by the width change.
    const size_t from = source == sourceOriginal ? 1 : 0;
    for (int i = 0; i < mapRows; ++i)
    {
        // The sign of the change picks the effect: positive counts as wing share, negative as mono
        // fade. Changes within 0.004 of zero keep the plain colour in the combined view, and the
        // tint is complete from about 0.143, since 7 * 0.143 is 1.
        const float d = widthChange[(size_t) i];
        pos[(size_t) i] = std::clamp (rowPosDisplay[from][(size_t) i], 0.0f, 1.0f);
        float wgt = rowAlphaDisplay[from][(size_t) i];
        auto colour = current;
        switch (source)
        {
            case sourceAll:
                if (wingShareActive && d > 0.004f)
                    colour = current.interpolatedWith (mapColours[2], std::min (1.0f, 7.0f * d));
                else if (monoFadeActive && d < -0.004f)
                    colour = current.interpolatedWith (mapColours[3], std::min (1.0f, -7.0f * d));
                break;
            case sourceOriginal: colour = mapColours[1]; break;
            case sourceWingShare:
                // Fades out rows this effect did not touch: a change of 0.05 keeps 45% of the
                // weight, and zero or a negative change removes the row.
                wgt *= std::clamp (9.0f * d, 0.0f, 1.0f);
                colour = mapColours[2];
                break;
            case sourceMonoFade:
                wgt *= std::clamp (-9.0f * d, 0.0f, 1.0f);
                colour = mapColours[3];
                break;
            default: break;
        }
        weight[(size_t) i] = wgt;
        colours[(size_t) i] = colour;
    }

    // In time: rows with more weight follow faster.
    for (int i = 0; i < mapRows; ++i)
    {
        // The follow rate runs from 0.06 for faint rows to 0.40 for rows with a weight of 0.064 or
        // more. A weight of 0.034 gives t = 0.5 and k = 0.145, so the ridge covers 14.5% of the
        // remaining distance in this draw. Faint rows thus do not jitter.
        const float t = std::clamp ((weight[(size_t) i] - 0.004f) / 0.06f, 0.0f, 1.0f);
        const float k = 0.06f + 0.34f * t * t;
        auto& ridge = ridgePosition[(size_t) i];
        // A negative value means the row has no history yet, so it starts at its target instead of
        // sliding in from the edge.
        if (ridge < 0.0f)
            ridge = pos[(size_t) i];
        ridge += (pos[(size_t) i] - ridge) * k;
        pos[(size_t) i] = ridge;
    }
    // Across rows: two passes of (1/4, 1/2, 1/4); the end rows stay.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The copy lets each row read its neighbours as they were before the pass. Only the local
        // positions are smoothed; ridgePosition keeps the unsmoothed values, otherwise the blur
        // would build up from draw to draw.
        const auto before = pos;
        for (int i = 1; i < mapRows - 1; ++i)
            pos[(size_t) i] = 0.25f * before[(size_t) (i - 1)] + 0.5f * before[(size_t) i] + 0.25f * before[(size_t) (i + 1)];
    }
    // Visibility of a row from its weight: 0 up to 0.004, one half at 0.049 and 1 from 0.094 on.
    // The trail, ridge and markers all use it, so they fade together.
    for (int i = 0; i < mapRows; ++i)
        strength[(size_t) i] = smoothstep (std::clamp ((weight[(size_t) i] - 0.004f) / 0.09f, 0.0f, 1.0f));
    // Row i sits at i / 287 of the height, which is where frequencyY puts rowFrequency (i).
    const auto pointOf = [&] (int i) { return juce::Point<float> (x + pos[(size_t) i] * w, bottom - ((float) i / 287.0f) * h); };

    // Trail.
    const int trail = trailMode.load();
    if (trail == 1 || trail == 2)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        // The decay is applied once per draw before new energy is added. Without new input a value
        // halves in about 15 draws in mode 1 and about 46 in mode 2.
        juce::FloatVectorOperations::multiply (trailBuffer.data(), trail == 1 ? 0.955f : 0.985f, (int) trailBuffer.size());
        for (int i = 0; i < mapRows; ++i)
        {
            const float c = pos[(size_t) i] * 159.0f;
            const float previous = trailLastColumn[(size_t) i] < 0.0f ? c : trailLastColumn[(size_t) i];
            // Stored before the strength test, so a row that was too faint for a while resumes
            // from its latest column and does not smear across the whole distance it moved unseen.
            trailLastColumn[(size_t) i] = c;
            const float s = strength[(size_t) i];
            // Written as a negated comparison so that a NaN strength is skipped too.
            if (! (s > 0.02f))
                continue;
            const int lo = std::clamp ((int) std::floor (std::min (c, previous)), 0, trailColumns - 1);
            const int hi = std::clamp ((int) std::ceil (std::max (c, previous)), 0, trailColumns - 1);
            // Spreads a fixed amount over the columns crossed since the last draw, so fast
            // movement leaves a wide, thin mark without gaps. Moving from 8.7 to 10.4 covers
            // columns 8 to 11, and each gets 0.075 * s.
            const float share = 0.3f * s / (float) (hi - lo + 1);
            float* line = trailBuffer.data() + i * trailColumns;
            for (int col = lo; col <= hi; ++col)
                line[col] += share;
        }

        // The blur goes into a separate buffer because trailBuffer lives on; blurring in place
        // would widen the trail with every draw. The weights add up to 1, and at the edges the
        // outermost column is repeated.
        trailBlur.resize (trailBuffer.size(), 0.0f);
        for (int i = 0; i < mapRows; ++i)
        {
            const float* in = trailBuffer.data() + i * trailColumns;
            float* out = trailBlur.data() + i * trailColumns;
            const auto at = [in] (int c) { return in[std::clamp (c, 0, trailColumns - 1)]; };
            for (int c = 0; c < trailColumns; ++c)
                out[c] = 0.36f * in[c] + 0.22f * (at (c - 1) + at (c + 1)) + 0.10f * (at (c - 2) + at (c + 2));
        }

        // The image starts out cleared, which the two skips below rely on to leave their pixels
        // transparent.
        trailImage = juce::Image (juce::Image::ARGB, trailColumns, mapRows, true, juce::SoftwareImageType());
        const auto high = current.brighter (0.45f);
        const auto low = current.withMultipliedBrightness (0.16f).withMultipliedSaturation (0.85f);
        {
            juce::Image::BitmapData pixels (trailImage, juce::Image::BitmapData::writeOnly);
            for (int i = 0; i < mapRows; ++i)
            {
                const float* line = trailBlur.data() + i * trailColumns;
                // Each row is scaled to its own peak, so a decaying row keeps its contrast until
                // the peak falls below 0.02 and then disappears. That threshold also prevents
                // division by zero.
                const float m = std::max (0.0f, *std::max_element (line, line + trailColumns));
                if (m < 0.02f)
                    continue;
                for (int c = 0; c < trailColumns; ++c)
                {
                    const float v = std::clamp (line[c] / m, 0.0f, 1.0f);
                    if (v <= 0.012f)
                        continue;
                    // The power of 0.4 lifts weak parts: v = 1 gives alpha 224 and v = 0.5 gives
                    // 170. The colour follows a steeper curve, so the bright shade stays close to
                    // the peak.
                    const int alpha = (int) std::lround (std::min (0.88f * std::pow (v, 0.4f), 0.88f) * 255.0f);
                    const auto colour = low.interpolatedWith (high, std::pow (v, 2.2f));
                    // Row 0 is the lowest frequency but the image counts from the top, hence the
                    // flip. PixelARGB holds premultiplied colour, so each channel is scaled by
                    // alpha first; a red of 200 at alpha 224 is stored as 175.
                    auto* px = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (c, mapRows - 1 - i));
                    px->setARGB ((juce::uint8) alpha, (juce::uint8) (colour.getRed() * alpha / 255),
                                 (juce::uint8) (colour.getGreen() * alpha / 255), (juce::uint8) (colour.getBlue() * alpha / 255));
                }
            }
        }
        // An empty plot would give a scale of zero, a transform that cannot be inverted.
        if (w > 0.0f && h > 0.0f)
            g.drawImageTransformed (trailImage, juce::AffineTransform::scale (w / (float) trailColumns, h / (float) mapRows).translated (x, plot.getY()));
        FpsProbe::record ("POS heat", juce::Time::getMillisecondCounterHiRes() - start);
    }

    // The ridge: one run per stretch of strong rows, stroked either side of the points.
    juce::Path ridge;
    // Counts real line segments, because a run of a single row only starts a subpath and leaves
    // nothing to stroke.
    int segments = 0;
    bool inRun = false;
    for (int i = 0; i < mapRows; ++i)
    {
        if (! (strength[(size_t) i] > 0.02f))
        {
            inRun = false;
            continue;
        }
        if (inRun)
        {
            ridge.lineTo (pointOf (i));
            ++segments;
        }
        else
        {
            ridge.startNewSubPath (pointOf (i));
            inRun = true;
        }
    }
    if (segments > 0)
    {
        g.setColour (current.withAlpha ((juce::uint8) 0x29));
        const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        g.strokePath (ridge, stroke, juce::AffineTransform::translation (-0.7f, 0.0f));
        g.strokePath (ridge, stroke, juce::AffineTransform::translation (0.7f, 0.0f));
    }

    // Row markers, chained while consecutive rows are drawn.
    bool previousDrawn = false;
    for (int i = 0; i < mapRows; ++i)
    {
        const float a = (weight[(size_t) i] * 0.55f + 0.42f) * strength[(size_t) i];
        if (! (a > 0.004f))
        {
            previousDrawn = false;
            continue;
        }
        // The clamp keeps the cast to eight bits in range for weights above 1. A weight of 0.2 at
        // full strength gives 0.53, thus alpha 135.
        g.setColour (colours[(size_t) i].withAlpha ((juce::uint8) std::nearbyint (std::clamp (a, 0.0f, 1.0f) * 255.0f)));
        const auto p = pointOf (i);
        // The link to the row below takes this row's colour; an isolated row, or the first after a
        // gap, becomes a single dot.
        if (previousDrawn)
            g.drawLine ({ pointOf (i - 1), p }, 1.0f);
        else
            g.fillRect (juce::Rectangle<float> (p.x - 0.5f, p.y - 0.5f, 1.0f, 1.0f));
        previousDrawn = true;
    }

    drawPositionLabels (g, plot);
}

//==================================================================================================
// WIDTH  L/R x FREQ.

float CorrelationView::partialMonoFadeFactor (double f, const WideDisplayValues& wide)
{
    const double amount = std::clamp ((double) wide.monoFadeAmount, 0.0, 1.0);
    double s = std::sqrt (amount);
    if (wide.routeReverse || s <= 0.0001)
        return 1.0f;
    if (wide.monoFadeMode == 2)
    {
        // In this mode the fade is a low shelf that ignores the band cuts: the factor is 1 - s at
        // the bottom and approaches 1 higher up. With amount 0.25 the corner is 237.5 Hz, and the
        // factor there is about 0.79.
        const double rho = f / (150.0 + 350.0 * amount);
        return (float) (std::sqrt ((1.0 - s) * (1.0 - s) + rho * rho) / std::sqrt (1.0 + rho * rho));
    }
    if (wide.monoFadeMode == 1)
        s *= (double) wide.dynamicFadeValue;
    const double band = WideProcessor::bandMagnitude (f, wide.monoLoCutHz, wide.monoHiCutHz, WideProcessor::orderForSlope (wide.monoSlopeDbPerOct));
    // Inside the band the full fade applies and outside it none: s = 0.5 gives 0.5 where the band
    // magnitude is 1. In mode 1 the live dynamic value scales s beforehand.
    return (float) (1.0 - s * band);
}

// Odd and even harmonics of f0 get different colours and other partials a third. The tolerance is
// 8% of the harmonic number: ratio 2.9 is within 0.24 of 3 and counts as odd, while 1.45 is too
// far from 1. An f0 of zero means no fundamental was found.
juce::Colour CorrelationView::partialBarColour (double f, double f0)
{
    if (f0 > 0.0)
    {
        const double ratio = f / f0;
        const long hn = std::lround (ratio);
        if (hn > 0 && std::abs (ratio - (double) hn) < 0.08 * (double) hn)
            return design (hn % 2 == 1 ? 0xffe6ce34 : 0xfff0e280);
    }
    return design (0xffb2a03c);
}

CorrelationView::WideDisplayValues CorrelationView::readWideDisplayValues() const
{
    // The fields are loaded one by one with relaxed order, so one result may combine values from
    // two successive updates.
    const auto& p = processor.wide.published;
    WideDisplayValues v;
    v.partialMode = p.partialMode.load (std::memory_order_relaxed);
    v.routeReverse = p.routeReverse.load (std::memory_order_relaxed);
    v.monoFadeAmount = p.monoFadeAmount.load (std::memory_order_relaxed);
    v.monoFadeMode = p.monoFadeMode.load (std::memory_order_relaxed);
    v.dynamicFadeValue = p.dynamicFadeValue.load (std::memory_order_relaxed);
    v.monoLoCutHz = p.monoLoCutHz.load (std::memory_order_relaxed);
    v.monoHiCutHz = p.monoHiCutHz.load (std::memory_order_relaxed);
    v.monoSlopeDbPerOct = p.monoSlopeDbPerOct.load (std::memory_order_relaxed);
    return v;
}

void CorrelationView::fillWidthImage()
{
    const int source = imageSource.load();
    const auto& gamma = widthGammaTable();
    const auto background = design (0xff05070b);
    const float bgR = background.getRed(), bgG = background.getGreen(), bgB = background.getBlue();

    // The tiny start value keeps the divisions below finite when the maps are silent.
    float gC = 1.0e-9f, gO = 1.0e-9f;
    for (int r = 0; r < mapRows; ++r)
    {
        gC = std::max (gC, rowMaxDisplay[0][(size_t) r]);
        gO = std::max (gO, rowMaxDisplay[1][(size_t) r]);
    }

    // Layer colours as fractions, in the order white, blue, magenta, cyan.
    float layer[4][3];
    for (int k = 0; k < 4; ++k)
    {
        layer[k][0] = mapColours[(size_t) k].getRed() / 255.0f;
        layer[k][1] = mapColours[(size_t) k].getGreen() / 255.0f;
        layer[k][2] = mapColours[(size_t) k].getBlue() / 255.0f;
    }

    juce::Image::BitmapData pixels (heatImage, juce::Image::BitmapData::writeOnly);
    for (int r = 0; r < mapRows; ++r)
    {
        const double f = rowFrequency (r);
        // Lowers the normalising floor with frequency, so weak high rows are lifted further. q is
        // 1 up to 600 Hz and 6 from about 7.8 kHz. With an overall peak of 1, a row peaking at
        // 0.01 is divided by 0.05 in the lows and reaches 0.2, but in the highs it reaches full
        // scale.
        const float q = (float) std::clamp (std::pow (f / 600.0, 0.7), 1.0, 6.0);
        const float nC = 1.0f / std::max (rowMaxDisplay[0][(size_t) r], 0.05f * gC / q);
        const float nO = 1.0f / std::max (rowMaxDisplay[1][(size_t) r], 0.05f * gO / q);
        const float d = widthChange[(size_t) r];
        // At most one of wing and mono is above zero, as they need opposite signs. A change of 0.1
        // gives wing 0.4 and neutral 0.6.
        const float wing = std::clamp (4.0f * d, 0.0f, 1.0f);
        const float mono = std::clamp (-4.0f * d, 0.0f, 1.0f);
        const float neutral = 1.0f - std::min (wing + mono, 1.0f);
        const float* current = displayMapCurrent.data() + r * mapColumns;
        const float* original = displayMapOriginal.data() + r * mapColumns;
        const int imageRow = mapRows - 1 - r;
        // The dither is tied to the pixel position, so the pattern stands still from frame to
        // frame.
        const int* dither = ditherMatrix[imageRow & 3];

        for (int c = 0; c < mapColumns; ++c)
        {
            const float sC = std::sqrt (std::clamp (current[c] * nC, 0.0f, 1.0f)) * levelCurrent;
            float weights[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            switch (source)
            {
                case sourceAll:
                    weights[0] = sC * neutral;
                    weights[2] = wingShareActive ? sC * wing : 0.0f;
                    weights[3] = monoFadeActive ? sC * mono : 0.0f;
                    break;
                case sourceCurrent: weights[0] = sC; break;
                case sourceOriginal:
                    weights[0] = sC;
                    weights[1] = std::sqrt (std::clamp (original[c] * nO, 0.0f, 1.0f)) * levelOriginal;
                    break;
                case sourceWingShare:
                    // The unaffected signal stays faintly visible as a backdrop for the share
                    // being inspected.
                    weights[0] = 0.14f * sC;
                    weights[2] = sC * wing;
                    break;
                case sourceMonoFade:
                    weights[0] = 0.14f * sC;
                    weights[3] = sC * mono;
                    break;
                default: break;
            }
            weights[0] *= 1.75f;
            weights[1] *= 1.5f;
            weights[2] *= 2.9f;
            weights[3] *= 2.9f;
            const float total = weights[0] + weights[1] + weights[2] + weights[3];
            auto* px = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (c, imageRow));
            if (total < 0.004f)
            {
                px->setARGB (0xff, background.getRed(), background.getGreen(), background.getBlue());
                continue;
            }
            // Offset of -1 to +0.875 output levels that breaks up banding in smooth gradients. It
            // grows with the total weight and is complete from 0.1 on, so near-black areas stay
            // free of grain.
            const float dd = ((float) dither[c & 3] * 0.125f - 1.0f) * std::min (10.0f * total, 1.0f);
            float out[3];
            const float base[3] = { bgR, bgG, bgB };
            for (int ch = 0; ch < 3; ++ch)
            {
                const float v = layer[0][ch] * weights[0] + layer[1][ch] * weights[1] + layer[2][ch] * weights[2] + layer[3][ch] * weights[3];
                // The gains can push v past 1, so the index is clamped to the last table entry. An
                // input of 0.5 adds about 157 levels to the background, and the lower limit below
                // keeps the dither from going darker than the background.
                const int k = std::clamp ((int) (v * 256.0f), 0, 256);
                out[ch] = std::clamp (gamma[(size_t) k] * 255.0f + base[ch] + dd, base[ch], 255.0f);
            }
            px->setARGB (0xff, (juce::uint8) out[0], (juce::uint8) out[1], (juce::uint8) out[2]);
        }
    }
}

void CorrelationView::drawPartialBars (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // An unknown parameter reads as 0, so a missing enable switch or depth hides the bars.
    const auto raw = [this] (const char* id) {
        auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load() : 0.0f;
    };
    const auto wide = readWideDisplayValues();
    if (wide.partialMode <= 0 || raw ("wide_bypass") > 0.5f || ! (raw ("wide_amt_en") > 0.5f) || ! (raw ("wide_partial_add") > 0.015f)
        || masterPowerIsOff())
        return;

    PartialWidenList list;
    if (! processor.wide.partialWiden.readDisplayPartials (list, 4) || list.count <= 0)
        return;

    const float depth = raw ("wide_partial_add");
    float maxLevel = 1.0e-9f;
    for (int i = 0; i < list.count; ++i)
        maxLevel = std::max (maxLevel, list.entries[i].amplitude);
    // The fundamental is taken as the lowest partial above 12% of the loudest one. With 55 Hz at
    // 0.05, 110 Hz at 1.0 and 220 Hz at 0.6 it is 110 Hz, since 55 Hz is too weak.
    double f0 = 0.0;
    for (int i = 0; i < list.count; ++i)
    {
        const auto& e = list.entries[i];
        if (e.amplitude > 0.12f * maxLevel && e.frequencyHz >= 5.0f && (f0 == 0.0 || e.frequencyHz < f0))
            f0 = e.frequencyHz;
    }

    const float x = plot.getX(), w = plot.getWidth();
    for (int i = 0; i < list.count; ++i)
    {
        const auto& e = list.entries[i];
        const double f = e.frequencyHz;
        if (! (f >= 5.0 && f <= 48000.0 && e.amplitude > 0.0f))
            continue;
        const float m = partialMonoFadeFactor (f, wide);
        // Also drops NaN and negative factors, which a dynamic fade value above 1 can produce.
        if (! (m >= 0.0f) || std::min (m, 1.0f) <= 0.03f)
            continue;
        const float rel = e.amplitude / maxLevel;
        // The loudest partial reaches 80% of half the plot width before fade and depth. In a plot
        // 200 wide with m = 1 and depth 0.5 that makes 40; bars shorter than 2.5 are left out.
        const float length = (0.6f * rel + 0.2f) * (w / 2.0f) * std::min (m, 1.0f) * depth;
        if (! (length >= 2.5f))
            continue;
        const float y = frequencyY (plot, (float) f);
        // Positive polarity starts at the left edge and grows to the right; otherwise the bar
        // starts at the right edge and grows to the left.
        const bool right = e.polarity > 0.0f;
        const float anchor = right ? x + 1.0f : x + w - 1.0f;
        const float tip = right ? anchor + length : anchor - length;
        const float barX = std::min (anchor, tip);
        const float a = 0.5f * rel + 0.45f;
        const auto colour = partialBarColour (f, f0);

        // A taller dark bar goes underneath so that the coloured one stands out against bright
        // parts of the heat image. Both fade to nothing at the tip.
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f * a), anchor, y, juce::Colours::black.withAlpha (0.0f), tip, y, false));
        g.fillRect (juce::Rectangle<float> (barX, y - 1.6f, length, 3.2f));
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (a), anchor, y, colour.withAlpha (0.0f), tip, y, false));
        g.fillRect (juce::Rectangle<float> (barX, y - 1.0f, length, 2.0f));
    }
}

void CorrelationView::drawWidthSection (juce::Graphics& g, juce::Rectangle<float> section)
{
    drawSectionReadout (g, section.getRight(), section.getY(), widthText (widthReadout));

    const auto plot = sectionPlotArea (section);
    widthPlotArea = plot;
    fillWidthImage();
    if (plot.getWidth() > 0.0f && plot.getHeight() > 0.0f)
    {
        // Restores the resampling quality afterwards, so the later drawing keeps its own setting.
        juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (heatImage, juce::AffineTransform::scale (plot.getWidth() / (float) mapColumns, plot.getHeight() / (float) mapRows)
                                               .translated (plot.getX(), plot.getY()));
    }
    // The heat image is opaque, so grid, guides, labels and bars have to follow it.
    drawFrequencyGrid (g, plot.getPosition(), { plot.getWidth(), plot.getHeight() });
    drawPositionGuides (g, plot, 0x17, 0x33);
    drawPositionLabels (g, plot);
    drawPartialBars (g, plot);

    // The clamp protects the index into texts.
    const int mode = std::clamp ((int) dlyMode.load(), 0, 2);
    static const char* const texts[3] = { "DLY OFF", "DLY MED", "DLY MAX" };
    const auto chip = drawCyclingChip (g, section.getX(), section.getWidth(), section.getY(), texts[mode], mode != 0);
    const juce::SpinLock::ScopedLockType sl (layoutLock);
    dlyChipArea = chip;
}

//==================================================================================================
// WIDE band overlay.

void CorrelationView::drawBandOverlay (juce::Graphics& g)
{
    const bool positionLeft = positionPlotArea.getX() <= widthPlotArea.getX();
    const auto& left = positionLeft ? positionPlotArea : widthPlotArea;
    const auto& right = positionLeft ? widthPlotArea : positionPlotArea;
    // The bands run from the outer edge of one plot to the outer edge of the other, whichever is
    // on the left. With plots at 10..110 and 130..230 they cover 10..230, and the handles sit at
    // 120, mid-gap.
    const BandContext ctx { g, left.getX(), right.getRight(), (left.getRight() + right.getX()) / 2.0f };
    drawWideBand (ctx, "wide_locut", "wide_hicut", "wide_band_en", "wide_amt_en", design (0xffb01a87), false);
    drawWideBand (ctx, "wide_mono_locut", "wide_mono_hicut", "wide_mono_band_en", "wide_mono_en", design (0xff0d7db5), true);
}

void CorrelationView::drawWideBand (const BandContext& ctx, const char* lowId, const char* highId, const char* bandSwitchId,
                                    const char* unitSwitchId, juce::Colour colour, bool monoFadeBand)
{
    const auto raw = [this] (const char* id) {
        auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load() : 0.0f;
    };
    if (! (raw (unitSwitchId) > 0.5f))
        return;
    // Mode 2 fades by a shelf that does not use the cuts (see partialMonoFadeFactor), so there is
    // no band to show.
    if (monoFadeBand && (int) std::lround (raw ("wide_mf_mode")) == 2)
        return;
    if (! (raw (bandSwitchId) > 0.5f))
        return;
    const float lo = raw (lowId), hi = raw (highId);
    // Cuts this far out amount to the whole range, so neither tint nor handles are drawn.
    if (lo <= 5.5f && hi >= 39000.0f)
        return;

    const float yLo = frequencyY (widthPlotArea, std::clamp (lo, 5.0f, 48000.0f));
    const float yHi = frequencyY (widthPlotArea, std::clamp (hi, 5.0f, 48000.0f));
    ctx.g.setColour (colour.withAlpha ((juce::uint8) 0x0f));
    // The minimum and maximum keep the rectangle valid even when the low cut is set above the high
    // cut.
    ctx.g.fillRect (juce::Rectangle<float>::leftTopRightBottom (ctx.leftX, std::min (yLo, yHi), ctx.rightEdge, std::max (yLo, yHi)));

    drawBandHandle (ctx, lowId, colour);
    drawBandHandle (ctx, highId, colour);
}

void CorrelationView::drawBandHandle (const BandContext& ctx, const char* parameterId, juce::Colour colour)
{
    auto* v = apvts.getRawParameterValue (parameterId);
    const float hz = v != nullptr ? v->load() : 5.0f;
    // The lower limit on hz keeps the logarithm finite, and the clamp holds the handle at the plot
    // edge for cuts outside the axis.
    const float y = std::clamp (frequencyY (widthPlotArea, std::max (hz, 1.0e-3f)), widthPlotArea.getY(), widthPlotArea.getBottom());
    auto& g = ctx.g;
    if (ctx.leftX < ctx.rightEdge)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (juce::Rectangle<float> (ctx.leftX, (float) (int) y, ctx.rightEdge - ctx.leftX, 1.0f));
    }
    const juce::Rectangle<float> pill (ctx.gapX - 5.5f, y - 2.5f, 11.0f, 5.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 0xf2));
    g.fillRoundedRectangle (pill, 2.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (pill, 2.0f, 0.6f);
    // The grab area reaches 6 units beyond the pill on each side, 23 by 17 around 11 by 5. Entries
    // are only appended here, so the list has to be empty before the overlay is drawn again.
    bandHandles.push_back ({ parameterId, { ctx.gapX - 11.5f, y - 8.5f, 23.0f, 17.0f }, widthPlotArea });
}
