/*
 * Counts allocations per thread by replacing operator new and, where the C library allows it, the
 * C allocation functions. Each replacement calls countAllocation(), which adds to a running thread
 * total only while a probe is active. The total is not reset: a probe remembers its value at the
 * start and count() returns the difference, so an outer probe also sees what was allocated under
 * an inner one. Probes restore the earlier active flag, so they must end in reverse order on the
 * thread that made them.
 */
#include "support/AllocationProbe.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool probeActive = false;
thread_local std::size_t allocationsOnThread = 0;

void countAllocation() noexcept
{
    if (probeActive)
        ++allocationsOnThread;
}
} // namespace

// The C allocation functions are counted as well: JUCE's HeapBlock (AudioBuffer, HeapBlock members) and
// C code allocate through them, not through operator new. They forward to the C library's own entry
// points. Sanitizer builds keep their own allocator, so there only operator new is counted.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define KESTAL_PROBE_COUNTS_MALLOC 1
extern "C"
{
// The replacements below must forward to these names; calling std::malloc from malloc would
// recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    // Counted even when the block is resized in place, because the call itself is what is
    // measured.
    countAllocation();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    countAllocation();
    // The second test accepts powers of two only: for 24, 24 & 23 is 16, not 0. A refused call has
    // already been counted, and *out is left as it was.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    // A null result for zero bytes is a valid answer, not a failure.
    if (p == nullptr && size != 0)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#else
 #define KESTAL_PROBE_COUNTS_MALLOC 0
#endif

namespace
{
void* allocate (std::size_t size)
{
    // Where malloc is replaced, the std::malloc below does the counting; counting here as well
    // would give two for one operator new.
    if (! KESTAL_PROBE_COUNTS_MALLOC)
        countAllocation();
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (! KESTAL_PROBE_COUNTS_MALLOC)
        countAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc asks: with a = 16, 20 bytes
    // become (20 + 15) / 16 * 16 = 32, and 0 bytes become 16.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Both helpers take their memory from the C allocator, so plain free releases it in each delete
// form, aligned or not.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace kestal::test
{
AllocationProbe::AllocationProbe()
    : start (allocationsOnThread), wasActive (probeActive)
{
    probeActive = true;
}

AllocationProbe::~AllocationProbe() { probeActive = wasActive; }

std::size_t AllocationProbe::count() const noexcept { return allocationsOnThread - start; }
} // namespace kestal::test
