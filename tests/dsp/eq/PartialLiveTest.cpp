/*
 * Drives a PartialLive with synthetic signals and checks the delayed output and the list of
 * partials a channel publishes. The audio tests call process in place, block by block, and then
 * compare samples or read a list through readPartialList. Some go one step deeper and call or wrap
 * the analyser's frameCallback, the step at which a channel takes in a frame and publishes its
 * list under a counter that is odd during writing. The PartialNodeMapping tests at the end need no
 * audio: they pass nodes and partials straight to mapNodesToPartials and check the gain offset
 * given to each partial.
 */
#include "dsp/eq/PartialLive.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Sine
{
    double frequency;
    double amplitude;
    double phase = 0.0;
};

std::vector<float> makeSignal (const std::vector<Sine>& sines, int length, double rate, float noise = 0.0f, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> out ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (const auto& s : sines)
            v += s.amplitude * std::cos (2.0 * pi * s.frequency * n / rate + s.phase);
        out[(size_t) n] = (float) v + noise * dist (rng);
    }
    return out;
}

// Amplitude of one frequency component over a stretch of signal (a single-bin DFT with a Hann window).
double componentAmplitude (const float* x, int length, double frequency, double rate)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * n / length);
        re += w * x[n] * std::cos (2.0 * pi * frequency * n / rate);
        im -= w * x[n] * std::sin (2.0 * pi * frequency * n / rate);
        wsum += w;
    }
    // Half of a cosine's amplitude lies at the positive frequency, so amplitude 0.5 gives a
    // magnitude of about 0.25 * wsum; twice the magnitude over wsum brings back 0.5.
    return 2.0 * std::hypot (re, im) / wsum;
}

void processInBlocks (PartialLive& live, int channel, std::vector<float>& x, int blockSize)
{
    for (size_t pos = 0; pos < x.size(); pos += (size_t) blockSize)
        live.process (channel, x.data() + pos, (int) std::min<size_t> ((size_t) blockSize, x.size() - pos));
}

void setNode (PartialLive& live, int index, float frequency, float amount, float width = 2.0f, bool link = false)
{
    auto& n = live.nodes[(size_t) index];
    n.enabled = true;
    n.frequency = frequency;
    n.amount = amount;
    n.width = width;
    n.harmonicLink = link;
}
} // namespace

TEST (PartialLive, DefaultNodesGiveTheInputDelayedByThreeQuartersOfN)
{
    const unsigned seed = 20261216;
    std::cout << "[ seed     ] " << seed << std::endl;
    std::mt19937 rng (seed);

    for (const int n : { 4096, 2048, 1024 })
    {
        SCOPED_TRACE (testing::Message() << "N=" << n);
        const int maxBlock = 512;
        auto live = std::make_unique<PartialLive>();
        live->prepare (48000.0, n, maxBlock);
        const int latency = live->getLatencySamples();
        EXPECT_EQ (latency, n / 2 + n / 4);

        const int length = 3 * n + 5000;
        const auto input = makeSignal ({ { 440.0, 0.3 }, { 1234.5, 0.2 }, { 5000.0, 0.1 } }, length, 48000.0, 0.05f, seed);
        // Both channels run one after the other in the same object, and channel 1 must still begin
        // with its own silence and ramp, so the delay and fade state is kept per channel.
        for (int c = 0; c < 2; ++c)
        {
            auto x = input;
            std::uniform_int_distribution<int> blockDist (1, maxBlock);
            for (size_t pos = 0; pos < x.size();)
            {
                const int len = (int) std::min<size_t> ((size_t) blockDist (rng), x.size() - pos);
                live->process (c, x.data() + pos, len);
                pos += (size_t) len;
            }

            for (int j = 0; j < latency; ++j)
                ASSERT_EQ (x[(size_t) j], 0.0f) << "sample " << j;
            for (int j = latency; j < length; ++j)
            {
                // The delayed input fades in over 384 samples, so output sample latency + 192 is
                // input[192] * 0.5. The comparison is exact: with all offsets at 0 nothing may be
                // added to the delayed input, and the ramp is formed as a product with 1 / 384 so
                // that rounding agrees.
                const int r = j - latency;
                const float ramp = r < 384 ? (float) r * (1.0f / 384.0f) : 1.0f;
                ASSERT_EQ (x[(size_t) j], input[(size_t) r] * ramp) << "sample " << j;
            }
            EXPECT_FLOAT_EQ (x[(size_t) (latency + 10)], input[10] * (10.0f / 384.0f));

            PartialList list;
            ASSERT_TRUE (live->readPartialList (c, list));
            EXPECT_GE (list.count, 3);
            for (int i = 0; i < list.count; ++i)
                EXPECT_EQ (list.entries[i].gain, 0.0f);
        }
    }
}

