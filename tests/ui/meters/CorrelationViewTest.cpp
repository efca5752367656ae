/*
 * Checks the correlation view from the numbers behind its pictures up to mouse input and pull
 * timing, reading and setting the view's own fields directly. The analysis tests feed hand-made
 * bins to accumulatePositionMap and sample blocks to transformSnapshot and pushGonioFrame, then
 * compare with values worked out here. The intake tests take the whole path: a snapshot is
 * published to the processor, pullSnapshots takes it if its counter is even and new, and maps,
 * frames and render flags follow. The input tests place the clickable areas by hand before sending
 * mouse events. The pacing test moves fakeNowMs in place of real time, and the last test runs
 * pulls, audio and parameter writes on three threads.
 */
#include "ui/meters/CorrelationViewTestSupport.h"

#include "ui/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>

using namespace kestal::test::imageview;

namespace
{
// A Gaussian kernel computed here, normalised.
std::vector<double> gaussian (int t)
{
    // Sigma runs linearly from 2.6 columns at t = 0 to 40 at t = 7. For t = 1 it is 37.4 / 7 + 2.6
    // = 7.94.
    const double sigma = t / 7.0 * 37.4 + 2.6;
    // Three sigmas to each side, rounded up: t = 0 gives ceil (7.8) = 8 and t = 1 gives ceil
    // (23.83) = 24. The limit of 120 keeps the widest kernel at 241 values even if rounding pushes
    // 3 x 40 slightly above 120.
    const int h = std::min ((int) std::ceil (3.0 * sigma), 120);
    std::vector<double> k ((size_t) (2 * h + 1));
    double sum = 0.0;
    // Index 0 holds offset -h and index h the peak, so callers look up offset d as k[d + h].
    for (int i = -h; i <= h; ++i)
        sum += k[(size_t) (i + h)] = std::exp (-(double) (i * i) / (2.0 * sigma * sigma));
    // Dividing by the sum of the sampled values, not by the analytic integral, makes the cut-off
    // kernel add up to 1 exactly as far as doubles allow.
    for (auto& v : k)
        v /= sum;
    return k;
}

// False as soon as one value is NaN or infinite; an empty vector passes, so a size mistake would
// not show up here.
bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

// The same check for the fixed-size per-row and per-column arrays, which do not convert to a
// vector.
template <size_t N>
bool allFinite (const std::array<float, N>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

// The map is stored row by row with mapColumns values per row, so row 166, column 320 of a
// 640-column map is index 106560. Nothing is range checked; callers keep row below 288 and col
// below 640.
float mapAt (const std::vector<float>& map, int row, int col) { return map[(size_t) (row * CorrelationView::mapColumns + col)]; }
} // namespace

//==================================================================================================
// Tables.

TEST (CorrelationViewTables, WindowKernelsAndSourceChips)
{
    // Declared before the view so that JUCE's message manager exists when the view is built and is
    // still there when it is destroyed, since locals are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    const auto& w = t.view.fftWindow;
    ASSERT_EQ (w.size(), 8192);
    double sum = 0.0;
    for (int i = 0; i < 8192; ++i)
    {
        sum += w[i];
        // The mirror values must match exactly, not just closely, so both halves have to come out
        // of the same arithmetic.
        ASSERT_EQ (w[i], w[8191 - i]) << i;
    }
    EXPECT_NEAR (sum, 8192.0, 0.05);
    EXPECT_EQ (w[0], 0.0f);
    // The plain symmetric Hann window of 8192 points sums to 8191 / 2, so scaling it to a sum of
    // 8192 multiplies it by 2 x 8192 / 8191 = 2.00024. With an even length the true peak falls
    // between samples 4095 and 4096, which the tolerance covers.
    EXPECT_NEAR (w[4095], 2.0f * 8192.0f / 8191.0f, 1.0e-3) << "peak of a Hann window with mean 1";

    const auto& kernels = CorrelationView::columnKernels();
    const int halfWidths[8] = { 8, 24, 40, 56, 72, 88, 104, 120 };
    for (int t2 = 0; t2 < 8; ++t2)
    {
        EXPECT_EQ (kernels.halfWidth[(size_t) t2], halfWidths[t2]);
        const auto reference = gaussian (t2);
        double total = 0.0;
        for (int k = 0; k < 241; ++k)
        {
            const float v = kernels.values[(size_t) t2][(size_t) k];
            total += v;
            // Each kernel is packed to the left of its 241 slots: index 0 is offset -h, and
            // everything past 2h has to be exactly zero. Kernel 0 therefore uses indices 0 to 16
            // only.
            if (k <= 2 * halfWidths[t2])
            {
                ASSERT_NEAR (v, reference[(size_t) k], 1.0e-7) << t2 << " " << k;
            }
            else
                ASSERT_EQ (v, 0.0f);
        }
        EXPECT_NEAR (total, 1.0, 1.0e-5) << t2;
    }
    const auto& rows = CorrelationView::rowKernel();
    // Unlike the column kernels, the row kernel is scaled to a peak of 1, not a sum of 1. It has
    // 17 values with sigma 2.4, so its ends are exp (-64 / 11.52) = 0.003866.
    EXPECT_EQ (rows[8], 1.0f);
    EXPECT_NEAR (rows[0], 0.00386592f, 1.0e-7);
    EXPECT_NEAR (rows[16], 0.00386592f, 1.0e-7);

    // Kernels built from several threads at once are built once.
    std::vector<std::thread> threads;
    // The slots are atomic because each thread writes one and the main thread reads them. Every
    // thread has to get the address of the table already held in kernels, not a second copy.
    std::atomic<const CorrelationView::ColumnKernels*> seen[4] {};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &CorrelationView::columnKernels(); });
    for (auto& th : threads)
        th.join();
    for (auto& s : seen)
        EXPECT_EQ (s.load(), &kernels);

    // Source chips: a row from x 18 with 3 px between chips, 12 px wider than their labels.
    const auto font = uiFont (false, 9.5f);
    float x = 18.0f;
    for (int k = 0; k < 5; ++k)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, CorrelationView::sourceChipLabels[(size_t) k], 0.0f, 0.0f);
        // The label width is rounded up before the 12 px are added, so each chip is a whole number
        // of pixels wide and the exact rectangle comparison holds along the row.
        const float width = std::ceil (g.getBoundingBox (0, -1, true).getWidth()) + 12.0f;
        EXPECT_EQ (CorrelationView::sourceChipArea (k, {}), juce::Rectangle<float> (x, 4.0f, width, 17.0f)) << k;
        x += width + 3.0f;
    }
}

//==================================================================================================
// Analysis of crafted spectra.

