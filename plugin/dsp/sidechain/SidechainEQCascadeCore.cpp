#include "dsp/sidechain/SidechainEQCascadeCore.h"

#include "dsp/filters/StereoBiquadLanes.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

double clampValue (double x, double lo, double hi) noexcept
{
    return std::min (std::max (x, lo), hi);
}

double smoothstep (double t) noexcept
{
    return t * t * (3.0 - 2.0 * t);
}

bool isFiniteValue (double x) noexcept
{
    return std::isfinite (x);
}

/** Harmonic number of bell k >= 1: all, odd or even harmonics. */
double harmonicNumber (int k, int parity) noexcept
{
    if (parity <= 0)
        return (double)(k + 1);
    if (parity == 1)
        return (double)(2 * k + 1);
    return (double)(2 * k);
}

/** Bells of a harmonic series that are taken before the first one that is not. With useFloor, a bell
    must also not be quieter than floorDb. */
int harmonicBellCount (double sampleRate, double frequency, double gainDb, int maxCount, double spread, int parity,
                       bool useFloor, double floorDb) noexcept
{
    if (maxCount < 1)
        return 0;
    maxCount = std::min (maxCount, SidechainEQCascadeCore::maxSections);
    const double rate = std::max (sampleRate, 8000.0);
    const double top = std::min (0.49 * rate, 20000.0);
    const double fund = std::min (std::max (frequency, 10.0), 0.49 * rate);
    const double width = std::max (0.1 * top, 1.0);
    const double sp = clampValue (spread, 0.0, 1.0);
    const double g = std::abs (clampValue (gainDb, -24.0, 24.0));

    auto taken = [&] (double level) { return level > 0.0 && (! useFloor || ! (level < floorDb)); };

    if (! taken (g))
        return 0;
    int count = 1;
    for (int k = 1; k < maxCount; ++k)
    {
        const double level = g * std::pow (sp, (double)k);
        const double x = (top - harmonicNumber (k, parity) * fund) / width;
        if (x < 0.0)
            break;
        const double gk = x > 1.0 ? level : level * smoothstep (x);
        if (! taken (gk))
            break;
        ++count;
    }
    return count;
}

/** Cookbook peaking bell; returns false when the design is not usable. */
bool peakCoefficients (double sampleRate, double frequency, double q, double gainDb, double (&c)[5]) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = twoPi * frequency / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double n0 = 1.0 + alpha * A, n1 = -2.0 * cw, n2 = 1.0 - alpha * A;
    const double d0 = 1.0 + alpha / A, d1 = -2.0 * cw, d2 = 1.0 - alpha / A;
    if (! isFiniteValue (d0) || std::abs (d0) <= 1e-12 || ! isFiniteValue (n0) || ! isFiniteValue (n1) ||
        ! isFiniteValue (n2) || ! isFiniteValue (d1) || ! isFiniteValue (d2))
        return false;
    c[0] = n0 / d0;
    c[1] = n1 / d0;
    c[2] = n2 / d0;
    c[3] = d1 / d0;
    c[4] = d2 / d0;
    for (double v : c)
        if (! isFiniteValue (v))
            return false;
    return true;
}
} // namespace

//======================================================================================================
// Section

void SidechainEQCascadeCore::Section::makeUnity() noexcept
{
    const double unity[5]{ 1.0, 0.0, 0.0, 0.0, 0.0 };
    for (int i = 0; i < 5; ++i)
    {
        target[i] = current[i] = unity[i];
        step[i] = 0.0;
    }
    x1 = x2 = y1 = y2 = 0.0;
    rampRemaining = 0;
}

void SidechainEQCascadeCore::Section::setTarget (double b0, double b1, double b2, double a1, double a2, int R) noexcept
{
    const double c[5]{ b0, b1, b2, a1, a2 };
    bool same = true;
    for (int i = 0; i < 5; ++i)
        same = same && c[i] == target[i];

    if (same)
    {
        // An unchanged target lets a running glide finish.
        if (R > 0)
            return;
        for (int i = 0; i < 5; ++i)
            current[i] = target[i] = c[i];
        rampRemaining = 0;
        return;
    }

    for (int i = 0; i < 5; ++i)
        target[i] = c[i];
    if (R < 1)
    {
        for (int i = 0; i < 5; ++i)
            current[i] = c[i];
        rampRemaining = 0;
        return;
    }
    rampRemaining = R;
    const double inv = 1.0 / (double)R;
    for (int i = 0; i < 5; ++i)
        step[i] = (target[i] - current[i]) * inv;
}

