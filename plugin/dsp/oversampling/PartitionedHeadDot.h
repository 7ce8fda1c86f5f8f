#pragma once

// Head products of the partitioned FIR: sum of head[i] * window[i] over i < length.
// Plain header shared by the baseline and AVX2 translation units.

namespace GraveloxPartitionedHeadAvx2
{
/** Eight partial sums with FMA over the largest multiple of 8, then the rest one by one. */
float dot (const float* head, const float* window, int length) noexcept;
/** The same for two windows at once. */
void dotPair (const float* head, const float* windowA, const float* windowB, int length, float& a, float& b) noexcept;
} // namespace GraveloxPartitionedHeadAvx2
