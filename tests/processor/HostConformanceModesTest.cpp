// Every mode of every unit, run through processBlock as a host would: once a mode has settled, a block
// allocates nothing, and the output stays finite and free of subnormals, also in the silence after the
// programme. Each unit runs alone (the other units powered off) so that what is measured is its own.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Settings = std::vector<std::pair<std::string, float>>;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr unsigned programmeSeed = 4242u;

void setParam (MasteringChainProcessor& p, const std::string& id, float plainValue) { proctest::setParam (p, id.c_str(), plainValue); }

// Seeded stereo noise over a low sine and a sibilant 7 kHz burst pattern, loud enough to drive every
// detector (the compressor's and DE-DYN's thresholds, the limiter with its input gain raised).
juce::AudioBuffer<float> programme (int length)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (programmeSeed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    const double w1 = 2.0 * juce::MathConstants<double>::pi * 70.0 / sampleRate;
    const double w2 = 2.0 * juce::MathConstants<double>::pi * 7000.0 / sampleRate;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const float burst = (i / 2400) % 2 == 0 ? 0.3f : 0.02f;
            b.setSample (ch, i, noise (rng) + 0.35f * (float) std::sin (w1 * i + ch)
                                    + burst * (float) std::sin (w2 * i + 0.5 * ch));
        }
    return b;
}

struct BlockResult
{
    std::size_t allocations = 0;
    int badSamples = 0;
};

// Runs `length` samples (programme, or silence when `input` is null) in host blocks.
BlockResult run (MasteringChainProcessor& p, juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* input, int length)
{
    juce::MidiBuffer midi;
    BlockResult r;
    for (int pos = 0; pos < length; pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (input != nullptr)
                block.copyFrom (ch, 0, *input, ch, pos % (input->getNumSamples() - blockSize), blockSize);
            else
                block.clear (ch, 0, blockSize);
        }
        {
            kestal::test::AllocationProbe probe;
            p.processBlock (block, midi);
            r.allocations += probe.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = block.getSample (ch, i);
                if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                    ++r.badSamples;
            }
    }
    return r;
}

const char* const powerIds[] = { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" };

struct ModeCase
{
    std::string what;
    Settings settings;
};

// Sweeps the cases of one unit on one processor. Each case starts from the defaults with only `power`
// on, applies its settings, lets the switch settle on programme, then checks steady-state blocks of
// programme and of the silence after it.
void sweep (const char* power, const Settings& common, const std::vector<ModeCase>& cases)
{
    const auto input = programme (48000);
    juce::AudioBuffer<float> block (2, blockSize);
    std::cout << "[ seed     ] HostConformanceModes programme seed " << programmeSeed << std::endl;

    MasteringChainProcessor p;
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (param->getDefaultValue());
        for (auto* id : powerIds)
            setParam (p, id, std::string (id) == power ? 1.0f : 0.0f);
        for (const auto& [id, value] : common)
            setParam (p, id, value);
        for (const auto& [id, value] : c.settings)
            setParam (p, id, value);

        // Settling: mode fades, model rebuilds, silent starts of the partial models, run-on of the units
        // switched off.
        const auto settling = run (p, block, &input, 8192 + p.computeTotalLatency());
        EXPECT_EQ (settling.badSamples, 0);

        const auto playing = run (p, block, &input, 4096);
        EXPECT_EQ (playing.allocations, 0u) << "while playing";
        EXPECT_EQ (playing.badSamples, 0) << "while playing";

        const auto silence = run (p, block, nullptr, 4096);
        EXPECT_EQ (silence.allocations, 0u) << "in silence";
        EXPECT_EQ (silence.badSamples, 0) << "in silence";
    }
}

std::vector<ModeCase> choiceCases (const std::string& id, const juce::StringArray& names, const Settings& extra = {})
{
    std::vector<ModeCase> cases;
    for (int i = 0; i < names.size(); ++i)
    {
        Settings s { { id, (float) i } };
        s.insert (s.end(), extra.begin(), extra.end());
        cases.push_back ({ id + " " + names[i].toStdString(), s });
    }
    return cases;
}
} // namespace

