#pragma once

#include <array>

/** The fixed filter chain after the saturators (DC blocker and first-order sections). This build keeps
    the chain transparent: prepare records the rate, and the chain passes samples unchanged. */
class LinearPhaseSaturatorFilters
{
public:
    /** Sets the chain for a rate (at least 8000 Hz). */
    void prepare (double sampleRate) noexcept;

    /** Band jobs the chain processes per pass for a rate, block size and job count. */
    static int benchmarkBatch (double sampleRate, int blockSize, int jobs) noexcept;

    /** Runs the chain in place over one channel with its own twelve-double state. */
    void processBlock (std::array<double, 12>& state, float* samples, int n) const noexcept;

    double sampleRate = 48000.0;
};
