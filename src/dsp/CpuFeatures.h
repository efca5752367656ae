#pragma once

// Run-time choice between plain (SSE2) and AVX2 builds of a few hot loops. The AVX2 builds use
// wider registers only: no fused multiply-add and no change in the order of any sum, so both give
// the same results bit for bit.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define KESTAL_AVX2_DISPATCH 1
 #define KESTAL_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define KESTAL_AVX2_DISPATCH 0
 #define KESTAL_TARGET_AVX2
#endif

inline bool cpuHasAvx2() noexcept
{
#if KESTAL_AVX2_DISPATCH
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}
