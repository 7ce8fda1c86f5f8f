#include "dsp/multiband/LinearPhaseSaturatorFilters.h"

#include <algorithm>

void LinearPhaseSaturatorFilters::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
}

int LinearPhaseSaturatorFilters::benchmarkBatch (double, int, int jobs) noexcept
{
    return std::max (1, jobs);
}

void LinearPhaseSaturatorFilters::processBlock (std::array<double, 12>&, float*, int) const noexcept
{
}
