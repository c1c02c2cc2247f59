// Starting and stopping runs, their progress, and the results of the latest file.
#include <algorithm>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "log/log.h"

namespace zvk {

namespace {

int startFailed(DriverState& driver, const char* cause) {
    debugPrint(L"zvk spectromter_startCoadd FAIL");
    traceFailure("zvkInstrument startCoadd", StartFailed, "cause= %s", cause);
    return driver.setLastError(StartFailed);
}

// A run (or a worker a stop gave up on) that has not ended owns the worker, its
// files and the recorded error: a start refused for it touches nothing.
int refusedWhileRunning() {
    debugPrint(L"zvk spectromter_startCoadd FAIL");
    traceFailure("zvkInstrument startCoadd", StartFailed, "cause= the last run's worker has not ended");
    return StartFailed;
}

int progress(DriverState& driver, const std::atomic<int>& counter, int* out) {
    if (!out) return driver.setLastError(InvalidArgument);
    *out = counter;
    return driver.lastError;
}

} // namespace

int DriverState::startCoadd() {
    debugPrint(L"zvkInstrument startCoadd");
    platform::Lock start(startLock);
    if (workerRunning()) return refusedWhileRunning();
    setLastError(NoError);
    const std::shared_ptr<ScanThread> thread = worker();
    const RunConfig config = runConfig();
    if (!config.instrument || !thread) return startFailed(*this, "no instrument open");
    const int rc = thread->StartRun(config);
    if (rc == StartFailed) return startFailed(*this, "the worker did not start");
    if (rc != NoError) return rc;
    debugPrint(L"startCoadd OK");
    return NoError;
}

int DriverState::startCollection() {
    debugPrint(L"zvkInstrument startCollection");
    return startInMode(0, 1);
}

int DriverState::collectBasisSet() {
    debugPrint(L"zvkInstrument collectBasisSet");
    const int basisFiles = files;
    if (basisFiles <= 1) return setLastError(TooFewFiles);
    platform::Lock start(startLock);
    if (workerRunning()) return refusedWhileRunning();
    // The old basis, chromatogram and reference go before the start, also when the
    // start is then refused (no instrument, a file that does not open): a later
    // collection must not ratio against a background the host asked to replace.
    gs.reset();
    gs.basisSize = basisFiles;
    std::fill(workspace->backgroundSum, workspace->backgroundSum + MaxScanSamples, 0.0);
    return startInMode(1, 0);
}

int DriverState::startInMode(int basisSet, int collection) {
    platform::Lock start(startLock); // the flags and the start they are for, at once
    if (workerRunning()) return refusedWhileRunning();
    basisSetMode = basisSet;
    collectionMode = collection;
    return startCoadd();
}

int DriverState::stop() {
    debugPrint(L"zvk stop");
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread || !scanThread->IsStarted()) return setLastError(NotRunning);
    scanThread->Stop();
    return NoError;
}

int DriverState::getScanProgress(int* scans) { return progress(*this, _scansComplete, scans); }

int DriverState::getFileProgress(int* files) { return progress(*this, filesComplete, files); }

int DriverState::getIFG(double* data, int* points, double* timestamp) {
    if (!data || !points || !timestamp) return setLastError(InvalidArgument);
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread) return setLastError(NotRunning);
    double gsValue = 0.0;
    return scanThread->getData(data, points, timestamp, &gsValue);
}

int DriverState::getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp,
                        double* grammSchmidtValue) {
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!data) { // the point-count query
        if (!points) return setLastError(InvalidArgument);
        *points = 0;
        if (scanThread && scanThread->getAbsPoints(points) == NoError) return NoError;
        return NotRunning;
    }
    if (!firstX || !lastX || !points || !timestamp || !grammSchmidtValue) return setLastError(InvalidArgument);
    if (!scanThread) return NotRunning;
    return scanThread->getAbsData(data, points, firstX, lastX, timestamp, grammSchmidtValue);
}

int DriverState::getGrammSchmidtValue(double* value) {
    return getValue(grammSchmidtValue, value);
}

int DriverState::getVoltage(double* value) { return getValue(voltage, value); }

} // namespace zvk
