#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/TextHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double frameGridMs = 1000.0 / 60.0;

// The v-blank pacer's clock (a plain function) reads this.
std::atomic<double> pacerClockMs { 0.0 };

// The processor and its analyser, with the analyser's clock in the test's hand.
struct LoopRig
{
    explicit LoopRig (int width = 800, int height = 300)
    {
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->clockMs = [this] { return nowMs.load(); };
        analyser->pointerOverForTesting = [this] { return pointerOver.load(); };
        analyser->setSize (width, height);
    }

    void advance (double ms) { nowMs.store (nowMs.load() + ms); }

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::atomic<double> nowMs { 10000.0 };
    std::atomic<bool> pointerOver { false };
    std::unique_ptr<FFTMeterComponent> analyser;
};

// Writes frame `number` of the ring (a sine of the given level on a standard-size bin) and announces it.
void publishSineFrame (AnalyserRing& ring, juce::uint32 number, int bin, float gain)
{
    float* f = ring.frames.data() + (size_t) (number & 7u) * AnalyserRing::ringLength;
    for (int j = 0; j < AnalyserRing::ringLength; ++j)
        f[j] = gain * (float) std::sin (twoPi * bin * (double) j / 8192.0);
    ring.frameCount.store ((int) number + 1);
}

// The summed level change of both displayed spectra over every 32nd bin from bin 1.
double measuredActivity (const std::vector<float>& wetBefore, const std::vector<float>& dryBefore, const FFTMeterComponent& a)
{
    double sum = 0.0;
    for (int k = 1; k < FFTMeterComponent::spectrumBins; k += 32)
        sum += std::abs ((double) a.wetSpectrum[(size_t) k] - wetBefore[(size_t) k])
               + std::abs ((double) a.drySpectrum[(size_t) k] - dryBefore[(size_t) k]);
    return sum;
}

// One message-thread tick; true when it handed a frame to the spectrum thread.
bool tickHandsOff (FFTMeterComponent& a)
{
    const int before = a.frameHandOffs;
    a.onVBlank();
    return a.frameHandOffs != before;
}

bool coverGateSwitchSet() { return std::getenv ("KESTAL_NOCOVERGATE") != nullptr; }

// A stereo block of a few tones, as programme material for the pictures.
void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::int64& t, double rate)
{
    static constexpr double tones[][2] = { { 60.0, 0.35 }, { 440.0, 0.2 }, { 2500.0, 0.08 }, { 9000.0, 0.03 } };
    for (int j = 0; j < buffer.getNumSamples(); ++j, ++t)
    {
        double v = 0.0;
        for (const auto& tone : tones)
            v += tone[1] * std::sin (twoPi * tone[0] * (double) t / rate);
        buffer.setSample (0, j, (float) v);
        buffer.setSample (1, j, (float) (0.9 * v));
    }
}
} // namespace

//==================================================================================================

TEST (AnalyserFrameLoop, TimerTicksWithoutVBlanksAndFallsSilentWhileTheyDrive)
{
    LoopRig rig;
    auto& a = *rig.analyser;

    // No v-blanks at all: the timer ticks once 12.5 ms have passed since the last tick.
    struct Gap
    {
        double ms;
        bool ticks;
    };
    a.timerCallback();
    ASSERT_EQ (a.tickTimeMs.load(), rig.nowMs.load()) << "the first timer tick runs";
    for (const Gap& g : { Gap { 5.0, false }, Gap { 7.25, false }, Gap { 0.25, true }, Gap { 16.0, true }, Gap { 12.25, false }, Gap { 0.25, true } })
    {
        SCOPED_TRACE (testing::Message() << "+" << g.ms << " ms");
        const double before = a.tickTimeMs.load();
        rig.advance (g.ms);
        a.timerCallback();
        EXPECT_EQ (a.tickTimeMs.load() != before, g.ticks);
    }

    // The v-blank state decides: the timer stays silent while the smoothed interval is at most
    // 18.000000000000004 ms and the last v-blank is under 33.333333333333336 ms old; with the GPU
    // attached it ticks every 7 ms regardless.
    struct Case
    {
        double intervalMs, vblankAgeMs, sinceTickMs;
        bool gpu, ticks;
    };
    const Case cases[] = {
        { 1.0e9, 1.0, 20.0, false, true },                   // interval not pulled down yet
        { 16.7, 1.0, 20.0, false, false },                   // 60 Hz display drives
        { 18.000000000000004, 33.3, 20.0, false, false },
        { 18.00000000000001, 1.0, 20.0, false, true },
        { 16.7, 33.333333333333336, 40.0, false, true },     // the v-blanks stopped
        { 16.7, 33.33333333333333, 40.0, false, false },
        { 16.7, 1.0, 12.4, false, false },
        { 1.0e9, 1.0, 12.4, false, false },
        { 1.0e9, 1.0, 12.5, false, true },
        { 16.7, 1.0, 7.0, true, true },
        { 16.7, 1.0, 6.9, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "interval " << c.intervalMs << " age " << c.vblankAgeMs << " since tick "
                                         << c.sinceTickMs << (c.gpu ? " GPU" : ""));
        // Times from a v-blank at 0, so the ages are exact.
        a.rendererAttached = c.gpu;
        rig.nowMs = c.vblankAgeMs;
        a.tickTimeMs = c.vblankAgeMs - c.sinceTickMs;
        a.vblankPacer.intervalMs = c.intervalMs;
        a.vblankPacer.lastVBlankMs = 0.0;
        const double before = a.tickTimeMs.load();
        a.timerCallback();
        EXPECT_EQ (a.tickTimeMs.load() != before, c.ticks);
    }
    rig.nowMs = 20000.0;
    a.rendererAttached = false;

    // Real v-blanks at 60 Hz: at first the timer fills in between them; once they have pulled the
    // smoothed interval down it stays silent.
    pacerClockMs = rig.nowMs.load();
    a.vblankPacer.clock = [] { return pacerClockMs.load(); };
    a.vblankPacer.intervalMs = 1.0e9;
    a.vblankPacer.lastVBlankMs = -1.0e9;
    int timerTicksEarly = 0, timerTicksLate = 0; // the first 20 v-blanks, the last 60
    for (int i = 0; i < 180; ++i)
    {
        a.vblankPacer.onVBlank();
        const double vblankAt = rig.nowMs.load();
        rig.advance (13.0);
        const double before = a.tickTimeMs.load();
        a.timerCallback();
        if (a.tickTimeMs.load() != before)
        {
            if (i < 20)
                ++timerTicksEarly;
            if (i >= 120)
                ++timerTicksLate;
        }
        rig.advance (frameGridMs - 13.0);
        pacerClockMs = rig.nowMs.load();
        EXPECT_LE (a.tickTimeMs.load(), vblankAt + 13.0);
    }
    EXPECT_EQ (timerTicksEarly, 20) << "the timer ticks 13 ms after each v-blank while the interval is still large";
    EXPECT_EQ (timerTicksLate, 0) << "smoothed interval " << a.vblankPacer.intervalMs;
    EXPECT_NEAR (a.vblankPacer.intervalMs, frameGridMs, 0.01);
}

