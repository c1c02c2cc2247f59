// One 32768-sample scan fetched through ZVK::GetData over the emulated
// instrument, against a plain memcpy of the scan's 132,528 bytes on the wire
// (131 full frames and one of 18 samples, 1004 bytes each) measured in the same
// run. Counter x_memcpy: the fetch's time as a multiple of the memcpy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "instrument/zvk.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t ScanBytes = 132 * 1004;

// Best per-copy time of memcpy over the scan's bytes, in seconds.
double memcpySeconds() {
    static const double seconds = [] {
        std::vector<char> from(ScanBytes, 'x'), to(ScanBytes);
        double best = 1e9;
        for (int round = 0; round < 20; ++round) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < 100; ++i) {
                memcpy(to.data(), from.data(), ScanBytes);
                benchmark::ClobberMemory();
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / 100);
        }
        return best;
    }();
    return seconds;
}

void BM_MemcpyScan(benchmark::State& state) {
    std::vector<char> from(ScanBytes, 'x'), to(ScanBytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), ScanBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
}
BENCHMARK(BM_MemcpyScan);

// Arguments: 1 with an open log file; 1 with the system's debugger output (the
// system log on Linux) instead of a sink that discards the lines.
void BM_GetDataScan(benchmark::State& state) {
    const bool logFile = state.range(0) != 0;
    const bool systemOutput = state.range(1) != 0;
    test::TempDir dir;
    if (logFile) openLogFile(dir.wpath().c_str());
    if (!systemOutput) platform::setDebugSink([](const char*) {});
    {
        test::EmulatedInstrument device;
        std::vector<int32_t> scan(MaxScanSamples);
        for (int i = 0; i < MaxScanSamples; ++i) scan[static_cast<size_t>(i)] = i * 977 - 16000000;
        ZVK zvk;
        std::vector<int> samples(MaxScanSamples);
        double total = 0;
        for (auto _ : state) {
            device.queueScan(scan, 1); // not timed
            int count = 0;
            double timestamp = 0;
            const Clock::time_point start = Clock::now();
            const int rc = zvk.GetData(samples.data(), &count, &timestamp);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (rc != 0 || count != MaxScanSamples) state.SkipWithError("GetData failed");
            benchmark::DoNotOptimize(samples.data());
            state.SetIterationTime(seconds);
            total += seconds;
        }
        state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / memcpySeconds();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
    }
    platform::setDebugSink(nullptr);
    openLogFile(nullptr);
}
BENCHMARK(BM_GetDataScan)
    ->ArgNames({"logfile", "syslog"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zvk
