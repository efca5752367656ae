// Loads the built plug-in bundles the way a host does (JUCE's VST3 and LV2 hosting through an
// AudioPluginFormatManager) and drives them as a host would: preparation at the common rates, many block
// sizes, state save and restore, automation between split blocks, parameter changes from another thread,
// and the reported latency against the delay the hosted plug-in really has.
//
// Usage: kestal_host_tests --vst3 <path of KESTAL.vst3> [--lv2-path <folder holding KESTAL.lv2>] [gtest flags]
#include <juce_audio_processors/juce_audio_processors.h>

#include "../TestSupport.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace
{
juce::String vst3Path;
juce::String lv2Folder;
const juce::String lv2Uri { "urn:zevo:kestal" };

using kestal::test::pumpMessages;
using kestal::test::pumpMessagesUntil;

//==================================================================================================
// Loading.

// The plug-in's description in the given format, as a host finds it by scanning.
std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormatManager& manager, const juce::String& format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* f : manager.getFormats())
    {
        if (f->getName() != format)
            continue;
        if (format == "VST3")
        {
            f->findAllTypesForFile (types, vst3Path);
        }
        else
        {
            for (const auto& id : f->searchPathsForPlugins (juce::FileSearchPath (lv2Folder), true, false))
                if (id == lv2Uri)
                    f->findAllTypesForFile (types, id);
        }
    }
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no " << format << " plug-in found";
        return nullptr;
    }
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& format, double rate, int block)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    const auto description = describe (manager, format);
    if (description == nullptr)
        return nullptr;

    juce::String error;
    auto instance = manager.createPluginInstance (*description, rate, block, error);
    if (instance == nullptr)
        ADD_FAILURE() << format << " plug-in did not load: " << error;
    return instance;
}

void prepare (juce::AudioPluginInstance& p, double rate, int block)
{
    p.releaseResources();
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

// The plug-in's own parameters; a host-made bypass or program parameter is not one of them.
std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& p)
{
    std::vector<juce::AudioProcessorParameter*> params;
    for (auto* param : p.getParameters())
    {
        const auto name = param->getName (100);
        if (param == p.getBypassParameter() || name == "Bypass" || name == "Program" || name.startsWith ("MIDI CC"))
            continue;
        params.push_back (param);
    }
    return params;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

// Sets a choice parameter to the entry at `index` of its `count` entries.
void setChoice (juce::AudioPluginInstance& p, const juce::String& name, int index, int count)
{
    if (auto* param = parameterNamed (p, name))
        param->setValue ((float) index / (float) (count - 1));
}

//==================================================================================================
// Audio.

juce::AudioBuffer<float> noise (int length, unsigned seed)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (-0.4f, 0.4f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, unit (rng));
    return b;
}

int badSamples (const juce::AudioBuffer<float>& b, int channels, int n)
{
    int bad = 0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = b.getSample (ch, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                ++bad;
        }
    return bad;
}

// Runs `input` through the plug-in in blocks whose sizes cycle through `sizes`; `between` runs after
// every block (automation). Returns the count of non-finite or subnormal output samples.
template <typename Between>
int render (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes,
            Between&& between)
{
    const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    const int maxSize = *std::max_element (sizes.begin(), sizes.end());
    juce::AudioBuffer<float> work (channels, maxSize);
    juce::MidiBuffer midi;
    int bad = 0;
    std::size_t k = 0;
    for (int pos = 0; pos < input.getNumSamples();)
    {
        const int n = juce::jmin (sizes[k++ % sizes.size()], input.getNumSamples() - pos);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), channels, n);
        view.clear();
        for (int ch = 0; ch < juce::jmin (channels, 2); ++ch)
            view.copyFrom (ch, 0, input, ch, pos, n);
        midi.clear();
        p.processBlock (view, midi);
        bad += badSamples (view, juce::jmin (channels, 2), n);
        between();
        pos += n;
    }
    return bad;
}

