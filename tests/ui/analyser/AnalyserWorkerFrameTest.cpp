/*
 * Exercises how the analyser turns spectra into trace meshes and finished frames, and how paint
 * shows them. Most tests build a rig that owns a processor and an analyser, replaces the
 * analyser's clock, display and pointer sources, and composes worker frames synchronously on the
 * test thread, so the timing rules follow the numbers passed in. A scripted renderer can be put
 * behind the analyser's factory to return chosen results and count the calls that reach it. A test
 * then moves the clock, composes a frame and reads the analyser's own state or the image handed
 * over under the backing lock. One test runs the real worker against painting instead.
 */
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "support/GetenvProbe.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/analyser/TraceMeshBuilders.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace kestal::test;

namespace
{
// A renderer whose results follow a script (0 after its end); off-screen frames are rendered for real
// unless scripted to fail.
struct ScriptedRenderer : public MetalRenderer
{
    // Results as the error tests use them: 0 is a presented frame, 1 a busy one that counts as no
    // error, 2 an error. A result of 2 also leaves an error text, which the fallback log line is
    // expected to end with.
    int renderNative (const gfx::TraceMeshes& m, const juce::Image& under, const juce::Image& over, int w, int h,
                      const juce::Image& chrome, int stamp) override
    {
        ++nativeCalls;
        lastStamp = stamp;
        lastChromeValid = chrome.isValid();
        const int r = next (nativeScript, nativeNext);
        if (r == 2)
            setLastError ("device lost");
        (void) m, (void) under, (void) over, (void) w, (void) h;
        return r;
    }
    int presentImage (const juce::Image& image) override
    {
        ++presentCalls;
        lastPresented = image;
        const int r = next (presentScript, presentNext);
        if (r == 2)
            setLastError ("drawable timed out");
        return r;
    }
    // The scripted failure returns before the output image is touched; otherwise the base class
    // makes real pixels, which is why pictures from this renderer can be compared with CPU frames.
    bool renderOffscreen (const gfx::TraceMeshes& m, const juce::Image& under, const juce::Image& over, int w, int h,
                          juce::Image& out) override
    {
        ++offscreenCalls;
        if (failOffscreen)
        {
            setLastError ("offscreen target alloc failed");
            return false;
        }
        return MetalRenderer::renderOffscreen (m, under, over, w, h, out);
    }
    // The index stops at the script's end and does not count the calls answered with 0 there. A
    // value pushed later is therefore the very next result: after 8 calls on an 8-entry script,
    // push_back (2) makes call 9 return 2.
    static int next (const std::vector<int>& script, size_t& index) { return index < script.size() ? script[index++] : 0; }

    std::vector<int> nativeScript, presentScript;
    size_t nativeNext = 0, presentNext = 0;
    // A stamp of -1 means that renderNative has not been called yet.
    int nativeCalls = 0, presentCalls = 0, offscreenCalls = 0, lastStamp = -1;
    bool lastChromeValid = false, failOffscreen = false;
    juce::Image lastPresented;
};

// The renderer device switched on for one test.
struct DeviceOn
{
    // Declare it before the rig: locals are destroyed in reverse order, so the analyser and its
    // renderer are gone before the device is switched off again. The destructor sets the flag to
    // false whatever it was before.
    DeviceOn() { MetalRenderer::setDeviceAvailable (true); }
    ~DeviceOn() { MetalRenderer::setDeviceAvailable (false); }
};

// A spectrum with a slope, a few peaks and a low floor: the test signal of the pictures.
std::vector<float> testSpectrum (float offsetDb)
{
    // Bin 0 stays at the floor, because the loop starts at bin 1. Bins are 48000 / 8192 = 5.86 Hz
    // apart.
    std::vector<float> s ((size_t) FFTMeterComponent::spectrumBins, FFTMeterComponent::floorDb);
    const double binHz = 48000.0 / 8192.0;
    for (int k = 1; k < FFTMeterComponent::spectrumBins; ++k)
    {
        const double f = k * binHz;
        // The slope loses 4 dB per octave from -40 dB at 100 Hz, so 200 Hz gives -44 dB. Below 20
        // Hz the frequency is held, which keeps the level flat there.
        double db = -40.0 - 4.0 * std::log2 (std::max (f, 20.0) / 100.0) + offsetDb;
        for (const double peak : { 60.0, 440.0, 2500.0, 9000.0 })
            db = std::max (db, -12.0 - 4.0 * std::abs (std::log2 (f / peak)) * 12.0 + offsetDb);
        // Peaks replace the slope where they are higher. Each is -12 dB at its centre and drops 48
        // dB per octave, so a quarter octave away it is at -24 dB, before the offset is added.
        s[(size_t) k] = (float) std::max (db, -119.0);
    }
    return s;
}

// Holds what one analyser needs to make frames without a window or a thread. Time stands still
// between calls to frame(), so intervals in the tests are exact.
struct FrameRig
{
    explicit FrameRig (int width = 600, int height = 260)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        // The clock and the lambdas below replace the analyser's outside inputs. This one captures
        // the rig itself, so a rig must stay where it was built.
        analyser->clockMs = [this] { return nowMs; };
        analyser->pointerOverForTesting = [] { return false; };
        // One display at scale 2 covers the component, so the default 600 x 260 analyser yields
        // images of 1200 x 520 pixels once updateBackingScale has run. The size is set first, and
        // the scale is read from this source.
        analyser->displaySource = [] { return std::vector<FFTMeterComponent::DisplayArea> { { { 0, 0, 4000, 3000 }, 2.0 } }; };
        analyser->setSize (width, height);
        analyser->updateBackingScale();
        analyser->workerMode = true; // frames are composed here, as the worker would
        analyser->wetSpectrum = testSpectrum (0.0f);
        // The DRY spectrum lies 6 dB above the WET one, so the two traces do not cover each other.
        analyser->drySpectrum = testSpectrum (6.0f);
    }

    // Worker mode is left before the component goes, and the component goes while the processor,
    // the clock value and the JUCE GUI state it depends on still exist.
    ~FrameRig()
    {
        analyser->workerMode = false;
        analyser.reset();
    }

    // A scripted renderer through the analyser's factory.
    ScriptedRenderer& useScriptedRenderer()
    {
        // The raw pointer is taken before ownership passes to the analyser, so it is good only as
        // long as the analyser keeps that renderer. ensureRenderer has to call the factory at
        // once, because the pointer is dereferenced right after it.
        analyser->rendererFactory = [this]
        {
            auto r = std::make_unique<ScriptedRenderer>();
            scripted = r.get();
            return r;
        };
        analyser->ensureRenderer();
        return *scripted;
    }

