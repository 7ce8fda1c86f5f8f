/*
 * Changes the band structure by writing parameters: it moves edges, previews a drag, splits,
 * inserts and removes bands, and sets detector ranges. Structural edits open a
 * ScopedBandStructureEdit and give up if it did not begin; calls that take an expected count also
 * give up when the band count has changed since the caller read it. A drag runs as begin,
 * previews, then end, which writes just the touched edges. Edges are numbered 2 x band for low and
 * 2 x band + 1 for high.
 */
#include "PluginProcessorInternal.h"

#include <cmath>

namespace
{
constexpr float bandRatio = 1.18f;

/** A requested frequency as an edge value: at least 20, at most the top. */
float edgeValue (float frequencyHz, float top) noexcept
{
    return frequencyHz < 20.0f ? 20.0f : std::min (frequencyHz, top);
}

/** A high edge that reaches the top is stored as 20000, so it keeps reaching it at higher rates. */
float snapHigh (float value, float top) noexcept
{
    return value >= top - 0.001f ? 20000.0f : value;
}

juce::String bandNumber (int band)
{
    return juce::String (band + 1);
}

/** Records 0..editCount-1 name distinct edges below 2 x count with finite frequencies. */
bool validEdits (const NewProjectAudioProcessor::BandEdgeEdits& edits, int editCount, int count) noexcept
{
    // One bit per edge; with at most five bands the edges are 0 to 9 and fit an int.
    int seen = 0;
    for (int i = 0; i < editCount; ++i)
    {
        const auto& e = edits[(size_t)i];
        if (e.edge < 0 || e.edge >= 2 * count || ! std::isfinite (e.frequencyHz) || (seen & (1 << e.edge)) != 0)
            return false;
        seen |= 1 << e.edge;
    }
    return true;
}
} // namespace

void NewProjectAudioProcessor::reportLatencyAfterBandEdit()
{
    if (pendingLatencySamples.load() != getLatencySamples())
        triggerAsyncUpdate();
}

void NewProjectAudioProcessor::setDetectorRange (int band, GraveloxMB::BandRange range, int expectedCount)
{
    const ScopedBandStructureEdit edit (bandStructureSequence);
    if (! edit.began || expectedCount != bandCount() || band < 0 || band >= expectedCount)
        return;

    const float top = maxCrossoverHz();
    float low = std::isfinite (range.low) ? range.low : 20.0f;
    // Low stays a factor of 1.18 below the top, so high has room: with a top of 20000, low ends at
    // about 16949. A request for 1000 to 1100 becomes 1000 to 1180.
    low = std::min (std::max (low, 20.0f), top / bandRatio);
    float high = std::isfinite (range.high) ? range.high : top;
    high = std::max (low * bandRatio, std::min (high, top));

    const auto n = bandNumber (band);
    setPlain ("mbDetector" + n + "Low", low);
    setPlain ("mbDetector" + n + "High", snapHigh (high, top));
    setPlain (GraveloxMB::detectorOverrideId (band), 1.0f);
}

// Clears just the override flag. The stored detector edges stay, and detectorRange ignores them
// until the flag is set again.
void NewProjectAudioProcessor::resetDetectorRange (int band, int expectedCount)
{
    const ScopedBandStructureEdit edit (bandStructureSequence);
    if (! edit.began || expectedCount != bandCount() || band < 0 || band >= expectedCount)
        return;
    setPlain (GraveloxMB::detectorOverrideId (band), 0.0f);
}

bool NewProjectAudioProcessor::setBandEdges (const BandEdgeEdits& edits, int editCount, int expectedCount)
{
    if (editCount < 1 || editCount > 10)
        return false;
    bool stillCurrent = false;
    {
        const ScopedBandStructureEdit edit (bandStructureSequence);
        if (! edit.began || expectedCount != bandCount() || ! validEdits (edits, editCount, expectedCount))
            return false;

        // Written as given: bandRanges orders and widens whatever the parameters hold.
        for (int i = 0; i < editCount; ++i)
        {
            // setPlain notifies the host, so the count can change between two writes; the
            // remaining edits would then address a different set of bands.
            if (bandCount() != expectedCount)
                break;
            const auto& e = edits[(size_t)i];
            const bool high = (e.edge & 1) != 0;
            const float top = maxCrossoverHz();
            const float value = edgeValue (e.frequencyHz, top);
            setPlain (GraveloxMB::rangeId (e.edge / 2, high), high ? snapHigh (value, top) : value);
        }
        stillCurrent = bandCount() == expectedCount;
    }
    // Also runs when the loop stopped early, since some edges may already have changed.
    reportLatencyAfterBandEdit();
    return stillCurrent;
}

