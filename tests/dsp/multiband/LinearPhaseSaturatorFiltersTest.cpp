/*
 * Checks a filter chain, a DC blocker followed by five first-order sections, against independent
 * maths and then against itself. Reference rebuilds coefficients and frequency response from pole
 * and zero frequencies, and NaiveChain runs the difference equations one sample at a time. With
 * processSample tied to these, it becomes the yardstick for the block and stereo paths, and
 * processBlock in turn for the pair, four-lane and batch paths, which must match exactly in output
 * and stored state. The choice of batch width is tested with a scripted clock wherever a known
 * decision is expected.
 */
#include "dsp/multiband/LinearPhaseSaturatorFilters.h"
#include "support/Signals.h"

#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Filters = LinearPhaseSaturatorFilters;

constexpr double pi = 3.14159265358979323846;

/** Pole and zero of one stage as the design states them (Hz); the DC blocker has its zero at DC. */
struct Corner
{
    double poleHz, zeroHz;
};

// Entry k is compared with filter stage k + 1, because stage 0 is the DC blocker, so the order
// here has to follow the order of the chain.
const Corner sectionCorners[5] = {
    { 3.8, 7.32255 }, { 7.89999, 7.32255 }, { 10.40891, 7.32255 }, { 13.000001, 21.04825 }, { 26.79287, 21.04825 }
};

/** Independent coefficients: DC blocker {p, b}, sections {c, d, g}. */
struct Reference
{
    double p, b;
    double c[5], d[5], g[5];

    explicit Reference (double rate)
    {
        // Rates under 8000 Hz are raised to 8000, so 4000 gives the same coefficients as 8000. The
        // rate must be a number: std::max would hand a NaN first argument straight back.
        const double fs = std::max (rate, 8000.0);
        // The constant is 2 pi times 2.6 Hz, which makes this the same exp(-2 pi f / fs) mapping
        // that the sections use below.
        p = std::exp (-16.336281798666924 / fs);
        // Scales the blocker to unit gain at Nyquist: there zInv is -1 and the response becomes 2b
        // / (1 + p), which is 1.
        b = (1.0 + p) * 0.5;
        for (int k = 0; k < 5; ++k)
        {
            c[k] = std::exp (-2.0 * pi * sectionCorners[k].poleHz / fs);
            d[k] = std::exp (-2.0 * pi * sectionCorners[k].zeroHz / fs);
            // Same scaling for a section, since g (1 + d) / (1 + c) is 1 at Nyquist. The gain near
            // DC is then roughly zero frequency over pole frequency, about 7.32 / 3.8 = 1.93 for
            // the first section.
            g[k] = (1.0 + c[k]) / (1.0 + d[k]);
        }
    }

    /** Chain response at f Hz from the transfer functions. */
    std::complex<double> response (double f, double fs) const
    {
        // A delay of one sample at f Hz. At f = 0 it is exactly 1, so the blocker's factor 1 -
        // zInv makes the whole response zero.
        const std::complex<double> zInv = std::polar (1.0, -2.0 * pi * f / fs);
        std::complex<double> h = b * (1.0 - zInv) / (1.0 - p * zInv);
        for (int k = 0; k < 5; ++k)
            h *= g[k] * (1.0 - d[k] * zInv) / (1.0 - c[k] * zInv);
        return h;
    }
};

/** Naive per-sample chain written from the difference equations. */
struct NaiveChain
{
    Reference r;
    // x1 and y0 are the blocker's last input and output; in[k] and y[k] are the same for section
    // k. All of it stays in double, so rounding to float never feeds back.
    double x1 = 0, y0 = 0, y[5]{}, in[5]{};

    explicit NaiveChain (double rate)
        : r (rate)
    {
    }

    float process (float input)
    {
        // A NaN or infinity counts as silence. Once in y0 it would circulate through the feedback
        // for good.
        const double x = std::isfinite (input) ? (double)input : 0.0;
        y0 = r.p * y0 + r.b * (x - x1);
        x1 = x;
        double prev = y0;
        for (int k = 0; k < 5; ++k)
        {
            // in[k] still holds the previous input at this point and y[k] on the right is the
            // previous output, so in[k] may only be replaced after this line.
            y[k] = r.c[k] * y[k] + r.g[k] * prev - r.g[k] * r.d[k] * in[k];
            in[k] = prev;
            prev = y[k];
        }
        return (float)prev;
    }
};

// Equal length and seed have to give equal data: the batch tests build two job sets separately and
// then compare them sample by sample.
std::vector<float> noise (int n, unsigned seed)
{
    return GraveloxTest::noise (n, seed, 1.0f);
}

// Covers both memories of every stage in every channel, since a bad value can sit in a late stage
// before it shows in the output.
bool stateFinite (const Filters& f)
{
    for (const auto& channel : f.state)
        for (const auto& s : channel)
            if (! std::isfinite (s.x1) || ! std::isfinite (s.y1))
                return false;
    return true;
}

// Turns the case name into the test's name suffix. GoogleTest accepts only letters, digits and
// underscores there and wants each one unique within an instantiation, hence spellings such as
// At44k1.
template <typename T> std::string nameOf (const T& info)
{
    return std::string (info.param.name);
}

