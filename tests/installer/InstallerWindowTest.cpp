// Runs the installer's window, application object and instance lock inside the test program by
// including their source file directly; the macro has to be defined before that include to have an
// effect on it. The window tests share a fixture whose stub script holds the terms step until a
// release file appears, so a test decides when the window turns from busy to idle. Quits are
// counted through QuitCounter, which lets a test check each way of leaving the window. The lock
// tests need a folder but no window.
#define GRAVELOX_INSTALLER_NO_APP_START 1
#include "../../installer/InstallerMain.cpp"

#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct InstallerViewProbe
{
    static void cancel (InstallerView& v) { v.cancelButton.onClick(); }
};

/** A window over a stub whose terms step waits for a release file. */
struct GateFixture : ::testing::Test
{
    void SetUp() override
    {
        // The script looks for the file every 0.02 s, so the step ends soon after
        // release().create(). It must be written before a window is built, because the window is
        // already busy with the step when its constructor returns.
        folder.writeScript ("while [ ! -e '" + release().getFullPathName() +
                            "' ]; do sleep 0.02; done\necho 'The terms'");
    }
    juce::File release() const { return folder.root.getChildFile ("release"); }

    StubFolder folder;
    ScopedUserId uid{ ordinaryUser };
    QuitCounter quits;
};

TEST_F (GateFixture, CloseButtonCancelAndDesktopQuitWaitForTheStep)
{
    InstallerApp app;
    app.mainWindow = std::make_unique<InstallerWindow> (folder.settings());
    auto& window = *app.mainWindow;
    ASSERT_NE (window.view, nullptr);
    ASSERT_TRUE (window.view->busy);

    window.closeButtonPressed();
    InstallerViewProbe::cancel (*window.view);
    app.systemRequestedQuit();
    // Running the message loop for 100 ms lets a quit that was posted rather than made at once
    // arrive before the count is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (QuitCounter::count, 0);
    EXPECT_TRUE (window.view->busy);

    release().create();
    ASSERT_TRUE (waitUntilIdle (*window.view));

    // With the step over, each of the three routes adds exactly one quit, so the count goes 1, 2,
    // 3.
    window.closeButtonPressed();
    EXPECT_EQ (QuitCounter::count, 1);
    InstallerViewProbe::cancel (*window.view);
    EXPECT_EQ (QuitCounter::count, 2);
    app.systemRequestedQuit();
    EXPECT_EQ (QuitCounter::count, 3);

    app.shutdown();
    EXPECT_EQ (app.mainWindow, nullptr);
}

TEST_F (GateFixture, WindowTitleSizeAndLimits)
{
    release().create();
    InstallerWindow window (folder.settings());
    EXPECT_EQ (window.getName(), "Torvindal Gravelox Installer");
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getBackgroundColour(), bg);
    EXPECT_TRUE (window.isResizable());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getContentComponent(), window.view);
    EXPECT_EQ (window.view->getWidth(), 720);
    EXPECT_EQ (window.view->getHeight(), 550);

    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 650);
    EXPECT_EQ (limits->getMinimumHeight(), 490);
    EXPECT_EQ (limits->getMaximumWidth(), 1200);
    EXPECT_EQ (limits->getMaximumHeight(), 1000);

    window.setBoundsConstrained ({ 0, 0, 100, 100 });
    EXPECT_EQ (window.getWidth(), 650);
    EXPECT_EQ (window.getHeight(), 490);
    window.setBoundsConstrained ({ 0, 0, 3000, 3000 });
    EXPECT_EQ (window.getWidth(), 1200);
    EXPECT_EQ (window.getHeight(), 1000);
    // The step should end before the window and its view are destroyed at the end of the test.
    ASSERT_TRUE (waitUntilIdle (*window.view));
}

TEST (InstallerApp, NameVersionAndInstances)
{
    InstallerApp app;
    EXPECT_EQ (app.getApplicationName(), "Torvindal Gravelox Installer");
    EXPECT_EQ (app.getApplicationVersion(), "1.0");
}

TEST (InstanceLock, OneHolderAtATime)
{
    StubFolder folder;
    const auto file = folder.root.getChildFile ("sub/installer.lock");
    {
        InstanceLock first, second;
        EXPECT_TRUE (first.acquire (file));
        EXPECT_FALSE (second.acquire (file));
    }
    // Both earlier locks are gone at the closing brace, so success here shows that a destroyed
    // holder gives the lock back.
    InstanceLock again;
    EXPECT_TRUE (again.acquire (file));
}

TEST (InstanceLock, LockThatCannotBeMadeNeverStopsAStart)
{
    StubFolder folder;
    InstanceLock lock;
    // A false result is kept for a lock held elsewhere. A path where no file can be created, or an
    // empty path, still gives true.
    EXPECT_TRUE (lock.acquire (juce::File ("/proc/gravelox-no-such-folder/installer.lock")));
    const auto blocker = folder.root.getChildFile ("file");
    blocker.replaceWithText ("x");
    EXPECT_TRUE (lock.acquire (blocker.getChildFile ("below-a-file.lock")));
    EXPECT_TRUE (InstanceLock().acquire (juce::File()));
}
} // namespace
