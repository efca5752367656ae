/*
 * Reduces a dB spectrum to one level per plot column and paints the traces from it.
 * binSpectrumColumns leaves its result in shared column buffers; buildSpectrumPath applies the
 * level transform and window to it and produces a rounded line and, if asked, a closed area.
 * drawSpectrum chooses spectra by trace mode and lays fills below lines, while drawAccumLayer adds
 * the max-hold line on its own layer. The buffers, paths and gradient pictures are members reused
 * from frame to frame, so each result must be used before the next build overwrites it, and two
 * builds must not overlap.
 */
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/analyser/PictureAreaFill.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>

// The analyser's traces: spectrum columns and paths, gradient fills, and the spectrum and accumulated
// layers.

double FFTMeterComponent::binSpacingHz() const
{
    // The divisor is the transform length: at 48 kHz the bins lie 5.86 Hz apart, or 2.93 Hz in
    // high resolution. Until a sample rate is known 44.1 kHz is assumed.
    const double rate = processor.getSampleRate();
    return (rate > 0.0 ? rate : 44100.0) / (activeResolution.load (std::memory_order_relaxed) == 1 ? 16384.0 : 8192.0);
}

double FFTMeterComponent::nyquistHz() const
{
    // The fallback is half of the 44.1 kHz that binSpacingHz assumes; the two must agree or the
    // trace would end away from its last bin.
    const double rate = processor.getSampleRate();
    return rate > 0.0 ? rate / 2.0 : 22050.0;
}

