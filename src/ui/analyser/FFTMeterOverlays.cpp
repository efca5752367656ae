/*
 * Draws the processing units' settings and activity over the spectrum. Each drawer reads its
 * parameters through overlayParameter, leaves early when its unit is off, and turns frequencies
 * into x positions with frequencyToX. Shapes go into the mesh lists when the calling thread has
 * set overlayMeshTarget, and otherwise straight into the Graphics, while text is always drawn
 * through the Graphics. drawRouteStrip also publishes its marks under routeMarkLock, so the
 * pointer code can find them. Label pictures are cached per thread, which spares them a lock.
 */
#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/GradientQuads.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/DeDynBandColour.h"

#include <algorithm>
#include <cmath>

// The units' overlays on the spectrum: DE-DYN bands, the compressor's side-chain band and key filter,
// the saturator's band, output filter and emphasis curve, and the route strip of cut markers.

namespace
{
constexpr juce::uint32 compColour = 0xff1cb8ba;
constexpr juce::uint32 satColour = 0xffba4f4f;
constexpr juce::uint32 activityRed = 0xffdd4455;
constexpr juce::uint32 eqCutMarkColour = 0xfff3f3f2;

// DE-DYN band shapes with a one-sided region.
constexpr int dynModeHighShelf = 4;
constexpr int dynModeLowShelf = 8;

juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }
// Takes alpha as a byte. The cast selects Colour's byte overload; the float overload would read
// the number as 0..1.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha)); }
// Rounds an alpha of 0..1 to a byte: 0.12 * 255 = 30.6 becomes 31.
int alphaByte (float alpha) { return juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f)); }
juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// An activity value limited to 0..1 (0 for anything not finite).
float unitActivity (float a) { return std::isfinite (a) ? juce::jlimit (0.0f, 1.0f, a) : 0.0f; }

// Activity of a gain reduction in dB (0 or negative): 0 without reduction, 1 from 12 dB on.
float activityOf (float gainReductionDb) { return unitActivity (gainReductionDb / -12.0f); }

// A filter band shows only when it does something: a low cut above 5.1 Hz or a high cut below 47 kHz.
bool bandActive (float lowCut, float highCut) { return lowCut > 5.1f || highCut < 47000.0f; }

// Band edges: the low one at 4.5 Hz or more, the high one at 48 kHz or less.
float lowEdgeHz (float hz) { return std::max (hz, 4.5f); }
float highEdgeHz (float hz) { return std::min (hz, 48000.0f); }
} // namespace

//==================================================================================================
// Mesh capture

void FFTMeterComponent::OverlayMeshTarget::set (gfx::TraceMeshes& target, float scale) noexcept
{
    // The target is kept as a plain pointer and is not owned, so it must stay alive until clear()
    // runs. Set and clear it on the thread that draws, because the stored thread id decides who
    // may use it.
    thread.store (juce::Thread::getCurrentThreadId());
    deviceScale.store (scale);
    meshes.store (&target);
}

void FFTMeterComponent::OverlayMeshTarget::clear() noexcept
{
    // Takes the pointer away before the thread id, the reverse of set(), so the id is never gone
    // while the pointer is still there.
    meshes.store (nullptr);
    thread.store (nullptr);
}

gfx::TraceMeshes* FFTMeterComponent::OverlayMeshTarget::forCurrentThread() const noexcept
{
    // Only the thread that set the target can match its id, and it reads back its own writes.
    if (thread.load() != juce::Thread::getCurrentThreadId())
        return nullptr;
    return meshes.load();
}

//==================================================================================================
// Shared pieces

float FFTMeterComponent::overlayParameter (const char* id) const
{
    // An unknown id reads as 0, which the power checks below take as off, so the overlay is simply
    // not drawn.
    const auto* v = processor.cachedRawValue (id);
    return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
}

// Tells whether a cut's own line or label should appear. The 0.1 % margin keeps a cut that sits
// exactly on the view's edge from dropping out through rounding: a view of 20..20000 Hz accepts
// 19.98..20020 Hz.
bool FFTMeterComponent::cutInView (float frequency) const
{
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f) * 1.001f;
    return frequency >= lo && frequency <= hi;
}

