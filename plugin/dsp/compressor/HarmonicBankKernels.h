#pragma once

// Plain header: also included by the AVX2 translation unit, so it holds no inline function bodies.

namespace GraveloxHarmonicKernels
{
/** One low-pass section of a harmonic filter bank (a0 = 1, b1 = 2 b0, b2 = b0), run in transposed
    direct form II on an in-phase / quadrature pair. The pair copies let both signals run as one
    2-wide vector. */
struct Section
{
    double b0, b1, b2, a1, a2;
    double s1[2]; ///< first state, [in-phase, quadrature]
    double s2[2]; ///< second state, [in-phase, quadrature]
    double b0Pair[2], a1Pair[2], a2Pair[2];
};

/** Filters pairA through countA sections of a and pairB through countB sections of b, both in
    place: one 4-wide vector over the sections both have, then the rest of the longer bank.
    Fused multiply-add; only for CPUs with AVX2 and FMA. */
void filterTwoBanksFma (Section* a, int countA, Section* b, int countB, double* pairA, double* pairB) noexcept;

/** As filterTwoBanksFma with separate multiply and add; only for CPUs with AVX2. */
void filterTwoBanksAvx2 (Section* a, int countA, Section* b, int countB, double* pairA, double* pairB) noexcept;

/** filterTwoBanksFma for n samples: in holds n interleaved (i, q) pairs fed to both banks, outA and
    outB receive the filtered pairs. */
void filterTwoBanksRunFma (Section* a, int countA, Section* b, int countB, const double* in, double* outA, double* outB,
                           int n) noexcept;

/** Samples per row of the colour chunk's harmonic rows. */
constexpr int rowLength = 32;

/** The double harmonic group starting at lo (12, 20 or 24) for the first samples of a run, four at
    a time: the soft limiter with constant k on n interleaved (i, q) pairs, powers times gate[j]
    into out[h][j], 0 where the squared length overflows. Returns how many samples it wrote (n
    rounded down to a multiple of 4; 0 for another lo). Only for CPUs with AVX2. */
int doubleGroupAvx2 (int lo, const double* pairs, double k, const double* gate, double (*out)[rowLength],
                     int n) noexcept;

/** The float harmonic group starting at lo (2 or 6) for the first samples of a run, eight at a time:
    the soft limiter with constant k, float powers widened to double into out[h][j], 0 where the
    squared length overflows; evenOnly leaves the odd rows unwritten. Returns how many samples it
    wrote (n rounded down to a multiple of 8; 0 for another lo). Only for CPUs with AVX2. */
int floatGroupAvx2 (int lo, bool evenOnly, const double* pairs, double k, double (*out)[rowLength], int n) noexcept;

/** S[j] = sum over the count listed harmonics h of ((gain[h - 2] + ramp[j] * step[h - 2]) * rows[h][j])
    (times weights[k] when vintage), in list order, for from <= j < to, four at a time (the last
    ones masked). Returns to. Only for CPUs with AVX2. */
int weightedSumsAvx2 (bool vintage, const int* harmonics, const double* weights, int count, const double* gain,
                      const double* step, const double* ramp, const double (*rows)[rowLength], double* S, int from,
                      int to) noexcept;

/** filterTwoBanksAvx2 for n samples, as filterTwoBanksRunFma. */
void filterTwoBanksRunAvx2 (Section* a, int countA, Section* b, int countB, const double* in, double* outA,
                            double* outB, int n) noexcept;
/** One bank per channel, count sections (1..4) each, both channels in one 4-wide vector (a's pair,
    b's pair) with separate multiply and add: n interleaved (i, q) pairs from inA and inB into outA and
    outB (each may be its own input). Only for CPUs with AVX2. */
void pairBankRunAvx2 (Section* a, Section* b, int count, const double* inA, const double* inB, double* outA,
                      double* outB, int n) noexcept;

/** filterTwoBanksRunFma of channel A (banks a1, a2 on inA) and channel B (b1, b2 on inB) side by side;
    all four banks have count sections (1..4). */
void pairTwoBanksRunFma (Section* a1, Section* a2, Section* b1, Section* b2, int count, const double* inA,
                         const double* inB, double* outA1, double* outA2, double* outB1, double* outB2, int n) noexcept;

/** As pairTwoBanksRunFma with separate multiply and add, as filterTwoBanksRunAvx2. */
void pairTwoBanksRunAvx2 (Section* a1, Section* a2, Section* b1, Section* b2, int count, const double* inA,
                          const double* inB, double* outA1, double* outA2, double* outB1, double* outB2,
                          int n) noexcept;
} // namespace GraveloxHarmonicKernels
