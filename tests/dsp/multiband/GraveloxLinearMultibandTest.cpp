/*
 * Tests the crossover's block processing and its exchange of filter banks with the design worker.
 * After prepareIdle the tests make the worker's passes themselves, so the block in which a design
 * arrives is fixed. restart and finish post requests under rising sequence numbers, a worker pass
 * builds the newest one into a free bank, and a later finish adopts it, at once when no bank is
 * current and through a fade otherwise. step feeds single samples and finishes a block every
 * partitionSize of them. The last test uses the real thread and prepares again while it may be
 * designing.
 */
#include "support/CrossoverProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using X = GraveloxLinearMultiband;
using Probe = GraveloxLinearMultibandProbe;
using Edges = std::array<float, X::maxEdges>;
using Frame = std::complex<float>;

GraveloxMB::BandLayout layoutOf (const std::vector<float>& edges)
{
    GraveloxMB::BandLayout layout;
    layout.count = (int32_t)edges.size();
    for (size_t e = 0; e < edges.size(); ++e)
        layout.crossovers[e] = edges[e];
    return layout;
}

Edges edgesOf (const std::vector<float>& edges)
{
    // Unused entries stay 0. The array carries no count; the number of edges comes from the layout
    // given to restart.
    Edges out{};
    for (size_t e = 0; e < edges.size(); ++e)
        out[e] = edges[e];
    return out;
}

/** Two stereo pairs of fixed-seed noise. */
struct Input
{
    std::vector<Frame> main, detector;
    Input (int n, unsigned seed)
    {
        // Consecutive seeds give four different signals, so swapping real with imaginary part, or
        // main with detector, would show up in the comparisons.
        const auto a = GraveloxTest::noise (n, seed), b = GraveloxTest::noise (n, seed + 1);
        const auto c = GraveloxTest::noise (n, seed + 2), d = GraveloxTest::noise (n, seed + 3);
        for (int i = 0; i < n; ++i)
        {
            main.emplace_back (a[(size_t)i], b[(size_t)i]);
            detector.emplace_back (c[(size_t)i], d[(size_t)i]);
        }
    }
    const std::vector<Frame>& pair (int p) const { return p == 0 ? main : detector; }
};

/** The outputs read at one sample of the protocol. */
struct Outputs
{
    // The main pair's low-passes start at index 0 and the detector's at maxEdges.
    Frame lows[2 * X::maxEdges];
    Frame delayed[2];
};

/** A kernel's taps between its first and last non-zero one. */
struct Fir
{
    int start = 0;
    std::vector<double> h;
};

Fir trimmed (const std::vector<double>& h)
{
    // a and b enclose the half-open range of taps to keep. A kernel of zeros ends with start equal
    // to its length and an empty h, which convolved turns into silence. Dropping the outer zeros
    // matters for speed, as the reference convolution is done tap by tap for every sample checked.
    size_t a = 0, b = h.size();
    while (a < b && h[a] == 0.0)
        ++a;
    while (b > a && h[b - 1] == 0.0)
        --b;
    return { (int)a, std::vector<double> (h.begin() + (long)a, h.begin() + (long)b) };
}

/** y[i] = sum over n of h[n] x[i - P - n], complex x, real h (the crossover's output at protocol sample i). */
Frame convolved (const std::vector<Frame>& x, const Fir& f, int i, int p)
{
    // The sum is kept in double so that the reference's own rounding stays far below that of the
    // float output under test. Input before sample 0 counts as silence.
    std::complex<double> acc;
    for (size_t n = 0; n < f.h.size(); ++n)
    {
        const long j = (long)i - p - f.start - (long)n;
        if (j >= 0)
            acc += f.h[n] * std::complex<double> (x[(size_t)j]);
    }
    return Frame ((float)acc.real(), (float)acc.imag());
}

/** Segments as the block path forms them; their float sum must give the delayed input back. */
void expectSegmentIdentity (const Outputs& o, int edges, int sample)
{
    for (int pair = 0; pair < 2; ++pair)
    {
        const Frame* low = o.lows + pair * X::maxEdges;
        // With two edges the segments are low[0], low[1] - low[0] and delayed - low[1], so in
        // exact arithmetic everything but the delayed input cancels. The rounding left over
        // depends on the size of the segments and not on their sum, which may be small, so the
        // tolerance follows scale.
        Frame sum = low[0];
        float scale = std::abs (low[0].real()) + std::abs (low[0].imag());
        for (int e = 1; e <= edges; ++e)
        {
            const Frame seg = (e < edges ? low[e] : o.delayed[pair]) - low[e - 1];
            sum += seg;
            scale += std::abs (seg.real()) + std::abs (seg.imag());
        }
        const float tol = 4e-7f * (1.0f + scale);
        ASSERT_NEAR (sum.real(), o.delayed[pair].real(), tol) << "sample " << sample;
        ASSERT_NEAR (sum.imag(), o.delayed[pair].imag(), tol) << "sample " << sample;
    }
}

