// The limiter's ceiling on the processor's output: hard material driven over a -1 dB ceiling in every
// limiter mode, sample peak at or below the ceiling and true peak at most 0.1 dB above it, measured on
// the output with references independent of the processor (libebur128 when the tests link it, else an
// 8x windowed-sinc interpolation).
#include "dsp/output/LimiterCoreTestUtil.h"
#include "processor/OutputStageTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace
{
struct CeilingCase
{
    int mode;     // lim_mode: 0 "-", 1 STANDARD, 2 PRESSURE, 3 SMOOTH, 4 CLEAN
    bool offline; // offline renders run the main limiter at its render quality
};

std::string caseName (const ::testing::TestParamInfo<CeilingCase>& info)
{
    static const char* const names[] = { "Dash", "Standard", "Pressure", "Smooth", "Clean" };
    return std::string (names[info.param.mode]) + (info.param.offline ? "Offline" : "Realtime");
}

class LimiterCeiling : public ::testing::TestWithParam<CeilingCase>
{
};

TEST_P (LimiterCeiling, OutputHoldsCeilingOnHardMaterial)
{
    const double rate = 48000.0;
    const int block = 512;
    const int n = 19200;
    const float ceilingDb = -1.0f;
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    const auto param = GetParam();

    for (const auto& material : limtest::makeMaterial (rate, n, ceiling))
    {
        SCOPED_TRACE (std::string (material.name) + ", lim_mode " + std::to_string (param.mode)
                      + (param.offline ? ", offline" : ", real time"));

        auto p = std::make_unique<MasteringChainProcessor>();
        outtest::powerOffUnits (*p);
        outtest::setParam (*p, "lim_power", 1.0f);
        outtest::setParam (*p, "lim_ceil", ceilingDb);
        outtest::setParam (*p, "lim_mode", (float) param.mode);
        // Dither and UNITY stay at their defaults: off.
        ASSERT_LT (p->cachedRawValue ("lim_dither_en")->load(), 0.5f);
        ASSERT_LT (p->cachedRawValue ("match_en")->load(), 0.5f);
        p->setNonRealtime (param.offline);
        outtest::prepare (*p, rate, block);

        // Zeros after the material carry its end (through the limiter's delay) into the output.
        const int latency = p->getLatencySamples();
        ASSERT_GT (latency, 0);
        auto input = material.signal;
        for (auto& ch : input)
            ch.resize ((size_t) (n + latency + block), 0.0f);

        // Rendered block by block, keeping the largest gain reduction the processor published.
        float largestReductionDb = 0.0f;
        const auto out = kestal::test::renderInBlocks (*p, input, block, [&] {
            largestReductionDb = std::min (largestReductionDb, p->publishedGainReduction.grLimiter.load());
        });

        float samplePeak = 0.0f;
        for (const auto& ch : out)
        {
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v));
            samplePeak = std::max (samplePeak, limtest::peakAbs (ch));
        }
        EXPECT_LE (samplePeak, ceiling * 1.00001f) << "sample peak " << 20.0 * std::log10 (samplePeak) << " dBFS";

#if KESTAL_HAVE_EBUR128
        const double truePeak = limtest::ebur128TruePeak (out, rate);
#else
        double truePeak = 0.0;
        for (const auto& ch : out)
            truePeak = std::max (truePeak, limtest::referenceTruePeak (ch));
#endif
        EXPECT_LE (20.0 * std::log10 (truePeak), ceilingDb + 0.1);

        // Where the samples themselves go over the ceiling, the limiter's own reduction did the work
        // (the fs/4 sine's samples sit at the ceiling; only its inter-sample peaks are over).
        if (std::string (material.name).rfind ("fs/4", 0) != 0)
        {
            EXPECT_LT (largestReductionDb, -1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, LimiterCeiling,
                          ::testing::Values (CeilingCase { 0, false }, CeilingCase { 1, false }, CeilingCase { 2, false },
                                             CeilingCase { 3, false }, CeilingCase { 4, false }, CeilingCase { 1, true }),
                          caseName);
} // namespace
