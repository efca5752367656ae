#include "dsp/output/SyncConvolver.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<float>;

Signal randomSignal (size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    Signal s (length);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

// Naive double-precision convolution of x with k, delayed by `delay` samples.
std::vector<double> naiveConvolution (const Signal& x, const Signal& k, int delay)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t t = (size_t) delay; t < x.size(); ++t)
    {
        const size_t n = t - (size_t) delay;
        double acc = 0.0;
        for (size_t j = 0; j < k.size() && j <= n; ++j)
            acc += (double) k[j] * (double) x[n - j];
        y[t] = acc;
    }
    return y;
}

// Runs `channels` signals through the convolver in blocks of the given size.
std::vector<Signal> run (SyncConvolver& conv, std::vector<Signal> signals, int blockSize)
{
    const size_t length = signals[0].size();
    std::vector<float*> pointers (signals.size());
    for (size_t pos = 0; pos < length; pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, length - pos);
        for (size_t c = 0; c < signals.size(); ++c)
            pointers[c] = signals[c].data() + pos;
        conv.processInPlace (pointers.data(), n);
    }
    return signals;
}

Signal impulseKernel (int tap)
{
    Signal k (SyncConvolver::kernelLength, 0.0f);
    k[(size_t) tap] = 1.0f;
    return k;
}
} // namespace

TEST (SyncConvolver, ImpulseKernelsDelayBy128And1152AtAnyBlockSize)
{
    const auto input = randomSignal (6000, 42);
    for (const int tap : { 0, 1024 })
    {
        const int delay = 128 + tap;
        for (const int block : { 1, 2, 63, 64, 127, 128, 129, 300, 511, 1000 })
        {
            SCOPED_TRACE (testing::Message() << "tap " << tap << " block " << block);
            SyncConvolver conv;
            conv.prepare (2);
            EXPECT_EQ (conv.getLatencySamples(), 128);
            conv.loadKernel (impulseKernel (tap).data());
            const auto out = run (conv, { input, input }, block);
            for (int c = 0; c < 2; ++c)
                for (size_t t = 0; t < input.size(); ++t)
                {
                    const float expected = t < (size_t) delay ? 0.0f : input[t - (size_t) delay];
                    ASSERT_NEAR (out[(size_t) c][t], expected, 2e-6f) << "channel " << c << " sample " << t;
                }
        }
    }
}

TEST (SyncConvolver, MatchesNaiveConvolution)
{
    const unsigned seed = 777;
    std::cout << "[ seed     ] " << seed << std::endl;
    // A kernel of full length whose absolute sum is 1 (the worst case output stays at full scale).
    auto kernel = randomSignal (SyncConvolver::kernelLength, seed);
    double sum = 0.0;
    for (const float v : kernel)
        sum += std::abs (v);
    for (auto& v : kernel)
        v = (float) (v / sum * 8.0);
    const auto left = randomSignal (7000, seed + 1);
    const auto right = randomSignal (7000, seed + 2, 0.5f);
    const auto expectL = naiveConvolution (left, kernel, 128);
    const auto expectR = naiveConvolution (right, kernel, 128);

    std::mt19937 rng (seed);
    for (const int block : { 1, 100, 128, 1000 })
    {
        SyncConvolver conv;
        conv.prepare (2);
        conv.loadKernel (kernel.data());
        const auto out = run (conv, { left, right }, block);
        double worst = 0.0;
        for (size_t t = 0; t < left.size(); ++t)
        {
            worst = std::max (worst, std::abs (out[0][t] - expectL[t]));
            worst = std::max (worst, std::abs (out[1][t] - expectR[t]));
        }
        EXPECT_LT (worst, 1e-5) << "block " << block;
    }
}

TEST (SyncConvolver, SilentWithoutKernelAndExtraChannelsUntouched)
{
    SyncConvolver conv;
    conv.prepare (0); // raised to one channel
    EXPECT_EQ (conv.numChannels, 1);
    const auto a = randomSignal (1000, 3);
    const auto b = randomSignal (1000, 4);
    const auto out = run (conv, { a, b }, 77);
    for (const float v : out[0])
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (out[1], b);
}

