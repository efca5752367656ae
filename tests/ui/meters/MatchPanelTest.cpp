/*
 * Tests the loudness panel and the UNITY button by writing their fields directly, advancing a fake
 * clock and then reading back texts, colours, rendered pixels or recorded repaint areas. The panel
 * is stepped by calling its timer callback by hand, so a field set by a test reaches the button
 * states and the repaint logic on the next tick, while renders and text getters see it at once.
 * Clicks sent with triggerClick are posted, so the message queue has to be drained before their
 * effect is checked. The processor tests go further: one plays sine tones through the chain and
 * compares the displayed figures with libebur128, others bind the button to the match_en
 * parameter. Both snapshot tests write a sheet of states side by side.
 */
#include "ui/meters/MatchButton.h"
#include "ui/meters/MatchPanel.h"

#include "processor/MasteringChainProcessor.h"
#include "support/Pictures.h"
#include "ui/editor/EditorTestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/PanelTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#if KESTAL_HAVE_EBUR128
 #include <ebur128.h>
#endif

#include <cmath>
#include <cstdio>
#include <vector>

using kestal::test::brightPixels;
using kestal::test::countPixelsNot;
using kestal::test::ScopedTheme;
using kestal::test::writeSnapshot;

namespace
{
// Shared by all tests and not reset between them, so a test either moves it forward or sets the
// value it needs. It lives at namespace scope because the clock hooks take a plain function
// address, which can carry no state of its own.
double fakeNowMs = 0.0;
double fakeClock() { return fakeNowMs; }

// Runs every message already posted to the message thread.
void drainMessages()
{
    // The true argument makes the call return false when nothing is pending, which ends the loop
    // instead of waiting for a message. Messages posted by a handler during the loop are run as
    // well.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// These literals go through CharPointer_UTF8 because the plain char constructor of juce::String
// expects ASCII and would not read the multi-byte characters as UTF-8.
const juce::String noReading (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x88\x9e"));
const juce::String down (juce::CharPointer_UTF8 ("\xe2\x86\x93"));
const juce::String up (juce::CharPointer_UTF8 ("\xe2\x86\x91"));

// Records the areas repainted on a component (its cached image is told about every repaint).
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        // Returning true lets JUCE pass the repaint on to the parent; false would end it here.
        return true;
    }
    void releaseResources() override {}
    std::vector<juce::Rectangle<int>> areas;
};

// A panel at the editor's size with the pacer on the test clock.
struct TestPanel
{
    TestPanel()
    {
        // The real timer must not run beside the manual ticks, or the pacer and the blink phase
        // would advance at moments the test does not control.
        panel.stopTimer();
        panel.pacer.clock = &fakeClock;
        panel.setSize (106, 165);
        // JUCE drops repaints of an invisible component before they reach its cached image, so
        // without this a RepaintRecorder would stay empty.
        panel.setVisible (true);
    }

    // One admitted tick.
    void tick()
    {
        // 20 ms is more than the pacer's minimum gap of 12.5 ms, so the callback that follows is
        // let through and not skipped.
        fakeNowMs += 20.0;
        panel.timerCallback();
    }

