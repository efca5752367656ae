/*
 * Tests how the linear-phase EQ kernels and the low/high crossover are designed, working directly
 * on EqEngine's fields. The kernel tests fill pendingBands and the weights, rebuild, then compare
 * the frequency response of newKernel or newCrossKernel with the target that EqResponseSnapshot
 * computes from the same engine. The crossover tests design the taps, size the history and delay
 * lines by hand and stream noise through in uneven blocks, so the state carried from one call to
 * the next is checked as well.
 */
#include "EqTestHelpers.h"

#include "dsp/eq/EqResponseSnapshot.h"

#include <gtest/gtest.h>

using namespace eqtest;

namespace
{
// The bands are enabled at 0 dB rather than disabled, so the flat result has to hold with active
// bands.
void flatBands (EqEngine& e)
{
    for (auto& b : e.pendingBands)
        b = { 1000, 0, 0.7f, true, EqBandShape::pk };
}

// Sets only the rate and the model, so bands, weights and the M/S mask must already be in the
// engine when this is called.
void buildKernel (EqEngine& e, double sampleRate)
{
    e.spec.sampleRate = sampleRate;
    e.model = EqModel::linear;
    e.rebuildLinearKernel();
}

// The snapshot is taken from the same engine that built the kernel, so settings must not change
// between the build and this call. The mode picks the view to compare with: -1 for the unweighted
// EQ, 2 left, 3 right, 1 mid, 4 side.
double worstDeviationDb (const std::vector<float>& kernel, const EqEngine& e, double sampleRate, int mode)
{
    EqResponseSnapshot snap;
    snap.capture (e);
    double worst = 0;
    // Steps of 5 % space the test points evenly in pitch. At 48 kHz the sweep runs from 200 Hz to
    // just under 21600 Hz, about 96 points.
    for (double f = 200; f < 0.45 * sampleRate; f *= 1.05)
        worst = std::max (worst, std::abs (dB (firMag (kernel, f, sampleRate)) - dB (snap.magnitudeAt ((float) f, sampleRate, false, mode))));
    return worst;
}
} // namespace

TEST (EqLinearKernel, FlatEqGivesCentredImpulse)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        EqEngine e;
        flatBands (e);
        buildKernel (e, rate);
        EXPECT_FALSE (e.kernelDirty);
        EXPECT_FALSE (e.crossKernelLive);
        ASSERT_EQ (e.newKernel.size(), 2048u);
        // Tap 1024 of 2048 is the centre, which is where the 1024-sample latency of the linear
        // path comes from.
        EXPECT_NEAR (e.newKernel[1024], 1.0f, 1e-5f);
        double rest = 0;
        for (size_t n = 0; n < 2048; ++n)
            if (n != 1024)
                rest = std::max (rest, (double) std::abs (e.newKernel[n]));
        EXPECT_LT (rest, 1e-6);
        // Scaled to unit gain at the first bin above DC.
        EXPECT_NEAR (firMag (e.newKernel, rate / 2048, rate), 1.0, 1e-6);
    }

    // Not prepared: nothing but the flag.
    EqEngine e;
    e.rebuildLinearKernel();
    EXPECT_FALSE (e.kernelDirty);
    EXPECT_TRUE (e.newKernel.empty());
}

