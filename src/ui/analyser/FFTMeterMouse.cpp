// The analyser's pointer handling: EQ band nodes, route-strip markers, the side and frequency
// gauges, the view drag and box zoom, hold resets, node and view resets, and the node wheel.

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// The frequency view works in natural logs of Hz. The full span, logMaxHz - logMinHz, is
// largestLogSpan, and the tightest zoom is a tenth of it. A log span of 0.927 means fMax is about
// 2.53 times fMin. Change these values together, as the pan and zoom clamps rely on them agreeing.
constexpr float logMinHz = 1.5040774f;  // ln 4.5
constexpr float logMaxHz = 10.778956f;  // ln 48000
constexpr float smallestLogSpan = 0.92748797f;
constexpr float largestLogSpan = 9.274879f;
// Indexed by rangeIndex, together with rangeBottom and rangeButtonTexts, so the three tables must
// keep the same length and order. Index 3 is the one range whose top is not 12 dB.
constexpr float rangeTop[] = { 12.0f, 12.0f, 12.0f, -60.0f };
constexpr float rangeBottom[] = { -120.0f, -72.0f, -36.0f, -150.0f };
const char* const rangeButtonTexts[] = { "-120", "-72", "-36", "N FLOOR" };

// The plot loses 28 px on the left and on the right. Each subtraction stops at zero, so a
// component 40 px wide gives 40 - 28 = 12, then 0, never a negative width. A width of 800 gives
// 744.
float plotWidthFor (int w) { return (float) std::max (0, std::max (0, w - 28) - 28); }
float plotHeightFor (int h) { return (float) std::max (0, std::max (0, h - 26) - 22); }
} // namespace

//==================================================================================================
// Geometry and helpers

FFTMeterComponent::PointerZone FFTMeterComponent::pointerZone (juce::Point<float> p) const
{
    // Everything outside the two gauges falls through to plot, including the corners and the strip
    // above y = 26. A result of plot therefore does not prove that the point lies inside
    // plotBounds(), and callers that need that test it themselves.
    const float w = plotWidthFor (getWidth());
    const float h = plotHeightFor (getHeight());
    const float right = 28.0f + w;
    const float bottom = 26.0f + h;
    if (p.y >= 26.0f && p.y <= bottom && ((p.x > 0.0f && p.x < 28.0f) || (p.x > right && p.x < right + 28.0f)))
        return PointerZone::sideGauges;
    if (p.x >= 28.0f && p.x <= right && p.y > bottom && p.y < bottom + 22.0f)
        return PointerZone::frequencyGauge;
    return PointerZone::plot;
}

float FFTMeterComponent::levelAtY (float y) const
{
    // Maps y linearly onto the visible dB window: the top edge is rangeTop plus dbOffset, and the
    // window is the range's height times dbSpan. With range 0, offset 0 and span 1, the top reads
    // 12 dB, the middle 12 - 132 * 0.5 = -54 dB and the bottom -120 dB. Points outside the plot
    // are extrapolated, not clamped.
    const int r = juce::jlimit (0, 3, rangeIndex.load (std::memory_order_relaxed));
    const float h = plotHeightFor (getHeight());
    const float fraction = h > 0.0f ? (y - 26.0f) / h : 0.0f;
    return (rangeTop[r] + dbOffset.load (std::memory_order_relaxed))
           - (rangeTop[r] - rangeBottom[r]) * dbSpan.load (std::memory_order_relaxed) * fraction;
}

float FFTMeterComponent::rawParameter (const juce::String& id) const
{
    // An id without a parameter reads as 0. In eqUsable() a missing eq_power therefore counts as
    // off.
    const auto* v = apvts.getRawParameterValue (id);
    return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
}

bool FFTMeterComponent::eqUsable() const { return rawParameter ("eq_bypass") <= 0.5f && rawParameter ("eq_power") >= 0.5f; }

juce::String FFTMeterComponent::routeMarkParameterAt (juce::Point<float> p, bool& found) const
{
    found = false;
    // The hit test runs before the lock is taken, so drawRouteStrip may swap the list in between.
    // That is why the index is checked again against the current size under the lock, and why the
    // id is copied out while the lock is still held.
    const int index = hitTestRouteMark (p);
    if (index < 0)
        return {};
    const juce::SpinLock::ScopedLockType sl (routeMarkLock);
    if (index >= (int) routeMarks.size())
        return {};
    found = true;
    return routeMarks[(size_t) index].parameterId;
}

