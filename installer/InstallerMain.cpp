// Torvindal Gravelox Installer: shows the software terms, takes the user's acceptance and installs the
// plug-in by running the terminal installer script that ships beside the executable. Every class here
// has internal linkage; tests include this file with GRAVELOX_INSTALLER_NO_APP_START defined.

#include "GraveloxInstallerAssets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the script
// inherits the installer's environment.
extern char** environ;

namespace
{
//==============================================================================
// Palette

const juce::Colour bg{ 0xff252527 };
const juce::Colour panel{ 0xff202022 };
const juce::Colour ink{ 0xffe6e5e2 };
const juce::Colour muted{ 0xffa4a3a0 };
const juce::Colour edge{ 0xff414143 };
const juce::Colour gold{ 0xffcfb643 };

const char* const scriptName = "Torvindal Gravelox Installer Linux.sh";
const char* const bundlePath = ".vst3/Torvindal Gravelox.vst3";

const char* const missingScriptText =
    "The terminal installer is missing. Extract the entire ZIP and keep both installer files together.";
const char* const startFailedText = "Could not start the installation process.";
const char* const noTermsText = "No Software Terms found.";
const char* const timedOutText = "The terminal installer did not finish in time.";
const char* const failureHint = "\n\nYou can also run the terminal installer from this folder.";

//==============================================================================
// Seams: tests replace these. Production code reads them only through the functions below.

/** The effective user id; 0 is the superuser. */
uid_t (*effectiveUserId)() = ::geteuid;

/** Asks the application to end (after the close gate has let the request through). */
void (*quitApplication)() = [] { juce::JUCEApplicationBase::quit(); };

/** Where the view finds its script and the home folder, and how long each step may run. */
struct InstallerSettings
{
    // Both paths are plain values that the view copies, so a test can point it at another script
    // and home folder without touching the real ones.
    juce::File scriptFile;
    juce::File homeFolder;
    // Reading the terms may take one minute and installing ten. ScriptRunner measures both on a
    // steady clock, so a change of the system time does not shorten or extend them.
    std::chrono::milliseconds termsTimeout{ 60'000 };
    std::chrono::milliseconds installTimeout{ 600'000 };

    static InstallerSettings standard()
    {
        InstallerSettings s;
        s.scriptFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                           .getParentDirectory()
                           .getChildFile (scriptName);
        s.homeFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return s;
    }
};

//==============================================================================
// Step record and the POSIX runner behind it.

/** The outcome of one installer step. */
struct Result
{
    bool ok = false;
    // On success the script's text; on failure the message to show to the user. It can be empty
    // when the terms step fails without output, and the view then supplies its own text.
    juce::String output;
};

/** What happened to one run of the script. */
struct ScriptRun
{
    enum class End
    {
        notStarted,
        exited,
        signalled,
        timedOut,
        stopped,
        statusLost ///< Reaped by someone else (SIGCHLD ignored): the outcome is unknown.
    };

    // Starts as notStarted, so the early returns in ScriptRunner::run report a failed start
    // without setting anything.
    End end = End::notStarted;
    int status = 0; ///< Exit status, or the signal number when signalled.
    std::string output;
    std::size_t droppedBytes = 0;
};

/** Output kept from one run; the rest is read and dropped so the script never blocks on a full pipe. */
constexpr std::size_t maxOutputBytes = 2u << 20;

/** After the script has exited, reading stops once the pipe has been quiet this long (a background child
    may hold it open). */
constexpr std::chrono::milliseconds idleAfterExit{ 250 };

/** Time a stopped script's group gets between SIGTERM and SIGKILL. */
constexpr std::chrono::milliseconds terminateGrace{ 2'000 };

// Runs one script and collects its output without keeping state between calls. A single loop,
// readUntilEnd, alternates between checking on the child, checking the limits and reading the
// pipe, so one thread can notice an exit, a time-out, a stop request and new output.
class ScriptRunner
{
public:
    /** Runs {"/bin/bash", script, argument} in a process group of its own, standard output and error on one
        pipe, standard input and working folder inherited. Blocks until the script ends, the time-out passes
        or stop is set. */
    static ScriptRun run (const std::string& script, const char* argument, std::chrono::milliseconds timeout,
                          const std::atomic<bool>& stop)
    {
        ScriptRun result;
        int fds[2];
        if (! makePipe (fds))
            return result;

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
        // The copies made by dup2 do not carry close-on-exec, while the original pipe descriptors
        // do. After the exec the script therefore holds the pipe only as its standard output and
        // error.
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);

        // A blocked signal mask and ignored signals survive an exec, and a non-interactive shell
        // cannot trap a signal that was ignored when it started. Clearing the mask and restoring
        // the defaults lets the script react to SIGTERM whatever the installer's own settings are.
        sigset_t noSignals, defaults;
        sigemptyset (&noSignals);
        sigemptyset (&defaults);
        for (int s : { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD })
            sigaddset (&defaults, s);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Group 0 means a new group whose id equals the child's pid. terminateGroup relies on this
        // when it signals -pid to reach the script together with the commands it started.
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setsigmask (&attributes, &noSignals);
        posix_spawnattr_setsigdefault (&attributes, &defaults);

        // posix_spawn wants pointers to non-const characters, so the arguments are copied into
        // local strings that live until the call returns.
        std::string interpreter = "/bin/bash", path = script, arg = argument;
        char* argv[] = { interpreter.data(), path.data(), arg.data(), nullptr };
        pid_t pid = -1;
        // The return value is the error number itself; errno is not the place to look.
        const int spawned = posix_spawn (&pid, "/bin/bash", &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        // After this the parent closes its own write end. If it stayed open, the pipe would still
        // have a writer after the script ended and the read end would never report end of file.
        posix_spawnattr_destroy (&attributes);
        ::close (fds[1]);

        if (spawned != 0)
        {
            ::close (fds[0]);
            return result;
        }

        readUntilEnd (pid, fds[0], timeout, stop, result);
        ::close (fds[0]);
        return result;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Both ends close-on-exec and above the standard descriptors: the child's dup2 must never be a no-op
    // that leaves the close-on-exec flag on its own output.
    static bool makePipe (int fds[2])
    {
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return false;
        // pipe2 can hand out 0, 1 or 2 when the installer was started with a standard stream
        // closed. Such an end is moved to the lowest free descriptor from 3 upwards. If the move
        // fails, the slot becomes -1 and the check below closes whatever is left.
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i] > STDERR_FILENO)
                continue;
            const int moved = ::fcntl (fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close (fds[i]);
            fds[i] = moved;
        }
        if (fds[0] < 0 || fds[1] < 0)
        {
            for (int i = 0; i < 2; ++i)
                if (fds[i] >= 0)
                    ::close (fds[i]);
            return false;
        }
        ::fcntl (fds[0], F_SETFL, ::fcntl (fds[0], F_GETFL) | O_NONBLOCK);
        // Only the read end was made non-blocking, which lets drain read until nothing is left.
        // The write end stays blocking, because the script would otherwise see write errors
        // whenever the pipe is full.
        return true;
    }

    static void keep (ScriptRun& result, const char* data, std::size_t size)
    {
        // The subtraction cannot wrap, as the kept output never grows past the limit. With
        // 2,097,000 of 2,097,152 bytes kept and 65,536 arriving, 152 are appended and 65,384 are
        // counted as dropped.
        const std::size_t room = maxOutputBytes - result.output.size();
        const std::size_t taken = std::min (room, size);
        result.output.append (data, taken);
        result.droppedBytes += size - taken;
    }

    /** Reads what is there, at most 1 MiB so an endless writer cannot hold the loop; false at end of file. */
    static bool drain (int fd, ScriptRun& result, bool& gotData)
    {
        char buffer[65536];
        // Only reads that return data count towards the limit: 16 reads of up to 64 KiB make 1
        // MiB. An interrupted read is repeated without using up a turn.
        for (int chunk = 0; chunk < 16;)
        {
            const ssize_t n = ::read (fd, buffer, sizeof (buffer));
            if (n > 0)
            {
                keep (result, buffer, static_cast<std::size_t> (n));
                gotData = true;
                ++chunk;
                continue;
            }
            // Zero bytes means that every write end is closed, including those held by background
            // children of the script.
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            // An empty pipe keeps the stream open. Any other error is treated like end of file, so
            // the caller stops polling a descriptor that cannot be read.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        return true;
    }

    // Two cases are enough: waitpid is called without the flags that would also report stopped or
    // continued children.
    static void setExit (ScriptRun& result, int waitStatus)
    {
        if (WIFSIGNALED (waitStatus))
        {
            result.end = ScriptRun::End::signalled;
            result.status = WTERMSIG (waitStatus);
        }
        else
        {
            result.end = ScriptRun::End::exited;
            result.status = WEXITSTATUS (waitStatus);
        }
    }

    enum class Reap
    {
        running,
        reaped,
        lost
    };

    // Asks about the child without blocking. After reaped or lost it must not be asked again,
    // because the pid is no longer tied to this child; readUntilEnd guards this with its exited
    // flag.
    static Reap reap (pid_t pid, int& waitStatus)
    {
        for (;;)
        {
            const pid_t r = ::waitpid (pid, &waitStatus, WNOHANG);
            if (r == pid)
                return Reap::reaped;
            if (r < 0 && errno == EINTR)
                continue;
            return r < 0 ? Reap::lost : Reap::running;
        }
    }

    // Call this only while the child has not been reaped: until then its pid cannot be reused, so
    // -pid still names the script's group. The group gets SIGTERM first, then up to two seconds,
    // checked every 20 ms, before SIGKILL.
    static void terminateGroup (pid_t pid)
    {
        ::kill (-pid, SIGTERM);
        int waitStatus = 0;
        const auto until = Clock::now() + terminateGrace;
        bool gone = false;
        // The result is stored before the clock is tested, so gone is correct whichever condition
        // ends the loop. A lost status counts as gone too, since there is nothing left to wait
        // for.
        while (! (gone = reap (pid, waitStatus) != Reap::running) && Clock::now() < until)
            ::poll (nullptr, 0, 20);
        ::kill (-pid, SIGKILL);
        // SIGKILL goes out even when the script itself has ended, because other members of the
        // group may have ignored SIGTERM. If the script was still running, this blocking wait
        // collects it so that no zombie remains.
        if (! gone)
            while (::waitpid (pid, &waitStatus, 0) < 0 && errno == EINTR)
            {
            }
    }

    // Two facts drive the loop: whether the script has exited and whether the pipe is still open.
    // They can change in either order, since a script may close its output early or leave a
    // background child holding it.
    static void readUntilEnd (pid_t pid, int fd, std::chrono::milliseconds timeout, const std::atomic<bool>& stop,
                              ScriptRun& result)
    {
        const auto start = Clock::now();
        bool open = true, exited = false;
        int waitStatus = 0;
        auto lastData = start;

        for (;;)
        {
            if (! exited)
            {
                // The child is checked before the limits, so a script found to have ended just as
                // the time runs out is reported with its real exit status, not as timed out.
                const auto state = reap (pid, waitStatus);
                exited = state != Reap::running;
                if (state == Reap::reaped)
                    setExit (result, waitStatus);
                else if (state == Reap::lost)
                    result.end = ScriptRun::End::statusLost;
            }
            const auto now = Clock::now();
            // After the exit the loop ends on a closed pipe, on 250 ms of quiet or on the overall
            // time-out. If the last output came at 1.0 s and a silent background child holds the
            // pipe, the run returns at about 1.25 s, and the recorded exit status stays as it is.
            if (exited && (! open || now - lastData >= idleAfterExit || now - start >= timeout))
                return;
            if (! exited && (stop.load() || now - start >= timeout))
            {
                if (open)
                {
                    // Picks up what the script wrote before it is signalled, so the user sees how
                    // far it got. Output written during termination is not read.
                    bool ignored = false;
                    drain (fd, result, ignored);
                }
                terminateGroup (pid);
                // The flag is read again here, so a stop request wins over a time-out when both
                // apply.
                result.end = stop.load() ? ScriptRun::End::stopped : ScriptRun::End::timedOut;
                return;
            }

            // With the pipe closed and the script still running, the loop sleeps. Polling a pipe
            // at end of file returns at once and would keep a processor busy.
            if (! open)
            {
                ::poll (nullptr, 0, 20);
                continue;
            }
            pollfd p{ fd, POLLIN, 0 };
            // The wait bounds how late a stop request, an exit or a time-out is noticed, about 50
            // ms while the script runs. A hang-up without data also counts as ready; drain then
            // reads zero bytes and marks the pipe closed.
            const int ready = ::poll (&p, 1, exited ? 20 : 50);
            if (ready > 0)
            {
                bool gotData = false;
                open = drain (fd, result, gotData);
                if (gotData)
                    lastData = Clock::now();
            }
        }
    }
};

/** Longest run of characters without white space that goes to the text box unbroken: JUCE 7's text
    editor lays out one long word in time that grows with the square of its length (64 KiB take seconds),
    so a script printing dots without a line break would freeze the window. */
constexpr int longestUnbrokenRun = 512;

/** Bytes as text: valid UTF-8 kept, every invalid byte and NUL shown as U+FFFD, and a line break after
    every longestUnbrokenRun characters without white space. */
juce::String textFromBytes (const std::string& bytes)
{
    std::string clean;
    clean.reserve (bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    const std::size_t n = bytes.size();
    const char replacement[] = "\xef\xbf\xbd";
    int run = 0;

    for (std::size_t i = 0; i < n;)
    {
        const unsigned char c = s[i];
        // Length 0 marks a byte that cannot begin a character: NUL, a continuation byte, 0xc0 and
        // 0xc1, which could only start overlong forms, and everything from 0xf5 up.
        std::size_t length = 0;
        std::uint32_t minimum = 0, value = 0;
        if (c >= 0x01 && c < 0x80)
            length = 1;
        else if (c >= 0xc2 && c < 0xe0)
            length = 2, minimum = 0x80, value = c & 0x1fu;
        else if (c >= 0xe0 && c < 0xf0)
            length = 3, minimum = 0x800, value = c & 0x0fu;
        else if (c >= 0xf0 && c < 0xf5)
            length = 4, minimum = 0x10000, value = c & 0x07u;

        // A sequence cut off by the end of the input fails here, before any byte past the end is
        // read.
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k)
        {
            // Each continuation byte adds six bits. For e2 82 ac the value goes from 0x2 to 0x82
            // to 0x20ac, which is above the three-byte minimum of 0x800 and is accepted.
            valid = (s[i + k] & 0xc0u) == 0x80u;
            value = (value << 6) | (s[i + k] & 0x3fu);
        }
        // Rejects sequences that are well formed but not allowed: e0 80 80 gives 0, below 0x800;
        // ed a0 80 gives the surrogate 0xd800; f4 90 80 80 gives 0x110000, past the last code
        // point.
        if (valid && length > 1)
            valid = value >= minimum && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);

        if (valid)
        {
            clean.append (bytes, i, length);
            i += length;
        }
        else
        {
            // Only one byte is skipped, so the next one is judged afresh. The bytes f0 41 become a
            // replacement character followed by A, and no readable text is swallowed.
            clean.append (replacement);
            ++i;
        }

        // The run counts characters, not bytes, and a replacement counts as one. A word of 1,200
        // characters gets breaks after 512 and 1,024.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            run = 0;
        else if (++run == longestUnbrokenRun)
        {
            clean.push_back ('\n');
            run = 0;
        }
    }
    return juce::String::fromUTF8 (clean.data(), static_cast<int> (clean.size()));
}

void appendLine (juce::String& text, const juce::String& line)
{
    // Adds a break only between existing text and the new line, so an empty text gets no blank
    // first line and output that already ends in a break gets no second one.
    if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
        text << "\n";
    text << line;
}

bool isRegularFile (const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file passes, while a folder, a pipe or a
    // dangling link does not.
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** The worker of one step; runs on the step's own thread and touches nothing but its arguments. */
Result runStep (const juce::File& script, bool showTerms, std::chrono::milliseconds timeout,
                const std::atomic<bool>& stop)
{
    const char* argument = showTerms ? "--show-terms" : "--accept-terms";
    // Tested before the spawn, because bash would start successfully even with no script and its
    // own error text would replace the advice to extract the whole ZIP.
    if (! isRegularFile (script))
        return { false, missingScriptText };

    const ScriptRun run = ScriptRunner::run (script.getFullPathName().toStdString(), argument, timeout, stop);
    if (run.end == ScriptRun::End::notStarted)
        return { false, startFailedText };

    juce::String text = textFromBytes (run.output);
    // The note about dropped bytes goes in before the outcome, so the reason for a failure stays
    // the last line of the text.
    if (run.droppedBytes > 0)
        appendLine (text, "[" + juce::String (static_cast<juce::int64> (run.droppedBytes)) +
                              " more bytes of output were not shown.]");

    switch (run.end)
    {
        case ScriptRun::End::exited:
            if (run.status == 0)
                return { true, text };
            // A failing script's own output is the message, and a text is made up only when an
            // install said nothing. An empty terms result is passed on as it is, and timerCallback
            // turns it into the missing terms message.
            if (! showTerms && text.isEmpty())
                text = "The terminal installer failed with exit status " + juce::String (run.status) + ".";
            return { false, text };
        case ScriptRun::End::signalled:
            appendLine (text, "The terminal installer was stopped by signal " + juce::String (run.status) + ".");
            return { false, text };
        case ScriptRun::End::timedOut:
            appendLine (text, timedOutText);
            return { false, text };
        case ScriptRun::End::statusLost:
            appendLine (text, "The terminal installer's exit status could not be read.");
            return { false, text };
        // A stopped run gets its line below the switch. notStarted has already returned above and
        // is listed so that the switch names every outcome.
        case ScriptRun::End::stopped:
        case ScriptRun::End::notStarted:
            break;
    }
    appendLine (text, "The terminal installer was stopped.");
    return { false, text };
}

/** Starts a step on a thread of its own; throws std::system_error when no thread can start. */
std::future<Result> (*launchStep) (std::function<Result()>) = [] (std::function<Result()> work)
{ return std::async (std::launch::async, std::move (work)); };

//==============================================================================
/** The installer's dark look: the palette's colour roles, the embedded typeface and the button faces. */
class InstallerLook : public juce::LookAndFeel_V4
{
public:
    InstallerLook()
        : typeface (juce::Typeface::createSystemTypefaceFor (GraveloxInstallerAssets::MontserratMedium_ttf,
                                                             GraveloxInstallerAssets::MontserratMedium_ttfSize))
    {
        setColour (juce::TextEditor::backgroundColourId, panel);
        setColour (juce::TextEditor::textColourId, ink);
        setColour (juce::TextEditor::outlineColourId, edge);
        setColour (juce::TextEditor::focusedOutlineColourId, gold);
        setColour (juce::TextEditor::highlightColourId, gold.withAlpha (0.35f));
        setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a3a3c));
        setColour (juce::TextButton::textColourOffId, ink);
        setColour (juce::ToggleButton::textColourId, ink);
        setColour (juce::ToggleButton::tickColourId, gold);
        setColour (juce::ToggleButton::tickDisabledColourId, muted);
        setColour (juce::ProgressBar::backgroundColourId, panel);
        setColour (juce::ProgressBar::foregroundColourId, gold);
        setColour (juce::ScrollBar::thumbColourId, edge.brighter (0.2f));
    }

    ~InstallerLook() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override
    {
        // The face is inset by one pixel so that the outline is not clipped at the component's
        // edge. The lower bound of 0 keeps a button under two pixels from getting a negative size.
        auto area = button.getLocalBounds().toFloat();
        area = { area.getX() + 1.0f, area.getY() + 1.0f, juce::jmax (0.0f, area.getWidth() - 2.0f),
                 juce::jmax (0.0f, area.getHeight() - 2.0f) };

        // The order sets the priority: a disabled button shows neither press nor hover, and a
        // pressed one ignores the hover that comes with it.
        auto fill = backgroundColour;
        if (! button.isEnabled())
            fill = fill.darker (0.22f);
        else if (down)
            fill = fill.darker (0.18f);
        else if (highlighted)
            fill = fill.brighter (0.12f);

        g.setColour (fill);
        g.fillRoundedRectangle (area, 4.0f);

        const bool lit = button.isEnabled() && (highlighted || button.hasKeyboardFocus (false));
        g.setColour (lit ? gold : edge);
        g.drawRoundedRectangle (area, 4.0f, 1.0f);
    }

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        // The text grows with the button up to 14: a height of 30 gives 12.6, while the view's 36
        // pixel buttons would give 15.12 and are capped.
        return juce::Font (typeface).withHeight (juce::jmin (0.42f * static_cast<float> (buttonHeight), 14.0f));
    }

