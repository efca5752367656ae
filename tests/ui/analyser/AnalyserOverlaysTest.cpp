/*
 * Checks the overlays that FFTMeterComponent draws over its spectrum plot: dynamic bands, filter
 * ranges, route marks, labels, the emphasis curve and the box zoom. The tests set processor
 * parameters and published meters through a rig, run one drawer, then examine what comes out. That
 * output is either pixels of an image or, while mesh capture is set for the thread, coloured
 * triangles in device pixels, so several drawers are checked on both paths. Expected positions
 * come from a separately written log axis, and expected colours are worked out under the theme
 * active at that moment. View limits, meters and enables are shared state within a test, so many
 * steps put them back before the next case.
 */
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/AnalyserRig.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/GradientQuads.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
// In logical pixels the plot ends at x = 28 + 1116 = 1144 and y = 26 + 287 = 313. These numbers
// must agree with the analyser size the rig sets up, since every expected position below is built
// on them.
constexpr float plotX = 28.0f, plotY = 26.0f, plotW = 1116.0f, plotH = 287.0f;

// The design colours of the overlays.
constexpr juce::uint32 d1Colour = 0xff14ce96, d2Colour = 0xffc6d42b, compColour = 0xff1cb8ba, satColour = 0xffba4f4f,
                       redColour = 0xffdd4455, eqCutColour = 0xfff3f3f2;

// The result depends on the theme active when this is called, so tests that switch themes call it
// after creating their ScopedTheme and not once up front.
juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// The analyser's frequency axis, written out: log from fMin to fMax over the plot width.
float xOf (float hz, float lo = 10.0f, float hi = 48000.0f)
{
    // Clamping sends a frequency outside the view to the nearer plot edge and keeps the logarithm
    // away from 0 Hz. For 1000 Hz in the default view, ln(100) / ln(4800) is about 0.543, which
    // gives x of about 634.3.
    hz = juce::jlimit (lo, hi, hz);
    return plotX + plotW * std::log (hz / lo) / std::log (hi / lo);
}

// The processor and its analyser at the editor's analyser size (plot 1116 x 287 at (28, 26)), with
// every unit's overlay switched off unless a test switches it on.
struct OverlayRig : kestal::test::AnalyserRig
{
    // Setting all these parameters explicitly makes the tests independent of the processor's
    // defaults. With the units powered and not bypassed, a test only has to switch on the one
    // enable it needs, and a drawer that still paints nothing does so because of that enable or
    // its range.
    OverlayRig() : AnalyserRig (48000.0, false)
    {
        for (const char* id : { "locut_en", "hicut_en", "comp_band_en", "comp_key_en", "sat_band_en", "sat_post_en", "de_en", "de2_en" })
            set (id, 0.0f);
        for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power" })
            set (id, 1.0f);
        for (const char* id : { "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass" })
            set (id, 0.0f);
    }

    // Reads the stored value in the parameter's own units. JUCE returns a null pointer for an id
    // that the parameter tree lacks and this reads through it, so pass only ids that exist.
    float raw (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    // Runs a drawer with mesh capture set for this thread at the given scale.
    template <typename Draw>
    gfx::TraceMeshes capture (Draw&& draw, float scale = 1.0f, juce::Image* drawn = nullptr)
    {
        // The mesh list is local to each call, so vertices from an earlier capture cannot add to
        // the counts that the tests assert.
        gfx::TraceMeshes meshes;
        // Set and clear surround the paint on the same thread. Without the clear, later picture()
        // calls on this thread would still be capturing, and their checks for filled pixels would
        // find nothing.
        analyser->overlayMeshTarget.set (meshes, scale);
        auto image = picture (draw);
        analyser->overlayMeshTarget.clear();
        // The image holds whatever the drawer still painted while capturing, such as its labels.
        // Tests ask for it to show that text stays on the CPU path while the fills go to the mesh.
        if (drawn != nullptr)
            *drawn = image;
        return meshes;
    }

};

// Coordinates are truncated, so x = 634.3 reads pixel column 634. JUCE returns transparent black
// outside the image, which reads as alpha 0.
int alphaAt (const juce::Image& image, float x, float y) { return image.getPixelAt ((int) x, (int) y).getAlpha(); }

// Counts pixels with any alpha at all, so a fill at alpha 1 counts as much as solid text. It can
// prove that an area is empty, but it cannot tell a label from a band fill beneath it; maxAlpha
// serves that case.
int inkIn (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}

// Finds text or lines lying over a translucent fill: if the strongest alpha equals the fill's own,
// nothing else was painted there. An empty area gives 0.
int maxAlpha (const juce::Image& image, juce::Rectangle<int> area)
{
    int m = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            m = std::max (m, (int) image.getPixelAt (x, y).getAlpha());
    return m;
}

// The vertex colour as a juce colour with its alpha byte.
juce::Colour vertexColour (const gfx::FillVtx& v)
{
    // Converting to 8 bits per channel rounds the floats, so colours read this way are compared
    // with a tolerance of 1. Exact alpha checks use the float in the vertex instead.
    return juce::Colour::fromFloatRGBA (v.r, v.g, v.b, v.a);
}

// Alpha is left out on purpose of the comparison, because callers check it separately. The
// tolerance grows as alpha falls: JUCE stores ARGB pixels premultiplied, so at alpha 30 one stored
// step is worth 255 / 30, or about 8.5, in the colour read back.
void expectRgbNear (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what;
}

// The quads of a list: groups of six vertices as rectangles (left, top, right, bottom).
std::vector<juce::Rectangle<float>> quadRects (const std::vector<gfx::FillVtx>& list)
{
    std::vector<juce::Rectangle<float>> out;
    // Vertex 0 of a quad is (x0, y0) and vertex 4 is (x1, y1), which is enough to rebuild the
    // rectangle. The test of i + 5 skips an incomplete group at the end, and an empty list gives
    // no rectangles.
    for (size_t i = 0; i + 5 < list.size(); i += 6)
        out.push_back (juce::Rectangle<float>::leftTopRightBottom (list[i].x, list[i].y, list[i + 4].x, list[i + 4].y));
    return out;
}
} // namespace

//==================================================================================================