    // Takes the value in the parameter's own unit and converts it to the 0..1 range the host call
    // expects. The assertion leaves only this helper when an id is unknown: the test is marked as
    // failed but runs on.
    void set (const juce::String& id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // The clock moves first, so the frame sees an interval of advanceMs since the previous one.
    // When the call returns, the frame is finished and its results can be read directly.
    void frame (double advanceMs = 16.0)
    {
        nowMs += advanceMs;
        analyser->composeAndPresentWorkerFrame();
    }

    // Copies the image handle under the lock. juce::Image counts references, so the pixels stay
    // alive for the caller even after the analyser moves to another frame or is destroyed.
    juce::Image backing()
    {
        const juce::SpinLock::ScopedLockType sl (analyser->backingLock);
        return analyser->backingImage;
    }

    // First member, so JUCE is initialised before the processor and the analyser are built and
    // shut down after both are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    // The pictures are taken in the first theme, whichever theme an editor earlier in the process left.
    kestal::test::ScopedTheme theme { 0 };
    MasteringChainProcessor processor;
    double nowMs = 10000.0;
    std::unique_ptr<FFTMeterComponent> analyser;
    ScriptedRenderer* scripted = nullptr;
};

// With true the call returns when nothing is pending, so the loop ends with an empty queue instead
// of waiting for another message.
void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Searches whatever the ring still holds, including lines from earlier tests in the same process.
// Tests that rely on it clear the ring first.
bool logContains (const juce::String& text)
{
    for (const auto& line : DebugLogRing::instance().snapshot())
        if (line.contains (text))
            return true;
    return false;
}

// Mean absolute difference of the colour channels over an area (0..255).
double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Sums three channels per pixel and divides by three times the area: a pixel that differs by
    // 30 in red alone counts as 10. Alpha is ignored. The area must not be empty, and both images
    // need the same scale for a pixel to mean the same place.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                   + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }
    return sum / (3.0 * area.getWidth() * area.getHeight());
}
} // namespace

//==================================================================================================
// Trace meshes

