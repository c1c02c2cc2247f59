// Soak: a long simulator run, and repeated open/close and start/stop cycles, each
// with a second host thread calling the getters all along. Reported: scans per
// second, and how resident memory and open descriptors grew from the end of a
// warm-up to the end (goal: no growth; "rss_ratio" is the end over the warm-up).
// Run with --benchmark_filter=Soak (about half a minute); the arguments are the run's
// seconds and the number of cycles.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "acquisition/thread_base.h"
#include "api/driver_state.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKb() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int openDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// A host thread that reads everything a host polls while the test goes on.
class GetterThread {
public:
    GetterThread()
        : thread_([this] {
              static double data[32768];
              while (!stop_) {
                  int i = 0, points = 508;
                  double d = 0, x = 0, y = 0, g = 0;
                  spectrometer_getStatus(&i);
                  spectrometer_getScanProgress(&i);
                  spectrometer_getFileProgress(&i);
                  spectrometer_getScanLength(&i);
                  spectrometer_getIFG(data, &points, &d);
                  spectrometer_getABS(data, &x, &y, &points, &d, &g);
                  spectrometer_getVoltage(&d);
                  spectrometer_getGrammSchmidtValue(&d);
                  ++calls;
              }
          }) {}
    ~GetterThread() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<long> calls{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Setup {
    zvk::test::TempDir dir;
    std::wstring dataFile;
    Setup() {
        // 16 scans of 512 points with a burst in the middle.
        std::vector<std::vector<float>> scans(16, std::vector<float>(512));
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < 512; ++i) scans[k][i] = static_cast<float>(std::exp(-0.01 * (i - 256) * (i - 256)) + 0.001 * k);
        zvk::test::writeFile(dir.file("scans.spc"), zvk::test::spcBytes(scans));
        const std::string path = dir.file("scans.spc");
        dataFile.assign(path.begin(), path.end());
        spectrometer_setStorageFolder(dir.wpath().c_str());
    }
    void open() {
        spectrometer_open(1);
        spectrometer_setSimulatorSampleTime(0);
        spectrometer_setSimulatorDataFile(dataFile.c_str());
    }
};

void waitForWorkerEnd() {
    while (zvk::driver().workerAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One endless run for the given number of seconds, in slices; the growth is taken
// between the end of the first slice and the end of the last.
void BM_SoakSimulatorRun(benchmark::State& state) {
    Setup setup;
    setup.open();
    spectrometer_setScans(4);
    spectrometer_setFiles(0);
    GetterThread getters;
    const int slices = static_cast<int>(state.range(0));
    long rssStart = 0;
    int fdStart = 0;
    long scans = 0;
    double runSeconds = 0;
    for (auto _ : state) {
        if (spectrometer_startCoadd() != 0) {
            state.SkipWithError("the run does not start");
            break;
        }
        const Clock::time_point start = Clock::now();
        for (int slice = 0; slice < slices; ++slice) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (slice == 0) rssStart = residentKb(), fdStart = openDescriptors();
        }
        int files = 0;
        spectrometer_getFileProgress(&files);
        scans = 4L * files;
        runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rssStart);
        state.counters["rss_ratio"] = static_cast<double>(residentKb()) / rssStart;
        state.counters["fd_growth"] = openDescriptors() - fdStart;
        spectrometer_stop();
        waitForWorkerEnd();
    }
    state.counters["scans_per_second"] = scans / runSeconds;
    state.counters["getter_rounds"] = static_cast<double>(getters.calls.load());
    spectrometer_close();
}
BENCHMARK(BM_SoakSimulatorRun)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Open, start, the first file, stop and close, again and again.
void BM_SoakOpenStartStopClose(benchmark::State& state) {
    Setup setup;
    spectrometer_setScans(1);
    spectrometer_setFiles(0);
    GetterThread getters;
    const int cycles = static_cast<int>(state.range(0));
    const int warmUp = cycles / 10;
    long rssStart = 0;
    int fdStart = 0;
    for (auto _ : state) {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (cycle == warmUp) rssStart = residentKb(), fdStart = openDescriptors();
            setup.open();
            if (spectrometer_startCoadd() == 0) {
                int files = 0;
                while (spectrometer_getFileProgress(&files), files < 1 && zvk::driver().workerAlive())
                    std::this_thread::yield();
                spectrometer_stop();
                waitForWorkerEnd();
            }
            spectrometer_close();
        }
    }
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rssStart);
    state.counters["rss_ratio"] = static_cast<double>(residentKb()) / rssStart;
    state.counters["fd_growth"] = openDescriptors() - fdStart;
    state.counters["cycles"] = cycles;
}
BENCHMARK(BM_SoakOpenStartStopClose)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
