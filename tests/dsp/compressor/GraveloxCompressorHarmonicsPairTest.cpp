/*
 * Runs two stages as left and right channel through processPairBlock, and a twin of each through
 * process one sample at a time, then compares outputs and state bit for bit. The cases pull the
 * channels apart: a change may hit one channel only, and one may overflow while the other is
 * nearly silent. Within each round the changes come first, then the twins, then a probe on copies,
 * and the pair block last, because the probe has to see the state the block will start from. The
 * probe counts the blocks in which both channels' chunks start together, so a case cannot pass by
 * running the channels one after the other throughout.
 */
#include "dsp/compressor/GraveloxCompressorHarmonics.h"

#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using H = GraveloxCompressorHarmonics;
using Path = H::VectorPath;

bool pathAvailable (Path p)
{
    const auto* f = GraveloxDSP::cpuFeatures();
    return p == Path::scalar || (p == Path::avx2 && f->avx2) || (p == Path::fma && f->avx2Fma);
}

// Quality and style are requested here as well, so a copy made right after this call already holds
// the complete start state. The switch to position 1 is still pending and takes place once samples
// run.
std::unique_ptr<H> makeStage (double level, Path path, int quality, int style)
{
    auto h = std::make_unique<H>();
    h->colourLevelTarget = level;
    h->prepare (48000.0);
    h->forceVectorPath (path);
    h->requestedPosition = 1;
    h->changeQualityIndex (quality);
    h->setMode (style);
    return h;
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

/** Fixed-seed noise on a sine, with optional near-silent stretch and lone huge samples. */
struct Signal
{
    std::vector<double> x, g, y;

    // The seed also shifts the phase of sine and gain, so two channels with different seeds share
    // no waveform. An empty range such as 0 to 0 means no quiet stretch.
    Signal (int n, unsigned seed, double amp, int quietFrom, int quietTo, std::vector<int> huge)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        for (int j = 0; j < n; ++j)
        {
            double v = amp * (0.7 * std::sin (0.0173 * j + seed) + 0.3 * u (rng));
            // Scaled down but not zeroed: with an amplitude of 0.3 the samples stay around 1e-14,
            // so they are near silence without being exact zeros.
            if (j >= quietFrom && j < quietTo)
                v *= 1e-13;
            for (int k : huge)
                if (j == k)
                    v = 1e160; // finite, but the base pair's squared length overflows
            // Runs last and therefore wins over the quiet scaling and the huge values. The zeros
            // fall on samples 600, 1801 and so on.
            if (j % 1201 == 600)
                v = 0.0;
            x.push_back (v);
            g.push_back (0.4 + 0.5 * std::abs (std::sin (0.003 * j + seed)));
            // Taken after all replacements, so y is the gain times the sample actually stored in
            // x.
            y.push_back (g.back() * v);
        }
    }
};

/** Something done to one channel (0, 1) or both (-1) before a sample index. */
struct Change
{
    // Entries must be sorted by this index, since the loop looks only at the next one.
    int at;
    int channel;
    std::function<void (H&)> apply;
};

struct PairCase
{
    std::string name;
    int style;
    int quality;
    double level;
    double ampA, ampB;
    std::vector<Change> changes;
    // The end index is exclusive, and equal values switch the stretch off.
    int quietFrom = 0, quietTo = 0; ///< channel B's near-silent stretch
    std::vector<int> hugeA;         ///< channel A's overflowing samples
};

