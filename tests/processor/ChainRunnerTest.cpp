#include "processor/MasteringChainProcessor.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

// The chain stage and the unit wrapper are driven directly (runChainUnits / processChainUnit), so the
// stages around them do not enter the measurements. Engines that a test does not prepare pass the
// block through (EQ, SAT), which makes trims, meters, run-on and order visible on their own.

namespace
{
constexpr double pi = 3.14159265358979323846;

void setRaw (MasteringChainProcessor& p, const char* id, float value)
{
    p.cachedRawValue (id)->store (value);
}

// Units not named are powered off (their run-on counters start at 0, so they are skipped at once).
void powerOnly (MasteringChainProcessor& p, std::initializer_list<int> units)
{
    const char* ids[4] = { "eq_power", "comp_power", "sat_power", "de_power" };
    for (int u = 0; u < 4; ++u)
        setRaw (p, ids[u], 0.0f);
    for (int u : units)
        setRaw (p, ids[u], 1.0f);
}

// A compressor that leaves the signal exactly as it is: ratio 1 in NEUTRAL with CHARA 0.
void makeCompressorTransparent (CompressorEngine& c)
{
    c.ratio = 1.0f;
    c.mode = (int) CompressorMode::neutral;
    c.chara = 0.0f;
    c.devel = 0.0f;
    c.updateMode();
}

void makeCompressorWork (CompressorEngine& c)
{
    c.thresholdDb = -30.0f;
    c.ratio = 4.0f;
    c.kneeDb = 0.0f;
    c.attackMs = 1.0f;
    c.releaseMs = 50.0f;
    c.mode = (int) CompressorMode::neutral;
    c.chara = 0.0f;
    c.devel = 0.0f;
    c.updateMode();
}

juce::AudioBuffer<float> constantBlock (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, n);
    return b;
}

juce::AudioBuffer<float> sineBlock (int channels, int n, double freq, double rate, int offset, float gain)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, gain * (float) std::sin (2.0 * pi * freq * (offset + i) / rate + 0.3 * ch));
    return b;
}

float takeLeft (MasteringChainProcessor& p, int unit)
{
    return p.unitInputMeters.unitInPeakLeftDb[(size_t) unit].exchange (-1000.0f);
}

float takeRight (MasteringChainProcessor& p, int unit)
{
    return p.unitInputMeters.unitInPeakRightDb[(size_t) unit].exchange (-1000.0f);
}

// What the editor's reorder action does.
void requestOrder (MasteringChainProcessor& p, std::array<int, 4> order)
{
    {
        const juce::ScopedLock sl (p.chainOrderLock);
        p.chainOrderHandoff.pendingOrder = order;
    }
    p.chainOrderHandoff.orderChanged.store (true);
}

// What a session restore does with the saved order.
void restoreOrder (MasteringChainProcessor& p, std::array<int, 4> order)
{
    const juce::ScopedLock sl (p.chainOrderLock);
    p.chainOrder = order;
}

const float minus6Db = 20.0f * std::log10 (0.5f);
const float minus12Db = 20.0f * std::log10 (0.25f);
} // namespace

//==================================================================================================
// Chain order

// EQ trims by -6.02 dB (gain 0.5) and the compressor is transparent, so the compressor's input meter
// tells which of the two ran first: 0.5 in (-6.02 dB) when it runs before the EQ, 0.25 when after.
struct ChainOrderFixture : ::testing::Test
{
    static constexpr int n = 64;
    MasteringChainProcessor p;

    void SetUp() override
    {
        powerOnly (p, { ChainUnitEq, ChainUnitComp });
        setRaw (p, "eq_intrim", minus6Db);
        makeCompressorTransparent (p.compressor);
    }

    // One block of constant 0.5; returns the compressor's input meter of that block.
    float runBlock (juce::AudioBuffer<float>& out)
    {
        takeLeft (p, ChainUnitComp);
        out = constantBlock (2, n, 0.5f);
        p.runChainUnits (out);
        return takeLeft (p, ChainUnitComp);
    }

    static void expectRamp (const juce::AudioBuffer<float>& b, bool fadeOut, float level)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float t = (float) i / (float) (n - 1);
                EXPECT_NEAR (b.getSample (ch, i), level * (fadeOut ? 1.0f - t : t), 1.0e-6f) << "ch " << ch << " i " << i;
            }
        EXPECT_EQ (b.getSample (0, fadeOut ? n - 1 : 0), 0.0f);
    }

    static void expectFlat (const juce::AudioBuffer<float>& b, float level)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ (b.getSample (ch, i), level) << "ch " << ch << " i " << i;
    }
};

TEST_F (ChainOrderFixture, DefaultOrderAndEffectiveOrder)
{
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 1, 2, 0, 3 }));
    EXPECT_EQ (p.effectiveChainOrder(), p.chainOrder);
    requestOrder (p, { 0, 1, 2, 3 });
    EXPECT_EQ (p.effectiveChainOrder(), (std::array<int, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 1, 2, 0, 3 })); // not before the audio thread takes it
}

