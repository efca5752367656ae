// Mode voicing of the compressor: the table row of every mode, the CHARA amounts, the bounds, the knee
// factor, and the time constants that updateMode derives from them.
#include "dsp/dynamics/CompressorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace
{
// Mode indices of the table columns, in the table's order: VCA, BUS, OPTO, DIODE, FET, PWM, VARI-MU.
constexpr int columnModes[7] = { 0, 1, 2, 3, 4, 6, 7 };

// One voicing field with its seven targets. The array index is a position in columnModes, not a
// mode number: index 5 belongs to mode 6, because mode 5 has no entry here and is tested on its
// own.
struct TableRow
{
    // Must match a key in columns(). The lookup uses at(), which throws on an unknown name instead
    // of skipping the row.
    const char* name;
    // The value the field takes when its amount is exactly 1. For the a-scaled fields that happens
    // at CHARA 0.5.
    float target[7];
};

// The voicing table (target value per mode).
const TableRow voicingTable[] = {
    { "attackScale", { 0.85f, 1.6f, 4.0f, 0.18f, 0.06f, 0.35f, 3.5f } },
    { "releaseScale", { 0.95f, 1.15f, 1.05f, 0.95f, 0.55f, 0.6f, 1.35f } },
    { "peakBlend", { 0.55f, 0.2f, 0.1f, 0.82f, 0.94f, 0.78f, 0.22f } },
    { "feedbackLimit", { 0.0f, 0.12f, 0.4f, 0.28f, 0.32f, 0.1f, 0.45f } },
    { "keyLowCut", { 0.2f, 0.62f, 0.52f, 0.26f, 0.16f, 0.55f, 0.58f } },
    { "keyHighBoost", { 0.0f, 0.0f, 0.0f, 0.24f, 0.18f, 0.06f, 0.0f } },
    { "kneeOffsetDb", { 18.0f, 5.0f, 10.0f, -3.0f, -4.0f, 0.0f, 12.0f } },
    { "ratioGrowth", { 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 4.0f } },
    { "slowReleaseScale", { 4.0f, 4.5f, 8.0f, 2.6f, 2.2f, 2.8f, 7.0f } },
    { "releaseDepthSlowdown", { 0.3f, 1.7f, 2.2f, 0.55f, 1.0f, 0.35f, 2.0f } },
    { "releaseLowSlowdown", { 0.6f, 2.6f, 1.4f, 0.7f, 0.4f, 0.7f, 2.2f } },
    { "saturation", { 0.55f, 0.85f, 0.95f, 0.85f, 0.2f, 0.04f, 0.6f } },
    { "asymmetry", { 0.15f, 0.02f, 0.35f, 0.35f, 0.15f, 0.1f, 0.7f } },
    { "hfSoftening", { 0.0f, 0.04f, 0.1f, 0.08f, 0.0f, 0.0f, 0.08f } },
    { "lowSaturation", { 0.0f, 0.1f, 0.0f, 0.3f, 0.0f, 0.02f, 0.15f } },
    { "clipHarmonics", { 0.7f, 0.5f, 0.2f, 0.8f, 0.85f, 0.35f, 0.15f } },
    { "harmonic2", { 0.06f, 0.0f, 0.13f, 0.4f, 0.1f, 0.05f, 0.6f } },
    { "harmonic3", { 0.6f, 0.8f, 0.95f, 0.9f, 0.5f, 0.3f, 0.85f } },
    { "harmonic4", { 0.02f, 0.03f, 0.05f, 0.18f, 0.05f, 0.04f, 0.1f } },
    { "harmonic5", { 0.08f, 0.05f, 0.05f, 0.16f, 0.22f, 0.3f, 0.04f } },
    { "harmonicTilt", { 0.6f, 0.35f, 0.45f, 0.55f, 0.75f, 0.85f, 0.3f } },
    { "develLowBoost", { 0.1f, 0.55f, 0.45f, 0.85f, 0.2f, 0.3f, 0.7f } },
    { "develHighCut", { 0.05f, 0.25f, 0.55f, 0.3f, 0.05f, 0.0f, 0.5f } },
    { "fastShare", { 0.45f, 0.55f, 0.5f, 0.6f, 0.75f, 0.7f, 0.35f } },
    { "memoryRelease", { 0.6f, 1.8f, 2.6f, 1.0f, 0.3f, 0.4f, 1.6f } },
    { "attackSmoothing", { 0.05f, 0.1f, 0.55f, 0.15f, 0.0f, 0.05f, 0.2f } },
    { "attackSlewBlend", { 0.25f, 0.15f, 0.05f, 0.7f, 0.9f, 0.8f, 0.1f } },
    { "overshootSpeedup", { 0.15f, 0.25f, 0.75f, 0.35f, 0.1f, 0.05f, 0.6f } },
    { "punchHold", { 0.2f, 0.35f, 0.0f, 0.15f, 0.1f, 0.05f, 0.05f } },
    { "releaseSlewBlend", { 1.0f, 0.1f, 0.05f, 0.45f, 0.55f, 0.6f, 0.08f } },
    { "rateDrive", { 0.0035f, 0.003f, 0.0018f, 0.008f, 0.01f, 0.002f, 0.0022f } },
    { "develFloor", { 0.1f, 0.22f, 0.38f, 0.28f, 0.08f, 0.05f, 0.34f } },
    { "keyLowCut2", { 0.25f, 0.7f, 0.45f, 0.95f, 0.15f, 0.35f, 0.55f } },};

// Describes how a field moves with CHARA: base + (target - base) x amount, before any bounds.
struct Column
{
    // A pointer to member lets one loop read any field of a record through v.*member, so no test
    // has to spell out all the fields.
    float CompressorVoicing::*member;
    // The value at amount 0. It is shared by all seven table modes, which differ only in their
    // targets.
    float base;
    bool usesB; // amount b = chara + 0.4 instead of a = 2 x chara
};

// Joins the table's names to the record's fields. The map is built on the first call and lives
// until the program ends, so the returned reference stays valid in every test.
const std::map<std::string, Column>& columns()
{
    static const std::map<std::string, Column> c {
        { "attackScale", { &CompressorVoicing::attackScale, 1.0f, false } },
        { "releaseScale", { &CompressorVoicing::releaseScale, 1.0f, false } },
        { "peakBlend", { &CompressorVoicing::peakBlend, 0.25f, false } },
        { "feedbackLimit", { &CompressorVoicing::feedbackLimit, 0.0f, false } },
        { "keyLowCut", { &CompressorVoicing::keyLowCut, 0.35f, false } },
        { "keyHighBoost", { &CompressorVoicing::keyHighBoost, 0.0f, false } },
        { "kneeOffsetDb", { &CompressorVoicing::kneeOffsetDb, 0.0f, false } },
        { "ratioGrowth", { &CompressorVoicing::ratioGrowth, 0.0f, false } },
        { "slowReleaseScale", { &CompressorVoicing::slowReleaseScale, 4.0f, true } },
        { "releaseDepthSlowdown", { &CompressorVoicing::releaseDepthSlowdown, 0.6f, false } },
        { "releaseLowSlowdown", { &CompressorVoicing::releaseLowSlowdown, 1.0f, false } },
        { "saturation", { &CompressorVoicing::saturation, 0.0f, true } },
        { "asymmetry", { &CompressorVoicing::asymmetry, 0.4f, false } },
        { "hfSoftening", { &CompressorVoicing::hfSoftening, 0.0f, false } },
        { "lowSaturation", { &CompressorVoicing::lowSaturation, 0.0f, false } },
        { "clipHarmonics", { &CompressorVoicing::clipHarmonics, 0.5f, false } },
        { "harmonic2", { &CompressorVoicing::harmonic2, 0.0f, false } },
        { "harmonic3", { &CompressorVoicing::harmonic3, 0.0f, false } },
        { "harmonic4", { &CompressorVoicing::harmonic4, 0.0f, false } },
        { "harmonic5", { &CompressorVoicing::harmonic5, 0.0f, false } },
        { "harmonicTilt", { &CompressorVoicing::harmonicTilt, 0.5f, false } },
        { "develLowBoost", { &CompressorVoicing::develLowBoost, 0.0f, false } },
        { "develHighCut", { &CompressorVoicing::develHighCut, 0.0f, false } },
        { "fastShare", { &CompressorVoicing::fastShare, 0.5f, false } },
        { "memoryRelease", { &CompressorVoicing::memoryRelease, 0.0f, true } },
        { "attackSmoothing", { &CompressorVoicing::attackSmoothing, 0.0f, false } },
        { "attackSlewBlend", { &CompressorVoicing::attackSlewBlend, 0.0f, false } },
        { "overshootSpeedup", { &CompressorVoicing::overshootSpeedup, 0.0f, false } },
        { "punchHold", { &CompressorVoicing::punchHold, 0.0f, false } },
        { "releaseSlewBlend", { &CompressorVoicing::releaseSlewBlend, 0.0f, false } },
        { "rateDrive", { &CompressorVoicing::rateDrive, 0.0f, false } },
        { "develFloor", { &CompressorVoicing::develFloor, 0.0f, false } },
        { "keyLowCut2", { &CompressorVoicing::keyLowCut2, 0.2f, false } },
    };
    return c;
}

// Computes a record from a fresh engine without prepare or updateMode, so no sample rate is
// involved. The knee width matters because it sets the lower bound of kneeOffsetDb. With the
// default of 6 dB the lowest table value, -4, is still inside that bound at CHARA 0.5.
CompressorVoicing voicingFor (int mode, float chara, float kneeDb = 6.0f)
{
    CompressorEngine engine;
    engine.mode = mode;
    engine.chara = chara;
    engine.kneeDb = kneeDb;
    CompressorVoicing v;
    computeCompressorVoicing (v, engine);
    return v;
}

// Time constant in ms recovered from a pole exp(-1 / (t x rate)).
double msFromPole (float pole, double rate)
{
    // Solves the pole formula for t and converts seconds to ms. The pole must lie strictly between
    // 0 and 1, since a pole of 1 gives log 0 and a division by zero.
    return -1000.0 / (std::log ((double) pole) * rate);
}
} // namespace

