// The transform of one file's interferogram (Mertz phase, Happ-Genzel, 500 to 4000
// cm-1) at 16384 and 32768 points with zero fill 1, 2 and 4, with each FFT backend.
// Counters, each a ratio of median thread CPU times over the same run's
// repetitions, the backends and the reference taking turns so that other work on
// the machine tilts none:
//   x_fftw   the transform's time over the FFTW build's (the default backend's
//            should stay at 2 or below)
//   x_floor  the transform's time over two bare FFTW real FFTs of its size, the
//            floor of a Mertz transform
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "fft.h"
#include "gcir_synthesis.h"
#include "transform.h"

namespace {

constexpr int Repetitions = 51;

struct Backend {
    const char* name;
    nuvra::FftBackend& fft;
};

const std::vector<Backend>& backends() {
    static const std::vector<Backend> all{
        {"KissFFT", nuvra::kissBackend()},
#if defined(NUVRA_HAVE_POCKETFFT)
        {"pocketfft", nuvra::pocketBackend()},
#endif
        {"FFTW", nuvra::fftwBackend()},
    };
    return all;
}

const std::vector<double>& interferogram(int points) {
    static std::map<int, std::vector<double>> made;
    std::vector<double>& ifg = made[points];
    if (ifg.empty()) {
        const zvk::gcir::FineSpectrum spectrum(1 << 17, zvk::gcir::LaserWavenumber, zvk::gcir::singleBeam);
        ifg = zvk::gcir::interferogram(spectrum, points, points * 0.43 + 0.3, {0.3, 0.5});
    }
    return ifg;
}

// One transform of the benchmark's interferogram, in place in its own buffer.
class Transform {
public:
    Transform(nuvra::FftBackend& fft, int points, int zeroFill)
        : fft_(fft), ifg_(interferogram(points)), buffer_(std::max<std::size_t>(ifg_.size(), 32766)),
          zeroFill_(zeroFill) {}
    void reset() { std::copy(ifg_.begin(), ifg_.end(), buffer_.begin()); }
    bool run() {
        int count = static_cast<int>(ifg_.size());
        double first = 500, last = 4000;
        const int one = 1, two = 2;
        return nuvra::transform(buffer_.data(), &count, zeroFill_, nuvra::Mertz, nuvra::HappGenzel,
                                zvk::gcir::LaserWavenumber, 1.0, &first, &last, &one, &two, 0, 0, fft_) == 0;
    }

private:
    nuvra::FftBackend& fft_;
    const std::vector<double>& ifg_;
    std::vector<double> buffer_;
    int zeroFill_;
};

// Two real FFTs of `size` points with a measured FFTW plan.
class Floor {
public:
    explicit Floor(int size) : in_(size), out_(size / 2 + 1) {
        plan_ = fftw_plan_dft_r2c_1d(size, in_.data(), reinterpret_cast<fftw_complex*>(out_.data()), FFTW_MEASURE);
        std::fill(in_.data(), in_.data() + size, 0.0);
        in_[1] = 1.0;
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

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Median seconds of each backend's transform and of the floor, one case.
struct Medians {
    std::vector<double> backend;
    double floor;
};

const Medians& medians(int points, int zeroFill) {
    static std::map<std::pair<int, int>, Medians> measured;
    const auto key = std::make_pair(points, zeroFill);
    const auto found = measured.find(key);
    if (found != measured.end()) return found->second;

    auto now = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + 1e-9 * t.tv_nsec;
    };
    std::vector<Transform> transforms;
    for (const Backend& b : backends()) transforms.emplace_back(b.fft, points, zeroFill);
    int size = 1;
    while (size < points) size *= 2;
    Floor floor(size * zeroFill);
    std::vector<std::vector<double>> times(transforms.size());
    std::vector<double> floorTimes;
    for (int r = 0; r < Repetitions + 1; ++r) { // the first round makes the plans and is not counted
        for (std::size_t b = 0; b < transforms.size(); ++b) {
            transforms[b].reset();
            const double start = now();
            transforms[b].run();
            if (r > 0) times[b].push_back(now() - start);
        }
        const double start = now();
        floor.run();
        if (r > 0) floorTimes.push_back(now() - start);
    }
    Medians m{{}, median(floorTimes)};
    for (const std::vector<double>& t : times) m.backend.push_back(median(t));
    return measured.emplace(key, std::move(m)).first->second;
}

std::size_t backendIndex(const char* name) {
    for (std::size_t b = 0; b < backends().size(); ++b)
        if (std::strcmp(backends()[b].name, name) == 0) return b;
    return 0;
}

void BM_Transform(benchmark::State& state, const char* name) {
    const int points = static_cast<int>(state.range(0));
    const int zeroFill = static_cast<int>(state.range(1));
    const std::size_t b = backendIndex(name);
    Transform t(backends()[b].fft, points, zeroFill);
    for (auto _ : state) {
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
        if (!t.run()) state.SkipWithError("transform failed");
    }
    const Medians& m = medians(points, zeroFill);
    state.counters["x_fftw"] = m.backend[b] / m.backend[backendIndex("FFTW")];
    state.counters["x_floor"] = m.backend[b] / m.floor;
}

const std::vector<std::vector<int64_t>> Cases{{16384, 32768}, {1, 2, 4}};

} // namespace

BENCHMARK_CAPTURE(BM_Transform, KissFFT, "KissFFT")->ArgsProduct(Cases)->Unit(benchmark::kMicrosecond);
#if defined(NUVRA_HAVE_POCKETFFT)
BENCHMARK_CAPTURE(BM_Transform, pocketfft, "pocketfft")->ArgsProduct(Cases)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(BM_Transform, FFTW, "FFTW")->ArgsProduct(Cases)->Unit(benchmark::kMicrosecond);
