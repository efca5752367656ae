#include "dsp/eq/EqEngine.h"
#include "dsp/eq/EqResponseSnapshot.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/EqWeightColours.h"
#include "ui/analyser/AnalyserRig.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EqBandColours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
// A prepared processor at 48 kHz with its analyser at the editor's size: plot 1116 x 287 at (28, 26).
// Parameter changes reach the EQ engine at the next block, as in a host.
struct CurveRig : kestal::test::AnalyserRig
{
    explicit CurveRig (double sampleRate = 48000.0) : AnalyserRig (sampleRate)
    {
        analyser->millisecondCounter = [this] { return clock; };
        // Every band flat and out of the way unless a test sets it.
        for (int b = 0; b < 5; ++b)
        {
            set ("eq_gain" + juce::String (b), 0.0f);
            set ("eq_type" + juce::String (b), 0.0f);
        }
        push();
    }

    // Runs blocks of silence so that the engine takes up the parameters.
    void push (int blocks = 4)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    // A peak band.
    void peak (int band, float hz, float gainDb, float q = 0.7f)
    {
        const juce::String n (band);
        set ("eq_en" + n, 1.0f);
        set ("eq_type" + n, 0.0f);
        set ("eq_freq" + n, hz);
        set ("eq_gain" + n, gainDb);
        set ("eq_q" + n, q);
    }

    juce::Image curvePicture()
    {
        juce::Image image (juce::Image::ARGB, analyser->getWidth(), analyser->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        analyser->drawEqCurve (g, analyser->plotBounds());
        return image;
    }

    juce::uint32 clock = 100000;
};

constexpr float plotX = 28.0f, plotY = 26.0f, plotW = 1116.0f, plotH = 287.0f;

// The curve's level scale as the design gives it: 0 dB at the middle, +-18 dB at the edges.
float curveY (float db) { return plotY + plotH / 2.0f - db / 18.0f * plotH / 2.0f; }

int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

// The row of the strongest ink in one column between two rows (-1 when the column is empty there).
int strongestRow (const juce::Image& image, int x, int fromY, int toY)
{
    int best = -1, bestAlpha = 0;
    for (int y = fromY; y < toY; ++y)
        if (const int a = alphaAt (image, x, y); a > bestAlpha)
        {
            bestAlpha = a;
            best = y;
        }
    return best;
}

int inkCount (const juce::Image& image, juce::Rectangle<int> area, int minAlpha = 1)
{
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (alphaAt (image, x, y) >= minAlpha)
                ++n;
    return n;
}

// Centre of the opaque blob (alpha >= 200) in a window around a point.
juce::Point<float> blobCentre (const juce::Image& image, juce::Point<float> around, int radius = 11)
{
    int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
    for (int y = (int) around.y - radius; y <= (int) around.y + radius; ++y)
        for (int x = (int) around.x - radius; x <= (int) around.x + radius; ++x)
            if (image.getBounds().contains (x, y) && alphaAt (image, x, y) >= 200)
            {
                minX = std::min (minX, x);
                maxX = std::max (maxX, x);
                minY = std::min (minY, y);
                maxY = std::max (maxY, y);
            }
    if (maxX < 0)
        return { -1000.0f, -1000.0f };
    return { (float) (minX + maxX + 1) / 2.0f, (float) (minY + maxY + 1) / 2.0f };
}

bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Un-premultiplied colour of a pixel.
juce::Colour pixelColour (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

int columnOf (FFTMeterComponent& a, float hz) { return (int) std::lround (a.frequencyToX (hz, plotW)); }
} // namespace

//==================================================================================================
// Curve

TEST (AnalyserEqCurve, CurveFollowsTheEngineResponseOnItsOwnScale)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    rig.peak (2, 1000.0f, 12.0f);
    rig.push();
    const auto image = rig.curvePicture();

    ASSERT_EQ (a.eqCurveFreqs.size(), 1117);
    ASSERT_EQ (a.eqCurveRebuilds, 1);

    // At the column nearest 1 kHz the peak's centre gain reads +12 dB; every probed column puts its
    // strongest ink at Y(dB) of the engine's response there.
    EqResponseSnapshot snapshot;
    snapshot.capture (rig.processor.eqEngine);
    const int peakColumn = columnOf (a, 1000.0f);
    EXPECT_NEAR (20.0 * std::log10 (snapshot.magnitudeAt (a.eqCurveFreqs[peakColumn], 48000.0, true, -1)), 12.0, 0.05);
    for (const int column : { peakColumn, peakColumn - 40, peakColumn + 40, peakColumn - 120, peakColumn + 150, 20, 1100 })
    {
        SCOPED_TRACE (column);
        const double db = 20.0 * std::log10 (snapshot.magnitudeAt (a.eqCurveFreqs[column], 48000.0, true, -1));
        const int px = (int) plotX + column;
        const int row = strongestRow (image, px, (int) plotY, (int) (plotY + plotH));
        EXPECT_NEAR ((float) row + 0.5f, curveY ((float) db), 1.0f) << db << " dB";
    }
    // The peak's column reads +12 dB by the Part's formula: y + h/2 - 12/18 * h/2.
    EXPECT_NEAR ((float) strongestRow (image, (int) plotX + peakColumn, 26, 313) + 0.5f, 26.0f + 143.5f - 12.0f / 18.0f * 143.5f, 1.0f);

    // The zero line sits on the middle row (where the curve is far away from it).
    EXPECT_GT (alphaAt (image, (int) plotX + 1000, (int) (plotY + plotH / 2.0f)), 0x40);

    // Levels beyond +-18 dB leave the plot and are cut by the clip: three +18 dB peaks stacked at 1 kHz.
    rig.peak (1, 1000.0f, 18.0f);
    rig.peak (2, 1000.0f, 18.0f);
    rig.peak (3, 1000.0f, 18.0f);
    rig.push();
    rig.clock += 100;
    const auto clipped = rig.curvePicture();
    snapshot.capture (rig.processor.eqEngine);
    int columnsOutside = 0;
    for (int column = 0; column < (int) plotW; ++column)
    {
        const double db = 20.0 * std::log10 (snapshot.magnitudeAt (a.eqCurveFreqs[column], 48000.0, true, -1));
        if (db < 20.0)
            continue;
        ++columnsOutside;
        const int px = (int) plotX + column;
        // Nothing but the zero line in the plot, nothing at all above it.
        EXPECT_EQ (inkCount (clipped, { px, 0, 1, (int) (plotY + plotH / 2.0f) }), 0) << column << " " << db;
    }
    EXPECT_GT (columnsOutside, 100);
    EXPECT_EQ (inkCount (clipped, { 0, 0, 1172, 26 }), 0);
    EXPECT_EQ (inkCount (clipped, { 0, 313, 1172, 22 }), 0);
}

