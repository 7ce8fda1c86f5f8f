#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class NewProjectAudioProcessor;

/** The sidechain analyser with its ten EQ points. For now a flat stand-in with the fields, operations and
    hook the editor uses. */
class SpectrumAnalyzer : public juce::Component
{
public:
    explicit SpectrumAnalyzer (NewProjectAudioProcessor& p)
        : processor (p)
    {
    }
    ~SpectrumAnalyzer() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (panelColour.darker (0.3f)); }

    /** Selected point's drawn position in analyser coordinates; false when none is selected. */
    bool getSelectedNodePosition (juce::Point<float>& position) const
    {
        if (selectedNode <= 0)
            return false;
        position = { getWidth() * 0.5f, getHeight() * 0.5f };
        return true;
    }

    /** Writes a pending external drag step (nothing to write here). */
    void flushExternalEqNodeDrag() { externalPending = false; }

    /** Ends an armed external drag. */
    void endExternalEqNodeDrag()
    {
        if (externalDragNode <= 0)
            return;
        externalDragNode = -1;
        externalPending = false;
        repaint();
    }

    /** Deselects the point and reports -1. */
    void clearNodeSelection()
    {
        endExternalEqNodeDrag();
        selectedNode = 0;
        repaint();
        if (onNodeSelected)
            onNodeSelected (-1, {});
    }

    /** Removes the selected point; false when none is selected. */
    bool removeSelectedNode()
    {
        if (selectedNode <= 0)
            return false;
        clearNodeSelection();
        return true;
    }

    /** The analyser's own frame step. */
    void onDisplayRefresh (double) {}

    juce::Typeface::Ptr labelTypeface;
    juce::Colour panelColour, textColour, accentColour, deepAccentColour, dimColour, deepDimColour;
    /** Height of the frequency labels, pixels; repaints on changes of 0.01 or more. */
    float frequencyLabelHeight = 10.0f;
    int selectedNode = 0;     ///< 1..10, 0 or less = none
    int draggingNode = 0;     ///< point dragged by the analyser's own mouse handling
    float gainRange = 24.0f;  ///< gain display range, dB
    int externalDragNode = 0; ///< point dragged from the EQ panel, 0 or less = none
    bool externalPending = false;

    /** A point was selected (1..10) at a position, or the selection was cleared (-1). */
    std::function<void (int, juce::Point<float>)> onNodeSelected;

    NewProjectAudioProcessor& processor;
};
