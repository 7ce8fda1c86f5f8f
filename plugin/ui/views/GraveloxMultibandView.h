#pragma once

#include "PluginProcessor.h"
#include "dsp/multiband/GraveloxMB.h"
#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/look/RecessedCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class SpectrumAnalyzer;

/** The multiband tab's band editor, drawn over the shared spectrum: up to five bands as columns with power,
    remove and solo handles, their edges with grips and frequency labels, gaps, an add button that follows the
    mouse, and the active band's detector range. It keeps a copy of the processor's band model that syncBands
    refreshes; every change goes through the processor's band operations, and edge and band drags run as the
    processor's drag preview, committed on release. Message thread only. */
class GraveloxMultibandView : public juce::Component
{
public:
    using BandRange = GraveloxMB::BandRange;

    /** Cancels a typed detector value on a press anywhere outside the view (registered only while one is open). */
    class DetectorOutsideClick : public juce::MouseListener
    {
    public:
        explicit DetectorOutsideClick (GraveloxMultibandView& v)
            : view (v)
        {
        }
        void mouseDown (const juce::MouseEvent& e) override;

    private:
        GraveloxMultibandView& view;
    };

    /** bands is the editor's band count at construction; the view reads the processor's own at once. */
    GraveloxMultibandView (NewProjectAudioProcessor& p, SpectrumAnalyzer& a, int bands = 1);
    ~GraveloxMultibandView() override;

    //==================================================================================================
    // Component

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    //==================================================================================================
    // Model and selection

    /** Refreshes the cached band model from the processor (nothing while a band edit is open). */
    void syncBands();
    /** Makes band the only selected and active band and fires onBandSelected. */
    void selectBand (int band);
    /** Sets the selection without firing the hooks (active band clamped, mask cut to the bands). */
    void setBandSelection (unsigned mask, int band);
    /** True while an edge drag or a band move runs; bandDragging mirrors it for the editor. */
    bool isBandDragActive() const noexcept { return dragEdge >= 0 || dragBand >= 0; }

    /** Colours the inline text field from the four colours. */
    void updateFrequencyEditorColours();

    /** Help-mode entry under p (view coordinates); false when there is none. */
    bool getHelpAt (juce::Point<float> p, juce::String& title, juce::String& text) const;

    //==================================================================================================
    // Geometry and hit tests (view coordinates; nothing hits while the plot is empty)

    float unit() const noexcept;
    float parentWidth() const noexcept;
    float topStripHeight() const noexcept;
    juce::Rectangle<float> plot() const;
    float xFor (float hz) const;
    float freqAt (float x) const;
    float edgeFrequency (int edge) const noexcept;
    float edgeX (int edge) const;
    int linkedEdge (int edge) const noexcept;
    /** Band under x (-1 in a gap) and the frequency there. */
    int bandAt (float x, float* hz = nullptr) const;
    juce::Rectangle<float> edgeGrip (int edge) const;
    juce::Rectangle<float> linkedGrip (int edge) const;
    juce::Rectangle<float> bandActionHandle (int band, int slot) const;
    juce::Rectangle<float> frequencyLabelBounds (int edge, float widthUnits, float heightUnits) const;
    float detectorScale() const;
    juce::Rectangle<float> detectorLane() const;
    juce::Rectangle<float> detectorLabelBounds (int end, BandRange r) const;
    juce::Rectangle<float> detectorConnectionBounds (BandRange r) const;

    int powerAt (juce::Point<float> p) const;
    int soloAt (juce::Point<float> p) const;
    int deleteAt (juce::Point<float> p) const;
    int edgeAt (juce::Point<float> p) const;
    int frequencyLabelAt (juce::Point<float> p) const;
    bool inBandTop (juce::Point<float> p) const;
    bool addBandAtBottom (juce::Point<float> p) const;
    bool detectorHit (juce::Point<float> p) const;
    bool detectorHoverRelevant (juce::Point<float> p) const;
    bool canAdd (float x) const;
    int detectorEdgeAt (juce::Point<float> p, BandRange r) const;

    /** Active band clamped to the cached band count. */
    int clampedActiveBand() const noexcept;
    /** The detector range the track shows: the drag's while it changed the active band's, else the processor's. */
    BandRange shownDetectorRange() const;

    //==================================================================================================
    // Gestures

