/*
 * Paints the partial EQ layer over the analyser plot, back to front: a haze over the range of
 * enabled bands, the response of the cut filters, a vertical string for detected partials and, in
 * link models, a tail to the right of active bands. One entry method reads the band parameters and
 * captures the EQ response once per frame, hands both to the painters and times them. Two things
 * persist between frames: the cut response picture, kept with the hashes and frequency range it
 * was drawn for, and the string fade, which moves one step per frame depending on how recently the
 * partial lists changed.
 */
#include "ui/analyser/FFTMeterComponent.h"

#include "dsp/eq/EqEngine.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/PartialListMerge.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EqBandColours.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Multiplying before the exclusive-or makes the order of mixed values count, so swapping two of
// them gives a different hash.
constexpr juce::uint64 hashMultiplier = 1000003u;
constexpr float pi = juce::MathConstants<float>::pi;

// Copies the raw bits, so the comparison is exact: the smallest change in a value alters the hash,
// and 0.0 and -0.0 count as different.
juce::uint64 floatPattern (float v) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

juce::uint64 mix (juce::uint64 h, float v) noexcept { return (h * hashMultiplier) ^ floatPattern (v); }

double hiResMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

// Moves the average 5% of the way to each sample: from 0, two samples of 2 ms give 0.1 and then
// 0.195.
void averageInto (double& average, double sample) noexcept { average += 0.05 * (sample - average); }

juce::Colour withUnitAlpha (juce::Colour c, float alpha) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)); }

// The first test is an inclusive range, so it relies on the numbering of the EqModel constants:
// whatever is numbered between the two ends counts as a link model.
bool isLinkModel (int model) noexcept
{
    return (model >= EqModel::partialS1L && model <= EqModel::partialS3L) || model == EqModel::partialFL;
}

// A vertical gradient rectangle from the plot bottom (0) up to yTop (1), transparent at both ends.
void fillString (juce::Graphics& g, juce::Rectangle<float> area, float bottom, float yTop, juce::Colour colour, float alphaLow,
                 float alphaHigh)
{
    juce::ColourGradient gradient (colour.withAlpha (0.0f), 0.0f, bottom, colour.withAlpha (0.0f), 0.0f, yTop, false);
    // Positions run from bottom to top, so the glow sits near the tip. With bottom at 400 and yTop
    // at 200, the two stops fall at y 230 and y 208.
    gradient.addColour (0.85, withUnitAlpha (colour, alphaLow));
    gradient.addColour (0.96, withUnitAlpha (colour, alphaHigh));
    g.setGradientFill (gradient);
    g.fillRect (area);
}
} // namespace

// Reads the parameters of bands 0 to 4 by appending the digit to each id; a parameter that doesn't
// exist takes the fallback. Painters share the returned copy, so a change during painting can't
// make the haze and the strings disagree.
FFTMeterComponent::PartialViewBands FFTMeterComponent::partialViewBands() const
{
    PartialViewBands bands;
    for (int b = 0; b < 5; ++b)
    {
        const juce::String digit (b);
        const auto raw = [&] (const char* id, float fallback)
        {
            const auto* v = apvts.getRawParameterValue (id + digit);
            return v != nullptr ? v->load (std::memory_order_relaxed) : fallback;
        };
        auto& band = bands[(size_t) b];
        band.enabled = raw ("eq_en", 0.0f) > 0.5f;
        band.frequency = raw ("eq_freq", 1000.0f);
        band.amount = raw ("eq_pamt", 0.0f);
        band.width = raw ("eq_pwid", 2.0f);
    }
    return bands;
}

// The brightness floor comes first and the theme factor second, so under theme index 5 a dark
// colour ends at 0.8 * 0.9 = 0.72, below the floor.
juce::Colour FFTMeterComponent::partialViewColour (int band)
{
    auto c = themedColour (eqBandColour (band));
    if (c.getBrightness() < 0.8f)
        c = c.withBrightness (0.8f);
    if (currentThemeIndex.load (std::memory_order_relaxed) == 5)
        c = c.withMultipliedBrightness (0.9f);
    return c;
}

