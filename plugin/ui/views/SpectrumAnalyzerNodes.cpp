/*
 * Handles double-clicks and wheel turns on the EQ points of the analyser and paints their markers.
 * A double-click resets the point under the pointer or, on empty plot, fills the first free slot
 * and leaves a drag armed on it. Edits go through the point's parameters inside change gestures,
 * while painting reads the raw values in parameterValues, so a marker follows its parameters and
 * not the mouse. Hit testing, painting and slot search share the state codes 0, 1 and 2 and the
 * type codes 0 to 4.
 */
#include "PluginProcessor.h"
#include "ui/look/GraveloxEqGlyph.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Masking out bit 4 leaves zero just for types 0 and 4, the two cuts without a gain: 4 & ~4 is 0,
// while 3 & ~4 is 3.
bool isGainType (int type) noexcept
{
    return (type & ~4) != 0;
}

/** Writes the normalised value inside its own gesture when it moves by more than 1e-6. */
void writeNormalisedInGesture (juce::RangedAudioParameter* parameter, float normalised)
{
    // Unchanged values return before a gesture opens, so the host sees no empty edit. NaN and
    // infinity never reach the parameter.
    if (parameter == nullptr || ! std::isfinite (normalised) ||
        std::abs (parameter->getValue() - normalised) <= 1.0e-6f)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}
} // namespace

//======================================================================================================
// Double-click: reset a point or create one

void SpectrumAnalyzer::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    // The icons are tested before the plot, so a double-click on one neither resets nor creates a
    // point.
    if (getPowerIconBounds().contains (e.position) || getListenIconBounds().contains (e.position))
        return;
    const auto plot = getPlotBounds();
    const int n = hitTestNode (e.position, plot);
    if (n > 0)
    {
        resetNode (n);
        return;
    }
    for (int slot = 1; slot <= std::min (pointCount, 10); ++slot)
    {
        // State 2 marks a free slot, the one drawEQNodes leaves out; slots run from 1 while the
        // array starts at 0. With no free slot the double-click does nothing.
        auto* state = parameterValues[(size_t)slot - 1][0];
        if (state != nullptr && (int)state->load() == 2)
        {
            createNodeAtPosition (slot, e.position, plot);
            return;
        }
    }
}

void SpectrumAnalyzer::resetNode (int n)
{
    // Any running drag ends first, so the gestures below do not nest inside one it holds open.
    cancelActiveDrag();
    auto* type = pointParameter (n, "type");
    if (type == nullptr)
        return;
    // The plain value is a float, so it is rounded rather than truncated: 3.9999 must count as
    // type 4.
    const int t = (int)std::lround (type->convertFrom0to1 (type->getValue()));
    // A type 0 cut goes to the bottom of the frequency range and a type 4 cut to the top. Other
    // types keep their frequency, and the type and state stay as they are in every case.
    if (auto* frequency = pointParameter (n, "freq"); frequency != nullptr && (t == 0 || t == 4))
    {
        const auto& range = frequency->getNormalisableRange();
        writeNormalisedInGesture (frequency, range.convertTo0to1 (t == 0 ? range.start : range.end));
    }
    for (const char* suffix : { "gain", "q", "order", "spread", "parity" })
        if (auto* parameter = pointParameter (n, suffix))
            writeNormalisedInGesture (parameter, parameter->getDefaultValue());
    curveValid = false;
    repaint();
}

