/*
 * Checks the compressor panel's controls, layout and gain reduction meter against a real
 * processor. Each test builds its own Fixture, moves a parameter or a control and reads what
 * arrives on the other side. Menus are tested without opening them: the built menu is turned into
 * rows, and the result handler is called with an id. The meter is painted through a static
 * function into small images that are compared region by region, and the gauge that can take over
 * its drawing is driven by calling its hooks in order.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/EditorFixture.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/CompressorPanel.h"
#include "ui/panels/PanelTestSupport.h"

#include <limits>

using namespace kestal::test;

namespace
{
struct Fixture
{
    Fixture()
    {
        panel.setSize (289, 261);
    }
    MasteringChainProcessor processor;
    CompressorPanel panel { processor.apvts };
};
} // namespace

TEST (CompressorPanelTexts, DetectAndPercentTextsBothWays)
{
    Fixture f;
    // The first table goes from knob value to text, the second from text to value. The detect knob
    // counts in half milliseconds: 19.8 reads 9.9ms, and 12.5ms typed in becomes 25. 80ms would be
    // 160 and stops at 100. The word peak is taken in either case and with blanks around it, and
    // text without a number gives 0.
    expectKnobTexts (
        {
            { &f.panel.detectKnob, 0.04, "PEAK" }, { &f.panel.detectKnob, 19.8, "9.9ms" }, { &f.panel.detectKnob, 20.0, "10ms" },
            { &f.panel.detectKnob, 100.0, "50ms" }, { &f.panel.detectKnob, 9.0, "4.5ms" }, { &f.panel.detectKnob, 50.0, "25ms" },
            { &f.panel.mixKnob, 0.754, "75 %" },   { &f.panel.mixKnob, 0.756, "76 %" },   { &f.panel.flexKnob, 0.75, "75 %" },
        },
        {
            { &f.panel.detectKnob, " peak ", 0.0 }, { &f.panel.detectKnob, "Peak", 0.0 }, { &f.panel.detectKnob, "10", 20.0 },
            { &f.panel.detectKnob, "12.5ms", 25.0 }, { &f.panel.detectKnob, "80ms", 100.0 }, { &f.panel.mixKnob, "50 %", 0.5 },
            { &f.panel.flexKnob, "abc", 0.0 },
        });

    // Typed into the text box, the value reaches the parameter.
    f.panel.detectKnob.setValue (f.panel.detectKnob.getValueFromText ("12.5ms"), juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "comp_detect"), 25.0f, 1.0e-4f);
}

TEST (CompressorPanelControls, KneeLrLinkAndMenus)
{
    Fixture f;
    struct Knee
    {
        float from, to;
    };
    // A click goes to the next larger step, and from the last one back to 0. Values between steps
    // work too: 14 goes to 15, while 29.6 already counts as 30 and wraps to 0, as does 48 from
    // beyond the last step.
    for (const auto& k : { Knee { 6.0f, 10.0f }, Knee { 30.0f, 0.0f }, Knee { 0.0f, 1.0f }, Knee { 0.4f, 1.0f }, Knee { 2.0f, 3.0f },
                           Knee { 14.0f, 15.0f }, Knee { 29.6f, 0.0f }, Knee { 48.0f, 0.0f } })
    {
        setParam (f.processor, "comp_knee", k.from);
        f.panel.kneeButton.onClick();
        EXPECT_EQ (raw (f.processor, "comp_knee"), k.to) << "from " << k.from;
        EXPECT_EQ (f.panel.kneeButton.getButtonText(), juce::String ((int) k.to) + "dB");
        setParam (f.processor, "comp_knee", 6.0f);
    }
    EXPECT_EQ (f.panel.kneeButton.getButtonText(), "6dB");

    // LR link: 100% wraps to 0%.
    EXPECT_EQ (f.panel.lrLinkButton.getButtonText(), "100%");
    f.panel.stepLrLink();
    // Combo ids start at 1, so the wrap to 0% shows as id 1.
    EXPECT_EQ (f.panel.lrLinkCombo.getSelectedId(), 1);
    f.panel.stepLrLink();
    EXPECT_EQ (f.panel.lrLinkCombo.getSelectedId(), 2);

    // Mode menu.
    const auto mode = menuRows (f.panel.buildModeMenu());
    // Ids are the parameter value plus 1, but the rows stand in menu order, which is why id 6
    // comes before id 2. Rows with id 0 are headings or the separator, and only ids 1 to 8 have
    // their text compared.
    const std::vector<std::pair<int, const char*>> expected {
        { 0, "Master Bus" }, { 6, "NEUTRAL" }, { 2, "BUS" }, { 8, "VARI-MU" }, { 3, "OPTO" }, { 4, "DIODE" }, { 7, "PWM" },
        { 0, "" },           { 0, "Character" }, { 5, "FET" }, { 1, "VCA" }, { 9002, "" },
    };
    ASSERT_EQ (mode.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (mode[i].id, expected[i].first) << i;
        if (mode[i].id > 0 && mode[i].id <= 8)
        {
            EXPECT_TRUE (mode[i].text.startsWith (juce::String (expected[i].second) + "  -  ")) << mode[i].text;
            EXPECT_EQ (mode[i].ticked, mode[i].id == 2) << "BUS is the default";
        }
    }
    EXPECT_TRUE (mode[0].header && mode[8].header && mode[7].separator);
    EXPECT_EQ (f.panel.modeButton.getButtonText(), "BUS");
    // 0 is what a JUCE menu returns when it is dismissed. That and other ids outside 1 to 8 must
    // leave the mode as it was.
    for (int id : { 0, 9002, 9, -1 })
    {
        f.panel.handleModeMenuResult (id);
        EXPECT_EQ (f.panel.modeCombo.getSelectedId(), 2) << id;
    }
    f.panel.handleModeMenuResult (8);
    EXPECT_EQ (f.panel.modeCombo.getSelectedId(), 8);
    // The host's mode reaches the button synchronously.
    setParam (f.processor, "comp_mode", 5.0f);
    EXPECT_EQ (f.panel.modeButton.getButtonText(), "NEUTRL");

    // Slope menus: 7 band and 8 key items; the first is the soft one.
    for (auto [param, count] : { std::pair<juce::RangedAudioParameter*, size_t> { f.panel.bandSlopeParam, 7 },
                                 std::pair<juce::RangedAudioParameter*, size_t> { f.panel.keySlopeParam, 8 } })
    {
        ASSERT_NE (param, nullptr);
        const auto slope = menuRows (CompressorPanel::buildSlopeMenu (param));
        ASSERT_EQ (slope.size(), count + 1);
        for (size_t i = 0; i < count; ++i)
        {
            EXPECT_TRUE (slope[i].text.endsWith (i == 0 ? " dB/oct (soft)" : " dB/oct")) << slope[i].text;
            EXPECT_EQ (slope[i].id, (int) i + 1);
        }
        EXPECT_EQ (slope.back().id, 9002);
    }
    // Row ids are one above the parameter's index: id 3 writes 2. Id 0, a dismissed menu, writes
    // nothing.
    CompressorPanel::handleSlopeMenuResult (f.panel.bandSlopeParam, 3);
    EXPECT_EQ (raw (f.processor, "comp_band_slope"), 2.0f);
    EXPECT_EQ (f.panel.bandSlopeButton.getButtonText(), "24dB");
    CompressorPanel::handleSlopeMenuResult (f.panel.bandSlopeParam, 0);
    EXPECT_EQ (raw (f.processor, "comp_band_slope"), 2.0f);
}

TEST (CompressorPanelControls, RangesFollowTheHostAndTheReadouts)
{
    Fixture f;
    // Host comp_hc moves the range and the read-out.
    setParam (f.processor, "comp_hc", 8000.0f);
    EXPECT_NEAR (f.panel.bandRangeSlider.getMaxValue(), 8000.0, 1.0);
    EXPECT_TRUE (f.panel.bandReadout.getText().endsWith (" - " + formatFrequencyShort (f.panel.bandHighSlider.getValue())));

    // The right half edited below the low edge sets high = low.
    setParam (f.processor, "comp_lc", 200.0f);
    // clickedRightHalf decides which of the two numbers the text replaces. It has to be set before
    // setText, because the synchronous notification applies the text at once.
    f.panel.bandReadout.clickedRightHalf = 1;
    f.panel.bandReadout.setText ("100", juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "comp_hc"), raw (f.processor, "comp_lc"), 0.5f);
    EXPECT_NEAR (f.panel.bandRangeSlider.getMaxValue(), f.panel.bandRangeSlider.getMinValue(), 0.5);
    // The left half edited above the high edge sets low = high.
    setParam (f.processor, "comp_hc", 1000.0f);
    f.panel.bandReadout.clickedRightHalf = 0;
    f.panel.bandReadout.setText ("5k", juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "comp_lc"), raw (f.processor, "comp_hc"), 0.5f);

    // A KEY range dragged to 8 kHz: comp_key stops at 5 kHz and the range shows it.
    f.panel.keyRangeSlider.setMinAndMaxValues (8000.0, 20000.0, juce::sendNotificationSync);
    EXPECT_NEAR (raw (f.processor, "comp_key"), 5000.0f, 0.5f);
    // The slider was asked for 8 kHz and the parameter took only 5 kHz. The limited value has to
    // travel back to the slider, or the panel would show an edge that the processor does not use.
    EXPECT_NEAR (f.panel.keyRangeSlider.getMinValue(), 5000.0, 0.5);
    EXPECT_NEAR (raw (f.processor, "comp_key_hc"), 20000.0f, 1.0f);
    EXPECT_EQ (f.panel.keyReadout.getText(), formatFrequencyShort (5000.0) + " - " + formatFrequencyShort (f.panel.keyHighSlider.getValue()));

    // BAND off disables its range, read-out and slope.
    setParam (f.processor, "comp_band_en", 0.0f);
    EXPECT_FALSE (f.panel.bandRangeSlider.isEnabled());
    EXPECT_FALSE (f.panel.bandReadout.isEnabled());
    EXPECT_FALSE (f.panel.bandSlopeButton.isEnabled());
    EXPECT_TRUE (f.panel.keyRangeSlider.isEnabled());
}

TEST (CompressorPanelControls, HostBypassRecoloursExactlySixKnobs)
{
    ScopedTheme theme (0);
    Fixture f;
    // The order counts: the loops below take the first six as the knobs that bypass dims and the
    // other five as those that keep their colour.
    std::vector<juce::Slider*> all { &f.panel.threshKnob, &f.panel.ratioKnob, &f.panel.mixKnob, &f.panel.attackKnob,
                                     &f.panel.releaseKnob, &f.panel.makeupKnob, &f.panel.rangeKnob, &f.panel.detectKnob,
                                     &f.panel.charaKnob, &f.panel.develKnob, &f.panel.flexKnob };
    std::vector<juce::Colour> before;
    for (auto* k : all)
        before.push_back (k->findColour (juce::Slider::rotarySliderFillColourId));

    setParam (f.processor, "comp_bypass", 1.0f);
    const auto dim = currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0x59);
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto now = all[i]->findColour (juce::Slider::rotarySliderFillColourId);
        if (i < 6)
            EXPECT_EQ (now, dim) << i;
        else
            EXPECT_EQ (now, before[i]) << i;
    }
    setParam (f.processor, "comp_bypass", 0.0f);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (all[i]->findColour (juce::Slider::rotarySliderFillColourId), themedColour (juce::Colour (0xff1cb8ba)));
}

TEST (CompressorPanelControls, ListenDragsReportTheirSource)
{
    Fixture f;
    std::vector<std::pair<bool, int>> calls;
    f.panel.onListen = [&] (bool on, int source) { calls.push_back ({ on, source }); };
    struct Case
    {
        juce::Slider* control;
        bool armed;
        int source; // -1: reports nothing
    };
    const Case cases[] = {
        { &f.panel.threshKnob, true, 0 },  { &f.panel.detectKnob, true, 0 },  { &f.panel.develKnob, true, 0 },
        { &f.panel.bandRangeSlider, true, 1 }, { &f.panel.keyRangeSlider, true, 2 }, { &f.panel.makeupKnob, true, -1 },
        { &f.panel.mixKnob, true, -1 },     { &f.panel.flexKnob, true, -1 },   { &f.panel.threshKnob, false, -1 },
    };
    for (const auto& c : cases)
    {
        // The log starts empty for each case. The solo button decides whether a drag may report at
        // all: the last case repeats the threshold knob with solo off and expects silence.
        calls.clear();
        f.panel.soloButton.setToggleState (c.armed, juce::sendNotificationSync);
        c.control->setBounds (0, 0, 60, 40);
        c.control->mouseDown (mouseOn (*c.control, { 30.0f, 20.0f }, true));
        c.control->mouseUp (mouseOn (*c.control, { 30.0f, 20.0f }, false));
        if (c.source < 0)
        {
            EXPECT_TRUE (calls.empty()) << c.control->getName();
        }
        else
        {
            // A reporting drag makes two calls: on with its source, then off with source 0, even
            // if the source was 1 or 2. The size is asserted first because the next lines index
            // into the list.
            ASSERT_EQ (calls.size(), 2u);
            EXPECT_EQ (calls[0], std::make_pair (true, c.source));
            EXPECT_EQ (calls[1], std::make_pair (false, 0));
        }
        EXPECT_FALSE (f.panel.dragListenActive);
    }
}

TEST (CompressorPanelLayout, BoundsAtTheTabSizeAndWhenTiny)
{
    Fixture f;
    f.panel.setSize (289, 261);
    EXPECT_EQ (f.panel.grMeterArea, juce::Rectangle<int> (29, 4, 22, 253));
    EXPECT_EQ (f.panel.graphArea, juce::Rectangle<int> (57, 20, 146, 92));
    // The mode combo box and the low band slider expect empty bounds. They hold values behind the
    // mode button and the band range and take no room in the layout.
    expectChildBounds ({
        { &f.panel.trimStrip, { 4, 4, 22, 253 } },       { &f.panel.grGauge, { 26, 1, 28, 259 } },
        { &f.panel.hqButton, { 217, 4, 26, 13 } },       { &f.panel.soloButton, { 247, 4, 38, 13 } },
        { &f.panel.resetButton, { 147, 94, 56, 18 } },   { &f.panel.kneeButton, { 245, 97, 40, 15 } },
        { &f.panel.flexKnob, { 224, 31, 46, 41 } },      { &f.panel.bandRangeSlider, { 101, 115, 102, 14 } },
        { &f.panel.keyReadout, { 204, 131, 44, 16 } },   { &f.panel.threshKnob, { 55, 150, 46, 41 } },
        { &f.panel.makeupKnob, { 239, 204, 47, 41 } },   { &f.panel.modeLabel, { 55, 3, 34, 15 } },
        { &f.panel.bandReadout, { 204, 114, 44, 16 } },  { &f.panel.threshLabel, { 55, 191, 46, 13 } },
        { &f.panel.modeCombo, {} },                      { &f.panel.bandLowSlider, {} },
    });

    // Sizes smaller than the margins would turn a plain subtraction negative. At a height of 5 the
    // meter's margins of 4 px above and below would leave -3, so the layout has to stop at 0.
    for (int w : { 0, 3, 6, 7, 12, 40 })
        for (int h : { 0, 5, 30 })
        {
            f.panel.setSize (w, h);
            for (auto* child : f.panel.getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << w << "x" << h;
                EXPECT_GE (child->getHeight(), 0) << w << "x" << h;
            }
            EXPECT_GE (f.panel.graphArea.getWidth(), 0);
            EXPECT_GE (f.panel.grMeterArea.getHeight(), 0);
        }
}

namespace
{
// The bar starts at x 10 and the image is 20 px wider than the bar, so whatever is drawn just
// beside it is still in the picture.
juce::Image meter (float gr, float held, float range, int w = 22, int h = 253)
{
    juce::Image image (juce::Image::ARGB, w + 20, h, true);
    juce::Graphics g (image);
    CompressorPanel::paintGrReadout (g, { 10.0f, 0.0f, (float) w, (float) h }, gr, held, range);
    return image;
}

int countReddish (const juce::Image& img, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = img.getPixelAt (x, y);
            // Red must exceed green by more than 80, so grey tones do not count however bright
            // they are; nearly transparent pixels are left out.
            n += (p.getAlpha() > 0x80 && p.getRed() > p.getGreen() + 80) ? 1 : 0;
        }
    return n;
}
} // namespace

TEST (CompressorPanelGrMeter, FillRangeLineAndValueColour)
{
    ScopedTheme theme (0);
    // The lowest 30 px are kept for the value, so the bar has 223 px for 24 dB, about 9.3 px per
    // dB.
    const int b = 253 - 30;
    const auto empty = meter (0.0f, 0.0f, 24.0f);
    const auto full = meter (-30.0f, 0.0f, 24.0f);
    // Full scale is 24 dB: the bar's bottom row is lit at -30 dB.
    EXPECT_GT (full.getPixelAt (21, b - 2).getBrightness(), empty.getPixelAt (21, b - 2).getBrightness() + 0.5f);
    // A fill of 0.5 px or less draws nothing.
    EXPECT_TRUE (sameArea (meter (-0.5f * 24.0f / (float) b, 0.0f, 24.0f), empty, { 0, 0, 42, b }));
    // The argument turns pixels back into dB: 0.6 * 24 / 223 is about 0.065 dB, which fills 0.6
    // px.
    EXPECT_FALSE (sameArea (meter (-0.6f * 24.0f / (float) b, 0.0f, 24.0f), empty, { 0, 0, 42, b }));
    // Range 24: no line; 23.8: a line just above the bottom.
    EXPECT_TRUE (sameArea (meter (0.0f, 0.0f, 24.0f), meter (0.0f, 0.0f, 23.95f), { 0, 0, 42, b }));
    // 23.8 / 24 * 223 is about 221, so the line falls into the last four rows of the bar. At 23.95
    // the range is close enough to full scale that no line is drawn.
    EXPECT_FALSE (sameArea (meter (0.0f, 0.0f, 23.8f), empty, { 0, b - 4, 42, 4 }));
    // Held value colours: -12.5 in red, -0.04 dim (reads 0), -6 light.
    const juce::Rectangle<int> valueBox (0, b, 42, 19);
    EXPECT_GT (countReddish (meter (0.0f, -12.5f, 24.0f), valueBox), 3);
    EXPECT_EQ (countReddish (meter (0.0f, -6.0f, 24.0f), valueBox), 0);
    const auto dim = meter (0.0f, -0.04f, 24.0f);
    EXPECT_EQ (countReddish (dim, valueBox), 0);
    EXPECT_TRUE (sameArea (dim, meter (0.0f, 0.0f, 24.0f), valueBox)) << "-0.04 reads as 0";
    const auto layout = layoutSignedValueReadout (monoFont (true, 9.0f), false, -12.5f, { 0.0f, 0.0f, 30.0f, 19.0f });
    EXPECT_EQ (layout.sign, SignedReadoutLayout::Sign::minus);
}

TEST (CompressorPanelGrMeter, GaugePathAndTipKeys)
{
    ScopedTheme theme (0);
    Fixture f;
    f.panel.grNowDb = -30.0f;
    const auto gm = f.panel.grMeterArea;
    const auto paintPanel = [&] {
        juce::Image image (juce::Image::ARGB, 289, 261, true);
        juce::Graphics g (image);
        f.panel.paint (g);
        return image;
    };
    auto img = paintPanel();
    const auto face = CompressorPanel::faceColour();
    EXPECT_NE (img.getPixelAt (gm.getCentreX(), gm.getY() + 200), face) << "meter drawn by paint";
    f.panel.grGauge.active = true;
    img = paintPanel();
    EXPECT_EQ (img.getPixelAt (gm.getCentreX(), gm.getY() + 200), face) << "no meter while the gauge draws it";
    EXPECT_TRUE (f.panel.grMeterHidden());

    // Hooks: update takes the flag once; capture follows comp_range; render draws the gauge values.
    f.panel.gaugeGrChanged = true;
    EXPECT_TRUE (f.panel.grGauge.updateGauge());
    EXPECT_FALSE (f.panel.grGauge.updateGauge());
    const auto gen = f.panel.grGauge.generation.load();
    f.panel.grGauge.captureGaugeState();
    // The first capture finds the range unchanged and leaves the generation alone. The changed
    // range below then counts it up by exactly one.
    EXPECT_EQ (f.panel.grGauge.generation.load(), gen);
    setParam (f.processor, "comp_range", 12.0f);
    f.panel.grGauge.captureGaugeState();
    EXPECT_EQ (f.panel.grGauge.generation.load(), gen + 1);
    EXPECT_FLOAT_EQ (f.panel.gaugeRangeDb.load(), 12.0f);

    // The gauge draws from gaugeGrNowDb, not from the grNowDb that paint uses. The image has the
    // gauge's own size, so x 14 is the middle of the bar: 40 in the panel less the gauge's left
    // edge at 26.
    f.panel.gaugeGrNowDb = -30.0f;
    juce::Image gauge (juce::Image::ARGB, 28, 259, true);
    {
        juce::Graphics g (gauge);
        f.panel.grGauge.renderGauge (g, { 0, 0, 28, 259 });
    }
    EXPECT_GT (gauge.getPixelAt (14, 200).getBrightness(), 0.5f);
    f.panel.grGauge.active = false;

    struct Tip
    {
        juce::Point<int> p;
        const char* key;
    };
    // The meter's zone reaches 12 px above and below the bar, even past the panel's edge: the
    // first point is at y -8. To the right, x 55 is already outside, 4 px past the bar.
    const Tip tips[] = {
        { { gm.getCentreX(), gm.getY() - 12 }, "COMP.GR" }, { { gm.getCentreX(), gm.getY() - 13 }, "" },
        { { gm.getX() - 3, 100 }, "COMP.GR" },             { { gm.getRight() + 4, 100 }, "" },
        { { gm.getCentreX(), gm.getBottom() + 12 }, "COMP.GR" }, { { 100, 50 }, "COMP.CURVE" }, { { 250, 240 }, "" },
    };
    for (const auto& t : tips)
        EXPECT_EQ (f.panel.getTipKeyAt (t.p), juce::String (t.key)) << t.p.toString();
}

TEST (CompressorPanelSnapshot, DefaultBypassedAndReducing)
{
    ThemedLook look (0);
    Fixture f;
    const auto shot = [&] (const char* name) { snapshotWhole (f.panel, name); };
    shot ("comp_panel_default");
    setParam (f.processor, "comp_bypass", 1.0f);
    shot ("comp_panel_bypassed");
    setParam (f.processor, "comp_bypass", 0.0f);
    setParam (f.processor, "comp_range", 12.0f);
    // 9 of 24 dB fill about 84 px of the bar, the range line at 12 dB stands half way down, and
    // the held value supplies the number below.
    f.panel.grNowDb = -9.0f;
    f.panel.grHeldDb = -9.0f;
    shot ("comp_panel_gr9_range12");
}
