// The instrument's replies: the fuzzer's bytes are all the device ever sends, read
// by every operation of the command protocol in turn and then by a whole run on the
// worker thread. Whatever arrives, each call ends with a code, never a crash, a
// hang or a write beyond a buffer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/usb_driver.h"
#include "instrument/zvk.h"
#include "log/log.h"
#include "platform/clock.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// A device that accepts every request and answers with the next bytes of the input;
// once they are used up, reads time out with nothing, or, during a run, hold the
// worker until the host stops the run (the stop request ends the wait), so that the
// worker does not poll a silent device while the host gets round to stopping it.
class FuzzedDevice : public UsbDriver {
public:
    void reset(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        at_ = 0;
    }
    // Only the worker may be held: a stop request ends its wait, nothing would end
    // a host thread's.
    void holdWhenDrained(bool hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
    }

    // Waits until the device has nothing more to say or `ended` is true. A run that
    // fails early ends without a word to the device, so `ended` is looked at every
    // 50 us: a millisecond's wait was most of an input's time.
    template <class Ended>
    void waitDrained(Ended ended) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (at_ < size_ && !ended()) drained_.wait_for(lock, std::chrono::microseconds(50));
    }

    int open(int, void** handle) override {
        *handle = this;
        return FT_OK;
    }
    int setTimeouts(void*, uint32_t, uint32_t) override { return FT_OK; }
    int write(void*, const void*, uint32_t count, uint32_t* written) override {
        *written = count;
        return FT_OK;
    }
    int read(void*, void* buffer, uint32_t size, uint32_t* received) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t n = std::min<size_t>(size, size_ - at_);
        if (n) memcpy(buffer, data_ + at_, n);
        at_ += n;
        *received = static_cast<uint32_t>(n);
        if (n == 0 && hold_) {
            drained_.notify_all();
            lock.unlock();
            platform::interruptibleSleep(60000);
        }
        return FT_OK;
    }
    int close(void*) override { return FT_OK; }
    void sleep(uint32_t) override {}

private:
    std::mutex mutex_;
    std::condition_variable drained_;
    bool hold_ = false;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
};

FuzzedDevice device;
// Where the link made here trace: no log file, only the debugger output.
const std::shared_ptr<Log> traceLog = std::make_shared<Log>();

// The driver's time, moved only by the scan loop's poll pauses: a run waits for no
// real time, and its limits (the scan time-out) come after so many polls.
std::atomic<double> now{0.0};
double fuzzClock() { return now; }

void everyOperation() {
    ZVK zvk(std::make_unique<FTD>(traceLog, device), fuzzClock);
    static int samples[MaxScanSamples + 1];
    int a = 0, b = 0, c = 0;
    double timestamp = 0;
    char text[256];
    zvk.Open(0);
    zvk.Version(&a);
    zvk.KickStart();
    zvk.GetDiagnostics(&a, &b, &c);
    zvk.GetDataStatus(&a);
    samples[MaxScanSamples] = 0x5A5A5A5A; // a guard: the scan buffer holds MaxScanSamples
    zvk.GetData(samples, &a, &timestamp);
    if (samples[MaxScanSamples] != 0x5A5A5A5A || a < 0 || a > MaxScanSamples) __builtin_trap();
    zvk.SetResolution(8);
    zvk.SetGain(2);
    zvk.SendReady();
    zvk.SendNotReady();
    zvk.SendStatusBits(5, 7);
    zvk.ReadStatusBits(&a, &b, &c);
    zvk.sendTemperatureCommand("T1=25");
    zvk.readTemperatureResponse(text, sizeof text);
    zvk.readTemperatureToEOF(text, sizeof text, &a);
    zvk.SendMessage("X");
    zvk.Close();
}

void pauseInFuzzTime(uint32_t ms) {
    double t = now;
    while (!now.compare_exchange_weak(t, t + ms)) {
    }
}

// The same bytes through a run: open (the version query), then scans until the
// device has nothing more to say; then the host stops it.
void wholeRun() {
    if (spectrometer_open(0) != 0) return;
    driver().worker()->setPause(pauseInFuzzTime);
    spectrometer_setScans(2);
    spectrometer_setFiles(3);
    device.holdWhenDrained(true);
    if (spectrometer_startCoadd() == 0) {
        device.waitDrained([] { return !driver().workerAlive(); });
        spectrometer_stop();
    }
    device.holdWhenDrained(false);
    spectrometer_close();
    // The next input's start would otherwise wait in steps of a millisecond for this
    // worker's thread to finish.
    while (driver().workerAlive()) std::this_thread::yield();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One driver, made over the fuzzed device, for every input.
    static const bool made = (recreateDriver(Services{fuzzClock, &device}), true);
    (void)made;
    device.reset(data, size);
    everyOperation();
    device.reset(data, size);
    wholeRun();
    return 0;
}
