/*
 * Replaces the global operator new and delete so that allocations can be counted per thread. The
 * new forms go through two helpers, which add one to the long that activeCounter points at, if it
 * points anywhere. A ScopedAllocationCounter aims that pointer at its own count and puts the
 * earlier one back when it ends, so nested counters must end in reverse order, on the thread that
 * made them. Calls made under an inner counter are not added to the outer one.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace
{
thread_local long* activeCounter = nullptr;

void* countedAlloc (std::size_t size)
{
    // Counted before the allocation, so a request that then fails is counted too.
    if (activeCounter != nullptr)
        ++*activeCounter;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::size_t alignment)
{
    if (activeCounter != nullptr)
        ++*activeCounter;
    void* p = nullptr;
    // posix_memalign refuses alignments below a pointer's size, so a request for 4 becomes 8 on a
    // 64-bit target.
    if (::posix_memalign (&p, alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

long long heapInUse()
{
    const auto info = ::mallinfo2();
    // Large blocks that malloc maps on their own are missing from uordblks and appear in hblkhd,
    // so both are needed.
    return (long long) info.uordblks + (long long) info.hblkhd;
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, (std::size_t) a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testsupport
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : previous (activeCounter), heapAtStart (heapInUse())
{
    activeCounter = &calls;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    activeCounter = previous;
}

long long ScopedAllocationCounter::heapBytesDelta() const
{
    // Negative when more was freed than taken since the start.
    return heapInUse() - heapAtStart;
}
} // namespace testsupport
