// A run's output files: the multi-spectrum files opened before it starts, and what
// its end writes: the reference spectrum and basis, or the chromatograms.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "acquisition/run_paths.h"
#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "files/multifile_writer.h"
#include "files/spc_writer.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "processing/transform_bridge.h"

namespace zvk {

void outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]) {
    platform::Lock lock(driverState.textLock);
    swprintf(path, PathBufferUnits, L"%ls%ls", driverState.storageFolder, name);
}

namespace {

// Creates and opens one writer; its open result.
int openWriter(std::unique_ptr<MultifileWriter>& writer, const wchar_t* name, int xUnits, int yUnits) {
    wchar_t path[PathBufferUnits];
    outputPath(name, path);
    writer.reset(new MultifileWriter(path, xUnits, yUnits));
    return writer->open();
}

} // namespace

int ScanThread::OpenWriters() {
    DriverState& ds = driverState;
    int rc = 0;
    bool noFolder;
    {
        platform::Lock lock(ds.textLock);
        noFolder = ds.storageFolder[0] == 0;
    }
    // Without a folder every output path would name the filesystem root.
    if (noFolder && (ds.basisSetMode || ds.collectionMode)) {
        debugPrint(L"zvk file writer open FAIL: no storage folder set");
        rc = OutputOpenFailed;
    } else if (ds.basisSetMode) {
        if ((rc = openWriter(ifgFileWriter, L"/BasisSet.spc", SpcXArbitrary, SpcYInterferogram)) != 0)
            debugPrint(L"zvk ifg file writer open FAIL %d", rc);
    } else if (ds.collectionMode) {
        if ((rc = openWriter(ifgFileWriter, L"/irdata_ifg.spc", SpcXArbitrary, SpcYInterferogram)) != 0)
            debugPrint(L"zvk ifg file writer open FAIL %d", rc);
        else if ((rc = openWriter(absFilewriter, L"/irdata.spc", SpcXWavenumber, SpcYAbsorbance)) != 0)
            debugPrint(L"zvk abs file writer open FAIL %d", rc);
    }
    if (rc == 0) return NoError;
    // No writer of a failed start stays open.
    CloseWriters();
    return setLastError(OutputOpenFailed);
}

void ScanThread::CloseWriters() {
    platform::Lock lock(driverState.auditLock);
    for (std::unique_ptr<MultifileWriter>* writer : {&ifgFileWriter, &absFilewriter}) {
        if (!*writer) continue;
        (*writer)->close(driverState.auditTrail);
        writer->reset();
    }
}

void ScanThread::CleanUp() {
    DriverState& ds = driverState;
    debugPrint(L"zvkInstrument scanThread:CleanUp");
    if (ds.basisSetMode)
        CleanUpBasisSet();
    else if (ds.collectionMode)
        CleanUpCollection();
    CloseWriters();
    debugPrint(L"zvkInstrument leaving scanThread:CleanUp");
}

void ScanThread::CleanUpBasisSet() {
    DriverState& ds = driverState;
    UnlessAbandoned([] { driverState.basisSetMode = 0; });
    // The mean background of a complete run: divided by every scan the settings ask
    // for, also when the run was stopped early. Settings changed to 0 meanwhile
    // fall back to the scans actually summed.
    // 64-bit: the host may set counts whose product exceeds an int.
    int64_t total = int64_t{ds.files} * ds.scans;
    if (total <= 0) total = backgroundScans;
    const double factor = total > 0 ? scaleFactor / static_cast<double>(total) : 0.0;
    debugPrint(L"zvkInstrument coadding backgrounds; scans= %lld; convert= %f", static_cast<long long>(total), factor);
    for (int i = 0; i < runPoints; ++i) backgroundSum[i] *= factor;

    int count = runPoints - 4;
    double firstX = ds.wavelengthLow;
    double lastX = ds.wavelengthHigh;
    int rc;
    try {
        rc = transformInterferogram(backgroundSum + 2, &count, ds.zeroFill, ds.laserWavelength, &firstX, &lastX,
                                    ds.phaseCorrection, ds.apodization);
    } catch (...) {
        rc = TransformFailed;
    }
    if (rc == 0 && count >= 1 && count <= MaxScanSamples - 2) {
        wchar_t path[PathBufferUnits];
        outputPath(L"/irref.spc", path);
        if (writeSpcSinglebeam(path, "", backgroundSum + 2, count, fileTimestamp, firstX, lastX, nullptr) != 0) {
            // The reference is in memory but not on disk: the host must learn it.
            RecordError(FileWriteFailed);
            SignalHost(ds.errorHandle, L"zvkInstrument scanThread: setting errorHandle, writeSpcSinglebeam FAIL");
        }
    } else {
        // Without a reference spectrum, later absorbance would be ratioed against
        // the background interferogram: clear it (absorbance then reads 0) and say
        // why.
        std::fill(backgroundSum, backgroundSum + MaxScanSamples, 0.0);
        RecordError(TransformFailed);
        SignalHost(ds.errorHandle, L"zvkInstrument scanThread: setting errorHandle");
    }
    try {
        gs.calculateBasis();
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: setting errorHandle, gs.calculateBasis FAIL");
        RecordError(BasisFailed);
        SignalHost(ds.errorHandle, nullptr);
    }
}

void ScanThread::CleanUpCollection() {
    DriverState& ds = driverState;
    UnlessAbandoned([] { driverState.collectionMode = 0; });
    const double span = (gs.elapsedTime(-1) - gs.elapsedTime(0)) / 60000.0;
    char title[TitleBytes];
    {
        platform::Lock lock(ds.textLock);
        memcpy(title, ds.title, sizeof title);
    }
    wchar_t rawPath[PathBufferUnits], dataPath[PathBufferUnits];
    outputPath(L"/raw.cgm", rawPath);
    outputPath(L"/irdata.cgm", dataPath);
    int failure = 0;
    {
        platform::Lock lock(ds.auditLock);
        for (const wchar_t* path : {rawPath, dataPath}) {
            const int rc =
                writeSpcChromatogram(path, title, gs.chromatogram, gs.entries, 0.0, 0.0, span, ds.auditTrail, 0);
            if (rc != 0) failure = rc;
        }
    }
    if (failure == 0) return;
    debugPrint(L"zvkInstrument scanThread: setting errorHandle. writeSpcChromatogram FAIL %d", failure);
    RecordError(FileWriteFailed);
    SignalHost(ds.errorHandle, nullptr);
}

} // namespace zvk
