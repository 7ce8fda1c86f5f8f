/*
 * Runs audio through a short modulated delay, blends in a fixed high shelf, then mixes a little of
 * the low-passed left-right difference across the channels. prepare sizes the ring and derives the
 * rate-dependent constants, setTargets chooses where three amounts glide, and process picks a path
 * for each block. Stereo blocks with one-section shelves take an SSE2 resting or active path;
 * other blocks use processReference, the scalar form whose steps the vector paths mirror.
 * Consecutive blocks may take different paths, so each path must leave the ring, phasors, shelf
 * histories, glides and random state where the others expect them.
 */
#include "AnalogRandomnessStage.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace
{
// Samples of control values (glides, phasors, modulation) worked out ahead of each audio pass.
constexpr int controlChunk = 64;

// Compares representations, not values, so +0 and -0 count as different and a NaN matches an
// identical NaN. The settled test relies on this: only a bit-identical result shows that the next
// glide step would repeat.
bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<uint32_t> (a) == std::bit_cast<uint32_t> (b);
}

// The upper two floats are filler, since the conversion reads only the low two. Left lands in lane
// 0, as ShelfPair expects.
__m128d widenPair (float l, float r) noexcept
{
    return _mm_cvtps_pd (_mm_setr_ps (l, r, 0.0f, 0.0f));
}

// Both one-section shelves side by side (left in lane 0); each lane keeps the section's own order.
struct ShelfPair
{
    __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

    // _mm_set_pd takes the high lane first, hence r before l. The pair works on copies, so the
    // member filters see no new history until store is called.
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

    __m128d process (__m128d x) noexcept
    {
        // Direct form I, grouped as in BiquadFilter::processStereo: the feed-forward terms are
        // summed left to right, then the a1 and a2 terms are subtracted one at a time. Regrouping
        // would change the rounding and make the vector output drift from the scalar one.
        const __m128d forward = _mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1)), _mm_mul_pd (b2, x2));
        const __m128d y = _mm_sub_pd (_mm_sub_pd (forward, _mm_mul_pd (a1, y1)), _mm_mul_pd (a2, y2));
        // The older slot is filled first; writing x1 before x2 would put the new input in both.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Only the histories go back, because process never changes the coefficients.
    void store (BiquadFilter::Biquad& l, BiquadFilter::Biquad& r) const noexcept
    {
        _mm_storel_pd (&l.x1, x1), _mm_storeh_pd (&r.x1, x1);
        _mm_storel_pd (&l.x2, x2), _mm_storeh_pd (&r.x2, x2);
        _mm_storel_pd (&l.y1, y1), _mm_storeh_pd (&r.y1, y1);
        _mm_storel_pd (&l.y2, y2), _mm_storeh_pd (&r.y2, y2);
    }
};

// The two rotating phasors held in registers; same steps as the member version.
struct PhasorPair
{
    float s1, c1, s2, c2;
    const float sw1, cw1, sw2, cw2;
    uint32_t count;

    void step() noexcept
    {
        // Angle addition: sin(a+w) = sin a cos w + cos a sin w, and likewise for the cosine. Both
        // new values come from the old pair, so neither may be assigned until both are worked out.
        const float n1 = s1 * cw1 + c1 * sw1, m1 = c1 * cw1 - s1 * sw1;
        const float n2 = s2 * cw2 + c2 * sw2, m2 = c2 * cw2 - s2 * sw2;
        s1 = n1, c1 = m1, s2 = n2, c2 = m2;
        // 2^32 is a multiple of 4096, so the spacing stays even when the counter wraps.
        if (++count % 4096 == 0)
        {
            const float l1 = std::sqrt (s1 * s1 + c1 * c1);
            s1 /= l1;
            c1 /= l1;
            const float l2 = std::sqrt (s2 * s2 + c2 * c2);
            s2 /= l2;
            c2 /= l2;
        }
    }
};
} // namespace