    juce::Image render (float scale = 1.0f)
    {
        // A software image gives direct access to its pixels. Its size grows with the scale, so a
        // rectangle checked against a render at 2.0 must have its panel coordinates doubled.
        juce::Image image (juce::Image::ARGB, (int) (106 * scale), (int) (165 * scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // Draws the child buttons together with the panel; the true argument ignores the
        // component's own alpha.
        panel.paintEntireComponent (g, true);
        return image;
    }

    juce::MouseEvent at (juce::Point<float> pos, int clicks = 1)
    {
        return kestal::test::mouseOn (panel, pos, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), clicks);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // panel goes while the look and feel it draws with still exists, and the default is restored
    // before that object dies.
    MasteringLookAndFeel lookAndFeel;
    kestal::test::ScopedDefaultLookAndFeel defaultLook { lookAndFeel };
    MatchPanel panel;
};

// The mean x of the ink in an area.
float inkCentreX (const juce::Image& image, juce::Rectangle<int> area)
{
    // Each ink pixel counts once whatever its brightness, so antialiased edges do not pull the
    // mean. Ink at x 10 and x 12 gives 11. The result is in image pixels, not panel units.
    double sum = 0.0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // The brightest channel decides, so coloured text counts as ink just like white text,
            // while darker background pixels are left out.
            if (std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > 60)
            {
                sum += x;
                ++n;
            }
        }
    // -1 means no ink was found; it lies outside any image, so it cannot be taken for a real
    // column.
    return n > 0 ? (float) (sum / n) : -1.0f;
}
} // namespace

//==================================================================================================
// Loudness panel.

TEST (MatchPanelLayout, AreasAndButtonsAtTheEditorsSize)
{
    // Declared first so that it is destroyed last: the components below need JUCE's message
    // manager for their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    TestPanel t;
    auto& p = t.panel;
    // The margins are 8 px and the rows are 3 px apart: 8 to 75, 78 to 120 and 123 to 157, which
    // is 165 - 8. The middle row splits the 90 px width into two cells of 45 that meet at x 53.
    EXPECT_EQ (p.loudnessArea, juce::Rectangle<float> (8, 8, 90, 67));
    EXPECT_EQ (p.truePeakArea, juce::Rectangle<float> (8, 78, 45, 42));
    EXPECT_EQ (p.totalGrArea, juce::Rectangle<float> (53, 78, 45, 42));
    EXPECT_EQ (p.latencyArea, juce::Rectangle<float> (8, 123, 90, 34));

    const char* max[] = { "MAX" };
    const char* target[] = { "-14 LUFS" };
    const char* ldns[] = { "LDNS" };
    // A mode pill may not be wider than its 45 px cell less 6, so a wide font gives 39 at most.
    const int m = std::min (measurePillWidth (max, 1), 45 - 6);
    const int tw = measurePillWidth (target, 1);
    // 30.5 and 75.5 are the centres of the two cells, 8 + 22.5 and 53 + 22.5. The cast cuts off
    // the fraction: a width of 30 gives 15.5, so the pill starts at x 15.
    EXPECT_EQ (p.truePeakModeButton.getBounds(), juce::Rectangle<int> ((int) (30.5f - (float) m / 2.0f), 106, m, 13));
    EXPECT_EQ (p.grModeButton.getBounds(), juce::Rectangle<int> ((int) (75.5f - (float) m / 2.0f), 106, m, 13));
    // The target pill is measured first and ends at the right margin, x 98. LDNS then gets its own
    // width or what is left after a gap of 4 px, whichever is smaller, so the two cannot overlap.
    EXPECT_EQ (p.targetButton.getBounds(), juce::Rectangle<int> (98 - tw, 7, tw, 13));
    EXPECT_EQ (p.ldnsButton.getBounds(), juce::Rectangle<int> (8, 7, std::min (90 - tw - 4, measurePillWidth (ldns, 1)), 14));
    EXPECT_EQ (p.applyButton.getBounds(), juce::Rectangle<int> (8, 60, 90, 13));

    // Tip keys by area, in the order the areas are tested.
    struct Tip
    {
        juce::Point<int> at;
        const char* key;
    };
    // The points sit on the edges on purpose. Left and top edges belong to an area, right and
    // bottom edges do not: x 97 still hits the gain reduction cell and 98 misses, y 156 hits
    // latency and 157 misses. The gaps between rows and the margins give an empty key.
    for (const auto& c : { Tip { { 8, 78 }, "LUFS.TRUEPEAK" }, Tip { { 52, 119 }, "LUFS.TRUEPEAK" }, Tip { { 53, 78 }, "LUFS.TOTALGR" },
                           Tip { { 97, 119 }, "LUFS.TOTALGR" }, Tip { { 98, 100 }, "" }, Tip { { 8, 123 }, "LUFS.LATENCY" },
                           Tip { { 50, 156 }, "LUFS.LATENCY" }, Tip { { 50, 157 }, "" }, Tip { { 8, 8 }, "LUFS.LOUDNESS" },
                           Tip { { 50, 75 }, "" }, Tip { { 7, 30 }, "" } })
        EXPECT_EQ (p.getTipKeyAt (c.at), c.key) << c.at.toString();

    // A panel too small for anything keeps every area inside it.
    p.setSize (10, 10);
    // With 10 px there is no room left after the margins. The size must stop at zero and not turn
    // negative, while the origin stays at 8, 8.
    EXPECT_EQ (p.latencyArea, juce::Rectangle<float> (8, 8, 0, 0));
    EXPECT_TRUE (p.loudnessArea.isEmpty());
}

TEST (MatchPanelReadout, ColourAndDifferenceAgainstTheTarget)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The expected text colours come from the current palette, so the theme is fixed before
    // anything is read from it.
    ScopedTheme theme (0);
    TestPanel t;
    auto& p = t.panel;
    const auto text = currentPalette().slot (slotText);

    struct Case
    {
        int target;
        float integrated;
        juce::uint32 colour;
        const char* difference;
    };
    const auto textAt = [&] (juce::uint8 a) { return text.withAlpha (a).getARGB(); };
    // With a target, a reading within 0.5 of it is green, up to 2.0 above is amber and beyond that
    // red; more than 0.5 below falls back to the text colour. For -14 the reading -13.5 is still
    // green, -13.4 amber and -11.9 red. Without a reading or a target the text colour has a lower
    // alpha and there is no difference text. The arrow and the digits are separate literals
    // because a hex escape would otherwise swallow the digit after it.
    const Case cases[] = {
        { 2, -14.4f, 0xff3dd68c, "\xe2\x86\x93" "0.4" },
        { 2, -14.0f, 0xff3dd68c, "\xe2\x86\x91" "0.0" },
        { 2, -13.5f, 0xff3dd68c, "\xe2\x86\x91" "0.5" },
        { 2, -13.4f, 0xffd89840, "\xe2\x86\x91" "0.6" },
        { 2, -12.0f, 0xffd89840, "\xe2\x86\x91" "2.0" },
        { 2, -11.9f, 0xffcc3344, "\xe2\x86\x91" "2.1" },
        { 2, -14.6f, textAt (0xf2), "\xe2\x86\x93" "0.6" },
        { 4, -23.2f, 0xff3dd68c, "\xe2\x86\x93" "0.2" },
        { 2, -95.0f, textAt (0xe6), "" },
        { 0, -14.0f, textAt (0xe6), "" },
    };
    for (const auto& c : cases)
    {
        p.targetIndex = c.target;
        p.integratedLufs = c.integrated;
        EXPECT_EQ (p.getLoudnessReadoutColour().getARGB(), c.colour) << c.target << " " << c.integrated;
        EXPECT_EQ (p.formatTargetDifference(), juce::String (juce::CharPointer_UTF8 (c.difference))) << c.target << " " << c.integrated;
    }
    // An index outside 0..4 is clamped: 7 reads as -23.
    p.targetIndex = 7;
    // Index 4 stands for -23, so with the clamp this reading is exactly on target: green, with a
    // difference of zero that takes the up arrow.
    p.integratedLufs = -23.0f;
    EXPECT_EQ (p.getLoudnessReadoutColour().getARGB(), 0xff3dd68cu);
    EXPECT_EQ (p.formatTargetDifference(), up + "0.0");
}