TEST (EqLinearKernel, MatchesTargetAtPeakAndFollowsResponse)
{
    struct Config { const char* name; std::array<EqBandSettings, 5> bands; };
    // Unused slots are disabled explicitly, so only the listed shapes contribute to the target.
    const Config configs[] = {
        { "bell boost and shelves", { { { 1000, 6, 0.7f, true, 0 }, { 8000, -6, 0.7f, true, 1 }, { 300, 4, 0.7f, true, 2 }, { 4000, -9, 1, true, 0 }, { 100, 0, 1, false, 0 } } } },
        { "cut only (peak is the first 0 dB bin)", { { { 3000, -18, 1, true, 0 }, { 1, 0, 1, false, 0 }, { 1, 0, 1, false, 0 }, { 1, 0, 1, false, 0 }, { 1, 0, 1, false, 0 } } } },
        { "cascades", { { { 2000, 6, 1, true, EqBandShape::tl }, { 600, -5, 1, true, EqBandShape::pk24 }, { 12000, 4, 0.7f, true, EqBandShape::hs48 }, { 500, 3, 0.7f, true, EqBandShape::ls24 }, { 1, 0, 1, false, 0 } } } },
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : configs)
        {
            EqEngine e;
            e.pendingBands = c.bands;
            buildKernel (e, rate);
            EqResponseSnapshot snap;
            snap.capture (e);
            // Locate the largest target gain on the kernel's bin grid (DC excluded).
            double peak = 0, fp = 1000;
            // Bins are rate / 2048 apart: at 48 kHz, k = 1 is 23.4 Hz and k = 1024 is 24000 Hz.
            for (int k = 1; k <= 1024; ++k)
            {
                const float f = (float) (k * rate / 2048);
                const double v = snap.magnitudeAt (f, rate, false, -1);
                // The strict comparison keeps the lowest bin when several share the largest gain.
                if (v > peak)
                {
                    peak = v;
                    fp = f;
                }
            }
            // Checked as a ratio, so the tolerance is relative to the peak gain whatever the
            // boost. It is far tighter than the 0.2 dB allowed elsewhere because this bin is the
            // one the kernel is scaled to match.
            EXPECT_NEAR (firMag (e.newKernel, fp, rate) / peak, 1.0, 1e-5) << c.name << " @" << rate;
            EXPECT_LT (worstDeviationDb (e.newKernel, e, rate, -1), 0.2) << c.name << " @" << rate;
            // Linear phase: symmetric about tap 1024.
            for (size_t n = 1; n < 1024; n += 37)
                EXPECT_NEAR (e.newKernel[1024 - n], e.newKernel[1024 + n], 1e-5f);
        }
    }
}

TEST (EqLinearKernel, ChannelCrossKernelsForWeightedBands)
{
    const double rate = 48000;
    // L/R weighting: no cross terms, each side follows its own view of the EQ.
    {
        EqEngine e;
        flatBands (e);
        e.pendingBands[0] = { 1000, 9, 0.7f, true, EqBandShape::pk };
        e.pendingBands[1] = { 5000, -6, 1, true, EqBandShape::pk };
        e.pendingBands[3] = { 800, 6, 1, true, EqBandShape::pk24 };
        // Opposite signs on bands 0 and 3 make the left and right targets differ, so swapped
        // kernels would not pass.
        e.bandWeight[0] = 0.6f;
        e.bandWeight[3] = -0.5f;
        buildKernel (e, rate);
        // Indices are output first, then input: 0 is LL, 1 is LR, 2 is RL and 3 is RR. The cross
        // terms must be exactly zero, not merely small.
        for (size_t i : { 1u, 2u })
            for (float v : e.newCrossKernel[i])
                ASSERT_EQ (v, 0.0f);
        EXPECT_LT (worstDeviationDb (e.newCrossKernel[0], e, rate, 2), 0.2);
        EXPECT_LT (worstDeviationDb (e.newCrossKernel[3], e, rate, 3), 0.2);
    }
    // M/S weighting: LL + LR acts on the mid, LL - LR on the side.
    {
        EqEngine e;
        flatBands (e);
        e.pendingBands[2] = { 3000, 8, 1, true, EqBandShape::hs };
        e.bandWeight[2] = 0.7f;
        // The mask has one bit per band, so bit 2 goes with the weight set on band 2.
        e.bandMsMask = 1u << 2;
        buildKernel (e, rate);
        std::vector<float> mid (2048), side (2048);
        for (size_t n = 0; n < 2048; ++n)
        {
            mid[n] = e.newCrossKernel[0][n] + e.newCrossKernel[1][n];
            side[n] = e.newCrossKernel[0][n] - e.newCrossKernel[1][n];
            // LL = RR and LR = RL keep mid and side independent. If either pair differed, a pure
            // mid input would leak into the side.
            EXPECT_NEAR (e.newCrossKernel[0][n], e.newCrossKernel[3][n], 1e-7f);
            EXPECT_NEAR (e.newCrossKernel[1][n], e.newCrossKernel[2][n], 1e-7f);
        }
        EXPECT_LT (worstDeviationDb (mid, e, rate, 1), 0.2);
        EXPECT_LT (worstDeviationDb (side, e, rate, 4), 0.2);
    }
}

