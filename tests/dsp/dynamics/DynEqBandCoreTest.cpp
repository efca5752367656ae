/*
 * Drives the band's processCore directly and compares the result with references: the static
 * compression law, exact pass-through, analytic filter responses and library filters. A typical
 * test writes settings into the band's fields, calls prepare, may then overwrite detector state
 * through freezeGain, and sends audio in place through runCore or coreImpulseResponse. The
 * overwrites have to follow prepare, which computes the detector coefficients anew. Results come
 * from the changed buffer and from fields such as grDb, bankGainDb and deltaBuffer, which show the
 * state after the last block. Tones are measured near the end of the signal, once the detector has
 * settled.
 */
#include "dsp/dynamics/DynEqBand.h"
#include "dsp/dynamics/DynEqTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <type_traits>

using namespace dynEqTest;

namespace
{
// Runs the band's core over a whole signal in blocks of the given sizes (cycled).
void runCore (DynEqBand& band, juce::AudioBuffer<float>& signal, const std::vector<int>& blockSizes)
{
    // The sizes repeat until the signal is used up, and the last block is cut to what remains:
    // 4096 samples with sizes 256, 100 and 17 make ten rounds of 373, then 256, 100 and a final
    // 10. Sizes must be positive, since a zero would not advance pos, and the list must not be
    // empty because its size is the divisor. Callers keep each size within the block size they
    // gave to prepare.
    int pos = 0;
    size_t next = 0;
    while (pos < signal.getNumSamples())
    {
        const int n = std::min (blockSizes[next++ % blockSizes.size()], signal.getNumSamples() - pos);
        // For a mono signal the second pointer repeats channel 0, so the array holds no
        // out-of-range pointer while the view still has one channel. The view refers to the
        // signal's own samples, so processCore changes the signal in place.
        float* channels[2] = { signal.getWritePointer (0) + pos,
                               signal.getWritePointer (signal.getNumChannels() > 1 ? 1 : 0) + pos };
        juce::AudioBuffer<float> view (channels, signal.getNumChannels(), n);
        band.processCore (view);
        pos += n;
    }
}

// Detector frozen at a fixed gain: both ballistics coefficients at 1 keep the envelope and the gain.
void freezeGain (DynEqBand& band, float gain)
{
    // Call this after prepare or updateDetectorCoefficients, as both write new ballistics over
    // these values. Linked and per-channel state get the same gain, so the result does not depend
    // on which detector the band uses. The floor is a linear gain, and 0 lets the tests hold a
    // gain of 0, which a higher floor would lift.
    band.attackCoef = band.releaseCoef = 1.0f;
    band.linkedGain = gain;
    band.linkedEnv = 1.0f;
    band.channelGain = { gain, gain };
    band.channelEnv = { 1.0f, 1.0f };
    band.grFloor = 0.0f;
}

std::vector<float> coreImpulseResponse (DynEqBand& band, int length, float amp = 1.0f)
{
    // The whole response is taken in one mono block, so length must not exceed the prepared block
    // size. Dividing by amp scales the result back to a unit impulse, which needs a non-zero amp
    // and a gain that does not follow the level; the caller freezes the gain first.
    juce::AudioBuffer<float> buf (1, length);
    buf.clear();
    buf.setSample (0, 0, amp);
    band.processCore (buf);
    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = buf.getSample (0, i) / amp;
    return ir;
}

// Analytic Butterworth polynomial of order N at s (standard factorisation).
std::complex<double> butterworthPoly (std::complex<double> s, int order)
{
    // An odd order contributes one real factor s + 1, and the loop adds a quadratic for each
    // conjugate pole pair. Order 3 gives (s + 1)(s^2 + s + 1), since 2 sin(pi / 6) = 1; order 1
    // skips the loop.
    std::complex<double> b = (order % 2) ? s + 1.0 : std::complex<double> (1.0);
    for (int k = 1; k <= order / 2; ++k)
        b *= s * s + 2.0 * std::sin ((2.0 * k - 1.0) * pi / (2.0 * order)) * s + 1.0;
    return b;
}

// Analytic response of the three-band crossover path with middle gain g.
std::complex<double> crossoverResponse (double f, double fl, double fh, int order, double g, double rate)
{
    const std::complex<double> j (0.0, 1.0);
    // Returning h * h makes each filter two equal Butterworth filters in series, so it is 6 dB
    // down at its edge rather than 3 dB.
    auto lp = [&] (double fc) { const auto s = j * warped (f, fc, rate); const auto h = 1.0 / butterworthPoly (s, order); return h * h; };
    auto hp = [&] (double fc) { const auto s = j * warped (f, fc, rate); const auto h = std::pow (s, order) / butterworthPoly (s, order); return h * h; };
    // Squared low-pass and high-pass responses sum to an all-pass only with this sign. For order 1
    // the difference (1 - s^2) / (1 + s)^2 reduces to (1 - s) / (1 + s), which has magnitude 1; a
    // plain sum would leave a notch at the edge.
    const double k = (order % 2) ? -1.0 : 1.0;
    // With g = 1 the four terms factor into (lp(fl) + k hp(fl)) (lp(fh) + k hp(fh)), a product of
    // two all-passes, so the magnitude is 0 dB everywhere. The gain g touches just the term that
    // lies above fl and below fh.
    return g * k * lp (fh) * hp (fl) + lp (fh) * lp (fl) + k * hp (fh) * lp (fl) + k * k * hp (fh) * hp (fl);
}

// Magnitude of a peaking section (Audio EQ Cookbook) of gain gainDb at fc, evaluated at f.
double peakingDb (double f, double fc, double gainDb, double q, double rate)
{
    // The gain is split between numerator and denominator, hence the 40. At f = fc the terms
    // without alpha cancel and the ratio becomes A squared: -6 dB gives A = 0.708 and a response
    // of 0.501, which is -6 dB again.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * fc / rate, alpha = std::sin (w0) / (2.0 * q);
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * f / rate);
    const auto num = (1.0 + alpha * A) - 2.0 * std::cos (w0) * z + (1.0 - alpha * A) * z * z;
    const auto den = (1.0 + alpha / A) - 2.0 * std::cos (w0) * z + (1.0 - alpha / A) * z * z;
    return 20.0 * std::log10 (std::abs (num / den));
}
} // namespace

