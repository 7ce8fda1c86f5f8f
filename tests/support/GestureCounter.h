/*
 * Listens to a processor and keeps a tally for each parameter index, filled by the callbacks and
 * read through of() and openGestures(). Nothing here locks, so reads must not overlap with
 * callbacks from another thread. The processor must outlive the counter, whose destructor
 * unregisters from it.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>

namespace GraveloxTest
{
/** Counts the host-side gestures and changes of every parameter of a processor and notes any gesture ended
    that was never begun. */
struct GestureCounter : juce::AudioProcessorListener
{
    explicit GestureCounter (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    ~GestureCounter() override { processor.removeListener (this); }

    struct Counts
    {
        int begins = 0, ends = 0, changes = 0, open = 0;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++counts[index].changes;
        // Runs after the count, so the callback already finds this change included.
        if (onChange)
            onChange (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++counts[index].begins;
        ++counts[index].open;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++counts[index].ends;
        // Begin, end, end takes open through 1, 0 and -1, which sets the flag; a later begin does
        // not reset it.
        if (--counts[index].open < 0)
            endedWithoutBegin = true;
    }

    Counts of (int index) const
    {
        const auto it = counts.find (index);
        // Looks up without inserting: an index never seen gives zeros.
        return it == counts.end() ? Counts{} : it->second;
    }

    /** Number of parameters with a gesture still open. */
    int openGestures() const
    {
        int n = 0;
        for (const auto& [index, c] : counts)
            n += c.open != 0 ? 1 : 0;
        return n;
    }

    void clear()
    {
        // If a gesture is open at this point, its end will count as one without a begin.
        counts.clear();
        endedWithoutBegin = false;
    }

    juce::AudioProcessor& processor;
    std::map<int, Counts> counts;
    bool endedWithoutBegin = false;
    std::function<void (int)> onChange;
};
} // namespace GraveloxTest
