/*
 * Draws into a software ARGB image and then measures that image. Component rendering goes through
 * renderPaint, which records the scale in the Render, so later probes can convert between logical
 * points and image pixels. The box searches share one scheme: scan the pixels, widen a min/max box
 * at each match, and return an empty rectangle when nothing matched. Coverage sums and row means
 * read through the bounds-checked pixel accessor. Saving writes a PNG into a folder fixed at build
 * time or, without that definition, into the system's temporary folder.
 */
#include "support/RenderHarness.h"

#include <cmath>

namespace GraveloxTest
{
juce::Colour Render::pixel (int px, int py) const
{
    // Probes outside the image read as transparent black, so a test may look past an edge and find
    // no ink there.
    if (px < 0 || py < 0 || px >= image.getWidth() || py >= image.getHeight())
        return juce::Colours::transparentBlack;
    return image.getPixelAt (px, py);
}

juce::Colour Render::at (float x, float y) const
{
    // Floor rather than a plain cast: x = -0.3 becomes pixel -1 and reads as outside, where
    // truncation would give column 0. At scale 2, x = 10.4 lands on pixel 20.
    return pixel ((int)std::floor (x * scale), (int)std::floor (y * scale));
}

juce::Rectangle<int> Render::ink (int alphaThreshold) const
{
    // The box starts inside out, so the first match sets both corners, and x1 stays -1 exactly
    // when no pixel matched.
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if ((int)data.getPixelColour (x, y).getAlpha() > alphaThreshold)
            {
                x0 = std::min (x0, x);
                y0 = std::min (y0, y);
                x1 = std::max (x1, x);
                y1 = std::max (y1, y);
            }
    if (x1 < 0)
        return {};
    // Both corners are inclusive, hence the + 1: a single pixel at (5, 7) gives { 5, 7, 1, 1 }.
    return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
}

juce::Rectangle<float> Render::inkLogical (int alphaThreshold) const
{
    return ink (alphaThreshold).toFloat() / scale;
}

juce::Rectangle<int> Render::inkAgainst (juce::Colour background, int tolerance) const
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            // The largest single-channel difference decides, not the sum. With tolerance 3, a
            // pixel off by 3 in all four channels still counts as background; one off by 4 in a
            // single channel is ink.
            const int diff = std::max ({ std::abs ((int)c.getRed() - (int)background.getRed()),
                                         std::abs ((int)c.getGreen() - (int)background.getGreen()),
                                         std::abs ((int)c.getBlue() - (int)background.getBlue()),
                                         std::abs ((int)c.getAlpha() - (int)background.getAlpha()) });
            if (diff > tolerance)
            {
                x0 = std::min (x0, x);
                y0 = std::min (y0, y);
                x1 = std::max (x1, x);
                y1 = std::max (y1, y);
            }
        }
    if (x1 < 0)
        return {};
    return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
}

juce::Rectangle<int> Render::inkWhere (const std::function<bool (juce::Colour)>& test) const
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test (data.getPixelColour (x, y)))
            {
                x0 = std::min (x0, x);
                y0 = std::min (y0, y);
                x1 = std::max (x1, x);
                y1 = std::max (y1, y);
            }
    if (x1 < 0)
        return {};
    return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
}

juce::Rectangle<float> Render::inkWhereLogical (const std::function<bool (juce::Colour)>& test) const
{
    return inkWhere (test).toFloat() / scale;
}

double Render::coverageAlongRow (int py) const
{
    // Partly covered pixels count by their share: two pixels of alpha 255 and one of 51 give 2.2.
    // A row outside the image sums to 0.
    double sum = 0.0;
    for (int x = 0; x < image.getWidth(); ++x)
        sum += pixel (x, py).getAlpha() / 255.0;
    return sum;
}

double Render::coverageAlongColumn (int px) const
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        sum += pixel (px, y).getAlpha() / 255.0;
    return sum;
}

double Render::totalCoverage() const
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        sum += coverageAlongRow (y);
    return sum;
}

double Render::rowMean (int py, int channel) const
{
    double sum = 0.0;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto c = pixel (x, py);
        // The array order fixes the channel numbers; channel indexes it directly and must be 0 to
        // 3.
        const juce::uint8 v[] = { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() };
        sum += v[channel];
    }
    return image.getWidth() > 0 ? sum / image.getWidth() : 0.0;
}

juce::File renderFolder()
{
#ifdef GRAVELOX_TEST_RENDER_DIR
    juce::File folder (GRAVELOX_TEST_RENDER_DIR);
#else
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("gravelox-renders");
#endif
    folder.createDirectory();
    return folder;
}

juce::File Render::save (const juce::String& name) const
{
    auto file = renderFolder().getChildFile (name + "@" + juce::String (scale) + "x.png");
    // FileOutputStream appends to an existing file, so an earlier render of the same name has to
    // go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    // The file is returned even when it could not be opened, so a returned file is no proof of a
    // written picture.
    return file;
}

Render renderPaint (int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint,
                    juce::Colour background)
{
    Render r;
    r.scale = scale;
    // Sizes round up so a fractional edge keeps its pixels: 10 at scale 1.25 gives 13. The minimum
    // of 1 keeps the image valid for a zero-sized component.
    r.image = juce::Image (juce::Image::ARGB, std::max (1, (int)std::ceil ((float)w * scale)),
                           std::max (1, (int)std::ceil ((float)h * scale)), true, juce::SoftwareImageType());
    juce::Graphics g (r.image);
    // Filled before the scale transform is added, so the background also covers the rounded-up
    // edge pixels. The image was created cleared, so a transparent background needs no fill.
    if (! background.isTransparent())
        g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return r;
}

Render renderComponent (juce::Component& component, float scale, juce::Colour background)
{
    // The size is taken from the component, so it must be set before rendering. Passing false
    // keeps the component's own alpha in the result.
    return renderPaint (
        component.getWidth(), component.getHeight(), scale,
        [&] (juce::Graphics& g) { component.paintEntireComponent (g, false); }, background);
}
} // namespace GraveloxTest
