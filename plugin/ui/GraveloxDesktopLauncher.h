#pragma once

#include <juce_events/juce_events.h>

#include <sys/types.h>

#include <vector>

/** Opens an address or a folder with the desktop's xdg-open, with no shell in between: the target is
    xdg-open's only argument, so quotes, `$(...)` and backticks in it stay text. Each started process is
    reaped from a timer, so none is left behind as a zombie. Message thread only. */
class GraveloxDesktopLauncher : private juce::Timer
{
public:
    GraveloxDesktopLauncher() = default;
    ~GraveloxDesktopLauncher() override;

    /** Starts xdg-open (found on PATH) with target as its only argument, standard streams on /dev/null.
        Never waits. Returns false for an empty target, one starting with '-', or when xdg-open cannot
        start. */
    bool open (const juce::String& target);

    /** Number of started processes that have not been reaped yet. */
    int pendingCount() const noexcept { return static_cast<int> (children.size()); }

    /** Processes of deleted launchers still waiting to be reaped (they are reaped in the background). */
    static int orphanCount();

private:
    void timerCallback() override;
    void reapFinished();

    std::vector<pid_t> children;

    JUCE_DECLARE_NON_COPYABLE (GraveloxDesktopLauncher)
};
