/*
 * Checks what prepare and the design methods compute from the settings, without running the band's
 * full audio path. Most tests set the fields, call prepare and then measure a single filter or
 * kernel by its impulse response, comparing it in dB with an analytic curve at the same rate.
 * Others read coefficients, section counts and pending flags directly. Because prepare also fixes
 * the processing rate, settings that depend on it are written first; later changes need
 * updateDetectorCoefficients or designFilters to take effect.
 */
#include "dsp/dynamics/DynEqBand.h"
#include "dsp/dynamics/DynEqTestUtil.h"

#include <gtest/gtest.h>

using namespace dynEqTest;

namespace
{
double coefToMs (float coef, double rate)
{
    // Inverts coef = exp(-1 / (ms * 0.001 * rate)). At 48 kHz, 2 ms is 96 samples and the
    // coefficient 0.98964, which converts back to 2. The coefficient must lie strictly between 0
    // and 1, as the logarithm of 1 would put a zero in the divisor.
    return -1.0 / (std::log ((double) coef) * 0.001 * rate);
}

// Compares a measured response with an analytic one; deep stop-band values only need to be deep.
void expectResponse (const std::vector<float>& ir, double f, double expectedDb, double rate)
{
    // The tolerance widens as the level falls, because rounding error and the cut-off tail of the
    // response weigh more in a quiet stop band. An expected -45 dB may be off by 0.5 dB, while
    // anything at or under -60 dB just has to measure below -50.
    const double measured = magnitudeDb (ir, f, rate);
    if (expectedDb > -30.0)
        EXPECT_NEAR (measured, expectedDb, 0.02) << "at " << f << " Hz";
    else if (expectedDb > -60.0)
        EXPECT_NEAR (measured, expectedDb, 0.5) << "at " << f << " Hz";
    else
        EXPECT_LT (measured, -50.0) << "at " << f << " Hz";
}
} // namespace

// ---- time constants ------------------------------------------------------------------------------

struct TimeConstantCase
{
    // The first two fields are inputs to the band, the last two the expected times in
    // milliseconds.
    float transient, freq;
    double attackMs, releaseMs;
};

TEST (DynEqBandPrepare, TimeConstantRuleFollowsTransientAndPeriodFloor)
{
    // Between transient 0 and 0.5 the times fall geometrically from 2 and 200 ms to 0.316 and 40
    // ms, so 0.25 multiplies by the square root of each ratio. Above 0.5 they fall on towards 0.02
    // and 4 ms. A minimum of 0.6 periods then limits the attack: at 7 kHz that is 0.0857 ms, which
    // replaces 0.0795. The long releases are 3.5 periods, 175 ms at 20 Hz and 35 ms at 100 Hz, and
    // the period is taken between 20 Hz and 18 kHz.
    const TimeConstantCase cases[] = {
        { 0.0f, 7000.0f, 2.0, 200.0 },
        { 0.0f, 30.0f, 20.0, 200.0 },           // period floor raises the attack only
        { 0.0f, 10.0f, 30.0, 200.0 },           // below 20 Hz the floor period is 50 ms
        { 0.5f, 7000.0f, 0.316, 40.0 },         // both branches meet
        { 0.25f, 7000.0f, 2.0 * std::pow (0.158, 0.5), 200.0 * std::pow (0.2, 0.5) },
        { 0.75f, 1000.0f, 0.6, 40.0 * std::pow (0.1, 0.5) },
        { 0.75f, 20.0f, 30.0, 175.0 },
        { 0.75f, 18000.0f, 0.316 * std::pow (0.0632911325, 0.5), 40.0 * std::pow (0.1, 0.5) },
        { 0.75f, 7000.0f, 0.6 * 1000.0 / 7000.0, 40.0 * std::pow (0.1, 0.5) },  // 0.0795 ms raised by the floor
        { 1.0f, 7000.0f, 0.6 * 1000.0 / 7000.0, 4.0 },
        { 1.0f, 20000.0f, 0.6 * 1000.0 / 18000.0, 4.0 },
        { 1.0f, 100.0f, 6.0, 35.0 },
        { 1.7f, 20000.0f, 0.6 * 1000.0 / 18000.0, 4.0 },  // transient clamped to 1
    };

    for (double rate : { 48000.0, 44100.0 })
    {
        for (const auto& tc : cases)
        {
            DynEqBand band;
            band.freqHz = tc.freq;
            band.transient = tc.transient;
            band.prepare (spec (rate));
            SCOPED_TRACE (testing::Message() << "rate " << rate << " transient " << tc.transient << " freq " << tc.freq);
            // The tolerance is relative, 0.2 percent, as the expected times range from a few
            // hundredths of a millisecond to 200 ms.
            EXPECT_NEAR (coefToMs (band.attackCoef, rate), tc.attackMs, tc.attackMs * 2e-3);
            EXPECT_NEAR (coefToMs (band.releaseCoef, rate), tc.releaseMs, tc.releaseMs * 2e-3);

            // The caller's recomputation after writing new values gives the same rule.
            band.transient = 0.0f;
            band.freqHz = 7000.0f;
            band.updateDetectorCoefficients();
            EXPECT_NEAR (coefToMs (band.attackCoef, rate), 2.0, 2.0 * 2e-3);
            EXPECT_NEAR (coefToMs (band.releaseCoef, rate), 200.0, 200.0 * 2e-3);
        }
    }
}

