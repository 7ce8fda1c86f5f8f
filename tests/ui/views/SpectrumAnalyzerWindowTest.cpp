#include "ui/views/AnalyserRig.h"

#include <gtest/gtest.h>

using GraveloxTest::AnalyserRig;

// The display-refresh entry runs only while the analyser is on screen: off screen it reads nothing
// and requests nothing.
TEST (SpectrumAnalyzerWindow, DisplayRefreshDoesNothingWhileNotShowing)
{
    AnalyserRig rig (48000.0);
    const auto x = GraveloxTest::periodicTones ({ { 171, 0.5 } }, 800);
    rig.push (x, x);
    ASSERT_FALSE (rig.analyser.isShowing());
    for (int i = 0; i < 10; ++i)
        rig.analyser.onDisplayRefresh (10.0 + i / 60.0);
    EXPECT_EQ (rig.analyser.getCounters().repaintRequests, 0);
    EXPECT_EQ (rig.analyser.getCounters().transforms, 0);
    EXPECT_EQ (rig.processor.analyserFifo.getNumReady(), 800);
}