    /** Montserrat Medium, from the embedded font file. */
    juce::Typeface::Ptr typeface;
};

//==============================================================================
/** The installer's only view: terms, acceptance, the two steps and their outcome. */
class InstallerView : public juce::Component, private juce::Timer
{
public:
    // Builds and lays out every control first and starts the terms step last, since both startWork
    // and showFailure write to the labels, the text box and the buttons.
    explicit InstallerView (std::function<void()> finish, InstallerSettings settings = InstallerSettings::standard())
        : progressBar (progress)
        , onFinish (std::move (finish))
        , scriptFile (settings.scriptFile)
        , homeFolder (settings.homeFolder)
        , termsTimeout (settings.termsTimeout)
        , installTimeout (settings.installTimeout)
    {
        setLookAndFeel (&look);
        logo = juce::Drawable::createFromImageData (GraveloxInstallerAssets::graveloxlogo_svg,
                                                    GraveloxInstallerAssets::graveloxlogo_svgSize);

        const auto font = [this] (float height) { return juce::Font (look.typeface).withHeight (height); };
        for (auto* label : { &titleLabel, &subtitleLabel, &destinationLabel, &statusLabel })
        {
            label->setColour (juce::Label::textColourId, ink);
            label->setJustificationType (juce::Justification::centredLeft);
            addAndMakeVisible (*label);
        }
        titleLabel.setFont (font (23.0f));
        subtitleLabel.setFont (font (13.0f));
        destinationLabel.setFont (font (12.0f));
        statusLabel.setFont (font (13.0f));
        // These two must follow the loop above, which gives all four labels the bright ink colour
        // and would overwrite the muted one.
        subtitleLabel.setColour (juce::Label::textColourId, muted);
        destinationLabel.setColour (juce::Label::textColourId, muted);

        titleLabel.setText ("Install Gravelox", juce::dontSendNotification);
        subtitleLabel.setText ("VST3  /  Linux x86_64", juce::dontSendNotification);
        destinationLabel.setText ("Destination: ~/.vst3/Torvindal Gravelox.vst3", juce::dontSendNotification);

        termsBox.setMultiLine (true, true);
        termsBox.setReturnKeyStartsNewLine (true);
        termsBox.setReadOnly (true);
        termsBox.setScrollbarsShown (true);
        termsBox.setFont (font (13.0f));
        termsBox.setText ("Loading Software Terms...", false);
        addAndMakeVisible (termsBox);

        acceptToggle.setButtonText ("I accept the Software Terms");
        acceptToggle.setEnabled (false);
        acceptToggle.onClick = [this] { updateInstallButton(); };
        addAndMakeVisible (acceptToggle);

        installButton.setButtonText ("Install");
        installButton.setColour (juce::TextButton::buttonColourId, gold);
        installButton.setColour (juce::TextButton::textColourOffId, bg);
        installButton.setEnabled (false);
        installButton.onClick = [this] { installClicked(); };
        addAndMakeVisible (installButton);

        cancelButton.setButtonText ("Cancel");
        cancelButton.onClick = [this] { cancelClicked(); };
        addAndMakeVisible (cancelButton);

        progressBar.setPercentageDisplay (false);
        addChildComponent (progressBar);

        struct stat info;
        const auto entry = homeFolder.getChildFile (bundlePath).getFullPathName();
        // lstat looks at the entry itself, so even a dangling link at the bundle's place counts as
        // an existing installation. This changes only wording, not the steps that run.
        if (::lstat (entry.toRawUTF8(), &info) == 0)
        {
            existingInstall = true;
            subtitleLabel.setText ("VST3  /  Linux x86_64  /  Existing installation detected",
                                   juce::dontSendNotification);
        }

        setSize (720, 550);

        // For the superuser no step is started at all: the view opens in its failure state and the
        // script is never run.
        if (effectiveUserId() == 0)
            showFailure ("Run as your normal user, without sudo.");
        else
            startWork (true);
    }