TEST (AnalyserTraceMesh, PointsLevelsAndGeometryTable)
{
    // Uses a flat -60 dB spectrum, so a difference in height between points comes from the
    // transform under test and not from the signal.
    FrameRig rig;
    auto& a = *rig.analyser;
    const std::vector<float> flat ((size_t) FFTMeterComponent::spectrumBins, -60.0f);
    std::vector<float> xs, ys;
    const juce::Point<float> origin (28.0f, 26.0f), size (800.0f, 300.0f);
    // The window gives the level at the plot's top edge and the span down to its bottom edge.
    // levelOf inverts that linear mapping, so expected changes can be stated in dB rather than
    // pixels.
    const auto window = a.levelWindow();
    // The level of a point, back from its height.
    const auto levelOf = [&] (float y) { return window.top - (y - origin.y) / size.y * window.span; };
    // The centre frequency of a point's column on the log axis 10 Hz .. 48 kHz (step 1 px at tier 0).
    const auto centreOf = [&] (float x)
    { return (float) std::exp (std::log (10.0) + (x - origin.x + 0.5) / size.x * (std::log (48000.0) - std::log (10.0))); };

    // A plot of 2 px or less has no points and the meshes stay empty.
    EXPECT_EQ (a.buildTracePoints (flat.data(), {}, xs, ys, origin, { 2.0f, 300.0f }), 0);
    EXPECT_TRUE (xs.empty() && ys.empty());
    // The side margins take 56 px together, so a width of 58 leaves a plot of 2 px, the widest
    // that still has no points.
    a.setSize (58, 200); // plot 2 px wide
    a.buildTraceMeshes (FFTMeterComponent::plotForSize (58, 200), 1.0f);
    EXPECT_TRUE (a.traceMeshes.strokes.empty()) << "no trace geometry";
    // Unit overlays may add quads even without traces. The count is compared with a build that has
    // the FFT off: equal counts show that the narrow plot added no trace fill.
    const size_t overlayOnly = a.traceMeshes.fillsUnder.size();
    a.fftOn = false;
    a.buildTraceMeshes (FFTMeterComponent::plotForSize (58, 200), 1.0f);
    EXPECT_EQ (a.traceMeshes.fillsUnder.size(), overlayOnly) << "the unit overlays' quads only";
    a.fftOn = true;

    // The end of the line: Nyquist, 22050 Hz without a sample rate, never above 48 kHz.
    struct End
    {
        double rate;
        float hz;
    };
    // With the plot 800 px wide from x = 28, an end at 22050 Hz falls at ln 2205 / ln 4800 = 0.908
    // of the width, about x = 754.6. At 96 kHz the Nyquist frequency equals the axis end and the
    // line reaches x = 828.
    for (const End e : { End { 0.0, 22050.0f }, End { 44100.0, 22050.0f }, End { 96000.0, 48000.0f } })
    {
        rig.processor.setRateAndBufferSizeDetails (e.rate, 512);
        const int n = a.buildTracePoints (flat.data(), {}, xs, ys, origin, size);
        // Stops here on a short result, since the checks below index the second point and the one
        // before the last.
        ASSERT_GT (n, 4) << e.rate;
        EXPECT_EQ ((int) xs.size(), n);
        const float expected = origin.x + (float) (std::log (e.hz / 10.0) / std::log (48000.0 / 10.0)) * size.x;
        EXPECT_NEAR (xs.back(), expected, 0.01f) << e.rate;
        EXPECT_FLOAT_EQ (ys.back(), ys[(size_t) n - 2]) << "the last point keeps the last level";
        EXPECT_FLOAT_EQ (xs.front(), origin.x) << "the first point sits on the plot's left edge";
        EXPECT_FLOAT_EQ (ys.front(), ys[1]);
    }
    rig.processor.setRateAndBufferSizeDetails (48000.0, 512);

    // Levels through the transform: the change of each point against no transform, at a column, for
    // the tilt and DE-DYN band 1 (centre 1 kHz, 2 octaves wide: half-width ln 2 in natural-log units).
    const int plain = a.buildTracePoints (flat.data(), {}, xs, ys, origin, size);
    // Copies, because xs and ys are refilled by the calls in the loop below.
    const auto plainXs = xs;
    const auto plainYs = ys;
    struct LevelCase
    {
        const char* name;
        float tilt;
        float reductionDb;
        int mode;       // trace mode
        bool postTrace; // the WET trace
        float hz;       // column to read
        float changeDb; // expected change there
    };
    // One half-width from the centre the bell weighs exp (-0.5) = 0.607, so a reduction of 6 dB
    // shows as 3.64 dB there.
    const float e05 = 6.0f * std::exp (-0.5f);
    // Half of the 2 octave width is one octave, ln 2 = 0.6931 in natural-log units, so this is
    // 2000 Hz.
    const float halfWidthUp = 1000.0f * std::exp (2.0f * 0.5f * 0.6931f);
    // Tilt turns around 1 kHz: 4 kHz is two octaves up, so +3 dB per octave gives +6 dB, and 250
    // Hz gives -6 dB. The small values sit just inside the dead zones, where a level must stay
    // exactly as it was.
    const LevelCase cases[] = {
        { "tilt +3 at 4 kHz", 3.0f, 0.0f, 0, true, 4000.0f, 6.0f },
        { "tilt +3 at 250 Hz", 3.0f, 0.0f, 0, true, 250.0f, -6.0f },
        { "tilt 0.005 changes nothing", 0.005f, 0.0f, 0, true, 4000.0f, 0.0f },
        { "DE-DYN -0.1 dB changes nothing", 0.0f, -0.1f, 0, true, 1000.0f, 0.0f },
        { "DE-DYN -6 dB at the centre", 0.0f, -6.0f, 0, true, 1000.0f, -6.0f },
        { "DE-DYN -6 dB one half-width up", 0.0f, -6.0f, 0, true, halfWidthUp, -e05 },
        { "DE-DYN in WET mode", 0.0f, -6.0f, 2, true, 1000.0f, -6.0f },
        { "DE-DYN leaves the DRY trace", 0.0f, -6.0f, 0, false, 1000.0f, 0.0f },
        { "DE-DYN leaves HOLD", 0.0f, -6.0f, 3, true, 1000.0f, 0.0f },
    };
    rig.set ("de_freq", 1000.0f);
    rig.set ("de_bw", 2.0f);
    rig.set ("de_mode", 0.0f);
    rig.set ("de_bypass", 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        a.tiltDbPerOct = c.tilt;
        a.traceMode = c.mode;
        // The reduction reaches the analyser through the value the processor publishes, not
        // through audio. The transform is made after tilt, mode and reduction are in place.
        rig.processor.publishedGainReduction.grDe1.store (c.reductionDb);
        const auto transform = a.makeTraceLevelTransform (c.postTrace);
        const int n = a.buildTracePoints (flat.data(), transform, xs, ys, origin, size);
        // A transform may move points up or down but not add, drop or shift them sideways. Without
        // that the comparison with the plain heights, point by point, would mean nothing.
        ASSERT_EQ (n, plain);
        // The column whose centre is nearest the frequency (points 1 .. n-2 are columns).
        size_t best = 1;
        // The first and last points repeat a neighbour's level instead of having a column of their
        // own, so the search leaves them out. Distance is taken as a log ratio because the columns
        // are evenly spaced in log frequency.
        for (size_t i = 1; i + 1 < xs.size(); ++i)
            if (std::abs (std::log (centreOf (xs[i]) / c.hz)) < std::abs (std::log (centreOf (xs[best]) / c.hz)))
                best = i;
        ASSERT_FLOAT_EQ (xs[best], plainXs[best]);
        const float change = levelOf (ys[best]) - levelOf (plainYs[best]);
        // The exact change at the column's own centre, and the stated one within half a column.
        const float fc = centreOf (xs[best]);
        // Works out the change anew, with the same dead zones: tilt counts beyond 0.01 dB per
        // octave and reduction below -0.2 dB. The DE-DYN part applies to the WET trace in modes 0
        // and 2 alone.
        float exact = 0.0f;
        if (std::abs (c.tilt) > 0.01f)
            exact += c.tilt * std::log2 (fc / 1000.0f);
        if (c.postTrace && (c.mode == 0 || c.mode == 2) && c.reductionDb < -0.2f)
        {
            // Distance from the centre in half-widths; the bell is exp (-d * d / 2).
            const float d = (std::log (fc) - std::log (1000.0f)) / (2.0f * 0.5f * 0.6931f);
            exact += c.reductionDb * std::exp (-0.5f * d * d);
        }
        // The first limit is tight because both sides use the column's own centre. The second
        // allows for a column that misses the stated frequency: columns are ln 4800 / 800 = 0.0106
        // apart, so half a column is 0.0076 octave, or 0.023 dB at 3 dB per octave.
        EXPECT_NEAR (change, exact, 0.002f);
        EXPECT_NEAR (change, c.changeDb, 0.05f);
    }
    a.tiltDbPerOct = 0.0f;
    a.traceMode = 0;
    rig.processor.publishedGainReduction.grDe1.store (0.0f);

    // Shelves weigh by a ramp one half-width wide around the band frequency.
    {
        // The band is still at 1 kHz and 2 octaves wide from the cases above. At 1 kHz the ramp is
        // at one half, so -50 dB becomes -50 - 3 = -53 dB; 100 Hz and 10 kHz lie more than three
        // octaves away, past both ends of the ramp.
        rig.processor.publishedGainReduction.grDe1.store (-6.0f);
        rig.set ("de_mode", 4.0f); // HI SHELF
        auto t = a.makeTraceLevelTransform (true);
        EXPECT_TRUE (t.isHighShelf);
        EXPECT_NEAR (t (1000.0f, -50.0f), -53.0f, 1.0e-4f) << "half at the band frequency";
        EXPECT_NEAR (t (100.0f, -50.0f), -50.0f, 1.0e-4f);
        EXPECT_NEAR (t (10000.0f, -50.0f), -56.0f, 1.0e-4f);
        rig.set ("de_mode", 8.0f); // LO SHELF
        t = a.makeTraceLevelTransform (true);
        EXPECT_NEAR (t (100.0f, -50.0f), -56.0f, 1.0e-4f);
        EXPECT_NEAR (t (10000.0f, -50.0f), -50.0f, 1.0e-4f);
        // The -6 dB reduction is still published here, so the unchanged level is due to the bypass
        // alone.
        rig.set ("de_bypass", 1.0f);
        EXPECT_NEAR (a.makeTraceLevelTransform (true) (100.0f, -50.0f), -50.0f, 1.0e-6f) << "bypassed";
        rig.processor.publishedGainReduction.grDe1.store (0.0f);
    }

    // The builders on their own.
    gfx::TraceMeshes m;
    const float x1[] = { 5.0f }, y1[] = { 7.0f };
    gfx::appendTraceFill (m, x1, y1, 1, 100.0f, 0.0f, 100.0f, juce::Colours::red, juce::Colours::blue);
    gfx::appendTraceStrokes (m, x1, y1, 1, 1.0f, juce::Colours::red);
    EXPECT_TRUE (m.fillsUnder.empty() && m.strokes.empty()) << "one point adds nothing";

    // Both points share one place. The fill still gets its two triangles, of zero width, while a
    // stroke without length is left out.
    const float x2[] = { 5.0f, 5.0f }, y2[] = { 7.0f, 7.0f };
    gfx::appendTraceFill (m, x2, y2, 2, 100.0f, 0.0f, 100.0f, juce::Colours::red, juce::Colours::blue);
    gfx::appendTraceStrokes (m, x2, y2, 2, 1.0f, juce::Colours::red);
    EXPECT_EQ (m.fillsUnder.size(), 6u) << "two equal points: one fill segment";
    EXPECT_TRUE (m.strokes.empty()) << "and no stroke";
    EXPECT_TRUE (m.fillsOver.empty());

    // A segment: vertex order, colours by height (straight alpha), capsule fields.
    m = {};
    const float xs3[] = { 10.0f, 20.0f }, ys3[] = { 30.0f, 60.0f };
    const auto top = juce::Colour::fromFloatRGBA (1.0f, 0.0f, 0.0f, 0.8f);
    const auto bottom = juce::Colour::fromFloatRGBA (0.0f, 0.0f, 1.0f, 0.0f);
    gfx::appendTraceFill (m, xs3, ys3, 2, 100.0f, 20.0f, 100.0f, top, bottom);
    ASSERT_EQ (m.fillsUnder.size(), 6u);
    // Two triangles per segment: left top, left bottom, right top, then right top, left bottom,
    // right bottom. Bottoms lie on the base line at y = 100.
    const float expectXY[6][2] = { { 10, 30 }, { 10, 100 }, { 20, 60 }, { 20, 60 }, { 10, 100 }, { 20, 100 } };
    for (int i = 0; i < 6; ++i)
    {
        const auto& v = m.fillsUnder[(size_t) i];
        EXPECT_FLOAT_EQ (v.x, expectXY[i][0]) << i;
        EXPECT_FLOAT_EQ (v.y, expectXY[i][1]) << i;
        // The gradient runs from y = 20 to y = 100. At y = 30, t is 0.125, giving red 0.875 and
        // alpha 0.7; at y = 60, t is 0.5 and alpha 0.4; on the base line alpha is 0. Red is not
        // multiplied by alpha, which is what straight alpha means here.
        const float t = (v.y - 20.0f) / 80.0f;
        EXPECT_NEAR (v.r, top.getFloatRed() * (1 - t), 1.0e-3f) << i;
        EXPECT_NEAR (v.b, bottom.getFloatBlue() * t, 1.0e-3f) << i;
        EXPECT_NEAR (v.a, top.getFloatAlpha() * (1 - t), 1.0e-3f) << i;
    }
    m.fillsUnder.clear();
    // Top and bottom of the gradient coincide, so a plain division by the span would be a division
    // by zero. The rule for this case is the top colour throughout.
    gfx::appendTraceFill (m, xs3, ys3, 2, 100.0f, 50.0f, 50.0f, top, bottom);
    for (const auto& v : m.fillsUnder)
        EXPECT_FLOAT_EQ (v.a, top.getFloatAlpha()) << "no gradient span: the top colour";
    gfx::appendTraceStrokes (m, xs3, ys3, 2, 1.25f, top);
    ASSERT_EQ (m.strokes.size(), 1u);
    const auto& s = m.strokes[0];
    EXPECT_EQ (std::vector<float> ({ s.x0, s.y0, s.x1, s.y1, s.halfW, s.r, s.g, s.b, s.pad }),
               std::vector<float> ({ 10, 30, 20, 60, 1.25f, 1, 0, 0, 0 }));
    // Alpha is compared with a tolerance because juce::Colour keeps 8 bits per channel.
    EXPECT_NEAR (s.a, 0.8f, 1.0e-3f);
}

