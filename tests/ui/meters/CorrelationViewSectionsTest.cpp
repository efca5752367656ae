/*
 * Checks the position and width sections pixel by pixel, together with the partial bars, the band
 * handles and the values the WIDE stage publishes for them. Most tests write the view's display
 * arrays, levels and modes directly, render, and compare the result with a second computation of
 * the same formulas in double precision. Rows run from low to high frequency while images run from
 * top to bottom, so row r appears at image row 287 - r. Rendering also changes state, since the
 * trail buffer decays and the ridge moves, so inputs are refilled before a render that depends on
 * them.
 */
#include "ui/meters/CorrelationViewTestSupport.h"

#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>
#include <cstdio>

using namespace kestal::test::imageview;
using kestal::test::writeSnapshot;

namespace
{
// Maps a raw colour the way the picture does, so the expected values follow the active theme.
juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

// Compares exact ARGB values without a tolerance, so 0 means the two pictures are identical in
// that area.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                ++n;
    return n;
}

// The raw (premultiplied) pixel of an ARGB image.
juce::PixelARGB rawPixel (const juce::Image& image, int x, int y)
{
    // Reads the stored bytes, because getPixelAt would undo the premultiplication and lose
    // precision at low alpha. The cast is valid only for images in ARGB format.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
}

// Rows of the position section without any weight, all at one position.
void flatRows (CorrelationView& v, float position, float weight)
{
    // Fills both sources, so the result does not depend on which one the view displays.
    for (size_t s = 0; s < 2; ++s)
    {
        v.rowPosDisplay[s].fill (position);
        v.rowAlphaDisplay[s].fill (weight);
    }
    // -1 lies outside the 0..1 positions, so no ridge from an earlier render carries over.
    v.ridgePosition.fill (-1.0f);
}

// The plot of a section, from the layout rules of the picture.
juce::Rectangle<float> plotOf (juce::Rectangle<float> section)
{
    // The title row is served first, then the label row below the plot, and the plot gets the
    // rest. A section 303 high leaves 295 - 12 - 11 = 272.
    const float ih = std::max (section.getHeight() - 8.0f, 0.0f), hr = std::min (ih, 12.0f), lb = std::min (ih - hr, 11.0f);
    return { section.getX() + 4.0f, section.getY() + 4.0f + hr, std::max (section.getWidth() - 8.0f, 0.0f), ih - hr - lb };
}

// Logarithmic from 5 Hz at the bottom to 5 x 9600 = 48000 Hz at the top. 200 Hz is ln 40 / ln 9600
// = 0.40 of the way up.
float yOf (juce::Rectangle<float> plot, double hz) { return (float) (plot.getBottom() - plot.getHeight() * std::log (hz / 5.0) / std::log (9600.0)); }

// A partial list published as the widener does.
void publishPartials (MasteringChainProcessor& p, const std::vector<PartialWidenEntry>& entries)
{
    auto& w = p.wide.partialWiden;
    // An odd counter means a write is under way. Starting from an odd value, the two increments
    // below would end odd again and the list would never count as complete.
    if ((w.displaySeq.load() & 1) != 0)
        w.displaySeq.fetch_add (1); // a test left it odd
    w.displaySeq.fetch_add (1);
    // Written between the two increments, while the counter is odd, so a reader can tell that the
    // list is unfinished. The entries must fit into displayPartials.
    w.displayCount = (int32_t) entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
        w.displayPartials[i] = entries[i];
    // Back to even: from here on the list may be read.
    w.displaySeq.fetch_add (1);
}

// Parameters under which the partial bars are drawn.
void partialBarsOn (TestView& t)
{
    setParam (t.processor, "wide_bypass", 0.0f);
    setParam (t.processor, "wide_amt_en", 1.0f);
    setParam (t.processor, "wide_partial_add", 1.0f);
    setParam (t.processor, "master_power", 1.0f);
    setParam (t.processor, "wide_mono_en", 0.0f);
    // No audio block runs in these tests, so the values the WIDE stage would publish are set by
    // hand. A fade amount of 0 keeps the bars at full length.
    t.processor.wide.published.partialMode = 1;
    t.processor.wide.published.monoFadeAmount = 0.0f;
}
} // namespace

//==================================================================================================
// Read-outs and small views.

TEST (CorrelationViewSections, ReadoutTexts)
{
    struct Balance
    {
        float value;
        const char* text;
    };
    // The value is rounded to whole percent and the sign becomes the letter. 0.0049 rounds to 0
    // and reads "C" without a side, while 0.006 rounds up to "R1".
    for (const auto c : { Balance { 0.0f, "C" }, Balance { 0.0049f, "C" }, Balance { -0.0049f, "C" }, Balance { -0.25f, "L25" },
                          Balance { 0.25f, "R25" }, Balance { -1.0f, "L100" }, Balance { 0.006f, "R1" } })
        EXPECT_EQ (CorrelationView::balanceText (c.value), c.text) << c.value;
    struct Width
    {
        float value;
        const char* text;
    };
    // Rounded in the same way, but a negative width keeps its minus sign.
    for (const auto c : { Width { 0.37f, "37%" }, Width { 0.0f, "0%" }, Width { 1.0f, "100%" }, Width { 0.004f, "0%" }, Width { -0.02f, "-2%" } })
        EXPECT_EQ (CorrelationView::widthText (c.value), c.text) << c.value;
}

