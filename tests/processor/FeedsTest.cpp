#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using proctest::setParam;
using proctest::prepare;

// A chain whose only latency is WIDE's and the limiter's, transparent for quiet signals; the DC cut
// is off so the input reaches the rings untouched.
void wideAndLimiterOnly (MasteringChainProcessor& p)
{
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "dc_cut" })
        setParam (p, id, 0.0f);
    setParam (p, "wide_power", 1.0f);
    setParam (p, "lim_power", 1.0f);
}

// Index inside a published frame (16,384 samples, oldest first, the last one being stream sample
// fedTotal - 1) of stream sample s.
int frameIndexOf (int64_t s, int64_t fedTotal)
{
    return (int) (AnalyserRing::ringLength - (fedTotal - s));
}

int argMaxAbs (const float* x, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

const float* newestFrame (const AnalyserRing& ring)
{
    return ring.frame (ring.frameCount.load() - 1);
}
} // namespace

TEST (AnalyserFeeds, HopFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int hop;
    };
    // clamp(lround(rate / 100), 256, 2048).
    const Case cases[] = { { 22050.0, 256 }, { 44100.0, 441 }, { 48000.0, 480 }, { 96000.0, 960 }, { 384000.0, 2048 } };
    EXPECT_EQ (MasteringChainProcessor::analyserHop (0.0), 1024);

    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        prepare (p, c.rate, 64);
        juce::AudioBuffer<float> one (2, 1);
        one.clear();
        // One sample at a time: every frame must appear exactly hop samples after the last.
        std::vector<int> frameEnds;
        for (int i = 1; i <= 3 * c.hop + 5; ++i)
        {
            const int before = p.postChainRing.frameCount.load();
            p.feedAnalyserRing (one, 0);
            if (p.postChainRing.frameCount.load() != before)
                frameEnds.push_back (i);
        }
        ASSERT_EQ (frameEnds.size(), 3u) << c.rate;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (frameEnds[(size_t) k], (k + 1) * c.hop) << c.rate;
    }
}

TEST (AnalyserFeeds, FramesAtFortyEightKilohertzThroughTheFrame)
{
    MasteringChainProcessor p;
    wideAndLimiterOnly (p);
    prepare (p, 48000.0, 512);
    juce::MidiBuffer midi;

    // 512-sample blocks advance the hop counter by 512: frames every 480 samples, one or two per block.
    int64_t total = 0;
    bool sawTwo = false;
    for (int k = 0; k < 20; ++k)
    {
        juce::AudioBuffer<float> b (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            b.setSample (0, i, 0.1f);
            b.setSample (1, i, 0.1f);
        }
        const int before = p.postChainRing.frameCount.load();
        p.processBlock (b, midi);
        total += 512;
        const int now = p.postChainRing.frameCount.load();
        EXPECT_EQ (now, total / 480) << "block " << k;
        EXPECT_EQ (p.preChainRing.frameCount.load(), total / 480) << "block " << k;
        sawTwo = sawTwo || now - before == 2;
    }
    EXPECT_TRUE (sawTwo);
}

TEST (AnalyserFeeds, FirstFrameHoldsZerosThenTheNewestHop)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 480);
    juce::AudioBuffer<float> b (2, 480);
    for (int i = 0; i < 480; ++i)
    {
        b.setSample (0, i, 1.0f + (float) i);
        b.setSample (1, i, 3.0f + (float) i);
    }
    p.feedAnalyserRing (b, 0);
    ASSERT_EQ (p.postChainRing.frameCount.load(), 1);
    const float* frame = p.postChainRing.frame (0);
    for (int i = 0; i < AnalyserRing::ringLength - 480; ++i)
        ASSERT_EQ (frame[i], 0.0f) << i;
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ (frame[AnalyserRing::ringLength - 480 + i], 2.0f + (float) i) << "mean of the two channels, sample " << i;
}

