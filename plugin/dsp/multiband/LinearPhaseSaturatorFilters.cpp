/*
 * Runs audio through six first-order recursive stages in double precision, a DC blocker and five
 * pole-zero sections, with one history per channel. The coefficients follow from the sample rate
 * in prepare, which also clears the histories. The chain runs as scalar code, as two halves
 * staggered in time, or as several channels side by side, and batches group independent jobs into
 * fours, pairs and singles. A timed trial compares these widths with one job at a time and stores
 * the choice per rate, block size and job count.
 */
#include "dsp/multiband/LinearPhaseSaturatorFilters.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <chrono>
#include <emmintrin.h>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Pole and zero frequencies (Hz) of the five sections, in chain order.
constexpr double sectionPoleHz[5] = { 3.8, 7.89999, 10.40891, 13.000001, 26.79287 };
constexpr double sectionZeroHz[5] = { 7.32255, 7.32255, 7.32255, 21.04825, 21.04825 };
constexpr double dcBlockerPoleHz = 2.6;

// Distance between the jobs' trial buffers; it must not fall below the 1024 to which
// measureBatchWidth clamps the block, or one job would write into the next one's samples.
constexpr int trialBufferLength = 1024;
constexpr int trialBlocks = 24;
constexpr int trialAttempts = 3;
constexpr float trialTolerance = 2.0e-6f;
} // namespace

void LinearPhaseSaturatorFilters::prepare (double rate) noexcept
{
    // Replaces any earlier kernel choice, so ChainKernel::reference lasts only when set after
    // prepare.
    chainKernel = GraveloxDSP::cpuFeatures()->avx2 ? ChainKernel::avx2 : ChainKernel::sse2;
    sampleRate = std::isfinite (rate) ? std::max (rate, 8000.0) : 8000.0;
    const double fs = sampleRate;

    const double p = std::exp (-twoPi * dcBlockerPoleHz / fs);
    // Gives gain 1 at half the sample rate, 2b / (1 + p), while b and -b cancel a constant input.
    // At 48000 Hz p is about 0.99966 and b about 0.99983.
    const double b = (1.0 + p) * 0.5;
    stages[0] = { b, -b, p };

    for (int k = 0; k < 5; ++k)
    {
        const double c = std::exp (-twoPi * sectionPoleHz[k] / fs);
        const double d = std::exp (-twoPi * sectionZeroHz[k] / fs);
        // Holds the section at gain 1 at half the sample rate, where its response is g * (1 + d) /
        // (1 + c). Towards 0 Hz the gain nears zero frequency over pole frequency, about 1.93 for
        // the first section.
        const double g = (1.0 + c) / (1.0 + d);
        stages[(size_t)k + 1] = { g, -g * d, c };
    }

    reset();
}

void LinearPhaseSaturatorFilters::reset() noexcept
{
    for (auto& channel : state)
        channel.fill ({ 0.0, 0.0 });
}

void LinearPhaseSaturatorFilters::processBlock (int channel, float* samples, int n) noexcept
{
    if (samples == nullptr || n <= 0 || channel < 0 || channel >= channelCount)
        return;

    // A local copy lets the recursion stay in registers.
    auto local = state[(size_t)channel];
    if (chainKernel == ChainKernel::avx2 && n >= 4 * skew)
        GraveloxSaturatorFilterLanesAvx2::processChainSkewed (stages.data(), local.data(), samples, n);
    else if (chainKernel == ChainKernel::reference)
        for (int i = 0; i < n; ++i)
            samples[i] = runChain (stages.data(), local.data(), samples[i]);
    else
        for (int start = 0; start < n; start += skewSegment)
            processSkewed (stages.data(), local.data(), samples + start, std::min (skewSegment, n - start));
    state[(size_t)channel] = local;
}

void LinearPhaseSaturatorFilters::processStereoBlock (float* l, float* r, int n) noexcept
{
    // Side by side, overlapping buffers would let one channel read samples the other has already
    // written. Touching buffers count as apart: with n = 64, r = l + 64 passes and r = l + 32 does
    // not.
    const bool apart = l != nullptr && r != nullptr && n > 0 && (l + n <= r || r + n <= l);
    if (! apart || chainKernel == ChainKernel::reference)
    {
        processBlock (0, l, n);
        processBlock (1, r, n);
        return;
    }

    // Local copies let the recursions stay in registers.
    auto left = state[0], right = state[1];
    if (chainKernel == ChainKernel::avx2 && n >= 2 * skew)
    {
        GraveloxSaturatorFilterLanesAvx2::processStereoSkewed (stages.data(), left.data(), right.data(), l, r, n);
    }
    else
    {
        const GraveloxSaturatorFilterLanes::Lane lanes[2] = { { stages.data(), left.data(), l },
                                                              { stages.data(), right.data(), r } };
        GraveloxSaturatorFilterLanes::processTwo (lanes, n);
    }
    state[0] = left;
    state[1] = right;
}