TEST (AnalyserFrameLoop, FrameGateTable)
{
    using Gate = FFTMeterComponent::FrameGate;
    struct Case
    {
        const char* name;
        Gate gate;
        bool wanted;
    };
    const auto quiet = [] { return Gate {}; };
    const auto with = [&quiet] (const std::function<void (Gate&)>& f)
    {
        auto g = quiet();
        f (g);
        return g;
    };
    const Case cases[] = {
        { "nothing", quiet(), false },
        { "activity 0.05", with ([] (Gate& g) { g.activity = 0.05; }), false },
        { "activity 0.0501", with ([] (Gate& g) { g.activity = 0.0501; }), true },
        { "news 299.9 ms ago", with ([] (Gate& g) { g.sinceNewsMs = 299.9; }), true },
        { "news 300 ms ago", with ([] (Gate& g) { g.sinceNewsMs = 300.0; }), false },
        { "curve fade 0.0001", with ([] (Gate& g) { g.curveFade = 0.0001f; }), false },
        { "curve fade 0.0002", with ([] (Gate& g) { g.curveFade = 0.0002f; }), true },
        { "curve fade 0.5", with ([] (Gate& g) { g.curveFade = 0.5f; }), true },
        { "curve fade 0.9999", with ([] (Gate& g) { g.curveFade = 0.9999f; }), false },
        { "curve fade 1", with ([] (Gate& g) { g.curveFade = 1.0f; }), false },
        { "hover hold", with ([] (Gate& g) { g.hoverHold = true; }), true },
        { "MAX H", with ([] (Gate& g) { g.traceMode = FFTMeterComponent::traceMaxHold; }), true },
        { "HOLD", with ([] (Gate& g) { g.traceMode = FFTMeterComponent::traceHold; }), false },
        { "changed", with ([] (Gate& g) { g.changed = true; }), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FFTMeterComponent::frameWanted (c.gate), c.wanted) << c.name;
}

TEST (AnalyserFrameLoop, EachCauseAsksForAFrameThroughTheTick)
{
    struct Case
    {
        const char* name;
        std::function<void (LoopRig&)> set;
        bool wanted;
    };
    const Case cases[] = {
        { "nothing", [] (LoopRig&) {}, false },
        { "pointer over", [] (LoopRig& r) { r.pointerOver = true; }, true },
        { "hover hold", [] (LoopRig& r) { r.analyser->hoverHold = true; }, true },
        { "curve fading", [] (LoopRig& r) { r.analyser->curveFade = 0.4f; }, true },
        { "curve faded in", [] (LoopRig& r) { r.analyser->curveFade = 1.0f; }, false },
        { "a parameter the overlay shows", [] (LoopRig& r) { proctest::setParam (r.processor, "comp_lc", 120.0f); }, true },
        { "a parameter it does not show", [] (LoopRig& r) { proctest::setParam (r.processor, "lim_ceil", -3.0f); }, false },
        { "a new size", [] (LoopRig& r) { r.analyser->setSize (801, 300); }, true },
        { "news", [] (LoopRig& r) { publishSineFrame (r.processor.postChainRing, 0, 300, 0.5f); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopRig rig;
        auto& a = *rig.analyser;
        EXPECT_TRUE (tickHandsOff (a)) << "the first tick has no signature to compare";
        rig.advance (16.0);
        ASSERT_FALSE (tickHandsOff (a)) << "a quiet analyser asks for nothing";
        c.set (rig);
        rig.advance (16.0);
        EXPECT_EQ (tickHandsOff (a), c.wanted);
    }

    // MAX H asks on every tick, also once its signature is old.
    LoopRig rig;
    auto& a = *rig.analyser;
    a.setTraceMode (FFTMeterComponent::traceMaxHold);
    for (int i = 0; i < 4; ++i)
    {
        rig.advance (16.0);
        EXPECT_TRUE (tickHandsOff (a)) << "tick " << i;
    }
    EXPECT_EQ (a.frameHandOffs, a.vblankTickCount);
    ASSERT_NE (a.spectrumWorker, nullptr);
    EXPECT_EQ (a.spectrumWorker->getThreadName(), "KESTAL spectrum render");
    EXPECT_EQ (a.analyserWorker, nullptr);
}

TEST (AnalyserFrameLoop, FramesGoOnAfterTheMusicStopsWhileTheTracesMove)
{
    // Ten frames of a full-scale sine, then one at -60 dB, then the rings stop. Frames continue while
    // the last news is under 300 ms old or the traces still move more than 0.05 dB, then stop.
    LoopRig rig;
    auto& a = *rig.analyser;
    auto& ring = rig.processor.postChainRing;

    struct Tick
    {
        double sinceNewsMs, activity;
        bool frame;
    };
    std::vector<Tick> ticks;
    double lastNewsAt = -1.0e9;
    juce::uint32 frame = 0;
    for (int i = 0; i < 260; ++i)
    {
        if (i < 11)
        {
            publishSineFrame (ring, frame++, 193, i < 10 ? 1.0f : 0.001f); // a bin the activity samples
            lastNewsAt = rig.nowMs.load();
        }
        const auto wetBefore = a.wetSpectrum;
        const auto dryBefore = a.drySpectrum;
        const bool handed = tickHandsOff (a);
        ticks.push_back ({ rig.nowMs.load() - lastNewsAt, measuredActivity (wetBefore, dryBefore, a), handed });
        rig.advance (16.0);
    }

    int framesAfter300 = 0;
    int lastFrame = -1;
    for (size_t i = 1; i < ticks.size(); ++i)
    {
        const auto& t = ticks[i];
        SCOPED_TRACE (testing::Message() << "tick " << i << ": " << t.sinceNewsMs << " ms after news, activity " << t.activity);
        EXPECT_EQ (t.frame, t.sinceNewsMs < 300.0 || t.activity > 0.05);
        if (t.frame)
        {
            lastFrame = (int) i;
            if (t.sinceNewsMs >= 300.0)
                ++framesAfter300;
        }
    }
    EXPECT_GT (framesAfter300, 20) << "the falling traces keep frames coming after 300 ms";
    ASSERT_GT (lastFrame, 0);
    EXPECT_LT (lastFrame, (int) ticks.size() - 20) << "and then the frames stop";
}

TEST (AnalyserCoverGate, CoveredStopsFramesAndRendersUnlessTheSwitchIsSet)
{
    const bool switchSet = coverGateSwitchSet();
    std::printf ("KESTAL_NOCOVERGATE %s\n", switchSet ? "set" : "(unset)");
    EXPECT_EQ (FFTMeterComponent::coverGateDisabled(), switchSet);

    LoopRig rig;
    auto& a = *rig.analyser;
    a.covered = true;
    a.setTraceMode (FFTMeterComponent::traceMaxHold); // wants a frame on every tick
    for (juce::uint32 i = 0; i < 6; ++i)
    {
        publishSineFrame (rig.processor.postChainRing, i, 300, 0.5f);
        rig.advance (16.0);
        EXPECT_EQ (tickHandsOff (a), switchSet) << "tick " << i;
    }
    EXPECT_EQ (a.spectrumWorker != nullptr, switchSet) << "no spectrum thread while covered";
    if (! switchSet)
    {
        EXPECT_EQ (a.spectrumRenders.load(), 0);
    }

    // Uncovered, frames come at once.
    a.covered = false;
    rig.advance (16.0);
    EXPECT_TRUE (tickHandsOff (a));

    // The worker's frames obey the same gate (its frames are counted by its signature).
    a.covered = true;
    a.workerMode = true;
    const auto before = a.lastWorkerSignature.load();
    proctest::setParam (rig.processor, "comp_lc", 150.0f);
    a.runWorkerFrame (rig.nowMs.load());
    EXPECT_EQ (a.lastWorkerSignature != before, switchSet);
    a.workerMode = false;
}

TEST (AnalyserFrameLoop, SpectrumRenderSkipsADegeneratePlotAndARenderThatASizeChangeOverran)
{
    LoopRig rig (400, 200);
    auto& a = *rig.analyser;
    a.spectrumRenderScale = 2.0f;
    publishSineFrame (rig.processor.postChainRing, 0, 300, 0.5f);
    a.analyserTick();
    a.handOffSpectra();

    a.renderSpectrumImage();
    ASSERT_EQ (a.spectrumRenders.load(), 1);
    const auto first = a.spectrumFrontImage;
    EXPECT_EQ (first.getWidth(), 800);
    EXPECT_EQ (first.getHeight(), 400);
    EXPECT_EQ (a.spectrumFrontScale, 2.0f);

    // Plots of 2 px or less in either direction: skipped, the last image stays.
    struct Size
    {
        int w, h;
        bool skip;
    };
    for (const Size s : { Size { 58, 200, true }, Size { 400, 50, true }, Size { 59, 51, false } })
    {
        SCOPED_TRACE (testing::Message() << s.w << " x " << s.h);
        a.setSize (s.w, s.h);
        const int skips = a.spectrumSkips.load();
        const auto front = a.spectrumFrontImage;
        a.renderSpectrumImage();
        EXPECT_EQ (a.spectrumSkips.load() - skips, s.skip ? 1 : 0);
        EXPECT_EQ (a.spectrumFrontImage == front, s.skip);
        if (! s.skip)
        {
            EXPECT_EQ (a.spectrumFrontImage.getWidth(), std::max (8, s.w * 2));
        }
    }

    // The scale is limited to 0.5 .. 8 and the image is at least 8 px each way.
    a.setSize (400, 200);
    a.spectrumRenderScale = 20.0f;
    a.renderSpectrumImage();
    EXPECT_EQ (a.spectrumFrontImage.getWidth(), 3200);
    a.spectrumRenderScale = 0.1f;
    a.renderSpectrumImage();
    EXPECT_EQ (a.spectrumFrontImage.getWidth(), 200);
    a.spectrumRenderScale = 1.0f;

    // A size change while drawing: the render is thrown away and the spectrum thread renders again
    // with the new size.
    juce::WaitableEvent published;
    std::atomic<bool> armed { true };
    a.onSpectrumDrawn = [&]
    {
        if (armed.exchange (false))
            a.setSize (500, 220);
    };
    a.onSpectrumPublished = [&] { published.signal(); };
    a.startSpectrumWorker();
    const auto before = a.spectrumFrontImage;
    const int skips = a.spectrumSkips.load();
    const int renders = a.spectrumRenders.load();
    a.renderSpectrumImage();
    EXPECT_EQ (a.spectrumSkips.load(), skips + 1);
    ASSERT_TRUE (published.wait (10000)) << "a new render follows";
    EXPECT_EQ (a.spectrumRenders.load(), renders + 1);
    EXPECT_FALSE (a.spectrumFrontImage == before);
    EXPECT_EQ (a.spectrumFrontImage.getWidth(), 500);
    EXPECT_EQ (a.spectrumFrontImage.getHeight(), 220);
}

TEST (AnalyserFrameLoop, PaintGovernorTiers)
{
    // Each sequence primes the smoothed paint time at a steady value (no proposal), then feeds
    // another; the tier moves on the 12th consecutive proposal.
    struct Case
    {
        const char* name;
        int startTier;
        double primeMs, paintMs;
        int changesAt; // frame of the change after the prime (1-based), 0 for none within 60
        int newTier;
    };
    const Case cases[] = {
        { "0 -> 1 above 13 ms", 0, 10.0, 100.0, 12, 1 },
        { "0 stays at 13 ms", 0, 10.0, 13.0, 0, 0 },
        { "1 -> 2 above 20 ms", 1, 15.0, 100.0, 12, 2 },
        { "1 stays at 20 ms", 1, 15.0, 20.0, 0, 1 },
        { "1 -> 0 below 6 ms", 1, 6.5, 0.0, 12, 0 },
        { "1 stays at 6 ms", 1, 8.0, 6.0, 0, 1 },
        { "2 -> 1 below 10 ms", 2, 11.0, 0.0, 12, 1 },
        { "2 stays at 10 ms", 2, 15.0, 10.0, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopRig rig;
        auto& a = *rig.analyser;
        a.paintTier = c.startTier;
        a.paintEmaMs = c.primeMs;
        double t = 0.0;
        for (int i = 0; i < 200; ++i)
            a.updatePaintGovernor (c.primeMs, t += 16.0);
        ASSERT_EQ (a.paintTier.load(), c.startTier) << "the prime proposes nothing";
        int changedAt = 0;
        for (int i = 1; i <= 60 && changedAt == 0; ++i)
        {
            a.updatePaintGovernor (c.paintMs, t += 16.0);
            if (a.paintTier.load() != c.startTier)
                changedAt = i;
        }
        EXPECT_EQ (changedAt, c.changesAt);
        EXPECT_EQ (a.paintTier.load(), c.newTier);
    }

    // A break in the proposals starts the count again; a change within 1500 ms of the last waits.
    LoopRig rig;
    auto& a = *rig.analyser;
    double t = 0.0;
    // Just under 13 ms, so that one quick paint breaks the run of proposals.
    for (int i = 0; i < 200; ++i)
        a.updatePaintGovernor (12.9, t += 16.0);
    for (int i = 0; i < 11; ++i)
        a.updatePaintGovernor (14.0, t += 16.0);
    a.updatePaintGovernor (0.0, t += 16.0); // back under 13 ms: no proposal
    ASSERT_LT (a.paintEmaMs, 13.0);
    for (int i = 0; i < 11; ++i)
        a.updatePaintGovernor (100.0, t += 16.0);
    EXPECT_EQ (a.paintTier.load(), 0) << "11 + 11 proposals with a break between";
    a.updatePaintGovernor (100.0, t += 16.0);
    ASSERT_EQ (a.paintTier.load(), 1);
    const double changedAt = t;
    EXPECT_EQ (a.tierChanges, 1);
    EXPECT_EQ (a.highestTier, 1);

    // Now far above 20 ms: proposals for tier 2 from the next frame, but not before 1500 ms passed.
    for (int i = 0; i < 40; ++i)
        a.updatePaintGovernor (100.0, t += 10.0);
    EXPECT_EQ (a.paintTier.load(), 1) << "40 proposals within 400 ms";
    while (t < changedAt + 1500.0)
    {
        a.updatePaintGovernor (100.0, t = std::min (t + 10.0, changedAt + 1500.0));
        ASSERT_EQ (a.paintTier.load(), 1) << "at " << t - changedAt << " ms";
    }
    a.updatePaintGovernor (100.0, t += 0.5);
    EXPECT_EQ (a.paintTier.load(), 2) << "the first proposal more than 1500 ms after the change";
    EXPECT_EQ (a.tierChanges, 2);
    EXPECT_EQ (a.highestTier, 2);
    EXPECT_GT (a.paintEmaPeakMs, 90.0);

    // paint measures itself with the clock and feeds the governor.
    LoopRig timed;
    auto& b = *timed.analyser;
    b.clockMs = [&timed] { timed.advance (5.0); return timed.nowMs.load(); };
    auto picture = juce::Image (juce::Image::ARGB, 800, 300, true);
    juce::Graphics g (picture);
    b.paint (g);
    EXPECT_GT (b.paintEmaMs, 0.0);
}

TEST (AnalyserFrameLoop, BackingScaleTable)
{
    using D = FFTMeterComponent::DisplayArea;
    struct Case
    {
        const char* name;
        juce::Rectangle<int> screen;
        int width;
        std::vector<D> displays;
        float scale;
    };
    const Case cases[] = {
        { "one display", { 100, 100, 800, 300 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 } }, 1.0f },
        { "largest intersection", { 1800, 100, 800, 300 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 }, { { 1920, 0, 2560, 1440 }, 2.0 } }, 2.0f },
        { "largest first", { 1000, 100, 800, 300 }, 800, { { { 0, 0, 1920, 1080 }, 1.5 }, { { 1920, 0, 2560, 1440 }, 2.0 } }, 1.5f },
        { "tie: the later display", { 1520, 100, 800, 300 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 }, { { 1920, 0, 1920, 1080 }, 1.25 } }, 1.25f },
        { "off every display: the later", { 5000, 5000, 800, 300 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 }, { { 1920, 0, 1920, 1080 }, 3.0 } }, 3.0f },
        { "no displays", { 0, 0, 800, 300 }, 800, {}, 2.0f },
        { "zoomed 150 %", { 0, 0, 1200, 450 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 } }, 1.5f },
        { "never below 0.5", { 0, 0, 200, 75 }, 800, { { { 0, 0, 1920, 1080 }, 1.0 } }, 0.5f },
        { "zero width counts as ratio 1", { 0, 0, 0, 0 }, 0, { { { 0, 0, 1920, 1080 }, 1.75 } }, 1.75f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (FFTMeterComponent::computeBackingScale (c.screen, c.width, c.displays), c.scale) << c.name;

    // The member reads the displays from its source.
    LoopRig rig;
    auto& a = *rig.analyser;
    a.displaySource = [] { return std::vector<D> { { { 0, 0, 400, 400 }, 1.0 }, { { 400, 0, 1000, 1000 }, 2.0 } }; };
    a.setTopLeftPosition (300, 0);
    a.updateBackingScale();
    EXPECT_FLOAT_EQ (a.backingScale.load(), 2.0f);
}

TEST (AnalyserFrameLoop, HeaderRowAtTwoSizesAndTheResetPill)
{
    static const char* const tiltTexts[] = { "FLAT", "-4.5", "+6.0" };
    static const char* const readoutTexts[] = { "XX-Large" };
    static const char* const speedTexts[] = { "NORMAL" };
    const int b = measurePillWidth (tiltTexts, 3);
    const int c = measurePillWidth (readoutTexts, 1);
    const int e = measurePillWidth (speedTexts, 1);

    for (const auto size : { juce::Point<int> (1172, 335), juce::Point<int> (760, 240) })
    {
        SCOPED_TRACE (testing::Message() << size.x << " x " << size.y);
        LoopRig rig (size.x, size.y);
        auto& an = *rig.analyser;
        const int r = 28 + (size.x - 56);
        const int a = r - b;
        const int d = a - c - 98;
        struct Row
        {
            const char* name;
            juce::Component* child;
            int x, width;
        };
        const Row rows[] = {
            { "range", &an.floorButton, r - 56, 56 },     { "ZOOM", &an.zoomLabel, r - 96, 36 },
            { "tilt", &an.tiltButton, a - 98, b },         { "TILT", &an.tiltLabel, a - 128, 30 },
            { "read-out", &an.readoutButton, d - 40, c }, { "READOUT", &an.readoutLabel, d - 98, 56 },
            { "TIPS", &an.tipsButton, d - 148, 38 },       { "FFT ON", &an.fftOnButton, 28, 54 },
            { "ALL", &an.traceButtons[0], 92, 34 },        { "DRY", &an.traceButtons[1], 128, 34 },
            { "WET", &an.traceButtons[2], 164, 34 },       { "HOLD", &an.traceButtons[3], 200, 42 },
            { "MAX H", &an.traceButtons[4], 244, 50 },     { "FOCUS", &an.focusLabel, 310, 30 },
            { "speed", &an.speedButton, 343, e },
        };
        for (const auto& row : rows)
            EXPECT_EQ (row.child->getBounds(), juce::Rectangle<int> (row.x, 4, row.width, 17)) << row.name;
        const int tipsWidth = d - e - 511 >= 41 ? d - e - 511 : 40;
        EXPECT_EQ (an.tipsLineArea, juce::Rectangle<int> (e + 353, 4, tipsWidth, 17));
        EXPECT_EQ (an.zoomSlider.getBounds(), juce::Rectangle<int> (28, an.plotArea.getBottom() + 14, an.plotArea.getWidth(), 8));
        const juce::Rectangle<int> pill (r - 60, 34, 46, 14);
        EXPECT_EQ (an.resetButton.getBounds(), pill);

        // The timer puts the RESET pill back where it belongs.
        an.resetButton.setBounds (0, 0, 10, 10);
        an.timerCallback();
        EXPECT_EQ (an.resetButton.getBounds(), pill);
    }
    LoopRig small (1172, 335);
    EXPECT_GT (small.analyser->tipsLineArea.getWidth(), 40) << "the editor's size has room for the tips line";
    LoopRig narrow (760, 240);
    EXPECT_EQ (narrow.analyser->tipsLineArea.getWidth(), 40);
}

TEST (AnalyserFrameLoop, ChromeLayerPacingAndVisibleChildren)
{
    LoopRig rig (1172, 335);
    MasteringLookAndFeel lookAndFeel;
    kestal::test::ScopedDefaultLookAndFeel scoped (lookAndFeel);
    auto& a = *rig.analyser;
    a.sendLookAndFeelChange();
    a.backingScale = 2.0f;

    struct Step
    {
        double advanceMs;
        bool pointerOver, renders;
    };
    const Step steps[] = { { 0.0, false, true },   { 249.0, false, false }, { 1.0, false, true }, { 32.0, true, false },
                           { 1.0, true, true },    { 33.0, true, true },    { 33.0, false, false }, { 217.0, false, true } };
    for (const auto& s : steps)
    {
        rig.advance (s.advanceMs);
        rig.pointerOver = s.pointerOver;
        const int before = a.chromeGeneration.load();
        a.renderChromeLayer();
        EXPECT_EQ (a.chromeGeneration.load() != before, s.renders) << "+" << s.advanceMs << (s.pointerOver ? " over" : "");
    }

    a.tipsButton.setVisible (false);
    rig.advance (1000.0);
    a.renderChromeLayer();
    juce::Image chrome;
    {
        const juce::SpinLock::ScopedLockType sl (a.chromeLock);
        chrome = a.chromeImage;
        EXPECT_EQ (a.chromeScale, 2.0f);
    }
    ASSERT_EQ (chrome.getWidth(), 2344);
    ASSERT_EQ (chrome.getHeight(), 670);
    kestal::test::writeSnapshot (chrome, "analyser_chrome_layer");

    const auto opaquePixels = [&chrome] (juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY() * 2; y < area.getBottom() * 2; ++y)
            for (int x = area.getX() * 2; x < area.getRight() * 2; ++x)
                n += chrome.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return n;
    };
    EXPECT_GT (opaquePixels (a.fftOnButton.getBounds()), 100) << "a visible button";
    EXPECT_GT (opaquePixels (a.resetButton.getBounds()), 100) << "the RESET pill";
    EXPECT_EQ (opaquePixels (a.tipsButton.getBounds()), 0) << "a hidden child";
    EXPECT_EQ (opaquePixels ({ 300, 120, 400, 100 }), 0) << "the plot has no chrome";
}

