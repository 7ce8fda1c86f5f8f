#pragma once

#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The rotary control of every knob of the window: a rotary vertical-drag slider drawn by its own
    look-and-feel, with an interaction hook, a two-zone double-click (inline number entry in the centre,
    reset on the ring), per-unit value texts and an auto-gain readout. */
class CustomKnob : public juce::Slider, private juce::AsyncUpdater
{
public:
    /** Arc geometry in radians, clockwise from 12 o'clock. */
    static constexpr float startAngle = 4.0142574f;
    static constexpr float endAngle = 8.5521135f;
    static constexpr float travel = 4.537856f;

    /** Value angle of a slider proportion p (0..1 of the travel). */
    static float angleForProportion (double p) noexcept { return startAngle + travel * (float)p; }

    /** An image cached for one knob size and pixel density. */
    struct CachedImage
    {
        juce::Image image;
        int width = -1, height = -1; ///< knob size the image was made for
        int rebuilds = 0;            ///< renders so far
    };

    /** The knob's own drawing: track, shadow, dithered and grained body, rim light, value and auto-gain
        arcs and the value text. Its fields are written directly by the editor, which repaints after. */
    class KnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        KnobLookAndFeel (juce::String suffix, bool isBipolar);
        ~KnobLookAndFeel() override;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

        /** The text the knob shows for its value (the auto-gain readout included); empty for a value
            that is not finite. Does not look at `valueMode`. */
        juce::String getValueText (const juce::Slider& slider) const;

        /** Whether the value text is shown, from `valueMode` and the slider's hover and drag state. */
        bool showsValueText (const juce::Slider& slider) const;

        juce::Colour highlightColour = juce::Colours::yellow;
        juce::Colour valueTextColour = juce::Colours::grey;
        juce::Typeface::Ptr valueTypeface;
        float displayScale = 1.0f;
        juce::Colour bodyColour = juce::Colours::black;
        /** "%", "ratio", "dB", empty, or any other unit text. */
        juce::String unitSuffix;
        /** The value arc starts at 12 o'clock. */
        bool bipolar = false;
        /** Shows the value with its sign flipped (0 stays 0). */
        bool negateDisplay = false;
        /** 0: text while hovered or dragged; 1: always; 2: never. */
        int valueMode = 0;
        /** The auto-gain readout is active (plug-in powered on). */
        bool autoReadoutOn = false;
        /** Auto-gain correction to show, dB. */
        float autoReadoutDb = 0.0f;

        CachedImage shadowImage;
        GraveloxSurfaceTexture::DitheredSurfaceCache faceSurface;
        CachedImage rimImage;
        GraveloxSurfaceTexture::Grain knobGrain{ 128, 5678, 3.688592f, true, 1.12f };

    private:
        void paintShadow (juce::Graphics& g, int x, int y, int w, int h, float x0, float y0, float d);
        void paintRim (juce::Graphics& g, int x, int y, int w, int h, float x0, float y0, float d);
    };

    CustomKnob (juce::String unitSuffix, bool bipolar);
    ~CustomKnob() override;

    /** Stores the colour of the value arc and repaints, when it changed. */
    void setHighlightColour (juce::Colour c);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void resized() override;

    /** The inline number editor while it is open, else null. */
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    /** Whether a close of the inline editor waits for the asynchronous update. */
    bool isClosePending() const noexcept { return closePending; }

    /** Fired when a press starts on the knob and on drag steps of at least 0.006 of the travel. */
    std::function<void()> onInteraction;
    /** Fired by a double-click outside the centre zone; without it the knob returns to its double-click value. */
    std::function<void()> onDoubleClick;

    /** Factor between the slider value and the number shown in the inline editor. */
    double textEntryScale = 1.0;

    KnobLookAndFeel knobLookAndFeel;

private:
    void handleAsyncUpdate() override;
    void openValueEditor();
    void commitValueEditor();
    void requestCloseValueEditor();
    void closeValueEditor();
    juce::Font valueEditorFont() const;

    bool gestureActive = false;
    double lastReportedProportion = 0.0;
    bool closePending = false;
    std::unique_ptr<juce::TextEditor> valueEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomKnob)
};