TEST (CorrelationViewAnalysis, CraftedBinsLandWhereTheGeometrySays)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t (32000.0); // 3.90625 Hz per bin: bin 256 is 1000 Hz
    auto& v = t.view;
    const auto& kernels = CorrelationView::columnKernels();
    // Rows are logarithmic from 5 Hz at row 0 to 48 kHz at row 287, and 0.10905698 is 1 / ln
    // (9600). For 1000 Hz that is ln (200) = 5.298, times the factor 0.5778, times 287 = 165.83,
    // which rounds to 166.
    const int expectedRow = (int) (std::log (200.0) * 0.10905698 * 287.0 + 0.5);
    ASSERT_EQ (expectedRow, 166);

    struct Case
    {
        const char* name;
        std::complex<float> l, r;
        // The centre column is the right channel's share of the energy times 639, rounded: 0 for
        // left only, 639 for right only, and 319.5 becomes 320 when both are equal. The kernel
        // index is the side fraction times 7, rounded, so a fraction of 0.5 gives 3.5 and thus
        // kernel 4.
        int centre, kernel;
    };
    const std::complex<float> one (1.0f, 0.0f), i (0.0f, 1.0f), zero;
    const Case cases[] = {
        // One channel alone is half side: kernel 4, cut at the edge.
        { "left only", one, zero, 0, 4 },     { "right only", zero, one, 639, 4 },  { "mono", one, one, 320, 0 },
        { "side 0.5", one, i, 320, 4 },      { "side 1", one, -one, 320, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::fill (v.fftBufferL.begin(), v.fftBufferL.end(), 0.0f);
        std::fill (v.fftBufferR.begin(), v.fftBufferR.end(), 0.0f);
        // The spectrum is stored as interleaved real and imaginary parts, so bin 256 sits at
        // indices 512 and 513.
        v.fftBufferL[512] = c.l.real();
        v.fftBufferL[513] = c.l.imag();
        v.fftBufferR[512] = c.r.real();
        v.fftBufferR[513] = c.r.imag();
        // A fresh correlation history for each case matters for "side 1": its smoothed correlation
        // only reaches -0.12 in one pass, so no energy is moved to the map's edges yet.
        std::vector<float> corr (4096, 0.0f);
        std::vector<float> map (CorrelationView::mapRows * CorrelationView::mapColumns);
        std::array<float, 288> width {}, rowMax {}, energy {};
        float maxEnergy = 0.0f;
        v.accumulatePositionMap (map.data(), width.data(), rowMax.data(), energy.data(), maxEnergy, corr);

        const int h = kernels.halfWidth[(size_t) c.kernel];
        // The kernel is cut at the map's borders, not wrapped. Kernel 4 reaches 72 columns, so the
        // left-only case covers columns 0 to 72 and the right-only case 567 to 639.
        const int lo = std::max (c.centre - h, 0), hi = std::min (c.centre + h, 639);
        // Energy only in the kernel's columns; the peak at the centre of row 166.
        for (int col = 0; col < 640; ++col)
        {
            const bool inside = col >= lo && col <= hi;
            ASSERT_EQ (mapAt (map, 166, col) > 0.0f, inside) << col;
        }
        const float total = std::norm (c.l) + std::norm (c.r);
        const auto k = gaussian (c.kernel);
        // A cut kernel is scaled up again by the part that remains, so a hard-panned bin keeps its
        // full energy. The expected peak is therefore divided by this partial sum, which is close
        // to 1 only when nothing is cut.
        double kSum = 0.0;
        for (int col = lo; col <= hi; ++col)
            kSum += k[(size_t) (col - c.centre + h)];
        EXPECT_NEAR (mapAt (map, 166, c.centre), total * k[(size_t) h] / kSum, 1.0e-4 * total);
        // Rows 158..174 with the row kernel; nothing elsewhere.
        for (int row = 0; row < 288; ++row)
        {
            const bool inside = row >= 158 && row <= 174;
            ASSERT_EQ (energy[(size_t) row] > 0.0f, inside) << row;
            if (inside)
            {
                // The centre row gets the bin's full energy, because the row kernel peaks at 1.
                // Two rows away the factor is exp (-4 / 11.52) = 0.707.
                const double rk = std::exp (-(double) ((row - 166) * (row - 166)) / (2.0 * 2.4 * 2.4));
                EXPECT_NEAR (energy[(size_t) row], total * rk, 1.0e-5 * total) << row;
            }
        }
        // Side energy over mid plus side energy, with M = (L + R) / 2 and S = (L - R) / 2. For L =
        // 1, R = i both halves have energy 0.5, which gives 0.5; a single bin feeds the row, so
        // the row's width must equal this value.
        const float sideFraction = std::norm ((c.l - c.r) * 0.5f) / (std::norm ((c.l + c.r) * 0.5f) + std::norm ((c.l - c.r) * 0.5f));
        EXPECT_NEAR (width[166], sideFraction, 1.0e-5);
        // With only one bin set, the largest energy is that bin's total: 1 for a single channel, 2
        // for the cases that use both.
        EXPECT_NEAR (maxEnergy, total, 1.0e-5 * total);
    }

    // A bin at 5 Hz or below lands in row 0.
    {
        std::fill (v.fftBufferL.begin(), v.fftBufferL.end(), 0.0f);
        std::fill (v.fftBufferR.begin(), v.fftBufferR.end(), 0.0f);
        v.fftBufferL[2] = v.fftBufferR[2] = 1.0f; // bin 1: 3.9 Hz
        std::vector<float> corr (4096, 0.0f), map (288 * 640);
        std::array<float, 288> width {}, rowMax {}, energy {};
        float maxEnergy = 0.0f;
        v.accumulatePositionMap (map.data(), width.data(), rowMax.data(), energy.data(), maxEnergy, corr);
        // The two channels contribute 1 each. The lower half of the row kernel falls outside the
        // map, and the upper half ends at row 8, so row 9 is the first that has to stay empty.
        EXPECT_EQ (energy[0], 2.0f);
        EXPECT_GT (mapAt (map, 0, 320), 0.0f);
        EXPECT_EQ (energy[9], 0.0f);
    }

    // An anti-phase pair: nothing at the edges on the first pass (bin correlation -0.12), then its
    // share X moves there as the correlation converges.
    {
        // Kept outside the loop on purpose: the smoothed correlation has to carry over from pass
        // to pass, while the maps below start empty each time.
        std::vector<float> corr (4096, 0.0f);
        double bc = 0.0;
        const auto k1 = gaussian (1);
        const int h1 = 24;
        // At column 0 or 639 only half of kernel 1 fits in the map, the centre value included, so
        // the moved share is normalised by this half sum.
        double edgeSum = 0.0;
        for (int col = 0; col <= h1; ++col)
            edgeSum += k1[(size_t) (h1 + col)];
        for (int pass = 1; pass <= 12; ++pass)
        {
            std::fill (v.fftBufferL.begin(), v.fftBufferL.end(), 0.0f);
            std::fill (v.fftBufferR.begin(), v.fftBufferR.end(), 0.0f);
            v.fftBufferL[512] = 1.0f;
            v.fftBufferR[512] = -1.0f;
            std::vector<float> map (288 * 640);
            std::array<float, 288> width {}, rowMax {}, energy {};
            float maxEnergy = 0.0f;
            v.accumulatePositionMap (map.data(), width.data(), rowMax.data(), energy.data(), maxEnergy, corr);
            // Each pass moves 12 % of the way to the bin's true correlation of -1: -0.12, -0.2256
            // and so on, or -(1 - 0.88^n) after n passes.
            bc += (-1.0 - bc) * 0.12;
            EXPECT_NEAR (corr[256], bc, 1.0e-5) << pass;
            // The share starts at a correlation of -0.45 and is complete at -1. Pass 4 has reached
            // only -0.400, which gives 0; pass 5 reaches -0.472 and gives 0.04; pass 12 reaches
            // -0.784 and gives 0.61.
            const double x = std::clamp ((-0.45 - bc) / 0.55, 0.0, 1.0);
            const double share = 2.0 * x * 0.5; // e = total = 2 at the centre row
            // Half of the moved energy goes to each edge, and shares of 0.002 or less are dropped.
            // The wide centre kernel covers columns 200 to 440 only, so the edge cells hold
            // nothing but this share.
            const double edge = x > 0.002 ? share / edgeSum * k1[(size_t) h1] : 0.0;
            EXPECT_NEAR (mapAt (map, 166, 0), edge, 1.0e-4) << pass;
            EXPECT_NEAR (mapAt (map, 166, 639), edge, 1.0e-4) << pass;
            if (pass == 1)
            {
                EXPECT_EQ (mapAt (map, 166, 0), 0.0f);
            }
            if (pass == 12)
            {
                EXPECT_GT (x, 0.5);
            }
        }
    }
}

