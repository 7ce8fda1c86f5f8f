/*
 * Tests an image effect that maps colour levels through a 256-entry table built from a contrast
 * value. Each test that changes the contrast calls updateTable before filtering, then runs
 * applyToArea, or applyEffect for the drawing path, on small software images and reads pixels
 * back. Opaque greys check the table itself, while raw premultiplied bytes check the conversion to
 * straight colour and back. Further tests cover clipping, other image formats and an invalid
 * image.
 */
#include "ui/look/GraveloxContrastEffect.h"

#include <gtest/gtest.h>

namespace
{
// The expected levels fit (in - 128) * contrast + 128, rounded and limited to 0..255. For 64 at
// 1.4 this is -89.6 + 128 = 38.4, so 38; for 255 at 1.4 it is 305.8, limited to 255. Level 128
// stays where it is at any contrast.
struct GreyCase
{
    float contrast;
    int in;
    int out;
};

class ContrastGreyLevels : public ::testing::TestWithParam<GreyCase>
{
};

// The image is created without clearing because the fill right after it sets every pixel.
juce::Image filled (juce::Image::PixelFormat format, int w, int h, juce::Colour c)
{
    juce::Image image (format, w, h, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), c);
    return image;
}
} // namespace

TEST_P (ContrastGreyLevels, TableAndBothFormatsMapTheLevel)
{
    const auto& c = GetParam();
    GraveloxContrastEffect effect;
    effect.contrast = c.contrast;
    // Setting `contrast` is followed by this call so that the table matches it; the lookup below
    // reads the table.
    effect.updateTable();
    EXPECT_EQ (effect.table[(size_t)c.in], c.out);

    const auto grey = juce::Colour ((juce::uint8)c.in, (juce::uint8)c.in, (juce::uint8)c.in);
    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        auto image = filled (format, 7, 5, grey);
        effect.applyToArea (image, image.getBounds());
        const auto px = image.getPixelAt (3, 2);
        // Opaque pixels must hit the table value exactly. The (c * alpha + 127) >> 8 step worked
        // out in the half-transparent test would turn 229 into 228 at alpha 255, so it cannot be
        // applied to them.
        EXPECT_EQ (px.getRed(), c.out);
        EXPECT_EQ (px.getGreen(), c.out);
        EXPECT_EQ (px.getBlue(), c.out);
        EXPECT_EQ (px.getAlpha(), 255);
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, ContrastGreyLevels,
                          ::testing::Values (GreyCase{ 1.0f, 0, 0 }, GreyCase{ 1.0f, 64, 64 },
                                             GreyCase{ 1.0f, 200, 200 }, GreyCase{ 1.0f, 255, 255 },
                                             GreyCase{ 1.4f, 0, 0 }, GreyCase{ 1.4f, 64, 38 },
                                             GreyCase{ 1.4f, 128, 128 }, GreyCase{ 1.4f, 200, 229 },
                                             GreyCase{ 1.4f, 255, 255 }, GreyCase{ 0.6f, 0, 51 },
                                             GreyCase{ 0.6f, 128, 128 }, GreyCase{ 0.6f, 255, 204 }));

// A new effect must leave images unchanged even if updateTable has not been called yet.
TEST (GraveloxContrastEffect, IdentityAtConstructionForEveryLevel)
{
    GraveloxContrastEffect effect;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ (effect.table[(size_t)i], i);
}

TEST (GraveloxContrastEffect, HalfTransparentPixelKeepsAlphaAndMapsItsStraightColour)
{
    GraveloxContrastEffect effect;
    effect.contrast = 1.4f;
    effect.updateTable();

    juce::Image image (juce::Image::ARGB, 2, 1, true, juce::SoftwareImageType());
    {
        // The inner scope ends this pixel access before the effect opens the image itself.
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        auto* p = data.getPixelPointer (0, 0);
        // Premultiplied: alpha 128, red 50, green 100, blue 0.
        p[juce::PixelARGB::indexA] = 128;
        p[juce::PixelARGB::indexR] = 50;
        p[juce::PixelARGB::indexG] = 100;
        p[juce::PixelARGB::indexB] = 0;
    }
    effect.applyToArea (image, image.getBounds());

    // The bytes are read raw because getPixelAt would convert them back to straight colour and
    // hide the rounding under test.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = data.getPixelPointer (0, 0);
    // red: 50 * 255 / 128 = 99 -> 87 -> (87 * 128 + 127) >> 8 = 43
    // green: 100 * 255 / 128 = 199 -> 227 -> (227 * 128 + 127) >> 8 = 113
    // blue: 0 -> 0
    EXPECT_EQ (p[juce::PixelARGB::indexA], 128);
    EXPECT_EQ (p[juce::PixelARGB::indexR], 43);
    EXPECT_EQ (p[juce::PixelARGB::indexG], 113);
    EXPECT_EQ (p[juce::PixelARGB::indexB], 0);

    // The fully transparent neighbour stays untouched, although the table maps 0 to 0 anyway.
    const auto* q = data.getPixelPointer (1, 0);
    EXPECT_EQ (q[juce::PixelARGB::indexA], 0);
}

