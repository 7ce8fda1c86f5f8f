/*
 * Turns mouse, keyboard and panel input into changes of the EQ point parameters. Two drag paths
 * share the geometry helpers and the throttle: the mouse drag, kept in draggedPoint and the
 * pending members, and the drag from the EQ panel, kept in externalDrag. Either one opens host
 * gestures at the start, writes values at a limited rate and closes the gestures at the end, so
 * its calls must come in that order. Point numbers run from 1 to 10 with -1 for none, while
 * parameterValues is indexed from 0.
 */
#include "PluginProcessor.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Shortest gap between two throttled writes of a drag: events at 100, 103 and 109 ms write at 100
// and 109, and the one at 103 stays pending.
constexpr double throttleMs = 8.0;

bool isGainType (int type) noexcept
{
    // Clearing bit 2 leaves zero for types 0 and 4, so those two have no gain and their nodes sit
    // on the 0 dB line; type 5 leaves 1 and has gain.
    return (type & ~4) != 0;
}
} // namespace

double SpectrumAnalyzer::nowMs() const
{
    return clockMs ? clockMs() : juce::Time::getMillisecondCounterHiRes();
}

juce::RangedAudioParameter* SpectrumAnalyzer::pointParameter (int point, const char* suffix) const
{
    if (point < 1 || point > 10)
        return nullptr;
    // Point 3 with the suffix freq gives the id scEq3_freq.
    return processor.getParameters().getParameter ("scEq" + juce::String (point) + "_" + suffix);
}

//======================================================================================================
// Geometry

float SpectrumAnalyzer::nodeMargin() const noexcept
{
    const float w = (float)getWidth();
    // At a width of 1000 this is 20 + 2 + 0.55 + 1 = 23.55 pixels.
    return 0.02f * w + 2.0f + 0.5f * std::max (0.85f, 0.0011f * w) + 1.0f;
}

float SpectrumAnalyzer::mapNodeFreqX (float frequency, juce::Rectangle<float> plot) const
{
    const float m = nodeMargin();
    const float left = plot.getX() + m, right = plot.getRight() - m;
    // A plot no wider than two margins has no room to clamp into, so nodes go to the middle.
    if (left >= right)
        return plot.getX() + 0.5f * plot.getWidth();
    const float f = std::isfinite (frequency) ? std::clamp (frequency, 20.0f, 20000.0f) : 20.0f;
    // 1.30103 is log10 of 20 and the axis spans three decades: in a plot 1000 wide, 200 Hz lies
    // 333 pixels from the left. The result is then held inside the margins, so a node at 20 Hz is
    // drawn to the right of its true position.
    const float a = plot.getX() + plot.getWidth() * (std::log10 (f) - 1.30103f) / 3.0f;
    return a < left ? left : std::min (right, a);
}

float SpectrumAnalyzer::mapNodeGainY (float gainDb, juce::Rectangle<float> plot) const
{
    const auto area = spectrumAreaOf (plot);
    const float top = area.getY(), bottom = area.getBottom();
    const float r = eqRange;
    // With range 12 and an area from y 0 to 240, +6 dB gives 240 - 240 * 18 / 24 = 60. The gain is
    // not limited here, so a value beyond the range lands outside the area.
    return bottom + (top - bottom) * (gainDb + r) / (2.0f * r);
}

float SpectrumAnalyzer::frequencyAtX (float x, juce::Rectangle<float> plot) const
{
    // NaN tells the caller there is no usable axis: setFloatParameterFromPlainValue ignores it and
    // mouseDrag keeps its last pending value.
    if (! std::isfinite (x) || ! (plot.getWidth() > 0.0f))
        return std::numeric_limits<float>::quiet_NaN();
    const float t = std::clamp ((x - plot.getX()) / plot.getWidth(), 0.0f, 1.0f);
    // Inverse of the mapping in mapNodeFreqX without its margins, so a caller must first remove
    // the shift they cause.
    return std::pow (10.0f, 1.30103f + 3.0f * t);
}