TEST (EqFusionCrossover, TapsAreAnLinearPhaseLowPassAt800Hz)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto taps = EqEngine::designFusionTaps (rate);
        ASSERT_EQ (taps.size(), 511u);
        double sum = 0;
        for (float t : taps)
            sum += t;
        // The taps sum to the gain at DC, so the low band passes it unchanged.
        EXPECT_NEAR (sum, 1.0, 1e-6);
        // Pairs n and 510 - n mirror around tap 255, which has no partner. Exact symmetry gives a
        // constant delay of 255 samples, the figure the delay line has to match.
        for (size_t n = 0; n < 255; ++n)
            EXPECT_EQ (taps[n], taps[510 - n]);
        const std::vector<float> v (taps.begin(), taps.end());
        // Half amplitude, about -6 dB, at 800 Hz leaves the other half to the high band, since the
        // two add up to the delayed input.
        EXPECT_NEAR (firMag (v, 800, rate), 0.5, 0.01) << rate;
        EXPECT_NEAR (firMag (v, 100, rate), 1.0, 0.01) << rate;
        EXPECT_LT (firMag (v, 3000, rate), 0.01) << rate;
    }
}

TEST (EqFusionCrossover, LowPlusHighIsInputDelayedBy255)
{
    const uint32_t seed = 1802;
    SCOPED_TRACE ("noise seed " + std::to_string (seed));
    EqEngine e;
    e.fusionTaps = EqEngine::designFusionTaps (48000);
    for (int c = 0; c < 2; ++c)
    {
        // 510 is the tap count minus one, the past input the filter needs at the start of a block.
        // 255 is the delay to the centre tap.
        e.fusionHistory[(size_t) c].assign (510, 0.0f);
        e.fusionDelay[(size_t) c].assign (255, 0.0f);
    }
    const int total = 6000;
    // Different seeds per channel make any mixing of the two channels' state visible.
    const auto x0 = noise (total, seed), x1 = noise (total, seed + 1);
    std::vector<float> low (total), high (total), low1 (total), high1 (total);
    std::vector<float> scratch0, scratch1;
    int pos = 0;
    // The sizes add up to exactly 6000 and fall below, at and above the 511 taps, so the history
    // is tested with blocks shorter and longer than itself.
    for (int n : { 1, 64, 300, 511, 2047, 77, 3000 })
    {
        n = std::min (n, total - pos);
        e.fusionCrossover (0, x0.data() + pos, low.data() + pos, high.data() + pos, n, scratch0);
        e.fusionCrossover (1, x1.data() + pos, low1.data() + pos, high1.data() + pos, n, scratch1);
        pos += n;
    }
    ASSERT_EQ (pos, total);

    // The prepared (block-wise) form gives the same samples as the direct form.
    EqEngine p;
    p.fusionTaps = e.fusionTaps;
    for (int c = 0; c < 2; ++c)
    {
        p.fusionHistory[(size_t) c].assign (510, 0.0f);
        p.fusionDelay[(size_t) c].assign (255, 0.0f);
        // Sizing the accumulator is the only setup difference from the first engine. 3000 covers
        // the largest block below.
        p.fusionAccumulator[(size_t) c].assign (3000, 0.0);
    }
    std::vector<float> lowP (total), highP (total), s0;
    pos = 0;
    for (int n : { 1, 64, 300, 511, 2047, 77, 3000 })
    {
        n = std::min (n, total - pos);
        p.fusionCrossover (0, x0.data() + pos, lowP.data() + pos, highP.data() + pos, n, s0);
        pos += n;
    }
    // Exact equality means both forms have to round to the same floats, so a change in summing
    // order in one of them can fail here.
    EXPECT_EQ (lowP, low);
    EXPECT_EQ (highP, high);

    for (int i = 0; i < total; ++i)
    {
        // The delay line starts as zeros, so the first 255 outputs sum to silence. After that,
        // output 300 corresponds to input 45.
        const float d0 = i >= 255 ? x0[(size_t) (i - 255)] : 0.0f;
        const float d1 = i >= 255 ? x1[(size_t) (i - 255)] : 0.0f;
        ASSERT_NEAR (low[(size_t) i] + high[(size_t) i], d0, 1e-6f) << i;
        ASSERT_NEAR (low1[(size_t) i] + high1[(size_t) i], d1, 1e-6f) << i;
        // The low band is the naive convolution with the taps.
        double ref = 0;
        // Stopping at k = i treats the input before the stream as zero, matching the cleared
        // history.
        for (int k = 0; k < 511 && k <= i; ++k)
            ref += (double) e.fusionTaps[(size_t) k] * x0[(size_t) (i - k)];
        ASSERT_NEAR (low[(size_t) i], ref, 1e-5) << i;
    }
}