juce::String FFTMeterComponent::emphasisLabelText (float tilt)
{
    // The label gives the depth at the lowered end, without saying which end it is: tilts of 50
    // and -50 both give "EMPHAS -9dB". Tilts beyond 100 either way stay at -18.
    const float t = juce::jlimit (-1.0f, 1.0f, tilt * 0.01f);
    const int db = (int) std::round (-18.0f * std::abs (t)); // half away from zero
    return "EMPHAS " + juce::String (db) + "dB";
}

//==================================================================================================
// DE-DYN

void FFTMeterComponent::drawDeEsserBands (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (overlayParameter ("de_bypass") > 0.5f || overlayParameter ("de_power") < 0.5f)
        return;
    const auto& gr = processor.publishedGainReduction;
    // The two bands share one drawer and differ in their ids, base colour and gain reduction. A
    // band's own enable switch is checked inside drawDynBand, so one can show without the other.
    drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", "de_en", themed (DeDynBandColour[0]).getARGB(),
                 gr.grDe1.load (std::memory_order_relaxed));
    drawDynBand (g, plot, "de2_freq", "de2_bw", "de2_mode", "de2_en", themed (DeDynBandColour[1]).getARGB(),
                 gr.grDe2.load (std::memory_order_relaxed));
}

void FFTMeterComponent::drawDynBand (juce::Graphics& g, juce::Rectangle<float> plot, const char* freqId, const char* bandwidthId,
                                     const char* modeId, const char* enableId, juce::uint32 bandColour, float gainReductionDb)
{
    if (overlayParameter (enableId) < 0.5f)
        return;
    const float f = overlayParameter (freqId);
    const float bw = overlayParameter (bandwidthId);
    const int mode = (int) overlayParameter (modeId);

    // Gain reduction drives the look: at -6 dB the activity is 0.5, which moves the colour halfway
    // to red and gives alphas of 0.12 for the region and 0.75 for the line.
    const float a = activityOf (gainReductionDb);
    const auto colour = themedColour (juce::Colour (bandColour).interpolatedWith (themed (activityRed), a));

    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float centreX = x0 + frequencyToX (f, w);
    const float regionAlpha = 0.14f * a + 0.05f;
    const float lineAlpha = 0.4f * a + 0.55f;

    auto* meshes = overlayMeshTarget.forCurrentThread();
    const float s = overlayMeshTarget.scale();
    // One helper for both outputs, so the shapes below are described once, in component
    // coordinates. Meshes are in device pixels, hence the factor s. The quad carries the same
    // colour on both sides, which makes the gradient a flat fill.
    const auto fill = [&] (float left, float top, float right, float bottom, float alpha)
    {
        if (meshes != nullptr)
        {
            const auto c = gfx::rgba (colour, alpha);
            gfx::appendHGradientQuad (meshes->fillsUnder, top * s, bottom * s, left * s, c, right * s, c);
            return;
        }
        g.setColour (colour.withAlpha (alpha));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom));
    };

    const bool shelf = mode == dynModeLowShelf || mode == dynModeHighShelf;
    // A shelf acts on everything to one side of its frequency, so the region runs from there to
    // the plot's left or right edge.
    if (mode == dynModeLowShelf)
        fill (x0, y0, centreX, y0 + h, regionAlpha);
    else if (mode == dynModeHighShelf)
        fill (centreX, y0, x0 + w, y0 + h, regionAlpha);
    else
    {
        // The bandwidth is in octaves, half of it on each side. At 6000 Hz with a bandwidth of 1
        // the factor is 1.414, and the region spans about 4243..8485 Hz.
        const float half = std::pow (2.0f, bw / 2.0f);
        fill (x0 + frequencyToX (f / half, w), y0, x0 + frequencyToX (f * half, w), y0 + h, regionAlpha);
    }

    if (cutInView (f))
    {
        // Rounded down to a whole coordinate and one unit wide, so the centre line does not smear
        // over two columns at a scale of 1.
        const float lineX = std::floor (centreX);
        fill (lineX, y0, lineX + 1.0f, y0 + h, lineAlpha);
    }

    if (shelf)
    {
        // Where the shelf's slope ends, as a dashed line: 3 px dashes every 6 px down the plot.
        const float k = mode == dynModeLowShelf ? 0.5f : -0.5f;
        // The end lies above a low shelf's frequency and below a high shelf's. At 6000 Hz with a
        // bandwidth of 1 the exponent is 0.156, giving about 7013 Hz for the low shelf and 5134 Hz
        // for the high one. The 0.14 minimum keeps the mark apart from the centre line for narrow
        // settings.
        const float markerHz = f * std::exp (k * std::max (0.14f, 0.31191623f * std::max (bw, 0.4f)));
        // A slope end outside a zoomed view is not drawn (it would stand on the plot's edge).
        if (cutInView (markerHz))
        {
            const float markerX = x0 + frequencyToX (markerHz, w);
            const float bottom = y0 + h;
            // The last dash is cut at the plot's bottom. Dashes are built as separate small fills,
            // so they work for the mesh output as well.
            for (float y = y0; y < bottom; y += 6.0f)
                fill (markerX - 0.5f, y, markerX + 0.5f, std::min (y + 3.0f, bottom), 0.25f * a + 0.3f);
        }
    }
}

