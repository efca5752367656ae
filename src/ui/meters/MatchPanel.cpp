#include "ui/meters/MatchPanel.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
juce::Colour paletteColour (int slot, juce::uint8 alpha) { return currentPalette().slot (slot).withAlpha (alpha); }

const juce::String& noReadingText()
{
    static const juce::String text (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x88\x9e")); // "–∞"
    return text;
}

int pillWidth (const char* label) { return measurePillWidth (&label, 1); }

bool containsPoint (juce::Rectangle<float> r, juce::Point<int> p)
{
    const auto px = (float) p.x, py = (float) p.y;
    return r.getX() <= px && px < r.getX() + r.getWidth() && r.getY() <= py && py < r.getY() + r.getHeight();
}

// The blinking red of an over: full red with a pulsing alpha.
juce::Colour overRed (float alpha) { return juce::Colour (0xffff2d32).withAlpha ((juce::uint8) std::lround (255.0f * alpha)); }
} // namespace

MatchPanel::MatchPanel()
{
    ldnsButton.setClickingTogglesState (true);
    ldnsButton.setToggleState (true, juce::dontSendNotification);
    ldnsButton.getProperties().set (ButtonStyleProperties::tightText, true);
    ldnsButton.setTooltip ("Loudness display on/off (measurement keeps running)");
    ldnsButton.onClick = [this] {
        setLoudnessEnabled (ldnsButton.getToggleState());
        if (onLoudnessEnabledChanged)
            onLoudnessEnabledChanged (loudnessEnabled);
    };
    addAndMakeVisible (ldnsButton);

    targetButton.setTooltip ("Loudness target - the I read-out colors against it");
    addDogEarButton (*this, targetButton, [this] { showLoudMenu(); });

    addDogEarButton (*this, truePeakModeButton, [this] { toggleTruePeakMode(); });
    addDogEarButton (*this, grModeButton, [this] { toggleGrMode(); });
    for (auto* b : { &truePeakModeButton, &grModeButton })
    {
        b->getProperties().set (ButtonStyleProperties::dogEar, false);
        b->getProperties().set (ButtonStyleProperties::cycleButton, true);
    }

    applyButton.getProperties().set (ButtonStyleProperties::forceLit, true);
    applyButton.setTooltip ("Apply target: write the measured delta to the chosen LUFS target into the limiter IN TRIM "
                            "(one shot - the measurement restarts)");
    applyButton.onClick = [this] { applyTarget(); };
    addAndMakeVisible (applyButton);

    startTimer (16);
    pacer.attach (this, [this] { timerCallback(); }, this);
}

MatchPanel::~MatchPanel()
{
    stopTimer();
    pacer.detach();
}

int MatchPanel::clampedTarget() const noexcept { return std::clamp ((int) targetIndex, 0, 4); }

void MatchPanel::setLoudnessEnabled (bool enabled)
{
    loudnessEnabled = enabled;
    ldnsButton.setToggleState (enabled, juce::dontSendNotification);
    targetButton.setEnabled (enabled);
    applyButton.getProperties().set (ButtonStyleProperties::forceLit, enabled);
    if (! enabled)
        applyButton.setEnabled (false);
    applyButton.repaint();
    repaint();
}

//==================================================================================================
// Read-out texts and colours.

juce::Colour MatchPanel::getLoudnessReadoutColour() const
{
    const int index = clampedTarget();
    if (index == 0 || integratedLufs < -90.0f)
        return paletteColour (slotText, 0xe6);
    const float d = integratedLufs - targetLevelLufs[(size_t) index];
    if (d > 2.0f)
        return themedColour (juce::Colour (0xffcc3344));
    if (d > 0.5f)
        return themedColour (juce::Colour (0xffd89840));
    if (d < -0.5f)
        return paletteColour (slotText, 0xf2);
    return themedColour (juce::Colour (0xff3dd68c));
}

juce::String MatchPanel::formatTargetDifference() const
{
    const int index = clampedTarget();
    if (index == 0 || integratedLufs < -90.0f)
        return {};
    const float d = integratedLufs - targetLevelLufs[(size_t) index];
    const juce::String arrow (d >= 0.0f ? juce::CharPointer_UTF8 ("\xe2\x86\x91") : juce::CharPointer_UTF8 ("\xe2\x86\x93"));
    return arrow + juce::String (std::abs (d), 1);
}

juce::String MatchPanel::integratedText() const
{
    return integratedLufs < -90.0f ? noReadingText() : juce::String (integratedLufs, 1);
}