void SpectrumAnalyzer::createNodeAtPosition (int n, juce::Point<float> position, juce::Rectangle<float> plot)
{
    auto* state = pointParameter (n, "en");
    auto* type = pointParameter (n, "type");
    auto* frequency = pointParameter (n, "freq");
    auto* gain = pointParameter (n, "gain");
    auto* q = pointParameter (n, "q");
    // All five parameters are checked before anything is changed, because the code below uses them
    // without further tests.
    if (state == nullptr || type == nullptr || frequency == nullptr || gain == nullptr || q == nullptr)
        return;
    // The negated comparison also rejects a NaN width, which would spoil the division below.
    if (! std::isfinite (position.x) || ! std::isfinite (position.y) || ! (plot.getWidth() > 0.0f))
        return;

    // The drag a creation arms must not meet gestures left open by an earlier one.
    cancelActiveDrag();
    finishExternalDrag();

    // The horizontal fraction maps to three decades on a log scale: 0 gives 20, 0.5 gives about
    // 632 and 1 gives 20000. Positions outside the plot are held to those ends.
    const float t = (position.x - plot.getX()) / plot.getWidth();
    const float f = t < 0.0f ? 20.0f : std::pow (10.0f, 1.30103f + 3.0f * std::min (t, 1.0f));
    const bool upper = position.y < plot.getY() + 0.5f * plot.getHeight();
    int newType = 2;
    // The outer zones choose the type from the half that was clicked. Below 100, about the left 23
    // % of the width, the upper half gives shelf 1 and the lower half cut 0; above 10000, about
    // the right 10 %, they give shelf 3 and cut 4. Between them it is type 2.
    if (t < 0.0f || f < 100.0f)
        newType = upper ? 1 : 0;
    else if (f > 10000.0f)
        newType = upper ? 3 : 4;
    const float positionGain = gainAtY (position.y, plot);
    float g = std::isfinite (positionGain) ? positionGain : 0.0f;
    const float newQ = newType == 2 ? 1.0f : 0.707f;
    if (newType == 0 || newType == 4)
        g = 0.0f;

    // The five gestures open together and close in reverse order, so the writes between them fall
    // within one overlapping edit.
    juce::RangedAudioParameter* order[]{ state, type, frequency, gain, q };
    for (auto* parameter : order)
        parameter->beginChangeGesture();
    // State 0 takes the slot into use and makes the marker drawn at full strength.
    setChoiceParameterByIndex (state, 0);
    setChoiceParameterByIndex (type, newType);
    setFloatParameterFromPlainValue (frequency, f);
    // Without a finite gain from the pointer height, a gain type keeps the parameter's present
    // gain; cuts are always written as 0.
    if (std::isfinite (positionGain) || newType == 0 || newType == 4)
        setFloatParameterFromPlainValue (gain, g);
    setFloatParameterFromPlainValue (q, newQ);
    for (auto it = std::rbegin (order); it != std::rend (order); ++it)
        (*it)->endChangeGesture();

    draggedPoint = n;
    // Gap between where the marker is drawn and where its frequency falls on the axis.
    dragOffset = mapNodeFreqX (f, plot) - (float)frequencyToX ((double)f, plot);
    if (n != selectedPoint)
    {
        selectedPoint = n;
        repaint();
    }
    if (onNodeSelected)
        onNodeSelected (n, { mapNodeFreqX (f, plot), mapNodeGainY (isGainType (newType) ? g : 0.0f, plot) });
    // The pending values start equal to what was just written, so no update is waiting.
    pendingUpdate = false;
    pendingFrequency = f;
    pendingGain = g;
    lastDragWrite = 0.0;
    // These gestures stay open on return because the armed drag goes on writing. The flags record
    // that, so neither is begun twice; a cut opens no gain gesture.
    if (! frequencyGestureOpen)
    {
        frequency->beginChangeGesture();
        frequencyGestureOpen = true;
    }
    if (isGainType (newType) && ! gainGestureOpen)
    {
        gain->beginChangeGesture();
        gainGestureOpen = true;
    }
    curveValid = false;
    repaint();
}

//======================================================================================================
// Wheel: Q of gain types, slope of the cuts

void SpectrumAnalyzer::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int n = hitTestNode (e.position, getPlotBounds());
    if (n < 1 || parameterValues[(size_t)n - 1][1] == nullptr)
        return;
    // Only the direction of the wheel is used below, so tiny movements are dropped here or they
    // would count as a full step.
    if (! std::isfinite (wheel.deltaY) || std::abs (wheel.deltaY) < 0.001f)
        return;
    const int type = (int)parameterValues[(size_t)n - 1][1]->load();
    const bool up = wheel.deltaY > 0.0f;
    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;
    if (isGainType (type))
    {
        parameter = pointParameter (n, "q");
        if (parameter == nullptr)
            return;
        const bool shelf = type == 1 || type == 3;
        // Shelves step by 1.08 and its reciprocal, so one notch up and one down bring Q 1.0 back
        // to 1.0. Type 2 moves in coarser steps.
        const float factor = shelf ? (up ? 1.08f : 0.92592591f) : (up ? 1.4f : 0.625f);
        const auto& range = parameter->getNormalisableRange();
        // std::clamp needs its lower bound first, so the ends are sorted in case the range is
        // given in reverse.
        value = std::clamp (parameter->convertFrom0to1 (parameter->getValue()) * factor,
                            std::min (range.start, range.end), std::max (range.start, range.end));
    }
    else
    {
        parameter = pointParameter (n, "order");
        if (parameter == nullptr)
            return;
        // Six notches change the order by 1, or sixty with shift held. The lower limit equals one
        // normal step, so the order never reaches 0.
        const float step = e.mods.isShiftDown() ? 1.0f / 60.0f : 1.0f / 6.0f;
        value =
            std::clamp (parameter->convertFrom0to1 (parameter->getValue()) + (up ? step : -step), 1.0f / 6.0f, 16.0f);
    }
    parameter->beginChangeGesture();
    setFloatParameterFromPlainValue (parameter, value);
    parameter->endChangeGesture();
    repaint();
}

