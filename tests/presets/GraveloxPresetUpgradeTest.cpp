/*
 * Tests the steps that bring factory preset files from earlier releases up to newer values. A
 * typical test takes a record of the factory table, sets it back to older values, writes it as a
 * file, edits single elements to stand for a user's change, and runs a step on the library. The
 * step must then move the old values or leave every byte alone. Further tests run whole installs,
 * where markers decide which steps run, and check the order of work and what a failure leaves
 * behind.
 */
#include "PresetInstallSupport.h"
#include "dsp/multiband/GraveloxMB.h"

namespace
{
using namespace GraveloxPresetStore;
using GraveloxTest::PresetInstall;

// Edits go through the XML document, so a fixture file is laid out anew before the step sees it.
// Bytes for a comparison therefore have to be read after the last edit, as expectUnchanged does.
class PresetUpgrade : public PresetInstall
{
protected:
    /** Rewrites a fixture file through an edit of its document. */
    template <typename Edit> static void editFile (const juce::File& file, Edit&& edit)
    {
        auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        edit (*xml);
        // Written as UTF-8 without a byte order mark and with CRLF line ends.
        ASSERT_TRUE (file.replaceWithText (xml->toString(), false, false, "\r\n"));
    }

    // Changes every element with this id, so after duplicate() both copies get the value. If there
    // is none, a new element is appended at the end, which is how an absent id gets into a file.
    static void setValue (const juce::File& file, const juce::String& id, const juce::String& value)
    {
        editFile (file,
                  [&] (juce::XmlElement& xml)
                  {
                      bool found = false;
                      for (auto* c : xml.getChildWithTagNameIterator ("Parameter"))
                          if (c->getStringAttribute ("id") == id)
                          {
                              c->setAttribute ("value", value);
                              found = true;
                          }
                      if (! found)
                      {
                          auto* e = xml.createNewChildElement ("Parameter");
                          e->setAttribute ("id", id);
                          e->setAttribute ("value", value);
                      }
                  });
    }

    static void removeIds (const juce::File& file, std::function<bool (const juce::String&)> matches)
    {
        editFile (file,
                  [&] (juce::XmlElement& xml)
                  {
                      // Goes from the last child down, because removing one shifts those after it:
                      // with child 4 gone, 0 to 3 keep their indexes.
                      for (int i = xml.getNumChildElements(); --i >= 0;)
                          if (matches (xml.getChildElement (i)->getStringAttribute ("id")))
                              xml.removeChildElement (xml.getChildElement (i), true);
                  });
    }

    static void duplicate (const juce::File& file, const juce::String& id)
    {
        editFile (file,
                  [&] (juce::XmlElement& xml)
                  {
                      for (auto* c : xml.getChildWithTagNameIterator ("Parameter"))
                          if (c->getStringAttribute ("id") == id)
                          {
                              // Appends a copy of the first match and leaves the loop at once. The
                              // copy matches too and stands last, so a continued loop would reach
                              // it and go on copying without end.
                              xml.addChildElement (new juce::XmlElement (*c));
                              return;
                          }
                  });
    }

    // Writes the record unedited, which gives the file as the current table describes it.
    juce::File writeCurrent (const juce::String& rel) { return writeOld (rel, record (rel)); }

