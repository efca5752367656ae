// The latency the processor reports to the host is the delay its output really has: an impulse through
// processBlock comes out exactly getLatencySamples() later, in the default chain and with every unit in
// its heaviest-latency settings, at the common rates and whatever block sizes the host uses.
#include "TestSupport.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using proctest::setParam;

using Settings = std::vector<std::pair<const char*, float>>;

constexpr float impulseLevel = 0.1f; // -20 dBFS: under every dynamic unit's default threshold and the ceiling

void setAllToDefaults (MasteringChainProcessor& p)
{
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());
}

const char* const powerIds[] = { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" };

// Every unit but the one whose power parameter is `keep` switched off (nullptr: all stay on).
Settings alone (const char* keep)
{
    Settings s;
    for (auto* id : powerIds)
        if (keep == nullptr || std::string (id) != keep)
            s.emplace_back (id, 0.0f);
    return s;
}

Settings operator+ (Settings a, const Settings& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Every unit but `keep` switched off, then prepared at 48 kHz for 256-sample blocks.
void prepareAlone (MasteringChainProcessor& p, const char* keep)
{
    for (const auto& [id, value] : alone (keep))
        setParam (p, id, value);
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
}

// Feeds silence in host blocks whose sizes cycle through `sizes` until the latency has been steady for
// longer than itself plus two seconds' worth of transitions at most, then one impulse, and returns the
// offset of the output's largest sample from the impulse. Engine switches (model fades, silent starts,
// run-on of powered-off units) are over before the impulse arrives.
struct Measurement
{
    int reported = -1;
    int computed = -1;
    int measured = -1;
};

Measurement measureDelay (MasteringChainProcessor& p, const std::vector<int>& sizes)
{
    const int maxSize = *std::max_element (sizes.begin(), sizes.end());
    juce::AudioBuffer<float> block (2, maxSize);
    juce::MidiBuffer midi;
    std::size_t k = 0;
    const auto run = [&] (int n, bool impulse)
    {
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        view.clear();
        if (impulse)
            for (int ch = 0; ch < 2; ++ch)
                view.setSample (ch, 0, impulseLevel);
        p.processBlock (view, midi);
        return view;
    };

    int steadyFor = 0;
    int last = -1;
    for (int guard = 0; guard < 1000; ++guard)
    {
        const int n = sizes[k++ % sizes.size()];
        run (n, false);
        const int now = p.computeTotalLatency();
        steadyFor = now == last ? steadyFor + n : 0;
        last = now;
        // ... and until no switch is still fading: a gain ramp over the impulse (the EQ's model fade-in
        // lasts 60 ms, 23 blocks at 96 kHz, and starts only once a valley's silence has taken it) would
        // move the peak of a response whose delay is fractional.
        const bool switching = p.valleyPending() || p.valleyState.phase != 0 || p.eqEngine.transitionPhase != 0
                               || p.eqEngine.modelRampLength != 0;
        if (steadyFor >= now + 4096 && guard >= 24 && ! switching)
            break;
    }

    p.audioEventReporter.timerCallback(); // the message thread's poll: the report a host would receive
    Measurement m;
    m.reported = p.getLatencySamples();
    m.computed = p.computeTotalLatency();

    float best = 0.0f;
    bool first = true;
    for (int pos = 0; pos < m.reported + 1024;)
    {
        const int n = sizes[k++ % sizes.size()];
        const auto out = run (n, first);
        first = false;
        for (int i = 0; i < n; ++i)
            if (std::abs (out.getSample (0, i)) > best)
            {
                best = std::abs (out.getSample (0, i));
                m.measured = pos + i;
            }
        pos += n;
    }
    return m;
}

struct Case
{
    const char* what;
    Settings settings;
    int expected = -1; // the total from the latency table where it is a fixed figure, -1 where the engine decides
    // A bypassed unit takes a new model or phase when it becomes active again; until then it keeps
    // (and reports) the delay it had. Only a preparation starts it with the figure of its settings.
    bool figureFromPreparationOnly = false;
};

// Units alone in their heaviest-latency settings, the default chain, every unit heavy at once, and
// bypassed units (which keep their delay).
std::vector<Case> latencyCases()
{
    const int wide = MasteringChainProcessor::syncConvolverSwitch() ? 1152 : 1024;
    return {
        { "default chain", {} },
        { "EQ LINEAR", alone ("eq_power") + Settings { { "eq_model", 4 } }, 1024 },
        { "EQ PARTIAL S1", alone ("eq_power") + Settings { { "eq_model", 5 } }, 3072 },
        { "EQ PARTIAL S2 L", alone ("eq_power") + Settings { { "eq_model", 9 } }, 1536 },
        { "EQ PARTIAL S3", alone ("eq_power") + Settings { { "eq_model", 7 } }, 768 },
        { "EQ PARTIAL F", alone ("eq_power") + Settings { { "eq_model", 11 } }, 3327 },
        { "EQ PARTIAL F L", alone ("eq_power") + Settings { { "eq_model", 12 } }, 3327 },
        { "EQ NATURAL HQ", alone ("eq_power") + Settings { { "eq_hq", 1 } } },
        { "COMP HQ", alone ("comp_power") + Settings { { "comp_hq", 1 } } },
        { "SAT Auto", alone ("sat_power") + Settings { { "sat_os", 0 } } },
        { "SAT FIR x8", alone ("sat_power") + Settings { { "sat_os", 3 } } },
        { "SAT IIR x8", alone ("sat_power") + Settings { { "sat_os", 5 } } },
        { "DE-DYN LIN both bands", alone ("de_power") + Settings { { "de_phase", 2 }, { "de2_phase", 2 } } },
        { "DE-DYN LIN HQ both bands",
          alone ("de_power") + Settings { { "de_phase", 2 }, { "de_hq", 1 }, { "de2_phase", 2 }, { "de2_hq", 1 } } },
        { "WIDE", alone ("wide_power"), wide },
        { "WIDE PARTIAL W F L, MONO SAFE",
          alone ("wide_power") + Settings { { "wide_ss_mode", 5 }, { "wide_partial_add", 0.5f }, { "wide_safe", 1 } }, wide },
        { "limiter -", alone ("lim_power") + Settings { { "lim_mode", 0 } } },
        { "limiter STANDARD", alone ("lim_power") + Settings { { "lim_mode", 1 } } },
        { "limiter PRESSURE", alone ("lim_power") + Settings { { "lim_mode", 2 } } },
        { "limiter SMOOTH", alone ("lim_power") + Settings { { "lim_mode", 3 } } },
        { "limiter CLEAN", alone ("lim_power") + Settings { { "lim_mode", 4 } } },
        { "limiter ISP x32, MAX quality", alone ("lim_power") + Settings { { "lim_os", 5 }, { "lim_quality", 8 } } },
        { "every unit heaviest",
          Settings { { "eq_model", 11 }, { "comp_hq", 1 }, { "sat_os", 3 }, { "de_phase", 2 }, { "de_hq", 1 },
                     { "de2_phase", 2 }, { "de2_hq", 1 }, { "wide_ss_mode", 4 }, { "wide_partial_add", 0.5f },
                     { "lim_mode", 3 } } },
        { "every unit bypassed",
          Settings { { "eq_bypass", 1 }, { "comp_bypass", 1 }, { "sat_bypass", 1 }, { "de_bypass", 1 },
                     { "wide_bypass", 1 }, { "lim_bypass", 1 } } },
        { "SMOOTH limiter bypassed", Settings { { "lim_mode", 3 }, { "lim_bypass", 1 } } },
        { "COMP HQ bypassed", alone ("comp_power") + Settings { { "comp_hq", 1 }, { "comp_bypass", 1 } } },
        { "EQ LINEAR bypassed", alone ("eq_power") + Settings { { "eq_model", 4 }, { "eq_bypass", 1 } }, 1024, true },
        { "DE-DYN LIN bypassed",
          alone ("de_power") + Settings { { "de_phase", 2 }, { "de2_phase", 2 }, { "de_bypass", 1 } }, 512, true },
        { "SAT FIR x8 bypassed", alone ("sat_power") + Settings { { "sat_os", 3 }, { "sat_bypass", 1 } } },
        { "EQ NATURAL with a cascaded band", alone ("eq_power") + Settings { { "eq_type1", 4 } } },
        { "DE-DYN LIN PEAK 128 band 1, LIN LO SHELF band 2",
          alone ("de_power") + Settings { { "de_phase", 2 }, { "de_mode", 7 }, { "de2_phase", 2 }, { "de2_mode", 8 } }, 256 },
        { "WIDE DYNAMIC", alone ("wide_power") + Settings { { "wide_mf_mode", 1 } }, wide },
        { "WIDE ELLIPTIC", alone ("wide_power") + Settings { { "wide_mf_mode", 2 } }, wide },
        { "WIDE TRANS", alone ("wide_power") + Settings { { "wide_mf_mode", 3 } }, wide },
        { "every unit off", alone (nullptr), 0 },
    };
}
} // namespace

TEST (ReportedLatency, ImpulseArrivesAtTheReportedLatency)
{
    const auto cases = latencyCases();
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // One processor per rate: each case starts from the defaults, so the engines switch between
        // settings as they would under a host's automation.
        MasteringChainProcessor p;
        p.setRateAndBufferSizeDetails (rate, 256);
        p.prepareToPlay (rate, 256);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string ((int) rate) + " Hz");
            setAllToDefaults (p);
            for (const auto& [id, value] : c.settings)
                setParam (p, id, value);
            const auto m = measureDelay (p, { 256 });
            EXPECT_EQ (m.reported, m.computed);
            EXPECT_EQ (m.measured, m.reported);
            if (c.expected >= 0 && ! c.figureFromPreparationOnly)
            {
                EXPECT_EQ (m.reported, c.expected);
            }
        }
    }
}