// These values can be loaded by one thread while another stores them. Turning one into a plain
// float would make such an access a data race, so the build stops here instead.
static_assert (std::is_same_v<decltype (DynEqBand::grDb), std::atomic<float>>);
static_assert (std::is_same_v<decltype (DynEqBand::bankNorm), std::atomic<float>>);
static_assert (std::is_same_v<decltype (DynEqBand::bankGainDb)::value_type, std::atomic<float>>);
static_assert (std::is_same_v<decltype (DynEqBand::bankFreqHz)::value_type, std::atomic<float>>);

// ---- peak types: static reduction ---------------------------------------------------------------

TEST (DynEqBandCore, PeakNatStaticReductionFollowsRatioAndFloor)
{
    // The expected reduction is overDb * (1 - 1 / ratio), limited by the floor and zero below the
    // threshold. 12 dB over at ratio 4 gives 12 * 0.75 = 9 dB; at ratio 20 it would be 11.4 dB,
    // but the -6 dB floor holds it at 6.
    struct Case { float threshold; float ratio; float overDb; float floorDb; double expectedDb; };
    const Case cases[] = {
        { -20.0f, 4.0f, 12.0f, -96.0f, 9.0 },
        { -30.0f, 2.0f, 6.0f, -96.0f, 3.0 },
        { -12.0f, 20.0f, 10.0f, -96.0f, 9.5 },
        { -20.0f, 20.0f, 12.0f, -6.0f, 6.0 },     // capped by the floor
        { -20.0f, 1.0f, 12.0f, -96.0f, 0.0 },     // ratio 1: no reduction
        { -20.0f, 4.0f, -6.0f, -96.0f, 0.0 },     // below the threshold
    };
    const double rate = 48000.0, f0 = 7000.0;
    for (const auto& c : cases)
    {
        for (int phase : { (int) DynEqPhaseMin, (int) DynEqPhaseNat })
        {
            DynEqBand band;
            band.mode = DynEqModePeak;
            band.phase = phase;
            band.freqHz = (float) f0;
            band.thresholdDb = c.threshold;
            band.ratio = c.ratio;
            // The field takes a linear gain, so -6 dB becomes 0.501 and -96 dB about 0.000016.
            band.grFloor = std::pow (10.0f, c.floorDb / 20.0f);
            // The coefficients from prepare are replaced straight afterwards; in the other order
            // the override would be lost. Equal attack and release matter, because a faster attack
            // would pull the envelope above the mean power and shift the measured reduction.
            band.prepare (spec (rate, 480));
            // Symmetric 30 ms ballistics: the envelope settles on the tone's mean power.
            band.attackCoef = band.releaseCoef = std::exp (-1.0f / (0.03f * (float) rate));

            // The threshold is compared with mean power, and a sine of amplitude a has an RMS
            // level of a / sqrt(2), hence the factor. For -20 dB plus 12 dB over, the RMS level is
            // 0.398 and the amplitude 0.563.
            const float amp = std::sqrt (2.0f) * std::pow (10.0f, (c.threshold + c.overDb) / 20.0f);
            juce::AudioBuffer<float> sig (2, (int) rate * 2);
            double ph = 0.0;
            fillSine (sig, 0, sig.getNumSamples(), f0, rate, amp, ph);
            runCore (band, sig, { 480 });

            SCOPED_TRACE (testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio
                                             << " over " << c.overDb << " phase " << phase);
            // At 48 kHz, 9600 samples hold exactly 1400 cycles of 7 kHz, which toneAmplitude needs
            // to avoid leakage. They are the last 0.2 s of 2 s, about 60 time constants after the
            // start.
            const int n = 9600;
            const double out = toneAmplitude (sig.getReadPointer (0) + sig.getNumSamples() - n, n, f0, rate);
            EXPECT_NEAR (20.0 * std::log10 (out / amp), -c.expectedDb, 0.1);
            EXPECT_NEAR (band.grDb.load(), -c.expectedDb, 0.1);
            EXPECT_GE (band.grDb.load(), c.floorDb - 1e-3);
        }
    }
}