    /** Runs a step and expects the file to keep every byte. */
    template <typename Step> void expectUnchanged (const juce::File& file, Step&& step)
    {
        const auto before = bytes (file);
        // Leaving a file alone counts as success, so the result must be ok and the bytes equal.
        EXPECT_TRUE (step().wasOk());
        EXPECT_EQ (bytes (file), before);
    }
};

//==============================================================================
TEST_F (PresetUpgrade, SnarePunchMovesOnlyAnUntouchedOldFile)
{
    // Sets the record back to what the step looks for: a limit of 10 dB, stored as 24 - 10 = 14,
    // and the first EQ point at type -1.
    auto old = record ("Drums/Snare Punch");
    old.eqPoints[0].type = -1;
    old.reductionLimit = 10.0f;
    const auto state = parameters().copyState();
    auto oldState = state.createCopy();
    // The complete old preset as parameter state; it supplies the analogRandomness value that an
    // untouched file has to hold.
    applyFactory (parameters(), oldState, old, false);

    struct Case
    {
        const char* name;
        const char* autoValue;
        bool dropRandomness;
        bool addOversampling;
        bool upgrades;
    };
    // auto may be 0 or 1 and is kept either way. A value of 0.5, a missing analogRandomness or an
    // added oversampling element marks the file as changed and blocks the whole step.
    for (const auto& c :
         { Case{ "auto 0 kept", "0", false, false, true }, Case{ "auto 1", "1", false, false, true },
           Case{ "auto 0.5", "0.5", false, false, false }, Case{ "missing analogRandomness", "1", true, false, false },
           Case{ "oversampling element", "1", false, true, false } })
    {
        SCOPED_TRACE (c.name);
        const auto file = writeOld ("Drums/Snare Punch", old);
        setValue (file, "auto", c.autoValue);
        if (! c.dropRandomness)
            setValue (file, "analogRandomness", formatValue (Upgrade::storedValueIn (oldState, "analogRandomness")));
        if (c.addOversampling)
            setValue (file, "oversampling", "1.000000000");
        if (! c.upgrades)
        {
            expectUnchanged (file, [&] { return upgradeSnarePunch (parameters(), state); });
            continue;
        }
        ASSERT_TRUE (upgradeSnarePunch (parameters(), state).wasOk());
        // 18 dB on the stored scale: 24 - 18 = 6.
        EXPECT_EQ (valueText (file, "grLimit"), "6.000000000");
        EXPECT_EQ (valueText (file, "scEq1_type"), "0.000000000");
        EXPECT_NEAR (valueText (file, "scEq1_freq").getDoubleValue(), 70.0, 1e-3);
        EXPECT_EQ (valueText (file, "scEq4_gain"), "6.000000000");
        EXPECT_NEAR (valueText (file, "scEq4_q").getDoubleValue(), 0.9, 1e-6);
        // Compared as numbers, so the count of decimals does not matter.
        EXPECT_EQ (valueText (file, "auto").getDoubleValue(), juce::String (c.autoValue).getDoubleValue());
        // Run again: the new file no longer matches the old state.
        expectUnchanged (file, [&] { return upgradeSnarePunch (parameters(), state); });
    }
}

TEST_F (PresetUpgrade, AutoGainAppendedWithTheFactoryDefault)
{
    const FactoryPreset* multiband = nullptr;
    // The table ends with a record whose name is null. The search stops at the first record with
    // more than one band, whose expected default is taken from bands[0] below.
    for (auto* r = factoryPresetsBegin(); r->name != nullptr && multiband == nullptr; ++r)
        if (r->bandCount > 1)
            multiband = r;
    ASSERT_NE (multiband, nullptr);

    struct Case
    {
        juce::String name;
        juce::String expected;
    };
    std::vector<Case> cases = { { "Vocals/Plosive Control", "0" },
                                { "Vocals/Smooth Vocal", "1" },
                                { installedName (*multiband), multiband->bands[0].autoGain ? "1" : "0" } };
    for (const auto& c : cases)
    {
        const auto file = writeCurrent (c.name);
        removeIds (file, [] (const juce::String& id) { return id == "auto"; });
    }
    const auto kept = writeCurrent ("Drums/Kick Focus");
    setValue (kept, "auto", "0.25");
    // A preset without a single Parameter element must not get an auto element either.
    const auto empty = put ("Bass/Even Bass.graveloxpreset", presetText ({}));

    ASSERT_TRUE (upgradeBundledAutoGain().wasOk());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ids = idsOf (presetFile (c.name));
        EXPECT_EQ (ids[ids.size() - 1], "auto");
        EXPECT_EQ (valueText (presetFile (c.name), "auto"), c.expected);
    }
    expectUnchanged (kept, [] { return upgradeBundledAutoGain(); });
    expectUnchanged (empty, [] { return upgradeBundledAutoGain(); });
}

TEST_F (PresetUpgrade, ReductionLimitsWithinTheTolerance)
{
    struct Case
    {
        const char* stored;
        const char* expected;
        bool twice;
    };
    // Stored 16 is a limit of 8 dB and stored 10 is 14 dB. 16.000005 still counts as the old 16,
    // while 16.1 is taken for a user's own value and stays.
    for (const auto& c : { Case{ "16.000000000", "10.000000000", false }, Case{ "16.000005", "10.000000000", false },
                           Case{ "16.1", "16.1", false }, Case{ "16.000000000", "<dup>", true } })
    {
        SCOPED_TRACE (c.stored);
        const auto file = writeCurrent ("Vocals/Smooth Vocal");
        setValue (file, "grLimit", c.stored);
        if (c.twice)
        {
            // With two grLimit elements in the file the step keeps out, even though both hold the
            // old value.
            duplicate (file, "grLimit");
            expectUnchanged (file, [] { return upgradeBundledReductionLimits(); });
            continue;
        }
        ASSERT_TRUE (upgradeBundledReductionLimits().wasOk());
        EXPECT_EQ (valueText (file, "grLimit"), c.expected);
    }

    // Parallel Crush: an old 18 dB limit becomes unlimited.
    const auto crush = writeCurrent ("Drums/Parallel Crush");
    setValue (crush, "grLimit", "6.000000000");
    ASSERT_TRUE (upgradeBundledReductionLimits().wasOk());
    EXPECT_EQ (valueText (crush, "grLimit"), "0.000000000");
}

TEST_F (PresetUpgrade, MultibandElementsAppendedLastUnlessAnyMbIdExists)
{
    const auto file = writeCurrent ("Vocals/Smooth Vocal");
    removeIds (file, [] (const juce::String& id) { return id.startsWith ("mb"); });
    const auto crunch = put ("Guitars/Guitar Crunch.graveloxpreset", presetText ({ { "ratio", "3.000000000" } }));
    // One id that starts with mb is enough to block the step: this file has mbCount but no
    // mbEnabled1, and the missing element is not filled in.
    const auto lone = put ("Drums/Kick Focus.graveloxpreset",
                           presetText ({ { "ratio", "3.000000000" }, { "mbCount", "1.000000000" } }));
    const auto before = idsOf (file);

    ASSERT_TRUE (upgradeBundledMultiband().wasOk());
    auto expected = before;
    expected.add ("mbCount");
    expected.add ("mbEnabled1");
    EXPECT_EQ (idsOf (file), expected);
    EXPECT_EQ (valueText (file, "mbCount"), "1");
    EXPECT_EQ (valueText (file, "mbEnabled1"), "1");
    EXPECT_EQ (idsOf (crunch), GraveloxTest::strings ({ "ratio", "mbCount", "mbEnabled1" }));
    expectUnchanged (lone, [] { return upgradeBundledMultiband(); });
    // The first run added mb ids to this file, so a second run finds nothing to do.
    expectUnchanged (file, [] { return upgradeBundledMultiband(); });
}

