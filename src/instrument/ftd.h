// The USB byte link to the spectrometer: all-or-nothing transfers with 5000 ms
// time-outs, every driver status turned into one of the driver's codes (31 to 48).
#pragma once

#include <memory>

#include "instrument/usb_driver.h"

namespace zvk {

class Log;

class FTD {
public:
    // The link over `usb`, by default over the system's USB driver, tracing to `log`.
    explicit FTD(std::shared_ptr<Log> log, UsbDriver& usb = systemUsbDriver());
    virtual ~FTD();
    FTD(const FTD&) = delete;
    FTD& operator=(const FTD&) = delete;

    int Open(int devNum);
    int Close();
    int Write(const void* data, int count, int* numwritten);
    int Read(void* buffer, int bufsize, int* numread);
    int TranslateErrorCode(int status);

    // Waits while the instrument works, on the driver's clock.
    void Sleep(int ms);

    // The log this link traces to; the instrument above traces there too.
    const std::shared_ptr<Log>& log() const { return log_; }

private:
    void* handle = nullptr;
    UsbDriver& driver;
    const std::shared_ptr<Log> log_;
};

} // namespace zvk