// The level maps RMS from -60 dB to -15 dB onto 0 to 1 in a straight line and is limited at both
// ends. -42 dB is 18 dB above the floor, so 18 / 45 = 0.4.
TEST (CorrelationViewAnalysis, LevelOfASnapshot)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    struct Case
    {
        double rmsDb;
        float level;
    };
    for (const auto& c : { Case { -30.0, 30.0f / 45.0f }, Case { -15.0, 1.0f }, Case { -3.0, 1.0f }, Case { -60.0, 0.0f }, Case { -80.0, 0.0f },
                           Case { -42.0, 18.0f / 45.0f } })
    {
        // Both channels a 1 kHz sine of that RMS (whole periods: 8192 samples at 48 kHz hold 170.67, so use 1031.25 Hz, 176 periods).
        const double amplitude = std::pow (10.0, c.rmsDb / 20.0) * std::sqrt (2.0);
        const auto s = sine (48000.0 * 176.0 / 8192.0, amplitude, 48000.0);
        EXPECT_NEAR (t.view.transformSnapshot (s.data(), s.data()), c.level, 1.0e-4) << c.rmsDb;
    }
    // Silence.
    std::vector<float> silent (8192, 0.0f);
    EXPECT_EQ (t.view.transformSnapshot (silent.data(), silent.data()), 0.0f);
}

// Compares the smoothed correlation with a plain sum over the same samples, then checks the frame
// points, the frame limit and a silent input. The seed is fixed and printed, so a failing noise
// case can be repeated.
TEST (CorrelationViewAnalysis, CorrelationAndPersistAgainstADirectSum)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    const unsigned seed = 8675309u;
    std::printf ("noise seed %u\n", seed);
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    std::vector<float> noiseL (8192), noiseR (8192);
    for (int i = 0; i < 8192; ++i)
    {
        noiseL[(size_t) i] = normal (rng);
        noiseR[(size_t) i] = normal (rng);
    }
    const auto tone = sine (997.0, 0.5, 48000.0);
    auto inverted = tone;
    for (auto& x : inverted)
        x = -x;
    const auto shifted = sine (997.0, 0.5, 48000.0, juce::MathConstants<double>::halfPi);

    struct Pair
    {
        const char* name;
        // References, not copies: the vectors above have to outlive the table.
        const std::vector<float>& l;
        const std::vector<float>& r;
    };
    const Pair pairs[] = { { "identical", tone, tone }, { "inverted", tone, inverted }, { "90 degrees", tone, shifted }, { "noise", noiseL, noiseR } };
    // Speed picks the distance between the samples used. The reference sum must step the same way,
    // since the noise pair gives a different correlation for a different choice of samples.
    const int steps[3] = { 3, 5, 8 };
    for (const auto& pair : pairs)
        for (int speed = 0; speed < 3; ++speed)
        {
            SCOPED_TRACE (juce::String (pair.name) + " speed " + juce::String (speed));
            double lr = 0.0, ll = 0.0, rr = 0.0;
            for (int i = 0; i < 8192; i += steps[speed])
            {
                lr += (double) pair.l[(size_t) i] * pair.r[(size_t) i];
                ll += (double) pair.l[(size_t) i] * pair.l[(size_t) i];
                rr += (double) pair.r[(size_t) i] * pair.r[(size_t) i];
            }
            const double direct = lr / std::sqrt (ll * rr);
            v.gonSpeed = speed;
            // Starting from 0 makes the first result exactly a quarter of the target, because each
            // frame moves the value 25 % of the remaining way.
            v.correlation = 0.0f;
            v.pushGonioFrame (pair.l.data(), pair.r.data());
            EXPECT_NEAR (v.correlation, 0.25 * direct, 1.0e-5);
            // Index 0 counts as well, hence the + 1: a step of 3 gives 8191 / 3 + 1 = 2731 points,
            // a step of 5 gives 1639 and a step of 8 gives 1024.
            EXPECT_EQ (v.gonioFrames.back().size(), (size_t) ((8191 / steps[speed]) + 1));
            double expected = 0.25 * direct;
            for (int n = 0; n < 30; ++n)
            {
                v.pushGonioFrame (pair.l.data(), pair.r.data());
                expected += (direct - expected) * 0.25;
            }
            EXPECT_NEAR (v.correlation, expected, 1.0e-4);
            // After 31 frames in total the remaining error is 0.75^31, about 0.00013 of the
            // target, so the value has to be within 0.001 of the direct sum.
            EXPECT_NEAR (v.correlation, direct, 1.0e-3);
        }

    // Points: x = (R - L) / 2, y = (L + R) / 2.
    v.gonSpeed = 0;
    v.pushGonioFrame (noiseL.data(), noiseR.data());
    // At speed 0 the step is 3, so point 2 comes from sample 6.
    EXPECT_FLOAT_EQ (v.gonioFrames.back()[2].x, (noiseR[6] - noiseL[6]) * 0.5f);
    EXPECT_FLOAT_EQ (v.gonioFrames.back()[2].y, (noiseR[6] + noiseL[6]) * 0.5f);

    // PERSIST keeps 1, 8, 16 frames.
    for (const auto& c : { std::pair<int, size_t> { 0, 1 }, { 1, 8 }, { 2, 16 } })
    {
        v.gonPersist = c.first;
        // Twenty pushes are more than the largest limit of 16, so each setting is filled past its
        // limit and old frames have to be dropped.
        for (int n = 0; n < 20; ++n)
            v.pushGonioFrame (tone.data(), tone.data());
        EXPECT_EQ (v.gonioFrames.size(), c.second);
    }

    // Silence through a whole pull: correlation 0, no visible row, nothing that is not a number.
    TestView silent;
    auto& s = silent.view;
    std::vector<float> zero (8192, 0.0f);
    // All-zero input makes every ratio of energies 0 / 0 unless it is guarded, and a single NaN
    // would then stay in the smoothed values for good.
    silent.publish (silent.processor.snapshotAfterWide, zero, zero);
    silent.publish (silent.processor.snapshotBeforeWide, zero, zero);
    for (int n = 0; n < 3; ++n)
        s.pullSnapshots();
    // One publish raises the counter by 2, so it is even again when the data is complete. Further
    // pulls without a publish leave the remembered counter as it is.
    EXPECT_EQ (s.lastSeqCurrent, 2);
    EXPECT_EQ (s.lastSeqOriginal, 2);
    EXPECT_EQ (s.correlation, 0.0f);
    for (size_t src = 0; src < 2; ++src)
    {
        for (int r = 0; r < 288; ++r)
            EXPECT_EQ (s.rowAlpha[src][(size_t) r], 0.0f);
        EXPECT_TRUE (allFinite (s.rowPos[src]) && allFinite (s.rowWidth[src]) && allFinite (s.rowPosDisplay[src])
                     && allFinite (s.rowWidthDisplay[src]) && allFinite (s.rowMax[src]) && allFinite (s.columnProfile[src]));
    }
    EXPECT_TRUE (allFinite (s.mapCurrent) && allFinite (s.displayMapCurrent) && allFinite (s.widthChange));
    EXPECT_TRUE (std::isfinite (s.balanceReadout) && std::isfinite (s.widthReadout));
    EXPECT_EQ (s.levelCurrent, 0.0f);
}