    void bandMouseDown (const juce::MouseEvent& e);
    void bandMouseDrag (const juce::MouseEvent& e);
    void finishBandDrag (bool commit);
    void queueAddAtFrequency (float x);
    void removeSelectedBand (int band);
    void showLinkedEdgeMenu (int edge);
    /** Whether the shared crossover above lowerBand can be unlinked (one of its bands has room to give up). */
    bool canUnlinkEdges (int lowerBand) const;
    void separateEdges (int lowerBand);
    void joinGapAtEdge (int edge);
    bool dockBandToNeighbours (int band);

    //==================================================================================================
    // Detector track and typed values

    void detectorMouseDown (const juce::MouseEvent& e);
    void detectorMouseDrag (const juce::MouseEvent& e);
    void beginFrequencyEdit (int edge);
    void positionFrequencyEditor();
    void finishFrequencyEdit (bool apply);
    /** Strict whole-text frequency: digits with at most one "." (or ","), one optional unit at the end
        ("khz", "k", "hz"); above 0 and at most 1e9 Hz. Anything else is refused and out is left alone. */
    static bool parseFrequencyEntry (const juce::String& text, float& out);
    void positionDetectorEditor();
    void finishDetectorEdit (bool apply);
    void finishDetectorDrag (bool commit);

    /** Frequency label text: whole hertz with " Hz" below 1000, else kilohertz with two decimals and " kHz". */
    static juce::String formatFrequency (float hz);

    //==================================================================================================
    // Hooks and fields

    std::function<void (int)> onBandSelected;
    std::function<void (unsigned, int)> onSelectionChanged;

    NewProjectAudioProcessor& processor;
    juce::Colour panelColour, accentColour, textColour, dimColour;
    juce::Typeface::Ptr labelTypeface;
    juce::TextEditor frequencyEditor;
    DetectorOutsideClick detectorOutsideClick{ *this };
    int editEdge = -1, editPartner = -1, editBandCount = 0;
    GraveloxSurfaceTexture::Grain grain{ 256, 6012, 0.09765377f, false, 1.0f };
    GraveloxSurfaceTexture::RecessedCache wellCache;
    SpectrumAnalyzer& analyzer;
    std::array<BandRange, 5> ranges{};
    BandRange cachedDetectorRange{}, detectorDragRange{}, detectorDragStart{};
    bool cachedDetectorOverridden = false;
    bool detectorDragChanged = false;
    bool helpMode = false;
    /** When the detector track is shown: 0 when relevant to the mouse, 1 always, 2 never. */
    int valueDisplayMode = 0;
    int detectorDragBand = -1, detectorDragBandCount = 0, detectorDragMode = -1;
    int detectorEditBand = -1, detectorEditEnd = -1, detectorEditBandCount = 0;
    float detectorAnchorHz = 20.0f, detectorPressX = 0.0f, detectorGrabOffset = 0.0f;
    int cachedBandCount = 1;
    /** Cached band count as the editor reads it (always equal to cachedBandCount). */
    int bandCount = 1;
    int activeBand = 0;
    int rangeAnchor = 0;
    int dragEdge = -1, dragBand = -1, dragPartner = -1;
    bool detachEdge = false, previewOpen = false;
    /** Mirrors isBandDragActive() for the editor's frame guard. */
    bool bandDragging = false;
    unsigned selectionMask = 1;
    unsigned cachedEnabledMask = 31;
    int cachedSoloBand = -1;
    BandRange bandDragStart{};
    int lowEdgePartner = -1, highEdgePartner = -1;
    int bandDragBandCount = 0;
    float bandPressX = 0.0f;
    bool pendingBodyClick = false;
    juce::Point<float> lastMouse{ -1.0f, -1.0f };
    float edgeGrabOffset = 0.0f;
    bool outsideClickRegistered = false;
    int frequencyEditorRecolours = 0;

private:
    bool structureEditOpen() const noexcept;
    void syncDragFlag() noexcept { bandDragging = isBandDragActive(); }
    void applyDragStep (const NewProjectAudioProcessor::BandEdgeEdits& edits, int count, juce::Point<float> mouse);
    void setOutsideClickRegistered (bool on);
    void dropTypedValues();
    void paintBands (juce::Graphics& g);
    void paintDetectorRange (juce::Graphics& g);
    void paintHints (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxMultibandView)
};
