/*
 * Runs the plugin editor on a real processor and checks what its actions leave behind: parameter
 * values, host gestures, processor fields and state-tree properties. EditorActions builds both and
 * attaches a gesture counter; tests call editor methods or slider handlers directly, then read
 * back plain values and counts. Re-binding requests are deferred, so tests pump the message loop
 * before they look at the result. Counts gathered during setup must be cleared before the action
 * under test, and callbacks that refer to locals are detached before those locals die.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetStore.h"
#include "support/EditorHarness.h"
#include "support/GestureCounter.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using GraveloxTest::GestureCounter;
using GraveloxTest::ScopedFakeClock;

namespace
{
/** A processor of a given band count, its editor (stand-in views) and a gesture counter on the processor. */
struct EditorActions
{
    // The panel flag and the band count are written before the editor is built, so its constructor
    // already sees them. The counter comes last, so neither the count write nor the editor's
    // construction reaches it.
    explicit EditorActions (int bands, bool sidechainOpen = false)
        : processor (std::make_unique<NewProjectAudioProcessor>())
    {
        processor->sidechainPanelOpen = sidechainOpen;
        setBandCount (bands);
        editor = std::make_unique<NewProjectAudioProcessorEditor> (*processor);
        gestures = std::make_unique<GestureCounter> (*processor);
    }
    // The editor goes first, while the counter still listens and the processor still exists, so
    // gestures ended by its teardown are recorded. Plain reverse member order would destroy the
    // counter before the editor.
    ~EditorActions()
    {
        editor.reset();
        gestures.reset();
    }

