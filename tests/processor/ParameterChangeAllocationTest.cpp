// Parameter changes while audio runs: every change reaches the engines through processBlock, and the
// redesigns it brings (filter coefficients, oversampler choice, limiter structure) must not allocate on
// the audio thread. Each unit runs alone; between blocks one setting moves, and the blocks that follow
// (long enough for the fades and switches the change starts) must allocate nothing and stay finite.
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
constexpr int blocksPerStep = 12;
constexpr unsigned programmeSeed = 2718u;

struct Step
{
    std::string what;
    Settings settings;
};

void setParam (MasteringChainProcessor& p, const std::string& id, float plainValue) { proctest::setParam (p, id.c_str(), plainValue); }

juce::AudioBuffer<float> programme (int length)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (programmeSeed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    const double w = 2.0 * juce::MathConstants<double>::pi * 90.0 / sampleRate;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, noise (rng) + 0.4f * (float) std::sin (w * i + ch));
    return b;
}

const char* const powerIds[] = { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" };

// Runs the steps in order on one processor with only `power` on. The allocations of the blocks after
// each change are counted; the change itself is made outside the count, as a host's parameter thread
// would make it.
void runSteps (const char* power, const Settings& common, const std::vector<Step>& steps)
{
    std::cout << "[ seed     ] ParameterChangeAllocation programme seed " << programmeSeed << std::endl;
    const auto input = programme (1 << 16);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    MasteringChainProcessor p;
    for (auto* id : powerIds)
        setParam (p, id, std::string (id) == power ? 1.0f : 0.0f);
    for (const auto& [id, value] : common)
        setParam (p, id, value);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    // A change of latency reaches the host through the processor's asynchronous update. Posting it adds
    // to JUCE's message queue, which grows (allocates) whenever more messages wait than ever before;
    // nothing drains the queue while tests run, so whether a post allocates would depend on the tests
    // that ran earlier. With the update already pending, the blocks below never post, and what is
    // counted is the engines' own work.
    p.triggerAsyncUpdate();

    int pos = 0;
    const auto runBlocks = [&] (int count, std::size_t& allocations, int& badSamples)
    {
        for (int k = 0; k < count; ++k, pos = (pos + blockSize) % (input.getNumSamples() - blockSize))
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, blockSize);
            {
                kestal::test::AllocationProbe probe;
                p.processBlock (block, midi);
                allocations += probe.count();
            }
            // The message thread's timer between blocks: WIDE's band kernels, taken over by the next block.
            p.wide.designPostedKernels();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++badSamples;
        }
    };

    std::size_t ignored = 0;
    int bad = 0;
    runBlocks (blocksPerStep, ignored, bad);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        for (const auto& [id, value] : step.settings)
            setParam (p, id, value);
        std::size_t allocations = 0;
        int badSamples = 0;
        runBlocks (blocksPerStep, allocations, badSamples);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (badSamples, 0);
    }
}

Settings one (const std::string& id, float value) { return { { id, value } }; }
} // namespace

