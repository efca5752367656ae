/*
 * Drives the processor with hand-made blocks and reads its counters, logs and engine fields
 * directly. The first group goes through the block entry point: splitting of long host blocks, the
 * transport log, and delivery and render timing under a manually set clock. The second calls the
 * wide stage on its own, so parameter changes are pushed with syncEngineParameters before the
 * stage runs. The last feeds constant signals straight to the mono-safe gain, where the expected
 * values can be worked out by hand. The clock value is static and shared, so each timing test sets
 * it before use.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using kestal::test::ManualClock;

namespace
{
using proctest::setParam;
using proctest::prepare;

// The test changes the flags between blocks to act as the host's transport; with hasPosition false
// the host reports no position at all.
struct TestPlayHead : juce::AudioPlayHead
{
    bool playing = false, recording = false, hasPosition = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setIsRecording (recording);
        return info;
    }
};

void process (MasteringChainProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// The offset is the stream position of the first sample, so successive blocks join without a phase
// jump. Adding ch shifts the second channel by one radian, which gives a stereo block both mid and
// side content.
juce::AudioBuffer<float> sineBlock (int channels, int samples, double freq, double rate, int offset, float gain = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, gain * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (offset + i) / rate + ch));
    return b;
}
} // namespace

TEST (BlockFrame, LongHostBlocksRunAsChunksOfThePreparedSize)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    // Counts are compared with this value, so whatever prepare leaves in the counter does not
    // matter.
    const auto before = p.blockCounter;

    juce::AudioBuffer<float> host (2, 2 * 64 + 10);
    host.clear();
    process (p, host);
    EXPECT_EQ (p.blockCounter - before, 3) << "two chunks of 64 and one of 10; the outer call counts none";

    juce::AudioBuffer<float> exact (2, 64);
    exact.clear();
    process (p, exact);
    EXPECT_EQ (p.blockCounter - before, 4) << "a block of exactly the prepared size is not split";
}

TEST (BlockFrame, TransportLog)
{
    MasteringChainProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    prepare (p, 48000.0, 32);
    juce::AudioBuffer<float> b (2, 32);

    b.clear();
    process (p, b);
    ASSERT_EQ (p.transportLog.writeCount.load(), 1);
    // The low byte of an entry is the new state code and the next byte is the code before it.
    EXPECT_EQ (p.transportLog.entries[0] & 0xFFFF, 0xFF00u) << "first entry: code 0, previous 0xFF";

    head.playing = true;
    head.recording = true;
    process (p, b);
    ASSERT_EQ (p.transportLog.writeCount.load(), 2);
    // Playing and recording together give code 3 with previous code 0; the offline flag later adds
    // 4, which makes the 7 checked below.
    EXPECT_EQ (p.transportLog.entries[1] & 0xFFFF, 0x0003u) << "recording start moves 0 to 3 in one entry";
    EXPECT_TRUE (p.hostHasPlayed.load());

    process (p, b);
    EXPECT_EQ (p.transportLog.writeCount.load(), 2) << "no change, no entry";

    // No position: the previous state stays; the offline flag still changes the code.
    head.hasPosition = false;
    p.setNonRealtime (true);
    process (p, b);
    EXPECT_EQ (p.transportLog.entries[2] & 0xFF, 7u);

    // Nine changes in all: slot 0 holds the ninth.
    head.hasPosition = true;
    p.setNonRealtime (false);
    // Three entries exist here. Each pass flips the playing flag and so adds one entry, which
    // takes six blocks to reach nine. The log keeps eight slots, so the ninth entry overwrites
    // slot 0.
    for (int i = 0; p.transportLog.writeCount.load() < 9; ++i)
    {
        head.playing = (i % 2) == 0;
        head.recording = false;
        process (p, b);
    }
    EXPECT_EQ (p.transportLog.writeCount.load(), 9);
    // The previous-code byte of the ninth entry must equal the new code of the eighth, which shows
    // that the chain survives the wrap.
    EXPECT_EQ ((p.transportLog.entries[0] >> 8) & 0xFF, (p.transportLog.entries[7] & 0xFF)) << "slot 0 follows slot 7";
    EXPECT_NE (p.transportLog.entries[0] & 0xFFFF, 0xFF00u) << "the first change is gone";
    // The play head is declared after the processor and is destroyed first, so the processor must
    // let go of it here.
    p.setPlayHead (nullptr);
}

TEST (BlockFrame, DeliveryCheckCountsIdleGapsAndLateCallbacks)
{
    MasteringChainProcessor p;
    MasteringChainProcessor::DeliverySchedule schedule;
    p.deliveryScheduleOverride = &schedule;
    p.renderClockMs = &ManualClock::read;
    prepare (p, 48000.0, 480); // 10 ms blocks
    juce::AudioBuffer<float> b (2, 480);
    b.clear();

    ManualClock::nowMs = 10000.0;
    process (p, b); // anchors
    ManualClock::nowMs = 10010.0;
    process (p, b);
    // With 10 ms blocks the limit is 40 ms, which the 39 and 41 ms cases below sit on either side
    // of.
    EXPECT_EQ (p.renderTiming.lateThresholdMs.load(), 40.0);
    EXPECT_EQ (p.renderTiming.lateCount.load(), 0);

    // Next block due at 10020: 39 ms late is not counted, 41 ms is.
    ManualClock::nowMs = 10020.0 + 39.0;
    process (p, b);
    EXPECT_EQ (p.renderTiming.lateCount.load(), 0);
    // Due times count from the anchor, not from the last arrival: the fourth block is due at 10000
    // + 3 * 10 = 10030 although the third came at 10059. Arriving at 10071 makes it 41 ms late.
    ManualClock::nowMs = 10030.0 + 41.0 + 0.0;
    process (p, b);
    EXPECT_EQ (p.renderTiming.lateCount.load(), 1);
    EXPECT_NEAR (p.renderTiming.lateWorstMs.load(), 41.0, 1e-9);

    // 1.5 s of silence from the host: one idle gap, a re-anchor and no late callback.
    ManualClock::nowMs += 1500.0;
    // The gap must be recognised before lateness is judged; otherwise this block, due at 10040 and
    // arriving at 11571, would count as late and replace the worst value.
    process (p, b);
    EXPECT_EQ (p.renderTiming.idleGapCount.load(), 1);
    EXPECT_EQ (p.renderTiming.lateCount.load(), 1);
    EXPECT_EQ (schedule.anchorMs, ManualClock::nowMs);
}

TEST (BlockFrame, RenderTimeAgainstTheBlockDuration)
{
    MasteringChainProcessor p;
    MasteringChainProcessor::DeliverySchedule schedule;
    p.deliveryScheduleOverride = &schedule;
    p.renderClockMs = &ManualClock::read;
    prepare (p, 48000.0, 480);
    ManualClock::nowMs = 5000.0;
    // The first argument is the start time and the second the block's duration: the clock reads
    // 5000, so 12 ms were spent on a 10 ms block.
    p.recordRenderTime (5000.0 - 12.0, 10.0);
    EXPECT_EQ (p.renderTiming.overBudgetCount.load(), 1);
    EXPECT_EQ (p.renderTiming.renderWorstMs.load(), 12.0);
    p.recordRenderTime (5000.0 - 8.0, 10.0);
    EXPECT_EQ (p.renderTiming.overBudgetCount.load(), 1);
    // The 8 ms render is within its budget and does not lower the recorded worst of 12 ms.
    EXPECT_EQ (p.renderTiming.renderWorstMs.load(), 12.0);
}

TEST (WideStage, OneChannelBufferPassesUntouched)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 256);
    setParam (p, "wide_safe", 1.0f);
    p.syncEngineParameters();
    auto b = sineBlock (1, 256, 1000.0, 48000.0, 0);
    // A copy taken before the call, because the stage works in place.
    const auto ref = b;
    p.runWideStage (b);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (b.getSample (0, i), ref.getSample (0, i));
}

TEST (WideStage, BypassFadesToTheDelayedDrySignalWithin10ms)
{
    MasteringChainProcessor p;
    const int n = 48;
    prepare (p, 48000.0, n);
    setParam (p, "wide_bypass", 1.0f);
    p.syncEngineParameters();
    ASSERT_FALSE (p.wide.engaged);

    const int latency = p.wide.firLatency();
    // 1152 samples are 24 blocks of 48, or 24 ms at 48 kHz; the comparison below relies on this
    // shift.
    ASSERT_EQ (latency, 1152);

    // Feed an impulse train and check the output after the fade equals the input delayed by the FIR latency.
    std::vector<float> in, out;
    for (int block = 0; block < 80; ++block)
    {
        auto b = sineBlock (2, n, 997.0, 48000.0, block * n);
        for (int i = 0; i < n; ++i)
            in.push_back (b.getSample (0, i));
        p.runWideStage (b);
        for (int i = 0; i < n; ++i)
            out.push_back (b.getSample (0, i));
        // Block index 9 is the tenth block, so exactly 480 samples have passed.
        if (block == 9)
        {
            EXPECT_LE (p.wide.wetMix, 0.0001f) << "10 ms at 48 kHz = 480 samples = 10 blocks";
        }
    }
    EXPECT_TRUE (p.wide.idle);
    // Starts at 1152 + 960 = 2112, where the fade is long over and the delayed input is real
    // signal. The 80 blocks give 3840 samples, which leaves 1728 to compare.
    for (size_t i = (size_t) latency + 20 * n; i < out.size(); ++i)
        ASSERT_NEAR (out[i], in[i - (size_t) latency], 1e-6f) << i;
}

TEST (WideStage, RunsOnFor16BlocksAfterPowerOffThenOnlyMonoSafe)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    setParam (p, "wide_safe", 1.0f);
    p.syncEngineParameters();
    auto b = sineBlock (2, 64, 500.0, 48000.0, 0);
    p.runWideStage (b);
    // A powered block refills the counter to 16; it counts down only once the power is off.
    EXPECT_EQ (p.wideRunOn, 16);

    // The power switch takes effect without another syncEngineParameters call, unlike the settings
    // pushed above.
    setParam (p, "wide_power", 0.0f);
    for (int i = 0; i < 16; ++i)
        p.runWideStage (b);
    EXPECT_EQ (p.wideRunOn, 0);

    // Stopped: an anti-phase block is still folded by MONO SAFE, and not delayed.
    juce::AudioBuffer<float> anti (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        anti.setSample (0, i, 0.5f);
        anti.setSample (1, i, -0.5f);
    }
    p.runWideStage (anti);
    EXPECT_LT (std::abs (anti.getSample (0, 63)), 0.5f);
    // The first sample has moved one fall step from gain 1: 0.5 * (1 - 0.00416), about 0.498. A
    // delayed output would show older signal here instead.
    EXPECT_NEAR (anti.getSample (0, 0), 0.5f * (1.0f - p.wide.monoSafeFallCoef) + 0.0f, 0.01f);
}

TEST (WideStage, AuditionSuspendsMonoSafe)
{
    MasteringChainProcessor p;
    prepare (p, 48000.0, 64);
    setParam (p, "wide_safe", 1.0f);
    p.wideAudition.auditionOn = true;
    p.wideAudition.auditionBand1 = true;
    p.syncEngineParameters();
    // Preset away from 1 so that the check can tell a reset from a gain that was never touched.
    p.wide.monoSafeSideGain = 0.3f;
    auto b = sineBlock (2, 64, 500.0, 48000.0, 0);
    p.runWideStage (b);
    // Exactly 1 after a single 64-sample block: the gain is set at once rather than rising with
    // its slow coefficient.
    EXPECT_EQ (p.wide.monoSafeSideGain, 1.0f);
}

TEST (MonoSafe, TargetsFromTheSideToMidEnergyRatio)
{
    WideProcessor w;
    w.prepare ({ 48000.0, 4800, 2 });
    const int n = 4800;
    struct Case { float l, r; float expectedTarget; const char* what; };
    // L = m + s, R = m - s: side energy / mid energy = (s/m)^2.
    const Case cases[] = {
        { 0.5f, 0.5f, 1.0f, "mono passes unchanged" },
        { 0.5f, 0.0f, 1.0f, "side energy equal to mid energy: no reduction" },
        { 0.5f, 0.3f, 1.0f, "side below mid" },
        { 0.3f, -0.1f, 0.5f, "side energy four times the mid: target 0.5" },
        { 0.4f, -0.2f, 1.0f / 3.0f, "side energy nine times the mid: target 1/3" },
    };
    for (const auto& c : cases)
    {
        // The gain starts on the expected target, so it stays put only if the computed target
        // agrees. For L 0.3 and R -0.1, mid is 0.1 and side 0.2; the energy ratio is 4 and the
        // target 1 / sqrt(4) = 0.5.
        w.monoSafeSideGain = c.expectedTarget;
        std::vector<float> l ((size_t) n, c.l), r ((size_t) n, c.r);
        w.applyMonoSafe (l.data(), r.data(), n);
        EXPECT_NEAR (w.monoSafeSideGain, c.expectedTarget, 1e-4f) << c.what;
    }

    // Fully anti-phase: decays to silence with the 5 ms coefficient.
    w.monoSafeSideGain = 1.0f;
    std::vector<float> l ((size_t) n, 0.5f), r ((size_t) n, -0.5f);
    w.applyMonoSafe (l.data(), r.data(), n);
    EXPECT_NEAR (l[0], 0.5f * (1.0f - w.monoSafeFallCoef), 1e-6f);
    // 4800 samples are 20 time constants of 240, so about 0.5 * exp(-20), near 1e-9, remains.
    EXPECT_LT (std::abs (l[(size_t) n - 1]), 1e-6f);
    // At 48 kHz, 240 samples are 5 ms for the fall and 2400 are 50 ms for the rise, so reduction
    // sets in ten times faster than it recovers.
    EXPECT_NEAR (w.monoSafeFallCoef, 1.0f - std::exp (-1.0f / 240.0f), 1e-7f);
    EXPECT_NEAR (w.monoSafeRiseCoef, 1.0f - std::exp (-1.0f / 2400.0f), 1e-7f);
}