// The chain as two halves in the two lanes of SSE2 registers: stages 0 to 2 run sample t while
// stages 3 to 5 run sample t - skew, fed from a buffer of stage 2's outputs. Each lane repeats
// the scalar operations in order, so the result is the scalar chain's bit for bit; the skew
// keeps the halves' dependency off the per-sample critical path. The first skew samples of the
// front half and the last skew samples of the back half run alone.
void LinearPhaseSaturatorFilters::processSkewed (const Stage* k, StageState* m, float* samples, int n) noexcept
{
    constexpr int half = stageCount / 2;
    // The lead-in and the tail each take skew samples, so a shorter block, such as a small last
    // segment, runs scalar.
    if (n < 2 * skew)
    {
        for (int i = 0; i < n; ++i)
            samples[i] = runChain (k, m, samples[i]);
        return;
    }

    // Holds one front-half output per sample, so n must not exceed skewSegment; processBlock cuts
    // longer blocks to fit. Both halves end each segment at the same sample, so the cuts leave the
    // result unchanged.
    double middle[skewSegment];
    const auto front = [k, m] (float input)
    {
        // A NaN or infinity would stay in the recursive state for good.
        double x = std::isfinite (input) ? (double)input : 0.0;
        for (int s = 0; s < half; ++s)
        {
            const double y = k[s].b0 * x + k[s].b1 * m[s].x1 + k[s].a * m[s].y1;
            m[s].x1 = x;
            m[s].y1 = y;
            x = y;
        }
        return x;
    };
    const auto back = [k, m] (double x)
    {
        for (int s = half; s < stageCount; ++s)
        {
            const double y = k[s].b0 * x + k[s].b1 * m[s].x1 + k[s].a * m[s].y1;
            m[s].x1 = x;
            m[s].y1 = y;
            x = y;
        }
        return (float)x;
    };

    // Puts stages 0 to 2 ahead by skew samples while stages 3 to 5 still wait at the start. This
    // has to precede the register loads below, which take the advanced state from m.
    for (int i = 0; i < skew; ++i)
        middle[i] = front (samples[i]);

    __m128d b0[half], b1[half], a[half], x1[half], y1[half];
    for (int s = 0; s < half; ++s)
    {
        const auto& lo = k[s];
        const auto& hi = k[s + half];
        b0[s] = _mm_set_pd (hi.b0, lo.b0);
        b1[s] = _mm_set_pd (hi.b1, lo.b1);
        a[s] = _mm_set_pd (hi.a, lo.a);
        x1[s] = _mm_set_pd (m[s + half].x1, m[s].x1);
        y1[s] = _mm_set_pd (m[s + half].y1, m[s].y1);
    }
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    for (int i = skew; i < n; ++i)
    {
        // A non-finite float fails |v| <= max and enters as 0.
        const __m128 v = _mm_load_ss (samples + i);
        const __m128 clean = _mm_and_ps (v, _mm_cmple_ss (_mm_and_ps (v, magnitude), largest));
        // The low lane takes sample i, the high lane the front half's output for sample i - skew;
        // on the first pass that is middle[0] from the lead-in.
        __m128d x = _mm_loadh_pd (_mm_cvtss_sd (_mm_setzero_pd(), clean), middle + i - skew);
        for (int s = 0; s < half; ++s)
        {
            const __m128d y =
                _mm_add_pd (_mm_add_pd (_mm_mul_pd (b0[s], x), _mm_mul_pd (b1[s], x1[s])), _mm_mul_pd (a[s], y1[s]));
            x1[s] = x;
            y1[s] = y;
            x = y;
        }
        _mm_storel_pd (middle + i, x);
        // Output trails input by skew samples, so writing in place never destroys a sample still
        // to be read.
        samples[i - skew] = (float)_mm_cvtsd_f64 (_mm_unpackhi_pd (x, x));
    }
    // The state must be back in m before the tail runs, because back continues from it there.
    for (int s = 0; s < half; ++s)
    {
        _mm_storel_pd (&m[s].x1, x1[s]);
        _mm_storel_pd (&m[s].y1, y1[s]);
        _mm_storeh_pd (&m[s + half].x1, x1[s]);
        _mm_storeh_pd (&m[s + half].y1, y1[s]);
    }

    for (int i = n - skew; i < n; ++i)
        samples[i] = back (middle[i]);
}