// On success columnPeakDb holds finished levels from first to last, each column step pixels wide.
// The spectrum must hold 4096 values, or 8192 in high resolution. False means fewer than two
// columns were reached, and the buffers are then not usable.
bool FFTMeterComponent::binSpectrumColumns (const float* spectrum, float width, int& step, int& first, int& last)
{
    if (! (width > 2.0f))
        return false;

    const int tier = paintTier.load (std::memory_order_relaxed);
    // Higher paint tiers trade detail for work: a plot 800 pixels wide has 800, 200 or 100
    // columns.
    step = tier <= 0 ? 1 : (tier == 1 ? 4 : 8);
    const int n = std::max (4, (int) (width / (float) step));
    // The buffers only grow, so they may be longer than n; readers must go by first and last, not
    // by size().
    if ((int) columnPeakDb.size() < n)
    {
        columnPeakDb.resize ((size_t) n);
        columnPowerSum.resize ((size_t) n);
        columnBinCount.resize ((size_t) n);
        columnScratch.resize ((size_t) n);
    }
    // This value marks a column without a bin; the interpolation below recognises it by the -1.0e8
    // limit, far under any real level.
    std::fill_n (columnPeakDb.begin(), n, -1.0e9f);
    std::fill_n (columnPowerSum.begin(), n, 0.0f);
    std::fill_n (columnBinCount.begin(), n, 0);

    const bool highRes = activeResolution.load (std::memory_order_relaxed) == 1;
    const double binHz = binSpacingHz();
    const int lastBin = highRes ? 8191 : 4095;
    const float lowHz = std::max (fMin.load (std::memory_order_relaxed), 4.5f);
    const float highHz = std::min (fMax.load (std::memory_order_relaxed), 48000.0f);

    // Start values that any bin replaces. If no bin is in view, last stays below first and the
    // loop over the columns does not run.
    first = n;
    last = -1;
    // Bin 0, the constant part, is left out here and in the interpolation.
    for (int k = 1; k <= lastBin; ++k)
    {
        const auto f = (float) (k * binHz);
        if (f < lowHz || f > highHz)
            continue;
        // The limit is needed at the right edge, where frequencyToX returns the full width and the
        // division gives n, one past the last column.
        const int c = juce::jlimit (0, n - 1, (int) (frequencyToX (f, width) / (float) step));
        const float db = spectrum[k];
        columnPeakDb[(size_t) c] = std::max (columnPeakDb[(size_t) c], db);
        // Powers are summed linearly, since the mean of dB values would not give the mean power
        // that the peak is compared with.
        columnPowerSum[(size_t) c] += std::pow (10.0f, db / 10.0f);
        ++columnBinCount[(size_t) c];
        first = std::min (first, c);
        last = std::max (last, c);
    }

    // A column of many bins reads lower when they are noise-like, keeps its peak when one tone rules.
    for (int c = first; c <= last; ++c)
    {
        const int m = columnBinCount[(size_t) c];
        const float peak = columnPeakDb[(size_t) c];
        // A single bin has nothing to average, and columns at or below -119 dB are left as they
        // are.
        if (m < 2 || ! (peak > -119.0f))
            continue;
        // k is the peak-to-mean power ratio up to which a column of m bins counts as noise. Ten
        // bins give k = 3.3: a ratio up to 3.3 lowers the column by 10 log10 (k) = 5.2 dB, and the
        // cut fades out towards a ratio of 3k = 9.9. One tone alone in ten bins has a ratio of 10
        // and keeps its peak.
        const float k = std::log ((float) m) + 1.0f;
        const float ratio = std::pow (10.0f, peak / 10.0f) / std::max (columnPowerSum[(size_t) c] / (float) m, 1.0e-30f);
        const float t = (ratio - k) / (2.0f * k);
        const float a = t < 0.0f ? -10.0f : -10.0f * (1.0f - std::min (t, 1.0f));
        columnPeakDb[(size_t) c] = std::max (floorDb, peak + a * std::log10 (k));
    }

    if (first >= last)
        return false;

    // Columns between bins take the Catmull-Rom value of the spectrum at their centre.
    const int maxIndex = highRes ? 8189 : 4093;
    // Gaps occur where the log axis spreads the bins wider than the columns, mainly at low
    // frequencies. The columns first and last hold bins themselves, so each gap lies between
    // measured columns.
    for (int c = first; c <= last; ++c)
    {
        if (columnPeakDb[(size_t) c] > -1.0e8f)
            continue;
        // The column's centre as a fractional bin number: 5.25 gives i = 5 and u = 0.25, and bins
        // 4 to 7 take part.
        const double r = xToFrequency ((float) (c * step) + (float) step / 2.0f, width, true) / binHz;
        int i = (int) r;
        if (i <= 0)
            i = 1;
        // Keeps i + 2 inside the spectrum: 4093 + 2 is the last bin, 4095.
        i = std::min (i, maxIndex);
        // Where i was moved by the limits above, r - i can leave 0 to 1; clamping it stops the
        // cubic from extrapolating.
        const auto u = (float) juce::jlimit (0.0, 1.0, r - i);
        const float p0 = spectrum[std::max (1, i - 1)];
        const float p1 = spectrum[i];
        const float p2 = spectrum[i + 1];
        const float p3 = spectrum[i + 2];
        columnPeakDb[(size_t) c] = 0.5f * ((-p0 + 3.0f * p1 - 3.0f * p2 + p3) * u * u * u + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u * u
                                           + (p2 - p0) * u + 2.0f * p1);
    }

    // Smoothing 1/4, 1/2, 1/4 with the ends held.
    std::copy (columnPeakDb.begin() + first, columnPeakDb.begin() + last + 1, columnScratch.begin() + first);
    // Reads the unsmoothed copy, otherwise each column would take in its already smoothed left
    // neighbour. Levels of -40, -20 and -40 dB give -30 in the middle.
    for (int c = first; c <= last; ++c)
    {
        const float left = columnScratch[(size_t) std::max (first, c - 1)];
        const float right = columnScratch[(size_t) std::min (last, c + 1)];
        columnPeakDb[(size_t) c] = 0.25f * left + 0.5f * columnScratch[(size_t) c] + 0.25f * right;
    }
    return true;
}

