// The USB driver underneath the transport: the five calls of the FTDI D2XX driver
// that FTD relies on, with the D2XX statuses, so that FTD is the same code whatever
// implements them (FTD2XX.dll on Windows, libftdi on Linux, an emulated instrument
// in the tests).
#pragma once

#include <cstdint>

namespace zvk {

// D2XX statuses.
enum FtStatus : int {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_OTHER_ERROR = 18,
};

class UsbDriver {
public:
    virtual ~UsbDriver() = default;

    // FT_Open: the device with that index (D2XX counts the channels of a
    // multi-channel chip as separate devices). `*handle` is written on FT_OK only.
    virtual int open(int devNum, void** handle) = 0;
    // FT_SetTimeouts: later reads and writes return after at most these times,
    // with whatever was transferred.
    virtual int setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) = 0;
    // FT_Write: `*written` receives the number of bytes the device accepted.
    virtual int write(void* handle, const void* data, uint32_t count, uint32_t* written) = 0;
    // FT_Read: blocks until `size` bytes have arrived or the read time-out has
    // passed; a time-out is FT_OK with fewer bytes in `*received`.
    virtual int read(void* handle, void* buffer, uint32_t size, uint32_t* received) = 0;
    // FT_Close: the handle is released whatever the status.
    virtual int close(void* handle) = 0;

    // Waits while the instrument works (a kick-start). Real time for a real device;
    // the emulated instrument lets the time pass on its own clock.
    virtual void sleep(uint32_t ms);
};

// The driver of this system: FTD2XX.dll on Windows, libftdi on Linux.
UsbDriver& systemUsbDriver();

} // namespace zvk
