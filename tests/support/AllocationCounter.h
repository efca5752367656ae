#pragma once

// Counts heap allocations made through operator new on the current thread while a counter is alive,
// and the bytes the C allocator holds, for "no allocation in steady-state process" checks.
#include <cstddef>

namespace testsupport
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // operator new calls on this thread since construction.
    long newCalls() const noexcept { return calls; }

    // Change of the bytes held by the C allocator since construction (catches malloc growth that
    // operator new does not see, e.g. JUCE's HeapBlock).
    long long heapBytesDelta() const;

private:
    long calls = 0;
    long* previous = nullptr;
    long long heapAtStart = 0;
};
} // namespace testsupport
