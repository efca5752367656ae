/*
 * Checks the saturator's transfer curve, heat colours, particles, model emblems and panel by
 * calling the drawing functions directly and reading back numbers, particle lists or pixels. The
 * curve tests go from makeCurveInputs to transferValue and on to curvePath; the heat and picture
 * tests paint into off-screen images, often twice with one input changed, and compare the results.
 * Two numberings meet here: makeCurveInputs takes an id from 1 to 15, while the engine's shape,
 * the particle and emblem functions and the tags use an index from 0 to 14. Snapshots written
 * along the way are for looking at; no expectation reads them.
 */
#include "dsp/dynamics/SaturatorEngine.h"
#include "processor/MasteringChainProcessor.h"
#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/SaturatorPanel.h"
#include "ui/panels/SaturatorPictures.h"

#include <cmath>

using namespace kestal::test;
namespace SP = SaturatorPictures;

namespace
{
// Indexed by the 0-based model, so the order has to match the engine's: id 10 in the curve tests
// is entry 9, softclip. The tags end up in snapshot names and failure messages.
const char* const modelTags[] = { "tape", "tube", "triode", "pentode", "transformer", "tube_xfmr", "tape_xfmr", "body",
                                   "warmth", "softclip", "hardclip", "crisp", "fold", "enhance", "air" };

// The opaque fill gives the pixel counts a known background; a merely cleared ARGB image would be
// transparent and differ from black everywhere.
juce::Image blank (int w, int h, juce::Colour c = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (c);
    return image;
}

// The image reaches 4 px past the right and bottom of the area, so the default area gives 154 x
// 100 pixels with an even margin all round.
juce::Image paintDisplay (const SP::CurveInputs& in, float heat, float glow, float gauge, float phase, juce::Rectangle<float> area = { 4, 4, 146, 92 })
{
    auto image = blank ((int) area.getRight() + 4, (int) area.getBottom() + 4);
    juce::Graphics g (image);
    SP::paintTransferDisplay (g, area, in, heat, glow, gauge, phase);
    return image;
}

// There is no margin here, so image and area coordinates agree when the area starts at 0, 0. The
// default colour is evaluated at each call and therefore follows the theme in force at the caller.
juce::Image paintPicture (int model, float v, juce::Rectangle<float> area = { 0, 0, 80, 92 }, juce::Colour k = SP::heatColour (0.0f))
{
    auto image = blank ((int) area.getRight(), (int) area.getBottom());
    juce::Graphics g (image);
    SP::paintModelGraphic (g, area, model, k, v);
    return image;
}

// An empty path passes, because the loop body never runs; callers that need a curve must test
// isEmpty as well.
bool pathIsFinite (const juce::Path& p)
{
    for (juce::Path::Iterator it (p); it.next();)
        for (float v : { it.x1, it.y1, it.x2, it.y2, it.x3, it.y3 })
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace

TEST (SaturatorCurve, TransferValueTable)
{
    // Both ends, zero and uneven points on either side, so an error in sign or an asymmetry shows
    // up.
    const float xs[] = { -1.0f, -0.7f, -0.3f, -0.05f, 0.0f, 0.2f, 0.55f, 0.9f, 1.0f };
    // ADD 0: the unity line for every model, whatever the other settings.
    for (int id = 1; id <= 15; ++id)
        for (float drive : { 1.0f, 4.0f, 10.0f })
        {
            // The arguments after the id are DRIVE, ADD, SOFTNESS and EV/OD. The last two are
            // deliberately not neutral, to prove that ADD 0 mutes them.
            const auto in = SP::makeCurveInputs (id, drive, 0.0f, 0.7f, -0.6f);
            for (float x : xs)
                EXPECT_NEAR (SP::transferValue (in, x), x, 1e-6f) << id << " " << drive << " " << x;
        }
    // ADD 1 outside the clip models: the engine's own curve, scaled by 1 / |shape(1)| for models 10..15.
    for (int id : { 1, 2, 4, 5, 8, 9, 12, 13, 14, 15 })
    {
        const int m = id - 1;
        const float drive = 2.5f, soft = 0.4f;
        const auto in = SP::makeCurveInputs (id, drive, 1.0f, soft, 0.0f);
        // The 0.05 floor limits the scale to 20 when the engine's output at full input is close to
        // zero. Index 9 and up here means ids 10 to 15.
        const float norm = m >= 9 ? 1.0f / std::max (std::abs (SaturatorEngine::shape (m, 1.0f, drive, soft)), 0.05f) : 1.0f;
        for (float x : xs)
        {
            const float reference = SaturatorEngine::shape (m, x, drive, soft) * norm;
            // Above 1.05 the display bends the curve under its soft ceiling, so it no longer
            // equals the engine's value. Those points are skipped here; the 1.3 bound further down
            // covers them.
            if (std::abs (reference) <= 1.05f)
            {
                EXPECT_NEAR (SP::transferValue (in, x), reference, 1e-5f) << id << " " << x;
            }
        }
    }
    // SoftClip at DRIVE 1, SOFTNESS 0, EV/OD 0, ADD 1: a straight line. SOFTNESS 1 puts the knee at
    // 0.25 (HardClip 0.65): straight up to it, bent below the line beyond.
    struct Knee
    {
        int id;
        float knee;
    };
    for (const auto& c : { Knee { 10, 0.25f }, Knee { 11, 0.65f } })
    {
        // With SOFTNESS 0 there is no knee to bend the line, and at DRIVE 1 the ceiling does not
        // cut into the range -1 to 1.
        const auto straight = SP::makeCurveInputs (c.id, 1.0f, 1.0f, 0.0f, 0.0f);
        for (float x : xs)
            EXPECT_NEAR (SP::transferValue (straight, x), x, 1e-6f) << c.id << " " << x;
        const auto soft = SP::makeCurveInputs (c.id, 1.0f, 1.0f, 1.0f, 0.0f);
        EXPECT_NEAR (soft.knee, c.knee, 1e-6f);
        // The knee itself belongs to the straight part, on both the positive and the negative
        // side.
        for (float x : { -c.knee, -c.knee * 0.5f, c.knee * 0.5f, c.knee })
            EXPECT_NEAR (SP::transferValue (soft, x), x, 1e-6f) << c.id << " " << x;
        // The first probe lies 0.15 past the knee: 0.40 for SoftClip and 0.80 for HardClip, whose
        // second probe is then the same point.
        for (float x : { c.knee + 0.15f, 0.8f, 1.0f })
        {
            // The margin of 1e-4 demands a real bend; a difference from rounding alone would not
            // pass.
            EXPECT_LT (SP::transferValue (soft, x), x - 1e-4f) << c.id << " " << x;
            // With EV/OD at 0 the soft knee has to stay odd: mirroring the input mirrors the
            // output.
            EXPECT_NEAR (SP::transferValue (soft, -x), -SP::transferValue (soft, x), 1e-6f);
        }
    }
    // The clip ceiling: DRIVE 10 is -12 dB.
    EXPECT_NEAR (SP::makeCurveInputs (10, 10.0f, 1.0f, 0.0f, 0.0f).ceiling, std::pow (10.0f, -0.6f), 1e-6f);
    // A full-scale input into HardClip with no softness lands on the ceiling itself: 10^(-12/20)
    // is about 0.251.
    EXPECT_NEAR (SP::transferValue (SP::makeCurveInputs (11, 10.0f, 1.0f, 0.0f, 0.0f), 1.0f), std::pow (10.0f, -0.6f), 1e-5f);

    // EV/OD: -1 lifts both halves, +1 steepens both ends symmetrically, 0 changes nothing.
    for (int id : { 1, 8, 10 })
    {
        const auto base = SP::makeCurveInputs (id, 3.0f, 1.0f, 0.5f, 0.0f);
        const auto even = SP::makeCurveInputs (id, 3.0f, 1.0f, 0.5f, -1.0f);
        const auto odd = SP::makeCurveInputs (id, 3.0f, 1.0f, 0.5f, 1.0f);
        // An amount as small as 0.00005 has to count as zero. The check below is for exact
        // equality, so adding even a tiny harmonic term would fail it.
        const auto tiny = SP::makeCurveInputs (id, 3.0f, 1.0f, 0.5f, 0.00005f);
        for (float x : { -0.8f, -0.4f, 0.4f, 0.8f })
        {
            // Compared with sign: at x = -0.4 the even curve must be less negative than the base,
            // not larger in size.
            EXPECT_GT (SP::transferValue (even, x), SP::transferValue (base, x)) << id << " " << x;
            // Compared by magnitude, since a steeper curve goes further down on the negative half
            // and further up on the positive one.
            EXPECT_GT (std::abs (SP::transferValue (odd, x)), std::abs (SP::transferValue (base, x))) << id << " " << x;
            EXPECT_EQ (SP::transferValue (tiny, x), SP::transferValue (base, x));
        }
        // The odd part must vanish at zero input, or the curve would shift sideways or up instead
        // of steepening.
        EXPECT_NEAR (SP::transferValue (odd, 0.0f), SP::transferValue (base, 0.0f), 1e-6f);
    }
    // Outside the clip models the soft ceiling keeps ADD 1 within 1.3 (1.05 + 0.25 tanh: reached in float
    // arithmetic only where tanh rounds to 1).
    for (int id = 1; id <= 15; ++id)
    {
        // The two clip models have their own ceiling, set by DRIVE, so the 1.3 bound is not
        // applied to them.
        if (id == 10 || id == 11)
            continue;
        for (float drive : { 1.0f, 5.0f, 10.0f })
            for (float soft : { 0.0f, 1.0f })
                for (float eo : { -1.0f, 0.0f, 1.0f })
                {
                    const auto in = SP::makeCurveInputs (id, drive, 1.0f, soft, eo);
                    // Steps of 0.05 from -1 to 1: i = 0 gives -1, i = 20 gives 0 and i = 40 gives
                    // 1.
                    for (int i = 0; i <= 40; ++i)
                        EXPECT_LE (std::abs (SP::transferValue (in, -1.0f + (float) i / 20.0f)), 1.3f) << id;
                }
    }
}

TEST (SaturatorCurve, DefaultHarmonicCoefficientForTheModelsWithoutAnEstimate)
{
    // Models 9..14 keep the starting value (0.45 + 0.55 clamp((d - 1) / 9)) x 0.55 of the curve drive.
    const std::pair<int, float> cases[] = { { 10, 3.0f }, { 11, 1.0f }, { 12, 5.5f }, { 15, 10.0f } };
    for (const auto& [id, d] : cases)
    {
        // The clip models are given DRIVE 7, yet the expected value uses 3 for SoftClip and 1 for
        // HardClip: their curve drive is fixed and must not follow the knob. For the others it is
        // DRIVE itself.
        const auto in = SP::makeCurveInputs (id, id == 10 || id == 11 ? 7.0f : d, 1.0f, 0.3f, 0.5f);
        // For id 12 at 5.5: (5.5 - 1) / 9 = 0.5, then 0.45 + 0.275 = 0.725, times 0.55 gives about
        // 0.399. The range runs from 0.2475 at drive 1 to 0.55 at drive 10.
        const float expected = (0.45f + 0.55f * juce::jlimit (0.0f, 1.0f, (d - 1.0f) / 9.0f)) * 0.55f;
        EXPECT_NEAR (in.evenCoef, expected, 1e-6f) << id;
        EXPECT_NEAR (in.oddCoef, expected, 1e-6f) << id;
    }
}

TEST (SaturatorCurve, HeatColourAndHash)
{
    ScopedTheme theme (0);
    // The colour stays flat up to 0.55 and ramps from there to 1; values outside 0 to 1 clamp to
    // the nearer end.
    const std::pair<float, juce::uint32> colours[] = { { -1.0f, 0xFFBA4F4F }, { 0.0f, 0xFFBA4F4F }, { 0.3f, 0xFFBA4F4F }, { 0.55f, 0xFFBA4F4F },
                                                       { 1.0f, 0xFFA03C0C },  { 2.0f, 0xFFA03C0C } };
    for (const auto& [v, argb] : colours)
        EXPECT_EQ (SP::heatColour (v), themedColour (juce::Colour (argb))) << v;
    // Halfway between 0.55 and 1.0. A straight blend of the two end colours would give red 0xAD
    // here, while the stop has 0xB2, so this catches a ramp that lost its middle colour.
    const auto mid = SP::heatColour (0.775f);
    EXPECT_EQ (mid, themedColour (juce::Colour (0xFFB23A26))) << "the middle stop";
    // The heat colour has to be looked up for the theme in force at the call; a value cached under
    // theme 0 would fail here.
    for (int theme : { 2, 3, 5 })
    {
        ScopedTheme other (theme);
        EXPECT_EQ (SP::heatColour (1.0f), themedColour (juce::Colour (0xFFA03C0C))) << theme;
    }

    // Fixed pairs pin the hash bit for bit, including unsigned wrap-around. Zero maps to itself,
    // so an input of 0 yields no scatter.
    const std::pair<juce::uint32, juce::uint32> hashes[] = { { 0u, 0u }, { 1u, 0x688990C0u }, { 0x12345678u, 0xF5E71C96u }, { 0xFFFFFFFFu, 0x6768824Au } };
    for (const auto& [in, out] : hashes)
        EXPECT_EQ (SP::lowbias32 (in), out) << std::hex << in;
}

TEST (SaturatorCurve, CurveSpansTheAreaOnePixelInside)
{
    // The offset from the origin and the unequal sides expose a curve that forgets the area's
    // position or swaps width and height.
    const juce::Rectangle<float> area (10, 20, 146, 92);
    for (int id = 1; id <= 15; ++id)
    {
        const auto path = SP::curvePath (SP::makeCurveInputs (id, 6.0f, 1.0f, 0.5f, 0.3f), area);
        ASSERT_FALSE (path.isEmpty());
        juce::Path::Iterator it (path);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.x1, 10.0f);
        // Input -1 drives the curve to the bottom, and clamping holds it one pixel inside: 20 + 92
        // - 1 = 111.
        EXPECT_NEAR (it.y1, area.getBottom() - 1.0f, 1e-3f) << id;
        float lastX = it.x1, lastY = it.y1;
        int points = 1;
        while (it.next())
            if (it.elementType == juce::Path::Iterator::lineTo)
            {
                lastX = it.x1;
                lastY = it.y1;
                ++points;
            }
        // One point for each pixel column: the starting moveTo plus 145 line segments, so the last
        // x is 10 + 145 = 155.
        EXPECT_EQ (points, 146);
        EXPECT_EQ (lastX, 155.0f);
        EXPECT_NEAR (lastY, area.getY() + 1.0f, 1e-3f) << id;
    }
    // The unity line (ADD 0) is the diagonal, at every column.
    const auto unity = SP::curvePath (SP::makeCurveInputs (3, 1.0f, 0.0f, 0.0f, 0.0f), { 0, 0, 101, 102 });
    // The value is scaled by half the height, 51, around the centre and then clamped. At x = 0
    // this gives 51 + 51 = 102, held at 101; at x = 50 it gives 51; at x = 100 it gives 0, held at
    // 1.
    for (juce::Path::Iterator it (unity); it.next();)
        EXPECT_NEAR (it.y1, juce::jlimit (1.0f, 101.0f, 51.0f - (2.0f * it.x1 / 100.0f - 1.0f) * 51.0f), 1e-3f);

    // A one-pixel-wide area: no curve, no NaN, and the paint survives.
    for (float w : { 0.0f, 1.0f, 1.5f })
    {
        // Inputs are spread over width - 1 steps, 100 for the 101-wide area above, so a single
        // column would divide by zero. A width of 1.5 still counts as one column.
        const auto path = SP::curvePath (SP::makeCurveInputs (1, 2.0f, 1.0f, 0.5f, 0.0f), { 5, 5, w, 40 });
        EXPECT_TRUE (path.isEmpty()) << w;
        EXPECT_TRUE (pathIsFinite (path));
        // The returned image is ignored; reaching the next line is the test.
        paintDisplay (SP::makeCurveInputs (12, 2.0f, 1.0f, 0.5f, 0.0f), 1.0f, 1.0f, 1.0f, 3.0f, { 4, 4, w, 40 });
    }
    // Two pixels is the narrowest area with a curve, one point at each end of the input range.
    const auto two = SP::curvePath (SP::makeCurveInputs (1, 2.0f, 1.0f, 0.5f, 0.0f), { 5, 5, 2, 40 });
    EXPECT_FALSE (two.isEmpty());
    EXPECT_TRUE (pathIsFinite (two));
}

TEST (SaturatorHeat, IdleBackdropIsPlainAndPaintsRepeat)
{
    ScopedTheme theme (0);
    const auto in = SP::makeCurveInputs (1, 4.0f, 1.0f, 0.5f, 0.0f);
    // Idle: no particles, no glow; the animation phase changes nothing; the curve is drawn.
    const auto a = paintDisplay (in, 0.0f, 0.0f, 0.0f, 0.0f);
    // Only the phase differs from the picture above, so any particle still drawn at heat 0 would
    // show as a difference.
    const auto b = paintDisplay (in, 0.0f, 0.0f, 0.0f, 57.0f);
    EXPECT_TRUE (sameImage (a, b));
    const auto backdrop = a.getPixelAt (20, 10); // inside, away from the rules and the curve
    EXPECT_EQ (backdrop.getARGB(), juce::Colour (0, 0, 0).getARGB()) << "black scaled by 0.87";
    // Counts the pixels of one column whose red exceeds 120, over rows 5 to 94, which keeps the
    // display's outermost rows out of the count.
    const auto curveColumn = [&] (const juce::Image& img, int x) {
        int lit = 0;
        for (int y = 5; y < 95; ++y)
            lit += img.getPixelAt (x, y).getRed() > 120 ? 1 : 0;
        return lit;
    };
    EXPECT_GT (curveColumn (a, 40), 0) << "the curve stays visible";
    // Same inputs, same pixels, also with particles.
    EXPECT_TRUE (sameImage (paintDisplay (in, 0.8f, 0.5f, 0.7f, 12.5f), paintDisplay (in, 0.8f, 0.5f, 0.7f, 12.5f)));
    // Heat brightens the backdrop and moves with the phase.
    EXPECT_FALSE (sameImage (paintDisplay (in, 0.8f, 0.5f, 0.7f, 12.5f), paintDisplay (in, 0.8f, 0.5f, 0.7f, 40.0f)));
    // The probe sits on the area's vertical centre line, 4 + 73 = 77, a few pixels above its
    // bottom edge at 96.
    EXPECT_GT (paintDisplay (in, 1.0f, 1.0f, 1.0f, 0.0f).getPixelAt (77, 93).getRed(), a.getPixelAt (77, 93).getRed());
}

TEST (SaturatorHeat, EveryModelShowsItsEffect)
{
    ScopedTheme theme (0);
    const juce::Rectangle<float> area (0, 0, 146, 92);
    using K = SP::Particle::Kind;
    struct Case
    {
        int model;
        std::vector<K> kinds;
    };
    // The kinds listed must each appear at least once; further kinds would not fail the test.
    const Case cases[] = { { 0, { K::bar } },  { 1, { K::ring } }, { 2, { K::ring } },          { 3, { K::ring } },          { 4, { K::bar } },
                           { 5, { K::ring, K::bar } },         { 6, { K::bar } },           { 7, { K::blob } },          { 8, { K::blob } },
                           { 9, { K::cell } }, { 10, { K::cell } }, { 11, { K::cell } },       { 12, { K::shard } },        { 13, { K::glint } },
                           { 14, { K::dot } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (modelTags[c.model]);
        const auto particles = SP::heatParticles (c.model, area, 1.0f, 20.0f);
        ASSERT_FALSE (particles.empty());
        for (auto kind : c.kinds)
            EXPECT_TRUE (std::any_of (particles.begin(), particles.end(), [kind] (const SP::Particle& p) { return p.kind == kind; }));
        for (const auto& p : particles)
        {
            EXPECT_GE (p.alpha, 0.0f);
            // The cap keeps single particles faint, so the curve drawn in the same display is not
            // drowned at full heat.
            EXPECT_LE (p.alpha, 0.3f);
        }
        EXPECT_EQ (SP::heatParticles (c.model, area, 1.0f, 20.0f).size(), particles.size()) << "deterministic";
    }
    // Counts from the effect table at full heat and at rest.
    EXPECT_EQ (SP::heatParticles (1, area, 1.0f, 0.0f).size(), 26u);
    // 6.5 comes out as 6, so the count is not rounded up; a quarter of the particles remains in
    // the list even without heat.
    EXPECT_EQ (SP::heatParticles (1, area, 0.0f, 0.0f).size(), 6u);  // 0.25 x 26
    EXPECT_EQ (SP::heatParticles (3, area, 1.0f, 0.0f).size(), 56u);
    EXPECT_EQ (SP::heatParticles (7, area, 1.0f, 0.0f).size(), 30u);
    EXPECT_EQ (SP::heatParticles (12, area, 1.0f, 0.0f).size(), 38u);
    EXPECT_EQ (SP::heatParticles (13, area, 1.0f, 0.0f).size(), 62u);
    // Every clip cell shows at heat 1: ceil(146/13) x ceil(92/13) for HardClip, about 1500 for Crisp.
    EXPECT_EQ (SP::heatParticles (10, area, 1.0f, 0.0f).size(), 12u * 8u);
    // 49 x 31 = 1519 corresponds to 3 px cells: 146 / 3 and 92 / 3, both rounded up so that
    // partial cells at the right and bottom edges are included.
    EXPECT_EQ (SP::heatParticles (11, area, 1.0f, 0.0f).size(), 49u * 31u);
    // Tape+Xfmr carries both streaks and lamination bars: the bars 4 px wide, the streaks 2 px high.
    const auto tx = SP::heatParticles (6, area, 1.0f, 5.0f);
    // Both sorts share the kind bar, so only the box dimensions can tell them apart.
    EXPECT_TRUE (std::any_of (tx.begin(), tx.end(), [] (const SP::Particle& p) { return p.box.getHeight() == 2.0f; }));
    EXPECT_TRUE (std::any_of (tx.begin(), tx.end(), [] (const SP::Particle& p) { return p.box.getWidth() == 4.0f; }));
    // Air is denser near the top.
    const auto air = SP::heatParticles (14, area, 1.0f, 3.0f);
    // 46 is half the height. An even spread would put about half of the dots above it, so the 0.6
    // required below asks for a clear lean towards the top.
    const auto upper = std::count_if (air.begin(), air.end(), [] (const SP::Particle& p) { return p.box.getY() < 46.0f; });
    EXPECT_GT ((double) upper, 0.6 * (double) air.size());
    // An empty area has no clip cells.
    EXPECT_TRUE (SP::heatParticles (11, { 0, 0, 0, 50 }, 1.0f, 0.0f).empty());

    // One picture per model at full heat.
    for (int m = 0; m < 15; ++m)
    {
        const auto in = SP::makeCurveInputs (m + 1, 6.0f, 1.0f, 0.5f, 0.0f);
        const auto image = paintDisplay (in, 1.0f, 0.8f, 0.9f, 25.0f);
        // Gauge and phase stay as in the hot picture, so a difference can come only from heat and
        // glow.
        const auto idle = paintDisplay (in, 0.0f, 0.0f, 0.9f, 25.0f);
        EXPECT_FALSE (sameImage (image, idle)) << modelTags[m];
        juce::Image big (juce::Image::ARGB, image.getWidth() * 2, image.getHeight() * 2, true);
        {
            juce::Graphics g (big);
            // The transform has to be set before painting: the display is then drawn anew at
            // double size with its layout still computed for 146 x 92, not enlarged from pixels.
            g.addTransform (juce::AffineTransform::scale (2.0f));
            g.fillAll (juce::Colours::black);
            SP::paintTransferDisplay (g, { 4, 4, 146, 92 }, in, 1.0f, 0.8f, 0.9f, 25.0f);
        }
        writeSnapshot (big, juce::String ("sat_heat_") + modelTags[m]);
    }
}

TEST (SaturatorModelPicture, EdgesOfTheArea)
{
    ScopedTheme theme (0);
    const auto k = SP::heatColour (0.0f);
    const auto black = juce::Colour (juce::Colours::black);
    // 8 px wide or less: nothing at all.
    for (float w : { 0.0f, 5.0f, 8.0f })
        EXPECT_EQ (countPixelsNot (paintPicture (1, 1.0f, { 0, 0, w, 92 }), black), 0) << w;
    // One pixel above the limit the picture must appear, which pins the threshold from both sides.
    EXPECT_GT (countPixelsNot (paintPicture (1, 1.0f, { 0, 0, 9, 92 }), black), 0);

    // 23 px high or less: r = 0, only the title.
    const auto flat = paintPicture (4, 1.0f, { 0, 0, 80, 23 });
    // The title takes the bottom 13 px: rows 10 to 22 here, rows 79 to 91 at the full height of
    // 92.
    EXPECT_GT (countPixelsNot (flat, black, { 0, 10, 80, 13 }), 0) << "title";
    EXPECT_EQ (countPixelsNot (flat, black, { 0, 0, 80, 10 }), 0) << "no emblem, no glow";

    // No model: only the glow disc (no title).
    const auto none = paintPicture (-1, 0.5f);
    EXPECT_GT (countPixelsNot (none, black, { 30, 30, 20, 20 }), 0);
    EXPECT_EQ (countPixelsNot (none, black, { 0, 79, 80, 13 }), 0);
    EXPECT_EQ (countPixelsNot (paintPicture (15, 0.5f), black, { 0, 79, 80, 13 }), 0);

    // Idle: the glow centre keeps alpha 0.1; the heater of the valve is 1.2 px wide.
    {
        juce::Image img (juce::Image::ARGB, 80, 92, true);
        juce::Graphics g (img);
        SP::paintModelGraphic (g, { 0, 0, 80, 92 }, 7, k, 0.0f); // Body: the disc covers the centre; look beside it
        // Left transparent on purpose: over the opaque black of the helper images each pixel would
        // read alpha 255 and the glow's own alpha could not be measured.
        juce::Image glowOnly (juce::Image::ARGB, 80, 92, true);
        juce::Graphics g2 (glowOnly);
        SP::paintModelGraphic (g2, { 0, 0, 80, 92 }, -1, k, 0.0f);
        // Centre (40, 39.5): alpha about 0.1 x 255.
        EXPECT_NEAR (glowOnly.getPixelAt (40, 39).getAlpha(), 26, 2);
        juce::Image active (juce::Image::ARGB, 80, 92, true);
        juce::Graphics g3 (active);
        SP::paintModelGraphic (g3, { 0, 0, 80, 92 }, -1, k, 1.0f);
        // 0.52 x 255 is about 133; the tolerance leaves room for the centre falling between two
        // pixel rows.
        EXPECT_NEAR (active.getPixelAt (40, 39).getAlpha(), 133, 3) << "0.52 at full activity";
    }

    // Arrows: hovering the lower half lights only the down arrow.
    juce::Image arrows = blank (80, 92);
    {
        juce::Graphics g (arrows);
        // The first flag picks the up arrow, the second lights it. Both arrows are drawn, so the
        // comparison below is between a dim and a lit one.
        SP::paintStepArrow (g, { 0, 0, 80, 92 }, true, false, k);
        SP::paintStepArrow (g, { 0, 0, 80, 92 }, false, true, k);
    }
    // up at y = max(0.25 x (46 - 24), 0.9 x 4.2) = 5.5; down at 46 + 24 + 4.62 = 74.62; tips at the centre line.
    const auto up = arrows.getPixelAt (40, 4), down = arrows.getPixelAt (40, 76);
    // The samples at rows 4 and 76 lie about 1.5 px beyond the computed positions, on the tip side
    // of each arrow.
    EXPECT_GT (down.getRed(), up.getRed());
    EXPECT_GT (up.getRed(), 0);
}

TEST (SaturatorModelPicture, EmblemsIdleAndActive)
{
    MasteringLookAndFeel lf;
    // Must come after lf: locals are destroyed in reverse order, so this object is gone before the
    // look-and-feel it refers to.
    ScopedDefaultLookAndFeel installed (lf);
    ScopedTheme theme (0);
    const juce::Rectangle<float> area (0, 0, 80, 92);
    const auto black = juce::Colour (juce::Colours::black);
    // 15 columns of 160 px and two rows of 184 px, idle above active, which makes 2400 x 368.
    juce::Image sheet (juce::Image::ARGB, 15 * 80 * 2, 2 * 92 * 2, true);
    juce::Graphics sg (sheet);
    sg.fillAll (black);
    std::vector<juce::Image> idle;
    for (int m = 0; m < 15; ++m)
    {
        for (int active = 0; active < 2; ++active)
        {
            const float v = active ? 1.0f : 0.0f;
            const auto k = SP::heatColour (active ? 1.0f : 0.0f);
            juce::Image big = blank (160, 184);
            {
                juce::Graphics g (big);
                g.addTransform (juce::AffineTransform::scale (2.0f));
                SP::paintModelGraphic (g, area, m, k, v);
            }
            writeSnapshot (big, juce::String ("sat_emblem_") + modelTags[m] + (active ? "_active" : "_idle"));
            sg.drawImageAt (big, m * 160, active * 184);
            // Kept at normal size, because the grid, badge and title rectangles below are in
            // unscaled pixels. One push per model in rising order makes the position in the vector
            // equal the model index.
            if (! active)
                idle.push_back (paintPicture (m, 0.0f, area, k));
        }
    }
    writeSnapshot (sheet, "sat_emblems");
    // Every emblem differs from the others.
    for (int a = 0; a < 15; ++a)
        for (int b = a + 1; b < 15; ++b)
            EXPECT_FALSE (sameImage (idle[(size_t) a], idle[(size_t) b])) << modelTags[a] << " " << modelTags[b];
    // Triode and Pentode: the same valve, grid lines and badge apart; their differences stay inside the
    // grid rows and the badge.
    const auto& triode = idle[2];
    const auto& pentode = idle[3];
    // Before widening, the grid rectangle below works out to x from 33.3 to 40.7 and y from 36.6
    // to 43.5; the extra 2 px take in the soft edges of the lines.
    int outside = 0, inside = 0;
    // r = 30, centre (40, 39.5); valve offset -0.1, size 0.96; grid rows at t -0.08 .. 0.12; badge square.
    const auto grid = juce::Rectangle<float> (40.0f + 30.0f * (-0.1f - 0.96f * 0.13f), 39.5f + 30.0f * 0.96f * -0.1f, 30.0f * 0.96f * 0.26f,
                                             30.0f * 0.96f * 0.24f)
                          .expanded (2.0f)
                          .toNearestInt();
    // 40 + 13.2 = 53.2 and 39.5 - 22.8 = 16.7 with a side of 15.3, so the badge ends at 68.5 and
    // 32.0 before the extra pixel.
    const auto badge = juce::Rectangle<float> (40.0f + 30.0f * 0.44f, 39.5f - 30.0f * 0.76f, 30.0f * 0.51f, 30.0f * 0.51f).expanded (1.0f).toNearestInt();
    const auto title = juce::Rectangle<int> (0, 79, 80, 13);
    for (int y = 0; y < 92; ++y)
        for (int x = 0; x < 80; ++x)
            if (triode.getPixelAt (x, y) != pentode.getPixelAt (x, y))
                (grid.contains (x, y) || badge.contains (x, y) || title.contains (x, y) ? inside : outside) += 1;
    // Without this minimum, two identical pictures would satisfy the zero outside count and the
    // test would prove nothing.
    EXPECT_GT (inside, 10);
    EXPECT_EQ (outside, 0);
}

TEST (SaturatorModelPicture, PanelPaintsCurvePictureAndArrowsOnHover)
{
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    MasteringChainProcessor processor;
    SaturatorPanel panel (processor.apvts);
    // Stopped so that no timer callback can change the panel's state between two shots that are
    // compared.
    panel.stopTimer();
    panel.setSize (420, 165);
    const auto shot = [&] {
        juce::Image img (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (img);
        panel.paintEntireComponent (g, false);
        return img;
    };
    // Read after setSize, since the model area depends on the panel's layout.
    const auto model = panel.modelArea.toNearestInt();
    // A clipped image shares pixels with its source; the copy makes the crop independent.
    const auto crop = [&] (const juce::Image& img) { return img.getClippedImage (model).createCopy(); };
    // This first paint is thrown away, so that plain, like the later shots, comes from a panel
    // that has already painted once.
    shot();
    const auto plain = shot();
    // Zone 2 is the lower half, 1 the upper half and 0 no hover. Setting the field directly avoids
    // the need for mouse events.
    panel.modelHoverZone = 2;
    const auto lower = shot();
    panel.modelHoverZone = 0;
    EXPECT_TRUE (sameImage (crop (plain), crop (shot()))) << "leaving the area hides both arrows";
    // Differences are counted separately above and below the middle of the model area, because
    // hovering one half has to change both: its own arrow lights up and the other appears dimly.
    int changedUpper = 0, changedLower = 0;
    for (int y = model.getY(); y < model.getBottom(); ++y)
        for (int x = model.getX(); x < model.getRight(); ++x)
            if (plain.getPixelAt (x, y) != lower.getPixelAt (x, y))
                (y < model.getCentreY() ? changedUpper : changedLower) += 1;
    EXPECT_GT (changedLower, 0);
    EXPECT_GT (changedUpper, 0) << "the up arrow dimly";
    juce::Image big (juce::Image::ARGB, panel.getWidth() * 2, panel.getHeight() * 2, true);
    {
        juce::Graphics g (big);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        // Set by hand in place of live levels, to show a hot, driven panel with the upper arrow
        // lit in the snapshot.
        panel.heatLevel = 0.8f;
        panel.gaugeSmoothed = 0.9f;
        panel.driveSmoothed = 0.7f;
        panel.modelHoverZone = 1;
        panel.paintEntireComponent (g, false);
    }
    writeSnapshot (big, "sat_panel_curve_and_picture");
}
