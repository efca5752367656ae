// The compressor unit switched while a tone plays, through processBlock with the other units off: BYPASS
// toggles blend the compressed and the dry signal in step (also in HQ, where both are delayed by the
// oversampler), power and HQ toggles go through their designed fades and never further, and nothing
// of a tone heard before a silence comes back after it. The tone sits where a 49-sample misalignment
// would cancel it (half a period at 490 Hz), so a dry path that is not delayed like the processed one
// shows as a deep dip. Each block's level is compared with independent references for the same block:
// the tone itself delayed by 0 and by the latency, and the same processor left running.
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
using proctest::setParam;

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;
constexpr double toneHz = 490.0;
constexpr float toneGain = 0.25f;

float tone (int64_t i, double hz = toneHz)
{
    return i < 0 ? 0.0f : toneGain * (float) std::sin (2.0 * pi * hz * (double) i / rate);
}

double dB (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }

// Parameter changes at given sample positions (applied before the block that starts there or after).
using Events = std::multimap<int64_t, std::pair<const char*, float>>;

void compressorAlone (MasteringChainProcessor& p, bool hq)
{
    for (auto* id : { "eq_power", "sat_power", "de_power", "wide_power", "lim_power", "dc_cut" })
        setParam (p, id, 0.0f);
    setParam (p, "comp_thresh", -30.0f);
    setParam (p, "comp_ratio", 4.0f);
    setParam (p, "comp_hq", hq ? 1.0f : 0.0f);
}

// Renders `length` samples of `signal` in blocks of `block` and returns each block's RMS (left channel).
std::vector<double> blockLevels (MasteringChainProcessor& p, int block, int64_t length, const Events& events,
                                 const std::function<float (int64_t)>& signal, std::vector<float>* output = nullptr)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<double> levels;
    auto next = events.begin();
    for (int64_t pos = 0; pos < length; pos += block)
    {
        for (; next != events.end() && next->first <= pos; ++next)
            setParam (p, next->second.first, next->second.second);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, signal (pos + i));
        p.processBlock (buffer, midi);
        p.audioEventReporter.timerCallback(); // the message thread's poll reports a changed latency
        double sum = 0.0;
        for (int i = 0; i < block; ++i)
        {
            const double x = buffer.getSample (0, i);
            sum += x * x;
            if (output != nullptr)
                output->push_back ((float) x);
        }
        levels.push_back (std::sqrt (sum / block));
    }
    return levels;
}

// Per-block RMS of the tone itself delayed by `delay`.
std::vector<double> toneLevels (int block, int64_t length, int delay)
{
    std::vector<double> levels;
    for (int64_t pos = 0; pos < length; pos += block)
    {
        double sum = 0.0;
        for (int i = 0; i < block; ++i)
        {
            const double x = tone (pos + i - delay);
            sum += x * x;
        }
        levels.push_back (std::sqrt (sum / block));
    }
    return levels;
}

struct DipReport
{
    double worstDb = 0.0; // lowest block level relative to the lowest reference of that block
    int64_t worstAt = -1;
};

// Compares each block (from `from` on, before `to`) with the lowest of the references for that block.
DipReport dips (const std::vector<double>& levels, const std::vector<std::vector<double>>& references, int block,
                int64_t from, int64_t to = INT64_MAX)
{
    DipReport r;
    for (size_t b = 0; b < levels.size(); ++b)
    {
        if ((int64_t) b * block < from || (int64_t) b * block >= to)
            continue;
        double floor = 1.0e9;
        for (const auto& ref : references)
            floor = std::min (floor, ref[b]);
        const double d = dB (levels[b] / floor);
        if (d < r.worstDb)
        {
            r.worstDb = d;
            r.worstAt = (int64_t) b * block;
        }
    }
    return r;
}

// Amplitude of a `hz` component of x (Hann-windowed correlation).
double componentAmplitude (const std::vector<float>& x, size_t start, size_t count, double hz)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < count && start + i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (count - 1));
        const double ph = 2.0 * pi * hz * (double) i / rate;
        re += w * x[start + i] * std::cos (ph);
        im += w * x[start + i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}
} // namespace

// BYPASS on and off, several times, with HQ off and on: the fade blends aligned signals, so no block
// falls below the quieter of the running unit and the delayed dry tone by more than 1.5 dB (the fault
// this guards against dipped 12-18 dB).
TEST (CompressorTransition, BypassTogglesBlendAlignedSignals)
{
    for (const bool hq : { false, true })
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (std::string (hq ? "HQ" : "base rate") + ", blocks of " + std::to_string (block));
            const int64_t length = (int64_t) (1.5 * rate);
            Events events;
            for (const double t : { 0.30, 0.50, 0.62, 0.70, 0.95, 1.00 })
                events.emplace ((int64_t) (t * rate), std::pair<const char*, float> { "comp_bypass", events.size() % 2 == 0 ? 1.0f : 0.0f });

            MasteringChainProcessor p;
            compressorAlone (p, hq);
            proctest::prepare (p, rate, block);
            const int latency = p.getLatencySamples();
            EXPECT_EQ (latency > 0, hq);
            const auto levels = blockLevels (p, block, length, events, [] (int64_t i) { return tone (i); });

            MasteringChainProcessor running;
            compressorAlone (running, hq);
            proctest::prepare (running, rate, block);
            const auto wet = blockLevels (running, block, length, {}, [] (int64_t i) { return tone (i); });

            const auto worst = dips (levels, { wet, toneLevels (block, length, latency) }, block, latency + block);
            EXPECT_GT (worst.worstDb, -1.5) << "dip at sample " << worst.worstAt;
            EXPECT_EQ (p.getLatencySamples(), latency) << "BYPASS changed the delay";
        }
}

