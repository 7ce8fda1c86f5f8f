#pragma once

#include <juce_core/juce_core.h>

namespace GraveloxTest
{
/** While one exists, every read() of the given file fails with EIO, as on a failing disk: this test program
    stands in for the C library's read. Other files, and the file once the object is gone, read normally. */
class ScopedFailingReads
{
public:
    explicit ScopedFailingReads (const juce::File& file);
    ~ScopedFailingReads();
    ScopedFailingReads (const ScopedFailingReads&) = delete;
    ScopedFailingReads& operator= (const ScopedFailingReads&) = delete;

    /** False when the file's real path could not be taken: then nothing fails. */
    bool armed() const { return isArmed; }

private:
    bool isArmed = false;
};
} // namespace GraveloxTest
