// Every unit and each of its modes through processBlock while a tone plays: power, bypass and mode
// toggles open no gap beyond the designed fade, and a unit that comes back plays nothing of what it held
// before (tone A, a toggle, silence, tone B, the toggle back: nothing of A after the silence).
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using proctest::setParam;

constexpr double rate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;

// Tone A: 1 kHz and 11 kHz; tone B: 1.5 kHz. No harmonic of B (nor its alias at 48 kHz) falls on A.
constexpr double toneA1 = 1000.0, toneA2 = 11000.0, toneB = 1500.0;
constexpr float toneLevel = 0.1f;

// Timeline in seconds of input.
constexpr double preRoll = 0.5;                     // silence while the settings settle
constexpr double aStart = preRoll, aEnd = aStart + 2.0;
constexpr double bStart = aEnd + 2.0, bEnd = bStart + 2.0;
constexpr double tailEnd = bEnd + 0.3;
// Toggles: the changed setting at 0.7, back at 1.0, changed again at 1.7 s of tone A (held through the
// silence), back at 0.6 s of tone B, changed at 1.0 and back at 1.3 s of tone B.
const std::vector<std::pair<double, bool>> toggles {
    { aStart + 0.7, true }, { aStart + 1.0, false }, { aStart + 1.7, true },
    { bStart + 0.6, false }, { bStart + 1.0, true }, { bStart + 1.3, false },
};

constexpr int analysisWindow = 96; // two periods of 1 kHz, 22 of 11 kHz, three of 1.5 kHz

float envelope (double t, double start, double end)
{
    // 5 ms raised-cosine ramps keep the tones' own edges out of the spectra.
    constexpr double ramp = 0.005;
    if (t < start || t >= end)
        return 0.0f;
    const double a = std::min ((t - start) / ramp, (end - t) / ramp);
    return a >= 1.0 ? 1.0f : (float) (0.5 - 0.5 * std::cos (pi * a));
}

// Left and right input: the tone in both channels, the right one a quarter period late (so WIDE and the
// mid/side paths have a side signal to work on).
void input (double t, float& left, float& right)
{
    const double ea = envelope (t, aStart, aEnd), eb = envelope (t, bStart, bEnd);
    left = toneLevel * (float) (ea * (std::sin (2 * pi * toneA1 * t) + std::sin (2 * pi * toneA2 * t)) + eb * std::sin (2 * pi * toneB * t));
    right = toneLevel * (float) (ea * (std::cos (2 * pi * toneA1 * t) + std::cos (2 * pi * toneA2 * t)) + eb * std::cos (2 * pi * toneB * t));
}

using Settings = std::vector<std::pair<std::string, float>>;

struct SwitchCase
{
    std::string name;
    Settings setup;      // the unit's mode and settings (every other unit is powered off)
    Settings changed;    // the toggled state
    Settings base;       // the state the toggle returns to
    double allowedGapMs; // the designed dip: longest stretch below a quarter of the steady level
    const char* knownFault = nullptr; // a fault not mended yet: the case is listed but not run
};

struct Result
{
    double longestGapMs = 0.0; // the most time below the gap threshold after any one toggle
    double staleA = 0.0; // largest amplitude of tone A's 11 kHz in any window after the silence (far from B)
    int maxLatency = 0;
};

void apply (MasteringChainProcessor& p, const Settings& s)
{
    for (const auto& [id, value] : s)
        setParam (p, id.c_str(), value);
}