// Uses the same vertices as buildTracePoints, so the painted trace and the mesh coincide. Both
// paths are emptied first and stay empty when there is nothing to draw. Pass a null fill when only
// the line is needed.
void FFTMeterComponent::buildSpectrumPath (const float* spectrum, const LevelTransform& transform, juce::Path& stroke,
                                           juce::Path* fill, juce::Rectangle<float> plot)
{
    stroke.clear();
    if (fill != nullptr)
        fill->clear();

    int step = 1, first = 0, last = 0;
    const float width = plot.getWidth();
    if (! binSpectrumColumns (spectrum, width, step, first, last))
        return;

    const auto window = levelWindow();
    const float x0 = plot.getX();
    const float y0 = plot.getY();
    const float h = plot.getHeight();

    // One vertex per column, into buffers kept from frame to frame.
    auto& xs = outlineXs;
    auto& ys = outlineYs;
    xs.clear();
    ys.clear();
    float y = y0;
    for (int c = first; c <= last; ++c)
    {
        const auto x = (float) (c * step);
        float level = columnPeakDb[(size_t) c];
        if (transform)
            level = transform (xToFrequency (x + (float) step / 2.0f, width, true), level);
        y = window.toY (level, y0, h);
        if (c == first)
        {
            // An extra vertex on the left edge, at the first column's height. If that column is 0,
            // the next vertex falls on the same point.
            xs.push_back (x0);
            ys.push_back (y);
        }
        xs.push_back (x0 + x);
        ys.push_back (y);
    }
    const float nyquistX = x0 + frequencyToX ((float) std::min (nyquistHz(), 48000.0), width);
    xs.push_back (nyquistX);
    ys.push_back (y);

    // Only the line gets rounded corners; the area below keeps the straight segments.
    appendRoundedPolyline (stroke, xs.data(), ys.data(), (int) xs.size(), 2.0f);
    if (fill != nullptr)
    {
        fill->startNewSubPath (xs[0], ys[0]);
        for (size_t i = 1; i < xs.size(); ++i)
            fill->lineTo (xs[i], ys[i]);
        // Down to the plot's bottom edge and back to the left, so the area closes beneath the
        // trace.
        fill->lineTo (nyquistX, y0 + h);
        fill->lineTo (x0, y0 + h);
        fill->closeSubPath();
    }
}

void FFTMeterComponent::appendRoundedPolyline (juce::Path& out, const float* xs, const float* ys, int count, float radius)
{
    // The points of juce::Path::createPathWithRoundedCorners for one open run of lines from
    // (xs[0], ys[0]): each inner corner is cut back by up to radius (at most half of either side)
    // and bridged with a quadratic through the corner.
    if (count < 1)
        return;
    out.startNewSubPath (xs[0], ys[0]);
    if (count < 2)
        return;
    // The pending point is where the next straight piece ends. It is held back until the following
    // corner is known, because that corner may shorten the piece.
    float pendingX = xs[1], pendingY = ys[1];
    for (int i = 2; i < count; ++i)
    {
        const float startX = xs[i - 2], startY = ys[i - 2];
        const float joinX = xs[i - 1], joinY = ys[i - 1];
        const float endX = xs[i], endY = ys[i];
        const double len1 = juce::juce_hypot ((double) (startX - joinX), (double) (startY - joinY));
        // Two equal points, such as the doubled first vertex, have no direction to cut along; the
        // test avoids the division by zero and leaves the corner where it is.
        if (len1 > 0)
        {
            // With a radius of 2, a side of 10 is cut by 2, and a side of 3 by 1.5. The limit of
            // one half keeps the cuts at both ends of a side from overlapping.
            const double part = juce::jmin (0.5, radius / len1);
            pendingX = (float) (joinX - (joinX - startX) * part);
            pendingY = (float) (joinY - (joinY - startY) * part);
        }
        out.lineTo (pendingX, pendingY);
        const double len2 = juce::juce_hypot ((double) (endX - joinX), (double) (endY - joinY));
        if (len2 > 0)
        {
            const double part = juce::jmin (0.5, radius / len2);
            out.quadraticTo (joinX, joinY, (float) (joinX + (endX - joinX) * part), (float) (joinY + (endY - joinY) * part));
        }
        pendingX = endX;
        pendingY = endY;
    }
    // The last point has no corner after it, so the line runs all the way to it.
    out.lineTo (pendingX, pendingY);
}

