// The compressor's band split (one-pole and Linkwitz-Riley) and its key filters.
#include "dsp/dynamics/CompressorEngine.h"
#include "DspTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace
{
// Checks CompressorEngine's band split and key filters by running samples through them one at a
// time and comparing the measured spectra with Butterworth curves, squared for the split and plain
// for the key. Split tests mostly build the engine with makeEngine and take the response of the
// three parts and their sum from splitImpulse. Key tests set the fields on their own engine and
// call applyKeyFilters directly. Each impulse response comes from a newly prepared engine, so no
// earlier filter state leaks into it. Field changes after prepare are followed by an explicit
// update call where a new filter design is expected.
struct SplitResponse
{
    std::vector<float> low, band, high, sum;
};

// Feeds a unit impulse to channel 0 and records each part's response and the sample-wise sum. The
// engine must be at rest, and length must cover the decay of the filters, because the spectra are
// later computed from this cut-off record.
SplitResponse splitImpulse (CompressorEngine& engine, int length)
{
    SplitResponse r;
    for (auto* v : { &r.low, &r.band, &r.high, &r.sum })
        v->assign ((size_t) length, 0.0f);
    for (int n = 0; n < length; ++n)
    {
        float lo, bd, hi;
        engine.splitBandSample (0, n == 0 ? 1.0f : 0.0f, lo, bd, hi);
        r.low[(size_t) n] = lo;
        r.band[(size_t) n] = bd;
        r.high[(size_t) n] = hi;
        r.sum[(size_t) n] = lo + bd + hi;
    }
    return r;
}

// The fields are set before prepare, because prepare designs the filters from them. The tests read
// bandSections and bandOddOrder straight after this call.
std::unique_ptr<CompressorEngine> makeEngine (double rate, float lowHz, float highHz, int slope)
{
    auto engine = std::make_unique<CompressorEngine>();
    engine->bandLowHz = lowHz;
    engine->bandHighHz = highHz;
    engine->bandSlopeDb = slope;
    engine->prepare ({ rate, 512, 2 });
    return engine;
}

// Linkwitz-Riley magnitude (squared Butterworth) of one crossover side, linear.
double lrPower (bool highPass, double f, double fc, double rate, int order)
{
    // One Linkwitz-Riley side is two equal Butterworth filters in series, so its amplitude is the
    // Butterworth amplitude squared, hence the division by 10 and not 20. At the corner, -3.01 dB
    // gives 0.5, which is an amplitude of -6.02 dB.
    return std::pow (10.0, dyntest::butterworthDb (highPass, f, fc, rate, order) / 10.0);
}

std::vector<double> logFrequencies (double from, double to, int count)
{
    std::vector<double> f;
    // Both end points are included, so count must be at least 2; a count of 1 would divide zero by
    // zero. From 20 to 20000 in 24 points, each step is a factor of about 1.35.
    for (int i = 0; i < count; ++i)
        f.push_back (from * std::pow (to / from, (double) i / (count - 1)));
    return f;
}
} // namespace

TEST (CompressorBandSplit, SlopeChoicesGiveTheirOrders)
{
    const int slopes[] = { 6, 12, 24, 36, 48, 96, 128 };
    // Sections are half the Butterworth order, rounded up. 36 dB is order 3, so 2 sections with
    // the odd flag set; 128 dB runs as order 10, so 5. The 6 dB choice has 0 sections, which marks
    // the one-pole split.
    const int sections[] = { 0, 1, 1, 2, 2, 4, 5 };
    const bool odd[] = { false, true, false, true, false, false, false };
    for (size_t i = 0; i < std::size (slopes); ++i)
    {
        auto engine = makeEngine (48000.0, 100.0f, 5000.0f, slopes[i]);
        EXPECT_EQ (engine->bandSections, sections[i]) << slopes[i];
        EXPECT_EQ (engine->bandOddOrder, odd[i]) << slopes[i];
    }
}