TEST (DynEqBandCore, IdlePeakNatReturnsTheInputExactly)
{
    DynEqBand band;
    band.mode = DynEqModePeak;
    band.thresholdDb = 0.0f;
    band.prepare (spec (48000.0, 256));
    std::mt19937 rng (1234u);
    // Peaks of 0.05 are -26 dB, well under the 0 dB threshold, so no reduction may start.
    std::uniform_real_distribution<float> dist (-0.05f, 0.05f);
    juce::AudioBuffer<float> sig (2, 4096);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            sig.setSample (c, i, dist (rng));
    // The reference must be copied before the run, which overwrites sig. The comparison is exact
    // rather than within a tolerance, so even a filter split and recombined with rounding error
    // would fail.
    juce::AudioBuffer<float> ref (sig);
    runCore (band, sig, { 256, 100, 17 });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (sig.getSample (c, i), ref.getSample (c, i)) << "seed 1234, channel " << c << " sample " << i;
    EXPECT_EQ (band.grDb.load(), 0.0f);
}

TEST (DynEqBandCore, WeightSparesOneChannelOfALinkedBand)
{
    for (float w : { 1.0f, -1.0f })
    {
        DynEqBand band;
        band.mode = DynEqModePeak;
        band.weight = w;
        band.prepare (spec (48000.0, 480));
        // A held gain of 0.25 takes the level detector out of the test, leaving the weight as the
        // sole cause of a difference between the channels. The band frequency is left at its
        // default, and the full 12 dB cut expected below relies on that default placing the band
        // at the 7 kHz tone.
        freezeGain (band, 0.25f);
        juce::AudioBuffer<float> sig (2, 9600);
        double ph = 0.0;
        fillSine (sig, 0, 9600, 7000.0, 48000.0, 0.5f, ph);
        runCore (band, sig, { 480 });
        // A weight of +1 leaves channel 0 alone and -1 leaves channel 1 alone, while the opposite
        // channel keeps the full cut. Both are measured over the second 4800 samples, exactly 700
        // cycles, after the filters have settled.
        const int spared = w > 0 ? 0 : 1, cut = 1 - spared;
        const double a = toneAmplitude (sig.getReadPointer (spared) + 4800, 4800, 7000.0, 48000.0);
        const double b = toneAmplitude (sig.getReadPointer (cut) + 4800, 4800, 7000.0, 48000.0);
        EXPECT_NEAR (20.0 * std::log10 (a / 0.5), 0.0, 0.01) << "weight " << w;
        EXPECT_NEAR (20.0 * std::log10 (b / 0.5), 20.0 * std::log10 (0.25), 0.05) << "weight " << w;
    }
}

// ---- LIN ----------------------------------------------------------------------------------------

