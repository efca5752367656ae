// Monitor fold, dim and polarity, listen path and master power: measured on the audio they produce.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

namespace
{
using proctest::setParam;
using proctest::prepare;

juce::AudioBuffer<float> stereoConstant (int samples, float l, float r)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), l, samples);
    juce::FloatVectorOperations::fill (b.getWritePointer (1), r, samples);
    return b;
}

// Runs the fold on constant L/R blocks for the given number of samples; returns the last block.
juce::AudioBuffer<float> runFold (MasteringChainProcessor& p, int samples, float l, float r, int block = 100)
{
    juce::AudioBuffer<float> b;
    for (int done = 0; done < samples; done += block)
    {
        b = stereoConstant (juce::jmin (block, samples - done), l, r);
        p.applyMonitorFold (b);
    }
    return b;
}

constexpr float knownL = 0.8f, knownR = 0.2f;
} // namespace

//==================================================================================================
// Monitor fold

TEST (MonitorFold, EveryModeGivesItsTableOutput)
{
    // Left and right outputs per mode for L = 0.8, R = 0.2.
    struct Row { int mode; const char* name; float left, right; };
    const Row table[] = {
        { 0, "OFF", knownL, knownR },
        { 1, "MONO", 0.5f, 0.5f },
        { 2, "L", knownL, knownL },
        { 3, "R", knownR, knownR },
        { 4, "SIDE", 0.3f, 0.3f },
        { 5, "L POS", knownL, 0.0f },
        { 6, "R POS", 0.0f, knownR },
        { 7, "LR SWAP", knownR, knownL },
        { 8, "SIDE PM", 0.3f, -0.3f },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 100);
        setParam (p, "mono_monitor", (float) row.mode);
        // From a settled OFF the fold starts at once; 4,700 samples later it is within 0.1 %.
        const auto out = runFold (p, 4700, knownL, knownR);
        const float l = out.getSample (0, out.getNumSamples() - 1);
        const float r = out.getSample (1, out.getNumSamples() - 1);
        if (row.mode == 0)
        {
            EXPECT_EQ (l, knownL);
            EXPECT_EQ (r, knownR);
            continue;
        }
        // 0.1 % of the larger of the two inputs (the table holds zeros, so not of the result).
        EXPECT_NEAR (l, row.left, 0.001f * knownL);
        EXPECT_NEAR (r, row.right, 0.001f * knownL);
        if (row.mode == 1)
        {
            EXPECT_NEAR (l, 0.5f, 0.001f * 0.5f) << "MONO within 0.1 % of (L + R) / 2";
            EXPECT_NEAR (r, 0.5f, 0.001f * 0.5f);
        }
    }
}

TEST (MonitorFold, FadesInAndOutAsAOnePoleAndSettledOffIsUntouched)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    auto b = stereoConstant (64, knownL, knownR);
    p.applyMonitorFold (b);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (b.getSample (0, i), knownL) << "off and settled leaves the block alone";

    // In: amount(i) = 1 - (1 - 0.0015)^(i + 1).
    setParam (p, "mono_monitor", 4.0f); // SIDE
    b = stereoConstant (64, knownL, knownR);
    p.applyMonitorFold (b);
    for (int i = 0; i < 64; ++i)
    {
        const double amount = 1.0 - std::pow (1.0 - 0.0015, i + 1);
        ASSERT_NEAR (b.getSample (0, i), knownL + amount * (0.3 - knownL), 1.0e-5) << i;
        ASSERT_NEAR (b.getSample (1, i), knownR + amount * (0.3 - knownR), 1.0e-5) << i;
    }
    runFold (p, 8000, knownL, knownR, 64);

    // Out: the old SIDE fold keeps falling as a one-pole until its amount is below 0.02, then the
    // remainder of the fade is a MONO fold; settled, the block is untouched again.
    setParam (p, "mono_monitor", 0.0f);
    double amount = p.foldAmount;
    ASSERT_GT (amount, 0.999);
    int swappedAt = -1;
    for (int i = 0; i < 20000; ++i)
    {
        const bool swapNow = amount < 0.02;
        const int mode = swapNow || swappedAt >= 0 ? 0 : 4;
        auto one = stereoConstant (1, knownL, knownR);
        p.applyMonitorFold (one);
        if (mode == 0 && amount <= 0.0001)
        {
            ASSERT_EQ (one.getSample (0, 0), knownL) << i;
            ASSERT_EQ (one.getSample (1, 0), knownR) << i;
            break;
        }
        amount += 0.0015 * (0.0 - amount);
        const double a = mode == 4 ? 0.3 : 0.5, bb = mode == 4 ? 0.3 : 0.5;
        ASSERT_NEAR (one.getSample (0, 0), knownL + amount * (a - knownL), 2.0e-5) << i;
        ASSERT_NEAR (one.getSample (1, 0), knownR + amount * (bb - knownR), 2.0e-5) << i;
        ASSERT_EQ (p.foldMode.load(), mode) << i;
        if (swapNow && swappedAt < 0)
            swappedAt = i;
    }
    EXPECT_NEAR (swappedAt, std::log (0.02) / std::log (1.0 - 0.0015), 3.0); // about 2,606 samples
    EXPECT_EQ (p.foldMode.load(), 0);
}

