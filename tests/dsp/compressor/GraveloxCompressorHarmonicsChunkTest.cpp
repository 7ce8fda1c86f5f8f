/*
 * Feeds one signal to two identical harmonics stages, one through process sample by sample and the
 * other through processBlock in blocks of uneven length, and demands the same bits in every output
 * and in the state left behind. Each case can carry changes of level, style or quality that hit
 * both stages before the same sample. Before a block runs, a throwaway copy is asked whether
 * colourChunk takes it, so a case cannot pass on the per-sample fallback alone. A separate test
 * places one overflowing sample inside a chunk and checks that the chunk ends there and that both
 * ways of running carry on alike.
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

// Each vector path needs its own CPU flag. Forcing a path the CPU lacks would end in an illegal
// instruction, so the test asks here first and skips.
bool pathAvailable (Path p)
{
    const auto* f = GraveloxDSP::cpuFeatures();
    return p == Path::scalar || (p == Path::avx2 && f->avx2) || (p == Path::fma && f->avx2Fma);
}

std::unique_ptr<H> makeStage (double fs, double level, Path path)
{
    // The position is requested after prepare, so the switch to position 1 is still pending when
    // the stage is returned and happens while the first samples run.
    auto h = std::make_unique<H>();
    h->colourLevelTarget = level;
    h->prepare (fs);
    h->forceVectorPath (path);
    h->requestedPosition = 1;
    return h;
}

// Compares the bytes, which is stricter than == for zeros (+0.0 and -0.0 differ) and looser for
// NaN (a NaN equals one with the same bits).
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Fixed-seed noise on a sine, a few exact zeros and one lone non-finite sample.
struct Signal
{
    std::vector<double> x, g, y;

    Signal (int n, unsigned seed, double amp)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        for (int j = 0; j < n; ++j)
        {
            double v = amp * (0.7 * std::sin (0.0173 * j) + 0.3 * u (rng));
            // Zeros fall on samples 500, 1497, 2494 and so on. The spacing matches none of the
            // fixed block lengths, so they land at changing places within the blocks.
            if (j % 997 == 500)
                v = 0.0;
            // The NaN also reaches y through the product below, so the gained sample is NaN as
            // well, and only a comparison by bits can accept one NaN against another.
            if (j == 2222)
                v = std::nan ("");
            x.push_back (v);
            g.push_back (0.4 + 0.5 * std::abs (std::sin (0.003 * j)));
            y.push_back (g.back() * v);
        }
    }
};

/** Something done to both stages between two blocks. */
struct Change
{
    int at; ///< sample index before which it happens
    // Called once for each of the two stages, so it must do the same on the second call as on the
    // first.
    std::function<void (H&)> apply;
};

struct ChunkCase
{
    const char* name;
    int style;
    int quality;
    double level;
    double amp;
    // Must be sorted by rising index: the test loop looks only at the next entry, and one out of
    // order would be applied late.
    std::vector<Change> changes;
};

