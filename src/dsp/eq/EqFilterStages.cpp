// EqEngine filter stages of the minimum-phase models: cut filters, the double-precision single-section
// band stage, the 4x section stage for cascaded shapes, and the AN SOFT / AN EDGE drive.

#include "dsp/eq/EqEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
inline void flushTiny (double& v) noexcept
{
    if (std::abs (v) < 1e-30)
        v = 0.0;
}

// Transposed direct form II over one channel with a normalised section {b0, b1, b2, a1, a2}.
inline void runSection (const EqEngine::SectionCoeffs& c, double* s, double* x, int n) noexcept
{
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    double s1 = s[0], s2 = s[1];
    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        const double y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        x[i] = y;
    }
    flushTiny (s1);
    flushTiny (s2);
    s[0] = s1;
    s[1] = s2;
}

// True when every sample is non-zero and the sum of magnitudes is at most 1e300, so that every
// sample is finite and far enough from overflow that a product with a coefficient of magnitude up
// to 4 stays finite (a sum that overflows or a NaN just says no). The lanes keep the loop in vector
// registers.
inline bool allFiniteNonZero (const double* x, int n) noexcept
{
    using Lanes = double __attribute__ ((vector_size (16)));
    using Mask = long long __attribute__ ((vector_size (16)));
    const Mask magnitudeBits { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    Lanes sum {};
    Mask zero {};
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        Lanes v;
        std::memcpy (&v, x + i, sizeof v);
        Mask bits;
        std::memcpy (&bits, &v, sizeof bits);
        bits &= magnitudeBits;
        std::memcpy (&v, &bits, sizeof v);
        sum += v;
        zero |= bits == Mask {};
    }
    double total = sum[0] + sum[1];
    long long anyZero = zero[0] | zero[1];
    for (; i < n; ++i)
    {
        total += std::abs (x[i]);
        anyZero |= x[i] == 0.0 ? 1 : 0;
    }
    return anyZero == 0 && total <= 1.0e300;
}

// True when running the section over x would hand back every sample unchanged and end with both
// states at +0, so the run can be skipped. That holds for b0 = 1, b1 = a1, b2 = a2 (a band at 0 dB) with
// both states zero (of either sign) and every input non-zero and of magnitude at most 1e300
// (inputFiniteNonZero): then y = x + s1 = x, b1 x - a1 y and b2 x - a2 y are exact zeros (the
// products cannot overflow while |b1|, |b2| <= 4), so the states stay zeros, which the
// end-of-run flush makes +0. A zero input (whose output sign would follow the states' zero signs), an
// infinity or a NaN takes the full run.
inline bool sectionPassesUnchanged (const EqEngine::SectionCoeffs& c, const double* s, bool inputFiniteNonZero) noexcept
{
    return inputFiniteNonZero && c[0] == 1.0 && c[1] == c[3] && c[2] == c[4] && s[0] == 0.0 && s[1] == 0.0
           && std::abs (c[1]) <= 4.0 && std::abs (c[2]) <= 4.0;
}

inline double stepSection (const EqEngine::SectionCoeffs& c, double* s, double in) noexcept
{
    const double y = c[0] * in + s[0];
    s[0] = c[1] * in - c[3] * y + s[1];
    s[1] = c[2] * in - c[4] * y;
    return y;
}

// ln(cosh u), with the large-argument form that avoids overflow. Below it, evaluated as
// log1p(2 sinh^2(u / 2)): the same value, but without rounding cosh u to a float near 1 first, which
// would cost the small-signal antiderivative differences almost all their precision.
inline float logCosh (float u) noexcept
{
    const float a = std::abs (u);
    if (a > 20.0f)
        return a - 0.693147182f;
    const float s = std::sinh (0.5f * a);
    return std::log1p (2.0f * s * s);
}
} // namespace

