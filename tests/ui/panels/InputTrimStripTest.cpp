/*
 * Tests a vertical trim slider that also draws a two-channel level meter with falling peak
 * markers, a clip lamp and a signed read-out. The tests reach straight into the strip's fields, so
 * state such as levels, captured value and the active flag can be set or read without a running
 * gauge thread. Level updates pass through updatePeakHold, which reads a clock the test moves,
 * then raise a render flag that updateGauge takes. Value, enablement and lamp changes advance a
 * generation counter instead. Later tests check the read-out's layout, compare rendered pixels,
 * and run a feeding and drawing thread against one that moves the value.
 */
#include "support/StubProcessor.h"
#include "support/EditorFixture.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/InputTrimStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace kestal::test;

namespace
{
// A strip fed by a clock the test moves.
struct ClockedStrip
{
    // The default height of 96 gives one pixel per dB, so a rounded dB figure and a pixel position
    // are the same number in the ballistics tests.
    ClockedStrip (int w = 22, int h = 96)
    {
        strip.setRange (-18.0, 18.0, 0.1);
        strip.setSize (w, h);
        // The lambda holds this, so every read of the clock sees the nowMs of this very object at
        // the moment of the call.
        strip.clock = [this] { return nowMs; };
    }

    // The clock has to move before the update, because the update takes its elapsed time from it.
    // The other way round, each step would be measured with the previous step's time.
    void feed (double atMs, float l, float r)
    {
        nowMs = atMs;
        strip.updatePeakHold (l, r);
    }

    // Puts the strip in the state it has while the gauge thread draws it.
    void activate (int logicalH)
    {
        // Logical and second size are the same and the factor is 1, so tests can reason in plain
        // component pixels. Setting active by hand is what makes level moves raise needsRender; an
        // inactive strip leaves that flag alone.
        strip.setLayout (strip.getWidth(), logicalH, strip.getWidth(), logicalH, 1.0f);
        strip.active = true;
    }

    InputTrimStrip strip;
    // In milliseconds. The ballistics constants are per second, so 100 here stands for 0.1 s
    // there.
    double nowMs = 0.0;
};

// Draws the gauge into a fresh, cleared image, so a pixel the strip leaves alone stays fully
// transparent. The image is at least 1 x 1 because an image needs a positive size, while the area
// handed to the strip keeps the requested size. The software image type keeps the pixels in
// memory, where getPixelAt can read them.
juce::Image render (InputTrimStrip& strip, int w, int h)
{
    juce::Image image (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    strip.renderGauge (g, { 0, 0, w, h });
    return image;
}

// The click count of 2, with equal down and current positions and no drag, makes this a stationary
// double click. Event component and originator are the same, so no coordinate conversion is
// involved.
juce::MouseEvent doubleClickOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 40.0f },
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c, &c, now,
                             { 5.0f, 40.0f }, now, 2, false);
}

// The smallest processor that holds a unit trim parameter.
struct TrimProcessor : StubProcessor
{
    // The range and the 0.1 step live in the parameter. The slider attachment copies them to the
    // strip, which is how the double-click test gets -18 to 18 without calling setRange.
    TrimProcessor()
        : StubProcessor ("trim"), state (*this, nullptr, "State",
                 { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("comp_intrim", 1), "COMP In Trim",
                                                                juce::NormalisableRange<float> (-18.0f, 18.0f, 0.1f), 0.0f) })
    {
    }

    juce::AudioProcessorValueTreeState state;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Ballistics

TEST (InputTrimStripBallistics, FirstCallUsesNoTimeAndAlwaysFlagsARedraw)
{
    ClockedStrip s;
    s.activate (96);
    // INT_MIN can't equal the pixel of a real level, so the first update always counts as a move,
    // even in silence.
    for (auto px : s.strip.drawnPixels)
        EXPECT_EQ (px, INT_MIN);

    s.feed (5000.0, -100.0f, -100.0f); // levels already at -100: only the INT_MIN start makes it a move
    EXPECT_TRUE (s.strip.needsRender.load());
    EXPECT_FLOAT_EQ (s.strip.displayLevelDb[0].load(), -100.0f);
    // 96 px high means one pixel per dB, so -100 dB is stored as pixel -100.
    EXPECT_EQ (s.strip.drawnPixels[0], -100);

    // A first call long after construction does not fall: dt is 0 when there was no previous call.
    ClockedStrip t;
    // If the time were taken from zero, the pause would be capped at 100 ms and the level would
    // drop 3 dB to -9. Staying at -6 shows that no time was counted.
    t.strip.displayLevelDb[0] = -6.0f;
    t.feed (90000.0, -40.0f, -40.0f);
    EXPECT_FLOAT_EQ (t.strip.displayLevelDb[0].load(), -6.0f);
    // The first call still stores its time, which gives the second call something to measure from.
    EXPECT_EQ (t.strip.lastUpdateMs, 90000.0);
}