TEST (AnalyserFeeds, ClickLandsAfterTheReportedLatencyInBothRings)
{
    MasteringChainProcessor p;
    wideAndLimiterOnly (p);
    prepare (p, 48000.0, 512);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 480);
    std::cout << "[ info     ] reported latency " << latency << std::endl;

    // The pre-chain ring is delayed by the reported latency, so the input click and the processed click
    // (WIDE and the limiter delay it by exactly that much) land at the same place in both rings.
    constexpr int64_t clickAt = 3000;
    const int64_t stopAfter = clickAt + latency + 4000;
    juce::MidiBuffer midi;
    int64_t total = 0;
    while (total < stopAfter)
    {
        juce::AudioBuffer<float> b (2, 512);
        b.clear();
        if (clickAt >= total && clickAt < total + 512)
        {
            b.setSample (0, (int) (clickAt - total), 0.5f);
            b.setSample (1, (int) (clickAt - total), 0.5f);
        }
        p.processBlock (b, midi);
        total += 512;
    }

    for (const auto* ring : { &p.preChainRing, &p.postChainRing })
    {
        const int frames = ring->frameCount.load();
        const int64_t fed = (int64_t) frames * 480;
        const int expected = frameIndexOf (clickAt + latency, fed);
        ASSERT_GT (expected, 0);
        const float* frame = newestFrame (*ring);
        EXPECT_EQ (argMaxAbs (frame, AnalyserRing::ringLength), expected) << (ring == &p.preChainRing ? "DRY" : "WET");
        if (ring == &p.preChainRing)
        {
            EXPECT_EQ (frame[expected], 0.5f);
            EXPECT_EQ (frame[expected - 1], 0.0f);
            EXPECT_EQ (frame[expected + 1], 0.0f);
        }
    }
}

TEST (AnalyserFeeds, HugeBlocksFeedOnlyWhatTheInputRingHolds)
{
    // Blocks too long for the delay: the delay shrinks to capacity - n - 1, and a block at least as long
    // as the input ring feeds its newest capacity - 1 samples undelayed.
    constexpr int capacity = MasteringChainProcessor::InputLevelRing::length;
    struct Case
    {
        int n;
        int expectedDelay;
        int expectedFed;
    };
    const Case cases[] = { { capacity - 100, 99, capacity - 100 }, { capacity, 0, capacity - 1 }, { capacity + 1000, 0, capacity - 1 } };

    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        setParam (p, "dc_cut", 0.0f);
        prepare (p, 48000.0, 512);
        ASSERT_GT (p.getLatencySamples(), 100) << "the default chain reports more latency than the bound";

        // Every sample unique, the same on both channels.
        juce::AudioBuffer<float> b (2, c.n);
        for (int i = 0; i < c.n; ++i)
        {
            b.setSample (0, i, (float) i);
            b.setSample (1, i, (float) i);
        }

        p.meterInputLevels (b);
        p.feedPreChainAnalyser (b);

        const auto& ring = p.preChainRing;
        EXPECT_EQ ((int64_t) ring.frameCount.load() * 480 + ring.hopCounter, c.expectedFed) << "n " << c.n;
        // The ring's newest samples, oldest first, end expectedDelay samples before the block's end.
        for (int k = 0; k < AnalyserRing::ringLength; ++k)
        {
            const int pos = (ring.writeIndex - 1 - k + AnalyserRing::ringLength) & (AnalyserRing::ringLength - 1);
            ASSERT_EQ (ring.samples[(size_t) pos], (float) (c.n - 1 - c.expectedDelay - k)) << "n " << c.n << ", " << k << " back";
        }
    }
}

