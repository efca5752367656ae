/*
 * Checks the two-band de-esser panel, D1 and D2, without real time or real input: a manual clock
 * stands in for the panel's and the v-blank pacer's, the timer is stopped, and mouse events go
 * straight to the panel. Values bound by attachments are read right after setParam, while
 * enablement, the HQ caption and the audition watchdog need a paced tick first. Drawing is checked
 * against a second copy of the default view's mapping and by comparing pictures before and after a
 * change. The last test writes pictures of several looks in each theme.
 */
#include "processor/MasteringChainProcessor.h"
#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/DeDynBandColour.h"
#include "ui/panels/DeEsserPanel.h"
#include "ui/panels/PanelTestSupport.h"

#include <cmath>

using namespace kestal::test;

namespace
{
// The v-blank step's clock is a plain function: a shared manual time for it and the panel.
double manualNowMs = 1000.0;
double readManualClock() { return manualNowMs; }

// A panel at its tab size with a manual clock and mouse query; its own timer stopped, ticks run by
// the test.
struct Fixture
{
    // The clock is a global that earlier tests have moved on, so it is set back before anything
    // reads it. With the timer stopped, no step runs behind the test's back; time passes only
    // where a test adds to manualNowMs. Both clocks must read the same variable, because the timer
    // and the v-blank share one pacing.
    Fixture()
    {
        manualNowMs = 1000.0;
        panel.stopTimer();
        panel.clock = [] { return manualNowMs; };
        panel.vsyncPacer.clock = &readManualClock;
        // The lambda reads this fixture's own flag through its address, so a Fixture has to stay
        // where it was built; a copy would keep asking the original.
        panel.anyMouseButtonHeld = [this] { return mouseHeld; };
        panel.setSize (289, 261);
    }
    // One timer tick that passes the pacing.
    void tick()
    {
        // 16 ms is enough for the pacing to accept the step. A timer call only 10 ms after an
        // accepted one is skipped, as the test of the band pills shows.
        manualNowMs += 16.0;
        panel.timerCallback();
    }
    MasteringChainProcessor processor;
    juce::AudioProcessorValueTreeState& apvts { processor.apvts };
    DeEsserPanel panel { processor.apvts };
    bool mouseHeld = false;
};

// Counts value changes and gesture starts separately, so a test can tell a plain write from one
// that is wrapped in a host gesture. It has to be removed from the processor before it goes out of
// scope, since the processor keeps a pointer to it.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    int changes = 0, gestures = 0;
};

// triggerClick delivers its click later, through the message queue. The count tells a test when
// the click has arrived, which matters most where the click is expected to change nothing.
struct ClickCounter : juce::Button::Listener
{
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};

// Calls the panel's own paint only, so buttons and knobs are not in the picture and cannot hide a
// pixel under test.
juce::Image paintOnly (DeEsserPanel& p)
{
    juce::Image image (juce::Image::ARGB, p.getWidth(), p.getHeight(), true);
    juce::Graphics g (image);
    p.paint (g);
    return image;
}

// Rows (top, bottom) in which two pictures differ.
std::pair<int, int> differingRows (const juce::Image& a, const juce::Image& b)
{
    // Equal pictures leave these start values in place, so top is then greater than bottom and the
    // range is empty.
    int top = INT_MAX, bottom = INT_MIN;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    return { top, bottom };
}

int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;
    return n;
}

// A processor that brings no parameters of its own, for building a tree in which the panel's ids
// are missing.
struct BareProcessor : StubProcessor
{
    BareProcessor() : StubProcessor ("bare") {}
};

// The display mapping of the default view at the tab's panel size, as the display draws it.
constexpr float dispX = 31.0f, dispY = 79.0f, dispW = 254.0f, dispH = 105.0f;
// Frequencies are spaced by their logarithm: 20 Hz falls on the left edge at 31 and 40 kHz on the
// right edge at 285. 1 kHz is ln 50 / ln 2000, about 0.515 of the way, which gives x 161.7.
float xOfDefault (float hz)
{
    return dispX + dispW * (std::log (hz) - std::log (20.0f)) / (std::log (40000.0f) - std::log (20.0f));
}
// The top 13 px of the display lie above the 0 dB line, so 0 dB is at y 92 and 18 dB at the bottom
// edge, 184. That makes about 5.1 px per dB, and 6 dB falls on 122.7.
float yOfDefault (float db) { return dispY + 13.0f + (dispH - 13.0f) * db / 18.0f; }
} // namespace

//==================================================================================================
// Layout.