TEST (MatchPanelReadout, NoReadingAndTargetOffKeepApplyInert)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    TestPanel t;
    auto& p = t.panel;
    int applied = 0;
    p.onApplyTarget = [&] (float) { ++applied; };

    // No reading.
    p.integratedLufs = -95.0f;
    t.tick();
    EXPECT_FALSE (p.applyArmed);
    EXPECT_FALSE (p.applyButton.isEnabled());
    // Calling onClick directly skips the button's enabled check, so this tests that the handler
    // itself refuses to send, not just that the button is greyed out.
    p.applyButton.onClick();
    EXPECT_EQ (applied, 0);
    // The stored readout joins its parts with a vertical bar; the part before the first one is the
    // integrated loudness.
    EXPECT_EQ (p.lastReadoutText.upToFirstOccurrenceOf ("|", false, false), noReading);
    EXPECT_EQ (p.formatTargetDifference(), "");

    // Target OFF: LRA centred (no difference text), APPLY disabled.
    p.integratedLufs = -10.0f;
    p.loudnessRangeLu = 6.3f;
    p.targetIndex = 0;
    t.tick();
    EXPECT_FALSE (p.applyButton.isEnabled());
    p.applyButton.onClick();
    EXPECT_EQ (applied, 0);
    const auto image = t.render (2.0f);
    // The LRA line: y0 = 8 + 11 + 6, line 16 px, then 12 px. Its ink is centred on the area.
    const juce::Rectangle<int> lraRow (16, 2 * 41, 180, 2 * 12);
    // 53 is half of the panel's 106 px, doubled for the render scale. The tolerance of 6 image
    // pixels is 3 panel pixels.
    EXPECT_NEAR (inkCentreX (image, lraRow), 2 * 53.0f, 6.0f);

    // With a target the LRA moves to the left and the difference sits on the right.
    p.targetIndex = 2;
    // No tick is needed between the change and this render, because painting reads the target
    // index directly.
    const auto withTarget = t.render (2.0f);
    EXPECT_LT (inkCentreX (withTarget, lraRow.withWidth (90)), 2 * 40.0f);
    // Trimming 120 image pixels leaves the part of the row from panel x 68 onwards, where only the
    // difference text can supply the bright pixels.
    EXPECT_GT (brightPixels (withTarget, lraRow.withTrimmedLeft (120)), 10);
}

TEST (MatchPanelReadout, ApplyTargetSendsTheDifferenceOnceAndRearmsPastFiveHundredths)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestPanel t;
    auto& p = t.panel;
    // Each value handed to the callback is kept, so both the amount and the number of sends can be
    // checked. The amount is target minus reading: -14 - (-17) gives +3 dB of gain to add.
    std::vector<float> sent;
    p.onApplyTarget = [&] (float d) { sent.push_back (d); };

    p.integratedLufs = -17.0f; // 3 dB under -14
    t.tick();
    EXPECT_TRUE (p.applyArmed);
    EXPECT_TRUE (p.applyButton.isEnabled());
    p.applyButton.onClick();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_FLOAT_EQ (sent[0], 3.0f);

    // One shot: the measurement restarts, so the difference and the button wait for a new one and a
    // second click sends nothing.
    EXPECT_FALSE (p.applyArmed);
    EXPECT_FALSE (p.applyButton.isEnabled());
    EXPECT_EQ (p.formatTargetDifference(), juce::String());
    // Again past the enabled check: a second call right after the first must find the state
    // disarmed and send nothing.
    p.applyButton.onClick();
    t.tick();
    EXPECT_FALSE (p.applyArmed);
    EXPECT_FALSE (p.applyButton.isEnabled());
    EXPECT_EQ (sent.size(), 1u);

    // Offset decay by itself re-arms only once the remaining difference passes 0.05 dB.
    p.integratedLufs = -17.0f;
    // The reading plus this offset equals the target, so the remaining difference starts at zero.
    // Each tick then shrinks the offset, and the difference grows although the reading stands
    // still.
    p.appliedOffsetDb = 3.0f;
    int ticks = 0;
    double offset = 3.0;
    // The test repeats the decay in its own variable, in step with the panel. After n ticks the
    // remaining difference is 3 * (1 - 0.998^n): about 0.048 after 8 and 0.054 after 9, so arming
    // is due on the ninth. The limit of 100 keeps the loop finite if arming does not happen.
    while (! p.applyArmed && ticks < 100)
    {
        t.tick();
        offset *= 0.998;
        ++ticks;
        if (! p.applyArmed)
        {
            // The extra 0.0001 leaves room for float rounding in the panel's own offset.
            ASSERT_LE (std::abs (3.0 - offset), 0.0501) << ticks;
        }
    }
    EXPECT_GT (std::abs (3.0 - offset), 0.05);
    std::printf ("re-armed after %d ticks\n", ticks);

    // Between 0.03 and 0.05 dB the state holds: armed stays armed...
    p.integratedLufs = -14.04f;
    // The difference is now 0.04 dB with no offset in play, inside the band where the previous
    // state decides. The same reading is used again below after a disarm and must give the
    // opposite result, which is what stops the button from flickering near the target.
    p.appliedOffsetDb = 0.0f;
    t.tick();
    EXPECT_TRUE (p.applyArmed);
    // ... and disarmed stays disarmed.
    p.integratedLufs = -14.0f;
    // A difference of zero is below 0.03 and disarms, which sets up the second half of the check.
    t.tick();
    EXPECT_FALSE (p.applyArmed);
    p.integratedLufs = -14.04f;
    t.tick();
    EXPECT_FALSE (p.applyArmed);

    // A restarted measurement clears the offset.
    p.appliedOffsetDb = 2.0f;
    p.integratedLufs = -100.0f;
    t.tick();
    EXPECT_EQ (p.appliedOffsetDb, 0.0f);

    // LDNS off: the button stays disabled and the target button too, while arming runs on.
    p.integratedLufs = -20.0f;
    // At -20 the difference is 6 dB, well past the arming threshold, so a disabled button can only
    // come from the loudness display being off.
    p.setLoudnessEnabled (false);
    t.tick();
    EXPECT_TRUE (p.applyArmed);
    EXPECT_FALSE (p.applyButton.isEnabled());
    EXPECT_FALSE (p.targetButton.isEnabled());
    EXPECT_FALSE (styleFlag (p.applyButton, ButtonStyleProperties::forceLit));
    p.setLoudnessEnabled (true);
    t.tick();
    EXPECT_TRUE (p.applyButton.isEnabled());
    EXPECT_TRUE (p.targetButton.isEnabled());
}