void SidechainEQCascadeCore::Section::configure (double fs, FilterType type, double f, double q, double gainDb,
                                                 bool shelfUsesQ, bool firstOrder, int R) noexcept
{
    if (firstOrder)
    {
        const double K = std::tan (f * pi / fs);
        const double G = std::pow (10.0, gainDb / 20.0);
        const double r = 1.0 / (K + 1.0);
        const double a1 = (K - 1.0) * r;
        double b0, b1;
        switch (type)
        {
            case LowPass:
                b0 = b1 = K * r;
                break;
            case HighPass:
                b0 = r, b1 = -r;
                break;
            case LowShelf:
                b0 = (G * K + 1.0) * r, b1 = (G * K - 1.0) * r;
                break;
            case HighShelf:
                b0 = (K + G) * r, b1 = (K - G) * r;
                break;
            default:
                setTarget (1.0, 0.0, 0.0, 0.0, 0.0, R);
                return;
        }
        if (isFiniteValue (b0) && isFiniteValue (b1) && isFiniteValue (a1))
            setTarget (b0, b1, 0.0, a1, 0.0, R);
        else
            makeUnity();
        return;
    }

    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * f / fs;
    const double c = std::cos (w0);
    const double s = std::sin (w0);
    const double alpha = s / (2.0 * q);
    const bool shelf = type == LowShelf || type == HighShelf;
    const double beta = shelfUsesQ && shelf ? (std::sqrt (A) / q) * s : std::sqrt (2.0 * A) * s;

    double t[6];
    const bool designed = type == LowPass || type == HighPass || type == Peak || type == LowShelf || type == HighShelf;
    if (! designed || ! BiquadFilter::Biquad::cookbookTerms (type, c, s, alpha, A, beta, t))
    {
        setTarget (1.0, 0.0, 0.0, 0.0, 0.0, R);
        return;
    }
    const double n0 = t[0], n1 = t[1], n2 = t[2], d0 = t[3], d1 = t[4], d2 = t[5];

    if (! isFiniteValue (d0) || std::abs (d0) <= 1e-12 || ! isFiniteValue (n0) || ! isFiniteValue (n1) ||
        ! isFiniteValue (n2) || ! isFiniteValue (d1) || ! isFiniteValue (d2))
    {
        makeUnity();
        return;
    }
    const double b[5]{ n0 / d0, n1 / d0, n2 / d0, d1 / d0, d2 / d0 };
    for (double v : b)
    {
        if (! isFiniteValue (v))
        {
            makeUnity();
            return;
        }
    }
    setTarget (b[0], b[1], b[2], b[3], b[4], R);
}

//======================================================================================================
// Designs

