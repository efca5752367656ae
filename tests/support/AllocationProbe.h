#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a probe is alive (global operator new and, in
// builds without a sanitizer, the C allocation functions are replaced in AllocationProbe.cpp). Used to
// check that audio-thread code does not allocate.
namespace kestal::test
{
class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe (const AllocationProbe&) = delete;
    AllocationProbe& operator= (const AllocationProbe&) = delete;

    // Allocations on this thread since the probe was made.
    std::size_t count() const noexcept;

private:
    std::size_t start = 0;
    bool wasActive = false;
};
} // namespace kestal::test