TEST (AnalyserFeeds, MasterPowerOffFeedsZerosAndFreezesSnapshots)
{
    MasteringChainProcessor p;
    wideAndLimiterOnly (p);
    prepare (p, 48000.0, 512);
    juce::MidiBuffer midi;
    const auto sine = []
    {
        juce::AudioBuffer<float> b (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                b.setSample (ch, i, 0.3f * (float) std::sin (0.05 * i + ch));
        return b;
    };
    for (int k = 0; k < 40; ++k)
    {
        auto b = sine();
        p.processBlock (b, midi);
    }
    ASSERT_GT (p.snapshotAfterWide.sequence.load(), 0);

    setParam (p, "master_power", 0.0f);
    const int seqBefore = p.snapshotBeforeWide.sequence.load();
    const int seqAfter = p.snapshotAfterWide.sequence.load();
    const int framesBefore = p.postChainRing.frameCount.load();
    // 40 blocks: more than a whole ring (16,384 samples) of zeros.
    for (int k = 0; k < 40; ++k)
    {
        auto b = sine();
        p.processBlock (b, midi);
    }
    EXPECT_EQ (p.snapshotBeforeWide.sequence.load(), seqBefore);
    EXPECT_EQ (p.snapshotAfterWide.sequence.load(), seqAfter);
    EXPECT_GT (p.postChainRing.frameCount.load(), framesBefore + 8);
    for (const auto* ring : { &p.preChainRing, &p.postChainRing })
    {
        const float* frame = newestFrame (*ring);
        for (int i = 0; i < AnalyserRing::ringLength; ++i)
            ASSERT_EQ (frame[i], 0.0f) << i;
    }
}

TEST (StereoSnapshots, PublicationPeriodFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int period;
    };
    const Case cases[] = { { 44100.0, 1024 }, { 48000.0, 1024 }, { 96000.0, 2048 }, { 192000.0, 4096 } };
    EXPECT_EQ (MasteringChainProcessor::snapshotPeriod (0.0), 1024);

    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        prepare (p, c.rate, 256);
        juce::MidiBuffer midi;
        int64_t total = 0;
        for (int k = 0; k < 64; ++k)
        {
            juce::AudioBuffer<float> b (2, 256);
            b.clear();
            p.processBlock (b, midi);
            total += 256;
            for (const auto* s : { &p.snapshotBeforeWide, &p.snapshotAfterWide })
            {
                const int seq = s->sequence.load();
                ASSERT_EQ (seq % 2, 0);
                ASSERT_EQ (seq / 2, total / c.period) << c.rate << " Hz after " << total << " samples";
            }
        }
    }
}

TEST (StereoSnapshots, BeforeWideLinesUpWithWideEvenWhenWideIsOff)
{
    for (const bool widePower : { true, false })
    {
        MasteringChainProcessor p;
        wideAndLimiterOnly (p);
        setParam (p, "lim_power", 0.0f);
        setParam (p, "wide_power", widePower ? 1.0f : 0.0f);
        prepare (p, 48000.0, 512);
        const int fir = p.wide.firLatency();
        ASSERT_GT (fir, 0);

        // A click on the left only, then enough blocks to publish; each snapshot's newest sample is the
        // last sample of the latest publication (publications come at block ends every 1,024 samples).
        constexpr int clickAt = 5000;
        juce::MidiBuffer midi;
        int64_t total = 0;
        while (total < 8192)
        {
            juce::AudioBuffer<float> b (2, 512);
            b.clear();
            if (clickAt >= total && clickAt < total + 512)
                b.setSample (0, (int) (clickAt - total), 0.5f);
            p.processBlock (b, midi);
            total += 512;
        }
        ASSERT_EQ (total % 1024, 0);

        std::vector<float> left (StereoSnapshot::length), right (StereoSnapshot::length);
        ASSERT_TRUE (p.snapshotBeforeWide.copyPublished (left.data(), right.data()));
        const int before = StereoSnapshot::length - (int) (total - (clickAt + fir));
        EXPECT_EQ (argMaxAbs (left.data(), StereoSnapshot::length), before) << "wide_power " << widePower;
        EXPECT_EQ (left[(size_t) before], 0.5f);
        EXPECT_EQ (right[(size_t) before], 0.0f);

        // After WIDE: WIDE's own delay when it runs, none when it is off.
        ASSERT_TRUE (p.snapshotAfterWide.copyPublished (left.data(), right.data()));
        const int after = StereoSnapshot::length - (int) (total - (clickAt + (widePower ? fir : 0)));
        EXPECT_EQ (argMaxAbs (left.data(), StereoSnapshot::length), after) << "wide_power " << widePower;
    }
}

