/*
 * Checks the compressor's transfer graph in three ways: the static curve as plain numbers, the
 * painted picture as pixels, and the view as it reacts to mouse events. Tests write parameters
 * through the processor or set the panel's display values directly, then paint the panel or ask it
 * for a result. Positions in dB become pixels through the window that viewWindow returns, so a
 * window taken before a zoom or pan is stale after it. The last test writes three pictures and
 * holds no expectations of its own.
 */
#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/CompressorPanel.h"
#include "ui/panels/PanelTestSupport.h"

using namespace kestal::test;

namespace
{
// The processor is declared before the panel because the panel is built on its parameter tree, and
// members die in reverse order. The threshold stays at its default, which the tests take to be -18
// dB.
struct Graph
{
    Graph()
    {
        panel.setSize (289, 261);
        setParam (processor, "comp_ratio", 4.0f);
    }

    juce::Image paintPanel()
    {
        juce::Image image (juce::Image::ARGB, 289, 261, true);
        juce::Graphics g (image);
        panel.paint (g);
        return image;
    }

    // The event gives pos as both its current and its pressed position, so it carries no drag
    // distance. The panel has to remember the press from mouseDown itself.
    juce::MouseEvent at (juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0, 0, 0, 0, &panel, &panel, now,
                                 pos, now, 1, false);
    }

    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        panel.mouseDown (at (from, mods));
        panel.mouseDrag (at (to, mods));
        panel.mouseUp (at (to, mods));
    }

    MasteringChainProcessor processor;
    CompressorPanel panel { processor.apvts };
};

// Independent reference of the soft knee: unity below, ratio line above, the quadratic between.
float reference (float x, float t, float k, float r)
{
    // Below 0.05 dB the knee counts as hard, which also keeps the division by 2 * k away from
    // zero.
    if (k < 0.05f)
        return x > t ? t + (x - t) / r : x;
    if (x <= t - k / 2)
        return x;
    if (x >= t + k / 2)
        return t + (x - t) / r;
    // d runs from 0 at T - K/2 to K at T + K/2. With T -18, K 12 and R 4, an input of -12 gives
    // -12 - 0.75 * 144 / 24 = -16.5, where the ratio line starts, so the pieces join.
    const float d = x - (t - k / 2);
    return x + (1 / r - 1) * d * d / (2 * k);
}
} // namespace

TEST (CompressorGraphTransfer, HardAndSoftKneesAsATable)
{
    const float t = -18.0f, r = 4.0f;
    // Hard knee (K 0.04): unity up to T, slope 1/R above.
    for (float x : { -60.0f, -18.01f, -18.0f })
        EXPECT_FLOAT_EQ (CompressorPanel::transferOutput (x, t, 0.04f, r), x);
    EXPECT_FLOAT_EQ (CompressorPanel::transferOutput (-10.0f, t, 0.04f, r), -16.0f);
    EXPECT_FLOAT_EQ (CompressorPanel::transferOutput (-17.9f, t, 0.04f, r), -18.0f + 0.1f / 4.0f);

    // Soft knee (K 12): unity up to T - 6, ratio line from T + 6, continuous at both edges.
    const float k = 12.0f;
    EXPECT_FLOAT_EQ (CompressorPanel::transferOutput (-24.0f, t, k, r), -24.0f);
    EXPECT_FLOAT_EQ (CompressorPanel::transferOutput (-12.0f, t, k, r), -18.0f + 6.0f / 4.0f);
    EXPECT_NEAR (CompressorPanel::transferOutput (-24.0f + 1.0e-3f, t, k, r), -24.0f, 2.0e-3f);
    EXPECT_NEAR (CompressorPanel::transferOutput (-12.0f - 1.0e-3f, t, k, r), -16.5f, 2.0e-3f);
    // At the threshold d is K/2, so the bend costs 0.75 * 12 / 8 = 1.125 dB and the output is
    // -19.125.
    EXPECT_NEAR (CompressorPanel::transferOutput (t, t, k, r), t + (1.0f / r - 1.0f) * k / 8.0f, 1.0e-5f);
    for (float x = -40.0f; x <= 0.0f; x += 0.5f)
        EXPECT_NEAR (CompressorPanel::transferOutput (x, t, k, r), reference (x, t, k, r), 1.0e-4f) << x;

    // The drawn curve adds MAKEUP and has 121 points across the view.
    Graph gr;
    setParam (gr.processor, "comp_makeup", 6.0f);
    const auto v = gr.panel.viewWindow();
    const auto path = gr.panel.buildTransferCurvePath (4.0f);
    int points = 0;
    juce::Point<float> last;
    // In a path made of a start and straight lines, each element holds its end point in x1 and y1,
    // so counting elements counts points.
    for (juce::Path::Iterator it (path); it.next();)
    {
        ++points;
        last = { it.x1, it.y1 };
    }
    EXPECT_EQ (points, 121);
    EXPECT_NEAR (last.x, v.px (v.xMax), 1.0e-3f);
    // At the right edge the input is 18 dB: -18 + 36 / 4 = -9, plus 6 dB of makeup gives -3. The
    // knee ends far below that and has no influence.
    EXPECT_NEAR (last.y, v.py (CompressorPanel::transferOutput (v.xMax, -18.0f, 6.0f, 4.0f) + 6.0f), 1.0e-3f);
}

