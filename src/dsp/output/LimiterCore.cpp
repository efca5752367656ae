#include "dsp/output/LimiterCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double pi = 3.14159265358979323846;

// One-pole pole and step for a time constant t seconds at rate sr.
inline float poleFor (double t, double sr) { return (float) std::exp (-1.0 / (t * sr)); }
inline float stepFor (double t, double sr) { return 1.0f - poleFor (t, sr); }
inline float lowpassStepFor (double f, double sr) { return (float) (1.0 - std::exp (-2.0 * pi * f / sr)); }

inline float clamp01 (float v) noexcept { return std::min (1.0f, std::max (0.0f, v)); }

// Variant switches read at preparation.
struct PrepareSwitches
{
    double span5 = 0.0;
    double peakWindowMs = 1.8;
    int peakShape = 1;
};

const PrepareSwitches& prepareSwitches()
{
    static const PrepareSwitches s = []
    {
        PrepareSwitches v;
        if (const char* e = std::getenv ("KESTAL_SPAN5")) v.span5 = std::atof (e);
        if (const char* e = std::getenv ("KESTAL_PKWIN_MS")) v.peakWindowMs = std::atof (e);
        if (const char* e = std::getenv ("KESTAL_PKSHAPE")) v.peakShape = std::atoi (e);
        return v;
    }();
    return s;
}

void designSection (LimiterCore::Biquad& s, bool highPass, double f, double sr)
{
    const double w = 2.0 * pi * f / sr;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 1.41421356;
    const double a0 = 1.0 + alpha;
    if (highPass)
    {
        s.b0 = (float) ((1.0 + cw) / (2.0 * a0));
        s.b1 = (float) (-(1.0 + cw) / a0);
    }
    else
    {
        s.b0 = (float) ((1.0 - cw) / (2.0 * a0));
        s.b1 = (float) ((1.0 - cw) / a0);
    }
    s.b2 = s.b0;
    s.a1 = (float) (-2.0 * cw / a0);
    s.a2 = (float) ((1.0 - alpha) / a0);
    s.z1[0] = s.z1[1] = s.z2[0] = s.z2[1] = 0.0f;
}
} // namespace

// Values derived once per block from the mode and IMPACT.
struct LimiterCore::BlockShape
{
    int modeIndex = 0;
    float impactPos = 0.0f, impactNeg = 0.0f;
    float shapeW0 = 1.0f;
    float envAttackMs = 5.8f;
    float envAttackCoef = 0.0f;
    float stereoReleaseMix = 0.0f;
    bool cleanMode = false;
    bool standardShape = false;
    float peakWindowScale = 1.35f;
    int effectiveWindow = 8;
    float imageDepth = 0.0f;
    float smoothDuckGain = 1.0f, smoothLiftDb = 0.0f;
    float satAmount = 0.0f, satLinear = 0.0f, satCubic = 0.0f, satQuintic = 0.0f, satAsymFloor = 0.0f;
    int longWindowSamples = 0;
    bool ispAvailable = false;
    double grSum = 0.0;
};

LimiterCore::LimiterCore()
{
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
}

LimiterCore::~LimiterCore() = default;

int LimiterCore::getLatencySamples() const noexcept
{
    return prepared ? lookaheadSamples + os2xLatency + governorDelay : 0;
}

float LimiterCore::ispDiscount()
{
    static const float value = []
    {
        const char* e = std::getenv ("KESTAL_ISPDISC");
        if (e == nullptr)
            return 0.8f;
        const double v = std::atof (e);
        if (! std::isfinite (v))
            return 0.8f;
        return (float) std::min (1.0, std::max (0.0, v));
    }();
    return value;
}