TEST (InputTrimStripBallistics, LevelJumpsUpAndFallsThirtyDbPerSecondNeverBelowTheInput)
{
    ClockedStrip s;
    struct Step
    {
        double atMs;
        float input;
        float expectedLevel;
    };
    // Each row goes on from the state the row before it left, so the order matters. The last two
    // belong together: the step back must store 1350 as the last time, so that 1450 then yields
    // 100 ms and 3 dB, from -3 to -6. Keeping the older 1450 would yield no time and leave the
    // level at -3.
    const Step steps[] = {
        { 1000.0, -10.0f, -10.0f },  // first call: jumps
        { 1050.0, -40.0f, -11.5f },  // 50 ms at 30 dB/s
        { 1300.0, -40.0f, -14.5f },  // a 250 ms pause counts as 100 ms
        { 1400.0, -15.0f, -15.0f },  // would fall to -17.5, held at the input
        { 1450.0, -3.0f, -3.0f },    // jumps up at once
        { 1450.0, -50.0f, -3.0f },   // no time passed
        { 1350.0, -50.0f, -3.0f },   // a clock step backwards counts as no time
        { 1450.0, -50.0f, -6.0f },   // 100 ms after the step back
    };
    for (const auto& st : steps)
    {
        // The right channel gets 1 dB less than the left in every step, so mixing up the channels
        // would show.
        s.feed (st.atMs, st.input, st.input - 1.0f);
        EXPECT_NEAR (s.strip.displayLevelDb[0].load(), st.expectedLevel, 1.0e-4f) << "at " << st.atMs;
        // Both channels follow the same rule, so the right one stays exactly 1 dB under the left.
        // The max only spells out the floor at the input.
        EXPECT_NEAR (s.strip.displayLevelDb[1].load(), std::max (st.expectedLevel - 1.0f, st.input - 1.0f), 1.0e-4f)
            << "right channel at " << st.atMs;
    }
}

TEST (InputTrimStripBallistics, MarkerHoldsThenFallsWithGrowingSpeedUpToItsLimit)
{
    // Reference: hold 0.675 s, then each step of dt adds 306 dt to the speed (limit 192) before
    // moving the marker by speed x dt. 100 ms steps.
    ClockedStrip s;
    s.feed (1000.0, -10.0f, -20.0f);
    // A plain model of the marker runs beside the strip: position in dB, fall speed in dB per
    // second and hold time left in seconds.
    double marker = -10.0, speed = 15.0, left = 0.675;
    for (int step = 1; step <= 14; ++step)
    {
        // The input drops to -200 dB, far under any position the marker reaches here, so it can't
        // catch the marker and restart the hold.
        s.feed (1000.0 + 100.0 * step, -200.0f, -200.0f);
        left -= 0.1;
        // The hold ends during step 7 (0.675 - 0.7 = -0.025), and that step then moves for its
        // full 0.1 s, not just the 25 ms left over. Speed becomes 15 + 30.6 = 45.6 and the marker
        // drops 4.56 dB to -14.56. Speed grows before the move, so the marker never falls at the
        // starting 15.
        if (left <= 0.0)
        {
            speed = std::min (speed + 306.0 * 0.1, 192.0);
            marker -= speed * 0.1;
        }
        EXPECT_NEAR (s.strip.peakHoldDb[0].load(), marker, 1.0e-3) << "step " << step;
        EXPECT_NEAR (s.strip.holdFallRate[0], left <= 0.0 ? speed : 15.0, 1.0e-3) << "step " << step;
    }
    // Held for six steps (0.6 s), falling from the seventh (0.7 s); the speed reached its limit.
    EXPECT_FLOAT_EQ (s.strip.holdFallRate[0], 192.0f);
    // The eight falling steps take 4.56, 7.62, 10.68, 13.74 and 16.8 dB, then 19.2 dB three times
    // at the limit. That is 111 dB in all, from -10 to -121.
    EXPECT_NEAR (s.strip.peakHoldDb[0].load(), -121.0f, 1.0e-3f);

    // The marker is not floored at the input.
    s.feed (2500.0, -125.0f, -125.0f);
    // The marker stands at -121, above the input of -125, so it isn't caught. It falls another
    // 19.2 dB and ends below the input.
    EXPECT_NEAR (s.strip.peakHoldDb[0].load(), -140.2f, 1.0e-3f);

    // The next louder input catches it and restarts the hold.
    s.feed (2600.0, -30.0f, -30.0f);
    EXPECT_FLOAT_EQ (s.strip.peakHoldDb[0].load(), -30.0f);
    EXPECT_FLOAT_EQ (s.strip.holdSecondsLeft[0], 0.675f);
    EXPECT_FLOAT_EQ (s.strip.holdFallRate[0], 15.0f);
}

TEST (InputTrimStripBallistics, OnlyAWholePixelAtHeightOver96PerDbCountsAsAMove)
{
    struct Case
    {
        int height;
        float from, to;
        bool moves;
    };
    // Every target is louder than its start, so level and marker jump straight to it and the 10 ms
    // between the feeds has no effect. In the last row 50 / 96 = 0.52 rounds to 1, while -20 / 96
    // rounds to 0.
    const Case cases[] = {
        { 96, -20.0f, -19.6f, false },  // 1 px/dB: -19.6 still rounds to -20
        { 96, -20.0f, -19.4f, true },   // rounds to -19
        { 192, -20.0f, -19.6f, true },  // 2 px/dB: -39.2 rounds to -39
        { 192, -20.0f, -19.8f, false }, // -39.6 rounds to -40
        { 1, -20.0f, -19.0f, false },   // a height under 2 counts as 1 px: 1/96 px per dB
        { 1, -20.0f, 50.0f, true },     // 70 dB is more than half a pixel
    };
    for (const auto& c : cases)
    {
        ClockedStrip s (22, c.height);
        s.activate (c.height);
        s.feed (1000.0, c.from, c.from);
        // This also takes the flag raised by the first feed. If it stayed up, the second
        // updateGauge would return true whether or not the level had moved.
        ASSERT_TRUE (s.strip.updateGauge());
        s.feed (1010.0, c.to, c.to);
        EXPECT_EQ (s.strip.updateGauge(), c.moves) << "height " << c.height << ", " << c.from << " -> " << c.to;
    }
}

