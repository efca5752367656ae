/*
 * Paints a three-column picture in one pass and records where the clickable parts landed as it
 * goes. renderImage() works out the columns, then calls the frame, chip and section routines in
 * turn; the band overlay comes after the sections because it tests the plot areas they leave
 * behind. Rectangles are published under layoutLock in short blocks with no drawing inside.
 * Routines that take this lock themselves, such as drawOnOffChip() and clearGonioAreas(), must be
 * called without it, since juce::SpinLock is not re-entrant. Goniometer line traces keep their
 * stroked outlines from one render to the next, so an unchanged frame only has to be filled again.
 */
#include "ui/meters/CorrelationView.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The picture of the stereo image view: frame, layout, chips, the goniometer section and the tip
// overlay. The position and width sections draw their contents through the same routines.

namespace
{
juce::Colour design (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// The alpha is applied after theming, so the theme can change the hue but not the opacity asked
// for here.
juce::Colour design (juce::uint32 argb, juce::uint8 alpha) { return themedColour (juce::Colour (argb)).withAlpha (alpha); }

juce::Colour paletteColour (int slot, juce::uint8 alpha) { return currentPalette().slot (slot).withAlpha (alpha); }

bool imageProfiling()
{
    // The environment is read once, on the first call; setting the variable later in the same
    // process has no effect.
    static const bool on = std::getenv ("KESTAL_IMGPROF") != nullptr;
    return on;
}

juce::Rectangle<int> roundedBox (float x, float y, float w, float h)
{
    // Position and size are rounded separately, so the right edge can differ by a pixel from the
    // rounded true edge: x 10.4 and w 20.4 give 10 and 20, ending at 30, although 30.8 would round
    // to 31. In return, equal sizes stay equal wherever they are placed.
    return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h) };
}

// Indexed by the trail mode, so the order is fixed and an index has to be clamped to 0..2 first.
const char* const modeNames[3] = { "OFF", "MED", "MAX" };
} // namespace

//==================================================================================================
// Shared drawing routines.

void drawSectionFrame (juce::Graphics& g, const juce::String& title, juce::Point<float> origin, juce::Point<float> size)
{
    g.setColour (design (0xff05070b));
    g.fillRect (juce::Rectangle<float> (origin.x, origin.y, size.x, size.y));
    g.setColour (design (0xff8a94a0));
    g.setFont (uiFont (false, 8.0f));
    // The nested min and max keep the title box from going negative when a section has collapsed,
    // and cap its height at 11.
    g.drawText (title,
                roundedBox (origin.x + 5.0f, origin.y + 2.0f, std::max (size.x - 10.0f, 0.0f), std::min (std::max (size.y - 4.0f, 0.0f), 11.0f)),
                juce::Justification::centredLeft, false);
}

// Maps frequency to height on a logarithmic axis that starts at 5 Hz on the bottom edge and
// reaches 48 kHz (5 x 9600) at the top. In a plot 300 high, 100 Hz lies about 98 above the bottom,
// 1 kHz about 173 and 10 kHz about 249. Whatever is plotted over this grid has to use the same two
// constants to line up with it.
void drawFrequencyGrid (juce::Graphics& g, juce::Point<float> origin, juce::Point<float> size)
{
    static constexpr float frequencies[3] = { 100.0f, 1000.0f, 10000.0f };
    static const char* const labels[3] = { "100", "1k", "10k" };
    const float bottom = origin.y + size.y;
    for (int i = 0; i < 3; ++i)
    {
        const int y = (int) (bottom - size.y * std::log (frequencies[i] / 5.0f) / std::log (9600.0f));
        if (size.x > 0.0f)
        {
            g.setColour (design (0xfff3f3f2, 0x0d));
            g.fillRect (juce::Rectangle<float> (origin.x, (float) y, size.x, 1.0f));
        }
        g.setColour (paletteColour (slotDimText, 0x66));
        g.setFont (juce::Font (7.0f));
        g.drawText (labels[i], juce::Rectangle<int> ((int) origin.x + 1, y - 5, 22, 9), juce::Justification::centredLeft, false);
    }
}