float SpectrumAnalyzer::gainAtY (float y, juce::Rectangle<float> plot) const
{
    const auto area = spectrumAreaOf (plot);
    const float top = area.getY(), bottom = area.getBottom();
    // A zero-height area has no gain axis: nothing may be written from it.
    if (! std::isfinite (y) || ! (bottom - top > 0.0f) || ! (eqRange > 0.0f))
        return std::numeric_limits<float>::quiet_NaN();
    const float r = eqRange;
    // Inverse of mapNodeGainY, limited to the visible range: with range 12, y = 60 in an area from
    // 0 to 240 gives 24 * 0.75 - 12 = 6 dB.
    return std::clamp (2.0f * r * (y - bottom) / (top - bottom) - r, -r, r);
}

int SpectrumAnalyzer::hitTestNode (juce::Point<float> position, juce::Rectangle<float> plot) const
{
    const float hitRadius = 0.028f * (float)getWidth();
    // Where nodes overlap, the lowest number wins.
    for (int n = 1; n <= std::min (pointCount, 10); ++n)
    {
        const auto& v = parameterValues[(size_t)n - 1];
        if (v[0] == nullptr || v[1] == nullptr || v[2] == nullptr || v[4] == nullptr)
            continue;
        // State 2 is what removeSelectedNode writes, so removed points cannot be hit; muted points
        // stay clickable.
        if ((int)v[0]->load() == 2)
            continue;
        const int type = (int)v[1]->load();
        const float x = mapNodeFreqX (v[2]->load(), plot);
        const float y = mapNodeGainY (isGainType (type) ? v[4]->load() : 0.0f, plot);
        if (std::hypot (position.x - x, position.y - y) <= hitRadius)
            return n;
    }
    return -1;
}

//======================================================================================================
// Parameter writes

void SpectrumAnalyzer::setFloatParameterFromPlainValue (juce::RangedAudioParameter* parameter, float plain)
{
    if (parameter == nullptr || ! std::isfinite (plain))
        return;
    const auto& range = parameter->getNormalisableRange();
    // std::clamp needs its bounds in order, so a range stored from high to low is swapped first.
    const float lo = std::min (range.start, range.end), hi = std::max (range.start, range.end);
    const float normalised = range.convertTo0to1 (std::clamp (plain, lo, hi));
    if (! std::isfinite (normalised))
        return;
    // Tiny differences are skipped, so a drag that holds still does not notify the host again.
    // Opening and closing a gesture is left to the caller.
    if (std::abs (normalised - parameter->getValue()) > 1.0e-4f)
        parameter->setValueNotifyingHost (normalised);
}

void SpectrumAnalyzer::setChoiceParameterByIndex (juce::RangedAudioParameter* parameter, int index)
{
    setFloatParameterFromPlainValue (parameter, (float)index);
}

//======================================================================================================
// Selection

void SpectrumAnalyzer::setSelectedNode (int point)
{
    // This overload changes the selection without calling onNodeSelected; numbers outside 1 to 10
    // clear it.
    const int n = point >= 1 && point <= 10 ? point : -1;
    if (n != selectedPoint)
    {
        finishExternalDrag();
        selectedPoint = n;
    }
    repaint();
}

void SpectrumAnalyzer::setSelectedNode (int point, juce::Point<float> position)
{
    if (point != selectedPoint)
    {
        finishExternalDrag();
        selectedPoint = point;
        repaint();
    }
    // Called even when the selection stays the same, so the listener gets the new position.
    if (onNodeSelected)
        onNodeSelected (point, position);
}

bool SpectrumAnalyzer::getSelectedNodePosition (juce::Point<float>& position) const
{
    if (selectedPoint < 1 || selectedPoint > 10)
        return false;
    const auto& v = parameterValues[(size_t)selectedPoint - 1];
    if (v[1] == nullptr || v[2] == nullptr || v[4] == nullptr)
        return false;
    const auto plot = getPlotBounds();
    const int type = (int)v[1]->load();
    position = { mapNodeFreqX (v[2]->load(), plot), mapNodeGainY (isGainType (type) ? v[4]->load() : 0.0f, plot) };
    return true;
}

