/*
 * Runs band edits on one thread while a second thread reads the layout, to show that any layout
 * readBandLayout accepts is one that a finished edit left behind. Two quiet rounds of a fixed edit
 * cycle first gather and confirm those layouts, then 300 more rounds run against the reader.
 * bandStructureSequence links the two sides: it is even at rest, and each completed edit moves it
 * on by two.
 */
#include "support/BandModelFixture.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using GraveloxMB::BandLayout;
using Processor = NewProjectAudioProcessor;

// Floats are compared exactly, so a layout mixed from two edits cannot pass as near enough.
bool sameLayout (const BandLayout& a, const BandLayout& b)
{
    if (a.count != b.count || a.soloForcedMask != b.soloForcedMask)
        return false;
    for (int k = 0; k < 10; ++k)
        if (a.crossovers[k] != b.crossovers[k])
            return false;
    for (int k = 0; k < 11; ++k)
        if (a.segmentBand[k] != b.segmentBand[k])
            return false;
    return true;
}

Processor::BandEdgeEdits edits (std::initializer_list<Processor::BandEdgeEdit> list)
{
    Processor::BandEdgeEdits e{};
    size_t i = 0;
    for (const auto& x : list)
        e[i++] = x;
    return e;
}

/** One round of bracketed edits that ends where it began. */
std::vector<std::function<void (Processor&)>> editCycle()
{
    // The band count goes 1, 2, 3 through the splits, 4 after the insert, then back to 1 through
    // three removals. The last argument of setBandEdges and previewBandEdges is the count they
    // expect, so the order of the edits matters. An even edge number is the low edge of band edge
    // / 2, an odd one its high edge.
    return {
        [] (Processor& p) {
            p.setBandEdges (edits ({ { 0, 20 }, { 1, 20000 } }), 2, 1);
        },
        [] (Processor& p) { p.splitBand (0, 1000); },
        [] (Processor& p) { p.splitBand (1, 5000); },
        [] (Processor& p) {
            p.setBandEdges (edits ({ { 1, 800 }, { 2, 800 } }), 2, 3);
        },
        [] (Processor& p) { p.beginBandDragPreview (3); },
        [] (Processor& p) {
            p.previewBandEdges (edits ({ { 3, 3000 }, { 4, 3000 } }), 2, 3);
        },
        [] (Processor& p) {
            p.previewBandEdges (edits ({ { 3, 2500 } }), 1, 3);
        },
        [] (Processor& p) { p.endBandDragPreview (true); },
        [] (Processor& p) { p.beginBandDragPreview (3); },
        [] (Processor& p) {
            p.previewBandEdges (edits ({ { 1, 400 } }), 1, 3);
        },
        [] (Processor& p) { p.endBandDragPreview (false); },
        [] (Processor& p) {
            p.insertRange (0, { 20, 50 }, 0, false);
        },
        [] (Processor& p) {
            p.setBandEdges (edits ({ { 2, 60 }, { 7, 19000 } }), 2, 4);
        },
        [] (Processor& p) { p.removeBand (0); },
        [] (Processor& p) { p.removeBand (2); },
        [] (Processor& p) { p.removeBand (1); },
    };
}

TEST (BandEditsStress, ReaderOnlyEverAcceptsCommittedLayouts)
{
    auto p = GraveloxTest::bandHost (0.0); // prepare adds nothing here but time under ThreadSanitizer
    const auto cycle = editCycle();

    // The configurations every completed edit leaves, from one quiet round (a round ends where it began).
    std::vector<BandLayout> committed{ p->bandLayoutFromModel() };
    BandLayout endOfRound;
    for (int round = 0; round < 2; ++round)
        for (const auto& edit : cycle)
        {
            const int before = p->bandStructureSequence.load();
            edit (*p);
            ASSERT_EQ (p->bandStructureSequence.load(), before + 2);
            const auto layout = p->bandLayoutFromModel();
            bool known = false;
            for (const auto& c : committed)
                known = known || sameLayout (c, layout);
            if (round == 0 && ! known)
                committed.push_back (layout);
            ASSERT_TRUE (round == 0 || known) << "a round does not repeat itself";
            endOfRound = layout;
        }
    ASSERT_GE (committed.size(), 10u);

    std::atomic<bool> stop{ false };
    std::atomic<int> accepted{ 0 }, refused{ 0 }, unknown{ 0 };
    std::thread reader (
        [&]
        {
            while (! stop.load())
            {
                BandLayout layout;
                if (! p->readBandLayout (layout))
                {
                    refused.fetch_add (1);
                    continue;
                }
                accepted.fetch_add (1);
                bool known = false;
                // The vector is not written once this thread has started, so it is read without a
                // lock.
                for (const auto& c : committed)
                    known = known || sameLayout (c, layout);
                if (! known)
                    unknown.fetch_add (1);
            }
        });

    for (int round = 0; round < 300; ++round)
        for (const auto& edit : cycle)
            edit (*p);
    // Let the reader see the final state at least once.
    const int seen = accepted.load();
    // stop is set only after this wait: a reader that had already ended could never raise the
    // count.
    while (accepted.load() == seen)
        std::this_thread::yield();
    stop = true;
    reader.join();

    EXPECT_EQ (unknown.load(), 0);
    EXPECT_GT (accepted.load(), 0);
    EXPECT_EQ (p->bandStructureSequence.load() & 1, 0);
    // A cycle has 16 edits, and 2 quiet rounds plus 300 make 2 * 16 * 302 = 9664.
    EXPECT_EQ (p->bandStructureSequence.load(), 2 * (int)cycle.size() * 302);
    EXPECT_TRUE (sameLayout (p->bandLayoutFromModel(), endOfRound));
    // Drops any update the edits left pending before the processor is destroyed.
    p->cancelPendingUpdate();
}
} // namespace
