// The FTDI driver on Linux: libftdi (over libusb), behaving as the five D2XX calls.
#pragma once

#include "instrument/usb_driver.h"

namespace zvk {

class LibftdiDriver : public UsbDriver {
public:
    // Device indices count channels as D2XX does: a dual-channel chip is two
    // devices, a quad-channel chip four.
    int open(int devNum, void** handle) override;
    int setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) override;
    int write(void* handle, const void* data, uint32_t count, uint32_t* written) override;
    int read(void* handle, void* buffer, uint32_t size, uint32_t* received) override;
    int close(void* handle) override;
};

} // namespace zvk
