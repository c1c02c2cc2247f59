/*
 * Wraps a UsbDriver in the calls the instrument uses. Write and Read open device 0 on first use,
 * so Open need not be called first, and they treat anything short of a full transfer as an I/O
 * error. Every driver status passes through TranslateErrorCode, so callers see either 0 or a
 * driver code. The handle is state shared by all calls; Close resets it, so the next transfer
 * reopens.
 */
#include "instrument/ftd.h"

#include <cstdint>
#include <cstring>

#include "common/driver_codes.h"
#include "log/log.h"

namespace zvk {

namespace {
constexpr uint32_t TimeoutMs = 5000;

uint32_t nonNegative(int count) { return count > 0 ? static_cast<uint32_t>(count) : 0; }
} // namespace

FTD::FTD(std::shared_ptr<Log> log, UsbDriver& usb) : driver(usb), log_(std::move(log)) {
    debugPrint(*log_, L"FTD::FTD");
}

FTD::~FTD() {
    debugPrint(*log_, L"FTD::~FTD");
    Close();
}

int FTD::Open(int devNum) {
    // An open link is kept, whatever devNum asks for.
    if (handle) return 0;
    void* opened = nullptr;
    int status = driver.open(devNum, &opened);
    debugPrint(*log_, L"FTD::Open; devNum= %d; status= %d", devNum, status);
    if (status == FT_OK) {
        // The handle stays open even when the time-outs cannot be set.
        handle = opened;
        status = driver.setTimeouts(handle, TimeoutMs, TimeoutMs);
    }
    return TranslateErrorCode(status);
}

int FTD::Close() {
    debugPrint(*log_, L"FTD::Close");
    if (!handle) return 0;
    const int status = driver.close(handle);
    // Cleared even when the driver's close fails, so a later Open starts fresh.
    handle = nullptr;
    return TranslateErrorCode(status);
}

int FTD::Write(const void* data, int count, int* numwritten) {
    int rc = Open(0);
    if (rc) return rc;
    uint32_t written = 0;
    int status = driver.write(handle, data, nonNegative(count), &written);
    *numwritten = static_cast<int>(written);
    // A zero count also ends up here: nothing written counts as an I/O error.
    if (written == 0 || static_cast<int>(written) != count) status = FT_IO_ERROR;
    if (status != FT_OK)
        debugPrint(*log_, L"FTD::Write ERROR status= %d; count= %d; numwritten= %d", status, count, *numwritten);
    return TranslateErrorCode(status);
}

int FTD::Read(void* buffer, int bufsize, int* numread) {
    int rc = Open(0);
    if (rc) return rc;
    const uint32_t size = nonNegative(bufsize);
    // Zeros first: after a short read the part that arrived is followed by zeros,
    // never by a previous frame.
    memset(buffer, 0, size);
    uint32_t received = 0;
    int status = driver.read(handle, buffer, size, &received);
    *numread = static_cast<int>(received);
    // A driver may return FT_OK with fewer bytes on a time-out; this length check turns that into
    // FT_IO_ERROR.
    if (received == 0 || static_cast<int>(received) != bufsize) status = FT_IO_ERROR;
    if (status != FT_OK)
        debugPrint(*log_, L"FTD::Read ERROR status= %d; bufsize= %d; numread= %d", status, bufsize, *numread);
    else
        debugPrint(*log_, L"FTD::Read read %d bytes", *numread);
    return TranslateErrorCode(status);
}

int FTD::TranslateErrorCode(int status) {
    if (status == FT_OK) return 0;
    debugPrint(*log_, L"FTD::TranslateErrorCode %d", status);
    // Example: status 4 becomes UsbErrorBase + 4; statuses past UsbStatusLast all share
    // UsbErrorOther.
    const int translated = status >= 1 && status <= UsbStatusLast ? UsbErrorBase + status : UsbErrorOther;
    debugPrint(*log_, L"FTD::TranslateErrorCode translated= %d", translated);
    return translated;
}

// A negative wait becomes no wait.
void FTD::Sleep(int ms) { driver.sleep(nonNegative(ms)); }

} // namespace zvk
