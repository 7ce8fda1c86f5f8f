// Steady repaints of the options and about overlays (ms per repaint, with the background rebuilds they
// caused), the notice card's paint, the help bubble's body layout and a link click's return time.
#include "ui/fonts/GraveloxFonts.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/GraveloxHelpPopup.h"
#include "ui/panels/GraveloxPresetNotice.h"
#include "ui/panels/OptionsPanel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{
// The function-local static starts JUCE on the first call and keeps it up until the process exits.
// Each benchmark calls this before it creates a font or component.
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

/** The overlay inside a parent, as the editor holds it: the parent's paint draws the overlay's cached picture. */
template <typename Panel> struct Hosted
{
    // The panel is borrowed, not owned. Callers declare it before this object, so it is still
    // alive when the destructor detaches it.
    Hosted (Panel& p, int width)
        : panel (p)
    {
        parent.setOpaque (true);
        parent.addAndMakeVisible (panel);
        resize (width);
    }
    ~Hosted() { parent.removeChildComponent (&panel); }

    // The parent's height is the sum of a strip above the panel and the panel itself, 0.048 +
    // 0.384 = 0.432 of the width. At 940 the rounded values are 45 + 361 = 406, so the panel ends
    // exactly at the parent's lower edge.
    void resize (int width)
    {
        parent.setBounds (0, 0, width, juce::roundToInt (0.432 * width));
        panel.setBounds (0, juce::roundToInt (0.048 * width), width, juce::roundToInt (0.384 * width));
        // Replaced on each resize, because the image has to match the parent's new size.
        image = juce::Image (juce::Image::ARGB, width, parent.getHeight(), true);
    }

    /** Repaints the overlay's area of the parent, as an editor repaint over it does. */
    void paint()
    {
        juce::Graphics g (image);
        // Without this clip the strip above the panel would be painted and timed too.
        g.reduceClipRegion (panel.getBounds());
        // The flag makes the parent ignore its own alpha only. The panel is drawn as a child, so
        // its alpha and its cached picture still apply.
        parent.paintEntireComponent (g, true);
    }

    Panel& panel;
    juce::Component parent;
    juce::Image image;
};

template <typename Panel> void repaintLoop (benchmark::State& state, Panel& panel, int width)
{
    Hosted<Panel> hosted (panel, width);
    // The first paint fills the caches outside the timed loop. The counts are read after it, so
    // the counters show only what the steady repaints caused; zero means that the caches served
    // them all.
    hosted.paint();
    const auto* cache = panel.getImageCache();
    // Full and partial renders are added up, so a repaint that renders just a part of the picture
    // is noticed as well.
    const int pictures = cache->getRebuildCount() + cache->getPartialRenderCount();
    const int backgrounds = panel.menuBackground.getRebuildCount(), shades = panel.topShade.getRebuildCount();
    for (auto _ : state)
    {
        hosted.paint();
        benchmark::ClobberMemory();
    }
    state.counters["pictureRenders"] = cache->getRebuildCount() + cache->getPartialRenderCount() - pictures;
    state.counters["backgroundRebuilds"] = panel.menuBackground.getRebuildCount() - backgrounds;
    state.counters["shadeRebuilds"] = panel.topShade.getRebuildCount() - shades;
}

/** A full render of the overlay and its children, as after a resize (no cached picture). */
template <typename Panel> void renderLoop (benchmark::State& state, Panel& panel, int width)
{
    // No parent is involved here. The new size lays out the children before the first render.
    panel.setBounds (0, 0, width, juce::roundToInt (0.384 * width));
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Calling this on the panel itself goes past the cached picture, which is used only when a
        // parent draws its child. So each iteration renders the panel and its children again.
        panel.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}

void BM_OptionsRepaint (benchmark::State& state)
{
    ensureJuce();
    // Declared before the panel and so destroyed after it, since components do not own their
    // look-and-feel.
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    repaintLoop (state, panel, (int)state.range (0));
}
// Doubling the width gives four times the pixels, 1880 x 722 against 940 x 361, which shows how
// the cost grows with area.
BENCHMARK (BM_OptionsRepaint)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

