// Drawing foundations: grain tiles, the dither table and the cached surface painters, first render
// and steady repaint at knob, meter-well and window-background sizes.

#include "ui/look/DitheredShadowCache.h"
#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxMenuBackground.h"
#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/look/IndicatorTriangle.h"
#include "ui/look/PanelGradientCache.h"
#include "ui/look/RecessedCache.h"

#include <benchmark/benchmark.h>

using namespace GraveloxSurfaceTexture;

namespace
{
// Grain settings: 0 fine knob grain (128), 1 embossed toggle grain (128), 2 embossed window grain (256).
Grain grainFor (int setting)
{
    // Any value other than 0 and 1 falls through to the window grain, so an out-of-range argument
    // still yields a usable setting.
    switch (setting)
    {
        case 0:
            return { 128, 5678, 3.688592f, true, 1.12f };
        case 1:
            return { 128, 5054, 1.125891f, false, 1.0f };
        default:
            return { 256, 1234, 1.984228f, false, 1.0f };
    }
}

// Times one tile render per iteration on a single Grain object. The first argument picks the
// setting and the second the density, so setting 2 at density 2 asks for 256 * 2 = 512 pixels.
void grainTile (benchmark::State& state)
{
    auto grain = grainFor ((int)state.range (0));
    const int pixels = grain.tileSize * (int)state.range (1);
    for (auto _ : state)
    {
        // DoNotOptimize marks the tile as used, so the compiler cannot drop the work that produced
        // it.
        grain.createTile (100, pixels);
        benchmark::DoNotOptimize (grain.tile);
    }
    state.SetLabel ((grain.fineSplats ? "fine " : "embossed ") + std::to_string (grain.tileSize) + " at density " +
                    std::to_string (state.range (1)));
}
// Three settings at two densities give 3 * 2 = 6 runs.
BENCHMARK (grainTile)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 } })->Unit (benchmark::kMillisecond);

void ditherTable (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (makeDitherTable());
}
BENCHMARK (ditherTable)->Unit (benchmark::kMillisecond);

// Sizes: 0 knob (64 x 64), 1 meter well (40 x 220), 2 window background (940 x 698).
juce::Rectangle<int> sizeFor (int index)
{
    // The index is not checked: it has to stay within 0 to 2, the values the registrations below
    // pass.
    static const juce::Rectangle<int> sizes[] = { { 0, 0, 64, 64 }, { 0, 0, 40, 220 }, { 0, 0, 940, 698 } };
    return sizes[index];
}

// An off-screen software canvas whose context is scaled, so the painters work in logical units
// while the image holds device pixels. The image is declared before the context because members
// are built in declaration order and the context draws into it.
struct Target
{
    // The scaled size is cut to whole pixels and gets 4 spare ones each way: the 40 x 220 meter
    // well at scale 2 becomes an 84 x 444 image.
    Target (juce::Rectangle<int> area, float scale)
        : image (juce::Image::ARGB, (int)((float)area.getWidth() * scale) + 4,
                 (int)((float)area.getHeight() * scale) + 4, true, juce::SoftwareImageType())
        , g (image)
    {
        g.addTransform (juce::AffineTransform::scale (scale));
    }
    juce::Image image;
    juce::Graphics g;
};

// Shared driver for the cached painters. The callback draws once, drops its cache first when its
// last argument is true, and returns how many rebuilds that paint caused. The canvas is not
// cleared between iterations, so each paint lands on top of the previous one.
template <typename Paint> void runPainter (benchmark::State& state, Paint&& paint)
{
    const auto area = sizeFor ((int)state.range (0));
    const float scale = (float)state.range (1);
    const bool steady = state.range (2) != 0;
    Target target (area, scale);
    int rebuilds = 0;
    if (steady)
    {
        // The result of this warm-up paint is ignored, which keeps its rebuild out of the counter;
        // the counter then covers the timed repaints alone.
        paint (target.g, area.toFloat(), true); // built once before timing
        for (auto _ : state)
            rebuilds += paint (target.g, area.toFloat(), false);
    }
    else
        for (auto _ : state)
            rebuilds += paint (target.g, area.toFloat(), true);
    state.counters["rebuilds"] = (double)rebuilds; // over all timed iterations
    static const char* names[] = { "knob", "meter well", "window" };
    state.SetLabel (std::string (names[state.range (0)]) + (steady ? " steady" : " first") + " at density " +
                    std::to_string (state.range (1)));
}

void ditheredSurface (benchmark::State& state)
{
    // The grain lives outside the callback and is not replaced with the cache, so a first render
    // here means a new surface cache, not a new grain object.
    Grain grain = grainFor (0);
    DitheredSurfaceCache cache;
    runPainter (state,
                [&] (juce::Graphics& g, juce::Rectangle<float> area, bool fresh)
                {
                    if (fresh)
                        cache = {};
                    // Read after the reset, since assigning a new cache can change the count; the
                    // difference then belongs to this paint alone.
                    const int before = cache.getRebuildCount();
                    cache.paint (g, area.reduced (2.0f), juce::Colour (0xff3a3d42), juce::Colour (0xff1c1e21), 8.0f,
                                 &grain, 1.5f, true);
                    return cache.getRebuildCount() - before;
                });
}