TEST (MatchPanelReadout, CellsLatencyOversAndLoudnessDisplayOff)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    TestPanel t;
    auto& p = t.panel;

    struct Latency
    {
        int samples;
        double rate;
        const char* ms;
        const char* detail;
    };
    // The time is samples / rate * 1000, rounded to one decimal: 512 at 48000 is 10.67 and shows
    // 10.7. The rate in k loses its decimal when that is zero, so 48k stands beside 44.1k.
    for (const auto& c : { Latency { 512, 48000.0, "10.7 ms", "512 smp - 48k" }, Latency { 512, 44100.0, "11.6 ms", "512 smp - 44.1k" },
                           Latency { 0, 96000.0, "0.0 ms", "0 smp - 96k" }, Latency { 64, 88200.0, "0.7 ms", "64 smp - 88.2k" } })
    {
        p.latencySamples = c.samples;
        p.sampleRate = c.rate;
        EXPECT_EQ (p.latencyMsText(), c.ms);
        EXPECT_EQ (p.latencyDetailText(), c.detail);
    }

    // Total GR -0.04 shows "0.0" dim; deeper values brighten, then turn red.
    p.grMode = 1;
    // Mode 1 shows the live value and mode 0 the maximum. A value that rounds to zero must not
    // keep its minus sign, so -0.04 reads 0.0 and not -0.0.
    p.totalGrDb = -0.04f;
    EXPECT_EQ (p.totalGrText(), "0.0");
    p.totalGrDb = -3.26f;
    EXPECT_EQ (p.totalGrText(), "-3.3");
    p.grMode = 0;
    p.totalGrMaxDb = 0.0f;
    EXPECT_EQ (p.totalGrText(), "0.0");

    // +0.3 dBTP in MAX: "+0.3" in blinking red under a blinking caption; a double-click resets it.
    p.truePeakMaxDb = 0.3f;
    // The live value differs from the maximum, so the text also proves which of the two MAX mode
    // shows.
    p.truePeakDb = -2.0f;
    EXPECT_EQ (p.truePeakText(), "+0.3");
    const juce::Rectangle<int> value (10, 90, 41, 16), caption (10, 80, 41, 9);
    // Sets the blink phase and renders without a tick, so the phase is exactly the one asked for.
    // For the number it returns the highest red value; for the caption the largest excess of red
    // over green, which stays near zero for neutral text and so tells red from merely bright.
    const auto redAt = [&] (float phase) {
        p.blinkPhase = phase;
        const auto image = t.render();
        int red = 0;
        for (int y = value.getY(); y < value.getBottom(); ++y)
            for (int x = value.getX(); x < value.getRight(); ++x)
                red = std::max (red, (int) image.getPixelAt (x, y).getRed());
        int captionRed = 0;
        for (int y = caption.getY(); y < caption.getBottom(); ++y)
            for (int x = caption.getX(); x < caption.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                captionRed = std::max (captionRed, (int) c.getRed() - (int) c.getGreen());
            }
        return std::make_pair (red, captionRed);
    };
    // A quarter turn to either side of zero is where a sine reaches its peak and its trough, so
    // the two renders show the blink at its extremes.
    const auto bright = redAt (juce::MathConstants<float>::halfPi);
    const auto dim = redAt (-juce::MathConstants<float>::halfPi);
    EXPECT_GT (bright.first, 200);
    EXPECT_LT (dim.first, bright.first - 60) << "the value blinks";
    EXPECT_GT (bright.second, 150) << "the caption is red";
    EXPECT_LT (dim.second, bright.second - 40) << "the caption blinks";

    p.mouseDoubleClick (t.at ({ 20.0f, 90.0f }, 2));
    // -100 is the value that stands for no true peak yet, which the text then shows as the
    // no-reading sign.
    EXPECT_EQ (p.truePeakMaxDb, -100.0f);
    EXPECT_EQ (p.truePeakText(), noReading);

    // Double-clicks: total GR resets its maximum, the loudness area resets the measurement.
    p.totalGrMaxDb = -5.0f;
    p.mouseDoubleClick (t.at ({ 60.0f, 90.0f }, 2));
    // The gain reduction maximum resets to 0 dB, meaning no reduction, unlike the true peak, which
    // needs a floor value.
    EXPECT_EQ (p.totalGrMaxDb, 0.0f);
    int resets = 0;
    p.onResetMeasurement = [&] { ++resets; };
    p.mouseDoubleClick (t.at ({ 50.0f, 30.0f }, 2));
    // This point is in the latency area, which has nothing to reset, so the counter must stay at
    // one.
    p.mouseDoubleClick (t.at ({ 50.0f, 140.0f }, 2));
    EXPECT_EQ (resets, 1);

    // Mode buttons.
    int settings = 0;
    p.onSettingsChanged = [&] { ++settings; };
    // triggerClick posts the click and returns, so the buttons still show their old state until
    // the queue is drained.
    p.truePeakModeButton.triggerClick();
    p.grModeButton.triggerClick();
    drainMessages();
    EXPECT_EQ (p.truePeakModeButton.getButtonText(), "HOLD");
    EXPECT_EQ (p.grModeButton.getButtonText(), "LIVE");
    EXPECT_EQ (p.truePeakMode, 1);
    EXPECT_EQ (p.grMode, 1);
    p.truePeakModeButton.triggerClick();
    p.grModeButton.triggerClick();
    drainMessages();
    EXPECT_EQ (p.truePeakModeButton.getButtonText(), "MAX");
    EXPECT_EQ (p.grModeButton.getButtonText(), "MAX");
    // Two buttons clicked twice each: every mode change reports once.
    EXPECT_EQ (settings, 4);

    // LDNS off: the target button is disabled, "LUFS" and the number dim, the difference text goes.
    p.integratedLufs = -11.0f;
    p.targetIndex = 2;
    // Taken before the switch, as the reference for the dimmed picture. The reading is 3 dB over
    // target, so there is a difference text that can disappear.
    const auto on = t.render (2.0f);
    bool told = true;
    p.onLoudnessEnabledChanged = [&] (bool enabled) { told = enabled; };
    p.ldnsButton.triggerClick();
    drainMessages();
    EXPECT_FALSE (told);
    EXPECT_FALSE (p.loudnessEnabled);
    EXPECT_FALSE (p.targetButton.isEnabled());
    const auto off = t.render (2.0f);
    // Panel coordinates multiplied by 2 to match the render scale.
    const juce::Rectangle<int> numberRow (2 * 30, 2 * 25, 2 * 68, 2 * 16), differenceRow (2 * 60, 2 * 41, 2 * 38, 2 * 12);
    EXPECT_LT (brightPixels (off, numberRow, 120), brightPixels (on, numberRow, 120) / 3) << "number dimmed";
    EXPECT_GT (brightPixels (on, differenceRow), 10);
    EXPECT_EQ (brightPixels (off, differenceRow), 0) << "no difference text";
}

