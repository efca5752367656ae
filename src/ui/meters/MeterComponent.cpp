#include "ui/meters/MeterComponent.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Level-to-fraction mapping of one picture.
struct BarScale
{
    float floorDb;
    float range;

    float fraction (float v) const noexcept { return std::clamp ((v - floorDb) / range, 0.0f, 1.0f); }
};

juce::Colour paletteColour (int slot, juce::uint8 alpha) { return currentPalette().slot (slot).withAlpha (alpha); }

// Gradient zone boundaries A, B, C of a scale.
std::array<float, 3> zoneBoundaries (int scale)
{
    if (scale >= 2 && scale <= 4)
    {
        const float ref = MeterComponent::kReferenceDb[(size_t) scale];
        return { ref - 12.0f, ref - 4.0f, ref };
    }
    if (scale == 5)
        return { -23.0f, -14.0f, -9.0f };
    return { -18.0f, -6.0f, -3.0f };
}

void hashIn (juce::uint64& h, juce::uint64 v) noexcept
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0x100000001b3ull;
}

void hashIn (juce::uint64& h, float v) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    hashIn (h, (juce::uint64) bits);
}

// Scale ticks and numbers into a context already mapped onto the label image.
void drawScaleLabels (juce::Graphics& g, juce::Rectangle<float> strip, float trackTop, float trackHeight, float bottom,
                      int segs, float floorDb, int scale, bool scaleRight)
{
    const auto majorColour = paletteColour (slotText, 0xcc);
    const auto minorColour = paletteColour (slotDimText, 0x8c);
    g.setFont (monoFont (false, 8.5f));

    for (const auto& tick : MeterComponent::scaleTicks (floorDb, scale))
    {
        const float t = std::clamp ((tick.valueDb - floorDb) / (-floorDb), 0.0f, 1.0f);
        const float y = bottom - t * 3.0f * (float) segs;
        if (y < trackTop - 1.0f || y > trackTop + trackHeight + 1.0f)
            continue;

        g.setColour (tick.major ? majorColour : minorColour);
        const float x0 = scaleRight ? strip.getX() + 0.5f : strip.getRight() - 3.5f;
        g.fillRect (juce::Rectangle<float> (x0, y, 3.0f, 0.8f));

        const int x1 = (int) strip.getX() + (scaleRight ? 4 : 0);
        // A number wider than its box is narrowed to fit rather than cut: "-28" must not read "-2".
        g.drawFittedText (tick.text, juce::Rectangle<int> (x1, (int) (y - 8.0f), (int) (strip.getWidth() - 4.0f), 14),
                          scaleRight ? juce::Justification::centredLeft : juce::Justification::centredRight, 1, 0.4f);
    }
}
} // namespace

