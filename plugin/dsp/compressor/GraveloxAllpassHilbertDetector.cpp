/*
 * Turns an input signal into a smooth amplitude by running it through two allpass chains whose
 * outputs sit 90 degrees apart and taking sqrt(i * i + q * q). A design is first computed from
 * elliptic-function series, then loaded into the stages, which clears the signal state; after
 * that, samples are stepped singly, in blocks or as a stereo pair. These routes share the same
 * state per detector: stage states in two alternating slots, the last chain A output and the slot
 * index. They can be mixed from call to call because each leaves that state as single steps would.
 */
#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr double pi = 3.141592653589793;
// Keeps designed coefficients strictly inside (-1, 1). The poles of a section lie at z^2 = c, so a
// magnitude of 1 would put them on the unit circle and its state would never decay.
constexpr double coefficientLimit = 0.9999999999;

// The two means close in on each other quadratically, so a few rounds normally suffice and 32 is
// only a ceiling. With b = 0 the geometric mean stays 0 and the test never passes; for a = 1 the
// loop then ends at 2^-32.
double arithmeticGeometricMean (double a, double b) noexcept
{
    for (int i = 0; i < 32; ++i)
    {
        const double an = (a + b) * 0.5;
        const double bn = std::sqrt (a * b);
        a = an;
        b = bn;
        if (std::abs (an - bn) <= 1e-16 * an)
            break;
    }
    return a;
}

// Unfused 2-wide chains, same operation order as the fused kernel.
template <int N>
void runStagesPlain (GraveloxAllpassHilbertDetector::Stage* stages, int slot, double x, double* out) noexcept
{
    // The slot was last written two samples ago, which makes each section an allpass in z^-2. With
    // c = 0.5 and zero state, an input of 1 gives y = 0.5 and state 0.5 * 0.5 - 1 = -0.75; zeros
    // fed into the same slot then give -0.75, -0.375 and so on, and the squares sum to 1.
    double a = x, b = x;
    for (int j = 0; j < N; ++j)
    {
        auto& st = stages[j];
        const double ya = st.coefficients[0] * a + st.state[slot][0];
        const double yb = st.coefficients[1] * b + st.state[slot][1];
        st.state[slot][0] = st.coefficients[0] * ya - a;
        st.state[slot][1] = st.coefficients[1] * yb - b;
        a = ya;
        b = yb;
    }
    out[0] = a;
    out[1] = b;
}
bool hasBlockKernel (int stageCount) noexcept
{
    // Must list the same counts as the switches over stageCount. A count accepted here but missing
    // from a block switch would reach its default case and leave level unwritten.
    return stageCount == 2 || stageCount == 4 || stageCount == 6 || stageCount == 8 || stageCount == 10 ||
           stageCount == 12 || stageCount == 16;
}

// Unfused block kernel: the sample pair (k, k + 1) side by side, one 2-wide {A, B} step per slot.
template <int N>
void quadratureBlockPlain (GraveloxAllpassHilbertDetector& d, const double* in, double* level, int n) noexcept
{
    // s stays fixed through the pair loop because two samples flip the slot twice. Sample k works
    // on first (slot s) and sample k + 1 on second (the other slot).
    const int s = d.stateSlot;
    __m128d c[N], first[N], second[N];
    for (int j = 0; j < N; ++j)
    {
        c[j] = _mm_loadu_pd (d.stages[j].coefficients);
        first[j] = _mm_loadu_pd (d.stages[j].state[s]);
        second[j] = _mm_loadu_pd (d.stages[j].state[1 - s]);
    }
    auto step = [&c] (__m128d& st, __m128d v, int j)
    {
        // y has to be formed from the old state before st is replaced, since the new state needs
        // both y and the section's input v.
        const __m128d y = _mm_add_pd (_mm_mul_pd (c[j], v), st);
        st = _mm_sub_pd (_mm_mul_pd (c[j], y), v);
        return y;
    };
    double previousA = d.delayedPathA;
    int k = 0;
    for (; k + 1 < n; k += 2)
    {
        __m128d v0 = _mm_set1_pd (in[k]), v1 = _mm_set1_pd (in[k + 1]);
        for (int j = 0; j < N; ++j)
        {
            v0 = step (first[j], v0, j);
            v1 = step (second[j], v1, j);
        }
        // i becomes {A(k - 1), A(k)} and q becomes {B(k), B(k + 1)}. Both inputs were read before
        // this pair of levels is stored, which lets in and level be the same array.
        const __m128d i = _mm_unpacklo_pd (_mm_set_sd (previousA), v0);
        const __m128d q = _mm_unpackhi_pd (v0, v1);
        _mm_storeu_pd (level + k, _mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (i, i), _mm_mul_pd (q, q))));
        previousA = _mm_cvtsd_f64 (v1);
    }
    // An odd n leaves one sample, which belongs to slot s again. For n = 5 the pairs start at k =
    // 0 and 2, sample 4 runs here, and the next call must begin with the other slot.
    int slot = s;
    if (k < n)
    {
        __m128d v = _mm_set1_pd (in[k]);
        for (int j = 0; j < N; ++j)
            v = step (first[j], v, j);
        const double q = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
        level[k] = std::sqrt (previousA * previousA + q * q);
        previousA = _mm_cvtsd_f64 (v);
        slot = 1 - s;
    }
    // first and second go back to the slots they came from, whichever slot is current next.
    for (int j = 0; j < N; ++j)
    {
        _mm_storeu_pd (d.stages[j].state[s], first[j]);
        _mm_storeu_pd (d.stages[j].state[1 - s], second[j]);
    }
    d.delayedPathA = previousA;
    d.stateSlot = slot;
}

