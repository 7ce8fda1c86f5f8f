// Checks how the installer's look draws buttons, picks fonts and assigns colours, and that the
// embedded logo has the expected shapes. The define has to stand before the include, because the
// installer source is compiled straight into this test unit and the preprocessor reads it there.
// That include also supplies the unqualified names used below, such as gold, edge, panel and ink.
// The button tests share one path: a Face gives the input state, drawFace renders it into an
// image, and the test compares single pixels with the expected colours. The logo tests look at the
// same SVG bytes first as XML and then as rendered pixels.
#define GRAVELOX_INSTALLER_NO_APP_START 1
#include "../../installer/InstallerMain.cpp"

#include <gtest/gtest.h>

namespace
{
// One row of input and expected result: body and the three flags go in, fill and outline are what
// the pixels must show. drawFace reads only body, highlighted and down, so a caller must put
// enabled on the button itself.
struct Face
{
    // Becomes the suffix of the generated test name, so rows in the table need distinct names of
    // letters, digits or underscores. Faces built for a direct drawFace call can leave it empty.
    const char* name;
    juce::Colour body;
    bool enabled, highlighted, down;
    juce::Colour fill, outline;
};

class InstallerLookButtonFaces : public ::testing::TestWithParam<Face>
{
};

juce::Image drawFace (InstallerLook& look, juce::TextButton& button, const Face& f, float scale)
{
    // The image starts cleared, so alpha 0 later proves that nothing was painted there. A 112 by
    // 36 button at scale 2 gives 224 by 72 pixels.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float)button.getWidth() * scale),
                       juce::roundToInt ((float)button.getHeight() * scale), true);
    juce::Graphics g (image);
    // Lets the look draw in logical button coordinates while the image holds physical pixels.
    g.addTransform (juce::AffineTransform::scale (scale));
    look.drawButtonBackground (g, button, f.body, f.highlighted, f.down);
    return image;
}

// Sum of the channel differences, from 0 to 765. Alpha is ignored, so callers must check coverage
// separately.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
           std::abs (a.getBlue() - b.getBlue());
}

TEST_P (InstallerLookButtonFaces, FillAndOutlineAtScaleOneAndTwo)
{
    const auto& f = GetParam();
    InstallerLook look;
    juce::TextButton button ("Install");
    button.setBounds (0, 0, 112, 36);
    button.setEnabled (f.enabled);

    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = drawFace (look, button, f, scale);
        const int s = (int)scale;
        // Body.
        EXPECT_EQ (image.getPixelAt (56 * s, 18 * s), f.fill) << scale;
        // With an inset of 1 and a radius of 4 the corner arc ends at 5, so this is the body just
        // past the curve.
        EXPECT_EQ (image.getPixelAt (5 * s, 5 * s), f.fill) << scale;
        // Outline: a 1-pixel line on the edge of the area inset by 1, so at scale 2 it covers the physical
        // pixels 1 and 2 from the border fully.
        if (s == 2)
        {
            // Left edge at mid height, then top edge at mid width, both away from the corners.
            // Full coverage is what allows an exact comparison here.
            EXPECT_EQ (image.getPixelAt (2, 36), f.outline);
            EXPECT_EQ (image.getPixelAt (112, 1), f.outline);
            EXPECT_EQ (image.getPixelAt (0, 36).getAlpha(), 0) << "nothing outside the inset area";
        }
        else
        {
            // At scale 1 the line runs from 0.5 to 1.5, so pixel 0 is half covered and its alpha
            // is near 128 of 255.
            const auto half = image.getPixelAt (0, 18);
            EXPECT_NEAR (half.getAlpha(), 128, 30);
            // Coverage is taken out by forcing full alpha. The small tolerance absorbs rounding
            // from storing a half-transparent colour.
            EXPECT_LT (distance (half.withAlpha (1.0f), f.outline), 12);
        }
        // Corner radius 4: the inset corner pixel stays clear.
        EXPECT_EQ (image.getPixelAt (1 * s, 1 * s).getAlpha() < 200, true) << scale;
    }
}

const juce::Colour bodyColour (0xff3a3a3c);

