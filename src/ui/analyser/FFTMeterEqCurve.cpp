/*
 * Draws the EQ over the analyser plot: the response curve with a coloured glow for weighted bands,
 * the band nodes and cut handles, and the labels shown while dragging or hovering. drawEqCurve
 * hashes all that shapes the curve and calls rebuildEqCurve only when the hash changes; that
 * sweeps the response, builds the stroke outlines and paints the glow into an image, and
 * findEqGlowStrips then finds its painted parts. Other frames reuse these cached members. They are
 * used without a lock here, so rebuilding and drawing must not overlap. Nodes, handles and labels
 * are not cached but read the parameters afresh on each draw.
 */
#include "ui/analyser/FFTMeterComponent.h"

#include "dsp/eq/EqEngine.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/EqWeightColours.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EqBandColours.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr juce::uint64 hashMultiplier = 1000003u;
constexpr juce::uint32 curveColour = 0xffffa630;
constexpr juce::uint32 underStrokeColour = 0xfff58a12;
constexpr juce::uint32 zeroLineColour = 0xff3a6040;
constexpr juce::uint32 hiCutHandleColour = 0xffd89840;
constexpr juce::uint32 nodeNumberColour = 0xff63676f;
constexpr juce::uint32 readoutAccentColour = 0xff88ccff;
constexpr juce::uint32 readoutCrossColour = 0xfff3f3f2;
// Limits rebuilds to about 30 a second while a setting is being dragged; the frames in between
// draw the cached curve.
constexpr juce::uint32 rebuildGapMs = 33;
// Beyond this number findEqGlowStrips gives up the strips and the glow is drawn as one box.
constexpr int maxGlowStrips = 512;

// Copies the bits instead of converting the value, so the slightest change of a float alters the
// signature and fractions are not lost.
juce::uint64 floatPattern (float v) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

// The colour constants above are design colours; passing them through here lets them follow the
// current theme.
juce::Colour design (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// Clamping first stops the cast from wrapping, where 256 would otherwise turn into 0.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha)); }

// An alpha of 0..1 rounded to 1/255.
juce::Colour withUnitAlpha (juce::Colour c, double alpha)
{
    // Anything below about 0.002 rounds to zero, which rebuildEqCurve uses to skip fills that
    // would leave no trace.
    return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0, 1.0, alpha) * 255.0));
}

// Pill background: black through the theme, each channel scaled by 5/7.
juce::Colour pillBackground()
{
    // Multiplying before dividing keeps the integer precision: 255 gives 1275 / 7 = 182.
    const auto c = design (0xff000000);
    return juce::Colour ((juce::uint8) (c.getRed() * 5 / 7), (juce::uint8) (c.getGreen() * 5 / 7), (juce::uint8) (c.getBlue() * 5 / 7));
}

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// The lower bound is applied last and so wins if the bounds are crossed, as can happen on a very
// small plot. A NaN comes out as hi, because std::min keeps its first argument when the comparison
// fails.
float clampBetween (float v, float lo, float hi) noexcept { return std::max (lo, std::min (hi, v)); }

// Each sample moves the average a fifth of the way: from 0, two samples of 10 give 2 and then 3.6.
void averageInto (double& average, double sample) noexcept { average += 0.2 * (sample - average); }

double hiResMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

// Node label sizes by size index: font height, minimum pill width, pill height, weight box width.
struct NodeLabelSize
{
    float font, minWidth, height, box;
};
// Indexed by the read-out size 0 to 3; nodeLabelLayout limits the size before it looks up a row.
constexpr NodeLabelSize nodeLabelSizes[] = { { 8.5f, 84.0f, 14.0f, 13.0f },
                                             { 11.0f, 104.0f, 17.0f, 17.0f },
                                             { 14.0f, 132.0f, 22.0f, 22.0f },
                                             { 17.5f, 164.0f, 28.0f, 28.0f } };

// Cursor pill sizes by read-out size: width, height, font height.
struct CursorPillSize
{
    float width, height, font;
};
// Has one row for each read-out size, like the node labels, so a new size needs a row in both
// tables and a wider limit wherever they are indexed.
constexpr CursorPillSize cursorPillSizes[] = { { 112.0f, 14.0f, 8.5f },
                                               { 132.0f, 17.0f, 10.0f },
                                               { 168.0f, 22.0f, 13.0f },
                                               { 210.0f, 28.0f, 16.5f } };

// Response variant of a weight letter.
int variantOfLetter (const juce::String& letter)
{
    // The numbers are the bit positions set by eqWeightVariantsOf and the loop index of the glow
    // channels. Anything but M, L or R counts as S, so callers pass a letter that is not empty.
    if (letter == "M") return 1;
    if (letter == "L") return 2;
    if (letter == "R") return 3;
    return 4;
}
} // namespace

//==================================================================================================
// Helpers

float FFTMeterComponent::eqCurveY (float levelDb, float plotY, float plotHeight) noexcept
{
    // Zero dB lies on the middle line and 18 dB spans half the height. On a plot 200 high at y 0,
    // +6 dB lands at 100 - 33.3 = 66.7.
    const float half = plotHeight * 0.5f;
    // The limits are far outside the plot, so a curve leaves it at its true slope, yet a deep
    // notch stays finite: -100 dB would be 655 here and is held at 600.
    return plotY + clampBetween (half - levelDb / 18.0f * half, -2.0f * plotHeight, 3.0f * plotHeight);
}

float FFTMeterComponent::eqCurveDbFromMagnitude (double magnitude) noexcept
{
    // Written as a negation so that NaN takes this branch along with zero and negative magnitudes,
    // none of which has a usable logarithm.
    if (! (magnitude > 0.0))
        return -100.0f;
    // The floor of -100 dB corresponds to a magnitude of 0.00001 and matches the value returned
    // above, so the curve has no jump there.
    return (float) std::max (20.0 * std::log10 (magnitude), -100.0);
}

