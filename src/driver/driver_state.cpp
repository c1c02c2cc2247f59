/*
 * Holds the module's one driver in a function-local shared pointer and derives from its state what
 * runs need. setLastError records a code and moves the status to Error; setMode keeps at most one
 * mode flag set, so Coadd clears both.
 */
#include "driver/driver_state.h"

#include "acquisition/scan_thread.h"
#include "instrument/instrument.h"
#include "log/log.h"

namespace zvk {

namespace {

// Replaced only by recreateDriver, while no host call runs.
std::shared_ptr<DriverState>& theDriver() {
    static std::shared_ptr<DriverState> instance = std::make_shared<DriverState>();
    return instance;
}

} // namespace

DriverState& driver() { return *theDriver(); }

void recreateDriver(Services services) { theDriver() = std::make_shared<DriverState>(services); }

DriverState::DriverState(Services services)
    : log_(std::make_shared<Log>()), workspace_(std::make_shared<Workspace>()), services_(services) {}

DriverState::~DriverState() = default;

int DriverState::setLastError(int code) {
    debugPrint(*log_, L"zvkInstrument setLastError %d", code);
    lastError_ = code;
    status_ = Error;
    return code;
}

std::shared_ptr<ScanThread> DriverState::makeWorker() {
    // The worker holds only a weak pointer back to the driver, so it does not keep a replaced
    // driver alive. shared_from_this needs the driver to be owned by a shared_ptr, as theDriver
    // and recreateDriver make it.
    return std::make_shared<ScanThread>(workspace_, std::weak_ptr<RunHost>(shared_from_this()), log_);
}

RunConfig DriverState::runConfig() const {
    RunConfig config;
    // Basis set wins if both flags are set; with neither set, the run coadds.
    config.mode = basisSetMode_ ? RunMode::BasisSet : collectionMode_ ? RunMode::Collection : RunMode::Coadd;
    config.scansPerFile = settings_.scans();
    config.filesPerRun = settings_.files();
    config.instrument = instrument();
    config.clock = services_.clock;
    config.beforeReplace = services_.beforeReplace;
    return config;
}

void DriverState::setMode(RunMode mode) {
    basisSetMode_ = mode == RunMode::BasisSet;
    collectionMode_ = mode == RunMode::Collection;
}

void DriverState::endMode() { setMode(RunMode::Coadd); }

} // namespace zvk