//==================================================================================================
void LimiterCore::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (! (spec.sampleRate > 0.0) || ! std::isfinite (spec.sampleRate))
    {
        // Nothing sensible can be designed for this rate: stay (or become) a pass-through.
        prepared = false;
        lookaheadSamples = 0;
        os2xLatency = 0;
        governorDelay = 0;
        grDb = 0.0f;
        return;
    }

    const double sr = spec.sampleRate;
    const auto& sw = prepareSwitches();
    const int maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    const int numChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    // The core works on at most two channels; its oversamplers and work buffer always hold both.
    const int workChannels = std::max (2, numChannels);

    // 1.
    std::fill (&contactDelayRing[0][0], &contactDelayRing[0][0] + 2 * contactRingSize, 0.0f);
    contactDelayPos = 0;
    clipPrev[0] = clipPrev[1] = 0.0f;
    satResidueLp[0] = satResidueLp[1] = 0.0f;
    outSmoothA[0] = outSmoothA[1] = outSmoothB[0] = outSmoothB[1] = 0.0f;
    std::fill (std::begin (gainSmooth), std::end (gainSmooth), 1.0f);

    // 2.-4.
    coefLp700 = lowpassStepFor (700.0, sr);
    if (sw.span5 > 0.0)
        spanLength = std::max ((int) (sw.span5 * 0.001 * sr / 3.0), 8);
    else
        spanLength = std::max ((int) (0.008 * sr / 3.0), 32);
    spanLength = std::min (spanLength, 2047);
    coefLp300 = (float) (1.0 - std::exp (-2.0 * pi * 300.0 / std::max (sr, 8000.0)));

    // 5.-6. Peak window (half length) and its shapes.
    {
        double len = sw.peakWindowMs * 0.0005 * sr;
        if (! std::isfinite (len)) len = 8.0;
        len = std::min (511.0, std::max (8.0, len));
        peakWindowLen = std::max (8, std::min (511, (int) len));
    }
    std::fill (std::begin (peakWindow), std::end (peakWindow), 0.0f);
    std::fill (std::begin (peakGauss), std::end (peakGauss), 0.0f);
    for (int i = 0; i <= peakWindowLen; ++i)
    {
        const double x = (double) i / (double) peakWindowLen;
        peakWindow[i] = sw.peakShape == 1 ? (float) std::exp (-0.5 * (2.5 * x) * (2.5 * x))
                                          : (float) (0.5 + 0.5 * std::cos (pi * x));
        peakGauss[i] = (float) std::exp (-0.5 * (1.6 * x) * (1.6 * x));
    }

    // 7. The detector rings start from silence.
    std::fill (std::begin (peakRing), std::end (peakRing), 0.0f);
    std::fill (std::begin (rawPeakRing), std::end (rawPeakRing), 0.0f);
    std::fill (&channelPeakRing[0][0], &channelPeakRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&channelIspRing[0][0], &channelIspRing[0][0] + 2 * ringSize, 0.0f);
    {
        const double t = std::tan (2.0 * pi * 100.0 / sr);
        phaseRotCoef = (float) ((t - 1.0) / (t + 1.0));
        std::fill (&phaseRotState[0][0], &phaseRotState[0][0] + 8, 0.0f);
    }

    // 8.
    spanCompDelay = 0;
    if (sw.span5 > 0.0)
    {
        const int n = (int) (0.008 * sr) - 3 * spanLength;
        spanCompDelay = n < -1 ? 0 : std::min (n, 2046) + 1;
    }

    // 9.
    std::fill (&releaseRing[0][0], &releaseRing[0][0] + 2 * ringSize, 1.0f);
    for (int st = 0; st < 3; ++st)
    {
        spanPos[st] = 0;
        spanSum[st][0] = spanSum[st][1] = (double) spanLength;
        std::fill (&spanRing[st][0][0], &spanRing[st][0][0] + 2 * ringSize, 1.0f);
    }
    boxFastGain[0] = boxFastGain[1] = 1.0f;

    // 10.-11.
    c4ms = poleFor (0.004, sr);
    for (auto& set : splitSection)
    {
        for (int k = 0; k < 10; ++k)
        {
            const bool hp = (k == 2 || k == 3 || k == 6 || k == 7);
            const double f = k < 4 ? 160.0 : 3200.0;
            designSection (set[k], hp, f, sr);
        }
    }

    // 12.
    if (workBuffer.getNumChannels() != workChannels || workBuffer.getNumSamples() != maxBlock)
        workBuffer.setSize (workChannels, maxBlock, false, false, true);

    // 13. The contact stage's 2x oversampler.
    os2x = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) workChannels, 1,
                                                              juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                              true, false);
    os2x->initProcessing ((size_t) maxBlock);
    os2x->reset();
    const int os2xCeil = (int) std::ceil (os2x->getLatencyInSamples());

    // 14.-17. Governor.
    const bool noGovernor = std::getenv ("KESTAL_NOGOV") != nullptr;
    governorEnabled = ! noGovernor;

    for (int m = 0; m < 32; ++m)
        for (int t = 0; t < 48; ++t)
            ispTaps[m][t] = ispTapsT[t][m] = 0.0f;
    for (int m = 1; m < 32; ++m)
    {
        for (int t = 0; t < 48; ++t)
        {
            const double x = (double) (t - 23) - (double) m / 32.0;
            const double s = std::sin (pi * x) / (pi * x);
            const double v = 0.35875 - 0.48829 * std::cos (2.0 * pi * t / 47.0) + 0.14128 * std::cos (4.0 * pi * t / 47.0)
                             - 0.01168 * std::cos (6.0 * pi * t / 47.0);
            ispTaps[m][t] = ispTapsT[t][m] = (float) (s * v);
        }
    }

    governorDelay = noGovernor ? 0 : governorBase + 56;
    governorCoef = stepFor (0.002, sr);
    governorGain = 1.0f;
    governorPos = 0;
    std::fill (&governorRing[0][0], &governorRing[0][0] + 2 * governorRingSize, 0.0f);
    std::fill (std::begin (governorPeakRing), std::end (governorPeakRing), 0.0f);
    std::fill (std::begin (engageRing), std::end (engageRing), engaged ? 1.0f : 0.0f);

    // 18.-20.
    os2xLatency = std::min (std::max (os2xCeil, 0), 63);
    sampleRate = (float) sr;
    lookaheadSamples = std::max (1, std::min (2047, (int) (0.008 * sampleRate)));
    std::fill (&lookaheadRing[0][0], &lookaheadRing[0][0] + 4 * ringSize, 0.0f);
    lookaheadWritePos = 0;

    // 21.-24.
    preparedSpec = spec;
    prepared = true;
    prepareOversampling (spec);
    if (ispBuffer.getNumChannels() != workChannels || ispBuffer.getNumSamples() != maxBlock)
        ispBuffer.setSize (workChannels, maxBlock, false, false, true);
    if (dryBuffer.getNumChannels() != workChannels || dryBuffer.getNumSamples() != maxBlock)
        dryBuffer.setSize (workChannels, maxBlock, false, false, true);
    ispPeak.assign ((size_t) maxBlock, 0.0f);
    ispPeakL.assign ((size_t) maxBlock, 0.0f);
    ispPeakR.assign ((size_t) maxBlock, 0.0f);

    // 25.-26. Sliding minima and detectors: a core that has seen silence for a long time.
    for (int ch = 0; ch < 2; ++ch)
    {
        gainDequeHead[ch] = gainDequeTail[ch] = 0;
        longDequeHead[ch] = longDequeTail[ch] = 0;
        std::fill (std::begin (gainRing[ch]), std::end (gainRing[ch]), 1.0f);
        std::fill (std::begin (longRing[ch]), std::end (longRing[ch]), 1.0f);
        gainA[ch] = gainB[ch] = 1.0f;
        releaseHold[ch] = 1048576;
    }
    sampleCount = 0;
    peakFast = avg4 = riseSm = 0.0f;
    lowMonoLp[0] = lowMonoLp[1] = 0.0f;
    lowEnv = fullEnv = lowGuard = 0.0f;

    // 27.-29.
    engageGain = engaged ? 1.0f : 0.0f;
    fadeStart = engageGain;
    std::fill (std::begin (engageRing), std::end (engageRing), engageGain);
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
    updateTimeConstants();
}

void LimiterCore::updateTimeConstants()
{
    if (! (sampleRate > 0.0f))
        return;

    const double sr = sampleRate;
    const double rel = releaseMs;
    const double r = rel / 1000.0;

    coefLp130 = lowpassStepFor (130.0, sr);
    coef60ms = poleFor (0.060, sr);
    k250ms[0] = stepFor (0.25, sr);
    k250ms[1] = stepFor (0.015, sr);
    k1_2ms = stepFor (0.0012, sr);
    k10ms = stepFor (0.010, sr);
    k4ms = stepFor (0.004, sr);
    cRelQuarter = poleFor (std::max (0.25 * r, 0.015), sr);
    cRelFull = poleFor (std::max (r, 0.020), sr);
    releaseRatio = (float) std::min (8.0, std::max (0.25, r / 0.06));
    {
        const int n = (int) (0.034 * sr);
        longDelaySamples = lookaheadSamples > n ? lookaheadSamples : std::min (n, 2047);
    }
    kRelease = stepFor (std::max (rel, 10.0) * 0.001, sr);
    c25ms = poleFor (0.025, sr);
    coefLp160 = lowpassStepFor (160.0, sr);
}