void SidechainEQCascadeCore::setParams (FilterType newType, double frequency, double q, double gainDb,
                                        bool shelfUsesQ) noexcept
{
    const int n = integerOrder;
    const double phi = fractionalOrder;
    const double fs = sampleRate;

    int R = 0;
    if (configured && ! harmonicLayout && newType == type)
        R = rampSamples;
    else if (newType != type || harmonicLayout)
        reset();

    harmonicLayout = false;
    type = newType;

    const double f = std::max (std::min (frequency, 0.49 * fs), 10.0);
    const double Q = q < 18.0 ? std::max (q, 0.1) : 18.0;
    const double G = gainDb < 24.0 ? std::max (gainDb, -24.0) : 24.0;

    switch (newType)
    {
        case Peak:
        {
            const double x = (double)n + phi;
            const double h = std::max (x, 2.0) / 2.0;
            const int r = (int)std::trunc (h);
            const double fr = h - (double)r;
            int index = 0;
            appendBell (index, r, f, std::max (std::min (x / 2.0, 1.0) * Q, 0.1), G * (1.0 - fr), R);
            if (fr > 0.0)
                appendBell (index, r + 1, f, Q, G * fr, R);
            sectionCount = index;
            break;
        }
        case LowPass:
        case HighPass:
        {
            if (phi > 0.0)
            {
                configureFractionalCut (newType, f, Q, R);
                break;
            }
            const int count = std::min ((n + 1) / 2, maxSections);
            const double qs = clampValue (Q / 0.7071067811865476, 0.7, 1.4);
            for (int i = 0; i < count; ++i)
            {
                const bool firstOrder = (n % 2) == 1 && i == n / 2;
                double qi = Q;
                if (n != 2)
                    qi = clampValue (qs / (2.0 * std::sin ((2.0 * i + 1.0) * pi / (2.0 * n))), 0.35, 5.0);
                sections[i].configure (fs, newType, f, qi, G, shelfUsesQ, firstOrder, R);
            }
            sectionCount = count;
            break;
        }
        case LowShelf:
        case HighShelf:
        {
            const double x = (double)n + phi;
            auto shelf = [&] (int i, double qi, double gain, bool firstOrder)
            { sections[i].configure (fs, newType, f, qi, gain, shelfUsesQ, firstOrder, R); };
            if (n == 0)
            {
                shelf (0, Q, G * phi, true);
                sectionCount = 1;
            }
            else if (phi > 0.0)
            {
                const double Qs = n == 1 ? Q : clampValue (Q, 0.35, 3.0);
                const int pairs = n / 2;
                for (int i = 0; i < pairs; ++i)
                    shelf (i, Qs, 2.0 * G / x, false);
                if (n % 2 == 0)
                {
                    shelf (pairs, Qs, G * phi / x, true);
                    sectionCount = pairs + 1;
                }
                else
                {
                    shelf (pairs, Qs, (1.0 - phi) * (1.0 + phi) * G / x, true);
                    shelf (pairs + 1, Qs, phi * (1.0 + phi) * G / x, false);
                    sectionCount = pairs + 2;
                }
            }
            else if (n == 1)
            {
                shelf (0, Q, G, true);
                sectionCount = 1;
            }
            else if (n == 2)
            {
                shelf (0, Q, G, false);
                sectionCount = 1;
            }
            else
            {
                const double Qs = clampValue (Q, 0.35, 3.0);
                const int pairs = n / 2;
                for (int i = 0; i < pairs; ++i)
                    shelf (i, Qs, 2.0 * G / (double)n, false);
                if (n % 2 == 1)
                    shelf (pairs, Qs, G / (double)n, true);
                sectionCount = pairs + (n % 2);
            }
            break;
        }
        default:
        {
            const int count = std::min ((n + 1) / 2, maxSections);
            for (int i = 0; i < count; ++i)
                sections[i].configure (fs, newType, f, Q, G, shelfUsesQ, false, R);
            sectionCount = count;
            break;
        }
    }
    configured = true;
}

void SidechainEQCascadeCore::configureFractionalCut (FilterType cutType, double f, double Q, int R) noexcept
{
    const int n = integerOrder;
    const double phi = fractionalOrder;
    const double fs = sampleRate;
    const double qs = clampValue (Q / 0.7071067811865476, 0.7, 1.4);
    auto butterworthQ = [qs] (int m, int i) { return qs / (2.0 * std::sin ((2.0 * i + 1.0) * pi / (2.0 * m))); };
    auto limited = [] (double q) { return std::min (5.0, std::max (0.35, q)); };

    int c = 0;
    if (n >= 3)
    {
        for (int i = 0; i < n / 2; ++i)
        {
            const double q = std::exp ((1.0 - phi) * std::log (clampValue (butterworthQ (n, i), 0.35, 5.0)) +
                                       phi * std::log (limited (butterworthQ (n + 1, i))));
            sections[c++].configure (fs, cutType, f, q, 0.0, false, false, R);
        }
    }
    else if (n == 2)
    {
        const double q = std::exp ((1.0 - phi) * std::log (Q) + phi * std::log (limited (butterworthQ (3, 0))));
        sections[c++].configure (fs, cutType, f, q, 0.0, false, false, R);
    }
    if (n % 2 == 1)
    {
        // Near phi = 0 a pair of coincident real poles, near phi = 1 the last pole pair of order n + 1.
        const double qx = n == 1 ? Q : limited (butterworthQ (n + 1, (n - 1) / 2));
        const double q = std::exp (phi * std::log (qx) + (1.0 - phi) * (-0.6931471805599453));
        sections[c++].configure (fs, cutType, f, q, 0.0, false, false, R);
    }

    // Tail: interleaved first-order poles and zeros an octave apart tilt the slope by psi orders.
    const bool even = n % 2 == 0;
    const double psi = even ? phi : 1.0 - phi;
    const double v = (1.0 - psi) / 2.0;
    const double K = std::tan (f * pi / fs);
    double e[12][3];
    for (int k = 0; k < 12; ++k)
    {
        const double m = std::exp2 ((double)k + v);
        double mShift = m * std::exp2 (psi);
        if (k == 11)
            mShift /= (1.0 - psi);
        const double mPole = even ? m : mShift;
        const double mZero = even ? mShift : m;
        if (cutType == LowPass)
        {
            const double up = 1.0 / (K * mPole), uz = 1.0 / (K * mZero);
            e[k][0] = (1.0 + uz) / (1.0 + up);
            e[k][1] = (1.0 - uz) / (1.0 + up);
            e[k][2] = (1.0 - up) / (1.0 + up);
        }
        else
        {
            const double wp = K / mPole, wz = K / mZero;
            e[k][0] = (wz + 1.0) / (wp + 1.0);
            e[k][1] = (wz - 1.0) / (wp + 1.0);
            e[k][2] = (wp - 1.0) / (wp + 1.0);
        }
    }
    for (int j = 0; j < 6; ++j)
    {
        const double* p = e[2 * j];
        const double* s = e[2 * j + 1];
        sections[c + j].setTarget (p[0] * s[0], p[0] * s[1] + s[0] * p[1], p[1] * s[1], p[2] + s[2], p[2] * s[2], R);
    }
    sectionCount = c + 6;
}