double EqEngine::tiltLevelGain (double gainDb, double q) noexcept
{
    const double t = std::clamp ((q - 0.1) / 9.9, 0.0, 1.0);
    const double g = -0.5 * gainDb * std::max (1.0, std::pow (0.053333333333333337, t) * 30.0 / 10.0);
    return g > -100.0 ? std::pow (10.0, g / 20.0) : 0.0;
}

//==================================================================================================

void EqEngine::processCuts (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! cutsPrepared)
        return;
    const int lo = cutSectionCount[0], hi = cutSectionCount[1];
    if (lo <= 0 && hi <= 0 && ! cutFirstOrderUsed[0] && ! cutFirstOrderUsed[1])
        return;

    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), doubleBuffer.getNumChannels());
    if (n <= 0 || n > doubleBuffer.getNumSamples())
        return;

    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        double* x = doubleBuffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = (double) in[i];
    }

    for (size_t row = 0; row < 2; ++row)
    {
        for (int s = 0; s < cutSectionCount[row]; ++s)
            for (int c = 0; c < channels; ++c)
                cutSections[row][(size_t) s].process (c, doubleBuffer.getWritePointer (c), n);
        if (cutFirstOrderUsed[row])
            for (int c = 0; c < channels; ++c)
                cutFirstOrder[row].process (c, doubleBuffer.getWritePointer (c), n);
    }

    for (int c = 0; c < channels; ++c)
    {
        const double* x = doubleBuffer.getReadPointer (c);
        float* out = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            out[i] = (float) x[i];
    }
}

void EqEngine::processBandsDouble (juce::AudioBuffer<double>& buffer) noexcept
{
    const int C = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (C <= 0 || n <= 0)
        return;

    // Per channel: -1 not yet known, else whether every sample is finite and non-zero, kept while
    // the channel's samples are unchanged.
    std::array<int, 8> inputPlain;
    inputPlain.fill (-1);

    for (int b = 0; b < numBands; ++b)
    {
        const auto bi = (size_t) b;
        const auto& band = bands[bi];
        if (! band.enabled)
            continue;
        const bool tilt = band.shape == EqBandShape::tl;
        const float w = weights[bi];
        auto& state = bandState[bi];

        if (C >= 2 && std::abs (w) > 0.0001f)
        {
            const bool ms = bandMidSide[bi].load (std::memory_order_relaxed);
            const double gA = tilt ? tiltLevelGain ((double) band.gain * std::min (1.0, 1.0 - (double) w), (double) band.q) : 1.0;
            const double gB = tilt ? tiltLevelGain ((double) band.gain * std::min (1.0, 1.0 + (double) w), (double) band.q) : 1.0;
            double* x0 = buffer.getWritePointer (0);
            double* x1 = buffer.getWritePointer (1);
            for (int i = 0; i < n; ++i)
            {
                const double inA = ms ? (x0[i] + x1[i]) * 0.5 : x0[i];
                const double inB = ms ? (x0[i] - x1[i]) * 0.5 : x1[i];
                const double a = gA * stepSection (bandCoeffsA[bi], state.data(), inA);
                const double bb = gB * stepSection (bandCoeffsB[bi], state.data() + 2, inB);
                x0[i] = ms ? a + bb : a;
                x1[i] = ms ? a - bb : bb;
            }
            for (auto& v : state)
                flushTiny (v);
            inputPlain.fill (-1);
            continue;
        }

        const double G = tilt ? tiltLevelGain ((double) band.gain, (double) band.q) : 1.0;
        const int channels = std::min (C, 8);
        for (int c = 0; c < channels; ++c)
        {
            double* x = buffer.getWritePointer (c);
            double* s = state.data() + 2 * c;
            auto& plain = inputPlain[(size_t) c];
            if (plain < 0)
                plain = allFiniteNonZero (x, n) ? 1 : 0;
            if (sectionPassesUnchanged (bandCoeffs[bi], s, plain == 1))
            {
                s[0] = 0.0;
                s[1] = 0.0;
            }
            else
            {
                runSection (bandCoeffs[bi], s, x, n);
                plain = -1;
            }
            if (G != 1.0)
            {
                for (int i = 0; i < n; ++i)
                    x[i] *= G;
                plain = -1;
            }
        }
    }
}

