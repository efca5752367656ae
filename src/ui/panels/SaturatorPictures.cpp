/*
 * Paints the saturator's two pictures, a transfer curve over animated heat particles and a
 * line-art emblem with the model's name, plus the step arrows. makeCurveInputs has to run first:
 * it turns raw settings into a CurveInputs that curvePath samples through transferValue and that
 * paintTransferDisplay also uses to pick the particle effect. Particles are not stored between
 * frames; they are recomputed from their index and the phase, so equal arguments give the same
 * set. A zero-based model index from 0 to 14 selects the particle effect, the emblem and the entry
 * in SaturatorPanel::modelNames, so these must keep the same order.
 */
#include "ui/panels/SaturatorPictures.h"

#include "dsp/dynamics/SaturatorEngine.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/SaturatorPanel.h"

#include <cmath>

namespace SaturatorPictures
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// A colour's RGB with the alpha of a fraction (0..1, clamped; rounded to the nearest byte).
juce::Colour withFraction (juce::Colour c, float f)
{
    // The end cases are settled before the rounding, so the result stays within a byte: 0.5 gives
    // 127.5, which rounds to 128.
    const auto a = f <= 0.0f ? 0 : f >= 1.0f ? 255 : (int) std::lround (f * 255.0f);
    // The cast selects JUCE's byte overload of withAlpha. There is a float overload too, which
    // expects 0..1.
    return c.withAlpha ((juce::uint8) a);
}

// Clamping comes before the narrowing cast, because a value such as 256 would otherwise wrap round
// to 0, fully transparent.
juce::Colour withByte (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, a)); }

juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

// rand(s) of the particle scheme: 24 bits of the hash, 0..1.
float rand01 (juce::uint32 s) noexcept { return (float) (lowbias32 (s) & 0xFFFFFFu) / 16777215.0f; }

// One particle's life cycle: its envelope and the seed of the cycle's random properties.
struct Cycle
{
    // Half a sine over the cycle: 0 at birth and death, 1 in the middle. The effects multiply
    // their alpha by it.
    float env;
    // Stays constant for one cycle and changes with the next, so a particle holds its random place
    // and size while it is visible.
    juce::uint32 seed;
    // The same key gives the same number for the whole cycle. A property therefore needs its own
    // key to vary independently of the others.
    float rnd (juce::uint32 key) const noexcept { return rand01 (seed ^ key); }
};

// Derives a particle's state from its index and the phase alone. At speed 1 a cycle lasts 1 /
// 0.055, about 18.2 units of phase; at speed 1.4 it lasts about 13.
Cycle cycleOf (juce::uint32 index, float phase, float speed, juce::uint32 k1) noexcept
{
    const juce::uint32 si = index * 73856093u;
    // The hashed offset of up to 7.31 cycles staggers the particles. Without it they would all
    // fade in and out together.
    const float t = phase * 0.055f * speed + rand01 (si ^ k1) * 7.31f;
    const float cycle = std::floor (t);
    const float frac = t - cycle;
    // The seed changes exactly where the sine reaches zero, so the jump to a new random place is
    // not seen. Going through int64 keeps the conversion defined for a negative cycle number,
    // which then wraps into 32 bits.
    return { std::sin (frac * pi), ((juce::uint32) (juce::int64) cycle * 83492791u) ^ si };
}

// Seed constants, one per effect and property.
namespace key
{
// The clock constants are mixed with the index hash in cycleOf, the others with a cycle's seed
// through rnd. Two properties sharing a constant would move in step, for example position tied to
// length. Separate clocks also keep streaks and bars independent when one model draws both with
// the same indexes.
constexpr juce::uint32 streakClock = 0x1B873593u, streakShow = 0x2545F491u, streakLength = 0x3C6EF372u, streakX = 0x4F1BBCDCu;
constexpr juce::uint32 lamClock = 0x5851F42Du, lamShow = 0x61C88647u, lamHeight = 0x7A3B5C11u, lamY = 0x8E2D1F07u;
constexpr juce::uint32 ringClock = 0x9E3779B9u, ringAlpha = 0xA54FF53Au, ringRadius = 0xB7E15162u, ringX = 0xC2B2AE35u,
                       ringY = 0xD6E8FEB8u;
constexpr juce::uint32 blobClock = 0xE7037ED1u, blobAlpha = 0xF1357AEAu, blobRadius = 0x0B4F3E1Du, blobX = 0x1D8E4E27u,
                       blobY = 0x2F6B2D0Bu;
constexpr juce::uint32 cellClock = 0x3A1F6C8Du, cellShow = 0x4C957F2Du, cellAlpha = 0x5BD1E995u, cellDx = 0x6A09E667u,
                       cellDy = 0x7C15B4A3u;
constexpr juce::uint32 shardClock = 0x8B1C9E57u, shardAlpha = 0x9D2C5680u, shardSize = 0xA8F3B2C1u, shardX = 0xB5297A4Du,
                       shardY = 0xC13FA9A9u, shardAngle = 0xD35A2D97u;
constexpr juce::uint32 glintClock = 0xE1D7B4F3u, glintR = 0xF0A3C5E7u, glintX = 0x0F1E2D3Cu, glintY = 0x1A2B3C4Du;
constexpr juce::uint32 airClock = 0x2C3D4E5Fu, airShow = 0x3E4F5A6Bu, airAlpha = 0x4A5B6C7Du, airX = 0x5C6D7E8Fu, airY = 0x6E7F8A9Bu;
} // namespace key

