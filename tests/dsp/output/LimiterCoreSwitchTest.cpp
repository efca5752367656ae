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
#include <limits>

#include "dsp/output/LimiterSwitches.h"

using namespace limtest;

// Renders one synthetic signal through the limiter core in ten settings, reduces each output to a
// 64-bit hash and compares it with a stored value, then probes single switches directly.
// goldenMaterial feeds renderGolden, and hashOutput condenses what comes back. The process
// environment decides what counts as a pass: anyKestalVariable tells the plain run from a switched
// one, and expectation supplies the verdict wanted for the latter. The tests only read the
// environment and never set it, so one process covers one switch setting. Each check in
// SwitchSpecifics builds its own core and so carries no core fields over from the one before.
extern char** environ;

namespace
{
// One golden render. The rows below are filled by position, so a new field belongs at the end with
// a default, as darkTail has; anywhere else it would shift the values of every row.
struct GoldenConfig
{
    const char* name;
    int mode;
    // Runs from -1 to 1; renderGolden also derives impactAmount from it on a 0 to 1 scale, so 0.6
    // becomes 0.8 and -0.7 becomes 0.15.
    float impact;
    float link;
    float stereoRelease;
    int channels;
    int ispFactorExp;
    bool toggleEngage;
    bool darkTail = false; // the bright tone stops after the first third
};

// Paired by index with goldenHashes: a row added, removed or moved here needs the same change
// there, since the render loop takes its length from this table alone.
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
    { "standardDarkTail", 1, 0.2f, 1.0f, 0.5f, 2, 2, false, true },
};

// Reference hashes of the plain core's output for each configuration above (FNV-1a over the
// output's float bit patterns).
const uint64_t goldenHashes[] = {
    0x44a579a53bb5a546ull, 0x230eee62bf5c37f7ull, 0x66f18243d7113447ull, 0x14922705ede053eaull, 0x582857acebe70e33ull,
    0x2b0380d741dc7658ull, 0xde7021bf55c94156ull, 0x0c034dcbf870ab6aull, 0x40b47518d3a9aa44ull, 0x24cc9a64783ea509ull,
};

// Builds 14400 samples (0.3 s) holding four hits, one every 3600 samples (75 ms), each a falling
// low tone plus a noise click over steady tones. The level falls from 2.5 to 1.2 half-way, so both
// heavy and lighter limiting get exercised. Any change to this arithmetic changes the input of
// every golden render and so calls for new hashes.
std::vector<std::vector<float>> goldenMaterial (int channels, bool darkTail)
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
        // Exactly one random draw per sample, whatever the channel count, so the mono render gets
        // the same first channel as a stereo one. A further draw would shift the noise for all
        // later samples.
        const double click = std::exp (-t * 250.0) * uni (rng);
        // With darkTail the 5.1 kHz tone is present up to sample 4800 and gone after it, leaving
        // the 997 Hz tone and the hits.
        const double bright = (darkTail && i > n / 3) ? 0.0 : 0.3 * std::sin (twoPi * 5100.0 * i / rate);
        const double tone = 0.5 * std::sin (twoPi * 997.0 * i / rate) + bright;
        const double level = i < n / 2 ? 2.5 : 1.2;
        x[0][(size_t) i] = (float) (level * (0.7 * body + 0.5 * click + 0.4 * tone));
        // The second channel inverts the click and flips the tone's sign on every seventh sample,
        // so the channels differ in shape as well as level and the link settings have something to
        // act on.
        if (channels > 1)
            x[1][(size_t) i] = (float) (level * (0.6 * body - 0.4 * click + 0.5 * tone * (i % 7 == 0 ? -1.0 : 1.0)));
    }
    return x;
}