TEST (CompressorGraphDrawing, GridKneeLabelsLiveCurveAndDot)
{
    ScopedTheme theme (0);
    Graph gr;
    auto& p = gr.panel;
    const auto v = p.viewWindow();
    EXPECT_FLOAT_EQ (v.xMin, -54.0f);
    EXPECT_FLOAT_EQ (v.xMax, 18.0f);

    // Grid every 6 dB, none at T: probe near the top, away from the curve and the knee.
    setParam (gr.processor, "comp_knee", 0.0f);
    auto img = gr.paintPanel();
    const auto plate = img.getPixelAt (p.graphArea.getX() + 3, p.graphArea.getBottom() - 20);
    const int probeY = p.graphArea.getY() + 14;
    for (float db : { -48.0f, -42.0f, -30.0f, 0.0f, 12.0f })
        EXPECT_NE (img.getPixelAt ((int) v.px (db), probeY), plate) << db;
    // -45 dB lies midway between the lines at -48 and -42, about 6 px from each.
    EXPECT_EQ (img.getPixelAt ((int) v.px (-45.0f), probeY), plate);

    // Knee lines at kEff >= 1; two hairlines either side of T at kEff 0.5.
    const int xT = (int) v.px (-18.0f);
    setParam (gr.processor, "comp_knee", 0.5f);
    img = gr.paintPanel();
    const int lowY = p.graphArea.getBottom() - 4;
    // The true knee edges are 0.25 dB from T, about half a pixel, so the columns 1 px beside T are
    // compared with those 3 px away.
    EXPECT_NE (img.getPixelAt (xT - 1, lowY), img.getPixelAt (xT - 3, lowY));
    EXPECT_NE (img.getPixelAt (xT + 1, lowY), img.getPixelAt (xT + 3, lowY));
    setParam (gr.processor, "comp_knee", 12.0f);
    img = gr.paintPanel();
    // -24 and -30 dB both fall on the 6 dB grid, so a difference between them has to come from the
    // knee line.
    EXPECT_NE (img.getPixelAt ((int) v.px (-24.0f), lowY), img.getPixelAt ((int) v.px (-30.0f), lowY));
    EXPECT_NE (img.getPixelAt ((int) v.px (-12.0f), lowY), img.getPixelAt ((int) v.px (-6.0f) + 2, lowY));

    // The effective knee of the mode wins when set.
    p.effectiveKneeDb = 20.0f;
    EXPECT_FLOAT_EQ (p.effectiveKnee(), 20.0f);
    p.effectiveKneeDb = 0.0f;
    EXPECT_FLOAT_EQ (p.effectiveKnee(), 12.0f);

    EXPECT_EQ (CompressorPanel::thresholdLabel (-18.7f), "-18dB");
    EXPECT_EQ (CompressorPanel::thresholdLabel (0.4f), "0dB");
    EXPECT_EQ (CompressorPanel::zoomText (1.0f), juce::String::fromUTF8 ("\xc3\x97") + "1.0");

    // Live curve: none at Flex-Flow 0 or a live amount of 1; at Flex-Flow 1 and amount 0, R 4 runs live at 1.75.
    EXPECT_FALSE (p.liveCurveShown());
    setParam (gr.processor, "comp_flexflow", 1.0f);
    p.flexLiveAmount = 1.0f;
    EXPECT_FALSE (p.liveCurveShown());
    p.flexLiveAmount = 0.0f;
    EXPECT_TRUE (p.liveCurveShown());
    // 1.75 is 1 + 3 * 0.25: a quarter of the ratio's excess over 1 is left.
    EXPECT_NEAR (p.liveRatio(), 1.75f, 1.0e-5f);
    const auto withLive = gr.paintPanel();
    EXPECT_FLOAT_EQ (p.curveDrawnRatio, 1.75f);
    setParam (gr.processor, "comp_flexflow", 0.0f);
    const auto without = gr.paintPanel();
    int yellow = 0;
    for (int y = p.graphArea.getY(); y < p.graphArea.getBottom(); ++y)
        for (int x = p.graphArea.getX(); x < p.graphArea.getRight(); ++x)
        {
            const auto a = withLive.getPixelAt (x, y), b = without.getPixelAt (x, y);
            yellow += (a != b && a.getRed() > 0x80 && a.getGreen() > 0x80 && a.getBlue() < 0x80) ? 1 : 0;
        }
    EXPECT_GT (yellow, 20) << "dashed live curve";

    // Dot: none at -100 dB; on the unity line with no reduction, on the static curve with -40 dB.
    juce::Point<float> dot;
    p.curveInputDb = -100.0f;
    gr.paintPanel();
    EXPECT_FALSE (p.liveDotPosition (dot));
    p.curveInputDb = -6.0f;
    p.grNowDb = 0.0f;
    gr.paintPanel();
    ASSERT_TRUE (p.liveDotPosition (dot));
    EXPECT_NEAR (dot.y, v.py (-6.0f), 1.0e-3f);
    // -6 - 40 = -46 would lie below the static curve, which gives -18 + 12 / 4 = -15 here, so the
    // dot stops at -15.
    p.grNowDb = -40.0f;
    gr.paintPanel();
    ASSERT_TRUE (p.liveDotPosition (dot));
    EXPECT_NEAR (dot.y, v.py (CompressorPanel::transferOutput (-6.0f, -18.0f, 12.0f, 4.0f)), 1.0e-3f);
    p.grNowDb = -1.0f; // between: never below the static curve
    gr.paintPanel();
    ASSERT_TRUE (p.liveDotPosition (dot));
    EXPECT_NEAR (dot.y, v.py (-7.0f), 1.0e-3f);
}

