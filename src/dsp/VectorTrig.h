#pragma once

#include <bit>
#include <cstdint>

// Double-precision cosine and sine for hot loops: branch-free, so that loops over arrays vectorise, and
// within about one unit in the last place of the library functions (their values rounded to float agree with
// the library's). Intended for phases of oscillators and window kernels (|x| below about 1e5).
namespace vtrig
{
namespace detail
{
    // sin and cos of r for |r| <= pi/4 (the classic minimax kernels).
    inline double sinKernel (double r) noexcept
    {
        const double z = r * r;
        const double p = 8.33333333332248946124e-03
                       + z * (-1.98412698298579493134e-04
                       + z * (2.75573137070700676789e-06
                       + z * (-2.50507602534068634195e-08
                       + z * 1.58969099521155010221e-10)));
        return r + r * z * (-1.66666666666666324348e-01 + z * p);
    }

    inline double cosKernel (double r) noexcept
    {
        const double z = r * r;
        const double p = z * (4.16666666666666019037e-02
                       + z * (-1.38888888888741095749e-03
                       + z * (2.48015872894767294178e-05
                       + z * (-2.75573143513906633035e-07
                       + z * (2.08757232129817482790e-09
                       + z * -1.13596475577881948265e-11)))));
        const double hz = 0.5 * z;
        const double w = 1.0 - hz;
        return w + (((1.0 - w) - hz) + z * p);
    }

    // Picks s or c by bit 0 of the quadrant and flips the sign by bit 1 of (quadrant + shift).
    inline double selectQuadrant (double s, double c, uint64_t quadrant, uint64_t shift) noexcept
    {
        const uint64_t useSin = 0 - (quadrant & 1u);
        const uint64_t bits = (std::bit_cast<uint64_t> (s) & useSin) | (std::bit_cast<uint64_t> (c) & ~useSin);
        const uint64_t sign = ((quadrant + shift) & 2u) << 62;
        return std::bit_cast<double> (bits ^ sign);
    }

    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
} // namespace detail

// cos (x). The argument is reduced by multiples of pi/2 held in three parts of 33 bits, exact for |x| < 2^19.
inline double cos (double x) noexcept
{
    const double shifted = x * 0.63661977236758134308 + detail::roundingShift;
    const double n = shifted - detail::roundingShift;
    const uint64_t quadrant = std::bit_cast<uint64_t> (shifted);
    const double r = ((x - n * 1.57079632673412561417e+00) - n * 6.07710050630396597660e-11) - n * 2.02226624871116645580e-21;
    // cos: quadrant 0 -> cos r, 1 -> -sin r, 2 -> -cos r, 3 -> sin r.
    return detail::selectQuadrant (detail::sinKernel (r), detail::cosKernel (r), quadrant, 1u);
}

// sin (x), reduced like cos.
inline double sin (double x) noexcept
{
    const double shifted = x * 0.63661977236758134308 + detail::roundingShift;
    const double n = shifted - detail::roundingShift;
    const uint64_t quadrant = std::bit_cast<uint64_t> (shifted);
    const double r = ((x - n * 1.57079632673412561417e+00) - n * 6.07710050630396597660e-11) - n * 2.02226624871116645580e-21;
    // sin: quadrant 0 -> sin r, 1 -> cos r, 2 -> -sin r, 3 -> -cos r.
    return detail::selectQuadrant (detail::cosKernel (r), detail::sinKernel (r), quadrant, 0u);
}
} // namespace vtrig
