/*
 * Tests label text drawing at two levels: the fitted function called directly on a graphics
 * context, and whole juce::Label components painted through the shared look. Both routes end in a
 * Render whose pixels are measured for ink bounds, edge positions, line bands or colours.
 * Parameterised suites feed named cases into one test body, and the case name also labels the
 * saved images and the failure output. Labels must drop their look before they go out of scope,
 * since the look is one static object shared by the tests.
 */
#include "ui/look/GraveloxLabelRendering.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

using GraveloxTest::Render;
using GraveloxTest::renderComponent;
using GraveloxTest::renderPaint;

namespace
{
juce::Font montserrat (float height)
{
    return juce::Font (GraveloxFonts::getMontserratRegular()).withHeight (height);
}

// The function-local static is built on first use, not during static initialisation, and it
// outlives the labels that borrow it.
GraveloxLabelLookAndFeel& labelLook()
{
    static GraveloxLabelLookAndFeel look;
    return look;
}

// Sub-pixel x where alpha first rises through half along row py, scanning from the left or the right.
double edgeAt (const Render& r, int py, bool fromLeft)
{
    const int w = r.image.getWidth();
    // Starts one pixel in from the chosen side because each step also needs the previous pixel.
    for (int k = 1; k < w; ++k)
    {
        const int x = fromLeft ? k : w - 1 - k;
        const int prev = fromLeft ? x - 1 : x + 1;
        const double a = r.pixel (x, py).getAlpha(), p = r.pixel (prev, py).getAlpha();
        if (a >= 127.5)
        {
            // Interpolates between the two pixel centres, hence the 0.5. From the left, alpha 0 at
            // pixel 9 and 255 at pixel 10 give f = 0.5 and an edge at 10.0, the left border of
            // pixel 10. From the right the offset is subtracted. The floor of 1 keeps the division
            // defined when the first two pixels are already equally opaque.
            const double f = (127.5 - p) / std::max (a - p, 1.0);
            return fromLeft ? prev + 0.5 + f : prev + 0.5 - f;
        }
    }
    // No pixel reached half alpha. Real edges are positive, so -1 cannot be mistaken for one.
    return -1.0;
}

// Horizontal bands of inked rows.
int inkBands (const Render& r, juce::Colour background)
{
    int bands = 0;
    // A band is counted only on the change from a clear row to an inked one. Text lines whose rows
    // touch would therefore merge into one band, so callers need text that leaves clear rows
    // between lines.
    bool inBand = false;
    for (int y = 0; y < r.image.getHeight(); ++y)
    {
        // The outer two columns on each side are skipped, and the scan stops at the first pixel
        // that differs from the background. The background must be opaque and uniform for the
        // comparison to mean ink.
        bool inked = false;
        for (int x = 2; x < r.image.getWidth() - 2 && ! inked; ++x)
            inked = r.pixel (x, y) != background;
        if (inked && ! inBand)
            ++bands;
        inBand = inked;
    }
    return bands;
}
} // namespace