TEST (CompressorVoicing, TableHoldsThirtyThreeValues)
{
    // The three counts tie the table, the map and the struct together, so a field added to only
    // one of them fails here.
    EXPECT_EQ (std::size (voicingTable), 33u);
    // A map drops duplicate keys, so a name entered twice would also show up as a wrong count.
    EXPECT_EQ (columns().size(), 33u);
    // Holds only while the record consists purely of floats. A member of another kind changes the
    // size.
    EXPECT_EQ (sizeof (CompressorVoicing), 33 * sizeof (float));
}

// At CHARA 0.5 (a = 1, b = 0.9) every a-scaled value is the table value itself and every b-scaled value
// sits at 90 % of the way from its base; at CHARA 0 (a = 0, b = 0.4) the a-scaled values are at their base.
TEST (CompressorVoicing, EveryModeFollowsItsTableRow)
{
    // These settings give a = 1, 0 and 0.5 with b = 0.9, 0.4 and 0.65. None goes past a target, so
    // the expected value needs no limiting; the bounds have their own test at CHARA 1.
    for (const float chara : { 0.5f, 0.0f, 0.25f })
    {
        const float a = 2.0f * chara, b = chara + 0.4f;
        for (int col = 0; col < 7; ++col)
        {
            const int mode = columnModes[col];
            const auto v = voicingFor (mode, chara);
            for (const auto& row : voicingTable)
            {
                SCOPED_TRACE (std::string (row.name) + " mode " + std::to_string (mode) + " chara " + std::to_string (chara));
                const auto& column = columns().at (row.name);
                const float amount = column.usesB ? b : a;
                // For OPTO at CHARA 0.25, attackScale is 1 + (4 - 1) x 0.5 = 2.5, while
                // memoryRelease uses b and gives 0 + 2.6 x 0.65 = 1.69.
                const float expected = column.base + (row.target[col] - column.base) * amount;
                // The tolerance is absolute. Near 18 neighbouring floats are about 1.9e-6 apart,
                // so the largest knee offset has to match exactly.
                EXPECT_NEAR (v.*column.member, expected, 1e-6f);
            }
        }
    }
}

