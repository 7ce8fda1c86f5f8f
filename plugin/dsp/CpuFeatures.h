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
inline const CpuFeatures* cpuFeatures() noexcept
{
    static const CpuFeatures features = decideCpuFeatures (readCpuId());
    return &features;
}
} // namespace GraveloxDSP
