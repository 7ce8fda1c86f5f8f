#include "FailingReads.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
// The real path whose reads fail, written only while failingReads is false.
char failingPath[PATH_MAX];
std::atomic<bool> failingReads{ false };

bool readsOfFailingPath (int fd)
{
    char link[64], path[PATH_MAX];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto n = ::readlink (link, path, sizeof (path) - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strcmp (path, failingPath) == 0;
}
} // namespace

// Stands in for the C library's read in this test program: while a test arms it, reads of one file fail with
// EIO; every other call goes on to the next definition (a sanitizer's interceptor, else the C library's).
extern "C" ssize_t read (int fd, void* buffer, size_t size)
{
    using Read = ssize_t (*) (int, void*, size_t);
    static const auto next = (Read)::dlsym (RTLD_NEXT, "read");
    if (failingReads.load (std::memory_order_acquire) && readsOfFailingPath (fd))
    {
        errno = EIO;
        return -1;
    }
    return next (fd, buffer, size);
}

namespace GraveloxTest
{
ScopedFailingReads::ScopedFailingReads (const juce::File& file)
{
    failingReads = false;
    isArmed = ::realpath (file.getFullPathName().toRawUTF8(), failingPath) != nullptr;
    failingReads.store (isArmed, std::memory_order_release);
}

ScopedFailingReads::~ScopedFailingReads()
{
    failingReads = false;
}
} // namespace GraveloxTest
