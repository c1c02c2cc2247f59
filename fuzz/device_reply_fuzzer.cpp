// The instrument's replies: the fuzzer's bytes are all the device ever sends, read
// by every operation of the command protocol in turn and then by a whole run on the
// worker thread. Whatever arrives, each call ends with a code, never a crash, a
// hang or a write beyond a buffer.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/thread_base.h"
#include "instrument/usb_driver.h"
#include "instrument/zvk.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// A device that accepts every request and answers with the next bytes of the input;
// once they are used up, reads time out with nothing.
class FuzzedDevice : public UsbDriver {
public:
    void reset(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        at_ = 0;
    }
    bool drained() {
        std::lock_guard<std::mutex> lock(mutex_);
        return at_ >= size_;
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
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t n = std::min<size_t>(size, size_ - at_);
        if (n) memcpy(buffer, data_ + at_, n);
        at_ += n;
        *received = static_cast<uint32_t>(n);
        return FT_OK;
    }
    int close(void*) override { return FT_OK; }
    void sleep(uint32_t) override {}

private:
    std::mutex mutex_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
};

FuzzedDevice device;

void everyOperation() {
    ZVK zvk;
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
    zvk.SetSimulatorDataFile(L"none");
    zvk.SetSimulatorSampleTime(0);
    zvk.Close();
}

// The same bytes through a run: open (the version query), then scans until the
// device has nothing more to say; then the host stops it.
void wholeRun() {
    if (spectrometer_open(0) != 0) return;
    spectrometer_setScans(2);
    spectrometer_setFiles(3);
    if (spectrometer_startCoadd() == 0) {
        while (driver().workerAlive() && !device.drained()) std::this_thread::yield();
        spectrometer_stop();
    }
    spectrometer_close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUsbDriver(&device);
    device.reset(data, size);
    everyOperation();
    device.reset(data, size);
    wholeRun();
    return 0;
}