TEST (CompressorGraphMouse, BoxZoomDragZoomPanAndReset)
{
    Graph gr;
    auto& p = gr.panel;
    const auto area = p.graphArea.toFloat();
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // An 18 x 9 dB box zooms both axes to 4 and centres the box.
    const auto v = p.viewWindow();
    const float dbPerPxX = 72.0f / area.getWidth(), dbPerPxY = 72.0f / area.getHeight();
    const juce::Point<float> c0 (v.px (-20.0f), v.py (-20.0f));
    // The view is 72 / 18 = 4 times as wide as the box and 72 / 9 = 8 times as high; both axes
    // take the smaller factor. Dragging down means falling dB, so the box centre is at -11 and
    // -24.5 dB, which is 7 and -6.5 from the default centre of -18.
    gr.drag (c0, c0 + juce::Point<float> (18.0f / dbPerPxX, 9.0f / dbPerPxY), right);
    EXPECT_NEAR (p.viewZoomX, 4.0f, 1.0e-3f);
    EXPECT_NEAR (p.viewZoomY, 4.0f, 1.0e-3f);
    EXPECT_NEAR (p.viewOffsetXDb, -20.0f + 9.0f - -18.0f, 1.0e-3f);
    EXPECT_NEAR (p.viewOffsetYDb, -20.0f - 4.5f - -18.0f, 1.0e-3f);
    EXPECT_FALSE (p.boxZoomActive);
    EXPECT_TRUE (p.boxZoomRect.isEmpty());

    // Reset by double-click inside; outside changes nothing.
    p.mouseDoubleClick (gr.at ({ 5.0f, 5.0f }));
    EXPECT_EQ (p.viewZoomX, 4.0f);
    p.mouseDoubleClick (gr.at (area.getCentre()));
    EXPECT_EQ (p.viewZoomX, 1.0f);
    EXPECT_EQ (p.viewOffsetXDb, 0.0f);

    // Right-drags of 5 px or less, and boxes under 8 px, change nothing.
    const auto mid = area.getCentre();
    // (3, 4) is exactly 5 px long and does not yet count as moved. The other two count, but one
    // side of each is only 7 px, so the release leaves the view alone.
    for (auto d : { juce::Point<float> (3.0f, 4.0f), juce::Point<float> (30.0f, 7.0f), juce::Point<float> (7.0f, 30.0f) })
    {
        p.mouseDown (gr.at (mid, right));
        p.mouseDrag (gr.at (mid + d, right));
        EXPECT_EQ (p.boxZoomMoved, d.getDistanceFromOrigin() > 5.0f);
        p.mouseUp (gr.at (mid + d, right));
        EXPECT_EQ (p.viewZoomX, 1.0f) << d.toString();
        EXPECT_EQ (p.viewOffsetXDb, 0.0f);
    }

    // Zoom drags stop at 8 and 0.5; the dB point under the press stays under the pointer.
    gr.drag (mid, mid + juce::Point<float> (2000.0f, 0.0f));
    // exp (0.004 * 2000) would be about 2981, so the limit decides.
    EXPECT_EQ (p.zoomText (p.viewZoomX), juce::String::fromUTF8 ("\xc3\x97") + "8.0");
    p.resetButton.onClick();
    gr.drag (mid, mid - juce::Point<float> (2000.0f, 0.0f));
    EXPECT_EQ (p.viewZoomX, 0.5f);
    p.resetButton.onClick();
    EXPECT_EQ (p.viewZoomX, 1.0f);

    const juce::Point<float> press (area.getX() + 30.0f, area.getY() + 20.0f);
    const auto before = p.viewWindow().dbAt (press);
    p.mouseDown (gr.at (press));
    p.mouseDrag (gr.at (press + juce::Point<float> (120.0f, -40.0f)));
    const auto after = p.viewWindow().dbAt (press);
    EXPECT_NEAR (after.x, before.x, 1.0e-3f);
    EXPECT_NEAR (after.y, before.y, 1.0e-3f);
    // Right and up both zoom in: 120 px right and 40 px up add to 160, and exp (0.64) is about
    // 1.9.
    EXPECT_NEAR (p.viewZoomX, std::exp (0.004f * 160.0f), 1.0e-4f);
    p.mouseUp (gr.at (press));

    // A Shift drag moves the content with the pointer.
    p.resetButton.onClick();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto grabbed = p.viewWindow().dbAt (mid);
    gr.drag (mid, mid + juce::Point<float> (20.0f, 10.0f), shift);
    const auto moved = p.viewWindow().dbAt (mid + juce::Point<float> (20.0f, 10.0f));
    EXPECT_NEAR (moved.x, grabbed.x, 1.0e-3f);
    EXPECT_NEAR (moved.y, grabbed.y, 1.0e-3f);
    EXPECT_EQ (p.viewZoomX, 1.0f);

    // A press outside the graph starts nothing.
    p.resetButton.onClick();
    gr.drag ({ 5.0f, 5.0f }, { 400.0f, 5.0f });
    EXPECT_EQ (p.viewZoomX, 1.0f);
}

