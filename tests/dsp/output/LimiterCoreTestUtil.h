/*
 * Builds test signals, streams them through an engine block by block, and measures how high the
 * result peaks. Signals are held as one float vector per channel, which is the shape makeMaterial
 * produces, run accepts and returns, and the peak meters read. Levels are linear amplitudes, so
 * callers convert to dB themselves. The noise sources use fixed seeds, so repeated runs of one
 * build see the same input.
 */
#pragma once

#include "dsp/output/LimiterCore.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <functional>
#include <vector>

#if KESTAL_HAVE_EBUR128
 #include <ebur128.h>
#endif

namespace limtest
{
constexpr double twoPi = 6.283185307179586;

inline juce::dsp::ProcessSpec spec (double rate, int block = 512, int channels = 2)
{
    // The casts are required because brace initialisation rejects a narrowing int to uint32
    // conversion.
    return { rate, (juce::uint32) block, (juce::uint32) channels };
}

// Runs 'in' (one vector per channel) through the engine (anything with process (buffer)) in blocks of
// 'block' samples and returns the output.
template <typename Engine>
inline std::vector<std::vector<float>> run (Engine& core, const std::vector<std::vector<float>>& in, int block,
                                            const std::function<void (int blockIndex)>& beforeBlock = {})
{
    const int channels = (int) in.size();
    // The first channel sets the length, so there must be at least one channel and the others must
    // be no shorter. The block size must be positive or the loop below never advances.
    const int n = (int) in[0].size();
    std::vector<std::vector<float>> out (in);
    juce::AudioBuffer<float> buf (channels, block);
    int bi = 0;
    for (int start = 0; start < n; start += block, ++bi)
    {
        const int len = std::min (block, n - start);
        // The last block may be short: 1000 samples in blocks of 512 give 512 and then 488. The
        // final argument lets the buffer shrink without reallocating.
        buf.setSize (channels, len, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buf.copyFrom (ch, 0, in[ch].data() + start, len);
        // The default callback is empty, and calling an empty std::function throws.
        if (beforeBlock)
            beforeBlock (bi);
        core.process (buf);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buf.getReadPointer (ch), buf.getReadPointer (ch) + len, out[ch].begin() + start);
    }
    return out;
}

inline std::vector<float> sine (int n, double freq, double rate, double amp, double phase = 0.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amp * std::sin (twoPi * freq * i / rate + phase));
    return v;
}

