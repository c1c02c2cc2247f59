/*
 * Manages the files a run writes in its storage folder. open locks the folder and creates the
 * multi-spectrum writers for the mode, addFile appends each completed file to whichever writers
 * exist, and close completes them with the audit trail and then releases the folder. open and
 * close bracket the run, and close also undoes a failed open. The chromatogram and reference
 * writes go straight to files, and every replacement goes through the hook stored at open.
 */
#include "acquisition/run_outputs.h"

#include <string>

#include "files/spc_writer.h"
#include "log/log.h"

namespace zvk {

namespace {

// Takes the storage folder for the run; 0 or the system's code.
int lockStorageFolder(Log& log, platform::FolderLock*& held, const Settings& settings) {
    const std::wstring folder = settings.storageFolder();
    const int rc = platform::lockFolder(folder.c_str(), &held);
    // An in-use folder is traced apart from other lock failures; either way open records
    // OutputOpenFailed.
    if (rc == platform::ErrorFolderInUse)
        debugPrint(log, L"zvk storage folder %ls is in use by another run FAIL %d", folder.c_str(), rc);
    else if (rc != 0)
        debugPrint(log, L"zvk storage folder %ls cannot be locked FAIL %d", folder.c_str(), rc);
    return rc;
}

// Minutes from the chromatogram's first entry to its last.
double span(const GrammSchmidt& grammSchmidt) {
    // Entries at 0 and 90000 ms give a span of 1.5 minutes.
    return (grammSchmidt.elapsedTime(-1) - grammSchmidt.elapsedTime(0)) / 60000.0;
}

} // namespace

int RunOutputs::open(const RunConfig& config, RunHost& host) {
    const RunMode mode = config.mode;
    // Stored before the Coadd return, so every later write of this run uses this run's hook.
    beforeReplace_ = config.beforeReplace;
    if (mode == RunMode::Coadd) return NoError;
    const Settings& settings = host.settings();
    // Creates and opens one writer; its open result.
    auto openWriter = [&](std::unique_ptr<MultifileWriter>& writer, const wchar_t* name, int xUnits, int yUnits) {
        // The writer is given the same hook, so its replacements follow the same call as the other
        // output files.
        writer.reset(new MultifileWriter(log_, settings.storagePath(name).c_str(), xUnits, yUnits, beforeReplace_));
        return writer->open();
    };
    int rc = 0;
    const bool folderSet = settings.hasStorageFolder();
    // Without a folder every output path would name the filesystem root.
    if (!folderSet) {
        rc = OutputOpenFailed;
    } else if ((rc = lockStorageFolder(log_, folderLock_, settings)) != 0) {
        // said why
    } else if (mode == RunMode::BasisSet) {
        if ((rc = openWriter(ifgFileWriter, L"BasisSet.spc", SpcXArbitrary, SpcYInterferogram)) != 0)
            debugPrint(log_, L"zvk ifg file writer open FAIL %d", rc);
    } else if ((rc = openWriter(ifgFileWriter, L"irdata_ifg.spc", SpcXArbitrary, SpcYInterferogram)) != 0) {
        debugPrint(log_, L"zvk ifg file writer open FAIL %d", rc);
    } else if ((rc = openWriter(absFilewriter, L"irdata.spc", SpcXWavenumber, SpcYAbsorbance)) != 0) {
        debugPrint(log_, L"zvk abs file writer open FAIL %d", rc);
    }
    if (rc == 0) return NoError;
    // With a folder, rc is the system's code from the lock or a writer; without one it carries no
    // system code.
    if (folderSet)
        traceFailure(log_, "zvk file writer open", OutputOpenFailed, "system= %d", rc);
    else
        traceFailure(log_, "zvk file writer open", OutputOpenFailed, "cause= no storage folder set");
    // No writer of a failed start stays open.
    close(host);
    // close skips null writers, so it undoes only the steps that succeeded before the failure is
    // recorded.
    return host.recordError(OutputOpenFailed);
}

void RunOutputs::close(RunHost& host) {
    // Both writers close inside one use of the trail and store the same text.
    host.auditTrail().use([this](const char* trail) {
        for (std::unique_ptr<MultifileWriter>* writer : {&ifgFileWriter, &absFilewriter}) {
            if (!*writer) continue;
            (*writer)->close(trail);
            writer->reset();
        }
    });
    // Released only after the writers are complete, so another run cannot take the folder while
    // these files are still being finished.
    platform::unlockFolder(folderLock_);
    folderLock_ = nullptr;
}

int RunOutputs::addFile(const CompletedFile& file, RunHost& host) {
    // A null writer means the mode writes no such file, so it is skipped without error.
    if (ifgFileWriter) {
        const int points = file.interferogramPoints;
        // The interferogram's x-axis is its point index, e.g. 0 to 1023 for 1024 points.
        const int rc = ifgFileWriter->AddData(file.interferogram, points, file.timestamp, 0.0, points - 1);
        if (rc != 0) {
            debugPrint(log_, L"zvkInstrument scanThread. ifgFileWriter AddData FAIL %d", rc);
            traceFailure(log_, "zvkInstrument scanThread: ifgFileWriter AddData", FileWriteFailed, "system= %d", rc);
            // The absorbance is then not added; the scan thread ends the run on this code.
            return host.recordError(FileWriteFailed);
        }
    }
    if (absFilewriter) {
        const int rc =
            absFilewriter->AddData(file.absorbance, file.absorbancePoints, file.timestamp, file.firstX, file.lastX);
        if (rc != 0) {
            debugPrint(log_, L"zvkInstrument scanThread absFilewriter AddData FAIL %d", rc);
            traceFailure(log_, "zvkInstrument scanThread: absFilewriter AddData", FileWriteFailed, "system= %d", rc);
            return host.recordError(FileWriteFailed);
        }
    }
    return NoError;
}

void RunOutputs::writeInterimChromatogram(const GrammSchmidt& grammSchmidt, RunHost& host) {
    const StoragePath path = host.settings().storagePath(L"irdata.cgm");
    int rc = 0;
    // Not flushed to the device: that would hold up the scan loop for milliseconds,
    // and the rename alone keeps the old or the new file whole after a crash of the
    // process. The run's final chromatograms go to the device.
    host.auditTrail().use([&](const char* trail) {
        // The interim file carries no title; the final chromatograms carry the run's title and go
        // to the device.
        rc = writeSpcChromatogram(log_, path.c_str(), "", grammSchmidt.chromatogram, grammSchmidt.entries, 0.0, 0.0,
                                  span(grammSchmidt), trail, 1, Durability::System, beforeReplace_);
    });
    if (rc == 0) return;
    // The run goes on: only this snapshot of the chromatogram is missing.
    debugPrint(log_, L"zvkInstrument scanThread: setting errorHandle. updating writeSpcChromatogram FAIL %d", rc);
    traceFailure(log_, "zvkInstrument scanThread: irdata.cgm", FileWriteFailed, "system= %d", rc);
    // Recorded and signalled here because the caller receives no result.
    host.recordError(FileWriteFailed);
    host.events().signal(log_, HostEvents::ErrorEvent, nullptr);
}

int RunOutputs::writeReference(const double* spectrum, int count, double timestamp, double firstX, double lastX,
                               RunHost& host) {
    const StoragePath path = host.settings().storagePath(L"irref.spc");
    const int rc =
        writeSpcSinglebeam(log_, path.c_str(), "", spectrum, count, timestamp, firstX, lastX, nullptr, beforeReplace_);
    if (rc == 0) return NoError;
    traceFailure(log_, "zvkInstrument scanThread: irref.spc", FileWriteFailed, "system= %d", rc);
    // Only traced: the caller records and signals this failure.
    return FileWriteFailed;
}

int RunOutputs::writeChromatograms(const GrammSchmidt& grammSchmidt, RunHost& host) {
    char title[TitleBytes];
    host.settings().copyTitle(title);
    const StoragePath paths[] = {host.settings().storagePath(L"raw.cgm"), host.settings().storagePath(L"irdata.cgm")};
    int failure = 0;
    host.auditTrail().use([&](const char* trail) {
        for (const StoragePath& path : paths) {
            const int rc =
                writeSpcChromatogram(log_, path.c_str(), title, grammSchmidt.chromatogram, grammSchmidt.entries, 0.0,
                                     0.0, span(grammSchmidt), trail, 0, Durability::Device, beforeReplace_);
            // A failure of the first file does not stop the second, and only the last nonzero code
            // is kept: codes 5 then 0 return 5, and 5 then 7 return 7.
            if (rc != 0) failure = rc;
        }
    });
    return failure;
}

} // namespace zvk