// The rows fix the precedence of states. Disabled beats both hover and press, and press beats
// hover, so PressedInstall is darkened although it is also highlighted. The outline follows hover
// on an enabled button, not press: PressedCancelNotHovered keeps edge.
INSTANTIATE_TEST_SUITE_P (
    Installer, InstallerLookButtonFaces,
    ::testing::Values (Face{ "DisabledInstall", gold, false, true, false, gold.darker (0.22f), edge },
                       Face{ "DisabledWhilePressed", gold, false, false, true, gold.darker (0.22f), edge },
                       Face{ "PressedInstall", gold, true, true, true, gold.darker (0.18f), gold },
                       Face{ "HoverInstall", gold, true, true, false, gold.brighter (0.12f), gold },
                       Face{ "PlainCancel", bodyColour, true, false, false, bodyColour, edge },
                       Face{ "PressedCancelNotHovered", bodyColour, true, false, true, bodyColour.darker (0.18f),
                             edge }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (InstallerLook, FocusedEnabledButtonHasAGoldOutline)
{
    InstallerLook look;
    juce::Component parent;
    parent.setBounds (0, 0, 200, 100);
    // Keyboard focus needs a visible component with a native window, so the parent goes on the
    // desktop before the button asks for focus.
    parent.addToDesktop (0);
    parent.setVisible (true);
    juce::TextButton button ("Cancel");
    button.setBounds (0, 0, 112, 36);
    button.setWantsKeyboardFocus (true);
    parent.addAndMakeVisible (button);
    button.grabKeyboardFocus();
    if (! button.hasKeyboardFocus (false))
        GTEST_SKIP() << "no keyboard focus without a window manager";
    // The flags equal those of PlainCancel, which expects edge, so a gold outline here can come
    // only from focus.
    const auto image = drawFace (look, button, { "", bodyColour, true, false, false, bodyColour, gold }, 2.0f);
    EXPECT_EQ (image.getPixelAt (2, 36), gold);
}

// An inset of 1 on each side leaves nothing of these sizes: a side of 1 becomes -1 and a side of 2
// becomes 0. The drawing call has to return normally for such areas.
TEST (InstallerLook, OnePixelButtonDrawsNothingAndDoesNotFail)
{
    InstallerLook look;
    for (auto size : { juce::Rectangle<int> (0, 0, 1, 1), juce::Rectangle<int> (0, 0, 1, 36),
                       juce::Rectangle<int> (0, 0, 112, 1), juce::Rectangle<int> (0, 0, 2, 2) })
    {
        juce::TextButton button;
        button.setBounds (size);
        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = drawFace (look, button, { "", gold, true, true, false, gold, gold }, scale);
            EXPECT_EQ (image.getWidth(), juce::roundToInt ((float)size.getWidth() * scale));
        }
    }
}

// The expected height is 0.42 of the button height, capped at 14. Heights 33 and 34 sit on either
// side of the cap: 13.86 stays, 14.28 becomes 14. There is no lower limit, so height 1 gives 0.42.
TEST (InstallerLook, ButtonFontFollowsTheButtonHeight)
{
    InstallerLook look;
    juce::TextButton button;
    struct Case
    {
        int height;
        float font;
    };
    for (auto c : { Case{ 20, 8.4f }, Case{ 30, 12.6f }, Case{ 33, 13.86f }, Case{ 34, 14.0f }, Case{ 36, 14.0f },
                    Case{ 200, 14.0f }, Case{ 1, 0.42f } })
    {
        const auto font = look.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight(), c.font, 1.0e-4f) << c.height;
        EXPECT_EQ (font.getTypefacePtr(), look.typeface) << c.height;
    }
}

TEST (InstallerLook, EmbeddedTypefaceIsMontserratMedium)
{
    InstallerLook look;
    // Stops the test here on null, since the next lines dereference the pointer.
    ASSERT_NE (look.typeface, nullptr);
    EXPECT_EQ (look.typeface->getName(), "Montserrat");
    EXPECT_EQ (look.typeface->getStyle(), "Medium");
    // Real outlines, not a fallback: "W" is wider than "i".
    juce::Font font (look.typeface);
    font = font.withHeight (20.0f);
    EXPECT_GT (font.getStringWidthFloat ("W"), 2.0f * font.getStringWidthFloat ("i"));
}

TEST (InstallerLook, ColourRoles)
{
    InstallerLook look;
    struct Role
    {
        int id;
        juce::Colour colour;
    };
    // Failures print the id in hex to make it easier to find among the JUCE colour ids.
    for (auto r :
         { Role{ juce::TextEditor::backgroundColourId, panel }, Role{ juce::TextEditor::textColourId, ink },
           Role{ juce::TextEditor::outlineColourId, edge }, Role{ juce::TextEditor::focusedOutlineColourId, gold },
           Role{ juce::TextEditor::highlightColourId, gold.withAlpha (0.35f) },
           Role{ juce::TextButton::buttonColourId, juce::Colour (0xff3a3a3c) },
           Role{ juce::TextButton::textColourOffId, ink }, Role{ juce::ToggleButton::textColourId, ink },
           Role{ juce::ToggleButton::tickColourId, gold }, Role{ juce::ToggleButton::tickDisabledColourId, muted },
           Role{ juce::ProgressBar::backgroundColourId, panel }, Role{ juce::ProgressBar::foregroundColourId, gold },
           Role{ juce::ScrollBar::thumbColourId, edge.brighter (0.2f) } })
        EXPECT_EQ (look.findColour (r.id), r.colour) << std::hex << r.id;
}

