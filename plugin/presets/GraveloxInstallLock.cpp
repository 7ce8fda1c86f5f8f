#include "presets/GraveloxInstallLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

GraveloxInstallLock::GraveloxInstallLock (const juce::File& lockFile)
{
    if (lockFile.isSymbolicLink())
    {
        outcome = juce::Result::fail ("Unsafe preset installation lock.");
        return;
    }

    // O_CLOEXEC: a process the host forks meanwhile must not inherit the descriptor and with it the lock.
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        outcome = juce::Result::fail (errno == ELOOP ? "Unsafe preset installation lock."
                                                     : "Cannot open preset installation lock.");
        return;
    }

    // flock belongs to the open file description, so two instances in one process exclude each other too.
    int status;
    do
        status = ::flock (fd, LOCK_EX | LOCK_NB);
    while (status != 0 && errno == EINTR);

    if (status != 0)
        outcome = juce::Result::fail (errno == EWOULDBLOCK ? "Preset installation is already running."
                                                           : "Cannot open preset installation lock.");
}

GraveloxInstallLock::~GraveloxInstallLock()
{
    if (fd >= 0)
        ::close (fd);
}
