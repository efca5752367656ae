/*
 * Runs a SaturatorPanel on a real MasteringChainProcessor and checks its texts, control bindings,
 * listen drags, meters, layout and picture snapshots. Most tests set parameters with setParam,
 * write the panel's display values directly and then call tick(), which moves the manual clock on
 * by 16 ms and runs timerCallback, so smoothing and peak hold are counted in ticks and not in real
 * time. Parameter to control is checked at once; a combo box's way back to its parameter needs
 * pumpMessagesUntil. Meter pictures are painted into images and compared with an empty meter. The
 * gauge has a second path, captureGaugeState, updateGauge and renderGauge, tested alone and from
 * another thread.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/EditorFixture.h"
#include "TestSupport.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/PanelTestSupport.h"
#include "ui/panels/SaturatorPanel.h"

#include <atomic>
#include <thread>

using namespace kestal::test;

namespace
{
using Fixture = ClockedPanelFixture<SaturatorPanel, 289, 261>;

// The THD model at work for `ticks` refresh ticks: 6 dB below full drive, 10 % THD, 4 dB of reduction.
void runThdModel (Fixture& f, int ticks)
{
    // Index 0 lies outside the clip indices 9 and 10, so the gauge reads THD and clipAmount plays
    // no part.
    setParam (f.processor, "sat_mode", 0.0f);
    // A linear level: 20 x log10 (0.5) = -6.02 dB, which the tests treat as full heat.
    f.panel.driveLevel = 0.5f;
    f.panel.thdAmount = 0.1f;
    // Reductions are negative dB: the deeper the reduction, the lower the number.
    f.panel.reductionDb = -4.0f;
    f.panel.reductionHeldDb = -4.0f;
    // The values above are targets that the smoothed fields approach tick by tick. 60 ticks bring
    // driveSmoothed within 0.001 of 0.5; tests that need a meter without any visible movement ask
    // for 400.
    for (int i = 0; i < ticks; ++i)
        f.tick();
}
} // namespace

// Covers the text functions alone, without a tick. Both directions must agree, because the text
// box shows one and reads the other.
TEST (SaturatorPanelTexts, ValueTextsBothWays)
{
    Fixture f;
    // DRY/WET maps -18..18 to 0..100 %: -9 gives (-9 + 18) / 36 = 25 %, and the middle reads FULL.
    // Rounding comes before the words, so 17.9 (99.7 %) already reads WET. Even/odd rounds before
    // it picks the sign, so 0.004 is "0" and not "+0". Typed words ignore case and outer spaces,
    // and typed numbers are clamped: "400" ends at 18 and "-250" at -1.
    expectKnobTexts (
        {
            { &f.panel.addKnob, 0.2, "20 %" },     { &f.panel.addKnob, 0.0, "0 %" },       { &f.panel.addKnob, 1.0, "100 %" },
            { &f.panel.evenOddKnob, -0.35, "-35" }, { &f.panel.evenOddKnob, 0.35, "+35" }, { &f.panel.evenOddKnob, 0.0, "0" },
            { &f.panel.evenOddKnob, 0.004, "0" },   { &f.panel.evenOddKnob, -1.0, "-100" }, { &f.panel.dryWetKnob, -18.0, "DRY" },
            { &f.panel.dryWetKnob, 0.0, "FULL" },   { &f.panel.dryWetKnob, 18.0, "WET" },  { &f.panel.dryWetKnob, -9.0, "25 %" },
            { &f.panel.dryWetKnob, 17.9, "WET" },   { &f.panel.dryWetKnob, -17.9, "DRY" }, { &f.panel.dryWetKnob, 9.0, "75 %" },
        },
        {
            { &f.panel.addKnob, "35 %", 0.35 },      { &f.panel.evenOddKnob, "+35", 0.35 }, { &f.panel.evenOddKnob, "-250", -1.0 },
            { &f.panel.dryWetKnob, "wet", 18.0 },    { &f.panel.dryWetKnob, " Dry ", -18.0 }, { &f.panel.dryWetKnob, "full", 0.0 },
            { &f.panel.dryWetKnob, "75", 9.0 },      { &f.panel.dryWetKnob, "75 %", 9.0 },  { &f.panel.dryWetKnob, "400", 18.0 },
        });

    // The makeup knob shows the parameter's text with its unit.
    EXPECT_TRUE (f.panel.makeupKnob.getTextFromValue (3.0).endsWith (" dB"));
    // Typed into the text box, a value reaches its parameter.
    f.panel.dryWetKnob.setValue (f.panel.dryWetKnob.getValueFromText ("wet"), juce::sendNotificationSync);
    // The synchronous notification reaches the attachment before setValue returns, so the
    // parameter can be read without pumping messages.
    EXPECT_NEAR (raw (f.processor, "sat_outgain"), 18.0f, 1.0e-4f);
}

// The same knob and parameter serve two meanings. In a clip model the label, tip key and text
// functions of the drive knob change and SAG is disabled; all of it must be undone on the way out.
TEST (SaturatorPanelControls, ClipModelsTurnDriveIntoTheCeiling)
{
    Fixture f;
    // Reads the property afresh on each call, because the panel replaces it when the model
    // changes.
    const auto tipKey = [&] { return f.panel.driveKnob.getProperties()[kestal::tips::tipKeyProperty].toString(); };
    EXPECT_FALSE (f.panel.clipMode);
    // These are raw sat_mode indices; the combo box ids are one higher, 10 and 11.
    for (int mode : { 9, 10 })
    {
        setParam (f.processor, "sat_mode", (float) mode);
        f.tick();
        EXPECT_TRUE (f.panel.clipMode) << mode;
        EXPECT_EQ (f.panel.driveLabel.getText(), "CLIP");
        EXPECT_EQ (tipKey(), "SAT.DRIVE_CLIP");
        EXPECT_FALSE (f.panel.sagKnob.isEnabled());
        EXPECT_FALSE (f.panel.sagLabel.isEnabled());
        // The drive range 1..10 is read as a ceiling of 0..-12 dB, so dB = -(value - 1) x 12 / 9:
        // a drive of 4 gives -3 x 1.333 = -4.0 dB. A value below the range, such as 0.5, stays at
        // 0.0 dB.
        const std::pair<double, const char*> texts[] { { 1.0, "0.0 dB" }, { 10.0, "-12.0 dB" }, { 4.0, "-4.0 dB" }, { 0.5, "0.0 dB" } };
        for (const auto& [value, text] : texts)
            EXPECT_EQ (f.panel.driveKnob.getTextFromValue (value), juce::String (text)) << value;
        // The inverse of the mapping above: -6 dB gives 1 + 6 x 9 / 12 = 5.5. Entries beyond the
        // scale are clamped, so -30 dB lands on 10 and +3, above full scale, on 1.
        EXPECT_NEAR (f.panel.driveKnob.getValueFromText ("-6"), 5.5, 1.0e-9);
        EXPECT_NEAR (f.panel.driveKnob.getValueFromText ("-30 dB"), 10.0, 1.0e-9);
        EXPECT_NEAR (f.panel.driveKnob.getValueFromText ("+3"), 1.0, 1.0e-9);
    }
    // Leaving the clip models restores the drive knob.
    setParam (f.processor, "sat_mode", 11.0f);
    // Index 11 is the first one above the clip pair, so this also checks the upper edge of the
    // clip test.
    f.tick();
    EXPECT_FALSE (f.panel.clipMode);
    EXPECT_EQ (f.panel.driveLabel.getText(), "DRIVE");
    EXPECT_EQ (tipKey(), "SAT.DRIVE");
    EXPECT_TRUE (f.panel.sagKnob.isEnabled());
    // A restored label is not enough: the text function must be swapped back too, or the drive
    // would still read in dB.
    EXPECT_FALSE (f.panel.driveKnob.getTextFromValue (10.0).contains ("dB"));

    // A panel built while a clip model is selected starts as a clip panel.
    setParam (f.processor, "sat_mode", 10.0f);
    // This panel gets no tick and no messages are pumped before the checks, so its clip state can
    // only come from the constructor.
    SaturatorPanel second (f.processor.apvts);
    EXPECT_TRUE (second.clipMode);
    EXPECT_EQ (second.driveLabel.getText(), "CLIP");
}

// The picture's two halves step through the models, and two kinds of menu select by id. Combo ids
// start at 1 while the parameters behind them start at 0, hence the offsets by one throughout.
TEST (SaturatorPanelControls, ModelSteppingAndMenus)
{
    Fixture f;
    const auto area = f.panel.modelArea;
    // With modelArea at y 20 to 112 these points are at y 25 and 107, well inside the upper and
    // the lower half.
    const juce::Point<float> upper (area.getCentreX(), area.getY() + 5.0f), lower (area.getCentreX(), area.getBottom() - 5.0f);
    struct Step
    {
        int from;
        bool up;
        int to;
    };
    // Steps follow the menu's display order and not the ids: 7 is listed before 6, so going down
    // from 5 visits 7, 6 and then 8. The ends are joined, so up from 1 gives 15 and down from 15
    // gives 1.
    const Step steps[] = { { 1, true, 15 }, { 15, false, 1 }, { 5, false, 7 }, { 7, false, 6 }, { 6, false, 8 },
                           { 8, true, 6 },  { 6, true, 7 },   { 7, true, 5 },  { 11, false, 12 } };
    for (const auto& s : steps)
    {
        setParam (f.processor, "sat_mode", (float) (s.from - 1));
        // Stops here if the combo box did not follow the parameter, since the step below would
        // then start from the wrong model.
        ASSERT_EQ (f.panel.modelCombo.getSelectedId(), s.from);
        const auto at = s.up ? upper : lower;
        // The press itself makes the step, as the selection is checked before the button is
        // released.
        f.panel.mouseDown (mouseOn (f.panel, at, true));
        EXPECT_EQ (f.panel.modelHoverZone, s.up ? 1 : 2);
        EXPECT_EQ (f.panel.modelCombo.getSelectedId(), s.to) << s.from << (s.up ? " up" : " down");
        f.panel.mouseUp (mouseOn (f.panel, at, false));
    }
    // The selection reaches sat_mode through the attachment, and the button follows.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return (int) raw (f.processor, "sat_mode") == 11; }, 2000));
    // The last step went from id 11 to 12, which is index 11 in sat_mode.
    EXPECT_EQ (f.panel.modelButton.getButtonText(), "Crisp");
    // A press outside the picture steps nothing.
    f.panel.mouseDown (mouseOn (f.panel, { 100.0f, 60.0f }, true));
    // The point (100, 60) lies in the transfer curve, left of modelArea, which begins at x 211.
    EXPECT_EQ (f.panel.modelCombo.getSelectedId(), 12);

    // Hover zones.
    f.panel.mouseMove (mouseOn (f.panel, lower, false));
    // Zone 1 is the upper half, 2 the lower half and 0 neither.
    EXPECT_EQ (f.panel.modelHoverZone, 2);
    f.panel.mouseExit (mouseOn (f.panel, { 0.0f, 0.0f }, false));
    EXPECT_EQ (f.panel.modelHoverZone, 0);

    // Model menu: five headers, the models in display order, the current one ticked.
    const auto menu = menuRows (f.panel.buildModeMenu());
    // Rows are sorted into headers, separators and models, so that order and grouping can be
    // checked apart from each other.
    std::vector<juce::String> headers;
    std::vector<int> ids;
    int separators = 0;
    for (const auto& r : menu)
    {
        if (r.header)
            headers.push_back (r.text);
        else if (r.separator)
            ++separators;
        else if (r.id >= 1 && r.id <= 15)
        {
            // The id range keeps out the extra last row, whose id 9002 is no model.
            ids.push_back (r.id);
            EXPECT_EQ (r.ticked, r.id == 12) << r.id;
            // modelNames is indexed by id - 1, so it stays in id order even though the menu lists
            // 7 before 6.
            EXPECT_EQ (r.text, juce::String (SaturatorPanel::modelNames[(size_t) r.id - 1].name) + "   -   "
                                   + SaturatorPanel::modelNames[(size_t) r.id - 1].description);
        }
    }
    EXPECT_EQ (headers, (std::vector<juce::String> { "Valve / Analog", "Combined", "Mellow", "Clip", "Special" }));
    EXPECT_EQ (ids, (std::vector<int> { 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 }));
    // Separators stand between the five groups and not before the first, which leaves four.
    EXPECT_EQ (separators, 4);
    EXPECT_EQ (menu.back().id, 9002);
    EXPECT_EQ (menu[1].text, "Tape   -   Warm tape, even harmonics");
    // A popup menu returns 0 when it is dismissed. That and ids outside 1..15 must leave the
    // selected model as it was.
    for (int id : { 0, -1, 16, 9002 })
    {
        f.panel.handleModeMenuResult (id);
        EXPECT_EQ (f.panel.modelCombo.getSelectedId(), 12) << id;
    }
    f.panel.handleModeMenuResult (6);
    EXPECT_EQ (f.panel.modelCombo.getSelectedId(), 6);

    // Slope menus: the eight slopes, the current one ticked; a result sets the parameter in a
    // gesture, the button follows at the next tick.
    for (const char* id : { "sat_slope", "sat_post_slope" })
    {
        const auto slope = menuRows (f.panel.buildSlopeMenu (id));
        // Nine rows are the eight slopes and the extra last row. The test must stop on another
        // count, because the loop below indexes the rows without a check.
        ASSERT_EQ (slope.size(), 9u);
        const char* texts[] { "6", "12", "18", "24", "36", "48", "96", "128" };
        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ (slope[i].id, (int) i + 1);
            EXPECT_EQ (slope[i].text, juce::String (texts[i]) + " dB/oct");
            // Both slope parameters still have their default here, index 1, so the same row is
            // ticked in both menus.
            EXPECT_EQ (slope[i].ticked, i == 1) << "12 dB/oct is the default";
        }
        EXPECT_EQ (slope.back().id, 9002);
    }
    EXPECT_EQ (f.panel.bandSlopeButton.getButtonText(), "12dB");
    f.panel.handleSlopeMenuResult ("sat_post_slope", 8);
    // Menu id 8 becomes choice index 7; the dismissed menu's 0 below must not be turned into index
    // -1 or write anything.
    EXPECT_EQ (raw (f.processor, "sat_post_slope"), 7.0f);
    f.panel.handleSlopeMenuResult ("sat_post_slope", 0);
    EXPECT_EQ (raw (f.processor, "sat_post_slope"), 7.0f);
    f.tick();
    EXPECT_EQ (f.panel.postSlopeButton.getButtonText(), "128dB");
    // For a parameter without choices, or an id that does not exist, the menu has no rows at all,
    // not even the extra last one.
    EXPECT_TRUE (menuRows (f.panel.buildSlopeMenu ("sat_drive")).empty()) << "not a choice parameter";
    EXPECT_TRUE (menuRows (f.panel.buildSlopeMenu ("no_such_id")).empty());
}

// HQ is a two-state view of the six sat_os choices: off means index 1 and on means any other.
// Switching it writes a fixed choice, so the two directions do not mirror each other.
TEST (SaturatorPanelControls, HqFollowsAndDrivesTheOversampling)
{
    Fixture f;
    EXPECT_TRUE (f.panel.hqButton.getToggleState()) << "Auto is the default";
    // Every choice but Off lights HQ.
    for (int index = 0; index < 6; ++index)
    {
        setParam (f.processor, "sat_os", (float) index);
        // The combo id is the choice index plus one, so Off, index 1, has id 2.
        EXPECT_EQ (f.panel.oversamplingCombo.getSelectedId(), index + 1);
        EXPECT_EQ (f.panel.hqButton.getToggleState(), index != 1) << index;
    }
    // From FIR x8, HQ off selects Off and HQ on selects Auto.
    setParam (f.processor, "sat_os", 3.0f);
    f.panel.hqButton.setToggleState (false, juce::sendNotificationSync);
    // The combo box changes at once, but the parameter gets its new value only after messages have
    // run, hence the wait on the next line.
    EXPECT_EQ (f.panel.oversamplingCombo.getSelectedId(), 2);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return raw (f.processor, "sat_os") == 1.0f; }, 2000));
    f.panel.hqButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (f.panel.oversamplingCombo.getSelectedId(), 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return raw (f.processor, "sat_os") == 0.0f; }, 2000));
    // Starts from another lit choice to show that switching HQ off and on does not bring back the
    // earlier oversampling. Both toggles run with no messages pumped between them, so the last
    // choice has to win.
    setParam (f.processor, "sat_os", 5.0f);
    f.panel.hqButton.setToggleState (false, juce::sendNotificationSync);
    f.panel.hqButton.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return raw (f.processor, "sat_os") == 0.0f; }, 2000)) << "IIR x8 to Auto";
}

// Each parameter is set from the host's side and its control is read straight afterwards, without
// a tick.
TEST (SaturatorPanelControls, AttachmentsFollowTheirParameters)
{
    Fixture f;
    struct SliderCase
    {
        const char* id;
        juce::Slider* control;
        float value;
    };
    const SliderCase sliders[] = {
        { "sat_drive", &f.panel.driveKnob, 4.5f },        { "sat_mix", &f.panel.addKnob, 0.6f },
        { "sat_soft", &f.panel.softnessKnob, 0.3f },      { "sat_tilt", &f.panel.emphasisKnob, -40.0f },
        { "sat_punch", &f.panel.punchKnob, 70.0f },       { "sat_sag", &f.panel.sagKnob, 25.0f },
        { "sat_outgain", &f.panel.dryWetKnob, -9.0f },    { "sat_makeup", &f.panel.makeupKnob, 3.5f },
        { "sat_evenodd", &f.panel.evenOddKnob, -0.4f },   { "sat_locut", &f.panel.bandLowSlider, 120.0f },
        { "sat_hicut", &f.panel.bandHighSlider, 9000.0f }, { "sat_post_lo", &f.panel.postLowSlider, 60.0f },
        { "sat_post_hi", &f.panel.postHighSlider, 15000.0f }, { "sat_input", &f.panel.trimStrip, -4.0f },
    };
    for (const auto& c : sliders)
    {
        setParam (f.processor, c.id, c.value);
        // The tolerance is 0.1 % of the value plus 0.001, which suits both wide and narrow ranges:
        // about 9 Hz at 9000 and 0.0013 at 0.3.
        EXPECT_NEAR (c.control->getValue(), c.value, std::abs (c.value) * 1.0e-3 + 1.0e-3) << c.id;
    }
    struct ButtonCase
    {
        const char* id;
        juce::Button* control;
    };
    const ButtonCase buttons[] = { { "sat_band_en", &f.panel.bandButton },
                                   { "sat_post_en", &f.panel.postButton },
                                   { "sat_solo", &f.panel.soloButton },
                                   { "sat_bypass", &f.panel.bypassButton } };
    for (const auto& c : buttons)
        for (float v : { 1.0f, 0.0f })
        {
            // On comes before off, so each button is seen to change both ways and is left off,
            // including bypass and solo.
            setParam (f.processor, c.id, v);
            EXPECT_EQ (c.control->getToggleState(), v > 0.5f) << c.id;
        }
    setParam (f.processor, "sat_mode", 13.0f);
    EXPECT_EQ (f.panel.modelCombo.getSelectedId(), 14);
    EXPECT_EQ (f.panel.modelButton.getButtonText(), "Enhance");

    // The ranges and read-outs follow both edges, also when both jump past the old high edge.
    setParam (f.processor, "sat_locut", 5.0f);
    // The range is first parked at 5 to 100, so the new low edge of 1000 lies far above the old
    // high edge. Neither thumb may be held back at 100 when both edges have arrived.
    setParam (f.processor, "sat_hicut", 100.0f);
    setParam (f.processor, "sat_hicut", 2000.0f);
    setParam (f.processor, "sat_locut", 1000.0f);
    EXPECT_NEAR (f.panel.bandRangeSlider.getMinValue(), 1000.0, 0.5);
    EXPECT_NEAR (f.panel.bandRangeSlider.getMaxValue(), 2000.0, 0.5);
    EXPECT_EQ (f.panel.bandReadout.getText(), "1k - 2k");
    // BAND and POST enable their ranges, read-outs and slope buttons.
    setParam (f.processor, "sat_post_en", 0.0f);
    // Joined with "or", the check fails if even one of the three is still enabled; the later one
    // uses "and", so that all three must be enabled again.
    EXPECT_FALSE (f.panel.postRangeSlider.isEnabled() || f.panel.postReadout.isEnabled() || f.panel.postSlopeButton.isEnabled());
    setParam (f.processor, "sat_post_en", 1.0f);
    EXPECT_TRUE (f.panel.postRangeSlider.isEnabled() && f.panel.postReadout.isEnabled() && f.panel.postSlopeButton.isEnabled());
}

// Two ways to set a range, dragging its thumbs and typing into its read-out. Both must end in the
// two edge parameters, with the slider in step.
TEST (SaturatorPanelControls, RangeDragsAndTypedEdges)
{
    Fixture f;
    // A range drag writes both edges.
    f.panel.postRangeSlider.setMinAndMaxValues (200.0, 8000.0, juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "sat_post_lo"), 200.0f, 0.5f);
    EXPECT_NEAR (raw (f.processor, "sat_post_hi"), 8000.0f, 1.0f);
    EXPECT_EQ (f.panel.postReadout.getText(), "200 - 8k");

    struct Typed
    {
        float low, high;
        int rightHalf;
        const char* text;
        float wantLow, wantHigh;
    };
    // The typed edge stops at the other edge, which does not move: 5k against a high edge of 1000
    // gives 1000, while 2.5k against 10000 goes through as 2500. The "k" multiplies by 1000.
    const Typed cases[] = {
        { 100.0f, 1000.0f, 0, "5k", 1000.0f, 1000.0f },   // low above high: low = high
        { 100.0f, 1000.0f, 1, "50", 100.0f, 100.0f },     // high below low: high = low
        { 100.0f, 1000.0f, 0, "2.5k", 1000.0f, 1000.0f }, //
        { 100.0f, 10000.0f, 0, "2.5k", 2500.0f, 10000.0f },
        { 100.0f, 10000.0f, 1, "12k", 100.0f, 12000.0f },
        { 100.0f, 10000.0f, 0, "abc", 5.0f, 10000.0f }, // no digits: 0, clamped by the range
    };
    for (const auto& c : cases)
    {
        setParam (f.processor, "sat_locut", c.low);
        setParam (f.processor, "sat_hicut", c.high);
        // Tells the read-out's handler which edge is meant, 0 for low and 1 for high. It must be
        // set before setText, whose synchronous notification runs the handler at once.
        f.panel.bandReadout.clickedRightHalf = c.rightHalf;
        f.panel.bandReadout.setText (c.text, juce::sendNotificationSync);
        EXPECT_NEAR (raw (f.processor, "sat_locut"), c.wantLow, c.wantLow * 1.0e-3f) << c.text;
        EXPECT_NEAR (raw (f.processor, "sat_hicut"), c.wantHigh, c.wantHigh * 1.0e-3f) << c.text;
        // The parameters and the two-thumb slider are checked separately, as an edge could be
        // stored correctly and still be shown in the wrong place.
        EXPECT_NEAR (f.panel.bandRangeSlider.getMinValue(), c.wantLow, c.wantLow * 1.0e-3f);
        EXPECT_NEAR (f.panel.bandRangeSlider.getMaxValue(), c.wantHigh, c.wantHigh * 1.0e-3f);
    }
}

// With SOLO on, a press on one of the listed controls starts a listen, which is a temporary state:
// it changes what DRY/WET shows but not the parameter behind it.
TEST (SaturatorPanelListen, SoloArmsTheListenAndAReleaseEndsIt)
{
    Fixture f;
    // Both logs keep the order of the calls, so a missing end and a doubled start show up as well
    // as a wrong state.
    std::vector<bool> calls, emphasis;
    f.panel.onListenChanged = [&] (bool on) { calls.push_back (on); };
    f.panel.onEmphasisDrag = [&] (bool on) { emphasis.push_back (on); };
    setParam (f.processor, "sat_outgain", -6.0f);
    auto& knob = f.panel.driveKnob;

    // SOLO off: a drag changes nothing.
    setParam (f.processor, "sat_solo", 0.0f);
    // The event goes straight to the knob, as a real press would, so the panel has to learn of it
    // from the control.
    knob.mouseDown (mouseOn (knob, { 20.0f, 20.0f }, true));
    EXPECT_FALSE (f.panel.listening);
    EXPECT_TRUE (calls.empty());
    knob.mouseUp (mouseOn (knob, { 20.0f, 20.0f }, false));

    // SOLO on: the drag starts the listen, DRY/WET shows WET disabled, sat_outgain untouched.
    setParam (f.processor, "sat_solo", 1.0f);
    // The list is typed as juce::Slider* because the controls are of different kinds, single knobs
    // and a range with two thumbs.
    for (auto* s : std::initializer_list<juce::Slider*> { &f.panel.driveKnob, &f.panel.punchKnob, &f.panel.evenOddKnob, &f.panel.bandRangeSlider })
    {
        calls.clear();
        s->mouseDown (mouseOn (*s, { 20.0f, 7.0f }, true));
        ASSERT_EQ (calls, std::vector<bool> { true }) << s->getName();
        EXPECT_TRUE (f.panel.listening);
        // The knob shows 18 while sat_outgain keeps -6. A move that reached the attachment would
        // overwrite the user's setting, and the release would have nothing to restore.
        EXPECT_EQ (f.panel.dryWetKnob.getValue(), 18.0);
        EXPECT_FALSE (f.panel.dryWetKnob.isEnabled());
        EXPECT_FALSE (f.panel.dryWetLabel.isEnabled());
        EXPECT_FLOAT_EQ (raw (f.processor, "sat_outgain"), -6.0f);
        s->mouseUp (mouseOn (*s, { 20.0f, 7.0f }, false));
        EXPECT_EQ (calls, (std::vector<bool> { true, false }));
        EXPECT_FALSE (f.panel.listening);
        EXPECT_NEAR (f.panel.dryWetKnob.getValue(), -6.0, 1.0e-4);
        EXPECT_TRUE (f.panel.dryWetKnob.isEnabled());
    }

    // EMPHAS also reports its drag to the analyser.
    calls.clear();
    f.panel.emphasisKnob.mouseDown (mouseOn (f.panel.emphasisKnob, { 20.0f, 20.0f }, true));
    f.panel.emphasisKnob.mouseUp (mouseOn (f.panel.emphasisKnob, { 20.0f, 20.0f }, false));
    EXPECT_EQ (calls, (std::vector<bool> { true, false }));
    EXPECT_EQ (emphasis, (std::vector<bool> { true, false }));

    // A second start while listening starts nothing; a lost release ends at the next tick, even a
    // tick the pacing drops, but not while a button is held.
    calls.clear();
    // The second call must not report again, or the receiver would count two starts for a single
    // end.
    f.panel.startDragListen();
    f.panel.startDragListen();
    EXPECT_EQ (calls, std::vector<bool> { true });
    f.mouseHeld = true;
    f.tick();
    EXPECT_TRUE (f.panel.listening);
    EXPECT_FALSE (f.panel.dryWetKnob.isEnabled()) << "no re-enable while listening";
    // timerCallback is called directly, so nowMs stands still and the pacing drops the tick. The
    // check for a lost release therefore has to come before the pacing, or the listen would hang
    // on.
    f.mouseHeld = false;
    f.panel.timerCallback(); // same time: dropped by the pacing
    EXPECT_FALSE (f.panel.listening);
    EXPECT_EQ (calls, (std::vector<bool> { true, false }));
    EXPECT_NEAR (f.panel.dryWetKnob.getValue(), -6.0, 1.0e-4);
    EXPECT_TRUE (f.panel.dryWetKnob.isEnabled());

    // The DRY/WET fill follows its position from the dim text colour to the SAT red.
    ScopedTheme theme (0);
    EXPECT_EQ (SaturatorPanel::dryWetFillColour (1.0), themedColour (juce::Colour (0xffba4f4f)));
    const auto dry = SaturatorPanel::dryWetFillColour (0.0);
    const auto dim = currentPalette().slot (slotDimText);
    EXPECT_GE (dry.getRed(), dim.getRed());
    // At position 0 the dim text colour is lifted by one eleventh of its distance to 255: a red of
    // 100 becomes 255 - 155 x 0.909 = 114.
    EXPECT_EQ (dry.getRed(), (juce::uint8) juce::roundToInt (255.0 - (255.0 - dim.getRed()) * 0.9090909));
}

namespace
{
// The same size as the panel's own gaugeArea, so the results hold for the gauge as it is laid out.
constexpr int meterW = 22, meterH = 253;

// Paints one state of the double meter into a transparent image. The paint function is static, so
// the meters can be tested without a panel, a processor or smoothing.
juce::Image meters (bool clip, float reduction, float held, float value, float peak)
{
    // Margins of 10 px put the bar at x 10 to 31, so column 21, where the other helpers read, runs
    // through its middle.
    juce::Image image (juce::Image::ARGB, meterW + 20, meterH, true);
    juce::Graphics g (image);
    SaturatorPanel::paintClipThdReadout (g, clip, { 10.0f, 0.0f, (float) meterW, (float) meterH }, reduction, held, value, peak);
    return image;
}

// Rows of the bar (inset from its outline) whose centre pixel is brighter than the empty bar's.
int litRows (const juce::Image& image, const juce::Image& empty, int top, int bottom)
{
    int n = 0;
    // Each row is compared with the same row of the empty meter, so the shading of the empty bar
    // does not count as lit. The margin of 0.02 absorbs rounding.
    for (int y = top; y < bottom; ++y)
        n += image.getPixelAt (21, y).getBrightness() > empty.getPixelAt (21, y).getBrightness() + 0.02f ? 1 : 0;
    return n;
}

// Counts nearly opaque pixels whose channels each lie within 24 of the colour. Text is
// antialiased, so an exact match would miss most of its edge pixels.
int countNear (const juce::Image& img, juce::Rectangle<int> area, juce::Colour c)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = img.getPixelAt (x, y);
            n += (p.getAlpha() > 0xc0 && std::abs (p.getRed() - c.getRed()) < 24 && std::abs (p.getGreen() - c.getGreen()) < 24
                  && std::abs (p.getBlue() - c.getBlue()) < 24)
                     ? 1
                     : 0;
        }
    return n;
}
} // namespace

TEST (SaturatorPanelMeters, GrScaleColoursAndReadouts)
{
    ScopedTheme theme (0);
    const float half = meterH / 2.0f;
    // Half of 253 is 126.5. Less 30 px for read-out and caption, this leaves a bar of 96 rows: 0
    // to 95 above and 126 to 221 below.
    const int bar = (int) (half - 30.0f); // bar height of each half
    const auto empty = meters (false, 0.0f, 0.0f, 0.0f, 0.0f);
    // 3 dB fills half the GR bar, 6 dB and more all of it.
    EXPECT_NEAR (litRows (meters (false, -3.0f, 0.0f, 0.0f, 0.0f), empty, 0, bar), bar / 2, 2);
    // Full scale is 6 dB, so 96 rows are lit; 3 dB lights 48, and the -20 dB below is clamped to
    // the same full bar. Two rows of slack cover the rounded or blended edge.
    EXPECT_NEAR (litRows (meters (false, -6.0f, 0.0f, 0.0f, 0.0f), empty, 0, bar), bar, 2);
    EXPECT_NEAR (litRows (meters (false, -20.0f, 0.0f, 0.0f, 0.0f), empty, 0, bar), bar, 2);
    // The lower bar fills up from the bottom by the gauge value.
    EXPECT_NEAR (litRows (meters (false, 0.0f, 0.0f, 0.25f, 0.0f), empty, (int) half, (int) half + bar), bar / 4, 2);

    // The held value reads in red once the reduction is deeper than 6 dB.
    const juce::Rectangle<int> grBox (0, bar, meterW + 20, 19);
    const auto red = themedColour (juce::Colour (0xffcc3344));
    EXPECT_GT (countNear (meters (false, -7.0f, -7.0f, 0.0f, 0.0f), grBox, red), 3);
    // The held value is -7 in both cases. Only the current reduction differs, so it is the one
    // that picks the colour, while the held value supplies the number.
    EXPECT_EQ (countNear (meters (false, -5.0f, -7.0f, 0.0f, 0.0f), grBox, red), 0);
    // A held value above -0.05 reads 0 in the dim colour, like an empty meter.
    EXPECT_TRUE (sameArea (meters (false, 0.0f, -0.04f, 0.0f, 0.0f), empty, grBox));
    EXPECT_FALSE (sameArea (meters (false, 0.0f, -3.0f, 0.0f, 0.0f), empty, grBox));

    // Lower read-out: "+" outside clip models only; the caption differs.
    const std::tuple<bool, float, const char*> texts[] { { false, 0.35f, "+35" }, { true, 0.35f, "35" }, { false, 0.004f, "0" },
                                                         { true, 0.0f, "0" },      { false, 1.7f, "+100" }, { false, 0.01f, "+1" } };
    // The peak is shown as a rounded percentage, limited to 100. The sign depends on the rounded
    // number: 0.004 gives "0" without a plus and 0.01 gives "+1".
    for (const auto& [clip, peak, text] : texts)
        EXPECT_EQ (SaturatorPanel::gaugeReadoutText (clip, peak), juce::String (text)) << peak;
    // Rows 241 to 251: below the lower bar and its 19 px read-out.
    const juce::Rectangle<int> captionArea (0, (int) half + bar + 19, meterW + 20, 11);
    EXPECT_FALSE (sameArea (meters (true, 0.0f, 0.0f, 0.0f, 0.0f), empty, captionArea)) << "CLIP instead of THD";
    // The peak marker: yellow up to 0.4, orange up to 0.7, red above.
    const juce::Rectangle<int> lowerBar (10, (int) half, meterW, bar);
    const std::pair<float, juce::uint32> markers[] { { 0.3f, 0xffe6ce34 }, { 0.5f, 0xffe7892a }, { 0.8f, 0xffe0402e } };
    for (const auto& [peak, colour] : markers)
    {
        // The fill value is 0, so the peak marker is the brightest thing in the column and the
        // loop finds it without knowing its row.
        const auto image = meters (false, 0.0f, 0.0f, 0.0f, peak);
        juce::Colour brightest;
        for (int y = lowerBar.getY(); y < lowerBar.getBottom(); ++y)
            if (image.getPixelAt (21, y).getBrightness() > brightest.getBrightness())
                brightest = image.getPixelAt (21, y);
        // Hue and not the full colour is compared, because blending with the dark bar changes the
        // brightness. The brightness check that follows makes sure a marker was found and not just
        // the hue of the empty bar.
        EXPECT_NEAR (brightest.getHue(), themedColour (juce::Colour (colour)).getHue(), 0.01f) << peak;
        EXPECT_GT (brightest.getBrightness(), 0.6f) << peak;
    }
    EXPECT_TRUE (sameArea (meters (false, 0.0f, 0.0f, 0.0f, 0.005f), empty, lowerBar)) << "no marker at 0.01 or below";

    // Nothing at all in a zero-width area.
    juce::Image blank (juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g (blank);
        // The values ask for full bars, and the area still has a height of 10, so only the zero
        // width can keep the image empty; texts must not be drawn either.
        SaturatorPanel::paintClipThdReadout (g, false, { 2.0f, 0.0f, 0.0f, 10.0f }, -10.0f, -10.0f, 1.0f, 1.0f);
    }
    EXPECT_EQ (countPixelsNot (blank, juce::Colours::transparentBlack), 0);
}

// One fixture runs through all the phases, so each starts from the meter state the previous one
// left. The order of the blocks matters.
TEST (SaturatorPanelMeters, BallisticsPeakHoldAndDecayToRest)
{
    ScopedTheme theme (0);
    Fixture f;
    // Clip models show the clipped share.
    setParam (f.processor, "sat_mode", 9.0f);
    // Lets the panel take over the clip model before clipAmount is written, so the next tick
    // already reads the clipped share.
    f.tick();
    f.panel.clipAmount = 0.8f;
    f.tick();
    EXPECT_FLOAT_EQ (f.panel.gaugeValue, 0.8f) << "instant attack";
    EXPECT_FLOAT_EQ (f.panel.gaugePeak, 0.8f);
    f.panel.clipAmount = 0.0f;
    // The peak holds for 45 ticks, 720 ms at 16 ms each. The first tick after the hold starts the
    // decay.
    for (int i = 0; i < 45; ++i)
    {
        f.tick();
        EXPECT_FLOAT_EQ (f.panel.gaugePeak, 0.8f) << "held, tick " << i;
    }
    float expected = 0.8f;
    for (int i = 0; i < 60; ++i)
    {
        f.tick();
        // After the hold the peak loses 3 % per tick, 0.8 to 0.776 and so on, but it may not fall
        // below the bar's own value, hence the maximum.
        expected = std::max (expected * 0.97f, f.panel.gaugeValue);
        EXPECT_FLOAT_EQ (f.panel.gaugePeak, expected) << i;
        EXPECT_GE (f.panel.gaugePeak, f.panel.gaugeValue);
    }
    // A value falls by 10 % of the distance per tick.
    f.panel.clipAmount = 0.5f;
    f.tick();
    f.panel.clipAmount = 0.0f;
    f.tick();
    // One tick brings the value up to 0.5, and the next takes off a tenth of the way to 0: 0.5 -
    // 0.05 = 0.45.
    EXPECT_NEAR (f.panel.gaugeValue, 0.45f, 1.0e-6f);

    // The THD model: heat, glow and GR follow the display values.
    runThdModel (f, 60);
    EXPECT_FALSE (f.panel.clipMode);
    EXPECT_NEAR (f.panel.driveSmoothed, 0.5f, 1.0e-3f);
    EXPECT_NEAR (f.panel.reductionSmoothedDb, -4.0f, 1.0e-3f);
    EXPECT_NEAR (f.panel.heatLevel, 1.0f, 1.0e-2f) << "-6 dB of drive is full heat";
    EXPECT_NEAR (f.panel.thdGlow, 0.8f, 1.0e-3f);
    // v = thd x (0.25 + 0.75 x clamp((L + 42) / 36)) with L = -6.02 dB
    const float l2 = 20.0f * std::log10 (0.5f);
    // (-6.02 + 42) / 36 is just under 1, so the factor is almost 1 and the gauge settles near 0.1,
    // the THD itself. At quieter levels the same THD would read lower, down to a quarter.
    EXPECT_NEAR (f.panel.gaugeValue, 0.1f * (0.25f + 0.75f * std::min ((l2 + 42.0f) / 36.0f, 1.0f)), 1.0e-3f);
    EXPECT_GT (f.panel.animationPhase, 0.0f);

    // Display values at 0 (the refresh's idle state): everything comes to rest.
    f.panel.driveLevel = f.panel.thdAmount = f.panel.reductionDb = f.panel.clipAmount = 0.0f;
    f.panel.reductionHeldDb = 0.0f;
    for (int i = 0; i < 400; ++i)
        f.tick();
    // An exact comparison: the heat has to land on 0 and not keep a small remainder.
    EXPECT_EQ (f.panel.heatLevel, 0.0f);
    // At 0.01 or below no peak marker is drawn, so the picture can equal that of a new panel even
    // if the value is not quite 0.
    EXPECT_LT (f.panel.gaugePeak, 0.01f);
    const auto area = f.panel.gaugeArea.getSmallestIntegerContainer();
    const auto paintPanel = [&] (SaturatorPanel& p) {
        juce::Image image (juce::Image::ARGB, 289, 261, true);
        juce::Graphics g (image);
        p.paint (g);
        return image;
    };
    // A panel with no meter history, on the same processor and so with the same model and caption,
    // serves as the reference.
    SaturatorPanel fresh (f.processor.apvts);
    fresh.stopTimer();
    fresh.setSize (289, 261);
    // The margin takes in what belongs to the gauge around its bars. Cut to the panel, the
    // compared area is x 26 to 54 over the full height of 261.
    EXPECT_TRUE (sameArea (paintPanel (f.panel), paintPanel (fresh), area.expanded (3, 12).getIntersection ({ 0, 0, 289, 261 })))
        << "empty bars, GR reads 0 dimmed";
}

// With a steady level, once the meters have settled, the refresh repaints only the transfer curve
// (its particles move while the unit works); a level change that shows repaints the gauge and the model.
TEST (SaturatorPanelMeters, SteadyLevelRepaintsOnlyTheAnimatedCurve)
{
    using Repaints = RepaintAreas;

    ScopedTheme theme (0);
    Fixture f;
    f.panel.setVisible (true);
    // The component takes ownership of the cached image, so the test keeps only a plain pointer.
    // It is told of each repaint area, but only while the panel is visible, hence the setVisible
    // above.
    auto* spy = new Repaints();
    f.panel.setCachedComponentImage (spy);
    ASSERT_FALSE (f.panel.meterGauge.active.load()) << "the panel paints its own gauge here";
    // A long run, because a bar that is still creeping towards its target would repaint the gauge
    // and spoil the count.
    runThdModel (f, 400);

    const auto curve = f.panel.curveArea.getSmallestIntegerContainer();
    for (int i = 0; i < 120; ++i)
    {
        // Cleared for each tick, so that one with an extra repaint cannot hide among the others.
        spy->areas.clear();
        f.tick();
        EXPECT_EQ (spy->areas.getNumRectangles(), 1) << "tick " << i;
        for (const auto& r : spy->areas)
            EXPECT_EQ (r, curve) << "tick " << i;
    }

    // More reduction: the gauge shows it, the rest of the picture did not move.
    spy->areas.clear();
    // The target moves from -4 to -1 dB, half of the 6 dB scale, so even the first smoothed step
    // shows.
    f.panel.reductionDb = -1.0f;
    f.panel.reductionHeldDb = -1.0f;
    f.tick();
    EXPECT_TRUE (spy->touches (f.panel.gaugeArea));
    EXPECT_FALSE (spy->touches (f.panel.modelArea));

    // The drive stops: the model's activity and the heat fall.
    spy->areas.clear();
    f.panel.driveLevel = 0.0f;
    f.tick();
    EXPECT_TRUE (spy->touches (f.panel.modelArea));
    EXPECT_TRUE (spy->touches (f.panel.curveArea));

    // At rest nothing is repainted at all.
    f.panel.thdAmount = f.panel.reductionDb = f.panel.reductionHeldDb = 0.0f;
    // 600 ticks outlast the peak hold of 45 ticks, the slow decay and the fading of the heat,
    // after which the curve's particles must stop as well.
    for (int i = 0; i < 600; ++i)
        f.tick();
    spy->areas.clear();
    for (int i = 0; i < 60; ++i)
        f.tick();
    EXPECT_TRUE (spy->areas.isEmpty());
    // Deletes the spy; it must not be used after this line.
    f.panel.setCachedComponentImage (nullptr);
}

// The reduction / THD gauge is drawn again only for a visible step: its fill edges in whole pixels,
// the numbers as shown. A reduction that creeps by 0.01 dB (a sixth of a pixel of the fill, the same
// tenth on the read-out) draws nothing, whether the panel paints the gauge or hands it to the gauge
// thread; a change of a dB is drawn at the next tick.
TEST (SaturatorPanelMeters, GaugeRedrawsOnlyForAVisibleStep)
{
    using Repaints = RepaintAreas;

    ScopedTheme theme (0);
    Fixture f;
    f.panel.setVisible (true);
    auto* spy = new Repaints();
    f.panel.setCachedComponentImage (spy);
    ASSERT_FALSE (f.panel.meterGauge.active.load());
    setParam (f.processor, "sat_mode", 0.0f);

    // The upper half of the gauge: a well of b px under a 30 px read-out block, 6 dB full scale.
    // Start on a whole pixel of the fill.
    const float half = f.panel.gaugeArea.getHeight() / 2.0f;
    // With a gauge 253 px high, half is 126.5 and b is 96.5, which makes about 16.1 px per dB.
    const float b = half - std::min (half, 30.0f);
    ASSERT_GT (b, 30.0f);
    const float pxPerDb = b / 6.0f;
    // Moves the start to a whole pixel: 4 dB would be 64.3 px, so it takes 64 px, about -3.98 dB.
    // Starting near a rounding edge, a creep of 0.01 dB could tip the fill into the next pixel.
    const float startDb = -std::round (4.0f * pxPerDb) / pxPerDb;
    // These two checks guard the premises of the test: 0.01 dB is about 0.16 px and leaves the
    // shown tenth at 4.0. If a new layout broke them, the results below would mean nothing.
    ASSERT_LT (0.01f * pxPerDb, 0.3f);
    ASSERT_EQ (std::lround (-startDb * 10.0f), std::lround ((0.01f - startDb) * 10.0f)) << "the same tenth";

    f.panel.driveLevel = 0.5f;
    f.panel.thdAmount = 0.1f;
    f.panel.reductionDb = f.panel.reductionHeldDb = startDb;
    for (int i = 0; i < 400; ++i)
        f.tick();
    // Takes the settled state as the baseline and clears the flag that this may have raised, so a
    // flag seen later can only come from the change under test.
    f.panel.meterGauge.captureGaugeState();
    f.panel.gaugeDirty.store (false);

    const auto gauge = f.panel.gaugeArea.getSmallestIntegerContainer();
    spy->areas.clear();
    f.panel.reductionDb = f.panel.reductionHeldDb = startDb - 0.01f;
    // Enough ticks for the smoothing to deliver the whole 0.01 dB, not just its first part.
    for (int i = 0; i < 60; ++i)
        f.tick();
    EXPECT_FALSE (spy->areas.intersects (gauge)) << "a creep within a pixel, panel-drawn";
    // The second path: the capture compares with what it last stored and raises gaugeDirty only
    // for a visible difference.
    f.panel.meterGauge.captureGaugeState();
    EXPECT_FALSE (f.panel.gaugeDirty.load()) << "a creep within a pixel, for the gauge thread";

    // One dB is about 16 px, so a single smoothed step already crosses a pixel edge.
    f.panel.reductionDb = f.panel.reductionHeldDb = startDb - 1.0f;
    f.tick();
    EXPECT_TRUE (spy->areas.intersects (gauge)) << "a dB more, panel-drawn";
    f.panel.meterGauge.captureGaugeState();
    EXPECT_TRUE (f.panel.gaugeDirty.load()) << "a dB more, for the gauge thread";
    f.panel.setCachedComponentImage (nullptr);
}

TEST (SaturatorPanelMeters, OversamplingReadout)
{
    MasteringChainProcessor processor;
    struct Case
    {
        int id;
        double rate;
        const char* text;
    };
    // Auto, id 1, lowers the factor as the sample rate rises: x8 up to 48 kHz, x4 at 96 kHz and x2
    // at 192 kHz. The fixed choices ignore the rate, so id 4 is still x8 at 96 kHz, and the text
    // does not tell FIR from IIR.
    const Case cases[] = { { 1, 44100.0, "OS: x8 auto" }, { 1, 48000.0, "OS: x8 auto" }, { 1, 96000.0, "OS: x4 auto" },
                           { 1, 192000.0, "OS: x2 auto" }, { 2, 44100.0, "OS: off" },    { 3, 44100.0, "OS: x4" },
                           { 4, 96000.0, "OS: x8" },      { 5, 44100.0, "OS: x4" },      { 6, 44100.0, "OS: x8" } };
    for (const auto& c : cases)
    {
        // Sets the rate without preparing the processor for playback, which the read-out does not
        // need.
        processor.setRateAndBufferSizeDetails (c.rate, 512);
        EXPECT_EQ (SaturatorPanel::oversamplingText (c.id, processor.getSampleRate()), juce::String (c.text)) << c.id << " " << c.rate;
    }
}

TEST (SaturatorPanelLayout, BoundsAtTheTabSizeAndWhenNarrow)
{
    Fixture f;
    EXPECT_EQ (f.panel.curveArea, juce::Rectangle<float> (57, 20, 146, 92));
    EXPECT_EQ (f.panel.modelArea, juce::Rectangle<float> (211, 20, 73, 92));
    EXPECT_EQ (f.panel.gaugeArea, juce::Rectangle<float> (29, 4, 22, 253));
    // The combo boxes and the single-edge sliders have empty bounds: they hold values for the
    // attachments, while the buttons, menus and two-thumb ranges are what the user sees.
    expectChildBounds ({
        { &f.panel.meterGauge, { 26, 1, 28, 259 } },      { &f.panel.trimStrip, { 4, 4, 22, 253 } },
        { &f.panel.modeLabel, { 55, 3, 34, 15 } },        { &f.panel.soloButton, { 247, 4, 38, 13 } },
        { &f.panel.hqButton, { 217, 4, 26, 13 } },        { &f.panel.bandRangeSlider, { 101, 115, 102, 14 } },
        { &f.panel.bandReadout, { 204, 114, 44, 16 } },   { &f.panel.bandButton, { 57, 116, 42, 13 } },
        { &f.panel.bandSlopeButton, { 251, 116, 33, 13 } }, { &f.panel.postRangeSlider, { 101, 132, 102, 14 } },
        { &f.panel.postReadout, { 204, 131, 44, 16 } },   { &f.panel.postButton, { 57, 133, 42, 13 } },
        { &f.panel.postSlopeButton, { 251, 133, 33, 13 } }, { &f.panel.driveKnob, { 55, 150, 46, 41 } },
        { &f.panel.driveLabel, { 55, 191, 46, 13 } },     { &f.panel.addKnob, { 55, 204, 46, 41 } },
        { &f.panel.addLabel, { 55, 245, 46, 13 } },       { &f.panel.softnessKnob, { 101, 150, 46, 41 } },
        { &f.panel.emphasisKnob, { 101, 204, 46, 41 } },  { &f.panel.evenOddKnob, { 147, 177, 46, 41 } },
        { &f.panel.evenOddLabel, { 147, 218, 46, 13 } },  { &f.panel.punchKnob, { 193, 150, 46, 41 } },
        { &f.panel.sagKnob, { 193, 204, 46, 41 } },       { &f.panel.dryWetKnob, { 239, 150, 46, 41 } },
        { &f.panel.makeupKnob, { 239, 204, 46, 41 } },    { &f.panel.modelCombo, {} },
        { &f.panel.oversamplingCombo, {} },               { &f.panel.bandLowSlider, {} },
        { &f.panel.postHighSlider, {} },
    });
    // The model button: at most the widest model name's pill.
    const char* names[] { "Transformer", "Tube+Xfmr", "Tape+Xfmr", "HardClip", "Enhance" };
    // The first term is the space left in the row, 289 - 162 = 127. The pill is the smaller of the
    // two, less 4 px, so a long name cannot push the button into HQ and SOLO.
    EXPECT_EQ (f.panel.modelButton.getBounds(),
               juce::Rectangle<int> (91, 4, std::min (289 - 162, measurePillWidth (names, 5)) - 4, 13));
    EXPECT_FALSE (f.panel.bypassButton.isVisible());

    // Sizes too small for the fixed columns, where plain subtraction would go negative. 57 and 58
    // lie on either side of the curve's left edge.
    for (int w : { 0, 10, 30, 57, 58, 120 })
        for (int h : { 0, 8, 40, 100 })
        {
            f.panel.setSize (w, h);
            for (auto* child : f.panel.getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << w << "x" << h;
                EXPECT_GE (child->getHeight(), 0) << w << "x" << h;
            }
            // These are plain rectangles and not child components, so the loop above does not
            // cover them.
            for (const auto& a : { f.panel.curveArea, f.panel.modelArea, f.panel.gaugeArea })
            {
                EXPECT_GE (a.getWidth(), 0.0f) << w << "x" << h;
                EXPECT_GE (a.getHeight(), 0.0f) << w << "x" << h;
            }
        }
}

TEST (SaturatorPanelLayout, TipKeysAndTheGaugePath)
{
    ScopedTheme theme (0);
    Fixture f;
    const auto g = f.panel.gaugeArea;
    struct Tip
    {
        juce::Point<int> p;
        const char* key;
    };
    // The gauge answers 3 px to each side and 12 px above, edges included: x 54 and y -8 still
    // belong to it, x 55 and y -9 do not. The last point lies among the knobs, where the panel
    // gives no key of its own.
    const Tip tips[] = {
        { { (int) g.getCentreX(), (int) g.getY() - 12 }, "SAT.GAUGE" }, { { (int) g.getCentreX(), (int) g.getY() - 13 }, "" },
        { { (int) g.getX() - 3, 100 }, "SAT.GAUGE" },                  { { (int) g.getRight() + 3, 100 }, "SAT.GAUGE" },
        { { (int) g.getRight() + 4, 100 }, "" },                       { { 240, 60 }, "SAT.MODEL" },
        { { 100, 60 }, "SAT.CURVE" },                                   { { 150, 240 }, "" },
    };
    for (const auto& t : tips)
        EXPECT_EQ (f.panel.getTipKeyAt (t.p), juce::String (t.key)) << t.p.toString();

    // paint draws the meters only while the gauge does not.
    f.panel.reductionSmoothedDb = -6.0f;
    const auto paintPanel = [&] {
        juce::Image image (juce::Image::ARGB, 289, 261, true);
        juce::Graphics gr (image);
        f.panel.paint (gr);
        return image;
    };
    // At y 40 the point is inside the upper bar, which 6 dB of reduction fills completely, so the
    // pixel shows at once whether the meters were painted.
    const juce::Point<int> probe ((int) g.getCentreX(), 40);
    EXPECT_NE (paintPanel().getPixelAt (probe.x, probe.y), SaturatorPanel::faceColour());
    // Stands in for a running gauge: while the flag is set the panel leaves the area in its face
    // colour, so the meters are not drawn twice.
    f.panel.meterGauge.active = true;
    EXPECT_EQ (paintPanel().getPixelAt (probe.x, probe.y), SaturatorPanel::faceColour());

    // Hooks: capture copies the five values and raises the flag once per change; render draws them.
    f.panel.gaugeValue = 0.6f;
    f.panel.gaugePeak = 0.7f;
    f.panel.reductionHeldDb = -6.0f;
    f.panel.meterGauge.captureGaugeState();
    // The first call takes the flag and the second finds it cleared. Capturing the same values
    // again must not raise it, or the gauge would be drawn without need.
    EXPECT_TRUE (f.panel.meterGauge.updateGauge());
    EXPECT_FALSE (f.panel.meterGauge.updateGauge());
    f.panel.meterGauge.captureGaugeState();
    EXPECT_FALSE (f.panel.meterGauge.updateGauge()) << "nothing changed";
    EXPECT_FLOAT_EQ (f.panel.capturedReductionDb.load(), -6.0f);
    EXPECT_FLOAT_EQ (f.panel.capturedGaugeValue.load(), 0.6f);
    setParam (f.processor, "sat_mode", 10.0f);
    // The tick also moves the smoothed values on from those set by hand, so from here on the
    // picture is described by the captured values alone.
    f.tick();
    f.panel.meterGauge.captureGaugeState();
    EXPECT_TRUE (f.panel.meterGauge.updateGauge()) << "the clip mode is part of the picture";
    EXPECT_TRUE (f.panel.capturedClipMode.load());

    // The size of the meterGauge component: the 22 x 253 area with 3 px on each side.
    juce::Image gauge (juce::Image::ARGB, 28, 259, true);
    {
        juce::Graphics gr (gauge);
        f.panel.meterGauge.renderGauge (gr, { 0, 0, 28, 259 });
    }
    juce::Image direct (juce::Image::ARGB, 28, 259, true);
    {
        juce::Graphics gr (direct);
        // Drawn from the captured values and not from the panel's live fields, since those are
        // what renderGauge has to use.
        SaturatorPanel::paintClipThdReadout (gr, true, { 3.0f, 3.0f, 22.0f, 253.0f }, f.panel.capturedReductionDb.load(),
                                             f.panel.capturedHeldDb.load(), f.panel.capturedGaugeValue.load(),
                                             f.panel.capturedPeak.load());
    }
    EXPECT_TRUE (sameArea (gauge, direct, gauge.getBounds())) << "render draws the captured state inset by 3 px";
    f.panel.meterGauge.active = false;
}

// This thread changes the panel, ticks it and captures, while the other one calls only updateGauge
// and renderGauge. Little is asserted; a data race between the two shows when the test runs under
// a thread sanitizer.
TEST (SaturatorPanelThreads, CaptureRacesUpdateAndRender)
{
    Fixture f;
    std::atomic<bool> done { false };
    std::atomic<int> renders { 0 };
    std::thread gaugeThread ([&] {
        // A software image keeps the drawing in plain memory, without native graphics on this
        // second thread.
        juce::Image image (juce::Image::ARGB, 28, 259, true, juce::SoftwareImageType());
        for (int i = 0; i < 300; ++i)
        {
            // Every eighth pass draws even without news. That gives at least 38 renders however
            // the threads are scheduled, and it also draws while a capture may be under way.
            if (f.panel.meterGauge.updateGauge() || i % 8 == 0)
            {
                image.clear (image.getBounds());
                juce::Graphics g (image);
                f.panel.meterGauge.renderGauge (g, { 0, 0, 28, 259 });
                ++renders;
            }
        }
        done = true;
    });
    int step = 0;
    while (! done.load())
    {
        // The values repeat after 50, 13 and 7 steps, so their combinations keep changing and
        // nearly every capture has something new.
        f.panel.clipAmount = (float) (step % 50) / 50.0f;
        f.panel.reductionDb = -(float) (step % 13);
        f.panel.reductionHeldDb = -(float) (step % 7);
        f.panel.clipMode = (step / 40) % 2 == 0;
        f.tick();
        f.panel.meterGauge.captureGaugeState();
        ++step;
    }
    // The thread uses the fixture and the local atomics by reference, so it must have ended before
    // they are destroyed. Destroying a thread that was not joined would end the whole program.
    gaugeThread.join();
    EXPECT_GT (renders.load(), 0);
}

TEST (SaturatorPanelSnapshot, DefaultClipModelAndListening)
{
    // Declared before the fixture, so it is destroyed after it and outlives the panel that draws
    // with it.
    ThemedLook look (0);
    Fixture f;
    const auto shot = [&] (const char* name) { return snapshotWhole (f.panel, name); };
    f.panel.driveLevel = 0.3f;
    f.panel.thdAmount = 0.05f;
    f.panel.reductionDb = -2.0f;
    f.panel.reductionHeldDb = -2.5f;
    // A fixed number of ticks puts smoothing and animation at the same point in each run. 20 ticks
    // are also fewer than the 45 of the peak hold, so the peak marker is still at its height.
    for (int i = 0; i < 20; ++i)
        f.tick();
    shot ("sat_panel_default");

    setParam (f.processor, "sat_mode", 10.0f);
    f.panel.clipAmount = 0.42f;
    f.panel.reductionDb = -7.5f;
    // Deeper than 6 dB, so this picture also shows the full GR bar and the held value in red.
    f.panel.reductionHeldDb = -7.5f;
    for (int i = 0; i < 20; ++i)
        f.tick();
    shot ("sat_panel_clip_model");

    f.panel.soloButton.setToggleState (true, juce::sendNotificationSync);
    // Set before the listen starts, so that a tick cannot take it for one whose release was lost
    // and end it.
    f.mouseHeld = true;
    f.panel.startDragListen();
    shot ("sat_panel_listening");
    EXPECT_TRUE (f.panel.listening);
    f.panel.endDragListen();
}
