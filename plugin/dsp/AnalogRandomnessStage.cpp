/*
 * Runs a short modulated delay, a shelf blend and a low-passed side signal over the output pair,
 * in a scalar form and a two-lane SSE form that have to agree. prepare comes first, as it sizes
 * the ring and derives the rate-dependent coefficients; setTargets then sets goals that the
 * processing glides towards sample by sample. process sends all-zero amounts to a path that only
 * feeds the histories, and other stereo blocks to one that computes control values in chunks
 * before touching the audio. Ring, shelf histories, phasors and side state live in the members
 * between calls, so both forms must leave them alike.
 */
#include "dsp/AnalogRandomnessStage.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace
{
// Samples of control values (glides, phasors, modulation) worked out ahead of each audio pass.
constexpr int controlChunk = 64;

// Compares representations, not values: 0 and -0 differ, and a NaN matches an identical NaN.
bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<uint32_t> (a) == std::bit_cast<uint32_t> (b);
}

__m128d widenPair (float l, float r) noexcept
{
    return _mm_cvtps_pd (_mm_setr_ps (l, r, 0.0f, 0.0f));
}

// Both one-section shelves side by side (left in lane 0); each lane keeps the section's own order.
struct ShelfPair
{
    __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

    // _mm_set_pd takes the high lane first, hence r before l. The histories are copies, so the
    // filters' own sections are out of date until store runs.
    ShelfPair (const BiquadFilter::Biquad& l, const BiquadFilter::Biquad& r) noexcept
        : b0 (_mm_set_pd (r.b0, l.b0))
        , b1 (_mm_set_pd (r.b1, l.b1))
        , b2 (_mm_set_pd (r.b2, l.b2))
        , a1 (_mm_set_pd (r.a1, l.a1))
        , a2 (_mm_set_pd (r.a2, l.a2))
        , x1 (_mm_set_pd (r.x1, l.x1))
        , x2 (_mm_set_pd (r.x2, l.x2))
        , y1 (_mm_set_pd (r.y1, l.y1))
        , y2 (_mm_set_pd (r.y2, l.y2))
    {
    }

    // Direct form I: the feed-forward sum first, then the two feedback terms taken off. The
    // grouping matters, since adding in another order can change the last bits and the lanes would
    // part from the scalar filter.
    __m128d process (__m128d x) noexcept
    {
        const __m128d forward = _mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1)), _mm_mul_pd (b2, x2));
        const __m128d y = _mm_sub_pd (_mm_sub_pd (forward, _mm_mul_pd (a1, y1)), _mm_mul_pd (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Only the histories go back; process never changes the coefficients.
    void store (BiquadFilter::Biquad& l, BiquadFilter::Biquad& r) const noexcept
    {
        _mm_storel_pd (&l.x1, x1), _mm_storeh_pd (&r.x1, x1);
        _mm_storel_pd (&l.x2, x2), _mm_storeh_pd (&r.x2, x2);
        _mm_storel_pd (&l.y1, y1), _mm_storeh_pd (&r.y1, y1);
        _mm_storel_pd (&l.y2, y2), _mm_storeh_pd (&r.y2, y2);
    }
};

// The two rotating phasors (sin1, cos1, sin2, cos2) in one register; same steps as the member version:
// c * cw - s * sw is formed as c * cw + s * (-sw), which rounds identically.
struct PhasorPair
{
    __m128 v, cw, sw;
    uint32_t count;

    PhasorPair (const std::array<float, 4>& p, const std::array<float, 4>& rotation, uint32_t n) noexcept
        : v (_mm_loadu_ps (p.data()))
        , cw (_mm_setr_ps (rotation[1], rotation[1], rotation[3], rotation[3]))
        , sw (_mm_setr_ps (rotation[0], -rotation[0], rotation[2], -rotation[2]))
        , count (n)
    {
    }

    void step() noexcept
    {
        // The shuffle swaps sine and cosine within each pair, so the lanes form s * cw + c * sw
        // and c * cw - s * sw, with the minus sign already held in sw.
        v = _mm_add_ps (_mm_mul_ps (v, cw), _mm_mul_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)), sw));
        // The count carries on from rotationCount, so renormalising falls on the same samples as
        // in stepPhasors however the audio is cut into blocks.
        if (++count % 4096 == 0)
        {
            alignas (16) float p[4];
            _mm_store_ps (p, v);
            for (int k = 0; k < 4; k += 2)
            {
                const float length = std::sqrt (p[k] * p[k] + p[k + 1] * p[k + 1]);
                p[k] /= length;
                p[k + 1] /= length;
            }
            v = _mm_load_ps (p);
        }
    }

    void store (std::array<float, 4>& p, uint32_t& n) const noexcept
    {
        _mm_storeu_ps (p.data(), v);
        n = count;
    }
};
} // namespace

