// Non-finite samples from the host (a damaged file, an upstream plug-in): they become 0 before any stage
// reads the block, so the output equals, sample for sample, the render of the same input with zeros in
// their place, and every output sample is finite. A non-finite sample that still reaches the output (a
// fault inside the chain) resets the render state and silences that block. The audio thread only counts;
// the message thread writes the debug-log lines, at most one of each kind a second.
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using proctest::prepare;
using proctest::setParam;

constexpr float quietNan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr unsigned programmeSeed = 4404u;

// Stereo programme: two low sines and seeded noise, loud enough to make every unit work.
juce::AudioBuffer<float> programme (int length, double rate)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (programmeSeed);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            b.setSample (ch, i, noise (rng) + 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 20 * ch) * t)
                                    + 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 2300.0 * t));
        }
    return b;
}

// Renders in blocks of `block` samples; returns the output.
juce::AudioBuffer<float> render (MasteringChainProcessor& p, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < out.getNumSamples(); pos += block)
    {
        const int n = std::min (block, out.getNumSamples() - pos);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, n);
        p.processBlock (view, midi);
    }
    return out;
}

int countNonFinite (const juce::AudioBuffer<float>& b)
{
    int count = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            count += std::isfinite (b.getSample (ch, i)) ? 0 : 1;
    return count;
}

// Index (channel * length + sample) of the first sample where the two differ, -1 when equal bit for bit.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return ch * a.getNumSamples() + i;
    return -1;
}

using Settings = std::vector<std::pair<const char*, float>>;

const char* const powerIds[] = { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" };

Settings alone (const char* power, Settings extra = {})
{
    Settings s;
    for (auto* id : powerIds)
        s.push_back ({ id, std::string (id) == power ? 1.0f : 0.0f });
    s.insert (s.end(), extra.begin(), extra.end());
    return s;
}

struct Chain
{
    const char* what;
    Settings settings;
};

// Damage applied to a clean input: the samples it replaces are the ones the reference render has as 0.
struct Damage
{
    const char* what;
    std::function<void (juce::AudioBuffer<float>&, int block)> apply;
};

// Every 401st sample from a seeded start, on the given channels, gets the values in turn.
void scatter (juce::AudioBuffer<float>& b, std::initializer_list<int> channels, std::vector<float> values, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> start (0, 400);
    size_t k = 0;
    for (int ch : channels)
        for (int i = start (rng); i < b.getNumSamples(); i += 401)
            b.setSample (ch, i, values[k++ % values.size()]);
}

const Damage firstSample { "first sample", [] (auto& b, int) { b.setSample (0, 0, quietNan); b.setSample (1, 0, quietNan); } };
const Damage scatteredNan { "scattered NaN", [] (auto& b, int) { scatter (b, { 0, 1 }, { quietNan }, 11u); } };
const Damage scatteredInf { "scattered +Inf and -Inf", [] (auto& b, int) { scatter (b, { 0, 1 }, { inf, -inf }, 12u); } };
const Damage wholeBlock { "a whole block", [] (auto& b, int block)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 3 * block; i < 4 * block; ++i)
            b.setSample (ch, i, quietNan);
} };
const Damage oneChannel { "one channel only", [] (auto& b, int block)
{
    scatter (b, { 1 }, { quietNan, inf }, 13u);
    for (int i = block + 5; i < block + 40; ++i)
        b.setSample (1, i, quietNan);
} };

// Renders the damaged input and the same input with zeros in place of the damage on twin processors.
void checkCase (const Chain& chain, const Damage& damage, double rate, int block, int length)
{
    SCOPED_TRACE (std::string (chain.what) + ", " + damage.what + ", " + std::to_string ((int) rate) + " Hz, block "
                  + std::to_string (block));
    const auto clean = programme (length, rate);
    auto damaged = clean;
    damage.apply (damaged, block);
    auto zeroed = damaged;
    int inserted = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            if (! std::isfinite (zeroed.getSample (ch, i)))
            {
                zeroed.setSample (ch, i, 0.0f);
                ++inserted;
            }
    ASSERT_GT (inserted, 0);

    MasteringChainProcessor withDamage, reference;
    for (auto* p : { &withDamage, &reference })
    {
        for (const auto& [id, value] : chain.settings)
            setParam (*p, id, value);
        prepare (*p, rate, block);
    }
    const auto out = render (withDamage, damaged, block);
    const auto expected = render (reference, zeroed, block);

    EXPECT_EQ (countNonFinite (out), 0);
    EXPECT_EQ (firstDifference (out, expected), -1);
    EXPECT_EQ (withDamage.nonFinite.inputSamplesZeroed.load(), (uint64_t) inserted);
    EXPECT_EQ (withDamage.nonFinite.outputResets.load(), 0u) << "the input scrub leaves the output guard nothing to do";
}
} // namespace