// Power off and on (with the 16-block run-on): each change fades through at most a linear block ramp
// (-4.8 dB on a block), never a longer gap. In HQ the HQ switch off and on again (the rate and delay
// change inside a power valley's silence): each gap is at most the valley (3 ms fades, 18 ms hold) and
// two blocks. The latency follows the setting.
TEST (CompressorTransition, PowerAndHqTogglesStayWithinTheirFades)
{
    for (const bool hq : { false, true })
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (std::string (hq ? "HQ" : "base rate") + ", blocks of " + std::to_string (block));
            const int64_t length = (int64_t) (2.0 * rate);
            Events events;
            events.emplace ((int64_t) (0.30 * rate), std::pair<const char*, float> { "comp_power", 0.0f });
            events.emplace ((int64_t) (0.80 * rate), std::pair<const char*, float> { "comp_power", 1.0f });
            events.emplace ((int64_t) (0.82 * rate), std::pair<const char*, float> { "comp_power", 0.0f });
            events.emplace ((int64_t) (0.84 * rate), std::pair<const char*, float> { "comp_power", 1.0f });
            if (hq)
            {
                events.emplace ((int64_t) (1.10 * rate), std::pair<const char*, float> { "comp_hq", 0.0f });
                events.emplace ((int64_t) (1.40 * rate), std::pair<const char*, float> { "comp_hq", 1.0f });
                events.emplace ((int64_t) (1.60 * rate), std::pair<const char*, float> { "comp_bypass", 1.0f });
                events.emplace ((int64_t) (1.70 * rate), std::pair<const char*, float> { "comp_hq", 0.0f });
                events.emplace ((int64_t) (1.80 * rate), std::pair<const char*, float> { "comp_hq", 1.0f });
            }

            MasteringChainProcessor p;
            compressorAlone (p, hq);
            proctest::prepare (p, rate, block);
            const int latency = p.getLatencySamples();
            const auto levels = blockLevels (p, block, length, events, [] (int64_t i) { return tone (i); });

            MasteringChainProcessor running;
            compressorAlone (running, hq);
            proctest::prepare (running, rate, block);
            const auto wet = blockLevels (running, block, length, {}, [] (int64_t i) { return tone (i); });

            const auto references = std::vector<std::vector<double>> { wet, toneLevels (block, length, 0),
                                                                       toneLevels (block, length, latency) };
            const auto hqFrom = (int64_t) (1.10 * rate);
            const auto worst = dips (levels, references, block, latency + block, hqFrom);
            EXPECT_GT (worst.worstDb, -6.0) << "dip at sample " << worst.worstAt;

            // The HQ switches: the longest run of blocks 6 dB or more under every reference.
            double longestGapMs = 0.0;
            int run = 0;
            for (size_t b = (size_t) (hqFrom / block); b < levels.size(); ++b)
            {
                double floor = 1.0e9;
                for (const auto& ref : references)
                    floor = std::min (floor, ref[b]);
                run = dB (levels[b] / floor) < -6.0 ? run + 1 : 0;
                longestGapMs = std::max (longestGapMs, 1000.0 * run * block / rate);
            }
            EXPECT_LE (longestGapMs, 3.0 + 18.0 + 3.0 + 2000.0 * block / rate);

            p.audioEventReporter.timerCallback();
            EXPECT_EQ (p.getLatencySamples(), p.computeTotalLatency());
            EXPECT_EQ (p.getLatencySamples(), latency) << "HQ back on, bypassed: the HQ delay";
        }
}

// 2 s of tone A with the compressor (HQ) bypassed and then powered off while A plays, 2 s of silence,
// then power on, BYPASS off and tone B: nothing of A comes out after the silence.
TEST (CompressorTransition, NothingOfAToneComesBackAfterASilence)
{
    for (const int block : { 64, 512 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (block));
        const auto A = (int64_t) (2.0 * rate);
        const auto silenceEnd = (int64_t) (4.0 * rate);
        const auto length = (int64_t) (4.5 * rate);
        Events events;
        events.emplace ((int64_t) (1.0 * rate), std::pair<const char*, float> { "comp_bypass", 1.0f });
        events.emplace ((int64_t) (1.5 * rate), std::pair<const char*, float> { "comp_power", 0.0f });
        events.emplace (silenceEnd, std::pair<const char*, float> { "comp_power", 1.0f });
        events.emplace (silenceEnd, std::pair<const char*, float> { "comp_bypass", 0.0f });

        MasteringChainProcessor p;
        compressorAlone (p, true);
        proctest::prepare (p, rate, block);
        std::vector<float> out;
        blockLevels (p, block, length, events,
                     [A, silenceEnd] (int64_t i) { return i < A ? tone (i) : (i < silenceEnd ? 0.0f : tone (i - silenceEnd, 1000.0)); },
                     &out);

        // Every sample between A's end (plus the delay) and B's start is silent.
        float worstSilence = 0.0f;
        for (auto i = (size_t) (A + 256); i < (size_t) silenceEnd; ++i)
            worstSilence = std::max (worstSilence, std::abs (out[i]));
        EXPECT_EQ (worstSilence, 0.0f);

        // After the silence: no 490 Hz component, while B's 1 kHz is there.
        const auto bStart = (size_t) silenceEnd;
        EXPECT_LT (componentAmplitude (out, bStart, 8192, toneHz), 1.0e-5);
        EXPECT_GT (componentAmplitude (out, bStart, 8192, 1000.0), 0.05);
    }
}