TEST_F (ChainOrderFixture, ReorderFadesOutUnderTheOldOrderAndInUnderTheNew)
{
    juce::AudioBuffer<float> out;
    EXPECT_NEAR (runBlock (out), minus6Db, 1.0e-4f); // COMP first
    expectFlat (out, 0.25f);

    requestOrder (p, { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn });

    // Block 1: old order, faded to 0 at its last sample.
    EXPECT_NEAR (runBlock (out), minus6Db, 1.0e-4f);
    expectRamp (out, true, 0.25f);
    EXPECT_EQ (p.chainOrderHandoff.swapState, 2);
    EXPECT_FALSE (p.chainOrderHandoff.orderChanged.load());

    // Block 2: new order (EQ first), fading in from 0.
    EXPECT_NEAR (runBlock (out), minus12Db, 1.0e-4f);
    expectRamp (out, false, 0.25f);
    EXPECT_EQ (p.chainOrderHandoff.swapState, 0);

    // Then unfaded, new order.
    EXPECT_NEAR (runBlock (out), minus12Db, 1.0e-4f);
    expectFlat (out, 0.25f);
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 0, 1, 2, 3 }));
}

TEST_F (ChainOrderFixture, ImpulseThroughTheSwap)
{
    // One impulse per block at sample k: its height follows the ramp of the block it falls into.
    const int k = 21;
    const float tk = (float) k / (float) (n - 1);
    const float expected[4] = { 0.5f, 0.5f * (1.0f - tk), 0.5f * tk, 0.5f };
    for (int b = 0; b < 4; ++b)
    {
        if (b == 1)
            requestOrder (p, { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn });
        juce::AudioBuffer<float> x (2, n);
        x.clear();
        x.setSample (0, k, 1.0f);
        x.setSample (1, k, 1.0f);
        p.runChainUnits (x);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (x.getSample (0, i), i == k ? expected[b] : 0.0f, 1.0e-6f) << "block " << b << " i " << i;
    }
}

TEST_F (ChainOrderFixture, RequestDuringTheFadeInStartsAnotherSwapAfterIt)
{
    juce::AudioBuffer<float> out;
    requestOrder (p, { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn });
    runBlock (out); // fade-out
    ASSERT_EQ (p.chainOrderHandoff.swapState, 2);

    requestOrder (p, { ChainUnitComp, ChainUnitEq, ChainUnitSat, ChainUnitDeDyn });
    EXPECT_NEAR (runBlock (out), minus12Db, 1.0e-4f); // fade-in of the first swap, not disturbed
    expectRamp (out, false, 0.25f);
    EXPECT_TRUE (p.chainOrderHandoff.orderChanged.load());

    EXPECT_NEAR (runBlock (out), minus12Db, 1.0e-4f); // second swap: fade-out under the first new order
    expectRamp (out, true, 0.25f);
    EXPECT_NEAR (runBlock (out), minus6Db, 1.0e-4f); // fade-in under the second
    expectRamp (out, false, 0.25f);
    EXPECT_NEAR (runBlock (out), minus6Db, 1.0e-4f);
    expectFlat (out, 0.25f);
}

TEST_F (ChainOrderFixture, RestoredOrderSwitchesWithoutAFade)
{
    juce::AudioBuffer<float> out;
    EXPECT_NEAR (runBlock (out), minus6Db, 1.0e-4f);
    restoreOrder (p, { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn });
    EXPECT_NEAR (runBlock (out), minus12Db, 1.0e-4f);
    expectFlat (out, 0.25f);
    EXPECT_EQ (p.chainOrderHandoff.swapState, 0);
}

TEST_F (ChainOrderFixture, OneSampleBlocksAndInvalidSlots)
{
    requestOrder (p, { ChainUnitEq, 7, -1, ChainUnitComp });
    juce::AudioBuffer<float> x = constantBlock (2, 1, 0.5f);
    p.runChainUnits (x);
    EXPECT_EQ (x.getSample (0, 0), 0.0f); // fade-out of one sample
    x = constantBlock (2, 1, 0.5f);
    p.runChainUnits (x);
    EXPECT_FLOAT_EQ (x.getSample (0, 0), 0.25f); // fade-in of one sample: 1; the bad slots do nothing
    x = constantBlock (2, 1, 0.5f);
    p.processChainUnit (4, x);
    p.processChainUnit (-1, x);
    EXPECT_EQ (x.getSample (0, 0), 0.5f);
}

//==================================================================================================
// Unit wrapper: run-on, trims, input meters, clip check

TEST (ChainUnit, RunOnLasts16BlocksThenTheMeterReadsMinus100)
{
    MasteringChainProcessor p;
    powerOnly (p, { ChainUnitEq });
    setRaw (p, "eq_intrim", minus6Db); // the trim shows whether the unit ran
    const int n = 32;

    auto block = [&]
    {
        auto b = constantBlock (2, n, 0.5f);
        p.processChainUnit (ChainUnitEq, b);
        return b.getSample (1, n - 1);
    };

    EXPECT_FLOAT_EQ (block(), 0.25f);
    setRaw (p, "eq_power", 0.0f);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ (block(), 0.25f) << "run-on block " << i + 1;
        EXPECT_NEAR (takeLeft (p, ChainUnitEq), minus12Db, 1.0e-4f);
    }
    EXPECT_EQ (p.unitRunOn[ChainUnitEq], 0);

    EXPECT_EQ (block(), 0.5f); // 17th block: skipped
    EXPECT_EQ (takeLeft (p, ChainUnitEq), -100.0f);
    EXPECT_EQ (takeRight (p, ChainUnitEq), -100.0f);
    EXPECT_EQ (block(), 0.5f);

    setRaw (p, "eq_power", 1.0f); // back on: runs in this block with a fresh run-on
    EXPECT_FLOAT_EQ (block(), 0.25f);
    EXPECT_EQ (p.unitRunOn[ChainUnitEq], 16);
}