TEST (InputTrimStripBallistics, ASteadyInputFlagsNothingMore)
{
    ClockedStrip s (22, 253);
    s.activate (253);
    s.feed (1000.0, -12.0f, -6.0f);
    EXPECT_TRUE (s.strip.updateGauge());
    int flagged = 0;
    // The last step lands at 597.6 ms, before the 675 ms hold ends. Past that point the marker
    // would start to fall and could ask for a picture.
    for (int i = 1; i <= 36; ++i) // 0.6 s of 60 Hz refreshes, within the hold
    {
        s.feed (1000.0 + 16.6 * i, -12.0f, -6.0f);
        flagged += s.strip.updateGauge() ? 1 : 0;
    }
    EXPECT_EQ (flagged, 0);
}

// In silence the marker falls on below -100 dB and is caught and held again every 0.675 s; a marker
// shows only above -59.5 dB, so none of that asks for a picture. After programme the strip asks until
// its level and marker have left the picture, then no more.
TEST (InputTrimStripBallistics, SilenceAsksForNoPictureOnceLevelAndMarkerAreOutOfSight)
{
    ClockedStrip s (22, 253);
    s.activate (253);
    // Feeds one level at a steady pace and counts the pictures asked for. Counting from 1 puts the
    // first feed one step after fromMs, so calls can be chained without a zero-length step.
    const auto flagsOver = [&s] (double fromMs, int steps, float level) {
        int flagged = 0;
        for (int i = 1; i <= steps; ++i)
        {
            s.feed (fromMs + 16.6 * i, level, level);
            flagged += s.strip.updateGauge() ? 1 : 0;
        }
        return flagged;
    };
    s.feed (1000.0, -100.0f, -100.0f);
    EXPECT_TRUE (s.strip.updateGauge());
    // At 4980 ms this spans several hold periods, so the marker's fall and catch below the visible
    // range is exercised, not just its rest.
    EXPECT_EQ (flagsOver (1000.0, 300, -100.0f), 0) << "five seconds of silence";

    s.feed (7000.0, -30.0f, -30.0f);
    EXPECT_TRUE (s.strip.updateGauge());
    // 180 steps are 2988 ms. At 30 dB/s the level needs about 2.3 s to get from -30 to -100, so by
    // the end it rests on the input.
    EXPECT_GT (flagsOver (7000.0, 180, -100.0f), 10) << "level and marker fall out of sight";
    // This run starts exactly where the one before ended, so the clock goes on without a gap.
    EXPECT_EQ (flagsOver (7000.0 + 16.6 * 180, 300, -100.0f), 0);
}

// ---------------------------------------------------------------------------------------------
// Gauge hand-off

TEST (InputTrimStripGauge, UpdatesRaiseTheRenderFlagOnlyWhileActive)
{
    ClockedStrip inactive;
    inactive.feed (1000.0, -10.0f, -10.0f);
    // The second feed is a real move of 10 dB, so the flag stays down because the strip is
    // inactive and not for want of a change.
    inactive.feed (1100.0, 0.0f, 0.0f);
    EXPECT_FALSE (inactive.strip.needsRender.load()) << "an inactive strip repaints instead";

    ClockedStrip s;
    s.activate (96);
    // Read after activate, so that anything the layout call does to the counter stays out of the
    // comparison.
    const auto gen = s.strip.generation.load();
    s.feed (1000.0, -10.0f, -10.0f);
    EXPECT_TRUE (s.strip.needsRender.load());
    EXPECT_TRUE (s.strip.updateGauge());
    EXPECT_FALSE (s.strip.updateGauge()) << "taken once";
    EXPECT_EQ (s.strip.generation.load(), gen) << "levels flag the worker, not the generation";
}

