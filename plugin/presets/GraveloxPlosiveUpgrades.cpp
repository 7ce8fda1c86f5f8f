/*
 * Moves stored plosive presets from one set of factory values to the next while leaving values the
 * user has changed alone. Each public function describes one step as an old and a new record, and
 * a shared loop turns these into parameter states, lets the step edit the opened document and
 * commits it if something changed. Values are tested against the old state before they are
 * written, so a preset already past a step is normally left as it is. The steps form a chain:
 * several look for the very numbers an earlier one wrote, so their order and their intermediate
 * values must stay in agreement.
 */
#include "presets/GraveloxPresetUpgrade.h"

#include <cmath>
#include <vector>

namespace GraveloxPresetStore
{
using namespace Upgrade;

namespace
{
const char* const plosiveControl = "Vocals/Plosive Control";
const char* const plosiveSibilance = "Vocals/Plosive and Sibilance Control";
// "_en" must stay first: the EQ update compares against element 0 to pick the one field it tests
// on points 4 to 10.
const char* const pointFields[] = { "_en", "_type", "_freq", "_gain", "_q", "_order" };
constexpr double tolerance = 0.001;

// Points count from 1 in identifiers but from 0 in the record: pointId (2, "_freq") gives
// "scEq2_freq", which belongs to eqPoints[1].frequency.
juce::String pointId (int point, const char* field)
{
    return "scEq" + juce::String (point) + field;
}

// A multiband record carries the plain identifiers' values in band 1, so both places are set.
struct Fields
{
    // A reference, so even a temporary such as Fields{ oldRecord }.limit (6.0f) changes the
    // caller's record.
    FactoryPreset& r;
    // With a single band the bands array is left untouched and the plain value stands alone.
    bool multiband() const { return r.bandCount > 1; }
    void threshold (float v)
    {
        r.threshold = v;
        if (multiband())
            r.bands[0].threshold = v;
    }
    void ratio (float v)
    {
        r.ratio = v;
        if (multiband())
            r.bands[0].ratio = v;
    }
    void knee (float v)
    {
        r.knee = v;
        if (multiband())
            r.bands[0].knee = v;
    }
    void attack (float v)
    {
        r.attack = v;
        if (multiband())
            r.bands[0].attack = v;
    }
    void release (float v)
    {
        r.release = v;
        if (multiband())
            r.bands[0].release = v;
    }
    void detector (float v)
    {
        r.detectorMode = v;
        if (multiband())
            r.bands[0].detectorMode = v;
    }
    void limit (float v)
    {
        r.reductionLimit = v;
        if (multiband())
            r.bands[0].reductionLimit = v;
    }
    void highEdge (float v)
    {
        r.bandHigh = v;
        if (multiband())
            r.bands[0].high = v;
    }
};

// Failure messages handed to the commit, filled by position: the staging text first, then the
// update text.
struct Texts
{
    const char* staging;
    const char* update;
};

// Opens each preset in turn, builds its old and new states and commits the edits that changed the document.
template <typename MakeRecords, typename Edit>
juce::Result upgradeEach (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                          const std::vector<const char*>& names, Texts texts, MakeRecords&& makeRecords, Edit&& edit)
{
    for (const char* name : names)
    {
        // A preset that cannot be opened, or has no factory record, is skipped without an error,
        // so the remaining names still get their turn.
        OpenedPreset preset;
        if (! openPreset (name, preset))
            continue;
        const auto* record = findRecord (name);
        if (record == nullptr)
            continue;
        // Both sides start from the current factory record, so a step spells out just what
        // differed. A field it leaves alone is equal in both, and a target it does not set follows
        // the factory record whenever that is edited.
        auto oldRecord = *record;
        auto newRecord = *record;
        makeRecords (juce::String (name), oldRecord, newRecord);
        const auto oldState = stateWith (parameters, state, oldRecord);
        const auto newState = stateWith (parameters, state, newRecord);
        ValueEdit values (*preset.document, oldState, newState);
        // The edit has to run before the flag is read, since it is what sets it. Returning false
        // drops the document even if values were changed; returning true without a change also
        // commits nothing.
        if (! edit (juce::String (name), values, *preset.document, newState) || ! values.changed)
            continue;
        // The first failed commit ends the loop: presets committed before it stay updated, and
        // later names are not tried.
        if (auto r = commitPresetEdit (preset.file, *preset.document, preset.firstText, texts.staging, texts.update);
            r.failed())
            return r;
    }
    return juce::Result::ok();
}

// Gate for values tied to the first band. If the user changed the band count or moved either edge,
// the band no longer does the factory job and its settings are left alone.
bool bandCheck (const ValueEdit& values)
{
    return values.holdsOldValue ("mbCount", tolerance) && values.holdsOldValue ("compBandLow", tolerance) &&
           values.holdsOldValue ("compBandHigh", tolerance);
}

// Tests both ends of a write, an element to receive the value and a number to put there. Callers
// run it over a whole group first, so a gap in the document cannot leave the group half written.
bool hasElementAndNewValue (juce::XmlElement& document, const juce::ValueTree& newState, const juce::String& id)
{
    return findParameterElement (document, id) != nullptr && ! std::isnan (storedValueIn (newState, id));
}
} // namespace

juce::Result upgradePlosiveControlEq (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    return upgradeEach (
        parameters, state, { plosiveControl },
        { "Could not stage Plosive Control EQ update.", "Could not update Plosive Control EQ." },
        [] (const juce::String&, FactoryPreset& oldRecord, FactoryPreset& newRecord)
        {
            using P = FactoryPreset::EqPoint;
            oldRecord.eqPoints[0] = P{ 0, 25.0f, 0.0f, 0.707f, 2, 75.0f, 0 };
            oldRecord.eqPoints[1] = P{ 2, 110.0f, 5.0f, 1.0f, 2, 75.0f, 0 };
            oldRecord.eqPoints[2] = P{ 4, 250.0f, 0.0f, 0.707f, 4, 75.0f, 0 };
            // Points 4 and 5 are blanked so that whatever the current record holds there is not
            // mistaken for the old state.
            oldRecord.eqPoints[3] = P{};
            oldRecord.eqPoints[4] = P{};
            // Fixed here rather than taken from the current record, because later steps search for
            // them: the limits update expects a gain of 13 on point 1, the attack update a
            // frequency of 250 on point 2.
            newRecord.eqPoints[0].gain = 13.0f;
            newRecord.eqPoints[1].frequency = 250.0f;
        },
        [] (const juce::String&, ValueEdit& values, juce::XmlElement& document, const juce::ValueTree& newState)
        {
            // Points 1 to 3 must match in all six fields, points 4 to 10 in "_en" alone: 18 + 7 =
            // 25 checks. One mismatch means the user has shaped the EQ, and the preset is left
            // whole. Comparing pointers is enough because field comes from pointFields itself.
            for (int n = 1; n <= 10; ++n)
                for (const auto* field : pointFields)
                    if ((n <= 3 || field == pointFields[0]) && ! values.holdsOldValue (pointId (n, field), tolerance))
                        return false;
            juce::StringArray written;
            for (int n = 1; n <= 2; ++n)
                for (const auto* field : pointFields)
                    written.add (pointId (n, field));
            // Of point 3 just the enable state is written; its other fields keep their stored
            // values. That makes 6 + 6 + 1 = 13 identifiers.
            written.add (pointId (3, "_en"));
            for (const auto& id : written)
                if (! hasElementAndNewValue (document, newState, id))
                    return false;
            for (const auto& id : written)
                values.writeNewValue (id);
            return true;
        });
}

juce::Result upgradePlosiveControlLimits (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    return upgradeEach (
        parameters, state, { plosiveControl },
        { "Could not stage Plosive Control limits update.", "Could not update Plosive Control limits." },
        [] (const juce::String&, FactoryPreset& oldRecord, FactoryPreset&)
        {
            // The old side is a high edge of 220, a limit of 6 and the gain of 13 left by the EQ
            // update. The new record is not touched, so the targets are the current factory
            // values.
            Fields{ oldRecord }.highEdge (220.0f);
            Fields{ oldRecord }.limit (6.0f);
            oldRecord.eqPoints[0].gain = 13.0f;
        },
        [] (const juce::String&, ValueEdit& values, juce::XmlElement&, const juce::ValueTree&)
        {
            // The high edge itself is not in this condition, as bandCheck would have it, because
            // the replacement tests it against 220.
            if (values.holdsOldValue ("mbCount", tolerance) && values.holdsOldValue ("compBandLow", tolerance))
                values.replaceOldValue ("compBandHigh", tolerance);
            values.replaceOldValue ("grLimit", tolerance);
            // The gain moves only if the rest of point 1 is still the factory one; a gain of 13 on
            // a retuned point is the user's choice. "_gain" is missing from the list because the
            // replacement checks it.
            bool pointHolds = true;
            for (const char* field : { "_en", "_type", "_freq", "_q", "_order" })
                pointHolds = pointHolds && values.holdsOldValue (pointId (1, field), tolerance);
            if (pointHolds)
                values.replaceOldValue ("scEq1_gain", tolerance);
            return true;
        });
}

juce::Result upgradePlosiveSibilanceControl (juce::AudioProcessorValueTreeState& parameters,
                                             const juce::ValueTree& state)
{
    return upgradeEach (
        parameters, state, { plosiveSibilance },
        { "Could not stage Plosive and Sibilance Control update.", "Could not update Plosive and Sibilance Control." },
        [] (const juce::String&, FactoryPreset& oldRecord, FactoryPreset&)
        {
            // The old preset had no EQ points, so every point of the old record is reset to its
            // default.
            for (auto& point : oldRecord.eqPoints)
                point = FactoryPreset::EqPoint{};
            Fields{ oldRecord }.highEdge (190.0f);
        },
        [] (const juce::String&, ValueEdit& values, juce::XmlElement& document, const juce::ValueTree& newState)
        {
            // bandCheck has already matched the old edge of 190, so the new one can be written
            // without a second test.
            if (bandCheck (values))
                values.writeNewValue ("compBandHigh");
            // From here on the exits return true, not false: the band edge may have been changed
            // above, and false would throw that edit away together with the EQ.
            for (int n = 1; n <= 10; ++n)
                if (! values.holdsOldValue (pointId (n, "_en"), tolerance))
                    return true;
            for (int n = 1; n <= 2; ++n)
                for (const auto* field : pointFields)
                    if (! hasElementAndNewValue (document, newState, pointId (n, field)))
                        return true;
            for (int n = 1; n <= 2; ++n)
                for (const auto* field : pointFields)
                    values.writeNewValue (pointId (n, field));
            return true;
        });
}

juce::Result upgradePlosiveControlAttack (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    return upgradeEach (
        parameters, state, { plosiveControl },
        { "Could not stage Plosive Control attack update.", "Could not update Plosive Control attack." },
        [] (const juce::String&, FactoryPreset& oldRecord, FactoryPreset&)
        {
            // The old attack is 3, and the old frequency of point 2 is the 250 written by the EQ
            // update. Both targets come from the current factory record.
            Fields{ oldRecord }.attack (3.0f);
            oldRecord.eqPoints[1].frequency = 250.0f;
        },
        [] (const juce::String&, ValueEdit& values, juce::XmlElement&, const juce::ValueTree&)
        {
            if (values.holdsOldValue ("mbCount", tolerance))
                values.replaceOldValue ("attack", tolerance);
            // The frequency is replaced only while point 2 keeps its factory type and enable
            // state, since the same number means something else on another kind of point.
            if (values.holdsOldValue ("scEq2_type", tolerance) && values.holdsOldValue ("scEq2_en", tolerance))
                values.replaceOldValue ("scEq2_freq", tolerance);
            return true;
        });
}

// The flags select one of three steps: neither set raises the ratio from 4 to 8, first alone goes
// from 8 to 25 with the knee from 6 to 0, and both together lower the threshold by 5 and raise the
// limit from 12 to 24. Pass second only along with first: the records test first before second,
// the edit the other way round, so second alone would pair the records of one step with the edits
// of another.
juce::Result upgradePlosiveRatios (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                                   bool first, bool second)
{
    return upgradeEach (
        parameters, state, { plosiveControl, plosiveSibilance },
        { "Could not stage plosive ratio update.", "Could not update plosive ratio." },
        [first, second] (const juce::String& name, FactoryPreset& oldRecord, FactoryPreset& newRecord)
        {
            const bool psc = name == plosiveSibilance;
            const float threshold = psc ? -25.0f : -20.0f;
            Fields o{ oldRecord }, n{ newRecord };
            if (! first)
            {
                o.threshold (threshold);
                o.ratio (4.0f);
                o.knee (6.0f);
                o.limit (psc ? 8.0f : 12.0f);
                // The new side is pinned to this step's own result instead of the current record.
                // A ratio of 8 has to be stored here, or the next step would not find its old
                // value.
                n.threshold (threshold);
                n.ratio (8.0f);
                n.knee (6.0f);
                n.limit (12.0f);
                if (psc)
                {
                    // Attack and EQ point 1 are set on the old side alone, so their targets are
                    // the current factory values.
                    o.attack (3.0f);
                    oldRecord.eqPoints[0].frequency = 72.0f;
                    oldRecord.eqPoints[0].gain = 14.0f;
                }
            }
            else if (! second)
            {
                o.threshold (threshold);
                o.ratio (8.0f);
                o.knee (6.0f);
                o.limit (12.0f);
                n.threshold (threshold);
                n.ratio (25.0f);
                n.knee (0.0f);
                n.limit (12.0f);
            }
            else
            {
                o.threshold (threshold);
                o.ratio (25.0f);
                o.knee (0.0f);
                o.limit (12.0f);
                // From -20 to -25 for Plosive Control and from -25 to -30 for the sibilance
                // preset. The alignment steps start from these results.
                n.threshold (threshold - 5.0f);
                n.ratio (25.0f);
                n.knee (0.0f);
                n.limit (24.0f);
            }
        },
        [first, second] (const juce::String& name, ValueEdit& values, juce::XmlElement&, const juce::ValueTree&)
        {
            const bool bandsHold = bandCheck (values);
            if (bandsHold)
            {
                if (second)
                {
                    values.replaceOldValue ("threshold", tolerance);
                    values.replaceOldValue ("grLimit", tolerance);
                }
                else
                {
                    values.replaceOldValue ("ratio", tolerance);
                    if (first)
                        values.replaceOldValue ("knee", tolerance);
                }
            }
            // Extra changes of the first step for the sibilance preset: its limit goes from 8 to
            // 12, while Plosive Control already has 12 on both sides.
            if (! first && name == plosiveSibilance)
            {
                if (bandsHold)
                {
                    values.replaceOldValue ("attack", tolerance);
                    values.replaceOldValue ("grLimit", tolerance);
                }
                // All six fields are tested before the first replacement, so frequency and gain
                // move together: a point still at 72 but with a changed gain keeps both.
                bool pointHolds = true;
                for (const char* field : { "_type", "_en", "_freq", "_gain", "_q", "_order" })
                    pointHolds = pointHolds && values.holdsOldValue (pointId (1, field), tolerance);
                if (pointHolds)
                {
                    values.replaceOldValue ("scEq1_freq", tolerance);
                    values.replaceOldValue ("scEq1_gain", tolerance);
                }
            }
            return true;
        });
}

// Three steps again, chosen by the flags as in upgradePlosiveRatios, and second is again meant to
// come with first.
juce::Result alignPlosiveSibilancePreset (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                                          bool first, bool second)
{
    // The first step concerns the sibilance preset alone; the later two treat both presets alike.
    const std::vector<const char*> names = first ? std::vector<const char*>{ plosiveControl, plosiveSibilance }
                                                 : std::vector<const char*>{ plosiveSibilance };
    return upgradeEach (
        parameters, state, names,
        { "Could not stage aligned plosive preset.", "Could not update aligned plosive preset." },
        [first, second] (const juce::String&, FactoryPreset& oldRecord, FactoryPreset& newRecord)
        {
            Fields o{ oldRecord }, n{ newRecord };
            if (! first)
            {
                // -30 is what the last ratio step left in this preset. Going to -25 brings it
                // level with Plosive Control, so the next step can use one old threshold for both.
                o.threshold (-30.0f);
                o.detector (0.65f);
                oldRecord.ahead = 1.0f;
                // The release is 100 on both sides because this step does not change it; the next
                // one replaces it.
                o.release (100.0f);
                n.release (100.0f);
                n.threshold (-25.0f);
                newRecord.ahead = 2.0f;
            }
            else if (! second)
            {
                // Equal on both sides, since ahead waits for the last step, which takes it from 2
                // to the current factory value.
                newRecord.ahead = 2.0f;
                oldRecord.ahead = 2.0f;
                o.threshold (-25.0f);
                o.release (100.0f);
            }
            else
                oldRecord.ahead = 2.0f;
        },
        [first, second] (const juce::String&, ValueEdit& values, juce::XmlElement&, const juce::ValueTree&)
        {
            // Everything edited below depends on the factory band, so a changed band layout ends
            // the step with nothing to commit.
            if (! bandCheck (values))
                return true;
            if (second)
                values.replaceOldValue ("ahead", tolerance);
            else
            {
                values.replaceOldValue ("threshold", tolerance);
                if (first)
                    values.replaceOldValue ("release", tolerance);
                else
                {
                    values.replaceOldValue ("scDetectorMode", tolerance);
                    values.replaceOldValue ("ahead", tolerance);
                }
            }
            return true;
        });
}
} // namespace GraveloxPresetStore