void AnalogRandomnessStage::prepare (double hostRate, uint32_t seed)
{
    const float r = (float)std::max (hostRate, 8000.0);
    sampleRate = r;
    // 8 ms plus 8 samples, which is 392 at 48000. The longest delay is 3.1e-4 s (7e-5 + 2.2e-4 +
    // 2e-5) times a depth of 0.95, about 14 samples at that rate, so a read position never needs
    // wrapping more than once.
    ring.setSize (2, std::max (64, (int)std::nearbyint (r * 0.008f) + 8));
    ring.clear();
    writePos = 0;
    for (auto& shelf : shelves)
    {
        shelf.prepare ((double)r, 2);
        // The cap of 0.4 times the rate keeps the shelf below half the sample rate: 6400 at a rate
        // of 16000, and 8000 from 20000 upwards.
        shelf.setParams (HighShelf, std::min (0.4 * r, 8000.0), 0.707, 0.65);
    }
    phasors = { 0.0f, 1.0f, 0.0f, 1.0f };
    // Angles per sample for phasors that turn about 0.65 and 5 times a second; rotation holds
    // their sines and cosines, so no trigonometry is needed while processing.
    const float w1 = 4.0840702f / r, w2 = 31.415928f / r;
    rotation = { std::sin (w1), std::cos (w1), std::sin (w2), std::cos (w2) };
    rotationCount = 0;
    sideSmoothing = 1.0f - std::exp (-17592.92f / r);
    // A one-pole step of 1 - exp(-1 / (T * r)) has time constant T: 30 ms for the amounts and 130
    // ms for the drift. Fresh drift goals come every 0.22 s, or 10560 samples at 48000.
    amountSmoothing = 1.0f - std::exp (-1.0f / (0.03f * r));
    driftSmoothing = 1.0f - std::exp (-1.0f / (0.13f * r));
    driftInterval = std::max (1, (int)std::nearbyint (0.22f * r));

    // Zero is a fixed point of the xorshift steps, so a zero state would make every draw return
    // -1.
    randomState = seed != 0 ? seed : 0x91e10da5u;
    driftA[0] = draw (randomState);
    driftA[1] = draw (randomState);
    driftB = {};
    driftTarget = {};
    driftCountdown = 0;
    delayDepthTarget = delayDepth = toneAmountTarget = toneAmount = crosstalkTarget = crosstalk = 0.0f;
    sideState = 0.0f;
}

float AnalogRandomnessStage::draw (uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The low 24 bits fit a float exactly: 0 gives -1, 0x800000 gives 0 and 0xffffff gives just
    // under 1.
    return (float)(x & 0xffffffu) * (1.0f / 8388608.0f) - 1.0f;
}