TEST (MonitorFold, OfflineAndRecordingFoldOnlyWithThePrintFlag)
{
    struct Case { const char* name; bool offline, recording, print, sectionOff; bool folds; };
    const Case cases[] = {
        { "real time", false, false, false, false, true },
        { "offline render", true, false, false, false, false },
        { "recording", false, true, false, false, false },
        { "offline render, print", true, false, true, false, true },
        { "recording, print", false, true, true, false, true },
        { "section off", false, false, false, true, false },
        { "offline render, print, section off", true, false, true, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 100);
        p.setNonRealtime (c.offline);
        p.hostRecording = c.recording;
        p.monPrintExport = c.print;
        p.monSectionOff = c.sectionOff;
        setParam (p, "mono_monitor", 1.0f);
        const auto out = runFold (p, 6000, knownL, knownR);
        if (c.folds)
        {
            EXPECT_NEAR (out.getSample (0, 99), 0.5f, 0.0005f);
        }
        else
        {
            EXPECT_EQ (out.getSample (0, 99), knownL);
            EXPECT_EQ (out.getSample (1, 99), knownR);
        }
    }
}

TEST (MonitorFold, RecordingStartedFadesTheFoldBackToStereo)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 100);
    setParam (p, "mono_monitor", 1.0f);
    runFold (p, 6000, knownL, knownR);
    p.hostRecording = true;
    const auto out = runFold (p, 10000, knownL, knownR);
    EXPECT_EQ (out.getSample (0, 99), knownL);
    EXPECT_EQ (out.getSample (1, 99), knownR);
}

TEST (MonitorFold, ChangingBetweenTwoFoldsDipsThenSwaps)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 1);
    setParam (p, "mono_monitor", 4.0f); // SIDE
    runFold (p, 10000, knownL, knownR);
    ASSERT_EQ (p.foldMode.load(), 4);

    setParam (p, "mono_monitor", 7.0f); // LR SWAP
    // One-sample blocks: the swap happens in the first block that starts with the switch gain below 0.02.
    double switchGain = p.foldSwitchGain;
    const double amount = p.foldAmount;
    int swappedAt = -1;
    for (int i = 0; i < 3000 && swappedAt < 0; ++i)
    {
        const bool swapNow = switchGain < 0.02;
        auto b = stereoConstant (1, knownL, knownR);
        p.applyMonitorFold (b);
        switchGain += 0.004 * (0.0 - switchGain);
        // The folded SIDE signal 0.3 dips with the switch gain.
        if (! swapNow)
        {
            ASSERT_NEAR (b.getSample (0, 0), knownL + amount * (switchGain * 0.3 - knownL), 1.0e-4) << i;
        }
        if (swapNow)
        {
            swappedAt = i;
            EXPECT_EQ (p.foldMode.load(), 7);
        }
        else
        {
            ASSERT_EQ (p.foldMode.load(), 4) << i;
        }
    }
    EXPECT_NEAR (swappedAt, std::log (0.02) / std::log (1.0 - 0.004), 2.0); // about 976 samples

    const auto out = runFold (p, 10000, knownL, knownR);
    EXPECT_NEAR (out.getSample (0, 0), knownR, 1.0e-3f);
    EXPECT_NEAR (out.getSample (1, 0), knownL, 1.0e-3f);
}

TEST (MonitorFold, OneChannelIsLeftAlone)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    setParam (p, "mono_monitor", 4.0f);
    juce::AudioBuffer<float> mono (1, 64);
    juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.3f, 64);
    for (int block = 0; block < 10; ++block)
        p.applyMonitorFold (mono);
    EXPECT_EQ (mono.getSample (0, 63), 0.3f);
}

TEST (MonitorFold, PrintFlagPlacesTheFoldBeforeTheOutputMeters)
{
    // A left-only tone through the whole processor with MONO selected: with the print flag the right
    // output meter sees the folded signal; without it the meters see the stereo signal and only the
    // audio that leaves the processor is folded.
    for (const bool print : { true, false })
    {
        SCOPED_TRACE (print ? "print" : "no print");
        MasteringChainProcessor p;
        for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "wide_safe", "lim_power", "dc_cut" })
            setParam (p, id, 0.0f);
        setParam (p, "mono_monitor", 1.0f);
        p.monPrintExport = print;
        constexpr int n = 256;
        prepare (p, 48000.0, n);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, n);
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < n; ++i)
            {
                b.setSample (0, i, 0.5f * (float) std::sin (0.05 * (block * n + i)));
                b.setSample (1, i, 0.0f);
            }
            p.meterLevels.outPeakR.store (-100.0f);
            p.processBlock (b, midi);
        }
        EXPECT_GT (b.getMagnitude (1, 0, n), 0.2f) << "the audio out is folded either way";
        if (print)
            EXPECT_NEAR (p.meterLevels.outPeakR.load(), 20.0f * std::log10 (0.25f), 0.1f);
        else
            EXPECT_EQ (p.meterLevels.outPeakR.load(), -100.0f);
    }
}

//==================================================================================================
// Dim and polarity