// Returns the index of the band a partial belongs to, or -1. Direct range matches are tried first,
// and only link models go on to look for harmonics. fp must be above zero because of the
// logarithms.
int FFTMeterComponent::partialOwnerBand (float fp, const PartialViewBands& bands, bool linkModel)
{
    int owner = -1;
    float best = 0.0f;
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        // Written as a negated comparison so that a NaN amount is skipped too.
        if (! band.enabled || ! (std::abs (band.amount) >= 0.5f))
            continue;
        const float s = 12.0f * std::log2 (fp / std::max (band.frequency, 1.0f));
        if (! (std::abs (s) <= band.width) || ! (band.width > 0.0f))
            continue;
        // Raised cosine: 1 at the band centre, 0 at its edge. With a centre of 1000 Hz and a width
        // of 2 semitones, a partial one semitone away weighs 0.5. A partial exactly on the edge
        // weighs 0 and so gets no owner here.
        const float weight = (std::cos (pi * s / band.width) + 1.0f) * 0.5f;
        // The strict comparison leaves a tie with the lower band index.
        if (weight > best)
        {
            best = weight;
            owner = b;
        }
    }
    if (owner >= 0 || ! linkModel)
        return owner;

    // Harmonics 2 to 8 of each active band. Unlike the pass above, the first band that fits wins,
    // not the closest.
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        if (! band.enabled || ! (std::abs (band.amount) >= 0.5f))
            continue;
        const float f = std::max (band.frequency, 1.0f);
        // For a band at 200 Hz and a partial at 610 Hz, 3.05 rounds to 3; the partial is then
        // about 0.29 semitones from 600 Hz, which the 0.35 semitone allowance accepts at any
        // non-negative width.
        const int n = (int) std::lround (fp / f);
        if (n < 2 || n > 8)
            continue;
        if (std::abs (12.0f * std::log2 (fp / ((float) n * band.frequency))) <= band.width + 0.35f)
            return b;
    }
    return -1;
}

void FFTMeterComponent::drawPartialEqView (juce::Graphics& g, juce::Rectangle<float> plot, float fade)
{
    const auto bands = partialViewBands();
    EqResponseSnapshot snapshot;
    snapshot.capture (processor.eqEngine);
    const auto* modelValue = apvts.getRawParameterValue ("eq_model");
    const bool linkModel = modelValue != nullptr && isLinkModel ((int) modelValue->load (std::memory_order_relaxed));

    juce::Graphics::ScopedSaveState save (g);
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const int clipX = (int) std::floor (x), clipY = (int) std::floor (y);
    // Rounds the clip outwards to whole units so that fractional plot edges aren't cut off: x 10.4
    // with width 100.2 clips from 10 to 111. The saved state above restores the caller's clip on
    // return.
    g.reduceClipRegion (clipX, clipY, (int) std::ceil (x + w) - clipX, (int) std::ceil (y + h) - clipY);

    double start = hiResMs();
    // Adds the time since the previous call to one average and restarts the clock, so it must run
    // directly after the painter it measures.
    const auto phase = [&start] (double& stat)
    {
        const double now = hiResMs();
        averageInto (stat, now - start);
        start = now;
    };
    drawPartialHaze (g, plot, fade, bands);
    phase (partialViewStats[0]);
    drawPartialCutResponse (g, plot, fade, snapshot);
    phase (partialViewStats[1]);
    drawPartialStrings (g, plot, fade, bands, snapshot.model, linkModel);
    phase (partialViewStats[2]);
    if (linkModel)
        drawPartialTails (g, plot, fade, bands);
    // Also runs when no tails were drawn, letting their average sink towards zero.
    phase (partialViewStats[3]);

    AnalyserStatistics::set (stats.hazeMs, partialViewStats[0]);
    AnalyserStatistics::set (stats.cutMs, partialViewStats[1]);
    AnalyserStatistics::set (stats.stringsMs, partialViewStats[2]);
    AnalyserStatistics::set (stats.tailsMs, partialViewStats[3]);
}

