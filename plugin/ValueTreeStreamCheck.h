#pragma once

#include <cstddef>

/** Checks that bytes hold one value tree in JUCE's binary stream form before JUCE's own reader sees
    them. That reader trusts the counts it reads (it can allocate gigabytes or recurse without bound on
    crafted bytes); this scan accepts only counts and sizes that fit in the bytes left and nesting up to
    a fixed depth. Pure; no allocation. */
namespace ValueTreeStreamCheck
{
/** Deepest nesting of trees and arrays accepted. */
inline constexpr int maxDepth = 32;

/** True when data[0..size) starts with a complete, well-formed tree with a non-empty type. */
bool isWellFormedTree (const void* data, size_t size) noexcept;
} // namespace ValueTreeStreamCheck