// Fails while another preview is open. The preview starts from the effective ranges, so edges that
// the drag leaves alone keep their place.
bool NewProjectAudioProcessor::beginBandDragPreview (int expectedCount)
{
    const ScopedBandStructureEdit edit (bandStructureSequence);
    if (! edit.began || expectedCount != bandCount() || bandPreviewCount.load (std::memory_order_relaxed) != 0)
        return false;

    const auto ranges = bandRanges (expectedCount);
    for (int b = 0; b < expectedCount; ++b)
    {
        bandPreviewEdges[(size_t)(2 * b)].store (ranges[(size_t)b].low, std::memory_order_relaxed);
        bandPreviewEdges[(size_t)(2 * b + 1)].store (ranges[(size_t)b].high, std::memory_order_relaxed);
    }
    bandPreviewTouchedMask.store (0, std::memory_order_relaxed);
    // From here bandRanges takes the preview edges instead of the parameters when asked for this
    // count.
    bandPreviewCount.store (expectedCount, std::memory_order_relaxed);
    return true;
}

bool NewProjectAudioProcessor::previewBandEdges (const BandEdgeEdits& edits, int editCount, int expectedCount)
{
    if (editCount < 1 || editCount > 10)
        return false;
    const ScopedBandStructureEdit edit (bandStructureSequence);
    if (! edit.began || expectedCount != bandCount() ||
        expectedCount != bandPreviewCount.load (std::memory_order_relaxed) ||
        ! validEdits (edits, editCount, expectedCount))
        return false;

    const float top = maxCrossoverHz();
    int touched = 0;
    for (int i = 0; i < editCount; ++i)
    {
        const auto& e = edits[(size_t)i];
        // Stored without ordering or snapping: bandRanges orders on reading, and the commit snaps
        // high edges.
        bandPreviewEdges[(size_t)e.edge].store (edgeValue (e.frequencyHz, top), std::memory_order_relaxed);
        touched |= 1 << e.edge;
    }
    // Accumulates over the whole drag: moving edges 1 and 2 gives the mask 6.
    bandPreviewTouchedMask.fetch_or (touched, std::memory_order_relaxed);
    return true;
}

// An open preview is closed whether or not it is committed. With commit false or a changed band
// count, no parameter is written.
bool NewProjectAudioProcessor::endBandDragPreview (bool commit)
{
    {
        const ScopedBandStructureEdit edit (bandStructureSequence);
        if (! edit.began)
            return false;
        const int count = bandPreviewCount.load (std::memory_order_relaxed);
        if (count <= 0)
            return false;

        // Read while the preview count is still set, so these are the dragged edges after
        // ordering, not the parameter values.
        const auto ranges = bandRanges (count);
        const int touched = bandPreviewTouchedMask.exchange (0, std::memory_order_relaxed);
        if (commit && count == bandCount())
        {
            for (int e = 0; e < 2 * count; ++e)
            {
                if ((touched & (1 << e)) == 0 || bandCount() != count)
                    continue;
                const auto& r = ranges[(size_t)(e / 2)];
                const bool high = (e & 1) != 0;
                setPlain (GraveloxMB::rangeId (e / 2, high), high ? snapHigh (r.high, maxCrossoverHz()) : r.low);
            }
        }
        // Cleared after the writes, so bandRanges keeps returning the dragged edges while the
        // parameters change one by one.
        bandPreviewCount.store (0, std::memory_order_relaxed);
    }
    reportLatencyAfterBandEdit();
    return true;
}

