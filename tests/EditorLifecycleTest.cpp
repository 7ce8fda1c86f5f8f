/*
 * Checks what the editor leaves behind when it closes and what a backdrop capture disturbs while
 * it is open. The first test wraps the children's callbacks in guards that report when they are
 * released, then destroys the editor and reads the reports. The second opens and closes editors on
 * one processor and compares resident memory between an early and the last cycle. The third counts
 * cache rebuilds around repeated glass captures. Each declares its fake clock and processor before
 * the editor, so both outlive it.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using GraveloxTest::HostedEditor;
using GraveloxTest::ScopedFakeClock;
using Editor = NewProjectAudioProcessorEditor;

namespace
{
/** Dies with the hook it is captured in; records the hook's name when its child was already being deleted. */
struct HookGuard
{
    HookGuard (std::function<bool()> alive, std::vector<std::string>& late, std::vector<std::string>& gone,
               std::string hookName)
        : childAlive (std::move (alive))
        , lateHooks (late)
        , goneHooks (gone)
        , name (std::move (hookName))
    {
    }
    // Runs when the last copy of the wrapped hook goes, either because the hook was cleared or
    // because its owner was destroyed. The child's state is asked at that very moment, which tells
    // the two cases apart.
    ~HookGuard()
    {
        goneHooks.push_back (name);
        if (! childAlive())
            lateHooks.push_back (name);
    }
    std::function<bool()> childAlive;
    // References into the HookWatch, which therefore has to outlive every hook it wrapped.
    std::vector<std::string>& lateHooks;
    std::vector<std::string>& goneHooks;
    std::string name;
};

// Collects the guards' reports. A test declares it before the editor, since guards still write to
// it while the editor is being destroyed.
struct HookWatch
{
    /** Wraps a bound hook so that the moment it is released is seen; false when it was not bound. */
    template <typename R, typename... A>
    bool watch (std::function<R (A...)>& hook, std::function<bool()> childAlive, const std::string& name)
    {
        if (! hook)
            return false;
        // std::function needs a copyable target, so the guard is shared: copies of the hook hold
        // the same guard and its release is recorded once.
        auto guard = std::make_shared<HookGuard> (std::move (childAlive), late, gone, name);
        // The old target is copied into the wrapper before the hook is overwritten, so calls still
        // reach it with their arguments and result.
        hook = [inner = hook, guard] (A... a) -> R { return inner (a...); };
        ++watched;
        return true;
    }
    std::vector<std::string> late, gone;
    int watched = 0;
};

TEST (EditorLifecycle, StandInHooksAreBoundAndClearedBeforeTheirChildDies)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    HookWatch w;
    {
        auto e = std::make_unique<Editor> (p);
        // The checks below capture the raw pointer because e itself already reads null while
        // reset() deletes the editor.
        auto* ed = e.get();
        // unique_ptr::reset stores null before deleting: a hook released with its child sees null here.
        auto multiband = [ed] { return ed->multibandView != nullptr; };
        auto eq = [ed] { return ed->eqDetailPanel != nullptr; };
        auto presets = [ed] { return ed->presetSelector != nullptr; };
        auto analyser = [ed] { return ed->spectrumAnalyzer != nullptr; };
        auto meter = [ed] { return ed->gainReductionMeter != nullptr; };
        struct Bound
        {
            const char* name;
            bool bound;
        };
        // Hooks are wrapped as the table is built and judged afterwards, so a single run names
        // every unbound one.
        const Bound bound[] = {
            { "onBandSelected", w.watch (e->multibandView->onBandSelected, multiband, "onBandSelected") },
            { "onSelectionChanged", w.watch (e->multibandView->onSelectionChanged, multiband, "onSelectionChanged") },
            { "onEscape", w.watch (e->eqDetailPanel->onEscape, eq, "onEscape") },
            { "onRemovePoint", w.watch (e->eqDetailPanel->onRemovePoint, eq, "onRemovePoint") },
            { "onLayoutChanged", w.watch (e->eqDetailPanel->onLayoutChanged, eq, "onLayoutChanged") },
            { "onBeginNodeDrag", w.watch (e->eqDetailPanel->onBeginNodeDrag, eq, "onBeginNodeDrag") },
            { "onDragNode", w.watch (e->eqDetailPanel->onDragNode, eq, "onDragNode") },
            { "onEndNodeDrag", w.watch (e->eqDetailPanel->onEndNodeDrag, eq, "onEndNodeDrag") },
            { "onLoadPreset", w.watch (e->presetSelector->onLoadPreset, presets, "onLoadPreset") },
            { "onSavePreset", w.watch (e->presetSelector->onSavePreset, presets, "onSavePreset") },
            { "onDeletePreset", w.watch (e->presetSelector->onDeletePreset, presets, "onDeletePreset") },
            { "isPresetProtected", w.watch (e->presetSelector->isPresetProtected, presets, "isPresetProtected") },
            { "lookUpExistingPreset",
              w.watch (e->presetSelector->lookUpExistingPreset, presets, "lookUpExistingPreset") },
            { "listPresets", w.watch (e->presetSelector->listPresets, presets, "listPresets") },
            { "listFolders", w.watch (e->presetSelector->listFolders, presets, "listFolders") },
            { "onOpenPresetFolder", w.watch (e->presetSelector->onOpenPresetFolder, presets, "onOpenPresetFolder") },
            { "onRestoreFactoryPresets",
              w.watch (e->presetSelector->onRestoreFactoryPresets, presets, "onRestoreFactoryPresets") },
            { "onNodeSelected", w.watch (e->spectrumAnalyzer->onNodeSelected, analyser, "onNodeSelected") },
            { "onZoomChanged", w.watch (e->gainReductionMeter->onZoomChanged, meter, "onZoomChanged") },
        };
        for (const auto& b : bound)
            EXPECT_TRUE (b.bound) << b.name << " is not bound";
        EXPECT_TRUE (w.gone.empty()); // wrapping released nothing
        e.reset();
    }
    // A smaller count would mean a hook outlived the editor, for example in a copy held elsewhere.
    // Without this check an unreleased hook would pass the next one unnoticed.
    EXPECT_EQ ((int)w.gone.size(), w.watched); // every wrapped hook was released
    EXPECT_TRUE (w.late.empty()) << "released with its child: " << (w.late.empty() ? "" : w.late.front());
}