// Draws a label and three stacked chips, and hands the chip rectangles back through areas without
// taking a lock; the caller publishes them. The column is 54 high: 11 for the label, two steps of
// 15 and a last chip of 13. drawGonioSection() relies on that 54 to place the column. A selected
// value outside 0..2 highlights no chip.
void drawOptionColumn (juce::Graphics& g, const juce::String& label, const std::array<juce::String, 3>& texts, int selected,
                       std::array<juce::Rectangle<float>, 3>& areas, juce::Point<float> origin)
{
    const float x = origin.x, y = origin.y;
    g.setColour (design (0xff8a94a0));
    g.setFont (uiFont (false, 7.0f));
    g.drawFittedText (label, juce::Rectangle<int> (juce::roundToInt (x), juce::roundToInt (y), 46, 9), juce::Justification::centred, 1,
                      0.55f);
    for (int i = 0; i < 3; ++i)
    {
        const juce::Rectangle<float> chip (x + 1.0f, y + 11.0f + 15.0f * (float) i, 44.0f, 13.0f);
        areas[(size_t) i] = chip;
        const bool on = i == selected;
        g.setColour (paletteColour (slotControlPlate, on ? 0x4c : 0x38));
        g.fillRoundedRectangle (chip, 3.0f);
        if (on)
        {
            g.setColour (design (0xffced0d3));
            // Insetting by 0.6 on each side (44 - 1.2 = 42.8 and 13 - 1.2 = 11.8) keeps the 1.0
            // wide stroke inside the chip.
            g.drawRoundedRectangle ({ chip.getX() + 0.6f, chip.getY() + 0.6f, 42.8f, 11.8f }, 3.0f, 1.0f);
        }
        g.setColour (design (on ? 0xffe5e7ea : 0xff8a94a0));
        g.setFont (uiFont (false, 9.5f));
        g.drawFittedText (texts[(size_t) i], chip.toNearestInt(), juce::Justification::centred, 1, 0.7f);
    }
}

//==================================================================================================
// Chips, guides and read-outs of the view.

void CorrelationView::drawOnOffChip (juce::Graphics& g, int section, juce::Point<float> origin, juce::Point<float> size)
{
    const juce::Rectangle<float> chip (origin.x + size.x - 34.0f, origin.y + 1.0f, 34.0f, 13.0f);
    {
        // The lock covers the store only, so a reader of the chip areas never waits for the
        // drawing below.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        onChipAreas[(size_t) section] = chip;
    }
    const bool on = sectionOn[(size_t) section].load();
    if (on)
    {
        const auto plate = design (0xffc9c4a9);
        drawSoftShadow (g, plate, chip, 2.5f);
        g.setColour (plate);
        g.fillRoundedRectangle (chip, 2.5f);
        g.setColour (currentPalette().slot (slotWindowBackground));
    }
    else
    {
        g.setColour (paletteColour (slotControlPlate, 0x80));
        g.fillRoundedRectangle (chip, 2.5f);
        g.setColour (paletteColour (slotOutline, 0xa6));
        g.drawRoundedRectangle ({ chip.getX() + 0.5f, chip.getY() + 0.5f, 33.0f, 12.0f }, 2.5f, 0.8f);
        g.setColour (design (0xff8a94a0));
    }
    g.setFont (uiFont (false, 9.5f));
    g.drawText (on ? "ON" : "OFF", chip, juce::Justification::centred, false);
}

// Draws a chip 76 wide, centred in the section, and returns its rectangle instead of storing it,
// so the caller decides which member to publish it to. The two ticks sit 3.5 in from either end,
// and the text box from 9 to 67 stays between them.
juce::Rectangle<float> CorrelationView::drawCyclingChip (juce::Graphics& g, float sectionX, float sectionWidth, float top,
                                                        const juce::String& text, bool active)
{
    const juce::Rectangle<float> chip (sectionX + sectionWidth / 2.0f - 38.0f, top + 1.0f, 76.0f, 13.0f);
    g.setColour (paletteColour (slotControlPlate, active ? 0x99 : 0x7a));
    g.fillRoundedRectangle (chip, 3.0f);
    g.setColour (design (0xffb8bec8, 0x61));
    for (const float dx : { 3.5f, 72.5f })
        g.drawLine (chip.getX() + dx, chip.getY() + 3.25f, chip.getX() + dx, chip.getY() + 9.75f, 1.05f);
    g.setColour (design (0xfff3f3f2));
    g.setFont (uiFont (false, 9.5f));
    g.drawFittedText (text, roundedBox (chip.getX() + 9.0f, chip.getY(), 58.0f, 13.0f), juce::Justification::centred, 1, 0.7f);
    return chip;
}

void CorrelationView::drawSectionReadout (juce::Graphics& g, float sectionRight, float top, const juce::String& text)
{
    g.setColour (design (0xffe5e7ea, 0xeb));
    g.setFont (monoFont (true, 9.0f));
    // The box ends 42 left of the section's right edge. The ON/OFF chip begins 34 from that edge,
    // which leaves a gap of 8 between them.
    g.drawText (text, juce::Rectangle<float> (sectionRight - 86.0f, top + 1.0f, 44.0f, 13.0f), juce::Justification::centredRight, false);
}

