#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// The analyser's paint takes short cuts that must not change a pixel: the backdrop and the frequency
// layer drawn as one opaque picture, the spectrum picture drawn and repainted only over its rows
// that hold anything.

namespace
{
struct PaintRig
{
    PaintRig()
    {
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->clockMs = [] { return 10000.0; };
        analyser->setSize (1172, 335);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringLookAndFeel lf;
    kestal::test::ScopedDefaultLookAndFeel lfScope { lf };
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
};

// Pixels of a and b that differ.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                ++n;
    return n;
}

juce::Image gridPicture (FFTMeterComponent& a, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) a.getWidth() * scale), (int) std::ceil ((float) a.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    a.drawGridLayer (g);
    return image;
}

// The two layers blended one after the other, as the plot shows them.
juce::Image layeredPicture (FFTMeterComponent& a, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) a.getWidth() * scale), (int) std::ceil ((float) a.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.drawImageTransformed (a.backdropImage, juce::AffineTransform::scale (1.0f / scale));
    g.drawImageTransformed (a.freqLayerImage, juce::AffineTransform::scale (1.0f / scale));
    return image;
}

// Sets both spectra to a level with a tone at toneHz and renders the spectrum picture.
void renderSpectrum (FFTMeterComponent& a, float level, float toneHz, float toneLevel)
{
    const double binHz = 48000.0 / 8192.0;
    for (auto* s : { &a.pendingWet, &a.pendingDry })
    {
        std::fill (s->begin(), s->end(), level);
        (*s)[0] = FFTMeterComponent::floorDb;
        const int k = (int) std::lround (toneHz / binHz);
        for (int j = k - 2; j <= k + 2; ++j)
            (*s)[(size_t) j] = toneLevel - 6.0f * (float) std::abs (j - k);
    }
    a.renderSpectrumImage();
}
} // namespace

TEST (AnalyserPaintArea, BackdropAndFrequencyLayerInOnePictureMatchTheLayersPixelForPixel)
{
    PaintRig rig;
    auto& a = *rig.analyser;
    const int savedTheme = currentThemeIndex.load();
    struct Case
    {
        float scale;
        int theme, range;
        float fMin, fMax;
        bool onePicture;
    };
    const Case cases[] = {
        { 1.0f, 0, 0, 20.0f, 20000.0f, true },  { 2.0f, 0, 0, 20.0f, 20000.0f, true },
        { 1.0f, 2, 3, 50.0f, 5000.0f, true },   { 2.0f, 4, 1, 10.0f, 40000.0f, true },
        { 1.5f, 0, 0, 20.0f, 20000.0f, false }, // between whole pixels: the layers as before
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scale) + " theme " + juce::String (c.theme) + " range " + juce::String (c.range));
        currentThemeIndex.store (c.theme);
        a.rangeIndex.store (c.range);
        a.fMin.store (c.fMin);
        a.fMax.store (c.fMax);
        a.gridImage = {};
        const auto drawn = gridPicture (a, c.scale);
        EXPECT_EQ (a.freqLayerShift, 0.0f);
        EXPECT_EQ (a.gridImage.isValid(), c.onePicture);
        EXPECT_EQ (differingPixels (drawn, layeredPicture (a, c.scale)), 0);

        // A layer built again (another view range) is drawn into the picture anew.
        a.fMax.store (c.fMax * 0.5f);
        const auto narrowed = gridPicture (a, c.scale);
        EXPECT_EQ (differingPixels (narrowed, layeredPicture (a, c.scale)), 0);
        EXPECT_GT (differingPixels (narrowed, drawn), 0);
    }
    currentThemeIndex.store (savedTheme);
}

TEST (AnalyserPaintArea, SpectrumPictureDrawnAndRepaintedOnlyOverItsRowsOfContent)
{
    PaintRig rig;
    auto& a = *rig.analyser;
    a.spectrumRenderScale = 1.0f;
    const auto plot = a.plotBounds().getSmallestIntegerContainer();

    struct Case
    {
        float level, toneHz, toneLevel;
    };
    // A quiet floor with a tone near the top, a quiet floor alone, a louder floor.
    const Case cases[] = { { -70.0f, 1000.0f, -3.0f }, { -75.0f, 300.0f, -60.0f }, { -40.0f, 5000.0f, -20.0f } };
    juce::Range<int> previousRows;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE ("case " + juce::String ((int) i));
        const auto& c = cases[i];
        renderSpectrum (a, c.level, c.toneHz, c.toneLevel);
        ASSERT_EQ (a.spectrumFrontRows.picture, a.spectrumFrontImage.getPixelData());
        const auto rows = a.spectrumFrontRows.rows;

        // Every pixel outside the rows found is transparent, the rows' ends are not.
        const auto& picture = a.spectrumFrontImage;
        int outside = 0;
        bool firstRowDrawn = false, lastRowDrawn = false;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (picture.getPixelAt (x, y).getAlpha() != 0)
                {
                    outside += rows.contains (y) ? 0 : 1;
                    firstRowDrawn = firstRowDrawn || y == rows.getStart();
                    lastRowDrawn = lastRowDrawn || y == rows.getEnd() - 1;
                }
        EXPECT_EQ (outside, 0);
        EXPECT_TRUE (firstRowDrawn && lastRowDrawn);
        if (c.toneLevel <= -20.0f)
            EXPECT_GT (rows.getStart(), plot.getY() + 20) << "the transparent top of the plot is left out";

        // The repaint reaches the rows of the picture painted before and of the new one.
        const auto area = a.spectrumRepaintArea();
        EXPECT_EQ (area.getX(), plot.getX());
        EXPECT_EQ (area.getWidth(), plot.getWidth());
        EXPECT_LE (area.getY(), rows.getStart());
        EXPECT_GE (area.getBottom(), rows.getEnd());
        if (! previousRows.isEmpty())
        {
            EXPECT_LE (area.getY(), previousRows.getStart());
            EXPECT_GE (area.getBottom(), previousRows.getEnd());
        }

        // The analyser painted with the picture drawn whole, against it clipped to its rows.
        const auto known = a.spectrumFrontRows;
        a.spectrumFrontRows.picture = nullptr;
        const auto whole = a.createComponentSnapshot (a.getLocalBounds());
        a.spectrumFrontRows = known;
        a.spectrumShownRows = {};
        const auto painted = a.createComponentSnapshot (a.getLocalBounds());
        EXPECT_EQ (differingPixels (painted, whole), 0);
        EXPECT_EQ (a.spectrumShownRows.getStart(), rows.getStart() - 1) << "the painted rows are kept for the next repaint";
        previousRows = rows;
    }
}
