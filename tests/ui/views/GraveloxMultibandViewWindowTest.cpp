#include "support/EditorHarness.h"
#include "ui/views/MultibandViewRig.h"

#include <gtest/gtest.h>

namespace
{
using GraveloxTest::BandGestureRecorder;
using GraveloxTest::HostedEditor;
using GraveloxTest::ScopedFakeClock;

// The editor on screen with the multiband tab and three bands: an edge dragged with real mouse events through
// the window's peer previews during the drag and commits once on release.
TEST (MultibandViewWindow, EdgeDraggedWithRealMouseEventsCommitsOnce)
{
    // Under Xvfb the editor's window setup ends in an X error before the test body; without an X display JUCE
    // still gives the window a peer, which is all this needs.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "runs without an X display";
    ScopedFakeClock clock;
    NewProjectAudioProcessor processor;
    processor.sidechainPanelOpen = true;
    processor.editorWidth = 940;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    processor.setPlain ("mbCount", 3.0f);
    const float edges[] = { 20.0f, 200.0f, 200.0f, 2000.0f, 2000.0f, 20000.0f };
    for (int b = 0; b < 3; ++b)
    {
        processor.setPlain (GraveloxMB::rangeId (b, false), edges[2 * b]);
        processor.setPlain (GraveloxMB::rangeId (b, true), edges[2 * b + 1]);
    }

    HostedEditor h (processor);
    h.parent.addToDesktop (0);
    h.parent.setVisible (true);
    auto& e = *h.editor;
    e.multibandTabSelected = true;
    e.updateBandPanelVisibility();
    auto* peer = h.parent.getPeer();
    if (peer == nullptr || ! e.multibandView->isShowing())
        GTEST_SKIP() << "no window";
    auto& v = *e.multibandView;
    v.syncBands();
    ASSERT_EQ (v.cachedBandCount, 3);
    ASSERT_FALSE (v.plot().isEmpty());

    BandGestureRecorder recorder (processor);
    const auto grip = v.linkedGrip (3).getCentre();
    const auto toPeer = [&] (juce::Point<float> p) { return h.parent.getLocalPoint (&v, p); };
    auto t = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> p, juce::ModifierKeys mods)
    {
        t += 20;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, toPeer (p), mods, 1.0f, 0.0f, t);
    };
    const auto held = juce::ModifierKeys::leftButtonModifier;
    send (grip, {});
    send (grip, held);
    EXPECT_EQ (v.dragEdge, 3);
    EXPECT_TRUE (v.bandDragging);
    for (int i = 1; i <= 8; ++i)
        send (grip.translated (8.0f * (float)i, 0.0f), held);
    EXPECT_EQ (processor.bandPreviewCount.load(), 3);
    EXPECT_EQ (recorder.values, 0);
    const auto preview = processor.bandRanges (3);
    EXPECT_GT (preview[1].high, 2100.0f);
    send (grip.translated (64.0f, 0.0f), {});
    EXPECT_FALSE (v.bandDragging);
    EXPECT_EQ (processor.bandPreviewCount.load(), 0);
    EXPECT_EQ (recorder.values, 2) << "the pair's two edges, once each";
    EXPECT_EQ (recorder.begins, recorder.ends);
    const auto after = processor.bandRanges (3);
    EXPECT_NEAR (after[1].high, preview[1].high, 0.05f);
    EXPECT_EQ (after[1].high, after[2].low);
    h.parent.removeFromDesktop();
}
} // namespace