void SidechainEQCascadeCore::appendBell (int& index, int order, double f, double q, double G, int R) noexcept
{
    if (order < 1 || index + order > maxSections)
        return;
    const double fs = sampleRate;
    if (order == 1)
    {
        sections[index++].configure (fs, Peak, f, q, G, false, false, R);
        return;
    }

    using C = std::complex<double>;
    const double K = std::tan (f * pi / fs);
    const double g = std::pow (10.0, G / (40.0 * order));
    const double B = K / q;
    const double sigma = K <= 1.0 ? -1.0 : 1.0;

    auto roots = [&] (double rho, double st, double ct, C& z1, C& z2)
    {
        const C p = (rho * B / 2.0) * C (-st, ct);
        const C d = std::sqrt (p * p - K * K);
        C r1 = p + d;
        if (std::abs (p - d) > std::abs (p + d))
            r1 = p - d;
        C r2 = (K * K) / r1;
        if (r1.imag() >= r2.imag())
            std::swap (r1, r2);
        z1 = (1.0 + r1) / (1.0 - r1);
        z2 = (1.0 + r2) / (1.0 - r2);
    };

    // Unity gain at z^-1 = sigma: Nyquist for corners up to fs/4, DC above.
    auto write = [&] (double N1, double N2, double D1, double D2)
    {
        const double S = (1.0 + sigma * D1 + D2) / (1.0 + sigma * N1 + N2);
        const double c[5]{ S, S * N1, S * N2, D1, D2 };
        auto& sec = sections[index++];
        if (R < 1)
        {
            for (int i = 0; i < 5; ++i)
                sec.current[i] = sec.target[i] = c[i];
            sec.rampRemaining = 0;
            return;
        }
        bool same = true;
        for (int i = 0; i < 5; ++i)
            same = same && sec.target[i] == c[i];
        if (same)
            return;
        for (int i = 0; i < 5; ++i)
        {
            sec.target[i] = c[i];
            sec.step[i] = (sec.target[i] - sec.current[i]) / (double)R;
        }
        sec.rampRemaining = R;
    };

    for (int j = (order - 1) / 2; j >= 0; --j)
    {
        const double theta = (2.0 * j + 1.0) * pi / (2.0 * order);
        const bool realPole = (order % 2) == 1 && j == (order - 1) / 2;
        const double st = std::sin (theta);
        const double ct = realPole ? 0.0 : std::cos (theta);
        C z1n, z2n, z1d, z2d;
        roots (g, st, ct, z1n, z2n);
        roots (1.0 / g, st, ct, z1d, z2d);
        if (realPole)
        {
            write (-(z1n + z2n).real(), (z1n * z2n).real(), -(z1d + z2d).real(), (z1d * z2d).real());
        }
        else
        {
            write (-2.0 * z2n.real(), std::norm (z2n), -2.0 * z2d.real(), std::norm (z2d));
            write (-2.0 * z1n.real(), std::norm (z1n), -2.0 * z1d.real(), std::norm (z1d));
        }
    }
}