//==================================================================================================

struct SizeCase
{
    const char* name;
    double rate;
    // The values in a row hang together. The latency h is 60 ms and equals p + k, 2880 = 128 +
    // 2752 at 48 kHz. The partitions have to cover 2 k + 1 taps: 5505 / 128 rounds up to 44.
    // designSize is the first power of two above 16 k, and countdown is a number of blocks, 9 x
    // 128 samples or 24 ms at 48 kHz.
    int p, h, k, partitions, designSize, countdown;
};

std::ostream& operator<< (std::ostream& os, const SizeCase& c)
{
    return os << c.name;
}

class CrossoverSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P (CrossoverSizes, FollowTheRate)
{
    const auto& c = GetParam();
    X x;
    Probe::prepareIdle (x, c.rate);
    EXPECT_EQ (x.partitionSize, c.p);
    EXPECT_EQ (Probe::blockFftSize (x), 2 * c.p);
    EXPECT_EQ (x.latencySamples, c.h);
    EXPECT_EQ (Probe::maxKernelDelay (x), c.k);
    EXPECT_EQ (Probe::partitionCount (x), c.partitions);
    EXPECT_EQ (Probe::historyLength (x), 2 * c.h);
    EXPECT_EQ (Probe::designSize (x), c.designSize);
    // The countdown and the kernel delay are checked after a restart, which sets them from the
    // latency it is given.
    x.restart (x.latencySamples, layoutOf ({ 1000.0f }));
    EXPECT_EQ (Probe::postCountdown (x), c.countdown);
    EXPECT_EQ (Probe::kernelDelay (x), c.k);
}

// Rates below 8 kHz, NaN and infinity are expected to end up with the sizes of 8 kHz, so they
// share this row. as8k changes the name and the rate passed to prepare and keeps the expected
// sizes.
const SizeCase at8k{ "", 8000.0, 64, 480, 416, 14, 8192, 3 };
SizeCase as8k (const char* name, double rate)
{
    auto c = at8k;
    c.name = name;
    c.rate = rate;
    return c;
}