void LimiterCore::prepareOversampling (const juce::dsp::ProcessSpec& spec)
{
    if (ispFactorExp > 0)
    {
        const int channels = std::max (2, (int) spec.numChannels);
        const int factorExp = std::min (ispFactorExp, 4);
        ispOversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, (size_t) factorExp,
                                                                           juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                                           true, false);
        ispOversampler->initProcessing ((size_t) std::max<juce::uint32> (spec.maximumBlockSize, 1));
        ispOversampler->reset();
    }
    else
    {
        ispOversampler.reset();
    }
    ispRebuildPending = false;
}

//==================================================================================================
void LimiterCore::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (! prepared || numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        grDb = 0.0f;
        return;
    }

    juce::ScopedNoDenormals noDenormals;
    const int maxBlock = (int) std::max<juce::uint32> (preparedSpec.maximumBlockSize, 1);
    if (numSamples <= maxBlock)
    {
        processChunk (buffer);
        return;
    }

    // A block longer than prepared is limited in prepared-size pieces; grDb is their mean.
    double grSum = 0.0;
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processChunk (view);
        grSum += (double) grDb * n;
    }
    grDb = (float) (grSum / numSamples);
}

void LimiterCore::computeBlockShape (BlockShape& s) const noexcept
{
    s.modeIndex = std::min (4, std::max (0, mode));
    const int m = s.modeIndex;
    const float amount = impactAmount;
    s.impactPos = std::max (0.0f, std::min (1.0f, impact));
    s.impactNeg = std::max (0.0f, std::min (1.0f, -impact));

    // 1. Attack.
    static constexpr float attackImpact[5] = { 0.06f, 0.14f, 0.04f, 0.14f, 0.10f };
    s.envAttackMs = 5.8f;
    if (s.impactPos > 1.0e-4f || s.impactNeg > 1.0e-4f)
        s.envAttackMs = std::min (9.5f, std::max (3.2f, 5.8f * (1.0f + attackImpact[m] * s.impactPos + 0.1f * s.impactNeg)));
    s.envAttackCoef = std::exp (-1.0f / (s.envAttackMs * 0.001f * sampleRate));

    // 2.
    s.shapeW0 = 1.0f + 0.01f * s.impactPos;
    s.stereoReleaseMix = 0.6f * stereoRelease;
    s.cleanMode = m == 4;
    s.standardShape = m == 1;

    // 4. Saturation shaping (STANDARD).
    s.satAmount = s.satLinear = s.satCubic = s.satQuintic = 0.0f;
    if (m == 1)
    {
        s.satAmount = amount < 0.5f ? 0.2f + 0.4f * (0.5f - amount) : 0.2f;
        s.satLinear = std::max (0.0f, 0.6f * (0.5f - amount));
        s.satCubic = amount <= 0.5f ? 0.5f * amount : 0.25f + 0.2f * (amount - 0.5f);
        s.satQuintic = 0.3f * std::max (0.0f, 2.0f * (amount - 0.5f));
    }
    s.satAsymFloor = 0.85f - 0.7f * amount;

    // 5. Peak window width and image depth.
    if (m == 4)
        s.peakWindowScale = 1.45f;
    else if (m == 1)
        s.peakWindowScale = 1.388f + 2.424f * std::max (0.0f, 0.5f - amount);
    else
        s.peakWindowScale = 1.35f;
    s.effectiveWindow = std::min (peakWindowLen, std::max (8, (int) ((float) peakWindowLen * s.peakWindowScale / 1.8f)));
    s.imageDepth = m == 0 ? amount : 0.0f;

    // 6. SMOOTH.
    s.smoothLiftDb = 0.0f;
    s.smoothDuckGain = 1.0f;
    if (m == 3)
    {
        s.smoothLiftDb = 5.0f * std::max (0.0f, 2.0f * (amount - 0.5f));
        if (amount < 0.5f)
            s.smoothDuckGain = std::pow (10.0f, -4.0f * 2.0f * (0.5f - amount) / 20.0f);
    }

    // 7. Long minimum window.
    {
        const float t = m == 2 ? 20.0f * amount + 14.0f : 12.0f;
        s.longWindowSamples = std::max (lookaheadSamples, (int) (t * 0.001f * sampleRate));
    }
}

void LimiterCore::processChunk (juce::AudioBuffer<float>& buffer)
{
    // 1.
    const int channelCount = std::min (buffer.getNumChannels(), 2);
    const int blockSize = buffer.getNumSamples();
    const bool inputClear = buffer.hasBeenCleared();

    // 2. Link remap.
    if (link < 0.999f)
    {
        static constexpr float px[5] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
        static constexpr float py[5] = { 0.0f, 0.265f, 0.40f, 0.67f, 1.0f };
        const float l = std::max (0.0f, link);
        int seg = 1;
        while (seg < 4 && px[seg] < l)
            ++seg;
        effectiveLink = py[seg - 1] + (py[seg] - py[seg - 1]) * (l - px[seg - 1]) / (px[seg] - px[seg - 1]);
    }
    else
    {
        effectiveLink = link;
    }

    // 3. Dry copy.
    for (int ch = 0; ch < channelCount; ++ch)
    {
        if (inputClear)
            dryBuffer.clear (ch, 0, blockSize);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);
    }

    BlockShape shape;
    computeBlockShape (shape);

    // 4. Image width (mode 0, stereo).
    if (shape.modeIndex == 0 && channelCount == 2)
    {
        const float u = impactAmount - 0.5f;
        if (u != 0.0f && ! inputClear)
        {
            const float s = std::pow (10.0f, u * (u >= 0.0f ? 4.0f : 3.0f) / 20.0f);
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            for (int i = 0; i < blockSize; ++i)
            {
                const float mid = (l[i] + r[i]) * 0.5f;
                const float side = s * (l[i] - r[i]) * 0.5f;
                l[i] = mid + side;
                r[i] = mid - side;
            }
        }
    }

    // 5. Oversampler rebuild.
    if (ispRebuildPending && prepared)
        prepareOversampling (preparedSpec);

    // 6. Input gain (every channel).
    if (std::abs (inputGain - 1.0f) > 1.0e-6f)
        buffer.applyGain (0, blockSize, inputGain);

    // 8. Inter-sample peaks of the block.
    detectIsp (buffer, channelCount, blockSize, shape);

    // 9. (block shape, computed above) and the block's engage start.
    {
        const float amount = impactAmount;
        float c = 0.26f;
        if (shape.modeIndex == 2)
            c = std::min (0.7f, std::max (0.0f, (amount - 0.5f) * 0.44f + 0.44f));
        else if (shape.modeIndex == 1)
            c = std::min (0.58f, std::max (0.0f, (amount - 0.5f) * 0.64f + 0.26f));
        clipAllowance = std::pow (std::pow (10.0f, (0.6f + 2.2f * c) / 20.0f), 0.5f);
    }
    fadeStart = engageGain;

    // 10.
    sampleLoop (buffer, channelCount, blockSize, shape);

    // 11. Contact stage.
    if (os2x != nullptr)
        contactStage (buffer, channelCount, blockSize, shape);
    else
        plainKnee (buffer, channelCount, blockSize);

    // 12. Gain reduction of the block.
    grDb = (engageGain > 1.0e-4f && blockSize > 0) ? (float) (shape.grSum / blockSize) : 0.0f;

    // 13. True-peak governor.
    if (governorEnabled)
        governorStage (buffer, channelCount, blockSize);
}