TEST (CorrelationViewSections, LowViewDrawsNoGuidesOrImages)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Both heights leave the plot without a pixel. At 63 the section has 31, of which 8 + 12 + 11
    // go to margins, title and labels; one pixel more would give a plot of height 1.
    for (const int height : { 55, 63 }) // content heights 23 and 31
    {
        TestView t (48000.0, 1172, height);
        auto& v = t.view;
        // Strong rows, so markers would appear if the position plot were drawn at all.
        flatRows (v, 0.3f, 0.8f);
        v.trailMode = 0;
        const auto plain = t.render();
        juce::Rectangle<float> position, width;
        {
            const juce::SpinLock::ScopedLockType sl (v.layoutLock);
            position = v.positionSectionArea;
            width = v.widthSectionArea;
            EXPECT_FALSE (v.trailChipArea.isEmpty());
            EXPECT_FALSE (v.dlyChipArea.isEmpty());
        }
        EXPECT_EQ (v.positionPlotArea.getHeight(), 0.0f);
        EXPECT_EQ (v.widthPlotArea.getHeight(), 0.0f);

        // Bright maps and a trail change nothing: no image is drawn.
        std::fill (v.displayMapCurrent.begin(), v.displayMapCurrent.end(), 1.0f);
        // Level, row maximum and map are all raised, because together they decide the brightness
        // of the width image.
        v.levelCurrent = 1.0f;
        v.rowMaxDisplay[0].fill (1.0f);
        std::fill (v.trailBuffer.begin(), v.trailBuffer.end(), 1.0f);
        v.trailMode = 1;
        // Reset as it was for the first picture, so both renders start from the same ridge.
        v.ridgePosition.fill (-1.0f);
        const auto busy = t.render();
        // (Below the chip row: the TRAIL chip's text changed.)
        const auto below = [] (juce::Rectangle<float> r) { return r.withTrimmedTop (16.0f).getSmallestIntegerContainer(); };
        EXPECT_EQ (differingPixels (plain, busy, below (position)), 0) << height;
        EXPECT_EQ (differingPixels (plain, busy, below (width)), 0) << height;

        // No guide lines: nothing at the quarter and centre lines that the frame does not have.
        const auto frame = themed (0xff05070b);
        const int body = (int) position.getY() + 15;
        juce::ignoreUnused (frame);
        for (const float q : { 0.25f, 0.75f })
        {
            // A guide line would stand out from the pixel three columns to its right, so equal
            // neighbours mean no line.
            const int x = (int) (v.positionPlotArea.getX() + q * v.positionPlotArea.getWidth());
            for (int y = body; y < (int) position.getBottom(); ++y)
                EXPECT_EQ (plain.getPixelAt (x, y).getARGB(), plain.getPixelAt (x + 3, y).getARGB()) << height << " " << q << " " << y;
        }
    }
}

//==================================================================================================
// Position rows.

TEST (CorrelationViewSections, PositionRowsTrailAndMarkers)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    v.imageSource = 1;

    // Weak rows: no deposit, but the trail decays.
    for (const auto& mode : { std::pair<int, float> { 1, 0.955f }, std::pair<int, float> { 2, 0.985f } })
    {
        flatRows (v, 0.4f, 0.0039f);
        std::fill (v.trailBuffer.begin(), v.trailBuffer.end(), 1.0f);
        v.trailMode = mode.first;
        t.render();
        // 97 shares no factor with the 160 columns, so the samples fall on every column while only
        // a fraction of the buffer is read.
        for (size_t i = 0; i < v.trailBuffer.size(); i += 97)
            ASSERT_FLOAT_EQ (v.trailBuffer[i], mode.second) << i;
    }

    // Weak rows draw no ridge and no markers.
    v.trailMode = 0;
    flatRows (v, 0.4f, 0.0f);
    // The reference for the comparisons below: the same position with a weight of exactly 0.
    const auto empty = t.render();
    flatRows (v, 0.4f, 0.0039f);
    const auto weak = t.render();
    const auto plot = v.positionPlotArea;
    EXPECT_EQ (differingPixels (empty, weak, plot.getSmallestIntegerContainer()), 0);

    // One strong row between weak ones: a single 1 x 1 marker.
    flatRows (v, 0.4f, 0.0f);
    v.rowAlphaDisplay[0][150] = 1.0f;
    const auto single = t.render();
    // Row 0 is at the plot's bottom and row 287 at its top, so row 150 lies 150 / 287 = 0.52 of
    // the height up.
    const float px = plot.getX() + 0.4f * plot.getWidth(), py = plot.getBottom() - (150.0f / 287.0f) * plot.getHeight();
    // A 1 x 1 marker centred on a fractional position can touch up to 2 x 2 pixels.
    const auto around = juce::Rectangle<int> ((int) std::floor (px - 0.5f), (int) std::floor (py - 0.5f), 2, 2);
    EXPECT_GT (differingPixels (empty, single, around), 0);
    // Equal counts for the plot and for the small block mean that nothing changed elsewhere.
    EXPECT_EQ (differingPixels (empty, single, plot.getSmallestIntegerContainer()), differingPixels (empty, single, around))
        << "nothing but the marker";

    // A row jumping from the far left to the far right spreads its deposit over all 160 columns.
    std::fill (v.trailBuffer.begin(), v.trailBuffer.end(), 0.0f);
    flatRows (v, 1.0f, 0.0f);
    // Must follow flatRows, which resets the ridge to -1. With the ridge already at 1.0, the row
    // lands in the last column within a single render.
    v.ridgePosition.fill (1.0f);
    v.rowAlphaDisplay[0][200] = 1.0f;
    v.trailLastColumn.fill (-1.0f);
    // Only row 200 has an earlier column, 0, so its deposit spans the whole width.
    v.trailLastColumn[200] = 0.0f;
    v.trailMode = 1;
    t.render();
    // The deposit of 0.3 is shared among the columns it crosses, 0.3 / 160 = 0.001875 each, so a
    // fast jump leaves no more in total than a row that stands still.
    for (int c = 0; c < 160; ++c)
        ASSERT_FLOAT_EQ (v.trailBuffer[(size_t) (200 * 160 + c)], 0.3f / 160.0f) << c;
    EXPECT_FLOAT_EQ (v.trailLastColumn[200], 159.0f);
    // The row below has no weight and must stay empty, so deposits do not spill over between rows.
    EXPECT_EQ (v.trailBuffer[(size_t) (199 * 160 + 80)], 0.0f);

    // TRAIL OFF touches neither the trail nor the last columns.
    v.trailMode = 0;
    std::fill (v.trailBuffer.begin(), v.trailBuffer.end(), 0.25f);
    v.trailLastColumn.fill (33.0f);
    flatRows (v, 0.7f, 1.0f);
    t.render();
    // Exact comparison is intended: with the trail off, not even a decay step may touch the
    // values.
    EXPECT_TRUE (std::all_of (v.trailBuffer.begin(), v.trailBuffer.end(), [] (float x) { return x == 0.25f; }));
    EXPECT_TRUE (std::all_of (v.trailLastColumn.begin(), v.trailLastColumn.end(), [] (float x) { return x == 33.0f; }));

    // WING-SHARE view: rows whose width did not grow weigh nothing.
    v.imageSource = 3;
    flatRows (v, 0.4f, 1.0f);
    v.widthChange.fill (0.0f);
    // One row has narrowed. A negative change must count like no change here, not by its size.
    v.widthChange[100] = -0.2f;
    EXPECT_EQ (differingPixels (empty, t.render(), plot.getSmallestIntegerContainer()), 0);
    // Refilled because the previous render may have moved the ridge; the rows should differ from
    // the case above only in their width change.
    flatRows (v, 0.4f, 1.0f);
    v.widthChange.fill (0.2f);
    EXPECT_GT (differingPixels (empty, t.render(), plot.getSmallestIntegerContainer()), 100);
    v.widthChange.fill (0.0f);
}

