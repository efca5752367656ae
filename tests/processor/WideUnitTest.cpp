// The WIDE unit inside the processor: preparation from the parameters, the frame's engage fade and
// run-on measured against reference processors, kernel rebuilds per block and steady-state allocation.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{
using proctest::setParam;

constexpr double rate = 48000.0;

void prepare (MasteringChainProcessor& p, double sampleRate, int block)
{
    p.setRateAndBufferSizeDetails (sampleRate, block);
    p.prepareToPlay (sampleRate, block);
}

using Settings = std::vector<std::pair<const char*, float>>;

// WIDE doing audible work: WING-SHARE over a band, a partial MONO FADE of the low side.
const Settings activeWide = { { "wide_amt", 1.0f }, { "wide_locut", 300.0f }, { "wide_hicut", 6000.0f },
                              { "wide_mono", 0.5f }, { "wide_mono_hicut", 200.0f } };

std::unique_ptr<MasteringChainProcessor> makeProcessor (int block, const Settings& settings)
{
    auto p = std::make_unique<MasteringChainProcessor>();
    for (const auto& [id, value] : settings)
        setParam (*p, id, value);
    prepare (*p, rate, block);
    return p;
}

// Seeded stereo programme with side content: independent noise on each side plus a low sine.
std::vector<juce::AudioBuffer<float>> programmeBlocks (int blocks, int n, unsigned seed)
{
    std::cout << "[ seed     ] " << seed << std::endl;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::vector<juce::AudioBuffer<float>> out;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> block (2, n);
        for (int i = 0; i < n; ++i)
        {
            const auto s = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (b * n + i) / rate);
            block.setSample (0, i, s + noise (rng));
            block.setSample (1, i, 0.5f * s + noise (rng));
        }
        out.push_back (std::move (block));
    }
    return out;
}

// The input delayed by WIDE's FIR latency, as one long signal per channel.
std::vector<float> delayedInput (const std::vector<juce::AudioBuffer<float>>& blocks, int channel, int latency)
{
    std::vector<float> flat ((size_t) latency, 0.0f);
    for (const auto& b : blocks)
        for (int i = 0; i < b.getNumSamples(); ++i)
            flat.push_back (b.getSample (channel, i));
    return flat;
}
} // namespace

TEST (WideUnit, PreparationDesignsTheKernelsFromTheParameters)
{
    auto p = makeProcessor (256, { { "wide_locut", 1000.0f }, { "wide_slope", 3.0f }, { "wide_mono_band_en", 0.0f },
                                   { "wide_mono_locut", 400.0f } });
    auto& w = p->wide;
    EXPECT_NEAR (w.wingLoCutHz, 1000.0f, 0.1f);
    EXPECT_EQ (w.wingSlopeDbPerOct, 24);
    EXPECT_EQ (w.monoLoCutHz, 5.0f);
    EXPECT_NEAR (w.partialWiden.bandLoHz, 1000.0f, 0.1f);
    EXPECT_FALSE (w.firDirty);
    EXPECT_EQ (w.wideFirMode, 1);

    // Nothing is left for the audio thread to rebuild.
    const auto rebuilds = w.firRebuildCount;
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        b.clear();
        p->processBlock (b, midi);
    }
    EXPECT_EQ (w.firRebuildCount, rebuilds);

    // A new rate redesigns at preparation too.
    setParam (*p, "wide_hicut", 9000.0f);
    prepare (*p, 96000.0, 256);
    EXPECT_EQ (w.sampleRate, 96000.0);
    EXPECT_NEAR (w.wingHiCutHz, 9000.0f, 1.0f);
    EXPECT_GT (w.firRebuildCount, rebuilds);
    EXPECT_FALSE (w.firDirty);
}

