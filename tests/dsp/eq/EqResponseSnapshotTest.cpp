/*
 * Checks the EQ's computed magnitude curve and its settings hash against plain settings, without
 * preparing an engine or running audio. The curve tests write fields of an EqEngine directly, call
 * capture, then ask magnitudeAt for the linear gain at a frequency and compare it with reference
 * filters from the helper header. Each edit is followed by a new capture before the next query.
 * The cascade test looks at the section list itself, and the hash test alters one setting at a
 * time and expects a different hash.
 */
#include "EqTestHelpers.h"

#include "dsp/eq/EqResponseSnapshot.h"

#include <gtest/gtest.h>

#include <functional>

using namespace eqtest;

namespace
{
constexpr double sr = 48000;

double peakRef (double f, double f0, double Q, double gainDb, double rate)
{
    // The cookbook list is already divided by a0, so a0 goes in as 1.0. With a gain of 0 dB
    // numerator and denominator are equal and the result is 1, which lets the mode table write 0
    // for a band that is left out.
    const auto c = Cookbook::peaking (f0, Q, gainDb, rate);
    return biquadMag (c[0], c[1], c[2], 1.0, c[3], c[4], f, rate);
}

void setMs (EqEngine& e, int band, bool ms)
{
    // The mask is shared by all bands, so one bit is set or cleared and the others stay. Band 3,
    // for example, is bit 8.
    if (ms)
        e.bandMsMask.fetch_or (1u << band);
    else
        e.bandMsMask.fetch_and (~(1u << band));
}
} // namespace

// The mode table: which weighted bands each view keeps and how it scales their gain.
TEST (EqResponseSnapshot, ModeTable)
{
    // gain0 is the dB gain band 0 should show in that mode. For an L/R band at +0.5, mode 2 scales
    // 12 dB by 1 - 0.5 to 6, mode 3 keeps 12, and mode 5 averages the two to 9. A negative weight
    // swaps the reduced side.
    struct Case { bool ms; float w; int mode; double gain0; };
    const Case cases[] = {
        // L/R band, weight +0.5
        { false, 0.5f, -1, 12 }, { false, 0.5f, 0, 0 }, { false, 0.5f, 1, 0 }, { false, 0.5f, 2, 6 },
        { false, 0.5f, 3, 12 },  { false, 0.5f, 4, 0 }, { false, 0.5f, 5, 9 }, { false, 0.5f, 6, 12 }, { false, 0.5f, -3, 12 },
        // M/S band, weight +0.5
        { true, 0.5f, -1, 12 }, { true, 0.5f, 0, 0 }, { true, 0.5f, 1, 6 }, { true, 0.5f, 2, 0 },
        { true, 0.5f, 3, 0 },   { true, 0.5f, 4, 12 }, { true, 0.5f, 5, 9 },
        // Full weights: the band disappears from one side, keeps full gain on the other, halves in the average.
        { false, 1.0f, 2, 0 }, { false, 1.0f, 3, 12 }, { false, 1.0f, 5, 6 }, { false, -1.0f, 2, 12 }, { false, -1.0f, 3, 0 },
        { true, -1.0f, 1, 12 }, { true, -1.0f, 4, 0 },
        // A factor of 0.001 or less leaves the band out in modes 1-4.
        { false, 0.9995f, 2, 0 }, { false, 0.998f, 2, 12 * 0.002 },
        // At or below 0.001 a band is not weighted.
        { false, 0.001f, 0, 12 }, { false, 0.001f, 2, 12 }, { true, -0.001f, 4, 12 }, { false, 0.0011f, 0, 0 },
    };
    for (const auto& c : cases)
    {
        EqEngine e;
        e.model = EqModel::digital;
        // Only the pending bands are filled in, since these are the settings the curve is built
        // from.
        e.pendingBands[0] = { 1000, 12, 1, true, EqBandShape::pk };
        e.pendingBands[1] = { 4000, -6, 0.7f, true, EqBandShape::pk };  // unweighted: always there
        e.pendingBands[3] = { 10000, -3, 2, true, EqBandShape::pk };    // bands 3-4 evaluated at 4 x rate
        e.pendingBands[2].enabled = false;
        e.pendingBands[4].enabled = false;
        e.bandWeight[0] = c.w;
        setMs (e, 0, c.ms);
        EqResponseSnapshot snap;
        snap.capture (e);
        for (double f : { 300.0, 1000.0, 4000.0, 12000.0 })
        {
            // Bands 1 and 3 carry no weight, so their factors stay the same in every mode and only
            // the first factor follows the table. The 1e-4 dB tolerance is tight enough to tell a
            // dropped band from a scaled one: at weight 0.9995 scaling would still leave 12 *
            // 0.0005 = 0.006 dB at 1 kHz.
            const double want = peakRef (f, 1000, 1, c.gain0, sr) * peakRef (f, 4000, 0.7, -6, sr) * peakRef (f, 10000, 2, -3, 4 * sr);
            EXPECT_NEAR (dB (snap.magnitudeAt ((float) f, sr, false, c.mode)), dB (want), 1e-4)
                << "ms=" << c.ms << " w=" << c.w << " mode=" << c.mode << " f=" << f;
        }
    }
}