TEST (AnalyserEqCurve, DecibelRuleAndLevelScale)
{
    struct Case
    {
        double magnitude;
        float db;
    };
    const Case cases[] = { { 0.0, -100.0f }, { -1.0, -100.0f }, { 1.0e-7, -100.0f }, { 1.0e-5, -100.0f },
                           { 1.0, 0.0f },    { 2.0, 6.0206f },  { 0.5, -6.0206f } };
    for (const auto& c : cases)
        EXPECT_NEAR (FFTMeterComponent::eqCurveDbFromMagnitude (c.magnitude), c.db, 1.0e-3f) << c.magnitude;

    // Y(L) = y + clamp(h/2 - L/18 h/2, -2h, 3h).
    EXPECT_FLOAT_EQ (FFTMeterComponent::eqCurveY (0.0f, 26.0f, 287.0f), 169.5f);
    EXPECT_FLOAT_EQ (FFTMeterComponent::eqCurveY (18.0f, 26.0f, 287.0f), 26.0f);
    EXPECT_FLOAT_EQ (FFTMeterComponent::eqCurveY (-18.0f, 26.0f, 287.0f), 313.0f);
    EXPECT_FLOAT_EQ (FFTMeterComponent::eqCurveY (1000.0f, 26.0f, 287.0f), 26.0f - 574.0f);
    EXPECT_FLOAT_EQ (FFTMeterComponent::eqCurveY (-1000.0f, 26.0f, 287.0f), 26.0f + 861.0f);
}

TEST (AnalyserEqCurve, EqOffDrawsTheZeroLineOnlyAndTheFadeStillMoves)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    rig.peak (2, 1000.0f, 12.0f);
    rig.push();
    const int zeroRow = (int) (plotY + plotH / 2.0f);

    struct Case
    {
        const char* name;
        float bypass, power;
    };
    for (const auto& c : { Case { "bypassed", 1.0f, 1.0f }, Case { "powered off", 0.0f, 0.0f } })
    {
        SCOPED_TRACE (c.name);
        rig.set ("eq_bypass", c.bypass);
        rig.set ("eq_power", c.power);
        rig.set ("eq_model", 5.0f); // PARTIAL S1: the fade moves toward the PARTIAL view
        a.curveFade = 0.0f;
        a.curveFadeMs = 0;
        for (int call = 0; call < 4; ++call)
        {
            const auto image = rig.curvePicture();
            EXPECT_EQ (inkCount (image, image.getBounds()), (int) plotW) << call;
            EXPECT_EQ (inkCount (image, { 0, zeroRow, 1172, 1 }), (int) plotW);
            rig.clock += 60; // 0.06 s a step: 0.2 of the fade
        }
        EXPECT_NEAR (a.curveFade, 0.6f, 1.0e-4f); // the first call only starts the clock
        EXPECT_EQ (a.eqCurveRebuilds, 0);
        rig.set ("eq_model", 0.0f);
    }

    // A step is at most 0.1 s, and the fade returns when a non-PARTIAL model is chosen.
    rig.set ("eq_bypass", 0.0f);
    rig.set ("eq_power", 1.0f);
    rig.set ("eq_model", 5.0f);
    a.curveFade = 0.0f;
    a.curveFadeMs = 0;
    rig.curvePicture();
    rig.clock += 5000;
    rig.curvePicture();
    EXPECT_NEAR (a.curveFade, 1.0f / 3.0f, 1.0e-4f);
    // Past the middle of the fade the curve gives way to the PARTIAL view: the zero line and that view
    // alone.
    rig.clock += 100;
    const auto faded = rig.curvePicture();
    EXPECT_NEAR (a.curveFade, 2.0f / 3.0f, 1.0e-4f);
    {
        juce::Image reference (juce::Image::ARGB, 1172, 335, true, juce::SoftwareImageType());
        juce::Graphics g (reference);
        g.setColour (themedColour (juce::Colour (0xff3a6040)).withAlpha ((juce::uint8) 0x80));
        g.fillRect (juce::Rectangle<float> (plotX, (float) zeroRow, plotW, 1.0f));
        a.drawPartialEqView (g, a.plotBounds(), a.curveFade);
        int differing = 0;
        for (int y = 0; y < 335; ++y)
            for (int x = 0; x < 1172; ++x)
                differing += faded.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_GT (inkCount (faded, faded.getBounds()), (int) plotW); // the PARTIAL view's haze
    }
    // With the FFT off, the zero line alone.
    a.fftOn = false;
    EXPECT_EQ (inkCount (rig.curvePicture(), faded.getBounds()), (int) plotW);
    a.fftOn = true;
    rig.set ("eq_model", 0.0f);
    rig.clock += 100;
    rig.curvePicture();
    EXPECT_NEAR (a.curveFade, 1.0f / 3.0f, 1.0e-4f);
    EXPECT_GT (inkCount (rig.curvePicture(), { 0, 0, 1172, zeroRow - 3 }), 100); // the curve again

    // A plot narrower than 2 px samples two columns.
    for (const float width : { 0.0f, 1.0f, 1.5f })
    {
        rig.clock += 100;
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        a.drawEqCurve (g, { 5.0f, 5.0f, width, 30.0f });
        EXPECT_EQ (a.eqCurveFreqs.size(), 2) << width;
        EXPECT_EQ (a.eqCurveDb.size(), 2) << width;
    }
}

