/*
 * Checks a level detector that turns each sample into a pair i, q through two allpass chains and
 * takes sqrt(i*i + q*q) as level. Designs and sine levels are tested against numbers; the stereo
 * kernels and block forms are tested against scalar or per-sample runs. Each detector keeps its
 * filter state in two slots that swap every sample, so the slot index is part of the state and two
 * detectors can share a stereo kernel only while their indices agree. Loading a design clears that
 * state; copying carries it over. Kernels the CPU lacks are skipped or replaced by the scalar one.
 */
#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"

#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Detector = GraveloxAllpassHilbertDetector;
using Path = Detector::StereoPath;

constexpr double pi = 3.141592653589793;

// Every design slot gets the same design, so it makes no difference which one is loaded until a
// test puts another design into a slot. Loading also leaves the signal state cleared.
Detector makeDetector (double fs, int stages = 12, bool fma = false)
{
    Detector d;
    const HilbertDesign design = Detector::makeDesign (stages, fs);
    for (auto& slot : d.designs)
        slot = design;
    d.useFma = fma;
    d.loadSlot (2);
    return d;
}

// Has to be asked before a path is run: executing AVX2 or FMA instructions on a CPU without them
// ends the whole test program.
bool pathAvailable (Path p)
{
    const auto* f = GraveloxDSP::cpuFeatures();
    return p == Path::scalar || (p == Path::avx2 && f->avx2) || (p == Path::fma && f->avx2Fma);
}

// Several tests compare this with the kernels' levels for exact equality, so the form matters:
// std::hypot could round differently in the last bit.
double level (Detector::Pair p)
{
    return std::sqrt (p.i * p.i + p.q * p.q);
}

TEST (HilbertDesign, ValuesAt48k)
{
    // At 48 kHz the width is about 0.00082. At 40 Hz the same formula would give 39.54 / 40 =
    // 0.9885, which is limited to 0.49.
    EXPECT_DOUBLE_EQ (Detector::transitionWidthFor (48000.0), 39.54 / 48000.0);
    EXPECT_DOUBLE_EQ (Detector::transitionWidthFor (40.0), 0.49);

    const HilbertDesign d = Detector::makeDesign (12, 48000.0);
    EXPECT_EQ (d.stageCount, 12);
    EXPECT_NEAR (d.pathA[0], 0.0847156, 5e-7);
    EXPECT_NEAR (d.pathB[0], 0.0221265, 5e-7);
    EXPECT_NEAR (d.pathA[11], 0.9992217, 5e-7);
    EXPECT_NEAR (d.pathB[11], 0.9975968, 5e-7);
    // Interleaved order B0 < A0 < B1 < A1 < ... and nothing beyond the count.
    for (int j = 0; j < 12; ++j)
    {
        EXPECT_LT (d.pathB[j], d.pathA[j]) << j;
        if (j > 0)
        {
            EXPECT_LT (d.pathA[j - 1], d.pathB[j]) << j;
        }
        EXPECT_LT (d.pathA[j], 1.0);
    }
    for (int j = 12; j < 16; ++j)
        EXPECT_EQ (d.pathA[j] + d.pathB[j], 0.0);
}

struct SineCase
{
    const char* name;
    double fs, frequency, amplitude;
    bool fma;
};

void PrintTo (const SineCase& c, std::ostream* os)
{
    *os << c.name;
}

class HilbertSineLevel : public ::testing::TestWithParam<SineCase>
{
};

// For a sine, i and q are a quarter period apart, and sin² + cos² = 1 makes the level constant.
// Any ripple or offset is therefore an error of the filters.
TEST_P (HilbertSineLevel, LevelIsAmplitudeAfterOneSecond)
{
    const auto& c = GetParam();
    if (c.fma && ! GraveloxDSP::cpuFeatures()->avx2Fma)
        GTEST_SKIP() << "no AVX2+FMA";

    Detector d = makeDetector (c.fs, 12, c.fma);
    // One second of settling, then 4800 samples are measured: two full periods of 20 Hz at 48 kHz.
    const int settle = static_cast<int> (c.fs);
    double worst = 0.0;
    for (int n = 0; n < settle + 4800; ++n)
    {
        const double l = level (d.processQuadrature (c.amplitude * std::sin (2.0 * pi * c.frequency * n / c.fs)));
        if (n >= settle)
            worst = std::max (worst, std::abs (l - c.amplitude));
    }
    // The limit scales with the amplitude: for the quiet case of 0.01 it is 1e-6.
    EXPECT_LT (worst, 1e-4 * c.amplitude);
}