TEST (InputTrimStripGauge, CaptureAdvancesTheGenerationOnceForEachChange)
{
    // The strip needs a parent here because a component counts as enabled only while its parents
    // are too.
    juce::Component parent;
    InputTrimStrip strip;
    parent.addAndMakeVisible (strip);
    strip.setRange (-18.0, 18.0, 0.1);
    strip.setValue (0.0, juce::dontSendNotification);
    // Brings the captured state in line with the slider first, so the steps below each count one
    // known change.
    strip.captureGaugeState();

    auto gen = strip.generation.load();
    strip.captureGaugeState();
    EXPECT_EQ (strip.generation.load(), gen) << "nothing changed";

    // The change is captured inside setValue, so the explicit capture further down finds nothing
    // new and the counter moves by one, not two.
    strip.setValue (3.5); // valueChanged captures
    EXPECT_EQ (strip.generation.load(), gen + 1);
    EXPECT_DOUBLE_EQ (strip.capturedValue.load(), 3.5);
    EXPECT_FLOAT_EQ (strip.capturedProportion.load(), (float) ((3.5 + 18.0) / 36.0));
    strip.captureGaugeState();
    EXPECT_EQ (strip.generation.load(), gen + 1);

    gen = strip.generation.load();
    parent.setEnabled (false); // a disabled parent disables the strip
    // The comparison spans both the disabling and this capture: together they may advance the
    // counter once, whichever of them notices the change.
    strip.captureGaugeState();
    EXPECT_EQ (strip.generation.load(), gen + 1);
    EXPECT_FALSE (strip.capturedEnabled.load());
    strip.captureGaugeState();
    EXPECT_EQ (strip.generation.load(), gen + 1);

    gen = strip.generation.load();
    // 3.5 is valid in both ranges, so the value stays and only the thumb moves, from 21.5 / 36 =
    // 0.597 to 9.5 / 12 = 0.792. A capture that compared values alone would miss this.
    strip.setRange (-6.0, 6.0, 0.1); // same value, new position
    strip.captureGaugeState();
    EXPECT_EQ (strip.generation.load(), gen + 1);
    EXPECT_FLOAT_EQ (strip.capturedProportion.load(), (float) ((3.5 + 6.0) / 12.0));
}

TEST (InputTrimStripGauge, ClipLampAdvancesTheGenerationWhileActiveOnChangeOnly)
{
    ClockedStrip s;
    const auto gen0 = s.strip.generation.load();
    s.strip.setClipLamp (true); // inactive: repaints
    EXPECT_TRUE (s.strip.clipLamp.load());
    EXPECT_EQ (s.strip.generation.load(), gen0);

    s.activate (96);
    const auto gen = s.strip.generation.load();
    s.strip.setClipLamp (true);
    EXPECT_EQ (s.strip.generation.load(), gen) << "no change";
    s.strip.setClipLamp (false);
    EXPECT_EQ (s.strip.generation.load(), gen + 1);
    EXPECT_FALSE (s.strip.clipLamp.load());
    // The counterpart of the level test: the lamp advances the generation and leaves needsRender
    // alone, so updateGauge has nothing to take for a lamp change.
    EXPECT_FALSE (s.strip.needsRender.load());
}

TEST (InputTrimStripGauge, DoubleClickSetsTheParameterToExactlyZero)
{
    TrimProcessor processor;
    InputTrimStrip strip;
    // Declared after the processor and the strip, so it is destroyed first and lets go of both
    // while they still exist.
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor.state, "comp_intrim", strip);
    EXPECT_DOUBLE_EQ (strip.getMinimum(), -18.0);
    EXPECT_DOUBLE_EQ (strip.getMaximum(), 18.0);

    for (float start : { 3.5f, -17.9f, 0.1f })
    {
        auto* param = processor.state.getParameter ("comp_intrim");
        // The host-side setter takes a normalised value, so 3.5 dB goes in as 21.5 / 36.
        param->setValueNotifyingHost (param->convertTo0to1 (start));
        // The slider is set as well, silently, so that both sides start from the same value before
        // the double click.
        strip.setValue (start, juce::dontSendNotification);
        // A tolerance is needed here, as -17.9 and 0.1 have no exact binary form. The checks after
        // the double click compare exactly, so even a tiny residue around zero fails.
        ASSERT_NEAR (processor.state.getRawParameterValue ("comp_intrim")->load(), start, 1.0e-4f);

        strip.mouseDoubleClick (doubleClickOn (strip));
        // The notification is synchronous: the parameter holds 0.0 before any message is handled.
        EXPECT_EQ (processor.state.getRawParameterValue ("comp_intrim")->load(), 0.0f) << "from " << start;
        EXPECT_EQ (strip.getValue(), 0.0);
    }
}