TEST (MatchPanelReadout, RepaintKeyCoversTheShownFiguresAndTheBlink)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestPanel t;
    auto& p = t.panel;
    auto* recorder = new RepaintRecorder();
    // The component takes ownership of the recorder, which is why it is created with a bare new.
    // The raw pointer stays valid until the cached image is replaced.
    p.setCachedComponentImage (recorder);

    p.integratedLufs = -14.0f;
    // The first ticks take up the new reading and whatever else is still pending. Only after they
    // are cleared does an empty list prove that an idle tick repaints nothing.
    t.tick();
    t.tick();
    recorder->areas.clear();
    t.tick();
    EXPECT_TRUE (recorder->areas.empty()) << "nothing changed, nothing repainted";

    // HOLD: a new live true peak with the maxima and loudness standing still repaints.
    p.truePeakMode = 1;
    p.truePeakDb = -3.0f;
    t.tick();
    EXPECT_FALSE (recorder->areas.empty());
    recorder->areas.clear();
    // -3.0 and -3.02 give the same text, so the repaint follows what is shown and not the raw
    // float.
    p.truePeakDb = -3.02f; // the same at one decimal
    t.tick();
    EXPECT_TRUE (recorder->areas.empty());
    p.truePeakDb = -4.0f;
    t.tick();
    EXPECT_FALSE (recorder->areas.empty());

    // LIVE gain reduction likewise.
    p.grMode = 1;
    // This tick absorbs the repaint due to the mode change, so what is recorded afterwards comes
    // from the new value alone.
    t.tick();
    recorder->areas.clear();
    p.totalGrDb = -2.5f;
    t.tick();
    EXPECT_FALSE (recorder->areas.empty());

    // A new sample rate changes the latency figures.
    recorder->areas.clear();
    // Both figures are set and ticked once before the list is cleared; the check below then
    // depends on the sample rate alone, with the sample count unchanged.
    p.latencySamples = 512;
    p.sampleRate = 48000.0;
    t.tick();
    recorder->areas.clear();
    p.sampleRate = 44100.0;
    t.tick();
    EXPECT_FALSE (recorder->areas.empty());

    // An over blinks: the true-peak cell repaints on every tick while everything else stands.
    p.truePeakDb = 0.4f;
    // The cell is in HOLD and shows the live value, so 0.4 is an over. This tick takes the repaint
    // for the changed text, leaving just the blink for the loop.
    t.tick();
    for (int i = 0; i < 5; ++i)
    {
        recorder->areas.clear();
        t.tick();
        // Exactly one area, the cell rounded out to whole pixels: a blink must not redraw the rest
        // of the panel on each tick.
        ASSERT_EQ (recorder->areas.size(), 1u) << i;
        EXPECT_EQ (recorder->areas[0], p.truePeakArea.getSmallestIntegerContainer());
    }

    // The pacer: calls closer than 12.5 ms do nothing.
    const float phase = p.blinkPhase;
    // Only 5 ms after the last admitted tick. The over is still showing, so an admitted call would
    // have moved the blink phase; an unchanged phase shows the callback returned early.
    fakeNowMs += 5.0;
    p.timerCallback();
    EXPECT_EQ (p.blinkPhase, phase);
    // Replacing the cached image deletes the recorder, so the pointer must not be used after this.
    p.setCachedComponentImage (nullptr);
}

