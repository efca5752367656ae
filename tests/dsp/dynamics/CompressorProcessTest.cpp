// The compressor's block process: static curve against the gain-computer formula, range, ratio 1,
// stereo link, mix, audition, meters, the HQ audition path and steady-state allocation.
#include "dsp/dynamics/CompressorEngine.h"
#include "DspTestHelpers.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <malloc.h>

namespace
{
// Bytes held by the C allocator (JUCE's HeapBlock allocates with malloc, which operator new does not see).
long long heapInUse()
{
    // Large blocks are mapped separately and are not part of uordblks, so hblkhd is added to cover
    // both kinds.
    const auto info = ::mallinfo2();
    return (long long) info.uordblks + (long long) info.hblkhd;
}

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Fills a stereo buffer with a sine of the given RMS level (dBFS), continuing the phase from `start`.
void fillSine (juce::AudioBuffer<float>& b, int start, double freq, double rmsDbLeft, double rmsDbRight, double rate = kRate)
{
    // The square root of 2 turns an RMS level into a sine's peak. A level of 0 dB therefore peaks
    // at 1.414, above full scale, which the float buffer holds without clipping.
    const double aL = std::sqrt (2.0) * std::pow (10.0, rmsDbLeft / 20.0);
    const double aR = std::sqrt (2.0) * std::pow (10.0, rmsDbRight / 20.0);
    for (int n = 0; n < b.getNumSamples(); ++n)
    {
        // The phase comes from the absolute sample index, so consecutive blocks join without a
        // step as long as the caller advances start by the block length.
        const double s = std::sin (2.0 * M_PI * freq * (double) (start + n) / rate);
        b.setSample (0, n, (float) (aL * s));
        if (b.getNumChannels() > 1)
            b.setSample (1, n, (float) (aR * s));
    }
}

// Output over input in dB for each channel, so a reduction is negative.
struct ToneRun
{
    double gainDbLeft = 0.0, gainDbRight = 0.0;
};

// Runs a steady 1 kHz tone for `seconds` and measures the output/input level of each channel over
// the last 0.25 s.
ToneRun runTone (CompressorEngine& engine, double levelLeft, double levelRight, double seconds = 0.8)
{
    const int total = (int) (seconds * kRate);
    // For the default 0.8 s this is sample 26400, and capture begins with the first block starting
    // at or after it: 23 blocks, 11776 samples. For runs shorter than 0.25 s the value is negative
    // and the whole run is captured.
    const int measureFrom = total - (int) (0.25 * kRate);
    std::vector<float> in[2], out[2];
    juce::AudioBuffer<float> b (2, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        fillSine (b, start, 1000.0, levelLeft, levelRight);
        if (start >= measureFrom)
            for (int ch = 0; ch < 2; ++ch)
                in[ch].insert (in[ch].end(), b.getReadPointer (ch), b.getReadPointer (ch) + kBlock);
        // The engine overwrites the buffer, so the input has to be copied before this call and the
        // output after it. Both copies cover the same blocks, which makes their amplitude ratio
        // the gain.
        engine.process (b);
        if (start >= measureFrom)
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert (out[ch].end(), b.getReadPointer (ch), b.getReadPointer (ch) + kBlock);
    }
    ToneRun r;
    double* results[2] = { &r.gainDbLeft, &r.gainDbRight };
    for (int ch = 0; ch < 2; ++ch)
        *results[ch] = 20.0 * std::log10 (dyntest::toneAmplitude (out[ch].data(), (int) out[ch].size(), 1000.0, kRate)
                                          / dyntest::toneAmplitude (in[ch].data(), (int) in[ch].size(), 1000.0, kRate));
    return r;
}

// The gain computer's static curve (dB) for a detector level x.
double staticCurveDb (double x, double threshold, double knee, double ratio, double range)
{
    double gc = 0.0;
    // At or below the lower edge of the knee there is no reduction and gc stays 0.
    if (x > threshold - knee / 2.0)
    {
        // The quadratic part meets the straight line at the upper knee edge: with knee 6 and ratio
        // 4, 3 dB over the threshold gives -2.25 dB from both formulas. The 1e-4 limit keeps a
        // zero knee away from the division by 2 x knee.
        if (knee > 1e-4 && x <= threshold + knee / 2.0)
            gc = (1.0 / ratio - 1.0) * std::pow (x - threshold + knee / 2.0, 2.0) / (2.0 * knee);
        else
            gc = (x - threshold) / ratio + threshold - x;
    }
    // The range is a positive number of dB and acts as a floor on the negative gain. 30 dB over
    // the threshold at ratio 10 asks for -27 dB, which a range of 24 limits to -24.
    return std::max (gc, -range);
}

// Gives a prepared engine whose steady gain comes from the gain computer alone, with the threshold
// at -20 dB. Other fields keep their defaults; tests that leave rangeDb alone expect a limit of 24
// dB. Fields set on the result afterwards reach the engine without another prepare, except that
// filter fields need their update call.
std::unique_ptr<CompressorEngine> makeNeutral (float ratio, float knee)
{
    auto e = std::make_unique<CompressorEngine>();
    e->mode = (int) CompressorMode::neutral;
    e->chara = 0.0f;
    e->ratio = ratio;
    e->kneeDb = knee;
    e->thresholdDb = -20.0f;
    e->keyHighPassHz = 20.0f;  // the key switched off
    e->keyLowPassHz = 48000.0f;
    e->bandLowHz = 5.0f;       // the band switched off
    e->bandHighHz = 48000.0f;
    e->prepare ({ kRate, (juce::uint32) kBlock, 2 });
    return e;
}
} // namespace