TEST (InputTrimStripGauge, ConstructedAsAPlainVerticalDragStrip)
{
    InputTrimStrip strip;
    EXPECT_EQ (strip.owner, &strip);
    EXPECT_EQ (strip.getSliderStyle(), juce::Slider::LinearVertical);
    // The strip draws its own read-out, so the slider's text box would take space and show the
    // value twice.
    EXPECT_EQ (strip.getTextBoxPosition(), juce::Slider::NoTextBox);
    // Pressing the strip away from the thumb must not make the trim jump; only the distance
    // dragged counts.
    EXPECT_FALSE (strip.getSliderSnapsToMousePosition());
    EXPECT_EQ (strip.findColour (juce::Slider::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_TRUE (strip.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    EXPECT_FALSE (strip.active.load());
    EXPECT_FALSE (strip.clipLamp.load());
    EXPECT_TRUE (strip.capturedEnabled.load());
    for (int ch = 0; ch < 2; ++ch)
    {
        // Both channels start at the level the tests use for silence, which is below what the face
        // shows.
        EXPECT_EQ (strip.displayLevelDb[ch].load(), -100.0f);
        EXPECT_EQ (strip.peakHoldDb[ch].load(), -100.0f);
    }
}

// A drag carries the thumb with the pointer: the drawn track's length is the full range, whatever
// the strip's height (223 px of track in the editor's 253 px strips).
TEST (InputTrimStripGauge, ThumbFollowsThePointerAlongTheDrawnTrack)
{
    struct Case
    {
        int height;
        float startDb, dragPx; // positive: downwards
    };
    // No drag reaches the end of the range, where clamping would part the thumb from the pointer.
    // In the second case 140 px on a 223 px track is 22.6 dB, which takes 6 to -16.6.
    const Case cases[] = { { 253, 0.0f, -100.0f }, { 253, 6.0f, 140.0f }, { 96, -6.0f, -30.0f }, { 400, 0.0f, 170.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + " px, " + juce::String (c.dragPx) + " px");
        InputTrimStrip strip;
        // A fine step keeps snapping out of the result. With 0.1 dB on the 370 px track, one step
        // would be 1.03 px and rounding alone could pass the 0.5 px tolerance.
        strip.setRange (-18.0, 18.0, 0.001);
        strip.setSize (22, c.height);
        strip.setValue (c.startDb, juce::dontSendNotification);
        // The bottom 30 px belong to the caption. The min keeps the track at zero, not below, for
        // strips shorter than that.
        const float track = (float) c.height - std::min ((float) c.height, 30.0f);
        // The slider turns a drag of this many pixels into its full range, so it must equal the
        // track length for the thumb to move one pixel per pointer pixel.
        EXPECT_EQ (strip.getMouseDragSensitivity(), (int) track);
        // Measured from the top: the maximum sits at 0 and the minimum at the full track length,
        // hence the subtraction.
        const auto thumbY = [&] { return track - (float) strip.valueToProportionOfLength (strip.getValue()) * track; };
        const auto event = [&] (float y) {
            const auto now = juce::Time::getCurrentTime();
            const juce::Point<float> pos { 11.0f, y };
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &strip, &strip, now,
                                     { 11.0f, thumbY() }, now, 1, false);
        };
        // Taken once before the drag, because thumbY follows the value and changes with every
        // mouseDrag.
        const float y0 = thumbY();
        strip.mouseDown (event (y0));
        // Quarters are exact in binary, so the loop makes four passes and really ends on the full
        // distance.
        for (float step = 0.25f; step <= 1.0f; step += 0.25f)
        {
            strip.mouseDrag (event (y0 + c.dragPx * step));
            EXPECT_NEAR (thumbY(), y0 + c.dragPx * step, 0.5f) << "the thumb stays under the pointer";
        }
        strip.mouseUp (event (y0 + c.dragPx));
    }
}

// ---------------------------------------------------------------------------------------------
// Read-out

TEST (SignedValueReadout, PiecesAndCellsAsATable)
{
    const auto font = monoFont (true, 9.0f);
    const juce::Rectangle<float> area (0.0f, 0.0f, 60.0f, 19.0f);
    using Sign = SignedReadoutLayout::Sign;
    struct Case
    {
        float value;
        bool showPlus;
        Sign sign;
        std::vector<const char*> texts;
    };
    // The minus is never a text piece, only a sign, whereas the plus takes the first cell. The
    // sign follows the rounded value: -0.04 reads 0.0 and has none. The choice of cells follows
    // the raw value: 99.97 is under 100, so it keeps its cells though it reads 100.0, with "10"
    // sharing the tens cell.
    const Case cases[] = {
        { 5.0f, true, Sign::plus, { "+", "5", ".", "0" } },
        { 5.0f, false, Sign::none, { "5", ".", "0" } },
        { -12.3f, true, Sign::minus, { "1", "2", ".", "3" } },
        { -12.3f, false, Sign::minus, { "1", "2", ".", "3" } },
        { 99.97f, false, Sign::none, { "10", "0", ".", "0" } },
        { -99.97f, false, Sign::minus, { "10", "0", ".", "0" } },
        { -0.04f, true, Sign::none, { "0", ".", "0" } },
        { 0.0f, true, Sign::none, { "0", ".", "0" } },
        { 0.05f, true, Sign::plus, { "+", "0", ".", "1" } },
        { 9.96f, false, Sign::none, { "1", "0", ".", "0" } },
    };
    for (const auto& c : cases)
    {
        const auto layout = layoutSignedValueReadout (font, c.showPlus, c.value, area);
        EXPECT_FALSE (layout.fittedRun);
        EXPECT_EQ (layout.sign, c.sign) << c.value;
        // Must stop the test on a mismatch, since the loop below indexes the pieces by the
        // expected count.
        ASSERT_EQ ((size_t) layout.numPieces, c.texts.size()) << c.value;
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ (layout.pieces[i].text, juce::String (c.texts[i])) << c.value << " piece " << i;
    }
}

TEST (SignedValueReadout, CellGeometryFollowsTheSlotWidths)
{
    const auto font = monoFont (true, 9.0f);
    const float cw = font.getStringWidthFloat ("0");
    const juce::Rectangle<float> area (10.0f, 4.0f, 60.0f, 19.0f);
    const float centre = 40.0f;

    // -12.3: sign 0.8 cw, tens cw, units cw, point 0.4 cw, tenths cw.
    const auto minus = layoutSignedValueReadout (font, false, -12.3f, area);
    // The slots add up to 4.2 cw and the row is centred, so it starts 2.1 cw left of the centre.
    const float x0 = centre - (0.8f + 1.0f + 1.0f + 0.4f + 1.0f) * cw / 2.0f;
    EXPECT_NEAR (minus.minusBar.getX(), x0 + 0.05f * cw, 1.0e-4f);
    EXPECT_NEAR (minus.minusBar.getWidth(), 0.45f * cw, 1.0e-4f);
    EXPECT_NEAR (minus.minusBar.getHeight(), std::max (1.0f, 0.09f * font.getHeight()), 1.0e-4f);
    EXPECT_NEAR (minus.minusBar.getCentreY(), 4.0f + 9.5f + 0.02f * font.getHeight(), 1.0e-4f);
    // The point's slot is 0.4 cw wide but its cell is a full cw, centred on the slot: it starts at
    // 2.8 + 0.2 - 0.5 = 2.5 cw and overlaps both neighbours by 0.3 cw.
    const float expectedX[] = { x0 + 0.8f * cw, x0 + 1.8f * cw, x0 + 2.8f * cw + 0.2f * cw - 0.5f * cw, x0 + 3.2f * cw };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (minus.pieces[(size_t) i].cell.getX(), expectedX[i], 1.0e-4f) << i;
        EXPECT_NEAR (minus.pieces[(size_t) i].cell.getWidth(), cw, 1.0e-4f);
        EXPECT_EQ (minus.pieces[(size_t) i].cell.getY(), 4.0f);
        EXPECT_EQ (minus.pieces[(size_t) i].cell.getHeight(), 19.0f);
    }

    // +5.0: the "+" cell is centred on the sign slot.
    const auto plus = layoutSignedValueReadout (font, true, 5.0f, area);
    // Without a tens digit the slots add up to 3.2 cw, so the row starts 1.6 cw left of the
    // centre.
    const float p0 = centre - (0.8f + 1.0f + 0.4f + 1.0f) * cw / 2.0f;
    EXPECT_NEAR (plus.pieces[0].cell.getCentreX(), p0 + 0.4f * cw, 1.0e-4f);
    EXPECT_NEAR (plus.pieces[1].cell.getX(), p0 + 0.8f * cw, 1.0e-4f);

    // Fixed cells: 1.2 and 1.7 put every piece at the same place.
    const auto a = layoutSignedValueReadout (font, true, 1.2f, area);
    const auto b = layoutSignedValueReadout (font, true, 1.7f, area);
    ASSERT_EQ (a.numPieces, b.numPieces);
    for (int i = 0; i < a.numPieces; ++i)
        EXPECT_EQ (a.pieces[(size_t) i].cell, b.pieces[(size_t) i].cell) << i;
}

TEST (SignedValueReadout, LargeAndNonFiniteValuesAreOneFittedRun)
{
    const auto font = monoFont (true, 9.0f);
    // The fractional edges make the rounding visible: the expected cell is 0, 11, 22 x 19.
    const juce::Rectangle<float> area (0.4f, 10.6f, 21.7f, 19.0f);
    struct Case
    {
        float value;
        juce::String text;
    };
    // 100 is the first magnitude that leaves the cells. The texts for infinity and NaN come from
    // the same string conversion, so the test doesn't depend on how they are spelt.
    const Case cases[] = {
        { 100.0f, "100.0" },
        { -250.0f, "-250.0" },
        { 1234.56f, "1234.6" },
        { std::numeric_limits<float>::infinity(), juce::String (std::numeric_limits<float>::infinity(), 1) },
        { -std::numeric_limits<float>::infinity(), juce::String (-std::numeric_limits<float>::infinity(), 1) },
        { std::numeric_limits<float>::quiet_NaN(), juce::String (std::numeric_limits<float>::quiet_NaN(), 1) },
    };
    for (const auto& c : cases)
    {
        for (bool showPlus : { false, true })
        {
            const auto layout = layoutSignedValueReadout (font, showPlus, c.value, area);
            EXPECT_TRUE (layout.fittedRun) << c.value;
            // A negative value keeps its minus inside the text, so no separate bar may be reported
            // or it would show twice. Asking for a plus changes nothing here.
            EXPECT_EQ (layout.sign, SignedReadoutLayout::Sign::none);
            ASSERT_EQ (layout.numPieces, 1);
            EXPECT_EQ (layout.pieces[0].text, c.text);
            EXPECT_EQ (layout.pieces[0].cell, area.toNearestInt().toFloat());
        }
    }

    // Drawing a NaN or infinity must not crash and draws something.
    juce::Image image (juce::Image::ARGB, 40, 20, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    drawSignedValueReadout (g, font, true, std::numeric_limits<float>::quiet_NaN(), { 0.0f, 0.0f, 40.0f, 20.0f });
    EXPECT_GT (countPixelsNot (image, juce::Colours::transparentBlack), 0);
}

// ---------------------------------------------------------------------------------------------
// Face

namespace
{
constexpr int stripW = 22;
constexpr int stripH = 253;
constexpr int trackH = stripH - 30;

// ypos of the face for a dB value.
float yFor (float db) { return 1.0f + (trackH - 2.0f) * (1.0f - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f)); }
} // namespace

TEST (InputTrimStripFace, ClipLampPixelLitAndUnlit)
{
    ScopedTheme theme (0);
    InputTrimStrip strip;
    strip.setRange (-18.0, 18.0, 0.1);
    strip.setSize (stripW, stripH);

    strip.setClipLamp (true);
    auto lit = render (strip, stripW, stripH);
    EXPECT_EQ (argbAt (lit, stripW / 2, 1), 0xffff2d32u);

    strip.setClipLamp (false);
    auto unlit = render (strip, stripW, stripH);
    const auto c = unlit.getPixelAt (stripW / 2, 1);
    // Row 10 lies under the lamp and shows bare plate. The unlit lamp is judged against it, so the
    // test needs no exact colour for the dim state.
    const auto plate = unlit.getPixelAt (stripW / 2, 10);
    EXPECT_GT ((int) c.getRed(), (int) plate.getRed() + 20) << "faintly red";
    EXPECT_LT ((int) c.getRed(), 0x60);
    EXPECT_LT (std::abs ((int) c.getGreen() - (int) plate.getGreen()), 12);
}

TEST (InputTrimStripFace, BarsMarkersAndArrowAppearOnlyAboveTheirThresholds)
{
    ScopedTheme theme (0);
    InputTrimStrip strip;
    strip.setRange (-18.0, 18.0, 0.1);
    strip.setSize (stripW, stripH);
    const int leftBarX = 3, rightBarX = stripW - 4;

    // Takes row 140 of the same column as the bare plate. That holds only while nothing is drawn
    // there, so the level bars must be down when this is used.
    const auto plateAt = [&] (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y) == img.getPixelAt (x, 140); };

    // Levels at -60 dB: no bar; at -12 dB a bar from ypos(-12) down.
    strip.setValue (0.0, juce::dontSendNotification);
    strip.displayLevelDb[0] = -60.0f;
    strip.displayLevelDb[1] = -12.0f;
    auto img = render (strip, stripW, stripH);
    // -40 dB is row 148 and -5 dB is row 19, while a -12 dB bar starts at about row 45: one probe
    // falls inside the bar and the other above it.
    const int barProbeY = (int) yFor (-40.0f), aboveBarY = (int) yFor (-5.0f);
    EXPECT_EQ (img.getPixelAt (leftBarX, barProbeY), img.getPixelAt (leftBarX, aboveBarY)) << "no left bar";
    EXPECT_NE (img.getPixelAt (rightBarX, barProbeY), img.getPixelAt (rightBarX, aboveBarY)) << "right bar";

    // Markers: -59.5 dB is not drawn, -59.4 dB is (near the bottom).
    strip.displayLevelDb[0] = strip.displayLevelDb[1] = -100.0f;
    strip.peakHoldDb[0] = -59.5f;
    strip.peakHoldDb[1] = -59.4f;
    img = render (strip, stripW, stripH);
    const int markerY = (int) std::floor (yFor (-59.4f));
    EXPECT_TRUE (plateAt (img, leftBarX, markerY)) << "no left marker";
    EXPECT_FALSE (plateAt (img, rightBarX, markerY)) << "right marker";
    strip.peakHoldDb[0] = strip.peakHoldDb[1] = -100.0f;

    // Arrow: the thumb sits at 0 dB (mid track); 0.04 draws none, 0.05 one below, -0.05 one above.
    const int thumbY = trackH / 2;
    const int cx = stripW / 2;
    struct Case
    {
        double value;
        int arrowSide; // +1 below the thumb, -1 above, 0 none
    };
    // The limit is the one at which the read-out changes from 0.0 to 0.1, so an arrow shows
    // exactly when the trim reads other than zero.
    for (const auto& c : { Case { 0.04, 0 }, Case { 0.05, 1 }, Case { -0.05, -1 }, Case { -0.04, 0 } })
    {
        // Keep the thumb where it is: the arrow depends on the value alone.
        strip.active = true;
        // While active is set, the face is drawn from the captured fields, so the value can change
        // with the thumb fixed at mid track. Moving the slider itself would shift the thumb too,
        // and with it the probed rows.
        strip.capturedValue = c.value;
        strip.capturedProportion = 0.5f;
        strip.capturedEnabled = true;
        img = render (strip, stripW, stripH);
        strip.active = false;
        const bool below = ! plateAt (img, cx, thumbY + 8);
        const bool above = ! plateAt (img, cx, thumbY - 8);
        EXPECT_EQ (below, c.arrowSide > 0) << c.value;
        EXPECT_EQ (above, c.arrowSide < 0) << c.value;
    }

    // Disabled: no arrow.
    strip.active = true;
    // 3.0 is well past the arrow's limit, so only the disabled state can keep it away. The thumb
    // is still at mid track from the loop above.
    strip.capturedValue = 3.0;
    strip.capturedEnabled = false;
    img = render (strip, stripW, stripH);
    strip.active = false;
    EXPECT_TRUE (plateAt (img, cx, thumbY + 8));
}

