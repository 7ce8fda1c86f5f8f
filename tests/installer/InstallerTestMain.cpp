#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstring>

// Xvfb without a window manager has never heard of the window-manager atoms, and JUCE sets and reads
// them on every window it creates without checking (an X error that ends the program). A window
// manager interns them on any desktop. The connection stays open: Xvfb forgets its atoms when its
// last client leaves (unless started with -noreset, as the program tests do).
static bool prepareDisplay()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom (display, name, False);
    XSync (display, False);
    return true;
}

int main (int argc, char** argv)
{
    // "--prepare-display" alone: only make the display ready (for the tests that start the program).
    if (argc == 2 && std::strcmp (argv[1], "--prepare-display") == 0)
        return prepareDisplay() ? 0 : 1;

    prepareDisplay();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