    ~InstallerView() override
    {
        // The timer goes first so that no callback touches the pending step. The flag then makes a
        // running script end early; without it the wait could last as long as the step's time-out.
        stopTimer();
        if (pendingStep.valid())
        {
            stopRequest->store (true);
            pendingStep.wait();
        }
        // The look is a member and is destroyed before the Component base, so the view has to let
        // go of it here.
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        const int w = getWidth(), h = getHeight();
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff303032), 0.0f, 0.0f, bg, static_cast<float> (w),
                                                 static_cast<float> (h), false));
        g.fillAll();

        if (const auto* grain = grainFor (w, h))
        {
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImageAt (*grain, 0, 0);
        }

        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillRect (0, 0, w, 1);

        if (logo != nullptr)
            logo->drawWithin (g, { 26.0f, 19.0f, 215.0f, 37.0f },
                              juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);

        const auto left = 26.0f, right = static_cast<float> (w - 26);
        g.setColour (gold.withAlpha (0.75f));
        g.drawHorizontalLine (72, left, right);
        g.setColour (edge);
        g.drawHorizontalLine (h - 77, left, right);
    }

    void resized() override
    {
        // Fixed bands are cut from the top and bottom and the text box takes the rest. At 720 x
        // 550 the top uses 183 and the bottom 121, which leaves a box of 668 x 246.
        auto area = getLocalBounds();
        area.removeFromLeft (26);
        area.removeFromRight (26);

        area.removeFromTop (88);
        titleLabel.setBounds (area.removeFromTop (32));
        subtitleLabel.setBounds (area.removeFromTop (22));
        area.removeFromTop (10);
        destinationLabel.setBounds (area.removeFromTop (23));
        area.removeFromTop (8);

        auto block = area.removeFromBottom (121);
        termsBox.setBounds (area);

        acceptToggle.setBounds (block.removeFromTop (30));
        statusLabel.setBounds (block.removeFromTop (29));
        auto row = block.removeFromTop (44);
        row.removeFromTop (8);

        // The row is filled from the right, so the progress bar takes what remains: 668 - 112 - 10
        // - 112 - 16 = 418 pixels at the starting width.
        installButton.setBounds (row.removeFromRight (112));
        row.removeFromRight (10);
        cancelButton.setBounds (row.removeFromRight (112));
        row.removeFromRight (16);
        progressBar.setBounds (row.reduced (0, 8));
    }

    /** A step runs: buttons and every way out are blocked. */
    bool busy = false;

    /** Number of times the grain image was drawn anew (one per size). */
    int grainRenders = 0;