//==============================================================================
struct RateCase
{
    const char* name;
    double rate;
};

// Lets GoogleTest print the case by name in failure messages; without such an overload it would
// dump the bytes of the struct. The other case types below have one for the same reason.
std::ostream& operator<< (std::ostream& os, const RateCase& c)
{
    return os << c.name;
}

class SaturatorFilterCoefficients : public ::testing::TestWithParam<RateCase>
{
};

// Ties the sign convention down: a is the feedback factor added to the output, and b1 carries its
// own minus sign, so a stage computes b0 x + b1 x1 + a y1.
TEST_P (SaturatorFilterCoefficients, MatchDesignFormulas)
{
    const auto& c = GetParam();
    Filters f;
    f.prepare (c.rate);
    const Reference r (c.rate);

    // The stored rate is the raised one, so the 4000 Hz case must read back 8000.
    EXPECT_EQ (f.sampleRate, std::max (c.rate, 8000.0));
    EXPECT_NEAR (f.stages[0].b0, r.b, 1e-15);
    EXPECT_NEAR (f.stages[0].b1, -r.b, 1e-15);
    EXPECT_NEAR (f.stages[0].a, r.p, 1e-15);
    for (int k = 0; k < 5; ++k)
    {
        const auto& s = f.stages[(size_t)k + 1];
        EXPECT_NEAR (s.b0, r.g[k], 1e-15) << k;
        EXPECT_NEAR (s.b1, -r.g[k] * r.d[k], 1e-15) << k;
        EXPECT_NEAR (s.a, r.c[k], 1e-15) << k;
    }
}

// At DC a stage's numerator is b0 + b1, which must cancel to exactly 0 for the blocker and not
// merely come close. At Nyquist the previous sample has the opposite sign, which turns the gain
// into (b0 - b1) / (1 + a).
TEST_P (SaturatorFilterCoefficients, EveryStagePassesNyquistAtUnitGainAndBlockerRemovesDc)
{
    Filters f;
    f.prepare (GetParam().rate);
    EXPECT_EQ (f.stages[0].b0 + f.stages[0].b1, 0.0);
    for (const auto& s : f.stages)
        EXPECT_NEAR ((s.b0 - s.b1) / (1.0 + s.a), 1.0, 1e-14);
}

INSTANTIATE_TEST_SUITE_P (Rates, SaturatorFilterCoefficients,
                          ::testing::Values (RateCase{ "Below8k", 4000.0 }, RateCase{ "At8k", 8000.0 },
                                             RateCase{ "At44k1", 44100.0 }, RateCase{ "At48k", 48000.0 },
                                             RateCase{ "At96k", 96000.0 }, RateCase{ "At192k", 192000.0 }),
                          nameOf<::testing::TestParamInfo<RateCase>>);

// Infinity falls back to 8000 Hz just as NaN does, although it is above the floor. Comparing for
// equality shows that the floor rate itself is used and not something near it.
TEST (SaturatorFilterPrepare, LowAndNonFiniteRatesUseTheFloor)
{
    Filters at8k, low, nan, inf;
    at8k.prepare (8000.0);
    low.prepare (4000.0);
    nan.prepare (std::numeric_limits<double>::quiet_NaN());
    inf.prepare (std::numeric_limits<double>::infinity());
    for (const Filters* f : { &low, &nan, &inf })
        for (size_t s = 0; s < (size_t)Filters::stageCount; ++s)
        {
            EXPECT_EQ (f->stages[s].b0, at8k.stages[s].b0);
            EXPECT_EQ (f->stages[s].b1, at8k.stages[s].b1);
            EXPECT_EQ (f->stages[s].a, at8k.stages[s].a);
        }
}

// A filter must be usable without a call to prepare; the shared-buffer stereo test further down
// relies on that.
TEST (SaturatorFilterPrepare, StartsPreparedAt48k)
{
    Filters constructed, prepared;
    prepared.prepare (48000.0);
    EXPECT_EQ (constructed.sampleRate, 48000.0);
    for (size_t s = 0; s < (size_t)Filters::stageCount; ++s)
    {
        EXPECT_EQ (constructed.stages[s].b0, prepared.stages[s].b0);
        EXPECT_EQ (constructed.stages[s].b1, prepared.stages[s].b1);
        EXPECT_EQ (constructed.stages[s].a, prepared.stages[s].a);
    }
}

// The second prepare uses the same rate on purpose: the state has to be cleared even when no
// coefficient changes.
TEST (SaturatorFilterPrepare, ClearsBothChannels)
{
    Filters f;
    f.prepare (48000.0);
    for (int i = 0; i < 100; ++i)
    {
        f.processSample (0, 0.5f);
        f.processSample (1, -0.25f);
    }
    f.prepare (48000.0);
    for (const auto& channel : f.state)
        for (const auto& s : channel)
        {
            EXPECT_EQ (s.x1, 0.0);
            EXPECT_EQ (s.y1, 0.0);
        }
}

//==============================================================================
struct SineCase
{
    const char* name;
    double rate, frequency;
    // Whole cycles to measure over. Choose it so that cycles * rate / frequency is an integer, or
    // the sums below pick up a leftover part of a cycle.
    int cycles;
};

std::ostream& operator<< (std::ostream& os, const SineCase& c)
{
    return os << c.name;
}