TEST (ChainUnit, UnitPoweredOffFromTheStartIsSkipped)
{
    MasteringChainProcessor p;
    powerOnly (p, {});
    setRaw (p, "eq_intrim", minus6Db);
    auto b = constantBlock (2, 16, 0.5f);
    p.processChainUnit (ChainUnitEq, b);
    EXPECT_EQ (b.getSample (0, 3), 0.5f);
    EXPECT_EQ (takeLeft (p, ChainUnitEq), -100.0f);
}

TEST (ChainUnit, InputTrims)
{
    struct Case
    {
        int unit;
        const char* id;
        float db;
        float expectedGain; // 10^(dB/20), or exactly 1 when skipped
    };
    const Case cases[] = {
        { ChainUnitEq, "eq_intrim", 0.0f, 1.0f },
        { ChainUnitEq, "eq_intrim", 0.004f, 1.0f }, // gain 1.00046: within 0.0005 of 1, skipped
        { ChainUnitEq, "eq_intrim", -0.004f, 1.0f },
        { ChainUnitEq, "eq_intrim", 0.005f, 1.000575903f },
        { ChainUnitEq, "eq_intrim", -18.0f, 0.125892541f },
        { ChainUnitEq, "eq_intrim", 18.0f, 7.943282347f },
        { ChainUnitDeDyn, "de_intrim", -6.0f, 0.501187234f },
        { ChainUnitComp, "comp_intrim", 12.0f, 3.981071706f },
        { ChainUnitSat, "eq_intrim", 12.0f, 1.0f }, // SAT has no trim here
    };
    for (const auto& c : cases)
    {
        MasteringChainProcessor p;
        powerOnly (p, { c.unit });
        setRaw (p, c.id, c.db);
        makeCompressorTransparent (p.compressor);
        for (auto* band : { &p.deBand1, &p.deBand2 })
        {
            band->enabled = false; // an off band passes the block unchanged
            band->prepare ({ 48000.0, 64, 2 });
        }

        auto x = sineBlock (2, 64, 997.0, 48000.0, 0, 0.05f);
        const auto in = x;
        p.processChainUnit (c.unit, x);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                if (c.expectedGain == 1.0f)
                    ASSERT_EQ (x.getSample (ch, i), in.getSample (ch, i)) << c.id << " " << c.db;
                else
                    ASSERT_NEAR (x.getSample (ch, i), in.getSample (ch, i) * c.expectedGain, 1.0e-6f) << c.id << " " << c.db;
            }
    }
}

TEST (ChainUnit, InputPeaks)
{
    MasteringChainProcessor p;
    powerOnly (p, { ChainUnitEq, ChainUnitSat });

    // Stereo: left 0.5, right 0.25 (after the trim of 0 dB).
    juce::AudioBuffer<float> b (2, 48);
    b.clear();
    b.setSample (0, 10, -0.5f);
    b.setSample (1, 40, 0.25f);
    p.processChainUnit (ChainUnitEq, b);
    EXPECT_NEAR (takeLeft (p, ChainUnitEq), minus6Db, 1.0e-4f);
    EXPECT_NEAR (takeRight (p, ChainUnitEq), minus12Db, 1.0e-4f);

    // Peaks only rise until taken.
    auto loud = constantBlock (2, 48, 0.5f);
    auto quiet = constantBlock (2, 48, 0.125f);
    p.processChainUnit (ChainUnitEq, loud);
    p.processChainUnit (ChainUnitEq, quiet);
    EXPECT_NEAR (takeLeft (p, ChainUnitEq), minus6Db, 1.0e-4f);
    p.processChainUnit (ChainUnitEq, quiet);
    EXPECT_NEAR (takeLeft (p, ChainUnitEq), 20.0f * std::log10 (0.125f), 1.0e-4f);
    EXPECT_NEAR (takeRight (p, ChainUnitEq), minus6Db, 1.0e-4f); // the right side was not taken yet

    // Mono: the right peak reads -100.
    auto mono = constantBlock (1, 48, 0.5f);
    p.processChainUnit (ChainUnitEq, mono);
    EXPECT_NEAR (takeLeft (p, ChainUnitEq), minus6Db, 1.0e-4f);
    EXPECT_EQ (takeRight (p, ChainUnitEq), -100.0f);

    // A buffer flagged clear reads -100 on both sides.
    juce::AudioBuffer<float> silent (2, 48);
    silent.clear();
    p.processChainUnit (ChainUnitEq, silent);
    EXPECT_EQ (takeLeft (p, ChainUnitEq), -100.0f);
    EXPECT_EQ (takeRight (p, ChainUnitEq), -100.0f);

    // SAT shows the level its input gain will give: 0.25 at +6.02 dB reads 0.5.
    setRaw (p, "sat_input", 20.0f * std::log10 (2.0f));
    auto sat = constantBlock (2, 48, 0.25f);
    p.processChainUnit (ChainUnitSat, sat);
    EXPECT_NEAR (takeLeft (p, ChainUnitSat), minus6Db, 1.0e-3f);
    setRaw (p, "sat_input", -100.0f);
    p.processChainUnit (ChainUnitSat, sat);
    EXPECT_EQ (takeLeft (p, ChainUnitSat), -100.0f);
}

