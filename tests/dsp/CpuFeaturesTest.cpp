/*
 * Checks the step from raw CPUID values to three feature flags, and the shared record that holds
 * those flags. The table-driven test builds its readings by hand, so decideCpuFeatures is tried
 * for CPUs other than the one running it. The record tests use the real machine: threads race for
 * the first pointer, then an override swaps the record and is undone. That record is process-wide
 * state, so a test that replaces it has to put the old one back.
 */
#include "dsp/CpuFeatures.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
using GraveloxDSP::CpuIdReadings;

constexpr uint32_t fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
constexpr uint32_t amdWords[3] = { 0x68747541u, 0x69746e65u, 0x444d4163u };   // AuthenticAMD
constexpr uint32_t intelWords[3] = { 0x756e6547u, 0x49656e69u, 0x6c65746eu }; // GenuineIntel

CpuIdReadings readings (const uint32_t* vendor, uint32_t maxLeaf, uint32_t ecx, uint64_t xcr0, uint32_t ebx7)
{
    CpuIdReadings r;
    r.maxStandardLeaf = maxLeaf;
    for (int i = 0; i < 3; ++i)
        r.vendor[i] = vendor[i];
    r.leaf1Ecx = ecx;
    r.xcr0 = xcr0;
    r.leaf7Ebx = ebx7;
    return r;
}

struct Case
{
    const char* name;
    CpuIdReadings in;
    bool avx2, avx2Fma, amd;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class CpuFeatureRules : public ::testing::TestWithParam<Case>
{
};

TEST_P (CpuFeatureRules, Decide)
{
    const auto& c = GetParam();
    const auto f = GraveloxDSP::decideCpuFeatures (c.in);
    EXPECT_EQ (f.avx2, c.avx2);
    EXPECT_EQ (f.avx2Fma, c.avx2Fma);
    EXPECT_EQ (f.amd, c.amd);
}

const uint32_t all1 = osxsave | avx | fma;

// The failing rows spoil one input of a working set. XCR0 0x3 lacks bit 2, the AVX state, so AVX2
// is refused although leaf 7 reports it. With a maximum leaf of 6 the leaf 7 value means nothing
// and must be ignored. In these AMD rows the amd flag is expected false too, although the vendor
// words match.
INSTANTIATE_TEST_SUITE_P (
    Cases, CpuFeatureRules,
    ::testing::Values (Case{ "AmdFull", readings (amdWords, 13, all1, 0x7, avx2), true, true, true },
                       Case{ "IntelFull", readings (intelWords, 22, all1, 0x7, avx2), true, true, false },
                       Case{ "NoAvxStateInXcr0", readings (amdWords, 13, all1, 0x3, avx2), false, false, false },
                       Case{ "NoOsxsave", readings (amdWords, 13, avx | fma, 0x7, avx2), false, false, false },
                       Case{ "FmaWithoutAvx2", readings (intelWords, 13, all1, 0x7, 0), false, false, false },
                       Case{ "Avx2WithoutFma", readings (intelWords, 13, osxsave | avx, 0x7, avx2), true, false,
                             false },
                       Case{ "MaxLeafBelow7", readings (amdWords, 6, all1, 0x7, avx2), false, false, false },
                       Case{ "MaxLeafZero", readings (amdWords, 0, all1, 0x7, avx2), false, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CpuFeatureRecord, ConcurrentFirstCallsShareOneRecord)
{
    // Forced features could differ from what decideCpuFeatures makes of the real readings, which
    // the last three checks compare.
    if (std::getenv ("GRAVELOX_TEST_CPU") != nullptr)
        GTEST_SKIP() << "this run forces the CPU features";
    std::vector<const GraveloxDSP::CpuFeatures*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = GraveloxDSP::cpuFeatures(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, seen[0]);
    const auto expected = GraveloxDSP::decideCpuFeatures (GraveloxDSP::readCpuId());
    EXPECT_EQ (seen[0]->avx2, expected.avx2);
    EXPECT_EQ (seen[0]->avx2Fma, expected.avx2Fma);
    EXPECT_EQ (seen[0]->amd, expected.amd);
}
TEST (CpuFeatureRecord, OverrideReplacesTheRecordAndClearsTrialCaches)
{
    const auto* before = GraveloxDSP::cpuFeatures();
    const int generation = GraveloxDSP::trialCacheGeneration();
    const GraveloxDSP::CpuFeatures none{};
    GraveloxDSP::overrideCpuFeatures (&none);
    EXPECT_EQ (GraveloxDSP::cpuFeatures(), &none);
    EXPECT_GT (GraveloxDSP::trialCacheGeneration(), generation);
    // The checks above are non-fatal, so this restore is reached even when one fails, before the
    // local none, whose address the record returned, goes out of scope.
    GraveloxDSP::overrideCpuFeatures (before);
    EXPECT_EQ (GraveloxDSP::cpuFeatures()->avx2, before->avx2);
    EXPECT_EQ (GraveloxDSP::cpuFeatures()->avx2Fma, before->avx2Fma);
}
} // namespace