// Clears the audio history and sets every amount and target to zero, so the stage rests after this
// until setTargets gives it something to glide to.
void AnalogRandomnessStage::prepare (double hostRate, uint32_t seed)
{
    // The floor keeps the divisions by r below valid even for a host rate of zero.
    const float r = (float)std::max (hostRate, 8000.0);
    sampleRate = r;
    // 8 ms plus a margin: at 48 kHz that is 384 + 8 = 392 slots. The longest left-channel delay is
    // 0.95 * 3.1e-4 s, about 14 samples, so a single wrap is enough when reading back.
    ring.setSize (2, std::max (64, (int)std::nearbyint (r * 0.008f) + 8));
    ring.clear();
    writePos = 0;
    for (auto& shelf : shelves)
    {
        // Order 2 yields one section, which the vector paths require. This call also wipes the
        // coefficients, so setParams has to follow it.
        shelf.prepare ((double)r, 2);
        // The corner is kept under half the sample rate: 3200 Hz at a rate of 8000, and the full
        // 8000 Hz from a rate of 20000 upwards.
        shelf.setParams (HighShelf, std::min (0.4 * r, 8000.0), 0.707, 0.65);
    }
    // Two sine and cosine pairs, both starting at angle zero with unit length.
    phasors = { 0.0f, 1.0f, 0.0f, 1.0f };
    // Radians per sample for 0.65 Hz and 5 Hz.
    const float w1 = 4.0840702f / r, w2 = 31.415928f / r;
    rotation = { std::sin (w1), std::cos (w1), std::sin (w2), std::cos (w2) };
    rotationCount = 0;
    // One-pole low-pass coefficient for a corner near 2800 Hz (17592.92 / 2 pi); about 0.307 at 48
    // kHz.
    sideSmoothing = 1.0f - std::exp (-17592.92f / r);
    // A 30 ms time constant: at 48 kHz a glide covers about 63% of its gap in 1440 samples.
    amountSmoothing = 1.0f - std::exp (-1.0f / (0.03f * r));
    driftSmoothing = 1.0f - std::exp (-1.0f / (0.13f * r));
    driftInterval = std::max (1, (int)std::nearbyint (0.22f * r));

    // Zero must be replaced, since the xorshift in draw maps zero to itself. From any other state
    // it never reaches zero.
    randomState = seed != 0 ? seed : 0x91e10da5u;
    driftA[0] = draw (randomState);
    driftA[1] = draw (randomState);
    driftB = {};
    driftTarget = {};
    driftCountdown = 0;
    delayDepthTarget = delayDepth = toneAmountTarget = toneAmount = crosstalkTarget = crosstalk = 0.0f;
    sideState = 0.0f;
}

// Advances the caller's state and returns a value in [-1, 1). The state is passed by reference so
// that the active path can run the same sequence on a local copy.
float AnalogRandomnessStage::draw (uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only 24 bits are kept because a float holds them exactly: 0 gives -1, 0x800000 gives 0 and
    // 0xffffff gives just under 1.
    return (float)(x & 0xffffffu) * (1.0f / 8388608.0f) - 1.0f;
}

