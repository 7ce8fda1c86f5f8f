/*
 * Drags a floating band panel with synthetic mouse events inside a hosted editor and checks that
 * the selected equaliser point follows it in frequency and gain. A click on the point's marker
 * selects it, the panel is shown for the same point, and one press, two moves and a release carry
 * both along. A recorder on the processor outlives the editor, so it also sees gestures that end
 * while the editor is being destroyed.
 */
#include "PluginEditor.h"
#include "support/EditorHarness.h"
#include "support/GestureRecorder.h"
#include "support/MouseEvents.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using GraveloxTest::GestureRecorder;
using GraveloxTest::HostedEditor;
using GraveloxTest::mouseEventAt;
using GraveloxTest::plainValue;

// The editor's bindings of the panel's drag hooks move the selected point in the analyser.
TEST (SidechainEqPanelDragInEditor, ThePointFollowsThePanelAndGesturesBalance)
{
    GraveloxTest::ScopedFakeClock clock;
    NewProjectAudioProcessor processor;
    processor.sidechainPanelOpen = true;
    processor.editorWidth = 950;
    GestureRecorder recorder (processor);
    {
        HostedEditor h (processor);
        auto& a = *h.editor->spectrumAnalyzer;
        auto& panel = *h.editor->eqDetailPanel;
        ASSERT_GT (a.getWidth(), 0);

        juce::Point<float> marker;
        a.setSelectedNode (2);
        ASSERT_TRUE (a.getSelectedNodePosition (marker));
        a.mouseDown (mouseEventAt (a, marker));
        a.mouseUp (mouseEventAt (a, marker, 1, {}));
        ASSERT_EQ (a.getSelectedNode(), 2);

        panel.showBand (2);
        // Fixed bounds make the end position predictable: 200 + 90 = 290 and 150 - 30 = 120.
        panel.setBounds (200, 150, 180, 64);
        const double before = plainValue (processor, "scEq2_freq");
        // Converted at the moment of each call, because the panel moves under the mouse and local
        // coordinates taken earlier would be stale.
        auto at = [&] (juce::Point<int> screen)
        { return mouseEventAt (panel, panel.getLocalPoint (nullptr, screen).toFloat()); };
        // Taken once, before the panel moves. Later offsets count from this press, so the second
        // move means 90 px in total, not 60 + 90.
        const auto press = panel.getScreenBounds().getTopLeft() + juce::Point<int> (40, 12);
        panel.mouseDown (at (press));
        ASSERT_TRUE (panel.draggingPanel);
        EXPECT_EQ (a.getExternalDrag().point, 2);
        panel.mouseDrag (at (press + juce::Point<int> (60, -20)));
        panel.mouseDrag (at (press + juce::Point<int> (90, -30)));
        panel.mouseUp (at (press + juce::Point<int> (90, -30)));
        EXPECT_FALSE (panel.draggingPanel);
        EXPECT_EQ (a.getExternalDrag().point, -1);

        // The point moved right and up by the mouse's offset (30 px more frequency than the first step).
        const auto plot = a.getPlotBounds();
        // Inverts a logarithmic axis of three decades from 20 Hz. On a plot 900 px wide, 90 px is
        // 0.3 decade, about twice the frequency.
        const double expected = std::pow (
            10.0, std::log10 (20.0) +
                      3.0 * (SpectrumAnalyzer::frequencyToX (before, plot) + 90.0f - plot.getX()) / plot.getWidth());
        EXPECT_NEAR (plainValue (processor, "scEq2_freq"), expected, 0.01 * expected);
        EXPECT_GT (plainValue (processor, "scEq2_gain"), 0.5f);
        EXPECT_EQ (panel.getPosition(), juce::Point<int> (290, 120));
        EXPECT_TRUE (recorder.balanced()) << recorder.describe();
        EXPECT_TRUE (recorder.allWritesInsideGestures());

        // Destruction mid-drag: the editor ends the armed drag.
        panel.mouseDown (at (panel.getScreenBounds().getTopLeft() + juce::Point<int> (40, 12)));
        ASSERT_TRUE (panel.draggingPanel);
    }
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}
