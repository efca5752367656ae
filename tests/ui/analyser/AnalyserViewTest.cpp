/*
 * Exercises the analyser's view without a window or running audio: the frequency and level
 * mapping, the binning and drawing of traces, the grid and text lines, the zoom and range
 * controls, and the checks on a restored view. A test builds a ViewRig, writes parameters or the
 * analyser's own fields directly, calls one drawing or mapping step, and compares returned values,
 * cached fields or pixels of an offscreen picture. Expected values are worked out again in the
 * test or written out in case tables. The rig must take its sample rate before the analyser is
 * built, and fields must be set before the draw that reads them.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "ui/analyser/AnalyserRig.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{
// The two non-finite values feed the restore cases, where a single one of them in a stored view
// makes the whole view fall back to the defaults.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The processor and its analyser at the editor's analyser size (plot 1116 x 287 at (28, 26)).
struct ViewRig
{
    // A rate of 0 leaves the processor with no rate set, which one of the trace-end cases needs.
    // The processor is not prepared here in either case, so trace data has to be put in by the
    // test.
    explicit ViewRig (double sampleRate = 0.0)
    {
        if (sampleRate > 0.0)
            processor.setRateAndBufferSizeDetails (sampleRate, 512);
        // Built after the rate is set, so the analyser meets the processor with its final rate.
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->setBounds (0, 0, 1172, 335);
    }

    void setParameter (const char* id, float plain) { kestal::test::setPlain (processor, id, plain); }

    // The member order matters: JUCE's GUI side must be up before the processor and the analyser
    // are made. Destruction runs in reverse, so the analyser goes before the processor it was
    // built on, and JUCE shuts down last.
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
};

// The view a table row names: frequency range, level offset and span, level range.
template <typename Row>
void showView (FFTMeterComponent& a, const Row& c)
{
    // These writes go past the controls, so the zoom slider, the range button and the offset
    // slider keep their old state. Tests that look at those controls go through restoreViewState
    // or the controls themselves instead.
    a.fMin = c.fMin;
    a.fMax = c.fMax;
    a.dbOffset = c.dbOffset;
    a.dbSpan = c.dbSpan;
    a.rangeIndex = c.range;
}

// Puts every bin at one level except bin 0, the DC bin, which stays at the floor.
std::vector<float> flatSpectrum (float level)
{
    std::vector<float> s ((size_t) FFTMeterComponent::spectrumBins, level);
    s[0] = FFTMeterComponent::floorDb;
    return s;
}

// Pink-ish test spectrum: -3 dB per octave from -20 dBFS at 100 Hz, two tones, a noise floor; the
// random ripple uses a fixed seed.
std::vector<float> testSpectrum (double sampleRate, unsigned seed)
{
    // Printed so that the spectrum behind a picture can be made again from the test log.
    std::printf ("[ seed     ] analyser test spectrum seed %u\n", seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> ripple (-3.0f, 3.0f);
    std::vector<float> s ((size_t) FFTMeterComponent::spectrumBins, FFTMeterComponent::floorDb);
    // Bin spacing of an 8192-point transform: 44100 / 8192 is about 5.38 Hz.
    const double binHz = sampleRate / 8192.0;
    // Bin 0 and anything from bin 4096 up keep the floor level they were filled with.
    for (int k = 1; k < 4096; ++k)
    {
        const double f = k * binHz;
        // The slope is held flat below 20 Hz, where the logarithm would otherwise keep raising the
        // level. Before the ripple, 100 Hz gives -20 dB, 1600 Hz is four octaves up and gives -32,
        // and 20 Hz and below give about -13.
        float level = (float) (-20.0 - 3.0 * std::log2 (std::max (f, 20.0) / 100.0)) + ripple (rng);
        // The strict comparison takes the bins on both sides of the tone. At 44.1 kHz, 1000 Hz
        // falls at bin 185.8, so bins 185 and 186 get the tone's level and lose their ripple.
        if (std::abs (f - 1000.0) < binHz)
            level = -6.0f;
        if (std::abs (f - 6000.0) < binHz)
            level = -12.0f;
        s[(size_t) k] = std::max (level, -110.0f);
    }
    return s;
}

// Rows of one column of a picture whose pixel differs from the background colour.
std::set<int> inkRows (const juce::Image& image, int x, juce::Colour background, int fromY, int toY)
{
    // fromY is included and toY is not. The comparison is exact, so a faintly blended pixel counts
    // as ink too.
    std::set<int> rows;
    for (int y = fromY; y < toY; ++y)
        if (image.getPixelAt (x, y).getARGB() != background.getARGB())
            rows.insert (y);
    return rows;
}

// Returns 0 for a picture with nothing drawn in it, which is how the tests below recognise a trace
// that was left out.
int maxAlpha (const juce::Image& image)
{
    int best = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            best = std::max (best, (int) image.getPixelAt (x, y).getAlpha());
    return best;
}

// Draws the traces alone on a cleared, transparent picture, so the alpha that maxAlpha finds comes
// from the traces and not from a backdrop.
juce::Image spectrumPicture (FFTMeterComponent& a)
{
    juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
    juce::Graphics g (image);
    a.drawSpectrum (g, a.plotBounds());
    return image;
}

// The whole analyser picture as the frame loop composes it, for a look by eye.
juce::Image analyserPicture (FFTMeterComponent& a)
{
    // Twice the analyser's size, with a matching scale on the Graphics, so drawing code still
    // works in the analyser's own coordinates while pixel positions in the picture are doubled.
    juce::Image image (juce::Image::ARGB, a.getWidth() * 2, a.getHeight() * 2, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    // The layers go from back to front, each painting over the one before; the child controls come
    // last.
    a.drawGridLayer (g);
    a.drawSpectrum (g, a.plotBounds());
    a.drawAccumLayer (g, a.plotBounds());
    a.drawZoomReadout (g);
    for (int i = 0; i < a.getNumChildComponents(); ++i)
    {
        auto* child = a.getChildComponent (i);
        if (child->isVisible() && ! child->getBounds().isEmpty())
        {
            // Restores the origin after each child. Without it the offsets would add up and later
            // children would land in the wrong place.
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (child->getPosition());
            // The flag makes JUCE ignore the child's own alpha level, so a faded control still
            // shows at full strength.
            child->paintEntireComponent (g, true);
        }
    }
    return image;
}
} // namespace

// Checks the two axis mappings in numbers alone, with no drawing: frequency to x and back, then
// level to y.
TEST (AnalyserView, FrequencyAndLevelMapping)
{
    ViewRig rig;
    auto& a = *rig.analyser;

    struct Case
    {
        float fMin, fMax, f, width, x;
    };
    // The expected position on a logarithmic axis, worked out in double precision. For 1000 Hz in
    // a 10 .. 48000 view 1000 px wide it is ln 100 / ln 4800 * 1000, about 543.3.
    const auto logX = [] (float lo, float hi, float f, float w) { return (float) (std::log ((double) f / lo) / std::log ((double) hi / lo) * w); };
    // The rows with no width or with an empty or inverted view must give 0, as the formula has no
    // usable value there. The remaining rows cover the limits 1 .. 48000 Hz and the clamp to the
    // plot's edges.
    const Case cases[] = {
        { 10.0f, 48000.0f, 1000.0f, 0.0f, 0.0f },           // no width
        { 10.0f, 48000.0f, 1000.0f, -5.0f, 0.0f },
        { 50000.0f, 60000.0f, 1000.0f, 500.0f, 0.0f },      // fMin above the 48 kHz cap
        { 100.0f, 100.0f, 100.0f, 500.0f, 0.0f },           // empty view
        { 0.5f, 0.9f, 1.0f, 500.0f, 0.0f },                 // both below 1 Hz: 1 .. 0.9
        { 10.0f, 48000.0f, 10.0f, 1000.0f, 0.0f },
        { 10.0f, 48000.0f, 48000.0f, 1000.0f, 1000.0f },
        { 10.0f, 48000.0f, 1000.0f, 1000.0f, logX (10.0f, 48000.0f, 1000.0f, 1000.0f) },
        { 0.2f, 100000.0f, 1000.0f, 1000.0f, logX (1.0f, 48000.0f, 1000.0f, 1000.0f) }, // clamps to 1 .. 48000
        { 100.0f, 1000.0f, 5.0f, 800.0f, 0.0f },            // outside the view: clamped to its edges
        { 100.0f, 1000.0f, 20000.0f, 800.0f, 800.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fMin << ".." << c.fMax << " f " << c.f << " w " << c.width);
        EXPECT_NEAR (FFTMeterComponent::frequencyToX (c.fMin, c.fMax, c.f, c.width), c.x, 1.0e-3f);
    }

    // x to frequency inverts it, clamped to the plot or to one plot width beyond either side.
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    // On a logarithmic axis the middle of the plot is the geometric mean of the ends, here about
    // 632.5 Hz.
    EXPECT_NEAR (a.xToFrequency (500.0f, 1000.0f, true), std::sqrt (20.0f * 20000.0f), 0.05f);
    EXPECT_NEAR (a.xToFrequency (-300.0f, 1000.0f, true), 20.0f, 1.0e-3f);
    EXPECT_NEAR (a.xToFrequency (3000.0f, 1000.0f, true), 20000.0f, 0.5f);
    // With the clamp to the plot off, x is still held to one width to the left, so -3000 counts as
    // -1000. One width spans a factor of 1000, which gives 20 / 1000 = 0.02 Hz, below the 1 Hz
    // limit that applies to the view's ends.
    EXPECT_NEAR (a.xToFrequency (-3000.0f, 1000.0f, false), 20.0f / 1000.0f, 1.0e-4f);
    EXPECT_NEAR (a.frequencyToX (a.xToFrequency (123.0f, 1000.0f, true), 1000.0f), 123.0f, 1.0e-2f);

    // Level to y: the "-120" window spans +12 .. -120 over the plot; far levels stop at 2 plot heights
    // above and 3 below.
    const auto window = a.levelWindow();
    EXPECT_EQ (window.top, 12.0f);
    EXPECT_EQ (window.span, 132.0f);
    EXPECT_FLOAT_EQ (window.toY (12.0f, 26.0f, 287.0f), 26.0f);
    EXPECT_FLOAT_EQ (window.toY (-120.0f, 26.0f, 287.0f), 26.0f + 287.0f);
    // Halfway down: (12 + 54) / 132 = 0.5.
    EXPECT_FLOAT_EQ (window.toY (-54.0f, 26.0f, 287.0f), 26.0f + 287.0f * 0.5f);
    // Unlimited, this level would lie about 2148 px above the plot's top; it is held at 2 * 287 =
    // 574 px.
    EXPECT_FLOAT_EQ (window.toY (1000.0f, 26.0f, 287.0f), 26.0f - 2.0f * 287.0f);
    EXPECT_FLOAT_EQ (window.toY (-1000.0f, 26.0f, 287.0f), 26.0f + 3.0f * 287.0f);
    a.rangeIndex = 3;
    a.dbOffset = -10.0f;
    a.dbSpan = 0.5f;
    // Range 3 runs from -60 to -150. The offset of -10 moves the top to -70, and the span factor
    // of 0.5 halves the 90 dB to 45.
    EXPECT_EQ (a.levelWindow().top, -70.0f);
    EXPECT_EQ (a.levelWindow().span, 45.0f);
}

// Recomputes the binning rule from the analyser's own bin counts, so the counts in columnBinCount
// are taken as given and the levels are what is checked.
TEST (AnalyserView, ColumnsKeepSingleBinsAndLowerNoiseLikeColumns)
{
    ViewRig rig (48000.0);
    auto& a = *rig.analyser;
    const auto flat = flatSpectrum (-40.0f);
    int step = 0, first = 0, last = 0;
    // Returns false when there is nothing to bin; step, first and last are then not to be relied
    // on, hence the ASSERT before they are used.
    ASSERT_TRUE (a.binSpectrumColumns (flat.data(), 1116.0f, step, first, last));
    EXPECT_EQ (step, 1);

    // A flat spectrum: columns of one bin (and the interpolated ones between them) read its level; a
    // column of m bins is lowered by 10 log10 (ln m + 1) dB, the noise correction; then each column is
    // a quarter of each neighbour and half itself.
    const auto corrected = [] (int m) { return m >= 2 ? -40.0 - 10.0 * std::log10 (std::log ((double) m) + 1.0) : -40.0; };
    int single = 0, several = 0;
    for (int c = first; c <= last; ++c)
    {
        const int m = a.columnBinCount[(size_t) c];
        // At either end the missing neighbour is replaced by the column itself, so the three
        // weights still add up to 1.
        const int left = a.columnBinCount[(size_t) std::max (first, c - 1)];
        const int right = a.columnBinCount[(size_t) std::min (last, c + 1)];
        // A count of 0 marks an interpolated column. Columns where the two kinds meet, such as a
        // single bin beside a column of several, match neither branch and are not checked.
        if (m <= 1 && left <= 1 && right <= 1)
        {
            ++single;
            EXPECT_NEAR (a.columnPeakDb[(size_t) c], -40.0f, 1.0e-3f) << "column " << c;
        }
        else if (m >= 2 && left >= 1 && right >= 1)
        {
            // The level is checked from two bins up, but the tally takes in only columns of eight
            // bins or more.
            several += m >= 8 ? 1 : 0;
            const double expected = 0.25 * corrected (left) + 0.5 * corrected (m) + 0.25 * corrected (right);
            EXPECT_NEAR (a.columnPeakDb[(size_t) c], expected, 2.0e-3) << "column " << c << ", " << m << " bins";
        }
    }
    // These two counts keep the loop from passing without having checked anything.
    EXPECT_GT (single, 100);
    EXPECT_GT (several, 100);

    // One tone far above its column's other bins keeps its peak.
    auto tone = flatSpectrum (-110.0f);
    const int toneBin = 3000; // 17578 Hz, in a column of many bins
    tone[(size_t) toneBin] = -10.0f;
    ASSERT_TRUE (a.binSpectrumColumns (tone.data(), 1116.0f, step, first, last));
    // Cutting off the fraction turns the position into a column number: the tone lies at about x =
    // 983.7, so it falls in column 983.
    const int c = (int) (a.frequencyToX ((float) (toneBin * 48000.0 / 8192.0), 1116.0f));
    ASSERT_GT (a.columnBinCount[(size_t) c], 8);
    // columnScratch holds the levels before smoothing. The neighbours sit near -116 dB, being -110
    // less the correction for some 23 bins, so the smoothed value is about -63 dB although the
    // tone itself is at -10.
    const double smoothedPeak = 0.5 * -10.0 + 0.25 * a.columnScratch[(size_t) (c - 1)] + 0.25 * a.columnScratch[(size_t) (c + 1)];
    EXPECT_NEAR (a.columnPeakDb[(size_t) c], smoothedPeak, 1.0e-3);
    EXPECT_NEAR (a.columnScratch[(size_t) c], -10.0f, 1.0e-3f) << "uncorrected before the smoothing";

    // Degenerate plots and views bin nothing.
    EXPECT_FALSE (a.binSpectrumColumns (flat.data(), 2.0f, step, first, last));
    a.fMin = 30000.0f;
    a.fMax = 48000.0f;
    // Nyquist is 22050 Hz at this rate, while the view starts at 30000 Hz, so no bin falls inside
    // it.
    ViewRig at44 (44100.0);
    at44.analyser->fMin = 30000.0f;
    EXPECT_FALSE (at44.analyser->binSpectrumColumns (flat.data(), 1116.0f, step, first, last)) << "view wholly above Nyquist";
}

// Builds the paths directly instead of drawing them, so the ends can be read from the path's
// bounds to a hundredth of a pixel.
TEST (AnalyserView, TraceEndsAndEmptyTraces)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        float fMin, fMax, width;
        bool drawn;
        double endHz; // the trace's last x is at this frequency (0: the plot's right edge)
    };
    const Case cases[] = {
        { "no sample rate: spaced for 44.1 kHz, ends at 22050 Hz", 0.0, 10.0f, 48000.0f, 1116.0f, true, 22050.0 },
        { "96 kHz: ends at 48 kHz, the view's edge", 96000.0, 10.0f, 48000.0f, 1116.0f, true, 0.0 },
        { "view ending below Nyquist", 44100.0, 10.0f, 10000.0f, 1116.0f, true, 0.0 },
        { "view wholly above Nyquist", 44100.0, 30000.0f, 48000.0f, 1116.0f, false, 0.0 },
        { "plot 2 px wide", 44100.0, 10.0f, 48000.0f, 2.0f, false, 0.0 },
    };
    const auto flat = flatSpectrum (-30.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewRig rig (c.sampleRate);
        auto& a = *rig.analyser;
        a.fMin = c.fMin;
        a.fMax = c.fMax;
        const juce::Rectangle<float> plot (28.0f, 26.0f, c.width, 287.0f);
        juce::Path stroke, fill;
        // The second argument is left empty; the level check further down shows that the levels
        // then come through unchanged.
        a.buildSpectrumPath (flat.data(), {}, stroke, &fill, plot);
        EXPECT_EQ (! stroke.isEmpty(), c.drawn);
        EXPECT_EQ (! fill.isEmpty(), c.drawn);
        // An undrawn trace leaves empty paths, whose bounds say nothing about where a trace ends.
        if (! c.drawn)
            continue;
        // frequencyToX counts from the plot's left edge, so the plot's 28 px are added. For 22050
        // Hz this gives 28 + 0.908 * 1116, about 1041.6.
        const float endX = c.endHz > 0.0 ? 28.0f + FFTMeterComponent::frequencyToX (c.fMin, c.fMax, (float) c.endHz, c.width)
                                         : 28.0f + c.width;
        EXPECT_NEAR (stroke.getBounds().getRight(), endX, 0.01f);
        EXPECT_NEAR (stroke.getBounds().getX(), 28.0f, 0.01f) << "starts at the plot's left edge";
        // The fill closes down to the plot's bottom.
        EXPECT_NEAR (fill.getBounds().getBottom(), 26.0f + 287.0f, 0.01f);
        // A flat -30 dBFS spectrum of one-bin columns lies at its level line near the left.
        const float y = a.levelWindow().toY (-30.0f, 26.0f, 287.0f);
        // The level line is at 26 + 42 / 132 * 287, about 117.3. The fill must hold the point 1 px
        // below it and not the one 1 px above, which pins the top edge to within a pixel.
        EXPECT_TRUE (fill.contains (30.0f, y + 1.0f));
        EXPECT_FALSE (fill.contains (30.0f, y - 1.0f));
    }
}

// Calls the level transform at single frequencies, so the tilt and the shading can be compared
// with hand-worked levels.
TEST (AnalyserView, TraceTransformTiltAndDeDynShading)
{
    ViewRig rig (48000.0);
    auto& a = *rig.analyser;
    rig.setParameter ("de_freq", 5000.0f);
    rig.setParameter ("de_bw", 1.0f);
    rig.setParameter ("de_bypass", 0.0f);
    // The test writes the reduction into the published value itself, as no audio runs here that
    // could produce one.
    auto& reduction = rig.processor.publishedGainReduction.grDe1;

    // The tilt pivots at 1 kHz.
    a.setTiltIndex (7); // +6 dB/oct
    a.setTraceMode (FFTMeterComponent::traceDry);
    auto tiltOnly = a.traceLevelTransform (false);
    EXPECT_NEAR (tiltOnly (1000.0f, -30.0f), -30.0f, 1.0e-4f);
    EXPECT_NEAR (tiltOnly (4000.0f, -30.0f), -18.0f, 1.0e-4f);
    EXPECT_NEAR (tiltOnly (250.0f, -30.0f), -42.0f, 1.0e-4f);
    // Back to the index without tilt, so the expected levels below hold the shading alone.
    a.setTiltIndex (3);

    // The WET trace's DE-DYN band-1 shading: the reduction times the band's weight at f, 1 at its centre
    // for the bell shapes, a half at the centre of the shelves.
    const float hw = std::max (0.05f, 1.0f * 0.5f * 0.6931f);
    struct Case
    {
        const char* name;
        int traceMode;
        float gr;
        float bypass;
        int deMode;
        float f;
        float expected;
    };
    // The bell is a Gaussian over log frequency. One octave up is ln 2 / 0.347 = 2 half-widths, so
    // the weight is exp (-2), about 0.135, and 6 dB of reduction lowers the level by only 0.81 dB.
    const float octaveUp = (float) std::exp (-0.5 * std::pow (std::log (2.0) / hw, 2.0));
    // Modes 0, 4 and 8 stand for the bell, the high shelf and the low shelf. A shelf takes half of
    // the 6 dB at its centre, all of it far inside and none far outside. The two rows around -0.2
    // fix the threshold: exactly -0.2 is ignored, anything lower applies in full.
    const Case cases[] = {
        { "ALL, bell at its centre", FFTMeterComponent::traceAll, -6.0f, 0.0f, 0, 5000.0f, -36.0f },
        { "WET, bell an octave up", FFTMeterComponent::traceWet, -6.0f, 0.0f, 0, 10000.0f, -30.0f - 6.0f * octaveUp },
        { "HI SHELF at its centre", FFTMeterComponent::traceAll, -6.0f, 0.0f, 4, 5000.0f, -33.0f },
        { "HI SHELF far above", FFTMeterComponent::traceAll, -6.0f, 0.0f, 4, 20000.0f, -36.0f },
        { "LO SHELF far above", FFTMeterComponent::traceAll, -6.0f, 0.0f, 8, 20000.0f, -30.0f },
        { "LO SHELF far below", FFTMeterComponent::traceAll, -6.0f, 0.0f, 8, 500.0f, -36.0f },
        { "-0.2 dB is no reduction", FFTMeterComponent::traceAll, -0.2f, 0.0f, 0, 5000.0f, -30.0f },
        { "-0.21 dB is", FFTMeterComponent::traceAll, -0.21f, 0.0f, 0, 5000.0f, -30.21f },
        { "bypassed", FFTMeterComponent::traceAll, -6.0f, 1.0f, 0, 5000.0f, -30.0f },
        { "HOLD", FFTMeterComponent::traceHold, -6.0f, 0.0f, 0, 5000.0f, -30.0f },
        { "DRY", FFTMeterComponent::traceDry, -6.0f, 0.0f, 0, 5000.0f, -30.0f },
        { "MAX H", FFTMeterComponent::traceMaxHold, -6.0f, 0.0f, 0, 5000.0f, -30.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        a.setTraceMode (c.traceMode);
        reduction.store (c.gr);
        rig.setParameter ("de_bypass", c.bypass);
        rig.setParameter ("de_mode", (float) c.deMode);
        // The argument true asks for the WET trace's transform. Every input is set before the
        // call, so the result does not depend on whether it reads them when made or when used.
        EXPECT_NEAR (a.traceLevelTransform (true) (c.f, -30.0f), c.expected, 1.0e-3f);
        EXPECT_NEAR (a.traceLevelTransform (false) (c.f, -30.0f), -30.0f, 1.0e-4f) << "the other traces: tilt only";
    }
}

// Tells the states apart by the strongest alpha in a picture holding nothing but the traces.
TEST (AnalyserView, HoldDrawsDimmerBeforeAFreezeAndNothingWhileOff)
{
    ViewRig rig (48000.0);
    auto& a = *rig.analyser;
    a.renderWet = flatSpectrum (-30.0f);
    a.setTraceMode (FFTMeterComponent::traceHold);

    a.frozenValid = false;
    const int before = maxAlpha (spectrumPicture (a));
    a.frozenValid = true;
    const int frozen = maxAlpha (spectrumPicture (a));
    // Guards the division that follows.
    ASSERT_GT (frozen, 0);
    // Compares the ratio of the two opacities, 178 / 242 or about 0.74, so a factor common to both
    // pictures cancels out.
    EXPECT_NEAR ((double) before / frozen, 0xb2 / (double) 0xf2, 0.02);

    a.fftOn = false;
    EXPECT_EQ (maxAlpha (spectrumPicture (a)), 0);
    a.fftOn = true;

    // MAX H draws only a valid hold.
    a.setTraceMode (FFTMeterComponent::traceMaxHold);
    // The data is filled in while the flag is still off, so the blank picture that follows is due
    // to the flag and not to missing data.
    a.renderMaxHold = flatSpectrum (-20.0f);
    a.renderMaxHoldValid = false;
    EXPECT_EQ (maxAlpha (spectrumPicture (a)), 0);
    a.renderMaxHoldValid = true;
    EXPECT_GT (maxAlpha (spectrumPicture (a)), 0);
}

// Finds the grid lines as inked rows in one pixel column and compares the whole set, so an extra
// line fails the test just as a missing one does.
TEST (AnalyserView, LevelGridFollowsTheRange)
{
    struct Case
    {
        int range;
        std::vector<float> levels;
    };
    const Case cases[] = {
        { 0, { 12, 6, 0, -6, -12, -18, -24, -30, -36, -48, -60, -72, -84 } },
        { 2, { 12, 6, 0, -6, -12, -18, -24, -30, -36 } },
        { 3, { -60, -72, -84, -96, -108, -120, -132, -144 } }, // N FLOOR: lines down to its -150 floor
    };
    const auto background = themedColour (juce::Colour (0xff000000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range);
        ViewRig rig;
        auto& a = *rig.analyser;
        a.rangeIndex = c.range;
        const auto window = a.levelWindow();
        const auto plot = a.plotBounds();
        std::set<int> expected;
        // The cast cuts the position down to a pixel row. In range 0 the 0 dB line is at 26 + 12 /
        // 132 * 287 = 52.09, so row 52; in range 2 the -36 line lands on the plot's bottom, row
        // 313.
        for (float level : c.levels)
            expected.insert ((int) (plot.getY() + juce::jlimit (0.0f, plot.getHeight(), (window.top - level) / window.span * plot.getHeight())));

        juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
        {
            // The inner block ends the Graphics before the pixels are read, so its drawing is
            // complete by then.
            juce::Graphics g (image);
            a.renderBackdrop (g, plot, window);
        }
        // The search starts two rows above the plot and runs to the bottom of the analyser, so
        // stray ink below the plot in this column is caught as well.
        EXPECT_EQ (inkRows (image, 600, background, 24, a.getHeight()), expected);
    }
}

TEST (AnalyserView, TipsLineAndHelpLine)
{
    ViewRig rig;
    auto& a = *rig.analyser;
    const auto font = uiFont (true, 11.0f);
    // The texts with non-ASCII characters go through fromUTF8, since juce::String expects plain
    // char literals to be ASCII.
    const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
    const juce::StringArray items { "drag = zoom", "R-drag = box zoom", juce::String::fromUTF8 ("\xe2\x86\x95 volume"),
                                    juce::String::fromUTF8 ("\xe2\x86\x94 freq"), "side & bottom gauges = slide", "node = EQ",
                                    "wheel = Q", "shift+wheel = W" };

    // The help line holds whole items only: the longest prefix that fits.
    for (float width : { 0.0f, 60.0f, 150.0f, 300.0f, 480.0f, 2000.0f })
    {
        SCOPED_TRACE (width);
        const auto line = FFTMeterComponent::helpLineText (font, width);
        juce::String expected;
        for (const auto& item : items)
        {
            const auto next = expected.isEmpty() ? item : expected + separator + item;
            // A line exactly as wide as the room still fits. The first item that does not fit ends
            // the line, even if a later, shorter one would have fitted.
            if (font.getStringWidthFloat (next) > width)
                break;
            expected = next;
        }
        EXPECT_EQ (line, expected);
    }

    // A long tip stays inside its area; with tips hidden the help line shows instead.
    const auto area = a.tipsLineArea;
    ASSERT_GT (area.getWidth(), 200);
    const auto background = themedColour (juce::Colour (0xff000000));
    const auto draw = [&a]
    {
        juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
        juce::Graphics g (image);
        a.renderBackdrop (g, a.plotBounds(), a.levelWindow());
        return image;
    };
    // Counts ink in the top 24 rows up to 60 px on either side of the tip's area, where a tip that
    // is not clipped would spill over.
    const auto inkOutside = [&] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = area.getX() - 60; x < area.getRight() + 60; ++x)
                if (! area.contains (x, y) && image.getPixelAt (x, y).getARGB() != background.getARGB())
                    ++n;
        return n;
    };
    {
        // tipText is shared under this lock. juce::SpinLock is not re-entrant, so the block gives
        // it up before the analyser is drawn.
        const juce::SpinLock::ScopedLockType sl (a.tipLock);
        a.tipText = juce::String::repeatedString ("a very long tip text ", 40);
    }
    const auto longTip = draw();
    EXPECT_EQ (inkOutside (longTip), 0);
    // Looks at the last 30 px of the area, so a tip cut off too early fails as well.
    EXPECT_GT (kestal::test::countPixelsNot (longTip, background, area.withTrimmedLeft (area.getWidth() - 30)), 0) << "it runs to the end";

    // The long tip is still stored at this point, so the picture shows that hiding tips wins over
    // a tip that is present.
    a.tipsVisible = false;
    const auto hidden = draw();
    a.tipsVisible = true;
    {
        const juce::SpinLock::ScopedLockType sl (a.tipLock);
        a.tipText = {};
    }
    const auto empty = draw();
    EXPECT_EQ (kestal::test::countPixelsNot (hidden, background, area), kestal::test::countPixelsNot (empty, background, area))
        << "hidden tips show the help line";
    EXPECT_GT (kestal::test::countPixelsNot (empty, background, area), 0);
}

// Follows the cached frequency layer through its build counter and its shift, and checks the
// labels placed in it. The steps depend on each other: each pan starts from the view the last one
// left.
TEST (AnalyserView, FrequencyLabelsNyquistAndPanReuse)
{
    ViewRig rig (44100.0);
    auto& a = *rig.analyser;
    const auto draw = [&a]
    {
        juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
        juce::Graphics g (image);
        a.drawGridLayer (g);
        return image;
    };

    // Default view at 44.1 kHz: above 22050 Hz shaded and marked.
    draw();
    EXPECT_TRUE (a.nyquistShaded);
    EXPECT_EQ (a.freqLayerBuilds, 1);

    // 20 Hz - 20 kHz: 100, 1k and 10k are placed first; below Nyquist, no marker.
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    draw();
    EXPECT_FALSE (a.nyquistShaded);
    // Stops the test here if labels are missing, as the next lines index the first three.
    ASSERT_GE (a.placedLabels.size(), 3u);
    EXPECT_EQ (a.placedLabels[0].hz, 100.0f);
    EXPECT_EQ (a.placedLabels[1].hz, 1000.0f);
    EXPECT_EQ (a.placedLabels[2].hz, 10000.0f);
    for (size_t i = 0; i < a.placedLabels.size(); ++i)
        for (size_t j = 0; j < i; ++j)
        {
            const auto& p = a.placedLabels[i];
            const auto& q = a.placedLabels[j];
            // Labels may come closer than their full widths: half-widths of 10 and 12 px plus the
            // 4 px gap make 26, and 0.72 of that allows 18.7 px between centres.
            EXPECT_GE (std::abs (p.x - q.x) / std::max (1.0f, p.halfWidth + q.halfWidth + 4.0f), 0.72f) << p.hz << " and " << q.hz;
        }
    const int builds = a.freqLayerBuilds;

    // A pan by a few pixels reuses the picture, shifted; a zoom or a pan of 12 px or more rebuilds.
    const auto pan = [&a] (float px)
    {
        // Dividing both ends by the same ratio moves the view without changing its width on the
        // log axis. For 5 px of 1116 in a 20 .. 20000 view the ratio is about 1.031, and the
        // contents move to the right.
        const float ratio = std::exp (px / a.plotBounds().getWidth() * std::log (a.fMax.load() / a.fMin.load()));
        a.fMin = a.fMin.load() / ratio;
        a.fMax = a.fMax.load() / ratio;
    };
    pan (5.0f);
    draw();
    EXPECT_EQ (a.freqLayerBuilds, builds);
    EXPECT_NEAR (a.freqLayerShift, 5.0f, 0.05f);
    pan (5.0f);
    draw();
    EXPECT_EQ (a.freqLayerBuilds, builds) << "measured from the last build: 10 px";
    EXPECT_NEAR (a.freqLayerShift, 10.0f, 0.05f);
    pan (5.0f);
    draw();
    // The third pan reaches 15 px from the view last built, past the 12 px limit, so the layer is
    // built again and the shift starts over from 0.
    EXPECT_EQ (a.freqLayerBuilds, builds + 1) << "15 px";
    EXPECT_EQ (a.freqLayerShift, 0.0f);
    // Moving one end changes the spacing of the frequencies, which no shift of the old picture
    // could show.
    a.fMax = a.fMax.load() * 0.9f;
    draw();
    EXPECT_EQ (a.freqLayerBuilds, builds + 2) << "a zoom";

    // Label texts.
    struct Text
    {
        float hz;
        const char* text;
    };
    for (const auto& t : { Text { 20, "20" }, Text { 315, "315" }, Text { 1000, "1k" }, Text { 1500, "1.5k" }, Text { 12500, "12.5k" },
                           Text { 48000, "48k" } })
        EXPECT_EQ (FFTMeterComponent::frequencyLabelText (t.hz), t.text);
}

TEST (AnalyserView, ZoomReadoutTexts)
{
    struct Case
    {
        float fMin, fMax, dbOffset, dbSpan;
        int range;
        const char* zoom;
        const char* levels;
    };
    // X is ln 4800 over the log width of the view: 100 .. 1000 gives 8.476 / 2.303 = 3.7, and an
    // empty view reads 1.0. Y is 1 / dbSpan. In row four the top is 12 - 20 = -8 and the bottom -8
    // - 66 = -74. In row five the bottom is 12 - 4.2 = 7.8, shown as 7 because the fraction is
    // dropped.
    const Case cases[] = {
        { 10.0f, 48000.0f, 0.0f, 1.0f, 0, "X1.0  Y1.0", "+12 / -120 dBFS" },
        { 10.0f, 48000.0f, 0.0f, 1.0f, 3, "X1.0  Y1.0", "-60 / -150 dBFS" },
        { 10.0f, 48000.0f, 0.0f, 1.0f, 2, "X1.0  Y1.0", "+12 / -36 dBFS" },
        { 100.0f, 1000.0f, -20.0f, 0.5f, 0, "X3.7  Y2.0", "-8 / -74 dBFS" },
        { 1000.0f, 1000.0f, 0.0f, 0.05f, 1, "X1.0  Y20.0", "+12 / 7 dBFS" },
        { 1000.0f, 1010.0f, 0.0f, 1.0f, 0, "X851.9  Y1.0", "+12 / -120 dBFS" },
    };
    ViewRig rig;
    auto& a = *rig.analyser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zoom);
        showView (a, c);
        const auto lines = a.zoomReadoutLines();
        EXPECT_EQ (lines[0], c.zoom);
        EXPECT_EQ (lines[1], c.levels);
    }
}

TEST (AnalyserView, RestoreTakesTheCheckedSavedView)
{
    using View = FFTMeterComponent::ViewState;
    struct Case
    {
        const char* name;
        bool saved;
        View stored;
        View expected;
        const char* floorText;
    };
    const View defaults;
    // Finite values are pulled into range one by one: fMin to 1 .. 47999, fMax to at least 1 Hz
    // above fMin and at most 48000, the span to 0.05 or more, the range to 0 .. 3. So 47999.5 with
    // 30 becomes 47999 with 48000.
    const Case cases[] = {
        { "nothing saved", false, {}, defaults, "-120" },
        { "fMin 0.5, fMax 1", true, { 0.5f, 1.0f, 0.0f, 1.0f, 0 }, { 1.0f, 2.0f, 0.0f, 1.0f, 0 }, "-120" },
        { "fMax 96000", true, { 20.0f, 96000.0f, 0.0f, 1.0f, 1 }, { 20.0f, 48000.0f, 0.0f, 1.0f, 1 }, "-72" },
        { "span 0", true, { 20.0f, 20000.0f, -6.0f, 0.0f, 2 }, { 20.0f, 20000.0f, -6.0f, 0.05f, 2 }, "-36" },
        { "range 7", true, { 10.0f, 48000.0f, 0.0f, 1.0f, 7 }, { 10.0f, 48000.0f, 0.0f, 1.0f, 3 }, "N FLOOR" },
        { "range -2", true, { 10.0f, 48000.0f, 0.0f, 1.0f, -2 }, { 10.0f, 48000.0f, 0.0f, 1.0f, 0 }, "-120" },
        { "offset far out", true, { 10.0f, 48000.0f, 900.0f, 1.0f, 0 }, { 10.0f, 48000.0f, 40.0f, 1.0f, 0 }, "-120" },
        { "fMin above fMax", true, { 47999.5f, 30.0f, 0.0f, 1.0f, 0 }, { 47999.0f, 48000.0f, 0.0f, 1.0f, 0 }, "-120" },
        { "offset +inf", true, { 20.0f, 20000.0f, infinity, 1.0f, 2 }, defaults, "-120" },
        { "NaN span", true, { 20.0f, 20000.0f, 0.0f, notANumber, 2 }, defaults, "-120" },
        { "NaN fMin", true, { notANumber, 20000.0f, 0.0f, 1.0f, 2 }, defaults, "-120" },
        { "-inf fMax", true, { 20.0f, -infinity, 0.0f, 1.0f, 2 }, defaults, "-120" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewRig rig;
        auto& a = *rig.analyser;
        int settingsChanges = 0;
        // Restoring a view must not be reported as a change of the settings; the counter has to
        // stay at 0.
        a.onSettingsChanged = [&] { ++settingsChanges; };
        a.loadViewState = [&c] (View& v)
        {
            v = c.stored;
            return c.saved;
        };
        // Leaves a max hold and an odd view behind first, so the rows that end in the defaults
        // show that old values are replaced and not merely left standing.
        a.maxHoldSpectrum[40] = -3.0f;
        a.maxHoldValid = true;
        a.fMin = 500.0f;
        a.dbOffset = 7.0f;

        a.restoreViewState();
        EXPECT_EQ (a.fMin.load(), c.expected.fMin);
        EXPECT_EQ (a.fMax.load(), c.expected.fMax);
        EXPECT_EQ (a.dbOffset.load(), c.expected.dbOffset);
        EXPECT_EQ (a.dbSpan.load(), c.expected.dbSpan);
        EXPECT_EQ (a.rangeIndex.load(), c.expected.rangeIndex);
        EXPECT_EQ (a.floorButton.getButtonText(), c.floorText);
        // The slider shows the offset with its sign turned and reaches only 30 either way: -6
        // reads 6, and 40 reads -30.
        EXPECT_EQ (a.offsetMirrorSlider.getValue(), juce::jlimit (-30.0, 30.0, (double) -c.expected.dbOffset));
        EXPECT_FALSE (a.maxHoldValid.load());
        EXPECT_EQ (a.maxHoldSpectrum[40], FFTMeterComponent::floorDb);
        EXPECT_EQ (settingsChanges, 0);
        // The zoom slider shows the view.
        EXPECT_NEAR (a.zoomSlider.getMinValue(), std::log (c.expected.fMin) / std::log (48000.0), 0.0006);
        // The slider's scale is ln f / ln 48000, so 20 Hz sits at about 0.278. The tolerance of
        // 0.0006 corresponds to roughly 0.65 % in frequency.
        EXPECT_NEAR (a.zoomSlider.getMaxValue(), std::log (c.expected.fMax) / std::log (48000.0), 0.0006);
    }

    // In worker mode the clear of the max hold is posted.
    ViewRig rig;
    auto& a = *rig.analyser;
    // With this flag set, restoreViewState leaves the hold as it is and posts the clear command
    // instead, so the hold is still valid right after the call.
    a.workerMode = true;
    a.maxHoldValid = true;
    a.restoreViewState();
    EXPECT_TRUE (a.maxHoldValid.load());
    EXPECT_EQ (a.pendingTraceCommands.load(), FFTMeterComponent::commandClearMaxHold);
}

TEST (AnalyserView, ViewCheckOfTheStartupDefaults)
{
    // The start-up defaults file may hold anything: "nan" and "inf" read as non-finite numbers.
    struct Case
    {
        const char* offset;
        const char* span;
        bool usable;
    };
    // The last row is finite though far out of range, so it is accepted and brought within -140 ..
    // 40 instead of refused.
    const Case cases[] = { { "-6", "0.5", true }, { "nan", "1", false }, { "inf", "1", false }, { "0", "nan", false },
                           { "-1e30", "1", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.offset << " " << c.span);
        juce::ValueTree defaults ("KESTALStartup");
        defaults.setProperty ("fftViewSet", 1, nullptr);
        defaults.setProperty ("fftViewDbOff", juce::String (c.offset).getDoubleValue(), nullptr);
        defaults.setProperty ("fftViewDbSpan", juce::String (c.span).getDoubleValue(), nullptr);
        FFTMeterComponent::ViewState v;
        // Loading succeeds for non-finite numbers too; turning them down is left to limitFftView,
        // whose result is checked next.
        ASSERT_TRUE (loadFftViewDefaults (defaults, v));
        EXPECT_EQ (limitFftView (v), c.usable);
        if (c.usable)
        {
            EXPECT_GE (v.dbOffset, -140.0f);
            EXPECT_LE (v.dbOffset, 40.0f);
        }
    }
}

TEST (AnalyserView, ZoomSliderThumbs)
{
    ViewRig rig;
    auto& a = *rig.analyser;
    auto& s = a.zoomSlider;
    const double lnTop = std::log (48000.0);
    // The synchronous notification runs the slider's callback inside the call, so the view can be
    // read on the next line without a message loop.
    const auto setEnds = [&s] (double lo, double hi) { s.setMinAndMaxValues (lo, hi, juce::sendNotificationSync); };

    // Full range: lo 0 gives 1 Hz, hi 1 gives 48000 Hz.
    setEnds (0.2, 0.8);
    // The ends were put elsewhere first, because the slider notifies only when a value really
    // changes.
    setEnds (0.0, 1.0);
    EXPECT_EQ (a.fMin.load(), 1.0f);
    EXPECT_EQ (a.fMax.load(), 48000.0f);
    EXPECT_DOUBLE_EQ (s.getValue(), 0.5);

    // The max thumb moved to within 0.1 of the min thumb is pushed back up; the min thumb likewise down.
    setEnds (0.4, 0.8);
    // The gap would be 0.05, so the thumb that moved gives way and max goes to 0.4 + 0.1 = 0.5.
    // The next call moves min to 0.46 and gets it back at 0.4 in the same way.
    setEnds (0.4, 0.45);
    EXPECT_NEAR (s.getMinValue(), 0.4, 1.0e-9);
    EXPECT_NEAR (s.getMaxValue(), 0.5, 1.0e-9);
    setEnds (0.46, 0.5);
    EXPECT_NEAR (s.getMinValue(), 0.4, 1.0e-9);
    EXPECT_NEAR (s.getMaxValue(), 0.5, 1.0e-9);
    // 0.4 on the slider is 48000 to the power 0.4, about 74.6 Hz, and 0.5 is about 219.1 Hz.
    EXPECT_NEAR (a.fMin.load(), std::exp (0.4 * lnTop), 0.01);
    EXPECT_NEAR (a.fMax.load(), std::exp (0.5 * lnTop), 0.01);

    // The middle thumb alone pans with the span kept, and stops at either end.
    setEnds (0.3, 0.6);
    // The middle was at 0.45, so moving it to 0.55 shifts both ends by 0.1.
    s.setValue (0.55, juce::sendNotificationSync);
    EXPECT_NEAR (s.getMinValue(), 0.40, 1.0e-9);
    EXPECT_NEAR (s.getMaxValue(), 0.70, 1.0e-9);
    s.setValue (0.7, juce::sendNotificationSync); // clamped to max by the slider
    EXPECT_NEAR (s.getMaxValue() - s.getMinValue(), 0.30, 1.0e-9);
    setEnds (0.7, 1.0);
    // The upper end is already at 1.0, so there is no room to pan and the view must stay put
    // instead of shrinking.
    s.setValue (0.99, juce::sendNotificationSync);
    EXPECT_NEAR (s.getMinValue(), 0.7, 1.0e-9);
    EXPECT_NEAR (s.getMaxValue(), 1.0, 1.0e-9);
    EXPECT_EQ (a.fMax.load(), 48000.0f);

    // syncZoomSlider follows a view changed elsewhere without acting on it.
    a.fMin = 100.0f;
    a.fMax = 1000.0f;
    a.syncZoomSlider();
    EXPECT_NEAR (s.getMinValue(), std::log (100.0) / lnTop, 0.0006);
    // Compared exactly: had the sync run the slider's callback, fMin would have been written again
    // from the slider's position.
    EXPECT_EQ (a.fMin.load(), 100.0f);
}

TEST (AnalyserView, FloorButtonCyclesTheRanges)
{
    ViewRig rig;
    auto& a = *rig.analyser;
    const char* texts[] = { "-72", "-36", "N FLOOR", "-120" };
    // Gives the first click an offset to clear, both in the view and on the slider that mirrors it
    // with the opposite sign.
    a.dbOffset = -12.0f;
    a.offsetMirrorSlider.setValue (12.0, juce::dontSendNotification);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        // Calls the handler directly, so no mouse event or message loop is needed.
        a.floorButton.onClick();
        EXPECT_EQ (a.rangeIndex.load(), (i + 1) % 4);
        EXPECT_EQ (a.floorButton.getButtonText(), texts[i]);
        EXPECT_EQ (a.dbOffset.load(), 0.0f);
        EXPECT_EQ (a.offsetMirrorSlider.getValue(), 0.0);
    }
}

TEST (AnalyserView, HitTests)
{
    ViewRig rig (48000.0);
    auto& a = *rig.analyser;
    const auto plot = a.plotBounds();
    for (int b = 0; b < 5; ++b)
    {
        // The temporary string lives until the end of the full statement, so its c_str() stays
        // valid throughout the call.
        rig.setParameter (("eq_freq" + std::to_string (b)).c_str(), 1000.0f * (float) (b + 1));
        rig.setParameter (("eq_gain" + std::to_string (b)).c_str(), 0.0f);
    }
    const auto nodeX = [&] (float f) { return plot.getX() + a.frequencyToX (f, plot.getWidth()); };
    // A node at 0 dB sits at half the plot's height.
    const float midY = plot.getY() + plot.getHeight() / 2.0f;

    // Bands 1 and 2 (2 and 3 kHz) at the same place: a tie goes to the lower band.
    rig.setParameter ("eq_freq2", 2000.0f);
    auto hit = a.hitTestEqNode ({ nodeX (2000.0f), midY + 3.0f }, 10.0f);
    EXPECT_EQ (hit.band, 1);
    EXPECT_NEAR (hit.distance, 3.0f, 1.0e-3f);

    // Gain moves the node: +18 dB reaches the plot's top, +30 stays there.
    rig.setParameter ("eq_gain0", 18.0f);
    hit = a.hitTestEqNode ({ nodeX (1000.0f), plot.getY() }, 4.0f);
    EXPECT_EQ (hit.band, 0);
    EXPECT_NEAR (a.nodeDisplayGain (0), 18.0f, 1.0e-4f);

    // Nothing within the radius; a node outside the view is never hit.
    EXPECT_EQ (a.hitTestEqNode ({ nodeX (5000.0f), plot.getY() + 5.0f }, 6.0f).band, -1);
    // frequencyToX holds frequencies below the view at the left edge, so bands 0 to 2 would seem
    // to lie right under the tested point if they were not skipped. Band 3 is about 116 px away,
    // inside the radius of 150, and band 4 about 206 px.
    a.fMin = 3000.0f;
    EXPECT_EQ (a.hitTestEqNode ({ plot.getX(), midY }, 150.0f).band, 3) << "band 3 (4 kHz) is the nearest visible one";
    a.fMin = 10.0f;

    // Route marks: kind 0 in the top strip, kind 1 in the bottom one, both in a plot so short that the
    // strips overlap; ties keep the first.
    {
        const juce::SpinLock::ScopedLockType sl (a.routeMarkLock);
        // The second value is a position in pixels, not a frequency, despite the parameter names:
        // the points tested below lie a few pixels from it. The last value is the kind, which
        // selects the strip.
        a.routeMarks = { { "locut_freq", 100.0f, 0xffffffff, "LC", 0 }, { "sat_locut", 100.0f, 0xffffffff, "SL", 1 },
                         { "hicut_freq", 300.0f, 0xffffffff, "HC", 0 }, { "sat_hicut", 303.0f, 0xffffffff, "SH", 1 } };
    }
    const float bottom = plot.getBottom();
    EXPECT_EQ (a.hitTestRouteMark ({ 102.0f, 30.0f }), 0);
    EXPECT_EQ (a.hitTestRouteMark ({ 102.0f, bottom - 5.0f }), 1);
    EXPECT_EQ (a.hitTestRouteMark ({ 306.0f, bottom - 5.0f }), 3);
    EXPECT_EQ (a.hitTestRouteMark ({ 310.0f, bottom - 5.0f }), -1) << "6 px or more away";
    EXPECT_EQ (a.hitTestRouteMark ({ 102.0f, 60.0f }), -1) << "between the strips";
    // The plot now runs from 26 to 46, so y = 36 lies in both strips and the horizontal distance
    // decides: at 301 the marks are 1 and 2 px away, at 302 it is the other way round. The
    // analyser stays this short, which the checks after it do not depend on.
    a.setBounds (0, 0, 1172, 68); // plot 20 px high: both strips
    EXPECT_EQ (a.hitTestRouteMark ({ 301.0f, 36.0f }), 2);
    EXPECT_EQ (a.hitTestRouteMark ({ 302.0f, 36.0f }), 3);
    EXPECT_EQ (a.hitTestRouteMark ({ 100.0f, 36.0f }), 0) << "a tie keeps the first";

    // The partial models and the plain parameter write.
    FFTMeterComponent::setParameterPlain (rig.processor.apvts, "eq_model", 6.0f);
    EXPECT_TRUE (FFTMeterComponent::isPartialModel (rig.processor.apvts).partial);
    rig.setParameter ("eq_pamt0", 50.0f);
    // Band 0 still has the 18 dB set above, and an amount of 50 halves what the node shows to 9.
    EXPECT_NEAR (a.nodeDisplayGain (0), 9.0f, 1.0e-4f);
    // An unknown id must be passed over quietly, unlike in the rig's setParameter, where it fails
    // the test.
    FFTMeterComponent::setParameterPlain (rig.processor.apvts, "no_such_id", 1.0f);

    // The WIDE drag-listen call needs its callback.
    a.callWideDragListen (true);
    bool heard = false;
    a.onWideDragListen = [&] (bool on, bool which) { heard = on && which; };
    a.callWideDragListen (true);
    EXPECT_TRUE (heard);
}

// Writes one picture per view for a look by eye, and also checks that the plot holds a fair amount
// of ink.
TEST (AnalyserView, SnapshotsOfTheViews)
{
    ViewRig rig (44100.0);
    MasteringLookAndFeel lookAndFeel;
    // Declared after the look it installs, so it is destroyed first and the default look is put
    // back while that object still exists.
    kestal::test::ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);
    auto& a = *rig.analyser;
    // The analyser was built before the default look was replaced, so it has to be told of the
    // change.
    a.sendLookAndFeelChange();
    a.renderWet = testSpectrum (44100.0, 4242);
    a.renderDry = testSpectrum (44100.0, 4243);
    // Lowers the DRY trace by 4 dB, down to the floor at most, so that it stands apart from the
    // WET one in the pictures.
    for (auto& v : a.renderDry)
        v = std::max (FFTMeterComponent::floorDb, v - 4.0f);

    struct Case
    {
        const char* name;
        float fMin, fMax, dbOffset, dbSpan;
        int range;
    };
    const Case cases[] = {
        { "analyser_view_default", 10.0f, 48000.0f, 0.0f, 1.0f, 0 },
        { "analyser_view_nfloor", 10.0f, 48000.0f, 0.0f, 1.0f, 3 },
        { "analyser_view_zoomed", 200.0f, 8000.0f, -12.0f, 0.6f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        showView (a, c);
        // The picture is twice the analyser's size, so the rectangle counted below spans 30 ..
        // 1130 by 30 .. 310 in the analyser's own units, just inside the plot.
        const auto image = analyserPicture (a);
        kestal::test::writeSnapshot (image, c.name);
        // The WET line is drawn inside the plot.
        EXPECT_GT (kestal::test::countPixelsNot (image, themedColour (juce::Colour (0xff000000)), { 60, 60, 2200, 560 }), 1000);
    }
}