TEST (Monitoring, DimAndPolaritySmoothAndStayNeutralWhereTheyMust)
{
    struct Case { const char* name; int polarity; bool dim, offline, recording, sectionOff; float gainL, gainR; };
    const Case cases[] = {
        { "polarity LR", 3, false, false, false, false, -1.0f, -1.0f },
        { "polarity L", 1, false, false, false, false, -1.0f, 1.0f },
        { "polarity R", 2, false, false, false, false, 1.0f, -1.0f },
        { "dim -18 dB", 0, true, false, false, false, 0.1258925f, 0.1258925f },
        { "dim and polarity L", 1, true, false, false, false, -0.1258925f, 0.1258925f },
        { "dim and LR offline", 3, true, true, false, false, 1.0f, 1.0f },
        { "dim and LR while recording", 3, true, false, true, false, 1.0f, 1.0f },
        { "dim and LR, section off", 3, true, false, false, true, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 128);
        p.setNonRealtime (c.offline);
        p.hostRecording = c.recording;
        p.monSectionOff = c.sectionOff;
        setParam (p, "mon_pol", (float) c.polarity);
        setParam (p, "mon_dim", c.dim ? 1.0f : 0.0f);

        // First block: each gain follows the one-pole with coefficient 0.0015 per sample.
        const bool active = ! c.offline && ! c.recording && ! c.sectionOff;
        auto b = stereoConstant (128, 0.5f, 0.5f);
        p.applyMonitoring (b);
        for (int i = 0; i < 128; i += 31)
        {
            const double k = std::pow (1.0 - 0.0015, i + 1);
            const double dim = c.dim && active ? 0.1258925 + (1.0 - 0.1258925) * k : 1.0;
            const double polL = active && (c.polarity == 1 || c.polarity == 3) ? -1.0 + 2.0 * k : 1.0;
            const double polR = active && (c.polarity == 2 || c.polarity == 3) ? -1.0 + 2.0 * k : 1.0;
            ASSERT_NEAR (b.getSample (0, i), 0.5 * dim * polL, 1.0e-5) << i;
            ASSERT_NEAR (b.getSample (1, i), 0.5 * dim * polR, 1.0e-5) << i;
        }
        for (int block = 0; block < 80; ++block)
        {
            b = stereoConstant (128, 0.5f, 0.5f);
            p.applyMonitoring (b);
        }
        EXPECT_NEAR (b.getSample (0, 127), 0.5f * c.gainL, 1.0e-4f);
        EXPECT_NEAR (b.getSample (1, 127), 0.5f * c.gainR, 1.0e-4f);
        if (std::abs (c.gainL) < 0.5f)
        {
            EXPECT_NEAR (20.0 * std::log10 (std::abs (b.getSample (0, 127)) / 0.5), -18.0, 0.01);
        }
    }
}

TEST (Monitoring, ReturnsToNeutralWhenTheSectionIsSwitchedOff)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 128);
    setParam (p, "mon_pol", 3.0f);
    setParam (p, "mon_dim", 1.0f);
    for (int block = 0; block < 80; ++block)
    {
        auto b = stereoConstant (128, 0.5f, 0.5f);
        p.applyMonitoring (b);
    }
    p.monSectionOff = true;
    juce::AudioBuffer<float> b;
    for (int block = 0; block < 200; ++block)
    {
        b = stereoConstant (128, 0.5f, 0.5f);
        p.applyMonitoring (b);
    }
    EXPECT_EQ (b.getSample (0, 127), 0.5f) << "neutral and settled leaves the block alone";
    EXPECT_EQ (b.getSample (1, 0), 0.5f);
}

TEST (Monitoring, OneChannelTakesTheLeftGain)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 128);
    setParam (p, "mon_pol", 1.0f);
    juce::AudioBuffer<float> mono (1, 128);
    for (int block = 0; block < 80; ++block)
    {
        juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.5f, 128);
        p.applyMonitoring (mono);
    }
    EXPECT_NEAR (mono.getSample (0, 127), -0.5f, 1.0e-4f);
}

//==================================================================================================
// Listen path

TEST (ListenPath, DownstreamLatencySumsWhatFollowsTheEq)
{
    using Ctx = MasteringChainProcessor::DownstreamLatencyContext;
    struct Case { std::array<int, 4> order; int wide, limiter, expected; };
    // Unit latencies: EQ 1024, COMP 7, SAT 30, DE-DYN 256.
    const Case cases[] = {
        { { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn }, 1152, 64, 1152 + 64 + 7 + 30 + 256 },
        { { ChainUnitComp, ChainUnitSat, ChainUnitEq, ChainUnitDeDyn }, 1152, 64, 1152 + 64 + 256 },
        { { ChainUnitComp, ChainUnitSat, ChainUnitDeDyn, ChainUnitEq }, 1152, 64, 1152 + 64 },
        { { ChainUnitComp, ChainUnitSat, ChainUnitDeDyn, ChainUnitEq }, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        Ctx ctx;
        ctx.wideLatency = c.wide;
        ctx.limiterLatency = c.limiter;
        ctx.order = c.order;
        ctx.unitLatencies = { 1024, 7, 30, 256 };
        EXPECT_EQ (MasteringChainProcessor::sumDownstreamLatency (ctx), c.expected);
    }
}

namespace
{
enum class Unit { de1, de2, comp, sat, eq };

// Makes a unit's listen capture look as its engine leaves it after a block: listen flag, ready flag and
// an n-sample buffer holding `value` everywhere, or only at `impulseAt` when that is 0 or more.
void armListen (MasteringChainProcessor& p, Unit unit, int n, float value, int impulseAt = -1)
{
    juce::AudioBuffer<float>* buffer = nullptr;
    switch (unit)
    {
        case Unit::de1: p.deBand1.listen = p.deBand1.deltaReady = true; buffer = &p.deBand1.deltaBuffer; break;
        case Unit::de2: p.deBand2.listen = p.deBand2.deltaReady = true; buffer = &p.deBand2.deltaBuffer; break;
        case Unit::comp: p.compressor.listen = p.compressor.listenValid = true; buffer = &p.compressor.listenBuffer; break;
        case Unit::sat: p.saturator.listen = p.saturator.listenValid = true; buffer = &p.saturator.listenBuffer; break;
        case Unit::eq: p.eqEngine.listenEnabled = p.eqEngine.listenValid = true; buffer = &p.eqEngine.listenOutput; break;
    }
    buffer->setSize (2, n);
    buffer->clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (impulseAt >= 0)
            buffer->setSample (ch, impulseAt, value);
        else if (value != 0.0f)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (ch), value, n);
    }
}

// Latency of a unit as the reported total counts it (0 while unpowered).
int unitLatency (MasteringChainProcessor& p, int unit)
{
    return p.listenUnitLatencies()[(size_t) unit];
}

