/*
 * Renders the correlation view off screen and checks its stored layout, its switches and overlays,
 * and the goniometer's pixels. Signals go in through publishBoth, pullSnapshots turns them into
 * view state, and a full render paints that state and stores the section, chip and meter areas,
 * which are read under layoutLock. Areas are therefore valid only after a render. Several tests
 * skip the signal path and write frames, modes or the correlation value straight into the view.
 * Expected positions come from a separate copy of the layout rules, so a layout change must be
 * made there as well.
 */
#include "ui/meters/CorrelationViewTestSupport.h"

#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace kestal::test::imageview;
using kestal::test::writeSnapshot;

namespace
{
// Expected colours pass through the theme mapping too, so comparisons with rendered pixels do not
// depend on which theme is active.
juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// The goniometer's geometry at a section rectangle, from the layout rules of the section.
struct GonioGeometry
{
    // Horizontally: a left chip column, a gap, the plot, a gap and a right chip column.
    // Vertically: the plot, two gaps and the meter strip at the bottom.
    float xL, iw, yG, avail, sh, wl, a, wr, gW, xR, gH, cx, cy, R;
    juce::Rectangle<float> strip;

    // Hands out space in a fixed order, each part taking its wish or what is left, so no size
    // turns negative. For the 378.67 x 303 section: iw = 370.67, avail = 295 - 12 = 283, gW =
    // 370.67 - 2 x 49 = 272.67, gH = 283 - 29 - 5 - 8 = 241 and R = 241 / 2 - 1 = 119.5.
    explicit GonioGeometry (juce::Rectangle<float> s)
    {
        xL = s.getX() + 4.0f;
        iw = std::max (s.getWidth() - 8.0f, 0.0f);
        const float ih = std::max (s.getHeight() - 8.0f, 0.0f), hr = std::min (ih, 12.0f);
        yG = s.getY() + 4.0f + hr;
        avail = ih - hr;
        sh = std::min (avail, 29.0f);
        // The strip is anchored to the bottom and takes its height before the plot does, so a low
        // section loses the plot first.
        strip = { xL, yG + avail - sh, iw, sh };
        wl = std::min (iw, 46.0f);
        a = std::min (iw - wl, 3.0f);
        const float rest = iw - wl - a;
        wr = std::min (rest, 46.0f);
        const float b = std::min (rest - wr, 3.0f);
        gW = rest - wr - b;
        xR = xL + iw - wr;
        const float sg = std::min (avail - sh, 5.0f), cg = std::min (avail - sh - sg, 8.0f);
        gH = avail - sh - sg - cg;
        cx = xL + wl + a + gW / 2.0f;
        cy = yG + gH / 2.0f;
        // The shorter side limits the circle, and one pixel is kept free at its edge. With no room
        // left this gives -1, whereas the view stores 0, so use R only for sections that can hold
        // a circle.
        R = std::min (gH, gW) / 2.0f - 1.0f;
    }
};

// The tolerance covers section widths in thirds of a pixel, which floats cannot hold exactly.
void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, const char* what)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 0.01f) << what;
    EXPECT_NEAR (actual.getY(), expected.getY(), 0.01f) << what;
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 0.01f) << what;
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 0.01f) << what;
}

// Pixels of the two images that differ inside an area.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    // An area may reach past the images: JUCE returns transparent black out there, so such
    // positions compare equal.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                ++n;
    return n;
}

// Over a background, a colour at an alpha byte.
int blend (int source, int background, int alpha) { return (source * alpha + background * (255 - alpha) + 127) / 255; }

// A goniometer frame of one point.
std::vector<CorrelationView::GonioPoint> onePoint (float x, float y) { return { { x, y } }; }

// Stereo test material: a mono mix, a wide (independent) pair and an anti-phase pair.
struct Material
{
    const char* name;
    // Both channels must have the same length, since they are published as a pair.
    std::vector<float> left, right;
};

