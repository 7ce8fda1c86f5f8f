/*
 * Carries the style, stereo/mid-side and auto-gain controls from the editor to the band
 * parameters. Bit j of selectionMask stands for band j, and the loops run up to bandCount().
 * Writes go out as complete host gestures, and gain/auto pairs are additionally wrapped in a
 * ParameterGroupEdit so that a reader of the counter can tell a half-written pair. In the other
 * direction, refreshCompressorStyle reads the active band back into the style button and list. The
 * handlers that write parameters return early once closing is set.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"

#include <cmath>
#include <vector>

namespace
{
// Indexed by the rounded "compressorHarmonics" value, so the number of names must agree with the 0
// to 4 clamps in refreshCompressorStyle and setCompressorStyle.
constexpr const char* styleNames[] = { "Clean", "Warm", "Punch", "Vintage", "Fat" };

/** Marks a "gain"/"auto" pair edit: the counter is odd while the guard lives and even again after. */
struct ParameterGroupEdit
{
    explicit ParameterGroupEdit (std::atomic<int>& c)
        : counter (c)
    {
        // Two guards nested on one counter would make it even in mid-edit, so keep a single guard
        // around a whole edit.
        counter.fetch_add (1);
    }
    ~ParameterGroupEdit() { counter.fetch_add (1); }
    std::atomic<int>& counter;
    JUCE_DECLARE_NON_COPYABLE (ParameterGroupEdit)
};

// Expects a value already converted to the 0..1 range. The begin and end calls let the host record
// the write as one edit.
void writeAsGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

unsigned bandsBelow (int count)
{
    // A count of 3 gives (1 << 3) - 1 = 7, that is bits 0 to 2. The clamp keeps the shift within 0
    // to 5, and a count of 0 gives an empty mask.
    return (1u << (unsigned)juce::jlimit (0, 5, count)) - 1u;
}
} // namespace

// Compares with lastShownStyle before touching the widgets, which keeps it cheap enough for the
// periodic call from updateVisualState.
void NewProjectAudioProcessorEditor::refreshCompressorStyle()
{
    auto* raw = processor.getParameters().getRawParameterValue (activeBandParameter ("compressorHarmonics"));
    if (raw == nullptr)
        return;
    // A value of 2.5 shows style 2 and 3.5 shows style 4. The inner clamp to ±8 bounds infinities
    // before rounding, and the outer one keeps the array index valid.
    const float v = raw->load();
    // NaN shows the first style; the nearest integer with ties to even, as the display rounds.
    const int style =
        std::isnan (v) ? 0 : (int)juce::jlimit (0.0f, 4.0f, std::nearbyint (juce::jlimit (-8.0f, 8.0f, v)));
    if (style == lastShownStyle)
        return;
    lastShownStyle = style;
    styleButton.setButtonText (styleNames[style]);
    styleList.setSelectedIndex (std::min (style, styleList.getOptionCount() - 1));
}

// Writes the selected bands only; an active band outside the selection keeps its style, and the
// closing refresh then still shows that old style.
void NewProjectAudioProcessorEditor::setCompressorStyle (int style)
{
    if (closing)
        return;
    auto& tree = processor.getParameters();
    const int n = bandCount();
    for (int j = 0; j < n; ++j)
    {
        if ((selectionMask & (1u << j)) == 0)
            continue;
        auto* p = tree.getParameter (GraveloxMB::bandId (j, "compressorHarmonics"));
        if (p == nullptr)
            continue;
        const float v = p->convertTo0to1 ((float)juce::jlimit (0, 4, style));
        // Bands already at the wanted value are skipped, so the host gets no gesture that changes
        // nothing.
        if (std::abs (v - p->getValue()) > 1.0e-4f)
            writeAsGesture (*p, v);
    }
    refreshCompressorStyle();
}

void NewProjectAudioProcessorEditor::toggleStyleList()
{
    if (closing)
        return;
    if (styleList.isVisible())
    {
        styleList.setVisible (false);
        return;
    }
    if (optionsOpen || aboutOpen)
        return;
    if (eqDetailPanel != nullptr && eqDetailPanel->isVisible() && spectrumAnalyzer != nullptr)
        spectrumAnalyzer->clearNodeSelection();
    refreshCompressorStyle();
    styleList.setBounds (getLocalBounds());
    const auto b = styleButton.getBounds();
    // The list spans the whole editor and is anchored under the button, less its bottomReserve.
    // The scale follows the width: 1880 pixels give 2.0.
    styleList.positionBelow (b.withHeight (std::max (0, b.getHeight() - styleButton.bottomReserve)),
                             (float)getWidth() / 940.0f);
    styleList.setVisible (true);
    styleList.toFront (false);
}

namespace
{
// The active band is written only when its mode differs, while the other selected bands are
// written regardless. Without an active-band parameter nothing is written.
void setChannelMode (NewProjectAudioProcessor& processor, int activeBand, unsigned selection, int count, bool midSide)
{
    auto& tree = processor.getParameters();
    auto* p = tree.getParameter (GraveloxMB::bandId (activeBand, "msMode"));
    if (p == nullptr)
        return;
    const float t = midSide ? 1.0f : 0.0f;
    auto* raw = tree.getRawParameterValue (GraveloxMB::bandId (activeBand, "msMode"));
    const bool activeIsMidSide = raw != nullptr && raw->load() > 0.5f;
    if (activeIsMidSide != midSide)
        writeAsGesture (*p, t);
    for (int j = 0; j < count; ++j)
        if (j != activeBand && (selection & (1u << j)) != 0)
            if (auto* other = tree.getParameter (GraveloxMB::bandId (j, "msMode")))
                writeAsGesture (*other, t);
}
} // namespace