TEST (HostConformanceModes, EqModels)
{
    const juce::StringArray models { "NATURAL", "DIGITAL", "AN SOFT", "AN EDGE", "LINEAR", "PARTIAL S1", "PARTIAL S2",
                                     "PARTIAL S3", "PARTIAL S1 L", "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F", "PARTIAL F L" };
    // Bands that shape the sound (one of them a steep shape that brings in the oversampler), cut filters
    // and partial amounts, so every model has work to do.
    const Settings common { { "eq_gain0", 4.0f }, { "eq_gain1", -3.0f }, { "eq_gain2", 5.0f }, { "eq_type2", 5.0f },
                            { "eq_gain3", -6.0f }, { "eq_gain4", 3.0f }, { "eq_pamt1", 60.0f }, { "eq_pamt3", -40.0f },
                            { "locut_en", 1.0f }, { "locut_freq", 30.0f }, { "hicut_en", 1.0f }, { "hicut_freq", 18000.0f },
                            { "eq_wmode2", 1.0f }, { "eq_wgt2", 50.0f } };
    auto cases = choiceCases ("eq_model", models);
    for (int m = 0; m < 4; ++m)
        cases.push_back ({ "eq_model " + models[m].toStdString() + " HQ", { { "eq_model", (float) m }, { "eq_hq", 1.0f } } });
    sweep ("eq_power", common, cases);
}

TEST (HostConformanceModes, CompressorModes)
{
    const juce::StringArray modes { "VCA", "BUS", "OPTO", "DIODE", "FET", "NEUTRAL", "PWM", "VARI-MU" };
    const Settings common { { "comp_thresh", -30.0f }, { "comp_ratio", 6.0f }, { "comp_lc", 60.0f },
                            { "comp_hc", 12000.0f }, { "comp_key", 80.0f }, { "comp_flexflow", 0.5f },
                            { "comp_mix", 0.8f }, { "comp_detect", 50.0f } };
    auto cases = choiceCases ("comp_mode", modes);
    for (int m = 0; m < modes.size(); ++m)
        cases.push_back ({ "comp_mode " + modes[m].toStdString() + " HQ", { { "comp_mode", (float) m }, { "comp_hq", 1.0f } } });
    sweep ("comp_power", common, cases);
}

TEST (HostConformanceModes, SaturatorModelsAndOversampling)
{
    const juce::StringArray models { "Tape", "Tube", "Triode", "Pentode", "Transformer", "Tube+Xfmr", "Tape+Xfmr",
                                     "Body", "Warmth", "SoftClip", "HardClip", "Crisp", "Fold", "Enhance", "Air" };
    const juce::StringArray oversampling { "Auto", "Off", "FIR x4", "FIR x8", "IIR x4", "IIR x8" };
    const Settings common { { "sat_drive", 4.0f }, { "sat_mix", 1.0f }, { "sat_punch", 40.0f }, { "sat_sag", 30.0f },
                            { "sat_tilt", 20.0f }, { "sat_evenodd", 0.3f }, { "sat_locut", 40.0f }, { "sat_hicut", 16000.0f },
                            { "sat_post_en", 1.0f }, { "sat_post_lo", 30.0f }, { "sat_post_hi", 18000.0f } };
    // Every model at every oversampling choice would be 90 runs; every model runs at the default choice
    // and at the heaviest, every choice runs with two unlike models.
    auto cases = choiceCases ("sat_mode", models);
    for (int m = 0; m < models.size(); ++m)
        cases.push_back ({ "sat_mode " + models[m].toStdString() + " FIR x8", { { "sat_mode", (float) m }, { "sat_os", 3.0f } } });
    for (int os = 0; os < oversampling.size(); ++os)
        for (int m : { 10, 12 })
            cases.push_back ({ "sat_os " + oversampling[os].toStdString() + " " + models[m].toStdString(),
                               { { "sat_os", (float) os }, { "sat_mode", (float) m } } });
    sweep ("sat_power", common, cases);
}

