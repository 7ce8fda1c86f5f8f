// JUCE's PNG and JPEG loaders on the codecs compiled into this binary: a PNG made outside JUCE decodes to
// its known pixels, and both formats survive a write and read.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{

// 3 x 2 RGBA, 8 bits, written by hand (zlib and CRC from Python):
// row 0: red, green at alpha 128, blue at alpha 0; row 1: white, black, rgb(16, 32, 48) at alpha 64.
const unsigned char handMadePng[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
                                      0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00, 0x00, 0x00,
                                      0x1b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                      0x1f, 0x08, 0x1b, 0x40, 0x14, 0xc3, 0x7f, 0x20, 0x60, 0x00, 0x52, 0x02,
                                      0x0a, 0x06, 0x0e, 0x00, 0x8a, 0xd9, 0x0a, 0x18, 0xa5, 0xd8, 0x52, 0xfa,
                                      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };

TEST (ImageCodecs, HandMadePngDecodesToItsPixels)
{
    const juce::Image image = juce::ImageFileFormat::loadFrom (handMadePng, sizeof (handMadePng));
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 3);
    ASSERT_EQ (image.getHeight(), 2);
    EXPECT_TRUE (image.hasAlphaChannel());

    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xffff0000u);
    EXPECT_EQ (image.getPixelAt (1, 0).getAlpha(), 128);
    EXPECT_EQ (image.getPixelAt (2, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 1).getARGB(), 0xffffffffu);
    EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (2, 1).getAlpha(), 64);
}

struct Case
{
    const char* name;
    bool png;
    juce::Image::PixelFormat pixelFormat;
    /** Allowed difference per channel: JPEG is lossy; JUCE keeps ARGB premultiplied, which rounds the
        colour of translucent pixels. */
    int maxChannelError;
};

class ImageCodecRoundTrip : public ::testing::TestWithParam<Case>
{
};

// Smooth gradients in every channel: what a lossy coder at full quality keeps closely (colour edges
// would be blurred by JPEG's halved chroma resolution).
juce::Image makePattern (juce::Image::PixelFormat format)
{
    juce::Image image (format, 64, 48, true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto r = static_cast<juce::uint8> (x * 4);
            const auto g = static_cast<juce::uint8> (y * 5);
            const auto b = static_cast<juce::uint8> (250 - x * 2 - y * 2);
            const auto a = static_cast<juce::uint8> (format == juce::Image::ARGB ? 255 - y * 2 : 255);
            image.setPixelAt (x, y, juce::Colour (r, g, b, a));
        }
    return image;
}

TEST_P (ImageCodecRoundTrip, WritesAndReadsBack)
{
    const Case& c = GetParam();
    const juce::Image original = makePattern (c.pixelFormat);

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    juce::ImageFileFormat& format = c.png ? static_cast<juce::ImageFileFormat&> (png) : jpeg;

    juce::MemoryOutputStream out;
    ASSERT_TRUE (format.writeImageToStream (original, out));
    const juce::MemoryBlock file = out.getMemoryBlock();
    ASSERT_GT (file.getSize(), 8u);
    const auto* bytes = static_cast<const unsigned char*> (file.getData());
    if (c.png)
        EXPECT_TRUE (bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G');
    else
        EXPECT_TRUE (bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff);

    // Read through the format chosen from the content, as JUCE's callers do.
    const juce::Image decoded = juce::ImageFileFormat::loadFrom (file.getData(), file.getSize());
    ASSERT_TRUE (decoded.isValid());
    ASSERT_EQ (decoded.getWidth(), original.getWidth());
    ASSERT_EQ (decoded.getHeight(), original.getHeight());

    int worst = 0;
    for (int y = 0; y < original.getHeight(); ++y)
        for (int x = 0; x < original.getWidth(); ++x)
        {
            const juce::Colour a = original.getPixelAt (x, y), b = decoded.getPixelAt (x, y);
            for (auto channel :
                 { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue, &juce::Colour::getAlpha })
                worst = std::max (worst, std::abs (int ((a.*channel)()) - int ((b.*channel)())));
        }
    EXPECT_LE (worst, c.maxChannelError);
}

INSTANTIATE_TEST_SUITE_P (Formats, ImageCodecRoundTrip,
                          ::testing::Values (Case{ "PngArgb", true, juce::Image::ARGB, 2 },
                                             Case{ "PngRgb", true, juce::Image::RGB, 0 },
                                             Case{ "JpegRgb", false, juce::Image::RGB, 12 }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