// strokedOutline is overwritten by each call and is filled at once. The transform moves only the
// outline, so a shifted copy needs no second path.
void FFTMeterComponent::strokeKept (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                                    const juce::AffineTransform& transform)
{
    // As juce::Graphics::strokePath, with the outline kept from frame to frame.
    type.createStrokedPath (strokedOutline, path, transform, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.fillPath (strokedOutline);
}

// Redraws the picture only if the key or the pixel size has changed. The gradient is drawn in plot
// coordinates at device resolution, so the caller has to place it with the inverse scale and the
// plot's origin.
void FFTMeterComponent::updateGradientImage (juce::Image& picture, juce::uint64& storedKey, juce::uint64 newKey, juce::Colour top,
                                             juce::Colour bottom, juce::Rectangle<float> plot, float scale, float topY, float bottomY)
{
    // Rounded up so that a partly covered last pixel still has picture beneath it: 500.4 at scale
    // 1.5 gives 751.
    const int pw = std::max (1, (int) std::ceil (plot.getWidth() * scale));
    const int ph = std::max (1, (int) std::ceil (plot.getHeight() * scale));
    if (storedKey == newKey && picture.isValid() && picture.getWidth() == pw && picture.getHeight() == ph)
        return;

    storedKey = newKey;
    picture = juce::Image (juce::Image::ARGB, pw, ph, true);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setGradientFill (juce::ColourGradient (top, 0.0f, topY - plot.getY(), bottom, 0.0f, bottomY - plot.getY(), false));
    g.fillRect (0.0f, 0.0f, plot.getWidth(), plot.getHeight());
}

// Combines what the picture depends on into one number. Lengths count in sixteenths of a pixel, so
// a smaller shift can keep the stored picture: 40.03 and 40.06 both become 640.
juce::uint64 FFTMeterComponent::gradientKey (juce::Colour top, juce::Colour bottom, float topY, float bottomY, juce::Rectangle<float> plot, float scale)
{
    juce::uint64 h = 0;
    const auto mix = [&h] (juce::uint64 v) { h = (h * 1000003u) ^ v; };
    mix (top.getARGB());
    mix (bottom.getARGB());
    // Goes through the signed type because converting a negative float straight to an unsigned
    // integer is undefined in C++.
    mix ((juce::uint64) (juce::int64) (topY * 16.0f));
    mix ((juce::uint64) (juce::int64) (bottomY * 16.0f));
    mix ((juce::uint64) (juce::int64) (plot.getWidth() * 16.0f));
    mix ((juce::uint64) (juce::int64) (plot.getHeight() * 16.0f));
    mix ((juce::uint64) (juce::int64) (scale * 256.0f));
    return h;
}

void FFTMeterComponent::fillArea (juce::Graphics& g, const juce::Path& area, const juce::Image& picture,
                                  const juce::AffineTransform& placement, juce::Rectangle<float> plot)
{
    // Into the spectrum thread's own picture the fill is written directly; anywhere else, or where the
    // gradient does not sit on whole pixels, through the Graphics.
    if (spectrumTarget != nullptr
        && analyser::fillPathWithPicture (*spectrumTarget, spectrumTargetScale, plot.getSmallestIntegerContainer(), area, picture,
                                          placement))
        return;
    // The picture serves as the fill, and the placement brings its device pixels back to component
    // coordinates.
    g.setFillType (juce::FillType (picture, placement));
    g.fillPath (area);
}

FFTMeterComponent::LevelTransform FFTMeterComponent::traceLevelTransform (bool wetTrace) const
{
    return makeTraceLevelTransform (wetTrace);
}

void FFTMeterComponent::drawSpectrum (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (! fftOn.load (std::memory_order_relaxed))
        return;

    const int mode = traceMode.load (std::memory_order_relaxed);
    const auto tiltOnly = traceLevelTransform (false);
    const auto wetTransform = traceLevelTransform (true);

    juce::Graphics::ScopedSaveState saved (g);
    // Needed because LevelWindow::toY lets vertices lie well above and below the plot.
    g.reduceClipRegion (plot.getSmallestIntegerContainer());

    const auto window = levelWindow();
    const float x0 = plot.getX();
    const float y0 = plot.getY();
    const float h = plot.getHeight();
    const float yZero = y0 + (window.span != 0.0f ? juce::jlimit (0.0f, h, window.top / window.span * h) : 0.0f);
    const float yBottom = y0 + h;
    // The lower limit keeps 1.0f / scale finite in the picture placements below.
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());

    const auto strokeType = [] (float width, juce::PathStrokeType::JointStyle joint, juce::PathStrokeType::EndCapStyle end)
    { return juce::PathStrokeType (width, joint, end); };
    const auto alpha = [] (juce::uint32 design, int a) { return themedColour (juce::Colour (design)).withAlpha ((juce::uint8) a); };

    if (mode == traceMaxHold)
    {
        if (! renderMaxHoldValid)
            return;
        buildSpectrumPath (renderMaxHold.data(), tiltOnly, strokePath, &fillPath, plot);
        g.setGradientFill (juce::ColourGradient (alpha (0xff1aa8c8, 0x42), x0, yZero, alpha (0xff0a3340, 0x1a), x0, yBottom, false));
        g.fillPath (fillPath);
        g.setColour (themedColour (themedColour (juce::Colour (0xff5cebff))).withAlpha ((juce::uint8) 0xf2));
        strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    const bool wetMode = mode == traceAll || mode == traceWet;
    // The wet trace is built before the dry one is painted, which works because the dry trace has
    // paths of its own. Hold mode draws no area and passes null.
    if (wetMode || mode == traceHold)
        buildSpectrumPath (renderWet.data(), wetTransform, strokePath, wetMode ? &fillPath : nullptr, plot);

    if (mode == traceAll || mode == traceDry)
    {
        buildSpectrumPath (renderDry.data(), tiltOnly, dryStrokePath, &dryFillPath, plot);
        const auto top = alpha (0xff4565e8, 0x75);
        const auto bottom = alpha (0xff4565e8, 0x0d);
        updateGradientImage (dryFillImage, dryFillKey, gradientKey (top, bottom, yZero, yBottom, plot, scale), top, bottom, plot, scale, yZero, yBottom);
        // At scale 2, picture pixel 300 lands 150 units to the right of x0.
        fillArea (g, dryFillPath, dryFillImage, juce::AffineTransform::scale (1.0f / scale).translated (x0, y0), plot);
    }

    if (mode == traceHold)
    {
        g.setColour (alpha (0xff5cebff, frozenValid.load() ? 0xf2 : 0xb2));
        strokeKept (g, strokePath, strokeType (0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (wetMode)
    {
        const auto top = alpha (0xffbe2a78, 0x29);
        const auto bottom = alpha (0xffbe2a78, 0x00);
        updateGradientImage (wetFillImage, wetFillKey, gradientKey (top, bottom, yZero, yBottom, plot, scale), top, bottom, plot, scale, yZero, yBottom);
        fillArea (g, fillPath, wetFillImage, juce::AffineTransform::scale (1.0f / scale).translated (x0, y0), plot);

        // The soft edge costs two more strokes and is drawn at the finest tier only, under the
        // main line.
        if (paintTier.load (std::memory_order_relaxed) == 0)
        {
            g.setColour (alpha (0xffbe2a78, 0x1f));
            for (const float dy : { -0.7f, 0.7f })
                strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                            juce::AffineTransform::translation (0.0f, dy));
        }
        g.setColour (alpha (0xffec3a6a, 0xf0));
        strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void FFTMeterComponent::drawAccumLayer (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const int mode = traceMode.load (std::memory_order_relaxed);
    // The comparison with traceWet relies on the order of the trace modes: those after it get no
    // accumulated line.
    if (! fftOn.load (std::memory_order_relaxed) || mode > traceWet || ! renderHoverHold || ! renderMaxHoldValid)
        return;

    // Overwrites strokePath, which drawSpectrum also uses, so it must not come between a build and
    // its stroke there.
    buildSpectrumPath (renderMaxHold.data(), traceLevelTransform (false), strokePath, nullptr, plot);
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    g.setColour (themedColour (juce::Colour (0xff88ccff)).withAlpha ((juce::uint8) 0x73));
    strokeKept (g, strokePath, juce::PathStrokeType (0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
