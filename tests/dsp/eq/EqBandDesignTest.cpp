#include "EqTestHelpers.h"

#include "dsp/eq/EqBandDesign.h"

#include <gtest/gtest.h>

using namespace eqtest;

namespace
{
std::array<double, 5> normalised (const std::array<double, 6>& c)
{
    return { c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3] };
}

double sectionMag (const std::array<double, 6>& c, double f, double sr)
{
    return biquadMag (c[0], c[1], c[2], c[3], c[4], c[5], f, sr);
}

EqBandSettings band (int shape, float f, float g, float q, bool on = true)
{
    return { f, g, q, on, shape };
}
} // namespace

// A PK band has exactly its set gain at its (clamped) design frequency, for every model, rate and Q.
TEST (EqBandDesign, PeakGainAtDesignFrequencyEqualsSetGain)
{
    struct Case { double sr; float f; double expectF; float gain; float q; int model; };
    const Case cases[] = {
        { 48000, 1000, 1000, 6, 0.7f, EqModel::natural },     { 48000, 1000, 1000, -12, 2, EqModel::digital },
        { 44100, 5, 10, 9, 1, EqModel::anSoft },              { 44100, 30000, 21609, -6, 0.5f, EqModel::anEdge },
        { 96000, 60, 60, 18, 10, EqModel::linear },           { 48000, 12000, 12000, -18, 0.1f, EqModel::natural },
        { 48000, 250, 250, 3.5f, 0.12f, EqModel::partialS1 }, { 192000, 40000, 40000, 24, 0.3f, EqModel::anEdge },
    };
    for (const auto& c : cases)
    {
        const auto coeffs = designEqBandSection (band (EqBandShape::pk, c.f, c.gain, c.q), c.model, c.sr);
        EXPECT_NEAR (dB (sectionMag (coeffs, c.expectF, c.sr)), c.gain, 1e-9) << "f=" << c.f << " sr=" << c.sr;
        // The coefficient object form divides by a0 and keeps the same response.
        auto ptr = designEqBand (band (EqBandShape::pk, c.f, c.gain, c.q), c.model, c.sr);
        EXPECT_NEAR (dB (ptr->getMagnitudeForFrequency (c.expectF, c.sr)), c.gain, 1e-9);
    }
}

// The Q shaping per model, checked against the cookbook forms with the expected Q.
TEST (EqBandDesign, QShapingMatchesCookbookWithShapedQ)
{
    const double sr = 48000;
    struct Case { int shape; int model; float gain; float q; double expectQ; const char* what; };
    const Case cases[] = {
        { EqBandShape::hs, EqModel::natural, 12, 0.7f, 0.7 * 1.96, "HS +12 NATURAL: 1.372" },
        { EqBandShape::ls, EqModel::natural, -6, 1.0f, 1.0 * 1.48, "LS -6 NATURAL" },
        { EqBandShape::hs, EqModel::anSoft, 6, 0.7f, 0.92 * 1.48 * 0.7, "HS AN SOFT" },
        { EqBandShape::hs, EqModel::natural, 18, 3.0f, 4.0, "HS clamped to 4" },
        { EqBandShape::ls, EqModel::natural, 0, 0.1f, 0.25, "LS clamped to 0.25" },
        { EqBandShape::hs, EqModel::digital, 12, 0.7f, 0.7, "DIGITAL keeps q" },
        { EqBandShape::pk, EqModel::digital, 12, 0.7f, 0.7, "DIGITAL keeps q" },
        { EqBandShape::pk, EqModel::linear, -12, 2.0f, 2.0, "LINEAR keeps q" },
        { EqBandShape::pk, EqModel::anEdge, 18, 1.0f, 1.1 * 1.08, "AN EDGE +18: 1.1 x 1.08" },
        { EqBandShape::pk, EqModel::natural, -18, 1.0f, 0.9, "cut: 0.85 + 0.05" },
        { EqBandShape::pk, EqModel::anSoft, 9, 2.0f, 0.92 * 2.0 * 1.04, "AN SOFT +9" },
        { EqBandShape::pk, EqModel::natural, 6, 20.0f, 14.0, "Q held at 14" },
        { EqBandShape::pk, EqModel::digital, 6, 0.1f, 0.15, "Q below 0.15 held at 0.15" },
    };
    for (const auto& c : cases)
    {
        const double f0 = 2000;
        const auto got = normalised (designEqBandSection (band (c.shape, (float) f0, c.gain, c.q), c.model, sr));
        const auto want = c.shape == EqBandShape::pk ? Cookbook::peaking (f0, c.expectQ, c.gain, sr)
                                                     : Cookbook::shelf (c.shape == EqBandShape::hs, f0, c.expectQ, c.gain, sr);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (got[i], want[i], 1e-6) << c.what << " coefficient " << i;
    }

    // A PK band at 0 dB is the identity whatever its q.
    for (float q : { 0.1f, 0.7f, 5.0f, 40.0f })
        for (double f : { 20.0, 1000.0, 20000.0 })
            EXPECT_NEAR (sectionMag (designEqBandSection (band (EqBandShape::pk, 1000, 0, q), EqModel::natural, sr), f, sr), 1.0, 1e-12);

    // Cascaded shapes give a unit section here.
    for (int shape = EqBandShape::pk12; shape <= EqBandShape::ls48; ++shape)
        for (double f : { 20.0, 1000.0, 23000.0 })
            EXPECT_NEAR (sectionMag (designEqBandSection (band (shape, 1000, 12, 1), EqModel::natural, sr), f, sr), 1.0, 1e-12);
}