TEST (HostConformanceModes, DeDynModesPhasesAndHq)
{
    const juce::StringArray modes { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" };
    const juce::StringArray phases { "MIN", "NAT", "LIN" };
    const Settings common { { "de_thresh", -40.0f }, { "de2_thresh", -40.0f }, { "de_reduction", 0.8f },
                            { "de2_reduction", 0.5f }, { "de2_freq", 300.0f }, { "de_weight", 40.0f }, { "de_wmode", 1.0f } };
    // Both bands run every mode in every phase; band 1 with HQ where band 2 is without, and the other way
    // round in the next case.
    std::vector<ModeCase> cases;
    int k = 0;
    for (int m = 0; m < modes.size(); ++m)
        for (int ph = 0; ph < phases.size(); ++ph, ++k)
        {
            const float hq1 = (float) (k % 2), hq2 = 1.0f - hq1;
            cases.push_back ({ "DE-DYN " + modes[m].toStdString() + " " + phases[ph].toStdString() + (hq1 > 0.5f ? " HQ|-" : " -|HQ"),
                               { { "de_mode", (float) m }, { "de2_mode", (float) m }, { "de_phase", (float) ph },
                                 { "de2_phase", (float) ph }, { "de_hq", hq1 }, { "de2_hq", hq2 } } });
        }
    cases.push_back ({ "DE-DYN LIN HQ both, unlinked", { { "de_phase", 2.0f }, { "de2_phase", 2.0f }, { "de_hq", 1.0f },
                                                         { "de2_hq", 1.0f }, { "de_link", 0.0f }, { "de2_link", 0.0f } } });
    sweep ("de_power", common, cases);
}

TEST (HostConformanceModes, WideModesRoutesPartialWiderAndMonoSafe)
{
    const juce::StringArray monoModes { "MONO FADE", "DYNAMIC", "ELLIPTIC", "TRANS" };
    const juce::StringArray partialModes { "PARTIAL OFF", "PARTIAL W S1", "PARTIAL W S2", "PARTIAL W S3", "PARTIAL W F", "PARTIAL W F L" };
    const Settings common { { "wide_amt", 1.5f }, { "wide_mono", 0.6f }, { "wide_partial_add", 0.6f },
                            { "wide_locut", 120.0f }, { "wide_hicut", 14000.0f }, { "wide_mono_hicut", 150.0f } };
    std::vector<ModeCase> cases;
    for (int m = 0; m < monoModes.size(); ++m)
        for (float route : { 0.0f, 1.0f })
            cases.push_back ({ "wide_mf_mode " + monoModes[m].toStdString() + (route > 0.5f ? " reversed" : ""),
                               { { "wide_mf_mode", (float) m }, { "wide_route", route }, { "wide_safe", (float) (m % 2) } } });
    for (int s = 0; s < partialModes.size(); ++s)
        for (float safe : { 0.0f, 1.0f })
            cases.push_back ({ "wide_ss_mode " + partialModes[s].toStdString() + (safe > 0.5f ? " MONO SAFE" : ""),
                               { { "wide_ss_mode", (float) s }, { "wide_safe", safe } } });
    sweep ("wide_power", common, cases);
}

TEST (HostConformanceModes, LimiterModes)
{
    const juce::StringArray modes { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" };
    // Driven 12 dB into the ceiling, so every mode limits (SMOOTH's resonance stage works only then).
    const Settings common { { "lim_ingain", 12.0f }, { "lim_transient", 0.5f } };
    auto cases = choiceCases ("lim_mode", modes);
    cases.push_back ({ "lim_mode SMOOTH, IMPACT low, ISP x32", { { "lim_mode", 3.0f }, { "lim_transient", -0.8f }, { "lim_os", 5.0f } } });
    cases.push_back ({ "lim_mode STANDARD, ISP x32, MAX quality", { { "lim_mode", 1.0f }, { "lim_os", 5.0f }, { "lim_quality", 8.0f } } });
    sweep ("lim_power", common, cases);
}
