#pragma once

namespace GraveloxTest
{
/** Counts heap allocations made on the calling thread while armed: malloc, calloc and realloc
    (so every operator new) in plain builds; operator new only under the sanitizers, which own malloc. */
void armAllocationCounter (bool armed) noexcept;
/** Allocations counted since the last arming. */
long countedAllocations() noexcept;
} // namespace GraveloxTest