// Runs blocks of silent program with the EQ listening to silence until the listen gain is 1.
void settleListenGain (MasteringChainProcessor& p, Unit unit, int n)
{
    for (int block = 0; block < 40 && p.listenGain < 1.0f; ++block)
    {
        armListen (p, unit, n, 0.0f);
        auto program = stereoConstant (n, 0.0f, 0.0f);
        p.runListenPath (program);
    }
    ASSERT_EQ (p.listenGain, 1.0f);
}

// Sends one impulse of `value` at sample 10 through the listen path of `unit`; returns the position of
// the single non-zero output sample (channel 1) and its value.
std::pair<int64_t, float> impulseArrival (MasteringChainProcessor& p, Unit unit, int n, float value, int blocks)
{
    int64_t position = 0, foundAt = -1;
    float foundValue = 0.0f;
    for (int block = 0; block < blocks; ++block)
    {
        armListen (p, unit, n, block == 0 ? value : 0.0f, block == 0 ? 10 : -1);
        auto program = stereoConstant (n, 0.25f, -0.25f);
        p.runListenPath (program);
        for (int i = 0; i < n; ++i, ++position)
        {
            EXPECT_EQ (program.getSample (0, i), program.getSample (1, i));
            if (program.getSample (1, i) != 0.0f)
            {
                EXPECT_EQ (foundAt, -1) << "a single arrival";
                foundAt = position;
                foundValue = program.getSample (1, i);
            }
        }
    }
    return { foundAt, foundValue };
}
} // namespace

TEST (ListenPath, ImpulseArrivesDelayedByWhatFollowsTheUnitAndClipped)
{
    // Every unit with a latency of its own, so each place in the order counts.
    struct Case { const char* name; Unit unit; int unitIndex; std::array<int, 4> order; };
    const Case cases[] = {
        { "EQ first", Unit::eq, ChainUnitEq, { ChainUnitEq, ChainUnitComp, ChainUnitSat, ChainUnitDeDyn } },
        { "EQ third", Unit::eq, ChainUnitEq, { ChainUnitComp, ChainUnitSat, ChainUnitEq, ChainUnitDeDyn } },
        { "COMP first", Unit::comp, ChainUnitComp, { ChainUnitComp, ChainUnitSat, ChainUnitEq, ChainUnitDeDyn } },
        { "SAT second", Unit::sat, ChainUnitSat, { ChainUnitComp, ChainUnitSat, ChainUnitEq, ChainUnitDeDyn } },
        { "DE-DYN first", Unit::de1, ChainUnitDeDyn, { ChainUnitDeDyn, ChainUnitSat, ChainUnitEq, ChainUnitComp } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MasteringChainProcessor p;
        setParam (p, "eq_model", 4.0f);   // LINEAR
        setParam (p, "comp_hq", 1.0f);
        setParam (p, "sat_os", 2.0f);
        setParam (p, "de_phase", 2.0f);   // linear
        constexpr int n = 256;
        prepare (p, 48000.0, n);
        p.chainOrder = c.order;
        // A few blocks through the processor let the engines take up their settings.
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            auto warm = stereoConstant (n, 0.0f, 0.0f);
            p.processBlock (warm, midi);
        }
        p.audioEventReporter.timerCallback(); // the changed latency reaches the host
        ASSERT_EQ (p.getLatencySamples(), p.computeTotalLatency());

        // Independent reference: the latency reported to the host minus the unit's own and that of the
        // units before it.
        int before = 0;
        for (const int u : c.order)
        {
            before += unitLatency (p, u);
            if (u == c.unitIndex)
                break;
        }
        const int expectedDelay = p.getLatencySamples() - before;
        std::cout << "[ info ] " << c.name << ": reported " << p.getLatencySamples() << ", unit latencies";
        for (int u = 0; u < 6; ++u)
            std::cout << ' ' << p.listenUnitLatencies()[(size_t) u];
        std::cout << ", D " << expectedDelay << '\n';
        ASSERT_GT (expectedDelay, 0);

        settleListenGain (p, c.unit, n);
        const auto [at, value] = impulseArrival (p, c.unit, n, 3.0f, expectedDelay / n + 3);
        EXPECT_EQ (at, 10 + expectedDelay);
        EXPECT_EQ (value, 1.0f) << "clipped to full scale";
    }
}

TEST (ListenPath, NegativeOverloadIsClippedToo)
{
    MasteringChainProcessor p;
    constexpr int n = 128;
    prepare (p, 48000.0, n);
    settleListenGain (p, Unit::eq, n);
    for (int block = 0; block < 40; ++block)
    {
        armListen (p, Unit::eq, n, -7.0f);
        auto program = stereoConstant (n, 0.0f, 0.0f);
        p.runListenPath (program);
        ASSERT_GE (program.findMinMax (0, 0, n).getStart(), -1.0f);
    }
    auto program = stereoConstant (n, 0.0f, 0.0f);
    armListen (p, Unit::eq, n, -7.0f);
    p.runListenPath (program);
    EXPECT_EQ (program.getSample (0, n - 1), -1.0f);
}