//==================================================================================================
// COMP

void FFTMeterComponent::drawCompSidechainFilters (juce::Graphics& g, bool labelsOnly, juce::Rectangle<float> plot)
{
    if (overlayParameter ("comp_bypass") > 0.5f || overlayParameter ("comp_power") < 0.5f)
        return;
    const float lc = overlayParameter ("comp_lc"), hc = overlayParameter ("comp_hc");
    // Only the band is drawn here; an active key filter alone is the key filter drawer's.
    if (! (overlayParameter ("comp_band_en") > 0.5f && bandActive (lc, hc)))
        return;

    const auto c = themed (compColour);
    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // The edges are limited to 4.5 Hz and 48 kHz for placing, while the view test uses the raw
    // cuts. The area is filled even if a cut lies outside a zoomed view; only that cut's line and
    // label are left out.
    const float xL = x0 + frequencyToX (lowEdgeHz (lc), w);
    const float xR = x0 + frequencyToX (highEdgeHz (hc), w);
    const bool lcInView = cutInView (lc), hcInView = cutInView (hc);

    // With labelsOnly the area and lines are skipped and just the text is drawn. The same flag
    // works this way in the key filter and saturator drawers.
    if (! labelsOnly)
    {
        if (auto* meshes = overlayMeshTarget.forCurrentThread())
        {
            const float s = overlayMeshTarget.scale();
            // These alphas match the byte values of the Graphics path below, 0x0f being about 0.06
            // and 0x8c about 0.55. Change both together, or the overlay will look different
            // depending on the output in use.
            const auto area = gfx::rgba (c, 0.06f), edge = gfx::rgba (c, 0.55f);
            gfx::appendHGradientQuad (meshes->fillsUnder, y0 * s, (y0 + h) * s, xL * s, area, xR * s, area);
            for (const auto& [x, inView] : { std::pair { xL, lcInView }, std::pair { xR, hcInView } })
                if (inView)
                    gfx::appendHGradientQuad (meshes->fillsUnder, y0 * s, (y0 + h) * s, (x - 0.5f) * s, edge, (x + 0.5f) * s, edge);
        }
        else
        {
            g.setColour (withAlphaByte (c, 0x0f));
            g.fillRect (juce::Rectangle<float> (xL, y0, xR - xL, h));
            g.setColour (withAlphaByte (c, 0x8c));
            for (const auto& [x, inView] : { std::pair { xL, lcInView }, std::pair { xR, hcInView } })
                if (inView)
                    g.fillRect (juce::Rectangle<float> (std::trunc (x), y0, 1.0f, h));
        }
    }

    g.setColour (withAlphaByte (c, 0xd9));
    g.setFont (boldFont (8.0f));
    if (lcInView)
        g.drawText ("LC", juce::Rectangle<float> (std::trunc (xL) + 2.0f, std::trunc (y0) + 13.0f, 28.0f, 11.0f),
                    juce::Justification::centredLeft, false);
    // The box starts 30 px left of the edge and is 28 px wide, so the right-aligned text ends 2 px
    // before the line, mirroring LC, which starts 2 px after its own.
    if (hcInView)
        g.drawText ("HC", juce::Rectangle<float> (std::trunc (xR) - 30.0f, std::trunc (y0) + 13.0f, 28.0f, 11.0f),
                    juce::Justification::centredRight, false);
}