// Returns 0 when 'from' is at or past the end. It must not be negative, since the cast would turn
// it into a huge index.
inline float peakAbs (const std::vector<float>& v, int from = 0)
{
    float p = 0.0f;
    for (size_t i = (size_t) from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}

// Ceiling-test material and true-peak references (independent of the core's own tables).
// 8x oversampled peak through a 97-tap Kaiser-windowed sinc (independent of the core's tables).
inline double referenceTruePeak (const std::vector<float>& x)
{
    constexpr int factor = 8, half = 48;
    static const std::vector<double> kernel = []
    {
        // Holds 2 * 48 * 8 + 1 = 769 points spaced an eighth of a sample apart. It is built on the
        // first call and shared by later ones.
        std::vector<double> k ((size_t) (2 * half * factor + 1));
        const double beta = 9.0;
        // Power series for the Bessel function I0, with each term made from the one before. At v =
        // 9 the terms have become negligible well before the loop ends.
        auto i0 = [] (double v)
        {
            double sum = 1.0, term = 1.0;
            for (int n = 1; n < 40; ++n)
            {
                term *= (v / (2.0 * n)) * (v / (2.0 * n));
                sum += term;
            }
            return sum;
        };
        for (int n = -half * factor; n <= half * factor; ++n)
        {
            const double t = (double) n / factor;
            const double s = n == 0 ? 1.0 : std::sin (3.141592653589793 * t) / (3.141592653589793 * t);
            const double r = (double) n / (half * factor);
            // The max keeps rounding at the window's edges from putting a negative number under
            // the square root.
            const double w = i0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (beta);
            k[(size_t) (n + half * factor)] = s * w;
        }
        return k;
    }();

    // The last 48 samples are left out: the test's block ends abruptly there, which is not part of
    // the limiter's output.
    double peak = 0.0;
    // Signed, so an input of 48 samples or fewer makes the loop bound zero or negative and the
    // result 0, rather than wrapping round.
    const int len = (int) x.size();
    for (int i = 0; i < len - half; ++i)
    {
        peak = std::max (peak, (double) std::abs (x[(size_t) i]));
        for (int ph = 1; ph < factor; ++ph)
        {
            double acc = 0.0;
            // This range keeps the kernel index in bounds: k = 48 with ph = 1 gives n = 383, and k
            // = -47 with ph = 7 gives -383, both inside +/-384.
            for (int k = -half + 1; k <= half; ++k)
            {
                const int idx = i + k;
                if (idx < 0 || idx >= len)
                    continue;
                // position i + ph/8; sample idx lies at distance (idx - i - ph/8)
                const int n = (idx - i) * factor - ph;
                acc += x[(size_t) idx] * kernel[(size_t) (n + half * factor)];
            }
            peak = std::max (peak, std::abs (acc));
        }
    }
    return peak;
}

#if KESTAL_HAVE_EBUR128
inline double ebur128TruePeak (const std::vector<std::vector<float>>& x, double rate)
{
    auto* st = ebur128_init ((unsigned) x.size(), (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    const size_t n = x[0].size();
    // libebur128 takes interleaved frames, so in stereo the right sample of frame 3 lands at index
    // 7. The count passed with them is in frames, not samples.
    std::vector<float> inter (n * x.size());
    for (size_t i = 0; i < n; ++i)
        for (size_t ch = 0; ch < x.size(); ++ch)
            inter[i * x.size() + ch] = x[ch][i];
    ebur128_add_frames_float (st, inter.data(), n);
    double peak = 0.0;
    for (unsigned ch = 0; ch < x.size(); ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st, ch, &p);
        peak = std::max (peak, p);
    }
    ebur128_destroy (&st);
    return peak;
}
#endif

struct Material
{
    // PartialLimiterTest reads the first letter: names starting with lowercase 'p' or 's' must
    // also show gain reduction. Renaming an entry can therefore change what is asserted, and
    // "Square110" is exempt through its capital.
    const char* name;
    std::vector<std::vector<float>> signal;
};

inline std::vector<float> pinkNoise (int n, double peakTarget, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> white (0.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> v ((size_t) n);
    double peak = 0.0;
    // Kept in double until the whole run is known, because the scale factor needs the final peak.
    std::vector<double> tmp ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double w = white (rng);
        b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520; b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.0168980;
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // Updated after p is formed, so each output uses the previous sample's white noise here.
        b6 = w * 0.115926;
        tmp[(size_t) i] = p;
        peak = std::max (peak, std::abs (p));
    }
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (tmp[(size_t) i] * peakTarget / peak);
    return v;
}

inline std::vector<Material> makeMaterial (double rate, int n, float ceiling)
{
    const unsigned seed = 20261216u;
    std::printf ("[ limiter material seed %u ]\n", seed);
    std::vector<Material> m;
    const double over12 = ceiling * std::pow (10.0, 12.0 / 20.0);
    // Different seeds make the two channels independent. With a ceiling of 0.891 the target peak
    // is about 3.55.
    m.push_back ({ "pink+12dB", { pinkNoise (n, over12, seed), pinkNoise (n, over12, seed + 1) } });

    const double over6 = ceiling * std::pow (10.0, 6.0 / 20.0);
    // The 0.4 radian offset makes the channels peak at different moments.
    m.push_back ({ "sine997+6dB", { sine (n, 997.0, rate, over6), sine (n, 997.0, rate, over6, 0.4) } });

    // fs/4 at 45 degrees: every sample sits at 0.707 of the true peak.
    const double over3 = ceiling * std::pow (10.0, 3.0 / 20.0);
    // The amplitude is 1.413 times the ceiling, so the samples sit at 0.707 * 1.413 = 0.999 of it.
    // Only a limiter that looks between samples sees the 3 dB overshoot.
    m.push_back ({ "fs/4@45deg+3dB", { sine (n, rate / 4.0, rate, over3, 3.141592653589793 / 4.0),
                                       sine (n, rate / 4.0, rate, over3, 3.141592653589793 / 4.0) } });

    // Swings between plus and minus twice the ceiling with no band limiting. At 48 kHz a period is
    // about 436.4 samples, so the edges shift against the sample grid.
    std::vector<float> square ((size_t) n);
    for (int i = 0; i < n; ++i)
        square[(size_t) i] = (float) ((std::fmod (i * 110.0 / rate, 1.0) < 0.5 ? 1.0 : -1.0) * ceiling * 2.0);
    m.push_back ({ "Square110", { square, square } });

    // Drum-like bursts: decaying low thump plus a noise click every 250 ms, far over the ceiling.
    std::mt19937 rng (seed + 7);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    std::vector<float> dl ((size_t) n), dr ((size_t) n);
    const int period = (int) (0.25 * rate);
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) (i % period) / rate;
        // The pitch starts near 145 Hz and settles at 55 Hz as the inner exponential dies away.
        const double body = std::exp (-t * 18.0) * std::sin (6.283185307179586 * (55.0 + 90.0 * std::exp (-t * 40.0)) * t);
        const double click = std::exp (-t * 300.0) * uni (rng);
        // Both channels share one random draw per sample, but the click enters with opposite
        // signs, so left and right differ most at the start of each burst.
        dl[(size_t) i] = (float) (ceiling * 3.5 * (0.8 * body + 0.6 * click));
        dr[(size_t) i] = (float) (ceiling * 3.5 * (0.7 * body - 0.5 * click));
    }
    m.push_back ({ "drums", { dl, dr } });
    return m;
}
} // namespace limtest