void CorrelationView::drawPositionGuides (juce::Graphics& g, juce::Rectangle<float> plot, juce::uint8 quarterAlpha, juce::uint8 centreAlpha)
{
    // Written as a negated comparison so that a NaN height is rejected along with zero and
    // negative ones.
    if (! (plot.getHeight() > 0.0f))
        return;
    const float x = plot.getX(), w = plot.getWidth();
    g.setColour (design (0xfff3f3f2, quarterAlpha));
    // The x position is cut to a whole unit so the one-unit line does not smear over two columns
    // at a scale of 1.
    g.fillRect (juce::Rectangle<float> ((float) (int) (x + 0.25f * w), plot.getY(), 1.0f, plot.getHeight()));
    g.fillRect (juce::Rectangle<float> ((float) (int) (x + 0.75f * w), plot.getY(), 1.0f, plot.getHeight()));
    g.setColour (design (0xfff3f3f2, centreAlpha));
    g.fillRect (juce::Rectangle<float> ((float) (int) (x + 0.5f * w), plot.getY(), 1.0f, plot.getHeight()));
}

void CorrelationView::drawPositionLabels (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The labels start just below the plot, in the band of up to 11 that sectionPlotArea() sets
    // aside at the bottom.
    const int y = (int) plot.getBottom() + 1;
    g.setFont (juce::Font (7.5f, juce::Font::bold));
    g.setColour (design (0xfff3f3f2, 0xb2));
    g.drawText ("L", juce::Rectangle<int> ((int) plot.getX(), y, 16, 10), juce::Justification::centredLeft, false);
    g.drawText ("R", juce::Rectangle<int> ((int) plot.getRight() - 16, y, 16, 10), juce::Justification::centredRight, false);
    g.setColour (paletteColour (slotDimText, 0x99));
    g.drawText ("C", juce::Rectangle<int> ((int) (plot.getX() + 0.5f * plot.getWidth()) - 8, y, 16, 10), juce::Justification::centred, false);
}

// Takes a margin of 4 on each side, then up to 12 for the header and up to 11 for the labels. The
// header is served first, the labels next, and the plot gets what is left, so its height never
// goes negative. A section 200 high gives 192 inside and a plot of 169 starting 16 down; one 20
// high gives 12 inside, all used by the header, and a plot of 0.
juce::Rectangle<float> CorrelationView::sectionPlotArea (juce::Rectangle<float> section)
{
    const float ih = std::max (section.getHeight() - 8.0f, 0.0f);
    const float hr = std::min (ih, 12.0f);
    const float lb = std::min (ih - hr, 11.0f);
    return { section.getX() + 4.0f, section.getY() + 4.0f + hr, std::max (section.getWidth() - 8.0f, 0.0f), ih - hr - lb };
}

//==================================================================================================
// The picture.

