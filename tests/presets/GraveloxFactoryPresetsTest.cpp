/*
 * Checks the factory preset table at three depths: the records themselves, the rule that raises
 * some reduction limits, and the parameter state that results from applying a record. The
 * FactoryTable tests read the records and compare them with expected lists. The FactoryApply tests
 * copy the processor's state, let applyFactory write a record into the copy and compare the
 * entries, and the last one also saves and reloads the result. A change to a record or to the rule
 * therefore tends to need matching changes in several lists and worked values below.
 */
#include "presets/PresetTestSupport.h"

#include <cmath>
#include <map>
#include <set>

namespace
{
using GraveloxTest::PresetProcessorTest;
using namespace GraveloxPresetStore;

// Walks the table up to the entry with a null name, which marks its end. Table order is kept, so
// index i here lines up with listed[i]. The pointers lead into the table itself; no record is
// copied.
std::vector<const FactoryPreset*> records()
{
    std::vector<const FactoryPreset*> all;
    for (auto* r = factoryPresetsBegin(); r->name != nullptr; ++r)
        all.push_back (r);
    return all;
}

// Looks a record up by its installed name, which lacks the leading Factory/Compression/ of the
// name in the table: "Bass/Even Bass" finds "Factory/Compression/Bass/Even Bass". Letter case
// counts. An unknown name throws, which fails the running test, so a mistyped name cannot slip
// through.
const FactoryPreset& record (const juce::String& installed)
{
    for (auto* r : records())
        if (installedName (*r) == installed)
            return *r;
    throw std::runtime_error ("no factory record " + installed.toStdString());
}

// A bandCount below 1 counts as one band, so that loops over the bands still visit a single-band
// record once.
int bandCountOf (const FactoryPreset& r)
{
    return std::max (1, (int)r.bandCount);
}

// Gives the limit as the table holds it, before revisedReduction has raised it. With fewer than
// two bands it comes from the record itself and band is ignored; otherwise band must be below
// bandCount.
float unrevisedLimit (const FactoryPreset& r, int band)
{
    return r.bandCount < 2 ? r.reductionLimit : r.bands[band].reductionLimit;
}

// One expected table row. The name is the installed form, and bands is the result of bandCountOf,
// so a single-band record is listed as 1.
struct Listed
{
    const char* name;
    int version;
    int bands;
};

// Names, install versions and band counts in table order.
const Listed listed[] = { { "Vocals/Smooth Vocal", 1, 1 },
                          { "Vocals/Forward Vocal", 1, 1 },
                          { "Vocals/Vintage Leveler", 1, 1 },
                          { "Drums/Kick Control", 1, 1 },
                          { "Drums/Snare Punch", 1, 1 },
                          { "Drums/Drum Bus Glue", 1, 1 },
                          { "Drums/Parallel Crush", 1, 1 },
                          { "Bass/Even Bass", 1, 1 },
                          { "Bass/Thick Bass", 1, 1 },
                          { "Guitars/Acoustic Detail", 1, 1 },
                          { "Guitars/Electric Warmth", 1, 1 },
                          { "Mix Bus/Gentle Glue", 1, 1 },
                          { "Mix Bus/Analog Glue", 1, 1 },
                          { "Mix Bus/Mid Side Control", 1, 1 },
                          { "Creative/Low End Tamer", 1, 1 },
                          { "Creative/Peak Catcher", 1, 1 },
                          { "Vocals/Velvet Vocal", 2, 1 },
                          { "Vocals/Vocal Presence", 2, 1 },
                          { "Drums/Tape Drum Bus", 2, 1 },
                          { "Drums/Hot Snare", 2, 1 },
                          { "Drums/Dirty Parallel", 2, 1 },
                          { "Bass/Rich Bass", 2, 1 },
                          { "Bass/Driven Bass", 2, 1 },
                          { "Guitars/Console Guitar", 2, 1 },
                          { "Mix Bus/Console Glue", 2, 1 },
                          { "Mix Bus/Parallel Color", 2, 1 },
                          { "Creative/Harmonic Color", 2, 1 },
                          { "Creative/Dirty Texture", 2, 1 },
                          { "Vocals/Precision De-Esser", 3, 1 },
                          { "Vocals/Plosive Control", 3, 1 },
                          { "Vocals/Midrange Leveler", 3, 1 },
                          { "Drums/Kick Focus", 3, 1 },
                          { "Drums/Cymbal Control", 3, 1 },
                          { "Bass/Upper Bass Control", 3, 1 },
                          { "Guitars/Harshness Tamer", 3, 1 },
                          { "Mix Bus/Low End Protected", 3, 1 },
                          { "Mix Bus/Midrange Glue", 3, 1 },
                          { "Creative/Resonance Control", 3, 1 },
                          { "Mix Bus/Multiband Glue", 9, 3 },
                          { "Mastering/Four Band Balance", 9, 4 },
                          { "Mastering/Low End Stability", 9, 2 },
                          { "Vocals/Body Presence and Air", 9, 4 },
                          { "Vocals/Plosive and Sibilance Control", 9, 2 },
                          { "Drums/Three Band Punch", 9, 3 },
                          { "Drums/Parallel Drum Color", 9, 3 },
                          { "Drums/Cymbal and Low Mid Control", 9, 2 },
                          { "Bass/Sub Anchor", 9, 3 },
                          { "Bass/Dirty Mids Clean Sub", 9, 3 },
                          { "Guitars/Acoustic Body and Detail", 9, 3 },
                          { "Creative/Four Band Analog Color", 9, 4 },
                          { "Mastering/Transparent Glue", 11, 1 },
                          { "Mastering/Transient Control", 11, 1 },
                          { "Mastering/Analog Polish", 11, 1 },
                          { "Mastering/Low Mid Cleanup", 11, 1 },
                          { "Mastering/High End Smoothness", 11, 1 },
                          { "Mastering/Three Band Transparency", 11, 3 },
                          { "Vocals/Fat Vocal", 12, 1 },
                          { "Creative/Pump Machine", 23, 1 },
                          { "Creative/Transient Sculptor", 23, 1 },
                          { "Creative/Warm Bloom", 23, 1 },
                          { "Creative/Midrange Crush", 23, 1 },
                          { "Creative/Split Personality", 23, 3 },
                          { "Bass/Kick Sidechain Ducking", 27, 1 },
                          { "Creative/Harmonic Contrast", 29, 1 } };

// Single-band presets that are expected to start with automatic gain off; a single-band preset
// missing from this list is expected to start with it on. Multiband presets do not belong here,
// since their first band decides. The order is free, because the names go into a set.
const char* const correctiveNames[] = {
    "Drums/Kick Control",           "Mix Bus/Mid Side Control",    "Creative/Pump Machine",
    "Creative/Transient Sculptor",  "Creative/Low End Tamer",      "Creative/Peak Catcher",
    "Vocals/Precision De-Esser",    "Vocals/Plosive Control",      "Drums/Cymbal Control",
    "Bass/Upper Bass Control",      "Bass/Kick Sidechain Ducking", "Guitars/Harshness Tamer",
    "Creative/Resonance Control",   "Creative/Harmonic Contrast",  "Mastering/Transparent Glue",
    "Mastering/Transient Control",  "Mastering/Analog Polish",     "Mastering/Low Mid Cleanup",
    "Mastering/High End Smoothness"
};

TEST (FactoryTable, NamesVersionsAndBandCountsInOrder)
{
    const auto all = records();
    // This has to stop the test on a mismatch: the loop uses the table's index for listed too, and
    // a longer table would read past its end.
    ASSERT_EQ (all.size(), std::size (listed));
    for (size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE (listed[i].name);
        EXPECT_EQ (juce::String (all[i]->name), "Factory/Compression/" + juce::String (listed[i].name));
        EXPECT_EQ (all[i]->installVersion, listed[i].version);
        EXPECT_EQ (bandCountOf (*all[i]), listed[i].bands);
    }
}

// An applied limit is stored as 24 minus the reduction, so a limit above 24 would give a negative
// stored value. Both the table's limits and the revised ones are held to that ceiling.
TEST (FactoryTable, EveryLimitWithinTheStoredScale)
{
    for (auto* r : records())
        for (int b = 0; b < bandCountOf (*r); ++b)
        {
            EXPECT_GE (unrevisedLimit (*r, b), 0.0f) << r->name;
            EXPECT_LE (unrevisedLimit (*r, b), 24.0f) << r->name;
            EXPECT_LE (revisedReduction (*r, b), 24.0f) << r->name;
        }
}

TEST (FactoryTable, AutoGainDefaults)
{
    std::set<juce::String> corrective (std::begin (correctiveNames), std::end (correctiveNames));
    for (auto* r : records())
    {
        const auto name = installedName (*r);
        // With several bands, the flag of the first band gives 1 or 0. With one band, a name in
        // the corrective list gives 0 and another name gives 1.
        const int expected = r->bandCount > 1 ? (r->bands[0].autoGain ? 1 : 0) : (corrective.count (name) ? 0 : 1);
        EXPECT_EQ (bundledAutoGainDefault (name), expected) << name;
        // The lookup must give the same answer in upper case, unlike the name exclusions in the
        // revision rule, which respect letter case.
        EXPECT_EQ (bundledAutoGainDefault (name.toUpperCase()), expected) << name;
        // A name is struck off once a single-band record has used it. Whatever is left after the
        // loop is misspelt or belongs to a multiband record, and would otherwise sit in the list
        // without effect.
        if (r->bandCount < 2)
            corrective.erase (name);
    }
    EXPECT_TRUE (corrective.empty()) << "a corrective name is no single-band record";
    // The answer for an unknown name is -1, which keeps it apart from a known "off" of 0. The full
    // table name counts as unknown as well, because the lookup expects the installed form.
    EXPECT_EQ (bundledAutoGainDefault ("Mine/Thing"), -1);
    EXPECT_EQ (bundledAutoGainDefault ("Factory/Compression/Vocals/Smooth Vocal"), -1);
}

TEST (FactoryTable, ExactlyTheThirtyOneRevisedPresets)
{
    const std::set<juce::String> expected{ "Vocals/Smooth Vocal",
                                           "Vocals/Forward Vocal",
                                           "Vocals/Vintage Leveler",
                                           "Drums/Kick Control",
                                           "Drums/Snare Punch",
                                           "Bass/Even Bass",
                                           "Bass/Thick Bass",
                                           "Guitars/Acoustic Detail",
                                           "Guitars/Electric Warmth",
                                           "Creative/Low End Tamer",
                                           "Creative/Peak Catcher",
                                           "Vocals/Velvet Vocal",
                                           "Vocals/Vocal Presence",
                                           "Drums/Hot Snare",
                                           "Bass/Rich Bass",
                                           "Bass/Driven Bass",
                                           "Guitars/Console Guitar",
                                           "Creative/Dirty Texture",
                                           "Vocals/Midrange Leveler",
                                           "Drums/Kick Focus",
                                           "Bass/Upper Bass Control",
                                           "Vocals/Body Presence and Air",
                                           "Drums/Three Band Punch",
                                           "Bass/Sub Anchor",
                                           "Bass/Dirty Mids Clean Sub",
                                           "Guitars/Acoustic Body and Detail",
                                           "Creative/Four Band Analog Color",
                                           "Vocals/Fat Vocal",
                                           "Creative/Transient Sculptor",
                                           "Creative/Warm Bloom",
                                           "Creative/Split Personality" };
    // One changed band is enough to bring a preset in, and the set holds it once however many
    // bands change: "Vocals/Body Presence and Air" has three changed bands and one entry.
    std::set<juce::String> revised;
    for (auto* r : records())
        for (int b = 0; b < bandCountOf (*r); ++b)
            if (revisedReduction (*r, b) != unrevisedLimit (*r, b))
                revised.insert (installedName (*r));
    EXPECT_EQ (revised, expected);

    struct Example
    {
        const char* name;
        // Entry b of both lists belongs to band b, counted from 0. The loop runs over the length
        // of unrevised, so the two lists must be equally long; they may stop before the preset's
        // last band.
        std::vector<float> unrevised, revisedLimits;
    };
    const Example examples[] = { { "Vocals/Smooth Vocal", { 14 }, { 20 } },
                                 { "Drums/Kick Control", { 8 }, { 12 } },
                                 { "Creative/Dirty Texture", { 20 }, { 22 } },
                                 { "Vocals/Body Presence and Air", { 6, 9, 6 }, { 10, 13, 10 } },
                                 { "Bass/Dirty Mids Clean Sub", { 8, 12 }, { 12, 18 } } };
    for (const auto& e : examples)
        for (size_t b = 0; b < e.unrevised.size(); ++b)
        {
            EXPECT_EQ (unrevisedLimit (record (e.name), (int)b), e.unrevised[b]) << e.name << " band " << b + 1;
            EXPECT_EQ (revisedReduction (record (e.name), (int)b), e.revisedLimits[b]) << e.name << " band " << b + 1;
        }
    // The bands the rule leaves alone.
    EXPECT_EQ (revisedReduction (record ("Vocals/Body Presence and Air"), 3),
               unrevisedLimit (record ("Vocals/Body Presence and Air"), 3));
    EXPECT_EQ (revisedReduction (record ("Bass/Dirty Mids Clean Sub"), 2),
               unrevisedLimit (record ("Bass/Dirty Mids Clean Sub"), 2));
}

// Tests the rule on a made-up record, apart from the table. The cases show its shape: 3 and 11
// gain 4, while 12 gains 6. A raised limit stops at 22, so 21.9 becomes 22 and not 27.9. A limit
// of 0 stays as it is, and so do 22 and 24.
TEST (FactoryTable, RevisionRule)
{
    FactoryPreset r;
    // The name has to lie outside the excluded presets, or no limit would change and the cases
    // would show nothing.
    r.name = "Factory/Compression/Drums/Made Up";
    const std::pair<float, float> cases[] = { { 24, 24 }, { 22, 22 }, { 21.9f, 22 }, { 12, 18 },
                                              { 11, 15 }, { 0, 0 },   { 3, 7 } };
    for (const auto& [limit, revised] : cases)
    {
        r.reductionLimit = limit;
        // Install version 26 still gets the raised limit and 27 does not: a limit of 12 gives 18
        // here and 12 again below.
        r.installVersion = 26;
        EXPECT_FLOAT_EQ (revisedReduction (r, 0), revised) << limit;
        r.installVersion = 27;
        EXPECT_FLOAT_EQ (revisedReduction (r, 0), limit) << limit;
    }
    r.installVersion = 1;
    r.reductionLimit = 8;
    // A limit of 8 would become 12 under the rule, so getting 8 back proves the exclusion. The
    // invented name X shows that Mastering and Mix Bus are excluded as whole folders, while the
    // Drums entry is excluded by its own name.
    for (const char* excluded : { "Factory/Compression/Mastering/X", "Factory/Compression/Mix Bus/X",
                                  "Factory/Compression/Drums/Tape Drum Bus" })
    {
        r.name = excluded;
        EXPECT_FLOAT_EQ (revisedReduction (r, 0), 8.0f) << excluded;
    }
    r.name = "Factory/Compression/drums/tape drum bus"; // the exclusions respect letter case
    // In lower case the name misses the exclusion, so the rule applies and 8 gains 4.
    EXPECT_FLOAT_EQ (revisedReduction (r, 0), 12.0f);
}

// Pins single values in the table, so an edit to one of them shows up here by name. The limits are
// read straight from reductionLimit, which works because these presets have one band. The two at
// 24 are missing from the revised set above, since the rule leaves 24 alone.
TEST (FactoryTable, UpgradeStepsFindTheirLimitsAndEdges)
{
    // Version 7's new limits are the unrevised limits.
    const std::pair<const char*, float> changes[] = {
        { "Vocals/Smooth Vocal", 14 },     { "Vocals/Forward Vocal", 16 },    { "Vocals/Vintage Leveler", 16 },
        { "Vocals/Velvet Vocal", 14 },     { "Vocals/Vocal Presence", 14 },   { "Vocals/Midrange Leveler", 12 },
        { "Drums/Snare Punch", 18 },       { "Drums/Hot Snare", 18 },         { "Drums/Parallel Crush", 24 },
        { "Drums/Dirty Parallel", 24 },    { "Drums/Kick Focus", 14 },        { "Bass/Even Bass", 14 },
        { "Bass/Thick Bass", 16 },         { "Bass/Rich Bass", 14 },          { "Bass/Driven Bass", 18 },
        { "Guitars/Acoustic Detail", 10 }, { "Guitars/Electric Warmth", 14 }, { "Guitars/Console Guitar", 14 },
        { "Creative/Dirty Texture", 20 }
    };
    for (const auto& [name, limit] : changes)
        EXPECT_EQ (record (name).reductionLimit, limit) << name;

    EXPECT_EQ (record ("Creative/Peak Catcher").ahead, 11.0f);

    // These edges come back in the applied state: those of a single-band record as compBandLow and
    // compBandHigh, those of a second band as mbRange2Low and mbRange2High.
    const auto& hot = record ("Drums/Hot Snare");
    EXPECT_EQ (hot.bandLow, 134.0f);
    EXPECT_EQ (hot.bandHigh, 19850.0f);
    const auto& deEsser = record ("Vocals/Precision De-Esser");
    EXPECT_EQ (deEsser.bandLow, 4500.0f);
    EXPECT_EQ (deEsser.bandHigh, 14000.0f);
    const auto& psc = record ("Vocals/Plosive and Sibilance Control");
    EXPECT_EQ (psc.bands[1].low, 4500.0f);
    EXPECT_EQ (psc.bands[1].high, 14000.0f);
}

// Applies records to a copy of the processor's state and compares the entries. State values differ
// from record values in two places that the tests rely on: the threshold changes sign, so -12 in a
// record reads 12, and the reduction limit becomes 24 minus itself before it is turned into the
// grLimit value.
class FactoryApply : public PresetProcessorTest
{
protected:
    // Starts from a new copy of the current state on each call, so a test can apply several
    // presets and compare them separately. With revised set to false the limit goes in as the
    // table holds it.
    juce::ValueTree applied (const FactoryPreset& r, bool revised = true)
    {
        auto state = parameters().copyState();
        applyFactory (parameters(), state, r, revised);
        return state;
    }