float FFTMeterComponent::roundHalfAwayFromZero (float value, float step)
{
    // Works on the magnitude and puts the sign back afterwards, so gains round alike on both sides
    // of zero. For -1.25 with step 0.5: 2.5 + 0.5 = 3 steps, giving -1.5. The step must be above
    // zero.
    const double steps = std::floor (std::abs ((double) value) / step + 0.5);
    return (float) std::copysign (steps * step, (double) value);
}

void FFTMeterComponent::setViewOffset (float offset)
{
    // Offset changes go through here so that the slider, which holds the negated offset, stays in
    // step. dontSendNotification keeps the slider from calling its listeners and feeding the
    // change back.
    dbOffset.store (offset, std::memory_order_relaxed);
    offsetMirrorSlider.setValue (-(double) offset, juce::dontSendNotification);
}

void FFTMeterComponent::panFrequencyView (float startMin, float startMax, float dx)
{
    const float w = plotWidthFor (getWidth());
    // Shifts the range held at mouse-down, not the current one, so repeated drag events do not add
    // up. Dragging right lowers the view: from 20..20000 Hz, a drag over a tenth of the width
    // divides both ends by about 2, giving roughly 10..10000 Hz. At either limit the window stops
    // and keeps its span instead of shrinking.
    const float startLo = std::log (std::max (startMin, 1.0f));
    const float span = std::log (std::max (startMax, 1.0f)) - startLo;
    float lo = startLo - (w > 0.0f ? dx / w * span : 0.0f);
    lo = std::max (lo, logMinHz);
    float hi = lo + span;
    if (hi > logMaxHz)
    {
        hi = logMaxHz;
        lo = hi - span;
    }
    // The window already lies within the log limits; this second clamp catches the rounding of
    // exp.
    fMin.store (std::max (4.5f, std::exp (lo)), std::memory_order_relaxed);
    fMax.store (std::min (48000.0f, std::exp (hi)), std::memory_order_relaxed);
    syncZoomSlider();
}

//==================================================================================================
// Handlers

void FFTMeterComponent::mouseMove (const juce::MouseEvent& e)
{
    // The tests follow the same priority as mouseDown, gauges, then markers, then nodes, so the
    // cursor announces what a press would grab. The node radius is a little smaller here, 16 px
    // against 18 px for a press.
    const auto p = e.position;
    const auto zone = pointerZone (p);
    if (zone == PointerZone::sideGauges)
    {
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        return;
    }
    if (zone == PointerZone::frequencyGauge || hitTestRouteMark (p) >= 0)
    {
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        return;
    }

    const bool overNode = eqUsable() && hitTestEqNode (p, 16.0f).band >= 0;
    setMouseCursor (overNode ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::UpDownLeftRightResizeCursor);

    if (! fftOn.load (std::memory_order_relaxed))
        return;
    const auto plot = plotBounds();
    if (plot.contains (p))
    {
        // xToFrequency expects x measured from the plot's left edge, hence the 28 px taken off,
        // while levelAtY takes the component's own y.
        hoverReadout.frequency.store (xToFrequency (p.x - 28.0f, plot.getWidth(), true), std::memory_order_relaxed);
        hoverReadout.level.store (levelAtY (p.y), std::memory_order_relaxed);
        hoverReadout.position.store (p, std::memory_order_relaxed);
        hoverReadout.active.store (true, std::memory_order_relaxed);
    }
    else
    {
        hoverReadout.active.store (false, std::memory_order_relaxed);
    }
    repaint();
}