juce::String MatchPanel::loudnessRangeText() const { return "LRA " + juce::String (loudnessRangeLu, 1); }

juce::String MatchPanel::truePeakText() const
{
    const float v = shownTruePeakDb();
    if (v < -99.0f)
        return noReadingText();
    return (v > 0.0f ? "+" : "") + juce::String (v, 1);
}

juce::String MatchPanel::totalGrText() const
{
    const float v = shownTotalGrDb();
    return juce::String (std::abs (v) < 0.05f ? 0.0f : v, 1);
}

juce::String MatchPanel::latencyMsText() const
{
    return juce::String ((double) latencySamples * 1000.0 / sampleRate, 1) + " ms";
}

juce::String MatchPanel::latencyDetailText() const
{
    const double k = sampleRate / 1000.0;
    const double rounded = (double) std::llround (k);
    const auto kHz = std::abs (k - rounded) < 0.05 ? juce::String ((juce::int64) rounded) : juce::String (k, 1);
    return juce::String (latencySamples) + " smp - " + kHz + "k";
}

//==================================================================================================
// Layout and picture.

void MatchPanel::resized()
{
    const int W = std::max (0, getWidth() - 16);
    const int H = std::max (0, getHeight() - 16);
    const int latencyH = std::min (H, 34);
    int rest = H - latencyH;
    latencyArea = juce::Rectangle<int> (8, 8 + rest, W, latencyH).toFloat();

    rest -= std::min (rest, 3);
    const int rowH = std::min (rest, 42);
    rest -= rowH;
    const int half = W / 2;
    truePeakArea = juce::Rectangle<int> (8, 8 + rest, half, rowH).toFloat();
    totalGrArea = juce::Rectangle<int> (8 + half, 8 + rest, W - half, rowH).toFloat();
    rest -= std::min (rest, 3);
    loudnessArea = juce::Rectangle<int> (8, 8, W, rest).toFloat();

    const int m = std::min (pillWidth ("MAX"), half - 6);
    const auto placeMode = [m] (juce::Button& b, juce::Rectangle<float> cell) {
        b.setBounds ((int) (cell.getCentreX() - (float) m / 2.0f), (int) (cell.getBottom() - 14.0f), m, 13);
    };
    placeMode (truePeakModeButton, truePeakArea);
    placeMode (grModeButton, totalGrArea);

    const int t = pillWidth ("-14 LUFS");
    targetButton.setBounds ((int) (loudnessArea.getRight() - (float) t), (int) (loudnessArea.getY() - 1.0f), t, 13);
    ldnsButton.setBounds ((int) loudnessArea.getX(), (int) (loudnessArea.getY() - 1.0f),
                          std::min ((int) loudnessArea.getWidth() - t - 4, pillWidth ("LDNS")), 14);
    const int applyX = ldnsButton.getX();
    applyButton.setBounds (applyX, (int) (loudnessArea.getBottom() - 15.0f), targetButton.getRight() - applyX, 13);
}

void MatchPanel::drawReadoutRow (juce::Graphics& g, juce::Rectangle<float> cell, const juce::String& caption,
                                 const juce::String& value, juce::Colour colour, bool truePeakCell) const
{
    const float x = cell.getX(), y = cell.getY(), w = cell.getWidth(), h = cell.getHeight();
    const float innerX = x + 2.0f;
    const float innerW = std::max (0.0f, w - 4.0f);
    const float pad = std::min (std::max (h, 0.0f), 2.0f);
    const float captionH = std::min (h - pad, 9.0f);

    auto captionColour = paletteColour (slotText, 0xe6);
    if (truePeakCell && shownTruePeakDb() > 0.0f)
        captionColour = overRed (std::clamp (0.65f + 0.35f * std::sin (blinkPhase), 0.5f, 1.0f));
    g.setColour (captionColour);
    g.setFont (uiFont (false, 7.5f));
    g.drawFittedText (truePeakCell ? juce::String ("TRUE PEAK") : caption,
                      juce::Rectangle<int> ((int) std::lround (innerX), (int) std::lround (y + pad), (int) std::lround (innerW),
                                            (int) std::lround (captionH)),
                      juce::Justification::centred, 1, 0.6f);

    // The last 12 px belong to the mode button; 1 px gap after the caption.
    const float afterCaption = y + pad + captionH;
    const float gap = std::min (1.0f, std::max (0.0f, y + h - 12.0f - afterCaption));
    const float valueTop = afterCaption + gap;
    const float valueH = std::max (0.0f, y + h - 12.0f - valueTop);
    if (valueH <= 0.0f || value.isEmpty())
        return;

    const auto font = monoFont (true, std::min (valueH * 0.95f, 12.0f));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, value, 0.0f, 0.0f);
    const auto ink = glyphs.getBoundingBox (0, -1, false);
    const juce::Rectangle<float> box (innerX, valueTop, innerW, valueH);
    g.setColour (colour);
    glyphs.draw (g, juce::AffineTransform::translation (box.getCentreX() - ink.getCentreX(), box.getCentreY() - ink.getCentreY() - 1.0f));
}