TEST (DeEsserPanelLayout, TabSizeTableAndZeroSize)
{
    Fixture f;
    auto& p = f.panel;
    EXPECT_EQ (p.displayArea, juce::Rectangle<float> (31.0f, 79.0f, 254.0f, 105.0f));

    struct Case
    {
        const char* name;
        juce::Rectangle<int> bounds, expected;
    };
    // D2 repeats D1's arrangement 184 px lower: the switch moves from y 4 to 188, CH LINK from 60
    // to 244 and the captions from 61 to 245. A change to one band's rows therefore normally needs
    // the same change in the other's.
    const Case cases[] = {
        { "RESET", p.resetButton.getBounds(), { 35, 166, 46, 14 } },
        { "trim", p.trimStrip.getBounds(), { 4, 4, 22, 253 } },
        { "SOLO", p.soloButton.getBounds(), { 247, 4, 38, 13 } },
        { "D1 HQ", p.hqButton[0].getBounds(), { 217, 4, 26, 13 } },
        { "D1 phase", p.phaseButton[0].getBounds(), { 177, 4, 36, 13 } },
        { "D1 switch", p.bandSwitchArea[0], { 33, 4, 30, 13 } },
        { "D1 MODE", p.modeLabel[0].getBounds(), { 68, 3, 34, 15 } },
        { "D1 weight", p.weightKnob[0].getBounds(), { 31, 20, 34, 28 } },
        { "D1 LR/MS", p.weightModeButton[0].getBounds(), { 31, 44, 34, 13 } },
        { "D1 CH LINK", p.linkButton[0].getBounds(), { 31, 60, 34, 13 } },
        { "D1 THRESH", p.threshKnob[0].getBounds(), { 68, 21, 36, 41 } },
        { "D1 THRESH caption", p.threshLabel[0].getBounds(), { 68, 61, 36, 13 } },
        { "D1 RATIO", p.ratioKnob[0].getBounds(), { 104, 21, 36, 41 } },
        { "D1 FREQ", p.freqKnob[0].getBounds(), { 140, 21, 36, 41 } },
        { "D1 BW", p.bwKnob[0].getBounds(), { 176, 21, 36, 41 } },
        { "D1 MAX GR", p.maxGrKnob[0].getBounds(), { 212, 21, 36, 41 } },
        { "D1 SPEED", p.speedKnob[0].getBounds(), { 248, 21, 38, 41 } },
        { "D2 switch", p.bandSwitchArea[1], { 33, 188, 30, 13 } },
        { "D2 HQ", p.hqButton[1].getBounds(), { 217, 188, 26, 13 } },
        { "D2 phase", p.phaseButton[1].getBounds(), { 177, 188, 36, 13 } },
        { "D2 weight", p.weightKnob[1].getBounds(), { 31, 204, 34, 28 } },
        { "D2 LR/MS", p.weightModeButton[1].getBounds(), { 31, 228, 34, 13 } },
        { "D2 CH LINK", p.linkButton[1].getBounds(), { 31, 244, 34, 13 } },
        { "D2 SPEED caption", p.speedLabel[1].getBounds(), { 248, 245, 38, 13 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.bounds, c.expected) << c.name;

    // Zero-sized: the combo boxes, the WEIGHT captions and the hidden BYPASS.
    for (size_t b = 0; b < 2; ++b)
    {
        // The combo boxes still hold the mode for their attachments although they take no room;
        // the mode buttons show it instead.
        EXPECT_TRUE (p.modeCombo[b].getBounds().isEmpty());
        EXPECT_TRUE (p.weightCaption[b].getBounds().isEmpty());
    }
    EXPECT_FALSE (p.bypassButton.isVisible());
    EXPECT_TRUE (p.bypassButton.getBounds().isEmpty());

    // With no space at all, subtracting margins would give negative sizes. The children and the
    // display area must stop at zero, and painting must get through as well.
    p.setSize (0, 0);
    for (auto* child : p.getChildren())
    {
        EXPECT_GE (child->getWidth(), 0) << child->getName();
        EXPECT_GE (child->getHeight(), 0) << child->getName();
    }
    EXPECT_GE (p.displayArea.getWidth(), 0.0f);
    EXPECT_GE (p.displayArea.getHeight(), 0.0f);
    paintOnly (p); // nothing to draw into, nothing to fail
}

//==================================================================================================
// Controls.

TEST (DeEsserPanelControls, TheAttachmentsBindTheirParameters)
{
    Fixture f;
    auto& p = f.panel;
    // 15 sliders, 6 buttons and the 2 mode combo boxes make 23. A control bound or released in the
    // panel changes this number, and the tables below should then change with it.
    EXPECT_EQ (p.attachmentCount(), 23);

    struct SliderCase
    {
        const char* id;
        juce::Slider* control;
        float value;
    };
    const SliderCase sliders[] = {
        { "de_thresh", &p.threshKnob[0], -30.0f },    { "de_freq", &p.freqKnob[0], 5000.0f },       { "de_ratio", &p.ratioKnob[0], 4.0f },
        { "de_bw", &p.bwKnob[0], 1.5f },              { "de_reduction", &p.maxGrKnob[0], 0.5f },    { "de_transient", &p.speedKnob[0], 0.25f },
        { "de_weight", &p.weightKnob[0], -40.0f },    { "de2_thresh", &p.threshKnob[1], -20.0f },   { "de2_freq", &p.freqKnob[1], 2500.0f },
        { "de2_ratio", &p.ratioKnob[1], 3.0f },       { "de2_bw", &p.bwKnob[1], 2.0f },             { "de2_reduction", &p.maxGrKnob[1], 0.75f },
        { "de2_transient", &p.speedKnob[1], 0.8f },   { "de2_weight", &p.weightKnob[1], 25.0f },    { "de_intrim", &p.trimStrip, 6.0f },
    };
    for (const auto& c : sliders)
    {
        setParam (f.apvts, c.id, c.value);
        // The tolerance grows with the value: 5 Hz for a frequency of 5000, but 0.001 for a value
        // of 0.25.
        EXPECT_NEAR (c.control->getValue(), c.value, 1.0e-3 * std::max (1.0f, std::abs (c.value))) << c.id;
    }

    struct ButtonCase
    {
        const char* id;
        juce::Button* control;
    };
    const ButtonCase buttons[] = { { "de_link", &p.linkButton[0] }, { "de2_link", &p.linkButton[1] }, { "de_hq", &p.hqButton[0] },
                                   { "de2_hq", &p.hqButton[1] },    { "de_solo", &p.soloButton },     { "de_bypass", &p.bypassButton } };
    for (const auto& c : buttons)
    {
        // On, off and on again makes the button change at least twice whatever the parameter's
        // default is, so a button that ignores its parameter cannot pass by starting in the right
        // state.
        for (float v : { 1.0f, 0.0f, 1.0f })
        {
            setParam (f.apvts, c.id, v);
            EXPECT_EQ (c.control->getToggleState(), v > 0.5f) << c.id;
        }
    }

    setParam (f.apvts, "de_mode", 7.0f);  // PEAK 128
    setParam (f.apvts, "de2_mode", 8.0f); // LO SHELF
    // Combo ids are one above the parameter value, because JUCE keeps id 0 for no selection: value
    // 7 is id 8.
    EXPECT_EQ (p.modeCombo[0].getSelectedId(), 8);
    EXPECT_EQ (p.modeCombo[1].getSelectedId(), 9);
    EXPECT_EQ (p.modeButton[0].getButtonText(), "PEAK 128");
    EXPECT_EQ (p.modeButton[1].getButtonText(), "LO SHELF");

    // The switches written by clicks are not attached: a click writes them.
    GestureCounter gestures;
    f.processor.addListener (&gestures);
    setParam (f.apvts, "de_wmode", 0.0f);
    // setParam may itself be counted by the listener, so both counters are cleared after it and
    // before the clicks.
    gestures.changes = gestures.gestures = 0;
    p.weightModeButton[0].onClick();
    EXPECT_EQ (raw (f.apvts, "de_wmode"), 1.0f);
    p.weightModeButton[0].onClick();
    EXPECT_EQ (raw (f.apvts, "de_wmode"), 0.0f);
    EXPECT_EQ (gestures.gestures, 0);
    // The counter is declared after the fixture and so dies first. Without this call the processor
    // would be left with a dangling listener.
    f.processor.removeListener (&gestures);
}

TEST (DeEsserPanelControls, ATreeWithoutTheDeDynParametersNeitherCrashesNorWrites)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.5f));
    BareProcessor bare;
    juce::AudioProcessorValueTreeState state (bare, nullptr, "State", std::move (layout));
    // The whole tree is kept as text, so the comparison at the end catches a write to any stored
    // value and not just to the one parameter that exists. The panel is built by hand here because
    // Fixture brings the full processor with it.
    const auto before = state.copyState().toXmlString();

    manualNowMs = 1000.0;
    DeEsserPanel p (state);
    p.stopTimer();
    p.clock = [] { return manualNowMs; };
    p.vsyncPacer.clock = &readManualClock;
    p.anyMouseButtonHeld = [] { return false; };
    p.setSize (289, 261);
    EXPECT_EQ (p.attachmentCount(), 0);

    // A missing phase shows NAT; a missing band switch counts as on.
    EXPECT_EQ (p.phaseButton[0].getButtonText(), "NAT");
    EXPECT_EQ (p.phaseButton[1].getButtonText(), "NAT");
    manualNowMs += 16.0;
    p.timerCallback();
    EXPECT_TRUE (p.threshKnob[0].isEnabled());
    EXPECT_TRUE (p.threshKnob[1].isEnabled());

    // Every writer runs against missing ids.
    p.phaseButton[0].onClick();
    p.weightModeButton[1].onClick();
    p.mouseDown (mouseOn (p, p.bandSwitchArea[0].getCentre().toFloat()));
    p.mouseDown (mouseOn (p, p.bandSwitchArea[1].getCentre().toFloat()));
    // An audition needs SOLO, and there is no parameter to set it through, so the button is
    // switched directly. dontSendNotification keeps that from running the button's click code.
    p.soloButton.setToggleState (true, juce::dontSendNotification);
    int heard = 0;
    p.onListenBand = [&heard] (int) { ++heard; };
    p.startDragListen (0);
    p.endDragListen();
    // One call for the start and one for the end: the callback works even though there is no
    // listen parameter to write.
    EXPECT_EQ (heard, 2);
    DeEsserPanel::handleModeMenuResult (&p, 0, 3);
    manualNowMs += 16.0;
    p.timerCallback();
    paintOnly (p);

    // The click had nothing to write to, so the caption stays at what a missing phase shows
    // instead of moving on to the next name.
    EXPECT_EQ (p.phaseButton[0].getButtonText(), "NAT");
    EXPECT_EQ (state.getRawParameterValue ("other")->load(), 0.5f);
    EXPECT_EQ (state.copyState().toXmlString(), before);
}