TEST (SyncConvolver, KernelSwapTakesOverAtTheNextPartition)
{
    const auto input = randomSignal (5000, 9);
    auto kernelA = randomSignal (SyncConvolver::kernelLength, 10, 0.01f);
    auto kernelB = randomSignal (SyncConvolver::kernelLength, 11, 0.01f);
    const auto convA = naiveConvolution (input, kernelA, 128);
    const auto convB = naiveConvolution (input, kernelB, 128);

    // Swaps between blocks after s input samples, mid-partition and on a partition boundary.
    for (const int s : { 1500, 1536, 2049 })
    {
        SCOPED_TRACE (testing::Message() << "swap after " << s);
        SyncConvolver conv;
        conv.prepare (1);
        conv.loadKernel (kernelA.data());
        auto x = input;
        float* p = x.data();
        conv.processInPlace (&p, s);
        conv.loadKernel (kernelB.data());
        p = x.data() + s;
        conv.processInPlace (&p, (int) input.size() - s);

        // Output partition [T0, T0 + 128) was computed when input sample T0 - 1 arrived: with the old kernel
        // when that was before the swap (T0 <= s), with the new one on the whole input history otherwise.
        for (size_t t = 0; t < input.size(); ++t)
        {
            const size_t t0 = t / 128 * 128;
            const double expected = t0 <= (size_t) s ? convA[t] : convB[t];
            ASSERT_NEAR (x[t], expected, 1e-5) << "sample " << t;
        }
    }
}

// Output not wanted for a stretch (zeros, history still recorded), then wanted again mid-partition and on a
// boundary, with a kernel swap inside the stretch or none (swap -1): once wanted, the output is bit for bit what
// a convolver that computed every partition gives, the swap taking over at the same boundary. The long stretches
// outlast the whole delay line of partitions, once and several times.
TEST (SyncConvolver, SkippedOutputResumesExactly)
{
    const auto input = randomSignal (6000, 21);
    const auto kernelA = randomSignal (SyncConvolver::kernelLength, 22, 0.01f);
    const auto kernelB = randomSignal (SyncConvolver::kernelLength, 23, 0.01f);
    struct Case { int skipFrom, swapAt, resumeAt, block; };
    for (const auto& c : { Case { 500, 1000, 1500, 100 }, Case { 0, 1550, 1600, 64 }, Case { 700, 1300, 1301, 1 },
                           Case { 256, 1280, 3000, 256 }, Case { 300, -1, 4700, 512 }, Case { 129, 2600, 2601, 128 },
                           Case { 0, -1, 2300, 37 } })
    {
        SCOPED_TRACE (testing::Message() << "skip " << c.skipFrom << ", swap " << c.swapAt << ", resume " << c.resumeAt
                                         << ", blocks of " << c.block);
        SyncConvolver reference, skipping;
        for (auto* conv : { &reference, &skipping })
        {
            conv->prepare (2);
            conv->loadKernel (kernelA.data());
        }
        std::vector<Signal> ref { input, randomSignal (6000, 24) };
        auto out = ref;
        for (int pos = 0; pos < (int) input.size();)
        {
            int n = std::min (c.block, (int) input.size() - pos);
            for (const int edge : { c.skipFrom, c.swapAt, c.resumeAt })
                if (edge > pos && edge < pos + n)
                    n = edge - pos;
            if (pos == c.swapAt)
                for (auto* conv : { &reference, &skipping })
                    conv->loadKernel (kernelB.data());
            const bool wanted = pos < c.skipFrom || pos >= c.resumeAt;
            float* r[] = { ref[0].data() + pos, ref[1].data() + pos };
            float* o[] = { out[0].data() + pos, out[1].data() + pos };
            reference.processInPlace (r, n);
            skipping.processInPlace (o, n, wanted);
            pos += n;
        }
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < input.size(); ++t)
            {
                const bool wanted = (int) t < c.skipFrom || (int) t >= c.resumeAt;
                ASSERT_EQ (out[ch][t], wanted ? ref[ch][t] : 0.0f) << "channel " << ch << ", sample " << t;
            }
    }
}

TEST (SyncConvolver, ResetClearsHistoryAndKeepsKernel)
{
    SyncConvolver conv;
    conv.prepare (1);
    conv.loadKernel (impulseKernel (5).data());
    auto noise = randomSignal (1000, 5);
    run (conv, { noise }, 100);
    conv.reset();
    const auto input = randomSignal (1000, 6);
    const auto out = run (conv, { input }, 64)[0];
    for (size_t t = 0; t < out.size(); ++t)
        ASSERT_NEAR (out[t], t < 133 ? 0.0f : input[t - 133], 2e-6f) << t;
}