TEST (NonFiniteSamples, InputBecomesZeroBeforeAnyStageReadsIt)
{
    std::cout << "[ seed     ] NonFiniteSamples programme seed " << programmeSeed << std::endl;
    const Chain chains[] = {
        { "default chain", {} },
        { "EQ alone", alone ("eq_power", { { "eq_gain1", 4.0f }, { "eq_gain3", -5.0f }, { "locut_en", 1.0f } }) },
        { "COMP alone", alone ("comp_power", { { "comp_thresh", -30.0f }, { "comp_ratio", 6.0f } }) },
        { "SAT alone", alone ("sat_power", { { "sat_drive", 6.0f } }) },
        { "DE-DYN alone", alone ("de_power", { { "de_thresh", -40.0f } }) },
        { "WIDE alone", alone ("wide_power", { { "wide_amt", 1.5f } }) },
        { "limiter alone", alone ("lim_power", { { "lim_ingain", 9.0f } }) },
    };
    const Damage damages[] = { firstSample, scatteredNan, scatteredInf, wholeBlock, oneChannel };
    for (const double rate : { 44100.0, 96000.0 })
        for (const int block : { 64, 512 })
            for (const auto& chain : chains)
                for (const auto& damage : damages)
                    checkCase (chain, damage, rate, block, (int) (0.12 * rate));
}

// The engines with partial analysis keep long histories; NaN during their render must not reach them.
TEST (NonFiniteSamples, NanDuringSmoothLimiterAndPartialEqRenders)
{
    const Chain chains[] = {
        { "SMOOTH limiter alone", alone ("lim_power", { { "lim_mode", 3.0f }, { "lim_ingain", 12.0f } }) },
        { "PARTIAL EQ alone", alone ("eq_power", { { "eq_model", 11.0f }, { "eq_gain1", -4.0f }, { "eq_pamt1", 60.0f } }) },
        { "default chain with SMOOTH and PARTIAL S1", { { "lim_mode", 3.0f }, { "eq_model", 5.0f } } },
    };
    for (const double rate : { 44100.0, 96000.0 })
        for (const int block : { 64, 512 })
            for (const auto& chain : chains)
            {
                checkCase (chain, scatteredNan, rate, block, (int) (0.25 * rate));
                checkCase (chain, wholeBlock, rate, block, (int) (0.25 * rate));
            }
}

// The scrub and the guard allocate nothing on the audio thread, and write nothing to the log there: the
// message thread reports what was counted, one line of each kind at most every second.
TEST (NonFiniteSamples, CountedOnTheAudioThreadAndLoggedAtMostOnceASecond)
{
    static double fakeNow = 0.0;
    MasteringChainProcessor p;
    p.clockMs = [] { return fakeNow; };
    prepare (p, 48000.0, 256);
    EXPECT_TRUE (p.audioEventReporter.isTimerRunning());
    EXPECT_LE (p.audioEventReporter.getTimerInterval(), 1000); // the log's own clock keeps the once-a-second limit

    auto block = programme (256, 48000.0);
    juce::MidiBuffer midi;
    const auto nanBlock = [&] (int bad)
    {
        for (int i = 0; i < bad; ++i)
            block.setSample (i % 2, i, quietNan);
        kestal::test::AllocationProbe probe;
        p.processBlock (block, midi);
        return probe.count();
    };

    DebugLogRing::instance().clear();
    EXPECT_EQ (nanBlock (256), 0u);
    EXPECT_EQ (nanBlock (10), 0u);
    EXPECT_EQ (DebugLogRing::instance().snapshot().size(), 0) << "nothing is logged from the audio thread";

    fakeNow = 5000.0;
    p.reportAudioEvents();
    auto lines = DebugLogRing::instance().snapshot();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith ("non-finite input: 266 samples set to 0 (266 since start)")) << lines[0];

    // More within the second: counted, not logged until the second is over.
    EXPECT_EQ (nanBlock (4), 0u);
    fakeNow = 5600.0;
    p.reportAudioEvents();
    EXPECT_EQ (DebugLogRing::instance().snapshot().size(), 1);
    fakeNow = 6000.0;
    p.reportAudioEvents();
    lines = DebugLogRing::instance().snapshot();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[1].endsWith ("non-finite input: 4 samples set to 0 (270 since start)")) << lines[1];

    // Nothing new: nothing logged.
    fakeNow = 9000.0;
    p.reportAudioEvents();
    EXPECT_EQ (DebugLogRing::instance().snapshot().size(), 2);
    DebugLogRing::instance().clear();
}

