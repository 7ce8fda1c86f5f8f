// Xvfb without a window manager has never heard of the window-manager atoms, and JUCE sets them on every
// window it creates without checking (an X error that ends the program); a window manager interns them on
// any desktop. The connection stays open so that Xvfb keeps them.
#include <X11/Xlib.h>

#include <initializer_list>

bool prepareHostDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
           "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
           "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_XEMBED", "_XEMBED_INFO", "_NET_WM_ICON",
           "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "_MOTIF_WM_HINTS" })
        XInternAtom (display, name, False);
    XSync (display, False);
    return true;
}
