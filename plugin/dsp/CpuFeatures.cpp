/*
 * Reads CPUID and XCR0 and reduces them to flags that say which vector kernels may run. readCpuId
 * gathers the raw registers, decideCpuFeatures applies the rules to them, and cpuFeatures keeps
 * the result in a function-local static, which a non-null override pointer takes precedence over.
 * A generation counter, raised by clearTrialCaches and by overrideCpuFeatures, tells holders of
 * timing caches that their entries are out of date.
 */
#include "dsp/CpuFeatures.h"

#include <atomic>
#include <cpuid.h>

namespace GraveloxDSP
{
namespace
{
constexpr uint32_t leaf1EcxFma = 1u << 12;
constexpr uint32_t leaf1EcxOsxsave = 1u << 27;
constexpr uint32_t leaf1EcxAvx = 1u << 28;
constexpr uint32_t leaf7EbxAvx2 = 1u << 5;
constexpr uint64_t xcr0SseAndAvxState = 0x6;

// "AuthenticAMD" as the EBX, EDX, ECX words of leaf 0.
constexpr uint32_t amdVendor[3] = { 0x68747541u, 0x69746e65u, 0x444d4163u };

uint64_t readXcr0() noexcept
{
    uint32_t eax = 0, edx = 0;
    // xgetbv without needing -mxsave on this translation unit.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t> (edx) << 32) | eax;
}
} // namespace

CpuFeatures decideCpuFeatures (const CpuIdReadings& r) noexcept
{
    CpuFeatures f;
    if (r.maxStandardLeaf == 0)
        return f;
    if ((r.leaf1Ecx & leaf1EcxOsxsave) == 0 || (r.leaf1Ecx & leaf1EcxAvx) == 0)
        return f;
    // Both state bits must be set: a reading of 0x2 fails here although the CPU reports AVX,
    // because the OS would not preserve the upper register halves.
    if ((r.xcr0 & xcr0SseAndAvxState) != xcr0SseAndAvxState)
        return f;
    if (r.maxStandardLeaf < 7)
        return f;

    const bool avx2 = (r.leaf7Ebx & leaf7EbxAvx2) != 0;
    f.avx2 = avx2;
    f.avx2Fma = avx2 && (r.leaf1Ecx & leaf1EcxFma) != 0;
    f.amd = r.vendor[0] == amdVendor[0] && r.vendor[1] == amdVendor[1] && r.vendor[2] == amdVendor[2];
    return f;
}

CpuIdReadings readCpuId() noexcept
{
    CpuIdReadings r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid (0, a, b, c, d);
    r.maxStandardLeaf = a;
    r.vendor[0] = b;
    r.vendor[1] = d;
    r.vendor[2] = c;
    if (r.maxStandardLeaf == 0)
        return r;

    __cpuid (1, a, b, c, d);
    r.leaf1Ecx = c;
    // xgetbv raises an invalid-opcode fault when OSXSAVE is clear, so xcr0 keeps its 0 in that
    // case.
    if ((r.leaf1Ecx & leaf1EcxOsxsave) != 0)
        r.xcr0 = readXcr0();

    if (r.maxStandardLeaf >= 7)
    {
        __cpuid_count (7, 0, a, b, c, d);
        r.leaf7Ebx = b;
    }
    return r;
}

namespace
{
std::atomic<const CpuFeatures*> featuresOverride{ nullptr };
std::atomic<int> cacheGeneration{ 0 };
} // namespace

const CpuFeatures* cpuFeatures() noexcept
{
    static const CpuFeatures features = decideCpuFeatures (readCpuId());
    const auto* forced = featuresOverride.load (std::memory_order_acquire);
    return forced != nullptr ? forced : &features;
}

void overrideCpuFeatures (const CpuFeatures* features) noexcept
{
    // Only the pointer is kept, so the record must outlive the override.
    featuresOverride.store (features, std::memory_order_release);
    clearTrialCaches();
}

int trialCacheGeneration() noexcept
{
    return cacheGeneration.load (std::memory_order_acquire);
}

void clearTrialCaches() noexcept
{
    cacheGeneration.fetch_add (1, std::memory_order_acq_rel);
}
} // namespace GraveloxDSP