void FFTMeterComponent::drawPartialHaze (juce::Graphics& g, juce::Rectangle<float> plot, float fade, const PartialViewBands& bands)
{
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float viewLo = std::max (fMin.load (std::memory_order_relaxed), 1.0f);
    const float viewHi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f);
    // Allows 0.1% on either side so that rounding doesn't drop an edge lying exactly on the view
    // limit.
    const auto inView = [viewLo, viewHi] (float f) { return f >= viewLo * 0.999f && f <= viewHi * 1.001f; };

    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        // The amount isn't tested here, so an enabled band at amount 0 still shows a faint haze.
        if (! band.enabled)
            continue;
        const float f = band.frequency, p = band.amount;
        // Width is in semitones to each side: 1000 Hz with width 2 spans about 891 to 1122 Hz.
        const float fLo = f * std::exp2 (-band.width / 12.0f);
        const float fHi = f * std::exp2 (band.width / 12.0f);
        if (fHi < viewLo || fLo > viewHi)
            continue;

        const float xLo = frequencyToX (fLo, w) + x, xHi = frequencyToX (fHi, w) + x;
        float c = 0.5f;
        // Finds where the band centre falls within the haze, as a fraction for the gradient stop.
        // Hazes half a pixel wide or less keep 0.5, which avoids dividing by almost nothing.
        if (xHi > xLo + 0.5f)
            c = juce::jlimit (0.0f, 1.0f, (frequencyToX (f, w) + x - xLo) / (xHi - xLo));

        const auto colour = partialViewColour (b);
        const bool cut = p < 0.0f;
        // Cuts use a darkened colour and gain opacity faster: before the fade, an amount of -50
        // gives 0.32 and +50 gives 0.21.
        const auto haze = cut ? withUnitAlpha (colour.interpolatedWith (juce::Colours::black, 0.55f), (0.12f + 0.004f * std::abs (p)) * fade)
                              : withUnitAlpha (colour, (0.08f + 0.0026f * p) * fade);
        // The end point stays at least one pixel from the start so the gradient has a direction
        // even for a very narrow band.
        juce::ColourGradient gradient (haze.withAlpha (0.0f), xLo, 0.0f, haze.withAlpha (0.0f), std::max (xHi, xLo + 1.0f), 0.0f, false);
        gradient.addColour (c, haze);
        g.setGradientFill (gradient);
        g.fillRect (juce::Rectangle<float> (xLo, y, std::max (1.0f, xHi - xLo), h));

        if (cut)
        {
            g.setColour (withUnitAlpha (colour.withMultipliedBrightness (0.45f), (0.2f + 0.002f * std::abs (p)) * fade));
            if (inView (fLo))
                g.fillRect (juce::Rectangle<float> (std::trunc (xLo), y, 1.0f, h));
            if (inView (fHi))
                g.fillRect (juce::Rectangle<float> (std::trunc (xHi), y, 1.0f, h));
        }
    }
}