TEST (ListenPath, LastUnitWithoutWideOrLimiterPassesUndelayedAndFadesInOver8ms)
{
    MasteringChainProcessor p;
    setParam (p, "wide_power", 0.0f);
    setParam (p, "lim_power", 0.0f);
    constexpr int n = 64;
    prepare (p, 48000.0, n);
    p.chainOrder = { ChainUnitComp, ChainUnitSat, ChainUnitDeDyn, ChainUnitEq };

    // 8 ms at 48 kHz = 384 samples of linear crossfade from the program (0.25) to the listen signal (0.75).
    int64_t position = 0;
    for (int block = 0; block < 8; ++block)
    {
        armListen (p, Unit::eq, n, 0.75f);
        auto program = stereoConstant (n, 0.25f, 0.25f);
        p.runListenPath (program);
        for (int i = 0; i < n; ++i, ++position)
        {
            const double g = std::min (1.0, (position + 1) / 384.0);
            ASSERT_NEAR (program.getSample (0, i), 0.25 + g * 0.5, 1.0e-5) << position;
        }
    }
    armListen (p, Unit::eq, n, 0.0f, 5);
    p.eqEngine.listenOutput.setSample (0, 5, -0.5f);
    p.eqEngine.listenOutput.setSample (1, 5, -0.5f);
    auto program = stereoConstant (n, 0.0f, 0.0f);
    p.runListenPath (program);
    EXPECT_EQ (program.getSample (0, 5), -0.5f);
    EXPECT_EQ (program.getSample (1, 5), -0.5f);
    EXPECT_EQ (p.listenDelayWritePos, 0) << "no ring was needed";
}

TEST (ListenPath, PriorityDe1De2CompSatEq)
{
    // Constant listen signals, one value per unit; DE-DYN bands 1 and 2 together are summed.
    constexpr float de1 = 0.1f, de2 = 0.2f, comp = 0.35f, sat = 0.4f, eq = 0.5f;
    struct Case { const char* name; std::vector<Unit> armed; bool compPower, eqPower; float expected; };
    const Case cases[] = {
        { "all", { Unit::de1, Unit::de2, Unit::comp, Unit::sat, Unit::eq }, true, true, de1 + de2 },
        { "DE-DYN band 1", { Unit::de1, Unit::comp, Unit::sat, Unit::eq }, true, true, de1 },
        { "DE-DYN band 2", { Unit::de2, Unit::comp, Unit::sat, Unit::eq }, true, true, de2 },
        { "COMP", { Unit::comp, Unit::sat, Unit::eq }, true, true, comp },
        { "COMP unpowered", { Unit::comp, Unit::sat, Unit::eq }, false, true, sat },
        { "SAT", { Unit::sat, Unit::eq }, true, true, sat },
        { "EQ", { Unit::eq }, true, true, eq },
        { "EQ unpowered", { Unit::eq }, true, false, 0.9f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MasteringChainProcessor p;
        setParam (p, "comp_power", c.compPower ? 1.0f : 0.0f);
        setParam (p, "eq_power", c.eqPower ? 1.0f : 0.0f);
        constexpr int n = 128;
        prepare (p, 48000.0, n);
        juce::AudioBuffer<float> program;
        for (int block = 0; block < 40; ++block)
        {
            for (const auto unit : c.armed)
            {
                const float value = unit == Unit::de1 ? de1 : unit == Unit::de2 ? de2 : unit == Unit::comp ? comp : unit == Unit::sat ? sat : eq;
                armListen (p, unit, n, value);
            }
            program = stereoConstant (n, 0.9f, 0.9f);
            p.runListenPath (program);
        }
        EXPECT_NEAR (program.getSample (0, n - 1), c.expected, 1.0e-6f);
        EXPECT_NEAR (program.getSample (1, n - 1), c.expected, 1.0e-6f);
    }
}

TEST (ListenPath, SourcesOfTheWrongLengthOrMarkedClear)
{
    MasteringChainProcessor p;
    setParam (p, "wide_power", 0.0f);
    setParam (p, "lim_power", 0.0f);
    constexpr int n = 128;
    prepare (p, 48000.0, n);
    p.chainOrder = { ChainUnitComp, ChainUnitSat, ChainUnitDeDyn, ChainUnitEq };
    for (int block = 0; block < 10; ++block)
    {
        armListen (p, Unit::eq, n, 0.5f);
        auto program = stereoConstant (n, 0.0f, 0.0f);
        p.runListenPath (program);
    }

    // A buffer of another length is ignored: the previous listen signal plays on.
    armListen (p, Unit::eq, n + 1, -0.25f);
    auto program = stereoConstant (n, 0.0f, 0.0f);
    p.runListenPath (program);
    EXPECT_EQ (program.getSample (0, 7), 0.5f);

    // A copied source marked clear silences the listen signal.
    armListen (p, Unit::eq, n, 0.0f);
    ASSERT_TRUE (p.eqEngine.listenOutput.hasBeenCleared());
    program = stereoConstant (n, 0.3f, 0.3f);
    p.runListenPath (program);
    EXPECT_EQ (program.getSample (0, 7), 0.0f);

    // Adding a silent band 2 to band 1 leaves band 1's signal.
    for (int block = 0; block < 2; ++block)
    {
        armListen (p, Unit::de1, n, 0.25f);
        armListen (p, Unit::de2, n, 0.0f);
        program = stereoConstant (n, 0.0f, 0.0f);
        p.runListenPath (program);
    }
    EXPECT_EQ (program.getSample (1, 7), 0.25f);
}

TEST (ListenPath, StoppedListenFadesBackOverEightMilliseconds)
{
    MasteringChainProcessor p;
    constexpr int n = 96;
    prepare (p, 48000.0, n);
    for (int block = 0; block < 10; ++block)
    {
        armListen (p, Unit::eq, n, 0.0f);
        auto program = stereoConstant (n, 0.5f, 0.5f);
        p.runListenPath (program);
    }
    ASSERT_EQ (p.listenGain, 1.0f);
    p.eqEngine.listenEnabled = false;
    int samples = 0;
    juce::AudioBuffer<float> program;
    while (samples < 1000)
    {
        program = stereoConstant (n, 0.5f, 0.5f);
        p.runListenPath (program);
        samples += n;
        if (samples == 384)
        {
            EXPECT_NEAR (program.getSample (0, n - 1), 0.5f, 1.0e-6f) << "back after 384 samples";
        }
    }
    EXPECT_EQ (program.getSample (0, 0), 0.5f);
    EXPECT_EQ (program.getSample (1, n - 1), 0.5f);
}

TEST (ListenPath, AUnitThatStopsFillingItsBufferIsNoLongerHeard)
{
    // A unit powered off after its run-on is no longer called, so it leaves its last ready flag and
    // buffer behind: the listen path must not loop that buffer.
    MasteringChainProcessor p;
    constexpr int n = 128;
    prepare (p, 48000.0, n);
    for (const auto unit : { Unit::de1, Unit::comp, Unit::sat })
    {
        for (int block = 0; block < 60; ++block)
        {
            if (block < 20)
                armListen (p, unit, n, 0.5f);
            auto program = stereoConstant (n, 0.25f, 0.25f);
            p.runListenPath (program);
            if (block == 59)
            {
                EXPECT_EQ (program.getSample (0, n - 1), 0.25f);
                EXPECT_EQ (p.listenGain, 0.0f);
            }
        }
    }
}

TEST (ListenPath, SaturatorListenEndsWhenTheSaturatorStops)
{
    // Through the processor: SAT listened to, then powered off. Once its run-on has ended the output
    // is the same as that of a processor that never listened.
    constexpr int n = 256;
    const unsigned seed = 11;
    std::cout << "[ info ] noise seed " << seed << '\n';
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const bool audition : { true, false })
    {
        MasteringChainProcessor p;
        prepare (p, 48000.0, n);
        p.satAuditionFlag = audition;
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, n);
        for (int block = 0; block < 80; ++block)
        {
            if (block == 10)
                setParam (p, "sat_power", 0.0f);
            for (int i = 0; i < n; ++i)
            {
                b.setSample (0, i, dist (rng));
                b.setSample (1, i, dist (rng));
            }
            p.processBlock (b, midi);
            if (audition && block == 8)
            {
                EXPECT_EQ (p.listenGain, 1.0f) << "the saturator was being heard";
            }
        }
        outputs.push_back (b);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (outputs[0].getSample (ch, i), outputs[1].getSample (ch, i)) << ch << ' ' << i;
}