TEST_F (PresetUpgrade, PeakCatcherAhead)
{
    const auto file = writeCurrent ("Creative/Peak Catcher");
    setValue (file, "ahead", "3.000000000");
    ASSERT_TRUE (upgradePeakCatcherAhead().wasOk());
    EXPECT_EQ (valueText (file, "ahead"), "11.000000000");

    setValue (file, "ahead", "3.000000000");
    // The value 3 alone would move again, as it did above; the second element is what blocks the
    // step.
    duplicate (file, "ahead");
    expectUnchanged (file, [] { return upgradePeakCatcherAhead(); });
    setValue (file, "ahead", "3.1");
    removeIds (file, [] (const juce::String&) { return false; });
    expectUnchanged (file, [] { return upgradePeakCatcherAhead(); });
}

TEST_F (PresetUpgrade, FileChangedBetweenTheReadsIsLeftToTheOtherWriter)
{
    const auto file = writeCurrent ("Creative/Peak Catcher");
    setValue (file, "ahead", "3.000000000");
    const juce::String other = "<?xml version=\"1.0\"?>\r\n<GraveloxPreset version=\"1\"/>\r\n";
    // Called by the step between its reads, with the staged file already written. The step must
    // notice the foreign content, drop its own version and still report success; otherwise it
    // would overwrite what the other writer has just saved.
    Upgrade::betweenReads = [&] (const juce::File& f) { f.replaceWithText (other); };
    EXPECT_TRUE (upgradePeakCatcherAhead().wasOk());
    EXPECT_EQ (bytes (file), other);
    for (const auto& name : entriesOf (file.getParentDirectory()))
        EXPECT_FALSE (name.startsWith (".gravelox-staging")) << name;
}

TEST_F (PresetUpgrade, CorruptForeignOrNestedFilesAreSkipped)
{
    // Apart from the first, each text holds the old ahead value, so what keeps the step out is the
    // root tag, the version, the length of over 1 MiB (1 << 20 spaces) or the 2000 nested elements
    // that are never closed.
    for (const juce::String& text :
         { juce::String ("not xml"), presetText ({ { "ahead", "3" } }, "Other"),
           presetText ({ { "ahead", "3" } }, "GraveloxPreset", "2"),
           presetText ({ { "ahead", "3" } }) + juce::String::repeatedString (" ", 1 << 20),
           presetText ({ { "ahead", "3" } })
               .replace ("</GraveloxPreset>", juce::String::repeatedString ("<a>", 2000) + "</GraveloxPreset>") })
    {
        const auto file = put ("Creative/Peak Catcher.graveloxpreset", text);
        expectUnchanged (file, [] { return upgradePeakCatcherAhead(); });
    }
}

//==============================================================================
TEST_F (PresetUpgrade, HotSnareBandEdges)
{
    struct Case
    {
        const char* count;
        const char* high;
        bool upgrades;
    };
    // The step wants the old edges 20 and 20000 and an mbCount of 1. An upper edge of 19999 blocks
    // it, and so does a file without mbCount: a missing count is not taken as one band.
    for (const auto& c : { Case{ "1", "20000", true }, Case{ "1", "19999", false }, Case{ nullptr, "20000", false } })
    {
        const auto file = writeCurrent ("Drums/Hot Snare");
        setValue (file, "compBandLow", "20.000000000");
        setValue (file, "compBandHigh", c.high);
        if (c.count != nullptr)
            setValue (file, "mbCount", c.count);
        else
            removeIds (file, [] (const juce::String& id) { return id == "mbCount"; });
        if (! c.upgrades)
        {
            expectUnchanged (file, [] { return upgradeHotSnareBand(); });
            continue;
        }
        ASSERT_TRUE (upgradeHotSnareBand().wasOk());
        EXPECT_EQ (valueText (file, "compBandLow").getDoubleValue(), 134.0);
        EXPECT_EQ (valueText (file, "compBandHigh").getDoubleValue(), 19850.0);
    }
}

TEST_F (PresetUpgrade, HotSnareEqFromNoPointsToTheTable)
{
    // Every point goes back to a default EqPoint, the content the step has to find before it
    // writes the table's points.
    auto old = record ("Drums/Hot Snare");
    for (auto& p : old.eqPoints)
        p = FactoryPreset::EqPoint{};
    const auto state = parameters().copyState();

    auto file = writeOld ("Drums/Hot Snare", old);
    ASSERT_TRUE (upgradeHotSnareEq (parameters(), state).wasOk());
    EXPECT_EQ (valueText (file, "scEq1_type"), "0.000000000");
    EXPECT_NEAR (valueText (file, "scEq1_freq").getDoubleValue(), 90.0, 1e-3);
    EXPECT_NEAR (valueText (file, "scEq2_freq").getDoubleValue(), 200.0, 1e-3);
    EXPECT_EQ (valueText (file, "scEq2_gain"), "10.000000000");
    EXPECT_NEAR (valueText (file, "scEq2_q").getDoubleValue(), 1.25, 1e-6);
    EXPECT_EQ (valueText (file, "scEq3_type"), "3.000000000");
    EXPECT_NEAR (valueText (file, "scEq3_freq").getDoubleValue(), 10000.0, 1e-2);

    // A point the user enabled blocks every EQ write.
    file = writeOld ("Drums/Hot Snare", old);
    // Flips whatever the old file holds, so the test does not depend on which number means
    // enabled.
    const auto en5 = valueText (file, "scEq5_en").getDoubleValue();
    setValue (file, "scEq5_en", formatValue (en5 == 0.0 ? 1.0 : 0.0));
    expectUnchanged (file, [&] { return upgradeHotSnareEq (parameters(), state); });
}

