// The compressor's channel lanes: each lane helper against the scalar form it stands for, bit for bit
// (NaN, infinities and signed zeros included), and the lanes' tanh against tanh in double precision
// rounded to float, the float log10 against the library's log10f, and the lanes' 10^y against 10^y in
// double precision rounded to float.
#include "dsp/dynamics/CompressorLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using namespace CompressorLanes;

constexpr float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

uint32_t bitsOf (float v) { return std::bit_cast<uint32_t> (v); }

// Distance in units in the last place between two finite floats of the same sign or around zero.
int64_t ulpDistance (float a, float b)
{
    auto ordered = [] (float v) {
        const auto i = (int64_t) std::bit_cast<int32_t> (v);
        return i < 0 ? (int64_t) std::numeric_limits<int32_t>::min() - i : i;
    };
    return std::llabs (ordered (a) - ordered (b));
}

std::vector<float> sampleValues()
{
    return { 0.0f, -0.0f, 1.0e-30f, -1.0e-30f, 0.5f, -0.5f, 0.8f, 1.0f, -1.0f, 1.0000001f, 2.0f, -3.5f,
             1.0e-5f, 1.0e-9f, 0.05f, 0.95f, 0.98f, 1.0e30f, -1.0e30f, inf, -inf, qnan };
}
} // namespace

TEST (CompressorLanes, HelpersMatchTheScalarFormsInBothLanes)
{
    const auto values = sampleValues();
    for (const float a : values)
        for (const float b : values)
        {
            SCOPED_TRACE (testing::Message() << "a = " << a << ", b = " << b);
            // Lane 0 holds (a, b), lane 1 the swapped pair, so both lanes are checked on every case.
            const Pair pa { a, b, 0.0f, 0.0f }, pb { b, a, 0.0f, 0.0f };
            const Pair mx = pmax (pa, pb), mn = pmin (pa, pb);
            EXPECT_EQ (bitsOf (mx[0]), bitsOf (std::max (a, b)));
            EXPECT_EQ (bitsOf (mx[1]), bitsOf (std::max (b, a)));
            EXPECT_EQ (bitsOf (mn[0]), bitsOf (std::min (a, b)));
            EXPECT_EQ (bitsOf (mn[1]), bitsOf (std::min (b, a)));
        }

    struct Range
    {
        float lo, hi;
    };
    const Range ranges[] = { { 0.0f, 1.0f }, { -1.0f, 1.0f }, { 0.05f, 0.95f }, { 20.0f, 12000.0f }, { 0.0f, 0.98f }, { 0.0f, 0.0f } };
    for (const float v : values)
    {
        SCOPED_TRACE (testing::Message() << "v = " << v);
        const Pair pv { v, -v, 0.0f, 0.0f };
        for (const auto& r : ranges)
        {
            auto within = [r] (float x) { return x < r.lo ? r.lo : (x > r.hi ? r.hi : x); };
            const Pair w = pwithin (pv, r.lo, r.hi);
            EXPECT_EQ (bitsOf (w[0]), bitsOf (within (v)));
            EXPECT_EQ (bitsOf (w[1]), bitsOf (within (-v)));
        }
        const Pair a = pabs (pv);
        EXPECT_EQ (bitsOf (a[0]), bitsOf (std::abs (v)));
        EXPECT_EQ (bitsOf (a[1]), bitsOf (std::abs (-v)));
        const Pair s = psqrt (pabs (pv));
        EXPECT_EQ (bitsOf (s[0]), bitsOf (std::sqrt (std::abs (v))));
    }

    // Masks: only the first n lanes count.
    const PairMask none {}, first { -1, 0, -1, -1 }, second { 0, -1, 0, 0 }, both { -1, -1, 0, 0 };
    EXPECT_FALSE (anyLane (none, 2));
    EXPECT_TRUE (anyLane (first, 1));
    EXPECT_FALSE (anyLane (second, 1));
    EXPECT_TRUE (anyLane (second, 2));
    EXPECT_TRUE (allLanes (first, 1));
    EXPECT_FALSE (allLanes (first, 2));
    EXPECT_TRUE (allLanes (both, 2));
    EXPECT_FALSE (allLanes (second, 1));
}

