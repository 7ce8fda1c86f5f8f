#pragma once

#include <cstddef>

namespace GraveloxTanhComparison
{
/** Closed-form second-order tanh of one quintic cell for count consecutive triples, 4 at a time
    (256-bit). window holds cell positions: the two history values, then the run; q is q0..q5 of
    the cell; sign is +1 or -1. count must be a multiple of 4. Only call when AVX2 is usable. */
void quinticWide (const double* window, const double* q, double sign, float* out, size_t count) noexcept;
} // namespace GraveloxTanhComparison