TEST (OverlayQuads, SixVerticesInOrderWithTheirColoursUnclippedAndStraight)
{
    // Colour b has alpha 0 but a strong RGB. Premultiplied output would turn its RGB into 0, so
    // comparing the channels exactly shows that the colours stay straight.
    const gfx::Rgba a { 0.1f, 0.2f, 0.3f, 0.05f }, b { 0.9f, 0.8f, 0.7f, 0.0f };
    struct Case
    {
        const char* name;
        bool horizontal;
        float x0, x1, y0, y1;
    };
    // The third case lies far outside the plot, and the fourth has its end before its start. The
    // helpers are expected to pass both through unchanged, without clipping, sorting or rounding.
    const Case cases[] = {
        { "horizontal", true, 10.0f, 30.0f, 5.0f, 25.0f },
        { "vertical", false, 10.0f, 30.0f, 5.0f, 25.0f },
        { "horizontal outside any plot", true, -40.5f, 5000.25f, -3.0f, 9000.0f },
        { "vertical reversed", false, 30.0f, 10.0f, 25.0f, 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The vertex already in the list is a sentinel. After one quad the size must be 1 + 6 = 7
        // and the sentinel's x must still be 1, which fails if a helper clears or overwrites the
        // list.
        std::vector<gfx::FillVtx> list { { 1, 2, 3, 4, 5, 6 } }; // appended to, never cleared
        if (c.horizontal)
            gfx::appendHGradientQuad (list, c.y0, c.y1, c.x0, a, c.x1, b);
        else
            gfx::appendVGradientQuad (list, c.x0, c.x1, c.y0, a, c.y1, b);
        ASSERT_EQ (list.size(), 7u);
        EXPECT_EQ (list[0].x, 1.0f);

        // (x0,y0) (x1,y0) (x0,y1) and (x1,y0) (x1,y1) (x0,y1).
        const float xs[6] { c.x0, c.x1, c.x0, c.x1, c.x1, c.x0 };
        // Read together with xs, this gives two triangles that share the diagonal from (x1, y0) to
        // (x0, y1). Other tests index vertices by this order: 0 is on the top edge, 2 on the
        // bottom edge and 4 is the far corner.
        const float ys[6] { c.y0, c.y0, c.y1, c.y0, c.y1, c.y1 };
        for (int i = 0; i < 6; ++i)
        {
            const auto& v = list[(size_t) i + 1];
            EXPECT_EQ (v.x, xs[i]) << i;
            EXPECT_EQ (v.y, ys[i]) << i;
            // Horizontal: colour by x; vertical: colour by y. Straight alpha: RGB as passed.
            const bool first = c.horizontal ? v.x == c.x0 : v.y == c.y0;
            const auto& want = first ? a : b;
            EXPECT_EQ (v.r, want.r) << i;
            EXPECT_EQ (v.g, want.g) << i;
            EXPECT_EQ (v.b, want.b) << i;
            EXPECT_EQ (v.a, want.a) << i;
        }
    }
}

//==================================================================================================

TEST (AnalyserOverlays, DynBandRegionLineAndTintAcrossThemes)
{
    // In PEAK mode the band is one region and one centre line, with no dashes, so its geometry is
    // the same for each row. Only the theme and the reduction change, and they drive the tint and
    // both alphas.
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("de_en", 1.0f);
    rig.set ("de_freq", 2000.0f);
    rig.set ("de_bw", 1.0f);
    rig.set ("de_mode", 0.0f); // PEAK

    struct Case
    {
        int theme;
        float gr;
        float activity;
    };
    // Activity is the reduction divided by 12 dB and limited to 0 to 1: -3 dB gives 0.25, -6 dB
    // gives 0.5, and -30 dB stays at 1 like -12 dB.
    const Case cases[] = { { 0, 0.0f, 0.0f }, { 0, -6.0f, 0.5f }, { 0, -12.0f, 1.0f }, { 0, -30.0f, 1.0f },
                           { 3, 0.0f, 0.0f }, { 3, -12.0f, 1.0f }, { 5, -3.0f, 0.25f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("theme " + juce::String (c.theme) + ", reduction " + juce::String (c.gr));
        kestal::test::ScopedTheme theme (c.theme);
        const auto band = themed (d1Colour);
        // The band colour passed in is already themed, and the expected result themes the red mix
        // once more. Leaving out the outer call would give a different expectation in any theme
        // where applying it twice changes the colour.
        const auto want = themedColour (band.interpolatedWith (themed (redColour), c.activity));
        // At -6 dB the activity of 0.5 gives a region alpha of 0.12 and a line alpha of 0.75. An
        // idle band still shows at 0.05 and 0.55.
        const float regionAlpha = 0.14f * c.activity + 0.05f, lineAlpha = 0.4f * c.activity + 0.55f;

        // The capture scale of 2 turns logical into device pixels, so the expected edges below are
        // doubled while the frequencies stay the same.
        const auto meshes = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> plot)
                                         { a.drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", "de_en", band.getARGB(), c.gr); }, 2.0f);
        ASSERT_EQ (meshes.fillsUnder.size(), 12u) << "region and centre line";
        EXPECT_TRUE (meshes.fillsOver.empty());
        const auto rects = quadRects (meshes.fillsUnder);
        // Region f x 2^-0.5 .. f x 2^0.5, full height; line at floor(x), 1 px; device px (x 2).
        EXPECT_NEAR (rects[0].getX(), 2.0f * xOf (2000.0f / std::sqrt (2.0f)), 0.01f);
        // One octave around 2000 Hz runs from about 1414 to 2828 Hz, so each edge lies about 45.6
        // logical pixels from the centre.
        EXPECT_NEAR (rects[0].getRight(), 2.0f * xOf (2000.0f * std::sqrt (2.0f)), 0.01f);
        EXPECT_EQ (rects[0].getY(), 2.0f * plotY);
        EXPECT_EQ (rects[0].getBottom(), 2.0f * (plotY + plotH));
        // The line position is floored in logical pixels before scaling: 2000 Hz lies near x =
        // 725.6, so the line starts at 725, or 1450 in device pixels, and is one device pixel pair
        // wide.
        EXPECT_EQ (rects[1].getX(), 2.0f * std::floor (xOf (2000.0f)));
        EXPECT_EQ (rects[1].getWidth(), 2.0f);
        // Vertices 0 to 5 belong to the region and 6 to 11 to the line. Both carry the same colour
        // and differ only in alpha.
        for (size_t i = 0; i < 12; ++i)
        {
            EXPECT_NEAR (meshes.fillsUnder[i].a, i < 6 ? regionAlpha : lineAlpha, 1.0e-6f);
            expectRgbNear (vertexColour (meshes.fillsUnder[i]), want, 1, "vertex colour");
        }

        // The CPU picture: the same alphas and colours.
        const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot)
                                        { a.drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", "de_en", band.getARGB(), c.gr); });
        const float lineX = std::floor (xOf (2000.0f));
        // Twenty pixels left of the line is still inside the region, which reaches about 45 pixels
        // from the centre, so this pixel shows the region's alpha alone.
        const auto regionPixel = image.getPixelAt ((int) lineX - 20, 150);
        const auto linePixel = image.getPixelAt ((int) lineX, 150);
        EXPECT_NEAR (regionPixel.getAlpha(), regionAlpha * 255.0f, 1.0f);
        // This is source-over blending. At -6 dB it is 0.75 + 0.12 x 0.25 = 0.78, or about 199 of
        // 255.
        EXPECT_NEAR (linePixel.getAlpha(), (lineAlpha + regionAlpha * (1.0f - lineAlpha)) * 255.0f, 1.0f) << "line over the region";
        expectRgbNear (linePixel, want, 3, "line pixel");
        // 3200 Hz lies beyond the upper edge at 2828 Hz, some 16 pixels to its right, so nothing
        // may be painted there.
        EXPECT_EQ (alphaAt (image, xOf (2000.0f * 1.6f), 150.0f), 0) << "outside the band";
    }
}

TEST (AnalyserOverlays, DynBandShelvesViewAndMissingParameters)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("de_en", 1.0f);
    const auto band = themed (d1Colour).getARGB();
    // The reduction is fixed at 0 and the capture scale at 1, so the rectangles come out in
    // logical pixels. Only the enable id varies, which lets the end of the test pass one that does
    // not exist.
    const auto draw = [&] (const char* enableId)
    {
        return rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> plot)
                            { a.drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", enableId, band, 0.0f); });
    };

    // Shelves: region to the plot's edge, centre line, then 3 px dashes every 6 px down the plot with
    // the last one cut at the bottom; the marker's distance grows with bw from 0.4 octave on.
    struct Shelf
    {
        const char* name;
        int mode;
        float bw;
        float markerHz;
    };
    const float plotBottom = plotY + plotH;
    // 287 / 6 is about 47.8, which rounds up to 48 dashes. The last one starts at 26 + 47 x 6 =
    // 308 and ends at 311, and the plot ends at 313.
    const int dashes = (int) std::ceil (plotH / 6.0f);
    // The sign of the exponent puts the marker above the frequency for mode 8 and below it for
    // mode 4. With bw 1 it is at 1000 x exp(0.156), about 1169 Hz, and with bw 2 in mode 4 at
    // about 732 Hz. Widths of 0.1, 0.2 and 0.4 share the same exponent size of 0.07, so narrow
    // shelves keep a minimum distance.
    const Shelf shelves[] = {
        { "LO SHELF bw 1", 8, 1.0f, 1000.0f * std::exp (0.5f * 0.31191623f * 1.0f) },
        { "LO SHELF bw 0.1 as 0.4", 8, 0.1f, 1000.0f * std::exp (0.5f * 0.14f) },
        { "LO SHELF bw 0.4", 8, 0.4f, 1000.0f * std::exp (0.5f * 0.14f) },
        { "HI SHELF bw 0.2 as 0.4", 4, 0.2f, 1000.0f * std::exp (-0.5f * 0.14f) },
        { "HI SHELF bw 2", 4, 2.0f, 1000.0f * std::exp (-0.5f * 0.31191623f * 2.0f) },
    };
    rig.set ("de_freq", 1000.0f);
    for (const auto& s : shelves)
    {
        SCOPED_TRACE (s.name);
        rig.set ("de_mode", (float) s.mode);
        rig.set ("de_bw", s.bw);
        // The order of the quads matters to the indices below: region first, centre line second,
        // then the dashes from top to bottom.
        const auto rects = quadRects (draw ("de_en").fillsUnder);
        ASSERT_EQ ((int) rects.size(), 2 + dashes);
        if (s.mode == 8)
        {
            EXPECT_EQ (rects[0].getX(), plotX);
            EXPECT_NEAR (rects[0].getRight(), xOf (1000.0f), 0.01f);
        }
        else
        {
            EXPECT_NEAR (rects[0].getX(), xOf (1000.0f), 0.01f);
            EXPECT_EQ (rects[0].getRight(), plotX + plotW);
        }
        for (int i = 0; i < dashes; ++i)
        {
            const auto& d = rects[(size_t) i + 2];
            // The centre is compared rather than the left edge, because the marker is expected to
            // be centred on its frequency and not floored like the centre line.
            EXPECT_NEAR (d.getCentreX(), xOf (s.markerHz), 0.02f);
            EXPECT_EQ (d.getWidth(), 1.0f);
            EXPECT_EQ (d.getY(), plotY + 6.0f * (float) i);
            EXPECT_EQ (d.getBottom(), std::min (plotY + 6.0f * (float) i + 3.0f, plotBottom));
        }
    }

    // Out of view: no centre line; the band's region is still drawn up to the view's edge.
    rig.set ("de_mode", 0.0f);
    // Two octaves around 60 Hz run from 30 to 120 Hz. With the view starting at 100 Hz the centre
    // is hidden, but the part from 100 to 120 Hz is visible and must remain.
    rig.set ("de_bw", 2.0f);
    rig.set ("de_freq", 60.0f);
    a.fMin = 100.0f;
    auto rects = quadRects (draw ("de_en").fillsUnder);
    ASSERT_EQ (rects.size(), 1u) << "region only";
    EXPECT_EQ (rects[0].getX(), plotX);
    EXPECT_NEAR (rects[0].getRight(), xOf (120.0f, 100.0f), 0.01f);
    // The view goes back to its usual start so that the checks that follow fail only because of
    // the enable and not because the band is out of view.
    a.fMin = 10.0f;

    // A missing enable id reads 0 and hides the band; a switched-off band draws nothing either.
    EXPECT_TRUE (draw ("no_such_parameter").fillsUnder.empty());
    // The reverse of the missing id: the parameter exists but reads 0. Both must give an empty
    // mesh.
    rig.set ("de_en", 0.0f);
    EXPECT_TRUE (draw ("de_en").fillsUnder.empty());
    const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot)
                                    { a.drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", "no_such_parameter", band, -6.0f); });
    EXPECT_EQ (inkIn (image, image.getBounds()), 0);
}

TEST (AnalyserOverlays, DeEsserDrawerDrawsBothBandsWithTheirReductions)
{
    // Different reductions tell the two bands apart: the first is at full activity and turns red,
    // the second is idle and keeps its own colour. If the meters were swapped, both colour checks
    // would fail.
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("de_en", 1.0f);
    rig.set ("de2_en", 1.0f);
    rig.set ("de_mode", 0.0f);
    rig.set ("de2_mode", 0.0f);
    rig.set ("de_freq", 6000.0f);
    rig.set ("de2_freq", 300.0f);
    a.processor.publishedGainReduction.grDe1.store (-12.0f);
    a.processor.publishedGainReduction.grDe2.store (0.0f);

    const auto drawer = [&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawDeEsserBands (g, plot); };
    auto meshes = rig.capture (drawer);
    // Each band in PEAK mode adds 12 vertices, a region and a line, so the second band begins at
    // index 12.
    ASSERT_EQ (meshes.fillsUnder.size(), 24u);
    expectRgbNear (vertexColour (meshes.fillsUnder[0]), themed (redColour), 1, "band 1 at 12 dB");
    expectRgbNear (vertexColour (meshes.fillsUnder[12]), themed (d2Colour), 1, "band 2 idle");

    // Either condition alone must hide both bands, so each one is set by itself and then undone
    // with 1 - value before the next: bypass returns to 0 and power to 1.
    for (const auto& [id, value] : { std::pair { "de_bypass", 1.0f }, std::pair { "de_power", 0.0f } })
    {
        SCOPED_TRACE (id);
        rig.set (id, value);
        EXPECT_TRUE (rig.capture (drawer).fillsUnder.empty());
        rig.set (id, 1.0f - value);
    }
}

//==================================================================================================

TEST (AnalyserOverlays, RouteStripFollowsTheUnitConditions)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    // The frequencies are set once and stay for all cases; the cases change only enables, bypass
    // and power. They are spread out so that marks on the same row do not lie close together.
    rig.set ("locut_freq", 30.0f);
    rig.set ("hicut_freq", 48000.0f);
    rig.set ("comp_lc", 80.0f);
    rig.set ("comp_hc", 9000.0f);
    rig.set ("comp_key", 120.0f);
    rig.set ("comp_key_hc", 15000.0f);
    rig.set ("sat_locut", 200.0f);
    rig.set ("sat_hicut", 6000.0f);
    rig.set ("sat_post_lo", 40.0f);
    rig.set ("sat_post_hi", 40000.0f);
    rig.set ("de_freq", 7000.0f);
    rig.set ("de2_freq", 3000.0f);

    struct Mark
    {
        const char* id;
        juce::uint32 colour;
        const char* label;
        int kind;
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<Mark> marks;
    };
    // The marks are listed in the order in which the strip must publish them: EQ, COMP, SAT, then
    // DE-DYN. The comparison is by index, so a change of drawing order fails even when the same
    // marks are present.
    const std::vector<Case> cases = {
        { "nothing on", {}, {} },
        { "EQ cuts", { { "locut_en", 1 }, { "hicut_en", 1 } }, { { "locut_freq", eqCutColour, "", 0 }, { "hicut_freq", eqCutColour, "", 0 } } },
        { "EQ bypassed", { { "locut_en", 1 }, { "eq_bypass", 1 } }, {} },
        { "EQ unpowered", { { "hicut_en", 1 }, { "eq_power", 0 } }, {} },
        { "COMP band and key",
          { { "comp_band_en", 1 }, { "comp_key_en", 1 } },
          { { "comp_lc", compColour, "", 0 }, { "comp_hc", compColour, "", 0 }, { "comp_key", compColour, "", 0 }, { "comp_key_hc", compColour, "", 0 } } },
        { "COMP bypassed", { { "comp_band_en", 1 }, { "comp_bypass", 1 } }, {} },
        { "SAT band and output filter",
          { { "sat_band_en", 1 }, { "sat_post_en", 1 } },
          { { "sat_locut", satColour, "LC", 1 }, { "sat_hicut", satColour, "HC", 1 }, { "sat_post_lo", satColour, "LO", 1 }, { "sat_post_hi", satColour, "HI", 1 } } },
        { "SAT unpowered", { { "sat_band_en", 1 }, { "sat_power", 0 } }, {} },
        { "DE-DYN bands", { { "de_en", 1 }, { "de2_en", 1 } }, { { "de_freq", d1Colour, "D1", 0 }, { "de2_freq", d2Colour, "D2", 0 } } },
        { "DE-DYN bypassed", { { "de_en", 1 }, { "de_bypass", 1 } }, {} },
        { "all, in strip order",
          { { "locut_en", 1 }, { "comp_key_en", 1 }, { "sat_post_en", 1 }, { "de2_en", 1 } },
          { { "locut_freq", eqCutColour, "", 0 }, { "comp_key", compColour, "", 0 }, { "comp_key_hc", compColour, "", 0 },
            { "sat_post_lo", satColour, "LO", 1 }, { "sat_post_hi", satColour, "HI", 1 }, { "de2_freq", d2Colour, "D2", 0 } } },
    };

    // The expected mark colours are themed inside the loop, since the same design colour may come
    // out differently in each theme.
    for (int theme : { 0, 5 })
    {
        kestal::test::ScopedTheme scopedTheme (theme);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", theme " + juce::String (theme));
            for (const auto& [id, v] : c.settings)
                rig.set (id, v);
            // The picture is thrown away; painting the strip is what publishes routeMarks. The
            // paint must therefore come before the list is read, and a case with no marks has to
            // replace the list left by the case before it.
            rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawRouteStrip (g, plot); });
            std::vector<FFTMeterComponent::RouteMark> published;
            {
                // The list is copied under its lock and the lock is released at the end of this
                // block. juce::SpinLock is not re-entrant, so nothing that might take it again,
                // such as the hit test below, should run while it is held.
                const juce::SpinLock::ScopedLockType sl (a.routeMarkLock);
                published = a.routeMarks;
            }
            // An assertion and not an expectation, because the loop below indexes both lists and
            // would read past the end of a shorter published list.
            ASSERT_EQ (published.size(), c.marks.size());
            for (size_t i = 0; i < c.marks.size(); ++i)
            {
                const auto& m = published[i];
                EXPECT_EQ (m.parameterId, c.marks[i].id);
                EXPECT_EQ (m.label, c.marks[i].label);
                EXPECT_EQ (m.kind, c.marks[i].kind);
                // Themed by the strip and again by the adder.
                EXPECT_EQ (m.colour, themed (themed (c.marks[i].colour).getARGB()).getARGB()) << m.parameterId;
                // The expected x uses the value stored in the parameter, so if the parameter
                // rounds what was set, both sides move together.
                EXPECT_NEAR (m.x, xOf (rig.raw (c.marks[i].id)), 0.01f) << m.parameterId;

                // The pointer finds the published mark on its row.
                const float y = m.kind == 0 ? plotY + 5.0f : plotY + plotH - 5.0f;
                // Kind 0 is probed 5 pixels below the plot's top, at y = 31, and kind 1 5 pixels
                // above its bottom, at y = 308. The hit may be a neighbouring mark, so its
                // position is accepted within 6 pixels.
                const int hit = a.hitTestRouteMark ({ m.x, y });
                ASSERT_GE (hit, 0) << m.parameterId;
                EXPECT_NEAR (published[(size_t) hit].x, m.x, 6.0f);
            }
            // Undoes the case so that the next one starts with no overlay on: power ids go back to
            // 1, and enables and bypasses go back to 0.
            for (const auto& [id, v] : c.settings)
                rig.set (id, juce::String (id).endsWith ("_power") ? 1.0f : 0.0f);
        }
    }
}