// Cut sections against the analog prototype. The matched design is exact at DC and at the -3 dB point
// fc; at Nyquist the high-pass sits on the prototype and the low-pass stays within 0.02 of it (both far
// in the stop band); the whole cascade is within 0.1 dB where the prototype is above -20 dB.
TEST (EqBandDesign, CutSectionsMatchAnalogPrototype)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        for (bool low : { true, false })
        {
            for (double fc : { 20.0, 100.0, 1000.0, 0.08 * sr })
            {
                const auto s = designCutSection (low, fc, sr);
                const auto fo = designCutFirstOrder (low, fc, sr);
                auto sec = [&] (double f) { return sectionMag (s, f, sr); };
                auto first = [&] (double f) { return biquadMag (fo[0], fo[1], 0, fo[2], fo[3], 0, f, sr); };
                const std::string where = "sr=" + std::to_string (sr) + " fc=" + std::to_string (fc) + (low ? " low" : " high");

                EXPECT_NEAR (sec (0.0), analogCut (low, 1, false, 0.0, fc), 1e-9) << where;
                EXPECT_NEAR (first (0.0), analogCut (low, 0, true, 0.0, fc), 1e-9) << where;
                EXPECT_NEAR (sec (fc), 0.7071, 1e-6) << where;
                EXPECT_NEAR (first (sr / 2), analogCut (low, 0, true, sr / 2, fc), 1e-9) << where;
                if (low)
                    EXPECT_NEAR (dB (sec (sr / 2)), dB (analogCut (low, 1, false, sr / 2, fc)), 0.01) << where;
                else
                    EXPECT_NEAR (sec (sr / 2), analogCut (low, 1, false, sr / 2, fc), 0.02) << where;

                // Second-order-only slopes: the whole cascade within 0.1 dB where the prototype is above -20 dB.
                for (int sections : { 1, 2, 3, 4, 8, 11 })
                {
                    double worst = 0;
                    for (double f = 5; f < sr / 2; f *= 1.02)
                    {
                        const double proto = analogCut (low, sections, false, f, fc);
                        if (dB (proto) <= -20.0)
                            continue;
                        worst = std::max (worst, std::abs (sections * dB (sec (f)) - dB (proto)));
                    }
                    EXPECT_LT (worst, 0.1) << where << " sections=" << sections;
                }
            }
        }
    }
}

TEST (EqBandDesign, CutLayoutForSlopes)
{
    struct Case { int slope; int sections; bool first; };
    const Case cases[] = { { 6, 0, true },  { 12, 1, false }, { 18, 1, true }, { 24, 2, false }, { 36, 3, false },
                           { 48, 4, false }, { 64, 5, true },  { 72, 6, false }, { 96, 8, false }, { 128, 11, false },
                           { 11, 0, true }, { 23, 1, true },  { 127, 8, false }, { 200, 11, false } };
    for (const auto& c : cases)
    {
        int n = -1;
        bool first = false;
        eqCutLayoutForSlope (c.slope, n, first);
        EXPECT_EQ (n, c.sections) << c.slope;
        EXPECT_EQ (first, c.first) << c.slope;
    }
}