TEST (CompressorProcess, StaticGainFollowsTheGainComputer)
{
    // Levels are placed relative to the knee so that the curve is met below, inside and above it.
    // For knee 24 the offsets are -30, -14, -6, 0, 6, 15 and 15; for knee 0 the three middle ones
    // all fall on the threshold.
    for (const float ratio : { 2.0f, 4.0f, 10.0f })
        for (const float knee : { 0.0f, 6.0f, 24.0f })
            for (const double offset : { -30.0, -0.5 * knee - 2.0, -0.25 * knee, 0.0, 0.25 * knee, 0.5 * knee + 3.0, 15.0 })
            {
                SCOPED_TRACE ("ratio " + std::to_string (ratio) + " knee " + std::to_string (knee) + " level T"
                              + std::to_string (offset));
                auto engine = makeNeutral (ratio, knee);
                const double level = -20.0 + offset;
                const auto r = runTone (*engine, level, level);
                // The 24 dB range does not come into play: the largest reduction here, 15 dB over
                // at ratio 10, is 13.5 dB.
                const double expected = staticCurveDb (level, -20.0, knee, ratio, 24.0);
                EXPECT_NEAR (r.gainDbLeft, expected, 0.2);
                EXPECT_NEAR (r.gainDbRight, expected, 0.2);
                EXPECT_NEAR (engine->grDb, expected, 0.2);
                EXPECT_NEAR (engine->meterDb.load(), level, 0.2); // the detector reads the tone's RMS level
            }
}

TEST (CompressorProcess, RangeLimitsTheReduction)
{
    for (const float range : { 1.0f, 6.0f })
    {
        auto engine = makeNeutral (10.0f, 0.0f);
        // Changed after prepare, so the test also shows that process reads the range as it runs.
        // The curve alone would give -27 dB, so both ranges are what decides the result.
        engine->rangeDb = range;
        const auto r = runTone (*engine, 10.0, 10.0); // 30 dB over the threshold
        EXPECT_NEAR (r.gainDbLeft, -range, 0.05) << range;
        EXPECT_GE (engine->grDb, -range - 1e-3f);
    }
}

// Ratio 1 never reduces, in any mode and at any CHARA; in NEUTRAL at CHARA 0 the output is the input.
TEST (CompressorProcess, RatioOneLeavesTheGainAlone)
{
    for (int mode = 0; mode < 8; ++mode)
        for (const float chara : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + " chara " + std::to_string (chara));
            CompressorEngine engine;
            engine.mode = mode;
            engine.chara = chara;
            engine.ratio = 1.0f;
            engine.thresholdDb = -40.0f;
            engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
            juce::AudioBuffer<float> b (2, kBlock);
            for (int start = 0; start < 20 * kBlock; start += kBlock)
            {
                fillSine (b, start, 200.0, 0.0, -6.0);
                engine.process (b);
                // The input is far over the -40 dB threshold, yet ratio 1 makes the slope 1/ratio
                // - 1 exactly zero. The gain never leaves 1, so the checks ask for equality and
                // not closeness.
                ASSERT_EQ (engine.grDb, 0.0f);
                ASSERT_EQ (engine.gain[0], 1.0f);
                ASSERT_EQ (engine.gain[1], 1.0f);
            }
        }

    auto neutral = makeNeutral (1.0f, 6.0f);
    juce::AudioBuffer<float> b (2, kBlock), ref (2, kBlock);
    for (int start = 0; start < 10 * kBlock; start += kBlock)
    {
        fillSine (b, start, 1000.0, 0.0, -3.0);
        // The block is processed in place, so the input is copied first for the sample-by-sample
        // comparison.
        ref.makeCopyOf (b);
        neutral->process (b);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < kBlock; ++n)
                ASSERT_EQ (b.getSample (ch, n), ref.getSample (ch, n));
    }
}