TEST (AnalyserOverlays, RouteMarksInViewAndLabelBoxes)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    const auto plot = a.plotBounds();

    // The in-view rule: max(fMin, 1) x 0.999 .. min(fMax, 48000) x 1.001; a 48 kHz cut sits at the
    // right edge of a view ending at 48 kHz.
    struct Case
    {
        float fMin, fMax, hz;
        bool marked;
        float x;
    };
    // For a view from 100 to 10000 Hz the limits are 99.9 and 10010 Hz, so 99.95 is marked and
    // 99.8 is not. A mark just outside the view is moved to the edge: 99.95 Hz would otherwise lie
    // about 0.12 pixels left of the plot, more than the 0.02 allowed. 1000 Hz is the geometric
    // middle and lands at half the width.
    const Case cases[] = {
        { 10.0f, 48000.0f, 48000.0f, true, plotX + plotW },
        { 10.0f, 48000.0f, 10.0f, true, plotX },
        { 100.0f, 10000.0f, 99.95f, true, plotX },
        { 100.0f, 10000.0f, 99.8f, false, 0.0f },
        { 100.0f, 10000.0f, 10009.0f, true, plotX + plotW },
        { 100.0f, 10000.0f, 10011.0f, false, 0.0f },
        { 100.0f, 10000.0f, 1000.0f, true, plotX + plotW / 2.0f },
    };
    rig.set ("de_en", 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fMin) + " .. " + juce::String (c.fMax) + ": " + juce::String (c.hz));
        a.fMin = c.fMin;
        a.fMax = c.fMax;
        rig.set ("de_freq", c.hz);
        // A fresh list for each case, because addRouteMark appends to the list it is given.
        std::vector<FFTMeterComponent::RouteMark> marks;
        const float x = a.addRouteMark (marks, plot, "de_freq", d1Colour, "D1", 0);
        ASSERT_EQ (marks.size(), c.marked ? 1u : 0u);
        if (c.marked)
        {
            EXPECT_NEAR (marks[0].x, c.x, 0.02f);
            EXPECT_EQ (x, marks[0].x);
        }
    }
    // The label checks that follow need the full view, so the limits changed by the cases are put
    // back.
    a.fMin = 10.0f;
    a.fMax = 48000.0f;
    std::vector<FFTMeterComponent::RouteMark> marks;
    a.addRouteMark (marks, plot, "no_such_parameter", d1Colour, "", 0);
    EXPECT_TRUE (marks.empty()) << "a missing parameter reads 0 Hz, out of view";

    // Label boxes: 17 x 11 at x + 5, pulled in to end 1 px inside the plot, and at x0 + 1 from the left.
    struct Box
    {
        float markX;
        int kind;
        float left, top;
    };
    // For a mark at 1142 the box would start at 1147, so it is moved to 1126 and ends at 1143, one
    // pixel inside the plot. A mark at 1121 reaches 1126 exactly without being moved. On the left,
    // marks at 18 and 24 both give 29, while a mark on the edge at 28 keeps its normal offset and
    // gives 33.
    const Box boxes[] = {
        { 500.0f, 0, 505.0f, plotY + 3.0f },
        { 500.0f, 1, 505.0f, plotY + plotH - 14.0f },
        { plotX + plotW - 2.0f, 0, plotX + plotW - 18.0f, plotY + 3.0f },
        { plotX + plotW - 23.0f, 1, plotX + plotW - 18.0f, plotY + plotH - 14.0f },
        { plotX - 10.0f, 0, plotX + 1.0f, plotY + 3.0f },
        { plotX - 4.0f, 0, plotX + 1.0f, plotY + 3.0f },
        { plotX, 0, plotX + 5.0f, plotY + 3.0f },
    };
    for (const auto& b : boxes)
    {
        SCOPED_TRACE (b.markX);
        const auto box = FFTMeterComponent::routeMarkLabelBox (b.markX, b.kind, plot);
        EXPECT_EQ (box, juce::Rectangle<float> (b.left, b.top, 17.0f, 11.0f));
    }

    // Drawn: the label box of a 48 kHz SAT high cut ends 1 px inside the plot.
    rig.set ("sat_band_en", 1.0f);
    rig.set ("sat_hicut", 48000.0f);
    const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawRouteStrip (g, p); });
    // One row below the box's top edge, at y = 300, to read inside the box. The box covers x from
    // 1126 to 1143, so the probe at 1134 is within it and the one at 1145 is beyond the plot.
    const int boxRow = (int) (plotY + plotH - 14.0f) + 1;
    EXPECT_GT (alphaAt (image, plotX + plotW - 10.0f, (float) boxRow), 0x30);
    EXPECT_EQ (alphaAt (image, plotX + plotW + 1.0f, (float) boxRow), 0) << "clipped to the plot";
}