// Tape streaks (density x): rows every 3 px, five candidates per row.
void tapeStreaks (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase, float x)
{
    // At least one row is kept even when the area is lower than 3 px. A height of 100 gives 33
    // rows, so 165 candidates.
    const int rows = std::max (1, (int) (a.getHeight() / 3.0f));
    for (int row = 0; row < rows; ++row)
        for (int c = 0; c < 5; ++c)
        {
            const auto cy = cycleOf ((juce::uint32) (row * 5 + c), phase, 1.0f, key::streakClock);
            const float r = cy.rnd (key::streakShow);
            // Heat sets the share of candidates shown: heat 0.5 with x = 1 passes values below
            // 0.65, about two thirds. From heat of roughly 0.77 every candidate passes at x = 1.
            if (! (r < heat * 1.3f * x))
                continue;
            // Lengths run from 6 to 30 percent of the width. A streak may start near the right
            // edge and run past it, so the caller has to clip.
            const float length = (cy.rnd (key::streakLength) * 0.24f + 0.06f) * a.getWidth();
            const float left = a.getX() + cy.rnd (key::streakX) * a.getWidth();
            // The number that decided visibility also scales the brightness from 0.5 to 1, so
            // streaks that appear only at higher heat are the brighter ones.
            out.push_back ({ Particle::bar, { left, a.getY() + (float) row * 3.0f, length, 2.0f }, 0.0f, 0.0f,
                             (heat * 0.16f + 0.04f) * (r * 0.5f + 0.5f) * cy.env });
        }
}

// Lamination bars: one column per cell, five candidates per column.
void laminationBars (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase, float cell, float x)
{
    // The division truncates, so a remainder narrower than one cell stays empty at the right edge.
    // An area narrower than a cell still gets one column.
    const int columns = std::max (1, (int) (a.getWidth() / cell));
    for (int col = 0; col < columns; ++col)
        for (int c = 0; c < 5; ++c)
        {
            const auto cy = cycleOf ((juce::uint32) (col * 5 + c), phase, 1.0f, key::lamClock);
            const float r = cy.rnd (key::lamShow);
            if (! (r < heat * 1.3f * x))
                continue;
            const float height = (cy.rnd (key::lamHeight) * 0.24f + 0.06f) * a.getHeight();
            const float top = a.getY() + cy.rnd (key::lamY) * a.getHeight();
            // The bar is one pixel narrower than its column, which leaves a gap between
            // neighbours.
            out.push_back ({ Particle::bar, { a.getX() + (float) col * cell, top, cell - 1.0f, height }, 0.0f, 0.0f,
                             (heat * 0.16f + 0.04f) * (r * 0.5f + 0.5f) * cy.env });
        }
}

// Glowing rings (filled false) or warm blobs (filled true).
void roundParticles (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase, int n, float radiusUnit, bool filled)
{
    // A quarter of n remains at zero heat: n = 26 gives 6 particles at heat 0 and 26 at heat 1.
    // Rising heat only appends higher indexes, so particles already on screen are not disturbed.
    const int count = (int) ((heat * 0.75f + 0.25f) * (float) n);
    for (int i = 0; i < count; ++i)
    {
        const auto cy = cycleOf ((juce::uint32) i, phase, filled ? 0.7f : 0.8f, filled ? key::blobClock : key::ringClock);
        const float r = cy.rnd (filled ? key::blobAlpha : key::ringAlpha);
        // Blobs range from 0.4 to 1.3 units and rings from 0.5 to 1.3 units. The centre may lie
        // anywhere in the area, so the shape can overhang its edges.
        const float radius = filled ? (cy.rnd (key::blobRadius) * 0.9f + 0.4f) * radiusUnit : (cy.rnd (key::ringRadius) * 0.8f + 0.5f) * radiusUnit;
        const float x = a.getX() + cy.rnd (filled ? key::blobX : key::ringX) * a.getWidth();
        const float y = a.getY() + cy.rnd (filled ? key::blobY : key::ringY) * a.getHeight();
        const float alpha = filled ? (r * 0.6f + 0.4f) * (heat * 0.13f + 0.03f) * cy.env : (r * 0.6f + 0.4f) * (heat * 0.2f + 0.05f) * cy.env;
        out.push_back ({ filled ? Particle::blob : Particle::ring, { x - radius, y - radius, 2.0f * radius, 2.0f * radius }, 0.0f, 0.0f, alpha });
    }
}

// Clip pixels: one candidate per grid cell.
void clipPixels (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase, float cell, float jitter)
{
    // Rounding up covers the partial cells at the right and bottom edges, in contrast to the
    // truncating counts of the streaks and bars.
    const int nx = (int) std::ceil (a.getWidth() / cell), ny = (int) std::ceil (a.getHeight() / cell);
    if (nx <= 0 || ny <= 0)
        return;
    for (int row = 0; row < ny; ++row)
        for (int col = 0; col < nx; ++col)
        {
            // The index depends on the number of columns, so a width change that alters nx gives
            // the cells new random sequences and the pattern changes.
            const auto cy = cycleOf ((juce::uint32) (row * nx + col), phase, 1.2f, key::cellClock);
            // On average the share of lit cells equals the heat, so 0.3 lights about three cells
            // in ten.
            if (! (cy.rnd (key::cellShow) < heat))
                continue;
            const float r = cy.rnd (key::cellAlpha);
            // The shift is centred on the grid position. A jitter of 1.1 moves a cell by up to
            // 0.55 of its size either way, while 0 keeps the grid exact.
            const float dx = (cy.rnd (key::cellDx) - 0.5f) * jitter * cell;
            const float dy = (cy.rnd (key::cellDy) - 0.5f) * jitter * cell;
            out.push_back ({ Particle::cell, { a.getX() + (float) col * cell + dx, a.getY() + (float) row * cell + dy, cell - 1.0f, cell - 1.0f },
                             0.0f, 0.0f, (heat * 0.2f + 0.05f) * (r * 0.6f + 0.4f) * cy.env });
        }
}

// Adds 6 triangles at zero heat and up to 38 at full heat. Each lies within a box centred on its
// position, which drawParticle uses to find the centre again.
void shards (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase)
{
    const int count = (int) (heat * 32.0f + 6.0f);
    for (int i = 0; i < count; ++i)
    {
        const auto cy = cycleOf ((juce::uint32) i, phase, 0.9f, key::shardClock);
        const float r = cy.rnd (key::shardAlpha);
        // Distance from the centre to the top corner before rotation, from 4 to 12 px.
        const float s = cy.rnd (key::shardSize) * 8.0f + 4.0f;
        const float x = a.getX() + cy.rnd (key::shardX) * a.getWidth();
        const float y = a.getY() + cy.rnd (key::shardY) * a.getHeight();
        // The random start angle is fixed for the cycle, while the phase term turns the shard by
        // 0.2 radians per unit of phase.
        out.push_back ({ Particle::shard, { x - s, y - s, 2.0f * s, 2.0f * s }, s, twoPi * cy.rnd (key::shardAngle) + 0.2f * phase,
                         (r * 0.6f + 0.4f) * (heat * 0.15f + 0.04f) * cy.env });
    }
}