TEST (StereoSnapshots, ReaderRejectsACopyDuringAPublication)
{
    StereoSnapshot s;
    std::vector<float> l (StereoSnapshot::length), r (StereoSnapshot::length);
    EXPECT_TRUE (s.copyPublished (l.data(), r.data()));
    s.sequence.fetch_add (1);
    EXPECT_FALSE (s.copyPublished (l.data(), r.data()));
    s.sequence.fetch_add (1);
    EXPECT_TRUE (s.copyPublished (l.data(), r.data()));
}

TEST (StereoSnapshots, PublishedPairIsTheNewestSamplesOldestFirstWhereverTheRingStands)
{
    // Blocks of 700 samples: publications (at the first block end 1,024 or more samples after the
    // previous one) find the ring's write position anywhere, so the pair is put together from two
    // parts of the ring. With WIDE and the limiter off the after-WIDE snapshot is the input itself.
    MasteringChainProcessor p;
    wideAndLimiterOnly (p);
    setParam (p, "wide_power", 0.0f);
    setParam (p, "lim_power", 0.0f);
    constexpr int blockSize = 700;
    prepare (p, 48000.0, blockSize);

    // Every stream sample its own value, right the negative of left.
    const auto valueAt = [] (int64_t s) { return (float) (s % 4093 + 1) * 1.0e-4f; };
    juce::MidiBuffer midi;
    int64_t total = 0, publishedAt = -1;
    int sinceLast = 0;
    std::vector<int> positions;
    std::vector<float> left (StereoSnapshot::length), right (StereoSnapshot::length);
    while (positions.size() < 6)
    {
        juce::AudioBuffer<float> b (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            b.setSample (0, i, valueAt (total + i));
            b.setSample (1, i, -valueAt (total + i));
        }
        p.processBlock (b, midi);
        total += blockSize;
        sinceLast += blockSize;
        if (sinceLast < 1024)
            continue;
        sinceLast = 0;
        publishedAt = total;
        if (total < StereoSnapshot::length)
            continue;

        const int position = (int) (total % StereoSnapshot::length);
        positions.push_back (position);
        ASSERT_TRUE (p.snapshotAfterWide.copyPublished (left.data(), right.data()));
        int wrong = 0;
        for (int i = 0; i < StereoSnapshot::length; ++i)
        {
            const int64_t s = publishedAt - StereoSnapshot::length + i;
            wrong += left[(size_t) i] != valueAt (s) || right[(size_t) i] != -valueAt (s);
        }
        EXPECT_EQ (wrong, 0) << "publication ending at sample " << total << ", ring position " << position;
    }
    // The ring position was not at the start for the publications checked.
    EXPECT_NE (std::count (positions.begin(), positions.end(), 0), (long) positions.size());
}

TEST (StereoSnapshots, AfterWideShowsTheProcessedSignalWhileABandIsAuditioned)
{
    // Twins on one stream; one auditions WIDE's first band. Its output becomes the band, but the
    // after-WIDE picture keeps showing WIDE's processed signal, as in the twin.
    MasteringChainProcessor a, b;
    for (auto* p : { &a, &b })
    {
        wideAndLimiterOnly (*p);
        setParam (*p, "lim_power", 0.0f);
        prepare (*p, 48000.0, 512);
    }
    a.wideAudition.auditionOn = true;
    a.wideAudition.auditionBand1 = true;

    juce::MidiBuffer midi;
    double maxOutputDifference = 0.0;
    for (int k = 0; k < 16; ++k)
    {
        juce::AudioBuffer<float> bufA (2, 512), bufB (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const auto x = 0.3f * (float) std::sin (0.02 * (k * 512 + i) * (1 + ch));
                bufA.setSample (ch, i, x);
                bufB.setSample (ch, i, x);
            }
        a.processBlock (bufA, midi);
        b.processBlock (bufB, midi);
        for (int i = 0; i < 512; ++i)
            maxOutputDifference = juce::jmax (maxOutputDifference, (double) std::abs (bufA.getSample (0, i) - bufB.getSample (0, i)));
    }
    ASSERT_GT (maxOutputDifference, 0.01) << "the audition changes the output";
    ASSERT_GT (a.snapshotAfterWide.sequence.load(), 0);

    std::vector<float> la (StereoSnapshot::length), ra (StereoSnapshot::length), lb (StereoSnapshot::length), rb (StereoSnapshot::length);
    ASSERT_TRUE (a.snapshotAfterWide.copyPublished (la.data(), ra.data()));
    ASSERT_TRUE (b.snapshotAfterWide.copyPublished (lb.data(), rb.data()));
    for (int i = 0; i < StereoSnapshot::length; ++i)
    {
        ASSERT_NEAR (la[(size_t) i], lb[(size_t) i], 1e-6f) << i;
        ASSERT_NEAR (ra[(size_t) i], rb[(size_t) i], 1e-6f) << i;
    }
}

