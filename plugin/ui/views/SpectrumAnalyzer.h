#pragma once

#include "dsp/sidechain/SidechainEQCascade.h"
#include "ui/look/RecessedCache.h"

#include <array>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class NewProjectAudioProcessor;

/** The sidechain section's live view: the detector signal as a tilted, octave- and time-smoothed spectrum on
    a 20 Hz..20 kHz axis with grid and labels, the summed response of the sidechain-EQ points over it, and the
    EQ-power and listen icons. The spectrum is shared with the multiband view. Message thread only; nothing
    runs until the editor's display refresh calls onDisplayRefresh or refreshSharedSpectrum. */
class SpectrumAnalyzer : public juce::Component
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int pullBlock = 256;
    static constexpr int maxPullsPerFrame = 129;

    explicit SpectrumAnalyzer (NewProjectAudioProcessor& processor);
    ~SpectrumAnalyzer() override;

    /** Reports the selected sidechain-EQ point (1..10, -1 none) and its marker position. */
    std::function<void (int, juce::Point<float>)> onNodeSelected;

    /** Source of the fallback time in milliseconds (default: the high-resolution millisecond counter). */
    std::function<double()> clockMs;

    //==================================================================================================
    // Per-frame steps

    /** One frame of the sidechain view at time t seconds (t <= 0 or non-finite: the clock). */
    void onDisplayRefresh (double timeSeconds);

    /** The frame step without the showing check: data step, then the repaint decision (spectrum, EQ inputs,
        EQ switch and listen state). Returns true when it requested a repaint. */
    bool advanceFrame (double timeSeconds);

    /** One data step: intake, transform, ballistics, column list; true when the drawn spectrum should be
        repainted. */
    bool refreshSharedSpectrum (double timeSeconds, juce::Rectangle<float> plot, juce::Rectangle<float> spectrumArea);

    /** Draws the spectrum fill and line into the spectrum area (the multiband view passes its own plot twice). */
    void paintSharedSpectrum (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<float> spectrumArea);

    //==================================================================================================
    // Geometry

    juce::Rectangle<float> getPlotBounds() const noexcept;
    static juce::Rectangle<float> spectrumAreaOf (juce::Rectangle<float> plot) noexcept;
    /** x of frequency f (clamped to 20..20000 Hz) over the plot's width. */
    static float frequencyToX (double f, juce::Rectangle<float> plot) noexcept;
    /** Icon unit: parent width / 900 (own width when there is no parent). */
    float iconUnit() const noexcept;
    juce::Rectangle<float> getPowerIconBounds() const noexcept;
    juce::Rectangle<float> getListenIconBounds() const noexcept;

    //==================================================================================================
    // Style, written by the editor

    void setLabelTypeface (juce::Typeface::Ptr typeface);
    void setPanelColour (juce::Colour c);
    void setCurveColour (juce::Colour c);
    void setAccentColour (juce::Colour c);
    void setTextColour (juce::Colour c);
    void setLineColour (juce::Colour c);
    void setSpectrumColour (juce::Colour c);
    void setLabelHeight (float h);
    void setPointCount (int n);
    void setEqRange (float rangeDb);
    /** The curve's vertical scale: +-range dB. */
    float getEqRange() const noexcept { return eqRange; }

    juce::Colour getCurveColour() const noexcept { return curveColour; }
    juce::Colour getAccentColour() const noexcept { return accentColour; }
    float getLabelHeight() const noexcept { return labelHeight; }

    //==================================================================================================
    // Selection, called by the editor

    /** Selected point 1..10 or -1; the single-point response follows it. Finishes a panel drag when the point
        changes; reports nothing. */
    void setSelectedNode (int point);
    /** As above, then reports (point, position) through onNodeSelected. */
    void setSelectedNode (int point, juce::Point<float> position);
    int getSelectedNode() const noexcept { return selectedPoint; }
    /** Point held by a mouse press in the analyser (1..10), -1 none. */
    int getDraggedNode() const noexcept { return draggedPoint; }
    /** Marker position of the selected point (0 dB for High Pass and Low Pass); false when none is selected or
        its values are missing. */
    bool getSelectedNodePosition (juce::Point<float>& position) const;
    /** Finishes a panel drag, drops a mouse drag, deselects the point and reports -1. */
    void clearNodeSelection();
    /** Switches the selected point off, deselects it and reports -1; false when none is selected. */
    bool removeSelectedNode();

    /** Point under a position (lowest number on overlap), -1 none; Off points and points with missing values are
        skipped. */
    int hitTestNode (juce::Point<float> position, juce::Rectangle<float> plot) const;
    /** Marker x of a frequency: the axis x kept inside the node margin at both ends. */
    float mapNodeFreqX (float frequency, juce::Rectangle<float> plot) const;
    /** Marker y of a gain in dB over the spectrum area (not clamped). */
    float mapNodeGainY (float gainDb, juce::Rectangle<float> plot) const;
    /** Frequency in Hz at x (20 Hz..20 kHz); NaN when the plot has no width or x is not finite. */
    float frequencyAtX (float x, juce::Rectangle<float> plot) const;
    /** Gain in dB at y, clamped to +-range; NaN when the spectrum area has no height or y is not finite. */
    float gainAtY (float y, juce::Rectangle<float> plot) const;
    float nodeRadius() const noexcept { return 0.02f * (float)getWidth(); }
    float nodeMargin() const noexcept;

    /** Creates point n at a position (first free slot chosen by the caller) and arms its drag. */
    void createNodeAtPosition (int point, juce::Point<float> position, juce::Rectangle<float> plot);
    /** Drops an unwritten drag value and ends the mouse drag's open gestures. */
    void cancelActiveDrag();
    /** Writes the mouse drag's pending position. */
    void flushPendingDragUpdate();

    /** Clamps plain into the range and writes it when the normalised value moves by more than 1e-4; null
        parameters and non-finite values are ignored; opens no gesture. */
    static void setFloatParameterFromPlainValue (juce::RangedAudioParameter* parameter, float plain);
    static void setChoiceParameterByIndex (juce::RangedAudioParameter* parameter, int index);

    /** The drag of the selected point driven by the EQ panel. */
    struct ExternalDrag
    {
        int point = -1;
        juce::Point<float> startPosition;
        float xOffset = 0.0f;
        bool hasGain = false;
        bool frequencyGestureOpen = false, gainGestureOpen = false;
        bool pending = false;
        double lastWrite = 0.0;
        juce::Point<float> offsetSincePress;
        juce::RangedAudioParameter* frequencyParameter = nullptr;
        juce::RangedAudioParameter* gainParameter = nullptr;
    };
    const ExternalDrag& getExternalDrag() const noexcept { return externalDrag; }

    /** Arms a drag of the selected point driven by the EQ panel; false (nothing changes) unless point is the
        selected one, no mouse drag and no panel drag runs and its values exist. */
    bool armExternalEqNodeDrag (int point);
    /** One drag step of the EQ panel: its screen offset since the press; written at most every 8 ms. */
    void dragExternalEqNode (juce::Point<int> offsetSincePress);
    /** Writes a pending drag step from the EQ panel. */
    void flushExternalEqNodeDrag();
    /** Writes a pending step, ends the panel drag's gestures and disarms it; safe when none is armed. */
    void endExternalEqNodeDrag();
    /** Forces the curve to be rebuilt at the next paint (point editing). */
    void invalidateCurve() noexcept { curveValid = false; }

    //==================================================================================================
    // State read by views and tests

    const std::array<float, numBins>& getRawSpectrum() const noexcept { return rawSpectrum; }
    const std::array<float, numBins>& getTargetSpectrum() const noexcept { return targetSpectrum; }
    const std::array<float, numBins>& getDisplaySpectrum() const noexcept { return displaySpectrum; }
    std::array<float, numBins>& displaySpectrumForTesting() noexcept { return displaySpectrum; }
    const std::array<float, fftSize>& getLeftRing() const noexcept { return leftRing; }

    struct Column
    {
        int bin;
        float x;
    };
    const std::vector<Column>& getColumns() const noexcept { return columns; }
    /** Averaging range (first, last bin) per bin. */
    const std::vector<std::pair<int, int>>& getSmoothingRanges() const noexcept { return smoothingRanges; }
    const std::array<float, numBins>& getTiltTable() const noexcept { return tiltTable; }

    /** Evaluation frequencies of the curve and each point's linear response (Hz; empty lists for unused points). */
    const std::vector<double>& getCurveGrid() const noexcept { return frequencyGrid; }
    const std::vector<double>& getPointResponse (int index) const noexcept { return pointResponses[(size_t)index]; }
    const juce::Path& getSummedCurve() const noexcept { return summedCurve; }
    const juce::Path& getSelectedFill() const noexcept { return selectedFill; }
    const juce::Path& getSelectedLine() const noexcept { return selectedLine; }
    const juce::Path& getSpectrumLine() const noexcept { return spectrumLine; }

    /** Counts for tests and benchmarks. */
    struct Counters
    {
        int transforms = 0;
        int columnRebuilds = 0;
        int gridRebuilds = 0;
        int pointResponseBuilds = 0;
        int summedCurveBuilds = 0;
        int selectedPathBuilds = 0;
        int repaintRequests = 0;
    };
    const Counters& getCounters() const noexcept { return counters; }

    //==================================================================================================
    void paint (juce::Graphics& g) override;
    /** Draws the point markers over the plot (paint calls it after the EQ curve). */
    void drawEQNodes (juce::Graphics& g, juce::Rectangle<float> plot);
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;

