// The LIMITER panel's history view: its mode, range and zoom controls, the plan of what it shows, and its painting.
#include "ui/panels/LimiterPanel.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/InputTrimStrip.h"
#include "ui/panels/LimiterPanelHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace limiterpanel;

namespace
{
// Keeps the state of the history graph and draws it. The button handlers change the mode, range or
// zoom and ask for a repaint; planHistory then turns that state and the latest meter values into a
// plan, which paintHistory draws from back to front. The mode on show can differ from the saved
// choice, because syncHistoryModeButtons overrides it while the limiter is off or loudness is
// disabled. Finished texts are cached in historyTexts, which planHistory refreshes both for
// painting and for spanSignature.
const float zoomFactors[] = { 1.0f, 1.5f, 2.0f, 3.0f, 5.0f };

juce::String oneDecimal (float v) { return juce::String (v, 1); }

// Upper bound for the loudness count, applied before the count is used to index the loudness
// history or to work out the time span.
constexpr int maxLoudnessEntries = 600;
} // namespace

// ---------------------------------------------------------------------------------------------
// History view controls

void LimiterPanel::setHistoryModeToggles()
{
    // Sets the toggles without notification, so bringing the buttons in line with historyMode does
    // not set off their own callbacks.
    for (int i = 0; i < 3; ++i)
        historyModeButtons[(size_t) i].setToggleState (historyMode == i, juce::dontSendNotification);
}

// Stores the choice twice: historyMode is what is drawn now, historyModeSaved is what
// syncHistoryModeButtons goes back to once power and loudness allow it. The callback comes last,
// so a listener already sees the new mode.
void LimiterPanel::selectHistoryMode (int m)
{
    m = juce::jlimit (0, 2, m);
    historyMode = historyModeSaved = m;
    setHistoryModeToggles();
    repaint();
    if (onHistoryModeChanged)
        onHistoryModeChanged();
}

// Steps through -24, -18, -12, -6, -3 and back to -24 dB. The switch names the successor of four
// values; -24 and anything unexpected take the preset -18, so an odd range rejoins the cycle.
void LimiterPanel::nextHistoryRange()
{
    const int current = roundHalfAway (historyRangeDb);
    int next = -18;
    switch (current)
    {
        case -3: next = -24; break;
        case -6: next = -3; break;
        case -12: next = -6; break;
        case -18: next = -12; break;
        default: break;
    }
    historyRangeDb = (float) next;
    // next is negative, so it is negated and the minus sign is put in the text: -18 gives "-18dB".
    setButtonTextIfChanged (historyRangeButton, "-" + juce::String (-next) + "dB");
    repaint();
}

// Moves to the next zoom factor and keeps its reciprocal, the fraction of the GR history to show.
// Factor 2 stores 0.5, which planHistory turns into 150 of the 300 samples. The modulus has to
// match the number of entries in zoomFactors.
void LimiterPanel::nextHistoryZoom()
{
    historyZoomIndex = (historyZoomIndex + 1) % 5;
    const float factor = zoomFactors[historyZoomIndex];
    historyZoom = 1.0f / factor;
    // Index 1 holds the one fractional factor. The cast to int would label it "x1", so it has its
    // own text.
    setButtonTextIfChanged (historyZoomButton, historyZoomIndex == 1 ? juce::String ("x1.5") : "x" + juce::String ((int) factor));
    repaint();
}

// Sets range, zoom and both captions back to the state that zoomText prints as 1.0 on both axes.
// The index must go back with the zoom, or the next click would continue from the old factor. The
// mode is left alone.
void LimiterPanel::resetHistoryZoom()
{
    historyRangeDb = -24.0f;
    historyZoom = 1.0f;
    historyZoomIndex = 0;
    setButtonTextIfChanged (historyRangeButton, "-24dB");
    setButtonTextIfChanged (historyZoomButton, "x1");
    repaint();
}

