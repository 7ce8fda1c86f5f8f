#include "PluginEditor.h"

#include <cmath>

void NewProjectAudioProcessorEditor::applyGraphicsSettings (const GraveloxGraphicsSettings& settings)
{
    if (closing)
        return;
    const float c = juce::jlimit (0.6f, 1.4f, std::isfinite (settings.contrast) ? settings.contrast : 1.0f);
    const float previousContrast = graphicsSettings.contrast;
    const float previousBrightness = graphicsSettings.brightness;
    graphicsSettings = settings;
    graphicsSettings.contrast = c;

    // Contrast stage: only off neutral, and it renders just the clip.
    const bool wanted = std::abs (c - 1.0f) > 0.001f;
    const bool installed = getContrastStage() != nullptr;
    if (std::abs (c - previousContrast) > 0.0001f || wanted != installed)
    {
        if (std::abs (std::min (c, 1.4f) - contrastEffect.contrast) >= 0.0001f)
        {
            contrastEffect.contrast = std::min (c, 1.4f);
            contrastEffect.updateTable();
        }
        if (wanted != installed)
            setCachedComponentImage (wanted ? new ContrastStage (*this) : nullptr);
        repaint();
    }
    else if (std::abs (settings.brightness - previousBrightness) > 0.0001f)
    {
        repaint();
    }
}