void AnalogRandomnessStage::setTargets (float r, float c) noexcept
{
    crosstalkTarget = 0.0003f * r * r;
    const float u = (r - 0.3f) / 0.2f;
    if (u < 0.0f)
    {
        toneAmountTarget = 0.0f;
        if (r <= 0.0f)
        {
            // The current amounts are zeroed along with their targets, so the next block takes the
            // resting path at once, without a fade. The ring, shelves, phasors and random state
            // are kept.
            delayDepthTarget = delayDepth = toneAmount = crosstalkTarget = crosstalk = 0.0f;
            sideState = 0.0f;
            driftB = {};
            driftTarget = {};
            driftCountdown = 0;
            return;
        }
    }
    else
    {
        // Smoothstep over r from 0.3 to 0.5, scaled by the root of r. At r = 0.4, t is 0.5, the
        // step gives 0.5, and the target is 0.5 * 0.632 = 0.316.
        const float t = std::min (u, 1.0f);
        toneAmountTarget = t * t * (3.0f - 2.0f * t) * std::sqrt (r);
    }
    delayDepthTarget = juce::jlimit (0.0f, 0.95f, c);
}

// Advances each (sine, cosine) pair by the angle-sum formulas. Both old values are read before
// either is overwritten, as each new one needs the two of them.
void AnalogRandomnessStage::stepPhasors() noexcept
{
    for (int k = 0; k < 4; k += 2)
    {
        const float s = phasors[(size_t)k], c = phasors[(size_t)k + 1];
        const float sw = rotation[(size_t)k], cw = rotation[(size_t)k + 1];
        phasors[(size_t)k] = s * cw + c * sw;
        phasors[(size_t)k + 1] = c * cw - s * sw;
    }
    // Rotation instead of sine calls; renormalise now and then against rounding drift.
    if (++rotationCount % 4096 == 0)
        for (int k = 0; k < 4; k += 2)
        {
            const float length =
                std::sqrt (phasors[(size_t)k] * phasors[(size_t)k] + phasors[(size_t)k + 1] * phasors[(size_t)k + 1]);
            phasors[(size_t)k] /= length;
            phasors[(size_t)k + 1] /= length;
        }
}

float AnalogRandomnessStage::readDelayed (int ch, float modulation, float tone) noexcept
{
    const int length = ring.getNumSamples();
    const float* data = ring.getReadPointer (ch);
    float D = modulation * delayDepth * sampleRate;
    // The negated comparison also turns a NaN into 0, which matters because the position is
    // converted to an int below.
    if (! (D > 0.0f))
        D = 0.0f;
    const float p = (float)writePos - D;
    int i = (int)std::floor (p);
    const float f = p - (float)i;
    // With writePos 2, a delay of 5.25 and length 392, p is -3.25, the floor -4 and f 0.75. The
    // index wraps to 388 and the result is a quarter of sample 388 plus three quarters of 389.
    if (i < 0)
        i += length;
    const int next = i + 1 == length ? 0 : i + 1;
    const float d = data[i] * (1.0f - f) + data[next] * f;
    // The shelf runs even when tone is 0, so its history is current when the blend rises.
    const float shelved = (float)shelves[(size_t)ch].processSample ((double)d);
    return d + (shelved - d) * tone;
}