TEST (CompressorBandSplit, OnePoleSplitSumsToTheInput)
{
    auto engine = makeEngine (48000.0, 100.0f, 5000.0f, 6);
    ASSERT_EQ (engine->bandSections, 0);
    const unsigned seed = 1234;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::printf ("random seed %u\n", seed);
    float worst = 0.0f;
    // One second of full-range noise. Unlike the steeper slopes, whose sum is only flat in
    // magnitude, the one-pole split must give back the input sample itself, so the error is
    // measured in the time domain.
    for (int n = 0; n < 48000; ++n)
    {
        const float x = dist (rng);
        float lo, bd, hi;
        engine->splitBandSample (0, x, lo, bd, hi);
        worst = std::max (worst, std::abs ((lo + bd + hi) - x));
    }
    // Only single-precision rounding of the three additions remains.
    EXPECT_LE (worst, 3.0f * std::numeric_limits<float>::epsilon());
}

// Full Linkwitz-Riley split: the three parts sum to an all-pass (flat within 0.02 dB) and each part has
// the squared Butterworth magnitude of its crossovers.
TEST (CompressorBandSplit, AllPassSplitIsFlatAndBandsAreLinkwitzRiley)
{
    const int slopes[] = { 12, 24, 36, 48, 96, 128 };
    // Read with the same index as slopes. Each order adds 12 dB per octave, and 128 dB is taken
    // down to order 10.
    const int orders[] = { 1, 2, 3, 4, 8, 10 };
    const float edges[][2] = { { 200.0f, 2000.0f }, { 400.0f, 9000.0f }, { 1000.0f, 16000.0f } };

    for (const double rate : { 44100.0, 48000.0 })
        for (size_t s = 0; s < std::size (slopes); ++s)
            for (const auto& e : edges)
            {
                SCOPED_TRACE ("rate " + std::to_string (rate) + " slope " + std::to_string (slopes[s])
                              + " edges " + std::to_string (e[0]) + "/" + std::to_string (e[1]));
                auto engine = makeEngine (rate, e[0], e[1], slopes[s]);
                // 16384 samples are about 0.37 s at 44.1 kHz, which leaves time for the ringing of
                // the lowest edge, 200 Hz, to fade before the record ends.
                const auto r = splitImpulse (*engine, 16384);
                const int N = orders[s];
                for (const double f : logFrequencies (20.0, 20000.0, 24))
                {
                    EXPECT_NEAR (dyntest::magnitudeDb (r.sum, f, rate), 0.0, 0.02) << f;

                    const double low = lrPower (false, f, e[0], rate, N);
                    // The crossovers are chained: the lower one's high-pass output is what the
                    // upper one splits. Band and high therefore both carry the high-pass factor of
                    // e[0].
                    const double band = lrPower (true, f, e[0], rate, N) * lrPower (false, f, e[1], rate, N);
                    const double high = lrPower (true, f, e[0], rate, N) * lrPower (true, f, e[1], rate, N);
                    // The low part also runs the upper crossover's all-pass; its magnitude is the low-pass.
                    if (low > 0.1)
                    {
                        // Each part is compared only where its expected amplitude is above 0.1
                        // (-20 dB). Deep in a stop band, a tiny absolute error would already
                        // exceed 0.02 dB.
                        EXPECT_NEAR (dyntest::magnitudeDb (r.low, f, rate), 20.0 * std::log10 (low), 0.02) << f;
                    }
                    if (band > 0.1)
                    {
                        EXPECT_NEAR (dyntest::magnitudeDb (r.band, f, rate), 20.0 * std::log10 (band), 0.02) << f;
                    }
                    if (high > 0.1)
                    {
                        EXPECT_NEAR (dyntest::magnitudeDb (r.high, f, rate), 20.0 * std::log10 (high), 0.02) << f;
                    }
                }
            }
}

