/*
 * Works on test windows by two routes: an Xlib connection of its own for focus and screen pixels,
 * and JUCE's window peer for mouse events. The connection opens on first use and is shared by the
 * functions here. Call prepareTestDisplay before creating windows, because its error handler and
 * atoms have to be in place by then.
 */
#include "support/DesktopWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace GraveloxTest
{
namespace
{
Display* display()
{
    // Kept open: Xvfb forgets interned atoms when the last client that knows them leaves.
    static Display* d = XOpenDisplay (nullptr);
    return d;
}

// Time stamp of the last mouse event sent, in milliseconds, kept across calls.
juce::int64 eventTime = 0;
} // namespace

bool prepareTestDisplay()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || display() == nullptr)
        return false;
    // Xlib keeps one error handler per process, so this also covers errors on JUCE's connection.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // The False argument makes the server create an atom that does not exist yet instead of
    // returning None.
    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
           "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
           "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_XEMBED", "_XEMBED_INFO", "_NET_WM_ICON",
           "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "_MOTIF_WM_HINTS" })
        XInternAtom (display(), name, False);
    XSync (display(), False);
    return true;
}

void focusWindow (juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    if (display() == nullptr || peer == nullptr)
        return;
    // Tries for about a second (50 rounds of 20 ms), then returns without reporting failure. The
    // request is repeated because X refuses focus to a window that is not yet viewable.
    for (int attempt = 0; attempt < 50 && ! juce::Process::isForegroundProcess(); ++attempt)
    {
        XSetInputFocus (display(), (Window)(juce::pointer_sized_uint)peer->getNativeHandle(), RevertToParent,
                        CurrentTime);
        // Sends the request to the server before JUCE's loop runs to pick up the focus change.
        XSync (display(), False);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

bool canGrabScreen()
{
    if (display() == nullptr)
        return false;
    // grabScreen takes red, green and blue from fixed bit positions, so the masks must match as
    // well as the depth.
    auto* visual = DefaultVisual (display(), DefaultScreen (display()));
    return DefaultDepth (display(), DefaultScreen (display())) >= 24 && visual->red_mask == 0xff0000 &&
           visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

juce::Image grabScreen (juce::Rectangle<int> area)
{
    // Cleared to black and at least 1 by 1, so an early return still gives a valid image.
    juce::Image shot (juce::Image::RGB, std::max (1, area.getWidth()), std::max (1, area.getHeight()), true);
    if (display() == nullptr)
        return shot;
    XSync (display(), False);
    // Gives null when the area reaches outside the root window.
    XImage* image = XGetImage (display(), DefaultRootWindow (display()), area.getX(), area.getY(),
                               (unsigned)area.getWidth(), (unsigned)area.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;
    juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // The casts keep the low 8 bits: 0x336699 gives 0x33, 0x66 and 0x99.
            const auto p = XGetPixel (image, x, y);
            pixels.setPixelColour (x, y,
                                   juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8)p));
        }
    XDestroyImage (image);
    return shot;
}

void sendMouse (juce::Component& onDesktop, juce::Point<float> position, juce::ModifierKeys buttons)
{
    auto* peer = onDesktop.getPeer();
    if (peer == nullptr)
        return;
    // Stamps rise by at least 40 ms even when events are sent back to back: after 1000, a clock at
    // 1005 gives 1040.
    eventTime = std::max (eventTime + 40, juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons, 1.0f, 0.0f, eventTime);
}

void clickThroughWindow (juce::Component& target)
{
    auto* top = target.getTopLevelComponent();
    const auto p = top->getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    // Only the held buttons are passed, so press and release come from the change between calls.
    sendMouse (*top, p, {});
    sendMouse (*top, p, juce::ModifierKeys::leftButtonModifier);
    sendMouse (*top, p, {});
}
} // namespace GraveloxTest