int render (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
{
    return render (p, input, sizes, [] {});
}

// Feeds silence, then one impulse, and returns the offset of the largest output sample from it.
int impulseDelay (juce::AudioPluginInstance& p, int block, int settleSamples, int window)
{
    juce::AudioBuffer<float> silence (2, settleSamples);
    silence.clear();
    render (p, silence, { block });

    juce::AudioBuffer<float> impulse (2, window);
    impulse.clear();
    impulse.setSample (0, 0, 0.1f);
    impulse.setSample (1, 0, 0.1f);
    const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> work (channels, block);
    juce::MidiBuffer midi;
    int best = -1;
    float bestValue = 0.0f;
    for (int pos = 0; pos + block <= window; pos += block)
    {
        work.clear();
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, impulse, ch, pos, block);
        p.processBlock (work, midi);
        for (int i = 0; i < block; ++i)
            if (std::abs (work.getSample (0, i)) > bestValue)
            {
                bestValue = std::abs (work.getSample (0, i));
                best = pos + i;
            }
    }
    return best;
}

// Waits until the hosted plug-in's latency satisfies `done`, for at most 20 s (a loaded machine can take
// far longer than usual). A VST3 host hears of a new latency through its message thread; an LV2 host reads
// the plug-in's latency port after each block, so silent blocks run meanwhile. Whether `done` held.
template <typename Predicate>
bool waitForLatency (juce::AudioPluginInstance& p, bool lv2, int block, Predicate&& done)
{
    const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> silence (channels, block);
    juce::MidiBuffer midi;
    return pumpMessagesUntil ([&]
    {
        if (lv2)
        {
            silence.clear();
            p.processBlock (silence, midi);
        }
        return done (p.getLatencySamples());
    }, 20000);
}

std::vector<int> randomSizes (unsigned seed, int maxSize, int count)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, maxSize);
    std::vector<int> sizes ((std::size_t) count);
    for (auto& s : sizes)
        s = size (rng);
    return sizes;
}

//==================================================================================================
class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (juce::String (GetParam()) == "LV2" && lv2Folder.isEmpty())
            GTEST_SKIP() << "no LV2 bundle given";
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double rate, int block)
    {
        auto p = load (GetParam(), rate, block);
        if (p != nullptr)
        {
            EXPECT_EQ (p->getTotalNumInputChannels(), 2);
            EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
            prepare (*p, rate, block);
        }
        return p;
    }
};
} // namespace

TEST_P (HostedPlugin, LoadsAsAStereoEffectWithItsParameters)
{
    auto p = loadPrepared (48000.0, 512);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "KESTAL");
    EXPECT_FALSE (p->acceptsMidi());
    // Every unit's controls reach the host.
    for (auto* name : { "EQ Model", "Comp Mode", "Sat Mode", "DeEsser1 Phase", "Wide Partial Mode", "Lim Mode", "Mono Safe" })
        EXPECT_NE (parameterNamed (*p, name), nullptr);
    EXPECT_GT (ownParameters (*p).size(), 100u);
}