MeterComponent::MeterComponent (Type)
{
    owner = this;
    // Every picture starts with a black fill of the whole meter: nothing beneath shows through.
    setOpaque (true);
    startTimer (16);
    pacer.attach (this, [this] { timerCallback(); }, this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
    pacer.detach();
    labelImage = {};
    stillImage = {};
    onWheel = nullptr;
    onZoomChanged = nullptr;
    onDoubleClick = nullptr;
}

int MeterComponent::currentScale() const noexcept { return std::clamp ((int) scaleIndex.load(), 0, 5); }

float MeterComponent::zoomedFloorDb() const noexcept
{
    return std::clamp (zoom.load() * meterTypeFloor[(size_t) currentScale()], -120.0f, -12.0f);
}

std::vector<MeterComponent::ScaleTick> MeterComponent::scaleTicks (float floorDb, int scale)
{
    scale = std::clamp (scale, 0, 5);
    const float refDb = kReferenceDb[(size_t) scale];
    const float range = -floorDb;
    const float step = range <= 20.0f ? 2.0f : (range <= 40.0f ? 3.0f : 6.0f);

    std::vector<ScaleTick> ticks;
    for (int i = 0;; ++i)
    {
        const float v = -step * (float) i;
        if (v < floorDb - 0.1f)
            break;
        const bool major = std::abs (v) < 0.01f || std::abs (v - refDb) < 0.01f || std::abs (v - (refDb + 4.0f)) < 0.01f;
        const float shown = scale <= 1 ? v : v - refDb;
        const auto text = std::abs (shown) < 0.01f ? juce::String ("0") : juce::String ((int) std::lround (shown));
        ticks.push_back ({ v, text, major });
    }
    return ticks;
}

//==================================================================================================
// Ticks.

void MeterComponent::consumePendingFlags()
{
    if (resetHoldsPending.exchange (false))
        peakHoldDb = rmsHoldDb = -100.0f;
    if (clipClearPending.exchange (false))
        clipLatched.store (false);
}

bool MeterComponent::updateGauge()
{
    // Fall and hold run on elapsed time, counted in steps of the 60 Hz design tick: the same meter
    // falls alike at 50, 60 or 144 Hz. A first tick, or one after a long gap, counts as one step.
    const double nowMs = pacer.clock();
    const double elapsedMs = nowMs - lastBallisticsMs;
    lastBallisticsMs = nowMs;
    const float steps = elapsedMs >= 0.0 && elapsedMs <= maxBallisticsGapMs ? (float) (elapsedMs / designTickMs) : 1.0f;

    peakDb -= 0.5f * steps;

    const auto fall = [steps] (float& holdDb, float& ticks, float& speed) {
        // A hold of 40.5 ticks lasts 41 whole ticks, as it did when counted down by one per tick.
        float left = steps;
        if (ticks > 0.0f)
        {
            const float held = std::min (ticks + 0.5f, left);
            ticks -= held;
            left -= held;
        }
        if (left > 0.0f)
        {
            speed = std::min (speed + 0.085f * left, 3.2f);
            holdDb -= speed * left;
        }
    };
    fall (peakHoldDb, peakHoldTicks, peakFallSpeed);
    fall (rmsHoldDb, rmsHoldTicks, rmsFallSpeed);
    // Below the lowest floor any scale shows, every level draws alike: the falls rest there, so a
    // meter in silence stops changing and stops repainting.
    peakDb = std::max (peakDb, restingLevelDb);
    peakHoldDb = std::max (peakHoldDb, restingLevelDb);
    rmsHoldDb = std::max (rmsHoldDb, restingLevelDb);

    shownRmsDb = rmsDb;

    const float target = zoomedFloorDb();
    shownFloorDb += (target - shownFloorDb) * 0.3f;
    if (std::abs (target - shownFloorDb) < 0.05f)
        shownFloorDb = target;

    // The picture changes only when one of its edges or markers moves by a whole device pixel (or a
    // colour changes): a level that creeps within a pixel, or any level below the floor, repaints
    // nothing.
    int height = 0;
    float pixelScale = 1.0f;
    if (active.load())
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        height = logicalHeight;
        pixelScale = renderScale;
    }
    else
    {
        height = getHeight();
    }
    const auto signature = drawnSignature ((float) height, pixelScale);
    bool changed = signature != shownSignature;
    shownSignature = signature;
    if (gaugeDirty.exchange (false))
        changed = true;
    return changed;
}

