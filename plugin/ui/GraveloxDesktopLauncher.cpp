#include "ui/GraveloxDesktopLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace
{
/** Reaps the processes that have exited (or are no longer ours) and forgets them; never waits. */
void reapExited (std::vector<pid_t>& children)
{
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        const pid_t r = ::waitpid (*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = children.erase (it);
        else
            ++it;
    }
}

/** Takes over the processes of launchers that were deleted before their processes ended (an editor closed
    right after opening a folder) and reaps them from its own timer. Deleted at shutdown with the message
    loop; message thread only. */
class OrphanReaper : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~OrphanReaper() override
    {
        stopTimer();
        reap();
        instance() = nullptr;
    }

    static void adopt (const std::vector<pid_t>& pids)
    {
        auto*& reaper = instance();
        if (reaper == nullptr)
            reaper = new OrphanReaper();
        reaper->children.insert (reaper->children.end(), pids.begin(), pids.end());
        reaper->startTimer (100);
    }

    static int pendingCount() { return instance() == nullptr ? 0 : (int)instance()->children.size(); }

private:
    static OrphanReaper*& instance()
    {
        static OrphanReaper* reaper = nullptr;
        return reaper;
    }

    void timerCallback() override
    {
        reap();
        if (children.empty())
            stopTimer();
    }

    void reap() { reapExited (children); }

    std::vector<pid_t> children;
};
} // namespace

GraveloxDesktopLauncher::~GraveloxDesktopLauncher()
{
    stopTimer();
    reapFinished();
    if (! children.empty())
        OrphanReaper::adopt (children);
}

int GraveloxDesktopLauncher::orphanCount()
{
    return OrphanReaper::pendingCount();
}

bool GraveloxDesktopLauncher::open (const juce::String& target)
{
    if (target.isEmpty() || target.startsWithChar ('-'))
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);

    // The host may block or ignore signals; the desktop's opener starts with the defaults.
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD })
        sigaddset (&defaults, s);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaults);

    std::string program = "xdg-open", argument = target.toStdString();
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t pid = -1;
    const int result = posix_spawnp (&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
        return false;

    children.push_back (pid);
    if (! isTimerRunning())
        startTimer (100);
    return true;
}

void GraveloxDesktopLauncher::timerCallback()
{
    reapFinished();
    if (children.empty())
        stopTimer();
}

void GraveloxDesktopLauncher::reapFinished()
{
    reapExited (children);
}
