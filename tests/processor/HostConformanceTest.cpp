// What any host may do to the processor: odd and changing block sizes, blocks longer than prepared,
// repeated preparation, empty blocks, state changes mid-stream. Output must stay finite, free of
// subnormals and independent of how the host cuts the stream into blocks.
#include "dsp/eq/EqResponseSnapshot.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/AllocationProbe.h"
#include "support/GetenvProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
using proctest::prepare;

constexpr int numChannels = 2;

// Seeded stereo noise with a low sine, the same for every run with one seed.
juce::AudioBuffer<float> programme (int length, unsigned seed, double rate)
{
    juce::AudioBuffer<float> b (numChannels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, noise (rng) + 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * i / rate + ch));
    return b;
}

// Runs `input` through the processor in blocks of the given sizes (cycled) and returns the output.
// Work buffers are made before the loop so the loop itself does not allocate.
juce::AudioBuffer<float> render (MasteringChainProcessor& p, const juce::AudioBuffer<float>& input,
                                 const std::vector<int>& sizes, std::size_t* allocations = nullptr)
{
    juce::AudioBuffer<float> out (input.getNumChannels(), input.getNumSamples());
    int maxSize = 0;
    for (int s : sizes)
        maxSize = std::max (maxSize, s);
    juce::AudioBuffer<float> work (input.getNumChannels(), std::max (1, maxSize));
    juce::MidiBuffer midi;
    std::size_t k = 0;
    for (int pos = 0; pos < input.getNumSamples();)
    {
        const int n = std::min (sizes[k++ % sizes.size()], input.getNumSamples() - pos);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), n);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            view.copyFrom (ch, 0, input, ch, pos, n);
        {
            kestal::test::AllocationProbe probe;
            p.processBlock (view, midi);
            if (allocations != nullptr)
                *allocations += probe.count();
        }
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            out.copyFrom (ch, pos, view, ch, 0, n);
        pos += n;
    }
    return out;
}

// Index of the first non-finite or subnormal sample, -1 when all are clean.
int firstBadSample (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (ch, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return ch * b.getNumSamples() + i;
        }
    return -1;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

std::vector<int> randomSizes (unsigned seed, int maxSize, int count)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, maxSize);
    std::vector<int> sizes ((std::size_t) count);
    for (auto& s : sizes)
        s = size (rng);
    return sizes;
}
} // namespace