TEST_F (PresetUpgrade, DeEsserUpperBand)
{
    struct Case
    {
        const char* count;
        const char* high;
        const char* expected;
    };
    // The tolerance around the old edge of 11000 lies between 0.03 and 0.06: 11000.03 moves to
    // 14000 and 11000.06 stays. In this preset an mbCount of 2 blocks the step as well.
    for (const auto& c :
         { Case{ "1", "11000.03", "14000" }, Case{ "1", "11000.06", "11000.06" }, Case{ "2", "11000", "11000" } })
    {
        SCOPED_TRACE (c.high);
        const auto file = writeCurrent ("Vocals/Precision De-Esser");
        setValue (file, "mbCount", c.count);
        setValue (file, "compBandLow", "4500.000000000");
        setValue (file, "compBandHigh", c.high);
        ASSERT_TRUE (upgradeDeEsserUpperBand().wasOk());
        EXPECT_EQ (valueText (file, "compBandHigh").getDoubleValue(), juce::String (c.expected).getDoubleValue());
    }

    const auto psc = writeCurrent ("Vocals/Plosive and Sibilance Control");
    setValue (psc, "mbCount", "2");
    setValue (psc, "mbRange2Low", "4500");
    setValue (psc, "mbRange2High", "11000");
    // The same 11000, but on another edge: in this preset the step moves the upper edge of band 2
    // and must not take compBandHigh for it.
    setValue (psc, "compBandHigh", "11000");
    ASSERT_TRUE (upgradeDeEsserUpperBand().wasOk());
    EXPECT_EQ (valueText (psc, "mbRange2High").getDoubleValue(), 14000.0);
    EXPECT_EQ (valueText (psc, "compBandHigh"), "11000");
}

TEST_F (PresetUpgrade, TrackReductionLimitsPerBand)
{
    const juce::String name ("Vocals/Body Presence and Air");
    // Band indexes start at 0, so index 1 is the band called 2 in the ids; bands[1] below relies
    // on the same offset.
    ASSERT_EQ (GraveloxMB::rangeId (1, true), "mbRange2High");
    struct Case
    {
        const char* label;
        bool moveBand2Edge;
        bool threeBands;
        const char* band1;
        const char* band2;
        const char* band3;
        const char* band4;
    };
    // Stored limits drop by 4, which allows 4 dB more reduction: band 1 goes from 18 to 14, that
    // is from 6 dB to 10 dB. A moved edge holds back band 2 alone, while a different mbCount holds
    // back all bands.
    for (const auto& c : {
             Case{ "untouched", false, false, "14.000000000", "11.000000000", "14.000000000", nullptr },
             Case{ "band 2 edge moved", true, false, "14.000000000", "15.000000000", "14.000000000", nullptr },
             Case{ "mbCount 3", false, true, "18.000000000", "15.000000000", "18.000000000", nullptr },
         })
    {
        SCOPED_TRACE (c.label);
        const auto file = writeCurrent (name);
        // The limit of band 4 must keep its text in every case, so it is read before the step.
        const auto band4Before = valueText (file, "mb4_grLimit");
        ASSERT_EQ (valueText (file, "grLimit"), "18.000000000");
        ASSERT_EQ (valueText (file, "mb2_grLimit"), "15.000000000");
        if (c.moveBand2Edge)
            setValue (file, "mbRange2High", formatValue (record (name).bands[1].high + 1.0));
        if (c.threeBands)
            setValue (file, "mbCount", "3");
        ASSERT_TRUE (upgradeTrackReductionLimits().wasOk());
        EXPECT_EQ (valueText (file, "grLimit"), c.band1);
        EXPECT_EQ (valueText (file, "mb2_grLimit"), c.band2);
        EXPECT_EQ (valueText (file, "mb3_grLimit"), c.band3);
        EXPECT_EQ (valueText (file, "mb4_grLimit"), band4Before);
    }

    // A one-band preset: Kick Control 8 dB (16) to 12 dB (12); Mastering presets are never opened.
    const auto kick = writeCurrent ("Drums/Kick Control");
    ASSERT_TRUE (upgradeTrackReductionLimits().wasOk());
    EXPECT_EQ (valueText (kick, "grLimit"), "12.000000000");
}

