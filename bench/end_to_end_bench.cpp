// A GC-IR collection run as a host makes one, through the public interface only:
// the simulator plays back generated interferograms with a sample time of 0, so the
// driver itself is the bottleneck. Each repetition runs the collection and then
// reads the same number of scans straight from a simulator, bare, in the same
// process.
//
// BM_CollectionRun/points/scans/log: counters scans_per_s (the run's scans over the
// time from its start to the end event) and x_bare (the bare read's scans per second
// over the run's: how many times slower than only reading the data the run is).
// log 1 traces into "zvkDLL.log" in the run's folder; log 0 runs in a folder where
// that file cannot be created (a folder of the name is in its place), so that no
// line is formatted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gcir_synthesis.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int RunScans = 64;        // in the run's data file, played back over and over
constexpr int BackgroundScans = 16; // and in the background's
constexpr int BasisFiles = 4;

// The data files for one scan size, generated once per program.
struct ScanFiles {
    test::TempDir dir;
    std::wstring background, run;
};

const ScanFiles& scanFiles(int points) {
    static std::map<int, std::unique_ptr<ScanFiles>> made;
    std::unique_ptr<ScanFiles>& files = made[points];
    if (!files) {
        files.reset(new ScanFiles);
        files->background = files->dir.wpath() + L"/background.spc";
        files->run = files->dir.wpath() + L"/run.spc";
        gcir::RunSettings settings;
        settings.points = points;
        settings.scanPeriod = 0.05;
        settings.elutions = {{gcir::findCompound("acetone"), 1.0, 0.5, 0.5}};
        gcir::Generator generator(settings);
        gcir::writeScanFile(files->background.c_str(), BackgroundScans, settings.scanPeriod,
                            [&](int i) { return generator.backgroundScan(i); });
        gcir::writeScanFile(files->run.c_str(), RunScans, settings.scanPeriod,
                            [&](int i) { return generator.runScan(i); });
    }
    return *files;
}

// A host's event: an eventfd, as the header says.
class Event {
public:
    Event() : fd_(eventfd(0, EFD_CLOEXEC)) {}
    ~Event() { close(fd_); }
    void* handle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(fd_)); }
    bool wait() const {
        pollfd p{fd_, POLLIN, 0};
        uint64_t count;
        return poll(&p, 1, 60000) == 1 && read(fd_, &count, sizeof count) == sizeof count;
    }

private:
    int fd_;
};

// Starts a run once the worker of the last one has let go (a start is refused
// until then) and waits for its end; the seconds from start to end, or < 0.
template <typename Start>
double timedRun(Start start, const Event& done) {
    const Clock::time_point begin = Clock::now();
    int rc;
    while ((rc = start()) == ZVK_ERROR_START_FAILED) usleep(100);
    if (rc != 0 || !done.wait()) return -1.0;
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The same scans read bare from a simulator: what no driver can beat.
double bareSeconds(const std::wstring& file, int scans) {
    ZVKSimulator simulator(std::make_shared<Log>());
    simulator.SetSimulatorDataFile(file.c_str());
    simulator.SetSimulatorSampleTime(0);
    std::vector<int> samples(MaxScanSamples);
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < scans; ++i) {
        int flags = 0, count = 0;
        double timestamp = 0.0;
        simulator.GetDataStatus(&flags);
        simulator.GetData(samples.data(), &count, &timestamp);
        benchmark::DoNotOptimize(samples.data());
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Arguments: points per scan, scans per file, 1 with the log file.
void BM_CollectionRun(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const int scansPerFile = static_cast<int>(state.range(1));
    const bool logged = state.range(2) != 0;
    const ScanFiles& files = scanFiles(points);
    // Some 2000 scans at 4096 points, fewer at 32768: a run of a fraction of a second.
    const int totalScans = 2000 * 4096 / points;
    const int runFiles = std::max(1, totalScans / scansPerFile);

    test::TempDir folder;
    if (!logged) mkdir((folder.path() + "/zvkDLL.log").c_str(), 0755);
    Event filesComplete;
    if (spectrometer_setStorageFolder(folder.wpath().c_str()) != 0 || spectrometer_open(1) != 0) {
        state.SkipWithError("cannot open the simulator");
        return;
    }
    spectrometer_setFilesCompleteEventHandle(filesComplete.handle());
    spectrometer_setSimulatorSampleTime(0);
    spectrometer_setFiles(BasisFiles);
    spectrometer_setScans(4);
    spectrometer_setSimulatorDataFile(files.background.c_str());
    if (timedRun(spectrometer_collectBasisSet, filesComplete) < 0) state.SkipWithError("background run failed");

    double runTotal = 0.0, bareTotal = 0.0;
    for (auto _ : state) {
        spectrometer_setFiles(runFiles);
        spectrometer_setScans(scansPerFile);
        spectrometer_setSimulatorDataFile(files.run.c_str());
        const double seconds = timedRun(spectrometer_startCollection, filesComplete);
        if (seconds < 0) {
            state.SkipWithError("collection run failed");
            break;
        }
        state.SetIterationTime(seconds);
        runTotal += seconds;
        bareTotal += bareSeconds(files.run, runFiles * scansPerFile);
    }
    spectrometer_close();
    spectrometer_setFilesCompleteEventHandle(nullptr);
    const double scans = static_cast<double>(state.iterations()) * runFiles * scansPerFile;
    state.counters["scans_per_s"] = scans / runTotal;
    state.counters["x_bare"] = runTotal / bareTotal;
}
BENCHMARK(BM_CollectionRun)
    ->ArgNames({"points", "scans", "log"})
    ->Apply([](benchmark::internal::Benchmark* b) { // log off and on side by side
        for (int points : {4096, 32768})
            for (int scans : {1, 4, 50})
                for (int log : {0, 1}) b->Args({points, scans, log});
    })
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zvk