std::vector<Material> material()
{
    std::vector<float> noiseL (8192), noiseR (8192);
    // A fixed seed makes the noise, and the pictures drawn from it, repeat from run to run.
    const unsigned seed = 20261217u;
    std::printf ("noise seed %u\n", seed);
    juce::Random random ((juce::int64) seed);
    for (size_t i = 0; i < noiseL.size(); ++i)
    {
        // Maps 0..1 to -0.2..0.2. The channels take alternate draws from one generator, which
        // makes them practically uncorrelated.
        noiseL[i] = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        noiseR[i] = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    }
    auto mono = sine (220.0, 0.3, 48000.0);
    const auto upper = sine (3300.0, 0.1, 48000.0);
    // The 3300 Hz tone adds a finer movement to the 220 Hz one; both are requested at the same
    // rate and so can be added sample by sample.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] += upper[i];
    auto inverted = mono;
    for (auto& v : inverted)
        v = -v;
    // Tests pick entries by index, 0 for mono and 1 for wide, so the order must stay.
    return { { "mono", mono, mono }, { "wide", noiseL, noiseR }, { "antiphase", mono, inverted } };
}

// Feeds one material pair through a number of pulls, each publishing it afresh.
void feed (TestView& t, const Material& m, int pulls)
{
    for (int i = 0; i < pulls; ++i)
    {
        t.publishBoth (m.left, m.right);
        t.view.pullSnapshots();
    }
}
} // namespace

//==================================================================================================
// Layout.

TEST (CorrelationViewPicture, SectionsLiveAreaAndNarrowViews)
{
    // Comes before the view so that JUCE's GUI is running when components are built and is shut
    // down only after they are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    t.render();
    {
        // Held in a block of its own: a SpinLock is not re-entrant, and the renders further down
        // store these same areas.
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        // Three equal sections share the width: 2 x 8 for margins, 2 x 10 for gaps and 3 x
        // 378.6667 add up to 1172. The second therefore starts at 8 + 378.6667 + 10 = 396.6667.
        expectRect (v.positionSectionArea, { 8.0f, 28.0f, 378.6667f, 303.0f }, "position");
        expectRect (v.widthSectionArea, { 396.6667f, 28.0f, 378.6667f, 303.0f }, "width");
        expectRect (v.gonioSectionArea, { 785.3333f, 28.0f, 378.6667f, 303.0f }, "goniometer");
        // The live area ends where the goniometer begins, 785.3333 rounded up to 786.
        EXPECT_EQ (v.liveArea, juce::Rectangle<int> (0, 0, 786, 335));
        // ON chips are 34 wide and flush with the right edge of their section; the TRAIL chip is
        // centred, hence half its width of 76 is subtracted.
        expectRect (v.onChipAreas[0], { 8.0f + 378.6667f - 34.0f, 29.0f, 34.0f, 13.0f }, "ON chip 0");
        expectRect (v.onChipAreas[2], { 785.3333f + 378.6667f - 34.0f, 29.0f, 34.0f, 13.0f }, "ON chip 2");
        expectRect (v.trailChipArea, { 8.0f + 378.6667f / 2.0f - 38.0f, 29.0f, 76.0f, 13.0f }, "TRAIL chip");
    }

    // Degenerate widths: nothing stored is negative.
    for (const int width : { 0, 5, 12, 20, 30, 35 })
    {
        // Margins and gaps alone need 36 pixels, so up to 35 no section has any width left and an
        // unclamped subtraction would go below zero.
        v.setSize (width, 335);
        t.render();
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        for (const auto& r : { v.positionSectionArea, v.widthSectionArea, v.gonioSectionArea, v.corrMeterArea, v.trailChipArea, v.dlyChipArea })
        {
            EXPECT_GE (r.getWidth(), 0.0f) << width;
            EXPECT_GE (r.getHeight(), 0.0f) << width;
        }
        EXPECT_GE (v.liveArea.getWidth(), 0) << width;
        // Compared exactly: the stored radius must be 0, not a small or negative remainder.
        EXPECT_EQ (v.gonioRadius, 0.0f) << width;
    }
}

TEST (CorrelationViewPicture, PartialRenderLeavesTheGoniometerAlone)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    // The goniometer needs content first; over an empty one, a wrongly repainted area could go
    // unnoticed.
    feed (t, material()[0], 6);
    auto image = t.render();
    // A juce::Image is a shared handle, so without a real copy the partial render would change the
    // reference as well.
    const auto before = image.createCopy();

    // New goniometer content and a new source: only the live area may change.
    v.gonioFrames.clear();
    v.gonioFrames.push_back (onePoint (0.3f, 0.3f));
    v.correlation = -0.8f;
    v.imageSource = 2;
    t.renderPartialOver (image);

    // The right edge of the live area at the default size; from this column on, the partial render
    // must leave the pixels as they were.
    const int gonioX = 786;
    EXPECT_EQ (differingPixels (image, before, { gonioX, 0, image.getWidth() - gonioX, image.getHeight() }), 0);
    // The opposite check: without it a partial render that paints nothing would pass.
    EXPECT_GT (differingPixels (image, before, { 0, 0, gonioX, 24 }), 0) << "the source chips were redrawn";
}