// The program names a VST3 publishes through its unit info, walked the way a VST3 validator walks them:
// every program list of every unit, every program of the list. JUCE's own VST3 hosting lists programs
// only when the plug-in has a program-change parameter, which a one-program plug-in does not have.
std::vector<juce::String> vst3ProgramNames (juce::AudioPluginInstance& p, int& lists)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    p.getExtensions (visitor);

    std::vector<juce::String> names;
    lists = 0;
    if (visitor.component == nullptr)
    {
        ADD_FAILURE() << "the VST3 plug-in gives no component";
        return names;
    }
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units))
            != Steinberg::kResultOk
        || units == nullptr)
    {
        ADD_FAILURE() << "the VST3 component has no unit info";
        return names;
    }
    lists = units->getProgramListCount();
    for (Steinberg::int32 l = 0; l < lists; ++l)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (l, info) != Steinberg::kResultOk)
        {
            ADD_FAILURE() << "program list " << l << " gives no info";
            continue;
        }
        for (Steinberg::int32 k = 0; k < info.programCount; ++k)
        {
            Steinberg::Vst::String128 name {};
            EXPECT_EQ (units->getProgramName (info.id, k, name), Steinberg::kResultOk) << "list " << l << " program " << k;
            names.push_back (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
}

// The labels of the presets in the LV2 bundle's manifest, read as text: each preset is a statement
// "<uri> a pset:Preset ; ... rdfs:label "..." ; ... ." (an unlabelled preset gives an empty entry).
std::vector<juce::String> lv2ManifestPresetLabels()
{
    std::vector<juce::String> labels;
    const auto manifest = juce::File (lv2Folder).getChildFile ("KESTAL.lv2").getChildFile ("manifest.ttl");
    if (! manifest.existsAsFile())
    {
        ADD_FAILURE() << "no " << manifest.getFullPathName();
        return labels;
    }
    juce::StringArray lines;
    lines.addLines (manifest.loadFileAsString());
    bool inPreset = false;
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        if (line.startsWith ("a pset:Preset"))
        {
            inPreset = true;
            labels.emplace_back();
        }
        if (inPreset && line.startsWith ("rdfs:label"))
            labels.back() = line.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
        if (inPreset && line.endsWith ("."))
            inPreset = false;
    }
    return labels;
}

// Hosts list the programs by name, and validators fail a plug-in with an unnamed program.
TEST_P (HostedPlugin, EveryPublishedProgramHasAName)
{
    auto p = loadPrepared (48000.0, 512);
    ASSERT_NE (p, nullptr);

    std::vector<juce::String> names;
    if (juce::String (GetParam()) == "VST3")
    {
        int lists = 0;
        names = vst3ProgramNames (*p, lists);
        EXPECT_EQ (lists, 1);
    }
    else
    {
        // An LV2 host takes the names from the manifest's presets.
        for (int i = 0; i < p->getNumPrograms(); ++i)
            names.push_back (p->getProgramName (i));
        const auto labels = lv2ManifestPresetLabels();
        EXPECT_EQ (labels, names);
    }

    ASSERT_EQ (names.size(), 1u);
    EXPECT_EQ (names[0], "Default");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE (names[i].trim().isNotEmpty()) << "program " << i << " has no name";
}

TEST_P (HostedPlugin, EveryRateAndBlockSizeGivesCleanOutput)
{
    // Short runs keep the suite fast; the in-process conformance tests run the longer programmes.
    constexpr unsigned seed = 31u;
    std::cout << "[ seed     ] hosted rate sweep seed " << seed << std::endl;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        struct Case { const char* what; int prepared; std::vector<int> sizes; int length; };
        const Case cases[] = {
            { "1", 1, { 1 }, 1024 },
            { "64", 64, { 64 }, (int) rate / 10 },
            { "512", 512, { 512 }, (int) rate / 10 },
            { "1024", 1024, { 1024 }, (int) rate / 10 },
            { "varying", 512, randomSizes (seed, 512, 61), (int) rate / 10 },
        };
        auto p = load (GetParam(), rate, 512);
        ASSERT_NE (p, nullptr);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks " + c.what);
            prepare (*p, rate, c.prepared);
            EXPECT_EQ (render (*p, noise (c.length, seed), c.sizes), 0);
        }
    }
}