TEST (DeEsserPanelControls, MaxGrAndWeightTextsAndThePhaseCycle)
{
    Fixture f;
    auto& p = f.panel;

    // MAX GR: knob value to text.
    const std::pair<double, const char*> texts[] = { { 0.0, "INF" }, { 0.004, "INF" }, { 0.005, "23.8" }, { 0.5, "6.0" }, { 1.0, "0.0" } };
    // The knob is not linear in dB: the text is 24 * (1 - v) squared. 0.5 gives 24 * 0.25 = 6.0,
    // and 0.005 gives 23.76, shown as 23.8. Below 0.005 the text switches to INF, so 0.004 reads
    // the same as 0.
    for (const auto& [v, text] : texts)
        EXPECT_EQ (DeEsserPanel::maxGrText (v), text) << v;
    // The knob shows them through its attachment.
    setParam (f.apvts, "de_reduction", 0.5f);
    EXPECT_EQ (p.maxGrKnob[0].getTextFromValue (p.maxGrKnob[0].getValue()), "6.0");
    setParam (f.apvts, "de_reduction", 0.0f);
    EXPECT_EQ (p.maxGrKnob[0].getTextFromValue (p.maxGrKnob[0].getValue()), "INF");

    // Typed text to value: 1 - sqrt (dB / 24).
    const std::pair<const char*, double> typed[] = { { "12", 1.0 - std::sqrt (0.5) }, { "6", 0.5 }, { "-6 dB", 0.5 }, { "24", 0.0 },
                                                     { "30", 0.0 },  { "inf", 0.0 },  { "INF dB", 0.0 }, { "0", 1.0 } };
    // This undoes the text's formula: 6 dB gives 1 - sqrt (0.25) = 0.5. The sign is ignored, so -6
    // dB means the same. 30 lies beyond the 24 dB scale and ends at 0, the value that also stands
    // for INF.
    for (const auto& [text, value] : typed)
        EXPECT_NEAR (DeEsserPanel::maxGrValue (text), value, 1.0e-9) << text;
    for (const auto& [text, stored] : { std::pair<const char*, float> { "12", 0.2929f }, { "24", 0.0f }, { "inf", 0.0f } })
    {
        auto& knob = p.maxGrKnob[1];
        // Each text starts from 0.6, a value that none of them produces. Otherwise 24 followed by
        // inf would find the parameter at 0 already, and the second text would prove nothing.
        setParam (f.apvts, "de2_reduction", 0.6f);
        knob.setValue (knob.getValueFromText (text), juce::sendNotificationSync);
        EXPECT_NEAR (raw (f.apvts, "de2_reduction"), stored, 0.001f) << text;
    }
    EXPECT_EQ (p.maxGrKnob[1].getTextFromValue (p.maxGrKnob[1].getValue()), "INF");

    // Weight centre labels.
    struct WeightCase
    {
        double weight;
        bool midSide;
        const char* text;
    };
    // The sign picks the letter, L or R and in mid-side mode M or S, and the number is the rounded
    // size. Halves round away from zero on both sides, so 2.5 gives R3 and -2.5 gives L3. 0.4
    // rounds to 0 and shows C without a number.
    const WeightCase weights[] = { { 0.0, false, "C" },   { 0.4, true, "C" },    { -40.0, false, "L40" }, { 25.0, true, "S25" },
                                   { 40.0, false, "R40" }, { -7.0, true, "M7" }, { 2.5, false, "R3" },    { -2.5, false, "L3" },
                                   { -100.0, false, "L100" } };
    for (const auto& c : weights)
        EXPECT_EQ (DeEsserPanel::weightText (c.weight, c.midSide), c.text) << c.weight;

    const auto centre = [&p] (int band) { return styleText (p.weightKnob[(size_t) band], SliderStyleProperties::centerLabel); };
    EXPECT_EQ (centre (0), "C");
    setParam (f.apvts, "de_weight", -100.0f);
    EXPECT_EQ (centre (0), "L100");
    setParam (f.apvts, "de_wmode", 1.0f);
    // The weight itself reached the label at once through the knob, but the LR or MS mode has no
    // attachment. The panel picks it up in its paced step, which then renews both the button's
    // caption and the label's letter.
    f.tick();
    EXPECT_EQ (p.weightModeButton[0].getButtonText(), "MS");
    EXPECT_EQ (centre (0), "M100");
    EXPECT_EQ (p.weightModeButton[1].getButtonText(), "LR");

    // Phase: three clicks return to the start.
    for (int band = 0; band < 2; ++band)
    {
        const juce::String id = band == 0 ? "de_phase" : "de2_phase";
        const float start = raw (f.apvts, id);
        const char* names[] = { "MIN", "NAT", "LIN" };
        for (int i = 1; i <= 3; ++i)
        {
            p.phaseButton[(size_t) band].onClick();
            // The cycle is 0 MIN, 1 NAT, 2 LIN and back to 0. Counting from the value found at the
            // start keeps the test independent of the parameter's default.
            const int expected = ((int) start + i) % 3;
            EXPECT_EQ (raw (f.apvts, id), (float) expected);
            EXPECT_EQ (p.phaseButton[(size_t) band].getButtonText(), names[expected]);
        }
        EXPECT_EQ (raw (f.apvts, id), start);
    }
}

