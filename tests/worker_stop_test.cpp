// Stopping and closing while the worker runs, is stuck, or is read by host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/zvk_simulator.h"
#include "platform/clock.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using test::FakeTime;
using test::ScriptedZVK;
using test::waitUntil;
using test::WorkerTest;
using End = WorkerTest::End;

bool noWorker() { return !driver().workerAlive(); }

std::vector<int32_t> scan16() {
    std::vector<int32_t> s(16, 3);
    s[8] = 10000;
    return s;
}

// A poll that blocks, deaf to stop requests, as a hung USB read does.
ScriptedZVK::Step stuckPoll() {
    ScriptedZVK::Step step;
    step.samples = scan16();
    step.hold = true;
    return step;
}

// A simulator data file of `scans` identical interferograms of 64 points.
std::wstring simulatorFile(const test::TempDir& dir, int scans, std::vector<float>* values = nullptr) {
    std::vector<float> scan(64);
    for (int i = 0; i < 64; ++i) scan[i] = 0.01f * static_cast<float>((i * 7) % 13) - 0.05f;
    scan[30] = 1.5f;
    test::writeFile(dir.file("scans.spc"), test::spcBytes(std::vector<std::vector<float>>(scans, scan)));
    if (values) *values = scan;
    return dir.wpath() + L"/scans.spc";
}

TEST_F(WorkerTest, StopGivesUpOnAWorkerStuckInAnInstrumentCall) {
    fake->addScan(scan16());
    fake->add(stuckPoll());
    ASSERT_TRUE(start(1, 3));
    ASSERT_TRUE(fake->waitReached());

    worker->Stop(); // 5 s: the kill request cannot reach the blocked call
    EXPECT_TRUE(fake->inHeldPoll());
    EXPECT_TRUE(worker->isRunning());
    // The run has ended for the host as a stopped run does.
    EXPECT_EQ(driver().lastError(), Stopped);
    EXPECT_EQ(driver().status(), Ready);
    EXPECT_EQ(errorEvent.take(), 1u);
    EXPECT_EQ(filesComplete.take(), 0u);
    EXPECT_EQ(scanComplete.take(), 1u);
    EXPECT_FALSE(worker->Start()); // refused while the stuck thread lives

    driver().setStatus(Closed); // whatever the host does next is not overwritten
    fake->resume();
    ASSERT_TRUE(waitUntil(noWorker));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(scanComplete.take() + coaddComplete.take() + errorEvent.take() + filesComplete.take(), 0u);
    EXPECT_EQ(driver().progress().scansComplete(), 1);
    EXPECT_EQ(driver().lastError(), Stopped);
    EXPECT_EQ(driver().status(), Closed);
    EXPECT_TRUE(capture.contains("zvkInstrument CThreadBase::Stop: thread did not end within 5000 ms; left to end on its own\n"));
    EXPECT_TRUE(capture.contains("zvkInstrument scanThread: stop gave up waiting; leaving the run\n"));

    // The same object runs again once the thread has gone.
    fake->addScan(scan16());
    EXPECT_EQ(run(1, 1), End::FilesComplete);
}

TEST_F(WorkerTest, CloseReleasesAStuckWorkerThatThenTouchesNothing) {
    fake->add(stuckPoll());
    driver().setWorker(worker);
    ASSERT_TRUE(start(1, 1));
    ASSERT_TRUE(fake->waitReached());
    // From here only the driver state and the stuck thread hold the two objects.
    ScriptedZVK* stuck = fake.get();
    const std::weak_ptr<ZVK> instrumentAlive = fake;
    const std::weak_ptr<ScanThread> workerAlive = worker;
    fake.reset();
    worker.reset();

    EXPECT_EQ(spectrometer_close(), 1);
    EXPECT_EQ(driver().status(), Closed);
    EXPECT_FALSE(driver().worker());
    EXPECT_FALSE(driver().instrument());
    EXPECT_FALSE(workerAlive.expired());
    EXPECT_FALSE(instrumentAlive.expired());
    EXPECT_EQ(errorEvent.take(), 1u);

    stuck->resume();
    ASSERT_TRUE(waitUntil(noWorker));
    EXPECT_TRUE(workerAlive.expired());
    EXPECT_TRUE(instrumentAlive.expired());
    EXPECT_EQ(driver().status(), Closed);
    EXPECT_EQ(errorEvent.take() + filesComplete.take() + scanComplete.take(), 0u);

    // A later open, run and close work.
    test::TempDir dir;
    const std::wstring path = simulatorFile(dir, 2);
    ASSERT_EQ(spectrometer_open(1), 0);
    ASSERT_EQ(spectrometer_setSimulatorDataFile(path.c_str()), 0);
    ASSERT_EQ(spectrometer_setSimulatorSampleTime(0), 0);
    worker = driver().worker();
    EXPECT_EQ(run(1, 2), End::FilesComplete);
    EXPECT_EQ(spectrometer_close(), 1);
}

