/*
 * Runs audio through EqEngine's linear, listen and partial paths and checks samples, latency and
 * switching behaviour. The linear tests compare the output with a direct 2048-tap sum over the
 * whole stream and drive the rebuild limit from a settable clock. The listen test measures tone
 * levels once the output has settled. The partial tests stream fixed blocks through the engine to
 * check impulse delay, equal output with and without the helper, and a change to mid/side coding
 * in mid-stream.
 */
#include "EqTestHelpers.h"

#include <gtest/gtest.h>

using namespace eqtest;

namespace
{
uint32_t fakeNow = 1000;
// Installed as the engine's millisecondClock, so time moves only when a test writes fakeNow. The
// value is shared by the tests here and keeps whatever the last one set.
uint32_t fakeClock() { return fakeNow; }

// Naive correlation of the whole stream with a kernel, history zero before the stream (the kernel's
// centre tap 1024 lands 1024 samples late).
std::vector<double> naive (const std::vector<float>& x, const std::vector<float>& k)
{
    // Output t sums x[t - 2048 + p] * k[p], so tap 0 meets the oldest sample and tap 2047 meets
    // x[t - 1]. An impulse at 100 reaches centre tap 1024 at t = 1124.
    std::vector<double> y (x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
        for (size_t p = 0; p < 2048; ++p)
        {
            // Signed arithmetic is needed here, as the index is negative for input before the
            // stream starts. Those terms are skipped, which equals a zero history.
            const long idx = (long) t - 2048 + (long) p;
            if (idx >= 0)
                y[t] += (double) x[(size_t) idx] * (double) k[p];
        }
    return y;
}
} // namespace

TEST (EqLinearPath, EqualsNaiveCorrelationForAnyBlockSize)
{
    const uint32_t seed = 4242;
    SCOPED_TRACE ("noise seed " + std::to_string (seed));
    for (int blockSize : { 1, 64, 2047, 3000 })
    {
        EqEngine e;
        prepareEngine (e, 48000, 3000, 2);
        e.millisecondClock = &fakeClock;
        e.model = EqModel::linear;
        // Live and pending settings are made equal, so no settings change is outstanding when the
        // stream starts.
        e.bands[0] = e.pendingBands[0] = { 1000, 6, 0.7f, true, EqBandShape::pk };
        e.bands[1] = e.pendingBands[1] = { 6000, -4, 1, true, EqBandShape::hs };
        e.kernelDirty = true;
        // One-sample blocks get a shorter stream to limit the number of calls, yet 2600 still
        // exceeds the 2048 taps, so outputs with a full history are covered.
        const int total = blockSize == 1 ? 2600 : 7000;
        const auto x0 = noise ((size_t) total, seed), x1 = noise ((size_t) total, seed + 1);
        std::vector<float> y0, y1;
        juce::AudioBuffer<float> buf (2, blockSize);
        for (int pos = 0; pos < total; pos += blockSize)
        {
            // The last block is usually short: 7000 samples in blocks of 3000 end with one of
            // 1000.
            const int n = std::min (blockSize, total - pos);
            // The old content need not be kept because both channels are overwritten next. The
            // last argument lets the buffer reuse its storage.
            buf.setSize (2, n, false, false, true);
            buf.copyFrom (0, 0, x0.data() + pos, n);
            buf.copyFrom (1, 0, x1.data() + pos, n);
            EXPECT_EQ (e.processLinear (buf), 1024);
            y0.insert (y0.end(), buf.getReadPointer (0), buf.getReadPointer (0) + n);
            y1.insert (y1.end(), buf.getReadPointer (1), buf.getReadPointer (1) + n);
        }
        // The reference uses the kernel found after the run, so it matches only if that same
        // kernel was in use from the first sample.
        const auto r0 = naive (x0, e.linearKernel), r1 = naive (x1, e.linearKernel);
        for (int t = 0; t < total; ++t)
        {
            ASSERT_NEAR (y0[(size_t) t], r0[(size_t) t], 2e-5) << "block " << blockSize << " t " << t;
            ASSERT_NEAR (y1[(size_t) t], r1[(size_t) t], 2e-5) << "block " << blockSize << " t " << t;
        }
    }
}

TEST (EqLinearPath, WeightedMatrixAndLatency)
{
    EqEngine e;
    prepareEngine (e, 48000, 3000, 2);
    e.millisecondClock = &fakeClock;
    e.model = EqModel::linear;
    e.bands[0] = e.pendingBands[0] = { 1000, 9, 0.7f, true, EqBandShape::pk };
    e.weights[0] = 0.5f;
    e.bandWeight[0] = 0.5f;
    // Bit 0 puts band 0 in M/S, so its weight needs the cross terms LR and RL as well as LL and
    // RR.
    e.bandMsMask = 1;
    e.kernelDirty = true;
    const auto x0 = noise (3000, 11), x1 = noise (3000, 12);
    juce::AudioBuffer<float> buf (2, 3000);
    buf.copyFrom (0, 0, x0.data(), 3000);
    buf.copyFrom (1, 0, x1.data(), 3000);
    e.processLinear (buf);
    // The four kernels below describe the output only while the matrix path is active, so stop
    // here if it is not.
    ASSERT_TRUE (e.crossKernelLive);
    // Each output is the sum of two correlations: left is LL on x0 plus LR on x1, and right is RL
    // on x0 plus RR on x1.
    const auto a = naive (x0, e.crossKernel[0]), b = naive (x1, e.crossKernel[1]);
    const auto c = naive (x0, e.crossKernel[2]), d = naive (x1, e.crossKernel[3]);
    for (int t = 0; t < 3000; ++t)
    {
        ASSERT_NEAR (buf.getSample (0, t), a[(size_t) t] + b[(size_t) t], 2e-5) << t;
        ASSERT_NEAR (buf.getSample (1, t), c[(size_t) t] + d[(size_t) t], 2e-5) << t;
    }

    // A flat EQ: an impulse comes out 1024 samples later.
    EqEngine flat;
    prepareEngine (flat, 48000, 3000, 1);
    flat.model = EqModel::linear;
    juce::AudioBuffer<float> imp (1, 3000);
    imp.clear();
    imp.setSample (0, 100, 1.0f);
    flat.processLinear (imp);
    int peak = 0;
    for (int i = 0; i < 3000; ++i)
        if (std::abs (imp.getSample (0, i)) > std::abs (imp.getSample (0, peak)))
            peak = i;
    // Input position 100 plus the latency of 1024.
    EXPECT_EQ (peak, 1124);
    EXPECT_NEAR (imp.getSample (0, 1124), 1.0f, 1e-4f);
    EXPECT_EQ (flat.getLatencySamples(), 1024);
}

TEST (EqLinearPath, RebuildAtMostEvery15Ms)
{
    EqEngine e;
    prepareEngine (e, 48000, 64, 2);
    e.millisecondClock = &fakeClock;
    e.model = EqModel::linear;
    juce::AudioBuffer<float> buf (2, 64);
    // The clock and the new gain have to be in place before processLinear, which decides during
    // the call whether to rebuild.
    auto run = [&] (uint32_t now, float gain)
    {
        fakeNow = now;
        e.pendingBands[0].gain = gain;
        e.kernelDirty = true;
        buf.clear();
        e.processLinear (buf);
    };
    // Reads the last kernel built, so a refused rebuild shows up as the old gain.
    auto kernelGainAt1k = [&] { return dB (firMag (e.newKernel, 1000, 48000)); };

    run (5000, 3);
    // Holds the time of the last build, not of the last request. If refused calls moved it, the
    // call at 5015 would be only 1 ms after the one at 5014 and would be refused too.
    EXPECT_EQ (e.kernelRebuildMs, 5000u);
    EXPECT_FALSE (e.kernelDirty);
    EXPECT_NEAR (kernelGainAt1k(), 3, 0.05);
    run (5010, 6); // within 15 ms: no rebuild, still dirty
    EXPECT_TRUE (e.kernelDirty);
    EXPECT_NEAR (kernelGainAt1k(), 3, 0.05);
    run (5014, 9);
    EXPECT_TRUE (e.kernelDirty);
    // Exactly 15 ms after 5000 counts as enough. The 6 dB setting from 5010 is never built, as 9
    // dB has replaced it by now.
    run (5015, 9); // the interval has passed: the latest settings are built
    EXPECT_FALSE (e.kernelDirty);
    EXPECT_EQ (e.kernelRebuildMs, 5015u);
    EXPECT_NEAR (kernelGainAt1k(), 9, 0.05);
}

//==================================================================================================

TEST (EqAudition, CentreGainsAndCutFade)
{
    const double sr = 48000;
    struct Case { const char* what; bool wide; bool onCut; float f; double centre; };
    // The expected value is output over input at the target frequency. For the low cut the fade
    // factor is 0 at 20 Hz, 0.5 at 30 Hz and 1 at 40 Hz, so 30 Hz gives 0.5 * 0.7225 = 0.361.
    const Case cases[] = {
        { "narrow band", false, false, 1000, 0.85 * 0.85 },
        { "TL wide", true, false, 1000, 0.35 },
        { "low cut at 30 Hz", false, true, 30, 0.5 * 0.85 * 0.85 },
        { "low cut at 20 Hz", false, true, 20, 0.0 },
        { "cut at 40 Hz", false, true, 40, 0.85 * 0.85 },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, sr, 4800, 2);
        e.listenEnabled = true;
        e.setListenTarget (c.wide, c.onCut, c.f);
        // The listen target is set through a setter, so it is applied here before any audio is
        // processed.
        e.applySetterChanges();
        juce::AudioBuffer<float> in (2, 4800);
        double amp = 0;
        // Only the last of the six 0.1 s blocks counts, because amp is overwritten each time and
        // the earlier ones let the output settle. The offset rep * 4800 keeps the sine continuous
        // across blocks, and each block holds whole cycles, for example 3 at 30 Hz.
        for (int rep = 0; rep < 6; ++rep)
        {
            fillSine (in, 0, c.f, sr, 0.5, rep * 4800L);
            fillSine (in, 1, c.f, sr, 0.5, rep * 4800L);
            // The source is captured before processListen, and the result is read from
            // listenOutput rather than from the input buffer.
            e.captureListenSource (in);
            e.processListen (in);
            ASSERT_TRUE (e.listenValid);
            amp = std::abs (tone (e.listenOutput.getReadPointer (1), 4800, c.f, sr, rep * 4800L));
        }
        EXPECT_NEAR (amp / 0.5, c.centre, 0.005) << c.what;
        if (c.onCut && c.f == 30)
        {
            EXPECT_FLOAT_EQ (e.listenGain, 0.5f);
        }
        else if (! c.onCut)
        {
            EXPECT_FLOAT_EQ (e.listenGain, 1.0f);
        }
    }