private:
    double fallbackTime() const;
    double nowMs() const;
    juce::RangedAudioParameter* pointParameter (int point, const char* suffix) const;
    void finishExternalDrag();
    void resetNode (int point);
    void computeFFT();
    void clearIntake() noexcept;
    bool rebuildColumnsIfNeeded (juce::Rectangle<float> plot);
    bool eqEnabled() const noexcept;
    int currentQualityIndex() const noexcept;
    float rawValue (int point, int suffix) const noexcept;
    bool curveInputsChanged() const noexcept;

    void drawFrequencyLabels (juce::Graphics& g, juce::Rectangle<float> plot);
    void drawEQCurve (juce::Graphics& g, juce::Rectangle<float> plot);
    void drawPowerIcon (juce::Graphics& g);
    void drawListenIcon (juce::Graphics& g);

    NewProjectAudioProcessor& processor;

    juce::dsp::FFT fft{ fftOrder };
    juce::dsp::WindowingFunction<float> window{ (size_t)fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, fftSize> leftRing{}, rightRing{}, frameBuffer{};
    std::array<float, 2 * fftSize> transformBuffer{};
    std::array<float, numBins> tiltTable{};
    float tiltRate = -1.0f;
    std::array<float, numBins> rawSpectrum{}, targetSpectrum{}, displaySpectrum{}, paintedSpectrum{};
    std::array<float, numBins> amplitudeScratch{};
    std::array<float, numBins + 1> prefixSums{};
    std::vector<std::pair<int, int>> smoothingRanges;
    float smoothingRate = -1.0f;
    bool smoothingBuilt = false;
    std::array<float, pullBlock> pullLeft{}, pullRight{};
    std::vector<Column> columns;
    juce::Rectangle<float> columnsPlot;
    float columnsRate = -1.0f;

    std::atomic<float>* powerValue = nullptr;
    std::atomic<float>* qualityValue = nullptr;
    std::array<std::array<std::atomic<float>*, 8>, 10> parameterValues{};
    std::array<std::array<float, 8>, 10> curveSnapshot{};
    juce::Path summedCurve, selectedFill, selectedLine, spectrumLine, spectrumFill;
    std::vector<double> frequencyGrid;
    std::array<std::vector<double>, 10> pointResponses;
    int cachedSelection = -1;
    std::array<SidechainEQCascade, 10> cascades;
    std::array<double, 10> cascadeRate{};
    std::array<double, 10> cascadeOrder{};
    juce::Rectangle<float> curvePlot;
    double curveRate = -1.0;
    float curveRange = -1.0f;
    int curvePointCount = -1;
    int curveWidth = -1;
    int curveQuality = -1;
    bool curveHarmonic = false;
    bool curveValid = false;

    bool newSamples = false;
    bool lastPowerState = true;
    double lastTransformTime = 0.0, lastSampleTime = 0.0, lastFrameTime = 0.0;
    int ringWritePosition = 0;

    juce::Colour panelColour;
    GraveloxSurfaceTexture::Grain backgroundGrain{ 256, 6012, 0.0976538f, false, 1.0f };
    GraveloxSurfaceTexture::RecessedCache backgroundCache;
    GraveloxSurfaceTexture::Grain nodeGrain{ 256, 4321, 0.823355f, false, 1.0f };
    bool lastEqEnabled = true;
    bool lastListen = false;
    juce::Colour curveColour{ juce::Colours::transparentBlack }, accentColour{ juce::Colours::transparentBlack };
    juce::Typeface::Ptr labelTypeface;
    float labelHeight = 16.0f;
    juce::Colour textColour{ juce::Colours::transparentBlack }, lineColour{ juce::Colours::transparentBlack },
        spectrumColour{ juce::Colours::transparentBlack };
    int selectedPoint = -1;
    int draggedPoint = -1;
    float dragOffset = 0.0f;
    bool frequencyGestureOpen = false, gainGestureOpen = false;
    bool pendingUpdate = false;
    double lastDragWrite = 0.0;
    float pendingFrequency = 1000.0f, pendingGain = 0.0f;
    ExternalDrag externalDrag;
    int pointCount = 10;
    float eqRange = 24.0f;

    juce::Point<float> mousePosition{ -1.0e6f, -1.0e6f };
    Counters counters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