void FFTMeterComponent::drawCompKeyFilter (juce::Graphics& g, bool labelsOnly, juce::Rectangle<float> plot)
{
    if (overlayParameter ("comp_bypass") > 0.5f || overlayParameter ("comp_power") < 0.5f || overlayParameter ("comp_key_en") < 0.5f)
        return;
    const float keyHz = overlayParameter ("comp_key"), keyHighHz = overlayParameter ("comp_key_hc");
    // An enabled key filter whose cuts sit at the ends of the range does nothing, so it is not
    // drawn.
    if (! bandActive (keyHz, keyHighHz))
        return;

    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float xK = x0 + frequencyToX (lowEdgeHz (keyHz), w);
    const float xH = x0 + frequencyToX (highEdgeHz (keyHighHz), w);
    const bool keyInView = cutInView (keyHz);

    // The colour is changed below when the shapes are drawn, and the KEY label then follows the
    // activity. With labelsOnly the blend is skipped and the label keeps its resting colour.
    juce::Colour c = themed (compColour);
    if (! labelsOnly)
    {
        const float a = activityOf (processor.publishedGainReduction.grComp.load (std::memory_order_relaxed));
        c = c.interpolatedWith (themed (activityRed), a);
        // The alphas are rounded to bytes first and divided by 255 again for the mesh, so both
        // outputs use the same steps. The band goes from 31 at rest to 66 at full activity, the
        // edges from 191 to 242.
        const int bandAlpha = alphaByte (0.14f * a + 0.12f);
        const int edgeAlpha = alphaByte (0.2f * a + 0.75f);
        const bool edgeInView[2] { keyInView, cutInView (keyHighHz) };
        const float edgeX[2] { xK, xH };

        if (auto* meshes = overlayMeshTarget.forCurrentThread())
        {
            const float s = overlayMeshTarget.scale();
            const auto clear = gfx::rgba (c, 0.0f);
            // The glow hangs from the top and fades out at 35 % of the height, while the edge
            // lines reach halfway down. The saturator's band uses the same proportions from the
            // bottom, which keeps the two apart.
            gfx::appendVGradientQuad (meshes->fillsOver, xK * s, xH * s, y0 * s, gfx::rgba (c, (float) bandAlpha / 255.0f),
                                      (y0 + 0.35f * h) * s, clear);
            for (int i = 0; i < 2; ++i)
                if (edgeInView[i])
                    gfx::appendVGradientQuad (meshes->fillsOver, (edgeX[i] - 0.5f) * s, (edgeX[i] + 0.5f) * s, y0 * s,
                                              gfx::rgba (c, (float) edgeAlpha / 255.0f), (y0 + 0.5f * h) * s, clear);
        }
        else
        {
            // The far end is the same colour with alpha 0, so only the opacity changes along the
            // fade, not the hue.
            g.setGradientFill (juce::ColourGradient (withAlphaByte (c, bandAlpha), xK, y0, withAlphaByte (c, 0), xK, y0 + 0.35f * h, false));
            g.fillRect (juce::Rectangle<float> (xK, y0, xH - xK, 0.35f * h));
            for (int i = 0; i < 2; ++i)
                if (edgeInView[i])
                {
                    const float x = edgeX[i];
                    g.setGradientFill (juce::ColourGradient (withAlphaByte (c, edgeAlpha), x, y0, withAlphaByte (c, 0), x, y0 + 0.5f * h, false));
                    g.fillRect (juce::Rectangle<float> (x - 0.5f, y0, 1.0f, 0.5f * h));
                }
        }
    }

    if (keyInView)
    {
        g.setColour (withAlphaByte (c, 0xd9));
        g.setFont (boldFont (8.0f));
        // The text starts 24 px below the plot's top, where the LC label's box ends (13 + 11), so
        // the two do not collide when both cuts share a frequency.
        g.drawText ("KEY", juce::Rectangle<float> (std::trunc (xK) + 2.0f, std::trunc (y0) + 24.0f, 38.0f, 11.0f),
                    juce::Justification::centredLeft, false);
    }
}

//==================================================================================================
// SAT

