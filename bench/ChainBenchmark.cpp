// Speed of the mastering chain and of its engines on stereo programme at 48 kHz.
//
// Each benchmark processes one block per iteration out of a looping stretch of programme (pink-ish
// noise with a low sine, about -14 dBFS RMS) and reports "rtf": seconds of audio processed per
// second of CPU time, the real-time factor. Run with:
//   ./build/kestal_bench --benchmark_min_time=0.05
#include "BenchProgramme.h"
#include "processor/MasteringChainProcessor.h"
#include "dsp/dynamics/CompressorEngine.h"
#include "dsp/dynamics/DynEqBand.h"
#include "dsp/dynamics/SaturatorEngine.h"
#include "dsp/eq/EqEngine.h"
#include "dsp/output/LimiterCore.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchChannels = 2;
// Two seconds hold 110 whole cycles of the programme's 55 Hz sine, so the sine joins up where the
// stretch repeats in full.
constexpr int programmeSeconds = 2;

// Deterministic stereo programme, generated once.
const juce::AudioBuffer<float>& programme()
{
    // Built on the first call and shared by reference from then on, so callers must copy out of it
    // before processing in place.
    static const juce::AudioBuffer<float> buffer = makeBenchProgramme (benchRate, programmeSeconds);
    return buffer;
}

// Copies the next block of programme into the work buffer, looping.
struct ProgrammeCursor
{
    // Next sample to read. A block must be no longer than the programme, 96000 samples, since a
    // wrap restarts at 0 without checking again.
    int position = 0;
    void fill (juce::AudioBuffer<float>& block)
    {
        const auto& src = programme();
        const int n = block.getNumSamples();
        // A remainder shorter than a block is skipped, not joined to the start. At 512 samples 187
        // blocks fit, and the last 256 samples go unused; at 64 the programme divides evenly.
        if (position + n > src.getNumSamples())
            position = 0;
        for (int ch = 0; ch < benchChannels; ++ch)
            block.copyFrom (ch, 0, src, ch, position, n);
        position += n;
    }
};

void reportRealTimeFactor (benchmark::State& state, int blockSize)
{
    // 1000 iterations of 512 samples make 10.67 s of audio. The rate counter divides that by the
    // measured CPU time, so 0.1 s of CPU would report an rtf of about 107.
    const double audioSeconds = (double) state.iterations() * blockSize / benchRate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // Items are sample frames: a stereo pair counts once.
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}

juce::dsp::ProcessSpec specFor (int blockSize)
{
    return { benchRate, (juce::uint32) blockSize, (juce::uint32) benchChannels };
}

// Runs an engine with prepare(spec) / process(buffer) on the programme.
template <typename Engine, typename ProcessFn>
void runEngine (benchmark::State& state, ProcessFn&& processFn)
{
    const int blockSize = (int) state.range (0);
    auto engine = std::make_unique<Engine>();
    // The engine is prepared for exactly the block size the loop sends, and otherwise runs with
    // the settings it was constructed with.
    engine->prepare (specFor (blockSize));
    juce::AudioBuffer<float> block (benchChannels, blockSize);
    ProgrammeCursor cursor;

    for (auto _ : state)
    {
        cursor.fill (block);
        processFn (*engine, block);
        // These two make the compiler treat the block as read and memory as changed, so it cannot
        // drop the processing whose result nobody uses.
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, blockSize);
}

