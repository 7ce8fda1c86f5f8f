#pragma once

#include <cstdint>

namespace GraveloxDSP
{
/** Which vector instruction sets this process may use. Computed once, never changed. */
struct CpuFeatures
{
    bool avx2 = false;    ///< AVX2 reported and the 256-bit register state saved by the OS
    bool avx2Fma = false; ///< avx2 and FMA both usable
    bool amd = false;     ///< vendor is AuthenticAMD; false whenever the AVX checks fail
};

/** Raw register values the decision is made from (kept separate so it can be tested). */
struct CpuIdReadings
{
    uint32_t maxStandardLeaf = 0;
    uint32_t vendor[3] = { 0, 0, 0 }; ///< leaf 0 EBX, EDX, ECX
    uint32_t leaf1Ecx = 0;
    uint64_t xcr0 = 0; ///< only meaningful when leaf1Ecx has OSXSAVE
    uint32_t leaf7Ebx = 0;
};

/** Applies the feature rules to a set of readings. Pure; callable from any thread. */
CpuFeatures decideCpuFeatures (const CpuIdReadings& readings) noexcept;

/** Reads this machine's CPUID leaves 0, 1 and 7 and XCR0 (only where allowed). */
CpuIdReadings readCpuId() noexcept;

/** The process-wide record; the first call probes, later calls only read. */
const CpuFeatures* cpuFeatures() noexcept;

/** Test seam: makes cpuFeatures() return features (nullptr: the probed record again) and clears the
    trial caches, so the fallback kernels can be tested on a machine that has the vector units. Call
    only while nothing is prepared or processed. */
void overrideCpuFeatures (const CpuFeatures* features) noexcept;

/** Generation of the process-wide trial caches (kernel timings); caches holding an older generation
    are emptied before their next use. */
int trialCacheGeneration() noexcept;

/** Empties every trial cache, so the next prepare measures again (tests that count trials). */
void clearTrialCaches() noexcept;
} // namespace GraveloxDSP