void CorrelationView::renderImage (juce::Graphics& g, bool partial)
{
    const auto size = pictureSize();
    const float W = (float) size.x, H = (float) size.y;
    const bool profiling = imageProfiling();
    double mark = profiling ? juce::Time::getMillisecondCounterHiRes() : 0.0;
    // Adds the time since the previous call to the given stage and restarts the clock, so the
    // calls must follow the drawing order. Stage 0 therefore also carries the background and the
    // layout, while the source chips and tip line after stage 3 are not counted.
    const auto stageDone = [&] (int stage) {
        if (! profiling)
            return;
        const double now = juce::Time::getMillisecondCounterHiRes();
        sectionRenderMs[(size_t) stage] += now - mark;
        mark = now;
    };
    // A parameter id that is not found reads as 0, which the tests below treat as switched off.
    const auto raw = [this] (const char* id) {
        auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load() : 0.0f;
    };

    // 1. Background and side borders.
    g.fillAll (design (0xff000000));
    g.setColour (paletteColour (slotOutline, 0xb2));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 1.0f, H));
    g.fillRect (juce::Rectangle<float> (W - 1.0f, 0.0f, 1.0f, H));

    // 2. Layer colours and what WIDE is doing.
    mapColours = { design (0xfff3f3f2), design (0xff2e4ce0), design (0xffb01a87), design (0xff5cc8ff) };
    const bool wideBypassed = raw ("wide_bypass") > 0.5f;
    // Both flags need WIDE not bypassed, their own enable switch on and an amount above 0.012, so
    // a control resting almost at zero counts as inactive. They are set before the sections are
    // drawn.
    wingShareActive = ! wideBypassed && raw ("wide_amt_en") > 0.5f && raw ("wide_amt") > 0.012f;
    monoFadeActive = ! wideBypassed && raw ("wide_mono_en") > 0.5f && raw ("wide_mono") > 0.012f;

    // 3. Layout: three columns under the header band.
    const float top = std::min (H, 24.0f) + 4.0f;
    // Leaves 4 above and 4 below the content, under a header of at most 24. With H at 300 the
    // content starts at 28, is 268 high and ends at 296.
    const float contentHeight = std::max (H - std::min (H, 24.0f) - 8.0f, 0.0f);
    const float contentWidth = std::max (W - 16.0f, 0.0f);
    const float column = (contentWidth - 20.0f) / 3.0f;
    const float drawnColumn = std::max (column, 0.0f);
    // Widths and gaps are taken one by one from what remains, so no column or gap becomes negative
    // in a narrow picture. With W at 336 the content is 320 wide and a column 100: the columns
    // start at 8, 118 and 228, and the last one ends at 328.
    float remaining = contentWidth;
    const float x0 = 8.0f, w0 = std::min (contentWidth, drawnColumn);
    remaining -= w0;
    const float gap1 = std::min (remaining, 10.0f);
    remaining -= gap1;
    const float x1 = x0 + w0 + gap1, w1 = std::min (remaining, drawnColumn);
    remaining -= w1;
    const float gap2 = std::min (remaining, 10.0f);
    remaining -= gap2;
    const float x2 = x1 + w1 + gap2, w2 = std::max (remaining, 0.0f);
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        // These closed formulas describe the same three columns as x0 to w2 whenever the content
        // is at least 20 wide. With columns of 100 they give starts of 8, 118 and 228 too. A
        // change to the margins or gaps above has to be repeated here.
        positionSectionArea = { 8.0f, top, std::max (column, 0.0f), contentHeight };
        widthSectionArea = { column + 18.0f, top, std::max (column, 0.0f), contentHeight };
        gonioSectionArea = { 2.0f * column + 28.0f, top, std::max (contentWidth - 2.0f * column - 20.0f, 0.0f), contentHeight };
    }

    // 4. POSITION / FREQ; its TRAIL chip is drawn whether the section is on or not.
    drawSectionFrame (g, "POSITION / FREQ", { x0, top }, { w0, contentHeight });
    drawOnOffChip (g, 0, { x0, top }, { w0, contentHeight });
    {
        // The clamp protects the lookup in modeNames from a stored value out of range.
        const int mode = std::clamp ((int) trailMode.load(), 0, 2);
        const auto chip = drawCyclingChip (g, x0, w0, top, juce::String ("TRAIL ") + modeNames[mode], mode != 0);
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        trailChipArea = chip;
    }
    if (sectionOn[0].load())
        drawPositionSection (g, { x0, top, w0, contentHeight });
    else
        positionPlotArea = {};
    stageDone (0);

    // 5. WIDTH  L/R x FREQ, with its DLY chip while on.
    drawSectionFrame (g, "WIDTH  L/R x FREQ", { x1, top }, { w1, contentHeight });
    drawOnOffChip (g, 1, { x1, top }, { w1, contentHeight });
    if (sectionOn[1].load())
    {
        drawWidthSection (g, { x1, top, w1, contentHeight });
    }
    else
    {
        // An empty plot area tells the overlay step that there is nothing to draw on. The DLY chip
        // is cleared as well, so its old rectangle does not stay clickable while the section is
        // off.
        widthPlotArea = {};
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        dlyChipArea = {};
    }
    stageDone (1);

    // 6. The live area ends where the goniometer begins; a partial render keeps the old goniometer.
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        liveArea = { 0, 0, (int) std::ceil (x2), (int) std::ceil (H) };
    }
    // A partial render also leaves the goniometer's click areas alone. The fillAll at the top
    // paints the whole clip region of g, so the old goniometer survives only if that clip keeps
    // the fill away from it.
    if (! partial)
    {
        drawSectionFrame (g, "GONIOMETER", { x2, top }, { w2, contentHeight });
        drawOnOffChip (g, 2, { x2, top }, { w2, contentHeight });
        if (sectionOn[2].load())
            drawGonioSection (g, { x2, top, w2, contentHeight });
        else
            clearGonioAreas (true);
    }
    stageDone (2);

    // 7. The WIDE band overlay across the first two sections.
    {
        // handlesLock stays held through drawBandOverlay(), which must therefore not take it
        // again. The handles are cleared before the test, so none are left from an earlier render
        // when the overlay is skipped, for instance because one of the two sections is off.
        const juce::SpinLock::ScopedLockType sl (handlesLock);
        bandHandles.clear();
        if (! wideBypassed && sectionOn[0].load() && sectionOn[1].load() && positionPlotArea.getWidth() > 0.0f
            && positionPlotArea.getHeight() > 0.0f && widthPlotArea.getWidth() > 0.0f && widthPlotArea.getHeight() > 0.0f)
            drawBandOverlay (g);
    }
    stageDone (3);

    // 8. Source chips.
    const int selectedSource = imageSource.load();
    for (int k = 0; k < 5; ++k)
    {
        // An imageSource outside 0..4 leaves all five chips unselected.
        const auto chip = sourceChipArea (k, {});
        const bool on = k == selectedSource;
        g.setColour (paletteColour (slotControlPlate, on ? 0x8c : 0x73));
        g.fillRoundedRectangle (chip, 3.0f);
        if (on)
        {
            g.setColour (design (0xffced0d3));
            g.drawRoundedRectangle ({ chip.getX() + 0.6f, chip.getY() + 0.6f, std::max (chip.getWidth() - 1.2f, 0.0f),
                                      std::max (chip.getHeight() - 1.2f, 0.0f) },
                                    3.0f, 1.0f);
        }
        g.setColour (design (on ? 0xffe5e7ea : 0xff8a94a0));
        g.setFont (uiFont (false, 9.5f));
        g.drawFittedText (sourceChipLabels[(size_t) k], chip.toNearestInt(), juce::Justification::centred, 1, 0.7f);
    }

    // 9. The editor's tip line and TIPS pill, which the presented picture would otherwise cover.
    juce::String tip;
    juce::Rectangle<int> tipArea, pillArea;
    juce::Image pill;
    {
        // Takes copies under the lock and draws from them after releasing it. juce::String and
        // juce::Image share their data by reference count, so the copies are cheap.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        tip = tipText;
        tipArea = tipLineArea;
        pill = tipsPillImage;
        pillArea = tipsPillArea;
    }
    if (tip.isNotEmpty() && tipArea.getWidth() > 0 && tipArea.getHeight() > 0)
    {
        g.setColour (paletteColour (slotText, 0xd1));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText (tip, tipArea, juce::Justification::centred, true);
    }
    if (pill.isValid() && pillArea.getWidth() > 0 && pillArea.getHeight() > 0)
    {
        // drawImage() uses the opacity of the current colour, so without this the pill would
        // inherit the transparency of the text drawn before it.
        g.setOpacity (1.0f);
        g.drawImage (pill, pillArea.toFloat());
    }
}

