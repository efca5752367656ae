/*
 * Keeps the visible frequency span and level window in atomics and converts between them and
 * pixels. The zoom slider, the range button and a restored view state write these values; the
 * mapping functions read them afresh at each call. Drawing and hit tests share the same mapping,
 * so a node is hit where the mapping puts it. syncZoomSlider carries the view to the slider and
 * zoomSliderChanged carries the slider to the view, with zoomSyncGuard keeping one from setting
 * off the other.
 */
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/analyser/FFTMeterRanges.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>
#include <cmath>

// The analyser's view range, the mapping between frequency, level and pixels, and the hit tests for
// EQ nodes and route marks.

namespace
{
// Same order as rangeTopDb and rangeFloorDb; rangeIndex selects from all three, so a new range
// also needs the limits of 3 and 4 below changed.
const char* const rangeTexts[] = { "-120", "-72", "-36", "N FLOOR" };
} // namespace

// Logarithmic axis: in a view from 20 Hz to 20 kHz, 200 Hz lies a third of the way across.
// Frequencies outside the view land on the nearer edge, so callers that must tell them apart have
// to test first. An empty width or span gives 0.
float FFTMeterComponent::frequencyToX (float lowHz, float highHz, float f, float width)
{
    const float lo = std::max (lowHz, 1.0f);
    const float hi = std::min (highHz, 48000.0f);
    if (! (width > 0.0f) || ! (lo < hi))
        return 0.0f;
    const float clamped = juce::jlimit (lo, hi, f);
    return (std::log (clamped) - std::log (lo)) / std::max (std::log (hi) - std::log (lo), 1.0e-6f) * width;
}

float FFTMeterComponent::frequencyToX (float f, float width) const
{
    return frequencyToX (fMin.load (std::memory_order_relaxed), fMax.load (std::memory_order_relaxed), f, width);
}

// The inverse of frequencyToX. Without clampToPlot x may run up to one plot width past either
// edge; a width of 0 gives the lower end.
float FFTMeterComponent::xToFrequency (float x, float width, bool clampToPlot) const
{
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f);
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f);
    float t = width > 0.0f ? x / width : 0.0f;
    t = clampToPlot ? juce::jlimit (0.0f, 1.0f, t) : juce::jlimit (-1.0f, 2.0f, t);
    return std::exp (std::log (lo) + t * std::max (std::log (hi) - std::log (lo), 1.0e-6f));
}

FFTMeterComponent::LevelWindow FFTMeterComponent::levelWindow() const
{
    // The index is limited because it selects from arrays of four. For range 1, an offset of -6
    // and a dbSpan of 0.5 give a top of 6 dB and a span of 42, so the floor is at -36 dB.
    const int r = juce::jlimit (0, 3, rangeIndex.load (std::memory_order_relaxed));
    LevelWindow w;
    w.top = rangeTopDb[r] + dbOffset.load (std::memory_order_relaxed);
    w.span = (rangeTopDb[r] - rangeFloorDb[r]) * dbSpan.load (std::memory_order_relaxed);
    return w;
}

float FFTMeterComponent::LevelWindow::toY (float level, float y0, float h) const
{
    // With a top of 12, a span of 84 and h = 420, a level of -30 dB lies 210 below y0. The limits
    // keep extreme levels at usable coordinates while still letting a trace leave the plot.
    const float rel = span != 0.0f ? (top - level) / span * h : 0.0f;
    return y0 + juce::jlimit (-2.0f * h, 3.0f * h, rel);
}

// These offsets must match the left and top margins in plotBounds.
juce::Point<float> FFTMeterComponent::plotOrigin (juce::Point<float> p) { return p + juce::Point<float> (28.0f, 26.0f); }

juce::Rectangle<float> FFTMeterComponent::plotBounds() const
{
    // The size as last laid out: the render threads draw with it while the message thread may resize.
    const auto size = layoutSize.load();
    // Width in the upper and height in the lower 32 bits of one atomic value, so both come from
    // the same layout. A component of 800 by 400 gives a plot of 744 by 352.
    const int w = (int) (juce::uint32) (size >> 32), h = (int) (juce::uint32) (size & 0xffffffffu);
    return { 28.0f, 26.0f, (float) juce::jmax (0, w - 56), (float) juce::jmax (0, h - 48) };
}

