// Output stage: limiter engines, dither, true peak, safety gain and output metering.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"
#include "dsp/CpuFeatures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr float onThreshold = 0.5f;

// The sum runs in sample order, channel after channel: one chain of additions, bound by their
// latency. Kept out of line so that the running sum stays in a register (inlined into the caller,
// it lived in the caller's stack slot and every addition waited on a store and a reload).
__attribute__ ((noinline)) double bufferEnergy (const juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return 0.0;
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
            sum += (double) x[i] * (double) x[i];
    }
    return sum;
}

// Multiplies channel 0 (and channel 1) by a gain that walks per sample.
template <typename Step>
void applyWalkingGain (juce::AudioBuffer<float>& buffer, int n, Step&& nextGain)
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    float* c0 = channels > 0 ? buffer.getWritePointer (0) : nullptr;
    float* c1 = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const float g = nextGain();
        if (c0 != nullptr)
            c0[i] *= g;
        if (c1 != nullptr)
            c1[i] *= g;
    }
}

bool noEngineCrossfade()
{
    static const bool flag = std::getenv ("KESTAL_NOENGXF") != nullptr;
    return flag;
}

// Error-feedback coefficients of the shaped dither types.
constexpr float shapedTaps[] = { 1.0f, -0.5f };
constexpr float opticalTaps[] = { 1.6f, -1.0f, 0.3f };
constexpr float heavyTaps[] = { 2.412f, -3.370f, 3.937f, -4.174f, 3.353f, -2.205f, 1.281f, -0.569f, 0.0847f };