//==================================================================================================
// Inter-sample peaks of the block, measured on an oversampled copy (never brought back down).
void LimiterCore::detectIsp (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    s.ispAvailable = false;
    if (ispOversampler == nullptr || ispFactorExp <= 0)
        return;

    const bool clear = buffer.hasBeenCleared();
    for (int ch = 0; ch < channelCount; ++ch)
    {
        if (clear)
            ispBuffer.clear (ch, 0, blockSize);
        else
            ispBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);
    }

    juce::dsp::AudioBlock<float> block (ispBuffer);
    auto sub = block.getSubsetChannelBlock (0, (size_t) channelCount).getSubBlock (0, (size_t) blockSize);
    const auto up = ispOversampler->processSamplesUp (sub);
    const int factor = (int) (up.getNumSamples() / (size_t) blockSize);
    const int upLen = (int) up.getNumSamples();

    const float* u0 = up.getChannelPointer (0);
    const float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;
    for (int i = 0; i < blockSize; ++i)
    {
        const int from = i * factor;
        const int to = std::min (from + factor, upLen);
        float pl = 0.0f, pr = 0.0f;
        for (int k = from; k < to; ++k)
            pl = std::max (pl, std::abs (u0[k]));
        ispPeakL[(size_t) i] = pl;
        if (u1 != nullptr)
        {
            for (int k = from; k < to; ++k)
                pr = std::max (pr, std::abs (u1[k]));
            ispPeakR[(size_t) i] = pr;
        }
        ispPeak[(size_t) i] = std::max (pl, pr);
    }
    s.ispAvailable = true;
}

//==================================================================================================
// Detection of one input sample: lookahead-independent levels, ring writes at sampleCount and the
// detector states (band shares, low-frequency guard, transient measure).
LimiterCore::Detection LimiterCore::detectSample (float x0, float x1, int channelCount, const float* isp) noexcept
{
    Detection det;
    const bool stereo = channelCount == 2;
    const bool smoothMode = mode == 3;
    const float discount = ispDiscount();
    const float lowWeight = 0.62f;
    const float ratioK = 1.0f - std::exp (-1.0f / (0.003f * sampleRate));
    const float x[2] = { x0, stereo ? x1 : x0 };
    const float ax[2] = { std::abs (x[0]), std::abs (x[1]) };
    const int idx = (int) (sampleCount & ringMask);
    const bool bandPath = stereo && link < 0.999f;
    const float lk = bandPath ? effectiveLink : link;
    det.bandPath = bandPath;

    const float detectFloor = std::max (0.76f, lowGuard);
    float* channelPeak = det.channelPeak;
    float* bandLevel = det.bandLevel;
    float* hiLevel = det.hiLevel;
    float* smoothLevel = det.smoothLevel;
    channelPeak[0] = ax[0];
    channelPeak[1] = ax[1];

    const float m = stereo ? (x[0] + x[1]) * 0.5f : x[0];
    {
        auto* sec = splitSection[0];
        if (smoothMode)
            det.smoothLevelMono = std::abs (sec[9].run (sec[8].run (m, 0), 0));
        const float low = sec[1].run (sec[0].run (m, 0), 0);
        const float hi = sec[3].run (sec[2].run (m, 0), 0);
        const float mid = sec[5].run (sec[4].run (hi, 0), 0);
        const float high = sec[7].run (sec[6].run (hi, 0), 0);
        const float aLow = std::abs (low), aHi = std::abs (hi), aMid = std::abs (mid), aHigh = std::abs (high);
        bandRatio[0] += ratioK * (aLow / (aLow + aHi + 1.0e-9f) - bandRatio[0]);
        bandRatio[1] += ratioK * (aHigh / (aHigh + aMid + 1.0e-9f) - bandRatio[1]);
        const float b = std::max ({ aMid, 0.44f * std::abs (m), lowWeight * aLow, std::max (aHi, aHigh) });
        bandLevel[0] = bandLevel[1] = b;
        det.hiLevelMono = aHi;
        hiLevel[0] = hiLevel[1] = aHi;
        smoothLevel[0] = smoothLevel[1] = det.smoothLevelMono;
    }
    if (bandPath)
    {
        auto* sec = splitSection[1];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float xc = x[ch];
            const float low = sec[1].run (sec[0].run (xc, ch), ch);
            const float hi = sec[3].run (sec[2].run (xc, ch), ch);
            const float mid = sec[5].run (sec[4].run (hi, ch), ch);
            const float high = sec[7].run (sec[6].run (hi, ch), ch);
            bandLevel[ch] = std::max ({ std::abs (mid), 0.44f * ax[ch], lowWeight * std::abs (low),
                                        std::max (std::abs (hi), std::abs (high)) });
            hiLevel[ch] = std::abs (hi);
            if (smoothMode)
                smoothLevel[ch] = std::abs (sec[9].run (sec[8].run (xc, ch), ch));
        }
    }
    det.linkedBandLevel = stereo ? std::max (bandLevel[0], bandLevel[1]) : bandLevel[0];
    const float g = stereo ? std::max (ax[0], ax[1]) : ax[0];

    if (isp != nullptr)
    {
        const float p = isp[0];
        const float a = (g < p && discount < 1.0f) ? g + discount * (p - g) : p;
        rawPeakRing[idx] = std::max (p, g);
        for (int ch = 0; ch < channelCount && ch < 2; ++ch)
        {
            const float own = isp[1 + ch];
            const float c = ax[ch] + lk * (own + lk * (a - own) - ax[ch]);
            channelIspRing[ch][idx] = std::max (own, ax[ch]);
            channelPeak[ch] = std::max (c, ax[ch]);
            bandLevel[ch] = std::max (detectFloor * c, bandLevel[ch]);
        }
        det.linkedBandLevel = std::max (detectFloor * a, det.linkedBandLevel);
        det.linkedPeak = std::max (a, g);
    }
    else
    {
        rawPeakRing[idx] = g;
        // Keep the per-channel inter-sample history current with the sample peaks, so that no
        // stale values from an earlier oversampler setting reach the residual pass.
        for (int ch = 0; ch < channelCount && ch < 2; ++ch)
            channelIspRing[ch][idx] = ax[ch];
        det.linkedPeak = g;
    }
    peakRing[idx] = det.linkedPeak;
    for (int ch = 0; ch < channelCount && ch < 2; ++ch)
        channelPeakRing[ch][idx] = channelPeak[ch];

    // Low-frequency guard.
    {
        const float a = stereo ? (x[0] + x[1]) * 0.5f : x[0];
        lowMonoLp[0] += (a - lowMonoLp[0]) * coefLp130;
        lowMonoLp[1] += (lowMonoLp[0] - lowMonoLp[1]) * coefLp130;
        const float s2 = std::abs (lowMonoLp[1]);
        const float aa = std::abs (a);
        lowEnv = s2 > lowEnv ? s2 : lowEnv * coef60ms + (1.0f - coef60ms) * s2;
        fullEnv = aa > fullEnv ? aa : fullEnv * coef60ms + (1.0f - coef60ms) * aa;
        const float lowShare = lowEnv / (fullEnv + 1.0e-6f);
        const float target = clamp01 ((lowShare - 0.5f) * 4.0f);
        lowGuard += (target - lowGuard) * (target > lowGuard ? k250ms[1] : k250ms[0]);
    }

    // Transient measure.
    const float lp = det.linkedPeak;
    peakFast = lp > peakFast ? lp : peakFast + (lp - peakFast) * k1_2ms;
    avg4 += (lp - avg4) * k4ms;
    {
        const float rr = clamp01 ((peakFast - avg4) / (0.5f * avg4 + 1.0e-4f));
        riseSm = rr > riseSm ? rr : riseSm + (rr - riseSm) * k10ms;
    }
    return det;
}

