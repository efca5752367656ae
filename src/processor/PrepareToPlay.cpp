// Preparation of every engine and buffer of the render path, and the latency sum.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include "processor/DebugLog.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

bool readSyncConvFlagFrom (const char* text) noexcept
{
    if (text == nullptr)
        return true;
    return std::atoi (text) != 0;
}

bool readSyncConvFlag()
{
    return readSyncConvFlagFrom (std::getenv ("KESTAL_SYNCCONV"));
}

bool MasteringChainProcessor::noPrepSkipSwitch()
{
    static const bool set = std::getenv ("KESTAL_NOPREPSKIP") != nullptr;
    return set;
}

bool MasteringChainProcessor::syncConvolverSwitch()
{
    static const bool on = readSyncConvFlag();
    return on;
}

namespace
{
// The sample rate in the default floating-point notation (six significant digits, no trailing zeros).
juce::String rateText (double sampleRate)
{
    std::ostringstream out;
    out << sampleRate;
    return out.str();
}
} // namespace

void MasteringChainProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const ScopedBusy busy (*this, busyPrepare);
    valleyLog = std::getenv ("KESTAL_VALLEY_LOG") != nullptr;

    auto& ps = preparedSpec;
    const int inputs = getTotalNumInputChannels();
    const int outputs = getTotalNumOutputChannels();

    if (! noPrepSkipSwitch() && ps.prepared && std::abs (sampleRate - ps.preparedSampleRate) < 0.5
        && samplesPerBlock <= ps.preparedBlockSize && inputs == ps.preparedInputs && outputs == ps.preparedOutputs)
    {
        appendDebugLog ("prepare: same spec -> fast path (SR " + rateText (sampleRate) + ", block "
                        + juce::String (samplesPerBlock) + ")");
        // Sizes and designs stay; what the delay lines, histories and envelopes hold belongs to the
        // audio before the preparation and goes.
        reset();
        return;
    }

    // A preparation that stops part-way (an allocation failure) leaves the processor unprepared, so the
    // host's retry runs the whole preparation again instead of the fast path.
    ps.prepared = false;
    appendDebugLog ("prepare: SR " + rateText (sampleRate) + " Hz, block " + juce::String (samplesPerBlock));

    const auto n = (juce::uint32) juce::jmax (1, samplesPerBlock);
    const auto channels = (juce::uint32) juce::jmax (1, inputs, outputs);
    processSpec = { sampleRate, n, channels };
    const auto& spec = processSpec;

    // Loudness measurement: K-weighting for this rate, meters and history cleared.
    prepareLoudness (sampleRate);
    prepareInputStage (sampleRate, samplesPerBlock);
    prepareMonitoring (sampleRate, samplesPerBlock);
    prepareFeeds (sampleRate, samplesPerBlock);

    // The engines are prepared from the current parameter values: values set or restored before this
    // call (a session restored before the first preparation, a render host's settings) are pushed first,
    // so each engine builds its model, oversampling, phase and activity for them and the latency
    // reported below is the delay the audio will have from the first block.
    syncEngineParameters();

    // Engines, in chain order.
    eqEngine.eqThreadsMode.store (juce::jlimit (0, 2, eqThreadsMode.load()), std::memory_order_relaxed);
    eqEngine.prepare (spec);
    if (prepareFaultHook)
        prepareFaultHook();
    compressor.prepare (spec);
    // The saturator builds its oversampler for the current sat_os setting, so the latency reported
    // below is the one it runs with (rather than changing at its first block).
    SaturatorEngine::chooseOversampling ((int) cachedRawValue ("sat_os")->load(), sampleRate,
                                         saturator.oversamplingExponent, saturator.oversamplingFir);
    saturator.oversamplingDirty = false;
    saturator.prepare (spec);
    satEdgeInput.setSize ((int) channels, (int) n, false, true, false);
    deBand1.prepare (spec);
    deBand2.prepare (spec);

    // WIDE: convolution path, FIR mode and band settings before the engine sizes itself and designs its
    // kernels from them.
    // The convolution path is set inside the preparation, which keeps the kernel designer out.
    if (wide.wideFirMode != 1)
    {
        wide.wideFirMode = 1;
        wide.firDirty = true;
    }
    syncWideBandSettings();
    wide.prepare (spec, syncConvolverSwitch());

    // Main limiter; the SMOOTH engine's "lim" client shares the EQ's helper thread and its decision.
    limiter.prepare (spec);
    partialLimiter.prepare (spec, &eqEngine.helper, eqEngine.helperClient.enabled.load (std::memory_order_relaxed));

    // Output side: engine flag, energy meters, dither, true-peak oversampler, gains.
    prepareOutputStage (spec);

    // The reorderable units start in the chain as their power says: a powered unit is running from the
    // first block (it has nothing to fade in from), an unpowered one is out of the chain.
    for (size_t u = 0; u < 4; ++u)
    {
        static constexpr const char* powerIds[4] = { "eq_power", "comp_power", "sat_power", "de_power" };
        unitRunOn[u] = cachedRawValue (powerIds[u])->load() > 0.5f ? 16 : 0;
    }
    // So do WIDE and the limiter.
    wideRunOn = cachedRawValue ("wide_power")->load() > 0.5f ? 16 : 0;
    wideResumeFill = 0;
    unitRunOn[5] = cachedRawValue ("lim_power")->load() > 0.5f ? 16 : 0;

    ps.preparedSampleRate = sampleRate;
    ps.preparedInputs = inputs;
    ps.preparedOutputs = outputs;
    ps.preparedBlockSize = samplesPerBlock;
    ps.prepared = true;
    renderStateClearArmed.store (false);
    prepareCount.fetch_add (1);

    reportLatency (computeTotalLatency());
    syncEngineParameters();

    // The value just reported is current: a report the early push posted for the unprepared engines
    // must not follow it.
    if (computeTotalLatency() == reportedLatency.load())
    {
        pendingLatency.store (-1);
        cancelPendingUpdate();
    }

    // What the push asks the engines to rebuild is rebuilt here, on the preparing thread, rather than
    // by the first audio block.
    if (limiter.ispRebuildPending)
        limiter.prepareOversampling (spec);
    if (partialLimiter.core.ispRebuildPending)
        partialLimiter.core.prepareOversampling (spec);
    if (saturator.bandDirty)
        saturator.updateBandFilters();
}

int MasteringChainProcessor::computeTotalLatency()
{
    const auto on = [this] (size_t slot) { return blockValues[slot]->load() > 0.5f; };
    int total = 0;

    if (on (blockSlot ("eq_power")))
        total += eqEngine.getLatencySamples();

    if (on (blockSlot ("comp_power")))
        total += compressor.getLatencySamples();

    if (on (blockSlot ("sat_power")))
        total += saturator.oversamplingLatency;

    if (on (blockSlot ("de_power")))
        total += deBand1.getLatencySamples() + deBand2.getLatencySamples();

    if (on (blockSlot ("wide_power")))
        total += wide.firLatency();

    if (on (blockSlot ("lim_power")))
        total += (int) blockValues[blockSlot ("lim_mode")]->load() == 3 ? partialLimiter.getLatencySamples()
                                                                        : limiter.getLatencySamples();
    return total;
}
