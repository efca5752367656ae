#pragma once

#include "dsp/dynamics/DynEqBand.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace dynEqTest
{
constexpr double pi = 3.14159265358979323846;

inline juce::dsp::ProcessSpec spec (double rate, int block = 512, int channels = 2)
{
    return { rate, (juce::uint32) block, (juce::uint32) channels };
}

// Frequency response of a finite impulse response at f Hz (a plain DFT at one frequency).
inline std::complex<double> responseAt (const std::vector<float>& ir, double f, double rate)
{
    std::complex<double> sum {};
    const double w = 2.0 * pi * f / rate;
    for (size_t n = 0; n < ir.size(); ++n)
        sum += (double) ir[n] * std::polar (1.0, -w * (double) n);
    return sum;
}

inline double magnitudeDb (const std::vector<float>& ir, double f, double rate)
{
    return 20.0 * std::log10 (std::abs (responseAt (ir, f, rate)));
}

// Impulse response of a per-sample process.
inline std::vector<float> impulseResponse (const std::function<float (float)>& step, int length, float amp = 1.0f)
{
    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = step (i == 0 ? amp : 0.0f) / amp;
    return ir;
}

// Impulse response of one channel of a duplicator.
inline std::vector<float> impulseResponse (DynEqBand::Duplicator& d, int length)
{
    juce::AudioBuffer<float> buf (1, length);
    buf.clear();
    buf.setSample (0, 0, 1.0f);
    juce::dsp::AudioBlock<float> block (buf);
    d.reset();
    d.process (juce::dsp::ProcessContextReplacing<float> (block));
    return { buf.getReadPointer (0), buf.getReadPointer (0) + length };
}

// Bilinear-transform warped frequency ratio tan(pi f / R) / tan(pi f0 / R).
inline double warped (double f, double f0, double rate)
{
    return std::tan (pi * f / rate) / std::tan (pi * f0 / rate);
}

// Constant-peak band-pass of quality Q, analytic magnitude in dB.
inline double bandPassDb (double f, double f0, double q, double rate)
{
    const double W = warped (f, f0, rate);
    return -10.0 * std::log10 (1.0 + q * q * (W - 1.0 / W) * (W - 1.0 / W));
}

// Butterworth low-pass / high-pass of order N, squared (a Linkwitz-Riley set), analytic magnitude in dB.
inline double lrLowDb (double f, double fc, int order, double rate)
{
    const double W = warped (f, fc, rate);
    return -10.0 * std::log10 (1.0 + std::pow (W, 2.0 * order)) * 2.0;
}

inline double lrHighDb (double f, double fc, int order, double rate)
{
    const double W = warped (f, fc, rate);
    const double w2n = std::pow (W, 2.0 * order);
    return 10.0 * std::log10 (w2n / (1.0 + w2n)) * 2.0;
}

inline double butterworthLowDb (double f, double fc, int order, double rate) { return lrLowDb (f, fc, order, rate) * 0.5; }
inline double butterworthHighDb (double f, double fc, int order, double rate) { return lrHighDb (f, fc, order, rate) * 0.5; }

inline void fillSine (juce::AudioBuffer<float>& buf, int start, int n, double f, double rate, float amp, double& phase,
                      bool add = false)
{
    const double inc = 2.0 * pi * f / rate;
    for (int i = 0; i < n; ++i)
    {
        const float v = amp * (float) std::sin (phase);
        phase += inc;
        for (int c = 0; c < buf.getNumChannels(); ++c)
        {
            if (add)
                buf.addSample (c, start + i, v);
            else
                buf.setSample (c, start + i, v);
        }
    }
}

// Amplitude of the component at f in x[start, start + n) (n should hold whole periods or be long).
inline double toneAmplitude (const float* x, int n, double f, double rate)
{
    std::complex<double> sum {};
    const double w = 2.0 * pi * f / rate;
    for (int i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / n);
        sum += (double) x[i] * win * std::polar (1.0, -w * (double) i);
    }
    return 2.0 * std::abs (sum) / (0.5 * n);
}
} // namespace dynEqTest