class SaturatorFilterResponse : public ::testing::TestWithParam<SineCase>
{
};

// Measures the gain by correlating the output with a sine and a cosine of the input frequency.
// After 1.5 s the 2.6 Hz pole has decayed to about exp(-24.5), or 2e-11, so what remains of the
// start-up transient is far below the tolerance.
TEST_P (SaturatorFilterResponse, SteadySineGainMatchesTransferFunction)
{
    const auto& c = GetParam();
    Filters f;
    f.prepare (c.rate);

    // Settle for 1.5 s (the slowest pole is 2.6 Hz), then measure over whole cycles.
    const int settle = (int)(1.5 * c.rate);
    // For 441 Hz at 44100 Hz and 20 cycles this gives 2000 samples, with nothing lost to rounding.
    const int window = (int)std::lround (c.cycles * c.rate / c.frequency);
    const double w = 2.0 * pi * c.frequency / c.rate;
    double sinSum = 0.0, cosSum = 0.0;
    for (int n = 0; n < settle + window; ++n)
    {
        const float y = f.processSample (0, (float)(0.5 * std::sin (w * n)));
        if (n >= settle)
        {
            sinSum += y * std::sin (w * n);
            cosSum += y * std::cos (w * n);
        }
    }
    // A sine of amplitude A sums to A * window / 2 against its own phase, hence the factor 2 /
    // window; hypot removes the phase shift and 0.5 is the input amplitude.
    const double gain = 2.0 * std::hypot (sinSum, cosSum) / window / 0.5;
    const double expected = std::abs (Reference (c.rate).response (c.frequency, c.rate));
    // The tolerance is relative, so the strongly attenuated 1 Hz case is held to the same
    // precision as the passband.
    EXPECT_NEAR (gain, expected, 2e-5 * expected);

    // The passband is flat: within 0.005 dB from 200 Hz up.
    if (c.frequency >= 200.0)
    {
        // 0.005 dB is a factor of about 1.00058, which is where 6e-4 comes from.
        EXPECT_NEAR (gain, 1.0, 6e-4);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Sines, SaturatorFilterResponse,
    ::testing::Values (SineCase{ "OneHertz", 48000.0, 1.0, 1 }, SineCase{ "FiveHertz", 48000.0, 5.0, 2 },
                       SineCase{ "TwentyHertz", 48000.0, 20.0, 4 }, SineCase{ "Hundred", 48000.0, 100.0, 10 },
                       SineCase{ "TwoHundred", 48000.0, 200.0, 10 }, SineCase{ "OneKilohertz", 48000.0, 1000.0, 50 },
                       SineCase{ "At44k1", 44100.0, 441.0, 20 }, SineCase{ "Twelve96k", 96000.0, 12000.0, 100 },
                       SineCase{ "NearNyquist", 48000.0, 16000.0, 100 }),
    nameOf<::testing::TestParamInfo<SineCase>>);

// Two seconds of a constant on channel 1. The blocker's memory of the initial step has died away
// by then, so only rounding residue may be left.
TEST (SaturatorFilterResponse, RemovesDc)
{
    Filters f;
    f.prepare (48000.0);
    float y = 0.0f;
    for (int n = 0; n < 96000; ++n)
        y = f.processSample (1, 0.5f);
    EXPECT_LT (std::abs (y), 1e-7f);
}

//==============================================================================
struct NonFiniteCase
{
    const char* name;
    float value;
};

std::ostream& operator<< (std::ostream& os, const NonFiniteCase& c)
{
    return os << c.name;
}

class SaturatorFilterNonFinite : public ::testing::TestWithParam<NonFiniteCase>
{
};

// Runs one filter on the damaged input and another on the same input with zeros in those places.
// Equal output at every sample shows that the bad value acted as silence at once and left no trace
// later.
TEST_P (SaturatorFilterNonFinite, EntersAsZeroAndNeverReachesTheState)
{
    auto input = noise (2000, 3);
    auto zeroed = input;
    // Covers the first and the last sample, and neighbouring pairs, where the second bad value
    // arrives while the first is still the previous input.
    for (const int at : { 0, 1, 700, 701, 1999 })
    {
        input[(size_t)at] = GetParam().value;
        zeroed[(size_t)at] = 0.0f;
    }

    Filters f, ref;
    f.prepare (48000.0);
    ref.prepare (48000.0);
    for (size_t n = 0; n < input.size(); ++n)
    {
        const float y = f.processSample (1, input[n]);
        // The equality alone already rejects NaN, which compares unequal to everything; the checks
        // after it also rule out infinities and look inside the state.
        ASSERT_EQ (y, ref.processSample (1, zeroed[n])) << n;
        ASSERT_TRUE (std::isfinite (y)) << n;
        ASSERT_TRUE (stateFinite (f)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Values, SaturatorFilterNonFinite,
                          ::testing::Values (NonFiniteCase{ "QuietNaN", std::numeric_limits<float>::quiet_NaN() },
                                             NonFiniteCase{ "PlusInfinity", std::numeric_limits<float>::infinity() },
                                             NonFiniteCase{ "MinusInfinity", -std::numeric_limits<float>::infinity() }),
                          nameOf<::testing::TestParamInfo<NonFiniteCase>>);

//==============================================================================
struct ChunkCase
{
    const char* name;
    int maxChunk; ///< 0 = one block
};

std::ostream& operator<< (std::ostream& os, const ChunkCase& c)
{
    return os << c.name;
}

class SaturatorFilterChunks : public ::testing::TestWithParam<ChunkCase>
{
};

// Cutting the signal into blocks must not change a single bit, so the state carried between calls
// has to be complete.
TEST_P (SaturatorFilterChunks, BlocksEqualSampleBySampleAndNaiveChain)
{
    const auto& c = GetParam();
    const auto input = noise (3001, 11);

    Filters perSample;
    perSample.prepare (44100.0);
    NaiveChain naive (44100.0);
    std::vector<float> expected (input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        expected[n] = perSample.processSample (0, input[n]);
        // Only a tolerance here, because the naive chain may round in a different order; the
        // comparison of blocks with single samples further down is exact.
        ASSERT_NEAR (expected[n], naive.process (input[n]), 1e-6f) << n;
    }

    Filters chunked;
    chunked.prepare (44100.0);
    auto data = input;
    int pos = 0, step = 0;
    while (pos < (int)data.size())
    {
        const int left = (int)data.size() - pos;
        // Lengths vary from call to call: a maximum of 7 gives 1, 2, 3 up to 7 and starts over,
        // while 300 gives 1, 30, 59 and so on. The last block is cut to what is left.
        const int n = c.maxChunk == 0 ? left : std::min (left, 1 + (step++ * 29) % c.maxChunk);
        chunked.processBlock (0, data.data() + pos, n);
        pos += n;
    }
    for (size_t n = 0; n < data.size(); ++n)
        ASSERT_EQ (data[n], expected[n]) << n;
    EXPECT_EQ (chunked.state[1][0].x1, 0.0); // the other channel is untouched
}

INSTANTIATE_TEST_SUITE_P (Chunks, SaturatorFilterChunks,
                          ::testing::Values (ChunkCase{ "OneBlock", 0 }, ChunkCase{ "SingleSamples", 1 },
                                             ChunkCase{ "UnevenShort", 7 }, ChunkCase{ "UnevenLong", 300 }),
                          nameOf<::testing::TestParamInfo<ChunkCase>>);

// Each call breaks one precondition: a channel past the end, a negative channel, a zero length, a
// negative length and a null buffer. All must return without touching samples or state.
TEST (SaturatorFilterChunks, InvalidChannelOrLengthChangesNothing)
{
    Filters f;
    f.prepare (48000.0);
    auto data = noise (16, 5);
    const auto before = data;
    f.processBlock (2, data.data(), 16);
    f.processBlock (-1, data.data(), 16);
    f.processBlock (0, data.data(), 0);
    f.processBlock (0, data.data(), -4);
    f.processBlock (0, nullptr, 16);
    EXPECT_EQ (data, before);
    EXPECT_TRUE (stateFinite (f));
    EXPECT_EQ (f.state[0][0].x1, 0.0);
}

//==============================================================================
// Batch paths: every job must come out exactly as if it had been run alone, whatever the grouping.

/** Jobs over (jobCount + 1) / 2 filter objects at mixed rates, with non-finite samples sprinkled in. */
struct JobSet
{
    // Held by pointer because the jobs keep raw filter addresses, which must survive growth of
    // this vector. The jobs point into data as well, so they are valid only as long as the set
    // lives.
    std::vector<std::unique_ptr<Filters>> filters;
    std::vector<std::vector<float>> data;
    std::vector<Filters::Job> jobs;

    JobSet (int jobCount, int length, unsigned seed)
    {
        const double rates[3] = { 48000.0, 44100.0, 96000.0 };
        for (int i = 0; i < (jobCount + 1) / 2; ++i)
        {
            filters.push_back (std::make_unique<Filters>());
            filters.back()->prepare (rates[i % 3]);
        }
        for (int j = 0; j < jobCount; ++j)
        {
            // At least one sample is made even for length 0, so that every job has a real buffer
            // to point to.
            data.push_back (noise (std::max (length, 1), seed + (unsigned)j));
            auto& d = data.back();
            // Short sets stay usable: up to 2 samples get no bad value, 3 to 5 get a NaN, and
            // longer ones also get minus infinity at the end. The NaN position moves with the job,
            // so the lanes of a group do not all meet one at the same sample.
            if (length > 2)
                d[(size_t)(j % length)] = std::numeric_limits<float>::quiet_NaN();
            if (length > 5)
                d[(size_t)length - 1] = -std::numeric_limits<float>::infinity();
        }
        // Jobs 2i and 2i + 1 are the two channels of filter i. Jobs 0 to 3 therefore span a 48 kHz
        // and a 44.1 kHz filter, which forces a group of four to use separate coefficients per
        // lane.
        for (int j = 0; j < jobCount; ++j)
            jobs.push_back ({ filters[(size_t)j / 2].get(), j & 1, data[(size_t)j].data() });
    }
};

// Compares the first length samples and then the state of every job; length 0 checks the state
// alone. A failed ASSERT leaves only this helper, so the calling test carries on.
void expectSameAsSingles (const JobSet& batched, const JobSet& singles, int length)
{
    for (size_t j = 0; j < batched.jobs.size(); ++j)
    {
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (batched.data[j][(size_t)i], singles.data[j][(size_t)i]) << "job " << j << " sample " << i;
        const auto& a = batched.filters[j / 2]->state[j & 1];
        const auto& b = singles.filters[j / 2]->state[j & 1];
        for (size_t s = 0; s < a.size(); ++s)
        {
            ASSERT_EQ (a[s].x1, b[s].x1) << j;
            ASSERT_EQ (a[s].y1, b[s].y1) << j;
        }
    }
}

struct BatchCase
{
    const char* name;
    int jobCount, width, length, calls;
};

std::ostream& operator<< (std::ostream& os, const BatchCase& c)
{
    return os << c.name;
}

class SaturatorFilterBatch : public ::testing::TestWithParam<BatchCase>
{
};

// Processes the same signal in several calls, so the state left by one grouped call is the
// starting point of the next and any error in it spreads into later samples.
TEST_P (SaturatorFilterBatch, EqualsEveryJobRunAlone)
{
    const auto& c = GetParam();
    JobSet batched (c.jobCount, c.length * c.calls, 21), singles (c.jobCount, c.length * c.calls, 21);

    for (int call = 0; call < c.calls; ++call)
    {
        // Fresh copies each time round, because the offset below counts from the start of the data
        // and would add up if the original jobs were moved.
        std::vector<Filters::Job> a = batched.jobs, b = singles.jobs;
        for (auto& job : a)
            job.samples += call * c.length;
        for (auto& job : b)
        {
            job.samples += call * c.length;
            job.filters->processBlock (job.channel, job.samples, c.length);
        }
        Filters::processBatch (a.data(), c.jobCount, c.length, c.width);
    }
    expectSameAsSingles (batched, singles, c.length * c.calls);
    for (const auto& f : batched.filters)
        EXPECT_TRUE (stateFinite (*f));
}

// Job counts that do not divide by the width leave a remainder: 7 jobs at width 4 leave 3, and at
// width 2 leave 1. Width 0 stands for no grouping, and the lengths 1, 5 and 1023 are ones that no
// even unrolling fits.
INSTANTIATE_TEST_SUITE_P (
    Groupings, SaturatorFilterBatch,
    ::testing::Values (BatchCase{ "SevenJobsWidthFour", 7, 4, 256, 3 }, BatchCase{ "SevenJobsWidthTwo", 7, 2, 256, 3 },
                       BatchCase{ "SevenJobsWidthZero", 7, 0, 256, 3 }, BatchCase{ "TenJobsWidthFour", 10, 4, 64, 4 },
                       BatchCase{ "ThreeJobsWidthFour", 3, 4, 100, 2 }, BatchCase{ "OneJobWidthTwo", 1, 2, 50, 2 },
                       BatchCase{ "WidthFourOneSample", 8, 4, 1, 5 }, BatchCase{ "WidthTwoOddLength", 4, 2, 5, 3 },
                       BatchCase{ "WidthFourLength1023", 4, 4, 1023, 1 }),
    nameOf<::testing::TestParamInfo<BatchCase>>);

// Zero and negative lengths must leave both samples and state alone, through the batch entry and
// through both kernels called directly.
TEST (SaturatorFilterBatch, NoSamplesChangesNothing)
{
    for (const int length : { 0, -3 })
        for (const int width : { 0, 2, 4 })
        {
            JobSet batched (6, 32, 4), untouched (6, 32, 4);
            // Gives channel 0 a state other than zero, so that a call which wrongly cleared or
            // stored state would be noticed. The untouched set gets the same samples.
            for (auto& f : batched.filters)
                for (int i = 0; i < 10; ++i)
                    f->processSample (0, 0.5f);
            for (auto& f : untouched.filters)
                for (int i = 0; i < 10; ++i)
                    f->processSample (0, 0.5f);
            Filters::processBatch (batched.jobs.data(), 6, length, width);
            Filters::processPair (batched.jobs.data(), length);
            Filters::processFour (batched.jobs.data(), length);
            for (size_t j = 0; j < 6; ++j) // bitwise, as the data holds a NaN
                ASSERT_EQ (std::memcmp (batched.data[j].data(), untouched.data[j].data(), 32 * sizeof (float)), 0) << j;
            expectSameAsSingles (batched, untouched, 0);
        }
}

struct KernelCase
{
    const char* name;
    // A negative length runs the whole list in the test. Any other value picks that one entry, so
    // it has to appear in the list or nothing is run.
    int lanes, length;
};

std::ostream& operator<< (std::ostream& os, const KernelCase& c)
{
    return os << c.name;
}

class SaturatorFilterKernels : public ::testing::TestWithParam<KernelCase>
{
};

// Calls the kernels directly, without the grouping logic, at lengths around multiples of four. The
// four-lane kernel needs AVX2, so its case is skipped on a CPU without it.
TEST_P (SaturatorFilterKernels, LanesEqualScalarAtAwkwardLengths)
{
    const auto& c = GetParam();
    if (c.lanes == 4 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "AVX2 not usable";

    for (const int length : { 0, 1, 3, 4, 5, 1023 })
    {
        if (c.length >= 0 && length != c.length)
            continue;
        JobSet vector (c.lanes, length, 33), scalar (c.lanes, length, 33);
        // Two calls, so the second starts from the state the kernel stored.
        for (int call = 0; call < 2; ++call)
        {
            if (c.lanes == 4)
                Filters::processFour (vector.jobs.data(), length);
            else
                Filters::processPair (vector.jobs.data(), length);
            // The sample pointers are not moved between the two calls, so the second one filters
            // the result of the first, in place, on both sides.
            for (auto& job : scalar.jobs)
                job.filters->processBlock (job.channel, job.samples, length);
        }
        expectSameAsSingles (vector, scalar, length);
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, SaturatorFilterKernels,
                          ::testing::Values (KernelCase{ "Pair", 2, -1 }, KernelCase{ "Four", 4, -1 }),
                          nameOf<::testing::TestParamInfo<KernelCase>>);

struct ChainKernelCase
{
    const char* name;
    Filters::ChainKernel kernel;
};

std::ostream& operator<< (std::ostream& os, const ChainKernelCase& c)
{
    return os << c.name;
}

class SaturatorFilterChainKernels : public ::testing::TestWithParam<ChainKernelCase>
{
};

// Every chain kernel against processSample on both channels, over calls of awkward lengths
// (around the skew, the segment and the vector cut-over), with non-finite inputs and a new rate.
TEST_P (SaturatorFilterChainKernels, BlocksEqualSampleBySampleExactly)
{
    const auto& c = GetParam();
    if (c.kernel == Filters::ChainKernel::avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "AVX2 not usable";

    const int lengths[] = { 0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 513, 1023 };
    int total = 0;
    for (int n : lengths)
        total += n;
    std::vector<float> input[2] = { noise (total, 5), noise (total, 6) };
    // A step of 211 is odd, so the hits alternate between channels: sample 3 puts NaN in channel
    // 1, sample 214 minus infinity in channel 0, sample 425 NaN in channel 1 again.
    for (int i = 3; i < total; i += 211)
        input[i % 2][(size_t)i] =
            (i / 211) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();

    for (const double rate : { 44100.0, 384000.0 })
    {
        Filters tested, reference;
        tested.prepare (rate);
        // Has to come after prepare, which picks a kernel by itself and would overwrite this
        // choice.
        tested.chainKernel = c.kernel;
        reference.prepare (rate);
        std::vector<float> data[2] = { input[0], input[1] };
        int at = 0;
        for (int n : lengths)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                tested.processBlock (ch, data[ch].data() + at, n);
                // The block was filtered in place, so the reference reads from the untouched
                // input. It runs just as far as the block, which keeps both states in step for the
                // next call.
                for (int i = at; i < at + n; ++i)
                    ASSERT_EQ (data[ch][(size_t)i], reference.processSample (ch, input[ch][(size_t)i]))
                        << "rate " << rate << " channel " << ch << " sample " << i << " call of " << n;
            }
            at += n;
        }
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t s = 0; s < (size_t)Filters::stageCount; ++s)
            {
                EXPECT_EQ (tested.state[ch][s].x1, reference.state[ch][s].x1);
                EXPECT_EQ (tested.state[ch][s].y1, reference.state[ch][s].y1);
            }
    }
}

INSTANTIATE_TEST_SUITE_P (Kernels, SaturatorFilterChainKernels,
                          ::testing::Values (ChainKernelCase{ "Reference", Filters::ChainKernel::reference },
                                             ChainKernelCase{ "Sse2", Filters::ChainKernel::sse2 },
                                             ChainKernelCase{ "Avx2", Filters::ChainKernel::avx2 }),
                          nameOf<::testing::TestParamInfo<ChainKernelCase>>);

class SaturatorFilterStereo : public ::testing::TestWithParam<ChainKernelCase>
{
};

// processStereoBlock with every chain kernel against processSample on each channel (the two
// single calls' result), over awkward lengths around the skew, with non-finite inputs, two rates
// and a start from an arbitrary state (one not reached by filtering).
TEST_P (SaturatorFilterStereo, EqualsTwoSingleCallsExactly)
{
    const auto& c = GetParam();
    if (c.kernel == Filters::ChainKernel::avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "AVX2 not usable";

    const int lengths[] = { 17, 0, 1, 3, 15, 16, 24, 31, 511, 512, 1023, 40 };
    int total = 0;
    for (int n : lengths)
        total += n;
    std::vector<float> input[2] = { noise (total, 15), noise (total, 16) };
    // Both channels meet both kinds: samples 2 and 99 put NaN in channels 0 and 1, samples 196 and
    // 293 put infinity there, and the pattern then repeats.
    for (int i = 2; i < total; i += 97)
        input[(i / 97) % 2][(size_t)i] =
            (i / 194) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    for (const double rate : { 44100.0, 384000.0 })
        for (const bool arbitraryState : { false, true })
        {
            Filters tested, reference;
            tested.prepare (rate);
            tested.chainKernel = c.kernel;
            reference.prepare (rate);
            // In a chain started from zero, the last input of a stage equals the last output of
            // the stage before it. Random values break that relation, so a kernel that loads only
            // one of the two and assumes the other is caught.
            if (arbitraryState)
            {
                std::mt19937 rng (21);
                std::uniform_real_distribution<double> d (-0.5, 0.5);
                for (auto& channel : tested.state)
                    for (auto& stage : channel)
                        stage = { d (rng), d (rng) };
                reference.state = tested.state;
            }
            std::vector<float> data[2] = { input[0], input[1] };
            int at = 0;
            for (int n : lengths)
            {
                tested.processStereoBlock (data[0].data() + at, data[1].data() + at, n);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = at; i < at + n; ++i)
                    {
                        const float expected = reference.processSample (ch, input[ch][(size_t)i]);
                        // Compares bits, because a plain comparison would treat 0 and -0 as equal.
                        ASSERT_EQ (0, std::memcmp (&data[ch][(size_t)i], &expected, sizeof (float)))
                            << "rate " << rate << " channel " << ch << " sample " << i << " call of " << n;
                    }
                // Checked after every call and not just at the end, so that a wrong state is
                // reported with the block length that caused it.
                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t s = 0; s < (size_t)Filters::stageCount; ++s)
                    {
                        ASSERT_EQ (tested.state[ch][s].x1, reference.state[ch][s].x1) << "call of " << n;
                        ASSERT_EQ (tested.state[ch][s].y1, reference.state[ch][s].y1) << "call of " << n;
                    }
                at += n;
            }
        }
}

// The same buffer for both channels takes the two calls in order.
TEST_P (SaturatorFilterStereo, SameBufferRunsChannelZeroThenOne)
{
    const auto& c = GetParam();
    if (c.kernel == Filters::ChainKernel::avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "AVX2 not usable";
    Filters tested, reference;
    tested.chainKernel = c.kernel;
    auto a = noise (300, 3), b = a;
    // Channel 1 must filter the finished result of channel 0. Running the two side by side, as is
    // possible for separate buffers, would mix filtered and unfiltered samples.
    tested.processStereoBlock (a.data(), a.data(), 300);
    reference.processBlock (0, b.data(), 300);
    reference.processBlock (1, b.data(), 300);
    EXPECT_EQ (0, std::memcmp (a.data(), b.data(), sizeof (float) * a.size()));
}

INSTANTIATE_TEST_SUITE_P (Kernels, SaturatorFilterStereo,
                          ::testing::Values (ChainKernelCase{ "Reference", Filters::ChainKernel::reference },
                                             ChainKernelCase{ "Sse2", Filters::ChainKernel::sse2 },
                                             ChainKernelCase{ "Avx2", Filters::ChainKernel::avx2 }),
                          nameOf<::testing::TestParamInfo<ChainKernelCase>>);

// Starts from the reference kernel so that the expected value can only have come from prepare.
TEST (SaturatorFilterChainKernels, PrepareChoosesTheWidestTheCpuHas)
{
    Filters f;
    f.chainKernel = Filters::ChainKernel::reference;
    f.prepare (48000.0);
    EXPECT_EQ (f.chainKernel,
               GraveloxDSP::cpuFeatures()->avx2 ? Filters::ChainKernel::avx2 : Filters::ChainKernel::sse2);
}

//==============================================================================
struct RuleCase
{
    const char* name;
    double baseline;
    std::vector<Filters::BatchTrial> trials;
    int expected;
};

std::ostream& operator<< (std::ostream& os, const RuleCase& c)
{
    return os << c.name;
}

class SaturatorFilterBatchRule : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P (SaturatorFilterBatchRule, ChoosesOnlyClearlyFasterMatchingWidths)
{
    const auto& c = GetParam();
    EXPECT_EQ (Filters::decideBatchWidth (c.baseline, c.trials.data(), (int)c.trials.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Times, SaturatorFilterBatchRule,
    ::testing::Values (RuleCase{ "NoCandidates", 1.0, {}, 0 },
                       RuleCase{ "PairAtMarginIsNotEnough", 1.0, { { 2, 0.95, true } }, 0 },
                       RuleCase{ "PairJustFaster", 1.0, { { 2, 0.9499, true } }, 2 },
                       RuleCase{ "FourMustBeatPairByMargin", 1.0, { { 2, 0.8, true }, { 4, 0.77, true } }, 2 },
                       RuleCase{ "FourBeatsPair", 1.0, { { 2, 0.8, true }, { 4, 0.75, true } }, 4 },
                       RuleCase{ "FourBeatsBaselineOnly", 1.0, { { 2, 0.99, true }, { 4, 0.9, true } }, 4 },
                       RuleCase{ "MismatchedPairIgnored", 1.0, { { 2, 0.1, false }, { 4, 0.9, true } }, 4 },
                       RuleCase{ "MismatchedFourIgnored", 1.0, { { 2, 0.9, true }, { 4, 0.1, false } }, 2 },
                       RuleCase{ "SlowerCandidates", 1.0, { { 2, 1.2, true }, { 4, 1.5, true } }, 0 }),
    nameOf<::testing::TestParamInfo<RuleCase>>);

/** Scripted clock: every timed block of phase k (baseline, then each measured width) takes
    blockSeconds[k]; counts its calls. */
struct ScriptedClock
{
    // Needs at least one entry, since the lookup below clamps to the last one.
    std::vector<double> blockSeconds;
    int calls = 0;
    double now = 0.0;

    // The returned function refers to this object, so the object must outlive it and stay where it
    // is. Setting calls to 0 replays the script from the baseline.
    Filters::Clock clock()
    {
        return [this]
        {
            // One phase is 2 readings * 3 attempts * 24 blocks = 144 calls, so call 143 still
            // belongs to the baseline and call 144 starts the next width. If the measuring loop
            // changes its counts, this product and the expected call counts must follow.
            const size_t phase = std::min ((size_t)(calls / (2 * 3 * 24)), blockSeconds.size() - 1);
            // Only every second reading moves the time on, so a block lasts exactly its scripted
            // time and the gap between blocks costs nothing.
            if (calls++ % 2 == 1)
                now += blockSeconds[phase];
            return now;
        };
    }
};

struct TrialCase
{
    const char* name;
    int jobs;
    bool avx2;
    std::vector<double> blockSeconds;
    int expected, clockCalls;
};

std::ostream& operator<< (std::ostream& os, const TrialCase& c)
{
    return os << c.name;
}

class SaturatorFilterTrial : public ::testing::TestWithParam<TrialCase>
{
};

// The call count shows which widths were timed: 288 is the baseline and the pair, 432 includes
// four. The repeat must answer from the store without reading the clock.
TEST_P (SaturatorFilterTrial, MeasuresBaselineThenCandidatesAndCaches)
{
    const auto& c = GetParam();
    Filters::BatchChoices store;
    ScriptedClock timer{ c.blockSeconds };

    EXPECT_EQ (Filters::measureBatchWidth (store, timer.clock(), c.avx2, 48000.0, 256, c.jobs), c.expected);
    EXPECT_EQ (timer.calls, c.clockCalls);

    // Same key again: the stored width, nothing timed.
    timer.calls = 0;
    EXPECT_EQ (Filters::measureBatchWidth (store, timer.clock(), c.avx2, 48000.0, 256, c.jobs), c.expected);
    EXPECT_EQ (timer.calls, 0);
}

// 144 clock readings per phase: three attempts of 24 timed blocks, two readings each.
INSTANTIATE_TEST_SUITE_P (Scripts, SaturatorFilterTrial,
                          ::testing::Values (TrialCase{ "FourFastest", 10, true, { 1.0, 0.8, 0.5 }, 4, 432 },
                                             TrialCase{ "FourNotClearlyFaster", 10, true, { 1.0, 0.8, 0.77 }, 2, 432 },
                                             TrialCase{ "NothingFaster", 6, true, { 1.0, 0.96, 0.951 }, 0, 432 },
                                             TrialCase{ "NoAvx2NeverTimesFour", 8, false, { 1.0, 0.96, 0.1 }, 0, 288 },
                                             TrialCase{ "NoAvx2PairWins", 8, false, { 1.0, 0.5, 0.1 }, 2, 288 },
                                             TrialCase{ "TwoJobsSkipFour", 2, true, { 1.0, 0.5, 0.1 }, 2, 288 },
                                             TrialCase{ "OneJobCountsAsTwo", 1, true, { 1.0, 0.5, 0.1 }, 2, 288 }),
                          nameOf<::testing::TestParamInfo<TrialCase>>);

// A block length of 8 is raised to 16 and 12 jobs are lowered to 10, so a later request for 4
// samples and 11 jobs lands on the same key and must reuse the result.
TEST (SaturatorFilterTrialCache, ClampedArgumentsShareOneMeasurement)
{
    Filters::BatchChoices store;
    ScriptedClock timer{ { 1.0, 0.5, 0.2 } };
    const int first = Filters::measureBatchWidth (store, timer.clock(), true, 48000.0, 8, 12);
    EXPECT_EQ (first, 4);
    EXPECT_GT (timer.calls, 0);
    ASSERT_EQ (store.choices.size(), 1u);
    EXPECT_EQ (store.choices.begin()->first, std::make_tuple (48000.0, 16, 10));

    timer.calls = 0;
    EXPECT_EQ (Filters::measureBatchWidth (store, timer.clock(), true, 48000.0, 4, 11), first);
    EXPECT_EQ (timer.calls, 0);

    // Another rate is another key.
    EXPECT_EQ (Filters::measureBatchWidth (store, timer.clock(), true, 44100.0, 4, 11), 4);
    // The script was rewound before, so this measurement sees the same times as the first and
    // again ends at four: 0.5 beats 0.95, and 0.2 beats 0.475.
    EXPECT_GT (timer.calls, 0);
    EXPECT_EQ (store.choices.size(), 2u);
}

// Uses real timing, so the width itself depends on the machine and only the permitted values can
// be checked. The second call has other arguments that clamp to the same key; equality is expected
// because the first answer is kept, not because two timings would agree.
TEST (SaturatorFilterTrialCache, ProcessWideBenchmarkGivesAUsableWidthAndCachesIt)
{
    const int width = Filters::benchmarkBatch (48000.0, 8, 12);
    if (GraveloxDSP::cpuFeatures()->avx2)
        EXPECT_TRUE (width == 0 || width == 2 || width == 4) << width;
    else
        EXPECT_TRUE (width == 0 || width == 2) << width;
    EXPECT_EQ (Filters::benchmarkBatch (48000.0, 4, 11), width);
}
} // namespace
