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
    explicit EditorActions (int bands, bool sidechainOpen = false)
        : processor (std::make_unique<NewProjectAudioProcessor>())
    {
        processor->sidechainPanelOpen = sidechainOpen;
        setBandCount (bands);
        editor = std::make_unique<NewProjectAudioProcessorEditor> (*processor);
        gestures = std::make_unique<GestureCounter> (*processor);
    }
    ~EditorActions()
    {
        editor.reset();
        gestures.reset();
    }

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
    float plain (const juce::String& id) const
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }
    /** Writes a plain value as the host would, outside the counter. */
    void set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
    GestureCounter::Counts counts (const juce::String& id) const { return gestures->of (index (id)); }

    static void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    void press (juce::Slider& s)
    {
        s.mouseDown (GraveloxTest::mouseEventAt (s, s.getLocalBounds().getCentre().toFloat()));
    }
    void release (juce::Slider& s)
    {
        s.mouseUp (GraveloxTest::mouseEventAt (s, s.getLocalBounds().getCentre().toFloat()));
    }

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
    int bands, band;
    unsigned mask;
    int active;
    unsigned selection;
};

class EditorBinding : public ::testing::TestWithParam<BindCase>
{
};

TEST_P (EditorBinding, GivesActiveBandSelectionAndAttachments)
{
    const auto c = GetParam();
    EditorActions a (c.bands);
    auto& e = *a.editor;
    e.bindBandControls (c.band, c.mask);
    EXPECT_EQ (e.activeBand, c.active);
    EXPECT_EQ (e.selectionMask, c.selection);
    EXPECT_EQ (a.processor->selectedBand.load(), c.active);
    EXPECT_EQ ((int)a.processor->getParameters().state.getProperty ("ui_multibandSelected", -9), c.active);
    EXPECT_EQ (e.multibandView->selectionMask, c.selection);
    EXPECT_EQ (e.multibandView->activeBand, c.active);
    const bool group = (c.selection & (c.selection - 1)) != 0;
    for (int slot = 0; slot < 11; ++slot)
    {
        EXPECT_EQ (e.bandSlotAttachment (slot) == nullptr, group) << slot;
        EXPECT_EQ (e.groupAttachments[(size_t)slot] == nullptr, ! group) << slot;
    }
    // The controls show the active band.
    a.set (id (c.active, "threshold"), 17.3f);
    EXPECT_NEAR (e.thresholdKnob.getValue(), 17.3, 0.051);
    EXPECT_EQ (a.gestures->openGestures(), 0);
}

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
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override
        {
            count += p.toString() == "ui_multibandSelected" ? 1 : 0;
        }
        int count = 0;
    } changes;
    a.processor->getParameters().state.addListener (&changes);
    e.queueBandControlBinding (1, 0);
    e.queueBandControlBinding (3, 0b1010);
    EXPECT_EQ (e.activeBand, 2) << "bound synchronously";
    a.pump();
    EXPECT_EQ (e.activeBand, 3);
    EXPECT_EQ (e.selectionMask, 0b1010u);
    EXPECT_EQ (changes.count, 1) << "two requests gave two bindings";
    a.processor->getParameters().state.removeListener (&changes);
}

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
    EditorActions a (5);
    auto& e = *a.editor;
    a.set (id (3, "threshold"), 30.0f);
    a.set (id (1, "threshold"), 10.0f);
    e.bindBandControls (1, 0b1010);
    a.gestures->clear();

    a.press (e.thresholdKnob);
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
    for (int b : { 0, 2, 4 })
        EXPECT_EQ (a.counts (id (b, "threshold")).changes, 0) << b;
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);

    // A change outside a drag: begin, set and end once per band.
    a.gestures->clear();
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
    int toBand;
    unsigned toMask;
    bool close; // the editor is deleted mid-drag instead of re-bound
};

class EditorRebindMidDrag : public ::testing::TestWithParam<RebindCase>
{
};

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
        a.editor.reset();
    }
    else
    {
        e.bindBandControls (c.toBand, c.toMask);
        e.gainKnob.setValue (5.0, juce::sendNotificationSync);
        a.release (e.gainKnob);
        // The drag moved the new binding.
        EXPECT_NEAR (a.plain (id (e.activeBand, "gain")), 5.0f, 1e-4f);
    }
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);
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
    e.optionsOpen = true;
    e.selectBandPanel (true);
    EXPECT_FALSE (e.multibandTabSelected);
    EXPECT_FALSE (e.sidechainOpen);
    e.optionsOpen = false;
    e.selectBandPanel (true);
    EXPECT_TRUE (e.multibandTabSelected);
    EXPECT_TRUE ((bool)a.processor->getParameters().state.getProperty ("ui_multibandTab"));
    EXPECT_TRUE (e.sidechainOpen);
    EXPECT_TRUE (a.processor->sidechainPanelOpen);
    EXPECT_TRUE ((bool)a.processor->getParameters().state.getProperty ("ui_sidechainPanelOpen"));
    EXPECT_TRUE (e.foldAnimating);
}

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
} // namespace