TEST (CorrelationViewSections, TrailImageAgainstADirectComputation)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    const unsigned seed = 7321u;
    std::printf ("trail seed %u\n", seed);
    juce::Random random ((juce::int64) seed);
    // The test keeps its own copy, since rendering decays the view's buffer in place.
    std::vector<double> trail (v.trailBuffer.size());
    for (size_t i = 0; i < trail.size(); ++i)
    {
        // Some rows empty, some faint, most with a random profile.
        const int row = (int) (i / 160);
        // Rows with remainder 0 are empty, and those with remainder 1 stay below 0.01, under the
        // 0.02 limit for drawing a row. Both kinds must come out fully transparent.
        const double scale = row % 7 == 0 ? 0.0 : (row % 7 == 1 ? 0.01 : 1.0);
        trail[i] = scale * random.nextDouble();
        v.trailBuffer[i] = (float) trail[i];
    }
    // Weight 0 means the render adds no deposit, so decay is the only change to the buffer.
    flatRows (v, 0.5f, 0.0f);
    v.trailMode = 1;
    t.render();
    ASSERT_TRUE (v.trailImage.isValid());
    ASSERT_EQ (v.trailImage.getWidth(), 160);
    ASSERT_EQ (v.trailImage.getHeight(), 288);

    const auto current = themed (0xfff3f3f2);
    // The two ends of the colour ramp: faint parts of the trail are dark and less saturated,
    // strong ones brighter than the trace colour.
    const auto high = current.brighter (0.45f);
    const auto low = current.withMultipliedBrightness (0.16f).withMultipliedSaturation (0.85f);
    int checked = 0, clear = 0;
    for (int row = 0; row < 288; ++row)
    {
        std::array<double, 160> decayed {}, blurred {};
        // Rounded to float right after the decay, as in the view's buffer, so both computations
        // start from the same numbers.
        for (int c = 0; c < 160; ++c)
            decayed[(size_t) c] = (double) (float) ((float) trail[(size_t) (row * 160 + c)] * 0.955f);
        // Columns past either edge repeat the edge column.
        const auto at = [&] (int c) { return decayed[(size_t) std::clamp (c, 0, 159)]; };
        double m = 0.0;
        for (int c = 0; c < 160; ++c)
        {
            // The weights add up to 0.36 + 2 x 0.22 + 2 x 0.10 = 1, so blurring does not change
            // the overall brightness.
            blurred[(size_t) c] = 0.36 * at (c) + 0.22 * (at (c - 1) + at (c + 1)) + 0.10 * (at (c - 2) + at (c + 2));
            m = std::max (m, blurred[(size_t) c]);
        }
        for (int c = 0; c < 160; ++c)
        {
            const auto px = rawPixel (v.trailImage, c, 287 - row);
            // Each row is scaled to its own maximum, which makes a weak row as visible as a strong
            // one. The 0.02 limit keeps near-empty rows from being blown up and avoids dividing by
            // zero.
            const double value = m < 0.02 ? 0.0 : std::clamp (blurred[(size_t) c] / m, 0.0, 1.0);
            if (m < 0.02 || value <= 0.012)
            {
                // Compared as a raw value: transparent pixels must hold zero in the colour bytes
                // too.
                ASSERT_EQ (px.getNativeARGB(), 0u) << row << " " << c;
                ++clear;
                continue;
            }
            // The exponent 0.4 lifts weak values: 0.1 gives 0.88 x 0.398 = 0.35, a byte of 89, and
            // 1.0 gives 224.
            const int alpha = (int) std::lround (std::min (0.88 * std::pow (value, 0.4), 0.88) * 255.0);
            const auto colour = low.interpolatedWith (high, (float) std::pow (value, 2.2));
            ASSERT_NEAR (px.getAlpha(), alpha, 1) << row << " " << c;
            // The colour is multiplied by alpha because raw pixels are premultiplied; one step of
            // difference is allowed for rounding.
            ASSERT_NEAR (px.getRed(), colour.getRed() * alpha / 255, 1) << row << " " << c;
            ASSERT_NEAR (px.getGreen(), colour.getGreen() * alpha / 255, 1) << row << " " << c;
            ASSERT_NEAR (px.getBlue(), colour.getBlue() * alpha / 255, 1) << row << " " << c;
            ++checked;
        }
    }
    // Guards against a test that passes because nearly all pixels took the same branch. 205 rows
    // have a random profile, about 32800 pixels, and 83 rows are empty or faint, 13280 pixels.
    EXPECT_GT (checked, 20000);
    EXPECT_GT (clear, 160 * 40);
}