TEST (ChainUnit, ClipCheck)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        bool clip;
    };
    const Case cases[] = {
        { "five equal 1.0", { 0.1f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.2f }, true },
        { "four equal 1.0", { 0.1f, 1.0f, 1.0f, 1.0f, 1.0f, 0.2f, 0.3f }, false },
        { "five equal -1.0", { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f }, true },
        { "five equal 0.9995", { 0.9995f, 0.9995f, 0.9995f, 0.9995f, 0.9995f }, true },
        { "five equal 0.9994", { 0.9994f, 0.9994f, 0.9994f, 0.9994f, 0.9994f }, false },
        { "five equal 1.3", { 1.3f, 1.3f, 1.3f, 1.3f, 1.3f }, true },
        { "rising in 2e-6 steps", { 1.0f, 1.000002f, 1.000004f, 1.000006f, 1.000008f, 1.00001f }, false },
        { "run broken in the middle", { 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f }, false },
        { "one NaN", { 0.0f, nan, 0.0f }, true },
        { "one infinity", { 0.0f, -inf }, true },
        { "quiet", { 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f }, false },
    };
    for (const auto& c : cases)
    {
        for (const int channel : { 0, 1 })
        {
            MasteringChainProcessor p;
            powerOnly (p, { ChainUnitEq });
            const int n = (int) c.samples.size();
            juce::AudioBuffer<float> b (2, n);
            b.clear();
            for (int i = 0; i < n; ++i)
                b.setSample (channel, i, c.samples[(size_t) i]);
            EXPECT_EQ (MasteringChainProcessor::detectClip (b), c.clip) << c.name << " channel " << channel;
            p.processChainUnit (ChainUnitEq, b);
            EXPECT_EQ (p.unitInputMeters.unitClip[ChainUnitEq].exchange (false), c.clip) << c.name << " channel " << channel;
            EXPECT_FALSE (p.unitInputMeters.unitClip[ChainUnitComp].load());
        }
    }

    // Runs do not continue across channels: three equal full-scale samples at the end of the left
    // channel and two at the start of the right do not make five.
    juce::AudioBuffer<float> split (2, 6);
    split.clear();
    for (int i = 3; i < 6; ++i)
        split.setSample (0, i, 1.0f);
    split.setSample (1, 0, 1.0f);
    split.setSample (1, 1, 1.0f);
    EXPECT_FALSE (MasteringChainProcessor::detectClip (split));
}

// The peak and clip scans work on groups of samples: a special sample at any place of blocks of every
// length up to a few groups, on either channel, gives the sample-by-sample answer.
TEST (ChainUnit, PeakAndClipAtEveryPlaceInTheBlock)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Kind
    {
        const char* name;
        float value;
        int length; // consecutive copies written from the place on (fewer at the end of the block)
        bool clipsWhenWhole;
    };
    const Kind kinds[] = {
        { "NaN", nan, 1, true },
        { "-infinity", -inf, 1, true },
        { "five at full scale", -1.0f, 5, true },
        { "five just below", 0.9994f, 5, false },
        { "one loud", 0.99f, 1, false },
        { "subnormal", 1.0e-40f, 1, false },
        { "negative zero", -0.0f, 1, false },
    };
    constexpr unsigned seed = 20261217u;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> quiet (-0.5f, 0.5f);

    MasteringChainProcessor p;
    powerOnly (p, { ChainUnitEq });
    for (const auto& kind : kinds)
        for (int n = 1; n <= 35; ++n)
            for (int place = 0; place < n; ++place)
            {
                const int channel = place % 2;
                juce::AudioBuffer<float> b (2, n);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        b.setSample (ch, i, quiet (rng));
                const int written = std::min (kind.length, n - place);
                for (int i = place; i < place + written; ++i)
                    b.setSample (channel, i, kind.value);

                float peak = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    const float a = std::abs (b.getSample (channel, i));
                    peak = a > peak ? a : peak;
                }
                const float peakDb = peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;
                const bool clip = kind.clipsWhenWhole && written == kind.length;

                const auto where = juce::String (kind.name) + " n " + juce::String (n) + " at " + juce::String (place) + " seed "
                                 + juce::String (seed);
                EXPECT_EQ (MasteringChainProcessor::detectClip (b), clip) << where;
                takeLeft (p, ChainUnitEq);
                takeRight (p, ChainUnitEq);
                p.unitInputMeters.unitInPeakLeftDb[ChainUnitEq].exchange (-100.0f);
                p.unitInputMeters.unitInPeakRightDb[ChainUnitEq].exchange (-100.0f);
                p.processChainUnit (ChainUnitEq, b);
                EXPECT_EQ (p.unitInputMeters.unitClip[ChainUnitEq].exchange (false), clip) << where;
                EXPECT_EQ (channel == 0 ? takeLeft (p, ChainUnitEq) : takeRight (p, ChainUnitEq), peakDb) << where;
            }
}