void AnalogRandomnessStage::processReference (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    if (n <= 0 || length <= 2)
        return;

    // Testing for exact zero works because the active loop snaps small fading amounts to 0. A
    // target that is still zero with an amount above the snap threshold keeps the active path
    // running until the fade ends.
    const bool resting = delayDepthTarget == 0.0f && delayDepth == 0.0f && toneAmountTarget == 0.0f &&
                         toneAmount == 0.0f && crosstalkTarget == 0.0f && crosstalk == 0.0f;
    if (resting)
    {
        // Audio unchanged; the ring, shelves, side state and phasors keep running so that switching
        // on starts from warm state.
        float* ringL = ring.getWritePointer (0);
        float* ringR = ring.getWritePointer (1);
        int w = writePos;
        for (int j = 0; j < n; ++j)
        {
            ringL[w] = left[j];
            shelves[0].processSample ((double)left[j]);
            if (right != nullptr)
            {
                ringR[w] = right[j];
                shelves[1].processSample ((double)right[j]);
                sideState += ((left[j] - right[j]) - sideState) * sideSmoothing;
            }
            if (++w == length)
                w = 0;
            stepPhasors();
        }
        writePos = w;
        return;
    }

    for (int j = 0; j < n; ++j)
    {
        if (delayDepthTarget > 0.0f)
        {
            // Draws two goals whenever the countdown runs out, left first. The draws advance
            // randomState, so their order and number are part of matching the vector form.
            if (driftCountdown <= 0)
            {
                driftTarget[0] = draw (randomState);
                driftTarget[1] = draw (randomState);
                driftCountdown = driftInterval;
            }
            --driftCountdown;
            for (size_t k = 0; k < 2; ++k)
                driftB[k] += (driftTarget[k] - driftB[k]) * driftSmoothing;
        }

        crosstalk += (crosstalkTarget - crosstalk) * amountSmoothing;
        delayDepth += (delayDepthTarget - delayDepth) * amountSmoothing;
        toneAmount += (toneAmountTarget - toneAmount) * amountSmoothing;
        // A glide towards zero only creeps closer, so the remainder is cut off here and resting
        // can be reached. Crosstalk gets a lower threshold because its target is at most 0.0003
        // for r up to 1.
        if (crosstalkTarget <= 0.0f && crosstalk < 1e-8f)
            crosstalk = 0.0f;
        if (delayDepthTarget <= 0.0f && delayDepth < 1e-6f)
            delayDepth = 0.0f;
        if (toneAmountTarget <= 0.0f && toneAmount < 1e-6f)
            toneAmount = 0.0f;

        stepPhasors();
        // Both amounts must be negligible: the tone blend works on the delayed signal, so either
        // one alone still needs the delayed read.
        const bool bypassDelay = delayDepth <= 1e-6f && toneAmount <= 1e-6f;

        auto channel = [&] (int ch, float x, float modulation)
        {
            // Written before the read, because with a delay below one sample the interpolation
            // uses the sample just stored.
            ring.getWritePointer (ch)[writePos] = x;
            if (bypassDelay)
            {
                shelves[(size_t)ch].processSample ((double)x);
                return x;
            }
            return readDelayed (ch, modulation, toneAmount);
        };

        const float sin1 = phasors[0], cos1 = phasors[1], sin2 = phasors[2], cos2 = phasors[3];
        const float yL = channel (0, left[j], 7e-5f * sin1 + 2.2e-4f + 2e-5f * sin2);
        if (right != nullptr)
        {
            // Angle-sum formulas again: phaseOffsets holds the sine and cosine of a fixed shift
            // for each phasor, so the right channel wanders out of step with the left.
            const float s1 = sin1 * phaseOffsets[1] + cos1 * phaseOffsets[0];
            const float s2 = sin2 * phaseOffsets[3] + cos2 * phaseOffsets[2];
            const float yR = channel (1, right[j], 7e-5f * s1 + 2.2e-4f + 2e-5f * s2);
            sideState += ((yL - yR) - sideState) * sideSmoothing;
            // The same amount leaves one channel and enters the other, so their sum is kept while
            // low-frequency differences shrink. With side 1 and crosstalk 0.0003, outputs 1 and 0
            // become 0.9997 and 0.0003.
            const float c = sideState * crosstalk;
            left[j] = yL - c;
            right[j] = yR + c;
        }
        else
        {
            left[j] = yL;
        }
        if (++writePos == length)
            writePos = 0;
    }
}

void AnalogRandomnessStage::process (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    if (n <= 0 || length <= 2)
        return;
    // The vector paths need two channels and exactly one section per shelf, since ShelfPair loads
    // only sections[0]; anything else runs sample by sample.
    if (right == nullptr || shelves[0].numSections != 1 || shelves[1].numSections != 1)
    {
        processReference (left, right, n);
        return;
    }

    const bool resting = delayDepthTarget == 0.0f && delayDepth == 0.0f && toneAmountTarget == 0.0f &&
                         toneAmount == 0.0f && crosstalkTarget == 0.0f && crosstalk == 0.0f;
    if (resting)
        processRestingStereo (left, right, n);
    else
        processActiveStereo (left, right, n);
}

