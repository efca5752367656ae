// The limiter's published gain reduction against the reduction measured on the audio: programme
// driven 3 dB and 9 dB over the ceiling in every limiter mode, at 512-sample blocks. The deepest
// published reading is the peak reduction the limiter really applied (input true peak plus input gain
// minus output true peak), whatever stage (envelope, peak window, contact stage, governor) did it.
#include "dsp/output/LimiterCoreTestUtil.h"
#include "processor/OutputStageTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
double truePeakDb (const std::vector<std::vector<float>>& x, double rate)
{
#if KESTAL_HAVE_EBUR128
    return 20.0 * std::log10 (limtest::ebur128TruePeak (x, rate));
#else
    juce::ignoreUnused (rate);
    double tp = 0.0;
    for (const auto& ch : x)
        tp = std::max (tp, limtest::referenceTruePeak (ch));
    return 20.0 * std::log10 (tp);
#endif
}
} // namespace

TEST (LimiterGainReduction, DeepestPublishedReadingIsTheMeasuredPeakReductionInEveryMode)
{
    const double rate = 48000.0;
    const int block = 512;
    const int n = 96000;
    const float ceilingDb = -0.3f;
    const unsigned seed = 20261217u;
    std::printf ("pink noise seed %u\n", seed);

    // Stereo pink noise with its peak at -12 dBFS, a second apart in its channels.
    std::vector<std::vector<float>> programme { limtest::pinkNoise (n, 0.25, seed), limtest::pinkNoise (n, 0.25, seed + 1) };
    const double inputTruePeakDb = truePeakDb (programme, rate);

    static const char* const modeNames[] = { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" };
    for (const float overDb : { 3.0f, 9.0f })
    {
        for (int mode = 0; mode <= 4; ++mode)
        {
            SCOPED_TRACE (std::string (modeNames[mode]) + ", " + std::to_string ((int) overDb) + " dB over");
            auto p = std::make_unique<MasteringChainProcessor>();
            outtest::powerOffUnits (*p);
            outtest::setParam (*p, "lim_power", 1.0f);
            outtest::setParam (*p, "lim_mode", (float) mode);
            outtest::setParam (*p, "lim_ceil", ceilingDb);
            const float inputGainDb = (float) (ceilingDb + overDb - inputTruePeakDb);
            outtest::setParam (*p, "lim_ingain", inputGainDb);
            outtest::prepare (*p, rate, block);

            const int latency = p->getLatencySamples();
            auto input = programme;
            for (auto& ch : input)
                ch.resize ((size_t) (n + latency + block), 0.0f);

            float deepestDb = 0.0f;
            const auto out = kestal::test::renderInBlocks (*p, input, block, [&] {
                deepestDb = std::min (deepestDb, p->publishedGainReduction.grLimiter.load());
            });

            const double outputTruePeakDb = truePeakDb (out, rate);
            const double measuredDb = inputTruePeakDb + inputGainDb - outputTruePeakDb;
            std::printf ("%-9s %.0f dB over: input %+.2f dBTP + %.2f dB, output %+.2f dBTP: measured %.2f dB, published %.2f dB\n",
                         modeNames[mode], overDb, inputTruePeakDb, inputGainDb, outputTruePeakDb, measuredDb, -deepestDb);
            EXPECT_GT (measuredDb, overDb - 1.0);
            EXPECT_NEAR (-deepestDb, measuredDb, 1.0);
        }
    }
}

// Below the ceiling the limiter does nothing and reads nothing.
TEST (LimiterGainReduction, ProgrammeUnderTheCeilingReadsNoReduction)
{
    const double rate = 48000.0;
    const int block = 512;
    const int n = 48000;
    std::vector<std::vector<float>> programme { limtest::pinkNoise (n, 0.25, 7u), limtest::pinkNoise (n, 0.25, 8u) };
    for (int mode = 0; mode <= 4; ++mode)
    {
        auto p = std::make_unique<MasteringChainProcessor>();
        outtest::powerOffUnits (*p);
        outtest::setParam (*p, "lim_power", 1.0f);
        outtest::setParam (*p, "lim_mode", (float) mode);
        outtest::prepare (*p, rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        float deepestDb = 0.0f;
        for (int start = 0; start + block <= n; start += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, programme[(size_t) ch].data() + start, block);
            p->processBlock (buffer, midi);
            deepestDb = std::min (deepestDb, p->publishedGainReduction.grLimiter.load());
        }
        EXPECT_GT (deepestDb, -0.1f) << "lim_mode " << mode;
    }
}
