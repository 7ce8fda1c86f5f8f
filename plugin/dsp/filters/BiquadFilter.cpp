/*
 * Designs cascades of identical second-order sections and runs them over single samples, mono
 * blocks, or stereo chains of several filters. A design computes normalised coefficients for each
 * active section; processing then feeds each section's output to the next and keeps the last two
 * inputs and outputs as history. The block paths load these histories into local arrays or SSE2
 * lanes and store them back afterwards, so block and per-sample calls can follow each other on the
 * same filter. prepare has to come before setParams, since it sets the rate the design uses and
 * clears the coefficients.
 */
#include "dsp/filters/BiquadFilter.h"

#include "dsp/filters/StereoBiquadLanes.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double twoPi = 6.283185307179586;

/** n samples in place through G consecutive sections, each sample through all G before the next, so
    the G recurrences overlap; per section the arithmetic is processSample's. */
template <int G> void monoSpan (BiquadFilter::Biquad* s, double* x, int n) noexcept
{
    // Coefficients and histories are worked on as local copies; G is a compile-time constant, so
    // the inner loops have a fixed length.
    double b0[G], b1[G], b2[G], a1[G], a2[G], x1[G], x2[G], y1[G], y2[G];
    for (int g = 0; g < G; ++g)
    {
        b0[g] = s[g].b0, b1[g] = s[g].b1, b2[g] = s[g].b2, a1[g] = s[g].a1, a2[g] = s[g].a2;
        x1[g] = s[g].x1, x2[g] = s[g].x2, y1[g] = s[g].y1, y2[g] = s[g].y2;
    }
    for (int j = 0; j < n; ++j)
    {
        double v = x[j];
        for (int g = 0; g < G; ++g)
        {
            // The grouping has to stay as in processSample: floating-point addition is not
            // associative, so another order would change the last bits.
            const double y = ((b0[g] * v + b1[g] * x1[g]) + b2[g] * x2[g]) - a1[g] * y1[g] - a2[g] * y2[g];
            // Older values move first; writing x1 before x2 would lose the previous input.
            x2[g] = x1[g];
            x1[g] = v;
            y2[g] = y1[g];
            y1[g] = y;
            v = y;
        }
        x[j] = v;
    }
    for (int g = 0; g < G; ++g)
        s[g].x1 = x1[g], s[g].x2 = x2[g], s[g].y1 = y1[g], s[g].y2 = y2[g];
}

// Packs a left and a right section into one pair of lanes, left in the low lane. storeHistories is
// the way back for the histories; the coefficients need none because they do not change during a
// run.
GraveloxBiquadLanes::LanePair lanePairOf (const BiquadFilter::Biquad& l, const BiquadFilter::Biquad& r) noexcept
{
    using GraveloxBiquadLanes::pairOf;
    GraveloxBiquadLanes::LanePair p;
    p.c[0] = pairOf (l.b0, r.b0), p.c[1] = pairOf (l.b1, r.b1), p.c[2] = pairOf (l.b2, r.b2);
    p.c[3] = pairOf (l.a1, r.a1), p.c[4] = pairOf (l.a2, r.a2);
    p.h[0] = pairOf (l.x1, r.x1), p.h[1] = pairOf (l.x2, r.x2);
    p.h[2] = pairOf (l.y1, r.y1), p.h[3] = pairOf (l.y2, r.y2);
    // No coefficient ramp is pending; runSections passes no ramp data either.
    p.remaining[0] = p.remaining[1] = 0;
    return p;
}

void storeHistories (const GraveloxBiquadLanes::LanePair& p, BiquadFilter::Biquad& l, BiquadFilter::Biquad& r) noexcept
{
    using GraveloxBiquadLanes::laneOf;
    l.x1 = laneOf (p.h[0], 0), l.x2 = laneOf (p.h[1], 0), l.y1 = laneOf (p.h[2], 0), l.y2 = laneOf (p.h[3], 0);
    r.x1 = laneOf (p.h[0], 1), r.x2 = laneOf (p.h[1], 1), r.y1 = laneOf (p.h[2], 1), r.y2 = laneOf (p.h[3], 1);
}
} // namespace

void BiquadFilter::Biquad::prepare (double newSampleRate) noexcept
{
    // The coefficients still belong to the old rate, so a rate change needs a new setParams call
    // to keep the design frequency.
    sampleRate = newSampleRate;
    reset();
}