// A fresh processor reports its latency from prepareToPlay on, before any block.
TEST (ReportedLatency, DefaultChainReportsItsDelayAtPreparation)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        MasteringChainProcessor p;
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);
        const int atPreparation = p.getLatencySamples();
        EXPECT_GT (atPreparation, 0);
        EXPECT_EQ (measureDelay (p, { 512 }).measured, atPreparation);
    }
}

// How the host cuts the stream into blocks does not move the delay: blocks of one sample, odd sizes
// and blocks longer than prepared (which run in chunks).
TEST (ReportedLatency, DelayDoesNotDependOnHostBlockSizes)
{
    const std::vector<int> sizes { 1, 37, 512, 700, 3, 129 };
    const Case cases[] = {
        { "default chain", {} },
        { "EQ PARTIAL F", alone ("eq_power") + Settings { { "eq_model", 11 } }, 3327 },
        { "DE-DYN LIN HQ", alone ("de_power") + Settings { { "de_phase", 2 }, { "de_hq", 1 }, { "de2_en", 0 } } },
        { "limiter SMOOTH", alone ("lim_power") + Settings { { "lim_mode", 3 } } },
    };
    MasteringChainProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setAllToDefaults (p);
        for (const auto& [id, value] : c.settings)
            setParam (p, id, value);
        const auto m = measureDelay (p, sizes);
        EXPECT_EQ (m.measured, m.reported);
        if (c.expected >= 0)
        {
            EXPECT_EQ (m.reported, c.expected);
        }
    }
}