// Mode 5 does not interpolate between a base and a target. Five fields follow the square of CHARA
// and the others checked here are constants.
TEST (CompressorVoicing, NeutralRecordDependsOnlyOnCharaSquared)
{
    for (const float c : { 0.0f, 0.5f, 0.8f, 1.0f })
    {
        SCOPED_TRACE (c);
        const auto v = voicingFor (5, c);
        EXPECT_NEAR (v.saturation, 0.55f * c * c, 1e-6f);
        // The second and third harmonics keep an offset of 0.04 even at CHARA 0. At 0.5 the square
        // is 0.25, which gives 0.065 + 0.04 = 0.105 here.
        EXPECT_NEAR (v.harmonic2, 0.26f * c * c + 0.04f, 1e-6f);
        EXPECT_NEAR (v.harmonic3, 0.30f * c * c + 0.04f, 1e-6f);
        EXPECT_NEAR (v.harmonic4, 0.09f * c * c, 1e-6f);
        EXPECT_NEAR (v.harmonic5, 0.07f * c * c, 1e-6f);
        // The rest of the NEUTRAL column.
        EXPECT_EQ (v.attackScale, 1.0f);
        EXPECT_EQ (v.releaseScale, 1.0f);
        EXPECT_EQ (v.peakBlend, 0.25f);
        EXPECT_EQ (v.feedbackLimit, 0.0f);
        EXPECT_EQ (v.keyLowCut, 0.35f);
        EXPECT_EQ (v.kneeOffsetDb, 0.0f);
        EXPECT_EQ (v.slowReleaseScale, 4.0f);
        EXPECT_EQ (v.releaseDepthSlowdown, 0.6f);
        EXPECT_EQ (v.releaseLowSlowdown, 1.0f);
        // This and clipHarmonics differ from the bases in columns() (0.4 and 0.5), so mode 5 is
        // not the same as a table mode at amount 0.
        EXPECT_EQ (v.asymmetry, 0.5f);
        EXPECT_EQ (v.clipHarmonics, 0.55f);
        EXPECT_EQ (v.harmonicTilt, 0.5f);
        EXPECT_EQ (v.fastShare, 0.5f);
        EXPECT_EQ (v.memoryRelease, 0.0f);
        EXPECT_EQ (v.rateDrive, 0.0f);
        EXPECT_EQ (v.develFloor, 0.0f);
        EXPECT_EQ (v.keyLowCut2, 0.2f);
    }
}