TEST (PartialLive, MinusOneNodeRemovesThePartial)
{
    const double rate = 48000.0;
    for (const int n : { 4096, 2048, 1024 })
    {
        SCOPED_TRACE (testing::Message() << "N=" << n);
        auto live = std::make_unique<PartialLive>();
        live->prepare (rate, n, 480);
        setNode (*live, 0, 1000.0f, -1.0f);

        const int length = (int) rate * 2;
        const auto input = makeSignal ({ { 1000.0, 0.5, 0.4 }, { 5000.0, 0.25, 1.0 } }, length, rate);
        auto x = input;
        processInBlocks (*live, 1, x, 480);

        // Only the last 16384 of 96000 samples are measured, long after the delay and the fade-in.
        // Output and input are taken over the same samples although the output lags, which works
        // because the amplitude of a steady sine does not depend on the stretch.
        const int span = 16384;
        const float* out = x.data() + length - span;
        const float* in = input.data() + length - span;
        const double removedDb = 20.0 * std::log10 (componentAmplitude (out, span, 1000.0, rate) / componentAmplitude (in, span, 1000.0, rate));
        const double keptDb = 20.0 * std::log10 (componentAmplitude (out, span, 5000.0, rate) / componentAmplitude (in, span, 5000.0, rate));
        std::cout << "[ info     ] N=" << n << ": 1 kHz " << removedDb << " dB, 5 kHz " << keptDb << " dB" << std::endl;
        EXPECT_LE (removedDb, -20.0);
        EXPECT_NEAR (keptDb, 0.0, 0.1);

        PartialList list;
        ASSERT_TRUE (live->readPartialList (1, list));
        bool found = false;
        for (int i = 0; i < list.count; ++i)
            if (std::abs (list.entries[i].frequency - 1000.0f) < 5.0f)
            {
                found = true;
                EXPECT_NEAR (list.entries[i].gain, -1.0f, 1e-4f);
                // The level is the amplitude found in the input, before the gain offset: it reads
                // 0.5 even though the offset of -1 removes the partial from the output.
                EXPECT_NEAR (list.entries[i].level, 0.5f, 0.01f);
            }
        EXPECT_TRUE (found);
    }
}

TEST (PartialLive, PositiveNodeRaisesThePartial)
{
    // Amount +0.4 shapes to a gain offset of 0.6: the partial comes out 1.6 times as loud.
    const double rate = 48000.0;
    auto live = std::make_unique<PartialLive>();
    live->prepare (rate, 2048, 256);
    setNode (*live, 3, 700.0f, 0.4f);
    const int length = (int) rate * 2;
    const auto input = makeSignal ({ { 700.0, 0.2, 0.1 } }, length, rate);
    auto x = input;
    processInBlocks (*live, 0, x, 256);
    const int span = 16384;
    const double ratio = componentAmplitude (x.data() + length - span, span, 700.0, rate)
                       / componentAmplitude (input.data() + length - span, span, 700.0, rate);
    EXPECT_NEAR (ratio, 1.6, 0.02);
}