bool BiquadFilter::Biquad::cookbookTerms (FilterType type, double c, double s, double alpha, double A, double beta,
                                          double (&terms)[6]) noexcept
{
    double& n0 = terms[0];
    double& n1 = terms[1];
    double& n2 = terms[2];
    double& d0 = terms[3];
    double& d1 = terms[4];
    double& d2 = terms[5];
    switch (type)
    {
        // At 0 Hz the numerator and denominator sums are both 2 (1 - c), so the gain there is 1;
        // at half the rate the numerator cancels to 0. HighPass mirrors this.
        case LowPass:
            n0 = (1.0 - c) / 2.0, n1 = 1.0 - c, n2 = (1.0 - c) / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case HighPass:
            n0 = (1.0 + c) / 2.0, n1 = -(1.0 + c), n2 = (1.0 + c) / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        // At the design frequency the gain is (s / 2) / alpha, which equals q because alpha = s /
        // (2 q).
        case BandPass:
            n0 = s / 2.0, n1 = 0.0, n2 = -s / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        // The numerator's zeros lie on the unit circle at the design frequency, so the gain there
        // is 0.
        case Notch:
            n0 = 1.0, n1 = -2.0 * c, n2 = 1.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        // The numerator is the denominator with its terms reversed, which gives magnitude 1 at
        // every frequency and changes only the phase.
        case AllPass:
            n0 = 1.0 - alpha, n1 = -2.0 * c, n2 = 1.0 + alpha;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        // At the design frequency the gain is (alpha A) / (alpha / A) = A squared, and with gain 0
        // dB numerator and denominator are equal.
        case Peak:
            n0 = 1.0 + alpha * A, n1 = -2.0 * c, n2 = 1.0 - alpha * A;
            d0 = 1.0 + alpha / A, d1 = -2.0 * c, d2 = 1.0 - alpha / A;
            break;
        // The gain is A squared at 0 Hz and 1 at half the rate. HighShelf is the same design with
        // the sign of c flipped and the odd terms negated, which swaps the two ends.
        case LowShelf:
            n0 = A * ((A + 1.0) - (A - 1.0) * c + beta);
            n1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            n2 = A * ((A + 1.0) - (A - 1.0) * c - beta);
            d0 = (A + 1.0) + (A - 1.0) * c + beta;
            d1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            d2 = (A + 1.0) + (A - 1.0) * c - beta;
            break;
        case HighShelf:
            n0 = A * ((A + 1.0) + (A - 1.0) * c + beta);
            n1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            n2 = A * ((A + 1.0) + (A - 1.0) * c - beta);
            d0 = (A + 1.0) - (A - 1.0) * c + beta;
            d1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            d2 = (A + 1.0) - (A - 1.0) * c - beta;
            break;
        // The terms stay unwritten here, so a caller must not read them after false.
        default:
            return false;
    }

    return true;
}

void BiquadFilter::Biquad::setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept
{
    // Dividing by 40 rather than 20 makes A the square root of the linear gain, because the
    // designs reach A squared: 6 dB gives A = 1.413 and a gain of 1.995.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * frequencyHz / sampleRate;
    const double c = std::cos (w0);
    const double s = std::sin (w0);
    const double alpha = s / (2.0 * q);
    // q does not enter here, so it has no effect on the two shelves; the term equals 2 sqrt (A)
    // alpha at q = 1 / sqrt (2).
    const double beta = std::sqrt (2.0 * A) * s;

    double t[6];
    if (! cookbookTerms (type, c, s, alpha, A, beta, t))
    {
        // y = x: the section passes its input through while its histories keep running.
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
        return;
    }
    const double n0 = t[0], n1 = t[1], n2 = t[2], d0 = t[3], d1 = t[4], d2 = t[5];

    // Dividing by d0 makes the leading denominator term 1, which the recurrence and the magnitude
    // formula both assume.
    b0 = n0 / d0;
    b1 = n1 / d0;
    b2 = n2 / d0;
    a1 = d1 / d0;
    a2 = d2 / d0;
}

double BiquadFilter::Biquad::getMagnitudeForFrequencyBiquad (double frequencyHz) const noexcept
{
    if (sampleRate <= 0.0)
        return 1.0;

    const double w = twoPi * frequencyHz / sampleRate;
    // Evaluates the transfer function on the unit circle, where one sample of delay is a rotation
    // by -w.
    const std::complex<double> zInv = std::polar (1.0, -w);
    const std::complex<double> zInv2 = zInv * zInv;
    const std::complex<double> num = b0 + b1 * zInv + b2 * zInv2;
    const std::complex<double> den = 1.0 + a1 * zInv + a2 * zInv2;
    return std::abs (num) / std::abs (den);
}