void FFTMeterComponent::mouseDown (const juce::MouseEvent& e)
{
    // Picks one action for a press, in fixed priority, and records the starting values that
    // mouseDrag works from. Each branch returns, so at most one drag state is set up; mouseUp
    // takes down whichever one it was. A marker without a parameter id is treated as no marker at
    // all.
    const auto p = e.position;
    const auto plot = plotBounds();
    const auto zone = pointerZone (p);
    bool onMarker = false;
    const auto markerId = routeMarkParameterAt (p, onMarker);
    const bool markerWithId = onMarker && markerId.isNotEmpty();

    // 1. Right button in the plot: box zoom.
    if (e.mods.isRightButtonDown() && plot.contains (p) && ! markerWithId)
    {
        boxZoom.start = p;
        boxZoom.x = boxZoom.y = boxZoom.w = boxZoom.h = 0.0f;
        boxZoom.moved.store (false);
        boxZoom.active.store (true);
        return;
    }

    // 2. and 3. The gauges.
    if (zone == PointerZone::sideGauges)
    {
        sideGaugeDrag.active = true;
        sideGaugeDrag.start = p;
        // Keeps the offset at the press, so each drag event computes the result afresh from the
        // total distance.
        sideGaugeDrag.dbOffset = dbOffset.load();
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        return;
    }
    if (zone == PointerZone::frequencyGauge)
    {
        frequencyGaugeDrag.active = true;
        frequencyGaugeDrag.start = p;
        frequencyGaugeDrag.fMin = fMin.load();
        frequencyGaugeDrag.fMax = fMax.load();
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        return;
    }

    // 4. A route marker.
    if (markerWithId)
    {
        hoverReadout.active.store (false, std::memory_order_relaxed);
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        auto* param = apvts.getParameter (markerId);
        if (param == nullptr)
            return;

        // The kind records which listener was told about the drag, so mouseUp can send the
        // matching end call without looking at the id again. Kind 0 means no listener is told.
        int kind = 0;
        if (markerId == "de_freq" || markerId == "de2_freq")
            kind = 1;
        else if (markerId == "locut_freq" || markerId == "hicut_freq")
            kind = 2;
        else if (markerId == "sat_locut" || markerId == "sat_hicut" || markerId == "sat_post_lo" || markerId == "sat_post_hi")
            kind = 3;
        else if (markerId == "comp_lc" || markerId == "comp_hc" || markerId == "comp_key" || markerId == "comp_key_hc")
            kind = 5;

        // From here the host sees one continuous edit. The gesture has to be closed by mouseUp,
        // which finds the parameter through dragMarker.parameter.
        param->beginChangeGesture();
        dragMarker.parameter.store (param);
        dragMarker.grabX.store (p.x);
        dragMarker.grabValue.store (param->getValue());
        dragMarker.kind.store (kind);

        switch (kind)
        {
            case 1:
                if (onDeDragListen)
                    onDeDragListen (true, markerId == "de_freq" ? 0 : 1);
                break;
            case 2:
                // The cut filters use the negative values -2 and -3, so they cannot be mistaken
                // for a band index, which is 0 or higher.
                if (onEqDragListen)
                    onEqDragListen (markerId == "locut_freq" ? -2 : -3);
                break;
            case 3:
                if (onSatDragListen)
                    onSatDragListen (true);
                break;
            case 5:
                if (onCompDragListen)
                    onCompDragListen (true, markerId == "comp_lc" || markerId == "comp_hc" ? 1 : 2);
                break;
            default:
                break;
        }
        return;
    }

    // 5. An EQ node.
    if (eqUsable())
    {
        if (const int band = hitTestEqNode (p, 18.0f).band; band >= 0)
        {
            hoverReadout.active.store (false, std::memory_order_relaxed);
            // With Alt or Command the press switches the band on or off and returns before
            // dragBand is set, so moving the pointer afterwards does not drag the node.
            if (e.mods.isAltDown() || e.mods.isCommandDown())
            {
                const juce::String id ("eq_en" + juce::String (band));
                setParameterPlain (apvts, id, rawParameter (id) > 0.5f ? 0.0f : 1.0f);
                repaint();
                return;
            }
            // The grab gain and y are needed for type 7 bands, which move relative to the press.
            // Shift is sampled once here: held at the press, it locks the frequency for the whole
            // drag.
            dragBandGainAtGrab = rawParameter ("eq_gain" + juce::String (band));
            dragBandGrabY = p.y;
            dragBandShiftAtGrab = e.mods.isShiftDown();
            dragBand.store (band);
            {
                const juce::String n (band);
                // Opens gestures just for the parameters this drag will write. With Shift held the
                // frequency id is empty and is skipped, leaving one gesture instead of two.
                // mouseUp closes whatever was stored in nodeDragParameters.
                const juce::String ids[] = { dragBandShiftAtGrab ? juce::String() : "eq_freq" + n,
                                             (isPartialModel (apvts).partial ? "eq_pamt" : "eq_gain") + n };
                size_t k = 0;
                for (const auto& id : ids)
                    if (auto* param = id.isEmpty() ? nullptr : apvts.getParameter (id))
                    {
                        param->beginChangeGesture();
                        nodeDragParameters[k++] = param;
                    }
            }
            if (onEqDragListen)
                onEqDragListen (band);
            return;
        }
    }

    // 6. The view.
    hoverReadout.active.store (false, std::memory_order_relaxed);
    const float w = plot.getWidth();
    const float h = plot.getHeight();
    viewDrag.active = true;
    viewDrag.pan = e.mods.isShiftDown();
    viewDrag.start = p;
    viewDrag.dbOffset = dbOffset.load();
    viewDrag.dbSpan = dbSpan.load();
    viewDrag.fMin = fMin.load();
    viewDrag.fMax = fMax.load();
    // A press can land here from outside the plot, so the fractions are clamped to 0..1, with the
    // middle used when the plot has no size. The level and log frequency at that point become the
    // anchor that the zoom in mouseDrag holds in place.
    viewDrag.fractionY = h > 0.0f ? juce::jlimit (0.0f, 1.0f, (p.y - 26.0f) / h) : 0.5f;
    viewDrag.level = levelAtY (26.0f + viewDrag.fractionY * h);
    viewDrag.fractionX = w > 0.0f ? juce::jlimit (0.0f, 1.0f, (p.x - 28.0f) / w) : 0.5f;
    const float logLo = std::log (std::max (viewDrag.fMin, 1.0f));
    const float logHi = std::log (std::max (viewDrag.fMax, 1.0f));
    viewDrag.logFrequency = logLo + (logHi - logLo) * viewDrag.fractionX;
}

void FFTMeterComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Tests the drag states in the order mouseDown gives them and returns after the first active
    // one.
    const auto p = e.position;
    const auto plot = plotBounds();
    const float w = plot.getWidth();
    const float h = plot.getHeight();

    if (boxZoom.active.load())
    {
        // Movement beyond 5 px turns the click into a box and stays latched, so returning to the
        // start does not make it a click again. mouseUp uses this flag to choose between zooming
        // and restarting the holds.
        if (p.getDistanceFrom (boxZoom.start) > 5.0f)
            boxZoom.moved.store (true);
        if (boxZoom.moved.load())
        {
            const auto box = juce::Rectangle<float>::leftTopRightBottom (std::min (p.x, boxZoom.start.x), std::min (p.y, boxZoom.start.y),
                                                                         std::max (p.x, boxZoom.start.x), std::max (p.y, boxZoom.start.y))
                                 .getIntersection (plot);
            boxZoom.x = box.getX();
            boxZoom.y = box.getY();
            boxZoom.w = box.getWidth();
            boxZoom.h = box.getHeight();
        }
        repaint();
        return;
    }

    if (auto* param = dragMarker.parameter.load())
    {
        float x = p.x;
        const float grabX = dragMarker.grabX.load();
        if (e.mods.isShiftDown())
            x = grabX + (x - grabX) * 0.166f;
        const float xp = x - 28.0f;
        const auto& range = param->getNormalisableRange();
        float value;
        // Within half a pixel of a plot edge the value jumps to the parameter's own limit, so the
        // full range can be reached even when the view is zoomed in.
        if (xp <= 0.5f)
            value = range.start;
        else if (xp >= w - 0.5f)
            value = range.end;
        else
            value = xToFrequency (xp, w, false);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        // Reads the value back from the parameter, so the marker shows what the parameter holds
        // rather than what the pointer asked for.
        const float now = param->convertFrom0to1 (param->getValue());
        dragMarker.value.store (now);
        dragMarker.x.store (frequencyToX (now, w) + 28.0f);
        repaint();
        return;
    }

    if (sideGaugeDrag.active)
    {
        // Each pixel is 0.3 dB: 50 px downwards adds 15 dB to the top of the scale, so the picture
        // follows the pointer down.
        setViewOffset (juce::jlimit (-140.0f, 40.0f, sideGaugeDrag.dbOffset + (p.y - sideGaugeDrag.start.y) * 0.3f));
        repaint();
        return;
    }

    if (frequencyGaugeDrag.active)
    {
        panFrequencyView (frequencyGaugeDrag.fMin, frequencyGaugeDrag.fMax, p.x - frequencyGaugeDrag.start.x);
        repaint();
        return;
    }

    if (const int band = dragBand.load(); band >= 0)
    {
        if (w <= 0.0f || h <= 0.0f)
            return;
        // The node scale is fixed at 36 dB over the plot's height, with 0 dB in the middle,
        // whatever the dB view shows. With h = 360, u is 10 px per dB, and a pointer 60 px above
        // the middle gives +6 dB.
        const float u = h / 36.0f;
        const float v = -(p.y - (26.0f + h / 2.0f)) / u;
        const juce::String n (band);
        if (! dragBandShiftAtGrab)
            setParameterPlain (apvts, "eq_freq" + n, juce::jlimit (20.0f, 48000.0f, xToFrequency (p.x - 28.0f, w, true)));

        const bool fine = e.mods.isShiftDown() || e.mods.isCommandDown();
        if (isPartialModel (apvts).partial)
        {
            // The same scale stretched to percent: 18 dB stands for 100, so +6 dB gives 33.3,
            // stored as 33, or as 33.3 with Shift or Command held.
            const float amount = juce::jlimit (-100.0f, 100.0f, v / 18.0f * 100.0f);
            setParameterPlain (apvts, "eq_pamt" + n, roundHalfAwayFromZero (amount, fine ? 0.1f : 1.0f));
        }
        else
        {
            const bool tilt = juce::roundToInt (rawParameter ("eq_type" + n)) == 7;
            // Type 7 adds the pointer's travel to the gain it had at the press: from 2 dB, 30 px
            // up at 10 px per dB gives 5 dB. Other types take the gain straight from the pointer's
            // height.
            const float g = tilt ? dragBandGainAtGrab - (p.y - dragBandGrabY) / u : v;
            setParameterPlain (apvts, "eq_gain" + n, roundHalfAwayFromZero (juce::jlimit (-18.0f, 18.0f, g), fine ? 0.01f : 0.5f));
        }
        repaint();
        return;
    }

    if (! viewDrag.active)
        return;

    if (viewDrag.pan)
    {
        setViewOffset (juce::jlimit (-140.0f, 40.0f, viewDrag.dbOffset + (p.y - viewDrag.start.y) * 0.3f));
        panFrequencyView (viewDrag.fMin, viewDrag.fMax, p.x - viewDrag.start.x);
        repaint();
        return;
    }

    // Zoom around the point under the pointer at mouse-down.
    const int r = juce::jlimit (0, 3, rangeIndex.load());
    const float span = juce::jlimit (0.1f, 2.0f, viewDrag.dbSpan * std::exp ((p.y - viewDrag.start.y) * 0.005f));
    dbSpan.store (span);
    // Solves levelAtY for the offset that keeps the pressed level at its height. With range 0,
    // level -54 dB at fraction 0.5 and a drag of 100 px up, the span falls from 1 to 0.607 and the
    // offset becomes -54 - 12 + 132 * 0.607 * 0.5, about -26 dB. Once the offset hits its limit,
    // the anchor slips.
    setViewOffset (juce::jlimit (-140.0f, 40.0f, viewDrag.level - rangeTop[r] + (rangeTop[r] - rangeBottom[r]) * span * viewDrag.fractionY));

    const float startSpan = std::log (std::max (viewDrag.fMax, 1.0f)) - std::log (std::max (viewDrag.fMin, 1.0f));
    // Moving right narrows the span: 200 px multiplies it by e^-1, about 0.37. The low end is then
    // placed so that the pressed frequency keeps its fraction of the width, unless a limit pushes
    // the window along.
    const float s = juce::jlimit (smallestLogSpan, largestLogSpan, startSpan * std::exp (-(p.x - viewDrag.start.x) * 0.005f));
    float lo = std::max (logMinHz, viewDrag.logFrequency - viewDrag.fractionX * s);
    float hi = lo + s;
    if (hi > logMaxHz)
    {
        hi = logMaxHz;
        lo = hi - s;
    }
    fMin.store (std::max (4.5f, std::exp (lo)));
    fMax.store (std::min (48000.0f, std::exp (hi)));
    syncZoomSlider();
    repaint();
}