void SidechainEQCascadeCore::setHarmonicSeries (double frequency, double q, double gainDb, double order, double spread,
                                                int parity) noexcept
{
    const double fs = sampleRate;
    const int maxCount = std::isfinite (order) ? (int)clampValue (std::trunc (order), 0.0, 64.0) : 0;
    const int count = harmonicBellCount (fs, frequency, gainDb, maxCount, spread, parity, false, 0.0);

    int R = 0;
    if (configured && harmonicLayout)
        R = rampSamples;
    else if (! harmonicLayout)
        reset();
    harmonicLayout = true;

    const double nyq = 0.49 * fs;
    const double top = std::min (nyq, 20000.0);
    const double fund = std::min (std::max (frequency, 10.0), nyq);
    const double Qc = std::min (std::max (q, 0.1), 18.0);
    const double G = clampValue (gainDb, -24.0, 24.0);
    const double W = std::max (0.1 * top, 1.0);
    const double sp = clampValue (spread, 0.0, 1.0);

    for (int k = 0; k < count; ++k)
    {
        double bellFrequency = fund, bellGain = G, bellQ = 3.0 * Qc;
        if (k > 0)
        {
            const double level = std::pow (sp, (double)k);
            const double h = harmonicNumber (k, parity);
            const double x = (top - h * fund) / W;
            const double fade = x > 1.0 ? 1.0 : (x >= 0.0 ? smoothstep (x) : 0.0);
            bellFrequency = std::min (h * fund, nyq);
            bellGain = G * level * fade;
            bellQ = 3.0 * h * std::max (Qc, 1.0);
        }
        double c[5];
        if (peakCoefficients (fs, bellFrequency, bellQ, bellGain, c))
            sections[k].setTarget (c[0], c[1], c[2], c[3], c[4], R);
        else
            sections[k].makeUnity();
    }
    sectionCount = count;
    configured = true;
}

int SidechainEQCascadeCore::harmonicStageCount (double sampleRate, double frequency, double gainDb, int count,
                                                double spread, int parity, double floorDb) noexcept
{
    return harmonicBellCount (sampleRate, frequency, gainDb, count, spread, parity, true, floorDb);
}

//======================================================================================================
// Processing

void SidechainEQCascadeCore::reset() noexcept
{
    for (auto& s : sections)
    {
        for (int i = 0; i < 5; ++i)
            s.current[i] = s.target[i];
        s.x1 = s.x2 = s.y1 = s.y2 = 0.0;
        s.rampRemaining = 0;
    }
}

namespace
{
bool usable (double y) noexcept
{
    return std::isfinite (y) && std::abs (y) <= 32.0;
}
} // namespace

double SidechainEQCascadeCore::continueFrom (int start, double y, double x) noexcept
{
    for (int i = start; i < sectionCount; ++i)
    {
        y = sections[i].process (y);
        if (! usable (y))
        {
            reset();
            return x;
        }
    }
    return y;
}

double SidechainEQCascadeCore::processSample (double x) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }
    return continueFrom (0, x, x);
}

void SidechainEQCascadeCore::processStereo (SidechainEQCascadeCore& left, SidechainEQCascadeCore& right, double& l,
                                            double& r) noexcept
{
    const int n = left.sectionCount;
    if (n != right.sectionCount || ! std::isfinite (l) || ! std::isfinite (r))
    {
        l = left.processSample (l);
        r = right.processSample (r);
        return;
    }

    double yl = l, yr = r;
    for (int i = 0; i < n; ++i)
    {
        yl = left.sections[i].process (yl);
        yr = right.sections[i].process (yr);
        const bool badLeft = ! usable (yl), badRight = ! usable (yr);
        if (badLeft || badRight)
        {
            // Finish each channel on its own from here, exactly as separate processing would.
            if (badLeft)
            {
                left.reset();
                yl = l;
            }
            else
            {
                yl = left.continueFrom (i + 1, yl, l);
            }
            if (badRight)
            {
                right.reset();
                yr = r;
            }
            else
            {
                yr = right.continueFrom (i + 1, yr, r);
            }
            break;
        }
    }
    l = yl;
    r = yr;
}

//======================================================================================================
// Block processing