TEST (ChainUnit, MeterRecordsClearTogether)
{
    MasteringChainProcessor p;
    p.unitInputMeters.unitInPeakLeftDb[2].store (-3.0f);
    p.unitInputMeters.unitClip[1].store (true);
    p.publishedGainReduction.grComp.store (-4.0f);
    p.publishedGainReduction.grDe2.store (-1.0f);
    p.unitInputMeters.clearAll();
    p.publishedGainReduction.clearAll();
    for (int u = 0; u < 4; ++u)
    {
        EXPECT_EQ (p.unitInputMeters.unitInPeakLeftDb[(size_t) u].load(), -100.0f);
        EXPECT_EQ (p.unitInputMeters.unitInPeakRightDb[(size_t) u].load(), -100.0f);
        EXPECT_FALSE (p.unitInputMeters.unitClip[(size_t) u].load());
    }
    EXPECT_EQ (p.publishedGainReduction.grComp.load(), 0.0f);
    EXPECT_EQ (p.publishedGainReduction.grDe2.load(), 0.0f);
}

//==================================================================================================
// COMP: activity fade, idle reset and the HQ switch

namespace
{
struct CompRig
{
    static constexpr double rate = 48000.0;
    static constexpr int n = 48;
    MasteringChainProcessor p;
    int offset = 0;

    explicit CompRig (bool hq)
    {
        powerOnly (p, { ChainUnitComp });
        p.compressor.hqRequested = hq;
        p.compressor.prepare ({ rate, (juce::uint32) n, 2 });
        makeCompressorWork (p.compressor);
    }

    juce::AudioBuffer<float> next (float gain = 0.5f)
    {
        auto b = sineBlock (2, n, 1000.0, rate, offset, gain);
        offset += n;
        return b;
    }
};
} // namespace

// The dry signal of the fade and of the idle unit is the input delayed by the unit's latency (0, or
// the 2x oversampler's in HQ): the sine itself, generated that many samples earlier.
TEST (ChainUnitComp, BypassFadesToTheAlignedDryOver10MsOfTheProcessingRateThenIdles)
{
    for (const bool hq : { false, true })
    {
        CompRig rig (hq);
        auto& c = rig.p.compressor;
        const int latency = c.getLatencySamples();
        if (hq)
        {
            EXPECT_GT (latency, 0);
        }
        else
        {
            EXPECT_EQ (latency, 0);
        }
        // The input of the block that starts at `offset`, as it leaves an idle unit.
        const auto aligned = [&rig, latency] (int offset)
        { return sineBlock (2, CompRig::n, 1000.0, CompRig::rate, offset - latency, 0.5f); };

        for (int b = 0; b < 20; ++b)
        {
            auto x = rig.next();
            rig.p.processChainUnit (ChainUnitComp, x);
        }
        ASSERT_LT (c.grDb, -3.0f) << "hq " << hq;

        c.active = false;
        // 10 ms of the processing rate: 480 samples at 48 kHz, 960 at 96 kHz (HQ), i.e. 20 ms of audio.
        const int fadeBlocks = hq ? 20 : 10;
        for (int b = 1; b <= fadeBlocks; ++b)
        {
            const auto dry = aligned (rig.offset);
            auto x = rig.next();
            rig.p.processChainUnit (ChainUnitComp, x);
            EXPECT_NEAR (c.enableFade, 1.0f - (float) b / (float) fadeBlocks, 1.0e-5f) << "hq " << hq << " block " << b;
            if (b < fadeBlocks)
            {
                EXPECT_GT (c.enableFade, 0.0001f);
                EXPECT_GT (std::abs (x.getSample (0, CompRig::n - 1) - dry.getSample (0, CompRig::n - 1)), 1.0e-4f);
            }
            else
            {
                // The last sample of the last fade block is the aligned dry input.
                EXPECT_NEAR (x.getSample (0, CompRig::n - 1), dry.getSample (0, CompRig::n - 1), 1.0e-6f);
            }
        }
        EXPECT_FALSE (c.idleResetDone);

        // Idle: the aligned input unchanged, gain reduction 0, meter -100, the engine reset once.
        c.grFast[0] = 0.25f; // would be cleared by a reset
        for (int b = 0; b < 3; ++b)
        {
            const auto dry = aligned (rig.offset);
            auto x = rig.next();
            c.meterDb.store (-5.0f);
            rig.p.processChainUnit (ChainUnitComp, x);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < CompRig::n; ++i)
                    ASSERT_NEAR (x.getSample (ch, i), dry.getSample (ch, i), 1.0e-6f) << "hq " << hq << " ch " << ch << " i " << i;
            EXPECT_EQ (c.grDb, 0.0f);
            EXPECT_EQ (c.meterDb.load(), -100.0f);
            EXPECT_TRUE (c.idleResetDone);
            EXPECT_FALSE (c.listenValid);
            if (b == 0)
            {
                EXPECT_EQ (c.grFast[0], 0.0f);
            }
            c.grFast[0] = 0.25f;
        }
        EXPECT_EQ (c.grFast[0], 0.25f); // not reset again

        // Back on: fades in over the same time.
        c.active = true;
        auto x = rig.next();
        rig.p.processChainUnit (ChainUnitComp, x);
        EXPECT_FALSE (c.idleResetDone);
        EXPECT_NEAR (c.enableFade, 1.0f / (float) fadeBlocks, 1.0e-5f);
    }
}