//==============================================================================
TEST_F (PresetUpgrade, CurrentLibraryChangesNoByteUnderAnyStep)
{
    ASSERT_TRUE (install().wasOk());
    // Without markers the next install runs the steps again, this time over files that already
    // hold the current values.
    for (int v = 1; v <= 29; ++v)
        ASSERT_TRUE (marker (v).deleteFile());
    const auto presetsOnly = [this]
    {
        auto all = snapshotOfLibrary();
        // Marker names begin with a dot. They are deleted above and are not part of what has to
        // stay the same, so they are dropped from both snapshots.
        std::erase_if (all, [] (const auto& entry) { return entry.first.startsWith ("."); });
        return all;
    };
    const auto before = presetsOnly();
    ASSERT_EQ (before.size(), 65u); // the 64 table presets and Guitar Crunch
    ASSERT_TRUE (install().wasOk());
    const auto after = presetsOnly();
    EXPECT_EQ (after, before);
}

TEST_F (PresetUpgrade, SmoothVocalAsTheEarliestReleaseWroteIt)
{
    // Takes one file through three steps, each starting from what the one before left. The limit
    // goes from 8 dB (stored 16) to 14 dB (10) and then to 20 dB (4).
    auto old = record ("Vocals/Smooth Vocal");
    old.reductionLimit = 8.0f;
    const auto file = writeOld ("Vocals/Smooth Vocal", old);
    // Without this the multiband step would find mb ids and leave the file alone.
    removeIds (file, [] (const juce::String& id) { return id.startsWith ("mb"); });
    ASSERT_EQ (valueText (file, "grLimit"), "16.000000000");

    ASSERT_TRUE (upgradeBundledReductionLimits().wasOk());
    EXPECT_EQ (valueText (file, "grLimit"), "10.000000000");
    ASSERT_TRUE (upgradeBundledMultiband().wasOk());
    EXPECT_EQ (valueText (file, "mbCount"), "1");
    ASSERT_TRUE (upgradeTrackReductionLimits().wasOk());
    EXPECT_EQ (valueText (file, "grLimit"), "4.000000000");
}
//==============================================================================
// Plosive and sibilance stages
class PlosiveUpgrade : public PresetUpgrade
{
protected:
    // A record with several bands holds the values of band 1 twice, at the top level and in
    // bands[0]. Both are set, so the written file cannot depend on which of them is read.
    static void setBand1 (FactoryPreset& r, float threshold, float ratio, float knee, float limit)
    {
        r.threshold = threshold;
        r.ratio = ratio;
        r.knee = knee;
        r.reductionLimit = limit;
        if (r.bandCount > 1)
        {
            r.bands[0].threshold = threshold;
            r.bands[0].ratio = ratio;
            r.bands[0].knee = knee;
            r.bands[0].reductionLimit = limit;
        }
    }

    double number (const juce::File& f, const juce::String& id) { return valueText (f, id).getDoubleValue(); }

    // Copied when the fixture is built, before a test changes anything. The base class is complete
    // by then, so parameters() can be called here.
    juce::ValueTree state = parameters().copyState();
};

TEST_F (PlosiveUpgrade, PlosiveControlFromTheVersion17StageToTheFinalValues)
{
    auto old = record ("Vocals/Plosive Control");
    // The values the first stage looks for. Thresholds are negative in the record but positive in
    // the file, as the checks below show.
    setBand1 (old, -20.0f, 4.0f, 6.0f, 12.0f);
    old.release = 100.0f;
    old.ahead = 2.0f;
    const auto file = writeOld ("Vocals/Plosive Control", old);

    // The two flags pick the stage, and the order matters, since each starts from what the one
    // before wrote: false and false take the ratio from 4 to 8, true and false take it to 25, true
    // and true set the threshold to 25 and the limit to unlimited.
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, false, false).wasOk());
    EXPECT_NEAR (number (file, "ratio"), 8.0, 1e-6);
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, true, false).wasOk());
    EXPECT_NEAR (number (file, "ratio"), 25.0, 1e-6);
    EXPECT_NEAR (number (file, "knee"), 0.0, 1e-6);
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, true, true).wasOk());
    EXPECT_NEAR (number (file, "threshold"), 25.0, 1e-6);
    EXPECT_EQ (valueText (file, "grLimit"), "0.000000000");
    // This stage passes over Plosive Control. The two after it take the threshold from 25 to 40,
    // release from 100 to 250 and ahead from 2 to 4.
    ASSERT_TRUE (alignPlosiveSibilancePreset (parameters(), state, false, false).wasOk());
    ASSERT_TRUE (alignPlosiveSibilancePreset (parameters(), state, true, false).wasOk());
    ASSERT_TRUE (alignPlosiveSibilancePreset (parameters(), state, true, true).wasOk());
    EXPECT_NEAR (number (file, "threshold"), 40.0, 1e-6);
    EXPECT_NEAR (number (file, "release"), 250.0, 1e-3);
    EXPECT_NEAR (number (file, "ahead"), 4.0, 1e-6);
    EXPECT_NEAR (number (file, "ratio"), 25.0, 1e-6);

    // Now the current record: every further run leaves the bytes.
    for (bool first : { false, true })
        expectUnchanged (file, [&] { return upgradePlosiveRatios (parameters(), state, first, first); });
}