TEST (PartialLive, GainMovesTowardsANewAmountBy35PercentPerFrame)
{
    const double rate = 48000.0;
    const int n = 1024, hop = n / 4;
    auto live = std::make_unique<PartialLive>();
    live->prepare (rate, n, hop);
    setNode (*live, 0, 2000.0f, -1.0f);

    auto x = makeSignal ({ { 2000.0, 0.5 } }, 40 * hop, rate);
    auto gainOf2k = [&]
    {
        PartialList list;
        EXPECT_TRUE (live->readPartialList (0, list));
        for (int i = 0; i < list.count; ++i)
            if (std::abs (list.entries[i].frequency - 2000.0f) < 10.0f)
                return list.entries[i].gain;
        ADD_FAILURE() << "no partial near 2 kHz";
        return 99.0f;
    };

    // One frame per hop-sized block once the first N samples are in.
    int block = 0;
    // Frames come with blocks 3 to 19, 17 in all. The gain must then be -1 to float precision; a
    // new partial that crept up from 0 by 35 % per frame would still be 0.65^17 = 0.0007 short. A
    // new partial thus starts at its target, and the smoothing applies to later changes.
    for (; block < 20; ++block)
        live->process (0, x.data() + block * hop, hop);
    EXPECT_FLOAT_EQ (gainOf2k(), -1.0f);

    live->nodes[0].amount = 0.0f; // written between process calls
    float expected = -1.0f;
    for (; block < 30; ++block)
    {
        live->process (0, x.data() + block * hop, hop);
        // A frame closes 35 % of the remaining distance: from -1 towards 0 the gain goes -0.65,
        // -0.4225, -0.2746 and so on. The amount is changed while no process call is running, so
        // the next frame is the first to use it.
        expected += (0.0f - expected) * 0.35f;
        EXPECT_NEAR (gainOf2k(), expected, 1e-6f) << "block " << block;
    }
}

TEST (PartialLive, OnsetHoldsTheAnalysis)
{
    const double rate = 48000.0;
    const int n = 2048, latency = n / 2 + n / 4;
    auto live = std::make_unique<PartialLive>();
    live->prepare (rate, n, 256);

    struct Seen
    {
        int64_t time;
        bool held;
        std::vector<PartialTrack> partials;
    };
    std::vector<Seen> frames;
    auto& analyzer = live->channels[0].analyzer;
    // The channel's own handler is copied first and called at the end of the wrapper; without that
    // call the channel would no longer get its frames. The partials are stored as a copy, along
    // with the hold flag as it stood when the frame was made.
    auto handler = analyzer.frameCallback;
    analyzer.frameCallback = [&] (const PartialAnalyzer::Frame& f)
    {
        frames.push_back ({ f.time, analyzer.holdAnalysis, f.partials });
        handler (f);
    };

    auto x = makeSignal ({ { 330.0, 0.3 }, { 2500.0, 0.2 } }, 256 * 240, rate);
    const int click = 30000;
    for (int i = 0; i < 200; ++i)
        x[(size_t) (click + i)] += ((i * 7919) % 13 - 6) * 0.12f;

    bool sawHold = false;
    int64_t holdEnd = 0;
    for (int pos = 0; pos < (int) x.size(); pos += 256)
    {
        live->process (0, x.data() + pos, 256);
        const auto& ch = live->channels[0];
        if (ch.transient.onsetStrength > 0.35f)
        {
            sawHold = true;
            // The hold ends one latency after the end of the block that showed the onset. For the
            // block from 29952, which contains the click, that is 29952 + 256 + 1536 = 31744.
            // Another strong block moves the end further on.
            EXPECT_EQ (ch.holdUntil, (int64_t) pos + 256 + latency);
            EXPECT_TRUE (analyzer.holdAnalysis);
            holdEnd = ch.holdUntil;
        }
    }
    ASSERT_TRUE (sawHold);
    EXPECT_FALSE (analyzer.holdAnalysis);

    // Frames made while held keep the previous frame's partials: same ids, no births, no deaths.
    int heldFrames = 0;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        if (! frames[i].held)
            continue;
        ++heldFrames;
        ASSERT_EQ (frames[i].partials.size(), frames[i - 1].partials.size());
        for (size_t k = 0; k < frames[i].partials.size(); ++k)
            EXPECT_EQ (frames[i].partials[k].id, frames[i - 1].partials[k].id);
    }
    // The hold covers at least 3N/4 of input past the onset chunk, that is three hops of frames.
    EXPECT_GE (heldFrames, 3);
    // holdEnd keeps the end of the last hold, so this rules out that only the start of the tones
    // was taken for an onset.
    EXPECT_GT (holdEnd, (int64_t) click);
}