TEST (EqResponseSnapshot, CutsInactiveTiltAndPendingChanges)
{
    EqEngine e;
    for (auto& b : e.pendingBands)
        b.enabled = false;
    e.loCut = { 100, 12, true };
    // The section counts are written by hand because setCut is not called here: one second-order
    // section for slope 12, and one plus a first-order stage for slope 18.
    e.cutSectionCount[0] = 1;
    e.hiCut = { 10000, 18, true };
    e.cutSectionCount[1] = 1;
    e.cutFirstOrderUsed[1] = true;

    EqResponseSnapshot snap;
    snap.capture (e);
    for (double f : { 20.0, 100.0, 1000.0, 10000.0, 20000.0 })
    {
        // The third argument switches the cuts in. Without it the curve is flat here, as every
        // band is off; with it the low cut gives 0.7071 at its own 100 Hz.
        EXPECT_NEAR (snap.magnitudeAt ((float) f, sr, false, -1), 1.0, 1e-12);
        EXPECT_NEAR (snap.magnitudeAt ((float) f, sr, true, -1),
                     analogCut (true, 1, false, f, 100) * analogCut (false, 1, true, f, 10000), 1e-6) << f;
    }

    // A cut below 10 Hz evaluates at 10 Hz; a cut that is off has no effect.
    e.loCut.frequency = 4;
    e.hiCut.enabled = false;
    snap.capture (e);
    // This point shows the clamp: a corner at 10 Hz gives 0.7071 here, while one at 4 Hz would
    // give about 0.987.
    EXPECT_NEAR (snap.magnitudeAt (10.0f, sr, true, -1), analogCut (true, 1, false, 10, 10), 1e-6);
    EXPECT_NEAR (snap.magnitudeAt (15000.0f, sr, true, -1), analogCut (true, 1, false, 15000, 10), 1e-6);

    // A TL band is centred: -gain/2 far below, +gain/2 far above (q 10: 1.6 octaves around 1 kHz).
    e.loCut.enabled = false;
    e.pendingBands[2] = { 1000, 6, 10, true, EqBandShape::tl };
    snap.capture (e);
    EXPECT_NEAR (dB (snap.magnitudeAt (30.0f, sr, true, -1)), -3.0, 0.05);
    EXPECT_NEAR (dB (snap.magnitudeAt (20000.0f, sr, true, -1)), 3.0, 0.05);

    // A pending change shows before the process applies it; an inactive EQ is flat.
    e.pendingBands[2] = { 2000, 9, 1, true, EqBandShape::pk };
    snap.capture (e);
    EXPECT_NEAR (dB (snap.magnitudeAt (2000.0f, sr, false, -1)), 9.0, 1e-9);
    e.active = false;
    snap.capture (e);
    // The 9 dB band is still enabled, so the exact 1.0 can only come from the inactive state.
    EXPECT_EQ (snap.magnitudeAt (2000.0f, sr, true, -1), 1.0);
}

TEST (EqResponseSnapshot, DesignBandCascadeListsSectionsInPairOrder)
{
    std::vector<juce::dsp::IIR::Coefficients<double>::Ptr> sections;
    // Sections are appended to the vector, which is not cleared between calls: 4 for PK24, then 12
    // more for TL.
    EqResponseSnapshot::designBandCascade (4 * sr, { 1000, 6, 1, true, EqBandShape::pk24 }, sections);
    ASSERT_EQ (sections.size(), 4u);
    // Lower-edge shelf (boost) then upper-edge shelf (cut), for each k.
    EXPECT_GT (sections[0]->getMagnitudeForFrequency (20000, 4 * sr), 1.0);
    EXPECT_LT (sections[1]->getMagnitudeForFrequency (20000, 4 * sr), 1.0);
    EqResponseSnapshot::designBandCascade (4 * sr, { 1000, 6, 1, true, EqBandShape::tl }, sections);
    ASSERT_EQ (sections.size(), 16u);
    // Index 4 is the first TL section, right after the four of PK24.
    EXPECT_EQ (sections[4]->getFilterOrder(), 1u);
    EqResponseSnapshot::designBandCascade (4 * sr, { 1000, 6, 1, true, EqBandShape::pk }, sections);
    // A plain PK adds nothing to the cascade, so the size stays at 16.
    EXPECT_EQ (sections.size(), 16u);
}

