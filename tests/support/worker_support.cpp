/*
 * Stands in for the instrument and the host around the acquisition worker. ScriptedZVK answers the
 * scan thread's polls and fetches from a mutex-guarded queue of steps, and uses two events to let
 * a test see a held or parked poll and release it. HostEvent gives handles whose sets can be
 * counted: an eventfd counter on Linux, or on Windows real events whose SetEvent calls pass
 * through a patched import that counts them per handle. WorkerTest wires these into a freshly
 * created driver running on FakeTime. On teardown it stops the worker, frees any held poll, waits
 * for the thread to end and rebuilds the driver.
 */
#include "support/worker_support.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include "acquisition/scan_thread.h"
#include "common/driver_codes.h"
#include "driver/driver_state.h"
#include "platform/clock.h"

namespace zvk {
namespace test {

// ---- ScriptedZVK ----

void ScriptedZVK::add(Step step) {
    // Steps may be added while the scan thread polls, so every queue access takes mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
}

// pollResult stays 0, so the poll reports a ready scan and GetData then consumes the step.
void ScriptedZVK::addScan(std::vector<int32_t> samples, int flags, double timestamp) {
    Step step;
    step.flags = flags;
    step.samples = std::move(samples);
    step.timestamp = timestamp;
    add(std::move(step));
}

void ScriptedZVK::addScans(const std::vector<int32_t>& samples, int n) {
    for (int i = 0; i < n; ++i) addScan(samples);
}

// A step with pollResult 0 stays at the front for the fetch that follows; any other result ends
// the step here. hold is cleared under the lock, so a second poll of the same step does not block
// again.
int ScriptedZVK::GetDataStatus(int* flags) {
    polls_ += 1;
    bool empty, hold = false;
    int result = 0, stepFlags = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        empty = steps_.empty();
        if (!empty) {
            Step& step = steps_.front();
            hold = step.hold;
            step.hold = false;
            result = step.pollResult;
            stepFlags = step.flags;
            if (result != 0) steps_.pop_front(); // no fetch follows
        }
    }
    // The lock is already released, so the test can add steps or resume while this thread waits.
    // Park signals reached_ first, then sleeps until that sleep is interrupted.
    if (empty) {
        if (whenDone == WhenDone::NotReady) return NotReady;
        reached_.set();
        platform::interruptibleSleep(platform::Infinite);
        return NotReady;
    }
    if (hold) {
        inHeldPoll_ = true;
        reached_.set();
        // The 60 s cap ends a hold that is never resumed.
        resume_.wait(60000);
        inHeldPoll_ = false;
    }
    if (flags) *flags = stepFlags;
    return result;
}

int ScriptedZVK::GetData(int* samples, int* count, double* timestamp) {
    fetches_ += 1;
    Step step;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (steps_.empty()) {
            *count = 0;
            return 0;
        }
        step = std::move(steps_.front());
        steps_.pop_front();
    }
    // At most MaxScanSamples are copied, while the reported count is step.count when set: a step
    // with 10 samples and count 5000 copies 10 and reports 5000.
    const size_t n = std::min(step.samples.size(), static_cast<size_t>(MaxScanSamples));
    std::copy(step.samples.begin(), step.samples.begin() + static_cast<std::ptrdiff_t>(n), samples);
    *count = step.count >= 0 ? step.count : static_cast<int>(step.samples.size());
    *timestamp = step.timestamp;
    return step.fetchResult;
}

// ---- HostEvent ----

#ifdef _WIN32
// A Win32 event only tells whether it was set, not how often, so the program's
// SetEvent import is replaced by one that counts the calls per handle; the events
// are real events all the same.
namespace {
// setEventMutex guards the counts and also covers each real SetEvent, so take() cannot fall
// between a count and its set.
std::mutex setEventMutex;
std::map<HANDLE, uint64_t> setEventCounts;
BOOL(WINAPI* systemSetEvent)(HANDLE) = nullptr;

BOOL WINAPI countingSetEvent(HANDLE handle) {
    std::lock_guard<std::mutex> lock(setEventMutex);
    ++setEventCounts[handle];
    return systemSetEvent(handle);
}

void countSetEventCalls() {
    static std::once_flag once;
    // call_once keeps a second HostEvent from saving countingSetEvent itself as the original.
    std::call_once(once, [] {
        BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const IMAGE_NT_HEADERS* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // Walks the executable's import descriptors, so only SetEvent calls made through this
        // module's import table are counted; imports by ordinal have no name to compare and are
        // skipped.
        for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             library->Name; ++library) {
            auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
            auto* address = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
            for (; name->u1.AddressOfData; ++name, ++address) {
                if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal) ||
                    strcmp(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name,
                           "SetEvent") != 0)
                    continue;
                DWORD protection;
                // The import slot is made writable for the swap, then given back its old
                // protection.
                VirtualProtect(&address->u1.Function, sizeof address->u1.Function, PAGE_READWRITE, &protection);
                systemSetEvent = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(address->u1.Function);
                address->u1.Function = reinterpret_cast<ULONG_PTR>(&countingSetEvent);
                VirtualProtect(&address->u1.Function, sizeof address->u1.Function, protection, &protection);
            }
        }
    });
}
} // namespace