void NewProjectAudioProcessorEditor::setBandsStereo()
{
    // Testing the parameter here keeps the switches and the meter from showing a mode that
    // setChannelMode could not write.
    if (closing || processor.getParameters().getParameter (activeBandParameter ("msMode")) == nullptr)
        return;
    setChannelMode (processor, activeBand, selectionMask, bandCount(), false);
    showChannelMode (false);
    if (gainReductionMeter != nullptr)
    {
        gainReductionMeter->midSideMode = false;
        gainReductionMeter->repaint();
    }
}

void NewProjectAudioProcessorEditor::setBandsMidSide()
{
    if (closing || processor.getParameters().getParameter (activeBandParameter ("msMode")) == nullptr)
        return;
    setChannelMode (processor, activeBand, selectionMask, bandCount(), true);
    showChannelMode (true);
    if (gainReductionMeter != nullptr)
    {
        // Set directly so the meter changes at once instead of waiting for the next
        // updateVisualState.
        gainReductionMeter->midSideMode = true;
        gainReductionMeter->repaint();
    }
}

// Takes the button's present toggle state as the wanted one and applies it to the active band
// first, then to the other selected bands. Switching on also resets the manual gain to 0 dB;
// switching off leaves the gain alone.
void NewProjectAudioProcessorEditor::toggleBandAutoGain()
{
    if (closing || autoGainAttachment == nullptr)
        return;
    const bool on = autoGainToggle.getToggleState();
    auto& tree = processor.getParameters();
    const int n = bandCount();
    const ParameterGroupEdit edit (processor.parameterGroupSequence);
    if (on)
    {
        if (auto* gain = tree.getParameter (activeBandParameter ("gain")))
        {
            const float v = gain->convertTo0to1 (0.0f);
            if (std::abs (v - gain->getValue()) > 1.0e-4f)
                writeAsGesture (*gain, v);
        }
        autoGainAttachment->setValueAsCompleteGesture (1.0f);
    }
    else
    {
        autoGainAttachment->setValueAsCompleteGesture (0.0f);
    }
    for (int j = 0; j < n; ++j)
    {
        if (j == activeBand || (selectionMask & (1u << j)) == 0)
            continue;
        if (on)
            if (auto* gain = tree.getParameter (GraveloxMB::bandId (j, "gain")))
                writeAsGesture (*gain, gain->convertTo0to1 (0.0f));
        if (auto* a = tree.getParameter (GraveloxMB::bandId (j, "auto")))
            writeAsGesture (*a, on ? 1.0f : 0.0f);
    }
}

// Turns the automatic correction into a fixed gain and switches auto off. Targets are collected
// first and written afterwards, so a missing parameter or non-finite value in one band leaves all
// of them untouched.
void NewProjectAudioProcessorEditor::captureAutoGain()
{
    if (closing || (processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0 || bindingInProgress)
        return;
    const int n = bandCount();
    // Drops selection bits of bands beyond the current count; with none left there is nothing to
    // capture.
    const unsigned m = selectionMask & bandsBelow (n);
    if (m == 0)
        return;
    auto& tree = processor.getParameters();

    struct Target
    {
        juce::RangedAudioParameter* gain;
        juce::RangedAudioParameter* autoParameter;
        float gainValue;
        bool autoOn;
    };
    std::vector<Target> targets;
    for (int j = 0; j < n; ++j)
    {
        if ((m & (1u << j)) == 0)
            continue;
        const auto gainId = GraveloxMB::bandId (j, "gain"), autoId = GraveloxMB::bandId (j, "auto");
        auto* gain = tree.getParameter (gainId);
        auto* autoParameter = tree.getParameter (autoId);
        auto* rawGain = tree.getRawParameterValue (gainId);
        auto* rawAuto = tree.getRawParameterValue (autoId);
        if (gain == nullptr || autoParameter == nullptr || rawGain == nullptr || rawAuto == nullptr)
            return;
        const bool autoOn = rawAuto->load() > 0.5f;
        const float correction =
            autoOn ? processor.autoGainAppliedDb[(size_t)j].load() : processor.autoGainIndicatorDb[(size_t)j].load();
        const float gainDb = rawGain->load();
        if (! std::isfinite (correction) || ! std::isfinite (gainDb))
            return;
        const auto& range = gain->getNormalisableRange();
        // With auto on the correction adds to the gain: 1 dB plus 2 dB applied gives 3 dB. With
        // auto off the indicator value replaces the gain, so 2 dB indicated gives 2 dB. Both are
        // then limited and snapped to the parameter's range.
        const float targetDb =
            range.snapToLegalValue (juce::jlimit (range.start, range.end, autoOn ? gainDb + correction : correction));
        targets.push_back ({ gain, autoParameter, gain->convertTo0to1 (targetDb), autoOn });
    }

    {
        const ParameterGroupEdit edit (processor.parameterGroupSequence);
        for (const auto& t : targets)
        {
            if (std::abs (t.gain->getValue() - t.gainValue) > 1.0e-4f)
                writeAsGesture (*t.gain, t.gainValue);
            if (t.autoOn)
                writeAsGesture (*t.autoParameter, 0.0f);
        }
        // No notification is sent, so updating the button does not trigger its listeners.
        autoGainToggle.setToggleState (false, juce::dontSendNotification);
        repaint();
    }
}
