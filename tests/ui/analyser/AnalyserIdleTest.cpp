// The analyser at rest: frames only while the picture can change, no transforms while nobody can
// see the traces, and the same traces as a plain transform for programme that is playing.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "ui/analyser/FFTMeterComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double blockMs = 1000.0 * block / rate;

// The processor playing in real time by the analyser's clock: every block is followed by one tick.
struct PlayingRig
{
    PlayingRig()
    {
        proctest::prepare (processor, rate, block);
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->clockMs = [this] { return nowMs.load(); };
        analyser->pointerOverForTesting = [] { return false; };
        analyser->shownForTesting = [this] { return shown; };
        analyser->setSize (800, 300);
    }

    // Plays for the given time (ms), programme or digital silence; f (tick time) runs after each tick.
    void play (double ms, bool programme, const std::function<void (double)>& f = {})
    {
        for (double end = nowMs + ms; nowMs.load() < end;)
        {
            feedBlock (programme);
            nowMs.store (nowMs.load() + blockMs);
            analyser->onVBlank();
            if (f)
                f (nowMs);
        }
    }

    void feedBlock (bool programme)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        {
            buffer.clear();
            if (programme)
                for (int j = 0; j < block; ++j, ++t)
                {
                    const float v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) t / rate)
                                    + 0.05f * noise (rng);
                    buffer.setSample (0, j, v);
                    buffer.setSample (1, j, 0.8f * v);
                }
            processor.processBlock (buffer, midi);
        }
    }

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    // The spectrum worker reads the clock too.
    std::atomic<double> nowMs { 10000.0 };
    bool shown = true;
    juce::int64 t = 0;
    std::mt19937 rng { 20261217u };
    std::normal_distribution<float> noise { 0.0f, 1.0f };
    std::unique_ptr<FFTMeterComponent> analyser;
};

bool atFloor (const std::vector<float>& spectrum)
{
    return std::all_of (spectrum.begin() + 1, spectrum.end(), [] (float v) { return v == FFTMeterComponent::floorDb; });
}
} // namespace

TEST (AnalyserIdle, SilenceAfterMusicStopsTheFramesOnceTheTracesRest)
{
    PlayingRig rig;
    auto& a = *rig.analyser;
    rig.play (2000.0, true);
    ASSERT_GT (a.transformsRun, 0);
    ASSERT_FALSE (atFloor (a.wetSpectrum));

    // Five seconds of digital silence through the chain: frames go on while the traces fall and for
    // 300 ms after the last block that moved them, then stop for good.
    const double silenceStart = rig.nowMs;
    double lastMoveMs = silenceStart, lastFrameMs = silenceStart;
    int frames = a.frameHandOffs;
    auto wetBefore = a.wetSpectrum;
    auto dryBefore = a.drySpectrum;
    rig.play (5000.0, false, [&] (double now) {
        if (a.wetSpectrum != wetBefore || a.drySpectrum != dryBefore)
            lastMoveMs = now;
        if (a.frameHandOffs != frames)
            lastFrameMs = now;
        frames = a.frameHandOffs;
        wetBefore = a.wetSpectrum;
        dryBefore = a.drySpectrum;
    });
    std::printf ("traces rested %.0f ms into the silence, last frame %.0f ms in\n", lastMoveMs - silenceStart,
                 lastFrameMs - silenceStart);
    EXPECT_TRUE (atFloor (a.wetSpectrum));
    EXPECT_TRUE (atFloor (a.drySpectrum));
    EXPECT_LT (lastMoveMs - silenceStart, 3500.0) << "the traces reach the floor";
    EXPECT_LE (lastFrameMs - lastMoveMs, 300.0 + blockMs) << "frames stop 300 ms after the last change";

    // At rest: silence costs no transform and no frame.
    const int transforms = a.transformsRun;
    const int restingFrames = a.frameHandOffs;
    rig.play (5000.0, false);
    EXPECT_EQ (a.transformsRun, transforms);
    EXPECT_EQ (a.frameHandOffs, restingFrames);

    // Programme brings frames back with the first block that moves the traces.
    int blocks = 0;
    while (a.frameHandOffs == restingFrames && blocks < 40)
    {
        rig.play (blockMs, true);
        ++blocks;
    }
    std::printf ("frames resumed after %d block(s) of programme\n", blocks);
    EXPECT_GT (a.frameHandOffs, restingFrames);
    EXPECT_GT (a.transformsRun, transforms);
    EXPECT_LE (blocks, 20);
}