TEST (CorrelationViewPicture, SectionsSwitchedOffAndTheAreasTheyLeave)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    feed (t, material()[1], 4);
    t.render();
    juce::Rectangle<float> oldDly, oldMeter;
    juce::Point<float> oldCentre;
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        // Kept from before the switch-off, because the areas are emptied afterwards and the test
        // still has to click where they used to be.
        oldDly = v.dlyChipArea;
        oldMeter = v.corrMeterArea;
        oldCentre = v.gonioCentre;
        ASSERT_GT (v.gonioRadius, 0.0f);
    }

    // Below its title row a switched-off section shows its frame colour only.
    const auto frame = themed (0xff05070b);
    // Skips the 15-pixel title row and then one pixel on each side, where fractional section edges
    // mix with the surroundings. The goniometer's 785.33..1164 becomes columns 786 to 1162.
    const auto body = [] (juce::Rectangle<float> section) {
        return juce::Rectangle<float> (section.getX(), section.getY() + 15.0f, section.getWidth(), section.getHeight() - 15.0f)
            .getSmallestIntegerContainer()
            .reduced (1);
    };

    v.sectionOn[2] = false;
    auto image = t.render();
    EXPECT_EQ (kestal::test::countPixelsNot (image, frame, body (v.gonioSectionArea)), 0);
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        EXPECT_EQ (v.gonioRadius, 0.0f);
        EXPECT_TRUE (v.corrMeterArea.isEmpty());
        for (const auto& r : v.zoomChipAreas)
            EXPECT_TRUE (r.isEmpty());
        for (const auto& r : v.persistChipAreas)
            EXPECT_TRUE (r.isEmpty());
        for (const auto& r : v.speedChipAreas)
            EXPECT_TRUE (r.isEmpty());
        for (const auto& r : v.typeChipAreas)
            EXPECT_TRUE (r.isEmpty());
    }
    // The blank section neither starts a zoom drag nor shows the meter's tip.
    t.spy.clear();
    t.click (oldCentre);
    EXPECT_FALSE (v.zoomDragActive);
    EXPECT_TRUE (t.spy.begins.empty());
    // With the meter gone, its old place answers with the tip of the section itself.
    EXPECT_EQ (v.getTipKeyAt (oldMeter.getCentre().toInt()), "IMAGE.GONIO");
    writeSnapshot (image, "image_view_gonio_off");

    v.sectionOn[2] = true;
    v.sectionOn[1] = false;
    image = t.render();
    EXPECT_EQ (kestal::test::countPixelsNot (image, frame, body (v.widthSectionArea)), 0);
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        EXPECT_TRUE (v.dlyChipArea.isEmpty());
    }
    // The mode is remembered and compared after the click, since its starting value does not
    // matter here.
    const int dly = v.dlyMode.load();
    t.click (oldDly.getCentre());
    EXPECT_EQ (v.dlyMode.load(), dly);
    writeSnapshot (image, "image_view_width_off");

    // Section 0 off keeps its TRAIL chip.
    v.sectionOn[1] = true;
    v.sectionOn[0] = false;
    image = t.render();
    EXPECT_EQ (kestal::test::countPixelsNot (image, frame, body (v.positionSectionArea)), 0);
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        EXPECT_FALSE (v.trailChipArea.isEmpty());
        EXPECT_GT (kestal::test::countPixelsNot (image, frame, v.trailChipArea.toNearestInt()), 0);
    }
    EXPECT_TRUE (v.positionPlotArea.isEmpty());
    writeSnapshot (image, "image_view_position_off");

    // A partial render keeps what the last full render stored.
    v.sectionOn[0] = true;
    t.render();
    // The render with the section off empties the stored areas and supplies a picture without a
    // goniometer. The next full render stores them again, and the partial render over the old
    // picture must then leave them filled.
    v.sectionOn[2] = false;
    auto keep = t.render();
    v.sectionOn[2] = true;
    t.render();
    t.renderPartialOver (keep);
    const juce::SpinLock::ScopedLockType sl (v.layoutLock);
    EXPECT_GT (v.gonioRadius, 0.0f);
    EXPECT_FALSE (v.corrMeterArea.isEmpty());
}