TEST (ParameterChangeAllocation, EqModelsShapesAndBandSettings)
{
    const Settings common { { "eq_gain0", 4.0f }, { "eq_gain1", -3.0f }, { "eq_gain2", 5.0f }, { "eq_gain3", -6.0f },
                            { "eq_gain4", 3.0f }, { "locut_en", 1.0f }, { "locut_freq", 30.0f }, { "hicut_en", 1.0f },
                            { "hicut_freq", 18000.0f } };
    std::vector<Step> steps;
    // Models without the partial analysis (those build their lists on the helper thread), with and
    // without HQ, in an order that crosses every pair kind.
    for (int model : { 1, 2, 3, 4, 0, 3, 1 })
        steps.push_back ({ "eq_model " + std::to_string (model), one ("eq_model", (float) model) });
    for (float hq : { 1.0f, 0.0f, 1.0f })
    {
        steps.push_back ({ "eq_hq " + std::to_string ((int) hq), one ("eq_hq", hq) });
        for (int model : { 0, 2, 1, 3 })
            steps.push_back ({ "eq_model " + std::to_string (model) + " hq " + std::to_string ((int) hq), one ("eq_model", (float) model) });
    }
    steps.push_back ({ "eq_hq off", one ("eq_hq", 0.0f) });
    // Every band shape on band 2, the steep ones included.
    for (int model : { 0, 4 })
    {
        steps.push_back ({ "eq_model " + std::to_string (model) + " for shapes", one ("eq_model", (float) model) });
        for (int shape = 0; shape < 12; ++shape)
            steps.push_back ({ "eq_type2 " + std::to_string (shape) + " model " + std::to_string (model), one ("eq_type2", (float) shape) });
        steps.push_back ({ "eq_type2 back to PK", one ("eq_type2", 0.0f) });
    }
    steps.push_back ({ "eq_model NATURAL", one ("eq_model", 0.0f) });
    for (float f : { 200.0f, 3000.0f, 19000.0f, 40.0f })
        steps.push_back ({ "eq_freq1 " + std::to_string (f), one ("eq_freq1", f) });
    for (float g : { 12.0f, -18.0f, 0.0f, 6.0f })
        steps.push_back ({ "eq_gain3 " + std::to_string (g), one ("eq_gain3", g) });
    for (float q : { 0.1f, 10.0f, 2.0f })
        steps.push_back ({ "eq_q2 " + std::to_string (q), one ("eq_q2", q) });
    steps.push_back ({ "band 4 off", one ("eq_en4", 0.0f) });
    steps.push_back ({ "band 4 on", one ("eq_en4", 1.0f) });
    steps.push_back ({ "band 2 M/S weighted", { { "eq_wmode2", 1.0f }, { "eq_wgt2", 60.0f } } });
    for (int slope = 0; slope < 8; ++slope)
        steps.push_back ({ "cut slopes " + std::to_string (slope), { { "locut_slope", (float) slope }, { "hicut_slope", (float) slope } } });
    steps.push_back ({ "cut frequencies", { { "locut_freq", 120.0f }, { "hicut_freq", 9000.0f } } });
    steps.push_back ({ "cuts off", { { "locut_en", 0.0f }, { "hicut_en", 0.0f } } });
    steps.push_back ({ "eq_scale 1/4", one ("eq_scale", 2.0f) });
    runSteps ("eq_power", common, steps);
}

TEST (ParameterChangeAllocation, CompressorHqModesAndFilters)
{
    const Settings common { { "comp_thresh", -30.0f }, { "comp_ratio", 6.0f } };
    std::vector<Step> steps;
    for (float hq : { 1.0f, 0.0f, 1.0f, 0.0f })
        steps.push_back ({ "comp_hq " + std::to_string ((int) hq), one ("comp_hq", hq) });
    for (float hq : { 0.0f, 1.0f })
        for (int mode = 0; mode < 8; ++mode)
            steps.push_back ({ "comp_hq " + std::to_string ((int) hq) + " comp_mode " + std::to_string (mode),
                               { { "comp_hq", hq }, { "comp_mode", (float) mode } } });
    for (float hq : { 0.0f, 1.0f })
    {
        steps.push_back ({ "comp_hq " + std::to_string ((int) hq), one ("comp_hq", hq) });
        steps.push_back ({ "band filters on", { { "comp_band_en", 1.0f }, { "comp_lc", 80.0f }, { "comp_hc", 9000.0f } } });
        for (int slope = 0; slope < 7; ++slope)
            steps.push_back ({ "comp_band_slope " + std::to_string (slope), one ("comp_band_slope", (float) slope) });
        steps.push_back ({ "band corners", { { "comp_lc", 300.0f }, { "comp_hc", 2000.0f } } });
        steps.push_back ({ "key filters on", { { "comp_key_en", 1.0f }, { "comp_key", 120.0f }, { "comp_key_hc", 6000.0f } } });
        for (int slope = 0; slope < 8; ++slope)
            steps.push_back ({ "comp_key_slope " + std::to_string (slope), one ("comp_key_slope", (float) slope) });
        steps.push_back ({ "key corners", { { "comp_key", 40.0f }, { "comp_key_hc", 15000.0f } } });
        steps.push_back ({ "filters off", { { "comp_band_en", 0.0f }, { "comp_key_en", 0.0f } } });
        steps.push_back ({ "times and character", { { "comp_attack", 3.0f }, { "comp_release", 300.0f }, { "comp_chara", 0.7f }, { "comp_devel", 0.3f } } });
    }
    runSteps ("comp_power", common, steps);
}