// The deepest windowed reduction any local peak of 'ring' within +-window of 'centre' asks for.
float LimiterCore::windowPass (const float* ring, int64_t centre, int window, float gain, float threshold) const noexcept
{
    float o = 0.0f;
    const int n = peakWindowLen;
    for (int k = -window; k <= window; ++k)
    {
        const int64_t idx = centre + k;
        const float v = ring[idx & ringMask];
        if (v * gain > threshold && v >= ring[(idx - 1) & ringMask] && v >= ring[(idx + 1) & ringMask])
        {
            const int j = std::min (std::abs (k) * n / window, 511);
            o = std::max (o, (1.0f - threshold / (v * gain)) * peakWindow[j]);
        }
    }
    return o;
}

void LimiterCore::sampleLoop (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    const float sr = sampleRate;
    const int modeIndex = s.modeIndex;
    const bool stereo = channelCount == 2;
    const float amount = impactAmount;
    const float cg = ceilingGain;

    // Per-block constants of the detector, envelope and peak window.
    const float openRiseC = std::exp (-1.0f / (0.005f * sr));
    const float openFallC = std::exp (-1.0f / (0.4f * sr));
    const float headroom = s.cleanMode ? 1.1220185f : 1.4125375f;
    const float attackC = modeIndex == 2 ? std::exp (-1.0f / ((2.0f + 16.0f * amount) * 0.001f * sr))
                                         : std::max (c4ms, s.envAttackCoef);
    const float liftWeight = modeIndex == 1 ? std::max (0.0f, 2.0f * amount - 1.0f)
                           : modeIndex == 2 ? 0.9f * amount : 0.0f;
    const float holdScale = 1.0f / (60.0f * releaseRatio * 0.001f * sr);
    const int longWindow = std::max (1, std::min (s.longWindowSamples, longRingSize - 1));
    const float smoothLiftGain = std::pow (10.0f, -s.smoothLiftDb / 20.0f);
    const bool smoothMode = modeIndex == 3;

    const float engageTarget = engaged ? 1.0f : 0.0f;
    const float engageStep = 1.0f / std::max (0.02f * sr, 1.0f);

    const int window = std::max (1, s.effectiveWindow);
    const float windowT = cg * 0.9995f;
    const float residualT = windowT * (s.cleanMode ? 0.99195f : 0.99426f);
    const int residualSpan = std::max (8, window / 8);
    const bool imageBlend = modeIndex == 0 && s.imageDepth > 0.001f && stereo;

    float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (stereo ? 1 : 0) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (stereo ? 1 : 0) };

    for (int i = 0; i < blockSize; ++i)
    {
        const float x[2] = { out[0][i], out[1][i] };

        // Lookahead write.
        const int w = lookaheadWritePos;
        for (int ch = 0; ch < 2; ++ch)
        {
            lookaheadRing[ch][w] = x[ch];
            lookaheadRing[2 + ch][w] = dry[ch][i];
        }
        const int r = (w - lookaheadSamples) & ringMask;

        float ispv[3] = { 0.0f, 0.0f, 0.0f };
        if (s.ispAvailable)
        {
            ispv[0] = ispPeak[(size_t) i];
            ispv[1] = ispPeakL[(size_t) i];
            ispv[2] = ispPeakR[(size_t) i];
        }
        const Detection det = detectSample (x[0], x[1], channelCount, s.ispAvailable ? ispv : nullptr);
        const bool bandPath = det.bandPath;
        const float lk = bandPath ? effectiveLink : link;
        const float linkAmt = lk * (1.0f - 0.7f * s.imageDepth);
        const float* channelPeak = det.channelPeak;
        const float* bandLevel = det.bandLevel;
        const float* hiLevel = det.hiLevel;
        const float* smoothLevel = det.smoothLevel;
        const float smoothLevelMono = det.smoothLevelMono;
        const float linkedBandLevel = det.linkedBandLevel;
        const float linkedPeak = det.linkedPeak;

        //------------------------------------------------------------------ gain envelope
        const float prevA[2] = { gainA[0], gainA[1] };
        const float prevB[2] = { gainB[0], gainB[1] };
        float channelGain[2] = { 1.0f, 1.0f };
        float h = 1.0f;
        const float riseLift = std::pow (riseSm, 0.75f) * (1.0f - 0.5f * lowGuard * (1.0f - riseSm));

        for (int ch = 0; ch < channelCount; ++ch)
        {
            if (ch == 0)
            {
                const float o = clamp01 ((bandRatio[1] - 0.15f) / 0.15f) * riseSm;
                const float c = openEnv < o ? openRiseC : openFallC;
                openEnv += (o - openEnv) * (1.0f - c);
            }
            const float liftAmount = clamp01 (2.5f * openEnv) * (1.0f - bandRatio[0]);
            const float T = headroom * cg * (1.0f + 0.25892544f * liftAmount);

            float P = channelPeak[ch] + (linkedPeak - channelPeak[ch]) * lk;
            if (smoothMode && s.smoothDuckGain < 0.9999f)
                P = std::max (P * s.smoothDuckGain, bandPath ? smoothLevel[ch] : smoothLevelMono);
            if (smoothMode && s.smoothLiftDb > 0.0f)
                P = std::max (P * smoothLiftGain, hiLevel[ch]);
            const float D = bandLevel[ch] + (linkedBandLevel - bandLevel[ch]) * linkAmt;

            const float dg = (D > 1.0e-9f && D > T) ? T / D : 1.0f;
            float target = dg;
            if (P > 1.0e-9f && P > s.shapeW0 * T)
                target = std::min (target, s.shapeW0 * T / P);

            float lifted = 1.0f;
            if (target < 1.0f)
            {
                lifted = std::min (1.0f, target * (1.0f + (clipAllowance - 1.0f) * (0.3f + 0.7f * liftWeight) * riseLift));
                if (modeIndex == 2 && amount > 0.5f)
                    lifted *= 1.0f - 0.48f * (amount - 0.5f) * riseSm * clamp01 (8.0f * (1.0f - target));
            }

            // Sliding minimum over the long window (monotonic deque of sample indexes).
            longRing[ch][sampleCount & longRingMask] = lifted;
            {
                int64_t& head = longDequeHead[ch];
                int64_t& tail = longDequeTail[ch];
                int64_t* dq = longDeque[ch];
                while (tail > head && longRing[ch][dq[(tail - 1) & longRingMask] & longRingMask] >= lifted)
                    --tail;
                dq[tail & longRingMask] = sampleCount;
                ++tail;
                while (dq[head & longRingMask] <= sampleCount - longWindow)
                    ++head;
            }
            const float mn = longRing[ch][longDeque[ch][longDequeHead[ch] & longRingMask] & longRingMask];

            // Program-dependent release.
            releaseHold[ch] = mn < 0.995f * prevB[ch] ? 0 : std::min (releaseHold[ch] + 1, 16777216);
            const float f = clamp01 ((float) releaseHold[ch] * holdScale);
            const float relC = cRelQuarter + (cRelFull - cRelQuarter) * f;

            gainA[ch] += (mn - gainA[ch]) * (1.0f - (mn < gainA[ch] ? attackC : relC));
            gainB[ch] += (gainA[ch] - gainB[ch]) * (1.0f - (gainA[ch] < gainB[ch] ? attackC : relC));
            channelGain[ch] = gainB[ch];
            h = std::min (h, channelGain[ch]);
        }

        // Stereo release: a releasing channel is held back by the other.
        if (s.stereoReleaseMix > 1.0e-4f && stereo)
        {
            const float rate = std::min (480.0f * s.stereoReleaseMix * s.stereoReleaseMix / sr, 1.0f);
            const float mA = std::min (gainA[0], gainA[1]);
            const float mB = std::min (gainB[0], gainB[1]);
            if (link >= 0.999f)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    gainA[ch] += (mA - gainA[ch]) * rate;
                    gainB[ch] += (mB - gainB[ch]) * rate;
                }
            }
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float wgt = clamp01 (45.0f * (1.0f - prevB[ch]));
                    if (gainA[ch] > prevA[ch])
                        gainA[ch] += (mA - gainA[ch]) * rate * wgt;
                    if (gainB[ch] > prevB[ch])
                        gainB[ch] += (mB - gainB[ch]) * rate * wgt;
                }
            }
        }

        // Engage ramp.
        if (engageGain < engageTarget)
            engageGain = std::min (engageTarget, engageGain + engageStep);
        else if (engageGain > engageTarget)
            engageGain = std::max (engageTarget, engageGain - engageStep);
        engageGain = clamp01 (engageGain);

        //------------------------------------------------------------------ peak window
        float peakWindowGain[2] = { 1.0f, 1.0f };
        {
            const int64_t c = sampleCount - lookaheadSamples;
            const float gl = std::max (stereo ? std::min (channelGain[0], channelGain[1]) : channelGain[0], 1.0e-6f);
            float o = windowPass (peakRing, c, window, gl, windowT);
            if (s.standardShape && amount < 0.5f && o > 1.0e-4f)
            {
                const float sb = clamp01 ((bandRatio[1] - 0.3f) * 2.857143f);
                const float dd = 2.0f * (0.5f - amount);
                o = std::min (0.9f, o * (1.0f + 1.5f * dd * dd * sb * sb));
            }
            float res = 0.0f;
            {
                const float scale = gl * (1.0f - o);
                for (int k = -residualSpan; k <= residualSpan; ++k)
                {
                    const float den = scale * rawPeakRing[(c + k) & ringMask];
                    if (den > residualT)
                        res = std::max (res, 1.0f - residualT / den);
                }
            }
            const float pk = (1.0f - o) * (1.0f - res);

            if (imageBlend)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float och = windowPass (channelPeakRing[ch], c, window, std::max (channelGain[ch], 1.0e-6f), windowT);
                    peakWindowGain[ch] = (1.0f - (o + (och - o) * s.imageDepth)) * (1.0f - res);
                }
            }
            else if (! det.bandPath)
            {
                peakWindowGain[0] = peakWindowGain[1] = pk;
            }
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float gch = std::max (channelGain[ch], 1.0e-6f);
                    const float och = windowPass (channelPeakRing[ch], c, window, gch, windowT);
                    const float q = 1.0f - (och + (o - och) * effectiveLink);
                    float rch = 0.0f;
                    const float scale = gch * q;
                    for (int k = -residualSpan; k <= residualSpan; ++k)
                    {
                        const float den = scale * channelIspRing[ch][(c + k) & ringMask];
                        if (den > residualT)
                            rch = std::max (rch, 1.0f - residualT / den);
                    }
                    const float rr = rch + effectiveLink * std::max (res - rch, 0.0f);
                    peakWindowGain[ch] = q * (1.0f - rr);
                }
            }
        }

        //------------------------------------------------------------------ gain application
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float& s1 = gainSmooth[2 * ch];
            float& s2 = gainSmooth[2 * ch + 1];
            s1 += (channelGain[ch] - s1) * coefLp700;
            s2 += (s1 - s2) * coefLp700;
            const float xd = lookaheadRing[ch][r];
            const float d = lookaheadRing[2 + ch][r];
            const float wet = s2 * xd * peakWindowGain[ch];
            out[ch][i] = d + (wet - d) * engageGain;
        }

        s.grSum += h > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (h)) : -100.0f;
        lookaheadWritePos = (lookaheadWritePos + 1) & ringMask;
        ++sampleCount;
    }
}