TEST (DeEsserPanelControls, ModeMenuRowsAndResults)
{
    Fixture f;
    auto& p = f.panel;
    setParam (f.apvts, "de2_mode", 2.0f); // PEAK 48, id 3

    struct Row
    {
        int id;
        const char* text;
        bool header, separator;
    };
    // Rows are sorted for the reader, ids by parameter value plus 1. That is why PEAK 12 has id 7
    // and PEAK 128 id 8 although they stand among ids 1 to 4. Changing an id to match its row
    // would select another mode.
    const Row expected[] = { { 0, "Peak", true, false },     { 1, "PEAK", false, false },    { 7, "PEAK 12", false, false },
                             { 2, "PEAK 24", false, false }, { 3, "PEAK 48", false, false }, { 4, "PEAK 96", false, false },
                             { 8, "PEAK 128", false, false }, { 0, "", false, true },        { 5, "HI SHELF", false, false },
                             { 9, "LO SHELF", false, false }, { 0, "", false, true },        { 6, "SP ADAPT", false, false },
                             { 9002, "", false, false } };
    const auto menu = p.buildModeMenu (1);
    size_t i = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++i)
    {
        const auto& item = it.getItem();
        // This guards the index into the table when the menu has too many rows. The count after
        // the loop catches a menu with too few.
        ASSERT_LT (i, std::size (expected));
        const auto& e = expected[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (item.itemID, e.id);
        EXPECT_EQ (item.isSectionHeader, e.header);
        EXPECT_EQ (item.isSeparator, e.separator);
        if (e.id != 9002)
        {
            EXPECT_EQ (item.text, e.text);
        }
        EXPECT_EQ (item.isTicked, e.id == 3);
    }
    EXPECT_EQ (i, std::size (expected));

    // Only 1-9 select a mode.
    for (int result : { 0, -1, 10, 9002 })
    {
        DeEsserPanel::handleModeMenuResult (&p, 1, result);
        EXPECT_EQ (p.modeCombo[1].getSelectedId(), 3) << result;
    }
    DeEsserPanel::handleModeMenuResult (&p, 1, 6);
    EXPECT_EQ (p.modeCombo[1].getSelectedId(), 6);
    // The choice reaches the parameter by way of the combo box and its attachment, and it may
    // arrive by message, so the test runs the queue until the value is there. Id 6 is value 5.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "de2_mode") == 5.0f; }, 2000));
    EXPECT_EQ (p.modeButton[1].getButtonText(), "SP ADAPT");
    EXPECT_EQ (raw (f.apvts, "de_mode"), 0.0f);

    // A result that arrives after the panel has gone does nothing.
    auto gone = std::make_unique<DeEsserPanel> (f.apvts);
    // A popup menu answers later, when its panel may already be deleted. The SafePointer turns
    // null on deletion, and the handler is static and takes that pointer, so it can find out
    // without touching the dead panel. The messages are pumped to give a late write its chance to
    // show up.
    juce::Component::SafePointer<DeEsserPanel> safe (gone.get());
    gone.reset();
    DeEsserPanel::handleModeMenuResult (safe, 0, 2);
    pumpMessages (20);
    EXPECT_EQ (raw (f.apvts, "de_mode"), 0.0f);
}

TEST (DeEsserPanelControls, HqFollowsTheSampleRate)
{
    Fixture f;
    auto& p = f.panel;
    setParam (f.apvts, "de_hq", 1.0f);
    setParam (f.apvts, "de2_hq", 0.0f);

    f.processor.setRateAndBufferSizeDetails (96000.0, 512);
    // The new rate is noticed in the paced step, so the caption and the toggle are only right
    // after a tick.
    f.tick();
    for (size_t b = 0; b < 2; ++b)
    {
        EXPECT_EQ (p.hqButton[b].getButtonText(), "96k");
        EXPECT_FALSE (p.hqButton[b].getToggleState());
        EXPECT_TRUE (p.hqNotNeeded[b]);
    }
    // Only the display is switched off. The stored choice must survive, because it applies again
    // once the rate drops.
    EXPECT_EQ (raw (f.apvts, "de_hq"), 1.0f);

    // A click neither toggles the button nor writes the parameter.
    ClickCounter clicks;
    p.hqButton[0].addListener (&clicks);
    p.hqButton[0].triggerClick();
    // Waiting for the listener proves that the click was really delivered. Checking straight after
    // triggerClick would pass even if the click toggled the button a moment later.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return clicks.clicks == 1; }, 2000));
    EXPECT_FALSE (p.hqButton[0].getToggleState());
    EXPECT_EQ (raw (f.apvts, "de_hq"), 1.0f);
    // Automation of the parameter while HQ is not needed is not shown.
    setParam (f.apvts, "de2_hq", 1.0f);
    f.tick();
    EXPECT_FALSE (p.hqButton[1].getToggleState());

    f.processor.setRateAndBufferSizeDetails (88200.0, 512);
    f.tick();
    // 88200 Hz is cut to whole kilohertz, so it reads 88k.
    EXPECT_EQ (p.hqButton[0].getButtonText(), "88k") << "the caption follows the rate";

    f.processor.setRateAndBufferSizeDetails (48000.0, 512);
    f.tick();
    for (size_t b = 0; b < 2; ++b)
    {
        EXPECT_EQ (p.hqButton[b].getButtonText(), "HQ");
        // Both buttons come back on: D1 from the value set at the start, D2 from the automation
        // that arrived while the button showed the rate. The toggle is therefore taken from the
        // parameter again and not from what the button last showed.
        EXPECT_TRUE (p.hqButton[b].getToggleState());
        EXPECT_TRUE (p.hqButton[b].isEnabled());
    }
    clicks.clicks = 0;
    p.hqButton[0].triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return clicks.clicks == 1; }, 2000));
    EXPECT_EQ (raw (f.apvts, "de_hq"), 0.0f);
    EXPECT_FALSE (p.hqButton[0].getToggleState());
    p.hqButton[0].removeListener (&clicks);

    // 88.2 kHz is the first rate that needs no HQ.
    Fixture g;
    g.processor.setRateAndBufferSizeDetails (88200.0, 512);
    // A fresh panel is taken straight to 88.2 kHz, so the result cannot depend on having shown 96k
    // before.
    g.tick();
    EXPECT_EQ (g.panel.hqButton[1].getButtonText(), "88k");
}

TEST (DeEsserPanelControls, BandPillsAndPacedEnablement)
{
    Fixture f;
    auto& p = f.panel;
    const auto controls = [&p] (size_t b) {
        return std::vector<juce::Component*> { &p.threshKnob[b], &p.freqKnob[b],    &p.ratioKnob[b],      &p.bwKnob[b],
                                               &p.maxGrKnob[b],  &p.speedKnob[b],   &p.threshLabel[b],    &p.freqLabel[b],
                                               &p.ratioLabel[b], &p.bwLabel[b],     &p.maxGrLabel[b],     &p.speedLabel[b],
                                               &p.modeButton[b], &p.modeLabel[b],   &p.phaseButton[b],    &p.hqButton[b],
                                               &p.linkButton[b], &p.weightKnob[b],  &p.weightCaption[b], &p.weightModeButton[b] };
    };

    // An accepted v-blank tick.
    manualNowMs += 20.0;
    // This uses up the pacing at 1020 ms. The timer call below comes at 1030 ms, too soon for
    // another step, and the tick after it at 1046 ms is accepted.
    p.vsyncPacer.onVBlank();

    // A click on D2's pill toggles de2_en with no gesture.
    GestureCounter gestures;
    f.processor.addListener (&gestures);
    p.mouseDown (mouseOn (p, p.bandSwitchArea[1].getCentre().toFloat()));
    EXPECT_EQ (raw (f.apvts, "de2_en"), 0.0f);
    EXPECT_EQ (raw (f.apvts, "de_en"), 1.0f);
    // Exactly one change means that the click writes its own band's switch and nothing else.
    EXPECT_EQ (gestures.changes, 1);
    EXPECT_EQ (gestures.gestures, 0);
    f.processor.removeListener (&gestures);

    // A timer tick 10 ms after the v-blank tick runs no paced step.
    manualNowMs += 10.0;
    p.timerCallback();
    // The parameter is already off, but the controls still look enabled: they follow in the paced
    // step and not in the click.
    for (auto* c : controls (1))
        EXPECT_TRUE (c->isEnabled());

    f.tick();
    for (auto* c : controls (1))
        EXPECT_FALSE (c->isEnabled());
    for (auto* c : controls (0))
        EXPECT_TRUE (c->isEnabled());
    EXPECT_TRUE (p.soloButton.isEnabled());

    // The top left pixel belongs to the pill, so this click counts and switches D2 on again.
    p.mouseDown (mouseOn (p, p.bandSwitchArea[1].getTopLeft().toFloat()));
    EXPECT_EQ (raw (f.apvts, "de2_en"), 1.0f);
    f.tick();
    for (auto* c : controls (1))
        EXPECT_TRUE (c->isEnabled());
}

