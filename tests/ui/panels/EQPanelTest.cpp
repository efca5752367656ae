#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EQPanel.h"

#include "TestSupport.h"

#include <cmath>
#include <vector>

using namespace kestal::test;

namespace
{
void setParam (juce::AudioProcessorValueTreeState& s, const juce::String& id, float value)
{
    auto* param = s.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float raw (juce::AudioProcessorValueTreeState& s, const juce::String& id) { return s.getRawParameterValue (id)->load(); }

juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> pos, bool down)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(), 1.0f, 0,
                             0, 0, 0, &c, &c, now, pos, now, 1, false);
}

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
    ASSERT_NE (box, nullptr);
    box->setText (text, juce::sendNotificationSync);
}

// Counts the change gestures of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter* p) : param (p) { param->addListener (this); }
    ~GestureCounter() override { param->removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter* param;
    int begins = 0, ends = 0, changes = 0;
};

// A processor with only the parameters a test names.
struct BareProcessor : public juce::AudioProcessor
{
    explicit BareProcessor (std::unique_ptr<juce::RangedAudioParameter> only)
        : state (*this, nullptr, "State", juce::AudioProcessorValueTreeState::ParameterLayout (std::move (only)))
    {
    }
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    juce::AudioProcessorValueTreeState state;
};

struct Fixture
{
    Fixture() { panel.setSize (289, 261); }
    MasteringChainProcessor processor;
    juce::AudioProcessorValueTreeState& apvts = processor.apvts;
    EQPanel panel { processor.apvts };
};

int modelPillWidth()
{
    static const char* const widest[] = { "PARTIAL S1 L", "AN SOFT", "DIGITAL", "AN EDGE", "LINEAR", "NATURAL" };
    return measurePillWidth (widest, 6);
}

struct Bound
{
    const char* name;
    juce::Component* c;
    juce::Rectangle<int> r;
};

// The bounds table for a panel large enough that no slice is short (W x H).
std::vector<Bound> expectedBounds (EQPanel& p, int W, int H)
{
    const int C = (W - 33) / 5, R = (H - 128) / 3, P = modelPillWidth();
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
        const int x0 = 30 + b * C, E = std::min (C, 64) - 6, K = std::min (C, 42) - 8;
        out.push_back ({ "enableButton", &band.enableButton, { x0 + (C - E) / 2, 57, E, 13 } });
        out.push_back ({ "typeButton", &band.typeButton, { x0 + (C - 40) / 2, 70, 40, 13 } });
        out.push_back ({ "gainSlider", &band.gainSlider, { x0, 84 + (R - 41) / 2, C, 41 } });
        out.push_back ({ "freqSlider", &band.freqSlider, { x0, 84 + R + (R - 41) / 2, C, 41 } });
        out.push_back ({ "qSlider", &band.qSlider, { x0, 84 + 2 * R + (R - 41) / 2, C, 41 } });
        out.push_back ({ "weightSlider", &band.weightSlider, { x0 + (C - K) / 2, H - 44, K, 28 } });
        out.push_back ({ "weightModeButton", &band.weightModeButton, { x0 + (C - 36) / 2, H - 16, 36, 13 } });
        out.push_back ({ "typeCombo", &band.typeCombo, {} });
    }
    return out;
}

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
        EXPECT_GE (f.panel.bands[4].gainSlider.getRight(), W - 3 - 4);
    }
    EXPECT_TRUE (f.panel.scaleCombo.getBounds().isEmpty());

    // Narrow panels: the model button shrinks first and is gone at 185 px; nothing is ever negative.
    f.panel.setSize (186, 261);
    EXPECT_EQ (f.panel.modelButton.getWidth(), 1);
    EXPECT_EQ (f.panel.soloButton.getBounds(), juce::Rectangle<int> (144, 4, 38, 13));
    f.panel.setSize (185, 261);
    EXPECT_EQ (f.panel.modelButton.getWidth(), 0);
    EXPECT_EQ (f.panel.modeLabel.getBounds(), juce::Rectangle<int> (30, 3, 38, 15));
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