//==================================================================================================
float LimiterCore::clipCurveValue (const ClipCurve& c, float x) noexcept
{
    const float ax = std::abs (x);
    if (ax <= c.knee)
        return x;
    const float u = ax - c.knee;
    const float y = c.expCurve ? c.ceiling - c.width * std::exp (-u / c.width)
                               : c.knee + c.width * std::tanh (u / c.width);
    return std::copysign (y, x);
}

float LimiterCore::clipCurveAntiderivative (const ClipCurve& c, float absX) noexcept
{
    const double ax = absX;
    const double knee = c.knee, width = c.width;
    if (ax <= knee)
        return (float) (ax * ax * 0.5);
    const double u = ax - knee;
    if (c.expCurve)
        return (float) (knee * knee * 0.5 + (double) c.ceiling * u + width * width * (std::exp (-u / width) - 1.0));
    return (float) (knee * knee * 0.5 + knee * u
                    + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531));
}

float LimiterCore::softClipAdaa (const ClipCurve& curve, const ClipCurve& antiCurve, float x, float xPrev) noexcept
{
    const float dx = x - xPrev;
    if (std::abs (dx) > 1.0e-4f)
    {
        // Evaluated in double: the difference of two antiderivatives cancels heavily.
        auto F = [&antiCurve] (double a) -> double
        {
            const double knee = antiCurve.knee, width = antiCurve.width;
            if (a <= knee)
                return a * a * 0.5;
            const double u = a - knee;
            if (antiCurve.expCurve)
                return knee * knee * 0.5 + (double) antiCurve.ceiling * u + width * width * (std::exp (-u / width) - 1.0);
            return knee * knee * 0.5 + knee * u + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531);
        };
        return (float) ((F (std::abs ((double) x)) - F (std::abs ((double) xPrev))) / ((double) x - (double) xPrev));
    }
    return clipCurveValue (curve, (x + xPrev) * 0.5f);
}