TEST (HostConformance, BlockSizesDoNotChangeTheSound)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 512;
    constexpr unsigned seed = 20261216u;
    std::cout << "[ seed     ] HostConformance block sizes seed " << seed << std::endl;
    const auto input = programme ((int) rate / 2, seed, rate);

    MasteringChainProcessor reference;
    prepare (reference, rate, prepared);
    const auto expected = render (reference, input, { prepared });
    ASSERT_EQ (firstBadSample (expected), -1);

    struct Case { const char* what; std::vector<int> sizes; };
    const Case cases[] = {
        { "random 1..512", randomSizes (seed, prepared, 257) },
        { "one sample", { 1 } },
        { "odd sizes", { 7, 313, 64, 1, 511 } },
        { "longer than prepared", { 2000, 513, 1500 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        prepare (p, rate, prepared);
        const auto out = render (p, input, c.sizes);
        EXPECT_EQ (firstBadSample (out), -1);
        EXPECT_LT (maxDifference (out, expected), 1.0e-5f);
    }
}

TEST (HostConformance, EmptyBlocksChangeNothing)
{
    constexpr double rate = 44100.0;
    const auto input = programme (8192, 7u, rate);
    MasteringChainProcessor a, b;
    prepare (a, rate, 256);
    prepare (b, rate, 256);
    const auto expected = render (a, input, { 256 });
    const auto out = render (b, input, { 0, 256, 0, 0 });
    EXPECT_EQ (firstBadSample (out), -1);
    EXPECT_LT (maxDifference (out, expected), 1.0e-6f);

    juce::AudioBuffer<float> none (numChannels, 0);
    juce::MidiBuffer midi;
    b.processBlock (none, midi);
}

TEST (HostConformance, ProcessBeforePrepareAndRepeatedPreparation)
{
    juce::MidiBuffer midi;
    {
        MasteringChainProcessor p;
        auto block = programme (300, 3u, 48000.0);
        p.processBlock (block, midi); // must not crash; what comes out is not specified
    }

    // Prepare twice, then again at other rates and sizes: each run is clean and reports the latency of a
    // fresh processor prepared once for those settings. Preparing twice sounds the same as preparing
    // once; after audio has played, slow programme-level state may carry over a re-preparation, so
    // later runs are not compared sample by sample.
    MasteringChainProcessor p;
    prepare (p, 48000.0, 512);
    prepare (p, 48000.0, 512);
    struct Case { double rate; int block; };
    bool first = true;
    for (const Case c : { Case { 48000.0, 512 }, Case { 96000.0, 128 }, Case { 44100.0, 1024 }, Case { 192000.0, 64 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz / " + juce::String (c.block));
        prepare (p, c.rate, c.block);
        const auto input = programme ((int) (c.rate / 8), 11u, c.rate);
        const auto out = render (p, input, { c.block });
        EXPECT_EQ (firstBadSample (out), -1);

        MasteringChainProcessor fresh;
        prepare (fresh, c.rate, c.block);
        EXPECT_EQ (p.getLatencySamples(), fresh.getLatencySamples());
        if (first)
        {
            EXPECT_LT (maxDifference (out, render (fresh, input, { c.block })), 1.0e-5f);
        }
        first = false;
        p.releaseResources();
    }
}

TEST (HostConformance, SilenceAfterProgrammeStaysCleanToTheEnd)
{
    constexpr double rate = 48000.0;
    MasteringChainProcessor p;
    prepare (p, rate, 128);
    juce::AudioBuffer<float> input (numChannels, (int) rate);
    input.clear();
    const auto burst = programme ((int) rate / 4, 5u, rate);
    for (int ch = 0; ch < numChannels; ++ch)
        input.copyFrom (ch, 0, burst, ch, 0, burst.getNumSamples());
    const auto out = render (p, input, { 128 });
    EXPECT_EQ (firstBadSample (out), -1);
}

TEST (HostConformance, StateSavedAndRestoredWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    const auto input = programme (24000, 9u, rate);
    MasteringChainProcessor p;
    prepare (p, rate, 256);
    render (p, input, { 256 });

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // Between blocks, as a host's message thread may: restore the saved state and keep playing.
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto out = render (p, input, { 256 });
    EXPECT_EQ (firstBadSample (out), -1);

    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, saved);

    MasteringChainProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock fromOther;
    other.getStateInformation (fromOther);
    EXPECT_EQ (fromOther, saved);
}

TEST (HostConformance, ProcessBlockAllocatesNothingInSteadyState)
{
    constexpr double rate = 48000.0;
    constexpr unsigned seed = 77u;
    std::cout << "[ seed     ] HostConformance allocation seed " << seed << std::endl;
    const auto input = programme (24000, seed, rate);
    MasteringChainProcessor p;
    prepare (p, rate, 512);
    render (p, input, { 512 }); // warm-up: first blocks may size buffers

    struct Case { const char* what; std::vector<int> sizes; };
    const Case cases[] = {
        { "prepared size", { 512 } },
        { "random sizes", randomSizes (seed, 512, 64) },
        { "longer than prepared", { 1500 } },
    };
    for (const auto& c : cases)
    {
        std::size_t allocations = 0;
        render (p, input, c.sizes, &allocations);
        EXPECT_EQ (allocations, 0u) << c.what;
    }
}

// Hosts often call processBlock on the audio thread straight after prepareToPlay: what the preparation's
// parameter push asks for (the limiter's inter-sample-peak oversampler for the quality setting, the
// saturator's band filters) is built during the preparation, not by that first block.
TEST (HostConformance, FirstBlockAfterPreparationAllocatesNothing)
{
    struct Case { const char* what; double rate; int limiterMode; };
    const Case cases[] = {
        { "default chain, 44.1 kHz", 44100.0, 1 }, { "default chain, 48 kHz", 48000.0, 1 },
        { "default chain, 96 kHz", 96000.0, 1 },   { "limiter -", 48000.0, 0 },
        { "limiter PRESSURE", 48000.0, 2 },        { "limiter SMOOTH", 48000.0, 3 },
        { "limiter CLEAN", 48000.0, 4 },
    };
    const auto input = programme (2048, 3u, 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        auto* mode = p.apvts.getParameter ("lim_mode");
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) c.limiterMode));
        prepare (p, c.rate, 512);
        std::size_t allocations = 0;
        render (p, input, { 512 }, &allocations);
        EXPECT_EQ (allocations, 0u) << "first blocks after preparation";

        // And after a preparation at another rate.
        prepare (p, c.rate * 2.0, 512);
        allocations = 0;
        render (p, input, { 512 }, &allocations);
        EXPECT_EQ (allocations, 0u) << "first blocks after a new preparation";
    }
}