TEST (CompressorProcess, StereoLink)
{
    // Unlinked: the quiet channel is left alone while the loud one is compressed.
    auto unlinked = makeNeutral (4.0f, 0.0f);
    unlinked->stereoLink = 0.0f;
    // The left channel is 20 dB over the threshold and should lose 15 dB; the right one is 20 dB
    // below it and should lose nothing.
    const auto a = runTone (*unlinked, 0.0, -40.0);
    EXPECT_NEAR (a.gainDbLeft, staticCurveDb (0.0, -20.0, 0.0, 4.0, 24.0), 0.2);
    EXPECT_NEAR (a.gainDbRight, 0.0, 0.01);

    // Fully linked: both channels detect the mean power and get the same gain.
    auto linked = makeNeutral (4.0f, 0.0f);
    linked->stereoLink = 1.0f;
    const auto b = runTone (*linked, 0.0, -40.0);
    EXPECT_NEAR (b.gainDbLeft, b.gainDbRight, 0.01);
    // This is about -3.01 dB, so the shared detector sees a level 17 dB over the threshold and
    // both channels drop by about 12.7 dB. Averaging the dB values would give -20 dB and no
    // reduction at all.
    const double meanLevel = 10.0 * std::log10 (0.5 * (1.0 + 1e-4)); // mean power of 0 and -40 dB
    EXPECT_NEAR (b.gainDbLeft, staticCurveDb (meanLevel, -20.0, 0.0, 4.0, 24.0), 0.2);

    // Half linked: the quiet channel is reduced, but less than the loud one.
    auto half = makeNeutral (4.0f, 0.0f);
    half->stereoLink = 0.5f;
    // Only the order of the two gains is checked, with margins: the right channel loses more than
    // 1 dB although it is below the threshold, and the left loses at least 0.5 dB more.
    const auto c = runTone (*half, 0.0, -40.0);
    EXPECT_LT (c.gainDbRight, -1.0);
    EXPECT_GT (c.gainDbRight, c.gainDbLeft + 0.5);
}

TEST (CompressorProcess, MixZeroReturnsTheExactInput)
{
    const unsigned seed = 777;
    std::printf ("random seed %u\n", seed);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.5f);
    for (int mode = 0; mode < 8; ++mode)
    {
        CompressorEngine engine;
        engine.mode = mode;
        // The stages that shape the wet signal are turned up from here on, so any leak of it into
        // the output breaks the exact comparison below.
        engine.chara = 1.0f;
        engine.devel = 1.0f;
        engine.flexFlow = 1.0f;
        engine.detect = 0.5f;
        engine.thresholdDb = -40.0f;
        engine.ratio = 8.0f;
        engine.makeupGain = 4.0f;
        engine.bandLowHz = 200.0f;
        engine.bandHighHz = 6000.0f;
        engine.bandSlopeDb = 48;
        // At mix 0 the output must be the original sample and not the sum of the three band parts.
        // With a 48 dB slope that sum is an all-pass, flat in level but shifted in phase, and
        // would not compare equal.
        engine.mix = 0.0f;
        engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
        juce::AudioBuffer<float> b (2, kBlock), ref (2, kBlock);
        for (int block = 0; block < 20; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < kBlock; ++n)
                    b.setSample (ch, n, noise (rng));
            ref.makeCopyOf (b);
            engine.process (b);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < kBlock; ++n)
                    ASSERT_EQ (b.getSample (ch, n), ref.getSample (ch, n)) << "mode " << mode;
            ASSERT_LT (engine.grDb, 0.0f); // it still compresses
        }
    }
}

TEST (CompressorProcess, EmptyBlockPublishesNeutralValues)
{
    auto engine = makeNeutral (4.0f, 6.0f);
    // Drives the engine into reduction first, so that the resting values read after the empty
    // block cannot be leftovers of a fresh engine.
    runTone (*engine, 0.0, 0.0, 0.2);
    ASSERT_LT (engine->grDb, -1.0f);
    juce::AudioBuffer<float> empty (2, 0);
    engine->process (empty);
    EXPECT_EQ (engine->grDb, 0.0f);
    EXPECT_EQ (engine->meterDb.load(), -120.0f);

    // With audition on, a block without samples still counts as a valid capture.
    engine->listen = true;
    engine->process (empty);
    EXPECT_TRUE (engine->listenValid);
}