juce::uint64 MeterComponent::drawnSignature (float height, float pixelScale) const noexcept
{
    // The bars' geometry as renderGauge lays it out.
    const float lampH = hasClipLamp ? std::min (height, darkLampFace ? 10.0f : 6.0f) : 0.0f;
    const float barsH = std::max (0.0f, height - lampH - 2.0f); // the track and the side strip's inside
    const int segs = std::max (1, (int) ((barsH - 2.0f) / 3.0f));
    const float fullH = 3.0f * (float) segs;

    const int scale = currentScale();
    const float kOffset = scale >= 2 && scale <= 4 ? 3.01f : 0.0f;
    const float floorDb = shownFloorDb;
    const BarScale map { floorDb, std::max (1.0f, -floorDb) };
    const auto pixels = [pixelScale] (float logical) { return (juce::uint64) (juce::int64) std::lround (logical * pixelScale); };
    constexpr juce::uint64 notDrawn = ~0ull;

    juce::uint64 h = 0xcbf29ce484222325ull;
    hashIn (h, floorDb);
    hashIn (h, (juce::uint64) scale);
    hashIn (h, (juce::uint64) (clipLatched.load() ? 1 : 0));

    // Main bar: its top edge.
    const float valueFraction = map.fraction (scale == 0 ? peakDb : shownRmsDb + kOffset);
    hashIn (h, valueFraction > 0.002f ? pixels (valueFraction * fullH) : notDrawn);
    // RMS hold glow: its top edge and, near the floor, its strength.
    if (valueFraction > 0.002f && rmsHoldDb > floorDb)
    {
        hashIn (h, pixels (map.fraction (rmsHoldDb + kOffset) * fullH));
        hashIn (h, (juce::uint64) std::lround (std::min (1.0f, (rmsHoldDb - floorDb) * 0.5f) * 0.3f * 255.0f));
    }
    else
    {
        hashIn (h, notDrawn);
    }
    // Side strip: the peak column's top and the hold marker.
    const float columnH = map.fraction (peakDb) * barsH;
    hashIn (h, columnH > 0.5f ? pixels (columnH) : notDrawn);
    hashIn (h, peakHoldDb > floorDb ? pixels (map.fraction (peakHoldDb) * barsH) : notDrawn);
    return h;
}

void MeterComponent::timerCallback()
{
    if (! pacer.admitTick (pacer.clock()))
        return;
    // A stopped timer runs again; one that only watches while the v-blank drives is the pacer's.
    if (getTimerInterval() != 16 && getTimerInterval() != VSyncPacer::watchIntervalMs)
        startTimer (16);
    if (active.load())
        return; // the gauge thread advances the meter

    if (! updateGauge())
        return;
    if (hasScaleStrip && std::abs (zoomedFloorDb() - shownFloorDb) < 0.05f)
    {
        auto bars = getLocalBounds();
        if (scaleAtRight)
            bars.removeFromRight (scaleStripWidth);
        else
            bars.removeFromLeft (scaleStripWidth);
        repaint (bars);
    }
    else
    {
        repaint();
    }
}

//==================================================================================================
// Mouse.

void MeterComponent::bumpAndRepaint()
{
    ++generation;
    if (! active.load())
        repaint();
}

void MeterComponent::applyZoom (float z)
{
    z = std::clamp (z, 0.15f, 3.0f);
    if (onZoomChanged)
    {
        onZoomChanged (z);
        return;
    }
    zoom.store (z);
    bumpAndRepaint();
}

void MeterComponent::mouseDown (const juce::MouseEvent& e)
{
    lampPress = false;
    if (e.mods.isRightButtonDown())
    {
        boxActive = true;
        boxPastThreshold = false;
        boxStart = e.position;
        boxDraft = {};
        const juce::SpinLock::ScopedLockType sl (boxLock);
        boxVisible = false;
        boxRect = {};
        return;
    }

    if (hasClipLamp && clipLatched.load())
    {
        // A click on a lit lamp only puts it out.
        clipLatched.store (false);
        if (active.load())
        {
            clipClearPending.store (true);
            ++generation;
        }
        else
        {
            repaint();
        }
        lampPress = true;
        return;
    }

    dragStartY = (float) e.y;
    zoomAtDragStart = zoom.load();
}

void MeterComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (lampPress)
        return;

    if (! boxActive)
    {
        applyZoom (std::exp (((float) e.y - dragStartY) * 0.006f) * zoomAtDragStart);
        return;
    }

    if (! boxPastThreshold && e.position.getDistanceFrom (boxStart) <= 5.0f)
        return;
    boxPastThreshold = true;
    const auto spanned = juce::Rectangle<float> (boxStart, e.position);
    boxDraft = spanned.getIntersection (getLocalBounds().toFloat());
    {
        const juce::SpinLock::ScopedLockType sl (boxLock);
        boxVisible = boxPastThreshold;
        boxRect = boxDraft;
    }
    ++generation;
    repaint();
}

