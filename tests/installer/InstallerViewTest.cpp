// Tests the installer's view by letting it run small bash stubs in a temporary folder and
// comparing what the user would see with what each stub should lead to. The installer source is
// compiled in here, so its functions, colours and replaceable function pointers can be used
// directly; the support header comes after it because it needs those types. A view starts its
// terms step from its constructor, so script, user id and launchStep must be in place before one
// is built. waitUntilIdle then runs the message loop until busy clears. Most layout and paint
// tests pose as the superuser, for whom no script starts.
#define GRAVELOX_INSTALLER_NO_APP_START 1
#include "../../installer/InstallerMain.cpp"

#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace
{
/** What a user sees of the view. */
struct ViewState
{
    // Copied out of the view by InstallerViewProbe::state, so a snapshot taken during a step still
    // holds its values after the view has moved on.
    juce::String title, subtitle, status, text;
    bool toggleEnabled = false, toggleVisible = false;
    bool installEnabled = false, installVisible = false;
    juce::String cancelCaption;
    bool cancelEnabled = false, cancelVisible = false;
    bool progressVisible = false, busy = false;
};

// Gathers the access to the view's child components in one place. The busy flag and the grain
// counter are read from the view directly.
struct InstallerViewProbe
{
    static ViewState state (const InstallerView& v)
    {
        ViewState s;
        s.title = v.titleLabel.getText();
        s.subtitle = v.subtitleLabel.getText();
        s.status = v.statusLabel.getText();
        s.text = v.termsBox.getText();
        s.toggleEnabled = v.acceptToggle.isEnabled();
        s.toggleVisible = v.acceptToggle.isVisible();
        s.installEnabled = v.installButton.isEnabled();
        s.installVisible = v.installButton.isVisible();
        s.cancelCaption = v.cancelButton.getButtonText();
        s.cancelEnabled = v.cancelButton.isEnabled();
        s.cancelVisible = v.cancelButton.isVisible();
        s.progressVisible = v.progressBar.isVisible();
        s.busy = v.busy;
        return s;
    }

    // Sets the state silently and then calls the handler by hand, so that it runs exactly once and
    // before this returns. With a notification, setToggleState would trigger the handler as well.
    static void accept (InstallerView& v, bool on)
    {
        v.acceptToggle.setToggleState (on, juce::dontSendNotification);
        v.acceptToggle.onClick();
    }
    // Calls the handler directly, which works even while the button is disabled.
    // ToggleGatesTheInstallButton relies on this to show that the handler itself refuses to
    // install without acceptance.
    static void install (InstallerView& v) { v.installButton.onClick(); }
    static void cancel (InstallerView& v) { v.cancelButton.onClick(); }
    static bool installEnabled (const InstallerView& v) { return v.installButton.isEnabled(); }

    // Picks a part by its position in the array: 0 is the title, 3 the terms box, 7 Install and 8
    // the progress bar. The layout tests use these numbers, so new parts belong at the end, and
    // the index must stay within 0 to 8.
    static juce::Rectangle<int> bounds (const InstallerView& v, int which)
    {
        const juce::Component* parts[] = { &v.titleLabel,   &v.subtitleLabel, &v.destinationLabel,
                                           &v.termsBox,     &v.acceptToggle,  &v.statusLabel,
                                           &v.cancelButton, &v.installButton, &v.progressBar };
        return parts[which]->getBounds();
    }
};

const juce::String hint = "\n\nYou can also run the terminal installer from this folder.";
const juce::String failedTitle = "Installation could not continue";
const juce::String failedStatus = "No successful installation reported.";
const juce::String plainSubtitle = "VST3  /  Linux x86_64";
const juce::String updateSubtitle = "VST3  /  Linux x86_64  /  Existing installation detected";

/** Terms step succeeds; the install step runs the given commands. */
juce::String withInstall (const juce::String& installBody)
{
    // The last command of the install body decides the exit status, because nothing follows the
    // case block. With "exit 8" the terms step still succeeds and only the install step fails with
    // 8. The newline before ";;" means a body needs no terminator of its own.
    return "case \"$1\" in\n  --show-terms) echo 'The terms' ;;\n  --accept-terms)\n" + installBody + "\n;;\nesac\n";
}

// What the test puts at the script path before the view is built: a stub with the case's body,
// nothing, or a directory of that name.
enum class ScriptKind
{
    stub,
    missing,
    folder,
    notScript
};

// What stands at the bundle's path beforehand. A broken link must count as an existing
// installation too, although a check that follows links would report nothing there.
enum class Existing
{
    none,
    folder,
    file,
    brokenLink
};

// One row of the table: the setup first, then the state expected at the end. The factories below
// fill the first three fields by position, so their order matters; the others are set by name over
// the defaults.
struct StepCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    ScriptKind kind;
    juce::String body;
    bool install = false;
    Existing existing = Existing::none;
    uid_t (*uid)() = ordinaryUser;
    // Used for both the terms step and the install step.
    int timeoutMs = 20'000;
    // Expected
    juce::String title{}, subtitle{}, status{}, text{};
    bool toggleEnabled = false, toggleVisible = true;
    bool installVisible = true;
    juce::String cancelCaption{};
    // Checked through the marker file, which a stub touches before its body runs.
    bool scriptRuns = true;
    // Covers the whole run from construction to the last idle state, both steps included. The
    // default lies below the 20 second time-out, so a case that ends only because time ran out
    // fails here.
    double maxSeconds = 10.0;
};