TEST (SyncConvolver, ProcessAndKernelLoadDoNotAllocate)
{
    SyncConvolver conv;
    conv.prepare (2);
    const auto kernel = randomSignal (SyncConvolver::kernelLength, 12, 0.01f);
    auto a = randomSignal (4096, 13), b = randomSignal (4096, 14);
    kestal::test::AllocationProbe probe;
    conv.loadKernel (kernel.data());
    float* pointers[] = { a.data(), b.data() };
    conv.processInPlace (pointers, 1000);
    conv.loadKernel (kernel.data());
    conv.processInPlace (pointers, 1000);
    conv.processInPlace (pointers, 3000, false);
    conv.processInPlace (pointers, 1000);
    conv.reset();
    EXPECT_EQ (probe.count(), 0u);
}

// A kernel staged from another thread: the output follows the old kernel up to a partition boundary at or
// after the staging, cross-fades linearly over that one partition to the new kernel's output (both from
// the same input history), and then is the new kernel's convolution of the whole input. Block sizes that
// do and do not line up with the partitions; no allocation on the processing side. While the output is
// not wanted the staged kernel goes in at once, so the resumed output is already the new kernel's.
TEST (SyncConvolver, StagedKernelCrossFadesOverOnePartition)
{
    constexpr unsigned seed = 9107u;
    std::cout << "[ seed     ] SyncConvolver staged kernel seed " << seed << std::endl;
    const int length = 8192;
    const auto x = randomSignal ((size_t) length, seed, 0.5f);
    const auto oldKernel = randomSignal (SyncConvolver::kernelLength, seed + 1, 0.05f);
    const auto newKernel = randomSignal (SyncConvolver::kernelLength, seed + 2, 0.05f);
    const auto yOld = naiveConvolution (x, oldKernel, 128);
    const auto yNew = naiveConvolution (x, newKernel, 128);

    for (const int block : { 64, 100, 128, 333 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        SyncConvolver conv;
        conv.prepare (1);
        conv.loadKernel (oldKernel.data());
        Signal y = x;
        const int stageAt = 3000; // the staging lands after the block that ends at or past this sample
        bool staged = false;
        size_t allocations = 0;
        int stagedAfter = 0;
        for (int pos = 0; pos < length; pos += block)
        {
            const int n = std::min (block, length - pos);
            float* chans[] = { y.data() + pos };
            {
                kestal::test::AllocationProbe probe;
                conv.processInPlace (chans, n);
                allocations += probe.count();
            }
            if (! staged && pos + n >= stageAt)
            {
                ASSERT_TRUE (conv.stageKernel (newKernel.data()));
                EXPECT_TRUE (conv.kernelStaged());
                EXPECT_FALSE (conv.stageKernel (oldKernel.data())) << "a second kernel waits for the first";
                staged = true;
                stagedAfter = pos + n;
            }
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_FALSE (conv.kernelStaged());
        EXPECT_EQ (conv.stagedSwaps, 1u);

        // The fade's partition: the first output partition computed after the staging (the one whose input
        // ends at the next partition boundary past the staging).
        const int fadeStart = (stagedAfter / 128 + 1) * 128;
        double worst = 0.0;
        for (int t = 128; t < length; ++t)
        {
            double expected = yOld[(size_t) t];
            if (t >= fadeStart + 128)
                expected = yNew[(size_t) t];
            else if (t >= fadeStart)
            {
                const double w = (double) (t - fadeStart + 1) / 128.0;
                expected = yOld[(size_t) t] + w * (yNew[(size_t) t] - yOld[(size_t) t]);
            }
            worst = std::max (worst, std::abs ((double) y[(size_t) t] - expected));
        }
        EXPECT_LT (worst, 1.0e-4) << "fade at " << fadeStart;
    }

    // Staged while no output is wanted: the output resumes with the new kernel exactly.
    SyncConvolver conv;
    conv.prepare (1);
    conv.loadKernel (oldKernel.data());
    Signal y = x;
    for (int pos = 0; pos < length; pos += 256)
    {
        const bool wanted = pos < 2048 || pos >= 3072;
        if (pos == 2304)
            ASSERT_TRUE (conv.stageKernel (newKernel.data()));
        float* chans[] = { y.data() + pos };
        conv.processInPlace (chans, 256, wanted);
    }
    EXPECT_FALSE (conv.kernelStaged());
    double worst = 0.0;
    for (int t = 3072; t < length; ++t)
        worst = std::max (worst, std::abs ((double) y[(size_t) t] - yNew[(size_t) t]));
    EXPECT_LT (worst, 1.0e-4);
}
