#include "acquisition/run_outputs.h"

#include <cwchar>

#include "files/spc_writer.h"
#include "log/log.h"

namespace zvk {

namespace {

// Creates and opens one writer; its open result.
int openWriter(std::unique_ptr<MultifileWriter>& writer, const wchar_t* name, int xUnits, int yUnits,
               const RunHost& host) {
    wchar_t path[PathBufferUnits];
    host.outputPath(name, path);
    writer.reset(new MultifileWriter(path, xUnits, yUnits));
    return writer->open();
}

// Takes the storage folder for the run; 0 or the system's code.
int lockStorageFolder(platform::FolderLock*& held, const RunHost& host) {
    wchar_t folder[PathBufferUnits];
    host.outputPath(L"", folder);
    const int rc = platform::lockFolder(folder, &held);
    if (rc == platform::ErrorFolderInUse)
        debugPrint(L"zvk storage folder %ls is in use by another run FAIL %d", folder, rc);
    else if (rc != 0)
        debugPrint(L"zvk storage folder %ls cannot be locked FAIL %d", folder, rc);
    return rc;
}

// Minutes from the chromatogram's first entry to its last.
double span(const GrammSchmidt& gs) { return (gs.elapsedTime(-1) - gs.elapsedTime(0)) / 60000.0; }

} // namespace

int RunOutputs::open(RunMode mode, RunHost& host) {
    if (mode == RunMode::Coadd) return NoError;
    int rc = 0;
    const bool folderSet = host.hasStorageFolder();
    // Without a folder every output path would name the filesystem root.
    if (!folderSet) {
        rc = OutputOpenFailed;
    } else if ((rc = lockStorageFolder(folderLock, host)) != 0) {
        // said why
    } else if (mode == RunMode::BasisSet) {
        if ((rc = openWriter(ifgFileWriter, L"/BasisSet.spc", SpcXArbitrary, SpcYInterferogram, host)) != 0)
            debugPrint(L"zvk ifg file writer open FAIL %d", rc);
    } else if ((rc = openWriter(ifgFileWriter, L"/irdata_ifg.spc", SpcXArbitrary, SpcYInterferogram, host)) != 0) {
        debugPrint(L"zvk ifg file writer open FAIL %d", rc);
    } else if ((rc = openWriter(absFilewriter, L"/irdata.spc", SpcXWavenumber, SpcYAbsorbance, host)) != 0) {
        debugPrint(L"zvk abs file writer open FAIL %d", rc);
    }
    if (rc == 0) return NoError;
    if (folderSet)
        traceFailure("zvk file writer open", OutputOpenFailed, "system= %d", rc);
    else
        traceFailure("zvk file writer open", OutputOpenFailed, "cause= no storage folder set");
    // No writer of a failed start stays open.
    close(host);
    return host.recordError(OutputOpenFailed);
}

void RunOutputs::close(RunHost& host) {
    host.withAuditTrail([this](const char* trail) {
        for (std::unique_ptr<MultifileWriter>* writer : {&ifgFileWriter, &absFilewriter}) {
            if (!*writer) continue;
            (*writer)->close(trail);
            writer->reset();
        }
    });
    platform::unlockFolder(folderLock);
    folderLock = nullptr;
}

int RunOutputs::addFile(const double* interferogram, int points, double timestamp, const double* absorbance,
                        int count, double firstX, double lastX, RunHost& host) {
    if (ifgFileWriter) {
        const int rc = ifgFileWriter->AddData(interferogram, points, timestamp, 0.0, points - 1);
        if (rc != 0) {
            debugPrint(L"zvkInstrument scanThread. ifgFileWriter AddData FAIL %d", rc);
            traceFailure("zvkInstrument scanThread: ifgFileWriter AddData", FileWriteFailed, "system= %d", rc);
            return host.recordError(FileWriteFailed);
        }
    }
    if (absFilewriter) {
        const int rc = absFilewriter->AddData(absorbance, count, timestamp, firstX, lastX);
        if (rc != 0) {
            debugPrint(L"zvkInstrument scanThread absFilewriter AddData FAIL %d", rc);
            traceFailure("zvkInstrument scanThread: absFilewriter AddData", FileWriteFailed, "system= %d", rc);
            return host.recordError(FileWriteFailed);
        }
    }
    return NoError;
}

void RunOutputs::writeInterimChromatogram(const GrammSchmidt& gs, RunHost& host) {
    wchar_t path[PathBufferUnits];
    host.outputPath(L"/irdata.cgm", path);
    int rc = 0;
    // Not flushed to the device: that would hold up the scan loop for milliseconds,
    // and the rename alone keeps the old or the new file whole after a crash of the
    // process. The run's final chromatograms go to the device.
    host.withAuditTrail([&](const char* trail) {
        rc = writeSpcChromatogram(path, "", gs.chromatogram, gs.entries, 0.0, 0.0, span(gs), trail, 1,
                                  Durability::System);
    });
    if (rc == 0) return;
    // The run goes on: only this snapshot of the chromatogram is missing.
    debugPrint(L"zvkInstrument scanThread: setting errorHandle. updating writeSpcChromatogram FAIL %d", rc);
    traceFailure("zvkInstrument scanThread: irdata.cgm", FileWriteFailed, "system= %d", rc);
    host.recordError(FileWriteFailed);
    host.signal(RunHost::ErrorEvent, nullptr);
}

int RunOutputs::writeReference(const double* spectrum, int count, double timestamp, double firstX, double lastX,
                               RunHost& host) {
    wchar_t path[PathBufferUnits];
    host.outputPath(L"/irref.spc", path);
    const int rc = writeSpcSinglebeam(path, "", spectrum, count, timestamp, firstX, lastX, nullptr);
    if (rc == 0) return NoError;
    traceFailure("zvkInstrument scanThread: irref.spc", FileWriteFailed, "system= %d", rc);
    return FileWriteFailed;
}

int RunOutputs::writeChromatograms(const GrammSchmidt& gs, RunHost& host) {
    char title[TitleBytes];
    host.copyTitle(title);
    wchar_t rawPath[PathBufferUnits], dataPath[PathBufferUnits];
    host.outputPath(L"/raw.cgm", rawPath);
    host.outputPath(L"/irdata.cgm", dataPath);
    int failure = 0;
    host.withAuditTrail([&](const char* trail) {
        for (const wchar_t* path : {rawPath, dataPath}) {
            const int rc = writeSpcChromatogram(path, title, gs.chromatogram, gs.entries, 0.0, 0.0, span(gs), trail, 0);
            if (rc != 0) failure = rc;
        }
    });
    return failure;
}

} // namespace zvk