TEST (CompressorProcess, MonoBufferRunsChannelZeroOnly)
{
    // Prepared for two channels but given one. The sine peaks at 1, about -3 dB RMS, so the curve
    // asks for nearly 13 dB of reduction on channel 0, while channel 1's gain must stay at its
    // resting value.
    auto engine = makeNeutral (4.0f, 0.0f);
    juce::AudioBuffer<float> mono (1, kBlock);
    for (int start = 0; start < 100 * kBlock; start += kBlock)
    {
        for (int n = 0; n < kBlock; ++n)
            mono.setSample (0, n, (float) std::sin (2.0 * M_PI * 1000.0 * (start + n) / kRate));
        engine->process (mono);
    }
    EXPECT_LT (engine->grDb, -5.0f);
    EXPECT_EQ (engine->gain[1], 1.0f);
}

TEST (CompressorProcess, ExtraChannelsAreUntouched)
{
    // Prepared for two channels and given three. Channel 2 must come back bit for bit, whatever
    // happens to the first two.
    auto engine = makeNeutral (4.0f, 0.0f);
    juce::AudioBuffer<float> b (3, kBlock);
    for (int n = 0; n < kBlock; ++n)
        for (int ch = 0; ch < 3; ++ch)
            b.setSample (ch, n, 0.9f);
    engine->process (b);
    for (int n = 0; n < kBlock; ++n)
        EXPECT_EQ (b.getSample (2, n), 0.9f);
}

TEST (CompressorProcess, AuditionModes)
{
    // Mode 1 captures the detector source: the input while the band is inactive.
    {
        auto engine = makeNeutral (4.0f, 6.0f);
        engine->listen = true;
        // The left channel is well over the threshold, so exact equality with the saved input also
        // shows that the capture is taken before any gain is applied.
        engine->listenMode = 1;
        juce::AudioBuffer<float> b (2, kBlock), ref (2, kBlock);
        fillSine (b, 0, 1000.0, -3.0, -9.0);
        ref.makeCopyOf (b);
        engine->process (b);
        ASSERT_TRUE (engine->listenValid);
        ASSERT_EQ (engine->listenBuffer.getNumSamples(), kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < kBlock; ++n)
                ASSERT_EQ (engine->listenBuffer.getSample (ch, n), ref.getSample (ch, n));
    }
    // Mode 2 captures the key signal: a 100 Hz tone below a 2 kHz key high-pass nearly vanishes.
    {
        auto engine = makeNeutral (4.0f, 6.0f);
        engine->keyHighPassHz = 2000.0f;
        // The corner was changed after prepare, so the key filters have to be designed again
        // before the first block.
        engine->updateKeyFilters();
        engine->listen = true;
        engine->listenMode = 2;
        juce::AudioBuffer<float> b (2, kBlock);
        double peak = 0.0;
        for (int start = 0; start < 20 * kBlock; start += kBlock)
        {
            for (int n = 0; n < kBlock; ++n)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, n, 0.5f * (float) std::sin (2.0 * M_PI * 100.0 * (start + n) / kRate));
            engine->process (b);
            // The first ten blocks are left out because the onset of the tone passes through the
            // high-pass as a transient.
            if (start >= 10 * kBlock)
                peak = std::max (peak, (double) engine->listenBuffer.getMagnitude (0, 0, kBlock));
        }
        // 60 dB below the tone's peak of 0.5, which is 0.0005.
        EXPECT_LT (peak, 0.5 * std::pow (10.0, -60.0 / 20.0));
    }
    // Mode 0 with no reduction: silent; with reduction: the compressed signal.
    {
        auto engine = makeNeutral (4.0f, 6.0f);
        engine->listen = true;
        engine->listenMode = 0;
        juce::AudioBuffer<float> b (2, kBlock);
        for (int start = 0; start < 20 * kBlock; start += kBlock)
        {
            // 20 dB under the threshold and well below the knee, so nothing is reduced and the
            // gate must stay fully shut: the check is for exact zero, not for a low level.
            fillSine (b, start, 1000.0, -40.0, -40.0);
            engine->process (b);
            ASSERT_EQ (engine->listenBuffer.getMagnitude (0, kBlock), 0.0f);
        }
        for (int start = 0; start < 40 * kBlock; start += kBlock)
        {
            // 20 dB over the threshold for 40 blocks, about 0.43 s. That is long against the
            // gate's 2 ms attack, but the gate only approaches 1, hence the small tolerance below.
            fillSine (b, start, 1000.0, 0.0, 0.0);
            engine->process (b);
        }
        // Fully open gate: the capture equals the output (no band, mix 1).
        for (int n = 0; n < kBlock; ++n)
            EXPECT_NEAR (engine->listenBuffer.getSample (0, n), b.getSample (0, n), 1e-6f);
    }
    // Without audition the buffer is not touched and listenValid stays false.
    {
        auto engine = makeNeutral (4.0f, 6.0f);
        juce::AudioBuffer<float> b (2, kBlock);
        fillSine (b, 0, 1000.0, 0.0, 0.0);
        engine->process (b);
        EXPECT_FALSE (engine->listenValid);
    }
}

