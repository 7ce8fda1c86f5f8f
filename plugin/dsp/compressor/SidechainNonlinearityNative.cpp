#include "dsp/compressor/SidechainNonlinearityNative.h"

#include <cmath>

namespace
{
float atanPolynomial (float z) noexcept
{
    return (((((0.00809089933f * z - 0.0381286889f) * z + 0.0857176706f) * z - 0.136202186f) * z + 0.19923082f) * z -
            0.333310366f) *
               z +
           1.0f;
}

double atanPolynomial (double z) noexcept
{
    return (((((0.008090899480654359 * z - 0.038128689129851526) * z + 0.08571767159615323) * z - 0.13620218708859239) *
                 z +
             0.19923082105789314) *
                z -
            0.33331035251880853) *
               z +
           1.0;
}
} // namespace

double SidechainNonlinearityNative::process (double x) noexcept
{
    if (! std::isfinite (x) || x <= 0.0)
        return 0.0;
    if (x >= 1e8)
        return ceiling;

    if (x < 1e-30)
    {
        // Too small for float: same curve in double.
        const double u = x + x * x;
        return 1.6 * u * atanPolynomial (u * u);
    }

    const float xf = static_cast<float> (x);
    const float u = xf + xf * xf;
    float angle;
    if (u <= 1.0f)
        angle = u * atanPolynomial (u * u);
    else
        angle = 1.5707964f - atanPolynomial (1.0f / (u * u)) / u;
    return static_cast<double> (1.6f * angle);
}