TEST (EQPanelLayout, ZeroSizePanelPaintsNothing)
{
    Fixture f;
    for (auto [w, h] : { std::pair { 0, 0 }, std::pair { 0, 50 }, std::pair { 50, 0 } })
    {
        f.panel.setSize (w, h);
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g (image);
            f.panel.paint (g);
        }
        EXPECT_EQ (countPixelsNot (image, juce::Colours::transparentBlack), 0) << w << "x" << h;
    }
    EXPECT_EQ (f.panel.backgroundRenderCount, 0);
}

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
        juce::Component* control;
        Kind kind;
        juce::String id;
        float hostValue, panelValue; // plain values: set by the host, then by the control
    };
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
    ASSERT_EQ (rows.size(), 47u);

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
                EXPECT_EQ (dynamic_cast<juce::ComboBox*> (r.control)->getSelectedId(), (int) r.hostValue + 1) << r.id;
                dynamic_cast<juce::ComboBox*> (r.control)->setSelectedId ((int) r.panelValue + 1, juce::sendNotificationSync);
                break;
            case modeCaption:
                EXPECT_EQ (dynamic_cast<juce::TextButton*> (r.control)->getButtonText(), "MS") << r.id;
                dynamic_cast<juce::TextButton*> (r.control)->onClick();
                break;
        }
        EXPECT_TRUE (near (raw (f.apvts, r.id), r.panelValue)) << r.id << " reads " << raw (f.apvts, r.id);
    }
}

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
    EQPanel lone (bare.state);
    EXPECT_EQ (lone.modelCombo.getSelectedId(), 0);
    EXPECT_EQ (lone.modelButton.getButtonText(), "NATURAL");
    EXPECT_EQ (lone.scaleButton.getButtonText(), "x1");
    EXPECT_EQ (lone.loCut.slopeCombo.getNumItems(), 0);
    EXPECT_EQ (lone.loCut.slopeButton.getButtonText(), "");
}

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
    const Step steps[] = { { "1/2", 0.5, 1.0f }, { "1/4", 0.25, 2.0f }, { "x1", 1.0, 0.0f }, { "1/2", 0.5, 1.0f } };
    EXPECT_EQ (p.scaleButton.getButtonText(), "x1");
    for (const auto& s : steps)
    {
        p.scaleButton.onClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return p.scaleButton.getButtonText() == s.caption; }, 2000)) << s.caption;
        EXPECT_EQ (raw (f.apvts, "eq_scale"), s.param);
        for (auto& band : p.bands)
        {
            const auto& props = band.gainSlider.getProperties();
            EXPECT_DOUBLE_EQ ((double) props[SliderStyleProperties::gaugeScale], s.gaugeScale);
            if (s.gaugeScale == 1.0)
            {
                EXPECT_FALSE (props.contains (SliderStyleProperties::centerLabel));
            }
            else
            {
                EXPECT_EQ (props[SliderStyleProperties::centerLabel].toString(), juce::String (s.caption));
            }
        }
    }
}

TEST (EQPanelListen, DragListenTable)
{
    Fixture f;
    auto& p = f.panel;
    std::vector<int> calls;
    p.listenCallback = [&] (int code) { calls.push_back (code); };
    bool buttonHeld = true;
    p.anyMouseButtonHeld = [&] { return buttonHeld; };

    struct Case
    {
        const char* name;
        juce::Component* control;
        bool solo;
        const char* offParam; // switched off for this case (null: none)
        int code;             // the code reported; 99: no listen
    };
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
        if (c.offParam != nullptr)
            setParam (f.apvts, c.offParam, 1.0f);
    }

    // A second grab during a listen changes nothing.
    setParam (f.apvts, "eq_solo", 1.0f);
    calls.clear();
    const auto centre = p.bands[1].gainSlider.getLocalBounds().getCentre().toFloat();
    p.bands[1].gainSlider.mouseDown (mouseOn (p.bands[1].gainSlider, centre, true));
    p.startDragListen (3);
    p.startDragListen (-2);
    EXPECT_EQ (calls, std::vector<int> { 1 });

    // The timer keeps the listen while a button is held and ends it once none is.
    p.timerCallback();
    EXPECT_TRUE (p.dragListening);
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 1.0f);
    buttonHeld = false;
    p.timerCallback();
    EXPECT_FALSE (p.dragListening);
    EXPECT_EQ (calls, (std::vector<int> { 1, -1 }));
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f);
    // The late mouse-up reports nothing more.
    p.bands[1].gainSlider.mouseUp (mouseOn (p.bands[1].gainSlider, centre, false));
    EXPECT_EQ (calls.size(), 2u);

    // A stray eq_listen (host automation) is cleared within one tick, and the callback is not called.
    setParam (f.apvts, "eq_listen", 1.0f);
    p.timerCallback();
    EXPECT_EQ (raw (f.apvts, "eq_listen"), 0.0f);
    EXPECT_EQ (calls.size(), 2u);
    // endDragListen without a listen does nothing.
    p.endDragListen();
    EXPECT_EQ (calls.size(), 2u);
}