TEST (AnalyserTraceMesh, TracesByModeInDevicePixels)
{
    FrameRig rig;
    auto& a = *rig.analyser;
    const auto plot = FFTMeterComponent::plotForSize (600, 260);
    // The mesh builder reads the render copies of the spectra, so they are filled by hand; no
    // frame is composed in this test. The hold trace also needs its valid flag.
    std::copy (a.wetSpectrum.begin(), a.wetSpectrum.end(), a.renderWet.begin());
    std::copy (a.drySpectrum.begin(), a.drySpectrum.end(), a.renderDry.begin());
    std::copy (a.wetSpectrum.begin(), a.wetSpectrum.end(), a.renderMaxHold.begin());
    a.renderMaxHoldValid = true;

    struct Mode
    {
        int mode;
        int fills;   // traces with a fill
        int strokeColours;
    };
    const auto wetStroke = themedColour (juce::Colour (0xffec3a6a)).withAlpha ((juce::uint8) 0xf0);
    // Mode 0 has two fills and two line colours, mode 1 a fill without a line, and mode 3 a line
    // without a fill.
    for (const Mode c : { Mode { 0, 2, 2 }, Mode { 1, 1, 0 }, Mode { 2, 1, 2 }, Mode { 3, 0, 1 }, Mode { 4, 1, 1 } })
    {
        SCOPED_TRACE (c.mode);
        a.traceMode = c.mode;
        a.buildTraceMeshes (plot, 2.0f);
        const auto& m = a.traceMeshes;
        // Mesh coordinates are device pixels: the left margin of 28 px becomes 56 at scale 2, and
        // the plot's 544 px become 1088.
        EXPECT_FLOAT_EQ (m.plotRect.x, 56.0f);
        EXPECT_FLOAT_EQ (m.plotRect.w, plot.getWidth() * 2.0f);
        // One per plot pixel at tier 0 (the painted layer's columns), up to Nyquist (24 kHz).
        const float columns = FFTMeterComponent::frequencyToX (10.0f, 48000.0f, 24000.0f, plot.getWidth());
        // Six vertices make one column. Nyquist lies at ln 2400 / ln 4800 = 0.918 of the 544 px,
        // about 500 columns, so mode 0 should give some 1000 segments. The tolerance of about 58
        // leaves room for end points and overlay quads.
        EXPECT_NEAR ((double) m.fillsUnder.size() / 6.0, (double) c.fills * columns, 0.1 * columns + 8);
        std::vector<juce::uint32> colours;
        // Traces are not labelled in the mesh, so they are told apart by counting the distinct
        // stroke colours.
        for (const auto& s : m.strokes)
        {
            const auto argb = juce::Colour::fromFloatRGBA (s.r, s.g, s.b, s.a).getARGB();
            if (std::find (colours.begin(), colours.end(), argb) == colours.end())
                colours.push_back (argb);
            EXPECT_GE (s.x0, m.plotRect.x - 0.01f);
            EXPECT_LE (s.x1, m.plotRect.x + m.plotRect.w + 0.01f);
        }
        EXPECT_EQ ((int) colours.size(), c.strokeColours);
        if (c.mode == 0 || c.mode == 2)
        {
            EXPECT_NE (std::find (colours.begin(), colours.end(), wetStroke.getARGB()), colours.end());
            // Half a line width in device pixels: 1 px times scale 2, halved.
            EXPECT_FLOAT_EQ (m.strokes.back().halfW, 1.0f) << "1 px line at scale 2";
        }
    }

    // FFT off: no traces.
    a.traceMode = 0;
    a.fftOn = false;
    a.buildTraceMeshes (plot, 2.0f);
    EXPECT_TRUE (a.traceMeshes.strokes.empty());
    EXPECT_LT (a.traceMeshes.fillsUnder.size(), 6u * 100u) << "the unit overlays' quads at most";
    a.fftOn = true;
}

//==================================================================================================
// Paths