//==============================================================================
bool LinearPhaseSaturatorFilters::laneReady (const Job& job) noexcept
{
    return job.filters != nullptr && job.samples != nullptr && (job.channel == 0 || job.channel == 1);
}

GraveloxSaturatorFilterLanes::Lane LinearPhaseSaturatorFilters::lane (const Job& job) noexcept
{
    // Points at the filter's own state, not a copy, so jobs that run together must not share both
    // filter and channel.
    return { job.filters->stages.data(), job.filters->state[(size_t)job.channel].data(), job.samples };
}

void LinearPhaseSaturatorFilters::processPair (const Job* jobs, int sampleCount) noexcept
{
    if (jobs == nullptr || sampleCount <= 0)
        return;

    if (laneReady (jobs[0]) && laneReady (jobs[1]))
    {
        const GraveloxSaturatorFilterLanes::Lane lanes[2] = { lane (jobs[0]), lane (jobs[1]) };
        GraveloxSaturatorFilterLanes::processTwo (lanes, sampleCount);
        return;
    }

    // One incomplete job sends both through processBlock, which ignores null samples and bad
    // channels; only a null filter has to be skipped here.
    for (int j = 0; j < 2; ++j)
        if (jobs[j].filters != nullptr)
            jobs[j].filters->processBlock (jobs[j].channel, jobs[j].samples, sampleCount);
}

void LinearPhaseSaturatorFilters::processFour (const Job* jobs, int sampleCount) noexcept
{
    if (jobs == nullptr || sampleCount <= 0)
        return;

    // AVX2 code cannot run on a processor without it, hence the check before the call. One
    // incomplete job splits the group, and only its own pair then runs job by job.
    if (GraveloxDSP::cpuFeatures()->avx2 && std::all_of (jobs, jobs + 4, laneReady))
    {
        const GraveloxSaturatorFilterLanes::Lane lanes[4] = { lane (jobs[0]), lane (jobs[1]), lane (jobs[2]),
                                                              lane (jobs[3]) };
        GraveloxSaturatorFilterLanesAvx2::processFour (lanes, sampleCount);
        return;
    }

    processPair (jobs, sampleCount);
    processPair (jobs + 2, sampleCount);
}

void LinearPhaseSaturatorFilters::processBatch (const Job* jobs, int jobCount, int sampleCount, int width) noexcept
{
    if (jobs == nullptr || jobCount <= 0 || sampleCount <= 0)
        return;

    // The index carries on through all three loops, so no job runs twice: 7 jobs at width 4 with
    // AVX2 run as 0 to 3, then 4 and 5, then 6. Width 0 leaves everything to the last loop.
    int j = 0;
    if (width >= 4 && jobCount >= 4 && GraveloxDSP::cpuFeatures()->avx2)
        for (; j + 4 <= jobCount; j += 4)
            processFour (jobs + j, sampleCount);

    if (width >= 2)
        for (; j + 2 <= jobCount; j += 2)
            processPair (jobs + j, sampleCount);

    for (; j < jobCount; ++j)
        if (jobs[j].filters != nullptr)
            jobs[j].filters->processBlock (jobs[j].channel, jobs[j].samples, sampleCount);
}

//==============================================================================
int LinearPhaseSaturatorFilters::decideBatchWidth (double baselineSeconds, const BatchTrial* trials,
                                                   int trialCount) noexcept
{
    int choice = 0;
    double best = baselineSeconds;
    for (int t = 0; trials != nullptr && t < trialCount; ++t)
    {
        // A trial must match and beat the best so far by more than 5 percent. With a baseline of
        // 1.00 s, width 2 at 0.90 s wins; width 4 at 0.87 s then loses, as the limit is 0.855 s.
        if (trials[t].matched && trials[t].seconds < 0.95 * best)
        {
            choice = trials[t].width;
            best = trials[t].seconds;
        }
    }
    return choice;
}