TEST (MatchPanelMenu, ItemsTicksAndResults)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestPanel t;
    auto& p = t.panel;
    p.targetIndex = 3;
    p.measureMode = 1;

    struct Item
    {
        int id;
        const char* text;
        bool ticked;
        bool separator;
    };
    // Ids 1 to 5 are the target index plus one, and 10 to 12 the measure mode plus ten, although
    // the menu lists the modes in another order. With target 3 and mode 1 the ticks therefore fall
    // on ids 4 and 11. Ids 9001 and 9002 are rows drawn by custom components and carry no text.
    const Item expected[] = {
        { 1, "OFF  -  no target", false, false },
        { 2, "-9 LUFS  -  loud streaming / club", false, false },
        { 3, "-14 LUFS  -  Spotify / YouTube / Tidal", false, false },
        { 4, "-16 LUFS  -  Apple Music", true, false },
        { 5, "-23 LUFS  -  EBU R128 broadcast", false, false },
        { 0, "", false, true },
        { 9, "RESET MEASUREMENT", false, false },
        { 9001, "", false, false },
        { 12, "RESET ON PLAY  -  starts each take from zero", false, false },
        { 10, "PAUSE ON STOP  -  resumes where it left off", false, false },
        { 11, "FREE RUN  -  keeps measuring", true, false },
        { 9002, "", false, false },
    };
    const auto menu = p.buildLoudMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    size_t n = 0;
    while (it.next())
    {
        // An assertion that stops the test, because a menu with too many items would otherwise
        // read past the end of the array. The count after the loop catches one with too few.
        ASSERT_LT (n, std::size (expected));
        const auto& item = it.getItem();
        const auto& e = expected[n];
        EXPECT_EQ (item.itemID, e.id) << n;
        EXPECT_EQ (item.text, e.text) << n;
        EXPECT_EQ (item.isTicked, e.ticked) << n;
        EXPECT_EQ (item.isSeparator, e.separator) << n;
        if (e.id == 9001 || e.id == 9002)
        {
            EXPECT_NE (item.customComponent, nullptr) << n;
        }
        ++n;
    }
    EXPECT_EQ (n, std::size (expected));

    // Results.
    int settings = 0, resets = 0;
    p.onSettingsChanged = [&] { ++settings; };
    p.onResetMeasurement = [&] { ++resets; };
    struct Result
    {
        int id;
        int target, mode, settings, resets;
        const char* caption;
    };
    // The rows run in order on the same panel and the two counters are running totals, so a row
    // cannot be moved or removed without adjusting those after it. Id 9 raises the reset count and
    // not the settings count; 0, a dismissed menu, and 9001 change nothing.
    for (const auto& r : { Result { 1, 0, 1, 1, 0, "OFF" }, Result { 5, 4, 1, 2, 0, "-23 LUFS" }, Result { 9, 4, 1, 2, 1, "-23 LUFS" },
                           Result { 12, 4, 2, 3, 1, "-23 LUFS" }, Result { 10, 4, 0, 4, 1, "-23 LUFS" }, Result { 11, 4, 1, 5, 1, "-23 LUFS" },
                           Result { 0, 4, 1, 5, 1, "-23 LUFS" }, Result { 9001, 4, 1, 5, 1, "-23 LUFS" }, Result { 3, 2, 1, 6, 1, "-14 LUFS" } })
    {
        p.handleLoudMenuResult (r.id);
        EXPECT_EQ (p.targetIndex, r.target) << r.id;
        EXPECT_EQ (p.measureMode, r.mode) << r.id;
        EXPECT_EQ (settings, r.settings) << r.id;
        EXPECT_EQ (resets, r.resets) << r.id;
        EXPECT_EQ (p.targetButton.getButtonText(), r.caption) << r.id;
    }

    // The asynchronous handler does nothing once the panel is gone.
    auto panel = std::make_unique<MatchPanel>();
    auto handler = MatchPanel::loudMenuHandler (panel.get());
    // Id 5 selects target index 4 while the panel lives, which proves the handler works before the
    // same handler is called with the panel gone.
    handler (5);
    EXPECT_EQ (panel->targetIndex, 4);
    panel.reset();
    handler (2); // no panel: nothing happens
}

#if KESTAL_HAVE_EBUR128
TEST (MatchPanelFigures, EbuCasesThroughTheProcessorReadAsLibebur128)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr double rate = 48000.0;
    // 480 samples at 48 kHz are 10 ms, the same step by which the editor's clock advances after
    // each block.
    constexpr int block = 480;
    struct Segment
    {
        double seconds, dbfs;
    };
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
    };
    // The first case holds one level; the second plays two levels 10 dB apart, so that there is a
    // loudness range to measure.
    const Case cases[] = { { "Tech 3341 case 1", { { 20.0, -23.0 } } }, { "Tech 3342 case 1", { { 20.0, -20.0 }, { 20.0, -30.0 } } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editortest::EditorEnvironment env;
        MasteringChainProcessor processor;
        for (const char* unit : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        {
            auto* param = processor.apvts.getParameter (unit);
            // setValueNotifyingHost takes a normalised value, so the plain 0 for off is converted
            // through the parameter's own range first.
            param->setValueNotifyingHost (param->convertTo0to1 (0.0f));
        }
        MasteringChainEditor editor (processor);
        // prepareToPlay does not store the rate and block size in the AudioProcessor base class. A
        // host sets them separately, and here the test has to do it.
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);

        // Integrated loudness and loudness range have to be asked for when the state is created;
        // the range query below would fail without the LRA flag.
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> interleaved (2 * block);
        // The sample counter runs on across segments, so the sine keeps its phase when the level
        // changes and no extra jump comes from restarting it.
        long n = 0;
        for (const auto& s : c.segments)
        {
            // The level is the sine's peak: -20 dBFS gives an amplitude of 0.1.
            const double a = std::pow (10.0, s.dbfs / 20.0);
            const long count = std::lround (s.seconds * rate);
            // 20 s at 48 kHz are 960000 samples, exactly 2000 blocks, so no segment runs over its
            // length.
            for (long done = 0; done < count; done += block)
            {
                for (int i = 0; i < block; ++i, ++n)
                {
                    const float v = (float) (a * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) n / rate));
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor.processBlock (buffer, midi);
                for (int i = 0; i < block; ++i)
                {
                    // processBlock works in place, so the buffer now holds the processor's output.
                    // libebur128 therefore measures the signal after the chain, interleaved as
                    // left and right pairs.
                    interleaved[(size_t) (2 * i)] = buffer.getSample (0, i);
                    interleaved[(size_t) (2 * i + 1)] = buffer.getSample (1, i);
                }
                // The last argument counts frames, one sample per channel, and so is the block
                // size and not the length of the vector.
                ebur128_add_frames_float (st, interleaved.data(), (size_t) block);
                env.now += 10.0;
                editor.updateDisplays();
            }
        }
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);
        // Destroying frees the state and clears the pointer, so both results have to be fetched
        // before this.
        ebur128_destroy (&st);

        const auto& panel = editor.matchPanel;
        // The figures are parsed from the text on display, so its formatting is tested along with
        // the measurement. The LRA label has to be cut off first, because a number is only read
        // from the start of a string.
        const double shownI = panel.integratedText().getDoubleValue();
        const double shownLra = panel.loudnessRangeText().fromFirstOccurrenceOf ("LRA ", false, false).getDoubleValue();
        std::printf ("%s: shown I %s, LRA %s; libebur128 I %.3f, LRA %.3f\n", c.name, panel.integratedText().toRawUTF8(),
                     panel.loudnessRangeText().toRawUTF8(), integrated, range);
        EXPECT_NEAR (shownI, integrated, 0.1);
        EXPECT_NEAR (shownLra, range, 0.1);
        processor.releaseResources();
    }
}
#endif