void FFTMeterComponent::drawPartialCutResponse (juce::Graphics& g, juce::Rectangle<float> plot, float fade, const EqResponseSnapshot& snapshot)
{
    const auto raw = [this] (const char* id)
    {
        const auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
    };
    // Reset before the early return, so no shift from an earlier frame remains when both cuts are
    // off.
    cutCurveShift = 0.0f;
    if (! (raw ("locut_en") > 0.5f || raw ("hicut_en") > 0.5f))
        return;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float s = std::max (0.5f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int wp = std::max (1, (int) w), hp = std::max (1, (int) h);
    // The picture is sized in physical pixels: 300 units at scale 1.5 need 450.
    const int pw = std::max (1, (int) std::ceil ((float) wp * s)), ph = std::max (1, (int) std::ceil ((float) hp * s));
    const double processorRate = processor.getSampleRate();
    const double sampleRate = processorRate > 0.0 ? processorRate : 44100.0;
    const float lo = fMin.load (std::memory_order_relaxed), hi = fMax.load (std::memory_order_relaxed);

    // The base hash leaves out the view range and the full hash adds it. If only the full hash
    // differs, the view has moved or zoomed over an unchanged response. Whatever else alters the
    // picture must go into the base, or an outdated picture would be reused.
    juce::uint64 base = processor.eqEngine.responseHash();
    for (const float v : { (float) pw, (float) ph, (float) sampleRate, (float) currentThemeIndex.load (std::memory_order_relaxed) })
        base = mix (base, v);
    const juce::uint64 full = mix (mix (base, lo), hi);

    float shift = 0.0f;
    bool reuse = full == cutCurveSignature && cutCurveImage.isValid();
    if (! reuse && base == cutCurveBaseSignature && cutCurveImage.isValid() && cutCurveImage.getWidth() == pw && cutCurveRange[0] > 0.0f)
    {
        // Where the picture's range sits in the new view, measured without clamping to the view: a
        // pan moves both ends by the same distance.
        const float viewLo = std::log (std::max (lo, 1.0f));
        const float viewHi = std::log (std::min (hi, 48000.0f));
        const float pxPerLog = w / std::max (viewHi - viewLo, 1.0e-6f);
        // l and r are how far the picture's left and right ends lie from the view's. A picture of
        // 20.5 to 20500 Hz in a 600 pixel view of 20 to 20000 Hz gives about 2.1 for both, a pure
        // pan; zooming makes them differ.
        const float l = (std::log (cutCurveRange[0]) - viewLo) * pxPerLog;
        const float r = (std::log (cutCurveRange[1]) - viewLo) * pxPerLog - (float) wp;
        // Below 12 pixels the picture is slid instead of redrawn. Signature and range stay those
        // of the drawn picture, so each frame measures its shift from there and errors don't add
        // up.
        if (std::abs (l - r) < 0.75f && std::abs (l) > 0.01f && std::abs (l) < 12.0f)
        {
            reuse = true;
            shift = (l + r) * 0.5f;
        }
    }

    if (! reuse)
    {
        ++cutCurveRebuilds;
        cutCurveSignature = full;
        cutCurveBaseSignature = base;
        cutCurveRange[0] = std::max (lo, 4.5f);
        cutCurveRange[1] = std::min (hi, 48000.0f);
        cutCurveImage = juce::Image (juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());

        const int steps = std::max (120, 2 * wp);
        // One point more than steps, so both the left and the right edge are sampled.
        const int n = steps + 1;
        eqCurveFreqs.resize (n);
        eqCurveDb.resize (n);
        eqCurveDbWithoutCuts.resize (n);
        const float viewLo = std::max (lo, 1.0f), viewHi = std::max (viewLo, std::min (hi, 48000.0f));
        for (int i = 0; i < n; ++i)
        {
            const float xi = (float) i * (float) wp / (float) steps;
            const float f = juce::jlimit (viewLo, viewHi, xToFrequency (xi, (float) wp, true));
            eqCurveFreqs.set (i, f);
            // The same frequency is evaluated with and without the cuts; subtracting the two later
            // leaves only what the cuts contribute.
            eqCurveDb.set (i, eqCurveDbFromMagnitude (snapshot.magnitudeAt (f, sampleRate, true, -1)));
            eqCurveDbWithoutCuts.set (i, eqCurveDbFromMagnitude (snapshot.magnitudeAt (f, sampleRate, false, -1)));
        }

        juce::Graphics pg (cutCurveImage);
        // Lets the drawing below use logical units while the image holds physical pixels.
        pg.addTransform (juce::AffineTransform::scale (s));
        const auto colour = themedColour (juce::Colour (0xffffa630));
        const float half = (float) hp * 0.5f;
        float prevX = 0.0f, prevY = 0.0f, prevK = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float d = eqCurveDb[i] - eqCurveDbWithoutCuts[i];
            const float xi = (float) i * (float) wp / (float) steps;
            // 18 dB spans half the height: at height 200, -9 dB lands at 150. The clamp bounds the
            // steep ends of the curve while still letting them leave the picture.
            const float yi = juce::jlimit (-2.0f * (float) hp, 3.0f * (float) hp, half - d / 18.0f * half);
            // The curve is invisible where the cuts do nothing and reaches full strength at 3 dB;
            // 1.5 dB gives 0.5.
            const float ki = std::min (1.0f, std::abs (d) / 3.0f);
            if (i > 0)
            {
                const float m = std::max (prevK, ki);
                // Skips segments that are almost transparent or have both ends at least 24 units
                // below the picture.
                if ((prevY < (float) hp + 24.0f || yi < (float) hp + 24.0f) && m > 0.01f)
                {
                    const juce::Line<float> segment (prevX, prevY, xi, yi);
                    pg.setColour (withUnitAlpha (colour, 0.22f * m));
                    pg.drawLine (segment, 1.6f);
                    pg.setColour (withUnitAlpha (colour, 0.92f * m));
                    pg.drawLine (segment, 0.45f + 0.45f * m);
                }
            }
            prevX = xi;
            prevY = yi;
            prevK = ki;
        }
    }

    cutCurveShift = shift;
    // The fade is applied when placing the picture, not when drawing it, so fading never forces a
    // redraw.
    g.setOpacity (fade);
    // Rounds the position in physical pixels and then scales back, keeping the picture on the
    // pixel grid: at scale 2, 10.3 becomes 21 physical pixels, or 10.5 units.
    const auto placed = juce::AffineTransform::translation ((float) std::round ((x + shift) * s), (float) std::round (y * s)).scaled (1.0f / s);
    g.drawImageTransformed (cutCurveImage, placed);
    g.setOpacity (1.0f);
}