void PrintTo (const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicChunk : public ::testing::TestWithParam<std::tuple<ChunkCase, Path>>
{
};

// Per-sample process against processBlock fed in uneven blocks (0, 1, chunk - 1, chunk, chunk + 1,
// 1023 ...), with the same changes applied between blocks: every output and the final state equal.
TEST_P (HarmonicChunk, BlockEqualsPerSample)
{
    const auto& [c, path] = GetParam();
    if (! pathAvailable (path))
        GTEST_SKIP() << "CPU lacks the instruction set";
    const double fs = 48000.0;
    auto ref = makeStage (fs, c.level, path);
    ref->changeQualityIndex (c.quality);
    ref->setMode (c.style);
    // Copied after quality and style are set but before any sample runs. From here on the two can
    // differ only through the way samples are fed.
    auto blk = std::make_unique<H> (*ref);

    const int total = 48000;
    const Signal s (total, 11u + static_cast<unsigned> (c.style), c.amp);
    std::vector<double> want (total), got (total);

    // The modulus 9 below must match the number of entries. The zero length leaves j where it is,
    // but lengthIndex still moves on, so the loop cannot hang.
    const int lengths[] = { 0, 1, H::chunkLength - 1, H::chunkLength, H::chunkLength + 1, 1023, 5, 512, 77 };
    size_t next = 0;
    int lengthIndex = 0;
    int ranChunks = 0;
    for (int j = 0; j < total;)
    {
        while (next < c.changes.size() && c.changes[next].at <= j)
        {
            c.changes[next].apply (*ref);
            c.changes[next].apply (*blk);
            ++next;
        }
        int n = std::min (lengths[lengthIndex++ % 9], total - j);
        // Ends the block right before the next change. With j at 8900 and a change at 9000, a
        // length of 1023 is cut to 100. Changes at or before j are already applied, so the cut
        // itself leaves at least one sample.
        if (next < c.changes.size())
            n = std::min (n, c.changes[next].at - j);
        for (int k = 0; k < n; ++k)
            want[j + k] = ref->process (s.x[j + k], s.g[j + k], s.y[j + k]);
        {
            // Whether the chunk path took this block, judged on a copy before the block runs.
            auto probe = std::make_unique<H> (*blk);
            // colourChunk moves the state of the stage it runs on. Since n can be chunkLength + 1,
            // the call relies on colourChunk writing no more than chunkLength samples.
            double colour[H::chunkLength];
            ranChunks += probe->colourChunk (s.x.data() + j, s.g.data() + j, colour, n) > 0 ? 1 : 0;
        }
        blk->processBlock (s.x.data() + j, s.g.data() + j, s.y.data() + j, got.data() + j, n);
        for (int k = 0; k < n; ++k)
            ASSERT_TRUE (sameBits (want[j + k], got[j + k]))
                << "sample " << j + k << ": " << want[j + k] << " vs " << got[j + k];
        j += n;
    }
    EXPECT_GT (ranChunks, 20) << "the chunk path must run";
    // Equal outputs alone could hide a countdown or filter memory that has drifted and would be
    // heard only later, so the carried state is compared too.
    EXPECT_TRUE (sameBits (ref->colourDrive, blk->colourDrive));
    EXPECT_EQ (ref->gainUpdateCountdown, blk->gainUpdateCountdown);
    EXPECT_EQ (ref->gainRampPosition, blk->gainRampPosition);
    EXPECT_TRUE (sameBits (ref->fadeIn, blk->fadeIn));
    EXPECT_TRUE (sameBits (ref->inputDcBlocker.s, blk->inputDcBlocker.s));
    for (int st = 0; st < H::numStyles; ++st)
    {
        EXPECT_TRUE (sameBits (ref->styleDcBlockers[st].s, blk->styleDcBlockers[st].s));
        EXPECT_EQ (ref->styleWeights[st], blk->styleWeights[st]);
        for (int h = 0; h < H::numHarmonics; ++h)
            EXPECT_TRUE (sameBits (ref->harmonicGains[st][h], blk->harmonicGains[st][h]));
    }
    for (int b = 0; b < H::numBanks; ++b)
        for (int k = 0; k < H::FilterBank::maxSections; ++k)
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_TRUE (sameBits (ref->banks[b].active[k].s1[i], blk->banks[b].active[k].s1[i])) << b;
                EXPECT_TRUE (sameBits (ref->banks[b].active[k].s2[i], blk->banks[b].active[k].s2[i])) << b;
            }
    EXPECT_EQ (ref->warmGroup12Active, blk->warmGroup12Active);
    EXPECT_EQ (ref->parallelGroup12Active, blk->parallelGroup12Active);
    EXPECT_EQ (ref->group20Active, blk->group20Active);
    EXPECT_EQ (ref->group24Active, blk->group24Active);
}

Change level (int at, double target)
{
    // The target is captured by value because the lambda runs long after this function has
    // returned.
    return { at, [target] (H& h) { h.colourLevelTarget = target; } };
}

Change style (int at, int s)
{
    return { at, [s] (H& h) { h.setMode (s); } };
}

Change quality (int at, int q)
{
    return { at, [q] (H& h) { h.changeQualityIndex (q); } };
}