// At CHARA 1 the amounts are a = 2 and b = 1.4, so fields overshoot their targets and some of them
// run into limits.
TEST (CompressorVoicing, BoundsApplyAtFullChara)
{
    const auto vca = voicingFor (0, 1.0f);
    // Twice the target of 18 passes through unlimited, so the knee width bounds this field only on
    // the negative side.
    EXPECT_FLOAT_EQ (vca.kneeOffsetDb, 36.0f);

    const auto fet = voicingFor (4, 1.0f, 6.0f);
    EXPECT_FLOAT_EQ (fet.kneeOffsetDb, -6.0f);     // -8, limited to -kneeDb
    EXPECT_FLOAT_EQ (fet.attackScale, 0.02f);      // 1 + 2 (0.06 - 1) < 0, limited to max(0.25 T, 0.02)
    EXPECT_FLOAT_EQ (fet.peakBlend, 1.0f);         // 1.63 limited to 1
    EXPECT_FLOAT_EQ (fet.fastShare, 0.95f);        // 1.0 limited to 0.95
    EXPECT_FLOAT_EQ (fet.releaseScale, 0.1375f);   // 1 + 2 (0.55 - 1) = 0.1, at least 0.25 x 0.55

    // The effective knee also reads the engine, so this one repeats the settings that produced the
    // record. The 6 dB width and the limited offset of -6 dB cancel to exactly 0, where the
    // unlimited -8 would give a negative width.
    CompressorEngine engine;
    engine.mode = 4;
    engine.chara = 1.0f;
    engine.kneeDb = 6.0f;
    EXPECT_EQ (compressorEffectiveKneeDb (fet, engine), 0.0f);

    const auto opto = voicingFor (2, 1.0f);
    EXPECT_FLOAT_EQ (opto.slowReleaseScale, 4.0f + 4.0f * 1.4f);
    EXPECT_FLOAT_EQ (opto.saturation, 1.0f);       // 0.95 x 1.4 limited to 1
    // 0.75 x 2 = 1.5 shows that this field, unlike saturation, is not capped at 1.
    EXPECT_FLOAT_EQ (opto.overshootSpeedup, 1.5f);
}

