// The LIMITER panel's face: the panel, the GR read-out and what is drawn over the children.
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

// ---------------------------------------------------------------------------------------------
// Helpers of the face

juce::uint32 LimiterPanel::panelBlack (int theme) { return unitPanelFaceDesign (theme); }

float LimiterPanel::rawValue (const char* id, float fallback) const
{
    return tickValues.value (id, fallback);
}

bool LimiterPanel::limiterPowered() const { return rawValue ("lim_power", 1.0f) > 0.5f; }
bool LimiterPanel::limiterBypassed() const { return rawValue ("lim_bypass", 0.0f) > 0.5f; }

// ---------------------------------------------------------------------------------------------
// Painting

void LimiterPanel::paint (juce::Graphics& g)
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    const bool powered = limiterPowered();

    // 1. Panel black.
    g.fillAll (themed (panelBlack (currentThemeIndex.load())));

    // 2. The monitor row's rule (ending at the history when the history spans its height) and caption.
    if (! monitorRowArea.isEmpty())
    {
        const int y = monitorRowArea.getY();
        const float end = historySpansY (historyArea, y) ? historyArea.getX() : (float) getWidth();
        g.setColour (slotAlpha (slotOutline, 0xb2));
        g.fillRect (0.0f, (float) y, end, 1.0f);
        const auto stereo = monitorButtons[0].getBounds();
        const juce::Rectangle<int> caption (stereo.getX() - 4 - 58, stereo.getY(), 58, stereo.getHeight());
        if (caption.getX() >= polarityButton.getRight() + 2)
        {
            g.setColour (themed (0xff8a94a0));
            g.setFont (monoFont (false, 9.0f));
            g.drawText ("MONITOR", caption, juce::Justification::centredRight, false);
        }
    }

    // 3. Top and right edges.
    g.setColour (slotAlpha (slotOutline, 0xb2));
    g.fillRect (0, 0, getWidth(), 1);
    g.fillRect (getWidth() - 1, 0, 1, getHeight());

    // 4. Header plate.
    const auto plate = juce::Rectangle<int>::leftTopRightBottom (0, 1, headerArea.getRight(), headerArea.getBottom());
    g.setColour (paletteSlot (slotPopupMenuBase));
    g.fillRect (plate);

    // 5. Title beside the lamp.
    {
        const float x = powerLedArea.getRight() + 8.0f;
        const float end = std::min ((float) headerArea.getRight(), (float) bypassButton.getX() - 4.0f);
        g.setFont (uiFont (false, 13.0f));
        g.setColour (powered ? slotAlpha (slotText, 0xb8) : slotAlpha (slotDimText, 0x80));
        g.drawText ("MASTER LIMITER", juce::Rectangle<float> (x, powerLedArea.getCentreY() - 8.0f, std::max (0.0f, end - x), 16.0f),
                    juce::Justification::centredLeft, true);
    }

    // 6. Settings-row dividers.
    if (dividerX[0] > 0.0f && modeButton.getHeight() > 0)
    {
        g.setColour (slotAlpha (slotOutline, 0xa6));
        for (const float x : dividerX)
            g.fillRect (x, (float) modeButton.getY() + 1.0f, 1.0f, (float) modeButton.getHeight() - 2.0f);
    }

    // 7. Power lamp.
    drawStatusLed (g, powered, powerLedArea);

    // 8. History (skipped where it lies outside the area being painted, as in the strips' snapshots);
    // 9. the GR bar unless the gauge thread draws it.
    if (g.clipRegionIntersects (historyArea.getSmallestIntegerContainer()))
        paintHistory (g, historyArea);
    if (! grBar.active.load())
        paintReadout (g, readoutArea, grNowDb, grHeldDb, historyRangeDb, historyArea.getHeight(), readoutSpareWidth);

    // 10. Bypassed: a veil over everything but the monitor row and the header.
    if (limiterBypassed())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (monitorRowArea);
        g.excludeClipRegion (plate);
        g.setColour (slotAlpha (slotWindowBackground, 0x80));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }

    // 11. Zoom box.
    if (zoomBoxMoved && zoomBoxRect.getWidth() > 0.0f && zoomBoxRect.getHeight() > 0.0f)
    {
        g.setColour (slotAlpha (slotText, 0x14));
        g.fillRect (zoomBoxRect);
        g.setColour (slotAlpha (slotText, 0xd9));
        g.drawRect (zoomBoxRect, 1.0f);
    }

    FpsProbe::record ("LIM paint", juce::Time::getMillisecondCounterHiRes() - started);
}