TEST (CompressorBandSplit, EdgesAtOrBelow25HzSkipTheirCrossover)
{
    // Band switched off: only the upper crossover runs; low is empty; band and high sum to an all-pass.
    auto off = makeEngine (48000.0, 5.0f, 48000.0f, 36);
    EXPECT_FALSE (off->isBandActive());
    const auto r = splitImpulse (*off, 8192);
    for (float v : r.low)
        ASSERT_EQ (v, 0.0f);
    for (const double f : logFrequencies (20.0, 20000.0, 12))
        EXPECT_NEAR (dyntest::magnitudeDb (r.sum, f, 48000.0), 0.0, 0.02) << f;

    // Upper edge at or below 25 Hz: low = crossover 0, high = the rest, band empty.
    auto lowOnly = makeEngine (48000.0, 300.0f, 20.0f, 24);
    const auto r2 = splitImpulse (*lowOnly, 8192);
    for (float v : r2.band)
        ASSERT_EQ (v, 0.0f);
    // At its own corner the low-pass is two Butterworth stages of -3.01 dB each.
    EXPECT_NEAR (dyntest::magnitudeDb (r2.low, 300.0, 48000.0), -6.02, 0.02);
    for (const double f : logFrequencies (20.0, 20000.0, 12))
        EXPECT_NEAR (dyntest::magnitudeDb (r2.sum, f, 48000.0), 0.0, 0.02) << f;

    // Both absent: everything goes to high.
    auto none = makeEngine (48000.0, 10.0f, 20.0f, 24);
    float lo, bd, hi;
    // With neither crossover running, no arithmetic touches the sample, so the checks ask for
    // exact values. Channel 1 is used here, while splitImpulse covers channel 0.
    none->splitBandSample (1, 0.75f, lo, bd, hi);
    EXPECT_EQ (lo, 0.0f);
    EXPECT_EQ (bd, 0.0f);
    EXPECT_EQ (hi, 0.75f);
}

TEST (CompressorBandSplit, BandActivity)
{
    CompressorEngine engine;
    // Either edge alone can activate the band: a low edge above 25 Hz or a high edge below 19000
    // Hz. Exactly 25 and exactly 19000 still count as inactive. The answer comes from the fields,
    // so no prepare is needed.
    const std::tuple<float, float, bool> cases[] = {
        { 5.0f, 48000.0f, false }, { 25.0f, 19000.0f, false }, { 25.5f, 48000.0f, true }, { 5.0f, 18999.0f, true },
    };
    for (const auto& [lo, hi, activeBand] : cases)
    {
        engine.bandLowHz = lo;
        engine.bandHighHz = hi;
        EXPECT_EQ (engine.isBandActive(), activeBand) << lo << " " << hi;
    }
}

TEST (CompressorKeyFilters, ThresholdsCompareTheFieldValues)
{
    CompressorEngine engine;
    engine.keyHighPassHz = 5.0f; // the key's default: the high-pass does not run
    engine.keyLowPassHz = 48000.0f;
    engine.keySlopeDb = 24;
    engine.prepare ({ 48000.0, 512, 2 });
    // Exact equality shows a true bypass; a filter with a very low or very high corner would
    // already change these samples.
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ (engine.applyKeyFilters (0, 0.5f), 0.5f);

    // 6 Hz runs the high-pass: DC is removed.
    engine.keyHighPassHz = 6.0f;
    // Brings the new field value into a running engine without another prepare.
    engine.updateKeyFilters();
    float y = 0.0f;
    // Two seconds of constant input. A 6 Hz high-pass has a time constant near 27 ms, so the step
    // at the start has long decayed when the last sample is checked.
    for (int n = 0; n < 96000; ++n)
        y = engine.applyKeyFilters (1, 0.5f);
    EXPECT_LT (std::abs (y), 1e-3f);

    // A low-pass field below 47000 Hz runs (clamped to 0.45 x rate); 48000 does not.
    CompressorEngine lp;
    lp.keyHighPassHz = 5.0f;
    lp.keyLowPassHz = 46000.0f;
    lp.keySlopeDb = 48;
    lp.prepare ({ 48000.0, 512, 2 });
    std::vector<float> h (4096, 0.0f);
    for (int n = 0; n < 4096; ++n)
        h[(size_t) n] = lp.applyKeyFilters (0, n == 0 ? 1.0f : 0.0f);
    // The clamped corner is 0.45 x 48000 = 21600 Hz. Key filters are plain Butterworth, so the
    // corner reads -3.01 dB and not the -6.02 dB of the band split.
    EXPECT_NEAR (dyntest::magnitudeDb (h, 21600.0, 48000.0), -3.01, 0.02);
    EXPECT_NEAR (dyntest::magnitudeDb (h, 23000.0, 48000.0), dyntest::butterworthDb (false, 23000.0, 21600.0, 48000.0, 8), 0.05);
}

