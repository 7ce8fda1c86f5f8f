#pragma once

// Included after installer/InstallerMain.cpp: reaches the view's internals and runs the message loop.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace
{
/** A temporary folder with a home and a place for the stub script; removed at the end. */
struct StubFolder
{
    StubFolder()
        : root (juce::File::createTempFile ("gravelox-installer-test"))
    {
        root.createDirectory();
        home().createDirectory();
    }
    ~StubFolder() { root.deleteRecursively (false); }

    juce::File home() const { return root.getChildFile ("home"); }
    juce::File script() const { return root.getChildFile (scriptName); }
    juce::File marker() const { return root.getChildFile ("ran"); }

    /** Writes the stub; it leaves a marker file whenever it runs. */
    void writeScript (const juce::String& body) const
    {
        script().replaceWithText ("touch '" + marker().getFullPathName() + "'\n" + body, false, false, "\n");
    }

    InstallerSettings settings (std::chrono::milliseconds timeout = std::chrono::milliseconds (20'000)) const
    {
        InstallerSettings s;
        s.scriptFile = script();
        s.homeFolder = home();
        s.termsTimeout = timeout;
        s.installTimeout = timeout;
        return s;
    }

    juce::File root;
};

/** Runs the message loop until the view is idle (or the limit passes); returns false on the limit. */
inline bool waitUntilIdle (const InstallerView& view, std::chrono::milliseconds limit = std::chrono::seconds (20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (view.busy)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** Effective user id seam set for one test; an ordinary user unless told otherwise. */
struct ScopedUserId
{
    explicit ScopedUserId (uid_t (*id)())
        : previous (effectiveUserId)
    {
        effectiveUserId = id;
    }
    ~ScopedUserId() { effectiveUserId = previous; }
    uid_t (*previous)();
};

inline uid_t ordinaryUser()
{
    return 1000;
}
inline uid_t superuser()
{
    return 0;
}

/** Counts quit requests instead of ending the test program. */
struct QuitCounter
{
    QuitCounter()
        : previous (quitApplication)
    {
        count = 0;
        quitApplication = [] { ++count; };
    }
    ~QuitCounter() { quitApplication = previous; }
    static inline int count = 0;
    void (*previous)();
};
} // namespace
