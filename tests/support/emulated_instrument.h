// An emulated spectrometer behind the USB driver interface: it plays the
// firmware's side of the command protocol, keeps a virtual clock for time-outs and
// waits, and injects faults. While it lives the module's driver is one made over
// it, so spectrometer_open(0) opens it as it would the real instrument; unless it
// serves as the firmware behind an emulated USB chip instead.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instrument/usb_driver.h"

namespace zvk {
namespace test {

// A reply frame as the firmware sends it: echo, status, count, count's high byte,
// then the payload, zero-padded to `size` bytes.
std::string replyFrame(size_t size, char echo, char status, const std::string& payload = {}, unsigned count = 0);
// The data frames of a scan: 250 little-endian samples a frame, 'L' then a final 'F'.
std::string dataFrames(const std::vector<int32_t>& samples);

// What alterNextReply makes of a reply: its first `n` bytes (a short reply, or none
// at all), or other bytes instead.
using ReplyChange = std::function<std::string(const std::string& reply)>;
ReplyChange firstBytes(size_t n);
ReplyChange replacedBy(const std::string& bytes);

class EmulatedInstrument : public UsbDriver {
public:
    explicit EmulatedInstrument(bool asUsbDriver = true);
    ~EmulatedInstrument() override;
    EmulatedInstrument(const EmulatedInstrument&) = delete;
    EmulatedInstrument& operator=(const EmulatedInstrument&) = delete;

    // ---- the instrument's side
    void setVersion(int version);
    // Queues a scan: "P" answers 'G' with its time stamp while one is queued, and
    // "C" streams it and takes it off the queue.
    void queueScan(const std::vector<int32_t>& samples, uint32_t timestamp);
    // The same with the scan's frames made beforehand (dataFrames), shared rather
    // than copied, so that a benchmark's loop neither builds nor frees them.
    void queueFrames(std::shared_ptr<const std::string> frames, uint32_t timestamp);
    // Latches a trigger (Injection, GcStop, PrepTrigger) until an 'A' command clears it.
    void latchTrigger(int flag);
    void setServoLock(bool locked);
    void setStatusGroups(int first, int second, int third);
    // Diagnostics answer 'W' this many times before they answer 'G'.
    void setDiagnostics(char laser, char ir, char servo, int notReadyReplies);
    void setKickStartStatus(char status);
    // The temperature controller: its short reply ("<") and its pending output ("^Z").
    void setTemperatureReply(const std::string& text);
    void setTemperatureOutput(const std::string& text);

    // ---- faults
    void setPresent(bool present); // absent: FT_DEVICE_NOT_FOUND
    // The next reply to `request` (without its NUL) is what `change` makes of the
    // firmware's reply: shortened (a short read), empty (no reply), other bytes.
    void alterNextReply(const std::string& request, ReplyChange change);
    // The next write fails with `status`, the device accepting `accepted` bytes.
    void failNextWrite(int status, uint32_t accepted);
    void failSetTimeouts(int status);
    // The device is unplugged once `frames` data frames of the next scan are read.
    void unplugAfterFrames(int frames);

    // ---- what happened
    std::vector<std::string> writes() const { return locked(writes_); } // each write's bytes, NULs included
    std::string outputs() const { return locked(outputs_); }            // levels of positions 1 to 4
    std::vector<std::string> temperatureCommands() const { return locked(temperatureCommands_); }
    int gain() const { return locked(gain_); }
    int resolution() const { return locked(resolution_); }
    int opens() const { return locked(opens_); }
    uint64_t virtualMs() const { return locked(virtualMs_); }

    // ---- the driver calls
    int open(int devNum, void** handle) override;
    int setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) override;
    int write(void* handle, const void* data, uint32_t count, uint32_t* written) override;
    int read(void* handle, void* buffer, uint32_t size, uint32_t* received) override;
    int close(void* handle) override;
    void sleep(uint32_t ms) override;

private:
    struct Scan {
        std::shared_ptr<const std::string> frames;
        uint32_t timestamp;
    };
    struct Alteration {
        std::string request;
        ReplyChange change;
    };

    // A copy of `field`, taken under the lock (the worker thread may be changing it).
    template <class T>
    T locked(const T& field) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    std::shared_ptr<const std::string> reply(const std::string& request);
    std::string statusLineReply(const std::string& request);
    bool validHandle(void* handle) const { return isOpen_ && handle == this; }

    mutable std::mutex mutex_;
    // instrument
    int version_ = 0x0301;
    std::deque<Scan> scans_;
    bool injection_ = false, gcStop_ = false, prep_ = false, servoLock_ = false;
    unsigned char statusGroups_[3] = {};
    std::string outputs_ = "0000";
    char laser_ = 'L', ir_ = 'P', servo_ = '0';
    int diagnosticsNotReady_ = 0;
    char kickStartStatus_ = 'G';
    std::string temperatureReply_, temperatureOutput_;
    std::vector<std::string> temperatureCommands_;
    int gain_ = 0, resolution_ = 0;
    // link
    bool present_ = true, unplugged_ = false, isOpen_ = false;
    uint32_t readTimeoutMs_ = 0;
    std::string pendingRequest_;
    std::deque<std::shared_ptr<const std::string>> replies_;
    size_t replyOffset_ = 0;
    // faults
    std::vector<Alteration> alterations_;
    int writeFailure_ = FT_OK;
    uint32_t writeAccepted_ = 0;
    int timeoutsFailure_ = FT_OK;
    int unplugAfterFrames_ = -1;
    bool unplugWhenDrained_ = false;
    // record
    std::vector<std::string> writes_;
    int opens_ = 0;
    uint64_t virtualMs_ = 0;
    const bool asUsbDriver_;
};

// A fault for tables of cases, injected into a device.
using Fault = std::function<void(EmulatedInstrument&)>;
Fault alterReply(const std::string& request, ReplyChange change);

} // namespace test
} // namespace zvk