    // setValueNotifyingHost takes a normalised value, so the plain count is converted first. With
    // a live editor this alone is not enough: tests that shrink the count follow it with
    // checkBandBinding and a pump.
    void setBandCount (int bands)
    {
        auto* count = processor->getParameters().getParameter ("mbCount");
        count->setValueNotifyingHost (count->convertTo0to1 ((float)bands));
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) const
    {
        auto* p = processor->getParameters().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
    int index (const juce::String& id) const { return parameter (id).getParameterIndex(); }
    // getValue is normalised to 0..1; the parameter's own range turns it back into dB, a ratio or
    // a choice index. Comparisons of continuous values allow a small error for this round trip.
    float plain (const juce::String& id) const
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }
    /** Writes a plain value as the host would, outside the counter. */
    void set (const juce::String& id, float value)
    {
        // No gesture is begun or ended around this write. Tests that count changes on the same
        // parameters reset their counts after calling this.
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
    GestureCounter::Counts counts (const juce::String& id) const { return gestures->of (index (id)); }

    // Runs the JUCE message loop for a moment so that posted calls are delivered. Without it a
    // queued band binding stays pending.
    static void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Calls the slider's handler directly, with no native mouse involved. Press and release use
    // the same centre point, so the value moves only through the setValue calls a test makes in
    // between.
    void press (juce::Slider& s)
    {
        s.mouseDown (GraveloxTest::mouseEventAt (s, s.getLocalBounds().getCentre().toFloat()));
    }
    void release (juce::Slider& s)
    {
        s.mouseUp (GraveloxTest::mouseEventAt (s, s.getLocalBounds().getCentre().toFloat()));
    }

    // Declared first, so the clock is in place before the processor and editor are constructed and
    // is removed after both are gone.
    ScopedFakeClock clock;
    std::unique_ptr<NewProjectAudioProcessor> processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
    std::unique_ptr<GestureCounter> gestures;
};

juce::String id (int band, const char* key)
{
    return GraveloxMB::bandId (band, key);
}

//==============================================================================
// Binding

struct BindCase
{
    const char* name;
    // The request: how many bands exist and which one is asked for. The band may lie outside the
    // count on purpose.
    int bands, band;
    // One bit per band, bit 0 being the first. Zero asks for the single band alone.
    unsigned mask;
    // The expected result after clamping: the active band, then the selection mask below.
    int active;
    unsigned selection;
};

class EditorBinding : public ::testing::TestWithParam<BindCase>
{
};

// One binding has to reach five places that must agree: the editor, the processor's selectedBand,
// the saved state property, the multiband view and the control attachments.
TEST_P (EditorBinding, GivesActiveBandSelectionAndAttachments)
{
    const auto c = GetParam();
    EditorActions a (c.bands);
    auto& e = *a.editor;
    e.bindBandControls (c.band, c.mask);
    EXPECT_EQ (e.activeBand, c.active);
    EXPECT_EQ (e.selectionMask, c.selection);
    EXPECT_EQ (a.processor->selectedBand.load(), c.active);
    // The default of -9 is no valid band, so a property that was never written fails the
    // comparison instead of passing as band 0.
    EXPECT_EQ ((int)a.processor->getParameters().state.getProperty ("ui_multibandSelected", -9), c.active);
    EXPECT_EQ (e.multibandView->selectionMask, c.selection);
    EXPECT_EQ (e.multibandView->activeBand, c.active);
    // Clearing the lowest set bit leaves something only when two or more bands are selected:
    // 0b10110 & 0b10101 is 0b10100, a group, while 0b100 & 0b011 is 0, a single band.
    const bool group = (c.selection & (c.selection - 1)) != 0;
    // Each slot must have exactly one kind of attachment. With both present, one knob movement
    // would be written twice.
    for (int slot = 0; slot < 11; ++slot)
    {
        EXPECT_EQ (e.bandSlotAttachment (slot) == nullptr, group) << slot;
        EXPECT_EQ (e.groupAttachments[(size_t)slot] == nullptr, ! group) << slot;
    }
    // The controls show the active band.
    a.set (id (c.active, "threshold"), 17.3f);
    // The knob is read with no pump after the write, so the new attachment has to update it during
    // the parameter change itself.
    EXPECT_NEAR (e.thresholdKnob.getValue(), 17.3, 0.051);
    EXPECT_EQ (a.gestures->openGestures(), 0);
}

// A band is clamped to the count first: 7 of 3 becomes 2, -3 becomes 0. Mask bits at or above the
// count are dropped, so 0b11000 with three bands leaves nothing and falls back to the active band,
// 0b1. An active band missing from the remaining mask moves to its lowest bit: 0 with 0b10110
// becomes 1.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorBinding,
    ::testing::Values (BindCase{ "BandAboveCountClamped", 3, 7, 0, 2, 0b100 },
                       BindCase{ "NegativeBandIsFirst", 3, -3, 0, 0, 0b1 },
                       BindCase{ "ActiveOutsideMaskBecomesLowestSelected", 5, 0, 0b10110, 1, 0b10110 },
                       BindCase{ "MaskBeyondCountCutToActive", 3, 0, 0b11000, 0, 0b1 },
                       BindCase{ "MaskAboveFiveBandsClamped", 5, 4, 0xffffffe0u | 0b10001, 4, 0b10001 },
                       BindCase{ "LastBandAlone", 5, 4, 0, 4, 0b10000 }, BindCase{ "PairOfTwo", 2, 1, 0b11, 1, 0b11 },
                       BindCase{ "SingleBandIgnoresGroup", 1, 3, 0b11111, 0, 0b1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Two economies are checked: binding to what is already bound keeps the attachment object, and
// several queued requests end in one binding to the last of them.
TEST (EditorBindingRequests, RepeatRebindsNothingAndRequestsCollapse)
{
    EditorActions a (4);
    auto& e = *a.editor;
    e.bindBandControls (2, 0);
    const auto* attachment = e.thresholdAttachment.get();
    e.bindBandControls (2, 0);
    EXPECT_EQ (e.thresholdAttachment.get(), attachment) << "a repeat re-attached";

    struct Changes : juce::ValueTree::Listener
    {
        // A value tree reports a property only when its value changes. Going from band 2 to 1 and
        // then 3 would count two, while going straight to 3 counts one.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override
        {
            count += p.toString() == "ui_multibandSelected" ? 1 : 0;
        }
        int count = 0;
    } changes;
    a.processor->getParameters().state.addListener (&changes);
    e.queueBandControlBinding (1, 0);
    e.queueBandControlBinding (3, 0b1010);
    // Nothing has run the message loop yet, so band 2 from the direct call must still be active.
    EXPECT_EQ (e.activeBand, 2) << "bound synchronously";
    a.pump();
    EXPECT_EQ (e.activeBand, 3);
    EXPECT_EQ (e.selectionMask, 0b1010u);
    EXPECT_EQ (changes.count, 1) << "two requests gave two bindings";
    // The listener is a local that dies before the processor's tree does, so it has to be taken
    // off here.
    a.processor->getParameters().state.removeListener (&changes);
}

// An odd bandStructureSequence marks a band edit in progress. The request is refused both when its
// queued call arrives and when the frame check looks again, yet bindRequested keeps it alive. Once
// the sequence is even, the next check queues it and the pump carries it out.
TEST (EditorBindingRequests, HeldWhileBandEditIsOpenThenCarriedOutByTheFrameCheck)
{
    EditorActions a (3);
    auto& e = *a.editor;
    a.processor->bandStructureSequence = 1;
    e.queueBandControlBinding (2, 0);
    a.pump();
    e.checkBandBinding();
    a.pump();
    EXPECT_EQ (e.activeBand, 0);
    EXPECT_TRUE (e.bindRequested);
    a.processor->bandStructureSequence = 2;
    e.checkBandBinding();
    a.pump();
    EXPECT_EQ (e.activeBand, 2);
    EXPECT_FALSE (e.bindRequested);
}

// Changing the count does not re-bind by itself; checkBandBinding notices it. Band 4 of three is
// clamped to 2, and since 0b11000 has no bit left below 3, the selection becomes 0b100.
TEST (EditorBindingRequests, SmallerBandCountRebindsOnTheNextFrame)
{
    EditorActions a (5);
    auto& e = *a.editor;
    e.bindBandControls (4, 0b11000);
    ASSERT_EQ (e.activeBand, 4);
    a.setBandCount (3);
    e.checkBandBinding();
    a.pump();
    EXPECT_EQ (e.activeBand, 2);
    EXPECT_EQ (e.selectionMask, 0b100u);
    // Nothing left to do: the check requests nothing more.
    e.checkBandBinding();
    EXPECT_FALSE (e.bindQueued);
}

// The queued call outlives the editor that posted it, so it must detect that the editor is gone.
// selectedBand staying 0 shows that the request for band 2 was dropped and not carried out late.
TEST (EditorBindingRequests, CallArrivingAfterTheEditorIsGoneDoesNothing)
{
    EditorActions a (3);
    a.editor->queueBandControlBinding (2, 0);
    a.editor.reset();
    a.pump();
    EXPECT_EQ (a.processor->selectedBand.load(), 0);
}

//==============================================================================
// Group drags and gestures

TEST (EditorGroupDrag, OneGesturePerBandAndTheSameValueOnEverySelectedBand)
{
    // Bands 1 and 3 start at 10 and 30 and must both end at 20: a group drag writes the knob's
    // absolute value and keeps no offset between the bands.
    EditorActions a (5);
    auto& e = *a.editor;
    a.set (id (3, "threshold"), 30.0f);
    a.set (id (1, "threshold"), 10.0f);
    e.bindBandControls (1, 0b1010);
    a.gestures->clear();

    a.press (e.thresholdKnob);
    // Two moves inside one press must still give a single begin and a single end per band, so the
    // host records one edit.
    e.thresholdKnob.setValue (15.0, juce::sendNotificationSync);
    e.thresholdKnob.setValue (20.0, juce::sendNotificationSync);
    a.release (e.thresholdKnob);

    for (int b : { 1, 3 })
    {
        const auto c = a.counts (id (b, "threshold"));
        EXPECT_EQ (c.begins, 1) << b;
        EXPECT_EQ (c.ends, 1) << b;
        EXPECT_NEAR (a.plain (id (b, "threshold")), 20.0f, 1e-4f) << b;
    }
    // Unselected bands must see no write at all, not even one that repeats their present value.
    for (int b : { 0, 2, 4 })
        EXPECT_EQ (a.counts (id (b, "threshold")).changes, 0) << b;
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);

    // A change outside a drag: begin, set and end once per band.
    a.gestures->clear();
    // There is no mouse press to open a gesture here, so the group attachment has to wrap the
    // single write itself.
    e.thresholdKnob.setValue (25.0, juce::sendNotificationSync);
    for (int b : { 1, 3 })
    {
        const auto c = a.counts (id (b, "threshold"));
        EXPECT_EQ (c.begins, 1);
        EXPECT_EQ (c.changes, 1);
        EXPECT_EQ (c.ends, 1);
        EXPECT_NEAR (a.plain (id (b, "threshold")), 25.0f, 1e-4f);
    }
}

struct RebindCase
{
    const char* name;
    int fromBand;
    unsigned fromMask;
    // The target of the re-binding; both fields go unused when close is set.
    int toBand;
    unsigned toMask;
    bool close; // the editor is deleted mid-drag instead of re-bound
};

class EditorRebindMidDrag : public ::testing::TestWithParam<RebindCase>
{
};

// The slider is still held when its attachments are replaced. The old binding must end what it
// began, and the later write must lie inside a gesture of the new one, because the mouse press
// that would normally open it is already past.
TEST_P (EditorRebindMidDrag, LeavesNoGestureOpen)
{
    const auto c = GetParam();
    EditorActions a (4);
    auto& e = *a.editor;
    e.bindBandControls (c.fromBand, c.fromMask);
    a.gestures->clear();
    a.press (e.gainKnob);
    e.gainKnob.setValue (3.0, juce::sendNotificationSync);
    if (c.close)
    {
        // Closing with the drag still open: no release will follow, so the editor's teardown has
        // to end the gestures.
        a.editor.reset();
    }
    else
    {
        // From here the old bands are finished. In GroupToGroup, bands 0 and 1 received 3.0 and
        // must be closed, while 5.0 goes to bands 2 and 3 and the release ends theirs.
        e.bindBandControls (c.toBand, c.toMask);
        e.gainKnob.setValue (5.0, juce::sendNotificationSync);
        a.release (e.gainKnob);
        // The drag moved the new binding.
        EXPECT_NEAR (a.plain (id (e.activeBand, "gain")), 5.0f, 1e-4f);
    }
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);
    // Checked band by band as well, because a missing end on one band and an extra end on another
    // would cancel out in a total.
    for (int b = 0; b < 4; ++b)
    {
        const auto k = a.counts (id (b, "gain"));
        EXPECT_EQ (k.begins, k.ends) << b;
        if (k.changes > 0)
        {
            EXPECT_GE (k.begins, 1) << "a drag write outside any gesture on band " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, EditorRebindMidDrag,
                          ::testing::Values (RebindCase{ "SingleToSingle", 0, 0, 1, 0, false },
                                             RebindCase{ "SingleToGroup", 0, 0, 1, 0b1110, false },
                                             RebindCase{ "GroupToSingle", 0, 0b11, 2, 0, false },
                                             RebindCase{ "GroupToGroup", 0, 0b11, 2, 0b1100, false },
                                             RebindCase{ "CloseSingle", 1, 0, 0, 0, true },
                                             RebindCase{ "CloseGroup", 1, 0b110, 0, 0, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The press opens gestures on bands 2 and 3, which then fall outside a count of two. The frame
// check moves the binding to band 1. The old pair still has to be ended, and the release must not
// send an end to a band that never had a begin.
TEST (EditorRebindMidDrag, BandCountShrinkingUnderADragEndsOnlyWhatBegan)
{
    EditorActions a (4);
    auto& e = *a.editor;
    e.bindBandControls (2, 0b1100);
    a.gestures->clear();
    a.press (e.ratioKnob);
    a.setBandCount (2);
    e.checkBandBinding();
    a.pump();
    EXPECT_EQ (e.activeBand, 1);
    e.ratioKnob.setValue (4.0, juce::sendNotificationSync);
    a.release (e.ratioKnob);
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);
}

//==============================================================================
// Tabs

TEST (EditorTabs, FoldedSectionOpensAndAnOverlayBlocks)
{
    EditorActions a (2, false);
    auto& e = *a.editor;
    // An open overlay makes the tab request a no-op: neither the tab nor the folded section may
    // change. The same call after the overlay closes does both.
    e.optionsOpen = true;
    e.selectBandPanel (true);
    EXPECT_FALSE (e.multibandTabSelected);
    EXPECT_FALSE (e.sidechainOpen);
    e.optionsOpen = false;
    e.selectBandPanel (true);
    EXPECT_TRUE (e.multibandTabSelected);
    EXPECT_TRUE ((bool)a.processor->getParameters().state.getProperty ("ui_multibandTab"));
    EXPECT_TRUE (e.sidechainOpen);
    // The open state is held by the editor, the processor and the saved state, and one tab
    // selection has to update all three.
    EXPECT_TRUE (a.processor->sidechainPanelOpen);
    EXPECT_TRUE ((bool)a.processor->getParameters().state.getProperty ("ui_sidechainPanelOpen"));
    EXPECT_TRUE (e.foldAnimating);
}

// The two flags belong to opposite tabs. Choosing the multiband tab clears sidechainListen and
// keeps the solo, even when that tab is already selected; choosing the other tab clears the solo
// and keeps listening. sidechainListen is set again in between so that the second half has
// something to preserve.
TEST (EditorTabs, SoloAndListeningClearedByTheOtherTab)
{
    EditorActions a (3, true);
    auto& e = *a.editor;
    e.foldAnimating = false;
    e.selectBandPanel (true);
    a.processor->soloBand = 2;
    a.processor->sidechainListen = true;
    e.selectBandPanel (true);
    EXPECT_EQ (a.processor->soloBand.load(), 2);
    EXPECT_FALSE (a.processor->sidechainListen.load());
    a.processor->sidechainListen = true;
    e.selectBandPanel (false);
    EXPECT_EQ (a.processor->soloBand.load(), -1);
    EXPECT_TRUE (a.processor->sidechainListen.load());
    EXPECT_TRUE (e.spectrumAnalyzer->isVisible());
    EXPECT_FALSE (e.multibandView->isVisible());
}

//==============================================================================
// Style, channel mode, auto gain and capture

TEST (EditorStyle, ShownStyleIsTheNearestClampedIndex)
{
    EditorActions a (1);
    auto& e = *a.editor;
    // Storing into the raw atomic bypasses the parameter's range and its listeners. That permits
    // values such as -1 and 7, and it is why refreshCompressorStyle is called by hand.
    auto* raw = a.processor->getParameters().getRawParameterValue ("compressorHarmonics");
    ASSERT_NE (raw, nullptr);
    // Values outside the list take its first or last style. The tie matters: 3.4 is index 3,
    // Vintage, and 2.5 must give a different name, Punch, so it goes to index 2. Rounding halves
    // up would show Vintage for both.
    for (const auto& [value, name] :
         { std::pair{ -1.0f, "Clean" }, std::pair{ 2.5f, "Punch" }, std::pair{ 7.0f, "Fat" },
           std::pair{ 3.4f, "Vintage" }, std::pair{ 0.6f, "Warm" } })
    {
        raw->store (value);
        e.refreshCompressorStyle();
        EXPECT_EQ (e.styleButton.getButtonText(), juce::String (name)) << value;
        EXPECT_EQ (e.styleList.getSelectedIndex(), e.lastShownStyle);
    }
}

// The mask 0b10110 selects bands 1, 2 and 4. Band 2 already holds style 1, so it gets no gesture,
// and bands 0 and 3 are not selected; only 1 and 4 are written.
TEST (EditorStyle, WarmGoesToTheSelectedBandsOnly)
{
    EditorActions a (5);
    auto& e = *a.editor;
    a.set (id (2, "compressorHarmonics"), 1.0f);
    e.bindBandControls (1, 0b10110);
    a.gestures->clear();
    e.setCompressorStyle (1);
    for (int b : { 1, 4 })
    {
        const auto c = a.counts (id (b, "compressorHarmonics"));
        EXPECT_EQ (c.begins, 1) << b;
        EXPECT_EQ (c.ends, 1) << b;
        EXPECT_EQ ((int)a.plain (id (b, "compressorHarmonics")), 1) << b;
    }
    for (int b : { 0, 2, 3 })
        EXPECT_EQ (a.counts (id (b, "compressorHarmonics")).begins, 0) << b;
    EXPECT_EQ ((int)a.plain (id (0, "compressorHarmonics")), 0);
    EXPECT_EQ (e.styleButton.getButtonText(), "Warm");
}

// Band 0 is active and already in mid/side, so it gets no gesture. Band 2 matches too but is still
// written: unlike a style change, the other selected bands are not compared first.
TEST (EditorChannelMode, MidSideWritesTheOtherSelectedBandsEvenWhenTheyMatch)
{
    EditorActions a (3);
    auto& e = *a.editor;
    a.set (id (0, "msMode"), 1.0f);
    a.set (id (2, "msMode"), 1.0f);
    e.bindBandControls (0, 0b111);
    a.gestures->clear();
    e.setBandsMidSide();
    EXPECT_EQ (a.counts (id (0, "msMode")).begins, 0);
    for (int b : { 1, 2 })
    {
        const auto c = a.counts (id (b, "msMode"));
        EXPECT_EQ (c.begins, 1) << b;
        EXPECT_EQ (c.ends, 1) << b;
        EXPECT_GT (a.plain (id (b, "msMode")), 0.5f);
    }
    EXPECT_TRUE (e.midSideSwitch.selected);
    EXPECT_FALSE (e.stereoSwitch.selected);
    EXPECT_TRUE (e.gainReductionMeter->midSideMode);

    // Now all three bands really change, so the active band gets its gesture as well. The switches
    // and the meter must follow in the same call.
    a.gestures->clear();
    e.setBandsStereo();
    for (int b : { 0, 1, 2 })
    {
        EXPECT_EQ (a.counts (id (b, "msMode")).begins, 1) << b;
        EXPECT_LT (a.plain (id (b, "msMode")), 0.5f);
    }
    EXPECT_TRUE (e.stereoSwitch.selected);
    EXPECT_FALSE (e.midSideSwitch.selected);
    EXPECT_FALSE (e.gainReductionMeter->midSideMode);
}

/** Fails the test when a "gain" or "auto" write of a band lands outside parameterGroupSequence's odd window. */
struct PairWindowCheck
{
    // The callback keeps references to this object and to the EditorActions, so tests set onChange
    // to null before the check goes out of scope. The check must not be moved or copied once
    // constructed.
    explicit PairWindowCheck (EditorActions& a)
    {
        for (int b = 0; b < 5; ++b)
            for (const char* key : { "gain", "auto" })
                pairIndices.addIfNotAlreadyThere (a.index (id (b, key)));
        a.gestures->onChange = [this, &a] (int index)
        {
            if (pairIndices.contains (index))
            {
                ++writes;
                // The lowest bit tells the state: an odd sequence means a group of related writes
                // is under way, an even one that readers may take the values as a matching set.
                if ((a.processor->parameterGroupSequence.load() & 1) == 0)
                    ++outside;
            }
        };
    }
    juce::Array<int> pairIndices;
    int writes = 0, outside = 0;
};

// Gain and auto of a band belong together, so a reader must not catch one changed without the
// other. The test covers switching on, which also resets gain to 0, and switching off, which
// leaves gain alone.
TEST (EditorAutoGain, ToggleWritesEverySelectedBandInsideOneOddWindow)
{
    EditorActions a (3);
    auto& e = *a.editor;
    a.set (id (0, "gain"), 3.0f);
    a.set (id (1, "gain"), -4.0f);
    for (int b : { 0, 1, 2 })
        a.set (id (b, "auto"), 0.0f);
    e.bindBandControls (0, 0b011);
    PairWindowCheck check (a);
    const int sequence = a.processor->parameterGroupSequence.load();

    // The toggle is set silently and its handler called by hand, so the action runs exactly once
    // with the new state in place.
    e.autoGainToggle.setToggleState (true, juce::dontSendNotification);
    e.toggleBandAutoGain();
    for (int b : { 0, 1 })
    {
        EXPECT_NEAR (a.plain (id (b, "gain")), 0.0f, 1e-4f) << b;
        EXPECT_GT (a.plain (id (b, "auto")), 0.5f) << b;
    }
    EXPECT_LT (a.plain (id (2, "auto")), 0.5f);
    // One step to odd and one back to even for the whole selection. A window per band would have
    // added 4.
    EXPECT_EQ (a.processor->parameterGroupSequence.load(), sequence + 2);
    // Two selected bands times gain and auto; band 2 lies outside the mask and adds nothing.
    EXPECT_EQ (check.writes, 4);
    EXPECT_EQ (check.outside, 0);

    a.set (id (0, "gain"), 2.0f);
    a.set (id (1, "gain"), 1.0f);
    // Discards whatever the two set calls above were counted as, so that only the next toggle is
    // measured.
    check.writes = check.outside = 0;
    e.autoGainToggle.setToggleState (false, juce::dontSendNotification);
    e.toggleBandAutoGain();
    EXPECT_NEAR (a.plain (id (0, "gain")), 2.0f, 1e-4f);
    EXPECT_NEAR (a.plain (id (1, "gain")), 1.0f, 1e-4f);
    for (int b : { 0, 1 })
        EXPECT_LT (a.plain (id (b, "auto")), 0.5f) << b;
    // Switching off writes auto alone, one write per selected band, and the gains of 2 and 1 stay.
    EXPECT_EQ (check.writes, 2);
    EXPECT_EQ (check.outside, 0);
    EXPECT_EQ (a.processor->parameterGroupSequence.load(), sequence + 4);
    EXPECT_EQ (a.gestures->openGestures(), 0);
    a.gestures->onChange = nullptr;
}

struct CaptureCase
{
    const char* name;
    bool autoOn;
    // The present gain parameter, the correction in use while auto is on, and the correction the
    // indicator shows. Which of them a capture uses depends on autoOn.
    float gainDb, appliedDb, indicatorDb;
    float expectedGainDb;
    bool expectedAuto;
};

class EditorCapture : public ::testing::TestWithParam<CaptureCase>
{
};

// A capture turns the automatic correction into a fixed gain and always leaves auto off, whichever
// state it started from.
TEST_P (EditorCapture, TurnsTheCorrectionIntoGain)
{
    const auto c = GetParam();
    EditorActions a (2);
    auto& e = *a.editor;
    for (int b : { 0, 1 })
    {
        a.set (id (b, "gain"), c.gainDb);
        a.set (id (b, "auto"), c.autoOn ? 1.0f : 0.0f);
        a.processor->autoGainAppliedDb[(size_t)b] = c.appliedDb;
        a.processor->autoGainIndicatorDb[(size_t)b] = c.indicatorDb;
    }
    e.bindBandControls (0, 0b11);
    e.autoGainToggle.setToggleState (c.autoOn, juce::dontSendNotification);
    PairWindowCheck check (a);
    const int sequence = a.processor->parameterGroupSequence.load();
    e.captureAutoGain();
    for (int b : { 0, 1 })
    {
        EXPECT_NEAR (a.plain (id (b, "gain")), c.expectedGainDb, 1e-4f) << b;
        EXPECT_EQ (a.plain (id (b, "auto")) > 0.5f, c.expectedAuto) << b;
    }
    EXPECT_FALSE (e.autoGainToggle.getToggleState());
    EXPECT_EQ (check.outside, 0);
    // Without this, the check for writes outside the window would also pass if nothing were
    // written.
    EXPECT_GT (check.writes, 0);
    EXPECT_EQ (a.processor->parameterGroupSequence.load(), sequence + 2);
    EXPECT_EQ (a.gestures->openGestures(), 0);
    a.gestures->onChange = nullptr;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, EditorCapture,
    ::testing::Values (CaptureCase{ "AutoOnAddsApplied", true, 2.0f, 3.5f, 9.0f, 5.5f, false },
                       CaptureCase{ "AutoOffTakesIndicator", false, 4.0f, 9.0f, -1.2f, -1.2f, false },
                       CaptureCase{ "BeyondRangeWritesTheEnd", true, 20.0f, 30.0f, 0.0f, 24.0f, false },
                       CaptureCase{ "BelowRangeWritesTheStart", false, 0.0f, 0.0f, -50.0f, -24.0f, false },
                       CaptureCase{ "SnappedToTheInterval", false, 0.0f, 0.0f, 1.234f, 1.2f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorCaptureRefusals, NonFiniteOddSequenceOrNoBandWritesNothing)
{
    // Each run starts from a fresh editor in which a capture would succeed, so the one thing setUp
    // breaks is the reason for the refusal.
    const auto run = [] (const char* what, auto&& setUp)
    {
        EditorActions a (3);
        auto& e = *a.editor;
        for (int b : { 0, 1, 2 })
        {
            a.set (id (b, "gain"), 1.0f);
            a.set (id (b, "auto"), 1.0f);
            a.processor->autoGainAppliedDb[(size_t)b] = 2.0f;
        }
        e.bindBandControls (0, 0b111);
        // Runs after the binding, since binding would correct a bad mask or be held back by an odd
        // sequence.
        setUp (a);
        const int sequence = a.processor->parameterGroupSequence.load();
        a.gestures->clear();
        e.captureAutoGain();
        for (int b : { 0, 1, 2 })
        {
            EXPECT_EQ (a.counts (id (b, "gain")).changes, 0) << what << b;
            EXPECT_EQ (a.counts (id (b, "auto")).changes, 0) << what << b;
        }
        EXPECT_EQ (a.processor->parameterGroupSequence.load(), sequence) << what;
    };
    // A single bad band refuses the whole capture: bands 0 and 1 have finite corrections and must
    // stay untouched too.
    run ("NaN on one band", [] (EditorActions& a) { a.processor->autoGainAppliedDb[2] = std::nanf (""); });
    run ("infinite", [] (EditorActions& a) { a.processor->autoGainAppliedDb[1] = INFINITY; });
    run ("odd sequence", [] (EditorActions& a) { a.processor->bandStructureSequence = 3; });
    // Bits 3 and 4 name bands that do not exist with a count of three, so no band is left to
    // write.
    run ("selection beyond the count", [] (EditorActions& a) { a.editor->selectionMask = 0b11000; });
    run ("while binding", [] (EditorActions& a) { a.editor->bindingInProgress = true; });
}

//==============================================================================
// EQ point panel

enum class Where
{
    above,
    below,
    beside,
    // Above the point and also clear of the plot's middle line, for points in the lower half.
    aboveInUpperHalf,
    // The same place, but with too little room, so the panel has to be smaller than its normal
    // height.
    shrunkInUpperHalf
};

struct PanelCase
{
    const char* name;
    int width, height;     // editor size; height 0: the layout's
    bool analyserFullSize; // the analyser covers the whole window (else the layout places it)
    float fx, fy;          // point position as fractions of the analyser's plot: x of width, y of height
    Where where;
};

class EditorEqPanel : public ::testing::TestWithParam<PanelCase>
{
};

// Rebuilds the analyser's plot area from its size to place a point, then checks that the panel
// stays inside the margins, does not cover the point and lies on the expected side.
TEST_P (EditorEqPanel, FloatsBesideItsPointInsideTheWindow)
{
    const auto c = GetParam();
    EditorActions a (1, true);
    auto& e = *a.editor;
    // A height of 0 means the normal aspect ratio: 950 wide gives 706 high.
    e.setSize (c.width, c.height > 0 ? c.height : (int)std::round (c.width * 0.743f));
    auto& an = *e.spectrumAnalyzer;
    // Done after setSize, because a resize lays the analyser out again and would undo these
    // bounds.
    if (c.analyserFullSize)
        an.setBounds (e.getLocalBounds());
    const float aw = (float)an.getWidth(), ah = (float)an.getHeight();
    const float plotTop = 0.08f * ah;
    // The plot loses 16% of the height and a strip proportional to the width. For 950 x 706 that
    // is 706 - 112.96 - 23.275, about 569.8, starting at 56.5. The lower limit of 0 covers windows
    // too shallow for any plot.
    const float plotH = std::max (0.0f, ah - 0.16f * ah - 0.025f * (aw - 0.02f * aw));
    const juce::Point<float> position (c.fx * aw, plotTop + c.fy * plotH);
    e.showEqDetailPanel (3, position);
    auto& panel = *e.eqDetailPanel;
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.boundPoint, 3);

    // Sizes are given in units of a 950-wide editor. The gap of 8 units is 4 pixels at 500, 8 at
    // 950 and 16 at 1880.
    const double s = c.width / 950.0;
    const int gap = std::max (1, (int)std::lround (8 * s));
    const int header = (int)std::lround (0.048 * c.width);
    const auto b = panel.getBounds();
    // The point is given in analyser coordinates and the panel's bounds in editor coordinates, so
    // they can be compared only after this conversion.
    const auto node = e.getLocalPoint (&an, position);
    EXPECT_GE (b.getX(), gap) << b.toString();
    EXPECT_LE (b.getRight(), e.getWidth() - gap) << b.toString();
    EXPECT_GE (b.getY(), header + gap) << b.toString();
    EXPECT_LE (b.getBottom(), e.getHeight() - gap) << b.toString();
    EXPECT_FALSE (b.toFloat().expanded (4.0f).contains (node)) << "covers its point " << b.toString();
    const float middle = e.getLocalPoint (&an, juce::Point<float> (0.0f, plotTop + plotH / 2.0f)).y;
    switch (c.where)
    {
        case Where::above:
            EXPECT_LT (b.getBottom(), node.y);
            break;
        case Where::aboveInUpperHalf:
        case Where::shrunkInUpperHalf:
            EXPECT_LT (b.getBottom(), node.y);
            // At least 5 pixels above the middle line, with half a pixel allowed for rounding to
            // whole bounds.
            EXPECT_LE (b.getBottom(), middle - 5.0f + 0.5f);
            if (c.where == Where::shrunkInUpperHalf)
            {
                EXPECT_LT (b.getHeight(), (int)std::lround (64 * c.width / 950.0));
            }
            break;
        case Where::below:
            EXPECT_GT (b.getY(), node.y);
            break;
        case Where::beside:
            EXPECT_TRUE (b.getRight() < node.x || b.getX() > node.x) << b.toString();
            break;
    }
    // Ordinary points: 180 x 64 units unless the window or the upper half forces it smaller.
    if (c.height == 0 && (c.where == Where::above || c.where == Where::below))
    {
        EXPECT_EQ (b.getWidth(), (int)std::lround (180 * s));
        EXPECT_EQ (b.getHeight(), (int)std::lround (64 * s));
    }
    else
    {
        EXPECT_LE (b.getWidth(), (int)std::lround (180 * s));
        // A reduced panel must shrink in both directions. The tolerance is wide because
        // whole-pixel rounding shifts the ratio noticeably on a small panel.
        EXPECT_NEAR ((double)b.getWidth() / b.getHeight(), 180.0 / 64.0, 0.15);
    }
}

std::vector<PanelCase> panelCases()
{
    std::vector<PanelCase> cases;
    // Widths below, at and above the 950 reference, so that scaling is checked in both directions.
    for (int w : { 500, 950, 1880 })
    {
        cases.push_back ({ "TopOfTheLayout", w, 0, false, 0.5f, 0.02f, Where::above });
        cases.push_back ({ "MiddleOfTheLayout", w, 0, false, 0.4f, 0.45f, Where::above });
        cases.push_back ({ "LowerHalf", w, 0, true, 0.3f, 0.85f, Where::aboveInUpperHalf });
        cases.push_back ({ "TopOfAFullWindowPlot", w, 0, true, 0.5f, 0.0f, Where::below });
        cases.push_back ({ "LeftCornerAtTheTop", w, 0, true, 0.0f, 0.0f, Where::below });
        cases.push_back ({ "RightCornerAtTheTop", w, 0, true, 1.0f, 0.0f, Where::below });
        cases.push_back ({ "RightCornerAtTheBottom", w, 0, false, 1.0f, 1.0f, Where::above });
    }
    // Windows too low for the usual placement: the panel has to move beside its point or shrink.
    cases.push_back ({ "RightEdgeInAShallowWindow", 500, 90, true, 0.99f, 0.49f, Where::beside });
    cases.push_back ({ "MiddleOfAShallowWindow", 500, 90, true, 0.5f, 0.49f, Where::beside });
    cases.push_back ({ "LowerHalfOfAShallowWindow", 500, 90, true, 0.5f, 0.9f, Where::shrunkInUpperHalf });
    cases.push_back ({ "LowerHalfOfAShortWindow", 950, 200, true, 0.2f, 0.95f, Where::shrunkInUpperHalf });
    return cases;
}

// The width is part of the name because the same cases repeat for three widths and test names must
// be unique, as in LowerHalf500 and LowerHalf950.
INSTANTIATE_TEST_SUITE_P (Cases, EditorEqPanel, ::testing::ValuesIn (panelCases()),
                          [] (const auto& info)
                          { return std::string (info.param.name) + std::to_string (info.param.width); });

TEST (EditorEqPanelSize, HarmonicPeakIsTallerAndReselectingOnlyMoves)
{
    EditorActions a (1, true);
    auto& e = *a.editor;
    // At 950 wide one unit is one pixel, so the sizes below can be compared directly.
    e.setSize (950, 706);
    auto& an = *e.spectrumAnalyzer;
    const juce::Point<float> position (0.5f * an.getWidth(), 0.5f * an.getHeight());
    // Type 5 needs a panel of 94 units where type 1 takes 64. The type is set first because the
    // panel's height is chosen when it is shown.
    a.set ("scEq3_type", 5.0f);
    e.showEqDetailPanel (3, position);
    EXPECT_EQ (e.eqDetailPanel->getWidth(), 180);
    EXPECT_EQ (e.eqDetailPanel->getHeight(), 94);
    a.set ("scEq4_type", 1.0f);
    e.showEqDetailPanel (4, position);
    EXPECT_EQ (e.eqDetailPanel->getHeight(), 64);
    EXPECT_EQ (e.eqDetailPanel->boundPoint, 4);

    // Another child in front: a re-selection of the same point moves the panel without raising it.
    juce::Component cover;
    e.addAndMakeVisible (cover);
    const int coverIndex = e.getIndexOfChildComponent (&cover);
    e.showEqDetailPanel (4, position + juce::Point<float> (40.0f, 0.0f));
    EXPECT_EQ (e.getIndexOfChildComponent (&cover), coverIndex);
    EXPECT_GT (e.getIndexOfChildComponent (&cover), e.getIndexOfChildComponent (e.eqDetailPanel.get()));
    // The panel is centred on its point: 40 to the right for the shift, less 90, half of its 180
    // width.
    EXPECT_EQ (e.eqDetailPanel->getX(), (int)std::lround (e.getLocalPoint (&an, position).x) + 40 - 90);
    e.removeChildComponent (&cover);

    // 500 pixels wide: a 95 x 34 panel for an ordinary point.
    e.setSize (500, 372);
    // The position is worked out again from the analyser's new size; the scale of 500 / 950 turns
    // 180 x 64 into 94.7 x 33.7, rounded to 95 x 34.
    e.showEqDetailPanel (4, { 0.5f * an.getWidth(), 0.3f * an.getHeight() });
    EXPECT_EQ (e.eqDetailPanel->getWidth(), 95);
    EXPECT_EQ (e.eqDetailPanel->getHeight(), 34);

    // A folded section or no point hides it.
    e.showEqDetailPanel (-1, {});
    EXPECT_FALSE (e.eqDetailPanel->isVisible());
}

TEST (EditorStyle, ListOpensBelowTheButtonClosesAgainAndWaitsForOverlays)
{
    EditorActions a (1, true);
    auto& e = *a.editor;
    auto& an = *e.spectrumAnalyzer;
    // A really selected point with its panel open, so that opening the list has something to
    // clear.
    an.setSelectedNode (2);
    juce::Point<float> position;
    ASSERT_TRUE (an.getSelectedNodePosition (position));
    e.showEqDetailPanel (2, position);
    ASSERT_TRUE (e.eqDetailPanel->isVisible());

    // While the about overlay is open the toggle must do nothing; the same call works once it is
    // closed.
    e.aboutOpen = true;
    e.toggleStyleList();
    EXPECT_FALSE (e.styleList.isVisible());
    e.aboutOpen = false;
    e.toggleStyleList();
    EXPECT_TRUE (e.styleList.isVisible());
    EXPECT_TRUE (e.styleButton.listOpen);
    EXPECT_EQ (e.styleList.getBounds(), e.getLocalBounds());
    EXPECT_EQ (an.getSelectedNode(), -1) << "the EQ point stayed selected under the list";
    EXPECT_FALSE (e.eqDetailPanel->isVisible());
    // In front of everything but the always-on-top notice.
    EXPECT_EQ (e.getIndexOfChildComponent (&e.styleList), e.getIndexOfChildComponent (&e.presetNotice) - 1);
    e.toggleStyleList();
    EXPECT_FALSE (e.styleList.isVisible());
    EXPECT_FALSE (e.styleButton.listOpen);
}
} // namespace