TEST_F (PlosiveUpgrade, UserRatioKeptWhileOtherValuesMove)
{
    auto old = record ("Vocals/Plosive Control");
    setBand1 (old, -20.0f, 4.0f, 6.0f, 12.0f);
    const auto file = writeOld ("Vocals/Plosive Control", old);
    // A ratio set by the user, neither the old 4 nor the 8 of the first stage, so both stages skip
    // it. Knee and limit still hold old values and move, because these values are judged one by
    // one.
    setValue (file, "ratio", "10.000000000");
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, false, false).wasOk());
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, true, false).wasOk());
    EXPECT_EQ (valueText (file, "ratio"), "10.000000000");
    EXPECT_NEAR (number (file, "knee"), 0.0, 1e-6);
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, true, true).wasOk());
    EXPECT_EQ (valueText (file, "grLimit"), "0.000000000");
}

TEST_F (PlosiveUpgrade, PlosiveControlEqAllOrNothing)
{
    auto old = record ("Vocals/Plosive Control");
    using P = FactoryPreset::EqPoint;
    old.eqPoints[0] = P{ 0, 25.0f, 0.0f, 0.707f, 2, 75.0f, 0 };
    old.eqPoints[1] = P{ 2, 110.0f, 5.0f, 1.0f, 2, 75.0f, 0 };
    old.eqPoints[2] = P{ 4, 250.0f, 0.0f, 0.707f, 4, 75.0f, 0 };
    old.eqPoints[3] = P{};
    old.eqPoints[4] = P{};
    struct Case
    {
        const char* id;
        double offset;
        bool moves;
    };
    // One value out of place blocks all EQ writes. An extra 0.0009 on a gain is within the
    // tolerance; 0.002 on a frequency is not, and neither is a change to point 7, which the setup
    // above does not touch.
    for (const auto& c : { Case{ nullptr, 0.0, true }, Case{ "scEq2_gain", 0.0009, true },
                           Case{ "scEq3_freq", 0.002, false }, Case{ "scEq7_en", 1.0, false } })
    {
        SCOPED_TRACE (c.id == nullptr ? "untouched" : c.id);
        const auto file = writeOld ("Vocals/Plosive Control", old);
        if (c.id != nullptr)
            setValue (file, c.id, formatValue (number (file, c.id) + c.offset));
        if (! c.moves)
        {
            expectUnchanged (file, [&] { return upgradePlosiveControlEq (parameters(), state); });
            continue;
        }
        // Read before the step: the 250 Hz of old point 3 turns up on point 2 afterwards, while
        // point 3 keeps its frequency and gets a different en value.
        const auto point3Freq = valueText (file, "scEq3_freq");
        ASSERT_TRUE (upgradePlosiveControlEq (parameters(), state).wasOk());
        EXPECT_EQ (valueText (file, "scEq1_type"), "1.000000000");
        EXPECT_NEAR (number (file, "scEq1_freq"), 50.0, 1e-3);
        EXPECT_NEAR (number (file, "scEq1_gain"), 13.0, 1e-4);
        EXPECT_EQ (valueText (file, "scEq2_type"), "4.000000000");
        EXPECT_NEAR (number (file, "scEq2_freq"), 250.0, 1e-3);
        EXPECT_EQ (valueText (file, "scEq2_order"), "4.000000000");
        EXPECT_EQ (valueText (file, "scEq3_freq"), point3Freq);
        // The step has replaced the old file by now, so the old record is written once more under
        // another preset's name, to read the former scEq3_en from it.
        EXPECT_NE (number (file, "scEq3_en"), number (writeOld ("Drums/Kick Focus", old), "scEq3_en"));
    }
}

TEST_F (PlosiveUpgrade, PlosiveControlLimitsWithAUserMultiband)
{
    auto old = record ("Vocals/Plosive Control");
    // Three old values that one step moves: the band edge from 220 to 120, the limit from 6 dB to
    // unlimited and the first gain from 13 to 18.
    old.bandHigh = 220.0f;
    old.reductionLimit = 6.0f;
    old.eqPoints[0].gain = 13.0f;
    auto file = writeOld ("Vocals/Plosive Control", old);
    ASSERT_TRUE (upgradePlosiveControlLimits (parameters(), state).wasOk());
    EXPECT_NEAR (number (file, "compBandHigh"), 120.0, 1e-3);
    EXPECT_EQ (valueText (file, "grLimit"), "0.000000000");
    EXPECT_NEAR (number (file, "scEq1_gain"), 18.0, 1e-4);

    file = writeOld ("Vocals/Plosive Control", old);
    // With an mbCount of 2 the band edge stays at 220; the limit and the EQ gain do not depend on
    // the count and still move.
    setValue (file, "mbCount", "2.000000000");
    ASSERT_TRUE (upgradePlosiveControlLimits (parameters(), state).wasOk());
    EXPECT_NEAR (number (file, "compBandHigh"), 220.0, 1e-3);
    EXPECT_EQ (valueText (file, "grLimit"), "0.000000000");
    EXPECT_NEAR (number (file, "scEq1_gain"), 18.0, 1e-4);
}