// Letter spacing as a factor of the font height. The cases pin the precedence: a set property
// wins, even when it is 0 or below the font's own kerning; without one, the larger of the font's
// kerning and 0.105 applies.
struct SpacingCase
{
    const char* name;
    // Empty means the label property is not set at all, which differs from setting it to 0.
    std::optional<double> property;
    float fontKerning;
    float expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
inline void PrintTo (const SpacingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LabelSpacing : public ::testing::TestWithParam<SpacingCase>
{
};

TEST_P (LabelSpacing, ResolvesTheLetterSpacing)
{
    const auto& c = GetParam();
    for (float scale : { 1.0f, 2.0f })
    {
        juce::Label label;
        label.setLookAndFeel (&labelLook());
        label.setBounds (0, 0, 200, 30);
        // Without a border the label's text area is the full 200 x 30, the same rectangle the
        // reference render uses.
        label.setBorderSize ({});
        label.setFont (montserrat (20.0f).withExtraKerningFactor (c.fontKerning));
        label.setJustificationType (juce::Justification::centredLeft);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        // Identical straight letters keep the measured width simple: the left and right ink edges
        // are both stems.
        label.setText ("IIIIII", juce::dontSendNotification);
        if (c.property)
            label.getProperties().set ("graveloxTracking", *c.property);
        const auto spaced = renderComponent (label, scale);

        // The reference has the same letters, font and area, so side bearings cancel out in the
        // width difference.
        const auto unspaced =
            renderPaint (200, 30, scale,
                         [&] (juce::Graphics& g)
                         {
                             g.setColour (juce::Colours::white);
                             g.setFont (montserrat (20.0f));
                             GraveloxLabelRendering::fitted (g, "IIIIII", { 0, 0, 200, 30 },
                                                             juce::Justification::centredLeft, 1, 0.0f, false);
                         });
        // Five gaps between six letters widen by the factor times the font height each.
        const float widening = spaced.inkLogical (40).getWidth() - unspaced.inkLogical (40).getWidth();
        // For the factor 0.105 the expected widening is 5 * 0.105 * 20 = 10.5 units; for 0.04 it
        // is 4.
        EXPECT_NEAR (widening, 5.0f * c.expected * 20.0f, 1.0f) << scale;
        // JUCE asserts when a look is destroyed while components still refer to it, so each label
        // detaches before it dies.
        label.setLookAndFeel (nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, LabelSpacing,
                          ::testing::Values (SpacingCase{ "absent", std::nullopt, 0.0f, 0.105f },
                                             SpacingCase{ "zero", 0.0, 0.0f, 0.0f },
                                             SpacingCase{ "fixed", 0.04, 0.2f, 0.04f },
                                             SpacingCase{ "wideFontKept", std::nullopt, 0.2f, 0.2f },
                                             SpacingCase{ "narrowFontRaised", std::nullopt, 0.05f, 0.105f }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct FitCase
{
    const char* name;
    juce::Justification justification;
};

inline void PrintTo (const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class LabelShrinkToFit : public ::testing::TestWithParam<FitCase>
{
};

// The text is far too wide for the area at font height 20. The test checks that it is scaled down
// as a whole, and that the shrunk text is then placed by the justification rather than left at its
// old baseline.
TEST_P (LabelShrinkToFit, AWideTextShrinksInsideTheAreaAtTheJustifiedPlace)
{
    const auto& c = GetParam();
    const juce::Rectangle<int> area (10, 8, 90, 40);
    for (float scale : { 1.0f, 2.0f })
    {
        // The canvas extends beyond the area on all four sides, 10 units left and right and 8
        // above and below, so text spilling out would leave ink to measure.
        const auto r = renderPaint (110, 56, scale,
                                    [&] (juce::Graphics& g)
                                    {
                                        g.setColour (juce::Colours::white);
                                        g.setFont (montserrat (20.0f));
                                        GraveloxLabelRendering::fitted (g, "HEAVY COMPRESSION", area, c.justification,
                                                                        1, -1.0f, false);
                                    });
        const auto ink = r.inkLogical (0);
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GE (ink.getX(), (float)area.getX());
        EXPECT_LE (ink.getRight(), (float)area.getRight());
        // The ink must fill at least 0.85 * 88 = 74.8 of the 90 units. Text shrunk much further
        // than needed fails here.
        EXPECT_GT (ink.getWidth(), 0.85f * (float)(area.getWidth() - 2)); // shrunk, not cut
        // The limit is 9 units: half of a 14 unit cap height, plus 2. Text squeezed only
        // horizontally would keep its height and fail.
        EXPECT_LT (ink.getHeight(), 0.5f * 20.0f * 0.7f + 2.0f);          // caps shrink with the width

        // Dropping the horizontal flags lets topLeft compare equal to top and bottomRight to
        // bottom; centred falls through to the last branch.
        const auto flags = c.justification.getOnlyVerticalFlags();
        if (flags == juce::Justification::top)
            EXPECT_NEAR (ink.getY(), area.getY(), 3.0f);
        else if (flags == juce::Justification::bottom)
            EXPECT_NEAR (ink.getBottom(), area.getBottom(), 3.0f);
        else
            EXPECT_NEAR (ink.getCentreY(), area.getCentreY(), 2.0f);
        if (scale == 2.0f)
            r.save (juce::String ("label-fit-") + c.name);
    }
}

INSTANTIATE_TEST_SUITE_P (Justifications, LabelShrinkToFit,
                          ::testing::Values (FitCase{ "centred", juce::Justification::centred },
                                             FitCase{ "topLeft", juce::Justification::topLeft },
                                             FitCase{ "bottomRight", juce::Justification::bottomRight }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LabelRendering, ATextThatFitsKeepsItsHeight)
{
    const juce::Rectangle<int> area (0, 0, 120, 40);
    const auto fitted =
        renderPaint (120, 40, 2.0f,
                     [&] (juce::Graphics& g)
                     {
                         g.setColour (juce::Colours::white);
                         g.setFont (montserrat (20.0f));
                         GraveloxLabelRendering::fitted (g, "HIH", area, juce::Justification::centred, 1, -1.0f, false);
                     });
    // JUCE's own drawText with the same font and area serves as the reference for unshrunk text.
    const auto plain = renderPaint (120, 40, 2.0f,
                                    [&] (juce::Graphics& g)
                                    {
                                        g.setColour (juce::Colours::white);
                                        g.setFont (montserrat (20.0f));
                                        g.drawText ("HIH", area, juce::Justification::centred, false);
                                    });
    // Only the vertical extent is compared, in whole device pixels, so horizontal placement may
    // differ between the two.
    EXPECT_EQ (fitted.ink (0).getHeight(), plain.ink (0).getHeight());
    EXPECT_EQ (fitted.ink (0).getY(), plain.ink (0).getY());
}

TEST (LabelRendering, AnAreaTwoPixelsWideShrinksTheTextToOnePixel)
{
    // The canvas is much wider than the 2 unit area, so any overflow would widen the measured ink
    // instead of being cut off at the image border.
    const auto r = renderPaint (20, 20, 2.0f,
                                [&] (juce::Graphics& g)
                                {
                                    g.setColour (juce::Colours::white);
                                    g.setFont (montserrat (14.0f));
                                    GraveloxLabelRendering::fitted (g, "WIDE TEXT", { 5, 0, 2, 20 },
                                                                    juce::Justification::centred, 1, 0.0f, false);
                                });
    EXPECT_LE (r.inkLogical (0).getWidth(), 1.6f);
}

// Pairs a font height with the distance, in logical units, by which the shadow widens the glyph on
// each side.
struct SmearCase
{
    const char* name;
    float fontHeight;
    float smear;
};

inline void PrintTo (const SmearCase& c, std::ostream* os)
{
    *os << c.name;
}

class LabelShadow : public ::testing::TestWithParam<SmearCase>
{
};

// Checks the offset twice, first as the returned number and then as the movement of the glyph's
// edges between a render without shadow and one with it.
TEST_P (LabelShadow, SmearsByTheFontsOffsetEachSide)
{
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ (GraveloxLabelRendering::smearFor (c.fontHeight), c.smear);

    // Rendered large so that a tenth of a unit spans pixels.
    const float scale = 20.0f;
    // At scale 20 the smallest smear of 0.06 covers 1.2 pixels and the largest of 0.14 covers 2.8,
    // which edgeAt can resolve by interpolation.
    const int size = (int)(c.fontHeight * 1.5f);
    auto draw = [&] (bool shadow)
    {
        return renderPaint (size, size, scale,
                            [&] (juce::Graphics& g)
                            {
                                g.setColour (juce::Colours::white);
                                g.setFont (montserrat (c.fontHeight));
                                GraveloxLabelRendering::fitted (g, "I", { 0, 0, size, size },
                                                                juce::Justification::centred, 1, 0.0f, shadow);
                            });
    };
    const auto plain = draw (false), smeared = draw (true);
    // The middle row crosses the single stem of the letter, so there is exactly one edge to find
    // from each side.
    const int row = plain.image.getHeight() / 2;
    const double plainWidth = edgeAt (plain, row, false) - edgeAt (plain, row, true);
    const double smearedWidth = edgeAt (smeared, row, false) - edgeAt (smeared, row, true);
    // Edge positions are in device pixels, so the difference is divided by the scale before it is
    // compared with the smear of both sides.
    EXPECT_NEAR ((smearedWidth - plainWidth) / scale, 2.0 * c.smear, 0.03);
    // The width alone would also match a smear of double size on one side. Checking that the left
    // edge moves out by one smear rules that out.
    EXPECT_NEAR (edgeAt (smeared, row, true) - edgeAt (plain, row, true), -c.smear * scale, 0.4);
}

INSTANTIATE_TEST_SUITE_P (FontSizes, LabelShadow,
                          ::testing::Values (SmearCase{ "small", 5.0f, 0.06f }, SmearCase{ "medium", 20.0f, 0.12f },
                                             SmearCase{ "large", 40.0f, 0.14f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LabelLookAndFeel, LineCountFollowsTheLabelHeight)
{
    const juce::Colour background (0xff202020);
    for (float scale : { 1.0f, 2.0f })
    {
        juce::Label tall, low;
        for (auto* label : { &tall, &low })
        {
            label->setLookAndFeel (&labelLook());
            label->setBorderSize ({});
            label->setFont (montserrat (16.0f));
            // An opaque fill gives inkBands one exact colour to compare with.
            label->setColour (juce::Label::backgroundColourId, background);
            label->setColour (juce::Label::textColourId, juce::Colours::white);
            // A visible outline would ink the top and bottom rows and add bands that are not text.
            label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
            label->setJustificationType (juce::Justification::centred);
            // Short words can wrap at many places in a 70 unit width, and capitals have no
            // descenders to bridge the gap between lines.
            label->setText ("ONE TWO SIX TEN ALL BIG", juce::dontSendNotification);
        }
        tall.setBounds (0, 0, 70, 50); // 50 / 16 gives 3 lines
        low.setBounds (0, 0, 70, 12);  // lower than its font: one line
        const auto tallRender = renderComponent (tall, scale);
        EXPECT_EQ (inkBands (tallRender, background), 3);
        // 12 / 16 is less than one line, yet the label must still show its text, so the count may
        // not drop to 0.
        EXPECT_EQ (inkBands (renderComponent (low, scale), background), 1);
        tallRender.save ("label-three-lines");
        tall.setLookAndFeel (nullptr);
        low.setLookAndFeel (nullptr);
    }
}

// Each part has its own primary colour, so a single channel tells them apart even where they
// blend.
TEST (LabelLookAndFeel, DisabledLabelHalvesTextAndOutlineButNotTheBackground)
{
    juce::Label label;
    label.setLookAndFeel (&labelLook());
    label.setBounds (0, 0, 80, 30);
    label.setFont (montserrat (22.0f));
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setColour (juce::Label::outlineColourId, juce::Colours::blue);
    label.setJustificationType (juce::Justification::centred);
    label.setText ("III", juce::dontSendNotification);

    // Red and blue have no green, so the strongest green value measures the white text alone.
    auto brightest = [] (const Render& r)
    {
        int best = 0;
        for (int y = 2; y < r.image.getHeight() - 2; ++y)
            for (int x = 2; x < r.image.getWidth() - 2; ++x)
                best = std::max (best, (int)r.pixel (x, y).getGreen());
        return best;
    };
    const auto enabled = renderComponent (label, 2.0f);
    label.setEnabled (false);
    const auto disabled = renderComponent (label, 2.0f);
    EXPECT_EQ (brightest (enabled), 255);
    // Half-transparent white over red leaves about 0.5 * 255 = 128 in the green channel.
    EXPECT_NEAR (brightest (disabled), 128, 2);
    EXPECT_EQ (enabled.at (0.2f, 15.0f), juce::Colours::blue);
    // Blue at half alpha over the full red background mixes to about 128 red and 128 blue, which
    // shows that the background lies beneath the outline.
    const auto outline = disabled.at (0.2f, 15.0f);
    EXPECT_NEAR (outline.getRed(), 128, 2);
    EXPECT_NEAR (outline.getBlue(), 128, 2);
    // This point lies inside the outline and left of the centred text, so it shows the bare
    // background at full strength.
    EXPECT_EQ (disabled.at (6.0f, 15.0f), juce::Colours::red);
    EXPECT_EQ (disabled.pixel (12, 4).getAlpha(), 255);
    label.setLookAndFeel (nullptr);
}

TEST (LabelLookAndFeel, EmptyTextStillDrawsBackgroundAndOutline)
{
    // No text is ever set, so this covers the path on which there is nothing to fit but the box
    // must still appear.
    juce::Label label;
    label.setLookAndFeel (&labelLook());
    label.setBounds (0, 0, 40, 20);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setColour (juce::Label::outlineColourId, juce::Colours::blue);
    const auto r = renderComponent (label, 1.0f);
    EXPECT_EQ (r.at (20, 10), juce::Colours::red);
    EXPECT_EQ (r.at (0, 10), juce::Colours::blue);
    label.setLookAndFeel (nullptr);
}

// Each case steers the drawing along a different path: shrinking, shadow, several lines, or
// nothing to draw because the text or the area is empty.
struct StateCase
{
    const char* name;
    juce::String text;
    juce::Rectangle<int> area;
    int lines;
    bool shadow;
};

inline void PrintTo (const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LabelRenderingState : public ::testing::TestWithParam<StateCase>
{
};

TEST_P (LabelRenderingState, LeavesFontColourAndTransformAsFound)
{
    const auto& c = GetParam();
    // The extra kerning makes this font unlike a plain one of the same height, so a font restored
    // without its kerning compares unequal.
    const auto font = montserrat (13.0f).withExtraKerningFactor (0.02f);
    juce::Font after;
    const auto r = renderPaint (40, 40, 2.0f,
                                [&] (juce::Graphics& g)
                                {
                                    // Moves the origin to the canvas centre. The text areas then
                                    // start at (20, 20), clear of the probe points near the top
                                    // left corner.
                                    g.addTransform (juce::AffineTransform::translation (20.0f, 20.0f));
                                    g.setFont (font);
                                    g.setColour (juce::Colours::lime);
                                    GraveloxLabelRendering::fitted (g, c.text, c.area, juce::Justification::centred,
                                                                    c.lines, -1.0f, c.shadow);
                                    after = g.getCurrentFont();
                                    // Under the original transform this square lands exactly on
                                    // (0, 0) to (4, 4). If a scale of 0.5 about the origin had
                                    // leaked from the call, it would land on 10 to 12 and miss the
                                    // probe.
                                    g.fillRect (juce::Rectangle<int> (0, 0, 4, 4).translated (-20, -20));
                                });
    EXPECT_EQ (after, font);
    // Inside the square: proves both that the colour is still lime and that the transform is
    // unchanged. The next probe lies just outside it and catches a square drawn too large.
    EXPECT_EQ (r.at (2.0f, 2.0f), juce::Colours::lime);
    EXPECT_EQ (r.at (6.0f, 6.0f).getAlpha(), 0);
}

INSTANTIATE_TEST_SUITE_P (Paths, LabelRenderingState,
                          ::testing::Values (StateCase{ "oneLine", "WIDE TEXT HERE", { 0, 0, 20, 10 }, 1, false },
                                             StateCase{ "shadow", "TEXT", { 0, 0, 20, 10 }, 1, true },
                                             StateCase{ "lines", "TWO WORDS", { 0, 0, 20, 20 }, 2, false },
                                             StateCase{ "emptyText", "", { 0, 0, 20, 10 }, 1, true },
                                             StateCase{ "emptyArea", "TEXT", { 0, 0, 0, 10 }, 1, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
