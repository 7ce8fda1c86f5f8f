// The packed decimator's stage kernel, written once for every vector width. Included by each ISA's
// source file inside a namespace of its own, after the definition of Ops (the vector type, its width
// and its load, store, set1, zero, add and mul), so every copy is a distinct symbol built with its
// own flags. No include guard and no includes: it is a body, not an interface.

/** One stage over lanes[0..Ops::width - 1]: multiply then add, in the same order at every width. */
template <typename Ops>
void packedStage (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
                  float centreGain, const float* c) noexcept
{
    using V = typename Ops::Vector;
    constexpr int W = Ops::width;
    const int b = branchLength, pc = centreLength, half = branchLength / 2;
    alignas (32) float ring[2 * maxBranchLength * W];
    alignas (32) float centre[maxCentreLength * W];

    // Gather: every lane's window starts at packed position 0.
    for (int k = 0; k < W; ++k)
    {
        const int rp = *lanes[k].ringPos, cp = *lanes[k].centreRingPos;
        for (int i = 0; i < b; ++i)
            ring[i * W + k] = ring[(i + b) * W + k] = lanes[k].ring[(rp + i) % b];
        for (int i = 0; i < pc; ++i)
            centre[i * W + k] = lanes[k].centreRing[(cp + i) % pc];
    }

    int p = 0, q = 0;
    const V gain = Ops::set1 (centreGain);
    alignas (32) float in[W], out[W];
    for (int l = 0; l < length; ++l)
    {
        for (int k = 0; k < W; ++k)
            in[k] = lanes[k].input[l];
        const V v = Ops::load (in);

        if ((l & 1) != phase)
        {
            q = (q == 0 ? pc : q) - 1;
            Ops::store (centre + q * W, v);
            continue;
        }

        p = (p == 0 ? b : p) - 1;
        Ops::store (ring + p * W, v);
        Ops::store (ring + (p + b) * W, v);

        const float* w = ring + p * W;
        auto pairTerm = [&] (int i)
        { return Ops::mul (Ops::set1 (c[i]), Ops::add (Ops::load (w + i * W), Ops::load (w + (b - 1 - i) * W))); };
        int i = 0;
        V sum = Ops::zero();
        if (b >= 8)
        {
            V a0 = Ops::zero(), a1 = a0, a2 = a0, a3 = a0;
            for (; i + 4 <= half; i += 4)
            {
                a0 = Ops::add (a0, pairTerm (i));
                a1 = Ops::add (a1, pairTerm (i + 1));
                a2 = Ops::add (a2, pairTerm (i + 2));
                a3 = Ops::add (a3, pairTerm (i + 3));
            }
            sum = Ops::add (Ops::add (a0, a1), Ops::add (a2, a3));
        }
        for (; i < half; ++i)
            sum = Ops::add (sum, pairTerm (i));

        const int ci = q + centreOffset < pc ? q + centreOffset : q + centreOffset - pc;
        Ops::store (out, Ops::add (Ops::mul (gain, Ops::load (centre + ci * W)), sum));
        for (int k = 0; k < W; ++k)
            lanes[k].output[l >> 1] = out[k];
    }

    // Scatter in packed order; the window at the new position is what the per-sample engine leaves.
    for (int k = 0; k < W; ++k)
    {
        for (int i = 0; i < b; ++i)
            lanes[k].ring[i] = lanes[k].ring[i + b] = ring[i * W + k];
        for (int i = 0; i < pc; ++i)
            lanes[k].centreRing[i] = centre[i * W + k];
        *lanes[k].ringPos = p;
        *lanes[k].centreRingPos = q;
    }
}
