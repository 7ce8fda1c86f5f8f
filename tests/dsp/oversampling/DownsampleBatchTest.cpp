/*
 * Compares downsampling several oversamplers in one batched call with downsampling each one alone.
 * Two sets of bands are built from the same factors and seeds, and both are upsampled block by
 * block; then one set goes through processSamplesDownBatch and the other through
 * processSamplesDown. The tests write thresholds and stage fields before the first block to force
 * or forbid packed lanes. Filter state carries over between blocks, so both sets have to see the
 * same sequence of lengths. Packed results are held to a small tolerance, unpacked ones to bit
 * equality.
 */
#include "dsp/oversampling/OversamplingTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace GraveloxTest;

// One band: its own oversampler, input and output.
struct Band
{
    // Owned through a pointer, so the address placed in a job stays the same when the vector of
    // bands grows and moves its elements.
    std::unique_ptr<Oversampler> os;
    Signal input, output;
    // Points into the heap storage of output's channels. Moving a Band keeps that storage, so the
    // pointers survive, but resizing a channel of output would leave them dangling.
    std::vector<float*> outPtrs;

    // The pointers are collected only once output has its final size. Preparing for 256 samples
    // covers the blocks used here, none of which is longer.
    Band (int factor, size_t channels, size_t length, unsigned seed)
        : os (productionOversampler (factor, channels))
        , input (randomSignal (channels, length, seed))
        , output (channels, std::vector<float> (length, 0.0f))
    {
        os->initProcessing (256);
        for (auto& ch : output)
            outPtrs.push_back (ch.data());
    }

    // Leaves the upsampled signal inside os, where the following down() or batched call picks it
    // up. It therefore has to run first for every block.
    void up (size_t start, size_t n)
    {
        std::vector<const float*> in;
        for (auto& ch : input)
            in.push_back (ch.data() + start);
        os->processSamplesUp (juce::dsp::AudioBlock<const float> (in.data(), input.size(), n), 0);
    }

    // Gives a view and not a copy: the sub-block makes results land at start in output, next to
    // those of earlier blocks. The trailing 0 asks for all channels.
    Oversampler::DownsampleJob job (size_t start, size_t n)
    {
        return { os.get(),
                 juce::dsp::AudioBlock<float> (outPtrs.data(), output.size(), output[0].size()).getSubBlock (start, n),
                 0 };
    }

    // Takes its block from job(), so the single path writes exactly the range the batched path
    // writes.
    void down (size_t start, size_t n)
    {
        auto block = job (start, n).output;
        os->processSamplesDown (block, 0);
    }
};

// Seeds are 40 + k, so bands differ within a set while band k has the same input in both sets.
// Results that ended up in the wrong lane would show as a difference.
std::vector<Band> makeBands (const std::vector<int>& factors, size_t channels, size_t length)
{
    std::vector<Band> bands;
    for (size_t k = 0; k < factors.size(); ++k)
        bands.emplace_back (factors[k], channels, length, 40u + (unsigned)k);
    return bands;
}

// Runs `batched` through processSamplesDownBatch and `single` band by band, block by block.
void runBoth (std::vector<Band>& batched, std::vector<Band>& single, const std::vector<size_t>& blocks)
{
    size_t start = 0;
    for (size_t n : blocks)
    {
        std::vector<Oversampler::DownsampleJob> jobs;
        for (auto& b : batched)
        {
            // Each band of the batch is upsampled before the one batched call, since that call
            // reads the signals of all jobs together.
            b.up (start, n);
            jobs.push_back (b.job (start, n));
        }
        Oversampler::processSamplesDownBatch (jobs.data(), (int)jobs.size());
        for (auto& b : single)
        {
            b.up (start, n);
            b.down (start, n);
        }
        start += n;
    }
}

/** Every down stage of os runs the per-sample engine alone. */
void forcePerSampleDown (Oversampler& os)
{
    // With these three at never, no block length reaches another engine and the per-sample one is
    // left.
    for (auto& stage : os.stages)
        stage.spectralDownFrom = stage.blockDownFrom = stage.octetDownFrom = Oversampler::never;
}