//==================================================================================================
// Width image.

TEST (CorrelationViewSections, WidthImagePixels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    const auto background = themed (0xff05070b);

    // Silence: the background everywhere.
    t.render();
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ (v.heatImage.getPixelAt (x, y).getARGB(), background.getARGB()) << x << " " << y;

    // The gamma table.
    const auto& gamma = CorrelationView::widthGammaTable();
    // The table has 257 entries: k / 256 covers 0 up to just under 1, and the extra last entry
    // takes an input of exactly 1.0 without running past the end.
    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR (gamma[(size_t) k], std::pow (k / 256.0, 0.7), 1.0e-6) << k;
    EXPECT_EQ (gamma[256], 1.0f);

    // Random maps against the channel formula, for every source.
    const unsigned seed = 99173u;
    std::printf ("width map seed %u\n", seed);
    juce::Random random ((juce::int64) seed);
    for (auto* map : { &v.displayMapCurrent, &v.displayMapOriginal })
        for (auto& x : *map)
            x = random.nextFloat() < 0.3f ? 0.0f : random.nextFloat() * 0.02f;
    for (int r = 0; r < 288; ++r)
    {
        // Chosen independently of the maps, so a cell may exceed its row's maximum and the clamp
        // to 1 is exercised. The 0.001 keeps the divisor above zero.
        v.rowMaxDisplay[0][(size_t) r] = 0.001f + 0.02f * random.nextFloat();
        v.rowMaxDisplay[1][(size_t) r] = 0.001f + 0.02f * random.nextFloat();
        // A range of -0.3..0.3 goes past 0.25, where four times the change reaches 1, so the
        // limits of both shares are covered.
        v.widthChange[(size_t) r] = 0.6f * random.nextFloat() - 0.3f;
    }
    v.levelCurrent = 0.8f;
    v.levelOriginal = 0.6f;
    // WING-SHARE and MONO FADE are both active, otherwise their layers would be missing from the
    // picture and the formula below would not apply.
    setParam (t.processor, "wide_bypass", 0.0f);
    setParam (t.processor, "wide_amt_en", 1.0f);
    setParam (t.processor, "wide_amt", 0.5f);
    setParam (t.processor, "wide_mono_en", 1.0f);
    setParam (t.processor, "wide_mono", 0.5f);

    // A 4 x 4 ordered dither pattern of the values 0 to 15, picked by image row and column.
    static constexpr int dither[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
    for (int source = 0; source < 5; ++source)
    {
        v.imageSource = source;
        t.render();
        const auto first = v.heatImage.createCopy();
        t.render();
        // The dither depends only on the pixel's place, so a second render must repeat the first
        // one exactly.
        EXPECT_EQ (differingPixels (first, v.heatImage, first.getBounds()), 0) << "the same input gives the same picture";

        // The tiny start value prevents a division by zero when the maxima are all 0.
        double gC = 1.0e-9, gO = 1.0e-9;
        for (int r = 0; r < 288; ++r)
        {
            gC = std::max (gC, (double) v.rowMaxDisplay[0][(size_t) r]);
            gO = std::max (gO, (double) v.rowMaxDisplay[1][(size_t) r]);
        }
        const juce::Colour layers[4] = { themed (0xfff3f3f2), themed (0xff2e4ce0), themed (0xffb01a87), themed (0xff5cc8ff) };
        int sampled = 0;
        // Steps of 5 and 7 share no factor with 4, so the samples visit each cell of the dither
        // pattern.
        for (int r = 0; r < 288; r += 5)
            for (int c = 0; c < 640; c += 7)
            {
                // Row 0 is 5 Hz and row 287 is 48000 Hz, evenly spaced on a logarithmic scale.
                const double f = 5.0 * std::pow (9600.0, r / 287.0);
                // Stays 1 up to 600 Hz, then grows until it is capped at 6, near 7800 Hz. It
                // lowers the floor used next, so quiet high rows are lifted more.
                const double q = std::clamp (std::pow (f / 600.0, 0.7), 1.0, 6.0);
                // A row is normalised by its own maximum, but by no less than 5% of the loudest
                // row divided by q, so that near-silent rows are not raised to full brightness.
                const double nC = 1.0 / std::max ((double) v.rowMaxDisplay[0][(size_t) r], 0.05 * gC / q);
                const double nO = 1.0 / std::max ((double) v.rowMaxDisplay[1][(size_t) r], 0.05 * gO / q);
                const double d = v.widthChange[(size_t) r];
                // The sign picks the layer, so one of the two shares is always 0. A change of 0.1
                // gives wing 0.4 and leaves 0.6 for the neutral colour; from 0.25 on nothing
                // neutral is left.
                const double wing = std::clamp (4 * d, 0.0, 1.0), mono = std::clamp (-4 * d, 0.0, 1.0);
                const double neutral = 1.0 - std::min (wing + mono, 1.0);
                const double sC = std::sqrt (std::clamp (v.displayMapCurrent[(size_t) (r * 640 + c)] * nC, 0.0, 1.0)) * v.levelCurrent;
                const double sO = std::sqrt (std::clamp (v.displayMapOriginal[(size_t) (r * 640 + c)] * nO, 0.0, 1.0)) * v.levelOriginal;
                double w[4] = {};
                // The weights in order: current, original, wing share and mono fade. In the two
                // single-effect views the current signal stays as a dim 14% backdrop.
                switch (source)
                {
                    case 0: w[0] = sC * neutral; w[2] = sC * wing; w[3] = sC * mono; break;
                    case 1: w[0] = sC; break;
                    case 2: w[0] = sC; w[1] = sO; break;
                    case 3: w[0] = 0.14 * sC; w[2] = sC * wing; break;
                    default: w[0] = 0.14 * sC; w[3] = sC * mono; break;
                }
                // Separate gains bring the layers to a similar visible strength before they are
                // added.
                w[0] *= 1.75;
                w[1] *= 1.5;
                w[2] *= 2.9;
                w[3] *= 2.9;
                const double total = w[0] + w[1] + w[2] + w[3];
                const int imageRow = 287 - r;
                const auto px = v.heatImage.getPixelAt (c, imageRow);
                ASSERT_EQ (px.getAlpha(), 255);
                // Under this limit the background is kept exactly, without dither, so silence
                // shows no grain.
                if (total < 0.004)
                {
                    ASSERT_EQ (px.getARGB(), background.getARGB()) << r << " " << c;
                    continue;
                }
                // The offset runs from -1 to 0.875 steps and grows with the total up to 0.1, so
                // dark areas get less of it.
                const double dd = (dither[imageRow % 4][c % 4] * 0.125 - 1.0) * std::min (10.0 * total, 1.0);
                const int bg[3] = { background.getRed(), background.getGreen(), background.getBlue() };
                const int got[3] = { px.getRed(), px.getGreen(), px.getBlue() };
                for (int ch = 0; ch < 3; ++ch)
                {
                    double value = 0.0;
                    for (int k = 0; k < 4; ++k)
                    {
                        const int channel = ch == 0 ? layers[k].getRed() : (ch == 1 ? layers[k].getGreen() : layers[k].getBlue());
                        value += channel / 255.0 * w[k];
                    }
                    // The truncated index is held at 256, because several strong layers can add up
                    // to more than 1.
                    const int index = std::clamp ((int) (value * 256.0), 0, 256);
                    const double g = index == 256 ? 1.0 : std::pow (index / 256.0, 0.7);
                    // The lower limit is the background channel, so a negative dither offset
                    // cannot make a pixel darker than empty space.
                    const int expected = (int) std::clamp (g * 255.0 + bg[ch] + dd, (double) bg[ch], 255.0);
                    ASSERT_NEAR (got[ch], expected, 1) << "source " << source << " row " << r << " column " << c << " channel " << ch;
                }
                ++sampled;
            }
        // Makes sure enough pixels went through the colour formula instead of leaving early as
        // background.
        EXPECT_GT (sampled, 1000) << source;
    }
}

TEST (CorrelationViewSections, WidthImageLayersBySource)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // A fixed theme is needed because the checks below are about hues, which another theme could
    // change.
    kestal::test::ScopedTheme theme (0);
    TestView t;
    auto& v = t.view;
    const auto background = themed (0xff05070b);
    // CURRENT content in the left half, ORIGINAL content in the right half.
    for (int r = 0; r < 288; ++r)
        for (int c = 0; c < 640; ++c)
        {
            v.displayMapCurrent[(size_t) (r * 640 + c)] = c < 320 ? 1.0f : 0.0f;
            v.displayMapOriginal[(size_t) (r * 640 + c)] = c < 320 ? 0.0f : 1.0f;
        }
    // Row maxima of 1 make the normalisation neutral, so a filled cell counts as exactly 1.
    v.rowMaxDisplay[0].fill (1.0f);
    v.rowMaxDisplay[1].fill (1.0f);
    v.levelCurrent = v.levelOriginal = 0.7f;

    v.imageSource = 1;
    t.render();
    // Column 100 lies in the CURRENT half and column 500 in the ORIGINAL half, both away from the
    // border at 320.
    auto left = v.heatImage.getPixelAt (100, 100), right = v.heatImage.getPixelAt (500, 100);
    EXPECT_NE (left.getARGB(), background.getARGB());
    EXPECT_NEAR (left.getRed(), left.getBlue(), 6) << "white";
    EXPECT_EQ (right.getARGB(), background.getARGB()) << "CURRENT shows no ORIGINAL layer";

    v.imageSource = 2;
    t.render();
    left = v.heatImage.getPixelAt (100, 100);
    right = v.heatImage.getPixelAt (500, 100);
    EXPECT_NEAR (left.getRed(), left.getBlue(), 6) << "white";
    EXPECT_GT (right.getBlue(), right.getRed() + 40) << "blue";

    // ALL: a widened row loses its magenta share when WING-SHARE is inactive.
    v.imageSource = 0;
    // A change of 0.2 gives the wing layer a share of 0.8 and leaves 0.2 neutral.
    v.widthChange.fill (0.2f);
    setParam (t.processor, "wide_bypass", 0.0f);
    setParam (t.processor, "wide_amt_en", 1.0f);
    setParam (t.processor, "wide_amt", 0.5f);
    t.render();
    const auto active = v.heatImage.getPixelAt (100, 100);
    // The share of the inactive layer is dropped, not handed back to white, so the pixel must get
    // darker.
    setParam (t.processor, "wide_amt_en", 0.0f);
    t.render();
    const auto inactive = v.heatImage.getPixelAt (100, 100);
    EXPECT_LT (inactive.getRed() + inactive.getGreen() + inactive.getBlue(), active.getRed() + active.getGreen() + active.getBlue() - 30);
    EXPECT_GT (active.getRed(), active.getGreen() + 30) << "magenta";
}