TEST (AnalyserFrameLoop, WorkerFramesFallOnTheSixtyHertzGrid)
{
    // The pacing alone.
    EXPECT_DOUBLE_EQ (FFTMeterComponent::nextWorkerDeadline (0.0, false, 100.0), 100.0 + frameGridMs);
    EXPECT_DOUBLE_EQ (FFTMeterComponent::nextWorkerDeadline (116.0, true, 120.0), 116.0 + frameGridMs);
    EXPECT_DOUBLE_EQ (FFTMeterComponent::nextWorkerDeadline (116.0, true, 166.0), 116.0 + frameGridMs) << "50 ms late: kept";
    EXPECT_DOUBLE_EQ (FFTMeterComponent::nextWorkerDeadline (116.0, true, 166.5), 166.5 + frameGridMs) << "more: re-anchored";
    struct Wait
    {
        double deadline, now;
        int ms;
    };
    for (const Wait w : { Wait { 116.7, 100.0, 16 }, Wait { 116.7, 115.0, 1 }, Wait { 116.7, 116.0, 1 }, Wait { 116.7, 130.0, 1 },
                          Wait { 118.0, 100.0, 18 } })
        EXPECT_EQ (FFTMeterComponent::workerWaitMs (w.deadline, w.now), w.ms) << w.deadline << " at " << w.now;

    // The worker's loop on the test's clock: each pass waits its returned time; frames start on the
    // grid from the first one, a stall of more than 50 ms re-anchors it.
    LoopRig rig;
    auto& a = *rig.analyser;
    FFTMeterComponent::AnalyserWorker worker (a);
    EXPECT_EQ (worker.runOnce(), 50) << "worker mode off: the loop idles";
    a.workerMode = true;

    const double start = rig.nowMs.load();
    double anchor = start;
    int k = 0;
    const auto pass = [&] (double extraMs)
    {
        rig.advance (extraMs);
        const int wait = worker.runOnce();
        ++k;
        EXPECT_GE (wait, 1);
        EXPECT_NEAR (worker.deadlineMs, anchor + k * frameGridMs, 1.0e-9) << "pass " << k;
        rig.advance (wait);
        return wait;
    };
    for (int i = 0; i < 30; ++i)
        pass (0.0);
    EXPECT_NEAR (rig.nowMs.load(), start + 30 * frameGridMs, 1.0) << "30 frames take half a second";

    // A slow frame (the pass starts 40 ms late) stays on the grid and waits the least.
    EXPECT_EQ (pass (40.0), 1);
    // A stall of more than 50 ms: the grid starts again at that pass.
    rig.advance (60.0);
    anchor = rig.nowMs.load();
    k = 0;
    pass (0.0);
    for (int i = 0; i < 5; ++i)
        pass (0.0);

    // Worker mode off: the deadline is forgotten.
    a.workerMode = false;
    EXPECT_EQ (worker.runOnce(), 50);
    EXPECT_FALSE (worker.hasDeadline);
}