// Derives the mode to show from power and loudness: power off forces mode 1, power on without
// loudness forces mode 0, otherwise the saved choice applies. historyModeSaved is not written
// here, so the user's choice returns when the condition ends. A missing power value counts as on.
void LimiterPanel::syncHistoryModeButtons()
{
    const auto* power = tickValues.find ("lim_power");
    const bool powered = power == nullptr || power->load() > 0.5f;
    int wanted = historyModeSaved;
    if (! powered)
        wanted = 1;
    else if (! loudnessEnabled)
        wanted = 0;
    historyModeButtons[0].setEnabled (powered);
    // Mode 1 stays selectable with the power off even if loudness is disabled, since it is the
    // mode forced in that state.
    historyModeButtons[1].setEnabled (! powered || loudnessEnabled);
    historyModeButtons[2].setEnabled (powered && loudnessEnabled);
    // Repaints only on a real change, so repeated calls with the same state leave the graph alone.
    if (wanted != historyMode)
    {
        historyMode = wanted;
        setHistoryModeToggles();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------
// History plan and texts

bool LimiterPanel::historySpansY (juce::Rectangle<float> history, int y)
{
    // The top edge belongs to the graph and the bottom edge does not. An empty rectangle contains
    // no y at all.
    return history.getWidth() > 0.0f && history.getHeight() > 0.0f && (float) y >= history.getY() && (float) y < history.getBottom();
}

// Ring buffer slot of sample i among the newest n, oldest first; writeIndex is one past the
// newest. With writeIndex 10 and n 150, i = 0 gives -140, which wraps to 160, and i = 149 gives 9.
// The correction is needed because % keeps the sign of a negative left side in C++.
int LimiterPanel::grHistoryIndex (int writeIndex, int i, int n)
{
    const int k = (writeIndex + i - n) % historyLength;
    return k < 0 ? k + historyLength : k;
}

// Weights each inner point 1:2:1 with its neighbours, so -20, -18, -20 gives -19 in the middle. A
// point more than 3 away from both neighbours on the same side is returned as it is, so short dips
// and peaks keep their full depth. The first and last points lack a neighbour and stay raw.
float LimiterPanel::smoothedLoudness (const float* values, int n, int i)
{
    const float v = values[i];
    if (i <= 0 || i >= n - 1)
        return v;
    const float before = values[i - 1], after = values[i + 1];
    const bool dip = v < before - 3.0f && v < after - 3.0f;
    const bool peak = v > before + 3.0f && v > after + 3.0f;
    if (dip || peak)
        return v;
    return 0.25f * before + 0.5f * v + 0.25f * after;
}

juce::String LimiterPanel::loudnessValueText (float lufs)
{
    // Values at or below -90 mean that there is no reading, and get a symbol in place of a number.
    return lufs <= -90.0f ? juce::String::fromUTF8 ("\xe2\x80\x93") : oneDecimal (lufs);
}

// Joins the parts that have a value, each of the first two followed by two spaces; trimEnd removes
// that gap when nothing comes after it. With no values the result is empty, and paintHistory then
// skips the line.
juce::String LimiterPanel::maxLineText (float maxMomentary, float maxShortTerm, float plr)
{
    const auto up = juce::String::fromUTF8 ("\xe2\x86\x91");
    juce::String text;
    if (maxMomentary > -90.0f)
        text << "M" << up << oneDecimal (maxMomentary) << "  ";
    if (maxShortTerm > -90.0f)
        text << "S" << up << oneDecimal (maxShortTerm) << "  ";
    if (plr > 0.0f)
        text << "PLR " << oneDecimal (plr);
    return text.trimEnd();
}

// Mode 0 measures the GR view, ten seconds at full zoom-out, so a zoom of 0.5 reads "5.0s". The
// other modes ignore zoom and multiply the entry count by the step: 150 entries of 0.5 s make 75
// s, shown as "1:15".
juce::String LimiterPanel::spanText (int mode, int count, double stepSec, float zoom)
{
    if (mode == 0)
        return oneDecimal (zoom * 10.0f) + "s";
    const auto seconds = (juce::int64) std::llround ((double) juce::jlimit (0, maxLoudnessEntries, count) * stepSec);
    return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
}

// Magnification relative to the reset state: zoom 0.5 and range -12 give X2.0 and Y2.0. The lower
// limits on both divisors prevent a division by zero.
juce::String LimiterPanel::zoomText (float zoom, float rangeDb)
{
    return "X" + oneDecimal (1.0f / std::max (zoom, 0.01f)) + "  Y" + oneDecimal (24.0f / std::max (std::abs (rangeDb), 1.0f));
}

juce::String LimiterPanel::unityText (float gainDb)
{
    // A negative gain prints its own minus, so a sign is added just for the other case.
    return juce::String ("UNITY ") + (gainDb >= 0.0f ? "+" : "") + oneDecimal (gainDb) + " dB";
}

// Calls planHistory for its side effect alone: it brings the cached span text and its hash up to
// date. The returned plan is dropped.
juce::uint64 LimiterPanel::spanSignature() const
{
    planHistory();
    return historyTexts.spanHash;
}

// A box 108 wide, centred on the RESET button and ending 16 above it. The zoom text in
// paintHistory uses the same width and centre and ends 2 above this box, so the two need to move
// together.
juce::Rectangle<float> LimiterPanel::spanTextArea() const
{
    const auto reset = historyResetButton.getBounds().toFloat();
    return { reset.getCentreX() - 54.0f, reset.getY() - 31.0f, 108.0f, 15.0f };
}

// Decides what is visible and prepares the grid and texts, without drawing. Although const, it
// updates the historyTexts cache, so a call is cheap while the values stand still.
LimiterPanel::HistoryPlan LimiterPanel::planHistory() const
{
    HistoryPlan plan;
    // Mode 1 falls back to the GR trace when loudness is disabled, so modes 0 to 2 each have
    // something to show.
    plan.showGr = historyMode == 0 || historyMode == 2 || (historyMode == 1 && ! loudnessEnabled);
    plan.showLoudness = (historyMode == 1 || historyMode == 2) && loudnessEnabled;

    if (plan.showGr)
    {
        // Wider ranges get coarser steps. At -24 dB the step is -6 and the lines are 0, -6, -12
        // and -18; the 0.1 margin drops the line that would coincide with the bottom edge. The
        // array size also ends the loop.
        const float step = historyRangeDb > -16.0f ? -3.0f : historyRangeDb > -30.0f ? -6.0f : -12.0f;
        for (float v = 0.0f; v >= historyRangeDb + 0.1f && plan.numGrid < (int) plan.gridDb.size(); v += step)
            plan.gridDb[(size_t) plan.numGrid++] = v;
        // At least 8 samples keep the divisor n - 1 in paintHistory above zero, and the upper
        // limit stops the view from running round the ring twice.
        plan.grSamples = juce::jlimit (8, historyLength, (int) (historyZoom * (float) historyLength));
        plan.grMarker = grNowDb < -0.2f;
    }
    else
    {
        // Without GR: the loudness scale's three lines.
        plan.gridDb = { -9.0f, -18.0f, -27.0f };
        plan.numGrid = 3;
    }

    // Each text is made again only when one of its values changed (compared bit for bit: -0 and +0
    // may print differently).
    auto& memo = historyTexts;
    // Stores the new value and reports whether it differed. The bitwise test also lets an
    // unchanged NaN count as equal, where a float comparison would remake the text on each call.
    const auto remake = [] (float& kept, float now) {
        if (std::memcmp (&kept, &now, sizeof (float)) == 0)
            return false;
        kept = now;
        return true;
    };
    const int count = juce::jlimit (0, maxLoudnessEntries, (int) loudnessHistoryCount);
    // A line needs two points; below that the loudness trace and its read-outs are left out
    // together.
    if (plan.showLoudness && count > 1)
    {
        plan.loudnessPoints = count;
        if (remake (memo.shortTerm, shortTermNowLufs))
            memo.shortTermText = "S " + loudnessValueText (shortTermNowLufs);
        if (remake (memo.integrated, integratedLufs))
            memo.integratedText = "I " + loudnessValueText (integratedLufs);
        plan.shortTermText = memo.shortTermText;
        plan.integratedText = memo.integratedText;
        if (maxMomentaryLufs > -90.0f || plrDb > 0.0f)
        {
            // Both results are taken into locals first. Inside the || chain a true result would
            // skip the calls after it, and their kept values would stay stale and cause a needless
            // remake next time.
            const bool momentaryMoved = remake (memo.maxMomentary, maxMomentaryLufs);
            const bool shortTermMoved = remake (memo.maxShortTerm, maxShortTermLufs);
            if (remake (memo.plr, plrDb) || momentaryMoved || shortTermMoved)
                memo.maxLine = maxLineText (maxMomentaryLufs, maxShortTermLufs, plrDb);
            plan.maxLine = memo.maxLine;
        }
    }
    const auto step = (double) loudnessHistoryStepSec;
    // remake has to stand first in this condition: after a true comparison it would be skipped and
    // the new zoom not stored.
    if (remake (memo.spanZoom, historyZoom) || memo.spanMode != historyMode || memo.spanCount != count || memo.spanStep != step)
    {
        memo.spanMode = historyMode;
        memo.spanCount = count;
        memo.spanStep = step;
        memo.spanText = spanText (historyMode, count, step, historyZoom);
        // Hashed only when the text is remade, so spanSignature can return it at no cost.
        memo.spanHash = (juce::uint64) memo.spanText.hashCode64();
    }
    plan.spanText = memo.spanText;
    const bool zoomMoved = remake (memo.zoom, historyZoom);
    if (remake (memo.rangeDb, historyRangeDb) || zoomMoved)
        memo.zoomText = zoomText (historyZoom, historyRangeDb);
    plan.zoomText = memo.zoomText;
    // With unity inactive the plan's text stays empty, which paintHistory takes as the sign to
    // draw nothing.
    if (unityActive)
    {
        if (remake (memo.unityGain, unityGainDb))
            memo.unityText = unityText (unityGainDb);
        plan.unityText = memo.unityText;
    }
    return plan;
}

// ---------------------------------------------------------------------------------------------
// History painting

void LimiterPanel::paintHistory (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto plan = planHistory();
    const float left = area.getX(), top = area.getY(), width = area.getWidth(), height = area.getHeight();
    const float right = area.getRight(), bottom = area.getBottom();

    // 2. Frame.
    g.setColour (themed (0xff000000));
    g.fillRect (area);
    g.setColour (slotAlpha (slotOutline, 0xb2));
    g.drawRect (area, 1.0f);
    g.setFont (juce::Font (7.0f));

    // 3. Scale grid.
    const auto gridLine = [&] (float y, const juce::String& label) {
        g.setColour (slotAlpha (slotOutline, 0x59));
        g.fillRect (left, y, width, 1.0f);
        if (label.isNotEmpty())
        {
            g.setColour (slotAlpha (slotDimText, 0x59));
            g.drawText (label, juce::Rectangle<float> (left + 2.0f, y - 8.0f, 24.0f, 8.0f), juce::Justification::centredLeft, false);
        }
    };
    if (! plan.showGr)
    {
        // Loudness lines sit on the quarters, which agrees with loudnessY: -9 / -36 is 0.25 of the
        // height.
        for (int k = 0; k < plan.numGrid; ++k)
            gridLine (top + height * 0.25f * (float) (k + 1), juce::String ((int) plan.gridDb[(size_t) k]));
    }
    else
    {
        for (int k = 0; k < plan.numGrid; ++k)
        {
            const float v = plan.gridDb[(size_t) k];
            // Labels stand above their lines, so one for 0 dB, which lies on the top edge, would
            // fall outside the frame; it gets none. In a -24 dB range, -12 lies at half height.
            gridLine (top + (v / historyRangeDb) * height, v == 0.0f ? juce::String() : juce::String (juce::roundToInt (v)));
        }
    }

    // 4. Everything else stays inside the graph.
    const juce::Graphics::ScopedSaveState saved (g);
    // Traces deeper than the range run past the bottom edge and are cut here. The clip also holds
    // for the span and zoom texts, which are placed from the RESET button and show only where they
    // overlap the graph.
    g.reduceClipRegion (area.getSmallestIntegerContainer());

    // 5. GR trace.
    if (plan.showGr && width > 0.0f)
    {
        const int n = plan.grSamples;
        const float dx = width / (float) (n - 1);
        const auto yOf = [&] (float db) { return top + (db / historyRangeDb) * height; };
        juce::Path fill, line;
        fill.startNewSubPath (left, top);
        for (int i = 0; i < n; ++i)
        {
            // Positive values are held at 0 so that the trace cannot rise above the top edge.
            const float value = std::min (grHistory[(size_t) grHistoryIndex (grHistoryWriteIndex, i, n)], 0.0f);
            const juce::Point<float> p (left + (float) i * dx, yOf (value));
            fill.lineTo (p);
            if (i == 0)
                line.startNewSubPath (p);
            else
                line.lineTo (p);
        }
        // Returning along the top edge closes the shape, so the fill hangs from 0 dB down to the
        // trace.
        fill.lineTo (right, top);
        fill.closeSubPath();

        const auto trace = themed (limiterBypassed() || ! limiterPowered() ? 0xff6e6e6e : 0xffe6d98c);
        g.setGradientFill (juce::ColourGradient (trace.withAlpha ((juce::uint8) 0x33), 0.0f, top, trace.withAlpha ((juce::uint8) 0x0d), 0.0f, bottom, false));
        g.fillPath (fill);
        g.setColour (trace.withAlpha ((juce::uint8) 0x29));
        // Two faint copies, shifted 0.7 up and down, soften the edges of the main line drawn over
        // them.
        g.strokePath (line, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -0.7f));
        g.strokePath (line, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 0.7f));
        g.setColour (trace.withAlpha ((juce::uint8) 0xf0));
        g.strokePath (line, juce::PathStrokeType (0.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        if (plan.grMarker)
        {
            // Rounded down to a whole pixel to keep the one-pixel line crisp. If the reduction
            // exceeds the range, the line is left out but the text remains: -9 dB in a -6 dB range
            // puts the number at the bottom edge.
            const int markerY = (int) std::floor (yOf (grNowDb));
            if ((float) markerY < bottom)
            {
                g.setColour (trace.withAlpha ((juce::uint8) 0xb2));
                g.fillRect (left, (float) markerY, width, 1.0f);
            }
            g.setColour (trace);
            g.setFont (monoFont (true, 8.0f));
            // The inner max keeps the upper limit from dropping below the lower one when the graph
            // is less than 10 high.
            const float textY = juce::jlimit (top, std::max (top, bottom - 10.0f), (float) markerY + 1.0f);
            g.drawText (oneDecimal (grNowDb) + " dB", juce::Rectangle<float> (right - 48.0f, textY, 46.0f, 10.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // 6. Loudness trace, lines and read-outs.
    if (plan.loudnessPoints > 1)
    {
        const int count = plan.loudnessPoints;
        const double now = vsyncPacer.clock();
        // The position counts entries and advances with time, so the curve glides between
        // arrivals: with a 0.5 s step, 16 ms add 0.032. It starts at the count on the first paint
        // and after the history has shrunk by more than two entries.
        if (loudnessScrollTimeMs <= 0.0 || loudnessScrollPos < 1.0f || loudnessScrollPos - 2.0f > (float) count)
            loudnessScrollPos = (float) count;
        else
            loudnessScrollPos += (float) ((now - loudnessScrollTimeMs) * 0.001 / std::max ((double) loudnessHistoryStepSec, 0.05));
        // Within one entry of the count: at count - 1 the newest point lies one step beyond the
        // right edge, and it slides in until the position reaches count.
        loudnessScrollPos = juce::jlimit ((float) (count - 1), (float) count, loudnessScrollPos);
        loudnessScrollTimeMs = now;

        g.reduceClipRegion (area.getSmallestIntegerContainer());
        // With two entries the position can be exactly 1, which would make the divisor zero.
        const float dx = width / (std::max (loudnessScrollPos, 1.001f) - 1.0f);
        juce::Path path;
        for (int i = 0; i < count; ++i)
        {
            const juce::Point<float> p (left + (float) i * dx, loudnessY (smoothedLoudness (loudnessHistory.data(), count, i), top, height));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        const juce::PathStrokeType thick (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const juce::PathStrokeType thin (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (slotAlpha (slotText, 0x1a));
        g.strokePath (path, thick);
        g.setColour (slotAlpha (slotText, 0xe6));
        g.strokePath (path, thin);

        const auto amber = themed (0xffd89840);
        // Without this test a missing value would be drawn as a line along the bottom, since
        // loudnessY clamps it there.
        if (integratedLufs > -90.0f)
        {
            const float y = loudnessY (integratedLufs, top, height);
            const float dashes[] = { 4.0f, 3.0f };
            g.setColour (amber.withAlpha ((juce::uint8) 0xcc));
            g.drawDashedLine ({ left, y, right, y }, dashes, 2, 1.0f);
        }
        if (targetLufs > -90.0f)
        {
            const float y = loudnessY (targetLufs, top, height);
            const float dashes[] = { 2.0f, 3.0f };
            const auto blue = themed (0xff49b6f0).withAlpha ((juce::uint8) 0xbf);
            g.setColour (blue);
            g.drawDashedLine ({ left, y, right, y }, dashes, 2, 1.0f);
            g.setFont (monoFont (false, 8.0f));
            // The caption sits above its line; the clamp keeps it inside the graph when the target
            // is close to 0 LUFS.
            g.drawText ("TGT", juce::Rectangle<float> (left + 2.0f, juce::jlimit (top, std::max (top, bottom - 9.0f), y - 9.0f), 24.0f, 9.0f),
                        juce::Justification::centredLeft, false);
        }

        g.setFont (monoFont (true, 9.0f));
        g.setColour (slotAlpha (slotText, 0xd9));
        g.drawText (plan.shortTermText, juce::Rectangle<float> (right - 92.0f, top + 2.0f, 44.0f, 10.0f), juce::Justification::centredRight, false);
        g.setColour (amber.withAlpha ((juce::uint8) 0xf2));
        g.drawText (plan.integratedText, juce::Rectangle<float> (right - 46.0f, top + 2.0f, 42.0f, 10.0f), juce::Justification::centredRight, false);
        if (plan.maxLine.isNotEmpty())
        {
            g.setFont (monoFont (false, 8.0f));
            g.setColour (slotAlpha (slotDimText, 0xcc));
            g.drawText (plan.maxLine, juce::Rectangle<float> (right - 170.0f, top + 13.0f, 166.0f, 10.0f), juce::Justification::centredRight, false);
        }
    }

    // 7. Span and zoom, above RESET.
    {
        const auto reset = historyResetButton.getBounds().toFloat();
        const float x = reset.getCentreX() - 54.0f;
        g.setColour (slotAlpha (slotText, 0x61));
        g.setFont (monoFont (true, 10.5f));
        g.drawText (plan.spanText, spanTextArea(), juce::Justification::centred, false);
        g.setFont (monoFont (true, 12.5f));
        g.drawText (plan.zoomText, juce::Rectangle<float> (x, reset.getY() - 48.0f, 108.0f, 15.0f), juce::Justification::centred, false);
    }

    // 8. UNITY, pulsing over two seconds.
    if (plan.unityText.isNotEmpty())
    {
        const double now = vsyncPacer.clock();
        // The sine repeats every 2000 ms and moves alpha between 0.42 and 0.72: 500 ms into a
        // cycle it is 0.72, at 1500 ms 0.42.
        const float alpha = 0.42f + 0.3f * (0.5f + 0.5f * (float) std::sin (now * juce::MathConstants<double>::pi / 1000.0));
        g.setColour (themed (0xffc9c4a9).withAlpha (alpha));
        g.setFont (monoFont (true, 13.5f));
        g.drawText (plan.unityText, juce::Rectangle<float> (area.getCentreX() - 70.0f, bottom - 20.0f, 140.0f, 16.0f), juce::Justification::centred,
                    false);
    }
}
