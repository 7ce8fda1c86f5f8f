#include "ui/GraveloxDesktopLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

GraveloxDesktopLauncher::~GraveloxDesktopLauncher()
{
    stopTimer();
    reapFinished();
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
