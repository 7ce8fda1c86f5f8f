#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class NewProjectAudioProcessor;
class SpectrumAnalyzer;

/** The band editor. For now a flat stand-in with the fields, operations and hooks the editor uses. */
class GraveloxMultibandView : public juce::Component
{
public:
    GraveloxMultibandView (NewProjectAudioProcessor& p, SpectrumAnalyzer& a, int bands = 1)
        : processor (p)
        , analyzer (a)
        , bandCount (juce::jmax (1, bands))
    {
    }
    ~GraveloxMultibandView() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (panelColour.darker (0.2f)); }

    void updateFrequencyEditorColours() { ++frequencyEditorRecolours; }

    /** Sets the selection without firing the hooks (active band clamped, mask cut to the bands). */
    void setBandSelection (unsigned mask, int band)
    {
        activeBand = juce::jlimit (0, bandCount - 1, band);
        selectionMask = mask & ((1u << bandCount) - 1u);
        if (selectionMask == 0)
            selectionMask = 1u << activeBand;
        repaint();
    }

    void syncBands() {}
    juce::Rectangle<float> plot() const { return getLocalBounds().toFloat(); }
    bool getHelpAt (juce::Point<float>, juce::String&, juce::String&) const { return false; }
    void finishDetectorDrag (bool) {}
    void finishDetectorEdit (bool) {}

    juce::Colour panelColour, accentColour, textColour, dimColour;
    juce::Typeface::Ptr labelTypeface;
    int valueDisplayMode = 0;
    bool helpMode = false;
    bool bandDragging = false;
    int activeBand = 0;
    unsigned selectionMask = 1;
    int frequencyEditorRecolours = 0;

    std::function<void (int)> onBandSelected;
    std::function<void (unsigned, int)> onSelectionChanged;

    NewProjectAudioProcessor& processor;
    SpectrumAnalyzer& analyzer;
    int bandCount;
};