TEST (CorrelationViewPicture, TipOverlayNeedsTextAreaAndImage)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    // Taken before a tip is set, this picture is the reference for each case below.
    const auto plain = t.render();
    // The two places lie well apart, so tip and pill changes are counted separately.
    const juce::Rectangle<int> line (300, 2, 500, 20), pillArea (1100, 4, 40, 16);
    const auto setTips = [&] (juce::String text, juce::Rectangle<int> area, juce::Image pill, juce::Rectangle<int> pillBox) {
        // Sets the four values together under the lock, so a case inherits nothing from the one
        // before.
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.tipText = text;
        v.tipLineArea = area;
        v.tipsPillImage = pill;
        v.tipsPillArea = pillBox;
    };
    // One solid colour, because the 8 x 4 image is drawn into a 40 x 16 box and its centre must
    // stay pure red after scaling.
    juce::Image red (juce::Image::ARGB, 8, 4, true);
    red.clear (red.getBounds(), juce::Colours::red);

    struct Case
    {
        const char* name;
        juce::String text;
        juce::Rectangle<int> area;
        bool pillImage;
        juce::Rectangle<int> pillBox;
        bool drawsTip, drawsPill;
    };
    // Tip and pill each need two things: text and an area, or an image and an area. The cases take
    // one away at a time and expect an unchanged picture.
    const Case cases[] = {
        { "empty text", {}, line, false, {}, false, false },
        { "empty tip area", "Band handles", {}, false, {}, false, false },
        { "tip", "Band handles", line, false, {}, true, false },
        { "null pill image", {}, {}, false, pillArea, false, false },
        { "empty pill area", {}, {}, true, {}, false, false },
        { "pill", {}, {}, true, pillArea, false, true },
    };
    for (const auto& c : cases)
    {
        setTips (c.text, c.area, c.pillImage ? red : juce::Image(), c.pillBox);
        const auto image = t.render();
        EXPECT_EQ (differingPixels (image, plain, line) > 0, c.drawsTip) << c.name;
        EXPECT_EQ (differingPixels (image, plain, pillArea) > 0, c.drawsPill) << c.name;
        if (c.drawsPill)
        {
            EXPECT_EQ (image.getPixelAt (pillArea.getCentreX(), pillArea.getCentreY()).getARGB(), 0xffff0000u);
        }
    }
}

TEST (CorrelationViewPicture, ActivityFlagsFollowTheWideSwitches)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    struct Case
    {
        float bypass, amountOn, amount, monoOn, mono;
        bool wing, monoFade;
    };
    // Bypass switches both flags off, while each enable switch affects just its own. The pairs at
    // 0.012 and 0.013 pin the amount from which a flag turns on.
    const Case cases[] = {
        { 0, 1, 0.5f, 1, 0.5f, true, true },     { 1, 1, 0.5f, 1, 0.5f, false, false },  { 0, 0, 0.5f, 1, 0.5f, false, true },
        { 0, 1, 0.5f, 0, 0.5f, true, false },     { 0, 1, 0.012f, 1, 0.012f, false, false }, { 0, 1, 0.013f, 1, 0.013f, true, true },
        { 0, 1, 2.0f, 1, 1.0f, true, true },      { 0, 1, 0.0f, 1, 0.0f, false, false },
    };
    for (const auto& c : cases)
    {
        setParam (t.processor, "wide_bypass", c.bypass);
        setParam (t.processor, "wide_amt_en", c.amountOn);
        setParam (t.processor, "wide_amt", c.amount);
        setParam (t.processor, "wide_mono_en", c.monoOn);
        setParam (t.processor, "wide_mono", c.mono);
        // The flags are refreshed while rendering, so a parameter change shows without a pull.
        t.render();
        EXPECT_EQ (t.view.wingShareActive, c.wing) << c.bypass << " " << c.amountOn << " " << c.amount;
        EXPECT_EQ (t.view.monoFadeActive, c.monoFade) << c.bypass << " " << c.monoOn << " " << c.mono;
    }
    // The order is fixed: 0 for the current signal, 1 for the original, 2 for wing share and 3 for
    // mono fade.
    EXPECT_EQ (t.view.mapColours[0], themed (0xfff3f3f2));
    EXPECT_EQ (t.view.mapColours[1], themed (0xff2e4ce0));
    EXPECT_EQ (t.view.mapColours[2], themed (0xffb01a87));
    EXPECT_EQ (t.view.mapColours[3], themed (0xff5cc8ff));
}