private:
    void timerCallback() override
    {
        // Asks without waiting, so the message thread stays responsive. Polling from a timer also
        // keeps all changes to controls on that thread, while the worker only returns a Result.
        if (! pendingStep.valid() || pendingStep.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
            return;

        Result result;
        try
        {
            // get() hands over the result and leaves the future invalid, which tells the
            // destructor that nothing is pending. It also rethrows whatever the worker threw, and
            // the handlers turn that into an ordinary failure.
            result = pendingStep.get();
        }
        catch (const std::exception& e)
        {
            result = { false, juce::String::fromUTF8 (e.what()) };
        }
        catch (...)
        {
            result = { false, "The installation step failed unexpectedly." };
        }

        stopTimer();
        busy = false;
        progressBar.setVisible (false);
        cancelButton.setEnabled (true);

        // A terms step that exits with 0 but prints only white space counts as a failure, because
        // there would be nothing for the user to accept.
        if (! result.ok || (termsPhase && result.output.trim().isEmpty()))
        {
            showFailure (result.output.isEmpty() ? juce::String (noTermsText) : result.output);
            return;
        }

        if (termsPhase)
        {
            auto terms = result.output;
            // Drops a leading byte order mark so that it does not end up in the text box. The text
            // is known not to be empty here.
            if (terms[0] == 0xfeff)
                terms = terms.substring (1);
            termsBox.setText (terms, false);
            termsBox.moveCaretToTop (false);
            // Set only after the text is in the box: acceptance and the install button both depend
            // on this flag.
            termsLoaded = true;
            acceptToggle.setEnabled (true);
            statusLabel.setText (existingInstall ? "Close your DAW before updating Gravelox."
                                                 : "Close your DAW before installing.",
                                 juce::dontSendNotification);
            return;
        }

        // Reached only after a successful install. termsLoaded is still false from startWork, so
        // no second install can begin, and the button now labelled Finish keeps the cancel
        // handler, which closes the window.
        titleLabel.setText ("Installation complete", juce::dontSendNotification);
        termsBox.setText (result.output, false);
        statusLabel.setText ("Restart your DAW and rescan VST3 plugins.", juce::dontSendNotification);
        acceptToggle.setVisible (false);
        installButton.setVisible (false);
        cancelButton.setButtonText ("Finish");
    }

    // Enters the busy state for either step. Clearing termsLoaded as well means that the install
    // button cannot come back through updateInstallButton while a step runs or after it has
    // failed.
    void startWork (bool showTerms)
    {
        busy = true;
        termsLoaded = false;
        termsPhase = showTerms;
        acceptToggle.setEnabled (false);
        installButton.setEnabled (false);
        cancelButton.setEnabled (false);
        statusLabel.setText (showTerms ? "Reading Software Terms..." : "Checking and installing Gravelox...",
                             juce::dontSendNotification);
        // A value outside 0 to 1 makes the bar show activity without a percentage; the script
        // reports no progress that could be displayed.
        progress = -1.0;
        progressBar.setVisible (true);

        // Everything the worker needs is copied in, including shared ownership of the stop flag.
        // It holds no pointer to the view, so it never reads a control or a member from its own
        // thread.
        auto work = [script = scriptFile, showTerms, timeout = showTerms ? termsTimeout : installTimeout,
                     stop = stopRequest] { return runStep (script, showTerms, timeout, *stop); };
        try
        {
            pendingStep = launchStep (std::move (work));
        }
        catch (const std::system_error&)
        {
            // No thread means no pending step, so the timer is not started and the view goes
            // straight to its failure state.
            showFailure (startFailedText);
            return;
        }
        startTimer (70);
    }

    // A final state: nothing here or later loads the terms again, so the user can read the message
    // and close. It is also called from the constructor before any step exists, where stopping the
    // timer has no effect.
    void showFailure (const juce::String& message)
    {
        termsLoaded = false;
        busy = false;
        stopTimer();
        progressBar.setVisible (false);
        acceptToggle.setEnabled (false);
        installButton.setEnabled (false);
        cancelButton.setEnabled (true);
        cancelButton.setButtonText ("Close");
        termsBox.setText (message + failureHint, false);
        titleLabel.setText ("Installation could not continue", juce::dontSendNotification);
        statusLabel.setText ("No successful installation reported.", juce::dontSendNotification);
    }

    void updateInstallButton() { installButton.setEnabled (termsLoaded && acceptToggle.getToggleState() && ! busy); }

    void installClicked()
    {
        // Repeats the conditions behind the button's enabled state, so the step cannot start
        // without accepted terms even if the handler is called some other way.
        if (termsLoaded && ! busy && acceptToggle.getToggleState())
            startWork (false);
    }

    void cancelClicked()
    {
        if (! busy && onFinish != nullptr)
            onFinish();
    }

    // The grain is the same for a given size: drawn once per size into an image.
    const juce::Image* grainFor (int w, int h)
    {
        if (w <= 0 || h <= 0)
            return nullptr;
        // The image is reused until the size changes, so ordinary repaints skip the dot loop. The
        // returned pointer refers to the member and shows new content after the next change of
        // size.
        if (grain.getWidth() == w && grain.getHeight() == h)
            return &grain;

        grain = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (grain);
        // A fixed seed gives the same pattern each time a size is drawn, so the grain does not
        // shift between renders.
        juce::Random random (4721);
        const auto white = juce::Colours::white.withAlpha (0.022f);
        const auto black = juce::Colours::black.withAlpha (0.022f);
        // One dot for every 16 pixels, 24,750 at 720 x 550, alternately black and white. Two dots
        // may fall on the same pixel.
        const int dots = w * h / 16;
        for (int i = 0; i < dots; ++i)
        {
            // Drawn in separate statements to fix the order of the two random calls; swapping them
            // would change the pattern.
            const int y = random.nextInt (h);
            const int x = random.nextInt (w);
            g.setColour ((i & 1) != 0 ? white : black);
            g.fillRect (x, y, 1, 1);
        }
        ++grainRenders;
        return &grain;
    }

    // Declared before the controls, so it is destroyed after them and they never outlive the look
    // they draw with.
    InstallerLook look;
    std::unique_ptr<juce::Drawable> logo;
    juce::Label titleLabel, subtitleLabel, destinationLabel, statusLabel;
    juce::TextEditor termsBox;
    juce::ToggleButton acceptToggle;
    juce::TextButton installButton, cancelButton;
    // The progress bar keeps a reference to this value, so it must be declared ahead of the bar
    // and live as long.
    double progress = -1.0;
    juce::ProgressBar progressBar;
    std::function<void()> onFinish;
    juce::File scriptFile;
    juce::File homeFolder;
    std::chrono::milliseconds termsTimeout, installTimeout;
    // Shared with the worker's closure. It is set only in the destructor and never cleared, so it
    // serves one view for its whole life.
    std::shared_ptr<std::atomic<bool>> stopRequest = std::make_shared<std::atomic<bool>> (false);
    std::future<Result> pendingStep;
    juce::Image grain;
    bool termsLoaded = false;
    // Tells timerCallback which of the two steps has just finished, since both arrive through the
    // same future.
    bool termsPhase = false;
    bool existingInstall = false;

    friend struct InstallerViewProbe;
};