void EqEngine::runCascade (int variant, int cascade, int band, int count, float* samples, int numSamples) noexcept
{
    float* channels[] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    for (int s = 0; s < count; ++s)
        cascadeVariant[(size_t) variant][(size_t) cascade][(size_t) band][(size_t) s].process (context);
}

bool EqEngine::processSectionStage (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! oversamplerReady)
        return false;
    bool anyCascade = false;
    for (const auto& b : bands)
        anyCascade = anyCascade || (b.enabled && EqBandShape::isCascade (b.shape));
    if (! hqActive && ! anyCascade)
        return false;

    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels <= 0 || n <= 0)
        return true;

    juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

    for (int start = 0; start < n; start += oversamplingChunk)
    {
        const int len = std::min (oversamplingChunk, n - start);
        auto chunk = whole.getSubBlock ((size_t) start, (size_t) len);
        auto up = oversampler.processSamplesUp (chunk);
        const int upChannels = (int) up.getNumChannels();
        const int upLength = (int) up.getNumSamples();

        for (int b = 0; b < numBands; ++b)
        {
            const auto bi = (size_t) b;
            const auto& band = bands[bi];
            if (! band.enabled || ! EqBandShape::isCascade (band.shape))
                continue;
            const float w = weights[bi];

            if (upChannels >= 2 && std::abs (w) > 0.0001f && variantDesigned[bi]
                && upLength <= (int) variantScratch[0].size())
            {
                if (! variantPrimed[bi])
                {
                    resetBandFilters (b);
                    variantPrimed[bi] = true;
                }
                const bool ms = bandMidSide[bi].load (std::memory_order_relaxed);
                float* x0 = up.getChannelPointer (0);
                float* x1 = up.getChannelPointer (1);
                float* A = variantScratch[0].data();
                float* B = variantScratch[1].data();
                for (int i = 0; i < upLength; ++i)
                {
                    A[i] = ms ? (x0[i] + x1[i]) * 0.5f : x0[i];
                    B[i] = ms ? (x0[i] - x1[i]) * 0.5f : x1[i];
                }
                runCascade (0, 0, b, cascadeCount[bi], A, upLength);
                runCascade (0, 1, b, cascadeCount2[bi], A, upLength);
                runCascade (1, 0, b, cascadeCount[bi], B, upLength);
                runCascade (1, 1, b, cascadeCount2[bi], B, upLength);
                for (int i = 0; i < upLength; ++i)
                {
                    x0[i] = ms ? A[i] + B[i] : A[i];
                    x1[i] = ms ? A[i] - B[i] : B[i];
                }
                for (auto& variant : cascadeVariant)
                    for (auto& cascade : variant)
                        for (auto& filter : cascade[bi])
                            filter.snapToZero();
                continue;
            }

            variantPrimed[bi] = false;
            for (int row = 0; row < 2; ++row)
            {
                const int count = row == 0 ? cascadeCount[bi] : cascadeCount2[bi];
                for (int s = 0; s < count; ++s)
                    for (int c = 0; c < upChannels; ++c)
                        cascadeBank[(size_t) row][bi][(size_t) s].process (c, up.getChannelPointer ((size_t) c), upLength);
            }
        }

        if (hqActive)
        {
            float* upPointers[2] = { up.getChannelPointer (0), upChannels > 1 ? up.getChannelPointer (1) : nullptr };
            applyAnalogDrive (upPointers, upChannels, upLength);
        }

        oversampler.processSamplesDown (chunk);
    }
    return true;
}