TEST (ParameterChangeAllocation, SaturatorModelsOversamplingAndFilters)
{
    const Settings common { { "sat_drive", 4.0f }, { "sat_mix", 1.0f } };
    std::vector<Step> steps;
    for (int model = 0; model < 15; ++model)
        steps.push_back ({ "sat_mode " + std::to_string (model), one ("sat_mode", (float) model) });
    for (int os : { 1, 2, 3, 4, 5, 0, 3, 5, 2, 1, 0 })
        for (int model : { 10, 0 })
            steps.push_back ({ "sat_os " + std::to_string (os) + " sat_mode " + std::to_string (model),
                               { { "sat_os", (float) os }, { "sat_mode", (float) model } } });
    steps.push_back ({ "band on", { { "sat_band_en", 1.0f }, { "sat_locut", 60.0f }, { "sat_hicut", 12000.0f } } });
    steps.push_back ({ "post on", { { "sat_post_en", 1.0f }, { "sat_post_lo", 30.0f }, { "sat_post_hi", 16000.0f } } });
    for (int slope = 0; slope < 8; ++slope)
        steps.push_back ({ "slopes " + std::to_string (slope), { { "sat_slope", (float) slope }, { "sat_post_slope", (float) slope } } });
    steps.push_back ({ "corners", { { "sat_locut", 400.0f }, { "sat_hicut", 3000.0f }, { "sat_post_lo", 100.0f }, { "sat_post_hi", 8000.0f } } });
    steps.push_back ({ "tilt", one ("sat_tilt", -40.0f) });
    steps.push_back ({ "filters off", { { "sat_band_en", 0.0f }, { "sat_post_en", 0.0f } } });
    runSteps ("sat_power", common, steps);
}

TEST (ParameterChangeAllocation, LimiterModesIspAndQuality)
{
    const Settings common { { "lim_ingain", 12.0f } };
    std::vector<Step> steps;
    for (int mode : { 2, 4, 0, 1, 3, 1, 3, 2, 3, 4, 3, 0, 1 })
        steps.push_back ({ "lim_mode " + std::to_string (mode), one ("lim_mode", (float) mode) });
    for (int mode : { 1, 3 })
    {
        steps.push_back ({ "lim_mode " + std::to_string (mode) + " for ISP", one ("lim_mode", (float) mode) });
        for (int os : { 1, 2, 3, 4, 5, 0, 5, 3 })
            steps.push_back ({ "lim_os " + std::to_string (os), one ("lim_os", (float) os) });
        for (int q : { 0, 8, 4, 2, 6, 1 })
            steps.push_back ({ "lim_quality " + std::to_string (q), one ("lim_quality", (float) q) });
        steps.push_back ({ "lim_os off", one ("lim_os", 0.0f) });
    }
    steps.push_back ({ "release and IMPACT", { { "lim_release", 400.0f }, { "lim_transient", -0.6f } } });
    steps.push_back ({ "SMOOTH with ISP x32 at MAX", { { "lim_mode", 3.0f }, { "lim_os", 5.0f }, { "lim_quality", 8.0f } } });
    steps.push_back ({ "back to STANDARD", one ("lim_mode", 1.0f) });
    steps.push_back ({ "and SMOOTH again", one ("lim_mode", 3.0f) });
    steps.push_back ({ "STANDARD, input gain down", { { "lim_mode", 1.0f }, { "lim_ingain", 0.0f } } });
    steps.push_back ({ "input gain up, quality while it moves", { { "lim_ingain", 9.0f }, { "lim_quality", 8.0f } } });
    steps.push_back ({ "input gain up again", one ("lim_ingain", 18.0f) });
    runSteps ("lim_power", common, steps);
}