TEST (AnalyserFrameLoop, AutoRetriesComeAfter15And60And240Seconds)
{
    LoopRig rig;
    auto& a = *rig.analyser;
    DebugLogRing::instance().clear();
    a.rendererAttached = true; // the GPU path, as far as the governor can tell
    ASSERT_EQ (a.engineChoice.load(), 0);

    const auto retryLines = []
    {
        juce::StringArray out;
        for (const auto& line : DebugLogRing::instance().snapshot())
            if (line.contains ("analyser AUTO retrying GPU"))
                out.add (line.fromFirstOccurrenceOf ("analyser", true, false));
        return out;
    };

    // Slow frames until the AUTO governor falls back to the CPU at the given time.
    const auto fallBackAt = [&] (double t)
    {
        // The GPU path again: a retry's decision finds no device here and takes the pretended layer off.
        a.rendererAttached = true;
        const bool native = a.nativeAllowed.load();
        const int limit = native ? 240 : 90;
        for (int i = 1; i <= limit; ++i)
        {
            EXPECT_FALSE (a.autoFellBack.load()) << "frame " << i;
            a.runAutoGovernor (native ? 30.5 : 25.5, t);
        }
        EXPECT_TRUE (a.autoFellBack.load());
    };

    double t = rig.nowMs.load();
    const double delays[] = { 15000.0, 60000.0, 240000.0 };
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        SCOPED_TRACE (testing::Message() << "attempt " << attempt);
        fallBackAt (t);
        const double due = t + delays[attempt - 1];
        EXPECT_DOUBLE_EQ (a.gpuRetryAtMs.load(), due);

        rig.nowMs = due - 1.0;
        a.onVBlank();
        EXPECT_TRUE (a.autoFellBack.load()) << "not yet";
        rig.nowMs = due;
        a.onVBlank();
        EXPECT_FALSE (a.autoFellBack.load());
        EXPECT_EQ (a.gpuRetryAtMs.load(), 0.0);
        const auto lines = retryLines();
        ASSERT_EQ (lines.size(), attempt);
        EXPECT_EQ (lines[attempt - 1], "analyser AUTO retrying GPU (attempt " + juce::String (attempt) + "/3)");
        t = due + 5000.0;
    }

    // A fourth fall-back gets no retry.
    fallBackAt (t);
    rig.nowMs = t + 1.0e7;
    a.onVBlank();
    EXPECT_TRUE (a.autoFellBack.load());
    EXPECT_EQ (retryLines().size(), 3);

    // Frames within the limit reset the count; without the native path the limit is 90 over 25 ms.
    a.setEngineChoice (2);
    a.setEngineChoice (0);
    a.rendererAttached = true;
    EXPECT_FALSE (a.autoFellBack.load());
    EXPECT_EQ (a.gpuRetryBackoffMs.load(), 15000.0);
    a.nativeAllowed = false;
    for (int i = 0; i < 89; ++i)
        a.runAutoGovernor (25.5, t);
    a.runAutoGovernor (25.0, t);
    for (int i = 0; i < 89; ++i)
        a.runAutoGovernor (25.5, t);
    EXPECT_FALSE (a.autoFellBack.load()) << "a frame within 25 ms started the count again";
    a.runAutoGovernor (25.5, t);
    EXPECT_TRUE (a.autoFellBack.load());
    bool fallBackLogged = false;
    for (const auto& line : DebugLogRing::instance().snapshot())
        fallBackLogged |= line.contains ("analyser AUTO -> CPU (compose ") && line.endsWith (" ms on this display - GPU pipeline too slow)");
    EXPECT_TRUE (fallBackLogged);

    // Other engine choices never fall back.
    a.setEngineChoice (1);
    for (int i = 0; i < 300; ++i)
        a.runAutoGovernor (50.0, t);
    EXPECT_FALSE (a.autoFellBack.load());
    a.rendererAttached = false;
}

