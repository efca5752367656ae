// Automation through processBlock the way a host without sample-accurate automation delivers it: one new
// value per host block. A ride (the value moved linearly over one second) adds no zipper: the largest
// second difference of the output during the ride stays within 12 dB of that of steady playback. A jump
// (one typed value to another) leaves no click: the output is everywhere a smooth mix of the two steady
// renders (least-squares residual at most -50 dBFS).
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/SwitchResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using proctest::setParam;

constexpr double rate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double toneHz = 110.0;
constexpr float toneLevel = 0.5f; // -6 dBFS
constexpr double sidePhase = 0.25 * pi; // right channel ahead: WIDE has a side signal to work on

constexpr double settle = 0.5, rideLength = 1.0, hold = 0.6;
constexpr double jumpAt = 0.6, jumpEnd = 1.2;

constexpr double rideAllowanceDb = 12.0;
constexpr double jumpLimitDb = -50.0;

using Settings = std::vector<std::pair<std::string, float>>;

struct Row
{
    std::string name;
    std::string id;
    float from, to;
    Settings setup;
    bool ride = true; // false: a switch, only the jump is measured
    // Host block sizes at which the jump is a fault not mended yet: measured and printed, not checked.
    std::vector<int> jumpKnownFault {};
    // Host block sizes besides 64 and 512 at which the jump is checked too.
    std::vector<int> moreJumpBlocks {};
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table {
        { "in_gain", "in_gain", 0.0f, 12.0f, {} },
        { "eq_intrim", "eq_intrim", 0.0f, 12.0f, {} },
        { "comp_intrim", "comp_intrim", 0.0f, 12.0f, {} },
        { "sat_input", "sat_input", 0.0f, 12.0f, {} },
        { "de_intrim", "de_intrim", 0.0f, 12.0f, {} },
        { "comp_makeup", "comp_makeup", 0.0f, 12.0f, {} },
        { "comp_mix", "comp_mix", 1.0f, 0.0f, { { "comp_makeup", 6.0f } } },
        { "sat_mix", "sat_mix", 0.2f, 1.0f, { { "sat_drive", 4.0f } } },
        // From 0 the unit wakes from its idle state.
        { "sat_mix from 0", "sat_mix", 0.0f, 0.6f, { { "sat_drive", 4.0f } } },
        { "sat_outgain", "sat_outgain", -18.0f, 18.0f, { { "sat_drive", 4.0f } } },
        { "lim_ingain", "lim_ingain", 0.0f, 12.0f, {} },
        { "lim_ingain down", "lim_ingain", 12.0f, 0.0f, {} },
        { "lim_ceil", "lim_ceil", -12.0f, 0.0f, {} },
        { "wide_amt", "wide_amt", 0.0f, 2.0f, {} },
        { "wide_mono", "wide_mono", 0.0f, 1.0f, {} },
        { "eq_gain2 NATURAL", "eq_gain2", 0.0f, 12.0f, { { "eq_freq2", 110.0f }, { "eq_model", 0.0f } } },
        { "eq_gain2 LINEAR", "eq_gain2", 0.0f, 12.0f, { { "eq_freq2", 110.0f }, { "eq_model", 4.0f } } },
        { "eq_gain2 PARTIAL S1", "eq_gain2", 0.0f, 12.0f, { { "eq_freq2", 110.0f }, { "eq_model", 5.0f } } },
        { "eq_pamt2 PARTIAL S1", "eq_pamt2", 0.0f, 100.0f, { { "eq_freq2", 110.0f }, { "eq_model", 5.0f } } },
        { "sat_makeup", "sat_makeup", 0.0f, 12.0f, { { "sat_drive", 4.0f } } },
        { "de_freq", "de_freq", 110.0f, 1000.0f, {} },
        { "sat_drive", "sat_drive", 1.0f, 10.0f, {}, true, {}, { 128, 256 } },
        { "locut_en", "locut_en", 0.0f, 1.0f, { { "locut_freq", 200.0f } }, false },
        { "comp_band_en", "comp_band_en", 1.0f, 0.0f, { { "comp_lc", 200.0f } }, false },
    };
    return table;
}

struct Render
{
    std::vector<float> left, right;
};