// Adds 10 small crosses at zero heat and up to 62 at full heat, on the fastest clock of the
// effects, so they twinkle rather than drift.
void glints (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase)
{
    const int count = (int) (heat * 52.0f + 10.0f);
    for (int i = 0; i < count; ++i)
    {
        const auto cy = cycleOf ((juce::uint32) i, phase, 1.4f, key::glintClock);
        const float r = cy.rnd (key::glintR);
        // One random number sets both arm length, 1.5 to 4.5 px, and alpha, so the longest glints
        // are also the brightest and the shortest almost vanish.
        const float length = 1.5f + 3.0f * r;
        const float x = a.getX() + cy.rnd (key::glintX) * a.getWidth();
        const float y = a.getY() + cy.rnd (key::glintY) * a.getHeight();
        out.push_back ({ Particle::glint, { x - length, y - length, 2.0f * length, 2.0f * length }, length, 0.0f,
                         r * (heat * 0.22f + 0.05f) * cy.env });
    }
}

// Heat acts twice here: it raises the candidates from 20 to 150 and the share shown from half to
// all of them.
void airDots (std::vector<Particle>& out, juce::Rectangle<float> a, float heat, float phase)
{
    const int count = (int) (heat * 130.0f + 20.0f);
    for (int i = 0; i < count; ++i)
    {
        const auto cy = cycleOf ((juce::uint32) i, phase, 1.0f, key::airClock);
        if (! (cy.rnd (key::airShow) < heat * 0.5f + 0.5f))
            continue;
        const float r = cy.rnd (key::airAlpha);
        const float x = a.getX() + cy.rnd (key::airX) * a.getWidth();
        const float ry = cy.rnd (key::airY);
        // Squaring the random height crowds the dots towards the top edge: a value of 0.5 lands a
        // quarter of the way down, not halfway.
        out.push_back ({ Particle::dot, { x, a.getY() + ry * ry * a.getHeight(), 2.0f, 2.0f }, 0.0f, 0.0f,
                         (r * 0.6f + 0.4f) * (heat * 0.2f + 0.05f) * cy.env });
    }
}

// Takes the RGB from h and the opacity from the particle, replacing any alpha h had. Clipping is
// left to the caller, since boxes may reach beyond the area.
void drawParticle (juce::Graphics& g, const Particle& p, juce::Colour h)
{
    g.setColour (withFraction (h, p.alpha));
    switch (p.kind)
    {
        case Particle::bar:
        case Particle::cell:
        case Particle::dot:
            g.fillRect (p.box);
            break;
        case Particle::ring:
            g.drawEllipse (p.box, 1.0f);
            break;
        case Particle::blob:
            g.fillEllipse (p.box);
            break;
        case Particle::shard:
        {
            const float s = p.size;
            juce::Path t;
            // The corners are laid out round the origin so that the rotation below turns the
            // triangle about its own centre. The translation has to come after it.
            t.addTriangle (0.0f, -s, 0.86f * s, 0.5f * s, -0.86f * s, 0.5f * s);
            g.fillPath (t, juce::AffineTransform::rotation (p.angle).translated (p.box.getCentreX(), p.box.getCentreY()));
            break;
        }
        case Particle::glint:
        {
            const float cx = p.box.getCentreX(), cy = p.box.getCentreY(), l = p.size;
            // Two bars 1.2 px thick cross at the centre. Their overlap is painted twice and so
            // comes out brighter while the alpha is partial.
            g.fillRect (juce::Rectangle<float> (cx - l, cy - 0.6f, 2.0f * l, 1.2f));
            g.fillRect (juce::Rectangle<float> (cx - 0.6f, cy - l, 1.2f, 2.0f * l));
            break;
        }
    }
}
} // namespace

