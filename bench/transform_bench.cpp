// The transform of a 16384-point interferogram with zero fill 2 over 500 to 4000
// cm-1, with each FFT backend, against the floor of a Mertz transform measured in
// the same run: two FFTW real FFTs of the same size. The counter x_reference is
// the median time of a transform over the median time of the floor, each call
// timed on its own so that other work on the machine does not tilt the ratio.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "fft.h"
#include "gcir_synthesis.h"
#include "transform.h"

namespace {

constexpr int Points = 16384;
constexpr int ZeroFill = 2;
constexpr int Size = Points * ZeroFill;

const std::vector<double>& interferogram() {
    static const std::vector<double> ifg = [] {
        const zvk::gcir::FineSpectrum spectrum(1 << 17, zvk::gcir::LaserWavenumber, zvk::gcir::singleBeam);
        return zvk::gcir::interferogram(spectrum, Points, 7000.3, {0.3, 0.5});
    }();
    return ifg;
}

// Median of `calls` timings of `work`, each after an untimed `prepare`.
double medianSeconds(const std::function<void()>& prepare, const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times(301);
    for (double& t : times) {
        prepare();
        const auto start = Clock::now();
        work();
        t = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Two real FFTs of Size points with a measured FFTW plan.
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

private:
    nuvra::AlignedBuffer<double> in_;
    nuvra::AlignedBuffer<nuvra::Complex> out_;
    fftw_plan plan_;
};

double floorSeconds() {
    static const double seconds = [] {
        Floor floor;
        return medianSeconds([] {}, [&] { floor.run(); });
    }();
    return seconds;
}

// One transform of the benchmark's interferogram, in place in `buffer`.
class Transform {
public:
    explicit Transform(nuvra::FftBackend& fft) : fft_(fft), buffer_(Points) {}
    void reset() { std::copy(interferogram().begin(), interferogram().end(), buffer_.begin()); }
    bool run() {
        int count = Points;
        double first = 500, last = 4000;
        const int one = 1, two = 2;
        return nuvra::transform(buffer_.data(), &count, ZeroFill, nuvra::Mertz, nuvra::HappGenzel,
                                zvk::gcir::LaserWavenumber, 1.0, &first, &last, &one, &two, 0, 0, fft_) == 0;
    }

private:
    nuvra::FftBackend& fft_;
    std::vector<double> buffer_;
};

void BM_TwoFftwRealFfts(benchmark::State& state) {
    Floor floor;
    for (auto _ : state) floor.run();
    state.counters["x_reference"] = 1.0;
}

void transformWith(benchmark::State& state, nuvra::FftBackend& fft) {
    Transform t(fft);
    for (auto _ : state) {
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
        if (!t.run()) state.SkipWithError("transform failed");
    }
    state.counters["x_reference"] = medianSeconds([&] { t.reset(); }, [&] { t.run(); }) / floorSeconds();
}

void BM_TransformKissFft(benchmark::State& state) { transformWith(state, nuvra::kissBackend()); }
void BM_TransformFftw(benchmark::State& state) { transformWith(state, nuvra::fftwBackend()); }

} // namespace

BENCHMARK(BM_TwoFftwRealFfts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformKissFft)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformFftw)->Unit(benchmark::kMicrosecond);