//==============================================================================
/** The installer's one window; every way out passes the view's busy gate. */
class InstallerWindow : public juce::DocumentWindow
{
public:
    explicit InstallerWindow (InstallerSettings settings = InstallerSettings::standard())
        : juce::DocumentWindow ("Torvindal Gravelox Installer", bg, juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
        view = new InstallerView ([this] { finish(); }, std::move (settings));
        // The window takes ownership and fits itself to the view's 720 x 550. The view pointer is
        // only a way to read the busy flag and must not be deleted.
        setContentOwned (view, true);
        setResizable (true, true);
        setResizeLimits (650, 490, 1200, 1000);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    ~InstallerWindow() override = default;

    void closeButtonPressed() override { finish(); }

    /** The shown view, owned by the window as its content. */
    InstallerView* view = nullptr;

private:
    // Both the title bar button and the view's Cancel button end up here, so neither can close the
    // window in the middle of a step.
    void finish()
    {
        if (view != nullptr && view->busy)
            return;
        quitApplication();
    }
};

//==============================================================================
/** One installer per user: an flock on a file in the user's runtime or cache folder. A lock that cannot
    be made never stops a start. */
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock()
    {
        // Closing the descriptor releases the lock, and so does the end of the process, so a crash
        // leaves no stale lock. The file itself stays in place.
        if (fd >= 0)
            ::close (fd);
    }