void BiquadFilter::prepare (double newSampleRate, int order) noexcept
{
    sampleRate = newSampleRate;
    // Odd orders round down: 5 gives 2 sections, 20 is held to 8, and order 1 still gets a full
    // second-order section.
    numSections = order <= 1 ? 1 : std::min (order / 2, maxSections);

    for (int i = 0; i < numSections; ++i)
    {
        // Replacing the whole section clears coefficients left by an earlier design, which
        // Biquad::prepare alone would keep.
        sections[i] = Biquad{};
        sections[i].prepare (newSampleRate);
    }
}

void BiquadFilter::setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept
{
    frequency = frequencyHz;
    // Gains in dB add up over the cascade: a Peak of 6 dB in two sections reaches 12 dB at its
    // centre.
    for (int i = 0; i < numSections; ++i)
        sections[i].setParams (type, frequencyHz, q, gainDb);
}

void BiquadFilter::processStereo (BiquadFilter& left, BiquadFilter& right, double& l, double& r) noexcept
{
    // The paired loop needs equal section counts; otherwise each channel runs its own cascade.
    if (left.numSections != right.numSections)
    {
        l = left.processSample (l);
        r = right.processSample (r);
        return;
    }

    // Both channels side by side, section by section; each keeps its own arithmetic order.
    double xl = l, xr = r;
    for (int i = 0; i < left.numSections; ++i)
    {
        auto& sl = left.sections[i];
        auto& sr = right.sections[i];
        const double yl = ((sl.b0 * xl + sl.b1 * sl.x1) + sl.b2 * sl.x2) - sl.a1 * sl.y1 - sl.a2 * sl.y2;
        const double yr = ((sr.b0 * xr + sr.b1 * sr.x1) + sr.b2 * sr.x2) - sr.a1 * sr.y1 - sr.a2 * sr.y2;
        sl.x2 = sl.x1, sl.x1 = xl, sl.y2 = sl.y1, sl.y1 = yl;
        sr.x2 = sr.x1, sr.x1 = xr, sr.y2 = sr.y1, sr.y1 = yr;
        xl = yl;
        xr = yr;
    }
    l = xl;
    r = xr;
}

void BiquadFilter::processBlock (double* x, int n) noexcept
{
    if (n <= 0)
        return;
    // Each group covers the whole block before the next starts, so six sections run as four, then
    // two. This matches sample-by-sample order because a section's output depends only on its own
    // input sequence and history.
    for (int i = 0; i < numSections; i += 4)
    {
        switch (std::min (4, numSections - i))
        {
            case 1:
                monoSpan<1> (sections + i, x, n);
                break;
            case 2:
                monoSpan<2> (sections + i, x, n);
                break;
            case 3:
                monoSpan<3> (sections + i, x, n);
                break;
            default:
                monoSpan<4> (sections + i, x, n);
                break;
        }
    }
}

void BiquadFilter::processStereoBlock (BiquadFilter& left, BiquadFilter& right, double* l, double* r, int n) noexcept
{
    // A single pair is treated as a chain of length one, so both entry points share the same
    // kernel.
    BiquadFilter* const lefts[1]{ &left };
    BiquadFilter* const rights[1]{ &right };
    processStereoChainBlock (lefts, rights, 1, l, r, n);
}