//==================================================================================================

TEST (AnalyserOverlays, BandsAtTheirExtremesDrawNothing)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    struct Unit
    {
        const char* name;
        const char* enable;
        const char* lowId;
        const char* highId;
        std::function<void (juce::Graphics&, juce::Rectangle<float>)> draw;
    };
    // Both SAT rows use the same drawer, so the enable parameter alone decides which filter is
    // tested. It has to be switched off after each unit, or the first filter would still be
    // painting during the second one's empty cases.
    const std::vector<Unit> units = {
        { "COMP band", "comp_band_en", "comp_lc", "comp_hc", [&] (auto& g, auto p) { a.drawCompSidechainFilters (g, false, p); } },
        { "COMP key", "comp_key_en", "comp_key", "comp_key_hc", [&] (auto& g, auto p) { a.drawCompKeyFilter (g, false, p); } },
        { "SAT band", "sat_band_en", "sat_locut", "sat_hicut", [&] (auto& g, auto p) { a.drawSaturatorBands (g, false, p); } },
        { "SAT output filter", "sat_post_en", "sat_post_lo", "sat_post_hi", [&] (auto& g, auto p) { a.drawSaturatorBands (g, false, p); } },
    };
    struct Range
    {
        float low, high;
        bool drawn;
    };
    // A band disappears only when both cuts are at their extremes. 5.09 Hz with 47001 Hz still
    // counts as fully open, but moving just one cut, to 5.2 Hz or 46900 Hz, brings the band back.
    const Range ranges[] = { { 5.0f, 48000.0f, false }, { 5.09f, 47001.0f, false }, { 5.0f, 47500.0f, false },
                             { 5.2f, 48000.0f, true }, { 5.0f, 46900.0f, true }, { 100.0f, 4000.0f, true } };
    for (const auto& u : units)
    {
        rig.set (u.enable, 1.0f);
        for (const auto& r : ranges)
        {
            SCOPED_TRACE (juce::String (u.name) + " " + juce::String (r.low) + " .. " + juce::String (r.high));
            rig.set (u.lowId, r.low);
            rig.set (u.highId, r.high);
            const auto image = rig.picture (u.draw);
            const int ink = inkIn (image, image.getBounds());
            if (r.drawn)
                EXPECT_GT (ink, 1000);
            else
                EXPECT_EQ (ink, 0);
        }
        rig.set (u.enable, 0.0f);
    }
}