TEST (ParameterChangeAllocation, EqPartialModels)
{
    const Settings common { { "eq_gain1", -3.0f }, { "eq_gain3", 4.0f }, { "eq_pamt1", 60.0f }, { "eq_pamt3", -40.0f } };
    std::vector<Step> steps;
    for (int model : { 5, 6, 7, 8, 9, 10, 11, 12, 0, 11, 4, 5, 12, 1 })
        steps.push_back ({ "eq_model " + std::to_string (model), one ("eq_model", (float) model) });
    steps.push_back ({ "eq_model PARTIAL F for band moves", one ("eq_model", 11.0f) });
    for (float f : { 300.0f, 2000.0f, 9000.0f })
        steps.push_back ({ "eq_freq3 " + std::to_string (f), one ("eq_freq3", f) });
    steps.push_back ({ "partial width and amount", { { "eq_pwid3", 6.0f }, { "eq_pamt3", 80.0f } } });
    runSteps ("eq_power", common, steps);
}

TEST (ParameterChangeAllocation, DeDynAndWide)
{
    std::vector<Step> steps;
    for (int mode = 0; mode < 9; ++mode)
        for (int phase = 0; phase < 3; ++phase)
            steps.push_back ({ "de_mode " + std::to_string (mode) + " phase " + std::to_string (phase),
                               { { "de_mode", (float) mode }, { "de_phase", (float) phase }, { "de_hq", (float) ((mode + phase) % 2) } } });
    steps.push_back ({ "de_freq and bandwidth", { { "de_freq", 3000.0f }, { "de_bw", 2.0f } } });
    runSteps ("de_power", { { "de_thresh", -40.0f } }, steps);

    std::vector<Step> wideSteps;
    for (int mode = 0; mode < 4; ++mode)
        wideSteps.push_back ({ "wide_mf_mode " + std::to_string (mode), { { "wide_mf_mode", (float) mode }, { "wide_safe", (float) (mode % 2) } } });
    for (int mode : { 1, 4, 5, 2, 0, 3 })
        wideSteps.push_back ({ "wide_ss_mode " + std::to_string (mode), one ("wide_ss_mode", (float) mode) });
    wideSteps.push_back ({ "wide band", { { "wide_band_en", 1.0f }, { "wide_locut", 150.0f }, { "wide_hicut", 9000.0f }, { "wide_slope", 5.0f } } });
    wideSteps.push_back ({ "wide mono band", { { "wide_mono_band_en", 1.0f }, { "wide_mono_hicut", 200.0f }, { "wide_mono_slope", 2.0f } } });
    runSteps ("wide_power", { { "wide_amt", 1.5f }, { "wide_mono", 0.5f } }, wideSteps);
}

