/*
 * Checks on real pixels that what lies over the gain reduction meter keeps its picture while the
 * meter moves. One suite opens a desktop menu above an on-screen window and compares a screen grab
 * with the menu's own snapshot; the other opens child components inside the editor and compares a
 * clipped repaint with a full render. Both run over the same pairs of contrast and display scale.
 */
#include "PluginEditor.h"

#include "support/DesktopWindow.h"
#include "support/EditorHarness.h"
#include "support/RenderHarness.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using GraveloxTest::HostedEditor;
using GraveloxTest::maxDifference;

namespace
{
struct Case
{
    float contrast, scale;
};

// Contrast 0.96 at scale 2 becomes "Contrast96Scale2". Names must differ within a suite: a scale
// of 1.5 would round to 2 and collide. The tests reuse the name for their saved images.
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return "Contrast" + std::to_string (juce::roundToInt (100.0f * info.param.contrast)) + "Scale" +
           std::to_string (juce::roundToInt (info.param.scale));
}

const auto cases = ::testing::Values (Case{ 0.96f, 1.0f }, Case{ 0.96f, 2.0f }, Case{ 1.0f, 1.0f }, Case{ 1.0f, 2.0f });

// Changes the contrast alone and leaves the other graphics settings as they were. The stage has to
// exist exactly when the contrast is more than 0.001 away from 1, so 0.96 needs one and 1.0 must
// have none.
void setContrast (NewProjectAudioProcessorEditor& e, float contrast)
{
    auto s = e.graphicsSettings;
    s.contrast = contrast;
    e.applyGraphicsSettings (s);
    ASSERT_EQ (e.getContrastStage() != nullptr, std::abs (contrast - 1.0f) > 0.001f);
}

/** Every desktop component below (and including) c for which test holds. */
void collect (juce::Component& c, const std::function<bool (juce::Component&)>& test,
              std::vector<juce::Component*>& out)
{
    if (test (c))
        out.push_back (&c);
    for (auto* child : c.getChildren())
        collect (*child, test, out);
}

/** The desktop window holding the open confirmation menu's header rows, or null. */
juce::Component* confirmationWindow()
{
    std::vector<juce::Component*> headers;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            collect (
                *c,
                [] (juce::Component& x) { return dynamic_cast<PresetSelector::MenuLNF::HeaderItem*> (&x) != nullptr; },
                headers);
    // The first row found stands for the whole menu: its top level component is the window itself.
    // Null tells callers that no such menu is open.
    return headers.empty() ? nullptr : headers.front()->getTopLevelComponent();
}

/** Moves both meter bars by a few dB, as the audio does, and lets the window's display refresh run. */
void driveMeter (NewProjectAudioProcessor& p, int steps, int ms)
{
    for (int i = 0; i < steps; ++i)
    {
        // The bars stay within 4 to 20 and 2 to 20 dB. The steps 5 and 7 share no factor with 17
        // and 19, so successive levels always differ: bar 0 gets 4, 9, 14, 19, 7 and so on.
        p.gainReductionDb[0] = (float)(4 + (i * 5) % 17);
        p.gainReductionDb[1] = (float)(2 + (i * 7) % 19);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }
}

//======================================================================================================
class EditorMenuAboveMeter : public ::testing::TestWithParam<Case>
{
};

// The "Restore Factory Presets and Init?" confirmation opens over the meter while the meter moves: what the
// screen shows inside the menu is the menu's own drawing, at the window's contrast and at the display scale.
TEST_P (EditorMenuAboveMeter, TheScreenShowsTheMenuWhereItLies)
{
    const auto c = GetParam();
    if (! GraveloxTest::prepareTestDisplay() || ! GraveloxTest::canGrabScreen())
        GTEST_SKIP() << "needs an X display of 24-bit colour (run under xvfb-run)";
    auto& desktop = juce::Desktop::getInstance();
    desktop.setGlobalScaleFactor (c.scale);
    // Restores the process-wide scale on every way out, skips and failed assertions included.
    // Declared before the processor and editor, it is destroyed after them.
    struct ScaleBack
    {
        ~ScaleBack() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
    } scaleBack;
    // Read after the scale is set: JUCE reports display areas in logical pixels, the unit of the
    // window bounds compared below.
    const auto screen = desktop.getDisplays().getPrimaryDisplay()->totalArea;

    NewProjectAudioProcessor p;
    p.editorWidth = 620;
    HostedEditor h (p);
    auto& e = *h.editor;
    setContrast (e, c.contrast);
    h.fitParent();
    if (! screen.contains (h.parent.getBounds().withPosition (0, 0)))
        GTEST_SKIP() << "screen too small";
    h.parent.setTopLeftPosition (0, 0);
    h.parent.addToDesktop (0);
    h.parent.setVisible (true);
    if (h.parent.getPeer() == nullptr)
        GTEST_SKIP() << "no window";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    GraveloxTest::focusWindow (h.parent);
    // JUCE popup menus dismiss themselves when the process is not in the foreground, so without
    // the focus the menu could be gone before the grab.
    ASSERT_TRUE (juce::Process::isForegroundProcess());

    e.presetSelector->confirmFactoryRestore();
    auto* menu = confirmationWindow();
    ASSERT_NE (menu, nullptr);
    const auto menuArea = menu->getScreenBounds();
    const auto meterArea = e.gainReductionMeter->getScreenBounds();
    ASSERT_TRUE (menuArea.intersects (meterArea)) << "the menu must lie over the meter";

    driveMeter (p, 40, 25);
    // Looked up afresh because the menu pointer would dangle had the menu closed during the loop;
    // it is used again only after this check.
    ASSERT_NE (confirmationWindow(), nullptr) << "the menu closed by itself";
    ASSERT_GT (e.gainReductionMeter->reductionDb[0], 0.0f) << "the meter never moved";

    // Logical to physical pixels, less one pixel on each side: at scale 2 a menu at (10, 20) sized
    // 200 by 100 is grabbed from (21, 41) at 398 by 198.
    const auto physical = (menuArea.toFloat() * c.scale).getSmallestIntegerContainer().reduced (1);
    const auto shot = GraveloxTest::grabScreen (physical);
    const auto own = menu->createComponentSnapshot (menu->getLocalBounds(), true, c.scale);
    GraveloxTest::Render{ shot, c.scale }.save ("menu-over-meter-screen-" +
                                                caseName (::testing::TestParamInfo<Case> (c, 0)));
    juce::Image ownCropped (juce::Image::RGB, shot.getWidth(), shot.getHeight(), true);
    {
        // Same size as the grab. Drawing the snapshot at (-1, -1) drops the first row and column
        // that the grab left out, so equal indices mean the same menu pixel.
        juce::Graphics g (ownCropped);
        g.drawImageAt (own, -1, -1);
    }
    EXPECT_LE (maxDifference (shot, ownCropped), 2);

    // The window around the menu still shows the moving meter.
    const auto belowMenu = meterArea.getIntersection (juce::Rectangle<int>::leftTopRightBottom (
        meterArea.getX(), menuArea.getBottom() + 2, meterArea.getRight(), meterArea.getBottom()));
    EXPECT_FALSE (belowMenu.isEmpty());

    menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    h.parent.removeFromDesktop();
}

