#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The two K-weighting stages of ITU-R BS.1770 (pre-filter high shelf, RLB high-pass), each a
// transposed direct form II biquad in double precision with two states per channel.
struct KWeighting
{
    struct Stage
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    Stage shelf, highPass;
    double s1[2][2] {}; // [stage][channel]
    double s2[2][2] {};

    // Coefficients for the measurement rate r = max(sampleRate, 8000).
    void design (double sampleRate) noexcept;
    void clearState() noexcept;

    inline double run (double x, int channel) noexcept
    {
        const double y1 = shelf.b0 * x + s1[0][channel];
        s1[0][channel] = shelf.b1 * x - shelf.a1 * y1 + s2[0][channel];
        s2[0][channel] = shelf.b2 * x - shelf.a2 * y1;
        const double y2 = highPass.b0 * y1 + s1[1][channel];
        s1[1][channel] = highPass.b1 * y1 - highPass.a1 * y2 + s2[1][channel];
        s2[1][channel] = highPass.b2 * y1 - highPass.a2 * y2;
        return y2;
    }

    // Filters a stereo block (right may be null for one channel) and adds both channels' squares to
    // sum; each time count reaches subBlockLength, onSubBlock() takes the completed sub-block and must
    // set sum and count back to 0.
    template <typename OnSubBlock>
    void accumulate (const float* left, const float* right, int32_t n, int32_t subBlockLength,
                     double& sum, int32_t& count, OnSubBlock&& onSubBlock) noexcept
    {
        if (right == nullptr)
            right = left;
        for (int32_t i = 0; i < n; ++i)
        {
            const double yl = run ((double) left[i], 0);
            const double yr = run ((double) right[i], 1);
            sum += yl * yl + yr * yr;
            if (++count >= subBlockLength)
                onSubBlock();
        }
    }
};

// Loudness of a mean square: 10 log10(max(E, 1e-12)) - 0.691.
double loudnessOfMeanSquare (double meanSquare) noexcept;

// Sub-block length of 100 ms at the measurement rate.
int32_t loudnessSubBlockLength (double sampleRate) noexcept;

// Short-term K-weighted loudness of a stereo signal, the meter behind UNITY.
struct KWeightedMeter
{
    double meterRate = 48000.0;
    KWeighting filter;
    int32_t subBlockLength = 4800;
    double subSum = 0.0;
    int32_t subCount = 0;
    std::array<double, 4> recent4 {};
    int32_t recent4Index = 0;
    int32_t recent4Filled = 0;
    std::array<double, 30> recent30 {};
    int32_t recent30Index = 0;
    int32_t recent30Filled = 0;
    std::atomic<double> slidingMs { 0.0 };
    double shortTermMs = 0.0;
    double meterCoverage = 0.0;

    void prepare (double sampleRate) noexcept; // coefficients for the rate, then clear()
    void clear() noexcept;                     // everything but the rate and the coefficients
    void process (const float* left, const float* right, int32_t n) noexcept;
};

// The program loudness read-out: momentary, short-term, gated integrated loudness, loudness range,
// maxima and the short-term history for the editor's graph.
struct LoudnessReadout
{
    static constexpr int numBins = 751;
    static constexpr int historySize = 600;

    // Bin of a loudness value: clamp(lround((Lv + 70) * 10), 0, 750).
    static int binOf (double loudness) noexcept;

    KWeighting filter;
    int32_t subBlockLength = 4800;
    double subSum = 0.0;
    int32_t subCount = 0;
    std::array<double, 30> subBlockRing {};
    int32_t subBlockRingIndex = 0;
    int32_t subBlockRingFilled = 0;
    int32_t gateCountdown = 0;
    std::array<double, numBins> momentaryHistEnergy {};
    std::array<int32_t, numBins> momentaryHistCount {};
    std::array<int32_t, numBins> shortTermHistCount {};
    double momentaryEnergySum = 0.0;
    int32_t momentaryCount = 0;
    double shortTermEnergySum = 0.0;
    int32_t shortTermCount = 0;

    std::atomic<float> momentaryLufs { -100.0f };
    std::atomic<float> shortTermLufs { -100.0f };
    std::atomic<float> integratedLufs { -100.0f };
    std::atomic<float> loudnessRangeLu { 0.0f };
    std::atomic<float> momentaryNowLufs { -100.0f };
    std::atomic<float> momentaryMaxLufs { -100.0f };
    std::atomic<float> shortTermMaxLufs { -100.0f };

    // Points are rewritten by the audio thread while the editor copies them under historySeq.
    std::array<std::atomic<float>, historySize> shortTermHistory {};
    std::atomic<int32_t> historyCount { 0 };
    std::atomic<int32_t> historyStep { 3 };
    double historyAcc = 0.0;
    int32_t historyAccCount = 0;
    std::atomic<int32_t> historySeq { 0 };

    std::atomic<int32_t> measureMode { 0 }; // 0 PAUSE ON STOP, 1 FREE RUN, 2 RESET ON PLAY
    bool lastPlaying = false;

    void prepare (double sampleRate) noexcept; // coefficients and sub-block length, then reset()
    void reset() noexcept;                      // audio thread (or while it is stopped) only
    // Clears the values the editor shows; safe from any thread.
    void clearPublished() noexcept;
    // Measures one block (channel 0 twice when right is null).
    void process (const float* left, const float* right, int32_t n) noexcept;

private:
    void completeSubBlock() noexcept;
    void updateGatedValues() noexcept;
};