void MeterComponent::mouseUp (const juce::MouseEvent&)
{
    lampPress = false;
    if (! boxActive)
        return;

    const float top = barTop.load();
    const float bottom = barBottom.load();
    if (boxPastThreshold && boxDraft.getHeight() >= 8.0f && bottom > top + 1.0f)
    {
        // The scale runs linearly from 0 dB at the top to the floor at the bottom: the box's bottom
        // edge becomes the new floor.
        const float currentFloor = zoomedFloorDb();
        const float f = std::clamp ((boxDraft.getBottom() - top) / (bottom - top), 0.0f, 1.0f);
        const float wantedFloor = f * currentFloor;
        applyZoom (wantedFloor / (currentFloor / std::max (zoom.load(), 0.01f)));
    }

    boxActive = false;
    boxPastThreshold = false;
    boxDraft = {};
    {
        const juce::SpinLock::ScopedLockType sl (boxLock);
        boxVisible = false;
        boxRect = {};
    }
    ++generation;
    repaint();
}

void MeterComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (active.load())
    {
        resetHoldsPending.store (true);
        ++generation;
    }
    else
    {
        peakHoldDb = rmsHoldDb = -100.0f;
        repaint();
    }

    if (onDoubleClick)
    {
        onDoubleClick();
        return;
    }
    zoom.store (1.0f);
    bumpAndRepaint();
}

void MeterComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (onWheel)
        onWheel (e, wheel);
    else
        juce::Component::mouseWheelMove (e, wheel);
}

//==================================================================================================
// Picture.

void MeterComponent::paint (juce::Graphics& g)
{
    // While the gauge thread owns the meter's state, only its finished picture is shown (over the
    // black its pictures start with, as the meter is opaque).
    if (active.load())
        g.fillAll (juce::Colours::black);
    if (paintCachedImage (g))
        return;
    renderGauge (g, getLocalBounds());
}