TEST (DeEsserPanelControls, SoloAuditionAndItsWatchdog)
{
    Fixture f;
    auto& p = f.panel;
    std::vector<int> heard;
    p.onListenBand = [&heard] (int band) { heard.push_back (band); };

    setParam (f.apvts, "de_solo", 0.0f);
    p.freqKnob[1].onDragStart();
    // SOLO arms the audition. Without it a drag must neither write de_listen nor call the
    // callback, and the end of such a drag must stay silent too.
    EXPECT_EQ (raw (f.apvts, "de_listen"), 0.0f);
    EXPECT_FALSE (p.dragListenActive);
    p.freqKnob[1].onDragEnd();
    EXPECT_TRUE (heard.empty());

    setParam (f.apvts, "de_solo", 1.0f);
    // The watchdog asks this flag in each paced step. It has to be true before a tick, or the tick
    // would end the audition that the test has just begun.
    f.mouseHeld = true;
    p.freqKnob[1].onDragStart();
    EXPECT_EQ (raw (f.apvts, "de_listen"), 1.0f);
    EXPECT_EQ (p.listenBand, 1);
    p.threshKnob[0].onDragStart(); // one audition at a time
    EXPECT_EQ (p.listenBand, 1);
    f.tick(); // held: keeps running
    EXPECT_TRUE (p.dragListenActive);
    p.freqKnob[1].onDragEnd();
    EXPECT_EQ (raw (f.apvts, "de_listen"), 0.0f);
    EXPECT_EQ (p.listenBand, -1);
    // The refused second start left no trace: the list holds one start with band 1 and one end
    // with -1.
    EXPECT_EQ (heard, (std::vector<int> { 1, -1 }));

    // The weight knob auditions its band too.
    p.weightKnob[0].onDragStart();
    EXPECT_EQ (heard.back(), 0);
    p.weightKnob[0].onDragEnd();

    // A lost release: the next paced tick ends the audition.
    heard.clear();
    p.speedKnob[0].onDragStart();
    // No onDragEnd follows, as when the release never reaches the knob. The panel then finds that
    // no button is held and ends the audition itself, through the same -1 report as a normal end.
    f.mouseHeld = false;
    f.tick();
    EXPECT_FALSE (p.dragListenActive);
    EXPECT_EQ (raw (f.apvts, "de_listen"), 0.0f);
    EXPECT_EQ (heard, (std::vector<int> { 0, -1 }));

    // A stray listen switch without an audition is cleared.
    setParam (f.apvts, "de_listen", 1.0f);
    f.tick();
    EXPECT_EQ (raw (f.apvts, "de_listen"), 0.0f);
    // The switch is cleared quietly. No audition was running, so there is no end to report and the
    // list keeps its two entries.
    EXPECT_EQ (heard.size(), 2u);

    // The bands' signs: below 0 listens to -1.
    p.startDragListen (-3);
    // The band is limited to -1 to 1: -3 becomes -1 and 5 becomes 1. As listenBand is also -1 when
    // nothing runs, dragListenActive is the flag that tells whether an audition is on.
    EXPECT_EQ (p.listenBand, -1);
    p.endDragListen();
    p.startDragListen (5);
    EXPECT_EQ (p.listenBand, 1);
    p.endDragListen();
}

TEST (DeEsserPanelControls, TipKeysWithHalfOpenAreas)
{
    Fixture f;
    auto& p = f.panel;
    const auto pill = p.bandSwitchArea[1];
    // Left and top edges belong to an area, right and bottom edges do not. The display covers x 31
    // to 284 and y 79 to 183, so (284, 183) is its last pixel and x 285 is already outside.
    const std::pair<juce::Point<int>, const char*> cases[] = {
        { pill.getTopLeft(), "DEDYN.UNIT" },
        { { pill.getRight() - 1, pill.getBottom() - 1 }, "DEDYN.UNIT" },
        { { pill.getRight(), pill.getY() }, "" },
        { { pill.getX(), pill.getBottom() }, "" },
        { p.bandSwitchArea[0].getCentre(), "DEDYN.UNIT" },
        { { 31, 79 }, "DEDYN.DISPLAY" },
        { { 284, 183 }, "DEDYN.DISPLAY" },
        { { 285, 100 }, "" },
        { { 100, 184 }, "" },
        { { 100, 40 }, "" },
    };
    for (const auto& [pt, key] : cases)
        EXPECT_EQ (p.getTipKeyAt (pt), key) << pt.toString();
}

//==================================================================================================
// Band display.