TEST (EQPanelGain, DragStepShiftAndTypedValues)
{
    Fixture f;
    auto& gain = f.panel.bands[0].gainSlider;
    EXPECT_EQ (gain.dragStep, 0.5);
    EXPECT_EQ (gain.getInterval(), 0.01);
    struct Snap
    {
        double in;
        juce::Slider::DragMode mode;
        bool shift;
        double out;
    };
    const Snap snaps[] = {
        { 3.37, juce::Slider::absoluteDrag, false, 3.5 },  { 3.24, juce::Slider::absoluteDrag, false, 3.0 },
        { -3.25, juce::Slider::velocityDrag, false, -3.5 }, { 3.25, juce::Slider::absoluteDrag, false, 3.5 },
        { 3.37, juce::Slider::absoluteDrag, true, 3.37 },  { 3.37, juce::Slider::notDragging, false, 3.37 },
    };
    for (const auto& s : snaps)
    {
        juce::ModifierKeys::currentModifiers = s.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        EXPECT_DOUBLE_EQ (gain.snapValue (s.in, s.mode), s.out) << s.in << " shift " << s.shift;
    }

    // A real drag: 20 px up on a 250 px full extent moves 2.88 dB, landing on 3.0; with Shift 2.88.
    for (bool shift : { false, true })
    {
        setParam (f.apvts, "eq_gain0", 0.0f);
        juce::ModifierKeys::currentModifiers = shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        const juce::Point<float> start (25.0f, 20.0f);
        gain.mouseDown (mouseOn (gain, start, true));
        gain.mouseDrag (mouseOn (gain, start.translated (0.0f, -20.0f), true));
        gain.mouseUp (mouseOn (gain, start.translated (0.0f, -20.0f), false));
        EXPECT_NEAR (raw (f.apvts, "eq_gain0"), shift ? 2.88f : 3.0f, 1.0e-4f) << "shift " << shift;
    }
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    // Typed values are not snapped.
    typeInto (gain, "3.37");
    EXPECT_NEAR (raw (f.apvts, "eq_gain0"), 3.37f, 1.0e-5f);
}

TEST (EQPanelFrequency, TypedBandAndCutFrequencies)
{
    Fixture f;
    struct Case
    {
        const char* text;
        double parsed;
        float band; // eq_freq1 after typing it (20 to 48000 Hz)
    };
    const Case cases[] = {
        { "1.5K", 1500.0, 1500.0f }, { "1.5 khz", 1500.0, 1500.0f }, { "-3", -3.0, 20.0f },
        { "250 Hz", 250.0, 250.0f }, { "12k", 12000.0, 12000.0f },  { "abc", 0.0, 20.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (EQPanel::parseBandFrequency (c.text), c.parsed) << c.text;
        setParam (f.apvts, "eq_freq1", 700.0f);
        typeInto (f.panel.bands[1].freqSlider, c.text);
        EXPECT_NEAR (raw (f.apvts, "eq_freq1"), c.band, 0.01f) << c.text;
    }
    EXPECT_EQ (f.panel.bands[1].freqSlider.getTextFromValue (1500.0), "1.5k");
    // The cut rows read frequencies without a sign and map their slider logarithmically from 5 Hz to 48 kHz.
    typeInto (f.panel.loCut.freqSlider, "-30");
    EXPECT_NEAR (raw (f.apvts, "locut_freq"), 30.0f, 0.01f);
    auto& cut = f.panel.hiCut.freqSlider;
    EXPECT_NEAR (cut.proportionOfLengthToValue (0.5), 5.0 * std::sqrt (48000.0 / 5.0), 1.0e-6);
    EXPECT_NEAR (cut.valueToProportionOfLength (500.0), std::log (100.0) / std::log (9600.0), 1.0e-9);
}

TEST (EQPanelWeight, LabelsAndTheModeToggle)
{
    Fixture f;
    auto& band = f.panel.bands[2];
    struct Case
    {
        float weight, mode;
        const char* label;
    };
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
        GestureCounter gestures (f.apvts.getParameter ("eq_wmode2"));
        EXPECT_EQ (band.weightModeButton.getButtonText(), "LR");
        band.weightModeButton.onClick();
        EXPECT_EQ (raw (f.apvts, "eq_wmode2"), 1.0f);
        EXPECT_EQ (band.weightModeButton.getButtonText(), "MS");
        EXPECT_EQ (styleText (band.weightSlider, SliderStyleProperties::centerLabel), "S13");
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
    b0.weightModeButton.onClick();
    EXPECT_EQ (b0.weightModeButton.getButtonText(), "");
    setParam (bare.state, "eq_wgt0", 13.0f);
    EXPECT_EQ (styleText (b0.weightSlider, SliderStyleProperties::centerLabel), "R13");
}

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
        EXPECT_EQ (p.backgroundCache.getWidth(), (int) std::ceil ((float) p.getWidth() * s.scale)) << s.what;
        EXPECT_EQ (p.backgroundScale, s.scale);
        // The face fills the panel.
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 2), EQPanel::faceColour()) << s.what;
    }
    EXPECT_EQ (p.backgroundKey, 4 * themePatina + 2);
}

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
            const int cy = knob->getBounds().getCentreY() - 6;
            EXPECT_GT (countPixelsNot (image, face, { (x - 5) * 2, (cy - 26) * 2, 20, 104 }), 0) << x << " " << cy;
        }
    const auto w = f.panel.bands[0].weightSlider.getBounds();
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
        juce::Image image (juce::Image::ARGB, 289 * 2, 261 * 2, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            f.panel.paintEntireComponent (g, false);
        }
        writeSnapshot (image, name);
        EXPECT_GT (countPixelsNot (image, EQPanel::faceColour()), 20000) << name;
    }
}