void MatchPanel::paint (juce::Graphics& g)
{
    const int theme = currentThemeIndex.load();
    const juce::uint32 background = theme == themeInk ? 0xff0a0908 : theme == themeMinimal ? 0xff08080a
                                                                    : theme == themePatina ? 0xff0b0a08 : 0xff07080b;
    g.fillAll (themedColour (juce::Colour (background)));

    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (paletteColour (slotOutline, 0xb2));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 1.0f));
    g.fillRect (juce::Rectangle<float> (w - 1.0f, 0.0f, 1.0f, h));

    if (loudnessArea.getWidth() > 0.0f)
    {
        g.setColour (paletteColour (slotOutline, 0xa6));
        const auto y1 = (float) (int) ((loudnessArea.getBottom() + truePeakArea.getY()) / 2.0f);
        const auto y2 = (float) (int) ((truePeakArea.getBottom() + latencyArea.getY()) / 2.0f);
        g.fillRect (juce::Rectangle<float> (loudnessArea.getX(), y1, loudnessArea.getWidth(), 1.0f));
        g.fillRect (juce::Rectangle<float> (loudnessArea.getX(), y2, loudnessArea.getWidth(), 1.0f));
    }

    // True peak.
    {
        const float v = shownTruePeakDb();
        juce::Colour colour;
        if (v > 0.0f)
            colour = overRed (std::clamp (0.55f + 0.45f * std::sin (blinkPhase), 0.0f, 1.0f));
        else if (v > -1.0f)
            colour = themedColour (juce::Colour (0xffd89840));
        else
            colour = paletteColour (slotText, 0xe6);
        drawReadoutRow (g, truePeakArea, "TRUE PEAK", truePeakText(), colour, true);
    }

    // Total gain reduction.
    {
        const float v = shownTotalGrDb();
        juce::Colour colour;
        if (v > -0.1f)
            colour = paletteColour (slotDimText, 0xcc);
        else if (v > -12.0f)
            colour = themedColour (juce::Colour (0xffeaedf0));
        else
            colour = themedColour (juce::Colour (0xffcc3344));
        drawReadoutRow (g, totalGrArea, "TOTAL GR", totalGrText(), colour, false);
    }

    g.setColour (paletteColour (slotOutline, 0xa6));
    g.drawLine (truePeakArea.getRight(), truePeakArea.getY() + 2.0f, truePeakArea.getRight(), truePeakArea.getBottom() - 2.0f, 1.0f);

    // Loudness block.
    {
        const auto area = loudnessArea;
        float free = area.getHeight() - std::min (area.getHeight(), 16.0f);
        const float top = std::min (free, 11.0f);
        float y0 = area.getY() + top;
        free -= top;
        const float shift = std::min (free, std::max (0.0f, (float) (int) ((free - 28.0f) / 2.0f)));
        y0 += shift;
        free -= shift;
        const float line1 = std::min (free, 16.0f);
        const int c = ldnsButton.getX() + ldnsButton.getWidth() / 2;

        g.setFont (uiFont (false, 9.0f));
        g.setColour (loudnessEnabled ? paletteColour (slotText, 0xe6) : paletteColour (slotDimText, 0x59));
        g.drawText ("LUFS", juce::Rectangle<float> ((float) c - 22.0f, y0, 44.0f, line1), juce::Justification::centred, false);

        g.setFont (monoFont (true, 14.0f));
        g.setColour (loudnessEnabled ? getLoudnessReadoutColour() : paletteColour (slotDimText, 0x66));
        g.drawText (integratedText(), juce::Rectangle<float> ((float) c + 22.0f, y0, std::max (0.0f, area.getRight() - ((float) c + 22.0f)), line1),
                    juce::Justification::centred, false);

        const juce::Rectangle<float> second (area.getX(), y0 + line1, area.getWidth(), std::min (free - line1, 12.0f));
        const auto difference = loudnessEnabled ? formatTargetDifference() : juce::String();
        g.setFont (monoFont (false, 9.0f));
        g.setColour (paletteColour (slotDimText, loudnessEnabled ? 0xe6 : 0x59));
        g.drawText (loudnessRangeText(), second,
                    difference.isEmpty() ? juce::Justification::centred : juce::Justification::centredLeft, false);
        if (difference.isNotEmpty())
        {
            g.setColour (getLoudnessReadoutColour().withAlpha ((juce::uint8) 0xe6));
            g.drawText (difference, second, juce::Justification::centredRight, false);
        }
    }

    // Latency block.
    {
        const auto area = latencyArea;
        const float x = area.getX(), wArea = area.getWidth();
        float y = area.getY();
        float left = area.getHeight();
        const float pad = std::min (left, 2.0f);
        y += pad;
        left -= pad;
        const float captionH = std::min (left, 9.0f);
        g.setFont (uiFont (false, 7.5f));
        g.setColour (paletteColour (slotText, 0xe6));
        g.drawText ("LATENCY", juce::Rectangle<float> (x, y, wArea, captionH), juce::Justification::centred, false);
        y += captionH;
        left -= captionH;

        const float gap1 = std::min (left, 1.0f);
        y += gap1;
        left -= gap1;
        const float msH = std::min (left, 15.0f);
        g.setFont (monoFont (true, 12.0f));
        g.setColour (themedColour (juce::Colour (0xff49b6f0)));
        g.drawText (latencyMsText(), juce::Rectangle<float> (x, y, wArea, msH), juce::Justification::centred, false);
        y += msH;
        left -= msH;

        const float gap2 = std::min (left, 2.0f);
        y += gap2;
        left -= gap2;
        g.setFont (monoFont (false, 8.0f));
        g.setColour (paletteColour (slotDimText, 0xbf));
        g.drawText (latencyDetailText(), juce::Rectangle<float> (x, y, wArea, std::min (left, 10.0f)), juce::Justification::centred, false);
    }
}