TEST (AnalyserOverlays, OutOfViewCutsDrawNoEdgeOrLabelButTheBandReachesTheEdge)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    // This view spans two decades, so 1000 Hz falls at half the width, near x = 586, and 50 Hz
    // lies to the left of it.
    a.fMin = 100.0f;
    a.fMax = 10000.0f;
    rig.set ("comp_band_en", 1.0f);
    rig.set ("comp_lc", 50.0f);   // left of the view
    rig.set ("comp_hc", 1000.0f); // in view, mid-plot
    const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompSidechainFilters (g, false, p); });
    const float xR = xOf (1000.0f, 100.0f, 10000.0f);

    // 0x0f is 15, the fill alpha of 0.06 x 255. Reading exactly that on the first plot column also
    // shows that no edge line was painted for the hidden low cut.
    EXPECT_EQ (alphaAt (image, plotX, 200.0f), 0x0f) << "band area from the view's left edge";
    EXPECT_EQ (alphaAt (image, plotX + 100.0f, 200.0f), 0x0f);
    // 0x8c is 140, the edge alpha of 0.55 x 255 on its own. Over the band fill it would read about
    // 147, so this column must lie outside the fill.
    EXPECT_EQ (alphaAt (image, std::trunc (xR), 200.0f), 0x8c) << "in-view edge line";
    // The fill already covers this area, so counting ink would prove nothing. The strongest alpha
    // staying at the fill's 0x0f is what rules out a label.
    EXPECT_EQ (maxAlpha (image, { (int) plotX, (int) plotY + 13, 30, 11 }), 0x0f) << "no LC label over the band fill";
    EXPECT_GT (inkIn (image, { (int) xR - 30, (int) plotY + 13, 28, 11 }), 0);
    EXPECT_EQ (alphaAt (image, xR + 10.0f, 200.0f), 0);

    // The DE-DYN band and the SAT output filter the same way.
    rig.set ("comp_band_en", 0.0f);
    rig.set ("sat_post_en", 1.0f);
    rig.set ("sat_post_lo", 20.0f);
    rig.set ("sat_post_hi", 20000.0f);
    // Both cuts, 20 and 20000 Hz, are outside the 100 to 10000 Hz view, so the fill spans the
    // whole plot. Its alpha of 0.07 x 255 rounds to 18, or 0x12.
    const auto sat = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawSaturatorBands (g, false, p); });
    EXPECT_EQ (alphaAt (sat, plotX + 1.0f, 100.0f), 0x12);
    EXPECT_EQ (alphaAt (sat, plotX + plotW - 2.0f, 100.0f), 0x12);
    EXPECT_EQ (maxAlpha (sat, { (int) plotX + 2, (int) (plotY + plotH) - 22, 40, 10 }), 0x12) << "no POST label over the fill";
    EXPECT_EQ (maxAlpha (sat, { (int) plotX, (int) plotY, 3, (int) plotH }), 0x12) << "no edge line at the view's edge";
}

