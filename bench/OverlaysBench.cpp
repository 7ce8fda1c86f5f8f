// Steady repaints of the options and about overlays (ms per repaint, with the background rebuilds they
// caused), the notice card's paint, the help bubble's body layout and a link click's return time.
#include "ui/fonts/GraveloxFonts.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/GraveloxHelpPopup.h"
#include "ui/panels/GraveloxPresetNotice.h"
#include "ui/panels/OptionsPanel.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

template <typename Panel> void repaintLoop (benchmark::State& state, Panel& panel, int width)
{
    panel.setBounds (0, 0, width, juce::roundToInt (0.384 * width));
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
    }
    const int before = panel.menuBackground.getRebuildCount();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
    state.counters["rebuilds"] = panel.menuBackground.getRebuildCount() - before;
}

void BM_OptionsRepaint (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel look;
    OptionsPanel panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look);
    repaintLoop (state, panel, (int)state.range (0));
}
BENCHMARK (BM_OptionsRepaint)->Arg (940)->Arg (1880)->Unit (benchmark::kMillisecond);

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

void BM_NoticePaint (benchmark::State& state)
{
    ensureJuce();
    GraveloxPresetNotice notice;
    notice.setBounds (0, 0, 940, 340);
    notice.titleFont = regular();
    notice.messageFont = regular();
    notice.title = "Preset saved";
    notice.setVisible (true);
    notice.resized();
    juce::Image image (juce::Image::ARGB, 940, 340, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        notice.paint (g);
    }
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
    for (auto _ : state)
        panel.websiteButton.onClick();
    ::setenv ("PATH", path.toRawUTF8(), 1);
}
BENCHMARK (BM_LinkClick)->Unit (benchmark::kMillisecond)->Iterations (50);
} // namespace