// Expected state after a successful terms step: the toggle can be ticked, while Install is visible
// but still disabled because nothing has been accepted yet.
StepCase termsShown (const char* name, juce::String body, juce::String text)
{
    StepCase c{ name, ScriptKind::stub, std::move (body) };
    c.title = "Install Gravelox";
    c.subtitle = plainSubtitle;
    c.status = "Close your DAW before installing.";
    c.text = std::move (text);
    c.toggleEnabled = true;
    c.cancelCaption = "Cancel";
    return c;
}

// Expected failure view. Toggle and Install keep their defaults, visible but disabled, and the
// button that read "Cancel" now reads "Close".
StepCase failed (const char* name, ScriptKind kind, juce::String body, juce::String message)
{
    StepCase c{ name, kind, std::move (body) };
    c.title = failedTitle;
    c.subtitle = plainSubtitle;
    c.status = failedStatus;
    c.text = message + hint;
    c.cancelCaption = "Close";
    // A missing script or a folder in its place is refused before bash is started, so no marker
    // may appear.
    c.scriptRuns = kind == ScriptKind::stub || kind == ScriptKind::notScript;
    return c;
}

// Expected state after a good install: the log replaces the terms instead of following them, and
// the toggle and Install disappear, leaving only "Finish".
StepCase installed (const char* name, juce::String body, juce::String log)
{
    StepCase c{ name, ScriptKind::stub, withInstall (std::move (body)) };
    c.install = true;
    c.title = "Installation complete";
    c.subtitle = plainSubtitle;
    c.status = "Restart your DAW and rescan VST3 plugins.";
    c.text = std::move (log);
    c.toggleVisible = false;
    c.installVisible = false;
    c.cancelCaption = "Finish";
    return c;
}

// A failed install looks just like failed terms, so this reuses failed() and only adds the second
// step. The stub's terms branch still succeeds, otherwise the test could not get as far as
// installing.
StepCase installFailed (const char* name, juce::String body, juce::String message)
{
    auto c = failed (name, ScriptKind::stub, withInstall (std::move (body)), std::move (message));
    c.install = true;
    return c;
}

// Only the subtitle and status differ from a first installation; the terms still have to be
// accepted.
StepCase existing (const char* name, Existing what)
{
    auto c = termsShown (name, "echo 'The terms'", "The terms\n");
    c.existing = what;
    c.subtitle = updateSubtitle;
    c.status = "Close your DAW before updating Gravelox.";
    return c;
}

const char* const missingText =
    "The terminal installer is missing. Extract the entire ZIP and keep both installer files together.";