TEST (DynEqBandCore, LinIdleIsAnExactDelayAndBlockSplitsDoNotMatter)
{
    for (int mode : { (int) DynEqModePeak, (int) DynEqModePeak48, (int) DynEqModePeak12 })
    {
        std::vector<juce::AudioBuffer<float>> results;
        // Each split list gets a fresh band and a generator restarted from the same seed, so both
        // runs see identical input. No block is larger than the prepared 512 samples.
        for (const auto& splits : std::vector<std::vector<int>> { { 512 }, { 1, 37, 300, 512, 64 } })
        {
            DynEqBand band;
            band.mode = mode;
            band.phase = DynEqPhaseLin;
            band.thresholdDb = -30.0f;
            band.prepare (spec (48000.0, 512));
            std::mt19937 rng (99u);
            std::normal_distribution<float> dist (0.0f, 0.003f);
            juce::AudioBuffer<float> sig (2, 8192);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 8192; ++i)
                    sig.setSample (c, i, dist (rng));
            // Noise with a deviation of 0.003 is about -50 dB, below the -30 dB threshold. The
            // delay of 256 samples is half the length of the 513-tap linear-phase kernel, and the
            // output before it must be exactly zero.
            juce::AudioBuffer<float> quiet (sig);
            runCore (band, quiet, splits);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 8192; ++i)
                    ASSERT_EQ (quiet.getSample (c, i), i < 256 ? 0.0f : sig.getSample (c, i - 256))
                        << "seed 99, mode " << mode << " channel " << c << " sample " << i;

            // Loud content reduced by the band: still identical for any block split.
            double ph = 0.0;
            fillSine (sig, 0, 8192, 7000.0, 48000.0, 0.5f, ph, true);
            // The band keeps its delay line and detector state from the quiet pass. That does not
            // disturb the comparison, because both split lists have fed the same samples in the
            // same order.
            runCore (band, sig, splits);
            EXPECT_LT (band.grDb.load(), -1.0f);
            results.push_back (sig);
        }
        // Exact equality requires that gain and filter state do not depend on where a block ends.
        // A gain computed once per block would already differ here.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8192; ++i)
                ASSERT_EQ (results[0].getSample (c, i), results[1].getSample (c, i)) << "mode " << mode << " sample " << i;
    }
}

// ---- crossover path -----------------------------------------------------------------------------

TEST (DynEqBandCore, CrossoverIsFlatAtUnityGainAndRemovesTheMiddleBandAtZero)
{
    struct Case { int mode; int order; };
    const Case cases[] = { { DynEqModePeak12, 1 }, { DynEqModePeak24, 2 }, { DynEqModePeak48, 4 },
                           { DynEqModePeak96, 8 }, { DynEqModePeak128, 11 } };
    const double rate = 48000.0, f0 = 4000.0;
    // The edges lie half the bandwidth on either side of the centre: 2 octaves around 4 kHz give 2
    // kHz and 8 kHz.
    const double fl = f0 * 0.5, fh = f0 * 2.0;   // 2 octaves
    for (const auto& c : cases)
    {
        for (int phase : { (int) DynEqPhaseMin, (int) DynEqPhaseNat })
        {
            for (float g : { 1.0f, 0.0f, 0.5f })
            {
                DynEqBand band;
                band.mode = c.mode;
                band.phase = phase;
                band.freqHz = (float) f0;
                band.bandwidthOct = 2.0f;
                // The block size equals the impulse length because coreImpulseResponse sends
                // everything in one call. The gain is frozen after this, since an impulse would
                // otherwise drive the detector and the response would no longer be linear.
                band.prepare (spec (rate, 16384));
                freezeGain (band, g);
                const auto ir = coreImpulseResponse (band, 16384);
                SCOPED_TRACE (testing::Message() << "mode " << c.mode << " phase " << phase << " g " << g);
                for (double f : { 50.0, 500.0, 1500.0, 2000.0, 3000.0, 4000.0, 5500.0, 8000.0, 12000.0, 20000.0 })
                {
                    const double expected = 20.0 * std::log10 (std::abs (crossoverResponse (f, fl, fh, c.order, g, rate)));
                    const double measured = magnitudeDb (ir, f, rate);
                    // This check does not use the analytic formula, so a mistake shared by formula
                    // and filter would still show up as a response that is not flat.
                    if (g == 1.0f)
                    {
                        EXPECT_NEAR (measured, 0.0, 0.01) << f;
                    }
                    // Deep in a notch a tiny absolute error is a large error in dB, so values
                    // below -40 dB are held to an upper limit instead of a match.
                    if (expected > -40.0)
                        EXPECT_NEAR (measured, expected, 0.05) << f;
                    else
                        EXPECT_LT (measured, -35.0) << f;
                }
                // Lower orders are too shallow for these limits. At 4 kHz the bilinear frequency
                // ratio to the 2 kHz edge is 2.04, so the lower branch is down by about 49 dB at
                // order 4 but just 14 dB at order 1.
                if (g == 0.0f && c.order >= 4)
                {
                    EXPECT_LT (magnitudeDb (ir, f0, rate), -20.0);
                    EXPECT_NEAR (magnitudeDb (ir, 200.0, rate), 0.0, 0.05);
                    EXPECT_NEAR (magnitudeDb (ir, 22000.0, rate), 0.0, 0.2);
                }
            }
        }
    }
}

