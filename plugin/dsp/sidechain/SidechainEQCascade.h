#pragma once

#include "dsp/sidechain/SidechainEQCascadeCore.h"

/** One sidechain-equaliser point for one channel. Takes new settings without clicks: small changes
    glide every section's coefficients; structural ones (type, slope, harmonic layout) are built in a
    spare slot that warms up in parallel and is then cross-faded in with a smoothstep. Three slots
    rotate between active, fading out and spare. Plain value: no heap, no virtual calls, no locks; all
    calls on one object come from one thread. Adds no delay beyond the filters' phase. */
struct SidechainEQCascade
{
    /** One point's settings; compared field by field with exact equality. */
    struct Settings
    {
        FilterType type = Peak;
        double frequency = 1000.0; ///< Hz: corner, centre or fundamental
        double q = 0.707;
        double gainDb = 0.0;     ///< bells, shelves and harmonic series; cuts ignore it
        bool shelfUsesQ = false; ///< a second-order shelf takes its slope from q
        double order = 2.0;      ///< slope in orders (6 dB/oct each), or the bell count of a harmonic series
        int parity = -1;         ///< -1 ordinary point; 0 all, 1 odd, 2 even harmonics
        double spread = 0.75;    ///< 0..1, gain factor from one harmonic bell to the next

        bool operator== (const Settings& o) const noexcept
        {
            return type == o.type && frequency == o.frequency && q == o.q && gainDb == o.gainDb &&
                   shelfUsesQ == o.shelfUsesQ && order == o.order && parity == o.parity && spread == o.spread;
        }
        bool operator!= (const Settings& o) const noexcept { return ! (*this == o); }
    };

    SidechainEQCascadeCore cores[3];
    Settings slotSettings[3];
    double sampleRate = 44100.0;
    double displayOrder = 2.0; ///< kept for the analyser view; not read here
    int smoothingSamples = 0;  ///< 0: every change applies at once
    int activeSlot = 0;
    int fadeFromSlot = -1; ///< slot fading out, -1 when no transition runs
    int queuedSlot = -1;   ///< slot waiting for the running transition to end
    int warmupRemaining = 0;
    int fadeLength = 0;
    int fadeRemaining = 0;
    bool configured = false;

    /** Prepares for a rate (at least 8000 Hz is used) and a glide length in samples; the next
        applySettings applies at once. Slots keep their designs. */
    void prepare (double sampleRate, int rampSamples) noexcept;
    /** The one entry for changing the point: at once, gliding, or cross-faded into a fresh slot. */
    void applySettings (const Settings& settings) noexcept;
    /** Designs one slot; reset starts it from a clean core. */
    void configure (int slot, const Settings& settings, bool reset) noexcept;
    /** Drops any transition and makes the newest configuration active with cleared state. */
    void jumpToNewest() noexcept;

    /** The newest configuration: the queued slot when set, else the active one. */
    const SidechainEQCascadeCore& newestCore() const noexcept
    {
        return cores[queuedSlot >= 0 ? queuedSlot : activeSlot];
    }

    /** Filters l through left and r through right, one sample each, in place. */
    static void processStereo (SidechainEQCascade& left, SidechainEQCascade& right, double& l, double& r) noexcept;
    /** In place; same results and final state as processStereo on each of the n pairs in turn.
        left and right must be distinct objects. */
    static void processStereoBlock (SidechainEQCascade& left, SidechainEQCascade& right, double* l, double* r,
                                    int n) noexcept;
    /** count cascades in series per channel (left[i] paired with right[i]), in place: same results and final
        state as processStereoBlock for i = 0, 1, ... in turn. Consecutive cascades without a running
        transition share passes over the block. All objects must be distinct. Works in chunks of 128 pairs
        and uses about 20 KB of stack. */
    static void processStereoChainBlock (SidechainEQCascade* const* left, SidechainEQCascade* const* right, int count,
                                         double* l, double* r, int n) noexcept;
    /** processStereoChainBlock on n interleaved pairs (lr[2 i] left, lr[2 i + 1] right), in place. Saves the
        two conversions when the caller keeps the detector pair interleaved. */
    static void processStereoChainInterleaved (SidechainEQCascade* const* left, SidechainEQCascade* const* right,
                                               int count, double* lr, int n) noexcept;

    /** Normalises a slope or bell count for a point type (0 "High Pass", 1 "Low Shelf", 2 "Peak",
        3 "High Shelf", 4 "Low Pass", 5 "Harmonic Peak"). */
    static double quantizeOrder (double order, int pointType) noexcept;

private:
    void startTransition() noexcept;
    /** One sample of this cascade given the active and (during a transition) fading cores' outputs. */
    double mix (double activeOut, double fadingOut) noexcept;
    /** processStereo over m <= 128 interleaved pairs while a transition may run, in place. */
    static void processTransitionChunk (SidechainEQCascade& left, SidechainEQCascade& right, double* lr,
                                        int m) noexcept;
    /** The chain over m <= 128 interleaved pairs in chunk; returns the buffer holding the result, chunk or
        scratch (same size). */
    static double* processChainChunk (SidechainEQCascade* const* left, SidechainEQCascade* const* right, int count,
                                      double* chunk, double* scratch, int m) noexcept;
    /** The active cores of left and right over m interleaved pairs, in place in lr. */
    static void processActiveInPlace (SidechainEQCascade& left, SidechainEQCascade& right, double* lr, int m) noexcept;
};