//==================================================================================================
// Goniometer.

TEST (CorrelationViewGonio, StoredAreasFollowTheLayout)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    t.render();
    juce::Rectangle<float> section;
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        section = v.gonioSectionArea;
    }
    const GonioGeometry m (section);
    // Four chips at a pitch of 16 are 3 x 16 + 13 = 61 high, so -30.5 centres them on the circle.
    // They stay 12 below the plot's top and 4 above the lower chip block: 119 = 54 + 4 + 61. At
    // the default size cy = 164.5, which gives 134.
    const float yZ = m.cy - 30.5f < m.yG + 12.0f ? m.yG + 12.0f : std::min (m.yG + m.gH - 119.0f, m.cy - 30.5f);
    // The same rule for two chips: 16 + 13 = 29 high, half of it 14.5, and 87 = 54 + 4 + 29.
    const float yT = m.cy - 14.5f < m.yG + 12.0f ? m.yG + 12.0f : std::min (m.yG + m.gH - 87.0f, m.cy - 14.5f);
    // The lower block is 11 for its heading plus 2 x 15 + 13 for three chips, 54 in total, so the
    // last chip ends exactly at the plot's bottom.
    const float yO = m.yG + m.gH - 54.0f;

    const juce::SpinLock::ScopedLockType sl (v.layoutLock);
    EXPECT_NEAR (v.gonioCentre.x, m.cx, 0.01f);
    EXPECT_NEAR (v.gonioCentre.y, m.cy, 0.01f);
    EXPECT_NEAR (v.gonioRadius, m.R, 0.01f);
    EXPECT_NEAR (m.R, 119.5f, 0.01f) << "at the design size";
    expectRect (v.corrMeterArea, m.strip, "meter");
    for (int k = 0; k < 4; ++k)
        expectRect (v.zoomChipAreas[(size_t) k], { m.xR + m.wr / 2.0f - 17.0f, yZ + 16.0f * (float) k, 34.0f, 13.0f }, "zoom");
    for (int k = 0; k < 2; ++k)
        expectRect (v.typeChipAreas[(size_t) k], { m.xL + m.wl / 2.0f - 20.0f, yT + 16.0f * (float) k, 40.0f, 13.0f }, "type");
    for (int i = 0; i < 3; ++i)
    {
        // 44-pixel chips sit in the 46-pixel side columns with one pixel free on either side.
        expectRect (v.persistChipAreas[(size_t) i], { m.xR + 1.0f, yO + 11.0f + 15.0f * (float) i, 44.0f, 13.0f }, "persist");
        expectRect (v.speedChipAreas[(size_t) i], { m.xL + 1.0f, yO + 11.0f + 15.0f * (float) i, 44.0f, 13.0f }, "speed");
    }
}

TEST (CorrelationViewGonio, TooSmallForACircle)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // At height 60 the section is 28 high: 20 inside its margins, 12 of them for the title row and
    // 8 for the strip, which leaves a plot height of 0.
    TestView t (48000.0, 1172, 60);
    auto& v = t.view;
    // A point and a correlation value are set so that a trace or needle drawn by mistake would
    // show up as another colour.
    v.gonioFrames.push_back (onePoint (0.1f, 0.1f));
    v.correlation = 0.5f;
    const auto image = t.render();
    juce::Rectangle<float> section;
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        section = v.gonioSectionArea;
        EXPECT_EQ (v.gonioRadius, 0.0f);
        EXPECT_TRUE (v.corrMeterArea.isEmpty());
    }
    // Below the title row only the frame colour and the black band.
    const auto area = juce::Rectangle<float> (section.getX(), section.getY() + 15.0f, section.getWidth(), section.getHeight() - 15.0f)
                          .getSmallestIntegerContainer()
                          .reduced (1);
    juce::Rectangle<int> chip;
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        chip = v.onChipAreas[2].getSmallestIntegerContainer().expanded (8);
    }
    int others = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (chip.contains (x, y))
                continue; // the ON chip's soft shadow
            const auto c = image.getPixelAt (x, y).getARGB();
            if (c != themed (0xff05070b).getARGB() && c != themed (0xff000000).getARGB())
                ++others;
        }
    EXPECT_EQ (others, 0);
    writeSnapshot (image, "image_view_too_small_for_circle");
}