// Adds a band at position with the settings of source. moveSourceHigh makes the source end where
// the new band begins, and has an effect only when the new band lies above the source.
void NewProjectAudioProcessor::insertRange (int position, GraveloxMB::BandRange range, int source, bool moveSourceHigh)
{
    {
        const ScopedBandStructureEdit edit (bandStructureSequence);
        if (! edit.began || (bandCountValue != nullptr && rawBandCount() > 4))
            return;
        const int n = bandCount();
        // A non-finite range would leave the new band with stale edges while the count still rises.
        if (position < 0 || position > n || source < 0 || source >= n || ! std::isfinite (range.low) ||
            ! std::isfinite (range.high))
            return;

        // Solo goes by band index, and the indices are about to shift.
        soloBand.store (-1);
        // Taken before the first write, because setRange changes the parameters that bandRanges
        // reads.
        const auto old = bandRanges (n);
        // From the top down, so a band is copied before it is overwritten. With 3 bands and
        // position 1, band 2 goes to 3, then band 1 to 2.
        for (int e = n; e > position; --e)
        {
            copyBand (e - 1, e);
            setRange (e, old[(size_t)(e - 1)]);
        }
        // A source at or above the position has just moved up by one.
        copyBand (position <= source ? source + 1 : source, position);
        setRange (position, range);
        if (position > source && moveSourceHigh)
            setRange (source, { old[(size_t)source].low, range.low });
        setPlain ("mbCount", (float)(n + 1));
    }
    reportLatencyAfterBandEdit();
}

void NewProjectAudioProcessor::splitBand (int band, float frequencyHz)
{
    const int n = bandCount();
    if (band < 0 || band >= n || rawBandCount() > 4 || ! std::isfinite (frequencyHz))
        return;
    const auto r = bandRanges (n)[(size_t)band];
    // Both halves must span the band ratio: a band from 100 to 1000 Hz can be split between 118
    // and about 847 Hz.
    if (frequencyHz < r.low * bandRatio || frequencyHz > r.high / bandRatio)
        return;
    insertRange (band + 1, { frequencyHz, r.high }, band, true);
}

// Moves the bands above down by one with their own ranges. The neighbours are not widened, so the
// removed range can remain as a gap. A single remaining band is kept.
void NewProjectAudioProcessor::removeBand (int band)
{
    {
        const ScopedBandStructureEdit edit (bandStructureSequence);
        if (! edit.began || bandCountValue == nullptr)
            return;
        const int count = rawBandCount();
        const int n = std::min (count, 5);
        if (count <= 1 || band < 0 || band >= n)
            return;

        soloBand.store (-1);
        const auto old = bandRanges (n);
        // From the bottom up here: with 4 bands and band 1 removed, band 2 goes to 1, then band 3
        // to 2.
        for (int b = band; b <= n - 2; ++b)
        {
            copyBand (b + 1, b);
            setRange (b, old[(size_t)(b + 1)]);
        }
        setPlain ("mbCount", (float)(n - 1));
    }
    reportLatencyAfterBandEdit();
}

void NewProjectAudioProcessor::setBandEnabled (int band, bool enabled)
{
    setPlain ("mbEnabled" + bandNumber (band), enabled ? 1.0f : 0.0f);
}

void NewProjectAudioProcessor::setRange (int band, GraveloxMB::BandRange range)
{
    setPlain (GraveloxMB::rangeId (band, false), range.low);
    setPlain (GraveloxMB::rangeId (band, true), snapHigh (range.high, maxCrossoverHz()));
}

// Callers follow this with setRange to place the destination band.
void NewProjectAudioProcessor::copyBand (int source, int destination)
{
    setPlain ("mbEnabled" + bandNumber (destination), bandEnabled (source) ? 1.0f : 0.0f);
    // Converted back to plain values, because setPlain normalises again with the destination
    // parameter's own range.
    for (const auto* key : GraveloxMB::bandKeys)
        if (auto* from = parameters.getParameter (GraveloxMB::bandId (source, key)))
            setPlain (GraveloxMB::bandId (destination, key), from->convertFrom0to1 (from->getValue()));

    for (const char* end : { "Low", "High" })
        if (auto* from = parameters.getParameter ("mbDetector" + bandNumber (source) + end))
            setPlain ("mbDetector" + bandNumber (destination) + end, from->convertFrom0to1 (from->getValue()));
    setPlain (GraveloxMB::detectorOverrideId (destination), detectorRangeOverridden (source) ? 1.0f : 0.0f);
}
