// One 32768-sample scan fetched through ZVK::GetData over the emulated
// instrument, against a plain memcpy of the scan's 132,528 bytes on the wire
// (131 full frames and one of 18 samples, 1004 bytes each) measured in the same
// run. Counter x_memcpy: the fetch's median time over the memcpy's median time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "instrument/zvk.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t ScanBytes = 132 * 1004;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Median time of one memcpy over the scan's bytes, in seconds.
double memcpySeconds() {
    static const double seconds = [] {
        std::vector<char> from(ScanBytes, 'x'), to(ScanBytes);
        std::vector<double> times;
        for (int i = 0; i < 2000; ++i) {
            const Clock::time_point start = Clock::now();
            memcpy(to.data(), from.data(), ScanBytes);
            benchmark::ClobberMemory();
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        return median(times);
    }();
    return seconds;
}

// A debug viewer as a user runs one: bound to the driver's debug socket, reading
// every line on its own thread.
class DebugViewer {
public:
    DebugViewer() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = test::debugSocketName();
        memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                   std::min(name.size(), sizeof address.sun_path - 1));
        timeval wait{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (fd_ < 0 || name.empty() || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
        reader_ = std::thread([this] {
            char line[2048];
            while (!stop_)
                if (recv(fd_, line, sizeof line, 0) > 0) lines_ += 1;
        });
    }
    ~DebugViewer() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    // Whether lines arrive: the driver looks for a missing viewer once a second.
    bool listening() {
        if (!reader_.joinable()) return false;
        for (int i = 0; i < 30 && lines_ == 0; ++i) {
            debugPrintA("zvk_bench: is a viewer listening?");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return lines_ > 0;
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long> lines_{0};
    std::thread reader_;
};

void BM_MemcpyScan(benchmark::State& state) {
    std::vector<char> from(ScanBytes, 'x'), to(ScanBytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), ScanBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
}
BENCHMARK(BM_MemcpyScan);

// Arguments: 1 with an open log file; 1 with a debug viewer listening on the debug
// socket instead of a sink that discards the lines.
void BM_GetDataScan(benchmark::State& state) {
    const bool logFile = state.range(0) != 0;
    const bool viewer = state.range(1) != 0;
    test::TempDir dir;
    std::unique_ptr<DebugViewer> listening;
    if (viewer) {
        listening = std::make_unique<DebugViewer>();
        if (!listening->listening()) {
            state.SkipWithError("no debug viewer could listen on the debug socket");
            return;
        }
    } else {
        platform::setDebugSink([](const char*) {});
    }
    if (logFile) openLogFile(dir.wpath().c_str());
    {
        test::EmulatedInstrument device;
        std::vector<int32_t> scan(MaxScanSamples);
        for (int i = 0; i < MaxScanSamples; ++i) scan[static_cast<size_t>(i)] = i * 977 - 16000000;
        ZVK zvk;
        std::vector<int> samples(MaxScanSamples);
        std::vector<double> times;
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
            times.push_back(seconds);
        }
        if (!times.empty()) state.counters["x_memcpy"] = median(times) / memcpySeconds();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
    }
    platform::setDebugSink(nullptr);
    openLogFile(nullptr);
}
BENCHMARK(BM_GetDataScan)
    ->ArgNames({"logfile", "viewer"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zvk
