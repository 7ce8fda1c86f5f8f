// ns per sample of the saturation primitives, and the one-time cost of their tables.
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/ADAA.h"
#include "dsp/saturation/EcoHybrid2.h"
#include "dsp/saturation/QuinticLazy.h"
#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/saturation/SaturatorLevel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
volatile float sink = 0;

template <typename F>
double nsPerSample (F&& body, int samples, int repeats = 200)
{
    double best = 1e30;
    for (int r = 0; r < 5; ++r)
    {
        const auto t0 = Clock::now();
        for (int k = 0; k < repeats; ++k)
            body();
        const double ns = std::chrono::duration<double, std::nano> (Clock::now() - t0).count();
        best = std::fmin (best, ns / ((double) samples * repeats));
    }
    return best;
}

template <typename F>
double oneTimeMs (F&& build)
{
    const auto t0 = Clock::now();
    build();
    return std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
}
} // namespace

int main()
{
    std::printf ("one-time builds (ms): tanh table %.3f, quintic banks %.3f, eco banks %.3f, calibration %.1f\n",
                 oneTimeMs ([] { sink = (float) ADAA::sharedTanhTable().totalIntegral; }),
                 oneTimeMs ([] { sink = (float) GraveloxTanhComparison::QuinticLazy::coefficients()[0].q[1]; }),
                 oneTimeMs ([] { sink = (float) GraveloxTanhComparison::EcoHybrid2::integrated()[0][0]; }),
                 oneTimeMs ([] { sink = GraveloxSaturatorLevel::sharedCalibrationLUT().values[5]; }));

    const int n = 1024;
    std::vector<float> quiet ((size_t) n), loud ((size_t) n), out ((size_t) n), colour ((size_t) n, 0.3f);
    for (int i = 0; i < n; ++i)
    {
        quiet[(size_t) i] = (float) (0.4 * std::sin (0.013 * i) + 0.05 * std::sin (0.7 * i));
        loud[(size_t) i] = (float) (3.0 * std::sin (0.013 * i) + 0.3 * std::sin (0.7 * i));
    }

    for (const auto* name : { "quiet", "loud" })
    {
        const auto& in = name[0] == 'q' ? quiet : loud;
        GraveloxTanhComparison::QuinticLazy engineI;
        GraveloxTanhComparison::EcoHybrid2 engineH2;
        ADAA table1, table2;
        std::printf ("\n[%s input] tanh engines, ns/sample\n", name);
        std::printf ("  I      %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; ++i) out[(size_t) i] = engineI.process (in[(size_t) i]); }, n));
        std::printf ("  H2     %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; ++i) out[(size_t) i] = engineH2.process (in[(size_t) i]); }, n));
        std::printf ("  table1 %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; ++i) out[(size_t) i] = table1.tanhFirst (in[(size_t) i]); }, n));
        std::printf ("  table2 %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; ++i) out[(size_t) i] = table2.tanh (in[(size_t) i]); }, n));
        using namespace GraveloxTanhComparison;
        QuinticLazy j1, j4, j4b;
        std::printf ("  J1     %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; i += 32) QuinticVectorCandidate<1>::blockOn<false> (j1, in.data() + i, out.data() + i, 32, nullptr); }, n));
        std::printf ("  J4     %.2f\n", nsPerSample ([&] { for (int i = 0; i < n; i += 32) QuinticVectorCandidate<4>::blockOn<false> (j4, in.data() + i, out.data() + i, 32, nullptr); }, n));
        std::printf ("  J4b    %.2f%s\n", nsPerSample ([&] { for (int i = 0; i < n; i += 32) QuinticVectorCandidate<5>::blockOn<false> (j4b, in.data() + i, out.data() + i, 32, nullptr); }, n),
                     GraveloxDSP::cpuFeatures()->avx2 ? "" : " (no AVX2: per-sample)");

        std::printf ("[%s input] polynomial front, ns/sample (per sample | chunk width 0, 4, 8)\n", name);
        auto chunks = [&] (auto&& perSample, auto&& chunk) {
            ADAA s;
            const double ps = nsPerSample ([&] { for (int i = 0; i < n; ++i) out[(size_t) i] = perSample (s, in[(size_t) i], colour[(size_t) i]); }, n);
            double w[3];
            int k = 0;
            for (int width : { 0, 4, 8 })
            {
                ADAA c;
                w[k++] = nsPerSample ([&] { for (int i = 0; i < n; i += 32) chunk (c, in.data() + i, colour.data() + i, out.data() + i, width); }, n);
            }
            std::printf ("%.2f | %.2f %.2f %.2f\n", ps, w[0], w[1], w[2]);
        };
        std::printf ("  Classic first   ");
        chunks ([] (ADAA& s, float x, float) { return s.polynomial5First<0> (x); },
                [] (ADAA& s, const float* x, const float* c, float* o, int w) { s.polynomial5FirstBlock<0> (x, c, o, 32, w); });
        std::printf ("  Vintage first   ");
        chunks ([] (ADAA& s, float x, float c) { return s.polynomial5First<1> (x, 0, 0, c, 0); },
                [] (ADAA& s, const float* x, const float* c, float* o, int w) { s.polynomial5FirstBlock<1> (x, c, o, 32, w); });
        std::printf ("  Classic second  ");
        chunks ([] (ADAA& s, float x, float) { return s.polynomial5Settled<0> (x, 0); },
                [] (ADAA& s, const float* x, const float* c, float* o, int w) { s.polynomial5SecondBlock<0> (x, c, o, 32, w); });
        std::printf ("  Vintage second  ");
        chunks ([] (ADAA& s, float x, float c) { return s.polynomial5Settled<1> (x, c); },
                [] (ADAA& s, const float* x, const float* c, float* o, int w) { s.polynomial5SecondBlock<1> (x, c, o, 32, w); });
        std::printf ("  Punch second    ");
        chunks ([] (ADAA& s, float x, float) { return s.polynomial5Settled<2> (x, 0); },
                [] (ADAA& s, const float* x, const float* c, float* o, int w) { s.polynomial5SecondBlock<2> (x, c, o, 32, w); });
    }
    return 0;
}
