/*
 * Feeds synthetic cosines to a PartialAnalyzer and checks the frames it hands out: times,
 * frequencies, amplitudes, phases, ids, ages and missed counts. A Recorder owns the analyser and
 * stores a copy of each frame its callback receives, so a test first feeds a signal and then reads
 * the list. The first frame comes after N samples and a further one after every N/4 more, and
 * signal lengths are chosen from this rule to get a known number of frames. Two tests also write
 * public fields of the analyser between calls to process, to hold the analysis or to start the id
 * counter near its end.
 */
#include "dsp/eq/PartialAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Sine
{
    double frequency;
    double amplitude;
    double phase = 0.0; // cosine phase at sample 0
};

std::vector<float> makeSines (const std::vector<Sine>& sines, int length, double rate)
{
    std::vector<float> out ((size_t) length, 0.0f);
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (const auto& s : sines)
            v += s.amplitude * std::cos (2.0 * pi * s.frequency * n / rate + s.phase);
        out[(size_t) n] = (float) v;
    }
    return out;
}

// Brings an angle into the range from -pi up to but not including pi. fmod keeps the sign of its
// first operand, so a negative remainder needs one more turn: for x = -4, x + pi = -0.858 becomes
// 5.425, and the result is 2.283, which is -4 + 2 pi.
double wrapPi (double x)
{
    x = std::fmod (x + pi, 2.0 * pi);
    if (x < 0.0)
        x += 2.0 * pi;
    return x - pi;
}

// Runs an analyser over a signal in blocks and keeps every frame.
struct Recorder
{
    PartialAnalyzer analyzer;
    std::vector<PartialAnalyzer::Frame> frames;

    Recorder (int frameSize, int maxPartials, double rate)
    {
        analyzer.prepare (frameSize, maxPartials, rate);
        // The callback holds the address of this Recorder, so a Recorder must stay where it was
        // built: a copy would carry a callback that still fills the frames of the original.
        analyzer.frameCallback = [this] (const PartialAnalyzer::Frame& f) { frames.push_back (f); };
    }

    // The default of 509 is a prime and no hop used here is a multiple of it, so frames become due
    // at changing places within a block. The last block is cut to what remains. blockSize has to
    // be above 0, as the loop would not advance with 0.
    void feed (const std::vector<float>& signal, int blockSize = 509)
    {
        for (size_t pos = 0; pos < signal.size(); pos += (size_t) blockSize)
            analyzer.process (signal.data() + pos, (int) std::min<size_t> ((size_t) blockSize, signal.size() - pos));
    }
};
} // namespace

TEST (PartialAnalyzer, SteadyOffBinSineGivesOneStablePartial)
{
    struct Case
    {
        int frameSize;
        double rate;
        double frequency;
        double amplitude;
    };
    const Case cases[] = {
        { 2048, 48000.0, 1000.0, 0.5 },   // 85.33 bins of the 2N transform
        { 4096, 44100.0, 441.3, 0.25 },   // 81.98 bins
        { 1024, 48000.0, 3333.3, 0.8 },   // 142.22 bins
        { 2048, 96000.0, 150.7, 0.1 },    // 6.43 bins: the negative-frequency image matters here
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "N=" << c.frameSize << " rate=" << c.rate << " f=" << c.frequency);
        Recorder rec (c.frameSize, 64, c.rate);
        const double phase0 = 0.7;
        const int hop = c.frameSize / 4;
        const int length = c.frameSize + 52 * hop;
        rec.feed (makeSines ({ { c.frequency, c.amplitude, phase0 } }, length, c.rate));

        ASSERT_GE (rec.frames.size(), 50u);
        const double binWidth = c.rate / (2.0 * c.frameSize);
        const int32_t id = rec.frames[0].partials.empty() ? -1 : rec.frames[0].partials[0].id;
        for (size_t i = 0; i < 50; ++i)
        {
            const auto& f = rec.frames[i];
            EXPECT_EQ (f.time, (int64_t) (c.frameSize / 2 + (int) i * hop));
            ASSERT_EQ (f.partials.size(), 1u) << "frame " << i;
            const auto& p = f.partials[0];
            EXPECT_EQ (p.id, id);
            EXPECT_EQ (p.age, (int32_t) i);
            EXPECT_EQ (p.missedFrames, 0);
            EXPECT_NEAR (p.frequency, c.frequency, 0.01 * binWidth) << "frame " << i;
            EXPECT_NEAR (20.0 * std::log10 (p.amplitude / c.amplitude), 0.0, 0.05) << "frame " << i;
            // Cosine phase at the frame centre, against the analytic one.
            const double expectedPhase = 2.0 * pi * c.frequency * (double) f.time / c.rate + phase0;
            // Only the difference is wrapped, since the expected phase runs to hundreds of radians
            // and may differ from the reported one by whole turns.
            EXPECT_NEAR (wrapPi (p.phase - expectedPhase), 0.0, 0.01) << "frame " << i;
        }
    }
}

