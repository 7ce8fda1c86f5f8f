/*
 * Checks the layout, key handling and painting of a message card that is centred over a darkened
 * backdrop. The helper show fills a notice in a fixed order, and the tests then read its
 * rectangles, send it keys or paint it into an image. Sizes come from one scale, taken from the
 * tighter of width / 940 and height / 340. The later tests compare the kept picture of the card
 * with a direct drawing and count how often it is rebuilt.
 */
#include "ui/panels/GraveloxPresetNotice.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

// Title, fonts and the error flag are plain fields set after setBounds, and the error flag changes
// the card's height, so resized() is called again by hand. The caret goes to 0 last, once the
// message has its final size, so that a long text is shown from its first line.
void show (GraveloxPresetNotice& n, int w, int h, bool error, const juce::String& title, const juce::String& text)
{
    n.setBounds (0, 0, w, h);
    n.title = title;
    n.isError = error;
    n.titleFont = regular();
    n.messageFont = regular();
    n.cardColour = juce::Colour (20, 21, 25);
    n.iconColour = juce::Colour (210, 153, 14);
    n.message.setText (text, false);
    n.setVisible (true);
    n.resized();
    n.message.setCaretPosition (0);
}

// std::lround rounds halves away from zero, so 2.5 becomes 3.
int r (double v)
{
    return (int)std::lround (v);
}

// For 500 by 620 the width decides: 500 / 940 = 0.532, which gives an error card of 271 by 124.
// For 30 by 10 the ratio falls below 0.1 and is held there; the card would be 51 by 23 and is cut
// to the component's 30 by 10.
TEST (GraveloxPresetNotice, CardAndButtonFollowTheScale)
{
    struct Case
    {
        int w, h;
        bool error;
    };
    for (auto c : { Case{ 940, 340, false }, Case{ 940, 340, true }, Case{ 1880, 1000, false }, Case{ 500, 620, true },
                    Case{ 60, 20, false }, Case{ 30, 10, true } })
    {
        GraveloxPresetNotice n;
        show (n, c.w, c.h, c.error, "Preset saved", "Saved.");
        const double s = std::max (0.1, std::min (c.h / 340.0, c.w / 940.0));
        EXPECT_FLOAT_EQ (n.getScale(), (float)s);
        const int cw = std::min (c.w, r (510 * s));
        const int ch = std::min (c.h, r ((c.error ? 234 : 192) * s));
        EXPECT_EQ (n.getCardBounds(), juce::Rectangle<int> ((c.w - cw) / 2, (c.h - ch) / 2, cw, ch)) << c.w;
        // At the smallest sizes the button or the message may shrink to nothing, and an empty
        // rectangle is accepted there in place of containment.
        EXPECT_TRUE (n.getCardBounds().contains (n.okButton.getBounds()) || n.okButton.getBounds().isEmpty());
        EXPECT_TRUE (n.getCardBounds().contains (n.message.getBounds()) || n.message.getBounds().isEmpty());
        EXPECT_LE (n.okButton.getWidth(), r (104 * s));
    }

    GraveloxPresetNotice n;
    show (n, 940, 340, false, "T", "M");
    // At scale 1 the card is centred at (940 - 510) / 2 = 215 and (340 - 192) / 2 = 74, so it ends
    // at 266. The button stands 16 above that edge, at 215, and the message fills the room from
    // 128 to 10 above the button.
    EXPECT_EQ (n.getCardBounds(), juce::Rectangle<int> (215, 74, 510, 192));
    EXPECT_EQ (n.okButton.getBounds(), juce::Rectangle<int> (418, 266 - 16 - 35, 104, 35));
    EXPECT_EQ (n.getTitleArea(), juce::Rectangle<int> (237, 90, 466, 29));
    EXPECT_EQ (n.message.getBounds(), juce::Rectangle<int> (237, 128, 466, 215 - 10 - 128));
    EXPECT_FLOAT_EQ (n.message.getFont().getHeight(), 19.0f);
}

// Other keys return true as well, so they do not travel on to components behind the notice, but
// they leave it open.
TEST (GraveloxPresetNotice, EscapeAndReturnCloseAndEveryKeyIsConsumed)
{
    struct Case
    {
        juce::KeyPress key;
        bool closes;
    };
    for (const auto& c :
         { Case{ juce::KeyPress (juce::KeyPress::escapeKey), true },
           Case{ juce::KeyPress (juce::KeyPress::returnKey), true }, Case{ juce::KeyPress ('a'), false },
           Case{ juce::KeyPress (juce::KeyPress::spaceKey), false } })
    {
        GraveloxPresetNotice n;
        show (n, 940, 340, false, "T", "M");
        EXPECT_TRUE (n.keyPressed (c.key));
        EXPECT_EQ (n.isVisible(), ! c.closes) << c.key.getTextDescription();
    }
    GraveloxPresetNotice n;
    show (n, 940, 340, false, "T", "M");
    n.okButton.onClick();
    EXPECT_FALSE (n.isVisible());
}

// The text must be taller than its box for the caret check to mean anything. With the caret at 0,
// a small y shows that the view has not been scrolled down.
TEST (GraveloxPresetNotice, LongMessageScrollsFromTheTop)
{
    GraveloxPresetNotice n;
    juce::String text;
    for (int i = 0; i < 60; ++i)
        text << "Line " << i << " of a long report about presets that could not be read.\n";
    show (n, 940, 340, true, "Load failed", text);
    EXPECT_EQ (n.message.getCaretPosition(), 0);
    EXPECT_GT (n.message.getTextHeight(), n.message.getHeight());
    EXPECT_LT (n.message.getCaretRectangle().getY(), 5); // the first line is in view
}