TEST (MatchPanelPicture, Snapshots)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    struct Shot
    {
        const char* name;
        bool on;
        float integrated, truePeakMax;
    };
    juce::Image sheet (juce::Image::ARGB, 3 * (2 * 106 + 8), 2 * 165, true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics before the sheet is written, so that all drawing is
        // finished by then.
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff2a2d33));
        int i = 0;
        for (const auto& s : { Shot { "on", true, -14.4f, -1.2f }, Shot { "off", false, -13.0f, -0.4f }, Shot { "over", true, -11.2f, 0.3f } })
        {
            TestPanel t;
            auto& p = t.panel;
            p.integratedLufs = s.integrated;
            p.loudnessRangeLu = 7.4f;
            p.truePeakMaxDb = s.truePeakMax;
            p.totalGrMaxDb = -3.2f;
            p.latencySamples = 512;
            p.sampleRate = 48000.0;
            // Puts the blink near its brightest point, so the over is clearly visible and looks
            // the same on each run.
            p.blinkPhase = juce::MathConstants<float>::halfPi;
            p.setLoudnessEnabled (s.on);
            // The fields were set by hand; the tick brings the button states in line with them
            // before the picture is taken.
            t.tick();
            g.drawImageAt (t.render (2.0f), i * (2 * 106 + 8), 0);
            ++i;
        }
    }
    writeSnapshot (sheet, "match_panel");
}

//==================================================================================================
// UNITY button.

namespace
{
struct TestUnity
{
    TestUnity()
    {
        parent.setSize (400, 60);
        // Repaints of the button travel up through the parent and would be dropped there if it
        // were invisible.
        parent.setVisible (true);
        parent.addAndMakeVisible (button);
        // The pill takes the rightmost 54 of the 102 px, from x 48 on; the offset text goes to the
        // left of it.
        button.setBounds (200, 9, 102, 24);
        button.setClickingTogglesState (true);
        // The pulse reads its time from here, so a test picks the brightness by setting the fake
        // time.
        button.clock = &fakeClock;
    }

    juce::MouseEvent at (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0, 0, 0, 0, &button, &button, now, pos,
                                 now, 1, false);
    }

    juce::Image render (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, (int) (102 * scale), (int) (24 * scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // Calls the paint method directly with the highlighted and pressed flags off, so the mouse
        // position cannot affect the pixels.
        button.paintButton (g, false, false);
        return image;
    }

    // As in TestPanel, the look and feel comes first so that it outlives what uses it. The button
    // comes after its parent and is destroyed before it.
    MasteringLookAndFeel lookAndFeel;
    kestal::test::ScopedDefaultLookAndFeel defaultLook { lookAndFeel };
    juce::Component parent;
    MatchButton button;
};
} // namespace

TEST (MatchButtonInput, OnlyThePillTakesTheMouseAndOnlyALeftClickToggles)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    TestUnity t;
    // Declared after the processor and the button, so it is destroyed first and can still detach
    // from both.
    juce::AudioProcessorValueTreeState::ButtonAttachment attachment (processor.apvts, "match_en", t.button);

    // 102 - 54 puts the pill's left edge at x 48: 47 misses and 48 hits. Clicks on the offset text
    // pass through.
    for (int x : { 0, 20, 47 })
        EXPECT_FALSE (t.button.hitTest (x, 12)) << x;
    for (int x : { 48, 75, 101 })
        EXPECT_TRUE (t.button.hitTest (x, 12)) << x;

    int secondary = 0;
    t.button.onSecondaryClick = [&] (const juce::MouseEvent&) { ++secondary; };
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    const juce::ModifierKeys ctrlLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    for (const auto& mods : { right, ctrlLeft })
    {
        // The handlers are called through the Component base; being virtual, they still run the
        // button's own versions.
        static_cast<juce::Component&> (t.button).mouseDown (t.at ({ 80.0f, 12.0f }, mods));
        static_cast<juce::Component&> (t.button).mouseUp (t.at ({ 80.0f, 12.0f }, mods));
        EXPECT_FALSE (t.button.getToggleState());
    }
    // One call for each press and release pair, so the callback must not fire on both halves of a
    // click.
    EXPECT_EQ (secondary, 2);
    EXPECT_LT (processor.apvts.getRawParameterValue ("match_en")->load(), 0.5f);

    t.button.onSecondaryClick = nullptr;
    static_cast<juce::Component&> (t.button).mouseDown (t.at ({ 80.0f, 12.0f }, right)); // nothing set: nothing happens
    EXPECT_FALSE (t.button.getToggleState());

    t.button.triggerClick();
    drainMessages();
    EXPECT_TRUE (t.button.getToggleState());
    EXPECT_GT (processor.apvts.getRawParameterValue ("match_en")->load(), 0.5f) << "a left click toggles match_en";
    (void) left;
}