// A session restored before the host prepares: the preparation's push applies every setting, and the
// first blocks after it allocate nothing.
TEST (ParameterChangeAllocation, FirstBlocksAfterPreparingARestoredSessionAllocateNothing)
{
    const std::vector<Step> sessions {
        { "steep EQ, HQ units, filters, SAT FIR x8, ISP x32",
          { { "eq_type2", 7.0f }, { "eq_gain2", 6.0f }, { "eq_type3", 6.0f }, { "eq_gain3", -4.0f }, { "eq_hq", 1.0f },
            { "locut_en", 1.0f }, { "locut_slope", 0.0f }, { "hicut_en", 1.0f }, { "hicut_slope", 7.0f },
            { "comp_hq", 1.0f }, { "comp_band_en", 1.0f }, { "comp_band_slope", 6.0f }, { "comp_key_en", 1.0f },
            { "comp_key_slope", 7.0f }, { "sat_os", 3.0f }, { "sat_band_en", 1.0f }, { "sat_slope", 7.0f },
            { "sat_post_en", 1.0f }, { "sat_post_slope", 0.0f }, { "lim_os", 5.0f }, { "lim_quality", 8.0f } } },
        { "LINEAR EQ, IIR x4 saturation, SMOOTH",
          { { "eq_model", 4.0f }, { "eq_type1", 9.0f }, { "eq_gain1", 3.0f }, { "sat_os", 4.0f }, { "sat_mode", 12.0f },
            { "lim_mode", 3.0f }, { "lim_os", 2.0f } } },
    };
    juce::MidiBuffer midi;
    for (const auto& session : sessions)
    {
        SCOPED_TRACE (session.what);
        MasteringChainProcessor p;
        for (const auto& [id, value] : session.settings)
            setParam (p, id, value);
        p.setRateAndBufferSizeDetails (sampleRate, blockSize);
        p.prepareToPlay (sampleRate, blockSize);
        p.triggerAsyncUpdate(); // as in runSteps: the latency report's post is not the engines' work

        const auto input = programme (blockSize * 8);
        juce::AudioBuffer<float> block (2, blockSize);
        std::size_t allocations = 0;
        for (int k = 0; k < 8; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, k * blockSize, blockSize);
            kestal::test::AllocationProbe probe;
            p.processBlock (block, midi);
            allocations += probe.count();
        }
        EXPECT_EQ (allocations, 0u);
    }
}

// A host's automation can arrive inside its process call: JUCE's VST3 wrapper sets the parameters there,
// and the parameter tree's listeners (the processor's per-parameter hook among them) run on the audio
// thread. Every parameter in turn is moved through its parameter object inside the counted region, the
// blocks that follow run in the same region, and the parameter is moved back the same way.
TEST (ParameterChangeAllocation, EveryParameterChangedFromWithinABlockAllocatesNothing)
{
    std::cout << "[ seed     ] ParameterChangeAllocation programme seed " << programmeSeed << std::endl;
    const auto input = programme (1 << 15);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    MasteringChainProcessor p;
    for (auto* id : powerIds)
        setParam (p, id, 1.0f);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    p.triggerAsyncUpdate(); // as in runSteps: the latency report's post is not the engines' work

    int pos = 0;
    const auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, pos, blockSize);
        pos = (pos + blockSize) % (input.getNumSamples() - blockSize);
        p.processBlock (block, midi);
    };
    for (int k = 0; k < 8; ++k)
        runBlock();

    // A value well away from the current one: the next step of a stepped parameter, else the far side.
    const auto otherValue = [] (juce::AudioProcessorParameter& param)
    {
        const float now = param.getValue();
        const int steps = param.getNumSteps();
        if (param.isDiscrete() && steps > 1 && steps < 1000)
        {
            const int index = juce::roundToInt (now * (float) (steps - 1));
            return (float) ((index + 1) % steps) / (float) (steps - 1);
        }
        return now < 0.5f ? 0.8f : 0.2f;
    };

    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID().toStdString());
        const float original = param->getValue();
        const float moved = otherValue (*param);
        std::size_t allocations = 0;
        int badSamples = 0;
        for (const float value : { moved, original })
        {
            {
                kestal::test::AllocationProbe probe;
                param->setValueNotifyingHost (value);
                for (int k = 0; k < 3; ++k)
                    runBlock();
                allocations += probe.count();
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++badSamples;
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (badSamples, 0);
    }
}