// The default chain with the row's settings, the tone through it in host blocks; value (seconds of
// output, block start) gives the automated value of each block.
template <typename ValueAt>
Render render (const Row& row, int hostBlock, double seconds, ValueAt&& valueAt, bool levelDynamicsOff = false)
{
    MasteringChainProcessor p;
    // A jump of level into the compressor, DE-DYN or limiter starts their own (designed) gain changes,
    // which no mix of the two steady renders follows: for a jump those units are out unless the row
    // is theirs.
    if (levelDynamicsOff)
        for (const char* unit : { "comp_", "de_", "lim_" })
            if (row.id.rfind (unit, 0) != 0)
                setParam (p, (std::string (unit) + "power").c_str(), 0.0f);
    for (const auto& [id, value] : row.setup)
        setParam (p, id.c_str(), value);
    setParam (p, row.id.c_str(), valueAt (0.0));
    proctest::prepare (p, rate, hostBlock);

    const int total = (int) (seconds * rate);
    Render r;
    r.left.reserve ((size_t) total + (size_t) hostBlock);
    r.right.reserve ((size_t) total + (size_t) hostBlock);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;
    float last = valueAt (0.0);
    for (int pos = 0; pos < total; pos += hostBlock)
    {
        const float v = valueAt (pos / rate);
        if (v != last)
            setParam (p, row.id.c_str(), v);
        last = v;
        for (int i = 0; i < hostBlock; ++i)
        {
            const double ph = 2 * pi * toneHz * (pos + i) / rate;
            buffer.setSample (0, i, toneLevel * (float) std::sin (ph));
            buffer.setSample (1, i, toneLevel * (float) std::sin (ph + sidePhase));
        }
        p.processBlock (buffer, midi);
        r.left.insert (r.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        r.right.insert (r.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + hostBlock);
    }
    return r;
}

double largestSecondDifference (const Render& r, double from, double to, size_t* where = nullptr)
{
    const size_t a = std::max<size_t> (1, (size_t) (from * rate));
    const size_t b = std::min (r.left.size() - 1, (size_t) (to * rate));
    double worst = 0.0;
    for (const auto* x : { &r.left, &r.right })
        for (size_t i = a; i < b; ++i)
        {
            const double d = std::abs ((*x)[i + 1] - 2.0f * (*x)[i] + (*x)[i - 1]);
            if (d > worst)
            {
                worst = d;
                if (where != nullptr)
                    *where = i;
            }
        }
    return worst;
}

double db (double v)
{
    return v > 0.0 ? 20.0 * std::log10 (v) : -400.0;
}

void checkRides (int hostBlock)
{
    for (const auto& row : rows())
    {
        if (! row.ride)
            continue;
        const auto r = render (row, hostBlock, settle + rideLength + hold, [&] (double t)
        {
            const double x = std::clamp ((t - settle) / rideLength, 0.0, 1.0);
            return (float) (row.from + (row.to - row.from) * x);
        });
        const double end = settle + rideLength + hold;
        const double steady = std::max (largestSecondDifference (r, settle - 0.25, settle), largestSecondDifference (r, end - 0.25, end));
        size_t where = 0;
        const double ride = largestSecondDifference (r, settle, settle + rideLength + 0.1, &where);
        std::printf ("ride %-20s block %3d: %6.1f dBFS at %.4f s (steady %6.1f)\n", row.name.c_str(), hostBlock, db (ride),
                     (double) where / rate, db (steady));
        EXPECT_LE (db (ride), db (steady) + rideAllowanceDb) << row.name << " at " << hostBlock << "-sample blocks";
    }
}

void checkJump (const Row& row, int hostBlock)
{
    const double seconds = jumpEnd + 0.1;
    {
        const auto before = render (row, hostBlock, seconds, [&] (double) { return row.from; }, true);
        const auto after = render (row, hostBlock, seconds, [&] (double) { return row.to; }, true);
        const auto jump = render (row, hostBlock, seconds, [&] (double t) { return t < jumpAt ? row.from : row.to; }, true);
        const auto from = (size_t) ((jumpAt - 0.05) * rate), to = (size_t) (jumpEnd * rate);
        const auto left = switchresidual::measure (jump.left, before.left, after.left, from, to);
        const auto right = switchresidual::measure (jump.right, before.right, after.right, from, to);
        const auto& worst = left.peak >= right.peak ? left : right;
        const bool known = std::find (row.jumpKnownFault.begin(), row.jumpKnownFault.end(), hostBlock) != row.jumpKnownFault.end();
        std::printf ("jump %-20s block %3d: %6.1f dBFS at %.4f s%s\n", row.name.c_str(), hostBlock, worst.db(), worst.where / rate,
                     known ? " (known fault, not checked)" : "");
        if (! known)
        {
            EXPECT_LE (worst.db(), jumpLimitDb) << row.name << " at " << hostBlock << "-sample blocks";
        }
    }
}

void checkJumps (int hostBlock)
{
    for (const auto& row : rows())
        checkJump (row, hostBlock);
}
} // namespace

TEST (ParameterRide, RidesAt64SampleBlocks) { checkRides (64); }
TEST (ParameterRide, RidesAt512SampleBlocks) { checkRides (512); }
TEST (ParameterRide, JumpsAt64SampleBlocks) { checkJumps (64); }
TEST (ParameterRide, JumpsAt512SampleBlocks) { checkJumps (512); }
TEST (ParameterRide, JumpsAtOtherBlockSizes)
{
    for (const auto& row : rows())
        for (const int hostBlock : row.moreJumpBlocks)
            checkJump (row, hostBlock);
}