namespace
{
int allocatorCalls = 0;

void throwingAllocator (juce::AudioBuffer<float>&, int, int)
{
    ++allocatorCalls;
    throw std::bad_alloc();
}

void countingAllocator (juce::AudioBuffer<float>& ring, int channels, int samples)
{
    ++allocatorCalls;
    MasteringChainProcessor::allocateListenRing (ring, channels, samples);
}
} // namespace

TEST (ListenPath, FailedRingGrowthSilencesThatBlockAndTheNextBlockTriesAgain)
{
    MasteringChainProcessor p;
    constexpr int n = 128;
    prepare (p, 48000.0, n);
    p.chainOrder = { ChainUnitComp, ChainUnitSat, ChainUnitDeDyn, ChainUnitEq };
    const int delay = p.listenUnitLatencies()[4] + p.listenUnitLatencies()[5];
    ASSERT_GT (delay, 0);

    // Listening at full gain to a silent EQ with a working ring.
    settleListenGain (p, Unit::eq, n);
    const int grownLength = p.listenDelay.getNumSamples();
    ASSERT_GE (grownLength, 8192);

    // A longer block needs a longer ring; growing it fails.
    const int big = grownLength + 100;
    allocatorCalls = 0;
    p.listenRingAllocator = &throwingAllocator;
    armListen (p, Unit::eq, big, 0.5f);
    auto program = stereoConstant (big, 0.0f, 0.0f);
    EXPECT_NO_THROW (p.runListenPath (program));
    EXPECT_EQ (allocatorCalls, 1);
    EXPECT_EQ (program.getMagnitude (0, 0, big), 0.0f) << "the listen signal of the failed block is silent";
    EXPECT_EQ (program.getMagnitude (1, 0, big), 0.0f);

    // The next block tries again; the ring restarts empty, so the signal arrives after D samples.
    p.listenRingAllocator = &countingAllocator;
    int64_t position = 0, firstSound = -1;
    for (int block = 0; block < 3; ++block)
    {
        armListen (p, Unit::eq, big, 0.5f);
        program = stereoConstant (big, 0.0f, 0.0f);
        EXPECT_NO_THROW (p.runListenPath (program));
        for (int i = 0; i < big && firstSound < 0; ++i, ++position)
            if (program.getSample (0, i) != 0.0f)
                firstSound = position;
    }
    EXPECT_EQ (allocatorCalls, 2) << "one retry, then the grown ring is reused";
    EXPECT_EQ (firstSound, delay);
    EXPECT_EQ (program.getSample (1, big - 1), 0.5f);
}

TEST (ListenPath, FailedFirstGrowthWhileFadingInIsSilentToo)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 128);
    // The preparation sized the ring for its block; a longer block is the first to need more.
    const int n = p.listenDelay.getNumSamples() + 100;
    allocatorCalls = 0;
    p.listenRingAllocator = &throwingAllocator;
    for (int block = 0; block < 3; ++block)
    {
        armListen (p, Unit::eq, n, 0.5f);
        auto program = stereoConstant (n, 0.0f, 0.0f);
        EXPECT_NO_THROW (p.runListenPath (program));
        EXPECT_EQ (program.getMagnitude (0, 0, n), 0.0f);
    }
    EXPECT_EQ (allocatorCalls, 3) << "every block tries again";
    EXPECT_EQ (p.listenDelay.getNumSamples(), 0);
}

//==================================================================================================
// Master power