// Turns the run-time count into a compile-time N. Other counts write nothing, so callers check
// hasBlockKernel first.
void quadratureBlockPlainFor (GraveloxAllpassHilbertDetector& d, const double* in, double* level, int n) noexcept
{
    switch (d.stageCount)
    {
        case 2:
            quadratureBlockPlain<2> (d, in, level, n);
            break;
        case 4:
            quadratureBlockPlain<4> (d, in, level, n);
            break;
        case 6:
            quadratureBlockPlain<6> (d, in, level, n);
            break;
        case 8:
            quadratureBlockPlain<8> (d, in, level, n);
            break;
        case 10:
            quadratureBlockPlain<10> (d, in, level, n);
            break;
        case 12:
            quadratureBlockPlain<12> (d, in, level, n);
            break;
        case 16:
            quadratureBlockPlain<16> (d, in, level, n);
            break;
        default:
            break;
    }
}
} // namespace

double GraveloxAllpassHilbertDetector::transitionWidthFor (double sampleRate) noexcept
{
    return std::min (0.49, std::max (1e-14, 39.54 / sampleRate));
}

HilbertDesign GraveloxAllpassHilbertDetector::makeDesign (int stagesPerChain, double sampleRate) noexcept
{
    return makeDesignForWidth (stagesPerChain, transitionWidthFor (sampleRate));
}

HilbertDesign GraveloxAllpassHilbertDetector::makeDesignForWidth (int stagesPerChain, double tbw) noexcept
{
    HilbertDesign d;
    const int n = std::clamp (stagesPerChain, 0, maxStages);

    // k is the elliptic modulus. A width of 0.49 gives about 0.00025, and narrower transitions
    // move k towards 1.
    const double kRoot = std::tan ((1.0 - 2.0 * tbw) * pi * 0.25);
    const double k = kRoot * kRoot;
    // The factored form keeps digits that 1 - k * k would lose when k is close to 1.
    const double kPrime = std::sqrt (std::max (0.0, (1.0 - k) * (1.0 + k)));
    const double a1 = arithmeticGeometricMean (1.0, kPrime);
    const double a2 = arithmeticGeometricMean (1.0, k);
    // A complete elliptic integral is pi / 2 divided by such a mean, so a1 / a2 is the ratio K'/K
    // and q is the nome, found without numerical integration.
    const double q = std::exp (-pi * a1 / a2);
    const double q4 = std::pow (q, 0.25);

    // Both chains together take 2n angles w, all below pi / 2. For n = 2 they run from pi / 9 to 4
    // * pi / 9; for n = 0 the loop is skipped and the design stays empty.
    const int order = 4 * n + 1;
    const int count = 2 * n;
    for (int c = 0; c < count; ++c)
    {
        const double w = (c + 1) * pi / order;

        // Fixed term counts in place of a convergence test.
        double num = 0.0;
        for (int j = 0; j <= 23; ++j)
        {
            const double term = std::pow (q, static_cast<double> (j * (j + 1))) * std::sin ((2 * j + 1) * w);
            num += (j % 2 == 0) ? term : -term;
        }
        // Starts at 0.5 rather than 1 because both sums leave out the factor 2 of the theta
        // series, which cancels in num / den.
        double den = 0.5;
        for (int j = 1; j <= 23; ++j)
        {
            const double term = std::pow (q, static_cast<double> (j * j)) * std::cos (2 * j * w);
            den += (j % 2 == 0) ? term : -term;
        }

        const double u = q4 * num / den;
        const double u2 = u * u;
        const double t = std::sqrt (std::max (0.0, (1.0 - k * u2) * (1.0 - u2 / k))) / (1.0 + u2);
        double coefficient = (1.0 - t) / (1.0 + t);
        // The finite check comes first because clamp would let NaN through. The substitute 0 makes
        // the section a sign-inverted delay of two samples, which is still stable.
        coefficient = std::isfinite (coefficient) ? std::clamp (coefficient, -coefficientLimit, coefficientLimit) : 0.0;

        // Neighbouring angles go to opposite chains. For n = 2, c = 0..3 fills pathB[0], pathA[0],
        // pathB[1], pathA[1].
        if (c % 2 == 1)
            d.pathA[c / 2] = coefficient;
        else
            d.pathB[c / 2] = coefficient;
    }
    d.stageCount = n;
    return d;
}

