#pragma once

/** What was last applied to one sidechain-equaliser point, compared exactly with the parameter
    values every block so that only changed points are designed again. */
struct SidechainEqPointState
{
    bool on = false;        ///< state "On"
    int typeIndex = -1;     ///< the "_type" choice 0..5; -1 before the first application
    float frequency = 0.0f; ///< Hz
    float q = 0.0f;
    float gainDb = 0.0f;
    double order = 2.0;   ///< quantised slope or bell count
    float spread = 75.0f; ///< percent
    int parity = -1;
    int quality = 0; ///< 0..3, matters for harmonic series only
};
