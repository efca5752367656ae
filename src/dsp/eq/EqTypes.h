#pragma once

#include <cstdint>

// Model and band-shape codes of the EQ (a choice parameter stores the index), and its band and cut
// records, shared by the engine, its response snapshot and the analyser's EQ curve.

struct EqModel
{
    enum : int32_t
    {
        natural = 0,
        digital = 1,
        anSoft = 2,
        anEdge = 3,
        linear = 4,
        partialS1 = 5,
        partialS2 = 6,
        partialS3 = 7,
        partialS1L = 8,
        partialS2L = 9,
        partialS3L = 10,
        partialF = 11,
        partialFL = 12,
        count = 13
    };
};

struct EqBandShape
{
    enum : int32_t
    {
        pk = 0,   // bell
        hs = 1,   // high shelf
        ls = 2,   // low shelf
        pk12 = 3, // 1 shelf pair
        pk24 = 4, // 2 shelf pairs
        pk48 = 5, // 4 shelf pairs
        pk96 = 6, // 8 shelf pairs
        tl = 7,   // tilt, 12 first-order shelves
        hs24 = 8,
        hs48 = 9,
        ls24 = 10,
        ls48 = 11,
        count = 12
    };

    // Shapes 3-11 run as cascades at four times the sample rate.
    static constexpr bool isCascade (int32_t shape) noexcept { return shape >= pk12 && shape <= ls48; }
};

struct EqBandSettings
{
    float frequency = 1000.0f; // Hz
    float gain = 0.0f;         // dB
    float q = 0.7f;
    bool enabled = true;
    int32_t shape = EqBandShape::pk;

    bool operator== (const EqBandSettings&) const = default;
};

struct EqCutSettings
{
    float frequency = 20.0f; // Hz
    int32_t slope = 12;      // dB per octave
    bool enabled = false;

    bool operator== (const EqCutSettings&) const = default;
};

// The audio thread owns the band, cut and model fields; the analyser reads them while it draws the
// response. Both sides go through these so that each field moves as one whole value.
template <typename T>
inline T readWhole (const T& value) noexcept
{
    T out;
    __atomic_load (&value, &out, __ATOMIC_RELAXED);
    return out;
}

template <typename T>
inline void storeWhole (T& target, T value) noexcept
{
    __atomic_store (&target, &value, __ATOMIC_RELAXED);
}

inline EqBandSettings readBand (const EqBandSettings& b) noexcept
{
    return { readWhole (b.frequency), readWhole (b.gain), readWhole (b.q), readWhole (b.enabled), readWhole (b.shape) };
}

inline void storeBand (EqBandSettings& target, const EqBandSettings& b) noexcept
{
    storeWhole (target.frequency, b.frequency);
    storeWhole (target.gain, b.gain);
    storeWhole (target.q, b.q);
    storeWhole (target.enabled, b.enabled);
    storeWhole (target.shape, b.shape);
}

inline EqCutSettings readCut (const EqCutSettings& c) noexcept
{
    return { readWhole (c.frequency), readWhole (c.slope), readWhole (c.enabled) };
}