// A sine through a JUCE filter holding the designed coefficients is raised by the set gain.
TEST (EqBandDesign, MeasuredSineThroughDesignedSection)
{
    const double sr = 48000;
    struct Case { int shape; float f; float gain; float q; double probe; double expectDb; };
    const Case cases[] = { { EqBandShape::pk, 1000, 6, 1, 1000, 6 }, { EqBandShape::pk, 3000, -9, 2, 3000, -9 },
                           { EqBandShape::hs, 2000, 6, 0.7f, 20000, 6 }, { EqBandShape::ls, 200, -6, 0.7f, 25, -6 } };
    for (const auto& c : cases)
    {
        juce::dsp::IIR::Filter<double> filter (designEqBand (band (c.shape, c.f, c.gain, c.q), EqModel::digital, sr));
        const int n = 48000;
        std::vector<double> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = std::sin (2 * pi * c.probe * i / sr);
        auto y = x;
        double* ch[] = { y.data() };
        juce::dsp::AudioBlock<double> block (ch, 1, (size_t) n);
        filter.process (juce::dsp::ProcessContextReplacing<double> (block));
        double px = 0, py = 0;
        for (int i = n / 2; i < n; ++i)
        {
            px += x[(size_t) i] * x[(size_t) i];
            py += y[(size_t) i] * y[(size_t) i];
        }
        EXPECT_NEAR (10 * std::log10 (py / px), c.expectDb, 0.05) << "shape " << c.shape;
    }
}

//==================================================================================================
// Engine band designs: cascades and weighted variants.

namespace
{
struct DesignedEngine
{
    EqEngine e;
    double sr = 48000;
    void design (int model = EqModel::natural)
    {
        e.model = model;
        e.designBands (sr);
    }
};
} // namespace

TEST (EqBandDesign, TiltSpreadsOverSpanAndRisesByScaledGain)
{
    struct Case { float q; float gain; double totalDb; double span; };
    const Case cases[] = { { 10.0f, 6, 6.0, 1.6 }, { 0.1f, 6, 18.0, 30.0 }, { 10.0f, -9, -9.0, 1.6 }, { 0.1f, -4, -12.0, 30.0 } };
    for (const auto& c : cases)
    {
        DesignedEngine d;
        d.e.bands[1] = band (EqBandShape::tl, 1000, c.gain, c.q);
        d.design();
        ASSERT_EQ (d.e.cascadeCount[1], 12);
        EXPECT_EQ (d.e.cascadeCount2[1], 0);
        const double R = 4 * d.sr;
        // Each first-order shelf is 1 at DC and h at Nyquist: the cascade rises by the scaled gain
        // (float sections at four times the rate, so DC is only good to a few hundredths of a dB).
        EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 1, 12, 0.0, R)), 0.0, 0.05);
        EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 1, 12, R / 2, R)), c.totalDb, 1e-3) << "q " << c.q;
        // Corner frequencies spread evenly (in octaves) over the span, centred on the band frequency.
        for (int i = 0; i < 12; ++i)
        {
            const float* k = d.e.cascadeBank[0][1][(size_t) i].state->getRawCoefficients();
            // A first-order section held as a second-order set: b0, b1, 0, a1, 0.
            const double K = (1.0 + k[3]) / (1.0 - k[3]);
            const double corner = std::atan (K) * R / pi;
            double expected = 1000.0 * std::pow (2.0, ((i + 0.5) / 12.0 - 0.5) * c.span);
            expected = expected < 1.0 ? 1.0 : std::min (expected, 0.49 * R);
            EXPECT_NEAR (corner / expected, 1.0, 2e-3) << "q " << c.q << " section " << i;
        }
    }
}