// Modes below 0 act as mode 0 and modes above 7 as mode 7. CHARA 0.5 makes a = 1, so the table
// values can be compared directly.
TEST (CompressorVoicing, ModeOutsideRangeUsesEdgeRows)
{
    const auto below = voicingFor (-3, 0.5f);
    const auto above = voicingFor (12, 0.5f);
    EXPECT_FLOAT_EQ (below.attackScale, 0.85f);   // VCA
    EXPECT_FLOAT_EQ (below.kneeOffsetDb, 18.0f);
    EXPECT_FLOAT_EQ (above.attackScale, 3.5f);    // VARI-MU
    EXPECT_FLOAT_EQ (above.ratioGrowth, 4.0f);
}

TEST (CompressorVoicing, CharaThatIsNotANumberActsAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Mode 5 is included because it computes its fields by a different formula from the table
    // modes.
    for (const int mode : { 0, 2, 5, 7 })
    {
        const auto v = voicingFor (mode, nan);
        const auto zero = voicingFor (mode, 0.0f);
        for (const auto& [name, column] : columns())
        {
            SCOPED_TRACE (name);
            // NaN compares unequal to everything, itself included, so the next check would fail as
            // well; this one tells a NaN result apart from a merely different number.
            EXPECT_TRUE (std::isfinite (v.*column.member));
            EXPECT_EQ (v.*column.member, zero.*column.member);
        }
    }
}

TEST (CompressorVoicing, KneeFactor)
{
    // In mode 7 the factor falls linearly from 2.2 at -40 dB to 0.75 at 0 dB and stays flat
    // outside that range. Halfway, at -20 dB, it is 2.2 - 0.725 = 1.475.
    EXPECT_FLOAT_EQ (compressorKneeFactor (7, -40.0f), 2.2f);
    EXPECT_FLOAT_EQ (compressorKneeFactor (7, -60.0f), 2.2f);
    EXPECT_FLOAT_EQ (compressorKneeFactor (7, 0.0f), 0.75f);
    EXPECT_FLOAT_EQ (compressorKneeFactor (7, 12.0f), 0.75f);
    EXPECT_FLOAT_EQ (compressorKneeFactor (7, -20.0f), 2.2f - 1.45f * 0.5f);
    for (const int mode : { 0, 1, 2, 3, 4, 5, 6 })
        EXPECT_EQ (compressorKneeFactor (mode, -40.0f), 1.0f);

    CompressorEngine engine;
    engine.mode = 7;
    engine.chara = 0.5f;
    engine.kneeDb = 30.0f;
    // Below -40 dB, so the factor is at its maximum of 2.2. The offset is added before
    // multiplying, giving 92.4 dB ahead of the limit.
    engine.thresholdDb = -50.0f;
    CompressorVoicing v;
    computeCompressorVoicing (v, engine);
    EXPECT_FLOAT_EQ (compressorEffectiveKneeDb (v, engine), 60.0f); // 2.2 x (30 + 12), limited to 60
}

