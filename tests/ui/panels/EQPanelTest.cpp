/*
 * Drives an EQPanel against a real parameter tree and checks both directions: a host write must
 * show in the controls, and a control action must land in the matching parameter. Most tests build
 * a Fixture, which owns a processor and a panel, then call mouse handlers, onClick, timerCallback
 * or menu handlers directly instead of waiting for real input. Synchronous effects are read
 * straight after the call, while effects that travel through the message loop are awaited with
 * pumpMessagesUntil. The parameter tree is the shared state, so values left by one step carry into
 * the next within a test, and several tables depend on that order. BareProcessor covers a panel
 * whose parameters are largely absent.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/EditorFixture.h"
#include "ui/editor/EditorTestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EQPanel.h"

#include "TestSupport.h"
#include "ui/panels/PanelTestSupport.h"

#include <cmath>
#include <map>
#include <thread>
#include <vector>

using namespace kestal::test;

namespace
{
// Finds the first Label among the slider's direct children, which is how a JUCE slider holds its
// text box. Returns null when the slider has none, so callers must check.
juce::Label* textBoxOf (juce::Slider& s)
{
    for (auto* child : s.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Types a text into a slider's text box, as a user would.
void typeInto (juce::Slider& s, const juce::String& text)
{
    auto* box = textBoxOf (s);
    // A failed ASSERT leaves only this helper, not the calling test. It protects the dereference
    // below, and the caller's own expectations still run afterwards.
    ASSERT_NE (box, nullptr);
    // The synchronous notification makes the slider parse the text and update its value before
    // this returns, so callers can read the parameter on the next line without pumping messages.
    box->setText (text, juce::sendNotificationSync);
}

// Counts the change gestures of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters on destruction, so the parameter must outlive the
    // counter. Tests therefore declare the processor first and the counter after it.
    explicit GestureCounter (juce::AudioProcessorParameter* p) : param (p) { param->addListener (this); }
    ~GestureCounter() override { param->removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional picks which counter to increment: begins when a gesture opens, ends when it
    // closes. A complete gesture leaves both raised by one.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter* param;
    int begins = 0, ends = 0, changes = 0;
};

// A processor with only the parameters a test names.
struct BareProcessor : StubProcessor
{
    // The tree is a member of the derived class, so the processor base already exists when the
    // tree is built on it. The single parameter is moved into the layout and the null argument
    // means no undo manager. Lookups of any other ID in this tree find nothing.
    explicit BareProcessor (std::unique_ptr<juce::RangedAudioParameter> only)
        : StubProcessor ("bare"), state (*this, nullptr, "State", juce::AudioProcessorValueTreeState::ParameterLayout (std::move (only)))
    {
    }
    juce::AudioProcessorValueTreeState state;
};

// Member order matters here: the panel is built from the processor's tree, so it is declared last
// and destroyed first, while the parameters its attachments listen to still exist.
struct Fixture
{
    // At 289 x 261 the band columns are (289 - 33) / 5 = 51 px wide and the knob rows (261 - 128)
    // / 3 = 44 px high. Literal coordinates elsewhere rest on this size.
    Fixture() { panel.setSize (289, 261); }
    MasteringChainProcessor processor;
    juce::AudioProcessorValueTreeState& apvts = processor.apvts;
    EQPanel panel { processor.apvts };
};

int modelPillWidth()
{
    // The width is measured from text, so it depends on the fonts in use. Measuring here keeps the
    // expected bounds valid where a fixed pixel count would not be.
    static const char* const widest[] = { "PARTIAL S1 L", "AN SOFT", "DIGITAL", "AN EDGE", "LINEAR", "NATURAL" };
    return measurePillWidth (widest, 6);
}

// One expected rectangle. The pointer refers to a control inside a live panel, so a table must not
// be used after its panel is gone; the name serves failure messages.
struct Bound
{
    const char* name;
    juce::Component* c;
    juce::Rectangle<int> r;
};

// The bounds table for a panel large enough that no slice is short (W x H).
std::vector<Bound> expectedBounds (EQPanel& p, int W, int H)
{
    // The 33 px are 30 to the left of the bands and 3 to the right. The 128 px are the 84 above
    // the knob rows and the 44 below them. Integer division drops the remainders, which end up as
    // unused space.
    const int C = (W - 33) / 5, R = (H - 128) / 3, P = modelPillWidth();
    // The model button takes what the row can spare: starting at x 69, a width of W - 183 - 2 ends
    // 6 px before the scale button at W - 110. Controls listed with {} must have empty bounds,
    // since buttons stand in for the combos and the bypass toggle has no place in the layout.
    std::vector<Bound> out {
        { "trimStrip", &p.trimStrip, { 4, 4, 22, H - 8 } },
        { "modeLabel", &p.modeLabel, { 30, 3, 38, 15 } },
        { "modelButton", &p.modelButton, { 69, 4, std::min (P, W - 183) - 2, 13 } },
        { "scaleButton", &p.scaleButton, { W - 110, 4, 32, 13 } },
        { "hqButton", &p.hqButton, { W - 72, 4, 26, 13 } },
        { "soloButton", &p.soloButton, { W - 42, 4, 38, 13 } },
        { "loCut.enableButton", &p.loCut.enableButton, { 31, 20, 50, 13 } },
        { "loCut.freqSlider", &p.loCut.freqSlider, { 84, 20, W - 147, 14 } },
        { "loCut.slopeButton", &p.loCut.slopeButton, { W - 59, 20, 54, 13 } },
        { "hiCut.enableButton", &p.hiCut.enableButton, { 31, 38, 50, 13 } },
        { "hiCut.freqSlider", &p.hiCut.freqSlider, { 84, 38, W - 147, 14 } },
        { "hiCut.slopeButton", &p.hiCut.slopeButton, { W - 59, 38, 54, 13 } },
        { "bypassToggle", &p.bypassToggle, {} },
        { "modelCombo", &p.modelCombo, {} },
        { "loCut.slopeCombo", &p.loCut.slopeCombo, {} },
        { "hiCut.slopeCombo", &p.hiCut.slopeCombo, {} },
    };
    for (int b = 0; b < 5; ++b)
    {
        auto& band = p.bands[(size_t) b];
        // The caps stop the enable button and weight slider from growing with wide columns. With C
        // = 51, E is 45 and K is 34; with C = 193, E stops at 58 while K is still 34.
        const int x0 = 30 + b * C, E = std::min (C, 64) - 6, K = std::min (C, 42) - 8;
        out.push_back ({ "enableButton", &band.enableButton, { x0 + (C - E) / 2, 57, E, 13 } });
        out.push_back ({ "typeButton", &band.typeButton, { x0 + (C - 40) / 2, 70, 40, 13 } });
        // Knobs are 41 px high and centred in their row. With R = 44 the offset is (44 - 41) / 2 =
        // 1, so the gain row starts at y 85 and the Q row at 84 + 88 + 1 = 173.
        out.push_back ({ "gainSlider", &band.gainSlider, { x0, 84 + (R - 41) / 2, C, 41 } });
        out.push_back ({ "freqSlider", &band.freqSlider, { x0, 84 + R + (R - 41) / 2, C, 41 } });
        out.push_back ({ "qSlider", &band.qSlider, { x0, 84 + 2 * R + (R - 41) / 2, C, 41 } });
        out.push_back ({ "weightSlider", &band.weightSlider, { x0 + (C - K) / 2, H - 44, K, 28 } });
        out.push_back ({ "weightModeButton", &band.weightModeButton, { x0 + (C - 36) / 2, H - 16, 36, 13 } });
        out.push_back ({ "typeCombo", &band.typeCombo, {} });
    }
    return out;
}

// Renders only what the panel's own paint draws. Calling paint directly skips the child controls,
// so a pixel that differs from the face colour here comes from the background. Sizes are rounded
// up and kept at 1 or more so that the image is valid even for an empty panel.
juce::Image paintPanel (EQPanel& panel, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, std::max (1, (int) std::ceil ((float) panel.getWidth() * scale)),
                       std::max (1, (int) std::ceil ((float) panel.getHeight() * scale)), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    panel.paint (g);
    return image;
}
} // namespace

// Checks the layout three ways: literal figures at the tab size, the formulas of expectedBounds at
// three sizes, and panels too small to hold the controls. The literals matter because a mistake
// shared by the formulas and the panel would otherwise pass.
TEST (EQPanelLayout, BoundsAtTheTabSizeLargerAndTiny)
{
    Fixture f;
    // The tab's own figures at 289 x 261: C 51, R 44.
    const Bound tab[] = {
        { "solo", &f.panel.soloButton, { 247, 4, 38, 13 } },
        { "loCut.freq", &f.panel.loCut.freqSlider, { 84, 20, 142, 14 } },
        { "hiCut.slope", &f.panel.hiCut.slopeButton, { 230, 38, 54, 13 } },
        { "band0.enable", &f.panel.bands[0].enableButton, { 33, 57, 45, 13 } },
        { "band4.gain", &f.panel.bands[4].gainSlider, { 234, 85, 51, 41 } },
        { "band0.q", &f.panel.bands[0].qSlider, { 30, 173, 51, 41 } },
        { "band2.weight", &f.panel.bands[2].weightSlider, { 140, 217, 34, 28 } },
        { "model", &f.panel.modelButton, { 69, 4, std::min (modelPillWidth(), 106) - 2, 13 } },
    };
    for (const auto& b : tab)
        EXPECT_EQ (b.c->getBounds(), b.r) << b.name << " " << b.c->getBounds().toString();

    for (auto [W, H] : { std::pair { 289, 261 }, std::pair { 520, 400 }, std::pair { 1000, 700 } })
    {
        f.panel.setSize (W, H);
        for (const auto& b : expectedBounds (f.panel, W, H))
            EXPECT_EQ (b.c->getBounds(), b.r) << W << "x" << H << " " << b.name << " " << b.c->getBounds().toString();
        // The remainder of the band area stays empty at the right.
        EXPECT_LE (f.panel.bands[4].gainSlider.getRight(), W - 3);
        // Dividing by five leaves a remainder of 0 to 4, so the last column ends at most 4 px
        // short of W - 3. At 289 it ends at 30 + 5 * 51 = 285, one px short of 286.
        EXPECT_GE (f.panel.bands[4].gainSlider.getRight(), W - 3 - 4);
    }
    EXPECT_TRUE (f.panel.scaleCombo.getBounds().isEmpty());

    // Narrow panels: the model button shrinks first and is gone at 185 px; nothing is ever negative.
    f.panel.setSize (186, 261);
    // The button's width is W - 183 - 2 once that is less than the measured text width: 186 gives
    // 1 and 185 gives 0. The controls on either side keep their positions.
    EXPECT_EQ (f.panel.modelButton.getWidth(), 1);
    EXPECT_EQ (f.panel.soloButton.getBounds(), juce::Rectangle<int> (144, 4, 38, 13));
    f.panel.setSize (185, 261);
    EXPECT_EQ (f.panel.modelButton.getWidth(), 0);
    EXPECT_EQ (f.panel.modeLabel.getBounds(), juce::Rectangle<int> (30, 3, 38, 15));
    // Most of these sizes make subtractions such as W - 183 or H - 128 negative, so they show that
    // the layout clamps its slices rather than passing on negative positions or sizes.
    for (int w : { 0, 1, 6, 30, 60, 120, 183, 200 })
        for (int h : { 0, 1, 7, 20, 60, 130, 200 })
        {
            f.panel.setSize (w, h);
            for (auto* child : f.panel.getChildren())
            {
                const auto r = child->getBounds();
                EXPECT_TRUE (r.getX() >= 0 && r.getY() >= 0 && r.getWidth() >= 0 && r.getHeight() >= 0)
                    << w << "x" << h << " " << r.toString();
            }
        }
}

// A panel with no width or no height must return from paint without drawing and without building a
// cached background.
TEST (EQPanelLayout, ZeroSizePanelPaintsNothing)
{
    Fixture f;
    for (auto [w, h] : { std::pair { 0, 0 }, std::pair { 0, 50 }, std::pair { 50, 0 } })
    {
        f.panel.setSize (w, h);
        // The target has real pixels although the panel has none, so a stray fill would be seen.
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        {
            // The inner scope ends the Graphics before the pixels are counted, so drawing that a
            // renderer holds back until its context closes would still be caught.
            juce::Graphics g (image);
            f.panel.paint (g);
        }
        EXPECT_EQ (countPixelsNot (image, juce::Colours::transparentBlack), 0) << w << "x" << h;
    }
    // The fixture first gave the panel its full size, but nothing painted it then. A count of 0
    // therefore also shows that resizing alone does not render the background.
    EXPECT_EQ (f.panel.backgroundRenderCount, 0);
}

// Takes each control through a full round trip: the host writes hostValue and the control must
// show it, then the control is set to panelValue and the parameter must hold it.
TEST (EQPanelAttachments, EveryRowMovesWithItsParameter)
{
    Fixture f;
    auto& p = f.panel;
    enum Kind
    {
        slider,
        button,
        combo,
        modeCaption
    };
    struct Row
    {
        // Stored as a plain Component so that sliders, buttons and combos fit one table; kind
        // tells the loop which type to cast to. A row with the wrong kind would make the cast
        // return null.
        juce::Component* control;
        Kind kind;
        juce::String id;
        float hostValue, panelValue; // plain values: set by the host, then by the control
    };
    // The order has an effect, because the rows run against one panel. The eq_model row sets 3 and
    // then 1, both of which keep the gain and Q knobs on eq_gain and eq_q and leave HQ unlocked,
    // as the later rows expect.
    std::vector<Row> rows {
        { &p.bypassToggle, button, "eq_bypass", 1.0f, 0.0f },
        { &p.trimStrip, slider, "eq_intrim", -6.5f, 3.2f },
        { &p.modelCombo, combo, "eq_model", 3.0f, 1.0f },
        { &p.soloButton, button, "eq_solo", 0.0f, 1.0f },
        { &p.hqButton, button, "eq_hq", 1.0f, 0.0f },
        { &p.scaleCombo, combo, "eq_scale", 2.0f, 1.0f },
        { &p.loCut.enableButton, button, "locut_en", 1.0f, 0.0f },
        { &p.hiCut.enableButton, button, "hicut_en", 1.0f, 0.0f },
        { &p.loCut.freqSlider, slider, "locut_freq", 120.0f, 31.5f },
        { &p.hiCut.freqSlider, slider, "hicut_freq", 9000.0f, 15000.0f },
        { &p.loCut.slopeCombo, combo, "locut_slope", 7.0f, 2.0f },
        { &p.hiCut.slopeCombo, combo, "hicut_slope", 4.0f, 0.0f },
    };
    for (int b = 0; b < 5; ++b)
    {
        auto& band = p.bands[(size_t) b];
        const juce::String n (b);
        rows.push_back ({ &band.freqSlider, slider, "eq_freq" + n, 150.0f * (float) (b + 1), 2500.0f });
        rows.push_back ({ &band.gainSlider, slider, "eq_gain" + n, -4.25f + (float) b, 7.5f });
        rows.push_back ({ &band.qSlider, slider, "eq_q" + n, 2.2f, 0.45f });
        rows.push_back ({ &band.enableButton, button, "eq_en" + n, 0.0f, 1.0f });
        rows.push_back ({ &band.typeCombo, combo, "eq_type" + n, 7.0f, (float) (11 - b) });
        rows.push_back ({ &band.weightSlider, slider, "eq_wgt" + n, -35.0f, 13.0f });
        rows.push_back ({ &band.weightModeButton, modeCaption, "eq_wmode" + n, 1.0f, 0.0f });
    }
    // Twelve single controls plus five bands of seven make 47. The check stops the test if a row
    // is dropped from the table.
    ASSERT_EQ (rows.size(), 47u);

    // Allows an error of 0.001 for magnitudes up to 1 and a thousandth of the value above that, so
    // 9000 Hz may be off by 9 Hz. Values pass through a normalised float and the parameter's own
    // steps, so exact equality would be too strict.
    const auto near = [] (float a, float b) { return std::abs (a - b) <= 1.0e-3f * std::max (1.0f, std::abs (b)); };
    for (const auto& r : rows)
    {
        setParam (f.apvts, r.id, r.hostValue);
        switch (r.kind)
        {
            case slider:
                EXPECT_TRUE (near ((float) dynamic_cast<juce::Slider*> (r.control)->getValue(), r.hostValue)) << r.id;
                dynamic_cast<juce::Slider*> (r.control)->setValue (r.panelValue, juce::sendNotificationSync);
                break;
            case button:
                EXPECT_EQ (dynamic_cast<juce::Button*> (r.control)->getToggleState(), r.hostValue > 0.5f) << r.id;
                dynamic_cast<juce::Button*> (r.control)->setToggleState (r.panelValue > 0.5f, juce::sendNotificationSync);
                break;
            case combo:
                // Combo IDs are the choice index plus one, because JUCE reserves ID 0 for no
                // selection. A parameter value of 3 must therefore select ID 4.
                EXPECT_EQ (dynamic_cast<juce::ComboBox*> (r.control)->getSelectedId(), (int) r.hostValue + 1) << r.id;
                dynamic_cast<juce::ComboBox*> (r.control)->setSelectedId ((int) r.panelValue + 1, juce::sendNotificationSync);
                break;
            // This button has no toggle state to compare. Its text shows the host value 1 as MS,
            // and a click flips the parameter to the other value, which is why panelValue is 0 in
            // these rows.
            case modeCaption:
                EXPECT_EQ (dynamic_cast<juce::TextButton*> (r.control)->getButtonText(), "MS") << r.id;
                dynamic_cast<juce::TextButton*> (r.control)->onClick();
                break;
        }
        EXPECT_TRUE (near (raw (f.apvts, r.id), r.panelValue)) << r.id << " reads " << raw (f.apvts, r.id);
    }
}

// Captions must follow the parameter itself, not only clicks on the button, so the cases change
// values from the host side and read the text at once.
TEST (EQPanelCaptions, FollowTheirParametersWhoeverChangesThem)
{
    Fixture f;
    auto& p = f.panel;
    // The defaults.
    EXPECT_EQ (p.modelButton.getButtonText(), "NATURAL");
    EXPECT_EQ (p.loCut.slopeButton.getButtonText(), "12dB");
    EXPECT_EQ (p.bands[0].typeButton.getButtonText(), "LS");
    EXPECT_EQ (p.bands[4].typeButton.getButtonText(), "HS");
    EXPECT_EQ (p.bands[2].weightModeButton.getButtonText(), "LR");
    const char* names[] = { "LOW", "LO-MID", "MID", "HI-MID", "HIGH" };
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ (p.bands[(size_t) b].enableButton.getButtonText(), names[b]);
        EXPECT_EQ (styleText (p.bands[(size_t) b].freqSlider, SliderStyleProperties::centerLabel), juce::String (b + 1));
    }

    struct Case
    {
        const char* id;
        float value;
        juce::TextButton* button;
        const char* caption;
    };
    // Values are choice indices, not the quantities shown: slope index 5 reads 48dB and index 7
    // reads 128dB. Some parameters appear more than once so that a caption is also seen changing
    // away from an earlier non-default value.
    const Case cases[] = {
        { "eq_model", 3.0f, &p.modelButton, "AN EDGE" },          { "eq_model", 12.0f, &p.modelButton, "PARTIAL F L" },
        { "eq_model", 8.0f, &p.modelButton, "PARTIAL S1 L" },     { "locut_slope", 5.0f, &p.loCut.slopeButton, "48dB" },
        { "hicut_slope", 7.0f, &p.hiCut.slopeButton, "128dB" },   { "hicut_slope", 0.0f, &p.hiCut.slopeButton, "6dB" },
        { "eq_type2", 8.0f, &p.bands[2].typeButton, "HS24" },     { "eq_type0", 11.0f, &p.bands[0].typeButton, "LS48" },
        { "eq_type4", 0.0f, &p.bands[4].typeButton, "PK" },       { "eq_wmode1", 1.0f, &p.bands[1].weightModeButton, "MS" },
        { "eq_wmode1", 0.0f, &p.bands[1].weightModeButton, "LR" }, { "eq_scale", 2.0f, &p.scaleButton, "1/4" },
    };
    for (const auto& c : cases)
    {
        setParam (f.apvts, c.id, c.value);
        EXPECT_EQ (c.button->getButtonText(), juce::String (c.caption)) << c.id << " " << c.value;
    }

    // A model combo with no selection (no eq_model at all) shows the first model.
    BareProcessor bare (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("eq_solo", 1), "solo", true));
    // The panel must survive a tree that lacks nearly all of its parameters. The model and scale
    // captions fall back to their first entries, while the slope combo gets no items and its
    // button stays blank.
    EQPanel lone (bare.state);
    EXPECT_EQ (lone.modelCombo.getSelectedId(), 0);
    EXPECT_EQ (lone.modelButton.getButtonText(), "NATURAL");
    EXPECT_EQ (lone.scaleButton.getButtonText(), "x1");
    EXPECT_EQ (lone.loCut.slopeCombo.getNumItems(), 0);
    EXPECT_EQ (lone.loCut.slopeButton.getButtonText(), "");
}

// Each click moves the scale one step round x1, 1/2, 1/4 and back to x1, and the gain knobs of all
// five bands must carry the matching gauge scale and centre mark.
TEST (EQPanelScale, CyclesAndMarksTheGainKnobs)
{
    Fixture f;
    auto& p = f.panel;
    struct Step
    {
        const char* caption;
        double gaugeScale;
        float param;
    };
    // The starting state is x1, so the first click gives 1/2. The fourth step repeats the first to
    // show that the cycle continues after wrapping round.
    const Step steps[] = { { "1/2", 0.5, 1.0f }, { "1/4", 0.25, 2.0f }, { "x1", 1.0, 0.0f }, { "1/2", 0.5, 1.0f } };
    EXPECT_EQ (p.scaleButton.getButtonText(), "x1");
    for (const auto& s : steps)
    {
        p.scaleButton.onClick();
        // The caption is awaited for up to two seconds before anything else is read, since the
        // click's effect may arrive through the message loop. ASSERT stops here because the
        // remaining steps build on this one.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return p.scaleButton.getButtonText() == s.caption; }, 2000)) << s.caption;
        EXPECT_EQ (raw (f.apvts, "eq_scale"), s.param);
        for (auto& band : p.bands)
        {
            const auto& props = band.gainSlider.getProperties();
            EXPECT_DOUBLE_EQ ((double) props[SliderStyleProperties::gaugeScale], s.gaugeScale);
            if (s.gaugeScale == 1.0)
            {
                // At x1 the property must be removed, not set to an empty string; contains would
                // still find an empty entry.
                EXPECT_FALSE (props.contains (SliderStyleProperties::centerLabel));
            }
            else
            {
                EXPECT_EQ (props[SliderStyleProperties::centerLabel].toString(), juce::String (s.caption));
            }
        }
    }
}

// Grabbing a knob while solo is on starts a listen, reported as a code through listenCallback and
// as eq_listen = 1. Releasing it reports -1 and clears the parameter. The test then covers nested
// starts, a lost mouse-up and an eq_listen value the panel did not set.
TEST (EQPanelListen, DragListenTable)
{
    Fixture f;
    auto& p = f.panel;
    std::vector<int> calls;
    p.listenCallback = [&] (int code) { calls.push_back (code); };
    bool buttonHeld = true;
    // Replaces the panel's check for held mouse buttons, so the timer's decision can be tested
    // without a real mouse.
    p.anyMouseButtonHeld = [&] { return buttonHeld; };

    struct Case
    {
        const char* name;
        juce::Component* control;
        bool solo;
        const char* offParam; // switched off for this case (null: none)
        int code;             // the code reported; 99: no listen
    };
    // Codes 0 to 4 are the band index, -2 is the low cut and -3 the high cut. A band must itself
    // be on to be heard, but a cut row listens even while its own switch is off. Both kinds need
    // solo.
    const Case cases[] = {
        { "band0 gain", &p.bands[0].gainSlider, true, nullptr, 0 },
        { "band1 freq", &p.bands[1].freqSlider, true, nullptr, 1 },
        { "band3 q", &p.bands[3].qSlider, true, nullptr, 3 },
        { "band4 weight", &p.bands[4].weightSlider, true, nullptr, 4 },
        { "solo off", &p.bands[2].gainSlider, false, nullptr, 99 },
        { "band off", &p.bands[2].freqSlider, true, "eq_en2", 99 },
        { "other band off", &p.bands[2].qSlider, true, "eq_en3", 2 },
        { "lo cut while off", &p.loCut.freqSlider, true, "locut_en", -2 },
        { "hi cut while off", &p.hiCut.freqSlider, true, "hicut_en", -3 },
        { "hi cut solo off", &p.hiCut.freqSlider, false, nullptr, 99 },
    };
    for (const auto& c : cases)
    {
        calls.clear();
        setParam (f.apvts, "eq_solo", c.solo ? 1.0f : 0.0f);
        // The switch goes off before the grab, because the panel decides on mouse-down whether a
        // listen starts.
        if (c.offParam != nullptr)
            setParam (f.apvts, c.offParam, 0.0f);
        const auto centre = c.control->getLocalBounds().getCentre().toFloat();
        c.control->mouseDown (mouseOn (*c.control, centre, true));
        if (c.code == 99)
        {
            EXPECT_TRUE (calls.empty()) << c.name;
            EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f) << c.name;
            EXPECT_FALSE (p.dragListening);
        }
        else
        {
            // Comparing the whole vector checks the number of calls as well as the code, so a
            // duplicate report would fail.
            EXPECT_EQ (calls, std::vector<int> { c.code }) << c.name;
            EXPECT_EQ (raw (f.apvts, "eq_listen"), 1.0f) << c.name;
            EXPECT_TRUE (p.dragListening);
        }
        c.control->mouseUp (mouseOn (*c.control, centre, false));
        if (c.code != 99)
        {
            EXPECT_EQ (calls, (std::vector<int> { c.code, -1 })) << c.name;
        }
        EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f) << c.name;
        EXPECT_FALSE (p.dragListening);
        // Switching it back on matters to later rows: the "band off" case turns band 2 off, and
        // the next case expects band 2 to be heard.
        if (c.offParam != nullptr)
            setParam (f.apvts, c.offParam, 1.0f);
    }

    // A second grab during a listen changes nothing.
    setParam (f.apvts, "eq_solo", 1.0f);
    calls.clear();
    const auto centre = p.bands[1].gainSlider.getLocalBounds().getCentre().toFloat();
    p.bands[1].gainSlider.mouseDown (mouseOn (p.bands[1].gainSlider, centre, true));
    // Two more starts while band 1 is being heard. They must neither replace code 1 nor add a
    // call, so the single end that follows matches the single start.
    p.startDragListen (3);
    p.startDragListen (-2);
    EXPECT_EQ (calls, std::vector<int> { 1 });

    // The timer keeps the listen while a button is held and ends it once none is.
    p.timerCallback();
    EXPECT_TRUE (p.dragListening);
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 1.0f);
    // Stands for a mouse-up that never reached the slider. The next tick must end the listen, or
    // the audio would stay in listen mode.
    buttonHeld = false;
    p.timerCallback();
    EXPECT_FALSE (p.dragListening);
    EXPECT_EQ (calls, (std::vector<int> { 1, -1 }));
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f);
    // The late mouse-up reports nothing more.
    p.bands[1].gainSlider.mouseUp (mouseOn (p.bands[1].gainSlider, centre, false));
    // The timer already sent -1. If the mouse-up reported it again, the receiver would see two
    // ends for one start.
    EXPECT_EQ (calls.size(), 2u);

    // A stray eq_listen (host automation) is cleared within one tick, and the callback is not called.
    setParam (f.apvts, "eq_listen", 1.0f);
    p.timerCallback();
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f);
    // The listen was not started by the panel, so there is no code to end; only the parameter is
    // reset.
    EXPECT_EQ (calls.size(), 2u);
    // endDragListen without a listen does nothing.
    p.endDragListen();
    EXPECT_EQ (calls.size(), 2u);
}

// Dragging moves the gain in 0.5 dB steps, while Shift and typing keep the finer 0.01 resolution.
// This is tested first on snapValue alone and then through real mouse events.
TEST (EQPanelGain, DragStepShiftAndTypedValues)
{
    Fixture f;
    auto& gain = f.panel.bands[0].gainSlider;
    EXPECT_EQ (gain.dragStep, 0.5);
    EXPECT_NEAR (gain.getInterval(), 0.01, 1.0e-6);
    struct Snap
    {
        double in;
        juce::Slider::DragMode mode;
        bool shift;
        double out;
    };
    // With a step of 0.5, 3.37 is 6.74 steps and rounds to 7, giving 3.5, while 3.24 is 6.48 steps
    // and gives 3.0. Exact halves round away from zero: 3.25 becomes 3.5 and -3.25 becomes -3.5.
    // Outside a drag, or with Shift, the value passes through.
    const Snap snaps[] = {
        { 3.37, juce::Slider::absoluteDrag, false, 3.5 },  { 3.24, juce::Slider::absoluteDrag, false, 3.0 },
        { -3.25, juce::Slider::velocityDrag, false, -3.5 }, { 3.25, juce::Slider::absoluteDrag, false, 3.5 },
        { 3.37, juce::Slider::absoluteDrag, true, 3.37 },  { 3.37, juce::Slider::notDragging, false, 3.37 },
    };
    for (const auto& s : snaps)
    {
        // currentModifiers is global JUCE state that snapValue consults, so each case sets it
        // explicitly, including clearing it when Shift is not wanted.
        juce::ModifierKeys::currentModifiers = s.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        EXPECT_DOUBLE_EQ (gain.snapValue (s.in, s.mode), s.out) << s.in << " shift " << s.shift;
    }

    // A real drag: 20 px up on a 250 px full extent moves 2.88 dB, landing on 3.0; with Shift 2.88.
    for (bool shift : { false, true })
    {
        // Both passes start from 0 dB, otherwise the second drag would add to the result of the
        // first.
        setParam (f.apvts, "eq_gain0", 0.0f);
        juce::ModifierKeys::currentModifiers = shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        const juce::Point<float> start (25.0f, 20.0f);
        gain.mouseDown (mouseOn (gain, start, true));
        // 20 of 250 px is 0.08 of the travel, and 0.08 of a 36 dB range is 2.88 dB. That is 5.76
        // steps of 0.5, which rounds to 6 steps, or 3.0 dB. Up is negative y.
        gain.mouseDrag (mouseOn (gain, start.translated (0.0f, -20.0f), true));
        gain.mouseUp (mouseOn (gain, start.translated (0.0f, -20.0f), false));
        EXPECT_NEAR (raw (f.apvts, "eq_gain0"), shift ? 2.88f : 3.0f, 1.0e-4f) << "shift " << shift;
    }
    // The modifiers outlive the test, so a Shift left set here could change how later drags snap.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    // Typed values are not snapped.
    typeInto (gain, "3.37");
    EXPECT_NEAR (raw (f.apvts, "eq_gain0"), 3.37f, 1.0e-5f);
}

// Checks the text parser on its own and then the value that reaches the parameter, since the two
// differ for input outside the range.
TEST (EQPanelFrequency, TypedBandAndCutFrequencies)
{
    Fixture f;
    struct Case
    {
        const char* text;
        double parsed;
        float band; // eq_freq1 after typing it (20 to 48000 Hz)
    };
    // The parser accepts k in either case, with or without a unit, and returns 0 for text without
    // a number. It does not clamp: "-3" parses to -3, and the parameter's lower limit then turns
    // both -3 and 0 into 20 Hz.
    const Case cases[] = {
        { "1.5K", 1500.0, 1500.0f }, { "1.5 khz", 1500.0, 1500.0f }, { "-3", -3.0, 20.0f },
        { "250 Hz", 250.0, 250.0f }, { "12k", 12000.0, 12000.0f },  { "abc", 0.0, 20.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (EQPanel::parseBandFrequency (c.text), c.parsed) << c.text;
        // Starting from 700 Hz, which no case expects, shows that the typed text really caused the
        // change, even for "abc".
        setParam (f.apvts, "eq_freq1", 700.0f);
        typeInto (f.panel.bands[1].freqSlider, c.text);
        EXPECT_NEAR (raw (f.apvts, "eq_freq1"), c.band, 0.01f) << c.text;
    }
    EXPECT_EQ (f.panel.bands[1].freqSlider.getTextFromValue (1500.0), "1.5k");
    // The cut rows read frequencies without a sign and map their slider logarithmically from 5 Hz to 48 kHz.
    typeInto (f.panel.loCut.freqSlider, "-30");
    // The cut rows drop the sign, so "-30" gives 30 Hz, whereas a band's parser keeps it and ends
    // at the lower limit.
    EXPECT_NEAR (raw (f.apvts, "locut_freq"), 30.0f, 0.01f);
    auto& cut = f.panel.hiCut.freqSlider;
    // On a logarithmic scale the middle is the geometric mean: 5 * sqrt(9600) is about 489.9 Hz,
    // far below the arithmetic middle near 24 kHz.
    EXPECT_NEAR (cut.proportionOfLengthToValue (0.5), 5.0 * std::sqrt (48000.0 / 5.0), 1.0e-6);
    // The inverse mapping is log(f / 5) / log(48000 / 5). For 500 Hz that is log(100) / log(9600),
    // about 0.502, just past the middle.
    EXPECT_NEAR (cut.valueToProportionOfLength (500.0), std::log (100.0) / std::log (9600.0), 1.0e-9);
}

// The label combines two parameters: the sign of eq_wgt picks the side and eq_wmode picks the
// letters, L and R or M and S. It must be refreshed when either one changes.
TEST (EQPanelWeight, LabelsAndTheModeToggle)
{
    Fixture f;
    auto& band = f.panel.bands[2];
    struct Case
    {
        float weight, mode;
        const char* label;
    };
    // From the second case to the third only the mode changes while the weight stays at -1, so the
    // label can turn from L1 to M1 only if the mode change itself refreshes it.
    const Case cases[] = {
        { 0.0f, 0.0f, "C" },     { -1.0f, 0.0f, "L1" },  { -1.0f, 1.0f, "M1" }, { 100.0f, 0.0f, "R100" },
        { 100.0f, 1.0f, "S100" }, { -35.0f, 0.0f, "L35" }, { 13.0f, 1.0f, "S13" }, { -100.0f, 1.0f, "M100" },
    };
    for (const auto& c : cases)
    {
        setParam (f.apvts, "eq_wgt2", c.weight);
        setParam (f.apvts, "eq_wmode2", c.mode);
        EXPECT_EQ (styleText (band.weightSlider, SliderStyleProperties::centerLabel), juce::String (c.label))
            << c.weight << " " << c.mode;
    }

    // Clicking LR writes MS in one gesture; the caption follows the parameter.
    setParam (f.apvts, "eq_wmode2", 0.0f);
    setParam (f.apvts, "eq_wgt2", 13.0f);
    {
        // Attached after the two writes above so that they are not counted. The counts below then
        // belong to the first click alone.
        GestureCounter gestures (f.apvts.getParameter ("eq_wmode2"));
        EXPECT_EQ (band.weightModeButton.getButtonText(), "LR");
        band.weightModeButton.onClick();
        EXPECT_EQ (raw (f.apvts, "eq_wmode2"), 1.0f);
        EXPECT_EQ (band.weightModeButton.getButtonText(), "MS");
        EXPECT_EQ (styleText (band.weightSlider, SliderStyleProperties::centerLabel), "S13");
        // One begin, one change and one end make the click a single step for a host that records
        // automation. A second change would mean that the caption update wrote the parameter back.
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (gestures.changes, 1);
        band.weightModeButton.onClick();
        EXPECT_EQ (raw (f.apvts, "eq_wmode2"), 0.0f);
        EXPECT_EQ (band.weightModeButton.getButtonText(), "LR");
    }
    // A double-click (or Alt-click) returns the weight to the centre.
    EXPECT_TRUE (band.weightSlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (band.weightSlider.getDoubleClickReturnValue(), 0.0);

    // Without eq_wmode: no caption, the toggle does nothing, the label reads as LR.
    BareProcessor bare (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("eq_wgt0", 1), "w",
                                                                     juce::NormalisableRange<float> (-100.0f, 100.0f, 1.0f), 0.0f));
    EQPanel lone (bare.state);
    auto& b0 = lone.bands[0];
    EXPECT_EQ (b0.weightModeParam, nullptr);
    EXPECT_EQ (b0.weightModeButton.getButtonText(), "");
    // The handler must cope with the null weightModeParam and leave the blank caption as it is.
    b0.weightModeButton.onClick();
    EXPECT_EQ (b0.weightModeButton.getButtonText(), "");
    setParam (bare.state, "eq_wgt0", 13.0f);
    EXPECT_EQ (styleText (b0.weightSlider, SliderStyleProperties::centerLabel), "R13");
}

// Each step makes one change, paints, and compares the running number of renders. Knob movements
// and band switches must reuse the cached background; the cut switches, scale, theme and size must
// replace it.
TEST (EQPanelBackground, RenderedAgainOnlyWhenItsKeyChanges)
{
    ScopedTheme theme (themeVivid);
    Fixture f;
    auto& p = f.panel;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
        // A running total since the panel was built, not a count for this step. Equal numbers on
        // neighbouring rows therefore mean that the cache was reused.
        int renders;
    };
    const Step steps[] = {
        { "first paint", [] {}, 1.0f, 1 },
        { "same again", [] {}, 1.0f, 1 },
        { "a knob moves", [&] { setParam (f.apvts, "eq_gain3", 6.0f); }, 1.0f, 1 },
        { "a band switched off", [&] { setParam (f.apvts, "eq_en1", 0.0f); }, 1.0f, 1 },
        { "LO CUT on", [&] { setParam (f.apvts, "locut_en", 1.0f); }, 1.0f, 2 },
        { "HI CUT on", [&] { setParam (f.apvts, "hicut_en", 1.0f); }, 1.0f, 3 },
        { "scale 2", [] {}, 2.0f, 4 },
        { "scale 2 again", [] {}, 2.0f, 4 },
        { "theme", [] { currentThemeIndex.store (themePatina); }, 2.0f, 5 },
        { "size", [&] { p.setSize (300, 261); }, 2.0f, 6 },
        { "LO CUT off", [&] { setParam (f.apvts, "locut_en", 0.0f); }, 2.0f, 7 },
        { "nothing", [] {}, 2.0f, 7 },
    };
    for (const auto& s : steps)
    {
        s.change();
        const auto image = paintPanel (p, s.scale);
        EXPECT_EQ (p.backgroundRenderCount, s.renders) << s.what;
        // The cache is kept in device pixels, so its width follows the scale: a 300 px panel at
        // scale 2 needs 600. Reusing a scale 1 image there would blur the background.
        EXPECT_EQ (p.backgroundCache.getWidth(), (int) std::ceil ((float) p.getWidth() * s.scale)) << s.what;
        EXPECT_EQ (p.backgroundScale, s.scale);
        // The face fills the panel.
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 2), EQPanel::faceColour()) << s.what;
    }
    // The steps end with LO CUT off and HI CUT on, which contributes 2. Multiplying the theme by 4
    // keeps 0 to 3 free for the two switches, so different themes cannot share a key.
    EXPECT_EQ (p.backgroundKey, 4 * themePatina + 2);
}

// Looks for caption pixels in small windows beside the knob rows. The panel is painted at scale 2,
// so panel coordinates are doubled before they index the image.
TEST (EQPanelBackground, RowCaptionsOnBothSides)
{
    ScopedTheme theme (themeVivid);
    Fixture f;
    const auto image = paintPanel (f.panel, 2.0f);
    const auto face = EQPanel::faceColour();
    // Each caption is drawn at both edges of the band area, upright, around the knobs' centres.
    for (auto* knob : { static_cast<juce::Component*> (&f.panel.bands[0].gainSlider), static_cast<juce::Component*> (&f.panel.bands[0].qSlider) })
        for (int x : { f.panel.bands[0].gainSlider.getX() + 6, f.panel.bands[4].gainSlider.getRight() - 6 })
        {
            // With the gain knob centred at y 105, cy is 99. The window then covers 10 x 52 panel
            // px, from y 73 to 125, which is 20 x 104 in the image.
            const int cy = knob->getBounds().getCentreY() - 6;
            EXPECT_GT (countPixelsNot (image, face, { (x - 5) * 2, (cy - 26) * 2, 20, 104 }), 0) << x << " " << cy;
        }
    const auto w = f.panel.bands[0].weightSlider.getBounds();
    // The weight row is checked at the left edge only, with the window centred on the weight
    // slider.
    EXPECT_GT (countPixelsNot (image, face, { (f.panel.bands[0].gainSlider.getX() + 1) * 2, (w.getCentreY() - 26) * 2, 20, 104 }), 0);
    // Nothing between the captions (the knobs paint themselves).
    EXPECT_EQ (countPixelsNot (image, face, { 150 * 2, 90 * 2, 40, 40 }), 0);
}

TEST (EQPanelSnapshot, PatinaAndVividWithLoCutOnAndABandOff)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    for (auto [theme, name] : { std::pair { themePatina, "eq_panel_patina" }, std::pair { themeVivid, "eq_panel_vivid" } })
    {
        ScopedTheme scoped (theme);
        // The index must be set before applyThemePalette so that the palette is built for this
        // theme. The fixture is created afterwards, so its panel is built with those colours in
        // place.
        lf.themeIndex = theme;
        lf.applyThemePalette();
        Fixture f;
        setParam (f.apvts, "locut_en", 1.0f);
        setParam (f.apvts, "locut_freq", 30.0f);
        setParam (f.apvts, "eq_en3", 0.0f);
        setParam (f.apvts, "eq_gain1", -3.5f);
        setParam (f.apvts, "eq_gain2", 2.0f);
        setParam (f.apvts, "eq_wgt4", 40.0f);
        setParam (f.apvts, "eq_wmode4", 1.0f);
        const auto image = snapshotWhole (f.panel, name);
        // Requires many pixels that are not the face colour, so a snapshot that came out blank or
        // without its controls fails.
        EXPECT_GT (countPixelsNot (image, EQPanel::faceColour()), 20000) << name;
    }
}

//==================================================================================================
// Model bindings and menus.

namespace
{
// Double-clicks a control as the user would.
void doubleClick (juce::Component& c)
{
    // Delivers the double-click event alone, without the presses and releases around it. No drag
    // or listen is started, so the effects seen by the tests come from the double-click handler.
    c.mouseDoubleClick (mouseOn (c, c.getLocalBounds().getCentre().toFloat(), false));
}
} // namespace

// Goes through all models on one panel and checks which parameters the gain and Q knobs are bound
// to, along with the units, steps and disabled controls that go with each family.
TEST (EQPanelModels, BindingsOfEveryModel)
{
    Fixture f;
    auto& p = f.panel;
    struct Model
    {
        int index;
        const char* name;
        int family; // 0 gain, 1 PARTIAL, 2 LINEAR
    };
    const Model models[] = {
        { 0, "NATURAL", 0 },       { 1, "DIGITAL", 0 },       { 2, "AN SOFT", 0 },      { 3, "AN EDGE", 0 },
        { 4, "LINEAR", 2 },        { 5, "PARTIAL S1", 1 },    { 6, "PARTIAL S2", 1 },   { 7, "PARTIAL S3", 1 },
        { 8, "PARTIAL S1 L", 1 },  { 9, "PARTIAL S2 L", 1 },  { 10, "PARTIAL S3 L", 1 }, { 11, "PARTIAL F", 1 },
        { 12, "PARTIAL F L", 1 },
    };
    for (const auto& m : models)
    {
        SCOPED_TRACE (m.name);
        setParam (f.apvts, "eq_model", (float) m.index);
        EXPECT_EQ (p.modelButton.getButtonText(), m.name);
        EXPECT_EQ (p.bindingMode, m.family);
        EXPECT_EQ (p.isPartialModel, m.family == 1);
        EXPECT_EQ (p.hqLocked, m.family == 2);
        const bool partial = m.family == 1;
        for (int b = 0; b < 5; ++b)
        {
            auto& band = p.bands[(size_t) b];
            const juce::String n (b);
            // PARTIAL models put the same two knobs on eq_pamt and eq_pwid; other models use
            // eq_gain and eq_q. The "other" IDs are the pair that must stay untouched.
            const auto gainId = (partial ? "eq_pamt" : "eq_gain") + n, otherGainId = (partial ? "eq_gain" : "eq_pamt") + n;
            const auto qId = (partial ? "eq_pwid" : "eq_q") + n, otherQId = (partial ? "eq_q" : "eq_pwid") + n;

            // A host change of the bound parameter moves the knob; the knob writes only that parameter.
            setParam (f.apvts, gainId, 6.0f + (float) b);
            EXPECT_NEAR (band.gainSlider.getValue(), 6.0 + b, 1.0e-4);
            // Read just before the knob is moved, so that any leak into the unbound pair shows as
            // a difference from these values.
            const float otherGain = raw (f.apvts, otherGainId), otherQ = raw (f.apvts, otherQId);
            // The value differs for each model, so a result left from the previous model cannot
            // pass. It stays within both ranges: LINEAR writes -9 dB and the last PARTIAL model
            // -17 percent.
            band.gainSlider.setValue (-5.0 - m.index, juce::sendNotificationSync);
            EXPECT_NEAR (raw (f.apvts, gainId), -5.0f - (float) m.index, 1.0e-4f);
            EXPECT_EQ (raw (f.apvts, otherGainId), otherGain);
            setParam (f.apvts, qId, 3.25f);
            EXPECT_NEAR (band.qSlider.getValue(), 3.25, 1.0e-4);
            band.qSlider.setValue (1.5 + 0.25 * b, juce::sendNotificationSync);
            EXPECT_NEAR (raw (f.apvts, qId), 1.5f + 0.25f * (float) b, 1.0e-4f);
            EXPECT_EQ (raw (f.apvts, otherQId), otherQ);

            EXPECT_EQ (band.gainSlider.dragStep, partial ? 1.0 : 0.5);
            EXPECT_EQ (band.gainSlider.getTextValueSuffix(), partial ? "%" : "");
            EXPECT_EQ (band.qSlider.getTextValueSuffix(), partial ? "st" : "");
            EXPECT_TRUE (band.gainSlider.getTextFromValue (2.0).endsWith (partial ? "%" : "0"));
            // A PARTIAL model disables and dims the shape button only; the weight controls on the
            // same band stay usable.
            EXPECT_EQ (band.typeButton.isEnabled(), ! partial);
            // JUCE stores a component's alpha in 8 bits, so 0.35 cannot be held exactly. Half of
            // one 1/255 step is the rounding error to allow.
            EXPECT_NEAR (band.typeButton.getAlpha(), partial ? 0.35f : 1.0f, 0.5f / 255.0f);
            EXPECT_TRUE (band.weightSlider.isEnabled() && band.weightModeButton.isEnabled());
            EXPECT_FLOAT_EQ (band.weightSlider.getAlpha(), 1.0f);
            EXPECT_FLOAT_EQ (band.weightModeButton.getAlpha(), 1.0f);
        }
        // The partial ranges reach the knobs with their attachments.
        EXPECT_EQ (p.bands[2].gainSlider.getMaximum(), partial ? 100.0 : 18.0);
        EXPECT_NEAR (p.bands[2].qSlider.getMinimum(), partial ? 0.5 : 0.1, 1.0e-6);
    }
}

// Moving between models of one family must keep the existing attachments, while moving to another
// family must create new ones for both knobs in each band.
TEST (EQPanelModels, AttachmentsReplacedOnlyBetweenFamilies)
{
    Fixture f;
    auto& p = f.panel;
    // A knob's double-click value is rewritten by a new attachment only: a marker shows whether the
    // attachment was replaced.
    const auto mark = [&] {
        for (auto& band : p.bands)
        {
            // 7.0 is a value that a new attachment would overwrite with the parameter's own
            // default, so it survives only where the attachment was kept.
            band.gainSlider.setDoubleClickReturnValue (true, 7.0);
            band.qSlider.setDoubleClickReturnValue (true, 7.0);
        }
    };
    struct Step
    {
        int model;
        bool replaced;
    };
    // Each step starts from the model before it, and the panel begins on NATURAL. LINEAR counts as
    // a family of its own although it uses the same eq_gain and eq_q as the gain models, so both 1
    // to 4 and 4 to 2 replace the attachments.
    const Step steps[] = {
        { 3, false }, { 1, false }, { 4, true }, { 4, false }, { 2, true }, { 5, true },
        { 12, false }, { 8, false }, { 4, true }, { 11, true }, { 0, true },
    };
    for (const auto& s : steps)
    {
        mark();
        // Addresses are compared only when no replacement is expected. A new attachment may be
        // given the address of the one just freed, so an equal pointer could not disprove a
        // replacement; the 7.0 marker decides that case.
        std::vector<const void*> before;
        for (auto& band : p.bands)
        {
            before.push_back (band.gainAttachment.get());
            before.push_back (band.qAttachment.get());
        }
        setParam (f.apvts, "eq_model", (float) s.model);
        for (size_t b = 0; b < 5; ++b)
        {
            auto& band = p.bands[b];
            EXPECT_EQ (band.gainSlider.getDoubleClickReturnValue() != 7.0, s.replaced) << s.model << " band " << b;
            EXPECT_EQ (band.qSlider.getDoubleClickReturnValue() != 7.0, s.replaced) << s.model << " band " << b;
            if (! s.replaced)
            {
                EXPECT_EQ (band.gainAttachment.get(), before[b * 2]);
                EXPECT_EQ (band.qAttachment.get(), before[b * 2 + 1]);
            }
        }
    }
}

// Under LINEAR the HQ button shows on and is disabled, but that is display only: eq_hq must keep
// its value so that leaving LINEAR brings the earlier state back.
TEST (EQPanelModels, LinearLocksHqWithoutWritingIt)
{
    Fixture f;
    auto& p = f.panel;
    const juce::String lockedTip ("HQ is always on in LINEAR - a linear-phase filter has no distortion to oversample away");
    const juce::String plainTip ("HQ: oversample the EQ regardless of MODE (cleaner, low CPU cost)");
    EXPECT_EQ (p.hqButton.getTooltip(), plainTip);
    for (float hq : { 0.0f, 1.0f })
    {
        setParam (f.apvts, "eq_hq", hq);
        setParam (f.apvts, "eq_model", 4.0f);
        EXPECT_TRUE (p.hqButton.getToggleState());
        EXPECT_FALSE (p.hqButton.isEnabled());
        EXPECT_EQ (p.hqButton.getTooltip(), lockedTip);
        EXPECT_EQ (p.hqButton.getButtonText(), "HQ");
        EXPECT_EQ (raw (f.apvts, "eq_hq"), hq);
        // A host change of eq_hq under LINEAR is shown as on again at the next tick.
        setParam (f.apvts, "eq_hq", 0.0f);
        // The host write can untoggle the button through its attachment while the lock is active.
        // The timer tick puts the locked appearance back without changing eq_hq.
        p.timerCallback();
        EXPECT_TRUE (p.hqButton.getToggleState());
        // Restores the value for this pass, since the checks after leaving LINEAR compare the
        // button and the parameter with hq.
        setParam (f.apvts, "eq_hq", hq);
        p.timerCallback();

        setParam (f.apvts, "eq_model", 1.0f);
        EXPECT_EQ (p.hqButton.getToggleState(), hq > 0.5f);
        EXPECT_TRUE (p.hqButton.isEnabled());
        EXPECT_EQ (p.hqButton.getTooltip(), plainTip);
        EXPECT_EQ (raw (f.apvts, "eq_hq"), hq);
    }
    // Unlocked, the button toggles eq_hq again.
    p.hqButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (raw (f.apvts, "eq_hq"), 0.0f);
    // With HQ off and unlocked, the blink phase rests at 1.
    EXPECT_FLOAT_EQ (p.hqBlinkPhase, 1.0f);
}

TEST (EQPanelModels, HostModelChangeReachesThePanelWithinOneTick)
{
    Fixture f;
    auto& p = f.panel;
    // From another thread the attachment's update waits for the message loop; the timer does not.
    std::thread host ([&] { setParam (f.apvts, "eq_model", 6.0f); });
    host.join();
    // The value has already changed, but no messages have run on this thread, so the panel still
    // has its old binding. This makes sure that the tick below does the work.
    EXPECT_EQ (p.bindingMode, 0);
    // The tick reads eq_model itself and rebinds the knobs, so they do not keep writing gain
    // parameters while the processor already runs a PARTIAL model.
    p.timerCallback();
    EXPECT_EQ (p.bindingMode, 1);
    EXPECT_EQ (p.bands[0].gainSlider.getTextValueSuffix(), "%");
    std::thread back ([&] { setParam (f.apvts, "eq_model", 4.0f); });
    back.join();
    p.timerCallback();
    EXPECT_EQ (p.bindingMode, 2);
    EXPECT_TRUE (p.hqLocked);
    // The caption follows once the message loop runs.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return p.modelButton.getButtonText() == "LINEAR"; }, 2000));
}

// A double-click on the gain knob sends a non-zero amount to 0 and remembers it, and the next one
// brings it back. The memories belong to the processor, with separate arrays for gain and partial
// amount, so they outlast any panel.
TEST (EQPanelZeroToggle, GainAndPartialMemories)
{
    MasteringChainProcessor processor;
    auto& s = processor.apvts;
    // Declared after the processor and outside the panel's scope, so the counters cover both
    // panels and are unregistered before the parameters go away.
    GestureCounter gainGestures (s.getParameter ("eq_gain1")), amountGestures (s.getParameter ("eq_pamt1"));
    {
        EQPanel panel (s);
        panel.setSize (289, 261);
        // The panel works on the processor's own arrays through these, which is why the checks
        // below can read processor.eqGainMemory after a click.
        panel.gainMemory = processor.eqGainMemory;
        panel.partialAmountMemory = processor.eqPartialAmountMemory;
        auto& knob = panel.bands[1].gainSlider;

        struct Click
        {
            float before, after, gainMemory, partialMemory;
        };
        setParam (s, "eq_gain1", 3.5f);
        // The memory is written on the way to 0 and left alone on the way back, so it reads 3.5
        // after all three clicks. The last click leaves the gain at 0 for the steps that follow.
        for (const auto& c : { Click { 3.5f, 0.0f, 3.5f, 0.0f }, Click { 0.0f, 3.5f, 3.5f, 0.0f }, Click { 3.5f, 0.0f, 3.5f, 0.0f } })
        {
            EXPECT_EQ (raw (s, "eq_gain1"), c.before);
            doubleClick (knob);
            EXPECT_EQ (raw (s, "eq_gain1"), c.after);
            EXPECT_EQ (processor.eqGainMemory[1], c.gainMemory);
            EXPECT_EQ (processor.eqPartialAmountMemory[1], c.partialMemory);
        }
        // A partial amount uses its own memory; the gain stays where it is.
        setParam (s, "eq_model", 5.0f);
        setParam (s, "eq_pamt1", -40.0f);
        doubleClick (knob);
        EXPECT_EQ (raw (s, "eq_pamt1"), 0.0f);
        EXPECT_EQ (processor.eqPartialAmountMemory[1], -40.0f);
        EXPECT_EQ (processor.eqGainMemory[1], 3.5f);
        EXPECT_EQ (raw (s, "eq_gain1"), 0.0f);
        // Another band at 0 with nothing remembered: nothing happens.
        const int changes = amountGestures.changes;
        // The flag selects the parameter: true works on eq_pamt and the partial memory, false on
        // eq_gain and the gain memory.
        panel.updateBandAmountParam (2, true);
        EXPECT_EQ (raw (s, "eq_pamt2"), 0.0f);
        // Bands outside 0 to 4 are ignored.
        panel.updateBandAmountParam (5, false);
        panel.updateBandAmountParam (-1, false);
        // This counter watches eq_pamt1, so an equal count shows that none of the three calls
        // touched band 1's amount.
        EXPECT_EQ (amountGestures.changes, changes);
        // Puts the gain family back, so that the next panel's knob starts on eq_gain1, which is
        // still at 0 with 3.5 remembered.
        setParam (s, "eq_model", 0.0f);
    }
    // The editor closed and opened again: the new panel restores from the processor's arrays.
    {
        EQPanel again (s);
        again.setSize (289, 261);
        again.gainMemory = processor.eqGainMemory;
        again.partialAmountMemory = processor.eqPartialAmountMemory;
        doubleClick (again.bands[1].gainSlider);
        EXPECT_EQ (raw (s, "eq_gain1"), 3.5f);
        setParam (s, "eq_model", 7.0f);
        doubleClick (again.bands[1].gainSlider);
        EXPECT_EQ (raw (s, "eq_pamt1"), -40.0f);
    }
    // No change gesture was ever opened.
    EXPECT_EQ (gainGestures.begins + gainGestures.ends + amountGestures.begins + amountGestures.ends, 0);

    // Without memories a non-zero amount still goes to 0 but cannot come back.
    EQPanel bare (s);
    setParam (s, "eq_model", 0.0f);
    setParam (s, "eq_gain4", -2.0f);
    // Called with no memory arrays set. The value still goes to 0, but it is not kept anywhere, so
    // the second call finds nothing to restore and leaves 0.
    bare.updateBandAmountParam (4, false);
    EXPECT_EQ (raw (s, "eq_gain4"), 0.0f);
    bare.updateBandAmountParam (4, false);
    EXPECT_EQ (raw (s, "eq_gain4"), 0.0f);
}

// Checks the wiring in the editor itself: a gain zeroed in one editor must come back in the next,
// because both hand their panel the same processor arrays.
TEST (EQPanelZeroToggle, TheEditorHandsThePanelTheProcessorsMemories)
{
    editortest::EditorEnvironment env;
    MasteringChainProcessor processor;
    setParam (processor.apvts, "eq_gain0", -6.5f);
    {
        // The scope destroys this editor before the second one is built, so only the processor can
        // carry -6.5 across.
        MasteringChainEditor editor (processor);
        EXPECT_EQ (editor.eqPanel.gainMemory, processor.eqGainMemory);
        EXPECT_EQ (editor.eqPanel.partialAmountMemory, processor.eqPartialAmountMemory);
        doubleClick (editor.eqPanel.bands[0].gainSlider);
        EXPECT_EQ (raw (processor.apvts, "eq_gain0"), 0.0f);
    }
    MasteringChainEditor reopened (processor);
    doubleClick (reopened.eqPanel.bands[0].gainSlider);
    EXPECT_EQ (raw (processor.apvts, "eq_gain0"), -6.5f);
}

TEST (EQPanelMenus, ModelMenuItemsTicksAndResults)
{
    // Held by pointer so that the panel can be destroyed in the middle of the test while a menu
    // handler made from it is still around.
    auto f = std::make_unique<Fixture>();
    setParam (f->apvts, "eq_model", 2.0f); // AN SOFT
    const auto rows = menuRows (f->panel.buildModelMenu());
    const juce::String emDash = juce::String::charToString ((juce::juce_wchar) 0x2014);
    struct Expected
    {
        int id; // 0: header or separator
        const char* text;
    };
    // Item IDs are the model index plus one, since a menu result of 0 means that nothing was
    // chosen. Text on a row with ID 0 marks a header and empty text a separator; the menu closes
    // with a row whose ID is 9002.
    const Expected expected[] = {
        { 0, "Natural phase" },
        { 1, "NATURAL   -   Analog-voiced response & phase" },
        { 0, "" },
        { 0, "Minimum phase" },
        { 2, "DIGITAL   -   Clean, transparent biquads" },
        { 3, "AN SOFT   -   Analog model \xe2\x80\x94 smooth, broad" },
        { 4, "AN EDGE   -   Analog model \xe2\x80\x94 tighter edge" },
        { 0, "" },
        { 0, "Linear phase" },
        { 5, "LINEAR   -   Linear phase - zero phase shift (HIGH CPU)" },
        { 0, "" },
        { 0, "Partial resynthesis" },
        { 6, "PARTIAL S1   -   S1 Normal - per-harmonic resynthesis, best resolution (highest latency, auto-compensated by your DAW)" },
        { 7, "PARTIAL S2   -   S2 Fast - 2x faster tracking (lower latency)" },
        { 8, "PARTIAL S3   -   S3 Ultra - fastest follow, highs/percussive (lowest latency)" },
        { 0, "" },
        { 0, "Partial resynthesis + harmonic link" },
        { 9, "PARTIAL S1 L   -   Link: node follows the note's harmonic family (2nd-8th)" },
        { 10, "PARTIAL S2 L   -   Link, faster tracking - transients keep their bite" },
        { 11, "PARTIAL S3 L   -   Link, ultra tracking - fastest follow, densest analysis" },
        { 0, "" },
        { 0, "Partial resynthesis dual-rate" },
        { 12, "PARTIAL F   -   Dual-rate FUSION - S1 depth below 800Hz + S3 speed above" },
        { 13, "PARTIAL F L   -   Dual-rate FUSION + harmonic link (family spread within each band)" },
        { 9002, "" },
    };
    ASSERT_EQ (rows.size(), std::size (expected));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        EXPECT_EQ (r.id, expected[i].id) << i;
        if (r.id >= 1 && r.id <= 13)
        {
            // The table spells the dash as UTF-8 bytes, so the text has to be decoded with
            // fromUTF8 before comparing.
            EXPECT_EQ (r.text, juce::String::fromUTF8 (expected[i].text)) << i;
            EXPECT_TRUE (r.enabled);
            EXPECT_EQ (r.ticked, r.id == 3) << r.text;
        }
        else if (r.id == 0)
        {
            EXPECT_EQ (r.header, juce::String (expected[i].text).isNotEmpty()) << i;
            EXPECT_EQ (r.separator, juce::String (expected[i].text).isEmpty()) << i;
            if (r.header)
            {
                EXPECT_EQ (r.text, expected[i].text);
            }
        }
    }
    // The em dash arrives as one character, U+2014.
    EXPECT_EQ (rows[5].text.indexOf (emDash), 27);
    // The 27 characters before the dash, the dash itself and the 14 after it make 42. Reading its
    // three bytes as separate characters would give 44.
    EXPECT_EQ (rows[5].text.length(), 42);

    // Results: 1 to 13 select the model; others do nothing.
    auto handler = f->panel.modelMenuHandler();
    // 0 is a dismissed menu, 9002 the closing row, and 14 and -1 lie just outside the model IDs or
    // below them. The wait gives a wrong selection time to reach the parameter before it is
    // checked.
    for (int result : { 0, 9002, 14, -1 })
    {
        handler (result);
        pumpMessages (20);
        EXPECT_EQ (raw (f->apvts, "eq_model"), 2.0f) << result;
    }
    for (int result : { 13, 6, 5, 1 })
    {
        handler (result);
        // The result is one above the choice index, so 13 must store 12. The family follows from
        // it: 13 and 6 are PARTIAL, 5 is LINEAR and 1 is a gain model.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f->apvts, "eq_model") == (float) (result - 1); }, 2000)) << result;
        EXPECT_EQ (f->panel.modelButton.getButtonText(), EQPanel::modelNames[(size_t) result - 1]);
        EXPECT_EQ (f->panel.bindingMode, result >= 6 ? 1 : result == 5 ? 2 : 0);
    }
    // A result after the panel is gone is dropped.
    f.reset();
    // The handler must notice that its panel no longer exists instead of using it, and the pump
    // runs any work it may have queued.
    handler (4);
    pumpMessages (20);
}

// Band 0 adds the low shelves, band 4 the high shelves, and the three middle bands a tilt; the
// peak shapes are common to all five. Item IDs are the eq_type value plus one.
TEST (EQPanelMenus, BandShapeMenus)
{
    Fixture f;
    struct Band
    {
        int band;
        std::vector<int> ids;
    };
    const Band bands[] = {
        { 0, { 1, 4, 5, 6, 7, 3, 11, 12 } }, { 1, { 1, 4, 5, 6, 7, 8 } }, { 2, { 1, 4, 5, 6, 7, 8 } },
        { 3, { 1, 4, 5, 6, 7, 8 } },         { 4, { 1, 4, 5, 6, 7, 2, 9, 10 } },
    };
    const std::map<int, juce::String> texts {
        { 1, "PK  -  Peak (bell)" },
        { 2, "HS  -  High shelf" },
        { 3, "LS  -  Low shelf" },
        { 4, "PK 12  -  Trapezoid 12 dB/oct edges" },
        { 5, "PK 24  -  Trapezoid 24 dB/oct edges" },
        { 6, "PK 48  -  Trapezoid 48 dB/oct edges" },
        { 7, "PK 96  -  Trapezoid 96 dB/oct edges" },
        { 8, "TL  -  Tilt around frequency" },
        { 9, "HS 24  -  Steep high shelf 24 dB/oct" },
        { 10, "HS 48  -  Steep high shelf 48 dB/oct" },
        { 11, "LS 24  -  Steep low shelf 24 dB/oct" },
        { 12, "LS 48  -  Steep low shelf 48 dB/oct" },
    };
    const int defaults[] = { 3, 1, 1, 1, 2 }; // LS, PK, PK, PK, HS
    for (const auto& b : bands)
    {
        const auto rows = menuRows (f.panel.buildBandTypeMenu (b.band));
        // One more row than the shapes, for the closing row with ID 9002. ASSERT keeps the
        // indexing below within bounds.
        ASSERT_EQ (rows.size(), b.ids.size() + 1) << b.band;
        for (size_t i = 0; i < b.ids.size(); ++i)
        {
            EXPECT_EQ (rows[i].id, b.ids[i]) << b.band;
            EXPECT_EQ (rows[i].text, texts.at (b.ids[i]));
            EXPECT_EQ (rows[i].ticked, b.ids[i] == defaults[b.band]) << b.band << " " << rows[i].text;
        }
        EXPECT_EQ (rows.back().id, 9002);
    }
    EXPECT_TRUE (menuRows (f.panel.buildBandTypeMenu (5)).empty());
    EXPECT_TRUE (menuRows (f.panel.buildBandTypeMenu (-1)).empty());

    // A shape outside the band's list (HS on band 2, set by the host) shows no tick.
    setParam (f.apvts, "eq_type2", 1.0f);
    for (const auto& r : menuRows (f.panel.buildBandTypeMenu (2)))
        EXPECT_FALSE (r.ticked) << r.text;
    EXPECT_EQ (f.panel.bands[2].typeButton.getButtonText(), "HS");

    // Results select the shape; the caption follows.
    auto handler = f.panel.bandTypeMenuHandler (2);
    handler (8);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "eq_type2") == 7.0f; }, 2000));
    EXPECT_EQ (f.panel.bands[2].typeButton.getButtonText(), "TL");
    // 0 is a dismissed menu, 13 is one past the last shape and 9002 is the closing row; TL must
    // stay selected for all three.
    for (int result : { 0, 13, 9002 })
    {
        handler (result);
        pumpMessages (20);
        EXPECT_EQ (raw (f.apvts, "eq_type2"), 7.0f) << result;
    }
}

// Both cut rows share one menu builder and one handler factory, so the test checks that ticks and
// results stay with the row they were made for.
TEST (EQPanelMenus, SlopeMenus)
{
    auto f = std::make_unique<Fixture>();
    setParam (f->apvts, "locut_slope", 3.0f); // 24
    const char* slopes[] = { "6", "12", "18", "24", "36", "48", "96", "128" };
    for (auto* row : { &f->panel.loCut, &f->panel.hiCut })
    {
        const auto rows = menuRows (f->panel.buildSlopeMenu (*row));
        ASSERT_EQ (rows.size(), 9u);
        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ (rows[i].id, (int) i + 1);
            EXPECT_EQ (rows[i].text, juce::String (slopes[i]) + " dB/oct");
            // The low cut was set to index 3, which is 24 dB/oct, while the high cut keeps its
            // default index 1, which is 12 dB/oct.
            EXPECT_EQ (rows[i].ticked, row == &f->panel.loCut ? i == 3 : i == 1) << rows[i].text;
        }
        EXPECT_EQ (rows[8].id, 9002);
    }
    auto handler = f->panel.slopeMenuHandler (f->panel.loCut);
    handler (6);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f->apvts, "locut_slope") == 5.0f; }, 2000));
    EXPECT_EQ (f->panel.loCut.slopeButton.getButtonText(), "48dB");
    // The handler was made for the low cut, so the high cut must still hold its default.
    EXPECT_EQ (raw (f->apvts, "hicut_slope"), 1.0f);
    for (int result : { 0, 9, 9002 })
    {
        handler (result);
        pumpMessages (20);
        EXPECT_EQ (raw (f->apvts, "locut_slope"), 5.0f) << result;
    }
    f.reset();
    handler (2);
    pumpMessages (20);

    // No slope parameter: no menu.
    BareProcessor bare (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("locut_slope", 1), "not a choice", false));
    // Here locut_slope exists but is a bool with no list of choices, and hicut_slope is absent
    // altogether. Both must give an empty menu.
    EQPanel lone (bare.state);
    EXPECT_TRUE (menuRows (lone.buildSlopeMenu (lone.loCut)).empty());
    EXPECT_TRUE (menuRows (lone.buildSlopeMenu (lone.hiCut)).empty());
    // Opening the empty menu and feeding a result to a row without a parameter must both do
    // nothing; reaching the end of the test is the check.
    lone.showSlopeMenu (lone.loCut);
    lone.slopeMenuHandler (lone.hiCut) (1);
}

TEST (EQPanelSnapshot, PartialAndLinearModels)
{
    ThemedLook look (themeVivid);
    Fixture f;
    for (auto [model, name] : { std::pair { 5.0f, "eq_panel_partial_s1" }, std::pair { 4.0f, "eq_panel_linear" } })
    {
        // One fixture serves both images. The PARTIAL model shows the eq_pamt values on the knobs
        // and LINEAR shows eq_gain2, so the amounts set below are visible in one image or the
        // other.
        setParam (f.apvts, "eq_model", model);
        setParam (f.apvts, "eq_pamt1", 35.0f);
        setParam (f.apvts, "eq_pamt3", -60.0f);
        setParam (f.apvts, "eq_gain2", 4.5f);
        const auto image = snapshotWhole (f.panel, name);
    }
}

// The model menu opened from its button in a real window (under a virtual display).
TEST (EQPanelWindow, OpenModelMenuScreenshot)
{
    // A real menu window needs a display, so the test is skipped, not failed, on machines without
    // one.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    installQuietXErrorHandler();

    ThemedLook look (themePatina);

    MasteringChainProcessor processor;
    setParam (processor.apvts, "eq_model", 2.0f);
    // Declared before the panel, so the panel is destroyed first and leaves its parent while the
    // parent still exists.
    juce::Component window;
    EQPanel panel (processor.apvts);
    window.setBounds (50, 50, 289, 261);
    panel.setBounds (window.getLocalBounds());
    window.addAndMakeVisible (panel);
    // Gives the plain component a native window of its own, so that the menu has something on
    // screen to open against.
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);
    currentEditor = &window;

    panel.showModelMenu();
    const auto shot = snapshotOpenMenu (window);
    ASSERT_TRUE (shot.isValid());
    writeSnapshot (shot, "eq_model_menu_open_patina");
    EXPECT_GT (shot.getHeight(), 13 * 12) << "thirteen items, six headers";

    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the dismissal and its callback run before eq_model is read; a dismissed menu reports 0,
    // which the handler ignores.
    pumpMessages (100);
    EXPECT_EQ (raw (processor.apvts, "eq_model"), 2.0f) << "dismissing changes nothing";
    currentEditor = nullptr;
    window.removeFromDesktop();
}