TEST (AnalyserFrameLoop, WorkerSwitchStartsTheAnalyserThread)
{
    LoopRig rig;
    auto& a = *rig.analyser;
    a.clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    EXPECT_EQ (a.analyserWorker, nullptr) << "threads start on demand";
    EXPECT_EQ (a.spectrumWorker, nullptr);

    a.setWorkerModeForTesting (true);
    EXPECT_TRUE (a.workerMode.load());
    ASSERT_NE (a.analyserWorker, nullptr);
    EXPECT_EQ (a.analyserWorker->getThreadName(), "KESTAL analyser");
    EXPECT_TRUE (a.analyserWorker->isThreadRunning());

    // Trace commands go to the worker while it owns the frames; the message thread's tick only keeps
    // the chrome and the scale current.
    a.postTraceCommands (FFTMeterComponent::commandSeedMaxHold);
    // The worker's next frame takes it (bounded wait for another thread, not for time).
    const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (a.pendingTraceCommands.load() != 0 && juce::Time::getMillisecondCounterHiRes() < until)
        std::this_thread::yield();
    a.onVBlank();
    EXPECT_EQ (a.vblankTickCount, 0);
    EXPECT_GT (a.chromeGeneration.load(), 0);

    a.setWorkerModeForTesting (false);
    EXPECT_FALSE (a.workerMode.load());
    EXPECT_EQ (a.pendingTraceCommands.load(), 0) << "the worker took the posted command";
    EXPECT_TRUE (a.maxHoldValid.load());
    // A worker that had passed its mode check before the switch may still take the frame once: the
    // tick skips while it is inside (bounded wait for that thread, not for time).
    const auto untilOwned = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    do
        a.onVBlank();
    while (a.vblankTickCount == 0 && juce::Time::getMillisecondCounterHiRes() < untilOwned);
    EXPECT_EQ (a.vblankTickCount, 1);
}