// Integer hash that scatters neighbouring inputs. Each step can be undone, so different inputs
// give different outputs, and 0 maps to 0. The arithmetic relies on unsigned wraparound; changing
// a constant or shift would rearrange every particle effect.
juce::uint32 lowbias32 (juce::uint32 x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Converts the one-based model id and the raw controls to the values transferValue needs. Ids
// outside 1..15 end up on the first or last model. Drive, add and softness are clamped, whereas
// evenOdd is kept as given.
CurveInputs makeCurveInputs (int modelId, float drive, float add, float softness, float evenOdd)
{
    CurveInputs in;
    in.model = juce::jlimit (1, 15, modelId) - 1;
    if (modelId < 1)
        in.model = 0;
    in.clip = in.model == 9 || in.model == 10;
    const float d = juce::jlimit (1.0f, 10.0f, drive);
    in.add = juce::jlimit (0.0f, 1.0f, add);
    in.softness = juce::jlimit (0.0f, 1.0f, softness);
    in.evenOdd = evenOdd;
    in.evenOddActive = std::abs (evenOdd) > 0.0001f;
    if (in.clip)
    {
        // For the two clip models, drive lowers the ceiling instead of steepening the curve: drive
        // 1 gives 0 dB, or 1.0, and drive 10 gives -12 dB, about 0.25.
        const float ceilingDb = (d - 1.0f) * -1.3333334f;
        in.ceiling = std::pow (10.0f, ceilingDb / 20.0f);
        in.curveDrive = in.model == 9 ? 3.0f : 1.0f;
        // The knee is the fraction of the ceiling that stays linear. Full softness lowers it to
        // 0.25 for model 9 and 0.65 for model 10; zero softness leaves it at 1, a hard corner.
        in.knee = 1.0f - in.softness * (in.model == 9 ? 0.75f : 0.35f);
    }
    else
    {
        in.ceiling = 1.0f;
        in.curveDrive = d;
    }
    // Scales the shape so that an input of 1 comes out with magnitude 1. The floor of 0.05 limits
    // the gain to 20 when the shape is nearly flat there. transferValue applies it only to models
    // that do not clip.
    if (in.model >= 9)
        in.norm = 1.0f / std::max (std::abs (SaturatorEngine::shape (in.model, 1.0f, in.curveDrive, in.softness)), 0.05f);
    // Grows with the drive from about 0.25 at 1 to 0.55 at 10. It has to follow the branches
    // above, because it uses the curveDrive they set.
    const float fallback = (0.45f + 0.55f * juce::jlimit (0.0f, 1.0f, (in.curveDrive - 1.0f) / 9.0f)) * 0.55f;
    SaturatorEngine::estimateHarmonics (in.model, in.evenCoef, in.oddCoef, in.curveDrive, in.softness, fallback);
    return in;
}

// Maps one input sample to its output in four steps: shape, harmonic tilt, soft limit, then the
// blend with the dry input. Expects inputs prepared by makeCurveInputs.
float transferValue (const CurveInputs& in, float x)
{
    float e = x, g;
    if (in.clip)
    {
        // Working relative to the ceiling lets one knee formula serve every drive setting. The
        // result is scaled back near the end.
        e = x / in.ceiling;
        const float k = juce::jlimit (0.05f, 1.0f, in.knee);
        const float m = std::abs (e);
        // Linear up to k, then a tanh bend that approaches 1. With k = 0.65, an input at the
        // ceiling gives 0.65 + 0.35 * tanh(1), about 0.917. With k = 1 the bend has no height, so
        // the result is a hard clip, and the small divisor floor avoids dividing by zero.
        g = m <= k ? e : std::copysign (std::tanh ((m - k) / std::max (1.0f - k, 0.0001f)) * (1.0f - k) + k, e);
    }
    else
    {
        g = SaturatorEngine::shape (in.model, x, in.curveDrive, in.softness) * in.norm;
    }
    if (in.evenOddActive)
    {
        // Clamping bounds the polynomial terms below, which would otherwise grow without limit
        // once the input exceeds the ceiling.
        const float u = juce::jlimit (-1.0f, 1.0f, e);
        // A negative setting selects the squared term, which pushes both halves of the curve the
        // same way and makes it lopsided. A positive setting selects the cubed term, which keeps
        // the halves mirrored.
        if (in.evenOdd < 0.0f)
            g -= in.evenOdd * in.evenCoef * 2.0f * u * u;
        else
            g += in.evenOdd * in.oddCoef * 4.0f * u * u * u;
    }
    // Limits the magnitude to below about 1.30. The slope is 4 * 0.25 = 1 at 1.05, so the curve
    // joins without a corner; a value of 1.3 becomes about 1.24.
    if (std::abs (g) > 1.05f)
        g = std::copysign (std::tanh ((std::abs (g) - 1.05f) * 4.0f) * 0.25f + 1.05f, g);
    const float y = in.clip ? in.ceiling * g : g;
    // Blends from the untouched input at add = 0 to the fully shaped value at add = 1.
    return x + (y - x) * in.add;
}

juce::Colour heatColour (float v)
{
    // The colour does not move until v passes 0.55, then covers its whole range by 1.0. A value of
    // 0.775 sits halfway, exactly on the middle colour.
    const float t = v < 0.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, (std::min (v, 1.0f) - 0.55f) / 0.45f);
    // The smoothstep eases the start and end of the change, so the colour does not turn abruptly
    // at 0.55.
    const float s = t * t * (3.0f - 2.0f * t);
    const juce::Colour c0 (0xFFBA4F4Fu), c1 (0xFFB23A26u), c2 (0xFFA03C0Cu);
    const auto c = s < 0.5f ? c0.interpolatedWith (c1, 2.0f * s) : c1.interpolatedWith (c2, 2.0f * (s - 0.5f));
    // The theme is applied after blending, so it receives the final mixed colour rather than the
    // three stops.
    return themedColour (c);
}

juce::Path curvePath (const CurveInputs& in, juce::Rectangle<float> area)
{
    juce::Path path;
    // One point per whole pixel of width. Fewer than two would divide by zero below, so an empty
    // path is returned and the caller has to test for it.
    const int n = (int) area.getWidth();
    if (n < 2)
        return path;
    // Fits the outputs at -1 and +1 to the bottom and top of the area. Outputs of -0.25 and 0.25
    // give a scale of 4 and an offset of 0, so a low ceiling still fills the height. The floor on
    // the span keeps a flat curve from dividing by zero.
    const float y1 = transferValue (in, 1.0f), y0 = transferValue (in, -1.0f);
    const float span = std::max (y1 - y0, 0.0001f);
    const float scale = 2.0f / span;
    const float offset = 1.0f - y1 * scale;
    const float top = area.getY() + 1.0f, bottom = area.getBottom() - 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = 2.0f * (float) i / (float) (n - 1) - 1.0f;
        // The factor of -0.5 flips the sign, since screen coordinates grow downwards while the
        // curve grows upwards.
        float py = (transferValue (in, x) * scale + offset) * area.getHeight() * -0.5f + area.getCentreY();
        // Keeps the stroke a pixel inside the frame. The inner maximum stops the upper limit
        // falling below the lower one when the area is under 2 px high.
        py = juce::jlimit (top, std::max (top, bottom), py);
        const float px = area.getX() + (float) i;
        if (i == 0)
            path.startNewSubPath (px, py);
        else
            path.lineTo (px, py);
    }
    return path;
}