TEST (WideUnit, OneChannelBuffersPassUntouchedWhateverTheSettings)
{
    const Settings cases[] = {
        {},
        activeWide,
        { { "wide_amt", 2.0f }, { "wide_safe", 1.0f }, { "wide_partial_add", 1.0f }, { "wide_ss_mode", 4.0f } },
        { { "wide_mono", 1.0f }, { "wide_mf_mode", 2.0f }, { "wide_route", 1.0f }, { "wide_safe", 1.0f } },
        { { "wide_amt", 1.0f }, { "wide_bypass", 1.0f }, { "wide_safe", 1.0f } },
    };
    for (size_t c = 0; c < std::size (cases); ++c)
    {
        auto p = makeProcessor (128, cases[c]);
        for (int block = 0; block < 12; ++block)
        {
            juce::AudioBuffer<float> b (1, 128);
            for (int i = 0; i < 128; ++i)
                b.setSample (0, i, 0.7f * (float) std::sin (0.05 * (block * 128 + i)));
            const auto ref = b;
            p->runWideStage (b);
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (b.getSample (0, i), ref.getSample (0, i)) << "case " << c << " block " << block;
        }
    }
}

// Bypass fades the processed signal out and back in over 10 ms, blending per sample with the delayed dry
// signal: out = dry + (processed - dry) * g, g linear over each block. The processed signal is taken from
// a reference processor that stays engaged: the idle unit keeps taking its input, so it comes back with
// the processed signal it would have made all along (no restart from emptied convolvers); only its
// loudness compensation, which needs the processed signal, resumes where it stopped.
TEST (WideUnit, EngageFadeBlendsTheDelayedDrySignalLinearly)
{
    const int n = 64;
    const int blocks = 90;
    const int bypassAt = 30, engageAt = 60;
    const auto input = programmeBlocks (blocks, n, 2101);

    auto faded = makeProcessor (n, activeWide);
    auto engaged = makeProcessor (n, activeWide); // the processed signal
    for (auto* p : { faded.get(), engaged.get() })
        p->syncEngineParameters();
    const int latency = faded->wide.firLatency();
    ASSERT_EQ (latency, 1152);
    const float step = (float) n / (float) (0.01 * rate);

    std::vector<float> dry[2] = { delayedInput (input, 0, latency), delayedInput (input, 1, latency) };
    float wet = 1.0f;
    bool sawIdle = false;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == bypassAt || block == engageAt)
        {
            setParam (*faded, "wide_bypass", block == bypassAt ? 1.0f : 0.0f);
            faded->syncEngineParameters();
        }
        if (block == engageAt)
            engaged->wide.loudnessCompGain = faded->wide.loudnessCompGain;

        auto out = input[(size_t) block];
        auto processed = input[(size_t) block];
        faded->runWideStage (out);
        engaged->runWideStage (processed);

        const float target = block >= bypassAt && block < engageAt ? 0.0f : 1.0f;
        const float previous = wet;
        wet = juce::jlimit (0.0f, 1.0f, previous < target ? std::min (target, previous + step) : std::max (target, previous - step));
        EXPECT_NEAR (faded->wide.wetMix, wet, 1e-6f) << "block " << block;
        sawIdle = sawIdle || faded->wide.idle;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float d = dry[ch][(size_t) (block * n + i)];
                const float g = previous + (wet - previous) * (float) i / (float) (n - 1);
                const float expected = d + (processed.getSample (ch, i) - d) * g;
                ASSERT_NEAR (out.getSample (ch, i), expected, 2e-6f) << "block " << block << " ch " << ch << " at " << i;
            }
    }
    EXPECT_TRUE (sawIdle) << "the faded-out unit went idle between the two fades";
    EXPECT_FALSE (faded->wide.idle);
    EXPECT_EQ (wet, 1.0f);
}

