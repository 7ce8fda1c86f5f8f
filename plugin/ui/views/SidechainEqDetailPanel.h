#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The floating panel that edits one sidechain-EQ point. For now a flat stand-in with the fields,
    operations and hooks the editor uses. */
class SidechainEqDetailPanel : public juce::Component
{
public:
    explicit SidechainEqDetailPanel (juce::AudioProcessorValueTreeState& state)
        : valueTreeState (state)
    {
        setVisible (false);
    }
    ~SidechainEqDetailPanel() override
    {
        if (nodeDragging && onEndNodeDrag)
            onEndNodeDrag();
    }

    void paint (juce::Graphics& g) override { g.fillAll (panelColour); }

    /** Restyles the selectors from the display fields. */
    void applySelectorStyle() { ++styleApplications; }
    void setAdvancedControlsVisible (bool visible) { advancedVisible = visible; }

    /** Binds the panel to a point (1..10) and shows it; 0 or less hides it. */
    void showBand (int point)
    {
        if (point != boundPoint)
            endNodeDrag();
        boundPoint = point > 0 ? point : 0;
        setVisible (boundPoint > 0);
    }

    /** Ends a drag of the panel, firing onEndNodeDrag once. */
    void endNodeDrag()
    {
        if (! nodeDragging)
            return;
        nodeDragging = false;
        if (onEndNodeDrag)
            onEndNodeDrag();
    }

    void setTypeMenuExpanded (bool expanded) { typeMenuExpanded = expanded; }

    juce::Typeface::Ptr typeface;
    juce::Font labelFont, valueFont;
    juce::Colour accentColour, panelColour, textColour, valueTextColour, valueBackgroundColour;
    juce::Image backdropImage;
    juce::Rectangle<int> backdropArea;
    int boundPoint = 0;
    bool nodeDragging = false;
    bool advancedVisible = true;
    bool typeMenuExpanded = false;
    int styleApplications = 0;

    std::function<void()> onEscape, onRemovePoint, onLayoutChanged;
    std::function<bool (int)> onBeginNodeDrag;
    std::function<void (juce::Point<int>)> onDragNode;
    std::function<void()> onEndNodeDrag;

    juce::AudioProcessorValueTreeState& valueTreeState;
};
