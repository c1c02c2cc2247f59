/*
 * Builds the module's one DriverState on first use and implements its helpers, after checking at
 * compile time that every driver status and error number equals the exported one. driver() returns
 * a plain reference to whatever instance theDriver() currently holds, and recreateDriver swaps in
 * a default-built one. Run code gets its inputs from runConfig and transformSettings, which copy
 * the atomic settings into plain structs. It reports back through signal, which raises the host
 * handle stored for each event. The folder, the title and the audit trail are read only under
 * their own locks.
 */
#include "api/driver_state.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "acquisition/scan_thread.h"
#include "instrument/zvk.h"
#include "log/log.h"
#include "zvkInstrument.h"

// The codes hosts see are the ones the driver uses.
#define ZVK_SAME_CODE(ours, exported) \
    static_assert(static_cast<int>(zvk::ours) == static_cast<int>(exported), #ours " differs from " #exported)
// Each assertion stops the build if a driver value drifts from the exported header, rather than a
// host receiving a wrong number at run time.
ZVK_SAME_CODE(Closed, ZVK_STATUS_CLOSED);
ZVK_SAME_CODE(Ready, ZVK_STATUS_READY);
ZVK_SAME_CODE(Acquiring, ZVK_STATUS_ACQUIRING);
ZVK_SAME_CODE(Error, ZVK_STATUS_ERROR);
ZVK_SAME_CODE(NoError, ZVK_ERROR_NO_ERROR);
ZVK_SAME_CODE(NotReady, ZVK_ERROR_NOT_READY);
ZVK_SAME_CODE(NotRunning, ZVK_ERROR_NOT_RUNNING);
ZVK_SAME_CODE(TooFewFiles, ZVK_ERROR_TOO_FEW_FILES);
ZVK_SAME_CODE(PathNotAccessible, ZVK_ERROR_PATH_NOT_ACCESSIBLE);
ZVK_SAME_CODE(InvalidArgument, ZVK_ERROR_INVALID_ARGUMENT);
ZVK_SAME_CODE(OutputOpenFailed, ZVK_ERROR_OUTPUT_OPEN_FAILED);
ZVK_SAME_CODE(StartFailed, ZVK_ERROR_START_FAILED);
ZVK_SAME_CODE(FileWriteFailed, ZVK_ERROR_FILE_WRITE_FAILED);
ZVK_SAME_CODE(TransformFailed, ZVK_ERROR_TRANSFORM_FAILED);
ZVK_SAME_CODE(InstrumentError, ZVK_ERROR_INSTRUMENT_ERROR);
ZVK_SAME_CODE(DataMismatch, ZVK_ERROR_DATA_MISMATCH);
ZVK_SAME_CODE(GetDataFailed, ZVK_ERROR_GET_DATA_FAILED);
ZVK_SAME_CODE(Stopped, ZVK_ERROR_STOPPED);
ZVK_SAME_CODE(InvalidResolution, ZVK_ERROR_INVALID_RESOLUTION);
ZVK_SAME_CODE(NoData, ZVK_ERROR_NO_DATA);
ZVK_SAME_CODE(NotSupported, ZVK_ERROR_NOT_SUPPORTED);
ZVK_SAME_CODE(NotOpen, ZVK_ERROR_NOT_OPEN);
ZVK_SAME_CODE(FirmwareTooOld, ZVK_ERROR_FIRMWARE_TOO_OLD);
ZVK_SAME_CODE(OutOfMemory, ZVK_ERROR_OUT_OF_MEMORY);
ZVK_SAME_CODE(NoDataRepeated, ZVK_ERROR_NO_DATA_REPEATED);
ZVK_SAME_CODE(InvalidResponse, ZVK_ERROR_INVALID_RESPONSE);
ZVK_SAME_CODE(BasisFailed, ZVK_ERROR_BASIS_FAILED);
ZVK_SAME_CODE(ScanTimeout, ZVK_ERROR_SCAN_TIMEOUT);
ZVK_SAME_CODE(ServoLockError, ZVK_ERROR_SERVO_LOCK);
ZVK_SAME_CODE(UsbErrorFirst, ZVK_ERROR_USB_FIRST);
ZVK_SAME_CODE(UsbErrorOther, ZVK_ERROR_USB_OTHER);
#undef ZVK_SAME_CODE

namespace zvk {

namespace {

// Replaced only by recreateDriver, while no host call runs.
std::shared_ptr<DriverState>& theDriver() {
    // Built on the first call; function-local static initialisation runs once even with concurrent
    // first callers.
    static std::shared_ptr<DriverState> instance = std::make_shared<DriverState>();
    return instance;
}

void notifyHost(void* handle, const wchar_t* line) {
    // A null handle means the host registered no handle for that event, so nothing is logged and
    // nothing is raised.
    if (!handle) return;
    if (line) debugPrint(L"%ls", line);
    platform::setHostEvent(handle);
}

} // namespace

// Valid only while theDriver() still holds this instance; a reference kept across recreateDriver
// no longer names the current state.
DriverState& driver() { return *theDriver(); }

// Every setting and run value goes back to its default because a new state is built. The old one
// is released when its last shared owner lets go.
void recreateDriver() { theDriver() = std::make_shared<DriverState>(); }

int setLastError(int code) { return driver().setLastError(code); }

// gs is bound to a member of the workspace just created, so workspace must be declared before gs
// for this initialiser order to hold.
DriverState::DriverState() : workspace(std::make_shared<Workspace>()), gs(workspace->gs) {}

// The trail is built with malloc by the append export, so free releases it; free on null does
// nothing.
DriverState::~DriverState() { free(auditTrail); }

// Each recorded error also forces status to Error; returning the code lets callers write return
// setLastError(code).
int DriverState::setLastError(int code) {
    debugPrint(L"zvkInstrument setLastError %d", code);
    lastError = code;
    status = Error;
    return code;
}

std::shared_ptr<ScanThread> DriverState::makeWorker() {
    // The worker shares the workspace but holds only a weak link back, so it does not keep this
    // state alive; shared_from_this requires the state to be owned by a shared_ptr, as theDriver
    // ensures.
    return std::make_shared<ScanThread>(workspace, std::weak_ptr<RunHost>(shared_from_this()));
}

RunConfig DriverState::runConfig() const {
    RunConfig config;
    // BasisSet takes precedence over Collection, which takes precedence over Coadd: basisSetMode 1
    // with collectionMode 1 gives BasisSet, and both 0 give Coadd.
    config.mode = basisSetMode ? RunMode::BasisSet : collectionMode ? RunMode::Collection : RunMode::Coadd;
    config.scansPerFile = scans;
    config.filesPerRun = files;
    // The run holds its own shared pointer to the instrument, so the instrument stays alive for
    // the run even after a close lets go.
    config.instrument = instrument();
    return config;
}

// With both flags cleared, the next runConfig falls back to Coadd.
void DriverState::endMode() {
    basisSetMode = 0;
    collectionMode = 0;
}

void DriverState::signal(HostEvent event, const wchar_t* line) {
    switch (event) {
    case ScanComplete: notifyHost(scanCompleteEvent, line); break;
    case CoaddComplete: notifyHost(coaddCompleteEvent, line); break;
    case FilesComplete: notifyHost(filesCompleteEvent, line); break;
    // Error reports go to errorHandle; each case uses the handle stored for its event.
    case ErrorEvent: notifyHost(errorHandle, line); break;
    }
}

TransformSettings DriverState::transformSettings() const {
    // Each atomic is read once into a plain struct, so the transform works on fixed values even if
    // the host changes one meanwhile. The fields are read one by one, not as a single set.
    TransformSettings settings;
    settings.zeroFill = zeroFill;
    settings.laserWavelength = laserWavelength;
    settings.firstX = wavelengthLow;
    settings.lastX = wavelengthHigh;
    settings.phaseCorrection = phaseCorrection;
    settings.apodization = apodization;
    return settings;
}

// Widened before multiplying: 100000 files times 100000 scans is 10^10, which does not fit in an
// int.
int64_t DriverState::scansAskedFor() const { return int64_t{files} * scans; }

void DriverState::outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]) const {
    platform::Lock lock(textLock);
    // No separator is added, so the name must bring its own leading slash; the lock keeps a
    // concurrent folder change from being read half-written.
    swprintf(path, PathBufferUnits, L"%ls%ls", storageFolder, name);
}

bool DriverState::hasStorageFolder() const {
    platform::Lock lock(textLock);
    // An empty string, with a zero first unit, means no folder was set.
    return storageFolder[0] != 0;
}

void DriverState::copyTitle(char (&out)[TitleBytes]) const {
    platform::Lock lock(textLock);
    // Copies the whole 128-byte buffer, terminator and the bytes after it included.
    memcpy(out, title, sizeof out);
}

void DriverState::withAuditTrail(const std::function<void(const char* trail)>& use) {
    platform::Lock lock(auditLock);
    // The pointer may be null before any text is added, and it is valid only inside the callback:
    // a later append frees it and replaces it.
    use(auditTrail);
}

} // namespace zvk