std::vector<Particle> heatParticles (int model, juce::Rectangle<float> area, float heatLevel, float phase)
{
    // Models 5 and 6 combine two effects, each bar or streak layer thinned to 0.6 density. An
    // index without a case of its own falls through to the air dots.
    std::vector<Particle> out;
    const float heat = heatLevel;
    switch (model)
    {
        case 0: tapeStreaks (out, area, heat, phase, 1.0f); break;
        case 1: roundParticles (out, area, heat, phase, 26, 6.0f, false); break;
        case 2: roundParticles (out, area, heat, phase, 38, 4.2f, false); break;
        case 3: roundParticles (out, area, heat, phase, 56, 2.8f, false); break;
        case 4: laminationBars (out, area, heat, phase, 4.0f, 1.0f); break;
        case 5:
            roundParticles (out, area, heat, phase, 18, 4.2f, false);
            laminationBars (out, area, heat, phase, 5.0f, 0.6f);
            break;
        case 6:
            tapeStreaks (out, area, heat, phase, 0.6f);
            laminationBars (out, area, heat, phase, 5.0f, 0.6f);
            break;
        case 7: roundParticles (out, area, heat, phase, 30, 8.5f, true); break;
        case 8: roundParticles (out, area, heat, phase, 42, 6.0f, true); break;
        case 9: clipPixels (out, area, heat, phase, 5.0f, 1.1f); break;
        case 10: clipPixels (out, area, heat, phase, 13.0f, 0.0f); break;
        case 11: clipPixels (out, area, heat, phase, 3.0f, 0.4f); break;
        case 12: shards (out, area, heat, phase); break;
        case 13: glints (out, area, heat, phase); break;
        default: airDots (out, area, heat, phase); break;
    }
    return out;
}

// Layers are painted from back to front: backdrop, heat glow, particles, rules and finally the
// curve. gaugeSmoothed picks the hue, while heatLevel and thdGlow set the opacities.
void paintTransferDisplay (juce::Graphics& g, juce::Rectangle<float> area, const CurveInputs& in, float heatLevel, float thdGlow,
                           float gaugeSmoothed, float phase)
{
    if (area.isEmpty())
        return;
    const auto h = heatColour (gaugeSmoothed);
    juce::Path rounded;
    rounded.addRoundedRectangle (area, 3.0f);

    // Backdrop.
    {
        // This block confines the clip to the backdrop and particles; leaving it lifts the clip,
        // so the frame and rules are drawn unclipped.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (rounded);
        const auto black = themedColour (juce::Colour (0xFF000000u));
        // Darkens the themed colour by about 13 percent per channel and leaves its alpha alone. A
        // channel that is already 0 stays 0.
        const auto scaled = [] (juce::uint8 v) { return (juce::uint8) std::lround ((float) v * 0.86956525f); };
        g.setColour (juce::Colour (scaled (black.getRed()), scaled (black.getGreen()), scaled (black.getBlue()), black.getAlpha()));
        g.fillRect (area);
        if (heatLevel > 0.003f)
        {
            // Strongest at the bottom edge and fading to nothing at the top. With both levels at
            // 0.5 the bottom alpha is 0.555 * 0.5, about 0.28; the limit of 0.6 keeps full heat
            // from hiding the backdrop.
            const float a = juce::jlimit (0.0f, 0.6f, (thdGlow * 0.55f + 0.28f) * heatLevel);
            g.setGradientFill (juce::ColourGradient (withFraction (h, a), area.getCentreX(), area.getBottom(), withFraction (h, 0.0f),
                                                     area.getCentreX(), area.getY(), false));
            g.fillRect (area);
        }
        // The gate is needed because the effects keep a minimum count and alpha even at zero heat,
        // so a cold display would still sparkle.
        if (heatLevel > 0.0025f)
            for (const auto& p : heatParticles (in.model, area, heatLevel, phase))
                drawParticle (g, p, h);
    }
    const auto rule = paletteSlot (slotOutline);
    g.setColour (withByte (rule, 0x99));
    g.drawRect (area, 1.0f);
    g.setColour (withByte (rule, 0x47));
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getCentreY() - 0.5f, area.getWidth(), 1.0f));
    g.fillRect (juce::Rectangle<float> (area.getCentreX() - 0.5f, area.getY(), 1.0f, area.getHeight()));
    g.setColour (withByte (rule, 0x2E));
    g.drawLine (area.getX(), area.getBottom(), area.getRight(), area.getY(), 0.6f);

    // Curve.
    const auto path = curvePath (in, area);
    // An area narrower than two pixels has no curve, but its backdrop and rules are already
    // painted.
    if (path.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (rounded);
    // Closing a copy leaves the original open; otherwise the strokes below would also outline the
    // sides and the bottom.
    juce::Path fill (path);
    fill.lineTo (area.getRight(), area.getBottom());
    fill.lineTo (area.getX(), area.getBottom());
    fill.closeSubPath();
    g.setColour (withFraction (h, thdGlow * 0.12f + heatLevel * 0.1f + 0.04f));
    g.fillPath (fill);
    g.setColour (withFraction (h, thdGlow * 0.2f + 0.16f));
    // Two faint strokes, shifted 0.7 px up and down, form a soft halo. The sharp line has to
    // follow them to stay crisp on top.
    g.strokePath (path, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -0.7f));
    g.strokePath (path, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 0.7f));
    g.setColour (withByte (h, 0xEB));
    g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// ---------------------------------------------------------------------------------------------
// Model picture