TEST (PartialLive, InvalidChannelOrUnpreparedLeavesSamplesUnchanged)
{
    const auto input = makeSignal ({ { 500.0, 0.5 } }, 1000, 48000.0);
    auto live = std::make_unique<PartialLive>();
    auto x = input;
    // process works in place, so unchanged samples are what shows that a call was ignored: before
    // prepare, for a channel other than 0 or 1, and for a length of 0.
    live->process (0, x.data(), (int) x.size());
    EXPECT_EQ (x, input);

    live->prepare (48000.0, 1024, 1000);
    for (const int channel : { -1, 2, 7 })
    {
        live->process (channel, x.data(), (int) x.size());
        EXPECT_EQ (x, input);
    }
    live->process (0, x.data(), 0);
    EXPECT_EQ (x, input);
}

TEST (PartialLive, LongerBlocksThanPreparedStillDelayExactly)
{
    auto live = std::make_unique<PartialLive>();
    live->prepare (48000.0, 1024, 64);
    const auto input = makeSignal ({ { 500.0, 0.5 } }, 6000, 48000.0, 0.1f);
    auto x = input;
    // One call brings 6000 samples to an object prepared for 64, and the delay must still be
    // exact. The check starts at 768 + 384 = 1152, after the silence and the fade-in.
    live->process (0, x.data(), (int) x.size());
    const int latency = live->getLatencySamples();
    for (int j = latency + 384; j < (int) x.size(); ++j)
        ASSERT_EQ (x[(size_t) j], input[(size_t) (j - latency)]);
}

TEST (PartialLive, PublishesAtMost64PartialsAndResetPublishesEmptyLists)
{
    auto live = std::make_unique<PartialLive>();
    live->prepare (48000.0, 2048, 256);

    // A frame of 80 partials handed to channel 1's frame handler.
    PartialAnalyzer::Frame frame;
    frame.time = 1024;
    // Amplitudes rise with the index, so the 64 entries checked below are the first 64 of the
    // frame and the 16 loudest are left out: the list is cut by position, not by level.
    for (int i = 0; i < 80; ++i)
        frame.partials.push_back ({ i, 100.0f + 50.0f * (float) i, 0.001f * (float) (i + 1), 0.0f, 0, 0 });
    const int32_t before = live->listSequence[1].load();
    live->channels[1].analyzer.frameCallback (frame);
    // One publication adds two to the counter: odd while the list is written, even again when it
    // is complete.
    EXPECT_EQ (live->listSequence[1].load(), before + 2);

    PartialList list;
    ASSERT_TRUE (live->readPartialList (1, list));
    ASSERT_EQ (list.count, 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (list.entries[i].frequency, frame.partials[(size_t) i].frequency);
        EXPECT_EQ (list.entries[i].level, frame.partials[(size_t) i].amplitude);
        EXPECT_EQ (list.entries[i].gain, 0.0f);
    }

    const int32_t s0 = live->listSequence[0].load();
    const int32_t s1 = live->listSequence[1].load();
    live->reset();
    EXPECT_EQ (live->listSequence[0].load(), s0 + 2);
    EXPECT_EQ (live->listSequence[1].load(), s1 + 2);
    ASSERT_TRUE (live->readPartialList (1, list));
    EXPECT_EQ (list.count, 0);

    // A list being written (odd counter) is never read.
    live->listSequence[0].fetch_add (1);
    // The count of 5 is planted to show that a refused read also empties the caller's list, so
    // stale entries are not taken for current ones.
    list.count = 5;
    EXPECT_FALSE (live->readPartialList (0, list));
    EXPECT_EQ (list.count, 0);
    live->listSequence[0].fetch_add (1);
    EXPECT_TRUE (live->readPartialList (0, list));
}

