#include "processor/MasteringChainProcessor.h"
#include "support/Pictures.h"
#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/LimiterPanel.h"
#include "ui/panels/PanelTestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

using namespace kestal::test;

namespace
{
// The panel at its design size on a manual clock, its timer stopped: tests tick it by hand.
struct Fixture
{
    Fixture()
    {
        panel.stopTimer();
        ManualClock::nowMs = 1000.0;
        panel.vsyncPacer.clock = &ManualClock::read;
        panel.setSize (746, 165);
    }

    // A timer tick 20 ms after the last one (accepted while no v-blank drives the panel).
    void tick()
    {
        ManualClock::nowMs += 20.0;
        panel.timerCallback();
    }

    juce::MouseEvent at (juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        return mouseOn (panel, pos, mods);
    }

    void click (juce::Point<float> pos)
    {
        panel.mouseDown (at (pos));
        panel.mouseUp (at (pos));
    }

    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        panel.mouseDown (at (from, mods));
        panel.mouseDrag (at (to, mods));
        panel.mouseUp (at (to, mods));
    }

    // The history graph alone, drawn into a picture of the panel's size.
    juce::Image paintHistory()
    {
        juce::Image image (juce::Image::ARGB, 746, 165, true);
        juce::Graphics g (image);
        panel.paintHistory (g, panel.historyArea);
        return image;
    }

    MasteringChainProcessor processor;
    juce::AudioProcessorValueTreeState& apvts = processor.apvts;
    LimiterPanel panel { processor.apvts };
};

// Records value changes and gestures of one parameter.
struct ParamEvents : juce::AudioProcessorParameter::Listener
{
    explicit ParamEvents (juce::RangedAudioParameter& p) : param (p) { param.addListener (this); }
    ~ParamEvents() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { events.push_back ("value"); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    juce::RangedAudioParameter& param;
    std::vector<juce::String> events;
};

// The GR trace's colour (0xffe6d98c at near full alpha over black): bright and yellowish. A faint
// trace pixel (a line half outside the clip) passes with the lower threshold.
bool isTracePixel (juce::Colour c, int red = 120) { return c.getRed() > red && c.getRed() - c.getBlue() > red / 3; }

int tracePixelsInRows (const juce::Image& image, int x0, int x1, int y0, int y1, int red = 120)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += isTracePixel (image.getPixelAt (x, y), red) ? 1 : 0;
    return n;
}

// Pixels whose channels differ by more than the tolerance: coloured rather than grey.
int saturatedPixels (const juce::Image& image, juce::Rectangle<int> area, int tolerance = 24)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int hi = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
            const int lo = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
            n += hi - lo > tolerance ? 1 : 0;
        }
    return n;
}

juce::Rectangle<int> scaled (juce::Rectangle<int> r, int s) { return { r.getX() * s, r.getY() * s, r.getWidth() * s, r.getHeight() * s }; }
} // namespace

// ---------------------------------------------------------------------------------------------
// Layout

TEST (LimiterPanelLayout, DesignSizeTable)
{
    Fixture f;
    auto& p = f.panel;

    EXPECT_EQ (p.historyArea, juce::Rectangle<float> (449.0f, 5.0f, 268.0f, 159.0f));
    EXPECT_EQ (p.grBar.getBounds(), juce::Rectangle<int> (717, 5, 29, 155));
    EXPECT_EQ (p.monitorRowArea, juce::Rectangle<int> (3, 140, 440, 22));
    EXPECT_EQ (p.sectionRuleY, 140);
    EXPECT_EQ (p.readoutArea, juce::Rectangle<float> (721.5f, 5.0f, 20.0f, 155.0f));
    EXPECT_EQ (p.readoutSpareWidth, 25.0f);
    EXPECT_EQ (p.grBarReadoutArea, juce::Rectangle<float> (4.5f, 0.0f, 20.0f, 155.0f));
    EXPECT_EQ (p.headerArea, juce::Rectangle<int> (3, 3, 440, 25));
    EXPECT_EQ (p.powerLedArea, juce::Rectangle<float> (14.0f, 12.0f, 6.0f, 6.0f));

    // Children placed by the layout table: history buttons, bypass, knobs and captions, DIM.
    struct Child
    {
        const char* name;
        juce::Component* c;
        juce::Rectangle<int> bounds;
    };
    const Child children[] = {
        { "RESET", &p.historyResetButton, { 454, 140, 66, 22 } },
        { "range", &p.historyRangeButton, { 657, 140, 56, 22 } },
        { "zoom", &p.historyZoomButton, { 657, 114, 56, 22 } },
        { "bypass", &p.bypassButton, { 375, 8, 62, 15 } },
        { "IN TRIM", &p.inTrimKnob, { 12, 47, 54, 70 } },
        { "CEILING", &p.ceilingKnob, { 85, 47, 54, 70 } },
        { "RELEASE", &p.releaseKnob, { 158, 47, 54, 70 } },
        { "IMPACT", &p.impactKnob, { 231, 47, 54, 70 } },
        { "ST LINK", &p.stLinkKnob, { 304, 47, 54, 70 } },
        { "ST REL", &p.stRelKnob, { 378, 47, 54, 70 } }, // the last column takes the rest: 75 px
        { "IN TRIM caption", &p.inTrimLabel, { 3, 117, 73, 12 } },
        { "ST REL caption", &p.stRelLabel, { 368, 117, 75, 12 } },
        { "mode combo", &p.modeCombo, {} },
        { "dither type combo", &p.ditherTypeCombo, {} },
    };
    for (const auto& c : children)
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.name;

    // History-mode buttons: from the history's left + 4, 13 px high at y 8, 3 px apart.
    int x = 453;
    for (auto& b : p.historyModeButtons)
    {
        const int w = (int) std::ceil (uiFont (false, 9.5f).getStringWidthFloat (b.getButtonText())) + 12;
        EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (x, 8, w, 13)) << b.getButtonText();
        x += w + 3;
    }

    // Settings row from the pill widths: labels at y 28 (15 high), buttons at y 29 (13 high).
    const char* const modes[] = { "STANDARD", "PRESSURE" };
    const char* const dither[] = { "DITHER" };
    const char* const types[] = { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" };
    const char* const halves[] = { "NORM", "SAME", "MAX", "HQ" };
    const int m = measurePillWidth (modes, 2), dw = measurePillWidth (dither, 1), tw = measurePillWidth (types, 5),
              qw = measurePillWidth (halves, 4);
    const int o = std::max (0, 440 - m - dw - tw - 2 * qw - 136) / 4;
    const int C = m + dw + tw + 3 * o + 79;
    const Child row[] = {
        { "MODE", &p.modeLabel, { o + 3, 28, 34, 15 } },
        { "mode", &p.modeButton, { o + 38, 29, m - 2, 13 } },
        { "DITHER", &p.ditherButton, { 2 * o + m + 38, 29, dw - 2, 13 } },
        { "bit depth", &p.bitDepthButton, { 2 * o + m + dw + 40, 29, 36, 13 } },
        { "dither type", &p.ditherTypeButton, { 2 * o + m + dw + 80, 29, tw - 2, 13 } },
        { "PLAY", &p.playArmLabel, { C, 28, 28, 15 } },
        { "play arm", &p.playArmButton, { C + 31, 29, qw - 2, 13 } },
        { "EXP", &p.exportArmLabel, { C + qw + 34, 28, 24, 15 } },
        { "export arm", &p.exportArmButton, { C + qw + 61, 29, qw - 2, 13 } },
    };
    for (const auto& c : row)
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.name;
    EXPECT_EQ (p.dividerX[0], (float) (o + m + 37 + o / 2));
    EXPECT_EQ (p.dividerX[1], (float) (2 * o + m + dw + tw + 79 + o / 2));

    // Monitor row: DIM at x 3, polarity 3 px right of it; the selectors from the right edge leftwards,
    // in order and without overlap, all 13 px high and centred in the row.
    const auto rowFont = monoFont (false, 10.5f);
    const int dimWidth = (int) std::ceil (std::max (rowFont.getStringWidthFloat ("DIM OFF"), rowFont.getStringWidthFloat ("DIM -18"))) + 18;
    EXPECT_EQ (p.dimButton.getBounds(), juce::Rectangle<int> (3, 144, dimWidth, 13));
    EXPECT_EQ (p.polarityButton.getBounds(), juce::Rectangle<int> (3 + dimWidth + 3, 144, 40, 13));
    const int adjust[] = { 0, 5, 7, 2, 2, -4, -4, -4, -4 };
    int right = 443;
    for (int i = 8; i >= 0; --i)
    {
        const auto& b = p.monitorButtons[(size_t) i];
        const auto text = b.getButtonText();
        const int w = std::max (8, (int) std::ceil (rowFont.getStringWidthFloat (text))) + (text.length() <= 2 ? 18 : 14) + adjust[i];
        EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (right - w - 3, 144, w, 13)) << text;
        right -= w + 3;
    }
    EXPECT_GT (p.monitorButtons[0].getX(), p.polarityButton.getRight());
}

