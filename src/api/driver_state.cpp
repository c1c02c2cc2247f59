#include "api/driver_state.h"

#include "acquisition/scan_thread.h"
#include "instrument/zvk.h"
#include "log/log.h"

namespace zvk {

DriverState driverState;

int setLastError(int code) {
    debugPrint(L"zvkInstrument setLastError %d", code);
    driverState.lastError = code;
    driverState.status = Error;
    return code;
}

} // namespace zvk
