#pragma once

#include <array>

/** Anti-derivative anti-aliased stage state and its operations: the degree-5 front polynomial of
    the saturator (first and second order, per sample and per 32-sample chunk) and the tanh steps
    over the shared log-cosh table. Plain value record of four doubles; zero is the cleared state.

    Every form scales its raw input by 0.965 (double) before it enters the history. S is the
    settled style (0 Classic, 1 Vintage, 2 Punch) or -1 for the form blended by four weights. */
class ADAA
{
public:
    double lastInput = 0.0;      ///< x1, the last scaled input
    double previousInput = 0.0;  ///< x2, the scaled input before it
    double lastSecond = 0.0;     ///< table tanh only: F2(x1), or F1(x1) for the first-order step
    double lastDifference = 0.0; ///< table tanh only: F2 quotient over (x2, x1)

    void clear() noexcept { lastInput = previousInput = lastSecond = lastDifference = 0.0; }

    /** First-order output; b = even weight, c = punch, d = colour, e = odd weight (S = 0 and 2
        ignore them, S = 1 reads only d). A non-finite x clears the history and gives 0. */
    template <int S>
    float polynomial5First (float x, float b = 0.0f, float c = 0.0f, float d = 0.0f, float e = 0.0f) noexcept;

    /** Second-order output of a fixed style (S = 0, 1, 2; colour used by S = 1). */
    template <int S> float polynomial5Settled (float x, float colour) noexcept;

    /** Second-order output of the weighted form. */
    float polynomial5 (float x, float b, float c, float d, float e) noexcept;

    /** First-order chunk (S = 0, 1, 2, or 3 for polynomial5First<-1> at weights 1, 0, 0, 0);
        width 0 scalar, 4 (128-bit) or 8 (256-bit, needs AVX2, else scalar). Gives the per-sample
        outputs exactly. colour must hold n finite values. */
    template <int S>
    void polynomial5FirstBlock (const float* x, const float* colour, float* out, int n, int width) noexcept;

    /** Second-order chunk (S = 0, 1, 2), widths as above; n at most 32. Agrees with the per-sample
        form to float round-off. colour is read by S = 1 only. S = 3 is polynomial5 at weights
        1, 0, 0, 0, and gives its outputs exactly. */
    template <int S>
    void polynomial5SecondBlock (const float* x, const float* colour, float* out, int n, int width) noexcept;

    //==============================================================================
    /** One cell of the log-cosh table: log cosh and width x tanh at the left edge, the quadratic
        and cubic Hermite coefficients over t in [0, 1), and the integral of log cosh from 0. */
    struct TanhCell
    {
        double logCosh;
        double widthTanh;
        double quadratic;
        double cubic;
        double integral;
    };

    /** log cosh on 0 < x <= 16: cells of 1/512 up to 4, 1/256 up to 8, 1/64 up to 16. */
    struct TanhTable
    {
        static constexpr int numCells = 3584;
        std::array<TanhCell, numCells> cells;
        double totalIntegral; ///< integral of log cosh from 0 to 16
    };

    /** The process-wide table, built on the first call (thread-safe) and read-only afterwards. */
    static const TanhTable& sharedTanhTable() noexcept;

    /** Table log cosh (F1 of tanh), its derivative and its integral (F2); any finite x. */
    static double tableLogCosh (double x) noexcept;
    static double tableTanh (double x) noexcept;
    static double tableLogCoshIntegral (double x) noexcept;

    /** First-order anti-aliased tanh of 0.965 v over the table; non-finite v clears and gives 0. */
    float tanhFirst (float v) noexcept;

    /** Second-order anti-aliased tanh of 0.965 v over the table; non-finite v clears and gives 0. */
    float tanh (float v) noexcept;
};