// Hann-windowed amplitude of frequency f in x[from .. from + n).
double windowedAmplitude (const std::vector<float>& x, size_t from, size_t n, double f)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2 * pi * (double) i / (double) n);
        const double ph = 2 * pi * f * (double) (from + i) / rate;
        re += w * x[from + i] * std::cos (ph);
        im -= w * x[from + i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

Result runCase (const SwitchCase& c, int hostBlock)
{
    MasteringChainProcessor p;
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        setParam (p, id, 0.0f);
    apply (p, c.setup);
    apply (p, c.base);
    proctest::prepare (p, rate, 512);

    const int total = (int) (tailEnd * rate);
    std::vector<float> outL, outR;
    outL.reserve ((size_t) total + (size_t) hostBlock);
    outR.reserve ((size_t) total + (size_t) hostBlock);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;
    Result r;
    size_t nextToggle = 0;
    for (int pos = 0; pos < total; pos += hostBlock)
    {
        while (nextToggle < toggles.size() && toggles[nextToggle].first * rate <= pos)
            apply (p, toggles[nextToggle++].second ? c.changed : c.base);
        for (int i = 0; i < hostBlock; ++i)
        {
            float l, rr;
            input ((pos + i) / rate, l, rr);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, rr);
        }
        p.processBlock (buffer, midi);
        outL.insert (outL.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        outR.insert (outR.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + hostBlock);
        r.maxLatency = std::max (r.maxLatency, p.computeTotalLatency());
    }

    for (size_t i = 0; i < outL.size(); ++i)
    {
        if (! std::isfinite (outL[i]) || ! std::isfinite (outR[i]))
        {
            r.longestGapMs = 1.0e9;
            return r;
        }
    }

    // Gap check, per tone: the time spent below a quarter of the quietest steady stretch between toggles,
    // counted from each toggle until the next one.
    const double lat = r.maxLatency / rate;
    const auto windowRms = [&] (size_t w)
    {
        double s = 0.0;
        for (size_t i = w * analysisWindow; i < (w + 1) * analysisWindow; ++i)
            s += (double) outL[i] * outL[i] + (double) outR[i] * outR[i];
        return std::sqrt (s / (2.0 * analysisWindow));
    };
    const auto windowAt = [] (double t) { return (size_t) (t * rate) / analysisWindow; };
    for (const auto& [start, end] : { std::pair { aStart, aEnd }, std::pair { bStart, bEnd } })
    {
        // Stretches of steady tone at the output between the toggles, whatever the latency of the moment.
        std::vector<double> edges { start + 0.05 };
        for (const auto& t : toggles)
            if (t.first > start && t.first < end)
                edges.push_back (t.first);
        edges.push_back (end - 0.01);

        double reference = 1.0e9;
        for (size_t k = 0; k + 1 < edges.size(); ++k)
        {
            std::vector<double> stretch;
            for (size_t w = windowAt (edges[k] + 0.15 + lat); w + 1 < windowAt (edges[k + 1]); ++w)
                stretch.push_back (windowRms (w));
            if (stretch.empty())
                continue;
            std::nth_element (stretch.begin(), stretch.begin() + (long) stretch.size() / 2, stretch.end());
            reference = std::min (reference, stretch[stretch.size() / 2]);
        }

        for (size_t k = 0; k + 1 < edges.size(); ++k)
        {
            int low = 0;
            for (size_t w = windowAt (std::max (edges[k], start + 0.05 + lat)); w + 1 < windowAt (edges[k + 1]); ++w)
                if (windowRms (w) < 0.25 * reference)
                    ++low;
            r.longestGapMs = std::max (r.longestGapMs, 1000.0 * low * analysisWindow / rate);
        }
    }

    // Stale check: nothing of tone A anywhere after the silence.
    constexpr size_t window = 512, hop = 256;
    for (size_t from = (size_t) (bStart * rate); from + window <= outL.size(); from += hop)
        for (const auto* x : { &outL, &outR })
            r.staleA = std::max (r.staleA, windowedAmplitude (*x, from, window, toneA2));
    return r;
}

void runTable (const std::vector<SwitchCase>& cases)
{
    for (const auto& c : cases)
    {
        if (c.knownFault != nullptr)
        {
            std::printf ("[ NOT RUN  ] %s: %s\n", c.name.c_str(), c.knownFault);
            continue;
        }
        for (const int hostBlock : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", host block " << hostBlock);
            const auto r = runCase (c, hostBlock);
            if (std::getenv ("UNIT_SWITCHING_PRINT") != nullptr)
                std::printf ("%-44s %4d  gap %7.2f ms  stale %.5f  latency %d\n", c.name.c_str(), hostBlock, r.longestGapMs,
                             r.staleA / toneLevel, r.maxLatency);
            // The designed dip, plus the analysis windows the dip's edges can straddle and one host block
            // (the fades run per block).
            const double allowed = c.allowedGapMs + 1000.0 * (2 * analysisWindow + hostBlock) / rate;
            EXPECT_LE (r.longestGapMs, allowed);
            EXPECT_LT (r.staleA, 0.01 * toneLevel);
        }
    }
}