// Hashes bit patterns, not values: a change in the last bit of one sample, or 0.0 turning into
// -0.0, gives a different input to the hash. The channels run through one hash in order, so
// swapping them matters too.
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
                // Shifting takes the low byte first on any machine, so the result does not depend
                // on how the float's bytes lie in memory.
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// Sets every parameter before prepare, renders in blocks of 256 and returns the output. The core
// is local, so no state passes from one configuration to the next.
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
    // Read only after prepare, which has by then turned ceilingDb into the linear ceilingGain.
    if (ceilingOut != nullptr)
        *ceilingOut = core.ceilingGain;
    return run (core, goldenMaterial (c.channels, c.darkTail), 256, [&] (int bi) {
        // Disengages the core at index 20 and engages it again at 26, well inside the 56 full
        // blocks of the material, so the hash covers both transitions.
        if (c.toggleEngage)
        {
            if (bi == 20) core.engaged = false;
            if (bi == 26) core.engaged = true;
        }
    });
}

// Scans the environment for names starting with KESTAL_, leaving out the test controls, which do
// not alter the core. Entries have the form NAME=value and only the name's start is compared, so a
// variable set to nothing still counts.
bool anyKestalVariable()
{
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp (*e, "KESTAL_", 7) == 0 && std::strncmp (*e, "KESTAL_TEST_", 12) != 0
            && std::strncmp (*e, "KESTAL_KEEP_TEST_HOME", 21) != 0)
            return true;
    return false;
}

// An unset variable and an empty one both give an empty string, which GoldenRenders treats as no
// expectation.
std::string expectation()
{
    const char* e = std::getenv ("KESTAL_TEST_EXPECT");
    return e != nullptr ? std::string (e) : std::string();
}
} // namespace