TEST (PartialLive, NodeSettingsSurviveResetAndPrepare)
{
    // Settings are written before the first prepare and must outlast both a reset and a second
    // prepare with another rate and frame size. Weights are indexed by channel, then node, and
    // start at 1.
    auto live = std::make_unique<PartialLive>();
    setNode (*live, 4, 321.0f, -0.3f, 1.5f, true);
    live->perNodeCap = 5;
    live->channelWeights[1][4] = 0.25f;
    live->prepare (44100.0, 1024, 128);
    live->reset();
    live->prepare (48000.0, 2048, 256);
    EXPECT_TRUE (live->nodes[4].enabled);
    EXPECT_EQ (live->nodes[4].frequency, 321.0f);
    EXPECT_EQ (live->nodes[4].amount, -0.3f);
    EXPECT_EQ (live->nodes[4].width, 1.5f);
    EXPECT_TRUE (live->nodes[4].harmonicLink);
    EXPECT_EQ (live->perNodeCap, 5);
    EXPECT_EQ (live->channelWeights[1][4], 0.25f);
    EXPECT_EQ (live->channelWeights[0][4], 1.0f);

    // Construction defaults of the other nodes.
    const auto& d = live->nodes[0];
    EXPECT_FALSE (d.enabled);
    EXPECT_EQ (d.frequency, 1000.0f);
    EXPECT_EQ (d.amount, 0.0f);
    EXPECT_EQ (d.width, 2.0f);
    EXPECT_FALSE (d.harmonicLink);
}

TEST (PartialLive, SteadyStateProcessDoesNotAllocate)
{
    auto live = std::make_unique<PartialLive>();
    live->prepare (48000.0, 2048, 512);
    setNode (*live, 0, 440.0f, -1.0f, 2.0f, true);
    setNode (*live, 1, 3000.0f, 0.5f);
    std::vector<Sine> sines;
    for (int k = 1; k <= 12; ++k)
        sines.push_back ({ 440.0 * k, 0.3 / k, 0.1 * k });
    const auto input = makeSignal (sines, 48000, 48000.0, 0.02f, 7);

    auto x0 = input, x1 = input;
    // The copies are made before the probe, so their allocations do not count. The run after reset
    // shows that neither reset nor the first frames after it need new memory.
    kestal::test::AllocationProbe probe;
    processInBlocks (*live, 0, x0, 512);
    processInBlocks (*live, 1, x1, 333);
    live->reset();
    processInBlocks (*live, 0, x0, 512);
    EXPECT_EQ (probe.count(), 0u);
}

// Channel 0 and channel 1 processed at the same time on two threads give exactly what one thread gives, while
// a third thread keeps reading both published lists.
TEST (PartialLive, ChannelsOnTwoThreadsMatchOneThread)
{
    const double rate = 48000.0;
    const int block = 256;
    auto setUp = [&]
    {
        auto live = std::make_unique<PartialLive>();
        setNode (*live, 0, 660.0f, -0.8f, 2.0f, true);
        live->channelWeights[1][0] = 0.5f;
        live->prepare (rate, 1024, block);
        return live;
    };
    std::vector<Sine> sines;
    for (int k = 1; k <= 8; ++k)
        sines.push_back ({ 330.0 * k, 0.2 / k, 0.3 * k });
    const auto left = makeSignal (sines, 24000, rate, 0.01f, 11);
    const auto right = makeSignal (sines, 24000, rate, 0.03f, 12);

    auto serial = setUp();
    auto l1 = left, r1 = right;
    processInBlocks (*serial, 0, l1, block);
    processInBlocks (*serial, 1, r1, block);

    auto parallel = setUp();
    auto l2 = left, r2 = right;
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    std::thread reader ([&]
    {
        PartialList list;
        while (! done.load())
            for (int c = 0; c < 2; ++c)
                if (parallel->readPartialList (c, list))
                    reads.fetch_add (1);
    });
    // The calling thread takes channel 0 while the worker takes channel 1, each writing to its own
    // buffer. The node and the weight are set before the threads start and left unchanged.
    std::thread worker ([&] { processInBlocks (*parallel, 1, r2, block); });
    processInBlocks (*parallel, 0, l2, block);
    // The reader is stopped only after both channels are done, so it can read throughout the
    // processing, and it is joined before parallel goes out of scope.
    worker.join();
    done.store (true);
    reader.join();

    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
    EXPECT_GT (reads.load(), 0);
}