void SpectrumAnalyzer::clearNodeSelection()
{
    // Closing the panel drag writes its last pending offset, while cancelling the mouse drag
    // discards its pending values.
    finishExternalDrag();
    cancelActiveDrag();
    if (selectedPoint != -1)
    {
        selectedPoint = -1;
        repaint();
    }
    if (onNodeSelected)
        onNodeSelected (-1, {});
}

bool SpectrumAnalyzer::removeSelectedNode()
{
    if (selectedPoint < 1 || selectedPoint > 10)
        return false;
    finishExternalDrag();
    cancelActiveDrag();
    if (auto* enabled = pointParameter (selectedPoint, "en"))
    {
        // Removal sets the state to 2 in a gesture of its own; the point's other parameters are
        // not touched.
        const float off = enabled->convertTo0to1 (2.0f);
        if (std::abs (enabled->getValue() - off) > 1.0e-6f)
        {
            enabled->beginChangeGesture();
            enabled->setValueNotifyingHost (off);
            enabled->endChangeGesture();
        }
    }
    selectedPoint = -1;
    repaint();
    if (onNodeSelected)
        onNodeSelected (-1, {});
    return true;
}

//======================================================================================================
// Mouse drag of a point

void SpectrumAnalyzer::mouseDown (const juce::MouseEvent& e)
{
    const auto& mods = e.mods;
    if (mods.isLeftButtonDown() && ! mods.isRightButtonDown())
    {
        if (getPowerIconBounds().contains (e.position))
        {
            // The second press of a double click is swallowed without toggling back.
            if (e.getNumberOfClicks() == 1)
            {
                auto* enabled = processor.sidechainEqEnabledValue;
                processor.setPlain ("scEqGlobalEnabled", enabled != nullptr && enabled->load() > 0.5f ? 0.0f : 1.0f);
            }
            repaint();
            return;
        }
        if (getListenIconBounds().contains (e.position))
        {
            if (e.getNumberOfClicks() == 1)
            {
                const bool listen = ! processor.sidechainListen.load();
                processor.sidechainListen.store (listen);
                // Turning listen on also resets soloBand to -1; turning it off leaves soloBand
                // alone.
                if (listen)
                    processor.soloBand.store (-1);
            }
            repaint();
            return;
        }
    }

    // A drag armed earlier (a creation stays armed until the next press) ends here on the point that opened
    // its gestures, before the press re-arms anything.
    cancelActiveDrag();

    const auto plot = getPlotBounds();
    const int n = hitTestNode (e.position, plot);
    dragOffset = 0.0f;
    draggedPoint = n;
    if (n < 1)
    {
        setSelectedNode (-1, { 0.0f, 0.0f });
        return;
    }

    const auto& v = parameterValues[(size_t)n - 1];
    if (v[2] != nullptr)
    {
        const float f = v[2]->load();
        // Distance between the drawn node and its true axis position, non-zero when the margins
        // moved it. Dragging subtracts it, so a node shifted away from the edge keeps its
        // frequency when grabbed at its centre.
        dragOffset = mapNodeFreqX (f, plot) - (float)frequencyToX ((double)f, plot);
    }
    // A panel drag is finished by any press on a point, so no parameter carries two open gestures.
    finishExternalDrag();
    if (n != selectedPoint)
    {
        selectedPoint = n;
        repaint();
    }
    if (onNodeSelected)
        onNodeSelected (n, e.position);
    if (isShowing())
        grabKeyboardFocus();
    // Zero makes the first drag event write at once, without waiting for the throttle.
    lastDragWrite = 0.0;

    if (auto* frequency = pointParameter (n, "freq"); frequency != nullptr && ! frequencyGestureOpen)
    {
        frequency->beginChangeGesture();
        frequencyGestureOpen = true;
    }
    // The gain gesture opens only if the type has gain at the time of the press.
    if (v[1] != nullptr && isGainType ((int)v[1]->load()) && ! gainGestureOpen)
        if (auto* gain = pointParameter (n, "gain"))
        {
            gain->beginChangeGesture();
            gainGestureOpen = true;
        }
}