void strokeWithGlow (juce::Graphics& g, const juce::Path& path, float width, juce::Colour k, float intensity)
{
    // The wider, faint stroke goes first so that the solid one covers its middle, leaving about a
    // pixel of halo on each side. Intensity changes only the halo, from 0.16 to 0.40 alpha.
    g.setColour (withFraction (k, intensity * 0.24f + 0.16f));
    g.strokePath (path, juce::PathStrokeType (width + 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (withByte (k, 0xF5));
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

namespace
{
// Draws the emblems in emblem units: (p, q) maps to (cx + r p, cy + r q).
struct Emblem
{
    // Held by reference, so an Emblem must not outlive the paint call that made it.
    juce::Graphics& g;
    // Centre and unit length in pixels. Positions and disc radii scale with r, but line widths and
    // corner radii are given in pixels and do not shrink with a small emblem.
    float cx, cy, r;
    juce::Colour k;
    // Activity from 0 to 1 after the curve in paintModelGraphic; it drives the glow and the
    // translucent fills.
    float I;

    juce::Point<float> at (float p, float q) const { return { cx + r * p, cy + r * q }; }
    juce::Colour line() const { return withByte (k, 0xF5); }

    void glow (const juce::Path& path, float width) const { strokeWithGlow (g, path, width, k, I); }
    void lineSegment (juce::Point<float> a, juce::Point<float> b, float thickness, juce::Colour c) const
    {
        g.setColour (c);
        g.drawLine ({ a, b }, thickness);
    }
    void line (float p0, float q0, float p1, float q1, float thickness) const { lineSegment (at (p0, q0), at (p1, q1), thickness, line()); }
    void disc (float p, float q, float radius, juce::Colour c) const
    {
        g.setColour (c);
        const auto centre = at (p, q);
        g.fillEllipse (centre.x - radius * r, centre.y - radius * r, 2.0f * radius * r, 2.0f * radius * r);
    }
    // Takes points in emblem units and returns an open path. sparkle closes it itself before
    // filling.
    juce::Path polyline (std::initializer_list<juce::Point<float>> points) const
    {
        juce::Path path;
        bool first = true;
        for (const auto& pt : points)
        {
            const auto p = at (pt.x, pt.y);
            if (first)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
            first = false;
        }
        return path;
    }

    void reel (float p0, float q0, float radius) const
    {
        const auto c = at (p0, q0);
        const float R = radius * r;
        g.setColour (withFraction (k, I * 0.2f + 0.08f));
        g.fillEllipse (c.x - R, c.y - R, 2.0f * R, 2.0f * R);
        g.setColour (line());
        g.drawEllipse (c.x - R, c.y - R, 2.0f * R, 2.0f * R, 1.7f);
        disc (p0, q0, 0.18f * radius, withByte (k, 0xF2));
        for (int n = 0; n < 3; ++n)
        {
            // Starts at about -90 degrees, which is straight up because q grows downwards, then
            // steps by 120 degrees.
            const float angle = -1.57f + (float) n * twoPi / 3.0f;
            disc (p0 + 0.55f * radius * std::cos (angle), q0 + 0.55f * radius * std::sin (angle), 0.08f * radius, withByte (k, 0xCC));
        }
    }

    void valve (float p0, float q0, float s, int gridLines) const
    {
        // Local units for this shape: s scales it and (p0, q0) places it, so one outline serves
        // both the full-size emblem and the small one in a pair.
        const auto v = [&] (float u, float t) { return at (p0 + s * u, q0 + s * t); };
        juce::Path envelope;
        // Runs from the lower left up the side, over the pointed tip at -0.655, down the right
        // side and back along the rounded base. The right half mirrors the left, so a change to
        // one needs the same change in the other.
        envelope.startNewSubPath (v (-0.3f, 0.36f));
        envelope.lineTo (v (-0.3f, -0.28f));
        envelope.cubicTo (v (-0.3f, -0.44f), v (-0.216f, -0.555f), v (-0.08f, -0.585f));
        envelope.cubicTo (v (-0.03f, -0.592f), v (-0.012f, -0.605f), v (0.0f, -0.655f));
        envelope.cubicTo (v (0.012f, -0.605f), v (0.03f, -0.592f), v (0.08f, -0.585f));
        envelope.cubicTo (v (0.216f, -0.555f), v (0.3f, -0.44f), v (0.3f, -0.28f));
        envelope.lineTo (v (0.3f, 0.36f));
        envelope.cubicTo (v (0.3f, 0.47f), v (0.165f, 0.525f), v (0.0f, 0.525f));
        envelope.cubicTo (v (-0.165f, 0.525f), v (-0.3f, 0.47f), v (-0.3f, 0.36f));
        envelope.closeSubPath();
        g.setColour (withFraction (k, I * 0.22f + 0.08f));
        g.fillPath (envelope);
        glow (envelope, 1.8f);

        juce::Path dome;
        dome.startNewSubPath (v (-0.2955f, -0.36f));
        dome.cubicTo (v (-0.2955f, -0.47f), v (-0.21f, -0.55f), v (0.0f, -0.565f));
        dome.cubicTo (v (0.21f, -0.55f), v (0.2955f, -0.47f), v (0.2955f, -0.36f));
        dome.closeSubPath();
        g.setColour (withFraction (k, I * 0.22f + 0.3f));
        g.fillPath (dome);

        const auto plate = juce::Rectangle<float> (v (-0.15f, -0.14f), v (0.15f, 0.3f));
        g.setColour (withFraction (k, I * 0.26f + 0.26f));
        g.fillRoundedRectangle (plate, 1.2f);
        g.setColour (withByte (k, 0xEB));
        g.drawRoundedRectangle (plate, 1.2f, 1.1f);

        lineSegment (v (-0.21f, -0.17f), v (0.21f, -0.17f), 1.1f, line());
        lineSegment (v (-0.21f, 0.33f), v (0.21f, 0.33f), 1.1f, line());

        juce::Path heater;
        heater.startNewSubPath (v (-0.06f, 0.25f));
        heater.cubicTo (v (0.06f, 0.13f), v (-0.06f, 0.01f), v (0.06f, -0.1f));
        // The line itself thickens with activity, from 1.2 px at rest to 2.2 px at full, in
        // addition to its halo.
        glow (heater, I + 1.2f);

        // Lines are 0.1 apart from -0.08, so three of them sit at -0.08, 0.02 and 0.12. The plate
        // ends at 0.3, so a fifth line, at 0.32, would fall below it.
        for (int i = 0; i < gridLines; ++i)
            lineSegment (v (-0.12f, -0.08f + 0.1f * (float) i), v (0.12f, -0.08f + 0.1f * (float) i), 0.9f, line());

        juce::Path reflection;
        reflection.startNewSubPath (v (-0.21f, -0.3f));
        reflection.cubicTo (v (-0.264f, -0.04f), v (-0.246f, 0.2f), v (-0.192f, 0.38f));
        glow (reflection, 0.8f);

        // The start heights follow the curved base, deepest at 0.525 in the middle, so the pins
        // meet the outline; all of them end level at 0.74.
        const std::pair<float, float> pins[] = { { -0.18f, 0.474f }, { -0.09f, 0.4995f }, { 0.0f, 0.525f }, { 0.09f, 0.4995f }, { 0.18f, 0.474f } };
        for (const auto& [u, t0] : pins)
            lineSegment (v (u, t0), v (u, 0.74f), 1.5f, withByte (k, 0xF2));
    }

    // Uses the same kind of local units as valve, which lets draw shrink it to 0.62 next to
    // another shape.
    void core (float p0, float q0, float s) const
    {
        const auto v = [&] (float u, float t) { return at (p0 + s * u, q0 + s * t); };
        const auto body = juce::Rectangle<float> (v (-0.34f, -0.42f), v (0.34f, 0.42f));
        g.setColour (withFraction (k, I * 0.18f + 0.08f));
        g.fillRoundedRectangle (body, 2.5f);
        g.setColour (line());
        g.drawRoundedRectangle (body, 2.5f, 1.6f);
        for (float u : { -0.2f, -0.07f, 0.06f, 0.19f })
            lineSegment (v (u, -0.34f), v (u, 0.34f), 1.1f, line());
        for (float t : { -0.18f, 0.18f })
        {
            lineSegment (v (-0.48f, t), v (-0.34f, t), 1.4f, line());
            lineSegment (v (0.34f, t), v (0.48f, t), 1.4f, line());
        }
    }

    void spike (float u, float height, float b) const
    {
        // The base stands on q = 0.46, the same height as the ground line draw puts under it. A
        // height of 0.92 puts the tip at -0.46 and its dot a further 0.1 above, at -0.56.
        glow (polyline ({ { u - b, 0.46f }, { u, 0.46f - height }, { u + b, 0.46f } }), 1.5f);
        disc (u, 0.36f - height, 0.032f, withByte (k, 0xF2));
    }

    void sparkle (float p0, float q0, float s) const
    {
        // Eight points alternate between tips at distance s and inner corners at 0.18 s on the
        // diagonals, which gives a four-pointed star. A larger factor would make it blunter.
        juce::Path path = polyline ({ { p0, q0 - s }, { p0 + 0.18f * s, q0 - 0.18f * s }, { p0 + s, q0 }, { p0 + 0.18f * s, q0 + 0.18f * s },
                                      { p0, q0 + s }, { p0 - 0.18f * s, q0 + 0.18f * s }, { p0 - s, q0 }, { p0 - 0.18f * s, q0 - 0.18f * s } });
        path.closeSubPath();
        g.setColour (line());
        g.fillPath (path);
    }

    void guides() const
    {
        // The rails lie at the two levels the pulse shapes of models 9 and 10 run between, so
        // moving one means moving the other.
        line (-0.82f, -0.46f, 0.82f, -0.46f, 1.1f);
        line (-0.82f, 0.46f, 0.82f, 0.46f, 1.1f);
    }

    void arrow() const
    {
        // A shaft to (0.1, 0.13) and two short head strokes from that point, aimed down and to the
        // right, from the first shape of a pair to the second.
        line (-0.2f, -0.14f, 0.1f, 0.13f, 1.6f);
        line (0.1f, 0.13f, -0.04f, 0.105f, 1.6f);
        line (0.1f, 0.13f, 0.055f, 0.0f, 1.6f);
    }

    void badge (const char* digit) const
    {
        // Sits at the upper right, which is why the valves that carry a badge are moved 0.1 to the
        // left.
        const auto square = juce::Rectangle<float> (at (0.44f, -0.76f), at (0.95f, -0.25f));
        g.setColour (withByte (k, 0xF0));
        g.fillEllipse (square);
        g.setColour (themedColour (juce::Colour (0xFF000000u)));
        // The digit scales with the badge but not below 9 px, to stay legible; the minimum takes
        // over when the badge is narrower than 12.5 px.
        g.setFont (uiFont (true, std::max (0.72f * square.getWidth(), 9.0f)));
        g.drawText (digit, square, juce::Justification::centred, false);
    }

    // Expects the zero-based model index and paints nothing for any other value. Shapes painted
    // later cover earlier ones, so a badge has to follow its valve.
    void draw (int m) const
    {
        switch (m)
        {
            case 0:
                reel (-0.42f, -0.22f, 0.28f);
                reel (0.42f, -0.22f, 0.28f);
                glow (polyline ({ { -0.42f, 0.08f }, { -0.16f, 0.46f }, { 0.16f, 0.46f }, { 0.42f, 0.08f } }), 1.8f);
                break;
            case 1: valve (0.0f, 0.0f, 1.04f, 2); break;
            case 2:
                valve (-0.1f, 0.0f, 0.96f, 1);
                badge ("3");
                break;
            case 3:
                valve (-0.1f, 0.0f, 0.96f, 3);
                badge ("5");
                break;
            case 4: core (0.0f, 0.0f, 1.08f); break;
            case 5:
                valve (-0.52f, -0.3f, 0.68f, 2);
                arrow();
                core (0.48f, 0.42f, 0.62f);
                break;
            case 6:
                reel (-0.52f, -0.44f, 0.27f);
                arrow();
                core (0.48f, 0.42f, 0.62f);
                break;
            case 7:
            {
                disc (0.0f, 0.0f, 0.42f, withByte (k, 0x4C));
                juce::Path wave;
                // Sixty-five points trace one full sine period. The negated angle makes the first
                // half rise, since a smaller q is higher on screen.
                for (int j = 0; j <= 64; ++j)
                {
                    const auto p = at (-0.78f + 1.56f * (float) j / 64.0f, 0.25f * std::sin (-twoPi * (float) j / 64.0f));
                    if (j == 0)
                        wave.startNewSubPath (p);
                    else
                        wave.lineTo (p);
                }
                glow (wave, 3.2f);
                break;
            }
            case 8:
                disc (0.0f, 0.0f, 0.26f, withByte (k, 0xF2));
                for (int j = 0; j < 8; ++j)
                    disc (0.58f * std::cos ((float) j * pi / 4.0f), 0.58f * std::sin ((float) j * pi / 4.0f), 0.035f, withByte (k, 0xF2));
                break;
            case 9:
            {
                guides();
                juce::Path path;
                path.startNewSubPath (at (-0.78f, 0.46f));
                path.lineTo (at (-0.62f, 0.46f));
                path.quadraticTo (at (-0.3f, 0.46f), at (-0.3f, 0.14f));
                path.lineTo (at (-0.3f, -0.14f));
                path.quadraticTo (at (-0.3f, -0.46f), at (0.02f, -0.46f));
                path.lineTo (at (0.3f, -0.46f));
                path.quadraticTo (at (0.62f, -0.46f), at (0.62f, -0.14f));
                path.lineTo (at (0.62f, 0.14f));
                path.quadraticTo (at (0.62f, 0.46f), at (0.94f, 0.46f));
                path.lineTo (at (0.78f, 0.46f));
                glow (path, 2.7f);
                break;
            }
            case 10:
                guides();
                glow (polyline ({ { -0.78f, 0.46f }, { -0.3f, 0.46f }, { -0.3f, -0.46f }, { 0.62f, -0.46f }, { 0.62f, 0.46f }, { 0.78f, 0.46f } }),
                      2.7f);
                break;
            case 11:
                line (-0.72f, 0.46f, 0.72f, 0.46f, 1.2f);
                spike (-0.44f, 0.52f, 0.15f);
                spike (0.02f, 0.92f, 0.19f);
                spike (0.48f, 0.7f, 0.16f);
                break;
            case 12:
                line (-0.8f, -0.42f, 0.8f, -0.42f, 1.1f);
                line (-0.8f, 0.42f, 0.8f, 0.42f, 1.1f);
                glow (polyline ({ { -0.76f, 0.0f }, { -0.52f, -0.42f }, { -0.28f, 0.42f }, { 0.0f, -0.42f }, { 0.28f, 0.42f }, { 0.52f, -0.42f },
                                  { 0.76f, 0.0f } }),
                      2.3f);
                break;
            case 13:
                sparkle (-0.06f, -0.02f, 0.44f);
                sparkle (0.48f, -0.52f, 0.13f);
                sparkle (0.56f, 0.38f, 0.09f);
                break;
            case 14:
                for (float q : { -0.3f, 0.0f, 0.3f })
                {
                    juce::Path wave;
                    wave.startNewSubPath (at (-0.58f, q));
                    wave.cubicTo (at (-0.22f, q - 0.22f), at (0.22f, q + 0.22f), at (0.58f, q));
                    glow (wave, 1.6f);
                }
                break;
            default: break;
        }
    }
};
} // namespace

// Splits the area into a name strip of at most 13 px at the bottom and a square emblem space
// above, with margins of 10 px at the sides and 5 px at top and bottom. An area of 100 by 100
// gives pw = 80, ph = 77 and r = 38.5.
void paintModelGraphic (juce::Graphics& g, juce::Rectangle<float> area, int model, juce::Colour k, float v)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Written as a negated comparison so that a NaN width is turned away as well.
    if (! (w > 8.0f))
        return;
    const float activity = juce::jlimit (0.0f, 1.0f, v);
    // The exponent lifts quiet levels so they still show: an activity of 0.1 becomes about 0.33,
    // while 0 and 1 stay put.
    const float I = std::pow (activity, 0.48f);
    const float th = std::min (h, 13.0f);
    const float pw = std::max (w - 20.0f, 0.0f);
    const float ph = std::max (h - th - 10.0f, 0.0f);
    const float r = std::min (pw, ph) / 2.0f;
    const float cx = x + 10.0f + pw / 2.0f, cy = y + 5.0f + ph / 2.0f;
    // Guards the index into modelNames. An unknown model gets neither name nor emblem, only the
    // round glow.
    const bool known = model >= 0 && model < 15;

    if (known)
    {
        g.setColour (withByte (k, 0xF2));
        g.setFont (juce::Font (8.0f, juce::Font::bold));
        g.drawText (juce::String (SaturatorPanel::modelNames[(size_t) model].name).toUpperCase(), juce::Rectangle<float> (x, y + h - th, w, th),
                    juce::Justification::centred, false);
    }
    // A radius of zero would leave the radial gradient without extent. The gradient ends at 1.2 r
    // but the disc at 0.92 r, so a faint edge remains visible.
    if (r > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (withFraction (k, I * 0.42f + 0.1f), cx, cy, withFraction (k, 0.0f), cx + 1.2f * r, cy, true));
        g.fillEllipse (cx - 0.92f * r, cy - 0.92f * r, 1.84f * r, 1.84f * r);
    }
    if (known)
        Emblem { g, cx, cy, r, k, I }.draw (model);
}

// Places a chevron above or below the middle of the area, clear of a central band reaching 0.3 of
// the shorter side each way. Its width s is a fifth of the area's, at most 10 px, and its height a
// follows from that.
void paintStepArrow (juce::Graphics& g, juce::Rectangle<float> area, bool up, bool highlighted, juce::Colour k)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float ax = x + w / 2.0f, ay = y + h / 2.0f;
    const float m = 0.3f * std::min (w, h);
    const float s = std::min (0.2f * w, 10.0f);
    const float a = 0.42f * s;
    juce::Path chevron;
    if (up)
    {
        // Sits a quarter of the way from the top edge to the central band. The second term keeps
        // the tip at least 0.4 a inside the top edge when that gap is small. For 100 by 100 the
        // centre lies 5 px down and the tip 2.9 px.
        const float yUp = std::max (y + 0.25f * (ay - m - y), y + 0.9f * a);
        chevron.startNewSubPath (ax - s / 2.0f, yUp + a / 2.0f);
        chevron.lineTo (ax, yUp - a / 2.0f);
        chevron.lineTo (ax + s / 2.0f, yUp + a / 2.0f);
    }
    else
    {
        const float yDown = ay + m + 1.1f * a;
        chevron.startNewSubPath (ax - s / 2.0f, yDown - a / 2.0f);
        chevron.lineTo (ax, yDown + a / 2.0f);
        chevron.lineTo (ax + s / 2.0f, yDown - a / 2.0f);
    }
    g.setColour (withByte (k, highlighted ? 0xEB : 0x47));
    g.strokePath (chevron, juce::PathStrokeType (highlighted ? 1.5f : 1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace SaturatorPictures