//==================================================================================================
// Tick, clicks and the menu.

void MatchPanel::timerCallback()
{
    if (! pacer.admitTick (pacer.clock()))
        return;

    // Kept within one turn: the sine is the same, and the phase never grows past float precision.
    blinkPhase = std::fmod (blinkPhase + 0.2f, juce::MathConstants<float>::twoPi);
    appliedOffsetDb = integratedLufs < -90.0f ? 0.0f : appliedOffsetDb * 0.998f;

    const int index = clampedTarget();
    if (index == 0 || integratedLufs < -90.0f)
    {
        applyArmed = false;
        applyButton.setEnabled (false);
    }
    else
    {
        const float e = std::abs (targetLevelLufs[(size_t) index] - integratedLufs - appliedOffsetDb);
        if (e > 0.05f)
            applyArmed = true;
        else if (e < 0.03f)
            applyArmed = false;
        applyButton.setEnabled (applyArmed && loudnessEnabled);
    }

    const juce::int64 key = std::llround (truePeakMaxDb * 10.0f) + 1000LL * std::llround (totalGrMaxDb * 10.0f)
                          + 1000000000LL * std::llround (loudnessRangeLu * 10.0f) + 100000000000LL * (applyArmed ? 1 : 0)
                          + 200000000000LL * (loudnessEnabled ? 1 : 0) + (juce::int64) latencySamples;
    // Every figure a cell shows is part of the text, so HOLD and LIVE read-outs and a changed sample
    // rate repaint even while the loudness figures stand still. The text is made again only when one of
    // the values it is made from moved.
    const auto bits = [] (auto v) {
        juce::uint64 b = 0;
        std::memcpy (&b, &v, sizeof (v));
        return b;
    };
    const std::array<juce::uint64, 6> inputs { bits (integratedLufs), (juce::uint64) clampedTarget(), bits (shownTruePeakDb()),
                                               bits (shownTotalGrDb()), (juce::uint64) (juce::uint32) latencySamples,
                                               bits (sampleRate) };
    if (! readoutTextInputsValid || inputs != readoutTextInputs)
    {
        readoutTextInputs = inputs;
        readoutTextInputsValid = true;
        readoutText = integratedText() + "|" + formatTargetDifference() + "|" + truePeakText() + "|" + totalGrText() + "|"
                    + latencyMsText() + "|" + latencyDetailText();
    }
    const auto& text = readoutText;
    if (key != lastReadoutKey || text != lastReadoutText)
    {
        lastReadoutKey = key;
        lastReadoutText = text;
        repaint();
    }
    else if (shownTruePeakDb() > 0.0f)
    {
        repaint (truePeakArea.getSmallestIntegerContainer()); // the over blinks
    }
}