// ---- shelves ------------------------------------------------------------------------------------

TEST (DynEqBandCore, ShelfCascadePlateauEqualsTheBlockGain)
{
    struct Case { float bw; int stages; };
    // Narrower settings need more stages, from one at 0.7 octaves up to eight at 0.1. The plateau
    // must still equal the band gain, so the stages together may not apply it more than once.
    const Case cases[] = { { 0.1f, 8 }, { 0.2f, 6 }, { 0.3f, 5 }, { 0.5f, 3 }, { 0.7f, 1 }, { 2.0f, 1 } };
    const double rate = 48000.0;
    for (int mode : { (int) DynEqModeHiShelf, (int) DynEqModeLoShelf })
    {
        for (const auto& c : cases)
        {
            for (float g : { 0.5f, 0.1f, 1.0f })
            {
                for (float w : { 0.0f, 0.5f })
                {
                    DynEqBand band;
                    band.mode = mode;
                    band.bandwidthOct = c.bw;
                    band.freqHz = 2000.0f;
                    band.weight = w;
                    band.prepare (spec (rate, 8192));
                    freezeGain (band, g);
                    juce::AudioBuffer<float> buf (2, 8192);
                    buf.clear();
                    buf.setSample (0, 0, 1.0f);
                    buf.setSample (1, 0, 1.0f);
                    band.processCore (buf);
                    // Channel 0 is the one measured because a positive weight spares it, which
                    // makes the weighted gain visible here.
                    std::vector<float> ir (buf.getReadPointer (0), buf.getReadPointer (0) + 8192);
                    // The plateau is the response at DC (low shelf) or at the Nyquist rate (high shelf).
                    const double plateau = magnitudeDb (ir, mode == DynEqModeLoShelf ? 0.0 : rate * 0.5, rate);
                    // The weight scales the removed part, not the gain in dB. With g = 0.1 and w =
                    // 0.5 the result is 1 - 0.9 * 0.5 = 0.55, about -5.2 dB; with w = 0 it is g
                    // itself.
                    const double geff = 1.0 - (1.0 - g) * (w > 0.0f ? 1.0 - w : 1.0);
                    SCOPED_TRACE (testing::Message() << "mode " << mode << " bw " << c.bw << " g " << g << " weight " << w);
                    EXPECT_NEAR (plateau, 20.0 * std::log10 (geff), 0.05);
                    const double other = magnitudeDb (ir, mode == DynEqModeLoShelf ? rate * 0.5 : 0.0, rate);
                    EXPECT_NEAR (other, 0.0, 0.05);
                    // A non-zero weight gives the channels different gains, so the stage count is
                    // then read per channel; otherwise the shared count applies. The meter still
                    // shows g, because channel 1 keeps the full reduction.
                    EXPECT_EQ (w > 0.0f ? band.shelfFilterCount[0] : band.shelfStageCount, c.stages);
                    EXPECT_NEAR (band.grDb.load(), 20.0 * std::log10 (g), 1e-3) << "the deepest gain of both channels";
                }
            }
        }
    }
}

// ---- SP ADAPT -----------------------------------------------------------------------------------