TEST_F (PlosiveUpgrade, PlosiveSibilanceControlPointsOneAndTwo)
{
    auto old = record ("Vocals/Plosive and Sibilance Control");
    for (auto& p : old.eqPoints)
        p = FactoryPreset::EqPoint{};
    // The old upper edge of band 1, which the file holds as compBandHigh.
    old.bands[0].high = 190.0f;
    auto file = writeOld ("Vocals/Plosive and Sibilance Control", old);
    // Point 3 is not part of this step, so its gain must read the same afterwards.
    const auto point3 = valueText (file, "scEq3_gain");
    ASSERT_TRUE (upgradePlosiveSibilanceControl (parameters(), state).wasOk());
    EXPECT_NEAR (number (file, "compBandHigh"), 120.0, 1e-3);
    EXPECT_EQ (valueText (file, "scEq1_type"), "1.000000000");
    EXPECT_NEAR (number (file, "scEq2_freq"), 6800.0, 0.01);
    EXPECT_NEAR (number (file, "scEq2_q"), 0.37, 1e-4);
    EXPECT_NEAR (number (file, "scEq2_order"), 8.0, 1e-5);
    EXPECT_EQ (valueText (file, "scEq3_gain"), point3);

    // A point the user enabled: the EQ stays, the band edge still moves.
    file = writeOld ("Vocals/Plosive and Sibilance Control", old);
    // Point 6 is not one of the two points the step writes, yet a change there holds both of them
    // back.
    setValue (file, "scEq6_en", formatValue (number (file, "scEq6_en") == 0.0 ? 1.0 : 0.0));
    const auto type1 = valueText (file, "scEq1_type");
    ASSERT_TRUE (upgradePlosiveSibilanceControl (parameters(), state).wasOk());
    EXPECT_NEAR (number (file, "compBandHigh"), 120.0, 1e-3);
    EXPECT_EQ (valueText (file, "scEq1_type"), type1);
}

TEST_F (PlosiveUpgrade, PlosiveControlAttack)
{
    auto old = record ("Vocals/Plosive Control");
    old.attack = 3.0f;
    old.eqPoints[1].frequency = 250.0f;
    const auto file = writeOld ("Vocals/Plosive Control", old);
    // The file keeps attack on another scale than the record: 3.0 is written as 0.6, and the
    // step's target reads 0.2.
    ASSERT_NEAR (number (file, "attack"), 0.6, 1e-6);
    ASSERT_TRUE (upgradePlosiveControlAttack (parameters(), state).wasOk());
    EXPECT_NEAR (number (file, "attack"), 0.2, 1e-6);
    EXPECT_NEAR (number (file, "scEq2_freq"), 120.0, 1e-3);
}

TEST_F (PlosiveUpgrade, Version17OnPscMovesPointOneEvenWhenTheBandsDiffer)
{
    auto old = record ("Vocals/Plosive and Sibilance Control");
    setBand1 (old, -25.0f, 4.0f, 6.0f, 8.0f);
    // Set in both places for the same reason as in setBand1, which does not cover attack.
    old.attack = old.bands[0].attack = 3.0f;
    old.eqPoints[0].frequency = 72.0f;
    old.eqPoints[0].gain = 14.0f;
    auto file = writeOld ("Vocals/Plosive and Sibilance Control", old);
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, false, false).wasOk());
    EXPECT_NEAR (number (file, "ratio"), 8.0, 1e-6);
    EXPECT_NEAR (number (file, "attack"), 0.2, 1e-6);
    // From 8 dB (24 - 8 = 16) to 12 dB (24 - 12 = 12).
    EXPECT_EQ (valueText (file, "grLimit"), "12.000000000");
    EXPECT_NEAR (number (file, "scEq1_freq"), 50.0, 1e-3);
    EXPECT_NEAR (number (file, "scEq1_gain"), 18.0, 1e-4);

    file = writeOld ("Vocals/Plosive and Sibilance Control", old);
    // A changed band edge keeps ratio, attack and limit where they are. Point 1 is judged by
    // itself and still goes from 72 to 50.
    setValue (file, "compBandHigh", "150.000000000");
    ASSERT_TRUE (upgradePlosiveRatios (parameters(), state, false, false).wasOk());
    EXPECT_NEAR (number (file, "ratio"), 4.0, 1e-6);
    EXPECT_NEAR (number (file, "attack"), 0.6, 1e-6);
    EXPECT_EQ (valueText (file, "grLimit"), "16.000000000");
    EXPECT_NEAR (number (file, "scEq1_freq"), 50.0, 1e-3);
}

TEST_F (PlosiveUpgrade, Version20LeavesPlosiveControlAlone)
{
    auto pc = record ("Vocals/Plosive Control");
    // Gets the same four old values as the other preset below, so old content alone cannot be the
    // reason if only one of the two files moves.
    pc.threshold = -30.0f;
    pc.detectorMode = 0.65f;
    pc.ahead = 1.0f;
    pc.release = 100.0f;
    const auto pcFile = writeOld ("Vocals/Plosive Control", pc);
    auto psc = record ("Vocals/Plosive and Sibilance Control");
    psc.threshold = psc.bands[0].threshold = -30.0f;
    psc.detectorMode = psc.bands[0].detectorMode = 0.65f;
    psc.release = psc.bands[0].release = 100.0f;
    psc.ahead = 1.0f;
    const auto pscFile = writeOld ("Vocals/Plosive and Sibilance Control", psc);

    // This one call also upgrades the other file, whose new values are checked next.
    expectUnchanged (pcFile, [&] { return alignPlosiveSibilancePreset (parameters(), state, false, false); });
    EXPECT_NEAR (number (pscFile, "threshold"), 25.0, 1e-6);
    EXPECT_NEAR (number (pscFile, "scDetectorMode"), 0.55, 1e-4);
    EXPECT_NEAR (number (pscFile, "ahead"), 2.0, 1e-6);
}
} // namespace

