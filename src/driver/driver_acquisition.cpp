// Starting and stopping runs, their progress, and the results of the latest file.
#include <algorithm>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "log/log.h"

namespace zvk {

namespace {

int startFailed(DriverState& driver, const char* cause) {
    debugPrint(driver.log(), L"zvk spectromter_startCoadd FAIL");
    traceFailure(driver.log(), "zvkInstrument startCoadd", StartFailed, "cause= %s", cause);
    return driver.setLastError(StartFailed);
}

// A run (or a worker a stop gave up on) that has not ended owns the worker, its
// files and the recorded error: a start refused for it touches nothing.
int refusedWhileRunning(Log& log) {
    debugPrint(log, L"zvk spectromter_startCoadd FAIL");
    traceFailure(log, "zvkInstrument startCoadd", StartFailed, "cause= the last run's worker has not ended");
    return StartFailed;
}

int reportProgress(DriverState& driver, int counter, int* out) {
    if (!out) return driver.setLastError(InvalidArgument);
    *out = counter;
    return driver.lastError();
}

} // namespace

int DriverState::startCoadd() {
    debugPrint(*log_, L"zvkInstrument startCoadd");
    platform::Lock start(startLock_);
    if (workerRunning()) return refusedWhileRunning(*log_);
    setLastError(NoError);
    const std::shared_ptr<ScanThread> thread = worker();
    const RunConfig config = runConfig();
    if (!config.instrument || !thread) return startFailed(*this, "no instrument open");
    const int rc = thread->startRun(config);
    if (rc == StartFailed) return startFailed(*this, "the worker did not start");
    if (rc != NoError) return rc;
    debugPrint(*log_, L"startCoadd OK");
    return NoError;
}

int DriverState::startCollection() {
    debugPrint(*log_, L"zvkInstrument startCollection");
    return startInMode(RunMode::Collection);
}

int DriverState::collectBasisSet() {
    debugPrint(*log_, L"zvkInstrument collectBasisSet");
    const int basisFiles = settings_.files();
    if (basisFiles <= 1) return setLastError(TooFewFiles);
    platform::Lock start(startLock_);
    if (workerRunning()) return refusedWhileRunning(*log_);
    // The old basis, chromatogram and reference go before the start, also when the
    // start is then refused (no instrument, a file that does not open): a later
    // collection must not ratio against a background the host asked to replace.
    workspace_->grammSchmidt.reset();
    workspace_->grammSchmidt.basisSize = basisFiles;
    std::fill(workspace_->backgroundSum, workspace_->backgroundSum + MaxScanSamples, 0.0);
    return startInMode(RunMode::BasisSet);
}

int DriverState::startInMode(RunMode mode) {
    platform::Lock start(startLock_); // the mode and the start it is for, at once
    if (workerRunning()) return refusedWhileRunning(*log_);
    setMode(mode);
    return startCoadd();
}

int DriverState::stop() {
    debugPrint(*log_, L"zvk stop");
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread || !scanThread->IsStarted()) return setLastError(NotRunning);
    scanThread->Stop();
    return NoError;
}

int DriverState::getScanProgress(int* scans) { return reportProgress(*this, progress().scansComplete(), scans); }

int DriverState::getFileProgress(int* files) { return reportProgress(*this, progress().filesComplete(), files); }

int DriverState::getIFG(double* data, int* points, double* timestamp) {
    if (!data || !points || !timestamp) return setLastError(InvalidArgument);
    if (!worker()) return setLastError(NotRunning);
    FileHandoff& handoff = workspace_->handoff;
    if (handoff.readyScanBufferIndex() < 0) return NoData;
    debugPrint(*log_,
               L"zvkInstrument ScanThread::getData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
               handoff.readyScanBufferIndex(), progress().filesComplete(), progress().retrievals());
    return handoff.getData(*log_, data, points, timestamp);
}

int DriverState::getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp,
                        double* grammSchmidtValue) {
    const bool running = worker() != nullptr;
    FileHandoff& handoff = workspace_->handoff;
    if (!data) { // the point-count query
        if (!points) return setLastError(InvalidArgument);
        *points = 0;
        if (running && handoff.getAbsPoints(points) == NoError) return NoError;
        return NotRunning;
    }
    if (!firstX || !lastX || !points || !timestamp || !grammSchmidtValue) return setLastError(InvalidArgument);
    if (!running) return NotRunning;
    if (handoff.readyScanBufferIndex() < 0) return NoData;
    const int retrieved = workspace_->progress.countRetrieval();
    debugPrint(*log_,
               L"zvkInstrument ScanThread::getAbsData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
               handoff.readyScanBufferIndex(), progress().filesComplete(), retrieved);
    return handoff.getAbsData(*log_, data, points, firstX, lastX, timestamp, grammSchmidtValue);
}

int DriverState::getGrammSchmidtValue(double* value) {
    return getValue(workspace_->handoff.grammSchmidtValue(), value);
}

int DriverState::getVoltage(double* value) { return getValue(progress().voltage(), value); }

} // namespace zvk