void LimiterPanel::paintReadout (juce::Graphics& g, juce::Rectangle<float> box, float grNow, float grHeld, float rangeDb, float scaleHeight,
                                 float textWidth)
{
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;
    const float l = std::min (box.getHeight(), 30.0f);
    const auto well = box.withTrimmedBottom (l);
    paintMeterWell (g, well);

    // The bar shares the history's vertical GR scale.
    const float f = rangeDb < 0.0f ? juce::jlimit (0.0f, 1.0f, grNow / rangeDb) : 0.0f;
    paintReductionFill (g, box.getX(), box.getY(), box.getWidth(),
                        std::min (f * (scaleHeight > 1.0f ? scaleHeight : well.getHeight()), box.getHeight()));
    paintMeterWellOutline (g, well);

    // The held value over the top of the well, "GR" under it.
    const float v = std::min (l, 19.0f);
    const float w = std::round (std::max (box.getWidth(), textWidth));
    const auto valueBox = meterValueBox (box.getX(), box.getWidth(), box.getY(), v, w);
    if (grHeld > -0.05f)
    {
        g.setColour (slotAlpha (slotDimText, 0x8c));
        drawSignedValueReadout (g, monoFont (true, 12.0f), false, 0.0f, valueBox);
    }
    else
    {
        g.setColour (themed (grHeld < -12.0f ? 0xffcc3344 : 0xffeaedf0).withAlpha ((juce::uint8) 0xf2));
        drawSignedValueReadout (g, monoFont (true, 12.0f), false, grHeld, valueBox);
    }
    paintMeterCaption (g, "GR", monoFont (true, 7.5f), juce::Rectangle<float> (box.getX(), box.getY() + v, box.getWidth(), l - v));
}

void LimiterPanel::paintOverChildren (juce::Graphics& g)
{
    // IN TRIM flash: two pulses after APPLY TARGET.
    if (inTrimFlashTime < 0.3f)
    {
        const float s = std::sin (inTrimFlashTime * juce::MathConstants<float>::pi / 0.15f);
        const float a = 0.42f * s * s;
        if (a > 0.01f)
        {
            const auto centre = inTrimKnob.getBounds().toFloat().getCentre();
            const float radius = 0.95f * (float) inTrimKnob.getWidth();
            const auto gold = themed (0xffe6d98c);
            juce::ColourGradient glow (gold.withAlpha (a), centre, gold.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
            glow.addColour (0.45, gold.withAlpha (0.55f * a));
            g.setGradientFill (glow);
            g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        }
    }

    // Limiter off: the strips between the header and the monitor row, less the history, are drawn
    // again desaturated; only where they meet the area being painted.
    if (! limiterPowered() && ! snapshotInProgress)
    {
        const int top = headerArea.getBottom();
        const int bottom = monitorRowArea.isEmpty() ? getHeight() : monitorRowArea.getY();
        if (bottom <= top)
            return;
        juce::RectangleList<int> strips (juce::Rectangle<int> (0, top, getWidth(), bottom - top));
        strips.subtract (historyArea.getSmallestIntegerContainer());
        const auto clip = g.getClipBounds();
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        for (const auto& strip : strips)
        {
            const auto r = strip.getIntersection (clip);
            if (r.isEmpty())
                continue;
            snapshotInProgress = true;
            auto image = createComponentSnapshot (r, true, scale);
            snapshotInProgress = false;
            image.desaturate();
            g.drawImage (image, r.toFloat());
        }
    }
}