// In StyleChanges the last two switches lie 97 samples apart, so the second arrives in the middle
// of the first one's transition. Style 0 at 28001 gets only 999 samples before style 1 follows,
// fewer than the 1440 of a 30 ms fade at 48 kHz.
const ChunkCase chunkCases[] = {
    { "WarmGood", 1, 1, 0.9145, 0.3, {} },
    { "PunchGood", 2, 1, 0.9145, 0.3, {} },
    { "VintageGood", 3, 1, 0.9145, 0.3, {} },
    { "FatGood", 4, 1, 0.9145, 0.3, {} },
    { "WarmEcoHot", 1, 0, 1.4, 0.8, {} },
    { "VintageUltraHot", 3, 3, 1.4, 0.8, {} },
    { "FatBetterHot", 4, 2, 1.4, 0.8, {} },
    { "PunchUltraLow", 2, 3, 0.3, 0.1, {} },
    { "LevelSteps", 3, 1, 0.9145, 0.4, { level (9000, 1.4), level (18000, 0.25), level (27000, 0.9145) } },
    // The Warm cascade with its third bank switching off and on with the drive.
    { "WarmLevelSteps", 1, 2, 0.9145, 0.4, { level (9000, 1.4), level (18000, 0.25), level (27000, 0.9145) } },
    // Changes 7000 samples apart: each may start a 4800-sample warm-up before the style settles.
    { "StyleChanges",
      1,
      1,
      0.9145,
      0.4,
      { style (7000, 3), style (14000, 4), style (21000, 2), style (28001, 0), style (29000, 1), style (35003, 4),
        style (35100, 3) } },
    { "QualityChanges", 4, 0, 1.2, 0.4, { quality (7000, 3), quality (14000, 2), quality (21000, 1) } },
    { "ParkAndReturn", 2, 1, 0.9145, 0.3, { level (9000, 0.0), level (18000, 0.9145) } },
};

INSTANTIATE_TEST_SUITE_P (Cases, HarmonicChunk,
                          ::testing::Combine (::testing::ValuesIn (chunkCases),
                                              ::testing::Values (Path::scalar, Path::avx2, Path::fma)),
                          [] (const auto& info)
                          {
                              const Path p = std::get<1> (info.param);
                              return std::string (std::get<0> (info.param).name) +
                                     (p == Path::scalar ? "Scalar" : (p == Path::avx2 ? "Avx2" : "Fma"));
                          });

// An overflowing base pair inside a chunk: the per-sample reset lands on the same sample.
TEST (HarmonicChunkOverflow, ResetAtTheOverflowingSample)
{
    // Style 1 runs its filter banks in series and style 3 runs them side by side, so both layouts
    // meet the overflow.
    for (const int style : { 1, 3 })
    {
        auto ref = makeStage (48000.0, 0.9145, Path::scalar);
        ref->setMode (style);
        // A new style needs 4800 samples of warm-up and 1440 of ramp at 48 kHz, 6240 in all, so
        // after 8000 it is fully on.
        for (int j = 0; j < 8000; ++j)
        {
            const double x = 0.3 * std::sin (0.02 * j);
            ref->process (x, 1.0, x);
        }
        auto blk = std::make_unique<H> (*ref);
        std::vector<double> x (H::chunkLength), g (H::chunkLength, 0.8), colour (H::chunkLength);
        for (int j = 0; j < H::chunkLength; ++j)
            x[j] = j == 9 ? 1e300 : 0.3 * std::sin (0.02 * (8000 + j));
        const int took = blk->colourChunk (x.data(), g.data(), colour.data(), H::chunkLength);
        // Samples 0 to 9 are taken: the overflowing one still belongs to the chunk, which ends
        // right behind it.
        ASSERT_EQ (took, 10) << style;
        for (int j = 0; j < took; ++j)
            EXPECT_TRUE (sameBits (ref->processColour (x[j], g[j]), colour[j])) << style << " sample " << j;
        EXPECT_EQ (blk->colourDrive, 0.0);
        EXPECT_EQ (ref->colourDrive, 0.0);
        // After the reset both stages go on one sample at a time, which shows that the chunk left
        // the same state behind as the per-sample code.
        for (int j = took; j < H::chunkLength; ++j)
            EXPECT_TRUE (sameBits (ref->processColour (x[j], g[j]), blk->processColour (x[j], g[j])));
    }
}
} // namespace