TEST (DeEsserPanelDisplay, DefaultGridAndReadoutPlaces)
{
    Fixture f;
    auto& p = f.panel;

    const char* freqLabels[] = { "30", "50", "100", "200", "500", "1k", "2k", "4k", "8k", "16k", "30k" };
    const float freqs[] = { 30, 50, 100, 200, 500, 1000, 2000, 4000, 8000, 16000, 30000 };
    const auto fm = p.frequencyMarks();
    ASSERT_EQ (fm.size(), std::size (freqLabels));
    for (size_t i = 0; i < fm.size(); ++i)
    {
        EXPECT_EQ (fm[i].label, freqLabels[i]);
        // Frequency lines snap to whole pixels by dropping the fraction: 1 kHz at 161.7 is drawn
        // at 161. The dB lines checked below keep their fraction.
        EXPECT_EQ (fm[i].position, (float) (int) xOfDefault (freqs[i])) << freqLabels[i];
    }
    const char* dbLabels[] = { "-3", "-6", "-9", "-12", "-15" };
    const auto gm = p.gainMarks();
    ASSERT_EQ (gm.size(), std::size (dbLabels));
    for (size_t i = 0; i < gm.size(); ++i)
    {
        EXPECT_EQ (gm[i].label, dbLabels[i]);
        EXPECT_NEAR (gm[i].position, yOfDefault (3.0f * (float) (i + 1)), 1.0e-3);
    }

    // The lines are drawn across the display at those places, on both sides of the labels.
    const auto image = paintOnly (p);
    // This pixel lies clear of the grid: x 150 is between the lines for 500 Hz and 1 kHz, and y
    // 100 is between 0 dB at 92 and the first line at 107. The row 150 used below likewise lies
    // between the lines for -9 and -12 dB.
    const auto black = image.getPixelAt (150, 100);
    for (const auto& m : gm)
        for (int x : { 60, 150, 250 })
            EXPECT_NE (image.getPixelAt (x, (int) m.position), black) << m.label;
    EXPECT_NE (image.getPixelAt ((int) xOfDefault (1000.0f), 150), black) << "the 1k line";
    EXPECT_EQ (image.getPixelAt ((int) xOfDefault (1000.0f) + 3, 150), black);

    // Other spans step by 6, 2, 1 and 0.5 dB.
    const std::pair<float, std::vector<const char*>> spans[] = { { 48.0f, { "-6", "-12", "-18", "-24", "-30", "-36", "-42" } },
                                                                 { 10.0f, { "-2", "-4", "-6", "-8" } },
                                                                 { 5.0f, { "-1", "-2", "-3", "-4" } },
                                                                 { 3.0f, { "-0.5", "-1.0", "-1.5", "-2.0", "-2.5" } } };
    // The step shrinks with the visible span so that a handful of lines remains. Neither the top
    // nor the bottom edge gets a label: a span of 48 ends at -42 and one of 10 at -8. With half dB
    // steps the labels take a decimal, so -1 becomes -1.0.
    for (const auto& [span, labels] : spans)
    {
        p.displayView.bottomDb = span;
        std::vector<juce::String> got;
        for (const auto& m : p.gainMarks())
            got.push_back (m.label);
        EXPECT_EQ (got, std::vector<juce::String> (labels.begin(), labels.end())) << span;
    }
    p.displayView = {};

    // Read-outs: 74 px apart when closer, the lower band to the left.
    setParam (f.apvts, "de_freq", 5500.0f);
    setParam (f.apvts, "de2_freq", 5000.0f);
    auto x = p.readoutCentres();
    // 5000 and 5500 Hz are only about 3 px apart, too close for two texts side by side. Both are
    // moved 37 px from their common middle, at about 217, which gives centres near 180 and 254.
    const float mid = (xOfDefault (5000.0f) + xOfDefault (5500.0f)) * 0.5f;
    EXPECT_NEAR (x[1], mid - 37.0f, 0.01f);
    EXPECT_NEAR (x[0], mid + 37.0f, 0.01f);
    setParam (f.apvts, "de2_freq", 500.0f);
    x = p.readoutCentres();
    EXPECT_NEAR (x[1], xOfDefault (500.0f), 0.01f);
    EXPECT_NEAR (x[0], xOfDefault (5500.0f), 0.01f);
    // One band off: each at its own frequency.
    setParam (f.apvts, "de2_freq", 5000.0f);
    setParam (f.apvts, "de2_en", 0.0f);
    x = p.readoutCentres();
    // The same close pair as before, but D2 is off and shows no read-out, so D1 does not have to
    // make room.
    EXPECT_NEAR (x[0], xOfDefault (5500.0f), 0.01f);
}

TEST (DeEsserPanelDisplay, BandShapeDepthPerKind)
{
    const float ln2 = std::log (2.0f);
    const float lnF = std::log (1000.0f);
    const DeEsserPanel::LiveShape none;
    struct Case
    {
        const char* name;
        int mode;
        float bw, at, expected;
    };
    // Width 0.7 octaves: half width 0.35 ln 2; shelves 0.7 x 0.31191623.
    const float half = 0.35f * ln2;
    // Widths are given in octaves but the curves are computed in natural logarithms of the
    // frequency, hence the factor ln 2. Here the half width is about 0.243 and the shelf width
    // about 0.218.
    const float shelf = 0.7f * 0.31191623f;
    // The plain bell is depth * exp (-z * z / 2), with the half width as sigma, but at least 0.1:
    // one sigma out, 6 dB become 3.64. The modes with a number keep full depth across the half
    // width, at least 0.05, and then fall with a sigma of ln 2 for PEAK 12, ln 2 / 4 for PEAK 48
    // and ln 2 / 11 for PEAK 128. Shelves follow a tanh and pass half the depth at the centre
    // frequency, 3 dB of 6; LO SHELF is the mirror image of HI SHELF.
    const Case cases[] = {
        { "PEAK centre", 0, 0.7f, lnF, 6.0f },
        { "PEAK one sigma", 0, 0.7f, lnF + half, 6.0f * std::exp (-0.5f) },
        { "PEAK two sigma below", 0, 0.7f, lnF - 2.0f * half, 6.0f * std::exp (-2.0f) },
        { "PEAK narrow: sigma 0.1", 0, 0.2f, lnF + 0.1f, 6.0f * std::exp (-0.5f) },
        { "PEAK 48 flat top edge", 2, 0.7f, lnF + half, 6.0f },
        { "PEAK 48 skirt", 2, 0.7f, lnF - half - ln2 / 4.0f, 6.0f * std::exp (-0.5f) },
        { "PEAK 12 skirt", 6, 0.7f, lnF + half + ln2, 6.0f * std::exp (-0.5f) },
        { "PEAK 128 skirt", 7, 0.7f, lnF + half + ln2 / 11.0f, 6.0f * std::exp (-0.5f) },
        { "PEAK 96 narrow flat top", 3, 0.05f, lnF + 0.05f, 6.0f },
        { "HI SHELF centre", 4, 0.7f, lnF, 3.0f },
        { "HI SHELF above", 4, 0.7f, lnF + shelf, 6.0f * (0.5f + 0.5f * std::tanh (1.0f)) },
        { "HI SHELF far below", 4, 0.7f, lnF - 3.0f, 6.0f * (0.5f + 0.5f * std::tanh (-3.0f / shelf)) },
        { "LO SHELF above", 8, 0.7f, lnF + shelf, 6.0f * (0.5f - 0.5f * std::tanh (1.0f)) },
        { "LO SHELF far below", 8, 0.7f, lnF - 3.0f, 6.0f * (0.5f + 0.5f * std::tanh (3.0f / shelf)) },
        // Narrow shelves: 0.14 / (1 + 7 ln (0.7 / 0.2) / ln 7) is below 0.05, and the slope is at least 0.06.
        { "HI SHELF narrow", 4, 0.2f, lnF + 0.06f, 6.0f * (0.5f + 0.5f * std::tanh (1.0f)) },
    };
    for (const auto& c : cases)
    {
        const auto shape = DeEsserPanel::makeBandShape (c.mode, 1000.0f, c.bw, 6.0f, none);
        EXPECT_NEAR (DeEsserPanel::bandShapeDepth (shape, c.at), c.expected, 1.0e-4f) << c.name;
    }

    // A shelf width between the two rules: 0.5 gives max (0.5 x 0.31191623, 0.14) divided by
    // 1 + 7 ln (1.4) / ln 7.
    {
        // 0.5 * 0.31191623 is 0.156 and so wins over 0.14. The divisor is 1 + 7 * 0.336 / 1.946 =
        // 2.21, which gives about 0.071, still above the floor of 0.05.
        const float sigma = 0.15595812f / (1.0f + 7.0f * std::log (1.4f) / std::log (7.0f));
        const auto shape = DeEsserPanel::makeBandShape (4, 1000.0f, 0.5f, 6.0f, none);
        EXPECT_NEAR (shape.sigmaShelf, std::max (sigma, 0.05f), 1.0e-6f);
    }

    // SP ADAPT: the sum of the live sections' bells (sigma of the band's peak).
    DeEsserPanel::LiveShape live;
    live.count = 7;
    const float hz[7] = { 2000, 3000, 4000, 5000, 6000, 8000, 10000 };
    const float gain[7] = { -1, -2, -3, -4, -3, -2, -1 };
    for (size_t i = 0; i < 7; ++i)
    {
        live.freqHz[i] = hz[i];
        live.gainDb[i] = gain[i];
    }
    // The depth of 9 dB passed here has no part in the expected value: in this mode the live
    // sections alone make the shape. Their gains are negative while depths are positive, hence the
    // minus sign at the sum.
    const auto adapt = DeEsserPanel::makeBandShape (5, 5000.0f, 0.7f, 9.0f, live);
    for (float at : { 1500.0f, 4000.0f, 5000.0f, 7000.0f })
    {
        float sum = 0.0f;
        for (size_t i = 0; i < 7; ++i)
        {
            const float z = (std::log (at) - std::log (hz[i])) / half;
            sum += gain[i] * std::exp (-0.5f * z * z);
        }
        EXPECT_NEAR (DeEsserPanel::bandShapeDepth (adapt, std::log (at)), -sum, 1.0e-4f) << at;
    }
    live.count = 0;
    // Without live sections the sum is empty, so the shape is flat even though a depth was passed.
    EXPECT_EQ (DeEsserPanel::bandShapeDepth (DeEsserPanel::makeBandShape (5, 5000.0f, 0.7f, 9.0f, live), std::log (5000.0f)), 0.0f);
}