TEST (AnalyserWorkerFrame, PathChoiceAndWhatPaintShows)
{
    DeviceOn device;
    struct PathCase
    {
        const char* name;
        bool renderer;
        bool nativeAllowed;
        int engineChoice;
        bool native;
    };
    // The environment can switch the native path off for the whole process. The table takes this
    // into account, so the test holds under either setting.
    const bool switchedOff = FFTMeterComponent::nativePathSwitchedOff();
    const PathCase cases[] = {
        { "renderer, allowed, AUTO", true, true, 0, ! switchedOff },
        { "renderer, allowed, GPU", true, true, 1, ! switchedOff },
        { "no renderer", false, true, 0, false },
        { "native not allowed", true, false, 0, false },
        { "GPU+CPU", true, true, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameRig rig;
        auto& a = *rig.analyser;
        // Null marks the case without a renderer; the call counts are checked only where there is
        // one.
        ScriptedRenderer* r = c.renderer ? &rig.useScriptedRenderer() : nullptr;
        a.nativeAllowed = c.nativeAllowed;
        a.engineChoice = c.engineChoice;
        EXPECT_EQ (a.nativePathPossible(), c.native);

        rig.frame();
        const auto shown = rig.backing();
        ASSERT_TRUE (shown.isValid());
        EXPECT_EQ (shown.getWidth(), 1200);
        EXPECT_EQ (shown.getHeight(), 520);
        EXPECT_FLOAT_EQ (a.backingImageScale, 2.0f);
        if (r != nullptr)
        {
            // The rig leaves rendererAttached unset, so there is no layer to present to. A native
            // frame is then rendered off-screen once and handed over as an image, while a CPU
            // frame does not touch the renderer.
            EXPECT_EQ (r->offscreenCalls, c.native ? 1 : 0) << "detached native frames come back off-screen";
            EXPECT_EQ (r->nativeCalls + r->presentCalls, 0) << "nothing is presented without the layer";
        }
        if (! c.native)
        {
            // Below full scale (KESTAL_FORCE_DYNSCALE) the full-scale frame is the one handed over.
            const auto& handedOver = a.renderScale.load() < 0.99f ? a.overlayImage : a.composedImage;
            EXPECT_FALSE (handedOver.isValid()) << "the CPU frame moved into the backing image";
        }
        // Trace meshes are built for the native path alone, so their fills tell which path made
        // the frame.
        EXPECT_EQ (a.traceMeshes.fillsUnder.empty(), ! c.native);

        // paint shows the frame: a snapshot at the frame's scale has its pixels in the plot.
        const auto snap = a.createComponentSnapshot (a.getLocalBounds(), true, 2.0f);
        const juce::Rectangle<int> plotPixels (60, 80, 1080, 400);
        EXPECT_LT (meanDifference (snap, shown, plotPixels), 0.5);
        EXPECT_GT (countPixelsNot (shown, themedColour (juce::Colour (0xff000000)), plotPixels), 20000) << "a picture, not a fill";
    }
}

TEST (AnalyserWorkerFrame, CpuAndNativeFramesLookAlike)
{
    DeviceOn device;
    // Each picture comes from a rig of its own that is destroyed before the next starts. The clock
    // starts at the same value each time, and the images keep their pixels after their rig is
    // gone.
    juce::Image cpu, native, coarse;
    {
        FrameRig rig;
        rig.frame();
        cpu = rig.backing();
    }
    {
        FrameRig rig;
        rig.useScriptedRenderer();
        rig.frame();
        native = rig.backing();
    }
    {
        FrameRig rig;
        // FRAME RATE priority is needed, since RESOLUTION keeps the scale at 1. Starting the frame
        // count at 0 leaves this single frame far short of the run of good frames that would bring
        // the scale back up.
        rig.analyser->displayPriority = 1;
        rig.analyser->renderScale = 0.5f;
        rig.analyser->framesSinceScaleChange = 0;
        rig.frame();
        EXPECT_FLOAT_EQ (rig.analyser->renderScale.load(), 0.5f);
        coarse = rig.backing();
    }
    writeSnapshot (cpu, "analyser_worker_cpu_frame");
    writeSnapshot (native, "analyser_worker_native_readback_frame");
    writeSnapshot (coarse, "analyser_worker_cpu_frame_scale_0_5");
    ASSERT_TRUE (cpu.isValid() && native.isValid() && coarse.isValid());
    ASSERT_EQ (cpu.getBounds(), native.getBounds());
    EXPECT_EQ (coarse.getBounds(), cpu.getBounds()) << "the coarse frame leaves at full scale";

    // The whole plot in device pixels: 28, 26, 544 x 208 at scale 2.
    const juce::Rectangle<int> plotPixels (56, 52, 1088, 416);
    EXPECT_LT (meanDifference (cpu, native, plotPixels), 6.0);
    EXPECT_LT (meanDifference (cpu, coarse, plotPixels), 6.0);

    // At scale 0.5 the backdrop is coarse but the texts drawn over it stay sharp: the edge energy of
    // the zoom read-out matches the full-scale frame, that of the level labels (backdrop) drops.
    const auto edgeEnergy = [] (const juce::Image& img, juce::Rectangle<int> area)
    {
        // Adds up brightness steps between horizontal neighbours. A thin bright stroke on black
        // adds 2, up and down again; blurred, its peak is lower and so is the sum. A single wide
        // edge adds the same however soft it is, so the probe suits text and not areas.
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x + 1 < area.getRight(); ++x)
                sum += std::abs (img.getPixelAt (x + 1, y).getBrightness() - img.getPixelAt (x, y).getBrightness());
        return sum;
    };
    const juce::Rectangle<int> readoutText (1000, 112, 140, 60), levelLabels (0, 40, 52, 330);
    const double readoutRatio = edgeEnergy (coarse, readoutText) / edgeEnergy (cpu, readoutText);
    const double labelRatio = edgeEnergy (coarse, levelLabels) / edgeEnergy (cpu, levelLabels);
    // A low sum would mean that the area misses the text, and the ratios would say nothing.
    EXPECT_GT (edgeEnergy (cpu, readoutText), 50.0) << "the probe sees the read-out";
    std::printf ("edge energy at scale 0.5: read-out %.3f, level labels %.3f of full scale\n", readoutRatio, labelRatio);
    EXPECT_NEAR (readoutRatio, 1.0, 0.1) << "read-out sharp; level labels at " << labelRatio;
    EXPECT_LT (labelRatio, 0.8) << "backdrop coarse; read-out at " << readoutRatio;

    // The WET line: in every tenth column the brightest red sits at the same height in both frames.
    int compared = 0, agreeing = 0;
    // Columns 76 to 1116 in steps of 10, which is 105 samples at most.
    for (int x = plotPixels.getX() + 20; x < plotPixels.getRight() - 20; x += 10)
    {
        const auto redRow = [&] (const juce::Image& img)
        {
            int best = -1, bestRed = 0;
            for (int y = plotPixels.getY(); y < plotPixels.getBottom(); ++y)
            {
                const auto p = img.getPixelAt (x, y);
                const int red = (int) p.getRed() - (int) p.getGreen(); // the WET line's pink, not the EQ curve's orange
                if (red > bestRed)
                {
                    bestRed = red;
                    best = y;
                }
            }
            // A column whose strongest pixel has red above green by 120 or less counts as having
            // no WET line.
            return bestRed > 120 ? best : -1;
        };
        const int a = redRow (cpu), b = redRow (native);
        // A column without the line in both frames says nothing and is skipped. Missing in one
        // frame only, it counts as compared and as a disagreement.
        if (a < 0 && b < 0)
            continue;
        ++compared;
        const bool agree = a >= 0 && b >= 0 && std::abs (a - b) <= 3;
        agreeing += agree ? 1 : 0;
    }
    EXPECT_GT (compared, 50);
    // Integer arithmetic: with all 105 columns compared, at least 94 must lie within 3 device
    // pixels.
    EXPECT_GE (agreeing, compared * 9 / 10);
}

