/*
 * Runs the crossover together with its real design thread. The first test plays the audio thread:
 * it moves the edges, restarts at random, and checks that the delayed input is exact, that the
 * segments add up to it and that newly adopted banks fit the current setup. The second prepares
 * and destroys objects while a design may be under way; it states no expectation, so passing means
 * ending without a crash, a hang or a sanitizer report. The random draws are seeded, but thread
 * timing differs from run to run.
 */
#include "support/CrossoverProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using X = GraveloxLinearMultiband;
using Probe = GraveloxLinearMultibandProbe;
using Frame = std::complex<float>;
using Clock = std::chrono::steady_clock;

/** Random ascending edges between 20 Hz and 20 kHz. */
std::vector<float> randomEdges (std::mt19937& rng)
{
    const int count = std::uniform_int_distribution<int> (1, X::maxEdges) (rng);
    std::uniform_real_distribution<float> t (0.0f, 1.0f);
    std::vector<float> edges;
    // Uniform on a logarithmic scale: t = 0.5 gives 20 x 31.6 = 632 Hz, so low octaves come up as
    // often as high ones.
    for (int e = 0; e < count; ++e)
        edges.push_back (20.0f * std::pow (1000.0f, t (rng)));
    std::sort (edges.begin(), edges.end());
    return edges;
}

GraveloxMB::BandLayout layoutOf (const std::vector<float>& edges)
{
    GraveloxMB::BandLayout layout;
    layout.count = (int32_t)edges.size();
    for (size_t e = 0; e < edges.size(); ++e)
        layout.crossovers[e] = edges[e];
    return layout;
}