TEST (CompressorLanes, TanhIsWithinOneUlpOfTheDoublePrecisionValue)
{
    // Every 4099th float from 0 to 12 (past 9.01 tanh rounds to 1), both signs, in both lanes.
    int64_t worst = 0;
    float worstAt = 0.0f;
    int checked = 0;
    for (uint32_t bits = 0; bits <= bitsOf (12.0f); bits += 4099)
    {
        const float x = std::bit_cast<float> (bits);
        const Pair t = tanhPair (Pair { x, -x, 0.0f, 0.0f });
        const float reference = (float) std::tanh ((double) x);
        const int64_t d = std::max (ulpDistance (t[0], reference), ulpDistance (t[1], -reference));
        if (d > worst)
        {
            worst = d;
            worstAt = x;
        }
        ++checked;
    }
    EXPECT_GT (checked, 250000);
    EXPECT_LE (worst, 1) << "at x = " << worstAt;

    struct Case
    {
        float x, expected;
    };
    const Case cases[] = { { 0.0f, 0.0f }, { -0.0f, -0.0f }, { 1.0e-30f, 1.0e-30f }, { -1.0e-30f, -1.0e-30f },
                           { 9.1f, 1.0f }, { 22.0f, 1.0f }, { 1.0e30f, 1.0f }, { inf, 1.0f }, { -inf, -1.0f } };
    for (const auto& c : cases)
    {
        const Pair t = tanhPair (Pair { c.x, c.x, c.x, c.x });
        EXPECT_EQ (bitsOf (t[0]), bitsOf (c.expected)) << "x = " << c.x;
        EXPECT_EQ (bitsOf (t[1]), bitsOf (c.expected)) << "x = " << c.x;
        EXPECT_EQ (t[2], 0.0f);
    }
    const Pair fromNan = tanhPair (Pair { qnan, 0.0f, 0.0f, 0.0f });
    EXPECT_TRUE (std::isnan (fromNan[0]));
}

TEST (CompressorLanes, Log10IsTheLibraryValue)
{
    // Every 4099th bit pattern (both signs, subnormals, infinities and NaNs among them), then the edges.
    int checked = 0;
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099)
    {
        const float x = std::bit_cast<float> ((uint32_t) bits);
        const float expected = std::log10 (x), got = log10Float (x);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (got)) << "x = " << x;
        else
            EXPECT_EQ (bitsOf (got), bitsOf (expected)) << "x = " << x;
        ++checked;
    }
    EXPECT_GT (checked, 1000000);

    const float edges[] = { 0.0f, -0.0f, 1.0f, 2.0f, 0.5f, 10.0f, 0.1f, 1.0e-6f, 0.99999994f, 1.0000001f,
                            std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(), inf, -1.0f, -inf };
    for (const float x : edges)
    {
        const float expected = std::log10 (x), got = log10Float (x);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (got)) << "x = " << x;
        else
            EXPECT_EQ (bitsOf (got), bitsOf (expected)) << "x = " << x;
    }
    EXPECT_TRUE (std::isnan (log10Float (qnan)));
}

TEST (CompressorLanes, Pow10IsWithinOneUlpOfTheDoublePrecisionValue)
{
    // Every 257th float from -30 to 30 (the inline range), in both lanes with opposite signs.
    int64_t worst = 0;
    float worstAt = 0.0f;
    int checked = 0;
    for (uint32_t bits = 0; bits <= bitsOf (30.0f); bits += 257)
    {
        const float y = std::bit_cast<float> (bits);
        const Pair p = pow10Pair (Pair { y, -y, 0.0f, 0.0f }, 2);
        const int64_t d = std::max (ulpDistance (p[0], (float) std::pow (10.0, (double) y)),
                                    ulpDistance (p[1], (float) std::pow (10.0, (double) -y)));
        if (d > worst)
        {
            worst = d;
            worstAt = y;
        }
        ++checked;
    }
    EXPECT_GT (checked, 4000000);
    EXPECT_LE (worst, 1) << "at y = " << worstAt;

    // Exact values, the edges of the inline range and what goes to powf (past it, infinities, NaN).
    struct Case
    {
        float y, expected;
    };
    const Case cases[] = { { 0.0f, 1.0f }, { -0.0f, 1.0f }, { 1.0f, 10.0f }, { 2.0f, 100.0f }, { -1.0f, 0.1f },
                           { 1.0e-30f, 1.0f }, { 30.0f, 1.0e30f }, { -30.0f, 1.0e-30f }, { 31.0f, std::pow (10.0f, 31.0f) },
                           { -40.0f, std::pow (10.0f, -40.0f) }, { 50.0f, inf }, { inf, inf }, { -inf, 0.0f } };
    for (const auto& c : cases)
        for (int n = 1; n <= 2; ++n)
        {
            const Pair p = pow10Pair (Pair { c.y, c.y, 0.0f, 0.0f }, n);
            for (int ch = 0; ch < n; ++ch)
                EXPECT_EQ (bitsOf (p[ch]), bitsOf (c.expected)) << "y = " << c.y << ", lane " << ch;
        }
    const Pair fromNan = pow10Pair (Pair { 1.0f, qnan, 0.0f, 0.0f }, 2);
    EXPECT_EQ (fromNan[0], 10.0f);
    EXPECT_TRUE (std::isnan (fromNan[1]));
}