//==================================================================================================
// Partial bars.

TEST (CorrelationViewSections, PartialBarColoursAndMonoFadeFactor)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kestal::test::ScopedTheme theme (0);
    const double f0 = 110.0;
    struct Bar
    {
        double f;
        juce::uint32 colour;
    };
    // The fundamental and 3 x f0 share one colour, 2 x f0 has a paler one, and frequencies away
    // from a whole multiple get a duller one. 2.1 still counts as 2, but 2.2 does not, so the
    // limit lies between them.
    for (const auto c : { Bar { f0, 0xffe6ce34 }, Bar { 2 * f0, 0xfff0e280 }, Bar { 2.1 * f0, 0xfff0e280 }, Bar { 2.2 * f0, 0xffb2a03c },
                          Bar { 3 * f0, 0xffe6ce34 }, Bar { 0.5 * f0, 0xffb2a03c } })
        EXPECT_EQ (CorrelationView::partialBarColour (c.f, f0).getARGB(), c.colour) << c.f / f0;
    // A fundamental of 0 must not be divided by; the bar falls back to the duller colour.
    EXPECT_EQ (CorrelationView::partialBarColour (440.0, 0.0).getARGB(), 0xffb2a03cu) << "no fundamental";

    using Wide = CorrelationView::WideDisplayValues;
    // A second, more precise version of the factor to compare with. 1 leaves a bar untouched, and
    // smaller values shorten it by what the fade removes at that frequency.
    const auto reference = [] (double f, const Wide& w) {
        const double amount = std::clamp ((double) w.monoFadeAmount, 0.0, 1.0);
        double s = std::sqrt (amount);
        // A reversed route or a vanishing amount means there is no fade to apply.
        if (w.routeReverse || s <= 0.0001)
            return 1.0;
        if (w.monoFadeMode == 2)
        {
            // Mode 2 is a shelf instead of a band: far below the corner the factor tends to 1 - s,
            // far above it to 1. An amount of 0.7 puts the corner at 395 Hz.
            const double rho = f / (150.0 + 350.0 * amount);
            return std::sqrt ((1 - s) * (1 - s) + rho * rho) / std::sqrt (1 + rho * rho);
        }
        if (w.monoFadeMode == 1)
            s *= w.dynamicFadeValue;
        // Each 6 dB per octave adds one order, with at least one: 128 / 6 = 21.3 gives 21.
        const int n = std::max (1, (int) std::lround (w.monoSlopeDbPerOct / 6.0));
        long double band = 1.0L;
        // A low cut near the bottom of the range counts as switched off, as does a high cut near
        // the top; the band then stays open on that side.
        if (w.monoLoCutHz > 20.5f)
        {
            // Steep slopes give huge powers: 48000 / 25 to the 21st is about 10^69, far beyond the
            // float range. Hence the wide type here and the check for a finite result below.
            const long double p = std::pow ((long double) f / std::max (w.monoLoCutHz, 1.0f), (long double) n);
            band = p / std::sqrt (1.0L + p * p);
        }
        if (w.monoHiCutHz < 47990.0f)
        {
            const long double p = std::pow ((long double) f / std::max (w.monoHiCutHz, 1.0f), (long double) n);
            band *= 1.0L / std::sqrt (1.0L + p * p);
        }
        return (double) (1.0L - (long double) s * band);
    };
    Wide w;
    w.monoFadeAmount = 0.7f;
    w.monoLoCutHz = 25.0f;
    w.monoHiCutHz = 3000.0f;
    for (const bool reverse : { false, true })
        for (const int mode : { 0, 1, 2, 3 })
            for (const int slope : { 6, 12, 18, 24, 36, 48, 96, 128 })
                for (const double f : { 5.0, 24.0, 100.0, 1000.0, 2999.0, 12000.0, 48000.0 })
                {
                    w.routeReverse = reverse;
                    w.monoFadeMode = mode;
                    w.monoSlopeDbPerOct = slope;
                    w.dynamicFadeValue = 0.4f;
                    const float m = CorrelationView::partialMonoFadeFactor (f, w);
                    ASSERT_TRUE (std::isfinite (m)) << slope << " " << f;
                    ASSERT_NEAR (m, reference (f, w), 1.0e-5) << "reverse " << reverse << " mode " << mode << " slope " << slope << " f " << f;
                }
    // The loop ends with the route reversed, which alone would give 1, so it is reset to let the
    // zero amount decide the result.
    w.routeReverse = false;
    w.monoFadeAmount = 0.0f;
    EXPECT_EQ (CorrelationView::partialMonoFadeFactor (1000.0, w), 1.0f);
}