TEST (AnalyserEqCurve, RebuildsOnChangesAtMostEvery33Ms)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    rig.peak (2, 1000.0f, 6.0f);
    rig.push();

    struct Step
    {
        const char* what;
        juce::uint32 advanceMs;
        std::function<void()> change;
        int rebuilds;
    };
    const Step steps[] = {
        { "first call", 0, [] {}, 1 },
        { "nothing changed", 500, [] {}, 1 },
        { "view range", 100, [&] { a.fMin = 20.0f; }, 2 },
        { "second change 10 ms later", 10, [&] { a.fMax = 20000.0f; }, 2 },
        { "still within 33 ms", 20, [] {}, 2 },
        { "33 ms after the rebuild", 3, [] {}, 3 },
        { "nothing changed", 200, [] {}, 3 },
        { "size", 100, [&] { a.setBounds (0, 0, 900, 300); }, 4 },
        { "theme", 100, [] { currentThemeIndex.store (3); }, 5 },
        { "EQ setting", 100, [&] { rig.set ("eq_gain2", -4.0f); rig.push(); }, 6 },
        { "sample rate", 100, [&] { rig.processor.setRateAndBufferSizeDetails (44100.0, 512); }, 7 },
        { "nothing changed", 1000, [] {}, 7 },
    };
    kestal::test::ScopedTheme theme (0);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        rig.clock += s.advanceMs;
        s.change();
        rig.curvePicture();
        EXPECT_EQ (a.eqCurveRebuilds, s.rebuilds);
    }
    EXPECT_EQ (a.eqCurveFreqs.size(), 900 - 56 + 1);
}

//==================================================================================================
// Weights

TEST (AnalyserEqCurve, WeightCurvesAndGlows)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    rig.peak (2, 1000.0f, 12.0f, 1.0f);
    rig.push();
    const int peakColumn = columnOf (a, 1000.0f);
    const auto glowRows = [&] (float fromDb, float toDb)
    {
        // Painted rows of the glow picture in the peak column strictly between two levels (1 px margin).
        const int top = (int) std::ceil (curveY (std::max (fromDb, toDb)) - plotY) + 1;
        const int bottom = (int) std::floor (curveY (std::min (fromDb, toDb)) - plotY) - 1;
        return inkCount (a.eqGlowImage, { peakColumn, top, 1, bottom - top });
    };
    const auto mainDbAtPeak = [&] { return a.eqCurveDb[peakColumn]; };

    // No weighted band: variant -1, no glow, a transparent picture.
    rig.curvePicture();
    EXPECT_EQ (a.eqWeightVariants, 0);
    EXPECT_NEAR (mainDbAtPeak(), 12.0f, 0.1f);
    ASSERT_TRUE (a.eqGlowImage.isValid());
    EXPECT_EQ (a.eqGlowImage.getWidth(), 1116);
    EXPECT_EQ (inkCount (a.eqGlowImage, a.eqGlowImage.getBounds()), 0);
    EXPECT_FALSE (a.eqCurveStats.lastGlowDrawn);

    // One M/S band at +100 %: M and S set; the main curve at half the gain (+6 dB); S at full gain
    // draws its glow above the curve; M equals the unweighted response and draws nothing below it.
    rig.set ("eq_wmode2", 1.0f);
    rig.set ("eq_wgt2", 100.0f);
    rig.push();
    rig.clock += 100;
    auto image = rig.curvePicture();
    EXPECT_EQ (a.eqWeightVariants, (1 << 1) | (1 << 4));
    EXPECT_NEAR (mainDbAtPeak(), 6.0f, 0.1f);
    EXPECT_GT (glowRows (6.0f, 12.0f), 10);
    EXPECT_EQ (glowRows (0.0f, 6.0f), 0);
    EXPECT_TRUE (a.eqCurveStats.lastGlowDrawn);
    // The glow above the curve carries the S colour (purple) rather than M's teal.
    {
        const int row = (int) (curveY (8.0f) - plotY);
        const auto c = a.eqGlowImage.getPixelAt (peakColumn, row);
        EXPECT_GT (c.getBlue(), c.getGreen()) << c.toDisplayString (true);
        // And it reaches the frame through the strips.
        EXPECT_GT (alphaAt (image, (int) plotX + peakColumn, row + (int) plotY), 0);
    }
    EXPECT_FALSE (a.eqGlowStrips.empty());
    EXPECT_FALSE (a.eqGlowBounds.isEmpty());

    // +50 %: M at half the gain, S at full, the main curve at three quarters: both glows.
    rig.set ("eq_wgt2", 50.0f);
    rig.push();
    rig.clock += 100;
    rig.curvePicture();
    EXPECT_EQ (a.eqWeightVariants, (1 << 1) | (1 << 4));
    EXPECT_NEAR (mainDbAtPeak(), 9.0f, 0.1f);
    EXPECT_GT (glowRows (9.0f, 12.0f), 5);
    EXPECT_GT (glowRows (6.0f, 9.0f), 5);

    // L/R weights set L and R instead.
    rig.set ("eq_wmode2", 0.0f);
    rig.set ("eq_wgt2", -50.0f);
    rig.push();
    rig.clock += 100;
    rig.curvePicture();
    EXPECT_EQ (a.eqWeightVariants, (1 << 2) | (1 << 3));

    // A PARTIAL model shows no weight curves though the weights hold values.
    rig.set ("eq_model", 5.0f);
    rig.push (40);
    ASSERT_EQ (rig.processor.eqEngine.model, 5);
    a.curveFade = 0.0f;
    a.curveFadeMs = 0;
    rig.clock += 100;
    rig.curvePicture();
    EXPECT_EQ (a.eqWeightVariants, 0);
    EXPECT_EQ (inkCount (a.eqGlowImage, a.eqGlowImage.getBounds()), 0);
}

TEST (AnalyserEqCurve, TinyWeightsCountAsUnweighted)
{
    struct Case
    {
        float weight;
        bool midSide, enabled;
        int model, variants;
    };
    const Case cases[] = {
        { 0.0f, true, true, 0, 0 },
        { 0.001f, true, true, 0, 0 },
        { -0.001f, false, true, 0, 0 },
        { 0.0011f, true, true, 0, (1 << 1) | (1 << 4) },
        { -0.0011f, false, true, 1, (1 << 2) | (1 << 3) },
        { 1.0f, true, false, 0, 0 },  // a disabled band is not weighted
        { 1.0f, true, true, 4, (1 << 1) | (1 << 4) },
        { 1.0f, true, true, 5, 0 },   // PARTIAL S1
        { 1.0f, false, true, 12, 0 }, // PARTIAL F L
    };
    for (const auto& c : cases)
    {
        EqResponseSnapshot s;
        s.model = c.model;
        s.bands[3].enabled = c.enabled;
        s.weights[3] = c.weight;
        s.midSide[3] = c.midSide;
        EXPECT_EQ (FFTMeterComponent::eqWeightVariantsOf (s), c.variants) << c.weight << " model " << c.model;
    }
}

