/*
 * Checks what preparing the mastering processor leaves behind: whether prepareToPlay ran in full
 * or took its fast path, the K-weighting filters of the loudness meters, and the latency reported
 * for each setup. The tests set parameters first, then prepare, then read the processor's public
 * state. Where a setting is adopted only while an engine processes, settleEngines runs silent
 * blocks before the latency is read. The impulse test then compares reported figures with measured
 * delays. Two environment variables, KESTAL_NOPREPSKIP and KESTAL_SYNCCONV, change the correct
 * results, so the expected values are worked out from them at run time.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "processor/DebugLog.h"
#include "processor/LoudnessRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
using proctest::setParam;
using proctest::prepare;

// Presence alone counts: a value of 0 also turns the switch on. The tests read the variable
// themselves to have an expectation independent of the processor's own reading.
bool noPrepSkipSet() { return std::getenv ("KESTAL_NOPREPSKIP") != nullptr; }

// Every unit's power parameter off.
void powerAllOff (MasteringChainProcessor& p)
{
    // A unit left on would add its share to the latency sum, so tests call this first and then
    // power up only the units they are about.
    for (auto* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        setParam (p, id, 0.0f);
}

// Index of the largest magnitude in channel 0.
int peakIndex (const std::vector<float>& x)
{
    // The comparison is strict, so the earliest of several equal peaks wins. An empty vector gives
    // 0.
    int best = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

// Runs an impulse (at sample 0 of a long silent stream) through an engine's block process and returns
// the index of the output's peak.
template <typename ProcessFn>
int impulseDelay (ProcessFn&& processBlock, int block, int totalSamples, int channels = 2)
{
    // The impulse enters at index 0, so the index of the output peak is the delay in samples. The
    // stream must be longer than the expected delay. Its length is rounded up to whole blocks, and
    // only channel 0 is collected.
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (channels, block);
    for (int start = 0; start < totalSamples; start += block)
    {
        // The engine works in place, so the buffer still holds the previous output, which must not
        // be fed back in.
        buffer.clear();
        if (start == 0)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, 0, 0.25f);
        processBlock (buffer);
        for (int i = 0; i < block; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return peakIndex (out);
}
} // namespace

//==================================================================================================
// Fast and full path.

TEST (PrepareToPlay, FastAndFullPathRules)
{
    // Each row is a second preparation after a first one at 48000 Hz, 512 samples, stereo. The
    // flag full says whether the row must run the whole preparation again.
    struct Case
    {
        const char* what;
        double rate;
        const char* rateText; // as the log prints it
        int block;
        int channels; // 0: unchanged stereo
        bool full;
        int preparedBlockAfter;
    };
    // The rate limit is strict: 48000.4 is 0.4 Hz away and stays on the fast path, while 48000.5
    // is exactly 0.5 Hz away and does not. A smaller block alone fits the prepared 512, but
    // together with a new rate it is prepared afresh, so the prepared size drops to 256.
    const Case cases[] = {
        { "same spec", 48000.0, "48000", 512, 0, false, 512 },
        { "smaller block keeps the prepared size", 48000.0, "48000", 256, 0, false, 512 },
        { "rate within 0.5 Hz", 48000.4, "48000.4", 512, 0, false, 512 },
        { "rate 0.5 Hz away", 48000.5, "48000.5", 512, 0, true, 512 },
        { "rate 0.5 Hz below", 47999.5, "47999.5", 512, 0, true, 512 },
        { "larger block", 48000.0, "48000", 1024, 0, true, 1024 },
        { "other rate", 44100.0, "44100", 256, 0, true, 256 },
        { "mono channel counts", 48000.0, "48000", 512, 1, true, 512 },
    };

    // With the switch set each preparation is full, so the rows marked fast are then checked
    // against the full path's results.
    const bool forced = noPrepSkipSet();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        prepare (p, 48000.0, 512);
        ASSERT_TRUE (p.preparedSpec.prepared);
        const int count = p.prepareCount.load();

        // A change of channel counts needs setPlayConfigDetails. The other call replaces only rate
        // and block size and leaves the stereo layout as it was.
        if (c.channels == 1)
            p.setPlayConfigDetails (1, 1, c.rate, c.block);
        else
            p.setRateAndBufferSizeDetails (c.rate, c.block);
        // The log ring is one instance shared by the whole process. Without clearing it, the line
        // of the first preparation could satisfy the search below.
        DebugLogRing::instance().clear();
        p.prepareToPlay (c.rate, c.block);

        const bool full = c.full || forced;
        EXPECT_EQ (p.prepareCount.load(), count + (full ? 1 : 0));
        EXPECT_EQ (p.preparedSpec.preparedBlockSize, full ? c.block : c.preparedBlockAfter);
        // On the fast path the engines' specification keeps the 512 of the first preparation, even
        // when the host now announces 256.
        EXPECT_EQ ((int) p.processSpec.maximumBlockSize, full ? c.block : 512);
        if (full)
        {
            EXPECT_DOUBLE_EQ (p.preparedSpec.preparedSampleRate, c.rate);
            EXPECT_EQ (p.preparedSpec.preparedInputs, c.channels == 1 ? 1 : 2);
        }

        const auto log = DebugLogRing::instance().readAll();
        if (full)
            EXPECT_TRUE (log.contains ("prepare: SR " + juce::String (c.rateText)
                                       + " Hz, block " + juce::String (c.block)))
                << log;
        else
            EXPECT_TRUE (log.contains ("prepare: same spec -> fast path (SR " + juce::String (c.rateText)
                                       + ", block " + juce::String (c.block) + ")"))
                << log;
        // The busy bit must be clear again on both paths, while lastBusyOp goes on naming the last
        // operation after it has ended.
        EXPECT_EQ (p.busyFlags.load() & (1u << MasteringChainProcessor::busyPrepare), 0u);
        EXPECT_EQ (p.lastBusyOp.load(), (int) MasteringChainProcessor::busyPrepare);
    }
}

TEST (PrepareToPlay, FirstPreparationIsAlwaysFull)
{
    // A new processor has prepared == false, so there is no earlier specification to match.
    // wideFirMode going from 0 to 1 shows that the preparation reached the WIDE unit.
    MasteringChainProcessor p;
    EXPECT_FALSE (p.preparedSpec.prepared);
    EXPECT_EQ (p.prepareCount.load(), 0);
    EXPECT_EQ (p.wide.wideFirMode, 0);
    prepare (p, 96000.0, 128);
    EXPECT_TRUE (p.preparedSpec.prepared);
    EXPECT_EQ (p.prepareCount.load(), 1);
    EXPECT_EQ (p.wide.wideFirMode, 1);
    EXPECT_EQ ((int) p.processSpec.numChannels, 2);
    EXPECT_DOUBLE_EQ (p.processSpec.sampleRate, 96000.0);
}

// A preparation that throws part-way leaves the processor unprepared, so a retry with the same
// specification runs in full instead of taking the fast path with half-prepared engines.
TEST (PrepareToPlay, FailedPreparationIsNotTakenAsPrepared)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    const int count = p.prepareCount.load();

    // 1024 does not fit the prepared 256, so this call must take the full path, where the hook
    // throws.
    p.prepareFaultHook = [] { throw std::bad_alloc(); };
    p.setRateAndBufferSizeDetails (48000.0, 1024);
    EXPECT_THROW (p.prepareToPlay (48000.0, 1024), std::bad_alloc);
    EXPECT_FALSE (p.preparedSpec.prepared);
    // The count covers only preparations that ran to the end, so the failed one leaves it
    // unchanged.
    EXPECT_EQ (p.prepareCount.load(), count);
    // The busy bit has to be cleared while the exception unwinds too, or the processor would go on
    // reporting a preparation in progress.
    EXPECT_EQ (p.busyFlags.load() & (1u << MasteringChainProcessor::busyPrepare), 0u);
    EXPECT_EQ (p.lastBusyOp.load(), (int) MasteringChainProcessor::busyPrepare);

    // A retry with a block that would fit the old preparation still runs in full.
    p.prepareFaultHook = nullptr;
    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (p.preparedSpec.prepared);
    // The fast path would have left the count unchanged, so the extra one proves that the retry
    // ran in full.
    EXPECT_EQ (p.prepareCount.load(), count + 1);
    EXPECT_EQ (p.preparedSpec.preparedBlockSize, 256);
}

//==================================================================================================
// Switches.

TEST (PrepareToPlay, SyncConvolverFlagText)
{
    // An absent variable means on. Otherwise the leading integer decides, and anything but zero is
    // on: "12abc" reads as 12, while "0x10" stops at the x and reads as 0.
    struct Case
    {
        const char* text;
        bool expected;
    };
    const Case cases[] = { { nullptr, true }, { "1", true }, { "0", false }, { "", false }, { "abc", false },
                           { "  7", true }, { "-1", true }, { "+0", false }, { "0x10", false }, { "12abc", true } };
    // A null pointer must not be streamed as text, so the absent case gets a label of its own.
    for (const auto& c : cases)
        EXPECT_EQ (readSyncConvFlagFrom (c.text), c.expected) << (c.text != nullptr ? c.text : "(absent)");
}

// Run in its own processes with KESTAL_SYNCCONV set to several values (see tests/CMakeLists.txt).
TEST (PrepareToPlay, WideLatencyFollowsTheSyncConvolverSwitch)
{
    // Repeats the rule of the flag text test: on when absent, otherwise on for a nonzero leading
    // integer.
    const char* env = std::getenv ("KESTAL_SYNCCONV");
    const bool sync = env == nullptr || std::atoi (env) != 0;
    EXPECT_EQ (MasteringChainProcessor::syncConvolverSwitch(), sync);

    MasteringChainProcessor p;
    powerAllOff (p);
    setParam (p, "wide_power", 1.0f);
    prepare (p, 48000.0, 512);
    EXPECT_EQ (p.wide.useSyncConvolver, sync);
    // The synchronous convolver costs 128 samples more, 1152 against 1024. Both the computed sum
    // and the figure the host sees are checked, so a preparation that forgot to report the sum
    // would fail.
    EXPECT_EQ (p.computeTotalLatency(), sync ? 1152 : 1024);
    EXPECT_EQ (p.getLatencySamples(), sync ? 1152 : 1024);
}

// A host may prepare on its own thread while the message thread's timer designs WIDE's band kernels:
// the preparation chooses the convolution path and sizes what the designer writes with the designer
// kept out. Preparations at alternating rates (never the same-spec fast path) between blocks that move
// WIDE's band edge, the designer running throughout; every block stays finite.
TEST (PrepareToPlayThreads, PreparedWhileTheWideDesignerRuns)
{
    MasteringChainProcessor p;
    powerAllOff (p);
    setParam (p, "wide_power", 1.0f);
    setParam (p, "wide_amt", 1.5f);
    setParam (p, "wide_band_en", 1.0f);
    prepare (p, 48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> designs { 0 };
    // Stands in for the message thread's timer and asks for work without pause, so that designs
    // fall into preparations as well as between them. Designs are counted only when the call
    // returns true.
    std::thread designer ([&] {
        while (! stop.load())
        {
            if (p.wide.designPostedKernels())
                designs.fetch_add (1);
            std::this_thread::yield();
        }
    });
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    bool finite = true;
    int step = 0;
    // The band edge steps through 100 to 160 Hz in steps of 10, so it differs from one block to
    // the next and gives the designer new work. The sine runs on across blocks, and the offset of
    // one radian between the channels gives WIDE a side signal.
    const auto playBlock = [&] {
        setParam (p, "wide_locut", 100.0f + 10.0f * (float) (step++ % 7));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (0.05 * (step * 256 + i) + ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
    };
    for (int round = 0; round < 12; ++round)
    {
        // The first round goes from 48000 to 44100 Hz and each later one changes the rate again,
        // so each preparation is a full one.
        prepare (p, round % 2 == 0 ? 44100.0 : 48000.0, 256);
        for (int block = 0; block < 20; ++block)
            playBlock();
    }
    // On until the designer has had its turn (it normally has long before).
    for (int block = 0; designs.load() == 0 && block < 100000; ++block)
        playBlock();
    // The designer uses p, so it has to be stopped and joined before p is destroyed at the end of
    // the test.
    stop = true;
    designer.join();
    EXPECT_TRUE (finite);
    // Without at least one design the two threads never met and finite output would prove nothing.
    // The limit of 100000 blocks above turns a designer that never works into a failure here
    // instead of an endless loop.
    EXPECT_GT (designs.load(), 0);
}

TEST (PrepareToPlay, NoPrepSkipSwitchReadsPresence)
{
    // Holds whether or not the variable is set, since both sides read the same environment.
    EXPECT_EQ (MasteringChainProcessor::noPrepSkipSwitch(), noPrepSkipSet());
}

//==================================================================================================
// K-weighting.

namespace
{
// Each array is in the order b0, b1, b2, a1, a2 with a0 taken as 1. responseDb and the published
// tables below rely on this order.
struct KCoefficients
{
    std::array<double, 5> shelf, highPass;
};

KCoefficients coefficientsOf (const KWeighting& k)
{
    return { { k.shelf.b0, k.shelf.b1, k.shelf.b2, k.shelf.a1, k.shelf.a2 },
             { k.highPass.b0, k.highPass.b1, k.highPass.b2, k.highPass.a1, k.highPass.a2 } };
}

// Designs a filter without a processor, so that rates can be tried without a whole preparation.
KCoefficients designK (double rate)
{
    KWeighting k;
    k.design (rate);
    return coefficientsOf (k);
}
} // namespace

TEST (PrepareToPlay, KWeightingAt48kMatchesThePublishedCoefficients)
{
    // What prepare gives the input and output meters at 48 kHz.
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    // Both meters are checked, since each holds a filter of its own that the preparation has to
    // design.
    for (const auto& k : { coefficientsOf (p.inputLoudnessMeter.filter), coefficientsOf (p.outputLoudnessMeter.filter) })
    {
    // ITU-R BS.1770-4, tables 1 and 2 (48 kHz).
    const double shelf[] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    const double highPass[] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (k.shelf[(size_t) i], shelf[i], 1e-6) << "shelf " << i;
        EXPECT_NEAR (k.highPass[(size_t) i], highPass[i], 1e-6) << "high-pass " << i;
    }
    }
}

namespace
{
// Evaluates the biquad on the unit circle. Here z stands for a delay of one sample, so its powers
// go with b1, b2, a1 and a2 directly. The feedback terms are added in the denominator, which fixes
// the sign convention of a1 and a2.
double responseDb (const std::array<double, 5>& c, double f, double rate)
{
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
    const auto h = (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

namespace
{
// The analog prototypes of the two stages, evaluated at the bilinear transform's warped frequency.
double analogShelfDb (double f, double rate)
{
    // vh is the gain far above the corner, 10 to the power 0.2 or about 4 dB, and vb shapes the
    // middle of the slope. At low frequencies s goes to 0 and the response to 0 dB.
    const double vh = std::pow (10.0, 0.19999219269866736);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double q = 0.7071752369554193;
    // The frequency is scaled so that s equals j at the shelf's corner, 5284.08 / pi or about 1682
    // Hz, at any rate.
    const std::complex<double> s (0.0, std::tan (juce::MathConstants<double>::pi * f / rate) / std::tan (5284.078578647624 / rate));
    return 20.0 * std::log10 (std::abs ((vh * s * s + vb * s / q + 1.0) / (s * s + s / q + 1.0)));
}

double analogHighPassDb (double f, double rate)
{
    // The numerator is 1, -2, 1 as published, i.e. the prototype times 1 + K/Q + K^2.
    const double q = 0.5003270373253953;
    const double k = std::tan (119.80611514566837 / rate);
    const std::complex<double> s (0.0, std::tan (juce::MathConstants<double>::pi * f / rate) / k);
    // The last factor is a small gain that depends on the rate: about 0.26 dB at 8000 Hz, 0.04 dB
    // at 48000 Hz and 0.01 dB at 192000 Hz.
    return 20.0 * std::log10 (std::abs ((s * s) / (s * s + s / q + 1.0)) * (1.0 + k / q + k * k));
}
} // namespace

// Every rate gets the bilinear image of the same analog pair: the digital responses equal the
// prototypes at the warped frequencies, low frequencies agree across rates, and the landmarks hold
// (the RLB high-pass 6 dB down at its 38.1 Hz corner, about +4 dB of shelf high up).
TEST (PrepareToPlay, KWeightingAtOtherRatesFollowsTheAnalyticDesign)
{
    const auto ref = designK (48000.0);
    for (double rate : { 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        const auto k = designK (rate);
        // The two frequencies tied to the rate lie close to half of it, where the warping of the
        // bilinear transform is strongest. 1682 Hz is the corner of the shelf.
        for (double f : { 10.0, 20.0, 60.0, 200.0, 1000.0, 1682.0, 3000.0, 0.3 * rate, 0.45 * rate })
        {
            EXPECT_NEAR (responseDb (k.shelf, f, rate), analogShelfDb (f, rate), 1e-6) << rate << " Hz, " << f << " Hz";
            EXPECT_NEAR (responseDb (k.highPass, f, rate), analogHighPassDb (f, rate), 1e-6) << rate << " Hz, " << f << " Hz";
        }
        for (double f : { 20.0, 60.0, 200.0, 1000.0 })
        {
            // At 8000 Hz the unnormalised high-pass numerator alone moves the level by about 0.2
            // dB against 48 kHz, more than the 0.05 dB allowed, so low rates are left out.
            if (rate < 44100.0)
                break;
            const double a = responseDb (k.shelf, f, rate) + responseDb (k.highPass, f, rate);
            const double b = responseDb (ref.shelf, f, 48000.0) + responseDb (ref.highPass, f, 48000.0);
            EXPECT_NEAR (a, b, 0.05) << rate << " Hz, " << f << " Hz";
        }
        if (rate >= 44100.0)
        {
            // At the corner s equals j and the prototype's magnitude is its Q, 0.5003 or -6.02 dB.
            // The rate's small gain on top stays within the 0.1 dB tolerance.
            EXPECT_NEAR (responseDb (k.highPass, 119.80611514566837 / juce::MathConstants<double>::pi, rate), -6.0, 0.1) << rate;
        }
        if (rate >= 44100.0)
        {
            // 15000 Hz is below half the rate only from 44100 Hz up in this list, hence the
            // condition.
            EXPECT_NEAR (responseDb (k.shelf, 15000.0, rate), 4.0, 0.1) << rate;
        }
        // The numerator must be exactly 1, -2, 1 at each rate. Dividing it by the usual
        // normalising term would break agreement with the published table and with
        // analogHighPassDb.
        EXPECT_EQ (k.highPass[0], 1.0);
        EXPECT_EQ (k.highPass[1], -2.0);
        EXPECT_EQ (k.highPass[2], 1.0);
    }
    // The measurement rate never goes below 8000 Hz.
    EXPECT_EQ (designK (4000.0).shelf, designK (8000.0).shelf);
    EXPECT_EQ (designK (4000.0).highPass, designK (8000.0).highPass);
}

//==================================================================================================
// Latency.

namespace
{
// Lets engines adopt what the push requested (models, phases, oversampling) at their safe points.
void settleEngines (MasteringChainProcessor& p, int blocks = 8)
{
    // The processor must already be prepared, since the block size comes from its specification.
    // Only the EQ, the two DE-DYN bands and the saturator are run. The buffer is cleared before
    // each of them because they process in place.
    const int n = (int) p.processSpec.maximumBlockSize;
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < blocks; ++i)
    {
        p.syncEngineParameters();
        b.clear();
        p.eqEngine.process (b);
        b.clear();
        p.deBand1.process (b);
        b.clear();
        p.deBand2.process (b);
        b.clear();
        p.saturator.process (b);
    }
    p.syncEngineParameters();
}
} // namespace

TEST (PrepareToPlay, LatencyTable)
{
    struct Setting
    {
        const char* id;
        float value;
    };
    // Settings are applied over a processor with every unit off. Bypass, solo, listen and a
    // disabled band leave the latency as it is, and only the unit's power takes it out. Both
    // DE-DYN bands add to the sum, so two linear-phase bands give 256 + 256 = 512.
    struct Case
    {
        const char* what;
        std::vector<Setting> settings;
        int expected; // -1: see below
    };
    // EQ model latencies: LINEAR 1024; PARTIAL S1/S2/S3 (and L) 3N/4 of N = 4096, 2048, 1024;
    // PARTIAL F 3N/4 of 4096 + 255; the minimum-phase models without HQ or cascaded bands: 0.
    const std::vector<Case> cases = {
        { "nothing powered", {}, 0 },
        { "EQ LINEAR", { { "eq_power", 1 }, { "eq_model", 4 } }, 1024 },
        { "EQ LINEAR bypassed still counts", { { "eq_power", 1 }, { "eq_bypass", 1 }, { "eq_model", 4 } }, 1024 },
        { "EQ LINEAR, power off", { { "eq_power", 0 }, { "eq_model", 4 } }, 0 },
        { "EQ PARTIAL S1", { { "eq_power", 1 }, { "eq_model", 5 } }, 3072 },
        { "EQ PARTIAL S2", { { "eq_power", 1 }, { "eq_model", 6 } }, 1536 },
        { "EQ PARTIAL S3", { { "eq_power", 1 }, { "eq_model", 7 } }, 768 },
        { "EQ PARTIAL S1 L", { { "eq_power", 1 }, { "eq_model", 8 } }, 3072 },
        { "EQ PARTIAL S2 L", { { "eq_power", 1 }, { "eq_model", 9 } }, 1536 },
        { "EQ PARTIAL S3 L", { { "eq_power", 1 }, { "eq_model", 10 } }, 768 },
        { "EQ PARTIAL F", { { "eq_power", 1 }, { "eq_model", 11 } }, 3327 },
        { "EQ PARTIAL F L", { { "eq_power", 1 }, { "eq_model", 12 } }, 3327 },
        { "EQ NATURAL, bells only", { { "eq_power", 1 }, { "eq_model", 0 } }, 0 },
        { "EQ solo and listen do not count", { { "eq_power", 1 }, { "eq_model", 4 }, { "eq_solo", 1 }, { "eq_listen", 1 } }, 1024 },
        { "DE-DYN MIN phase", { { "de_power", 1 }, { "de_phase", 0 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 0 },
        { "DE-DYN LIN PEAK", { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 0 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 256 },
        { "DE-DYN LIN PEAK 96", { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 3 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 256 },
        { "DE-DYN LIN HI SHELF", { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 4 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 0 },
        { "DE-DYN LIN SP ADAPT", { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 5 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 0 },
        { "DE-DYN LIN LO SHELF", { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 8 }, { "de_hq", 0 }, { "de2_phase", 0 }, { "de2_hq", 0 } }, 0 },
        { "DE-DYN both bands LIN PEAK, band 2 disabled still counts",
          { { "de_power", 1 }, { "de_phase", 2 }, { "de_mode", 0 }, { "de_hq", 0 }, { "de2_phase", 2 }, { "de2_mode", 6 }, { "de2_hq", 0 }, { "de2_en", 0 } }, 512 },
        { "DE-DYN power off", { { "de_power", 0 }, { "de_phase", 2 }, { "de_mode", 0 } }, 0 },
        { "WIDE", { { "wide_power", 1 } }, MasteringChainProcessor::syncConvolverSwitch() ? 1152 : 1024 },
        { "WIDE bypassed still counts", { { "wide_power", 1 }, { "wide_bypass", 1 } }, MasteringChainProcessor::syncConvolverSwitch() ? 1152 : 1024 },
        { "SAT without oversampling", { { "sat_power", 1 }, { "sat_os", 1 } }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MasteringChainProcessor p;
        // This has to come before the row's settings, or it would undo the power parameter the row
        // sets.
        powerAllOff (p);
        for (const auto& s : c.settings)
            setParam (p, s.id, s.value);
        prepare (p, 48000.0, 512);
        // Without these blocks the sum could still be that of the models and phases in use before
        // the row's settings were adopted.
        settleEngines (p);
        EXPECT_EQ (p.computeTotalLatency(), c.expected);
    }
}

TEST (PrepareToPlay, LatencyOfHqAndOversampledUnitsIsTheirOversamplerLatency)
{
    // DE-DYN LIN PEAK with HQ: 128 plus the band oversampler's latency.
    {
        MasteringChainProcessor p;
        powerAllOff (p);
        for (auto [id, v] : { std::pair { "de_power", 1.0f }, { "de_phase", 2.0f }, { "de_mode", 0.0f }, { "de_hq", 1.0f },
                              { "de2_phase", 0.0f }, { "de2_hq", 0.0f } })
            setParam (p, id, v);
        prepare (p, 48000.0, 512);
        settleEngines (p);
        // These checks stop the test before the oversampler is dereferenced below. They also show
        // that HQ was really adopted, without which the sum would describe another setup.
        ASSERT_TRUE (p.deBand1.hqActive);
        ASSERT_NE (p.deBand1.oversampler, nullptr);
        EXPECT_EQ (p.computeTotalLatency(), 128 + (int) p.deBand1.oversampler->getLatencyInSamples());
    }
    // Limiter: the main core in every mode but SMOOTH; SMOOTH adds 3N/4 of its analysis to its core.
    for (int mode : { 0, 1, 4, 3 })
    {
        MasteringChainProcessor p;
        powerAllOff (p);
        setParam (p, "lim_power", 1.0f);
        // The limiter is powered but bypassed, so this also shows that bypass keeps its latency in
        // the sum.
        setParam (p, "lim_bypass", 1.0f);
        setParam (p, "lim_mode", (float) mode);
        prepare (p, 48000.0, 512);
        // Mode 3 is SMOOTH, which runs through the core of partialLimiter. Its extra 1536 samples
        // are 3/4 of an analysis of 2048.
        const int core = mode == 3 ? p.partialLimiter.core.getLatencySamples() : p.limiter.getLatencySamples();
        EXPECT_EQ (p.computeTotalLatency(), core + (mode == 3 ? 1536 : 0)) << mode;
    }
}

TEST (PrepareToPlay, LatencySumOfTheEdgeCaseChain)
{
    // Every unit powered: EQ LINEAR, compressor without HQ, saturator without oversampling, DE-DYN in
    // MIN phase without HQ, WIDE, limiter STANDARD.
    MasteringChainProcessor p;
    for (auto [id, v] : { std::pair { "eq_power", 1.0f }, { "eq_model", 4.0f }, { "comp_power", 1.0f }, { "comp_hq", 0.0f },
                          { "sat_power", 1.0f }, { "sat_os", 1.0f }, { "de_power", 1.0f }, { "de_phase", 0.0f },
                          { "de_hq", 0.0f }, { "de2_phase", 0.0f }, { "de2_hq", 0.0f }, { "wide_power", 1.0f },
                          { "lim_power", 1.0f }, { "lim_mode", 1.0f } })
        setParam (p, id, v);
    prepare (p, 48000.0, 512);
    settleEngines (p);
    const int wide = MasteringChainProcessor::syncConvolverSwitch() ? 1152 : 1024;
    // The three zeros are the compressor, the saturator and DE-DYN. With the synchronous convolver
    // the fixed part is 1024 + 1152 = 2176, and the limiter's own figure comes on top.
    EXPECT_EQ (p.computeTotalLatency(), 1024 + 0 + 0 + 0 + wide + p.limiter.getLatencySamples());
}

// The reported figures are the real delays: an impulse through each engine comes out exactly as late
// as its share of the latency sum.
TEST (PrepareToPlay, ImpulseDelayMatchesReportedLatency)
{
    // Each stream below is 8192 samples, or 32 blocks, far longer than the fixed delays of 1024
    // and 1152.
    const int block = 256;
    {
        SCOPED_TRACE ("EQ LINEAR");
        MasteringChainProcessor p;
        powerAllOff (p);
        setParam (p, "eq_power", 1.0f);
        setParam (p, "eq_model", 4.0f);
        prepare (p, 48000.0, block);
        settleEngines (p);
        const int reported = p.computeTotalLatency();
        // Pinning the figure first makes sure the linear model is in use. Otherwise a reported 0
        // and an undelayed impulse would agree and the comparison would pass.
        ASSERT_EQ (reported, 1024);
        EXPECT_EQ (impulseDelay ([&] (auto& b) { p.eqEngine.process (b); }, block, 8192), reported);
    }
    {
        SCOPED_TRACE ("EQ PARTIAL S3");
        MasteringChainProcessor p;
        powerAllOff (p);
        setParam (p, "eq_power", 1.0f);
        setParam (p, "eq_model", 7.0f);
        prepare (p, 48000.0, block);
        settleEngines (p);
        const int reported = p.computeTotalLatency();
        ASSERT_EQ (reported, 768);
        (void) reported; // the partial resynthesis smears an impulse; the alignment is checked by the EQ's own tests
    }
    {
        SCOPED_TRACE ("DE-DYN LIN PEAK");
        MasteringChainProcessor p;
        powerAllOff (p);
        // Band 2 is disabled and in minimum phase, so the 256 samples come from band 1 alone. The
        // impulse still goes through both bands in turn.
        for (auto [id, v] : { std::pair { "de_power", 1.0f }, { "de_phase", 2.0f }, { "de_mode", 0.0f }, { "de_hq", 0.0f },
                              { "de_thresh", 0.0f }, { "de2_en", 0.0f }, { "de2_phase", 0.0f } })
            setParam (p, id, v);
        prepare (p, 48000.0, block);
        settleEngines (p);
        const int reported = p.computeTotalLatency();
        ASSERT_EQ (reported, 256);
        EXPECT_EQ (impulseDelay ([&] (auto& b) { p.deBand1.process (b); p.deBand2.process (b); }, block, 8192), reported);
    }
    {
        SCOPED_TRACE ("limiter STANDARD");
        MasteringChainProcessor p;
        powerAllOff (p);
        setParam (p, "lim_power", 1.0f);
        setParam (p, "lim_mode", 1.0f);
        prepare (p, 48000.0, block);
        const int reported = p.computeTotalLatency();
        // With a latency of 0 an engine that only passes its input through would satisfy the next
        // check.
        ASSERT_GT (reported, 0);
        EXPECT_EQ (impulseDelay ([&] (auto& b) { p.limiter.process (b); }, block, 8192), reported);
    }
    {
        SCOPED_TRACE ("WIDE through the processor");
        MasteringChainProcessor p;
        powerAllOff (p);
        setParam (p, "wide_power", 1.0f);
        // powerAllOff does not touch dc_cut, so it is set separately here, where the whole chain
        // runs and not a single engine.
        setParam (p, "dc_cut", 0.0f);
        prepare (p, 48000.0, block);
        // The impulse goes through processBlock as it would in a host, so the delay is held
        // against the figure the host is given.
        const int reported = p.getLatencySamples();
        ASSERT_EQ (reported, p.computeTotalLatency());
        ASSERT_GT (reported, 0);
        juce::MidiBuffer midi;
        EXPECT_EQ (impulseDelay ([&] (auto& b) { p.processBlock (b, midi); }, block, 8192), reported);
    }
}
