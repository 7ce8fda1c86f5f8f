/*
 * Checks an about panel by building it at chosen widths, reading the bounds of its child
 * components and sampling rendered pixels. makePanel supplies a freshly laid out panel, while the
 * two marks are drawn on their own. Expected positions are rounded term by term with nearestEven
 * and then added, so a layout that adds first and rounds afterwards can miss by a pixel. The link
 * test needs StubOpener on PATH before it clicks: it holds the openers at a gate file, releases
 * them, then runs the message loop until none is pending.
 */
#include "ui/panels/AboutPanel.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"
#include "ui/look/GraveloxRounding.h"
#include "ui/panels/GraveloxAboutLinks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace
{
juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

// The panel covers the band from 0.048 to 0.432 of the width: 940 gives top 45, bottom 406 and
// height 361. Both edges are rounded before the subtraction, and the height stays at least 1.
std::unique_ptr<AboutPanel> makePanel (int width)
{
    auto p =
        std::make_unique<AboutPanel> (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular());
    const int top = juce::roundToInt (0.048 * width);
    const int bottom = juce::roundToInt (0.432 * width);
    p->setBounds (0, top, width, std::max (1, bottom - top));
    return p;
}

TEST (AboutPanel, LayoutAtTheDesignWidth)
{
    // At 940 the scale is 1. The content width is 940 - 2 * 28 - 12 = 872; taking off the gap of
    // 44 and halving leaves columns of 414. The right column therefore starts at 414 + 44 = 458,
    // and its inset of 9 gives the x of 467 seen below.
    auto p = makePanel (940);
    EXPECT_EQ (p->productNameLabel.getBounds(), juce::Rectangle<int> (40, 11, 365, 28));
    EXPECT_EQ (p->productMark.getBounds(), juce::Rectangle<int> (9, 16, 21, 17));
    // 493 is 467 + 10 + 16, because 10.5 and 16.5 both go down to their even neighbour.
    EXPECT_EQ (p->makerNameLabel.getBounds(), juce::Rectangle<int> (493, 11, 370, 28));
    EXPECT_EQ (p->makerMark.getBounds(), juce::Rectangle<int> (467, 16, 16, 16));
    EXPECT_EQ (p->versionLabel.getBounds(), juce::Rectangle<int> (9, 85, 396, 38));
    EXPECT_EQ (p->legalButton.getBounds(), juce::Rectangle<int> (467, 283, 396, 32));
    EXPECT_FLOAT_EQ (p->content.dividerX, 436.0f);
    EXPECT_FLOAT_EQ (p->content.dividerTop, 12.0f);
    EXPECT_FLOAT_EQ (p->content.dividerBottom, 321.0f);
    // The last button ends the content at 283 + 32 + 17 = 332, but the viewport is 361 - 16 = 345
    // high, so at this width the content is stretched to 345.
    EXPECT_EQ (p->content.getHeight(), std::max (332, p->viewport.getHeight()));
    EXPECT_EQ (p->viewport.getBounds(), juce::Rectangle<int> (28, 8, 907, p->getHeight() - 16));
    EXPECT_EQ (p->closeButton.getBounds(), juce::Rectangle<int> (901, 3, 28, 28));
    EXPECT_EQ (p->content.getWidth(), 872);
    EXPECT_EQ (p->copyrightLabel.getText(),
               juce::String (juce::CharPointer_UTF8 ("\xc2\xa9 2026 Torvindal. All rights reserved.")));
    EXPECT_EQ (p->versionLabel.getText(), "0.9.0 (Beta)");
}

TEST (AboutPanel, LayoutFollowsTheWidthWithHalvesToEven)
{
    // 1880: s = 2 (no halves); 1000: 10.5 s = 11.17; 1880 / 2.5 = 752 gives 10.5 s = 8.4; 2820: 10.5 s = 31.5 -> 32,
    // 16.5 s = 49.5 -> 50 (halves to even both ways).
    for (int width : { 500, 752, 1000, 1880, 2820 })
    {
        auto p = makePanel (width);
        const double s = width / 940.0;
        auto r = [&] (double k) { return GraveloxRounding::nearestEven (k * s); };
        // Recomputes the layout in whole numbers. At 1000: m = 30, A = 1000 - 60 - 13 = 927, g =
        // 47 and c = 440. The lower bounds r (250) and r (140) do not take effect at the widths
        // listed above.
        const int m = r (28), A = std::max (width - 2 * m - r (12), r (250)), g = r (44), c = (A - g) / 2;
        const int x0 = r (9), x1 = c + g + r (9), w = std::max (c - 2 * r (9), r (140));
        EXPECT_EQ (p->productNameLabel.getBounds(),
                   juce::Rectangle<int> (x0 + r (20.74) + r (10.5), r (11), w - r (20.74) - r (10.5), r (28)))
            << width;
        EXPECT_EQ (p->makerNameLabel.getBounds(),
                   juce::Rectangle<int> (x1 + r (10.5) + r (16.5), r (11), w - r (10.5) - r (16.5), r (28)))
            << width;
        EXPECT_EQ (p->makerMark.getHeight(), r (15.5)) << width;
        EXPECT_EQ (p->checkUpdatesButton.getBounds(), juce::Rectangle<int> (x0, r (213), w, r (32))) << width;
        EXPECT_EQ (p->websiteButton.getBounds(), juce::Rectangle<int> (x1, r (178), w, r (32))) << width;
        // g / 2 is an integer division done before the cast: at 1000 it gives 440 + 23 = 463, not
        // 463.5.
        EXPECT_FLOAT_EQ (p->content.dividerX, (float)(c + g / 2)) << width;
        EXPECT_EQ (p->content.getHeight(), std::max (p->viewport.getHeight(), r (283) + r (32) + r (17))) << width;
    }
    EXPECT_EQ (GraveloxRounding::nearestEven (31.5), 32);
    EXPECT_EQ (GraveloxRounding::nearestEven (10.5), 10);
}

TEST (AboutPanel, MarksDrawTheirBarsAndChevrons)
{
    AboutPanel::GraveloxMark mark;
    mark.colour = juce::Colour (210, 153, 14);
    mark.setSize (488, 400); // k = 10, origin (0, 0)
    for (float scale : { 1.0f, 2.0f })
    {
        const auto img = GraveloxTest::renderComponent (mark, scale);
        // bar centres: x = (0.85 + bx + 1.55) k; the tall middle bar spans the full height
        for (float bx : { 0.0f, 11.0f, 22.0f, 33.0f, 44.0f })
            EXPECT_EQ (img.at ((0.85f + bx + 1.55f) * 10.0f, 200.0f), mark.colour) << bx;
        // One k below the top edge the middle bar is already filled, while the first bar is still
        // clear at 10 k.
        EXPECT_EQ (img.at ((0.85f + 22.0f + 1.55f) * 10.0f, 10.0f), mark.colour);
        EXPECT_EQ (img.at ((0.85f + 0.0f + 1.55f) * 10.0f, 100.0f).getAlpha(), 0); // first bar starts at 14 k
        EXPECT_EQ (img.at (80.0f, 200.0f).getAlpha(), 0);                          // between bars
    }
    AboutPanel::TorvindalMark maker;
    maker.setSize (420, 400);
    const auto img = GraveloxTest::renderComponent (maker, 2.0f);
    EXPECT_EQ (img.at (60.0f, 200.0f), juce::Colour (204, 199, 175));  // inside the front chevron
    EXPECT_EQ (img.at (200.0f, 200.0f), juce::Colour (118, 122, 134)); // inside the back chevron
    img.save ("about-maker-mark-x2");

    // A mark without width must leave the target blank. The first paint just has to return; the
    // second is compared with an empty ink rectangle.
    AboutPanel::GraveloxMark empty;
    empty.setSize (0, 10);
    juce::Image target (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (target);
    empty.paint (g);
    EXPECT_EQ (GraveloxTest::renderPaint (4, 4, 1.0f, [&] (juce::Graphics& gg) { empty.paint (gg); }).ink(),
               juce::Rectangle<int>());
}

TEST (AboutPanel, LongStatementWrapsInsideItsHeight)
{
    auto p = makePanel (940);
    // Changing the text after the layout keeps the label's bounds from the 940 panel, so the
    // longer sentence has to wrap inside them.
    p->statementLabel.setText ("Independent audio software. Free to use, supported by donations. And more.",
                               juce::dontSendNotification);
    const auto& l = p->statementLabel;
    const auto img = GraveloxTest::renderComponent (p->statementLabel, 2.0f);
    const auto ink = img.inkLogical (40);
    ASSERT_FALSE (ink.isEmpty());
    // The slack of 0.5 logical units is one device pixel at scale 2.
    EXPECT_LE (ink.getBottom(), (float)l.getHeight() + 0.5f);
    EXPECT_GT (ink.getHeight(), 18.0f * 1.2f); // two lines
    EXPECT_LE (ink.getRight(), (float)l.getWidth() + 0.5f);
}

TEST (AboutPanel, BrightnessTintAndSmallChanges)
{
    auto p = makePanel (940);
    // A step of 0.0005 is ignored and the old value stays, while the step to 1.002 below is large
    // enough to be stored.
    p->setShownBrightness (1.0005f);
    EXPECT_FLOAT_EQ (p->getShownBrightness(), 1.0f);
    p->setShownBrightness (1.002f);
    EXPECT_FLOAT_EQ (p->getShownBrightness(), 1.002f);

    struct Case
    {
        float b;
    };
    p->setShownBrightness (1.0f);
    const auto base = GraveloxTest::renderComponent (*p, 1.0f);
    for (auto c : { Case{ 0.6f }, Case{ 1.3f } })
    {
        // Below 1 the colour is multiplied: a red of 20 at 0.6 becomes 12. Above 1 it moves
        // towards white by 0.3 * (b - 1): at 1.3 that is 9 percent of the way, so 20 becomes about
        // 41. The tolerance of 1.5 absorbs rounding to 8 bits.
        p->setShownBrightness (c.b);
        const auto img = GraveloxTest::renderComponent (*p, 1.0f);
        const auto before = base.at (450.0f, 200.0f);
        const auto after = img.at (450.0f, 200.0f);
        if (c.b < 1.0f)
            EXPECT_NEAR (after.getRed(), before.getRed() * c.b, 1.5);
        else
            EXPECT_NEAR (after.getRed(), before.getRed() + (255 - before.getRed()) * 0.3 * (c.b - 1.0f), 1.5);
    }
    // Back to neutral, so that the saved images show the untinted panel.
    p->setShownBrightness (1.0f);
    GraveloxTest::renderComponent (*p, 1.0f).save ("about-panel-940-x1");
    GraveloxTest::renderComponent (*p, 2.0f).save ("about-panel-940-x2");
}

/** A stub xdg-open first on PATH that waits (up to 20 s) for release(), then appends its arguments and
    parent pid, one line per start. */
struct StubOpener
{
    StubOpener()
        : folder (juce::File::createTempFile ("gravelox-about"))
        , previousPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "")
    {
        // createTempFile only picks an unused name, so the directory still has to be made before
        // the script can be written into it.
        folder.createDirectory();
        const auto stub = folder.getChildFile ("xdg-open");
        // The last argument forces plain line feeds; JUCE's default of carriage return plus line
        // feed would spoil the interpreter line of the script.
        stub.replaceWithText ("#!/bin/sh\ni=0; while [ ! -e '" + gate().getFullPathName() +
                                  "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\necho \"$# $* $PPID\" >> '" +
                                  log().getFullPathName() + "'\n",
                              false, false, "\n");
        // Without the execute bit a PATH search would not run this file.
        stub.setExecutePermission (true);
        ::setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }
    // PATH belongs to the whole process, so it is put back for the tests that run later.
    ~StubOpener()
    {
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    juce::File log() const { return folder.getChildFile ("log"); }
    juce::File gate() const { return folder.getChildFile ("gate"); }
    void release() const { gate().create(); }
    juce::File folder;
    juce::String previousPath;
};

TEST (AboutPanel, EachLinkStartsXdgOpenOnceWithItsAddressAndLeavesNoZombie)
{
    // Must exist before the clicks, since the openers are looked up through PATH. Being declared
    // before the panel, it is also destroyed after it.
    StubOpener stub;
    auto p = makePanel (940);
    auto buttons = p->getLinkButtons();
    for (auto* b : buttons)
        b->onClick();
    // Every opener still waits for its release: no click waited for one.
    EXPECT_FALSE (stub.log().exists()) << "a click waited";
    // Holding the gate shut keeps the openers alive, so the count here does not depend on how fast
    // they run. Had a click waited for its opener, the stub would have given up after 2000 * 0.01
    // s and written the log.
    EXPECT_EQ (p->launcher.pendingCount(), (int)buttons.size());
    stub.release();
    // The deadline turns an opener that is never collected into a failed expectation instead of a
    // hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (p->launcher.pendingCount() > 0 && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (p->launcher.pendingCount(), 0);

    juce::StringArray lines;
    lines.addLines (stub.log().loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 7);
    const auto self = juce::String ((int)::getpid());
    for (size_t i = 0; i < 7; ++i)
    {
        const juce::String address (GraveloxAboutLinks::all[i]);
        EXPECT_TRUE (address.startsWith ("https://"));
        // The leading 1 shows that the address arrived as a single argument, and the trailing pid
        // that the opener is a direct child of this process. The openers finish in no fixed order,
        // so the lines are searched rather than compared by index.
        EXPECT_TRUE (lines.contains ("1 " + address + " " + self)) << address;
    }
    // no zombie child of this process remains
    const auto children = juce::File ("/proc/" + self + "/task/" + self + "/children");
    // Some kernels do not provide this list, in which case the check is skipped. Children that
    // have exited but were not waited for would still be in it.
    if (children.existsAsFile())
    {
        EXPECT_TRUE (children.loadFileAsString().trim().isEmpty());
    }
}
} // namespace