int EqEngine::processMinimumPhase (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int C = std::min (buffer.getNumChannels(), doubleBuffer.getNumChannels());
    updateLinearHistory (buffer);

    if (n > 0 && n <= doubleBuffer.getNumSamples() && C > 0)
    {
        for (int c = 0; c < C; ++c)
        {
            const float* in = buffer.getReadPointer (c);
            double* x = doubleBuffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = (double) in[i];
        }
        juce::AudioBuffer<double> view (doubleBuffer.getArrayOfWritePointers(), C, n);
        processBandsDouble (view);
        for (int c = 0; c < C; ++c)
        {
            const double* x = doubleBuffer.getReadPointer (c);
            float* out = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                out[i] = (float) x[i];
        }
    }

    const bool staged = processSectionStage (buffer);
    if (! hqActive)
        applyAnalogDrive (buffer);
    return staged ? (int) oversampler.getLatencyInSamples() : 0;
}

void EqEngine::updateLinearHistory (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int C = std::min (buffer.getNumChannels(), 2);
    for (int c = 0; c < C; ++c)
    {
        auto& tail = linearHistory[(size_t) c];
        if ((int) tail.size() != linearTail || n <= 0)
            continue;
        const float* x = buffer.getReadPointer (c);
        if (n >= linearTail)
        {
            std::copy (x + n - linearTail, x + n, tail.begin());
        }
        else
        {
            std::copy (tail.begin() + n, tail.end(), tail.begin());
            std::copy (x, x + n, tail.end() - n);
        }
    }
}

//==================================================================================================

void EqEngine::applyAnalogDrive (juce::AudioBuffer<float>& buffer) noexcept
{
    applyAnalogDrive (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void EqEngine::applyAnalogDrive (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (model != EqModel::anSoft && model != EqModel::anEdge)
        return;

    const bool soft = model == EqModel::anSoft;
    const float a = soft ? 0.8f : 1.4f;
    const float b = soft ? 1.1f : 1.8f;
    const float e = soft ? 0.022f : 0.045f;
    const float m = soft ? 0.09f : 0.16f;
    const float o = soft ? 0.025f : 0.05f;

    float amount = 0.0f;
    for (const auto& band : bands)
        if (band.enabled)
            amount += std::max (band.gain, 0.0f) + 0.4f * std::max (-band.gain, 0.0f);
    const float c = std::clamp (amount / 24.0f, 0.0f, 1.0f);
    const float k = a * c + b;
    const float beta = (0.55f + 0.45f * c) * e;
    const float mu = m * c + o;
    const float f0 = std::tanh (k * beta);
    const float invK = 1.0f / k;
    const float invK2 = invK * invK;

    auto anti = [=] (float x) { return logCosh (k * (x + beta)) * invK2 - f0 * x * invK; };

    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
    {
        float* x = channels[ch];
        float& x0 = driveLastInput[(size_t) ch];
        float& F0 = driveLastAnti[(size_t) ch];
        if (! std::isfinite (x0) || ! std::isfinite (F0))
        {
            x0 = 0.0f;
            F0 = 0.0f;
        }
        // Cleared memory stands for a previous input of 0, whose antiderivative value is F(0), not 0
        // (F(0) > 0 for any bias): pairing x0 = 0 with F0 = 0 would make (F1 - F0) / (x - x0) explode
        // for a small first sample. No real history gives F0 = 0 with x0 = 0.
        if (x0 == 0.0f && F0 == 0.0f)
            F0 = anti (0.0f);
        if (x == nullptr)
            continue;
        for (int i = 0; i < numSamples; ++i)
        {
            const float in = x[i];
            const float F1 = anti (in);
            float Y;
            if (std::abs (in - x0) > 0.00001f)
                Y = (F1 - F0) / (in - x0);
            else
                Y = (std::tanh (k * ((x0 + in) * 0.5f + beta)) - f0) * invK;
            x[i] = in + mu * (Y - in);
            x0 = in;
            F0 = F1;
        }
    }
}