void FFTMeterComponent::mouseUp (const juce::MouseEvent&)
{
    // There is no early return after the box zoom: the cleanup below runs on each release, and its
    // steps do nothing when their drag was not active.
    if (boxZoom.active.load())
    {
        const auto plot = plotBounds();
        const float w = plot.getWidth();
        if (boxZoom.moved.load())
        {
            const float bx = boxZoom.x.load(), by = boxZoom.y.load(), bw = boxZoom.w.load(), bh = boxZoom.h.load();
            // Width and height are judged separately, so a wide, flat box zooms frequency alone
            // and a tall, narrow one zooms level alone.
            if (bw >= 8.0f)
            {
                const float f1 = xToFrequency (bx - 28.0f, w, true);
                const float f2 = xToFrequency (bx + bw - 28.0f, w, true);
                float lo = std::log (std::max (4.5f, std::min (f1, f2)));
                float hi = std::log (std::max (4.5f, std::max (f1, f2)));
                // A box narrower than the smallest span is widened evenly about its middle. For
                // 1000..1100 Hz the middle is about 1049 Hz, and the result is about 660..1668 Hz.
                // The two limit checks then slide the window instead of cutting it.
                if (hi - lo < smallestLogSpan)
                {
                    const float mid = (lo + hi) / 2.0f;
                    lo = mid - 0.46374398f;
                    hi = mid + 0.46374398f;
                }
                if (lo < logMinHz)
                {
                    hi += logMinHz - lo;
                    lo = logMinHz;
                }
                if (hi > logMaxHz)
                {
                    lo -= hi - logMaxHz;
                    hi = logMaxHz;
                }
                fMin.store (juce::jlimit (4.5f, 48000.0f, std::exp (lo)));
                fMax.store (juce::jlimit (4.5f, 48000.0f, std::exp (hi)));
                syncZoomSlider();
            }
            if (bh >= 8.0f)
            {
                const int r = juce::jlimit (0, 3, rangeIndex.load());
                // Both levels must be read before dbSpan and the offset are stored, because
                // levelAtY uses them. On range 0, a box from -20 to -53 dB gives a span of 33 /
                // 132 = 0.25 and an offset of -32, which puts -20 dB at the top edge.
                const float d1 = levelAtY (by);
                const float d2 = levelAtY (by + bh);
                dbSpan.store (juce::jlimit (0.1f, 2.0f, std::max (6.0f, d1 - d2) / (rangeTop[r] - rangeBottom[r])));
                setViewOffset (juce::jlimit (-140.0f, 40.0f, d1 - rangeTop[r]));
            }
        }
        else
        {
            // A right click: the holds start again.
            const int mode = traceMode.load();
            if (mode == traceHold)
                postTraceCommands (commandFreeze);
            // The clear is posted in each mode and comes before the seed, which is posted in
            // traceMaxHold alone.
            postTraceCommands (commandClearMaxHold);
            if (mode == traceMaxHold)
                postTraceCommands (commandSeedMaxHold);
            else
                hoverHold.store (pointerOverAnalyser());
        }
        boxZoom.active.store (false);
        boxZoom.moved.store (false);
        boxZoom.x = boxZoom.y = boxZoom.w = boxZoom.h = 0.0f;
        repaint();
    }

    dragMarker.value.store (-1.0f);
    // The exchange takes the pointer and empties the slot in one step, so a gesture is ended once
    // even if another release follows.
    if (auto* param = dragMarker.parameter.exchange (nullptr))
        param->endChangeGesture();

    switch (dragMarker.kind.exchange (0))
    {
        case 1:
            if (onDeDragListen)
                onDeDragListen (false, -1);
            break;
        case 2:
            if (onEqDragListenEnd)
                onEqDragListenEnd();
            break;
        case 3:
            if (onSatDragListen)
                onSatDragListen (false);
            break;
        case 5:
            if (onCompDragListen)
                onCompDragListen (false, 0);
            break;
        default:
            break;
    }

    for (auto*& param : nodeDragParameters)
        if (auto* ending = std::exchange (param, nullptr))
            ending->endChangeGesture();
    if (dragBand.exchange (-1) >= 0 && onEqDragListenEnd)
        onEqDragListenEnd();
    viewDrag.active = false;
    sideGaugeDrag.active = false;
    frequencyGaugeDrag.active = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void FFTMeterComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    // 1. A node: its gain (or partial amount) to 0 dB and back.
    if (eqUsable())
    {
        if (const int band = hitTestEqNode (e.position, 18.0f).band; band >= 0)
        {
            const bool partial = isPartialModel (apvts).partial;
            const juce::String id ((partial ? "eq_pamt" : "eq_gain") + juce::String (band));
            // The memory lives in the processor, so it outlasts this component. At 6 dB the first
            // double-click stores 6 and sets 0; the next finds 0 and writes 6 back. With both near
            // zero nothing changes.
            float& memory = partial ? processor.eqPartialAmountMemory[band] : processor.eqGainMemory[band];
            const float value = rawParameter (id);
            if (std::abs (value) > 0.01f)
            {
                memory = value;
                setParameterPlain (apvts, id, 0.0f);
            }
            else if (std::abs (memory) > 0.01f)
            {
                setParameterPlain (apvts, id, memory);
            }
            repaint();
            return;
        }
    }

    // 2. Control or command: the saved view.
    if (e.mods.isCtrlDown() || e.mods.isCommandDown())
    {
        restoreViewState();
        if (traceMode.load() == traceMaxHold)
            postTraceCommands (commandSeedMaxHold);
        repaint();
        return;
    }

    // 3. The saved view through the outside-view check, else the default view.
    ViewState view;
    ViewState saved;
    // The default view stays in place when there is no loader, when loading fails, or when
    // limitFftView turns the saved view down.
    if (loadViewState && loadViewState (saved) && limitFftView (saved))
        view = saved;
    fMin.store (view.fMin);
    fMax.store (view.fMax);
    // The index is stored as it comes, which is why the readers in this code clamp it to 0..3
    // before using the tables.
    rangeIndex.store (view.rangeIndex);
    dbSpan.store (view.dbSpan);
    syncZoomSlider();
    const juce::String text (rangeButtonTexts[juce::jlimit (0, 3, (int) view.rangeIndex)]);
    if (floorButton.getButtonText() != text)
        floorButton.setButtonText (text);
    setViewOffset (view.dbOffset);
    const auto plot = plotBounds();
    // A 46 by 14 px button, its right edge 14 px inside the plot and its top 8 px below the plot's
    // top.
    const juce::Rectangle<int> resetPill ((int) plot.getRight() - 60, 34, 46, 14);
    if (! plot.isEmpty() && resetButton.getBounds() != resetPill)
        resetButton.setBounds (resetPill);
    repaint();
}

void FFTMeterComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int band = eqUsable() ? hitTestEqNode (e.position, 30.0f).band : -1;
    if (band < 0)
    {
        // Away from a node the event goes to the base class, which passes it on to the parent, so
        // scrolling still works there.
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    const float dy = wheel.deltaY;
    const juce::String n (band);
    if (isPartialModel (apvts).partial)
        setParameterPlain (apvts, "eq_pwid" + n, juce::jlimit (0.5f, 18.0f, rawParameter ("eq_pwid" + n) * std::pow (1.25f, dy)));
    else if (e.mods.isShiftDown())
        setParameterPlain (apvts, "eq_wgt" + n, juce::jlimit (-100.0f, 100.0f, rawParameter ("eq_wgt" + n) + dy * 80.0f));
    else
        setParameterPlain (apvts, "eq_q" + n, juce::jlimit (0.1f, 10.0f, rawParameter ("eq_q" + n) * std::pow (1.5f, dy)));
    repaint();
}