void BM_OptionsFullRender (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    renderLoop (state, panel, (int)state.range (0));
}
BENCHMARK (BM_OptionsFullRender)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

// A hovered button repaints itself: its area of the picture renders again.
void BM_OptionsButtonRepaint (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    Hosted<OptionsPanel> hosted (panel, (int)state.range (0));
    hosted.paint();
    const auto* cache = panel.getImageCache();
    // Counts full rebuilds only. The partial render that the button asks for is not part of this
    // counter, so a value above zero means that the whole picture was rendered again.
    const int rebuilds = cache->getRebuildCount();
    for (auto _ : state)
    {
        // Marks the button's area of the cached picture as stale. Without it the paint below would
        // just draw the finished picture.
        panel.qualityButton.repaint();
        hosted.paint();
    }
    state.counters["rebuilds"] = cache->getRebuildCount() - rebuilds;
}
BENCHMARK (BM_OptionsButtonRepaint)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

// One fade: 16 alpha steps from 0 to 1, each composited by the parent.
void BM_OptionsFade (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    Hosted<OptionsPanel> hosted (panel, (int)state.range (0));
    hosted.paint();
    const auto* cache = panel.getImageCache();
    const int pictures = cache->getRebuildCount() + cache->getPartialRenderCount();
    const int backgrounds = panel.menuBackground.getRebuildCount();
    // Both ends are included, so an iteration paints 17 times, at alpha 0, 0.0625 and so on up to
    // 1. The reported time is for the whole fade, not for one step.
    for (auto _ : state)
        for (int step = 0; step <= 16; ++step)
        {
            panel.setAlpha ((float)step / 16.0f);
            hosted.paint();
        }
    state.counters["pictureRenders"] = cache->getRebuildCount() + cache->getPartialRenderCount() - pictures;
    state.counters["backgroundRebuilds"] = panel.menuBackground.getRebuildCount() - backgrounds;
}
BENCHMARK (BM_OptionsFade)->Arg (940)->Unit (benchmark::kMillisecond);

// A relayout at a new width and its repaint; counts the repaint requests the relayout's children made.
void BM_OptionsRelayout (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    Hosted<OptionsPanel> hosted (panel, 940);
    hosted.paint();
    const auto* cache = panel.getImageCache();
    int width = 940, relayouts = 0;
    // Read after the first paint, so the initial layout and render do not count as relayout work.
    const int requests = cache->getInvalidationCount(), rebuilds = cache->getRebuildCount();
    for (auto _ : state)
    {
        // The width has to change each time, because JUCE calls resized() only for a new size. The
        // first iteration goes from 940 to 1000, the next one back.
        width = width == 940 ? 1000 : 940;
        hosted.resize (width);
        hosted.paint();
        ++relayouts;
    }
    // The maximum guards the division in case the loop has run no iteration.
    state.counters["childRepaintsPerRelayout"] =
        (double)(cache->getInvalidationCount() - requests) / std::max (1, relayouts);
    state.counters["rebuildsPerRelayout"] = (double)(cache->getRebuildCount() - rebuilds) / std::max (1, relayouts);

    // The same width again: the style setters repaint nothing.
    const int before = cache->getInvalidationCount();
    // Called directly, because setting the same bounds again would not trigger a layout.
    panel.resized();
    state.counters["childRepaintsSameWidth"] = cache->getInvalidationCount() - before;
}
BENCHMARK (BM_OptionsRelayout)->Unit (benchmark::kMillisecond);

