#pragma once

#include <juce_core/juce_core.h>

/** The exclusive, non-blocking lock that serialises factory preset installations across instances and
    processes. Held from a successful construction until destruction. */
class GraveloxInstallLock
{
public:
    /** Opens (creating it 0600 when missing) and locks the file; result() tells whether the lock is held. */
    explicit GraveloxInstallLock (const juce::File& lockFile);
    ~GraveloxInstallLock();

    GraveloxInstallLock (const GraveloxInstallLock&) = delete;
    GraveloxInstallLock& operator= (const GraveloxInstallLock&) = delete;

    /** Ok while the lock is held, else "Preset installation is already running.", "Unsafe preset installation
        lock." or "Cannot open preset installation lock.". */
    const juce::Result& result() const noexcept { return outcome; }

private:
    int fd = -1;
    juce::Result outcome = juce::Result::ok();
};