void PrintTo (const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

// Compares what a stage carries from one sample to the next. The checks do not stop at a mismatch,
// so one run lists every field that has drifted, and the trace adds the channel to each message.
void expectSameState (const H& ref, const H& got, const char* channel)
{
    SCOPED_TRACE (channel);
    EXPECT_TRUE (sameBits (ref.colourDrive, got.colourDrive));
    EXPECT_EQ (ref.gainUpdateCountdown, got.gainUpdateCountdown);
    EXPECT_EQ (ref.gainRampPosition, got.gainRampPosition);
    EXPECT_TRUE (sameBits (ref.fadeIn, got.fadeIn));
    EXPECT_TRUE (sameBits (ref.positionFade, got.positionFade));
    EXPECT_TRUE (sameBits (ref.transientGain, got.transientGain));
    EXPECT_TRUE (sameBits (ref.inputDcBlocker.s, got.inputDcBlocker.s));
    EXPECT_EQ (ref.idleCount, got.idleCount);
    EXPECT_EQ (ref.asleep, got.asleep);
    // Only the detector of the current quality is compared, in both of its state slots. Equal slot
    // contents mean little unless stateSlot agrees too, so that is checked first.
    const auto& dr = ref.detectors[ref.qualityIndex];
    const auto& dg = got.detectors[got.qualityIndex];
    EXPECT_EQ (dr.stateSlot, dg.stateSlot);
    EXPECT_TRUE (sameBits (dr.delayedPathA, dg.delayedPathA));
    for (int j = 0; j < dr.stageCount; ++j)
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE (sameBits (dr.stages[j].state[s][c], dg.stages[j].state[s][c])) << "stage " << j;
    for (int st = 0; st < H::numStyles; ++st)
    {
        EXPECT_TRUE (sameBits (ref.styleDcBlockers[st].s, got.styleDcBlockers[st].s));
        for (int h = 0; h < H::numHarmonics; ++h)
            EXPECT_TRUE (sameBits (ref.harmonicGains[st][h], got.harmonicGains[st][h]));
    }
    // Goes over all section slots, including those beyond the number a bank has in use.
    for (int b = 0; b < H::numBanks; ++b)
        for (int k = 0; k < H::FilterBank::maxSections; ++k)
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_TRUE (sameBits (ref.banks[b].active[k].s1[i], got.banks[b].active[k].s1[i])) << "bank " << b;
                EXPECT_TRUE (sameBits (ref.banks[b].active[k].s2[i], got.banks[b].active[k].s2[i])) << "bank " << b;
            }
    EXPECT_EQ (ref.warmGroup12Active, got.warmGroup12Active);
    EXPECT_EQ (ref.parallelGroup12Active, got.parallelGroup12Active);
    EXPECT_EQ (ref.group20Active, got.group20Active);
    EXPECT_EQ (ref.group24Active, got.group24Active);
}

class HarmonicPair : public ::testing::TestWithParam<std::tuple<PairCase, Path>>
{
};

// Two channels through processPairBlock in uneven blocks against each channel's per-sample process,
// with the same changes between blocks: every output and the final states equal bit for bit.
TEST_P (HarmonicPair, PairBlockEqualsPerSample)
{
    const auto& [c, path] = GetParam();
    if (! pathAvailable (path))
        GTEST_SKIP() << "CPU lacks the instruction set";
    auto refA = makeStage (c.level, path, c.quality, c.style);
    auto refB = makeStage (c.level, path, c.quality, c.style);
    // The twins are copied before any sample runs, so each channel's two stages start from the
    // same state.
    auto pairA = std::make_unique<H> (*refA);
    auto pairB = std::make_unique<H> (*refB);
    H* refs[2] = { refA.get(), refB.get() };
    H* pairs[2] = { pairA.get(), pairB.get() };

    const int total = 30000;
    // Seeds run from 6 to 9 for the first channel and from 71 to 74 for the second, so the two
    // never get the same signal.
    const Signal a (total, 5u + static_cast<unsigned> (c.style), c.ampA, 0, 0, c.hugeA);
    const Signal b (total, 71u + static_cast<unsigned> (c.quality), c.ampB, c.quietFrom, c.quietTo, {});
    std::vector<double> wantA (total), wantB (total), gotA (total), gotB (total);

    // One round of the ten lengths covers 1194 samples, so 30000 samples make about 255 blocks.
    // The modulus below must match the number of entries.
    const int lengths[] = { 1, 3, 31, 33, 255, 257, 511, 32, 7, 64 };
    size_t next = 0;
    int lengthIndex = 0;
    int lockstep = 0;
    for (int j = 0; j < total;)
    {
        while (next < c.changes.size() && c.changes[next].at <= j)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (c.changes[next].channel < 0 || c.changes[next].channel == ch)
                {
                    c.changes[next].apply (*refs[ch]);
                    c.changes[next].apply (*pairs[ch]);
                }
            ++next;
        }
        int n = std::min (lengths[lengthIndex++ % 10], total - j);
        // Shortens the block so that the next change falls on a block boundary for the pair and on
        // the same sample for the twins.
        if (next < c.changes.size())
            n = std::min (n, c.changes[next].at - j);
        for (int k = 0; k < n; ++k)
        {
            wantA[j + k] = refA->process (a.x[j + k], a.g[j + k], a.y[j + k]);
            wantB[j + k] = refB->process (b.x[j + k], b.g[j + k], b.y[j + k]);
        }
        {
            // Whether both channels' chunks start together, judged on copies before the block runs.
            H probeA (*pairA), probeB (*pairB);
            // A block can be longer than these buffers, so the call relies on colourChunkPair
            // writing at most chunkLength samples for each channel.
            double colourA[H::chunkLength], colourB[H::chunkLength];
            int cA = 0, cB = 0;
            H::colourChunkPair (probeA, probeB, a.x.data() + j, a.g.data() + j, colourA, b.x.data() + j, b.g.data() + j,
                                colourB, n, cA, cB);
            lockstep += cA > 0 && cB > 0 ? 1 : 0;
        }
        H::processPairBlock (*pairA, *pairB, a.x.data() + j, a.g.data() + j, a.y.data() + j, gotA.data() + j,
                             b.x.data() + j, b.g.data() + j, b.y.data() + j, gotB.data() + j, n);
        for (int k = 0; k < n; ++k)
        {
            // Stops at the first differing sample, because a difference feeds back through the
            // filters and later mismatches would tell nothing new.
            ASSERT_TRUE (sameBits (wantA[j + k], gotA[j + k]))
                << "left sample " << j + k << ": " << wantA[j + k] << " vs " << gotA[j + k];
            ASSERT_TRUE (sameBits (wantB[j + k], gotB[j + k]))
                << "right sample " << j + k << ": " << wantB[j + k] << " vs " << gotB[j + k];
        }
        j += n;
    }
    // Fewer than a tenth of the blocks have to start in lockstep, which leaves room for the
    // stretches where a case keeps the channels apart on purpose.
    EXPECT_GT (lockstep, 20) << "the channels must run in lockstep";
    expectSameState (*refA, *pairA, "left");
    expectSameState (*refB, *pairB, "right");
}