//==================================================================================================
// Intake and render requests.

TEST (CorrelationViewIntake, CountersRawMapsAndRenderRequests)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    auto& current = t.processor.snapshotAfterWide;
    auto& original = t.processor.snapshotBeforeWide;
    const auto left = sine (1000.0, 0.5, 48000.0);
    const std::vector<float> silent (8192, 0.0f);
    {
        // The braces end the lock before the next pull. A juce::SpinLock is not re-entrant, so
        // keeping it while calling code that takes it again on the same thread would hang.
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.liveArea = { 0, 0, 700, 335 };
    }

    // Both published: both raw maps built.
    t.publish (current, left, silent);
    t.publish (original, silent, left);
    v.pullSnapshots();
    const auto currentMap = v.mapCurrent;
    const auto originalMap = v.mapOriginal;
    EXPECT_GT (mapAt (currentMap, 166, 0), 0.0f);
    EXPECT_GT (mapAt (originalMap, 166, 639), 0.0f);
    EXPECT_TRUE (v.needsFullRender.load());

    // An odd counter (being written), an unchanged one: raw maps stay.
    current.sequence.fetch_add (1);
    current.left = silent;
    current.right = left;
    v.pullSnapshots();
    EXPECT_EQ (v.mapCurrent, currentMap) << "odd counter";
    current.sequence.fetch_add (1);
    // The counter is even again and the swapped data is complete, so only the equal counters can
    // keep this pull from taking it.
    v.lastSeqCurrent = current.sequence.load(); // as if taken
    v.pullSnapshots();
    EXPECT_EQ (v.mapCurrent, currentMap) << "unchanged counter";

    // Only CURRENT republished: only its raw map changes; ORIGINAL's display converges to its map.
    t.publish (current, silent, left);
    v.pullSnapshots();
    EXPECT_NE (v.mapCurrent, currentMap);
    EXPECT_GT (mapAt (v.mapCurrent, 166, 639), 0.0f);
    EXPECT_EQ (v.mapOriginal, originalMap);
    // The display map moves towards the raw map on each pull, even when nothing was published, so
    // enough pulls have to bring it to within 0.01 % of the raw value.
    for (int n = 0; n < 60; ++n)
        v.pullSnapshots();
    EXPECT_NEAR (mapAt (v.displayMapOriginal, 166, 639), mapAt (originalMap, 166, 639), 1.0e-4 * mapAt (originalMap, 166, 639));

    // Render requests: a new snapshot asks for a full render; once the display has faded to stillness
    // (silence published), one more partial render of the live area, then none.
    t.publish (current, silent, silent);
    t.publish (original, silent, silent);
    // Nothing renders in this test, so the flags have to be lowered by hand before each pull to
    // see which of them that pull raises.
    v.needsRender = false;
    v.needsFullRender = false;
    v.pullSnapshots();
    EXPECT_TRUE (v.needsRender.load());
    EXPECT_TRUE (v.needsFullRender.load());
    int partials = 0;
    // Nothing is published in this loop, so a full render must never be asked for. Partial ones
    // come only while the display still moves, and after pull 100 it has to rest completely.
    for (int n = 0; n < 200; ++n)
    {
        v.needsRender = false;
        v.needsFullRender = false;
        v.pullSnapshots();
        EXPECT_FALSE (v.needsFullRender.load()) << n;
        partials += v.needsRender.load() ? 1 : 0;
        if (n > 100)
        {
            ASSERT_FALSE (v.needsRender.load()) << "a still display rests, " << n;
        }
    }
    EXPECT_GT (partials, 1);
    std::printf ("partial renders until the display rested: %d\n", partials);

    // Without a live area every pull asks for a full render.
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.liveArea = {};
    }
    v.needsFullRender = false;
    v.pullSnapshots();
    EXPECT_TRUE (v.needsFullRender.load());

    // Becoming visible resets the raw maps at the next pull; the counters keep what was taken.
    v.setVisible (false);
    // Going from hidden to shown only sets the request; the maps are emptied inside the next pull.
    // Because the counter is kept, the old snapshot is not taken again and the map stays empty
    // until something new is published.
    v.setVisible (true);
    EXPECT_TRUE (v.resetMapsRequested.load());
    const int seq = v.lastSeqCurrent;
    v.pullSnapshots();
    EXPECT_EQ (*std::max_element (v.mapCurrent.begin(), v.mapCurrent.end()), 0.0f);
    EXPECT_EQ (v.lastSeqCurrent, seq);
}