// Effective attack and release per mode, read back from the coefficients as time constants.
TEST (CompressorVoicing, UpdateModeTimesFollowTheMode)
{
    const double rate = 48000.0;
    for (int col = 0; col < 7; ++col)
    {
        const int mode = columnModes[col];
        SCOPED_TRACE (mode);
        CompressorEngine engine;
        // The sample rate has to be set before updateMode, which leaves the coefficients as they
        // were when the rate is zero.
        engine.prepare ({ rate, 256, 2 });
        engine.mode = mode;
        engine.chara = 0.5f;
        engine.attackMs = 10.0f;
        engine.releaseMs = 100.0f;
        engine.updateMode();

        // Rows 0 and 1 are read by position, so attackScale and releaseScale must stay first in
        // the table. At CHARA 0.5 the record holds these same values.
        const float attackScale = voicingTable[0].target[col];
        const float releaseScale = voicingTable[1].target[col];
        // Only 80 % of the scale's distance from 1 reaches the attack, and 75 % reaches the
        // release. FET gives (-0.94 x 0.8 + 1) x 10 = 2.48 ms and (-0.45 x 0.75 + 1) x 100 = 66.25
        // ms.
        const double attack = ((attackScale - 1.0) * 0.8 + 1.0) * 10.0;
        const double release = ((releaseScale - 1.0) * 0.75 + 1.0) * 100.0;
        EXPECT_NEAR (msFromPole (engine.attackCoef, rate), attack, attack * 1e-3);
        EXPECT_NEAR (msFromPole (engine.releaseCoef, rate), release, release * 1e-3);

        // The slew steps move the gain by 14 dB over the effective times.
        EXPECT_NEAR (20.0 * std::log10 ((double) engine.attackSlewStep) * attack * 0.001 * rate, -14.0, 0.05);
        // The step is a linear gain factor per sample, so its dB value times the number of samples
        // is the total change. OPTO's release of 103.75 ms spans 4980 samples at about 0.0028 dB
        // each.
        EXPECT_NEAR (20.0 * std::log10 ((double) engine.releaseSlewStep) * release * 0.001 * rate, 14.0, 0.05);
    }
}

TEST (CompressorVoicing, OptoAttackOfTenMsBecomesThirtyFour)
{
    CompressorEngine engine;
    // A rate other than 48 kHz shows that the time in ms does not depend on it; only the pole
    // changes.
    engine.prepare ({ 44100.0, 256, 2 });
    engine.mode = 2;
    engine.chara = 0.5f;
    engine.attackMs = 10.0f;
    engine.updateMode();
    // ((4 - 1) x 0.8 + 1) x 10 = 34 ms, or about 1499 samples at this rate.
    EXPECT_NEAR (msFromPole (engine.attackCoef, 44100.0), 34.0, 0.03);
}

TEST (CompressorVoicing, FixedCoefficientsAndZeroRate)
{
    CompressorEngine engine;
    engine.prepare ({ 48000.0, 256, 2 });
    // These four values are checked straight after prepare, with no mode or time settings changed.
    EXPECT_NEAR (msFromPole (engine.peakAttackPole, 48000.0), 0.5, 1e-3);
    EXPECT_NEAR (msFromPole (engine.levelReleasePole, 48000.0), 110.0, 0.1);
    // This and coef15ms are one minus a pole, the weight of the new input in a one-pole smoother:
    // about 0.0124 for 95 Hz and 0.0014 for 15 ms.
    EXPECT_NEAR (engine.coef95Hz, 1.0 - std::exp (-2.0 * M_PI * 95.0 / 48000.0), 1e-6);
    EXPECT_NEAR (engine.coef15ms, 1.0 - std::exp (-1.0 / (0.015 * 48000.0)), 1e-6);

    const float attackBefore = engine.attackCoef, releaseBefore = engine.releaseCoef, c95 = engine.coef95Hz;
    // Written directly to the field, so the coefficients from prepare are still in place when
    // updateMode runs.
    engine.sampleRate = 0.0f;
    engine.attackMs = 150.0f;
    engine.releaseMs = 900.0f;
    // Mode and both times change too, so a recalculation could not land on the old values by
    // chance.
    engine.mode = 7;
    engine.updateMode();
    // Exact equality, because the old coefficients must be kept rather than recomputed; a zero
    // rate in the pole formula would divide by zero.
    EXPECT_EQ (engine.attackCoef, attackBefore);
    EXPECT_EQ (engine.releaseCoef, releaseBefore);
    EXPECT_EQ (engine.coef95Hz, c95);
}