    /** False only when another installer of this user holds the lock. */
    bool acquire (const juce::File& file)
    {
        if (file == juce::File())
            return true;
        file.getParentDirectory().createDirectory();
        // Close-on-exec matters for the lock: a script or background child that inherited the
        // descriptor would keep it held after the installer ended. With O_NOFOLLOW a symbolic link
        // in the file's place makes the open fail, and the installer then starts without a lock.
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return true;
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Read before the close, which may overwrite errno. Only EWOULDBLOCK means another holder;
        // other errors, such as a file system without locking, let the start go on.
        const bool held = errno == EWOULDBLOCK;
        ::close (fd);
        fd = -1;
        return ! held;
    }

    static juce::File standardFile()
    {
        const auto fromVariable = [] (const char* name)
        {
            const char* value = std::getenv (name);
            // Only absolute paths are accepted. An unset, empty or relative variable gives an
            // empty File, which the callers treat as not available.
            return value != nullptr && value[0] == '/' ? juce::File (juce::String::fromUTF8 (value)) : juce::File();
        };
        const char* const fileName = "torvindal-gravelox-installer.lock";

        // The runtime folder must already exist, otherwise the cache folder is used, which acquire
        // creates when needed. With neither variable usable the file goes under .cache in the home
        // folder, and without a home the empty result makes acquire let the start through.
        auto runtime = fromVariable ("XDG_RUNTIME_DIR");
        if (runtime != juce::File() && runtime.isDirectory())
            return runtime.getChildFile (fileName);
        auto cache = fromVariable ("XDG_CACHE_HOME");
        if (cache == juce::File())
        {
            const auto home = fromVariable ("HOME");
            if (home == juce::File() || ! home.isDirectory())
                return {};
            cache = home.getChildFile (".cache");
        }
        return cache.getChildFile (fileName);
    }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};