// Follows the switch-off: 45 pulls that each scale the display by 0.84, then exact emptiness, then
// recovery when the power returns, and last the shortcut for a hidden view.
TEST (CorrelationViewIntake, MasterPowerOffFadesAndClears)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    const auto left = sine (1000.0, 0.5, 48000.0), right = sine (1000.0, 0.3, 48000.0);
    // The channels are in phase, so the correlation aims at 1 but moves only a quarter of the way
    // per frame: one frame gives 0.25, four give 1 - 0.75^4 = 0.68, which passes the 0.5 asked for
    // below.
    for (int n = 0; n < 4; ++n)
    {
        t.publish (t.processor.snapshotAfterWide, left, right);
        t.publish (t.processor.snapshotBeforeWide, left, right);
        v.pullSnapshots();
    }
    ASSERT_GT (v.correlation, 0.5f);
    ASSERT_FALSE (v.gonioFrames.empty());

    // The parameter alone switches the view: the audio thread has not run a block.
    setParam (t.processor, "master_power", 0.0f);
    // Copies taken before the switch-off pull, because that pull already applies the first fade
    // step to the originals.
    const auto display = v.displayMapCurrent;
    const float corr = v.correlation;
    const auto alpha = v.rowAlphaDisplay[0];
    const float level = v.levelCurrent;
    v.pullSnapshots();
    EXPECT_TRUE (v.powerFadeActive);
    // The pull that notices the switch-off counts as the first of 45 steps, which leaves 44.
    EXPECT_EQ (v.powerFadeTicks, 44);
    // Column 169 is where this signal peaks: the right share is 0.09 / (0.25 + 0.09) = 0.2647,
    // times 639 = 169.1.
    ASSERT_GT (mapAt (display, 166, 169), 0.0f);
    EXPECT_NEAR (mapAt (v.displayMapCurrent, 166, 169), mapAt (display, 166, 169) * 0.84f, 1.0e-6f * mapAt (display, 166, 169));
    EXPECT_NEAR (v.correlation, corr * 0.84f, 1.0e-6);
    EXPECT_NEAR (v.rowAlphaDisplay[0][166], alpha[166] * 0.84f, 1.0e-6);
    EXPECT_NEAR (v.levelCurrent, level * 0.84f, 1.0e-6);
    EXPECT_EQ (*std::max_element (v.mapCurrent.begin(), v.mapCurrent.end()), 0.0f) << "raw maps cleared at once";

    // Snapshots published meanwhile are not taken.
    t.publish (t.processor.snapshotAfterWide, left, right);
    // These are the remaining 44 pulls. The factor alone would leave 0.84^45, about 0.0004 of the
    // picture, so the exact zeros tested next require the last step to clear everything.
    for (int n = 1; n < 45; ++n)
        v.pullSnapshots();
    EXPECT_EQ (v.powerFadeTicks, 0);
    const auto emptyAfterFade = [&] {
        for (const auto* m : { &v.mapCurrent, &v.mapOriginal, &v.displayMapCurrent, &v.displayMapOriginal })
            if (*std::max_element (m->begin(), m->end()) != 0.0f)
                return false;
        for (size_t s = 0; s < 2; ++s)
            for (int r = 0; r < 288; ++r)
                if (v.rowAlphaDisplay[s][(size_t) r] != 0.0f || v.rowPosDisplay[s][(size_t) r] != 0.0f || v.rowMaxDisplay[s][(size_t) r] != 0.0f)
                    return false;
        return v.gonioFrames.empty() && v.correlation == 0.0f;
    };
    EXPECT_TRUE (emptyAfterFade());
    for (int n = 0; n < 10; ++n)
        v.pullSnapshots();
    EXPECT_TRUE (emptyAfterFade()) << "stays empty";

    // Power back: fresh maps from the next snapshot.
    setParam (t.processor, "master_power", 1.0f);
    // Nothing has been published since the fade, so this pull takes the snapshot that was ignored
    // then; its counter still differs from the last one taken.
    v.pullSnapshots();
    EXPECT_FALSE (v.powerFadeActive);
    // Only row 166 is searched, the row of the 1 kHz tone: 640 values starting at index 166 x 640.
    EXPECT_GT (*std::max_element (v.mapCurrent.begin() + 166 * 640, v.mapCurrent.begin() + 167 * 640), 0.0f);

    // Hidden with the power off: cleared at once.
    t.publish (t.processor.snapshotAfterWide, left, right);
    v.pullSnapshots();
    ASSERT_FALSE (v.gonioFrames.empty());
    // No one sees a hidden view fade, so a single pull has to empty frames and maps while
    // powerFadeActive is still set.
    v.setVisible (false);
    setParam (t.processor, "master_power", 0.0f);
    v.pullSnapshots();
    EXPECT_TRUE (v.powerFadeActive);
    EXPECT_TRUE (v.gonioFrames.empty());
    EXPECT_EQ (*std::max_element (v.displayMapCurrent.begin(), v.displayMapCurrent.end()), 0.0f);
}

//==================================================================================================
// Input.