int FFTMeterComponent::eqWeightVariantsOf (const EqResponseSnapshot& snapshot) noexcept
{
    // The partial models have no weight variants, so their curve gets neither a weighted sweep nor
    // a glow.
    if (snapshot.model >= EqModel::partialS1 && snapshot.model <= EqModel::partialFL)
        return 0;
    int bits = 0;
    // Each enabled band with a noticeable weight sets a pair of bits: 1 and 4 (M and S) in
    // mid/side mode, else 2 and 3 (L and R). The bits only collect, so several bands can light all
    // four.
    for (size_t b = 0; b < 5; ++b)
        if (snapshot.bands[b].enabled && std::abs (snapshot.weights[b]) > 0.001f)
            bits |= snapshot.midSide[b] ? ((1 << 1) | (1 << 4)) : ((1 << 2) | (1 << 3));
    return bits;
}

juce::String FFTMeterComponent::cutHandleFrequencyText (float hz)
{
    // Whole hertz are cut, not rounded, so 999.9 shows as "999"; 2500 shows as "2.5k".
    if (hz < 1000.0f)
        return juce::String ((int) hz);
    return juce::String (hz / 1000.0f, 1) + "k";
}

juce::String FFTMeterComponent::dragFrequencyText (float hz)
{
    // Tested from the highest range down, with fewer decimals as the number grows: 12500 gives
    // "12.5 kHz", 1230 "1.23 kHz", 440 "440 Hz" and 82.4 "82.4 Hz".
    if (hz >= 10000.0f)
        return juce::String (hz / 1000.0f, 1) + " kHz";
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";
    if (hz >= 100.0f)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    return juce::String (hz, 1) + " Hz";
}

juce::String FFTMeterComponent::nodeGainText (float gainDb)
{
    // Values that would round to zero at two decimals become a true zero, which avoids "+0.00" and
    // "-0.00".
    const float g = std::abs (gainDb) < 0.005f ? 0.0f : gainDb;
    return (g > 0.0f ? "+" : "") + juce::String (g, 2) + " dB";
}

juce::String FFTMeterComponent::nodeAmountText (float percent)
{
    // Rounded to tenths first, so the choice between whole and decimal output sees the number that
    // will be shown: 12.04 becomes "+12 %" and 12.34 becomes "+12.3 %".
    const double r = std::round ((double) percent * 10.0) / 10.0; // halves away from zero
    const double whole = std::round (r);
    const juce::String number = std::abs (r - whole) < 0.049 ? juce::String ((int) whole) : juce::String (r, 1);
    // Only the plus is added by hand; a negative number brings its own sign.
    return (r > 0.049 ? "+" : "") + number + " %";
}

juce::String FFTMeterComponent::weightLetter (float percent, bool midSide)
{
    // Less than half a percent counts as no weight and gives an empty string, which callers test
    // to leave out the mark. The negation sends NaN the same way.
    if (! (std::abs (percent) >= 0.5f))
        return {};
    // The sign picks the channel: negative leans to mid or left, positive to side or right.
    if (midSide)
        return percent < 0.0f ? "M" : "S";
    return percent < 0.0f ? "L" : "R";
}

juce::String FFTMeterComponent::cursorReadoutText (float frequencyHz, float levelDb)
{
    const auto frequency = frequencyHz >= 1000.0f ? juce::String (frequencyHz / 1000.0f, 2) + " kHz"
                                                  : juce::String (frequencyHz) + " Hz";
    return frequency + "  " + juce::String (levelDb, 1) + " dBFS";
}

juce::Rectangle<float> FFTMeterComponent::cursorPillBounds (juce::Rectangle<float> plot, juce::Point<float> pointer, int size)
{
    const auto& s = cursorPillSizes[juce::jlimit (0, 3, size)];
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // The pill starts 6 pixels right of the pointer (8 less the common 2) and is pushed back left
    // when it would cross the right edge of the plot.
    const float left = (pointer.x + 8.0f < x ? x : std::min (x + w - s.width, pointer.x + 8.0f)) - 2.0f;
    // The pill sits 2 pixels above the pointer. Near the top it is held at y + 1: with a pointer
    // at 10, a pill 14 high and y 0, the wanted -6 becomes 1.
    const float top = pointer.y - s.height - 2.0f < y + 1.0f ? y + 1.0f : std::min (y + h - s.height - 2.0f, pointer.y - s.height - 2.0f);
    return { left, top, s.width, s.height };
}

std::optional<juce::Point<float>> FFTMeterComponent::eqNodeCentre (int band, juce::Rectangle<float> plot) const
{
    // Without the frequency parameter there is no place to draw, so the result is empty and
    // drawEqNodes passes over the band.
    const auto* freq = apvts.getRawParameterValue ("eq_freq" + juce::String (band));
    if (freq == nullptr)
        return std::nullopt;
    const float f = freq->load (std::memory_order_relaxed);
    // The view is widened by 0.1% at both ends, so a node set exactly to a limit does not vanish
    // through float rounding.
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f) * 1.001f;
    // Written as a negation so that a NaN frequency counts as out of view too.
    if (! (f >= lo && f <= hi))
        return std::nullopt;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float g = nodeDisplayGain (band);
    // Uses the same 18 dB scale as the curve. The inner clamp holds the node within the plot and
    // the outer one keeps its centre 2 pixels from the edge, so a band at +18 dB or more can still
    // be seen.
    const float ny = clampBetween (y + clampBetween (h * 0.5f - g / 18.0f * h * 0.5f, 0.0f, h), y + 2.0f, y + h - 2.0f);
    return juce::Point<float> (x + frequencyToX (f, w), ny);
}

//==================================================================================================
// EQ response curve