    // Takes the installed name; an unknown one throws in record().
    juce::ValueTree applied (const char* name, bool revised = true) { return applied (record (name), revised); }

    // Every listed identifier holds its value, every other one (the global options aside) its default.
    void expectOnly (const juce::ValueTree& state, const std::map<juce::String, double>& values)
    {
        for (const auto& child : state)
        {
            // Entries whose id is no parameter are skipped, because they have no default to
            // compare with. A parameter that the preset moves away from its default without being
            // listed in values fails the check.
            const auto id = child.getProperty ("id").toString();
            if (id == "oversampling" || id == "filterPhase" || parameters().getParameter (id) == nullptr)
                continue;
            const auto found = values.find (id);
            const double expected = found != values.end() ? found->second : defaultOf (id);
            EXPECT_NEAR ((double)child.getProperty ("value"), expected, 1e-4) << id;
        }
    }

    // Expected settings of one scEq point. The type is compared exactly, the other fields within a
    // small tolerance.
    struct Point
    {
        int type;
        double frequency, gain, q, order;
    };

    // Checks the ten points in order, with points[0] standing for scEq1. A listed point must have
    // 0 in its _en entry, and a point past the end of the list must have 2, which is off. An empty
    // list therefore demands that the ten points are off.
    void expectPoints (const juce::ValueTree& state, const std::vector<Point>& points)
    {
        for (int n = 1; n <= 10; ++n)
        {
            const auto stem = "scEq" + juce::String (n);
            SCOPED_TRACE (stem);
            if (n > (int)points.size())
            {
                EXPECT_EQ (valueIn (state, stem + "_en"), 2.0);
                continue;
            }
            const auto& p = points[(size_t)n - 1];
            EXPECT_EQ (valueIn (state, stem + "_en"), 0.0);
            EXPECT_EQ (valueIn (state, stem + "_type"), p.type);
            EXPECT_NEAR (valueIn (state, stem + "_freq"), p.frequency, 1e-2);
            EXPECT_NEAR (valueIn (state, stem + "_gain"), p.gain, 1e-4);
            EXPECT_NEAR (valueIn (state, stem + "_q"), p.q, 1e-4);
            EXPECT_NEAR (valueIn (state, stem + "_order"), p.order, 1e-4);
        }
    }
};

TEST_F (FactoryApply, SmoothVocalWorkedExample)
{
    // Lists each value in which the applied preset may differ from the defaults; expectOnly then
    // checks the remaining parameters against theirs.
    std::map<juce::String, double> expected{ { "threshold", 18 },
                                             { "ratio", 3 },
                                             { "attack", 3 },
                                             { "release", 140 },
                                             { "knee", 12 },
                                             { "saturation", 25 },
                                             { "drywet", 100 },
                                             { "scDetectorMode", 0.08 },
                                             { "ahead", 1 },
                                             { "link", 100 },
                                             { "grLimit", 28.1 },
                                             { "msMode", 0 },
                                             { "compressorHarmonics", 1 },
                                             { "scEq1_freq", 90 },
                                             { "auto", 1 },
                                             { "mbCount", 1 },
                                             { "mbEnabled1", 1 },
                                             { "compBandLow", 20 },
                                             { "compBandHigh", 20000 },
                                             { "analogRandomness", 15 } };
    expectOnly (applied ("Vocals/Smooth Vocal"), expected);
    // Both limits fit the sum 24.1 + (24 - limit): the revised limit of 20 gives 28.1, and the
    // table's 14 gives 34.1. Nothing else may change with the revised flag.
    expected["grLimit"] = 34.1;
    expectOnly (applied ("Vocals/Smooth Vocal", false), expected);
}

TEST_F (FactoryApply, SnarePunchPointsAndLimit)
{
    const auto state = applied ("Drums/Snare Punch", false);
    expectPoints (state,
                  { { 0, 70, 0, 0.8, 2 }, { 2, 1000, 0, 0.8, 2 }, { 3, 10000, 0, 0.8, 2 }, { 2, 200, 6, 0.9, 2 } });
    // The table's limit is 18, so the stored value is 24 - 18 = 6. With the revision the limit
    // would be 22 and the stored value 2.
    EXPECT_DOUBLE_EQ (toStoredValue ("grLimit", valueIn (state, "grLimit")), 6.0);
}

TEST_F (FactoryApply, HotSnareKeepsItsPointsDeEsserGetsRangeThenItsOwn)
{
    const auto hot = applied ("Drums/Hot Snare");
    expectPoints (hot, { { 0, 90, 0, 0.707, 2 }, { 2, 200, 10, 1.25, 2 }, { 3, 10000, 0, 0.8, 2 } });
    EXPECT_NEAR (valueIn (hot, "compBandLow"), 134, 1e-3);
    EXPECT_NEAR (valueIn (hot, "compBandHigh"), 19850, 1e-2);

    // This record's band runs from 4500 to 14000, but its points sit at 3500 and 12500. Points
    // that a record brings itself must win over ones derived from the band edges.
    const auto deEsser = applied ("Vocals/Precision De-Esser");
    expectPoints (deEsser, { { 0, 3500, 0, 0.707, 4 }, { 2, 6800, 6, 1.4, 2 }, { 4, 12500, 0, 0.707, 4 } });

    // A narrow band without points of its own: the detector hears the band.
    const auto tamer = applied ("Creative/Low End Tamer");
    // Here the edges of the band appear as points: the lower one moves point 1 to 20, and the
    // upper one turns point 3 into type 4 at 250 and leaves it on.
    EXPECT_NEAR (valueIn (tamer, "scEq1_freq"), 20, 1e-3);
    EXPECT_EQ (valueIn (tamer, "scEq3_type"), 4.0);
    EXPECT_NEAR (valueIn (tamer, "scEq3_freq"), 250, 1e-2);
    EXPECT_EQ (valueIn (tamer, "scEq3_en"), 0.0);
}

// Both presets are applied without the revision, so the values are those of the table. The first
// band is set up alike in the two: same threshold, ratio, knee, limit, attack, release, ahead and
// range of 20 to 120.
TEST_F (FactoryApply, PlosivePresetsHoldTheirLastStage)
{
    const auto pc = applied ("Vocals/Plosive Control", false);
    EXPECT_NEAR (valueIn (pc, "threshold"), 40, 1e-4);
    EXPECT_NEAR (valueIn (pc, "ratio"), 25, 1e-4);
    EXPECT_NEAR (valueIn (pc, "knee"), 0, 1e-4);
    EXPECT_EQ (valueIn (pc, "grLimit"), 0.0);
    EXPECT_NEAR (valueIn (pc, "release"), 250, 1e-3);
    EXPECT_NEAR (valueIn (pc, "ahead"), 4, 1e-4);
    EXPECT_NEAR (valueIn (pc, "attack"), 0.2, 1e-4);
    EXPECT_NEAR (valueIn (pc, "compBandLow"), 20, 1e-3);
    EXPECT_NEAR (valueIn (pc, "compBandHigh"), 120, 1e-3);
    EXPECT_EQ (valueIn (pc, "mbCount"), 1.0);
    EXPECT_EQ (valueIn (pc, "auto"), 0.0);
    expectPoints (pc, { { 1, 50, 18, 0.707, 2 }, { 4, 120, 0, 0.707, 4 } });

    const auto psc = applied ("Vocals/Plosive and Sibilance Control", false);
    EXPECT_NEAR (valueIn (psc, "threshold"), 40, 1e-4);
    EXPECT_NEAR (valueIn (psc, "ratio"), 25, 1e-4);
    EXPECT_NEAR (valueIn (psc, "knee"), 0, 1e-4);
    EXPECT_EQ (valueIn (psc, "grLimit"), 0.0);
    EXPECT_NEAR (valueIn (psc, "release"), 250, 1e-3);
    EXPECT_NEAR (valueIn (psc, "attack"), 0.2, 1e-4);
    EXPECT_NEAR (valueIn (psc, "scDetectorMode"), 0.55, 1e-4);
    EXPECT_NEAR (valueIn (psc, "ahead"), 4, 1e-4);
    EXPECT_EQ (valueIn (psc, "mbCount"), 2.0);
    EXPECT_NEAR (valueIn (psc, "compBandLow"), 20, 1e-3);
    EXPECT_NEAR (valueIn (psc, "compBandHigh"), 120, 1e-3);
    // The first band's range uses the compBand entries checked above; the second band has entries
    // of its own.
    EXPECT_NEAR (valueIn (psc, "mbRange2Low"), 4500, 1e-2);
    EXPECT_NEAR (valueIn (psc, "mbRange2High"), 14000, 1e-2);
    expectPoints (psc, { { 1, 50, 18, 0.707, 2 }, { 2, 6800, 13, 0.37, 8 } });
}

// Follows the grLimit scale to its ends. By the sum 24.1 + (24 - limit), 48.1 belongs to a limit
// of 0. The other end is a value of its own: 0.0, not the 24.1 that the sum gives for a limit of
// 24. Kick Sidechain Ducking has a limit of 18 and is stored as 6; a revision would have made it
// 22 and 2.
TEST_F (FactoryApply, LimitsAtTheEnds)
{
    EXPECT_NEAR (valueIn (applied ("Creative/Harmonic Color"), "grLimit"), 48.1, 1e-5);
    EXPECT_EQ (valueIn (applied ("Creative/Harmonic Contrast"), "grLimit"), 0.0);
    EXPECT_EQ (valueIn (applied ("Creative/Harmonic Contrast", false), "grLimit"), 0.0);
    // Version 27 is never revised.
    EXPECT_DOUBLE_EQ (toStoredValue ("grLimit", valueIn (applied ("Bass/Kick Sidechain Ducking"), "grLimit")), 6.0);
    // A single-band preset can keep scMix at 100, whereas the multiband test below expects 0 for
    // its presets.
    EXPECT_EQ (valueIn (applied ("Bass/Kick Sidechain Ducking"), "scMix"), 100.0);
}

// Applies the multiband records and checks that settings without a value per band end at fixed
// defaults, while threshold, automatic gain and limit follow each band.
TEST_F (FactoryApply, MultibandRecordsEndWithBandDefaults)
{
    for (auto* r : records())
    {
        if (r->bandCount < 2)
            continue;
        SCOPED_TRACE (r->name);
        const auto state = applied (*r);
        EXPECT_EQ (valueIn (state, "mbCount"), r->bandCount);
        EXPECT_NEAR (valueIn (state, "analogRandomness"), r->bandRandomness, 1e-4);
        EXPECT_EQ (valueIn (state, "scMix"), 0.0);
        // The state has five band slots. Those past the record's bandCount must be switched off,
        // and their other values are not checked.
        for (int b = 0; b < 5; ++b)
        {
            const juce::String n (b + 1);
            EXPECT_EQ (valueIn (state, "mbEnabled" + n), b < r->bandCount ? 1.0 : 0.0);
            if (b >= r->bandCount)
                continue;
            // The first band uses the plain ids that single-band presets use too; later bands put
            // mb2_, mb3_ and so on in front.
            const auto prefix = b == 0 ? juce::String() : "mb" + n + "_";
            EXPECT_EQ (valueIn (state, prefix + "msMode"), 0.0);
            EXPECT_EQ (valueIn (state, prefix + "link"), 100.0);
            EXPECT_EQ (valueIn (state, prefix + "gain"), 0.0);
            EXPECT_NEAR (valueIn (state, prefix + "threshold"), -r->bands[b].threshold, 1e-4);
            EXPECT_EQ (valueIn (state, prefix + "auto"), r->bands[b].autoGain ? 1.0 : 0.0);
            // The first band of "Vocals/Body Presence and Air" has a limit of 6, which is revised
            // to 10, so its stored value must be 14.
            EXPECT_NEAR (toStoredValue ("grLimit", valueIn (state, prefix + "grLimit")),
                         24.0 - revisedReduction (*r, b), 1e-6);
        }
    }
    const auto glue = applied ("Mix Bus/Multiband Glue");
    EXPECT_NEAR (valueIn (glue, "mbRange2Low"), 120, 1e-3);
    EXPECT_NEAR (valueIn (glue, "mbRange3High"), 20000, 1e-2);
    EXPECT_EQ (valueIn (glue, "mb2_compressorHarmonics"), 1.0);
    EXPECT_NEAR (valueIn (glue, "mb3_scDetectorMode"), 0.3, 1e-4);
    EXPECT_EQ (valueIn (glue, "scEq1_en"), 2.0); // no points listed: every point off
}

// Uses an invented record to reach cases apart from the table: a threshold beyond the parameter's
// range, and record-wide settings that must not survive once there are several bands.
TEST_F (FactoryApply, WriterClampsAndKeepsNonBandKeysGlobal)
{
    FactoryPreset r;
    r.name = "Factory/Compression/Creative/Test Record";
    r.threshold = -70.0f;
    r.sidechainMixFull = true;
    // The sign change turns -70 into 70, which is then held at 60, the top of the range.
    EXPECT_EQ (valueIn (applied (r), "threshold"), 60.0);
    EXPECT_EQ (valueIn (applied (r), "scMix"), 100.0);

    // The same record now becomes multiband. Its own threshold of -70, the midSide flag and the
    // link of 20 stay set on purpose, so the checks below show that the bands' values and defaults
    // replace them.
    r.bandCount = 2;
    r.midSide = true;
    r.link = 20.0f;
    r.bands[0].threshold = -12.0f;
    r.bands[1].threshold = -30.0f;
    r.bands[1].ratio = 5.0f;
    const auto state = applied (r);
    EXPECT_EQ (valueIn (state, "threshold"), 12.0);
    EXPECT_EQ (valueIn (state, "mb2_threshold"), 30.0);
    EXPECT_EQ (valueIn (state, "mb2_ratio"), 5.0);
    EXPECT_EQ (valueIn (state, "msMode"), 0.0);
    EXPECT_EQ (valueIn (state, "link"), 100.0);
    EXPECT_EQ (valueIn (state, "scMix"), 0.0); // written globally, once per band
    // NaN marks an id that the state does not hold: band 2 has no scMix of its own, so the shared
    // one above is the only place to look.
    EXPECT_TRUE (std::isnan (valueIn (state, "mb2_scMix")));
}

TEST_F (FactoryApply, EveryRecordSavesAndLoadsBack)
{
    // The installation writes applied records as files; each must load with the values it holds.
    for (auto* r : records())
    {
        const auto name = installedName (*r);
        SCOPED_TRACE (name);
        const auto state = applied (*r);
        // The installed name contains a slash, so each file goes into a folder named after its
        // category. That folder has to exist before the snapshot is written.
        const auto file = juce::File (library.getFullPathName() + "/" + name + ".graveloxpreset");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (writeSnapshot (parameters(), state, file, false).wasOk());
        juce::ValueTree loaded;
        // Loading goes by name rather than by file, so this also shows that the path built above
        // is where the store looks.
        ASSERT_TRUE (load (parameters(), name, &loaded).wasOk());
        for (const auto& child : state)
        {
            const auto id = child.getProperty ("id").toString();
            if (id == "oversampling" || id == "filterPhase" || id == "analogRandomness")
                continue;
            // An entry that got lost on the way would read as NaN and fail here, since NaN is near
            // no number.
            EXPECT_NEAR (valueIn (loaded, id), (double)child.getProperty ("value"), 1e-4) << id;
        }
    }
    // The table has 64 records with different names, so the list holds one name beyond those
    // written by the loop.
    EXPECT_EQ (getPresetNames().size(), 65);
}
} // namespace