TEST (CorrelationViewSections, PartialBarsDrawnOnlyWhenAllowed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kestal::test::ScopedTheme theme (0);
    TestView t;
    auto& v = t.view;
    partialBarsOn (t);
    publishPartials (t.processor, {});
    // The conditions for bars are met but the list is empty, so later differences in these rows
    // come from the bars themselves.
    const auto none = t.render();
    const auto plot = v.widthPlotArea;
    const auto barRows = [&] (double f) {
        // Seven rows around the frequency, enough for the thickness of a bar.
        const int y = (int) yOf (plot, f);
        return juce::Rectangle<int> ((int) plot.getX(), y - 3, (int) plot.getWidth() + 1, 7);
    };

    // A bar to the right at 200 Hz and one to the left at 2000 Hz.
    publishPartials (t.processor, { { 200.0f, 1.0f, 1.0f }, { 2000.0f, 0.5f, -1.0f } });
    const auto bars = t.render();
    writeSnapshot (bars, "image_view_partial_bars");
    for (const auto& bar : { std::tuple<double, float, bool> { 200.0, 1.0f, true }, std::tuple<double, float, bool> { 2000.0, 0.5f, false } })
    {
        const auto [f, rel, right] = bar;
        // Half the plot, 185.3 pixels, times 0.8 at full strength gives 148; at strength 0.5 the
        // factor is 0.5 and the length 92.7.
        const float length = (0.6f * rel + 0.2f) * (plot.getWidth() / 2.0f);
        // A bar to the right starts at the plot's left edge, one to the left at its right edge.
        const float anchor = right ? plot.getX() + 1.0f : plot.getRight() - 1.0f;
        const int y = (int) yOf (plot, f);
        // Start values outside the picture: if no pixel differs, the checks below fail instead of
        // passing by chance.
        int lo = 100000, hi = -1;
        for (int x = (int) plot.getX() - 2; x < (int) plot.getRight() + 2; ++x)
            if (bars.getPixelAt (x, y) != none.getPixelAt (x, y))
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
        if (right)
        {
            EXPECT_NEAR (lo, anchor, 1.0f) << f;
            EXPECT_LE (hi, anchor + length + 1.0f) << f;
            // Asks for at least half of the computed length, while the check above limits the far
            // end.
            EXPECT_GT (hi, anchor + length * 0.5f) << f;
        }
        else
        {
            EXPECT_NEAR (hi, anchor - 1.0f, 1.0f) << f;
            EXPECT_GE (lo, anchor - length - 1.0f) << f;
            EXPECT_LT (lo, anchor - length * 0.5f) << f;
        }
        // The bar's colour at its anchor: the fundamental is gold.
        if (right)
        {
            const auto px = bars.getPixelAt ((int) anchor + 1, y);
            EXPECT_GT (px.getRed(), 120) << "gold";
            EXPECT_GT (px.getRed(), px.getBlue() + 60) << "gold";
        }
    }

    // Any unmet condition, or a list that stays odd, draws no bars.
    struct Case
    {
        const char* name;
        std::function<void()> apply;
    };
    // Each case breaks one condition after the set-up has been restored, so a failure names the
    // condition that was ignored. An odd counter stands for a list still being written.
    const Case cases[] = {
        { "partial mode off", [&] { t.processor.wide.published.partialMode = 0; } },
        { "WIDE bypassed", [&] { setParam (t.processor, "wide_bypass", 1.0f); } },
        { "amount switch off", [&] { setParam (t.processor, "wide_amt_en", 0.0f); } },
        { "no partial add", [&] { setParam (t.processor, "wide_partial_add", 0.015f); } },
        { "master power off", [&] { setParam (t.processor, "master_power", 0.0f); } },
        { "counter odd", [&] { t.processor.wide.partialWiden.displaySeq.fetch_add (1); } },
        { "count 0", [&] { publishPartials (t.processor, {}); } },
    };
    for (const auto& c : cases)
    {
        // Restores what the previous case changed; publishing afterwards also brings an odd
        // counter back to even.
        partialBarsOn (t);
        publishPartials (t.processor, { { 200.0f, 1.0f, 1.0f }, { 2000.0f, 0.5f, -1.0f } });
        c.apply();
        const auto image = t.render();
        EXPECT_EQ (differingPixels (image, none, barRows (200.0)), 0) << c.name;
        EXPECT_EQ (differingPixels (image, none, barRows (2000.0)), 0) << c.name;
    }

    // Short bars are skipped; a mono-faded partial too.
    partialBarsOn (t);
    setParam (t.processor, "wide_partial_add", 0.05f);
    // With half the plot at 185.3, the first bar is 0.8 x 185.3 x 0.05 = 7.4 pixels long and the
    // second 0.26 x 185.3 x 0.05 = 2.4, just under the limit of 2.5.
    publishPartials (t.processor, { { 200.0f, 1.0f, 1.0f }, { 2000.0f, 0.1f, 1.0f } });
    auto image = t.render();
    EXPECT_GT (differingPixels (image, none, barRows (200.0)), 0) << "(0.8 x w/2 x 0.05) is over 2.5";
    EXPECT_EQ (differingPixels (image, none, barRows (2000.0)), 0) << "(0.26 x w/2 x 0.05) is under 2.5";
}