// 200 at alpha 10 works out to 200 * 255 / 10 = 5100, far beyond the 256 table entries, so the
// level has to be limited to 255 before the lookup.
TEST (GraveloxContrastEffect, PremultipliedChannelAboveAlphaIsClampedBeforeLookup)
{
    GraveloxContrastEffect effect;
    effect.contrast = 0.6f;
    effect.updateTable();

    juce::Image image (juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        auto* p = data.getPixelPointer (0, 0);
        p[juce::PixelARGB::indexA] = 10;
        p[juce::PixelARGB::indexR] = 200; // not a valid premultiplied value: reads as 255
    }
    effect.applyToArea (image, image.getBounds());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // 255 -> 204 -> (204 * 10 + 127) >> 8 = 8
    EXPECT_EQ (data.getPixelPointer (0, 0)[juce::PixelARGB::indexR], 8);
}

TEST (GraveloxContrastEffect, OnlyTheGivenRectangleChanges)
{
    GraveloxContrastEffect effect;
    effect.contrast = 1.4f;
    effect.updateTable();

    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        auto image = filled (format, 10, 8, juce::Colour (64, 64, 64));
        effect.applyToArea (image, { 2, 3, 4, 2 });
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
            {
                // The rectangle's right and bottom edges are exclusive: x 2 to 5 and y 3 to 4
                // change.
                const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
                EXPECT_EQ (image.getPixelAt (x, y).getRed(), inside ? 38 : 64) << x << "," << y;
            }

        // A rectangle reaching past the image is clipped, not rejected.
        effect.applyToArea (image, { 8, -4, 10, 6 });
        // Only x 8 to 9 and y 0 to 1 of this rectangle lie in the image. It does not overlap the
        // first one, so no pixel is mapped twice. The next two checks look just left of it and
        // just below it.
        EXPECT_EQ (image.getPixelAt (9, 0).getRed(), 38);
        EXPECT_EQ (image.getPixelAt (7, 0).getRed(), 64);
        EXPECT_EQ (image.getPixelAt (9, 2).getRed(), 64);
    }
}

TEST (GraveloxContrastEffect, OtherFormatsAreLeftUnchanged)
{
    GraveloxContrastEffect effect;
    effect.contrast = 1.4f;
    effect.updateTable();

    juce::Image mask (juce::Image::SingleChannel, 4, 4, false, juce::SoftwareImageType());
    mask.clear (mask.getBounds(), juce::Colour::fromRGBA (0, 0, 0, 64));
    effect.applyToArea (mask, mask.getBounds());
    // 64 would become 38 if the single channel went through the table.
    EXPECT_EQ (mask.getPixelAt (1, 1).getAlpha(), 64);

    juce::Image invalid;
    effect.applyToArea (invalid, { 0, 0, 4, 4 }); // must not crash
}

// Covers the path used for drawing: the source is filtered first and the result is then blended
// into the target.
TEST (GraveloxContrastEffect, ApplyEffectFiltersAndDrawsWithTheGivenAlpha)
{
    GraveloxContrastEffect effect;
    effect.contrast = 1.4f;
    effect.updateTable();

    auto source = filled (juce::Image::ARGB, 6, 6, juce::Colour (200, 200, 200));
    auto target = filled (juce::Image::ARGB, 6, 6, juce::Colours::black);
    {
        // The graphics context is closed by this scope before the target's pixels are read.
        juce::Graphics g (target);
        effect.applyEffect (source, g, 1.0f, 0.5f);
    }
    // The source itself is filtered in place ...
    EXPECT_EQ (source.getPixelAt (2, 2).getRed(), 229);
    // ... and drawn at half opacity over black.
    EXPECT_NEAR (target.getPixelAt (2, 2).getRed(), 229 / 2, 2);
    EXPECT_EQ (target.getPixelAt (2, 2).getAlpha(), 255);
}