namespace
{
// Sets every host parameter to a random normalised value; returns the values as the host reads them back.
std::vector<float> randomiseParameters (MasteringChainProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> values;
    for (auto* param : p.getParameters())
    {
        param->setValueNotifyingHost (unit (rng));
        // What the parameter means: steps and toggles snap to their legal values.
        auto value = param->getValue();
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            value = ranged->convertTo0to1 (ranged->convertFrom0to1 (value));
        values.push_back (value);
    }
    return values;
}
} // namespace

TEST (HostConformance, AutomationBetweenSplitBlocksStaysClean)
{
    // A host that automates at sub-block granularity splits its blocks at the change points and sets
    // the new values in between. Every parameter changes at random points; the output stays clean.
    constexpr double rate = 48000.0;
    constexpr unsigned seed = 4242u;
    std::cout << "[ seed     ] HostConformance automation seed " << seed << std::endl;
    std::mt19937 rng (seed);
    const auto input = programme ((int) rate / 2, seed, rate);

    MasteringChainProcessor p;
    prepare (p, rate, 512);
    juce::AudioBuffer<float> work (numChannels, 512);
    juce::MidiBuffer midi;
    std::uniform_int_distribution<int> split (1, 511);
    int badBlock = -1;
    for (int pos = 0, block = 0; pos + 512 <= input.getNumSamples(); pos += 512, ++block)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            work.copyFrom (ch, 0, input, ch, pos, 512);
        const int cut = split (rng);
        juce::AudioBuffer<float> head (work.getArrayOfWritePointers(), numChannels, 0, cut);
        juce::AudioBuffer<float> tail (work.getArrayOfWritePointers(), numChannels, cut, 512 - cut);
        p.processBlock (head, midi);
        if (block % 4 == 0)
            randomiseParameters (p, rng);
        p.processBlock (tail, midi);
        if (badBlock < 0 && firstBadSample (work) >= 0)
            badBlock = block;
    }
    EXPECT_EQ (badBlock, -1) << "first block with non-finite or subnormal output";
}

