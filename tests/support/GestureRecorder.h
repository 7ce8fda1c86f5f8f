#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace GraveloxTest
{
/** Listens to a processor's parameter notifications and records, per parameter identifier, the gestures and
    the values written. A gesture end without a begin, or a second begin while one is open, is recorded as a
    fault (the framework's Debug build asserts on both). */
struct GestureRecorder : juce::AudioProcessorListener
{
    explicit GestureRecorder (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    ~GestureRecorder() override { processor.removeListener (this); }

    struct Record
    {
        int begins = 0, ends = 0;
        bool open = false;
        std::vector<float> values; ///< normalised values written, in order
        std::vector<bool> insideGesture;
    };

    juce::String idOf (int index) const
    {
        const auto& list = processor.getParameters();
        if (index < 0 || index >= list.size())
            return {};
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (list[index]))
            return withId->getParameterID();
        return juce::String (index);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        auto& r = records[idOf (index)];
        r.values.push_back (value);
        r.insideGesture.push_back (r.open);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const auto id = idOf (index);
        auto& r = records[id];
        if (r.open)
            faults.push_back ("second begin on " + id);
        r.open = true;
        ++r.begins;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const auto id = idOf (index);
        auto& r = records[id];
        if (! r.open)
            faults.push_back ("end without begin on " + id);
        r.open = false;
        ++r.ends;
    }

    /** Faults so far plus every gesture still open. */
    std::vector<juce::String> problems() const
    {
        auto all = faults;
        for (const auto& [id, r] : records)
            if (r.open)
                all.push_back ("still open on " + id);
        return all;
    }
    bool balanced() const { return problems().empty(); }
    juce::String describe() const
    {
        juce::StringArray s;
        for (const auto& p : problems())
            s.add (p);
        return s.joinIntoString ("; ");
    }

    int writes (const juce::String& id) const
    {
        const auto it = records.find (id);
        return it == records.end() ? 0 : (int)it->second.values.size();
    }
    int begins (const juce::String& id) const
    {
        const auto it = records.find (id);
        return it == records.end() ? 0 : it->second.begins;
    }
    bool isOpen (const juce::String& id) const
    {
        const auto it = records.find (id);
        return it != records.end() && it->second.open;
    }
    /** True when every value written to any parameter was written inside a gesture of that parameter. */
    bool allWritesInsideGestures() const
    {
        for (const auto& [id, r] : records)
            for (const bool inside : r.insideGesture)
                if (! inside)
                    return false;
        return true;
    }
    /** Identifiers that received a value. */
    juce::StringArray written() const
    {
        juce::StringArray s;
        for (const auto& [id, r] : records)
            if (! r.values.empty())
                s.add (id);
        return s;
    }
    void clear()
    {
        records.clear();
        faults.clear();
    }

    juce::AudioProcessor& processor;
    std::map<juce::String, Record> records;
    std::vector<juce::String> faults;
};
} // namespace GraveloxTest
