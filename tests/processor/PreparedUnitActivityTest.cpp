// Right after preparation every unit is heard or not as its power and BYPASS say: a bypassed or
// unpowered unit passes the input delayed by the reported latency from the first sample (its activity
// fade starts at 0, not at 1 fading out), and an active unit processes from the first block. The
// settings are given before the first preparation, as a session restore or a render host gives them,
// and every unit is set up so that it would audibly change the tone if it ran.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
using proctest::setParam;
using Settings = std::vector<std::pair<const char*, float>>;

constexpr double pi = 3.14159265358979323846;
constexpr int blockSize = 256;
constexpr int renderLength = 12288;

// Left and right tones with a phase offset (so the signal has side content for WIDE), 0.5 peak.
float input (int channel, int i, double rate)
{
    return 0.5f * (float) std::sin (2.0 * pi * 1000.0 * i / rate + (channel == 0 ? 0.0 : 1.1));
}

struct UnitCase
{
    const char* what;
    const char* power;
    const char* bypass;
    Settings audible; // settings under which the running unit changes the tone
    // The SMOOTH engine's partial stage starts from silence with a ramp over its first input samples
    // (also while bypassed); 0 for the other engines.
    int startRamp = 0;
};

const char* const powerIds[] = { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" };

std::vector<UnitCase> unitCases()
{
    return {
        { "EQ NATURAL", "eq_power", "eq_bypass", { { "eq_gain2", 12.0f } } },
        { "EQ LINEAR", "eq_power", "eq_bypass", { { "eq_model", 4 }, { "eq_gain2", 12.0f } } },
        { "EQ PARTIAL S2", "eq_power", "eq_bypass", { { "eq_model", 6 }, { "eq_gain2", 12.0f } } },
        { "COMP", "comp_power", "comp_bypass", { { "comp_thresh", -40.0f }, { "comp_ratio", 10.0f } } },
        { "COMP HQ", "comp_power", "comp_bypass", { { "comp_thresh", -40.0f }, { "comp_ratio", 10.0f }, { "comp_hq", 1 } } },
        { "SAT", "sat_power", "sat_bypass", { { "sat_drive", 10.0f }, { "sat_mix", 1.0f } } },
        { "SAT FIR x8", "sat_power", "sat_bypass", { { "sat_drive", 10.0f }, { "sat_mix", 1.0f }, { "sat_os", 3 } } },
        { "DE-DYN", "de_power", "de_bypass", { { "de_freq", 1000.0f }, { "de_thresh", -50.0f } } },
        { "DE-DYN LIN HQ", "de_power", "de_bypass",
          { { "de_freq", 1000.0f }, { "de_thresh", -50.0f }, { "de_phase", 2 }, { "de_hq", 1 } } },
        { "WIDE", "wide_power", "wide_bypass", { { "wide_amt", 2.0f } } },
        { "limiter STANDARD", "lim_power", "lim_bypass", { { "lim_ingain", 12.0f }, { "lim_ceil", -6.0f } } },
        { "limiter SMOOTH", "lim_power", "lim_bypass", { { "lim_ingain", 12.0f }, { "lim_ceil", -6.0f }, { "lim_mode", 3 } }, 384 },
        { "limiter CLEAN", "lim_power", "lim_bypass", { { "lim_ingain", 12.0f }, { "lim_ceil", -6.0f }, { "lim_mode", 4 } } },
    };
}

struct Result
{
    int latency = 0;
    float worstDifference = 0.0f; // against the input delayed by the latency
    int firstDifferent = -1;      // first sample differing by more than the tolerance, -1 for none
};

constexpr float tolerance = 1.0e-4f;

// A fresh processor with the given settings (set, or restored from another processor's state),
// prepared, then fed the tone from its first block.
Result render (const Settings& settings, bool restored, double rate, int startRamp)
{
    MasteringChainProcessor p;
    if (restored)
    {
        MasteringChainProcessor source;
        for (const auto& [id, value] : settings)
            setParam (source, id, value);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
    else
    {
        for (const auto& [id, value] : settings)
            setParam (p, id, value);
    }
    proctest::prepare (p, rate, blockSize);

    Result r;
    r.latency = p.getLatencySamples();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < renderLength; pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, input (ch, pos + i, rate));
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const int n = pos + i - r.latency;
                const float ramp = n < startRamp ? (float) n * (1.0f / (float) startRamp) : 1.0f;
                const float want = n >= 0 ? input (ch, n, rate) * ramp : 0.0f;
                const float d = std::abs (block.getSample (ch, i) - want);
                r.worstDifference = std::max (r.worstDifference, d);
                if (d > tolerance && r.firstDifferent < 0)
                    r.firstDifferent = pos + i;
            }
    }
    return r;
}

// The unit alone (every other unit off, DC cut off) with its audible settings.
Settings alone (const UnitCase& c)
{
    Settings s { { "dc_cut", 0.0f } };
    for (auto* id : powerIds)
        if (std::string (id) != c.power)
            s.emplace_back (id, 0.0f);
    s.insert (s.end(), c.audible.begin(), c.audible.end());
    return s;
}

Settings with (Settings s, const char* id, float value)
{
    s.emplace_back (id, value);
    return s;
}
} // namespace

TEST (PreparedUnitActivity, BypassedOrUnpoweredUnitIsNotHeardFromTheFirstSample)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : unitCases())
            for (const bool restored : { false, true })
            {
                const std::string where = std::string (c.what) + (restored ? ", restored" : ", set") + " at "
                                        + std::to_string ((int) rate) + " Hz";

                // Running, the unit changes the tone (so the two checks below can tell).
                const auto running = render (alone (c), restored, rate, c.startRamp);
                EXPECT_GT (running.worstDifference, 0.05f) << where << ": running unit changes nothing";

                // Bypassed, a unit only delays: no start ramp, the delayed input from the first sample.
                const auto bypassed = render (with (alone (c), c.bypass, 1.0f), restored, rate, 0);
                EXPECT_EQ (bypassed.latency, running.latency) << where << ": BYPASS keeps the delay";
                EXPECT_EQ (bypassed.firstDifferent, -1)
                    << where << ": bypassed unit heard at sample " << bypassed.firstDifferent << " (worst difference "
                    << bypassed.worstDifference << ")";

                const auto off = render (with (alone (c), c.power, 0.0f), restored, rate, 0);
                EXPECT_EQ (off.latency, 0) << where;
                EXPECT_EQ (off.firstDifferent, -1)
                    << where << ": unpowered unit heard at sample " << off.firstDifferent << " (worst difference "
                    << off.worstDifference << ")";
            }
}