void setPlain (MasteringChainProcessor& p, const char* id, float plainValue)
{
    // Takes the value in the parameter's own units and maps it to the 0 to 1 range the host
    // interface expects. An id that is not found is skipped silently, so after renaming a
    // parameter its benchmark would run on with the default value.
    if (auto* param = p.apvts.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void runChain (benchmark::State& state, bool heavy)
{
    const int blockSize = (int) state.range (0);
    auto processor = std::make_unique<MasteringChainProcessor>();
    // Settings go in before prepareToPlay, so that preparation already sees the oversampling and
    // HQ choices and no switch falls into the timed loop.
    if (heavy)
    {
        // HQ on every unit that has it and the saturator at 8x FIR oversampling.
        for (const char* id : { "eq_hq", "comp_hq", "de_hq" })
            setPlain (*processor, id, 1.0f);
        setPlain (*processor, "sat_os", 3.0f);
    }
    // Stores the rate and block size in the base class, where getSampleRate and getBlockSize read
    // them; calling prepareToPlay directly, without a host, does not do that.
    processor->setRateAndBufferSizeDetails (benchRate, blockSize);
    processor->prepareToPlay (benchRate, blockSize);
    juce::AudioBuffer<float> block (benchChannels, blockSize);
    juce::MidiBuffer midi;
    ProgrammeCursor cursor;

    for (auto _ : state)
    {
        // Processing is in place, so without a refill each pass would process the previous pass's
        // output again. The copy is timed along with the chain.
        cursor.fill (block);
        processor->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, blockSize);
    processor->releaseResources();
}

void BM_Chain_Default (benchmark::State& state) { runChain (state, false); }
void BM_Chain_HqAndSat8x (benchmark::State& state) { runChain (state, true); }

void BM_Compressor (benchmark::State& state)
{
    // The compressor is entered through processHostBlock, unlike the other engines here; the
    // lambda hides that difference from runEngine.
    runEngine<CompressorEngine> (state, [] (CompressorEngine& e, juce::AudioBuffer<float>& b) { e.processHostBlock (b); });
}

void BM_Saturator (benchmark::State& state)
{
    runEngine<SaturatorEngine> (state, [] (SaturatorEngine& e, juce::AudioBuffer<float>& b) { e.process (b); });
}

void BM_DynEqBand (benchmark::State& state)
{
    runEngine<DynEqBand> (state, [] (DynEqBand& e, juce::AudioBuffer<float>& b) { e.process (b); });
}

void BM_Limiter (benchmark::State& state)
{
    runEngine<LimiterCore> (state, [] (LimiterCore& e, juce::AudioBuffer<float>& b) { e.process (b); });
}

void BM_Eq (benchmark::State& state)
{
    runEngine<EqEngine> (state, [] (EqEngine& e, juce::AudioBuffer<float>& b) { e.process (b); });
}

//==================================================================================================
// Whole renders: each iteration renders 20 s of stereo programme through the processor, as an offline
// bounce would, with one unit alone (the others powered off), the default chain, or the heaviest
// settings. The time is the process's CPU time, so work handed to the EQ helper thread counts.

constexpr int renderSeconds = 20;

const juce::AudioBuffer<float>& renderProgramme()
{
    // Ten copies of the two-second programme fill the 960000 samples. The lambda lets the finished
    // buffer be const, and it is built once, on the first call.
    static const juce::AudioBuffer<float> buffer = []
    {
        const auto& loop = programme();
        const int length = (int) benchRate * renderSeconds;
        juce::AudioBuffer<float> b (benchChannels, length);
        for (int pos = 0; pos < length; pos += loop.getNumSamples())
            for (int ch = 0; ch < benchChannels; ++ch)
                b.copyFrom (ch, pos, loop, ch, 0, juce::jmin (loop.getNumSamples(), length - pos));
        // A slow level walk over the 20 s, so the dynamic units keep moving.
        for (int ch = 0; ch < benchChannels; ++ch)
        {
            auto* x = b.getWritePointer (ch);
            for (int i = 0; i < length; ++i)
                x[i] *= 1.0f + 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 0.13 * i / benchRate);
        }
        return b;
    }();
    return buffer;
}

using RenderSettings = std::vector<std::pair<const char*, float>>;

// Every unit powered off but the one named (nullptr: all stay as they are).
RenderSettings unitAlone (const char* power, RenderSettings extra = {})
{
    RenderSettings s;
    // The comparison goes through std::string so that it compares the text and not the pointers.
    for (const char* id : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
        s.emplace_back (id, std::string (id) == power ? 1.0f : 0.0f);
    // The extras follow the power switches and settings are applied in order, so an extra that
    // repeats an id overrides the earlier value.
    s.insert (s.end(), extra.begin(), extra.end());
    return s;
}

void BM_Render20s (benchmark::State& state, RenderSettings settings)
{
    const int blockSize = (int) state.range (0);
    // Fetched ahead of the loop, so that building the programme is not timed.
    const auto& input = renderProgramme();
    // One processor serves all iterations of a run: a later render starts from the filter and
    // envelope state the previous one left, and construction and preparation stay out of the
    // timing.
    auto processor = std::make_unique<MasteringChainProcessor>();
    for (const auto& [id, value] : settings)
        setPlain (*processor, id, value);
    processor->setRateAndBufferSizeDetails (benchRate, blockSize);
    processor->prepareToPlay (benchRate, blockSize);
    juce::AudioBuffer<float> block (benchChannels, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Only whole blocks are rendered. Both 64 and 512 divide the 960000 samples evenly, into
        // 15000 and 1875 blocks.
        for (int pos = 0; pos + blockSize <= input.getNumSamples(); pos += blockSize)
        {
            for (int ch = 0; ch < benchChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, blockSize);
            processor->processBlock (block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }
    }
    // The integer division counts the same whole blocks as the loop above, so a block size that
    // left a remainder would not inflate the result. One iteration at 512 is 20 s of audio; if it
    // took 2 s of CPU, the rtf would be 10.
    const double audioSeconds = (double) state.iterations() * (input.getNumSamples() / blockSize) * blockSize / benchRate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    processor->releaseResources();
}

// Partial amounts on two EQ bands, so the partial models have partials to work on.
const RenderSettings eqPartialAmounts { { "eq_pamt1", 50.0f }, { "eq_pamt3", -40.0f } };

// PARTIAL F EQ, HQ on every unit that has it, the saturator at 8x FIR, DE-DYN in linear phase, the SMOOTH
// limiter driven into its ceiling at MAX quality, PARTIAL WIDER.
RenderSettings heaviestSettings()
{
    // The choice values are list positions, as in the mode tables of registerModeRenders: eq_model
    // 11 is PARTIAL F, sat_os 3 is FIR x8, lim_mode 3 is SMOOTH and wide_ss_mode 4 is PARTIAL W F.
    // No power switch is set here, so each unit keeps its default.
    RenderSettings s { { "eq_model", 11.0f }, { "eq_hq", 1.0f }, { "comp_hq", 1.0f }, { "sat_os", 3.0f },
                       { "de_hq", 1.0f }, { "de2_hq", 1.0f }, { "de_phase", 2.0f }, { "de2_phase", 2.0f },
                       { "lim_mode", 3.0f }, { "lim_ingain", 6.0f }, { "lim_quality", 8.0f },
                       { "wide_ss_mode", 4.0f }, { "wide_partial_add", 0.5f } };
    s.insert (s.end(), eqPartialAmounts.begin(), eqPartialAmounts.end());
    return s;
}

// Written straight after a BENCHMARK_CAPTURE, whose expression the arrows continue. The caller
// supplies the semicolon.
#define KESTAL_RENDER_BLOCK_SIZES \
    ->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()

BENCHMARK_CAPTURE (BM_Render20s, Default, RenderSettings {}) KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, EqAlone, unitAlone ("eq_power")) KESTAL_RENDER_BLOCK_SIZES;
// Model 5 is PARTIAL S1. The two amounts are repeated one by one because a braced list cannot
// splice in a whole vector.
BENCHMARK_CAPTURE (BM_Render20s, PartialEqAlone, unitAlone ("eq_power", RenderSettings { { "eq_model", 5.0f }, eqPartialAmounts[0], eqPartialAmounts[1] }))
    KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, CompressorAlone, unitAlone ("comp_power")) KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, SaturatorAlone, unitAlone ("sat_power")) KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, DeDynAlone, unitAlone ("de_power")) KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, WideAlone, unitAlone ("wide_power")) KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, PartialWiderAlone, unitAlone ("wide_power", RenderSettings { { "wide_ss_mode", 4.0f }, { "wide_partial_add", 0.5f } }))
    KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, LimiterAlone, unitAlone ("lim_power")) KESTAL_RENDER_BLOCK_SIZES;