TEST (CorrelationViewInput, ChipsDragsHandlesAndTips)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    int optionCalls = 0;
    v.onViewOptionsChanged = [&] { ++optionCalls; };
    {
        // The areas are set by hand, as no picture is drawn that would place them. Chips, meter
        // and handles lie on top of the three section areas, which makes the order of the hit
        // tests matter.
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.trailChipArea = { 200, 40, 76, 13 };
        v.dlyChipArea = { 600, 40, 76, 13 };
        v.onChipAreas = { juce::Rectangle<float> { 350, 40, 34, 13 }, { 750, 40, 34, 13 }, { 1130, 40, 34, 13 } };
        v.persistChipAreas = { juce::Rectangle<float> { 1100, 100, 30, 13 }, { 1100, 115, 30, 13 }, { 1100, 130, 30, 13 } };
        v.speedChipAreas = { juce::Rectangle<float> { 1100, 170, 30, 13 }, { 1100, 185, 30, 13 }, { 1100, 200, 30, 13 } };
        v.typeChipAreas = { juce::Rectangle<float> { 1100, 240, 30, 13 }, { 1100, 255, 30, 13 } };
        v.zoomChipAreas = { juce::Rectangle<float> { 1100, 290, 30, 10 }, { 1100, 302, 30, 10 }, { 1100, 314, 30, 10 }, { 1100, 326, 30, 8 } };
        v.gonioCentre = { 950, 200 };
        v.gonioRadius = 100;
        v.corrMeterArea = { 900, 310, 100, 10 };
        v.positionSectionArea = { 0, 30, 400, 300 };
        v.widthSectionArea = { 400, 30, 400, 300 };
        v.gonioSectionArea = { 800, 30, 370, 300 };
    }
    const auto inside = [] (juce::Rectangle<float> r) { return r.getCentre(); };

    // Sources: another chip empties the frames; the same chip keeps them but renders and calls back.
    const auto tone = sine (1000.0, 0.5, 48000.0);
    v.pushGonioFrame (tone.data(), tone.data());
    v.needsFullRender = false;
    // Chip 0 is the source already selected, so the frame has to survive the click.
    t.click (inside (CorrelationView::sourceChipArea (0, {})));
    EXPECT_EQ (v.gonioFrames.size(), 1u);
    EXPECT_TRUE (v.needsFullRender.load());
    EXPECT_EQ (optionCalls, 1);
    t.click (inside (CorrelationView::sourceChipArea (3, {})));
    EXPECT_EQ (v.imageSource.load(), 3);
    EXPECT_TRUE (v.gonioFrames.empty());
    EXPECT_EQ (optionCalls, 2);

    // TRAIL: MED, MAX, OFF (zeroing the trace), MED.
    std::fill (v.trailBuffer.begin(), v.trailBuffer.end(), 0.5f);
    const int trail[] = { 2, 0, 1 };
    for (int expected : trail)
    {
        t.click ({ 210, 45 });
        EXPECT_EQ (v.trailMode.load(), expected);
        if (expected == 2)
        {
            EXPECT_EQ (v.trailBuffer[100], 0.5f);
        }
        if (expected == 0)
        {
            EXPECT_EQ (*std::max_element (v.trailBuffer.begin(), v.trailBuffer.end()), 0.0f);
        }
    }
    // DLY: OFF, MED, MAX, OFF.
    for (int expected : { 1, 2, 0 })
    {
        t.click ({ 610, 45 });
        EXPECT_EQ (v.dlyMode.load(), expected);
    }
    // Two source clicks, three on TRAIL and three on DLY: each click calls back once, whether or
    // not the value changed.
    EXPECT_EQ (optionCalls, 8);
    // ON chips.
    t.click ({ 760, 45 });
    EXPECT_FALSE (v.sectionOn[1].load());
    EXPECT_EQ (optionCalls, 9);

    // PERSIST, SPEED, TYPE and ZOOM chips write their parameter without a gesture.
    t.spy.clear();
    v.pushGonioFrame (tone.data(), tone.data());
    t.click ({ 1110, 120 }); // SHORT
    EXPECT_EQ (v.gonioFrames.size(), 1u) << "SHORT keeps the frames";
    t.click ({ 1110, 105 }); // OFF
    EXPECT_TRUE (v.gonioFrames.empty());
    EXPECT_EQ (t.processor.apvts.getRawParameterValue ("gon_persist")->load(), 0.0f);
    t.click ({ 1110, 205 }); // SLOW
    EXPECT_EQ (t.processor.apvts.getRawParameterValue ("gon_speed")->load(), 2.0f);
    // An earlier click emptied the frames, so a new one is needed to show that changing the type
    // empties them too.
    v.pushGonioFrame (tone.data(), tone.data());
    t.click ({ 1110, 260 }); // DOTS
    EXPECT_EQ (t.processor.apvts.getRawParameterValue ("gon_type")->load(), 1.0f);
    EXPECT_TRUE (v.gonioFrames.empty());
    const float zooms[4] = { 0.5f, 1.0f, 2.0f, 4.0f };
    const float zoomY[4] = { 295, 307, 319, 330 };
    for (int k = 0; k < 4; ++k)
    {
        t.click ({ 1110, zoomY[k] });
        EXPECT_EQ (v.gonZoom.load(), zooms[k]);
        EXPECT_NEAR (t.processor.apvts.getRawParameterValue ("gon_zoom")->load(), zooms[k], 1.0e-5);
    }
    EXPECT_TRUE (t.spy.begins.empty());
    EXPECT_TRUE (t.spy.ends.empty());
    EXPECT_GE (t.spy.writes[t.indexOf ("gon_zoom")], 3);

    // Zoom drag: 100 px up multiplies by e^0.8 in one gesture, limited to 0.25..8.
    t.click ({ 1110, 307 }); // zoom 1
    t.spy.clear();
    // 50 px below the centre, so inside the circle of radius 100. Each pixel upwards multiplies
    // the zoom by e^0.008, and 100 px give e^0.8 = 2.23.
    v.mouseDown (t.at ({ 950, 250 }));
    v.mouseDrag (t.at ({ 950, 200 }));
    v.mouseDrag (t.at ({ 950, 150 }));
    EXPECT_NEAR (v.gonZoom.load(), std::exp (0.8f), 1.0e-4);
    // 650 px up would be e^5.2, about 181, so the upper limit applies; the same distance downwards
    // runs into the lower limit.
    v.mouseDrag (t.at ({ 950, -400 }));
    EXPECT_EQ (v.gonZoom.load(), 8.0f);
    v.mouseDrag (t.at ({ 950, 900 }));
    EXPECT_EQ (v.gonZoom.load(), 0.25f);
    v.mouseUp (t.at ({ 950, 900 }));
    // Several moves and both limits still make a single gesture, so a host sees one begin and one
    // end around all the writes.
    EXPECT_EQ (t.spy.begins[t.indexOf ("gon_zoom")], 1);
    EXPECT_EQ (t.spy.ends[t.indexOf ("gon_zoom")], 1);
    EXPECT_NEAR (t.processor.apvts.getRawParameterValue ("gon_zoom")->load(), 0.25f, 1.0e-5);

    // Double-clicks act only inside the circle; with no circle nothing starts a zoom drag.
    v.mouseDoubleClick (t.at ({ 950, 305 }));
    EXPECT_EQ (v.gonZoom.load(), 0.25f) << "outside the circle";
    v.mouseDoubleClick (t.at ({ 950, 200 }));
    EXPECT_EQ (v.gonZoom.load(), 1.0f);
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.gonioRadius = 0.0f;
    }
    // The click is exactly on the centre, at distance 0, so a radius of 0 has to be treated as no
    // circle and not as a circle that contains its centre.
    v.mouseDown (t.at ({ 950, 200 }));
    EXPECT_FALSE (v.zoomDragActive);
    v.mouseUp (t.at ({ 950, 200 }));
    v.mouseDoubleClick (t.at ({ 950, 200 }));
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.gonioRadius = 100.0f;
    }

    // Band handles: the edge jumps to 5 x 9600^t Hz; wingBand is false only for "wide_mono..." ids.
    std::vector<std::pair<bool, bool>> handleCalls;
    v.onBandHandleDrag = [&] (bool on, bool wing) { handleCalls.push_back ({ on, wing }); };
    {
        const juce::SpinLock::ScopedLockType sl (v.handlesLock);
        // Each entry holds a parameter id, the area that can be grabbed and the plot strip the
        // position is measured in, here y 40 to 320.
        v.bandHandles = { { "wide_locut", { 100, 100, 20, 10 }, { 100, 40, 20, 280 } },
                          { "wide_mono_hicut", { 500, 100, 20, 10 }, { 500, 40, 20, 280 } },
                          { "no_such_edge", { 700, 100, 20, 10 }, { 700, 40, 20, 280 } } };
    }
    struct HandleCase
    {
        const char* id;
        float x, y;
        bool wing;
    };
    for (const auto& c : { HandleCase { "wide_locut", 105, 105, true }, HandleCase { "wide_mono_hicut", 505, 108, false } })
    {
        SCOPED_TRACE (c.id);
        t.spy.clear();
        handleCalls.clear();
        v.mouseDown (t.at ({ c.x, c.y }));
        // The height within the strip, 0 at the bottom and 1 at the top. For y = 105 it is 215 /
        // 280 = 0.768, which gives 5 x 9600^0.768, about 5712 Hz, already on mouse-down.
        const float tt = (320.0f - c.y) / 280.0f;
        EXPECT_NEAR (t.processor.apvts.getRawParameterValue (c.id)->load(), 5.0f * std::pow (9600.0f, tt), 0.01f * 5.0f * std::pow (9600.0f, tt));
        v.mouseDrag (t.at ({ c.x, 40.0f }));
        EXPECT_NEAR (t.processor.apvts.getRawParameterValue (c.id)->load(), 48000.0f, 1.0f);
        // 80 px below the strip: the height is limited to 0, so the edge stops at 5 Hz.
        v.mouseDrag (t.at ({ c.x, 400.0f }));
        EXPECT_NEAR (t.processor.apvts.getRawParameterValue (c.id)->load(), 5.0f, 0.01f);
        v.mouseUp (t.at ({ c.x, 400.0f }));
        EXPECT_EQ (t.spy.begins[t.indexOf (c.id)], 1);
        EXPECT_EQ (t.spy.ends[t.indexOf (c.id)], 1);
        // One call when the drag starts and one when it ends; the moves in between do not call
        // back.
        ASSERT_EQ (handleCalls.size(), 2u);
        EXPECT_EQ (handleCalls[0], std::make_pair (true, c.wing));
        EXPECT_EQ (handleCalls[1], std::make_pair (false, c.wing));
    }
    // An unknown parameter: no write, no gesture, the drag state still clears.
    t.spy.clear();
    handleCalls.clear();
    v.mouseDown (t.at ({ 705, 105 }));
    v.mouseDrag (t.at ({ 705, 60 }));
    v.mouseUp (t.at ({ 705, 60 }));
    EXPECT_TRUE (t.spy.writes.empty());
    EXPECT_TRUE (t.spy.begins.empty());
    EXPECT_EQ (v.dragParameter, nullptr);
    EXPECT_FALSE (v.handleDragActive);
    // Both callbacks still come although no parameter was found, so a listener that marks a drag
    // on the first call can end it on the second.
    EXPECT_EQ (handleCalls.size(), 2u);

    // Tips, in the tested order: the pill, source chips, TRAIL, DLY, ON, TYPE, SPEED, PERSIST, ZOOM
    // (their group captions too), handles, then the meter before its section.
    {
        const juce::SpinLock::ScopedLockType sl (v.layoutLock);
        v.tipsPillArea = { 20, 40, 40, 14 };
    }
    struct Tip
    {
        juce::Point<int> at;
        const char* key;
    };
    const auto chip = [] (int k) { return CorrelationView::sourceChipArea (k, {}).getCentre().toInt(); };
    // Nearly every point also lies in a section, so a chip, handle or meter tip appears only if it
    // is tested first. The captions are probed 3 px left of and 13 px above the first chip of
    // their group. The last two points are just outside all sections and give an empty key.
    for (const auto& c : { Tip { { 25, 45 }, "FFT.TIPS" }, Tip { chip (0), "IMAGE.ALL" }, Tip { chip (1), "IMAGE.CURRENT" },
                           Tip { chip (2), "IMAGE.ORIGINAL" }, Tip { chip (3), "IMAGE.WING" }, Tip { chip (4), "IMAGE.MONOFADE" },
                           Tip { { 210, 45 }, "IMAGE.TRAIL" }, Tip { { 610, 45 }, "IMAGE.DLY" }, Tip { { 360, 45 }, "IMAGE.ON" },
                           Tip { { 1110, 245 }, "IMAGE.TYPE" }, Tip { { 1097, 227 }, "IMAGE.TYPE" }, Tip { { 1110, 175 }, "IMAGE.SPEED" },
                           Tip { { 1097, 157 }, "IMAGE.SPEED" }, Tip { { 1110, 105 }, "IMAGE.PERSIST" }, Tip { { 1097, 87 }, "IMAGE.PERSIST" },
                           Tip { { 1110, 295 }, "IMAGE.ZOOM" }, Tip { { 1097, 277 }, "IMAGE.ZOOM" }, Tip { { 105, 105 }, "IMAGE.HANDLE" },
                           Tip { { 950, 315 }, "IMAGE.CORR" }, Tip { { 50, 200 }, "IMAGE.POSITION" }, Tip { { 450, 200 }, "IMAGE.WIDTH" },
                           Tip { { 850, 200 }, "IMAGE.GONIO" }, Tip { { 1171, 334 }, "" }, Tip { { 400, 29 }, "" } })
        EXPECT_EQ (v.getTipKeyAt (c.at), c.key) << c.at.toString();

    // The right and bottom edges are outside.
    EXPECT_EQ (v.getTipKeyAt ({ 276, 45 }), "IMAGE.POSITION") << "TRAIL chip's right edge";
    int pills = 0;
    v.onTipsPillClicked = [&] { ++pills; };
    t.click ({ 25, 45 });
    // x = 20 + 40 = 60 is the first pixel to the right of the pill, so only the click before it
    // counts.
    t.click ({ 60, 45 });
    EXPECT_EQ (pills, 1);
}