TEST (AnalyserEqCurve, GlowStripsGroupPaintedColumns)
{
    CurveRig rig;
    auto& a = *rig.analyser;

    const auto paint = [&] (int w, int h, const std::vector<juce::Rectangle<int>>& rects)
    {
        a.eqGlowImage = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        for (const auto& r : rects)
            a.eqGlowImage.clear (r, juce::Colour (0x40ff8000));
        a.findEqGlowStrips();
    };

    // Nothing painted: no bounds, no strips.
    paint (100, 50, {});
    EXPECT_TRUE (a.eqGlowBounds.isEmpty());
    EXPECT_TRUE (a.eqGlowStrips.empty());

    // One block: one strip, grown by 3 px each way.
    paint (100, 50, { { 10, 5, 20, 10 } });
    EXPECT_EQ (a.eqGlowBounds, juce::Rectangle<int> (10, 5, 20, 10));
    ASSERT_EQ (a.eqGlowStrips.size(), 1u);
    EXPECT_EQ (a.eqGlowStrips[0], juce::Rectangle<int> (7, 2, 26, 16));

    // An empty column closes a strip.
    paint (100, 50, { { 10, 5, 5, 10 }, { 16, 5, 5, 10 } });
    ASSERT_EQ (a.eqGlowStrips.size(), 2u);
    EXPECT_EQ (a.eqGlowStrips[1], juce::Rectangle<int> (13, 2, 11, 16));

    // Adjacent columns far apart in height start a new strip once the box would exceed 1.5 times the
    // painted spans: a 4-row run at the top, then a 4-row run at the bottom.
    paint (100, 50, { { 10, 0, 4, 4 }, { 14, 40, 4, 4 } });
    ASSERT_EQ (a.eqGlowStrips.size(), 2u);
    EXPECT_EQ (a.eqGlowStrips[0], juce::Rectangle<int> (7, -3, 10, 10));
    EXPECT_EQ (a.eqGlowStrips[1], juce::Rectangle<int> (11, 37, 10, 10));
    // A slowly sloping band stays one strip.
    {
        std::vector<juce::Rectangle<int>> slope;
        for (int i = 0; i < 20; ++i)
            slope.emplace_back (10 + i, 10 + i / 4, 1, 8);
        paint (100, 50, slope);
        EXPECT_EQ (a.eqGlowStrips.size(), 1u);
    }

    // 512 strips are kept, 513 are none (the bounding box is then drawn whole).
    for (const int count : { 512, 513 })
    {
        std::vector<juce::Rectangle<int>> columns;
        for (int i = 0; i < count; ++i)
            columns.emplace_back (i * 2, 3, 1, 5);
        paint (1100, 20, columns);
        EXPECT_EQ ((int) a.eqGlowStrips.size(), count == 512 ? 512 : 0) << count;
        EXPECT_EQ (a.eqGlowBounds, juce::Rectangle<int> (0, 3, count * 2 - 1, 5));
    }
}

//==================================================================================================
// Nodes

TEST (AnalyserEqNodes, CentresMatchTheHitTestBarTheInset)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    const unsigned seed = 7519;
    std::printf ("[ seed     ] EQ node table seed %u\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_real_distribution<float> gain (-18.0f, 18.0f);
    const float slotLow[5] = { 40.0f, 160.0f, 640.0f, 2560.0f, 10240.0f };

    for (int round = 0; round < 6; ++round)
    {
        float gains[5];
        for (int b = 0; b < 5; ++b)
        {
            const float f = slotLow[b] * std::pow (2.0f, unit (rng)); // bands at least an octave apart
            gains[b] = round == 0 ? (b % 2 == 0 ? 18.0f : -18.0f) : std::round (gain (rng) * 100.0f) / 100.0f;
            rig.peak (b, f, gains[b]);
            gains[b] = rig.processor.apvts.getRawParameterValue ("eq_gain" + juce::String (b))->load();
        }
        const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawEqNodes (g, plot); });
        for (int b = 0; b < 5; ++b)
        {
            SCOPED_TRACE (testing::Message() << "round " << round << " band " << b << " gain " << gains[b]);
            const float f = rig.processor.apvts.getRawParameterValue ("eq_freq" + juce::String (b))->load();
            // Where the hit test puts the node: x = frequencyToX + 28, y = plot top + clamp(h/2 - g/18 h/2, 0, h).
            const juce::Point<float> hit (a.frequencyToX (f, plotW) + 28.0f,
                                          plotY + juce::jlimit (0.0f, plotH, plotH / 2.0f - gains[b] / 18.0f * plotH / 2.0f));
            const juce::Point<float> drawnExpected (hit.x, juce::jlimit (plotY + 2.0f, plotY + plotH - 2.0f, hit.y));
            const auto drawn = blobCentre (image, drawnExpected);
            EXPECT_NEAR (drawn.x, hit.x, 0.75f);
            EXPECT_NEAR (drawn.y, drawnExpected.y, 0.75f);
            EXPECT_LE (std::abs (drawn.y - hit.y), 2.75f);
            const auto centre = a.eqNodeCentre (b, a.plotBounds());
            ASSERT_TRUE (centre.has_value());
            EXPECT_FLOAT_EQ (centre->x, hit.x);
            EXPECT_FLOAT_EQ (centre->y, drawnExpected.y);
            EXPECT_EQ (a.hitTestEqNode (drawn, 4.0f).band, b);
            // The disc carries the band's colour.
            EXPECT_TRUE (nearColour (pixelColour (image, (int) drawn.x - 4, (int) drawn.y), themedColour (eqBandColour (b)), 16));
        }
    }
}