TEST (DynEqBandCore, AdaptiveBankMovesOneSectionForOneTone)
{
    const double rate = 48000.0;
    DynEqBand band;
    band.mode = DynEqModeSpAdapt;
    band.freqHz = 3000.0f;
    band.bandwidthOct = 1.0f;
    band.thresholdDb = -30.0f;
    band.ratio = 4.0f;
    band.prepare (spec (rate, 480));

    // The frequency is read after prepare, which lays out the bank. Index 3 is the middle of the
    // seven sections, so the tone has neighbours on both sides.
    const double f = band.bankFreqHz[3].load();
    // 3 dB over the section threshold (threshold + 11.5 dB), as mean power.
    const float amp = std::sqrt (2.0f) * std::pow (10.0f, (-30.0f + 11.5f + 3.0f) / 20.0f);
    juce::AudioBuffer<float> sig (2, (int) rate * 2);
    double ph = 0.0;
    fillSine (sig, 0, sig.getNumSamples(), f, rate, amp, ph);
    runCore (band, sig, { 480 });

    // The section at the tone moves; its neighbours, which overlap it, move by less than half as much;
    // the rest stay at 0 dB.
    const float moved = band.bankGainDb[3].load();
    EXPECT_LT (moved, -3.0f);
    for (int k = 0; k < 7; ++k)
    {
        const float g = band.bankGainDb[(size_t) k].load();
        // Gains are negative, so a value greater than half of moved means a smaller cut. The
        // neighbours may react because their detectors overlap the tone.
        if (k == 2 || k == 4)
        {
            EXPECT_GT (g, 0.5f * moved) << "section " << k;
        }
        else if (k != 3)
        {
            EXPECT_EQ (g, 0.0f) << "section " << k;
        }
    }
    EXPECT_EQ (band.bankNorm.load(), 1.0f);
    EXPECT_FLOAT_EQ (band.grDb.load(), moved);

    // The cut at the tone is the product of the seven peaking sections (Audio EQ Cookbook, Q from the span).
    const double span = 0.6 + 2.4 * (1.0 - 0.1) / 1.4;
    // The span formula gives 2.143 octaves for a 1 octave band. Six gaps of 0.357 octaves times
    // 1.75 give a section width of 0.625 octaves, above the 0.45 minimum, and 0.3466 is ln(2) / 2
    // from the usual conversion of bandwidth to Q. The result is a Q of about 2.29.
    const double q = 1.0 / (2.0 * std::sinh (0.3466 * std::max (span / 6.0 * 1.75, 0.45)));
    double expectedDb = 0.0;
    for (int k = 0; k < 7; ++k)
        expectedDb += peakingDb (f, band.bankFreqHz[(size_t) k].load(), band.bankGainDb[(size_t) k].load(), q, rate);
    const int n = 9600;
    const double out = toneAmplitude (sig.getReadPointer (0) + sig.getNumSamples() - n, n, f, rate);
    EXPECT_NEAR (20.0 * std::log10 (out / amp), expectedDb, 0.1);
    // The sections run in series, so the skirts of the neighbours deepen the cut at the tone
    // beyond what its own section does. The total must exceed the section gain by at least half a
    // dB.
    EXPECT_LT (expectedDb, moved - 0.5);
}

TEST (DynEqBandCore, AdaptiveBankLimitsBroadbandReduction)
{
    const double rate = 48000.0;
    for (bool link : { true, false })
    {
        DynEqBand band;
        band.mode = DynEqModeSpAdapt;
        band.freqHz = 4000.0f;
        band.bandwidthOct = 1.5f;
        band.thresholdDb = -50.0f;
        band.ratio = 10.0f;
        band.stereoLink = link;
        band.listen = true;
        band.prepare (spec (rate, 512));

        std::mt19937 rng (4242u);
        // A deviation of 0.3 is about -10 dB over the full spectrum, far above the -50 dB
        // threshold, so each section has enough energy to react.
        std::normal_distribution<float> dist (0.0f, 0.3f);
        juce::AudioBuffer<float> sig (2, 512 * 120);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sig.getNumSamples(); ++i)
                sig.setSample (c, i, dist (rng));
        // Processing happens in place, so each block is saved before the call. After the loop this
        // buffer holds the input of the final block, the one deltaBuffer describes.
        juce::AudioBuffer<float> last (2, 512);
        for (int pos = 0; pos < sig.getNumSamples(); pos += 512)
        {
            float* ch[2] = { sig.getWritePointer (0) + pos, sig.getWritePointer (1) + pos };
            last.copyFrom (0, 0, ch[0], 512);
            last.copyFrom (1, 0, ch[1], 512);
            juce::AudioBuffer<float> view (ch, 2, 512);
            band.processCore (view);
        }
        SCOPED_TRACE (testing::Message() << "seed 4242, link " << link);
        const float norm = band.bankNorm.load();
        EXPECT_GE (norm, 0.12f);
        // A norm below 1 shows that the summed reduction was scaled back, and 0.12 is the lowest
        // scale accepted.
        EXPECT_LT (norm, 1.0f);
        float deepest = 0.0f;
        for (auto& g : band.bankGainDb)
        {
            EXPECT_LT (g.load(), -1.0f);
            EXPECT_GE (g.load(), -96.0f);
            deepest = std::min (deepest, g.load());
        }
        // The meter reports the deepest section after scaling: a section at -20 dB with a norm of
        // 0.5 would read -10 dB.
        EXPECT_FLOAT_EQ (band.grDb.load(), deepest * norm);

        // The listen signal is the part the band removed.
        ASSERT_TRUE (band.deltaReady);
        ASSERT_EQ (band.deltaBuffer.getNumSamples(), 512);
        const int end = sig.getNumSamples() - 512;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; i += 7)
                EXPECT_NEAR (band.deltaBuffer.getSample (c, i), last.getSample (c, i) - sig.getSample (c, end + i), 1e-5f);
    }
}