TEST (AnalyserFeeds, FrameCounterWrapsInsteadOfOverflowing)
{
    MasteringChainProcessor p;
    auto& ring = p.postChainRing;
    ring.frameCount.store (std::numeric_limits<int>::max());

    // Unprepared, a frame is published every 1024 samples.
    juce::AudioBuffer<float> buffer (2, 1024);
    for (int j = 0; j < 1024; ++j)
    {
        buffer.setSample (0, j, 0.25f);
        buffer.setSample (1, j, 0.75f);
    }
    p.feedAnalyserRing (buffer, 0);

    EXPECT_EQ (ring.frameCount.load(), std::numeric_limits<int>::min());
    const float* slot = ring.frame (7); // frame 2^31 - 1 lives in slot 7
    EXPECT_EQ (slot[AnalyserRing::ringLength - 1], 0.5f);
    EXPECT_EQ (slot[AnalyserRing::ringLength - 1024], 0.5f);
    EXPECT_EQ (slot[AnalyserRing::ringLength - 1025], 0.0f);
}

// The loud-frame counter moves with exactly the frames that hold a sample at or above the quiet level
// (read from the published frame itself), once a whole frame's worth of samples has been fed.
TEST (AnalyserFeeds, LoudFramesCountTheFramesAboveTheQuietLevel)
{
    MasteringChainProcessor p;
    constexpr int block = 480;
    prepare (p, 48000.0, block);
    juce::AudioBuffer<float> b (1, block);
    auto& ring = p.postChainRing;

    struct Click
    {
        int blockIndex;
        float level;
    };
    // Above the level, below it, and at it, each followed by more than a frame of digital silence.
    const Click clicks[] = { { 40, 1.0e-6f }, { 100, 1.0e-7f }, { 160, AnalyserRing::quietPeak }, { 220, -0.5f } };
    int checkedLoud = 0, checkedQuiet = 0;
    for (int i = 0; i < 300; ++i)
    {
        b.clear();
        for (const auto& c : clicks)
            if (c.blockIndex == i)
                b.setSample (0, 17, c.level);
        const auto framesBefore = (uint32_t) ring.frameCount.load();
        const auto loudBefore = ring.loudFrames.load();
        p.feedAnalyserRing (b, 0);
        const auto frames = (uint32_t) ring.frameCount.load() - framesBefore;
        ASSERT_LE (frames, 1u);
        if (frames == 0 || (i + 1) * block < AnalyserRing::ringLength)
            continue;
        const float* f = newestFrame (ring);
        const bool loud = std::any_of (f, f + AnalyserRing::ringLength, [] (float x) { return std::abs (x) >= AnalyserRing::quietPeak; });
        SCOPED_TRACE (testing::Message() << "block " << i);
        EXPECT_EQ (ring.loudFrames.load() - loudBefore, loud ? 1u : 0u);
        ++(loud ? checkedLoud : checkedQuiet);
    }
    EXPECT_GT (checkedLoud, 30);
    EXPECT_GT (checkedQuiet, 30);
}
