/*
 * Points one set of compressor controls at the selected band or group of bands. A request recorded
 * by queueBandControlBinding reaches bindBandControls through an asynchronous message, and
 * checkBandBinding issues it again when it could not run or the band count shrank.
 * bindBandControls settles the active band and the mask, then rebinds the slots: one selected band
 * gets a SliderAttachment, several get callbacks that write to each band in the mask. Bit j of a
 * mask stands for band j. A drag open during a rebind has its gestures closed on the old binding
 * and opened on the new.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"

#include <bit>

namespace
{
// Parameter key for each slot. The order must match the arrays in bandSlotControl and
// bandSlotAttachment, because one slot number indexes all three as well as the group attachments
// and gesture masks.
constexpr const char* slotKeys[] = { "threshold", "ratio", "attack", "release", "knee",          "saturation",
                                     "drywet",    "link",  "gain",   "grLimit", "scDetectorMode" };

// Mask with one bit for each band index below count: 3 gives binary 111, zero or a negative count
// gives 0. Counts from 32 up are handled apart because shifting a 32-bit value by its full width
// is undefined.
unsigned bandsBelow (int count)
{
    return count >= 32 ? ~0u : (1u << (unsigned)std::max (0, count)) - 1u;
}
} // namespace

// The result follows activeBand at the moment of the call, so a rebind must set activeBand before
// it asks for ids.
juce::String NewProjectAudioProcessorEditor::activeBandParameter (const juce::String& key) const
{
    return GraveloxMB::bandId (activeBand, key);
}

void NewProjectAudioProcessorEditor::updateBandPanelVisibility()
{
    if (closing)
        return;
    // The fold animation counts as shown, so the contents stay visible while the section is
    // closing.
    const bool shown = (sidechainOpen && ! optionsOpen && ! aboutOpen) || foldAnimating;
    const bool analyserShown = shown && ! multibandTabSelected;
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->setVisible (analyserShown);
    for (juce::Component* c :
         { (juce::Component*)&detectorModeKnob, (juce::Component*)&sidechainMixKnob, (juce::Component*)&modeLabel,
           (juce::Component*)&sourceLabel, (juce::Component*)&rmsLabel, (juce::Component*)&peakLabel,
           (juce::Component*)&internalLabel, (juce::Component*)&externalLabel })
        c->setVisible (analyserShown);
    if (multibandView != nullptr)
        multibandView->setVisible (shown && multibandTabSelected);
    // Leaves the animation out, so band solo and sidechain listening end as soon as the section
    // closes, its tab is left or an overlay opens, not when the fold finishes.
    const bool open = sidechainOpen && ! optionsOpen && ! aboutOpen;
    if (! (open && multibandTabSelected))
        processor.soloBand = -1;
    if (! (open && ! multibandTabSelected))
        processor.sidechainListen = false;
}

juce::Slider& NewProjectAudioProcessorEditor::bandSlotControl (int slot)
{
    juce::Slider* controls[] = { &thresholdKnob,   &ratioKnob,  &attackKnob, &releaseKnob, &kneeKnob,
                                 &saturationKnob,  &dryWetKnob, &linkKnob,   &gainKnob,    &reductionLimitSlider,
                                 &detectorModeKnob };
    // An out-of-range slot is clamped, not rejected: 12 gives the detector mode knob.
    return *controls[juce::jlimit (0, 10, slot)];
}

std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>&
NewProjectAudioProcessorEditor::bandSlotAttachment (int slot)
{
    std::unique_ptr<SliderAttachment>* attachments[] = {
        &thresholdAttachment, &ratioAttachment,      &attackAttachment,        &releaseAttachment,
        &kneeAttachment,      &saturationAttachment, &dryWetAttachment,        &linkAttachment,
        &gainAttachment,      &grLimitAttachment,    &scDetectorModeAttachment
    };
    return *attachments[juce::jlimit (0, 10, slot)];
}

void NewProjectAudioProcessorEditor::queueBandControlBinding (int band, unsigned mask)
{
    if (closing)
        return;
    // The last request wins: asking for band 1 and then band 2 before the message runs binds only
    // band 2.
    pendingBand = band;
    pendingMask = mask;
    bindRequested = true;
    // An odd sequence value postpones the binding. The request stays recorded in bindRequested,
    // and checkBandBinding picks it up on a later frame.
    if (bindQueued || bindingInProgress || (processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0)
        return;
    bindQueued = true;
    // The message can arrive after the editor is deleted, hence the SafePointer.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<NewProjectAudioProcessorEditor> (this)]
        {
            if (auto* editor = safe.getComponent())
                editor->runQueuedBandBinding();
        });
}

void NewProjectAudioProcessorEditor::runQueuedBandBinding()
{
    if (closing)
        return;
    // Cleared before the next test, so a postponed run does not block later queueing.
    // bindRequested is cleared only once the binding goes ahead.
    bindQueued = false;
    if ((processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0 || bindingInProgress)
        return;
    bindRequested = false;
    bindBandControls (pendingBand, pendingMask);
}

void NewProjectAudioProcessorEditor::checkBandBinding()
{
    if (closing || (processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0)
        return;
    if (bindRequested && ! bindQueued && ! bindingInProgress)
        queueBandControlBinding (pendingBand, pendingMask);
    const int n = bandCount();
    // With active band 4, mask 10010 and three bands left, this queues band 2 with mask 00010.
    // bindBandControls then finds band 2 outside the mask and makes band 1 active.
    if (! bindQueued && (activeBand >= n || (selectionMask & ~bandsBelow (n)) != 0))
        queueBandControlBinding (std::min (activeBand, n - 1), selectionMask & bandsBelow (n));
}

void NewProjectAudioProcessorEditor::bindBandControls (int band, unsigned mask)
{
    if (closing || bindingInProgress)
        return;
    // Blocks nested rebinds and resets on every return path. A request made meanwhile is only
    // recorded.
    const juce::ScopedValueSetter<bool> guard (bindingInProgress, true);

    const int n = bandCount();
    int active = band < 0 ? 0 : std::min (band, n - 1);
    unsigned sel = mask & bandsBelow (n);
    // An empty selection falls back to the active band, so the mask is never zero from here on.
    if (sel == 0)
        sel = 1u << active;
    const int previousActive = activeBand;
    const unsigned previousMask = selectionMask;
    selectionMask = sel;
    // The active band must belong to the selection; otherwise the lowest selected band takes over.
    // Band 0 with mask 0110 becomes band 1.
    if ((sel & (1u << active)) == 0)
        active = std::countr_zero (sel);
    // Nothing is attached at first, yet the initial values already equal a request for band 0 with
    // mask 1. boundOnce lets that first call through.
    if (boundOnce && active == previousActive && sel == previousMask)
        return;

    boundOnce = true;
    // Set before the slots are bound, since they build their new ids from it. The old index is
    // passed along so that gestures on the previous band can still be closed.
    activeBand = active;
    processor.selectedBand = active;
    processor.getParameters().state.setProperty ("ui_multibandSelected", active, nullptr);

    const bool group = std::popcount (sel) >= 2;
    for (int slot = 0; slot < 10; ++slot)
        bindBandSlot (slot, previousActive, group);
    // The mix parameter does not depend on the band, so it is attached once and kept across
    // rebinds.
    if (scMixAttachment == nullptr && processor.getParameters().getParameter ("scMix") != nullptr)
        scMixAttachment = std::make_unique<SliderAttachment> (processor.getParameters(), "scMix", sidechainMixKnob);
    bindBandSlot (10, previousActive, group);

    // Dropped first, so the previous band's callback is gone even if the new band has no such
    // parameter.
    autoGainAttachment.reset();
    if (auto* autoParameter = processor.getParameters().getParameter (activeBandParameter ("auto")))
    {
        autoGainAttachment = std::make_unique<juce::ParameterAttachment> (
            *autoParameter, [this] (float v) { showAutoGainState (v); }, nullptr);
        autoGainAttachment->sendInitialUpdate();
    }

    lastShownStyle = -1;
    refreshCompressorStyle();

    if (auto* ms = processor.getParameters().getRawParameterValue (activeBandParameter ("msMode")))
        showChannelMode (ms->load() > 0.5f);

    // Passes on the corrected selection, which can differ from the one requested.
    if (multibandView != nullptr)
        multibandView->setBandSelection (selectionMask, activeBand);
    repaint();
}

void NewProjectAudioProcessorEditor::showChannelMode (bool midSide)
{
    if (midSideSwitch.selected != midSide)
    {
        midSideSwitch.selected = midSide;
        midSideSwitch.repaint();
    }
    // This switch holds the inverse of the mode, so equal values mean it is out of date.
    if (stereoSwitch.selected == midSide)
    {
        stereoSwitch.selected = ! midSide;
        stereoSwitch.repaint();
    }
}

void NewProjectAudioProcessorEditor::bindBandSlot (int slot, int previousBand, bool group)
{
    auto& tree = processor.getParameters();
    const juce::String key = slotKeys[slot];
    auto& control = bandSlotControl (slot);
    auto& single = bandSlotAttachment (slot);

    // A drag that outlives its binding: close what the old binding opened here, then open the same on the new
    // one, so the drag's end closes exactly what is open.
    const bool singleDragOpen = dragTracker.dragging.contains (&control);
    // Must be read before the next call, which clears the slot's gesture mask.
    const bool dragOpen = singleDragOpen || groupGestureMasks[(size_t)slot] != 0;
    endGroupBandGesture (slot, key);
    // activeBand already names the new band here, so the old id comes from previousBand.
    if (singleDragOpen)
        endOpenDragGesture (control, GraveloxMB::bandId (previousBand, key));

    // Both kinds of binding are removed before either is made. Group callbacks left in place would
    // keep writing to the selected bands beside a single-band attachment.
    single.reset();
    groupAttachments[(size_t)slot].reset();
    control.onValueChange = nullptr;
    control.onDragStart = nullptr;
    control.onDragEnd = nullptr;

    auto* p = tree.getParameter (activeBandParameter (key));
    if (p == nullptr)
        return;

    if (! group)
    {
        single = std::make_unique<SliderAttachment> (tree, activeBandParameter (key), control);
        if (dragOpen)
        {
            // The new attachment did not see the drag start, but it will end the gesture when the
            // drag ends. Beginning one here keeps the pair balanced.
            p->beginChangeGesture();
            dragTracker.dragging.addIfNotAlreadyThere (&control);
        }
        return;
    }

    // A SliderAttachment sets up range, text and default value by itself; the group path has to do
    // it by hand. Conversions go through a copy of the parameter's own range, so the slider keeps
    // the parameter's curve and snapping.
    auto range = p->getNormalisableRange();
    juce::NormalisableRange<double> controlRange ((double)range.start, (double)range.end,
                                                  [range] (double start, double end, double proportion) mutable
                                                  {
                                                      range.start = (float)start;
                                                      range.end = (float)end;
                                                      return (double)range.convertFrom0to1 ((float)proportion);
                                                  },
                                                  [range] (double start, double end, double value) mutable
                                                  {
                                                      range.start = (float)start;
                                                      range.end = (float)end;
                                                      return (double)range.convertTo0to1 ((float)value);
                                                  },
                                                  [range] (double start, double end, double value) mutable
                                                  {
                                                      range.start = (float)start;
                                                      range.end = (float)end;
                                                      return (double)range.snapToLegalValue ((float)value);
                                                  });
    // The constructor that takes conversion functions has no arguments for these, so they are
    // copied separately.
    controlRange.interval = range.interval;
    controlRange.skew = range.skew;
    controlRange.symmetricSkew = range.symmetricSkew;
    control.setNormalisableRange (controlRange);
    control.textFromValueFunction = [p] (double value) { return p->getText (p->convertTo0to1 ((float)value), 0); };
    control.valueFromTextFunction = [p] (const juce::String& text)
    { return (double)p->convertFrom0to1 (p->getValueForText (text)); };
    control.setDoubleClickReturnValue (true, p->convertFrom0to1 (p->getDefaultValue()),
                                       juce::ModifierKeys::altModifier);

    // The control shows the active band's value. Updating it without notification keeps a host
    // change to that band from running onValueChange and overwriting the rest of the group.
    groupAttachments[(size_t)slot] = std::make_unique<juce::ParameterAttachment> (
        *p, [&control] (float value) { control.setValue (value, juce::dontSendNotification); }, nullptr);
    groupAttachments[(size_t)slot]->sendInitialUpdate();
    control.onDragStart = [this, slot, key] { beginGroupBandGesture (slot, key); };
    control.onDragEnd = [this, slot, key] { endGroupBandGesture (slot, key); };
    control.onValueChange = [this, slot, key] { writeGroupBandValue (slot, key); };
    if (dragOpen)
        beginGroupBandGesture (slot, key);
}

void NewProjectAudioProcessorEditor::beginGroupBandGesture (int slot, const juce::String& key)
{
    if (slot < 0 || slot > 10)
        return;
    // Closes whatever this slot still has open, so no band gets a second begin without an end.
    endGroupBandGesture (slot, key);
    // The group's gestures are counted here; the drag tracker only balances single-band drags.
    dragTracker.dragging.removeAllInstancesOf (&bandSlotControl (slot));
    auto& tree = processor.getParameters();
    const int n = bandCount();
    unsigned opened = 0;
    for (int j = 0; j < n; ++j)
        if ((selectionMask & (1u << j)) != 0)
            if (auto* p = tree.getParameter (GraveloxMB::bandId (j, key)))
            {
                p->beginChangeGesture();
                opened |= 1u << j;
            }
    // Exactly the bands whose gesture began: a band dropped by a smaller band count is never ended.
    groupGestureMasks[(size_t)slot] = opened;
}

void NewProjectAudioProcessorEditor::writeGroupBandValue (int slot, const juce::String& key)
{
    if (closing || slot < 0 || slot > 10)
        return;
    auto& tree = processor.getParameters();
    auto* active = tree.getParameter (activeBandParameter (key));
    if (active == nullptr)
        return;
    const bool gestureOpen = groupGestureMasks[(size_t)slot] != 0;
    // During a drag the targets are the bands whose gesture began, even if the selection has
    // changed since. A change without a drag goes to the current selection, each write wrapped in
    // its own gesture.
    const unsigned m = gestureOpen ? groupGestureMasks[(size_t)slot] : selectionMask;
    // The active band's normalised value is written to all targets as it is. At 0.4 each of them
    // ends at 0.4, and earlier differences between them are lost.
    const float v = active->convertTo0to1 ((float)bandSlotControl (slot).getValue());
    const int n = bandCount();
    for (int j = 0; j < n; ++j)
    {
        if ((m & (1u << j)) == 0)
            continue;
        auto* p = tree.getParameter (GraveloxMB::bandId (j, key));
        // Bands already at this value are skipped, which spares the host an empty gesture and
        // notification.
        if (p == nullptr || p->getValue() == v)
            continue;
        if (! gestureOpen)
            p->beginChangeGesture();
        p->setValueNotifyingHost (v);
        if (! gestureOpen)
            p->endChangeGesture();
    }
}

void NewProjectAudioProcessorEditor::endGroupBandGesture (int slot, const juce::String& id)
{
    if (slot < 0 || slot > 10)
        return;
    const unsigned opened = groupGestureMasks[(size_t)slot];
    // Cleared before the gestures end, so a repeated call finds nothing open and ends nothing
    // twice.
    groupGestureMasks[(size_t)slot] = 0;
    auto& tree = processor.getParameters();
    // Runs over bits 0 to 4 instead of bandCount(), so a gesture begun there is still ended after
    // the band count drops during the drag.
    for (int j = 0; j < 5; ++j)
        if ((opened & (1u << j)) != 0)
            if (auto* p = tree.getParameter (GraveloxMB::bandId (j, id)))
                p->endChangeGesture();
}

void NewProjectAudioProcessorEditor::selectBandPanel (bool multiband)
{
    if (closing || optionsOpen || aboutOpen)
        return;
    multibandTabSelected = multiband;
    auto& state = processor.getParameters().state;
    state.setProperty ("ui_multibandTab", multiband, nullptr);
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->clearNodeSelection();
    if (eqDetailPanel != nullptr)
        eqDetailPanel->showBand (-1);
    // With the section already open only the contents swap. Otherwise choosing a tab also opens
    // the section.
    if (sidechainOpen)
    {
        updateBandPanelVisibility();
        repaint();
        return;
    }
    // Set before the fold starts, because the animation heads for the height that the current
    // state asks for.
    sidechainOpen = true;
    processor.sidechainPanelOpen = true;
    state.setProperty ("ui_sidechainPanelOpen", true, nullptr);
    startSidechainFold();
}
