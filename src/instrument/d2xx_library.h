// The FTDI D2XX driver library (FTD2XX.dll), loaded when the first device is
// opened and reached through its five calls by ordinal.
#pragma once

#include <cstdint>

#include "instrument/usb_driver.h"
#include "platform/platform.h"

namespace zvk {

#ifdef _WIN32
#define ZVK_D2XX_CALL __stdcall
#else
#define ZVK_D2XX_CALL
#endif

class D2xxLibrary : public UsbDriver {
public:
    // `fileName` must outlive the object.
    explicit D2xxLibrary(const char* fileName);
    ~D2xxLibrary() override;
    D2xxLibrary(const D2xxLibrary&) = delete;
    D2xxLibrary& operator=(const D2xxLibrary&) = delete;

    // Without the library (or with one that lacks a call) no device can be
    // found: FT_DEVICE_NOT_FOUND. A later open tries to load it again.
    int open(int devNum, void** handle) override;
    int setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) override;
    int write(void* handle, const void* data, uint32_t count, uint32_t* written) override;
    int read(void* handle, void* buffer, uint32_t size, uint32_t* received) override;
    int close(void* handle) override;

private:
    using OpenFn = uint32_t(ZVK_D2XX_CALL*)(int devNum, void** handle);
    using SetTimeoutsFn = uint32_t(ZVK_D2XX_CALL*)(void* handle, uint32_t readMs, uint32_t writeMs);
    using TransferFn = uint32_t(ZVK_D2XX_CALL*)(void* handle, void* data, uint32_t count, uint32_t* done);
    using CloseFn = uint32_t(ZVK_D2XX_CALL*)(void* handle);

    bool load();

    const char* fileName_;
    platform::CriticalSection loadLock_;
    platform::Library* library_ = nullptr;
    OpenFn open_ = nullptr;
    SetTimeoutsFn setTimeouts_ = nullptr;
    TransferFn write_ = nullptr;
    TransferFn read_ = nullptr;
    CloseFn close_ = nullptr;
};

} // namespace zvk