TEST (MatchButtonPicture, OffsetTextPulseArmColourTimerAndParentRepaint)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // Pulse: 2 s period between 66 % and 85 %.
    for (const auto& c : { std::pair<double, int> { 0.0, 193 }, { 500.0, 217 }, { 1000.0, 193 }, { 1500.0, 168 }, { 2500.0, 217 } })
        EXPECT_EQ (MatchButton::pulseAlpha (c.first), c.second) << c.first;

    // Offset texts.
    {
        ScopedTheme theme (0);
        TestUnity t;
        t.button.setToggleState (true, juce::dontSendNotification);
        // 102 less the pill's 54 and a gap of 6 leaves 42 px for the text, which is right-aligned
        // against the pill.
        const auto textArea = juce::Rectangle<int> (0, 2, 102 - 54 - 6, 20);
        juce::Image reference;
        for (const auto& c : { std::pair<float, const char*> { 2.46f, "+2.5 dB" }, { 0.0f, "+0.0 dB" }, { -1.23f, "-1.2 dB" } })
        {
            t.button.unityGainDb = c.first;
            const auto image = t.render();
            // The reference is drawn with the same font, colour, area and image type as the button
            // should use, so the two can be compared pixel for pixel. Positive values and zero
            // carry a plus sign, and 2.46 rounds to 2.5.
            juce::Image expected (juce::Image::ARGB, 102, 24, true, juce::SoftwareImageType());
            {
                juce::Graphics g (expected);
                g.setFont (monoFont (true, 9.5f));
                g.setColour (currentPalette().slot (slotText).withAlpha ((juce::uint8) 0xe6));
                g.drawText (c.second, textArea, juce::Justification::centredRight, false);
            }
            int differing = 0;
            // Only the columns of the text area are compared; the pill's pixels depend on the
            // pulse.
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < textArea.getRight(); ++x)
                    differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << c.second;
        }
    }

    // The pill's colour: with "printArm" the base is paper white in every theme, with its dot.
    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scoped (theme);
        TestUnity t;
        t.button.setToggleState (true, juce::dontSendNotification);
        t.button.getProperties().set (ButtonStyleProperties::printArm, true);
        fakeNowMs = 500.0; // alpha 217
        const auto image = t.render();
        // A pill pixel away from the text and the dot: base 0xF4F4F6 at alpha 217 over nothing.
        const auto pill = image.getPixelAt (75, 19);
        EXPECT_GE (pill.getAlpha(), 217) << theme;
        // Images with alpha store premultiplied colour, and converting back loses a little to
        // rounding, hence the tolerance of 2.
        EXPECT_NEAR (pill.getRed(), 0xf4, 2) << theme;
        EXPECT_NEAR (pill.getBlue(), 0xf6, 2) << theme;
        // The pill's left edge at 48, plus a 2 px inset and 3 px more, lands inside the dot.
        const auto dot = image.getPixelAt (102 - 54 + 2 + 3, 6);
        const auto slot0 = currentPalette().slot (slotWindowBackground);
        EXPECT_LT (std::abs ((int) dot.getRed() - (int) slot0.getRed()) + std::abs ((int) dot.getGreen() - (int) slot0.getGreen()), 80)
            << "dot in slot 0, theme " << theme;
        EXPECT_GT (pill.getRed() - dot.getRed(), 100) << theme;
    }

    // The timer runs only while UNITY is on; every state change posts one parent repaint 30 px around.
    {
        MasteringChainProcessor processor;
        TestUnity t;
        juce::AudioProcessorValueTreeState::ButtonAttachment attachment (processor.apvts, "match_en", t.button);
        auto* recorder = new RepaintRecorder();
        t.parent.setCachedComponentImage (recorder);
        // The button at 200, 9 grown by 30 px on each side is cut to the parent, giving 170, 0,
        // 162 by 60. Only this exact rectangle is counted, because the button's ordinary repaints
        // reach the parent's recorder as well.
        const auto around = t.button.getBounds().expanded (30).getIntersection (t.parent.getLocalBounds());
        const auto postedRepaints = [&] {
            return std::count (recorder->areas.begin(), recorder->areas.end(), around);
        };

        t.render();
        drainMessages();
        EXPECT_FALSE (t.button.isTimerRunning());
        EXPECT_EQ (postedRepaints(), 0);

        // Automation switches UNITY on.
        auto* param = processor.apvts.getParameter ("match_en");
        param->setValueNotifyingHost (1.0f);
        drainMessages();
        EXPECT_TRUE (t.button.getToggleState());
        // Two renders follow a single state change. The repaint is posted as a message, so it is
        // counted after draining, and the second render must not add another.
        t.render();
        t.render();
        drainMessages();
        EXPECT_TRUE (t.button.isTimerRunning());
        EXPECT_EQ (postedRepaints(), 1);

        // The timer repaints the rightmost 60 px.
        recorder->areas.clear();
        // Called by hand, so the check does not wait for real time to pass.
        t.button.timerCallback();
        ASSERT_FALSE (recorder->areas.empty());
        // Areas arrive in the parent's coordinates: 200 + 102 - 60 is x 242. The animated strip
        // covers the 54 px pill with a little room beside it, so the offset text is not redrawn at
        // each pulse step.
        EXPECT_EQ (recorder->areas.back(), juce::Rectangle<int> (200 + 102 - 60, 9, 60, 24));

        // A click switches it off.
        recorder->areas.clear();
        t.button.triggerClick();
        drainMessages();
        t.render();
        drainMessages();
        EXPECT_FALSE (t.button.isTimerRunning());
        EXPECT_EQ (postedRepaints(), 1);
        // Deletes the recorder while the parent still exists; the counting lambda must not be
        // called after this.
        t.parent.setCachedComponentImage (nullptr);
    }

    // Narrower than the pill: the pill fills the button and no offset text is drawn.
    {
        ScopedTheme theme (0);
        TestUnity t;
        t.button.setBounds (0, 0, 40, 24);
        t.button.setToggleState (true, juce::dontSendNotification);
        t.button.unityGainDb = 3.0f;
        // The render helper assumes a width of 102, so this narrower button is painted into an
        // image of its own size.
        juce::Image image (juce::Image::ARGB, 40, 24, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            t.button.paintButton (g, false, false);
        }
        EXPECT_GT (image.getPixelAt (4, 12).getAlpha(), 150) << "the pill starts at x 2";
    }
}

TEST (MatchButtonPicture, Snapshots)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedTheme theme (0);
    juce::Image sheet (juce::Image::ARGB, 3 * (3 * 102 + 12), 3 * 24, true, juce::SoftwareImageType());
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff15171b));
        int i = 0;
        for (const auto& s : { std::pair<bool, bool> { false, false }, { true, false }, { true, true } })
        {
            TestUnity t;
            t.button.setToggleState (s.first, juce::dontSendNotification);
            t.button.getProperties().set (ButtonStyleProperties::printArm, s.second);
            t.button.unityGainDb = -2.46f;
            fakeNowMs = 500.0;
            // The step of 3 * (102 + 4) is one button at triple scale plus 12 px of gap, which
            // matches the width given to the sheet.
            g.drawImageAt (t.render (3.0f), i * 3 * (102 + 4), 0);
            ++i;
        }
    }
    writeSnapshot (sheet, "unity_button");
}