TEST (CompressorProcess, MeterAndFlexLive)
{
    auto engine = makeNeutral (4.0f, 6.0f);
    // Set after prepare. flexLive is expected to move only with this turned up and with transients
    // in the signal, which the bursts supply.
    engine->flexFlow = 1.0f;
    juce::AudioBuffer<float> b (2, kBlock);
    std::mt19937 rng (99);
    std::printf ("random seed 99\n");
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    float maxFlex = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        // Bursts: a transient-rich programme.
        const float level = (block % 8 == 0) ? 1.0f : 0.05f;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < kBlock; ++n)
                b.setSample (ch, n, level * u (rng));
        // Both published values are read after each block, so the bounds hold throughout the run
        // and not just at its end.
        engine->process (b);
        ASSERT_GE (engine->flexLive.load(), 0.0f);
        ASSERT_LE (engine->flexLive.load(), 1.0f);
        maxFlex = std::max (maxFlex, engine->flexLive.load());
        ASSERT_LE (engine->meterDb.load(), 0.0f);
        ASSERT_GE (engine->meterDb.load(), -100.0f);
    }
    // The largest value of the run is used, because the reading after any single block may have
    // fallen back between bursts. It shows that the bounds above were not met by a value stuck at
    // 0.
    EXPECT_GT (maxFlex, 0.1f);
}

// DEVEL: each band's gain approaches the broadband gain raised to 1 + k x dd (k per band, dd = 1 at DEVEL 1).
TEST (CompressorProcess, DevelBandGainsFollowTheirExponents)
{
    CompressorEngine engine;
    engine.mode = (int) CompressorMode::bus;
    engine.chara = 0.0f; // no character stage in BUS at CHARA 0 unless reducing: keeps the signal plain
    engine.devel = 1.0f;
    engine.ratio = 4.0f;
    engine.kneeDb = 0.0f;
    engine.thresholdDb = -20.0f;
    engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    // Two seconds let the gain and the six band gains settle, since the formula describes their
    // resting point.
    runTone (engine, -12.0, -12.0, 2.0);
    const double g = engine.gain[0];
    // Close to a gain of 1, every power is also close to 1 and the comparison would tell nothing,
    // so real reduction is required first.
    ASSERT_LT (g, 0.9);
    // The exponent is 1 + k. With g at 0.5, for example, the second band (-0.8) would settle near
    // 0.87 and the fifth (0.7) near 0.31, so positive values reduce more than the broadband gain
    // and negative ones less.
    const double k[6] = { 0.55, -0.8, 0.1, -0.45, 0.7, -0.1 };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (engine.develGain[0][(size_t) i], std::pow (g, 1.0 + k[i]), 0.01) << i;
}

TEST (CompressorProcess, OutputStaysFiniteInEveryMode)
{
    const unsigned seed = 4242;
    std::printf ("random seed %u\n", seed);
    std::mt19937 rng (seed);
    // A deviation of 4 is about +12 dB RMS, far beyond full scale.
    std::normal_distribution<float> noise (0.0f, 4.0f);
    for (int mode = 0; mode < 8; ++mode)
        for (const float chara : { 0.0f, 1.0f })
        {
            CompressorEngine engine;
            engine.mode = mode;
            engine.chara = chara;
            engine.devel = 1.0f;
            engine.flexFlow = 1.0f;
            engine.detect = 1.0f;
            engine.thresholdDb = -60.0f;
            engine.ratio = 20.0f;
            engine.kneeDb = 48.0f;
            engine.makeupGain = 8.0f;
            engine.bandLowHz = 80.0f;
            engine.bandHighHz = 9000.0f;
            engine.bandSlopeDb = 128;
            engine.keyHighPassHz = 300.0f;
            engine.keyLowPassHz = 3000.0f;
            engine.keySlopeDb = 128;
            engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
            juce::AudioBuffer<float> b (2, kBlock);
            // Twenty loud blocks are followed by twenty silent ones, so the filters and envelopes
            // are also checked while they decay and while the detector sees zero input.
            for (int block = 0; block < 40; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < kBlock; ++n)
                        b.setSample (ch, n, block < 20 ? noise (rng) : 0.0f);
                engine.process (b);
                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < kBlock; ++n)
                        ASSERT_TRUE (std::isfinite (b.getSample (ch, n))) << "mode " << mode << " chara " << chara;
                ASSERT_TRUE (std::isfinite (engine.grDb));
            }
        }
}