// Announces each poll, then paces like the simulator does.
class PollingSimulator : public ZVKSimulator {
public:
    PollingSimulator() : ZVKSimulator(driver().sharedLog()) {}
    platform::Event polling;
    int GetDataStatus(int* flags) override {
        polling.set();
        return ZVKSimulator::GetDataStatus(flags);
    }
};

// A stop during a long scan period is prompt and keeps the scan being polled: it
// is coadded with its scan event, and the partial file it starts is completed.
TEST_F(WorkerTest, StopDuringALongSimulatorScanPeriodKeepsThatScan) {
    test::TempDir data;
    auto simulator = std::make_shared<PollingSimulator>();
    simulator->SetSimulatorDataFile(simulatorFile(data, 2).c_str());
    simulator->SetSimulatorSampleTime(60000);
    driver().setInstrument(simulator);
    ASSERT_TRUE(start(0, 8));
    ASSERT_EQ(simulator->polling.wait(10000), platform::WaitObject0);
    worker->Stop();
    EXPECT_FALSE(worker->isRunning()); // ended by itself, not given up on
    EXPECT_FALSE(capture.contains("did not end"));
    EXPECT_EQ(scanComplete.take(), 1u);
    EXPECT_EQ(driver().progress().scansComplete(), 1);
    EXPECT_EQ(driver().progress().filesComplete(), 1);
    EXPECT_EQ(driver().lastError(), Stopped);
    EXPECT_EQ(errorEvent.take(), 1u);
    EXPECT_EQ(filesComplete.take(), 0u);
}

// A simulator whose scan poll hangs, deaf to stop requests, while armed.
class HangingSimulator : public ZVKSimulator {
public:
    HangingSimulator() : ZVKSimulator(driver().sharedLog()) {}
    std::atomic<bool> hang{true};
    platform::Event hanging, resume;
    int GetDataStatus(int* flags) override {
        if (hang) {
            hanging.set();
            resume.wait(60000);
        }
        return ZVKSimulator::GetDataStatus(flags);
    }
};