// Both sets must have the same shape, because b is indexed with the sizes of a.
double worstDifference (const std::vector<Band>& a, const std::vector<Band>& b)
{
    double worst = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
        for (size_t ch = 0; ch < a[k].output.size(); ++ch)
            for (size_t i = 0; i < a[k].output[ch].size(); ++i)
                worst = std::max (worst, (double)std::abs (a[k].output[ch][i] - b[k].output[ch][i]));
    return worst;
}

struct PackCase
{
    const char* name;
    int factor, jobs;
    size_t channels;
    // Whether packing into four or eight lanes is allowed; true becomes threshold 0, false becomes
    // never.
    bool four, eight;
};

std::ostream& operator<< (std::ostream& os, const PackCase& c)
{
    return os << c.name;
}

class PackedBatch : public ::testing::TestWithParam<PackCase>
{
};

// Alike jobs forced through packed lanes equal the single-job path; the packed rings then
// continue correctly in the single-job path.
TEST_P (PackedBatch, EqualsSingleJobPath)
{
    const auto& c = GetParam();
    // Only cases that ask for eight lanes need AVX2; the case with four lanes alone runs on any
    // CPU.
    if (c.eight && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "CPU lacks AVX2";

    const std::vector<int> factors ((size_t)c.jobs, c.factor);
    auto batched = makeBands (factors, c.channels, 900);
    auto single = makeBands (factors, c.channels, 900);
    // Packing stands in for the per-sample engine only.
    for (auto* set : { &batched, &single })
        for (auto& b : *set)
            forcePerSampleDown (*b.os);
    for (auto& b : batched)
    {
        // Threshold 0 admits every block length, so even the 3-sample and 1-sample blocks below
        // are packed.
        b.os->packedThreshold4.fill (c.four ? 0 : Oversampler::never);
        b.os->packedThreshold8.fill (c.eight ? 0 : Oversampler::never);
    }
    runBoth (batched, single, { 256, 3, 200, 1 });
    // Packed lanes may add the products in another order than the single path, so the comparison
    // allows for rounding.
    EXPECT_LT (worstDifference (batched, single), 2e-5);

    // Continue alone: the rings left by the packed run serve the single-job path.
    for (auto& b : batched)
        b.os->packedThreshold4.fill (Oversampler::never), b.os->packedThreshold8.fill (Oversampler::never);
    // Input is read from sample 0 again while the filter rings carry on from the first run. That
    // is fine because both sets do the same. The leading zeros are empty blocks, which must leave
    // the state usable.
    runBoth (batched, single, { 0, 0, 0, 0, 256, 184 });
    EXPECT_LT (worstDifference (batched, single), 2e-5);
}

// The cases add up to 8, 8, 6, 12 and 6 channels, so groups of four or eight lanes are met by
// exact fits as well as by remainders.
INSTANTIATE_TEST_SUITE_P (Cases, PackedBatch,
                          ::testing::Values (PackCase{ "FourStereoX2Eight", 2, 4, 2, false, true },
                                             PackCase{ "FourStereoX8Four", 8, 4, 2, true, false },
                                             PackCase{ "ThreeStereoX4Both", 4, 3, 2, true, true },
                                             PackCase{ "TwoSixChannelX4Both", 4, 2, 6, true, true },
                                             PackCase{ "ThreeStereoX2EightOnly", 2, 3, 2, false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct SingleCase
{
    const char* name;
    std::vector<int> factors;
    int tweak; // 0 none, 1 separately designed kernel in job 1, 2 other phase in job 1, 3 other length in job 1
};

std::ostream& operator<< (std::ostream& os, const SingleCase& c)
{
    return os << c.name;
}

class UnpackedBatch : public ::testing::TestWithParam<SingleCase>
{
};

// Jobs that may not be packed run exactly the single-job path, bit for bit, even with
// packing allowed everywhere.
TEST_P (UnpackedBatch, RunsTheSingleJobPathExactly)
{
    const auto& c = GetParam();
    auto batched = makeBands (c.factors, 2, 600);
    auto single = makeBands (c.factors, 2, 600);
    for (auto* set : { &batched, &single })
    {
        // Picks job 1, or job 0 when there is only one, so that the index stays in range. The
        // change goes to both sets, otherwise the exact comparison would fail for reasons
        // unrelated to batching.
        auto& b1 = (*set)[std::min<size_t> (1, set->size() - 1)];
        // Same tap count and design code but a separate object, so jobs 0 and 1 no longer share
        // one kernel pointer.
        if (c.tweak == 1)
            b1.os->stages[0].downKernel =
                Oversampler::designKernel (b1.os->stages[0].downTaps, b1.os->stages[0].designCode, true);
        // Flips the phase between 0 and 1 in job 1 only, so the two jobs keep different samples of
        // their first stage.
        if (c.tweak == 2)
            b1.os->stages[0].decimationPhase ^= 1;
        for (auto& b : *set)
        {
            b.os->packedThreshold4.fill (0);
            b.os->packedThreshold8.fill (GraveloxDSP::cpuFeatures()->avx2 ? 0 : Oversampler::never);
        }
    }

    size_t start = 0;
    for (size_t n : { 256, 100, 244 })
    {
        std::vector<Oversampler::DownsampleJob> jobs;
        for (size_t k = 0; k < batched.size(); ++k)
        {
            // For the length case job 1 gets 255 of 256 samples while start still advances by 256.
            // The skipped output sample keeps its initial 0 in both sets, so they remain
            // comparable.
            const size_t len = (c.tweak == 3 && k == 1) ? n - 1 : n;
            batched[k].up (start, len);
            jobs.push_back (batched[k].job (start, len));
            single[k].up (start, len);
            single[k].down (start, len);
        }
        Oversampler::processSamplesDownBatch (jobs.data(), (int)jobs.size());
        start += n;
    }
    for (size_t k = 0; k < batched.size(); ++k)
        EXPECT_EQ (batched[k].output, single[k].output) << "job " << k;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, UnpackedBatch,
    ::testing::Values (SingleCase{ "OneJob", { 4 }, 0 }, SingleCase{ "FiveJobs", { 2, 2, 2, 2, 2 }, 0 },
                       SingleCase{ "MixedFactors", { 2, 4, 2 }, 0 }, SingleCase{ "SeparateKernelObjects", { 2, 2 }, 1 },
                       SingleCase{ "DifferentPhases", { 4, 4 }, 2 }, SingleCase{ "DifferentLengths", { 2, 2, 2 }, 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Stage 1 gets the octet engine allowed from length 0 while the other stages keep the thresholds
// they were set up with. With packing ruled out, the batched call has to give each job exactly its
// own result.
TEST (DownsampleBatch, NeverThresholdsUseEachJobsOwnEngines)
{
    auto batched = makeBands ({ 8, 8 }, 2, 700);
    auto single = makeBands ({ 8, 8 }, 2, 700);
    for (auto* set : { &batched, &single })
        for (auto& b : *set)
        {
            b.os->packedThreshold4.fill (Oversampler::never);
            b.os->packedThreshold8.fill (Oversampler::never);
            b.os->stages[1].octetDownFrom = 0;
        }
    runBoth (batched, single, { 256, 256, 188 });
    EXPECT_EQ (worstDifference (batched, single), 0.0);
}

// With packing allowed everywhere, jobs whose own engines are block engines at the block's lengths
// run those, bit for bit as alone; three stereo jobs of per-sample engines pack two and run the third
// alone.
TEST (DownsampleBatch, BlockEnginesRunAsAloneAndLeftOverJobsRunTheirOwnEngines)
{
    for (const bool perSample : { false, true })
    {
        auto batched = makeBands ({ 8, 8, 8 }, 2, 700);
        auto single = makeBands ({ 8, 8, 8 }, 2, 700);
        for (auto* set : { &batched, &single })
            for (auto& b : *set)
            {
                if (perSample)
                    forcePerSampleDown (*b.os);
                else
                    for (auto& stage : b.os->stages)
                        stage.blockDownFrom = 0;
            }
        for (auto& b : batched)
        {
            b.os->packedThreshold4.fill (0);
            b.os->packedThreshold8.fill (Oversampler::never);
        }
        runBoth (batched, single, { 256, 256, 188 });
        if (perSample)
        {
            EXPECT_LT (worstDifference (batched, single), 2e-5);
            // Four lanes hold two stereo jobs, so of the three bands only the last is expected to
            // match bit for bit.
            EXPECT_EQ (batched[2].output, single[2].output) << "the left-over job runs alone";
        }
        else
        {
            EXPECT_EQ (worstDifference (batched, single), 0.0);
        }
    }
}
} // namespace