void MatchPanel::toggleTruePeakMode()
{
    truePeakMode = 1 - truePeakMode;
    const juce::String text (truePeakMode == 0 ? "MAX" : "HOLD");
    if (truePeakModeButton.getButtonText() != text)
    {
        truePeakModeButton.setButtonText (text);
        truePeakModeButton.repaint();
    }
    if (onSettingsChanged)
        onSettingsChanged();
    repaint();
}

void MatchPanel::toggleGrMode()
{
    grMode = 1 - grMode;
    const juce::String text (grMode == 0 ? "MAX" : "LIVE");
    if (grModeButton.getButtonText() != text)
    {
        grModeButton.setButtonText (text);
        grModeButton.repaint();
    }
    if (onSettingsChanged)
        onSettingsChanged();
    repaint();
}

void MatchPanel::applyTarget()
{
    const int index = clampedTarget();
    if (targetIndex <= 0 || index == 0 || integratedLufs <= -90.0f || ! onApplyTarget)
        return;
    const float delta = targetLevelLufs[(size_t) index] - integratedLufs - appliedOffsetDb;
    // One shot: the measurement restarts, and the difference and the button wait for the new one
    // (a second click on the old figure would apply the same difference again).
    appliedOffsetDb = 0.0f;
    integratedLufs = -100.0f;
    applyArmed = false;
    applyButton.setEnabled (false);
    onApplyTarget (delta);
    repaint();
}

void MatchPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (containsPoint (truePeakArea, p))
    {
        truePeakMaxDb = -100.0f;
        repaint();
    }
    else if (containsPoint (totalGrArea, p))
    {
        totalGrMaxDb = 0.0f;
        repaint();
    }
    else if (containsPoint (loudnessArea, p))
    {
        if (onResetMeasurement)
            onResetMeasurement();
    }
}

juce::String MatchPanel::getTipKeyAt (juce::Point<int> p)
{
    if (containsPoint (truePeakArea, p))
        return "LUFS.TRUEPEAK";
    if (containsPoint (totalGrArea, p))
        return "LUFS.TOTALGR";
    if (containsPoint (latencyArea, p))
        return "LUFS.LATENCY";
    if (containsPoint (loudnessArea, p))
        return "LUFS.LOUDNESS";
    return {};
}

juce::PopupMenu MatchPanel::buildLoudMenu() const
{
    juce::PopupMenu menu;
    for (int i = 0; i < 5; ++i)
        menu.addItem (i + 1, juce::String (targetButtonTexts[(size_t) i]) + "  -  " + targetDescriptions[(size_t) i], true, targetIndex == i);
    menu.addSeparator();
    menu.addItem (9, "RESET MEASUREMENT");
    addDoubleRule (menu, 9001);
    menu.addItem (12, "RESET ON PLAY  -  starts each take from zero", true, measureMode == 2);
    menu.addItem (10, "PAUSE ON STOP  -  resumes where it left off", true, measureMode == 0);
    menu.addItem (11, "FREE RUN  -  keeps measuring", true, measureMode == 1);
    addBottomPad (menu);
    return menu;
}

void MatchPanel::handleLoudMenuResult (int result)
{
    if (result >= 1 && result <= 5)
    {
        targetIndex = result - 1;
        const juce::String text (targetButtonTexts[(size_t) targetIndex]);
        if (targetButton.getButtonText() != text)
        {
            targetButton.setButtonText (text);
            targetButton.repaint();
        }
        if (onSettingsChanged)
            onSettingsChanged();
    }
    else if (result == 9)
    {
        if (onResetMeasurement)
            onResetMeasurement();
    }
    else if (result >= 10 && result <= 12)
    {
        measureMode = result - 10;
        if (onSettingsChanged)
            onSettingsChanged();
    }
    repaint();
}

std::function<void (int)> MatchPanel::loudMenuHandler (juce::Component::SafePointer<MatchPanel> panel)
{
    return [panel] (int result) {
        if (auto* p = panel.getComponent())
            p->handleLoudMenuResult (result);
    };
}

void MatchPanel::showLoudMenu()
{
    buildLoudMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&targetButton),
                                   loudMenuHandler (juce::Component::SafePointer<MatchPanel> (this)));
}