TEST (LimiterPanelLayout, OtherSizesFollowTheRulesWithoutNegativeRectangles)
{
    Fixture f;
    auto& p = f.panel;
    // Worked by hand from the column rules (d = W - 6 less the GR column and the gap; the history
    // takes at most 160 px while d < 605, else all but 444 px).
    struct Case
    {
        int w, h;
        juce::Rectangle<float> history;
        juce::Rectangle<int> bar;
        juce::Rectangle<float> readout;
        juce::Rectangle<int> header, monitor;
    };
    const Case cases[] = {
        { 746, 165, { 449, 5, 268, 159 }, { 717, 5, 29, 155 }, { 721.5f, 5, 20, 155 }, { 3, 3, 440, 25 }, { 3, 140, 440, 22 } },
        { 500, 165, { 311, 5, 160, 159 }, { 471, 5, 29, 155 }, { 475.5f, 5, 20, 155 }, { 3, 3, 302, 25 }, { 3, 140, 302, 22 } },
        { 1000, 200, { 449, 5, 522, 194 }, { 971, 5, 29, 190 }, { 975.5f, 5, 20, 190 }, { 3, 3, 440, 25 }, { 3, 175, 440, 22 } },
        { 30, 40, { 5, 5, 0, 34 }, { 5, 5, 25, 30 }, { 7.5f, 5, 20, 30 }, { 3, 3, 0, 25 }, { 3, 37, 0, 0 } },
        { 6, 165, { 5, 5, 0, 159 }, { 5, 5, 1, 155 }, { 5.5f, 5, 0, 155 }, { 3, 3, 0, 25 }, { 3, 140, 0, 22 } },
        { 3, 4, { 5, 5, 0, 0 }, { 5, 5, 1, 1 }, { 4.0f, 5, 0, 0 }, { 3, 3, 0, 0 }, { 3, 1, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        p.setSize (c.w, c.h);
        EXPECT_EQ (p.historyArea, c.history);
        EXPECT_EQ (p.grBar.getBounds(), c.bar);
        EXPECT_EQ (p.readoutArea, c.readout);
        EXPECT_EQ (p.headerArea, c.header);
        EXPECT_EQ (p.monitorRowArea, c.monitor);
        EXPECT_EQ (p.sectionRuleY, c.monitor.getY());
        EXPECT_EQ (p.grBarReadoutArea, c.readout - c.bar.getPosition().toFloat());
        for (const auto r : { p.historyArea, p.readoutArea, p.headerArea.toFloat(), p.monitorRowArea.toFloat(), p.grBar.getBounds().toFloat() })
            EXPECT_TRUE (r.getX() >= 0 && r.getY() >= 0 && r.getWidth() >= 0 && r.getHeight() >= 0) << r.toString();
        juce::Image image (juce::Image::ARGB, std::max (1, c.w), std::max (1, c.h), true);
        juce::Graphics g (image);
        p.paintEntireComponent (g, false); // any size paints
    }
}

TEST (LimiterPanelLayout, OwnRuleEndsAtTheHistoryWhereTheHistorySpansIt)
{
    Fixture f;
    auto& p = f.panel;
    EXPECT_TRUE (LimiterPanel::historySpansY (p.historyArea, p.sectionRuleY));
    EXPECT_FALSE (LimiterPanel::historySpansY (p.historyArea, 170));
    EXPECT_FALSE (LimiterPanel::historySpansY ({ 449.0f, 5.0f, 0.0f, 159.0f }, 140));

    // The rule is drawn up to the history's left edge, not beyond.
    juce::Image image (juce::Image::ARGB, 746, 165, true);
    {
        juce::Graphics g (image);
        p.paint (g);
    }
    const auto face = themedColour (juce::Colour (LimiterPanel::panelBlack (currentThemeIndex.load())));
    EXPECT_NE (image.getPixelAt (200, 140), face);
    EXPECT_NE (image.getPixelAt (446, 140), face);
    EXPECT_EQ (image.getPixelAt (200, 139), face);
}

// ---------------------------------------------------------------------------------------------
// Mouse and tips

TEST (LimiterPanelMouse, LampClickTipsAndCursor)
{
    Fixture f;
    auto& p = f.panel;
    auto& power = *f.apvts.getParameter ("lim_power");
    const auto lamp = p.powerLedArea;

    // 2 px outside the lamp toggles lim_power, host notified, no gesture; 4 px outside does not.
    struct Click
    {
        juce::Point<float> at;
        bool toggles;
    };
    const Click clicks[] = {
        { { lamp.getX() - 2.0f, lamp.getCentreY() }, true },   { { lamp.getCentreX(), lamp.getY() - 2.0f }, true },
        { { lamp.getX() - 4.0f, lamp.getCentreY() }, false },  { { lamp.getCentreX(), lamp.getY() - 4.0f }, false },
        { { lamp.getRight() + 1.5f, lamp.getBottom() + 1.5f }, true },
    };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE (c.at.toString());
        const float before = raw (f.apvts, "lim_power");
        ParamEvents events (power);
        f.click (c.at);
        EXPECT_EQ (raw (f.apvts, "lim_power"), c.toggles ? 1.0f - before : before);
        EXPECT_EQ (events.events, c.toggles ? std::vector<juce::String> { "value" } : std::vector<juce::String> {});
    }

    // Tip keys.
    struct Tip
    {
        juce::Point<int> at;
        const char* key;
    };
    const auto bar = p.readoutArea;
    const Tip tips[] = {
        { { (int) bar.getCentreX(), (int) bar.getY() - 12 }, "LIMITER.GR" },
        { { (int) bar.getCentreX(), (int) bar.getY() - 13 }, "" },
        { { (int) bar.getCentreX(), (int) bar.getBottom() + 11 }, "LIMITER.GR" },
        { { (int) std::ceil (bar.getX() - 3.0f), 80 }, "LIMITER.GR" },
        { { 10, 14 }, "UNIT.POWER" },
        { { 9, 14 }, "" },
        { { 600, 80 }, "LIMITER.HISTORY" },
        { { 200, 80 }, "" },
    };
    for (const auto& t : tips)
        EXPECT_EQ (p.getTipKeyAt (t.at), juce::String (t.key)) << t.at.toString();

    // The four-way cursor over the history only.
    p.mouseMove (f.at ({ 600.0f, 80.0f }));
    EXPECT_TRUE (p.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor));
    p.mouseMove (f.at ({ 200.0f, 80.0f }));
    EXPECT_TRUE (p.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (LimiterPanelMouse, HistoryZoomByBoxDragAndDoubleClick)
{
    Fixture f;
    auto& p = f.panel;
    const auto h = p.historyArea;
    const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const juce::Point<float> mid (h.getX() + 60.0f, h.getY() + 30.0f);

    // A right press and release within 5 px changes nothing.
    p.mouseDown (f.at (mid, rightButton));
    p.mouseDrag (f.at (mid + juce::Point<float> (3.0f, 4.0f), rightButton));
    EXPECT_FALSE (p.zoomBoxMoved);
    p.mouseUp (f.at (mid + juce::Point<float> (3.0f, 4.0f), rightButton));
    EXPECT_EQ (p.historyRangeDb, -24.0f);
    EXPECT_EQ (p.historyZoom, 1.0f);

    // Boxes (start, end; the box is clipped to the history): range = bottom fraction x range,
    // zoom = fraction from the box's left to the right edge x zoom; a side under 8 px changes nothing.
    struct Box
    {
        const char* name;
        juce::Point<float> from, to;
        float range, zoom;
    };
    const float top = h.getY(), left = h.getX(), height = h.getHeight(), width = h.getWidth();
    const Box boxes[] = {
        { "7 x 100: range only", { left + 20, top + 10 }, { left + 27, top + 110 }, -24.0f * 110.0f / height, 1.0f },
        { "bottom at half height", { left, top }, { left + 50, top + height / 2 }, -12.0f, 1.0f },
        { "to the bottom edge", { left, top + 10 }, { left + 30, top + height + 20 }, -24.0f, 1.0f },
        { "100 x 7: zoom only", { left + width / 2, top + 40 }, { left + width / 2 + 100, top + 47 }, -24.0f, 0.5f },
        { "tiny range is limited", { left, top }, { left + 30, top + 10 }, -3.0f, 1.0f },
    };
    for (const auto& b : boxes)
    {
        SCOPED_TRACE (b.name);
        p.resetHistoryZoom();
        f.drag (b.from, b.to, rightButton);
        EXPECT_NEAR (p.historyRangeDb, b.range, 1.0e-4f);
        EXPECT_NEAR (p.historyZoom, b.zoom, 1.0e-4f);
        EXPECT_FALSE (p.zoomBoxActive);
        EXPECT_TRUE (p.zoomBoxRect.isEmpty());
    }

    // A left drag 100 px down from -24 gives -24 e^0.4; further down it stops at -48; right shows less time.
    p.resetHistoryZoom();
    f.drag (mid, mid + juce::Point<float> (0.0f, 100.0f));
    EXPECT_NEAR (p.historyRangeDb, -35.8f, 0.01f);
    EXPECT_NEAR (p.historyRangeDb, -24.0f * std::exp (0.4f), 1.0e-4f);
    f.drag (mid, mid + juce::Point<float> (0.0f, 1000.0f));
    EXPECT_EQ (p.historyRangeDb, -48.0f);
    f.drag (mid, mid + juce::Point<float> (2000.0f, -2000.0f));
    EXPECT_EQ (p.historyRangeDb, -3.0f);
    EXPECT_EQ (p.historyZoom, 0.15f);
    EXPECT_FALSE (p.zoomDragActive);

    // A double-click in the history restores -24 and x1 (also the buttons' texts); outside it does nothing.
    p.historyZoomButton.onClick();
    EXPECT_EQ (p.historyZoomButton.getButtonText(), "x1.5");
    p.mouseDoubleClick (f.at ({ 200.0f, 80.0f }));
    EXPECT_EQ (p.historyRangeDb, -3.0f);
    p.mouseDoubleClick (f.at (mid));
    EXPECT_EQ (p.historyRangeDb, -24.0f);
    EXPECT_EQ (p.historyZoom, 1.0f);
    EXPECT_EQ (p.historyZoomIndex, 0);
    EXPECT_EQ (p.historyZoomButton.getButtonText(), "x1");
    EXPECT_EQ (p.historyRangeButton.getButtonText(), "-24dB");

    // Presses outside the history start no zoom.
    f.drag ({ 200.0f, 80.0f }, { 200.0f, 180.0f });
    EXPECT_EQ (p.historyRangeDb, -24.0f);
}

// ---------------------------------------------------------------------------------------------
// Tick

TEST (LimiterPanelTick, VBlankPacingAndTheGrRing)
{
    Fixture f;
    auto& p = f.panel;
    // V-blanks at 60 Hz drive the panel (the pacer has measured their interval): each runs the tick.
    // The ring samples on elapsed time: the first tick, then one sample per 1/30 s, each the deepest
    // reading since the sample before.
    p.vsyncPacer.intervalMs = 1000.0 / 60.0;
    for (int i = 0; i < 6; ++i)
    {
        ManualClock::nowMs += 1000.0 / 60.0;
        p.grNowDb = -(float) i;
        p.vsyncPacer.onVBlank();
        EXPECT_EQ (p.lastTickMs, ManualClock::nowMs);
    }
    EXPECT_EQ (p.grHistoryWriteIndex, 3);
    EXPECT_EQ (p.grHistory[0], 0.0f);
    EXPECT_EQ (p.grHistory[1], -2.0f);
    EXPECT_EQ (p.grHistory[2], -4.0f);

    // A timer tick 10 ms after a v-blank tick is dropped, and so is one while v-blanks keep coming.
    const double lastTick = p.lastTickMs;
    ManualClock::nowMs += 10.0;
    p.timerCallback();
    EXPECT_EQ (p.lastTickMs, lastTick);
    ManualClock::nowMs += 20.0;
    p.timerCallback();
    EXPECT_EQ (p.lastTickMs, lastTick);
    EXPECT_EQ (p.grHistoryWriteIndex, 3);
    // Once v-blanks stop for 33 ms the timer takes over; the reading waiting since the last sample
    // (-5) gives way to the deeper one.
    ManualClock::nowMs += 10.0;
    p.grNowDb = -7.5f;
    p.timerCallback();
    EXPECT_EQ (p.lastTickMs, ManualClock::nowMs);
    EXPECT_EQ (p.grHistoryWriteIndex, 4);
    EXPECT_EQ (p.grHistory[3], -7.5f);

    // Ticks closer than 12.5 ms are dropped.
    ManualClock::nowMs += 12.0;
    p.timerCallback();
    EXPECT_EQ (p.lastTickMs, ManualClock::nowMs - 12.0);
}

// The span text names the time the ring covers, whatever the refresh rate: a GR reading that tells
// the clock (0 dB down to -N dB after N seconds) is sampled at 50, 60, 100 and 144 Hz, and the
// oldest and newest samples of the full ring are as far apart as the text says.
TEST (LimiterPanelTick, HistorySpanMatchesTheTimeTheRingCovers)
{
    for (const double rateHz : { 50.0, 60.0, 100.0, 144.0 })
    {
        Fixture f;
        auto& p = f.panel;
        p.historyMode = p.historyModeSaved = 0;
        p.historyZoom = 1.0f;
        const bool vblanks = rateHz > 56.0;
        p.vsyncPacer.intervalMs = vblanks ? 1000.0 / rateHz : 1.0e9;
        const double start = ManualClock::nowMs;
        int ticks = 0;
        while (ManualClock::nowMs - start < 25000.0)
        {
            ManualClock::nowMs += 1000.0 / rateHz;
            p.grNowDb = -(float) ((ManualClock::nowMs - start) / 1000.0);
            if (vblanks)
                p.vsyncPacer.onVBlank();
            else
                p.timerCallback();
            ++ticks;
        }
        const int n = 300;
        const float newest = p.grHistory[(size_t) LimiterPanel::grHistoryIndex (p.grHistoryWriteIndex, n - 1, n)];
        const float oldest = p.grHistory[(size_t) LimiterPanel::grHistoryIndex (p.grHistoryWriteIndex, 0, n)];
        // n samples one step apart cover n steps: the span between the oldest and newest plus one step.
        const double covered = (double) (oldest - newest) * (double) n / (double) (n - 1);
        const auto text = p.planHistory().spanText;
        const double named = text.upToFirstOccurrenceOf ("s", false, false).getDoubleValue();
        std::printf ("%.0f Hz: %d ticks, ring covers %.2f s, text \"%s\"\n", rateHz, ticks, covered, text.toRawUTF8());
        EXPECT_EQ (text, "10.0s");
        EXPECT_NEAR (covered, named, 0.05 * named) << rateHz << " Hz";
    }
}

TEST (LimiterPanelTick, AlphaDitherAndStereoKnobs)
{
    Fixture f;
    auto& p = f.panel;
    const std::vector<juce::Component*> dimmed { &p.inTrimKnob, &p.stRelLabel, &p.modeButton, &p.ditherButton, &p.playArmButton,
                                                &p.historyModeButtons[1], &p.historyResetButton, &p.grBar };
    std::vector<juce::Component*> monitorRow { &p.dimButton, &p.polarityButton };
    for (auto& b : p.monitorButtons)
        monitorRow.push_back (&b);

    struct Case
    {
        float power, bypass, alpha;
    };
    for (const auto& c : { Case { 1, 0, 1.0f }, Case { 0, 0, 0.47f }, Case { 1, 1, 0.47f }, Case { 1, 0, 1.0f } })
    {
        SCOPED_TRACE (juce::String (c.power) + " / " + juce::String (c.bypass));
        setParam (f.apvts, "lim_power", c.power);
        setParam (f.apvts, "lim_bypass", c.bypass);
        f.tick();
        for (auto* child : dimmed)
            EXPECT_NEAR (child->getAlpha(), c.alpha, 0.5f / 255.0f); // kept in 8 bits
        for (auto* child : monitorRow)
            EXPECT_EQ (child->getAlpha(), 1.0f);
        EXPECT_EQ (p.bypassButton.getAlpha(), 1.0f);
    }

    // The bit depth and dither type follow DITHER.
    const std::vector<juce::Component*> ditherControls { &p.bitDepthCombo, &p.bitDepthButton, &p.ditherTypeCombo, &p.ditherTypeButton,
                                                         &p.bitDepthLabel, &p.ditherTypeLabel };
    for (const float on : { 0.0f, 1.0f, 0.0f })
    {
        setParam (f.apvts, "lim_dither_en", on);
        f.tick();
        for (auto* c : ditherControls)
            EXPECT_EQ (c->isEnabled(), on > 0.5f);
        EXPECT_TRUE (p.ditherButton.isEnabled());
    }

    // ST LINK and ST REL show their values for the colour blend.
    setParam (f.apvts, "lim_link", 0.25f);
    setParam (f.apvts, "lim_st_rel", 0.8f);
    f.tick();
    EXPECT_FLOAT_EQ (p.stLinkKnob.displayValue, raw (f.apvts, "lim_link"));
    EXPECT_FLOAT_EQ (p.stRelKnob.displayValue, raw (f.apvts, "lim_st_rel"));
}

TEST (LimiterPanelTick, InTrimFlashAfterApplyTarget)
{
    Fixture f;
    auto& p = f.panel;
    const auto glow = [&p] {
        juce::Image image (juce::Image::ARGB, 746, 165, true);
        juce::Graphics g (image);
        p.paintOverChildren (g);
        return brightPixels (image, p.inTrimKnob.getBounds().expanded (16), 20);
    };
    EXPECT_EQ (glow(), 0);
    // Two pulses over 0.3 s: bright at 0.075 s, dark between the pulses and after them.
    p.inTrimFlashTime = 0.075f;
    EXPECT_GT (glow(), 500);
    p.inTrimFlashTime = 0.15f;
    EXPECT_EQ (glow(), 0);
    p.inTrimFlashTime = 0.225f;
    EXPECT_GT (glow(), 500);
    p.inTrimFlashTime = 0.3f;
    EXPECT_EQ (glow(), 0);
    // The tick advances it by 1/60 s while it is below 0.35.
    p.inTrimFlashTime = 0.0f;
    int ticks = 0;
    while (p.inTrimFlashTime < 0.35f && ticks < 100)
    {
        f.tick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 21);
    f.tick();
    EXPECT_NEAR (p.inTrimFlashTime, 21.0f / 60.0f, 1.0e-5f);
}

TEST (LimiterPanelTick, RepaintPolicy)
{
    Fixture f;
    auto& p = f.panel;
    const auto history = juce::Rectangle<int> (447, 3, 272, 163);
    const auto readout = juce::Rectangle<int> (718, 2, 27, 161);

    f.tick();
    EXPECT_TRUE (p.lastTickRepaint.whole);
    // Unchanged settings: the history and the bar while the reduction moves, nothing at all once the
    // history shows a flat line again.
    int wholes = 0;
    for (int i = 1; i <= 900; ++i)
    {
        const bool moving = i > 200 && i < 260;
        if (moving)
            p.grNowDb = -0.05f * (float) (i % 40);
        else if (i == 260)
            p.grNowDb = 0.0f;
        p.grHeldDb = p.grNowDb;
        f.tick();
        if (p.lastTickRepaint.whole)
        {
            ++wholes;
            continue;
        }
        if (moving || i == 260)
        {
            EXPECT_EQ (p.lastTickRepaint.history, history) << i;
            EXPECT_EQ (p.lastTickRepaint.readout, readout) << i;
        }
        else if (i < 200 || i > 860)
        {
            EXPECT_TRUE (p.lastTickRepaint.history.isEmpty()) << i;
            EXPECT_TRUE (p.lastTickRepaint.readout.isEmpty()) << i;
        }
    }
    EXPECT_EQ (wholes, 0);

    // A loudness trace: one that lies level (silence on the bottom line, a steady programme) scrolls
    // without moving and repaints nothing; one with a step in it moves on every tick.
    p.historyMode = 1;
    p.loudnessHistoryStepSec = 0.3f;
    p.loudnessHistoryCount = 300;
    for (const float level : { -100.0f, -14.0f })
    {
        p.loudnessHistory.fill (level);
        f.tick();
        for (int i = 0; i < 120; ++i)
        {
            f.tick();
            EXPECT_FALSE (p.lastTickRepaint.whole) << level << " " << i;
            EXPECT_TRUE (p.lastTickRepaint.history.isEmpty()) << level << " " << i;
        }
    }
    p.loudnessHistory[150] = -20.0f;
    for (int i = 0; i < 10; ++i)
    {
        f.tick();
        EXPECT_EQ (p.lastTickRepaint.history, history) << i;
    }
    p.historyMode = 2;
    p.loudnessHistoryCount = 0;

    // A shown setting changes: the whole panel at once, then partial again.
    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "history mode", [&] { p.selectHistoryMode (0); } },   { "range", [&] { p.nextHistoryRange(); } },
        { "zoom", [&] { p.nextHistoryZoom(); } },               { "mode", [&] { setParam (f.apvts, "lim_mode", 3.0f); } },
        { "dither", [&] { setParam (f.apvts, "lim_dither_en", 1.0f); } }, { "bypass", [&] { setParam (f.apvts, "lim_bypass", 1.0f); } },
    };
    for (const auto& c : changes)
    {
        f.tick();
        c.apply();
        f.tick();
        EXPECT_TRUE (p.lastTickRepaint.whole) << c.name;
        f.tick();
        EXPECT_FALSE (p.lastTickRepaint.whole) << c.name;
    }

    // While the gauge thread draws the bar, the tick repaints only the history.
    p.grBar.active = true;
    f.tick();
    EXPECT_FALSE (p.lastTickRepaint.whole);
    EXPECT_TRUE (p.lastTickRepaint.readout.isEmpty());
    p.grBar.active = false;
}