//==================================================================================================
void LimiterCore::contactStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, const BlockShape& s)
{
    const float cg = ceilingGain;
    const float amount = impactAmount;
    const int modeIndex = s.modeIndex;

    // 1. Copy of the block.
    for (int ch = 0; ch < channelCount; ++ch)
        workBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);

    // 2.-3. Pressure amount and drive.
    pressureSat = modeIndex == 2 ? (amount < 0.5f ? 0.1f + 0.24f * amount : 0.22f + 0.92f * (amount - 0.5f)) : 1.0f;
    if (modeIndex == 2 && amount > 0.5f)
    {
        const float v = 2.0f * (amount - 0.5f);
        const float db = v * 0.95f * (1.0f - 0.3f * v * v);
        for (int ch = 0; ch < channelCount; ++ch)
            workBuffer.applyGain (ch, 0, blockSize, std::pow (10.0f, db / 20.0f));
    }

    // 4. Up to twice the rate.
    juce::dsp::AudioBlock<float> block (workBuffer);
    auto sub = block.getSubsetChannelBlock (0, (size_t) channelCount).getSubBlock (0, (size_t) blockSize);
    auto up = os2x->processSamplesUp (sub);
    const int upLen = (int) up.getNumSamples();
    float* u0 = up.getChannelPointer (0);
    float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;

    // 5. Clip curve.
    ClipCurve curve;
    curve.knee = (0.985f + (0.995f - 0.985f) * clamp01 (1.0f - riseSm)) * cg;
    curve.ceiling = 0.999f * cg;
    curve.width = std::max (curve.ceiling - curve.knee, 1.0e-6f);
    curve.expCurve = true;
    const float lk = clamp01 (link);

    const bool density = ! s.cleanMode;
    const float densA = 0.62f * cg, densB = 0.38f * cg;
    const float densAmount = (0.25f + 0.75f * riseSm) * 0.15f;
    const bool clipOn = engageGain > 1.0e-4f;
    const float clipMix = (1.0f - 0.7f * riseSm) * lk;
    const float clipThreshold = 0.995f * curve.knee;

    const bool pressure = modeIndex == 2 && pressureSat > 1.0e-4f;
    const bool standardSat = s.standardShape && s.satAmount > 1.0e-4f;
    float kPos = 0.0f, kNeg = 0.0f, satS = 0.0f;
    if (pressure)
    {
        satS = pressureSat;
        const float kb = (0.9f - 0.08f * std::max (0.0f, 2.0f * (amount - 0.5f))) * cg;
        const float u = std::max (0.0f, (satS - 0.35f) / 0.65f);
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    else if (standardSat)
    {
        satS = s.satAmount;
        const float kb = 0.85f * cg;
        const float u = std::max ({ (satS - 0.35f) / 0.65f, s.satAsymFloor, 0.0f });
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    auto kneeClip = [cg] (float x, float kp)
    {
        const float ax = std::abs (x);
        if (ax <= kp)
            return x;
        const float wd = std::max (cg - kp, 1.0e-6f);
        return std::copysign (kp + wd * std::tanh ((ax - kp) / wd), x);
    };

    for (int j = 0; j < upLen; ++j)
    {
        float v[2] = { u0[j], u1 != nullptr ? u1[j] : u0[j] };

        if (density)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float a = std::abs (v[ch]);
                if (a > densA)
                    v[ch] += (std::copysign (densA + densB * std::tanh ((a - densA) / densB), v[ch]) - v[ch]) * densAmount;
            }
        }

        {
            const float inL = v[0], inR = v[1];
            if (clipOn && std::max ({ std::abs (inL), std::abs (inR), std::abs (clipPrev[0]), std::abs (clipPrev[1]) }) > clipThreshold)
            {
                const float p = std::max (std::abs (inL), std::abs (inR));
                const float ratio = p > 1.0e-9f ? clipCurveValue (curve, p) / p : 1.0f;
                const float yL = softClipAdaa (curve, curve, inL, clipPrev[0]);
                const float yR = softClipAdaa (curve, curve, inR, clipPrev[1]);
                v[0] = yL + clipMix * (ratio * inL - yL);
                v[1] = yR + clipMix * (ratio * inR - yR);
            }
            clipPrev[0] = inL;
            clipPrev[1] = inR;
        }

        if (pressure)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float kp = v[ch] >= 0.0f ? kPos : kNeg;
                if (std::abs (v[ch]) > kp)
                    v[ch] += (kneeClip (v[ch], kp) - v[ch]) * satS;
            }
        }
        else if (standardSat)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float xv = v[ch];
                const float kp = xv >= 0.0f ? kPos : kNeg;
                const float e = kneeClip (xv, kp) - xv;
                satResidueLp[ch] += (e - satResidueLp[ch]) * coefLp300;
                const float a = cg > 0.0f ? std::max (-1.0f, std::min (1.0f, xv / cg)) : 0.0f;
                const float a2 = a * a;
                v[ch] = xv + satS * satResidueLp[ch] + e * (s.satQuintic * a2 * a2 * a + s.satCubic * a2 * a + s.satLinear * a);
            }
        }

        u0[j] = v[0];
        if (u1 != nullptr)
            u1[j] = v[1];
    }

    // 7. Back to the base rate.
    os2x->processSamplesDown (sub);

    // 8. Final knee and the crossfade against the equally delayed unclipped signal.
    const float step = (engageGain - fadeStart) / (float) blockSize;
    const float kneeW = 0.012f * cg;
    float* o[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    const float* c[2] = { workBuffer.getReadPointer (0), workBuffer.getReadPointer (channelCount > 1 ? 1 : 0) };
    for (int j = 0; j < blockSize; ++j)
    {
        const int q = (contactDelayPos + j) & (contactRingSize - 1);
        const int rd = (q - os2xLatency) & (contactRingSize - 1);
        float cv[2] = { c[0][j], c[1][j] };
        const float P = channelCount > 1 ? std::max (std::abs (cv[0]), std::abs (cv[1])) : std::abs (cv[0]);
        if (P > cg)
        {
            const float gk = (cg + kneeW * (1.0f - std::exp (-(P - cg) / kneeW))) / P;
            cv[0] *= gk;
            cv[1] *= gk;
        }
        const float fade = clamp01 (fadeStart + (float) j * step);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            const float uv = contactDelayRing[ch][rd];
            contactDelayRing[ch][q] = o[ch][j];
            o[ch][j] = uv + (cv[ch] - uv) * fade;
        }
    }
    contactDelayPos = (contactDelayPos + blockSize) & (contactRingSize - 1);
}

