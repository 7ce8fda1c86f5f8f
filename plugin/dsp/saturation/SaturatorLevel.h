#pragma once

#include <array>
#include <cstddef>

/** Output-level calibration of the saturator: the drive mapping of the amount knob, a model of
    each style's static curve measured with sine probes, and the process-wide table of values. */
class GraveloxSaturatorLevel
{
public:
    /** Calibration style index: 0 Classic, 1 Vintage, 2 Punch, 3 Fat, 4 Warm. */
    static constexpr int numStyles = 5;
    static constexpr int numAmounts = 257; ///< amount i / 256
    static constexpr int numLevels = 121;  ///< level j / 2 dB

    /** Drive 0..0.864432 from the amount knob (clamped to 0..1). */
    static double wetMixFromKnob (double knob) noexcept;

    /** One calibration value for amount (0..1, clamped), level in dB and style index. */
    static double compensation (double amount, double levelDb, int style) noexcept;

    /** Table [amount][level][style] of single-precision values. */
    struct CalibrationLUT
    {
        std::array<float, numAmounts * numLevels * numStyles> values;

        float at (int i, int j, int k) const noexcept
        {
            return values[(std::size_t) ((i * numLevels + j) * numStyles + k)];
        }

        /** Bilinear in amount and level inside 0..1 and 0..60 dB; computed directly elsewhere. */
        float lookup (float amount, float levelDb, int style) const noexcept;
    };

    /** The process-wide table; the first call builds it (concurrent first callers wait). */
    static const CalibrationLUT& sharedCalibrationLUT() noexcept;
};
