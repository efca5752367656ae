/*
 * Checks how PartialWiden adds width to a mono signal. Sums of cosines go in as identical left and
 * right channels, so any difference between the outputs was added by the widener. One helper
 * builds the input, another streams it through process in blocks, and the half difference of the
 * channels is then measured one frequency at a time. Those amplitude readings use the last 12000
 * samples, which keeps the start-up out of them. The tests also read slots, analysers and partial
 * lists directly, finding a partial by its frequency and then following its id to a slot or a
 * polarity.
 */
#include "dsp/output/PartialWiden.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

struct Sine
{
    double frequency;
    double amplitude;
    // Radians added to a cosine, so 0 starts the component at its positive peak.
    double phase = 0.0;
};

std::vector<float> makeSines (const std::vector<Sine>& sines, int length)
{
    std::vector<float> out ((size_t) length, 0.0f);
    for (int n = 0; n < length; ++n)
    {
        // Summed in double and rounded to float once per sample, so the rounding error does not
        // grow with the number of components.
        double v = 0.0;
        for (const auto& s : sines)
            v += s.amplitude * std::cos (2.0 * pi * s.frequency * n / rate + s.phase);
        out[(size_t) n] = (float) v;
    }
    return out;
}

// Correlates x with a cosine and a sine under a window and returns the linear peak amplitude. A
// sine of amplitude 0.4 gives hypot (re, im) = 0.2 wsum, and the factor 2 over wsum brings back
// 0.4. The length must be at least 2: a single sample has weight 0 and the division becomes 0 / 0.
double componentAmplitude (const float* x, int length, double frequency)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        // A Hann window limits leakage from other components when the span does not hold whole
        // cycles of them.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * n / length);
        re += w * x[n] * std::cos (2.0 * pi * frequency * n / rate);
        im -= w * x[n] * std::sin (2.0 * pi * frequency * n / rate);
        wsum += w;
    }
    // The magnitude drops the phase, so x may start anywhere in the signal.
    return 2.0 * std::hypot (re, im) / wsum;
}

struct Stereo
{
    std::vector<float> left, right;

    // (L - R) / 2, the side signal the widener added to a mono input.
    std::vector<float> side() const
    {
        std::vector<float> s (left.size());
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = 0.5f * (left[i] - right[i]);
        return s;
    }
};

// The widener keeps its state between calls, so a second call continues the stream. The last block
// may be short: 1000 samples run as 480, 480 and 40.
Stereo runMono (PartialWiden& w, const std::vector<float>& mono, int block = 480)
{
    Stereo s { mono, mono };
    for (size_t pos = 0; pos < mono.size(); pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, mono.size() - pos);
        w.process (s.left.data() + pos, s.right.data() + pos, n);
    }
    return s;
}

std::unique_ptr<PartialWiden> makeWiden (int mode, float depth = 1.0f)
{
    auto w = std::make_unique<PartialWiden>();
    w->prepare (rate, 480);
    w->mode = mode;
    // Modes 1 to 3 run a single analyser, index 0 to 2. For the other modes the index stays as it
    // is after prepare.
    if (mode >= 1 && mode <= 3)
        w->analyserIndex = mode - 1;
    w->depth = depth;
    return w;
}

// A miss records a failure but returns 0, which is also a valid id, so later checks in the same
// test may then fail as a consequence.
int32_t idOfPartialNear (const PartialAnalyzer& a, float frequency)
{
    for (const auto& p : a.tracks)
        if (std::abs (p.frequency - frequency) < 3.0f)
            return p.id;
    ADD_FAILURE() << "no partial near " << frequency;
    return 0;
}

// The pointer refers into the caller's list and lives no longer than it. A miss gives nullptr, so
// assert before dereferencing.
const PartialWidenEntry* entryNear (const PartialWidenList& list, float frequency)
{
    for (int i = 0; i < list.count; ++i)
        if (std::abs (list.entries[i].frequencyHz - frequency) < 3.0f)
            return &list.entries[i];
    return nullptr;
}
} // namespace