bool SidechainEQCascadeCore::tryChainChunk (SidechainEQCascadeCore* const* left, SidechainEQCascadeCore* const* right,
                                            int count, const double* in, double* out, int m) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    using lanes::pairOf;

    // Work on copies; the cores are written only once the whole chunk passed.
    Section* sl[maxSections];
    Section* sr[maxSections];
    alignas (16) lanes::LanePair work[maxSections];
    int total = 0;
    for (int i = 0; i < count; ++i)
    {
        for (int k = 0; k < left[i]->sectionCount; ++k, ++total)
        {
            Section& a = left[i]->sections[k];
            Section& b = right[i]->sections[k];
            sl[total] = &a;
            sr[total] = &b;
            auto& p = work[total];
            for (int c = 0; c < 5; ++c)
                p.c[c] = pairOf (a.current[c], b.current[c]);
            p.h[0] = pairOf (a.x1, b.x1), p.h[1] = pairOf (a.x2, b.x2);
            p.h[2] = pairOf (a.y1, b.y1), p.h[3] = pairOf (a.y2, b.y2);
            p.remaining[0] = std::max (a.rampRemaining, 0);
            p.remaining[1] = std::max (b.rampRemaining, 0);
        }
    }

    if (total == 0)
        std::copy (in, in + 2 * m, out);
    for (int g = 0; g < total; g += lanes::groupSize)
    {
        const int size = std::min (lanes::groupSize, total - g);
        lanes::LaneRamp ramp[lanes::groupSize];
        bool ramping = false;
        for (int k = 0; k < size; ++k)
        {
            const Section& a = *sl[g + k];
            const Section& b = *sr[g + k];
            const bool ra = a.rampRemaining > 0, rb = b.rampRemaining > 0;
            ramping = ramping || ra || rb;
            for (int c = 0; c < 5; ++c)
            {
                ramp[k].step[c] = pairOf (ra ? a.step[c] : -0.0, rb ? b.step[c] : -0.0);
                ramp[k].target[c][0] = a.target[c];
                ramp[k].target[c][1] = b.target[c];
            }
        }
        if (! lanes::runGroupOf<true> (size, work + g, ramping ? ramp : nullptr, g == 0 ? in : out, out, m))
            return false;
    }

    for (int k = 0; k < total; ++k)
    {
        const auto& p = work[k];
        for (int lane = 0; lane < 2; ++lane)
        {
            Section& s = lane == 0 ? *sl[k] : *sr[k];
            for (int c = 0; c < 5; ++c)
                s.current[c] = lanes::laneOf (p.c[c], lane);
            s.x1 = lanes::laneOf (p.h[0], lane), s.x2 = lanes::laneOf (p.h[1], lane);
            s.y1 = lanes::laneOf (p.h[2], lane), s.y2 = lanes::laneOf (p.h[3], lane);
            if (s.rampRemaining > 0)
                s.rampRemaining = p.remaining[lane];
        }
    }
    return true;
}

double* SidechainEQCascadeCore::processStereoChainChunk (SidechainEQCascadeCore* const* left,
                                                         SidechainEQCascadeCore* const* right, int count, double* lr,
                                                         double* scratch, int m) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    m = std::min (m, lanes::chunkLength);
    if (m <= 0)
        return lr;

    // Fast passes go from one buffer to the other, so a window's input survives for the fallback.
    double* current = lr;
    double* other = scratch;
    int i = 0;
    while (i < count)
    {
        // A window of whole cores with equal section counts per pair and at most maxSections sections.
        int end = i, total = 0;
        while (end < count && left[end]->sectionCount == right[end]->sectionCount &&
               total + left[end]->sectionCount <= maxSections)
            total += left[end++]->sectionCount;

        if (end > i)
        {
            if (lanes::allFinite (current, m) && tryChainChunk (left + i, right + i, end - i, current, other, m))
            {
                std::swap (current, other);
                i = end;
                continue;
            }
        }
        else
        {
            end = i + 1;
        }

        // The reference path, sample by sample through the window's cores.
        for (int j = 0; j < m; ++j)
        {
            double l = current[2 * j], r = current[2 * j + 1];
            for (int k = i; k < end; ++k)
                processStereo (*left[k], *right[k], l, r);
            current[2 * j] = l;
            current[2 * j + 1] = r;
        }
        i = end;
    }
    return current;
}

void SidechainEQCascadeCore::processStereoBlock (SidechainEQCascadeCore& left, SidechainEQCascadeCore& right, double* l,
                                                 double* r, int n) noexcept
{
    namespace lanes = GraveloxBiquadLanes;
    SidechainEQCascadeCore* const lefts[1]{ &left };
    SidechainEQCascadeCore* const rights[1]{ &right };
    alignas (16) double lr[2 * lanes::chunkLength];
    alignas (16) double scratch[2 * lanes::chunkLength];
    for (int start = 0; start < n; start += lanes::chunkLength)
    {
        const int m = std::min (lanes::chunkLength, n - start);
        lanes::interleave (l + start, r + start, lr, m);
        lanes::deinterleave (processStereoChainChunk (lefts, rights, 1, lr, scratch, m), l + start, r + start, m);
    }
}