void GraveloxAllpassHilbertDetector::loadDesign (const HilbertDesign& design) noexcept
{
    stageCount = std::clamp (design.stageCount, 0, maxStages);
    for (int j = 0; j < stageCount; ++j)
    {
        stages[j].coefficients[0] = design.pathA[j];
        stages[j].coefficients[1] = design.pathB[j];
    }
    // Old states were formed with the previous coefficients and would cause a transient in the new
    // design.
    clearSignalState();
}

// A slot outside the range is clamped, so 7 loads slot 3 and loadedDesign records 3.
// designSelection is not updated here.
void GraveloxAllpassHilbertDetector::loadSlot (int slot) noexcept
{
    loadedDesign = std::clamp (slot, 0, 3);
    loadDesign (designs[loadedDesign]);
}

void GraveloxAllpassHilbertDetector::clearSignalState() noexcept
{
    for (auto& st : stages)
        st.state[0][0] = st.state[0][1] = st.state[1][0] = st.state[1][1] = 0.0;
    // Resetting the slot as well puts detectors that are cleared together in step, which the
    // side-by-side kernels require.
    delayedPathA = 0.0;
    stateSlot = 0;
}

// Coefficients are not copied. A state is c * y - x, so it only fits a detector whose coefficients
// match.
void GraveloxAllpassHilbertDetector::copySignalStateFrom (const GraveloxAllpassHilbertDetector& other) noexcept
{
    for (int j = 0; j < maxStages; ++j)
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c)
                stages[j].state[s][c] = other.stages[j].state[s][c];
    delayedPathA = other.delayedPathA;
    stateSlot = other.stateSlot;
}

GraveloxAllpassHilbertDetector::Pair GraveloxAllpassHilbertDetector::processQuadrature (double x) noexcept
{
    // Counts without a case below, such as 0, leave this {x, x} untouched, which makes the
    // detector pass its input through.
    double out[2] = { x, x };
    if (useFma)
    {
        switch (stageCount)
        {
            case 2:
                runStagesFma<2> (x, out);
                break;
            case 4:
                runStagesFma<4> (x, out);
                break;
            case 6:
                runStagesFma<6> (x, out);
                break;
            case 8:
                runStagesFma<8> (x, out);
                break;
            case 10:
                runStagesFma<10> (x, out);
                break;
            case 12:
                runStagesFma<12> (x, out);
                break;
            case 16:
                runStagesFma<16> (x, out);
                break;
            default:
                break;
        }
    }
    else
    {
        switch (stageCount)
        {
            case 2:
                runStagesPlain<2> (stages, stateSlot, x, out);
                break;
            case 4:
                runStagesPlain<4> (stages, stateSlot, x, out);
                break;
            case 6:
                runStagesPlain<6> (stages, stateSlot, x, out);
                break;
            case 8:
                runStagesPlain<8> (stages, stateSlot, x, out);
                break;
            case 10:
                runStagesPlain<10> (stages, stateSlot, x, out);
                break;
            case 12:
                runStagesPlain<12> (stages, stateSlot, x, out);
                break;
            case 16:
                runStagesPlain<16> (stages, stateSlot, x, out);
                break;
            default:
                break;
        }
    }

    // The old chain A output must be taken before it is overwritten; that one-sample delay
    // completes the 90 degree relation. The slot flips only after the stages have used it.
    const Pair p{ delayedPathA, out[1] };
    delayedPathA = out[0];
    stateSlot = 1 - stateSlot;
    return p;
}

