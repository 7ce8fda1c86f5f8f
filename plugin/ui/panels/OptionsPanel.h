#pragma once

#include "presets/GraveloxGraphicsSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CustomLookAndFeel;

/** The Options overlay. For now a flat stand-in with the operations, fields and hooks the editor uses. */
class OptionsPanel : public juce::Component
{
public:
    OptionsPanel (juce::Colour panel, juce::Colour accent, juce::Font f1, juce::Font f2, CustomLookAndFeel& laf)
        : panelColour (panel)
        , accentColour (accent)
        , titleFont (f1)
        , bodyFont (f2)
        , lookAndFeel (laf)
    {
    }

    void paint (juce::Graphics& g) override { g.fillAll (panelColour); }

    void showGraphics (const GraveloxGraphicsSettings& s)
    {
        shownGraphics = s;
        updateBrightness();
    }
    void showQuality (int index) { shownQuality = juce::jlimit (0, 3, index); }
    void showProcessing (int filterPhase, float randomness)
    {
        shownFilterPhase = filterPhase == 0 ? 0 : 1;
        shownRandomness = juce::jlimit (0.0f, 100.0f, randomness);
    }
    void setDetectedMonitorFps (int fps) { detectedFps = fps < 1 ? 0 : juce::jlimit (30, 1000, fps); }

    /** Stores the time-of-day offset (clamped 0..0.05) and recomputes the panel's brightness. */
    void setTimeOfDayOffset (float offset)
    {
        offset = juce::jlimit (0.0f, 0.05f, offset);
        if (std::abs (offset - timeOfDayOffset) > 1e-6f)
        {
            timeOfDayOffset = offset;
            updateBrightness();
        }
    }
    void setAutoGainAtStartup (bool on) { autoGainAtStartup = on; }
    void setAccentColour (juce::Colour c) { accentColour = c; }
    bool getHelpForComponent (const juce::Component*, juce::String&, juce::String&) const { return false; }

    juce::Colour panelColour, accentColour;
    juce::Font titleFont, bodyFont;
    CustomLookAndFeel& lookAndFeel;
    GraveloxGraphicsSettings shownGraphics;
    int shownQuality = 0, shownFilterPhase = 0, detectedFps = 0;
    float shownRandomness = 0.0f;
    float timeOfDayOffset = 0.0f;
    float brightness = 1.0f;
    bool autoGainAtStartup = false;

    std::function<void (GraveloxGraphicsSettings, bool)> onGraphicsChanged;
    std::function<void (GraveloxGraphicsSettings)> onGraphicsSetAsDefault;
    std::function<void (int, bool)> onQualityChanged;
    std::function<void (int)> onQualitySetAsDefault;
    std::function<void (int)> onFilterPhaseChanged;
    std::function<void (float)> onRandomnessChanged;
    std::function<void (bool)> onAutoGainAtStartupChanged;
    std::function<void()> onClose;

private:
    void updateBrightness()
    {
        const float b = juce::jlimit (0.6f, 1.3f, shownGraphics.brightness + timeOfDayOffset);
        if (std::abs (b - brightness) > 1e-6f)
        {
            brightness = b;
            repaint();
        }
    }
};
