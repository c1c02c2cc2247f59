#include "driver/driver_state.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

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

void notifyHost(void* handle, const wchar_t* line) {
    if (!handle) return;
    if (line) debugPrint(L"%ls", line);
    platform::setHostEvent(handle);
}

} // namespace

DriverState& driver() { return *theDriver(); }

void recreateDriver() { theDriver() = std::make_shared<DriverState>(); }

DriverState::DriverState() : workspace(std::make_shared<Workspace>()), gs(workspace->gs) {}

DriverState::~DriverState() { free(auditTrail); }

int DriverState::setLastError(int code) {
    debugPrint(L"zvkInstrument setLastError %d", code);
    lastError = code;
    status = Error;
    return code;
}

std::shared_ptr<ScanThread> DriverState::makeWorker() {
    return std::make_shared<ScanThread>(workspace, std::weak_ptr<RunHost>(shared_from_this()));
}

RunConfig DriverState::runConfig() const {
    RunConfig config;
    config.mode = basisSetMode ? RunMode::BasisSet : collectionMode ? RunMode::Collection : RunMode::Coadd;
    config.scansPerFile = scans;
    config.filesPerRun = files;
    config.instrument = instrument();
    return config;
}

void DriverState::endMode() {
    basisSetMode = 0;
    collectionMode = 0;
}

void DriverState::signal(HostEvent event, const wchar_t* line) {
    switch (event) {
    case ScanComplete: notifyHost(scanCompleteEvent, line); break;
    case CoaddComplete: notifyHost(coaddCompleteEvent, line); break;
    case FilesComplete: notifyHost(filesCompleteEvent, line); break;
    case ErrorEvent: notifyHost(errorHandle, line); break;
    }
}

TransformSettings DriverState::transformSettings() const {
    TransformSettings settings;
    settings.zeroFill = zeroFill;
    settings.laserWavelength = laserWavelength;
    {
        platform::Lock lock(limitsLock);
        settings.firstX = wavelengthLow;
        settings.lastX = wavelengthHigh;
    }
    settings.phaseCorrection = phaseCorrection;
    settings.apodization = apodization;
    return settings;
}

int64_t DriverState::scansAskedFor() const { return int64_t{files} * scans; }

void DriverState::outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]) const {
    platform::Lock lock(textLock);
    swprintf(path, PathBufferUnits, L"%ls%ls", storageFolder, name);
}

bool DriverState::hasStorageFolder() const {
    platform::Lock lock(textLock);
    return storageFolder[0] != 0;
}

void DriverState::copyTitle(char (&out)[TitleBytes]) const {
    platform::Lock lock(textLock);
    memcpy(out, title, sizeof out);
}

void DriverState::withAuditTrail(const std::function<void(const char* trail)>& use) {
    platform::Lock lock(auditLock);
    use(auditTrail);
}

} // namespace zvk