// Every input of the hash changes it, even by one ulp; equal settings hash equal.
TEST (EqResponseSnapshot, HashCoversEveryInput)
{
    // Shape and model numbers need not be meaningful, as they are hashed and never used to design
    // a filter. The first-order flags keep their default, which must be false for the two changes
    // below that set them to true to count.
    auto configure = [] (EqEngine& e)
    {
        e.model = EqModel::anSoft;
        e.loCut = { 40, 24, true };
        e.hiCut = { 15000, 12, false };
        e.cutSectionCount = { 2, 0 };
        for (int b = 0; b < 5; ++b)
        {
            e.bands[(size_t) b] = { 100.0f * (b + 1), 1.5f * b, 0.5f + b, b != 2, b };
            e.pendingBands[(size_t) b] = { 200.0f * (b + 1), -1.0f * b, 0.7f + b, b != 3, b + 3 };
            e.bandWeight[(size_t) b] = 0.1f * b;
        }
        e.bandMsMask = 0x5;
    };
    EqEngine a, b;
    configure (a);
    configure (b);
    const auto base = a.responseHash();
    EXPECT_EQ (base, b.responseHash());

    // One float step upwards. Band 0 has a gain of zero, so the step yields the smallest denormal,
    // about 1.4e-45, and a hash of rounded values would miss it.
    auto up = [] (float& v) { v = std::nextafter (v, 1e30f); };
    std::vector<std::pair<std::string, std::function<void (EqEngine&)>>> changes = {
        { "active", [] (EqEngine& e) { e.active = ! e.active; } },
        { "model", [] (EqEngine& e) { ++e.model; } },
        { "cutSectionCount0", [] (EqEngine& e) { ++e.cutSectionCount[0]; } },
        { "cutSectionCount1", [] (EqEngine& e) { ++e.cutSectionCount[1]; } },
        { "cutFirstOrderUsed0", [] (EqEngine& e) { e.cutFirstOrderUsed[0] = true; } },
        { "cutFirstOrderUsed1", [] (EqEngine& e) { e.cutFirstOrderUsed[1] = true; } },
    };
    for (int c = 0; c < 2; ++c)
    {
        const std::string n = c == 0 ? "loCut." : "hiCut.";
        // Returns a reference so that the edit lands in the engine passed in. The index is
        // captured by value because the change runs after this loop has ended.
        auto cut = [c] (EqEngine& e) -> EqCutSettings& { return c == 0 ? e.loCut : e.hiCut; };
        changes.push_back ({ n + "frequency", [=] (EqEngine& e) { up (cut (e).frequency); } });
        changes.push_back ({ n + "slope", [=] (EqEngine& e) { ++cut (e).slope; } });
        changes.push_back ({ n + "enabled", [=] (EqEngine& e) { cut (e).enabled = ! cut (e).enabled; } });
    }
    for (int set = 0; set < 2; ++set)
    {
        for (size_t i = 0; i < 5; ++i)
        {
            const std::string n = (set == 0 ? "bands[" : "pendingBands[") + std::to_string (i) + "].";
            auto band = [set, i] (EqEngine& e) -> EqBandSettings& { return set == 0 ? e.bands[i] : e.pendingBands[i]; };
            changes.push_back ({ n + "frequency", [=] (EqEngine& e) { up (band (e).frequency); } });
            changes.push_back ({ n + "gain", [=] (EqEngine& e) { up (band (e).gain); } });
            changes.push_back ({ n + "q", [=] (EqEngine& e) { up (band (e).q); } });
            changes.push_back ({ n + "enabled", [=] (EqEngine& e) { band (e).enabled = ! band (e).enabled; } });
            changes.push_back ({ n + "shape", [=] (EqEngine& e) { ++band (e).shape; } });
        }
    }
    for (size_t i = 0; i < 5; ++i)
    {
        // The weight is atomic and cannot bind to the float reference of up, so it is loaded,
        // stepped and stored back.
        changes.push_back ({ "weight" + std::to_string (i), [i] (EqEngine& e) { e.bandWeight[i] = std::nextafter (e.bandWeight[i].load(), 2.0f); } });
        // From the mask 0x5 this clears bits 0 and 2 and sets bits 1, 3 and 4, so both directions
        // are covered.
        changes.push_back ({ "msMask bit " + std::to_string (i), [i] (EqEngine& e) { e.bandMsMask ^= (1u << i); } });
    }
    for (const auto& [name, change] : changes)
    {
        // A fresh engine for each change keeps edits from adding up, so a failure names the one
        // setting the hash ignores.
        EqEngine e;
        configure (e);
        change (e);
        EXPECT_NE (e.responseHash(), base) << name;
    }
}