//==============================================================================
class InstallerApp : public juce::JUCEApplication
{
public:
    InstallerApp() = default;
    ~InstallerApp() override = default;

    const juce::String getApplicationName() override { return "Torvindal Gravelox Installer"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    // One installer per user comes from InstanceLock; the framework's own lock is a single file in /var/tmp
    // shared by every user.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The lock comes before the window, because building the window already runs the script to
        // read the terms. A second instance quits without showing anything.
        if (! instanceLock.acquire (InstanceLock::standardFile()))
        {
            quit();
            return;
        }
        mainWindow = std::make_unique<InstallerWindow>();
    }

    // Destroys the window and with it the view, whose destructor stops and waits for a step that
    // is still running, before the application object goes away.
    void shutdown() override { mainWindow = nullptr; }

    void anotherInstanceStarted (const juce::String&) override {}

    void systemRequestedQuit() override
    {
        // The same gate as the window's close button, for requests that come from the system. The
        // null checks cover a request that arrives before the window exists or after a refused
        // start.
        if (mainWindow != nullptr && mainWindow->view != nullptr && mainWindow->view->busy)
            return;
        quitApplication();
    }

    std::unique_ptr<InstallerWindow> mainWindow;

private:
    InstanceLock instanceLock;
};

} // namespace

#ifndef GRAVELOX_INSTALLER_NO_APP_START
START_JUCE_APPLICATION (InstallerApp)
#endif
