#pragma once

#include "ui/look/GraveloxMeterZoom.h"
#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/look/RecessedCache.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The gain-reduction meter: two stereo bars or three mid/side bars hanging from the top of a recessed
    well over a dB scale, with a minus and a plus button below the well that widen or narrow the range.
    The range is kept in the state's "ui_grMeterZoom" property. Draws only the values it is given. */
class GainReductionMeter : public juce::Component
{
public:
    /** The small minus (zoom out) or plus (zoom in) button below the well. */
    class ZoomButton : public juce::Button
    {
    public:
        ZoomButton (const juce::String& name, bool plus);

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        /** Plus glyph (zoom in) instead of minus (zoom out). */
        const bool isPlus;
    };

    /** Restores the zoom from the state's "ui_grMeterZoom" (any value but the six ranges gives 24 dB). */
    GainReductionMeter (juce::AudioProcessorValueTreeState& state, juce::Colour barColour, juce::Colour baseColour);
    ~GainReductionMeter() override;

    /** The meter bar's rectangle in the meter's own coordinates; the limit slider is lined up with it. */
    juce::Rectangle<float> getMeterSliderReferenceBounds() const;

    /** The displayed range in dB. */
    float getZoomRange() const noexcept { return GraveloxMeterZoom::ranges[(size_t)zoomIndex]; }

    /** The five scale labels from the top (0) to the bottom (the range). */
    juce::StringArray getScaleLabels() const;

    /** Widens (+1) or narrows (-1) the range by one step; the minus and plus buttons run it. */
    void stepZoom (int delta);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One drawn bar; a height of 0 draws nothing. */
    struct Bar
    {
        float x = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f, corner = 0.0f;
        bool operator== (const Bar& o) const noexcept
        {
            return x == o.x && top == o.top && width == o.width && height == o.height && corner == o.corner;
        }
    };

    /** The bars drawn for two reduction magnitudes (side, mid, side in mid/side mode; the third is unused
        in stereo). */
    std::array<Bar, 3> barsFor (float db0, float db1, bool midSide) const;

    /** Repaints only what differs between the bars drawn for the previous values and for the current
        `reductionDb` and `midSideMode`: nothing when they draw the same. */
    void repaintChangedBars (const float (&previousDb)[2], bool previousMidSide);

    /** Called after a zoom button changed the range, with the new range in dB. */
    std::function<void (float)> onZoomChanged;

    /** Index into GraveloxMeterZoom::ranges. */
    int zoomIndex = GraveloxMeterZoom::defaultIndex;

    ZoomButton zoomOutButton{ "Zoom meter out", false };
    ZoomButton zoomInButton{ "Zoom meter in", true };

    GraveloxSurfaceTexture::Grain wellGrain{ 256, 6012, 0.062128f, false, 1.0f };
    GraveloxSurfaceTexture::RecessedCache wellSurface;

    /** Colour of the bars. */
    juce::Colour barColour;
    /** Typeface of the scale labels; null gives the default font. */
    juce::Typeface::Ptr scaleTypeface;
    /** Panel colour the frame and well shades derive from. */
    juce::Colour baseColour;

    juce::AudioProcessorValueTreeState& valueTreeState;

    /** Reduction magnitudes in dB: [0] left or mid, [1] right or side. Values that are not finite or not
        above 0 draw no bar. */
    float reductionDb[2]{ 0.0f, 0.0f };

    /** Three mid/side bars (side, mid, side) instead of two stereo bars. */
    bool midSideMode = false;

private:
    void updateButtonStates();
    void paintScale (juce::Graphics& g, float right, float rw, float rh, float scaleTop, float span);
    int zoomButtonSize() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionMeter)
};