TEST (EqBandDesign, ShelfPairEdgesAndShelfStacks)
{
    // PK96 at 20 Hz with q 0.2: half-width 2.5 octaves, lower edge held at 20 Hz, upper at 20 x 2^2.5.
    DesignedEngine d;
    d.e.bands[0] = band (EqBandShape::pk96, 20, 12, 0.2f);
    d.e.bands[2] = band (EqBandShape::pk24, 1000, -8, 0.85f); // one octave each side
    d.e.bands[3] = band (EqBandShape::hs48, 4000, 8, 0.7071f);
    d.e.bands[4] = band (EqBandShape::ls24, 30000, -6, 0.7071f);
    d.sr = 44100;
    d.design();
    const double R = 4 * d.sr;
    EXPECT_EQ (d.e.cascadeCount[0], 8);
    EXPECT_EQ (d.e.cascadeCount2[0], 8);
    // A Butterworth-distributed shelf stack passes half its dB gain at its edge frequency.
    // The design rule, in double (float sections at 4 x 44.1 kHz cannot hold a 20 Hz edge to better
    // than about a dB): the lower edge is held at 20 Hz, the upper edge is 2.5 octaves above the band.
    EqCascadeDesign<double> pk96;
    designEqCascade (d.e.bands[0], 12.0, R, pk96);
    auto row = [&] (const std::array<EqSection<double>, 12>& sections, double f)
    {
        double m = 1;
        for (int k = 0; k < 8; ++k)
            m *= biquadMag (sections[(size_t) k].c[0], sections[(size_t) k].c[1], sections[(size_t) k].c[2],
                            sections[(size_t) k].c[3], sections[(size_t) k].c[4], sections[(size_t) k].c[5], f, R);
        return m;
    };
    EXPECT_NEAR (dB (row (pk96.first, 20)), 6.0, 1e-6);
    EXPECT_NEAR (dB (row (pk96.second, 20 * std::pow (2.0, 2.5))), -6.0, 1e-6);
    EXPECT_NEAR (dB (row (pk96.first, 40)), 12.0, 0.01);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 2, 2, 500, R)), -4.0, 0.01);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 1, 2, 2, 2000, R)), 4.0, 0.01);
    // Far outside the pair the band returns to 0 dB; in the middle it is near the full gain.
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 2, 2, 20, R) * cascadeRowMag (d.e, 1, 2, 2, 20, R)), 0.0, 0.05);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 2, 2, 20000, R) * cascadeRowMag (d.e, 1, 2, 2, 20000, R)), 0.0, 0.05);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 2, 2, 1000, R) * cascadeRowMag (d.e, 1, 2, 2, 1000, R)), -8.0, 1.0);

    EXPECT_EQ (d.e.cascadeCount[3], 4);
    EXPECT_EQ (d.e.cascadeCount2[3], 0);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 3, 4, 4000, R)), 4.0, 1e-3);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 3, 4, 60000, R)), 8.0, 0.01);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 3, 4, 100, R)), 0.0, 0.01);
    // A cascade band at 30 kHz at 44.1 kHz is designed at 30 kHz (limit 0.49 x 4 x sr).
    EXPECT_EQ (d.e.cascadeCount[4], 2);
    EXPECT_NEAR (dB (cascadeRowMag (d.e, 0, 4, 2, 30000, R)), -3.0, 1e-3);

    // Single-shape bands keep no cascade; a disabled cascade band neither.
    d.e.bands[3].enabled = false;
    d.e.bands[0] = band (EqBandShape::pk, 1000, 6, 1);
    d.design();
    EXPECT_EQ (d.e.cascadeCount[0], 0);
    EXPECT_EQ (d.e.cascadeCount[3], 0);
    EXPECT_FALSE (d.e.bandsPending.load());
    EXPECT_TRUE (d.e.kernelDirty);
}

TEST (EqBandDesign, WeightedVariantsScaleTheGainPerChannel)
{
    struct Case { float w; double gainA; double gainB; };
    const Case cases[] = { { 1.0f, 0.0, 12.0 }, { -1.0f, 12.0, 0.0 }, { 0.5f, 6.0, 12.0 }, { -0.25f, 12.0, 9.0 } };
    for (const auto& c : cases)
    {
        DesignedEngine d;
        d.e.bands[0] = band (EqBandShape::pk, 1000, 12, 1);
        d.e.bands[3] = band (EqBandShape::pk24, 1000, 12, 1);
        d.e.weights[0] = c.w;
        d.e.weights[3] = c.w;
        d.design();
        EXPECT_NEAR (dB (coeffMag (d.e.bandCoeffs[0], 1000, d.sr)), 12.0, 1e-9);
        EXPECT_NEAR (dB (coeffMag (d.e.bandCoeffsA[0], 1000, d.sr)), c.gainA, 1e-9) << c.w;
        EXPECT_NEAR (dB (coeffMag (d.e.bandCoeffsB[0], 1000, d.sr)), c.gainB, 1e-9) << c.w;

        // Cascade variants: lower-edge shelf stack at its edge passes half the variant gain.
        const double R = 4 * d.sr, e1 = 1000 * std::pow (2.0, -0.85);
        for (int v = 0; v < 2; ++v)
        {
            double m = 1;
            for (int k = 0; k < 2; ++k)
            {
                auto& st = *d.e.cascadeVariant[(size_t) v][0][3][(size_t) k].coefficients;
                m *= rawMag (st.getRawCoefficients(), st.getFilterOrder(), e1, R);
            }
            EXPECT_NEAR (dB (m), (v == 0 ? c.gainA : c.gainB) / 2, 0.01);
        }
    }

    // A weight of exactly 0 (or up to 0.0001) leaves the variants untouched.
    DesignedEngine d;
    d.e.bands[0] = band (EqBandShape::pk, 1000, 12, 1);
    d.e.weights[0] = 0.0001f;
    d.design();
    EXPECT_EQ (d.e.bandCoeffsA[0], EqEngine::identitySection);
    EXPECT_EQ (d.e.bandCoeffsB[0], EqEngine::identitySection);
}
