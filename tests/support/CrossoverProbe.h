/*
 * Lets a test run a GraveloxLinearMultiband by hand and look at or overwrite its state between
 * steps. After prepareIdle no worker thread is left, so the test calls workerStep or build itself;
 * after prepare the worker is not stopped. step plays the audio side one sample at a time and
 * moves the crossover's own readPos, so it continues from wherever the object stands.
 */
#pragma once

#include "dsp/multiband/GraveloxLinearMultiband.h"

#include <complex>
#include <vector>

/** Access to the crossover's private state for tests and benchmarks. */
struct GraveloxLinearMultibandProbe
{
    using X = GraveloxLinearMultiband;

    /** prepare, then stop and join the worker so that the test drives every worker pass itself. */
    static void prepareIdle (X& x, double rate, bool allowAvx2 = true)
    {
        /* Set ahead of prepare, so that the choice is already in place when prepare runs. */
        x.allowAvx2 = allowAvx2;
        x.prepare (rate);
        stopWorker (x);
    }
    static void prepare (X& x, double rate, bool allowAvx2)
    {
        x.allowAvx2 = allowAvx2;
        x.prepare (rate);
    }
    static void stopWorker (X& x)
    {
        /* The flag goes up before the join, which would otherwise wait for a worker that was never
           told to stop. The joinable test lets this be called again once the thread is gone. */
        x.stopWorker.exchange (true);
        if (x.worker.joinable())
            x.worker.join();
    }
    /* lastHandled is the caller's and is passed by reference: keep one variable across successive
       passes. */
    static bool workerStep (X& x, uint32_t& lastHandled) { return x.workerStep (lastHandled); }
    static void build (X& x, X::Bank& bank, const X::Request& request) { x.build (bank, request); }
    static bool wideTransforms (const X& x) { return x.blockFft.wide(); }

    static X::Bank& bank (X& x, int b) { return x.banks[(size_t)b]; }
    static int32_t state (const X& x, int b) { return x.banks[(size_t)b].state.load(); }
    static void setState (X& x, int b, int32_t s) { x.banks[(size_t)b].state.store (s); }

    static int32_t blockFftSize (const X& x) { return x.blockFftSize; }
    static int32_t maxKernelDelay (const X& x) { return x.maxKernelDelay; }
    static int32_t partitionCount (const X& x) { return x.partitionCount; }
    static int32_t historyLength (const X& x) { return x.historyLength; }
    /* The order is an exponent of two: order 12 gives 4096. */
    static int32_t designSize (const X& x) { return 1 << x.maxDesignOrder; }
    static int32_t kernelDelay (const X& x) { return x.kernelDelay; }
    static int32_t edgeCount (const X& x) { return x.edgeCount; }
    static int32_t postCountdown (const X& x) { return x.postCountdown; }
    static int32_t pendingBank (const X& x) { return x.pendingBank; }
    static int32_t fadePos (const X& x) { return x.fadePos; }
    static int32_t fadeLength (const X& x) { return x.fadeLength; }
    static void setFadePos (X& x, int32_t pos) { x.fadePos = pos; }
    static uint32_t minSequence (const X& x) { return x.minSequence; }
    static uint32_t requestSequence (const X& x) { return x.requestSequence.load(); }
    static void setRequestSequence (X& x, uint32_t s) { x.requestSequence.store (s); }
    static int32_t requestEdgeCount (const X& x) { return x.requestEdgeCount.load(); }
    static float requestEdge (const X& x, int e) { return x.requestEdges[(size_t)e].load(); }

    /** Kernel e of bank b as a full 2 D + 1 tap impulse response. */
    static std::vector<double> impulse (const X& x, int b, int e)
    {
        const auto& bank = x.banks[(size_t)b];
        const auto& k = bank.kernels[(size_t)e];
        const int d = bank.kernelDelay;
        std::vector<double> h ((size_t)(2 * d + 1), 0.0);
        /* taps holds the centre and one side of a symmetric kernel. With d = 3, taps[0] goes to
           h[3] and taps[1] to h[2] and h[4]; entries past halfLength stay zero, and l <= d keeps
           both indices inside the 7 entries. */
        for (int l = 0; l <= k.halfLength && l <= d; ++l)
            h[(size_t)(d + l)] = h[(size_t)(d - l)] = (double)k.taps[(size_t)l];
        return h;
    }

    /** One sample of the per-sample protocol: reads the outputs at readPos into lows (edgeCount per
        pair) and delayed, writes the frame, finishes the block when it is full. */
    static void step (X& x, std::complex<float> main, std::complex<float> detector,
                      const std::array<float, X::maxEdges>& wanted, std::complex<float>* lows,
                      std::complex<float>* delayed, int edges)
    {
        /* Outputs are read before the frame is written, so they belong to the block as it stood
           before this call. Rows in lows are maxEdges apart, whatever edges is: the second pair
           starts at lows[maxEdges]. */
        for (int pair = 0; pair < 2; ++pair)
        {
            for (int e = 0; e < edges; ++e)
                lows[pair * X::maxEdges + e] = x.lowpassOut[(size_t)pair][(size_t)e][(size_t)x.readPos];
            delayed[pair] = x.delayedInput[(size_t)pair][(size_t)x.readPos];
        }
        x.writeFrame (main, detector);
        /* With a partitionSize of 64, the 64th frame moves readPos from 63 to 64; finish runs
           while it is still 64, and only then does it return to 0. */
        if (++x.readPos == x.partitionSize)
        {
            x.finish (wanted);
            x.readPos = 0;
        }
    }
};