void FFTMeterComponent::drawEqCurve (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Covers the whole call, but the average is taken only at the end, so frames that return early
    // do not enter it.
    const double callStart = hiResMs();
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // The fallback stands in for a parameter that does not exist; the values used below amount to
    // an EQ that is switched on.
    const auto raw = [this] (const char* id, float fallback)
    {
        const auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load (std::memory_order_relaxed) : fallback;
    };

    g.setColour (withAlphaByte (design (zeroLineColour), 0x80));
    // The zero line is drawn before the EQ's state is tested, so it stays visible with the EQ off.
    // Truncating puts it on a whole pixel.
    if (w > 0.0f)
        g.fillRect (juce::Rectangle<float> (x, std::trunc (y + h * 0.5f), w, 1.0f));

    const bool eqOff = raw ("eq_bypass", 0.0f) > 0.5f || raw ("eq_power", 1.0f) < 0.5f;

    // The cross-fade toward the PARTIAL view advances whether the EQ is on or not.
    const juce::uint32 now = millisecondCounter();
    // The first call has no earlier time and takes no step. The unsigned difference stays right
    // when the millisecond counter wraps, and the cap of 0.1 s lets a long pause move the fade by
    // a third at most.
    const float dt = curveFadeMs == 0 ? 0.0f : std::min (0.1f, (float) (juce::uint32) (now - curveFadeMs) * 0.001f);
    curveFadeMs = now;
    const bool partialChosen = (int) raw ("eq_model", 0.0f) >= EqModel::partialS1;
    // A full fade takes 0.3 s either way; a frame of 15 ms moves it by 0.05.
    curveFade = juce::jlimit (0.0f, 1.0f, curveFade + (partialChosen ? dt : -dt) / 0.3f);

    if (eqOff)
        return;

    // Past the middle of the fade the PARTIAL view (shown only with the FFT on) replaces the curve.
    if (curveFade > 0.001f && fftOn.load (std::memory_order_relaxed))
        drawPartialEqView (g, plot, curveFade);
    // Before the middle both views are drawn. Returning here also skips the signature check, so
    // changes made meanwhile are picked up by a rebuild once the curve comes back.
    if (curveFade >= 0.5f)
        return;

    // One column more than the whole pixels of the width, so the last point reaches the right side
    // and there are at least two points even for an empty plot.
    const int columns = std::max (1, (int) w) + 1;
    const double processorRate = processor.getSampleRate();
    // The rate can be zero before playback has been prepared; the fallback keeps the response
    // calculation away from a zero rate.
    const double sampleRate = processorRate > 0.0 ? processorRate : 44100.0;

    // Multiplying before each xor makes the order count, so swapped values of x and y give another
    // signature. The theme is included because its colours are painted into the glow image.
    juce::uint64 sig = processor.eqEngine.responseHash();
    for (const float v : { fMin.load (std::memory_order_relaxed), fMax.load (std::memory_order_relaxed), x, y, w, h,
                           (float) sampleRate, (float) currentThemeIndex.load (std::memory_order_relaxed) })
        sig = (sig * hashMultiplier) ^ floatPattern (v);

    // The first curve is built at once, later ones at least 33 ms apart. A postponed change leaves
    // the stored signature alone, so the next frames still see a difference and the final setting
    // is not lost.
    if (sig != eqCurveSignature && (eqCurveRebuilds == 0 || (juce::uint32) (now - eqCurveBuiltMs) >= rebuildGapMs))
    {
        const double rebuildStart = hiResMs();
        // This signature was taken before the rebuild reads the EQ, so a setting changed between
        // the two makes the next frame's hash differ and brings another rebuild.
        eqCurveSignature = sig;
        eqCurveBuiltMs = now;
        ++eqCurveRebuilds;
        rebuildEqCurve (plot, columns, sampleRate);
        averageInto (eqCurveStats.rebuildMs, hiResMs() - rebuildStart);
        ++eqCurveStats.rateWindowRebuilds;

        // The glow's box and strips as this rebuild left them, for the diagnostics.
        juce::int64 stripArea = 0;
        // Summed in 64 bits and including the margins, so overlapping strips are counted twice.
        for (const auto& strip : eqGlowStrips)
            stripArea += (juce::int64) strip.getWidth() * strip.getHeight();
        AnalyserStatistics::set (stats.glowBoxWidth, eqGlowBounds.getWidth());
        AnalyserStatistics::set (stats.glowBoxHeight, eqGlowBounds.getHeight());
        AnalyserStatistics::set (stats.glowStrips, (int) eqGlowStrips.size());
        stats.glowStripArea.store (stripArea, std::memory_order_relaxed);
        AnalyserStatistics::set (stats.routeMask, eqWeightVariants);
        AnalyserStatistics::set (stats.eqRebuildMs, eqCurveStats.rebuildMs);
    }

    // Rebuilds per second over windows of at least a second.
    if (! eqCurveStats.rateWindowOpen)
    {
        // The first draw only opens the window; a rate is published once the window has lasted a
        // second.
        eqCurveStats.rateWindowOpen = true;
        eqCurveStats.rateWindowStartMs = now;
    }
    else if (const auto span = (juce::uint32) (now - eqCurveStats.rateWindowStartMs); span >= 1000)
    {
        // Divides by the real length of the window: 45 rebuilds in 1500 ms give 30 per second.
        eqCurveStats.rebuildsPerSecond = eqCurveStats.rateWindowRebuilds * 1000.0 / (double) span;
        AnalyserStatistics::set (stats.eqRebuildsPerSecond, (float) eqCurveStats.rebuildsPerSecond);
        eqCurveStats.rateWindowRebuilds = 0;
        eqCurveStats.rateWindowStartMs = now;
    }

    {
        juce::Graphics::ScopedSaveState save (g);
        // The clip is rounded outward to whole pixels, so a plot at fractional coordinates keeps
        // its partly covered edges.
        const int clipX = (int) std::floor (x), clipY = (int) std::floor (y);
        g.reduceClipRegion (clipX, clipY, (int) std::ceil (x + w) - clipX, (int) std::ceil (y + h) - clipY);

        const double strokeStart = hiResMs();
        // The wide, faint stroke goes down first and the narrow, bright one on top of it.
        g.setColour (withAlphaByte (design (underStrokeColour), 0x38));
        if (! eqCurveWideStroke.isEmpty())
            g.fillPath (eqCurveWideStroke);
        g.setColour (withAlphaByte (design (curveColour), 0xeb));
        if (! eqCurveThinStroke.isEmpty())
            g.fillPath (eqCurveThinStroke);
        averageInto (eqCurveStats.strokeDrawMs, hiResMs() - strokeStart);

        // Cleared on each full draw, so the published flag describes this draw and not an earlier
        // one.
        eqCurveStats.lastGlowDrawn = false;
        if (eqWeightVariants != 0 && eqGlowImage.isValid())
        {
            // An empty box means that a weight is set but the glow painted no pixel, for instance
            // because the channels hardly differ. That is counted apart from real draws.
            if (eqGlowBounds.isEmpty())
            {
                ++eqCurveStats.glowDrawsEmpty;
            }
            else
            {
                const double glowStart = hiResMs();
                // The box and strips are in image coordinates and the image's corner belongs at
                // the plot's, so both are moved by the same whole-pixel offset.
                const int tx = (int) x, ty = (int) y;
                juce::Graphics::ScopedSaveState clipState (g);
                // Without strips no clip is set and the entire box is drawn, which gives the same
                // picture over a larger area.
                if (! eqGlowStrips.empty())
                {
                    juce::RectangleList<int> strips;
                    for (const auto& strip : eqGlowStrips)
                        strips.addWithoutMerging (strip.translated (tx, ty));
                    g.reduceClipRegion (strips);
                }
                // Drawn with the opacity of the current colour (the curve's 0xeb).
                const auto& b = eqGlowBounds;
                // Source and destination have the same size, so the pixels are copied without
                // scaling.
                g.drawImage (eqGlowImage, tx + b.getX(), ty + b.getY(), b.getWidth(), b.getHeight(), b.getX(), b.getY(), b.getWidth(),
                             b.getHeight());
                ++eqCurveStats.glowDraws;
                eqCurveStats.lastGlowDrawn = true;
                averageInto (eqCurveStats.glowDrawMs, hiResMs() - glowStart);
            }
        }
    }
    averageInto (eqCurveStats.callMs, hiResMs() - callStart);

    // The averages are handed over for getDiagnosticsText, which prints them as the "eq curve"
    // line.
    AnalyserStatistics::set (stats.eqFrameMs, eqCurveStats.callMs);
    AnalyserStatistics::set (stats.eqStrokeMs, eqCurveStats.strokeDrawMs);
    AnalyserStatistics::set (stats.eqBlitMs, eqCurveStats.glowDrawMs);
    stats.glowBlits.store (eqCurveStats.glowDraws, std::memory_order_relaxed);
    stats.glowBlitsSkipped.store (eqCurveStats.glowDrawsEmpty, std::memory_order_relaxed);
    // Reports 1 whenever the glow was not drawn, which includes a curve without any weight.
    AnalyserStatistics::set (stats.lastGlowSkipped, eqCurveStats.lastGlowDrawn ? 0 : 1);
}