// The audio thread runs the per-sample protocol with gliding edges and random full and stand-down
// restarts while the worker designs; everything it reads must stay consistent.
TEST (CrossoverStress, AudioThreadAgainstTheDesignWorker)
{
    // 16 kHz keeps designs short enough for many adoptions under ThreadSanitizer.
    X x;
    x.prepare (16000.0);
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::uniform_int_distribution<int> dice (0, 999);

    std::vector<float> target = randomEdges (rng);
    std::vector<float> glide = target;
    std::array<float, X::maxEdges> wanted{};
    x.restart (x.latencySamples, layoutOf (target));
    std::vector<Frame> sentMain, sentDetector; // since the last full restart

    const int h = x.latencySamples, p = x.partitionSize;
    int adoptions = 0, fades = 0, restarts = 0, standDowns = 0, lastCurrent = -1, lastPending = -1;
    long blocks = 0;
    const auto deadline = Clock::now() + std::chrono::seconds (60);
    // How often a bank is adopted depends on the worker's speed, so the loop runs until enough has
    // happened. If the worker stalls, the deadline ends it and the counts checked below fail.
    while ((blocks < 1500 || adoptions < 8 || fades < 3) && Clock::now() < deadline)
    {
        ++blocks;
        // Of 1000 values, 0 to 2 stand down and then also enter the restart below with the old
        // target, 3 to 9 restart with new edges, 10 to 39 move the target, and the rest change
        // nothing.
        const int roll = dice (rng);
        if (roll < 3)
        {
            // Stand down for a while, as while "Minimum Phase" is selected, then come back in full.
            x.restart (0, layoutOf (target));
            ++standDowns;
            ASSERT_EQ (x.currentBank, -1);
            std::this_thread::sleep_for (std::chrono::milliseconds (dice (rng) % 8));
        }
        if (roll < 10)
        {
            if (roll >= 3)
                target = randomEdges (rng);
            // The edge count may have changed, so the glide is replaced as a whole and not steered
            // towards the new target.
            glide = target;
            x.restart (x.latencySamples, layoutOf (target));
            // A full restart empties the delay. The reference starts over with it and expects
            // zeros for the next h samples.
            sentMain.clear();
            sentDetector.clear();
            lastCurrent = lastPending = -1;
            ++restarts;
        }
        else if (roll < 40)
        {
            // A new glide target with the same count.
            for (auto& e : target)
                e = std::clamp (e * std::pow (2.0f, noise (rng)), 20.0f, 20000.0f);
            std::sort (target.begin(), target.end());
        }
        const int edges = (int)target.size();

        for (int t = 0; t < p; ++t)
        {
            if (t % 16 == 0)
                for (int e = 0; e < edges; ++e)
                    glide[(size_t)e] += 0.05f * (target[(size_t)e] - glide[(size_t)e]);
            for (int e = 0; e < edges; ++e)
                wanted[(size_t)e] = glide[(size_t)e];

            const Frame main (noise (rng), noise (rng)), detector (noise (rng), noise (rng));
            // The detector's low-passes start at index maxEdges, whatever the edge count in use.
            Frame lows[2 * X::maxEdges], delayed[2];
            const int before = x.readPos;
            Probe::step (x, main, detector, wanted, lows, delayed, edges);
            sentMain.push_back (main);
            sentDetector.push_back (detector);

            const size_t j = sentMain.size() - 1;
            for (int pair = 0; pair < 2; ++pair)
            {
                const auto& sent = pair == 0 ? sentMain : sentDetector;
                ASSERT_EQ (delayed[pair], j >= (size_t)h ? sent[j - (size_t)h] : Frame{}) << "block " << blocks;
                // The sum telescopes: the first low-pass plus the differences of neighbours leaves
                // the delayed input. Rounding grows with the magnitudes involved, so scale
                // collects them, and 4e-7 is a little over three float epsilons relative to it.
                Frame sum = lows[pair * X::maxEdges];
                float scale = 1.0f;
                for (int e = 0; e < edges; ++e)
                {
                    const Frame v = lows[pair * X::maxEdges + e];
                    ASSERT_TRUE (std::isfinite (v.real()) && std::isfinite (v.imag()));
                    const Frame seg = (e + 1 < edges ? lows[pair * X::maxEdges + e + 1] : delayed[pair]) - v;
                    sum += seg;
                    scale += std::abs (seg.real()) + std::abs (seg.imag()) + std::abs (v.real()) + std::abs (v.imag());
                }
                ASSERT_NEAR (sum.real(), delayed[pair].real(), 4e-7f * scale);
                ASSERT_NEAR (sum.imag(), delayed[pair].imag(), 4e-7f * scale);
            }

            // readPos goes from p - 1 back to 0 in the sample that finishes a block, which is when
            // banks change hands.
            if (x.readPos == 0 && before == p - 1)
            {
                // A block was finished: check every newly adopted bank.
                for (int b : { x.currentBank, Probe::pendingBank (x) })
                {
                    // A pending bank that has since become current was counted when it was taken
                    // up, so it is passed over here.
                    if (b < 0 || b == lastCurrent || b == lastPending)
                        continue;
                    const auto& bank = Probe::bank (x, b);
                    EXPECT_EQ (Probe::state (x, b), X::bankInUse);
                    EXPECT_EQ (bank.kernelDelay, Probe::kernelDelay (x));
                    EXPECT_EQ (bank.edgeCount, Probe::edgeCount (x));
                    // The signed difference keeps the order when the sequence number wraps: 2 -
                    // 0xfffffffe is 4.
                    EXPECT_GE ((int32_t)(bank.sequence - Probe::minSequence (x)), 0);
                    ++adoptions;
                }
                fades += Probe::pendingBank (x) >= 0 && Probe::pendingBank (x) != lastPending;
                lastCurrent = x.currentBank;
                lastPending = Probe::pendingBank (x);
            }
        }
        if (blocks % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (500)); // let the worker keep up
    }
    EXPECT_GE (adoptions, 8);
    EXPECT_GE (fades, 3);
    EXPECT_GT (restarts, 3);
    EXPECT_GT (standDowns, 0);
}

TEST (CrossoverStress, RepeatedPrepareAndDestructionMidBuild)
{
    std::mt19937 rng (99);
    std::uniform_int_distribution<int> wait (0, 6);
    const double rates[] = { 8000.0, 44100.0, 48000.0, 96000.0 };
    for (int round = 0; round < 6; ++round)
    {
        auto x = std::make_unique<X>();
        for (int i = 0; i < 3; ++i)
        {
            // From the second pass on, prepare meets an object whose worker has just been given a
            // design. The rates rotate so that the sizes change as well: round 0 takes 8, 44.1 and
            // 48 kHz.
            x->prepare (rates[(size_t)((round + i) % 4)]);
            x->restart (x->latencySamples, layoutOf (randomEdges (rng)));
            std::this_thread::sleep_for (std::chrono::milliseconds (wait (rng)));
        }
        x.reset(); // the worker may be designing
    }
}
} // namespace