namespace
{
TEST_F (PresetUpgrade, ReadOnlyFolderFailsQuietlyAndTheNextInstallResumes)
{
    if (runningAsRoot())
        GTEST_SKIP() << "folder permissions do not bind root: ctest's presets.unprivileged runs this as nobody";
    // Leaves only the reduction limit step to run, so both files reach it with their old limits.
    markAllBut ({ 7 });
    auto smooth = record ("Vocals/Smooth Vocal");
    smooth.reductionLimit = 8.0f;
    const auto smoothFile = writeOld ("Vocals/Smooth Vocal", smooth);
    auto snare = record ("Drums/Snare Punch");
    snare.reductionLimit = 10.0f;
    const auto snareFile = writeOld ("Drums/Snare Punch", snare);
    const auto drums = snareFile.getParentDirectory();
    // Vocals stays writable. The step finishes Smooth Vocal first and then fails in Drums, which
    // leaves one file new and the other old.
    ASSERT_TRUE (drums.setReadOnly (true));

    EXPECT_EQ (install().getErrorMessage(), "Could not stage preset reduction limit update.");
    EXPECT_EQ (valueText (smoothFile, "grLimit"), "10.000000000");
    EXPECT_EQ (valueText (snareFile, "grLimit"), "14.000000000");
    // A failed step writes no marker, and that is what makes the next install run it again.
    EXPECT_FALSE (marker (7).exists());
    // The failed attempt must not leave a staged file behind.
    EXPECT_EQ (entriesOf (drums), GraveloxTest::strings ({ "Snare Punch.graveloxpreset" }));

    ASSERT_TRUE (drums.setReadOnly (false));
    // This run finds Smooth Vocal at 10, no longer the old 16, so repeating the step does it no
    // harm, and Snare Punch goes from 14 to 6.
    ASSERT_TRUE (install().wasOk());
    EXPECT_EQ (valueText (snareFile, "grLimit"), "6.000000000");
    EXPECT_TRUE (marker (7).existsAsFile());
}

TEST_F (PresetUpgrade, ReadOnlyPresetFolderStopsAFirstInstallWithTheWritersText)
{
    if (runningAsRoot())
        GTEST_SKIP() << "folder permissions do not bind root: ctest's presets.unprivileged runs this as nobody";
    const juce::File vocals (library.getFullPathName() + "/Vocals");
    ASSERT_TRUE (vocals.createDirectory().wasOk());
    ASSERT_TRUE (vocals.setReadOnly (true));
    EXPECT_EQ (install().getErrorMessage(), "Could not write the preset file.");
    // With the first marker absent, the next install starts over once the folder is writable and
    // goes on up to the marker of version 29.
    EXPECT_FALSE (marker (1).exists());
    EXPECT_EQ (entriesOf (vocals).size(), 0);
    ASSERT_TRUE (vocals.setReadOnly (false));
    EXPECT_TRUE (install().wasOk());
    EXPECT_TRUE (marker (29).existsAsFile());
}
} // namespace

namespace
{
TEST_F (PlosiveUpgrade, PlosiveControlComesFirstAndItsFailureLeavesTheOther)
{
    auto pc = record ("Vocals/Plosive Control");
    pc.threshold = -25.0f;
    pc.release = 100.0f;
    pc.ahead = 2.0f;
    auto psc = record ("Vocals/Plosive and Sibilance Control");
    psc.threshold = psc.bands[0].threshold = -25.0f;
    psc.release = psc.bands[0].release = 100.0f;
    psc.ahead = 2.0f;

    juce::StringArray seen;
    // The hook gets each file the step is about to replace, so the collected names give the order
    // of work.
    Upgrade::betweenReads = [&] (const juce::File& f) { seen.add (f.getFileNameWithoutExtension()); };
    writeOld ("Vocals/Plosive Control", pc);
    const auto pscFile = writeOld ("Vocals/Plosive and Sibilance Control", psc);
    ASSERT_TRUE (alignPlosiveSibilancePreset (parameters(), state, true, false).wasOk());
    EXPECT_EQ (seen, GraveloxTest::strings ({ "Plosive Control", "Plosive and Sibilance Control" }));
    EXPECT_NEAR (number (pscFile, "threshold"), 40.0, 1e-6);

    if (runningAsRoot())
        GTEST_SKIP() << "folder permissions do not bind root: ctest's presets.unprivileged runs this as nobody";
    // Both files were upgraded above, so the old content is written again for the failing run.
    writeOld ("Vocals/Plosive Control", pc);
    writeOld ("Vocals/Plosive and Sibilance Control", psc);
    const auto before = bytes (pscFile);
    // The folder turns read-only after the staged file is written: the replacement fails.
    Upgrade::betweenReads = [] (const juce::File& f) { f.getParentDirectory().setReadOnly (true); };
    EXPECT_EQ (alignPlosiveSibilancePreset (parameters(), state, true, false).getErrorMessage(),
               "Could not update aligned plosive preset.");
    // Cleared before the folder is made writable again, so that no later step can lock it once
    // more.
    Upgrade::betweenReads = nullptr;
    ASSERT_TRUE (pscFile.getParentDirectory().setReadOnly (false));
    // The step stopped at the first file; the second also held old values but was not touched.
    EXPECT_EQ (bytes (pscFile), before);
}
} // namespace