// ---- stereo detection and redesign --------------------------------------------------------------

TEST (DynEqBandCore, UnlinkedChannelsDetectOnTheirOwnAndMonoBlocksAlwaysLink)
{
    const double rate = 48000.0, f0 = 7000.0;
    for (int mode : { (int) DynEqModePeak, (int) DynEqModePeak48, (int) DynEqModeHiShelf, (int) DynEqModeSpAdapt })
    {
        DynEqBand band;
        band.mode = mode;
        band.stereoLink = false;
        band.thresholdDb = -30.0f;
        band.ratio = 8.0f;
        band.prepare (spec (rate, 480));
        juce::AudioBuffer<float> sig (2, 48000);
        // Channel 0 stays silent and the tone goes to channel 1, so any link between the detectors
        // would change how strongly the loud channel is reduced.
        sig.clear();
        double ph = 0.0;
        juce::AudioBuffer<float> tone (1, 48000);
        fillSine (tone, 0, 48000, f0, rate, 0.5f, ph);
        sig.copyFrom (1, 0, tone, 0, 0, 48000);
        auto in = sig;
        runCore (band, sig, { 480 });
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        const double loud = toneAmplitude (sig.getReadPointer (1) + 38400, 9600, f0, rate);
        EXPECT_LT (20.0 * std::log10 (loud / 0.5), -3.0) << "the loud channel is reduced";
        double quiet = 0.0;
        for (int i = 0; i < 48000; ++i)
            quiet = std::max (quiet, (double) std::abs (sig.getSample (0, i)));
        EXPECT_EQ (quiet, 0.0) << "the silent channel is untouched";
        // The meter follows the channel with the deeper cut, even though the other one is idle.
        EXPECT_LT (band.grDb.load(), -3.0f);

        // The same tone in a mono block with the link off: the linked detector serves it.
        DynEqBand mono;
        mono.mode = mode;
        mono.stereoLink = false;
        mono.thresholdDb = -30.0f;
        mono.ratio = 8.0f;
        mono.prepare (spec (rate, 480, 1));
        auto t = tone;
        runCore (mono, t, { 480 });
        // The adaptive bank is left out because its reduction is held per section in bankGainDb.
        // In the other modes a channel gain still at 1 proves that the linked detector did the
        // work.
        if (mode != DynEqModeSpAdapt)
        {
            EXPECT_LT (mono.linkedGain, 1.0f);
            EXPECT_EQ (mono.channelGain[0], 1.0f);
        }
        // A mono block must be reduced just as much as the loud channel of the unlinked stereo
        // run, in the meter and in the measured tone.
        EXPECT_NEAR (mono.grDb.load(), band.grDb.load(), 0.05f);
        EXPECT_NEAR (toneAmplitude (t.getReadPointer (0) + 38400, 9600, f0, rate), loud, loud * 0.02);
    }
}

TEST (DynEqBandCore, PendingDesignMovesTheBandBeforeTheNextBlock)
{
    const double rate = 48000.0;
    DynEqBand band;
    band.mode = DynEqModePeak24;
    band.freqHz = 7000.0f;
    band.thresholdDb = -30.0f;
    band.ratio = 8.0f;
    band.prepare (spec (rate, 480));
    juce::AudioBuffer<float> sig (2, 24000);
    double ph = 0.0;
    fillSine (sig, 0, 24000, 2000.0, rate, 0.3f, ph);
    // The first pass runs on a copy, so the second pass starts from the unprocessed tone.
    auto first = sig;
    runCore (band, first, { 480 });
    EXPECT_GT (band.grDb.load(), -0.5f) << "2 kHz is outside a band at 7 kHz";

    // Writing the frequency does not redesign the filters by itself. The flag asks processCore to
    // do so at its next block, which also clears it, while updateDetectorCoefficients renews the
    // frequency-dependent ballistics at once. Without the flag the band would stay at 7 kHz and
    // miss the 2 kHz tone.
    band.freqHz = 2000.0f;
    band.designPending = true;
    band.updateDetectorCoefficients();
    runCore (band, sig, { 480 });
    EXPECT_FALSE (band.designPending);
    EXPECT_LT (band.grDb.load(), -6.0f);
    // The last 9600 samples hold 400 whole cycles of 2 kHz and leave 0.3 s for the new band to
    // settle.
    EXPECT_LT (20.0 * std::log10 (toneAmplitude (sig.getReadPointer (0) + 14400, 9600, 2000.0, rate) / 0.3), -6.0);
}