INSTANTIATE_TEST_SUITE_P (Window, EditorMenuAboveMeter, cases, caseName);

//======================================================================================================
struct CoverCase
{
    const char* name;
    std::function<juce::Component*(NewProjectAudioProcessorEditor&)> open;
};

class EditorChildrenAboveMeter : public ::testing::TestWithParam<Case>
{
};

// Lists, the notice and the overlays are children of the window: a repaint of the moving meter under them, as
// the window paints it (one region, through the contrast stage when it is installed), draws the same pixels as
// a full render, and an opaque list keeps its pixels over the meter.
TEST_P (EditorChildrenAboveMeter, MeterRepaintsKeepWhatLiesAbove)
{
    const auto c = GetParam();
    const CoverCase covers[] = {
        { "styleList",
          [] (NewProjectAudioProcessorEditor& e) -> juce::Component*
          {
              e.toggleStyleList();
              return &e.styleList;
          } },
        { "notice",
          [] (NewProjectAudioProcessorEditor& e) -> juce::Component*
          {
              e.showPresetNotice ("Cannot load preset", "The file is damaged.", true);
              return &e.presetNotice;
          } },
        { "options",
          [] (NewProjectAudioProcessorEditor& e) -> juce::Component*
          {
              e.showOverlayMenu (1);
              // Ends the fade at once, since a panel caught halfway could differ between the
              // renders for reasons other than the meter.
              e.optionsPanel->setAlpha (1.0f);
              e.overlayFadeActive = false;
              return e.optionsPanel.get();
          } },
    };
    for (const auto& cover : covers)
    {
        SCOPED_TRACE (cover.name);
        NewProjectAudioProcessor p;
        HostedEditor h (p);
        auto& e = *h.editor;
        setContrast (e, c.contrast);
        auto* above = cover.open (e);
        ASSERT_TRUE (above != nullptr && above->isVisible());
        const auto meter = e.getLocalArea (e.gainReductionMeter.get(), e.gainReductionMeter->getLocalBounds());
        ASSERT_TRUE (above->getBounds().intersects (meter));
        const auto before = h.render (c.scale);

        auto& m = *e.gainReductionMeter;
        // The new levels go straight into the meter, so both later pictures show 20 and 9 dB while
        // the first holds the old ones.
        const float previous[2] = { m.reductionDb[0], m.reductionDb[1] };
        m.reductionDb[0] = 20.0f;
        m.reductionDb[1] = 9.0f;
        m.repaintChangedBars (previous, false);

        // As a window peer paints: one context clipped to the invalidated region.
        juce::Image painted = before.createCopy();
        {
            // The clip is in device pixels and is given before the scale transform, which applies
            // to the logical coordinates used in painting. Pixels outside it keep the earlier
            // picture, as the target is a copy of it.
            juce::RectangleList<int> device ((meter.toFloat() * c.scale).getSmallestIntegerContainer());
            juce::LowLevelGraphicsSoftwareRenderer context (painted, {}, device);
            context.addTransform (juce::AffineTransform::scale (c.scale));
            juce::Graphics g (context);
            h.parent.paintEntireComponent (g, true);
        }
        const auto after = h.render (c.scale);
        // Two device pixels are trimmed at each edge, where rounding of the scaled region could
        // mix old and new pixels.
        const auto inner = (meter.toFloat() * c.scale).getSmallestIntegerContainer().reduced (2);
        EXPECT_LE (maxDifference (painted, after, inner), 1);
        GraveloxTest::Render{ painted, c.scale }.save (juce::String ("meter-under-") + cover.name + "-" +
                                                       caseName (::testing::TestParamInfo<Case> (c, 0)));
        if (cover.name == juce::String ("styleList"))
        {
            // Only the part of the list over the meter counts. It is held against the picture
            // taken before the levels changed, so a bar showing through would fail.
            const auto list = (e.styleList.getListArea().getIntersection (meter).toFloat() * c.scale)
                                  .getSmallestIntegerContainer()
                                  .reduced (2);
            ASSERT_FALSE (list.isEmpty());
            EXPECT_EQ (maxDifference (painted, before, list), 0) << "the meter drew over the style list";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Window, EditorChildrenAboveMeter, cases, caseName);
} // namespace