// The steps depend on their order: the sweep fills eqCurveDb and eqWeightVariants, the strokes and
// the glow both read them, and the strips are found last from the painted image.
void FFTMeterComponent::rebuildEqCurve (juce::Rectangle<float> plot, int columns, double sampleRate)
{
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const int n = columns;

    // Sweep: one frequency and one response value per column.
    const double sweepStart = hiResMs();
    const float lo = fMin.load (std::memory_order_relaxed);
    // Keeps the upper limit from falling below the lower one, so the clamp of the frequencies has
    // a proper range.
    const float hi = std::max (lo, fMax.load (std::memory_order_relaxed));
    eqCurveFreqs.resize (n);
    eqCurveDb.resize (n);
    for (int i = 0; i < n; ++i)
        eqCurveFreqs.set (i, clampBetween (xToFrequency ((float) i, w, true), lo, hi));

    // One snapshot serves every column and variant of this rebuild, so the main curve and the glow
    // channels are worked out from the same settings.
    EqResponseSnapshot snapshot;
    snapshot.capture (processor.eqEngine);
    eqWeightVariants = eqWeightVariantsOf (snapshot);

    const auto responseDb = [&] (int i, int variant)
    { return eqCurveDbFromMagnitude (snapshot.magnitudeAt (eqCurveFreqs[i], sampleRate, true, variant)); };

    // Variant 5 is requested when some weight is in use and -1 when none is. The glow below
    // compares variants 1 to 4 with this curve and with variant 0.
    const int mainVariant = eqWeightVariants != 0 ? 5 : -1;
    for (int i = 0; i < n; ++i)
        eqCurveDb.set (i, responseDb (i, mainVariant));
    averageInto (eqCurveStats.sweepMs, hiResMs() - sweepStart);

    // Strokes of the rounded curve.
    const double strokeStart = hiResMs();
    juce::Path curve;
    // A path stores three floats for a point, its marker and two coordinates, so this saves
    // reallocations while the points are added.
    curve.preallocateSpace (3 * n + 3);
    for (int i = 0; i < n; ++i)
    {
        const juce::Point<float> p (x + (float) i, eqCurveY (eqCurveDb[i], y, h));
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    // Rounding the corners hides the small steps between the columns before the outlines are made.
    curve = curve.createPathWithRoundedCorners (4.0f);
    eqCurveWideStroke.clear();
    eqCurveThinStroke.clear();
    // The strokes are kept as finished outlines, so a frame that reuses them only fills a path and
    // does not work out the stroke again.
    juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
        .createStrokedPath (eqCurveWideStroke, curve, {}, 1.0f);
    juce::PathStrokeType (0.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (eqCurveThinStroke, curve, {}, 1.0f);
    averageInto (eqCurveStats.strokeBuildMs, hiResMs() - strokeStart);

    // Glow picture.
    const double glowStart = hiResMs();
    // Rounded up, so a fractional plot size still fits, and at least one pixel each way because an
    // image needs a size.
    const int pw = std::max (1, (int) std::ceil (w)), ph = std::max (1, (int) std::ceil (h));
    // An image of the right size is cleared and reused; only a changed size allocates a new one,
    // which starts out transparent.
    if (eqGlowImage.isValid() && eqGlowImage.getWidth() == pw && eqGlowImage.getHeight() == ph)
        eqGlowImage.clear (eqGlowImage.getBounds());
    else
        eqGlowImage = juce::Image (juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());
    // Reset before the test for weights, so a curve that has just lost its last weight does not
    // keep the old box.
    eqGlowBounds = {};
    eqGlowStrips.clear();

    if (eqWeightVariants != 0)
    {
        std::vector<float> mainY ((size_t) n), baseDb ((size_t) n), channelY ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            mainY[(size_t) i] = eqCurveY (eqCurveDb[i], y, h);
            baseDb[(size_t) i] = responseDb (i, 0);
        }

        // Bits are set in pairs, so this is 2 or 4; more channels make each one fainter further
        // down.
        const int channelsShown = juce::countNumberOfBits ((juce::uint32) eqWeightVariants);
        const float brightness = currentThemeIndex.load (std::memory_order_relaxed) == 5 ? 0.86f : 1.0f;
        const auto dim = [brightness] (juce::Colour c) { return brightness != 1.0f ? c.withMultipliedBrightness (brightness) : c; };
        juce::Graphics pg (eqGlowImage);

        // The loop index is the bit position in eqWeightVariants as well as the response variant
        // that is asked for.
        for (int v = 1; v <= 4; ++v)
        {
            if (((eqWeightVariants >> v) & 1) == 0)
                continue;

            bool differs = false;
            for (int i = 0; i < n; ++i)
            {
                const float channelDb = responseDb (i, v);
                const float mainDb = eqCurveDb[i];
                // Here d is the channel's distance from variant 0 and e its distance from the
                // drawn curve. Limiting e to the size of d keeps the glow from reaching further
                // than the weight itself moves the channel.
                const float d = channelDb - baseDb[(size_t) i];
                const float e = channelDb - mainDb;
                const float c = clampBetween (e, -std::abs (d), std::abs (d));
                // Fades the offset in smoothly up to a difference of 0.4 dB. With d = 0.2 and e =
                // 0.5, c is 0.2, a is 0.5 and sm is 0.5, so the edge lies halfway to the curve at
                // +0.2 dB.
                const float a = std::min (1.0f, 2.5f * std::abs (d));
                const float sm = (3.0f - 2.0f * a) * a * a;
                const float my = mainY[(size_t) i];
                channelY[(size_t) i] = my + (eqCurveY (mainDb + c, y, h) - my) * sm;
                // Needs one column with a visible offset; a channel that lies on the curve
                // throughout is skipped and leaves no pixels for the strip search.
                differs = differs || (sm > 0.004f && std::abs (c) > 0.01f);
            }
            if (! differs)
                continue;

            const bool midSideChannel = v == 1 || v == 4;
            // Takes the largest weight among the enabled bands in this channel's mode, so a
            // left/right band does not brighten the M or S glow.
            float strongest = 0.0f;
            for (size_t b = 0; b < 5; ++b)
                if (snapshot.bands[b].enabled && snapshot.midSide[b] == midSideChannel)
                    strongest = std::max (strongest, std::abs (snapshot.weights[b]));
            // The glow reaches full strength at a weight of 0.3. At 0.15, q is 0.5, the smoothed
            // value 0.5 and, with two channels, the strength 0.031 / 1.165 = 0.027.
            const double q = juce::jlimit (0.0, 1.0, std::min ((double) strongest, 1.0) / 0.3);
            const double strength = (3.0 - 2.0 * q) * q * q * 0.062 / std::pow ((double) std::max (1, channelsShown), 0.22);
            if (strength < 0.003)
                continue;

            const auto channelColour = dim (design (eqWeightColourFor (EqWeightCurveColours, v)));
            const auto baseColour = dim (design (curveColour));

            // Each pass fills the area from the main curve to a tenth more of the way toward the
            // channel. The areas overlap, so paint builds up near the main curve and thins out
            // toward the channel's edge.
            for (int pass = 1; pass <= 10; ++pass)
            {
                const float t = (float) pass / 10.0f;
                juce::Path polygon;
                polygon.preallocateSpace (6 * n + 3);
                for (int i = 0; i < n; ++i)
                {
                    const float my = mainY[(size_t) i];
                    // The image starts at the top of the plot, so y is taken off here, while the
                    // stroke paths above keep plot coordinates.
                    const juce::Point<float> p ((float) i, my + (channelY[(size_t) i] - my) * t - y);
                    if (i == 0)
                        polygon.startNewSubPath (p);
                    else
                        polygon.lineTo (p);
                }
                // Goes back along the main curve from right to left, which closes the outline into
                // a band between the two curves.
                for (int i = n - 1; i >= 0; --i)
                    polygon.lineTo ((float) i, mainY[(size_t) i] - y);
                polygon.closeSubPath();

                // Both alphas fall to zero at full reach, the base colour faster. With a strength
                // of 0.05 the first pass gives 5 of 255 for the base and 30 for the channel colour
                // on top of it.
                const double under = strength * 0.5 * (1.0 - t) * (1.0 - t);
                const double over = strength * 2.6 * (1.0 - t);
                for (const auto& [colour, alpha] : { std::pair { baseColour, under }, std::pair { channelColour, over } })
                {
                    const auto c = withUnitAlpha (colour, alpha);
                    if (c.getAlpha() == 0)
                        continue;
                    pg.setColour (c);
                    pg.fillPath (polygon);
                }
            }
        }
        // Runs once after all channels are painted, since it reads the finished pixels.
        findEqGlowStrips();
    }
    averageInto (eqCurveStats.glowBuildMs, hiResMs() - glowStart);
}

void FFTMeterComponent::findEqGlowStrips()
{
    // Cleared first, so each early return below leaves a defined result: no box, or a box without
    // strips.
    eqGlowBounds = {};
    eqGlowStrips.clear();
    if (! eqGlowImage.isValid())
        return;

    const int pw = eqGlowImage.getWidth(), ph = eqGlowImage.getHeight();
    // Holds the first and last painted row for each column; -1 marks a column without paint.
    std::vector<int> top ((size_t) pw, -1), bottom ((size_t) pw, -1);
    // The minimums start past the end and the maximums before the start, so the first painted
    // pixel sets all four.
    int minX = pw, maxX = -1, minY = ph, maxY = -1;
    {
        const juce::Image::BitmapData data (eqGlowImage, juce::Image::BitmapData::readOnly);
        for (int row = 0; row < ph; ++row)
        {
            const auto* line = data.getLinePointer (row);
            int first = -1, last = -1;
            for (int col = 0; col < pw; ++col)
            {
                // Reads the four bytes of an ARGB pixel at once; the image is created in that
                // format by rebuildEqCurve. Any value but zero counts as painted, however faint.
                juce::uint32 pixel = 0;
                std::memcpy (&pixel, line + (size_t) col * (size_t) data.pixelStride, sizeof (pixel));
                if (pixel == 0)
                    continue;
                if (first < 0)
                    first = col;
                last = col;
                // Rows run downward, so the first hit in a column is its top, and the bottom is
                // simply overwritten until the last hit.
                if (top[(size_t) col] < 0)
                    top[(size_t) col] = row;
                bottom[(size_t) col] = row;
            }
            if (first >= 0)
            {
                minX = std::min (minX, first);
                maxX = std::max (maxX, last);
                minY = std::min (minY, row);
                maxY = row;
            }
        }
    }
    // No paint at all leaves the box empty, which drawEqCurve counts as an empty glow.
    if (maxX < 0)
        return;
    eqGlowBounds = { minX, minY, maxX - minX + 1, maxY - minY + 1 };

    // Group the painted columns into strips whose box stays within 1.5 times the painted spans.
    std::vector<juce::Rectangle<int>> strips;
    bool open = false;
    int startCol = 0, stripTop = 0, stripBottom = 0;
    long long paintedSum = 0;
    // The end column is exclusive. Calling this with no open strip does nothing, so gaps of
    // several columns need no special case.
    const auto close = [&] (int endCol)
    {
        if (open)
            strips.emplace_back (startCol, stripTop, endCol - startCol, stripBottom - stripTop + 1);
        open = false;
    };
    for (int col = minX; col <= maxX; ++col)
    {
        const int t = top[(size_t) col];
        // An unpainted column ends the strip, so no strip spans a gap.
        if (t < 0)
        {
            close (col);
            continue;
        }
        const int b = bottom[(size_t) col];
        const int span = b - t + 1;
        if (open)
        {
            // Works out the box as if this column had joined. One column on rows 10 to 19 followed
            // by one on rows 20 to 29 would need 2 * 20 = 40 pixels for 20 painted, more than the
            // 30 allowed, so a new strip begins.
            const long long box = (long long) (col - startCol + 1) * (std::max (stripBottom, b) - std::min (stripTop, t) + 1);
            if ((double) box > 1.5 * (double) (paintedSum + span))
                close (col);
        }
        // Tested again rather than as an else, because the column that has just closed a strip
        // must open the next one itself.
        if (! open)
        {
            open = true;
            startCol = col;
            stripTop = t;
            stripBottom = b;
            paintedSum = span;
        }
        else
        {
            stripTop = std::min (stripTop, t);
            stripBottom = std::max (stripBottom, b);
            paintedSum += span;
        }
    }
    // The last strip is still open when the loop ends, as column maxX is painted.
    close (maxX + 1);

    // The box has already been set, so giving up the strips makes drawEqCurve draw the glow
    // unclipped.
    if ((int) strips.size() > maxGlowStrips)
        return;
    for (auto& s : strips)
    {
        // The margin lets neighbouring strips overlap and reach outside the box, which does no
        // harm as they serve only as a clip.
        s = { s.getX() - 3, s.getY() - 3, s.getWidth() + 6, s.getHeight() + 6 };
        if (s.getWidth() < 0 || s.getHeight() < 0)
            s = s.withSize (std::max (0, s.getWidth()), std::max (0, s.getHeight()));
    }
    eqGlowStrips = std::move (strips);
}

//==================================================================================================
// Band nodes, cut handles and the node label

void FFTMeterComponent::drawEqNodes (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto raw = [this] (const juce::String& id, float fallback)
    {
        const auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load (std::memory_order_relaxed) : fallback;
    };
    // The same test as in drawEqCurve, so the nodes and handles disappear together with the curve.
    if (raw ("eq_bypass", 0.0f) > 0.5f || raw ("eq_power", 1.0f) < 0.5f)
        return;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    std::array<juce::Colour, 5> colours;
    for (size_t b = 0; b < 5; ++b)
        colours[b] = design (EqBandColours[b]);
    g.setFont (boldFont (9.0f));

    // Uses the limits of eqNodeCentre, so cut handles and nodes leave the view at the same
    // frequencies.
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f) * 1.001f;
    const auto inView = [lo, hi] (float f) { return f >= lo && f <= hi; };

    const auto drawHandle = [&] (const char* enableId, const char* freqId, juce::uint32 colour, const char* prefix, bool right)
    {
        const float f = raw (freqId, 0.0f);
        if (! (raw (enableId, 0.0f) > 0.5f) || ! inView (f))
            return;
        const float hx = std::trunc (x + frequencyToX (f, w));
        g.setColour (withAlphaByte (design (colour), 0x8c));
        g.fillRect (juce::Rectangle<float> (hx, y, 1.0f, h));
        // The high cut's text stands left of its line and the low cut's right of it, each on the
        // side that the filter lets through.
        const juce::Rectangle<float> box (right ? hx - 55.0f : hx + 2.0f, std::trunc (y) + 4.0f, 52.0f, 12.0f);
        g.drawText (prefix + cutHandleFrequencyText (f), box, right ? juce::Justification::centredRight : juce::Justification::centredLeft);
    };
    drawHandle ("locut_en", "locut_freq", curveColour, "LC ", false);
    drawHandle ("hicut_en", "hicut_freq", hiCutHandleColour, "HC ", true);

    const int dragged = dragBand.load (std::memory_order_relaxed);
    const int scale = (int) raw ("eq_scale", 0.0f);
    // Later bands are painted over earlier ones where nodes overlap.
    for (int b = 0; b < 5; ++b)
    {
        const auto centre = eqNodeCentre (b, plot);
        if (! centre)
            continue;
        const juce::String digit (b);
        const bool enabled = raw ("eq_en" + digit, 1.0f) > 0.5f;
        const bool isDragged = b == dragged;
        const float gain = nodeDisplayGain (b);
        const float nx = centre->x, ny = centre->y;
        const float r = isDragged ? 7.2f : 5.8f;
        const auto colour = colours[(size_t) b];

        g.setColour (withAlphaByte (colour, enabled ? 31 : 10));
        g.fillRect (juce::Rectangle<float> (std::trunc (nx), y, 1.0f, h));

        // Where the scaled gain acts, while the node shows the set gain.
        if (scale > 0 && enabled && std::abs (gain) > 0.15f)
        {
            // Scale 1 halves the gain and 2 or more quarters it: a band at 12 dB gets its small
            // ring at 6 dB or 3 dB. The ring uses the mapping of eqNodeCentre, so both can be
            // compared by eye.
            const float scaled = gain / (float) (1 << std::min (scale, 2));
            const float ry = clampBetween (y + clampBetween (h * 0.5f - scaled / 18.0f * h * 0.5f, 0.0f, h), y + 2.0f, y + h - 2.0f);
            g.setColour (withAlphaByte (colour, 0x99));
            g.drawEllipse (nx - 3.4f, ry - 3.4f, 6.8f, 6.8f, 1.2f);
        }

        // A disabled band gets a halo only while it is dragged, which shows what is being moved.
        if (enabled || isDragged)
        {
            const float halo = isDragged ? 9.0f : 7.0f;
            g.setColour (withAlphaByte (colour, isDragged ? 0x59 : 0x2e));
            g.fillEllipse (nx - halo, ny - halo, 2.0f * halo, 2.0f * halo);
        }

        // The order matters: the disc covers the halo, the number goes on the disc and the ring
        // closes the edge.
        g.setColour (withAlphaByte (colour, enabled ? 245 : 87));
        g.fillEllipse (nx - r, ny - r, 2.0f * r, 2.0f * r);

        g.setColour (withAlphaByte (design (nodeNumberColour), enabled ? 240 : 178));
        // Set again for each band, because the weight letter of the band before may have left the
        // monospaced font in place.
        g.setFont (boldFont (9.0f));
        g.drawText (juce::String (b + 1), juce::Rectangle<float> (nx - r, ny - r + 1.0f, 2.0f * r, 2.0f * r), juce::Justification::centred, false);

        g.setColour (withAlphaByte (colour, enabled ? 242 : 115));
        g.drawEllipse (nx - r + 0.5f, ny - r + 0.5f, 2.0f * r - 1.0f, 2.0f * r - 1.0f, 1.0f);

        const float percent = raw ("eq_wgt" + digit, 0.0f);
        const bool midSide = raw ("eq_wmode" + digit, 0.0f) > 0.5f;
        const auto letter = weightLetter (percent, midSide);
        if (letter.isNotEmpty())
        {
            // The letter's place repeats its meaning: M below the node, S above, L to the upper
            // left and R to the upper right.
            juce::Point<float> at;
            if (letter == "M")
                at = { nx - 5.0f, ny + r + 1.0f };
            else if (letter == "S")
                at = { nx - 5.0f, ny - r - 11.0f };
            else if (letter == "L")
                at = { nx - r - 11.0f, ny - r - 9.0f };
            else
                at = { nx + r + 1.0f, ny - r - 9.0f };
            // Full brightness is reached at 100 percent. An enabled band at 50 percent gets (0.45
            // + 0.275) * 0.95 = 0.69.
            const float magnitude = std::min (std::abs (percent) / 100.0f, 1.0f);
            const float alpha = (0.45f + 0.55f * magnitude) * (enabled ? 0.95f : 0.4f);
            g.setColour (design (eqWeightColourFor (EqWeightMarkColours, variantOfLetter (letter))).withAlpha (alpha));
            g.setFont (monoFont (true, 9.0f));
            g.drawText (letter, juce::Rectangle<float> (at.x, at.y, 10.0f, 10.0f), juce::Justification::centred, false);
        }
    }
}