// The detector filters run the two channels side by side: with the gain held at 1 the listen signal is the
// detector band itself, which must be sample for sample what the library filters give each channel alone
// (the band-pass for the peak and high-shelf shapes, the two low-pass sections for the low shelf), over
// blocks of several sizes, across a near-silent stretch where the states are flushed at block ends, in
// stereo and in mono.
TEST (DynEqBandCore, DetectorFiltersMatchTheLibraryFilters)
{
    struct Case { int mode; int channels; double rate; };
    const Case cases[] = { { DynEqModePeak, 2, 48000.0 }, { DynEqModeHiShelf, 2, 48000.0 }, { DynEqModeLoShelf, 2, 48000.0 },
                           { DynEqModePeak, 1, 48000.0 }, { DynEqModeLoShelf, 1, 44100.0 }, { DynEqModeLoShelf, 2, 96000.0 } };
    constexpr unsigned seed = 4601;
    std::printf ("detector filter noise seed %u\n", seed);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", channels " << c.channels << ", rate " << c.rate);
        const double rate = c.rate;
        DynEqBand band;
        band.mode = c.mode;
        band.phase = DynEqPhaseNat;
        band.freqHz = 3000.0f;
        band.prepare (spec (rate, 512, c.channels));
        band.listen = true;
        freezeGain (band, 1.0f);

        const auto copyOf = [] (const DynEqBand::Duplicator& d)
        {
            // The raw coefficients are normalised and stored without a0, as b0, b1, b2, a1, a2.
            // The assignment expects six values, so a0 = 1 is put back at index 3; dividing by it
            // changes no bit. Each copy owns its filter memory, so running it does not disturb the
            // band.
            const float* k = d.state->getRawCoefficients();
            auto copy = std::make_unique<DynEqBand::Duplicator>();
            *copy->state = std::array<float, 6> { k[0], k[1], k[2], 1.0f, k[3], k[4] };
            copy->prepare ({ 48000.0, 4096, 2 });
            return copy;
        };
        auto lowA = copyOf (band.detLowpass[0]), lowB = copyOf (band.detLowpass[1]), bandPass = copyOf (band.detBandpass);
        const bool lowShelf = c.mode == DynEqModeLoShelf;

        std::mt19937 rng (seed);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        const int total = 20000;
        juce::AudioBuffer<float> signal (c.channels, total);
        // Samples 8000 to 13999 are scaled down to around 1e-10, so the filter states decay far
        // enough to be flushed. The generator still advances there, and full-level noise
        // afterwards shows whether both sides resume from equal states.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                signal.setSample (ch, i, noise (rng) * (i >= 8000 && i < 14000 ? 1.0e-9f : 1.0f));

        const int sizes[] = { 512, 37, 200, 1, 300 };
        size_t next = 0;
        for (int pos = 0; pos < total;)
        {
            const int n = std::min (sizes[next++ % std::size (sizes)], total - pos);
            juce::AudioBuffer<float> block (c.channels, n), expected (c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                block.copyFrom (ch, 0, signal, ch, pos, n);
                expected.copyFrom (ch, 0, signal, ch, pos, n);
            }
            // The reference filters get the same block boundaries as the band. The flush happens
            // at block ends, so a different split could leave different states and break the exact
            // match.
            juce::dsp::AudioBlock<float> e (expected);
            juce::dsp::ProcessContextReplacing<float> context (e);
            if (lowShelf)
            {
                lowA->process (context);
                lowB->process (context);
            }
            else
                bandPass->process (context);

            band.processCore (block);
            // The listen buffer is read before the next call replaces it, and only the first n
            // samples belong to this block.
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (band.deltaBuffer.getSample (ch, i), expected.getSample (ch, i))
                        << "channel " << ch << ", sample " << pos + i;
            pos += n;
        }
    }
}