// With HQ on, the audition keeps the oversampled path: the main output and the audition signal both
// come back at the host rate with the oversampler's latency, and the audition gate runs at the 2x rate.
TEST (CompressorProcess, HqAuditionRunsOversampledAndComesBackAtTheHostRate)
{
    CompressorEngine engine;
    engine.mode = (int) CompressorMode::neutral;
    engine.chara = 0.0f;
    // Ratio 1 in NEUTRAL at CHARA 0 changes nothing, so the output should be the input delayed by
    // the oversampler and can be compared directly.
    engine.ratio = 1.0f;
    engine.bandLowHz = 5.0f;
    engine.bandHighHz = 48000.0f;
    engine.keyHighPassHz = 20.0f;
    engine.keyLowPassHz = 48000.0f;
    // Requested before prepare, which then builds the oversampled path: hqActive becomes true and
    // sampleRate reads twice the host rate.
    engine.hqRequested = true;
    engine.listen = true;
    engine.listenMode = 1;
    engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    ASSERT_TRUE (engine.hqActive);
    EXPECT_EQ (engine.sampleRate, 96000.0f);
    // A one-pole smoothing step of 1 - exp(-1 / (time x rate)), with 2 ms for the attack and 60 ms
    // for the release. At 96 kHz the attack step is about 0.0052; designed for 48 kHz it would be
    // twice that and the gate would open too fast.
    EXPECT_NEAR (engine.listenGateAttack, 1.0 - std::exp (-1.0 / (0.002 * 96000.0)), 1e-6);
    EXPECT_NEAR (engine.listenGateRelease, 1.0 - std::exp (-1.0 / (0.060 * 96000.0)), 1e-6);

    // The comparison shifts by whole samples. A fraction cut off here would show up as an error
    // well above the tolerance at 1 kHz.
    const int latency = (int) engine.oversampler->getLatencyInSamples();
    ASSERT_GT (latency, 0);

    std::vector<float> in, out, heard;
    juce::AudioBuffer<float> b (2, kBlock);
    for (int start = 0; start < 16 * kBlock; start += kBlock)
    {
        fillSine (b, start, 1000.0, -6.0, -6.0);
        in.insert (in.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
        // Takes the block at the host rate and returns it at that rate, whereas process runs at
        // the engine's own rate and is the one used in the tests without HQ.
        engine.processHostBlock (b);
        ASSERT_TRUE (engine.listenValid);
        ASSERT_EQ (engine.listenBuffer.getNumSamples(), kBlock);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
        heard.insert (heard.end(), engine.listenBuffer.getReadPointer (0), engine.listenBuffer.getReadPointer (0) + kBlock);
    }
    double worstOut = 0.0, worstHeard = 0.0;
    // Skips four blocks so that the start-up of the oversampling filters is left out. It also
    // keeps the delayed index from going below zero for any latency up to 2048 samples.
    for (size_t n = 4 * kBlock; n < in.size(); ++n)
    {
        worstOut = std::max (worstOut, (double) std::abs (out[n] - in[n - (size_t) latency]));
        worstHeard = std::max (worstHeard, (double) std::abs (heard[n] - in[n - (size_t) latency]));
    }
    EXPECT_LT (worstOut, 2e-3);
    EXPECT_LT (worstHeard, 2e-3);
}

TEST (CompressorProcess, HqBlocksLongerThanPreparedRunInPieces)
{
    CompressorEngine engine;
    engine.hqRequested = true;
    engine.ratio = 1.0f;
    engine.mode = (int) CompressorMode::neutral;
    engine.chara = 0.0f;
    // Prepared for 128 samples but given 1000, nearly eight times as many, so the block cannot
    // pass through the oversampler in one go.
    engine.prepare ({ kRate, 128, 2 });
    juce::AudioBuffer<float> b (2, 1000);
    for (int start = 0; start < 5000; start += 1000)
    {
        fillSine (b, start, 1000.0, -6.0, -6.0);
        engine.processHostBlock (b);
        EXPECT_EQ (engine.grDb, 0.0f);
        for (int n = 0; n < 1000; ++n)
            ASSERT_TRUE (std::isfinite (b.getSample (0, n)));
    }
    // The meter is read after five long blocks and must show the tone's RMS level, just as it
    // would with blocks of the prepared length.
    EXPECT_NEAR (engine.meterDb.load(), -6.0f, 0.2f);
}

TEST (CompressorProcess, ApplyHqChangeRedesignsForTheNewRate)
{
    CompressorEngine engine;
    engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    // Kept from the host rate as the reference for the redesigned coefficient.
    const float attack1x = engine.attackCoef;
    engine.hqRequested = true;
    // The request says what is wanted and the pending flag says that a switch is due;
    // applyHqChange acts on both and clears the pending one.
    engine.hqChangePending = true;
    engine.applyHqChange();
    EXPECT_TRUE (engine.hqActive);
    EXPECT_FALSE (engine.hqChangePending);
    EXPECT_EQ (engine.sampleRate, 96000.0f);
    // The coefficient has the form exp(-1 / (time x rate)), so doubling the rate halves its
    // logarithm. A 10 ms attack, for instance, goes from exp(-1/480) to exp(-1/960).
    EXPECT_NEAR (std::log (engine.attackCoef), 0.5 * std::log (attack1x), 1e-4);
    EXPECT_EQ (engine.gain[0], 1.0f);
    EXPECT_EQ (engine.attackTarget[0], 1.0f);
    EXPECT_EQ (engine.develGain[1][5], 1.0f);
}

TEST (CompressorProcess, NoAllocationInSteadyState)
{
    for (int mode = 0; mode < 8; ++mode)
        for (const bool hq : { false, true })
        {
            CompressorEngine engine;
            engine.mode = mode;
            engine.chara = 0.8f;
            engine.devel = 0.7f;
            engine.flexFlow = 0.5f;
            engine.detect = 0.3f;
            engine.thresholdDb = -30.0f;
            engine.bandLowHz = 100.0f;
            engine.bandHighHz = 8000.0f;
            engine.bandSlopeDb = 36;
            engine.keyHighPassHz = 60.0f;
            engine.keySlopeDb = 18;
            engine.hqRequested = hq;
            engine.listen = true;
            // Eight modes modulo 3 spread the three audition captures over the runs.
            engine.listenMode = mode % 3;
            engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
            juce::AudioBuffer<float> b (2, kBlock);
            int start = 0;
            // Four blocks run before counting, so that anything set up on first use is done by
            // then.
            for (int block = 0; block < 4; ++block, start += kBlock)
            {
                fillSine (b, start, 440.0, -3.0, -6.0);
                engine.processHostBlock (b);
            }
            const auto heapBefore = heapInUse();
            std::size_t newCalls = 0;
            {
                // The probe lives only in this scope, so the messages built by the checks below
                // are not counted. Its count has to be read before the scope ends.
                kestal::test::AllocationProbe probe;
                for (int block = 0; block < 20; ++block, start += kBlock)
                {
                    fillSine (b, start, 440.0, -3.0, -6.0);
                    engine.processHostBlock (b);
                }
                newCalls = probe.count();
            }
            EXPECT_EQ (newCalls, 0u) << "mode " << mode << " hq " << hq;
            // Compares the bytes held before and after the twenty blocks, which adds the malloc
            // side to the count of operator new calls.
            EXPECT_EQ (heapInUse(), heapBefore) << "mode " << mode << " hq " << hq;
        }
}

// With HQ on, the engine runs at twice the host rate with coefficients for that rate: the static curve and
// the meter read the same as at the host rate.
TEST (CompressorProcess, HqStaticGainMatchesTheHostRate)
{
    for (const bool hq : { false, true })
    {
        auto engine = std::make_unique<CompressorEngine>();
        engine->mode = (int) CompressorMode::neutral;
        engine->chara = 0.0f;
        engine->ratio = 4.0f;
        engine->kneeDb = 6.0f;
        engine->thresholdDb = -20.0f;
        engine->bandLowHz = 5.0f;
        engine->bandHighHz = 48000.0f;
        engine->keyLowPassHz = 48000.0f;
        engine->hqRequested = hq;
        engine->prepare ({ kRate, (juce::uint32) kBlock, 2 });
        juce::AudioBuffer<float> b (2, kBlock);
        std::vector<float> in, out;
        const int total = (int) (0.8 * kRate);
        for (int start = 0; start < total; start += kBlock)
        {
            fillSine (b, start, 1000.0, -8.0, -8.0);
            // Selects the last 23 blocks, as runTone does for 0.8 s, when the gain has settled.
            // The input is stored before the in-place call and the output after it.
            if (start >= total - 12000)
                in.insert (in.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
            engine->processHostBlock (b);
            if (start >= total - 12000)
                out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
        }
        // With HQ on, the output lags the input by the oversampler's latency. A tone's amplitude
        // does not depend on its phase, so the two records need no alignment.
        const double gainDb = 20.0 * std::log10 (dyntest::toneAmplitude (out.data(), (int) out.size(), 1000.0, kRate)
                                                 / dyntest::toneAmplitude (in.data(), (int) in.size(), 1000.0, kRate));
        // 12 dB over the threshold is above the 6 dB knee, so the straight line applies: 12/4 - 12
        // = -9 dB at either rate.
        EXPECT_NEAR (gainDb, staticCurveDb (-8.0, -20.0, 6.0, 4.0, 24.0), 0.2) << "hq " << hq;
        EXPECT_NEAR (engine->meterDb.load(), -8.0f, 0.2f) << "hq " << hq;
    }
}

// Blocks of digital silence at rest are written without running the sample loop once their first
// sample has shown the state unchanged. Whatever the mode, the output must stay what a sample-by-sample
// run gives (one-sample blocks never take that path): silence from the start, programme, silence,
// programme again (which shows any state the silent blocks failed to carry), in stereo and mono.
TEST (CompressorProcess, SilentBlocksAtRestMatchSampleBySampleProcessing)
{
    const unsigned seed = 2718;
    std::printf ("random seed %u\n", seed);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    const int total = 48 * kBlock;
    std::vector<float> signal[2];
    for (auto& s : signal)
    {
        s.assign ((size_t) total, 0.0f);
        // The sound begins 100 samples into a block, so that block opens with silence and must
        // still be run in full. A path that judged a block by its first sample alone would lose
        // the onset. The second passage starts 37 samples in for the same reason.
        for (int i = 20 * kBlock + 100; i < 30 * kBlock; ++i)
            s[(size_t) i] = noise (rng);
        for (int i = 38 * kBlock + 37; i < 44 * kBlock; ++i)
            s[(size_t) i] = noise (rng);
    }

    for (int mode = 0; mode < 8; ++mode)
        for (const float chara : { 0.5f, 1.0f })
            for (const int channels : { 2, 1 })
            {
                std::vector<float> out[2][2]; // [run][channel]
                // Run 0 uses full blocks and may take the short path; run 1 gives the reference
                // with one-sample blocks.
                for (int run = 0; run < 2; ++run)
                {
                    CompressorEngine engine;
                    engine.mode = mode;
                    engine.chara = chara;
                    engine.devel = 0.4f;
                    engine.thresholdDb = -30.0f;
                    engine.keyHighPassHz = 5.0f; // key and band filters off
                    engine.keyLowPassHz = 48000.0f;
                    engine.bandLowHz = 5.0f;
                    engine.bandHighHz = 48000.0f;
                    // Both runs are prepared with the same maximum block length, so their settings
                    // are equal and only the size of the process calls differs.
                    engine.prepare ({ kRate, (juce::uint32) kBlock, (juce::uint32) channels });
                    const int blockSize = run == 0 ? kBlock : 1;
                    juce::AudioBuffer<float> b (channels, blockSize);
                    for (int start = 0; start < total; start += blockSize)
                    {
                        for (int ch = 0; ch < channels; ++ch)
                            b.copyFrom (ch, 0, signal[ch].data() + start, blockSize);
                        engine.process (b);
                        for (int ch = 0; ch < channels; ++ch)
                            out[run][ch].insert (out[run][ch].end(), b.getReadPointer (ch), b.getReadPointer (ch) + blockSize);
                    }
                }
                // Compares bit patterns, so even a zero with the wrong sign fails, which a
                // comparison by value would let through.
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (0, std::memcmp (out[0][ch].data(), out[1][ch].data(), sizeof (float) * (size_t) total))
                        << "mode " << mode << " chara " << chara << " channels " << channels << " channel " << ch;
            }
}