GraveloxAllpassHilbertDetector::StereoPath
GraveloxAllpassHilbertDetector::chooseStereoPath (const GraveloxDSP::CpuFeatures* features) noexcept
{
    // Tested first because a CPU with FMA would also pass the plain AVX2 test. A null record
    // selects scalar.
    if (features != nullptr && features->avx2Fma)
        return StereoPath::fma;
    if (features != nullptr && features->avx2)
        return StereoPath::avx2;
    return StereoPath::scalar;
}

void GraveloxAllpassHilbertDetector::processStereo (StereoPath path, GraveloxAllpassHilbertDetector& left,
                                                    GraveloxAllpassHilbertDetector& right, double xLeft, double xRight,
                                                    double& levelLeft, double& levelRight) noexcept
{
    switch (path)
    {
        case StereoPath::fma:
            processStereoFma (left, right, xLeft, xRight, levelLeft, levelRight);
            break;
        case StereoPath::avx2:
            processStereoAvx2 (left, right, xLeft, xRight, levelLeft, levelRight);
            break;
        case StereoPath::scalar:
        default:
            processStereoScalar (left, right, xLeft, xRight, levelLeft, levelRight);
            break;
    }
}

// Each detector steps with its own useFma, stage count and slot, so this also serves as the
// fallback for detectors that cannot share vector lanes.
void GraveloxAllpassHilbertDetector::processStereoScalar (GraveloxAllpassHilbertDetector& left,
                                                          GraveloxAllpassHilbertDetector& right, double xLeft,
                                                          double xRight, double& levelLeft, double& levelRight) noexcept
{
    const Pair l = left.processQuadrature (xLeft);
    const Pair r = right.processQuadrature (xRight);
    levelLeft = std::sqrt (l.i * l.i + l.q * l.q);
    levelRight = std::sqrt (r.i * r.i + r.q * r.q);
}

void GraveloxAllpassHilbertDetector::processQuadratureBlock (const double* in, double* level, int n) noexcept
{
    if (n <= 0)
        return;
    if (! hasBlockKernel (stageCount))
    {
        // Pass-through designs: no arithmetic to share.
        for (int k = 0; k < n; ++k)
        {
            const Pair p = processQuadrature (in[k]);
            level[k] = std::sqrt (p.i * p.i + p.q * p.q);
        }
        return;
    }
    // A false useFma does not tell whether AVX2 is present, so the unfused route stays with 2-wide
    // SSE2.
    if (useFma)
        quadratureBlockAvx2 (*this, true, in, level, n);
    else
        quadratureBlockPlainFor (*this, in, level, n);
}

void GraveloxAllpassHilbertDetector::processStereoBlock (StereoPath path, GraveloxAllpassHilbertDetector& left,
                                                         GraveloxAllpassHilbertDetector& right, const double* inLeft,
                                                         const double* inRight, double* levelLeft, double* levelRight,
                                                         int n) noexcept
{
    if (n <= 0)
        return;
    // The vector kernels use their own arithmetic for both detectors; the fallback (and the scalar path)
    // uses each detector's own. Stage counts stay and both slots flip every sample, so the choice holds
    // for the whole block.
    if (path == StereoPath::scalar || left.stageCount != right.stageCount || left.stateSlot != right.stateSlot ||
        ! hasBlockKernel (left.stageCount))
    {
        left.processQuadratureBlock (inLeft, levelLeft, n);
        right.processQuadratureBlock (inRight, levelRight, n);
        return;
    }
    // The path decides the arithmetic here, not useFma. Left finishes the whole block before right
    // starts, so levelLeft must not overlap inRight.
    const bool fused = path == StereoPath::fma;
    quadratureBlockAvx2 (left, fused, inLeft, levelLeft, n);
    quadratureBlockAvx2 (right, fused, inRight, levelRight, n);
}

bool GraveloxAllpassHilbertDetector::pairable (const GraveloxAllpassHilbertDetector& a,
                                               const GraveloxAllpassHilbertDetector& b) noexcept
{
    // quadraturePairAvx2 reads the count, slot and useFma from a alone, so b has to agree in all
    // three. Coefficients may differ, as each detector loads its own.
    return a.stageCount == b.stageCount && hasBlockKernel (a.stageCount) && a.stateSlot == b.stateSlot &&
           a.useFma == b.useFma;
}