//======================================================================================================
// Markers

void SpectrumAnalyzer::drawEQNodes (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // A missing switch value counts as EQ on; only a stored value of 0.5 or less greys the
    // markers.
    const bool eqOff =
        processor.sidechainEqEnabledValue != nullptr && processor.sidechainEqEnabledValue->load() <= 0.5f;
    const float darkening = eqOff ? 0.85f : 0.6f;
    const float w = (float)getWidth();
    const float r = nodeRadius();
    if (! (r > 0.0f))
        return;
    const auto plainText = eqOff ? textColour.withSaturation (0.0f) : textColour;
    const auto body = panelColour.darker (darkening);

    for (int n = 1; n <= std::min (pointCount, 10); ++n)
    {
        const auto& v = parameterValues[(size_t)n - 1];
        // Index 3 is not checked because painting does not read it; 0, 1, 2 and 4 are state, type,
        // frequency and gain.
        if (v[0] == nullptr || v[1] == nullptr || v[2] == nullptr || v[4] == nullptr)
            continue;
        const int state = (int)v[0]->load();
        float a = 0.0f;
        // The factor a dims halo, rim, glyph and ring. With the EQ off a state 1 point gets
        // 0.1155, which is 0.33 times 0.35.
        if (state == 0)
            a = eqOff ? 0.33f : 1.0f;
        else if (state == 1)
            a = eqOff ? 0.1155f : 0.35f;
        else
            continue;
        const int type = (int)v[1]->load();
        const float x = mapNodeFreqX (v[2]->load(), plot);
        // Cuts sit on the zero gain line whatever their gain parameter holds.
        const float y = mapNodeGainY (isGainType (type) ? v[4]->load() : 0.0f, plot);
        if (! std::isfinite (x) || ! std::isfinite (y))
            continue;
        const bool selected = n == selectedPoint;

        if (selected)
        {
            const auto c = eqOff ? textColour.withSaturation (0.0f) : textColour.interpolatedWith (curveColour, 0.08f);
            // The radial gradient reaches zero alpha at 1.4 r, exactly the edge of the filled
            // ellipse, so the halo has no visible border.
            g.setGradientFill (
                juce::ColourGradient (c.withAlpha (0.085f * a), x, y, c.withAlpha (0.0f), x + 1.4f * r, y, true));
            g.fillEllipse (x - 1.4f * r, y - 1.4f * r, 2.8f * r, 2.8f * r);
        }

        const juce::Rectangle<float> circle (x - r, y - r, 2.0f * r, 2.0f * r);
        // The body is not scaled by a, so a dimmed point still covers the middle of the halo.
        g.setColour (body);
        g.fillEllipse (circle);
        nodeGrain.fill (g, circle, body, true, false, 0.0f, {});

        // The rim runs from light at the top to dark near the centre line, and the last colour
        // carries on through the lower half.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.15f * a), x - 0.1f * r, y - r,
                                                 juce::Colours::black.withAlpha (0.55f * a), x + 0.3f * r,
                                                 y - 0.02f * r, false));
        g.drawEllipse (circle, 0.002f * w);

        GraveloxEqGlyph::draw (g, type, x, y, r, a, eqOff ? plainText : curveColour);

        if (selected)
        {
            // The floors of 0.65 keep the selection ring visible in small windows: the gap stops
            // shrinking below a width of about 591, the stroke below about 813.
            const float pad = std::max (0.65f, 0.0011f * w);
            g.setColour (plainText.withAlpha (0.27f * a));
            const float rr = r + pad;
            g.drawEllipse (x - rr, y - rr, 2.0f * rr, 2.0f * rr, std::max (0.65f, 0.0008f * w));
        }
    }
}
