#include "instrument/usb_driver.h"

#include "platform/platform.h"

#ifdef _WIN32
#include "instrument/d2xx_library.h"
#else
#include "instrument/libftdi_driver.h"
#endif

namespace zvk {

UsbDriver& systemUsbDriver() {
#ifdef _WIN32
    // Never destroyed: freeing a library while this one unloads is not allowed.
    static D2xxLibrary* driver = new D2xxLibrary("FTD2XX.dll");
    return *driver;
#else
    static LibftdiDriver driver;
    return driver;
#endif
}

void UsbDriver::sleep(uint32_t ms) { platform::sleepMs(ms); }

} // namespace zvk
