// Limiter core: ceiling on hard material, measured against independent references (a windowed-sinc
// 8x oversampled true peak, and libebur128's true-peak meter where available).
#include "dsp/output/LimiterCoreTestUtil.h"

#include <gtest/gtest.h>

using namespace limtest;

// One row of the parameter table. Impact runs from -1 to +1 with 0 as neutral; link is a fraction
// up to 1.
struct CeilingSetting
{
    int mode;
    float impact;
    float link;
};

class LimiterCoreCeiling : public ::testing::TestWithParam<CeilingSetting>
{
};

// Every limiting mode of the main core holds the ceiling on the output's sample peak, and its true
// peak stays within 0.1 dB of it.
TEST_P (LimiterCoreCeiling, HoldsCeilingOnHardMaterial)
{
    const double rate = 48000.0;
    const int n = 19200;
    const float ceilingDb = -1.0f;
    // -1 dB becomes a linear gain of 10^(-0.05), about 0.891.
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    const auto material = makeMaterial (rate, n, ceiling);
    const auto st = GetParam();

    for (const auto& mat : material)
    {
        SCOPED_TRACE (std::string (mat.name) + " mode " + std::to_string (st.mode) + " impact "
                      + std::to_string (st.impact) + " link " + std::to_string (st.link));
        LimiterCore core;
        core.mode = st.mode;
        core.impact = st.impact;
        // The core holds impact in two forms, so both are set together: -1, 0 and +1 map to 0, 0.5
        // and 1.
        core.impactAmount = (st.impact + 1.0f) * 0.5f;
        // Mode 4 runs fully linked here, whatever link the row carries.
        core.link = st.mode == 4 ? 1.0f : st.link;
        core.stereoRelease = st.mode == 4 ? 1.0f : 0.5f;
        core.ceilingDb = ceilingDb;
        core.ispFactorExp = 2;
        // Comes after the settings because prepare derives the ceiling gain and the inter-sample
        // oversampler (exponent 2 gives 4x) from them.
        core.prepare (spec (rate, 512));
        const auto out = run (core, mat.signal, 512);

        float samplePeak = 0.0f;
        for (const auto& ch : out)
            samplePeak = std::max (samplePeak, peakAbs (ch));
        // The factor leaves about 0.0001 dB for float rounding.
        EXPECT_LE (samplePeak, ceiling * 1.00001f);

        double tp = 0.0;
        for (const auto& ch : out)
            tp = std::max (tp, referenceTruePeak (ch));
        EXPECT_LE (20.0 * std::log10 (tp), ceilingDb + 0.1);
#if KESTAL_HAVE_EBUR128
        EXPECT_LE (20.0 * std::log10 (ebur128TruePeak (out, rate)), ceilingDb + 0.1);
#endif
        // std::max keeps the old peak when compared with NaN, so the peak checks alone could miss
        // one.
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v));
        // For these materials the reduction left after the last block must exceed 1 dB, which
        // shows the limiter was working.
        if (mat.name[0] == 'p' || mat.name[0] == 's')
        {
            EXPECT_LT (core.grDb, -1.0f);
        }
    }
}

// The first four rows keep impact neutral and link full; the last four take impact to its ends,
// mostly with partial link.
INSTANTIATE_TEST_SUITE_P (Modes, LimiterCoreCeiling,
                          ::testing::Values (CeilingSetting { 0, 0.0f, 1.0f }, CeilingSetting { 1, 0.0f, 1.0f },
                                             CeilingSetting { 2, 0.0f, 1.0f }, CeilingSetting { 4, 0.0f, 1.0f },
                                             CeilingSetting { 0, 1.0f, 0.6f }, CeilingSetting { 1, -1.0f, 0.5f },
                                             CeilingSetting { 2, 1.0f, 0.3f }, CeilingSetting { 1, 1.0f, 1.0f }));