//==================================================================================================
// Pacing and threads.

TEST (CorrelationViewPacing, TimerPullsOnlyWhenTheVBlankDoesNotDrive)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    // Pulls are counted by the master-power fade, which counts down once per pull.
    setParam (t.processor, "master_power", 0.0f);
    const auto pulls = [&] { return 100000 - v.powerFadeTicks; };
    // This first pull starts the fade and sets its ticks to 44. The large count has to be written
    // after it, or it would be overwritten.
    v.pullSnapshots();
    v.powerFadeTicks = 100000;

    fakeNowMs = 1000.0;
    // Lets the pacer see a steady run of 60 Hz v-blanks first, so the counted part below does not
    // depend on how it starts up.
    for (int i = 0; i < 100; ++i)
    {
        fakeNowMs += 1000.0 / 60.0;
        v.vsyncPacer.onVBlank();
    }
    // 60 Hz v-blanks: each pulls, the timer between them never.
    v.powerFadeTicks = 100000;
    for (int frame = 0; frame < 60; ++frame)
    {
        fakeNowMs += 1000.0 / 60.0;
        v.vsyncPacer.onVBlank();
        for (double dt : { 4.0, 8.0, 12.0, 16.0 })
        {
            // The clock goes back after each timer tick, so the ticks fall inside the 16.67 ms
            // frame without shifting the next v-blank.
            const double saved = fakeNowMs;
            fakeNowMs += dt;
            v.timerCallback();
            fakeNowMs = saved;
        }
    }
    EXPECT_EQ (pulls(), 60);

    // V-blanks stopped: after 33.3 ms the timer pulls, at most once per 12.5 ms.
    v.powerFadeTicks = 100000;
    // The loop above restored the clock after its last ticks, so this is the time of the last
    // v-blank.
    const double lastVBlank = fakeNowMs;
    double lastPull = lastVBlank;
    int count = 0;
    for (int i = 0; i < 100; ++i)
    {
        fakeNowMs += 4.0;
        const int before = pulls();
        v.timerCallback();
        if (pulls() != before)
        {
            ASSERT_GE (fakeNowMs - lastVBlank, 33.333333333333336);
            ASSERT_GE (fakeNowMs - lastPull, 12.5);
            lastPull = fakeNowMs;
            ++count;
        }
    }
    // With 4 ms ticks the earliest allowed pull comes at 36 ms and then one every 16 ms, which
    // makes 23 in the 400 ms; 20 leaves a little room.
    EXPECT_GE (count, 20);

    // V-blanks slower than 18 ms (25 ms): the timer fills in, never closer than 12.5 ms.
    v.powerFadeTicks = 100000;
    count = 0;
    // Far in the past, so the first pull of this part is not measured against one from the part
    // before.
    lastPull = -1.0e9;
    for (int i = 0; i < 500; ++i)
    {
        fakeNowMs += 5.0;
        const int before = pulls();
        // One v-blank in every five 5 ms steps is a 25 ms interval: 100 v-blanks in 2500 ms. More
        // than 100 pulls can only be reached if timer ticks pull as well.
        if (i % 5 == 0)
            v.vsyncPacer.onVBlank();
        else
            v.timerCallback();
        if (pulls() != before)
        {
            ASSERT_GE (fakeNowMs - lastPull, 12.5);
            lastPull = fakeNowMs;
            ++count;
        }
    }
    EXPECT_GT (v.vsyncPacer.intervalMs, 18.0);
    EXPECT_GT (count, 100) << "more pulls than v-blanks";

    // While the worker runs, the timer never pulls: a worker runs only for a view with a peer, so
    // CorrelationViewWindow.HidingPeerChangeCoverAndDestruction checks that. Here, without a peer, the
    // tick takes the picture back from a worker and pulls itself.
    v.workerActive = true;
    v.powerFadeTicks = 100000;
    // 100 ms is beyond both the 33.3 ms wait for a v-blank and the 12.5 ms spacing, so timing
    // alone cannot hold this pull back.
    fakeNowMs += 100.0;
    v.timerCallback();
    EXPECT_FALSE (v.workerActive.load());
    EXPECT_EQ (pulls(), 1);
}

