/*
 * Tests the oversampler from its stage layout and half-band kernels up to complete trips up and
 * down. Tables of expected values drive the structure and kernel tests, and each engine is forced
 * in turn and compared with the per-sample engine. Most tests build an oversampler, call
 * initProcessing and only then write stage thresholds or phases, whereas CPU flags are set before
 * that call. Runs that reuse an oversampler for a fresh comparison call reset() in between,
 * because the filter rings keep their history.
 */
#include "dsp/oversampling/OversamplingTestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

namespace
{
using namespace GraveloxTest;
// As a threshold, a length that no block here reaches, which switches the engine off.
constexpr int never = Oversampler::never;

//==============================================================================
struct StructureCase
{
    const char* name;
    int factor;
    int numStages;
    // Host-rate samples. Each stage delays by taps - 1 samples at its own rate over up and down
    // together: for factor 4 that is 510 * 2 + 166 = 1186 top-rate samples, or 296 with 2 left
    // over.
    float latency;
    // One entry per stage, starting with the stage next to the host rate.
    std::vector<int> taps;
    // The phases take up the remainder of the latency division. In the tabled cases a phase of 1
    // weighs as many top-rate samples as one sample of that stage: the remainder 2 at factor 4
    // gives { 1, 0 }, and at factor 8, where 3858 = 8 * 482 + 2, it gives { 0, 1, 0 }.
    std::vector<int> phases;
    std::vector<int> codes;
};

std::ostream& operator<< (std::ostream& os, const StructureCase& c)
{
    return os << c.name;
}

class OversamplerStructure : public ::testing::TestWithParam<StructureCase>
{
};

TEST_P (OversamplerStructure, StagesLatencyAndPhases)
{
    const auto& c = GetParam();
    auto os = productionOversampler (c.factor);
    EXPECT_EQ (os->factor, (size_t)c.factor);
    EXPECT_EQ (os->numStages, c.numStages);
    EXPECT_EQ (os->latency, c.latency);
    // Has to stop the test on a mismatch, since the loop below indexes stages by the size of the
    // table.
    ASSERT_EQ (os->stages.size(), c.taps.size());
    for (size_t j = 0; j < c.taps.size(); ++j)
    {
        const auto& s = os->stages[j];
        EXPECT_EQ (s.upTaps, c.taps[j]);
        EXPECT_EQ (s.downTaps, c.taps[j]);
        EXPECT_EQ (s.designCode, c.codes[j]);
        EXPECT_EQ (s.decimationPhase, c.phases[j]) << "stage " << j;
        EXPECT_EQ (s.upKernel.get(), s.downKernel.get()) << "equal tap counts share one kernel";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Production, OversamplerStructure,
    ::testing::Values (StructureCase{ "Eco", 1, 0, 0.0f, {}, {}, {} },
                       StructureCase{ "Good", 2, 1, 135.0f, { 271 }, { 0 }, { 103 } },
                       StructureCase{ "Better", 4, 2, 296.0f, { 511, 167 }, { 1, 0 }, { 115, 115 } },
                       StructureCase{ "Ultra", 8, 3, 482.0f, { 831, 207, 127 }, { 0, 1, 0 }, { 138, 138, 138 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (OversamplerConstruction, TapAndVariantArguments)
{
    // Entry 0 in upTaps takes defaultTaps; a down entry of its own gets its own kernel;
    // variants are added to the design code in thousands.
    Oversampler os (2, 4, 167, { 0, 127, 0, 0 }, 115, { 0, 131, 0, 0 }, { 0, 2, 0, 0 });
    ASSERT_EQ (os.stages.size(), 2u);
    EXPECT_EQ (os.stages[0].upTaps, 167);
    EXPECT_EQ (os.stages[0].downTaps, 167);
    EXPECT_EQ (os.stages[1].upTaps, 127);
    EXPECT_EQ (os.stages[1].downTaps, 131);
    // Variant 2 on design code 115: 2 * 1000 + 115.
    EXPECT_EQ (os.stages[1].designCode, 2115);
    EXPECT_NE (os.stages[1].upKernel.get(), os.stages[1].downKernel.get());
    // D = (166 * 2) + (256 / 2) = 460 top-rate samples: latency 115, rem 0.
    EXPECT_EQ (os.latency, 115.0f);
}

//==============================================================================
struct KernelCase
{
    const char* name;
    int taps, code;
    // All three follow from the taps: 271 taps give (271 + 1) / 2 = 136 branch taps, half of that,
    // 68, folded ones, and a centre delay of 67.
    int branch, foldedSize, centreDelay;
    // The outermost tap and the taps 1, 3 and 5 places before the centre. Taps at even distances
    // from the centre are zero in a half-band filter, so they are not listed.
    float h0, hc1, hc3, hc5;
    // The edge is a fraction of the stage's input rate, and the pass band ends at its mirror
    // image: 0.5244 leaves 0.4756. stopDb is the attenuation as a positive number.
    double stopEdge, stopDb;
};

std::ostream& operator<< (std::ostream& os, const KernelCase& c)
{
    return os << c.name;
}

class HalfBandKernels : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P (HalfBandKernels, ShapeValuesAndAttenuation)
{
    const auto& c = GetParam();
    const auto k = Oversampler::sharedKernel (c.taps, c.code);
    ASSERT_EQ ((int)k->branchTaps.size(), c.branch);
    ASSERT_EQ ((int)k->folded.size(), c.foldedSize);
    EXPECT_EQ (k->centreGain, 0.5f);
    EXPECT_EQ (k->centreDelay, c.centreDelay);

    // Rebuild the full kernel h from the polyphase form.
    const int n = c.taps, centre = (n - 1) / 2;
    // Branch tap i belongs at the even index 2 * i. The centre index is odd for these lengths, 135
    // for 271 taps, and is the only odd index that is not zero.
    std::vector<double> h ((size_t)n, 0.0);
    for (int i = 0; i < c.branch; ++i)
        h[(size_t)(2 * i)] = k->branchTaps[(size_t)i];
    h[(size_t)centre] = k->centreGain;

    EXPECT_FLOAT_EQ ((float)h[0], c.h0);
    EXPECT_FLOAT_EQ ((float)h[(size_t)centre - 1], c.hc1);
    EXPECT_FLOAT_EQ ((float)h[(size_t)centre - 3], c.hc3);
    EXPECT_FLOAT_EQ ((float)h[(size_t)centre - 5], c.hc5);

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ (h[(size_t)i], h[(size_t)(n - 1 - i)]) << "symmetry at " << i;
        sum += h[(size_t)i];
    }
    // The taps add up to the gain at zero frequency, which has to be one.
    EXPECT_NEAR (sum, 1.0, 1e-6);
    for (int i = 0; i < c.foldedSize; ++i)
        EXPECT_EQ (k->folded[(size_t)i], k->branchTaps[(size_t)i]);

    // Response at the stage's high rate; frequencies below are fractions of the input rate.
    auto magnitude = [&] (double fInput)
    {
        const double w = 2.0 * M_PI * fInput * 0.5;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            re += h[(size_t)i] * std::cos (w * i);
            im -= h[(size_t)i] * std::sin (w * i);
        }
        return std::sqrt (re * re + im * im);
    };
    // Turns decibels into an amplitude: 102.1 dB is about 7.9e-6.
    const double stopLimit = std::pow (10.0, -c.stopDb / 20.0);
    double worstStop = 0.0, worstPass = 0.0;
    for (int i = 0; i <= 1500; ++i)
    {
        // Both sweeps use 1501 points with the ends included, the stop band from its edge up to 1
        // and the pass band from 0 up to 1 - stopEdge.
        const double f = c.stopEdge + (1.0 - c.stopEdge) * i / 1500.0;
        worstStop = std::max (worstStop, magnitude (f));
        const double fp = (1.0 - c.stopEdge) * i / 1500.0;
        worstPass = std::max (worstPass, std::abs (magnitude (fp) - 1.0));
    }
    EXPECT_LT (worstStop, stopLimit) << "stop band reaches " << 20.0 * std::log10 (worstStop) << " dB";
    EXPECT_LT (worstPass, 2e-5) << "pass band ripple";
}

INSTANTIATE_TEST_SUITE_P (Production, HalfBandKernels,
                          ::testing::Values (KernelCase{ "T271", 271, 103, 136, 68, 67, -6.29846625e-07f, 0.318224669f,
                                                         -0.105847269f, 0.0632360056f, 0.5244, 102.1 },
                                             KernelCase{ "T511", 511, 115, 256, 128, 127, -1.06271003e-07f,
                                                         0.318283051f, -0.106022656f, 0.0635276437f, 0.5144, 112.7 },
                                             KernelCase{ "T167", 167, 115, 84, 42, 41, -3.2649524e-07f, 0.318056166f,
                                                         -0.105344243f, 0.0624042116f, 0.5442, 113.0 },
                                             KernelCase{ "T831", 831, 138, 416, 208, 207, -7.18586568e-09f,
                                                         0.318297595f, -0.106066458f, 0.0636005998f, 0.5106, 132.9 },
                                             KernelCase{ "T207", 207, 138, 104, 52, 51, -2.89527602e-08f, 0.318110555f,
                                                         -0.105506726f, 0.0626722947f, 0.5427, 132.6 },
                                             KernelCase{ "T127", 127, 138, 64, 32, 31, -4.73354618e-08f, 0.317777365f,
                                                         -0.104515627f, 0.0610484406f, 0.5698, 133.1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (KernelCache, OneObjectWhileHeldFreshAfterRelease)
{
    // A weak pointer watches the kernel without keeping it alive, so it can tell whether anything
    // else still does.
    std::weak_ptr<const Oversampler::FirKernel> watch;
    std::vector<float> firstValues;
    {
        // This pair of tap count and code must not be in use elsewhere in the process; another
        // holder would keep the kernel alive and fail the expiry check after the block.
        auto a = Oversampler::sharedKernel (43, 77);
        auto b = Oversampler::sharedKernel (43, 77);
        EXPECT_EQ (a.get(), b.get());
        EXPECT_NE (a.get(), Oversampler::sharedKernel (43, 78).get());
        watch = a;
        firstValues = a->branchTaps;
    }
    EXPECT_TRUE (watch.expired()) << "the cache must not keep kernels alive";
    auto again = Oversampler::sharedKernel (43, 77);
    ASSERT_NE (again, nullptr);
    // The kernel is designed anew here, and the same arguments have to give identical taps.
    EXPECT_EQ (again->branchTaps, firstValues);
}

TEST (KernelCache, OversamplersShareKernels)
{
    auto a = productionOversampler (8);
    auto b = productionOversampler (8);
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ (a->stages[j].upKernel.get(), b->stages[j].upKernel.get());
}

// Starts eight threads on a kernel that nobody holds yet, so that they compete to create it.
TEST (KernelCache, RacingThreadsReceiveOneObject)
{
    constexpr int threads = 8;
    std::vector<std::shared_ptr<const Oversampler::FirKernel>> results (threads);
    std::latch start (threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back (
            [&, t]
            {
                // The latch holds every thread back until all eight have arrived, which brings the
                // requests close together.
                start.arrive_and_wait();
                // Each thread writes its own slot, so no lock is needed. The stored pointers also
                // keep the kernel alive, so a late thread has no reason to receive a fresh one.
                results[(size_t)t] = Oversampler::sharedKernel (251, 99);
            });
    for (auto& t : pool)
        t.join();
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ (results[(size_t)t].get(), results[0].get());
}

//==============================================================================
TEST (OversamplerFolded, LengthBinsAndTimingRule)
{
    struct Bin
    {
        int length, bin;
    };
    // The upper limits 64 and 192 belong to the lower bin; one more sample moves on to the next.
    for (auto b : { Bin{ 1, 0 }, Bin{ 64, 0 }, Bin{ 65, 1 }, Bin{ 192, 1 }, Bin{ 193, 2 }, Bin{ 416, 2 } })
        EXPECT_EQ (Oversampler::foldedLengthBin (b.length), b.bin) << b.length;

    // The second time has to be clearly shorter than the first to win: 0.94 against 1.0 is enough,
    // 0.95 is not.
    EXPECT_TRUE (Oversampler::folded128Wins (1.0, 0.94));
    EXPECT_FALSE (Oversampler::folded128Wins (1.0, 0.95));
    EXPECT_FALSE (Oversampler::folded128Wins (1.0, 1.0));
    EXPECT_FALSE (Oversampler::folded128Wins (1.0, 2.0));

    const auto* cpu = GraveloxDSP::cpuFeatures();
    const auto flags = Oversampler::amdFolded128Choices();
    // The 128-bit choice may be made only on AMD processors with FMA; elsewhere every flag has to
    // stay false.
    if (! (cpu->amd && cpu->avx2Fma))
    {
        for (bool f : flags)
            EXPECT_FALSE (f);
    }
}

TEST (OversamplerFolded, DispatchRule)
{
    // Made-up feature sets let the rule be tested on any machine, since only function pointers are
    // compared and none of the selected functions is called.
    GraveloxDSP::CpuFeatures none, avx2, intel, amd;
    avx2.avx2 = true;
    intel.avx2 = intel.avx2Fma = true;
    amd = intel;
    amd.amd = true;
    EXPECT_EQ (Oversampler::selectFoldedDot (none, 136), &GraveloxFoldedDot::fourWide);
    EXPECT_EQ (Oversampler::selectFoldedDot (avx2, 136), &GraveloxFoldedDotAvx2::avx2);
    EXPECT_EQ (Oversampler::selectFoldedDot (intel, 136), &GraveloxFoldedDotAvx2::fma);
    const auto flags = Oversampler::amdFolded128Choices();
    // One length from each bin. On AMD the expected function follows the flag of that bin, so the
    // test holds whichever way the flags came out.
    for (int length : { 64, 136, 416 })
        EXPECT_EQ (Oversampler::selectFoldedDot (amd, length), flags[(size_t)Oversampler::foldedLengthBin (length)]
                                                                   ? &GraveloxFoldedDotAvx2::fma128
                                                                   : &GraveloxFoldedDotAvx2::fma);
}

//==============================================================================
TEST (OversamplerEngines, ThresholdsPickTheEngine)
{
    using Up = Oversampler::UpEngine;
    using Down = Oversampler::DownEngine;
    Oversampler::Stage s;
    // A stage with its initial thresholds stays with the per-sample engines even for long blocks.
    EXPECT_EQ (Oversampler::upEngineFor (s, 4096), Up::perSample);
    EXPECT_EQ (Oversampler::downEngineFor (s, 4096), Down::perSample);

    // Where both thresholds are met, tiled goes ahead of block: 300 passes 64 and 256 and still
    // picks tiled. Thresholds are inclusive, as 255 and 256 show further down.
    s.tiledUpFrom = 64;
    s.blockUpFrom = 256;
    EXPECT_EQ (Oversampler::upEngineFor (s, 63), Up::perSample);
    EXPECT_EQ (Oversampler::upEngineFor (s, 100), Up::tiled);
    EXPECT_EQ (Oversampler::upEngineFor (s, 300), Up::tiled);
    s.tiledUpFrom = never;
    EXPECT_EQ (Oversampler::upEngineFor (s, 255), Up::perSample);
    EXPECT_EQ (Oversampler::upEngineFor (s, 256), Up::block);

    // Octet goes ahead of block once its own threshold is met, so 100 picks block and 300 picks
    // octet. With block switched off, octet starts at its own limit of 64.
    s.blockDownFrom = 64;
    s.octetDownFrom = 256;
    EXPECT_EQ (Oversampler::downEngineFor (s, 63), Down::perSample);
    EXPECT_EQ (Oversampler::downEngineFor (s, 100), Down::block);
    EXPECT_EQ (Oversampler::downEngineFor (s, 300), Down::octet);
    s.blockDownFrom = never;
    s.octetDownFrom = 64;
    EXPECT_EQ (Oversampler::downEngineFor (s, 100), Down::octet);
    EXPECT_EQ (Oversampler::downEngineFor (s, 63), Down::perSample);
}

//==============================================================================
struct EngineCase
{
    const char* name;
    // Lengths from which each engine takes over; 0 forces it for every block and never switches it
    // off.
    int upBlock, upTiled, downBlock, downOctet;
    bool fma, avx2; // CPU flags left on for the engines
    // Defaulted, so rows of the table that do not use the transform engines can leave them out.
    int spectralUp = never, spectralDown = never;
};

struct EngineFactorCase
{
    EngineCase engine;
    int factor;
};

std::ostream& operator<< (std::ostream& os, const EngineFactorCase& c)
{
    return os << c.engine.name << c.factor;
}

class ForcedEngines : public ::testing::TestWithParam<EngineFactorCase>
{
};

// Every engine, forced for all stages, against the per-sample engines run in one block,
// for several splits of the input into blocks (awkward lengths included).
TEST_P (ForcedEngines, EqualPerSampleReferenceForAnySplit)
{
    const auto& c = GetParam();
    const auto* real = GraveloxDSP::cpuFeatures();
    if ((c.engine.fma && ! real->avx2Fma) || (c.engine.avx2 && ! real->avx2))
        GTEST_SKIP() << "CPU lacks the instruction set";

    const size_t length = 2600;
    const auto input = randomSignal (2, length, 7u + (unsigned)c.factor);

    auto reference = productionOversampler (c.factor, 2);
    reference->initProcessing (1024);
    // Written after initProcessing, so that the engines it settled on do not take part in the
    // reference.
    forcePerSample (*reference);
    Signal refUp;
    const auto expected = roundTrip (*reference, input, { 1024 }, 0, &refUp);

    auto os = productionOversampler (c.factor, 2);
    // Lowering the flags before initProcessing makes it set up narrower or unfused kernels. A case
    // that wants more than the CPU offers has already been skipped above.
    os->cpu.avx2Fma = c.engine.fma;
    os->cpu.avx2 = c.engine.avx2;
    os->initProcessing (1024);
    // Every threshold of every stage is overwritten, so nothing initProcessing chose for this
    // machine affects the case.
    for (auto& s : os->stages)
    {
        s.blockUpFrom = c.engine.upBlock;
        s.tiledUpFrom = c.engine.upTiled;
        s.blockDownFrom = c.engine.downBlock;
        s.octetDownFrom = c.engine.downOctet;
        s.spectralUpFrom = c.engine.spectralUp;
        s.spectralDownFrom = c.engine.spectralDown;
    }

    // Includes empty, single-sample and odd lengths. With the Mixed up thresholds of 64 and 300,
    // the split 1, 7, 64, 1000 also changes engines between blocks, so each engine has to carry on
    // from the history another one left.
    const std::vector<std::vector<int>> splits{ { 1024 }, { 1, 7, 64, 1000 }, { 0, 3, 1023, 8, 9, 2 }, { 1 } };
    for (const auto& split : splits)
    {
        // Without this the history of the previous split would run into the next comparison.
        os->reset();
        Signal up;
        const auto got = roundTrip (*os, input, split, 0, &up);
        double worstUp = 0.0, worst = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (up[ch].size(), refUp[ch].size());
            for (size_t i = 0; i < up[ch].size(); ++i)
                worstUp = std::max (worstUp, (double)std::abs (up[ch][i] - refUp[ch][i]));
            for (size_t i = 0; i < length; ++i)
                worst = std::max (worst, (double)std::abs (got[ch][i] - expected[ch][i]));
        }
        // The limit for the upsampled signal scales with the factor: 8e-6 at 2, 1.6e-5 at 4 and
        // 3.2e-5 at 8.
        EXPECT_LT (worstUp, 4e-6 * c.factor) << "split starting " << split[0];
        EXPECT_LT (worst, 2e-5) << "split starting " << split[0];
    }
}

// Columns are up block, up tiled, down block and down octet thresholds, the FMA and AVX2 flags,
// then the optional spectral up and down thresholds. Mixed thus upsamples with block from 64 and
// tiled from 300, and downsamples with block from 40 and octet from 200.
const EngineCase engineCases[] = {
    { "PerSample", never, never, never, never, true, true },
    { "PerSampleAvx2Dot", never, never, never, never, false, true },
    { "PerSampleFourWideDot", never, never, never, never, false, false },
    { "BlockFma", 0, never, 0, never, true, true },
    { "BlockFourWide", 0, never, 0, never, false, false },
    { "TiledOctet", never, 0, never, 0, false, false },
    { "Mixed", 64, 300, 40, 200, true, true },
    { "SpectralFma", never, never, never, never, true, true, 0, 0 },
    { "SpectralFourWide", never, never, never, never, false, false, 0, 0 },
    { "MixedSpectral", 64, 300, 40, 200, true, true, 500, 256 },
};

// Pairs every engine row with the factors 2, 4 and 8, so ten rows give thirty tests.
std::vector<EngineFactorCase> engineFactorCases()
{
    std::vector<EngineFactorCase> cases;
    for (const auto& e : engineCases)
        for (int f : { 2, 4, 8 })
            cases.push_back ({ e, f });
    return cases;
}

// The factor is part of the name because GoogleTest needs unique names and each engine row occurs
// three times.
INSTANTIATE_TEST_SUITE_P (Engines, ForcedEngines, ::testing::ValuesIn (engineFactorCases()),
                          [] (const auto& info)
                          { return std::string (info.param.engine.name) + "X" + std::to_string (info.param.factor); });

//==============================================================================
class RoundTrip : public ::testing::TestWithParam<int>
{
};

TEST_P (RoundTrip, ImpulseIsSymmetricAboutLatencyAndSumsToOne)
{
    const int factor = GetParam();
    auto os = productionOversampler (factor, 1);
    // 2048 samples hold the longest response here: at factor 8 twice the latency is 964.
    os->initProcessing (2048);
    const int lat = (int)os->latency;

    Signal impulse (1, std::vector<float> (2048, 0.0f));
    impulse[0][0] = 1.0f;
    const auto r = roundTrip (*os, impulse, { 2048 });

    double sum = 0.0;
    for (float v : r[0])
        sum += v;
    EXPECT_NEAR (sum, 1.0, 1e-5);
    const auto peak = std::max_element (r[0].begin(), r[0].end()) - r[0].begin();
    EXPECT_EQ (peak, lat);
    // Equal values on both sides of the peak show linear phase, meaning that all frequencies are
    // delayed by the same latency.
    for (int k = 1; k <= lat; ++k)
        ASSERT_NEAR (r[0][(size_t)(lat + k)], r[0][(size_t)(lat - k)], 2e-7) << "offset " << k;
    for (size_t i = (size_t)(2 * lat + 2); i < r[0].size(); ++i)
        ASSERT_EQ (r[0][i], 0.0f) << "response longer than 2 * latency + 1 at " << i;
}

TEST_P (RoundTrip, LowSineNullsAgainstInputDelayedByLatency)
{
    const int factor = GetParam();
    auto os = productionOversampler (factor, 1);
    os->initProcessing (512);
    const int lat = (int)os->latency;

    Signal sine (1, std::vector<float> (4096));
    // One cycle takes 100 samples, which is slow enough to lie deep in the pass band.
    for (size_t i = 0; i < sine[0].size(); ++i)
        sine[0][i] = (float)(0.5 * std::sin (2.0 * M_PI * 0.01 * (double)i));
    const auto out = roundTrip (*os, sine, { 512 });

    double worst = 0.0, worstOneOff = 0.0;
    // The comparison starts at 2000, after the onset of the sine has left even the longest filter.
    for (size_t i = 2000; i < 4096; ++i)
    {
        worst = std::max (worst, (double)std::abs (out[0][i] - sine[0][i - (size_t)lat]));
        worstOneOff = std::max (worstOneOff, (double)std::abs (out[0][i] - sine[0][i - (size_t)lat - 1]));
    }
    EXPECT_LT (worst, 2e-5);
    // The sine changes by up to 0.5 * 2 * pi * 0.01, about 0.031, per sample. A latency off by one
    // would thus exceed 1e-2, far above the limit for the null.
    EXPECT_GT (worstOneOff, 1e-2) << "the null must be sharp enough to resolve one sample";
}

TEST_P (RoundTrip, PassBandIsFlat)
{
    const int factor = GetParam();
    auto os = productionOversampler (factor, 1);
    os->initProcessing (1024);
    // The first 2048 samples let the filters settle. Each tone then fits a whole number of cycles
    // into the window, so its amplitude can be read from a single bin: bin 1843 of 4096 is 0.45 of
    // the host rate.
    const size_t window = 4096, start = 2048;
    for (int bin : { 41, 410, 820, 1229, 1638, 1843 }) // up to 0.45 of the host rate
    {
        os->reset();
        Signal sine (1, std::vector<float> (start + window));
        for (size_t i = 0; i < sine[0].size(); ++i)
            sine[0][i] = (float)(0.5 * std::sin (2.0 * M_PI * bin * (double)i / (double)window));
        const auto out = roundTrip (*os, sine, { 1024 });
        // Divided by the input amplitude of 0.5, so a flat pass band gives a gain of 1, or 0 dB.
        const double gain = binAmplitude (out[0], start, window, bin) / 0.5;
        EXPECT_NEAR (20.0 * std::log10 (gain), 0.0, 0.001) << "bin " << bin;
    }
}

TEST_P (RoundTrip, ImagesOfTheUpPathAreRejected)
{
    const int factor = GetParam();
    auto os = productionOversampler (factor, 1);
    os->initProcessing (1024);
    const size_t window = 8192;                // at the top rate
    const int hostBins = (int)window / factor; // bins per host rate
    // Truncated to a whole bin to keep the tone periodic in the window: at factor 8 there are 1024
    // bins per host rate, and 204.8 becomes 204.
    const int toneBin = (int)(0.2 * hostBins); // 0.2 of the host rate
    // Settling time plus the window, in host samples: factor 8 needs 2048 + 1024 = 3072, which
    // become 24576 samples at the top rate.
    const size_t hostLength = 2048 + window / (size_t)factor;

    Signal sine (1, std::vector<float> (hostLength));
    for (size_t i = 0; i < hostLength; ++i)
        sine[0][i] = (float)std::sin (2.0 * M_PI * toneBin * factor * (double)i / (double)window);
    Signal up;
    roundTrip (*os, sine, { 1024 }, 0, &up);

    // The settling time, converted to the top rate.
    const size_t start = 2048 * (size_t)factor;
    const double tone = binAmplitude (up[0], start, window, toneBin);
    EXPECT_NEAR (tone, 1.0, 1e-3);
    double worst = 0.0;
    // Images sit on both sides of each multiple of the host rate. For factor 4 with tone bin 409
    // these are 1639, 2457 and 3687; those at or above bin 4096 lie past half the top rate and are
    // left out.
    for (int k = 1; k < factor; ++k)
        for (int image : { k * hostBins - toneBin, k * hostBins + toneBin })
            if (image < (int)window / 2)
                worst = std::max (worst, binAmplitude (up[0], start, window, image));
    EXPECT_LT (20.0 * std::log10 (worst / tone), -100.0);
}

INSTANTIATE_TEST_SUITE_P (Factors, RoundTrip, ::testing::Values (2, 4, 8),
                          [] (const auto& info) { return std::string ("X") += std::to_string (info.param); });

//==============================================================================
TEST (OversamplerStages, UpStageImpulseGivesTheKernel)
{
    auto os = productionOversampler (2, 1);
    os->initProcessing (512);
    // The direct engines reproduce the taps; the transform engine is checked against a reference elsewhere.
    os->stages[0].spectralUpFrom = os->stages[0].spectralDownFrom = os->never;
    Signal impulse (1, std::vector<float> (512, 0.0f));
    impulse[0][0] = 1.0f;
    Signal up;
    roundTrip (*os, impulse, { 512 }, 0, &up);

    const auto& k = *os->stages[0].upKernel;
    const int m = (int)k.branchTaps.size();
    for (int i = 0; i < 1024; ++i)
    {
        // Even outputs come from the branch taps and odd ones from the centre path, which is a
        // single delayed sample: centre delay 67 puts it at output 135, the middle of 271 taps.
        float expected = 0.0f;
        if (i % 2 == 0 && i / 2 < m)
            expected = k.branchTaps[(size_t)(i / 2)];
        if (i == 2 * k.centreDelay + 1)
            expected = k.centreGain;
        // The factor 2 makes up for the level lost when a zero is put between every two input
        // samples.
        ASSERT_FLOAT_EQ (up[0][(size_t)i], 2.0f * expected) << i;
    }
}

TEST (OversamplerStages, DownStageImpulsePerPhase)
{
    for (int phase : { 0, 1 })
    {
        auto os = productionOversampler (2, 1);
        os->initProcessing (512);
        os->stages[0].spectralUpFrom = os->stages[0].spectralDownFrom = os->never;
        // The phase is forced after initProcessing. Phase 0 keeps the even samples of the filtered
        // signal and phase 1 the odd ones, so an impulse shows one half of the kernel at a time.
        os->stages[0].decimationPhase = phase;
        const auto& k = *os->stages[0].downKernel;
        const int b = (int)k.branchTaps.size();
        // For 271 taps this is 270 / 4 = 67 in integer arithmetic, the output where the centre tap
        // appears under phase 1.
        const int q = (os->stages[0].downTaps - 1) / 4 + 1 - 1;

        // The output starts at 7, so the zeros expected below also show that the stage overwrites
        // its output.
        std::vector<float> in (1024, 0.0f), out (512, 7.0f);
        in[0] = 1.0f;
        float* inPtr = in.data();
        float* outPtr = out.data();
        os->downStage (0, juce::dsp::AudioBlock<float> (&inPtr, 1, 1024),
                       juce::dsp::AudioBlock<float> (&outPtr, 1, 512), 1024, 0);
        for (int i = 0; i < 512; ++i)
        {
            float expected = 0.0f;
            if (phase == 0 && i < b)
                expected = k.folded[(size_t)std::min (i, b - 1 - i)];
            if (phase == 1 && i == q)
                expected = k.centreGain;
            ASSERT_FLOAT_EQ (out[(size_t)i], expected) << "phase " << phase << " output " << i;
        }
    }
}

// Seven input samples split unevenly: phase 0 keeps 0, 2, 4 and 6, phase 1 keeps 1, 3 and 5. The
// 7.0 fill marks the slots that were not written, a value the filtered 0.1 input does not reach.
TEST (OversamplerStages, OddStageLengthOutputCounts)
{
    for (int phase : { 0, 1 })
    {
        auto os = productionOversampler (2, 1);
        os->initProcessing (64);
        os->stages[0].decimationPhase = phase;
        std::vector<float> in (7, 0.1f), out (8, 7.0f);
        float* inPtr = in.data();
        float* outPtr = out.data();
        os->downStage (0, juce::dsp::AudioBlock<float> (&inPtr, 1, 7), juce::dsp::AudioBlock<float> (&outPtr, 1, 8), 7,
                       0);
        const int written = (int)std::count_if (out.begin(), out.end(), [] (float v) { return v != 7.0f; });
        EXPECT_EQ (written, phase == 0 ? 4 : 3);
    }
}

//==============================================================================
TEST (OversamplerChannels, CountRules)
{
    struct Rule
    {
        size_t requested, processed;
    };
    // A request of 0 or of more channels than exist means all six.
    for (auto rule : { Rule{ 0, 6 }, Rule{ 7, 6 }, Rule{ 6, 6 }, Rule{ 2, 2 } })
    {
        auto os = productionOversampler (2, 6);
        os->initProcessing (64);
        auto input = randomSignal (6, 64, 3);
        Signal output (6, std::vector<float> (64, 9.0f));
        std::vector<float*> in, out;
        for (size_t ch = 0; ch < 6; ++ch)
        {
            in.push_back (input[ch].data());
            out.push_back (output[ch].data());
        }
        auto up = os->processSamplesUp (juce::dsp::AudioBlock<const float> (in.data(), 6, 64), rule.requested);
        EXPECT_EQ (up.getNumChannels(), rule.processed);
        EXPECT_EQ (up.getNumSamples(), 128u);
        juce::dsp::AudioBlock<float> outBlock (out.data(), 6, 64);
        os->processSamplesDown (outBlock, rule.requested);

        for (size_t ch = 0; ch < 6; ++ch)
        {
            const bool used = ch < rule.processed;
            // A channel's ring holds something other than zeros only if the channel was processed,
            // so this also catches work on channels nobody asked for.
            const auto& ring = os->stages[0].upRing[ch];
            const bool ringTouched = std::any_of (ring.begin(), ring.end(), [] (float v) { return v != 0.0f; });
            EXPECT_EQ (ringTouched, used) << "channel " << ch;
            // Sample 10 lies well before the latency of 135, so its value is tiny, but a processed
            // channel no longer holds the fill of 9.
            EXPECT_EQ (output[ch][10] != 9.0f, used) << "channel " << ch;
        }
    }
}

TEST (OversamplerChannels, FactorOnePassesThrough)
{
    auto os = productionOversampler (1, 6);
    os->initProcessing (64);
    EXPECT_EQ (os->latency, 0.0f);
    auto input = randomSignal (6, 64, 5);
    std::vector<float*> in;
    for (auto& ch : input)
        in.push_back (ch.data());
    juce::dsp::AudioBlock<const float> block (in.data(), 6, 64);
    // The sub-block starts at sample 3, so the view has to respect the offset as well as the
    // length of 40.
    auto view = os->processSamplesUp (block.getSubBlock (3, 40), 0);
    ASSERT_EQ (view.getNumChannels(), 6u);
    ASSERT_EQ (view.getNumSamples(), 40u);
    EXPECT_EQ (view.getChannelPointer (2), input[2].data() + 3);
    // The returned view shares the caller's memory at factor one: writing through it changes the
    // input itself, although the block was passed in as const.
    view.setSample (1, 0, 42.0f);
    EXPECT_EQ (input[1][3], 42.0f);

    Signal output (6, std::vector<float> (64, 9.0f));
    std::vector<float*> out;
    for (auto& ch : output)
        out.push_back (ch.data());
    juce::dsp::AudioBlock<float> outBlock (out.data(), 6, 40);
    // At factor one the down call leaves the output alone, so a caller has to take the samples
    // from the view.
    os->processSamplesDown (outBlock, 0);
    for (const auto& ch : output)
        for (float v : ch)
            ASSERT_EQ (v, 9.0f);
}

//==============================================================================
TEST (OversamplerLifecycle, ResetRestartsFromSilence)
{
    auto os = productionOversampler (4, 2);
    os->initProcessing (256);
    const auto input = randomSignal (2, 900, 11);
    const auto first = roundTrip (*os, input, { 256 });
    // Unrelated noise fills the rings, so reset() has something to clear.
    roundTrip (*os, randomSignal (2, 300, 12), { 100 });
    os->reset();
    const auto again = roundTrip (*os, input, { 256 });
    // Exact equality is fair because both runs use the same input and block lengths and so go
    // through the same arithmetic.
    EXPECT_EQ (first, again);
}

TEST (OversamplerLifecycle, PrepareAgainKeepsAllocationsAndClears)
{
    auto os = productionOversampler (4, 2);
    os->initProcessing (256);
    roundTrip (*os, randomSignal (2, 256, 13), { 256 });
    // Preparing again for the same length must not allocate anew; an unchanged address shows that
    // the buffer was kept.
    const float* before = os->stages[1].buffer.getReadPointer (0);
    os->initProcessing (256);
    EXPECT_EQ (os->stages[1].buffer.getReadPointer (0), before);
    for (const auto& s : os->stages)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < s.buffer.getNumSamples(); ++i)
                ASSERT_EQ (s.buffer.getSample (ch, i), 0.0f);
        for (const auto& r : s.upRing)
            EXPECT_TRUE (std::all_of (r.begin(), r.end(), [] (float v) { return v == 0.0f; }));
        for (const auto& r : s.downRing)
            EXPECT_TRUE (std::all_of (r.begin(), r.end(), [] (float v) { return v == 0.0f; }));
    }
    // The first stage has 511 taps, with a centre delay of 127 and 256 branch taps. The centre
    // ring is one longer than its delay, and the up ring is twice the branch length.
    EXPECT_EQ (os->stages[0].downCentreRing[0].size(), 128u);
    EXPECT_EQ (os->stages[0].upRing[0].size(), 512u);
}
} // namespace