void FFTMeterComponent::drawSaturatorBands (juce::Graphics& g, bool labelsOnly, juce::Rectangle<float> plot)
{
    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float bottom = y0 + h;
    // Null when only labels are wanted or when this thread has no mesh target.
    auto* meshes = labelsOnly ? nullptr : overlayMeshTarget.forCurrentThread();
    const float s = overlayMeshTarget.scale();

    // Bypass and power hide the band and the output filter. The emphasis curve at the end is
    // outside this check and depends on emphasisOverlay alone.
    if (overlayParameter ("sat_bypass") <= 0.5f && overlayParameter ("sat_power") >= 0.5f)
    {
        const float lo = overlayParameter ("sat_locut"), hi = overlayParameter ("sat_hicut");
        if (overlayParameter ("sat_band_en") > 0.5f && bandActive (lo, hi))
        {
            // unitActivity turns a value that is not finite into 0, so a bad meter reading cannot
            // reach the colour or alpha sums. With labelsOnly the meter is not read and the label
            // keeps its resting colour.
            const float a = labelsOnly ? 0.0f : unitActivity (processor.saturator.meters.harmonicAmount.load (std::memory_order_relaxed));
            const auto c = themedColour (themed (satColour).interpolatedWith (juce::Colour (activityRed), a));
            const float xL = x0 + frequencyToX (lowEdgeHz (lo), w);
            const float xR = x0 + frequencyToX (highEdgeHz (hi), w);
            if (! labelsOnly)
            {
                const int glowAlpha = alphaByte (0.14f * a + 0.12f);
                const int edgeAlpha = alphaByte (0.25f * a + 0.7f);
                const bool edgeInView[2] { cutInView (lo), cutInView (hi) };
                const float edgeX[2] { xL, xR };
                if (meshes != nullptr)
                {
                    const auto clear = gfx::rgba (c, 0.0f);
                    // Here the transparent end is given first, since the quad runs from top to
                    // bottom and the glow is strongest on the plot's lower edge.
                    gfx::appendVGradientQuad (meshes->fillsOver, xL * s, xR * s, (bottom - 0.35f * h) * s, clear, bottom * s,
                                              gfx::rgba (c, (float) glowAlpha / 255.0f));
                    for (int i = 0; i < 2; ++i)
                        if (edgeInView[i])
                            gfx::appendVGradientQuad (meshes->fillsOver, (edgeX[i] - 0.5f) * s, (edgeX[i] + 0.5f) * s,
                                                      (y0 + 0.5f * h) * s, clear, bottom * s, gfx::rgba (c, (float) edgeAlpha / 255.0f));
                }
                else
                {
                    g.setGradientFill (juce::ColourGradient (withAlphaByte (c, glowAlpha), xL, bottom, withAlphaByte (c, 0), xL,
                                                             bottom - 0.35f * h, false));
                    g.fillRect (juce::Rectangle<float> (xL, bottom - 0.35f * h, xR - xL, 0.35f * h));
                    for (int i = 0; i < 2; ++i)
                        if (edgeInView[i])
                        {
                            const float x = edgeX[i];
                            g.setGradientFill (juce::ColourGradient (withAlphaByte (c, edgeAlpha), x, bottom, withAlphaByte (c, 0), x,
                                                                     y0 + 0.5f * h, false));
                            g.fillRect (juce::Rectangle<float> (x - 0.5f, y0 + 0.5f * h, 1.0f, 0.5f * h));
                        }
                }
            }
            if (cutInView (lo))
            {
                g.setColour (withAlphaByte (c, 0xcc));
                g.setFont (boldFont (7.5f));
                g.drawText ("SAT", juce::Rectangle<float> (std::trunc (xL) + 2.0f, std::trunc (bottom) - 22.0f, 40.0f, 10.0f),
                            juce::Justification::centredLeft, false);
            }
        }

        const float postLo = overlayParameter ("sat_post_lo"), postHi = overlayParameter ("sat_post_hi");
        // The output filter has its own enable switch and shows no activity: its area is flat over
        // the full height, so it can be told from the band's glow. The alphas 0.07 and 0.8 match
        // the bytes 0x12 and 0xcc in the other branch.
        if (overlayParameter ("sat_post_en") > 0.5f && bandActive (postLo, postHi))
        {
            const auto c = themed (satColour);
            const float xL = x0 + frequencyToX (lowEdgeHz (postLo), w);
            const float xR = x0 + frequencyToX (highEdgeHz (postHi), w);
            const bool edgeInView[2] { cutInView (postLo), cutInView (postHi) };
            const float edgeX[2] { xL, xR };
            if (! labelsOnly)
            {
                if (meshes != nullptr)
                {
                    const auto area = gfx::rgba (c, 0.07f), edge = gfx::rgba (c, 0.8f);
                    gfx::appendHGradientQuad (meshes->fillsOver, y0 * s, bottom * s, xL * s, area, xR * s, area);
                    for (int i = 0; i < 2; ++i)
                        if (edgeInView[i])
                            gfx::appendHGradientQuad (meshes->fillsOver, y0 * s, bottom * s, (edgeX[i] - 0.5f) * s, edge,
                                                      (edgeX[i] + 0.5f) * s, edge);
                }
                else
                {
                    g.setColour (withAlphaByte (c, 0x12));
                    g.fillRect (juce::Rectangle<float> (xL, y0, xR - xL, h));
                    g.setColour (withAlphaByte (c, 0xcc));
                    for (int i = 0; i < 2; ++i)
                        if (edgeInView[i])
                            g.fillRect (juce::Rectangle<float> (edgeX[i] - 0.5f, y0, 1.0f, h));
                }
            }
            if (edgeInView[0])
            {
                g.setColour (withAlphaByte (c, 0xcc));
                g.setFont (boldFont (7.5f));
                g.drawText ("POST", juce::Rectangle<float> (std::trunc (xL) + 2.0f, std::trunc (bottom) - 22.0f, 40.0f, 10.0f),
                            juce::Justification::centredLeft, false);
            }
        }
    }

    if (emphasisOverlay.load (std::memory_order_relaxed))
        drawEmphasisCurve (g, plot);
}