TEST (CorrelationViewGonio, OnePointFrames)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    // Run at both scales because a dot is measured in physical pixels: it stays 2 x 2 when the
    // picture doubles.
    for (const float scale : { 1.0f, 2.0f })
    {
        v.gonioFrames.clear();
        // In LINE a segment takes two points, so a frame of one must leave the picture unchanged.
        v.gonType = 0;
        // gon_type is read at each pull; the picture uses the mirror.
        const auto empty = t.render (scale);
        v.gonioFrames.push_back (onePoint (0.3f, 0.2f));
        const auto line = t.render (scale);
        juce::Rectangle<int> changed;
        for (int y = 0; y < line.getHeight(); ++y)
            for (int x = 0; x < line.getWidth(); ++x)
                if (line.getPixelAt (x, y) != empty.getPixelAt (x, y))
                    changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });
        // The union of changed pixels is kept only so that a failure tells where something was
        // drawn.
        EXPECT_TRUE (changed.isEmpty()) << "LINE, scale " << scale << ": " << changed.toString();

        // DOTS against an empty DOTS picture (the TYPE chips differ from LINE's).
        v.gonType = 1;
        v.gonioFrames.clear();
        const auto emptyDots = t.render (scale);
        v.gonioFrames.push_back (onePoint (0.3f, 0.2f));
        const auto dots = t.render (scale);
        juce::Point<float> c;
        float r;
        {
            const juce::SpinLock::ScopedLockType sl (v.layoutLock);
            c = v.gonioCentre;
            r = v.gonioRadius;
        }
        const float zr = v.gonZoom.load() * r;
        // Positive y points up, hence the minus, and the scale is applied before rounding because
        // dots snap to physical pixels.
        const int qx = (int) std::round ((c.x + 0.3f * zr) * scale), qy = (int) std::round ((c.y - 0.2f * zr) * scale);
        EXPECT_EQ (differingPixels (dots, emptyDots, emptyDots.getBounds()), 4) << "scale " << scale;
        // Together with the count for the whole picture, this shows that the four changed pixels
        // are exactly this block and nothing else moved.
        EXPECT_EQ (differingPixels (dots, emptyDots, { qx - 1, qy - 1, 2, 2 }), 4) << "scale " << scale;
    }
}

TEST (CorrelationViewGonio, OlderFramesFade)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    v.gonType = 1;
    const auto trace = themed (0xfff3f3f2);
    const auto background = themed (0xff05070b);

    struct Case
    {
        int persist, frames;
    };
    // 8 and 16 frames remain visible throughout. With 12 at persistence 1 the oldest, at age 11,
    // has 0.92 x 0.7^11 = 0.018 and falls under the 0.025 cut-off, while age 10 still has 0.026.
    for (const auto c : { Case { 1, 8 }, Case { 2, 16 }, Case { 1, 12 } })
    {
        v.gonPersist = c.persist;
        v.gonioFrames.clear();
        // Steps of 0.06 put neighbouring dots about 7 pixels apart at this radius, so each 2 x 2
        // dot can be probed alone.
        for (int k = 0; k < c.frames; ++k)
            v.gonioFrames.push_back (onePoint (-0.45f + 0.06f * (float) k, 0.5f));
        const auto image = t.render();
        juce::Point<float> centre;
        float r;
        {
            const juce::SpinLock::ScopedLockType sl (v.layoutLock);
            centre = v.gonioCentre;
            r = v.gonioRadius;
        }
        const double p = c.persist == 2 ? 0.82 : 0.7;
        for (int k = 0; k < c.frames; ++k)
        {
            // The last frame is the newest and has age 0.
            const int age = c.frames - 1 - k;
            const double alpha = 0.92 * std::pow (p, age);
            // Uses the radius without a zoom factor, which relies on the view starting at zoom 1.
            const int qx = (int) std::round (centre.x + (-0.45f + 0.06f * (float) k) * r);
            const int qy = (int) std::round (centre.y - 0.5f * r);
            const auto px = image.getPixelAt (qx - 1, qy - 1);
            // The alpha is rounded to a byte before blending, as it is on drawing: at age 0, 0.92
            // x 255 = 234.6 gives 235.
            const int expected = alpha < 0.025 ? background.getRed() : blend (trace.getRed(), background.getRed(), (int) std::nearbyint (alpha * 255.0));
            EXPECT_NEAR (px.getRed(), expected, 1) << "persist " << c.persist << ", age " << age;
        }
    }
    // The oldest of 8 frames keeps alpha 0.076 and the oldest of 16 keeps 0.047, both above the
    // cut-off.
    EXPECT_NEAR (0.92 * std::pow (0.7, 7), 0.076, 0.001);
    EXPECT_NEAR (0.92 * std::pow (0.82, 15), 0.047, 0.001);
}

