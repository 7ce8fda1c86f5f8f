#include "PluginEditor.h"

#include <cmath>

float getTimeOfDayBrightnessOffset()
{
    const auto now = juce::Time::getCurrentTime();
    const double hours = now.getHours() + now.getMinutes() / 60.0 + now.getSeconds() / 3600.0;
    return (float)(0.05 + 0.02 * std::cos (juce::MathConstants<double>::pi * (hours - 12.0) / 12.0));
}

void NewProjectAudioProcessorEditor::onDisplayRefresh (double now)
{
    if (closing)
        return;
    if (foldAnimating)
        stepSidechainFold (now);

    // The multiband tab draws the shared spectrum into its own plot; otherwise the analyser steps itself.
    if (multibandView != nullptr && spectrumAnalyzer != nullptr && multibandView->isShowing())
    {
        if (! multibandView->bandDragging)
            multibandView->syncBands();
        const auto plot = multibandView->plot();
        if (spectrumAnalyzer->refreshSharedSpectrum (now, plot, plot))
            multibandView->repaint();
    }
    else if (spectrumAnalyzer != nullptr && spectrumAnalyzer->isShowing())
    {
        spectrumAnalyzer->onDisplayRefresh (now);
    }
}

void NewProjectAudioProcessorEditor::timerCallback() {}