void FFTMeterComponent::drawPartialStrings (juce::Graphics& g, juce::Rectangle<float> plot, float fade, const PartialViewBands& bands,
                                            int engineModel, bool linkModel)
{
    // Which PartialLive instances feed the strings in this model.
    int first = -1, second = -1;
    switch (engineModel)
    {
        case EqModel::partialS1: case EqModel::partialS1L: first = 0; break;
        case EqModel::partialS2: case EqModel::partialS2L: first = 1; break;
        case EqModel::partialS3: case EqModel::partialS3L: first = 2; break;
        case EqModel::partialF: case EqModel::partialFL: first = 0; second = 2; break;
        default: break;
    }

    const auto& live = processor.eqEngine.partialLive;
    // The sum of the sequence counters serves as a change mark: only whether it differs from the
    // last frame matters, so wrapping does no harm.
    juce::uint32 stamp = 0;
    for (const int i : { first, second })
        if (i >= 0)
            stamp += (juce::uint32) live[(size_t) i].listSequence[0].load (std::memory_order_acquire)
                     + (juce::uint32) live[(size_t) i].listSequence[1].load (std::memory_order_acquire);
    const juce::uint32 now = millisecondCounter();
    if (stamp != partialListStamp)
    {
        partialListStamp = stamp;
        partialListChangedMs = now;
    }

    const auto* master = apvts.getRawParameterValue ("master_power");
    const bool powered = master == nullptr || master->load (std::memory_order_relaxed) >= 0.5f;
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    const bool fresh = (juce::uint32) (now - partialListChangedMs) <= 199;
    // A full fade takes 16 calls of 1/16 each, so its duration depends on the repaint rate. Lists
    // unchanged for 200 ms or more, or power off, fade the strings out.
    partialStringsFade = juce::jlimit (0.0f, 1.0f, partialStringsFade + (fresh && powered ? 0.0625f : -0.0625f));
    // Cleared before the early returns, so a frame that draws no strings also leaves none
    // recorded.
    partialStringCount = 0;
    if (partialStringsFade <= 0.001f || first < 0)
        return;

    PartialList list;
    list.count = 0;
    bool read = false;
    if (second >= 0)
    {
        // Below 800 Hz from the long analysis, from 800 Hz on from the short one, at most 64 in all.
        PartialList low, high;
        const bool readLow = readMergedPartialLists (live[(size_t) first], low);
        const bool readHigh = readMergedPartialLists (live[(size_t) second], high);
        // One readable list is enough; the other half of the spectrum then stays empty.
        read = readLow || readHigh;
        if (readLow)
            for (int i = 0; i < low.count && list.count < PartialList::capacity; ++i)
                if (low.entries[i].frequency < 800.0f)
                    list.entries[list.count++] = low.entries[i];
        // Runs second, so when the capacity is reached it is the high partials that are dropped.
        // The limits < 800 and >= 800 keep a partial at exactly 800 Hz from being taken twice.
        if (readHigh)
            for (int i = 0; i < high.count && list.count < PartialList::capacity; ++i)
                if (high.entries[i].frequency >= 800.0f)
                    list.entries[list.count++] = high.entries[i];
    }
    else
    {
        read = readMergedPartialLists (live[(size_t) first], list);
    }
    if (! read)
        return;

    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float bottom = y + h;
    const float viewLo = std::max (fMin.load (std::memory_order_relaxed), 1.0f) * 0.999f;
    const float viewHi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f) * 1.001f;
    const auto window = levelWindow();
    const float alphaScale = fade * partialStringsFade;

    for (int i = 0; i < std::clamp (list.count, 0, PartialList::capacity); ++i)
    {
        const auto& e = list.entries[i];
        const float fp = e.frequency, gain = e.gain;
        // The negated tests also reject NaN, and the lower frequency limit keeps the logarithms in
        // partialOwnerBand valid.
        if (! (std::abs (gain) >= 0.02f) || ! (fp >= 4.5f) || ! (fp <= 48000.0f))
            continue;
        const int owner = partialOwnerBand (fp, bands, linkModel);
        if (owner < 0 || fp < viewLo || fp > viewHi)
            continue;
        const float xp = frequencyToX (fp, w) + x;
        // The floor of 1.0e-7 is -140 dB and keeps a level of zero away from the logarithm.
        const float yp = window.toY (20.0f * std::log10 (std::max (e.level, 1.0e-7f)), y, h);
        if (yp >= bottom - 1.0f)
            continue;

        // Recorded only after every skip above, so the stored entries match the strings drawn in
        // this frame.
        partialStrings[(size_t) partialStringCount++] = { fp, xp, yp, gain, owner };
        const bool boost = gain > 0.0f;
        // Boosts reach full strength at a gain of 1.5, cuts already at -1. A boost of 0.75 and a
        // cut of -0.5 both give k = 0.5 and, before fading, an opacity of 0.45.
        const float k = boost ? juce::jlimit (0.0f, 1.0f, gain / 1.5f) : juce::jlimit (0.0f, 1.0f, -gain);
        const float a = (0.2f + 0.5f * k) * alphaScale;
        const auto colour = partialViewColour (owner);
        if (boost)
        {
            fillString (g, { xp - 0.8f, yp, 1.6f, bottom - yp }, bottom, yp, colour, a, 0.3f * a);
        }
        else
        {
            // Black goes down first and the tint over it; in the reverse order the black would
            // cover the band colour.
            fillString (g, { xp - 2.6f, yp, 5.2f, bottom - yp }, bottom, yp, juce::Colours::black, std::min (1.0f, 1.35f * a + 0.25f), 0.4f * a);
            fillString (g, { xp - 2.6f, yp, 5.2f, bottom - yp }, bottom, yp, colour.withMultipliedBrightness (0.7f), 0.8f * a, 0.3f * a);
        }
    }
}