void MeterComponent::renderGauge (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    const auto area = bounds.toFloat();
    const bool mainHidden = mainBarHidden.load();
    const bool sideHidden = sideBarHidden.load();
    const bool lampLit = clipLatched.load();

    const int scale = currentScale();
    const float kOffset = scale >= 2 && scale <= 4 ? 3.01f : 0.0f;
    const float refDb = kReferenceDb[(size_t) scale];

    // Layout.
    auto bars = area;
    juce::Rectangle<float> strip;
    if (hasScaleStrip)
    {
        const float s = std::min (area.getWidth(), (float) scaleStripWidth);
        strip = scaleAtRight ? bars.removeFromRight (s) : bars.removeFromLeft (s);
    }
    juce::Rectangle<float> lamp;
    if (hasClipLamp)
        lamp = bars.removeFromTop (std::min (bars.getHeight(), darkLampFace ? 10.0f : 6.0f));
    const float p = std::min (bars.getWidth(), 5.0f);
    const bool sideRight = channelIndex == 1;
    const auto side = sideRight ? bars.removeFromRight (p) : bars.removeFromLeft (p);
    const auto mainBar = bars;
    const juce::Rectangle<float> track (mainBar.getX(), mainBar.getY() + 1.0f, mainBar.getWidth(),
                                        std::max (0.0f, mainBar.getHeight() - 2.0f));
    const juce::Rectangle<float> inner (side.getX() + 0.6f, side.getY() + 1.0f, std::max (0.0f, side.getWidth() - 1.2f),
                                        std::max (0.0f, side.getHeight() - 2.0f));

    // What never moves with the levels: the black ground, the clip lamp, the track's well and
    // outline and the side strip's well. None of what follows is drawn under them, and they share no
    // pixel with the bars drawn later in the track, so a picture of them drawn once per layout and
    // copied in is the same as drawing them.
    const auto drawStill = [&] (juce::Graphics& sg) {
        sg.setColour (juce::Colours::black);
        sg.fillRect (area);
        if (mainHidden && sideHidden)
            return;
        if (hasClipLamp)
        {
            const juce::Rectangle<float> face (lamp.getX() + 1.0f, lamp.getY() + 1.0f, std::max (0.0f, lamp.getWidth() - 2.0f),
                                               std::max (0.0f, lamp.getHeight() - 2.0f));
            if (lampLit)
            {
                sg.setColour (juce::Colour (litLampArgb));
                sg.fillRoundedRectangle (face, 2.0f);
            }
            else if (darkLampFace)
            {
                sg.setColour (themedColour (juce::Colour (0xff1a0a0e)));
                sg.fillRoundedRectangle (face, 2.0f);
                sg.setColour (themedColour (juce::Colour (0xff3a1620)));
                sg.drawRoundedRectangle ({ lamp.getX() + 1.5f, lamp.getY() + 1.5f, std::max (0.0f, lamp.getWidth() - 3.0f),
                                           std::max (0.0f, lamp.getHeight() - 3.0f) },
                                         2.0f, 0.7f);
            }
        }
        if (! mainHidden)
        {
            sg.setColour (juce::Colours::black);
            sg.fillRoundedRectangle (track, 2.5f);
            sg.setColour (paletteColour (slotOutline, 0x6b));
            sg.drawRoundedRectangle (track, 2.5f, 0.7f);
        }
        if (! sideHidden)
        {
            sg.setColour (juce::Colours::black);
            sg.fillRoundedRectangle (inner, 1.5f);
        }
    };

    // The copy is exact where the gauge thread draws: at the picture's origin (the rasteriser's edges
    // depend a little on where a shape lies), with logical pixels mapped onto device pixels by a power
    // of two (a picture drawn at that scale lands back on whole pixels). Elsewhere, as on the message
    // thread inside the window, the layer is drawn.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool exactCopy = active.load() && (pixelScale == 1.0f || pixelScale == 2.0f || pixelScale == 4.0f);
    if (stillLayerCached && exactCopy)
    {
        juce::uint64 key = 0xcbf29ce484222325ull;
        hashIn (key, (juce::uint64) currentThemeIndex.load());
        for (float v : { area.getX(), area.getY(), area.getWidth(), area.getHeight(), pixelScale, (float) scaleStripWidth })
            hashIn (key, v);
        hashIn (key, (juce::uint64) ((mainHidden ? 1 : 0) | (sideHidden ? 2 : 0) | (lampLit ? 4 : 0) | (hasClipLamp ? 8 : 0)
                                     | (darkLampFace ? 16 : 0) | (hasScaleStrip ? 32 : 0) | (scaleAtRight ? 64 : 0)
                                     | (sideRight ? 128 : 0)));
        if (! stillImage.isValid() || key != stillImageKey)
        {
            const int w = std::max (1, (int) std::ceil (area.getWidth() * pixelScale));
            const int h = std::max (1, (int) std::ceil (area.getHeight() * pixelScale));
            stillImage = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
            stillImageKey = key;
            juce::Graphics sg (stillImage);
            sg.addTransform (juce::AffineTransform::translation (-area.getX(), -area.getY()).scaled (pixelScale));
            drawStill (sg);
        }
        g.setOpacity (1.0f);
        g.drawImageTransformed (stillImage, juce::AffineTransform::scale (1.0f / pixelScale).translated (area.getX(), area.getY()));
    }
    else
    {
        drawStill (g);
    }
    if (mainHidden && sideHidden)
        return;

    // Bar geometry.
    const int segs = std::max (1, (int) ((track.getHeight() - 2.0f) / 3.0f));
    const float fullH = 3.0f * (float) segs;
    const float bottom = track.getY() + track.getHeight() - 1.0f;
    const float floorDb = shownFloorDb;
    const BarScale map { floorDb, std::max (1.0f, -floorDb) };

    const float value = scale == 0 ? peakDb : shownRmsDb + kOffset;
    const float valueFraction = map.fraction (value);

    if (! mainHidden && valueFraction > 0.002f)
    {
        const auto green = themedColour (juce::Colour (0xff6edba4));
        const auto yellow = themedColour (juce::Colour (0xffe0dc55));
        const auto orange = themedColour (juce::Colour (0xffd87830));
        auto red = themedColour (juce::Colour (0xffdd3b2a));
        const int theme = currentThemeIndex.load();
        if (theme == themeMono || theme == themeDuo)
            red = red.withMultipliedBrightness (0.55f);

        // RMS hold glow.
        if (rmsHoldDb > floorDb)
        {
            const float yH = std::clamp (bottom - map.fraction (rmsHoldDb + kOffset) * fullH, track.getY() + 1.0f,
                                         track.getY() + track.getHeight() - 2.0f);
            const float glowH = std::min (bottom - yH, 40.0f);
            const float d = (rmsHoldDb - floorDb) * 0.5f;
            const float alpha = d < 0.0f ? 0.0f : std::min (1.0f, d) * 0.3f;
            const auto glow = themedColour (juce::Colour (0xffbdb995));
            if (glowH > 0.0f)
            {
                g.setGradientFill (juce::ColourGradient (glow.withAlpha (alpha), 0.0f, yH, glow.withAlpha (0.0f), 0.0f, yH + glowH, false));
                g.fillRect (juce::Rectangle<float> (track.getX() + 1.0f, yH, track.getWidth() - 2.0f, glowH));
            }
        }

        // Bar gradient: green at the bottom to the top colour at the full height.
        juce::ColourGradient gradient (green, 0.0f, bottom, isInputMeter ? orange : red, 0.0f, bottom - fullH, false);
        const auto zones = zoneBoundaries (scale);
        const auto stop = [&] (float levelDb, juce::Colour c) {
            const float pos = map.fraction (levelDb);
            if (pos > 0.01f && pos < 0.99f)
                gradient.addColour (pos, c);
        };
        stop (zones[0] - 0.22f, green);
        stop (zones[0] + 0.22f, yellow);
        stop (zones[1] - 0.22f, yellow);
        stop (zones[1] + 0.22f, orange);
        if (! isInputMeter)
        {
            stop (zones[2] - 0.22f, orange);
            stop (std::min (0.0f, zones[2] + 0.22f), red);
        }
        g.setGradientFill (gradient);
        g.fillRoundedRectangle ({ track.getX() + 1.0f, bottom - valueFraction * fullH, track.getWidth() - 2.0f, valueFraction * fullH }, 1.2f);
    }

    // Target line.
    const float target = targetLufs.load();
    if (targetLineOn.load() && target > -90.0f && scale != 0 && ! mainHidden)
    {
        const float t = map.fraction (target + kOffset);
        if (t > 0.01f && t < 0.999f)
        {
            const float y = bottom - t * 3.0f * (float) segs;
            const auto colour = themedColour (juce::Colour (0xff49b6f0)).withAlpha ((juce::uint8) 0xbf);
            g.setColour (colour);
            for (float x = mainBar.getX(); x < mainBar.getRight(); x += 2.5f)
                g.fillRect (juce::Rectangle<float> (x, y - 0.5f, std::min (1.0f, mainBar.getRight() - x), 1.0f));
            if (! strip.isEmpty())
            {
                g.setFont (monoFont (false, 7.0f));
                g.drawText ("TGT", juce::Rectangle<float> (strip.getX(), y - 4.0f, strip.getWidth(), 8.0f),
                            scaleAtRight ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
            }
        }
    }

    // Side strip: the instantaneous peak and its hold marker.
    if (! sideHidden)
    {
        const float columnH = map.fraction (peakDb) * inner.getHeight();
        if (columnH > 0.5f)
        {
            const auto teal = themedColour (juce::Colour (0xff22b8b0));
            const float columnTop = inner.getBottom() - columnH;
            juce::ColourGradient gradient (teal.withAlpha ((juce::uint8) 0xf2), 0.0f, columnTop, teal.withAlpha ((juce::uint8) 0x0a),
                                           0.0f, inner.getBottom(), false);
            gradient.addColour (0.45, teal.withAlpha ((juce::uint8) 0x66));
            g.setGradientFill (gradient);
            g.fillRoundedRectangle ({ inner.getX(), columnTop, inner.getWidth(), columnH }, 1.0f);
        }
        if (peakHoldDb > floorDb)
        {
            const float y = std::clamp (inner.getBottom() - map.fraction (peakHoldDb) * inner.getHeight(), inner.getY(),
                                        inner.getBottom() - 1.5f);
            g.setColour (paletteColour (slotText, 0xcc));
            g.fillRect (juce::Rectangle<float> (inner.getX(), y - 0.8f, inner.getWidth(), 1.6f));
        }
    }

    // Track edges for the box zoom.
    if (strip.getWidth() > 0.0f && ! mainHidden)
        barTop.store (track.getY());
    barBottom.store (track.getY() + track.getHeight());

    // Scale ticks and numbers, from the cache.
    juce::uint64 key = 0xcbf29ce484222325ull;
    hashIn (key, (juce::uint64) currentThemeIndex.load());
    for (float v : { strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight(), track.getY(), track.getHeight(), 3.0f,
                     floorDb, (float) segs, (float) scale, scaleAtRight ? 1.0f : 0.0f, pixelScale, refDb })
        hashIn (key, v);

    if (! labelImage.isValid() || key != labelImageKey)
    {
        auto labelArea = strip;
        if (strip.getWidth() > 0.0f)
            labelArea = strip.getUnion ({ strip.getX(), track.getY() - 8.0f, strip.getWidth(), track.getHeight() + 16.0f });
        const int w = std::max (1, (int) std::ceil (labelArea.getWidth() * pixelScale));
        const int h = std::max (1, (int) std::ceil (labelArea.getHeight() * pixelScale));
        labelImage = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        labelImageKey = key;
        labelImageArea = labelArea;
        if (strip.getWidth() > 0.0f)
        {
            juce::Graphics lg (labelImage);
            lg.addTransform (juce::AffineTransform::translation (-labelArea.getX(), -labelArea.getY()).scaled (pixelScale));
            drawScaleLabels (lg, strip, track.getY(), track.getHeight(), bottom, segs, floorDb, scale, scaleAtRight);
        }
    }
    if (strip.getWidth() > 0.0f)
    {
        g.setOpacity (1.0f);
        g.drawImageTransformed (labelImage, juce::AffineTransform::scale (1.0f / pixelScale)
                                                .translated (labelImageArea.getX(), labelImageArea.getY()));
    }

    // Scale name.
    if (scale != 0)
    {
        const int h = std::min ((int) std::lround (track.getHeight()), 10);
        g.setColour (paletteColour (slotDimText, 0x8c));
        g.setFont (monoFont (true, 8.0f));
        g.drawText (meterScaleLabels[(size_t) scale],
                    juce::Rectangle<int> ((int) std::lround (track.getX()),
                                          (int) std::lround (track.getY()) + (int) std::lround (track.getHeight()) - h,
                                          (int) std::lround (track.getWidth()), h),
                    juce::Justification::centred, false);
    }

    // Rubber band.
    bool visible = false;
    juce::Rectangle<float> box;
    {
        const juce::SpinLock::ScopedLockType sl (boxLock);
        visible = boxVisible;
        box = boxRect;
    }
    if (visible && box.getWidth() > 0.0f && box.getHeight() > 0.0f)
    {
        g.setColour (paletteColour (slotText, 0x14));
        g.fillRect (box);
        g.setColour (paletteColour (slotText, 0xd9));
        g.drawRect (box, 1.0f);
    }
}
