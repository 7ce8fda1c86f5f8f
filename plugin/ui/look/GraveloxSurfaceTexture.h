#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** Seeded grain tiles and the process-wide ordered-dither table behind every surface of the window. */
namespace GraveloxSurfaceTexture
{
/** Threshold in (0, 1) of the 64 x 64 ordered-dither table at pixel (x, y); repeats every 64 pixels.
    Quantise a channel value v (0..255) as floor (v + threshold), clamped to 0..255. Thread-safe. */
float ditherThreshold (int x, int y) noexcept;

/** Builds the 64 x 64 threshold table (row-major) as ditherThreshold holds it; for measurements. */
std::array<float, 4096> makeDitherTable();

/** A seeded, tileable noise tile built per base luminance and pixel density, laid over areas as
    white and black pixels of small alpha. Owned by the component or look-and-feel that paints with it. */
struct Grain
{
    Grain() = default;
    Grain (int tileSizeToUse, juce::int64 seedToUse, float amplitudeToUse, bool fine, float splatScaleToUse = 1.0f)
        : tileSize (tileSizeToUse)
        , seed (seedToUse)
        , amplitude (amplitudeToUse)
        , fineSplats (fine)
        , splatScale (splatScaleToUse)
    {
    }

    int tileSize = 128;      ///< logical edge of the square tile
    juce::int64 seed = 0;    ///< seed of the tile's random sequence
    float amplitude = 1.0f;  ///< strength in 8-bit levels (times 0.476)
    bool fineSplats = false; ///< fine band-pass splats (true) or embossed relief (false)
    float splatScale = 1.0f; ///< splat size multiplier of the fine variant
    int luminanceKey = -1;   ///< luminance 8..247 the tile was built for, -1 before the first build
    juce::Image tile;        ///< the cached tile, ARGB
    int rebuilds = 0;        ///< number of tile builds so far

    /** Fills area (or its inscribed ellipse) with the grain for a surface of colour base. With
        usePhysicalScale the tile follows the context's density (1..2). Leaves the context's state unchanged. */
    void fill (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, bool ellipse, bool usePhysicalScale,
               float angle, juce::Point<float> offset);

    /** Rebuilds the tile at size x size pixels for a base luminance (8..247). */
    void createTile (int luminance, int size);

    /** Luminance key of a colour: Rec. 709 weights, rounded, clamped to 8..247. */
    static int luminanceOf (juce::Colour c) noexcept;
};
} // namespace GraveloxSurfaceTexture
