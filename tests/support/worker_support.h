// Helpers for tests that run the acquisition worker: a scripted instrument, host
// event handles and a clean driver state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/zvk.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace zvk {
namespace test {

// An instrument that answers the scan loop from a script, at once. Each step is one
// data-status poll and, when the poll reports a ready scan, the fetch after it.
class ScriptedZVK : public ZVK {
public:
    struct Step {
        int pollResult = 0;
        int flags = 0;
        int fetchResult = 0;
        std::vector<int32_t> samples;
        double timestamp = 0.0;
        int count = -1; // count reported by the fetch; -1: the number of samples
        // The poll blocks, deaf to stop requests, until resume() (60 s at most),
        // as a stuck USB call would.
        bool hold = false;
    };
    // What polls get once the script has run out: a wait that ends with the stop
    // request (signalling reached() first), or "not ready" at once.
    enum class WhenDone { Park, NotReady };

    // Traces to `log`, as the driver's instruments do.
    explicit ScriptedZVK(std::shared_ptr<Log> log) : ZVK(std::make_unique<FTD>(std::move(log))) {}

    void add(Step step);
    void addScan(std::vector<int32_t> samples, int flags = 0, double timestamp = 0.0);
    void addScans(const std::vector<int32_t>& samples, int n);
    WhenDone whenDone = WhenDone::Park;

    // Waits until a held poll or the parked end of the script has been reached.
    bool waitReached(uint32_t ms = 10000) { return reached_.wait(ms) == platform::WaitObject0; }
    void resume() { resume_.set(); }
    bool inHeldPoll() const { return inHeldPoll_; }
    int polls() const { return polls_; }
    int fetches() const { return fetches_; }

    int GetDataStatus(int* flags) override;
    int GetData(int* samples, int* count, double* timestamp) override;

private:
    std::mutex mutex_;
    std::deque<Step> steps_;
    platform::Event reached_;
    platform::Event resume_;
    std::atomic<bool> inHeldPoll_{false};
    std::atomic<int> polls_{0};
    std::atomic<int> fetches_{0};
};

// A host event handle as the library sees one: a Win32 event, or on Linux an
// eventfd descriptor; either way the test can count how often it was set.
class HostEvent {
public:
    HostEvent();
    ~HostEvent();
    HostEvent(const HostEvent&) = delete;
    HostEvent& operator=(const HostEvent&) = delete;

    void* handle() const;
    // Waits until the event has been set at least once since the last take().
    bool wait(int ms = 10000) const;
    // Times the event has been set since the last take().
    uint64_t take();

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

// Makes `dir` the folder the worker writes its files into.
void setStorageFolder(const TempDir& dir);

// Polls `condition` every millisecond for up to `ms`; true once it holds.
bool waitUntil(const std::function<bool()>& condition, int ms = 10000);

// A clock that moves only when the scan loop pauses, by the pause's length, so
// that the loop's time limit runs in no time.
// With `real` set it follows the wall clock instead (a test whose other time limits
// run for real).
struct FakeTime {
    static std::atomic<double> now;
    static std::atomic<int> pauses;
    static std::atomic<bool> real;
    static double clock() { return real ? currentTimeMs() : now.load(); }
    static void pause(uint32_t ms);
};

// A worker on a scripted instrument with fake time, the four host events
// registered, the trace captured and files going into a folder of its own; the
// driver state is clean before and after.
class WorkerTest : public ::testing::Test {
public:
    enum class End { FilesComplete, Error, None };

protected:
    WorkerTest();
    ~WorkerTest() override;

    // Prepares a run as the start functions do, with the driver's mode flags, and
    // starts the worker.
    bool start(int files, int scans);
    // Waits for the run's end event and for the worker thread to end.
    End waitForEnd();
    End run(int files, int scans);

    // First: a fresh driver on fake time for the worker below.
    struct FreshDriver {
        FreshDriver() { recreateDriver(Services{&FakeTime::clock}); }
    } freshDriver;
    TempDir dir; // removed only after the worker has gone
    std::shared_ptr<ScriptedZVK> fake = std::make_shared<ScriptedZVK>(driver().sharedLog());
    std::shared_ptr<ScanThread> worker = driver().makeWorker();
    DebugCapture capture; // after the instrument, whose construction is traced
    HostEvent scanComplete, coaddComplete, filesComplete, errorEvent;
};

} // namespace test
} // namespace zvk