// Designed dips.
constexpr double valleyMs = 3.0 * 0.75 * 2 + 18.0; // below a quarter: three quarters of each 3 ms fade, the hold
constexpr double noDipMs = 0.0;

double blockMs (int block) { return 1000.0 * block / rate; }

// The EQ's model change: a fade-out and a fade-in block, then (PARTIAL models) silence for the new
// latency plus 40 ms, and a smoothstep fade-in over max(latency, 60 ms), below a quarter for its first third.
double eqModelChangeMs (int model)
{
    static const int latency[] = { 0, 0, 0, 0, 1024, 3072, 1536, 768, 3072, 1536, 768, 3327, 3327 };
    const double L = latency[model] / rate * 1000.0;
    const double mute = model >= 5 ? L + 40.0 : 0.0;
    return mute + std::max (L, 60.0) * 0.35 + blockMs (512);
}

const char* eqModelNames[] = { "NATURAL", "DIGITAL", "AN SOFT", "AN EDGE", "LINEAR", "PARTIAL S1", "PARTIAL S2",
                               "PARTIAL S3", "PARTIAL S1 L", "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F", "PARTIAL F L" };
} // namespace

TEST (UnitSwitching, Eq)
{
    std::vector<SwitchCase> cases;
    for (int m = 0; m < 13; ++m)
    {
        const std::string name = std::string ("EQ ") + eqModelNames[m];
        const Settings setup { { "eq_power", 1 }, { "eq_model", (float) m }, { "eq_en0", 1 }, { "eq_freq0", 1000 }, { "eq_gain0", 4 } };
        cases.push_back ({ name + " bypass", setup, { { "eq_bypass", 1 } }, { { "eq_bypass", 0 } }, valleyMs });
        cases.push_back ({ name + " power", setup, { { "eq_power", 0 } }, { { "eq_power", 1 } }, valleyMs });
        const int other = m == 0 ? 1 : 0;
        cases.push_back ({ name + " model change", setup, { { "eq_model", (float) other } }, { { "eq_model", (float) m } },
                           std::max (eqModelChangeMs (m), eqModelChangeMs (other)) });
        if (m <= 3)
            cases.push_back ({ name + " HQ", setup, { { "eq_hq", 1 } }, { { "eq_hq", 0 } }, blockMs (512) });
    }
    runTable (cases);
}

TEST (UnitSwitching, Compressor)
{
    std::vector<SwitchCase> cases;
    for (int m = 0; m < 8; ++m)
    {
        const std::string name = "COMP mode " + std::to_string (m);
        const Settings setup { { "comp_power", 1 }, { "comp_mode", (float) m }, { "comp_thresh", -30 }, { "comp_ratio", 3 } };
        cases.push_back ({ name + " bypass", setup, { { "comp_bypass", 1 } }, { { "comp_bypass", 0 } }, noDipMs });
        cases.push_back ({ name + " power", setup, { { "comp_power", 0 } }, { { "comp_power", 1 } }, noDipMs });
        cases.push_back ({ name + " mode change", setup, { { "comp_mode", (float) ((m + 1) % 8) } }, { { "comp_mode", (float) m } }, noDipMs });
        // HQ: a fade-out and a fade-in block around the switch.
        cases.push_back ({ name + " HQ", setup, { { "comp_hq", 1 } }, { { "comp_hq", 0 } }, blockMs (512) });
        Settings hqSetup = setup;
        hqSetup.push_back ({ "comp_hq", 1 });
        cases.push_back ({ name + " HQ bypass", hqSetup, { { "comp_bypass", 1 } }, { { "comp_bypass", 0 } }, noDipMs });
    }
    runTable (cases);
}

TEST (UnitSwitching, Saturator)
{
    std::vector<SwitchCase> cases;
    for (int m = 0; m < 15; ++m)
    {
        const std::string name = "SAT model " + std::to_string (m);
        const Settings setup { { "sat_power", 1 }, { "sat_mode", (float) m }, { "sat_drive", 3 }, { "sat_mix", 0.5f } };
        cases.push_back ({ name + " bypass", setup, { { "sat_bypass", 1 } }, { { "sat_bypass", 0 } }, noDipMs });
        cases.push_back ({ name + " power", setup, { { "sat_power", 0 } }, { { "sat_power", 1 } }, valleyMs });
        cases.push_back ({ name + " model change", setup, { { "sat_mode", (float) ((m + 1) % 15) } }, { { "sat_mode", (float) m } }, noDipMs });
        cases.push_back ({ name + " oversampling", setup, { { "sat_os", 3 } }, { { "sat_os", 1 } }, valleyMs });
    }
    runTable (cases);
}

