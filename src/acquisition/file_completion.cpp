// Completing a file: the mean interferogram, its Gram-Schmidt value and absorbance
// spectrum, the handoff to the host and the run's multi-spectrum files.
#include <algorithm>
#include <cmath>
#include <cwchar>

#include "acquisition/run_paths.h"
#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "files/multifile_writer.h"
#include "files/spc_writer.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "processing/spectral_math.h"
#include "processing/transform_bridge.h"

namespace zvk {

namespace {
// The interim chromatogram is rewritten while the 1st, 11th, 21st ... file completes.
constexpr int InterimChromatogramEvery = 10;
} // namespace

// Turns the file's coadded sum into the mean interferogram and stores its trimmed points in the
// write record. Then, by run mode, it adds the file to the basis set or makes the collection
// file's spectrum. The record pair flips only after both succeed, so a failure leaves the host
// reading the previous file.
int ScanThread::PrepareData() {
    DriverState& ds = driverState;
    debugPrint(L"zvkInstrument scanThread:PrepareData");
    const int scans = ds._scansComplete;
    // Returning here also avoids dividing by zero scans.
    if (scans == 0) {
        debugPrint(L"zvkInstrument scanThread:PrepareData: no scans!");
        return NoData;
    }
    // Example: with 4 scans, each entry is multiplied by `scaleFactor` / 4, so the sum becomes the
    // mean scaled by `scaleFactor`.
    const double factor = scaleFactor / scans;
    for (int i = 0; i < runPoints; ++i) coaddSum[i] *= factor;
    double max = 0.0, min = 0.0;
    int maxIndex = 0;
    findMinMax(coaddSum, runPoints, &max, &min, &maxIndex);
    // The peak-to-peak voltage, |min - max|.
    ds.voltage = std::fabs(min - max);
    debugPrint(L"zvkInstrument scanThread p2p= %f; max@ %d", ds.voltage.load(), maxIndex);
    // While `referenceZpd` is 0, it takes the index that `findMinMax` reports for the maximum;
    // once nonzero, later files keep it.
    if (referenceZpd == 0) referenceZpd = maxIndex;

    // Two entries are trimmed at each end. Example: with 4096 run points, 4092 values are stored
    // from entry 2, with x running from 0 to 4091.
    ifgBuffers[writeBufferIndex].setData(coaddSum + 2, runPoints - 4, 0.0, runPoints - 5, fileTimestamp, 0.0);
    if (ds.basisSetMode) {
        if (int rc = PrepareBasisSetFile()) return rc;
    } else if (ds.collectionMode) {
        if (int rc = PrepareCollectionFile()) return rc;
    }
    // The host now reads this record and the next file goes to the other one. Example: after
    // writing 0, ready is 0 and write is 1.
    readyScanBufferIndex = writeBufferIndex;
    writeBufferIndex = (writeBufferIndex + 1) % 2;
    return NoError;
}

int ScanThread::PrepareBasisSetFile() {
    // The basis code allocates; a failure there ends the run like any failed file
    // rather than ending the worker thread without its end events.
    try {
        gs.addBasisInterferogram(coaddSum, runPoints);
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: gs.addBasisInterferogram FAIL");
        return RecordError(BasisFailed);
    }
    return NoError;
}

int ScanThread::PrepareCollectionFile() {
    DriverState& ds = driverState;
    try {
        ds.grammSchmidtValue = gs.addChromatogramPoint(coaddSum, runPoints, fileTimestamp, referenceZpd);
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: gs.addChromatogramPoint FAIL");
        return RecordError(BasisFailed);
    }
    if (ds.filesComplete % InterimChromatogramEvery == 0) WriteInterimChromatogram();

    int count = runPoints - 4;
    double firstX = ds.wavelengthLow;
    double lastX = ds.wavelengthHigh;
    // The transform works on a copy, because `AddToWriters` still writes `coaddSum` as the
    // interferogram after this.
    std::copy(coaddSum, coaddSum + runPoints, spectrumBuffer);
    try {
        // `count` goes in as `runPoints` - 4. `firstX` and `lastX` start from the configured
        // wavelength limits. Whatever the call leaves in all three is what the record stores.
        const int rc = transformInterferogram(spectrumBuffer + 2, &count, ds.zeroFill, ds.laserWavelength, &firstX,
                                              &lastX, ds.phaseCorrection, ds.apodization);
        // A spectrum that would not fit the handoff record is a failed transform too.
        if (rc != 0 || count < 1 || count > MaxScanSamples - 2) {
            debugPrint(L"zvkInstrument scanThread: setting errorHandle. FFT FAIL");
            SignalHost(ds.errorHandle, nullptr);
            return RecordError(TransformFailed);
        }
        // The spectrum is divided by the background at the same offset, then converted to
        // absorbance in place.
        ratioSpectra(spectrumBuffer + 2, backgroundSum + 2, count);
        toAbsorbance(spectrumBuffer + 2, count);
        absBuffers[writeBufferIndex].setData(spectrumBuffer + 2, count, firstX, lastX, fileTimestamp,
                                             ds.grammSchmidtValue);
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: setting errorHandle. FFT EXCEPTION");
        SignalHost(ds.errorHandle, nullptr);
        return RecordError(TransformFailed);
    }
    return NoError;
}

void ScanThread::WriteInterimChromatogram() {
    DriverState& ds = driverState;
    wchar_t path[PathBufferUnits];
    outputPath(L"/irdata.cgm", path);
    const double span = (gs.elapsedTime(-1) - gs.elapsedTime(0)) / 60000.0;
    int rc;
    {
        // Holding the audit lock for the whole write keeps the trail from changing while it goes
        // into the file.
        platform::Lock lock(ds.auditLock);
        rc = writeSpcChromatogram(path, "", gs.chromatogram, gs.entries, 0.0, 0.0, span, ds.auditTrail, 1);
    }
    if (rc == 0) return;
    // The run goes on: only this snapshot of the chromatogram is missing.
    debugPrint(L"zvkInstrument scanThread: setting errorHandle. updating writeSpcChromatogram FAIL %d", rc);
    RecordError(FileWriteFailed);
    SignalHost(ds.errorHandle, nullptr);
}

int ScanThread::AddToWriters() {
    if (ifgFileWriter) {
        // The interferogram file gets the same trimmed points and x range as the host's record.
        const int rc = ifgFileWriter->AddData(coaddSum + 2, runPoints - 4, fileTimestamp, 0.0, runPoints - 5);
        if (rc != 0) {
            debugPrint(L"zvkInstrument scanThread. ifgFileWriter AddData FAIL %d", rc);
            return RecordError(FileWriteFailed);
        }
    }
    if (absFilewriter) {
        // Only this thread writes the records, so the published one is read unlocked.
        const ScanBuffer& record = absBuffers[readyScanBufferIndex];
        const int rc =
            absFilewriter->AddData(record.data, record.points, record.timestamp, record.firstX, record.lastX);
        if (rc != 0) {
            debugPrint(L"zvkInstrument scanThread absFilewriter AddData FAIL %d", rc);
            return RecordError(FileWriteFailed);
        }
    }
    return NoError;
}

int ScanThread::getAbsData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                           double* gsValue) {
    // The index is read once, so the check and the record used agree even if the run publishes
    // meanwhile.
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    // The counter is increased before the copy, so a request that fails with a mismatch still
    // counts as retrieved.
    const int retrieved = ++driverState.filesRetrieved;
    debugPrint(
        L"zvkInstrument ScanThread::getAbsData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
        ready, driverState.filesComplete.load(), retrieved);
    return absBuffers[ready].getData(values, points, firstX, lastX, timestamp, gsValue);
}

int ScanThread::getAbsPoints(int* points) {
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    platform::Lock lock(absBuffers[ready].lock);
    *points = absBuffers[ready].points;
    return NoError;
}

} // namespace zvk