//==================================================================================================
// Band overlay.

TEST (CorrelationViewSections, BandOverlayHandles)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    setParam (t.processor, "wide_bypass", 0.0f);
    setParam (t.processor, "wide_amt_en", 1.0f);
    setParam (t.processor, "wide_band_en", 1.0f);
    setParam (t.processor, "wide_locut", 100.0f);
    setParam (t.processor, "wide_hicut", 10000.0f);
    setParam (t.processor, "wide_mono_en", 1.0f);
    setParam (t.processor, "wide_mono_band_en", 1.0f);
    // 5 to 48000 Hz is the whole range of the plot, so this band has no edge to show.
    setParam (t.processor, "wide_mono_locut", 5.0f);
    setParam (t.processor, "wide_mono_hicut", 48000.0f);
    setParam (t.processor, "wide_mf_mode", 0.0f);
    const auto image = t.render();
    // Returns a copy made under the lock, so the list stays usable when a later render replaces
    // the handles.
    const auto handles = [&] {
        const juce::SpinLock::ScopedLockType sl (v.handlesLock);
        return v.bandHandles;
    };

    auto list = handles();
    // An assertion that stops the test, because the loop below indexes two entries.
    ASSERT_EQ (list.size(), 2u) << "the full-range MONO FADE band draws nothing";
    const auto position = plotOf (v.positionSectionArea), width = plotOf (v.widthSectionArea);
    // Handles sit in the middle of the space between the two plots: (382.67 + 400.67) / 2 =
    // 391.67.
    const float gapX = (position.getRight() + width.getX()) / 2.0f;
    const char* ids[2] = { "wide_locut", "wide_hicut" };
    const double hz[2] = { 100.0, 10000.0 };
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (list[i].parameterId, ids[i]);
        // The position is taken from the stored parameter, which may differ slightly from the
        // value that was set; the next line limits that difference to half a pixel.
        const float y = yOf (width, t.processor.apvts.getRawParameterValue (ids[i])->load());
        EXPECT_NEAR (y, yOf (width, hz[i]), 0.5f);
        // The hit area is 23 x 17 and centred on the handle, hence 11.5 and 8.5.
        EXPECT_NEAR (list[i].hitArea.getX(), gapX - 11.5f, 0.01f);
        EXPECT_NEAR (list[i].hitArea.getY(), y - 8.5f, 0.01f);
        EXPECT_EQ (list[i].hitArea.getWidth(), 23.0f);
        EXPECT_EQ (list[i].hitArea.getHeight(), 17.0f);
        // The strip is the height along which a drag is converted to a frequency.
        EXPECT_EQ (list[i].stripArea, v.widthPlotArea);
    }
    EXPECT_EQ (v.widthPlotArea, width);

    // A narrower MONO FADE band adds its two handles, except in ELLIPTIC.
    setParam (t.processor, "wide_mono_locut", 300.0f);
    t.render();
    EXPECT_EQ (handles().size(), 4u);
    writeSnapshot (t.render(), "image_view_bands");
    setParam (t.processor, "wide_mf_mode", 2.0f);
    t.render();
    EXPECT_EQ (handles().size(), 2u);
    setParam (t.processor, "wide_mf_mode", 0.0f);

    // WIDE bypassed or a section off: no handles.
    for (const int off : { -1, 0, 1 })
    {
        if (off < 0)
            setParam (t.processor, "wide_bypass", 1.0f);
        else
            v.sectionOn[(size_t) off] = false;
        t.render();
        EXPECT_TRUE (handles().empty()) << off;
        // Undone within the loop, so each round tests a single cause.
        setParam (t.processor, "wide_bypass", 0.0f);
        v.sectionOn[0] = v.sectionOn[1] = true;
    }

    // Dragging the low WING-SHARE edge to the strip's top.
    t.render();
    list = handles();
    ASSERT_FALSE (list.empty());
    v.mouseDown (t.at (list[0].hitArea.getCentre()));
    v.mouseDrag (t.at ({ list[0].hitArea.getCentreX(), list[0].stripArea.getY() }));
    v.mouseUp (t.at ({ list[0].hitArea.getCentreX(), list[0].stripArea.getY() }));
    // The strip's top is 48000 Hz. The low edge reaches it although the high edge is at 10000 Hz,
    // so neither holds the other back.
    EXPECT_NEAR (t.processor.apvts.getRawParameterValue ("wide_locut")->load(), 48000.0f, 1.0f);
    juce::ignoreUnused (image);
}

