// The polynomial front stage's group and loop kernels, written once for every vector width. Included
// by PolynomialKernelsSse.cpp and PolynomialKernelsAvx2.cpp inside their anonymous namespaces, after
// each has defined its vector types and their operations (add, sub, mul, maximum, minimum, lanes,
// load, store, storeNarrowed, constant), so each copy has internal linkage and its own flags. No
// include guard and no includes: it is a body, not an interface.

// First-order form, one group: p(mid) plus its curvature terms, no division.
template <int S, typename V> inline V firstOrderGroup (V cur, V prev, V colour) noexcept
{
    using namespace GraveloxPolynomial;
    const V m = mul (add (cur, prev), constant<V> (0.5f));
    const V d = mul (sub (cur, prev), constant<V> (0.5f));
    const V s = mul (d, d);
    V a2, a3, a4, a5, a3x3, a4x6, a5x5;
    if constexpr (S == 1)
    {
        a3 = mul (add (mul (colour, constant<V> (0.18f)), constant<V> (1.0f)), constant<V> ((float)k3));
        a5 = mul (add (mul (colour, constant<V> (0.35f)), constant<V> (1.0f)), constant<V> ((float)k5));
        a2 = a4 = a4x6 = constant<V> (0.0f);
        a3x3 = mul (a3, constant<V> (3.0f));
        a5x5 = mul (a5, constant<V> (5.0f));
    }
    else if constexpr (S == 0)
    {
        a2 = constant<V> ((float)k2), a3 = constant<V> ((float)k3), a4 = constant<V> ((float)k4);
        a5 = constant<V> ((float)k5);
        a3x3 = constant<V> ((float)classic3a3), a4x6 = constant<V> ((float)classic6a4);
        a5x5 = constant<V> ((float)classic5a5);
    }
    else if constexpr (S == 2)
    {
        a2 = constant<V> ((float)punchA2), a3 = constant<V> ((float)punchA3), a4 = constant<V> ((float)punchA4);
        a5 = constant<V> ((float)punchA5);
        a3x3 = constant<V> ((float)punch3a3), a4x6 = constant<V> ((float)punch6a4);
        a5x5 = constant<V> ((float)punch5a5);
    }
    else
    {
        // Warm: the blended coefficients at even weight 1, the others 0, formed as the scalar
        // form forms them.
        a2 = constant<V> ((float)k2), a4 = constant<V> ((float)k4);
        a3 = a5 = constant<V> (0.0f);
        a3x3 = mul (constant<V> (3.0f), a3);
        a4x6 = mul (constant<V> (6.0f), a4);
        a5x5 = mul (constant<V> (5.0f), a5);
    }
    const V A = add (mul (add (mul (add (mul (mul (m, constant<V> (10.0f)), a5), a4x6), m), a3x3), m), a2);
    const V t1 = mul (A, mul (s, constant<V> (0.33333334f)));
    const V t2 = mul (mul (mul (s, s), constant<V> (0.2f)), add (mul (a5x5, m), a4));
    const V t3 =
        mul (add (mul (add (mul (add (mul (add (mul (a5, m), a4), m), a3), m), a2), m), constant<V> (0.2f)), m);
    const V y = add (add (t1, t2), t3);
    return minimum (maximum (y, constant<V> (-32.0f)), constant<V> (32.0f));
}

// Second-order form, one group from the points a (oldest), b, z (newest).
template <int S, typename V, typename T> inline V secondOrderGroup (V a, V b, V z, V colour) noexcept
{
    using namespace GraveloxPolynomial;
    const V e1 = add (add (z, b), a);
    const V e2 = add (add (mul (z, a), mul (z, b)), mul (b, a));
    const V e3 = mul (a, mul (z, b));
    const V h2 = sub (mul (e1, e1), e2);
    const V h3 = add (sub (mul (e1, h2), mul (e1, e2)), e3);
    const V h4 = add (sub (mul (e1, h3), mul (e2, h2)), mul (e1, e3));
    const V h5 = add (sub (mul (h4, e1), mul (e2, h3)), mul (e3, h2));
    V y;
    if constexpr (S == 3)
    {
        // Warm, double only: the scalar form's quotients, divisions included, so it rounds as the
        // scalar form does. a3 and a5 are +0, so their terms are the signed zeros 0 h3 and 0 h5
        // (h3, h5 finite), which the division by 10 and 21 would leave as they are.
        static_assert (sizeof (T) == sizeof (double));
        const V zero = constant<V> ((T)0);
        y = add (div (mul (constant<V> ((T)0.2), e1), constant<V> ((T)3)),
                 div (mul (constant<V> ((T)k2), h2), constant<V> ((T)6)));
        y = add (y, mul (zero, h3));
        y = add (y, div (mul (constant<V> ((T)k4), h4), constant<V> ((T)15)));
        y = add (y, mul (zero, h5));
    }
    else if constexpr (S == 1)
    {
        const V q5 = mul (add (mul (colour, constant<V> ((T)0.35)), constant<V> ((T)1)), constant<V> ((T)vintageQ5));
        const V q3 = mul (add (mul (colour, constant<V> ((T)0.18)), constant<V> ((T)1)), constant<V> ((T)vintageQ3));
        y = add (mul (h5, q5), add (mul (q3, h3), mul (e1, constant<V> ((T)vintageQ1))));
    }
    else
    {
        const double* q = S == 0 ? classicQ : punchQ;
        y = add (mul (e1, constant<V> ((T)q[0])), mul (h2, constant<V> ((T)q[1])));
        y = add (y, mul (h3, constant<V> ((T)q[2])));
        y = add (y, mul (h4, constant<V> ((T)q[3])));
        y = add (y, mul (h5, constant<V> ((T)q[4])));
    }
    return minimum (maximum (y, constant<V> ((T)-32)), constant<V> ((T)32));
}

template <int S, typename V>
inline void firstOrder (const float* current, const float* previous, const float* colour, float* out, int n) noexcept
{
    for (int j = 0; j < n; j += lanes<V>())
    {
        const V c = S == 1 ? load<V> (colour + j) : constant<V> (0.0f);
        store (out + j, firstOrderGroup<S> (load<V> (current + j), load<V> (previous + j), c));
    }
}

template <int S, typename V>
inline void secondOrderFloat (const float* window, const float* colour, float* out, int n) noexcept
{
    for (int j = 0; j < n; j += lanes<V>())
    {
        const V c = S == 1 ? load<V> (colour + j) : constant<V> (0.0f);
        store (out + j, secondOrderGroup<S, V, float> (load<V> (window + j), load<V> (window + j + 1),
                                                       load<V> (window + j + 2), c));
    }
}

template <int S, typename V>
inline void secondOrderDouble (const double* window, const double* colour, float* out, int n) noexcept
{
    for (int j = 0; j < n; j += lanes<V>())
    {
        const V c = S == 1 ? load<V> (colour + j) : constant<V> (0.0);
        storeNarrowed (out + j, secondOrderGroup<S, V, double> (load<V> (window + j), load<V> (window + j + 1),
                                                                load<V> (window + j + 2), c));
    }
}