// Settings given before the first preparation (set as a render host or a host's automation does, or
// restored with a session) are in the engines when they are prepared: the latency set by prepareToPlay,
// before any block, is the delay the very first blocks have, and it never changes afterwards.
TEST (ReportedLatency, SettingsGivenBeforePreparationAreReportedByPrepareToPlay)
{
    const auto cases = latencyCases();
    for (double rate : { 44100.0, 96000.0 })
        for (const bool restored : { false, true })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.what) + (restored ? " restored" : " set") + " at "
                              + std::to_string ((int) rate) + " Hz");
                MasteringChainProcessor p;
                if (restored)
                {
                    MasteringChainProcessor source;
                    for (const auto& [id, value] : c.settings)
                        setParam (source, id, value);
                    juce::MemoryBlock state;
                    source.getStateInformation (state);
                    p.setStateInformation (state.getData(), (int) state.getSize());
                }
                else
                {
                    for (const auto& [id, value] : c.settings)
                        setParam (p, id, value);
                }
                p.setRateAndBufferSizeDetails (rate, 256);
                p.prepareToPlay (rate, 256);
                const int atPreparation = p.getLatencySamples();
                EXPECT_EQ (atPreparation, p.computeTotalLatency());
                if (c.expected >= 0)
                {
                    EXPECT_EQ (atPreparation, c.expected);
                }

                // An impulse 1000 samples into the first block-run after preparation.
                juce::AudioBuffer<float> block (2, 256);
                juce::MidiBuffer midi;
                const int impulseAt = 1000;
                int measured = -1;
                float best = 0.0f;
                for (int pos = 0; pos < impulseAt + atPreparation + 1024; pos += 256)
                {
                    block.clear();
                    if (impulseAt >= pos && impulseAt < pos + 256)
                        for (int ch = 0; ch < 2; ++ch)
                            block.setSample (ch, impulseAt - pos, impulseLevel);
                    p.processBlock (block, midi);
                    for (int i = 0; i < 256; ++i)
                        if (std::abs (block.getSample (0, i)) > best)
                        {
                            best = std::abs (block.getSample (0, i));
                            measured = pos + i - impulseAt;
                        }
                }
                EXPECT_EQ (measured, atPreparation);
                p.audioEventReporter.timerCallback(); // nothing left to report
                EXPECT_EQ (p.getLatencySamples(), atPreparation);
            }
}