Change level (int at, int channel, double target)
{
    return { at, channel, [target] (H& h) { h.colourLevelTarget = target; } };
}

Change style (int at, int channel, int s)
{
    return { at, channel, [s] (H& h) { h.setMode (s); } };
}

Change quality (int at, int channel, int q)
{
    return { at, channel, [q] (H& h) { h.changeQualityIndex (q); } };
}

// Builds 16 plain cases, one for each style and quality, and four special ones per style, 32 in
// all. Styles count from 1, hence the blank first name.
std::vector<PairCase> pairCases()
{
    std::vector<PairCase> cases;
    const char* styles[] = { "", "Warm", "Punch", "Vintage", "Fat" };
    const char* qualities[] = { "Eco", "Good", "Better", "Ultra" };
    for (int s = 1; s <= 4; ++s)
        for (int q = 0; q < 4; ++q)
            cases.push_back ({ std::string (styles[s]) + qualities[q], s, q, 0.9145, 0.3, 0.5, {}, 0, 0, {} });
    // In the one-sided case s % 4 + 1 picks the next style, with 4 wrapping to 1. Channel 0
    // switches at 13000 and channel 1 at 19000, so for 6000 samples the two run different styles.
    // The quiet stretch of the overflow case lasts 7300 samples, a little over 0.15 s.
    for (int s = 1; s <= 4; ++s)
    {
        const std::string name = styles[s];
        // The drive crosses the gates of the upper groups: the third bank group switches off and on,
        // in both channels and then in one only.
        cases.push_back (
            { name + "LevelSteps",
              s,
              1,
              0.9145,
              0.4,
              0.4,
              { level (6000, -1, 1.4), level (12000, -1, 0.25), level (18000, 0, 1.4), level (24000, -1, 0.9145) },
              0,
              0,
              {} });
        // Overflowing samples in one channel while the other runs through near silence.
        cases.push_back ({ name + "OverflowAndQuiet", s, 2, 1.2, 0.6, 0.3, {}, 9000, 16300, { 3001, 3002, 15017 } });
        // Fade-ins, drives and gain updates that differ between the channels while they run in lockstep.
        cases.push_back ({ name + "LanesApart",
                           s,
                           2,
                           0.9145,
                           0.45,
                           0.35,
                           { quality (4000, 0, 1), quality (4213, 1, 1), level (9000, 1, 1.3), quality (14001, 0, 0),
                             quality (14150, 1, 0), level (20000, 0, 0.5) },
                           0,
                           0,
                           {} });
        // Settings that leave the channels apart for a while.
        cases.push_back ({ name + "OneSidedChanges",
                           s,
                           0,
                           0.9145,
                           0.4,
                           0.4,
                           { quality (5000, 1, 3), quality (9000, 0, 3), style (13000, 0, s % 4 + 1),
                             style (19000, 1, s % 4 + 1), level (25000, 1, 0.0) },
                           0,
                           0,
                           {} });
    }
    return cases;
}

std::string pairName (const ::testing::TestParamInfo<std::tuple<PairCase, Path>>& info)
{
    // Indexed by the enum's value, so the order here has to follow that of VectorPath.
    const char* paths[] = { "Scalar", "Avx2", "Fma" };
    return std::get<0> (info.param).name + paths[static_cast<int> (std::get<1> (info.param))];
}

// ValuesIn copies the cases, so passing the temporary vector is fine. The 32 cases on three paths
// give 96 tests, and those for paths the CPU lacks are skipped.
INSTANTIATE_TEST_SUITE_P (Styles, HarmonicPair,
                          ::testing::Combine (::testing::ValuesIn (pairCases()),
                                              ::testing::Values (Path::scalar, Path::avx2, Path::fma)),
                          pairName);
} // namespace