std::vector<StepCase> stepCases()
{
    std::vector<StepCase> cases;
    cases.push_back (termsShown ("TermsOnStandardOutput", "printf 'Line one\\nLine two\\n'", "Line one\nLine two\n"));
    // Standard error is shown like standard output. The three leading bytes are the UTF-8 byte
    // order mark, which must not reach the text box, while the two-byte letter after it must
    // survive.
    cases.push_back (termsShown ("TermsOnStandardErrorBehindOneByteOrderMark",
                                 "printf '\\xef\\xbb\\xbfTerms \\xc3\\xa9\\n' >&2",
                                 juce::String::fromUTF8 ("Terms \xc3\xa9\n")));
    cases.push_back (termsShown ("OnlyOneByteOrderMarkRemoved", "printf '\\xef\\xbb\\xbf\\xef\\xbb\\xbfTerms'",
                                 juce::String::fromUTF8 ("\xef\xbb\xbfTerms")));
    // The bytes 0xff and 0x00 each turn into one replacement character (ef bf bd), and the text
    // after the zero byte is kept. The expected literal is split because b and c are hex digits,
    // and "\xbdb" would be read as a single escape.
    cases.push_back (termsShown ("OutputNotUtf8ShownAsText", "printf 'a\\xffb\\x00c'",
                                 juce::String::fromUTF8 ("a\xef\xbf\xbd"
                                                         "b\xef\xbf\xbd"
                                                         "c")));
    // Exit status 0 is not enough: terms without any text count as a failure, so there is nothing
    // to accept.
    cases.push_back (failed ("EmptyTerms", ScriptKind::stub, "exit 0", "No Software Terms found."));
    // White space alone is also no terms, but the output is not empty, so it is shown as it is and
    // "No Software Terms found." does not appear.
    cases.push_back (failed ("BlankLinesOnly", ScriptKind::stub, "printf '\\n\\n \\n'", "\n\n \n"));
    // When a failing script has printed something, its own words are the message and the exit
    // status is not mentioned.
    cases.push_back (failed ("ExitThreeWithText", ScriptKind::stub, "echo 'Broken terms'; exit 3", "Broken terms\n"));
    cases.push_back (failed ("ExitThreeWithoutText", ScriptKind::stub, "exit 3", "No Software Terms found."));
    cases.push_back (failed ("ScriptMissing", ScriptKind::missing, {}, missingText));
    cases.push_back (failed ("ScriptIsAFolder", ScriptKind::folder, {}, missingText));
    // What was printed before the signal is kept, and the reason follows on a line of its own.
    cases.push_back (failed ("KilledBySignal", ScriptKind::stub, "echo partial; kill -KILL $$",
                             "partial\nThe terminal installer was stopped by signal 9."));
    {
        // The stub sleeps for 30 seconds and the step is given 0.4, so ending within 5 seconds
        // shows that the time-out stopped it and that the output so far was kept.
        auto c = failed ("HungPastTheTimeOut", ScriptKind::stub, "echo waiting; sleep 30",
                         "waiting\nThe terminal installer did not finish in time.");
        c.timeoutMs = 400;
        c.maxSeconds = 5.0;
        cases.push_back (c);
    }
    {
        // A background child keeps the pipe open after the script has exited.
        auto c = termsShown ("BackgroundChildHoldsThePipe", "sleep 30 & echo 'The terms'", "The terms\n");
        // Far below both the child's 30 second sleep and the 20 second time-out, so the case fails
        // if the step waits for the pipe to close.
        c.maxSeconds = 5.0;
        cases.push_back (c);
    }
    {
        auto c = failed ("Superuser", ScriptKind::stub, "echo 'The terms'", "Run as your normal user, without sudo.");
        c.uid = superuser;
        // failed() expects every stub to run; here the refusal must come before the script is
        // touched.
        c.scriptRuns = false;
        cases.push_back (c);
    }
    // Both streams end up in one log, in the order in which they were written.
    cases.push_back (
        installed ("InstallWithLog", "echo 'Installed the bundle'; echo 'Done' >&2", "Installed the bundle\nDone\n"));
    cases.push_back (installFailed ("InstallFailingWithOutput", "echo 'Disk full'; exit 8", "Disk full\n"));
    // A silent failure of the install step names the exit status, unlike the terms step, which
    // reports missing terms instead.
    cases.push_back (
        installFailed ("InstallFailingWithoutOutput", "exit 8", "The terminal installer failed with exit status 8."));
    cases.push_back (
        installFailed ("InstallKilledBySignal", "kill -TERM $$", "The terminal installer was stopped by signal 15."));
    cases.push_back (existing ("ExistingInstallationFolder", Existing::folder));
    cases.push_back (existing ("ExistingInstallationFile", Existing::file));
    cases.push_back (existing ("ExistingInstallationBrokenLink", Existing::brokenLink));
    return cases;
}

class InstallerViewSteps : public ::testing::TestWithParam<StepCase>
{
};