void SpectrumAnalyzer::mouseDrag (const juce::MouseEvent& e)
{
    const int n = draggedPoint;
    if (n < 1 || parameterValues[(size_t)n - 1][1] == nullptr)
        return;
    const auto plot = getPlotBounds();
    const bool gainType = isGainType ((int)parameterValues[(size_t)n - 1][1]->load());
    const float f = frequencyAtX (e.position.x - dragOffset, plot);
    if (std::isfinite (f))
        pendingFrequency = f;
    if (gainType)
    {
        const float g = gainAtY (e.position.y, plot);
        if (std::isfinite (g))
            pendingGain = g;
    }
    // Reported ahead of the throttled write and from the pending values, so a listener follows the
    // pointer even between two writes.
    if (n == selectedPoint && onNodeSelected)
        onNodeSelected (n,
                        { mapNodeFreqX (pendingFrequency, plot), mapNodeGainY (gainType ? pendingGain : 0.0f, plot) });

    pendingUpdate = true;
    const double now = nowMs();
    if (lastDragWrite <= 0.0 || now - lastDragWrite >= throttleMs)
    {
        flushPendingDragUpdate();
        lastDragWrite = now;
        repaint();
    }
}

void SpectrumAnalyzer::flushPendingDragUpdate()
{
    const int n = draggedPoint;
    if (! pendingUpdate || n < 1 || parameterValues[(size_t)n - 1][1] == nullptr)
        return;
    auto* frequency = pointParameter (n, "freq");
    auto* gain = pointParameter (n, "gain");
    if (frequency == nullptr || gain == nullptr)
        return;
    setFloatParameterFromPlainValue (frequency, pendingFrequency);
    if (isGainType ((int)parameterValues[(size_t)n - 1][1]->load()))
        setFloatParameterFromPlainValue (gain, pendingGain);
    pendingUpdate = false;
}

void SpectrumAnalyzer::mouseUp (const juce::MouseEvent&)
{
    const int n = draggedPoint;
    // The last throttled movement must be written while the gestures are open and draggedPoint is
    // still set; cancelActiveDrag would discard it.
    flushPendingDragUpdate();
    if (n > 0 && n == selectedPoint && onNodeSelected)
    {
        juce::Point<float> position;
        if (getSelectedNodePosition (position))
            onNodeSelected (n, position);
    }
    cancelActiveDrag();
}

void SpectrumAnalyzer::cancelActiveDrag()
{
    pendingUpdate = false;
    if (draggedPoint > 0)
    {
        // Gestures end on the point that opened them, which is why draggedPoint is reset after
        // this block and not before.
        if (frequencyGestureOpen)
            if (auto* frequency = pointParameter (draggedPoint, "freq"))
                frequency->endChangeGesture();
        if (gainGestureOpen)
            if (auto* gain = pointParameter (draggedPoint, "gain"))
                gain->endChangeGesture();
    }
    frequencyGestureOpen = false;
    gainGestureOpen = false;
    lastDragWrite = 0.0;
    draggedPoint = -1;
    dragOffset = 0.0f;
}

bool SpectrumAnalyzer::keyPressed (const juce::KeyPress& key)
{
    // A true result marks the key as used, so Escape without a selection is passed on.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
        return removeSelectedNode();
    return false;
}

//======================================================================================================
// Drag driven by the EQ panel

