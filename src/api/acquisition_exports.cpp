// Starting and stopping runs, their progress, and the results of the latest file.
#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "api/export_values.h"
#include "log/log.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

std::shared_ptr<ScanThread> worker() { return driver().worker(); }

// Records StartFailed as the last error, unlike a refusal while running, which leaves the running
// run's error alone.
int startFailed() {
    debugPrint(L"zvk spectromter_startCoadd FAIL");
    return setLastError(StartFailed);
}

// A run (or a worker a stop gave up on) that has not ended owns the worker, its
// files and the recorded error: a start refused for it touches nothing.
int refusedWhileRunning() {
    debugPrint(L"zvk spectromter_startCoadd FAIL");
    return StartFailed;
}

// Returns the recorded last error, not NoError, so a poll of the progress also reports a fault the
// run recorded; a null out is recorded as InvalidArgument.
int progress(const std::atomic<int>& counter, int* out) {
    if (!out) return setLastError(InvalidArgument);
    *out = counter;
    return driver().lastError;
}

} // namespace

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_startCoadd(void) {
    DriverState& ds = driver();
    debugPrint(L"zvkInstrument startCoadd");
    platform::Lock start(ds.startLock);
    // startCollection and collectBasisSet call in here with startLock already held, so it is taken
    // twice on that thread.
    if (ds.workerRunning()) return refusedWhileRunning();
    // Cleared only once the start is not refused, so an earlier run's error does not outlive a new
    // start.
    setLastError(NoError);
    const std::shared_ptr<ScanThread> scanThread = worker();
    const RunConfig config = ds.runConfig();
    if (!config.instrument || !scanThread) return startFailed();
    // StartFailed means the worker refused with no file left open and is recorded here; any other
    // error was recorded by the run itself and passes through.
    const int rc = scanThread->StartRun(config);
    if (rc == StartFailed) return startFailed();
    if (rc != NoError) return rc;
    debugPrint(L"startCoadd OK");
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_startCollection(void) {
    DriverState& ds = driver();
    debugPrint(L"zvkInstrument startCollection");
    platform::Lock start(ds.startLock);
    if (ds.workerRunning()) return refusedWhileRunning();
    // The mode flags change only after the running check, so a refused start leaves the running
    // run's modes as they were.
    ds.collectionMode = 1;
    ds.basisSetMode = 0;
    return spectrometer_startCoadd();
}

ZVK_EXPORT int ZVKAPI spectrometer_collectBasisSet(void) {
    DriverState& ds = driver();
    debugPrint(L"zvkInstrument collectBasisSet");
    platform::Lock start(ds.startLock);
    // Fewer than two files refuse a basis set with TooFewFiles, recorded.
    if (ds.files <= 1) return setLastError(TooFewFiles);
    if (ds.workerRunning()) return refusedWhileRunning();
    ds.basisSetMode = 1;
    ds.collectionMode = 0;
    return spectrometer_startCoadd();
}

ZVK_EXPORT int ZVKAPI spectrometer_stop(void) {
    debugPrint(L"zvk stop");
    const std::shared_ptr<ScanThread> scanThread = worker();
    // NotRunning, recorded, when there is no worker or it reports no start; otherwise Stop waits
    // up to 5000 ms and then gives up on a stuck thread.
    if (!scanThread || !scanThread->IsStarted()) return setLastError(NotRunning);
    scanThread->Stop();
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getScanProgress(int* scans) { return progress(driver()._scansComplete, scans); }

ZVK_EXPORT int ZVKAPI spectrometer_getFileProgress(int* files) { return progress(driver().filesComplete, files); }

ZVK_EXPORT int ZVKAPI spectrometer_getIFG(double* data, int* points, double* timestamp) {
    if (!data || !points || !timestamp) return setLastError(InvalidArgument);
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!scanThread) return setLastError(NotRunning);
    double gsValue = 0.0;
    // getData also yields a Gram-Schmidt value, which this export drops.
    return scanThread->getData(data, points, timestamp, &gsValue);
}

ZVK_EXPORT int ZVKAPI spectrometer_getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp,
                                          double* grammSchmidtValue) {
    const std::shared_ptr<ScanThread> scanThread = worker();
    if (!data) { // the point-count query
        // Null data asks only for the point count: points is zeroed first, so a failed query
        // leaves 0 and returns NotRunning without recording it.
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
    return getValue(driver().grammSchmidtValue, value);
}

ZVK_EXPORT int ZVKAPI spectrometer_getVoltage(double* value) { return getValue(driver().voltage, value); }

} // extern "C"
