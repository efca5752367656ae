// The spectrum traces as geometry for the renderer: one point per plot column, fill triangles under
// the line and capsules along it, with the same traces, colours and level mapping as the painted
// spectrum layer.

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/TraceMeshBuilders.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <cmath>

// Works on the level in dB, before levelWindow turns it into pixels. The tilt comes first and
// applies to every trace; the dynamic band's reduction is added only to the post trace, and only
// once it is deeper than 0.2 dB.
float FFTMeterComponent::TraceLevelTransform::operator() (float frequencyHz, float levelDb) const
{
    // The tilt is read at each call, while the other fields were fixed by makeTraceLevelTransform.
    // A tilt of 3 dB per octave raises 4 kHz by 6 dB and lowers 500 Hz by 3 dB.
    const float tilt = component != nullptr ? component->tiltDbPerOct.load (std::memory_order_relaxed) : 0.0f;
    if (std::abs (tilt) > 0.01f)
        levelDb += tilt * std::log2 (frequencyHz / 1000.0f); // pivots at 1 kHz

    if (isPostTrace && dynActive && dynReductionDb < -0.2f)
    {
        // Distances are measured in natural-log frequency, the unit of lnCentre and halfWidth, so
        // the band has the same shape on the log axis wherever its centre lies.
        const float e = std::log (std::max (frequencyHz, 1.0f));
        float weight;
        // The shelf weight is a straight ramp: 0.5 at the centre, reaching 0 and 1 half a
        // halfWidth to either side.
        if (isHighShelf)
            weight = std::clamp ((e - lnCentre) / halfWidth + 0.5f, 0.0f, 1.0f);
        else if (isLowShelf)
            weight = std::clamp ((lnCentre - e) / halfWidth + 0.5f, 0.0f, 1.0f);
        else
        {
            // The bell is Gaussian: the full reduction at the centre, about 61 % of it one
            // halfWidth away.
            const float d = (e - lnCentre) / halfWidth;
            weight = std::exp (-0.5f * d * d);
        }
        levelDb += dynReductionDb * weight;
    }
    return levelDb;
}

// Takes a snapshot of the parameters, so one build sees the same band for all its columns. The
// result keeps a pointer to this component for the tilt and must not outlive it.
FFTMeterComponent::TraceLevelTransform FFTMeterComponent::makeTraceLevelTransform (bool postTrace) const
{
    const auto raw = [this] (const char* id)
    {
        const auto* v = processor.cachedRawValue (id);
        // A missing parameter reads as 0, which for de_bypass means active.
        return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
    };
    const int mode = traceMode.load (std::memory_order_relaxed);
    const int shape = (int) std::lround (raw ("de_mode"));

    TraceLevelTransform t;
    t.component = this;
    // In hold mode the flag stays false even when postTrace is passed as true, so that trace gets
    // the tilt alone.
    t.isPostTrace = postTrace && (mode == traceAll || mode == traceWet);
    t.dynActive = raw ("de_bypass") < 0.5f;
    t.dynReductionDb = std::min (0.0f, processor.publishedGainReduction.grDe1.load (std::memory_order_relaxed));
    t.isHighShelf = shape == 4;
    t.isLowShelf = shape == 8;
    t.lnCentre = std::log (std::max (raw ("de_freq"), 1.0f));
    // 0.6931 is ln 2, so a de_bw of 1 gives a halfWidth of about 0.35. The lower limit of 0.05
    // keeps the divisions by halfWidth finite.
    t.halfWidth = std::max (raw ("de_bw") * 0.5f * 0.6931f, 0.05f);
    return t;
}

// Returns the number of points, or 0 with both vectors empty when there are too few columns. The
// levels are read from columnPeakDb, which the next binSpectrumColumns call overwrites.
int FFTMeterComponent::buildTracePoints (const float* spectrum, const LevelTransform& transform, std::vector<float>& xs,
                                         std::vector<float>& ys, juce::Point<float> origin, juce::Point<float> size)
{
    xs.clear();
    ys.clear();
    int step = 1, first = 0, last = -1;
    const float width = size.x;
    if (! binSpectrumColumns (spectrum, width, step, first, last))
        return 0;

    const float nyquist = (float) nyquistHz();
    // One point per column, plus one at the left edge and one at the Nyquist end.
    xs.reserve ((size_t) (last - first + 3));
    ys.reserve ((size_t) (last - first + 3));

    const auto window = levelWindow();
    float y = origin.y + size.y;
    for (int c = first; c <= last; ++c)
    {
        const auto x = (float) (c * step);
        float level = columnPeakDb[(size_t) c];
        // The vertex sits on the column's left edge but the transform is taken at its centre: with
        // a step of 4, column 10 is drawn at x = 40 and evaluated at 42.
        if (transform)
            level = transform (xToFrequency (x + (float) step / 2.0f, width, true), level);
        y = window.toY (level, origin.y, size.y);
        if (c == first)
        {
            // The first column's level is carried back to the left edge, so the trace also covers
            // the part of the plot below the first bin.
            xs.push_back (origin.x);
            ys.push_back (y);
        }
        xs.push_back (origin.x + x);
        ys.push_back (y);
    }
    // The last level runs on flat to the Nyquist frequency; frequencyToX holds the point inside
    // the plot when the view ends earlier.
    xs.push_back (origin.x + frequencyToX (std::min (nyquist, 48000.0f), width));
    ys.push_back (y);
    return (int) xs.size();
}