// After wide_power goes off WIDE keeps running for 16 blocks (fading out to its delayed dry signal), then
// stops: the signal passes without WIDE's delay.
TEST (WideUnit, PowerOffRunsOnFor16BlocksThenStops)
{
    const int n = 128;
    const int blocks = 40, offAt = 10;
    const auto input = programmeBlocks (blocks, n, 2102);
    auto p = makeProcessor (n, activeWide);
    p->syncEngineParameters();
    const int latency = p->wide.firLatency();
    std::vector<float> dry[2] = { delayedInput (input, 0, latency), delayedInput (input, 1, latency) };

    for (int block = 0; block < blocks; ++block)
    {
        if (block == offAt)
        {
            setParam (*p, "wide_power", 0.0f);
            p->syncEngineParameters();
        }
        auto out = input[(size_t) block];
        p->runWideStage (out);
        const bool runOn = block >= offAt && block < offAt + 16;
        EXPECT_EQ (p->wideRunOn, block < offAt ? 16 : std::max (0, 16 - (block - offAt + 1))) << "block " << block;
        if (runOn && block >= offAt + 5) // 10 ms = 3.75 blocks of fade, then the delayed dry signal
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (out.getSample (ch, i), dry[ch][(size_t) (block * n + i)]) << "run-on block " << block;
        }
        if (block >= offAt + 16)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (out.getSample (ch, i), input[(size_t) block].getSample (ch, i)) << "stopped block " << block;
        }
    }
}

// However many band settings change at once, the kernels are designed once: the block posts the settings,
// the designer (the message thread's timer, pumped here between blocks) designs them, never the block.
TEST (WideUnit, KernelRebuildsStayWithinOnePerBlock)
{
    auto p = makeProcessor (256, activeWide);
    auto& w = p->wide;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 256);
    const auto runBlock = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                b.setSample (ch, i, 0.1f * (float) std::sin (0.01 * i + ch));
        p->processBlock (b, midi);
    };
    // One block, then what the timer would do after it.
    const auto runBlockAndDesign = [&] {
        const auto designs = w.firRebuildCount;
        runBlock();
        EXPECT_EQ (w.firRebuildCount, designs) << "a design inside the block";
        w.designPostedKernels();
    };
    runBlockAndDesign();
    auto count = w.firRebuildCount;

    // Six band values change together: one rebuild.
    for (const auto& [id, value] : Settings { { "wide_locut", 150.0f }, { "wide_hicut", 8000.0f }, { "wide_slope", 5.0f },
                                              { "wide_mono_locut", 30.0f }, { "wide_mono_hicut", 250.0f },
                                              { "wide_mono_slope", 3.0f } })
        setParam (*p, id, value);
    runBlockAndDesign();
    EXPECT_EQ (w.firRebuildCount, count + 1);
    EXPECT_FALSE (w.firDirty);

    // No change: no rebuild.
    for (int i = 0; i < 5; ++i)
        runBlockAndDesign();
    EXPECT_EQ (w.firRebuildCount, count + 1);

    // An edge automated on every block: one rebuild per block, never more.
    count = w.firRebuildCount;
    for (int i = 0; i < 8; ++i)
    {
        setParam (*p, "wide_locut", 200.0f + 10.0f * (float) i);
        setParam (*p, "wide_mono_hicut", 300.0f + 10.0f * (float) i);
        runBlockAndDesign();
        EXPECT_EQ (w.firRebuildCount, count + (uint32_t) i + 1);
    }
}