TEST (AnalyserEqNodes, HeightsRingsAndVisibility)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    const auto nodes = [&] { return rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawEqNodes (g, plot); }); };
    // Only band 2 in view.
    a.fMin = 300.0f;
    a.fMax = 3000.0f;
    for (int b = 0; b < 5; ++b)
        rig.set ("eq_freq" + juce::String (b), b == 2 ? 1000.0f : (b < 2 ? 100.0f : 10000.0f));
    const float nx = plotX + a.frequencyToX (1000.0f, plotW);

    // A TL band sits on 0 dB whatever its gain.
    rig.set ("eq_type2", 7.0f);
    rig.set ("eq_gain2", 12.0f);
    EXPECT_NEAR (blobCentre (nodes(), { nx, plotY + plotH / 2.0f }).y, plotY + plotH / 2.0f, 0.75f);

    // In a PARTIAL model 100 % sits at the top edge less 2 px, -100 % at the bottom edge less 2 px.
    rig.set ("eq_type2", 0.0f);
    rig.set ("eq_model", 5.0f);
    rig.set ("eq_pamt2", 100.0f);
    EXPECT_NEAR (blobCentre (nodes(), { nx, plotY + 2.0f }).y, plotY + 2.0f, 0.75f);
    rig.set ("eq_pamt2", -100.0f);
    EXPECT_NEAR (blobCentre (nodes(), { nx, plotY + plotH - 2.0f }).y, plotY + plotH - 2.0f, 0.75f);
    rig.set ("eq_pamt2", 50.0f);
    EXPECT_NEAR (blobCentre (nodes(), { nx, curveY (9.0f) }).y, curveY (9.0f), 0.75f);
    rig.set ("eq_model", 0.0f);

    // Scale rings: at 1/2 a +12 dB node shows a ring at +6 dB, at 1/4 at +3 dB; none at x1, for 0.15 dB
    // or less, or on a disabled band.
    struct Case
    {
        float scale, gain, ringDb;
        bool enabled, ring;
    };
    const Case cases[] = {
        { 1.0f, 12.0f, 6.0f, true, true },     { 2.0f, 12.0f, 3.0f, true, true },  { 0.0f, 12.0f, 6.0f, true, false },
        { 1.0f, -12.0f, -6.0f, true, true },   { 1.0f, 0.15f, 0.075f, true, false }, { 1.0f, 0.16f, 0.08f, true, true },
        { 1.0f, 12.0f, 6.0f, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale << " gain " << c.gain << " enabled " << c.enabled);
        rig.set ("eq_scale", c.scale);
        rig.set ("eq_gain2", c.gain);
        rig.set ("eq_en2", c.enabled ? 1.0f : 0.0f);
        const auto image = nodes();
        const float ry = curveY (c.ringDb);
        // The ring's outline at 3.4 px either side of its centre, off the guide line's column.
        const bool small = std::abs (c.gain) < 1.0f;
        const int ink = small ? 0 : inkCount (image, { (int) nx + 2, (int) ry - 1, 3, 3 }, 0x40) + inkCount (image, { (int) nx - 4, (int) ry - 1, 3, 3 }, 0x40);
        if (small)
        {
            // Ring and node share the centre: compare the picture with the one at x1.
            rig.set ("eq_scale", 0.0f);
            const auto plain = nodes();
            int differing = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    differing += image.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing > 0, c.ring);
        }
        else
        {
            EXPECT_EQ (ink > 0, c.ring);
        }
    }
    rig.set ("eq_scale", 0.0f);
    rig.set ("eq_en2", 1.0f);

    // A band out of view draws nothing; so do bypassed and powered-off EQs, cut handles included.
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 500.0f);
    EXPECT_GT (inkCount (nodes(), { 0, 0, 1172, 335 }), 0);
    rig.set ("locut_en", 0.0f);
    rig.set ("eq_freq2", 200.0f);
    EXPECT_EQ (inkCount (nodes(), { 0, 0, 1172, 335 }), 0);
    rig.set ("eq_freq2", 1000.0f);
    rig.set ("locut_en", 1.0f);
    a.dragBand = 2;
    for (const auto& [bypass, power] : { std::pair { 1.0f, 1.0f }, std::pair { 0.0f, 0.0f } })
    {
        rig.set ("eq_bypass", bypass);
        rig.set ("eq_power", power);
        EXPECT_EQ (inkCount (nodes(), { 0, 0, 1172, 335 }), 0);
        // The node label still follows the dragged band.
        const auto label = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawNodeLabel (g, plot); });
        EXPECT_GT (inkCount (label, { 0, 0, 1172, 335 }), 500);
    }
}