// Prepares the folder, builds the view, checks the state while reading, goes through acceptance
// and installation if the case asks for it, and finally compares everything visible with the row.
TEST_P (InstallerViewSteps, EndsInTheExpectedState)
{
    const auto& c = GetParam();
    // Declared before the view, like the user id below, and therefore destroyed after it: the
    // folder and the replaced function outlive any step still running.
    StubFolder folder;
    ScopedUserId uid (c.uid);

    switch (c.kind)
    {
        case ScriptKind::stub:
            folder.writeScript (c.body);
            break;
        case ScriptKind::folder:
            folder.script().createDirectory();
            break;
        case ScriptKind::notScript:
        case ScriptKind::missing:
            break;
    }

    const auto bundle = folder.home().getChildFile (".vst3/Torvindal Gravelox.vst3");
    // Made for every case, so that the parent folder alone is shown not to count as an existing
    // installation.
    folder.home().getChildFile (".vst3").createDirectory();
    switch (c.existing)
    {
        case Existing::folder:
            bundle.createDirectory();
            break;
        case Existing::file:
            bundle.replaceWithText ("old");
            break;
        case Existing::brokenLink:
            // The target does not exist, so only the link itself can be found.
            ASSERT_EQ (::symlink ("/nonexistent/gravelox", bundle.getFullPathName().toRawUTF8()), 0);
            break;
        case Existing::none:
            break;
    }

    const auto started = std::chrono::steady_clock::now();
    int finished = 0;
    InstallerView view ([&finished] { ++finished; }, folder.settings (std::chrono::milliseconds (c.timeoutMs)));

    // The message loop has not run since the constructor, so even a case that fails at once, such
    // as ScriptMissing, must still show the reading state. The superuser case starts no script and
    // is left out.
    if (c.uid() != 0)
    {
        const auto reading = InstallerViewProbe::state (view);
        EXPECT_TRUE (reading.busy);
        EXPECT_TRUE (reading.progressVisible);
        EXPECT_EQ (reading.status, "Reading Software Terms...");
        EXPECT_EQ (reading.text, "Loading Software Terms...");
        EXPECT_FALSE (reading.cancelEnabled);
        EXPECT_FALSE (reading.toggleEnabled);
    }
    ASSERT_TRUE (waitUntilIdle (view));

    if (c.install)
    {
        // Without successful terms the install step cannot begin, so stop here instead of
        // reporting a string of follow-on failures.
        ASSERT_TRUE (InstallerViewProbe::state (view).toggleEnabled);
        InstallerViewProbe::accept (view, true);
        InstallerViewProbe::install (view);
        const auto installing = InstallerViewProbe::state (view);
        EXPECT_TRUE (installing.busy);
        EXPECT_EQ (installing.status, "Checking and installing Gravelox...");
        // The terms stay on screen while the installation runs; its log appears only at the end.
        EXPECT_EQ (installing.text, "The terms\n");
        EXPECT_FALSE (installing.installEnabled);
        ASSERT_TRUE (waitUntilIdle (view));
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    const auto s = InstallerViewProbe::state (view);
    EXPECT_EQ (s.title, c.title);
    EXPECT_EQ (s.subtitle, c.subtitle);
    EXPECT_EQ (s.status, c.status);
    EXPECT_EQ (s.text, c.text);
    EXPECT_EQ (s.toggleEnabled, c.toggleEnabled);
    EXPECT_EQ (s.toggleVisible, c.toggleVisible);
    // Holds for every row: after the terms step nothing is ticked yet, and after a failure or a
    // finished install there is nothing left to install.
    EXPECT_FALSE (s.installEnabled);
    EXPECT_EQ (s.installVisible, c.installVisible);
    EXPECT_EQ (s.cancelCaption, c.cancelCaption);
    EXPECT_TRUE (s.cancelEnabled);
    EXPECT_TRUE (s.cancelVisible);
    EXPECT_FALSE (s.progressVisible);
    EXPECT_FALSE (s.busy);
    EXPECT_EQ (folder.marker().exists(), c.scriptRuns);
    EXPECT_LT (seconds, c.maxSeconds);
    // The callback must wait for the user. No case presses the cancel button, so ending a step,
    // well or badly, may not close the window by itself.
    EXPECT_EQ (finished, 0);
}

INSTANTIATE_TEST_SUITE_P (Installer, InstallerViewSteps, ::testing::ValuesIn (stepCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (InstallerView, NotAShellScriptShowsBashsOwnMessage)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    // Written directly, since writeScript would put a valid touch command in front. The stray
    // parenthesis makes bash itself complain, and its message must reach the user.
    folder.script().replaceWithText ("this is ( not a script\n");
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    const auto s = InstallerViewProbe::state (view);
    EXPECT_EQ (s.title, failedTitle);
    EXPECT_TRUE (s.text.contains ("syntax error")) << s.text;
    EXPECT_TRUE (s.text.endsWith (hint));
}

TEST (InstallerView, UnreadableScriptShowsBashsOwnMessage)
{
    // Asks for the real user id, because the kernel's permission check decides here; the replaced
    // function below only changes what the view believes.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads any file: ctest's installer.view_unprivileged runs this as nobody";
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    folder.writeScript ("echo 'The terms'");
    // Mode 0 denies reading even to the owner. The folder can still be removed afterwards, as
    // deleting a file depends on its directory's permissions.
    ASSERT_EQ (::chmod (folder.script().getFullPathName().toRawUTF8(), 0), 0);
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    const auto s = InstallerViewProbe::state (view);
    EXPECT_EQ (s.title, failedTitle);
    EXPECT_TRUE (s.text.contains ("Permission denied")) << s.text;
}

TEST (InstallerView, RunawayOutputIsCutWithANote)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    // The pipeline's status is that of head, which succeeds only if all 12,000,000 bytes are taken
    // from the pipe. The step must therefore keep reading after it has stopped keeping the output.
    folder.writeScript ("yes 'a line of runaway output' | head -c 12000000");
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    const auto s = InstallerViewProbe::state (view);
    EXPECT_TRUE (s.toggleEnabled);
    // The first 2 << 20 = 2,097,152 bytes are kept, so the note has to report 9,902,848 more.
    const auto note =
        juce::String ("\n[") + juce::String (12000000 - (2 << 20)) + " more bytes of output were not shown.]";
    EXPECT_TRUE (s.text.endsWith (note)) << s.text.getLastCharacters (80);
    // Bytes and characters can be equated because the output is plain ASCII, and its short lines
    // need no extra breaks.
    EXPECT_EQ (s.text.length(), (2 << 20) + note.length());
    EXPECT_TRUE (s.text.startsWith ("a line of runaway output\na line"));
}

TEST (InstallerView, LongLineWithoutSpacesIsBrokenForTheTextBox)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    // Prints 300,000 dots without a break, then a space and an accented letter 600 times: printf
    // repeats its format for each number from seq, and %.0s prints nothing of it.
    folder.writeScript ("head -c 300000 /dev/zero | tr '\\0' '.'; printf ' \\xc3\\xa9%.0s' $(seq 600)");
    const auto started = std::chrono::steady_clock::now();
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    // Bounds the time for reading the text and putting it into the text box, where one huge
    // unbroken line would be costly.
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 8.0);
    const auto s = InstallerViewProbe::state (view);
    // The step succeeded: added line breaks are no reason to refuse the terms.
    EXPECT_TRUE (s.toggleEnabled);
    // Every character is kept; runs of 512 characters without white space end in a line break.
    EXPECT_EQ (s.text.removeCharacters ("\n"),
               juce::String::repeatedString (".", 300000) +
                   juce::String::repeatedString (juce::String::fromUTF8 (" \xc3\xa9"), 600));
    // The first break comes after characters 0 to 511. Starting at 513 skips that break, and the
    // next run must again be 512 long.
    EXPECT_EQ (s.text.indexOfChar ('\n'), 512);
    EXPECT_EQ (s.text.substring (513).indexOfChar ('\n'), 512);
}