// A fault inside the chain that puts a non-finite value into a filter or detector state: the block that
// carries it out goes silent, every engine and stage starts again from a prepared state (without
// allocating), the event is counted and logged once, and the output is clean from the next block on,
// equal to that of a processor prepared at that moment.
TEST (NonFiniteSamples, NonFiniteOutputResetsTheRenderStateAndSilencesTheBlock)
{
    struct Poison
    {
        const char* what;
        Settings settings;
        std::function<void (MasteringChainProcessor&)> apply;
    };
    const Poison poisons[] = {
        { "DC cut state", { { "dc_cut", 1.0f } }, [] (auto& p) { p.dcCut.y1[0] = quietNan; } },
        { "compressor gain", {}, [] (auto& p) { p.compressor.gain[0] = quietNan; } },
        { "saturator tilt shelf", { { "sat_tilt", 30.0f } }, [] (auto& p) { p.saturator.tiltY1.fill (quietNan); } },
        { "EQ band state", { { "eq_gain2", 6.0f } }, [] (auto& p) { p.eqEngine.bandState[2].fill (quietNan); } },
        { "limiter gain", {}, [] (auto& p) { p.limiter.gainA[0] = p.limiter.gainA[1] = quietNan; } },
        { "SMOOTH limiter's core", { { "lim_mode", 3.0f } }, [] (auto& p) { p.partialLimiter.core.gainA[0] = p.partialLimiter.core.gainA[1] = quietNan; } },
    };
    static double fakeNow = 0.0;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto input = programme (block * 40, rate);
    juce::MidiBuffer midi;

    for (const auto& poison : poisons)
    {
        SCOPED_TRACE (poison.what);
        MasteringChainProcessor p;
        p.clockMs = [] { return fakeNow; };
        for (const auto& [id, value] : poison.settings)
            setParam (p, id, value);
        prepare (p, rate, block);

        juce::AudioBuffer<float> buf (2, block);
        const auto load = [&] (int k)
        {
            for (int ch = 0; ch < 2; ++ch)
                buf.copyFrom (ch, 0, input, ch, k * block, block);
        };
        for (int k = 0; k < 10; ++k)
        {
            load (k);
            p.processBlock (buf, midi);
        }

        // The fault reaches the output after the chain's latency; the block that carries it goes out silent.
        poison.apply (p);
        DebugLogRing::instance().clear();
        int k = 10;
        std::size_t allocations = 0;
        for (; k < 30 && p.nonFinite.outputResets.load() == 0; ++k)
        {
            load (k);
            kestal::test::AllocationProbe probe;
            p.processBlock (buf, midi);
            allocations += probe.count();
        }
        ASSERT_EQ (p.nonFinite.outputResets.load(), 1u) << "the fault never reached the output";
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (buf.getMagnitude (0, block), 0.0f) << "the faulty block goes out silent";
        EXPECT_EQ (DebugLogRing::instance().snapshot().size(), 0);

        fakeNow += 10000.0;
        p.reportAudioEvents();
        p.reportAudioEvents();
        const auto lines = DebugLogRing::instance().snapshot();
        ASSERT_EQ (lines.size(), 1);
        EXPECT_TRUE (lines[0].contains ("non-finite output: engines reset and the block silenced")) << lines[0];

        // From the next block on: as a processor prepared now, fed the same blocks.
        MasteringChainProcessor fresh;
        for (const auto& [id, value] : poison.settings)
            setParam (fresh, id, value);
        prepare (fresh, rate, block);
        juce::AudioBuffer<float> twin (2, block);
        int bad = 0;
        int mismatch = -1;
        const int firstCompared = k;
        for (; k < 40; ++k)
        {
            load (k);
            twin.makeCopyOf (buf);
            p.processBlock (buf, midi);
            fresh.processBlock (twin, midi);
            bad += countNonFinite (buf);
            if (mismatch < 0 && firstDifference (buf, twin) >= 0)
                mismatch = k;
        }
        EXPECT_EQ (bad, 0);
        EXPECT_EQ (p.nonFinite.outputResets.load(), 1u);
        EXPECT_EQ (mismatch, -1) << "compared from block " << firstCompared;
    }
    DebugLogRing::instance().clear();
}