//==================================================================================================
// Native layers

TEST (AnalyserWorkerFrame, UnderLayerKeyReuseAndThrottle)
{
    DeviceOn device;
    FrameRig rig;
    auto& a = *rig.analyser;
    rig.useScriptedRenderer();
    const auto renders = [&a] { return a.underLayerRenders; };
    // A slow under layer: each check sets the smoothed render time it needs.
    const auto slow = [&a] (bool on) { a.workerStats.underEmaMs = on ? 12.0 : 1.0; };

    rig.frame();
    EXPECT_EQ (renders(), 1) << "first frame";
    // Frames 2 to 30 reuse the layer drawn by frame 1. Frame 31 draws it again although the key is
    // unchanged, so a reused layer has a limited age.
    for (int i = 0; i < 29; ++i)
        rig.frame();
    EXPECT_EQ (renders(), 1) << "29 reuses";
    rig.frame();
    EXPECT_EQ (renders(), 2) << "then a fresh render";

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool slowLayer;
        double advanceMs;
        int newRenders;
    };
    bool bypass = false;
    // Toggles a parameter that is part of the layer's key, so each call makes the key differ from
    // the previous one.
    const auto flipKey = [&] { rig.set ("eq_bypass", (bypass = ! bypass) ? 1.0f : 0.0f); };
    // Times add up from the last render: after 20 ms and 20 + 12 = 32 ms the slow layer is still
    // held back, and one more millisecond lets it through. The change is not lost while it waits,
    // as the step that renders changes nothing itself. A new size does not wait, because the old
    // image would not fit.
    const Step steps[] = {
        { "same key", [] {}, false, 16.0, 0 },
        { "new key", flipKey, false, 16.0, 1 },
        { "new key while slow, 20 ms after", flipKey, true, 20.0, 0 },
        { "still slow, 32 ms after", [] {}, true, 12.0, 0 },
        { "33 ms after", [] {}, true, 1.0, 1 },
        { "new size while slow", [&] { a.setSize (640, 260); }, true, 1.0, 1 },
        { "new key, fast again", flipKey, false, 1.0, 1 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        s.change();
        slow (s.slowLayer);
        const int before = renders();
        rig.frame (s.advanceMs);
        EXPECT_EQ (renders() - before, s.newRenders);
        // The layer fits the component in reused frames too: 1200 pixels wide for 600, and 1280
        // after the change to 640.
        EXPECT_EQ (a.underLayerImage.getWidth(), (int) std::ceil (a.getWidth() * 2.0f));
    }

    // A failed read-back forgets the key: the next frame draws the layer again.
    rig.scripted->failOffscreen = true;
    rig.frame();
    EXPECT_FALSE (a.underLayerKeyValid);
    rig.scripted->failOffscreen = false;
    // Neither parameters nor size change between the failed frame and this one, so the new render
    // is due to the forgotten key alone.
    const int before = renders();
    rig.frame();
    EXPECT_EQ (renders() - before, 1);
}