    // A focused band weighted +1 in L/R gives a silent left channel.
    EqEngine e;
    prepareEngine (e, sr, 480, 2);
    e.listenEnabled = true;
    e.listenFocus = 0;
    e.weights[0] = 1.0f;
    e.setListenTarget (false, false, 1000);
    e.applySetterChanges();
    juce::AudioBuffer<float> in (2, 480);
    fillSine (in, 0, 1000, sr, 0.5, 0);
    fillSine (in, 1, 1000, sr, 0.5, 0);
    e.captureListenSource (in);
    e.processListen (in);
    // Silence must be exact on the left, while the check on the right shows that the listen path
    // is really producing sound.
    EXPECT_EQ (e.listenOutput.getMagnitude (0, 0, 480), 0.0f);
    EXPECT_GT (e.listenOutput.getMagnitude (1, 0, 480), 0.1f);
}

//==================================================================================================

namespace
{
// Copies whole blocks only, so the length of x0 must be a multiple of block and x1 must be at
// least as long. Returns the left channel and appends the right one to out1 when given.
std::vector<float> runPartial (EqEngine& e, const std::vector<float>& x0, const std::vector<float>& x1, int block,
                               std::vector<float>* out1 = nullptr)
{
    std::vector<float> y;
    juce::AudioBuffer<float> buf (2, block);
    for (size_t pos = 0; pos < x0.size(); pos += (size_t) block)
    {
        buf.copyFrom (0, 0, x0.data() + pos, block);
        buf.copyFrom (1, 0, x1.data() + pos, block);
        e.processPartial (buf);
        y.insert (y.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
        if (out1 != nullptr)
            out1->insert (out1->end(), buf.getReadPointer (1), buf.getReadPointer (1) + block);
    }
    return y;
}
} // namespace

TEST (EqPartialPath, ImpulseLatenciesPerModel)
{
    struct Case { int model; int latency; };
    // 3327 is 3072 + 255, the extra part being the same figure as the fusion crossover's delay.
    const Case cases[] = { { 5, 3072 }, { 8, 3072 }, { 6, 1536 }, { 9, 1536 }, { 7, 768 }, { 10, 768 }, { 11, 3327 }, { 12, 3327 } };
    for (const auto& c : cases)
    {
        EqEngine e;
        prepareEngine (e, 48000, 512, 2);
        e.model = c.model;
        EXPECT_EQ (e.getLatencySamples(), c.latency);
        // Sixteen blocks leave room for the longest case, where the impulse at 1000 comes out at
        // 4327.
        std::vector<float> x (8192, 0.0f);
        x[1000] = 0.5f;
        const auto y = runPartial (e, x, x, 512);
        int peak = 0;
        for (int i = 0; i < (int) y.size(); ++i)
            if (std::abs (y[(size_t) i]) > std::abs (y[(size_t) peak]))
                peak = i;
        EXPECT_EQ (peak - 1000, c.latency) << "model " << c.model;
        // The impulse must also keep its height, so a peak at the right place with the wrong gain
        // still fails.
        EXPECT_NEAR (y[(size_t) peak], 0.5f, 1e-3f) << "model " << c.model;
    }
}

TEST (EqPartialPath, HelperOnAndOffGiveIdenticalOutput)
{
    const uint32_t seed = 99;
    SCOPED_TRACE ("noise seed " + std::to_string (seed));
    std::vector<float> x0 (12 * 512), x1 (12 * 512);
    for (size_t i = 0; i < x0.size(); ++i)
    {
        x0[i] = (float) (0.3 * std::sin (2 * pi * 220 * (double) i / 48000) + 0.1 * std::sin (2 * pi * 1760 * (double) i / 48000));
        x1[i] = (float) (0.25 * std::sin (2 * pi * 330 * (double) i / 48000));
    }
    const auto n0 = noise (x0.size(), seed, 0.02f);
    for (size_t i = 0; i < x0.size(); ++i)
        x0[i] += n0[i];

    for (int model : { EqModel::partialS2, EqModel::partialF })
    {
        std::vector<float> a1, b1;
        EqEngine on, off;
        {
            // The guard lives only for this block, so its override of KESTAL_EQPAR covers the
            // prepare call and ends before the audio runs.
            EnvGuard env ("KESTAL_EQPAR", nullptr);
            on.eqThreadsMode = 1;
            on.prepare ({ 48000, 512, 2 });
        }
        prepareEngine (off, 48000, 512, 2);
        // Without an enabled helper the comparison would show nothing about it, so stop here.
        ASSERT_TRUE (on.helperClient.enabled.load());
        for (auto* e : { &on, &off })
        {
            e->model = model;
            for (auto& live : e->partialLive)
            {
                // Both engines get the same node, centred on the 220 Hz partial of the left input,
                // so there is real processing to compare.
                live.nodes[0].enabled = true;
                live.nodes[0].frequency = 220.0f;
                live.nodes[0].amount = 0.5f;
                live.nodes[0].width = 1.0f;
            }
        }
        const auto a0 = runPartial (on, x0, x1, 512, &a1);
        const auto b0 = runPartial (off, x0, x1, 512, &b1);
        // Exact equality, as handing work to the helper must not change a single sample.
        EXPECT_EQ (a0, b0) << "model " << model;
        EXPECT_EQ (a1, b1) << "model " << model;
        // Split and serial runs are added up, so this shows that work went through the helper
        // client, whichever way it was carried out.
        EXPECT_GT (on.helperClient.splitCount + on.helperClient.serialCount, 0);
    }
}

// Both channels carry the same signal, which makes a mismatch easy to see: L = R = 0.25 read as
// mid and side would decode to a left of 0.25 + 0.25 = 0.5, which is +6 dB.
TEST (EqPartialPath, MidSideSwitchNeverDecodesInTheWrongDomain)
{
    EqEngine e;
    prepareEngine (e, 48000, 512, 2);
    e.model = EqModel::partialS3;
    e.pendingBands[0] = e.bands[0];
    const auto x = noise (512 * 20, 3, 0.25f);
    juce::AudioBuffer<float> buf (2, 512);
    float peakIn = 0, peakOut = 0;
    for (int blockIndex = 0; blockIndex < 20; ++blockIndex)
    {
        if (blockIndex == 8) // the block's coding flips to M/S
        {
            e.bandMsMask = 1;
            e.bandWeight[0] = 0.5f;
        }
        buf.copyFrom (0, 0, x.data() + blockIndex * 512, 512);
        buf.copyFrom (1, 0, x.data() + blockIndex * 512, 512);
        peakIn = std::max (peakIn, buf.getMagnitude (0, 0, 512));
        e.process (buf);
        // Output is measured from sample 2048 on, which skips the start-up and still covers four
        // blocks before the switch at block 8.
        if (blockIndex >= 4)
            peakOut = std::max ({ peakOut, buf.getMagnitude (0, 0, 512), buf.getMagnitude (1, 0, 512) });
    }
    // The lower bound rules out passing by muting the output around the switch.
    EXPECT_GT (peakOut, 0.5f * peakIn);
    EXPECT_LT (peakOut, 1.1f * peakIn) << "no +6 dB burst";
    // Confirms that the coding did change, otherwise the level check would prove nothing about the
    // switch.
    EXPECT_TRUE (e.partialMidSide);

    // The LINEAR history follows the input under the PARTIAL models.
    ASSERT_EQ (e.linearHistory[0].size(), 2048u);
    // The history holds the last 2048 unprocessed input samples, oldest first: index 0 is x[8192]
    // and index 2047 is x[10239].
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (e.linearHistory[0][(size_t) i], x[(size_t) (20 * 512 - 2048 + i)]);
}