TEST (CorrelationViewGonio, ZoomReadoutAndSelectedChip)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    struct Case
    {
        float zoom;
        const char* text;
        int selected;
    };
    // The chips stand for 0.5, 1, 2 and 4 in that order; 1.5 lies between two of them, so the
    // read-out shows it but no chip is selected.
    for (const auto c : { Case { 1.5f, "x1.5", -1 }, Case { 2.0f, "x2", 2 }, Case { 0.5f, "x0.5", 0 }, Case { 4.0f, "x4", 3 }, Case { 1.0f, "x1", 1 } })
    {
        v.gonZoom = c.zoom;
        const auto image = t.render();
        EXPECT_EQ (CorrelationView::zoomText (c.zoom), c.text);
        std::array<juce::Rectangle<float>, 4> chips;
        {
            const juce::SpinLock::ScopedLockType sl (v.layoutLock);
            chips = v.zoomChipAreas;
        }
        // The selected chip's outline brightens its top edge.
        for (int k = 0; k < 4; ++k)
        {
            const auto px = image.getPixelAt ((int) chips[(size_t) k].getCentreX(), (int) chips[(size_t) k].getY());
            EXPECT_EQ (px.getBrightness() > 0.5f, k == c.selected) << c.zoom << " chip " << k;
        }
    }
}

TEST (CorrelationViewGonio, CorrelationNeedle)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    juce::Rectangle<float> section;
    t.render();
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        section = v.gonioSectionArea;
    }
    const GonioGeometry m (section);
    // The bar is 1.8 radii long, here 215.1, unless the strip is narrower.
    const float mw = std::min (1.8f * m.R, m.iw - 6.0f);
    // Centred under the circle but kept one pixel inside the strip. The cap of iw - 6 above keeps
    // the lower clamp limit below the upper one, which std::clamp requires.
    const float mx = std::clamp (m.cx, m.xL + 1.0f + mw / 2.0f, m.xL + m.iw - 1.0f - mw / 2.0f) - mw / 2.0f;
    // The label row takes up to 11 of the 27 inner pixels, leaving a bar 16 high that is probed at
    // mid-height.
    const float lh = std::min (m.sh - 2.0f, 11.0f), by = m.strip.getY() + 1.0f + lh, bh = m.sh - 2.0f - lh;
    const int rowY = (int) (by + bh / 2.0f);

    struct Case
    {
        float correlation;
        juce::uint32 colour;
    };
    // Zero shares its colour with positive values; the switch happens only below it.
    for (const auto c : { Case { -0.3f, 0xffcc3344 }, Case { 0.0f, 0xff22b8b0 }, Case { 0.7f, 0xff22b8b0 } })
    {
        v.correlation = c.correlation;
        const auto image = t.render();
        // The range -1..1 runs to 8 pixels short of either end of the bar. With mw = 215.1 the
        // reach is 99.55, so -0.3 lies about 30 pixels left of the middle.
        const float x = mx + mw / 2.0f + c.correlation * (mw / 2.0f - 8.0f);
        const auto needle = themed (c.colour);
        const auto bar = themed (0xff07080b);
        // The needle spans x - 1 .. x + 1: the pixel under its middle is mostly needle.
        const auto px = image.getPixelAt ((int) std::ceil (x - 1.0f), rowY);
        // The wide tolerance allows for a needle edge that covers the probed pixel only in part.
        EXPECT_NEAR (px.getRed(), blend (needle.getRed(), bar.getRed(), 0xf5), 40) << c.correlation;
        EXPECT_NEAR (px.getGreen(), blend (needle.getGreen(), bar.getGreen(), 0xf5), 40) << c.correlation;
        // The mirrored place holds no needle.
        if (c.correlation != 0.0f)
        {
            // Looking at the opposite side as well catches a needle drawn with the wrong sign.
            const float mirrored = mx + mw / 2.0f - c.correlation * (mw / 2.0f - 8.0f);
            const auto other = image.getPixelAt ((int) std::ceil (mirrored - 1.0f), rowY);
            EXPECT_GT (std::abs (other.getRed() - px.getRed()) + std::abs (other.getGreen() - px.getGreen()), 60) << c.correlation;
        }
    }
    EXPECT_LT (mx + mw / 2.0f - 0.3f * (mw / 2.0f - 8.0f), mx + mw / 2.0f);
}