TEST (LimiterCoreSwitch, GoldenRenders)
{
    // A plain run must match every hash. With a switch set, "same" asks for that too, while
    // "changed" needs only one differing render, as a switch may affect some modes and leave
    // others alone.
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
        // Printed as a C++ literal, so the value can be copied into goldenHashes when a change of
        // sound is intended.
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

// One reader for every numeric switch: unparsable text is 0 (as atof / atoi read it), values that
// are not finite or overflow count as unset.
TEST (LimiterCoreSwitch, NumberReader)
{
    struct Row { const char* text; bool integer; bool set; double value; };
    // The pairs mark the borders: 1e999 overflows and is unset, while 1e-999 underflows to a valid
    // 0. 4294967296 is 2 to the power 32, beyond a 32-bit int, so it is unset in integer mode
    // although a wider type could hold it.
    const Row rows[] = {
        { "0.5", false, true, 0.5 },      { "  -1.25", false, true, -1.25 }, { "abc", false, true, 0.0 },
        { "", false, true, 0.0 },         { "3x", false, true, 3.0 },        { "inf", false, false, 0.0 },
        { "-INFINITY", false, false, 0.0 }, { "nan", false, false, 0.0 },    { "1e999", false, false, 0.0 },
        { "1e-999", false, true, 0.0 },   { "12", true, true, 12.0 },        { "2.7", true, true, 2.0 },
        { "x1", true, true, 0.0 },        { "-4", true, true, -4.0 },        { "99999999999999999999", true, false, 0.0 },
        { "4294967296", true, false, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto r = parseEnvNumber (row.text, row.integer);
        EXPECT_EQ (r.set, row.set) << '"' << row.text << '"';
        // An unset result has no meaningful value, so only the flag is compared.
        if (row.set)
        {
            EXPECT_DOUBLE_EQ (r.value, row.value) << '"' << row.text << '"';
        }
    }
    EXPECT_FALSE (parseEnvNumber (nullptr, false).set);
}

// Checks tied to one switch; each runs only in the ctest process that sets its variable.
TEST (LimiterCoreSwitch, SwitchSpecifics)
{
    if (! anyKestalVariable())
        GTEST_SKIP() << "no KESTAL_ variable set";

    if (const char* v = std::getenv ("KESTAL_ISPDISC"))
    {
        const std::string t (v);
        const float expected = t == "2" ? 1.0f : t == "-1" ? 0.0f : 0.8f;
        EXPECT_EQ (LimiterCore::ispDiscount(), expected);
        LimiterCore core;
        core.prepare (spec (48000.0, 64, 2));
        const float isp[3] = { 1.122f, 1.122f, 1.0f };
        // The sample peak is 1.0 and the true peak 1.122, so at the usual 0.8 the linked peak is
        // 1.0976; at 1 it is the full 1.122 and at 0 just 1.0.
        EXPECT_NEAR (core.detectSample (1.0f, 0.5f, 2, isp).linkedPeak, 1.0f + expected * 0.122f, 1.0e-5f);
    }

    if (std::getenv ("KESTAL_PKWIN_MS") != nullptr && std::string (std::getenv ("KESTAL_PKWIN_MS")) == "100")
    {
        LimiterCore core;
        core.prepare (spec (48000.0));
        // 2400 samples asked for: the table holds 511, and the window stays inside the lookahead.
        EXPECT_EQ (core.peakWindowLen, core.lookaheadSamples - 1);
        // This pins the lookahead at 384 samples, or 8 ms. At 192 kHz the 511 limit of the table
        // takes over, and at 8 kHz the lookahead rules again with 64 - 1 = 63.
        EXPECT_EQ (core.peakWindowLen, 383);
        core.prepare (spec (192000.0));
        EXPECT_EQ (core.peakWindowLen, 511);
        // At 8 kHz the lookahead is 64 samples.
        core.prepare (spec (8000.0));
        EXPECT_EQ (core.peakWindowLen, 63);
        const auto tone = sine (8000, 1000.0, 8000.0, 2.0);
        const auto out = run (core, { tone, tone }, 256);
        EXPECT_LE (peakAbs (out[0]), core.ceilingGain * 1.0001f);
    }

    if (std::getenv ("KESTAL_SPAN5") != nullptr && std::string (std::getenv ("KESTAL_SPAN5")) == "4")
    {
        LimiterCore core;
        core.prepare (spec (48000.0));
        EXPECT_EQ (core.spanLength, 64);
        EXPECT_EQ (core.spanCompDelay, 193);
    }

    if (std::getenv ("KESTAL_STLINK825") != nullptr)
    {
        LimiterCore core;
        core.prepare (spec (48000.0, 64, 2));
        core.link = 0.5f;
        // detectSample is called here without process, so the test writes the effective link
        // itself.
        core.effectiveLink = 0.4f;
        const bool off = std::string (std::getenv ("KESTAL_STLINK825")) == "0";
        EXPECT_EQ (core.detectSample (0.9f, 0.05f, 2, nullptr).bandPath, ! off);
    }

    // Latency and impulse alignment with the governor or the contact stage switched off.
    if (std::getenv ("KESTAL_NOGOV") != nullptr || std::getenv ("KESTAL_NOCLIP") != nullptr)
    {
        LimiterCore core;
        core.ispFactorExp = 2;
        core.prepare (spec (48000.0, 256));
        const int latency = core.getLatencySamples();
        // The contact stage's delay is counted even when KESTAL_NOCLIP is set; only switching the
        // governor off shortens the latency, by its 64 samples.
        EXPECT_EQ (latency, core.lookaheadSamples + core.os2xLatency + (std::getenv ("KESTAL_NOGOV") != nullptr ? 0 : 64));
        std::vector<float> imp (4096, 0.0f);
        imp[1000] = 0.25f;
        const auto out = run (core, { imp, imp }, 256);
        const auto it = std::max_element (out[0].begin(), out[0].end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int) (it - out[0].begin()), 1000 + latency);
    }

    // With the peak window off the envelope, clip and governor still hold the ceiling.
    if (std::getenv ("KESTAL_PKWIN") != nullptr || std::getenv ("KESTAL_NOCLIP") != nullptr)
    {
        LimiterCore core;
        core.ispFactorExp = 2;
        core.ceilingDb = -1.0f;
        core.prepare (spec (48000.0, 256));
        // The tone is scaled from ceilingGain, so it must be built after prepare; its peaks reach
        // twice the ceiling.
        const auto l = sine (24000, 997.0, 48000.0, 2.0 * core.ceilingGain);
        const auto out = run (core, { l, l }, 256);
        EXPECT_LE (peakAbs (out[0]), core.ceilingGain * 1.0001f);
    }

    // The long window stays within its ring: 2047 samples with the old ring, 8191 otherwise.
    if (std::getenv ("KESTAL_WINEFF") != nullptr && std::string (std::getenv ("KESTAL_WINEFF")) == "1000")
    {
        const int window = std::getenv ("KESTAL_LIM_OLDWIN") != nullptr ? 2047 : 8191;
        LimiterCore core;
        core.prepare (spec (48000.0, 128));
        std::vector<float> x (20000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) ((1.0 + 2.0 * std::fmod ((double) i * 0.00037, 1.0)) * std::sin ((double) i * 0.07));
        run (core, { x, x }, 128);
        float brute = 2.0f;
        for (int k = 0; k < window; ++k)
            brute = std::min (brute, core.longRing[0][(core.sampleCount - 1 - k) & LimiterCore::longRingMask]);
        // Head and tail are running counters, masked only when used as an index, which is why
        // their plain difference below gives the number of entries. The entry at the head is
        // itself a position in longRing.
        const float viaDeque = core.longRing[0][core.longDeque[0][core.longDequeHead[0] & LimiterCore::longRingMask] & LimiterCore::longRingMask];
        EXPECT_EQ (viaDeque, brute);
        EXPECT_EQ (core.longDequeTail[0] - core.longDequeHead[0] <= window, true);
    }

    // The opening follower's fall time: after bright transients stop it decays with this time.
    if (const char* v = std::getenv ("KESTAL_LOPEN_DECAY"))
    {
        const double ms = std::atof (v);
        LimiterCore core;
        // Blocks of one sample make each process call a single step of the follower, which the
        // ratio below relies on.
        core.prepare (spec (48000.0, 1, 1));
        juce::AudioBuffer<float> buf (1, 1);
        std::mt19937 rng (99u);
        std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
        for (int i = 0; i < 9600; ++i)
        {
            // Bright clicks every 2 ms over a 5 kHz tone.
            const float click = (i % 96) < 4 ? 2.0f * uni (rng) : 0.0f;
            buf.setSample (0, 0, 0.5f * std::sin (0.6545f * (float) i) + click);
            core.process (buf);
        }
        // Ensures the follower has really opened, since the ratio below divides by its value.
        ASSERT_GT (core.openEnv, 0.5f);
        // Hold the target of the follower at zero and watch one fall step.
        core.riseSm = core.peakFast = core.avg4 = 0.0f;
        buf.setSample (0, 0, 0.0f);
        const float before = core.openEnv;
        core.process (buf);
        EXPECT_NEAR (core.openEnv / before, std::exp (-1.0 / (ms * 0.001 * 48000.0)), 1.0e-4);
    }

    if (std::getenv ("KESTAL_NANDBG") != nullptr)
    {
        LimiterCore core;
        core.prepare (spec (48000.0, 64));
        juce::AudioBuffer<float> buf (2, 64);
        testing::internal::CaptureStdout();
        for (int b = 0; b < 16; ++b)
        {
            // process works in place, so the buffer is cleared on each pass to keep earlier output
            // from being fed back in. The 16 blocks give 1024 samples, enough for the bad sample
            // to get through the lookahead to the contact stage.
            buf.clear();
            if (b == 0)
                buf.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            core.process (buf);
        }
        // Ends the capture and restores normal output, so it must run before any check that could
        // leave the test.
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE (text.find ("[NANDBG] PRE-CONTACT nonfinite  mode=0 byp=1 q=1\n"), std::string::npos) << text;
    }

    if (std::getenv ("KESTAL_GATEDUMP") != nullptr)
    {
        LimiterCore core;
        core.prepare (spec (48000.0, 480));
        const auto tone = sine (48000, 200.0, 48000.0, 0.1);
        testing::internal::CaptureStdout();
        run (core, { tone, tone }, 480);
        const std::string text = testing::internal::GetCapturedStdout();
        // The accumulators are process-wide: the first line may include blocks of earlier cores.
        EXPECT_NE (text.find ("[GATE] t="), std::string::npos) << text;
        // Matches the end of a line anywhere in the captured text, so one report with all these
        // readings at zero is enough.
        EXPECT_NE (text.find (" gate=0.00 pc=0.00 hi=0.000 sd=0.00 lo=0.00 md=0.00\n"), std::string::npos) << text;
    }
}