// ---- HQ rule ------------------------------------------------------------------------------------

TEST (DynEqBandPrepare, HqRuleAndRequestedPhaseTakeEffectAtPrepare)
{
    struct Case { double rate; bool hq; bool active; float processRate; };
    // Doubling applies when it is requested and the rate is 44.1 or 48 kHz; at 88.2 kHz and above
    // the request is accepted but stays inactive.
    const Case cases[] = {
        { 48000.0, true, true, 96000.0f },
        { 44100.0, true, true, 88200.0f },
        { 88200.0, true, false, 88200.0f },
        { 96000.0, true, false, 96000.0f },
        { 48000.0, false, false, 48000.0f },
    };
    for (const auto& c : cases)
    {
        DynEqBand band;
        band.hq = c.hq;
        band.phase = DynEqPhaseLin;
        // Simulates a phase change requested while running. The call to prepare must adopt the
        // phase at once and clear both flags, or the next block would repeat the work.
        band.phaseChangePending = true;
        band.prepare (spec (c.rate));
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " hq " << c.hq);
        EXPECT_EQ (band.hqActive, c.active);
        EXPECT_FLOAT_EQ (band.processRate, c.processRate);
        EXPECT_EQ (band.activePhase, (int) DynEqPhaseLin);
        EXPECT_FALSE (band.phaseChangePending);
        EXPECT_FALSE (band.designPending);
        // The coefficient is converted at the processing rate. One computed for 48 kHz but used at
        // 96 kHz would read 20 ms here instead of 40.
        EXPECT_NEAR (coefToMs (band.releaseCoef, c.processRate), 40.0, 0.1);
    }
}

// ---- detector band-pass -------------------------------------------------------------------------

TEST (DynEqBandDesign, DetectorBandPassHasTheQOfBandwidthShapeAndPhase)
{
    struct Case { int mode; float bw; int phase; double q; };
    // The plain Q is 2^(bw / 2) / (2^bw - 1), which is 1.414 at 1 octave, kept between 0.5 and 8.
    // Minimum phase multiplies it by 1.4 after that limit, so 8 becomes 11.2. The shelf at 0.3
    // octaves expects 2.04, the Q of 0.7 octaves, because a shelf detector gets no narrower than
    // that.
    const Case cases[] = {
        { DynEqModePeak, 1.0f, DynEqPhaseNat, 1.414 },
        { DynEqModePeak, 1.0f, DynEqPhaseLin, 1.414 },
        { DynEqModePeak, 1.0f, DynEqPhaseMin, 1.98 },
        { DynEqModeHiShelf, 0.3f, DynEqPhaseNat, 2.04 },
        { DynEqModeHiShelf, 1.0f, DynEqPhaseNat, 1.414 },
        { DynEqModePeak, 0.05f, DynEqPhaseNat, 8.0 },
        { DynEqModePeak, 0.05f, DynEqPhaseMin, 11.2 },
        { DynEqModePeak, 4.0f, DynEqPhaseNat, 0.5 },      // wide settings clamp at Q 0.5
    };
    const double rate = 48000.0, f0 = 7000.0;
    for (const auto& c : cases)
    {
        DynEqBand band;
        band.mode = c.mode;
        band.bandwidthOct = c.bw;
        band.phase = c.phase;
        band.freqHz = (float) f0;
        band.prepare (spec (rate));
        const auto ir = impulseResponse (band.detBandpass, 16384);
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " bw " << c.bw << " phase " << c.phase);
        EXPECT_NEAR (magnitudeDb (ir, f0, rate), 0.0, 0.003) << "band-pass peak is 1";
        // Points on both sides of the centre reveal a shifted peak as well as a wrong width.
        for (double oct : { -1.0, -0.5, -0.25, -0.1, 0.1, 0.25, 0.5, 1.0 })
        {
            const double f = f0 * std::pow (2.0, oct);
            EXPECT_NEAR (magnitudeDb (ir, f, rate), bandPassDb (f, f0, c.q, rate), 0.03) << "at " << f << " Hz";
        }
    }
}