TEST (AnalyserEqNodes, CutHandlesAndWeightLetters)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    const auto nodes = [&] { return rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawEqNodes (g, plot); }); };

    EXPECT_EQ (FFTMeterComponent::cutHandleFrequencyText (35.7f), "35");
    EXPECT_EQ (FFTMeterComponent::cutHandleFrequencyText (999.9f), "999");
    EXPECT_EQ (FFTMeterComponent::cutHandleFrequencyText (12500.0f), "12.5k");
    EXPECT_EQ (FFTMeterComponent::cutHandleFrequencyText (1000.0f), "1.0k");

    // The handles: a line over the plot height at the cut's x, in their colours; the label beside it.
    for (int b = 0; b < 5; ++b)
        rig.set ("eq_freq" + juce::String (b), 20.0f); // all nodes out of view
    a.fMin = 25.0f;
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 35.7f);
    rig.set ("hicut_en", 1.0f);
    rig.set ("hicut_freq", 12500.0f);
    {
        const auto image = nodes();
        const float lo = rig.processor.apvts.getRawParameterValue ("locut_freq")->load();
        const int lx = (int) (plotX + a.frequencyToX (lo, plotW));
        const int hx = (int) (plotX + a.frequencyToX (12500.0f, plotW));
        for (const auto& [x, colour] : { std::pair { lx, 0xffffa630u }, std::pair { hx, 0xffd89840u } })
        {
            EXPECT_EQ (inkCount (image, { x, 26 + 20, 1, 287 - 20 }, 0x80), 287 - 20) << x;
            EXPECT_TRUE (nearColour (pixelColour (image, x, 200), themedColour (juce::Colour (colour)), 4)) << x;
        }
        // Labels: right of the lo-cut line, left of the hi-cut line.
        EXPECT_GT (inkCount (image, { lx + 2, 30, 52, 12 }), 10);
        EXPECT_GT (inkCount (image, { hx - 55, 30, 52, 12 }), 10);
        EXPECT_EQ (inkCount (image, { lx - 30, 30, 28, 12 }), 0);
    }
    // A cut out of view has no handle.
    rig.set ("locut_freq", 10.0f);
    rig.set ("hicut_en", 0.0f);
    EXPECT_EQ (inkCount (nodes(), { 0, 0, 1172, 335 }), 0);
    rig.set ("locut_en", 0.0f);

    // Weight letters: none below 0.5 %, the letter and place by sign and mode from 0.5 %.
    struct Letter
    {
        float percent;
        bool midSide;
        const char* letter;
    };
    const Letter letters[] = { { -0.4f, true, "" },  { 0.4f, false, "" }, { -0.5f, true, "M" }, { -0.5f, false, "L" },
                               { 0.5f, true, "S" },  { 0.5f, false, "R" }, { -100.0f, true, "M" }, { 100.0f, false, "R" } };
    for (const auto& l : letters)
        EXPECT_EQ (FFTMeterComponent::weightLetter (l.percent, l.midSide), juce::String (l.letter)) << l.percent << " " << l.midSide;

    // Drawn: the letter box below (M), above (S), upper left (L) or upper right (R) of the node.
    rig.peak (2, 1000.0f, 0.0f);
    const auto centre = *a.eqNodeCentre (2, a.plotBounds());
    const float r = 5.8f;
    struct Placement
    {
        float percent, mode;
        juce::Rectangle<float> box;
        juce::uint32 colour;
    };
    const Placement placements[] = {
        { -60.0f, 1.0f, { centre.x - 5.0f, centre.y + r + 1.0f, 10.0f, 10.0f }, EqWeightMarkColours[0] },
        { 60.0f, 1.0f, { centre.x - 5.0f, centre.y - r - 11.0f, 10.0f, 10.0f }, EqWeightMarkColours[3] },
        { -60.0f, 0.0f, { centre.x - r - 11.0f, centre.y - r - 9.0f, 10.0f, 10.0f }, EqWeightMarkColours[1] },
        { 60.0f, 0.0f, { centre.x + r + 1.0f, centre.y - r - 9.0f, 10.0f, 10.0f }, EqWeightMarkColours[2] },
    };
    const juce::Rectangle<int> allBoxes (juce::roundToInt (centre.x) - 20, juce::roundToInt (centre.y) - 20, 40, 40);
    rig.set ("eq_wgt2", 0.0f);
    const auto bare = nodes();
    for (const auto& p : placements)
    {
        SCOPED_TRACE (testing::Message() << p.percent << " mode " << p.mode);
        rig.set ("eq_wgt2", p.percent);
        rig.set ("eq_wmode2", p.mode);
        const auto image = nodes();
        const auto box = p.box.getSmallestIntegerContainer();
        int added = 0, inBox = 0;
        bool colourSeen = false;
        for (int y = allBoxes.getY(); y < allBoxes.getBottom(); ++y)
            for (int x = allBoxes.getX(); x < allBoxes.getRight(); ++x)
                if (image.getPixelAt (x, y) != bare.getPixelAt (x, y))
                {
                    ++added;
                    if (box.contains (x, y))
                    {
                        ++inBox;
                        colourSeen = colourSeen || (image.getPixelAt (x, y).getAlpha() > 0xa0 && nearColour (image.getPixelAt (x, y), themedColour (juce::Colour (p.colour)), 40));
                    }
                }
        EXPECT_GT (inBox, 5);
        EXPECT_EQ (added, inBox); // nothing changes outside the letter's box
        EXPECT_TRUE (colourSeen);
    }
}

//==================================================================================================
// Node label

TEST (AnalyserEqNodes, NodeLabelTexts)
{
    struct Frequency
    {
        float hz;
        const char* text;
    };
    const Frequency frequencies[] = { { 9999.6f, "10.00 kHz" }, { 12000.0f, "12.0 kHz" }, { 250.0f, "250 Hz" },  { 50.5f, "50.5 Hz" },
                                      { 1250.0f, "1.25 kHz" },  { 99.94f, "99.9 Hz" },    { 100.0f, "100 Hz" }, { 48000.0f, "48.0 kHz" } };
    for (const auto& f : frequencies)
        EXPECT_EQ (FFTMeterComponent::dragFrequencyText (f.hz), juce::String (f.text)) << f.hz;

    struct Value
    {
        float v;
        const char* gain;
        const char* amount;
    };
    const Value values[] = { { 3.5f, "+3.50 dB", "+3.5 %" },  { -12.0f, "-12.00 dB", "-12 %" }, { 0.004f, "0.00 dB", "0 %" },
                             { -0.004f, "0.00 dB", "0 %" },   { 12.25f, "+12.25 dB", "+12.3 %" }, { -12.25f, "-12.25 dB", "-12.3 %" },
                             { 99.96f, "+99.96 dB", "+100 %" }, { 0.05f, "+0.05 dB", "+0.1 %" } };
    for (const auto& v : values)
    {
        EXPECT_EQ (FFTMeterComponent::nodeGainText (v.v), juce::String (v.gain)) << v.v;
        EXPECT_EQ (FFTMeterComponent::nodeAmountText (v.v), juce::String (v.amount)) << v.v;
    }

    // Through the dragged band's parameters.
    CurveRig rig;
    auto& a = *rig.analyser;
    rig.peak (1, 1250.0f, 3.5f);
    a.dragBand = 1;
    auto layout = a.nodeLabelLayout (a.plotBounds());
    ASSERT_TRUE (layout.valid);
    EXPECT_EQ (layout.text, "1.25 kHz  +3.50 dB");
    EXPECT_TRUE (layout.mark.isEmpty());
    EXPECT_EQ (layout.weightBoxWidth, 0.0f);

    rig.set ("eq_model", 11.0f);
    rig.set ("eq_freq1", 820.0f);
    rig.set ("eq_pamt1", -12.0f);
    rig.set ("eq_wmode1", 1.0f);
    rig.set ("eq_wgt1", -1.0f);
    layout = a.nodeLabelLayout (a.plotBounds());
    EXPECT_EQ (layout.text, "820 Hz  -12 %");
    EXPECT_EQ (layout.mark, "M");
    EXPECT_EQ (layout.markColour, EqWeightMarkColours[0]);
    EXPECT_EQ (layout.weightBoxWidth, 17.0f);
    rig.set ("eq_wmode1", 0.0f);
    EXPECT_EQ (a.nodeLabelLayout (a.plotBounds()).mark, "L");

    // No dragged band, or an index out of range: no label.
    for (const int band : { -1, 5 })
    {
        a.dragBand = band;
        EXPECT_FALSE (a.nodeLabelLayout (a.plotBounds()).valid);
        const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawNodeLabel (g, plot); });
        EXPECT_EQ (inkCount (image, image.getBounds()), 0);
    }
}

