// One 32768-sample scan fetched through ZVK::GetData, against a plain memcpy of
// the scan's 132,528 bytes on the wire (131 full frames and one of 18 samples,
// 1004 bytes each) measured in the same run.
//
// BM_GetDataScan fetches it from the emulated instrument behind the USB driver
// interface; counter x_memcpy: the fastest fetch's time as a multiple of the
// fastest memcpy's.
// BM_LibftdiScan fetches it through the system's libftdi from an emulated FT2232H
// (the stand-in libusb); counter pct_wire: the thread's mean CPU time for the
// fetch as a percentage of the chip's wire time for the scan in synchronous FIFO
// mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "instrument/zvk.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"
#include "usb_stack/usb_chip.h"

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t ScanBytes = 132 * 1004;

// The fastest of 2000 copies of the scan's bytes, each timed alone, in seconds: the
// same statistic as the fetches' (their fastest), which a loaded machine's
// interruptions do not distort.
double memcpySeconds() {
    static const double seconds = [] {
        std::vector<char> from(ScanBytes, 'x'), to(ScanBytes);
        double best = 1e9;
        for (int i = 0; i < 2000; ++i) {
            const Clock::time_point start = Clock::now();
            memcpy(to.data(), from.data(), ScanBytes);
            benchmark::ClobberMemory();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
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

// The scan's frames, made once and queued again for every fetch.
std::shared_ptr<const std::string> benchScan() {
    std::vector<int32_t> scan(MaxScanSamples);
    for (int i = 0; i < MaxScanSamples; ++i) scan[static_cast<size_t>(i)] = i * 977 - 16000000;
    return std::make_shared<const std::string>(test::dataFrames(scan));
}

// Who reads the trace while a benchmark runs.
enum Reader { Nobody, Sink, Viewer };

// A debug viewer on the debug socket, as a user runs one, draining every line.
class SocketViewer {
public:
    SocketViewer() {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name the driver sends to in this process.
        const std::string name = test::debugSocketName();
        memcpy(address.sun_path + 1, name.data(), name.size());
        bind(fd_, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
        listen(fd_, 4);
        drain_ = std::thread([this] {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            char lines[65536];
            while (!stop_) {
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                if (fds[0].revents & POLLIN) fds.push_back({accept(fd_, nullptr, nullptr), POLLIN, 0});
                for (size_t i = 1; i < fds.size(); ++i)
                    if (fds[i].revents && read(fds[i].fd, lines, sizeof lines) <= 0) fds[i].events = 0; // gone
            }
            for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
        });
        // The driver looks for a viewer once a second.
        for (int i = 0; i < 300 && !platform::debugOutputListened(); ++i) platform::sleepMs(10);
    }
    ~SocketViewer() {
        stop_ = true;
        drain_.join();
        close(fd_);
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// The trace's readers for one benchmark: an open log file and/or `reader`.
class TraceReaders {
public:
    TraceReaders(bool logFile, Reader reader) {
        if (logFile) log_->open(dir_.wpath().c_str());
        if (reader == Sink) platform::setDebugSink([](const char*) {});
        if (reader == Viewer) viewer_.reset(new SocketViewer);
    }
    ~TraceReaders() {
        viewer_.reset();
        platform::setDebugSink(nullptr);
        log_->open(nullptr);
    }

    // The log the benchmark's link traces to.
    const std::shared_ptr<Log>& log() const { return log_; }

private:
    const std::shared_ptr<Log> log_ = std::make_shared<Log>();
    test::TempDir dir_;
    std::unique_ptr<SocketViewer> viewer_;
};

// Arguments: 1 with an open log file; the trace's other reader: 0 nobody, 1 a sink
// in the process that takes every line, 2 a debug viewer on the debug socket.
void BM_GetDataScan(benchmark::State& state) {
    TraceReaders readers(state.range(0) != 0, static_cast<Reader>(state.range(1)));
    test::EmulatedInstrument device;
    const std::shared_ptr<const std::string> scan = benchScan();
    ZVK zvk(std::make_unique<FTD>(readers.log(), device));
    std::vector<int> samples(MaxScanSamples);
    double best = 1e9;
    for (auto _ : state) {
        device.queueFrames(scan, 1); // not timed
        int count = 0;
        double timestamp = 0;
        const Clock::time_point start = Clock::now();
        int rc;
        {
            LogBatch pass(*readers.log(), LogBatch::Paced); // as the worker fetches a scan
            rc = zvk.GetData(samples.data(), &count, &timestamp);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != 0 || count != MaxScanSamples) state.SkipWithError("GetData failed");
        benchmark::DoNotOptimize(samples.data());
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    state.counters["x_memcpy"] = best / memcpySeconds();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
}
BENCHMARK(BM_GetDataScan)
    ->ArgNames({"logfile", "reader"})
    ->Args({0, Nobody})
    ->Args({0, Sink})
    ->Args({0, Viewer})
    ->Args({1, Nobody})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The FT2232H moves the scan's bytes in about 3.3 ms in synchronous FIFO mode.
constexpr double WireSeconds = 3.3e-3;

// Arguments as for BM_GetDataScan. The time reported is the fetching thread's CPU
// time, which includes the emulated chip's and instrument's share; the latency
// timer's wait for the last short packet is idle time, as with a real chip.
void BM_LibftdiScan(benchmark::State& state) {
    TraceReaders readers(state.range(0) != 0, static_cast<Reader>(state.range(1)));
    test::EmulatedBus bus;
    const int chip = bus.plug(fake_usb::Chip::FT2232H, "FT2232H-BENCH");
    test::LibftdiUnderTest driver;
    const std::shared_ptr<const std::string> scan = benchScan();
    ZVK zvk(std::make_unique<FTD>(readers.log(), driver));
    if (zvk.Open(0) != 0) state.SkipWithError("open failed");
    std::vector<int> samples(MaxScanSamples);
    double total = 0;
    for (auto _ : state) {
        bus.instrument(chip).queueFrames(scan, 1); // not timed
        int count = 0;
        double timestamp = 0;
        const double start = threadCpuSeconds();
        int rc;
        {
            LogBatch pass(*readers.log(), LogBatch::Paced); // as the worker fetches a scan
            rc = zvk.GetData(samples.data(), &count, &timestamp);
        }
        const double seconds = threadCpuSeconds() - start;
        if (rc != 0 || count != MaxScanSamples) state.SkipWithError("GetData failed");
        benchmark::DoNotOptimize(samples.data());
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["pct_wire"] = 100.0 * total / static_cast<double>(state.iterations()) / WireSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScanBytes));
}
BENCHMARK(BM_LibftdiScan)
    ->ArgNames({"logfile", "reader"})
    ->Args({0, Nobody})
    ->Args({0, Viewer})
    ->Args({1, Nobody})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zvk
