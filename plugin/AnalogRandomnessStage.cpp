#include "AnalogRandomnessStage.h"

#include <cmath>

void AnalogRandomnessStage::prepare (double hostRate, uint32_t seed)
{
    const float r = (float)std::max (hostRate, 8000.0);
    sampleRate = r;
    ring.setSize (2, std::max (64, (int)std::nearbyint (r * 0.008f) + 8));
    ring.clear();
    writePos = 0;
    for (auto& shelf : shelves)
    {
        shelf.prepare ((double)r, 2);
        shelf.setParams (HighShelf, std::min (0.4 * r, 8000.0), 0.707, 0.65);
    }
    phasors = { 0.0f, 1.0f, 0.0f, 1.0f };
    const float w1 = 4.0840702f / r, w2 = 31.415928f / r;
    rotation = { std::sin (w1), std::cos (w1), std::sin (w2), std::cos (w2) };
    rotationCount = 0;
    sideSmoothing = 1.0f - std::exp (-17592.92f / r);
    amountSmoothing = 1.0f - std::exp (-1.0f / (0.03f * r));
    driftSmoothing = 1.0f - std::exp (-1.0f / (0.13f * r));
    driftInterval = std::max (1, (int)std::nearbyint (0.22f * r));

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

float AnalogRandomnessStage::readDelayed (int ch, float modulation, float tone) noexcept
{
    const int length = ring.getNumSamples();
    const float* data = ring.getReadPointer (ch);
    float D = modulation * delayDepth * sampleRate;
    if (! (D > 0.0f))
        D = 0.0f;
    const float p = (float)writePos - D;
    int i = (int)std::floor (p);
    const float f = p - (float)i;
    if (i < 0)
        i += length;
    const int next = i + 1 == length ? 0 : i + 1;
    const float d = data[i] * (1.0f - f) + data[next] * f;
    const float shelved = (float)shelves[(size_t)ch].processSample ((double)d);
    return d + (shelved - d) * tone;
}

void AnalogRandomnessStage::process (float* left, float* right, int n) noexcept
{
    const int length = ring.getNumSamples();
    if (n <= 0 || length <= 2)
        return;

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
            const float s1 = sin1 * phaseOffsets[1] + cos1 * phaseOffsets[0];
            const float s2 = sin2 * phaseOffsets[3] + cos2 * phaseOffsets[2];
            const float yR = channel (1, right[j], 7e-5f * s1 + 2.2e-4f + 2e-5f * s2);
            sideState += ((yL - yR) - sideState) * sideSmoothing;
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