TEST (AnalyserWorkerFrame, ChromeCopyByGenerationAndSize)
{
    DeviceOn device;
    FrameRig rig;
    auto& a = *rig.analyser;
    auto& r = rig.useScriptedRenderer();
    a.rendererAttached = true; // frames go to renderNative

    // Image and generation change together under the chrome lock, so a frame cannot pair a new
    // generation with the old image.
    const auto setChrome = [&a] (int width, int height)
    {
        const juce::SpinLock::ScopedLockType sl (a.chromeLock);
        a.chromeImage = juce::Image (juce::Image::ARGB, width, height, true);
        ++a.chromeGeneration;
    };
    struct Step
    {
        const char* name;
        int width, height; // 0: chrome unchanged
        int copies;
        bool handedOn;
    };
    // Copies are running totals. In the fourth step the chrome is 1000 pixels wide and the frame
    // 1200, so it is not copied and the total stays at 1.
    const Step steps[] = {
        { "no chrome yet", 0, 0, 0, false },
        { "a new generation of the frame's size", 1200, 520, 1, true },
        { "same generation", 0, 0, 1, true },
        { "a new generation of another size", 1000, 520, 1, false },
        { "the right size again", 1200, 520, 2, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        if (s.width > 0)
            setChrome (s.width, s.height);
        rig.frame();
        EXPECT_EQ (a.gpuChromeCopies, s.copies);
        // Once a copy exists it goes on being passed to the renderer, even in the step where the
        // newest chrome has the wrong size.
        EXPECT_EQ (r.lastChromeValid, s.handedOn || s.copies > 0);
        if (s.copies > 0)
        {
            // The stamp must name the pixels actually passed on. After the chrome of the wrong
            // size, chromeGeneration has moved ahead while the stamp still names the older copy.
            EXPECT_EQ (r.lastStamp, a.gpuChromeGeneration) << "the stamp is the copy's generation";
        }
    }
    EXPECT_EQ (r.nativeCalls, 5);
    EXPECT_EQ (r.offscreenCalls, 0);
    a.rendererAttached = false;
}

//==================================================================================================
// Errors

TEST (AnalyserWorkerFrame, FourthConsecutiveErrorFallsBack)
{
    DeviceOn device;
    // Makes sure that the log lines found below were written by this test.
    DebugLogRing::instance().clear();

    // NATIVE: three errors are tolerated, a success starts the count again, a busy frame counts none.
    {
        FrameRig rig;
        auto& a = *rig.analyser;
        auto& r = rig.useScriptedRenderer();
        a.rendererAttached = true;
        // The error count runs 1, 2, 3, then 0 on success, 1, still 1 on the busy frame, then 2
        // and 3. Seven frames without a success in a row are not needed: eight frames end at three
        // errors, one short of the fallback.
        r.nativeScript = { 2, 2, 2, 0, 2, 1, 2, 2 };
        for (int i = 0; i < 8; ++i)
            rig.frame();
        EXPECT_TRUE (a.nativeAllowed.load());
        EXPECT_EQ (a.presentErrorCount.load(), 3);
        // The script was used up exactly, so this entry is the ninth result and the fourth error
        // in a row. The fallback also sets the count back to 0, so the next path starts with its
        // own allowance.
        r.nativeScript.push_back (2);
        rig.frame();
        EXPECT_FALSE (a.nativeAllowed.load());
        EXPECT_EQ (a.presentErrorCount.load(), 0);
        EXPECT_TRUE (logContains ("analyser NATIVE -> HYBRID fallback: device lost"));

        // The next frame is a HYBRID one.
        rig.frame();
        // Still nine: the tenth frame was composed as an image and went to presentImage instead.
        EXPECT_EQ (r.nativeCalls, 9);
        EXPECT_EQ (r.presentCalls, 1);
        EXPECT_TRUE (r.lastPresented.isValid());
        a.rendererAttached = false;
    }

    // HYBRID: the fourth error disables the GPU, the message thread takes the frames back and the
    // choice reads AUTO afterwards.
    {
        FrameRig rig;
        auto& a = *rig.analyser;
        auto& r = rig.useScriptedRenderer();
        a.engineChoice = 1;
        // Starts directly in HYBRID by ruling out the native path, so the errors here come from
        // presentImage.
        a.nativeAllowed = false;
        a.rendererAttached = true;
        r.presentScript = { 2, 2, 2 };
        for (int i = 0; i < 3; ++i)
            rig.frame();
        EXPECT_EQ (a.getLastGpuError(), "");
        r.presentScript.push_back (2);
        rig.frame();
        EXPECT_EQ (a.getLastGpuError(), "Metal disabled after errors: drawable timed out");
        EXPECT_TRUE (logContains ("analyser Metal disabled after errors: drawable timed out"));
        // The choice is set back by a message to the message thread, which is this thread. Until
        // the queue has been run, engineChoice would still show the old value.
        drainMessages();
        EXPECT_EQ (a.engineChoice.load(), 0);
        a.rendererAttached = false;
    }
}

//==================================================================================================
// Render scale

TEST (AnalyserWorkerFrame, RenderScaleGovernor)
{
    // A run of frames with equal intervals. The scale is read before and after the last frame,
    // which pins a change to that exact frame.
    struct Phase
    {
        int frames;
        double intervalMs;
        double composeEmaMs;
        float scaleBefore; // after frames - 1
        float scaleAfter;  // after frames
    };
    struct Case
    {
        const char* name;
        int priority; // 0 RESOLUTION, 1 FRAME RATE
        bool nativePath;
        std::vector<Phase> phases;
    };
    const bool forced = FFTMeterComponent::forcedRenderScale() > 0.0f;
    if (forced)
        GTEST_SKIP() << "KESTAL_FORCE_DYNSCALE is set: see AnalyserWorkerFrameSwitches";

    // A slow run halves the scale at frame 91, not at 90, and recovery comes at frame 181 of the
    // good run. The cases after it alter one condition at a time: the interval, the compose time,
    // the priority or the path.
    const Case cases[] = {
        { "FRAME RATE: down after 91 slow frames, up after 181 good ones", 1, false,
          { { 91, 35.0, 5.0, 1.0f, 0.5f }, { 181, 16.0, 5.0, 0.5f, 1.0f } } },
        { "frames at 40 ms and more do not count", 1, false, { { 91, 45.0, 5.0, 1.0f, 1.0f } } },
        { "no recovery while composing is slow", 1, false, { { 91, 35.0, 5.0, 1.0f, 0.5f }, { 200, 16.0, 8.0, 0.5f, 0.5f } } },
        { "no recovery above 17.5 ms", 1, false, { { 91, 35.0, 5.0, 1.0f, 0.5f }, { 200, 18.0, 5.0, 0.5f, 0.5f } } },
        { "RESOLUTION keeps 1", 0, false, { { 120, 35.0, 5.0, 1.0f, 1.0f } } },
        { "the native path keeps 1", 1, true, { { 120, 35.0, 5.0, 1.0f, 1.0f } } },
    };
    DeviceOn device;
    DebugLogRing::instance().clear();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A small component, since a case composes up to 291 frames.
        FrameRig rig (200, 120);
        auto& a = *rig.analyser;
        if (c.nativePath)
            rig.useScriptedRenderer();
        if (c.nativePath && FFTMeterComponent::nativePathSwitchedOff())
            continue; // KESTAL_GPU_NATIVE=0: that renderer gets CPU images
        a.displayPriority = c.priority;
        for (const auto& p : c.phases)
        {
            a.composeEmaMs = p.composeEmaMs;
            for (int i = 0; i < p.frames - 1; ++i)
                rig.frame (p.intervalMs);
            EXPECT_FLOAT_EQ (a.renderScale.load(), p.scaleBefore);
            rig.frame (p.intervalMs);
            EXPECT_FLOAT_EQ (a.renderScale.load(), p.scaleAfter);
            if (! c.nativePath)
            {
                const juce::SpinLock::ScopedLockType sl (a.spectrumImageLock);
                // The layer's scale is render scale times display scale: 0.5 * 2 = 1 while
                // reduced, 2 at full scale.
                EXPECT_FLOAT_EQ (a.spectrumFrontScale, p.scaleAfter * 2.0f) << "the spectrum layer's scale";
            }
        }
    }
    EXPECT_TRUE (logContains ("analyser render scale -> 0.50 (FRAME RATE priority)"));
    EXPECT_TRUE (logContains ("analyser render scale -> 1.00 (recovered)"));
}

// Read once per process: run with KESTAL_FORCE_DYNSCALE or KESTAL_GPU_NATIVE set in their own entries.
TEST (AnalyserWorkerFrameSwitches, ForcedRenderScaleAndNativeSwitch)
{
    const char* forcedText = std::getenv ("KESTAL_FORCE_DYNSCALE");
    const char* nativeText = std::getenv ("KESTAL_GPU_NATIVE");
    // These calls come before the probe, so both values have already been read from the
    // environment when counting starts. The calls under the probe must give the same values
    // without another getenv.
    const float forced = FFTMeterComponent::forcedRenderScale();
    const bool off = FFTMeterComponent::nativePathSwitchedOff();
    {
        kestal::test::GetenvProbe probe;
        EXPECT_EQ (FFTMeterComponent::forcedRenderScale(), forced);
        EXPECT_EQ (FFTMeterComponent::nativePathSwitchedOff(), off);
        EXPECT_EQ (probe.count(), 0u) << "read once per process";
    }
    // The text must be exactly "0"; an unset variable or other text leaves the native path on.
    EXPECT_EQ (off, nativeText != nullptr && std::strcmp (nativeText, "0") == 0);

    DeviceOn device;
    FrameRig rig (300, 150);
    auto& a = *rig.analyser;
    auto& r = rig.useScriptedRenderer();
    a.displayPriority = 0;
    rig.frame();
    EXPECT_EQ (r.offscreenCalls, off ? 0 : 1) << "KESTAL_GPU_NATIVE=0: never the native path";

    a.engineChoice = 3; // the CPU image path
    rig.frame();
    if (forcedText != nullptr && juce::String (forcedText).getFloatValue() > 0.0f)
    {
        // The setting itself is returned as written, but the scale used is limited to 0.25..1: a
        // value of 0.1 renders at 0.25 and 2 renders at 1. Zero or text without a number counts as
        // not forced and takes the other branch.
        const float expected = juce::jlimit (0.25f, 1.0f, juce::String (forcedText).getFloatValue());
        EXPECT_FLOAT_EQ (forced, juce::String (forcedText).getFloatValue());
        EXPECT_FLOAT_EQ (a.renderScale.load(), expected) << "overrides the governor, RESOLUTION too";
        const juce::SpinLock::ScopedLockType sl (a.spectrumImageLock);
        EXPECT_FLOAT_EQ (a.spectrumFrontScale, expected * 2.0f);
    }
    else
    {
        EXPECT_EQ (forced, 0.0f);
        EXPECT_FLOAT_EQ (a.renderScale.load(), 1.0f);
    }
    EXPECT_TRUE (rig.backing().isValid());
}