TEST (DynEqBandDesign, DetectorFrequencyIsLimitedToTheRate)
{
    struct Case { float freq; double rate; double fd; };
    // The upper limit is 0.45 times the rate, so 23 kHz at 44.1 kHz becomes 19845 Hz; the lower
    // limit is 20 Hz.
    const Case cases[] = { { 23000.0f, 44100.0, 19845.0 }, { 5.0f, 48000.0, 20.0 }, { 1000.0f, 48000.0, 1000.0 } };
    for (const auto& c : cases)
    {
        DynEqBand band;
        band.freqHz = c.freq;
        band.prepare (spec (c.rate));
        // The longer response is for the 20 Hz case, where 32768 samples cover about 13 cycles and
        // let the ringing die away.
        const auto ir = impulseResponse (band.detBandpass, 32768);
        SCOPED_TRACE (testing::Message() << "freq " << c.freq);
        EXPECT_NEAR (magnitudeDb (ir, c.fd, c.rate), 0.0, 0.003);
        EXPECT_LT (magnitudeDb (ir, c.fd * 0.8, c.rate), -0.5);

        // The detector low-pass pair is two Butterworth sections at the same frequency (-6 dB there).
        auto lp0 = impulseResponse (band.detLowpass[0], 32768);
        // One section alone is 3 dB down at its corner, which makes 6 dB for the pair in series.
        EXPECT_NEAR (magnitudeDb (lp0, c.fd, c.rate), -3.0103, 0.01);
        EXPECT_NEAR (magnitudeDb (lp0, c.fd * 0.5, c.rate), butterworthLowDb (c.fd * 0.5, c.fd, 2, c.rate), 0.02);
    }
}

// ---- band edges and crossover -------------------------------------------------------------------

struct CrossoverCase
{
    // The sections field counts the edge stages, while order is that of the Butterworth filter
    // squared in the crossover. The pair count is (order + 1) / 2 rounded down, so an odd order
    // includes its first-order part: order 11 gives 6, order 1 gives 1.
    int mode;
    int sections;
    int order;
    int pairs;
    bool odd;
};