// Once stop has given up on a worker hung in an instrument call, the host's
// instrument calls return at once with NotReady instead of waiting behind that call
// (for good, if it never returns); they reach the instrument again once it has.
TEST_F(WorkerTest, InstrumentCallsTurnAwayWhileAGivenUpCallHoldsTheLink) {
    test::TempDir data;
    const std::wstring file = simulatorFile(data, 2);
    auto simulator = std::make_shared<HangingSimulator>();
    simulator->SetSimulatorDataFile(file.c_str());
    simulator->SetSimulatorSampleTime(0);
    driver().setInstrument(simulator);
    driver().setWorker(worker);
    FakeTime::real = true; // diagnostics' own time limit runs on the real clock
    ASSERT_TRUE(start(1, 1));
    ASSERT_EQ(simulator->hanging.wait(10000), platform::WaitObject0);
    EXPECT_EQ(spectrometer_stop(), 0); // gives up after 5 s

    int a = 0, b = 0, c = 0, version = 0, injected = 0;
    char text[16];
    const struct {
        const char* name;
        std::function<int()> call;
        int busy; // the result while the link is held
    } calls[] = {
        {"setGain", [] { return spectrometer_setGain(2); }, NotReady},
        {"setResolution", [] { return spectrometer_setResolution(16); }, NotReady},
        {"getFirmwareVersion", [&] { return spectrometer_getFirmwareVersion(&version); }, NotReady},
        {"getInjectionStatus", [&] { return spectrometer_getInjectionStatus(&injected); }, NotReady},
        {"getPrepStatus", [&] { return spectrometer_getPrepStatus(&a); }, NotReady},
        {"sendReady", [] { return spectrometer_sendReady(); }, NotReady},
        {"sendNotReady", [] { return spectrometer_sendNotReady(); }, NotReady},
        {"setOutputBits", [] { return spectrometer_setOutputBits(1, 7); }, NotReady},
        {"readStatusBits", [&] { return spectrometer_readStatusBits(&a, &b, &c); }, NotReady},
        {"execute", [] { return spectrometer_execute("kickstart"); }, NotReady},
        {"diagnostics", [&] { return spectrometer_diagnostics(&a, &b, &c); }, NotReady},
        {"temperature_sendCommand", [] { return temperature_sendCommand("T?"); }, NotReady},
        {"temperature_readResponse", [&] { return temperature_readResponse(text, sizeof text); }, NotReady},
        {"temperature_readAllResponse", [&] { return temperature_readAllResponse(text, sizeof text, &a); }, NotReady},
        // These two ignore the instrument's result.
        {"setSimulatorDataFile", [&] { return spectrometer_setSimulatorDataFile(file.c_str()); }, 0},
        {"setSimulatorSampleTime", [] { return spectrometer_setSimulatorSampleTime(0); }, 0},
    };
    std::vector<int> results;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (const auto& call : calls) results.push_back(call.call());
        done = true;
    });
    const bool returned = waitUntil([&] { return done.load(); }, 20000); // the hung call holds on for 60 s
    simulator->hang = false;
    simulator->resume.set();
    host.join();
    ASSERT_TRUE(returned);
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], calls[i].busy) << calls[i].name;

    ASSERT_TRUE(waitUntil(noWorker));
    EXPECT_EQ(spectrometer_setGain(3), 0);
    EXPECT_EQ(spectrometer_getFirmwareVersion(&version), 0);
    EXPECT_EQ(version, 0x310);
    EXPECT_EQ(spectrometer_getInjectionStatus(&injected), 0);
    EXPECT_EQ(injected, Injection);
    EXPECT_EQ(run(1, 1), End::FilesComplete);
}

TEST_F(WorkerTest, HostThreadsReadWhileAnotherThreadStopsAndCloses) {
    test::TempDir dir;
    std::vector<float> values;
    auto simulator = std::make_shared<ZVKSimulator>(driver().sharedLog());
    simulator->SetSimulatorDataFile(simulatorFile(dir, 3, &values).c_str());
    simulator->SetSimulatorSampleTime(1);
    driver().setInstrument(simulator);
    simulator.reset();
    FakeTime::real = true;
    driver().setWorker(worker);

    // Every file coadds identical scans, so every copy a host gets is this record.
    std::vector<double> expected;
    for (size_t i = 2; i + 2 < values.size(); ++i)
        expected.push_back(std::trunc(values[i] * (16777216.0 / 3.0)) * scaleFactor);
    const int points = static_cast<int>(expected.size());

    std::atomic<bool> closed{false};
    std::atomic<int> copies{0}, torn{0}, unexpected{0};
    auto reader = [&] {
        std::vector<double> buffer(points);
        for (int after = 0; after < 100; after += closed ? 1 : 0) {
            int status = 0, error = 0, n = points;
            double timestamp = 0;
            spectrometer_getStatus(&status);
            spectrometer_getLastError(&error);
            if (status != Closed && status != Ready && status != Acquiring && status != Error) unexpected += 1;
            (void)driver().progress().scansComplete();
            (void)driver().progress().filesComplete();
            (void)driver().progress().voltage();
            if (driver().worker()) {
                const int rc = driver().workspace().handoff.getData(driver().log(), buffer.data(), &n, &timestamp);
                if (rc == NoError) {
                    copies += 1;
                    if (buffer != expected) torn += 1;
                } else if (rc != NoData) {
                    unexpected += 1;
                }
            }
        }
    };

    ASSERT_TRUE(start(0, 2));
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    std::thread closer([&] {
        uint64_t files = 0;
        while (files < 3 && coaddComplete.wait()) files += coaddComplete.take();
        waitUntil([&] { return copies > 0; }); // however late the readers start
        driver().worker()->Stop();
        spectrometer_close();
        closed = true;
    });
    closer.join();
    for (std::thread& r : readers) r.join();

    EXPECT_GT(copies, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(driver().status(), Closed);
    EXPECT_EQ(driver().lastError(), Stopped);
    EXPECT_TRUE(waitUntil(noWorker));
}

} // namespace
} // namespace zvk
