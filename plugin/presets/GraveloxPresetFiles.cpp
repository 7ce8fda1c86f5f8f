/*
 * Reads capped UTF-8 text and replaces or creates files through a hidden staging file that is
 * moved into place. A write runs in a fixed order: stage beside the target, flush the data,
 * rename, flush the folder, so a crash leaves either the old file or the complete new one. A
 * thread-local pointer to the innermost DeferredFlush changes this: staging consults it, skips or
 * hands over flushes and marks it pending, and its owner calls flush() after the renames. Staging
 * files that a killed process left behind are swept separately, by name prefix and age.
 */
#include "presets/GraveloxPresetFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace GraveloxPresetFiles
{
namespace
{
// Closes its descriptor on every return path. A negative value stands for a failed open and is
// left alone; copying is deleted because two owners would close the same number twice.
struct FileDescriptor
{
    explicit FileDescriptor (int f)
        : fd (f)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int fd;
};

// A write may take fewer bytes than asked: with 10 to write and 4 taken, the next round offers the
// remaining 6. A signal that interrupts before anything is written only causes a retry.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool flushData (int fd)
{
    while (::fdatasync (fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Not an owner: DeferredFlush's constructor and destructor set and restore it. Being per thread, a
// deferral never affects writes made on another thread.
thread_local DeferredFlush* activeDeferral = nullptr;

// The open failures notFound stands for: nothing at the name, a link, a special file, no permission.
bool noFileToRead (int error)
{
    switch (error)
    {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EACCES:
        case EPERM:
        case ENXIO:
        case ENODEV:
        case EISDIR:
            return true;
        default:
            return false;
    }
}

// Takes ownership of the folder descriptor: closedir releases it, or the explicit close when
// fdopendir fails. Entries are reached relative to the open directory, so renaming a parent folder
// meanwhile cannot redirect the removal. With maxDepth 1, the folder and its direct subfolders are
// scanned, but nothing deeper.
void removeStaleIn (int folder, std::int64_t modifiedBefore, int depth, int maxDepth)
{
    DIR* dir = ::fdopendir (folder);
    if (dir == nullptr)
    {
        ::close (folder);
        return;
    }
    while (const dirent* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;
        struct stat info
        {
        };
        if (::fstatat (::dirfd (dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR (info.st_mode) && depth < maxDepth)
        {
            const int child = ::openat (::dirfd (dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                removeStaleIn (child, modifiedBefore, depth + 1, maxDepth);
        }
        else if (S_ISREG (info.st_mode) && std::strncmp (name, stagingPrefix, std::strlen (stagingPrefix)) == 0 &&
                 (std::int64_t)info.st_mtime < modifiedBefore)
            ::unlinkat (::dirfd (dir), name, 0);
    }
    ::closedir (dir);
}
} // namespace

// Only the nine read, write and execute bits are copied, so set-user-ID and similar bits are
// dropped. A failing chmod is not reported; the staged file then keeps the mode it was created
// with.
void keepPermissions (const char* stagedPath, const char* targetPath)
{
    struct stat info
    {
    };
    if (::stat (targetPath, &info) == 0 && S_ISREG (info.st_mode))
        ::chmod (stagedPath, info.st_mode & 0777);
}

bool moveNoReplace (const char* from, const char* to)
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean the flag is unsupported; others, such as an existing target, are
    // final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails just as well when the target exists.
    if (::link (from, to) != 0)
        return false;
    ::unlink (from);
    return true;
}

void removeStaleStaging (const juce::File& folder, std::int64_t modifiedBefore, int maxDepth)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        removeStaleIn (fd, modifiedBefore, 0, maxDepth);
}

// Assigns text only when returning ok; on other results the caller's string is untouched.
ReadStatus readText (const juce::File& file, juce::String& text)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it next.
    FileDescriptor f (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0)
        return noFileToRead (errno) ? ReadStatus::notFound : ReadStatus::systemError;

    struct stat info
    {
    };
    if (::fstat (f.fd, &info) != 0)
        return ReadStatus::systemError;
    if (! S_ISREG (info.st_mode))
        return ReadStatus::notFound;
    // A file of exactly 1048576 bytes still passes; a leading byte-order mark counts towards the
    // cap, as it is dropped only later.
    if (info.st_size > maxPresetBytes)
        return ReadStatus::invalid;

    // One byte beyond the cap tells a file that grew after fstat.
    const size_t capacity = (size_t)maxPresetBytes + 1;
    juce::HeapBlock<char> bytes (capacity);
    size_t used = 0;
    while (used < capacity)
    {
        const auto n = ::read (f.fd, bytes.get() + used, capacity - used);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return ReadStatus::systemError;
        }
        if (n == 0)
            break;
        used += (size_t)n;
    }
    if (used > (size_t)maxPresetBytes)
        return ReadStatus::invalid;

    const char* start = bytes.get();
    if (used >= 3 && (unsigned char)start[0] == 0xef && (unsigned char)start[1] == 0xbb &&
        (unsigned char)start[2] == 0xbf)
    {
        start += 3;
        used -= 3;
    }
    if (! juce::CharPointer_UTF8::isValidString (start, (int)used))
        return ReadStatus::invalid;
    text = juce::String::fromUTF8 (start, (int)used);
    return ReadStatus::ok;
}

DeferredFlush::DeferredFlush (const juce::File& f)
    : folder (f)
    , previous (activeDeferral)
{
    activeDeferral = this;
}

DeferredFlush::~DeferredFlush()
{
    activeDeferral = previous;
}

bool DeferredFlush::flush()
{
    if (! pending)
        return true;
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs (fd) == 0;
    ::close (fd);
    // After a failure the flag stays set, so a later flush() tries again.
    pending = ! ok;
    return ok;
}

bool DeferredFlush::flushAll()
{
    pending = true;
    return flush();
}

void flushFolderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives the current directory.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename is done and cannot be taken back: a failure here only means it may last later.
    ::fsync (fd);
    ::close (fd);
}

StagedText stageText (const juce::File& target, const juce::String& text, bool keepTargetMode)
{
    const auto folder = target.getParentDirectory().getFullPathName();
    const std::string targetPath = target.getFullPathName().toStdString();

    // A hidden name that never ends in the preset extension, so a crash leftover is never listed.
    std::string stagedPath;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        stagedPath = (folder + "/" + stagingPrefix + juce::Uuid().toString()).toStdString();
        fd = ::open (stagedPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name collision is worth another random name; other errors would recur.
        if (fd < 0 && errno != EEXIST)
            return {};
    }
    if (fd < 0)
        return {};

    // Nothing at the target: no old copy can be lost, so a deferral's one flush may cover this file. A file
    // that replaces one is flushed now; under a deferral its rename is left to the deferral's flush too.
    struct stat info
    {
    };
    // lstat makes even a dangling link count as an existing target, and errors other than ENOENT
    // also choose the immediate flush.
    const bool deferred = activeDeferral != nullptr && ::lstat (targetPath.c_str(), &info) != 0 && errno == ENOENT;
    if (keepTargetMode)
        keepPermissions (stagedPath.c_str(), targetPath.c_str());
    bool ok = writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    ok = ok && (deferred || flushData (fd));
    // close comes first in the expression so that it runs even after a failed write; its own
    // failure also fails the staging.
    ok = (::close (fd) == 0) && ok;
    if (! ok)
    {
        ::unlink (stagedPath.c_str());
        return {};
    }
    // Set for replacing writes too, since their folder flush is still owed. The caller's rename
    // follows, so flush() has to come after it.
    if (activeDeferral != nullptr)
        activeDeferral->pending = true;
    return { stagedPath, activeDeferral == nullptr };
}

bool writeText (const juce::File& target, const juce::String& text, WriteMode mode)
{
    const std::string targetPath = target.getFullPathName().toStdString();
    const auto staged = stageText (target, text, mode == WriteMode::replace);
    if (staged.path.empty())
        return false;

    const bool ok = mode == WriteMode::replace ? ::rename (staged.path.c_str(), targetPath.c_str()) == 0
                                               : moveNoReplace (staged.path.c_str(), targetPath.c_str());
    if (! ok)
    {
        ::unlink (staged.path.c_str());
        return false;
    }
    if (staged.flushFolder)
        flushFolderOf (targetPath);
    return true;
}
} // namespace GraveloxPresetFiles