namespace
{
// Bounds the section lists on the stack: 16 filters of up to 8 sections need 128 pointers per
// channel. Longer chains are split.
constexpr int maxChainFilters = 16;

/** The sections of a chain of equal pairs in series order; false when some pair differs in sections. */
bool chainSections (BiquadFilter* const* left, BiquadFilter* const* right, int count, BiquadFilter::Biquad** sl,
                    BiquadFilter::Biquad** sr, int& total) noexcept
{
    total = 0;
    for (int i = 0; i < count; ++i)
    {
        // Returning here leaves the lists and total partly filled, so callers use them only after
        // true.
        if (left[i]->numSections != right[i]->numSections)
            return false;
        for (int k = 0; k < std::min (left[i]->numSections, (int)BiquadFilter::maxSections); ++k, ++total)
            sl[total] = &left[i]->sections[k], sr[total] = &right[i]->sections[k];
    }
    return true;
}

/** m interleaved pairs in place through the sections, a group at a time. */
void runSections (BiquadFilter::Biquad** sl, BiquadFilter::Biquad** sr, int total, double* lr, int m) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    // Groups may span filter boundaries, since the list is one flat series: ten sections run as 4,
    // 4 and 2.
    for (int g = 0; g < total; g += lanes::groupSize)
    {
        const int size = std::min (lanes::groupSize, total - g);
        lanes::LanePair p[lanes::groupSize];
        for (int k = 0; k < size; ++k)
            p[k] = lanePairOf (*sl[g + k], *sr[g + k]);
        // With the check off and no ramp data, the result carries no information and is ignored.
        lanes::runGroupOf<false> (size, p, nullptr, lr, lr, m);
        // The histories have to be back in the sections before the next chunk, which loads them
        // again.
        for (int k = 0; k < size; ++k)
            storeHistories (p[k], *sl[g + k], *sr[g + k]);
    }
}
} // namespace

void BiquadFilter::processStereoChainBlock (BiquadFilter* const* left, BiquadFilter* const* right, int count, double* l,
                                            double* r, int n) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    if (n <= 0 || count <= 0)
        return;
    if (count > maxChainFilters)
    {
        // The first 16 filters finish the whole block before the rest begin, which keeps the
        // series order: 20 filters run as 16, then 4.
        processStereoChainBlock (left, right, maxChainFilters, l, r, n);
        processStereoChainBlock (left + maxChainFilters, right + maxChainFilters, count - maxChainFilters, l, r, n);
        return;
    }

    Biquad* sl[maxChainFilters * maxSections];
    Biquad* sr[maxChainFilters * maxSections];
    int total = 0;
    if (! chainSections (left, right, count, sl, sr, total))
    {
        // Channels are independent: each filter pair over the whole block, unequal ones channel by channel.
        for (int i = 0; i < count; ++i)
        {
            if (left[i]->numSections == right[i]->numSections)
            {
                // One equal pair passes the section check, so this recursion goes no deeper.
                processStereoChainBlock (left + i, right + i, 1, l, r, n);
            }
            else
            {
                left[i]->processBlock (l, n);
                right[i]->processBlock (r, n);
            }
        }
        return;
    }

    alignas (16) double lr[2 * lanes::chunkLength];
    // 300 samples run as chunks of 128, 128 and 44; the sections carry their histories from one
    // chunk to the next.
    for (int start = 0; start < n; start += lanes::chunkLength)
    {
        const int m = std::min (lanes::chunkLength, n - start);
        lanes::interleave (l + start, r + start, lr, m);
        runSections (sl, sr, total, lr, m);
        lanes::deinterleave (lr, l + start, r + start, m);
    }
}

void BiquadFilter::processStereoChainInterleaved (BiquadFilter* const* left, BiquadFilter* const* right, int count,
                                                  double* lr, int n) noexcept
{
    if (n <= 0 || count <= 0)
        return;
    if (count > maxChainFilters)
    {
        processStereoChainInterleaved (left, right, maxChainFilters, lr, n);
        processStereoChainInterleaved (left + maxChainFilters, right + maxChainFilters, count - maxChainFilters, lr, n);
        return;
    }

    Biquad* sl[maxChainFilters * maxSections];
    Biquad* sr[maxChainFilters * maxSections];
    int total = 0;
    if (chainSections (left, right, count, sl, sr, total))
    {
        // The data is already interleaved, so it runs in place without a chunk buffer.
        runSections (sl, sr, total, lr, n);
        return;
    }
    // Each pair goes through the whole chain before the next one. The mono block routine needs
    // contiguous channels and cannot run on this layout, so processStereo handles equal and
    // unequal pairs alike.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < count; ++i)
            processStereo (*left[i], *right[i], lr[2 * j], lr[2 * j + 1]);
}

void BiquadFilter::reset() noexcept
{
    // Sections past numSections are left alone; prepare replaces them if a higher order activates
    // them later.
    for (int i = 0; i < numSections; ++i)
        sections[i].reset();
}

double BiquadFilter::getMagnitudeForFrequency (double frequencyHz) const noexcept
{
    double m = 1.0;
    // Sections in series multiply their magnitudes, so prepared sections without a design give 0.
    for (int i = 0; i < numSections; ++i)
        m *= sections[i].getMagnitudeForFrequencyBiquad (frequencyHz);
    return m;
}