TEST (InstallerView, EndlessOutputStopsAtTheTimeOut)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    // Never ends by itself and soon passes the size limit, so both limits meet: the start of the
    // output is kept, then comes the note on what was cut, then the time-out message.
    folder.writeScript ("yes 'endless output'");
    const auto started = std::chrono::steady_clock::now();
    InstallerView view ([] {}, folder.settings (std::chrono::milliseconds (1'000)));
    ASSERT_TRUE (waitUntilIdle (view));
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 8.0);
    const auto s = InstallerViewProbe::state (view);
    EXPECT_EQ (s.title, failedTitle);
    EXPECT_TRUE (s.text.startsWith ("endless output\nendless output\n"));
    EXPECT_TRUE (s.text.endsWith (
        "more bytes of output were not shown.]\nThe terminal installer did not finish in time." + hint))
        << s.text.getLastCharacters (200);
}

TEST (InstallerView, ToggleGatesTheInstallButton)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    // Appends instead of overwriting, so a second installation would show up as a second line in
    // the file.
    folder.writeScript (
        withInstall ("echo installed >> '" + folder.root.getChildFile ("installs").getFullPathName() + "'"));
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));

    EXPECT_FALSE (InstallerViewProbe::installEnabled (view));
    InstallerViewProbe::accept (view, true);
    EXPECT_TRUE (InstallerViewProbe::installEnabled (view));
    InstallerViewProbe::accept (view, false);
    EXPECT_FALSE (InstallerViewProbe::installEnabled (view));

    // Presses Install with the toggle off. The view must not even become busy, and the absent file
    // confirms that no install step ran.
    InstallerViewProbe::install (view);
    EXPECT_FALSE (view.busy);
    ASSERT_TRUE (waitUntilIdle (view));
    EXPECT_FALSE (folder.root.getChildFile ("installs").exists());

    InstallerViewProbe::accept (view, true);
    InstallerViewProbe::install (view);
    EXPECT_TRUE (view.busy);
    ASSERT_TRUE (waitUntilIdle (view));
    // Exactly one line: the accepted press installed once and the refused one left nothing behind.
    EXPECT_EQ (folder.root.getChildFile ("installs").loadFileAsString(), "installed\n");
}

TEST (InstallerView, StepRunsTheScriptWithBashAndOneArgument)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    const auto record = folder.root.getChildFile ("argv");
    // No executable bit and no first line: the interpreter is always /bin/bash.
    folder.writeScript ("printf '%s\\n' \"$BASH\" \"$0\" \"$#\" \"$@\" > '" + record.getFullPathName() +
                        "'\necho 'The terms'");
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    // printf repeats its format for each argument, giving one line each for the interpreter, the
    // script path, the argument count and the arguments. A further argument would change the 1 and
    // add a line.
    EXPECT_EQ (record.loadFileAsString(), "/bin/bash\n" + folder.script().getFullPathName() + "\n1\n--show-terms\n");
}

TEST (InstallerView, ThreadThatCannotStartShowsTheFailureView)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    folder.writeScript ("echo 'The terms'");
    const auto previous = launchStep;
    // Throws as std::async does when no thread can be created. The return type is spelled out
    // because a lambda that only throws would deduce void and not convert to the pointer's type.
    launchStep = [] (std::function<Result()>) -> std::future<Result>
    { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); };
    InstallerView view ([] {}, folder.settings());
    launchStep = previous;

    // Read without running the message loop: the constructor itself must have caught the error and
    // left the view in its final state, not busy.
    const auto s = InstallerViewProbe::state (view);
    EXPECT_FALSE (s.busy);
    EXPECT_EQ (s.title, failedTitle);
    EXPECT_EQ (s.text, "Could not start the installation process." + hint);
    EXPECT_EQ (s.cancelCaption, "Close");
    EXPECT_TRUE (s.cancelEnabled);
    EXPECT_FALSE (s.progressVisible);
}