/** Resident memory of the process in bytes (0 when unknown). */
size_t residentBytes()
{
    // The first two fields are total and resident size in pages, hence the page size factor: 25600
    // pages of 4096 bytes are 100 MB. Where the file cannot be read the result is 0.
    std::ifstream statm ("/proc/self/statm");
    size_t pages = 0, resident = 0;
    if (! (statm >> pages >> resident))
        return 0;
    return resident * (size_t)sysconf (_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The nested #if keeps
// compilers that lack __has_feature from having to parse it.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The baseline is taken at cycle 20, after fonts, caches and allocator pools have had time to
// fill, so only later growth counts. The limit of 8 MB over 180 cycles catches a leak of about 46
// KB or more per cycle.
TEST (EditorLifecycle, MemoryStaysFlatOverOpenCloseCycles)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    size_t atCycle20 = 0;
    // Resident memory means nothing under AddressSanitizer: there the cycles only look for memory faults,
    // which a few of them show as well as many.
    const int cycles = sanitized ? 20 : 200;
    for (int i = 1; i <= cycles; ++i)
    {
        {
            // The inner scope destroys the editor before the message loop runs below.
            HostedEditor h (p);
            if (i % 10 == 0)
            {
                // paint with an overlay shown, so its picture and caches are made and dropped too
                h.editor->optionsPanel->setVisible (true);
                h.render (1.0f);
                h.render (2.0f);
            }
        }
        // Lets messages still queued by the closed editor be delivered or dropped, so they neither
        // pile up nor count as growth.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (i == 20)
            atCycle20 = residentBytes();
    }
    const size_t last = residentBytes();
    // The skip comes after the loop, so the cycles have run in full even where memory cannot be
    // judged.
    if (sanitized || atCycle20 == 0)
        GTEST_SKIP() << "resident memory is not meaningful here";
    // Converted to double before subtracting: if memory shrank, the unsigned difference would wrap
    // to a huge value.
    const double grownMB = ((double)last - (double)atCycle20) / (1024.0 * 1024.0);
    EXPECT_LT (grownMB, 8.0) << "cycle 20: " << atCycle20 / 1048576 << " MB, cycle 200: " << last / 1048576 << " MB";
}

TEST (EditorLifecycle, GlassCaptureAtScale2LeavesTheChildrensCaches)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    // the EQ panel over two knobs, so the capture takes their pictures
    const auto over = e.ratioKnob.getBounds().getUnion (e.thresholdKnob.getBounds());
    // Cutting a sixth from each side leaves the panel two thirds of the union's width and height,
    // centred over the knobs.
    e.eqDetailPanel->setBounds (over.reduced (over.getWidth() / 6, over.getHeight() / 6));
    e.eqDetailPanel->setVisible (true);
    e.eqDetailPanel->toFront (false);
    // A lower child index lies further back, so this confirms the panel is in front of the knob.
    ASSERT_LT (e.getIndexOfChildComponent (&e.ratioKnob), e.getIndexOfChildComponent (e.eqDetailPanel.get()));

    // Sums the rebuild counts of the window's caches and both knobs' images; counts only grow, so
    // an equal sum means none was rebuilt.
    auto counters = [&]
    {
        int n = e.backgroundCache.getRebuildCount() + e.upperGrain.rebuilds + e.lowerGrain.rebuilds;
        for (auto* k : { &e.ratioKnob, &e.thresholdKnob })
            n += k->knobLookAndFeel.shadowImage.rebuilds + k->knobLookAndFeel.rimImage.rebuilds;
        return n;
    };
    // Fills the caches at scale 2 first, so that building them is not charged to the captures.
    h.render (2.0f);
    h.render (2.0f);
    const int warm = counters();
    const int glass = e.glassBackgroundCache.getRebuildCount();
    for (int i = 0; i < 5; ++i)
    {
        // Moves the fake time on by a second, so each refresh happens at a new time.
        clock.millis += 1000;
        e.refreshEqGlassBackdrop();
        h.render (2.0f);
    }
    // Shows that a capture took place; without one the equal counters would prove nothing.
    ASSERT_TRUE (e.eqDetailPanel->backdropImage.isValid());
    EXPECT_EQ (counters(), warm) << "the window's or the children's caches were rebuilt by the captures";
    EXPECT_LE (e.glassBackgroundCache.getRebuildCount(), glass + 1); // built once, then kept
}
} // namespace
