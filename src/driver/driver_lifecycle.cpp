// Opening and closing the instrument, status, errors and versions.
#include <memory>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/zvk.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"

namespace zvk {

namespace {
constexpr int RealInstrument = 0;
constexpr int Simulator = 1;
constexpr int MinimumFirmware = 0x301;
} // namespace

// The whole open runs under startLock_, so starts and closes wait until the instrument and its
// worker are in place.
int DriverState::open(int id) {
    platform::Lock lifecycle(startLock_);
    // Clearing the error and setting Closed first means any early return leaves the driver Closed.
    setLastError(NoError);
    status_ = Closed;
    debugPrint(*log_, L"zvkInstrument open(id = %d)", id);
    debugPrint(*log_, L"zvkInstrument.dll version %d", DllVersion);
    if (instrument()) close();

    std::shared_ptr<Instrument> instrument;
    // The real instrument uses the injected USB driver when services_ supplies one, otherwise the
    // system's.
    if (id == RealInstrument)
        instrument = std::make_shared<ZVK>(
            std::make_unique<FTD>(log_, services_.usb ? *services_.usb : systemUsbDriver()), services_.clock);
    else if (id == Simulator)
        instrument = std::make_shared<ZVKSimulator>(log_, services_.clock);
    else
        return setLastError(InvalidArgument);
    setInstrument(instrument);

    int version = 0;
    int rc = exchange(*instrument, [&](Instrument& device) { return device.Version(&version); });
    debugPrint(*log_, L"zvk Version is %X", static_cast<unsigned>(version));
    if (rc != 0) {
        debugPrint(*log_, L"zvk Version FAIL %d", rc);
        // The failing version query is traced and recorded; the status stays Closed.
        traceFailure(*log_, "zvkInstrument open: Version", rc, nullptr);
        return setLastError(rc);
    }
    if (id == RealInstrument) {
        // FirmwareTooOld is only returned: no error is recorded, no worker is made, and the
        // instrument stays set.
        if (version < MinimumFirmware) return FirmwareTooOld;
        exchange(*instrument, [](Instrument& device) { return device.KickStart(); });
    }
    // The worker is made only after the version check passes.
    setWorker(makeWorker());
    status_ = Ready;
    return NoError;
}

int DriverState::close() {
    platform::Lock lifecycle(startLock_);
    debugPrint(*log_, L"zvkInstrument close");
    // A worker stuck in an instrument call past Stop keeps its own references to
    // both objects and touches nothing else when the call returns.
    const std::shared_ptr<ScanThread> running = worker();
    // Only a started worker is stopped and dropped; afterwards getIFG and getABS see no worker.
    if (running && running->IsStarted()) {
        running->Stop();
        setWorker(nullptr);
    }
    setInstrument(nullptr);
    // The audit trail is cleared on every close, so a reopened instrument starts with an empty
    // one.
    auditTrail_.clear();
    status_ = Closed;
    return 1;
}

int DriverState::initialize() {
    debugPrint(*log_, L"zvkInstrument initialize");
    setLastError(NoError);
    return NoError;
}

int DriverState::getStatus(int* status) {
    if (!status) return setLastError(InvalidArgument);
    *status = status_;
    return NoError;
}

int DriverState::getLastError(int* error) {
    // Only returned, so the error being read is left in place.
    if (!error) return InvalidArgument;
    *error = lastError_;
    return NoError;
}

int DriverState::getDLLVersion(int* version) {
    if (!version) return setLastError(InvalidArgument);
    *version = DllVersion;
    return NoError;
}

int DriverState::getFirmwareVersion(int* version) {
    const std::shared_ptr<Instrument> instrument = this->instrument();
    if (!instrument) return NotOpen;
    if (!version) return setLastError(InvalidArgument);
    int value = 0;
    int rc = exchange(*instrument, [&](Instrument& device) { return device.Version(&value); });
    // The value is written only on success, and the code is returned unrecorded.
    if (rc == 0) *version = value;
    return rc;
}

} // namespace zvk