// Switched without a power valley (the unit's parts driven on their own), HQ fades the unit out, changes
// the rate in the silence and fades in at the new rate, and the compressor goes on compressing as
// deeply as before: its detector and gain carry over, so after the fade-in it matches a compressor that
// ran at the new rate all along. (Restarting from a fresh state played the tone about 18 dB too loud
// for the attack time.)
TEST (ChainUnitComp, HqSwitchFadesOutThenInAtTheNewRateWithTheGainReductionCarriedOver)
{
    for (const bool toHq : { true, false })
    {
        CompRig rig (! toHq);
        CompRig reference (toHq); // running at the target rate from the start, on the same input
        auto& c = rig.p.compressor;

        for (int b = 0; b < 10; ++b)
        {
            auto x = rig.next();
            auto r = reference.next();
            rig.p.processChainUnit (ChainUnitComp, x);
            reference.p.compressor.processHostBlock (r);
        }
        ASSERT_LT (reference.p.compressor.grDb, -10.0f);

        // What the parameter push does when comp_hq changes.
        c.hqRequested = toHq;
        c.hqChangePending = true;

        // Fade-out block: the old rate, ramped to 0 at the last sample.
        auto x = rig.next();
        auto r = reference.next();
        rig.p.processChainUnit (ChainUnitComp, x);
        reference.p.compressor.processHostBlock (r);
        EXPECT_EQ (x.getSample (0, CompRig::n - 1), 0.0f);
        EXPECT_EQ (c.hqActive, toHq);
        EXPECT_EQ (c.sampleRate, (float) CompRig::rate * (toHq ? 2.0f : 1.0f));
        EXPECT_FALSE (c.hqChangePending);
        EXPECT_EQ (c.hqPhase, 2);

        // Fade-in block and the blocks after it: the running compressor at the new rate, ramped in over
        // the first block. The reference's output is about 0.07 in amplitude; a fresh start would be 0.5.
        // (Into HQ the fade-in block also holds the restart of the 2x path, which this fallback feeds one
        // block ahead only: it is compared from the next block on.)
        for (int b = 0; b < 6; ++b)
        {
            auto y = rig.next();
            auto ref = reference.next();
            rig.p.processChainUnit (ChainUnitComp, y);
            reference.p.compressor.processHostBlock (ref);
            if (toHq && b == 0)
                continue;
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < CompRig::n; ++i)
                {
                    const float ramp = b == 0 ? (float) i / (float) (CompRig::n - 1) : 1.0f;
                    worst = std::max (worst, std::abs (y.getSample (ch, i) - ref.getSample (ch, i) * ramp));
                }
            EXPECT_LT (worst, 0.01f) << "toHq " << toHq << " block " << b;
            EXPECT_NEAR (c.grDb, reference.p.compressor.grDb, 1.0f) << "toHq " << toHq << " block " << b;
        }
        EXPECT_EQ (c.hqPhase, 0);
    }
}

//==================================================================================================
// DE-DYN mid/side coding

namespace
{
constexpr double deRate = 48000.0;
constexpr int deBlock = 256;

void prepareBand (DynEqBand& band)
{
    band.prepare ({ deRate, (juce::uint32) deBlock, 2 });
}

// A band that cuts hard at 7 kHz on channel 0 only (weight -1 spares channel 1).
void makeCuttingBand (DynEqBand& band)
{
    band.freqHz = 7000.0f;
    band.thresholdDb = -40.0f;
    band.ratio = 10.0f;
    band.weight = -1.0f;
    band.mode = DynEqModePeak;
    band.phase = DynEqPhaseNat;
    band.designPending = true;
    band.updateDetectorCoefficients();
}

// L and R from a mid and a side signal.
juce::AudioBuffer<float> fromMidSide (const std::vector<float>& mid, const std::vector<float>& side)
{
    const int n = (int) mid.size();
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, mid[(size_t) i] + side[(size_t) i]);
        b.setSample (1, i, mid[(size_t) i] - side[(size_t) i]);
    }
    return b;
}

std::vector<float> tone (double freq, int offset, float gain)
{
    std::vector<float> v ((size_t) deBlock);
    for (int i = 0; i < deBlock; ++i)
        v[(size_t) i] = gain * (float) std::sin (2.0 * pi * freq * (offset + i) / deRate);
    return v;
}
} // namespace

TEST (ChainUnitDeDyn, MidSideRoundTripIsExact)
{
    const unsigned seed = 20261216;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> pcm (-32768, 32767);
    std::uniform_real_distribution<float> any (-1.5f, 1.5f);
    SCOPED_TRACE ("seed " + std::to_string (seed));

    MasteringChainProcessor p;
    setRaw (p, "de_wmode", 1.0f);
    auto& band = p.deBand1;
    band.enabled = false;
    prepareBand (band); // an off band passes the block unchanged (NAT: no latency)

    for (int b = 0; b < 8; ++b)
    {
        // 16-bit samples: every sum and half is exact in single precision, so the round trip is too.
        juce::AudioBuffer<float> x (2, deBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < deBlock; ++i)
                x.setSample (ch, i, (float) pcm (rng) / 32768.0f);
        const auto in = x;
        p.processDeBand (x, deBlock, band, "de_wmode");
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < deBlock; ++i)
                ASSERT_EQ (x.getSample (ch, i), in.getSample (ch, i)) << "block " << b << " ch " << ch << " i " << i;

        // Any float: within the rounding of the sum and difference.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < deBlock; ++i)
                x.setSample (ch, i, any (rng));
        const auto in2 = x;
        p.processDeBand (x, deBlock, band, "de_wmode");
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < deBlock; ++i)
            {
                const float bound = 2.0f * std::numeric_limits<float>::epsilon()
                                  * (std::abs (in2.getSample (0, i)) + std::abs (in2.getSample (1, i)));
                ASSERT_NEAR (x.getSample (ch, i), in2.getSample (ch, i), bound);
            }
    }
}