TEST (HostConformance, StateRoundTripsRandomParameterValues)
{
    constexpr unsigned seed = 1301u;
    std::cout << "[ seed     ] HostConformance state seed " << seed << std::endl;
    std::mt19937 rng (seed);
    MasteringChainProcessor source;
    prepare (source, 48000.0, 256);
    const auto values = randomiseParameters (source, rng);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    MasteringChainProcessor restored;
    prepare (restored, 48000.0, 256);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto& params = restored.getParameters();
    ASSERT_EQ ((std::size_t) params.size(), values.size());
    int mismatches = 0;
    for (int i = 0; i < params.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        const auto id = withId != nullptr ? withId->paramID : juce::String (i);
        // The two listen switches are momentary auditions: a session never saves them.
        if (id == "eq_listen" || id == "de_listen")
            continue;
        if (std::abs (params[i]->getValue() - values[(std::size_t) i]) > 1.0e-4f)
        {
            ++mismatches;
            ADD_FAILURE() << id << ": saved " << values[(std::size_t) i] << ", restored " << params[i]->getValue();
        }
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (HostConformance, EveryRateAndBlockSizeGivesCleanOutput)
{
    constexpr unsigned seed = 515u;
    std::cout << "[ seed     ] HostConformance rate sweep seed " << seed << std::endl;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto input = programme ((int) (rate / 10), seed, rate);
        struct Case { const char* what; int prepared; std::vector<int> sizes; };
        const Case cases[] = {
            { "1", 1, { 1 } },
            { "64", 64, { 64 } },
            { "512", 512, { 512 } },
            { "1024", 1024, { 1024 } },
            { "varying", 512, randomSizes (seed, 512, 97) },
            { "larger than prepared", 256, { 1024, 700 } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks " + c.what);
            MasteringChainProcessor p;
            prepare (p, rate, c.prepared);
            EXPECT_EQ (firstBadSample (render (p, input, c.sizes)), -1);
        }
    }
}

TEST (HostConformance, ParametersChangedFromAnotherThreadWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    constexpr unsigned seed = 9001u;
    std::cout << "[ seed     ] HostConformance fuzz seed " << seed << std::endl;
    MasteringChainProcessor p;
    prepare (p, rate, 256);
    const auto input = programme ((int) rate / 2, seed, rate);

    std::atomic<bool> stop { false };
    std::thread fuzzer ([&]
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto& params = p.getParameters();
        std::uniform_int_distribution<int> pick (0, params.size() - 1);
        while (! stop.load())
            params[pick (rng)]->setValue (unit (rng));
    });
    const auto out = render (p, input, { 256 });
    stop = true;
    fuzzer.join();
    EXPECT_EQ (firstBadSample (out), -1);
}

// The analyser draws the EQ's response on its own thread while the host moves the EQ's bands, cuts and
// model and audio runs: the hash and the response copy read every field whole (under ThreadSanitizer this
// shows the band, cut and model fields are shared safely), and the copy always evaluates to a finite level.
TEST (HostConformance, EqResponseReadWhileTheHostMovesTheEq)
{
    constexpr double rate = 48000.0;
    constexpr unsigned seed = 20261217u;
    std::cout << "[ seed     ] EQ response fuzz seed " << seed << std::endl;
    MasteringChainProcessor p;
    prepare (p, rate, 256);
    const auto input = programme ((int) rate / 4, seed, rate);

    std::vector<juce::RangedAudioParameter*> eqParams;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (ranged->getParameterID().startsWith ("eq_"))
                eqParams.push_back (ranged);
    ASSERT_GT (eqParams.size(), 20u);

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<size_t> pick (0, eqParams.size() - 1);
        while (! stop.load())
            eqParams[pick (rng)]->setValueNotifyingHost (unit (rng));
    });
    std::atomic<int> nonFinite { 0 };
    std::atomic<int> reads { 0 };
    std::thread analyser ([&]
    {
        uint64_t sink = 0;
        while (! stop.load() || reads.load() < 3)
        {
            sink ^= p.eqEngine.responseHash();
            EqResponseSnapshot snap;
            snap.capture (p.eqEngine);
            if (! std::isfinite (snap.magnitudeAt (1000.0f, rate, true, -1)))
                nonFinite.fetch_add (1);
            reads.fetch_add (1);
        }
        EXPECT_NE (sink, 0xffffffffffffffffull);
    });
    const auto out = render (p, input, { 256 });
    stop = true;
    host.join();
    analyser.join();
    EXPECT_EQ (firstBadSample (out), -1);
    EXPECT_EQ (nonFinite.load(), 0);
}

