/*
 * Plays the spectrometer behind the UsbDriver calls. Each write is split at NUL bytes into
 * requests, and reply() answers each at once with a frame built from the emulated firmware state.
 * The frames wait in a queue that read() drains across as many calls as it takes. One mutex guards
 * all state, and fault settings are used up by the call they affect. Instead of real time, sleeps
 * and short reads advance a virtual clock.
 */
#include "support/emulated_instrument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver_state.h"
#include "instrument/instrument.h"

namespace zvk {
namespace test {

namespace {

constexpr size_t ShortFrame = 16;
// 4 header bytes plus 250 four-byte samples: 4 + 250 × 4 = 1004.
constexpr size_t LongFrame = 1004;
constexpr size_t SamplesPerFrame = 250;

// Shifts out the low byte first, so samples are little-endian whatever the host order.
std::string le32(uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}

char level(bool on) { return on ? '1' : '0'; }

} // namespace

std::string replyFrame(size_t size, char echo, char status, const std::string& payload, unsigned count) {
    std::string frame(size, '\0');
    frame[0] = echo;
    frame[1] = status;
    frame[2] = static_cast<char>(count & 0xFF);
    frame[3] = static_cast<char>((count >> 8) & 0xFF);
    // A payload longer than size - 4 is cut, so a 16-byte frame carries at most 12 bytes; a
    // shorter one leaves the zero padding. The count is set by the caller, apart from the
    // payload's length.
    frame.replace(4, std::min(payload.size(), size - 4), payload, 0, size - 4);
    return frame;
}

std::string dataFrames(const std::vector<int32_t>& samples) {
    std::string frames;
    size_t at = 0;
    // A do-while, so an empty scan still yields one 'F' frame with count 0. 600 samples give 'L'
    // 250, 'L' 250, 'F' 100. With 500 samples the second frame is already 'F', because `at` then
    // equals the size.
    do {
        const size_t n = std::min(SamplesPerFrame, samples.size() - at);
        std::string payload;
        for (size_t i = 0; i < n; ++i) payload += le32(static_cast<uint32_t>(samples[at + i]));
        at += n;
        frames += replyFrame(LongFrame, 'C', at == samples.size() ? 'F' : 'L', payload, static_cast<unsigned>(n));
    } while (at < samples.size());
    return frames;
}

ReplyChange firstBytes(size_t n) {
    // n at or past the reply's size keeps it whole; n = 0 gives no reply at all.
    return [n](const std::string& reply) { return reply.substr(0, n); };
}

ReplyChange replacedBy(const std::string& bytes) {
    return [bytes](const std::string&) { return bytes; };
}

Fault alterReply(const std::string& request, ReplyChange change) {
    return [request, change](EmulatedInstrument& device) { device.alterNextReply(request, change); };
}

EmulatedInstrument::EmulatedInstrument(bool asUsbDriver) : asUsbDriver_(asUsbDriver) {
    // Hands itself to recreateDriver as the USB side; the destructor calls recreateDriver() with
    // no arguments.
    if (asUsbDriver_) recreateDriver(Services{nullptr, this});
}

EmulatedInstrument::~EmulatedInstrument() {
    if (asUsbDriver_) recreateDriver();
}

// ---- the instrument's side

void EmulatedInstrument::setVersion(int version) {
    // Each setter and driver call holds mutex_ for its whole body, since the driver side may run
    // on a worker thread.
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

void EmulatedInstrument::queueScan(const std::vector<int32_t>& samples, uint32_t timestamp) {
    // The frames are built once here and afterwards passed around by shared pointer.
    queueFrames(std::make_shared<const std::string>(dataFrames(samples)), timestamp);
}

void EmulatedInstrument::queueFrames(std::shared_ptr<const std::string> frames, uint32_t timestamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    scans_.push_back({std::move(frames), timestamp});
}

void EmulatedInstrument::latchTrigger(int flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Flags are ORed in, so this only sets latches, several at once if several bits are given;
    // only an 'A' command clears them.
    injection_ |= (flag & Injection) != 0;
    gcStop_ |= (flag & GcStop) != 0;
    prep_ |= (flag & PrepTrigger) != 0;
}

void EmulatedInstrument::setServoLock(bool locked) {
    std::lock_guard<std::mutex> lock(mutex_);
    servoLock_ = locked;
}

void EmulatedInstrument::setStatusGroups(int first, int second, int third) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusGroups_[0] = static_cast<unsigned char>(first);
    statusGroups_[1] = static_cast<unsigned char>(second);
    statusGroups_[2] = static_cast<unsigned char>(third);
}

void EmulatedInstrument::setDiagnostics(char laser, char ir, char servo, int notReadyReplies) {
    std::lock_guard<std::mutex> lock(mutex_);
    laser_ = laser;
    ir_ = ir;
    servo_ = servo;
    diagnosticsNotReady_ = notReadyReplies;
}

void EmulatedInstrument::setKickStartStatus(char status) {
    std::lock_guard<std::mutex> lock(mutex_);
    kickStartStatus_ = status;
}

void EmulatedInstrument::setTemperatureReply(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    temperatureReply_ = text;
}

void EmulatedInstrument::setTemperatureOutput(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    temperatureOutput_ = text;
}

// ---- faults

void EmulatedInstrument::setPresent(bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = present;
}

void EmulatedInstrument::alterNextReply(const std::string& request, ReplyChange change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Alterations for the same request are used one per reply, oldest first.
    alterations_.push_back({request, std::move(change)});
}

void EmulatedInstrument::failNextWrite(int status, uint32_t accepted) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One-shot: write() fails the next call, then resets both settings.
    writeFailure_ = status;
    writeAccepted_ = accepted;
}

void EmulatedInstrument::failSetTimeouts(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeoutsFailure_ = status;
}

void EmulatedInstrument::unplugAfterFrames(int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugAfterFrames_ = frames;
}

// ---- what happened

// ---- the firmware

std::string EmulatedInstrument::statusLineReply(const std::string& request) {
    // Takes "A" plus four position characters. '0' or '1' sets that output's level, and 'C' clears
    // the latch of positions 2 to 4 (prep, GC stop, injection); other characters, and 'C' at
    // position 1, change nothing. For example, "A1C0C" sets output 1 high and output 3 low and
    // clears prep and injection.
    if (request.size() != 5) return replyFrame(ShortFrame, 'A', 'E');
    bool* latches[5] = {nullptr, nullptr, &prep_, &gcStop_, &injection_};
    for (int position = 1; position <= 4; ++position) {
        const char c = request[position];
        if (c == '0' || c == '1')
            outputs_[position - 1] = c;
        else if (c == 'C' && latches[position])
            *latches[position] = false;
    }
    return replyFrame(ShortFrame, 'A', 'G', std::string(reinterpret_cast<char*>(statusGroups_), 3), 3);
}

// Called only from write(), which already holds mutex_, so it takes no lock itself.
std::shared_ptr<const std::string> EmulatedInstrument::reply(const std::string& request) {
    const char command = request.empty() ? '\0' : request[0];
    std::string frame;
    if (request == "V") {
        // Two zero bytes, then the version's high and low bytes: 0x0301 gives 0, 0, 3, 1.
        const std::string payload = {0, 0, static_cast<char>(version_ >> 8), static_cast<char>(version_ & 0xFF)};
        frame = replyFrame(ShortFrame, 'V', 'G', payload, 4);
    } else if (request == "K") {
        frame = replyFrame(ShortFrame, 'K', kickStartStatus_);
    } else if (request == "D") {
        // While the count is positive, each "D" answers 'W' and uses one up.
        if (diagnosticsNotReady_ > 0) {
            --diagnosticsNotReady_;
            frame = replyFrame(ShortFrame, 'D', 'W');
        } else {
            // laser, ir, dataCount 512, zeroCrossing -3, peakLocation 260, servo
            const std::string payload = {laser_, ir_, 0, 2, '\xFD', '\xFF', 4, 1, servo_};
            frame = replyFrame(ShortFrame, 'D', 'G', payload, 9);
        }
    } else if (command == '#' && request.size() > 2 && (request[1] == 'G' || request[1] == 'R')) {
        (request[1] == 'G' ? gain_ : resolution_) = atoi(request.c_str() + 2);
        // atoi reads the text after "#G" or "#R", so non-numeric text sets 0. The reply echoes 'G'
        // or 'R' with status 'V'.
        frame = replyFrame(ShortFrame, request[1], 'V');
    } else if (command == 'A') {
        frame = statusLineReply(request);
    } else if (request == "P") {
        char stamp[9] = "";
        // Eight uppercase hex digits of the first queued scan's stamp: 0x1A2B gives "00001A2B".
        // With no scan the zero-filled array yields eight NUL bytes.
        if (!scans_.empty()) snprintf(stamp, sizeof stamp, "%08X", static_cast<unsigned>(scans_.front().timestamp));
        const std::string payload =
            std::string(stamp, 8) + level(servoLock_) + level(prep_) + level(gcStop_) + level(injection_);
        // The stamp plus four levels is 12 bytes, the whole room in a 16-byte frame.
        frame = replyFrame(ShortFrame, 'P', scans_.empty() ? 'W' : 'G', payload, 12);
    } else if (request == "C") {
        if (scans_.empty()) {
            frame = replyFrame(LongFrame, 'C', 'W');
        } else {
            Scan scan = scans_.front();
            scans_.pop_front();
            if (unplugAfterFrames_ >= 0) {
                // Sends only the first frames, so 2 frames give 2008 bytes. It also arms the
                // unplug that read() applies once the queue drains.
                frame = scan.frames->substr(0, LongFrame * static_cast<size_t>(unplugAfterFrames_));
                unplugAfterFrames_ = -1;
                unplugWhenDrained_ = true;
            } else if (alterations_.empty()) {
                return scan.frames; // shared, not copied: a scan is large
            } else {
                // Any pending alteration, even for another request, forces a copy, since the
                // shared return skips the alteration loop.
                frame = *scan.frames;
            }
        }
    } else if (command == '>') {
        temperatureCommands_.push_back(request.substr(1));
        frame = replyFrame(ShortFrame, '>', 'G');
    } else if (request == "<") {
        // The text is cut to 12 bytes, and the count stays 0.
        frame = replyFrame(ShortFrame, '<', 'G', temperatureReply_);
    } else if (request == "^Z") {
        // At most 1000 characters fit after a long frame's header; clear() drops any rest along
        // with them.
        const std::string text = temperatureOutput_.substr(0, LongFrame - 4);
        temperatureOutput_.clear();
        frame = replyFrame(LongFrame, '^', 'G', text, static_cast<unsigned>(text.size()));
    } else {
        // Unknown commands echo their first byte with 'E'; an empty request echoes NUL.
        frame = replyFrame(ShortFrame, command, 'E');
    }
    for (auto it = alterations_.begin(); it != alterations_.end(); ++it) {
        if (it->request != request) continue;
        frame = it->change(frame);
        // Only the first match is used and erased, and the break keeps the erased iterator from
        // being advanced.
        alterations_.erase(it);
        break;
    }
    return std::make_shared<const std::string>(std::move(frame));
}

// ---- the driver calls

int EmulatedInstrument::open(int devNum, void** handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every attempt is counted, failed ones included.
    ++opens_;
    if (!present_ || unplugged_ || devNum != 0) return FT_DEVICE_NOT_FOUND;
    if (isOpen_) return FT_DEVICE_NOT_OPENED; // one owner at a time
    isOpen_ = true;
    // A new session starts with no half-parsed request and no replies left over from the last one.
    pendingRequest_.clear();
    replies_.clear();
    replyOffset_ = 0;
    *handle = this;
    return FT_OK;
}

// The write time-out is ignored; the read one is what short reads cost on the virtual clock.
int EmulatedInstrument::setTimeouts(void* handle, uint32_t readMs, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!validHandle(handle)) return FT_INVALID_HANDLE;
    readTimeoutMs_ = readMs;
    const int status = timeoutsFailure_;
    timeoutsFailure_ = FT_OK;
    return status;
}