TEST (CorrelationViewSections, WideStagePublishesWhatThePictureShows)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    // Values other than 0 are used throughout, so a field that is never published is more likely
    // to be noticed.
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "wide_mono_en", 1.0f }, { "wide_mono", 0.6f }, { "wide_mf_mode", 1.0f }, { "wide_route", 1.0f }, { "wide_ss_mode", 2.0f },
             { "wide_mono_locut", 120.0f }, { "wide_mono_hicut", 9000.0f }, { "wide_mono_slope", 3.0f } })
        setParam (processor, id, value);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // Silence is enough, because only the published settings are checked; running blocks is what
    // passes the parameters on to the stage.
    for (int i = 0; i < 4; ++i)
        processor.processBlock (buffer, midi);
    const auto& w = processor.wide;
    const auto& p = w.published;
    EXPECT_EQ (p.partialMode.load(), w.partialModeRaw);
    EXPECT_EQ (p.partialMode.load(), 2);
    EXPECT_EQ (p.routeReverse.load(), w.routeReverse);
    EXPECT_TRUE (p.routeReverse.load());
    // Exact equality holds because the published value is a copy and no other thread processes
    // audio during the test.
    EXPECT_EQ (p.monoFadeAmount.load(), w.monoAmount);
    EXPECT_EQ (p.monoFadeMode.load(), 1);
    EXPECT_EQ (p.dynamicFadeValue.load(), w.dynamicFadeValue);
    EXPECT_EQ (p.monoLoCutHz.load(), w.monoLoCutHz);
    EXPECT_EQ (p.monoHiCutHz.load(), w.monoHiCutHz);
    EXPECT_EQ (p.monoSlopeDbPerOct.load(), w.monoSlopeDbPerOct);
    processor.releaseResources();
}

TEST (CorrelationViewSections, PicturesBySourceAndTrail)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // A mix with a centred bass, a left-leaning mid tone and wide highs, widened by WIDE.
    const unsigned seed = 4242u;
    std::printf ("picture seed %u\n", seed);
    juce::Random random ((juce::int64) seed);
    auto left = sine (110.0, 0.3, 48000.0), right = left;
    const auto mid = sine (900.0, 0.15, 48000.0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The mid tone is at full strength on the left and 0.4 on the right, which moves it to the
        // left. Separate noise draws for each channel provide the wide part.
        left[i] += mid[i] + 0.05f * (random.nextFloat() * 2.0f - 1.0f);
        right[i] += 0.4f * mid[i] + 0.05f * (random.nextFloat() * 2.0f - 1.0f);
    }
    auto wideLeft = left, wideRight = right;
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Adding half the difference to one channel and taking it from the other doubles the
        // difference and keeps the sum: the result is wider with the same centre.
        const float side = 0.5f * (left[i] - right[i]);
        wideLeft[i] += side;
        wideRight[i] -= side;
    }
    static const char* const names[5] = { "all", "current", "original", "wingshare", "monofade" };
    for (int source = 0; source < 5; ++source)
        for (const int trail : { 1, 2 })
        {
            // The longer trail is pictured for the first source only, which makes six pictures in
            // total.
            if (trail == 2 && source != 0)
                continue;
            TestView t;
            auto& v = t.view;
            setParam (t.processor, "wide_bypass", 0.0f);
            setParam (t.processor, "wide_amt_en", 1.0f);
            setParam (t.processor, "wide_amt", 0.6f);
            setParam (t.processor, "wide_mono_en", 1.0f);
            setParam (t.processor, "wide_mono", 0.3f);
            v.imageSource = source;
            v.trailMode = trail;
            // Repeated so that the smoothed displays can settle and the trail can build up over
            // many renders.
            for (int i = 0; i < 24; ++i)
            {
                // The signals before and after WIDE are written straight into the two snapshots,
                // so no audio processing is needed.
                TestView::publish (t.processor.snapshotBeforeWide, left, right);
                // For the MONO FADE picture both channels after WIDE are the same, a complete
                // narrowing; otherwise that layer would have nothing to show.
                TestView::publish (t.processor.snapshotAfterWide, source == 4 ? left : wideLeft, source == 4 ? left : wideRight);
                v.pullSnapshots();
                v.pullSnapshots();
                t.render();
            }
            const auto image = t.render();
            EXPECT_GT (kestal::test::countPixelsNot (image, themed (0xff05070b), v.widthPlotArea.toNearestInt()), 1000);
            writeSnapshot (image, juce::String ("image_view_source_") + names[source] + (trail == 1 ? "_trail_med" : "_trail_max"));
        }
}