void FFTMeterComponent::drawEmphasisCurve (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float tilt = overlayParameter ("sat_tilt");
    const float t = juce::jlimit (-1.0f, 1.0f, tilt * 0.01f);
    // A tilt of about half a percent or less is treated as flat, and neither curve nor label is
    // drawn.
    if (std::abs (t) <= 0.005f)
        return;

    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // The gain at the lowered end, as a power ratio: full tilt gives 10^-1.8, about 0.016, which
    // is -18 dB, and half tilt gives -9 dB.
    const float floorGain = std::pow (10.0f, -1.8f * std::abs (t));
    // About one point every 3 px, and at least 60 so that a small plot still gets a smooth curve.
    // A width of 744 gives 248 segments.
    const int n = std::max (60, (int) std::trunc (w) / 3);
    juce::Path curve;
    // A path stores three floats for each point, a marker and two coordinates, so the space is
    // reserved once instead of growing in the loop.
    curve.preallocateSpace (3 * (n + 1));
    for (int i = 0; i <= n; ++i)
    {
        const float x = x0 + (float) i * w / (float) n;
        const float f = xToFrequency (x - x0, w, true);
        // The squared ratio to 650 Hz is the curve's variable: near 0 well below 650 Hz, 1 at it
        // and large above it. It carries the gain smoothly between floorGain and 1. At full
        // positive tilt, 650 Hz gives (1 + 0.016) / 2, about -2.9 dB.
        const float r = (f / 650.0f) * (f / 650.0f);
        // Positive tilts lower the lows, negative ones the highs.
        const float v = t > 0.0f ? (r + floorGain) / (r + 1.0f) : (floorGain * r + 1.0f) / (r + 1.0f);
        // The factor is 10 and not 20 because v is a power ratio. The lower bound keeps the
        // logarithm away from zero.
        const float d = 10.0f * std::log10 (std::max (v, 1.0e-6f));
        // 0 dB lies in the middle and 18 dB is half the height, so -9 dB lands at 0.75 h and -18
        // dB on the bottom edge. This scale is fixed and does not follow the dB view.
        const float y = y0 + juce::jlimit (0.0f, h, h / 2.0f - (d / 18.0f) * h / 2.0f);
        if (i == 0)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }

    const auto c = themed (satColour);
    {
        // The stroke is 1.6 px wide and would spill over where the curve runs along the plot's
        // edge. The clip ends with this block, before the label is drawn.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.getSmallestIntegerContainer());
        const float dashes[] { 5.0f, 4.0f };
        juce::Path dashed;
        juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createDashedStroke (dashed, curve, dashes, 2);
        g.setColour (withAlphaByte (c, 0xd9));
        g.fillPath (dashed);
    }
    g.setColour (withAlphaByte (c, 0xe6));
    g.setFont (boldFont (9.0f));
    g.drawText (emphasisLabelText (tilt), juce::Rectangle<float> (std::trunc (x0) + 6.0f, std::trunc (y0) + 18.0f, 110.0f, 12.0f),
                juce::Justification::centredLeft, false);
}

//==================================================================================================
// Route strip

