#pragma once

#include "dsp/sidechain/SidechainEQCascade.h"

#include <array>

/** How a sidechain-equaliser point's parameter values become cascade settings, and how a configured
    cascade's magnitude is read. Shared by the detector path and the analyser's response curve so both
    show and apply the same filters. */
namespace SidechainEqDesign
{
/** Level below which a harmonic bell is not built, per quality index (Eco, Good, Better, Ultra), dB. */
inline constexpr std::array<double, 4> harmonicFloorsDb{ 0.05, 0.01, 0.001, 0.0 };

/** Quality index from the raw "oversampling" value: truncated and limited to 0..3; NaN reads as 3. */
int qualityIndex (float rawValue) noexcept;

/** Harmonic floor for a quality index (limited to 0..3). */
double harmonicFloorDb (int quality) noexcept;

/** One point's values as the parameters hold them. */
struct PointValues
{
    int type = 2;              ///< 0 High Pass, 1 Low Shelf, 2 Peak, 3 High Shelf, 4 Low Pass, 5 Harmonic Peak
    float frequency = 1000.0f; ///< Hz
    float q = 0.707f;
    float gainDb = 0.0f;
    double order = 2.0;   ///< already normalised with SidechainEQCascade::quantizeOrder
    float spread = 75.0f; ///< percent
    int parity = 0;       ///< harmonic series: 0 all, 1 odd, 2 even
};

/** A point's values from the raw parameter values, limited to the parameters' ranges: type 0..5, 20..20000 Hz,
    Q 0.001..18, +-24 dB (0 for the cuts), slope 0..64 then normalised. Spread (0..100 %) and parity (0..2) count
    for Harmonic Peak only (75 and 0 otherwise). Non-finite values, and NaN for a missing spread or parity, read
    as the defaults (Peak, 1000 Hz, Q 0.8, 0 dB, slope 2, 75 %, all harmonics). */
PointValues pointFromRaw (float type, float frequency, float q, float gainDb, float order, float spread,
                          float parity) noexcept;

/** Settings for a cascade prepared at cascadeRate; the harmonic bell count follows floorDb. */
SidechainEQCascade::Settings settingsFor (const PointValues& v, double cascadeRate, double floorDb) noexcept;

/** Linear magnitude at f Hz of a core's designed sections (a0 = 1). Sections with a vanishing denominator are
    skipped, an infinite ratio gives 1 and the product is capped at 100. */
double magnitude (const SidechainEQCascadeCore& core, double f) noexcept;
} // namespace SidechainEqDesign
