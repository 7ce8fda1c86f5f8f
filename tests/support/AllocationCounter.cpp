/*
 * Puts counting versions of the allocation functions in place of the usual ones; they report to
 * note() and then pass the request on. The switch belongs to one thread while the total is shared,
 * so a thread adds to it only after arming itself. Arm, run the code under test, disarm, then read
 * the total.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Constant-initialised, so reading it never allocates (malloc may run before anything else).
thread_local bool counting = false;
std::atomic<long> counted{ 0 };

void note() noexcept
{
    if (counting)
        counted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace GraveloxTest
{
void armAllocationCounter (bool armed) noexcept
{
    // Disarming leaves the total alone, so it can still be read afterwards.
    if (armed)
        counted = 0;
    counting = armed;
}

long countedAllocations() noexcept
{
    return counted.load();
}
} // namespace GraveloxTest

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void* operator new (std::size_t size)
{
    note();
    // malloc (0) may return null, which would look like exhausted memory here, so one byte is
    // requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    note();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
#else
extern "C"
{
    // glibc's own entry points: calling malloc by name from the replacement would recurse.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }
}
#endif