int LinearPhaseSaturatorFilters::measureBatchWidth (BatchChoices& store, const Clock& clock, bool avx2Usable,
                                                    double rate, int blockSize, int jobs)
{
    // Held during the whole measurement, so a second caller with the same key waits and finds the
    // stored result instead of disturbing the timing.
    const std::lock_guard<std::mutex> guard (store.lock);

    const int block = std::clamp (blockSize, 16, 1024);
    const int count = std::clamp (jobs, 2, 10);
    // A NaN key would break the map's ordering; every non-finite rate prepares at 8000 anyway.
    const auto key = std::make_tuple (std::isfinite (rate) ? rate : 0.0, block, count);
    if (const auto found = store.choices.find (key); found != store.choices.end())
        return found->second;

    // Two identical job sets: the first is timed, the second is the one-job-at-a-time reference.
    const size_t objects = (size_t)(count + 1) / 2;
    std::vector<LinearPhaseSaturatorFilters> timedFilters (objects), referenceFilters (objects);
    std::vector<float> timedData ((size_t)count * trialBufferLength), referenceData (timedData.size());
    std::vector<Job> timedJobs ((size_t)count), referenceJobs ((size_t)count);
    for (int j = 0; j < count; ++j)
    {
        const size_t offset = (size_t)j * trialBufferLength;
        timedJobs[(size_t)j] = { &timedFilters[(size_t)j / 2], j & 1, timedData.data() + offset };
        referenceJobs[(size_t)j] = { &referenceFilters[(size_t)j / 2], j & 1, referenceData.data() + offset };
    }

    // The test signal runs on across the blocks of an attempt; every attempt sees the same one.
    const size_t signalLength = (size_t)trialBlocks * (size_t)block;
    std::vector<float> signal ((size_t)count * signalLength);
    // Frequency and offset differ per job, so a lane that received another job's samples would
    // fail the comparison.
    for (int j = 0; j < count; ++j)
        for (size_t n = 0; n < signalLength; ++n)
            signal[(size_t)j * signalLength + n] =
                (float)(0.31 * std::sin ((double)n * (0.012 + 0.006 * j)) + 0.04 * j);

    const auto runAttempts = [&] (int width, bool& matched)
    {
        double best = std::numeric_limits<double>::infinity();
        matched = true;
        for (int attempt = 0; attempt < trialAttempts; ++attempt)
        {
            for (size_t i = 0; i < objects; ++i)
            {
                timedFilters[i].prepare (rate);
                referenceFilters[i].prepare (rate);
            }

            double total = 0.0;
            size_t n0 = 0;
            for (int b = 0; b < trialBlocks; ++b)
            {
                for (int j = 0; j < count; ++j)
                    std::copy_n (signal.data() + (size_t)j * signalLength + n0, block, timedJobs[(size_t)j].samples);
                // Copied before the timed run, which overwrites its input in place.
                std::copy (timedData.begin(), timedData.end(), referenceData.begin());

                const double start = clock();
                processBatch (timedJobs.data(), count, block, width);
                total += clock() - start;
                processBatch (referenceJobs.data(), count, block, 0);

                if (width > 0)
                    for (int j = 0; j < count; ++j)
                        for (int i = 0; i < block; ++i)
                        {
                            const float a = timedJobs[(size_t)j].samples[i];
                            const float r = referenceJobs[(size_t)j].samples[i];
                            // The negated comparison also rejects a NaN difference, which a plain
                            // "greater than" test would let pass.
                            if (! std::isfinite (a) || ! (std::abs (a - r) <= trialTolerance))
                                matched = false;
                        }
                n0 += (size_t)block;
            }
            // The shortest attempt is the one least disturbed by other work on the machine.
            best = std::min (best, total);
        }
        return best;
    };

    bool baselineMatched = true;
    const double baseline = runAttempts (0, baselineMatched);

    BatchTrial trials[2]{};
    int trialCount = 0;
    // Ascending, because decideBatchWidth judges the trials in order. Three jobs try width 2 only,
    // and without AVX2 processBatch would merely run width 4 as pairs again.
    for (const int width : { 2, 4 })
    {
        if (width > count || (width == 4 && ! avx2Usable))
            continue;
        bool matched = true;
        const double seconds = runAttempts (width, matched);
        trials[trialCount++] = { width, seconds, matched };
    }

    const int choice = decideBatchWidth (baseline, trials, trialCount);
    store.choices[key] = choice;
    return choice;
}

// Not for the audio thread: a new combination locks, allocates and times up to 216 blocks (3
// widths, 3 attempts, 24 blocks), each followed by a reference run.
int LinearPhaseSaturatorFilters::benchmarkBatch (double rate, int blockSize, int jobs) noexcept
{
    static BatchChoices store;
    const Clock steadySeconds = []
    { return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(); };
    try
    {
        return measureBatchWidth (store, steadySeconds, GraveloxDSP::cpuFeatures()->avx2, rate, blockSize, jobs);
    }
    catch (...)
    {
        // Out of memory in the trial: one job at a time is always right.
        return 0;
    }
}
