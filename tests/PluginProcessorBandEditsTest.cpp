/*
 * Checks the processor's band edits by comparing parameter values around a call: a refused edit
 * must leave the snapshot untouched, an accepted one must store the requested values after
 * clamping, sanitising and rounding. setBands and markBands bring a host to a known state, the
 * edit runs, then snapshot, bandSettings, plainOf or bandRanges read the result. The first group
 * repeats at several rates because the highest usable frequency depends on the rate. Bands count
 * from 0 in calls but from 1 in parameter names; edge 2b is the low edge of band b and 2b + 1 its
 * high edge.
 */
#include "support/BandModelFixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::bandHost;
using GraveloxTest::expectedTop;
using GraveloxTest::plainOf;
using GraveloxTest::storedFor;
using Edits = NewProjectAudioProcessor::BandEdgeEdits;
using Processor = NewProjectAudioProcessor;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** Normalised value of every parameter of the processor. */
std::vector<float> snapshot (Processor& p)
{
    std::vector<float> values;
    // The cast reaches the base class list of parameters, since the processor's own getParameters
    // gives an object that looks them up by id.
    for (auto* param : static_cast<juce::AudioProcessor&> (p).getParameters())
        values.push_back (param->getValue());
    return values;
}

/** Sets the band count and edges through the parameters. */
void setBands (Processor& p, const std::vector<BandRange>& ranges)
{
    // Edges of bands beyond the given ranges keep their old values.
    p.setPlain ("mbCount", (float)ranges.size());
    for (size_t b = 0; b < ranges.size(); ++b)
    {
        p.setPlain (GraveloxMB::rangeId ((int)b, false), ranges[b].low);
        p.setPlain (GraveloxMB::rangeId ((int)b, true), ranges[b].high);
    }
}

/** Gives every band different settings, switches and detector ranges. */
void markBands (Processor& p)
{
    // All five bands are marked whatever the current count is, so bands outside the count hold
    // known values too.
    for (int b = 0; b < 5; ++b)
    {
        int k = 0;
        for (const auto* key : GraveloxMB::bandKeys)
        {
            auto* param = p.getParameters().getParameter (GraveloxMB::bandId (b, key));
            // Normalised values must stay below 1, so the sum wraps. Band 4 with k = 3 gives 0.13
            // + 0.68 + 0.213 = 1.023, which becomes 0.023, while band 0 with the same key gets
            // 0.343.
            param->setValueNotifyingHost (std::fmod (0.13f + 0.17f * (float)b + 0.071f * (float)k++, 1.0f));
        }
        const juce::String n (b + 1);
        p.setPlain ("mbDetector" + n + "Low", 100.0f * (float)(b + 1));
        p.setPlain ("mbDetector" + n + "High", 1000.0f * (float)(b + 1));
        // The override is on for bands 1 and 3 only, so a shift by one band shows up in this
        // switch as well.
        p.setPlain ("mbDetector" + n + "Override", (float)(b % 2));
        p.setPlain ("mbEnabled" + n, b == 2 ? 0.0f : 1.0f);
    }
}

/** Plain values of everything that travels with a band. */
std::vector<float> bandSettings (Processor& p, int b)
{
    // The edges are left out on purpose of the comparison: two bands with different ranges still
    // compare equal when one carries the other's settings. The values come in a fixed order, so
    // vectors of different bands can be compared directly.
    std::vector<float> v;
    for (const auto* key : GraveloxMB::bandKeys)
        v.push_back (plainOf (p, GraveloxMB::bandId (b, key)));
    const juce::String n (b + 1);
    for (const auto* suffix : { "Low", "High", "Override" })
        v.push_back (plainOf (p, "mbDetector" + n + suffix));
    v.push_back (plainOf (p, "mbEnabled" + n));
    return v;
}

Edits edits (std::initializer_list<Processor::BandEdgeEdit> list)
{
    // Records past the list stay value-initialised, and the list must fit the array. A test can
    // pass a record count that differs from the list length.
    Edits e{};
    size_t i = 0;
    for (const auto& x : list)
        e[i++] = x;
    return e;
}