TEST (AnalyserOverlays, KeyFilterTintFollowsTheCompressorReduction)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("comp_key_en", 1.0f);
    rig.set ("comp_key", 200.0f);
    rig.set ("comp_key_hc", 8000.0f);
    const float xK = xOf (200.0f), xH = xOf (8000.0f);

    struct Case
    {
        float gr, activity;
    };
    // A positive reduction value of 3 dB counts as no activity, just like 0, and -24 dB is held at
    // the same full activity as -12 dB.
    for (int theme : { 0, 3 })
        for (const auto& c : { Case { 0.0f, 0.0f }, Case { 3.0f, 0.0f }, Case { -6.0f, 0.5f }, Case { -12.0f, 1.0f }, Case { -24.0f, 1.0f } })
        {
            SCOPED_TRACE ("theme " + juce::String (theme) + ", reduction " + juce::String (c.gr));
            kestal::test::ScopedTheme scopedTheme (theme);
            a.processor.publishedGainReduction.grComp.store (c.gr);
            const auto want = themed (compColour).interpolatedWith (themed (redColour), c.activity);

            juce::Image drawn;
            const auto meshes = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompKeyFilter (g, false, p); }, 1.0f, &drawn);
            EXPECT_TRUE (meshes.fillsUnder.empty());
            // Three quads: the glow at vertices 0 to 5, then the low and high edges from 6 and 12.
            // They go to the list over the spectrum, while the COMP band goes to the one under it.
            ASSERT_EQ (meshes.fillsOver.size(), 18u) << "band glow and two edges";
            const auto rects = quadRects (meshes.fillsOver);
            EXPECT_NEAR (rects[0].getX(), xK, 0.01f);
            EXPECT_NEAR (rects[0].getRight(), xH, 0.01f);
            // The glow ends at 35 % of the plot height, near y = 126.5, and the edges at half of
            // it, y = 169.5.
            EXPECT_NEAR (rects[0].getBottom(), plotY + 0.35f * plotH, 0.01f);
            EXPECT_NEAR (rects[1].getCentreX(), xK, 0.01f);
            EXPECT_NEAR (rects[2].getCentreX(), xH, 0.01f);
            EXPECT_NEAR (rects[1].getBottom(), plotY + 0.5f * plotH, 0.01f);
            const auto& top = meshes.fillsOver[0];
            expectRgbNear (vertexColour (top), want, 1, "band glow");
            // The expected alpha is rounded to a whole 8-bit step first. When idle, 0.12 x 255 =
            // 30.6 becomes 31, and at half activity 0.19 x 255 = 48.45 becomes 48.
            EXPECT_NEAR (top.a * 255.0f, (float) juce::roundToInt ((0.14f * c.activity + 0.12f) * 255.0f), 0.01f);
            // Vertex 2 is the lower left corner of the glow, where the gradient has reached full
            // transparency.
            EXPECT_EQ (meshes.fillsOver[2].a, 0.0f) << "fades out downward";
            EXPECT_NEAR (meshes.fillsOver[6].a * 255.0f, (float) juce::roundToInt ((0.2f * c.activity + 0.75f) * 255.0f), 0.01f);
            EXPECT_GT (inkIn (drawn, { (int) xK + 2, (int) plotY + 24, 38, 11 }), 0) << "KEY label still drawn";
            EXPECT_EQ (alphaAt (drawn, (xK + xH) / 2.0f, plotY + 2.0f), 0) << "no fill while capturing";

            // The CPU picture: the top of the band glow in the same tint.
            const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompKeyFilter (g, false, p); });
            const auto pixel = image.getPixelAt ((int) ((xK + xH) / 2.0f), (int) plotY);
            // At an alpha near 30, one step of a premultiplied channel changes the colour read
            // back by about 8.5, so 16 allows for less than two steps.
            expectRgbNear (pixel, want, 16, "CPU band glow (alpha about 30)");
            EXPECT_NEAR (pixel.getAlpha(), (0.14f * c.activity + 0.12f) * 255.0f, 2.0f);
        }

    // labelsOnly: only the label, untinted.
    a.processor.publishedGainReduction.grComp.store (-20.0f);
    const auto labels = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompKeyFilter (g, true, p); });
    EXPECT_TRUE (labels.fillsOver.empty());
    const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompKeyFilter (g, true, p); });
    // Equal counts for the whole image and the label's area mean that no pixel was painted outside
    // the label.
    EXPECT_EQ (inkIn (image, image.getBounds()), inkIn (image, { (int) xK + 2, (int) plotY + 24, 38, 11 }));
    juce::Colour strongest;
    for (int y = (int) plotY + 24; y < (int) plotY + 35; ++y)
        for (int x = (int) xK + 2; x < (int) xK + 40; ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);
    // The strongest pixel is used because antialiased text edges have low alpha and give an
    // imprecise colour. The reduction of -20 dB would turn a tinted label fully red, so the plain
    // COMP colour shows that the label ignores it.
    expectRgbNear (strongest, themed (compColour), 3, "untinted label");
}

TEST (AnalyserOverlays, EmphasisCurveOnlyWhileTheControlIsDragged)
{
    // The label: the tilt's emphasis -18 x |t| dB, rounded half away from zero.
    struct Label
    {
        float tilt;
        const char* text;
    };
    // The tilt is a percentage: 2.8 gives -0.504 dB and rounds to -1, 2.7 gives -0.486 dB and
    // rounds to 0. The small negative results must be written as 0dB, without a minus sign.
    for (const auto& l : { Label { 0.6f, "EMPHAS 0dB" }, Label { -0.6f, "EMPHAS 0dB" }, Label { 50.0f, "EMPHAS -9dB" },
                           Label { -50.0f, "EMPHAS -9dB" }, Label { 100.0f, "EMPHAS -18dB" }, Label { -100.0f, "EMPHAS -18dB" },
                           Label { 2.8f, "EMPHAS -1dB" }, Label { 2.7f, "EMPHAS 0dB" } })
        EXPECT_EQ (FFTMeterComponent::emphasisLabelText (l.tilt), l.text) << l.tilt;

    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("sat_bypass", 1.0f); // the curve does not depend on the unit's state
    const juce::Rectangle<int> labelArea ((int) plotX + 6, (int) plotY + 18, 110, 12);
    // labelsOnly is true here, so the curve is expected even when the drawer adds no band fills.
    // With the unit bypassed, any ink can come only from the curve and its label.
    const auto draw = [&] { return rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawSaturatorBands (g, true, p); }); };

    struct Case
    {
        float tilt;
        bool dragged;
        bool curve;
    };
    // The curve needs both the drag flag and a tilt beyond 0.5 in size: 0.6 shows it, while 0.5
    // and 0 do not, even during a drag.
    for (const auto& c : { Case { 100.0f, false, false }, Case { 100.0f, true, true }, Case { -100.0f, true, true }, Case { 0.6f, true, true },
                           Case { 0.5f, true, false }, Case { 0.0f, true, false } })
    {
        SCOPED_TRACE (juce::String (c.tilt) + (c.dragged ? " dragged" : ""));
        rig.set ("sat_tilt", c.tilt);
        a.emphasisOverlay.store (c.dragged);
        const auto image = draw();
        EXPECT_EQ (inkIn (image, labelArea) > 0, c.curve);
        EXPECT_EQ (inkIn (image, image.getBounds()) > 200, c.curve);
        if (c.tilt == 100.0f && c.dragged)
        {
            // Lows lowered by 18 dB reach the plot's bottom; the highs stay at the middle.
            EXPECT_GT (inkIn (image, { (int) plotX, (int) (plotY + plotH) - 3, 40, 4 }), 0);
            EXPECT_GT (inkIn (image, { (int) (plotX + plotW) - 40, (int) (plotY + plotH / 2.0f) - 2, 40, 4 }), 0);
        }
        // A negative tilt mirrors the curve: the lows stay at the middle, near y = 169, and the
        // highs drop by 18 dB to the plot's bottom.
        if (c.tilt == -100.0f)
        {
            EXPECT_GT (inkIn (image, { (int) plotX + 40, (int) (plotY + plotH / 2.0f) - 2, 40, 4 }), 0);
            EXPECT_GT (inkIn (image, { (int) (plotX + plotW) - 40, (int) (plotY + plotH) - 3, 40, 4 }), 0);
        }
    }
    a.emphasisOverlay.store (false);
}

//==================================================================================================