TEST (AnalyserIdle, FftOffHiddenOrCoveredAnalysesNothingAndMakesNoFrames)
{
    struct Case
    {
        const char* name;
        std::function<void (PlayingRig&, bool idle)> set;
    };
    const Case cases[] = {
        { "FFT OFF", [] (PlayingRig& r, bool idle) { r.analyser->fftOn = ! idle; } },
        { "hidden", [] (PlayingRig& r, bool idle) { r.shown = ! idle; } },
        { "covered by the image view", [] (PlayingRig& r, bool idle) { r.analyser->covered = idle; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayingRig rig;
        auto& a = *rig.analyser;
        rig.play (500.0, true);
        ASSERT_GT (a.frameHandOffs, 20);

        // The switch itself may take one frame (FFT OFF clears the traces); then nothing while
        // programme plays, however long.
        c.set (rig, true);
        rig.play (2.0 * blockMs, true);
        const int frames = a.frameHandOffs;
        const int transforms = a.transformsRun;
        rig.play (3000.0, true);
        EXPECT_EQ (a.frameHandOffs, frames);
        EXPECT_EQ (a.transformsRun, transforms);
        EXPECT_TRUE (atFloor (a.wetSpectrum)) << "out of sight, the traces wait at the floor";

        // Back in sight: frames and analysis resume with the next block.
        c.set (rig, false);
        rig.play (blockMs, true);
        EXPECT_GT (a.frameHandOffs, frames);
        EXPECT_GT (a.transformsRun, transforms);
    }
}

TEST (AnalyserIdle, TracesMatchAPlainTransformOfTheFrame)
{
    // A frame of steady programme (tones and noise, seed printed) at both resolutions, and frames
    // just under and over the level at which every bin reads the floor. Reference: JUCE's
    // frequency-only transform of the same windowed frame, as the analyser did it before.
    const unsigned seed = 4711u;
    std::printf ("seed %u\n", seed);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);

    struct Case
    {
        const char* name;
        int resolution;
        float toneGain, noiseGain;
    };
    const Case cases[] = {
        { "programme, STANDARD", 0, 0.3f, 0.02f },
        { "programme, HIGH RES", 1, 0.3f, 0.02f },
        { "quiet programme, HIGH RES", 1, 1.0e-4f, 1.0e-5f },
        { "just under the floor", 0, 0.0f, 0.3e-7f },
        { "just over the floor", 0, 0.0f, 3.0e-6f },
    };

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    FFTMeterComponent a (processor, processor.apvts);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        a.activeResolution = c.resolution;
        const int n = c.resolution == 1 ? 16384 : 8192;

        std::vector<float> frame ((size_t) AnalyserRing::ringLength);
        for (size_t j = 0; j < frame.size(); ++j)
        {
            const double x = (double) j;
            const float tones = (float) (std::sin (0.0371 * x) + 0.5 * std::sin (0.61 * x + 1.0) + 0.1 * std::sin (2.2 * x + 2.0));
            frame[j] = std::clamp (c.toneGain * tones + c.noiseGain * noise (rng), -0.999999f, 0.999999f);
        }
        if (c.noiseGain < 1.0e-7f)
            ASSERT_LT (*std::max_element (frame.begin(), frame.end()), FFTMeterComponent::silentFramePeak);

        // Reference.
        std::vector<float> ref (2 * (size_t) n, 0.0f);
        std::copy (frame.end() - n, frame.end(), ref.begin());
        juce::dsp::WindowingFunction<float> window ((size_t) n, juce::dsp::WindowingFunction<float>::blackmanHarris);
        std::vector<float> w ((size_t) n, 1.0f);
        window.multiplyWithWindowingTable (w.data(), (size_t) n);
        double sum = 0.0, weighted = 0.0;
        for (int j = 0; j < n; ++j)
        {
            sum += w[(size_t) j];
            weighted += (double) ref[(size_t) j] * (double) w[(size_t) j];
        }
        for (int j = 0; j < n; ++j)
            ref[(size_t) j] -= (float) (weighted / sum);
        window.multiplyWithWindowingTable (ref.data(), (size_t) n);
        juce::dsp::FFT fft (c.resolution == 1 ? 14 : 13);
        fft.performFrequencyOnlyForwardTransform (ref.data(), false);

        std::copy (frame.begin(), frame.end(), a.fftWork.begin());
        std::vector<float> out ((size_t) FFTMeterComponent::spectrumBins, 5.0f);
        const int transforms = a.transformsRun;
        a.analyseBlock (out.data(), true);
        EXPECT_EQ (a.transformsRun - transforms, c.noiseGain < 1.0e-7f ? 0 : 1);

        double worst = 0.0;
        int worstBin = 0;
        for (int k = 1; k < n / 2; ++k)
        {
            const float v = ref[(size_t) k] / (float) (sum * 0.5);
            const float expected = v > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (v)) : -120.0f;
            const double allowed = expected > -100.0f ? 0.01 : 0.5;
            const double diff = std::abs ((double) out[(size_t) k] - expected);
            if (diff / allowed > worst)
            {
                worst = diff / allowed;
                worstBin = k;
            }
        }
        EXPECT_LE (worst, 1.0) << "bin " << worstBin;
        EXPECT_EQ (out[0], 5.0f) << "DC is never written";
        if (n == 8192)
            EXPECT_EQ (out[4096], 5.0f) << "STANDARD stops at bin 4095";
    }
}

