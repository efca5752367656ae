#pragma once

// Independent references for the EQ tests: filter evaluation at z = e^jw, cookbook biquads, analog
// cut prototypes and naive DSP helpers. Nothing here calls the engine's own design code.

#include "dsp/eq/EqEngine.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace eqtest
{
constexpr double pi = 3.14159265358979323846;

inline double dB (double linear) { return 20.0 * std::log10 (linear); }

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2) at frequency f for rate sr.
inline double biquadMag (double b0, double b1, double b2, double a0, double a1, double a2, double f, double sr)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / sr);
    const auto num = b0 + b1 * z1 + b2 * z1 * z1;
    const auto den = a0 + a1 * z1 + a2 * z1 * z1;
    return std::abs (num) / std::abs (den);
}

// Normalised coefficient list as JUCE stores it: order 2 {b0,b1,b2,a1,a2}, order 1 {b0,b1,a1}.
inline double rawMag (const float* c, size_t order, double f, double sr)
{
    if (order == 1)
        return biquadMag (c[0], c[1], 0.0, 1.0, c[2], 0.0, f, sr);
    return biquadMag (c[0], c[1], c[2], 1.0, c[3], c[4], f, sr);
}

inline double coeffMag (const EqEngine::SectionCoeffs& c, double f, double sr)
{
    return biquadMag (c[0], c[1], c[2], 1.0, c[3], c[4], f, sr);
}

// Product of the magnitudes of one band's cascade row in the engine's bank.
inline double cascadeRowMag (EqEngine& e, int cascade, int band, int count, double f, double rate)
{
    double m = 1.0;
    for (int k = 0; k < count; ++k)
    {
        auto& st = *e.cascadeBank[(size_t) cascade][(size_t) band][(size_t) k].state;
        m *= rawMag (st.getRawCoefficients(), st.getFilterOrder(), f, rate);
    }
    return m;
}

// Audio EQ cookbook (R. Bristow-Johnson) forms, normalised to {b0,b1,b2,a1,a2}.
struct Cookbook
{
    static std::array<double, 5> norm (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
    static std::array<double, 5> peaking (double f0, double Q, double gainDb, double sr)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2 * pi * f0 / sr, alpha = std::sin (w0) / (2 * Q);
        return norm (1 + alpha * A, -2 * std::cos (w0), 1 - alpha * A, 1 + alpha / A, -2 * std::cos (w0), 1 - alpha / A);
    }
    static std::array<double, 5> shelf (bool high, double f0, double Q, double gainDb, double sr)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2 * pi * f0 / sr, alpha = std::sin (w0) / (2 * Q);
        const double c = std::cos (w0), r = 2 * std::sqrt (A) * alpha;
        if (high)
            return norm (A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - r),
                         (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - r);
        return norm (A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r),
                     (A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - r);
    }
};

// Second-order analog prototype of the cut sections (Q = 0.7071) and its first-order companion.
inline double analogCut (bool low, int sections, bool firstOrder, double f, double fc)
{
    const double x = f / fc, q2 = 0.7071 * 0.7071;
    const double D = std::sqrt ((1 - x * x) * (1 - x * x) + x * x / q2);
    double m = std::pow (low ? x * x / D : 1.0 / D, sections);
    if (firstOrder)
        m *= low ? x / std::sqrt (x * x + 1) : 1.0 / std::sqrt (x * x + 1);
    return m;
}

// Magnitude of an FIR at frequency f (direct DFT).
inline double firMag (const std::vector<float>& h, double f, double sr)
{
    std::complex<double> s = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        s += (double) h[n] * std::polar (1.0, -2.0 * pi * f * (double) n / sr);
    return std::abs (s);
}

inline std::vector<float> noise (size_t n, uint32_t seed, float amp = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amp, amp);
    std::vector<float> v (n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

// RMS gain of out over in, measured over [from, to).
inline double rmsRatio (const float* in, const float* out, int from, int to)
{
    double a = 0, b = 0;
    for (int i = from; i < to; ++i)
    {
        a += (double) in[i] * in[i];
        b += (double) out[i] * out[i];
    }
    return std::sqrt (b / a);
}
} // namespace eqtest

namespace eqtest
{
// Sets or clears an environment variable for the lifetime of the guard, restoring it afterwards.
struct EnvGuard
{
    std::string name;
    bool had = false;
    std::string old;
    EnvGuard (const char* n, const char* value) : name (n)
    {
        if (const char* v = std::getenv (n))
        {
            had = true;
            old = v;
        }
        if (value != nullptr)
            ::setenv (n, value, 1);
        else
            ::unsetenv (n);
    }
    ~EnvGuard()
    {
        if (had)
            ::setenv (name.c_str(), old.c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
};

// An engine prepared without its helper thread.
inline void prepareEngine (EqEngine& e, double sampleRate, int block, int channels)
{
    EnvGuard env ("KESTAL_EQPAR", nullptr);
    e.eqThreadsMode = 2;
    e.prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) channels });
}

inline void fillSine (juce::AudioBuffer<float>& b, int channel, double f, double sr, double amp, long offset)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (channel, i, (float) (amp * std::sin (2 * pi * f * (double) (offset + i) / sr)));
}

// Amplitude and phase of a sinusoid of frequency f in x (least-squares projection on sin / cos).
inline std::complex<double> tone (const float* x, int n, double f, double sr, long offset)
{
    double s = 0, c = 0;
    for (int i = 0; i < n; ++i)
    {
        const double ph = 2 * pi * f * (double) (offset + i) / sr;
        s += x[i] * std::sin (ph);
        c += x[i] * std::cos (ph);
    }
    return { 2 * s / n, 2 * c / n };
}
} // namespace eqtest