float FFTMeterComponent::addRouteMark (std::vector<RouteMark>& marks, juce::Rectangle<float> plot, const char* parameterId,
                                       juce::uint32 colour, const char* label, int kind) const
{
    // A cut outside the view, with the same 0.1 % margin as cutInView, adds no mark. It is then
    // missing from the list the pointer searches as well, so it cannot be dragged until it is back
    // in view.
    const float f = overlayParameter (parameterId);
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f) * 1.001f;
    if (f < lo)
        return lo;
    if (f > hi)
        return hi;
    const float x = plot.getX() + frequencyToX (f, plot.getWidth());
    // Keeps the parameter id with the position, because that id is how mouseDown finds the
    // parameter to drag.
    marks.push_back ({ juce::String (parameterId), x, themed (colour).getARGB(), juce::String (label), kind });
    return x;
}

std::vector<FFTMeterComponent::RouteMark> FFTMeterComponent::collectRouteMarks (juce::Rectangle<float> plot) const
{
    std::vector<RouteMark> marks;
    // At most 12 marks can be added, 2 for the EQ, 4 each for COMP and SAT and 2 for DE-DYN, so
    // the vector does not grow while it is filled.
    marks.reserve (14);
    const auto on = [this] (const char* id) { return overlayParameter (id) > 0.5f; };
    const auto unitOn = [&] (const char* bypassId, const char* powerId) { return ! on (bypassId) && overlayParameter (powerId) >= 0.5f; };
    // The strip themes its colours and the adder themes them once more.
    const auto add = [&] (const char* id, juce::uint32 design, const char* label, int kind)
    { addRouteMark (marks, plot, id, themed (design).getARGB(), label, kind); };

    // The order of these blocks is the drawing order, so where marks meet, later ones cover
    // earlier ones. The hit test's index refers to this order too. Kind 0 puts a mark on the
    // plot's top edge and kind 1 on the bottom, and an empty label leaves just the pill.
    if (unitOn ("eq_bypass", "eq_power"))
    {
        if (on ("locut_en"))
            add ("locut_freq", eqCutMarkColour, "", 0);
        if (on ("hicut_en"))
            add ("hicut_freq", eqCutMarkColour, "", 0);
    }
    if (unitOn ("comp_bypass", "comp_power"))
    {
        if (on ("comp_band_en"))
        {
            add ("comp_lc", compColour, "", 0);
            add ("comp_hc", compColour, "", 0);
        }
        if (on ("comp_key_en"))
        {
            add ("comp_key", compColour, "", 0);
            add ("comp_key_hc", compColour, "", 0);
        }
    }
    if (unitOn ("sat_bypass", "sat_power"))
    {
        if (on ("sat_band_en"))
        {
            add ("sat_locut", satColour, "LC", 1);
            add ("sat_hicut", satColour, "HC", 1);
        }
        if (on ("sat_post_en"))
        {
            add ("sat_post_lo", satColour, "LO", 1);
            add ("sat_post_hi", satColour, "HI", 1);
        }
    }
    if (unitOn ("de_bypass", "de_power"))
    {
        if (on ("de_en"))
            add ("de_freq", DeDynBandColour[0], "D1", 0);
        if (on ("de2_en"))
            add ("de2_freq", DeDynBandColour[1], "D2", 0);
    }
    return marks;
}

juce::Rectangle<float> FFTMeterComponent::routeMarkLabelBox (float markX, int kind, juce::Rectangle<float> plot)
{
    const float x0 = plot.getX();
    // The label stands 5 px right of its mark, held inside the plot. With the plot from 28 to 772,
    // a mark at 200 puts it at 205, while one at 770 is held at 754, so the box ends at 771.
    const float lx = markX + 5.0f < x0 + 1.0f ? x0 + 1.0f : std::min (markX + 5.0f, x0 + plot.getWidth() - 18.0f);
    // Leaves 3 px between the 11 px box and the plot's top or bottom edge.
    const float ly = kind == 0 ? plot.getY() + 3.0f : plot.getBottom() - 14.0f;
    return { lx, ly, 17.0f, 11.0f };
}