// Three threads run together: one renders audio and publishes, one pulls, and this one writes the
// master power. The audio thread decides when to stop and sets done as its last act, which ends
// the other two loops.
TEST (CorrelationViewThreads, PullLoopWhileTheProcessorRendersAndMasterPowerToggles)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestView t;
    auto& v = t.view;
    for (const char* unit : { "eq_power", "comp_power", "sat_power", "de_power", "lim_power" })
        setParam (t.processor, unit, 0.0f);
    t.processor.prepareToPlay (48000.0, 512);
    v.workerActive = true; // the pulls run on another thread, as the worker's do
    v.startTimer (16);     // so that no pull has to restart it

    // Audio: alternately a left-only and a right-only 1 kHz tone, so a torn snapshot would show both sides.
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> pulls { 0 };
    // At least 1500 blocks, and on until the puller has made its pulls: a slow, loaded machine gets
    // more blocks, not fewer pulls (the time bound only ends a hang).
    constexpr int pullsWanted = 20;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        long n = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < 1500 || (pulls.load() < pullsWanted && std::chrono::steady_clock::now() - start < std::chrono::seconds (120)); ++b)
        {
            // A side lasts 20 blocks, or 10240 samples, longer than the 8192 of one snapshot, so
            // snapshots with a single side do occur. The sample count n runs on across blocks to
            // keep the tone free of jumps.
            const bool leftSide = (b / 20) % 2 == 0;
            for (int i = 0; i < 512; ++i, ++n)
            {
                const float s = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) n / 48000.0);
                buffer.setSample (0, i, leftSide ? s : 0.0f);
                buffer.setSample (1, i, leftSide ? 0.0f : s);
            }
            t.processor.processBlock (buffer, midi);
            ++blocks;
        }
        done = true;
    });

    std::thread puller ([&] {
        while (! done.load())
        {
            const juce::ScopedLock sl (v.renderLock);
            v.pullSnapshots();
            // Counted only after the pull has returned, so the audio thread waits for finished
            // pulls and not for started ones.
            ++pulls;
        }
    });

    // The message thread toggles the master power.
    int toggles = 0;
    while (! done.load())
    {
        const int b = blocks.load();
        // The power follows the block count, on for 300 blocks and then off for 300, so the first
        // 1500 blocks hold at least two off periods. The same value is written many times; toggles
        // counts the writes, not the changes.
        setParam (t.processor, "master_power", (b / 300) % 2 == 0 ? 1.0f : 0.0f);
        ++toggles;
        std::this_thread::yield();
    }
    // Both threads have to end before the view's plain arrays are read below and before
    // releaseResources, which must not run during processBlock.
    audio.join();
    puller.join();
    std::printf ("%d pulls, %d power writes\n", pulls.load(), toggles);
    EXPECT_GE (pulls.load(), pullsWanted);
    for (size_t s = 0; s < 2; ++s)
        EXPECT_TRUE (allFinite (v.rowPos[s]) && allFinite (v.rowAlpha[s]));
    EXPECT_TRUE (std::isfinite (v.correlation));
    t.processor.releaseResources();
}
