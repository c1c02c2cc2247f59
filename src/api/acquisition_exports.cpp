// Starting and stopping runs, their progress, and the results of the latest file.
#include <algorithm>

#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "api/export_values.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

std::shared_ptr<ScanThread> worker() { return std::atomic_load(&driverState.scanThread); }

// A run (or a worker a stop gave up on) has not ended: the worker's fields,
// writers, buffers and the mode belong to it until then.
bool runInProgress() { return CThreadBase::WorkerRunning(); }

int startFailed() {
    debugPrint(L"zvk spectromter_startCoadd FAIL");
    return setLastError(StartFailed);
}

int progress(const std::atomic<int>& counter, int* out) {
    if (!out) return setLastError(InvalidArgument);
    *out = counter;
    return driverState.lastError;
}

} // namespace

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_startCoadd(void) {
    DriverState& ds = driverState;
    debugPrint(L"zvkInstrument startCoadd");
    platform::Lock start(driverState.startLock);
    setLastError(NoError);
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!ds.instrument() || !scanThread || runInProgress()) return startFailed();

    ds._scansComplete = 0;
    ds.filesComplete = 0;
    scanThread->scansPerFile = ds.scans.load();
    scanThread->filesPerRun = std::max(ds.files.load(), 0);
    scanThread->readyScanBufferIndex = -1;
    if (int rc = scanThread->OpenWriters()) return rc;

    // Acquiring before the worker runs: a run that ends at once then leaves Ready
    // behind, not a stale Acquiring.
    ds.status = Acquiring;
    if (!scanThread->Start()) {
        scanThread->CloseWriters();
        return startFailed();
    }
    debugPrint(L"startCoadd OK");
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_startCollection(void) {
    debugPrint(L"zvkInstrument startCollection");
    platform::Lock start(driverState.startLock);
    if (runInProgress()) return startFailed();
    driverState.collectionMode = 1;
    driverState.basisSetMode = 0;
    return spectrometer_startCoadd();
}

ZVK_EXPORT int ZVKAPI spectrometer_collectBasisSet(void) {
    DriverState& ds = driverState;
    debugPrint(L"zvkInstrument collectBasisSet");
    platform::Lock start(driverState.startLock);
    const int files = ds.files;
    if (files <= 1) return setLastError(TooFewFiles);
    if (runInProgress()) return startFailed();
    gs.reset();
    gs.basisSize = files;
    ds.basisSetMode = 1;
    ds.collectionMode = 0;
    std::fill(backgroundSum, backgroundSum + MaxScanSamples, 0.0);
    return spectrometer_startCoadd();
}

ZVK_EXPORT int ZVKAPI spectrometer_stop(void) {
    debugPrint(L"zvk stop");
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread || !scanThread->IsStarted()) return setLastError(NotRunning);
    scanThread->Stop();
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getScanProgress(int* scans) { return progress(driverState._scansComplete, scans); }

ZVK_EXPORT int ZVKAPI spectrometer_getFileProgress(int* files) { return progress(driverState.filesComplete, files); }

ZVK_EXPORT int ZVKAPI spectrometer_getIFG(double* data, int* points, double* timestamp) {
    if (!data || !points || !timestamp) return setLastError(InvalidArgument);
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread) return setLastError(NotRunning);
    double gsValue = 0.0;
    return scanThread->getData(data, points, timestamp, &gsValue);
}

ZVK_EXPORT int ZVKAPI spectrometer_getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp,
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

ZVK_EXPORT int ZVKAPI spectrometer_getGrammSchmidtValue(double* value) {
    return getValue(driverState.grammSchmidtValue, value);
}

ZVK_EXPORT int ZVKAPI spectrometer_getVoltage(double* value) { return getValue(driverState.voltage, value); }

} // extern "C"