// A host may save the session on a thread of its own while the user switches between the A/B/C/D slots on
// the message thread: every saved block names one of the four slots, and the last save names the slot
// chosen last. (Under ThreadSanitizer this shows the active slot is shared safely.)
TEST (HostConformance, StateSavedOnAHostThreadWhileTheActiveSlotChanges)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> badSaves { 0 };
    std::atomic<int> saves { 0 };
    std::thread saver ([&]
    {
        while (! stop.load() || saves.load() < 3)
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            const int slot = xml != nullptr ? xml->getIntAttribute ("activeSnapshot", -1) : -1;
            if (slot < 0 || slot > 3)
                badSaves.fetch_add (1);
            saves.fetch_add (1);
        }
    });
    for (int k = 0; k < 2000 || saves.load() < 3; ++k)
        p.activeSnapshot.store (k % 4, std::memory_order_relaxed);
    p.activeSnapshot.store (2, std::memory_order_relaxed);
    stop = true;
    saver.join();
    EXPECT_EQ (badSaves.load(), 0);

    juce::MemoryBlock last;
    p.getStateInformation (last);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (last.getData(), (int) last.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("activeSnapshot", -1), 2);
}

// The audio thread never reads the environment: the debug switches the engines consult are looked up at
// preparation. Counted over the default chain, the SMOOTH limiter (which consults a debug switch for its
// gain-reduction statistics) and a PARTIAL EQ, with every unit powered; and while the session changes
// in flight: a watched switch starts a power valley (which has a log switch) and the limiter leaves
// SMOOTH (the core is prepared again on the audio thread, governor switch included); and WIDE's band
// edges and slope moved (its side-band kernels are designed again).
TEST (HostConformance, ProcessBlockReadsNoEnvironmentVariable)
{
    constexpr double rate = 48000.0;
    constexpr unsigned seed = 4242u;
    std::cout << "[ seed     ] HostConformance environment seed " << seed << std::endl;
    const auto input = programme (12288, seed, rate);
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<std::pair<const char*, float>> changedAtBlock10 {};
    };
    const Case cases[] = {
        { "default chain", {} },
        { "SMOOTH limiter driven", { { "lim_power", 1.0f }, { "lim_mode", 3.0f }, { "lim_ingain", 12.0f } } },
        { "PARTIAL EQ, every unit on", { { "eq_power", 1.0f }, { "eq_model", 11.0f }, { "eq_gain2", 6.0f }, { "comp_power", 1.0f },
                                          { "sat_power", 1.0f }, { "de_power", 1.0f }, { "wide_power", 1.0f }, { "lim_power", 1.0f } } },
        { "valley, then the limiter leaves SMOOTH", { { "lim_power", 1.0f }, { "lim_mode", 3.0f }, { "wide_power", 1.0f } },
          { { "eq_bypass", 1.0f }, { "lim_mode", 0.0f } } },
        { "WIDE band edges moved", { { "wide_power", 1.0f }, { "wide_amt", 1.5f }, { "wide_mono", 0.5f } },
          { { "wide_locut", 150.0f }, { "wide_hicut", 9000.0f }, { "wide_mono_hicut", 300.0f }, { "wide_slope", 3.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        for (const auto& [id, value] : c.settings)
            proctest::setParam (p, id, value);
        prepare (p, rate, 256);
        juce::AudioBuffer<float> block (numChannels, 256);
        juce::MidiBuffer midi;
        std::size_t lookups = 0;
        for (int pos = 0; pos + 256 <= input.getNumSamples(); pos += 256)
        {
            if (pos == 10 * 256)
                for (const auto& [id, value] : c.changedAtBlock10)
                    proctest::setParam (p, id, value);
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, 256);
            {
                kestal::test::GetenvProbe probe;
                p.processBlock (block, midi);
                lookups += probe.count();
            }
            // The message thread's timer between blocks: WIDE's band kernels are designed there and taken
            // over by the following block.
            p.wide.designPostedKernels();
        }
        EXPECT_EQ (lookups, 0u);
    }
}