// A reader on another thread never keeps a list that a frame was half-way through writing. Every frame k
// publishes 1 + k % 64 entries that all carry k, so a mixed copy shows.
TEST (PartialLive, ReaderNeverKeepsATornList)
{
    auto live = std::make_unique<PartialLive>();
    live->prepare (48000.0, 1024, 256);
    auto& handler = live->channels[0].analyzer.frameCallback;

    constexpr int frames = 20000;
    std::atomic<bool> done { false };
    std::atomic<int> good { 0 }, torn { 0 };
    std::thread reader ([&]
    {
        PartialList list;
        while (! done.load())
        {
            if (! live->readPartialList (0, list))
                continue;
            if (list.count == 0)
                continue;
            const float k = list.entries[0].frequency;
            // The count is derived from k as well: k = 70 needs 1 + 70 % 64 = 7 entries, so a
            // count from one frame with entries from another is caught. The values, up to 20000.5,
            // are exact in float, which allows ==.
            bool ok = list.count == 1 + (int) k % 64;
            for (int i = 0; i < list.count; ++i)
                ok = ok && list.entries[i].frequency == k && list.entries[i].level == k + 0.5f;
            (ok ? good : torn).fetch_add (1);
        }
    });

    PartialAnalyzer::Frame frame;
    frame.partials.reserve (64);
    for (int k = 1; k <= frames; ++k)
    {
        frame.time = 512 + k;
        frame.partials.clear();
        for (int i = 0; i < 1 + k % 64; ++i)
            frame.partials.push_back ({ i, (float) k, (float) k + 0.5f, 0.0f, 0, 0 });
        handler (frame);
    }
    done.store (true);
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    std::cout << "[ info     ] consistent reads: " << good.load() << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Node mapping.
// ---------------------------------------------------------------------------------------------

namespace
{
std::vector<float> mapGains (const std::array<PartialNode, PartialLive::numNodes>& nodes, const std::vector<PartialTrack>& partials,
                             int cap = 8, const float* weights = nullptr)
{
    // gains starts empty and is sized by the mapping to one entry per partial. A null weights
    // pointer counts as weight 1 for the nodes, which the tests below rely on.
    std::vector<float> gains;
    std::vector<PartialNodeCandidate> scratch;
    scratch.reserve (256);
    PartialLive::mapNodesToPartials (nodes.data(), cap, partials, gains, weights, scratch);
    return gains;
}

PartialTrack partialAt (float frequency, float amplitude = 0.1f, int id = 0)
{
    return { id, frequency, amplitude, 0.0f, 0, 0 };
}

float semitones (float f, float s) { return f * std::pow (2.0f, s / 12.0f); }
} // namespace

TEST (PartialNodeMapping, RaisedCosineAcrossTheWidth)
{
    std::array<PartialNode, PartialLive::numNodes> nodes {};
    nodes[0] = { true, 1000.0f, -0.5f, 2.0f, false };

    struct Case
    {
        float semitonesAway;
        float expected;
    };
    // The expected offset is amount * (cos(pi d / width) + 1) / 2 for a distance d within the
    // width: at half the width cos is 0 and half the amount remains, and at the width itself the
    // offset is 0, so there is no step at the edge.
    const Case cases[] = {
        { 0.0f, -0.5f }, { 1.0f, -0.25f }, { -1.0f, -0.25f }, { 2.0f, 0.0f }, { -2.0f, 0.0f }, { 2.1f, 0.0f }, { 0.5f, -0.5f * 0.853553f },
    };
    for (const auto& c : cases)
    {
        const auto gains = mapGains (nodes, { partialAt (semitones (1000.0f, c.semitonesAway)) });
        ASSERT_EQ (gains.size(), 1u);
        EXPECT_NEAR (gains[0], c.expected, 1e-5f) << c.semitonesAway << " semitones";
    }
}

TEST (PartialNodeMapping, FinalShapingAndLimits)
{
    struct Case
    {
        float a;
        float b; // second node's amount (0: absent)
        float expected;
    };
    // The amounts of the nodes are added first and shaped once: 0.5 and -0.5 give 0, whereas
    // scaling the positive one alone would give 0.75 - 0.5 = 0.25. The sum 1 + 1 becomes 3 and is
    // cut to 1.5, and -1.3 is cut to -1, which is full removal.
    const Case cases[] = {
        { 0.4f, 0.0f, 0.6f },   // positive offsets scaled by 1.5
        { 1.0f, 1.0f, 1.5f },   // limited to 1.5, not 3
        { -0.7f, -0.6f, -1.0f }, // negative offsets limited to -1
        { -0.3f, 0.0f, -0.3f },
        { 0.5f, -0.5f, 0.0f },
    };
    for (const auto& c : cases)
    {
        std::array<PartialNode, PartialLive::numNodes> nodes {};
        nodes[0] = { true, 500.0f, c.a, 2.0f, false };
        nodes[7] = { c.b != 0.0f, 500.0f, c.b, 3.0f, false };
        const auto gains = mapGains (nodes, { partialAt (500.0f) });
        EXPECT_NEAR (gains[0], c.expected, 1e-6f) << c.a << " + " << c.b;
    }
}

TEST (PartialNodeMapping, DisabledTinyOrZeroWidthNodes)
{
    std::array<PartialNode, PartialLive::numNodes> nodes {};
    const std::vector<PartialTrack> partials { partialAt (1000.0f), partialAt (1000.05f), partialAt (1003.0f) };

    EXPECT_EQ (mapGains (nodes, partials), std::vector<float> (3, 0.0f)) << "all at defaults";

    nodes[0] = { false, 1000.0f, -1.0f, 2.0f, false };
    EXPECT_EQ (mapGains (nodes, partials), std::vector<float> (3, 0.0f)) << "disabled";

    nodes[0] = { true, 1000.0f, -1.0f, 2.0f, false };
    const float weights[PartialLive::numNodes] = { 5e-7f };
    EXPECT_EQ (mapGains (nodes, partials, 8, weights), std::vector<float> (3, 0.0f)) << "amount x weight below 1e-6";

    // Width 0 acts as 0.01 semitone: 0.05 Hz at 1 kHz is 0.0000866 semitone, 3 Hz is 0.052.
    nodes[0] = { true, 1000.0f, -1.0f, 0.0f, false };
    // 1000.05 Hz lies at 0.0866 of the minimum width, so the offset is -(cos(0.0866 pi) + 1) / 2 =
    // -0.9816. 1003 Hz lies about five times that width away and gets 0. Without the minimum, d /
    // width would divide by zero.
    const auto gains = mapGains (nodes, partials);
    EXPECT_NEAR (gains[0], -1.0f, 1e-6f);
    EXPECT_NEAR (gains[1], -0.98165f, 1e-3f);
    EXPECT_EQ (gains[2], 0.0f);

    EXPECT_TRUE (mapGains (nodes, {}).empty());
}

TEST (PartialNodeMapping, ChannelWeightScalesTheAmount)
{
    std::array<PartialNode, PartialLive::numNodes> nodes {};
    nodes[2] = { true, 200.0f, -0.8f, 2.0f, false };
    float weights[PartialLive::numNodes];
    std::fill (std::begin (weights), std::end (weights), 1.0f);
    weights[2] = 0.5f;
    EXPECT_NEAR (mapGains (nodes, { partialAt (200.0f) }, 8, weights)[0], -0.4f, 1e-6f);
}

TEST (PartialNodeMapping, CapKeepsTheBestScoredPartials)
{
    // Twelve equal partials at -1.1 .. +1.1 semitones in steps of 0.2: cap 8 changes the eight closest
    // (|d| <= 0.7), the pair at +-0.9 and +-1.1 stays at 0.
    std::array<PartialNode, PartialLive::numNodes> nodes {};
    nodes[0] = { true, 1000.0f, -1.0f, 2.0f, false };
    std::vector<PartialTrack> partials;
    for (int i = 0; i < 12; ++i)
        partials.push_back (partialAt (semitones (1000.0f, -1.1f + 0.2f * (float) i), 0.1f, i));
    const auto gains = mapGains (nodes, partials);
    for (int i = 0; i < 12; ++i)
    {
        const float d = -1.1f + 0.2f * (float) i;
        // Partials refused by the cap get exactly 0, not a reduced offset, although they lie
        // within the width. The limit of 0.8 is midway between 0.7 and 0.9, so rounding in d
        // cannot move a partial to the wrong side.
        if (std::abs (d) < 0.8f)
            EXPECT_NEAR (gains[(size_t) i], -(std::cos (3.14159265f * d / 2.0f) + 1.0f) / 2.0f, 1e-5f) << d;
        else
            EXPECT_EQ (gains[(size_t) i], 0.0f) << d;
    }

    // Ties are broken by the 35 % bonus above the node: with cap 1 and partials at -0.5 and +0.5 semitone,
    // only the upper one is changed.
    const auto pair = mapGains (nodes, { partialAt (semitones (1000.0f, -0.5f)), partialAt (semitones (1000.0f, 0.5f)) }, 1);
    EXPECT_EQ (pair[0], 0.0f);
    EXPECT_LT (pair[1], -0.8f);
}

TEST (PartialNodeMapping, HarmonicLink)
{
    std::array<PartialNode, PartialLive::numNodes> nodes {};
    nodes[0] = { true, 200.0f, -0.5f, 1.0f, true };
    // Fundamental at 200 Hz, harmonics 2..5 and 8, two candidates near harmonic 3 (the louder one wins),
    // and an unrelated partial.
    const std::vector<PartialTrack> partials {
        partialAt (200.0f, 0.5f),  partialAt (400.0f, 0.3f), partialAt (601.0f, 0.05f), partialAt (598.0f, 0.2f),
        partialAt (800.0f, 0.1f),  partialAt (1000.0f, 0.1f), partialAt (1600.0f, 0.01f), partialAt (1234.0f, 0.2f),
    };
    const auto gains = mapGains (nodes, partials);
    // A step of one harmonic lowers the offset by a factor of 10^-0.15, or 3 dB: harmonic 2 gets
    // -0.5 * 0.708 = -0.354 and harmonic 8 gets -0.5 * 0.089 = -0.045.
    auto factor = [] (int k) { return std::pow (10.0f, -0.15f * (float) (k - 1)); };
    EXPECT_NEAR (gains[0], -0.5f, 1e-6f);
    EXPECT_NEAR (gains[1], -0.5f * factor (2), 1e-6f);
    EXPECT_EQ (gains[2], 0.0f);
    // 598 Hz wins over 601 Hz by level, although 601 is nearer to 600. It gets the full factor of
    // harmonic 3, with no reduction for being 0.06 semitone off.
    EXPECT_NEAR (gains[3], -0.5f * factor (3), 1e-6f);
    EXPECT_NEAR (gains[4], -0.5f * factor (4), 1e-6f);
    EXPECT_NEAR (gains[5], -0.5f * factor (5), 1e-6f);
    EXPECT_NEAR (gains[6], -0.5f * factor (8), 1e-6f);
    // 1234 Hz is 0.48 semitone above harmonic 6 at 1200 Hz, inside the node's width of 1, yet must
    // not change: harmonics are matched more tightly than the width.
    EXPECT_EQ (gains[7], 0.0f);

    // Without the link only the fundamental changes.
    nodes[0].harmonicLink = false;
    const auto plain = mapGains (nodes, partials);
    EXPECT_NEAR (plain[0], -0.5f, 1e-6f);
    for (size_t i = 1; i < plain.size(); ++i)
        EXPECT_EQ (plain[i], 0.0f);
}