// paint is called directly, which leaves out child components. The message and the button are
// therefore missing from the image, and light ink can come only from the title.
TEST (GraveloxPresetNotice, PaintsIconTitleAndRule)
{
    for (bool error : { false, true })
        for (bool withTitle : { true, false })
        {
            GraveloxPresetNotice n;
            show (n, 940, 340, error, withTitle ? "Preset saved" : "", "Message");
            for (float scale : { 1.0f, 2.0f })
            {
                const auto img = GraveloxTest::renderPaint (940, 340, scale, [&] (juce::Graphics& g) { n.paint (g); });
                // backdrop: black at 0.49 outside the card
                EXPECT_NEAR (img.at (5.0f, 5.0f).getAlpha(), 125, 1);
                const auto ta = n.getTitleArea();
                // The icon colour (210, 153, 14) passes this filter, while the card colour (20,
                // 21, 25) fails on red. The second filter asks for bright and nearly grey pixels,
                // so it passes the title and not the icon.
                auto amber = [] (juce::Colour c) { return c.getRed() > 120 && c.getBlue() < 60 && c.getAlpha() > 200; };
                auto light = [] (juce::Colour c) { return c.getBrightness() > 0.6f && c.getSaturation() < 0.2f; };
                const auto icon = img.inkWhereLogical (amber);
                ASSERT_FALSE (icon.isEmpty());
                // the icon's ring spans 2 R = 20 around (title left + 12.5, title centre)
                EXPECT_NEAR (icon.getCentreX(), ta.getX() + 12.5f, 1.5f);
                // The error icon sits one pixel higher than the other one.
                EXPECT_NEAR (icon.getCentreY(), ta.getCentreY() + (error ? -1.0f : 0.0f), 1.5f);
                EXPECT_NEAR (icon.getWidth(), 21.0f, 2.0f);
                const auto text = img.inkWhereLogical (light);
                EXPECT_EQ (text.isEmpty(), ! withTitle);
                if (withTitle)
                {
                    // The title starts after the icon's 25 and a gap of 8, so at x = 237 + 33 =
                    // 270, with one pixel allowed for soft glyph edges.
                    EXPECT_GE (text.getX(), ta.getX() + 25.0f + 8.0f - 1.0f);
                    EXPECT_TRUE (ta.toFloat().expanded (1.0f).contains (text));
                }
                if (scale == 2.0f && withTitle)
                    img.save (error ? "notice-error-x2" : "notice-info-x2");
            }
        }
}
} // namespace

namespace
{
// Expects two images of the same size, as b is read at the coordinates of a.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

// paint draws from a kept picture of the card and paintCard draws the card directly. Both go onto
// the same grey, so shadow and backdrop are compared as they look when mixed with a background.
TEST (GraveloxPresetNotice, KeptCardEqualsTheDirectDrawingAndRebuildsOnlyOnChange)
{
    for (bool error : { false, true })
        for (float scale : { 1.0f, 2.0f })
        {
            GraveloxPresetNotice n;
            show (n, 940, 340, error, "Preset saved", "Saved.");
            const auto kept = GraveloxTest::renderPaint (
                940, 340, scale, [&] (juce::Graphics& g) { n.paint (g); }, juce::Colours::darkgrey);
            const auto direct = GraveloxTest::renderPaint (
                940, 340, scale,
                [&] (juce::Graphics& g)
                {
                    g.fillAll (juce::Colours::black.withAlpha (0.49f));
                    n.paintCard (g);
                },
                juce::Colours::darkgrey);
            // the soft shadow is composited once more: a few levels of rounding at most
            EXPECT_LE (largestDifference (kept.image, direct.image), 3) << error << " x" << scale;
            // The direct drawing has run by now too and has not added to the count.
            EXPECT_EQ (n.getCardRebuildCount(), 1);

            for (int i = 0; i < 50; ++i)
                GraveloxTest::renderPaint (940, 340, scale, [&] (juce::Graphics& g) { n.paint (g); });
            EXPECT_EQ (n.getCardRebuildCount(), 1);

            // The title is a plain field and nothing is called after setting it, so paint itself
            // has to notice that the kept card is out of date.
            n.title = "Preset deleted";
            GraveloxTest::renderPaint (940, 340, scale, [&] (juce::Graphics& g) { n.paint (g); });
            EXPECT_EQ (n.getCardRebuildCount(), 2);
            // Twice the width and height doubles the scale, and the card is rebuilt once more.
            n.setBounds (0, 0, 1880, 680);
            GraveloxTest::renderPaint (1880, 680, scale, [&] (juce::Graphics& g) { n.paint (g); });
            EXPECT_EQ (n.getCardRebuildCount(), 3);
            if (! error)
                kept.save (scale == 1.0f ? "notice-kept-card-x1" : "notice-kept-card-x2");
        }

    // Off whole-number densities the card is drawn directly.
    GraveloxPresetNotice n;
    show (n, 940, 340, false, "Preset saved", "Saved.");
    GraveloxTest::renderPaint (940, 340, 1.25f, [&] (juce::Graphics& g) { n.paint (g); });
    // The count starts at 0 and stays there, as density 1.25 does not use a kept card.
    EXPECT_EQ (n.getCardRebuildCount(), 0);
}
} // namespace
