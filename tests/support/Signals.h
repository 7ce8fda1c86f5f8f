#pragma once

#include <random>
#include <vector>

namespace GraveloxTest
{
/** Fixed-seed uniform noise in [-amplitude, amplitude). */
inline std::vector<float> noise (int n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v ((size_t)n);
    for (auto& x : v)
        x = d (rng);
    return v;
}
} // namespace GraveloxTest