TEST (InstallerView, ExceptionInsideTheStepShowsItsMessage)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    const auto previous = launchStep;
    // Here the thread starts but its work throws. The exception is stored in the future and comes
    // out only when the view fetches the result, so this test has to wait for idle.
    launchStep = [] (std::function<Result()>)
    { return std::async (std::launch::async, []() -> Result { throw std::runtime_error ("step broke"); }); };
    InstallerView view ([] {}, folder.settings());
    launchStep = previous;
    ASSERT_TRUE (waitUntilIdle (view));
    EXPECT_EQ (InstallerViewProbe::state (view).text, "step broke" + hint);
}

TEST (InstallerView, UnknownExitStatusIsNoSuccess)
{
    // With SIGCHLD ignored the kernel reaps the script itself and its status is gone.
    StubFolder folder;
    // The stub prints its terms and exits normally, so only the lost status can make the result a
    // failure.
    folder.writeScript ("echo 'The terms'");
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Affects the whole process, so it is undone straight after the step; other tests need their
    // children's exit status. Calling runStep directly, without a view, keeps that stretch short.
    ASSERT_EQ (::sigaction (SIGCHLD, &ignore, &previous), 0);
    std::atomic<bool> stop{ false };
    // Blocks until the step is over. The stop flag stays false, so nothing here cuts the step
    // short.
    const auto result = runStep (folder.script(), true, std::chrono::seconds (20), stop);
    ::sigaction (SIGCHLD, &previous, nullptr);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.output.endsWith ("The terminal installer's exit status could not be read.")) << result.output;
}

TEST (InstallerView, DestructorStopsARunningStep)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    const auto pidFile = folder.root.getChildFile ("pid");
    // Records the shell's own process id before sleeping. Both the 60 second sleep and the 120
    // second time-out are far longer than the limit below, so only the destructor can end the step
    // in time.
    folder.writeScript ("echo $$ > '" + pidFile.getFullPathName() + "'; sleep 60");
    const auto started = std::chrono::steady_clock::now();
    {
        InstallerView view ([] {}, folder.settings (std::chrono::seconds (120)));
        // Waits until the script is known to be running; a view destroyed earlier would prove
        // nothing. The 10 second limit keeps a script that never starts from hanging the test.
        while (pidFile.loadFileAsString().trim().isEmpty() &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds (10))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_TRUE (view.busy);
    }
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 8.0);
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    // An id of 0 would make kill address the test's own process group, which always exists.
    ASSERT_GT (pid, 0);
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still counts as existing, so the script must have been reaped as well.
    EXPECT_NE (::kill (pid, 0), 0) << "the script survived the view";
}

//==============================================================================
// Layout

struct Box
{
    int x, y, w, h;
};

void expectBounds (const InstallerView& view, int which, Box b)
{
    EXPECT_EQ (InstallerViewProbe::bounds (view, which), juce::Rectangle<int> (b.x, b.y, b.w, b.h)) << "part " << which;
}

TEST (InstallerViewLayout, StripsAtFullAndMinimumSize)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());

    for (auto [w, h] : { std::pair{ 720, 550 }, std::pair{ 650, 490 } })
    {
        // Lays the parts out before it returns, so their bounds can be read without running the
        // message loop.
        view.setSize (w, h);
        const int inner = w - 52;
        // The lower block is 121 high: toggle 30, status 29, gap 8, button row 36 and 18 below it.
        // At height 550 it starts at 429, the row at 496, and the buttons end at 532.
        const int blockTop = h - 121;
        const int rowTop = blockTop + 30 + 29 + 8;
        // Buttons are placed from the right edge. At width 720 inner is 668, Install starts at 582
        // and Cancel at 460, with a gap of 10 between them.
        const int install = 26 + inner - 112;
        const int cancel = install - 10 - 112;
        expectBounds (view, 0, { 26, 88, inner, 32 });
        expectBounds (view, 1, { 26, 120, inner, 22 });
        expectBounds (view, 2, { 26, 152, inner, 23 });
        // The terms box takes all the height left over: 246 at full size and 186 at the minimum.
        expectBounds (view, 3, { 26, 183, inner, blockTop - 183 });
        expectBounds (view, 4, { 26, blockTop, inner, 30 });
        expectBounds (view, 5, { 26, blockTop + 30, inner, 29 });
        expectBounds (view, 6, { cancel, rowTop, 112, 36 });
        expectBounds (view, 7, { install, rowTop, 112, 36 });
        // The progress bar fills the row up to 16 before Cancel, 418 wide at full size; the offset
        // of 8 centres its 20 in the row's 36.
        expectBounds (view, 8, { 26, rowTop + 8, cancel - 16 - 26, 20 });
    }
    EXPECT_EQ (InstallerViewProbe::bounds (view, 3).getHeight(), 490 - 183 - 121);
}