TEST (AnalyserFrameLoopThreads, CreateAndDestroyWithAudioRunning)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    proctest::prepare (processor, 48000.0, 256);

    // The audio side of what the analyser reads: both rings fed block by block, as the render path
    // feeds them.
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::int64 t = 0;
        while (! stop.load())
        {
            fillTestSignal (buffer, t, 48000.0);
            processor.feedAnalyserRing (buffer, 0);
            processor.feedAnalyserRing (buffer, 1);
        }
    });

    const unsigned seed = 20261217u;
    std::printf ("create/destroy seed %u\n", seed);
    std::mt19937 random (seed);
    for (int cycle = 0; cycle < 24; ++cycle)
    {
        auto a = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        a->setSize (600 + (int) (random() % 200), 240);
        const int ticks = (int) (random() % 12);
        for (int i = 0; i < ticks; ++i)
        {
            a->onVBlank();
            if (i == ticks / 2)
            {
                auto picture = a->createComponentSnapshot (a->getLocalBounds());
                EXPECT_TRUE (picture.isValid());
            }
        }
        if (cycle % 3 == 1)
        {
            a->setWorkerModeForTesting (true);
            for (int i = 0; i < ticks; ++i)
                a->onVBlank();
            if (cycle % 2 == 0)
                a->setWorkerModeForTesting (false);
        }
        if (cycle % 4 == 2)
            a->setSize (500, 200); // a render may be running for the old size
        a.reset();
    }

    stop.store (true);
    audio.join();
}