TEST (ChainUnitDeDyn, MidSideCodingAgainstTheBandRunOnMidAndSide)
{
    // The band cuts channel 0 and spares channel 1. With M/S coding, the cut lands on the mid only:
    // L = M' + S and R = M' - S, where M' is what the band makes of the mid. The reference band is
    // fed the mid and side directly.
    MasteringChainProcessor p;
    setRaw (p, "de_wmode", 1.0f);
    auto& band = p.deBand1;
    DynEqBand reference;
    for (auto* b : { &band, &reference })
    {
        makeCuttingBand (*b);
        b->listen = true;
        prepareBand (*b);
    }

    double cutMid = 0.0, midIn = 0.0;
    for (int blk = 0; blk < 24; ++blk)
    {
        const auto mid = tone (7000.0, blk * deBlock, 0.5f);
        const auto side = tone (7000.0 * 1.01, blk * deBlock, 0.3f);
        auto x = fromMidSide (mid, side);
        p.processDeBand (x, deBlock, band, "de_wmode");

        juce::AudioBuffer<float> ms (2, deBlock);
        ms.copyFrom (0, 0, mid.data(), deBlock);
        ms.copyFrom (1, 0, side.data(), deBlock);
        reference.process (ms);

        ASSERT_TRUE (band.deltaReady);
        ASSERT_TRUE (reference.deltaReady);
        for (int i = 0; i < deBlock; ++i)
        {
            const double m = ms.getSample (0, i), s = ms.getSample (1, i);
            ASSERT_NEAR (x.getSample (0, i), m + s, 1.0e-6) << "block " << blk << " i " << i;
            ASSERT_NEAR (x.getSample (1, i), m - s, 1.0e-6) << "block " << blk << " i " << i;
            ASSERT_NEAR (s, side[(size_t) i], 1.0e-6); // the side is spared
            // The listen buffer comes back as left/right too.
            const double lm = reference.deltaBuffer.getSample (0, i), ls = reference.deltaBuffer.getSample (1, i);
            ASSERT_NEAR (band.deltaBuffer.getSample (0, i), lm + ls, 1.0e-6);
            ASSERT_NEAR (band.deltaBuffer.getSample (1, i), lm - ls, 1.0e-6);
            if (blk >= 12)
            {
                cutMid += m * m;
                midIn += (double) mid[(size_t) i] * mid[(size_t) i];
            }
        }
    }
    EXPECT_LT (10.0 * std::log10 (cutMid / midIn), -6.0); // the band really cut the mid
}

TEST (ChainUnitDeDyn, NoCodingWhenSwitchedOffOrMono)
{
    for (const int channels : { 1, 2 })
    {
        MasteringChainProcessor p;
        setRaw (p, "de_wmode", channels == 1 ? 1.0f : 0.0f); // mono never codes
        DynEqBand reference;
        for (auto* b : { &p.deBand1, &reference })
        {
            makeCuttingBand (*b);
            prepareBand (*b);
        }
        for (int blk = 0; blk < 6; ++blk)
        {
            juce::AudioBuffer<float> x (channels, deBlock);
            for (int ch = 0; ch < channels; ++ch)
                x.copyFrom (ch, 0, tone (7000.0 + 300.0 * ch, blk * deBlock, 0.5f).data(), deBlock);
            auto r = x;
            p.processDeBand (x, deBlock, p.deBand1, "de_wmode");
            reference.process (r);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < deBlock; ++i)
                    ASSERT_EQ (x.getSample (ch, i), r.getSample (ch, i)) << "channels " << channels;
        }
    }
}

TEST (ChainUnitDeDyn, UnitRunsBothBandsWithTheirOwnSwitches)
{
    // Band 1 codes M/S and cuts the mid; band 2 runs left/right and is off. A pure side signal is
    // then left alone by band 1 (and by band 2).
    MasteringChainProcessor p;
    powerOnly (p, { ChainUnitDeDyn });
    setRaw (p, "de_wmode", 1.0f);
    setRaw (p, "de2_wmode", 0.0f);
    makeCuttingBand (p.deBand1);
    prepareBand (p.deBand1);
    p.deBand2.enabled = false;
    prepareBand (p.deBand2);

    for (int blk = 0; blk < 8; ++blk)
    {
        const std::vector<float> silence ((size_t) deBlock, 0.0f);
        const auto side = tone (7000.0, blk * deBlock, 0.5f);
        auto x = fromMidSide (silence, side);
        const auto in = x;
        p.processChainUnit (ChainUnitDeDyn, x);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < deBlock; ++i)
                ASSERT_NEAR (x.getSample (ch, i), in.getSample (ch, i), 1.0e-6f) << "block " << blk;
    }
}

//==================================================================================================