TEST (InstallerViewLayout, StripsNeverNegative)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());
    // Sizes where the plain sums go below zero: 40 is narrower than the two margins of 26, and at
    // height 200 the lower block would start at 79, above the terms box at 183.
    for (auto [w, h] : { std::pair{ 0, 0 }, std::pair{ 40, 100 }, std::pair{ 300, 200 }, std::pair{ 60, 600 } })
    {
        view.setSize (w, h);
        for (int i = 0; i < 9; ++i)
        {
            const auto b = InstallerViewProbe::bounds (view, i);
            EXPECT_GE (b.getWidth(), 0) << w << "x" << h << " part " << i;
            EXPECT_GE (b.getHeight(), 0) << w << "x" << h << " part " << i;
            // Parts that no longer fit may shrink to nothing, but what still has an area must lie
            // inside the view.
            EXPECT_TRUE (view.getLocalBounds().contains (b) || b.isEmpty()) << w << "x" << h << " part " << i;
        }
    }
}

//==============================================================================
// Painting

juce::Image render (InstallerView& view, float scale)
{
    // Calls only the view's own paint, so child components are absent. The image starts
    // transparent and grows with the scale: 720 x 550 at scale 2 gives 1440 x 1100 pixels for the
    // same logical coordinates.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float)view.getWidth() * scale),
                       juce::roundToInt ((float)view.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    view.paint (g);
    return image;
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Leaves the picture for a person to look at; a file that cannot be opened is skipped and does not
// affect the result.
void savePng (const juce::Image& image, const char* name)
{
    juce::PNGImageFormat png;
    const auto file = juce::File ("/tmp").getChildFile (name);
    // FileOutputStream continues at the end of an existing file, so a picture from an earlier run
    // has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        png.writeImageToStream (image, out);
}

// Sum of the differences in red, green and blue, from 0 to 765, with alpha ignored. Two greys that
// differ by 4 in each channel are 12 apart.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
           std::abs (a.getBlue() - b.getBlue());
}

TEST (InstallerViewPaint, GrainIsDrawnOncePerSizeAndPaintsRepeat)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());

    const auto first = render (view, 1.0f);
    const auto second = render (view, 1.0f);
    EXPECT_TRUE (sameImages (first, second));
    // Two paints at one size share a single grain drawing.
    EXPECT_EQ (view.grainRenders, 1);

    view.setSize (700, 500);
    render (view, 1.0f);
    render (view, 2.0f);
    // The new size cost one more drawing, but painting at scale 2 did not: the grain depends on
    // the view's size, not on the scale.
    EXPECT_EQ (view.grainRenders, 2);
    view.setSize (720, 550);
    // Back at the first size every pixel must match the first picture, so the grain has to restart
    // from the same seed whenever it is drawn.
    EXPECT_TRUE (sameImages (render (view, 1.0f), first));
}

TEST (InstallerViewPaint, GrainMatchesTheSeededDots)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());
    view.setSize (720, 550);
    const auto image = render (view, 1.0f);

    // The first dots of the seeded sequence darken or lighten the gradient below them.
    juce::Random random (4721);
    // One dot for every 16 pixels, 24,750 in all.
    const int dots = 720 * 550 / 16;
    std::vector<int> hits (720 * 550, 0);
    for (int i = 0; i < dots; ++i)
    {
        // The row is drawn before the column. Both come from the same sequence, so swapping the
        // two calls would predict different dots from those the view paints.
        const int y = random.nextInt (550);
        const int x = random.nextInt (720);
        // Odd dots lighten and even ones darken. Dots that fall on the same pixel add up, and one
        // of each cancels to 0, which the comparison below skips.
        hits[(size_t)(y * 720 + x)] += (i & 1) != 0 ? 1 : -1;
    }
    // Compare dotted pixels against their undotted horizontal neighbours in a quiet band of the view.
    int lighter = 0, darker = 0, checked = 0;
    // An area of 200 x 80 pixels holds about 1,000 dots, well above the 50 needed for a meaningful
    // result.
    for (int y = 300; y < 380; ++y)
        for (int x = 300; x < 500; ++x)
        {
            const int hit = hits[(size_t)(y * 720 + x)];
            // A dotted neighbour would distort the estimate of the plain background, so such
            // pixels are left out.
            if (hit == 0 || hits[(size_t)(y * 720 + x + 1)] != 0 || hits[(size_t)(y * 720 + x - 1)] != 0)
                continue;
            const auto p = image.getPixelAt (x, y);
            const auto left = image.getPixelAt (x - 1, y), right = image.getPixelAt (x + 1, y);
            const int here = p.getRed() + p.getGreen() + p.getBlue();
            // The average of both neighbours stands for the gradient at this pixel, and twice the
            // colour sum is halved to match a single pixel's.
            const int around = (left.getRed() + left.getGreen() + left.getBlue() + right.getRed() + right.getGreen() +
                                right.getBlue()) /
                               2;
            ++checked;
            if (hit > 0 && here > around)
                ++lighter;
            if (hit < 0 && here < around)
                ++darker;
        }
    ASSERT_GT (checked, 50);
    // More than four in five dots must shift the right way; with 900 checked that means at least
    // 721. A dot that leaves its pixel equal to the average counts as a miss.
    EXPECT_GT (lighter + darker, checked * 8 / 10);
}

