#pragma once

// Coefficients of the degree-5 front polynomial, shared by the scalar forms and the vector kernels.
namespace GraveloxPolynomial
{
constexpr double k1 = 0.2;
constexpr double k2 = 0.82 * 0.95;
constexpr double k3 = 0.72 * 0.95;
constexpr double k4 = 0.14 * 0.95;
constexpr double k5 = 0.12 * 0.95;

// Classic: a2..a5 are k2..k5; 3 a3, 6 a4, 5 a5 as stored for the first-order form.
constexpr double classic3a3 = 2.0519999999999996, classic6a4 = 0.798, classic5a5 = 0.57;

// Punch: k2 0.8, k3 1.1, k4 1.5, k5 2.
constexpr double punchA2 = k2 * 0.8, punchA3 = k3 * 1.1, punchA4 = k4 * 1.5, punchA5 = k5 * 2.0;
constexpr double punch3a3 = 2.2572, punch6a4 = 1.197, punch5a5 = 1.14;

// Second-order chunk quotients 0.2 / 3, a2 / 6, a3 / 10, a4 / 15, a5 / 21.
constexpr double classicQ[5] = { 0.06666666666666667, 0.12983333333333333, 0.06839999999999999, 0.008866666666666667,
                                 0.0054285714285714284 };
constexpr double punchQ[5] = { 0.06666666666666667, 0.10386666666666666, 0.07524, 0.013300000000000001,
                               0.010857142857142857 };
constexpr double vintageQ1 = 0.06666666666666667, vintageQ3 = 0.06839999999999999, vintageQ5 = 0.0054285714285714284;
} // namespace GraveloxPolynomial