// Empties the goniometer's published geometry so that nothing of a hidden or too small section can
// be clicked. With withMeter false the meter's rectangle is kept. It takes layoutLock itself, so
// call it without holding that lock.
void CorrelationView::clearGonioAreas (bool withMeter)
{
    const juce::SpinLock::ScopedLockType sl (layoutLock);
    gonioCentre = {};
    gonioRadius = 0.0f;
    zoomChipAreas = {};
    typeChipAreas = {};
    persistChipAreas = {};
    speedChipAreas = {};
    if (withMeter)
        corrMeterArea = {};
}

//==================================================================================================
// Goniometer section.

void CorrelationView::drawGonioSection (juce::Graphics& g, juce::Rectangle<float> section)
{
    const float x2 = section.getX(), top = section.getY(), W2 = section.getWidth(), CH = section.getHeight();
    const float xL = x2 + 4.0f;
    const float iw = std::max (W2 - 8.0f, 0.0f);
    const float ih = std::max (CH - 8.0f, 0.0f);
    const float hr = std::min (ih, 12.0f);
    const float yG = top + 4.0f + hr;
    const float avail = ih - hr;

    // Height is handed out from the bottom up: 29 for the meter strip, a black band of 5, a space
    // of 8, and the rest to the circle. A section 200 high has 180 below its header, which leaves
    // gH at 138.
    const float sh = std::min (avail, 29.0f);
    const juce::Rectangle<float> strip (xL, yG + avail - sh, iw, sh);

    // Width is shared out the same way: a column of 46 on each side, a gap of 3 next to each, and
    // the middle for the circle. A section 250 wide has 242 inside and leaves gW at 144.
    const float wl = std::min (iw, 46.0f);
    const float a = std::min (iw - wl, 3.0f);
    const float rest = iw - wl - a;
    const float wr = std::min (rest, 46.0f);
    const float b = std::min (rest - wr, 3.0f);
    const float gW = rest - wr - b;
    const float xR = xL + iw - wr;

    const float sg = std::min (avail - sh, 5.0f);
    const float cg = std::min (avail - sh - sg, 8.0f);
    const float gH = avail - sh - sg - cg;

    // The circle takes the smaller of the two spans, less 1 so that its outline stays inside. With
    // 138 by 144, R is 68. With no room at all R is -1, which the size test below catches.
    const float side = std::min (gH, gW);
    const float cx = xL + wl + a + gW / 2.0f, cy = yG + gH / 2.0f;
    const float R = side / 2.0f - 1.0f;

    g.setColour (design (0xff000000));
    g.fillRect (juce::Rectangle<float> (x2, yG + avail - sh - sg, W2, sg));

    // Too small for a circle: nothing to click either.
    if (R < 6.0f)
    {
        clearGonioAreas (true);
        return;
    }
    {
        // R of at least 6 needs gH and gW of at least 14, so from here on the strip, the side
        // columns and the gaps have their full sizes.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        corrMeterArea = strip;
        gonioCentre = { cx, cy };
        gonioRadius = R;
    }

    // Read once, so the highlighted chip, the read-out and the scale of the traces agree within
    // one render.
    const float zoom = gonZoom.load();

    // ZOOM column, right of the circle.
    {
        // Four chips at a pitch of 16 are 61 high, so cy - 30.5 centres them on the circle. The
        // limit of 119 makes them end 58 above the foot, 4 clear of the PERSIST column that starts
        // at 54. With gH at 138, centring would give yG + 38.5 and the limit gives yG + 19, which
        // wins.
        const float yZ = cy - 30.5f < yG + 12.0f ? yG + 12.0f : std::min (yG + gH - 119.0f, cy - 30.5f);
        g.setColour (design (0xff8a94a0));
        g.setFont (uiFont (false, 7.0f));
        g.drawFittedText ("ZOOM", roundedBox (xR, yZ - 10.0f, wr, 9.0f), juce::Justification::centred, 1, 0.55f);

        const auto value = zoomText (zoom);
        g.setColour (design (0xffced0d3));
        g.setFont (uiFont (false, 8.5f));
        g.drawFittedText (value, roundedBox (xR, yZ - 33.0f, wr, 12.0f), juce::Justification::centred, 1, 0.7f);

        static constexpr float zooms[4] = { 0.5f, 1.0f, 2.0f, 4.0f };
        static const char* const texts[4] = { "1/2", "x1", "x2", "x4" };
        std::array<juce::Rectangle<float>, 4> areas;
        for (int k = 0; k < 4; ++k)
        {
            const juce::Rectangle<float> chip (xR + wr / 2.0f - 17.0f, yZ + 16.0f * (float) k, 34.0f, 13.0f);
            areas[(size_t) k] = chip;
            // Compared with a tolerance because zoom is a float. A value between the presets, such
            // as 1.5, lights no chip and shows only in the read-out above.
            const bool on = std::abs (zoom - zooms[k]) < 0.01f;
            g.setColour (paletteColour (slotControlPlate, on ? 0x4c : 0x38));
            g.fillRoundedRectangle (chip, 3.0f);
            if (on)
            {
                g.setColour (design (0xffced0d3));
                g.drawRoundedRectangle ({ chip.getX() + 0.6f, chip.getY() + 0.6f, 32.8f, 11.8f }, 3.0f, 1.0f);
            }
            g.setColour (design (on ? 0xffe5e7ea : 0xff8a94a0));
            g.setFont (uiFont (false, 9.5f));
            g.drawFittedText (texts[k], juce::Rectangle<int> (juce::roundToInt (chip.getX()), juce::roundToInt (chip.getY()), 34, 13),
                              juce::Justification::centred, 1, 0.7f);
        }
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        zoomChipAreas = areas;
    }

    // Circle and axes.
    const float d = 0.707107f * R;
    g.setColour (design (0xfff3f3f2, 0x38));
    g.drawEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R, 1.0f);
    g.drawLine (cx, cy - R, cx, cy + R, 0.8f);
    g.setColour (design (0xfff3f3f2, 0x1c));
    g.drawLine (cx - R, cy, cx + R, cy, 0.8f);
    // d is R times the cosine of 45 degrees, so both diagonals end on the circle: about 48.1 for
    // an R of 68.
    g.drawLine (cx - d, cy - d, cx + d, cy + d, 0.7f);
    g.drawLine (cx - d, cy + d, cx + d, cy - d, 0.7f);

    // Traces, oldest frame first, clipped to the circle.
    {
        // Restores the clip at the end of this block; otherwise the labels, meter and chips below
        // would be cut to the circle.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path circle;
        circle.addEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);
        g.reduceClipRegion (circle);
        const float s = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
        // A point at distance 1 from the origin lands on the rim at zoom 1, and at half the radius
        // at zoom 1/2.
        const float zr = zoom * R;
        const bool longPersist = gonPersist.load() >= 2;
        const bool dots = gonType.load() == 1;
        // Opacity falls by this factor for each frame of age, and frames under 0.025 are skipped.
        // At 0.7 the newest 11 frames can show (age 10 gives about 0.026, age 11 about 0.018); at
        // 0.82 it is 19. OFF and SHORT share the same factor here.
        const float p = longPersist ? 0.82f : 0.7f;
        const auto trace = design (0xfff3f3f2);
        const int n = (int) gonioFrames.size();
        juce::RectangleList<float> squares;
        const float contextScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        gonioStrokesNext.clear();
        for (int k = 0; k < n; ++k)
        {
            const int age = n - 1 - k;
            const float alpha = std::clamp (0.92f * std::pow (p, (float) age), 0.0f, 1.0f);
            if (alpha < 0.025f)
                continue;
            g.setColour (trace.withAlpha ((juce::uint8) std::nearbyint (alpha * 255.0f)));
            const auto& frame = gonioFrames[(size_t) k];
            const int m = (int) frame.size();
            const auto screen = [&] (int i) {
                const auto& q = frame[(size_t) i];
                // Screen y grows downwards, so the sample's y is subtracted to make positive
                // values point up.
                return juce::Point<float> (cx + q.x * zr, cy - q.y * zr);
            };
            if (dots)
            {
                squares.clear();
                squares.ensureStorageAllocated (m);
                for (int i = 0; i < m; ++i)
                {
                    const auto pt = screen (i);
                    // Snaps each dot to the physical pixel grid so that it covers 2 by 2 device
                    // pixels without blurred edges. At s = 2, an x of 100.3 becomes 201 device
                    // pixels, and the square runs from 100 to 101 in drawing units.
                    const float qx = std::round (pt.x * s), qy = std::round (pt.y * s);
                    // Skips the overlap work that add() does against the rectangles already in the
                    // list, which would grow costly with many dots.
                    squares.addWithoutMerging ({ (qx - 1.0f) / s, (qy - 1.0f) / s, 2.0f / s, 2.0f / s });
                }
                g.fillRectList (squares);
                continue;
            }
            if (m < 2)
                continue;

            // Each segment is stroked and filled on its own (where segments cross, both blend), as
            // juce::Graphics::strokePath does; the outlines of a frame drawn before are reused.
            const auto sameFrame = [&] (const GonioStrokes& e) {
                // Floats are compared exactly, so any change of centre, zoom, radius or display
                // scale rebuilds the outlines. The sizes are compared first, which keeps memcmp
                // within both arrays. Colour is not part of the key: the same outlines are
                // refilled fainter as the frame ages.
                return e.cx == cx && e.cy == cy && e.zr == zr && e.scale == contextScale && e.points.size() == frame.size()
                       && std::memcmp (e.points.data(), frame.data(), frame.size() * sizeof (GonioPoint)) == 0;
            };
            auto kept = std::find_if (gonioStrokes.begin(), gonioStrokes.end(), sameFrame);
            if (kept != gonioStrokes.end())
                gonioStrokesNext.push_back (std::move (*kept));
            else
            {
                GonioStrokes strokes { frame, cx, cy, zr, contextScale, {} };
                // Thins out long frames. Below 220 points step is 1 and each point is used; 220
                // points give a step of 2, and 550 a step of 5 with 109 segments.
                int step = (m / 2) / 55;
                if (step < 2)
                    step = 1;
                juce::Path segment;
                for (int i = 0; i + step < m; i += step)
                {
                    // The outer neighbours are clamped to the first and last point, since the ends
                    // of the trace have nothing beyond them.
                    const auto p0 = screen (std::max (i - step, 0));
                    const auto p1 = screen (i);
                    const auto p2 = screen (std::min (i + step, m - 1));
                    const auto p3 = screen (std::min (i + 2 * step, m - 1));
                    segment.clear();
                    segment.startNewSubPath (p1);
                    // Catmull-Rom spline written as a Bezier: the curve passes through p1 and p2,
                    // and a sixth of the distance between the neighbours sets each handle, so
                    // adjoining segments meet without a visible corner.
                    segment.cubicTo (p1 + (p2 - p0) / 6.0f, p2 - (p3 - p1) / 6.0f, p2);
                    // Long segments, where the signal moves fast, are drawn thinner. Length is
                    // measured against zr, so zooming does not change the weight. A step of 0.1 of
                    // zr gives 1.9 / 1.7, about 1.12; a step of 0.25 would give 0.69 and is held
                    // at 0.75.
                    const float t = std::clamp (1.9f / (1.0f + 7.0f * p1.getDistanceFrom (p2) / std::max (zr, 1.0f)), 0.75f, 1.9f);
                    strokes.outlines.emplace_back();
                    // Dividing by s turns the thickness into device pixels, so lines keep the same
                    // physical weight on a scaled display.
                    juce::PathStrokeType (t / s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                        .createStrokedPath (strokes.outlines.back(), segment, {}, contextScale);
                }
                // Counts the frames whose outlines had to be built, not the ones reused.
                ++gonioStrokeBuilds;
                gonioStrokesNext.push_back (std::move (strokes));
            }
            // Both branches have just pushed an entry, so back() is this frame's own set.
            for (const auto& outline : gonioStrokesNext.back().outlines)
                g.fillPath (outline);
        }
        // Only the outlines used in this render carry over to the next. In DOTS mode nothing is
        // pushed, so the swap leaves the cache empty and the next LINE render builds its outlines
        // afresh.
        std::swap (gonioStrokes, gonioStrokesNext);
    }

    // Axis labels.
    g.setFont (juce::Font (7.0f, juce::Font::bold));
    g.setColour (paletteColour (slotDimText, 0x99));
    g.drawText ("M", juce::Rectangle<int> ((int) cx - 6, (int) (cy - R) - 1, 12, 9), juce::Justification::centred, false);
    g.setColour (design (0xfff3f3f2, 0x99));
    g.drawText ("L", juce::Rectangle<int> ((int) (cx - d) - 10, (int) (cy - d) - 9, 12, 9), juce::Justification::centred, false);
    g.drawText ("R", juce::Rectangle<int> ((int) (cx + d) - 2, (int) (cy - d) - 9, 12, 9), juce::Justification::centred, false);

    // Correlation meter under the circle.
    {
        const float yS = strip.getY();
        const float mw = std::min (1.8f * R, iw - 6.0f);
        // Centres the bar under the circle while keeping it 1 inside the strip. std::clamp needs
        // its lower limit not above the upper one; capping mw at iw - 6 guarantees that, with at
        // least 4 to spare.
        const float mx = std::clamp (cx, xL + 1.0f + mw / 2.0f, xL + iw - 1.0f - mw / 2.0f) - mw / 2.0f;
        const float lh = std::min (sh - 2.0f, 11.0f);
        g.setColour (design (0xff8a94a0));
        g.setFont (uiFont (false, 7.5f));
        g.drawFittedText ("CORR", roundedBox (mx, yS + 1.0f, mw, lh), juce::Justification::centred, 1, 0.7f);

        // With the strip at its full 29, the label takes 11 and the bar gets 16.
        const float by = yS + 1.0f + lh, bh = sh - 2.0f - lh;
        const juce::Rectangle<float> bar (mx, by, mw, bh);
        g.setColour (design (0xff07080b));
        g.fillRoundedRectangle (bar, 2.5f);
        g.setColour (paletteColour (slotOutline, 0x99));
        g.drawRoundedRectangle (bar, 2.5f, 0.7f);

        g.setColour (paletteColour (slotDimText, 0x8c));
        g.setFont (uiFont (false, 6.5f));
        const juce::Rectangle<float> ends (mx + 3.0f, by, std::max (mw - 6.0f, 0.0f), std::max (bh, 0.0f));
        g.drawText ("-1", ends, juce::Justification::centredLeft, false);
        g.drawText ("+1", ends, juce::Justification::centredRight, false);

        if (bh > 2.0f)
        {
            g.setColour (paletteColour (slotOutline, 0xb2));
            g.fillRect (juce::Rectangle<float> ((float) (int) (mx + mw / 2.0f), by + 1.0f, 1.0f, bh - 2.0f));
        }
        const float c = std::clamp (correlation, -1.0f, 1.0f);
        const float nx = mx + mw / 2.0f + c * (mw / 2.0f - 8.0f);
        // Red marks a negative correlation; exactly 0 already takes the other colour.
        g.setColour (design (c < 0.0f ? 0xffcc3344 : 0xff22b8b0, 0xf5));
        g.fillRect (juce::Rectangle<float> (nx - 1.0f, by + 1.0f, 2.0f, bh - 2.0f));
    }

    // PERSIST (right), SPEED (left) at the foot of the circle, TYPE above SPEED.
    {
        std::array<juce::Rectangle<float>, 3> persist, speed;
        // drawOptionColumn() is 54 high, so both columns end level with the foot of the circle
        // area.
        const float yO = yG + gH - 54.0f;
        drawOptionColumn (g, "PERSIST", { "OFF", "SHORT", "LONG" }, gonPersist.load(), persist, { xR, yO });
        drawOptionColumn (g, "SPEED", { "FAST", "NORM", "SLOW" }, gonSpeed.load(), speed, { xL, yO });

        // Same placing as the ZOOM column, for two chips 29 high: 14.5 centres them, and 87 keeps
        // them 4 above SPEED. With gH at 138 the limit of yG + 51 wins over the centred yG + 54.5.
        const float yT = cy - 14.5f < yG + 12.0f ? yG + 12.0f : std::min (yG + gH - 87.0f, cy - 14.5f);
        g.setColour (design (0xff8a94a0));
        g.setFont (uiFont (false, 7.0f));
        g.drawFittedText ("TYPE", roundedBox (xL, yT - 10.0f, wl, 9.0f), juce::Justification::centred, 1, 0.55f);
        std::array<juce::Rectangle<float>, 2> type;
        const int selected = gonType.load();
        for (int k = 0; k < 2; ++k)
        {
            const juce::Rectangle<float> chip (xL + wl / 2.0f - 20.0f, yT + 16.0f * (float) k, 40.0f, 13.0f);
            type[(size_t) k] = chip;
            const bool on = k == selected;
            g.setColour (paletteColour (slotControlPlate, on ? 0x8c : 0x73));
            g.fillRoundedRectangle (chip, 3.0f);
            if (on)
            {
                g.setColour (design (0xffced0d3));
                g.drawRoundedRectangle ({ chip.getX() + 0.6f, chip.getY() + 0.6f, 38.8f, 11.8f }, 3.0f, 1.0f);
            }
            g.setColour (design (on ? 0xffe5e7ea : 0xff8a94a0));
            g.setFont (uiFont (false, 9.5f));
            // The index order has to match the trace code above, which draws dots when gonType is
            // 1.
            g.drawFittedText (k == 0 ? "LINE" : "DOTS",
                              juce::Rectangle<int> (juce::roundToInt (chip.getX()), juce::roundToInt (chip.getY()), 40, 13),
                              juce::Justification::centred, 1, 0.7f);
        }
        // All three sets are published under one lock, so a reader holding it never sees new
        // PERSIST chips beside old TYPE chips.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        persistChipAreas = persist;
        speedChipAreas = speed;
        typeChipAreas = type;
    }
}