// Works out the label for the dragged band without drawing it. The valid flag is set only at the
// end, so a caller that tests it does not use a half-filled layout.
FFTMeterComponent::NodeLabelLayout FFTMeterComponent::nodeLabelLayout (juce::Rectangle<float> plot) const
{
    NodeLabelLayout layout;
    const int b = dragBand.load (std::memory_order_relaxed);
    if (b < 0 || b > 4)
        return layout;

    const juce::String digit (b);
    const auto* freq = apvts.getRawParameterValue ("eq_freq" + digit);
    const auto* model = apvts.getRawParameterValue ("eq_model");
    // The partial models show an amount in percent from another parameter in place of the gain. A
    // missing model counts as not partial here and is turned away just below.
    const bool partial = model != nullptr && (int) model->load (std::memory_order_relaxed) >= EqModel::partialS1;
    const auto* value = apvts.getRawParameterValue ((partial ? "eq_pamt" : "eq_gain") + digit);
    if (freq == nullptr || model == nullptr || value == nullptr)
        return layout;

    const float f = freq->load (std::memory_order_relaxed);
    const float v = value->load (std::memory_order_relaxed);
    layout.band = b;
    layout.text = dragFrequencyText (f) + "  " + (partial ? nodeAmountText (v) : nodeGainText (v));

    // The weight is optional: if its parameters are missing, the label simply has no mark.
    const auto* weight = apvts.getRawParameterValue ("eq_wgt" + digit);
    const auto* weightMode = apvts.getRawParameterValue ("eq_wmode" + digit);
    const float percent = weight != nullptr ? weight->load (std::memory_order_relaxed) : 0.0f;
    const bool midSide = weightMode != nullptr && weightMode->load (std::memory_order_relaxed) > 0.5f;
    layout.mark = weightLetter (percent, midSide);
    if (layout.mark.isNotEmpty())
        layout.markColour = eqWeightColourFor (EqWeightMarkColours, variantOfLetter (layout.mark));

    const int size = readoutSize.load (std::memory_order_relaxed);
    // A negative size turns off the cursor read-out but not this label, which then takes the
    // second row.
    const auto& s = nodeLabelSizes[size < 0 ? 1 : std::min (size, 3)];
    layout.fontHeight = s.font;
    layout.weightBoxWidth = layout.mark.isNotEmpty() ? s.box : 0.0f;
    // The pill grows with its text plus 14 pixels of padding, and the minimum width keeps it from
    // changing size with each digit during a drag.
    layout.pillWidth = std::max (s.minWidth, std::ceil (boldFont (s.font).getStringWidthFloat (layout.text)) + 14.0f);

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth();
    const float width = layout.pillWidth + layout.weightBoxWidth;
    const float nx = clampBetween (frequencyToX (f, w) + x, x, x + w);
    // Centred on the node but kept 1 pixel inside the plot: with a width of 104 on a plot from 0
    // to 600, a node at 590 would start at 538 and is held at 495.
    const float left = nx - width / 2.0f < x + 1.0f ? x + 1.0f : std::min (nx - width / 2.0f, x + w - width - 1.0f);
    layout.pill = { left, y + 3.0f, width, s.height };
    layout.guideX = nx;
    layout.valid = true;
    return layout;
}