// ---------------------------------------------------------------------------------------------
// History graph

TEST (LimiterPanelHistory, GridLinesByRange)
{
    ScopedTheme theme (0);
    Fixture f;
    auto& p = f.panel;
    p.historyMode = 0;
    const auto h = p.historyArea;
    const int column = (int) h.getCentreX(); // clear of the labels and of the span and zoom texts

    struct Case
    {
        float range;
        std::vector<float> lines; // besides 0 dB at the top edge
    };
    const Case cases[] = {
        { -24.0f, { -6, -12, -18 } }, { -18.0f, { -6, -12 } },          { -12.0f, { -3, -6, -9 } },
        { -3.0f, {} },                { -48.0f, { -12, -24, -36 } },    { -30.0f, { -12, -24 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range);
        p.historyRangeDb = c.range;
        const auto plan = p.planHistory();
        ASSERT_EQ (plan.numGrid, (int) c.lines.size() + 1);
        EXPECT_EQ (plan.gridDb[0], 0.0f);
        for (size_t k = 0; k < c.lines.size(); ++k)
            EXPECT_EQ (plan.gridDb[k + 1], c.lines[k]);

        // In the picture: one lit run of rows per line below the top, each at top + dB / range x height.
        const auto image = f.paintHistory();
        std::vector<float> runs;
        int runStart = -1;
        for (int y = (int) h.getY() + 3; y < (int) h.getBottom() - 1; ++y)
        {
            const bool lit = image.getPixelAt (column, y).getBrightness() > 0.02f;
            if (lit && runStart < 0)
                runStart = y;
            if (! lit && runStart >= 0)
            {
                runs.push_back ((float) (runStart + y) / 2.0f);
                runStart = -1;
            }
        }
        ASSERT_EQ (runs.size(), c.lines.size());
        for (size_t k = 0; k < runs.size(); ++k)
            EXPECT_NEAR (runs[k], h.getY() + c.lines[k] / c.range * h.getHeight(), 1.0f);
    }

    // Without GR the loudness scale's three lines at a quarter, half and three quarters.
    p.historyMode = 1;
    const auto plan = p.planHistory();
    EXPECT_FALSE (plan.showGr);
    EXPECT_EQ (plan.numGrid, 3);
    const auto image = f.paintHistory();
    for (int k = 1; k <= 3; ++k)
    {
        const int y = (int) (h.getY() + h.getHeight() * 0.25f * (float) k);
        EXPECT_GT (std::max (image.getPixelAt (column, y).getBrightness(), image.getPixelAt (column, y + 1).getBrightness()), 0.02f) << k;
    }
}

TEST (LimiterPanelHistory, GrTraceZoomEdgesAndMarker)
{
    ScopedTheme theme (0);
    Fixture f;
    auto& p = f.panel;
    p.historyMode = 0;
    const auto h = p.historyArea;
    const int top = (int) h.getY(), bottom = (int) h.getBottom(), left = (int) h.getX(), right = (int) h.getRight();

    // Sample counts by zoom, never fewer than 8; the ring index wraps below zero.
    for (const auto& [zoom, n] : { std::pair { 1.0f, 300 }, std::pair { 0.15f, 45 }, std::pair { 0.5f, 150 }, std::pair { 0.01f, 8 } })
    {
        p.historyZoom = zoom;
        EXPECT_EQ (p.planHistory().grSamples, n) << zoom;
    }
    EXPECT_EQ (LimiterPanel::grHistoryIndex (0, 0, 45), 255);
    EXPECT_EQ (LimiterPanel::grHistoryIndex (10, 44, 45), 9);
    EXPECT_EQ (LimiterPanel::grHistoryIndex (299, 0, 300), 299);
    EXPECT_EQ (LimiterPanel::grHistoryIndex (5, 299, 300), 4);

    // The newest 45 samples at -12 dB, the older ones at 0: at zoom 0.15 the trace's left end sits at
    // half height; at zoom 1 it starts at the top.
    p.grHistory.fill (0.0f);
    p.grHistoryWriteIndex = 100;
    for (int i = 55; i < 100; ++i)
        p.grHistory[(size_t) i] = -12.0f;
    const int half = top + (int) (h.getHeight() / 2.0f);
    p.historyZoom = 0.15f;
    auto image = f.paintHistory();
    EXPECT_GT (tracePixelsInRows (image, left + 2, left + 5, half - 2, half + 2), 0);
    EXPECT_EQ (tracePixelsInRows (image, left + 2, left + 5, top + 3, half - 3), 0);
    p.historyZoom = 1.0f;
    image = f.paintHistory();
    EXPECT_EQ (tracePixelsInRows (image, left + 2, left + 5, half - 2, half + 2), 0);
    EXPECT_GT (tracePixelsInRows (image, right - 4, right - 1, half - 2, half + 2), 0);

    // +0.5 dB is drawn on the top edge.
    p.grHistory.fill (0.5f);
    image = f.paintHistory();
    EXPECT_GT (tracePixelsInRows (image, left + 100, left + 110, top, top + 2, 60), 0);
    EXPECT_EQ (tracePixelsInRows (image, left + 100, left + 110, top + 3, bottom, 60), 0);

    // The current-GR marker: none at -0.1 dB; at -3.4 dB a line across the width and the value's text.
    p.grHistory.fill (0.0f);
    const juce::Rectangle<int> markerText (right - 48, top + 3, 46, 40);
    p.grNowDb = -0.1f;
    EXPECT_FALSE (p.planHistory().grMarker);
    image = f.paintHistory();
    EXPECT_EQ (brightPixels (image, markerText), 0);
    p.grNowDb = -3.4f;
    EXPECT_TRUE (p.planHistory().grMarker);
    image = f.paintHistory();
    const int markerY = (int) std::floor (h.getY() + 3.4f / 24.0f * h.getHeight());
    EXPECT_EQ (tracePixelsInRows (image, left + 30, left + 200, markerY, markerY + 1), 170);
    EXPECT_GT (brightPixels (image, markerText), 0);

    // Grey while bypassed or off, coloured otherwise.
    p.grHistory.fill (-12.0f);
    setParam (f.apvts, "lim_bypass", 1.0f);
    image = f.paintHistory();
    EXPECT_EQ (tracePixelsInRows (image, left + 30, left + 200, half - 2, half + 2), 0);
    EXPECT_GT (brightPixels (image, { left + 30, half - 2, 170, 4 }), 0);
}

TEST (LimiterPanelHistory, LoudnessLayersCountsAndFallback)
{
    ScopedTheme theme (0);
    Fixture f;
    auto& p = f.panel;
    p.historyMode = 1;
    for (size_t i = 0; i < p.loudnessHistory.size(); ++i)
        p.loudnessHistory[i] = -14.0f + 4.0f * (float) std::sin ((double) i * 0.3);
    p.shortTermNowLufs = -13.2f;
    p.integratedLufs = -14.1f;
    p.maxMomentaryLufs = -6.8f;
    p.maxShortTermLufs = -9.1f;
    p.plrDb = 8.4f;

    // A count of 0 or 1 draws no trace or read-outs: the pictures are alike, and the span reads 0:00.
    p.loudnessHistoryCount = 0;
    const auto none = f.paintHistory();
    EXPECT_EQ (p.planHistory().loudnessPoints, 0);
    EXPECT_EQ (p.planHistory().spanText, "0:00");
    p.loudnessHistoryCount = 1;
    const auto one = f.paintHistory();
    EXPECT_EQ (p.planHistory().loudnessPoints, 0);
    EXPECT_EQ (p.planHistory().spanText, "0:00");
    EXPECT_EQ (p.planHistory().shortTermText, juce::String());
    EXPECT_EQ (countPixelsNot (none, juce::Colours::transparentBlack), countPixelsNot (one, juce::Colours::transparentBlack));
    for (int y = 0; y < 165; ++y)
        for (int x = 449; x < 717; ++x)
            ASSERT_EQ (none.getPixelAt (x, y), one.getPixelAt (x, y)) << x << ", " << y;
    const juce::Rectangle<int> readouts ((int) p.historyArea.getRight() - 170, 7, 168, 20);
    EXPECT_EQ (brightPixels (one, readouts), 0);

    // Two or more entries: the trace and the read-outs.
    p.loudnessHistoryCount = 50;
    const auto plan = p.planHistory();
    EXPECT_EQ (plan.loudnessPoints, 50);
    EXPECT_EQ (plan.shortTermText, "S -13.2");
    EXPECT_EQ (plan.integratedText, "I -14.1");
    EXPECT_EQ (plan.maxLine, juce::String::fromUTF8 ("M\xe2\x86\x91-6.8  S\xe2\x86\x91-9.1  PLR 8.4"));
    EXPECT_EQ (plan.spanText, "0:15");
    const auto fifty = f.paintHistory();
    EXPECT_GT (brightPixels (fifty, readouts), 0);
    EXPECT_GT (brightPixels (fifty, { 460, 40, 240, 40 }), brightPixels (one, { 460, 40, 240, 40 }));

    // A count above 600 reads 600 entries.
    p.loudnessHistoryCount = 900;
    EXPECT_EQ (p.planHistory().loudnessPoints, 600);
    EXPECT_EQ (p.planHistory().spanText, "3:00");
    f.paintHistory();
    p.loudnessHistoryCount = -5;
    EXPECT_EQ (p.planHistory().loudnessPoints, 0);

    // Mode 1 without the loudness display draws GR instead.
    p.loudnessHistoryCount = 50;
    p.loudnessEnabled = false;
    EXPECT_TRUE (p.planHistory().showGr);
    EXPECT_FALSE (p.planHistory().showLoudness);
    EXPECT_EQ (p.planHistory().loudnessPoints, 0);
    p.grHistory.fill (-12.0f);
    const auto gr = f.paintHistory();
    const int half = (int) (p.historyArea.getY() + p.historyArea.getHeight() / 2.0f);
    EXPECT_GT (tracePixelsInRows (gr, 500, 600, half - 2, half + 2), 0);
    // Both layers in mode 2.
    p.loudnessEnabled = true;
    p.historyMode = 2;
    EXPECT_TRUE (p.planHistory().showGr && p.planHistory().showLoudness);
}

TEST (LimiterPanelHistory, LoudnessScrollAndSmoothing)
{
    Fixture f;
    auto& p = f.panel;
    p.historyMode = 1;
    p.loudnessHistory.fill (-20.0f);
    p.loudnessHistoryStepSec = 0.3f;
    p.loudnessHistoryCount = 10;
    f.paintHistory();
    EXPECT_EQ (p.loudnessScrollPos, 10.0f);
    // A new entry starts one step out and moves in at one entry per step.
    p.loudnessHistoryCount = 11;
    ManualClock::nowMs += 150.0;
    f.paintHistory();
    EXPECT_NEAR (p.loudnessScrollPos, 10.5f, 1.0e-4f);
    ManualClock::nowMs += 300.0;
    f.paintHistory();
    EXPECT_EQ (p.loudnessScrollPos, 11.0f);
    EXPECT_EQ (p.loudnessScrollTimeMs, ManualClock::nowMs);
    // A history that shrank (a reset) starts again at its count.
    p.loudnessHistoryCount = 3;
    f.paintHistory();
    EXPECT_EQ (p.loudnessScrollPos, 3.0f);

    // Smoothing (0.25, 0.5, 0.25) except at the ends and for spikes of more than 3 dB.
    const float ramp[] = { -20.0f, -18.0f, -16.0f };
    const float spike[] = { -20.0f, -10.0f, -20.0f };
    const float dip[] = { -10.0f, -20.0f, -10.0f };
    const float small[] = { -20.0f, -17.5f, -20.0f };
    EXPECT_EQ (LimiterPanel::smoothedLoudness (ramp, 3, 1), -18.0f);
    EXPECT_EQ (LimiterPanel::smoothedLoudness (ramp, 3, 0), -20.0f);
    EXPECT_EQ (LimiterPanel::smoothedLoudness (ramp, 3, 2), -16.0f);
    EXPECT_EQ (LimiterPanel::smoothedLoudness (spike, 3, 1), -10.0f);
    EXPECT_EQ (LimiterPanel::smoothedLoudness (dip, 3, 1), -20.0f);
    EXPECT_EQ (LimiterPanel::smoothedLoudness (small, 3, 1), -18.75f);
}

TEST (LimiterPanelHistory, TextsAsTheyRead)
{
    struct Case
    {
        juce::String got, expected;
    };
    const auto up = juce::String::fromUTF8 ("\xe2\x86\x91");
    const Case cases[] = {
        { LimiterPanel::zoomText (1.0f, -24.0f), "X1.0  Y1.0" },
        { LimiterPanel::zoomText (0.2f, -12.0f), "X5.0  Y2.0" },
        { LimiterPanel::zoomText (0.001f, -0.5f), "X100.0  Y24.0" },
        { LimiterPanel::spanText (0, 0, 0.3, 1.0f), "10.0s" },
        { LimiterPanel::spanText (0, 0, 0.3, 0.2f), "2.0s" },
        { LimiterPanel::spanText (1, 417, 0.3, 1.0f), "2:05" },
        { LimiterPanel::spanText (2, 1, 0.3, 1.0f), "0:00" },
        { LimiterPanel::spanText (1, 900, 0.3, 1.0f), "3:00" },
        { LimiterPanel::unityText (-0.04f), "UNITY -0.0 dB" },
        { LimiterPanel::unityText (0.0f), "UNITY +0.0 dB" },
        { LimiterPanel::unityText (1.5f), "UNITY +1.5 dB" },
        { LimiterPanel::unityText (-2.26f), "UNITY -2.3 dB" },
        { LimiterPanel::maxLineText (-100.0f, -100.0f, 8.0f), "PLR 8.0" },
        { LimiterPanel::maxLineText (-6.8f, -9.1f, 8.4f), "M" + up + "-6.8  S" + up + "-9.1  PLR 8.4" },
        { LimiterPanel::maxLineText (-6.8f, -100.0f, -1.0f), "M" + up + "-6.8" },
        { LimiterPanel::loudnessValueText (-90.0f), juce::String::fromUTF8 ("\xe2\x80\x93") },
        { LimiterPanel::loudnessValueText (-14.04f), "-14.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected);

    // The plan: the second line only with M max above -90 or a PLR; UNITY only while active.
    Fixture f;
    auto& p = f.panel;
    p.historyMode = 1;
    p.loudnessHistoryCount = 20;
    p.maxMomentaryLufs = -100.0f;
    p.maxShortTermLufs = -9.0f;
    p.plrDb = -1.0f;
    EXPECT_EQ (p.planHistory().maxLine, juce::String());
    p.plrDb = 8.0f;
    p.maxShortTermLufs = -100.0f;
    EXPECT_EQ (p.planHistory().maxLine, "PLR 8.0");
    EXPECT_EQ (p.planHistory().unityText, juce::String());
    p.unityActive = true;
    p.unityGainDb = -0.04f;
    EXPECT_EQ (p.planHistory().unityText, "UNITY -0.0 dB");
    EXPECT_EQ (p.planHistory().zoomText, "X1.0  Y1.0");
    p.historyMode = 0;
    EXPECT_EQ (p.planHistory().spanText, "10.0s");
    p.nextHistoryZoom();
    p.nextHistoryZoom();
    p.nextHistoryZoom();
    p.nextHistoryZoom();
    EXPECT_EQ (p.planHistory().spanText, "2.0s");
}

// The plan keeps its texts between ticks: after any sequence of changes each text is the one its
// values make now (-0 and +0 kept apart).
TEST (LimiterPanelHistory, KeptTextsFollowEveryChange)
{
    const unsigned seed = 7311u;
    std::printf ("LimiterPanelHistory seed %u\n", seed);
    std::mt19937 rng (seed);
    const float values[] = { -100.0f, -90.0f, -23.04f, -14.0f, -0.0f, 0.0f, 0.04f, 1.5f, 8.4f };
    const auto pick = [&rng, &values] { return values[rng() % std::size (values)]; };

    Fixture f;
    auto& p = f.panel;
    for (int step = 0; step < 400; ++step)
    {
        switch (rng() % 9)
        {
            case 0: p.shortTermNowLufs = pick(); break;
            case 1: p.integratedLufs = pick(); break;
            case 2: p.maxMomentaryLufs = pick(); break;
            case 3: p.maxShortTermLufs = pick(); break;
            case 4: p.plrDb = pick(); break;
            case 5: p.unityActive = ! p.unityActive; p.unityGainDb = pick(); break;
            case 6: p.historyZoom = (float) (1 + rng() % 10) / 10.0f; break;
            case 7: p.historyRangeDb = -(float) (3 + rng() % 40); break;
            default: p.historyMode = (int) (rng() % 3); p.loudnessHistoryCount = (int) (rng() % 600); break;
        }
        const auto plan = p.planHistory();
        SCOPED_TRACE (testing::Message() << "step " << step);
        const int count = (int) p.loudnessHistoryCount; // within the history's capacity
        EXPECT_EQ (plan.zoomText, LimiterPanel::zoomText (p.historyZoom, p.historyRangeDb));
        EXPECT_EQ (plan.spanText, LimiterPanel::spanText (p.historyMode, count, (double) p.loudnessHistoryStepSec, p.historyZoom));
        EXPECT_EQ (plan.unityText, p.unityActive ? LimiterPanel::unityText (p.unityGainDb) : juce::String());
        if (plan.loudnessPoints > 1)
        {
            EXPECT_EQ (plan.shortTermText, "S " + LimiterPanel::loudnessValueText (p.shortTermNowLufs));
            EXPECT_EQ (plan.integratedText, "I " + LimiterPanel::loudnessValueText (p.integratedLufs));
            const bool maxLine = p.maxMomentaryLufs > -90.0f || p.plrDb > 0.0f;
            EXPECT_EQ (plan.maxLine, maxLine ? LimiterPanel::maxLineText (p.maxMomentaryLufs, p.maxShortTermLufs, p.plrDb) : juce::String());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The GR bar

TEST (LimiterPanelBar, ReadoutFromTheGaugeValuesAndThePaintValues)
{
    ScopedTheme theme (0);
    Fixture f;
    auto& p = f.panel;
    const auto box = p.grBarReadoutArea.toNearestInt();
    const int column = box.getCentreX();
    const auto renderBar = [&p] {
        juce::Image image (juce::Image::ARGB, p.grBar.getWidth(), p.grBar.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        p.grBar.paintBackdrop (g, image.getBounds());
        p.grBar.renderGauge (g, image.getBounds());
        return image;
    };
    const auto barEnd = [column] (const juce::Image& image, int from) {
        // The last row of the bar (bright) below the read-out text.
        int last = -1;
        for (int y = from; y < image.getHeight(); ++y)
            if (image.getPixelAt (column, y).getBrightness() > 0.3f)
                last = y;
        return last;
    };

    // Before any capture the bar's range is -24, so -12 fills half the well (155 - 30 px).
    p.gaugeGrNowDb = -12.0f;
    p.gaugeGrHeldDb = -12.0f;
    auto image = renderBar();
    EXPECT_NEAR (barEnd (image, 30), 62, 2);

    // Captured: the history's height is the scale; a second capture without change renders nothing new.
    const int generation = p.grBar.generation.load();
    p.grBar.captureGaugeState();
    EXPECT_EQ (p.grBar.generation.load(), generation + 1);
    EXPECT_EQ (p.grBarRangeDb.load(), -24.0f);
    EXPECT_EQ (p.grBarScaleHeight.load(), 159.0f);
    EXPECT_EQ (p.grBarTextWidth.load(), 25.0f);
    p.grBar.captureGaugeState();
    EXPECT_EQ (p.grBar.generation.load(), generation + 1);
    image = renderBar();
    EXPECT_NEAR (barEnd (image, 30), 79, 2);
    p.nextHistoryRange(); // -18
    p.nextHistoryRange(); // -12
    p.grBar.captureGaugeState();
    EXPECT_EQ (p.grBar.generation.load(), generation + 2);
    image = renderBar();
    EXPECT_NEAR (barEnd (image, 30), 154, 2);

    // The update hook takes the changed flag by exchange.
    p.gaugeGrChanged = true;
    EXPECT_TRUE (p.grBar.updateGauge());
    EXPECT_FALSE (p.grBar.updateGauge());

    // The gauge reads only its own values; paint reads only the refresh's, and only while the
    // gauge thread does not draw the bar.
    p.resetHistoryZoom();
    p.gaugeGrNowDb = 0.0f;
    p.gaugeGrHeldDb = 0.0f;
    p.grNowDb = -12.0f;
    p.grHeldDb = -12.0f;
    image = renderBar();
    EXPECT_EQ (barEnd (image, 30), -1);
    const auto paintPanel = [&p] {
        juce::Image picture (juce::Image::ARGB, 746, 165, true);
        juce::Graphics g (picture);
        p.paint (g);
        return picture;
    };
    auto panel = paintPanel();
    const int panelColumn = (int) p.readoutArea.getCentreX();
    int lit = 0;
    for (int y = 35; y < 80; ++y)
        lit += panel.getPixelAt (panelColumn, y).getBrightness() > 0.3f ? 1 : 0;
    EXPECT_GT (lit, 20);
    p.grBar.active = true;
    panel = paintPanel();
    for (int y = 35; y < 80; ++y)
        EXPECT_LT (panel.getPixelAt (panelColumn, y).getBrightness(), 0.1f) << y;
    p.grBar.active = false;
}

TEST (LimiterPanelThreads, BarRenderedWhileThePrePassAndCaptureWrite)
{
    Fixture f;
    auto& p = f.panel;
    std::atomic<bool> done { false };
    std::atomic<int> renders { 0 };
    // The pre-pass's writes, from a thread of their own.
    std::thread prePass ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            p.gaugeGrNowDb.store (-(float) (i % 20), std::memory_order_relaxed);
            p.gaugeGrHeldDb.store (-(float) (i % 23), std::memory_order_relaxed);
            p.gaugeGrChanged.store (true, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    std::thread gaugeThread ([&] {
        juce::Image image (juce::Image::ARGB, 40, 170, true, juce::SoftwareImageType());
        for (int i = 0; i < 300; ++i)
        {
            if (p.grBar.updateGauge() || i % 8 == 0)
            {
                image.clear (image.getBounds());
                juce::Graphics g (image);
                p.grBar.paintBackdrop (g, image.getBounds());
                p.grBar.renderGauge (g, image.getBounds());
                ++renders;
            }
        }
        done = true;
    });
    // The message thread: layout, captures, zoom steps and the refresh's own values.
    for (int step = 0; ! done.load(); ++step)
    {
        p.setSize (step % 2 == 0 ? 746 : 700, 165);
        if (step % 3 == 0)
            p.nextHistoryRange();
        p.grBar.captureGaugeState();
        p.grNowDb = -(float) (step % 11);
        f.tick();
    }
    gaugeThread.join();
    prePass.join();
    EXPECT_GT (renders.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Pictures

TEST (LimiterPanelSnapshot, EveryThemeAndTheLimiterOff)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    Fixture f;
    auto& p = f.panel;
    constexpr int scale = 2;

    // A live picture: GR history with a limiting passage, loudness, target, integrated line, UNITY,
    // MONO monitored with polarity LR and DIM on.
    for (int i = 0; i < 300; ++i)
    {
        const float t = (float) i / 300.0f;
        p.grHistory[(size_t) i] = -std::max (0.0f, 6.0f * std::sin (t * 9.0f) + 2.0f * std::sin (t * 41.0f));
    }
    p.grHistoryWriteIndex = 0;
    p.loudnessHistoryCount = 400;
    for (int i = 0; i < 400; ++i)
        p.loudnessHistory[(size_t) i] = -16.0f + 3.0f * std::sin ((float) i * 0.05f) + ((i * 7919) % 13) * 0.2f;
    p.shortTermNowLufs = -13.8f;
    p.integratedLufs = -14.6f;
    p.targetLufs = -14.0f;
    p.maxMomentaryLufs = -8.2f;
    p.maxShortTermLufs = -11.0f;
    p.plrDb = 13.1f;
    p.unityActive = true;
    p.unityGainDb = 1.5f;
    setParam (f.apvts, "mono_monitor", 1.0f);
    setParam (f.apvts, "mon_pol", 3.0f);
    setParam (f.apvts, "mon_dim", 1.0f);
    setParam (f.apvts, "lim_mode", 1.0f);

    const auto shoot = [&] {
        f.tick();
        p.grNowDb = -4.2f;
        p.grHeldDb = -6.1f;
        juce::Image image (juce::Image::ARGB, 746 * scale, 165 * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        p.paintEntireComponent (g, false);
        return image;
    };

    juce::Image sheet (juce::Image::ARGB, 746 * scale, 165 * scale * (numThemes + 1), true);
    juce::Graphics sg (sheet);
    juce::Image on;
    for (int t = 0; t < numThemes; ++t)
    {
        ScopedTheme theme (t);
        lf.themeIndex = t;
        lf.applyThemePalette();
        const auto image = shoot();
        if (t == 0)
            on = image;
        sg.drawImageAt (image, 0, 165 * scale * t);
    }

    // The limiter off (Vivid): knobs and settings grey at 0.47, history coloured, monitor row opaque.
    ScopedTheme theme (0);
    lf.themeIndex = 0;
    lf.applyThemePalette();
    setParam (f.apvts, "lim_power", 0.0f);
    const auto off = shoot();
    sg.drawImageAt (off, 0, 165 * scale * numThemes);
    writeSnapshot (sheet, "limiter_panel_themes_and_off");
    writeSnapshot (off, "limiter_panel_off");
    writeSnapshot (on, "limiter_panel_live");
    writeSnapshot (on.getClippedImage (scaled ({ 0, 136, 446, 29 }, scale)).rescaled (446 * 4, 29 * 4), "limiter_panel_monitor_row_zoomed");

    for (auto* c : { (juce::Component*) &p.modeButton, (juce::Component*) &p.playArmButton, (juce::Component*) &p.ditherTypeButton })
        EXPECT_NEAR (c->getAlpha(), 0.47f, 0.5f / 255.0f);
    for (auto* c : { (juce::Component*) &p.stLinkKnob, (juce::Component*) &p.impactKnob, (juce::Component*) &p.inTrimKnob,
                     (juce::Component*) &p.playArmLabel })
    {
        EXPECT_NEAR (c->getAlpha(), 0.47f, 0.5f / 255.0f);
        const auto area = scaled (c->getBounds(), scale);
        EXPECT_GT (saturatedPixels (on, area), 10) << c->getBounds().toString();
        EXPECT_EQ (saturatedPixels (off, area, 40), 0) << c->getBounds().toString();
    }
    const auto history = scaled (p.historyArea.toNearestInt().reduced (2), scale);
    EXPECT_GT (saturatedPixels (off, history), 50) << "the history keeps its colours";
    const auto mono = scaled (p.monitorButtons[2].getBounds(), scale);
    EXPECT_EQ (p.monitorButtons[2].getAlpha(), 1.0f);
    EXPECT_GT (saturatedPixels (off, mono), 20) << "the monitor row keeps its colours";
    EXPECT_EQ (saturatedPixels (off, mono), saturatedPixels (on, mono));
}

TEST (LimiterPanelSnapshot, PolarityGapDrawsNoMissingGlyphBoxes)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    Fixture f;
    auto& p = f.panel;
    setParam (f.apvts, "mon_pol", 3.0f);
    const auto text = p.polarityButton.getButtonText();
    ASSERT_EQ (text.length(), 5);
    EXPECT_EQ (text.substring (0, 1), juce::String::fromUTF8 ("\xc3\x98"));
    EXPECT_EQ (text.substring (3), "LR");

    // The gap alone, in the button's font, draws nothing (a missing glyph would draw a box) and has
    // about the width of two thin spaces.
    const auto font = lf.getTextButtonFont (p.polarityButton, 13);
    const auto gap = text.substring (1, 3);
    juce::Image image (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (gap, image.getBounds(), juce::Justification::centred, false);
    }
    EXPECT_EQ (countPixelsNot (image, juce::Colours::transparentBlack), 0);
    const float width = font.getStringWidthFloat (gap);
    EXPECT_GT (width, 0.25f * font.getHeight());
    EXPECT_LT (width, 0.6f * font.getHeight());
    // And the whole text fits its 40 px button.
    EXPECT_LT (font.getStringWidthFloat (text), 40.0f - 12.0f);
}
