/*
 * Checks how the launcher starts xdg-open, using a stub script placed first on PATH that writes
 * down what it received. The tests read the stub's record file to see the arguments and the parent
 * process, then run the message loop until the launcher's count of running children drops to zero.
 * A final waitpid and a look in /proc confirm that the child was collected. PATH is changed for
 * the whole process, so each test that changes it puts the old value back.
 */
#include "ui/GraveloxDesktopLauncher.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace
{
/** A stub xdg-open first on PATH that records its argument count, its arguments, its pid and its parent.
    A gated stub first waits (up to 20 s) for release(). */
struct StubOpener
{
    explicit StubOpener (bool gated = false)
        : folder (juce::File::createTempFile ("gravelox-launcher"))
        , previousPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "")
    {
        folder.createDirectory();
        const auto stub = folder.getChildFile ("xdg-open");
        const juce::String wait = gated ? "i=0; while [ ! -e '" + gate().getFullPathName() +
                                              "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                        : juce::String();
        // The stub writes to a .part file and renames it, so waitForRecord cannot see a
        // half-written record. For one argument the lines are the count, the argument, the stub's
        // pid and its parent's pid.
        stub.replaceWithText ("#!/bin/sh\n" + wait + "printf '%s\\n' \"$#\" \"$@\" \"$$\" \"$PPID\" > '" +
                                  record().getFullPathName() + ".part'\nmv '" + record().getFullPathName() +
                                  ".part' '" + record().getFullPathName() + "'\n",
                              false, false, "\n");
        stub.setExecutePermission (true);
        ::setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }
    ~StubOpener()
    {
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File record() const { return folder.getChildFile ("record"); }
    juce::File gate() const { return folder.getChildFile ("gate"); }
    void release() const { gate().create(); }

    bool waitForRecord() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! record().existsAsFile())
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            juce::Thread::sleep (5);
        }
        return true;
    }

    // Declared before previousPath and filled first; the record and gate paths are derived from
    // it.
    juce::File folder;
    juce::String previousPath;
};

// Runs the message loop in 20 ms slices, since the count is expected to fall while messages are
// dispatched. It also returns after 10 s without success, so callers must check the count
// themselves.
void pumpUntilReaped (const GraveloxDesktopLauncher& launcher)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (launcher.pendingCount() > 0 && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

TEST (GraveloxDesktopLauncher, TargetReachesXdgOpenAsItsOnlyArgumentWithoutAShell)
{
    StubOpener stub (true);
    const auto witness = stub.folder.getChildFile ("x");
    const auto witness2 = stub.folder.getChildFile ("y");
    // The target is full of shell syntax. If a shell expanded it, one of the touch commands would
    // create x or y, and the recorded argument would differ from the target.
    const juce::String target = stub.folder.getFullPathName() + "/a $(touch " + witness.getFullPathName() +
                                ") `touch " + witness2.getFullPathName() + "` \"double\" 'single' ; & | b";

    GraveloxDesktopLauncher launcher;
    ASSERT_TRUE (launcher.open (target));
    // The opener waits for its release: had the launch waited for it, it would have finished.
    EXPECT_FALSE (stub.record().exists()) << "the launch waited";
    EXPECT_EQ (launcher.pendingCount(), 1);
    stub.release();
    ASSERT_TRUE (stub.waitForRecord());

    juce::StringArray lines;
    lines.addLines (stub.record().loadFileAsString());
    ASSERT_GE (lines.size(), 4);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], target);
    EXPECT_EQ (lines[3].getIntValue(), (int)::getpid()) << "a shell stood between";
    EXPECT_FALSE (witness.exists());
    EXPECT_FALSE (witness2.exists());

    // The finished opener is reaped: no zombie remains.
    pumpUntilReaped (launcher);
    EXPECT_EQ (launcher.pendingCount(), 0);
    const pid_t child = lines[2].getIntValue();
    int status = 0;
    // -1 means this process no longer has such a child. 0 would mean it is still running, and its
    // pid would mean that it had been left as a zombie until this call.
    EXPECT_EQ (::waitpid (child, &status, WNOHANG), -1);
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (child)).exists());
}

TEST (GraveloxDesktopLauncher, RefusesEmptyAndOptionLikeTargets)
{
    StubOpener stub;
    GraveloxDesktopLauncher launcher;
    // A leading dash would let xdg-open read the target as an option, even when an address follows
    // it.
    for (const char* target : { "", "-", "--help", "-x https://example.org" })
        EXPECT_FALSE (launcher.open (target)) << target;
    // Gives a wrongly started stub time to write its record; checking at once could miss it.
    juce::Thread::sleep (100);
    EXPECT_FALSE (stub.record().exists());
    EXPECT_EQ (launcher.pendingCount(), 0);
}

TEST (GraveloxDesktopLauncher, MissingXdgOpenReturnsFalseAtOnce)
{
    const juce::String previous = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    // An empty folder becomes the whole PATH, so a real xdg-open on the machine cannot be found
    // either.
    const auto empty = juce::File::createTempFile ("gravelox-no-opener");
    empty.createDirectory();
    ::setenv ("PATH", empty.getFullPathName().toRawUTF8(), 1);
    GraveloxDesktopLauncher launcher;
    EXPECT_FALSE (launcher.open ("https://example.org"));
    EXPECT_EQ (launcher.pendingCount(), 0);
    ::setenv ("PATH", previous.toRawUTF8(), 1);
    empty.deleteRecursively();
}
} // namespace

namespace
{
TEST (GraveloxDesktopLauncher, ProcessStillRunningWhenTheLauncherGoesIsReapedLater)
{
    StubOpener stub;
    // The stub records, then keeps running for a moment after its launcher is gone.
    stub.folder.getChildFile ("xdg-open")
        .replaceWithText ("#!/bin/sh\necho $$ > '" + stub.record().getFullPathName() + ".part'\nmv '" +
                              stub.record().getFullPathName() + ".part' '" + stub.record().getFullPathName() +
                              "'\nsleep 0.3\n",
                          false, false, "\n");
    stub.folder.getChildFile ("xdg-open").setExecutePermission (true);
    {
        GraveloxDesktopLauncher launcher;
        ASSERT_TRUE (launcher.open ("/tmp"));
        // Waiting here ensures the stub has started before the launcher is destroyed; its closing
        // sleep of 0.3 s keeps it alive past that point.
        ASSERT_TRUE (stub.waitForRecord());
    }
    const pid_t child = stub.record().loadFileAsString().trim().getIntValue();
    ASSERT_GT (child, 0);
    // The count is static because the launcher that started the child no longer exists.
    EXPECT_GE (GraveloxDesktopLauncher::orphanCount(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (GraveloxDesktopLauncher::orphanCount() > 0 && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (GraveloxDesktopLauncher::orphanCount(), 0);
    int status = 0;
    EXPECT_EQ (::waitpid (child, &status, WNOHANG), -1) << "not reaped";
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (child)).exists());
}
} // namespace
