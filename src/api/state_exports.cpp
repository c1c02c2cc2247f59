// Opening and closing the instrument, status, errors and versions.
#include <cstdlib>
#include <memory>

#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "instrument/zvk.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {
constexpr int RealInstrument = 0;
constexpr int Simulator = 1;
constexpr int MinimumFirmware = 0x301;
} // namespace

extern "C" {

// open holds startLock for the whole call, so a start, a close or another open cannot interleave
// with building the instrument and its worker.
ZVK_EXPORT int ZVKAPI spectrometer_open(int id) {
    DriverState& ds = driver();
    platform::Lock lifecycle(ds.startLock);
    // The error is cleared and the status set to Closed first, so every early return below leaves
    // the driver Closed.
    setLastError(NoError);
    ds.status = Closed;
    debugPrint(L"zvkInstrument open(id = %d)", id);
    debugPrint(L"zvkInstrument.dll version %d", DllVersion);
    // Reopening first closes the previous instrument, its started worker and the audit trail.
    if (ds.instrument()) spectrometer_close();

    std::shared_ptr<ZVK> instrument;
    if (id == RealInstrument)
        instrument = std::make_shared<ZVK>();
    else if (id == Simulator)
        instrument = std::make_shared<ZVKSimulator>();
    else
        return setLastError(InvalidArgument);
    ds.setInstrument(instrument);

    int version = 0;
    // On failure, `version` stays 0 and the log line below shows 0.
    int rc = exchange(*instrument, [&](ZVK& z) { return z.Version(&version); });
    debugPrint(L"zvk Version is %X", static_cast<unsigned>(version));
    if (rc != 0) {
        debugPrint(L"zvk Version FAIL %d", rc);
        return setLastError(rc);
    }
    if (id == RealInstrument) {
        // FirmwareTooOld is only returned: the last error stays NoError, the status stays Closed,
        // and no worker is made, although the instrument stays set.
        if (version < MinimumFirmware) return FirmwareTooOld;
        // The KickStart result is not checked.
        exchange(*instrument, [](ZVK& z) { return z.KickStart(); });
    }
    // The worker is stored atomically, so readers taking ds.worker() see either the old pointer or
    // the new one whole.
    std::atomic_store(&ds.scanThread, ds.makeWorker());
    // Ready is reached only when the version query succeeded and, for the real instrument, the
    // firmware passed.
    ds.status = Ready;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_close(void) {
    DriverState& ds = driver();
    platform::Lock lifecycle(ds.startLock);
    debugPrint(L"zvkInstrument close");
    // A worker stuck in an instrument call past Stop keeps its own references to
    // both objects and touches nothing else when the call returns.
    const std::shared_ptr<ScanThread> worker = ds.worker();
    // Only a started worker is stopped and dropped, which makes later reads report NotRunning.
    if (worker && worker->IsStarted()) {
        worker->Stop();
        std::atomic_store(&ds.scanThread, std::shared_ptr<ScanThread>());
    }
    ds.setInstrument(nullptr);
    {
        // The audit trail is freed under its own lock, so an append running at the same moment
        // never sees a freed buffer; free on nullptr does nothing.
        platform::Lock lock(ds.auditLock);
        free(ds.auditTrail);
        ds.auditTrail = nullptr;
    }
    ds.status = Closed;
    // Close returns 1 in every case, not NoError.
    return 1;
}

// Only the recorded error is cleared; the status and the instrument are left as they are.
ZVK_EXPORT int ZVKAPI spectrometer_initialize(void) {
    debugPrint(L"zvkInstrument initialize");
    setLastError(NoError);
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getStatus(int* status) {
    if (!status) return setLastError(InvalidArgument);
    *status = driver().status;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getLastError(int* error) {
    // The error is only returned, so the last error the host is asking about is not overwritten.
    if (!error) return InvalidArgument;
    *error = driver().lastError;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getDLLVersion(int* version) {
    if (!version) return setLastError(InvalidArgument);
    *version = DllVersion;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getFirmwareVersion(int* version) {
    const std::shared_ptr<ZVK> instrument = driver().instrument();
    // The open instrument is checked before the argument, so a closed driver answers NotOpen even
    // for a null pointer; neither code is recorded.
    if (!instrument) return NotOpen;
    if (!version) return setLastError(InvalidArgument);
    int value = 0;
    int rc = exchange(*instrument, [&](ZVK& z) { return z.Version(&value); });
    if (rc == 0) *version = value;
    // The instrument's code is returned unrecorded, and `*version` is written only on success.
    return rc;
}

} // extern "C"