TEST (ChainUnit, NoAllocationInSteadyState)
{
    // All four units running, through a reorder, a compressor HQ switch and its bypass; DE-DYN codes M/S.
    constexpr int n = 128;
    constexpr double rate = 48000.0;
    MasteringChainProcessor p;
    setRaw (p, "de_wmode", 1.0f);
    setRaw (p, "eq_intrim", -3.0f);
    setRaw (p, "comp_intrim", 2.0f);
    setRaw (p, "de_intrim", 1.0f);
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) n, 2 };
    p.compressor.prepare (spec);
    makeCompressorWork (p.compressor);
    for (auto* band : { &p.deBand1, &p.deBand2 })
    {
        makeCuttingBand (*band);
        band->listen = true;
        band->prepare (spec);
    }

    int offset = 0;
    auto run = [&] (int blocks, const char* phase)
    {
        SCOPED_TRACE (phase);
        for (int b = 0; b < blocks; ++b)
        {
            auto x = sineBlock (2, n, 6500.0, rate, offset, 0.9f);
            offset += n;
            kestal::test::AllocationProbe probe;
            p.runChainUnits (x);
            ASSERT_EQ (probe.count(), 0u) << "block " << b;
        }
    };
    // sineBlock allocates its buffer outside the probe; the first blocks may size engine buffers.
    {
        for (int b = 0; b < 4; ++b)
        {
            auto x = sineBlock (2, n, 6500.0, rate, offset, 0.9f);
            offset += n;
            p.runChainUnits (x);
        }
    }
    run (4, "steady");
    requestOrder (p, { ChainUnitDeDyn, ChainUnitSat, ChainUnitComp, ChainUnitEq });
    run (6, "reorder");

    // The compressor's HQ switch redesigns its filters between its two fade blocks; JUCE's Butterworth
    // design functions allocate there, so the switch itself is not probed, only the blocks after it.
    p.compressor.hqRequested = true;
    p.compressor.hqChangePending = true;
    for (int b = 0; b < 2; ++b)
    {
        auto x = sineBlock (2, n, 6500.0, rate, offset, 0.9f);
        offset += n;
        p.runChainUnits (x);
    }
    ASSERT_TRUE (p.compressor.hqActive);
    run (4, "after the HQ switch");
    p.compressor.active = false;
    run (20, "bypass fade and idle");
}

//==================================================================================================

// The saturator oversampled (41 samples of delay at 48 kHz) leaving the chain at power-off and entering
// it at power-on, through processBlock with a 200 Hz tone at full level: the delay that goes or comes
// is never a step. The largest sample-to-sample change around the switch stays within twice the
// largest of the steady signal before and after it (a step would be tens of times larger), and the
// blocks around the switch allocate nothing.
TEST (ChainUnitSat, LeavingAndEnteringTheChainMakesNoStep)
{
    constexpr double rate = 48000.0;
    constexpr double f = 200.0;
    constexpr float level = 0.5f;
    const int toggleAt = (int) (0.5 * rate), measureEnd = (int) (1.2 * rate), total = (int) (1.5 * rate);

    struct Case
    {
        bool entering;
        int block;
    };
    for (const Case c : { Case { false, 64 }, Case { false, 512 }, Case { true, 64 }, Case { true, 512 } })
    {
        SCOPED_TRACE (testing::Message() << (c.entering ? "entering" : "leaving") << ", block " << c.block);
        MasteringChainProcessor p;
        for (const char* id : { "eq_power", "comp_power", "de_power", "wide_power", "lim_power" })
            p.apvts.getParameter (id)->setValueNotifyingHost (0.0f);
        auto setPlain = [&p] (const char* id, float v)
        {
            auto* param = p.apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (v));
        };
        setPlain ("sat_drive", 3.0f);
        setPlain ("sat_mix", 0.5f);
        setPlain ("sat_power", c.entering ? 0.0f : 1.0f);
        p.setRateAndBufferSizeDetails (rate, c.block);
        p.prepareToPlay (rate, c.block);
        ASSERT_EQ (p.saturator.oversamplingLatency, 41);

        std::vector<float> out;
        out.reserve ((size_t) total + (size_t) c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        bool allocated = false;
        // The tone is at its crest where the toggle's block starts (the worst place for a restart from
        // an empty delay line).
        const int toggleBlock = toggleAt / c.block * c.block;
        for (int pos = 0; pos < total; pos += c.block)
        {
            if (pos == toggleBlock)
                setPlain ("sat_power", c.entering ? 1.0f : 0.0f);
            for (int i = 0; i < c.block; ++i)
            {
                const float v = level * (float) std::cos (2.0 * pi * f * (pos + i - toggleBlock) / rate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            {
                kestal::test::AllocationProbe probe;
                p.processBlock (buffer, midi);
                allocated = allocated || (pos > toggleAt - 4 * c.block && probe.count() != 0u);
            }
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + c.block);
        }
        EXPECT_FALSE (allocated);

        const auto largestStep = [&out] (int from, int to)
        {
            float m = 0.0f;
            for (int i = std::max (from, 1); i < to; ++i)
                m = std::max (m, std::abs (out[(size_t) i] - out[(size_t) i - 1]));
            return m;
        };
        const float steady = std::max (largestStep ((int) (0.2 * rate), toggleAt), largestStep (measureEnd, total));
        EXPECT_GT (steady, level * 0.02f); // the tone is there on both sides
        EXPECT_LE (largestStep (toggleAt, measureEnd), 2.0f * steady);
    }
}
