// Limiter core environment switches. The plain run (no KESTAL_ variable) checks that the output is
// bit-identical to the recorded golden hashes; ctest runs this suite again in separate processes,
// each with one switch set (tests/CMakeLists.txt), and KESTAL_TEST_EXPECT telling whether that
// switch changes the golden renders ("changed") or must leave them as they are ("same").
#include "dsp/output/LimiterCoreTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

using namespace limtest;

extern char** environ;

namespace
{
struct GoldenConfig
{
    const char* name;
    int mode;
    float impact;
    float link;
    float stereoRelease;
    int channels;
    int ispFactorExp;
    bool toggleEngage;
};

const GoldenConfig goldenConfigs[] = {
    { "mode0", 0, 0.6f, 0.7f, 0.5f, 2, 2, false },
    { "mode0neg", 0, -0.7f, 1.0f, 0.5f, 2, 2, false },
    { "standard", 1, -0.5f, 0.5f, 0.8f, 2, 2, false },
    { "standardPos", 1, 0.6f, 1.0f, 0.0f, 2, 3, true },
    { "pressure", 2, 0.7f, 0.3f, 0.5f, 2, 2, false },
    { "smoothCore", 3, 0.8f, 1.0f, 0.5f, 2, 3, false },
    { "smoothCoreDuck", 3, -0.6f, 0.6f, 0.5f, 2, 2, false },
    { "clean", 4, 0.0f, 1.0f, 1.0f, 2, 4, false },
    { "mono", 1, 0.0f, 1.0f, 0.5f, 1, 2, false },
};

// Reference hashes of the plain core's output for each configuration above (FNV-1a over the
// output's float bit patterns).
const uint64_t goldenHashes[] = {
    0x44a579a53bb5a546ull, 0x230eee62bf5c37f7ull, 0x66f18243d7113447ull, 0xa685bf0db5c16375ull, 0x582857acebe70e33ull,
    0x2b0380d741dc7658ull, 0xde7021bf55c94156ull, 0x0c034dcbf870ab6aull, 0x40b47518d3a9aa44ull,
};

std::vector<std::vector<float>> goldenMaterial (int channels)
{
    const double rate = 48000.0;
    const int n = 14400;
    std::mt19937 rng (4242u);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    std::vector<std::vector<float>> x ((size_t) channels, std::vector<float> ((size_t) n));
    const int period = 3600;
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) (i % period) / rate;
        const double body = std::exp (-t * 20.0) * std::sin (twoPi * (60.0 + 80.0 * std::exp (-t * 40.0)) * t);
        const double click = std::exp (-t * 250.0) * uni (rng);
        const double tone = 0.5 * std::sin (twoPi * 997.0 * i / rate) + 0.3 * std::sin (twoPi * 5100.0 * i / rate);
        const double level = i < n / 2 ? 2.5 : 1.2;
        x[0][(size_t) i] = (float) (level * (0.7 * body + 0.5 * click + 0.4 * tone));
        if (channels > 1)
            x[1][(size_t) i] = (float) (level * (0.6 * body - 0.4 * click + 0.5 * tone * (i % 7 == 0 ? -1.0 : 1.0)));
    }
    return x;
}

uint64_t hashOutput (const std::vector<std::vector<float>>& out)
{
    uint64_t h = 1469598103934665603ull;
    for (const auto& ch : out)
        for (float v : ch)
        {
            uint32_t bits;
            std::memcpy (&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

std::vector<std::vector<float>> renderGolden (const GoldenConfig& c, float* ceilingOut = nullptr)
{
    LimiterCore core;
    core.mode = c.mode;
    core.impact = c.impact;
    core.impactAmount = (c.impact + 1.0f) * 0.5f;
    core.link = c.link;
    core.stereoRelease = c.stereoRelease;
    core.ispFactorExp = c.ispFactorExp;
    core.ceilingDb = -1.0f;
    core.prepare (spec (48000.0, 256, c.channels));
    if (ceilingOut != nullptr)
        *ceilingOut = core.ceilingGain;
    return run (core, goldenMaterial (c.channels), 256, [&] (int bi) {
        if (c.toggleEngage)
        {
            if (bi == 20) core.engaged = false;
            if (bi == 26) core.engaged = true;
        }
    });
}

bool anyKestalVariable()
{
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp (*e, "KESTAL_", 7) == 0 && std::strncmp (*e, "KESTAL_TEST_", 12) != 0
            && std::strncmp (*e, "KESTAL_KEEP_TEST_HOME", 21) != 0)
            return true;
    return false;
}

std::string expectation()
{
    const char* e = std::getenv ("KESTAL_TEST_EXPECT");
    return e != nullptr ? std::string (e) : std::string();
}
} // namespace

TEST (LimiterCoreSwitch, GoldenRenders)
{
    const bool plain = ! anyKestalVariable();
    const std::string expect = expectation();
    if (! plain && expect.empty())
        GTEST_SKIP() << "a KESTAL_ variable is set without KESTAL_TEST_EXPECT";

    int changed = 0;
    for (size_t k = 0; k < std::size (goldenConfigs); ++k)
    {
        float ceiling = 0.0f;
        const auto out = renderGolden (goldenConfigs[k], &ceiling);
        const uint64_t h = hashOutput (out);
        std::printf ("[ golden %s 0x%016llxull ]\n", goldenConfigs[k].name, (unsigned long long) h);
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v)) << goldenConfigs[k].name;
        if (plain || expect == "same")
        {
            EXPECT_EQ (h, goldenHashes[k]) << goldenConfigs[k].name;
        }
        if (h != goldenHashes[k])
            ++changed;
    }
    if (! plain && expect == "changed")
    {
        EXPECT_GT (changed, 0);
    }
}
