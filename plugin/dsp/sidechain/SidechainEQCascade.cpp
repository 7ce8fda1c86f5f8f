#include "dsp/sidechain/SidechainEQCascade.h"

#include "dsp/filters/StereoBiquadLanes.h"

#include <algorithm>
#include <cmath>

namespace
{
double smoothstep (double t) noexcept
{
    return t * t * (3.0 - 2.0 * t);
}

/** Slope quantised to 1/60 order within 1/6 .. 16; a non-finite slope counts as 2. */
double quantisedSlope (double order) noexcept
{
    if (! std::isfinite (order))
        return 2.0;
    return std::round (std::min (std::max (order, 1.0 / 6.0), 16.0) * 60.0) / 60.0;
}
} // namespace

void SidechainEQCascade::prepare (double fs, int rampSamples) noexcept
{
    configured = false;
    sampleRate = std::max (fs, 8000.0);
    activeSlot = 0;
    fadeFromSlot = queuedSlot = -1;
    warmupRemaining = fadeRemaining = 0;
    smoothingSamples = rampSamples;
    for (auto& core : cores)
    {
        core.configured = false;
        core.sampleRate = sampleRate;
        core.reset();
        core.rampSamples = rampSamples;
    }
}

void SidechainEQCascade::configure (int slot, const Settings& s, bool reset) noexcept
{
    auto& core = cores[slot];
    if (reset)
    {
        core.configured = false;
        core.sampleRate = std::max (sampleRate, 8000.0);
        core.reset();
    }

    if (s.parity < 0)
    {
        int n = 2;
        double phi = 0.0;
        if (std::isfinite (s.order))
        {
            const double o = quantisedSlope (s.order);
            n = (int)std::floor (o);
            phi = o - (double)n;
        }
        if (n != core.integerOrder || (phi > 0.0) != (core.fractionalOrder > 0.0))
        {
            core.configured = false;
            core.reset();
        }
        core.integerOrder = n;
        core.fractionalOrder = phi;
        core.setParams (s.type, s.frequency, s.q, s.gainDb, s.shelfUsesQ);
    }
    else
    {
        core.setHarmonicSeries (s.frequency, s.q, s.gainDb, s.order, s.spread, s.parity);
    }
    slotSettings[slot] = s;
}

void SidechainEQCascade::startTransition() noexcept
{
    const double fmin = std::min (slotSettings[activeSlot].frequency, slotSettings[fadeFromSlot].frequency);
    double warm = fmin > 10.0 ? std::max (0.5 / fmin, 0.005) : 0.05;
    double fade = fmin > 10.0 ? std::max (1.5 / fmin, 0.02) : 0.15;
    warm = std::min (warm, 0.025);
    fade = std::min (fade, 0.06);
    warmupRemaining = std::max (1, (int)std::round (warm * sampleRate));
    fadeLength = fadeRemaining = std::max (2, (int)std::round (fade * sampleRate));
}

void SidechainEQCascade::applySettings (const Settings& s) noexcept
{
    if (! configured || smoothingSamples == 0)
    {
        fadeFromSlot = queuedSlot = -1;
        warmupRemaining = fadeRemaining = 0;
        configure (activeSlot, s, false);
        configured = true;
        return;
    }

    if (fadeFromSlot >= 0)
    {
        // During a transition changes wait in the spare slot; the last one wins.
        if (s == slotSettings[activeSlot])
        {
            queuedSlot = -1;
            return;
        }
        const int spare = 3 - activeSlot - fadeFromSlot;
        if (queuedSlot == spare && s == slotSettings[spare])
            return;
        configure (spare, s, true);
        queuedSlot = spare;
        return;
    }

    const auto& a = slotSettings[activeSlot];
    if (s.type == a.type && s.order == a.order && s.parity == a.parity)
    {
        if (s.frequency == a.frequency && s.q == a.q && s.gainDb == a.gainDb && s.shelfUsesQ == a.shelfUsesQ &&
            s.spread == a.spread)
            return;
        configure (activeSlot, s, false);
        return;
    }

    const int next = (activeSlot + 1) % 3;
    configure (next, s, true);
    queuedSlot = -1;
    fadeFromSlot = activeSlot;
    activeSlot = next;
    startTransition();
}