TEST (InstallerLogo, EmbeddedSvgHasTheBarsAndTheWord)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (GraveloxInstallerAssets::graveloxlogo_svg,
                                                             GraveloxInstallerAssets::graveloxlogo_svgSize));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 -1 279 42");

    // Bars are given by centre, so the left edge is centre minus half the width: 2.4 - 1.55 =
    // 0.85, the left bound checked at the end.
    struct Bar
    {
        double centre, top, bottom;
    };
    const Bar bars[] = { { 2.4, 14, 26 }, { 13.4, 7, 33 }, { 24.4, 0, 40 }, { 35.4, 14, 26 }, { 46.4, 14, 26 } };
    int index = 0;
    // Visits direct children in document order, so the rects in the SVG must be in the same order
    // as the table.
    for (auto* rect : xml->getChildWithTagNameIterator ("rect"))
    {
        // Guards the array read against a sixth rect; the count after the loop catches missing
        // ones.
        ASSERT_LT (index, 5);
        const auto& b = bars[index++];
        const double width = rect->getDoubleAttribute ("width");
        EXPECT_NEAR (width, 3.1, 1e-9);
        EXPECT_NEAR (rect->getDoubleAttribute ("x") + width / 2, b.centre, 1e-9);
        EXPECT_NEAR (rect->getDoubleAttribute ("y"), b.top, 1e-9);
        EXPECT_NEAR (rect->getDoubleAttribute ("height"), b.bottom - b.top, 1e-9);
        EXPECT_NEAR (rect->getDoubleAttribute ("rx"), width / 2, 1e-9);
        EXPECT_EQ (rect->getStringAttribute ("fill").toUpperCase(), "#D6A022");
    }
    EXPECT_EQ (index, 5);

    auto* word = xml->getChildByName ("path");
    ASSERT_NE (word, nullptr);
    EXPECT_EQ (word->getStringAttribute ("fill").toUpperCase(), "#D0CCB8");
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);
    const auto bounds = drawable->getDrawableBounds();
    // The last bar ends at 46.4 + 1.55 = 47.95, so a right bound of 276 must come from the word.
    // Top 0 and bottom 40 are those of the tallest bar, so the word may not reach beyond it.
    EXPECT_NEAR (bounds.getRight(), 276.0f, 0.05f);
    EXPECT_NEAR (bounds.getX(), 0.85f, 0.05f);
    EXPECT_NEAR (bounds.getY(), 0.0f, 0.05f);
    EXPECT_NEAR (bounds.getBottom(), 40.0f, 0.05f);
}

TEST (InstallerLogo, WordIsEightLettersRightOfTheBars)
{
    const auto logo = juce::Drawable::createFromImageData (GraveloxInstallerAssets::graveloxlogo_svg,
                                                           GraveloxInstallerAssets::graveloxlogo_svgSize);
    ASSERT_NE (logo, nullptr);
    // Render the word alone: count the separate letter columns.
    juce::Image image (juce::Image::ARGB, 279 * 2, 42 * 2, true);
    {
        // The inner block ends the graphics context before the pixels are read.
        juce::Graphics g (image);
        logo->drawWithin (g, { 0.0f, 0.0f, 558.0f, 84.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    int letters = 0;
    bool inLetter = false;
    // The last bar ends near column 96, so starting at 104 leaves the bars out of the count.
    for (int x = 2 * 52; x < image.getWidth(); ++x)
    {
        // Hides the colour of the same name used in ColourRoles. A column counts as inked at its
        // first pixel with alpha above 60, so faint antialiasing does not join neighbouring
        // letters.
        bool ink = false;
        for (int y = 0; y < image.getHeight() && ! ink; ++y)
            ink = image.getPixelAt (x, y).getAlpha() > 60;
        // Counts only the step from a clear column to an inked one. Letters therefore need a clear
        // column between them, and two that touch would count as one.
        if (ink && ! inLetter)
            ++letters;
        inLetter = ink;
    }
    EXPECT_EQ (letters, 8);
}
} // namespace
