// The worker's per-scan work (ZPD search, five-point correlation, shifted coadd)
// against two passes over the same scan measured in the same iterations: a memcpy
// of the raw samples, and a plain loop adding them into a double sum, the one the
// worker's file is made of (`double += int32`), compiled as fast as the compiler
// makes it. The worker adds into a 32-bit integer sum of half the bytes and moves
// that into the double sum only now and then, so it may beat this reference
// (x_plain_sum below 1). Each iteration times a batch of scans through each of the
// three in turn, and the counters x_memcpy and x_plain_sum are the medians of the
// iterations' ratios: a preemption spoils one iteration, not the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/scan_thread.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// A centreburst at 40 % of the scan over a small ripple, as the instrument delivers.
void fillScan(int32_t* samples, int n) {
    const int zpd = n * 2 / 5;
    for (int i = 0; i < n; ++i) {
        const double x = (i - zpd) / 12.0;
        samples[i] = static_cast<int32_t>(4.0e6 * std::exp(-x * x) * std::cos(1.9 * (i - zpd)) + (i * 37) % 201 - 100);
    }
}

// to[i] += from[i]: fully optimised, on non-overlapping arrays, and as 256- and
// 512-bit vector code for processors that have it, as the worker picks its own add.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
__attribute__((noinline)) void addPlain(double* __restrict to, const int32_t* __restrict from, int n) {
    for (int i = 0; i < n; ++i) to[i] += from[i];
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Scans per timed batch: some tens of microseconds at the smallest size.
constexpr int BatchScans = 16;

// One scan through the worker's per-scan step, `late` samples behind the reference:
// 0 is the usual aligned scan; 1 a shifted one, whose ZPD is searched for its trace
// line only when someone reads the trace. Argument 1: 1 when a reader takes every
// line.
void scanPath(benchmark::State& state, int late) {
    const int n = static_cast<int>(state.range(0));
    if (state.range(1)) zvk::platform::setDebugSink([](const char*) {});
    // A worker of its own, reporting to no driver.
    const auto workspace = std::make_shared<zvk::Workspace>();
    const auto worker =
        std::make_shared<zvk::ScanThread>(workspace, std::weak_ptr<zvk::RunHost>(), std::make_shared<zvk::Log>());
    int32_t* rawScan = workspace->rawScan;
    fillScan(rawScan, n);
    worker->addScan(rawScan, n); // the run's reference scan
    std::memmove(rawScan + late, rawScan, sizeof(int32_t) * (n - late));
    std::vector<int32_t> copy(n);

    std::vector<double> toMemcpy, toPlainSum;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < BatchScans; ++i) {
            worker->addScan(rawScan, n);
            benchmark::ClobberMemory();
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < BatchScans; ++i) {
            std::memcpy(copy.data(), rawScan, sizeof(int32_t) * n);
            benchmark::ClobberMemory();
        }
        const Clock::time_point t2 = Clock::now();
        for (int i = 0; i < BatchScans; ++i) {
            addPlain(workspace->coaddSum, rawScan, n);
            benchmark::ClobberMemory();
        }
        const Clock::time_point t3 = Clock::now();
        toMemcpy.push_back(seconds(t0, t1) / seconds(t1, t2));
        toPlainSum.push_back(seconds(t0, t1) / seconds(t2, t3));
        state.SetIterationTime(seconds(t0, t1)); // Time: a batch through the worker
    }
    zvk::platform::setDebugSink(nullptr);
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(workspace->coaddSum);
    state.counters["x_memcpy"] = median(toMemcpy);
    state.counters["x_plain_sum"] = median(toPlainSum);
}

void BM_AlignedScan(benchmark::State& state) { scanPath(state, 0); }
void BM_ShiftedScan(benchmark::State& state) { scanPath(state, 1); }

BENCHMARK(BM_AlignedScan)->ArgNames({"points", "traced"})->ArgsProduct({{4096, 16384, 32768}, {0}})->UseManualTime();
BENCHMARK(BM_ShiftedScan)->ArgNames({"points", "traced"})->ArgsProduct({{4096, 16384, 32768}, {0, 1}})->UseManualTime();

} // namespace