void FFTMeterComponent::drawPartialTails (juce::Graphics& g, juce::Rectangle<float> plot, float fade, const PartialViewBands& bands)
{
    const float x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = bands[(size_t) b];
        // Same activity test as in partialOwnerBand, so a band that can't own partials gets no
        // tail.
        if (! band.enabled || ! (std::abs (band.amount) >= 0.5f))
            continue;
        const float x1 = frequencyToX (band.frequency, w) + x;
        // Ends at the eighth harmonic, the highest that partialOwnerBand links: a band at 200 Hz
        // reaches to 1600 Hz.
        const float x2 = frequencyToX (std::min (48000.0f, 8.0f * band.frequency), w) + x;
        // Drops tails no longer than 4 pixels and those starting at or beyond the right edge.
        if (x1 + 4.0f >= x2 || x1 >= x + w)
            continue;
        const float gain = nodeDisplayGain (b);
        // Same scale as the cut curve, 18 dB to half the height: a gain of 9 in a plot 400 high
        // lies 100 below the top. The clamp keeps the tail's centre line within the plot.
        const float yn = y + juce::jlimit (0.0f, h, h * 0.5f - gain / 18.0f * h * 0.5f);
        auto colour = partialViewColour (b);
        if (band.amount < 0.0f)
            colour = colour.withMultipliedBrightness (0.55f);
        colour = withUnitAlpha (colour, (0.16f + 0.0022f * std::abs (band.amount)) * fade);
        g.setGradientFill (juce::ColourGradient (colour, x1, 0.0f, colour.withAlpha (0.0f), x2, 0.0f, false));
        g.fillRoundedRectangle (x1, yn - 3.5f, x2 - x1, 7.0f, 3.5f);
    }
}