TEST (AnalyserIdle, TraceOutlinesAreJuceRoundedCornersAndTheSpectrumImageIsReused)
{
    // Polylines like the traces' (one vertex per column, flat runs, a repeated first point): the
    // rounded outline has exactly the points of juce::Path::createPathWithRoundedCorners.
    std::mt19937 rng (99u);
    std::uniform_real_distribution<float> level (20.0f, 280.0f);
    for (int count : { 1, 2, 3, 7, 640 })
    {
        SCOPED_TRACE (count);
        std::vector<float> xs, ys;
        for (int i = 0; i < count; ++i)
        {
            xs.push_back (28.0f + (float) std::max (0, i - 1));
            ys.push_back (i % 5 == 3 && i > 0 ? ys.back() : level (rng));
        }
        juce::Path line;
        line.startNewSubPath (xs[0], ys[0]);
        for (int i = 1; i < count; ++i)
            line.lineTo (xs[(size_t) i], ys[(size_t) i]);
        const auto expected = line.createPathWithRoundedCorners (2.0f);

        juce::Path built;
        FFTMeterComponent::appendRoundedPolyline (built, xs.data(), ys.data(), count, 2.0f);
        juce::Path::Iterator e (expected), b (built);
        int elements = 0;
        for (;; ++elements)
        {
            const bool more = e.next();
            ASSERT_EQ (b.next(), more) << "element " << elements;
            if (! more)
                break;
            ASSERT_EQ (b.elementType, e.elementType) << "element " << elements;
            EXPECT_EQ (b.x1, e.x1);
            EXPECT_EQ (b.y1, e.y1);
            EXPECT_EQ (b.x2, e.x2);
            EXPECT_EQ (b.y2, e.y2);
        }
        EXPECT_GE (elements, count);
    }

    // Spectrum renders at one size draw into the same two pictures over and over.
    PlayingRig rig;
    auto& a = *rig.analyser;
    std::set<const void*> pictures;
    for (int i = 0; i < 8; ++i)
    {
        rig.feedBlock (true);
        rig.nowMs.store (rig.nowMs.load() + blockMs);
        a.analyserTick();
        a.handOffSpectra();
        a.renderSpectrumImage();
        pictures.insert (a.spectrumFrontImage.getPixelData());
    }
    EXPECT_EQ (a.spectrumRenders.load(), 8);
    EXPECT_LE (pictures.size(), 2u);
}