TEST (AnalyserFrameLoopWindow, AnalyserInAWindowRunsItsSpectrumThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler(); // once JUCE has opened the display
    MasteringLookAndFeel lookAndFeel;
    kestal::test::ScopedDefaultLookAndFeel scoped (lookAndFeel);
    MasteringChainProcessor processor;
    proctest::prepare (processor, 48000.0, 512);

    // A fixed stretch of the test signal first, so the picture does not depend on the audio thread.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::int64 t = 0;
    for (int i = 0; i < 64; ++i)
    {
        fillTestSignal (buffer, t, 48000.0);
        processor.processBlock (buffer, midi);
    }

    FFTMeterComponent a (processor, processor.apvts);
    a.sendLookAndFeelChange();
    a.setBounds (0, 0, 1172, 335);
    a.addToDesktop (0);
    a.setVisible (true);
    ASSERT_NE (a.getPeer(), nullptr);

    juce::WaitableEvent published;
    a.onSpectrumPublished = [&published] { published.signal(); };
    std::atomic<double> now { 50000.0 };
    a.clockMs = [&now] { return now.load(); };
    a.timerCallback();
    EXPECT_TRUE (a.frameHandOffs > 0) << "new audio asks for a frame";
    ASSERT_TRUE (published.wait (10000));

    ASSERT_NE (a.spectrumWorker, nullptr);
    EXPECT_TRUE (a.spectrumWorker->isThreadRunning());
    EXPECT_EQ (a.spectrumWorker->getThreadName(), "KESTAL spectrum render");
    EXPECT_EQ (a.analyserWorker, nullptr) << "no analyser worker on the CPU path";
    EXPECT_FALSE (a.workerMode.load());

    // Audio keeps coming on another thread while the loop ticks.
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer m;
        juce::int64 at = t;
        while (! stop.load())
        {
            fillTestSignal (b, at, 48000.0);
            processor.processBlock (b, m);
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        now.store (now.load() + 16.0);
        a.timerCallback();
    }
    stop.store (true);
    audio.join();
    // Armed before the tick: the render it asks for may be published before the tick returns.
    published.reset();
    now.store (now.load() + 16.0);
    a.timerCallback();
    ASSERT_TRUE (published.wait (10000));

    auto picture = a.createComponentSnapshot (a.getLocalBounds());
    kestal::test::writeSnapshot (picture, "analyser_frame_loop_live");
    juce::Image front;
    {
        const juce::SpinLock::ScopedLockType sl (a.spectrumImageLock);
        front = a.spectrumFrontImage;
    }
    ASSERT_TRUE (front.isValid());
    kestal::test::writeSnapshot (front, "analyser_spectrum_layer");

    // The WET trace of the tones reaches well up into the plot: its stroke colour appears there.
    const auto plot = a.plotBounds().toNearestInt();
    int traced = 0;
    for (int y = plot.getY(); y < plot.getY() + plot.getHeight() / 2; ++y)
        for (int x = plot.getX(); x < plot.getRight(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            traced += (c.getRed() > 150 && c.getGreen() < 120 && c.getBlue() > 60) ? 1 : 0;
        }
    EXPECT_GT (traced, 40);
    a.removeFromDesktop();
}