namespace
{
void fillNoise (juce::AudioBuffer<float>& b, std::mt19937& rng, float amplitude, std::vector<float>* l = nullptr, std::vector<float>* r = nullptr)
{
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, dist (rng));
        b.setSample (1, i, dist (rng));
        if (l != nullptr)
            l->push_back (b.getSample (0, i));
        if (r != nullptr)
            r->push_back (b.getSample (1, i));
    }
}

void expectSilentMeters (MasteringChainProcessor& p, int block)
{
    auto& m = p.meterLevels;
    for (auto* field : { &m.inPeakL, &m.inPeakR, &m.outPeakL, &m.outPeakR, &m.inRmsL, &m.inRmsR, &m.outRmsL, &m.outRmsR })
        ASSERT_EQ (field->load(), -100.0f) << "block " << block;
    ASSERT_EQ (p.publishedTruePeakDb.load(), -100.0f) << "block " << block;
    auto& gr = p.publishedGainReduction;
    for (auto* field : { &gr.grComp, &gr.grDe1, &gr.grLimiter, &gr.grDe2 })
        ASSERT_EQ (field->load(), 0.0f) << "block " << block;
    for (int u = 0; u < 4; ++u)
    {
        ASSERT_EQ (p.unitInputMeters.unitInPeakLeftDb[(size_t) u].load(), -100.0f) << "block " << block;
        ASSERT_EQ (p.unitInputMeters.unitInPeakRightDb[(size_t) u].load(), -100.0f) << "block " << block;
        ASSERT_FALSE (p.unitInputMeters.unitClip[(size_t) u].load()) << "block " << block;
    }
}
} // namespace

TEST (MasterPower, OffGivesTheInputDelayedByTheReportedLatencyAndSilentMeters)
{
    MasteringChainProcessor p;
    constexpr int n = 240;
    setParam (p, "comp_thresh", -40.0f); // the compressor and limiter have something to reduce
    prepare (p, 48000.0, n);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    const unsigned seed = 99;
    std::cout << "[ info ] noise seed " << seed << '\n';
    std::mt19937 rng (seed);
    juce::MidiBuffer midi;

    // Loud noise with master power on: the meters and gain reductions move.
    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> b (2, n);
        fillNoise (b, rng, 0.99f);
        p.processBlock (b, midi);
    }
    ASSERT_GT (p.meterLevels.outRmsL.load(), -100.0f);
    ASSERT_GT (p.publishedTruePeakDb.load(), -100.0f);
    ASSERT_LT (p.publishedGainReduction.grLimiter.load() + p.publishedGainReduction.grComp.load(), 0.0f);

    // Off: after 15 ms (720 samples) the output is the input delayed by the reported latency.
    setParam (p, "master_power", 0.0f);
    std::vector<float> inputL, inputR;
    int64_t position = 0;
    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> b (2, n);
        fillNoise (b, rng, 0.5f, &inputL, &inputR);
        p.processBlock (b, midi);
        for (int i = 0; i < n; ++i, ++position)
        {
            const auto source = position - latency;
            if (position < 720 || source < 0)
                continue;
            ASSERT_NEAR (b.getSample (0, i), inputL[(size_t) source], 1.0e-6f) << position;
            ASSERT_NEAR (b.getSample (1, i), inputR[(size_t) source], 1.0e-6f) << position;
        }
        expectSilentMeters (p, block);
    }

    // Back on: the processed signal returns over 15 ms, the meters are held until the fade is within
    // 0.01, then move again.
    setParam (p, "master_power", 1.0f);
    int blocks = 0;
    while (p.masterFadeGain > 0.0f && blocks < 100)
    {
        juce::AudioBuffer<float> b (2, n);
        fillNoise (b, rng, 0.5f);
        p.processBlock (b, midi);
        ++blocks;
        if (p.masterFadeGain > 0.01f)
            expectSilentMeters (p, blocks);
    }
    EXPECT_EQ (blocks, 3) << "720 samples in blocks of 240";
    juce::AudioBuffer<float> b (2, n);
    fillNoise (b, rng, 0.5f);
    p.processBlock (b, midi);
    EXPECT_GT (p.meterLevels.inRmsL.load(), -100.0f);
    EXPECT_GT (p.meterLevels.outPeakL.load(), -100.0f);
}

TEST (MasterPower, CrossfadeIsLinearOver15ms)
{
    MasteringChainProcessor p;
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        setParam (p, id, 0.0f);
    constexpr int n = 100;
    prepare (p, 48000.0, n);
    p.reportLatency (0);
    // The history holds 1.0; the processed block holds 0.0: the output is the fade gain itself.
    auto dry = stereoConstant (n, 1.0f, 1.0f);
    p.masterOff = true;
    int64_t position = 0;
    for (int block = 0; block < 9; ++block)
    {
        p.writeDryHistory (dry);
        auto processed = stereoConstant (n, 0.0f, 0.0f);
        p.applyMasterPower (processed);
        for (int i = 0; i < n; ++i, ++position)
            ASSERT_NEAR (processed.getSample (1, i), std::min (1.0, (position + 1) / 720.0), 1.0e-5) << position;
    }
}