// The cases reach close to both ends of the band: 20 Hz at the bottom, and at the top 23950 Hz, 50
// Hz below half of 48 kHz, and 47900 Hz, 100 Hz below half of 96 kHz.
INSTANTIATE_TEST_SUITE_P (
    Band, HilbertSineLevel,
    ::testing::Values (SineCase{ "f20Hz", 48000, 20, 1, false }, SineCase{ "f55Hz", 48000, 55, 1, false },
                       SineCase{ "f1kHz", 48000, 1000, 1, false }, SineCase{ "f7k3Hz", 48000, 7300, 1, false },
                       SineCase{ "f16kHz", 48000, 16000, 1, false }, SineCase{ "f23k95Hz", 48000, 23950, 1, false },
                       SineCase{ "f20HzFma", 48000, 20, 1, true }, SineCase{ "f23k95HzFma", 48000, 23950, 1, true },
                       SineCase{ "f440HzQuiet", 48000, 440, 0.01, false },
                       SineCase{ "f40Hz96k", 96000, 40, 0.5, false }, SineCase{ "f47k9Hz96k", 96000, 47900, 1, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// With no design loaded there are no stages: i is the previous input, 0 at first, and q the
// current one.
TEST (HilbertDetector, EmptyDesignIsPreviousAndCurrentInput)
{
    Detector d;
    EXPECT_EQ (d.loadedDesign, -1);
    auto p = d.processQuadrature (0.5);
    EXPECT_EQ (p.i, 0.0);
    EXPECT_EQ (p.q, 0.5);
    p = d.processQuadrature (-0.25);
    EXPECT_EQ (p.i, 0.5);
    EXPECT_EQ (p.q, -0.25);

    Detector c;
    // Fills the one-sample delay, so in the loop both parts are 0.3 and the level is 0.3 *
    // sqrt(2), about 0.424.
    c.processQuadrature (0.3);
    for (int n = 0; n < 4; ++n)
        EXPECT_DOUBLE_EQ (level (c.processQuadrature (0.3)), 0.3 * std::sqrt (2.0));
}

TEST (HilbertDetector, LoadingClearsSignalState)
{
    Detector d = makeDetector (44100.0);
    for (int n = 0; n < 7; ++n)
        d.processQuadrature (0.9);
    // Seven samples swap the slot seven times, an odd number, so the index ends on 1. The reset to
    // 0 below is therefore a visible change.
    EXPECT_EQ (d.stateSlot, 1);
    d.loadSlot (1);
    EXPECT_EQ (d.loadedDesign, 1);
    EXPECT_EQ (d.stateSlot, 0);
    EXPECT_EQ (d.delayedPathA, 0.0);
    for (const auto& st : d.stages)
        EXPECT_EQ (st.state[0][0] + st.state[0][1] + st.state[1][0] + st.state[1][1], 0.0);

    // A design that claims 40 stages is cut to 16 on loading, which keeps the stage loops within
    // the detector's fixed storage.
    HilbertDesign tooLong = Detector::makeDesign (12, 44100.0);
    tooLong.stageCount = 40;
    d.loadDesign (tooLong);
    EXPECT_EQ (d.stageCount, 16);
}

// Uses made-up CPU records, so the result does not depend on the machine. FMA wins when both flags
// are set, and a null record means scalar.
TEST (HilbertDetector, ChoosesPathFromCpuRecord)
{
    GraveloxDSP::CpuFeatures none, avx2, both;
    avx2.avx2 = true;
    both.avx2 = both.avx2Fma = true;
    EXPECT_EQ (Detector::chooseStereoPath (&none), Path::scalar);
    EXPECT_EQ (Detector::chooseStereoPath (&avx2), Path::avx2);
    EXPECT_EQ (Detector::chooseStereoPath (&both), Path::fma);
    EXPECT_EQ (Detector::chooseStereoPath (nullptr), Path::scalar);
}

struct PathCase
{
    const char* name;
    Path path;
    bool fmaChains; ///< processQuadrature with useFma
    int stages;
    size_t length;
};

void PrintTo (const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class HilbertPaths : public ::testing::TestWithParam<PathCase>
{
};

// Scalar unfused reference; fused results agree to rounding, unfused 4-wide bit for bit.
TEST_P (HilbertPaths, EqualScalar)
{
    const auto& c = GetParam();
    if (! pathAvailable (c.path) || (c.fmaChains && ! GraveloxDSP::cpuFeatures()->avx2Fma))
        GTEST_SKIP() << "instruction set missing";

    // The reference never uses fused chains, even where the tested detectors do. All four start
    // with the same design and slot.
    Detector refL = makeDetector (48000.0, c.stages), refR = refL;
    Detector l = makeDetector (48000.0, c.stages, c.fmaChains), r = l;

    std::mt19937 rng (1234);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    // A fused multiply-add rounds once where separate operations round twice, so fused results may
    // differ in the last bits and get a tolerance. Unfused AVX2 does the same operations in the
    // same precision and has to match exactly.
    const bool exact = ! c.fmaChains && c.path != Path::fma;
    for (size_t n = 0; n < c.length; ++n)
    {
        const double xl = dist (rng), xr = dist (rng);
        double el, er, gl, gr;
        Detector::processStereoScalar (refL, refR, xl, xr, el, er);
        Detector::processStereo (c.path, l, r, xl, xr, gl, gr);
        if (exact)
        {
            ASSERT_EQ (gl, el) << n;
            ASSERT_EQ (gr, er) << n;
        }
        else
        {
            ASSERT_NEAR (gl, el, 1e-12) << n;
            ASSERT_NEAR (gr, er, 1e-12) << n;
        }
    }
    // A kernel has to swap the slot once per sample as the scalar form does; otherwise the next
    // call would read the older state.
    EXPECT_EQ (l.stateSlot, refL.stateSlot);
    EXPECT_EQ (r.stateSlot, refR.stateSlot);
}

// Besides the lengths, the stage counts vary: 0, 2, 6, 12 and 16, from no stage at all to the full
// storage. The two FusedChains cases take the scalar path, so there useFma alone makes the
// difference.
INSTANTIATE_TEST_SUITE_P (
    Lengths, HilbertPaths,
    ::testing::Values (
        PathCase{ "Avx2Len0", Path::avx2, false, 12, 0 }, PathCase{ "Avx2Len1", Path::avx2, false, 12, 1 },
        PathCase{ "Avx2Len3", Path::avx2, false, 12, 3 }, PathCase{ "Avx2Len4", Path::avx2, false, 12, 4 },
        PathCase{ "Avx2Len1023", Path::avx2, false, 12, 1023 }, PathCase{ "Avx2Six", Path::avx2, false, 6, 1023 },
        PathCase{ "Avx2Empty", Path::avx2, false, 0, 1023 }, PathCase{ "FmaLen1", Path::fma, false, 12, 1 },
        PathCase{ "FmaLen3", Path::fma, false, 12, 3 }, PathCase{ "FmaLen1023", Path::fma, false, 12, 1023 },
        PathCase{ "FmaTwo", Path::fma, false, 2, 1023 }, PathCase{ "FmaSixteen", Path::fma, false, 16, 1023 },
        PathCase{ "FusedChainsLen1023", Path::scalar, true, 12, 1023 },
        PathCase{ "FusedChainsSix", Path::scalar, true, 6, 1023 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HilbertDetector, StereoWithDifferentSlotsFallsBack)
{
    for (Path p : { Path::scalar, Path::avx2, Path::fma })
    {
        if (! pathAvailable (p))
            continue;
        Detector l = makeDetector (48000.0), r = l;
        // One extra sample puts the right detector on slot 1 while the left stays on slot 0, so
        // the two can't be served by one stereo kernel.
        r.processQuadrature (0.2);
        Detector refL = l, refR = r;
        double gl, gr;
        Detector::processStereo (p, l, r, 0.7, -0.4, gl, gr);
        // Exact even for the FMA path: the fallback runs each detector's own unfused
        // processQuadrature, as useFma is false here.
        EXPECT_EQ (gl, level (refL.processQuadrature (0.7)));
        EXPECT_EQ (gr, level (refR.processQuadrature (-0.4)));
        EXPECT_EQ (l.stateSlot, 1);
        EXPECT_EQ (r.stateSlot, 0);
    }
}

// The same signal in uneven chunks, with the kernel changing between chunks and the state handed
// over by copy, gives the levels of one uninterrupted scalar run.
TEST (HilbertDetector, UnevenChunksAndCopiedStateMatchOneRun)
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> in (1023);
    for (auto& x : in)
        x = dist (rng);

    Detector whole = makeDetector (48000.0);
    std::vector<double> expected;
    for (double x : in)
        expected.push_back (level (whole.processQuadrature (x)));

    // Both channels will get the same input, so the copies stay equal throughout.
    Detector l = makeDetector (48000.0), r = l;
    const Path paths[] = { Path::scalar, Path::avx2, Path::fma };
    size_t pos = 0, chunk = 0;
    // The chunks add up to 1023. The kernels take turns as scalar, AVX2, FMA, starting again with
    // scalar at the chunk of 3. The first chunk is a single sample, so the next one already begins
    // on the other slot.
    for (size_t len : { 1u, 5u, 4u, 3u, 250u, 17u, 743u })
    {
        Path p = paths[chunk++ % 3];
        if (! pathAvailable (p))
            p = Path::scalar;
        // Fresh detectors with the same design but cleared state: everything the next chunk needs,
        // slot index included, has to arrive through copySignalStateFrom.
        Detector nextL, nextR = makeDetector (48000.0);
        nextL = nextR;
        nextL.copySignalStateFrom (l);
        nextR.copySignalStateFrom (r);
        for (size_t k = 0; k < len && pos < in.size(); ++k, ++pos)
        {
            double gl, gr;
            Detector::processStereo (p, nextL, nextR, in[pos], in[pos], gl, gr);
            // The tolerance is for the chunks run with FMA. The two channels, in contrast, must
            // agree exactly, as both lanes do the same arithmetic on the same numbers.
            ASSERT_NEAR (gl, expected[pos], 1e-12) << pos;
            ASSERT_EQ (gl, gr) << pos;
        }
        l = nextL;
        r = nextR;
    }
    // Confirms that the chunk lengths really covered the whole input.
    EXPECT_EQ (pos, in.size());
}

struct BlockCase
{
    const char* name;
    Path path;
    bool fmaChains; ///< useFma of both detectors
    int stages;
    bool offsetSlot; ///< right detector one sample ahead (the stereo kernels fall back)
};

void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class HilbertBlocks : public ::testing::TestWithParam<BlockCase>
{
};

// Block forms against per-sample calls, bit for bit: awkward lengths (odd ones start the next block on
// the other state slot), the design reloaded and the state handed over between blocks.
TEST_P (HilbertBlocks, EqualPerSampleCalls)
{
    const auto& c = GetParam();
    if (! pathAvailable (c.path) || (c.fmaChains && ! GraveloxDSP::cpuFeatures()->avx2Fma))
        GTEST_SKIP() << "instruction set missing";

    Detector l = makeDetector (48000.0, c.stages, c.fmaChains), r = l;
    // Slot 1 gets a design for 96 kHz, so loading it halfway through changes the coefficients and
    // doesn't just clear the state.
    l.designs[1] = Detector::makeDesign (c.stages, 96000.0);
    r.designs[1] = l.designs[1];
    if (c.offsetSlot)
        r.processQuadrature (0.3);
    // Copied only after the optional extra sample, so each tested detector and its reference start
    // from the same state. The mono pair follows the left channel.
    Detector monoRef = l, mono = l, stereoRefL = l, stereoRefR = r, stereoL = l, stereoR = r;

    std::mt19937 rng (4321);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    // The loop below runs over exactly these eight entries, and blocks 5 and 6 have a special role
    // there; keep them in step when changing the list.
    const int lengths[] = { 0, 1, 3, 511, 512, 1023, 1, 3 };
    for (int b = 0; b < 8; ++b)
    {
        const int n = lengths[b];
        // Loading sets the slot index of all six back to 0. In the offset cases the slots
        // therefore differ only up to block 4, and from here on the stereo kernel itself runs.
        if (b == 5)
            for (auto* d : { &monoRef, &mono, &stereoRefL, &stereoRefR, &stereoL, &stereoR })
                d->loadSlot (1);
        // The right detector goes on from the left one's state, for the tested pair and the
        // reference alike. Its own history is dropped.
        if (b == 6)
        {
            stereoR.copySignalStateFrom (stereoL);
            stereoRefR.copySignalStateFrom (stereoRefL);
        }
        std::vector<double> inL ((size_t)n), inR ((size_t)n);
        for (int k = 0; k < n; ++k)
        {
            inL[(size_t)k] = dist (rng);
            // The right channel gets exact zeros at every seventh sample, while the left one
            // carries on with noise.
            inR[(size_t)k] = k % 7 == 0 ? 0.0 : dist (rng);
        }

        std::vector<double> expectedMono ((size_t)n), expectedL ((size_t)n), expectedR ((size_t)n);
        for (size_t k = 0; k < (size_t)n; ++k)
        {
            expectedMono[k] = level (monoRef.processQuadrature (inL[k]));
            // The reference uses the same path as the block, so even fused results can be compared
            // bit for bit.
            Detector::processStereo (c.path, stereoRefL, stereoRefR, inL[k], inR[k], expectedL[k], expectedR[k]);
        }

        // Mono in place; stereo into separate arrays.
        std::vector<double> gotMono = inL, gotL ((size_t)n), gotR ((size_t)n);
        // Input and output are the same array here, so the block form must read a sample before it
        // overwrites it.
        mono.processQuadratureBlock (gotMono.data(), gotMono.data(), n);
        Detector::processStereoBlock (c.path, stereoL, stereoR, inL.data(), inR.data(), gotL.data(), gotR.data(), n);
        for (size_t k = 0; k < (size_t)n; ++k)
        {
            ASSERT_EQ (gotMono[k], expectedMono[k]) << "block " << b << " sample " << k;
            ASSERT_EQ (gotL[k], expectedL[k]) << "block " << b << " sample " << k;
            ASSERT_EQ (gotR[k], expectedR[k]) << "block " << b << " sample " << k;
        }
        for (const auto& [got, ref] :
             { std::pair{ &mono, &monoRef }, std::pair{ &stereoL, &stereoRefL }, std::pair{ &stereoR, &stereoRefR } })
        {
            // The whole storage is compared, including stages beyond the loaded count, so a write
            // outside the active stages shows as well.
            ASSERT_EQ (got->stateSlot, ref->stateSlot);
            ASSERT_EQ (got->delayedPathA, ref->delayedPathA);
            for (int j = 0; j < Detector::maxStages; ++j)
                for (int slot = 0; slot < 2; ++slot)
                    for (int chain = 0; chain < 2; ++chain)
                        ASSERT_EQ (got->stages[j].state[slot][chain], ref->stages[j].state[slot][chain]);
        }
    }
}

// Path and useFma are varied separately, because the mono form and the fallback depend on useFma
// and not on the path. The two offset cases run the fallback once unfused and once fused.
INSTANTIATE_TEST_SUITE_P (Kernels, HilbertBlocks,
                          ::testing::Values (BlockCase{ "Scalar", Path::scalar, false, 12, false },
                                             BlockCase{ "ScalarFusedChains", Path::scalar, true, 12, false },
                                             BlockCase{ "Avx2", Path::avx2, false, 12, false },
                                             BlockCase{ "Avx2FusedChains", Path::avx2, true, 12, false },
                                             BlockCase{ "Fma", Path::fma, false, 12, false },
                                             BlockCase{ "FmaFusedChains", Path::fma, true, 12, false },
                                             BlockCase{ "FmaTwo", Path::fma, true, 2, false },
                                             BlockCase{ "FmaSixteen", Path::fma, true, 16, false },
                                             BlockCase{ "ScalarSix", Path::scalar, false, 6, false },
                                             BlockCase{ "FmaEmpty", Path::fma, true, 0, false },
                                             BlockCase{ "FmaFourteen", Path::fma, true, 14, false },
                                             BlockCase{ "FmaOffsetSlots", Path::fma, false, 12, true },
                                             BlockCase{ "Avx2OffsetSlotsFusedChains", Path::avx2, true, 12, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