INSTANTIATE_TEST_SUITE_P (Table, CrossoverSizes,
                          ::testing::Values (as8k ("Rate8k", 8000.0),
                                             SizeCase{ "Rate44k", 44100.0, 128, 2646, 2518, 40, 65536, 8 },
                                             SizeCase{ "Rate48k", 48000.0, 128, 2880, 2752, 44, 65536, 9 },
                                             SizeCase{ "Rate96k", 96000.0, 256, 5760, 5504, 44, 131072, 9 },
                                             SizeCase{ "Rate192k", 192000.0, 512, 11520, 11008, 44, 262144, 9 },
                                             SizeCase{ "Rate384k", 384000.0, 512, 23040, 22528, 89, 524288, 18 },
                                             as8k ("Below8k", 4000.0), as8k ("Zero", 0.0), as8k ("Negative", -44100.0),
                                             as8k ("NaN", std::numeric_limits<double>::quiet_NaN()),
                                             as8k ("Infinite", std::numeric_limits<double>::infinity())),
                          [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================

TEST (CrossoverProtocol, WithoutABankLowPassesAreZeroAndTheDelayedInputIsExact)
{
    X x;
    Probe::prepareIdle (x, 48000.0);
    x.restart (x.latencySamples, layoutOf ({ 200.0f, 3000.0f, 12000.0f }));
    // No worker pass is made, so no bank turns up. The run goes past the latency by five blocks
    // and 17 samples and so stops inside a block. With the low-passes at zero, the whole delayed
    // input falls to the top segment, which means audio passes at its final latency before the
    // first design is there.
    const int h = x.latencySamples, n = h + 5 * x.partitionSize + 17;
    const Input in (n, 11);
    const Edges wanted = edgesOf ({ 200.0f, 3000.0f, 12000.0f });
    Outputs o;
    for (int i = 0; i < n; ++i)
    {
        Probe::step (x, in.main[(size_t)i], in.detector[(size_t)i], wanted, o.lows, o.delayed, 3);
        for (int pair = 0; pair < 2; ++pair)
        {
            for (int e = 0; e < 3; ++e)
                ASSERT_EQ (o.lows[pair * X::maxEdges + e], Frame{}) << i;
            const Frame want = i >= h ? in.pair (pair)[(size_t)(i - h)] : Frame{};
            ASSERT_EQ (o.delayed[pair], want) << "sample " << i << " pair " << pair;
        }
    }
    EXPECT_EQ (x.currentBank, -1);
}

struct FilterCase
{
    const char* name;
    double rate;
    bool wide;
};

std::ostream& operator<< (std::ostream& os, const FilterCase& c)
{
    return os << c.name;
}

class CrossoverFiltering : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P (CrossoverFiltering, PartitionedAndDirectOutputsEqualATimeDomainConvolution)
{
    const auto& c = GetParam();
    X x;
    Probe::prepareIdle (x, c.rate, c.wide);
    if (c.wide && ! Probe::wideTransforms (x))
        GTEST_SKIP() << "no AVX2/FMA";
    // A long kernel, a mid one (both partitioned) and a short one (direct).
    const std::vector<float> edges = { (float)(0.002 * c.rate), (float)(0.02 * c.rate), (float)(0.2 * c.rate) };
    x.restart (x.latencySamples, layoutOf (edges));
    uint32_t handled = 0;
    // This pass handles the request posted by restart and fills bank 0 before a sample has been
    // stepped.
    ASSERT_TRUE (Probe::workerStep (x, handled));
    const auto& bank = Probe::bank (x, 0);
    // 24 is the longest half-length that takes the direct path. The upper two edges come to 1.75 /
    // 0.02 = 88 and 1.75 / 0.2 = 9 taps, rounded up, at all rates used. The lowest comes to 875,
    // except at 8 kHz, where the kernel delay holds it at 416.
    ASSERT_GT (bank.kernels[0].halfLength, 24);
    ASSERT_GT (bank.kernels[1].halfLength, 24);
    ASSERT_LE (bank.kernels[2].halfLength, 24);
    std::vector<Fir> h;
    for (int e = 0; e < 3; ++e)
        h.push_back (trimmed (Probe::impulse (x, 0, e)));

    const int p = x.partitionSize;
    const int n = x.latencySamples + 4 * p + 5;
    const Input in (n, 23);
    const Edges wanted = edgesOf (edges);
    Outputs o;
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        Probe::step (x, in.main[(size_t)i], in.detector[(size_t)i], wanted, o.lows, o.delayed, 3);
        // The bank is ready from the start but is taken up by the finish in sample p - 1. Outputs
        // before sample p are silent anyway, because the reference reaches back at least p
        // samples.
        ASSERT_EQ (x.currentBank, i >= p - 1 ? 0 : -1);
        // Outputs near the end of the run carry the most history; check a spread of samples.
        if (i % 7 != 0 && i < n - 2 * p)
            continue;
        for (int pair = 0; pair < 2; ++pair)
            for (int e = 0; e < 3; ++e)
            {
                const Frame want = convolved (in.pair (pair), h[(size_t)e], i, p);
                const Frame got = o.lows[pair * X::maxEdges + e];
                worst = std::max (worst, std::abs (got - want));
            }
    }
    EXPECT_LT (worst, 2e-5f);
}

INSTANTIATE_TEST_SUITE_P (Table, CrossoverFiltering,
                          ::testing::Values (FilterCase{ "P64", 8000.0, false }, FilterCase{ "P128", 48000.0, false },
                                             FilterCase{ "P256", 96000.0, false },
                                             FilterCase{ "P512", 192000.0, false },
                                             FilterCase{ "P64Avx2", 8000.0, true },
                                             FilterCase{ "P128Avx2", 48000.0, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CrossoverProtocol, SegmentsAddUpToTheDelayedInputBeforeTheFirstBankAndThroughFades)
{
    X x;
    Probe::prepareIdle (x, 48000.0);
    std::vector<float> start = { 80.0f, 400.0f, 2500.0f, 9000.0f };
    x.restart (x.latencySamples, layoutOf (start));
    const int p = x.partitionSize, h = x.latencySamples;
    const int n = 400 * p;
    const Input in (n, 5);
    uint32_t handled = 0;
    Outputs o;
    int fadingBlocks = 0, adoptions = 0, lastBank = -1;
    for (int i = 0; i < n; ++i)
    {
        // Edges glide geometrically; the worker designs every 6th block.
        const int block = i / p;
        Edges wanted{};
        // By the last block the factor 1.004^399 is about 4.9. The top edge has then gone from 9
        // kHz to some 44 kHz, beyond Nyquist, so the identity is also checked with edges outside
        // the range the design can use.
        for (size_t e = 0; e < start.size(); ++e)
            wanted[e] = start[e] * (float)std::pow (1.004, block);
        // The first pass comes at block 41, which leaves a long stretch with no bank at all. After
        // that a request may wait several blocks for its design, as it would with a busy thread.
        if (i % p == 0 && block % 6 == 5 && block > 40)
            Probe::workerStep (x, handled);
        Probe::step (x, in.main[(size_t)i], in.detector[(size_t)i], wanted, o.lows, o.delayed, 4);
        expectSegmentIdentity (o, 4, i);
        for (int pair = 0; pair < 2; ++pair)
            ASSERT_EQ (o.delayed[pair], i >= h ? in.pair (pair)[(size_t)(i - h)] : Frame{});
        if (x.readPos == 0)
        {
            // readPos is 0 right after a finish. adoptions counts changes of the current bank: the
            // first bank taken, and the end of a fade when the pending bank takes over.
            fadingBlocks += Probe::pendingBank (x) >= 0;
            adoptions += x.currentBank != lastBank;
            lastBank = x.currentBank;
        }
    }
    EXPECT_GT (fadingBlocks, 20);
    EXPECT_GT (adoptions, 5);
}

TEST (CrossoverProtocol, AFadeBlendsTheOldAndTheNewBankWithASmoothstep)
{
    X x;
    Probe::prepareIdle (x, 48000.0);
    const std::vector<float> a = { 1000.0f, 12000.0f }, b = { 700.0f, 10000.0f };
    x.restart (x.latencySamples, layoutOf (a));
    uint32_t handled = 0;
    ASSERT_TRUE (Probe::workerStep (x, handled));
    const int p = x.partitionSize;
    const Input in (40 * p, 9);
    Outputs o;
    int i = 0;
    // run leaves i one past the sample whose outputs are in o, which is why the comparisons
    // further down use i - 1.
    auto run = [&] (const Edges& wanted)
    {
        Probe::step (x, in.main[(size_t)i], in.detector[(size_t)i], wanted, o.lows, o.delayed, 2);
        ++i;
    };
    while (i < 9 * p) // the first check for moved edges comes with the 9th block
        run (edgesOf (a));
    const uint32_t before = Probe::requestSequence (x);
    // The tenth block asks for the new edges. The countdown has run out by then, so its finish
    // posts at once, and the worker pass that follows must build into bank 1 because bank 0 is in
    // use.
    while (i < 10 * p)
        run (edgesOf (b));
    ASSERT_NE (Probe::requestSequence (x), before);
    ASSERT_TRUE (Probe::workerStep (x, handled));
    std::vector<Fir> oldKernels, newKernels;
    for (int e = 0; e < 2; ++e)
    {
        oldKernels.push_back (trimmed (Probe::impulse (x, 0, e)));
        newKernels.push_back (trimmed (Probe::impulse (x, 1, e)));
    }
    const int fadeStart = i; // the next finish takes the bank as pending
    int fadeLength = 0;
    while (i < 40 * p)
    {
        run (edgesOf (b));
        if (i == fadeStart + p)
            fadeLength = Probe::fadeLength (x);
        if (i <= fadeStart + p || i % 5 != 0)
            continue;
        // t = 0 is the first sample after the finish that took up the new bank, and there the
        // output is still entirely the old one. Dividing by fadeLength - 1 puts the last faded
        // sample, t = 959, exactly on the new bank; after that the clamp holds u at 1.
        const int t = i - 1 - (fadeStart + p); // samples since the first faded output
        const float u = std::clamp ((float)t / (float)(fadeLength - 1), 0.0f, 1.0f);
        const float s = u * u * (3.0f - 2.0f * u);
        for (int pair = 0; pair < 2; ++pair)
            for (int e = 0; e < 2; ++e)
            {
                // Both references convolve the input from sample 0 on. The new bank therefore has
                // to account for input that came in before it was adopted, right from its first
                // faded sample.
                const Frame from = convolved (in.pair (pair), oldKernels[(size_t)e], i - 1, p);
                const Frame to = convolved (in.pair (pair), newKernels[(size_t)e], i - 1, p);
                const Frame got = o.lows[pair * X::maxEdges + e];
                ASSERT_NEAR (got.real(), from.real() + s * (to.real() - from.real()), 2e-5f) << t;
                ASSERT_NEAR (got.imag(), from.imag() + s * (to.imag() - from.imag()), 2e-5f) << t;
            }
    }
    EXPECT_EQ (fadeLength, 960); // two periods of 700 Hz are below the 20 ms floor
    // The fade covers samples 1408 to 2367 of 5120, so at the end of the run the new bank is
    // current and the old one has been handed back.
    EXPECT_EQ (x.currentBank, 1);
    EXPECT_EQ (Probe::pendingBank (x), -1);
    EXPECT_EQ (Probe::state (x, 0), X::bankFree);
}

//==================================================================================================
// Posting and adoption, driven block by block with the worker's passes made by the test.

struct Scene
{
    X x;
    // Sequence number of the last request a worker pass dealt with. The thread would keep this for
    // itself; here it lives beside x and has to be reset by hand when x is prepared again.
    uint32_t handled = 0;
    explicit Scene (double rate = 48000.0) { Probe::prepareIdle (x, rate); }
    void restart (const std::vector<float>& edges, int latency = -1)
    {
        x.restart (latency < 0 ? x.latencySamples : latency, layoutOf (edges));
    }
    // True when a pass dealt with a request, be it a design or a stand-down. False when there was
    // nothing new or no free bank to build in.
    bool step() { return Probe::workerStep (x, handled); }
    /** One finish with these edges; true when it posted. */
    bool finish (const std::vector<float>& edges)
    {
        // No samples are stepped. Posting and adoption both happen in finish, so calling it once
        // stands for a whole block, and a changed sequence number shows that it posted.
        const uint32_t s = Probe::requestSequence (x);
        x.finish (edgesOf (edges));
        return Probe::requestSequence (x) != s;
    }
    /** Finishes until the countdown has run out and the move is posted. */
    void post (const std::vector<float>& edges)
    {
        // The longest countdown in the size table is 18 blocks, so 100 finishes are ample. FAIL
        // returns from this helper and not from the calling test.
        for (int i = 0; i < 100; ++i)
            if (finish (edges))
                return;
        FAIL() << "no post";
    }
    int32_t state (int b) const { return Probe::state (x, b); }
    /** Builds bank b for the edges and kernel delay in use under this sequence and marks it ready. */
    void ready (int b, uint32_t sequence)
    {
        X::Request r;
        r.kernelDelay = Probe::kernelDelay (x);
        r.edgeCount = Probe::edgeCount (x);
        r.sequence = sequence;
        // The frequencies are arbitrary, as adoption goes by kernel delay, edge count and
        // sequence.
        for (int e = 0; e < r.edgeCount; ++e)
            r.edges[e] = 300.0f * (float)(e + 1);
        Probe::build (x, Probe::bank (x, b), r);
        // The state changes after the build, because from then on a finish may take the bank.
        Probe::setState (x, b, X::bankReady);
    }
};

struct PostCase
{
    const char* name;
    float start;
    std::vector<float> blocks; ///< the wanted edge of each finish
    std::vector<int> posts;    ///< the finishes that post
};

std::ostream& operator<< (std::ostream& os, const PostCase& c)
{
    return os << c.name;
}

class CrossoverPosting : public ::testing::TestWithParam<PostCase>
{
};

TEST_P (CrossoverPosting, MovesAboveTheThresholdPostAtMostOncePerCountdown)
{
    const auto& c = GetParam();
    Scene s;
    s.restart ({ c.start });
    std::vector<int> posts;
    // An entry is the index of the finish that posted. After a restart the countdown is 9 blocks,
    // so index 8 is the earliest one possible.
    for (size_t b = 0; b < c.blocks.size(); ++b)
        if (s.finish ({ c.blocks[b] }))
            posts.push_back ((int)b);
    EXPECT_EQ (posts, c.posts);
}

std::vector<float> gliding (float from, float step, int count)
{
    // With steps of 5 Hz the edge has moved 45 Hz by the time a countdown of 9 blocks ends, far
    // beyond the threshold, so a gliding edge posts whenever it may.
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back (from + step * (float)i);
    return v;
}

INSTANTIATE_TEST_SUITE_P (
    Table, CrossoverPosting,
    ::testing::Values (PostCase{ "Move2p9HzPostsNothing", 1000.0f, std::vector<float> (30, 1002.9f), {} },
                       PostCase{ "Move3p1HzPostsOnce", 1000.0f, std::vector<float> (30, 1003.1f), { 8 } },
                       // Keeps moving: posts at the first check, then once per 9 blocks.
                       PostCase{ "GlidePostsOncePerCountdown", 1000.0f, gliding (1005.0f, 5.0f, 30), { 8, 17, 26 } },
                       // A check without a move rechecks the next block.
                       PostCase{ "LateMoveIsPostedNextBlock",
                                 1000.0f,
                                 { 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1010, 1010 },
                                 { 10 } },
                       PostCase{ "LowEdgeUsesTheFloor", 10.0f, std::vector<float> (12, 10.04f), {} },
                       PostCase{ "LowEdgeAboveTheFloor", 10.0f, std::vector<float> (12, 10.06f), { 8 } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct AdoptionCase
{
    const char* name;
    // Receives a new Scene at 48 kHz on which nothing has been posted yet, so the cases do not
    // depend on each other.
    std::function<void (Scene&)> run;
};

std::ostream& operator<< (std::ostream& os, const AdoptionCase& c)
{
    return os << c.name;
}

class CrossoverAdoption : public ::testing::TestWithParam<AdoptionCase>
{
};

TEST_P (CrossoverAdoption, Scene)
{
    Scene s;
    GetParam().run (s);
}

// Going from one list to the next moves the edges by about 10 %, far above the posting threshold,
// so a change of list is sure to post once the countdown allows it.
const std::vector<float> two = { 300.0f, 3000.0f }, moved = { 330.0f, 3300.0f }, again = { 360.0f, 3600.0f };

INSTANTIATE_TEST_SUITE_P (
    Table, CrossoverAdoption,
    ::testing::Values (AdoptionCase{ "OnlyTheNewestRequestIsBuilt",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         s.post (moved);
                                         // Together with the restart this makes three requests
                                         // before the worker has looked. They do not queue up: the
                                         // newest takes the place of the others, so one pass is
                                         // enough and a single bank gets used.
                                         s.post (again);
                                         const uint32_t newest = Probe::requestSequence (s.x);
                                         EXPECT_TRUE (s.step());
                                         EXPECT_FALSE (s.step()); // nothing left to build
                                         EXPECT_EQ (Probe::bank (s.x, 0).sequence, newest);
                                         EXPECT_EQ (s.state (1), X::bankFree);
                                         s.finish (again);
                                         EXPECT_EQ (s.x.currentBank, 0);
                                     } },
                       AdoptionCase{ "NewerOfTwoReadyBanksIsAdoptedTheOlderFreed",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         const uint32_t first = Probe::minSequence (s.x);
                                         s.ready (0, first);
                                         // Sequence numbers advance in steps of 2, so this is the
                                         // number the next post would carry.
                                         s.ready (1, first + 2);
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, 1);
                                         EXPECT_EQ (s.state (0), X::bankFree);
                                         // With a current bank the newer becomes pending, whatever its place in the
                                         // scan.
                                         s.ready (0, first + 6);
                                         s.ready (2, first + 4);
                                         s.finish (two);
                                         EXPECT_EQ (Probe::pendingBank (s.x), 0);
                                         EXPECT_EQ (s.state (2), X::bankFree);
                                         EXPECT_EQ (s.x.currentBank, 1);
                                     } },
                       AdoptionCase{ "BankBuiltBeforeAFullRestartIsFreed",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         EXPECT_TRUE (s.step());
                                         // The edges are the same, yet the restart raises the
                                         // minimum sequence above that of the bank just built. The
                                         // next finish therefore frees it instead of adopting it,
                                         // and the worker has to design once more.
                                         s.restart (two);
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, -1);
                                         EXPECT_EQ (s.state (0), X::bankFree);
                                         EXPECT_TRUE (s.step());
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, 0);
                                         EXPECT_EQ (Probe::bank (s.x, 0).sequence, Probe::minSequence (s.x));
                                     } },
                       AdoptionCase{ "BankForAnotherKernelDelayOrEdgeCountIsFreed",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         X::Request r;
                                         r.sequence = Probe::minSequence (s.x);
                                         r.edges[0] = 300.0f, r.edges[1] = 3000.0f, r.edges[2] = 9000.0f;
                                         // Bank 0 gets the right edge count and a kernel delay one
                                         // short, bank 1 the right delay and one edge too many.
                                         // Their sequence is recent enough, so the mismatch is the
                                         // reason left for refusing them.
                                         r.kernelDelay = Probe::kernelDelay (s.x) - 1, r.edgeCount = 2;
                                         Probe::build (s.x, Probe::bank (s.x, 0), r);
                                         r.kernelDelay = Probe::kernelDelay (s.x), r.edgeCount = 3;
                                         Probe::build (s.x, Probe::bank (s.x, 1), r);
                                         Probe::setState (s.x, 0, X::bankReady);
                                         Probe::setState (s.x, 1, X::bankReady);
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, -1);
                                         EXPECT_EQ (s.state (0), X::bankFree);
                                         EXPECT_EQ (s.state (1), X::bankFree);
                                     } },
                       AdoptionCase{ "ShorterLatencyDesignsForItsKernelDelay",
                                     [] (Scene& s)
                                     {
                                         // The kernel delay is the latency less one partition:
                                         // 2780 - 128 = 2652, which is 100 below the maximum of
                                         // 2752.
                                         s.restart (two, s.x.latencySamples - 100);
                                         EXPECT_EQ (Probe::kernelDelay (s.x), Probe::maxKernelDelay (s.x) - 100);
                                         EXPECT_TRUE (s.step());
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, 0);
                                         EXPECT_EQ (Probe::bank (s.x, 0).kernelDelay,
                                                    Probe::maxKernelDelay (s.x) - 100);
                                         s.restart (two, 5); // below one partition: the kernel delay is held at 1
                                         EXPECT_EQ (Probe::kernelDelay (s.x), 1);
                                     } },
                       AdoptionCase{ "StandDownIsMarkedDoneWithoutABank",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         EXPECT_TRUE (s.step());
                                         s.finish (two);
                                         // A latency of 0 gives up the current bank and posts a
                                         // request with no edges. The next worker pass marks that
                                         // request as handled without building, so the one after
                                         // it finds nothing to do.
                                         s.x.restart (0, layoutOf (two));
                                         EXPECT_EQ (s.x.currentBank, -1);
                                         EXPECT_EQ (Probe::requestEdgeCount (s.x), 0);
                                         EXPECT_EQ (Probe::edgeCount (s.x), 0);
                                         EXPECT_TRUE (s.step());
                                         EXPECT_FALSE (s.step());
                                         for (int b = 0; b < 3; ++b)
                                             EXPECT_EQ (s.state (b), X::bankFree);
                                     } },
                       AdoptionCase{ "WithThreeBanksHeldTheWorkerRetries",
                                     [] (Scene& s)
                                     {
                                         // A lowest edge near 20 Hz fades over 60 ms, longer than the post countdown.
                                         s.restart ({ 25.0f, 3000.0f });
                                         EXPECT_TRUE (s.step());
                                         s.finish ({ 25.0f, 3000.0f }); // bank 0 current
                                         s.post ({ 27.0f, 3000.0f });
                                         EXPECT_TRUE (s.step());
                                         s.finish ({ 27.0f, 3000.0f }); // bank 1 pending
                                         // With bank 0 current and bank 1 pending, this takes the
                                         // last free bank. A finish leaves it alone while the fade
                                         // runs, so it stays ready.
                                         s.ready (2, Probe::requestSequence (s.x) + 2);
                                         // The fade lasts 2880 samples, or 22.5 blocks, and the
                                         // countdown is 9 blocks, so this post falls within the
                                         // fade.
                                         s.post ({ 29.0f, 3000.0f });
                                         const uint32_t wanted = Probe::requestSequence (s.x);
                                         ASSERT_EQ (Probe::pendingBank (s.x), 1);
                                         // A pass that finds no free bank must not count the
                                         // request as handled, or the pass after the fade would
                                         // have nothing left to build.
                                         EXPECT_FALSE (s.step());
                                         EXPECT_FALSE (s.step());
                                         EXPECT_EQ (s.state (2), X::bankReady);
                                         while (Probe::pendingBank (s.x) >= 0)
                                             s.finish ({ 29.0f, 3000.0f }); // the fade ends and frees bank 0
                                         EXPECT_EQ (s.state (0), X::bankFree);
                                         EXPECT_TRUE (s.step());
                                         EXPECT_EQ (Probe::bank (s.x, 0).sequence, wanted);
                                     } },
                       AdoptionCase{ "SequenceWrapSkipsZeroAndStaysAdoptable",
                                     [] (Scene& s)
                                     {
                                         // The restart goes from 0xfffffffc to 0xfffffffe. The
                                         // next step of 2 would land on 0, the number a freshly
                                         // prepared object has before any request, so the post
                                         // below goes on to 2.
                                         Probe::setRequestSequence (s.x, 0xfffffffcu);
                                         s.restart (two);
                                         EXPECT_EQ (Probe::minSequence (s.x), 0xfffffffeu);
                                         EXPECT_TRUE (s.step());
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, 0);
                                         s.post (moved);
                                         EXPECT_EQ (Probe::requestSequence (s.x), 2u);
                                         EXPECT_TRUE (s.step());
                                         // The new number, 2, is smaller than the minimum,
                                         // 0xfffffffe, but lies 4 ahead of it as a signed
                                         // difference, so the bank is accepted.
                                         s.finish (moved);
                                         EXPECT_EQ (Probe::pendingBank (s.x), 1);
                                         // A full restart that lands on the wrap.
                                         Scene t;
                                         Probe::setRequestSequence (t.x, 0xfffffffeu);
                                         t.restart (again);
                                         EXPECT_EQ (Probe::minSequence (t.x), 2u);
                                         EXPECT_TRUE (t.step());
                                         t.finish (again);
                                         EXPECT_EQ (t.x.currentBank, 0);
                                     } },
                       AdoptionCase{ "NonFiniteWantedEdgePostsTwentyHertz",
                                     [] (Scene& s)
                                     {
                                         s.restart ({ 1000.0f });
                                         // A plain comparison with NaN is false and would look
                                         // like an edge that has not moved, so the fact that this
                                         // posts at all is part of the check.
                                         s.post ({ std::numeric_limits<float>::quiet_NaN() });
                                         EXPECT_EQ (Probe::requestEdge (s.x, 0), 20.0f);
                                         EXPECT_TRUE (s.step());
                                         s.finish ({ 20.0f });
                                         EXPECT_EQ (s.x.currentBank, 0);
                                     } },
                       AdoptionCase{ "ReprepareThenFullRestartAdoptsTheNewBank",
                                     [] (Scene& s)
                                     {
                                         s.restart (two);
                                         for (int i = 0; i < 6; ++i)
                                             s.post (i % 2 ? two : moved);
                                         EXPECT_GT (Probe::minSequence (s.x), 0u);
                                         Probe::prepareIdle (s.x, 44100.0);
                                         // Preparing again takes the sequence back to 0, and the
                                         // worker's record has to go back with it. An old value
                                         // here would not belong to the numbers that now start
                                         // again at 2.
                                         s.handled = 0;
                                         EXPECT_EQ (Probe::requestSequence (s.x), 0u);
                                         s.restart (two);
                                         EXPECT_EQ (Probe::minSequence (s.x), 2u);
                                         EXPECT_TRUE (s.step());
                                         s.finish (two);
                                         EXPECT_EQ (s.x.currentBank, 0);
                                     } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct FadeCase
{
    const char* name;
    float lowest;
    int length;
};

std::ostream& operator<< (std::ostream& os, const FadeCase& c)
{
    return os << c.name;
}

class CrossoverFadeLength : public ::testing::TestWithParam<FadeCase>
{
};

TEST_P (CrossoverFadeLength, IsTwoPeriodsOfTheLowestEdgeWithin20To60Ms)
{
    const auto& c = GetParam();
    Scene s;
    // 2000 Hz lies above the edge of each case, so the case's own edge is the lowest one taking
    // part in the fade. This first bank is adopted without a fade, as there is nothing to fade
    // from; the second one then becomes pending.
    s.restart ({ 2000.0f });
    EXPECT_TRUE (s.step());
    s.finish ({ 2000.0f });
    s.post ({ c.lowest });
    EXPECT_TRUE (s.step());
    s.finish ({ c.lowest });
    ASSERT_GE (Probe::pendingBank (s.x), 0);
    EXPECT_EQ (Probe::fadeLength (s.x), c.length);
}

// Two periods are 96000 / f samples at 48 kHz, held between 960 and 2880. 50 Hz gives 1920 as it
// stands, 1000 Hz would give 96 and 20 Hz 4800. NaN comes out like 20 Hz.
INSTANTIATE_TEST_SUITE_P (Table, CrossoverFadeLength,
                          ::testing::Values (FadeCase{ "At1000Hz", 1000.0f, 960 }, FadeCase{ "At100Hz", 100.0f, 960 },
                                             FadeCase{ "At50Hz", 50.0f, 1920 }, FadeCase{ "At20Hz", 20.0f, 2880 },
                                             FadeCase{ "At10Hz", 10.0f, 2880 },
                                             FadeCase{ "AtNaN", std::numeric_limits<float>::quiet_NaN(), 2880 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================

TEST (CrossoverLifecycle, RepeatedPrepareAndDestructionDuringABuildJoinTheWorker)
{
    for (int round = 0; round < 4; ++round)
    {
        X x;
        x.prepare (48000.0);
        for (int i = 0; i < 3; ++i)
        {
            // Five edges, the lowest of them long enough to reach the full kernel delay, keep the
            // worker occupied and make it likelier that prepare arrives during a design.
            x.restart (x.latencySamples, layoutOf ({ 25.0f, 60.0f, 150.0f, 400.0f, 1000.0f }));
            std::this_thread::sleep_for (std::chrono::milliseconds (1 + round));
            x.prepare (i % 2 ? 48000.0 : 44100.0); // joins the worker, possibly mid-build
        }
        x.restart (x.latencySamples, layoutOf ({ 100.0f }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Adoption takes place in finish, so the wait has to keep calling it; sleeping alone would
        // leave currentBank at -1. The deadline turns a worker that delivers nothing into a failed
        // expectation instead of an endless loop.
        while (x.currentBank < 0 && std::chrono::steady_clock::now() < deadline)
        {
            x.finish (edgesOf ({ 100.0f }));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_GE (x.currentBank, 0);
        // Gives the worker a fresh design to start on, so that the destructor, 0 to 3 ms later,
        // may have to wait for it.
        x.restart (x.latencySamples, layoutOf ({ 30.0f, 90.0f }));
        std::this_thread::sleep_for (std::chrono::milliseconds (round));
    } // destroyed while the worker may be building
}
} // namespace