void SidechainEQCascade::jumpToNewest() noexcept
{
    if (queuedSlot >= 0)
        activeSlot = queuedSlot;
    fadeFromSlot = queuedSlot = -1;
    warmupRemaining = fadeRemaining = 0;
    for (auto& core : cores)
        core.reset();
}

double SidechainEQCascade::mix (double activeOut, double fadingOut) noexcept
{
    if (warmupRemaining > 0)
    {
        --warmupRemaining;
        return fadingOut;
    }
    const int S = fadeLength;
    const int L = fadeRemaining;
    fadeRemaining = L - 1;
    const double t = (double)(S - L) / (double)(S - 1);
    const double y = fadingOut + smoothstep (t) * (activeOut - fadingOut);
    if (L <= 1)
    {
        fadeFromSlot = -1;
        if (queuedSlot >= 0)
        {
            fadeFromSlot = activeSlot;
            activeSlot = queuedSlot;
            queuedSlot = -1;
            startTransition();
        }
    }
    return y;
}

void SidechainEQCascade::processStereo (SidechainEQCascade& left, SidechainEQCascade& right, double& l,
                                        double& r) noexcept
{
    const bool leftFading = left.fadeFromSlot >= 0;
    const bool rightFading = right.fadeFromSlot >= 0;

    double al = l, ar = r;
    SidechainEQCascadeCore::processStereo (left.cores[left.activeSlot], right.cores[right.activeSlot], al, ar);

    double fl = 0.0, fr = 0.0;
    if (leftFading && rightFading)
    {
        fl = l;
        fr = r;
        SidechainEQCascadeCore::processStereo (left.cores[left.fadeFromSlot], right.cores[right.fadeFromSlot], fl, fr);
    }
    else if (leftFading)
    {
        fl = left.cores[left.fadeFromSlot].processSample (l);
    }
    else if (rightFading)
    {
        fr = right.cores[right.fadeFromSlot].processSample (r);
    }

    l = leftFading ? left.mix (al, fl) : al;
    r = rightFading ? right.mix (ar, fr) : ar;
}

namespace
{
/** Cores in series over m interleaved pairs, in place. */
void coresInPlace (SidechainEQCascadeCore* const* left, SidechainEQCascadeCore* const* right, int count, double* lr,
                   int m) noexcept
{
    alignas (16) double scratch[2 * GraveloxBiquadLanes::chunkLength];
    const double* out = SidechainEQCascadeCore::processStereoChainChunk (left, right, count, lr, scratch, m);
    if (out != lr)
        std::copy (out, out + 2 * m, lr);
}
} // namespace

void SidechainEQCascade::processActiveInPlace (SidechainEQCascade& left, SidechainEQCascade& right, double* lr,
                                               int m) noexcept
{
    SidechainEQCascadeCore* const l[1]{ &left.cores[left.activeSlot] };
    SidechainEQCascadeCore* const r[1]{ &right.cores[right.activeSlot] };
    coresInPlace (l, r, 1, lr, m);
}

void SidechainEQCascade::processTransitionChunk (SidechainEQCascade& left, SidechainEQCascade& right, double* lr,
                                                 int m) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    alignas (16) double faded[2 * lanes::chunkLength];
    int pos = 0;
    while (pos < m)
    {
        const bool leftFading = left.fadeFromSlot >= 0;
        const bool rightFading = right.fadeFromSlot >= 0;
        double* x = lr + 2 * pos;
        if (! leftFading && ! rightFading)
        {
            processActiveInPlace (left, right, x, m - pos);
            return;
        }

        // Up to the sample on which a transition ends, slots stay put and the cores run over the segment.
        int length = m - pos;
        if (leftFading)
            length = std::min (length, left.warmupRemaining + std::max (left.fadeRemaining, 1));
        if (rightFading)
            length = std::min (length, right.warmupRemaining + std::max (right.fadeRemaining, 1));
        length = std::max (length, 1);

        std::copy (x, x + 2 * length, faded);
        processActiveInPlace (left, right, x, length);
        if (leftFading && rightFading)
        {
            SidechainEQCascadeCore* const fl[1]{ &left.cores[left.fadeFromSlot] };
            SidechainEQCascadeCore* const fr[1]{ &right.cores[right.fadeFromSlot] };
            coresInPlace (fl, fr, 1, faded, length);
        }
        else if (leftFading)
        {
            auto& core = left.cores[left.fadeFromSlot];
            for (int j = 0; j < length; ++j)
                faded[2 * j] = core.processSample (faded[2 * j]);
        }
        else
        {
            auto& core = right.cores[right.fadeFromSlot];
            for (int j = 0; j < length; ++j)
                faded[2 * j + 1] = core.processSample (faded[2 * j + 1]);
        }

        for (int j = 0; j < length; ++j)
        {
            if (leftFading)
                x[2 * j] = left.mix (x[2 * j], faded[2 * j]);
            if (rightFading)
                x[2 * j + 1] = right.mix (x[2 * j + 1], faded[2 * j + 1]);
        }
        pos += length;
    }
}