bool SpectrumAnalyzer::armExternalEqNodeDrag (int point)
{
    // The panel can drag just the selected point, and not while another drag is open, since both
    // could then hold gestures on the same parameters.
    if (point < 1 || point != selectedPoint || draggedPoint >= 1 || externalDrag.point > 0)
        return false;
    juce::Point<float> start;
    if (! getSelectedNodePosition (start))
        return false;
    auto* frequency = pointParameter (point, "freq");
    auto* gain = pointParameter (point, "gain");
    auto* typeValue = parameterValues[(size_t)point - 1][1];
    if (frequency == nullptr || gain == nullptr || typeValue == nullptr)
    {
        externalDrag.frequencyParameter = nullptr;
        externalDrag.gainParameter = nullptr;
        return false;
    }
    const auto plot = getPlotBounds();
    const float f =
        parameterValues[(size_t)point - 1][2] != nullptr ? parameterValues[(size_t)point - 1][2]->load() : 1000.0f;
    externalDrag.point = point;
    externalDrag.startPosition = start;
    externalDrag.xOffset = mapNodeFreqX (f, plot) - (float)frequencyToX ((double)f, plot);
    // Fixed for the whole panel drag, unlike mouseDrag, which reads the type again on each event.
    externalDrag.hasGain = isGainType ((int)typeValue->load());
    externalDrag.pending = false;
    externalDrag.lastWrite = 0.0;
    externalDrag.offsetSincePress = {};
    externalDrag.frequencyParameter = frequency;
    externalDrag.gainParameter = gain;
    if (! externalDrag.frequencyGestureOpen)
    {
        frequency->beginChangeGesture();
        externalDrag.frequencyGestureOpen = true;
    }
    if (externalDrag.hasGain && ! externalDrag.gainGestureOpen)
    {
        gain->beginChangeGesture();
        externalDrag.gainGestureOpen = true;
    }
    return true;
}

void SpectrumAnalyzer::dragExternalEqNode (juce::Point<int> offsetSincePress)
{
    if (externalDrag.point < 1 || externalDrag.frequencyParameter == nullptr)
        return;
    // This is the total offset from the press, not a step, so events held back by the throttle
    // lose no movement.
    externalDrag.offsetSincePress = offsetSincePress.toFloat();
    externalDrag.pending = true;
    const double now = nowMs();
    if (externalDrag.lastWrite > 0.0 && now - externalDrag.lastWrite < throttleMs)
        return;
    flushExternalEqNodeDrag();
    externalDrag.lastWrite = now;
    repaint();
}

void SpectrumAnalyzer::flushExternalEqNodeDrag()
{
    if (! externalDrag.pending || externalDrag.point < 1 || externalDrag.frequencyParameter == nullptr)
        return;
    externalDrag.pending = false;
    const auto plot = getPlotBounds();
    const auto& d = externalDrag;
    // Both axes start from the node position at the press; x also drops the margin shift, because
    // frequencyAtX works on the true axis.
    setFloatParameterFromPlainValue (d.frequencyParameter,
                                     frequencyAtX (d.startPosition.x + d.offsetSincePress.x - d.xOffset, plot));
    if (d.hasGain && d.gainParameter != nullptr)
        setFloatParameterFromPlainValue (d.gainParameter, gainAtY (d.startPosition.y + d.offsetSincePress.y, plot));
    curveValid = false;
    repaint();
}

void SpectrumAnalyzer::finishExternalDrag()
{
    // With no panel drag open this does nothing, so the selection and mouse code can call it
    // unconditionally.
    if (externalDrag.point <= 0)
        return;
    // The pending offset goes out before the gestures close. The parameter pointers saved at
    // arming keep it on the dragged point even when the selection is about to change.
    if (externalDrag.pending && externalDrag.frequencyParameter != nullptr)
        flushExternalEqNodeDrag();
    if (externalDrag.frequencyGestureOpen && externalDrag.frequencyParameter != nullptr)
        externalDrag.frequencyParameter->endChangeGesture();
    if (externalDrag.gainGestureOpen && externalDrag.gainParameter != nullptr)
        externalDrag.gainParameter->endChangeGesture();
    externalDrag = ExternalDrag{};
    curveValid = false;
    repaint();
}

void SpectrumAnalyzer::endExternalEqNodeDrag()
{
    finishExternalDrag();
}