// Sets goals only; the process paths glide towards them sample by sample. The exception is r at or
// below zero, which drops the amounts to zero at once and ignores c.
void AnalogRandomnessStage::setTargets (float r, float c) noexcept
{
    crosstalkTarget = 0.0003f * r * r;
    // Tone fades in as r goes from 0.3 to 0.5 along a smoothstep. For r = 0.4, u is 0.5, the
    // smoothstep gives 0.5, and scaling by sqrt(0.4) makes the target about 0.316.
    const float u = (r - 0.3f) / 0.2f;
    if (u < 0.0f)
    {
        toneAmountTarget = 0.0f;
        if (r <= 0.0f)
        {
            // Current values are cleared along with their targets, so the next block already
            // passes the resting test. The early return keeps c from raising the depth target
            // again.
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
        const float t = std::min (u, 1.0f);
        toneAmountTarget = t * t * (3.0f - 2.0f * t) * std::sqrt (r);
    }
    delayDepthTarget = juce::jlimit (0.0f, 0.95f, c);
}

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

// Expects the current input to be in the ring at writePos already: with a delay of zero, that very
// sample is read back. It also advances the channel's shelf, so it must run once per sample.
float AnalogRandomnessStage::readDelayed (int ch, float modulation, float tone) noexcept
{
    const int length = ring.getNumSamples();
    const float* data = ring.getReadPointer (ch);
    float D = modulation * delayDepth * sampleRate;
    // Written as a negated comparison so that NaN becomes zero as well as negative delays.
    if (! (D > 0.0f))
        D = 0.0f;
    const float p = (float)writePos - D;
    // Floor, not truncation, because p can be negative. With writePos = 2 and D = 3.25, p is
    // -1.25, i is -2 and f is 0.75; i wraps to length - 2, and the result is a quarter of the
    // sample four back plus three quarters of the one three back.
    int i = (int)std::floor (p);
    const float f = p - (float)i;
    if (i < 0)
        i += length;
    const int next = i + 1 == length ? 0 : i + 1;
    const float d = data[i] * (1.0f - f) + data[next] * f;
    const float shelved = (float)shelves[(size_t)ch].processSample ((double)d);
    return d + (shelved - d) * tone;
}

// Scalar path for any layout; right may be null for mono, in which case the side state is left
// alone. Buffers are processed in place.
void AnalogRandomnessStage::processReference (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    if (n <= 0 || length <= 2)
        return;

    // The tests are for exact zero, so they depend on the glides below snapping to zero rather
    // than creeping towards it.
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
        // The order within a sample is fixed: random goals, glides, phasors, then audio. The
        // active path repeats it so that both give the same control values.
        if (delayDepthTarget > 0.0f)
        {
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
        // An exponential glide only nears its goal, so small remainders are cut to zero. Crosstalk
        // has a finer threshold because its target is itself tiny, 0.0003 at r = 1.
        if (crosstalkTarget <= 0.0f && crosstalk < 1e-8f)
            crosstalk = 0.0f;
        if (delayDepthTarget <= 0.0f && delayDepth < 1e-6f)
            delayDepth = 0.0f;
        if (toneAmountTarget <= 0.0f && toneAmount < 1e-6f)
            toneAmount = 0.0f;

        stepPhasors();
        const bool bypassDelay = delayDepth <= 1e-6f && toneAmount <= 1e-6f;

        auto channel = [&] (int ch, float x, float modulation)
        {
            // Stored even when the delay is bypassed, so a later read finds real history. The
            // shelf is fed for the same reason, though its output is dropped.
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
            // Angle addition again: the right channel's modulation comes from the same two
            // phasors, combined with fixed offsets, and needs no oscillators of its own.
            const float s1 = sin1 * phaseOffsets[1] + cos1 * phaseOffsets[0];
            const float s2 = sin2 * phaseOffsets[3] + cos2 * phaseOffsets[2];
            const float yR = channel (1, right[j], 7e-5f * s1 + 2.2e-4f + 2e-5f * s2);
            sideState += ((yL - yR) - sideState) * sideSmoothing;
            // The same amount leaves one channel and enters the other, so the sum of the two is
            // unchanged but for rounding. The side filter sees the delayed signals, not the
            // inputs.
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
    // ShelfPair holds one section per channel, so anything else must go through the scalar path.
    if (right == nullptr || shelves[0].numSections != 1 || shelves[1].numSections != 1)
    {
        processReference (left, right, n);
        return;
    }

    // Tested once per block: targets do not move during processing, and amounts at zero with zero
    // targets stay there.
    const bool resting = delayDepthTarget == 0.0f && delayDepth == 0.0f && toneAmountTarget == 0.0f &&
                         toneAmount == 0.0f && crosstalkTarget == 0.0f && crosstalk == 0.0f;
    if (resting)
        processRestingStereo (left, right, n);
    else
        processActiveStereo (left, right, n);
}

// Never writes to left or right. It only brings the ring, shelves, side state and phasors to where
// the scalar resting loop would leave them.
void AnalogRandomnessStage::processRestingStereo (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    float* ringL = ring.getWritePointer (0);
    float* ringR = ring.getWritePointer (1);
    for (int done = 0; done < n;)
    {
        // Copies up to the ring's end, then goes on from slot 0. With length 392, writePos 380 and
        // n = 100, the pieces are 12 and 88 samples and writePos ends at 88.
        const int m = std::min (n - done, length - writePos);
        std::memcpy (ringL + writePos, left + done, sizeof (float) * (size_t)m);
        std::memcpy (ringR + writePos, right + done, sizeof (float) * (size_t)m);
        done += m;
        writePos += m;
        if (writePos == length)
            writePos = 0;
    }

    ShelfPair shelf (shelves[0].sections[0], shelves[1].sections[0]);
    PhasorPair ph{ phasors[0],  phasors[1],  phasors[2],  phasors[3],   rotation[0],
                   rotation[1], rotation[2], rotation[3], rotationCount };
    float side = sideState;
    const float k = sideSmoothing;
    for (int j = 0; j < n; ++j)
    {
        const float l = left[j], r = right[j];
        shelf.process (widenPair (l, r));
        side += ((l - r) - side) * k;
        ph.step();
    }
    shelf.store (shelves[0].sections[0], shelves[1].sections[0]);
    phasors = { ph.s1, ph.c1, ph.s2, ph.c2 };
    rotationCount = ph.count;
    sideState = side;
}

// Works in chunks of up to 64 samples with three passes: scalar control values, vector tap
// positions, then audio. Tap positions depend on control values and write indices alone, so they
// can be worked out before the chunk's audio enters the ring. State lives in locals and is written
// back at the end.
void AnalogRandomnessStage::processActiveStereo (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    float* ringL = ring.getWritePointer (0);
    float* ringR = ring.getWritePointer (1);
    const float crossTarget = crosstalkTarget, depthTarget = delayDepthTarget, toneTarget = toneAmountTarget;
    const float a = amountSmoothing, k = sideSmoothing;
    float cross = crosstalk, depth = delayDepth, tone = toneAmount, side = sideState;
    bool settled = false;
    PhasorPair ph{ phasors[0],  phasors[1],  phasors[2],  phasors[3],   rotation[0],
                   rotation[1], rotation[2], rotation[3], rotationCount };
    ShelfPair shelf (shelves[0].sections[0], shelves[1].sections[0]);
    int w = writePos;
    const bool drifting = delayDepthTarget > 0.0f;
    uint32_t randomValue = randomState;
    int countdown = driftCountdown;
    float driftL = driftB[0], driftR = driftB[1], goalL = driftTarget[0], goalR = driftTarget[1];
    const float driftK = driftSmoothing;

    // Control values per sample; the vector pass reads whole groups of four, so the tail is padded.
    alignas (16) float depthAt[controlChunk], toneAt[controlChunk], crossAt[controlChunk];
    alignas (16) float sin1[controlChunk], cos1[controlChunk], sin2[controlChunk], cos2[controlChunk];
    alignas (16) int32_t writeAt[controlChunk];
    // Taps: ring index, next index, weight of the next sample and of this one, left then right.
    alignas (16) int32_t tapIndex[2][controlChunk], tapNext[2][controlChunk];
    alignas (16) float tapFraction[2][controlChunk], tapRest[2][controlChunk];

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
            if (drifting)
            {
                if (countdown <= 0)
                {
                    // Left is drawn before right, as in the scalar path; swapping them would hand
                    // each channel the other's value.
                    goalL = draw (randomValue);
                    goalR = draw (randomValue);
                    countdown = driftInterval;
                }
                --countdown;
                driftL += (goalL - driftL) * driftK;
                driftR += (goalR - driftR) * driftK;
            }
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
            ph.step();
            depthAt[j] = depth;
            toneAt[j] = tone;
            crossAt[j] = cross;
            sin1[j] = ph.s1;
            cos1[j] = ph.c1;
            sin2[j] = ph.s2;
            cos2[j] = ph.c2;
            writeAt[j] = w;
            if (++w == length)
                w = 0;
        }
        // Rounds up to a multiple of four: m = 30 gives 32. Since controlChunk is itself a
        // multiple of four, this never passes the end of the arrays.
        const int padded = (m + 3) & ~3;
        for (int j = m; j < padded; ++j)
        {
            // Only arrays loaded by the vector pass need filling. Zero depth and index give a
            // harmless tap at slot 0, which the audio pass does not read.
            depthAt[j] = sin1[j] = cos1[j] = sin2[j] = cos2[j] = 0.0f;
            writeAt[j] = 0;
        }

        // Modulated read positions, four samples at a time, in the scalar operation order.
        for (int j = 0; j < padded; j += 4)
        {
            const __m128 s1 = _mm_load_ps (sin1 + j), c1 = _mm_load_ps (cos1 + j);
            const __m128 s2 = _mm_load_ps (sin2 + j), c2 = _mm_load_ps (cos2 + j);
            const __m128 r1 = _mm_add_ps (_mm_mul_ps (s1, o1), _mm_mul_ps (c1, o0));
            const __m128 r2 = _mm_add_ps (_mm_mul_ps (s2, o3), _mm_mul_ps (c2, o2));
            const __m128 modulation[2] = { _mm_add_ps (_mm_add_ps (_mm_mul_ps (k1, s1), k0), _mm_mul_ps (k2, s2)),
                                           _mm_add_ps (_mm_add_ps (_mm_mul_ps (k1, r1), k0), _mm_mul_ps (k2, r2)) };
            const __m128 d = _mm_load_ps (depthAt + j);
            const __m128 position = _mm_cvtepi32_ps (_mm_load_si128 ((const __m128i*)(writeAt + j)));
            for (int ch = 0; ch < 2; ++ch)
            {
                __m128 D = _mm_mul_ps (_mm_mul_ps (modulation[ch], d), vRate);
                // The comparison yields all ones or all zeros per lane, so the AND keeps positive
                // delays and clears the others.
                D = _mm_and_ps (_mm_cmpgt_ps (D, vZero), D); // also maps NaN to 0
                const __m128 p = _mm_sub_ps (position, D);
                __m128i i = _mm_cvttps_epi32 (p);
                // A true comparison is -1 as an integer, so adding it lowers lanes where
                // truncation went up. For p = -1.25, truncation gives -1, which exceeds p, and the
                // sum is -2.
                i = _mm_add_epi32 (i, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (i), p))); // floor
                const __m128 f = _mm_sub_ps (p, _mm_cvtepi32_ps (i));
                // Adds the length only in negative lanes, the vector form of the scalar wrap.
                i = _mm_add_epi32 (i, _mm_and_si128 (_mm_cmplt_epi32 (i, iZero), vLength));
                __m128i next = _mm_add_epi32 (i, iOne);
                // Clears lanes that ran off the end, so the sample after the last slot is slot 0.
                next = _mm_andnot_si128 (_mm_cmpeq_epi32 (next, vLength), next);
                _mm_store_si128 ((__m128i*)(tapIndex[ch] + j), i);
                _mm_store_si128 ((__m128i*)(tapNext[ch] + j), next);
                _mm_store_ps (tapFraction[ch] + j, f);
                _mm_store_ps (tapRest[ch] + j, _mm_sub_ps (vOne, f));
            }
        }

        float* outL = left + start;
        float* outR = right + start;
        for (int j = 0; j < m; ++j)
        {
            const float xL = outL[j], xR = outR[j];
            const int at = writeAt[j];
            // Both writes must come before the taps are read, since a short delay can point at
            // this very sample. Writing the whole chunk up front would be wrong if it overran
            // slots still due to be read.
            ringL[at] = xL;
            ringR[at] = xR;
            float yL = xL, yR = xR;
            if (depthAt[j] <= 1e-6f && toneAt[j] <= 1e-6f)
            {
                shelf.process (widenPair (xL, xR));
            }
            else
            {
                const __m128 near = _mm_setr_ps (ringL[tapIndex[0][j]], ringR[tapIndex[1][j]], 0.0f, 0.0f);
                const __m128 far = _mm_setr_ps (ringL[tapNext[0][j]], ringR[tapNext[1][j]], 0.0f, 0.0f);
                const __m128 rest = _mm_setr_ps (tapRest[0][j], tapRest[1][j], 0.0f, 0.0f);
                const __m128 fraction = _mm_setr_ps (tapFraction[0][j], tapFraction[1][j], 0.0f, 0.0f);
                const __m128 d = _mm_add_ps (_mm_mul_ps (near, rest), _mm_mul_ps (far, fraction));
                // The shelf runs in double precision, as the scalar one does; the result is
                // narrowed before blending to match the scalar cast.
                const __m128 shelved = _mm_cvtpd_ps (shelf.process (_mm_cvtps_pd (d)));
                const __m128 y = _mm_add_ps (d, _mm_mul_ps (_mm_sub_ps (shelved, d), _mm_set1_ps (toneAt[j])));
                yL = _mm_cvtss_f32 (y);
                yR = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
            }
            side += ((yL - yR) - side) * k;
            const float c = side * crossAt[j];
            outL[j] = yL - c;
            outR[j] = yR + c;
        }
    }

    // Everything kept in locals goes back here. A field left out would make the next block resume
    // from stale state.
    shelf.store (shelves[0].sections[0], shelves[1].sections[0]);
    phasors = { ph.s1, ph.c1, ph.s2, ph.c2 };
    rotationCount = ph.count;
    crosstalk = cross;
    delayDepth = depth;
    toneAmount = tone;
    sideState = side;
    writePos = w;
    randomState = randomValue;
    driftCountdown = countdown;
    driftB = { driftL, driftR };
    driftTarget = { goalL, goalR };
}