TEST_P (HostedPlugin, StateRoundTripsRandomParameterValues)
{
    constexpr unsigned seed = 1303u;
    std::cout << "[ seed     ] hosted state seed " << seed << std::endl;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto programme = noise (2048, seed);

    auto source = loadPrepared (48000.0, 512);
    auto restored = loadPrepared (48000.0, 512);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (restored, nullptr);

    auto sourceParams = ownParameters (*source);
    for (auto* param : sourceParams)
        param->setValue (unit (rng));
    render (*source, programme, { 512 }); // the plug-in takes the values in during processing
    pumpMessages (50);

    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    render (*restored, programme, { 512 }); // an LV2 host hears restored values from the plug-in while it runs
    pumpMessages (50);

    auto restoredParams = ownParameters (*restored);
    ASSERT_EQ (restoredParams.size(), sourceParams.size());
    // A session whose WIDE partial mode reads PARTIAL OFF restores as PARTIAL OFF with nothing added
    // (sessions from before the partial modes stored OFF with a depth that meant nothing).
    const auto* partialMode = parameterNamed (*source, "Wide Partial Mode");
    ASSERT_NE (partialMode, nullptr);
    const bool olderPartialSession = std::lround (partialMode->getValue() * 5.0f) == 0;
    std::cout << "[ info     ] WIDE partial mode saved as " << std::lround (partialMode->getValue() * 5.0f) << std::endl;
    int mismatches = 0;
    for (std::size_t i = 0; i < sourceParams.size(); ++i)
    {
        const auto name = sourceParams[i]->getName (100);
        // The listen switches are momentary auditions: a session never saves them.
        if (name == "EQ Listen" || name == "DeEsser Listen")
            continue;
        float a = sourceParams[i]->getValue();
        const float b = restoredParams[i]->getValue();
        if (olderPartialSession && name == "Wide Partial Add")
            a = 0.0f;
        // Steps and toggles snap on the plug-in side, continuous values to their interval.
        const int steps = sourceParams[i]->getNumSteps();
        const bool discrete = steps > 1 && steps < 1000;
        // The plug-in's own text of both values tells whether they mean the same setting (a VST3 host
        // keeps the value it set, the plug-in snaps it); an LV2 host only has numbers.
        const bool sameText = restoredParams[i]->getText (a, 64) == restoredParams[i]->getText (b, 64);
        const bool same = sameText
                       || (discrete ? std::lround (a * (float) (steps - 1)) == std::lround (b * (float) (steps - 1))
                                    : std::abs (a - b) < 0.01f);
        if (! same)
        {
            ++mismatches;
            ADD_FAILURE() << name << ": set " << a << ", restored " << b;
        }
    }
    EXPECT_EQ (mismatches, 0);

    // And the restored plug-in saves what it was given.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    auto third = loadPrepared (48000.0, 512);
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    render (*third, programme, { 512 });
    pumpMessages (50);
    auto thirdParams = ownParameters (*third);
    for (std::size_t i = 0; i < thirdParams.size(); ++i)
        EXPECT_NEAR (thirdParams[i]->getValue(), restoredParams[i]->getValue(), 1.0e-4f) << thirdParams[i]->getName (100);
}

TEST_P (HostedPlugin, AutomationBetweenSplitBlocksStaysClean)
{
    constexpr unsigned seed = 4243u;
    std::cout << "[ seed     ] hosted automation seed " << seed << std::endl;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto p = loadPrepared (48000.0, 512);
    ASSERT_NE (p, nullptr);
    auto params = ownParameters (*p);

    // Host blocks of 512 split at a random point; every parameter moves between the halves of every
    // fourth block.
    std::uniform_int_distribution<int> split (1, 511);
    std::vector<int> sizes;
    for (int b = 0; b < 48; ++b)
    {
        const int cut = split (rng);
        sizes.push_back (cut);
        sizes.push_back (512 - cut);
    }
    std::size_t block = 0;
    const int bad = render (*p, noise (512 * 48, seed), sizes, [&]
    {
        if (block++ % 8 == 0)
            for (auto* param : params)
                param->setValue (unit (rng));
    });
    EXPECT_EQ (bad, 0);
}