TEST (CorrelationViewGonio, PicturesOfMaterial)
{
    juce::ScopedJuceInitialiser_GUI gui;
    for (const auto& m : material())
        for (const int type : { 0, 1 })
        {
            // A new view for each picture, so no frames of the previous material remain.
            TestView t;
            // Has to be set before feeding, because the type is taken over during a pull.
            setParam (t.processor, "gon_type", (float) type);
            feed (t, m, 10);
            const auto image = t.render();
            EXPECT_GT (kestal::test::countPixelsNot (image, themed (0xff05070b)), 0);
            writeSnapshot (image, juce::String ("image_view_") + m.name + (type == 0 ? "_line" : "_dots"));
        }
}

TEST (CorrelationViewGonio, KeptSegmentOutlinesDrawTheSamePictureAsStrokingAnew)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto wide = material()[1];
    // Frames that differ: the pair moved on by some samples at each pull.
    const auto pull = [&wide] (TestView& t, int n)
    {
        auto l = wide.left, r = wide.right;
        // Both channels turn by the same amount, which keeps their relation and changes only the
        // frame. The offset must stay within the signal; the largest here is 97 x 20 = 1940 of
        // 8192.
        std::rotate (l.begin(), l.begin() + 97 * n, l.end());
        std::rotate (r.begin(), r.begin() + 97 * n, r.end());
        t.publishBoth (l, r);
        t.view.pullSnapshots();
    };
    for (const float scale : { 1.0f, 2.0f })
        for (const float persist : { 1.0f, 2.0f })
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", persistence " + juce::String (persist));
            TestView t;
            auto& v = t.view;
            setParam (t.processor, "gon_persist", persist);
            for (int n = 0; n < 20; ++n)
                pull (t, n);
            const int frames = (int) v.gonioFrames.size();
            // More than a few frames are needed, or stroking one new frame could not be told apart
            // from stroking the whole set.
            ASSERT_GT (frames, 4);
            // The circle, in the picture's pixels (the rest of the view moves on from render to render).
            const auto circle = [&v, scale]
            {
                const juce::SpinLock::ScopedLockType sl (v.layoutLock);
                // Two extra pixels take in the line width at the rim; the coordinates are scaled
                // because the picture is compared in physical pixels.
                return (juce::Rectangle<float> (v.gonioCentre, v.gonioCentre).expanded (v.gonioRadius + 2.0f) * scale).getSmallestIntegerContainer();
            };

            // Every frame stroked once; a render with nothing new strokes nothing.
            const int before = v.gonioStrokeBuilds;
            // The counter is compared as a difference, so strokes built earlier do not matter.
            const auto first = t.render (scale);
            EXPECT_EQ (v.gonioStrokeBuilds - before, frames);
            const int built = v.gonioStrokeBuilds;
            const auto again = t.render (scale);
            EXPECT_EQ (v.gonioStrokeBuilds, built);
            EXPECT_EQ (differingPixels (first, again, circle()), 0);

            // A new frame: only it is stroked, and the picture is the one every segment stroked anew gives.
            pull (t, 20);
            const auto kept = t.render (scale);
            // Exactly one more than before: the frames that stayed must reuse their kept outlines.
            EXPECT_EQ (v.gonioStrokeBuilds, built + 1);
            // Dropping the kept outlines forces the next render to stroke everything, which gives
            // the picture the kept ones have to match.
            v.gonioStrokes.clear();
            const auto fresh = t.render (scale);
            EXPECT_EQ (differingPixels (kept, fresh, circle()), 0);
            // Makes sure the new frame is visible at all; otherwise the equality above would prove
            // little.
            EXPECT_GT (differingPixels (kept, first, circle()), 0);

            // Another zoom places every frame anew.
            setParam (t.processor, "gon_zoom", 2.0f);
            // The view takes the new zoom over in a pull, so rendering alone would still use the
            // old one.
            t.view.pullSnapshots();
            const int beforeZoom = v.gonioStrokeBuilds;
            const auto zoomed = t.render (scale);
            // Kept outlines are tied to the zoom, so several frames, not just a possible new one,
            // must be built again.
            EXPECT_GT (v.gonioStrokeBuilds - beforeZoom, 1);
            v.gonioStrokes.clear();
            EXPECT_EQ (differingPixels (zoomed, t.render (scale), circle()), 0);
        }
}