//==================================================================================================
// Paint in worker mode

TEST (AnalyserWorkerFrame, PaintDrawsItsOwnFrameOnlyBetweenWorkerFrames)
{
    FrameRig rig;
    auto& a = *rig.analyser;
    // No frame has been composed yet, so paint has no worker image to show.
    ASSERT_FALSE (rig.backing().isValid());
    const auto background = themedColour (juce::Colour (0xff000000));
    const juce::Rectangle<int> plotPixels (60, 100, 1080, 360); // below the RESET pill

    // Between frames: the message thread draws grid and overlays itself.
    const auto own = a.createComponentSnapshot (a.getLocalBounds(), true, 2.0f);
    EXPECT_GT (countPixelsNot (own, background, plotPixels), 1000) << "grid lines";

    // While another thread holds the frame lock: the background only, at once.
    juce::WaitableEvent locked, release;
    // The lock has to be held by another thread: a juce::CriticalSection can be entered again by
    // its owner, so holding it here would not keep paint out.
    std::thread holder ([&]
    {
        const juce::ScopedLock frame (a.analyserFrameLock);
        locked.signal();
        release.wait (10000);
    });
    ASSERT_TRUE (locked.wait (10000));
    // The holder lets go only after this snapshot or after 10 seconds. A paint that waited for the
    // lock would draw the grid in the end, and the count of zero below would fail.
    const auto busy = a.createComponentSnapshot (a.getLocalBounds(), true, 2.0f);
    release.signal();
    holder.join();
    EXPECT_EQ (countPixelsNot (busy, background, plotPixels), 0);
}

//==================================================================================================
// Threads

TEST (AnalyserWorkerFrameThreads, WorkerFramesWhileTheMessageThreadPaintsAndTicks)
{
    // Uses the real clock and the analyser's own worker instead of the rig, as the subject here is
    // two threads sharing one component.
    DeviceOn device;
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    FFTMeterComponent a (processor, processor.apvts);
    a.pointerOverForTesting = [] { return true; }; // every frame is wanted
    a.setSize (400, 200);

    // Message-thread frames first, so the spectrum thread has renders of its own in flight.
    for (int i = 0; i < 3; ++i)
        a.onVBlank();

    a.setWorkerModeForTesting (true);
    ASSERT_NE (a.renderer, nullptr);

    // Ticks and paints on this thread until the worker has handed over the given number of new frames
    // (bounded by a generous deadline, never by a sleep).
    const auto paintWhileFramesArrive = [&a] (int wanted)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        // Only compared, not dereferenced. Being empty at the start of each call, it lets an image
        // that is already there count as the first frame of the run.
        const juce::ImagePixelData* last = nullptr;
        int seen = 0;
        while (seen < wanted && juce::Time::getMillisecondCounterHiRes() < until)
        {
            a.onVBlank();
            const auto snap = a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
            // Taken after the paint and held just for the comparison. juce::SpinLock is not
            // re-entrant, so code that takes backingLock must not be called while it is held.
            const juce::SpinLock::ScopedLockType sl (a.backingLock);
            if (a.backingImage.getPixelData() != last && a.backingImage.isValid())
            {
                last = a.backingImage.getPixelData();
                ++seen;
            }
        }
        return seen;
    };
    EXPECT_EQ (paintWhileFramesArrive (20), 20) << "native frames read back";
    // Changed while the worker is running, so the switch between paths happens under load too.
    a.engineChoice = 3; // the CPU image path
    EXPECT_EQ (paintWhileFramesArrive (20), 20) << "CPU frames";
    a.setWorkerModeForTesting (false);
    juce::Image shown;
    {
        const juce::SpinLock::ScopedLockType sl (a.backingLock);
        shown = a.backingImage;
    }
    EXPECT_TRUE (shown.isValid()) << "the worker made frames";
}

TEST (AnalyserTraceMesh, UnitOverlaysCapturedAsQuadsAroundTheTraces)
{
    FrameRig rig;
    auto& a = *rig.analyser;
    const auto plot = FFTMeterComponent::plotForSize (600, 260);
    for (const char* id : { "de_power", "sat_power" })
        rig.set (id, 1.0f);
    // With the second DE-DYN band off, the quads below the traces can be checked against a single
    // centre frequency.
    for (const char* id : { "de_bypass", "sat_bypass", "de2_en" })
        rig.set (id, 0.0f);
    rig.set ("de_en", 1.0f);
    rig.set ("de_freq", 5000.0f);
    rig.set ("de_bw", 1.0f);
    rig.set ("de_mode", 0.0f);
    rig.set ("sat_band_en", 1.0f);
    rig.set ("sat_locut", 200.0f);
    rig.set ("sat_hicut", 4000.0f);

    // Without traces, the quads in the meshes come from the unit overlays alone.
    a.fftOn = false;
    a.buildTraceMeshes (plot, 2.0f);
    const auto& m = a.traceMeshes;
    EXPECT_FALSE (m.fillsUnder.empty()) << "the DE-DYN band under the traces";
    EXPECT_FALSE (m.fillsOver.empty()) << "the SAT band over them";
    // The target that catches overlay drawing is kept per thread. Left set, it would go on
    // catching this thread's later overlay drawing.
    EXPECT_EQ (a.overlayMeshTarget.forCurrentThread(), nullptr) << "capture is off again";
    // Device pixels: the DE-DYN band's quads span its 5 kHz centre at scale 2.
    const float x5k = (plot.getX() + a.frequencyToX (5000.0f, plot.getWidth())) * 2.0f;
    // Finds the horizontal extent of the quads. Had the scale been left out, they would end near
    // half of the expected x and the upper check would fail.
    float lo = 1.0e9f, hi = -1.0e9f;
    for (const auto& v : m.fillsUnder)
    {
        lo = std::min (lo, v.x);
        hi = std::max (hi, v.x);
    }
    EXPECT_LT (lo, x5k);
    EXPECT_GT (hi, x5k);

    // Kept as a number because m refers to the analyser's own meshes, which the next build fills
    // anew.
    const size_t overlayQuads = m.fillsUnder.size();
    a.fftOn = true;
    a.buildTraceMeshes (plot, 2.0f);
    EXPECT_GT (m.fillsUnder.size(), overlayQuads) << "the trace fills follow the overlay quads";
    EXPECT_FALSE (m.strokes.empty());
}