TEST (AnalyserEqNodes, NodeLabelPlacementAndSizes)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    a.dragBand = 3;
    rig.peak (3, 1000.0f, 2.0f);

    // Sizes by read-out size; OFF takes the Large sizes.
    struct Size
    {
        int readout;
        float height, minWidth;
    };
    for (const auto& s : { Size { -1, 17.0f, 104.0f }, Size { 0, 14.0f, 84.0f }, Size { 1, 17.0f, 104.0f }, Size { 2, 22.0f, 132.0f },
                           Size { 3, 28.0f, 164.0f } })
    {
        a.readoutSize = s.readout;
        const auto layout = a.nodeLabelLayout (a.plotBounds());
        EXPECT_EQ (layout.pill.getHeight(), s.height) << s.readout;
        EXPECT_GE (layout.pillWidth, s.minWidth) << s.readout;
        EXPECT_EQ (layout.pill.getY(), plotY + 3.0f);
    }
    a.readoutSize = 1;

    // Placement: centred on the node, pushed 1 px inside near either edge; the guide stays at the node.
    struct Place
    {
        float hz;
        const char* where;
    };
    for (const auto& p : { Place { 1000.0f, "middle" }, Place { 20.0f, "left edge" }, Place { 25.0f, "near left" },
                           Place { 20000.0f, "right edge" }, Place { 18000.0f, "near right" } })
    {
        SCOPED_TRACE (p.where);
        rig.set ("eq_freq3", p.hz);
        const float f = rig.processor.apvts.getRawParameterValue ("eq_freq3")->load();
        const float nx = plotX + a.frequencyToX (f, plotW);
        const auto layout = a.nodeLabelLayout (a.plotBounds());
        const float width = layout.pill.getWidth();
        EXPECT_FLOAT_EQ (layout.guideX, nx);
        if (nx - width / 2.0f < plotX + 1.0f)
            EXPECT_FLOAT_EQ (layout.pill.getX(), plotX + 1.0f);
        else if (nx + width / 2.0f > plotX + plotW - 1.0f)
            EXPECT_FLOAT_EQ (layout.pill.getRight(), plotX + plotW - 1.0f);
        else
            EXPECT_FLOAT_EQ (layout.pill.getCentreX(), nx);
        EXPECT_GE (layout.pill.getX(), plotX + 1.0f);
        EXPECT_LE (layout.pill.getRight(), plotX + plotW - 1.0f);

        // Drawn: the pill's dark body at its middle, the guide line below it at the node's column.
        const auto image = rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawNodeLabel (g, plot); });
        EXPECT_GE (alphaAt (image, (int) layout.pill.getX() + 5, (int) layout.pill.getCentreY()), 0xe0);
        const int guide = (int) std::trunc (nx);
        EXPECT_EQ (inkCount (image, { guide, (int) layout.pill.getBottom() + 2, 1, 200 }), 200);
        EXPECT_EQ (inkCount (image, { guide + 3, (int) layout.pill.getBottom() + 2, 1, 200 }), 0);
    }
}

//==================================================================================================
// Read-outs

TEST (AnalyserReadouts, CursorReadoutVisibilityAndPill)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    const auto cursor = [&] { return rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawCursorReadout (g, plot); }); };
    a.hoverReadout.active = true;
    a.hoverReadout.position = { 500.0f, 200.0f };
    a.hoverReadout.frequency = 1234.5f;
    a.hoverReadout.level = -23.46f;
    EXPECT_EQ (FFTMeterComponent::cursorReadoutText (1234.5f, -23.46f), "1.23 kHz  -23.5 dBFS");
    EXPECT_EQ (FFTMeterComponent::cursorReadoutText (440.5f, -6.0f), juce::String (440.5f) + " Hz  -6.0 dBFS");

    // Shown: crosshair lines over the plot, the pill, the cross.
    {
        const auto image = cursor();
        EXPECT_EQ (inkCount (image, { 500, 26, 1, 150 }), 150);
        EXPECT_EQ (inkCount (image, { 600, 200, 400, 1 }), 400);
        EXPECT_GE (alphaAt (image, 506 + 2, 181 + 8), 0xd0);
        EXPECT_EQ (alphaAt (image, 504, 190), 0);
    }

    // Hidden at read-out size OFF, while a node or a marker is dragged, with the FFT off or no pointer.
    struct Hidden
    {
        const char* why;
        std::function<void()> apply, undo;
    };
    juce::AudioParameterFloat marker ("m", "m", 20.0f, 20000.0f, 100.0f);
    const Hidden cases[] = {
        { "size OFF", [&] { a.readoutSize = -1; }, [&] { a.readoutSize = 1; } },
        { "node dragged", [&] { a.dragBand = 0; }, [&] { a.dragBand = -1; } },
        { "marker dragged", [&] { a.dragMarker.parameter = &marker; }, [&] { a.dragMarker.parameter = nullptr; } },
        { "FFT off", [&] { a.fftOn = false; }, [&] { a.fftOn = true; } },
        { "pointer away", [&] { a.hoverReadout.active = false; }, [&] { a.hoverReadout.active = true; } },
    };
    for (const auto& c : cases)
    {
        c.apply();
        const auto image = cursor();
        EXPECT_EQ (inkCount (image, image.getBounds()), 0) << c.why;
        c.undo();
    }

    // At read-out size OFF the cut-drag read-out and the node label still show.
    a.readoutSize = -1;
    a.dragMarker.value = 9999.6f;
    a.dragMarker.x = 400.0f;
    EXPECT_GT (inkCount (rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawCutDragReadout (g, plot); }), { 0, 0, 1172, 335 }), 500);
    a.dragBand = 2;
    EXPECT_GT (inkCount (rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawNodeLabel (g, plot); }), { 0, 0, 1172, 335 }), 500);
}