// A latency change undone before the host's message thread delivers the report leaves nothing to
// report: the host keeps the latency the audio has.
TEST (ReportedLatency, ChangeUndoneBeforeTheReportLeavesTheReportedLatency)
{
    MasteringChainProcessor p;
    prepareAlone (p, "comp_power");
    ASSERT_EQ (p.getLatencySamples(), 0);

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    const auto runUntil = [&] (int latency)
    {
        for (int i = 0; i < 16 && p.computeTotalLatency() != latency; ++i)
        {
            block.clear();
            p.processBlock (block, midi);
        }
        return p.computeTotalLatency();
    };
    setParam (p, "comp_hq", 1.0f);
    EXPECT_GT (runUntil (-1), 0); // the HQ switch runs; its report waits for the message thread
    setParam (p, "comp_hq", 0.0f);
    EXPECT_EQ (runUntil (0), 0);
    // The switch is made inside a power valley; the parameter push (and the latency check with it) waits
    // for the valley's end: the blocks until it has passed.
    for (int i = 0; i < 8; ++i)
    {
        block.clear();
        p.processBlock (block, midi);
    }
    p.audioEventReporter.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// A latency change made by a block reaches the host without the audio thread touching the message
// queue: JUCE's queue frees its storage once drained, so a post from processBlock would allocate and take
// the queue's lock there. The block leaves the value pending; the message thread's poll reports it.
TEST (ReportedLatency, ChangeInABlockPostsNothingAndAllocatesNothing)
{
    MasteringChainProcessor p;
    prepareAlone (p, "wide_power");
    const int withWide = p.getLatencySamples();
    ASSERT_GT (withWide, 0);

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    const auto runUntilLatency = [&] (int latency)
    {
        // Drained first: the queue's storage is freed, as in a host whose message thread keeps up.
        for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
        kestal::test::AllocationProbe probe;
        // Until the push has handed the new total over (the unit's own switch may wait for a valley).
        for (int i = 0; i < 64 && p.pendingLatency.load() != latency; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < 256; ++n)
                    block.setSample (ch, n, 0.25f * std::sin (0.0144f * (float) (i * 256 + n)));
            p.processBlock (block, midi);
        }
        return probe.count();
    };

    for (const auto& [power, latency] : { std::pair { 0.0f, 0 }, std::pair { 1.0f, withWide } })
    {
        SCOPED_TRACE ("wide_power " + std::to_string (power));
        const int before = p.getLatencySamples();
        setParam (p, "wide_power", power);
        EXPECT_EQ (runUntilLatency (latency), 0u) << "no allocation in the blocks that change the latency";
        ASSERT_EQ (p.computeTotalLatency(), latency);
        EXPECT_FALSE (p.isUpdatePending()) << "nothing posted from the audio thread";
        EXPECT_EQ (p.pendingLatency.load(), latency);
        EXPECT_EQ (p.getLatencySamples(), before) << "the host hears of it from the message thread";

        p.audioEventReporter.timerCallback();
        EXPECT_EQ (p.getLatencySamples(), latency);
    }
}

// The audio thread changes the latency over and over while the message loop runs: the processor's own
// poll reports from the message thread, and once the audio stops the host has the latency the chain has.
TEST (ReportedLatency, ReportedFromTheMessageThreadWhileAnAudioThreadChangesIt)
{
    MasteringChainProcessor p;
    prepareAlone (p, "wide_power");
    ASSERT_TRUE (p.audioEventReporter.isTimerRunning());

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 3000; ++i)
        {
            if (i % 50 == 0)
                setParam (p, "wide_power", (i / 50) % 2 == 0 ? 0.0f : 1.0f);
            block.clear();
            p.processBlock (block, midi);
        }
        done.store (true);
    });
    const bool finished = kestal::test::pumpMessagesUntil ([&] { return done.load(); }, 60000);
    audio.join();
    ASSERT_TRUE (finished);

    // The last switch (WIDE on at block 2950) has been handed over; the poll reports it.
    const int total = p.computeTotalLatency();
    EXPECT_GT (total, 0);
    EXPECT_EQ (p.pendingLatency.load(), total);
    EXPECT_TRUE (kestal::test::pumpMessagesUntil ([&] { return p.getLatencySamples() == total; }, 2000))
        << "reported " << p.getLatencySamples() << ", the chain's " << total;
}
