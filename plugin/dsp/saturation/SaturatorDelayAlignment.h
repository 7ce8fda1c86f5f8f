#pragma once

/** The delay-aligned linear part of the saturator: the dry sample two inputs back minus its
    (1, 2, 3, 2, 1) / 9 smoothing, which restores the linear top end the two anti-derivative
    stages remove, scaled from 0.2 (polynomial styles) to 1 (Fat) by the Fat front mix. */
struct SaturatorDelayAlignment
{
    template <bool Eco> static float linearCorrection (const float* history, float fatWeight) noexcept;
};

template <> inline float SaturatorDelayAlignment::linearCorrection<false> (const float* h, float fatWeight) noexcept
{
    const float b = h[2] - ((h[1] + h[3]) * 2.0f + (h[0] + h[4]) + 3.0f * h[2]) * 0.11111111f;
    if (fatWeight <= 0.0f)
        return b * 0.2f;
    if (fatWeight >= 1.0f)
        return b;
    return b * ((1.0f - fatWeight) * 0.2f + fatWeight);
}