TEST (AnalyserReadouts, CursorPillFollowsThePointer)
{
    // Plot (28, 26, 1116, 287); the pill 8 px right of and 2 px above the pointer, pushed back inside.
    const juce::Rectangle<float> plot (plotX, plotY, plotW, plotH);
    struct Case
    {
        const char* where;
        float cx, cy;
        int size;
        float left, top, width, height;
    };
    const Case cases[] = {
        { "middle", 500.0f, 200.0f, 1, 506.0f, 181.0f, 132.0f, 17.0f },
        { "near right", 1100.0f, 200.0f, 1, 1010.0f, 181.0f, 132.0f, 17.0f },
        { "right, Medium", 1100.0f, 200.0f, 0, 1030.0f, 184.0f, 112.0f, 14.0f },
        { "below the plot", 500.0f, 320.0f, 1, 506.0f, 294.0f, 132.0f, 17.0f },
        { "plot bottom, XX-Large", 500.0f, 313.0f, 3, 506.0f, 283.0f, 210.0f, 28.0f },
        { "near top", 500.0f, 30.0f, 1, 506.0f, 27.0f, 132.0f, 17.0f },
        { "top edge exactly", 500.0f, 46.0f, 1, 506.0f, 27.0f, 132.0f, 17.0f },
        { "just below", 500.0f, 45.0f, 1, 506.0f, 27.0f, 132.0f, 17.0f },
        { "left of the plot", 10.0f, 200.0f, 1, 26.0f, 181.0f, 132.0f, 17.0f },
        { "top-left corner", 15.0f, 20.0f, 1, 26.0f, 27.0f, 132.0f, 17.0f },
        { "X-Large", 700.0f, 100.0f, 2, 706.0f, 76.0f, 168.0f, 22.0f },
    };
    for (const auto& c : cases)
    {
        const auto pill = FFTMeterComponent::cursorPillBounds (plot, { c.cx, c.cy }, c.size);
        EXPECT_EQ (pill, juce::Rectangle<float> (c.left, c.top, c.width, c.height)) << c.where;
    }
}

TEST (AnalyserReadouts, CutDragReadout)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    const auto drag = [&] { return rig.picture ([&] (juce::Graphics& g, juce::Rectangle<float> plot) { a.drawCutDragReadout (g, plot); }); };

    // Idle (-1): nothing.
    EXPECT_EQ (inkCount (drag(), { 0, 0, 1172, 335 }), 0);

    // The marker line from 20 px below the plot top, the 78 x 17 pill at the top, pushed inside.
    struct Case
    {
        float markerX, pillLeft;
    };
    for (const auto& c : { Case { 400.0f, 361.0f }, Case { 30.0f, 29.0f }, Case { 5.0f, 29.0f }, Case { 1140.0f, 1065.0f } })
    {
        SCOPED_TRACE (c.markerX);
        a.dragMarker.value = 250.0f;
        a.dragMarker.x = c.markerX;
        const auto image = drag();
        const int line = (int) juce::jlimit (plotX, plotX + plotW, c.markerX);
        EXPECT_EQ (inkCount (image, { line, 26 + 20, 1, 287 - 20 }), 287 - 20);
        EXPECT_GE (alphaAt (image, (int) c.pillLeft + 3, 26 + 3 + 8), 0xd0);
        EXPECT_GE (alphaAt (image, (int) c.pillLeft + 74, 26 + 3 + 8), 0xd0);
        EXPECT_EQ (alphaAt (image, (int) c.pillLeft - 2, 26 + 3 + 8), 0);
        EXPECT_EQ (alphaAt (image, (int) c.pillLeft + 80, 26 + 3 + 8), 0);
    }
}

//==================================================================================================
// Pictures for a look by eye

TEST (AnalyserEqCurve, SnapshotsOfTheCurveNodesAndReadouts)
{
    CurveRig rig;
    auto& a = *rig.analyser;
    a.sendLookAndFeelChange();
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    rig.peak (0, 60.0f, 4.0f, 0.8f);
    rig.peak (1, 250.0f, -5.0f, 1.2f);
    rig.peak (2, 1200.0f, 9.0f, 1.4f);
    rig.peak (3, 4500.0f, -3.0f, 0.9f);
    rig.set ("eq_type4", 1.0f);
    rig.set ("eq_en4", 1.0f);
    rig.set ("eq_freq4", 10000.0f);
    rig.set ("eq_gain4", 5.0f);
    rig.set ("eq_wmode2", 1.0f);
    rig.set ("eq_wgt2", 70.0f);
    rig.set ("eq_wmode3", 0.0f);
    rig.set ("eq_wgt3", -60.0f);
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 30.0f);
    rig.set ("hicut_en", 1.0f);
    rig.set ("hicut_freq", 16000.0f);
    rig.set ("eq_scale", 1.0f);
    rig.push();

    struct Case
    {
        const char* name;
        int theme;
        int dragBand;
        bool cursor;
    };
    for (const auto& c : { Case { "analyser_eq_curve_vivid", 0, 2, false }, Case { "analyser_eq_curve_patina", 5, -1, true },
                           Case { "analyser_eq_curve_ink", 3, 3, false } })
    {
        SCOPED_TRACE (c.name);
        kestal::test::ScopedTheme theme (c.theme);
        a.dragBand = c.dragBand;
        a.hoverReadout.active = c.cursor;
        a.hoverReadout.position = { 700.0f, 120.0f };
        a.hoverReadout.frequency = a.xToFrequency (700.0f - plotX, plotW, true);
        a.hoverReadout.level = -31.2f;
        a.dragMarker.value = c.cursor ? 16000.0f : -1.0f;
        a.dragMarker.x = plotX + a.frequencyToX (16000.0f, plotW);
        rig.clock += 100;
        juce::Image image (juce::Image::ARGB, a.getWidth() * 2, a.getHeight() * 2, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            a.drawGridLayer (g);
            const auto plot = a.plotBounds();
            a.drawEqCurve (g, plot);
            a.drawEqNodes (g, plot);
            a.drawCursorReadout (g, plot);
            a.drawCutDragReadout (g, plot);
            a.drawNodeLabel (g, plot);
        }
        kestal::test::writeSnapshot (image, c.name);

        // The nodes of bands 3 and 4 with the glow between them, magnified five times.
        juce::Image zoom (juce::Image::ARGB, 1400, 700, true);
        {
            juce::Graphics g (zoom);
            g.addTransform (juce::AffineTransform::translation (-560.0f, -40.0f).scaled (5.0f));
            const auto plot = a.plotBounds();
            a.drawGridLayer (g);
            a.drawEqCurve (g, plot);
            a.drawEqNodes (g, plot);
            a.drawCursorReadout (g, plot);
            a.drawNodeLabel (g, plot);
        }
        kestal::test::writeSnapshot (zoom, juce::String (c.name) + "_zoom");
        EXPECT_NE (a.eqWeightVariants, 0);
        EXPECT_TRUE (a.eqCurveStats.lastGlowDrawn);
    }
}