TEST (CompressorKeyFilters, OrdersAndMagnitude)
{
    // A key slope counts 6 dB per order, and sections are half the order rounded up: 18 is order 3
    // with 2 sections, 128 is order 21 with 11. A slope of 3 still gets one section.
    const std::pair<int, int> slopeSections[] = { { 3, 1 }, { 6, 1 }, { 12, 1 }, { 18, 2 }, { 24, 2 }, { 96, 8 }, { 128, 11 } };
    for (const auto& [slope, sections] : slopeSections)
    {
        CompressorEngine engine;
        engine.keySlopeDb = slope;
        engine.prepare ({ 48000.0, 512, 2 });
        EXPECT_EQ (engine.keySections, sections) << slope;
    }

    // High-pass 150 Hz and low-pass 6 kHz, slope 24 (order 4): the product of the two Butterworth magnitudes.
    CompressorEngine engine;
    engine.keyHighPassHz = 150.0f;
    engine.keyLowPassHz = 6000.0f;
    engine.keySlopeDb = 24;
    engine.prepare ({ 48000.0, 512, 2 });
    std::vector<float> h (16384, 0.0f);
    for (int n = 0; n < 16384; ++n)
        h[(size_t) n] = engine.applyKeyFilters (1, n == 0 ? 1.0f : 0.0f);
    for (const double f : { 60.0, 150.0, 400.0, 1000.0, 4000.0, 6000.0, 9000.0 })
    {
        const double expected = dyntest::butterworthDb (true, f, 150.0, 48000.0, 4) + dyntest::butterworthDb (false, f, 6000.0, 48000.0, 4);
        EXPECT_NEAR (dyntest::magnitudeDb (h, f, 48000.0), expected, 0.01) << f;
    }
}

TEST (CompressorKeyFilters, LowPassStaysAboveHighPass)
{
    CompressorEngine engine;
    engine.keyHighPassHz = 1000.0f;
    engine.keyLowPassHz = 200.0f; // below the high-pass: the low-pass corner becomes 1001 Hz
    engine.keySlopeDb = 12;
    engine.prepare ({ 48000.0, 512, 2 });
    std::vector<float> h (16384, 0.0f);
    for (int n = 0; n < 16384; ++n)
        h[(size_t) n] = engine.applyKeyFilters (0, n == 0 ? 1.0f : 0.0f);
    // Both filters are near their corners here, so about -6 dB is expected. A low-pass left at 200
    // Hz would add about -28 dB at this frequency, far outside the tolerance.
    const double expected = dyntest::butterworthDb (true, 1000.0, 1000.0, 48000.0, 2) + dyntest::butterworthDb (false, 1000.0, 1001.0, 48000.0, 2);
    EXPECT_NEAR (dyntest::magnitudeDb (h, 1000.0, 48000.0), expected, 0.01);
}

TEST (CompressorFilters, ZeroRateLeavesDesignsAlone)
{
    auto engine = makeEngine (48000.0, 100.0f, 5000.0f, 48);
    const int bandSections = engine->bandSections, keySections = engine->keySections;
    const float lowPole = engine->bandLowPole;
    // No corner can be designed without a rate, so both updates must keep the last design. The new
    // fields would show if they were used: slope 6 would give 0 band sections instead of 2, and
    // key slope 128 would give 11.
    engine->sampleRate = 0.0f;
    engine->bandSlopeDb = 6;
    engine->bandLowHz = 1000.0f;
    engine->keySlopeDb = 128;
    engine->updateBandFilters();
    engine->updateKeyFilters();
    EXPECT_EQ (engine->bandSections, bandSections);
    EXPECT_EQ (engine->bandLowPole, lowPole);
    EXPECT_EQ (engine->keySections, keySections);
}