//======================================================================================================
class BandEditsAtRate : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        p = bandHost (GetParam());
        top = expectedTop (GetParam());
        // Three bands that meet at 200 and 2000 give the tests edges 0 to 5 and an expected count
        // of 3.
        setBands (*p, { { 20, 200 }, { 200, 2000 }, { 2000, 20000 } });
    }

    std::unique_ptr<Processor> p;
    float top = 20000.0f;
};

TEST_P (BandEditsAtRate, SetBandEdgesRefusesBadRequestsWholly)
{
    struct Case
    {
        const char* name;
        Edits edits;
        int editCount, expectedCount;
    };
    // Several cases put a valid record for edge 1 before the bad one. If records were written as
    // they were checked, edge 1 would move to 500 and the snapshot would differ, so the whole
    // request has to be checked first. With three bands the last edge is 5, which makes edge 6 the
    // first one out of range.
    const Case cases[] = {
        { "NoRecords", edits ({ { 1, 500 } }), 0, 3 },
        { "ElevenRecords", edits ({ { 1, 500 } }), 11, 3 },
        { "EdgeAtTwiceTheCount", edits ({ { 1, 500 }, { 6, 900 } }), 2, 3 },
        { "NegativeEdge", edits ({ { -1, 500 } }), 1, 3 },
        { "NaNFrequency", edits ({ { 1, 500 }, { 2, nan } }), 2, 3 },
        { "InfiniteFrequency", edits ({ { 3, inf } }), 1, 3 },
        { "SameEdgeTwice", edits ({ { 1, 500 }, { 1, 600 } }), 2, 3 },
        { "StaleCount", edits ({ { 1, 500 } }), 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = snapshot (*p);
        EXPECT_FALSE (p->setBandEdges (c.edits, c.editCount, c.expectedCount));
        EXPECT_EQ (snapshot (*p), before);
        // Only evenness is checked here: a refusal must not leave the bracket open, whether or not
        // it got as far as opening one.
        EXPECT_EQ (p->bandStructureSequence.load() & 1, 0);
    }
}

TEST_P (BandEditsAtRate, SetBandEdgesClampsAndSnapsHighEdges)
{
    const float justBelowTop = top - 0.0005f;
    struct Case
    {
        const char* name;
        int edge;
        float hz;
        float stored; ///< before the parameter's own rounding
    };
    // Values are clamped to 20 and top, and then a high edge within about a thousandth of top is
    // stored as 20000. A low edge there keeps its clamped value. The cases share one processor and
    // run in order, so each looks only at the edge it wrote.
    const Case cases[] = {
        { "HighAboveTopSnaps", 1, 30000.0f, 20000.0f },
        { "LowBelow20", 2, 5.0f, 20.0f },
        { "HighWithinAThousandthSnaps", 3, justBelowTop, 20000.0f },
        { "LowNeverSnaps", 2, justBelowTop, justBelowTop },
        { "LowAboveTopClamps", 4, 25000.0f, top },
        { "HighBelowTheThreshold", 5, top - 1.0f, top - 1.0f },
        { "Unchanged", 0, 700.0f, 700.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Edge 3 gives band 3 / 2 = 1 and is odd, so this is the id of band 1's high edge,
        // mbRange2High.
        const auto id = GraveloxMB::rangeId (c.edge / 2, (c.edge & 1) != 0);
        const int sequence = p->bandStructureSequence.load();
        EXPECT_TRUE (p->setBandEdges (edits ({ { c.edge, c.hz } }), 1, 3));
        EXPECT_EQ (plainOf (*p, id), storedFor (*p, id, c.stored));
        EXPECT_EQ (p->bandStructureSequence.load(), sequence + 2);
    }

    // Several records at once, in array order, not reordered.
    EXPECT_TRUE (p->setBandEdges (edits ({ { 3, 100.0f }, { 2, 5000.0f } }), 2, 3));
    // The band is now inverted, with its low edge at 5000 and its high edge at 100, and both
    // values are stored as given. Writing edges does not put them in order.
    EXPECT_EQ (plainOf (*p, "mbRange2High"), storedFor (*p, "mbRange2High", 100.0f));
    EXPECT_EQ (plainOf (*p, "mbRange2Low"), storedFor (*p, "mbRange2Low", 5000.0f));
}

TEST_P (BandEditsAtRate, DragPreviewLife)
{
    const auto params = snapshot (*p);
    const auto original = p->bandRanges (3);
    EXPECT_FALSE (p->endBandDragPreview (true)); // nothing open
    EXPECT_FALSE (p->previewBandEdges (edits ({ { 1, 300 } }), 1, 3));
    EXPECT_FALSE (p->beginBandDragPreview (2)); // stale count

    // Opening copies the current ranges into the preview edges, so edges the drag does not touch
    // already hold usable values.
    ASSERT_TRUE (p->beginBandDragPreview (3));
    EXPECT_EQ (p->bandPreviewCount.load(), 3);
    EXPECT_FALSE (p->beginBandDragPreview (3)); // one already open
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ (p->bandPreviewEdges[2 * b].load(), original[b].low);
        EXPECT_EQ (p->bandPreviewEdges[2 * b + 1].load(), original[b].high);
    }

    // Refused previews must leave no trace: the mask and edges checked below come from the two
    // accepted calls alone.
    EXPECT_FALSE (p->previewBandEdges (edits ({ { 1, 300 }, { 1, 310 } }), 2, 3));
    EXPECT_FALSE (p->previewBandEdges (edits ({ { 1, 300 } }), 1, 2));
    ASSERT_TRUE (p->previewBandEdges (edits ({ { 1, 300 }, { 2, 300 } }), 2, 3));
    ASSERT_TRUE (p->previewBandEdges (edits ({ { 4, 30000 } }), 1, 3));
    // The mask gathers edges over several calls: 1 and 2 from the first, 4 from the second, so
    // bits 1, 2 and 4 are set.
    EXPECT_EQ (p->bandPreviewTouchedMask.load(), 0b10110);
    EXPECT_EQ (p->bandPreviewEdges[4].load(), top); // clamped, never snapped

    // Readers follow the preview; the parameters stay as they were.
    const auto previewed = p->bandRanges (3);
    EXPECT_EQ (previewed[0].high, 300.0f);
    EXPECT_EQ (previewed[1].low, 300.0f);
    const auto layout = p->bandLayoutFromModel();
    // Band 0's high edge and band 1's low edge were both moved to 300, so they meet in a single
    // crossover there.
    EXPECT_EQ (layout.crossovers[0], 300.0f);
    EXPECT_EQ (snapshot (*p), params);

    // Cancelling writes nothing and the layout falls back to the parameters.
    EXPECT_TRUE (p->endBandDragPreview (false));
    EXPECT_EQ (p->bandPreviewCount.load(), 0);
    EXPECT_EQ (snapshot (*p), params);
    EXPECT_EQ (p->bandRanges (3)[0].high, original[0].high);

    // Commit writes the touched edges only, from the sanitised preview.
    ASSERT_TRUE (p->beginBandDragPreview (3));
    ASSERT_TRUE (p->previewBandEdges (edits ({ { 2, 150 } }), 1, 3)); // below band 1's high edge
    const auto sanitised = p->bandRanges (3);
    // The requested 150 lies under band 0's high edge of 200, so reading the ranges lifts band 1's
    // low edge to that edge. The commit stores this lifted value, not the raw 150.
    EXPECT_EQ (sanitised[1].low, original[0].high);
    EXPECT_TRUE (p->endBandDragPreview (true));
    EXPECT_EQ (plainOf (*p, "mbRange2Low"), storedFor (*p, "mbRange2Low", sanitised[1].low));
    auto after = snapshot (*p);
    int differing = 0;
    for (size_t i = 0; i < after.size(); ++i)
        differing += after[i] != params[i] ? 1 : 0;
    // The lifted value is about what the parameter held already, so the commit may change one
    // parameter or none, but no other edge may be written.
    EXPECT_LE (differing, 1);
    EXPECT_EQ (p->bandPreviewTouchedMask.load(), 0);

    // A high edge committed at the top is stored as 20000.
    ASSERT_TRUE (p->beginBandDragPreview (3));
    // The sum lies far above the limit. The preview clamps it to top, and the commit then turns
    // that into 20000.
    ASSERT_TRUE (p->previewBandEdges (edits ({ { 5, 19999.0f + top } }), 1, 3));
    EXPECT_TRUE (p->endBandDragPreview (true));
    EXPECT_EQ (plainOf (*p, "mbRange3High"), 20000.0f);

    // A state restore closes an open preview.
    ASSERT_TRUE (p->beginBandDragPreview (3));
    juce::MemoryBlock state;
    p->getStateInformation (state);
    p->setStateInformation (state.getData(), (int)state.getSize());
    EXPECT_EQ (p->bandPreviewCount.load(), 0);
    // A new preview can only open if the restore really closed the old one and left three bands.
    EXPECT_TRUE (p->beginBandDragPreview (3));
}

TEST_P (BandEditsAtRate, CommitSkipsEdgesOnceTheCountChanged)
{
    ASSERT_TRUE (p->beginBandDragPreview (3));
    ASSERT_TRUE (p->previewBandEdges (edits ({ { 1, 300 } }), 1, 3));
    p->setPlain ("mbCount", 2.0f); // automation while dragging
    const auto before = snapshot (*p);
    // The call still returns true and closes the preview, yet writes nothing. Edge 1 belongs to
    // band 0, which exists with two bands as well, so the changed count alone is what stops the
    // write.
    EXPECT_TRUE (p->endBandDragPreview (true));
    EXPECT_EQ (snapshot (*p), before);
    EXPECT_EQ (p->bandPreviewCount.load(), 0);
}

// Every TEST_P above runs once for each of the four rates, and the generator must give each rate a
// distinct name.
INSTANTIATE_TEST_SUITE_P (Rates, BandEditsAtRate, ::testing::Values (0.0, 44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return GraveloxTest::rateName (info.param); });

//======================================================================================================
TEST (BandEdits, HeldOddSequenceRefusesEveryBracketedEdit)
{
    auto p = bandHost (48000.0);
    setBands (*p, { { 20, 200 }, { 200, 2000 }, { 2000, 20000 } });
    ASSERT_TRUE (p->beginBandDragPreview (3));
    p->soloBand = 1;
    // An odd value stands for an edit in progress. Each call below has to back out before it
    // touches the parameters, the preview, the solo or the sequence itself.
    p->bandStructureSequence = 7;
    const auto before = snapshot (*p);

    p->setDetectorRange (0, { 100, 1000 }, 3);
    p->resetDetectorRange (1, 3);
    EXPECT_FALSE (p->setBandEdges (edits ({ { 1, 500 } }), 1, 3));
    EXPECT_FALSE (p->beginBandDragPreview (3));
    EXPECT_FALSE (p->previewBandEdges (edits ({ { 1, 500 } }), 1, 3));
    EXPECT_FALSE (p->endBandDragPreview (true));
    p->insertRange (1, { 300, 400 }, 0, true);
    p->splitBand (1, 500);
    p->removeBand (1);

    EXPECT_EQ (snapshot (*p), before);
    EXPECT_EQ (p->bandStructureSequence.load(), 7);
    EXPECT_EQ (p->bandPreviewCount.load(), 3); // the refused end leaves the preview open
    EXPECT_EQ (p->soloBand.load(), 1);

    // With the sequence even again the same preview can be closed, and that one edit moves it from
    // 8 to 10.
    p->bandStructureSequence = 8;
    EXPECT_TRUE (p->endBandDragPreview (false));
    EXPECT_EQ (p->bandStructureSequence.load(), 10);
}

TEST (BandEdits, EveryCompletedEditAdvancesTheSequenceByTwo)
{
    auto p = bandHost (48000.0);
    setBands (*p, { { 20, 200 }, { 200, 2000 } });
    struct Step
    {
        const char* name;
        std::function<void()> run;
    };
    // The steps build on each other and must keep this order. The preview steps need the one
    // opened before them, and the count goes from 2 to 3 with the split, 4 with the insert and
    // back to 3 with the removal, which is the count the last step passes.
    const Step steps[] = {
        { "SetDetectorRange",
          [&] {
              p->setDetectorRange (0, { 100, 1000 }, 2);
          } },
        { "ResetDetectorRange", [&] { p->resetDetectorRange (0, 2); } },
        { "SetBandEdges",
          [&] {
              p->setBandEdges (edits ({ { 1, 300 } }), 1, 2);
          } },
        { "BeginPreview", [&] { p->beginBandDragPreview (2); } },
        { "Preview",
          [&] {
              p->previewBandEdges (edits ({ { 1, 400 } }), 1, 2);
          } },
        { "EndPreview", [&] { p->endBandDragPreview (true); } },
        { "Split", [&] { p->splitBand (1, 1000); } },
        { "Insert",
          [&] {
              p->insertRange (0, { 20, 30 }, 0, false);
          } },
        { "Remove", [&] { p->removeBand (0); } },
        { "RefusedInsideTheBracket",
          [&] {
              p->setBandEdges (edits ({ { 1, 300 }, { 1, 300 } }), 2, 3);
          } },
    };
    for (const auto& s : steps)
    {
        const int before = p->bandStructureSequence.load();
        s.run();
        EXPECT_EQ (p->bandStructureSequence.load(), before + 2) << s.name;
    }
    EXPECT_EQ (p->bandCount(), 3);
    EXPECT_EQ (p->bandPreviewCount.load(), 0);
}

TEST (BandEdits, DetectorRangeWritesSanitisedValuesForTheCurrentCount)
{
    auto p = bandHost (48000.0);
    setBands (*p, { { 20, 200 }, { 200, 20000 } });
    const auto before = snapshot (*p);
    // Each of these calls is wrong in one way only, so each check of count and band number is
    // tried by itself.
    p->setDetectorRange (1, { 5, 10 }, 3); // stale count
    p->setDetectorRange (2, { 5, 10 }, 2); // band outside the count
    p->setDetectorRange (-1, { 5, 10 }, 2);
    p->resetDetectorRange (2, 2);
    EXPECT_EQ (snapshot (*p), before);

    p->setDetectorRange (1, { 5, 10 }, 2);
    EXPECT_EQ (plainOf (*p, "mbDetector2Low"), storedFor (*p, "mbDetector2Low", 20.0f));
    // A request of 5 to 10 is raised to a low end of 20, and the high end is then kept at least a
    // factor of 1.18 above it: 20 * 1.18 = 23.6.
    EXPECT_EQ (plainOf (*p, "mbDetector2High"), storedFor (*p, "mbDetector2High", 20.0f * 1.18f));
    EXPECT_EQ (plainOf (*p, "mbDetector2Override"), 1.0f);
    EXPECT_EQ (p->detectorRange (1).low, plainOf (*p, "mbDetector2Low"));

    p->setDetectorRange (0, { nan, 19999.9995f }, 2); // high at the top snaps
    EXPECT_EQ (plainOf (*p, "mbDetector1Low"), 20.0f);
    EXPECT_EQ (plainOf (*p, "mbDetector1High"), 20000.0f);

    p->resetDetectorRange (1, 2);
    // A reset clears the override switch alone, so the range set before remains stored for later
    // use.
    EXPECT_EQ (plainOf (*p, "mbDetector2Override"), 0.0f);
    EXPECT_EQ (plainOf (*p, "mbDetector2Low"), storedFor (*p, "mbDetector2Low", 20.0f)); // ends kept
}

//======================================================================================================
TEST (BandEdits, SplitMovesSettingsAndRanges)
{
    auto p = bandHost (48000.0);
    setBands (*p, { { 100, 1000 }, { 1000, 20000 } });
    markBands (*p);
    const auto band0 = bandSettings (*p, 0);
    const auto band1 = bandSettings (*p, 1);
    // Read before the split, because afterwards this edge belongs to the new band 1.
    const float splitHigh = p->bandRanges (2)[0].high;
    p->soloBand = 1;

    const auto before = snapshot (*p);
    // Both parts must span a factor of at least 1.18. For a band from 100 to 1000 the split
    // therefore has to lie between 118 and about 847, which rules out 110 and 900.
    p->splitBand (0, 110); // 110 < 1.18 x 100
    p->splitBand (0, 900); // above 1000 / 1.18
    p->splitBand (2, 500); // no such band
    p->splitBand (0, nan);
    p->splitBand (0, inf);
    EXPECT_EQ (snapshot (*p), before);
    EXPECT_EQ (p->soloBand.load(), 1);

    p->splitBand (0, 500);
    EXPECT_EQ (p->bandCount(), 3);
    // A successful split clears the solo, while the refused ones above left it at 1.
    EXPECT_EQ (p->soloBand.load(), -1);
    const auto r = p->bandRanges (3);
    EXPECT_EQ (r[0].low, storedFor (*p, "compBandLow", 100.0f));
    EXPECT_EQ (r[0].high, storedFor (*p, "compBandHigh", 500.0f));
    EXPECT_EQ (r[1].low, storedFor (*p, "mbRange2Low", 500.0f));
    EXPECT_EQ (r[1].high, storedFor (*p, "mbRange2High", splitHigh));
    EXPECT_EQ (plainOf (*p, "mbRange3High"), 20000.0f);
    EXPECT_EQ (bandSettings (*p, 0), band0);
    EXPECT_EQ (bandSettings (*p, 1), band0); // the new band copies the split one
    EXPECT_EQ (bandSettings (*p, 2), band1); // the band above moved up
}

TEST (BandEdits, InsertRangePlacesTheNewBandAndShiftsTheRest)
{
    struct Case
    {
        const char* name;
        int position, source;
        bool moveSourceHigh;
        int copiedFrom; ///< original band whose settings the new band has
    };
    // position is the index the new band gets, from 0 up to the current count, and source is an
    // index from before the insertion. With three bands, position 3 appends at the end.
    const Case cases[] = {
        { "AboveTheSource", 2, 0, true, 0 },
        { "AboveWithoutMovingTheSource", 2, 0, false, 0 },
        { "BelowTheSource", 0, 1, true, 1 },
        { "AtTheEnd", 3, 2, true, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = bandHost (48000.0);
        setBands (*p, { { 20, 200 }, { 200, 2000 }, { 2000, 20000 } });
        markBands (*p);
        std::vector<std::vector<float>> original;
        for (int b = 0; b < 3; ++b)
            original.push_back (bandSettings (*p, b));
        const auto old = p->bandRanges (3);

        p->insertRange (c.position, { 3000, 6000 }, c.source, c.moveSourceHigh);
        ASSERT_EQ (p->bandCount(), 4);
        EXPECT_EQ (bandSettings (*p, c.position), original[(size_t)c.copiedFrom]);
        for (int b = 0; b < 3; ++b)
        {
            // Bands from the insert position upwards move up by one. For position 2 the old bands
            // 0 and 1 stay and old band 2 becomes 3.
            const int now = b < c.position ? b : b + 1;
            EXPECT_EQ (bandSettings (*p, now), original[(size_t)b]) << b;
        }
        // The stored parameters are read instead of bandRanges, because the range from 3000 to
        // 6000 overlaps its neighbours in these cases and sanitised ranges could differ from what
        // was written.
        EXPECT_EQ (plainOf (*p, GraveloxMB::rangeId (c.position, false)),
                   storedFor (*p, GraveloxMB::rangeId (c.position, false), 3000.0f));
        EXPECT_EQ (plainOf (*p, GraveloxMB::rangeId (c.position, true)),
                   storedFor (*p, GraveloxMB::rangeId (c.position, true), 6000.0f));
        const int sourceNow = c.source < c.position ? c.source : c.source + 1;
        const auto sourceHighId = GraveloxMB::rangeId (sourceNow, true);
        // The source's high edge moves down or up to the new band's low edge only when the source
        // lies below the new band and the flag is set. With position 0 and source 1 the flag has
        // no effect, and the edge stays at 2000.
        const float wantHigh = c.source < c.position && c.moveSourceHigh ? 3000.0f : old[(size_t)c.source].high;
        EXPECT_EQ (plainOf (*p, sourceHighId),
                   wantHigh >= 19999.998f ? 20000.0f : storedFor (*p, sourceHighId, wantHigh));
    }
}

TEST (BandEdits, InsertRangeRefusals)
{
    struct Case
    {
        const char* name;
        int bands, position, source;
        BandRange range;
    };
    // Five bands is the limit, so that case fails although its other arguments are valid. With two
    // bands, position 2 would still be allowed but 3 is not, and source 2 is already one past the
    // last band.
    const Case cases[] = {
        { "FiveBands", 5, 1, 0, { 300, 400 } },
        { "PositionAboveTheCount", 2, 3, 0, { 300, 400 } },
        { "NegativePosition", 2, -1, 0, { 300, 400 } },
        { "SourceAtTheCount", 2, 1, 2, { 300, 400 } },
        { "NaNLow", 2, 1, 0, { nan, 400 } },
        { "InfiniteHigh", 2, 2, 1, { 300, inf } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = bandHost (48000.0);
        std::vector<BandRange> ranges;
        // Each band starts at twice the frequency of the one below: 100 to 180, 200 to 360, and up
        // to 1600 to 2880 for the fifth. The gaps keep the ranges from overlapping.
        for (int b = 0; b < c.bands; ++b)
            ranges.push_back ({ 100.0f * (float)(1 << b), 180.0f * (float)(1 << b) });
        setBands (*p, ranges);
        p->soloBand = 0;
        const auto before = snapshot (*p);
        p->insertRange (c.position, c.range, c.source, true);
        EXPECT_EQ (snapshot (*p), before);
        EXPECT_EQ (p->soloBand.load(), 0);
    }
}

TEST (BandEdits, RemoveBandMovesHigherBandsDown)
{
    auto p = bandHost (48000.0);
    // The ranges leave gaps between 200 and 300 and between 2000 and 3000, so the test can tell
    // whether a removal stretches the neighbours.
    setBands (*p, { { 20, 200 }, { 300, 2000 }, { 3000, 20000 } });
    markBands (*p);
    const auto band0 = bandSettings (*p, 0);
    const auto band2 = bandSettings (*p, 2);
    const auto old = p->bandRanges (3);
    p->soloBand = 2;

    const auto before = snapshot (*p);
    p->removeBand (3);
    p->removeBand (-1);
    EXPECT_EQ (snapshot (*p), before);
    EXPECT_EQ (p->soloBand.load(), 2);

    p->removeBand (1);
    EXPECT_EQ (p->bandCount(), 2);
    EXPECT_EQ (p->soloBand.load(), -1);
    EXPECT_EQ (bandSettings (*p, 0), band0);
    EXPECT_EQ (bandSettings (*p, 1), band2);
    const auto r = p->bandRanges (2);
    EXPECT_EQ (r[0].high, old[0].high);
    // Old band 2 keeps its low edge near 3000 after moving down to index 1, although band 0 ends
    // at 200.
    EXPECT_EQ (r[1].low, old[2].low); // the gap stays
    EXPECT_EQ (plainOf (*p, "mbRange2High"), 20000.0f);

    p->removeBand (0);
    const auto one = snapshot (*p);
    // Solo is set again so that the refusal is visible: a removal that went through would have
    // reset it to -1.
    p->soloBand = 0;
    p->removeBand (0); // one band left
    EXPECT_EQ (snapshot (*p), one);
    EXPECT_EQ (p->soloBand.load(), 0);
    EXPECT_EQ (p->bandCount(), 1);
}

TEST (BandEdits, CopyBandCarriesEverySettingButTheEdges)
{
    auto p = bandHost (48000.0);
    setBands (*p, { { 20, 200 }, { 200, 2000 }, { 2000, 20000 } });
    markBands (*p);
    // Bands 3 and 4 lie outside the count of three, and copying to or from them must work as well.
    // The pairs run in order on one processor, so the second replaces band 0 after the first has
    // copied it to band 3.
    for (const auto& [source, destination] : { std::pair{ 0, 3 }, std::pair{ 2, 0 }, std::pair{ 4, 1 } })
    {
        const auto from = bandSettings (*p, source);
        const float low = plainOf (*p, GraveloxMB::rangeId (destination, false));
        p->copyBand (source, destination);
        EXPECT_EQ (bandSettings (*p, destination), from) << source << " to " << destination;
        EXPECT_EQ (plainOf (*p, GraveloxMB::rangeId (destination, false)), low);
    }
    // Band 0 writes the global parameters.
    EXPECT_EQ (plainOf (*p, "threshold"), plainOf (*p, "mb3_threshold"));

    p->setBandEnabled (1, false);
    EXPECT_FALSE (p->bandEnabled (1));
    p->setRange (1, { 5000, 300 }); // written as given, the high edge snapped at the top
    EXPECT_EQ (plainOf (*p, "mbRange2Low"), storedFor (*p, "mbRange2Low", 5000.0f));
    EXPECT_EQ (plainOf (*p, "mbRange2High"), storedFor (*p, "mbRange2High", 300.0f));
    // As a float this is about 19999.998, the value next below 20000, and it still snaps.
    p->setRange (1, { 300, 19999.999f });
    EXPECT_EQ (plainOf (*p, "mbRange2High"), 20000.0f);
}

//======================================================================================================
/** Records, for every parameter change the host sees, whether a latency report was already pending. */
struct PendingWatch : juce::AudioProcessorListener
{
    explicit PendingWatch (Processor& p)
        : processor (p)
    {
    }
    Processor& processor;
    int changes = 0, pendingDuringChange = 0, oddDuringChange = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        ++changes;
        pendingDuringChange += processor.isUpdatePending() ? 1 : 0;
        // Adds 1 when the sequence is odd, so this total equals changes only if every write fell
        // inside a bracket.
        oddDuringChange += processor.bandStructureSequence.load() & 1;
    }
    // The listener interface requires this override, and the test has no use for it.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST (BandEdits, LatencyReportIsPostedAfterTheBracketOnlyWhenItDiffers)
{
    auto p = bandHost (48000.0);
    // Runs any update left from the setup, so that the check below shows whether setBands causes
    // one by itself.
    p->handleUpdateNowIfNeeded();
    setBands (*p, { { 20, 200 }, { 200, 2000 } });
    ASSERT_FALSE (p->isUpdatePending());

    struct Step
    {
        const char* name;
        std::function<void()> run;
        bool reports;
    };
    const Step steps[] = {
        { "SetBandEdges",
          [&] {
              p->setBandEdges (edits ({ { 1, 300 } }), 1, 2);
          },
          true },
        { "EndPreview",
          [&]
          {
              p->beginBandDragPreview (2);
              p->previewBandEdges (edits ({ { 1, 350 } }), 1, 2);
              p->endBandDragPreview (true);
          },
          true },
        { "Split", [&] { p->splitBand (1, 1000); }, true },
        { "Insert",
          [&] {
              p->insertRange (0, { 20, 30 }, 0, false);
          },
          true },
        { "Remove", [&] { p->removeBand (0); }, true },
        { "DetectorRange",
          [&] {
              p->setDetectorRange (0, { 300, 3000 }, 2);
          },
          false },
    };
    for (const bool differs : { false, true })
    {
        for (const auto& s : steps)
        {
            SCOPED_TRACE (std::string (s.name) + (differs ? " differing" : " equal"));
            // Earlier steps leave other bands and edges behind, so every step starts again from
            // the same two bands. The detector's low end is reset too, otherwise the second pass
            // would find 300 already stored.
            setBands (*p, { { 20, 200 }, { 200, 2000 } });
            p->setPlain ("mbDetector1Low", 20.0f);
            p->cancelPendingUpdate();
            // A gap of 64 samples between this value and the reported latency makes a report due,
            // and a gap of 0 makes none due.
            p->pendingLatencySamples = p->getLatencySamples() + (differs ? 64 : 0);
            PendingWatch watch (*p);
            // Added only after the setup, since plain parameter writes happen outside a bracket
            // and would upset the counts.
            p->addListener (&watch);
            s.run();
            p->removeListener (&watch);
            EXPECT_GT (watch.changes, 0);
            EXPECT_EQ (watch.pendingDuringChange, 0);
            EXPECT_EQ (watch.oddDuringChange, watch.changes); // every write inside the bracket
            // A detector range edit posts no report even when the latency differs, unlike the
            // edits that change the band structure.
            EXPECT_EQ (p->isUpdatePending(), differs && s.reports);
        }
    }
    p->cancelPendingUpdate();
}
} // namespace
