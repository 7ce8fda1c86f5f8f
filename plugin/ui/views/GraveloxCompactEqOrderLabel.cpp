/*
 * Turns a vertical drag into a bounded number and shows it in one of three units. setPlainOrder is
 * where value and text are set together, so they stay in step. A drag stores its start in
 * mouseDown, recomputes from that start in mouseDrag and closes through endDrag.
 */
#include "ui/views/GraveloxCompactEqOrderLabel.h"
#include "GraveloxNumberText.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Nearest whole number, halves away from zero. */
double nearest (double v) noexcept
{
    return std::round (v);
}
} // namespace

// Empties the hooks without calling endDrag, so a drag still open at destruction reports no end.
GraveloxCompactEqOrderLabel::~GraveloxCompactEqOrderLabel()
{
    onValueChange = nullptr;
    onDragEnd = nullptr;
    onDragStart = nullptr;
}

void GraveloxCompactEqOrderLabel::setPlainOrder (double v)
{
    if (! std::isfinite (v))
        v = minimum;
    juce::String text;
    if (spreadMode)
    {
        value = minimum > v ? minimum : std::min (100.0, v);
        text = GraveloxNumberText::fixed (std::clamp (value, 0.0, 100.0), 1) + " %";
    }
    else if (harmonicMode)
    {
        v = nearest (v);
        value = minimum > v ? minimum : std::min (64.0, v);
        const int n = value < 1.0 ? 1 : (int)nearest (std::min (64.0, value));
        text = juce::String (n) + "x";
    }
    else
    {
        value = minimum > v ? minimum : std::min (16.0, v);
        // One order is 6 dB/oct, so order 2 reads 12 dB/oct and the limit of 16 reads 96.
        text = juce::String ((int)nearest (6.0 * std::min (16.0, value))) + " dB/oct";
    }
    setText (text, juce::dontSendNotification);
}

void GraveloxCompactEqOrderLabel::mouseDown (const juce::MouseEvent& e)
{
    // The press never opens the text editor; a double-click does.
    if (! isEnabled() || ! e.mods.isLeftButtonDown() || dragging)
        return;
    dragging = true;
    dragStartY = e.getScreenY();
    dragStartValue = value;
    if (onDragStart)
        onDragStart();
}

void GraveloxCompactEqOrderLabel::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || ! isEnabled())
        return;
    const auto* parent = getParentComponent();
    const double unit = (double)std::max (1, parent != nullptr ? parent->getWidth() : 0) / 192.0;
    const double pixelsPerStep = std::max (1.0, 2.0 * unit);
    // Screen y grows downwards, so an upward drag gives positive steps. With a parent 192 px wide
    // a step takes 2 px: 10 px up is 5 steps, which takes order 2 to 2.833, shown as 17 dB/oct.
    const int steps = GraveloxRounding::nearestEven ((double)(dragStartY - e.getScreenY()) / pixelsPerStep);
    double candidate;
    if (spreadMode)
        candidate = nearest ((dragStartValue + steps * (e.mods.isShiftDown() ? 0.1 : 1.0)) * 10.0) / 10.0;
    else if (harmonicMode)
        candidate = nearest (dragStartValue + steps);
    else
        candidate = nearest ((dragStartValue + steps * (e.mods.isShiftDown() ? 1.0 / 60.0 : 1.0 / 6.0)) * 60.0) / 60.0;
    const double next = candidate < minimum ? minimum : std::min (upperLimit(), candidate);
    if (std::abs (next - value) <= 1.0e-6)
        return;
    // Stored before the callback, so an owner reading value there sees the new number.
    setPlainOrder (next);
    if (onValueChange)
        onValueChange (next);
}

void GraveloxCompactEqOrderLabel::endDrag()
{
    if (! dragging)
        return;
    // Cleared before the callback, so mouse-up and double-click together report one end per drag.
    dragging = false;
    if (onDragEnd)
        onDragEnd();
}

void GraveloxCompactEqOrderLabel::mouseUp (const juce::MouseEvent& e)
{
    endDrag();
    juce::Label::mouseUp (e);
}

void GraveloxCompactEqOrderLabel::mouseDoubleClick (const juce::MouseEvent& e)
{
    endDrag();
    juce::Label::mouseDoubleClick (e);
}
