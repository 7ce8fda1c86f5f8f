#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace GraveloxTest
{
/** The local time of day, in hours, that the editor sees in every test that sets none of its own. */
constexpr double testHourOfDay = 15.0;

/** Fixes the editor's time of day at testHourOfDay: no test depends on the hour it runs at. */
inline void useTestTimeOfDay()
{
    GraveloxEditorClock::setTimeOfDaySource ([] { return testHourOfDay; });
}

/** Replaces the editor's clock and time of day for the life of the object. */
struct ScopedFakeClock
{
    ScopedFakeClock()
    {
        GraveloxEditorClock::setSource ([this] { return seconds; }, [this] { return millis; });
        GraveloxEditorClock::setTimeOfDaySource ([this] { return hours; });
    }
    ~ScopedFakeClock()
    {
        GraveloxEditorClock::setSource ({}, {});
        useTestTimeOfDay();
    }
    double seconds = 100.0;
    juce::uint32 millis = 100000;
    double hours = testHourOfDay;
};

/** The editor inside a parent, as a host's window holds it: paints go through the editor's stage. */
struct HostedEditor
{
    explicit HostedEditor (NewProjectAudioProcessor& p)
        : editor (std::make_unique<NewProjectAudioProcessorEditor> (p))
    {
        parent.setOpaque (true);
        parent.addAndMakeVisible (*editor);
        fitParent();
    }
    ~HostedEditor()
    {
        if (editor != nullptr)
            parent.removeChildComponent (editor.get());
        editor.reset();
    }

    void fitParent() { parent.setBounds (0, 0, editor->getWidth(), editor->getHeight()); }

    /** Renders the parent (and so the editor through its stage) at a scale, limited to a logical clip. */
    juce::Image render (float scale, juce::Rectangle<int> clip = {}) const
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (parent.getWidth() * scale),
                           juce::roundToInt (parent.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (! clip.isEmpty())
            g.reduceClipRegion (clip);
        const_cast<juce::Component&> (parent).paintEntireComponent (g, true);
        return image;
    }

    juce::Component parent;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

/** Renders the editor directly (no stage) at a scale. */
inline juce::Image renderDirect (juce::Component& c, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (c.getWidth() * scale),
                       juce::roundToInt (c.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

/** Largest per-channel difference of two images of the same size over an area of pixels (-1 on size mismatch). */
inline int maxDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area = {})
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return -1;
    if (area.isEmpty())
        area = a.getBounds();
    int worst = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()) });
            if (d > worst && std::getenv ("GRAVELOX_DEBUG_DIFF") != nullptr)
                printf ("diff %d at %d %d\n", d, x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()) });
        }
    return worst;
}
} // namespace GraveloxTest