// The overlay's own background (cached strip and grain) without its children.
void BM_OptionsBackgroundOnly (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    panel.setBounds (0, 0, (int)state.range (0), juce::roundToInt (0.384 * state.range (0)));
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Calling the paint methods directly leaves out the children and the cached picture, so
        // only the panel's own drawing is timed.
        if (state.range (1) == 0)
            panel.paint (g);
        else
            panel.paintOverChildren (g);
    }
}
// second argument: 0 the background, 1 the top shade and tint
BENCHMARK (BM_OptionsBackgroundOnly)
    ->Args ({ 940, 0 })
    ->Args ({ 940, 1 })
    ->Args ({ 1880, 0 })
    ->Args ({ 1880, 1 })
    ->Unit (benchmark::kMillisecond);

void BM_AboutRepaint (benchmark::State& state)
{
    ensureJuce();
    AboutPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular());
    repaintLoop (state, panel, (int)state.range (0));
}
BENCHMARK (BM_AboutRepaint)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

void BM_AboutFullRender (benchmark::State& state)
{
    ensureJuce();
    AboutPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular());
    renderLoop (state, panel, (int)state.range (0));
}
BENCHMARK (BM_AboutFullRender)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

void BM_NoticePaint (benchmark::State& state)
{
    ensureJuce();
    GraveloxPresetNotice notice;
    notice.setBounds (0, 0, 940, 340);
    notice.titleFont = regular();
    notice.messageFont = regular();
    notice.title = "Preset saved";
    notice.setVisible (true);
    // The layout that setBounds triggered ran before the fonts and title were set, so it is run
    // again with them in place.
    notice.resized();
    juce::Image image (juce::Image::ARGB, 940, 340, true);
    {
        // The first paint builds the card outside the timed loop. The rebuild count is read after
        // it, so the counter shows rebuilds by repeated paints only.
        juce::Graphics g (image);
        notice.paint (g);
    }
    const int rebuilds = notice.getCardRebuildCount();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        notice.paint (g);
    }
    state.counters["cardRebuilds"] = notice.getCardRebuildCount() - rebuilds;
}
BENCHMARK (BM_NoticePaint)->Unit (benchmark::kMillisecond);

void BM_HelpBodyLayout (benchmark::State& state)
{
    ensureJuce();
    GraveloxHelpPopup bubble;
    bubble.bodyFont = regular();
    bubble.headingFont = regular();
    bubble.body = "Introduces channel differences, slow drift and tape-like wow/flutter. Larger values can add "
                  "movement but also reduce pitch and stereo stability.\nTip: Test it on sustained pads and vocals, "
                  "then check bass focus and mono compatibility before using stronger settings.";
    for (auto _ : state)
    {
        // A new layout each time, so no iteration starts from the result of the one before.
        juce::TextLayout layout;
        bubble.createBodyLayout (layout, 410, 1.0f);
        benchmark::DoNotOptimize (layout.getHeight());
    }
}
BENCHMARK (BM_HelpBodyLayout)->Unit (benchmark::kMillisecond);

void BM_LinkClick (benchmark::State& state)
{
    ensureJuce();
    AboutPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular());
    // A missing xdg-open: the click must still return at once.
    const juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", "/nonexistent", 1);
    // The handler is called directly, with no mouse event, so the time covers only how long it
    // holds its caller. PATH belongs to the whole process and is put back after the loop, or later
    // benchmarks would inherit the false one.
    for (auto _ : state)
        panel.websiteButton.onClick();
    ::setenv ("PATH", path.toRawUTF8(), 1);
}
// The fixed count keeps the library from raising the number of clicks until its minimum time is
// reached.
BENCHMARK (BM_LinkClick)->Unit (benchmark::kMillisecond)->Iterations (50);
} // namespace

namespace
{
// The grain region's computation alone (label text widths, children, divider).
void BM_OptionsGrainRegion (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    // The region is worked out from the children, so they need their positions first. Nothing is
    // painted in this benchmark.
    panel.setBounds (0, 0, (int)state.range (0), juce::roundToInt (0.384 * state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (
            GraveloxMenuBackground::grainRegion (panel, panel.viewport, panel.content, panel.closeButton));
}
BENCHMARK (BM_OptionsGrainRegion)->Arg (940)->Unit (benchmark::kMillisecond);
} // namespace