TEST (InputTrimStripFace, ShortAndEmptyStrips)
{
    ScopedTheme theme (0);
    InputTrimStrip strip;
    strip.setRange (-18.0, 18.0, 0.1);
    strip.setValue (3.0, juce::dontSendNotification);
    // Lamp and levels are set to show if there were room, so their absence comes from the height
    // alone.
    strip.setClipLamp (true);
    strip.displayLevelDb[0] = strip.displayLevelDb[1] = -3.0f;

    // 20 px high: caption only, no plate, lamp or bar.
    strip.setSize (stripW, 20);
    const auto img = render (strip, stripW, 20);
    const auto plate = themedColour (juce::Colour (0xff07080b));
    int plateOrLamp = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < stripW; ++x)
        {
            const auto p = img.getPixelAt (x, y);
            plateOrLamp += (p == plate || p.getARGB() == 0xffff2d32u) ? 1 : 0;
        }
    EXPECT_EQ (plateOrLamp, 0);
    EXPECT_GT (countPixelsNot (img, juce::Colours::transparentBlack), 0) << "the read-out is drawn";

    // 0 x 0: nothing drawn, no crash, also through paint.
    strip.setSize (0, 0);
    juce::Image tiny (juce::Image::ARGB, 4, 4, true);
    {
        // The inner scope ends the graphics context before the pixels are counted.
        juce::Graphics g (tiny);
        strip.renderGauge (g, { 0, 0, 0, 0 });
        strip.paint (g);
    }
    EXPECT_EQ (countPixelsNot (tiny, juce::Colours::transparentBlack), 0);
}