// The whole block, in every MONO FADE law, both routes, every PARTIAL WIDER mode, with MONO SAFE and band
// listen: nothing is allocated once the settings have settled.
TEST (WideUnit, SteadyStateBlocksDoNotAllocateInAnyMode)
{
    const int n = 256;
    auto p = makeProcessor (n, activeWide);
    setParam (*p, "wide_amt", 1.5f);
    setParam (*p, "wide_safe", 1.0f);
    setParam (*p, "wide_partial_add", 0.6f);
    juce::MidiBuffer midi;
    const auto input = programmeBlocks (16, n, 2103);
    int blockIndex = 0;
    const auto runBlocks = [&] (int count) {
        std::size_t allocations = 0;
        for (int i = 0; i < count; ++i)
        {
            auto b = input[(size_t) (blockIndex++ % 16)];
            {
                kestal::test::AllocationProbe probe;
                p->processBlock (b, midi);
                allocations += probe.count();
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < n; ++s)
                    EXPECT_TRUE (std::isfinite (b.getSample (ch, s)));
        }
        return allocations;
    };
    runBlocks (8);

    for (int mode = 0; mode < 4; ++mode)
        for (int route = 0; route < 2; ++route)
            for (int partial = 0; partial <= 5; ++partial)
            {
                setParam (*p, "wide_mf_mode", (float) mode);
                setParam (*p, "wide_route", (float) route);
                setParam (*p, "wide_ss_mode", (float) partial);
                p->wideAudition.auditionOn = partial == 2;
                p->wideAudition.auditionBand2 = partial == 2;
                runBlocks (2);
                EXPECT_EQ (runBlocks (3), 0u) << "mode " << mode << " route " << route << " partial " << partial;
            }
    // The widener did analyse and synthesise along the way.
    EXPECT_GT (p->wide.partialWiden.displaySeq.load(), 0);
    bool anySlot = false;
    for (const auto& slot : p->wide.partialWiden.slots)
        anySlot = anySlot || slot.key != -1;
    EXPECT_TRUE (anySlot);
}

// Every MONO FADE law, both routes and the PARTIAL WIDER modes, at several rates and block sizes (also
// blocks longer than prepared): the output stays finite and free of subnormals, through programme and the
// silence after it.
TEST (WideUnit, EveryModeGivesCleanOutputAtEveryRateAndBlockSize)
{
    const Settings modes[] = {
        { { "wide_mf_mode", 0.0f }, { "wide_ss_mode", 1.0f } },
        { { "wide_mf_mode", 1.0f }, { "wide_route", 1.0f }, { "wide_ss_mode", 2.0f } },
        { { "wide_mf_mode", 2.0f }, { "wide_ss_mode", 4.0f } },
        { { "wide_mf_mode", 3.0f }, { "wide_route", 1.0f }, { "wide_ss_mode", 5.0f } },
    };
    struct Blocks { int prepared; std::vector<int> sizes; };
    const Blocks blockCases[] = { { 1, { 1 } }, { 512, { 37, 512, 200 } }, { 256, { 1024, 700 } } };
    for (const double sampleRate : { 44100.0, 96000.0 })
        for (size_t m = 0; m < std::size (modes); ++m)
            for (const auto& blocks : blockCases)
            {
                if (blocks.prepared == 1 && sampleRate > 48000.0)
                    continue; // one-sample blocks once per mode are enough
                SCOPED_TRACE (testing::Message() << sampleRate << " Hz, mode set " << m << ", prepared " << blocks.prepared);
                MasteringChainProcessor p;
                for (const auto& [id, value] : activeWide)
                    setParam (p, id, value);
                for (const auto& [id, value] : modes[m])
                    setParam (p, id, value);
                setParam (p, "wide_amt", 1.8f);
                setParam (p, "wide_partial_add", 0.7f);
                setParam (p, "wide_safe", 1.0f);
                prepare (p, sampleRate, blocks.prepared);

                const int length = (int) (sampleRate * 0.1);
                const auto source = programmeBlocks (1, length / 2, 2104 + (unsigned) m);
                juce::MidiBuffer midi;
                int pos = 0, index = 0;
                while (pos < length)
                {
                    const int n = std::min (blocks.sizes[(size_t) index++ % blocks.sizes.size()], length - pos);
                    juce::AudioBuffer<float> b (2, n);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n; ++i)
                            b.setSample (ch, i, pos + i < length / 2 ? source[0].getSample (ch, pos + i) : 0.0f);
                    p.processBlock (b, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n; ++i)
                        {
                            const float x = b.getSample (ch, i);
                            ASSERT_TRUE (std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL) << "at " << pos + i;
                        }
                    pos += n;
                }
            }
}