void FFTMeterComponent::drawNodeLabel (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto layout = nodeLabelLayout (plot);
    if (! layout.valid)
        return;

    const auto colour = design (EqBandColours[(size_t) layout.band]);
    const auto& pill = layout.pill;
    const float bottom = plot.getBottom();

    g.setColour (withAlphaByte (colour, 0x73));
    // The guide runs from below the pill to the bottom of the plot and is left out when the pill
    // already reaches that far.
    if (pill.getBottom() < bottom)
        g.fillRect (juce::Rectangle<float> (std::trunc (layout.guideX), pill.getBottom(), 1.0f, bottom - pill.getBottom()));

    g.setColour (withAlphaByte (pillBackground(), 0xeb));
    g.fillRoundedRectangle (pill, 3.0f);
    g.setColour (withAlphaByte (colour, 0xd9));
    g.drawRoundedRectangle (pill, 3.0f, 0.8f);

    // Text is placed on whole pixels, while the pill itself keeps its fractional position.
    const float left = std::trunc (pill.getX()), top = std::trunc (pill.getY());
    if (layout.weightBoxWidth > 0.0f)
    {
        g.setColour (withAlphaByte (design (layout.markColour), 0xf2));
        g.fillRoundedRectangle (pill.getX() + 2.0f, pill.getY() + 2.0f, layout.weightBoxWidth - 4.0f, pill.getHeight() - 4.0f, 2.0f);
        g.setColour (juce::Colour ((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0xd9));
        g.setFont (boldFont (layout.fontHeight - 1.0f));
        g.drawText (layout.mark, juce::Rectangle<float> (left + 2.0f, top, layout.weightBoxWidth - 4.0f, pill.getHeight()),
                    juce::Justification::centred, false);
    }

    g.setColour (currentPalette().slot (slotText));
    g.setFont (boldFont (layout.fontHeight));
    // The text is centred in the part right of the weight box; without a mark that box has no
    // width and the whole pill is used.
    g.drawText (layout.text, juce::Rectangle<float> (left + layout.weightBoxWidth, top, layout.pillWidth, pill.getHeight()),
                juce::Justification::centred, false);
}

//==================================================================================================
// Read-outs

void FFTMeterComponent::drawCursorReadout (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const int size = readoutSize.load (std::memory_order_relaxed);
    // Gives way to the labels of a running cut or band drag, and needs the FFT on, an active hover
    // and a size that is not negative.
    if (dragMarker.parameter.load (std::memory_order_relaxed) != nullptr || dragBand.load (std::memory_order_relaxed) >= 0
        || ! fftOn.load (std::memory_order_relaxed) || ! hoverReadout.active || size < 0)
        return;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const auto pointer = hoverReadout.position.load (std::memory_order_relaxed);
    const auto text = currentPalette().slot (slotText);

    g.setColour (withAlphaByte (text, 0x4c));
    g.fillRect (juce::Rectangle<float> (std::trunc (pointer.x), y, 1.0f, h));
    g.fillRect (juce::Rectangle<float> (x, std::trunc (pointer.y), w, 1.0f));

    const auto pill = cursorPillBounds (plot, pointer, size);
    g.setColour (withAlphaByte (pillBackground(), 0xe0));
    g.fillRoundedRectangle (pill, 3.0f);
    g.setColour (withAlphaByte (design (readoutAccentColour), 0x99));
    g.drawRoundedRectangle (pill, 3.0f, 0.7f);

    g.setColour (withAlphaByte (text, 0xeb));
    // Only the upper limit is needed here, since negative sizes have already returned.
    g.setFont (boldFont (cursorPillSizes[std::min (size, 3)].font));
    g.drawText (cursorReadoutText (hoverReadout.frequency, hoverReadout.level),
                juce::Rectangle<float> (pill.getX() + 3.0f, pill.getY(), pill.getWidth() - 5.0f, pill.getHeight()),
                juce::Justification::centredLeft, false);

    // Drawn last, so the cross at the pointer stays on top of the hair lines and the pill.
    g.setColour (design (readoutCrossColour));
    g.fillRect (juce::Rectangle<float> (pointer.x - 3.0f, pointer.y - 0.4f, 6.0f, 0.8f));
    g.fillRect (juce::Rectangle<float> (pointer.x - 0.4f, pointer.y - 3.0f, 0.8f, 6.0f));
}

void FFTMeterComponent::drawCutDragReadout (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float value = dragMarker.value.load (std::memory_order_relaxed);
    // A negative value means that no cut is being dragged; the negation makes NaN count the same.
    if (! (value >= 0.0f))
        return;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float t = clampBetween (dragMarker.x.load (std::memory_order_relaxed), x, x + w);
    const auto accent = design (readoutAccentColour);

    g.setColour (withAlphaByte (accent, 0x73));
    // The line begins where the pill ends, 3 + 17 = 20 pixels down, and is left out on a plot no
    // higher than that.
    if (y + 20.0f < y + h)
        g.fillRect (juce::Rectangle<float> (std::trunc (t), y + 20.0f, 1.0f, h - 20.0f));

    // Half the pill's 78 pixels puts it centrally over the line; the 79 leaves 1 pixel free at the
    // right edge, like the 1 pixel kept at the left.
    const float left = t - 39.0f < x + 1.0f ? x + 1.0f : std::min (t - 39.0f, x + w - 79.0f);
    const juce::Rectangle<float> pill (left, y + 3.0f, 78.0f, 17.0f);
    g.setColour (withAlphaByte (pillBackground(), 0xeb));
    g.fillRoundedRectangle (pill, 3.0f);
    g.setColour (withAlphaByte (accent, 0xd9));
    g.drawRoundedRectangle (pill, 3.0f, 0.8f);

    g.setColour (currentPalette().slot (slotText));
    g.setFont (boldFont (11.0f));
    g.drawText (dragFrequencyText (value), juce::Rectangle<float> (std::trunc (left), std::trunc (pill.getY()), 78.0f, 17.0f),
                juce::Justification::centred, false);
}