// Manual-reset and initially unset, so once set it stays signalled for wait() until take() resets
// it.
HostEvent::HostEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { countSetEventCalls(); }

HostEvent::~HostEvent() {
    std::lock_guard<std::mutex> lock(setEventMutex);
    // Dropping the count makes a later event that reuses the same handle value start at zero.
    setEventCounts.erase(handle_);
    CloseHandle(handle_);
}

void* HostEvent::handle() const { return handle_; }

bool HostEvent::wait(int ms) const { return WaitForSingleObject(handle_, static_cast<DWORD>(ms)) == WAIT_OBJECT_0; }

uint64_t HostEvent::take() {
    std::lock_guard<std::mutex> lock(setEventMutex);
    ResetEvent(handle_);
    const uint64_t count = setEventCounts[handle_];
    setEventCounts[handle_] = 0;
    return count;
}
#else
// Each set adds to the eventfd counter. The descriptor is non-blocking, so take() on a zero
// counter fails at once and returns 0.
HostEvent::HostEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostEvent::~HostEvent() {
    if (fd_ >= 0) close(fd_);
}

void* HostEvent::handle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(fd_)); }

bool HostEvent::wait(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

uint64_t HostEvent::take() {
    uint64_t value = 0;
    // A successful read returns the accumulated count and resets it to zero; wait() only polls and
    // leaves the counter alone.
    return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? value : 0;
}
#endif

// ---- driver state ----

void setStorageFolder(const TempDir& dir) {
    const std::wstring folder = dir.wpath();
    // ASSERT_LE needs a void function; it fails the test when the folder path is longer than the
    // driver's limit.
    ASSERT_LE(folder.size(), MaxStorageFolderChars);
    driver().editSettings().setStorageFolder(folder.c_str());
}

std::atomic<double> FakeTime::now{0.0};
std::atomic<int> FakeTime::pauses{0};
std::atomic<bool> FakeTime::real{false};

void FakeTime::pause(uint32_t ms) {
    pauses += 1;
    // Each pause advances the fake clock by its length: ten 100 ms pauses move now to 1000.
    now = now + ms;
}

WorkerTest::WorkerTest() {
    // The statics outlive each test, so they are reset before this fixture's driver reads them.
    FakeTime::now = 0.0;
    FakeTime::pauses = 0;
    FakeTime::real = false;
    DriverState& ds = driver();
    ds.setInstrument(fake);
    HostEvents& events = ds.editEvents();
    events.setHandle(HostEvents::ScanComplete, scanComplete.handle());
    events.setHandle(HostEvents::CoaddComplete, coaddComplete.handle());
    events.setHandle(HostEvents::FilesComplete, filesComplete.handle());
    events.setHandle(HostEvents::ErrorEvent, errorEvent.handle());
    setStorageFolder(dir);
    worker->setPause(&FakeTime::pause);
}

WorkerTest::~WorkerTest() {
    if (worker && worker->IsStarted()) worker->Stop();
    // Releases a poll that is still held so the worker thread can end; the driver is rebuilt only
    // once it has.
    if (fake) fake->resume();
    EXPECT_TRUE(waitUntil([] { return !driver().workerAlive(); }));
    recreateDriver();
}

bool WorkerTest::start(int files, int scans) {
    // Starts from the driver's current run configuration, so its mode flags carry over.
    RunConfig config = driver().runConfig();
    config.filesPerRun = files;
    config.scansPerFile = scans;
    return worker->startRun(config) == NoError;
}

WorkerTest::End WorkerTest::waitForEnd() {
    // wait(0) only tests the events without consuming them; if neither is set within the default
    // 10 s the result is None, and if both are, FilesComplete wins.
    if (!waitUntil([this] { return filesComplete.wait(0) || errorEvent.wait(0); })) return End::None;
    EXPECT_TRUE(waitUntil([] { return !driver().workerAlive(); }));
    return filesComplete.wait(0) ? End::FilesComplete : End::Error;
}

WorkerTest::End WorkerTest::run(int files, int scans) {
    if (!start(files, scans)) return End::None;
    return waitForEnd();
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the deadline, so one that already holds succeeds even with
    // ms 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test
} // namespace zvk
