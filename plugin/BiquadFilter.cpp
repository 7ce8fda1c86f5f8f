/*
 * Computes second-order filter coefficients from the widely used audio EQ cookbook formulas and
 * runs them as a cascade of identical sections. Call prepare first, as it sets the rate and
 * section count, then setParams, since preparing discards earlier coefficients. Processing changes
 * only the sections' histories, and the magnitude queries read only coefficients and rate, so they
 * can be made without disturbing the audio.
 */
#include "BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double twoPi = 6.283185307179586;
}

void BiquadFilter::Biquad::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

// Fills numerator terms n0 to n2 and denominator terms d0 to d2, not yet divided by d0. Returns
// false for an unknown type with terms unset, so the caller must check before reading them.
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
        case LowPass:
            n0 = (1.0 - c) / 2.0, n1 = 1.0 - c, n2 = (1.0 - c) / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case HighPass:
            n0 = (1.0 + c) / 2.0, n1 = -(1.0 + c), n2 = (1.0 + c) / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case BandPass:
            // Using s / 2 rather than alpha makes the gain at the centre equal to q, so q = 2
            // peaks at 2.
            n0 = s / 2.0, n1 = 0.0, n2 = -s / 2.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case Notch:
            n0 = 1.0, n1 = -2.0 * c, n2 = 1.0;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case AllPass:
            // The numerator is the denominator in reverse order, which leaves all magnitudes at 1
            // and changes only phase.
            n0 = 1.0 - alpha, n1 = -2.0 * c, n2 = 1.0 + alpha;
            d0 = 1.0 + alpha, d1 = -2.0 * c, d2 = 1.0 - alpha;
            break;
        case Peak:
            n0 = 1.0 + alpha * A, n1 = -2.0 * c, n2 = 1.0 - alpha * A;
            d0 = 1.0 + alpha / A, d1 = -2.0 * c, d2 = 1.0 - alpha / A;
            break;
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
        default:
            return false;
    }

    return true;
}

// Replaces coefficients but keeps the history, so it can be called between samples. sampleRate and
// q must not be zero, as both are divisors.
void BiquadFilter::Biquad::setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept
{
    // Half the gain in decibels, because the peak and shelf formulas reach A squared. For 0.65 dB,
    // A is about 1.038 and the full gain about 1.078.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * frequencyHz / sampleRate;
    const double c = std::cos (w0);
    const double s = std::sin (w0);
    const double alpha = s / (2.0 * q);
    // This has no q in it, so the shelves have a fixed slope, the one that q = 1/sqrt(2) would
    // give; q acts through alpha on the other types.
    const double beta = std::sqrt (2.0 * A) * s;

    double t[6];
    if (! cookbookTerms (type, c, s, alpha, A, beta, t))
    {
        // An unknown type becomes a pass-through.
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
        return;
    }
    const double n0 = t[0], n1 = t[1], n2 = t[2], d0 = t[3], d1 = t[4], d2 = t[5];

    // Dividing by d0 makes the leading denominator term 1, which is why it is neither stored nor
    // applied when processing.
    b0 = n0 / d0;
    b1 = n1 / d0;
    b2 = n2 / d0;
    a1 = d1 / d0;
    a2 = d2 / d0;
}

double BiquadFilter::Biquad::getMagnitudeForFrequencyBiquad (double frequencyHz) const noexcept
{
    // Without a valid rate the frequency has no meaning, so the response is reported as flat.
    if (sampleRate <= 0.0)
        return 1.0;

    const double w = twoPi * frequencyHz / sampleRate;
    // Evaluates the transfer function on the unit circle, where one sample of delay is a turn by
    // -w.
    const std::complex<double> zInv = std::polar (1.0, -w);
    const std::complex<double> zInv2 = zInv * zInv;
    const std::complex<double> num = b0 + b1 * zInv + b2 * zInv2;
    const std::complex<double> den = 1.0 + a1 * zInv + a2 * zInv2;
    return std::abs (num) / std::abs (den);
}

void BiquadFilter::prepare (double newSampleRate, int order) noexcept
{
    sampleRate = newSampleRate;
    // Each section covers two orders and odd orders round down: 1, 2 and 3 give one section, 5
    // gives two. The cap keeps the loops inside the array.
    numSections = order <= 1 ? 1 : std::min (order / 2, maxSections);

    for (int i = 0; i < numSections; ++i)
    {
        sections[i] = Biquad{};
        sections[i].prepare (newSampleRate);
    }
}

void BiquadFilter::setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept
{
    frequency = frequencyHz;
    // Every section gets the full settings, so gains add up in decibels: two shelf sections at
    // 0.65 dB give 1.3 dB.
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
        // Outputs are worked out before this shift, and the older slots are filled first so that
        // no sample is lost.
        sl.x2 = sl.x1, sl.x1 = xl, sl.y2 = sl.y1, sl.y1 = yl;
        sr.x2 = sr.x1, sr.x1 = xr, sr.y2 = sr.y1, sr.y1 = yr;
        // One section's output is the next one's input.
        xl = yl;
        xr = yr;
    }
    l = xl;
    r = xr;
}

void BiquadFilter::reset() noexcept
{
    for (int i = 0; i < numSections; ++i)
        sections[i].reset();
}

double BiquadFilter::getMagnitudeForFrequency (double frequencyHz) const noexcept
{
    double m = 1.0;
    // Sections run in series, so their magnitudes multiply.
    for (int i = 0; i < numSections; ++i)
        m *= sections[i].getMagnitudeForFrequencyBiquad (frequencyHz);
    return m;
}