TEST (CompressorGraphSnapshot, DefaultZoomedBoxAndVariMuLiveCurve)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    ScopedTheme theme (0);
    lf.themeIndex = 0;
    lf.applyThemePalette();
    Graph gr;
    auto& p = gr.panel;
    const auto shot = [&] (const char* name) {
        juce::Image image (juce::Image::ARGB, 289 * 2, 261 * 2, true);
        {
            // The inner scope ends the Graphics before the image is written. paintEntireComponent
            // includes the child components, which paintPanel leaves out.
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            p.paintEntireComponent (g, false);
        }
        writeSnapshot (image, name);
    };
    setParam (gr.processor, "comp_knee", 12.0f);
    p.curveInputDb = -9.0f;
    // -9 - 4 = -13 lies between the static curve, -15.75 at this knee, and the unity line, so the
    // dot sits off both.
    p.grNowDb = -4.0f;
    shot ("comp_graph_default");

    const auto area = p.graphArea.toFloat();
    const auto v = p.viewWindow();
    const juce::Point<float> c0 (v.px (-27.0f), v.py (-18.0f));
    gr.drag (c0, c0 + juce::Point<float> (18.0f / (72.0f / area.getWidth()), 18.0f / (72.0f / area.getHeight())),
             juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    p.mouseDown (gr.at (area.getCentre() - juce::Point<float> (30.0f, 20.0f), right));
    p.mouseDrag (gr.at (area.getCentre() + juce::Point<float> (20.0f, 10.0f), right));
    // The second box is still open here, so the picture is taken in the middle of a drag; the
    // release and the reset follow.
    shot ("comp_graph_zoom4_box");
    p.mouseUp (gr.at (area.getCentre(), right));
    p.resetButton.onClick();

    setParam (gr.processor, "comp_mode", 7.0f);
    setParam (gr.processor, "comp_flexflow", 1.0f);
    p.flexLiveAmount = 0.2f;
    p.effectiveKneeDb = 18.0f;
    shot ("comp_graph_varimu_live");
}