TEST_P (HostedPlugin, ParametersChangedFromAnotherThreadWhileAudioRuns)
{
    constexpr unsigned seed = 9002u;
    std::cout << "[ seed     ] hosted fuzz seed " << seed << std::endl;
    auto p = loadPrepared (48000.0, 256);
    ASSERT_NE (p, nullptr);
    auto params = ownParameters (*p);

    std::atomic<bool> stop { false };
    std::thread fuzzer ([&]
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<std::size_t> pick (0, params.size() - 1);
        while (! stop.load())
            params[pick (rng)]->setValue (unit (rng));
    });
    const int bad = render (*p, noise (24000, seed), { 256 });
    stop = true;
    fuzzer.join();
    EXPECT_EQ (bad, 0);
}

// The host compensates the delay it is told: the hosted plug-in's latency is its output's real delay,
// in the default chain and after a session switches to the heaviest-latency settings (PARTIAL F EQ,
// SMOOTH limiter), which the host learns of while the plug-in runs.
TEST_P (HostedPlugin, ReportedLatencyIsTheRealDelay)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = loadPrepared (rate, 256);
        ASSERT_NE (p, nullptr);
        // The latency report reaches a VST3 host through the message thread, an LV2 host through its
        // latency port in the first block.
        const bool lv2 = juce::String (GetParam()) == "LV2";
        EXPECT_TRUE (waitForLatency (*p, lv2, 256, [] (int latency) { return latency > 0; }));
        impulseDelay (*p, 256, 256, 0);
        const int reported = p->getLatencySamples();
        EXPECT_GT (reported, 0);
        EXPECT_EQ (impulseDelay (*p, 256, 4096, reported + 2048), reported);

        setChoice (*p, "EQ Model", 11, 13); // PARTIAL F
        setChoice (*p, "Lim Mode", 3, 5);   // SMOOTH
        impulseDelay (*p, 256, 16384, 0);
        // The plug-in's latency report arrives asynchronously.
        EXPECT_TRUE (waitForLatency (*p, lv2, 256, [&] (int latency) { return latency > reported + 3327; }));
        impulseDelay (*p, 256, 256, 0);
        const int heavy = p->getLatencySamples();
        EXPECT_GT (heavy, reported + 3327);
        EXPECT_EQ (impulseDelay (*p, 256, 8192, heavy + 2048), heavy);
    }
}

