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

void LimiterCore::detectIsp (const juce::AudioBuffer<float>&, int, int, BlockShape& s)
{
    s.ispAvailable = false;
}

void LimiterCore::sampleLoop (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    const float engageTarget = engaged ? 1.0f : 0.0f;
    const float engageStep = 1.0f / std::max (0.02f * sampleRate, 1.0f);
    float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (channelCount > 1 ? 1 : 0) };

    for (int i = 0; i < blockSize; ++i)
    {
        const int w = lookaheadWritePos;
        for (int ch = 0; ch < 2; ++ch)
        {
            lookaheadRing[ch][w] = out[ch][i];
            lookaheadRing[2 + ch][w] = dry[ch][i];
        }
        const int r = (w - lookaheadSamples) & ringMask;

        const float h = 1.0f;

        if (engageGain < engageTarget)
            engageGain = std::min (engageTarget, engageGain + engageStep);
        else if (engageGain > engageTarget)
            engageGain = std::max (engageTarget, engageGain - engageStep);
        engageGain = clamp01 (engageGain);

        for (int ch = 0; ch < channelCount; ++ch)
        {
            const float x = lookaheadRing[ch][r];
            const float d = lookaheadRing[2 + ch][r];
            const float wet = x;
            out[ch][i] = d + (wet - d) * engageGain;
        }

        s.grSum += h > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (h)) : -100.0f;
        lookaheadWritePos = (lookaheadWritePos + 1) & ringMask;
        ++sampleCount;
    }
}

void LimiterCore::contactStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, const BlockShape&)
{
    const float step = (engageGain - fadeStart) / (float) blockSize;
    for (int j = 0; j < blockSize; ++j)
    {
        const int q = (contactDelayPos + j) & (contactRingSize - 1);
        const int rd = (q - os2xLatency) & (contactRingSize - 1);
        const float fade = clamp01 (fadeStart + (float) j * step);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* o = buffer.getWritePointer (ch);
            const float u = contactDelayRing[ch][rd];
            contactDelayRing[ch][q] = o[j];
            const float c = u;
            o[j] = u + (c - u) * fade;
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

void LimiterCore::governorStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    constexpr int mask = governorRingSize - 1;
    const int n = blockSize;
    for (int j = 0; j < n; ++j)
    {
        const int p = (int) (governorPos & (uint64_t) mask);
        for (int ch = 0; ch < channelCount; ++ch)
            governorRing[ch][p] = buffer.getReadPointer (ch)[j];
        engageRing[p] = n == 1 ? engageGain : fadeStart + (float) (j + 1) / (float) n * (engageGain - fadeStart);

        const int rd = (p - governorDelay) & mask;
        for (int ch = 0; ch < channelCount; ++ch)
            buffer.getWritePointer (ch)[j] = governorRing[ch][rd];
        ++governorPos;
    }
}

float LimiterCore::windowPass (const float*, int64_t, int, float, float) const noexcept
{
    return 0.0f;
}

float LimiterCore::clipCurveValue (const ClipCurve& c, float x) noexcept
{
    return x;
}

float LimiterCore::clipCurveAntiderivative (const ClipCurve& c, float absX) noexcept
{
    return absX * absX * 0.5f;
}

float LimiterCore::softClipAdaa (const ClipCurve& curve, const ClipCurve& antiCurve, float x, float xPrev) noexcept
{
    return x;
}
