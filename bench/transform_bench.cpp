// The transform of a 16384-point interferogram with zero fill 2 over 500 to 4000
// cm-1, with each FFT backend, against the floor of a Mertz transform measured in
// the same run: two FFTW real FFTs of the same size. The counter x_reference is
// the transform's time over the floor's.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "fft.h"
#include "gcir_synthesis.h"
#include "transform.h"

namespace {

constexpr int Points = 16384;
constexpr int ZeroFill = 2;
constexpr int Size = Points * ZeroFill;

using Clock = std::chrono::steady_clock;

const std::vector<double>& interferogram() {
    static const std::vector<double> ifg = [] {
        const zvk::gcir::FineSpectrum spectrum(1 << 17, zvk::gcir::LaserWavenumber, zvk::gcir::singleBeam);
        return zvk::gcir::interferogram(spectrum, Points, 7000.3, {0.3, 0.5});
    }();
    return ifg;
}

// Two real FFTs of Size points with a measured FFTW plan, per call, in seconds:
// the best of several timed batches.
class Floor {
public:
    Floor() : in_(Size), out_(Size / 2 + 1) {
        plan_ = fftw_plan_dft_r2c_1d(Size, in_.data(), reinterpret_cast<fftw_complex*>(out_.data()), FFTW_MEASURE);
        std::copy(interferogram().begin(), interferogram().end(), in_.data());
    }
    ~Floor() { fftw_destroy_plan(plan_); }
    void run() {
        fftw_execute(plan_);
        fftw_execute(plan_);
        benchmark::DoNotOptimize(out_[1]);
    }
    double seconds() {
        double best = 1e9;
        for (int batch = 0; batch < 7; ++batch) {
            const auto start = Clock::now();
            for (int i = 0; i < 200; ++i) run();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / 200);
        }
        return best;
    }

private:
    nuvra::AlignedBuffer<double> in_;
    nuvra::AlignedBuffer<nuvra::Complex> out_;
    fftw_plan plan_;
};

double floorSeconds() {
    static const double seconds = Floor().seconds();
    return seconds;
}

void BM_TwoFftwRealFfts(benchmark::State& state) {
    Floor floor;
    for (auto _ : state) floor.run();
    state.counters["x_reference"] = 1.0;
}

void transformWith(benchmark::State& state, nuvra::FftBackend& fft) {
    std::vector<double> buffer(Points);
    const int one = 1, two = 2;
    double elapsed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(interferogram().begin(), interferogram().end(), buffer.begin());
        int count = Points;
        double first = 500, last = 4000;
        state.ResumeTiming();
        const auto start = Clock::now();
        const int rc = nuvra::transform(buffer.data(), &count, ZeroFill, nuvra::Mertz, nuvra::HappGenzel,
                                        zvk::gcir::LaserWavenumber, 1.0, &first, &last, &one, &two, 0, 0, fft);
        elapsed += std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != 0) state.SkipWithError("transform failed");
    }
    state.counters["x_reference"] = elapsed / state.iterations() / floorSeconds();
}

void BM_TransformKissFft(benchmark::State& state) { transformWith(state, nuvra::kissBackend()); }
void BM_TransformFftw(benchmark::State& state) { transformWith(state, nuvra::fftwBackend()); }

} // namespace

BENCHMARK(BM_TwoFftwRealFfts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformKissFft)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformFftw)->Unit(benchmark::kMicrosecond);