TEST (DynEqBandDesign, BandEdgesAndCrossoverFollowTheModeTable)
{
    const CrossoverCase cases[] = {
        { DynEqModePeak24, 2, 2, 1, false },
        { DynEqModePeak48, 4, 4, 2, false },
        { DynEqModePeak96, 8, 8, 4, false },
        { DynEqModePeak12, 1, 1, 1, true },
        { DynEqModePeak128, 8, 11, 6, true },
    };

    struct Setting { float freq; float bw; double rate; double fl; double fh; };
    const Setting settings[] = {
        { 7000.0f, 1.0f, 48000.0, 4949.747, 9899.495 },
        { 23000.0f, 1.0f, 44100.0, 16263.4, 21609.0 },
        { 300.0f, 2.0f, 48000.0, 150.0, 600.0 },
    };

    for (const auto& s : settings)
    {
        for (const auto& c : cases)
        {
            DynEqBand band;
            band.mode = c.mode;
            band.freqHz = s.freq;
            band.bandwidthOct = s.bw;
            band.prepare (spec (s.rate));
            SCOPED_TRACE (testing::Message() << "mode " << c.mode << " freq " << s.freq);
            EXPECT_EQ (band.bandSectionCount, c.sections);
            EXPECT_EQ (band.bandPairs, c.pairs);
            EXPECT_EQ (band.bandOdd, c.odd);

            // Each crossover set is the square of an order-N Butterworth response at its edge.
            const int len = 65536;
            // The index selects low-pass then high-pass at the lower edge, and the same two at the
            // upper edge. Each set is measured once, from the cleared state that prepare leaves,
            // since filterSample carries its memory from sample to sample.
            auto set = [&] (int index)
            {
                return impulseResponse ([&] (float x) { return band.filterSample (0, index, x); }, len);
            };
            const auto lowAtLower = set (0), highAtLower = set (1), lowAtUpper = set (2), highAtUpper = set (3);
            for (double ratio : { 0.5, 0.8, 1.0, 1.25, 2.0 })
            {
                const double fa = s.fl * ratio, fb = s.fh * ratio;
                // Points near or above the Nyquist rate are skipped: twice the 16263 Hz edge at
                // 44.1 kHz would be 32.5 kHz, where no response can be measured.
                if (fa < s.rate * 0.49)
                {
                    expectResponse (lowAtLower, fa, lrLowDb (fa, s.fl, c.order, s.rate), s.rate);
                    expectResponse (highAtLower, fa, lrHighDb (fa, s.fl, c.order, s.rate), s.rate);
                }
                if (fb < s.rate * 0.49)
                {
                    expectResponse (lowAtUpper, fb, lrLowDb (fb, s.fh, c.order, s.rate), s.rate);
                    expectResponse (highAtUpper, fb, lrHighDb (fb, s.fh, c.order, s.rate), s.rate);
                }
            }

            // Edge stages: bandSectionCount second-order Butterworth high-passes at the lower edge.
            band.bandHighpass[0].reset();
            const auto hp = impulseResponse (band.bandHighpass[0], len);
            // The high-pass is taken from the first stage and the low-pass from the last one in
            // use, so a design that stops before the final stage is noticed.
            const auto lp = impulseResponse (band.bandLowpass[(size_t) c.sections - 1], len);
            EXPECT_NEAR (magnitudeDb (hp, s.fl * 1.5, s.rate), butterworthHighDb (s.fl * 1.5, s.fl, 2, s.rate), 0.02);
            EXPECT_NEAR (magnitudeDb (lp, s.fh * 0.7, s.rate), butterworthLowDb (s.fh * 0.7, s.fh, 2, s.rate), 0.02);
        }
    }
}

TEST (DynEqBandDesign, OtherModesUseNoEdgeStages)
{
    for (int mode : { (int) DynEqModePeak, (int) DynEqModeHiShelf, (int) DynEqModeSpAdapt, (int) DynEqModeLoShelf })
    {
        DynEqBand band;
        // The band starts in a crossover mode, so its edge count is non-zero before the switch.
        // Calling designFilters directly must reset that count, or the new mode would keep stages
        // designed for the old one.
        band.mode = DynEqModePeak48;
        band.prepare (spec (48000.0));
        band.mode = mode;
        band.designFilters();
        EXPECT_EQ (band.bandSectionCount, 0) << mode;
        EXPECT_EQ (band.bandPairs, 2) << "crossover keeps its previous layout";
    }
}

// ---- linear-phase kernel ------------------------------------------------------------------------

TEST (DynEqBandDesign, LinearPhaseKernelIsASymmetricBandPassDelayedBy256)
{
    struct Case { float freq; float bw; double rate; };
    const Case cases[] = { { 7000.0f, 1.0f, 48000.0 }, { 1000.0f, 2.0f, 44100.0 }, { 3000.0f, 1.0f, 96000.0 } };
    for (const auto& c : cases)
    {
        DynEqBand band;
        band.freqHz = c.freq;
        band.bandwidthOct = c.bw;
        band.phase = DynEqPhaseLin;
        band.prepare (spec (c.rate));
        SCOPED_TRACE (testing::Message() << "freq " << c.freq << " rate " << c.rate);
        // The 513 taps are odd in number, so there is a centre tap at index 256 and the delay is a
        // whole number of samples. The symmetry check below is exact because any difference
        // between mirrored taps would bend the phase.
        ASSERT_EQ (band.linKernel.size(), 513u);
        EXPECT_EQ (band.linKernel.front(), 0.0f);
        EXPECT_EQ (band.linKernel.back(), 0.0f);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (band.linKernel[(size_t) i], band.linKernel[(size_t) (512 - i)]) << i;

        // Linear phase: the response times e^{j w 256} is real at every frequency (delay 256).
        for (double f : { c.freq * 0.3, c.freq * 1.0, c.freq * 1.3, c.freq * 3.0 })
        {
            // Multiplying by the opposite rotation takes out the 256-sample delay. What remains of
            // a symmetric kernel is real, so an imaginary part points to a wrong centre or uneven
            // taps.
            const auto h = responseAt (band.linKernel, f, c.rate) * std::polar (1.0, 2.0 * pi * f / c.rate * 256.0);
            EXPECT_NEAR (h.imag(), 0.0, 1e-6) << f;
        }
        EXPECT_NEAR (magnitudeDb (band.linKernel, c.freq, c.rate), 0.0, 0.1) << "unity gain in the pass band";
        // The stop-band point is three octaves above the centre where the rate allows, otherwise
        // four octaves below. 1 kHz is tested at 8 kHz, but 7 kHz would need 56 kHz and is tested
        // at 437.5 Hz instead.
        EXPECT_LT (magnitudeDb (band.linKernel, c.freq * 8.0 < c.rate * 0.45 ? c.freq * 8.0 : c.freq / 16.0, c.rate), -30.0);
    }
}

