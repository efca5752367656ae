// The real FFT against a direct DFT in double precision, and its inverse against the input.
#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

TEST (RealFft, MatchesTheDirectTransformAndInvertsAtEveryOrder)
{
    const unsigned seed = 4711u;
    std::printf ("[ seed %u ]\n", seed);
    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    const double pi = 3.14159265358979323846;

    // Covers sizes from 4 to 4096.
    for (int order = 2; order <= 12; ++order)
    {
        SCOPED_TRACE (testing::Message() << "order " << order);
        const int n = 1 << order;
        RealFft fft (order);
        ASSERT_EQ (fft.getSize(), n);

        std::vector<double> x ((size_t) n);
        // The transform works in place: n real samples go in, and interleaved real and imaginary
        // parts come out, so the buffer is larger than the input.
        std::vector<float> data ((size_t) (2 * n), 0.0f);
        for (int i = 0; i < n; ++i)
        {
            // Rounded to float first, so that the reference transforms exactly the values the FFT
            // receives.
            x[(size_t) i] = (double) (float) noise (rng);
            data[(size_t) i] = (float) x[(size_t) i];
        }

        fft.forward (data.data());
        double worst = 0.0;
        // For real input the bins above n / 2 mirror these, so they are not compared.
        for (int k = 0; k <= n / 2; ++k)
        {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i)
            {
                // Reducing k * i modulo n keeps the angle within one turn and so precise. For n =
                // 4096, k = 2048 and i = 4095 the remainder is 2048, which gives -pi.
                const double phase = -2.0 * pi * (double) ((long long) k * i % n) / n;
                re += x[(size_t) i] * std::cos (phase);
                im += x[(size_t) i] * std::sin (phase);
            }
            worst = std::max ({ worst, std::abs (data[(size_t) (2 * k)] - re), std::abs (data[(size_t) (2 * k + 1)] - im) });
        }
        // The tolerance grows with the size, from 8.0e-6 at n = 4 to about 0.0082 at n = 4096.
        EXPECT_LT (worst, 2.0e-6 * n) << "forward";

        // The imaginary parts of DC and Nyquist play no part in the inverse.
        data[1] = 123.0f;
        data[(size_t) n + 1] = -321.0f;
        fft.inverse (data.data());
        double worstBack = 0.0;
        // Compared without scaling, so the inverse must itself divide by n.
        for (int i = 0; i < n; ++i)
            worstBack = std::max (worstBack, std::abs (data[(size_t) i] - x[(size_t) i]));
        EXPECT_LT (worstBack, 2.0e-6 * order) << "inverse";
    }
}
