#pragma once

#include "dsp/oversampling/FoldedDot.h"

namespace GraveloxPackedDecimator
{
/** Smallest stage input length (128 .. 2048) from which packing `lanes` lanes (4, or 8 when
    avx2) beats the per-sample engine run lane by lane for this stage and phase, or INT_MAX.
    Times on the calling thread; prepare time only. Instantiated for GraveloxFoldedDot::Function. */
template <typename Dot>
int selectThreshold (int lanes, int phase, int branchLength, int centreLength, int centreOffset, float centreGain,
                     const float* folded, Dot dot, bool avx2);
} // namespace GraveloxPackedDecimator