TEST (MasterPower, HistoryReadBoundForLongBlocks)
{
    // Blocks up to the history length read D = min(latency, 65,536 - n - 1) samples back; longer
    // blocks read only the newest samples the history holds, undelayed.
    struct Case { int n; int latency; int expectedDelay; };
    const Case cases[] = {
        { 4096, 5000, 5000 },
        { 65000, 5000, 535 },
        { 65535, 5000, 0 },
        { 65536, 5000, 0 },
        { 70000, 5000, 0 },
        { 70000, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("n " + std::to_string (c.n) + ", latency " + std::to_string (c.latency));
        MasteringChainProcessor p;
        prepare (p, 48000.0, 512);
        p.reportLatency (c.latency);
        p.masterOff = true;
        p.masterFadeGain = 1.0f;

        // Two blocks of input, numbered so that every sample names its own position.
        std::vector<float> input;
        juce::AudioBuffer<float> processed;
        for (int block = 0; block < 2; ++block)
        {
            juce::AudioBuffer<float> in (2, c.n);
            for (int i = 0; i < c.n; ++i)
            {
                input.push_back ((float) (input.size() + 1));
                in.setSample (0, i, input.back());
                in.setSample (1, i, -input.back());
            }
            p.writeDryHistory (in);
            processed = stereoConstant (c.n, 0.0f, 0.0f);
            p.applyMasterPower (processed);
        }
        const int firstHeld = std::max (0, c.n - 65536);
        for (int i = 0; i < c.n; i += 7)
        {
            const int source = c.n + i - c.expectedDelay;
            const float expected = i < firstHeld || source < 0 ? 0.0f : input[(size_t) source];
            ASSERT_EQ (processed.getSample (0, i), expected) << i;
            ASSERT_EQ (processed.getSample (1, i), -expected) << i;
        }
    }
}

TEST (MasterPower, BlockOf70000SamplesThroughTheProcessor)
{
    // Prepared for a smaller block (the block is split) and prepared for the long block itself.
    for (const int prepared : { 512, 70000 })
    {
        SCOPED_TRACE ("prepared " + std::to_string (prepared));
        MasteringChainProcessor p;
        // WIDE and the limiter give the latency; the other units would only cost time here.
        for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power" })
            setParam (p, id, 0.0f);
        prepare (p, 48000.0, prepared);
        const int latency = p.getLatencySamples();
        ASSERT_GT (latency, 0);
        setParam (p, "master_power", 0.0f);

        constexpr int n = 70000;
        const unsigned seed = 7;
        std::cout << "[ info ] noise seed " << seed << '\n';
        std::mt19937 rng (seed);
        std::vector<float> inputL, inputR;
        juce::AudioBuffer<float> b (2, n);
        fillNoise (b, rng, 0.5f, &inputL, &inputR);
        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << ch << ' ' << i;

        // Split: the whole block follows the latency. Unsplit: the newest 65,536 samples are the input
        // itself (the delay bound is 0 for such a block).
        const int delay = prepared < n ? latency : 0;
        const int from = prepared < n ? 720 + latency : n - 65536;
        for (int i = from; i < n; ++i)
        {
            ASSERT_NEAR (b.getSample (0, i), inputL[(size_t) (i - delay)], 1.0e-6f) << i;
            ASSERT_NEAR (b.getSample (1, i), inputR[(size_t) (i - delay)], 1.0e-6f) << i;
        }
        expectSilentMeters (p, 0);
    }
}

namespace
{
// Amplitude of the sine of frequency f in x[from .. from + count).
double toneAmplitude (const std::vector<float>& x, size_t from, size_t count, double f, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * f * (double) (from + i) / rate;
        re += x[from + i] * std::cos (w);
        im -= x[from + i] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) count;
}
} // namespace

// The EQ band audition through processBlock at host blocks shorter than (and not dividing) the prepared
// size: the output is the band-passed input around the focused band, the rest of the program gone.
TEST (ListenPath, EqAuditionHeardAtEveryHostBlockLength)
{
    constexpr double rate = 48000.0;
    constexpr double inBand = 1000.0, outOfBand = 100.0;
    constexpr float level = 0.1f;
    struct Case { int hostBlock; bool bypassed; };
    for (const auto c : { Case { 1, false }, Case { 64, false }, Case { 256, false }, Case { 300, false }, Case { 512, false },
                          Case { 300, true } })
    {
        const int hostBlock = c.hostBlock;
        SCOPED_TRACE (testing::Message() << "host block " << hostBlock << (c.bypassed ? ", EQ bypassed" : ""));
        MasteringChainProcessor p;
        setParam (p, "eq_en0", 1.0f);
        setParam (p, "eq_freq0", (float) inBand);
        setParam (p, "eq_listen", 1.0f);
        p.eqAuditionTarget.store (0);
        prepare (p, rate, 512);

        const int total = (int) rate; // 1 s
        std::vector<float> out;
        out.reserve ((size_t) total);
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        for (int pos = 0; pos + hostBlock <= total; pos += hostBlock)
        {
            // Bypassed after a quarter of a second of listening.
            if (c.bypassed && pos < total / 4 && pos + hostBlock >= total / 4)
                setParam (p, "eq_bypass", 1.0f);
            for (int i = 0; i < hostBlock; ++i)
            {
                const double t = (double) (pos + i) / rate;
                const float v = level * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * inBand * t)
                                                 + std::sin (2.0 * juce::MathConstants<double>::pi * outOfBand * t));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        }
        const size_t from = out.size() - (size_t) rate / 2;
        if (c.bypassed)
        {
            // A bypassed EQ offers no audition (and never loops an old one): the program plays.
            EXPECT_NEAR (toneAmplitude (out, from, (size_t) rate / 2, inBand, rate), level, level * 0.02);
            EXPECT_NEAR (toneAmplitude (out, from, (size_t) rate / 2, outOfBand, rate), level, level * 0.02);
            continue;
        }
        // The last half second: the focused tone at the centre gain of the two state-variable band-pass
        // sections (H(jw0) = resonance = 0.85 each), the other tone far below it.
        EXPECT_NEAR (toneAmplitude (out, from, (size_t) rate / 2, inBand, rate), level * 0.85 * 0.85, level * 0.02);
        EXPECT_LT (toneAmplitude (out, from, (size_t) rate / 2, outOfBand, rate), level * 0.05);
    }
}