// Settings a host gives before it prepares the plug-in, by parameter or by restoring a session: the
// latency the hosted plug-in reports once prepared (for LV2, through its latency port in the first
// block) is the delay of its output from the start, so the host compensates the right amount.
TEST_P (HostedPlugin, LatencyOfSettingsGivenBeforePreparation)
{
    struct Setting
    {
        const char* name;
        int index; // choice index, or 0/1 for a switch
        int count; // choice entries; 2 for a switch
    };
    struct Case
    {
        const char* what;
        std::vector<Setting> settings;
    };
    const Case cases[] = {
        { "EQ LINEAR", { { "EQ Model", 4, 13 } } },
        { "EQ PARTIAL S1", { { "EQ Model", 5, 13 } } },
        { "EQ PARTIAL F L", { { "EQ Model", 12, 13 } } },
        { "EQ HQ", { { "EQ HQ", 1, 2 } } },
        { "COMP HQ", { { "Comp HQ", 1, 2 } } },
        { "COMP HQ bypassed", { { "Comp HQ", 1, 2 }, { "Comp Bypass", 1, 2 } } },
        { "SAT FIR x8", { { "Sat Oversample", 3, 6 } } },
        { "SAT Off", { { "Sat Oversample", 1, 6 } } },
        { "DE-DYN LIN and HQ, both bands",
          { { "DeEsser1 Phase", 2, 3 }, { "DeEsser1 HQ", 1, 2 }, { "DeEsser2 Phase", 2, 3 }, { "DeEsser2 HQ", 1, 2 } } },
        { "WIDE PARTIAL W F, ELLIPTIC", { { "Wide Partial Mode", 4, 6 }, { "Wide Mono Mode", 2, 4 } } },
        { "limiter SMOOTH", { { "Lim Mode", 3, 5 } } },
        { "limiter CLEAN", { { "Lim Mode", 4, 5 } } },
    };
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const bool lv2 = juce::String (GetParam()) == "LV2";
    // An LV2 host learns of settings handed over with the first block once its latency port leaves the
    // default chain's latency, or shows the latency the same settings have when restored (which the
    // plug-in has before its first block; a setting may leave the latency as it is).
    int defaultLatency = 0;
    {
        auto plain = load (GetParam(), rate, block);
        ASSERT_NE (plain, nullptr);
        prepare (*plain, rate, block);
        ASSERT_TRUE (waitForLatency (*plain, lv2, block, [] (int latency) { return latency > 0; }));
        defaultLatency = plain->getLatencySamples();
    }
    for (const auto& c : cases)
    {
        int restoredLatency = -1;
        for (const bool restored : { true, false })
        {
            SCOPED_TRACE (std::string (c.what) + (restored ? ", restored" : ", set"));
            auto p = load (GetParam(), rate, block);
            ASSERT_NE (p, nullptr);
            if (restored)
            {
                auto source = load (GetParam(), rate, block);
                ASSERT_NE (source, nullptr);
                for (const auto& s : c.settings)
                    setChoice (*source, s.name, s.index, s.count);
                juce::MemoryBlock state;
                source->getStateInformation (state);
                p->setStateInformation (state.getData(), (int) state.getSize());
            }
            else
            {
                for (const auto& s : c.settings)
                    setChoice (*p, s.name, s.index, s.count);
            }
            prepare (*p, rate, block);
            // A VST3 host hears of the latency through its message thread. An LV2 host reads the latency
            // port after a block, and hands parameter values to the plug-in with each block (so values
            // set rather than restored reach it only then).
            const bool handedOverLater = lv2 && ! restored;
            EXPECT_TRUE (waitForLatency (*p, lv2, block, [&] (int latency)
                                         { return latency > 0 && (! handedOverLater || latency == restoredLatency
                                                                   || latency != defaultLatency); }))
                << "the latency port stayed at the default chain's " << defaultLatency << " (restored: " << restoredLatency << ")";
            const int afterPreparation = p->getLatencySamples();
            impulseDelay (*p, block, handedOverLater ? 16384 : block, 0);
            if (handedOverLater)
            {
                // The values are in the engines now; the plug-in reports the latency they give from its
                // message thread's poll, while blocks run: the port comes to show the delay the audio has.
                const int delay = impulseDelay (*p, block, 0, 16384);
                EXPECT_TRUE (waitForLatency (*p, lv2, block, [&] (int latency) { return latency == delay; }))
                    << "the latency port never showed the delay of the audio, " << delay;
            }
            const int reported = p->getLatencySamples();
            EXPECT_GT (reported, 0);
            if (! lv2)
            {
                EXPECT_EQ (afterPreparation, reported) << "VST3: the preparation reports the latency";
            }
            EXPECT_EQ (impulseDelay (*p, block, 0, reported + 2048), reported);
            pumpMessages (50);
            EXPECT_EQ (p->getLatencySamples(), reported) << "the latency changed after the first blocks";
            if (restored)
                restoredLatency = reported;
        }
    }
}

// Gives every thread of the process but the host's own (this one and the given ones) the lowest share
// of the CPU: the plug-in's message thread among them, whose callbacks then stretch over many time slices.
void slowDownOtherThreads (const std::vector<pid_t>& keep)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = (pid_t) task.getFileName().getIntValue();
        if (tid != ::gettid() && std::find (keep.begin(), keep.end(), tid) == keep.end())
            ::setpriority (PRIO_PROCESS, (id_t) tid, 19);
    }
}

