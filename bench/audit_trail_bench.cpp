// Appends to the audit trail: 10,000 texts of 100 bytes (a 1 MB trail) through the
// driver against the same appends to a std::string, timed side by side in the same
// run. The benchmark's time is the driver's; "ratio_to_string" compares the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "driver/driver_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Appends = 10000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AuditTrailAppends(benchmark::State& state) {
    const std::shared_ptr<zvk::DriverState> driver = std::make_shared<zvk::DriverState>();
    const std::string piece = std::string(99, 'x') + "\n";
    double driverSeconds = 0.0;
    double stringSeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < Appends; ++i) driver->addTextToAuditTrail(piece.c_str());
        const Clock::time_point appended = Clock::now();
        std::string reference;
        for (int i = 0; i < Appends; ++i) reference += piece;
        benchmark::DoNotOptimize(reference.data());
        const Clock::time_point referenced = Clock::now();
        driverSeconds += seconds(appended - start);
        stringSeconds += seconds(referenced - appended);
        state.SetIterationTime(seconds(appended - start));
        driver->auditTrail().clear(); // a fresh trail for the next round
    }
    state.SetBytesProcessed(state.iterations() * Appends * static_cast<int64_t>(piece.size()));
    if (stringSeconds > 0.0) state.counters["ratio_to_string"] = driverSeconds / stringSeconds;
}
BENCHMARK(BM_AuditTrailAppends)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