inline uint32_t xorshift (uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace

//==================================================================================================
void EnergyRatioMeter::prepare (double sampleRate, bool useLongTermReference) noexcept
{
    windowLength = juce::jmax (64, (int) (0.025 * sampleRate));
    preRing.fill (0.0);
    postRing.fill (0.0);
    preSum = postSum = 0.0;
    sumCount = 0;
    windowWriteIndex = 0;
    filledWindows = 0;
    longTermReference = useLongTermReference;
    publishedDb.exchange (0.0f);
}

void MasteringChainProcessor::pushLimiterEnergyRatio (EnergyRatioMeter& r, int32_t n, double preEnergy, double postEnergy, float gainDb)
{
    r.preSum += preEnergy;
    r.postSum += postEnergy;
    r.sumCount += n;
    if (r.sumCount < r.windowLength)
        return;

    if (r.preSum / r.sumCount < 1.0e-7)
    {
        r.preSum = r.postSum = 0.0;
        r.sumCount = 0;
        r.publishedDb.exchange (0.0f);
        return;
    }

    r.preRing[(size_t) r.windowWriteIndex] = r.preSum;
    r.postRing[(size_t) r.windowWriteIndex] = r.postSum;
    r.windowWriteIndex = (r.windowWriteIndex + 1) % EnergyRatioMeter::ringSize;
    r.filledWindows = juce::jmin (r.filledWindows + 1, EnergyRatioMeter::ringSize);
    r.preSum = r.postSum = 0.0;
    r.sumCount = 0;
    if (r.filledWindows <= 3)
    {
        r.publishedDb.exchange (0.0f);
        return;
    }

    const auto newestSums = [&r] (int count, double& p, double& q)
    {
        p = q = 0.0;
        for (int k = 1; k <= count; ++k)
        {
            const auto index = (size_t) ((r.windowWriteIndex - k + EnergyRatioMeter::ringSize) % EnergyRatioMeter::ringSize);
            p += r.preRing[index];
            q += r.postRing[index];
        }
        p = p > 1.0e-30 ? p : 1.0e-30;
        q = q > 1.0e-30 ? q : 1.0e-30;
    };

    double p = 0.0, q = 0.0;
    newestSums (4, p, q);
    double reference = gainDb;
    if (r.longTermReference)
    {
        if (r.filledWindows < 40)
        {
            r.publishedDb.exchange (0.0f);
            return;
        }
        double pl = 0.0, ql = 0.0;
        newestSums (r.filledWindows, pl, ql);
        reference = 10.0 * std::log10 (ql / pl);
    }
    r.publishedDb.exchange ((float) juce::jlimit (-24.0, 24.0, 10.0 * std::log10 (q / p) - reference));
}

//==================================================================================================
void MasteringChainProcessor::prepareOutputStage (const juce::dsp::ProcessSpec& spec)
{
    (void) noEngineCrossfade(); // the switch is looked up here, not by the first block
    smoothEngineActive = (int) blockValues[blockSlot ("lim_mode")]->load() == 3;
    engineSwitchGain = 1.0f;
    engineSwitchHold = 0;
    engineSwitching = false;
    limiterResumeFill = 0;
    limiterLeave = 0;
    // The engine switch's environment flag is looked up here rather than by the first audio block.
    noEngineCrossfade();

    for (size_t k = 0; k < energyRatioMeters.size(); ++k)
        energyRatioMeters[k].prepare (spec.sampleRate, k == (size_t) EnergyRatioSat);

    const int channels = (int) juce::jmax<juce::uint32> (1, spec.numChannels);
    const int block = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    ditherChannels = channels >= 2 ? 2 : 1;
    ditherRng = { 0x9E3779B8u, 0x1BDCB3D5u };
    ditherLastNoise = {};
    for (auto& history : ditherError)
        std::fill (std::begin (history), std::end (history), 0.0f);

    truePeakOversampler = std::make_unique<HalfBandOversampler> (
        (size_t) channels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    truePeakOversampler->initProcessing ((size_t) block);
    truePeakOversampler->reset();
    truePeakWork.setSize (channels, block);
    stageSideBuffer.setSize (juce::jmax (2, channels), block);
    stageSideBuffer.clear();

    publishedTruePeakDb.exchange (-100.0f);
    outputSafetyGain = 1.0f;
    lastOutputGain = 1.0f;
}

void MasteringChainProcessor::syncDitherSettings()
{
    ditherEnabled = blockValues[blockSlot ("lim_dither_en")]->load() > onThreshold;
    ditherType = (int32_t) blockValues[blockSlot ("lim_dither_type")]->load();
    ditherBits = (int) blockValues[blockSlot ("lim_bitdepth")]->load() == 1 ? 16 : 24;
}

int MasteringChainProcessor::limiterTakeOverSamples (bool smooth) const noexcept
{
    // SMOOTH's partial stage also ramps its output in over its first samples after a restart.
    return smooth ? partialLimiter.getLatencySamples() + PartialLive::startRampLength : limiter.getLatencySamples();
}

void MasteringChainProcessor::runMainLimiter (juce::AudioBuffer<float>& buffer)
{
    limiter.process (buffer);
}

//==================================================================================================
void MasteringChainProcessor::runLimiterStage (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    auto& runOn = unitRunOn[5];
    bool returning = false;
    if (blockValues[blockSlot ("lim_power")]->load() > onThreshold)
    {
        returning = runOn <= 0;
        runOn = 16;
        limiterLeave = 0;
    }
    else if (runOn <= 0)
        return;
    else
    {
        // Switched off: the limiter runs on, but the input takes over the output inside the power
        // valley's hold (the jump in delay is not heard); the limiter is out of the chain from then.
        if (limiterResumeFill > 0)
        {
            // Switched off again before it took over the output: it was never heard.
            limiterResumeFill = 0;
            runOn = 0;
            return;
        }
        if (runOn == 16 && limiterLeave <= 0)
            limiterLeave = valleyLeadSamples();
        --runOn;
    }

    const double preEnergy = bufferEnergy (buffer);
    const bool wantSmooth = (int) blockValues[blockSlot ("lim_mode")]->load() == 3;

    const auto runEngine = [&] (bool smooth, juce::AudioBuffer<float>& target)
    {
        if (smooth)
        {
            // While it fades out into mode "-", SMOOTH watches twenty fixed bands instead of its nodes.
            partialLimiter.bandMode = (int) blockValues[blockSlot ("lim_mode")]->load() == 0 ? 1 : 0;
            partialLimiter.process (target);
        }
        else
            runMainLimiter (target);
    };
    // An engine about to take over starts from silence: nothing of what it held when it last ran.
    const auto clearEngine = [&] (bool smooth)
    {
        if (smooth)
            partialLimiter.resetState();
        else
            limiter.clearState();
    };
    const auto engineLatency = [&] (bool smooth) { return limiterTakeOverSamples (smooth); };

    // The side copy of the block, for an engine that runs without being heard yet.
    const int sideChannels = juce::jmin (buffer.getNumChannels(), stageSideBuffer.getNumChannels());
    juce::AudioBuffer<float> side (stageSideBuffer.getArrayOfWritePointers(), sideChannels, n);
    const auto copyToSide = [&]
    {
        for (int ch = 0; ch < sideChannels; ++ch)
            side.copyFrom (ch, 0, buffer, ch, 0, n);
    };

    if (returning)
    {
        // Back from out of the chain: the engine restarts from silence and takes over once its delay
        // holds only new audio (the power valley is silent then); until that moment the input passes.
        engineSwitching = false;
        engineSwitchGain = 1.0f;
        engineSwitchHold = 0;
        if (! noEngineCrossfade())
            smoothEngineActive = wantSmooth;
        clearEngine (noEngineCrossfade() ? wantSmooth : smoothEngineActive);
        limiterResumeFill = unitResumeSamples (5);
    }

    if (limiterLeave > 0)
    {
        // Leaving: the engine in use runs on the block; from the leave on the input (kept in the side
        // copy) takes over the output.
        copyToSide();
        runEngine (noEngineCrossfade() ? wantSmooth : smoothEngineActive, buffer);
        const int kept = juce::jmin (limiterLeave, n);
        if (kept < n)
            for (int ch = 0; ch < sideChannels; ++ch)
                buffer.copyFrom (ch, kept, side, ch, kept, n - kept);
        limiterLeave -= kept;
        if (limiterLeave <= 0)
        {
            limiterLeave = 0;
            runOn = 0;
            engineSwitching = false;
            engineSwitchGain = 1.0f;
            engineSwitchHold = 0;
        }
    }
    else if (limiterResumeFill > 0)
    {
        bool smooth = wantSmooth;
        if (! noEngineCrossfade() && wantSmooth != smoothEngineActive)
        {
            // A mode change while filling: the other engine fills instead.
            smoothEngineActive = wantSmooth;
            clearEngine (smooth);
            limiterResumeFill = juce::jmax (limiterResumeFill, engineLatency (smooth));
        }
        if (sideChannels > 0)
        {
            copyToSide();
            runEngine (smooth, side);
            const int passed = juce::jmin (limiterResumeFill, n);
            for (int ch = 0; ch < sideChannels; ++ch)
                if (passed < n)
                    buffer.copyFrom (ch, passed, side, ch, passed, n - passed);
            limiterResumeFill -= passed;
        }
        else
        {
            runEngine (smooth, buffer);
            limiterResumeFill = 0;
        }
    }
    else if (noEngineCrossfade())
    {
        runEngine (wantSmooth, buffer);
    }
    else
    {
        if (! engineSwitching && wantSmooth != smoothEngineActive)
        {
            // The incoming engine starts clean and runs beside the outgoing one until its delay holds
            // only new audio (plus 64 samples); then the two cross-fade over 5 ms. Both carry the same
            // programme, each at its own delay, so the level holds through the switch.
            engineSwitching = true;
            engineSwitchGain = 1.0f;
            clearEngine (! smoothEngineActive);
            engineSwitchHold = engineLatency (! smoothEngineActive) + 64;
        }

        if (engineSwitching && wantSmooth == smoothEngineActive && engineSwitchHold > 0)
        {
            // Switched back before anything of the incoming engine was heard.
            engineSwitching = false;
            engineSwitchHold = 0;
        }

        if (! engineSwitching || sideChannels <= 0)
        {
            runEngine (smoothEngineActive, buffer);
        }
        else
        {
            const bool incoming = ! smoothEngineActive;
            const bool towardsIncoming = wantSmooth == incoming;
            copyToSide();
            runEngine (smoothEngineActive, buffer);
            runEngine (incoming, side);

            const float step = 1.0f / (float) juce::jmax (0.005 * getSampleRate(), 1.0);
            for (int i = 0; i < n; ++i)
            {
                if (engineSwitchHold > 0)
                {
                    --engineSwitchHold;
                    continue;
                }
                engineSwitchGain = towardsIncoming ? juce::jmax (engineSwitchGain - step, 0.0f)
                                                   : juce::jmin (engineSwitchGain + step, 1.0f);
                for (int ch = 0; ch < sideChannels; ++ch)
                {
                    float* out = buffer.getWritePointer (ch);
                    const float in = side.getSample (ch, i);
                    out[i] = in + (out[i] - in) * engineSwitchGain;
                }
            }

            if (engineSwitchHold <= 0 && engineSwitchGain <= 0.0f)
            {
                smoothEngineActive = incoming;
                engineSwitching = false;
                engineSwitchGain = 1.0f;
            }
            else if (engineSwitchHold <= 0 && engineSwitchGain >= 1.0f && ! towardsIncoming)
            {
                engineSwitching = false;
            }
        }
    }

    const double postEnergy = bufferEnergy (buffer);
    pushLimiterEnergyRatio (energyRatioMeters[EnergyRatioLimiter], n, preEnergy, postEnergy,
                            blockValues[blockSlot ("lim_ingain")]->load());
}

void MasteringChainProcessor::applyDither (juce::AudioBuffer<float>& buffer)
{
    if (! ditherEnabled)
        return;

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (ditherChannels, buffer.getNumChannels());
    const float q = ditherBits == 16 ? 3.0517578e-05f : 1.1920929e-07f;
    const float invQ = 1.0f / q;
    constexpr float unit = 1.0f / 16777216.0f;

    const float* taps = nullptr;
    int numTaps = 0;
    switch (ditherType)
    {
        case 2: taps = shapedTaps; numTaps = 2; break;
        case 3: taps = opticalTaps; numTaps = 3; break;
        case 4: taps = heavyTaps; numTaps = 9; break;
        default: break;
    }
    const bool highPass = ditherType == 1;

    for (int k = 0; k < channels; ++k)
    {
        float* x = buffer.getWritePointer (k);
        uint32_t s = ditherRng[(size_t) k];
        float* error = ditherError[k];
        for (int i = 0; i < n; ++i)
        {
            const uint32_t r1 = xorshift (s);
            const uint32_t r2 = xorshift (r1);
            s = r2;
            const float u1 = (float) (r1 >> 8) * unit - 0.5f;
            const float u2 = (float) (r2 >> 8) * unit - 0.5f;
            float noise = (u1 + u2) * q;
            if (highPass)
            {
                const float d = noise;
                noise = d - ditherLastNoise[(size_t) k];
                ditherLastNoise[(size_t) k] = d;
            }

            float v = x[i];
            for (int j = 0; j < numTaps; ++j)
                v -= taps[j] * error[j];

            const float w = (v + noise) * invQ;
            const float y = q * std::trunc (w + std::copysign (0.49999997f, w));

            if (numTaps > 0)
            {
                for (int j = numTaps - 1; j > 0; --j)
                    error[j] = error[j - 1];
                error[0] = y - v;
            }
            x[i] = y;
        }
        ditherRng[(size_t) k] = s;
    }
}

namespace
{
using Vec8 = float __attribute__ ((vector_size (32)));
using Int8 = int __attribute__ ((vector_size (32)));

// jmax (peak, |y[i]|) over the run, in eight lanes: NaN never wins a comparison, so the order in
// which the lanes meet does not matter.
__attribute__ ((always_inline)) inline float largestMagnitudeBody (float peak, const float* y, int n) noexcept
{
    const Int8 noSign { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    Vec8 m {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Vec8 v;
        std::memcpy (&v, y + i, sizeof (v));
        const Vec8 a = (Vec8) ((Int8) v & noSign);
        m = m < a ? a : m;
    }
    for (int k = 0; k < 8; ++k)
        peak = juce::jmax (peak, m[k]);
    for (; i < n; ++i)
        peak = juce::jmax (peak, std::abs (y[i]));
    return peak;
}

float largestMagnitudePlain (float peak, const float* y, int n) noexcept
{
    return largestMagnitudeBody (peak, y, n);
}

KESTAL_TARGET_AVX2 float largestMagnitudeAvx2 (float peak, const float* y, int n) noexcept
{
    return largestMagnitudeBody (peak, y, n);
}

float largestMagnitude (float peak, const float* y, int n) noexcept
{
    return cpuHasAvx2() ? largestMagnitudeAvx2 (peak, y, n) : largestMagnitudePlain (peak, y, n);
}
} // namespace

void MasteringChainProcessor::measureTruePeak (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const bool clear = buffer.hasBeenCleared();

    const auto channelPeak = [&] (int ch) { return (clear || ch >= channels || n <= 0) ? 0.0f : buffer.getMagnitude (ch, 0, n); };
    const float peakL = channelPeak (0);
    const float peakR = channelPeak (1);

    float truePeak = 0.0f;
    if (truePeakOversampler != nullptr && n > 0 && channels > 0)
    {
        const int osChannels = juce::jmin (channels, (int) truePeakOversampler->numChannels);
        const int maxChunk = (int) juce::jmax<juce::uint32> (1, processSpec.maximumBlockSize);
        truePeakWork.setSize (juce::jmax (osChannels, truePeakWork.getNumChannels()), juce::jmax (n, truePeakWork.getNumSamples()),
                              true, false, true);
        for (int ch = 0; ch < osChannels; ++ch)
        {
            if (clear)
                truePeakWork.clear (ch, 0, n);
            else
                truePeakWork.copyFrom (ch, 0, buffer, ch, 0, n);
        }
        // The oversampler was prepared for the largest block; longer blocks go through in pieces.
        juce::dsp::AudioBlock<float> work (truePeakWork.getArrayOfWritePointers(), (size_t) osChannels, (size_t) n);
        for (int start = 0; start < n; start += maxChunk)
        {
            const int length = juce::jmin (maxChunk, n - start);
            auto up = truePeakOversampler->processSamplesUp (work.getSubBlock ((size_t) start, (size_t) length));
            for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
                truePeak = largestMagnitude (truePeak, up.getChannelPointer (ch), (int) up.getNumSamples());
        }
    }
    else
    {
        truePeak = channels > 1 ? juce::jmax (peakL, peakR) : peakL;
    }

    blockPeak = juce::jmax (peakL, peakR, truePeak);
}

void MasteringChainProcessor::computeOutputSafetyGain (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    limiterActive = blockValues[blockSlot ("lim_bypass")]->load() < onThreshold && blockValues[blockSlot ("lim_power")]->load() > onThreshold;

    const double a = std::exp (-(double) n / juce::jmax (0.53 * getSampleRate(), 1.0));
    float g = (float) (outputSafetyGain + (1.0 - outputSafetyGain) * (1.0 - a));
    if (limiterActive)
    {
        if (blockPeak > 1.0e-6f)
            g = juce::jmin (g, 0.9989f / blockPeak);
    }
    else
    {
        g = 1.0f;
    }
    outputSafetyGain = juce::jmax (g, 0.5f);
}

void MasteringChainProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    float limitGain = 1.0e9f;
    if (blockPeak > 1.0e-6f)
    {
        if (limiterActive)
            limitGain = 0.9989f / blockPeak;
        else if (unityOn)
            limitGain = 1.0f / blockPeak;
    }
    const float endGain = juce::jmin (limitGain, unityGain * outputSafetyGain);
    const float startGain = juce::jmin (limitGain, lastOutputGain);

    if ((std::abs (startGain - 1.0f) > 1.0e-4f || std::abs (endGain - 1.0f) > 1.0e-4f) && n > 0)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGainRamp (ch, 0, n, startGain, endGain);
    lastOutputGain = endGain;
    blockStartGain = startGain;
    blockEndGain = endGain;

    // The published true peak falls by at most 12.2 dB per second.
    float tp = levelDb (juce::jmax (startGain, endGain) * blockPeak);
    const float previous = publishedTruePeakDb.load();
    if (! (tp > previous))
        tp = juce::jmax (tp, previous - (float) (12.2 * n / juce::jmax (getSampleRate(), 1.0)));
    publishedTruePeakDb.exchange (tp);
}

void MasteringChainProcessor::publishGainReductions()
{
    auto& gr = publishedGainReduction;
    gr.grComp.exchange (compressor.grDb);
    gr.grDe1.exchange (deBand1.grDb.load (std::memory_order_relaxed));
    gr.grDe2.exchange (deBand2.grDb.load (std::memory_order_relaxed));
    const bool smooth = (int) blockValues[blockSlot ("lim_mode")]->load() == 3;
    gr.grLimiter.exchange (smooth ? partialLimiter.core.grTotalDb : limiter.grTotalDb);
}

void MasteringChainProcessor::meterOutputLevels (juce::AudioBuffer<float>& buffer)
{
    publishOutputLevels (buffer);
}