TEST (DeEsserPanelDisplay, OffBandsDrawOnlyTheirMaxGrLineAndInfDrawsNone)
{
    Fixture f;
    auto& p = f.panel;
    const auto display = p.displayArea.toNearestInt();

    setParam (f.apvts, "de_en", 0.0f);
    setParam (f.apvts, "de2_en", 0.0f);
    // A value of 0 reads INF, so neither band has a line in the base picture. The reductions set
    // below stay without effect while the bands are off, which leaves just the grid to compare
    // with.
    setParam (f.apvts, "de_reduction", 0.0f);
    setParam (f.apvts, "de2_reduction", 0.0f);
    p.bandGrNowDb = { -6.0f, -6.0f };
    p.bandGrHeldDb = { -6.0f, -6.0f };
    const auto base = paintOnly (p);

    // MAX GR below 0.005 reads INF: no line.
    setParam (f.apvts, "de_reduction", 0.004f);
    EXPECT_EQ (differingPixels (base, paintOnly (p), display), 0);

    // MAX GR 0.5 (6 dB) of a band that is off: the dashed line only.
    setParam (f.apvts, "de_reduction", 0.5f);
    const auto withLine = paintOnly (p);
    const auto [top, bottom] = differingRows (base, withLine);
    // 6 dB falls on y 122.7, cut to 122. Each differing pixel must lie in rows 121 to 123, so a
    // fill, marker or read-out drawn by mistake would widen the range and fail.
    const int lineY = (int) yOfDefault (6.0f);
    EXPECT_GE (top, lineY - 1);
    EXPECT_LE (bottom, lineY + 1);

    // Switched on, the band adds its shape, marker and read-out.
    setParam (f.apvts, "de_reduction", 0.0f);
    // The limit line was removed just before, so what differs from the base picture now comes from
    // the band itself.
    setParam (f.apvts, "de_freq", 1000.0f);
    setParam (f.apvts, "de_en", 1.0f);
    const auto on = paintOnly (p);
    const int markerX = (int) xOfDefault (1000.0f);
    // The marker is probed at 14 dB, well below the 6 dB deep shape, so the fill cannot be
    // mistaken for it. The fill is probed 4 px beside the marker for the same reason.
    EXPECT_NE (on.getPixelAt (markerX, (int) yOfDefault (14.0f)), base.getPixelAt (markerX, (int) yOfDefault (14.0f))) << "marker";
    EXPECT_NE (on.getPixelAt (markerX + 4, (int) yOfDefault (3.0f)), base.getPixelAt (markerX + 4, (int) yOfDefault (3.0f))) << "fill";
    const int farX = (int) xOfDefault (100.0f);
    EXPECT_EQ (differingPixels (base, on, { farX - 5, (int) yOfDefault (1.0f), 10, 60 }), 0) << "nothing far from the band";

    // Without reduction the shape lies on the baseline: no fill under it.
    p.bandGrNowDb = { 0.0f, 0.0f };
    const auto flat = paintOnly (p);
    // Only the current reduction was set to 0; the held value is still -6. The fill has to follow
    // the current one, or this pixel would stay coloured.
    EXPECT_EQ (flat.getPixelAt (markerX + 4, (int) yOfDefault (3.0f)), base.getPixelAt (markerX + 4, (int) yOfDefault (3.0f)));
}