TEST (AnalyserOverlaysThreads, MeshCaptureGoesToItsListOnItsThreadOnly)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("comp_band_en", 1.0f);
    rig.set ("comp_lc", 100.0f);
    rig.set ("comp_hc", 5000.0f);
    rig.set ("sat_post_en", 1.0f);
    rig.set ("sat_post_lo", 300.0f);
    rig.set ("sat_post_hi", 12000.0f);
    rig.set ("sat_band_en", 1.0f);
    rig.set ("sat_locut", 1000.0f);
    rig.set ("sat_hicut", 3000.0f);
    // Twice the full amount, so the glow must come out at its highest alpha and in the full tint,
    // no stronger than at 1.
    a.processor.saturator.meters.harmonicAmount.store (2.0f); // clamped to 1

    const float s = 2.0f;
    juce::Image drawn;
    const auto comp = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompSidechainFilters (g, false, p); }, s, &drawn);
    ASSERT_EQ (comp.fillsUnder.size(), 18u) << "band and two edges";
    EXPECT_TRUE (comp.fillsOver.empty());
    auto rects = quadRects (comp.fillsUnder);
    EXPECT_NEAR (rects[0].getX(), s * xOf (100.0f), 0.02f);
    EXPECT_NEAR (rects[0].getRight(), s * xOf (5000.0f), 0.02f);
    EXPECT_EQ (rects[0].getY(), s * plotY);
    EXPECT_EQ (rects[0].getBottom(), s * (plotY + plotH));
    // The edge is one logical pixel wide and centred on the cut, so at scale 2 it covers two
    // device pixels. Unlike the dynamic band's centre line it is not floored.
    EXPECT_NEAR (rects[1].getX(), s * (xOf (100.0f) - 0.5f), 0.02f);
    EXPECT_NEAR (rects[1].getRight(), s * (xOf (100.0f) + 0.5f), 0.02f);
    for (size_t i = 0; i < 18; ++i)
    {
        EXPECT_FLOAT_EQ (comp.fillsUnder[i].a, i < 6 ? 0.06f : 0.55f);
        expectRgbNear (vertexColour (comp.fillsUnder[i]), themed (compColour), 1, "COMP colour");
    }
    // With capture on, the fill goes into the mesh instead of the image. If it also reached the
    // image, the band would be drawn twice.
    EXPECT_EQ (alphaAt (drawn, xOf (1000.0f), 200.0f), 0) << "nothing filled";
    EXPECT_GT (inkIn (drawn, { (int) xOf (100.0f) + 2, (int) plotY + 13, 28, 11 }), 0) << "LC label drawn";

    const auto sat = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawSaturatorBands (g, false, p); }, s, &drawn);
    EXPECT_TRUE (sat.fillsUnder.empty());
    // Vertices 0 to 5 are the glow, 6 to 17 its two edge glows, 18 to 23 the output band and 24 to
    // 35 its edges. The output band is therefore rectangle 3 below.
    ASSERT_EQ (sat.fillsOver.size(), 36u) << "band glow, two edge glows, output band, two edges";
    // The band glow rises from the bottom in the full red tint (themed once more).
    const auto satTint = themedColour (themed (satColour).interpolatedWith (juce::Colour (redColour), 1.0f));
    // The gradient runs the other way from the COMP key glow: vertex 0 on the top edge is
    // transparent, and vertex 2 on the bottom edge carries the full alpha of 0.26 x 255, rounded
    // to 66.
    EXPECT_EQ (sat.fillsOver[0].a, 0.0f);
    EXPECT_NEAR (sat.fillsOver[2].a * 255.0f, (float) juce::roundToInt (0.26f * 255.0f), 0.01f);
    EXPECT_EQ (sat.fillsOver[2].y, s * (plotY + plotH));
    expectRgbNear (vertexColour (sat.fillsOver[2]), satTint, 1, "SAT glow");
    rects = quadRects (sat.fillsOver);
    EXPECT_NEAR (rects[3].getX(), s * xOf (300.0f), 0.02f);
    EXPECT_NEAR (rects[3].getRight(), s * xOf (12000.0f), 0.02f);
    for (size_t i = 18; i < 36; ++i)
    {
        EXPECT_FLOAT_EQ (sat.fillsOver[i].a, i < 24 ? 0.07f : 0.8f);
        expectRgbNear (vertexColour (sat.fillsOver[i]), themed (satColour), 1, "SAT output colour");
    }
    EXPECT_EQ (alphaAt (drawn, xOf (2000.0f), 200.0f), 0) << "nothing filled";
    EXPECT_GT (inkIn (drawn, { (int) xOf (1000.0f) + 2, (int) (plotY + plotH) - 22, 40, 10 }), 0) << "SAT label drawn";

    // With labelsOnly the drawers add nothing to the capture.
    const auto labelsOnly = rig.capture ([&] (juce::Graphics& g, juce::Rectangle<float> p)
                                         {
                                             a.drawSaturatorBands (g, true, p);
                                             a.drawCompSidechainFilters (g, true, p);
                                         });
    EXPECT_TRUE (labelsOnly.fillsOver.empty() && labelsOnly.fillsUnder.empty());

    // Capture set for this thread: a drawer on another thread paints normally and appends nothing.
    gfx::TraceMeshes meshes;
    // The target is set directly here rather than through capture(), so that it stays set on this
    // thread while the other one paints.
    a.overlayMeshTarget.set (meshes, s);
    juce::Image elsewhere;
    std::thread other ([&] { elsewhere = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> p) { a.drawCompSidechainFilters (g, false, p); }); });
    // The join has to come before both checks: it makes the image written by the other thread
    // visible here and ends its use of the rig.
    other.join();
    EXPECT_TRUE (meshes.fillsUnder.empty());
    // 0x0f is the band fill that capture would have kept out of the image, so the other thread
    // painted in the ordinary way.
    EXPECT_EQ (alphaAt (elsewhere, xOf (1000.0f), 200.0f), 0x0f);
    a.overlayMeshTarget.clear();
    EXPECT_EQ (a.overlayMeshTarget.forCurrentThread(), nullptr);
}

TEST (AnalyserOverlays, PassWithoutSpectrumPictureAndTheBoxZoom)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    rig.set ("de_en", 1.0f);
    rig.set ("de_mode", 0.0f);
    rig.set ("de_freq", 1000.0f);
    rig.set ("sat_post_en", 1.0f);
    rig.set ("sat_post_lo", 3000.0f);
    rig.set ("sat_post_hi", 9000.0f);
    rig.set ("eq_bypass", 1.0f); // keeps the EQ curve out of the probes
    // The test covers the pass with no spectrum image set, so it stops here if the rig already has
    // one.
    ASSERT_FALSE (a.spectrumFrontImage.isValid());

    for (int theme : { 0, 4 })
    {
        SCOPED_TRACE (theme);
        kestal::test::ScopedTheme scopedTheme (theme);
        // Each theme round ends with a moved box of zero width, so the flag is cleared before the
        // picture that must show no box.
        a.boxZoom.moved = false;
        auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float>) { a.drawUnitOverlays (g); });
        // The region's idle alpha of 0.05 x 255 = 12.75 rounds to 13.
        EXPECT_EQ (alphaAt (image, xOf (1000.0f) - 10.0f, 200.0f), juce::roundToInt (0.05f * 255.0f)) << "DE-DYN region";
        EXPECT_EQ (alphaAt (image, xOf (5000.0f), 200.0f), 0x12) << "SAT output filter";
        EXPECT_EQ (alphaAt (image, 700.0f, 250.0f), 0);

        // A moved box zoom: the text colour at 0x14 inside, a 1 px outline at 0xd9.
        a.boxZoom.x = 680.0f;
        a.boxZoom.y = 100.0f;
        a.boxZoom.w = 80.0f;
        a.boxZoom.h = 50.0f;
        a.boxZoom.moved = true;
        image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float>) { a.drawUnitOverlays (g); });
        const auto text = currentPalette().slot (slotText);
        const auto inside = image.getPixelAt (720, 125);
        const auto edge = image.getPixelAt (680, 125);
        EXPECT_EQ (inside.getAlpha(), 0x14);
        // The fill's alpha is only 20, where one stored step is worth about 12.75 in the colour
        // read back, so the tolerance is wide. The outline is nearly opaque and is held to 4.
        expectRgbNear (inside, text, 14, "fill");
        // Outline over fill is 217 + 20 x 38 / 255, about 220. The integer division here gives
        // 219, which the tolerance of 1 covers.
        EXPECT_NEAR (edge.getAlpha(), 0xd9 + 0x14 * (255 - 0xd9) / 255, 1) << "the outline over the fill";
        expectRgbNear (edge, text, 4, "outline");
        EXPECT_NEAR (image.getPixelAt (759, 125).getAlpha(), 0xd9 + 0x14 * (255 - 0xd9) / 255, 1);
        // The right edge is exclusive: the box ends at 680 + 80 = 760, so column 759 holds the
        // outline and 760 is empty.
        EXPECT_EQ (image.getPixelAt (760, 125).getAlpha(), 0);

        a.boxZoom.w = 0.0f; // no area, no box
        image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float>) { a.drawUnitOverlays (g); });
        EXPECT_EQ (image.getPixelAt (720, 125).getAlpha(), 0);
    }
    a.boxZoom.moved = false;
}