void SidechainEQCascade::processStereoBlock (SidechainEQCascade& left, SidechainEQCascade& right, double* l, double* r,
                                             int n) noexcept
{
    SidechainEQCascade* const lefts[1]{ &left };
    SidechainEQCascade* const rights[1]{ &right };
    processStereoChainBlock (lefts, rights, 1, l, r, n);
}

double* SidechainEQCascade::processChainChunk (SidechainEQCascade* const* left, SidechainEQCascade* const* right,
                                               int count, double* chunk, double* scratch, int m) noexcept
{
    constexpr int maxRun = 16;
    double* current = chunk;
    int i = 0;
    while (i < count)
    {
        if (left[i]->fadeFromSlot >= 0 || right[i]->fadeFromSlot >= 0)
        {
            processTransitionChunk (*left[i], *right[i], current, m);
            ++i;
            continue;
        }
        // A run of cascades without a transition: their active cores in series.
        SidechainEQCascadeCore* coresLeft[maxRun];
        SidechainEQCascadeCore* coresRight[maxRun];
        int k = 0;
        while (i < count && k < maxRun && left[i]->fadeFromSlot < 0 && right[i]->fadeFromSlot < 0)
        {
            coresLeft[k] = &left[i]->cores[left[i]->activeSlot];
            coresRight[k] = &right[i]->cores[right[i]->activeSlot];
            ++k, ++i;
        }
        current = SidechainEQCascadeCore::processStereoChainChunk (coresLeft, coresRight, k, current,
                                                                   current == chunk ? scratch : chunk, m);
    }
    return current;
}

void SidechainEQCascade::processStereoChainBlock (SidechainEQCascade* const* left, SidechainEQCascade* const* right,
                                                  int count, double* l, double* r, int n) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    alignas (16) double chunk[2 * lanes::chunkLength];
    alignas (16) double scratch[2 * lanes::chunkLength];
    for (int start = 0; start < n; start += lanes::chunkLength)
    {
        const int m = std::min (lanes::chunkLength, n - start);
        lanes::interleave (l + start, r + start, chunk, m);
        lanes::deinterleave (processChainChunk (left, right, count, chunk, scratch, m), l + start, r + start, m);
    }
}

void SidechainEQCascade::processStereoChainInterleaved (SidechainEQCascade* const* left,
                                                        SidechainEQCascade* const* right, int count, double* lr,
                                                        int n) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    alignas (16) double scratch[2 * lanes::chunkLength];
    for (int start = 0; start < n; start += lanes::chunkLength)
    {
        const int m = std::min (lanes::chunkLength, n - start);
        double* chunk = lr + 2 * start;
        const double* out = processChainChunk (left, right, count, chunk, scratch, m);
        if (out != chunk)
            std::copy (out, out + 2 * m, chunk);
    }
}

double SidechainEQCascade::quantizeOrder (double order, int pointType) noexcept
{
    if (pointType == 5)
    {
        if (! std::isfinite (order))
            return 2.0;
        if (order < 1.0)
            return 1.0;
        if (order > 64.0)
            return 64.0;
        return std::round (order);
    }
    const double o = quantisedSlope (order);
    return pointType == 0 || pointType == 4 ? std::max (o, 1.0 / 6.0) : std::max (o, 1.0);
}