TEST (UnitSwitching, DeDyn)
{
    std::vector<SwitchCase> cases;
    for (int phase = 0; phase < 3; ++phase)
    {
        for (int m = 0; m < 9; ++m)
        {
            const std::string name = "DE-DYN phase " + std::to_string (phase) + " mode " + std::to_string (m);
            const Settings setup { { "de_power", 1 }, { "de_mode", (float) m }, { "de_phase", (float) phase }, { "de_freq", 1000 },
                                   { "de_thresh", -30 }, { "de2_mode", (float) m }, { "de2_phase", (float) phase }, { "de2_thresh", -30 } };
            cases.push_back ({ name + " bypass", setup, { { "de_bypass", 1 } }, { { "de_bypass", 0 } }, noDipMs });
            cases.push_back ({ name + " power", setup, { { "de_power", 0 } }, { { "de_power", 1 } }, noDipMs });
            cases.push_back ({ name + " band 1 off", setup, { { "de_en", 0 } }, { { "de_en", 1 } }, noDipMs });
            // The mode is watched by the power valley (and a mode change that moves the delay fades too).
            const int other = DynEqBand::isPeakType (m) ? DynEqModeHiShelf : DynEqModePeak;
            cases.push_back ({ name + " mode change", setup, { { "de_mode", (float) other } }, { { "de_mode", (float) m } }, valleyMs });
            // Phase and HQ: a fade-out and a fade-in block.
            cases.push_back ({ name + " phase change", setup, { { "de_phase", (float) ((phase + 1) % 3) } }, { { "de_phase", (float) phase } },
                               blockMs (512) });
            cases.push_back ({ name + " HQ", setup, { { "de_hq", 1 } }, { { "de_hq", 0 } }, blockMs (512) });
        }
    }
    runTable (cases);
}

TEST (UnitSwitching, Wide)
{
    std::vector<SwitchCase> cases;
    const auto add = [&cases] (const std::string& name, const Settings& setup, const char* modeId, int mode, int other)
    {
        cases.push_back ({ name + " bypass", setup, { { "wide_bypass", 1 } }, { { "wide_bypass", 0 } }, noDipMs });
        cases.push_back ({ name + " power", setup, { { "wide_power", 0 } }, { { "wide_power", 1 } }, valleyMs });
        // Between two partial modes the analyser that comes back must not replay what it held.
        cases.push_back ({ name + " mode change", setup, { { modeId, (float) other } }, { { modeId, (float) mode } }, noDipMs });
    };
    for (int m = 0; m < 6; ++m)
        add ("WIDE partial mode " + std::to_string (m),
             { { "wide_power", 1 }, { "wide_amt", 1.0f }, { "wide_ss_mode", (float) m }, { "wide_partial_add", 0.5f } }, "wide_ss_mode", m,
             (m + 1) % 6);
    for (int m = 0; m < 4; ++m)
        add ("WIDE mono mode " + std::to_string (m), { { "wide_power", 1 }, { "wide_mono", 0.5f }, { "wide_mf_mode", (float) m } },
             "wide_mf_mode", m, (m + 1) % 4);
    runTable (cases);
}

TEST (UnitSwitching, Limiter)
{
    std::vector<SwitchCase> cases;
    for (int m = 0; m < 5; ++m)
    {
        const std::string name = "LIM mode " + std::to_string (m);
        const Settings setup { { "lim_power", 1 }, { "lim_mode", (float) m }, { "in_gain", 6 }, { "lim_ceil", -12 } };
        cases.push_back ({ name + " bypass", setup, { { "lim_bypass", 1 } }, { { "lim_bypass", 0 } }, noDipMs });
        cases.push_back ({ name + " power", setup, { { "lim_power", 0 } }, { { "lim_power", 1 } }, valleyMs });
        // To and from SMOOTH the two engines have different delays: no gap, nothing of the old tone.
        const int other = m % 4 + 1;
        cases.push_back ({ name + " mode change", setup, { { "lim_mode", (float) other } }, { { "lim_mode", (float) m } }, noDipMs });
    }
    runTable (cases);
}