TEST (PartialAnalyzer, FirstFrameAfterNSamplesWithTimeNOverTwo)
{
    for (const int n : { 1024, 2048, 4096 })
    {
        Recorder rec (n, 64, 48000.0);
        const auto signal = makeSines ({ { 997.0, 0.5 } }, n, 48000.0);
        // N - 1 samples must not give a frame and one more must, which pins the boundary to the
        // exact sample.
        rec.analyzer.process (signal.data(), n - 1);
        EXPECT_TRUE (rec.frames.empty());
        rec.analyzer.process (signal.data() + n - 1, 1);
        ASSERT_EQ (rec.frames.size(), 1u);
        EXPECT_EQ (rec.frames[0].time, n / 2);
        rec.analyzer.process (signal.data(), n / 4);
        ASSERT_EQ (rec.frames.size(), 2u);
        EXPECT_EQ (rec.frames[1].time, n / 2 + n / 4);
        rec.analyzer.process (signal.data(), 0);
        rec.analyzer.process (signal.data(), -5);
        EXPECT_EQ (rec.frames.size(), 2u);
    }
}

// Two sines a given distance apart (in bins of the 2N transform), the weaker one at a factor of the masking
// limit 2 * 10^((-18 log2(d/6) - 31.5) / 20) of the stronger one. The window's sidelobes lie about 10.7 dB
// under that limit and add to whatever sits near the weaker sine, so the factors keep a margin of 6 dB
// above and 12 dB below the limit. Both sines sit between bins so that no window null falls on a bin.
TEST (PartialAnalyzer, MaskingThresholds)
{
    const int frameSize = 2048;
    const double rate = 48000.0;
    const double binWidth = rate / (2.0 * frameSize);
    // The limit falls by 18 dB per doubling of the distance d. For d = 8.3, log2(8.3 / 6) = 0.468
    // gives -8.4 - 31.5 = -39.9 dB, so the limit is 2 * 0.0101 = 0.0202 and the two cases use
    // ratios of 0.0403 and 0.0050.
    auto limit = [] (double d) { return 2.0 * std::pow (10.0, (-18.0 * std::log2 (d / 6.0) - 31.5) / 20.0); };

    struct Case
    {
        double bins;
        double weakRatio; // weaker amplitude relative to the stronger one
        bool weakKept;
    };
    const Case cases[] = {
        { 4.6, 0.5, false }, // closer than 6 bins: only the stronger one
        { 5.7, 0.3, false },
        { 8.3, 2.0 * limit (8.3), true },
        { 8.3, 0.25 * limit (8.3), false },
        { 10.2, 2.0 * limit (10.2), true }, // limit about 0.0114
        { 10.2, 0.25 * limit (10.2), false },
        { 17.3, 2.0 * limit (17.3), true },
        { 17.3, 0.25 * limit (17.3), false },
        { 40.4, 0.003, true },  // far above the limit (and above the -60 dB floor)
        { 130.6, 0.003, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bins=" << c.bins << " ratio=" << c.weakRatio);
        const double strongF = 200.37 * binWidth;
        const double weakF = strongF + c.bins * binWidth;
        const double weakA = c.weakRatio * 0.5;
        Recorder rec (frameSize, 64, rate);
        rec.feed (makeSines ({ { strongF, 0.5, 0.3 }, { weakF, weakA, 1.1 } }, frameSize + 3 * frameSize / 4, rate));
        ASSERT_EQ (rec.frames.size(), 4u);
        for (const auto& frame : rec.frames)
        {
            // Both pointers aim into frame.partials and hold for this frame only. The two search
            // ranges, 0.5 and 1.5 bins to each side, cannot overlap because the sines are at least
            // 4.6 bins apart.
            const PartialTrack* strong = nullptr;
            const PartialTrack* weak = nullptr;
            for (const auto& p : frame.partials)
            {
                if (std::abs (p.frequency - strongF) < 0.5 * binWidth)
                    strong = &p;
                if (std::abs (p.frequency - weakF) < 1.5 * binWidth)
                    weak = &p;
            }
            EXPECT_NE (strong, nullptr);
            EXPECT_EQ (weak != nullptr, c.weakKept) << "frame " << frame.time;
            if (weak != nullptr && c.weakKept)
            {
                EXPECT_NEAR (weak->amplitude / weakA, 1.0, 0.15);
            }
            // Apart from sines closer than 6 bins (whose merged lobes have side peaks of their own), nothing
            // else passes the mask.
            if (c.bins >= 6.0)
            {
                EXPECT_EQ (frame.partials.size(), c.weakKept ? 2u : 1u);
            }
        }
    }
}

TEST (PartialAnalyzer, SilenceEndsPartialsAfterOneMissedFrame)
{
    const int n = 2048, hop = n / 4;
    const double rate = 48000.0;
    Recorder rec (n, 64, rate);
    // Frames start every 512 samples and the tone ends at sample 2048 + 8 * 512 = 6144, so frame
    // 12 is the first whose window begins in the silence. The zeros add 4096 samples, for 17
    // frames in all.
    const int toneLength = n + 8 * hop;
    auto signal = makeSines ({ { 1000.0, 0.5 } }, toneLength, rate);
    signal.resize ((size_t) (toneLength + 2 * n), 0.0f);
    rec.feed (signal);

    const int32_t id = rec.frames[0].partials[0].id;
    // The first frame whose window holds no tone at all.
    size_t silent = 0;
    while (rec.frames[silent].time - n / 2 < toneLength)
        ++silent;
    ASSERT_LT (silent + 2, rec.frames.size());

    const auto& before = rec.frames[silent - 1].partials;
    const auto& first = rec.frames[silent].partials;
    ASSERT_FALSE (first.empty());
    for (const auto& p : first)
        EXPECT_EQ (p.missedFrames, 1);
    bool foundTone = false;
    for (const auto& p : first)
    {
        if (p.id != id)
            continue;
        foundTone = true;
        for (const auto& q : before)
            if (q.id == id)
            {
                // A track without a match is carried on for one frame at half its amplitude, with
                // its frequency kept and its phase moved on by one hop. The phase is expected
                // without wrapping: 1000 Hz advances 1000 * 512 / 48000 = 10.67 turns, or 67.0
                // radians.
                EXPECT_FLOAT_EQ (p.amplitude, 0.5f * q.amplitude);
                EXPECT_FLOAT_EQ (p.frequency, q.frequency);
                EXPECT_FLOAT_EQ (p.phase, q.phase + 6.2831855f * q.frequency * (float) hop / (float) rate);
            }
    }
    EXPECT_TRUE (foundTone);
    EXPECT_TRUE (rec.frames[silent + 1].partials.empty());
    EXPECT_TRUE (rec.frames.back().partials.empty());
}

TEST (PartialAnalyzer, HoldKeepsIdentitiesAndAdvancesPhases)
{
    const int n = 2048, hop = n / 4;
    const double rate = 48000.0;
    Recorder rec (n, 64, rate);
    // Blocks of one hop make the last sample of this call complete the fifth frame, so none is
    // left over and the six held hops below give six frames.
    rec.feed (makeSines ({ { 440.0, 0.5 }, { 1250.0, 0.3 }, { 3000.0, 0.1 } }, n + 4 * hop, rate), hop);
    const size_t held = rec.frames.size();
    ASSERT_EQ (held, 5u);
    ASSERT_EQ (rec.frames.back().partials.size(), 3u);

    // While held, a completely different input must not change the tracks.
    rec.analyzer.holdAnalysis = true;
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> other ((size_t) (6 * hop));
    for (auto& v : other)
        v = noise (rng);
    rec.feed (other, hop);
    ASSERT_EQ (rec.frames.size(), held + 6);

    for (size_t i = held; i < rec.frames.size(); ++i)
    {
        const auto& prev = rec.frames[i - 1];
        const auto& cur = rec.frames[i];
        EXPECT_EQ (cur.time - prev.time, hop);
        ASSERT_EQ (cur.partials.size(), prev.partials.size());
        for (size_t k = 0; k < cur.partials.size(); ++k)
        {
            const auto& a = prev.partials[k];
            const auto& b = cur.partials[k];
            EXPECT_EQ (b.id, a.id);
            EXPECT_EQ (b.age, a.age);
            EXPECT_EQ (b.missedFrames, a.missedFrames);
            EXPECT_EQ (b.amplitude, a.amplitude);
            EXPECT_EQ (b.frequency, a.frequency);
            // Here the phase is expected modulo one turn, unlike that of a missed frame. fmod lets
            // negative values pass, so the bound below is on the magnitude, just above 2 pi.
            const double expected = std::fmod ((double) a.phase + 2.0 * pi * a.frequency * hop / rate, 2.0 * pi);
            EXPECT_NEAR (wrapPi (b.phase - expected), 0.0, 1e-4);
            EXPECT_LT (std::abs (b.phase), 6.2832f);
        }
    }
}

TEST (PartialAnalyzer, OctaveQuota)
{
    const int n = 4096;
    const double rate = 48000.0;
    // Octaves count up from 20 Hz: 1320 / 20 = 66 has a log2 of 6.04, which is octave 6. Raising f
    // to at least 20 keeps log2 away from zero.
    auto octave = [] (float f) { return std::clamp ((int) std::floor (std::log2 (std::max (f, 20.0f) / 20.0f)), 0, 15); };

    // 30 equal sines inside octave 6 (1280..2560 Hz), optionally 20 in each of octaves 7, 8 and 9.
    auto build = [] (bool others)
    {
        std::vector<Sine> sines;
        for (int i = 0; i < 30; ++i)
            sines.push_back ({ 1320.0 + 40.0 * i, 0.01, 0.3 * i });
        if (others)
            for (const double base : { 2700.0, 5400.0, 10800.0 })
                for (int i = 0; i < 20; ++i)
                    sines.push_back ({ base + base / 44.0 * i, 0.01, 0.7 * i });
        return sines;
    };

    struct Case
    {
        bool others;
        size_t expectedTotal;
        int expectedInOctave6;
    };
    // With 90 sines for 64 places, four octaves share them at 16 each. With 30 sines alone in
    // octave 6, all 30 stay, so 16 is a share that applies under competition and no fixed cap.
    for (const auto& c : { Case { true, 64, 16 }, Case { false, 30, 30 } })
    {
        Recorder rec (n, 64, rate);
        rec.feed (makeSines (build (c.others), n, rate));
        ASSERT_EQ (rec.frames.size(), 1u);
        const auto& partials = rec.frames[0].partials;
        EXPECT_EQ (partials.size(), c.expectedTotal);
        int inOctave6 = 0;
        std::map<int, int> perOctave;
        for (const auto& p : partials)
            ++perOctave[octave (p.frequency)];
        inOctave6 = perOctave[6];
        EXPECT_EQ (inOctave6, c.expectedInOctave6);
        for (const auto& [o, count] : perOctave)
            EXPECT_LE (count, c.others ? 16 : 30) << "octave " << o;
    }
}

TEST (PartialAnalyzer, TinyTransformFindsNoPeaks)
{
    Recorder rec (4, 64, 48000.0); // 8-point transform
    // 6000 Hz is exactly bin 1 of 8 at this rate; even so, frames must come out with no partials.
    // The hop is one sample here.
    rec.feed (makeSines ({ { 6000.0, 0.9 } }, 200, 48000.0), 7);
    ASSERT_FALSE (rec.frames.empty());
    for (const auto& f : rec.frames)
        EXPECT_TRUE (f.partials.empty());
}

TEST (PartialAnalyzer, IdentityCounterWrapsInsteadOfOverflowing)
{
    Recorder rec (1024, 64, 48000.0);
    // The counter is unsigned and wraps modulo 2^32, while ids are signed: 0xFFFFFFFE is stored as
    // -2, then come -1 and 0, and the counter ends at 1. Negative ids and 0 are thus valid ids.
    rec.analyzer.nextTrackId = 0xFFFFFFFEu;
    rec.feed (makeSines ({ { 500.0, 0.5 }, { 4000.0, 0.4 }, { 9000.0, 0.3 } }, 1024, 48000.0));
    ASSERT_EQ (rec.frames.size(), 1u);
    std::vector<int32_t> ids;
    for (const auto& p : rec.frames[0].partials)
        ids.push_back (p.id);
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (ids, (std::vector<int32_t> { -2, -1, 0 }));
    EXPECT_EQ (rec.analyzer.nextTrackId, 1u);
}

TEST (PartialAnalyzer, WindowKernelIsTheNormalisedHannSpectrum)
{
    // W(0) = 1, W(+-1) = 0.5, W at other whole bins 0, W beyond 400 bins 0.
    EXPECT_DOUBLE_EQ (PartialAnalyzer::windowKernel (0.0), 1.0);
    // The closed form sin(pi x) / (pi x (1 - x^2)) has a zero denominator at 0 and +-1, so these
    // points need their limits 1 and 0.5 instead of a plain division.
    EXPECT_NEAR (PartialAnalyzer::windowKernel (1.0), 0.5, 1e-12);
    EXPECT_NEAR (PartialAnalyzer::windowKernel (-1.0), 0.5, 1e-12);
    for (const double x : { 2.0, 3.0, -5.0, 17.0 })
        EXPECT_NEAR (PartialAnalyzer::windowKernel (x), 0.0, 1e-12);
    // Halfway between two bins the spectrum is about 5e-9 in magnitude and not a null, so an exact
    // 0 here can only come from the cut-off.
    EXPECT_EQ (PartialAnalyzer::windowKernel (400.5), 0.0);
}
