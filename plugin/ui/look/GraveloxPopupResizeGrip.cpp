/*
 * Turns a mouse drag on a small corner component into offsets from the press point and passes them
 * to optional callbacks, leaving the resizing itself to their owner.
 */
#include "ui/look/GraveloxPopupResizeGrip.h"

GraveloxPopupResizeGrip::GraveloxPopupResizeGrip()
{
    setMouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor);
}

void GraveloxPopupResizeGrip::mouseDown (const juce::MouseEvent& e)
{
    // Screen coordinates stay valid while the grip moves with the resized pop-up; local ones would
    // shift under the mouse during the drag.
    pressPosition = e.getScreenPosition();
    if (onDragStart)
        onDragStart();
}

void GraveloxPopupResizeGrip::mouseDrag (const juce::MouseEvent& e)
{
    const auto now = e.getScreenPosition();
    if (onDrag)
        onDrag (now.x - pressPosition.x, now.y - pressPosition.y);
}

void GraveloxPopupResizeGrip::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

void GraveloxPopupResizeGrip::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;
    const float u = std::max (w / 18.0f, 0.5f);
    const float cx = w - 3.0f * u, cy = h - 3.0f * u;
    g.setColour (juce::Colour (0xffcdcabc).withAlpha (0.43f));
    g.drawLine (cx - 10.0f * u, cy, cx, cy - 10.0f * u, 1.1f * u);
    g.drawLine (cx - 5.0f * u, cy, cx, cy - 5.0f * u, 1.1f * u);
}