TEST (InputTrimStripFace, SnapshotWithLevelsHoldsLampAndTrim)
{
    ThemedLook look (0);

    ClockedStrip s (stripW, stripH);
    s.strip.setValue (3.5, juce::dontSendNotification);
    s.feed (1000.0, -3.0f, -1.0f); // holds from louder peaks
    s.feed (1100.0, -12.0f, -6.0f);
    s.feed (1200.0, -12.0f, -6.0f);
    // The two quiet feeds lower the left bar by only 3 dB each, from -3 to -9, so it is put on its
    // input by hand. The markers are still in their hold and stay at -3 and -1, above the bars.
    s.strip.displayLevelDb[0] = -12.0f; // settle the bars on the inputs
    s.strip.displayLevelDb[1] = -6.0f;
    s.strip.setClipLamp (true);

    // Drawn as the panel shows it: over the panel's background, scaled 3x for a reader.
    constexpr int zoom = 3;
    // A border of 6 strip pixels on each side, zoomed like the strip itself.
    juce::Image image (juce::Image::ARGB, stripW * zoom + 2 * zoom * 6, stripH * zoom + 2 * zoom * 6, true);
    {
        juce::Graphics g (image);
        g.fillAll (themedColour (juce::Colour (0xff1c1e22)));
        g.addTransform (juce::AffineTransform::scale ((float) zoom).translated ((float) (zoom * 6), (float) (zoom * 6)));
        s.strip.paintEntireComponent (g, false);
    }
    writeSnapshot (image, "input_trim_strip");

    // The lamp is lit and the read-out is drawn in the caption area.
    EXPECT_EQ (image.getPixelAt (zoom * 6 + zoom * stripW / 2, zoom * 6 + zoom * 1 + 1).getARGB(), 0xffff2d32u);
    // The corner pixel lies in the border, so it gives the plain background to compare with.
    EXPECT_GT (countPixelsNot (image, image.getPixelAt (0, 0), { zoom * 6, zoom * (6 + trackH), zoom * stripW, zoom * 19 }), 20);
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST (InputTrimStripThreads, GaugeThreadFeedsAndRendersWhileTheMessageThreadMovesTheTrim)
{
    ClockedStrip s (stripW, stripH);
    s.activate (stripH);
    // Gives the render a captured state before the second thread starts to read it.
    s.strip.captureGaugeState();
    std::atomic<bool> done { false };
    std::atomic<int> passes { 0 };

    // The gauge thread's share: the pre-pass feed, the lamp, the update hook and the render.
    std::thread gaugeThread ([&] {
        juce::Image image (juce::Image::ARGB, stripW, stripH, true, juce::SoftwareImageType());
        double now = 1000.0;
        for (int i = 0; i < 400; ++i)
        {
            now += 16.7;
            // nowMs is a plain double, so while the thread runs it is written here and not by the
            // loop below.
            s.nowMs = now;
            const float level = -30.0f + 20.0f * std::sin ((float) i * 0.1f);
            s.strip.updatePeakHold (level, level - 3.0f);
            s.strip.setClipLamp ((i / 36) % 2 == 0);
            // updateGauge stands first so the flag is taken on every pass. Behind the i % 10 test
            // it would be skipped on each tenth pass and the flag would stay up. The tenth passes
            // draw regardless, so rendering overlaps the value changes even when no level moved.
            if (s.strip.updateGauge() || i % 10 == 0)
            {
                image.clear (image.getBounds());
                juce::Graphics g (image);
                s.strip.renderGauge (g, { 0, 0, stripW, stripH });
            }
            passes = i + 1;
        }
        // Set last, as it is what ends the loop on the other thread.
        done = true;
    });

    // The message thread's share: value changes and layout refreshes.
    int step = 0;
    // Runs for as long as the gauge thread does, so value changes and layout calls keep meeting
    // its feeds and renders.
    while (! done.load())
    {
        // 361 steps of 0.1 dB cover both ends, -18 and 18, then start over.
        s.strip.setValue (-18.0 + (step++ % 361) * 0.1);
        s.strip.setLayout (stripW, stripH, stripW, stripH, 1.0f);
    }
    // The thread uses the locals by reference, so it must end before they go out of scope.
    gaugeThread.join();
    EXPECT_EQ (passes.load(), 400);
    // The last value set must also be the last one captured; a capture lost or overwritten between
    // the threads would leave an older value here.
    EXPECT_EQ (s.strip.capturedValue.load(), s.strip.getValue());
}