void FFTMeterComponent::restoreViewState()
{
    ViewState v;
    ViewState saved;
    // A saved state is taken as a whole or not at all: if loading or limitFftView fails, v keeps
    // its defaults.
    if (loadViewState && loadViewState (saved) && limitFftView (saved))
        v = saved;

    fMin.store (v.fMin);
    fMax.store (v.fMax);
    dbOffset.store (v.dbOffset);
    // The span is a divisor in LevelWindow::toY, so it is kept above zero.
    dbSpan.store (std::max (v.dbSpan, 0.05f));
    rangeIndex.store (v.rangeIndex);

    syncZoomSlider();
    // The index is used directly and must be 0 to 3 by this point.
    const juce::String text (rangeTexts[v.rangeIndex]);
    if (floorButton.getButtonText() != text)
        floorButton.setButtonText (text);
    // The slider runs opposite to dbOffset, hence the sign.
    offsetMirrorSlider.setValue (-(double) v.dbOffset, juce::dontSendNotification);

    postTraceCommands (commandClearMaxHold);
    repaint();
}

void FFTMeterComponent::syncZoomSlider()
{
    // Slider positions are ln f / ln 48000: 1 Hz is 0, 1 kHz about 0.64 and 48 kHz is 1.
    const double logTop = std::log (48000.0);
    const double lo = juce::jlimit (0.0, 1.0, std::log (std::max ((double) fMin.load(), 1.0)) / logTop);
    const double hi = juce::jlimit (0.0, 1.0, std::log (std::max ((double) fMax.load(), 1.0)) / logTop);
    zoomSyncGuard = true;
    zoomSlider.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    // Set after the outer thumbs, because the slider keeps its middle value between them.
    zoomSlider.setValue ((lo + hi) / 2.0, juce::dontSendNotification);
    // Read back from the slider, which may have adjusted the values; the next change is measured
    // against what it really holds.
    previousZoomLo = zoomSlider.getMinValue();
    previousZoomHi = zoomSlider.getMaxValue();
    previousZoomMid = zoomSlider.getValue();
    zoomSyncGuard = false;
}

// Finds out which thumb moved by comparing with the previous positions, corrects the others, then
// stores the new positions and the view. The corrected positions must be stored, or the next call
// would take the correction for a drag.
void FFTMeterComponent::zoomSliderChanged()
{
    if (zoomSyncGuard)
        return;

    double lo = zoomSlider.getMinValue();
    double hi = zoomSlider.getMaxValue();
    const double mid = zoomSlider.getValue();
    const double dLo = std::abs (lo - previousZoomLo);
    const double dHi = std::abs (hi - previousZoomHi);
    const double dMid = mid - previousZoomMid;

    const auto writeEnds = [this] (double newLo, double newHi)
    {
        zoomSyncGuard = true;
        zoomSlider.setMinAndMaxValues (newLo, newHi, juce::dontSendNotification);
        zoomSyncGuard = false;
    };

    // Keep the thumbs at least 0.1 apart: the thumb that moved is pushed back.
    if (hi - lo < 0.1)
    {
        // The smaller movement marks the thumb that stayed. If the lower one is dragged from 0.30
        // to 0.38 with the upper at 0.42, it goes back to 0.32.
        if (dHi < dLo)
            lo = hi - 0.1;
        else
            hi = lo + 0.1;
        lo = juce::jlimit (0.0, 1.0, lo);
        hi = juce::jlimit (0.0, 1.0, hi);
        writeEnds (lo, hi);
    }
    // The middle thumb alone pans the view with its span kept, the narrowest span included.
    if (std::abs (dMid) > 0.00001 && dLo < 0.00001 && dHi < 0.00001)
    {
        const double span = hi - lo;
        // The limit stops the pan at the ends without shrinking the span: a span of 0.3 centred on
        // 0.9 becomes 0.7 to 1.
        lo = juce::jlimit (0.0, 1.0 - span, mid - span / 2.0);
        hi = lo + span;
        writeEnds (lo, hi);
    }

    zoomSyncGuard = true;
    zoomSlider.setValue ((lo + hi) / 2.0, juce::dontSendNotification);
    zoomSyncGuard = false;
    previousZoomLo = lo;
    previousZoomHi = hi;
    previousZoomMid = (lo + hi) / 2.0;

    // ln 48000, the same scale as in syncZoomSlider; the two must match or the view would shift on
    // each round trip.
    constexpr double logTop = 10.778956;
    // The end positions map to exactly 1 Hz and 48 kHz instead of depending on the rounding of
    // exp.
    fMin.store (lo <= 0.0 ? 1.0f : (float) std::max (1.0, std::exp (lo * logTop)));
    fMax.store (hi >= 1.0 ? 48000.0f : (float) std::min (48000.0, std::exp (hi * logTop)));
    repaint();
}

