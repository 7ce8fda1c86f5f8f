/*
 * Checks that the editor's overlays follow its size and accent colour and really paint something.
 * The painting test judges a rendered panel by how many different colours it holds, and the others
 * read the children's fields after a change.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"

#include <gtest/gtest.h>

#include <set>

using GraveloxTest::HostedEditor;
using GraveloxTest::ScopedFakeClock;

namespace
{
/** Distinct pixel colours inside a logical area of a render made at a scale. */
size_t distinctColours (const juce::Image& image, juce::Rectangle<int> area, float scale)
{
    // The area is given in logical units and the image in device pixels, so x 10 to 50 becomes 20
    // to 100 at scale 2. The loops clip it to the image.
    const auto a = area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    std::set<juce::uint32> seen;
    for (int y = std::max (0, a.getY()); y < std::min (image.getHeight(), a.getBottom()); ++y)
        for (int x = std::max (0, a.getX()); x < std::min (image.getWidth(), a.getRight()); ++x)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return seen.size();
}
} // namespace

TEST (EditorOverlays, HelpBubbleScaleFollowsTheWindowWidth)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    NewProjectAudioProcessorEditor e (p);
    for (int w : { 500, 1184, 2368 })
    {
        // Height is scaled along with width to keep the window's proportions.
        e.setSize (w, e.getHeight() * w / std::max (1, e.getWidth()));
        // Width 500 expects about 0.42, 1184 expects 1 and 2368 expects 2. The width the editor
        // really took is used, in case it differs from the request.
        EXPECT_NEAR (e.helpPopup.uiScale, std::max (0.1f, (float)e.getWidth() / 1184.0f), 1e-3f) << w;
    }
}

TEST (EditorOverlays, OptionsAndAboutPaintTheirContentAtBothScales)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    // The casts give both pointers one type, which the braced list needs.
    for (juce::Component* panel :
         { static_cast<juce::Component*> (e.optionsPanel.get()), static_cast<juce::Component*> (e.aboutPanel.get()) })
    {
        ASSERT_NE (panel, nullptr);
        panel->setVisible (true);
        panel->toFront (false);
        // Eight units are trimmed from each side, so the panel's edge does not add to the count.
        const auto area = panel->getBounds().reduced (8);
        ASSERT_FALSE (area.isEmpty());
        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = h.render (scale);
            // A flat card would give one colour; the texture, captions and buttons give many.
            EXPECT_GT (distinctColours (image, area, scale), 40u) << panel->getName() << " x" << scale;
        }
        // Hidden again so that it cannot show up in the next panel's render.
        panel->setVisible (false);
    }
}

TEST (EditorOverlays, AccentChangeReachesThePanelsAndTheStyleList)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    NewProjectAudioProcessorEditor e (p);
    const juce::Colour red (0xffe03030);
    e.optionsPanel->setAccentColour (red);
    EXPECT_EQ (e.optionsPanel->accentColour, red);
    EXPECT_EQ (e.optionsPanel->closeButton.accentColour, red);
    EXPECT_EQ (e.optionsPanel->optionsLookAndFeel.accentColour, red);
    e.aboutPanel->setAccentColour (red);
    EXPECT_EQ (e.aboutPanel->productMark.colour, red);
    EXPECT_EQ (e.aboutPanel->closeButton.accentColour, red);
    e.styleList.setAccentColour (red);
    EXPECT_EQ (e.styleList.getAccentColour(), red);
    // The list must hand the colour down to its buttons; the first one stands for them.
    EXPECT_EQ (e.styleList.getOptionButton (0).accentColour, red);
}