TEST (InstallerViewPaint, HeaderLinesAndLogoAtScaleOneAndTwo)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());

    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = render (view, scale);
        savePng (image, scale == 1.0f ? "installer-view-paint-1x.png" : "installer-view-paint-2x.png");
        // Takes logical coordinates, so the same checks serve both scales: (360, 72) reads pixel
        // (720, 144) at scale 2.
        const auto at = [&] (float x, float y)
        { return image.getPixelAt ((int)std::floor (x * scale), (int)std::floor (y * scale)); };

        // Top edge: white at 0.12 over the gradient's start.
        EXPECT_LT (
            colourDistance (at (360, 0), juce::Colour (0xff303032).interpolatedWith (juce::Colours::white, 0.12f)), 12);
        // Header rule in gold at 0.75 at y 72, inside 26 .. width - 26 only.
        const auto rule = at (360, 72);
        // Gold has far more red than blue, while the background beside the rule is nearly grey.
        // Comparing the two channels tells them apart without needing the exact blended colour.
        EXPECT_GT (rule.getRed(), rule.getBlue() + 80);
        EXPECT_LT (at (10, 72).getRed(), at (10, 72).getBlue() + 20);
        EXPECT_LT (at (710, 72).getRed(), at (710, 72).getBlue() + 20);
        // Footer rule in edge at height - 77.
        EXPECT_LT (colourDistance (at (360, 550 - 77), edge), 12);

        // The logo fills 215 wide at (26, 19) keeping 279:42, centred in the 37 high box.
        const float unit = 215.0f / 279.0f;
        // With unit about 0.771 the logo is about 32.4 high, which leaves some 2.3 above it in the
        // box and puts its top near 21.3.
        const float top = 19.0f + (37.0f - 42.0f * unit) / 2.0f;
        // Converts a point in the logo's own coordinates to the view's. Adding 1 to ly places the
        // logo's y of -1 at the top edge.
        const auto logoPoint = [&] (float lx, float ly) { return at (26.0f + lx * unit, top + (ly + 1.0f) * unit); };
        EXPECT_LT (colourDistance (logoPoint (24.4f, 20.0f), juce::Colour (0xffd6a022)), 30);
        EXPECT_LT (colourDistance (logoPoint (2.4f, 20.0f), juce::Colour (0xffd6a022)), 30);
        // These two points lie close to the gold ones above but off the shape, so a logo that is
        // shifted, wrongly scaled or filled in fails here.
        EXPECT_GT (colourDistance (logoPoint (2.4f, 10.0f), juce::Colour (0xffd6a022)), 150);
        EXPECT_GT (colourDistance (logoPoint (8.0f, 20.0f), juce::Colour (0xffd6a022)), 150);
    }
}

TEST (InstallerViewPaint, WholeViewRendersAtBothScales)
{
    StubFolder folder;
    ScopedUserId uid (ordinaryUser);
    folder.writeScript ("printf 'Torvindal Gravelox software terms\\n\\nThese are the terms.\\n'");
    InstallerView view ([] {}, folder.settings());
    ASSERT_TRUE (waitUntilIdle (view));
    // Enables Install, so that its face is painted in full gold and not in the darkened colour of
    // a disabled button.
    InstallerViewProbe::accept (view, true);
    for (float scale : { 1.0f, 2.0f })
    {
        // Includes the child components, unlike render(), so the button's face can be checked in
        // the picture.
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (720 * scale));
        savePng (image, scale == 1.0f ? "installer-view-1x.png" : "installer-view-2x.png");
        // Install face: gold body with the caption in bg.
        const auto install = InstallerViewProbe::bounds (view, 7);
        // Six units in from the corner lies past the button's edge and well away from the caption
        // in the middle.
        const auto body = image.getPixelAt (juce::roundToInt ((float)(install.getX() + 6) * scale),
                                            juce::roundToInt ((float)(install.getY() + 6) * scale));
        EXPECT_LT (colourDistance (body, gold), 12);
    }
}
TEST (InstallerViewPaint, RefusedViewAtTheMinimumSize)
{
    StubFolder folder;
    ScopedUserId uid (superuser);
    InstallerView view ([] {}, folder.settings());
    view.setSize (650, 490);
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 2.0f);
    savePng (image, "installer-refused-2x.png");
    // Disabled Install: gold darkened by 0.22.
    const auto install = InstallerViewProbe::bounds (view, 7);
    EXPECT_LT (
        colourDistance (image.getPixelAt ((install.getX() + 6) * 2, (install.getY() + 6) * 2), gold.darker (0.22f)),
        12);
    // The refusal text is given the same 186 high box as the terms at this size.
    EXPECT_EQ (InstallerViewProbe::bounds (view, 3).getHeight(), 490 - 183 - 121);
}
} // namespace