void FFTMeterComponent::showRangeCycle()
{
    // Wraps from 3 to 0. The offset is reset for the new range, while dbSpan keeps its zoom.
    const int r = (rangeIndex.load() + 1) % 4;
    rangeIndex.store (r);
    floorButton.setButtonText (rangeTexts[r]);
    dbOffset.store (0.0f);
    offsetMirrorSlider.setValue (0.0, juce::dontSendNotification);
    repaint();
}

float FFTMeterComponent::nodeDisplayGain (int band) const
{
    const auto raw = [this, band] (const char* prefix)
    {
        const auto* v = processor.cachedRawValue (juce::String (prefix + juce::String (band)).toStdString());
        return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
    };
    // An eq_pamt of 100 gives 18, the edge of the scale hitTestEqNode uses.
    if (isPartialModel (apvts).partial)
        return raw ("eq_pamt") * 0.18f;
    // Type 7 sits on the zero line whatever its eq_gain.
    return juce::roundToInt (raw ("eq_type")) == 7 ? 0.0f : raw ("eq_gain");
}

FFTMeterComponent::NodeHit FFTMeterComponent::hitTestEqNode (juce::Point<float> p, float radius) const
{
    const auto plot = plotBounds();
    // A margin of 0.1 % keeps a node exactly on the view's edge from being lost to rounding.
    const float lo = std::max (fMin.load(), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load(), 48000.0f) * 1.001f;
    // The radius is the first distance to beat, so the nearest node inside it wins, a tie goes to
    // the lower band, and -1 means no hit.
    NodeHit best { -1, radius };
    for (int band = 0; band < 5; ++band)
    {
        const auto* freq = processor.cachedRawValue (("eq_freq" + std::to_string (band)));
        const float f = freq != nullptr ? freq->load (std::memory_order_relaxed) : 0.0f;
        if (! (f >= lo && f <= hi))
            continue;
        const float x = plot.getX() + frequencyToX (f, plot.getWidth());
        const float h = plot.getHeight();
        // The plot's height spans -18 to 18 dB: a gain of 9 with h = 400 lies 100 below the top.
        const float y = plot.getY() + juce::jlimit (0.0f, h, h / 2.0f - nodeDisplayGain (band) / 18.0f * h / 2.0f);
        const float distance = p.getDistanceFrom ({ x, y });
        if (distance < best.distance)
            best = { band, distance };
    }
    return best;
}

int FFTMeterComponent::hitTestRouteMark (juce::Point<float> p) const
{
    const float plotBottom = plotBounds().getBottom();
    // Marks are hit only in strips 14 pixels high inside the plot's upper and lower edges, kind 0
    // above and kind 1 below.
    const bool top = p.y >= 26.0f && p.y <= 40.0f;
    const bool bottom = p.y >= plotBottom - 14.0f && p.y <= plotBottom;
    if (! top && ! bottom)
        return -1;

    // Held for the whole scan; the returned index refers to the list as it stood under the lock.
    const juce::SpinLock::ScopedLockType sl (routeMarkLock);
    int best = -1;
    float bestDistance = 6.0f;
    for (int i = 0; i < (int) routeMarks.size(); ++i)
    {
        const auto& m = routeMarks[(size_t) i];
        if (! ((m.kind == 0 && top) || (m.kind == 1 && bottom)))
            continue;
        const float d = std::abs (p.x - m.x);
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void FFTMeterComponent::setParameterPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    // Takes the value in the parameter's own units and normalises it for the host; an unknown id
    // does nothing.
    if (auto* param = state.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

FFTMeterComponent::PartialModel FFTMeterComponent::isPartialModel (juce::AudioProcessorValueTreeState& state)
{
    const auto* v = state.getRawParameterValue ("eq_model");
    const float model = v != nullptr ? v->load() : 0.0f;
    // Models from 5 up count as partial; a missing parameter reads as 0 and does not.
    return { (int) model > 4, model };
}

void FFTMeterComponent::callWideDragListen (bool flag)
{
    if (onWideDragListen)
        onWideDragListen (true, flag);
}