TEST (DeEsserPanelDisplay, MouseZoomPanBoxAndReset)
{
    Fixture f;
    auto& p = f.panel;
    const float lnSpan = std::log (40000.0f) - std::log (20.0f);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto expectView = [&p] (float minHz, float maxHz, float topDb, float bottomDb, const char* what) {
        EXPECT_NEAR (p.displayView.minHz, minHz, minHz * 1.0e-4f) << what;
        EXPECT_NEAR (p.displayView.maxHz, maxHz, maxHz * 1.0e-4f) << what;
        EXPECT_NEAR (p.displayView.topDb, topDb, 1.0e-3f) << what;
        EXPECT_NEAR (p.displayView.bottomDb, bottomDb, 1.0e-3f) << what;
    };

    // A right drag that stays within 5 px: no box, no change.
    p.mouseDown (mouseOn (p, { 100.0f, 120.0f }, right));
    p.mouseDrag (mouseOn (p, { 103.0f, 123.0f }, right));
    EXPECT_FALSE (p.zoomBoxShown);
    p.mouseUp (mouseOn (p, { 103.0f, 123.0f }, right));
    EXPECT_FALSE (p.zoomBoxArmed);
    expectView (20.0f, 40000.0f, 0.0f, 18.0f, "small right drag");

    // A box 100 wide and 5 high: the frequency range only.
    p.mouseDown (mouseOn (p, { 60.0f, 120.0f }, right));
    p.mouseDrag (mouseOn (p, { 160.0f, 125.0f }, right));
    EXPECT_TRUE (p.zoomBoxShown);
    EXPECT_EQ (p.zoomBox, juce::Rectangle<float> (60.0f, 120.0f, 100.0f, 5.0f));
    p.mouseUp (mouseOn (p, { 160.0f, 125.0f }, right));
    // The box runs from 29 to 129 px right of the display's left edge. On the logarithmic scale
    // that is about 48 to 950 Hz. At 5 px its height is too small to count, so the dB range stays.
    expectView (20.0f * std::exp (29.0f / 254.0f * lnSpan), 20.0f * std::exp (129.0f / 254.0f * lnSpan), 0.0f, 18.0f, "wide box");
    EXPECT_FALSE (p.zoomBoxShown);

    // A tall narrow box: the gain range only, over the whole display height.
    p.displayView = {};
    p.mouseDown (mouseOn (p, { 100.0f, 100.0f }, right));
    p.mouseDrag (mouseOn (p, { 104.0f, 160.0f }, right));
    p.mouseUp (mouseOn (p, { 104.0f, 160.0f }, right));
    // The box starts 21 px and ends 81 px below the top of the display, which gives 3.6 and 13.9
    // dB. The full 105 px count here, including the 13 px above the 0 dB line, unlike the mapping
    // used for drawing.
    expectView (20.0f, 40000.0f, 21.0f / 105.0f * 18.0f, 81.0f / 105.0f * 18.0f, "tall box");
    // A narrow frequency box widens to the smallest span around its centre.
    p.displayView = {};
    p.mouseDown (mouseOn (p, { 150.0f, 100.0f }, right));
    p.mouseDrag (mouseOn (p, { 159.0f, 104.0f }, right));
    p.mouseUp (mouseOn (p, { 159.0f, 104.0f }, right));
    // 9 px would be 9 / 254 * 7.6 = 0.27 in logarithmic units, less than the smallest allowed span
    // of 0.76, so the span is widened instead of the box being refused.
    EXPECT_NEAR (std::log (p.displayView.maxHz) - std::log (p.displayView.minHz), DeEsserPanel::minLogSpan, 1.0e-4f);

    // A long drag to the right zooms in down to the smallest span.
    p.displayView = {};
    p.mouseDown (mouseOn (p, { 158.0f, 130.0f }));
    p.mouseDrag (mouseOn (p, { 2158.0f, 130.0f }));
    p.mouseUp (mouseOn (p, { 2158.0f, 130.0f }));
    // 0.76 is a tenth of the full span ln 2000 = 7.6, so the frequency axis zooms in ten times at
    // most. The drag is purely horizontal and leaves the dB range at its 18 dB.
    EXPECT_NEAR (std::log (p.displayView.maxHz) - std::log (p.displayView.minHz), 0.7600903f, 1.0e-4f);
    EXPECT_GE (p.displayView.minHz, 20.0f * 0.9999f);

    // Panning stays within 20 Hz - 40 kHz and never shows less than 0 dB at the top.
    const std::pair<float, float> pans[] = { { 5000.0f, 0.0f }, { -5000.0f, 0.0f }, { 0.0f, 1000.0f }, { 0.0f, -300.0f } };
    // Each pan starts from the view that the last one left, the first from the fully zoomed one.
    // 5000 px is many times the display's width, so the sideways pans run into the ends of the
    // range. The spans must come out unchanged: at a limit the view stops as a whole and is not
    // squeezed against it.
    for (const auto& [dx, dy] : pans)
    {
        const auto before = p.displayView;
        p.mouseDown (mouseOn (p, { 150.0f, 130.0f }, shift));
        p.mouseDrag (mouseOn (p, { 150.0f + dx, 130.0f + dy }, shift));
        p.mouseUp (mouseOn (p, { 150.0f + dx, 130.0f + dy }, shift));
        SCOPED_TRACE (juce::String (dx) + ", " + juce::String (dy));
        EXPECT_GE (p.displayView.minHz, 20.0f * 0.9999f);
        EXPECT_LE (p.displayView.maxHz, 40000.0f * 1.0001f);
        EXPECT_GE (p.displayView.topDb, 0.0f);
        EXPECT_NEAR (std::log (p.displayView.maxHz) - std::log (p.displayView.minHz),
                     std::log (before.maxHz) - std::log (before.minHz), 1.0e-4f);
        EXPECT_NEAR (p.displayView.bottomDb - p.displayView.topDb, before.bottomDb - before.topDb, 1.0e-3f);
    }
    // This relies on the order of the table. The 1000 px downwards left the top at 0 dB, and the
    // last pan, 300 px upwards, then moves it by 300 / 105 * 18, about 51.4 dB.
    EXPECT_NEAR (p.displayView.topDb, 300.0f / 105.0f * 18.0f, 1.0e-3f);

    // Double-click in the display and RESET bring back the default view.
    p.mouseDoubleClick (mouseOn (p, { 150.0f, 130.0f }));
    expectView (20.0f, 40000.0f, 0.0f, 18.0f, "double-click");
    p.displayView.minHz = 500.0f;
    p.resetButton.onClick();
    expectView (20.0f, 40000.0f, 0.0f, 18.0f, "RESET");
    // A press on RESET is not a display drag.
    p.mouseDown (mouseOn (p, p.resetButton.getBounds().getCentre().toFloat()));
    // RESET lies inside the display area, so a press there passes the display's own bounds check.
    // The panel has to leave out the button's bounds as well, or a click on it would begin a zoom
    // drag.
    EXPECT_FALSE (p.dragActive);
}

TEST (DeEsserPanelDisplay, PicturesInEveryTheme)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel scopedLf (lf);
    for (int theme = 0; theme < numThemes; ++theme)
    {
        // The theme is chosen before the fixture is built, so the panel takes its colours from it
        // from the start, and it is scoped to one round of the loop.
        ScopedTheme scopedTheme (theme);
        struct Look
        {
            const char* name;
            std::function<void (Fixture&)> set;
        };
        const Look looks[] = {
            { "reducing",
              [] (Fixture& f) {
                  setParam (f.apvts, "de_freq", 6500.0f);
                  setParam (f.apvts, "de_mode", 2.0f);
                  setParam (f.apvts, "de_reduction", 0.4f);
                  setParam (f.apvts, "de2_freq", 3000.0f);
                  setParam (f.apvts, "de2_mode", 4.0f);
                  f.panel.bandGrNowDb = { -7.5f, -4.0f };
                  f.panel.bandGrHeldDb = { -9.2f, -4.3f };
              } },
            { "spadapt",
              [] (Fixture& f) {
                  setParam (f.apvts, "de_mode", 5.0f);
                  setParam (f.apvts, "de_freq", 6000.0f);
                  // Seven live sections as the processor would report them, deepest at 6 kHz with
                  // -7 dB, which matches the current reduction set below.
                  auto& live = f.panel.bandLiveShape[0];
                  live.count = 7;
                  const float hz[7] = { 3000, 4000, 5000, 6000, 7500, 9000, 11000 };
                  const float gain[7] = { -1.0f, -2.5f, -5.0f, -7.0f, -4.0f, -2.0f, -0.5f };
                  for (size_t i = 0; i < 7; ++i)
                  {
                      live.freqHz[i] = hz[i];
                      live.gainDb[i] = gain[i];
                  }
                  f.panel.bandGrNowDb = { -7.0f, -2.0f };
                  f.panel.bandGrHeldDb = { -7.4f, -2.0f };
              } },
            { "band_off",
              [] (Fixture& f) {
                  setParam (f.apvts, "de2_en", 0.0f);
                  setParam (f.apvts, "de2_reduction", 0.5f);
                  f.panel.bandGrNowDb = { -3.0f, -6.0f };
                  f.panel.bandGrHeldDb = { -3.5f, -6.0f };
                  // The tick carries the switched-off band over to its controls, so the picture
                  // shows them disabled.
                  f.tick();
              } },
        };
        for (const auto& look : looks)
        {
            // Each look starts from a new fixture, so parameters and reductions set by one do not
            // leak into the next.
            Fixture f;
            look.set (f);
            const auto image = f.panel.createComponentSnapshot (f.panel.getLocalBounds(), true, 2.0f);
            writeSnapshot (image, juce::String ("dedyn_panel_") + look.name + "_" + themeNames[(size_t) theme]);
            // The face shows the panel colour of the theme.
            EXPECT_EQ (image.getPixelAt (2 * 150, 2 * 76).getARGB(), DeEsserPanel::faceColour().getARGB()) << themeNames[(size_t) theme];
        }
    }
}