// Six units of input gain push the programme into the limiter, which LimiterAlone leaves at its
// default gain.
BENCHMARK_CAPTURE (BM_Render20s, SmoothLimiterAlone, unitAlone ("lim_power", RenderSettings { { "lim_mode", 3.0f }, { "lim_ingain", 6.0f } }))
    KESTAL_RENDER_BLOCK_SIZES;
BENCHMARK_CAPTURE (BM_Render20s, Heaviest, heaviestSettings()) KESTAL_RENDER_BLOCK_SIZES;

// Every mode of every unit, the unit alone, 20 s at 512-sample blocks: BM_Render20s/Mode/<unit>/<mode>.
bool registerModeRenders()
{
    struct Unit
    {
        // Goes into the benchmark's name only; two rows may share a unit and differ in label and
        // extras, as COMP and COMP HQ do.
        const char* label;
        const char* power;
        // The choice parameter that is stepped through the list of modes. It need not be the
        // unit's main mode: the SAT oversampling row steps sat_os.
        const char* modeId;
        // The position in this list is the value sent to the parameter, and the text is just a
        // label. The order must therefore match the parameter's choices, or times appear under the
        // wrong mode.
        std::vector<const char*> modes;
        RenderSettings extra;
    };
    // The extras make a unit work in every mode: partial amounts for the EQ, drive for the
    // saturator, low thresholds for DE-DYN. The "-" of the limiter holds position 0, so that
    // STANDARD is sent as 1; it is rendered too.
    const Unit units[] = {
        { "EQ", "eq_power", "eq_model",
          { "NATURAL", "DIGITAL", "AN SOFT", "AN EDGE", "LINEAR", "PARTIAL S1", "PARTIAL S2", "PARTIAL S3", "PARTIAL S1 L",
            "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F", "PARTIAL F L" },
          eqPartialAmounts },
        { "COMP", "comp_power", "comp_mode", { "VCA", "BUS", "OPTO", "DIODE", "FET", "NEUTRAL", "PWM", "VARI-MU" }, {} },
        { "COMP HQ", "comp_power", "comp_mode", { "VCA", "BUS", "OPTO", "DIODE", "FET", "NEUTRAL", "PWM", "VARI-MU" },
          { { "comp_hq", 1.0f } } },
        { "SAT", "sat_power", "sat_mode",
          { "Tape", "Tube", "Triode", "Pentode", "Transformer", "Tube+Xfmr", "Tape+Xfmr", "Body", "Warmth", "SoftClip",
            "HardClip", "Crisp", "Fold", "Enhance", "Air" },
          { { "sat_drive", 3.0f }, { "sat_mix", 1.0f } } },
        { "SAT oversampling", "sat_power", "sat_os", { "Auto", "Off", "FIR x4", "FIR x8", "IIR x4", "IIR x8" },
          { { "sat_drive", 3.0f }, { "sat_mix", 1.0f } } },
        { "DE-DYN", "de_power", "de_mode",
          { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" },
          { { "de_thresh", -40.0f }, { "de2_thresh", -40.0f } } },
        { "DE-DYN LIN HQ", "de_power", "de_mode",
          { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" },
          { { "de_thresh", -40.0f }, { "de2_thresh", -40.0f }, { "de_phase", 2.0f }, { "de2_phase", 2.0f },
            { "de_hq", 1.0f }, { "de2_hq", 1.0f } } },
        { "WIDE", "wide_power", "wide_mf_mode", { "MONO FADE", "DYNAMIC", "ELLIPTIC", "TRANS" },
          { { "wide_amt", 1.5f }, { "wide_mono", 0.5f }, { "wide_safe", 1.0f } } },
        { "WIDE partial", "wide_power", "wide_ss_mode",
          { "PARTIAL OFF", "PARTIAL W S1", "PARTIAL W S2", "PARTIAL W S3", "PARTIAL W F", "PARTIAL W F L" },
          { { "wide_partial_add", 0.5f } } },
        { "LIMITER", "lim_power", "lim_mode", { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" }, { { "lim_ingain", 6.0f } } },
    };

    for (const auto& unit : units)
        for (int m = 0; m < (int) unit.modes.size(); ++m)
        {
            auto settings = unitAlone (unit.power, unit.extra);
            // Added last, so the mode under test overrides the same id in the extras.
            settings.emplace_back (unit.modeId, (float) m);
            auto name = std::string ("BM_Render20s/Mode/") + unit.label + "/" + unit.modes[(size_t) m];
            // Names without spaces can be given to the benchmark filter unquoted: "DE-DYN LIN HQ"
            // with "PEAK 24" becomes BM_Render20s/Mode/DE-DYN_LIN_HQ/PEAK_24.
            std::replace (name.begin(), name.end(), ' ', '_');
            // The registered benchmark holds its own copy of the settings, so the local vector may
            // end with this pass of the loop.
            benchmark::RegisterBenchmark (name.c_str(), BM_Render20s, settings)
                ->Arg (512)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();
        }
    return true;
}

// Initialising this constant runs the registration before main. It must stay below
// eqPartialAmounts, which the tables copy: objects in one source file are initialised from top to
// bottom.
[[maybe_unused]] const bool modeRendersRegistered = registerModeRenders();

// Without MeasureProcessCPUTime, these count the CPU time of the benchmark's own thread, unlike
// the renders above.
#define KESTAL_BLOCK_SIZES ->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond)

BENCHMARK (BM_Chain_Default) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_Chain_HqAndSat8x) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_Compressor) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_Saturator) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_DynEqBand) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_Limiter) KESTAL_BLOCK_SIZES;
BENCHMARK (BM_Eq) KESTAL_BLOCK_SIZES;
} // namespace

int main (int argc, char** argv)
{
    // Lives for the whole of main, so JUCE's message manager exists before the first processor is
    // built and outlasts the last one.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // Applies to this thread, which calls the processing: decaying filter tails would otherwise
    // reach denormal numbers and slow the timings.
    juce::ScopedNoDenormals noDenormals;
    // Removes the flags it knows from argv, so whatever is left for the next check is a mistyped
    // or foreign argument, and the run ends with 1.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