TEST (PartialWiden, SineInTheBandBecomesSideContent)
{
    struct Case
    {
        int mode;
        float depth;
        uint32_t firstId; // the sine's partial gets this id; odd ids have polarity -1
    };
    for (const auto& c : { Case { 1, 1.0f, 0 }, Case { 2, 0.5f, 7 }, Case { 3, 0.25f, 2 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " depth " << c.depth);
        auto w = makeWiden (c.mode, c.depth);
        // Has to be set before the first block, where ids start to be handed out.
        w->analysers[w->analyserIndex].nextTrackId = c.firstId;
        const int length = (int) rate;
        const auto mono = makeSines ({ { 1000.0, 0.4, 0.2 } }, length);
        const auto out = runMono (*w, mono);

        // L + R is untouched, L - R = 2 s with s the resynthesised sine at depth.
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_NEAR (0.5f * (out.left[i] + out.right[i]), mono[i], 1e-6f) << i;
        const auto side = out.side();
        const int span = 12000;
        // One percent of the expected value: at depth 0.5 the side must be 0.2 within 0.002.
        EXPECT_NEAR (componentAmplitude (side.data() + length - span, span, 1000.0), 0.4 * c.depth, 0.004 * c.depth);

        int used = 0;
        for (const auto& s : w->slots)
            if (s.active)
            {
                ++used;
                EXPECT_EQ (s.polarity, (c.firstId & 1u) != 0 ? -1.0f : 1.0f);
                // A key is analyser + 4 id, so mode 2 (analyser 1) with id 7 gives 29.
                EXPECT_EQ (s.key, PartialWiden::slotKey (w->analyserIndex, (int32_t) c.firstId));
            }
        EXPECT_EQ (used, 1);

        PartialWidenList list;
        // Nothing is processing at this point, so the first read must succeed; a reader running
        // beside process has to retry.
        ASSERT_TRUE (w->readDisplayPartials (list));
        ASSERT_EQ (list.count, 1);
        EXPECT_NEAR (list.entries[0].frequencyHz, 1000.0f, 0.5f);
        // The listed amplitude is the partial's own, 0.4 in every case, and is not scaled by
        // depth.
        EXPECT_NEAR (list.entries[0].amplitude, 0.4f, 0.004f);
        EXPECT_EQ (list.entries[0].polarity, (c.firstId & 1u) != 0 ? -1.0f : 1.0f);
        // Only the mode's analyser runs.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ (w->analysers[a].samplesPushed > 0, a == w->analyserIndex) << "analyser " << a;
    }
}

TEST (PartialWiden, ConsecutiveIdsGoToOppositeSides)
{
    auto w = makeWiden (1);
    const auto out = runMono (*w, makeSines ({ { 600.0, 0.3 }, { 2400.0, 0.2 } }, 24000));
    const int32_t idLow = idOfPartialNear (w->analysers[0], 600.0f);
    const int32_t idHigh = idOfPartialNear (w->analysers[0], 2400.0f);
    // Consecutive ids differ in parity, and parity picks the side. Which of the two partials comes
    // first does not matter.
    ASSERT_EQ (std::abs (idLow - idHigh), 1);
    float polarityLow = 0.0f, polarityHigh = 0.0f;
    for (const auto& s : w->slots)
    {
        if (! s.active)
            continue;
        if (s.key == PartialWiden::slotKey (0, idLow)) polarityLow = s.polarity;
        if (s.key == PartialWiden::slotKey (0, idHigh)) polarityHigh = s.polarity;
    }
    EXPECT_EQ (polarityLow, -polarityHigh);
    // With neither slot found both values would stay 0 and the comparison above would still hold.
    EXPECT_NE (polarityLow, 0.0f);
}

TEST (PartialWiden, PartialsOutsideTheWingBandAreNeitherSynthesisedNorListed)
{
    auto w = makeWiden (3);
    w->bandLoHz = 1000.0f;
    w->bandHiHz = 5000.0f;
    const int length = 36000;
    const auto out = runMono (*w, makeSines ({ { 500.0, 0.3 }, { 3000.0, 0.3 }, { 8000.0, 0.3 } }, length));
    const auto side = out.side();
    const int span = 12000;
    EXPECT_NEAR (componentAmplitude (side.data() + length - span, span, 3000.0), 0.3, 0.006);
    // About 90 dB below the 0.3 that went in.
    EXPECT_LT (componentAmplitude (side.data() + length - span, span, 500.0), 1e-5);
    EXPECT_LT (componentAmplitude (side.data() + length - span, span, 8000.0), 1e-5);

    PartialWidenList list;
    ASSERT_TRUE (w->readDisplayPartials (list));
    ASSERT_EQ (list.count, 1);
    EXPECT_NEAR (list.entries[0].frequencyHz, 3000.0f, 1.0f);
}

TEST (PartialWiden, SplitModeTakesLowPartialsFromTheLongWindowAndHighFromTheShort)
{
    auto w = makeWiden (4);
    const int length = 36000;
    const auto out = runMono (*w, makeSines ({ { 500.0, 0.3 }, { 2000.0, 0.2 } }, length));
    // Mode 4 uses analysers 0 and 2 and leaves the middle one idle.
    EXPECT_EQ (w->analysers[1].samplesPushed, 0);

    PartialWidenList list;
    ASSERT_TRUE (w->readDisplayPartials (list));
    ASSERT_EQ (list.count, 2);
    EXPECT_NEAR (list.entries[0].frequencyHz, 500.0f, 1.0f); // low list first
    EXPECT_NEAR (list.entries[1].frequencyHz, 2000.0f, 1.0f);
    EXPECT_EQ (w->listLow.count, 1);
    EXPECT_EQ (w->listHigh.count, 1);

    // The 500 Hz slot belongs to analyser 0 (N = 4096), the 2 kHz slot to analyser 2 (N = 1024).
    const int32_t idLow = idOfPartialNear (w->analysers[0], 500.0f);
    const int32_t idHigh = idOfPartialNear (w->analysers[2], 2000.0f);
    int found = 0;
    for (const auto& s : w->slots)
    {
        if (! s.active)
            continue;
        ++found;
        EXPECT_TRUE (s.key == PartialWiden::slotKey (0, idLow) || s.key == PartialWiden::slotKey (2, idHigh)) << s.key;
    }
    // The key check in the loop would also pass with no active slot at all.
    EXPECT_EQ (found, 2);

    const auto side = out.side();
    const int span = 12000;
    EXPECT_NEAR (componentAmplitude (side.data() + length - span, span, 500.0), 0.3, 0.006);
    EXPECT_NEAR (componentAmplitude (side.data() + length - span, span, 2000.0), 0.2, 0.004);
}

TEST (PartialWiden, LockedModeGivesHarmonicsTheFundamentalsPolarity)
{
    std::vector<Sine> sines;
    for (int k = 1; k <= 6; ++k)
        sines.push_back ({ 210.0 * k, 0.25 / k, 0.4 * k });
    sines.push_back ({ 730.0, 0.05, 1.0 }); // 3.48 x 210 Hz: not within 5 % of harmonic 3
    const auto signal = makeSines (sines, 36000);

    // Mode 5 locks the harmonics. Mode 4 is the control: it finds the same fundamental but lets
    // each id decide the polarity.
    for (const int mode : { 5, 4 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        auto w = makeWiden (mode);
        runMono (*w, signal);
        EXPECT_NEAR (w->fundamentalHz, 210.0f, 0.5f);
        const float fundamentalPolarity = (idOfPartialNear (w->analysers[0], 210.0f) & 1) != 0 ? -1.0f : 1.0f;
        EXPECT_EQ (w->fundamentalPolarity, fundamentalPolarity);

        PartialWidenList list;
        ASSERT_TRUE (w->readDisplayPartials (list));
        // Six harmonics and the component at 730 Hz.
        EXPECT_EQ (list.count, 7);
        int differingIds = 0;
        for (int k = 1; k <= 6; ++k)
        {
            const float f = 210.0f * (float) k;
            // Harmonics 1 to 3 (up to 630 Hz) are looked up in the long-window analyser, 4 to 6
            // (from 840 Hz) in the short one.
            const auto& analyser = w->analysers[f < 800.0f ? 0 : 2];
            const float byId = (idOfPartialNear (analyser, f) & 1) != 0 ? -1.0f : 1.0f;
            differingIds += byId != fundamentalPolarity ? 1 : 0;
            const auto* e = entryNear (list, f);
            ASSERT_NE (e, nullptr) << f;
            EXPECT_EQ (e->polarity, mode == 5 ? fundamentalPolarity : byId) << f;
        }
        EXPECT_GT (differingIds, 0) << "the lock must be visible: some harmonics have ids of the other parity";
        const auto* inharmonic = entryNear (list, 730.0f);
        ASSERT_NE (inharmonic, nullptr);
        // Five percent around harmonics 3 and 4 reaches only 661.5 and 798 Hz, so 730 Hz follows
        // its own id in both modes.
        EXPECT_EQ (inharmonic->polarity, (idOfPartialNear (w->analysers[0], 730.0f) & 1) != 0 ? -1.0f : 1.0f);
    }
}

TEST (PartialWiden, ListsOnlyTheFirst20PartialsButSynthesisesAll)
{
    auto w = makeWiden (1);
    std::vector<Sine> sines;
    // Steps of 12 % run from 300 Hz to about 8 kHz, the closest pair 36 Hz apart. The amplitudes
    // sum to 0.6, so the mix stays below full scale whatever the phases.
    for (int i = 0; i < 30; ++i)
        sines.push_back ({ 300.0 * std::pow (1.12, i), 0.02, 0.5 * i });
    runMono (*w, makeSines (sines, 24000));
    const auto& frame = w->analysers[0].currentFrame.partials;
    ASSERT_GE (frame.size(), 30u);
    ASSERT_EQ (w->listLow.count, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (w->listLow.entries[i].frequencyHz, frame[(size_t) i].frequency) << i;
    int active = 0;
    for (const auto& s : w->slots)
        active += s.active ? 1 : 0;
    // Compared with the frame and not with 30, because the analyser may report more partials than
    // were put in.
    EXPECT_EQ (active, (int) frame.size());
}

TEST (PartialWiden, EngagementRisesAfterResetAndDepthZeroLeavesTheSignalAlone)
{
    auto w = makeWiden (1);
    EXPECT_EQ (w->engagement, 0.0f);
    std::vector<float> l (100, 0.0f), r (100, 0.0f);
    w->process (l.data(), r.data(), 100);
    // One-pole coefficient for 10 ms, 1 / 480 per sample: after 100 samples the engagement is
    // about 0.19, even on silence.
    const double c = 1.0 / (0.01 * rate);
    EXPECT_NEAR (w->engagement, 1.0 - std::pow (1.0 - c, 100.0), 1e-5);

    // Widen a sine, then turn the depth to 0: the widening fades with the engagement (about 10 ms), after
    // which blocks pass untouched and no analysis runs.
    auto busy = makeWiden (1);
    const auto mono = makeSines ({ { 1000.0, 0.4 } }, 24000);
    runMono (*busy, mono);
    busy->depth = 0.0f;
    const auto pushed = busy->analysers[0].samplesPushed;
    const auto fading = runMono (*busy, mono);
    // Analysis stops with the first block at depth 0, while the widening is still fading out.
    EXPECT_EQ (busy->analysers[0].samplesPushed, pushed);
    EXPECT_LE (busy->engagement, 1e-4f);
    // Ends up one past the last sample that differs from the input, or 0 if none does.
    size_t firstUntouched = 0;
    for (size_t i = 0; i < mono.size(); ++i)
        if (fading.left[i] != mono[i] || fading.right[i] != mono[i])
            firstUntouched = i + 1;
    // 4800 samples are ten time constants, by which an exponential fade is down to about 5e-5.
    EXPECT_LT (firstUntouched, (size_t) (0.01 * rate * 10));
    const auto after = runMono (*busy, mono);
    EXPECT_EQ (after.left, mono);
    EXPECT_EQ (after.right, mono);

    // Mode 0 behaves the same.
    auto off = makeWiden (0);
    const auto untouched = runMono (*off, mono);
    EXPECT_EQ (untouched.left, mono);
    for (const auto& a : off->analysers)
        EXPECT_EQ (a.samplesPushed, 0);
}

TEST (PartialWiden, SlotKeysWrapForLargeIdentities)
{
    // Ids around 2^30 make analyser + 4 id overflow 32 bits; the keys wrap and a partial keeps its slot.
    auto w = makeWiden (3);
    w->analysers[2].nextTrackId = 0x3FFFFFFFu;
    runMono (*w, makeSines ({ { 1500.0, 0.3 } }, 24000));
    int used = 0;
    // A key of -1 marks a slot that was never used. A real key cannot equal it, since that would
    // take analyser index 3.
    for (const auto& s : w->slots)
        if (s.key != -1)
        {
            ++used;
            // 4 x 0x3FFFFFFF is 0xFFFFFFFC, and adding 2 gives 0xFFFFFFFE, a key of -2. Its low
            // two bits still hold the analyser.
            EXPECT_EQ (s.key, (int32_t) (2u + 4u * 0x3FFFFFFFu));
            EXPECT_EQ (PartialWiden::analyserOfKey (s.key), 2);
        }
    EXPECT_EQ (used, 1);
    // 4 x 2^30 wraps to 0, so this id shares its key with id 0 of the same analyser.
    EXPECT_EQ (PartialWiden::slotKey (1, (int32_t) 0x40000000), 1);
}

TEST (PartialWiden, ProcessDoesNotAllocateAndTheListReadsConsistently)
{
    auto w = makeWiden (5);
    std::vector<Sine> sines;
    for (int k = 1; k <= 12; ++k)
        sines.push_back ({ 150.0 * k, 0.2 / k, 0.3 * k });
    const auto mono = makeSines (sines, 48000);
    Stereo s { mono, mono };

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, bad { 0 };
    std::thread reader ([&]
    {
        PartialWidenList list;
        while (! done.load())
        {
            // A failed read leaves nothing to check, so the loop tries again until the processing
            // is done.
            if (! w->readDisplayPartials (list))
                continue;
            reads.fetch_add (1);
            for (int i = 0; i < list.count; ++i)
                if (std::abs (list.entries[i].polarity) != 1.0f || list.entries[i].frequencyHz <= 0.0f)
                    bad.fetch_add (1);
        }
    });

    {
        // Starts after the buffers and the thread exist, so their allocations are not counted.
        kestal::test::AllocationProbe probe;
        for (size_t pos = 0; pos < mono.size(); pos += 480)
            w->process (s.left.data() + pos, s.right.data() + pos, 480);
        // Reset runs while the reader is still active, so it is covered by both the allocation
        // count and the list checks.
        w->reset();
        w->process (s.left.data(), s.right.data(), 480);
        EXPECT_EQ (probe.count(), 0u);
    }
    // Must come before join, or the reader would loop forever. The bad count is final only after
    // the join.
    done.store (true);
    reader.join();
    EXPECT_EQ (bad.load(), 0);
}