// Instances come and go while the plug-in's own message thread runs its timers (the parameter tree
// writes the values back into its state every 20 ms while they move): a host creates, drives and deletes
// them on its own thread. Several instances live at once and are deleted at random moments while their
// parameters move. The plug-in's threads start from this one, so pinning it to one core with spinning
// neighbours crowds them all onto that core; with the plug-in's message thread at the lowest share there,
// its callbacks stretch over tens of milliseconds, and nearly every deletion meets one in flight.
TEST_P (HostedPlugin, InstancesComeAndGoWhileThePluginRuns)
{
    const int deletions = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("KESTAL_HOST_CYCLES", "24").getIntValue());
    constexpr unsigned seed = 777u;
    constexpr int live = 6;
    constexpr double minimumAgeMs = 150.0; // the tree's first write-back comes 100 ms after construction
    std::cout << "[ seed     ] hosted lifecycle seed " << seed << ", " << deletions << " deletions" << std::endl;

    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    const auto description = describe (manager, GetParam());
    ASSERT_NE (description, nullptr);

    cpu_set_t before;
    CPU_ZERO (&before);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (before), &before), 0);
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (juce::jmax (0, ::sched_getcpu()), &one);
    ASSERT_EQ (::sched_setaffinity (0, sizeof (one), &one), 0);
    std::atomic<bool> stop { false };
    std::vector<std::thread> neighbours;
    std::vector<std::atomic<pid_t>> neighbourIds (2);
    for (auto& id : neighbourIds)
        neighbours.emplace_back ([&]
        {
            id = ::gettid();
            while (! stop.load (std::memory_order_relaxed))
            {
            }
        });
    while (std::any_of (neighbourIds.begin(), neighbourIds.end(), [] (const auto& id) { return id.load() == 0; }))
        std::this_thread::yield();
    const std::vector<pid_t> hostThreads (neighbourIds.begin(), neighbourIds.end());

    struct Live
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::vector<juce::AudioProcessorParameter*> params;
        double bornMs = 0.0;
    };
    std::vector<Live> instances;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto block = noise (256, seed);
    juce::AudioBuffer<float> work (2, 256);
    juce::MidiBuffer midi;
    int bad = 0;

    for (int deleted = 0; deleted < deletions && ! HasFailure();)
    {
        while ((int) instances.size() < live)
        {
            juce::String error;
            auto p = manager.createPluginInstance (*description, 48000.0, 256, error);
            ASSERT_NE (p, nullptr) << error;
            prepare (*p, 48000.0, 256);
            auto params = ownParameters (*p);
            instances.push_back ({ std::move (p), std::move (params), juce::Time::getMillisecondCounterHiRes() });
            slowDownOtherThreads (hostThreads);
        }

        // One block for every instance, with every parameter moved.
        for (auto& instance : instances)
        {
            for (auto* param : instance.params)
                param->setValue (unit (rng));
            work.makeCopyOf (block, true);
            instance.plugin->processBlock (work, midi);
            bad += badSamples (work, 2, 256);
        }

        // Now and then one that has lived long enough goes, mid-stream.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto victim = std::uniform_int_distribution<std::size_t> (0, instances.size() - 1) (rng);
        if (now - instances[victim].bornMs >= minimumAgeMs && unit (rng) < 0.25f)
        {
            if (deleted % 4 == 0)
            {
                juce::MemoryBlock state;
                instances[victim].plugin->getStateInformation (state);
                instances[victim].plugin->setStateInformation (state.getData(), (int) state.getSize());
            }
            instances.erase (instances.begin() + (std::ptrdiff_t) victim);
            ++deleted;
        }
    }
    instances.clear();

    stop = true;
    for (auto& t : neighbours)
        t.join();
    ::sched_setaffinity (0, sizeof (before), &before);
    EXPECT_EQ (bad, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info) { return std::string (info.param); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--vst3")
            vst3Path = juce::File (juce::String (argv[++i])).getFullPathName();
        else if (arg == "--lv2-path")
            lv2Folder = juce::File (juce::String (argv[++i])).getFullPathName();
    }
    if (vst3Path.isEmpty())
    {
        std::cerr << "usage: kestal_host_tests --vst3 <KESTAL.vst3> [--lv2-path <folder with KESTAL.lv2>]" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