void AnalogRandomnessStage::processRestingStereo (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    float* ringL = ring.getWritePointer (0);
    float* ringR = ring.getWritePointer (1);
    // Copies up to the ring's end, then continues from its start. With length 392, writePos 390
    // and n = 5, it copies 2 samples, then 3, and leaves writePos at 3.
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, length - writePos);
        std::memcpy (ringL + writePos, left + done, sizeof (float) * (size_t)m);
        std::memcpy (ringR + writePos, right + done, sizeof (float) * (size_t)m);
        done += m;
        writePos += m;
        if (writePos == length)
            writePos = 0;
    }

    ShelfPair shelf (shelves[0].sections[0], shelves[1].sections[0]);
    PhasorPair ph (phasors, rotation, rotationCount);
    float side = sideState;
    const float k = sideSmoothing;
    for (int j = 0; j < n; ++j)
    {
        const float l = left[j], r = right[j];
        // The output is dropped; the call only advances the filter history, and left and right
        // stay as they were.
        shelf.process (widenPair (l, r));
        side += ((l - r) - side) * k;
        ph.step();
    }
    shelf.store (shelves[0].sections[0], shelves[1].sections[0]);
    ph.store (phasors, rotationCount);
    sideState = side;
}

void AnalogRandomnessStage::processActiveStereo (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    float* ringL = ring.getWritePointer (0);
    float* ringR = ring.getWritePointer (1);
    const float crossTarget = crosstalkTarget, depthTarget = delayDepthTarget, toneTarget = toneAmountTarget;
    const float a = amountSmoothing, k = sideSmoothing;
    float cross = crosstalk, depth = delayDepth, tone = toneAmount, side = sideState;
    bool settled = false;
    PhasorPair ph (phasors, rotation, rotationCount);
    ShelfPair shelf (shelves[0].sections[0], shelves[1].sections[0]);
    int w = writePos;
    // The target cannot change within a call, so one test up front stands for the per-sample test
    // of the scalar form.
    const bool drifting = delayDepthTarget > 0.0f;
    uint32_t randomValue = randomState;
    int countdown = driftCountdown;
    // The drift glides feed nothing here, so they run in the audio loop beside its recurrences.
    __m128 drift = _mm_setr_ps (driftB[0], driftB[1], 0.0f, 0.0f);
    __m128 goal = _mm_setr_ps (driftTarget[0], driftTarget[1], 0.0f, 0.0f);
    const __m128 driftK = _mm_set1_ps (driftSmoothing);

    // Control values per sample; the vector pass reads whole groups of four, so the tail is padded.
    alignas (16) float depthAt[controlChunk], toneAt[controlChunk], crossAt[controlChunk];
    alignas (16) float phasorAt[controlChunk][4]; // sin1, cos1, sin2, cos2
    alignas (16) int32_t writeAt[controlChunk];
    // Taps per sample: ring index left, right, next index left, right; weights of this sample left, right
    // and of the next one left, right.
    alignas (16) int32_t tapIndex[controlChunk][4];
    alignas (16) float tapWeight[controlChunk][4];

    const __m128 vRate = _mm_set1_ps (sampleRate), vZero = _mm_setzero_ps(), vOne = _mm_set1_ps (1.0f);
    const __m128 k1 = _mm_set1_ps (7e-5f), k0 = _mm_set1_ps (2.2e-4f), k2 = _mm_set1_ps (2e-5f);
    const __m128 o0 = _mm_set1_ps (phaseOffsets[0]), o1 = _mm_set1_ps (phaseOffsets[1]);
    const __m128 o2 = _mm_set1_ps (phaseOffsets[2]), o3 = _mm_set1_ps (phaseOffsets[3]);
    const __m128i vLength = _mm_set1_epi32 (length), iZero = _mm_setzero_si128(), iOne = _mm_set1_epi32 (1);

    for (int start = 0; start < n; start += controlChunk)
    {
        const int m = std::min (controlChunk, n - start);
        for (int j = 0; j < m; ++j)
        {
            // The glides use the scalar form's order: step, then snap to zero. Once settled is
            // set, the amounts are reused for the rest of the call, across chunks too.
            if (! settled)
            {
                float c = cross + (crossTarget - cross) * a;
                float d = depth + (depthTarget - depth) * a;
                float t = tone + (toneTarget - tone) * a;
                if (crossTarget <= 0.0f && c < 1e-8f)
                    c = 0.0f;
                if (depthTarget <= 0.0f && d < 1e-6f)
                    d = 0.0f;
                if (toneTarget <= 0.0f && t < 1e-6f)
                    t = 0.0f;
                // The targets hold for the whole call, so a step that changes nothing is a fixed point.
                settled = sameBits (c, cross) && sameBits (d, depth) && sameBits (t, tone);
                cross = c, depth = d, tone = t;
            }
            // Stepped before its value is stored, so the first sample uses an already advanced
            // phasor, as in processReference.
            ph.step();
            depthAt[j] = depth;
            toneAt[j] = tone;
            crossAt[j] = cross;
            _mm_store_ps (phasorAt[j], ph.v);
            writeAt[j] = w;
            if (++w == length)
                w = 0;
        }
        // Rounds up to a multiple of four: m = 5 gives 8. controlChunk is itself a multiple of
        // four, so the padding stays inside the arrays. toneAt and crossAt need none, being read
        // only for real samples.
        const int padded = (m + 3) & ~3;
        for (int j = m; j < padded; ++j)
        {
            depthAt[j] = 0.0f;
            _mm_store_ps (phasorAt[j], _mm_setzero_ps());
            writeAt[j] = 0;
        }

        // Modulated read positions, four samples at a time, in the scalar operation order.
        for (int j = 0; j < padded; j += 4)
        {
            __m128 s1 = _mm_load_ps (phasorAt[j]), c1 = _mm_load_ps (phasorAt[j + 1]);
            __m128 s2 = _mm_load_ps (phasorAt[j + 2]), c2 = _mm_load_ps (phasorAt[j + 3]);
            // Turns four samples of (sin1, cos1, sin2, cos2) into one register per quantity, each
            // holding four successive samples.
            _MM_TRANSPOSE4_PS (s1, c1, s2, c2);
            const __m128 r1 = _mm_add_ps (_mm_mul_ps (s1, o1), _mm_mul_ps (c1, o0));
            const __m128 r2 = _mm_add_ps (_mm_mul_ps (s2, o3), _mm_mul_ps (c2, o2));
            const __m128 modulation[2] = { _mm_add_ps (_mm_add_ps (_mm_mul_ps (k1, s1), k0), _mm_mul_ps (k2, s2)),
                                           _mm_add_ps (_mm_add_ps (_mm_mul_ps (k1, r1), k0), _mm_mul_ps (k2, r2)) };
            const __m128 d = _mm_load_ps (depthAt + j);
            const __m128 position = _mm_cvtepi32_ps (_mm_load_si128 ((const __m128i*)(writeAt + j)));
            __m128 index[4], weight[4];
            for (int ch = 0; ch < 2; ++ch)
            {
                __m128 D = _mm_mul_ps (_mm_mul_ps (modulation[ch], d), vRate);
                D = _mm_and_ps (_mm_cmpgt_ps (D, vZero), D); // also maps NaN to 0
                const __m128 p = _mm_sub_ps (position, D);
                // Conversion truncates towards zero, so negative positions come out too high:
                // -3.25 gives -3. The comparison mask is -1 where the result exceeds p, and adding
                // it gives the floor, -4.
                __m128i i = _mm_cvttps_epi32 (p);
                i = _mm_add_epi32 (i, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (i), p))); // floor
                const __m128 f = _mm_sub_ps (p, _mm_cvtepi32_ps (i));
                i = _mm_add_epi32 (i, _mm_and_si128 (_mm_cmplt_epi32 (i, iZero), vLength));
                __m128i next = _mm_add_epi32 (i, iOne);
                // Clears the lanes where next equals the length, which wraps them to index 0.
                next = _mm_andnot_si128 (_mm_cmpeq_epi32 (next, vLength), next);
                // A cast of the bits, not a conversion: the integers only pass through float
                // registers so that the float transpose can move them.
                index[ch] = _mm_castsi128_ps (i);
                index[ch + 2] = _mm_castsi128_ps (next);
                weight[ch] = _mm_sub_ps (vOne, f);
                weight[ch + 2] = f;
            }
            // Goes from one register per tap to one per sample, giving the left, right, next left,
            // next right layout that the audio loop reads.
            _MM_TRANSPOSE4_PS (index[0], index[1], index[2], index[3]);
            _MM_TRANSPOSE4_PS (weight[0], weight[1], weight[2], weight[3]);
            for (int q = 0; q < 4; ++q)
            {
                _mm_store_ps ((float*)tapIndex[j + q], index[q]);
                _mm_store_ps (tapWeight[j + q], weight[q]);
            }
        }

        float* outL = left + start;
        float* outR = right + start;
        for (int j = 0; j < m; ++j)
        {
            const float xL = outL[j], xR = outR[j];
            const int at = writeAt[j];
            // The taps were computed ahead from positions alone, but the ring must be filled in
            // step with the reads: a short delay reaches this very sample, and later samples read
            // those stored here.
            ringL[at] = xL;
            ringR[at] = xR;
            float yL = xL, yR = xR;
            if (depthAt[j] <= 1e-6f && toneAt[j] <= 1e-6f)
            {
                // The shelf follows the dry input here, so its history is ready when the delayed
                // path takes over. Crosstalk below still applies to this sample.
                shelf.process (widenPair (xL, xR));
            }
            else
            {
                const int32_t* tap = tapIndex[j];
                const __m128 near = _mm_setr_ps (ringL[tap[0]], ringR[tap[1]], 0.0f, 0.0f);
                const __m128 far = _mm_setr_ps (ringL[tap[2]], ringR[tap[3]], 0.0f, 0.0f);
                // Lanes 0 and 1 carry the pair; the upper lanes are never read.
                const __m128 rest = _mm_load_ps (tapWeight[j]);
                // _mm_movehl_ps brings the upper two weights, those of the next sample, down to
                // lanes 0 and 1 to line up with far.
                const __m128 d = _mm_add_ps (_mm_mul_ps (near, rest), _mm_mul_ps (far, _mm_movehl_ps (rest, rest)));
                // The filter runs in double precision and is rounded to float before the blend,
                // matching the casts in readDelayed.
                const __m128 shelved = _mm_cvtpd_ps (shelf.process (_mm_cvtps_pd (d)));
                const __m128 y = _mm_add_ps (d, _mm_mul_ps (_mm_sub_ps (shelved, d), _mm_set1_ps (toneAt[j])));
                yL = _mm_cvtss_f32 (y);
                yR = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
            }
            side += ((yL - yR) - side) * k;
            const float c = side * crossAt[j];
            outL[j] = yL - c;
            outR[j] = yR + c;
            if (drifting)
            {
                if (countdown <= 0)
                {
                    // The left draw gets its own statement because C++ leaves the evaluation order
                    // of function arguments open; two draws inside one call could swap the
                    // channels.
                    const float goalL = draw (randomValue);
                    goal = _mm_setr_ps (goalL, draw (randomValue), 0.0f, 0.0f);
                    countdown = driftInterval;
                }
                --countdown;
                drift = _mm_add_ps (drift, _mm_mul_ps (_mm_sub_ps (goal, drift), driftK));
            }
        }
    }

    // Writes the local copies back. A recurrence missing here would restart from its old value in
    // the next block, causing a jump and a mismatch with processReference.
    shelf.store (shelves[0].sections[0], shelves[1].sections[0]);
    ph.store (phasors, rotationCount);
    crosstalk = cross;
    delayDepth = depth;
    toneAmount = tone;
    sideState = side;
    writePos = w;
    randomState = randomValue;
    driftCountdown = countdown;
    alignas (16) float d[4], g[4];
    _mm_store_ps (d, drift);
    _mm_store_ps (g, goal);
    driftB = { d[0], d[1] };
    driftTarget = { g[0], g[1] };
}
