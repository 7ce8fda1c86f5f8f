// The preset bar and browser: opening the browser on a large library (construction, first layout and first
// paint), a hover step in one column, the bar's paint at several heights (with grain rebuilds) and a change
// of the pop-up display settings while the browser is open.
#include "ui/panels/PresetBrowser.h"
#include "ui/panels/PresetSelector.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Starts JUCE once and keeps it for the whole process; it has to run before the first component,
// font or image is created.
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

/** 2000 presets in 100 folders. */
struct Library
{
    // The slash separates folder and preset. "Init" has none and so belongs to no folder, which
    // makes 1 + 100 x 20 = 2001 entries.
    Library()
    {
        presets.add ("Init");
        for (int f = 0; f < 100; ++f)
        {
            const auto folder = "Folder " + juce::String (f);
            folders.add (folder);
            for (int p = 0; p < 20; ++p)
                presets.add (folder + "/Preset " + juce::String (p));
        }
    }
    juce::StringArray presets, folders;
};

// Returned as a shared pointer, so that the caller and the browsers it opens can hold the same
// look.
std::shared_ptr<PresetSelector::MenuLNF> makeLook()
{
    auto look = std::make_shared<PresetSelector::MenuLNF>();
    look->backgroundColour = juce::Colour (19, 21, 25);
    look->textColour = juce::Colour (200, 195, 170);
    look->accentColour = juce::Colour (190, 165, 40);
    look->fontHeight = 19.5f;
    return look;
}

// The selected name must exist in the library: folders run from 0 to 99 and presets from 0 to 19.
std::unique_ptr<PresetSelector::PresetBrowser> openBrowser (const Library& lib,
                                                            std::shared_ptr<PresetSelector::MenuLNF> look)
{
    // The 36 x 400 bar and the 1920 x 1080 area match the bar and parent in the pop-up benchmark
    // below.
    const auto sizes = PresetSelector::browserSizesFor (36, 400, { 0, 0, 1920, 1080 });
    return std::make_unique<PresetSelector::PresetBrowser> (
        look, lib.presets, lib.folders, "Folder 50/Preset 10", std::make_shared<PresetSelector::BrowserChoice>(),
        sizes.rowHeight, sizes.baseWidth, sizes.maxHeight, sizes.actionsWidth, sizes.maxWidth, false);
}

void BM_PresetBrowserOpen (benchmark::State& state)
{
    ensureJuce();
    const Library lib;
    auto look = makeLook();
    for (auto _ : state)
    {
        // Built and destroyed inside the loop, so the time also includes the destructor and the
        // image's allocation.
        auto browser = openBrowser (lib, look);
        juce::Image image (juce::Image::ARGB, browser->getWidth(), browser->getHeight(), true);
        juce::Graphics g (image);
        browser->paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
}
BENCHMARK (BM_PresetBrowserOpen)->Unit (benchmark::kMillisecond);

void BM_PresetBrowserHoverStep (benchmark::State& state)
{
    ensureJuce();
    const Library lib;
    auto browser = openBrowser (lib, makeLook());
    // Index 1 needs a browser that has opened its second column.
    auto& column = *browser->columns[1];
    auto& list = column.listBox;
    juce::Image image (juce::Image::ARGB, list.getWidth(), list.getHeight(), true);
    int step = 0;
    for (auto _ : state)
    {
        // One hover step: the column tracks the mouse and only its list box is redrawn.
        column.mouseInList = true;
        // The position is set directly, without mouse events. It lies 6 pixels from the right edge
        // and cycles through six rows: step 8 gives row 2, at y = 2 * rowHeight + 5. The row thus
        // changes with each paint.
        column.mouseInListBox = { list.getWidth() - 6, (step++ % 6) * browser->rowHeight + 5 };
        juce::Graphics g (image);
        list.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
    state.counters["rowHeight"] = browser->rowHeight;
}
BENCHMARK (BM_PresetBrowserHoverStep)->Unit (benchmark::kMillisecond);

void BM_PresetBarPaint (benchmark::State& state)
{
    ensureJuce();
    const int height = (int)state.range (0);
    juce::Component parent;
    parent.setSize (1200, 200);
    PresetSelector bar;
    bar.setBounds (0, 0, 420, height);
    parent.addAndMakeVisible (bar);
    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    {
        // The first paint is untimed. The rebuild count is read after it, so the counter shows
        // only rebuilds during repeated paints at an unchanged size.
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
    }
    const int before = bar.grain.rebuilds;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
    state.counters["grainRebuilds"] = bar.grain.rebuilds - before;
}
BENCHMARK (BM_PresetBarPaint)->Arg (20)->Arg (36)->Arg (60)->Unit (benchmark::kMillisecond);

void BM_PresetBarPopupGraphicsOpenBrowser (benchmark::State& state)
{
    ensureJuce();
    const Library lib;
    juce::Component parent;
    parent.setSize (1920, 1080);
    PresetSelector bar;
    bar.setBounds (700, 20, 400, 36);
    parent.addAndMakeVisible (bar);
    bar.setPresets (lib.presets);
    // Opened with the bar's own look instead of makeLook(), so the bar and the browser share one
    // object.
    bar.browser = openBrowser (lib, bar.menuLook);
    bar.callOutBox = std::make_unique<juce::CallOutBox> (*bar.browser, bar.getBounds(), &parent);
    bool flip = false;
    for (auto _ : state)
    {
        // The two pairs of values alternate, so each call brings a real change. The first one sets
        // 1.1 and 0.96.
        bar.setPopupGraphics (flip ? 0.8f : 1.1f, flip ? 1.2f : 0.96f);
        flip = ! flip;
    }
    // The box refers to the browser without owning it, so the box has to go first.
    bar.callOutBox.reset();
    bar.browser.reset();
}
BENCHMARK (BM_PresetBarPopupGraphicsOpenBrowser)->Unit (benchmark::kMillisecond);
} // namespace