void FFTMeterComponent::drawRouteStrip (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The marks are collected before the lock and painted from the local copy afterwards. The spin
    // lock is thus held just for the assignment, and the pointer code does not wait for the
    // painting.
    auto marks = collectRouteMarks (plot);
    {
        const juce::SpinLock::ScopedLockType sl (routeMarkLock);
        routeMarks = marks; // also when empty: the pointer finds nothing then
    }

    const float y0 = plot.getY(), h = plot.getHeight();
    juce::Graphics::ScopedSaveState saved (g);
    // The pill is centred on the plot's edge, 11 px to either side, and the clip hides the outer
    // half.
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    g.setFont (boldFont (7.5f));
    // Even black goes through the theme, so the outline can change with it.
    const auto outline = withAlphaByte (themed (0xff000000), 0x59);
    for (const auto& m : marks)
    {
        const bool top = m.kind == 0;
        const float yEdge = top ? y0 : y0 + h;
        const juce::Colour c (m.colour);
        const juce::Rectangle<float> pill (m.x - 2.5f, yEdge - 11.0f, 5.0f, 22.0f);
        g.setColour (withAlphaByte (c, 0xf2));
        g.fillRoundedRectangle (pill, 2.0f);
        g.setColour (outline);
        g.drawRoundedRectangle (pill, 2.0f, 0.6f);

        if (m.label.isEmpty())
            continue;
        const auto box = routeMarkLabelBox (m.x, m.kind, plot);
        g.setColour (withAlphaByte (c, 0x3d));
        g.fillRoundedRectangle (box, 2.5f);
        g.setColour (withAlphaByte (c, 0xf2));
        g.drawText (m.label, box, juce::Justification::centred, false);
    }
}

//==================================================================================================
// Label pictures of the EQ overlay

FFTMeterComponent::EqOverlayLabelCache& FFTMeterComponent::EqOverlayLabelCache::forCurrentThread()
{
    // Released with the thread.
    static thread_local EqOverlayLabelCache cache;
    // Each thread has its own cache, so neither the lookup nor the returned image needs a lock. A
    // reference into it must not be handed to another thread.
    return cache;
}

const juce::Image& FFTMeterComponent::EqOverlayLabelCache::labelImage (const juce::String& text, const juce::Font& font, juce::Colour colour,
                                                                    float width, float height, float scale)
{
    // Every entry is compared on all the values that shaped its picture. The font counts by height
    // alone, so callers must use one typeface and style for a given height. The image test skips
    // slots that have not been filled yet.
    for (auto& e : entries)
        if (e.image.isValid() && e.text == text && e.colour == colour.getARGB() && e.fontHeight == font.getHeight() && e.width == width
            && e.height == height && e.scale == scale)
            return e.image;

    ++misses;
    // Slots are reused in turn, whichever was used last. The returned reference therefore holds
    // its picture only until later misses come round to the same slot, so draw it at once and do
    // not keep it.
    auto& e = entries[(size_t) nextIndex];
    nextIndex = (nextIndex + 1) % (int) entries.size();
    e.text = text;
    e.colour = colour.getARGB();
    e.fontHeight = font.getHeight();
    e.width = width;
    e.height = height;
    e.scale = scale;
    // Sized in device pixels, rounded up so that no part of the text is cut off, and at least 1 by
    // 1: 17 by 11 at scale 1.5 gives 26 by 17. It starts out transparent, and the software type
    // keeps it in plain memory instead of a native image.
    e.image = juce::Image (juce::Image::ARGB, std::max (1, (int) std::ceil (width * scale)), std::max (1, (int) std::ceil (height * scale)),
                           true, juce::SoftwareImageType());
    juce::Graphics lg (e.image);
    // The scale lets the text be laid out in the same units as the caller's area.
    lg.addTransform (juce::AffineTransform::scale (scale));
    lg.setColour (colour);
    lg.setFont (font);
    lg.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, width, height), juce::Justification::centred, false);
    return e.image;
}

void FFTMeterComponent::EqOverlayLabelCache::draw (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                                    juce::Rectangle<float> area)
{
    // The lower bound keeps 1 / scale below from dividing by zero.
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto& image = labelImage (text, font, colour, area.getWidth(), area.getHeight(), scale);
    juce::Graphics::ScopedSaveState saved (g);
    // The colour's alpha is already in the picture, and images are drawn with the context's
    // current opacity, so it is set to 1 to keep the alpha from being applied twice.
    g.setOpacity (1.0f);
    // Shrinking first and moving second leaves the target position unscaled. At scale 2 the
    // picture has twice the pixels and is drawn at half size, so each of its pixels meets one on
    // the screen.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated (area.getX(), area.getY()));
}