void LimiterCore::plainKnee (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    if (! (engageGain > 1.0e-4f))
        return;
    const float cg = ceilingGain;
    const float w = 0.012f * cg;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        float* o = buffer.getWritePointer (ch);
        for (int i = 0; i < blockSize; ++i)
        {
            const float a = std::abs (o[i]);
            if (a > cg)
                o[i] = std::copysign (cg + w * (1.0f - std::exp (-(a - cg) / w)), o[i]);
        }
    }
}

//==================================================================================================
// True-peak governor: 32-phase interpolated peak estimate, 40 samples of look-ahead through a
// 64-sample delay, fast attack and 2 ms release toward 0.9716 x ceiling.
void LimiterCore::governorStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    constexpr int mask = governorRingSize - 1;
    const int n = blockSize;
    const int D = governorDelay;
    const int B = governorBase;
    const float limit = 0.9716f * ceilingGain;

    float* o[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    alignas (32) float hist[48];
    alignas (32) float acc[32];

    for (int j = 0; j < n; ++j)
    {
        const int p = (int) (governorPos & (uint64_t) mask);
        for (int ch = 0; ch < channelCount; ++ch)
            governorRing[ch][p] = o[ch][j];
        engageRing[p] = n == 1 ? engageGain : fadeStart + (float) (j + 1) / (float) n * (engageGain - fadeStart);

        // 2. True-peak estimate of position p - 24.
        float e = 0.0f;
        for (int ch = 0; ch < channelCount; ++ch)
        {
            for (int t = 0; t < 48; ++t)
                hist[t] = governorRing[ch][(p - 47 + t) & mask];
            for (int m = 0; m < 32; ++m)
                acc[m] = 0.0f;
            for (int t = 0; t < 48; ++t)
            {
                const float xt = hist[t];
                const float* taps = ispTapsT[t];
                for (int m = 0; m < 32; ++m)
                    acc[m] += xt * taps[m];
            }
            float ec = std::abs (hist[23]);
            for (int m = 1; m < 32; ++m)
                ec = std::max (ec, std::abs (acc[m]));
            e = std::max (e, ec);
        }
        governorPeakRing[(p - 24) & mask] = e;

        // 3.-5. Look-ahead maximum, target and smoothing.
        float M = 0.0f;
        for (int q = p - D - B; q <= p - D + B + 32; ++q)
            M = std::max (M, governorPeakRing[q & mask]);
        const float tg = M > limit ? limit / M : 1.0f;
        governorGain += (tg - governorGain) * (governorGain > tg ? 0.1175f : governorCoef);

        // 6.-7. Applied gain, faded with the engage ramp.
        const int rd = (p - D) & mask;
        const float eg = engageRing[rd];
        const float a = eg < 1.0f ? 1.0f + (governorGain - 1.0f) * eg : governorGain;
        for (int ch = 0; ch < channelCount; ++ch)
            o[ch][j] = governorRing[ch][rd] * a;
        ++governorPos;
    }
}