void recessed (benchmark::State& state)
{
    // Uses the embossed window grain at all three sizes, so the runs differ in area and density
    // but not in grain.
    Grain grain = grainFor (2);
    RecessedCache cache;
    runPainter (state,
                [&] (juce::Graphics& g, juce::Rectangle<float> area, bool fresh)
                {
                    if (fresh)
                        cache = {};
                    const int before = cache.getRebuildCount();
                    cache.paint (g, area.reduced (2.0f), juce::Colour (0xff101316), juce::Colour (0xff181b1f), 4.0f,
                                 &grain, 1.0f, 0.5f, 1.0f, 2.0f, 1.0f);
                    return cache.getRebuildCount() - before;
                });
}

void ditheredShadow (benchmark::State& state)
{
    DitheredShadowCache cache;
    runPainter (state,
                [&] (juce::Graphics& g, juce::Rectangle<float> area, bool fresh)
                {
                    if (fresh)
                        cache = {};
                    const int before = cache.getRebuildCount();
                    // The third argument follows the height, giving 19.2 for the knob and 66 for
                    // the meter well, and the area is passed whole, without the 2 unit inset used
                    // for the two surfaces above.
                    cache.paint (g, area, 0.3f * area.getHeight(), 0.085f, 1.0f);
                    return cache.getRebuildCount() - before;
                });
}

void panelGradient (benchmark::State& state)
{
    PanelGradientCache cache;
    runPainter (state,
                [&] (juce::Graphics& g, juce::Rectangle<float> area, bool fresh)
                {
                    if (fresh)
                        cache = {};
                    const int before = cache.getRebuildCount();
                    // The split is cut to a whole unit: 0.4 * 64 = 25.6 becomes 25 for the knob,
                    // and 0.4 * 698 = 279.2 becomes 279 for the window.
                    const int split = (int)(0.4f * area.getHeight());
                    cache.paint (g, area.toNearestInt(), split, 0.6f * area.getHeight(), 40.0f,
                                 juce::Colour (0xff303438), juce::Colour (0xff24272a), juce::Colour (0xff1c1e20),
                                 juce::Colour (0xff101112));
                    return cache.getRebuildCount() - before;
                });
}

void menuBackground (benchmark::State& state)
{
    juce::Component owner;
    juce::Viewport viewport;
    GraveloxOptionsContent content;
    juce::Component closeButton, child;
    GraveloxMenuBackground background;
    runPainter (state,
                [&] (juce::Graphics& g, juce::Rectangle<float> area, bool fresh)
                {
                    // The component tree is laid out on the first call, because the size arrives
                    // only with the callback. Adding the viewport makes the child list non-empty,
                    // so later calls skip this block.
                    if (owner.getChildren().isEmpty())
                    {
                        owner.setBounds (area.toNearestInt());
                        owner.addAndMakeVisible (viewport);
                        owner.addAndMakeVisible (closeButton);
                        viewport.setBounds (owner.getLocalBounds().reduced (8));
                        closeButton.setBounds (owner.getWidth() - 30, 2, 28, 28);
                        content.setBounds (0, 0, viewport.getWidth() - 20, viewport.getHeight());
                        content.addAndMakeVisible (child);
                        child.setBounds (10, 10, 100, 20);
                        // Passing false leaves ownership here: the content is a local object, and
                        // a viewport that deleted it would free stack memory.
                        viewport.setViewedComponent (&content, false);
                    }
                    if (fresh)
                        background = {};
                    const int before = background.getRebuildCount();
                    background.paint (g, owner, viewport, content, closeButton, juce::Colour (0xff2a2c30));
                    return background.getRebuildCount() - before;
                });
}

// Takes density as its only argument and repaints one 24 x 24 triangle, with shape and grain kept
// across iterations.
void indicatorTriangle (benchmark::State& state)
{
    Grain grain (128, 6061, 10.722768f, false);
    const juce::Point<float> a (2.0f, 2.0f), b (22.0f, 2.0f), c (12.0f, 20.0f);
    juce::Path shape;
    shape.addTriangle (a, b, c);
    Target target ({ 0, 0, 24, 24 }, (float)state.range (0));
    for (auto _ : state)
        paintIndicatorTriangle (target.g, shape, a, b, c, juce::Colour (0xffe4d317), grain, false, 0.1f, true);
    // The grain outlives the loop, so this is the total for the run, not a figure per iteration.
    state.counters["tileBuilds"] = grain.rebuilds;
}

// Arguments: size (0 knob, 1 meter well, 2 window), density (1, 2), steady (0 first render, 1 steady repaint).
#define GRAVELOX_PAINTER_BENCH(fn)                                                                                     \
    BENCHMARK (fn)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond)

// Each registration expands to 3 sizes * 2 densities * 2 modes = 12 runs.
GRAVELOX_PAINTER_BENCH (ditheredSurface);
GRAVELOX_PAINTER_BENCH (recessed);
GRAVELOX_PAINTER_BENCH (ditheredShadow);
GRAVELOX_PAINTER_BENCH (panelGradient);
GRAVELOX_PAINTER_BENCH (menuBackground);
BENCHMARK (indicatorTriangle)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