TEST (DynEqBandDesign, LinearPhaseKernelAtVeryLowFrequencyKeepsItsEdges)
{
    DynEqBand band;
    band.freqHz = 5.0f;
    band.phase = DynEqPhaseLin;
    band.prepare (spec (48000.0));
    // Edges 10 Hz and 10.2 Hz: a very narrow band that passes almost nothing at 1 kHz.
    EXPECT_LT (magnitudeDb (band.linKernel, 1000.0, 48000.0), -40.0);
    // Edges this close together leave a very small pass-band sum, so scaling the kernel to unity
    // gain must not produce infinities or NaN.
    for (float v : band.linKernel)
        EXPECT_TRUE (std::isfinite (v));
}

// ---- SP ADAPT bank ------------------------------------------------------------------------------

TEST (DynEqBandDesign, AdaptiveBankSpansLogSpacedSections)
{
    struct Case { float freq; float bw; double rate; double lo; double hi; };
    // The span grows from 0.6 octaves at bandwidth 0.1 to 3 octaves at 1.5 and stays there for
    // wider settings. In the first case the lower end would be 60 / 2^1.5 = 21 Hz and is raised to
    // 40 Hz, while the upper end stays at 169.7 Hz.
    const Case cases[] = {
        { 50.0f, 4.0f, 48000.0, 40.0, 60.0 * std::pow (2.0, 1.5) },          // centre raised to 60 Hz, span 3 octaves
        { 7000.0f, 0.1f, 48000.0, 7000.0 * std::pow (2.0, -0.3), 7000.0 * std::pow (2.0, 0.3) },
        { 7000.0f, 1.5f, 48000.0, 7000.0 * std::pow (2.0, -1.5), 7000.0 * std::pow (2.0, 1.5) },
    };
    for (const auto& c : cases)
    {
        DynEqBand band;
        band.mode = DynEqModeSpAdapt;
        band.freqHz = c.freq;
        band.bandwidthOct = c.bw;
        band.prepare (spec (c.rate));
        SCOPED_TRACE (testing::Message() << "freq " << c.freq << " bw " << c.bw);
        EXPECT_NEAR (band.bankFreqHz[0].load(), c.lo, c.lo * 1e-3);
        EXPECT_NEAR (band.bankFreqHz[6].load(), c.hi, c.hi * 1e-3);
        // Seven sections leave six equal steps on a log scale. Three octaves give 8^(1 / 6) =
        // 1.414, or half an octave per step. When an end is limited, the sections spread over the
        // remaining range, so the middle one no longer sits at the centre frequency.
        const double r = std::pow (c.hi / c.lo, 1.0 / 6.0);
        for (int k = 0; k < 7; ++k)
        {
            const double f = c.lo * std::pow (r, k);
            EXPECT_NEAR (band.bankFreqHz[(size_t) k].load(), f, f * 1e-3);
            const auto ir = impulseResponse (band.bankDetect[(size_t) k], 32768);
            EXPECT_NEAR (magnitudeDb (ir, f, c.rate), 0.0, 0.01) << "section " << k << " peaks at 1";
        }
    }
}

TEST (DynEqBandDesign, DesignsWaitForAPositiveRate)
{
    DynEqBand band;
    // Filter design divides by the rate, so with a rate of 0 both methods must leave the band as
    // it was. The request stays pending, which lets the design happen once a rate is known.
    band.processRate = 0.0f;
    band.designFilters();
    band.designAdaptiveBank();
    EXPECT_TRUE (band.designPending);
    EXPECT_EQ (band.bankFreqHz[0].load(), 0.0f);
    EXPECT_EQ (band.bandSectionCount, 0);
}
