#pragma once

// Small measuring helpers shared by the dynamics tests.
#include <cmath>
#include <complex>
#include <vector>

namespace dyntest
{
// Discrete-time Fourier transform of a sequence at one frequency (double precision).
inline std::complex<double> dtft (const std::vector<float>& x, double frequencyHz, double rate)
{
    const double w = 2.0 * M_PI * frequencyHz / rate;
    std::complex<double> sum { 0.0, 0.0 };
    const std::complex<double> step = std::polar (1.0, -w);
    std::complex<double> rot { 1.0, 0.0 };
    for (size_t n = 0; n < x.size(); ++n)
    {
        sum += (double) x[n] * rot;
        rot *= step;
        if ((n & 1023) == 1023)
            rot = std::polar (1.0, -w * (double) (n + 1)); // keep the rotation exact
    }
    return sum;
}

inline double magnitudeDb (const std::vector<float>& x, double frequencyHz, double rate)
{
    return 20.0 * std::log10 (std::abs (dtft (x, frequencyHz, rate)));
}

// Bilinear Butterworth magnitude in dB: low-pass 1 / sqrt(1 + (tan(pi f / fs) / tan(pi fc / fs))^(2N)),
// the ratio inverted for the high-pass.
inline double butterworthDb (bool highPass, double f, double fc, double rate, int order)
{
    double ratio = std::tan (M_PI * f / rate) / std::tan (M_PI * fc / rate);
    if (highPass)
        ratio = 1.0 / ratio;
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 2.0 * order));
}

// Level of a sinusoid at a known frequency over a whole number of cycles (amplitude, not RMS).
inline double toneAmplitude (const float* x, int length, double frequencyHz, double rate)
{
    std::vector<float> v (x, x + length);
    return 2.0 * std::abs (dtft (v, frequencyHz, rate)) / (double) length;
}
} // namespace dyntest