void FFTMeterComponent::buildTraceMeshes (juce::Rectangle<float> plot, float scale)
{
    auto& meshes = traceMeshes;
    meshes.strokes.clear();
    meshes.fillsUnder.clear();
    meshes.fillsOver.clear();
    const auto device = plot * scale;
    meshes.plotRect = { device.getX(), device.getY(), device.getWidth(), device.getHeight() };

    // The unit overlays' fills as quads: the DE-DYN bands and the COMP side-chain band under the
    // traces, the SAT bands and the COMP key filter over them. What they draw through the context (the
    // texts) lands in a scratch picture: the layers draw the texts.
    if (! meshScratchImage.isValid())
        meshScratchImage = juce::Image (juce::Image::ARGB, 4, 4, true);
    overlayMeshTarget.set (meshes, scale);
    {
        juce::Graphics g (meshScratchImage);
        drawDeEsserBands (g, plot);
        drawSaturatorBands (g, false, plot);
        drawCompKeyFilter (g, false, plot);
        drawCompSidechainFilters (g, false, plot);
    }
    overlayMeshTarget.clear();

    // The overlay fills above are already collected by now, so they stay in the mesh while the
    // spectrum is switched off.
    if (! fftOn.load (std::memory_order_relaxed))
        return;

    const int mode = traceMode.load (std::memory_order_relaxed);
    const auto window = levelWindow();
    const float y0 = device.getY();
    const float h = device.getHeight();
    // The height of 0 dB, where the fill gradients start. With a top of 12 dB, a span of 132 dB
    // and h = 440 it lies 40 pixels down; a window whose top is below 0 dB clamps it to the upper
    // edge.
    const float yZero = y0 + (window.span != 0.0f ? juce::jlimit (0.0f, h, window.top / window.span * h) : 0.0f);
    const float yBottom = y0 + h;
    const auto alpha = [] (juce::uint32 design, int a) { return themedColour (juce::Colour (design)).withAlpha ((juce::uint8) a); };

    // The columns of the painted spectrum layer (component pixels, so the binning and with it the
    // levels match), then scaled to device pixels.
    const auto points = [&] (const std::vector<float>& spectrum, const TraceLevelTransform& transform)
    {
        // Each call overwrites traceXs and traceYs, which fill and stroke read, so a trace must be
        // filled and stroked before the next one is built.
        const int n = buildTracePoints (spectrum.data(), LevelTransform (transform), traceXs, traceYs, plot.getPosition(),
                                        { plot.getWidth(), plot.getHeight() });
        for (int i = 0; i < n; ++i)
        {
            traceXs[(size_t) i] *= scale;
            traceYs[(size_t) i] *= scale;
        }
        return n;
    };
    const auto fill = [&] (int n, juce::Colour top, juce::Colour bottom)
    { gfx::appendTraceFill (meshes, traceXs.data(), traceYs.data(), n, yBottom, yZero, yBottom, top, bottom); };
    // The builder takes half the line width in device pixels: a width of 1 at scale 2 becomes 1.
    const auto stroke = [&] (int n, float width, juce::Colour colour)
    { gfx::appendTraceStrokes (meshes, traceXs.data(), traceYs.data(), n, width * 0.5f * scale, colour); };

    if (mode == traceMaxHold)
    {
        if (! renderMaxHoldValid)
            return;
        const int n = points (renderMaxHold, makeTraceLevelTransform (false));
        fill (n, alpha (0xff1aa8c8, 0x42), alpha (0xff0a3340, 0x1a));
        stroke (n, 1.0f, themedColour (themedColour (juce::Colour (0xff5cebff))).withAlpha ((juce::uint8) 0xf2));
        return;
    }

    if (mode == traceAll || mode == traceDry)
    {
        const int n = points (renderDry, makeTraceLevelTransform (false));
        fill (n, alpha (0xff4565e8, 0x75), alpha (0xff4565e8, 0x0d));
    }

    if (mode == traceHold)
    {
        const int n = points (renderWet, makeTraceLevelTransform (true));
        stroke (n, 0.8f, alpha (0xff5cebff, frozenValid.load() ? 0xf2 : 0xb2));
    }

    if (mode == traceAll || mode == traceWet)
    {
        const int n = points (renderWet, makeTraceLevelTransform (true));
        fill (n, alpha (0xffbe2a78, 0x29), alpha (0xffbe2a78, 0x00));
        if (paintTier.load (std::memory_order_relaxed) == 0)
        {
            // The soft edge above and below the line.
            for (const float dy : { -0.7f, 0.7f })
            {
                // The shared points are moved in place and moved back afterwards, because the main
                // line below is built from the same buffer.
                for (auto& y : traceYs)
                    y += dy * scale;
                stroke (n, 1.0f, alpha (0xffbe2a78, 0x1f));
                for (auto& y : traceYs)
                    y -= dy * scale;
            }
        }
        stroke (n, 1.0f, alpha (0xffec3a6a, 0xf0));
    }
}