int EmulatedInstrument::write(void* handle, const void* data, uint32_t count, uint32_t* written) {
    std::lock_guard<std::mutex> lock(mutex_);
    *written = 0;
    if (!validHandle(handle)) return FT_INVALID_HANDLE;
    if (unplugged_) return FT_IO_ERROR;
    const std::string bytes(static_cast<const char*>(data), count);
    // Recorded before the failure check, so writes() lists failed writes too.
    writes_.push_back(bytes);
    // This also fails with status FT_OK when `accepted` is nonzero, which reports a partial write
    // as success.
    if (writeFailure_ != FT_OK || writeAccepted_ != 0) {
        // The firmware sees nothing of a failed write.
        const int status = writeFailure_;
        *written = std::min(writeAccepted_, count);
        writeFailure_ = FT_OK;
        writeAccepted_ = 0;
        return status;
    }
    // A NUL ends a request and queues its reply. Bytes after the last NUL stay pending, so a
    // request may span writes; "V\0A1C0C\0" queues two replies.
    for (char c : bytes) {
        if (c != '\0') {
            pendingRequest_ += c;
            continue;
        }
        replies_.push_back(reply(pendingRequest_));
        pendingRequest_.clear();
    }
    *written = count;
    return FT_OK;
}

int EmulatedInstrument::read(void* handle, void* buffer, uint32_t size, uint32_t* received) {
    std::lock_guard<std::mutex> lock(mutex_);
    *received = 0;
    if (!validHandle(handle)) return FT_INVALID_HANDLE;
    if (unplugged_) return FT_IO_ERROR;
    auto* out = static_cast<char*>(buffer);
    // Copies across reply boundaries and keeps replyOffset_ into a reply read only in part. A
    // 16-byte reply read with size 10 gives 10 bytes now and 6 on the next call.
    while (*received < size && !replies_.empty()) {
        const std::string& front = *replies_.front();
        const size_t n = std::min<size_t>(size - *received, front.size() - replyOffset_);
        memcpy(out + *received, front.data() + replyOffset_, n);
        *received += static_cast<uint32_t>(n);
        replyOffset_ += n;
        if (replyOffset_ == front.size()) {
            replies_.pop_front();
            replyOffset_ = 0;
        }
    }
    // The read that drains the last reply still returns its data; only later calls fail with
    // FT_IO_ERROR.
    if (unplugWhenDrained_ && replies_.empty()) {
        unplugWhenDrained_ = false;
        unplugged_ = true;
    }
    // What did not arrive costs the whole time-out, on the virtual clock.
    if (*received < size) virtualMs_ += readTimeoutMs_;
    return FT_OK;
}

int EmulatedInstrument::close(void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!validHandle(handle)) return FT_INVALID_HANDLE;
    // Queued replies stay until the next open() clears them.
    isOpen_ = false;
    return FT_OK;
}

void EmulatedInstrument::sleep(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Advances only the virtual clock, with no real wait.
    virtualMs_ += ms;
}

} // namespace test
} // namespace zvk
