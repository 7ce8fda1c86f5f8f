#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace GraveloxTest
{
/** Readies the X display for windows of this process: X errors are ignored (outside a standalone application
    Xlib's default handler ends the process, and Xvfb lacks the window-manager atoms JUCE sets) and the atoms
    are interned. False without a display. */
bool prepareTestDisplay();

/** Gives the window of a component on the desktop the X input focus and waits until JUCE has seen it, so that
    the process counts as in front (pop-up menus close at once otherwise). */
void focusWindow (juce::Component& onDesktop);

/** True when the screen's pixels can be read back as 8-bit RGB (a 24-bit display). */
bool canGrabScreen();

/** The screen's pixels (physical) over an area, read back from the X server: what the user sees. */
juce::Image grabScreen (juce::Rectangle<int> physicalArea);

/** Sends a mouse event through a desktop component's window, as the window system delivers it: position in
    the component's coordinates, buttons held as given. */
void sendMouse (juce::Component& onDesktop, juce::Point<float> position, juce::ModifierKeys buttons);

/** A left click on the centre of target (move, press, release) through the window of its desktop component. */
void clickThroughWindow (juce::Component& target);
} // namespace GraveloxTest