TEST (AnalyserOverlaysThreads, LabelCacheKeepsFourPerThread)
{
    // This test has no rig, so it starts JUCE's GUI support itself before it uses fonts and
    // images.
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Font font (9.0f, juce::Font::bold);
    const auto colour = juce::Colour (0xffffa630);
    auto& cache = FFTMeterComponent::EqOverlayLabelCache::forCurrentThread();
    // The cache belongs to the thread and not to a component, so it may hold labels from an
    // earlier test. Starting from an empty one is what makes the miss counts and slot numbers
    // below exact.
    cache = {};

    for (const char* text : { "LC 35", "HC 12k", "LC 40", "HC 9.5k" })
        cache.labelImage (text, font, colour, 52.0f, 12.0f, 2.0f);
    EXPECT_EQ (cache.misses, 4);
    const auto& again = cache.labelImage ("LC 40", font, colour, 52.0f, 12.0f, 2.0f);
    EXPECT_EQ (cache.misses, 4) << "found by its text";
    // The picture is made in device pixels: 52 x 12 logical at scale 2 becomes 104 x 24.
    EXPECT_EQ (again.getWidth(), 104);
    EXPECT_EQ (again.getHeight(), 24);

    // Another thread fills its own four; this thread's entries stay.
    std::thread other ([&]
    {
        auto& theirs = FFTMeterComponent::EqOverlayLabelCache::forCurrentThread();
        EXPECT_NE (&theirs, &cache);
        for (const char* text : { "A", "B", "C", "D", "E" })
            theirs.labelImage (text, font, colour, 20.0f, 10.0f, 1.0f);
        // The fifth label wraps round to slot 0 of that thread's cache and replaces A.
        EXPECT_EQ (theirs.entries[0].text, "E");
    });
    other.join();
    EXPECT_EQ (cache.entries[0].text, "LC 35");
    // After four labels the write position has wrapped to 0, so the next miss replaces the oldest
    // entry. The repeated LC 40 was a hit and did not move it.
    EXPECT_EQ (cache.nextIndex, 0);

    // A fifth label replaces the oldest (slot 0), then the next oldest.
    cache.labelImage ("LC 50", font, colour, 52.0f, 12.0f, 2.0f);
    EXPECT_EQ (cache.entries[0].text, "LC 50");
    EXPECT_EQ (cache.entries[1].text, "HC 12k");
    // LC 35 was in slot 0 and has just been replaced by LC 50, so asking for it again is the sixth
    // miss. It goes into slot 1 and pushes out HC 12k: the order is by insertion, not by last use.
    cache.labelImage ("LC 35", font, colour, 52.0f, 12.0f, 2.0f);
    EXPECT_EQ (cache.misses, 6) << "the evicted label is made again";
    EXPECT_EQ (cache.entries[1].text, "LC 35");

    // The same text in another colour or at another scale is a different picture.
    cache.labelImage ("LC 35", font, juce::Colours::white, 52.0f, 12.0f, 2.0f);
    cache.labelImage ("LC 35", font, juce::Colours::white, 52.0f, 12.0f, 1.0f);
    // White at scale 2 and white at scale 1 each miss, taking the count from 6 to 8. Text alone is
    // not enough to match an entry.
    EXPECT_EQ (cache.misses, 8);

    // Drawn: the picture lands centred in its area, in its colour.
    juce::Image image (juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g (image);
        cache.draw (g, "KEY", font, colour, { 10.0f, 10.0f, 52.0f, 12.0f });
    }
    EXPECT_GT (inkIn (image, { 10, 10, 52, 12 }), 10);
    // Equal counts show that nothing was painted outside the area passed to draw().
    EXPECT_EQ (inkIn (image, image.getBounds()), inkIn (image, { 10, 10, 52, 12 }));
    // Empties the thread's cache again, so that this test's labels do not stay behind for whatever
    // runs next on the thread.
    cache = {};
}

//==================================================================================================

TEST (AnalyserOverlays, SnapshotsWithEveryOverlayOn)
{
    OverlayRig rig;
    auto& a = *rig.analyser;
    a.sendLookAndFeelChange();
    for (const auto& [id, v] : std::initializer_list<std::pair<const char*, float>> {
             { "locut_en", 1 }, { "locut_freq", 25 }, { "hicut_en", 1 }, { "hicut_freq", 18000 },
             { "comp_band_en", 1 }, { "comp_lc", 60 }, { "comp_hc", 2500 }, { "comp_key_en", 1 }, { "comp_key", 150 }, { "comp_key_hc", 9000 },
             { "sat_band_en", 1 }, { "sat_locut", 400 }, { "sat_hicut", 5000 }, { "sat_post_en", 1 }, { "sat_post_lo", 40 }, { "sat_post_hi", 16000 },
             { "sat_tilt", 40 },
             { "de_en", 1 }, { "de_freq", 7000 }, { "de_bw", 1.2f }, { "de_mode", 0 },
             { "de2_en", 1 }, { "de2_freq", 180 }, { "de2_mode", 8 }, { "de2_bw", 1.0f } })
        rig.set (id, v);
    a.emphasisOverlay.store (true);
    a.processor.publishedGainReduction.grDe1.store (-7.0f);
    a.processor.publishedGainReduction.grDe2.store (-1.0f);
    a.processor.publishedGainReduction.grComp.store (-4.0f);
    a.processor.saturator.meters.harmonicAmount.store (0.4f);

    // A spectrum picture from a fixed-seed test spectrum.
    const unsigned seed = 7781;
    std::printf ("[ seed     ] overlay snapshot spectrum seed %u\n", seed);
    std::mt19937 rng (seed);
    // The generator's numbers are fixed by the C++ standard, but the way this distribution maps
    // them to floats is not, so the same seed may give a slightly different ripple with another
    // standard library.
    std::uniform_real_distribution<float> ripple (-2.5f, 2.5f);
    for (int k = 1; k < FFTMeterComponent::spectrumBins; ++k)
    {
        const float hz = (float) k * 48000.0f / 16384.0f;
        // Before the ripple the level falls by 3 dB per octave from -24 dB at 100 Hz, so 1600 Hz
        // is at -36 dB. Bins are 48000 / 16384, about 2.93 Hz, apart, and those below 20 Hz are
        // held at the 20 Hz level of about -17 dB.
        a.renderWet[(size_t) k] = -24.0f - 3.0f * std::log2 (std::max (hz, 20.0f) / 100.0f) + ripple (rng);
        a.renderDry[(size_t) k] = a.renderWet[(size_t) k] - 3.0f;
    }

    for (const auto& [name, theme] : { std::pair { "analyser_overlays_vivid", 0 }, std::pair { "analyser_overlays_ink", 3 } })
    {
        SCOPED_TRACE (name);
        kestal::test::ScopedTheme scopedTheme (theme);
        // The spectrum is drawn again for each theme, since its colours become part of the
        // picture. The image is twice the component's size to match the transform of 2.
        juce::Image spectrum (juce::Image::ARGB, a.getWidth() * 2, a.getHeight() * 2, true);
        {
            juce::Graphics g (spectrum);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            a.drawSpectrum (g, a.plotBounds());
        }
        {
            // The image and its scale are replaced under one lock, so a reader that takes the lock
            // never sees the new picture with the old scale. The slow drawing is done before,
            // outside the lock.
            const juce::SpinLock::ScopedLockType sl (a.spectrumImageLock);
            a.spectrumFrontImage = spectrum;
            a.spectrumFrontScale = 2.0f;
        }
        juce::Image image (juce::Image::ARGB, a.getWidth() * 2, a.getHeight() * 2, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            // The order is back to front: the grid goes first and the overlays are painted over
            // it.
            a.drawGridLayer (g);
            a.drawUnitOverlays (g);
        }
        kestal::test::writeSnapshot (image, name);
        EXPECT_EQ (a.spectrumRenderScale.load(), 2.0f);
        const juce::SpinLock::ScopedLockType sl (a.routeMarkLock);
        // Six pairs are switched on: the EQ cuts, the COMP band and key, the SAT band and output
        // filter, and the two dynamic bands. All twelve frequencies are in view, so each one gets
        // a mark.
        EXPECT_EQ (a.routeMarks.size(), 12u);
    }
    a.emphasisOverlay.store (false);
}
